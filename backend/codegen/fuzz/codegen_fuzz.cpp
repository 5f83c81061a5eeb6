// Fuzz target of code generation: arbitrary bytes become the three streams
// (read from memory) and go through KQ's compile loop: tree building,
// simplification, the code-generation walk and register allocation. The
// routines of function entry and exit and of jumps are replaced by ones
// that generate nothing, so that the walk reaches the expressions, stores
// and calls behind them. A severe message ends the one input.
//
// Input: bytes 0-1 and 2-3 the lengths of the first two streams (LE, cut to
// what is there), then the streams' bytes; the third stream takes the rest.
#include <algorithm>
#include <cstdint>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_memory_input.h"
#include "driver/simplify.h"
#include "driver/stmt_lists.h"
#include "kq/kq.h"

namespace {

struct stop {};

[[noreturn]] void stop_exit(const kq_stop&) { throw stop{}; }

int nothing(il_node*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq_exit_hook = stop_exit;
  il_table_limit = 1 << 16;
  for (int op : {il_op::parameter, il_op::ret, il_op::function_start, il_op::function_entry, il_op::further_entry,
                 il_op::jump, il_op::jump_if_false, il_op::jump_if_true})
    codegen_handlers[op] = nothing;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t rest = size - 4;
  size_t first = std::min<size_t>(data[0] | data[1] << 8, rest);
  size_t second = std::min<size_t>(data[2] | data[3] << 8, rest - first);
  const uint8_t* p = data + 4;
  use_memory_input(p, first, p + first, second, p + first + second, rest - first - second);
  try {
    alloc_tables();
    emit_init("", "");
    regs_init(3);
    compile_functions();
  } catch (const stop&) {
    tree_builder_abandon();
  }
  reset_backend_state();
  return 0;
}
