// The instruction list: appending and chaining across lists, inserting,
// removing, swapping, merging stack adjustments, the stack-address
// prefixes and the source-file name table.
#include <string>

#include "codegen/insn_props.h"
#include "codegen_fixture.h"

namespace {

using InsnList = CodegenTest;

// The first emit with no chain sets both chain_head and function_first to the new record.
// reset_insn_list then makes that record link_insn, and the next emit hangs off its next pointer
// while keeping a null prev, so each list starts fresh but the chain runs on.
TEST_F(InsnList, FirstEmitStartsTheChainAndListsChainOn) {
  preg* a = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, a, OK_IMM, nullptr, nullptr, 5);
  insn* first = function_last;
  EXPECT_EQ(chain_head, first);
  EXPECT_EQ(function_first, first);
  EXPECT_EQ(first->dest, a);
  // Emitting with a register destination counts one use on that register.
  EXPECT_EQ(a->use_count, 1);
  reset_insn_list();
  EXPECT_EQ(link_insn, first);
  emit(IC_INC, 0, OK_REG, a, OK_NONE, nullptr, nullptr, 0);
  insn* second = function_last;
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, nullptr);
  EXPECT_EQ(chain_head, first);
  EXPECT_EQ(function_first, second);
}

TEST_F(InsnList, InsertAtTheHeadOfALaterListKeepsTheChain) {
  emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
  insn* first = function_last;
  reset_insn_list();
  emit_simple(IC_CLC, OK_NONE, nullptr, nullptr, nullptr, 0);
  // A null position inserts at the head of the current list, so the link record from the earlier
  // list must be repointed at the new head.
  insn* head = insert_insn_after(nullptr, IC_STC, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  EXPECT_EQ(first->next, head);
  EXPECT_EQ(function_first, head);
  EXPECT_EQ(head->next, function_last);
  EXPECT_EQ(function_last->prev, head);
  EXPECT_EQ(chain_head, first);
}

// Two lists of two records each are built, so release_function_records must gather records from
// more than one list into the free list.
TEST_F(InsnList, ReleasedRecordsAreReused) {
  for (int list = 0; list < 2; ++list) {
    emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
    emit_simple(IC_CLC, OK_NONE, nullptr, nullptr, nullptr, 0);
    if (list == 0) reset_insn_list();
  }
  insn* a = chain_head;
  insn* b = a->next;
  release_function_records();
  EXPECT_EQ(chain_head, nullptr);
  EXPECT_EQ(link_insn, nullptr);
  std::vector<insn*> again;
  for (int i = 0; i < 4; ++i) {
    emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
    again.push_back(function_last);
  }
  EXPECT_EQ(again[0], a);  // the free list hands the chain back in order
  EXPECT_EQ(again[1], b);
  // A reused record carries the new code and no stale next pointer from its earlier life.
  EXPECT_EQ(again[3]->code, IC_NOP);
  EXPECT_EQ(again[3]->next, nullptr);
}

// With no earlier list, removing the sole record empties the list and the whole chain, and the
// call returns null.
TEST_F(InsnList, RemoveOnlyInstruction) {
  emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(remove_insn(function_last), nullptr);
  EXPECT_EQ(function_first, nullptr);
  EXPECT_EQ(function_last, nullptr);
  EXPECT_EQ(chain_head, nullptr);
}

TEST_F(InsnList, RemovingTheFirstOfALaterListRelinksThePreviousList) {
  emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
  insn* first = function_last;
  reset_insn_list();
  emit_simple(IC_CLC, OK_NONE, nullptr, nullptr, nullptr, 0);
  insn* clc = function_last;
  emit_simple(IC_STC, OK_NONE, nullptr, nullptr, nullptr, 0);
  insn* stc = function_last;
  // The second reset closes the CLC–STC list, so stc becomes link_insn and the list being built is
  // empty.
  reset_insn_list();
  // clc is now the first of an earlier list: the list before must skip it.
  EXPECT_EQ(remove_insn(clc), nullptr);
  EXPECT_EQ(first->next, stc);
  EXPECT_EQ(stc->prev, nullptr);
  EXPECT_EQ(link_insn, stc);
  // Removing the link record itself moves the link to its predecessor.
  remove_insn(stc);
  EXPECT_EQ(link_insn, first);
  EXPECT_EQ(first->next, nullptr);
}

// In both swaps whose results are checked, the return value is the record now just before the
// first argument's new place: l[1] after the first swap, and l[2] after the second.
TEST_F(InsnList, SwapAdjacentAndApart) {
  for (int c : {IC_CLC, IC_STC, IC_CMC, IC_NOP}) emit_simple(c, OK_NONE, nullptr, nullptr, nullptr, 0);
  std::vector<insn*> l = list();
  EXPECT_EQ(swap_insns(l[0], l[1]), l[1]);
  EXPECT_EQ(codes(), (std::vector<int>{IC_STC, IC_CLC, IC_CMC, IC_NOP}));
  EXPECT_EQ(chain_head, l[1]);
  EXPECT_EQ(swap_insns(l[1], l[3]), l[2]);  // l[1] is now last, after l[2]
  EXPECT_EQ(codes(), (std::vector<int>{IC_NOP, IC_CLC, IC_CMC, IC_STC}));
  EXPECT_EQ(function_last, l[1]);
  EXPECT_EQ(function_first, l[3]);
  swap_insns(l[2], l[0]);  // adjacent, given later-first
  EXPECT_EQ(codes(), (std::vector<int>{IC_NOP, IC_CMC, IC_CLC, IC_STC}));
  // Each record except the list's first, whose prev is null, must be its predecessor's next.
  for (insn* i : list())
    if (i != function_first) {
      EXPECT_EQ(i->prev->next, i);
    }
}

// Swaps in a later list: the previous list's last instruction (the link
// record) must keep pointing at whatever is now the list's first, and the
// whole chain must stay walkable from its head in both directions.
TEST_F(InsnList, SwapInALaterListKeepsTheLinkRecordPointingAtItsFirst) {
  // The first list is CLD then STD, and STD, its last record, becomes the link into the list
  // below.
  emit_simple(IC_CLD, OK_NONE, nullptr, nullptr, nullptr, 0);
  emit_simple(IC_STD, OK_NONE, nullptr, nullptr, nullptr, 0);
  insn* link = function_last;
  reset_insn_list();
  for (int c : {IC_CLC, IC_STC, IC_CMC}) emit_simple(c, OK_NONE, nullptr, nullptr, nullptr, 0);
  std::vector<insn*> l = list();
  // The chain is walked forward from chain_head alone, so it only stays whole if the link record's
  // next follows every swap.
  auto chain = []() {
    std::vector<int> out;
    for (insn* i = chain_head; i != nullptr; i = i->next) out.push_back(i->code);
    return out;
  };
  struct step {
    int a, b;  // indexes into l
    std::vector<int> expect;
  };
  const step steps[] = {
      {0, 1, {IC_STC, IC_CLC, IC_CMC}},  // first and its neighbour
      {2, 1, {IC_CMC, IC_CLC, IC_STC}},  // first and last, given last-first
      {2, 0, {IC_CLC, IC_CMC, IC_STC}},  // the first and its neighbour, given first-later
      {2, 1, {IC_CLC, IC_STC, IC_CMC}},  // the last and its neighbour
      {0, 2, {IC_CMC, IC_STC, IC_CLC}},  // the first with the last, apart
  };
  // The steps act on one list in turn, and each expected order is the result of this step applied
  // after all earlier ones. For example, the second step swaps CMC and STC in STC, CLC, CMC.
  for (const step& s : steps) {
    swap_insns(l[s.a], l[s.b]);
    EXPECT_EQ(codes(), s.expect);
    EXPECT_EQ(link_insn, link);
    EXPECT_EQ(link->next, function_first);
    EXPECT_EQ(function_first->prev, nullptr);
    EXPECT_EQ(function_last->next, nullptr);
    std::vector<int> whole{IC_CLD, IC_STD};
    whole.insert(whole.end(), s.expect.begin(), s.expect.end());
    EXPECT_EQ(chain(), whole);
    for (insn* i : list())
      if (i != function_first) {
        EXPECT_EQ(i->prev->next, i);
      }
  }
}

// A destination value flagged to take its size from its class sets the
// instruction's operand size; others leave it to the register operands.
TEST_F(InsnList, SizeFromTheDestinationClass) {
  // Flagged classes give 4, 2, 1 and 10 bytes; an unflagged destination leaves the size at 0.
  struct size_case {
    uint8_t cls;
    bool flagged;
    int size;
  };
  const size_case cases[] = {{SC_32, true, 4}, {SC_16, true, 2}, {SC_8, true, 1}, {SC_X87, true, 10},
                             {SC_16, false, 0}};
  for (const size_case& c : cases) {
    preg* p = new_preg(c.cls);
    if (c.flagged) p->preg_flags |= PF_SIZE_FROM_CLASS;
    emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);
    EXPECT_EQ(function_last->size, c.size) << int(c.cls);
    // insert_insn_after gives the record no size from the destination class, even when the flag is
    // set, unlike emit.
    insert_insn_after(function_last, IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);
    EXPECT_EQ(function_last->size, 0) << "inserted records keep their size";
  }
}

struct merge_case {
  const char* what;
  std::vector<std::pair<int, int>> adjustments;  // (code, imm) in order
  int merge_at;                                  // index of the instruction merged
  std::vector<std::pair<int, int>> expect;
};

// Merged adjustments fold into one record in the earlier one's sense: SUB 4 then ADD 12 becomes
// SUB 4 − 12 = −8. ADD 4, ADD 4, SUB 2 merged at the middle leaves a single ADD 6.
TEST_F(InsnList, MergeStackAdjustments) {
  const merge_case cases[] = {
      {"add 8 after sub 8 cancels", {{IC_SUB, 8}, {IC_ADD, 8}}, 1, {}},
      {"sub 4 then add 12 is one sub of -8", {{IC_SUB, 4}, {IC_ADD, 12}}, 0, {{IC_SUB, -8}}},
      {"three in a row", {{IC_ADD, 4}, {IC_ADD, 4}, {IC_SUB, 2}}, 1, {{IC_ADD, 6}}},
      {"a marker is stepped over", {{IC_SUB, 4}, {IC_MARKER, 0}, {IC_SUB, 4}}, 2, {{IC_MARKER, 0}, {IC_SUB, 8}}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.what);
    release_function_records();
    // A leading NOP gives every adjustment a predecessor; list()[merge_at + 1] skips it, and the
    // NOP is filtered out of the results.
    emit_simple(IC_NOP, OK_NONE, nullptr, nullptr, nullptr, 0);
    for (auto [code, imm] : c.adjustments) {
      if (code == IC_MARKER) {
        emit_simple(IC_MARKER, OK_NONE, nullptr, nullptr, nullptr, 0);
      } else {
        // Adjustments are ESP-destination records with an immediate, inserted after the current
        // last record; markers are ordinary emits.
        insert_allocated_after(function_last, static_cast<uint8_t>(code), 0, OK_REG, R_ESP, OK_IMM, nullptr, 0, imm);
      }
    }
    insn* target = list()[c.merge_at + 1];
    insn* got = merge_stack_adjustments(target);
    std::vector<std::pair<int, int>> rest;
    for (insn* i : list())
      if (i->code != IC_NOP) rest.push_back({i->code, i->imm});
    EXPECT_EQ(rest, c.expect);
    // When everything cancels, the returned record is the list's first, the leading NOP.
    if (c.expect.empty()) {
      EXPECT_EQ(got, function_first);
    }
  }
}

TEST_F(InsnList, StackAddressesGetTheStackSegmentOverride) {
  // Slot 122 turns on the stack-address tracking checked below, and it is cleared again at the end
  // of the test.
  options[122] = 1;
  symbol local{};
  local.storage_class = 1;
  preg* r1 = new_preg(SC_32);
  preg* r2 = new_preg(SC_32);
  preg* r3 = new_preg(SC_32);
  // LEA of a storage-class-1 symbol from the frame register marks r1 as holding a stack address.
  // The MOV copies the mark to r2, only the use of r2 as a base gets SS, and a frame-based
  // displacement stays without a prefix.
  emit(IC_LEA, 0, OK_REG, r1, OK_BASE_SYM, &local, fixed_pregs[FP_FRAME], 0);
  emit(IC_MOV, 0, OK_REG, r2, OK_REG, nullptr, r1, 0);
  emit(IC_MOV, 0, OK_REG, r3, OK_BASE, nullptr, r2, 0);
  emit(IC_MOV, 0, OK_REG, r3, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], 8);
  std::vector<insn*> l = list();
  ASSERT_EQ(l.size(), 4u);  // no separate prefix records
  EXPECT_TRUE(r1->preg_flags & PF_STACK_ADDRESS);
  EXPECT_TRUE(r2->preg_flags & PF_STACK_ADDRESS);
  EXPECT_EQ(l[0]->seg_override, 0);
  EXPECT_EQ(l[1]->seg_override, 0);
  EXPECT_EQ(l[2]->seg_override, R_SS);
  EXPECT_EQ(l[3]->seg_override, 0);
  // An index that holds a stack address: the prefix goes on the instruction.
  preg* plain = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, r3, OK_BI, nullptr, plain, 0);
  // The index is set after the emit, yet the last instruction still gains the SS override once r2,
  // which holds a stack address, becomes its index.
  set_index(r2, 4);
  EXPECT_EQ(function_last->seg_override, R_SS);
  // An instruction inserted before it cannot separate prefix and instruction.
  insn* target = function_last;
  insert_insn_after(target->prev, IC_NOP, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  EXPECT_EQ(target->seg_override, R_SS);
  options[122] = 0;
}

// A read-only CMP keeps the homed integer value at home, while the first ADD clears PF_AT_HOME and
// records itself as first_modifier. The x87 FADD records first_modifier but keeps the flag, counts
// one x87 instruction and sets bit 0 of function_flags.
TEST_F(InsnList, FirstDefinitionOfAHomedValue) {
  symbol var{};
  preg* p = new_preg(SC_32);
  p->home = &var;
  p->preg_flags |= PF_AT_HOME;
  preg* f = new_preg(SC_X87);
  f->home = &var;
  f->preg_flags |= PF_AT_HOME;
  emit(IC_CMP, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);  // reads only
  EXPECT_TRUE(p->preg_flags & PF_AT_HOME);
  emit(IC_ADD, 0, OK_REG, p, OK_IMM, nullptr, nullptr, 1);
  EXPECT_FALSE(p->preg_flags & PF_AT_HOME);
  EXPECT_EQ(p->first_modifier, function_last);
  emit(IC_FADD, 0, OK_REG, f, OK_NONE, nullptr, nullptr, 0);
  EXPECT_TRUE(f->preg_flags & PF_AT_HOME);
  EXPECT_EQ(f->first_modifier, function_last);
  EXPECT_EQ(x87_count, 1);
  EXPECT_EQ(function_.function_flags & 1, 1);
}

// CDQ's slot mask 0x2 is left in last_slot_mask. new_operand chains its records from
// implicit_first in creation order, hangs the newest on the instruction and starts every slot
// null.
TEST_F(InsnList, ImplicitOperandRecordsAndSlotMask) {
  emit_simple(IC_CDQ, OK_NONE, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(last_slot_mask, 0x2);
  implicit_operands* a = new_operand(function_last);
  emit_simple(IC_IDIV, OK_NONE, nullptr, nullptr, nullptr, 0);
  implicit_operands* b = new_operand(function_last);
  EXPECT_EQ(implicit_first, a);
  EXPECT_EQ(a->link, b);
  EXPECT_EQ(function_last->implicit, b);
  for (preg* s : b->slot) EXPECT_EQ(s, nullptr);
}

// Names are stored under sparse indexes such as 1, 29, 30 and 200; an index never stored, such as
// 2, reads back as null.
TEST_F(InsnList, SourceFileNames) {
  store_name(1, "a.c", 3);
  store_name(29, "twenty-nine.h", 13);
  store_name(30, "thirty.h", 8);
  store_name(200, "far.h", 5);
  EXPECT_STREQ(source_file_name(1), "a.c");
  EXPECT_STREQ(source_file_name(29), "twenty-nine.h");
  EXPECT_STREQ(source_file_name(30), "thirty.h");
  EXPECT_STREQ(source_file_name(200), "far.h");
  EXPECT_EQ(source_file_name(2), nullptr);
  const char* t = source_file_name(29);
  // The two bytes before each name hold its length, low byte first, and that length field starts
  // on a 4-byte boundary.
  EXPECT_EQ(static_cast<uint8_t>(t[-2]) | static_cast<uint8_t>(t[-1]) << 8, 13);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t - 2) % 4, 0u);
  // A 9000-byte name must still come back whole, with every byte intact.
  std::string long_name(9000, 'x');
  store_name(3, long_name.c_str(), 9000);
  EXPECT_EQ(std::string(source_file_name(3)), long_name);
}

}  // namespace
