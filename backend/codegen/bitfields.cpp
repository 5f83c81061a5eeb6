// Bit-field stores and reads: the narrowest accesses that cover the field,
// its bits cleared with AND and merged with OR, or shifted into place.
#include <cstdlib>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int module, uint32_t line) {
  ErrSet(module, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

// Shifts that give 0 for counts of 32 or more.
int32_t shl(int32_t v, int count) { return count >= 32 || count < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << count); }
int32_t low_ones(int count) { return count >= 32 ? -1 : static_cast<int32_t>((1u << count) - 1); }

struct geometry {
  int32_t b, w;
};

// The field's first bit (0-7) and width (1-32), from the member symbol in
// the node's operand slot 0 or from its type record; anything else is an
// internal error.
geometry field_geometry(const il_node* node, bool record_first, int module) {
  const symbol* member = node->aux != 0 ? node->aux_ptr<symbol>() : nullptr;
  if (member != nullptr && (member->flags & SYM_MEMBER) == 0) member = nullptr;
  const type_record* rec = nullptr;
  if (node->value > 0 && node->value < type_table.capacity) rec = type_table.entries[node->value];
  geometry g{-1, -1};
  auto from_member = [&] {
    g.b = static_cast<int16_t>(member->size & 0xFFFF);
    g.w = static_cast<int16_t>((static_cast<uint32_t>(member->size) >> 16) & 0xFFFF);
  };
  auto from_record = [&] {
    g.b = rec->words[0];
    g.w = rec->words[1];
  };
  if (record_first ? rec != nullptr : member == nullptr) {
    if (rec == nullptr) fail(module, __LINE__);
    from_record();
  } else if (member != nullptr) {
    from_member();
  } else {
    fail(module, __LINE__);
  }
  if (g.b < 0 || g.b > 7 || g.w < 1 || g.w > 32) fail(module, __LINE__);
  return g;
}

addr_desc plus(const addr_desc& d, int32_t amount, int module) {
  addr_desc m = d;
  add_displacement(m, amount, module);
  return m;
}

uint8_t ext_flag(int type) {
  if (type == 5) return 8;
  if (type == 1 || type == 4 || type == 6 || type == 21) return 4;
  return 0;
}

void op_imm(uint8_t code, preg* r, int32_t v) { emit(code, 0, OK_REG, r, OK_IMM, nullptr, nullptr, v); }
void op_reg(uint8_t code, preg* r, preg* s) { emit(code, 0, OK_REG, r, OK_REG, nullptr, s, 0); }

// Whether the value, through conversions, is a comparison (0 or 1).
bool is_comparison(const il_node* v) {
  while (v->opcode == il_op::convert && v->nops > 0) {
    // A conversion to a field type that already holds the field value
    // (x = (s.f = a < b)) may hold -1, not the relation's 0 or 1.
    if ((v->type == 7 || v->type == 8) && v->result != 0) return false;
    v = v->ops[0];
  }
  return (opcode_attrs(v->opcode).flags & kOpComparison) != 0;
}

// The value a conversion to a bit-field type gives its other consumers:
// the stored field, extended by the field's signedness. `value` is the
// register of the conversion's operand v, extended by v's type when narrower.
preg* field_value_result(il_node* conv, const il_node* v, preg* value, int32_t w, bool is_signed) {
  preg* e = new_preg(SC_32);
  if (value->reg_class == SC_32) emit(IC_MOV, 0, OK_REG, e, OK_REG, nullptr, value, 0);
  else emit(IC_CLASS_CHANGE, 0, OK_REG, e, OK_REG, nullptr, value, value->reg_class | ext_flag(v->type));
  if (w < 32) {
    op_imm(IC_SHL, e, 32 - w);
    op_imm(is_signed ? IC_SAR : IC_SHR, e, 32 - w);
  }
  uint8_t cls = class_for_size(conv->size);
  if (cls != SC_32 && cls != SC_NONE) class_change_in_place(SC_32, cls, 0, e);
  return e;
}

// The same for a constant value k.
preg* constant_field_value(il_node* conv, int32_t k, int32_t w, bool is_signed) {
  int32_t f = w == 32 ? k : is_signed ? shl(k, 32 - w) >> (32 - w) : k & low_ones(w);
  preg* e = new_preg(SC_32);
  op_imm(IC_MOV, e, f);
  uint8_t cls = class_for_size(conv->size);
  if (cls != SC_32 && cls != SC_NONE) class_change_in_place(SC_32, cls, 0, e);
  return e;
}

}  // namespace

il_node* store_bit_field(il_node* node) {
  il_node* v = node->ops[0];
  il_node* conv = nullptr;  // a conversion that stays in use
  if (v->opcode == il_op::convert && (v->type == 7 || v->type == 8) && v->result == 0) {
    if (v->uses <= 1) {
      v->uses = 0;
    } else {
      conv = v;
      drop_use(v);
    }
    v->ops[0]->pref_reg = v->pref_reg;
    v = v->ops[0];
  }
  bool constant = v->opcode == il_op::int_constant && v->result == 0;
  int32_t k = constant ? v->value : 0;
  preg* r_value = constant ? nullptr : evaluate(v);
  addr_desc d;
  if (node->opcode == il_op::store) {
    d.kind = symbol_address(node->sym, &d.base, &d.disp);
    d.sym = node->sym;
    d.disp += node->offset;
  } else {
    operand_desc(node, d);
  }
  if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(KQSTORE1, __LINE__);
  geometry g = field_geometry(node, false, KQSTORE1);
  int32_t b = g.b, w = g.w;
  int32_t pad = (8 - ((b + w) % 8)) % 8;
  int32_t n = (w + pad + 7) / 8;
  int32_t mask = low_ones(b) | shl(-1, b + w);
  bool is_signed = node->type == 7;
  if (conv != nullptr) {
    // The conversion's other consumers read the field value.
    set_node_result(conv, constant ? constant_field_value(conv, k, w, is_signed)
                                   : field_value_result(conv, v, r_value, w, is_signed));
  }

  if (constant && n <= 4 && (k == 0 || (k & low_ones(w)) == low_ones(w))) {
    uint8_t code = k == 0 ? IC_AND : IC_OR;
    int32_t m = k == 0 ? mask : ~mask;
    if (n == 3) {
      emit_to_desc(code, OK_IMM, m >> 16, d, 1, 2);
      emit_to_desc(code, OK_IMM, m, d, 2);
    } else {
      emit_to_desc(code, OK_IMM, m, d, static_cast<uint8_t>(n));
    }
  } else if (n > 4) {
    int32_t hi_bits = 8 - pad;
    preg* h = new_preg(SC_8);
    preg* l = new_preg(SC_32);
    emit_from_desc(IC_MOV, h, plus(d, 4, KQSTORE1));
    class_change_in_place(SC_8, SC_32, 0, h);
    emit_from_desc(IC_MOV, l, d);
    op_imm(IC_AND, h, shl(-1, hi_bits));
    op_imm(IC_AND, l, low_ones(b));
    if (constant) {
      int32_t x = k >> (w - hi_bits);
      if (pad > 0) x &= low_ones(hi_bits);
      if (x != 0) op_imm(IC_OR, h, x);
      int32_t y = shl(k, b);
      if (y != 0) op_imm(IC_OR, l, y);
    } else {
      preg* t;
      if (v->size < 4) {
        t = v->uses <= 1 ? r_value : new_preg(SC_32);
        uint8_t from = r_value->reg_class;
        emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, r_value, from | ext_flag(v->type));
        t->reg_class = SC_32;
        t->preg_flags &= ~PF_BYTE;
      } else if (v->uses > 1) {
        t = new_preg(SC_32);
        op_reg(IC_MOV, t, r_value);
      } else {
        t = r_value;
      }
      preg* u = new_preg(SC_32);
      int32_t s = w - hi_bits;
      op_reg(IC_XOR, u, u);
      op_reg(IC_SHRD, u, t);
      function_last->imm2 = s;
      op_imm(IC_SHR, t, s);
      if (pad > 0) op_imm(IC_AND, t, low_ones(hi_bits));
      op_reg(IC_OR, h, t);
      op_reg(IC_OR, l, u);
    }
    class_change_in_place(SC_32, SC_8, 0, h);
    emit_to_desc(IC_MOV, OK_REG, h, d, 0, 4);
    emit_to_desc(IC_MOV, OK_REG, l, d, 0);
  } else {
    uint8_t c = class_for_size(n == 3 ? 4 : n);
    bool three = false;
    preg* r = nullptr;
    bool partial = pad != 0 || b != 0;
    if (n == 3) {
      r = new_preg(SC_8);
      emit_from_desc(IC_MOV, r, plus(d, 2, KQSTORE1));
      class_change_in_place(SC_8, SC_32, 0, r);
      op_imm(IC_SHL, r, 16);
      class_change_in_place(SC_32, SC_16, 0, r);
      emit_from_desc(IC_MOV, r, d);
      class_change_in_place(SC_16, SC_32, 0, r);
      pad += 8;
      n = 4;
      c = SC_32;
      three = true;
      partial = true;
    } else if (partial) {
      r = new_preg(c);
      emit_from_desc(IC_MOV, r, d);
    }
    if (partial) op_imm(IC_AND, r, mask);
    preg* t = nullptr;
    int32_t k2 = shl(k, b) & low_ones(b + w);
    if (constant) {
      if (partial && k2 != 0) op_imm(IC_OR, r, k2);
    } else {
      uint8_t gcls = r_value->reg_class;
      // The value is widened to the span's class when the field is wider
      // than the value, and also when the span has more bytes than the
      // value's register (a byte value in a field that crosses a byte).
      if (w > 8 * v->size || n > class_byte_size[gcls]) {
        t = v->uses <= 1 ? r_value : new_preg(c);
        emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, r_value, gcls | ext_flag(v->type));
        t->reg_class = c;
        if (c == SC_8) t->preg_flags |= PF_BYTE;
        else t->preg_flags &= ~PF_BYTE;
      } else if (v->uses <= 1) {
        t = r_value;
      } else {
        t = new_preg(gcls);
        op_reg(IC_MOV, t, r_value);
      }
      if (b != 0) op_imm(IC_SHL, t, b);
      if (n < class_byte_size[t->reg_class]) class_change_in_place(t->reg_class, c, 0, t);
      if (pad != 0 && !is_comparison(node->ops[0])) op_imm(IC_AND, t, low_ones(b + w));
      if (partial) op_reg(IC_OR, r, t);
    }
    if (three) {
      class_change_in_place(SC_32, SC_16, 0, r);
      emit_to_desc(IC_MOV, OK_REG, r, d, 0);
      class_change_in_place(SC_16, SC_32, 0, r);
      op_imm(IC_SHR, r, 16);
      class_change_in_place(SC_32, SC_8, 0, r);
      emit_to_desc(IC_MOV, OK_REG, r, d, 0, 2);
    } else if (partial) {
      emit_to_desc(IC_MOV, OK_REG, r, d, 0);
    } else if (constant) {
      emit_to_desc(IC_MOV, OK_IMM, k2, d, static_cast<uint8_t>(w / 8));
    } else {
      emit_to_desc(IC_MOV, OK_REG, t, d, 0);
    }
  }
  drop_use(v);
  if (node->opcode == il_op::store_indirect) release_owners(d);
  return node;
}

// The value of a conversion to a bit-field type that a consumer reads
// before the field store takes the conversion: in x = (s.f = v) the copy
// that dup saves is made first. The field store later in the list gives the
// field; the store then finds the conversion's value made and stores it.
preg* converted_field_value(il_node* conv) {
  il_node* store = nullptr;
  if (stmt_list* list = current_walk_list())
    for (il_node* n = list->first; n != nullptr && store == nullptr; n = n->next)
      if ((n->opcode == il_op::store || n->opcode == il_op::store_indirect) && (n->type == 7 || n->type == 8) &&
          n->nops > 0 && n->ops[0] == conv)
        store = n;
  if (store == nullptr || conv->nops < 1) fail(KQMCONV, __LINE__);
  geometry g = field_geometry(store, false, KQMCONV);
  bool is_signed = store->type == 7;
  il_node* v = conv->ops[0];
  preg* e;
  if (v->opcode == il_op::int_constant && v->result == 0) e = constant_field_value(conv, v->value, g.w, is_signed);
  else e = field_value_result(conv, v, evaluate(v), g.w, is_signed);
  drop_use(v);
  return e;
}

// A copy of the shared field value `r` in `target`'s size.
static preg* narrowed_copy(preg* r, il_node* target) {
  if (target->size >= 4 || r->reg_class != SC_32) return r;
  preg* t = new_preg(SC_32);
  op_reg(IC_MOV, t, r);
  class_change_in_place(SC_32, class_for_size(target->size), 0, t);
  return t;
}

// The value of a bit-field read S converted to `target`'s size. A read
// through a pointer that has several consumers (a shared value) reads the
// whole field once and keeps it as S's result; each consumer narrows its
// own copy.
preg* read_bit_field(il_node* s, il_node* target) {
  if (s->result != 0) return narrowed_copy(result_preg(s), target);
  if (s->opcode != il_op::variable && s->opcode != il_op::load_indirect) return evaluate(s);
  const bool shared = s->opcode == il_op::load_indirect && s->uses > 1;
  addr_desc d;
  if (shared) {
    indirect_desc(s, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(KQMCONV, __LINE__);
  } else if (s->opcode == il_op::variable) {
    d.kind = symbol_address(s->sym, &d.base, &d.disp);
    d.sym = s->sym;
    d.disp += s->offset;
    if (d.kind == OK_REG || d.kind == OK_ADDR) fail(KQMCONV, __LINE__);
  } else {
    operand_desc(s, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(KQMCONV, __LINE__);
  }
  geometry g = field_geometry(s, true, KQMCONV);
  int32_t b = g.b, w = g.w;
  int32_t t_size = shared ? 4 : target->size;
  bool is_signed = s->type == 7;
  int32_t pad = (b + w) % 8 == 0 ? 0 : 8 - (b + w) % 8;
  if (8 * t_size < w) {
    int32_t low = (w + pad) % 8;
    if ((low + 8 * t_size + 7) / 8 != 3) {
      w = low + 8 * t_size;
      pad = 0;
    } else if ((w + pad + 7) / 8 == 5) {
      w = w + pad - 8;
      pad = 0;
    }
  }
  int32_t n = (w + pad + 7) / 8;
  preg* r;
  bool movsx = false;
  if (n == 5) {
    preg* h = new_preg(SC_8);
    r = new_preg(SC_32);
    emit_from_desc(IC_MOV, h, plus(d, 4, KQMCONV));
    class_change_in_place(SC_8, SC_32, 0, h);
    emit_from_desc(IC_MOV, r, d);
    op_reg(IC_SHRD, r, h);
    function_last->imm2 = 8 - pad;
    op_imm(is_signed ? IC_SAR : IC_SHR, r, 32 - w);
  } else {
    if (n == 3) {
      r = new_preg(SC_8);
      emit_from_desc(IC_MOV, r, plus(d, 2, KQMCONV));
      class_change_in_place(SC_8, SC_32, 0, r);
      op_imm(IC_SHL, r, 16);
      class_change_in_place(SC_32, SC_16, 0, r);
      emit_from_desc(IC_MOV, r, d);
      class_change_in_place(SC_16, SC_32, 0, r);
      pad += 8;
      n = 4;
    } else if ((n == 1 || n == 2) && pad == 0 && is_signed) {
      r = new_preg(SC_32);
      emit_from_desc(IC_MOVSX, r, d, static_cast<uint8_t>(n));
      pad = 32 - 8 * n;
      movsx = true;
    } else {
      uint8_t c = class_for_size(n);
      r = new_preg(c);
      emit_from_desc(IC_MOV, r, d);
      if (c != SC_32) {
        class_change_in_place(c, SC_32, 0, r);
        pad += 32 - 8 * n;
      }
    }
    if (movsx) {
      if (32 - pad != w) op_imm(IC_SAR, r, 32 - pad - w);
    } else if (is_signed) {
      if (pad != 0) op_imm(IC_SHL, r, pad);
      if (w != 32) op_imm(IC_SAR, r, 32 - w);
    } else {
      if (w < 32) op_imm(IC_AND, r, low_ones(32 - pad));
      if (32 - pad - w != 0) op_imm(IC_SHR, r, 32 - pad - w);
    }
  }
  if (s->opcode == il_op::load_indirect) release_owners(d);
  if (shared) {
    set_node_result(s, r);
    return narrowed_copy(r, target);
  }
  if (t_size < 4) class_change_in_place(SC_32, class_for_size(t_size), 0, r);
  return r;
}
