// KQ's object-module and debug writer, the public header of what the compile
// loop and the record reader's later-stage calls reach: the instruction
// encoder and the object writer's steps.
#pragma once

#include <cstdint>

#include "omf/encoder.h"

// Steps of the object and debug writer not built yet; their stand-ins
// (stand_ins.cpp) do nothing.
void obj_set_name(const char* object_name);
// Encodes the function into the object's records. Until the object writer
// exists its stand-in does what comes before the encoding: when the last
// instruction appended is the function start, it rounds the function's frame
// size up to 4, finishes the frame, sets the entry and exit counts back to
// none and hands the chain to `function_chain_consumer` (when set).
void assemble_function();
struct insn;
struct symbol;
extern void (*function_chain_consumer)(insn* first, symbol* function);
void dbg_end_run();
void obj_finish_records();
void obj_close();

// Unit records the record reader hands on.
void add_data_bytes(const uint8_t* bytes, int32_t length, int32_t kind);
void add_export(int32_t number, int32_t ordinal, int32_t length, const char* text);
void add_import(int32_t number, int32_t ordinal, const char* module, int32_t module_length,
                const char* entry, int32_t entry_length);
void set_unit_comment(const char* first, int32_t first_length, const char* second,
                      int32_t second_length);
void dbg_begin_unit();
void obj_init_buffers();
void obj_begin_unit();
