// Differential test of the simplifiers: random integer expression trees (all
// integer types and sizes, signed and unsigned, shifts, division, remainder
// and modulo with non-zero divisors, shared subtrees) are evaluated before
// and after simplification on random inputs by a small evaluator that
// computes each node at its own width, as the generated code does. The
// results must agree. Generators of the known wrong-code shapes are among
// them. A failure prints the seed and both trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"
#include "driver/symbols.h"
#include "driver/tree_dump.h"
#include "kq/kq.h"

namespace {

// Sizes both the symbols and their input values; eval finds a variable's value by its index in
// vars.
constexpr int kVariables = 12;

// Each seed gets its own rig. The generator is seeded with the seed alone, so a failing seed
// rebuilds the same tree and inputs.
struct diff_rig {
  std::mt19937 rng;
  symbol vars[kVariables] = {};
  uint32_t env[kVariables] = {};
  // Every non-leaf node built is recorded so that later leaves can reuse it. This gives nodes with
  // more than one parent.
  std::vector<il_node*> made;  // subtrees that may be shared

  explicit diff_rig(uint32_t seed) : rng(seed) {
    // Types 5 and 6 at sizes 1, 2 and 4; norm treats only type 5 as signed.
    static const struct {
      uint8_t type;
      int32_t size;
    } shapes[kVariables] = {{5, 4}, {5, 4}, {6, 4}, {6, 4}, {5, 1}, {6, 1}, {5, 2}, {6, 2},
                            {2, 4}, {4, 4}, {5, 1}, {6, 2}};
    for (int i = 0; i < kVariables; ++i) {
      // Numbers start at 100, away from the small numbers other symbols use.
      vars[i].number = static_cast<uint32_t>(100 + i);
      vars[i].type = shapes[i].type;
      vars[i].size = shapes[i].size;
    }
  }

  // n must be at least 1. The result lies in 0 to n - 1.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

  int32_t interesting() {
    static const int32_t values[] = {0, 1, -1, 2, 3, 7, 8, 16, 31, 32, 33, 127, 128, 255, 256, -128, -129,
                                     32767, 32768, 65535, 65536, INT32_MIN, INT32_MAX, -2, -8, 300, 1 << 20};
    // One draw in three is a full random 32-bit value. The rest come from the table of boundary
    // values around the 8-, 16- and 32-bit limits.
    if (pick(3) == 0) return static_cast<int32_t>(rng());
    return values[pick(std::size(values))];
  }

  uint8_t wide_type() {
    // Types 5 and 6 are each drawn with probability 3/8; the other two with 1/8 each.
    static const uint8_t types[] = {5, 5, 5, 6, 6, 6, 2, 4};
    return types[pick(std::size(types))];
  }

  il_node* node(int op, uint8_t type, int32_t size) {
    il_node* n = new_node(2);
    n->opcode = static_cast<uint8_t>(op);
    n->type = type;
    n->size = size;
    return n;
  }
  void attach(il_node* n, il_node* operand, int slot) {
    n->ops[slot] = operand;
    // nops grows to cover the slot. uses and refs rise with each attachment, so a node shared by
    // two parents counts 2, which the leak check at the end depends on.
    if (n->nops < slot + 1) n->nops = static_cast<uint16_t>(slot + 1);
    ++operand->uses;
    ++operand->refs;
  }
  il_node* constant(int32_t v, uint8_t type, int32_t size = 4) {
    il_node* n = node(il_op::int_constant, type, size);
    n->value = v;
    n->need = 1;
    return n;
  }
  il_node* variable(int i) {
    il_node* n = node(il_op::variable, vars[i].type, vars[i].size);
    n->sym = &vars[i];
    // eval finds the variable's index by subtracting vars from this pointer.
    n->set_aux(&vars[i]);
    n->need = 1;
    return n;
  }
  il_node* unary(int op, il_node* x, uint8_t type, int32_t size = 4) {
    il_node* n = node(op, type, size);
    attach(n, x, 0);
    // need is one more than the operand's.
    n->need = static_cast<int16_t>(x->need + 1);
    return n;
  }
  // op(left, right): operand 1 is the right-hand operand.
  il_node* binary(int op, il_node* left, il_node* right, uint8_t type) {
    il_node* n = node(op, type, 4);
    attach(n, right, 0);
    attach(n, left, 1);
    n->need = static_cast<int16_t>(std::max(left->need, right->need) + 1);
    return n;
  }
  il_node* widen(il_node* x, uint8_t type) {
    // A node already of the type at 4 bytes comes back unchanged, so no convert node is added.
    if (x->type == type && x->size == 4) return x;
    return unary(il_op::convert, x, type);
  }

  // A value of `type` at 4 bytes.
  il_node* leaf(uint8_t type) {
    // One leaf in four is a constant; the others are one of the twelve variables widened to the
    // type.
    switch (pick(4)) {
      case 0: return constant(interesting(), type);
      default: return widen(variable(static_cast<int>(pick(kVariables))), type);
    }
  }

  il_node* divisor(uint8_t type, int depth) {
    if (pick(2) == 0) {
      int32_t c = interesting();
      // A zero constant becomes 5 so that the divisor is never 0.
      return constant(c == 0 ? 5 : c, type);
    }
    return binary(il_op::bit_or, expr(type, depth), constant(1, type), type);  // x | 1 is never 0
  }

  il_node* expr(uint8_t type, int depth) {
    // A leaf ends the recursion at depth 0, and is also chosen one time in six at other depths.
    // Recorded nodes are reused only when type and size match; otherwise a fresh leaf is built.
    if (depth <= 0 || pick(6) == 0) {
      if (!made.empty() && pick(5) == 0) {
        il_node* shared = made[pick(static_cast<uint32_t>(made.size()))];
        if (shared->type == type && shared->size == 4) return shared;
      }
      return leaf(type);
    }
    il_node* n = nullptr;
    // Cases 15 to 19 fall to the default, so that branch is taken one time in four.
    switch (pick(20)) {
      case 0: n = unary(il_op::negate, expr(type, depth - 1), type); break;
      case 1: n = unary(pick(2) ? il_op::bit_not : il_op::absolute, expr(type, depth - 1), type); break;
      case 2: n = widen(unary(il_op::logical_not, expr(type, depth - 1), 5), type); break;
      // The immediate is set after unary, on the new node.
      case 3: n = unary(pick(2) ? il_op::add_immediate : il_op::sub_immediate, expr(type, depth - 1), type); n->value = interesting(); break;
      case 4: {  // a round trip through a narrow type
        static const struct { uint8_t t; int32_t s; } narrow[] = {{5, 1}, {6, 1}, {5, 2}, {6, 2}};
        auto nt = narrow[pick(4)];
        n = widen(unary(il_op::convert, expr(type, depth - 1), nt.t, nt.s), type);
        break;
      }
      case 5: case 6: {
        static const int ops[] = {il_op::add, il_op::subtract, il_op::multiply, il_op::bit_and, il_op::bit_or, il_op::bit_xor};
        n = binary(ops[pick(std::size(ops))], expr(type, depth - 1), expr(type, depth - 1), type);
        break;
      }
      case 7: {
        static const int ops[] = {il_op::shift_left, il_op::shift_right_arith, il_op::shift_left_unsigned, il_op::shift_right_logical};
        // Negative constant counts are left out: the language leaves them
        // undefined and the rewrite into the opposite shift is intended.
        il_node* count = pick(2) ? constant(static_cast<int32_t>(pick(36)), type)
                                  : binary(il_op::bit_and, expr(type, depth - 1), constant(31, type), type);
        // Constant counts run from 0 to 35, so counts of 32 and above are included. Computed
        // counts are masked to 0 to 31.
        n = binary(ops[pick(4)], expr(type, depth - 1), count, type);
        break;
      }
      case 8: {
        static const int ops[] = {il_op::divide, il_op::remainder, il_op::modulo};
        n = binary(ops[pick(3)], expr(type, depth - 1), divisor(type, depth - 1), type);
        break;
      }
      case 9: {
        // Addresses are compared for equality only: a null address constant
        // is retyped as a signed int, which makes an ordered compare signed.
        uint8_t t = wide_type();
        int op = t == 4 ? 18 + 5 * static_cast<int>(pick(2)) : 18 + static_cast<int>(pick(6));
        n = widen(binary(op, expr(t, depth - 1), expr(t, depth - 1), 5), type);
        break;
      }
      case 10: {  // negated operands of every two-operand opcode
        static const int ops[] = {il_op::add, il_op::divide, il_op::remainder, il_op::multiply, il_op::subtract};
        int op = ops[pick(5)];
        il_node* left = unary(il_op::negate, expr(type, depth - 1), type);
        il_node* right = op == il_op::divide || op == il_op::remainder ? unary(il_op::negate, divisor(type, depth - 1), type) : unary(il_op::negate, expr(type, depth - 1), type);
        n = binary(op, left, right, type);
        break;
      }
      case 11: {  // division and remainder by -1 (0xFFFFFFFF unsigned)
        n = binary(pick(2) ? 14 : 15, expr(type, depth - 1), constant(-1, type), type);
        break;
      }
      case 12: case 13: {  // narrow operands widened, the result narrowed again
        static const struct { uint8_t t; int32_t s; } narrow[] = {{5, 1}, {6, 1}, {5, 2}, {6, 2}};
        auto nt = narrow[pick(4)];
        static const int ops[] = {il_op::add, il_op::subtract, il_op::multiply, il_op::bit_and, il_op::bit_or, il_op::bit_xor, il_op::shift_left, il_op::shift_right_arith, il_op::shift_left_unsigned, il_op::shift_right_logical, il_op::modulo, il_op::divide, il_op::remainder, il_op::cmp_eq, il_op::cmp_ge, il_op::cmp_gt, il_op::cmp_le, il_op::cmp_lt, il_op::cmp_ne};
        int op = ops[pick(std::size(ops))];
        uint8_t wt = pick(2) ? 5 : 6;
        il_node* left = widen(unary(il_op::convert, expr(type, depth - 1), nt.t, nt.s), wt);
        il_node* right;
        // The odd divisor is formed at the narrow width: the constant 1 and the or node both carry
        // the narrow size. Truncation to that width therefore cannot make it 0, and widening keeps
        // it non-zero.
        if (op == il_op::divide || op == il_op::remainder || op == il_op::modulo) {
          // a divisor that is not 0 at the narrow width: (x | 1)
          il_node* narrow_x = unary(il_op::convert, expr(type, depth - 1), nt.t, nt.s);
          il_node* odd = binary(il_op::bit_or, narrow_x, constant(1, nt.t, nt.s), nt.t);
          odd->size = nt.s;
          right = widen(odd, wt);
        } else if (op >= il_op::shift_left && op <= il_op::shift_right_logical) {
          // Shift counts here are constants from 0 to 35.
          right = constant(static_cast<int32_t>(pick(36)), wt);
        } else if (pick(2)) {
          right = constant(interesting(), wt);
        } else {
          right = widen(unary(il_op::convert, expr(type, depth - 1), nt.t, nt.s), wt);
        }
        // Compares produce a type 5 result; the others keep the widened type.
        n = binary(op, left, right, op >= il_op::cmp_eq && op <= il_op::cmp_ne ? 5 : wt);
        n = unary(il_op::convert, n, nt.t, nt.s);
        n = widen(n, type);
        break;
      }
      case 14: {  // chains of one opcode
        static const int ops[] = {il_op::add, il_op::multiply, il_op::bit_and, il_op::bit_or, il_op::bit_xor};
        int op = ops[pick(5)];
        n = expr(type, depth - 1);
        // Builds a left-leaning chain of 2 to 5 links, each adding a fresh leaf on the right.
        for (int k = 0, m = 2 + static_cast<int>(pick(4)); k < m; ++k) n = binary(op, n, leaf(type), type);
        break;
      }
      default:
        n = binary(pick(2) ? 13 : 17, expr(type, depth - 1), leaf(type), type);
        break;
    }
    // Only nodes built here are recorded; plain leaves from leaf() are not.
    made.push_back(n);
    return n;
  }
};

int32_t norm(uint32_t v, int32_t size, uint8_t type) {
  bool sign = type == 5;
  // Sizes 1 and 2 keep the low bits and extend them by sign for type 5, by zero otherwise. For
  // example, 0x1FF at size 1 gives -1 for type 5 and 255 for type 6.
  if (size == 1) return sign ? static_cast<int8_t>(v) : static_cast<uint8_t>(v);
  if (size == 2) return sign ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
  return static_cast<int32_t>(v);
}

uint32_t low_bits(uint32_t v, int32_t size) {
  // For example, 0x12345 at size 2 gives 0x2345.
  return size == 1 ? (v & 0xFF) : size == 2 ? (v & 0xFFFF) : v;
}

// Set when a signed division, remainder or modulo meets the most negative
// value: such a value comes from a negation that overflowed, which the
// source language leaves undefined, and the rewrites of negated operands may
// then give another result. Inputs that set it are not compared.
bool eval_undefined = false;

// The value of a node, extended from its size by its type's signedness.
int32_t eval(const il_node* n, const diff_rig& rig) {
  const int32_t size = n->size;
  const uint8_t type = n->type;
  // Operands are evaluated again at every use; nothing is cached, so a shared subtree gives the
  // same value each time.
  auto op = [&](int i) { return eval(n->ops[i], rig); };
  // Brings an operand to this node's size and signedness, not the operand's own.
  auto at_width = [&](int i) { return norm(static_cast<uint32_t>(op(i)), size, type); };
  switch (n->opcode) {
    case il_op::int_constant: return norm(static_cast<uint32_t>(n->value), size, type);
    case il_op::variable: {
      const auto* sym = reinterpret_cast<const symbol*>(n->sym);
      return norm(rig.env[sym - rig.vars], size, type);
    }
    case il_op::convert: return norm(static_cast<uint32_t>(op(0)), size, type);
    // Unsigned arithmetic wraps instead of overflowing. Negating INT32_MIN at size 4 gives
    // INT32_MIN again.
    case il_op::negate: return norm(0u - static_cast<uint32_t>(op(0)), size, type);
    case il_op::bit_not: return norm(~static_cast<uint32_t>(op(0)), size, type);
    // The absolute value of the most negative value wraps back to itself.
    case il_op::absolute: { int32_t a = op(0); return norm(a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a), size, type); }
    case il_op::logical_not: return norm(op(0) == 0 ? 1u : 0u, size, type);
    case il_op::add_immediate: return norm(static_cast<uint32_t>(op(0)) + static_cast<uint32_t>(n->value), size, type);
    case il_op::sub_immediate: return norm(static_cast<uint32_t>(op(0)) - static_cast<uint32_t>(n->value), size, type);
    default: break;
  }
  if (n->opcode >= il_op::cmp_eq && n->opcode <= il_op::cmp_ne) {
    // Compare operands keep their own widths. Signedness comes from operand 0, the right-hand
    // operand.
    int32_t a = op(1), b = op(0);
    bool sign = n->ops[0]->type == 5;
    bool r;
    auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (n->opcode) {
      case il_op::cmp_eq: r = a == b; break;
      case il_op::cmp_ge: r = sign ? a >= b : ua >= ub; break;
      case il_op::cmp_gt: r = sign ? a > b : ua > ub; break;
      case il_op::cmp_le: r = sign ? a <= b : ua <= ub; break;
      case il_op::cmp_lt: r = sign ? a < b : ua < ub; break;
      default: r = a != b; break;
    }
    return norm(r ? 1u : 0u, size, type);
  }
  const bool sign = type == 5;
  int32_t a = at_width(1), b = at_width(0);
  auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  uint32_t r = 0;
  // The count is taken modulo 32 to match the fixture's option setting. For example, a count of 33
  // shifts by 1.
  uint32_t k = ub & 31;
  if ((n->opcode == il_op::divide || n->opcode == il_op::remainder || n->opcode == il_op::modulo) && sign) {
    int32_t most_negative = size == 1 ? -128 : size == 2 ? -32768 : INT32_MIN;
    if (a == most_negative || b == most_negative) eval_undefined = true;
  }
  switch (n->opcode) {
    case il_op::add: case il_op::address_plus_int: r = ua + ub; break;
    case il_op::address_minus_int: r = ua - ub; break;
    case il_op::subtract: r = ua - ub; break;
    case il_op::multiply: r = ua * ub; break;
    case il_op::bit_and: r = ua & ub; break;
    case il_op::bit_or: r = ua | ub; break;
    case il_op::bit_xor: r = ua ^ ub; break;
    case il_op::shift_left: case il_op::shift_left_unsigned: r = ua << k; break;
    // Signed values shift their sign-extended form. Unsigned values are first cut to the node's
    // size so that no high bits shift in.
    case il_op::shift_right_arith: r = sign ? static_cast<uint32_t>(a >> k) : low_bits(ua, size) >> k; break;
    case il_op::shift_right_logical: r = low_bits(ua, size) >> k; break;
    case il_op::divide:
      if (b == 0) ADD_FAILURE() << "division by zero";
      else if (sign) r = (a == INT32_MIN && b == -1) ? ua : static_cast<uint32_t>(a / b);
      else r = low_bits(ua, size) / low_bits(ub, size);
      break;
    case il_op::remainder:
    case il_op::modulo: {
      if (b == 0) {
        ADD_FAILURE() << "remainder by zero";
        break;
      }
      if (sign) {
        // A divisor of -1 gives 0 directly, so INT32_MIN % -1 is never computed.
        int32_t m = b == -1 ? 0 : a % b;
        // Modulo adds the divisor's magnitude to a negative remainder. For example, -7 and 3 give
        // -1 + 3 = 2, and -7 and -3 also give 2.
        if (n->opcode == il_op::modulo && m < 0) m = static_cast<int32_t>(static_cast<uint32_t>(m) + (b < 0 ? 0u - ub : ub));
        r = static_cast<uint32_t>(m);
      } else {
        // Unsigned operands are divided at the node's own width.
        r = low_bits(ua, size) % low_bits(ub, size);
      }
      break;
    }
    default:
      ADD_FAILURE() << "no evaluation for opcode " << int(n->opcode);
  }
  return norm(r, size, type);
}

class SimplifyDiffTest : public testing::Test {
 protected:
  // The backend state is reset before and after each test, so every test starts clean and leaves
  // nothing behind.
  void SetUp() override {
    reset_backend_state();
    options[113] = 1;  // folded shifts take the count modulo 32, as the processor does
  }
  void TearDown() override { reset_backend_state(); }
};

TEST_F(SimplifyDiffTest, ResultsAgreeBeforeAndAfter) {
  constexpr int kTrees = 6000;
  constexpr int kInputs = 24;
  int changed = 0;
  for (uint32_t seed = 1; seed <= kTrees; ++seed) {
    diff_rig rig(seed);
    uint8_t type = rig.wide_type();
    // The root type is drawn first and the depth runs from 1 to 5.
    il_node* tree = rig.expr(type, 1 + static_cast<int>(rig.pick(5)));
    // simplify_tree is given a statement: the tree hangs under a store to vars[0].
    il_node* store = rig.node(il_op::store, tree->type, tree->size);
    store->sym = &rig.vars[0];
    store->set_aux(&rig.vars[0]);
    store->value = 77;  // never a self-assignment
    rig.attach(store, tree, 0);
    // attach counted only the tree's uses. The store's own counts are set to 1 here, as a single
    // root.
    store->uses = store->refs = 1;

    std::vector<std::vector<uint32_t>> inputs;
    std::vector<int32_t> expected;
    for (int i = 0; i < kInputs; ++i) {
      for (uint32_t& v : rig.env) v = static_cast<uint32_t>(rig.interesting());
      eval_undefined = false;
      // Expected values are taken before simplification, which changes the tree in place.
      int32_t value = eval(store->ops[0], rig);
      // An input that meets the undefined case is dropped, so fewer than 24 inputs may be compared
      // for a seed.
      if (eval_undefined) continue;
      inputs.emplace_back(rig.env, rig.env + kVariables);
      expected.push_back(value);
    }
    std::string before = dump_tree(store->ops[0]);
    // The flag is cleared first so that only this tree's simplification can set it. It is cleared
    // again afterwards so the next seed starts from false.
    restore_subtraction_flag = false;
    il_node* result = simplify_tree(store);
    if (restore_subtraction_flag) restore_subtractions(result);
    restore_subtraction_flag = false;
    ASSERT_EQ(result, store);
    std::string after = dump_tree(store->ops[0]);
    if (after != before) ++changed;
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::copy(inputs[i].begin(), inputs[i].end(), rig.env);
      // Both values are cut to the original tree's size and type, the width the store receives.
      int32_t got = norm(static_cast<uint32_t>(eval(store->ops[0], rig)), tree->size, tree->type);
      int32_t want = norm(static_cast<uint32_t>(expected[i]), tree->size, tree->type);
      if (got != want) {
        ADD_FAILURE() << "seed " << seed << " input " << i << ": " << want << " became " << got << "\n  before "
                      << before << "\n  after  " << after;
        // Only the first mismatching input of a seed is reported.
        break;
      }
    }
    release_node(store, true);
    ASSERT_EQ(live_node_count(), 0) << "seed " << seed << ": nodes leaked or freed twice\n  before " << before
                                    << "\n  after  " << after;
    // The run stops at the first failing seed, keeping the output short.
    if (HasFailure()) break;
  }
  // At least a quarter of the 6000 trees must change, so that a simplifier that rewrites little
  // cannot pass unnoticed.
  EXPECT_GT(changed, kTrees / 4);
}

}  // namespace
