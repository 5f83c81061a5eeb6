// Constant folding and the algebraic identities: two-operand integer nodes
// whose right operand is a constant, the unary operators and conversions, and
// chains of add-immediate nodes. The arithmetic is on 32-bit two's-complement
// values; a folded value then takes its node's size and signedness, so that
// a 1- or 2-byte operation wraps as it does when it runs (1 - (short)-32768
// is -32767 in 16 bits), whoever reads the constant: a store, a relation
// folded here or made at run time, a jump on the value. A constant a
// relation or a jump reads is read at its own size the same way.
//
// Rules that would change a value are kept to the types where they hold: a
// division by -1 is a negation and a remainder by -1 is 0 only for signed
// nodes (for unsigned ones the divisor is 0xFFFFFFFF); a power-of-two
// division or remainder becomes a shift or mask only when neither the node
// nor its dividend is signed; an address constant is never multiplied or
// divided (its offset is relative to a symbol whose address is not known).
#include <cstdint>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"

namespace {

bool is_signed(const il_node* n) { return n->type == 5; }

// The opposite shift: a negative constant count of a signed node shifts the
// other way by -c.
int opposite_shift(int op) {
  static const uint8_t opposite[4] = {il_op::shift_right_arith, il_op::shift_left, il_op::shift_right_logical,
                                      il_op::shift_left_unsigned};  // from shift_left on
  return opposite[op - il_op::shift_left];
}

// The value of a shift of x by c, by option slot 113 (the processor's
// count modulo 32 when set; mathematical shifts otherwise). A negative count
// reaching here (the most negative int, or any on an unsigned node) is above
// 31, as the code made for a constant count takes it.
int32_t fold_shift(int op, int32_t x, int32_t c, bool signed_node) {
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  const bool out = options[113] == 0 && uc > 31;
  const uint32_t k = uc & 31;
  if (op == il_op::shift_left || op == il_op::shift_left_unsigned) return out ? 0 : static_cast<int32_t>(ux << k);
  if (op == il_op::shift_right_arith && signed_node) return out ? (x < 0 ? -1 : 0) : x >> k;
  return out ? 0 : static_cast<int32_t>(ux >> k);
}

int32_t fold_arith(int op, int32_t x, int32_t c, bool signed_node) {
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  switch (op) {
    case il_op::add: return static_cast<int32_t>(ux + uc);
    case il_op::multiply: return static_cast<int32_t>(ux * uc);
    case il_op::divide:
      if (signed_node) return c == -1 ? static_cast<int32_t>(0u - ux) : x / c;
      return static_cast<int32_t>(ux / uc);
    case il_op::remainder:
    case il_op::modulo: {
      int32_t r;
      if (signed_node) r = c == -1 ? 0 : x % c;
      else r = static_cast<int32_t>(ux % uc);
      // Modulo: the remainder made non-negative.
      if (op == il_op::modulo && signed_node && r < 0)
        r = static_cast<int32_t>(static_cast<uint32_t>(r) + (c < 0 ? 0u - uc : uc));
      return r;
    }
    case il_op::bit_and: return x & c;
    case il_op::bit_or: return x | c;
    case il_op::bit_xor: return x ^ c;
    default: return 0;
  }
}

bool fold_compare(int op, int32_t x, int32_t c, bool signed_compare) {
  if (signed_compare) {
    switch (op) {
      case il_op::cmp_eq: return x == c;
      case il_op::cmp_ge: return x >= c;
      case il_op::cmp_gt: return x > c;
      case il_op::cmp_le: return x <= c;
      case il_op::cmp_lt: return x < c;
      default: return x != c;
    }
  }
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  switch (op) {
    case il_op::cmp_eq: return ux == uc;
    case il_op::cmp_ge: return ux >= uc;
    case il_op::cmp_gt: return ux > uc;
    case il_op::cmp_le: return ux <= uc;
    case il_op::cmp_lt: return ux < uc;
    default: return ux != uc;
  }
}

// The node becomes an integer constant of its own type and size holding
// `value` at that size. (Typed as X, a 1-byte X under a 4-byte operation
// would hold a 4-byte value, and an X of the other signedness would change
// how the relations that read the constant compare.)
il_node* make_int_constant(il_node* n, int32_t value) {
  il_node* c = n->ops[0];
  il_node* x = n->ops[1];
  n->value = value_at_size(value, n->size, is_signed(n));
  n->opcode = il_op::int_constant;
  n->need = 1;
  n->sym = nullptr;
  n->aux = 0;
  n->nops = 0;
  n->ops[0] = n->ops[1] = nullptr;
  release_node(x, true);
  release_node(c, true);
  return n;
}

// The node becomes X's address constant with offset `offset`.
il_node* make_address_constant(il_node* n, int32_t offset) {
  il_node* c = n->ops[0];
  il_node* x = n->ops[1];
  n->offset = offset;
  n->opcode = il_op::address_constant;
  n->type = x->type;
  n->size = x->size;
  n->value = x->value;
  n->sym = x->sym;
  n->aux = x->aux;
  n->need = 1;
  n->nops = 0;
  n->ops[0] = n->ops[1] = nullptr;
  release_node(x, true);
  release_node(c, true);
  return n;
}

il_node* keep_other_operand(il_node* n) {
  il_node* c = n->ops[0];
  il_node* x = n->ops[1];
  if (n->uses <= 1) {
    n->nops = 0;
    release_node(c, true);
    release_node(n, false);
    return x;
  }
  if (x->nops <= 2) {
    uint16_t uses = n->uses, refs = n->refs;
    il_node* next = n->next;
    il_node* prev = n->prev;
    for (int i = 0; i < x->nops; ++i) add_use(x->ops[i]);
    copy_node(n, x);
    n->uses = uses;
    n->refs = refs;
    n->next = next;
    n->prev = prev;
    release_node(c, true);
    release_node(x, true);
    return n;
  }
  --n->uses;
  --n->refs;
  add_use(x);
  return x;
}

// Turns the node into opcode `op` over X alone (C dropped).
il_node* unary_over_x(il_node* n, int op) {
  il_node* x = n->ops[1];
  n->opcode = static_cast<uint8_t>(op);
  n->type = x->type;
  n->size = x->size;
  drop_operand1(n);
  n->need = static_cast<int16_t>(x->need + 1);
  return n;
}

il_node* negate_x(il_node* n) {
  unary_over_x(n, 2);
  restore_subtraction_flag = true;
  return n;
}

// C's value becomes `value`, on a private copy when C is shared.
void set_constant(il_node* n, int32_t value) {
  n->ops[0] = unshare(n->ops[0]);
  n->ops[0]->value = value;
}

il_node* combine_constants(il_node* n, int op) {
  il_node* c = n->ops[0];
  il_node* y = n->ops[1];
  if (y->nops < 2 || y->ops[0]->opcode != il_op::int_constant) return n;
  il_node* c2 = y->ops[0];
  il_node* z = y->ops[1];
  int32_t v = op == il_op::bit_and  ? (c2->value & c->value)
              : op == il_op::bit_or ? (c2->value | c->value)
                                    : (c2->value ^ c->value);
  set_constant(n, v);
  add_use(z);
  n->ops[1] = z;
  n->need = static_cast<int16_t>(z->need + 1);
  release_node(y, true);
  return simplify_binop(n);
}

// Message 18 or 25 for a constant zero divisor, once per node.
void report_zero_divisor(il_node* n, int16_t message) {
  if ((n->flags2 & 0x01) != 0) return;
  n->flags2 |= 0x01;
  if (n->line != 0xFFFF) ErrSet(MOD_NONE, message, SEV_INFO, __LINE__, n->line);
}

int32_t lower_bound(const il_node* n) { return n->side != nullptr ? static_cast<int32_t>(n->side->word[3]) : 0; }

}  // namespace

int log2_exact(int32_t v) {
  if (v <= 1 || (v & (v - 1)) != 0) return 0;
  int k = 0;
  while ((v >> k) != 1) ++k;
  return k;
}

namespace {

// The folding rules of a two-operand node op(X, C) with C an integer
// constant: rows tried top to bottom among those of the node's opcode; the
// first whose condition holds gives the action. A row marked `then_next`
// rewrites and goes on with the following rows.
enum class fold_when : uint8_t {
  always,
  c_zero,
  c_one,
  c_minus_one,
  c_minus_one_signed,        // c = -1 on a signed node (unsigned: 0xFFFFFFFF)
  c_unit_remainder,          // c = 1, or c = -1 on a signed node
  c_pow2,                    // c = 2^k, k >= 1
  c_pow2_unsigned,           // ... and neither the node nor X is signed
  c_pow2_signed,             // ... and the node or X is signed
  c_negative_signed,         // c < 0 on a signed node
  x_int,
  x_addr,
  x_addr_c_zero,
  x_same_single_use,         // X has the node's opcode and at most one use
  no_fold_mark,              // the subscript's offset is 1
};

enum class fold_do : uint8_t {
  unchanged,
  keep_x,
  fold_int,                  // constant of x op c
  addr_plus_c,               // address constant, offset o + c
  addr_minus_c,              // address constant, offset o - c
  add_immediate,             // X + c
  add_immediate_negated,     // X + -c
  report_division,           // message 18, unchanged
  report_remainder,          // message 25, unchanged
  negate_x,
  shift_right_log2,          // logical shift right by k
  shift_left_log2,           // shift left by k (48 signed X, else 50)
  mask,                      // and with c - 1
  zero_if_pure,              // 0 when X has no side effects
  minus_one_if_pure,         // -1 when X has no side effects
  bitwise_not,
  combine,                   // combine_constants
  address_to_one,            // X becomes the constant 1 (then the next rows)
  opposite_shift,            // the opposite shift by -c
  subscript_offset,          // the subscript becomes an add-immediate
};

struct fold_rule {
  uint8_t opcode;
  fold_when when;
  fold_do action;
};

constexpr fold_rule kFoldRules[] = {
    {il_op::add, fold_when::c_zero, fold_do::keep_x},
    {il_op::add, fold_when::x_int, fold_do::fold_int},
    {il_op::add, fold_when::x_addr, fold_do::addr_plus_c},
    {il_op::add, fold_when::always, fold_do::add_immediate},
    {il_op::address_plus_int, fold_when::c_zero, fold_do::keep_x},
    {il_op::address_plus_int, fold_when::x_int, fold_do::unchanged},
    {il_op::address_plus_int, fold_when::x_addr, fold_do::addr_plus_c},
    {il_op::address_plus_int, fold_when::always, fold_do::add_immediate},
    {il_op::address_minus_int, fold_when::x_addr, fold_do::addr_minus_c},
    {il_op::address_minus_int, fold_when::c_zero, fold_do::keep_x},
    {il_op::address_minus_int, fold_when::always, fold_do::add_immediate_negated},
    {il_op::divide, fold_when::c_zero, fold_do::report_division},
    {il_op::divide, fold_when::x_int, fold_do::fold_int},
    {il_op::divide, fold_when::x_addr, fold_do::unchanged},   // an address is never divided
    {il_op::divide, fold_when::c_one, fold_do::keep_x},
    {il_op::divide, fold_when::c_minus_one_signed, fold_do::negate_x},
    {il_op::divide, fold_when::c_pow2_unsigned, fold_do::shift_right_log2},
    {il_op::remainder, fold_when::c_zero, fold_do::report_remainder},
    {il_op::remainder, fold_when::x_int, fold_do::fold_int},
    {il_op::remainder, fold_when::c_unit_remainder, fold_do::zero_if_pure},
    {il_op::remainder, fold_when::c_pow2_signed, fold_do::unchanged},
    {il_op::remainder, fold_when::c_pow2, fold_do::mask},
    {il_op::modulo, fold_when::c_zero, fold_do::report_remainder},
    {il_op::modulo, fold_when::x_int, fold_do::fold_int},
    {il_op::modulo, fold_when::c_unit_remainder, fold_do::zero_if_pure},
    {il_op::modulo, fold_when::c_pow2, fold_do::mask},
    {il_op::multiply, fold_when::x_int, fold_do::fold_int},
    {il_op::multiply, fold_when::x_addr, fold_do::unchanged},   // an address is never multiplied
    {il_op::multiply, fold_when::c_zero, fold_do::zero_if_pure},
    {il_op::multiply, fold_when::c_one, fold_do::keep_x},
    {il_op::multiply, fold_when::c_minus_one, fold_do::negate_x},
    {il_op::multiply, fold_when::c_pow2, fold_do::shift_left_log2},
    {il_op::bit_and, fold_when::x_int, fold_do::fold_int},
    {il_op::bit_and, fold_when::c_zero, fold_do::zero_if_pure},
    {il_op::bit_and, fold_when::c_minus_one, fold_do::keep_x},
    {il_op::bit_and, fold_when::x_same_single_use, fold_do::combine},
    {il_op::bit_or, fold_when::x_int, fold_do::fold_int},
    {il_op::bit_or, fold_when::c_minus_one, fold_do::minus_one_if_pure},
    {il_op::bit_or, fold_when::c_zero, fold_do::keep_x},
    {il_op::bit_or, fold_when::x_same_single_use, fold_do::combine},
    {il_op::bit_xor, fold_when::x_int, fold_do::fold_int},
    {il_op::bit_xor, fold_when::c_minus_one, fold_do::bitwise_not},
    {il_op::bit_xor, fold_when::c_zero, fold_do::keep_x},
    {il_op::bit_xor, fold_when::x_same_single_use, fold_do::combine},
    {il_op::cmp_eq, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_eq, fold_when::x_int, fold_do::fold_int},
    {il_op::cmp_ge, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_ge, fold_when::x_int, fold_do::fold_int},
    {il_op::cmp_gt, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_gt, fold_when::x_int, fold_do::fold_int},
    {il_op::cmp_le, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_le, fold_when::x_int, fold_do::fold_int},
    {il_op::cmp_lt, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_lt, fold_when::x_int, fold_do::fold_int},
    {il_op::cmp_ne, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {il_op::cmp_ne, fold_when::x_int, fold_do::fold_int},
    {il_op::shift_left, fold_when::x_int, fold_do::fold_int},
    {il_op::shift_left, fold_when::c_negative_signed, fold_do::opposite_shift},
    {il_op::shift_left, fold_when::c_zero, fold_do::keep_x},
    {il_op::shift_left_unsigned, fold_when::x_int, fold_do::fold_int},
    {il_op::shift_left_unsigned, fold_when::c_negative_signed, fold_do::opposite_shift},
    {il_op::shift_left_unsigned, fold_when::c_zero, fold_do::keep_x},
    {il_op::shift_right_arith, fold_when::x_int, fold_do::fold_int},
    {il_op::shift_right_arith, fold_when::c_negative_signed, fold_do::opposite_shift},
    {il_op::shift_right_arith, fold_when::c_zero, fold_do::keep_x},
    {il_op::shift_right_logical, fold_when::x_int, fold_do::fold_int},
    {il_op::shift_right_logical, fold_when::c_negative_signed, fold_do::opposite_shift},
    {il_op::shift_right_logical, fold_when::c_zero, fold_do::keep_x},
    {il_op::subscript, fold_when::no_fold_mark, fold_do::unchanged},
    {il_op::subscript, fold_when::always, fold_do::subscript_offset},
};

bool fold_condition(fold_when when, const il_node* n, const il_node* x, int xop, int32_t c) {
  const bool signed_node = is_signed(n);
  switch (when) {
    case fold_when::always: return true;
    case fold_when::c_zero: return c == 0;
    case fold_when::c_one: return c == 1;
    case fold_when::c_minus_one: return c == -1;
    case fold_when::c_minus_one_signed: return c == -1 && signed_node;
    case fold_when::c_unit_remainder: return c == 1 || (c == -1 && signed_node);
    case fold_when::c_pow2: return log2_exact(c) != 0;
    case fold_when::c_pow2_unsigned: return log2_exact(c) != 0 && !signed_node && !is_signed(x);
    case fold_when::c_pow2_signed: return log2_exact(c) != 0 && (signed_node || is_signed(x));
    case fold_when::c_negative_signed: return c < 0 && signed_node;
    case fold_when::x_int: return xop == il_op::int_constant;
    case fold_when::x_addr: return xop == il_op::address_constant;
    case fold_when::x_addr_c_zero: return xop == il_op::address_constant && c == 0;
    case fold_when::x_same_single_use: return xop == n->opcode && x->uses <= 1;
    case fold_when::no_fold_mark: return n->offset == 1;
  }
  return false;
}

// The value of X op C for the opcodes that fold two constants. A relation
// reads each constant at its own size; an operation reads X at its own size
// and signedness (a logical right shift shifts the bits of that size, a
// division divides the value of that type); C, a divisor or a shift count,
// is used as it stands.
int32_t fold_value(int op, const il_node* n, const il_node* c_node, const il_node* x_node) {
  const bool signed_node = is_signed(n);
  if (op >= il_op::cmp_eq && op <= il_op::cmp_ne)
    return fold_compare(op, value_at_size(x_node->value, x_node->size, is_signed(x_node)),
                        value_at_size(c_node->value, c_node->size, is_signed(c_node)), is_signed(c_node))
               ? 1
               : 0;
  const int32_t c = c_node->value;
  if (op >= il_op::shift_left && op <= il_op::shift_right_logical) {
    // A negative count on a signed node is the opposite shift by -c, as the
    // node is rewritten when X is not a constant: x << -2 is x >> 2 whatever
    // x is.
    int32_t count = c;
    if (signed_node && c < 0) {
      op = opposite_shift(op);
      count = static_cast<int32_t>(0u - static_cast<uint32_t>(c));
    }
    const bool arithmetic = op == il_op::shift_right_arith && signed_node;
    const bool logical = op == il_op::shift_right_logical || (op == il_op::shift_right_arith && !signed_node);
    int32_t x = x_node->value;
    if (arithmetic || logical) x = value_at_size(x, n->size, arithmetic);
    return fold_shift(op, x, count, signed_node);
  }
  int32_t x = value_at_size(x_node->value, n->size, signed_node);
  return fold_arith(op, x, c, signed_node);
}

}  // namespace

il_node* fold_constant_operand(il_node* n, int op, il_node* c_node, il_node* x, int xop) {
  const int32_t c = c_node->value;
  for (const fold_rule& rule : kFoldRules) {
    if (rule.opcode != op || !fold_condition(rule.when, n, x, xop, c)) continue;
    switch (rule.action) {
      case fold_do::unchanged:
        return n;
      case fold_do::keep_x:
        return keep_other_operand(n);
      case fold_do::fold_int: {
        const int32_t value = fold_value(op, n, c_node, x);
        const bool relation = op >= il_op::cmp_eq && op <= il_op::cmp_ne;
        if (relation) {
          n->type = 5;
          n->size = 4;
        }
        return make_int_constant(n, value);
      }
      case fold_do::addr_plus_c:
        return make_address_constant(n, static_cast<int32_t>(static_cast<uint32_t>(x->offset) + static_cast<uint32_t>(c)));
      case fold_do::addr_minus_c:
        return make_address_constant(n, static_cast<int32_t>(static_cast<uint32_t>(x->offset) - static_cast<uint32_t>(c)));
      case fold_do::add_immediate:
        unary_over_x(n, 5);
        n->value = c;
        return n;
      case fold_do::add_immediate_negated:
        unary_over_x(n, 5);
        n->value = static_cast<int32_t>(0u - static_cast<uint32_t>(c));
        return n;
      case fold_do::report_division:
        report_zero_divisor(n, 18);
        return n;
      case fold_do::report_remainder:
        report_zero_divisor(n, 25);
        return n;
      case fold_do::negate_x:
        return negate_x(n);
      case fold_do::shift_right_log2:
        n->opcode = il_op::shift_right_logical;
        set_constant(n, log2_exact(c));
        return n;
      case fold_do::shift_left_log2:
        set_constant(n, log2_exact(c));
        n->opcode = is_signed(x) ? 48 : 50;
        return n;
      case fold_do::mask:
        n->opcode = il_op::bit_and;
        n->type = x->type;
        n->size = x->size;
        set_constant(n, c - 1);
        return n;
      case fold_do::zero_if_pure:
        return has_side_effects(x) ? n : make_int_constant(n, 0);
      case fold_do::minus_one_if_pure:
        return has_side_effects(x) ? n : make_int_constant(n, -1);
      case fold_do::bitwise_not: {
        // The not keeps the node's type and size: X may be typed otherwise
        // (a relation's int under an unsigned operation), and a relation
        // that reads the result compares by its type.
        const uint8_t type = n->type;
        const int32_t size = n->size;
        unary_over_x(n, 97);
        n->type = type;
        n->size = size;
        return n;
      }
      case fold_do::combine:
        return combine_constants(n, op);
      case fold_do::address_to_one:
        x = n->ops[1] = unshare(x);
        x->opcode = il_op::int_constant;
        x->value = 1;
        x->sym = nullptr;
        x->form = 6;
        x->aux = 0;
        x->offset = 0;
        xop = il_op::int_constant;
        continue;
      case fold_do::opposite_shift: {
        n->opcode = static_cast<uint8_t>(opposite_shift(op));
        set_constant(n, static_cast<int32_t>(0u - static_cast<uint32_t>(c)));
        return n;
      }
      case fold_do::subscript_offset: {
        int64_t scaled = (static_cast<int64_t>(c) - lower_bound(n)) * n->value;
        n->value = static_cast<int32_t>(static_cast<uint32_t>(scaled));
        n->offset = 0;
        n->aux = 0;
        n->side_words()->word[3] = 0;
        unary_over_x(n, 5);
        return simplify_add_immediate(n);
      }
    }
  }
  return n;
}

namespace {

// The node over its operand `from` only: the operand, with the node's
// bookkeeping (a shared node keeps its other uses and gives the operand one).
il_node* replace_by_operand(il_node* n, il_node* operand) {
  if (n->uses > 1) {
    add_use(operand);
    --n->uses;
    --n->refs;
  } else {
    n->nops = 0;
    release_node(n, false);
  }
  return operand;
}

}  // namespace

il_node* simplify_unary(il_node* n) {
  if (n->nops < 1 || n->ops[0] == nullptr) return n;
  il_node* x = n->ops[0];
  if (x->opcode == il_op::int_constant && is_integer_type(x->type) && is_integer_type(n->type)) {
    int32_t v = value_at_size(x->value, x->size, is_signed(x));
    int32_t r = v;
    switch (n->opcode) {
      case il_op::absolute: {
        // Of the value read as signed, as the generated code takes it (and
        // as a 4-byte value always is): the byte 200 gives 56.
        int32_t s = value_at_size(x->value, x->size, true);
        r = s >= 0 ? s : static_cast<int32_t>(0u - static_cast<uint32_t>(s));
        break;
      }
      case il_op::negate: r = static_cast<int32_t>(0u - static_cast<uint32_t>(v)); break;
      case il_op::logical_not: r = v == 0 ? 1 : 0; break;
      case il_op::bit_not: r = ~v; break;
      case il_op::convert: break;  // v at the node's size, below
      default: return n;
    }
    n->opcode = il_op::int_constant;
    n->value = value_at_size(r, n->size, is_signed(n));
    n->need = 1;
    n->nops = 0;
    n->ops[0] = nullptr;
    n->sym = x->sym;
    n->aux = x->aux;
    release_node(x, true);
    if (n->type == 4 && n->value == 0) n->type = 5;
    return n;
  }
  if (n->opcode != il_op::convert || !is_integer_type(n->type)) return n;
  if (n->type == x->type) {
    // Not when x is shared and converts a floating value: the floating value
    // would be shared instead, held on the x87 stack for the second
    // conversion, where x is computed once into an integer register.
    if (x->opcode == il_op::convert && x->nops >= 1 && n->size <= x->size &&
        !(x->uses > 1 && x->ops[0] != nullptr && x->ops[0]->type == 11)) {
      il_node* y = x->ops[0];
      if (x->uses > 1) add_use(y);
      n->ops[0] = y;
      n->need = static_cast<int16_t>(y->need + 1);
      if (x->uses <= 1) x->nops = 0;
      release_node(x, false);
      return n;
    }
    if (n->size == x->size) return replace_by_operand(n, x);
    return n;
  }
  // A conversion to a bit-field type (7, 8) is no identity: its value is the
  // field's, cut to the field's width, so the pair is kept.
  if (x->opcode == il_op::convert && x->nops >= 1 && x->size >= n->size && x->ops[0]->size == n->size &&
      x->type != 7 && x->type != 8) {
    il_node* y = x->ops[0];
    // A single cannot hold every 4-byte integer: (int)(float)x rounds x to
    // 24 significant bits, so only a wider floating type makes the pair an
    // identity.
    bool exact = x->type != 11 || n->size < 4 || x->size >= 8;
    if (y->type == n->type && exact) {
      // Both conversions go: the value is y.
      add_use(y);
      il_node* result = replace_by_operand(n, x);
      (void)result;
      release_node(x, true);
      return y;
    }
    if (is_integer_type(x->type)) {
      n->ops[0] = y;
      add_use(y);
      release_node(x, true);
      n->need = static_cast<int16_t>(y->need + 1);
    }
    return n;
  }
  if (x->opcode == il_op::logical_not && x->size < n->size && x->nops >= 1 && is_integer_type(x->ops[0]->type) &&
      x->ops[0]->size != x->size && x->uses == 1)
    x->size = x->ops[0]->size;
  return n;
}

il_node* simplify_add_immediate(il_node* n) {
  if (n->nops < 1 || n->ops[0] == nullptr) return n;
  il_node* x = n->ops[0];
  const int32_t k = n->value;
  if (x->opcode == il_op::add_immediate && x->nops >= 1) {
    il_node* y = x->ops[0];
    const int32_t k2 = x->value;
    if (n->opcode == il_op::add_immediate) {
      n->value = static_cast<int32_t>(static_cast<uint32_t>(k) + static_cast<uint32_t>(k2));
    } else {
      auto d = static_cast<int32_t>(static_cast<uint32_t>(k2) - static_cast<uint32_t>(k));
      if (d < 0) {
        n->value = static_cast<int32_t>(0u - static_cast<uint32_t>(d));
      } else {
        n->opcode = il_op::add_immediate;
        n->value = d;
      }
    }
    n->ops[0] = y;
    n->need = static_cast<int16_t>(y->need + 1);
    if (x->uses > 1) {
      add_use(y);
      --x->uses;
      --x->refs;
    } else {
      x->nops = 0;
      release_node(x, false);
    }
    x = y;
  } else if (x->opcode == il_op::int_constant) {
    uint32_t sum = n->opcode == il_op::add_immediate ? static_cast<uint32_t>(x->value) + static_cast<uint32_t>(k)
                                  : static_cast<uint32_t>(x->value) - static_cast<uint32_t>(k);
    n->opcode = il_op::int_constant;
    n->value = value_at_size(static_cast<int32_t>(sum), n->size, is_signed(n));
    n->need = 1;
    n->nops = 0;
    n->ops[0] = nullptr;
    n->sym = x->sym;
    n->aux = x->aux;
    release_node(x, true);
    return n;
  } else if (x->opcode == il_op::address_constant && x->uses == 1) {
    int32_t offset = static_cast<int32_t>(n->opcode == il_op::add_immediate ? static_cast<uint32_t>(x->offset) + static_cast<uint32_t>(k)
                                                         : static_cast<uint32_t>(x->offset) - static_cast<uint32_t>(k));
    uint16_t uses = n->uses, refs = n->refs;
    il_node* next = n->next;
    il_node* prev = n->prev;
    copy_node(n, x);
    n->uses = uses;
    n->refs = refs;
    n->next = next;
    n->prev = prev;
    n->offset = offset;
    release_node(x, true);
    return n;
  }
  if ((n->opcode == il_op::sub_immediate || n->opcode == il_op::add_immediate) && n->value == 0)
    return replace_by_operand(n, n->ops[0]);
  if (n->opcode == il_op::sub_immediate) {
    n->opcode = il_op::add_immediate;
    n->value = static_cast<int32_t>(0u - static_cast<uint32_t>(n->value));
  }
  return n;
}
