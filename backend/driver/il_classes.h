// The record classes of the IL streams and the layout of each: one row per
// class with the fields of its payload as (field, offset, width) rows. The
// record reader takes every field through its class's row, and the node
// dumper asks the same row which of a node's fields the record gave.
//
// Record header (every class, little-endian):
//   offset 0  int16  length of the whole record, header included
//   offset 2  uint8  opcode (node records) or sub-kind where a class says so
//   offset 3  uint8  record class
//   offset 4         payload, laid out by the class's row
#pragma once

#include <cstdint>

namespace il_class {
enum code : uint8_t {
  no_payload = 1,
  value = 2,
  value_offset = 3,
  type_only = 4,
  option = 5,             // option node, or the run-time check
  typed_value = 6,        // typed operators and constants
  label_ref = 7,
  label_ref_indirect = 8,
  directive = 9,          // unit directives and the three-way branch
  subscript_fields = 10,
  debug_block = 11,
  unit = 12,              // unit records: sub-kind at offset 6
  member_ref = 13,        // symbol and type record, offsets of enclosing members added
  typed_ref = 14,         // symbol and type record, with a byte
  symbol = 15,
  type_record = 16,
  word_list = 17,
  symbol_ref = 18,
  symbol_ref_byte = 19,
  counted = 20,           // operand count in the record
  call = 21,
  initial_value = 22,
  data_item = 23,
  short_data_item = 24,
  no_payload_25 = 25,
  packed16 = 26,
  name = 27,
  packed8 = 28,
  function_linkage = 29,
  four_words = 30,
  whole_initial_value = 31,
  member = 32,
  short_pair = 33,
  short_text = 34,
  text = 35,
  member_address = 36,
  symbol_name = 37,
  text_with_words = 38,
  six_words = 40,
  header_text = 41,
  debug_type_block = 42,
};
}  // namespace il_class

// Kinds that declaration records carry in the opcode byte.
constexpr uint8_t kWordListOfSets = 86;     // word list: a set list
constexpr uint8_t kWordListOfValues = 87;   // word list: a value set
constexpr uint8_t kNameOfNameTable = 73;    // name record: an entry of the name table

// What a field of a record holds.
enum class rec_field : uint8_t {
  // node records
  value,               // the node's `value`
  offset,              // the node's `offset`
  size,                // the node's `size`
  type,                // the node's type code
  side_word0,          // words of the node's side record
  side_word1,
  side_word3,
  aux_value,           // a third value kept in the node's `aux`
  operand_count,
  aux_byte,
  symbol_number,
  type_record_number,
  label_number,
  label_kind,
  data_item_number,
  value_low16,         // halves of `value` and `offset` in the packed classes
  value_low8,
  value_high8,
  offset_low8,
  debug_words,         // the words a debug record hands to its block
  text_length,         // length of the record's text (or debug name)
  text,                // bytes counted by text_length
  words,               // 32-bit words counted by count
  // declaration records
  number,              // the number of the symbol, type record, list or item declared
  owner_number,        // aggregate of a member, owner of a symbol
  stream_flags,
  attr_flags,
  storage_class,
  alignment,
  segment_number,
  first_link,          // type records linked from a type record
  second_link,
  first_word,          // the two words of a type record (the second is its size)
  second_word,
  first_value,
  second_value,
  further_word,
  count,               // words of a list, repeats of an initial value, elements of an item
  element_size,
  element_type,
  literal_flag,
  linkage,
  frame_words,
  call_info,
  name_index,
  rest,                // every byte from the field's offset to the record's end
  // unit records
  unit_sub_kind,       // which unit record it is
  unit_kind,           // the kind of text, value, attribute, pair or import
  flag_word,           // the compile-options switches
  ordinal,
  module_length,
  entry_length,
  module_name,
  entry_name,
  second_length,       // a second text, right after the first
  second_text,
  kCount
};

constexpr int16_t kAfterPrevious = -1;

// How a field's bytes are read.
enum class field_form : uint8_t {
  u8, i8, u16, i16, u32, i32,
  bytes,    // `width` bytes as they stand
  counted,  // units of `width` bytes, as many as the field `count_field` says
  rest,     // the bytes from `offset` to the record's end
};

struct field_row {
  rec_field field;
  int16_t offset;  // kAfterPrevious: right after the counted field before it
  field_form form;
  int16_t width;                       // bytes; of one unit for a counted field; 0 for rest
  rec_field count_field = rec_field::kCount;  // counted fields only
};

// How the text of a class is taken.
enum text_rule : uint8_t {
  kTextAlways = 0,          // copied whatever its length (0 gives an empty text)
  kTextNegativeBad = 1,     // a negative length is a bad record
  kTextEmptyIsNone = 2,     // a length below 1 gives no text
  kTextLimit255 = 4,        // a length above 255 is cut to 255
};

enum class class_kind : uint8_t { none, node, declaration, unit };

struct class_layout {
  uint8_t number;            // the class byte
  const char* name;
  class_kind kind;
  int16_t min_length;        // the record must hold at least this many bytes (0: the fields decide)
  uint8_t text_rules;        // text_rule bits
  const field_row* fields;
  int field_count;

  const field_row* find(rec_field f) const {
    for (int i = 0; i < field_count; ++i)
      if (fields[i].field == f) return &fields[i];
    return nullptr;
  }
  bool has(rec_field f) const { return find(f) != nullptr; }
};

constexpr int kClassCount = 43;  // class bytes 0..42 have rows; 0, 39 and 43 up have none
// The layout of record class `rec_class`, or null for a class without one.
// A unit record's layout holds its sub-kind; the rest is laid out by it.
const class_layout* class_layout_of(int rec_class);

// Unit records by sub-kind: 0 the compile options, 1 unit texts, 2 unit
// values, 3 symbol attributes, 4 attached pairs, 5 imports and the unit
// comment (their unit kind 0 and 1 have layouts of their own). Null for a
// sub-kind without a layout.
constexpr int kUnitImport = 0;   // unit kinds of sub-kind 5
constexpr int kUnitComment = 1;
const class_layout* unit_layout_of(int sub_kind);
const class_layout* unit_import_layout(int unit_kind);  // kUnitImport or kUnitComment, else null

// The compile-options record: fixed fields whose values go into option slots
// as they stand; the switches of the flag word go into slots bit by bit.
struct option_field {
  uint8_t slot;
  int16_t offset;
  field_form form;
};
extern const option_field kCompileOptionFields[8];
extern const int8_t kFlagBitSlots[32];  // slot of each flag-word bit, -1 for a bit not read
