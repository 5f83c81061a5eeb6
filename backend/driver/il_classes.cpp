// The layouts of the IL record classes (see il_classes.h).
#include "driver/il_classes.h"

#include <iterator>

namespace {

using F = rec_field;
using W = field_form;

// Several fields may stand at one offset: a word that fills two node fields,
// or a word read as a symbol number by one opcode and as an item number by
// another.

constexpr field_row kValue[] = {{F::value, 4, W::i32, 4}};
// The value and offset fields come from two separate 32-bit words at 4 and 8; compare kTypedValue,
// where one word fills two fields.
constexpr field_row kValueOffset[] = {{F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}};
// Only the single byte at 4 is read, so the rest of the record is ignored for this class.
constexpr field_row kTypeOnly[] = {{F::type, 4, W::u8, 1}};
// An option node: slot in `type`, value in `value`; the run-time check reads
// the same words as its symbol number and its kept value.
constexpr field_row kOption[] = {{F::value, 4, W::i32, 4}, {F::size, 4, W::i32, 4}, {F::type, 8, W::u8, 1}};
// The word at 8 goes into both offset and size, so for this class the two node fields always hold
// the same number.
constexpr field_row kTypedValue[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::size, 8, W::i32, 4}, {F::type, 12, W::u8, 1}};
// The kind is a signed 16-bit number at 8, so bytes 10 and 11 are not read; label_ref and
// label_ref_indirect both use this layout.
constexpr field_row kLabelRef[] = {{F::label_number, 4, W::i32, 4}, {F::label_kind, 8, W::i16, 2}};
constexpr field_row kDirective[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word3, 12, W::i32, 4}};
// Five consecutive 32-bit words, 4 through 23, each into its own field.
constexpr field_row kSubscriptFields[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word3, 12, W::i32, 4},
    {F::aux_value, 16, W::i32, 4}, {F::size, 20, W::i32, 4}};
// The block takes the record's 36 bytes from offset 4: 32 bytes of words (the
// name length at block byte 30) and a word that becomes the name.
constexpr field_row kDebugBlock[] = {
    {F::debug_words, 4, W::bytes, 32}, {F::text_length, 34, W::u16, 2}, {F::text, 36, W::counted, 1, F::text_length}};
// A symbol number, a type-record number and an offset, one 32-bit word each at 4, 8 and 12.
constexpr field_row kMemberRef[] = {
    {F::symbol_number, 4, W::i32, 4}, {F::type_record_number, 8, W::i32, 4}, {F::offset, 12, W::i32, 4}};
// kMemberRef plus a signed byte at 16.
constexpr field_row kTypedRef[] = {
    {F::symbol_number, 4, W::i32, 4}, {F::type_record_number, 8, W::i32, 4}, {F::offset, 12, W::i32, 4},
    {F::side_word3, 16, W::i8, 1}};
// Bytes 28 and 29 are not read; the name starts at 32 and its byte count is the unsigned 16-bit
// length at 30, so a length of 5 takes bytes 32 to 36.
constexpr field_row kSymbol[] = {
    {F::number, 4, W::u32, 4}, {F::size, 8, W::i32, 4}, {F::owner_number, 12, W::i32, 4},
    {F::stream_flags, 16, W::u32, 4}, {F::attr_flags, 20, W::u32, 4}, {F::type, 24, W::u8, 1},
    {F::storage_class, 25, W::u8, 1}, {F::alignment, 26, W::u8, 1}, {F::segment_number, 27, W::u8, 1},
    {F::text_length, 30, W::u16, 2}, {F::text, 32, W::counted, 1, F::text_length}};
// second_link stands before first_link in the record.
constexpr field_row kTypeRecord[] = {
    {F::number, 4, W::i32, 4}, {F::second_link, 8, W::i32, 4}, {F::first_link, 12, W::i32, 4},
    {F::first_word, 16, W::i32, 4}, {F::second_word, 20, W::i32, 4}, {F::first_value, 24, W::i32, 4},
    {F::second_value, 28, W::i32, 4}, {F::further_word, 32, W::i32, 4}, {F::type, 36, W::u8, 1},
    {F::alignment, 37, W::u8, 1}};
// The opcode byte says which list it is.
constexpr field_row kWordList[] = {
    {F::number, 4, W::i32, 4}, {F::count, 8, W::u16, 2}, {F::words, 12, W::counted, 4, F::count}};
// Both fields read the word at 4: symbol_number takes all four bytes and data_item_number only its
// first two, so one layout serves either reading.
constexpr field_row kSymbolRef[] = {{F::symbol_number, 4, W::i32, 4}, {F::data_item_number, 4, W::u16, 2}};
constexpr field_row kSymbolRefByte[] = {{F::symbol_number, 4, W::i32, 4}, {F::side_word3, 8, W::i8, 1}};
// The word at 4 fills both value and size; the operand count is 16 bits at 8, followed by two
// single bytes at 10 and 11.
constexpr field_row kCounted[] = {
    {F::value, 4, W::i32, 4}, {F::size, 4, W::i32, 4}, {F::operand_count, 8, W::u16, 2}, {F::aux_byte, 10, W::u8, 1},
    {F::type, 11, W::u8, 1}};
constexpr field_row kCall[] = {{F::symbol_number, 4, W::i32, 4}, {F::operand_count, 8, W::u16, 2}};
// No row reads bytes 20 to 23 or 25 to 27; the rest field starts at 28 with width 0.
constexpr field_row kInitialValue[] = {
    {F::offset, 4, W::i32, 4}, {F::element_size, 8, W::i32, 4}, {F::count, 12, W::i32, 4},
    {F::symbol_number, 16, W::i32, 4}, {F::element_type, 24, W::u8, 1}, {F::rest, 28, W::rest, 0}};
// The item number is only 16 bits, so bytes 6 and 7 are skipped; the rest field begins at 20.
constexpr field_row kDataItem[] = {
    {F::number, 4, W::u16, 2}, {F::size, 8, W::i32, 4}, {F::count, 12, W::i32, 4}, {F::type, 16, W::u8, 1},
    {F::literal_flag, 17, W::u8, 1}, {F::rest, 20, W::rest, 0}};
// The value is copied as four raw bytes rather than read as a number.
constexpr field_row kShortDataItem[] = {
    {F::number, 4, W::u16, 2}, {F::type, 8, W::u8, 1}, {F::value, 12, W::bytes, 4}};
// A value split into a low 16-bit half at 4 and a signed high byte at 6, with a further byte at 7,
// all in the first 8 bytes of the record.
constexpr field_row kPacked16[] = {
    {F::value_low16, 4, W::u16, 2}, {F::value_high8, 6, W::i8, 1}, {F::offset_low8, 7, W::u8, 1}};
// The opcode byte names the table (only one is read).
constexpr field_row kName[] = {
    {F::name_index, 4, W::u16, 2}, {F::text_length, 10, W::u16, 2}, {F::text, 12, W::counted, 1, F::text_length}};
// Same split as kPacked16 but smaller: signed low byte at 4, unsigned high byte at 5.
constexpr field_row kPacked8[] = {{F::value_low8, 4, W::i8, 1}, {F::value_high8, 5, W::u8, 1}};
constexpr field_row kFunctionLinkage[] = {
    {F::symbol_number, 4, W::i32, 4}, {F::type_record_number, 8, W::i32, 4}, {F::value, 12, W::u32, 4},
    {F::linkage, 16, W::u8, 1}, {F::frame_words, 17, W::u8, 1}, {F::call_info, 18, W::u16, 2}};
constexpr field_row kFourWords[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word3, 12, W::i32, 4},
    {F::aux_value, 16, W::i32, 4}};
constexpr field_row kWholeInitialValue[] = {{F::symbol_number, 4, W::i32, 4}, {F::rest, 8, W::rest, 0}};
// Laid out like kSymbol up to 16, then offset, value and attribute words; byte 29 is unread and
// the name again starts at 32 with its length at 30.
constexpr field_row kMember[] = {
    {F::number, 4, W::u32, 4}, {F::size, 8, W::i32, 4}, {F::owner_number, 12, W::i32, 4},
    {F::offset, 16, W::i32, 4}, {F::value, 20, W::u32, 4}, {F::attr_flags, 24, W::u32, 4},
    {F::type, 28, W::u8, 1}, {F::text_length, 30, W::u16, 2}, {F::text, 32, W::counted, 1, F::text_length}};
constexpr field_row kShortPair[] = {{F::value, 4, W::i16, 2}, {F::offset, 6, W::i16, 2}};
// One signed 16-bit word at 10 fills side_word3, size and text_length, and bytes 8 and 9 are not
// read; with kTextNegativeBad in its row, a negative length there is treated as bad text.
constexpr field_row kShortText[] = {
    {F::value, 4, W::u16, 2}, {F::offset, 6, W::u16, 2}, {F::side_word3, 10, W::i16, 2}, {F::size, 10, W::i16, 2},
    {F::text_length, 10, W::i16, 2},
    {F::text, 12, W::counted, 1, F::text_length}};
// size and the text length share the signed 16-bit word at 18; bytes 16 and 17 are unread and the
// text follows at 20.
constexpr field_row kText[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word3, 12, W::i32, 4},
    {F::size, 18, W::i16, 2}, {F::text_length, 18, W::i16, 2}, {F::text, 20, W::counted, 1, F::text_length}};
constexpr field_row kMemberAddress[] = {{F::symbol_number, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}};
constexpr field_row kSymbolName[] = {
    {F::symbol_number, 4, W::i32, 4}, {F::text_length, 10, W::u16, 2}, {F::text, 12, W::counted, 1, F::text_length}};
// Like kText with one more word at 12, so the shared length moves to 22 and the text to 24.
constexpr field_row kTextWithWords[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word1, 12, W::i32, 4},
    {F::side_word3, 16, W::i32, 4}, {F::size, 22, W::i16, 2}, {F::text_length, 22, W::i16, 2},
    {F::text, 24, W::counted, 1, F::text_length}};
constexpr field_row kSixWords[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::side_word3, 12, W::i32, 4},
    {F::aux_value, 16, W::i32, 4}, {F::side_word0, 20, W::i32, 4}, {F::size, 24, W::i32, 4}};
// The shared length is at 14 and the text starts at 16; bytes 12 and 13 are not read.
constexpr field_row kHeaderText[] = {
    {F::value, 4, W::i32, 4}, {F::offset, 8, W::i32, 4}, {F::size, 14, W::i16, 2}, {F::text_length, 14, W::i16, 2},
    {F::text, 16, W::counted, 1, F::text_length}};
// The block takes the record's words up to the name length: five words
// and the 16-bit low half of the sixth; its name length stands at block
// byte 30.
constexpr field_row kDebugTypeBlock[] = {
    {F::debug_words, 4, W::bytes, 22}, {F::text_length, 26, W::u16, 2}, {F::text, 28, W::counted, 1, F::text_length}};

// The only field is a signed 16-bit sub-kind at 6, the index into kUnitLayouts.
constexpr field_row kUnit[] = {{F::unit_sub_kind, 6, W::i16, 2}};
// The flag word at 8 is read whole; kCompileOptionFields and kFlagBitSlots describe the parts of
// the same record.
constexpr field_row kCompileOptions[] = {{F::flag_word, 8, W::u32, 4}};
constexpr field_row kUnitText[] = {
    {F::unit_kind, 8, W::i16, 2}, {F::text_length, 10, W::u16, 2}, {F::text, 12, W::counted, 1, F::text_length}};
constexpr field_row kUnitValue[] = {{F::unit_kind, 8, W::i16, 2}, {F::value, 12, W::i32, 4}};
// Unlike its neighbours, this row reads unit_kind as one unsigned byte at 8.
constexpr field_row kSymbolAttribute[] = {
    {F::unit_kind, 8, W::u8, 1}, {F::number, 12, W::i32, 4}, {F::value, 16, W::i32, 4},
    {F::text_length, 20, W::u16, 2}, {F::text, 22, W::counted, 1, F::text_length}};
constexpr field_row kAttachedPair[] = {
    {F::unit_kind, 8, W::i16, 2}, {F::symbol_number, 12, W::i32, 4}, {F::first_value, 16, W::i32, 4},
    {F::second_value, 20, W::i32, 4}};
constexpr field_row kImportOrComment[] = {{F::unit_kind, 8, W::u8, 1}};
// The entry name has no fixed offset: it follows the module name, so a module length of 6 puts the
// module name at 24-29 and the entry name from 30.
constexpr field_row kImport[] = {
    {F::unit_kind, 8, W::u8, 1}, {F::symbol_number, 12, W::i32, 4}, {F::ordinal, 16, W::i32, 4},
    {F::module_length, 20, W::u16, 2}, {F::entry_length, 22, W::u16, 2},
    {F::module_name, 24, W::counted, 1, F::module_length}, {F::entry_name, kAfterPrevious, W::counted, 1, F::entry_length}};
// The first text starts at 24 and the second follows it, its length being a single byte at 22.
constexpr field_row kUnitCommentFields[] = {
    {F::unit_kind, 8, W::u8, 1}, {F::text_length, 20, W::u16, 2}, {F::second_length, 22, W::u8, 1},
    {F::text, 24, W::counted, 1, F::text_length}, {F::second_text, kAfterPrevious, W::counted, 1, F::second_length}};

// N is taken from the array, so the field count stored in the layout always matches the rows
// given; min_length defaults to 0 and text_rules to kTextAlways.
template <size_t N>
constexpr class_layout row(uint8_t number, const char* name, class_kind kind, const field_row (&fields)[N],
                           int16_t min_length = 0, uint8_t text_rules = kTextAlways) {
  return {number, name, kind, min_length, text_rules, fields, static_cast<int>(N)};
}
// Gives a class an entry with no fields at all, so class_layout_of returns a layout rather than
// null for it.
constexpr class_layout empty_row(uint8_t number, const char* name) {
  return {number, name, class_kind::node, 0, kTextAlways, nullptr, 0};
}

using K = class_kind;
// class_layout_of indexes these by number, so their order here is free, but each number must be
// below kClassCount; if two rows share a number the later one wins.
const class_layout kLayouts[] = {
    empty_row(il_class::no_payload, "no_payload"),
    row(il_class::value, "value", K::node, kValue),
    row(il_class::value_offset, "value_offset", K::node, kValueOffset),
    row(il_class::type_only, "type_only", K::node, kTypeOnly),
    row(il_class::option, "option", K::node, kOption),
    row(il_class::typed_value, "typed_value", K::node, kTypedValue),
    row(il_class::label_ref, "label_ref", K::node, kLabelRef),
    row(il_class::label_ref_indirect, "label_ref_indirect", K::node, kLabelRef),
    row(il_class::directive, "directive", K::node, kDirective),
    row(il_class::subscript_fields, "subscript_fields", K::node, kSubscriptFields),
    row(il_class::debug_block, "debug_block", K::node, kDebugBlock, 40, kTextLimit255),
    row(il_class::unit, "unit", K::unit, kUnit),
    row(il_class::member_ref, "member_ref", K::node, kMemberRef),
    row(il_class::typed_ref, "typed_ref", K::node, kTypedRef),
    row(il_class::symbol, "symbol", K::declaration, kSymbol),
    row(il_class::type_record, "type_record", K::declaration, kTypeRecord),
    row(il_class::word_list, "word_list", K::declaration, kWordList),
    row(il_class::symbol_ref, "symbol_ref", K::node, kSymbolRef),
    row(il_class::symbol_ref_byte, "symbol_ref_byte", K::node, kSymbolRefByte),
    row(il_class::counted, "counted", K::node, kCounted),
    row(il_class::call, "call", K::node, kCall),
    row(il_class::initial_value, "initial_value", K::declaration, kInitialValue),
    row(il_class::data_item, "data_item", K::declaration, kDataItem),
    row(il_class::short_data_item, "short_data_item", K::declaration, kShortDataItem),
    empty_row(il_class::no_payload_25, "no_payload_25"),
    row(il_class::packed16, "packed16", K::node, kPacked16),
    row(il_class::name, "name", K::declaration, kName),
    row(il_class::packed8, "packed8", K::node, kPacked8),
    row(il_class::function_linkage, "function_linkage", K::declaration, kFunctionLinkage),
    row(il_class::four_words, "four_words", K::node, kFourWords),
    row(il_class::whole_initial_value, "whole_initial_value", K::declaration, kWholeInitialValue),
    row(il_class::member, "member", K::declaration, kMember),
    row(il_class::short_pair, "short_pair", K::node, kShortPair),
    row(il_class::short_text, "short_text", K::node, kShortText, 0, kTextNegativeBad),
    row(il_class::text, "text", K::node, kText, 0, kTextEmptyIsNone),
    row(il_class::member_address, "member_address", K::node, kMemberAddress),
    row(il_class::symbol_name, "symbol_name", K::declaration, kSymbolName),
    row(il_class::text_with_words, "text_with_words", K::node, kTextWithWords, 0, kTextEmptyIsNone),
    row(il_class::six_words, "six_words", K::node, kSixWords),
    row(il_class::header_text, "header_text", K::node, kHeaderText, 0, kTextNegativeBad | kTextEmptyIsNone),
    row(il_class::debug_type_block, "debug_type_block", K::node, kDebugTypeBlock, 28, kTextLimit255),
};

// unit_layout_of indexes this array by sub-kind directly, so each row's position must equal its
// number.
const class_layout kUnitLayouts[] = {
    row(0, "compile_options", K::unit, kCompileOptions),
    row(1, "unit_text", K::unit, kUnitText),
    row(2, "unit_value", K::unit, kUnitValue),
    row(3, "symbol_attribute", K::unit, kSymbolAttribute),
    row(4, "attached_pair", K::unit, kAttachedPair),
    row(5, "import_or_comment", K::unit, kImportOrComment),
};
// This and kCommentLayout both carry number 5 and read unit_kind from the same byte at 8 as
// import_or_comment.
const class_layout kImportLayout = row(5, "import", K::unit, kImport);
const class_layout kCommentLayout = row(5, "unit_comment", K::unit, kUnitCommentFields);

}  // namespace

// Each entry pairs a number with a byte offset in the compile-options record and a form: bytes 12
// to 14 are single bytes and 16 to 24 are 16-bit words, so byte 15 is not read.
const option_field kCompileOptionFields[8] = {
    {99, 12, W::u8}, {77, 13, W::u8}, {79, 14, W::u8}, {80, 16, W::u16},
    {87, 18, W::u16}, {107, 20, W::u16}, {73, 22, W::u16}, {119, 24, W::u16},
};
// One entry per bit of a 32-bit word; -1 marks bit 17 and bits 24 to 31, which have no slot.
const int8_t kFlagBitSlots[32] = {100, 63, 112, 81, 84, 111, 68, 122, 101, 103, 76, 116,
                                  82, 113, 114, 104, 108, -1, 115, 123, 118, 83, 109, 105,
                                  -1, -1, -1, -1, -1, -1, -1, -1};

const class_layout* unit_layout_of(int sub_kind) {
  // Out-of-range sub-kinds, for example -1 or 6, give null rather than an index past the table.
  if (sub_kind < 0 || sub_kind >= static_cast<int>(std::size(kUnitLayouts))) return nullptr;
  return &kUnitLayouts[sub_kind];
}

// Returns the layout for an import or a comment unit kind; any other kind gives null.
const class_layout* unit_import_layout(int unit_kind) {
  if (unit_kind == kUnitImport) return &kImportLayout;
  if (unit_kind == kUnitComment) return &kCommentLayout;
  return nullptr;
}

const class_layout* class_layout_of(int rec_class) {
  // The table is built once, on the first call, as a function-local static.
  static const auto by_class = [] {
    // The array is wrapped in a struct so that the lambda can return it by value; slots for
    // classes with no row stay null.
    struct index { const class_layout* rows[kClassCount] = {}; } built;
    for (const class_layout& l : kLayouts) built.rows[l.number] = &l;
    return built;
  }();
  // A class number outside 0 to kClassCount-1 gives null, as does one inside the range that has no
  // row.
  if (rec_class < 0 || rec_class >= kClassCount) return nullptr;
  return by_class.rows[rec_class];
}
