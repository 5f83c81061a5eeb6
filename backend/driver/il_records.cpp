// The IL record reader (see il_records.h). Every field is read through a
// checked accessor: a record shorter than a field it must hold is message 6,
// so no read goes past the record whatever its length field says.
#include "driver/il_records.h"

#include <cstdlib>
#include <cstring>

#include "common/arena.h"
#include "common/errset.h"
#include "common/il_fault.h"
#include "common/run_state.h"
#include "driver/il_nodes.h"
#include "driver/il_stages.h"
#include "driver/static_data.h"
#include "driver/streams.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"

int32_t options[kOptionSlots];
int32_t code_alignment = 4;
int32_t largest_function_alignment = 0;
int32_t label_base = 0;
int32_t second_label_base = 0;
int32_t highest_unit_label = 0;
int32_t records_read = 0;
int32_t nodes_read = 0;
int32_t object_buffer_inits = 0;
unit_data unit;
later_stage_calls later_stages;

namespace {

// The later stages' operations by their own names; each does nothing when
// no stage is attached.
void store_name(int32_t index, const char* text, int32_t length) {
  if (later_stages.store_name != nullptr) later_stages.store_name(index, text, length);
}
void add_data_bytes(const uint8_t* bytes, int32_t length, int32_t kind) {
  if (later_stages.add_data_bytes != nullptr) later_stages.add_data_bytes(bytes, length, kind);
}
void add_export(int32_t number, int32_t ordinal, int32_t length, const char* text) {
  if (later_stages.add_export != nullptr) later_stages.add_export(number, ordinal, length, text);
}
void add_import(int32_t number, int32_t ordinal, const char* module, int32_t module_length,
                const char* entry, int32_t entry_length) {
  if (later_stages.add_import != nullptr)
    later_stages.add_import(number, ordinal, module, module_length, entry, entry_length);
}
void set_unit_comment(const char* first, int32_t first_length, const char* second,
                      int32_t second_length) {
  if (later_stages.set_unit_comment != nullptr)
    later_stages.set_unit_comment(first, first_length, second, second_length);
}
void dbg_begin_unit() {
  if (later_stages.dbg_begin_unit != nullptr) later_stages.dbg_begin_unit();
}
void obj_init_buffers() {
  if (later_stages.obj_init_buffers != nullptr) later_stages.obj_init_buffers();
}

int driver_input_state() { return input_state; }

record_source source = {next_record, consume_record};
bool object_buffers_pending = false;  // slot 99 came before debug output was on
bool object_buffers_ready = false;
il_node* node_in_progress = nullptr;  // released by records_reset after a fault

constexpr int32_t kAttachBlock = 65520;
constexpr int32_t kPairBlock = 4000;
char* attach_cursor = nullptr;
int32_t attach_left = 0;
int32_t* pair_cursor = nullptr;
int32_t pair_left = 0;

[[noreturn]] void bad_record() { il_fatal(KQEXPR2, 6, __LINE__, static_cast<uint16_t>(current_user_line)); }

// A record in the buffer, with accessors that check every offset.
struct rec_view {
  const uint8_t* p;
  int32_t length;

  void need(int32_t offset, int32_t width) const {
    if (offset < 0 || width < 0 || offset + width > length) bad_record();
  }
  uint8_t u8(int32_t at) const { need(at, 1); return p[at]; }
  int8_t i8(int32_t at) const { return static_cast<int8_t>(u8(at)); }
  uint16_t u16(int32_t at) const { need(at, 2); return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
  int16_t i16(int32_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(int32_t at) const {
    need(at, 4);
    return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
           static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
  }
  int32_t i32(int32_t at) const { return static_cast<int32_t>(u32(at)); }
  // `count` bytes from `at`; count must lie within the record.
  const uint8_t* bytes(int32_t at, int32_t count) const { need(at, count); return p + at; }
  const char* chars(int32_t at, int32_t count) const {
    return reinterpret_cast<const char*>(bytes(at, count));
  }
  int32_t rest(int32_t at) const { need(at, 0); return length - at; }
};

// A terminated heap copy of `count` bytes (the node's copied texts).
char* copy_text(const rec_view& r, int32_t at, int32_t count) {
  const char* from = r.chars(at, count);
  auto* text = static_cast<char*>(arena_alloc(count + 1));
  std::memcpy(text, from, static_cast<size_t>(count));
  text[count] = '\0';
  return text;
}

void make_thunk_routines() {
  make_runtime_symbol("__YMR3216", 9, 10, 4);
  make_runtime_symbol("__YMRThunkProlog", 16, 10, 4);
}

void init_object_buffers_once() {
  if (object_buffers_ready) return;  // a later slot 99/100 must not empty buffers in use
  object_buffers_ready = true;
  ++object_buffer_inits;
  obj_init_buffers();
}

// ---- unit records (class 12) ----

void compile_options(const rec_view& r) {
  static const int8_t bit_slot[32] = {100, 63, 112, 81, 84, 111, 68, 122, 101, 103, 76, 116,
                                      82, 113, 114, 104, 108, -1, 115, 123, 118, 83, 109, 105,
                                      -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t flags = r.u32(8);
  for (int bit = 0; bit < 32; ++bit)
    if (bit_slot[bit] >= 0) options[bit_slot[bit]] = (flags >> bit) & 1;
  options[99] = r.u8(12);
  options[77] = r.u8(13);
  options[79] = r.u8(14);
  options[80] = r.u16(16);
  options[87] = r.u16(18);
  options[107] = r.u16(20);
  options[73] = r.u16(22);
  options[119] = r.u16(24);
  if (options[116] != 0) make_thunk_routines();
  if (options[77] != 0) code_alignment = options[77] == 4 ? 16 : 4;
  if (options[100] != 0) dbg_begin_unit();
}

void add_default_library(const char* text, int32_t length) {
  if (length > 255) bad_record();
  if (unit.libraries == nullptr || unit.library_count > unit.library_highest) {
    int32_t highest = unit.libraries == nullptr ? 9 : unit.library_highest * 4;
    auto* grown = static_cast<default_library*>(
        std::realloc(unit.libraries, sizeof(default_library) * static_cast<size_t>(highest + 1)));
    if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
    unit.libraries = grown;
    unit.library_highest = highest;
  }
  default_library& entry = unit.libraries[unit.library_count++];
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.text, text, static_cast<size_t>(length));
  entry.length = static_cast<uint16_t>(length);
}

void unit_text(const rec_view& r) {
  int32_t kind = r.i16(8);
  int32_t length = r.u16(10);
  const char* text = r.chars(12, length);
  switch (kind) {
    case 0:
    case 1:
      add_data_bytes(reinterpret_cast<const uint8_t*>(text), length, r.u8(8));
      break;
    case 2:
      if (length > 255) bad_record();
      std::memcpy(unit.module_text, text, static_cast<size_t>(length));
      unit.module_text[length] = '\0';
      unit.module_text_length = static_cast<uint16_t>(length);
      break;
    case 4:
      add_default_library(text, length);
      break;
    default:
      break;  // kinds 3 and 5 are not read
  }
}

const char* text_pool_copy(const char* text, int32_t length) {
  if (unit.text_pool == nullptr || unit.text_pool_used + length + 1 > unit.text_pool_size) {
    // A pool the unit directive did not size (or one too small) grows on the heap.
    int32_t size = unit.text_pool_size + length + 1 + 256;
    unit.text_pool = static_cast<char*>(arena_alloc(size));
    unit.text_pool_size = size;
    unit.text_pool_used = 0;
  }
  char* at = unit.text_pool + unit.text_pool_used;
  std::memcpy(at, text, static_cast<size_t>(length));
  at[length] = '\0';
  unit.text_pool_used += length + 1;
  return at;
}

uintptr_t attach_bytes(const char* text, int32_t length) {
  if (length + 1 > kAttachBlock) bad_record();
  if (attach_cursor == nullptr || attach_left < length + 1) {
    attach_cursor = static_cast<char*>(arena_alloc(kAttachBlock));
    attach_left = kAttachBlock;
  }
  char* at = attach_cursor;
  std::memcpy(at, text, static_cast<size_t>(length));
  at[length] = '\0';
  attach_cursor += length + 1;
  attach_left -= length + 1;
  return reinterpret_cast<uintptr_t>(at);
}

void symbol_attribute(const rec_view& r) {
  int32_t kind = r.u8(8);
  int32_t number = r.i32(12);
  int32_t value = r.i32(16);
  int32_t length = r.u16(20);
  const char* text = r.chars(22, length);
  switch (kind) {
    case 2: {
      symbol* sym = stream_symbol(number);
      if (sym == nullptr) bad_record();
      sym->exception_area = static_cast<uint32_t>(value);
      sym->function_flags |= 1u << 3;
      break;
    }
    case 3: {
      auto* grown = static_cast<symbol_pair*>(
          std::realloc(unit.pairs, sizeof(symbol_pair) * static_cast<size_t>(unit.pair_count + 1)));
      if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
      unit.pairs = grown;
      unit.pairs[unit.pair_count++] = {number, value};
      break;
    }
    case 4:
      if (number < 0 || number > user_segment_count) bad_record();
      user_segments[number].name = text_pool_copy(text, length);
      user_segments[number].value = static_cast<uint16_t>(value);
      break;
    case 5:
      if (number < 0 || number >= unit.code_segment_count) bad_record();
      unit.code_segments[number].name = text_pool_copy(text, length);
      unit.code_segments[number].link = -1;
      break;
    case 6: {
      int which = number != 0 ? 0 : 1;
      if (length > static_cast<int32_t>(sizeof unit.header_text[0]) - 1) bad_record();
      std::memcpy(unit.header_text[which], text, static_cast<size_t>(length));
      unit.header_text[which][length] = '\0';
      unit.header_text_length[which] = static_cast<uint16_t>(length);
      break;
    }
    case 7:
      add_export(number, value, length, text);
      break;
    case 8: {
      symbol* sym = stream_symbol(number);
      if (sym == nullptr) bad_record();
      if (sym->type == 14 && sym->storage_class != 0) {
        sym->alt_value = static_cast<uint16_t>(value);
      } else {
        sym->value = static_cast<uint32_t>(value);
        sym->flags |= SYM_VALUE_NUMBER;
      }
      break;
    }
    case 9: {
      symbol* sym = stream_symbol(number);
      if (sym == nullptr) bad_record();
      sym->value = attach_bytes(text, length);
      sym->flags |= SYM_VALUE_BYTES;
      break;
    }
    case 10: {
      symbol* sym = stream_symbol(number);
      if (sym == nullptr) bad_record();
      sym->builtin_index = value;
      sym->function_flags |= 1u << 11;
      break;
    }
    default:
      break;  // kinds 0 and 1 are ignored
  }
}

void attached_pair(const rec_view& r) {
  if (r.i16(8) != 4) return;
  symbol* sym = stream_symbol(r.i32(12));
  if (sym == nullptr) bad_record();
  if (pair_cursor == nullptr || pair_left < 2) {
    pair_cursor = static_cast<int32_t*>(arena_alloc(kPairBlock));
    pair_left = kPairBlock / 4;
  }
  pair_cursor[0] = r.i32(16);
  pair_cursor[1] = r.i32(20);
  sym->handler_area = pair_cursor;
  sym->function_flags |= 1u << 3;
  pair_cursor += 2;
  pair_left -= 2;
}

void import_or_comment(const rec_view& r) {
  if (r.u8(8) == 0) {
    int32_t module_length = r.u16(20), entry_length = r.u16(22);
    const char* module = r.chars(24, module_length);
    const char* entry = r.chars(24 + module_length, entry_length);
    add_import(r.i32(12), r.i32(16), module, module_length, entry, entry_length);
  } else if (r.u8(8) == 1) {
    int32_t first_length = r.u16(20), second_length = r.u8(22);
    const char* first = r.chars(24, first_length);
    const char* second = r.chars(24 + first_length, second_length);
    set_unit_comment(first, first_length, second, second_length);
  }
}

void unit_record(const rec_view& r) {
  switch (r.i16(6)) {
    case 0: compile_options(r); break;
    case 1: unit_text(r); break;
    case 2: {
      int32_t kind = r.i16(8), value = r.i32(12);
      if (kind == 0) unit.value_kind0 = value;
      if (kind == 5) unit.value_kind5 = value;
      break;  // kinds 4, 6, 7, 8 are kept by nothing that reads them
    }
    case 3: symbol_attribute(r); break;
    case 4: attached_pair(r); break;
    case 5: import_or_comment(r); break;
    default: break;
  }
}

// ---- declaration records ----

void declaration(const rec_view& r, int rec_class) {
  switch (rec_class) {
    case 15: {
      int32_t length = r.u16(30);
      symbol_descriptor d{0, r.i32(8), 0, r.u8(25)};
      symbol* sym = define_symbol(r.u32(4), r.chars(32, length), length, d, r.u8(24), r.u32(16),
                                  r.u32(20), r.u8(26), r.i32(12), 0, false, r.u8(27));
      if (sym->type == 14) sym->usage_flags &= ~1u;
      break;
    }
    case 16:
      define_type_record("@Nameless", 9, r.i32(16), r.i32(20), r.u8(36), r.i32(32), r.i32(24),
                         r.i32(28), r.u8(37), r.i32(4), r.i32(12), r.i32(8));
      break;
    case 17: {
      int32_t count = r.u16(8);
      const uint8_t* words = r.bytes(12, 4 * count);
      if (r.p[2] == 86) store_set_list(r.i32(4), count, words);
      else if (r.p[2] == 87) store_value_set(r.i32(4), count, words);
      else bad_record();
      break;
    }
    case 22:
      place_and_write_data(r.i32(16), r.i32(4), r.u8(24), r.i32(8), r.i32(12), r.bytes(28, r.rest(28)),
                           r.rest(28));
      break;
    case 23:
      define_data_item(r.u16(4), r.u8(16), r.u8(17), r.i32(8), r.i32(12), r.bytes(20, r.rest(20)),
                       r.rest(20));
      break;
    case 24:
      define_data_item(r.u16(4), r.u8(8), 1, 4, 1, r.bytes(12, 4), 4);
      break;
    case 27:
      if (r.p[2] == 73) {
        int32_t length = r.u16(10);
        store_name(r.u16(4), r.chars(12, length), length);
      }
      break;
    case 29:
      define_function_linkage(r.i32(4), r.u8(16), r.i32(8), r.u32(12), r.u8(17), r.u16(18));
      break;
    case 31:
      place_and_write_data(r.i32(4), -1, 0, -1, -1, r.bytes(8, r.rest(8)), r.rest(8));
      break;
    case 32: {
      int32_t length = r.u16(30);
      symbol_descriptor d{r.i32(16), r.i32(8), 0, 0};
      define_symbol(r.u32(4), r.chars(32, length), length, d, r.u8(28), 0, r.u32(24), 0, r.i32(12),
                    r.u32(20), true, 0);
      break;
    }
    case 37: {
      int32_t length = r.u16(10);
      set_symbol_name(r.i32(4), r.chars(12, length), length);
      break;
    }
  }
}

bool is_declaration(int rec_class) {
  switch (rec_class) {
    case 15: case 16: case 17: case 22: case 23: case 24: case 27: case 29: case 31: case 32: case 37:
      return true;
    default:
      return false;
  }
}

// ---- node records ----

// Label look-up of classes 7 and 8.
symbol* find_label(int32_t number, int32_t kind) {
  if (kind == 2) {
    if (number > 0 && number < symbol_table.capacity) {
      symbol* sym = symbol_table.entries[number];
      if (sym != nullptr && sym->storage_class == 92) return sym;
    }
    return label_symbol(number, 2);
  }
  int64_t entry;
  if (options[123] == 0) entry = static_cast<int64_t>(label_base) + number;
  else entry = number == 1 ? static_cast<int64_t>(second_label_base) + 1 : number;
  if (entry < 0 || entry >= il_table_limit) bad_record();
  if (entry < label_table.capacity && label_table.entries[entry] != nullptr)
    return label_table.entries[entry];
  symbol* label = label_symbol(static_cast<int32_t>(entry), kind);
  if (options[123] == 0 && number > highest_unit_label) highest_unit_label = number;
  return label;
}

// A member reference: the member's own offset, then up to the aggregate.
void short_member_rule(il_node* node) {
  symbol* sym = node->sym;
  if (sym == nullptr || (sym->flags & SYM_MEMBER) == 0) return;
  node->offset = sym->offset;
  int guard = 0;
  while ((sym->flags & SYM_MEMBER) != 0 && sym->owner != nullptr && ++guard < 64) sym = sym->owner;
  node->sym = sym;
}

// Adds the offsets of every enclosing member while walking up (classes 13, 36).
void member_walk(il_node* node, symbol* sym) {
  int guard = 0;
  while (sym != nullptr && (sym->flags & SYM_MEMBER) != 0 && sym->owner != nullptr && ++guard < 64) {
    node->offset = wrap_add(node->offset, sym->offset);
    sym = sym->owner;
  }
  node->sym = sym;
}

void from_symbol(il_node* node, symbol* sym) {
  node->sym = sym;
  node->set_aux(sym);
  if (sym != nullptr) {
    node->type = sym->type;
    node->size = sym->size;
  }
}

void function_entry(il_node* node, symbol* sym) {
  from_symbol(node, sym);
  function_being_read = sym;
  if (sym != nullptr && (sym->stream_flags & SF_PLACE) != 0) node->opcode = 121;
}

void class18(il_node* node, const rec_view& r) {
  switch (node->opcode) {
    case 27:
    case 28: {
      int32_t n = r.u16(4);
      if (n < 1 || n > data_item_highest) bad_record();
      const data_item& item = data_items[n];
      node->type = item.type;
      std::memcpy(&node->value, item.value, 4);
      node->size = item.size;
      node->sym = item.sym;
      if (node->opcode == 27 && item.sym != nullptr) {
        node->opcode = 30;
        node->set_aux(item.sym);
        node->value = node->offset = 0;
      } else if (node->opcode == 28) {
        node->opcode = 29;
        node->type = 4;
        node->size = 4;
        node->value = 0;
        node->set_aux(item.sym);
      }
      break;
    }
    case 29: {
      symbol* sym = stream_symbol(r.i32(4));
      node->sym = sym;
      node->set_aux(sym);
      if (sym != nullptr && sym->type == 14) {
        if (sym->frame_words > 1) { node->type = 3; node->size = 8; }
        else if (sym->linkage == 14) { node->type = 35; node->size = 6; }
        else { node->type = 2; node->size = 4; }
      } else {
        node->type = 4;
        node->size = 4;
        short_member_rule(node);
      }
      break;
    }
    case 40:
      function_entry(node, stream_symbol(r.i32(4)));
      break;
    default:
      from_symbol(node, stream_symbol(r.i32(4)));
      if (node->opcode == 6 || node->opcode == 12 || node->opcode == 26 || node->opcode == 30)
        short_member_rule(node);
  }
}

void type_and_size_from_record(il_node* node, int32_t type_number) {
  if (type_number < 0 || type_number >= type_table.capacity || type_table.entries[type_number] == nullptr)
    bad_record();
  const type_record* t = type_table.entries[type_number];
  node->type = t->type;
  node->size = t->words[1];
}

void unit_directive(il_node* node) {
  int32_t count = static_cast<int32_t>(node->side_words()->word[3]);
  switch (node->value) {
    case 7:
      if (count < 0 || count >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
      second_label_base = count + 1;
      [[fallthrough]];
    case 1:
    case 2:
    case 5:
      size_symbol_tables(node->value, count);
      break;
    case 15:
      alloc_user_segments(count);
      alloc_segment_pools(count);
      break;
    case 16: {
      if (count < 0 || count >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
      auto* table = static_cast<named_code_segment*>(
          std::calloc(static_cast<size_t>(count) + 1, sizeof(named_code_segment)));
      if (table == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
      std::free(unit.code_segments);
      unit.code_segments = table;
      unit.code_segment_count = count + 1;
      break;
    }
    case 17:
      if (count < 0 || count >= il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
      if (count != 0) {
        unit.text_pool = static_cast<char*>(arena_alloc(count + 1));
        unit.text_pool_size = count + 1;
        unit.text_pool_used = 0;
      }
      break;
    default:
      break;
  }
}

void three_way_branch(il_node* node) {
  side_record* side = node->side_words();
  int32_t numbers[3] = {node->value, node->offset, static_cast<int32_t>(side->word[3])};
  node->aux = numbers[2];
  const int slot[3] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    if (numbers[i] == 0) continue;
    int64_t entry = static_cast<int64_t>(label_base) + numbers[i];
    if (entry < 0 || entry >= il_table_limit) bad_record();
    symbol* label = entry < label_table.capacity ? label_table.entries[entry] : nullptr;
    if (label == nullptr) label = label_symbol(static_cast<int32_t>(entry), 16);
    side->word[slot[i]] = reinterpret_cast<intptr_t>(label);
  }
}

// A debug block: the record's 32 bytes of words (its name length at byte 30),
// then a pointer to the terminated copy of the name. The 32-bit layout kept
// the name's address in the block's last word.
struct debug_block {
  uint8_t words[32];
  const char* name;
};
static_assert(sizeof(debug_block) == 40);

size_class_rec* debug_block_class = nullptr;

debug_block* new_debug_block() {
  if (debug_block_class == nullptr) debug_block_class = size_class(sizeof(debug_block));
  auto* block = take_record<debug_block>(debug_block_class);
  std::memset(block, 0, sizeof(debug_block));
  return block;
}

const char* block_name(const rec_view& r, int32_t at, int32_t length) {
  if (length == 0) return "";
  return copy_text(r, at, length);
}

int32_t operand_room(const rec_view& r, int rec_class, int opcode) {
  if (rec_class == 20) return r.u16(8) + 1;
  if (rec_class == 21) return r.u16(8) + (opcode == 41 ? 1 : 0);
  return 2;
}

il_node* node_record(const rec_view& r, int rec_class, int opcode) {
  switch (rec_class) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 13: case 14: case 18: case 19: case 20: case 21: case 25: case 26: case 28: case 30:
    case 33: case 34: case 35: case 36: case 38: case 40: case 41: case 42:
      break;
    default:
      bad_record();
  }
  il_node* node = new_node(operand_room(r, rec_class, opcode));
  node_in_progress = node;
  node->opcode = static_cast<uint8_t>(opcode);
  node->rec_class = static_cast<uint8_t>(rec_class);
  switch (rec_class) {
    case 1:
    case 25:
      break;
    case 2:
      node->value = r.i32(4);
      break;
    case 3:
      node->value = r.i32(4);
      node->offset = r.i32(8);
      break;
    case 4:
      node->type = r.u8(4);
      node->size = 4;
      break;
    case 5:
      if (opcode == 96) {
        node->sym = stream_symbol(r.i32(4));
        node->value = r.u8(8);
      } else {
        node->type = r.u8(8);
        node->value = node->size = r.i32(4);
        if (opcode == 42) set_option(node);
      }
      break;
    case 6:
      node->type = r.u8(12);
      node->value = r.i32(4);
      node->offset = node->size = r.i32(8);
      break;
    case 7:
    case 8:
      node->value = r.i32(4);
      node->offset = r.i16(8);
      node->size = 4;
      node->type = 4;
      if (!(rec_class == 8 && opcode == 80)) {
        symbol* label = find_label(node->value, node->offset);
        node->sym = label;
        node->set_aux(label);
        if (rec_class == 7) label->defining_node = node;
      }
      break;
    case 9:
      node->value = r.i32(4);
      node->offset = r.i32(8);
      node->side_words()->word[3] = r.i32(12);
      if (opcode == 36) unit_directive(node);
      if (opcode == 78) three_way_branch(node);
      break;
    case 10:
      node->value = r.i32(4);
      node->offset = r.i32(8);
      node->side_words()->word[3] = r.i32(12);
      node->aux = r.i32(16);
      node->size = r.i32(20);
      if (opcode == 24 && node->size != 0) node->sym = stream_symbol(node->size);
      break;
    case 11: {
      r.need(4, 36);
      debug_block* block = new_debug_block();
      std::memcpy(block->words, r.p + 4, 32);
      int32_t length = r.u16(34);
      if (length > 255) length = 255;
      std::memcpy(block->words + 30, &length, 2);
      block->name = block_name(r, 36, length);
      node->set_aux(block);
      break;
    }
    case 13:
    case 14: {
      symbol* sym = stream_symbol(r.i32(4));
      node->sym = sym;
      node->set_aux(sym);
      node->value = r.i32(8);
      node->offset = r.i32(12);
      if (rec_class == 14) node->side_words()->word[3] = r.i8(16);
      if (node->value != 0) {
        type_and_size_from_record(node, node->value);
      } else if (sym != nullptr) {
        node->type = sym->type;
        node->size = sym->size;
        if (rec_class == 13) member_walk(node, sym);
      }
      if (opcode == 29) { node->type = 4; node->size = 4; }
      break;
    }
    case 18:
      class18(node, r);
      break;
    case 19: {
      symbol* sym = stream_symbol(r.i32(4));
      from_symbol(node, sym);
      node->side_words()->word[3] = r.i8(8);
      if (opcode == 29) { node->type = 4; node->size = 4; }
      if (opcode == 6 || opcode == 12 || opcode == 26 || opcode == 30 || opcode == 29) short_member_rule(node);
      if (opcode == 40) function_entry(node, sym);
      break;
    }
    case 20:
      node->value = node->size = r.i32(4);
      node->nops = r.u16(8);
      node->aux_byte = r.u8(10);
      node->type = r.u8(11);
      break;
    case 21: {
      symbol* callee = stream_symbol(r.i32(4));
      node->sym = callee;
      node->set_aux(callee);
      node->nops = r.u16(8);
      node->value = 0;
      if (callee != nullptr) {
        node->aux_byte = callee->linkage;
        if ((callee->function_flags & (1u << 11)) == 0 && callee->linkage != 18) ++callee->builtin_index;
        if (callee->type_rec != nullptr) {
          node->type = callee->type_rec->type;
          node->size = callee->type_rec->words[1];
        }
        if ((callee->stream_flags & SF_BUILTIN_CANDIDATE) != 0 && callee->stream_name != nullptr &&
            std::strcmp(callee->stream_name, "__parmdwords") == 0 && function_being_read != nullptr)
          function_being_read->function_flags |= 1u << 10;
      }
      break;
    }
    case 26: {
      uint32_t low = r.u16(4);
      uint32_t high = static_cast<uint32_t>(static_cast<int32_t>(r.i8(6))) << 16;
      node->value = static_cast<int32_t>(low | high);
      node->offset = r.u8(7);
      break;
    }
    case 28: {
      uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(r.i8(4)));
      node->value = static_cast<int32_t>(low | static_cast<uint32_t>(r.u8(5)) << 16);
      break;
    }
    case 30:
      node->value = r.i32(4);
      node->offset = r.i32(8);
      node->side_words()->word[3] = r.i32(12);
      node->aux = r.i32(16);
      break;
    case 33:
      node->value = r.i16(4);
      node->offset = r.i16(6);
      break;
    case 34: {
      node->value = r.u16(4);
      node->offset = r.u16(6);
      int32_t length = r.i16(10);
      node->side_words()->word[3] = length;
      node->size = length;
      if (length < 0) bad_record();
      node->set_aux(copy_text(r, 12, length));
      break;
    }
    case 35:
    case 38:
    case 41: {
      node->value = r.i32(4);
      node->offset = r.i32(8);
      int32_t size_at = rec_class == 35 ? 18 : rec_class == 38 ? 22 : 14;
      if (rec_class == 35) node->side_words()->word[3] = r.i32(12);
      if (rec_class == 38) {
        node->side_words()->word[1] = r.i32(12);
        node->side->word[3] = r.i32(16);
      }
      int32_t length = r.i16(size_at);
      node->size = length;
      if (rec_class == 41 && length < 0) bad_record();
      if (length >= 1) node->set_aux(copy_text(r, size_at + 2, length));
      break;
    }
    case 36: {
      symbol* sym = stream_symbol(r.i32(4));
      if (sym == nullptr) bad_record();
      node->type = sym->type;
      node->size = sym->size;
      node->set_aux(sym);
      node->offset = r.i32(8);
      member_walk(node, sym);
      if (opcode == 29) { node->type = 4; node->size = 4; }
      break;
    }
    case 40:
      node->value = r.i32(4);
      node->offset = r.i32(8);
      node->side_words()->word[3] = r.i32(12);
      node->aux = r.i32(16);
      node->side->word[0] = r.i32(20);
      node->size = r.i32(24);
      break;
    case 42: {
      r.need(4, 24);
      debug_block* block = new_debug_block();
      std::memcpy(block->words, r.p + 4, 20);
      int32_t length = r.u16(26);
      if (length > 255) length = 255;
      std::memcpy(block->words + 30, &length, 2);
      block->name = block_name(r, 28, length);
      node->set_aux(block);
      break;
    }
  }
  ++nodes_read;
  node_in_progress = nullptr;
  return node;
}

}  // namespace

void set_record_source(const record_source& s) { source = s; }
int (*current_input_state)() = driver_input_state;

void set_option(il_node* node) {
  int slot = node->type;
  options[slot] = node->value;
  switch (slot) {
    case 77:
      code_alignment = node->value == 4 || node->value == 5 ? 16 : 4;
      break;
    case 79:
      if (node->value < 0) il_fatal(KQEXPR2, 35, __LINE__);
      break;
    case 99:
      if (options[100] != 0) init_object_buffers_once();
      else object_buffers_pending = true;
      break;
    case 100:
      if (node->value != 0) {
        dbg_begin_unit();
        if (object_buffers_pending) init_object_buffers_once();
      }
      break;
    case 116:
      make_thunk_routines();
      break;
    default:
      break;
  }
}

il_node* read_record() {
  for (;;) {
    int32_t available = 0;
    const uint8_t* p = source.next(&available);
    if (p == nullptr) return nullptr;
    if (available < 4) bad_record();
    int32_t length = static_cast<int16_t>(p[0] | p[1] << 8);
    if (length < 4 || length > available) bad_record();
    rec_view r{p, length};
    int opcode = p[2], rec_class = p[3];
    ++records_read;
    if (opcode > kHighestInputOpcode) bad_record();
    il_node* node = nullptr;
    if (rec_class == 12) {
      unit_record(r);
    } else if (is_declaration(rec_class)) {
      declaration(r, rec_class);
    } else if (opcode == 43 && current_input_state() < 2) {
      // an end-of-input record of a declaration stream is skipped
    } else {
      node = node_record(r, rec_class, opcode);
    }
    source.consume(length);
    if (node != nullptr) return node;
  }
}

void records_reset() {
  if (node_in_progress != nullptr) release_node(node_in_progress, false);
  node_in_progress = nullptr;
  std::memset(options, 0, sizeof options);
  code_alignment = 4;
  largest_function_alignment = 0;
  label_base = second_label_base = highest_unit_label = 0;
  records_read = nodes_read = object_buffer_inits = 0;
  object_buffers_pending = object_buffers_ready = false;
  std::free(unit.libraries);
  std::free(unit.pairs);
  std::free(unit.code_segments);
  unit = unit_data{};
  attach_cursor = nullptr;
  attach_left = 0;
  pair_cursor = nullptr;
  pair_left = 0;
  debug_block_class = nullptr;
  source = {next_record, consume_record};
  current_input_state = driver_input_state;
}
