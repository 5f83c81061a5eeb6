// Stand-ins for the object and debug writer's steps not built yet, so that
// KQ runs end to end: each does nothing until its step is built here.
#include "omf/omf.h"

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "driver/driver.h"

void (*function_chain_consumer)(insn* first, symbol* function) = nullptr;

void assemble_function() {
  if (function_last == nullptr || function_last->code != IC_FUNC_ENTRY || current_function == nullptr) return;
  current_function->frame_or_next = (current_function->frame_or_next + 3) & ~3;
  finish_frame();
  entry_table_count = -1;
  exit_table_count = -1;
  if (function_chain_consumer != nullptr) function_chain_consumer(chain_head, current_function);
}

void dbg_end_run() {}
void dbg_begin_unit() {}
