// The IL record reader: unit records (class 12, the compile-options record
// among them), declaration records handed to the symbol and data layers, and
// node records that become IL nodes. Also the options table and the unit data
// that the object writer reads at the end.
//
// Record header (every record, little-endian):
//   offset 0  int16  length of the whole record, header included
//   offset 2  uint8  opcode (node records) or sub-kind where a class says so
//   offset 3  uint8  record class
//   offset 4         payload, laid out by class
#pragma once

#include <cstdint>

struct il_node;
struct symbol;

constexpr int kOptionSlots = 256;     // any slot byte an option node names
extern int32_t options[kOptionSlots];  // slots 63..123 used; all 0 at start

// Alignment of functions: 4 at start; 16 or 4 from option slot 77.
extern int32_t code_alignment;
extern int32_t largest_function_alignment;

// Label numbering of the units: label numbers of the IL are relative to the
// unit's label base.
extern int32_t label_base;           // the unit's label base
extern int32_t second_label_base;
extern int32_t highest_unit_label;   // highest label number of the unit
// Whether the function being read numbers its labels across units: slot 123
// as it stood at the function's entry, so that every label reader of the
// function names one label (-1 before the first function: the slot itself).
extern int32_t function_label_numbering;
bool labels_numbered_across();
// The numbering of `function`: the reader has often read the next
// function's entry (looking past the end) before `function` is compiled,
// and each keeps the numbering its own entry found.
bool labels_numbered_across(const symbol* function);

// Records and nodes read so far.
extern int32_t records_read;
extern int32_t nodes_read;
// Times the reader set up the object writer's buffers (once at most: a later
// option node for slot 99 or 100 must not empty buffers that hold data).
extern int32_t object_buffer_inits;

// The next node of the input, or null at its end. Unit and declaration
// records are carried out on the way.
il_node* read_record();

// Carries out an option node. The tree builder calls it when it takes the
// node, so that a node the reader only looked ahead at governs what follows
// it, not the function before it.
void set_option(il_node* node);

// Where records come from: by default the driver's record buffer. Tests and
// the fuzz target read from memory (see il_memory_input.h).
struct record_source {
  const uint8_t* (*next)(int32_t* available);
  void (*consume)(int32_t length);
};
void set_record_source(const record_source& source);
extern int (*current_input_state)();

// Unit data kept for the object writer.
struct default_library {
  char text[256];
  uint16_t length;
};
struct symbol_pair {
  int32_t number;
  int32_t value;
};
struct named_code_segment {
  const char* name;
  int32_t link;        // -1 once named
  uint8_t writer_fields[24];
};
struct unit_data {
  char module_text[256];
  uint16_t module_text_length;
  char header_text[2][512];
  uint16_t header_text_length[2];
  default_library* libraries;
  int32_t library_highest;   // highest usable index
  int32_t library_count;
  symbol_pair* pairs;
  int32_t pair_count;
  int32_t value_kind0;
  int32_t value_kind5;
  named_code_segment* code_segments;
  int32_t code_segment_count;  // entries 0..count-1
  char* text_pool;
  int32_t text_pool_size;
  int32_t text_pool_used;
};
extern unit_data unit;

// Reader state back to its start (tests).
void records_reset();
// Byte INDEX of the bytes a unit record attached to SYM (0 past their end
// or without any).
uint8_t attached_byte(const symbol* sym, uint32_t index);
