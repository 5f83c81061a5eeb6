// Stores: register-sized values, entry values, 16:32 addresses and
// bit-fields, into a variable (opcode 12) or through a pointer (26).
#include <cstdlib>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

[[noreturn]] void fail(int message, uint32_t line) {
  ErrSet(KQSTORE1, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

// The destination of a store node.
void destination(il_node* node, addr_desc& d) {
  if (node->opcode == il_op::store) {
    d = addr_desc{};
    d.kind = symbol_address(node->sym, &d.base, &d.disp);
    d.sym = node->sym;
    d.disp += node->offset;
    if (d.kind == OK_ADDR) fail(6, __LINE__);
  } else {
    operand_desc(node, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(6, __LINE__);
  }
}

void store_reg(preg* r, const addr_desc& d, int extra = 0, uint8_t size = 0) {
  emit_to_desc(IC_MOV, OK_REG, r, d, size, extra);
}

// An address constant as a store's value: the symbol rides in dest_sym.
void store_addr(symbol* sym, int32_t disp, const addr_desc& d, uint8_t size, uint32_t flags, int extra = 0) {
  emit_to_desc(IC_MOV, OK_ADDR, disp, d, size, extra);
  function_last->dest_sym = sym;
  function_last->flags |= flags;
}

bool is_16bit_function(const symbol* s) {
  return s != nullptr && (s->linkage == 7 || s->linkage == 8 || s->linkage == 9) && s->storage_class == 10;
}

void register_sized_store(il_node* node) {
  il_node* v = node->ops[0];
  addr_desc d;
  bool formed = false;
  if (node->opcode == il_op::store || node->ops[1]->need >= v->need) {
    destination(node, d);
    formed = true;
  }
  if (v->result == 0 && v->uses == 1 && v->size == node->size && v->nops > 0 && v->ops[0]->type == 11 &&
      (v->opcode == il_op::convert || v->opcode == il_op::round_to_int)) {
    float_to_int_store(node, d, formed, v->opcode == il_op::round_to_int);
    if (node->opcode == il_op::store_indirect) release_owners(d);
    return;
  }
  il_node* value = v;
  uint8_t skind = 0;
  operand_value s = nullptr;
  symbol* s_sym = nullptr;
  uint32_t s_flags = 0;
  if (v->opcode == il_op::convert && v->result == 0) {
    il_node* w = v->ops[0];
    bool replaced = false;
    if (v->type == 22 && w->type == 2 && w->opcode == il_op::address_constant && is_16bit_function(w->sym)) {
      skind = OK_ADDR;
      s = v->offset;
      s_sym = w->sym;
      s_flags = 0x80;
      replaced = true;
    } else if (v->type != 22 &&
               (w->type == 1 || w->type == 2 || w->type == 4 || w->type == 5 || w->type == 6 || w->type == 21) &&
               w->size >= node->size) {
      // A 16:16 value made from a flat one is converted, not reinterpreted.
      replaced = true;
    }
    if (replaced) {
      if (v->uses > 1) ++w->uses;
      drop_use(v);
      value = w;
    }
  }
  preg* reg = nullptr;
  if (skind == 0) {
    switch (value->opcode) {
      case il_op::int_constant:
        if (value->uses > 1 || value->result != 0) {
          reg = evaluate(value);
        } else {
          skind = OK_IMM;
          s = value->value;
        }
        break;
      case il_op::data_address:
      case il_op::address_constant:
      case il_op::address_of:
        // An address's low bytes (a store narrower than 4 bytes) are those
        // of a register: its fix-up fills 4 bytes, which a narrower
        // immediate field does not have.
        if (value->uses > 1 || value->result != 0 || node->size < 4) {
          reg = evaluate(value);
        } else {
          // The symbol's address plus the node's offset (for opcode 81
          // a member's offset in its aggregate): a constant, or a frame
          // object's made by LEA.
          int32_t offset = value->offset;
          symbol* sym = value->sym;
          if (value->opcode == il_op::address_of) sym = address_of_symbol(value, &offset);
          preg* base;
          int32_t disp;
          uint8_t kind = symbol_address(sym, &base, &disp);
          if (kind == OK_ADDR || kind == OK_ABS_MEM) {
            skind = OK_ADDR;
            s = offset;
            s_sym = sym;
          } else if (kind == OK_BASE_DISP) {
            reg = new_preg(SC_32);
            emit(IC_LEA, 0, OK_REG, reg, OK_BASE_DISP, sym, base, disp + offset);
            set_node_result(value, reg);
          } else {
            fail(7, __LINE__);
          }
        }
        break;
      default:
        reg = evaluate(value);
    }
  }
  uint8_t k = class_for_size(node->size);
  uint8_t c = 0;
  bool changed_in_place = false;
  if (reg != nullptr) {
    skind = OK_REG;
    s = reg;
    if (k != SC_NONE && reg->reg_class != k) {
      c = reg->reg_class;
      if (node->opcode == il_op::store_indirect && formed && (reg == d.base || reg == d.index)) {
        preg* q = new_preg(k);
        emit(IC_CLASS_CHANGE, 0, OK_REG, q, OK_REG, nullptr, reg, c);
        reg = q;
      } else {
        class_change_in_place(c, k, 0, reg);
        changed_in_place = true;
      }
      s = reg;
    }
  }
  if (!formed) destination(node, d);
  uint8_t size = static_cast<uint8_t>(node->size > 8 ? 10 : node->size);
  emit_to_desc(IC_MOV, skind, s, d, size);
  if (skind == OK_ADDR) {
    function_last->dest_sym = s_sym;
    function_last->flags |= s_flags;
  }
  if (changed_in_place && value->uses > 1) class_change_in_place(k, c, 0, reg);
  drop_use(value);
  if (node->opcode == il_op::store_indirect) release_owners(d);
}

void entry_value_store(il_node* node) {
  il_node* v = node->ops[0];
  addr_desc d;
  destination(node, d);
  store_entry_value(v, d);
  drop_use(v);
  if (node->opcode == il_op::store_indirect) release_owners(d);
}

void far32_store(il_node* node) {
  il_node* v = node->ops[0];
  addr_desc d;
  switch (v->opcode) {
    case il_op::address_constant:
      destination(node, d);
      // The offset word carries the constant's displacement (&s.member);
      // the selector's fix-up needs none.
      store_addr(v->sym, v->offset, d, 4, 0);
      store_addr(v->sym, 0, d, 2, 0x200, 4);
      drop_use(v);
      break;
    case il_op::convert: {
      // A conversion other readers share is made once, in two registers.
      if (v->result != 0 || v->uses > 1 || v->ops[0]->type == 35) goto in_registers;
      il_node* w = v->ops[0];
      destination(node, d);
      preg* t = far32_offset(w, v);
      store_reg(t, d, 0, 4);
      if (far32_from_null(w)) {
        emit(IC_CLASS_CHANGE, 0, OK_REG, t, OK_REG, nullptr, t, SC_32);
        t->reg_class = SC_16;
        store_reg(t, d, 4, 2);
      } else {
        // The selector of the segment the address points into: code
        // addresses (type 2) the code selector, every other the data one.
        store_addr(nullptr, 0, d, 2, far32_selector_flag(w), 4);
      }
      drop_use(w);
      drop_use(v);
      break;
    }
    case il_op::variable:
    case il_op::load_indirect:
      // A 16:32 value in memory: six bytes copied.
      copy_block(node);
      return;
    case il_op::call:
    case il_op::call_indirect:
    in_registers: {
      // The offset in the call's 32-bit part, the selector in its result.
      preg* selector = result_preg(v) != nullptr ? result_preg(v) : evaluate(v);
      auto* offset = reinterpret_cast<preg*>(v->aux);
      if (selector == nullptr || offset == nullptr) fail(6, __LINE__);
      drop_use(v);
      destination(node, d);
      store_reg(offset, d, 0, 4);
      store_reg(selector, d, 4, 2);
      break;
    }
    default:
      copy_block(node);
      return;
  }
  if (node->opcode == il_op::store_indirect) release_owners(d);
}

// Whether computing n calls a function.
bool makes_call(const il_node* n) {
  if (n == nullptr) return false;
  if (n->opcode == il_op::call || n->opcode == il_op::call_indirect) return true;
  for (int i = 0; i < n->nops; ++i)
    if (makes_call(n->ops[i])) return true;
  return false;
}

// Whether no callee can reach the destination of store `node`: a frame
// object of this function whose address its code never takes, in a
// function that calls no nested function (one reads the frames around it
// by name). A callee that reached it would read bytes its own result has
// already overwritten.
bool unreachable_destination(const il_node* node) {
  const symbol* f = current_function;
  const symbol* v = node->sym;
  if (node->opcode != il_op::store || f == nullptr || v == nullptr) return false;
  if ((v->storage_class != 1 && v->storage_class != 2) || v->owner != f) return false;
  if ((v->flags & SYM_ADDRESS_USED) || (v->attr_flags & (AF_ADDRESS_TAKEN | AF_VOLATILE))) return false;
  return (f->flags & SYM_USES_NESTED) == 0;
}

// s = f() for an aggregate result: the call builds its result straight in
// the destination (the variable, or the address that operand 2
// computes, plus the store's offset) and no copy follows. A 32-bit callee
// writes its result through the address it receives, so it gets the
// destination only where it cannot reach it; a 16-bit call's result is
// copied from the callee's own area after the call in any case.
bool result_built_in_place(il_node* node) {
  il_node* v = node->ops[0];
  if (v->opcode != il_op::load_indirect || v->nops < 1 || v->offset != 0 || v->ops[0] == nullptr) return false;
  il_node* w = v->ops[0];
  if ((w->opcode != il_op::call && w->opcode != il_op::call_indirect) || w->result != 0 || w->type == 4)
    return false;
  if (w->opcode == il_op::call && (w->sym == nullptr || w->sym->linkage == 18)) return false;
  symbol probe{};
  probe.linkage = w->opcode == il_op::call_indirect ? w->aux_byte : w->sym->linkage;
  bool call32 = function_linkage(w->opcode == il_op::call ? w->sym : &probe).call32;
  if (call32 && !unreachable_destination(node)) return false;
  // A 16-bit call's destination address is computed once the thunk has
  // returned, with the result still in the accumulator: an address that
  // calls a function of its own is left to the copy.
  if (node->opcode != il_op::store && !call32 && makes_call(node->ops[1])) return false;
  w->offset = node->offset;
  if (node->opcode == il_op::store) {
    w->form = 1;
    w->set_aux(node->sym);
  } else {
    w->form = 2;
    w->set_aux(node->ops[1]);
  }
  w->side_words()->word[1] = node->offset;
  evaluate(w);
  drop_use(w);
  drop_use(v);
  return true;
}

}  // namespace

// An entry value's two words stored at d: its code address, then the
// static link (a variable's second word; for a function's address constant
// the link static_link_for_call gives, 0 for a function that needs none).
void store_entry_value(il_node* v, addr_desc d) {
  if (d.kind == OK_BASE || d.kind == OK_BI || d.kind == OK_BI2) add_displacement(d, 0, KQSTORE1);
  addr_desc x;
  operand_desc(v, x);
  preg* t;
  if (x.kind == OK_REG) {
    t = x.base;
  } else {
    t = new_preg(SC_32);
    emit_from_desc(IC_MOV, t, x, 4);
  }
  store_reg(t, d, 0, 4);
  switch (v->opcode) {
    case il_op::load_indirect:
    case il_op::variable: {
      if (x.kind == OK_REG) fail(6, __LINE__);
      addr_desc second = x;
      add_displacement(second, 4, KQSTORE1);
      emit_from_desc(IC_MOV, t, second, 4);
      break;
    }
    case il_op::address_constant: {
      preg* link = v->sym != nullptr && v->sym->frame_words > 1 ? static_link_for_call(v) : nullptr;
      if (link != nullptr) {
        t = link;
      } else {
        t = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 0);
      }
      break;
    }
    default:
      fail(6, __LINE__);
  }
  store_reg(t, d, 4, 4);
  release_owners(x);
}

int gen_store(il_node* node) {
  if (node->flags2 & 0x06) {
    int32_t side3 = node->side != nullptr ? static_cast<int32_t>(node->side->word[3]) : 0;
    emit_simple(IC_DIRECTIVE_165, OK_IMM, (side3 >> 16) & 0xFFFF, nullptr, nullptr, (node->flags2 & 0x02) ? 1 : 0);
    function_last->imm2 = side3 & 0xFFFF;
  }
  switch (node->type) {
    case 1: case 2: case 4: case 5: case 6: case 21: case 22:
      register_sized_store(node);
      break;
    case 3:
      entry_value_store(node);
      break;
    case 7: case 8:
      store_bit_field(node);
      break;
    case 35:
      far32_store(node);
      break;
    case 11:
      float_store(node);
      break;
    case 13: case 37:
      if (node->ops[0]->opcode == il_op::call || node->ops[0]->opcode == il_op::call_indirect) fail(6, __LINE__);
      if (!result_built_in_place(node)) copy_block(node);
      break;
    default:
      fail(6, __LINE__);
  }
  drop_use(node);
  return 0;
}
