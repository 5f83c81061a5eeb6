// Subtraction and the unary integer operators: subtraction (with the
// borrow form that subtracts an unsigned compare's carry), address minus
// integer, logical not, negation, bitwise not, absolute value and the
// addition of a constant. All straight-line code: carries and sign masks
// stand in for compares and jumps.
#include <cstdlib>
#include <initializer_list>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

[[noreturn]] void fail(int module, uint32_t line) {
  ErrSet(module, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

int done(il_node* node, preg* r) {
  set_node_result(node, r);
  return static_cast<int>(node->result);
}

void attach_index(const addr_desc& d) {
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
}

// Whether an operation may overwrite x's register v: x has no other user
// and v is not a register that lives beyond the expression.
bool owns(const il_node* x, const preg* v) {
  return x->uses <= 1 && (v->preg_flags & (PF_FIXED | PF_STATIC)) == 0;
}

// The register a value's consumer may overwrite: v itself when x has no
// other user, else a copy (or v, when the copy goes to x's other users
// because v already sits where x's consumer wants it).
preg* own_register(il_node* x) {
  preg* v = evaluate(x);
  if (owns(x, v)) return v;
  preg* q = new_preg(v->reg_class);
  emit(IC_MOV, 0, OK_REG, q, OK_REG, nullptr, v, 0);
  if (v->requested == x->pref_reg && (x->flags2 & 0x80) == 0 && x->opcode != il_op::register_value &&
      (v->preg_flags & (PF_FIXED | PF_STATIC)) == 0) {
    set_node_result(x, q);
    return v;
  }
  return q;
}

// A plain copy for a consumer that overwrites (no exchange of roles).
preg* working_copy(il_node* x, preg* v) {
  if (owns(x, v)) return v;
  preg* d = new_preg(v->reg_class);
  emit(IC_MOV, 0, OK_REG, d, OK_REG, nullptr, v, 0);
  return d;
}

void single(uint8_t code, preg* r) { emit(code, 1, OK_NONE, nullptr, OK_REG, nullptr, r, 0); }

uint32_t field_mask(int32_t n) { return n == 1 ? 0xFFu : n == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

int32_t extended(int32_t v, int32_t size, bool is_signed) {
  if (size >= 4) return v;
  uint32_t mask = (1u << (8 * size)) - 1;
  uint32_t u = static_cast<uint32_t>(v) & mask;
  if (is_signed) {
    uint32_t sign = 1u << (8 * size - 1);
    u = (u ^ sign) - sign;
  }
  return static_cast<int32_t>(u);
}

// Whether a subtraction's type has an integer result here: the integer and
// address types (code addresses and others of register size subtract as
// unsigned).
bool subtracts(const il_node* node) {
  switch (node->type) {
    case 1: case 2: case 4: case 5: case 6: case 21:
      return node->size == 1 || node->size == 2 || node->size == 4;
    default:
      return false;
  }
}

bool is_constant_kind(const addr_desc& d) { return d.kind == OK_IMM || d.kind == OK_ADDR; }

// L - (A < B) for unsigned A and B: the compare's carry is the relation,
// and SBB subtracts it.
bool borrow_form(il_node* node) {
  if (node->type == 5) return false;
  il_node* r = node->ops[0];
  if (r->opcode != il_op::convert || r->uses != 1 || r->result != 0 || r->nops < 1) return false;
  il_node* c = r->ops[0];
  if ((c->opcode != il_op::cmp_gt && c->opcode != il_op::cmp_lt) || c->uses != 1 || c->result != 0 || c->nops < 2)
    return false;
  il_node* right = c->ops[0];
  if (right->type == 5 || right->type == 11 || (right->size != 1 && right->size != 2 && right->size != 4))
    return false;
  il_node* l = node->ops[1];
  il_node* a_node = c->opcode == il_op::cmp_gt ? c->ops[0] : c->ops[1];
  il_node* b_node = c->opcode == il_op::cmp_gt ? c->ops[1] : c->ops[0];
  preg* v = evaluate(l);
  addr_desc a, b;
  if (b_node->need > a_node->need) {
    operand_desc(b_node, b);
    operand_desc(a_node, a);
  } else {
    operand_desc(a_node, a);
    operand_desc(b_node, b);
  }
  uint8_t size = static_cast<uint8_t>(b_node->size);
  if (b.kind == OK_REG && !is_constant_kind(a)) {
    emit(IC_CMP, 1, OK_REG, b.base, a.kind, a.sym, a.base, a.disp);
    attach_index(a);
  } else if (a.kind == OK_REG) {
    emit_from_desc(IC_CMP, a.base, b);
  } else if (is_constant_kind(a)) {
    preg* p = new_preg(class_for_size(a_node->size));
    emit_from_desc(IC_MOV, p, a);
    emit_from_desc(IC_CMP, p, b);
  } else {
    preg* p = new_preg(class_for_size(b_node->size));
    emit_from_desc(IC_MOV, p, b, size);
    emit(IC_CMP, 1, OK_REG, p, a.kind, a.sym, a.base, a.disp);
    attach_index(a);
  }
  function_last->size = size;
  preg* d = working_copy(l, v);
  emit(IC_SBB, 0, OK_REG, d, OK_IMM, nullptr, nullptr, 0);
  release_owners(a);
  release_owners(b);
  for (il_node* n : {a_node, b_node, c, r, l}) drop_use(n);
  set_node_result(node, d);
  return true;
}

// The logical not's 0 or 1 set from ZF into a byte register, widened to Z.
preg* sete_form(int32_t z) {
  preg* p = new_preg(SC_8);
  single(IC_SETE, p);
  if (z != 1) class_change_in_place(SC_8, class_for_size(z), 6, p);
  return p;
}

// !r without a jump: adding the all-ones mask carries exactly when r is not
// zero; SBB r, r; INC r turn the carry into 0 or 1. The SBB and INC work on
// the full register, so the value is 0 or 1 in all 32 bits whatever its
// class afterwards.
preg* carry_form(preg* r, int32_t n, int32_t z) {
  emit(IC_ADD, 0, OK_REG, r, OK_IMM, nullptr, nullptr, static_cast<int32_t>(field_mask(n)));
  uint8_t cls = r->reg_class;
  if (cls != SC_32) class_change_in_place(cls, SC_32, 0, r);
  emit(IC_SBB, 0, OK_REG, r, OK_REG, nullptr, r, 0);
  single(IC_INC, r);
  uint8_t want = class_for_size(z);
  if (want != SC_32) class_change_in_place(SC_32, want, 0, r);
  return r;
}

}  // namespace

int gen_subtract(il_node* node) {
  if (!subtracts(node)) fail(KQMADD, __LINE__);
  if (borrow_form(node)) return static_cast<int>(node->result);
  il_node* r = node->ops[0];
  il_node* l = node->ops[1];
  if (l->need >= r->need && l->result == 0) evaluate(l);
  addr_desc rd;
  operand_desc(r, rd);
  preg* v = evaluate(l);
  preg* d = working_copy(l, v);
  if (rd.kind == OK_IMM)
    emit(IC_SUB, 0, OK_REG, d, OK_IMM, nullptr, nullptr, extended(rd.disp, node->size, node->type == 5));
  else
    emit_from_desc(IC_SUB, d, rd);
  release_owners(rd);
  drop_use(r);
  drop_use(l);
  return done(node, d);
}

int gen_address_minus_int(il_node* node) {
  il_node* r = node->ops[0];
  il_node* l = node->ops[1];
  // Integers of other types widen as unsigned values.
  uint8_t t = r->type == 5 ? 5 : 6;
  int32_t n = r->size;
  if (l->need >= r->need && l->result == 0) evaluate(l);
  addr_desc rd;
  operand_desc(r, rd);
  preg* v = evaluate(l);
  if (v->reg_class != SC_32) fail(KQMADD, __LINE__);
  preg* d = working_copy(l, v);
  if (rd.kind == OK_REG) {
    preg* x = rd.base;
    uint8_t k = x->reg_class;
    if (k != SC_32) class_change_in_place(k, SC_32, t, x);
    emit(IC_SUB, 0, OK_REG, d, OK_REG, nullptr, x, 0);
    if (k != SC_32 && r->uses > 1) class_change_in_place(SC_32, k, 0, x);
  } else if (rd.kind == OK_IMM) {
    emit(IC_SUB, 0, OK_REG, d, OK_IMM, nullptr, nullptr, extended(rd.disp, n, t == 5));
  } else if (n == 4 || rd.kind == OK_ADDR) {
    emit_from_desc(IC_SUB, d, rd);
  } else if (n == 1 || n == 2) {
    preg* w = new_preg(SC_32);
    emit_from_desc(t == 6 ? IC_MOVZX : IC_MOVSX, w, rd, static_cast<uint8_t>(n));
    emit(IC_SUB, 0, OK_REG, d, OK_REG, nullptr, w, 0);
  } else {
    fail(KQMADD, __LINE__);
  }
  release_owners(rd);
  drop_use(r);
  drop_use(l);
  return done(node, d);
}

int gen_logical_not(il_node* node) {
  il_node* x = node->ops[0];
  if (x->type == 11) return float_not(node);
  int32_t n = x->size;
  int32_t z = node->size;
  if (class_for_size(z) == SC_NONE || class_for_size(n) == SC_NONE || n > 4 || z > 4) fail(KQMLOG, __LINE__);
  x->pref_reg = node->pref_reg;
  addr_desc xd;
  operand_desc(x, xd);
  preg* result;
  switch (xd.kind) {
    case OK_IMM: {
      // A constant operand the optimizer left: its value is known.
      result = new_preg(class_for_size(z));
      emit(IC_MOV, 0, OK_REG, result, OK_IMM, nullptr, nullptr, extended(xd.disp, n, false) == 0 ? 1 : 0);
      break;
    }
    case OK_ADDR: {
      preg* p = new_preg(class_for_size(n));
      emit_from_desc(IC_MOV, p, xd);
      if (n == 1) {
        emit(IC_OR, 0, OK_REG, p, OK_REG, nullptr, p, 0);
        result = sete_form(z);
      } else {
        result = carry_form(p, n, z);
      }
      break;
    }
    case OK_REG: {
      preg* r = xd.base;
      if (!owns(x, r) || n == 1) {
        emit(IC_OR, 0, OK_REG, r, OK_REG, nullptr, r, 0);
        result = sete_form(z);
      } else {
        result = carry_form(r, n, z);
      }
      break;
    }
    default:
      emit(IC_CMP, 1, OK_IMM, 0, xd.kind, xd.sym, xd.base, xd.disp);
      attach_index(xd);
      function_last->size = static_cast<uint8_t>(n);
      result = sete_form(z);
  }
  release_owners(xd);
  drop_use(x);
  return done(node, result);
}

namespace {

int unary_in_place(il_node* node, uint8_t code) {
  il_node* x = node->ops[0];
  x->pref_reg = node->pref_reg;
  preg* t = own_register(x);
  single(code, t);
  drop_use(x);
  return done(node, t);
}

}  // namespace

int gen_negate(il_node* node) { return unary_in_place(node, IC_NEG); }
int gen_bitwise_not(il_node* node) { return unary_in_place(node, IC_NOT); }

int gen_absolute(il_node* node) {
  il_node* x = node->ops[0];
  int32_t z = node->size;
  if (z != 1 && z != 2 && z != 4) fail(KQMARITH, __LINE__);
  x->pref_reg = z == 1 ? node->pref_reg : static_cast<uint8_t>(R_EAX);
  preg* t = own_register(x);
  preg* s = new_preg(class_for_size(z));
  if (z == 1) {
    emit(IC_MOV, 0, OK_REG, s, OK_REG, nullptr, t, 0);
    emit(IC_SAR, 0, OK_REG, s, OK_IMM, nullptr, nullptr, 7);
  } else {
    t = preg_constrain(t, R_EAX);
    s = preg_constrain(s, R_EDX);
    emit(z == 2 ? IC_CWD : IC_CDQ, 1, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    insn* cdq = function_last;
    add_implicit(cdq, 0, t);
    add_implicit(cdq, 1, s);
  }
  emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, s, 0);
  emit(IC_SUB, 0, OK_REG, t, OK_REG, nullptr, s, 0);
  drop_use(x);
  return done(node, t);
}

int gen_add_immediate(il_node* node) {
  il_node* x = node->ops[0];
  int32_t c = node->value;
  x->pref_reg = node->pref_reg;
  preg* v = evaluate(x);
  preg* result;
  if (owns(x, v)) {
    if (c == 1) single(IC_INC, v);
    else if (c == -1) single(IC_DEC, v);
    else if (c < 0 && c != INT32_MIN) emit(IC_SUB, 0, OK_REG, v, OK_IMM, nullptr, nullptr, -c);
    else emit(IC_ADD, 0, OK_REG, v, OK_IMM, nullptr, nullptr, c);
    result = v;
  } else {
    preg* p = new_preg(SC_32);
    uint8_t k = v->reg_class;
    if (k != SC_32) class_change_in_place(k, SC_32, 0, v);
    emit(IC_LEA, 0, OK_REG, p, OK_BASE_DISP, nullptr, v, c);
    if (k != SC_32) {
      class_change_in_place(SC_32, k, 0, p);
      class_change_in_place(SC_32, k, 0, v);
    }
    result = p;
  }
  drop_use(x);
  return done(node, result);
}
