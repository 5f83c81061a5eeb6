// The IL record reader (see il_records.h). Payload fields are read by name
// through the layout of their record's class (driver/il_classes.h), every one
// through a checked accessor: a record shorter than a field it must hold is
// message 6, so no read goes past the record whatever its length field says.
#include "driver/il_records.h"

#include <cstdlib>
#include <cstring>

#include "common/common.h"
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
int32_t function_label_numbering = -1;
namespace {
// The function read before the one being read, and its numbering.
const symbol* numbering_previous_function = nullptr;
int32_t numbering_previous_value = -1;
}  // namespace

bool labels_numbered_across() {
  return function_label_numbering < 0 ? options[123] != 0 : function_label_numbering != 0;
}

bool labels_numbered_across(const symbol* function) {
  if (function != nullptr && function == numbering_previous_function && function != function_being_read)
    return numbering_previous_value < 0 ? options[123] != 0 : numbering_previous_value != 0;
  return labels_numbered_across();
}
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

// A record in the buffer, with accessors that check every offset. Payload
// fields are read by name through the layout of the record's class.
struct rec_view {
  const uint8_t* p;
  int32_t length;
  const class_layout* layout = nullptr;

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

  const field_row& row(rec_field f) const {
    const field_row* row = layout->find(f);
    if (row == nullptr) bad_record();  // a class read for a field it does not have
    return *row;
  }
  int32_t offset_of(rec_field f) const { return row(f).offset; }
  // An integer field, widened to 32 bits as its form says.
  int32_t get(rec_field f) const {
    const field_row& r = row(f);
    switch (r.form) {
      case field_form::u8: return u8(r.offset);
      case field_form::i8: return i8(r.offset);
      case field_form::u16: return u16(r.offset);
      case field_form::i16: return i16(r.offset);
      case field_form::u32:
      case field_form::i32: return i32(r.offset);
      default: bad_record();
    }
  }
  uint32_t get_u32(rec_field f) const { return static_cast<uint32_t>(get(f)); }
  // Where a field starts: its offset, or for a field that follows the
  // counted field before it, the end of that one.
  int32_t start_of(const field_row& r) const {
    if (r.offset != kAfterPrevious) return r.offset;
    const field_row* before = &r - 1;
    if (before < layout->fields || before->form != field_form::counted) bad_record();
    int32_t units = get(before->count_field);
    if (units < 0) bad_record();
    return start_of(*before) + units * before->width;
  }
  // The bytes of a fixed, counted or rest field; `count` gets their number.
  // A counted field takes `units` of its width (its count field's value).
  const uint8_t* span(rec_field f, int32_t units, int32_t* count) const {
    const field_row& r = row(f);
    if (units < 0) bad_record();
    int32_t at = start_of(r);
    int32_t n = r.form == field_form::rest ? rest(at) : r.form == field_form::counted ? units * r.width : r.width;
    *count = n;
    return bytes(at, n);
  }
  const uint8_t* span(rec_field f, int32_t* count) const {
    const field_row& r = row(f);
    return span(f, r.form == field_form::counted ? get(r.count_field) : 0, count);
  }
  // `length` bytes of the text field `f`.
  const char* text(int32_t length, rec_field f = rec_field::text) const {
    int32_t n;
    return reinterpret_cast<const char*>(span(f, length, &n));
  }
  // The same record read through another layout (a unit record's sub-kind).
  rec_view as(const class_layout* other) const {
    if (other == nullptr) bad_record();
    return {p, length, other};
  }
};

// A terminated heap copy of `count` bytes (the node's copied texts).
char* copy_text(const rec_view& r, int32_t count) {
  const char* from = r.text(count);
  auto* text = static_cast<char*>(arena_alloc(count + 1));
  std::memcpy(text, from, static_cast<size_t>(count));
  text[count] = '\0';
  return text;
}

// Slot 116 may be set by the options record and again by option nodes: the
// routines are made once.
void make_thunk_routines() {
  runtime_function("__YMR3216", 4);
  runtime_function("__YMRThunkProlog", 4);
}

void init_object_buffers_once() {
  if (object_buffers_ready) return;  // a later slot 99/100 must not empty buffers in use
  object_buffers_ready = true;
  ++object_buffer_inits;
  obj_init_buffers();
}

// ---- unit records (class 12) ----

void compile_options(const rec_view& r) {
  uint32_t flags = r.get_u32(rec_field::flag_word);
  for (int bit = 0; bit < 32; ++bit)
    if (kFlagBitSlots[bit] >= 0) options[kFlagBitSlots[bit]] = (flags >> bit) & 1;
  for (const option_field& f : kCompileOptionFields)
    options[f.slot] = f.form == field_form::u8 ? r.u8(f.offset) : r.u16(f.offset);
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
  int32_t kind = r.get(rec_field::unit_kind);
  int32_t length = r.get(rec_field::text_length);
  const char* text = r.text(length);
  switch (kind) {
    case 0:
    case 1:
      add_data_bytes(reinterpret_cast<const uint8_t*>(text), length, kind);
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
  // The byte count goes in the four bytes before the text, so that readers
  // of the attached bytes stay inside them.
  const int32_t need = length + 1 + 4;
  if (need > kAttachBlock) bad_record();
  if (attach_cursor == nullptr || attach_left < need) {
    attach_cursor = static_cast<char*>(arena_alloc(kAttachBlock));
    attach_left = kAttachBlock;
  }
  std::memcpy(attach_cursor, &length, 4);
  char* at = attach_cursor + 4;
  std::memcpy(at, text, static_cast<size_t>(length));
  at[length] = '\0';
  attach_cursor += need;
  attach_left -= need;
  return reinterpret_cast<uintptr_t>(at);
}

void symbol_attribute(const rec_view& r) {
  int32_t kind = r.get(rec_field::unit_kind);
  int32_t number = r.get(rec_field::number);
  int32_t value = r.get(rec_field::value);
  int32_t length = r.get(rec_field::text_length);
  const char* text = r.text(length);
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
  if (r.get(rec_field::unit_kind) != 4) return;
  symbol* sym = stream_symbol(r.get(rec_field::symbol_number));
  if (sym == nullptr) bad_record();
  if (pair_cursor == nullptr || pair_left < 2) {
    pair_cursor = static_cast<int32_t*>(arena_alloc(kPairBlock));
    pair_left = kPairBlock / 4;
  }
  pair_cursor[0] = r.get(rec_field::first_value);
  pair_cursor[1] = r.get(rec_field::second_value);
  sym->handler_area = pair_cursor;
  sym->function_flags |= 1u << 3;
  pair_cursor += 2;
  pair_left -= 2;
}

void import_or_comment(const rec_view& header) {
  int32_t kind = header.get(rec_field::unit_kind);
  const class_layout* layout = unit_import_layout(kind);
  if (layout == nullptr) return;
  rec_view r = header.as(layout);
  if (kind == kUnitImport) {
    int32_t module_length = r.get(rec_field::module_length), entry_length = r.get(rec_field::entry_length);
    const char* module = r.text(module_length, rec_field::module_name);
    const char* entry = r.text(entry_length, rec_field::entry_name);
    add_import(r.get(rec_field::symbol_number), r.get(rec_field::ordinal), module, module_length, entry,
               entry_length);
  } else {
    int32_t first_length = r.get(rec_field::text_length), second_length = r.get(rec_field::second_length);
    const char* first = r.text(first_length);
    const char* second = r.text(second_length, rec_field::second_text);
    set_unit_comment(first, first_length, second, second_length);
  }
}

void unit_record(const rec_view& header) {
  int32_t sub_kind = header.get(rec_field::unit_sub_kind);
  const class_layout* layout = unit_layout_of(sub_kind);
  if (layout == nullptr) return;  // sub-kinds above 5 are ignored
  rec_view r = header.as(layout);
  switch (sub_kind) {
    case 0: compile_options(r); break;
    case 1: unit_text(r); break;
    case 2: {
      int32_t kind = r.get(rec_field::unit_kind), value = r.get(rec_field::value);
      if (kind == 0) unit.value_kind0 = value;
      if (kind == 5) unit.value_kind5 = value;
      break;  // kinds 4, 6, 7, 8 are kept by nothing that reads them
    }
    case 3: symbol_attribute(r); break;
    case 4: attached_pair(r); break;
    case 5: import_or_comment(r); break;
  }
}

// ---- declaration records ----

void declaration(const rec_view& r, int rec_class) {
  using F = rec_field;
  switch (rec_class) {
    case il_class::symbol: {
      int32_t length = r.get(F::text_length);
      symbol_descriptor d{0, r.get(F::size), 0, static_cast<uint8_t>(r.get(F::storage_class))};
      symbol* sym = define_symbol(r.get_u32(F::number), r.text(length), length, d, static_cast<uint8_t>(r.get(F::type)),
                                  r.get_u32(F::stream_flags), r.get_u32(F::attr_flags),
                                  static_cast<uint8_t>(r.get(F::alignment)), r.get(F::owner_number), 0, false,
                                  static_cast<uint8_t>(r.get(F::segment_number)));
      if (sym->type == 14) sym->usage_flags &= ~1u;
      break;
    }
    case il_class::type_record:
      define_type_record("@Nameless", 9, r.get(F::first_word), r.get(F::second_word),
                         static_cast<uint8_t>(r.get(F::type)), r.get(F::further_word), r.get(F::first_value), r.get(F::second_value),
                         static_cast<uint8_t>(r.get(F::alignment)), r.get(F::number), r.get(F::first_link),
                         r.get(F::second_link));
      break;
    case il_class::word_list: {
      int32_t count = r.get(F::count);
      int32_t bytes;
      const uint8_t* words = r.span(F::words, count, &bytes);
      if (r.p[2] == kWordListOfSets) store_set_list(r.get(F::number), count, words);
      else if (r.p[2] == kWordListOfValues) store_value_set(r.get(F::number), count, words);
      else bad_record();
      break;
    }
    case il_class::initial_value: {
      int32_t bytes;
      const uint8_t* value = r.span(F::rest, &bytes);
      place_and_write_data(r.get(F::symbol_number), r.get(F::offset), static_cast<uint8_t>(r.get(F::element_type)),
                           r.get(F::element_size), r.get(F::count), value, bytes);
      break;
    }
    case il_class::data_item: {
      int32_t bytes;
      const uint8_t* value = r.span(F::rest, &bytes);
      define_data_item(r.get(F::number), static_cast<uint8_t>(r.get(F::type)),
                       static_cast<uint8_t>(r.get(F::literal_flag)), r.get(F::size), r.get(F::count), value, bytes);
      break;
    }
    case il_class::short_data_item: {
      int32_t bytes;
      const uint8_t* value = r.span(F::value, &bytes);
      define_data_item(r.get(F::number), static_cast<uint8_t>(r.get(F::type)), 1, 4, 1, value, bytes);
      break;
    }
    case il_class::name:
      if (r.p[2] == kNameOfNameTable) {
        int32_t length = r.get(F::text_length);
        store_name(r.get(F::name_index), r.text(length), length);
      }
      break;
    case il_class::function_linkage:
      define_function_linkage(r.get(F::symbol_number), static_cast<uint8_t>(r.get(F::linkage)),
                              r.get(F::type_record_number), r.get_u32(F::value),
                              static_cast<uint8_t>(r.get(F::frame_words)), static_cast<uint16_t>(r.get(F::call_info)));
      break;
    case il_class::whole_initial_value: {
      int32_t bytes;
      const uint8_t* value = r.span(F::rest, &bytes);
      place_and_write_data(r.get(F::symbol_number), -1, 0, -1, -1, value, bytes);
      break;
    }
    case il_class::member: {
      int32_t length = r.get(F::text_length);
      symbol_descriptor d{r.get(F::offset), r.get(F::size), 0, 0};
      define_symbol(r.get_u32(F::number), r.text(length), length, d, static_cast<uint8_t>(r.get(F::type)), 0,
                    r.get_u32(F::attr_flags), 0, r.get(F::owner_number), r.get_u32(F::value), true, 0);
      break;
    }
    case il_class::symbol_name: {
      int32_t length = r.get(F::text_length);
      set_symbol_name(r.get(F::symbol_number), r.text(length), length);
      break;
    }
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
  const bool across = labels_numbered_across();
  int64_t entry;
  if (!across) entry = static_cast<int64_t>(label_base) + number;
  else entry = number == 1 ? static_cast<int64_t>(second_label_base) + 1 : number;
  if (entry < 0 || entry >= il_table_limit) bad_record();
  if (entry < label_table.capacity && label_table.entries[entry] != nullptr)
    return label_table.entries[entry];
  symbol* label = label_symbol(static_cast<int32_t>(entry), kind);
  if (!across && number > highest_unit_label) highest_unit_label = number;
  return label;
}

// Adds the offsets of every enclosing member while walking up to the
// outermost aggregate, which becomes the node's symbol: a member names one
// place in its outermost aggregate, whichever record names it.
void member_walk(il_node* node, symbol* sym) {
  int guard = 0;
  while (sym != nullptr && (sym->flags & SYM_MEMBER) != 0 && sym->owner != nullptr && ++guard < 64) {
    node->offset = wrap_add(node->offset, sym->offset);
    sym = sym->owner;
  }
  node->sym = sym;
}

// A member reference of classes 18 and 19: the member's offset in its
// outermost aggregate (s.t.b at s + 8 when t lies at 4 in s and b at 4 in
// t, as placement, initialisers, class 13 and opcode 81 have it).
void short_member_rule(il_node* node) {
  symbol* sym = node->sym;
  if (sym == nullptr || (sym->flags & SYM_MEMBER) == 0) return;
  node->offset = 0;
  member_walk(node, sym);
}

void from_symbol(il_node* node, symbol* sym) {
  node->sym = sym;
  node->set_aux(sym);
  if (sym != nullptr) {
    node->type = sym->type;
    node->size = sym->size;
  }
}

// A function symbol entered by a label is a further entry point of the
// function being read: what the tree builder records after it (calls,
// dynamic stack allocation, setjmp, 16-bit calls, the AL count) belongs to
// that function, whose code and frame the entry shares.
void function_entry(il_node* node, symbol* sym) {
  from_symbol(node, sym);
  if (sym != nullptr && (sym->stream_flags & SF_PLACE) != 0) {
    node->opcode = il_op::further_entry;
    symbol* owner = function_being_read;
    if (owner != nullptr && owner != sym && sym->entry_owner == nullptr) {
      sym->entry_owner = owner;
      sym->further_entries = owner->further_entries;
      owner->further_entries = sym;
    }
    if (owner != nullptr && owner != sym) return;
  }
  if (function_being_read != sym) {
    numbering_previous_function = function_being_read;
    numbering_previous_value = function_label_numbering;
  }
  function_being_read = sym;
  // The function numbers its labels as slot 123 says now. Numbered per
  // function, its numbers start again: labels that functions numbered
  // across units left in the table are not its own.
  const bool across = options[123] != 0;
  if (!across && function_label_numbering == 1 && label_table.entries != nullptr)
    std::memset(label_table.entries, 0, sizeof(symbol*) * static_cast<size_t>(label_table.capacity));
  function_label_numbering = across ? 1 : 0;
}

// The nodes that name a variable's own storage: a member among them stands
// for its place in its outermost aggregate.
bool names_storage(int opcode) {
  return opcode == il_op::variable || opcode == il_op::store || opcode == il_op::address_constant;
}

// Loads and stores (by name and through a pointer) take the short member rule.
bool takes_short_member_rule(int opcode) {
  return opcode == il_op::load_indirect || opcode == il_op::store || opcode == il_op::store_indirect ||
         opcode == il_op::variable;
}

void symbol_ref_node(il_node* node, const rec_view& r) {
  switch (node->opcode) {
    case il_op::int_constant:
    case il_op::data_address: {
      int32_t n = r.get(rec_field::data_item_number);
      if (n < 1 || n > data_item_highest) bad_record();
      const data_item& item = data_items[n];
      node->type = item.type;
      std::memcpy(&node->value, item.value, 4);
      node->size = item.size;
      node->sym = item.sym;
      if (node->opcode == il_op::int_constant && item.sym != nullptr) {
        node->opcode = il_op::variable;
        node->set_aux(item.sym);
        node->value = node->offset = 0;
      } else if (node->opcode == il_op::data_address) {
        node->opcode = il_op::address_constant;
        node->type = 4;
        node->size = 4;
        node->value = 0;
        node->set_aux(item.sym);
      }
      break;
    }
    case il_op::address_constant: {
      symbol* sym = stream_symbol(r.get(rec_field::symbol_number));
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
    case il_op::function_entry:
      function_entry(node, stream_symbol(r.get(rec_field::symbol_number)));
      break;
    default:
      from_symbol(node, stream_symbol(r.get(rec_field::symbol_number)));
      if (takes_short_member_rule(node->opcode)) short_member_rule(node);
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
  // Its labels are found as those of a jump are, under either numbering.
  for (int i = 0; i < 3; ++i) {
    if (numbers[i] == 0) continue;
    side->word[slot[i]] = reinterpret_cast<intptr_t>(find_label(numbers[i], 16));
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

// A debug record's block: its words, the name length (cut to 255) at block
// byte 30, and the terminated name.
void take_debug_block(il_node* node, const rec_view& r) {
  int32_t word_bytes;
  const uint8_t* words = r.span(rec_field::debug_words, &word_bytes);
  debug_block* block = new_debug_block();
  std::memcpy(block->words, words, static_cast<size_t>(word_bytes));
  int32_t length = r.get(rec_field::text_length);
  if ((r.layout->text_rules & kTextLimit255) != 0 && length > 255) length = 255;
  std::memcpy(block->words + 30, &length, 2);
  block->name = length == 0 ? "" : copy_text(r, length);
  node->set_aux(block);
}

// The copied text of a node record; the class's text rules say how its length counts.
void take_text(il_node* node, const rec_view& r) {
  int32_t length = r.get(rec_field::text_length);
  if ((r.layout->text_rules & kTextNegativeBad) != 0 && length < 0) bad_record();
  if ((r.layout->text_rules & kTextEmptyIsNone) != 0 && length < 1) return;
  node->set_aux(copy_text(r, length));
}

int32_t operand_room(const rec_view& r, int rec_class, int opcode) {
  if (rec_class == il_class::counted) return r.get(rec_field::operand_count) + 1;
  if (rec_class == il_class::call) return r.get(rec_field::operand_count) + (opcode == il_op::call_indirect ? 1 : 0);
  return 2;
}

// Stores the fields of the record that go into the node as they stand; the
// class's own step below reads the rest.
void store_node_fields(il_node* node, const rec_view& r) {
  for (int i = 0; i < r.layout->field_count; ++i) {
    rec_field f = r.layout->fields[i].field;
    switch (f) {
      case rec_field::value: node->value = r.get(f); break;
      case rec_field::offset: node->offset = r.get(f); break;
      case rec_field::size: node->size = r.get(f); break;
      case rec_field::type: node->type = static_cast<uint8_t>(r.get(f)); break;
      case rec_field::side_word0: node->side_words()->word[0] = r.get(f); break;
      case rec_field::side_word1: node->side_words()->word[1] = r.get(f); break;
      case rec_field::side_word3: node->side_words()->word[3] = r.get(f); break;
      case rec_field::aux_value: node->aux = r.get(f); break;
      case rec_field::operand_count: node->nops = static_cast<uint16_t>(r.get(f)); break;
      case rec_field::aux_byte: node->aux_byte = static_cast<uint8_t>(r.get(f)); break;
      default: break;
    }
  }
}

il_node* node_record(const rec_view& r, int rec_class, int opcode) {
  using F = rec_field;
  if (r.layout == nullptr || r.layout->kind != class_kind::node) bad_record();
  il_node* node = new_node(operand_room(r, rec_class, opcode));
  node_in_progress = node;
  node->opcode = static_cast<uint8_t>(opcode);
  node->rec_class = static_cast<uint8_t>(rec_class);
  if (r.length < r.layout->min_length) bad_record();
  store_node_fields(node, r);
  switch (rec_class) {
    case il_class::type_only:
      node->size = 4;
      break;
    case il_class::option:
      if (opcode == il_op::runtime_check) {
        // The check reads its words as a symbol number and the value it keeps.
        node->sym = stream_symbol(node->value);
        node->value = node->type;
        node->type = 0;
        node->size = 0;
      }
      break;
    case il_class::label_ref:
    case il_class::label_ref_indirect:
      node->value = r.get(F::label_number);
      node->offset = r.get(F::label_kind);
      node->size = 4;
      node->type = 4;
      if (!(rec_class == il_class::label_ref_indirect && opcode == il_op::indirect_jump)) {
        symbol* label = find_label(node->value, node->offset);
        node->sym = label;
        node->set_aux(label);
        // The label's own node defines it: what follows there is what a
        // jump to it reaches, whichever reference to it comes last.
        if (opcode == il_op::label || opcode == il_op::plain_label) label->defining_node = node;
      }
      break;
    case il_class::directive:
      if (opcode == il_op::unit_directive) unit_directive(node);
      if (opcode == il_op::three_way_branch) three_way_branch(node);
      break;
    case il_class::subscript_fields:
      if (opcode == il_op::subscript && node->size != 0) node->sym = stream_symbol(node->size);
      break;
    case il_class::debug_block:
    case il_class::debug_type_block:
      take_debug_block(node, r);
      break;
    case il_class::member_ref:
    case il_class::typed_ref: {
      symbol* sym = stream_symbol(r.get(F::symbol_number));
      node->sym = sym;
      node->set_aux(sym);
      node->value = r.get(F::type_record_number);
      if (node->value != 0) {
        type_and_size_from_record(node, node->value);
        // The part of a member read or written by name (or whose address
        // is taken) lies in the member's outermost aggregate; through a
        // pointer the record's offset stands as it is and the member gives
        // the field's attributes.
        if (names_storage(opcode)) member_walk(node, sym);
      } else if (sym != nullptr) {
        node->type = sym->type;
        node->size = sym->size;
        if (rec_class == il_class::member_ref || names_storage(opcode)) member_walk(node, sym);
      }
      if (opcode == il_op::address_constant) { node->type = 4; node->size = 4; }
      break;
    }
    case il_class::symbol_ref:
      symbol_ref_node(node, r);
      break;
    case il_class::symbol_ref_byte: {
      symbol* sym = stream_symbol(r.get(F::symbol_number));
      from_symbol(node, sym);
      if (opcode == il_op::address_constant) { node->type = 4; node->size = 4; }
      if (takes_short_member_rule(opcode) || opcode == il_op::address_constant) short_member_rule(node);
      if (opcode == il_op::function_entry) function_entry(node, sym);
      break;
    }
    case il_class::call: {
      symbol* callee = stream_symbol(r.get(F::symbol_number));
      node->sym = callee;
      node->set_aux(callee);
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
    case il_class::packed16: {
      uint32_t low = static_cast<uint16_t>(r.get(F::value_low16));
      uint32_t high = static_cast<uint32_t>(r.get(F::value_high8)) << 16;
      node->value = static_cast<int32_t>(low | high);
      node->offset = r.get(F::offset_low8);
      break;
    }
    case il_class::packed8: {
      uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(r.get(F::value_low8)));
      node->value = static_cast<int32_t>(low | static_cast<uint32_t>(r.get(F::value_high8)) << 16);
      break;
    }
    case il_class::short_text:
    case il_class::text:
    case il_class::text_with_words:
    case il_class::header_text:
      take_text(node, r);
      break;
    case il_class::member_address: {
      symbol* sym = stream_symbol(r.get(F::symbol_number));
      if (sym == nullptr) bad_record();
      node->type = sym->type;
      node->size = sym->size;
      node->set_aux(sym);
      member_walk(node, sym);
      if (opcode == il_op::address_constant) { node->type = 4; node->size = 4; }
      break;
    }
    default:
      break;  // every field went into the node as it stands
  }
  // The address of a symbol (opcode 81) is an address whatever the
  // symbol's type: a function's its code address (the LEA gives no static
  // link nor selector). With the symbol's own type an aggregate's or a
  // double's address was taken for the object itself by every reader of
  // its value (an argument, a result, a jump, a conversion, the sum with an
  // offset that a fold keeps typed so).
  if (opcode == il_op::address_of) {
    node->type = node->sym != nullptr && node->sym->type == 14 ? 2 : 4;
    node->size = 4;
  }
  ++nodes_read;
  node_in_progress = nullptr;
  return node;
}

}  // namespace

uint8_t attached_byte(const symbol* sym, uint32_t index) {
  if (!(sym->flags & SYM_VALUE_BYTES) || sym->value == 0) return 0;
  const char* at = reinterpret_cast<const char*>(sym->value);
  int32_t length;
  std::memcpy(&length, at - 4, 4);
  return index < static_cast<uint32_t>(length) ? static_cast<uint8_t>(at[index]) : 0;
}

void set_record_source(const record_source& s) { source = s; }
int (*current_input_state)() = driver_input_state;

void set_option(il_node* node) {
  int slot = node->type;
  const int32_t previous = options[slot];
  options[slot] = node->value;
  switch (slot) {
    case 77:
      code_alignment = node->value == 4 || node->value == 5 ? 16 : 4;
      break;
    case 79:
      if (node->value < 0) il_fatal(KQEXPR2, 35, __LINE__);
      break;
    case 99:
      // Every change of the target model reaches the object writer, whose
      // $$SYMBOLS segment number follows it.
      if (options[100] != 0 && object_buffers_ready) obj_init_buffers();
      else if (options[100] != 0) init_object_buffers_once();
      else object_buffers_pending = true;
      break;
    case 100:
      if (later_stages.dbg_output_option != nullptr) later_stages.dbg_output_option(previous, node->value);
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
    int opcode = p[2], rec_class = p[3];
    rec_view r{p, length, class_layout_of(rec_class)};
    ++records_read;
    if (opcode > kHighestInputOpcode) bad_record();
    il_node* node = nullptr;
    class_kind kind = r.layout == nullptr ? class_kind::none : r.layout->kind;
    if (kind == class_kind::unit) {
      unit_record(r);
    } else if (kind == class_kind::declaration) {
      declaration(r, rec_class);
    } else if (opcode == il_op::end_of_input && current_input_state() < 2) {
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
  function_label_numbering = -1;
  numbering_previous_function = nullptr;
  numbering_previous_value = -1;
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
