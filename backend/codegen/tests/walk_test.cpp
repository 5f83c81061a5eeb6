// The code-generation walk and the stores that are not plain values: line
// markers, loop labels, opcodes that must not reach code generation, the
// subscript bounds check, entry values and 16:32 addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"
#include "testrig/rig.h"

namespace {

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }
uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

class Walk : public CodegenTest {
 protected:
  void SetUp() override {
    CodegenTest::SetUp();
    kq_exit_hook = throw_stop;
  }
  void TearDown() override {
    kq_exit_hook = nullptr;
    options[76] = options[77] = 0;
    CodegenTest::TearDown();
  }
  symbol* make_symbol(uint8_t storage_class, int32_t offset, int32_t size) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = storage_class;
    s.offset = offset;
    s.size = size;
    return &s;
  }
  // Generates the statements as one list; returns the message of a severe
  // stop (0 when none).
  int generate(std::initializer_list<il_node*> statements) {
    il_node* first = link_statements(statements);
    list_ = stmt_list{};
    list_.first = first;
    try {
      gen_list(&list_);
    } catch (const kq_stop& stop) {
      return stop.message;
    }
    return 0;
  }
  il_node* line(int32_t number, int16_t source) {
    il_node* n = node(il_op::line_marker, 16, 0, {});
    n->offset = number;
    n->aux = source;
    n->value = number * 10;
    return n;
  }
  rig::run_result run(const std::vector<uint8_t>& data) {
    allocate_registers();
    rig::assembly code;
    EXPECT_TRUE(rig::assemble(function_first, code, static_address)) << code.error;
    return rig::run(code.code, {}, data);
  }

  std::deque<symbol> symbols_;
  stmt_list list_{};
};

TEST_F(Walk, LineMarkersOfTheSameLineShareAnEntryAndTheTableGrowsByHalf) {
  int32_t before = line_table_current;
  ASSERT_EQ(generate({line(10, 1), line(10, 1), line(10, 2), line(11, 2), line(0, 2), line(-1, 2)}), 0);
  ASSERT_EQ(line_table_current, before + 3);
  EXPECT_EQ(line_table[before + 1].line, 10);
  EXPECT_EQ(line_table[before + 1].value, 100);
  EXPECT_EQ(line_table[before + 2].source_index, 2);
  EXPECT_EQ(line_table[before + 3].line, 11);

  // Once the entry has a code position a repeated marker leaves it alone;
  // with slot 76 every marker makes an entry.
  line_table[line_table_current].code_position = 44;
  ASSERT_EQ(generate({line(11, 2)}), 0);
  EXPECT_EQ(line_table_current, before + 3);
  EXPECT_EQ(line_table[line_table_current].code_position, 44);
  options[76] = 1;
  ASSERT_EQ(generate({line(11, 2)}), 0);
  EXPECT_EQ(line_table_current, before + 4);
  options[76] = 0;

  while (line_table_current < 999) {
    int32_t n = 100 + line_table_current;
    ASSERT_EQ(generate({line(n, 1)}), 0);
  }
  EXPECT_EQ(line_table_highest, 999);
  ASSERT_EQ(generate({line(5000, 1)}), 0);
  EXPECT_EQ(line_table_current, 1000);
  EXPECT_EQ(line_table_highest, 1498);
  EXPECT_EQ(line_table[1000].line, 5000);
}

TEST_F(Walk, LoopLabelsAreAlignedByTheTargetProcessor) {
  struct row {
    int processor;
    int32_t boundary;
    uint32_t flags;
  };
  for (row r : {row{3, 4, 0}, row{4, 16, 0x800000}, row{5, 16, 0x800000}}) {
    next_function();
    options[77] = r.processor;
    symbol* loop = label_symbol(0, 4);
    symbol* plain = label_symbol(0, 17);
    il_node* a = node(il_op::label, 16, 0, {});
    a->sym = loop;
    il_node* b = node(il_op::label, 16, 0, {});
    b->sym = plain;
    ASSERT_EQ(generate({a, b}), 0);
    std::vector<insn*> l = list();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]->code, IC_ALIGN);
    EXPECT_EQ(l[0]->imm, r.boundary);
    EXPECT_EQ(l[0]->flags & 0x800000, r.flags);
    EXPECT_EQ(l[1]->code, IC_LABEL);
    EXPECT_EQ(l[1]->node, loop);
    EXPECT_EQ(l[2]->node, plain);
  }
}

TEST_F(Walk, OpcodesThatMustNotReachCodeGenerationAreInternalErrors) {
  for (uint8_t op : {il_op::unused_0, il_op::sub_immediate, il_op::duplicate, il_op::swap, il_op::unused_34,
                     il_op::divide_with_remainder, il_op::save_to_temporaries, il_op::argument_wrapper}) {
    il_node* n = node(op, 5, 4, {});
    EXPECT_EQ(generate({n}), 6) << static_cast<int>(op);
  }
  // A floating value without a floating routine.
  il_node* f = node(il_op::bit_and, 11, 8, {node(il_op::int_constant, 5, 4, {}), node(il_op::int_constant, 5, 4, {})});
  il_node* stmt = node(il_op::expression_statement, 11, 8, {f});
  il_node* ret = node(il_op::ret, 16, 0, {});
  EXPECT_EQ(generate({stmt, ret}), 6);
  // A value its routine does not produce (an addition of code addresses).
  {
    il_node* sum = node(il_op::add, 2, 4, {node(il_op::int_constant, 2, 4, {}), node(il_op::int_constant, 2, 4, {})});
    il_node* s = node(il_op::store, 2, 4, {sum});
    s->sym = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE), 4);
    EXPECT_EQ(generate({s}), 6);
  }
  // Opcodes without code generate nothing.
  ASSERT_EQ(generate({node(il_op::option, 16, 0, {}), node(il_op::debug_54, 16, 0, {}),
                      node(il_op::no_operation, 16, 0, {})}),
            0);
}

TEST_F(Walk, AnExpressionStatementWithoutAFollowingCodeNodeIsAnInternalError) {
  il_node* v = node(il_op::variable, 5, 4, {});
  v->sym = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE), 4);
  EXPECT_EQ(generate({node(il_op::expression_statement, 5, 4, {v})}), 6);
}

// A subscript read with a bounds check, stored at DATA_BASE + 0x40.
TEST_F(Walk, AFailingBoundsCheckTrapsAndAPassingOneDoesNot) {
  symbol* array = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x100), 40);
  symbol* out = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x40), 4);
  std::vector<uint8_t> data(0x200, 0);
  for (int i = 0; i < 40; ++i) data[0x100 + i] = static_cast<uint8_t>(i + 1);
  struct row {
    int32_t index;
    bool traps;
  };
  // Elements 2..11 (lower bound 2, upper bound 12): index 12 and 1 fail.
  for (row r : {row{2, false}, row{11, false}, row{12, true}, row{1, true}, row{-5, true}}) {
    next_function();
    clear_entry_state();
    il_node* index = node(il_op::variable, 5, 4, {});
    symbol* index_var = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x20), 4);
    index->sym = index_var;
    for (int i = 0; i < 4; ++i) data[0x20 + i] = static_cast<uint8_t>(static_cast<uint32_t>(r.index) >> (8 * i));
    il_node* a = node(il_op::address_constant, 4, 4, {});
    a->sym = array;
    il_node* sub = node(il_op::subscript, 4, 4, {index, a});
    sub->value = 4;
    sub->offset = 1;
    sub->aux = 12;
    sub->side_words()->word[3] = 2;
    il_node* load = node(il_op::load_indirect, 5, 4, {sub});
    il_node* store = node(il_op::store, 5, 4, {load});
    store->sym = out;
    ASSERT_EQ(generate({store}), 0);
    rig::run_result got = run(data);
    EXPECT_EQ(got.ok, !r.traps) << "index " << r.index << " " << got.error;
    if (!r.traps) {
      uint32_t want = 0;
      for (int i = 0; i < 4; ++i) want |= static_cast<uint32_t>(data[0x100 + 4 * (r.index - 2) + i]) << (8 * i);
      uint32_t have = 0;
      for (int i = 0; i < 4; ++i) have |= static_cast<uint32_t>(got.data[0x40 + i]) << (8 * i);
      EXPECT_EQ(have, want);
    }
  }
}

TEST_F(Walk, EntryValuesAreCopiedAsTwoWords) {
  symbol* from = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x10), 8);
  symbol* to = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x30), 8);
  symbol* pointer_to = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x50), 8);
  std::vector<uint8_t> data(0x100, 0);
  for (int i = 0; i < 8; ++i) data[0x10 + i] = static_cast<uint8_t>(0xA1 + i);
  il_node* v = node(il_op::variable, 3, 8, {});
  v->sym = from;
  il_node* s = node(il_op::store, 3, 8, {v});
  s->sym = to;
  il_node* a = node(il_op::address_constant, 4, 4, {});
  a->sym = from;
  il_node* p = node(il_op::load_indirect, 3, 8, {a});
  il_node* b = node(il_op::address_constant, 4, 4, {});
  b->sym = pointer_to;
  il_node* s2 = node(il_op::store_indirect, 3, 8, {p, b});
  ASSERT_EQ(generate({s, s2}), 0);
  rig::run_result got = run(data);
  ASSERT_TRUE(got.ok) << got.error;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got.data[0x30 + i], 0xA1 + i);
    EXPECT_EQ(got.data[0x50 + i], 0xA1 + i);
  }
}

// A 16:32 value made from a flat address: the offset, then the selector of
// the segment the address points into.
TEST_F(Walk, FarAddressesFromFlatOnesCarryTheSelectorOfTheirSegment) {
  struct row {
    uint8_t address_type;
    uint32_t selector_flag;
  };
  for (row r : {row{4, 0}, row{2, 0x200}}) {
    next_function();
    symbol* target = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x40), 6);
    il_node* flat = node(il_op::variable, r.address_type, 4, {});
    flat->sym = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x20), 4);
    il_node* conv = node(il_op::convert, 35, 6, {flat});
    il_node* s = node(il_op::store, 35, 6, {conv});
    s->sym = target;
    ASSERT_EQ(generate({s}), 0);
    std::vector<insn*> l = list();
    ASSERT_GE(l.size(), 2u);
    insn* selector = l.back();
    EXPECT_EQ(selector->code, IC_MOV);
    EXPECT_EQ(selector->dkind, OK_ADDR);
    EXPECT_EQ(selector->dest_sym, nullptr);
    EXPECT_EQ(selector->size, 2);
    EXPECT_EQ(selector->node, target);
    EXPECT_EQ(selector->imm, 4);  // the selector's word follows the offset
    EXPECT_EQ(selector->flags & 0x200, r.selector_flag) << "address type " << int(r.address_type);
    // Run: the offset, then the selector of the flat code or data segment.
    clear_entry_state();
    std::vector<uint8_t> data(0x100, 0xEE);
    for (int i = 0; i < 4; ++i) data[0x20 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    rig::run_result got = run(data);
    ASSERT_TRUE(got.ok) << got.error;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.data[0x40 + i], 0x11 * (i + 1));
    uint16_t want = r.address_type == 2 ? rig::CODE_SELECTOR : rig::DATA_SELECTOR;
    EXPECT_EQ(got.data[0x44] | got.data[0x45] << 8, want) << "address type " << int(r.address_type);
  }
  // A null flat address gives a null selector, read back.
  next_function();
  clear_entry_state();
  symbol* target = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x40), 6);
  il_node* zero = node(il_op::int_constant, 4, 4, {});
  il_node* conv = node(il_op::convert, 35, 6, {zero});
  il_node* s = node(il_op::store, 35, 6, {conv});
  s->sym = target;
  ASSERT_EQ(generate({s}), 0);
  std::vector<uint8_t> data(0x100, 0xEE);
  rig::run_result got = run(data);
  ASSERT_TRUE(got.ok) << got.error;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got.data[0x40 + i], 0) << i;
  EXPECT_EQ(got.data[0x46], 0xEE);
}

// A group of x87 bindings that follows a jump: the stack layout it states
// stands right before the jump as well, so that the code that jumps carries
// the same values; both directives name the bound value. The bound value
// gets a use of its own only when the binding asks for one (side word 3).
TEST_F(Walk, AnX87BindingGroupAfterAJumpStatesItsLayoutBeforeTheJumpToo) {
  for (bool extra : {false, true}) {
    next_function();
    symbol* v = make_symbol(2, 8, 8);
    v->type = 11;
    symbol* target = label_symbol(0, 17);
    il_node* go = node(il_op::jump, 16, 0, {});
    go->sym = target;
    il_node* group = node(il_op::register_binding, 11, 8, {});
    group->sym = v;
    group->offset = R_ST0;
    if (extra) group->side_words()->word[3] = 1;
    il_node* at = node(il_op::label, 16, 0, {});
    at->sym = target;
    list_ = stmt_list{};
    list_.first = link_statements({go, group, at});
    list_.x87_bindings[0] = register_binding{nullptr, v, R_ST0};
    gen_list(&list_);
    std::vector<insn*> l = list();
    std::vector<insn*> layouts;
    size_t jump_at = l.size();
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i]->code == IC_X87_LAYOUT) layouts.push_back(l[i]);
      if (l[i]->code == IC_JMP) jump_at = i;
    }
    ASSERT_EQ(layouts.size(), 2u);
    ASSERT_LT(jump_at, l.size());
    EXPECT_EQ(l[jump_at - 1], layouts[0]);
    EXPECT_GT(std::find(l.begin(), l.end(), layouts[1]) - l.begin(), static_cast<long>(jump_at));
    preg* p = result_preg(group);
    ASSERT_NE(p, nullptr);
    for (insn* d : layouts) {
      ASSERT_NE(d->implicit, nullptr);
      EXPECT_EQ(d->implicit->slot[0], p);
      EXPECT_EQ(d->implicit->slot[1], nullptr);
    }
    EXPECT_EQ(p->use_count, extra ? 1 : 0);
    EXPECT_EQ(group->sym, nullptr);
  }
}

// With option slot 122, a register parameter whose variable is marked as
// holding a stack address (bit 0 of its builtin_index word) marks its
// register value, so a load through it goes through SS; without the mark
// or the option it does not. The loaded value is right either way.
TEST_F(Walk, AMarkedRegisterParameterIsAddressedThroughTheStackSegment) {
  for (bool option : {false, true})
    for (bool mark : {false, true}) {
      SCOPED_TRACE(std::string(option ? "slot 122" : "no slot 122") + (mark ? ", marked" : ""));
      next_function();
      options[122] = option ? 1 : 0;
      symbol* v = make_symbol(2, 8, 4);
      v->type = 4;
      v->builtin_index = mark ? 1 : 0;
      symbol* out = make_symbol(7, static_cast<int32_t>(rig::DATA_BASE + 0x40), 4);
      il_node* bind = node(il_op::register_binding, 4, 4, {});
      bind->sym = v;
      bind->offset = R_EAX;
      il_node* value = node(il_op::register_value, 4, 4, {});
      value->sym = v;
      value->offset = R_EAX;
      il_node* load = node(il_op::load_indirect, 5, 4, {value});
      il_node* s = node(il_op::store, 5, 4, {load});
      s->sym = out;
      list_ = stmt_list{};
      list_.first = link_statements({bind, s});
      list_.int_bindings[0] = register_binding{nullptr, v, R_EAX};
      gen_list(&list_);
      int prefixes = 0;
      for (insn* i : list()) prefixes += i->seg_override == R_SS;
      EXPECT_EQ(prefixes, option && mark ? 1 : 0);
      clear_entry_state();
      std::vector<uint8_t> data(0x100, 0xEE);
      for (int i = 0; i < 4; ++i) data[0x20 + i] = static_cast<uint8_t>(0x21 * (i + 1));
      rig::cpu_regs regs;
      regs.eax = rig::DATA_BASE + 0x20;
      allocate_registers();
      rig::assembly code;
      ASSERT_TRUE(rig::assemble(function_first, code, static_address)) << code.error;
      rig::run_result got = rig::run(code.code, regs, data);
      ASSERT_TRUE(got.ok) << got.error;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(got.data[0x40 + i], 0x21 * (i + 1));
    }
  options[122] = 0;
}

// A floating register variable brought to its declared precision before a
// comparison: the rounded copy (FST to the temporary, FLD back) is again a
// register variable in the variable's x87 register, the comparison reads
// it, and the list's binding of the variable now names it.
TEST_F(Walk, ARegisterVariableRoundedForAComparisonStaysBoundInItsRegister) {
  symbol* v = make_symbol(4, 0, 4);
  v->type = 11;
  preg* held = preg_constrain(new_param_preg(SC_X87), R_ST0);
  preg* other = new_preg(SC_X87);
  il_node* var = node(il_op::add, 11, 4, {node(il_op::add, 11, 4, {}), node(il_op::add, 11, 4, {})});
  var->sym = v;
  set_node_result(var, held);
  il_node* value = node(il_op::add, 11, 4, {node(il_op::add, 11, 4, {}), node(il_op::add, 11, 4, {})});
  set_node_result(value, other);
  il_node* compare = node(il_op::cmp_eq, 4, 4, {value, var});
  list_ = stmt_list{};
  list_.first = link_statements({compare});
  list_.x87_bindings[0] = register_binding{held, v, R_ST0};
  gen_list(&list_);

  preg* rounded = result_preg(var);
  ASSERT_NE(rounded, held);
  EXPECT_NE(rounded->preg_flags & PF_EXCLUDED, 0);
  EXPECT_EQ(rounded->constraint, R_ST0);
  EXPECT_EQ(list_.x87_bindings[0].preg, rounded);
  EXPECT_EQ(list_.x87_bindings[0].variable, v);
  // The other operand, no register variable, is rounded into an ordinary
  // pseudo-register.
  EXPECT_EQ(result_preg(value)->preg_flags & PF_EXCLUDED, 0);

  std::vector<int> chain;
  const insn* fucom = nullptr;
  for (const insn* i : list()) {
    if (i->code == IC_FST || (i->code == IC_FLD && i->dest == rounded)) chain.push_back(i->code);
    if (i->code == IC_FUCOM) fucom = i;
  }
  EXPECT_EQ(chain, (std::vector<int>{IC_FST, IC_FST, IC_FLD}));
  ASSERT_NE(fucom, nullptr);
  EXPECT_EQ(fucom->dest, rounded);
}

}  // namespace
