// Constant folding and the algebraic identities: two-operand integer nodes
// whose right operand is a constant, the unary operators and conversions, and
// chains of add-immediate nodes. All arithmetic is on 32-bit two's-complement
// values; narrower results come only from conversion nodes.
//
// Rules that would change a value are kept to the types where they hold: a
// division by -1 is a negation and a remainder by -1 is 0 only for signed
// nodes (for unsigned ones the divisor is 0xFFFFFFFF); a power-of-two
// division or remainder becomes a shift or mask only when neither the node
// nor its dividend is signed; an address constant is never multiplied or
// divided (its offset is relative to a symbol whose address is not known).
#include <cstdint>

#include "common/errset.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"

namespace {

bool is_signed(const il_node* n) { return n->type == 5; }

// The value of a shift of x by c, by option slot 113 (the processor's
// count modulo 32 when set; mathematical shifts otherwise).
int32_t fold_shift(int op, int32_t x, int32_t c, bool signed_node) {
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  if (options[113] != 0) {
    uint32_t k = uc & 31;
    if (op == 48 || op == 50) return static_cast<int32_t>(ux << k);
    if (op == 49 && signed_node) return x >> k;
    return static_cast<int32_t>(ux >> k);
  }
  if (op == 48 || op == 50) {
    if (signed_node) return c > 31 ? 0 : static_cast<int32_t>(ux << (uc & 31));
    return uc > 31 ? 0 : static_cast<int32_t>(ux << uc);
  }
  if (op == 49 && signed_node) {
    if (c > 31) return x < 0 ? -1 : 0;
    return x >> (uc & 31);
  }
  return uc > 31 ? 0 : static_cast<int32_t>(ux >> uc);
}

int32_t fold_arith(int op, int32_t x, int32_t c, bool signed_node) {
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  switch (op) {
    case 13: return static_cast<int32_t>(ux + uc);
    case 16: return static_cast<int32_t>(ux * uc);
    case 14:
      if (signed_node) return c == -1 ? static_cast<int32_t>(0u - ux) : x / c;
      return static_cast<int32_t>(ux / uc);
    case 15:
    case 95: {
      int32_t r;
      if (signed_node) r = c == -1 ? 0 : x % c;
      else r = static_cast<int32_t>(ux % uc);
      // Modulo: the remainder made non-negative.
      if (op == 95 && signed_node && r < 0) r = static_cast<int32_t>(static_cast<uint32_t>(r) + (c < 0 ? 0u - uc : uc));
      return r;
    }
    case 44: return x & c;
    case 45: return x | c;
    case 46: return x ^ c;
    default: return 0;
  }
}

bool fold_compare(int op, int32_t x, int32_t c, bool signed_compare) {
  if (signed_compare) {
    switch (op) {
      case 18: return x == c;
      case 19: return x >= c;
      case 20: return x > c;
      case 21: return x <= c;
      case 22: return x < c;
      default: return x != c;
    }
  }
  auto ux = static_cast<uint32_t>(x);
  auto uc = static_cast<uint32_t>(c);
  switch (op) {
    case 18: return ux == uc;
    case 19: return ux >= uc;
    case 20: return ux > uc;
    case 21: return ux <= uc;
    case 22: return ux < uc;
    default: return ux != uc;
  }
}

// The node becomes an integer constant holding `value`, typed as X.
il_node* make_int_constant(il_node* n, int32_t value) {
  il_node* c = n->ops[0];
  il_node* x = n->ops[1];
  n->value = value;
  n->opcode = 27;
  n->type = x->type;
  n->size = x->size;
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
  n->opcode = 29;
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
  if (y->nops < 2 || y->ops[0]->opcode != 27) return n;
  il_node* c2 = y->ops[0];
  il_node* z = y->ops[1];
  int32_t v = op == 44 ? (c2->value & c->value) : op == 45 ? (c2->value | c->value) : (c2->value ^ c->value);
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
    {13, fold_when::c_zero, fold_do::keep_x},
    {13, fold_when::x_int, fold_do::fold_int},
    {13, fold_when::x_addr, fold_do::addr_plus_c},
    {13, fold_when::always, fold_do::add_immediate},
    {94, fold_when::c_zero, fold_do::keep_x},
    {94, fold_when::x_int, fold_do::unchanged},
    {94, fold_when::x_addr, fold_do::addr_plus_c},
    {94, fold_when::always, fold_do::add_immediate},
    {93, fold_when::x_addr, fold_do::addr_minus_c},
    {93, fold_when::c_zero, fold_do::keep_x},
    {93, fold_when::always, fold_do::add_immediate_negated},
    {14, fold_when::c_zero, fold_do::report_division},
    {14, fold_when::x_int, fold_do::fold_int},
    {14, fold_when::x_addr, fold_do::unchanged},   // an address is never divided
    {14, fold_when::c_one, fold_do::keep_x},
    {14, fold_when::c_minus_one_signed, fold_do::negate_x},
    {14, fold_when::c_pow2_unsigned, fold_do::shift_right_log2},
    {15, fold_when::c_zero, fold_do::report_remainder},
    {15, fold_when::x_int, fold_do::fold_int},
    {15, fold_when::c_unit_remainder, fold_do::zero_if_pure},
    {15, fold_when::c_pow2_signed, fold_do::unchanged},
    {15, fold_when::c_pow2, fold_do::mask},
    {95, fold_when::c_zero, fold_do::report_remainder},
    {95, fold_when::x_int, fold_do::fold_int},
    {95, fold_when::c_unit_remainder, fold_do::zero_if_pure},
    {95, fold_when::c_pow2, fold_do::mask},
    {16, fold_when::x_int, fold_do::fold_int},
    {16, fold_when::x_addr, fold_do::unchanged},   // an address is never multiplied
    {16, fold_when::c_zero, fold_do::zero_if_pure},
    {16, fold_when::c_one, fold_do::keep_x},
    {16, fold_when::c_minus_one, fold_do::negate_x},
    {16, fold_when::c_pow2, fold_do::shift_left_log2},
    {44, fold_when::x_int, fold_do::fold_int},
    {44, fold_when::c_zero, fold_do::zero_if_pure},
    {44, fold_when::c_minus_one, fold_do::keep_x},
    {44, fold_when::x_same_single_use, fold_do::combine},
    {45, fold_when::x_int, fold_do::fold_int},
    {45, fold_when::c_minus_one, fold_do::minus_one_if_pure},
    {45, fold_when::c_zero, fold_do::keep_x},
    {45, fold_when::x_same_single_use, fold_do::combine},
    {46, fold_when::x_int, fold_do::fold_int},
    {46, fold_when::c_minus_one, fold_do::bitwise_not},
    {46, fold_when::c_zero, fold_do::keep_x},
    {46, fold_when::x_same_single_use, fold_do::combine},
    {18, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {18, fold_when::x_int, fold_do::fold_int},
    {19, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {19, fold_when::x_int, fold_do::fold_int},
    {20, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {20, fold_when::x_int, fold_do::fold_int},
    {21, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {21, fold_when::x_int, fold_do::fold_int},
    {22, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {22, fold_when::x_int, fold_do::fold_int},
    {23, fold_when::x_addr_c_zero, fold_do::address_to_one},
    {23, fold_when::x_int, fold_do::fold_int},
    {48, fold_when::x_int, fold_do::fold_int},
    {48, fold_when::c_negative_signed, fold_do::opposite_shift},
    {48, fold_when::c_zero, fold_do::keep_x},
    {50, fold_when::x_int, fold_do::fold_int},
    {50, fold_when::c_negative_signed, fold_do::opposite_shift},
    {50, fold_when::c_zero, fold_do::keep_x},
    {49, fold_when::x_int, fold_do::fold_int},
    {49, fold_when::c_negative_signed, fold_do::opposite_shift},
    {49, fold_when::c_zero, fold_do::keep_x},
    {51, fold_when::x_int, fold_do::fold_int},
    {51, fold_when::c_negative_signed, fold_do::opposite_shift},
    {51, fold_when::c_zero, fold_do::keep_x},
    {24, fold_when::no_fold_mark, fold_do::unchanged},
    {24, fold_when::always, fold_do::subscript_offset},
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
    case fold_when::x_int: return xop == 27;
    case fold_when::x_addr: return xop == 29;
    case fold_when::x_addr_c_zero: return xop == 29 && c == 0;
    case fold_when::x_same_single_use: return xop == n->opcode && x->uses <= 1;
    case fold_when::no_fold_mark: return n->offset == 1;
  }
  return false;
}

// The value of x op c for the opcodes that fold two constants.
int32_t fold_value(int op, const il_node* n, const il_node* c_node, int32_t x, int32_t c) {
  const bool signed_node = is_signed(n);
  if (op >= 18 && op <= 23) return fold_compare(op, x, c, c_node->type == 5) ? 1 : 0;
  if (op >= 48 && op <= 51) return fold_shift(op, x, c, signed_node);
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
        il_node* r = make_int_constant(n, fold_value(op, n, c_node, x->value, c));
        if (op >= 18 && op <= 23) {
          r->type = 5;
          r->size = 4;
        }
        return r;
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
        n->opcode = 51;
        set_constant(n, log2_exact(c));
        return n;
      case fold_do::shift_left_log2:
        set_constant(n, log2_exact(c));
        n->opcode = is_signed(x) ? 48 : 50;
        return n;
      case fold_do::mask:
        n->opcode = 44;
        n->type = x->type;
        n->size = x->size;
        set_constant(n, c - 1);
        return n;
      case fold_do::zero_if_pure:
        return has_side_effects(x) ? n : make_int_constant(n, 0);
      case fold_do::minus_one_if_pure:
        return has_side_effects(x) ? n : make_int_constant(n, -1);
      case fold_do::bitwise_not:
        return unary_over_x(n, 97);
      case fold_do::combine:
        return combine_constants(n, op);
      case fold_do::address_to_one:
        x = n->ops[1] = unshare(x);
        x->opcode = 27;
        x->value = 1;
        x->sym = nullptr;
        x->form = 6;
        x->aux = 0;
        x->offset = 0;
        xop = 27;
        continue;
      case fold_do::opposite_shift: {
        static const uint8_t opposite[4] = {49, 48, 51, 50};  // for 48, 49, 50, 51
        n->opcode = opposite[op - 48];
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

int32_t extend(int32_t v, int size, bool sign) {
  if (size == 1) return sign ? static_cast<int8_t>(v) : static_cast<uint8_t>(v);
  if (size == 2) return sign ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
  return v;
}

bool valid_size(int size) { return size == 1 || size == 2 || size == 4; }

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
  if (x->opcode == 27 && is_integer_type(x->type) && is_integer_type(n->type)) {
    int32_t v = x->value;
    int32_t r = v;
    switch (n->opcode) {
      case 1: r = v >= 0 ? v : static_cast<int32_t>(0u - static_cast<uint32_t>(v)); break;
      case 2: r = static_cast<int32_t>(0u - static_cast<uint32_t>(v)); break;
      case 3: r = v == 0 ? 1 : 0; break;
      case 97: r = ~v; break;
      case 65:
        if (valid_size(n->size) && valid_size(x->size))
          r = extend(extend(v, x->size, x->type == 5), n->size, n->type == 5);
        break;
      default: return n;
    }
    n->opcode = 27;
    n->value = r;
    n->need = 1;
    n->nops = 0;
    n->ops[0] = nullptr;
    n->sym = x->sym;
    n->aux = x->aux;
    release_node(x, true);
    if (n->type == 4 && n->value == 0) n->type = 5;
    return n;
  }
  if (n->opcode != 65 || !is_integer_type(n->type)) return n;
  if (n->type == x->type) {
    if (x->opcode == 65 && x->nops >= 1 && n->size <= x->size) {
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
  if (x->opcode == 65 && x->nops >= 1 && x->size >= n->size && x->ops[0]->size == n->size) {
    il_node* y = x->ops[0];
    if (y->type == n->type) {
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
  if (x->opcode == 3 && x->size < n->size && x->nops >= 1 && is_integer_type(x->ops[0]->type) &&
      x->ops[0]->size != x->size && x->uses == 1)
    x->size = x->ops[0]->size;
  return n;
}

il_node* simplify_add_immediate(il_node* n) {
  if (n->nops < 1 || n->ops[0] == nullptr) return n;
  il_node* x = n->ops[0];
  const int32_t k = n->value;
  if (x->opcode == 5 && x->nops >= 1) {
    il_node* y = x->ops[0];
    const int32_t k2 = x->value;
    if (n->opcode == 5) {
      n->value = static_cast<int32_t>(static_cast<uint32_t>(k) + static_cast<uint32_t>(k2));
    } else {
      auto d = static_cast<int32_t>(static_cast<uint32_t>(k2) - static_cast<uint32_t>(k));
      if (d < 0) {
        n->value = static_cast<int32_t>(0u - static_cast<uint32_t>(d));
      } else {
        n->opcode = 5;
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
  } else if (x->opcode == 27) {
    uint32_t sum = n->opcode == 5 ? static_cast<uint32_t>(x->value) + static_cast<uint32_t>(k)
                                  : static_cast<uint32_t>(x->value) - static_cast<uint32_t>(k);
    n->opcode = 27;
    n->value = static_cast<int32_t>(sum);
    n->need = 1;
    n->nops = 0;
    n->ops[0] = nullptr;
    n->sym = x->sym;
    n->aux = x->aux;
    release_node(x, true);
    return n;
  } else if (x->opcode == 29 && x->uses == 1) {
    int32_t offset = static_cast<int32_t>(n->opcode == 5 ? static_cast<uint32_t>(x->offset) + static_cast<uint32_t>(k)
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
  if ((n->opcode == 4 || n->opcode == 5) && n->value == 0) return replace_by_operand(n, n->ops[0]);
  if (n->opcode == 4) {
    n->opcode = 5;
    n->value = static_cast<int32_t>(0u - static_cast<uint32_t>(n->value));
  }
  return n;
}
