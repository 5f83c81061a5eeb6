// Normalisation of two-operand integer nodes: negations cancelled,
// subtractions made additions of a negation, the constant (or the cheaper
// operand) moved to operand 1, operations on widened values done at the
// narrow width when only the low part of the result is used, constants of
// nested operations moved outwards, chains of one commutative and
// associative opcode put into a fixed order; then constant folding.
//
// Narrowing is kept to what leaves the low part of the result unchanged: no
// division, remainder or modulo (a narrow divide can fault where the wide one
// does not), no logical right shift of a sign-extended value, and a result
// counts as "only the low part needed" only through integer operators whose
// low result bits depend on the low operand bits alone (never through a
// floating operation or a conversion between integer and floating types).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/simplify.h"
#include "driver/symbols.h"

namespace {

bool is_comparison(int op) { return op >= il_op::cmp_eq && op <= il_op::cmp_ne; }
bool is_ordered_comparison(int op) { return op >= il_op::cmp_ge && op <= il_op::cmp_lt; }
bool is_signed(int type) { return type == 5; }
constexpr int kFloatingType = 11;

int swapped_comparison(int op) {
  switch (op) {
    case il_op::cmp_ge: return il_op::cmp_le;
    case il_op::cmp_le: return il_op::cmp_ge;
    case il_op::cmp_gt: return il_op::cmp_lt;
    case il_op::cmp_lt: return il_op::cmp_gt;
    default: return op;
  }
}

int inverted_comparison(int op) {
  switch (op) {
    case il_op::cmp_eq: return il_op::cmp_ne;
    case il_op::cmp_ne: return il_op::cmp_eq;
    case il_op::cmp_ge: return il_op::cmp_lt;
    case il_op::cmp_lt: return il_op::cmp_ge;
    case il_op::cmp_gt: return il_op::cmp_le;
    case il_op::cmp_le: return il_op::cmp_gt;
    default: return op;
  }
}

// A relation of integer values (bit fields included): these order totally, so
// the inverse relation is the relation's negation. A floating relation is
// false both ways for a NaN operand, and a relation of 16:32 pointers other
// than eq tests inequality; neither has its negation as a relation.
bool negated_by_inverse(const il_node* c) {
  auto integer = [](const il_node* x) {
    return x != nullptr && (x->type == 1 || x->type == 2 || (x->type >= 4 && x->type <= 8));
  };
  return c->nops == 2 && integer(c->ops[0]) && integer(c->ops[1]);
}

// Opcodes whose result may be computed at a narrow width.
bool narrowable(int op) {
  return op == il_op::add || op == il_op::multiply || op == il_op::subtract || is_comparison(op) ||
         (op >= il_op::bit_and && op <= il_op::bit_xor) || (op >= il_op::shift_left && op <= il_op::shift_right_logical);
}

// A right shift that brings in zeros: the logical one, and the arithmetic one on an unsigned node.
// At a narrow width it would bring zeros in where the wide shift of a
// sign-extended value brings in copies of the sign.
bool logical_right_shift(const il_node* n) {
  return n->opcode == il_op::shift_right_logical || (n->opcode == il_op::shift_right_arith && !is_signed(n->type));
}

// Whether a right shift of b = conversion(y) gives the same low part when
// done on y at y's width: a zero-bringing shift needs y unsigned; an
// arithmetic shift of an unsigned y needs b really wider than y (then the
// value is not negative and the shift is a logical one).
bool right_shift_keeps_meaning(const il_node* n, const il_node* b, const il_node* y, int s) {
  if (logical_right_shift(n)) return !is_signed(s);
  if (n->opcode == il_op::shift_right_arith && !is_signed(s)) return b->size > y->size;
  return true;
}

// Operators through which only the low part of an operand reaches the low
// part of the result.
bool passes_low_part(int op) {
  switch (op) {
    case il_op::negate: case il_op::sub_immediate: case il_op::add_immediate: case il_op::add:
    case il_op::multiply: case il_op::subtract: case il_op::bit_and: case il_op::bit_or: case il_op::bit_xor:
    case il_op::shift_left: case il_op::shift_left_unsigned: case il_op::convert: case il_op::bit_not:
      return true;
    default:
      return false;
  }
}

// Takes the operand of a one-operand node out, releasing the node once.
il_node* take_operand(il_node* wrapper) {
  il_node* inner = wrapper->ops[0];
  if (wrapper->uses > 1) {
    add_use(inner);
    --wrapper->uses;
    --wrapper->refs;
  } else {
    wrapper->nops = 0;
    wrapper->ops[0] = nullptr;
    release_node(wrapper, false);
  }
  return inner;
}

bool representable(int32_t c, int size, bool sign) {
  if (size == 4) return true;
  if (sign) return size == 2 ? (c >= -32768 && c <= 32767) : (c >= -128 && c <= 127);
  auto u = static_cast<uint32_t>(c);
  return size == 2 ? u <= 0xFFFF : u <= 0xFF;
}

// n (already holding the narrow operands, typed S at the narrow size) becomes
// conversion(narrow operation): a new node takes the operation, n keeps its
// identity and becomes the conversion back to its own type and size.
il_node* rebuild_as_conversion(il_node* n, uint8_t wide_type, int32_t wide_size) {
  il_node* op_node = new_node(2);
  copy_node(op_node, n);
  op_node->uses = op_node->refs = 1;
  op_node->next = op_node->prev = nullptr;
  op_node->flags2 &= static_cast<uint8_t>(~0x01);
  il_node* r = simplify_binop(op_node);
  n->opcode = il_op::convert;
  n->type = wide_type;
  n->size = wide_size;
  n->value = 0;
  n->offset = 0;
  n->nops = 1;
  n->ops[0] = r;
  n->ops[1] = nullptr;
  n->need = static_cast<int16_t>(r->need + 1);
  return simplify_unary(n);
}

struct chain_entry_rec {
  il_node* leaf;
  il_node* parent;
  uint16_t slot;
  uint8_t rank;
};
chain_entry_rec* chain_buffer = nullptr;
int32_t chain_capacity = 0;

void reserve_chain(int32_t wanted) {
  if (wanted <= chain_capacity) return;
  int32_t grown = chain_capacity == 0 && wanted <= 50 ? 50 : wanted + 52;
  auto* buffer = static_cast<chain_entry_rec*>(std::realloc(chain_buffer, sizeof(chain_entry_rec) * grown));
  if (buffer == nullptr) {
    ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    return;
  }
  chain_buffer = buffer;
  chain_capacity = grown;
}

uint8_t chain_rank(const il_node* leaf) {
  switch (leaf->opcode) {
    case il_op::call: return 0;
    case il_op::variable: return 2;
    case il_op::address_constant: return 3;
    case il_op::int_constant: return 4;
    default: return 1;
  }
}

// Leaves of the chain of p's opcode, from the root downwards (iterative: a
// long chain must not exhaust the stack). Returns the count, 0 to give up.
int32_t collect_chain(il_node* root) {
  int op = root->opcode;
  int32_t k = 0;
  for (il_node* p = root;;) {
    if (p->uses != 1) return 0;
    reserve_chain(k + 2);
    if (p->ops[0]->opcode == op) {
      chain_buffer[k++] = {p->ops[1], p, 2, 0};
      p = p->ops[0];
    } else if (p->ops[1]->opcode == op) {
      chain_buffer[k++] = {p->ops[0], p, 1, 0};
      p = p->ops[1];
    } else {
      chain_buffer[k++] = {p->ops[0], p, 1, 0};
      chain_buffer[k++] = {p->ops[1], p, 2, 0};
      return k;
    }
  }
}

// Leaves of equal rank keep a fixed order: by opcode for rank 1, by the
// symbol's stream number (the order the symbols were declared) otherwise;
// never by where a record happens to lie in memory.
bool leaf_before(const chain_entry_rec& a, const chain_entry_rec& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank == 1) return a.leaf->opcode < b.leaf->opcode;
  uint32_t an = a.leaf->sym != nullptr ? a.leaf->sym->number : 0;
  uint32_t bn = b.leaf->sym != nullptr ? b.leaf->sym->number : 0;
  return an < bn;
}

void sort_chain(int32_t count) {
  std::vector<chain_entry_rec> leaves(chain_buffer, chain_buffer + count);
  for (auto& e : leaves) e.rank = chain_rank(e.leaf);
  std::stable_sort(leaves.begin(), leaves.end(), leaf_before);
  for (int32_t i = count - 1; i >= 0; --i) {
    chain_entry_rec& slot = chain_buffer[i];
    slot.parent->ops[slot.slot - 1] = leaves[i].leaf;
    recompute_need(slot.parent);
  }
}

// Step 3a: both operands are conversions. Returns n when nothing applies.
il_node* narrow_both(il_node* n, bool* done) {
  int op = n->opcode;
  il_node* a = n->ops[0];
  il_node* b = n->ops[1];
  if (a->nops < 1 || b->nops < 1) return n;
  il_node* x = a->ops[0];
  il_node* y = b->ops[0];
  if (!is_integer_type(x->type) || !is_integer_type(y->type)) return n;
  if (a->size < y->size || x->size != y->size || x->type != y->type || !narrowable(op)) return n;
  int s = x->type;
  int t = b->type;
  if (!right_shift_keeps_meaning(n, b, y, s)) return n;
  if (!is_comparison(op) && (n->uses != 1 || !only_low_part_needed(y, n))) return n;
  if (s != t && (is_signed(s) || is_signed(t)) && is_ordered_comparison(op)) {
    bool zero_extended_compared_signed = !is_signed(s) && is_signed(t) && a->size > y->size;
    if (zero_extended_compared_signed) {
      // the narrow unsigned compare gives the same order: narrow below
    } else if (is_signed(s) && !is_signed(t) && a->size > y->size) {
      a = n->ops[0] = unshare(a);
      b = n->ops[1] = unshare(b);
      a->size = x->size;
      b->size = y->size;
      *done = true;
      return simplify_binop(n);
    } else {
      return n;
    }
  }
  uint8_t wide_type = n->type;
  int32_t wide_size = n->size;
  n->ops[0] = take_operand(a);
  n->ops[1] = take_operand(b);
  --n->need;
  *done = true;
  if (is_comparison(op)) return simplify_binop(n);
  n->type = static_cast<uint8_t>(s);
  if (op == il_op::shift_right_arith && !is_signed(s) && n->size > y->size) n->opcode = il_op::shift_right_logical;
  if (op == il_op::add && s == 4) n->opcode = il_op::address_plus_int;
  n->size = x->size;
  return rebuild_as_conversion(n, wide_type, wide_size);
}

// Step 3b: operand 1 is a constant, operand 2 a conversion.
il_node* narrow_with_constant(il_node* n, bool* done) {
  int op = n->opcode;
  il_node* c = n->ops[0];
  il_node* b = n->ops[1];
  if (b->nops < 1) return n;
  il_node* y = b->ops[0];
  if (!is_integer_type(y->type) || b->size < y->size || !narrowable(op)) return n;
  int s = y->type;
  int t = b->type;
  if (!right_shift_keeps_meaning(n, b, y, s)) return n;
  if (!is_comparison(op) && (n->uses != 1 || !only_low_part_needed(y, n))) return n;
  if (!representable(c->value, y->size, is_signed(s))) return n;
  if (s != t && (is_signed(s) || is_signed(t)) && is_ordered_comparison(op)) {
    if (b->size > y->size && !is_signed(s)) {
      c = n->ops[0] = unshare(c);
      b = n->ops[1] = unshare(b);
      c->size = b->size = y->size;
      c->type = b->type = static_cast<uint8_t>(s);
      *done = true;
      return n;
    }
    return n;
  }
  uint8_t wide_type = n->type;
  int32_t wide_size = n->size;
  c = n->ops[0] = unshare(c);
  n->ops[1] = take_operand(b);
  c->size = y->size;
  c->type = static_cast<uint8_t>(s);
  c->value = value_at_size(c->value, y->size, is_signed(s));
  --n->need;
  *done = true;
  if (is_comparison(op)) return simplify_binop(n);
  n->size = y->size;
  n->type = static_cast<uint8_t>(s);
  if (op == il_op::shift_right_arith && !is_signed(s)) n->opcode = il_op::shift_right_logical;
  return rebuild_as_conversion(n, wide_type, wide_size);
}

}  // namespace

il_node* negate_tree(il_node* e) {
  if (e->opcode == il_op::add && e->uses == 1 && e->nops == 2) {
    e->ops[0] = negate_tree(e->ops[0]);
    e->ops[1] = negate_tree(e->ops[1]);
    recompute_need(e);
    return e;
  }
  if (e->opcode == il_op::negate && e->nops == 1) return take_operand(e);
  if (e->opcode == il_op::int_constant && (e->value == 0 || e->uses == 1)) {
    e->value = static_cast<int32_t>(0u - static_cast<uint32_t>(e->value));
    return e;
  }
  il_node* neg = new_made_node(1);
  neg->opcode = il_op::negate;
  neg->type = e->type;
  neg->size = e->size;
  neg->line = e->line;
  neg->ops[0] = e;
  neg->nops = 1;
  neg->need = static_cast<int16_t>(e->need + 1);
  return neg;
}

bool only_low_part_needed(const il_node* y, const il_node* from) {
  for (int32_t i = ancestor_stack.depth - 1; i >= 0; --i) {
    const il_node* p = ancestor_stack.nodes[i];
    if (p->uses > 1) return false;
    // A left shift passes the low part of the value it shifts, not of its
    // count: a count cut to its low bits can fall below 32 where the whole
    // count does not (200 + 61 in bytes is 5, and x << 261 is 0).
    const il_node* on_path = i == ancestor_stack.depth - 1 ? from : ancestor_stack.nodes[i + 1];
    if ((p->opcode == il_op::shift_left || p->opcode == il_op::shift_left_unsigned) && p->ops[1] != on_path)
      return false;
    // A floating operation, or a conversion to or from a floating type,
    // reads the whole value: the walk ends there. (Floating addition,
    // multiplication and negation share their opcodes with the integer
    // ones, and a narrowing conversion above them cuts the floating value,
    // not the integer one below.)
    if (p->type == kFloatingType) return false;
    if (p->opcode == il_op::convert && p->nops >= 1 && p->ops[0] != nullptr && p->ops[0]->type == kFloatingType)
      return false;
    if (is_comparison(p->opcode)) {
      const il_node* path = i == ancestor_stack.depth - 1 ? y : ancestor_stack.nodes[i + 1];
      const il_node* q = p->ops[0] == path ? p->ops[1] : p->ops[0];
      return q != nullptr && q->size <= y->size;
    }
    if (p->opcode == il_op::convert && p->size == y->size && p->type == y->type) return true;
    if (!passes_low_part(p->opcode)) return false;
  }
  return false;
}

void reorder_chain(il_node* n) {
  int32_t count = collect_chain(n);
  if (count > 0) sort_chain(count);
}

il_node* simplify_binop(il_node* n) {
  if (n->nops < 2 || n->ops[0] == nullptr || n->ops[1] == nullptr) return n;
  il_node* a = n->ops[0];
  il_node* b = n->ops[1];
  if (!is_integer_type(n->type) || !is_integer_type(a->type)) return n;
  int op = n->opcode;

  // 1. Negated operands.
  if (a->opcode == il_op::negate || b->opcode == il_op::negate) {
    if (op == il_op::add) restore_subtraction_flag = true;
    if (a->opcode == il_op::negate && b->opcode == il_op::negate && a->nops == 1 && b->nops == 1) {
      bool signed_node = is_signed(n->type);
      // -x + -y becomes -(x + y): n itself then holds x + y, so a shared n
      // (whose other users still want -x + -y) is left alone.
      if ((op == il_op::add || (op == il_op::remainder && signed_node)) && n->uses <= 1) {
        n->ops[0] = take_operand(a);
        n->ops[1] = take_operand(b);
        --n->need;
        il_node* r = simplify_binop(n);
        il_node* neg = new_made_node(1);
        neg->opcode = il_op::negate;
        neg->type = r->type;
        neg->size = r->size;
        neg->line = r->line;
        neg->ops[0] = r;
        neg->nops = 1;
        neg->need = static_cast<int16_t>(r->need + 1);
        return simplify_unary(neg);
      }
      if (op == il_op::multiply || (op == il_op::divide && signed_node)) {
        a = n->ops[0] = take_operand(a);
        b = n->ops[1] = take_operand(b);
        recompute_need(n);
      } else if (op == il_op::subtract) {
        a = n->ops[0] = take_operand(a);
        recompute_need(n);
        n->opcode = il_op::add;
        op = il_op::add;
      }
    }
  }

  // 2. Canonical order.
  if (((a->opcode != il_op::int_constant && b->opcode == il_op::int_constant) || a->need > b->need) &&
      ((opcode_attrs(op).flags & (kOpCommutative | kOpComparison)) != 0 || op == il_op::subtract)) {
    std::swap(n->ops[0], n->ops[1]);
    a = n->ops[0];
    b = n->ops[1];
    if (is_comparison(op)) {
      op = swapped_comparison(op);
      n->opcode = static_cast<uint8_t>(op);
    } else if (op == il_op::subtract) {
      b = n->ops[1] = negate_tree(b);
      recompute_need(n);
      n->opcode = il_op::add;
      op = il_op::add;
      restore_subtraction_flag = true;
    }
  }

  // 3. Narrowing of widened operands.
  if (a->opcode == il_op::convert && b->opcode == il_op::convert) {
    bool done = false;
    il_node* r = narrow_both(n, &done);
    if (done) return r;
  } else if (a->opcode == il_op::int_constant && b->opcode == il_op::convert) {
    bool done = false;
    il_node* r = narrow_with_constant(n, &done);
    if (done) return r;
  }

  // 4. Subtraction.
  if (op == il_op::subtract) {
    if (a->opcode == il_op::int_constant) {
      a = n->ops[0] = unshare(a);
      a->value = static_cast<int32_t>(0u - static_cast<uint32_t>(a->value));
      if (a->type != 5) a->type = 5;
    } else {
      a = n->ops[0] = negate_tree(a);
      recompute_need(n);
      restore_subtraction_flag = true;
    }
    n->opcode = il_op::add;
    op = il_op::add;
  }

  // 5. Constants outwards.
  if ((opcode_attrs(op).flags & kOpAssociative) != 0 && b->opcode == op && a->opcode != il_op::int_constant && b->nops == 2 &&
      b->ops[0]->opcode == il_op::int_constant && b->uses == 1) {
    n->ops[0] = b->ops[0];
    b->ops[0] = a;
    recompute_need(b);
    recompute_need(n);
    a = n->ops[0];
  }

  // 6. Chain order.
  if (a->opcode != il_op::int_constant && (opcode_attrs(op).flags & (kOpCommutative | kOpAssociative)) == (kOpCommutative | kOpAssociative) &&
      (a->opcode == op || b->opcode == op) &&
      (ancestor_stack.depth == 0 || ancestor_stack.nodes[ancestor_stack.depth - 1]->opcode != op)) {
    reorder_chain(n);
    a = n->ops[0];
    b = n->ops[1];
  }

  // 7. Comparison of a comparison with 0: != 0 drops the test, == 0 inverts
  // the relation when the inverse is its negation.
  if ((op == il_op::cmp_ne || (op == il_op::cmp_eq && negated_by_inverse(b))) && a->opcode == il_op::int_constant &&
      a->value == 0 && is_comparison(b->opcode)) {
    if (n->uses > 1) {
      add_use(b);
    } else {
      n->nops = 0;
      release_node(a, true);
    }
    release_node(n, false);
    b = unshare(b);
    if (op == il_op::cmp_eq) b->opcode = static_cast<uint8_t>(inverted_comparison(b->opcode));
    return b;
  }

  // 8. Comparison of two addresses of one object.
  if (is_comparison(op) && a->opcode == il_op::address_constant && b->opcode == il_op::address_constant && a->sym == b->sym && a->aux == b->aux &&
      a->value == b->value) {
    bool result = false;
    switch (op) {
      case il_op::cmp_eq: result = b->offset == a->offset; break;
      case il_op::cmp_ge: result = b->offset >= a->offset; break;
      case il_op::cmp_gt: result = b->offset > a->offset; break;
      case il_op::cmp_le: result = b->offset <= a->offset; break;
      case il_op::cmp_lt: result = b->offset < a->offset; break;
      default: result = b->offset != a->offset; break;
    }
    release_node(a, true);
    release_node(b, true);
    n->ops[0] = n->ops[1] = nullptr;
    n->nops = 0;
    n->opcode = il_op::int_constant;
    n->value = result ? 1 : 0;
    n->offset = 0;
    n->sym = nullptr;
    n->aux = 0;
    n->need = 1;
    // An int, as the fold of two constant operands gives: an unsigned 1
    // would make the comparisons and arithmetic that use it unsigned.
    n->type = 5;
    n->size = 4;
    return n;
  }

  // 9. Constant folding.
  if (a->opcode == il_op::int_constant && is_integer_type(n->type)) return fold_constant_operand(n, op, a, b, b->opcode);
  return n;
}
