// Symbols, their tables and pools, and the frame layout of automatic
// variables, temporaries and parameters.
#include "driver/symbols.h"

#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"

// Numbered tables hold pointers indexed by stream number. symbol_slot and type_slot grow them on
// demand; label_table's entries are zeroed at each function's end unless its labels are numbered
// across units.
numbered_table<symbol> symbol_table;
numbered_table<type_record> type_table;
numbered_table<symbol> label_table;
uint16_t symbol_counter = 1;
uint16_t label_counter = 1;
symbol* function_being_read = nullptr;

namespace {

// Records per block, used both by the run and type pools and by each refill of the function-symbol
// free list.
constexpr int32_t kChunkRecords = 500;
// The first name block is 20000 bytes; later ones are 500 * 255 = 127500 bytes. A request larger
// than the block size gets a block of exactly its own size.
constexpr int32_t kFirstNameBlock = 20000;
constexpr int32_t kNameBlock = 500 * 255;

// Run symbol pool: records cut one after another from the current block.
symbol* run_pool = nullptr;
int32_t run_pool_left = 0;
type_record* type_pool = nullptr;
int32_t type_pool_left = 0;

symbol* free_symbols = nullptr;  // function symbol free list, linked through link

// The free span of the current name block. When a block runs short, the bytes left in it are
// abandoned, not reused.
char* name_cursor = nullptr;
char* name_end = nullptr;

// The parameter laid out last and its slot size. The next parameter's offset is derived from them,
// so they must be cleared before a new function's parameters.
symbol* last_param = nullptr;
int32_t last_param_slot = 0;

// Takes the next record from the block, allocating a fresh block of `chunk` records from the arena
// once `left` reaches zero. Each record is zeroed, since callers rely on every field starting at 0
// or null.
template <class T>
T* cut_record(T*& pool, int32_t& left, int32_t chunk) {
  if (left == 0) {
    pool = static_cast<T*>(arena_alloc(static_cast<int32_t>(sizeof(T)) * chunk));
    left = chunk;
  }
  T* rec = pool++;
  --left;
  std::memset(static_cast<void*>(rec), 0, sizeof(T));
  return rec;
}

// value rounded up to a multiple of align; a result beyond 32 bits is message 6.
int32_t round_up(int64_t value, int32_t align) {
  // For example, 13 with align 4 gives 13 % 4 = 1, so 3 is added to make 16. An align of 0 or less
  // leaves the value as it is.
  if (align > 0 && value % align != 0) value += align - value % align;
  return checked_sum(value, 0, KQSYM);
}

}  // namespace

// Run records are never put on the free list; they stay until the arena is released.
symbol* new_run_symbol() { return cut_record(run_pool, run_pool_left, kChunkRecords); }
type_record* new_type_record() { return cut_record(type_pool, type_pool_left, kChunkRecords); }

// Does not advance the cursor: pool_name and pool_concat advance it past the NUL they write.
// label_name writes here and leaves the space to be reused.
char* name_pool_reserve(int32_t bytes) {
  if (name_cursor == nullptr || name_end - name_cursor < bytes) {
    int32_t block = name_cursor == nullptr ? kFirstNameBlock : kNameBlock;
    if (bytes > block) block = bytes;
    name_cursor = static_cast<char*>(arena_alloc(block));
    name_end = name_cursor + block;
  }
  return name_cursor;
}

// A length of 0 yields a one-byte empty string.
const char* pool_name(const char* text, int32_t length) {
  char* at = name_pool_reserve(length + 1);
  if (length > 0) std::memcpy(at, text, static_cast<size_t>(length));
  at[length] = '\0';
  name_cursor = at + length + 1;
  return at;
}

const char* pool_concat(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  char* at = name_pool_reserve(a_length + b_length + 1);
  std::memcpy(at, a, static_cast<size_t>(a_length));
  std::memcpy(at + a_length, b, static_cast<size_t>(b_length));
  at[a_length + b_length] = '\0';
  name_cursor = at + a_length + b_length + 1;
  return at;
}


symbol*& symbol_slot(int32_t number) {
  if (number < 0 || number >= il_table_limit) il_fatal(KQEXPR2, 6, __LINE__);
  if (number >= symbol_table.capacity) grow_numbered_table(symbol_table, number);
  return symbol_table.entries[number];
}

type_record*& type_slot(int32_t number) {
  if (number < 0 || number >= il_table_limit) il_fatal(KQEXPR2, 6, __LINE__);
  if (number >= type_table.capacity) grow_numbered_table(type_table, number);
  return type_table.entries[number];
}

// Unlike symbol_slot, this lookup never grows the table: a number at or past the capacity, or with
// no symbol stored, is fatal.
symbol* stream_symbol(int64_t number) {
  if (number == 0) return nullptr;
  if (number < 0 || number >= symbol_table.capacity || symbol_table.entries[number] == nullptr)
    il_fatal(KQEXPR2, 6, __LINE__);
  return symbol_table.entries[number];
}

// count starts at -1, so the first entry lands at index 0. The list grows to 200 entries, then by
// half (300, 450, ...) whenever the next index would reach the capacity.
void list_append(symbol_list& list, symbol* sym, bool numbered) {
  if (list.count + 1 >= list.capacity) {
    int64_t capacity = list.capacity == 0 ? 200 : static_cast<int64_t>(list.capacity) * 3 / 2;
    if (capacity > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
    auto** grown = static_cast<symbol**>(std::realloc(list.entries, sizeof(symbol*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    list.entries = grown;
    list.capacity = static_cast<int32_t>(capacity);
  }
  list.entries[++list.count] = sym;
  // For example, the first entry gets list_index 1 and the third gets 3.
  if (numbered) sym->list_index = list.count + 1;
}

// Takes a record from the free list, refilling it with a block of 500 linked records when empty.
// The new symbol is pushed onto owner->owned, so end_function_symbols can return it. `owner` must
// be non-null. The symbol inherits the owner's frame_words and gets the next running number.
symbol* new_symbol(symbol* owner) {
  if (free_symbols == nullptr) {
    auto* chunk = static_cast<symbol*>(arena_alloc(static_cast<int32_t>(sizeof(symbol)) * kChunkRecords));
    for (int32_t i = 0; i < kChunkRecords - 1; ++i) chunk[i].link = &chunk[i + 1];
    chunk[kChunkRecords - 1].link = nullptr;
    free_symbols = chunk;
  }
  symbol* sym = free_symbols;
  free_symbols = sym->link;
  std::memset(static_cast<void*>(sym), 0, sizeof(symbol));
  sym->link = owner->owned;
  owner->owned = sym;
  sym->stream_flags = SF_MARKED | SF_USED;
  sym->flags = SYM_NUMBERED;
  sym->running_number = symbol_counter++;
  sym->owner = owner;
  sym->storage_class = 1;
  sym->frame_words = owner->frame_words;
  return sym;
}

// Automatic-variable rule: R' = R + size rounded up to the alignment; the
// variable lies below the handler (12) and exception (8) areas.
void layout_auto(symbol* sym, symbol* function) {
  if (sym->size < 0) il_fatal(KQSYM, 6, __LINE__);
  if (sym->align == 0) sym->align = sym->size == 1 || sym->size == 2 ? static_cast<uint8_t>(sym->size) : 4;
  int32_t reached = round_up(static_cast<int64_t>(function->frame_or_next) + sym->size, sym->align);
  int32_t areas = (function->handler_area != nullptr ? 12 : 0) + (function->exception_area != 0 ? 8 : 0);
  sym->offset = -checked_sum(reached, areas, KQSYM);
  function->frame_or_next = reached;
}

// Types 5 to 8 are aligned by their size (1, 2, otherwise 4); every other type is aligned to 4.
symbol* new_temp_local(uint8_t type, int32_t size, symbol* function) {
  symbol* sym = new_symbol(function);
  sym->size = size;
  sym->type = type;
  switch (type) {
    case 5: case 6: case 7: case 8:
      sym->align = size == 1 ? 1 : size == 2 ? 2 : 4;
      break;
    default:
      sym->align = 4;
  }
  layout_auto(sym, function);
  return sym;
}

// Slot size of a parameter by type code.
static int32_t param_slot(const symbol* param) {
  // Examples: type 3 takes 8; type 9 of size 3 takes 4, and of size 6 takes 8; type 11 of size 10
  // takes 12.
  switch (param->type) {
    case 3: return 8;
    // A 10-byte value takes 12, as its caller reserves a whole number of
    // words for it.
    case 11: return round_up(param->size, 4);
    case 9: case 10: case 13: case 35: case 37: case 91:
      return param->size < 4 ? 4 : round_up(param->size, 4);
    default: return 4;
  }
}

// Frame offset of the first parameter: the return address (8 bytes for the
// far return of linkage 14), the saved frame base (and the hidden result
// address for aggregate results), the static link of a nested function and
// the thunk prologue's word.
int32_t param_area_offset(const symbol* function) {
  // Example: linkage 14 (8), an aggregate result (+8), frame_words 2 (+4) and function_flags bit
  // 12 (+4) give 24. A plain linkage-1 function with a scalar result gives 4 + 4 = 8.
  int32_t offset = function->linkage == 14 ? 8 : 4;
  uint8_t result = function->type_rec != nullptr ? function->type_rec->type : 0;
  bool hidden = result == 3 || result == 9 || result == 10 || result == 13 || result == 37;
  offset += hidden ? 8 : 4;
  if (function->frame_words >= 2) offset += 4;
  if ((function->function_flags & (1u << 12)) != 0) offset += 4;
  return offset;
}

bool static_link_below_params(const symbol* function) {
  return function->frame_words > 1 && function->linkage == 1 && (function->stream_flags & (1u << 5)) != 0 &&
         (function->stream_flags & (1u << 3)) == 0;
}

void layout_param(symbol* param) {
  // An unused parameter gets no offset and is left out of the chain through first_record.
  if ((param->stream_flags & SF_USED) == 0) return;
  if (param->align == 0) param->align = param->size <= 2 && param->size > 0 ? static_cast<uint8_t>(param->size) : 4;
  int32_t slot = param_slot(param);
  symbol* function = param->owner;
  // The first parameter heads the chain from function->first_record. param_bytes starts with the
  // bytes of the area other than the saved base, the return address and the thunk word. Example:
  // linkage 1, scalar result, frame_words 2 gives an area of 12 and a start of 12 - 4 - 4 = 4.
  if (last_param == nullptr) {
    if (function == nullptr) il_fatal(KQSYM, 6, __LINE__);
    int32_t area = param_area_offset(function);
    param->offset = area;
    function->param_bytes = area - 4 - (function->linkage == 14 ? 8 : 4) -
                            ((function->function_flags & (1u << 12)) != 0 ? 4 : 0);
    // For a nested function whose static link is not below its parameters, the first parameter
    // starts 4 lower; in the example above, at 8 rather than 12.
    if (function->frame_words > 1 && !static_link_below_params(function)) param->offset -= 4;
    function->first_record = param;
  } else {
    // Each later parameter follows the previous one's slot and is linked from it through
    // first_record.
    param->offset = checked_sum(last_param->offset, last_param_slot, KQSYM);
    last_param->first_record = param;
  }
  param->first_record = nullptr;
  last_param = param;
  last_param_slot = slot;
  if (function != nullptr) function->param_bytes = checked_sum(function->param_bytes, slot, KQSYM);
}

// The layout under way is saved and restored around this call, so an enclosing layout resumes
// where it left off.
void layout_params(symbol* const* params, int count) {
  symbol* saved = last_param;
  int32_t saved_slot = last_param_slot;
  last_param = nullptr;
  last_param_slot = 0;
  for (int i = 0; i < count; ++i) layout_param(params[i]);
  last_param = saved;
  last_param_slot = saved_slot;
}

// All symbols the current function owns go back on the free list and are reused by later
// new_symbol calls, so no pointer to them may be kept. Nothing happens when no function is
// current.
void end_function_symbols() {
  if (current_function == nullptr) return;
  // Labels are per function unless the function numbers them across units
  // (its own numbering: the next function's entry may have been read).
  if (!labels_numbered_across(current_function) && label_table.entries != nullptr)
    std::memset(label_table.entries, 0, sizeof(symbol*) * static_cast<size_t>(label_table.capacity));
  last_param = nullptr;
  symbol* sym = current_function->owned;
  while (sym != nullptr) {
    symbol* after = sym->link;
    sym->link = free_symbols;
    free_symbols = sym;
    sym = after;
  }
  current_function->owned = nullptr;
  current_function = nullptr;
}

// Kind 1 sizes the symbol table for numbers 0..count and replaces the run pool with one block of
// count + 201 records. Kind 2 does the same for type records with 51 spare. Kind 5 sizes data
// items, and kind 7 only raises the label capacity wanted. Any other kind is ignored.
void size_symbol_tables(int32_t kind, int32_t count) {
  if (count < 0 || count >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  switch (kind) {
    case 1:
      size_numbered_table(symbol_table, count + 1);
      run_pool = static_cast<symbol*>(arena_alloc(static_cast<int32_t>(sizeof(symbol)) * (count + 201)));
      run_pool_left = count + 201;
      break;
    case 2:
      size_numbered_table(type_table, count + 1);
      type_pool = static_cast<type_record*>(arena_alloc(static_cast<int32_t>(sizeof(type_record)) * (count + 51)));
      type_pool_left = count + 51;
      break;
    case 5:
      size_data_items(count);
      break;
    case 7:
      if (count > label_capacity_wanted) label_capacity_wanted = count;
      break;
    default:
      break;
  }
}

// The table arrays are freed. Pool and name blocks come from the arena and are only forgotten
// here, not freed.
void symbols_reset() {
  std::free(symbol_table.entries);
  std::free(type_table.entries);
  std::free(label_table.entries);
  symbol_table = {};
  type_table = {};
  label_table = {};
  symbol_counter = 1;
  label_counter = 1;
  function_being_read = nullptr;
  run_pool = nullptr;
  run_pool_left = 0;
  type_pool = nullptr;
  type_pool_left = 0;
  free_symbols = nullptr;
  name_cursor = name_end = nullptr;
  last_param = nullptr;
  last_param_slot = 0;
}
