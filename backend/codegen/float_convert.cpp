// Conversions with a floating side: floating to floating (narrowing through
// memory), integers to floating (FILD; unsigned values through a 64-bit
// integer so that 2^31 and above stay positive; 4-byte integers to single
// precision truncated to 24 significant bits first), and floating to
// integer with the control word changed around one FISTP (stored straight
// into memory when a store reads the conversion alone).
#include <cstdlib>
#include <initializer_list>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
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

symbol* cw_function = nullptr;
symbol* cw_symbol = nullptr;

addr_desc temp_desc(symbol* sym) {
  addr_desc t;
  t.sym = sym;
  t.kind = symbol_address(sym, &t.base, &t.disp);
  return t;
}

symbol* cw_save() {
  if (cw_function != current_function || cw_symbol == nullptr) {
    cw_function = current_function;
    cw_symbol = new_temp_local(6, 2, current_function);
  }
  return cw_symbol;
}

preg* int_value(il_node* s) {
  if (preg* p = result_preg(s)) return p;
  return evaluate(s);
}

// Bits to clear so that a 32-bit value keeps at most 24 significant bits,
// by its top byte: the bit length of the byte, or for negative signed
// values the bit length of its complement plus one.
int shift_for(uint8_t top, bool is_signed) {
  uint8_t b = is_signed && top >= 0x80 ? static_cast<uint8_t>(~top) : top;
  int n = 0;
  while (b != 0) {
    ++n;
    b >>= 1;
  }
  return n;
}

symbol* shift_tables[2] = {nullptr, nullptr};  // unsigned, signed

// The data item of the shift table: bits to clear so that a 32-bit value
// keeps at most 24 significant bits, by its top byte.
symbol* shift_table(bool is_signed) {
  symbol*& sym = shift_tables[is_signed ? 1 : 0];
  if (sym == nullptr) {
    uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(shift_for(static_cast<uint8_t>(i), is_signed));
    define_data_item(0, 37, 1, 256, 1, bytes, 256);
    sym = data_items[data_item_highest].sym;
    sym->align = 1;
  }
  return sym;
}

preg* fild_from_temp(bool wide) {
  addr_desc t = temp_desc(float_temp());
  preg* p = new_preg(SC_X87);
  emit_from_desc(IC_FILD, p, t, wide ? 8 : 4);
  return p;
}

void store_temp(operand_value v, uint8_t skind, int32_t extra) {
  addr_desc t = temp_desc(float_temp());
  emit_to_desc(IC_MOV, skind, v, t, 4, extra);
}

}  // namespace

void float_convert_reset() {
  shift_tables[0] = shift_tables[1] = nullptr;
  cw_function = nullptr;
  cw_symbol = nullptr;
}

int to_float(il_node* node) {
  il_node* s = node->ops[0];
  int32_t t = node->size;
  preg* result = nullptr;
  if (s->type == 11) {
    preg* v = result_preg(s) != nullptr ? result_preg(s) : evaluate(s);
    if (s->size > t && options[81] == 0) {
      addr_desc tmp = temp_desc(float_temp());
      emit_to_desc(IC_FST, OK_REG, v, tmp, x87_size(t));
      result = new_preg(SC_X87);
      emit_from_desc(IC_FLD, result, tmp, x87_size(t));
    } else if (s->uses > 1 || (v->preg_flags & PF_EXCLUDED)) {
      result = new_preg(SC_X87);
      emit(IC_FLD, 0, OK_REG, result, OK_REG, nullptr, v, 0);
    } else {
      result = v;
    }
  } else if (s->size == 4 && t == 4 && options[81] == 0 && s->opcode == il_op::int_constant) {
    bool is_signed = s->type == 5;
    uint32_t v = static_cast<uint32_t>(s->value);
    int k = shift_for(static_cast<uint8_t>(v >> 24), is_signed);
    uint32_t w = is_signed ? static_cast<uint32_t>((static_cast<int32_t>(v) >> k) << k) : (v >> k) << k;
    store_temp(static_cast<int32_t>(w), OK_IMM, 0);
    if (!is_signed) store_temp(0, OK_IMM, 4);
    result = fild_from_temp(!is_signed);
  } else if (s->size == 4 && t == 4 && options[81] == 0) {
    // A run-time value: the table gives, by its top byte, how many low bits
    // to clear. The shifts work on a copy when the value has other users.
    bool is_signed = s->type == 5;
    preg* v = int_value(s);
    preg* w = v;
    if (s->uses > 1 || (v->preg_flags & (PF_FIXED | PF_STATIC | PF_EXCLUDED))) {
      w = new_preg(SC_32);
      emit(IC_MOV, 0, OK_REG, w, OK_REG, nullptr, v, 0);
    }
    preg* t = new_preg(SC_32);
    emit(IC_XOR, 0, OK_REG, t, OK_REG, nullptr, t, 0);
    emit(IC_SHLD, 0, OK_REG, t, OK_REG, nullptr, w, 0);
    function_last->imm2 = 8;
    preg* c = new_preg(SC_8);
    emit(IC_MOV, 0, OK_REG, c, OK_BASE_SYM, shift_table(is_signed), t, 0);
    c = preg_constrain(c, R_ECX);
    for (uint8_t code : {is_signed ? IC_SAR : IC_SHR, IC_SHL}) {
      emit(code, 0, OK_REG, w, OK_REG, nullptr, c, 0);
      implicit_operands* imp = new_operand(function_last);
      imp->slot[0] = c;
      ++c->use_count;
      function_last->size = 4;
    }
    store_temp(w, OK_REG, 0);
    if (!is_signed) store_temp(0, OK_IMM, 4);
    result = fild_from_temp(!is_signed);
  } else if (s->size == 4 && s->type == 5) {
    if (s->result == 0 && (s->opcode == il_op::load_indirect || s->opcode == il_op::variable)) {
      addr_desc d;
      if (s->opcode == il_op::variable) {
        d.kind = symbol_address(s->sym, &d.base, &d.disp);
        d.sym = s->sym;
        d.disp += s->offset;
      } else {
        operand_desc(s, d);
      }
      if (d.kind == OK_REG) {
        // A load that other users share is made once into a register; FILD
        // has no register form, so the value goes through the temporary.
        store_temp(d.base, OK_REG, 0);
        result = fild_from_temp(false);
      } else {
        result = new_preg(SC_X87);
        emit_from_desc(IC_FILD, result, d, 4);
      }
      release_owners(d);
    } else if (s->result == 0 && s->opcode == il_op::int_constant) {
      store_temp(s->value, OK_IMM, 0);
      result = fild_from_temp(false);
    } else {
      store_temp(int_value(s), OK_REG, 0);
      result = fild_from_temp(false);
    }
  } else if (s->size == 4 && s->type != 11) {
    store_temp(int_value(s), OK_REG, 0);
    store_temp(0, OK_IMM, 4);
    result = fild_from_temp(true);
  } else if ((s->size == 1 || s->size == 2) && s->type != 11) {
    preg* v = int_value(s);
    uint8_t old = v->reg_class;
    preg* w = class_change_copy(old, SC_32, s->type == 5 ? 5 : 6, v);
    store_temp(w, OK_REG, 0);
    result = fild_from_temp(false);
  } else {
    // A conversion without a sequence.
    fail(KQMCONV, __LINE__);
  }
  drop_use(s);
  set_node_result(node, result);
  return static_cast<int>(node->result);
}

namespace {

// Saves the control word, sets the rounding mode with every exception
// masked and stores F as a 64-bit integer in float_temp.
void fist_to_temp(preg* f, bool nearest) {
  addr_desc cw = temp_desc(cw_save());
  addr_desc tmp = temp_desc(float_temp());
  emit_to_desc(IC_FNSTCW, OK_NONE, nullptr, cw, 2);
  preg* r = new_preg(SC_16);
  emit_from_desc(IC_MOV, r, cw, 2);
  if (nearest) {
    emit(IC_OR, 0, OK_REG, r, OK_IMM, nullptr, nullptr, 0x003F);
    emit(IC_AND, 0, OK_REG, r, OK_IMM, nullptr, nullptr, static_cast<int32_t>(0xF33F));
  } else {
    emit(IC_OR, 0, OK_REG, r, OK_IMM, nullptr, nullptr, 0x0C3F);
  }
  emit_to_desc(IC_MOV, OK_REG, r, tmp, 2);
  emit_to_desc(IC_FLDCW, OK_NONE, nullptr, tmp, 2);
  emit_to_desc(IC_FIST, OK_REG, f, tmp, 8);
}

// Drops the conversion's exception flags and puts the saved word back.
void restore_control_word() {
  emit(IC_FNCLEX, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  emit_to_desc(IC_FLDCW, OK_NONE, nullptr, temp_desc(cw_save()), 2);
}

// The low bytes of the 64-bit integer in float_temp in a register of the
// class of SIZE.
preg* integer_from_temp(int32_t size) {
  addr_desc tmp = temp_desc(float_temp());
  uint8_t c = class_for_size(size);
  if (c == SC_NONE) fail(KQMCONV, __LINE__);
  preg* v;
  if (c == SC_16) {
    v = new_preg(SC_32);
    emit_from_desc(IC_MOV, v, tmp, 4);
    class_change_in_place(SC_32, SC_16, 0, v);
  } else {
    v = new_preg(c);
    emit_from_desc(IC_MOV, v, tmp, static_cast<uint8_t>(size));
  }
  return v;
}

}  // namespace

preg* float_to_int(il_node* node, bool nearest) {
  il_node* q = node->ops[0];
  preg* f = result_preg(q) != nullptr ? result_preg(q) : evaluate(q);
  fist_to_temp(f, nearest);
  restore_control_word();
  preg* v = integer_from_temp(node->size);
  drop_use(q);
  return v;
}

void float_to_int_store(il_node* store, addr_desc& d, bool formed, bool nearest) {
  il_node* p = store->ops[0];
  il_node* q = p->ops[0];
  preg* f = result_preg(q) != nullptr ? result_preg(q) : evaluate(q);
  if (!formed) {
    operand_desc(store, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(KQSTORE1, __LINE__);
  }
  fist_to_temp(f, nearest);
  // The integer reaches its destination before the exception flags are
  // cleared and the control word restored.
  preg* v = integer_from_temp(p->size);
  emit_to_desc(IC_MOV, OK_REG, v, d, static_cast<uint8_t>(store->size > 8 ? 10 : store->size));
  restore_control_word();
  drop_use(q);
  drop_use(p);
}

int float_round_to_int(il_node* node) {
  preg* v = float_to_int(node, true);
  set_node_result(node, v);
  return static_cast<int>(node->result);
}
