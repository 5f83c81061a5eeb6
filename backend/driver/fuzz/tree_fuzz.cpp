// Fuzz target of tree building and simplification: arbitrary bytes become
// the three streams (read from memory); every unit is read, simplified when
// it has code, and released. A severe message ends the one input, not the
// process.
//
// Input: bytes 0-1 and 2-3 the lengths of the first two streams (LE, cut to
// what is there), then the streams' bytes; the third stream takes the rest.
#include <algorithm>
#include <cstdint>

#include "common/common.h"
#include "driver/il_memory_input.h"
#include "driver/simplify.h"
#include "driver/stmt_lists.h"
#include "kq/kq.h"

namespace {

struct stop {};

[[noreturn]] void stop_exit(const kq_stop&) { throw stop{}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq_exit_hook = stop_exit;
  il_table_limit = 1 << 16;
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
    while (stmt_list* unit = read_unit()) {
      if (first_code_node(unit) != nullptr) unit = simplify_lists(unit);
      for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
      release_lists(unit);
    }
  } catch (const stop&) {
    tree_builder_abandon();
  }
  reset_backend_state();
  return 0;
}
