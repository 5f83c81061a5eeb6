// Fuzz target of the IL record reader with the symbol and data layers behind
// it: arbitrary bytes become the three streams (read from memory) and every
// node is read and released. A severe message ends the one input, not the
// process.
//
// Input: bytes 0-1 and 2-3 the lengths of the first two streams (LE, cut to
// what is there), then the streams' bytes; the third stream takes the rest.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "driver/il_classes.h"
#include "driver/il_memory_input.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "kq/kq.h"

namespace {

struct stop {};

[[noreturn]] void stop_exit(const kq_stop&) { throw stop{}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq_exit_hook = stop_exit;
  il_table_limit = 1 << 16;
  il_data_limit = 1 << 16;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t rest = size - 4;
  size_t first = std::min<size_t>(data[0] | data[1] << 8, rest);
  size_t second = std::min<size_t>(data[2] | data[3] << 8, rest - first);
  const uint8_t* p = data + 4;
  option_index[OPT_A] = (data[0] & 0x80) != 0 ? 1 : 0;
  use_memory_input(p, first, p + first, second, p + first + second, rest - first - second);
  try {
    while (il_node* node = read_record()) {
      // Option nodes are carried out as the tree builder does when it takes them.
      if (node->opcode == il_op::option && node->rec_class == il_class::option) set_option(node);
      release_node(node, false);
    }
  } catch (const stop&) {
  }
  reset_backend_state();
  return 0;
}
