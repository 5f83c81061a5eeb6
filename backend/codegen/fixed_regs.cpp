// Fixed-register instructions and the allocation directives: the integer
// allocator's handling of instructions that name registers implicitly
// (their `implicit` record holds one pseudo-register per fixed operand) and
// of the directive codes 161-167.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "codegen/codegen.h"
#include "codegen/insn_list.h"
#include "codegen/insn_props.h"
#include "codegen/linkage.h"
#include "codegen/regalloc.h"
#include "codegen/stack_slots.h"
#include "common/common.h"
#include "driver/il_records.h"
#include "driver/symbols.h"

namespace ra {

namespace {

preg* slot_of(int i) { return current->implicit != nullptr ? current->implicit->slot[i] : nullptr; }

// Puts p in r unless it is there already.
void put(uint8_t r, preg* p) {
  if (p != nullptr && reg_table[r].occupant != p) place_in_register(r, p);
}

// Puts p in r with the registers of `held` locked meanwhile.
void put_holding(uint8_t r, preg* p, std::initializer_list<uint8_t> held) {
  for (uint8_t h : held) lock(h);
  put(r, p);
  for (uint8_t h : held) unlock(h);
}

// The explicit operand registers of the current instruction, held as
// operands (state 5) while the fixed registers are placed.
struct operand_hold {
  preg* held[3] = {nullptr, nullptr, nullptr};
  uint8_t states[3] = {0, 0, 0};
  void take() {
    insn* in = current;
    int n = 0;
    auto hold = [&](preg* p) {
      if (p == nullptr || p->reg == 0 || p->reg_class == SC_X87) return;
      for (int i = 0; i < n; ++i)
        if (held[i] == p) return;
      held[n] = p;
      hold_operand(p->reg, states[n]);
      ++n;
    };
    if (in->dkind == OK_REG) hold(in->dest);
    if (in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER)) hold(in->base);
    if (in->skind >= OK_BI) hold(in->index);
  }
  // Each held value goes back to its state, in whatever register it is now.
  void give_back() {
    for (int i = 0; i < 3; ++i) {
      preg* p = held[i];
      if (p != nullptr && p->reg != 0 && reg_table[p->reg].state == RS_OPERAND)
        reg_table[p->reg].state = states[i] == RS_OPERAND ? RS_HELD : states[i];
    }
  }
};

// After the case: each slot value in a register has one use counted.
void count_slot_uses() {
  if (current->implicit == nullptr) return;
  for (int i = 0; i < 6; ++i) {
    preg* p = current->implicit->slot[i];
    if (p == nullptr || p->reg == 0) continue;
    --p->uses_left;
    if (p->uses_left > 0 || (p->preg_flags & PF_FIXED)) {
      if (current == p->first_modifier) p->preg_flags |= PF_AT_HOME;
      if (reg_table[p->reg].state == RS_OPERAND || reg_table[p->reg].state == RS_LOCKED)
        reg_table[p->reg].state = (p->preg_flags & PF_EXCLUDED) ? RS_HELD_EXCLUDED : RS_HELD;
    } else {
      release(p->reg);
    }
  }
}

void place_string_operands(uint8_t r1, uint8_t r2, preg* p1, preg* p2, preg* p3) {
  if (p1 != nullptr && reg_table[r1].occupant != p1) {
    if (p3 != nullptr) lock(R_ECX);
    lock(r2);
    place_in_register(r1, p1);
    unlock(r2);
    if (p3 != nullptr) unlock(R_ECX);
  }
  if (p2 != nullptr && reg_table[r2].occupant != p2) {
    lock(r1);
    if (p3 != nullptr) lock(R_ECX);
    place_in_register(r2, p2);
    if (p3 != nullptr) unlock(R_ECX);
    unlock(r1);
  }
  if (p3 != nullptr && reg_table[R_ECX].occupant != p3) {
    lock(r1);
    lock(r2);
    place_in_register(R_ECX, p3);
    unlock(r2);
    unlock(r1);
  }
}

// Stack-segment form of the string instructions (stack addresses not
// reachable through DS): ES = SS around an instruction whose EDI holds a
// stack address, an SS override for a stack source, and ES back to DS after.
void stack_segment_form(preg* edi_value, preg* esi_value, bool counted) {
  if (options[122] == 0) return;
  insn* in = current;
  if (edi_value != nullptr && (edi_value->preg_flags & PF_STACK_ADDRESS)) {
    insn* before = in->prev;
    if (counted) {
      while (before != nullptr && (insn_props[before->code].kind & IP_KIND_DIRECTIVE)) before = before->prev;
      if (before != nullptr) before = before->prev;
    }
    insert_allocated_after(before, IC_POP, 0, OK_REG, R_ES, OK_NONE, nullptr, 0, 0);
    insert_allocated_after(before, IC_PUSH, 0, OK_NONE, 0, OK_REG, nullptr, R_SS, 0);
    // ES goes back to DS after the instruction, unless the next string
    // instruction sets it to SS again.
    insn* next = in == function_last ? nullptr : in->next;
    while (next != nullptr && next->code == IC_MOV && next->dkind == OK_REG && next->skind == OK_REG)
      next = next == function_last ? nullptr : next->next;
    insn* after = next != nullptr && next != function_last ? next->next : nullptr;
    if (next != nullptr && next->code == IC_PUSH && next->skind == OK_REG && next->src_reg == R_SS &&
        after != nullptr && after->code == IC_POP && after->dkind == OK_REG && after->dest_reg == R_ES) {
      remove_insn(after);
      remove_insn(next);
    } else {
      insert_allocated_after(in, IC_POP, 0, OK_REG, R_ES, OK_NONE, nullptr, 0, 0);
      insert_allocated_after(in, IC_PUSH, 0, OK_NONE, 0, OK_REG, nullptr, R_DS, 0);
    }
  }
  if (esi_value != nullptr && (esi_value->preg_flags & PF_STACK_ADDRESS)) in->seg_override = R_SS;
}

bool is_reg_op(const insn* in, uint8_t code, preg* d, preg* s) {
  return in != nullptr && in->code == code && in->dkind == OK_REG && in->skind == OK_REG && in->dest == d &&
         in->base == s;
}

// CDQ followed by XOR slot0, slot1 and SUB slot0, slot1: the sign mask is
// made in the registers the values already have.
bool absolute_value_form() {
  preg* lo = slot_of(0);
  preg* hi = slot_of(1);
  if (lo == nullptr || hi == nullptr || lo->reg == 0 || hi->reg == 0) return false;
  if (reg_table[R_EAX].occupant == lo || reg_table[R_EDX].occupant == hi) return false;
  insn* a = current == function_last ? nullptr : current->next;
  insn* b = a == nullptr || a == function_last ? nullptr : a->next;
  if (!is_reg_op(a, IC_XOR, lo, hi) || !is_reg_op(b, IC_SUB, lo, hi)) return false;
  uint8_t r0 = lo->reg, r1 = hi->reg;
  insert_allocated_after(current, IC_SAR, 0, OK_REG, form(r1, hi->reg_class), OK_IMM, nullptr, 0, 31);
  insn* mov = insert_move(IC_MOV, r1, r0);
  count_slot_uses();
  remove_insn(current);
  current = mov;
  return true;
}

void divide() {
  preg* lo = slot_of(0);
  preg* hi = slot_of(1);
  operand_hold held;
  held.take();
  put_holding(R_EAX, lo, {R_EDX});
  put_holding(R_EDX, hi, {R_EAX});
  uint8_t eax_saved = 0, edx_saved = 0;
  hold_operand(R_EAX, eax_saved);
  hold_operand(R_EDX, edx_saved);
  held.give_back();
  assign_operands();
  if (reg_table[R_EAX].state == RS_OPERAND) reg_table[R_EAX].state = lo != nullptr ? RS_HELD : RS_FREE;
  if (reg_table[R_EDX].state == RS_OPERAND) reg_table[R_EDX].state = hi != nullptr ? RS_HELD : RS_FREE;
  count_slot_uses();
  insn* before = current->prev;
  if (current->code == IC_DIV) {
    walk_on_from = insert_allocated_after(before, IC_XOR, 0, OK_REG, R_EDX, OK_REG, nullptr, R_EDX, 0);
  } else {
    bool wide = hi == nullptr || hi->reg_class == SC_32;
    walk_on_from = insert_allocated_after(before, wide ? IC_CDQ : IC_CWD, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
  }
}

void shift_by_cl() {
  operand_hold held;
  held.take();
  put(R_ECX, slot_of(0));
  uint8_t ecx_saved = 0;
  hold_operand(R_ECX, ecx_saved);
  held.give_back();
  assign_operands();
  if (current->dir == 1) current->dest_reg = R_CL;
  else current->src_reg = R_CL;
  if (reg_table[R_ECX].state == RS_OPERAND) reg_table[R_ECX].state = slot_of(0) != nullptr ? RS_HELD : RS_FREE;
  count_slot_uses();
}

void call_procedure();

}  // namespace

void fixed_register_handling() {
  insn* in = current;
  switch (in->code) {
    case IC_CALL: case IC_CALLF: case IC_JMP:
      call_procedure();
      return;
    case IC_CDQ: case IC_CWD: {
      if (absolute_value_form()) return;
      operand_hold held;
      held.take();
      put_holding(R_EAX, slot_of(0), {R_EDX});
      put_holding(R_EDX, slot_of(1), {R_EAX});
      held.give_back();
      count_slot_uses();
      return;
    }
    case IC_CMPSB: case IC_CMPSW: case IC_CMPSD: case IC_MOVSB: case IC_MOVSW: case IC_MOVSD:
      stack_segment_form(slot_of(1), slot_of(2), slot_of(0) != nullptr);
      place_string_operands(R_ESI, R_EDI, slot_of(2), slot_of(1), slot_of(0));
      count_slot_uses();
      return;
    case IC_SCASB: case IC_SCASD: case IC_SCASW: case IC_STOSB: case IC_STOSW: case IC_STOSD:
      stack_segment_form(slot_of(2), nullptr, slot_of(1) != nullptr);
      place_string_operands(R_EAX, R_EDI, slot_of(0), slot_of(2), slot_of(1));
      count_slot_uses();
      return;
    case IC_DIV: case IC_IDIV:
      divide();
      return;
    case IC_FNSTSW_AX: {
      operand_hold held;
      held.take();
      put(R_EAX, slot_of(0));
      held.give_back();
      in->dest_reg = R_AX;
      if (slot_of(0) != nullptr) --slot_of(0)->uses_left;
      count_slot_uses();
      return;
    }
    case IC_IMUL: {
      operand_hold held;
      held.take();
      put(R_EAX, slot_of(0));
      held.give_back();
      uint8_t saved = 0;
      hold_operand(R_EAX, saved);
      assign_operands();
      if (reg_table[R_EAX].state == RS_OPERAND) reg_table[R_EAX].state = slot_of(0) != nullptr ? RS_HELD : RS_FREE;
      count_slot_uses();
      return;
    }
    case IC_IN_IMM: case IC_OUT_IMM: case IC_SAHF: {
      operand_hold held;
      held.take();
      put(R_EAX, slot_of(0));
      held.give_back();
      count_slot_uses();
      return;
    }
    case IC_IN_DX: case IC_OUT_DX: {
      operand_hold held;
      held.take();
      put_holding(R_EAX, slot_of(0), {R_EDX});
      put_holding(R_EDX, slot_of(1), {R_EAX});
      held.give_back();
      count_slot_uses();
      return;
    }
    case IC_RCL: case IC_RCR: case IC_ROL: case IC_ROR: case IC_SHL: case IC_SAR: case IC_SHR:
      shift_by_cl();
      return;
    case IC_RET: case IC_RETF:
      // The result in EAX, and its second part in EDX: EDX is held as an
      // operand while EAX is filled, then EAX while EDX is.
      if (slot_of(0) != nullptr) {
        uint8_t edx_saved = 0, eax_saved = 0;
        bool two = slot_of(1) != nullptr;
        if (two) hold_operand(R_EDX, edx_saved);
        put(R_EAX, slot_of(0));
        if (two) {
          reg_table[R_EDX].state = edx_saved;
          hold_operand(R_EAX, eax_saved);
          put(R_EDX, slot_of(1));
          reg_table[R_EAX].state = RS_HELD;
        }
      }
      count_slot_uses();
      return;
    default:
      ErrSet(KQREGS1, 11, SEV_SEVERE, __LINE__, static_cast<uint16_t>(insn_line(in)));
  }
}

namespace {

// The call procedure: results, register arguments, values live across the
// call moved to registers the callee keeps, and the variadic marker.
void call_procedure() {
  insn* in = current;
  if (in->implicit == nullptr) new_operand(in);
  implicit_operands* imp = in->implicit;
  symbol* callee = in->skind == OK_LABEL ? in->node : in->dest_sym;
  linkage_row row = function_linkage(callee);
  uint8_t args[6] = {0, 0, 0, 0, 0, 0};
  bool reg_args = (in->flags & 0x40) && (callee == nullptr || callee->linkage != 1);
  if (reg_args) {
    std::memcpy(args, linkage_table[9].int_args, 3);
  } else if (row.loads_al) {
    args[0] = R_EAX;
  } else {
    std::memcpy(args, row.int_args, 6);
  }
  uint8_t kept[7] = {0};
  for (int r = 1; r <= 6; ++r) kept[r] = row.kept[r - 1];
  // Register arguments named by the call itself: their registers are not
  // kept, form the argument mask and are not free for address operands.
  uint8_t arg_mask[7] = {0};
  int free_count = 3;
  if ((in->flags & 0x40) && imp->slot[2] != nullptr)
    for (int i = 2; i <= 5; ++i)
      if (imp->slot[i] != nullptr) {
        uint8_t q = imp->slot[i]->requested;
        if (q <= 6) {
          kept[q] = 0;
          arg_mask[q] = 1;
        }
        --free_count;
      }
  for (int i = 0; i <= 1; ++i)
    if (imp->slot[i] != nullptr && imp->slot[i]->requested <= 6) kept[imp->slot[i]->requested] = 0;
  uint8_t R = row.result, R2 = row.result2;
  preg* res = imp->slot[0];
  preg* res2 = imp->slot[1];
  auto relocate_result_reg = [&](uint8_t r) {
    if (r == 0 || reg_table[r].occupant == nullptr) return;
    for (uint8_t q = 1; q <= alloc_limit; ++q)
      if (q != r && !kept[q] && q != 7) lock(q);
    relocate_occupant(r, byte_restricted(reg_table[r].occupant) ? SC_8 : SC_32);
    for (uint8_t q = 1; q <= alloc_limit; ++q)
      if (q != r) unlock(q);
  };
  // Results.
  if (res != nullptr && R != 0 && reg_table[R].occupant != res) {
    bool occupied = reg_table[R].occupant != nullptr;
    if ((res->reg != 0 && res->reg != 7 && !kept[res->reg] && occupied) ||
        (res->reg == 0 && occupied && res->use_count == 1))
      relocate_result_reg(R);
    place_in_register(R, res);
  }
  if (res2 != nullptr && R2 != 0 && reg_table[R2].occupant != res2) {
    lock(R);
    place_in_register(R2, res2);
    unlock(R);
  }
  if (res == nullptr && R != 0 && reg_table[R].occupant != nullptr) relocate_result_reg(R);
  // Address registers of an indirect call: a value that already has a
  // register (it is needed after the call) goes to a register the callee
  // keeps; one without waits for a free register below.
  preg* index = in->skind >= OK_BI ? in->index : nullptr;
  preg* base = in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER) ? in->base : nullptr;
  int needed = (index != nullptr ? 1 : 0) + (base != nullptr ? 1 : 0);
  uint8_t index_saved = 0, base_saved = 0;
  bool index_held = false, base_held = false;
  for (preg* p : {index, base}) {
    if (p == nullptr || (p->preg_flags & PF_FIXED)) continue;
    if (p->reg == 0 && !(p->preg_flags & (PF_RELOAD_HOME | PF_IN_SLOT)) && free_count >= needed) continue;
    --needed;
    if (p->reg != 0 && p->reg <= 6 && kept[p->reg]) {
      hold_operand(p->reg, p == index ? index_saved : base_saved);
      (p == index ? index_held : base_held) = true;
      continue;
    }
    for (uint8_t q = 1; q <= alloc_limit; ++q)
      if (!kept[q]) lock(q);
    uint8_t c = choose_register(p, class_limit(p));
    if (c == 0) {
      p->preg_flags |= PF_FORCED;
      c = choose_register(p, alloc_limit);
    }
    for (uint8_t q = 1; q <= alloc_limit; ++q) unlock(q);
    if (c == 0) continue;
    if (reg_table[c].occupant != nullptr && reg_table[c].occupant != p) evict_register(c);
    place_in_register(c, p);
    hold_operand(c, p == index ? index_saved : base_saved);
    (p == index ? index_held : base_held) = true;
  }
  // Values live across the call: into registers the callee keeps.
  if (in->flags & 0x40)
    for (int i = 1; i < 16 && imp->slot[i] != nullptr; ++i) imp->slot[i]->preg_flags |= PF_IN_SET;
  uint8_t search = 0;
  for (uint8_t r = 1; r <= alloc_limit; ++r) {
    if (r == 7 || kept[r]) continue;
    if (res != nullptr && r == R) continue;
    if (res2 != nullptr && r == R2) continue;
    reg_entry& e = reg_table[r];
    if ((e.state != RS_HELD && e.state != RS_HELD_EXCLUDED) || e.occupant == nullptr) continue;
    preg* x = e.occupant;
    if (x->preg_flags & PF_IN_SET) continue;
    bool found = false;
    for (++search; search <= alloc_limit; ++search) {
      uint8_t t = search;
      if (reg_table[t].state == RS_FREE && kept[t] && (!byte_restricted(x) || t <= 4)) {
        found = true;
        break;
      }
    }
    if (found) {
      uint8_t t = search;
      insert_move(IC_MOV, r, t);
      uint8_t state = e.state;
      x->reg = 0;
      e.occupant = nullptr;
      e.state = RS_FREE;
      assign(t, x, state);
    } else {
      evict_register(r);
    }
  }
  if (in->flags & 0x40)
    for (int i = 1; i < 16 && imp->slot[i] != nullptr; ++i) imp->slot[i]->preg_flags &= ~PF_IN_SET;
  // Address operands still without a register: any free register that
  // carries no argument.
  for (preg* p : {index, base}) {
    if (p == nullptr || (p->preg_flags & PF_FIXED) || p->reg != 0) continue;
    for (uint8_t q = 1; q <= 6; ++q)
      if (arg_mask[q]) lock(q);
    uint8_t t = find_free_register(byte_restricted(p) ? SC_8 : p->reg_class);
    for (uint8_t q = 1; q <= 6; ++q)
      if (arg_mask[q]) unlock(q);
    if (t == 0) {
      t = choose_register(p, class_limit(p));
      if (t == 0) continue;
      if (reg_table[t].occupant != nullptr) evict_register(t);
    }
    place_in_register(t, p);
    hold_operand(t, p == index ? index_saved : base_saved);
    (p == index ? index_held : base_held) = true;
  }
  if (index != nullptr && index->reg != 0) in->index_reg = form(index->reg, SC_32);
  if (base != nullptr && base->reg != 0) in->src_reg = form(base->reg, SC_32);
  // Variadic marker.
  if (in->imm2 != 0 && in->imm2 != -1 && callee != nullptr) {
    uint8_t reg = 0;
    if (callee->linkage == 1 && (callee->stream_flags & (1u << 5)) && !(callee->stream_flags & (1u << 3))) reg = R_EAX;
    if (callee->linkage == 6) reg = R_ECX;
    if (reg != 0) {
      insn* test = insert_allocated_after(in, IC_TEST, 0, OK_REG, reg, OK_IMM, nullptr, 0, in->imm2);
      test->flags |= 1u << 20;
      in->flags |= 1u << 20;
    }
  }
  in->imm2 = 0;
  // Results are defined here.
  if (res != nullptr) {
    if (res2 != nullptr) {
      --res2->uses_left;
      if (res2->reg != 0) release(res2->reg);
    }
    --res->uses_left;
    if (res->reg != 0) release(res->reg);
  }
  // Arguments.
  for (int m = 0; m < 6 && args[m] != 0 && imp->slot[m + 2] != nullptr; ++m) {
    uint8_t a = args[m];
    preg* v = imp->slot[m + 2];
    if (reg_table[a].occupant != v) {
      if (reg_table[a].state == RS_LOCKED) unlock(a);
      place_in_register(a, v);
    }
    lock(a);
  }
  for (int m = 0; m < 6 && args[m] != 0 && imp->slot[m + 2] != nullptr; ++m) {
    uint8_t a = args[m];
    unlock(a);
    preg* v = imp->slot[m + 2];
    --v->uses_left;
    if (v->uses_left <= 0 && !(v->preg_flags & PF_FIXED)) release(a);
  }
  // The address registers go back; a value with no use left is released.
  // A base that is its own index is two uses, as it was counted; both leave
  // its register in the state it had before the call.
  const uint8_t index_state = index_held ? index_saved : RS_HELD;
  if (index != nullptr && !(index->preg_flags & PF_FIXED)) use_once(index, index->reg, index_state);
  if (base != nullptr && !(base->preg_flags & PF_FIXED))
    use_once(base, base->reg, base == index ? index_state : base_held ? base_saved : RS_HELD);
}

// 161: the listed values must be in registers here (in their constraint
// register when they have one).

uint8_t member_state(const preg* p) { return (p->preg_flags & PF_EXCLUDED) ? RS_HELD_EXCLUDED : RS_HELD; }

// Stores register b into p's slot right after the directive: p is in b for
// the earlier code, so only the store nearest the function start is kept.
void store_into_slot(uint8_t b, preg* p) {
  stack_slot* slot = p->slot;
  symbol* sym = slot->stack_symbol;
  insn* store = insert_allocated_after(current, IC_MOV, 1, OK_REG, form(b, SC_32), OK_BASE_DISP, sym, R_FRAME,
                                       sym->offset);
  if (slot->store != nullptr && slot->store->code == IC_MOV) remove_insn(slot->store);
  slot->store = store;
}

// A member without a register takes the free (or just freed) register b
// for the earlier code: a pending reload from its home is dropped, a value
// living in its slot gets its store.
void member_takes(uint8_t b, preg* d) {
  if (d->preg_flags & PF_RELOAD_HOME) {
    d->preg_flags &= ~PF_RELOAD_HOME;
  } else if ((d->preg_flags & PF_IN_SLOT) && d->slot != nullptr) {
    store_into_slot(b, d);
    d->preg_flags &= ~PF_IN_SLOT;
  }
  assign(b, d, member_state(d));
}

// Moves r's occupant to register b for the earlier code (MOV r, b after
// the directive); r is left empty.
void move_occupant(uint8_t r, uint8_t b) {
  preg* t = reg_table[r].occupant;
  uint8_t state = reg_table[r].state;
  insert_move(IC_MOV, r, b);
  t->reg = 0;
  reg_table[r].occupant = nullptr;
  reg_table[r].state = RS_FREE;
  assign(b, t, state);
}

// Step 4 for a member d without a register whose register l holds t, a
// value that is not in the list.
void take_from_non_member(uint8_t l, preg* d) {
  preg* t = reg_table[l].occupant;
  uint8_t b = find_free_register(byte_restricted(t) ? SC_8 : t->reg_class);
  if (b != 0) move_occupant(l, b);
  if (d->preg_flags & PF_RELOAD_HOME) {
    d->preg_flags &= ~PF_RELOAD_HOME;
    if (reg_table[l].occupant != nullptr) evict_register(l);
  } else if ((d->preg_flags & PF_IN_SLOT) && d->slot != nullptr) {
    t = reg_table[l].occupant;
    if (t == nullptr || (t->preg_flags & PF_AT_HOME)) {
      if (t != nullptr) evict_register(l);
      store_into_slot(l, d);
    } else {
      // One exchange stores d and loads t, which takes over d's slot.
      stack_slot* slot = d->slot;
      symbol* sym = slot->stack_symbol;
      insert_allocated_after(current, IC_XCHG, 1, OK_REG, form(l, SC_32), OK_BASE_DISP, sym, R_FRAME, sym->offset);
      if (t->slot != nullptr && t->slot != slot) free_stack_slot(t->slot);
      t->slot = slot;
      t->preg_flags |= PF_IN_SLOT;
      slot->reload = nullptr;
      slot->reloads = 1;
      t->reg = 0;
      reg_table[l].occupant = nullptr;
      reg_table[l].state = RS_FREE;
      d->slot = nullptr;
    }
    d->preg_flags &= ~PF_IN_SLOT;
  } else if (reg_table[l].occupant != nullptr) {
    evict_register(l);
  }
  assign(l, d, member_state(d));
}

// Step 4 for a member d without a register whose register l holds t,
// another member of the list.
void take_from_member(uint8_t l, preg* d, preg* const* members, int count) {
  preg* t = reg_table[l].occupant;
  uint8_t b = find_free_register(byte_restricted(t) ? SC_8 : t->reg_class);
  if (b != 0) {
    move_occupant(l, b);
    member_takes(l, d);
    return;
  }
  for (int i = 0; i < count; ++i)
    if (members[i]->reg != 0) lock(members[i]->reg);
  uint8_t u = choose_register(t, class_limit(t));
  for (int i = 0; i < count; ++i)
    if (members[i]->reg != 0) unlock(members[i]->reg);
  if (u == 0) {
    // Every register is a member's: t is reloaded for the later code and
    // gets a register of its own in step 5.
    evict_register(l);
    member_takes(l, d);
    return;
  }
  if ((d->preg_flags & PF_IN_SLOT) && d->slot != nullptr) {
    // t goes to u and u's value to l; the slot exchange completes d.
    insert_move(IC_XCHG, u, l);
    reg_entry& eu = reg_table[u];
    reg_entry& el = reg_table[l];
    std::swap(eu.occupant, el.occupant);
    std::swap(eu.state, el.state);
    if (eu.occupant != nullptr) eu.occupant->reg = u;
    if (el.occupant != nullptr) el.occupant->reg = l;
    ++reg_uses[u];
    ++reg_uses[l];
    place_from_slot(l, d);
    reg_table[l].state = member_state(d);
    return;
  }
  if (reg_table[u].occupant != nullptr) evict_register(u);
  place_in_register(u, t);
  reg_table[u].state = member_state(t);
  member_takes(l, d);
}

void assign_live_set() {
  while (current != nullptr && current->code == IC_LIVE_SET) {
    insn* directive = current;
    implicit_operands* imp = directive->implicit;
    preg* members[16];
    int count = 0;
    if (imp != nullptr)
      for (int i = 0; i < 16 && imp->slot[i] != nullptr; ++i) members[count++] = imp->slot[i];
    // 1. Mark the members; index the constrained ones by their register.
    preg* wants[REG_CODE_COUNT] = {};
    for (int i = 0; i < count; ++i) {
      members[i]->preg_flags |= PF_IN_SET;
      uint8_t c = members[i]->constraint;
      if (c >= 1 && c <= alloc_limit) wants[c] = members[i];
    }
    auto constrained = [&](const preg* p) {
      return p->constraint >= 1 && p->constraint <= alloc_limit && wants[p->constraint] == p;
    };
    int unplaced = 0;
    for (int i = 0; i < count; ++i)
      if (!constrained(members[i]) && members[i]->reg == 0) ++unplaced;
    // 2. Unconstrained members without a register take the free registers
    //    that no member wants (a byte-restricted member first for 1-4).
    for (uint8_t b = 1; b <= alloc_limit && unplaced > 0; ++b) {
      if (reg_table[b].state != RS_FREE || wants[b] != nullptr) continue;
      preg* taker = nullptr;
      for (int i = 0; i < count && taker == nullptr && b <= 4; ++i) {
        preg* m = members[i];
        if (m->reg == 0 && !constrained(m) && byte_restricted(m)) taker = m;
      }
      for (int i = 0; i < count && taker == nullptr; ++i) {
        preg* m = members[i];
        if (m->reg == 0 && !constrained(m) && !byte_restricted(m)) taker = m;
      }
      if (taker == nullptr) continue;
      member_takes(b, taker);
      --unplaced;
    }
    // 3. Constrained members into their registers when the register is free
    //    or the member has one; a member leaving a register another member
    //    wants hands it on in the same pass.
    for (uint8_t l = 1; l <= alloc_limit; ++l) {
      preg* d = wants[l];
      if (d == nullptr || d->reg == l) continue;
      if (reg_table[l].state != RS_FREE && d->reg == 0) continue;
      uint8_t left = d->reg;
      place_in_register(l, d);
      reg_table[l].state = member_state(d);
      while (left != 0 && left <= alloc_limit && reg_table[left].state == RS_FREE && wants[left] != nullptr &&
             wants[left]->reg != left) {
        preg* e = wants[left];
        uint8_t next_left = e->reg;
        place_in_register(left, e);
        reg_table[left].state = member_state(e);
        left = next_left;
      }
    }
    // 4. Constrained members whose register holds another value.
    for (uint8_t l = 1; l <= alloc_limit; ++l) {
      preg* d = wants[l];
      if (d == nullptr || d->reg == l) continue;
      reg_entry& e = reg_table[l];
      if (d->reg != 0 || (e.state != RS_HELD && e.state != RS_HELD_EXCLUDED) || e.occupant == nullptr) {
        if (e.state == RS_FREE || d->reg != 0) {
          place_in_register(l, d);
          reg_table[l].state = member_state(d);
        }
        continue;
      }
      if (e.occupant->preg_flags & PF_IN_SET) take_from_member(l, d, members, count);
      else take_from_non_member(l, d);
    }
    // 5. Members still without a register get one; member registers are
    //    held meanwhile so that no member displaces another.
    for (int i = 0; i < count; ++i)
      if (members[i]->reg != 0) reg_table[members[i]->reg].state = RS_OPERAND;
    for (int i = 0; i < count; ++i) {
      preg* d = members[i];
      if (d->reg != 0) continue;
      uint8_t r = choose_register(d, class_limit(d));
      if (r == 0) continue;
      place_in_register(r, d);
      reg_table[r].state = RS_OPERAND;
    }
    for (int i = 0; i < count; ++i)
      if (members[i]->reg != 0) reg_table[members[i]->reg].state = member_state(members[i]);
    // 6. and 7.
    for (int i = 0; i < count; ++i) {
      members[i]->preg_flags &= ~PF_IN_SET;
      --members[i]->uses_left;
    }
    current = remove_insn(directive);
    resumed = true;
  }
  if (current == nullptr || current->code != IC_LIVE_SET) {
    for (uint8_t r = 1; r <= alloc_limit; ++r) {
      preg* o = reg_table[r].occupant;
      if (o != nullptr && o->uses_left <= 0 && !(o->preg_flags & PF_FIXED) &&
          (reg_table[r].state == RS_HELD || reg_table[r].state == RS_HELD_EXCLUDED))
        release(r);
    }
  }
}

// 163: register preferences and costs.
void set_register_preferences() {
  while (current != nullptr && current->code == IC_REG_PREFS) {
    implicit_operands* imp = current->implicit;
    const linkage_row& row = function_linkage(current_function);
    uint32_t bound = static_cast<uint32_t>(entry_table_count + 1 + exit_table_count + 1);
    for (int i = 1; i <= 6 && imp != nullptr; ++i) {
      preg* m = imp->slot[i];
      if (m != nullptr) {
        if (!(m->preg_flags & PF_EXCLUDED)) m->constraint = static_cast<uint8_t>(i);
        uint8_t c = m->constraint;
        if (c != 0 && m->reg != 0 && m->reg != c && reg_table[c].occupant != nullptr &&
            reg_table[c].occupant->constraint != c)
          m->hint = reg_table[c].occupant->constraint;
      }
      uintptr_t cost = reinterpret_cast<uintptr_t>(imp->slot[i + 6]) & 0xFFFF;
      if (i <= alloc_limit)
        reg_table[i].cost = cost != 0 ? static_cast<uint16_t>(cost)
                                      : (row.kept[i - 1] && reg_uses[i] <= bound ? 0x7FFF : 0);
    }
    current = remove_insn(current);
    resumed = true;
  }
}

// 167: a value changes width.
void resize_value() {
  insn* in = current;
  preg* after = in->dest;
  preg* before = in->base;
  uint8_t c = in->imm & 3;
  bool sign = in->imm & 8, zero = in->imm & 4;
  if (after != before) {
    in->code = sign ? IC_MOVSX : zero ? IC_MOVZX : IC_MOV;
    if (in->code == IC_MOV) {
      after->reg_class = before->reg_class;
      if (before->reg_class == SC_8) after->preg_flags |= PF_BYTE;
    }
    in->dir = 0;
    in->imm = 0;
    in->dkind = OK_REG;
    in->skind = OK_REG;
    if (in->code != IC_MOV && c == SC_16) in->size = 2;
    return;
  }
  preg* r = after;
  uint8_t cls_after = r->reg_class;
  if (c == SC_8 && r->reg >= 5 && r->reg <= 7) {
    uint8_t e = r->reg;
    lock(e);
    uint8_t t = choose_register(r, 4);
    unlock(e);
    if (t != 0) {
      if (reg_table[t].occupant != nullptr) evict_register(t);
      insert_move(IC_MOV, e, t);
      uint8_t st = reg_table[e].state;
      release(e);
      assign(t, r, st == RS_OPERAND ? RS_HELD : st);
    }
  } else if (r->reg == 0 && !(r->preg_flags & PF_IN_SLOT) && r->uses_left > 0) {
    uint8_t t = choose_register(r, class_limit(r));
    if (t != 0) place_in_register(t, r);
  }
  if (c == SC_8 && r->reg > 4) {
    // The narrow value needs a byte register in the earlier code.
    uint8_t e = r->reg;
    uint8_t code = sign ? IC_MOVSX : zero ? IC_MOVZX : IC_MOV;
    auto widen = [&](uint8_t to, uint8_t from) {
      if (code == IC_MOV) insert_move(IC_MOV, to, from);
      else insert_allocated_after(in, code, 0, OK_REG, form(to, cls_after), OK_REG, nullptr, form(from, SC_8), 0)->size = 1;
    };
    uint8_t st = reg_table[e].state == RS_OPERAND ? RS_HELD : reg_table[e].state;
    uint8_t l = find_free_register(SC_8);
    if (l != 0) {
      widen(e, l);
      release(e);
      assign(l, r, st);
    } else if (uint8_t t = choose_register(r, 4); t != 0) {
      preg* y = reg_table[t].occupant;
      if (y == nullptr || byte_restricted(y)) {
        if (y != nullptr) evict_register(t);
        widen(e, t);
        release(e);
        assign(t, r, st);
      } else {
        // r and t's value trade places: the extension works in t, then the
        // exchange gives r its register e and the other value back t.
        insert_move(IC_XCHG, e, t);
        if (code != IC_MOV) widen(t, t);
        uint8_t yst = reg_table[t].state;
        y->reg = e;
        reg_table[e].occupant = y;
        reg_table[e].state = yst;
        ++reg_uses[e];
        reg_table[t].occupant = nullptr;
        reg_table[t].state = RS_FREE;
        r->reg = 0;
        assign(t, r, st);
      }
    }
  } else if (r->reg != 0 && (sign || zero)) {
    uint8_t e = r->reg;
    if (sign)
      insert_allocated_after(in, IC_MOVSX, 0, OK_REG, form(e, cls_after), OK_REG, nullptr, form(e, c), 0)->size =
          c == SC_16 ? 2 : 1;
    else
      insert_allocated_after(in, IC_AND, 0, OK_REG, form(e, cls_after), OK_IMM, nullptr, 0,
                             c == SC_8 ? 0xFF : 0xFFFF);
  } else if (r->reg == 0 && (r->preg_flags & PF_IN_SLOT) && r->slot != nullptr && (sign || zero)) {
    stack_slot* slot = r->slot;
    if (slot->reload != nullptr && slot->reload->code == IC_MOV && slot->reloads == 1) {
      // The extension happens in the reload (the value's only load from
      // the slot; with more, each would need it, so the value is extended
      // in a register below).
      slot->reload->code = sign ? IC_MOVSX : IC_MOVZX;
      slot->reload->size = class_byte_size[c];
    } else {
      // Extend in a register: the narrow value is loaded for the earlier
      // code, extended, and stored back into the slot for the later code.
      uint8_t m = choose_register(r, byte_restricted(r) || c == SC_8 ? 4 : alloc_limit);
      if (m != 0) {
        symbol* sym = slot->stack_symbol;
        preg* occupant = reg_table[m].occupant;
        if (occupant != nullptr && !(occupant->preg_flags & PF_AT_HOME)) {
          insert_allocated_after(in, IC_XCHG, 1, OK_REG, form(m, SC_32), OK_BASE_DISP, sym, R_FRAME, sym->offset);
          occupant->reg = 0;
          reg_table[m].occupant = nullptr;
          reg_table[m].state = RS_FREE;
          if (occupant->slot != nullptr && occupant->slot != slot) free_stack_slot(occupant->slot);
          occupant->slot = slot;
          occupant->preg_flags |= PF_IN_SLOT;
          slot->reload = nullptr;
          slot->reloads = 1;
        } else {
          if (occupant != nullptr) evict_register(m);
          insert_allocated_after(in, IC_MOV, 1, OK_REG, form(m, SC_32), OK_BASE_DISP, sym, R_FRAME, sym->offset);
          if (slot->store == nullptr) slot->store = in->next;
        }
        insert_allocated_after(in, sign ? IC_MOVSX : IC_MOVZX, 0, OK_REG, form(m, cls_after), OK_REG, nullptr,
                               form(m, c), 0)->size = c == SC_16 ? 2 : 1;
        if (occupant == nullptr || (occupant->preg_flags & PF_AT_HOME) || occupant->slot != slot) {
          free_stack_slot(slot);
        }
        r->slot = nullptr;
        r->preg_flags &= ~PF_IN_SLOT;
        assign(m, r, RS_HELD);
      }
    }
  }
  r->uses_left -= 2;
  if (r->uses_left <= 0 && !(r->preg_flags & PF_FIXED) && r->reg != 0) release(r->reg);
  r->reg_class = c;
  if (c == SC_8) r->preg_flags |= PF_BYTE;
  current = remove_insn(in);
  resumed = true;
}

}  // namespace

void run_directive() {
  switch (current->code) {
    case IC_LIVE_SET: assign_live_set(); return;
    case IC_X87_LAYOUT:  // left by the x87 allocation: no integer effect
      current = remove_insn(current);
      resumed = true;
      return;
    case IC_REG_PREFS: set_register_preferences(); return;
    case IC_IMUL_DIRECTIVE: current->code = IC_IMUL; return;
    case IC_CLASS_CHANGE: resize_value(); return;
    case IC_DIRECTIVE_165:  // no effect on the allocation; removed so
    case IC_DIRECTIVE_166:  // that nothing after it meets a directive
      current = remove_insn(current);
      resumed = true;
      return;
    default: return;
  }
}

}  // namespace ra
