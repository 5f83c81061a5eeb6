// Pseudo-registers and the register model.
#include "codegen_fixture.h"

namespace {

using Regs = CodegenTest;

// Live pregs count up from 11 and parameter pregs count down from -1, and a parameter preg goes on
// the excluded list instead of the live one.
TEST_F(Regs, NumbersRunOnAcrossFunctions) {
  preg* a = new_preg(SC_32);
  preg* b = new_param_preg(SC_16);
  EXPECT_EQ(a->preg_number, 11);
  EXPECT_EQ(b->preg_number, -1);
  EXPECT_TRUE(b->preg_flags & PF_EXCLUDED);
  EXPECT_EQ(live_head, a);
  EXPECT_EQ(excluded_head, b);
  // The allocator returns the live list; here it is spliced back by hand.
  free_preg_list(live_head, live_tail);
  live_head = live_tail = nullptr;
  regs_end_function();
  regs_begin_function(&function_);
  // Numbering carries on across the function boundary: the next live preg is 12 after 11, and the
  // next parameter preg is -2 after -1.
  EXPECT_EQ(new_preg(SC_8)->preg_number, 12);
  EXPECT_EQ(new_param_preg(SC_32)->preg_number, -2);
}

TEST_F(Regs, ByteClassIsRestricted) {
  EXPECT_TRUE(new_preg(SC_8)->preg_flags & PF_BYTE);
  EXPECT_FALSE(new_preg(SC_16)->preg_flags & PF_BYTE);
}

TEST_F(Regs, Constrain) {
  preg* p = new_preg(SC_32);
  // A first constraint on a fresh preg is set in place on both constraint and requested, and no
  // instruction is emitted.
  EXPECT_EQ(preg_constrain(p, R_EAX), p);
  EXPECT_EQ(p->constraint, R_EAX);
  EXPECT_EQ(p->requested, R_EAX);
  EXPECT_EQ(function_last, nullptr);
  // A second, different constraint is not applied to p: a new preg takes it, and an IC_MOV from p
  // to it is appended.
  preg* q = preg_constrain(p, R_EDX);
  ASSERT_NE(q, p);
  EXPECT_EQ(q->constraint, R_EDX);
  ASSERT_NE(function_last, nullptr);
  EXPECT_EQ(function_last->code, IC_MOV);
  EXPECT_EQ(function_last->dest, q);
  EXPECT_EQ(function_last->base, p);
  // EDI has no byte form: a byte-restricted value moves to a new preg.
  preg* b = new_preg(SC_32);
  b->preg_flags |= PF_BYTE;
  // The copy keeps SC_32 but drops PF_BYTE so that it can sit in EDI.
  preg* c = preg_constrain(b, R_EDI);
  ASSERT_NE(c, b);
  EXPECT_EQ(c->reg_class, SC_32);
  EXPECT_FALSE(c->preg_flags & PF_BYTE);
  EXPECT_EQ(c->constraint, R_EDI);
  // x87 values always keep the constraint.
  preg* f = new_preg(SC_X87);
  f->constraint = R_ST0;
  // An x87 preg with a constraint is returned unchanged, even when asked for another stack slot.
  EXPECT_EQ(preg_constrain(f, R_ST0 + 1), f);
}

TEST_F(Regs, Exclude) {
  preg* only = new_preg(SC_32);
  preg_exclude(only);
  EXPECT_EQ(live_head, nullptr);
  EXPECT_EQ(live_tail, nullptr);
  EXPECT_EQ(excluded_head, only);
  // Excluding an already excluded preg neither duplicates it nor links it to itself.
  preg_exclude(only);
  EXPECT_EQ(excluded_head, only);
  EXPECT_EQ(only->next, nullptr);
  preg* a = new_preg(SC_32);
  preg* b = new_preg(SC_32);
  // new_preg pushes at the head, so this order lets the test unlink both the tail and the head.
  preg* c = new_preg(SC_32);  // live: c b a
  preg_exclude(a);            // the tail
  EXPECT_EQ(live_tail, b);
  EXPECT_EQ(b->next, nullptr);
  preg_exclude(c);            // the head
  EXPECT_EQ(live_head, b);
  EXPECT_EQ(excluded_head, c);
}

TEST_F(Regs, RegisterTableStartState) {
  EXPECT_EQ(reg_table[0].state, RS_NEVER);
  EXPECT_EQ(reg_table[R_EAX].state, RS_FREE);
  EXPECT_EQ(reg_table[R_ESP].state, RS_FIXED);
  EXPECT_EQ(reg_table[R_ESP].occupant, fixed_pregs[FP_ESP]);
  EXPECT_EQ(reg_table[R_SP].state, RS_NEVER);
  EXPECT_EQ(reg_table[R_AH].occupant, fixed_pregs[FP_AH]);
  EXPECT_EQ(reg_table[R_SS].occupant->reg, R_SS);
  EXPECT_EQ(reg_table[R_CS].occupant, fixed_pregs[FP_CS]);
  EXPECT_EQ(reg_table[R_FRAME].state, RS_NEVER);
  EXPECT_EQ(reg_table[R_EBP].cost, 0xFFFF);  // set at every function start
  EXPECT_EQ(reg_table[R_EAX].cost, 0);
  EXPECT_EQ(reg_table[R_CH].cost, 0xFFFF);
  EXPECT_EQ(fixed_pregs[FP_FRAME]->reg, R_FRAME);
  EXPECT_EQ(fixed_pregs[FP_DS]->preg_flags, 0x8030u);
  EXPECT_EQ(fixed_pregs[FP_DH]->preg_flags, 0x38u);
}

}  // namespace
