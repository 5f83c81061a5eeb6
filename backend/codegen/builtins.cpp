// Inline built-in functions: a call of a linkage-18 callee runs the
// generator of its built-in record in place of a call. Port input and
// output, interrupts, interrupt flag and return, the thread information
// block, the caller's argument-dword count and the x87 functions.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(uint32_t line) {
  ErrSet(KQINLIN1, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

symbol* one_symbol = nullptr;  // the 1.0 data item of this compilation

il_node* operand(il_node* call, int n) {
  if (call->nops < n || call->ops[n - 1] == nullptr) fail(__LINE__);
  return call->ops[n - 1];
}

void drop_use(il_node* n) {
  if (n->uses > 0) --n->uses;
}

bool is_constant(const il_node* n) { return n->opcode == il_op::int_constant; }

// The argument's register, or a copy of it (MOV, or FLD for x87 values)
// when the argument has other users or the register outlives it, so the
// instruction may change it.
preg* own_value(il_node* arg) {
  preg* v = evaluate(arg);
  if (arg->uses <= 1 && (v->preg_flags & (PF_FIXED | PF_STATIC)) == 0) return v;
  preg* c = new_preg(v->reg_class);
  emit(v->reg_class == SC_X87 ? IC_FLD : IC_MOV, 0, OK_REG, c, OK_REG, nullptr, v, 0);
  if (v->reg_class == SC_8) c->preg_flags |= PF_BYTE;
  return c;
}

void change_class(preg* p, uint8_t to, int32_t imm) {
  emit(IC_CLASS_CHANGE, 0, OK_REG, p, OK_REG, nullptr, p, imm);
  p->reg_class = to;
  if (to == SC_8) p->preg_flags |= PF_BYTE;
  else p->preg_flags &= ~PF_BYTE;
}

// The port register of the DX forms: a 16-bit value constrained to EDX.
preg* port_register(il_node* port) {
  preg* p = own_value(port);
  if (p->reg_class != SC_16) change_class(p, SC_16, p->reg_class);
  return preg_constrain(p, R_EDX);
}

bool immediate_port(const il_node* port) { return is_constant(port) && port->value <= 255; }

preg* port_out(il_node* call, uint8_t c) {
  il_node* value = operand(call, 1);
  il_node* port = operand(call, 2);
  preg* x;
  if (value->uses > 1) {
    preg* v = evaluate(value);
    x = new_preg(v->reg_class);
    emit(IC_MOV, 0, OK_REG, x, OK_REG, nullptr, v, 0);
    if (x->reg_class != c) change_class(x, c, x->reg_class);
    else if (c == SC_8) x->preg_flags |= PF_BYTE;
  } else {
    if (c == SC_8) value->size = 1;
    x = evaluate(value);
  }
  preg* v = preg_constrain(x, R_EAX);
  preg* p = nullptr;
  if (immediate_port(port)) {
    emit(IC_OUT_IMM, 1, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, port->value);
  } else {
    p = port_register(port);
    emit(IC_OUT_DX, 1, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  }
  insn* out = function_last;
  out->size = class_byte_size[c];
  add_implicit(out, 0, v);
  if (p != nullptr) add_implicit(out, 1, p);
  drop_use(value);
  drop_use(port);
  if (c == SC_8) change_class(v, SC_32, SC_8 | 4);
  return v;
}

preg* port_in(il_node* call, uint8_t c) {
  il_node* port = operand(call, 1);
  preg* r = new_preg(c);
  if (c == SC_8) r->preg_flags |= PF_BYTE;
  r = preg_constrain(r, R_EAX);
  preg* p = nullptr;
  if (immediate_port(port)) {
    emit(IC_IN_IMM, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, port->value);
  } else {
    p = port_register(port);
    emit(IC_IN_DX, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  }
  insn* in = function_last;
  in->size = class_byte_size[c];
  add_implicit(in, 0, r);
  if (p != nullptr) add_implicit(in, 1, p);
  if (c == SC_8) change_class(r, SC_32, SC_8 | 4);
  drop_use(port);
  return r;
}

preg* gen_outpd(il_node* call) { return port_out(call, SC_32); }
preg* gen_outpw(il_node* call) { return port_out(call, SC_16); }
preg* gen_outpb(il_node* call) { return port_out(call, SC_8); }
preg* gen_inpd(il_node* call) { return port_in(call, SC_32); }
preg* gen_inpw(il_node* call) { return port_in(call, SC_16); }
preg* gen_inpb(il_node* call) { return port_in(call, SC_8); }

preg* gen_interrupt(il_node* call) {
  il_node* n = operand(call, 1);
  if (n->value == 3) {
    emit(IC_INT3, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  } else {
    emit(IC_INT, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, n->value);
    function_last->size = 1;
  }
  drop_use(n);
  return nullptr;
}

preg* gen_intreturn(il_node*) {
  emit(IC_IRETD, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  return nullptr;
}

preg* gen_enable(il_node*) {
  emit(IC_STI, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  return nullptr;
}

preg* gen_disable(il_node*) {
  emit(IC_CLI, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  return nullptr;
}

preg* gen_getTIBvalue(il_node* call) {
  il_node* offset = operand(call, 1);
  if (call->side != nullptr && call->side->word[3] != 0) return nullptr;
  preg* r;
  if (is_constant(offset)) {
    r = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, r, OK_ABS_MEM, nullptr, nullptr, offset->value);
  } else {
    preg* s = own_value(offset);
    r = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, r, OK_BASE, nullptr, s, 0);
  }
  function_last->seg_override = R_FS;
  function_last->size = 4;
  drop_use(offset);
  return r;
}

// The caller's count of argument dwords that a linkage-4 entry saved from
// AL. A function without that slot (another linkage, or an entry that made
// none) has no count to read: message 43.
preg* gen_parmdwords(il_node* call) {
  preg* r = new_preg(SC_8);
  r->preg_flags |= PF_BYTE;
  symbol* slot = al_count_variable;
  if (current_function != nullptr && current_function->linkage == 4 && slot != nullptr) {
    emit(IC_MOV, 0, OK_REG, r, OK_BASE_DISP, slot, fixed_pregs[FP_FRAME], slot->offset);
    function_last->size = 1;
    return r;
  }
  emit(IC_XOR, 0, OK_REG, r, OK_REG, nullptr, r, 0);
  ErrSet(KQINLIN1, 43, SEV_SEVERE, __LINE__, call->line);
  return r;
}

// ---- x87 functions ----

preg* x87_operand(il_node* call, int n) { return own_value(operand(call, n)); }

symbol* one_constant() {
  static const uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
  if (one_symbol == nullptr) one_symbol = single_constant(one);
  return one_symbol;
}

preg* load_one() {
  preg* one = new_preg(SC_X87);
  if (options[77] == 3) {
    emit(IC_FLD, 0, OK_REG, one, OK_ABS_MEM, one_constant(), nullptr, 0);
    function_last->size = 4;
  } else {
    emit(IC_FLD1, 0, OK_REG, one, OK_NONE, nullptr, nullptr, 0);
  }
  return one;
}

preg* x87_unary(il_node* call, uint8_t code) {
  preg* x = x87_operand(call, 1);
  emit(code, 0, OK_REG, x, OK_NONE, nullptr, nullptr, 0);
  drop_use(operand(call, 1));
  return x;
}

preg* gen_fsqrt(il_node* call) { return x87_unary(call, IC_FSQRT); }
preg* gen_f2xm1(il_node* call) { return x87_unary(call, IC_F2XM1); }
preg* gen_fcos(il_node* call) { return x87_unary(call, IC_FCOS); }
preg* gen_fsin(il_node* call) { return x87_unary(call, IC_FSIN); }
// FPTAN replaces ST(0) by its tangent and pushes 1.0, which the stack
// allocation drops at once.
preg* gen_fptan(il_node* call) { return x87_unary(call, IC_FPTAN); }

// ST(1) op ST(0) into one value, popped: `st0` goes in at ST(0), `st1` at
// ST(1); the stack allocation arranges both and gives the result to st0.
preg* st1_op_st0(uint8_t code, preg* st0, preg* st1) {
  emit(code, 0, OK_REG, st0, OK_REG, nullptr, st1, 0);
  return st0;
}

preg* x87_log(il_node* call, uint8_t code) {
  preg* y = x87_operand(call, 1);
  preg* x = x87_operand(call, 2);
  drop_use(operand(call, 1));
  drop_use(operand(call, 2));
  // x * log2(y) with x at ST(0) and y at ST(1): y * log2(x) in the
  // instruction's terms, y the first argument's multiplier.
  return st1_op_st0(code, x, y);
}

preg* gen_fyl2x(il_node* call) { return x87_log(call, IC_FYL2X); }
preg* gen_fyl2xp1(il_node* call) { return x87_log(call, IC_FYL2XP1); }

// FSINCOS turns its operand into the sine and pushes the cosine; one goes
// back as the value, the other through the pointer.
preg* sine_and_cosine(il_node* call, bool sine_first) {
  preg* a = x87_operand(call, 2);
  preg* q = own_value(operand(call, 1));
  preg* c = new_preg(SC_X87);
  emit(IC_FSINCOS, 0, OK_REG, a, OK_REG, nullptr, c, 0);
  addr_desc d;
  d.kind = OK_BASE;
  d.base = q;
  emit_to_desc(IC_FST, OK_REG, sine_first ? c : a, d, static_cast<uint8_t>(call->size > 8 ? 10 : call->size));
  drop_use(operand(call, 1));
  drop_use(operand(call, 2));
  return sine_first ? a : c;
}

preg* gen_fsincos(il_node* call) { return sine_and_cosine(call, true); }
preg* gen_fcossin(il_node* call) { return sine_and_cosine(call, false); }

preg* arc(il_node* call, bool sine) {
  preg* x = x87_operand(call, 1);
  preg* s = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, s, OK_REG, nullptr, x, 0);
  emit(IC_FMUL, 0, OK_REG, s, OK_REG, nullptr, x, 0);
  preg* one = load_one();
  emit(IC_FSUB, 0, OK_REG, one, OK_REG, nullptr, s, 0);
  emit(IC_FSQRT, 0, OK_REG, one, OK_NONE, nullptr, nullptr, 0);
  drop_use(operand(call, 1));
  // FPATAN: the arc whose tangent is ST(1) / ST(0).
  return sine ? st1_op_st0(IC_FPATAN, one, x) : st1_op_st0(IC_FPATAN, x, one);
}

preg* gen_fasin(il_node* call) { return arc(call, true); }
preg* gen_facos(il_node* call) { return arc(call, false); }

preg* gen_fpatan(il_node* call) {
  preg* x = x87_operand(call, 1);
  preg* one = load_one();
  drop_use(operand(call, 1));
  return st1_op_st0(IC_FPATAN, one, x);
}

struct generator_row {
  const char* name;
  builtin_generator generate;
};

// By the index of the built-in record (the names only check the pairing).
const generator_row kGenerators[BUILTIN_COUNT] = {
    {"", nullptr},
    {"__alloca", nullptr},
    {"__clear87", nullptr},
    {"__control87", nullptr},
    {"__disable", gen_disable},
    {"__enable", gen_enable},
    {"__f2xm1", gen_f2xm1},
    {"__facos", gen_facos},
    {"__fasin", gen_fasin},
    {"__fcos", gen_fcos},
    {"__fcossin", gen_fcossin},
    {"__fpatan", gen_fpatan},
    {"__fptan", gen_fptan},
    {"__fsin", gen_fsin},
    {"__fsincos", gen_fsincos},
    {"__fsqrt", gen_fsqrt},
    {"__fyl2x", gen_fyl2x},
    {"__fyl2xp1", gen_fyl2xp1},
    {"__getTIBvalue", gen_getTIBvalue},
    {"__inpb", gen_inpb},
    {"__inpd", gen_inpd},
    {"__inpw", gen_inpw},
    {"__interrupt", gen_interrupt},
    {"__intreturn", gen_intreturn},
    {"__lrotl", nullptr},
    {"__lrotr", nullptr},
    {"__outpb", gen_outpb},
    {"__outpd", gen_outpd},
    {"__outpw", gen_outpw},
    {"__parmdwords", gen_parmdwords},
    {"__rotl", nullptr},
    {"__rotr", nullptr},
    {"__status87", nullptr},
};

}  // namespace

builtin_generator builtin_generator_of(int index) {
  if (index <= 0 || index >= BUILTIN_COUNT) return nullptr;
  return kGenerators[index].generate;
}

const char* builtin_generator_name(int index) {
  if (index < 0 || index >= BUILTIN_COUNT) return nullptr;
  return kGenerators[index].name;
}

int gen_builtin_call(il_node* node) {
  symbol* callee = node->sym;
  builtin_generator generate = callee != nullptr ? builtin_generator_of(callee->builtin_index) : nullptr;
  if (generate == nullptr) fail(__LINE__);
  preg* r = generate(node);
  if (r == nullptr) return 0;
  set_node_result(node, r);
  return static_cast<int>(node->result);
}

void builtins_reset() { one_symbol = nullptr; }
