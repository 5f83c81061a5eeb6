// Conversions to integer targets: widening and narrowing of integers,
// loads that extend from memory, bit-field reads, 16:16 pointers through
// the runtime's conversion routines, and 16:32 pointers made of a flat
// address or an integer. Floating sources go to float_to_int.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

preg* read_bit_field(il_node* s, il_node* target);
preg* converted_field_value(il_node* conv);

namespace {

[[noreturn]] void fail(uint32_t line) {
  ErrSet(KQMCONV, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

int size_index(int32_t size) { return size == 1 ? 0 : size == 2 ? 1 : 2; }

// The extension flag that widens a signed value v to g bytes. A comparison's
// 0 or 1, and a shared logical not's, is zero-extended. A single-use logical
// not is widened right after it is made: zero extension when it ended in
// SETE or in a plain class change from a register narrower than g, else
// none (its code then leaves the register extended to its full width).
uint8_t sign_extension_flag(const il_node* v, int32_t g) {
  if ((opcode_attrs(v->opcode).flags & kOpComparison) != 0) return 4;
  if (v->opcode != il_op::logical_not) return 8;
  if (v->uses > 1) return 4;
  const insn* last = function_last;
  if (last == nullptr) return 0;
  if (last->code == IC_SETE) return 4;
  if (last->code == IC_CLASS_CHANGE && last->imm >= 0 && last->imm <= 3 && class_byte_size[last->imm] < g) return 4;
  return 0;
}

bool is_16bit_function(const symbol* s) {
  return s != nullptr && (s->linkage == 7 || s->linkage == 8 || s->linkage == 9) && s->storage_class == 10;
}

// A 16:16 pointer made flat (_DosSelToFlat) or a flat address made 16:16
// (_DosFlatToSel): argument and result in EAX, one pseudo-register for
// both so that a zero pointer, which is not converted, arrives at the
// join as it left. An address constant is never zero and needs no test.
preg* convert_far16(il_node* node, il_node* s) {
  int src = s->type;
  int t = node->type;
  if (t == 22 && src == 2 && s->opcode == il_op::address_constant && s->result == 0 && is_16bit_function(s->sym)) {
    // A 16-bit function's own 16:16 address.
    preg* r = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, r, OK_ADDR, s->sym, nullptr, s->offset);
    function_last->flags |= 0x80;
    return r;
  }
  const char* routine = nullptr;
  if (src == 22 && t != 5 && t != 6) routine = "_DosSelToFlat";
  else if (t == 22 && (src == 2 || src == 4)) routine = "_DosFlatToSel";
  if (routine == nullptr) {
    // Between 16:16 pointers and integers the bits stay as they are.
    if ((src == 22 && (t == 5 || t == 6)) || (t == 22 && (src == 5 || src == 6))) return int_resize(s, node);
    fail(__LINE__);
  }
  // A 16:32 target (6 bytes) takes the flat address as its offset.
  if (s->size != 4 || node->size != (t == 35 ? 6 : 4)) fail(__LINE__);
  bool constant = s->opcode == il_op::address_constant && s->result == 0;
  preg* v = evaluate(s);
  if (v == nullptr) fail(__LINE__);
  // The routine changes EAX: a value read again, or one kept in its own
  // register, is converted in a copy.
  preg* r;
  if (s->uses > 1 || v->reg_class != SC_32 || (v->preg_flags & (PF_FIXED | PF_STATIC | PF_EXCLUDED))) {
    r = preg_constrain(new_preg(SC_32), R_EAX);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, v, 0);
  } else {
    r = preg_constrain(v, R_EAX);
  }
  symbol* skip = nullptr;
  if (!constant) {
    skip = label_symbol(0, 17);
    emit(IC_OR, 0, OK_REG, r, OK_REG, nullptr, r, 0);
    emit(IC_JE, 0, OK_NONE, nullptr, OK_LABEL, skip, nullptr, 0);
  }
  emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, runtime_routine(routine, 16), nullptr, 0);
  function_last->flags |= 0x40;
  implicit_operands* imp = new_operand(function_last);
  imp->slot[0] = r;
  imp->slot[2] = r;
  r->use_count += 2;
  if (skip != nullptr) {
    emit_label(skip);
    emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    new_operand(function_last)->slot[0] = r;
    ++r->use_count;
  }
  return r;
}

}  // namespace

// Load code by target class (0-2), source size (1, 2, other) and
// signedness (0 signed, 1 unsigned).
const uint8_t load_ext_codes[3][3][2] = {
    {{IC_MOVSX, IC_MOVZX}, {IC_MOVSX, IC_MOVZX}, {IC_MOV, IC_MOV}},
    {{IC_MOVSX, IC_MOVZX}, {IC_MOV, IC_MOV}, {IC_MOV, IC_MOV}},
    {{IC_MOV, IC_MOV}, {IC_MOV, IC_MOV}, {IC_MOV, IC_MOV}},
};

preg* int_resize(il_node* v, il_node* n) {
  int32_t f = v->type == 35 ? 4 : v->size;
  int32_t g = n->type == 35 ? 4 : n->size;
  uint8_t c = class_for_size(g);
  if (c == SC_NONE || c == SC_X87) fail(__LINE__);
  if (v->result == 0 && (v->opcode == il_op::variable || (v->opcode == il_op::load_indirect && v->uses == 1))) {
    addr_desc d;
    if (v->opcode == il_op::variable) {
      d.kind = symbol_address(v->sym, &d.base, &d.disp);
      d.sym = v->sym;
      d.disp += v->offset;
      if (d.kind == OK_REG || d.kind == OK_ADDR) fail(__LINE__);
    } else {
      operand_desc(v, d);
      if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(__LINE__);
    }
    bool is_unsigned = v->type == 6 || v->type == 35;
    uint8_t code = load_ext_codes[c][size_index(f)][is_unsigned ? 1 : 0];
    preg* r = new_preg(c);
    if (code == IC_MOVZX) {
      emit(IC_XOR, 0, OK_REG, r, OK_REG, nullptr, r, 0);
      uint8_t narrow = class_for_size(f);
      class_change_in_place(c, narrow, 0, r);
      emit_from_desc(IC_MOV, r, d, static_cast<uint8_t>(f));
      class_change_in_place(narrow, c, 0, r);
    } else if (code == IC_MOVSX) {
      emit_from_desc(IC_MOVSX, r, d, static_cast<uint8_t>(f));
    } else {
      emit_from_desc(IC_MOV, r, d);
    }
    if (v->opcode == il_op::load_indirect) release_owners(d);
    return r;
  }
  v->pref_reg = n->pref_reg;
  preg* x;
  // The offset of a 16:32 value held in two registers (a call's, or a
  // conversion's that other readers share) is its spare word's register;
  // its result is the selector.
  bool offset_part = false;
  if (v->type == 35) {
    if (v->opcode == il_op::address_constant && v->result == 0) {
      x = new_preg(SC_32);
      emit(IC_MOV, 0, OK_REG, x, OK_ADDR, v->sym, nullptr, v->offset);
    } else if (v->opcode == il_op::convert && v->result == 0 && v->nops > 0 && v->uses <= 1) {
      x = v->ops[0]->type == 35 ? int_resize(v->ops[0], v) : far32_offset(v->ops[0], v);
      drop_use(v->ops[0]);
    } else if (v->opcode == il_op::call || v->opcode == il_op::call_indirect || v->opcode == il_op::convert) {
      if (v->result == 0) evaluate(v);
      x = v->aux_ptr<preg>();
      offset_part = true;
    } else {
      x = evaluate(v);
    }
  } else {
    x = evaluate(v);
  }
  if (x == nullptr) fail(__LINE__);
  if (f == g || class_for_size(f) == c) {
    if (v->uses > 1) {
      preg* m = new_preg(x->reg_class);
      emit(IC_MOV, 0, OK_REG, m, OK_REG, nullptr, x, 0);
      // When X already sits where this consumer wants its value, the copy
      // serves V's other users and the consumer takes X itself. Flag-word
      // bit 15 (flags2 bit 7) and register values keep their register.
      if (!offset_part && x->constraint == v->pref_reg && (v->flags2 & 0x80) == 0 &&
          v->opcode != il_op::register_value) {
        set_node_result(v, m);
        return x;
      }
      return m;
    }
    return x;
  }
  uint8_t ext = 0;
  if (f < g) {
    if (v->type == 1 || v->type == 4 || v->type == 6 || v->type == 21) {
      ext = 4;
    } else if (v->type == 5) {
      ext = sign_extension_flag(v, g);
    }
  }
  uint8_t from = x->reg_class;
  preg* r = v->uses < 2 ? x : new_preg(c);
  emit(IC_CLASS_CHANGE, 0, OK_REG, r, OK_REG, nullptr, x, from | ext);
  r->reg_class = c;
  if (c == SC_8) r->preg_flags |= PF_BYTE;
  else r->preg_flags &= ~PF_BYTE;
  return r;
}

bool far32_from_null(const il_node* w) { return w->opcode == il_op::int_constant && w->value == 0; }

uint32_t far32_selector_flag(const il_node* w) { return w->type == 2 ? uint32_t{INSN_SELECTOR} : 0u; }

preg* far32_offset(il_node* w, il_node* v) {
  if (w->type == 22) return convert_far16(v, w);
  if (w->type != 1 && w->type != 2 && w->type != 4 && w->type != 5 && w->type != 6 && w->type != 21) fail(__LINE__);
  return int_resize(w, v);
}

int convert(il_node* node) {
  il_node* s = node->ops[0];
  int src = s->type;
  int t = node->type;
  preg* r = nullptr;
  if (t == 35) {
    // Two parts, as a call's 16:32 result: the offset in the node's spare
    // word, the selector its result.
    preg* selector = new_preg(SC_16);
    if (src == 35) {
      // A 16:32 value stays as it is.
      preg* offset = new_preg(SC_32);
      two_part_value(s, offset, selector);
      drop_use(s);
      node->set_aux(offset);
      set_node_result(node, selector);
      return static_cast<int>(node->result);
    }
    preg* offset = far32_offset(s, node);
    if (far32_from_null(s)) {
      emit(IC_MOV, 0, OK_REG, selector, OK_IMM, nullptr, nullptr, 0);
    } else {
      emit(IC_MOV, 0, OK_REG, selector, OK_ADDR, nullptr, nullptr, 0);
      function_last->flags |= far32_selector_flag(s);
    }
    drop_use(s);
    node->set_aux(offset);
    set_node_result(node, selector);
    return static_cast<int>(node->result);
  }
  if (src == 11 && t != 11) {
    preg* v = float_to_int(node, false);
    set_node_result(node, v);
    return static_cast<int>(node->result);
  }
  if (src == 22 || t == 22) {
    r = convert_far16(node, s);
    drop_use(s);
    set_node_result(node, r);
    return static_cast<int>(node->result);
  }
  // A bit-field type: a consumer reads the value before the field store.
  if (t == 7 || t == 8) {
    set_node_result(node, converted_field_value(node));
    return static_cast<int>(node->result);
  }
  // Integer targets only; any other pair of type codes has no sequence, and
  // a node left without a value would be read as garbage further on.
  if (t != 1 && t != 2 && t != 4 && t != 5 && t != 6) fail(__LINE__);
  if (src == 7 || src == 8) r = read_bit_field(s, node);
  else r = int_resize(s, node);
  drop_use(s);
  if (r == nullptr) return 0;
  set_node_result(node, r);
  return static_cast<int>(node->result);
}
