// Symbols and the symbol table: the record every stage reads, the numbered
// tables (symbols, type records, labels), the pools symbols and names are cut
// from, and the frame layout of automatic variables, temporaries and
// parameters.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/common.h"

struct data_record;
struct il_node;
struct type_record;

// Bits of `stream_flags` (flags word A of the stream record).
constexpr uint32_t SF_PLACE = 1u << 0;        // give storage (with bit 31); entered by a label
constexpr uint32_t SF_LEAF = 1u << 1;
constexpr uint32_t SF_OBJ_FLAG = 1u << 2;
constexpr uint32_t SF_BUILTIN_CANDIDATE = 1u << 6;
constexpr uint32_t SF_FRAME_AREA = 1u << 23;
constexpr uint32_t SF_16BIT = 1u << 24;
constexpr uint32_t SF_MARKED = 1u << 28;
constexpr uint32_t SF_DECLARED_ONLY = 1u << 30;
constexpr uint32_t SF_USED = 1u << 31;

// Bits of `attr_flags` (flags word B).
constexpr uint32_t AF_MARK_AGGREGATE = 1u << 24;
constexpr uint32_t AF_READ_ONLY = 1u << 26;
constexpr uint32_t AF_VOLATILE = 1u << 27;
constexpr uint32_t AF_ADDRESS_TAKEN = 1u << 28;

// Bits of `flags` (the back end's own).
constexpr uint32_t SYM_MEMBER = 1u << 0;
constexpr uint32_t SYM_PLACED = 1u << 1;
constexpr uint32_t SYM_CALL16_RESULT = 1u << 2;
constexpr uint32_t SYM_FLOAT_CONSTANT = 1u << 4;
constexpr uint32_t SYM_NUMBERED = 1u << 5;
constexpr uint32_t SYM_VALUE_NUMBER = 1u << 6;
constexpr uint32_t SYM_VALUE_BYTES = 1u << 7;
constexpr uint32_t SYM_HAS_MARKED_MEMBER = 1u << 10;
constexpr uint32_t SYM_LITERAL = 1u << 11;
// A frame object whose address the function's code takes (an address
// constant, a data address or an address-of node names it or a member).
constexpr uint32_t SYM_ADDRESS_USED = 1u << 12;
// A function whose code calls a nested function or takes the address of
// one: such a function reads the frames around it by name.
constexpr uint32_t SYM_USES_NESTED = 1u << 13;

// A label's `first_record`.
inline void* const kLabelRecord = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// Every named or generated object of the back end. Pointers that the 32-bit
// layout kept in 32-bit words are pointer-sized here; a few overloaded words
// got fields of their own: `running_number` (the number of a numbered symbol),
// `next_label` (the label chain), `entry16` (a function's 16-bit entry point).
struct symbol {
  uint32_t number;             // stream number; 0 for symbols made by the back end
  const char* name;            // object-module name (null when nameless or numbered)
  symbol* link;                // owned/free list link for made symbols
  const char* stream_name;     // stream symbols: the name as the stream gave it
  type_record* type_rec;
  uint32_t data;
  symbol* owner;
  int32_t owner_number;        // the owner's stream number while it is not yet defined (resolved at the stream's end)
  int32_t list_index;
  int32_t offset;
  int32_t size;
  int16_t segment;
  uint8_t storage_class;
  uint32_t stream_flags;
  uint32_t attr_flags;
  uint32_t flags;
  uintptr_t value;             // a 16-bit number (SYM_VALUE_NUMBER) or attached bytes
  uint16_t debug_type;
  int16_t named_segment;
  void* first_record;          // data_record*, parameter symbol*, or kLabelRecord
  int32_t param_bytes;
  int32_t frame_or_next;       // automatic area size; a literal's text length
  symbol* next_label;
  il_node* defining_node;      // labels: their own label node (opcode 33 or 63), while it lives
  symbol* entry16;
  symbol* entry_owner;         // a further entry point: the function whose code it enters
  symbol* further_entries;     // a function: its further entry points, chained through this field
  int32_t code_offset;
  int32_t builtin_index;
  uint16_t data_item;
  uint32_t exception_area;     // labels: their label kind
  symbol* owned;
  const int32_t* handler_area;
  uint16_t arg16_bytes;
  uint16_t call_info;
  uint16_t function_flags;
  uint16_t alt_value;
  uint16_t running_number;
  uint8_t linkage;
  uint8_t usage_flags;
  uint8_t usage_value;
  uint8_t type;
  uint8_t frame_words;
  uint8_t align;
};

// Type record of the symbol stream (class 16). words[1] is the size in bytes
// of a value of the type; `type` of a function type is its result's type code.
struct type_record {
  const char* name;
  type_record* link1;
  type_record* link2;
  int32_t value1;
  int32_t value2;
  int32_t words[3];
  int32_t further;
  uint32_t number;
  uint8_t type;
  uint8_t align;
};

// A table indexed by number: entries 0..capacity-1 usable.
template <class T>
struct numbered_table {
  T** entries = nullptr;
  int32_t capacity = 0;
  int32_t highest = 0;
};

extern numbered_table<symbol> symbol_table;
extern numbered_table<type_record> type_table;
extern numbered_table<symbol> label_table;

extern uint16_t symbol_counter;   // numbers made symbols, literals and "@STAT" names
extern uint16_t label_counter;    // numbers labels
extern symbol* function_being_read;  // set by the record reader

// Run symbol pool: records that live for the run.
symbol* new_run_symbol();
type_record* new_type_record();

// Symbol name pool: copies `length` bytes and a NUL; returns the copy.
const char* pool_name(const char* text, int32_t length);
// Makes sure `bytes` are free in the current name block; returns the cursor
// (used by label_name, which writes without advancing).
char* name_pool_reserve(int32_t bytes);
// Copies `a` then `b` as one name.
const char* pool_concat(const char* a, int32_t a_length, const char* b, int32_t b_length);

symbol* new_symbol(symbol* owner);
symbol* new_temp_local(uint8_t type, int32_t size, symbol* function);
void layout_auto(symbol* sym, symbol* function);
void layout_param(symbol* param);
// Lays out `count` parameters of one function in the order given, starting
// its parameter area afresh, whatever layout is under way (a nested
// function's code may need an enclosing function's parameters before that
// function's own entry lays them out).
void layout_params(symbol* const* params, int count);
int32_t param_area_offset(const symbol* function);
// Where a nested function's static link lies: above its parameters (its
// caller pushes it before the arguments), or, for a linkage-1 function with
// a variable argument list, whose parameters end where its caller's
// arguments end, below them, at the parameter-area offset less 4 (pushed
// after the arguments).
bool static_link_below_params(const symbol* function);
void end_function_symbols();
void size_symbol_tables(int32_t kind, int32_t count);

// The entry of `number`, growing the table when it lies beyond the capacity.
// Numbers outside 0..il_table_limit are message 6.
symbol*& symbol_slot(int32_t number);
// The symbol of a number read from the IL: 0 gives null; a number outside the
// table or without a symbol is message 6 (module KQEXPR2).
symbol* stream_symbol(int64_t number);
type_record*& type_slot(int32_t number);

// Growth of a numbered table to 1.5 x the wanted index (500 when empty); new
// entries are null. A size beyond il_table_limit is message 5.
template <class T>
void grow_numbered_table(numbered_table<T>& table, int32_t wanted) {
  int64_t capacity = table.capacity == 0 && wanted < 500 ? 500 : static_cast<int64_t>(wanted) * 3 / 2;
  if (capacity <= wanted) capacity = static_cast<int64_t>(wanted) + 1;
  if (wanted < 0 || capacity > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  auto** grown = static_cast<T**>(std::realloc(table.entries, sizeof(T*) * static_cast<size_t>(capacity)));
  if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  std::memset(grown + table.capacity, 0, sizeof(T*) * static_cast<size_t>(capacity - table.capacity));
  table.entries = grown;
  table.capacity = static_cast<int32_t>(capacity);
}

// Sizes a numbered table to exactly `capacity` entries (when it has fewer).
template <class T>
void size_numbered_table(numbered_table<T>& table, int32_t capacity) {
  if (capacity <= table.capacity) return;
  if (capacity > il_table_limit) il_fatal(MOD_NONE, 5, __LINE__);
  auto** grown = static_cast<T**>(std::realloc(table.entries, sizeof(T*) * static_cast<size_t>(capacity)));
  if (grown == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  std::memset(grown + table.capacity, 0, sizeof(T*) * static_cast<size_t>(capacity - table.capacity));
  table.entries = grown;
  table.capacity = capacity;
}

// A growable pointer list; count is the index of the last entry (-1 empty).
struct symbol_list {
  symbol** entries = nullptr;
  int32_t capacity = 0;
  int32_t count = -1;
};
// Appends; with `numbered`, sets the symbol's list_index to its position + 1.
void list_append(symbol_list& list, symbol* sym, bool numbered);

// Every table, pool and counter back to its start (tests).
void symbols_reset();
