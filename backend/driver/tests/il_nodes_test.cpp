// IL nodes: pool and heap allocation, reference counting, partner pairs,
// copies; and the opcode table against the text form's.
#include <span>

#include "il_test_support.h"
#include "il_text.h"

namespace {

TEST_F(IlTest, PooledAndHeapNodes) {
  il_node* pooled = new_node(2);
  il_node* heap = new_node(3);
  EXPECT_EQ(pooled->capacity, 2u);
  EXPECT_EQ(heap->capacity, 3u);
  heap->ops[2] = pooled;  // the third slot is usable
  EXPECT_EQ(live_node_count(), 2);
  heap->refs = 1;
  heap->nops = 0;
  release_node(heap, false);
  pooled->refs = 1;
  pooled->value = 99;
  release_node(pooled, false);
  EXPECT_EQ(live_node_count(), 0);
  il_node* again = new_node(1);
  EXPECT_EQ(again, pooled);  // back from the pool, cleared
  EXPECT_EQ(again->value, 0);
  release_node(again, false);
}

TEST_F(IlTest, ReleaseCountsReferencesAndReleasesOperandsDeep) {
  il_node* leaf = new_node(0);
  leaf->refs = leaf->uses = 1;
  il_node* top = new_node(1);
  top->ops[0] = leaf;
  top->nops = 1;
  top->refs = top->uses = 2;
  release_node(top, true);  // refs 2: only counts down
  EXPECT_EQ(top->refs, 1);
  EXPECT_EQ(live_node_count(), 2);
  release_node(top, true);  // refs 1: the operand goes first
  EXPECT_EQ(live_node_count(), 0);
}

TEST_F(IlTest, ReleasingHalfOfAQuotientRemainderPairUnlinksThePartner) {
  il_node* quotient = new_node(2);
  il_node* remainder = new_node(2);
  quotient->opcode = il_op::divide;
  remainder->opcode = il_op::remainder;
  quotient->next = remainder;
  remainder->next = quotient;
  quotient->refs = remainder->refs = 1;
  release_node(remainder, false);
  EXPECT_EQ(quotient->next, nullptr);
  release_node(quotient, false);
  EXPECT_EQ(live_node_count(), 0);
}

TEST_F(IlTest, CopyNodeCopiesTheSideRecord) {
  il_node* from = new_node(2);
  from->opcode = il_op::add;
  from->value = 5;
  from->side_words()->word[3] = 77;
  il_node* to = new_node(2);
  to->side_words()->word[0] = 1;
  copy_node(to, from);
  EXPECT_EQ(to->value, 5);
  ASSERT_NE(to->side, from->side);
  EXPECT_EQ(to->side->word[3], 77);
  EXPECT_EQ(to->side->word[0], 0);
  from->refs = to->refs = 1;
  release_node(from, false);
  release_node(to, false);
}

// KQ's opcode table against the text form's, which is written apart from
// it: a row that differs in value, default record class, operand count or
// mnemonic is wrong in one of them.
TEST(OpcodeTables, KqAndTheTextFormAgreeRowByRow) {
  std::span<const ilasm::opcode_row> text_form = ilasm::opcode_rows();
  ASSERT_EQ(text_form.size(), static_cast<size_t>(kOpcodeCount));
  for (int op = 0; op < kOpcodeCount; ++op) {
    const opcode_info& kq = opcode_table[op];
    const ilasm::opcode_row& text = text_form[static_cast<size_t>(op)];
    SCOPED_TRACE(text.mnemonic);
    EXPECT_EQ(int{kq.value}, op);
    EXPECT_EQ(int{text.value}, op);
    EXPECT_EQ(int{kq.default_class}, int{text.rec_class});
    EXPECT_EQ(int{kq.attrs.arity}, int{text.stack_operands});
    EXPECT_STREQ(kq.mnemonic, text.mnemonic);
    EXPECT_EQ(opcode_by_name(text.mnemonic), op);  // mnemonics name one opcode each
  }
  EXPECT_EQ(opcode_by_name("nosuch"), -1);
}

// Every default record class of a node opcode has a node layout, so a line
// that names only the mnemonic gives a record the reader takes.
TEST(OpcodeTables, DefaultClassesAreNodeClasses) {
  for (int op = 0; op < kOpcodeCount; ++op) {
    const class_layout* layout = class_layout_of(opcode_table[op].default_class);
    ASSERT_NE(layout, nullptr) << opcode_table[op].mnemonic;
    EXPECT_EQ(layout->kind, class_kind::node) << opcode_table[op].mnemonic;
  }
}

TEST_F(IlTest, MemberBeforeItsAggregateIsAttachedAtTheEnd) {
  load("member num=2 size=4 agg=1 moff=4 type=5\nsymbol num=1 size=8 type=13 sc=7 sflags=0x80000000\n"
       "symbol num=3 type=15 owner=1\n.stream 3\ngoto label=3 kind=2\ngoto label=3 kind=2");
  read_all();
  symbol* member = symbol_table.entries[2];
  EXPECT_EQ(member->owner, symbol_table.entries[1]);
  EXPECT_EQ(member->storage_class, 7);
  EXPECT_EQ(member->owner_number, 0);
  EXPECT_EQ(nodes_[0]->sym, symbol_table.entries[3]);  // a label of the stream
  EXPECT_EQ(nodes_[1]->sym, symbol_table.entries[3]);  // found the second time
  EXPECT_EQ(symbol_table.entries[3]->first_record, kLabelRecord);
  EXPECT_EQ(symbol_table.entries[3]->storage_class, 92);
  EXPECT_EQ(first_label, last_label);
}

}  // namespace
