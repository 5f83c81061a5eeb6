// Floating-point templates: loads, the four arithmetic operations with
// memory operands used in place, negation and absolute value (by the sign
// bit when the value is in memory), stores, the rounding of a value to its
// declared precision, and the relations, branches and logical not of
// floating values. Values live in x87 pseudo-registers; the x87 stack
// allocation (x87_alloc.cpp) places them on the register stack later.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int module, uint32_t line) {
  ErrSet(module, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

uint8_t x87_size(int32_t size) { return static_cast<uint8_t>(size > 8 ? 10 : size); }

int done(il_node* node, preg* p) {
  set_node_result(node, p);
  return static_cast<int>(node->result);
}

// The calling protocol: a node with a value is not evaluated again.
preg* value_of(il_node* n) {
  if (preg* p = result_preg(n)) return p;
  return evaluate(n);
}

symbol* temp_function = nullptr;
symbol* temp_symbol = nullptr;
symbol* zero_symbol = nullptr;  // the 0.0 data item of this run

bool is_memory_read(const il_node* n) {
  return n->opcode == il_op::variable || n->opcode == il_op::load_indirect;
}

// The memory descriptor of a floating variable or load through a pointer.
void memory_operand(il_node* n, addr_desc& d) {
  if (n->opcode == il_op::variable) {
    d = addr_desc{};
    d.kind = symbol_address(n->sym, &d.base, &d.disp);
    d.sym = n->sym;
    d.disp += n->offset;
    if (d.kind == OK_ADDR) fail(KQFLOAT, __LINE__);
    return;
  }
  indirect_desc(n, d);
}

// The address of a word inside a described memory operand.
addr_desc word_at(const addr_desc& d, int32_t offset) {
  addr_desc m = d;
  if (m.kind == OK_REG) fail(KQFLOAT, __LINE__);
  if (offset != 0) add_displacement(m, offset, KQFLOAT);
  return m;
}

preg* copy_of(preg* v) {
  preg* c = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, c, OK_REG, nullptr, v, 0);
  return c;
}

preg* load_from(const addr_desc& d, int32_t size, uint8_t code = IC_FLD) {
  preg* p = new_preg(SC_X87);
  emit_from_desc(code, p, d, x87_size(size));
  return p;
}

// A conversion of a single-use floating memory value of at most `limit`
// bytes: the memory value itself may stand for it when the conversion
// widens (the x87 unit widens on load). A narrowing rounds, unless relaxed
// floating point (slot 81) skips the rounding anyway.
il_node* memory_through_conversion(il_node* v, int32_t limit) {
  if (v->opcode != il_op::convert || v->result != 0 || v->uses != 1) return nullptr;
  il_node* w = v->ops[0];
  if (w->type != 11 || !is_memory_read(w) || w->uses != 1 || w->result != 0) return nullptr;
  if (w->size > limit || v->size > 8) return nullptr;
  if (w->size > v->size && options[81] == 0) return nullptr;
  return w;
}

// One operand of an arithmetic template.
struct fop_operand {
  addr_desc d;
  preg* reg = nullptr;  // set for a register operand
  int32_t size = 0;
  bool single = false;
  bool release = false;
};

void describe_operand(il_node* n, fop_operand& o) {
  o.size = n->size;
  o.single = n->uses == 1;
  if (preg* p = result_preg(n)) {
    o.reg = p;
    return;
  }
  if (is_memory_read(n) && n->uses == 1 && n->size <= 8) {
    memory_operand(n, o.d);
    if (o.d.kind == OK_REG) {
      o.reg = o.d.base;
      return;
    }
    o.release = true;
    return;
  }
  if (il_node* w = memory_through_conversion(n, 8)) {
    memory_operand(w, o.d);
    drop_use(w);
    o.size = w->size;
    if (o.d.kind == OK_REG) {
      o.reg = o.d.base;
      return;
    }
    o.release = true;
    return;
  }
  o.reg = value_of(n);
}

// Arithmetic codes by row: normal (destination holds the left operand)
// and reverse (destination holds the right operand).
struct fop_row {
  uint8_t normal, reverse;
};
constexpr fop_row fop_codes[4] = {{IC_FADD, IC_FADD}, {IC_FMUL, IC_FMUL}, {IC_FSUB, IC_FSUBR}, {IC_FDIV, IC_FDIVR}};

preg* float_arith(il_node* node, int row) {
  il_node* right = node->ops[0];
  il_node* left = node->ops[1];
  const fop_row& codes = fop_codes[row];
  fop_operand r, l;
  if (right->need > left->need) {
    describe_operand(right, r);
    describe_operand(left, l);
  } else {
    describe_operand(left, l);
    describe_operand(right, r);
  }
  if (right == left && right->uses == 2) r.single = true;
  current_user_line = node->line;
  preg* result;
  if (r.reg != nullptr && l.reg != nullptr) {
    if (r.single && !(r.reg->preg_flags & PF_EXCLUDED)) {
      result = r.reg;
      emit(codes.reverse, 0, OK_REG, result, OK_REG, nullptr, l.reg, 0);
    } else if (l.single && !(l.reg->preg_flags & PF_EXCLUDED)) {
      result = l.reg;
      emit(codes.normal, 0, OK_REG, result, OK_REG, nullptr, r.reg, 0);
    } else {
      result = copy_of(r.reg);
      emit(codes.reverse, 0, OK_REG, result, OK_REG, nullptr, l.reg, 0);
    }
  } else if (r.reg != nullptr) {
    result = r.single && !(r.reg->preg_flags & PF_EXCLUDED) ? r.reg : copy_of(r.reg);
    emit_from_desc(codes.reverse, result, l.d, x87_size(l.size));
  } else if (l.reg != nullptr) {
    result = l.single && !(l.reg->preg_flags & PF_EXCLUDED) ? l.reg : copy_of(l.reg);
    emit_from_desc(codes.normal, result, r.d, x87_size(r.size));
  } else if (r.size == 4 || (l.size != 4 && r.size == 8)) {
    result = load_from(l.d, l.size);
    emit_from_desc(codes.normal, result, r.d, x87_size(r.size));
  } else {
    result = load_from(r.d, r.size);
    emit_from_desc(codes.reverse, result, l.d, x87_size(l.size));
  }
  if (r.release) release_owners(r.d);
  if (l.release) release_owners(l.d);
  return result;
}

int arith(il_node* node, int row) {
  preg* p = float_arith(node, row);
  drop_use(node->ops[0]);
  drop_use(node->ops[1]);
  return done(node, p);
}

int float_add(il_node* node) { return arith(node, 0); }
int float_mul(il_node* node) { return arith(node, 1); }
int float_div(il_node* node) { return arith(node, 3); }

int float_sub(il_node* node) {
  if (options[81] != 0 && node->ops[0] == node->ops[1]) {
    preg* z = new_preg(SC_X87);
    emit(IC_FLDZ, 0, OK_REG, z, OK_NONE, nullptr, nullptr, 0);
    drop_use(node->ops[0]);
    drop_use(node->ops[1]);
    return done(node, z);
  }
  return arith(node, 2);
}

int float_invalid(il_node* node) {
  ErrSet(KQFLOAT, 6, SEV_SEVERE, __LINE__, node->line);
  return 0;
}

int float_load_indirect(il_node* node) {
  addr_desc d;
  operand_desc(node, d);
  if (node->result != 0) return static_cast<int>(node->result);
  preg* p;
  if (d.kind == OK_REG) {
    p = d.base;
  } else {
    p = load_from(d, node->size);
    release_owners(d);
  }
  return done(node, p);
}

int float_load_var(il_node* node) {
  addr_desc d;
  memory_operand(node, d);
  preg* p = load_from(d, node->size);
  // A read with more uses to come keeps no home (see gen_variable_load).
  if (!(node->flags & 0x01) && node->uses <= 1) {
    symbol* home = node->aux != 0 ? node->aux_ptr<symbol>() : node->sym;
    if (home == nullptr || ((home->flags & SYM_MEMBER) && home->owner == nullptr)) home = node->sym;
    p->preg_flags |= PF_AT_HOME | (node->size == 4 ? 0x10000u : node->size == 8 ? 0x20000u : 0u);
    p->home = home;
    p->home_offset = node->offset;
  }
  return done(node, p);
}

// The memory operand a sign trick may read in place: v itself or the
// memory value under a conversion; null when v is not in memory.
il_node* sign_trick_source(il_node* v, int32_t limit) {
  if (v->result != 0) return nullptr;
  if (is_memory_read(v) && v->uses == 1 && v->size <= limit) return v;
  if (il_node* w = memory_through_conversion(v, limit)) {
    drop_use(w);
    return w;
  }
  return nullptr;
}

preg* sign_word_copy(il_node* w, int32_t size, bool negate) {
  addr_desc d;
  memory_operand(w, d);
  addr_desc t;
  t.sym = float_temp();
  t.kind = symbol_address(t.sym, &t.base, &t.disp);
  int32_t high = size == 8 ? 4 : 0;
  preg* r = new_preg(SC_32);
  emit_from_desc(IC_MOV, r, word_at(d, high), 4);
  emit(negate ? IC_XOR : IC_AND, 0, OK_REG, r, OK_IMM, nullptr, nullptr,
       negate ? static_cast<int32_t>(0x80000000u) : 0x7FFFFFFF);
  emit_to_desc(IC_MOV, OK_REG, r, t, 4, high);
  if (size == 8) {
    emit_from_desc(IC_MOV, r, word_at(d, 0), 4);
    emit_to_desc(IC_MOV, OK_REG, r, t, 4, 0);
  }
  if (w->opcode == il_op::load_indirect) release_owners(d);
  return load_from(t, size);
}

int float_negate(il_node* node) {
  il_node* v = node->ops[0];
  preg* p;
  if (il_node* w = sign_trick_source(v, 4)) {
    p = sign_word_copy(w, 4, true);
  } else {
    preg* x = value_of(v);
    p = v->uses < 2 && !(x->preg_flags & PF_EXCLUDED) ? x : copy_of(x);
    emit(IC_FCHS, 0, OK_REG, p, OK_NONE, nullptr, nullptr, 0);
  }
  drop_use(v);
  return done(node, p);
}

int float_abs(il_node* node) {
  il_node* v = node->ops[0];
  preg* p;
  if (il_node* w = sign_trick_source(v, 8)) {
    p = sign_word_copy(w, w->size, false);
  } else {
    preg* x = value_of(v);
    p = v->uses < 2 && !(x->preg_flags & PF_EXCLUDED) ? x : copy_of(x);
    emit(IC_FABS, 0, OK_REG, p, OK_NONE, nullptr, nullptr, 0);
  }
  drop_use(v);
  return done(node, p);
}

// FNSTSW AX into a 16-bit value in AX, widened to 32 bits unless WIDE is
// false.
preg* status_word(bool wide = true) {
  preg* a = preg_constrain(new_preg(SC_16), R_EAX);
  emit(IC_FNSTSW_AX, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  add_implicit(function_last, 0, a);
  ++a->use_count;
  return wide ? class_change_in_place(SC_16, SC_32, 0, a) : a;
}

void op_imm(uint8_t code, preg* r, int32_t v) { emit(code, 0, OK_REG, r, OK_IMM, nullptr, nullptr, v); }

// The value compared with zero: FUCOM of 0.0 (the run's 0.0 item) against
// v, the status word tested in EAX, or in AX when WIDE is false.
preg* compare_with_zero(preg* v, bool wide = true) {
  static const uint8_t zero[4] = {0, 0, 0, 0};
  if (zero_symbol == nullptr) zero_symbol = single_constant(zero);
  preg* z = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, z, OK_ABS_MEM, zero_symbol, nullptr, 0);
  function_last->size = 4;
  emit(IC_FUCOM, 0, OK_REG, z, OK_REG, nullptr, v, 0);
  preg* a = status_word(wide);
  op_imm(IC_AND, a, 0x4500);
  op_imm(IC_CMP, a, 0x4000);
  return a;
}

// FUCOM of a relation's rounded operands (left against right); the status
// word in a 32-bit register.
preg* compare_operands(il_node* x) {
  il_node* right = x->ops[0];
  il_node* left = x->ops[1];
  preg *r, *l;
  if (left->need > right->need) {
    value_of(left);
    l = round_to_declared(left);
    value_of(right);
    r = round_to_declared(right);
  } else {
    value_of(right);
    r = round_to_declared(right);
    value_of(left);
    l = round_to_declared(left);
  }
  emit(IC_FUCOM, 0, OK_REG, l, OK_REG, nullptr, r, x->opcode);
  return status_word();
}

void jump(uint8_t code, symbol* label) { emit(code, 0, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0); }

}  // namespace

symbol* float_temp() {
  if (temp_function != current_function || temp_symbol == nullptr) {
    temp_function = current_function;
    temp_symbol = new_temp_local(11, 8, current_function);
  }
  return temp_symbol;
}

symbol* single_constant(const uint8_t (&bytes)[4]) {
  int32_t number = data_item_highest + 1;
  define_data_item(number, 11, 1, 4, 1, bytes, 4);
  symbol* sym = data_items[number].sym;
  if (sym == nullptr) fail(KQFLOAT, __LINE__);
  return sym;
}

void float_ops_reset() {
  temp_function = nullptr;
  temp_symbol = nullptr;
  zero_symbol = nullptr;
}

preg* round_to_declared(il_node* node) {
  preg* p = result_preg(node);
  if (node->size > 8 || p == nullptr) return p;
  const il_node* n = node;
  while (n->opcode == il_op::convert || n->opcode == il_op::negate || n->opcode == il_op::absolute) {
    if (n->nops < 1 || n->ops[0] == nullptr) break;
    n = n->ops[0];
    if (n->type != 11) return p;
  }
  if (n->opcode == il_op::variable || n->opcode == il_op::register_value || n->opcode == il_op::load_indirect ||
      n->type != 11 || options[81] != 0)
    return p;
  addr_desc t;
  t.sym = float_temp();
  t.kind = symbol_address(t.sym, &t.base, &t.disp);
  emit_to_desc(IC_FST, OK_REG, p, t, x87_size(node->size));
  if ((p->preg_flags & PF_EXCLUDED) == 0) {
    preg* q = load_from(t, node->size);
    set_node_result(node, q);
    return q;
  }
  // A register variable: the rounded copy takes its place, in its register,
  // and the list's binding of the variable follows it.
  preg* q = new_param_preg(SC_X87);
  if (p->constraint != 0) q = preg_constrain(q, p->constraint);
  emit_from_desc(IC_FLD, q, t, x87_size(node->size));
  if (stmt_list* list = current_walk_list(); list != nullptr && node->sym != nullptr)
    for (register_binding& e : list->x87_bindings)
      if (e.reg != 0 && e.variable == node->sym) e.preg = q;
  set_node_result(node, q);
  return q;
}

int float_not(il_node* node) {
  il_node* v = node->ops[0];
  preg* x = value_of(v);
  compare_with_zero(x, false);
  preg* r = new_preg(SC_8);
  emit(IC_SETE, 0, OK_REG, r, OK_NONE, nullptr, nullptr, 0);
  uint8_t c = class_for_size(node->size);
  if (c != SC_8) {
    class_change_in_place(SC_8, c == SC_NONE ? SC_32 : c, 0, r);
    op_imm(IC_AND, r, 1);
  }
  drop_use(v);
  return done(node, r);
}

int float_compare_value(il_node* node) {
  preg* a = compare_operands(node);
  uint8_t set = IC_SETE;
  switch (node->opcode) {
    case il_op::cmp_eq: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x4000); break;
    case il_op::cmp_ge: op_imm(IC_TEST, a, 0x0500); break;
    case il_op::cmp_gt: op_imm(IC_TEST, a, 0x4500); break;
    case il_op::cmp_le:
      op_imm(IC_AND, a, 0x4500);
      emit(IC_NEG, 0, OK_REG, a, OK_NONE, nullptr, nullptr, 0);
      op_imm(IC_TEST, a, 0x4000);
      set = IC_SETNE;
      break;
    case il_op::cmp_lt: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x0100); break;
    default: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x4000); set = IC_SETNE; break;
  }
  preg* r = new_preg(SC_8);
  emit(set, 0, OK_REG, r, OK_NONE, nullptr, nullptr, 0);
  uint8_t c = class_for_size(node->size);
  if (node->size != 1) {
    class_change_in_place(SC_8, c == SC_NONE ? SC_32 : c, 0, r);
    op_imm(IC_AND, r, 1);
  }
  drop_use(node->ops[0]);
  drop_use(node->ops[1]);
  return done(node, r);
}

int float_branch(il_node* node) {
  float_jump(node->ops[0], node->opcode == il_op::jump_if_true, node->sym);
  drop_use(node->ops[0]);
  return 0;
}

void float_jump(il_node* c, bool when_true, symbol* label) {
  uint8_t j = when_true ? IC_JE : IC_JNE;
  uint8_t inverse = j == IC_JNE ? IC_JE : IC_JNE;
  bool fresh = c->uses == 1 && c->result == 0;
  if (c->opcode == il_op::logical_not && fresh) {
    il_node* v = c->ops[0];
    compare_with_zero(value_of(v));
    jump(j, label);
    drop_use(v);
  } else if (is_relation(c->opcode) && fresh) {
    preg* a = compare_operands(c);
    switch (c->opcode) {
      case il_op::cmp_eq: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x4000); jump(j, label); break;
      case il_op::cmp_ne: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x4000); jump(inverse, label); break;
      case il_op::cmp_ge: op_imm(IC_TEST, a, 0x0500); jump(j, label); break;
      case il_op::cmp_gt: op_imm(IC_TEST, a, 0x4500); jump(j, label); break;
      case il_op::cmp_lt: op_imm(IC_AND, a, 0x4500); op_imm(IC_CMP, a, 0x0100); jump(j, label); break;
      default: {  // le: SF ZF PF CF from AH; ZF or CF set and PF clear
        emit(IC_SAHF, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
        new_operand(function_last)->slot[0] = a;
        if (!when_true) {
          jump(IC_JP, label);
          jump(IC_JA, label);
        } else {
          symbol* skip = label_symbol(0, 17);
          jump(IC_JP, skip);
          jump(IC_JBE, label);
          emit_label(skip);
        }
      }
    }
    drop_use(c->ops[0]);
    drop_use(c->ops[1]);
  } else if (c->opcode == il_op::logical_not || is_relation(c->opcode)) {
    preg* v = evaluate(c);
    emit(IC_TEST, 1, OK_IMM, static_cast<int32_t>(0xFFFFFFFFu), OK_REG, nullptr, v, 0);
    jump(inverse, label);
  } else {
    compare_with_zero(value_of(c));
    jump(inverse, label);
  }
}

void float_store(il_node* node) {
  addr_desc d;
  operand_desc(node, d);
  il_node* v = node->ops[0];
  // A value in memory read by nothing else is copied word by word; a shared
  // one is loaded once, for its other consumers too.
  if (v->result != 0 || !is_memory_read(v) || v->uses > 1) {
    // A conversion is left to the store's own rounding, unless it rounds
    // to less than the store keeps.
    if (v->opcode == il_op::convert && v->result == 0 && v->uses == 1 && v->ops[0]->type == 11 &&
        (v->size >= node->size || v->size >= v->ops[0]->size || options[81] != 0)) {
      v->uses = 0;
      v = v->ops[0];
    }
    preg* p = value_of(v);
    emit_to_desc(IC_FST, OK_REG, p, d, x87_size(node->size));
  } else {
    addr_desc s;
    memory_operand(v, s);
    preg* r = new_preg(SC_32);
    emit_from_desc(IC_MOV, r, word_at(s, 0), 4);
    emit_to_desc(IC_MOV, OK_REG, r, word_at(d, 0), 4);
    if (node->size >= 8) {
      emit_from_desc(IC_MOV, r, word_at(s, 4), 4);
      emit_to_desc(IC_MOV, OK_REG, r, word_at(d, 4), 4);
    }
    if (node->size > 8) {
      class_change_in_place(SC_32, SC_16, 0, r);
      emit_from_desc(IC_MOV, r, word_at(s, 8), 2);
      emit_to_desc(IC_MOV, OK_REG, r, word_at(d, 8), 2);
    }
    if (v->uses >= 2) {
      value_of(v);
    } else if (v->opcode == il_op::load_indirect) {
      release_owners(s);
    }
  }
  release_owners(d);
  drop_use(v);
}

void install_float_handlers() {
  for (int op = 0; op < kHandlerCount; ++op) float_handlers[op] = float_invalid;
  float_handlers[il_op::absolute] = float_abs;
  float_handlers[il_op::negate] = float_negate;
  float_handlers[il_op::load_indirect] = float_load_indirect;
  float_handlers[il_op::add] = float_add;
  float_handlers[il_op::divide] = float_div;
  float_handlers[il_op::multiply] = float_mul;
  float_handlers[il_op::subtract] = float_sub;
  float_handlers[il_op::variable] = float_load_var;
  float_handlers[il_op::convert] = to_float;
  // Reached from the integer routines of relations, branches and not when
  // their operands are floating.
  for (int op = il_op::cmp_eq; op <= il_op::cmp_ne; ++op) float_handlers[op] = float_compare_value;
  float_handlers[il_op::jump_if_false] = float_branch;
  float_handlers[il_op::jump_if_true] = float_branch;
}
