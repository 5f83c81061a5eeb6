// Widening of a byte value in a register: which extension the class change
// asks for, by the value's opcode, its uses and the instruction that made it;
// the SETE case allocated and run under Unicorn.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/regalloc.h"
#include "codegen_fixture.h"
#include "il_program.h"
#include "driver/il_nodes.h"
#include "testrig/rig.h"

namespace {

using Convert = CodegenTest;

uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// How the byte value was made just before it is widened.
enum class made { sete, mov, narrowed_from_16, narrowed_with_flag };

struct widen_case {
  const char* what;
  uint8_t opcode;
  uint16_t uses;
  made last;
  int32_t target_size;
  uint8_t flag;  // expected extension flag of the widening class change
};

const widen_case kCases[] = {
    {"logical not just set by SETE", il_op::logical_not, 1, made::sete, 4, 4},
    {"logical not, shared", il_op::logical_not, 2, made::mov, 4, 4},
    {"logical not after a plain change from a narrower register", il_op::logical_not, 1,
     made::narrowed_from_16, 4, 4},
    {"logical not after a plain change from a register as wide as the target", il_op::logical_not, 1,
     made::narrowed_from_16, 2, 0},
    {"logical not after a class change that extends", il_op::logical_not, 1, made::narrowed_with_flag, 4, 0},
    {"logical not after a MOV", il_op::logical_not, 1, made::mov, 4, 0},
    {"comparison", il_op::cmp_gt, 1, made::mov, 4, 4},
    {"negation", il_op::negate, 1, made::mov, 4, 8},
};

// Makes a byte value whose register's upper bits are set, ending with the
// instruction `last` names.
preg* byte_value(made last) {
  preg* p = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, static_cast<int32_t>(0xFFFFFF00u));
  switch (last) {
    case made::sete:
      class_change_in_place(SC_32, SC_8, 0, p);
      emit(IC_CMP, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 0);
      emit(IC_SETE, 0, OK_REG, p, OK_NONE, nullptr, nullptr, 0);
      break;
    case made::mov:
      class_change_in_place(SC_32, SC_8, 0, p);
      emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);
      break;
    case made::narrowed_from_16:
      class_change_in_place(SC_32, SC_16, 0, p);
      class_change_in_place(SC_16, SC_8, 0, p);
      break;
    case made::narrowed_with_flag:
      class_change_in_place(SC_32, SC_16, 0, p);
      class_change_in_place(SC_16, SC_8, 6, p);
      break;
  }
  return p;
}

// A node that already has its value; operands (never evaluated again) only
// as many as its opcode takes.
il_node* sized_node(uint8_t opcode, int32_t size, uint16_t uses) {
  il_node* n = new_node(2);
  n->opcode = opcode;
  n->type = 5;
  n->size = size;
  n->uses = n->refs = uses;
  while (n->nops < opcode_attrs(opcode).arity) {
    il_node* k = new_node(2);
    k->opcode = il_op::int_constant;
    k->type = 5;
    k->size = size;
    k->uses = k->refs = 1;
    n->ops[n->nops++] = k;
  }
  return n;
}

TEST_F(Convert, ByteValuesWidenWithTheExtensionTheirOpcodeAndLastInstructionAllow) {
  for (const widen_case& c : kCases) {
    SCOPED_TRACE(c.what);
    next_function();
    preg* x = byte_value(c.last);
    il_node* v = sized_node(c.opcode, 1, c.uses);
    set_node_result(v, x);
    il_node* target = sized_node(il_op::convert, c.target_size, 1);
    preg* r = int_resize(v, target);
    ASSERT_EQ(function_last->code, IC_CLASS_CHANGE);
    EXPECT_EQ(function_last->imm, SC_8 | c.flag);
    EXPECT_EQ(function_last->dest, r);
    // A shared value is widened into a new register; its byte stays for the other users.
    EXPECT_EQ(r == x, c.uses == 1);
    release_node(target, true);
    release_node(v, true);
  }
}

// x == 0 ? 1 : 0 set by SETE into a byte whose register holds 0xFFFFFF..:
// widened to 32 bits it is 1, the upper bits cleared.
TEST_F(Convert, LogicalNotSetBySeteWidensToZeroOrOne) {
  for (int32_t x : {0, 1, 0x80}) {
    SCOPED_TRACE(x);
    next_function();
    preg* p = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, static_cast<int32_t>(0xFFFFFF00u) | x);
    class_change_in_place(SC_32, SC_8, 0, p);
    emit(IC_CMP, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 0);
    emit(IC_SETE, 0, OK_REG, p, OK_NONE, nullptr, nullptr, 0);
    il_node* v = sized_node(il_op::logical_not, 1, 1);
    set_node_result(v, p);
    il_node* target = sized_node(il_op::convert, 4, 1);
    preg* r = int_resize(v, target);
    emit(IC_MOV, 1, OK_REG, r, OK_ABS_MEM, nullptr, nullptr, static_cast<int32_t>(rig::DATA_BASE));
    allocate_registers();
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(function_first, code, static_address)) << code.error;
    rig::run_result run = rig::run(code.code);
    ASSERT_TRUE(run.ok) << run.error << "\n" << rig::disassemble(code.code);
    uint32_t got = run.data[0] | run.data[1] << 8 | run.data[2] << 16 | static_cast<uint32_t>(run.data[3]) << 24;
    EXPECT_EQ(got, x == 0 ? 1u : 0u) << rig::disassemble(code.code);
    release_node(target, true);
    release_node(v, true);
  }
}

}  // namespace

namespace {

// Integer targets compile; a target type with no conversion sequence ends
// the run with message 6 instead of leaving a node without a value.
TEST(ConvertTargets, OnlyIntegerTargetsHaveASequence) {
  struct row {
    const char* what;
    const char* conv;
    int message;  // 0: compiles and r = want
    uint32_t want;
  } rows[] = {
      {"to signed 2 bytes", "conv type=5 size=2\nconv type=5 size=4", 0, 0xFFFF8085u},
      {"to unsigned 1 byte", "conv type=6 size=1\nconv type=6 size=4", 0, 0x85u},
      {"to a data address", "conv type=4 size=4", 0, 0x80008085u},
      {"to an aggregate", "conv type=13 size=2\nconv type=6 size=4", 6, 0},
      {"to a code address of type 17", "conv type=17 size=2\nconv type=6 size=4", 6, 0},
      {"type 35, which its reader resizes itself", "conv type=35 size=4", 0, 0x80008085u},
  };
  for (const row& c : rows) {
    ilprog::program p;
    p.add_static("x", 4, 5);
    p.add_static("r", 4, 6);
    p << "var sym=2" << c.conv << "store sym=3";
    rig::compiled_unit unit = rig::compile(p.text());
    if (c.message != 0) {
      EXPECT_FALSE(unit.ok) << c.what << "\n" << unit.listing;
      EXPECT_EQ(unit.message, c.message) << c.what << ": " << unit.error;
      continue;
    }
    ASSERT_TRUE(unit.ok) << c.what << ": " << unit.error;
    ilprog::machine m(unit);
    m.set("x", 0x80008085u, 4);
    ASSERT_TRUE(m.call().ok) << c.what << "\n" << unit.listing;
    EXPECT_EQ(m.get("r", 4), c.want) << c.what << "\n" << unit.listing;
  }
}

}  // namespace
