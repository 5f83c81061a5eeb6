// Integer division, remainder and modulo: DIV and IDIV with the dividend in
// EAX and the remainder in EDX, one instruction for a quotient and remainder
// pair, shifts and masks for signed divisors that are powers of two, 8-bit
// operands widened to 16 bits, and the modulo's fix-up of a negative
// remainder.
#include <cstdlib>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

[[noreturn]] void fail(uint32_t line) {
  ErrSet(KQMARITH, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

enum class div_kind { quotient, remainder, modulo };

// The other node of a quotient and remainder pair, or null.
il_node* partner_of(il_node* node) {
  il_node* p = node->next;
  if (p == nullptr || p->next != node || p->result != 0) return nullptr;
  if (node->opcode == il_op::divide && p->opcode == il_op::remainder) return p;
  if (node->opcode == il_op::remainder && p->opcode == il_op::divide) return p;
  return nullptr;
}

// A constant divisor's value at the node's width, extended by its type.
int32_t constant_at(int32_t v, int32_t size, bool is_signed) {
  if (size >= 4) return v;
  uint32_t mask = (1u << (8 * size)) - 1;
  uint32_t u = static_cast<uint32_t>(v) & mask;
  if (is_signed) {
    uint32_t sign = 1u << (8 * size - 1);
    u = (u ^ sign) - sign;
  }
  return static_cast<int32_t>(u);
}

void mark_back_to_byte(preg* p) { class_change_in_place(SC_16, SC_8, 0, p); }

struct div_state {
  il_node* node;
  il_node* dividend;
  il_node* divisor;
  il_node* partner;
  addr_desc dd;    // the divisor
  preg* v;         // the dividend's value
  uint8_t type;    // 5 signed, 6 unsigned (address types divide unsigned)
  int32_t z;       // operand size: 1, 2 or 4
  bool byte;       // the operands are 8-bit values
};

// Operands generated, the dividend first when it needs more registers.
void start(div_state& s, div_kind kind) {
  il_node* node = s.node;
  s.dividend = node->ops[1];
  s.divisor = node->ops[0];
  s.dividend->pref_reg = R_EAX;
  bool first = s.dividend->need >= s.divisor->need && s.dividend->result == 0;
  if (kind == div_kind::modulo) first = first && s.divisor->result == 0;
  if (first) evaluate(s.dividend);
  operand_desc(s.divisor, s.dd);
  s.v = evaluate(s.dividend);
  s.z = node->size;
  if (s.z != 1 && s.z != 2 && s.z != 4) fail(__LINE__);
  s.byte = s.v->reg_class == SC_8;
}

// The register that the division overwrites: the dividend's own when
// nothing else reads it, else a copy (or, when the dividend already sits
// where it is wanted, the dividend's register with the copy given to its
// other users).
preg* dividend_register(div_state& s, bool widen) {
  il_node* x = s.dividend;
  preg* v = s.v;
  bool alone = x->uses == 1 || (x->uses == 2 && s.partner != nullptr);
  if (alone) {
    if (widen && v->reg_class == SC_8) class_change_in_place(SC_8, SC_16, s.type, v);
    return v;
  }
  if (widen && v->reg_class == SC_8) return class_change_copy(SC_8, SC_16, s.type, v);
  preg* d = new_preg(v->reg_class);
  emit(IC_MOV, 0, OK_REG, d, OK_REG, nullptr, v, 0);
  if (x->pref_reg == v->requested && (x->flags2 & 0x80) == 0 && x->opcode != il_op::register_value) {
    set_node_result(x, d);
    return v;
  }
  return d;
}

void finish_operands(div_state& s) {
  release_owners(s.dd);
  drop_use(s.divisor);
  drop_use(s.dividend);
  if (s.partner != nullptr) {
    // The partner's operands are taken here too: it is never generated.
    drop_use(s.divisor);
    drop_use(s.dividend);
  }
}

int finish(div_state& s, preg* result, preg* partner_result) {
  finish_operands(s);
  if (s.partner != nullptr && partner_result != nullptr) set_node_result(s.partner, partner_result);
  set_node_result(s.node, result);
  return static_cast<int>(s.node->result);
}

// Signed division and remainder by +-2^k without a divide instruction.
int power_of_two(div_state& s, div_kind kind, int32_t c, uint32_t a, int k) {
  preg* d = dividend_register(s, false);
  preg* sign = new_preg(d->reg_class);
  if (s.z == 1) {
    emit(IC_MOV, 0, OK_REG, sign, OK_REG, nullptr, d, 0);
    emit(IC_SAR, 0, OK_REG, sign, OK_IMM, nullptr, nullptr, 7);
  } else {
    d = preg_constrain(d, R_EAX);
    sign = preg_constrain(sign, R_EDX);
    emit(s.z == 4 ? IC_CDQ : IC_CWD, 1, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    insn* cdq = function_last;
    add_implicit(cdq, 0, d);
    add_implicit(cdq, 1, sign);
  }
  int32_t low_mask = static_cast<int32_t>(a - 1);
  auto op = [](uint8_t code, preg* r, preg* by) { emit(code, 0, OK_REG, r, OK_REG, nullptr, by, 0); };
  auto op_imm = [](uint8_t code, preg* r, int32_t v) { emit(code, 0, OK_REG, r, OK_IMM, nullptr, nullptr, v); };
  auto quotient_from_magnitude = [&](preg* m) {
    if (k != 0) op_imm(IC_SHR, m, k);
    op(IC_XOR, m, sign);
    op(IC_SUB, m, sign);
    if (c < 0) emit(IC_NEG, 1, OK_NONE, nullptr, OK_REG, nullptr, m, 0);
  };
  auto remainder_from_magnitude = [&](preg* m) {
    op_imm(IC_AND, m, low_mask);
    op(IC_XOR, m, sign);
    op(IC_SUB, m, sign);
  };
  if (kind == div_kind::quotient && s.partner == nullptr) {
    op_imm(IC_AND, sign, low_mask);
    op(IC_ADD, d, sign);
    if (k != 0) op_imm(IC_SAR, d, k);
    if (c < 0) emit(IC_NEG, 1, OK_NONE, nullptr, OK_REG, nullptr, d, 0);
    return finish(s, d, nullptr);
  }
  op(IC_XOR, d, sign);
  op(IC_SUB, d, sign);  // d holds the magnitude
  if (kind == div_kind::quotient) {
    preg* r = new_preg(d->reg_class);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, d, 0);
    remainder_from_magnitude(r);
    quotient_from_magnitude(d);
    return finish(s, d, r);
  }
  if (s.partner != nullptr) {
    preg* q = new_preg(d->reg_class);
    emit(IC_MOV, 0, OK_REG, q, OK_REG, nullptr, d, 0);
    quotient_from_magnitude(d);
    remainder_from_magnitude(q);
    return finish(s, q, d);
  }
  remainder_from_magnitude(d);
  return finish(s, d, nullptr);
}

bool is_loaded_operand(const addr_desc& d) { return d.kind == OK_IMM || d.kind == OK_ADDR; }

// A constant or address divisor goes into a register of class cls.
preg* load_divisor(div_state& s, uint8_t cls) {
  preg* x = new_preg(cls);
  if (s.dd.kind == OK_IMM)
    emit(IC_MOV, 0, OK_REG, x, OK_IMM, nullptr, nullptr, constant_at(s.dd.disp, s.z, s.type == 5));
  else
    emit_from_desc(IC_MOV, x, s.dd);
  return x;
}

// DIV or IDIV on the divisor's memory operand (direction 0, no destination).
void divide_memory(uint8_t code, const addr_desc& d, int32_t size) {
  emit(code, 0, OK_NONE, nullptr, d.kind, d.sym, d.base, d.disp);
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
  function_last->size = static_cast<uint8_t>(size);
}

void divide_register(uint8_t code, preg* x) { emit(code, 1, OK_NONE, nullptr, OK_REG, nullptr, x, 0); }

// A byte value loaded from memory, extended to 16 bits.
preg* load_byte_widened(const div_state& s) {
  preg* w = new_preg(SC_16);
  emit_from_desc(s.type == 6 ? IC_MOVZX : IC_MOVSX, w, s.dd, 1);
  return w;
}

int general(div_state& s, div_kind kind) {
  preg* d = dividend_register(s, true);
  uint8_t code = s.type == 6 ? IC_DIV : IC_IDIV;
  preg* loaded = is_loaded_operand(s.dd) ? load_divisor(s, d->reg_class) : nullptr;
  d = preg_constrain(d, R_EAX);
  preg* e = preg_constrain(new_preg(d->reg_class), R_EDX);
  if (loaded != nullptr || s.dd.kind == OK_REG) {
    preg* x = loaded != nullptr ? loaded : s.dd.base;
    bool narrow = x->reg_class == SC_8;
    if (narrow) class_change_in_place(SC_8, SC_16, s.type, x);
    divide_register(code, x);
    add_implicit(function_last, 0, d);
    add_implicit(function_last, 1, e);
    if (narrow && loaded == nullptr && s.divisor->uses > 1) mark_back_to_byte(x);
  } else if (s.z == 1) {
    preg* w = load_byte_widened(s);
    divide_register(code, w);
    add_implicit(function_last, 0, d);
    add_implicit(function_last, 1, e);
  } else {
    divide_memory(code, s.dd, s.z);
    add_implicit(function_last, 0, d);
    add_implicit(function_last, 1, e);
  }
  preg* result = kind == div_kind::quotient ? d : e;
  preg* other = kind == div_kind::quotient ? e : d;
  if (s.byte) {
    mark_back_to_byte(result);
    if (s.partner != nullptr) mark_back_to_byte(other);
  }
  return finish(s, result, s.partner != nullptr ? other : nullptr);
}

int divide_or_remainder(il_node* node, div_kind kind) {
  div_state s{};
  s.node = node;
  start(s, kind);
  // Address types divide unsigned; anything else has no integer quotient.
  switch (node->type) {
    case 5: s.type = 5; break;
    case 6: case 1: case 2: case 4: s.type = 6; break;
    default: fail(__LINE__);
  }
  s.partner = partner_of(node);
  if (s.type == 5 && s.divisor->opcode == il_op::int_constant) {
    int32_t c = constant_at(s.divisor->value, s.z, true);
    uint32_t a = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    bool power = c != 0 && (a & (a - 1)) == 0;
    if (kind == div_kind::remainder && a == 1) power = false;
    if (power) {
      int k = 0;
      while ((a >> k) != 1) ++k;
      return power_of_two(s, kind, c, a, k);
    }
  }
  return general(s, kind);
}

}  // namespace

void add_implicit(insn* in, int slot, preg* p) {
  if (in->implicit == nullptr) new_operand(in);
  in->implicit->slot[slot] = p;
  ++p->use_count;
  // A slot the instruction writes is the first change of a value that
  // still equals its home.
  bool writes = (insn_props[in->code].slot_mask >> slot) & 1;
  if (writes && (p->preg_flags & PF_AT_HOME) && p->first_modifier == nullptr && p->home != nullptr) {
    p->preg_flags &= ~PF_AT_HOME;
    p->first_modifier = in;
  }
}

int gen_divide(il_node* node) { return divide_or_remainder(node, div_kind::quotient); }
int gen_remainder(il_node* node) { return divide_or_remainder(node, div_kind::remainder); }

int gen_modulo(il_node* node) {
  div_state s{};
  s.node = node;
  start(s, div_kind::modulo);
  switch (node->type) {
    case 5: s.type = 5; break;
    case 6: case 1: case 2: case 4: s.type = 6; break;
    default: fail(__LINE__);
  }
  preg* d = dividend_register(s, true);
  uint8_t code = s.type == 6 ? IC_DIV : IC_IDIV;
  preg* loaded = nullptr;
  if (is_loaded_operand(s.dd)) loaded = load_divisor(s, d->reg_class);
  d = preg_constrain(d, R_EAX);
  preg* e = preg_constrain(new_preg(d->reg_class), R_EDX);
  preg* divisor = nullptr;
  if (loaded != nullptr) {
    divisor = loaded;
  } else if (s.dd.kind == OK_REG) {
    preg* x = s.dd.base;
    if (s.type == 6) {
      divisor = x;
      if (x->reg_class == SC_8) {
        divisor = s.divisor->uses == 1 ? class_change_in_place(SC_8, SC_16, s.type, x)
                                       : class_change_copy(SC_8, SC_16, s.type, x);
      }
    } else if (x->reg_class == SC_8) {
      divisor = class_change_copy(SC_8, SC_16, s.type, x);
    } else {
      divisor = new_preg(x->reg_class);
      emit(IC_MOV, 0, OK_REG, divisor, OK_REG, nullptr, x, 0);
    }
  } else if (s.type == 5 || s.z == 1) {
    if (s.z == 1) {
      divisor = load_byte_widened(s);
    } else {
      divisor = new_preg(e->reg_class);
      emit_from_desc(IC_MOV, divisor, s.dd);
    }
  }
  if (divisor != nullptr) divide_register(code, divisor);
  else divide_memory(code, s.dd, s.z);
  add_implicit(function_last, 0, d);
  add_implicit(function_last, 1, e);
  if (s.type == 5) {
    int32_t zw = s.z == 1 ? 2 : s.z;
    emit(IC_OR, 0, OK_REG, e, OK_REG, nullptr, e, 0);
    symbol* done = label_symbol(0, 17);
    emit(IC_JGE, 0, OK_NONE, nullptr, OK_LABEL, done, nullptr, 0);
    preg* t = new_preg(divisor->reg_class);
    emit(IC_MOV, 0, OK_REG, t, OK_REG, nullptr, divisor, 0);
    emit(IC_SAR, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 8 * zw - 1);
    emit(IC_XOR, 0, OK_REG, divisor, OK_REG, nullptr, t, 0);
    emit(IC_SUB, 0, OK_REG, divisor, OK_REG, nullptr, t, 0);
    emit(IC_ADD, 0, OK_REG, e, OK_REG, nullptr, divisor, 0);
    emit_label(done);
    emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    insn* live = function_last;
    add_implicit(live, 0, e);
    add_implicit(live, 1, divisor);
    add_implicit(live, 2, t);
  }
  if (s.byte) mark_back_to_byte(e);
  return finish(s, e, nullptr);
}
