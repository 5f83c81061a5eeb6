// Stand-ins for the object and debug writer's steps not built yet, so that
// KQ runs end to end: each does nothing until its step is built here.
#include "omf/omf.h"

void obj_set_name(const char*) {}
void obj_begin_unit() {}
void assemble_function() {}
void dbg_end_run() {}
void obj_finish_records() {}
void obj_close() {}

void add_data_bytes(const uint8_t*, int32_t, int32_t) {}
void add_export(int32_t, int32_t, int32_t, const char*) {}
void add_import(int32_t, int32_t, const char*, int32_t, const char*, int32_t) {}
void set_unit_comment(const char*, int32_t, const char*, int32_t) {}
void dbg_begin_unit() {}
void obj_init_buffers() {}
