// The table of the IL opcodes, expanded from opcodes.def: one row per opcode
// with its attribute bytes, its simplifier routine and the record class that
// the IL text form writes for it when a line names none.
#include "driver/il_nodes.h"

#include <cstring>

#include "driver/simplify.h"

namespace {

constexpr simplify_fn none = nullptr;

}  // namespace

const opcode_info opcode_table[kOpcodeCount] = {
#define IL_OPCODE(value, name, mnemonic, arity, result, rule, ends, begins, flags, simplifier, cls) \
  {value, mnemonic, {arity, result, rule, ends, begins, flags}, simplifier, il_class::cls},
#include "driver/opcodes.def"
#undef IL_OPCODE
};

namespace {

constexpr bool rows_in_opcode_order() {
  int index = 0;
#define IL_OPCODE(value, ...) \
  if (value != index++) return false;
#include "driver/opcodes.def"
#undef IL_OPCODE
  return true;
}
static_assert(rows_in_opcode_order(), "opcodes.def rows stand at their opcode's index");

}  // namespace

int opcode_by_name(const char* name) {
  for (int op = 0; op < kOpcodeCount; ++op)
    if (std::strcmp(opcode_table[op].mnemonic, name) == 0) return op;
  return -1;
}
