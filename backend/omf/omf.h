// KQ's object-module and debug writer, the public header of what the compile
// loop and the record reader's later-stage calls reach: the instruction
// encoder and the object writer's steps.
#pragma once

#include <cstdint>
#include <string>

#include "omf/encoder.h"

struct insn;
struct symbol;

// Steps of the object and debug writer, in the order a run calls them.
void obj_set_name(const char* object_name);  // keeps the name; the spill directory from TMP
void obj_init_buffers();                     // the $$SYMBOLS buffer and its patch tables
void obj_begin_unit();                       // area bases, segment indexes, the first code record
// Encodes the function into the object's records. Until the assembler
// exists its stand-in does what comes before the encoding: when the last
// instruction appended is the function start, it rounds the function's frame
// size up to 4, finishes the frame, sets the entry and exit counts back to
// none and hands the chain to `function_chain_consumer` (when set).
void assemble_function();
extern void (*function_chain_consumer)(insn* first, symbol* function);
// With a consumer set: the chain is encoded into the object as well (the test
// rig keeps KQ's object beside its own encoding).
extern bool assemble_beside_consumer;
void dbg_end_run();
void obj_finish_records();                   // the body's last records, then the header phase
void obj_finish_file();                      // header, spill file and body into the object file
void obj_close();                            // the driver's name of obj_finish_file

// Writes out (or, while a patch is open, grows) the record buffer.
void obj_flush_records();

// Unit records the record reader hands on.
void add_data_bytes(const uint8_t* bytes, int32_t length, int32_t kind);
void add_export(int32_t number, int32_t ordinal, int32_t length, const char* text);
void add_import(int32_t number, int32_t ordinal, const char* module, int32_t module_length,
                const char* entry, int32_t entry_length);
void set_unit_comment(const char* first, int32_t first_length, const char* second,
                      int32_t second_length);
void dbg_begin_unit();
// An option node set debug output (slot 100) from `previous` to `value`:
// switched off, the writer stops while it has made no record; once it has,
// any change of the slot is message 6 (its records keep their segments and
// their style).
void dbg_output_option(int32_t previous, int32_t value);

// Inputs of the header and end records that no earlier stage fills yet: the
// program entry point, the main-program flag, the YMR2 value, the additional
// external name, the segment-name prefixes and the debug data sizes.
extern symbol* obj_entry_symbol;
extern bool obj_main_program;
extern uint32_t obj_ymr2_value;
extern std::string obj_additional_name;
extern std::string obj_code_prefix, obj_data_prefix;
extern int32_t obj_symbols_size, obj_types_size;

// Code alignment mask for the code generator: 15, 7 or 3 by target processor.
extern uint8_t alignment_mask;

// Index form: one byte below 128, else two with 0x80 in the high byte.
// Advances *position past the bytes written.
void omf_put_index(uint8_t** position, uint32_t value);
// Numeric leaf: 8B + 1 byte, 85 + 2 bytes or 86 + 4 bytes.
void put_numeric_leaf(uint8_t** position, uint32_t value);

// The spill file's name while it exists, else null (tests).
const char* obj_spill_name();
// The object writer's state back to its start (tests; part of the reset).
void obj_writer_reset();
void obj_unit_reset();

// ---------------------------------------------------------------------------
// The debug writer: $$TYPES and $$SYMBOLS records from the debug opcodes.
struct il_node;
// Copies column 0 (nothing), 1 (type pass) or 2 (symbol pass) into the
// code generator's handlers of the 26 debug opcodes.
void dbg_select_handlers(int column);
void dbg_begin_types(il_node* record);   // opcode 36, directives 11-13
void dbg_prolog_done(const symbol* entry);
void dbg_end_block();                    // closes the innermost open scope
// The back end's build date in the compile-unit record (11 characters;
// tests pin it).
extern char dbg_build_date[12];
// The debug writer's state back to its start (part of obj_writer_reset).
void debug_writer_reset();
