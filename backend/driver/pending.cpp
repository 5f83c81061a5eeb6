// Stages not built yet: empty stand-ins so that KQ runs end to end. A
// component that builds one of these deletes its stand-in here.
#include "pending.h"
#include "simplify.h"



// Until the optimizer driver (register parameters) is built, the unit goes
// straight through the simplification walk.
stmt_list* optimize_unit(stmt_list* unit) {
  restore_subtraction_flag = false;
  return simplify_lists(unit);
}


void calls_set_level(int) {}
void gen_list(stmt_list*) {}
void allocate_x87_stack() {}
void emit_function_start(int) {}
void clear_entry_state() {}
void record_leaf_usage(symbol*) {}

void obj_set_name(const char*) {}
void obj_begin_unit() {}
void assemble_function() {}
void dbg_end_run() {}
void obj_finish_records() {}
void obj_close() {}

// Stand-ins for the stages that the record reader hands unit records to
// (declared in il_stages.h).
#include "il_stages.h"
void add_data_bytes(const uint8_t*, int32_t, int32_t) {}
void add_export(int32_t, int32_t, int32_t, const char*) {}
void add_import(int32_t, int32_t, const char*, int32_t, const char*, int32_t) {}
void set_unit_comment(const char*, int32_t, const char*, int32_t) {}
void dbg_begin_unit() {}
void obj_init_buffers() {}
