// The IL opcodes by name: the enumeration of the rows of opcodes.def, which
// also give the opcode table (il_nodes.h) its rows.
#pragma once

#include <cstdint>

// The IL opcodes by name (rows of opcodes.def). Unscoped inside the
// namespace, so that an opcode compares with the node's opcode byte as it is.
namespace il_op {
enum code : uint8_t {
#define IL_OPCODE(value, name, ...) name = value,
#include "driver/opcodes.def"
#undef IL_OPCODE
};
}  // namespace il_op

constexpr int kOpcodeCount = 0
#define IL_OPCODE(...) + 1
#include "driver/opcodes.def"
#undef IL_OPCODE
    ;
static_assert(kOpcodeCount == il_op::register_binding + 1, "opcode rows are numbered 0 to the last without gaps");
constexpr int kHighestInputOpcode = il_op::debug_118;  // the back end makes the opcodes above
