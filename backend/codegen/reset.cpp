// The code generator's run state back to its start.
#include "codegen/codegen.h"

void reset_codegen_state() {
  insn_list_reset();
  regs_reset();
  walk_reset();
  entry_exit_reset();
  switch_reset();

  calls_reset();
  nested_reset();
  results_reset();

  builtins_reset();
  float_ops_reset();
  float_convert_reset();
  x87_alloc_reset();
}
