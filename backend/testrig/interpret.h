// Test-side interpreter of instruction lists before register allocation:
// every pseudo-register holds its own 32-bit value (no register limit),
// memory is the rig's data area. The oracle for the register allocator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codegen/insn.h"
#include "testrig/rig.h"

namespace rig {

struct interpretation {
  bool ok = false;
  std::string error;
  std::map<const preg*, uint32_t> values;
  std::vector<uint8_t> data;   // the data area at the end (DATA_SIZE bytes)
};

// Runs first..(end of chain). Memory operands address the data area by
// absolute address (kind 3) or base + displacement. Jumps go forward to
// their label; a call's result (implicit slot 0) is the sum of its register
// arguments (slots 2-4), which is what the test callees compute.
// Symbols (kinds 2, 3, 8, 11, 14, 16) are placed by `symbol_address`
// (null: at 0).
interpretation interpret(const insn* first, const std::vector<uint8_t>& data = {},
                         uint32_t (*symbol_address)(const symbol*) = nullptr);

}  // namespace rig
