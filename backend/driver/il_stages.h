// Operations of later stages that the input layers hand unit records to:
// code generation's name table, unit records for the object writer, the
// debug set-up, the object writer's buffers and the start of its unit. The driver sits below those
// stages, so it reaches them through this table, which the compile loop fills
// before the input is read. A null entry drops what it would have been given
// (tests of the input layers read records with no later stage attached).
#pragma once

#include <cstdint>

struct later_stage_calls {
  void (*store_name)(int32_t index, const char* text, int32_t length);
  void (*add_data_bytes)(const uint8_t* bytes, int32_t length, int32_t kind);
  void (*add_export)(int32_t number, int32_t ordinal, int32_t length, const char* text);
  void (*add_import)(int32_t number, int32_t ordinal, const char* module, int32_t module_length,
                     const char* entry, int32_t entry_length);
  void (*set_unit_comment)(const char* first, int32_t first_length, const char* second,
                           int32_t second_length);
  void (*dbg_begin_unit)();
  void (*obj_init_buffers)();
  void (*obj_begin_unit)();   // once the declaration streams are read, with option O
  void (*dbg_output_option)(int32_t previous, int32_t value);  // an option node set slot 100
};
extern later_stage_calls later_stages;
