// The symbol stream: declaration records turned into symbols, type records,
// word lists and names; finish_symbol_stream, which gives the remaining
// symbols their storage once the declaration streams are read; code labels;
// and every reserved name the back end makes itself.
#pragma once

#include <cstdint>

#include "driver/symbols.h"

struct symbol_descriptor {
  int32_t offset;
  int32_t size;
  int16_t segment;
  uint8_t storage_class;
};

symbol* define_symbol(uint32_t number, const char* name, int32_t name_length,
                      const symbol_descriptor& descriptor, uint8_t type, uint32_t flags_a,
                      uint32_t flags_b, uint8_t align, int32_t owner_number, uint32_t value,
                      bool member, int16_t named_segment);
type_record* define_type_record(const char* name, int32_t name_length, int32_t word1, int32_t word2,
                                uint8_t type, int32_t further, int32_t value1, int32_t value2,
                                uint8_t align, int32_t number, int32_t link1, int32_t link2);
void store_set_list(int32_t number, int32_t count, const uint8_t* words);
void store_value_set(int32_t number, int32_t count, const uint8_t* words);
symbol* define_function_linkage(int32_t number, uint8_t linkage, int32_t type_number, uint32_t value,
                                uint8_t frame_words, uint16_t call_info);
void set_symbol_name(int32_t number, const char* text, int32_t length);
symbol* make_runtime_symbol(const char* name, int32_t length, uint8_t storage_class, uint8_t linkage);
// The unit's external function of that name, made (storage class 10) when it
// has none: one external per name, however often a routine is asked for.
symbol* runtime_function(const char* name, uint8_t linkage);
void finish_symbol_stream();
symbol* label_symbol(int32_t number, int32_t kind);
const char* label_name(symbol* sym);

// A word list: kind 86 lists hold numbers of kind-87 lists; kind 87 lists hold
// values that the readers search by halving.
struct word_list {
  int32_t* words;
  uint16_t count;
  uint16_t sorted;
};
extern numbered_table<word_list> set_lists;    // kind 86
extern numbered_table<word_list> value_sets;   // kind 87

// Lists the object writer reads.
extern symbol_list defined_functions, named_segment_functions, external_functions,
    external_variables, entry16_list;
extern symbol* first_label;
extern symbol* last_label;
extern int32_t label_capacity_wanted;
extern bool needs_fac;
extern bool object_flag_defined;   // a defined function carried stream_flags bit 2

// ---- Built-in functions (builtins.cpp) ----
// Record 0 has the empty name and stands for a name that is not a built-in;
// records 1-32 are sorted by name (unsigned bytes). The generators of the
// inline ones are the code generator's, by the same index.
struct builtin_record {
  const char* name;
  uint8_t flags;   // bit 0: called under its name less one underscore; bit 1: expanded inline
};
constexpr int BUILTIN_COUNT = 33;
extern const builtin_record builtin_table[BUILTIN_COUNT];
// Index of the record named `name` (binary search), 0 when there is none.
int find_builtin(const char* name);

void symbol_stream_reset();
