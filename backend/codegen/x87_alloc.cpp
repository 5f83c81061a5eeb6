// x87 stack allocation: one forward walk over a function's instructions
// that maps x87 pseudo-registers onto the eight-slot register stack. Each
// x87 instruction gets its ST(i) operands and its popping or reversed form;
// FXCH, FLD ST(i) and FSTP ST(i) are inserted where values must move, and
// values that cannot stay are spilled (all 80 bits) or dropped and reloaded
// from their memory home. Calls leave the stack with at most the values the
// callee keeps; a return leaves exactly its result in ST(0).
#include <cstdlib>
#include <map>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/symbols.h"

namespace {

constexpr uint8_t kEmpty = R_ST0 - 1;  // x87_top of an empty stack
constexpr uint8_t kFull = R_ST0 + 7;
constexpr uint32_t PF_DROPPED = 0x80;
constexpr uint32_t PF_HOME_SINGLE = 0x10000;
constexpr uint32_t PF_HOME_DOUBLE = 0x20000;

uint8_t x87_top = kEmpty;
insn* cur = nullptr;            // the instruction being allocated
symbol* slots_function = nullptr;
std::vector<symbol*> free_slots;  // spill temporaries free for reuse
std::map<const preg*, symbol*> spilled;  // the spill temporary of each spilled value

[[noreturn]] void fail(uint32_t line) {
  ErrSet(KQREGSFP, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

bool is_x87(const insn* in) { return (insn_props[in->code].cls & IP_CLS_X87) != 0; }
bool on_stack(const preg* p) { return p != nullptr && p->reg >= R_ST0 && p->reg <= x87_top; }
uint8_t st_of(const preg* p) { return static_cast<uint8_t>(R_ST0 + (x87_top - p->reg)); }

void push(preg* p) {
  ++x87_top;
  p->reg = x87_top;
  reg_table[x87_top].occupant = p;
  reg_table[x87_top].state = (p->preg_flags & PF_EXCLUDED) ? RS_HELD_EXCLUDED : RS_HELD;
  ++reg_uses[x87_top];
}

void pop() {
  reg_entry& e = reg_table[x87_top];
  if (e.occupant != nullptr) e.occupant->reg = 0;
  e.occupant = nullptr;
  e.state = RS_FREE;
  --x87_top;
}

// The value at the top moves into slot s (an FSTP ST(i) in the model).
void pop_into(uint8_t s) {
  preg* t = reg_table[x87_top].occupant;
  if (s != x87_top) {
    preg* old = reg_table[s].occupant;
    if (old != nullptr) old->reg = 0;
    reg_table[s].occupant = t;
    reg_table[s].state = reg_table[x87_top].state;
    t->reg = s;
    reg_table[x87_top].occupant = nullptr;
  }
  pop();
}

insn* before(uint8_t code, uint8_t dir, uint8_t dkind, uint8_t dreg, uint8_t skind, uint8_t sreg) {
  return insert_allocated_after(cur->prev, code, dir, dkind, dreg, skind, nullptr, sreg, 0);
}

insn* after(insn* at, uint8_t code, uint8_t dir, uint8_t skind, uint8_t sreg) {
  return insert_allocated_after(at, code, dir, OK_NONE, 0, skind, nullptr, sreg, 0);
}

void to_top(preg* p) {
  if (p->reg == x87_top) return;
  before(IC_FXCH, 1, OK_REG, st_of(p), OK_NONE, 0);
  uint8_t s = p->reg;
  std::swap(reg_table[s].occupant, reg_table[x87_top].occupant);
  std::swap(reg_table[s].state, reg_table[x87_top].state);
  reg_table[s].occupant->reg = s;
  p->reg = x87_top;
  ++reg_uses[s];
  ++reg_uses[x87_top];
}

symbol* spill_slot() {
  if (slots_function != current_function) {
    slots_function = current_function;
    free_slots.clear();
  }
  if (!free_slots.empty()) {
    symbol* s = free_slots.back();
    free_slots.pop_back();
    return s;
  }
  return new_temp_local(11, 12, current_function);
}

// A memory operand of the frame or of static data for a temporary or home.
void memory_of(symbol* sym, int32_t extra, uint8_t& kind, preg*& base, int32_t& disp) {
  kind = symbol_address(sym, &base, &disp);
  disp += extra;
  if (kind == OK_ADDR) kind = OK_ABS_MEM;
  if (base != nullptr) ++base->uses_left;
}

insn* insert_memory(insn* at, uint8_t code, uint8_t dir, symbol* sym, int32_t extra, uint8_t size) {
  uint8_t kind;
  preg* base;
  int32_t disp;
  memory_of(sym, extra, kind, base, disp);
  insn* in = insert_insn_after(at, code, dir, OK_NONE, nullptr, kind, kind == OK_ABS_MEM ? sym : nullptr, base,
                               kind == OK_ABS_MEM ? extra : disp);
  if (kind == OK_BASE_SYM) in->node = sym;
  in->size = size;
  return in;
}

// The top value leaves the stack before the current instruction: dropped
// when it equals its home, else spilled.
void evict_top() {
  preg* t = reg_table[x87_top].occupant;
  if (t->uses_left == 0) {
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, R_ST0);  // dead: discarded
  } else if (t->preg_flags & PF_AT_HOME) {
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, R_ST0);
    t->preg_flags |= PF_RELOAD_HOME | PF_DROPPED;
  } else {
    symbol* slot = spill_slot();
    spilled[t] = slot;
    t->preg_flags |= PF_IN_SLOT;
    insert_memory(cur->prev, IC_FSTP, 1, slot, 0, 10);
  }
  pop();
}

// Distance to p's next use after the current instruction.
int next_use(const preg* p) {
  int d = 1;
  for (insn* in = cur->next; in != nullptr; in = in == function_last ? nullptr : in->next) {
    if (in->code >= IC_FABS && in->code <= IC_F2XM1 &&
        ((in->dkind == OK_REG && in->dest == p) || (in->skind == OK_REG && in->base == p)))
      return d;
    if (in->implicit != nullptr && ((insn_props[in->code].kind & IP_KIND_CALL) || in->code == IC_X87_LAYOUT ||
                                    in->code == IC_RET || in->code == IC_RETF || in->code == IC_JMP))
      for (preg* q : in->implicit->slot)
        if (q == p) return d;
    d += 8;
  }
  return d;
}

// Whether the first x87 instruction after the current one names p.
bool next_is_operand(const preg* p) {
  for (insn* in = cur->next; in != nullptr; in = in == function_last ? nullptr : in->next) {
    if (insn_props[in->code].kind & IP_KIND_CALL) return false;
    if (!is_x87(in) || in->code == IC_FNSTSW_AX) continue;
    return (in->dkind == OK_REG && in->dest == p) || (in->skind == OK_REG && in->base == p);
  }
  return false;
}

void make_room() {
  if (x87_top < kFull) return;
  preg* drop = nullptr;
  int drop_distance = -1;
  int distance[8] = {};
  for (uint8_t s = R_ST0; s <= kFull; ++s) {
    reg_entry& e = reg_table[s];
    if (e.state != RS_HELD && e.state != RS_HELD_EXCLUDED) continue;
    distance[s - R_ST0] = next_use(e.occupant);
    if ((e.occupant->preg_flags & PF_AT_HOME) && distance[s - R_ST0] > drop_distance) {
      drop = e.occupant;
      drop_distance = distance[s - R_ST0];
    }
  }
  auto do_drop = [&](preg* c) {
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(c));
    c->preg_flags |= PF_RELOAD_HOME | PF_DROPPED;
    pop_into(c->reg);
  };
  if (drop != nullptr && drop_distance >= 25) {
    do_drop(drop);
    return;
  }
  reg_entry& top = reg_table[x87_top];
  if ((top.state == RS_HELD || top.state == RS_HELD_EXCLUDED) && distance[7] >= 25) {
    evict_top();
    return;
  }
  preg* far = nullptr;
  int far_distance = drop_distance;
  for (uint8_t s = R_ST0; s < kFull; ++s) {
    reg_entry& e = reg_table[s];
    if (e.state != RS_HELD && e.state != RS_HELD_EXCLUDED) continue;
    if (distance[s - R_ST0] > far_distance) {
      far = e.occupant;
      far_distance = distance[s - R_ST0];
    }
  }
  if (far != nullptr) {
    to_top(far);
    evict_top();
    return;
  }
  if (drop != nullptr) {
    do_drop(drop);
    return;
  }
  // Every slot holds an operand of this instruction: the stack cannot hold
  // one more value.
  fail(__LINE__);
}

// The symbol whose storage holds p's home: the outermost aggregate of a
// member home.
symbol* home_base(const preg* p) {
  symbol* b = p->home;
  while ((b->flags & SYM_MEMBER) && b->owner != nullptr && b->owner != current_function) b = b->owner;
  return b;
}
bool floating_home(const symbol* b) { return b->type == 11 || b->type == 13; }
// The bytes a reload reads: a floating home at the value's width, an
// integer home (loaded by FILD) as a dword.
uint8_t home_width(const preg* p, const symbol* b) {
  if (!floating_home(b)) return 4;
  return (p->preg_flags & PF_HOME_SINGLE) ? 4 : (p->preg_flags & PF_HOME_DOUBLE) ? 8 : 10;
}

// Brings p onto the stack from its spill slot or its home.
void reload(preg* p, bool keep) {
  make_room();
  insn* at = cur->prev;
  if (cur->code == IC_RET || cur->code == IC_RETF) {
    for (insn* w = cur->prev; w != nullptr; w = w->prev)
      if (w->code == IC_MARKER) {
        at = w->prev;
        break;
      }
  }
  if (p->preg_flags & PF_RELOAD_HOME) {
    symbol* b = home_base(p);
    bool floating = floating_home(b);
    insert_memory(at, floating ? IC_FLD : IC_FILD, 0, b, p->home_offset, home_width(p, b));
    if (!keep) p->preg_flags &= ~(PF_RELOAD_HOME | PF_DROPPED);
  } else if (p->preg_flags & PF_IN_SLOT) {
    symbol* s = spilled[p];
    insert_memory(at, IC_FLD, 0, s, 0, 10);
    if (!keep) {
      p->preg_flags &= ~PF_IN_SLOT;
      free_slots.push_back(s);
      spilled.erase(p);
    }
  } else {
    fail(__LINE__);  // a value used before it was made
  }
  push(p);
}

void ensure(preg* p) {
  if (!on_stack(p)) reload(p, false);
}

void mark(preg* p) {
  if (on_stack(p)) reg_table[p->reg].state = RS_OPERAND;
}

void unmark() {
  for (uint8_t s = R_ST0; s <= x87_top; ++s)
    if (reg_table[s].state == RS_OPERAND)
      reg_table[s].state = (reg_table[s].occupant->preg_flags & PF_EXCLUDED) ? RS_HELD_EXCLUDED : RS_HELD;
}

void use(preg* p) {
  if (p->uses_left > 0) --p->uses_left;
}

// Puts the values on the stack in the order WANTED (deepest first) from
// the bottom slot up, by exchanges through the top. The stack holds
// exactly these values.
void order_stack(const std::vector<preg*>& wanted) {
  for (size_t i = 0; i < wanted.size(); ++i) {
    uint8_t target = static_cast<uint8_t>(R_ST0 + i);
    preg* w = wanted[i];
    if (w->reg == target) continue;
    to_top(w);
    if (target != x87_top) {
      // Exchange the top with the target slot: FXCH ST(i) moves it there.
      preg* other = reg_table[target].occupant;
      to_top(other);
    }
  }
}

// The floating register arguments of a call or jump: operand slots 8 on,
// ST(0) first.
std::vector<preg*> register_args(const insn* in) {
  std::vector<preg*> args;
  if (in->implicit != nullptr)
    for (int i = 8; i < 16; ++i) {
      preg* a = in->implicit->slot[i];
      if (a == nullptr || a->reg_class != SC_X87) break;
      args.push_back(a);
    }
  return args;
}

// ARGS, the only values left on the stack, are brought there in order
// (ST(0) first) and handed to the callee, which pops them.
void hand_over(const std::vector<preg*>& args) {
  for (preg* a : args)
    if (!on_stack(a)) reload(a, false);
  order_stack(std::vector<preg*>(args.rbegin(), args.rend()));
  for (preg* a : args) {
    use(a);
    if (a->uses_left != 0) fail(__LINE__);  // the calls code passes a copy of a value read again
  }
  while (x87_top > kEmpty) pop();
}

// The stack leaves nothing but the call's floating register arguments
// (slots 8 on, ST(0) first), which the callee pops; its result then
// enters in ST(0).
void at_call(insn* in) {
  std::vector<preg*> args = register_args(in);
  auto is_arg = [&](const preg* p) {
    for (const preg* a : args)
      if (a == p) return true;
    return false;
  };
  auto x87_slot = [&](int i) -> preg* {
    preg* p = in->implicit != nullptr ? in->implicit->slot[i] : nullptr;
    return p != nullptr && p->reg_class == SC_X87 ? p : nullptr;
  };
  if (args.empty()) {
    // Values below the callee's own stack use keep their places: the top
    // ones leave until at most the row's kept count (less the results)
    // remain.
    const symbol* callee = in->skind == OK_LABEL ? in->node : in->dest_sym;
    int kept = callee != nullptr ? static_cast<int>(function_linkage(callee).x87_kept) : 0;
    int results = (x87_slot(6) != nullptr ? 1 : 0) + (x87_slot(7) != nullptr ? 1 : 0);
    if (kept > 8 - results) kept = 8 - results;
    if (kept < 0) kept = 0;
    // Dead values go first, so none stays behind below the kept ones.
    for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull;) {
      preg* p = reg_table[s].occupant;
      if (p != nullptr && p->uses_left == 0) {
        before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(p));
        pop_into(s);  // the top value moved into s: look at it again
        if (s > x87_top) s = x87_top;
      } else {
        --s;
      }
    }
    while (x87_top > kEmpty + kept) evict_top();
  }
  // With arguments every other value leaves (the top first when it is one
  // of them).
  for (; !args.empty();) {
    preg* other = nullptr;
    for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull && other == nullptr; --s)
      if (reg_table[s].occupant != nullptr && !is_arg(reg_table[s].occupant)) other = reg_table[s].occupant;
    if (other == nullptr) break;
    to_top(other);
    evict_top();
  }
  if (!args.empty()) hand_over(args);
  preg* r = x87_slot(6);
  if (r == nullptr) return;
  // A pair's second value enters in ST(1), below the first.
  preg* r2 = x87_slot(7);
  if (r2 != nullptr) {
    push(r2);
    use(r2);
  }
  push(r);
  use(r);
  // Results nothing reads leave the stack at once.
  insn* at = in;
  if (r->uses_left == 0) {
    at = after(at, IC_FSTP, 0, OK_REG, R_ST0);
    pop();
  }
  if (r2 != nullptr && r2->uses_left == 0) {
    at = after(at, IC_FSTP, 0, OK_REG, st_of(r2));
    pop_into(r2->reg);
  }
}

// Every value on the stack not marked PF_IN_SET is discarded before the
// current instruction, deepest last.
void discard_unmarked() {
  for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull; --s) {
    preg* p = reg_table[s].occupant;
    if (s > x87_top || p == nullptr || (p->preg_flags & PF_IN_SET)) continue;
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(p));
    pop_into(s);
  }
}

// A pair: exactly R in ST(0) and R2 in ST(1). Every instruction goes in
// before the exit sequence, where a reload can still read the frame, so
// that the stack code runs in the order the model sees it.
void at_pair_return(insn* in, preg* r, preg* r2) {
  insn* exit_start = nullptr;
  for (insn* w = in->prev; w != nullptr; w = w->prev)
    if (w->code == IC_MARKER) {
      exit_start = w;
      break;
    }
  if (exit_start != nullptr) cur = exit_start;
  r->preg_flags |= PF_IN_SET;
  r2->preg_flags |= PF_IN_SET;
  // Other values leave, deepest last.
  discard_unmarked();
  r->preg_flags &= ~PF_IN_SET;
  r2->preg_flags &= ~PF_IN_SET;
  mark(r);
  mark(r2);
  ensure(r2);
  mark(r2);
  ensure(r);
  unmark();
  order_stack({r2, r});
  use(r);
  use(r2);
  cur = in;
}

// The JMP of the call-then-return form: nothing of this function's stack
// is read again, so every value but the floating register arguments is
// discarded; the arguments go onto the stack in order (ST(0) first) and
// stay there through the frame release into the callee, which pops them.
// Every instruction goes in before the exit sequence, where a reload can
// still read the frame.
void at_tail_jump(insn* in) {
  std::vector<preg*> args = register_args(in);
  for (insn* w = in->prev; w != nullptr; w = w->prev)
    if (w->code == IC_MARKER) {
      cur = w;
      break;
    }
  for (preg* a : args) a->preg_flags |= PF_IN_SET;
  discard_unmarked();
  for (preg* a : args) a->preg_flags &= ~PF_IN_SET;
  hand_over(args);
  cur = in;
}

// A jump whose paths meet where the stack holds only the list's bound
// values (a label outside the statement, the join after a call): every
// other value leaves before it (spilled when a path still reads it,
// reloaded there).
void at_emptying_jump(insn* in) {
  for (;;) {
    preg* p = nullptr;
    for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull && p == nullptr; --s)
      if (reg_table[s].occupant != nullptr && !(reg_table[s].occupant->preg_flags & PF_EXCLUDED))
        p = reg_table[s].occupant;
    if (p == nullptr) return;
    cur = in;
    to_top(p);
    evict_top();
  }
}

void at_return(insn* in) {
  preg* r = in->implicit != nullptr ? in->implicit->slot[6] : nullptr;
  preg* r2 = in->implicit != nullptr ? in->implicit->slot[7] : nullptr;
  if (r != nullptr && r2 != nullptr && r->reg_class == SC_X87 && r2->reg_class == SC_X87) {
    at_pair_return(in, r, r2);
    return;
  }
  if (r == nullptr || r->reg_class != SC_X87) {
    while (x87_top > kEmpty) {
      before(IC_FSTP, 0, OK_NONE, 0, OK_REG, R_ST0);
      pop();
    }
    return;
  }
  if (!on_stack(r) || r->reg != x87_top) {
    while (x87_top > kEmpty && reg_table[x87_top].occupant != r) {
      before(IC_FSTP, 0, OK_NONE, 0, OK_REG, R_ST0);
      pop();
    }
    if (!on_stack(r)) reload(r, false);
  }
  if (r->reg != R_ST0) {
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(reg_table[R_ST0].occupant));
    pop_into(R_ST0);
  }
  while (x87_top > R_ST0) {
    before(IC_FSTP, 0, OK_NONE, 0, OK_REG, R_ST0);
    pop();
  }
  use(r);
}

// A stack-layout directive: the listed values, slot 0 on top, and nothing
// else; values whose uses end here are removed unless the directive keeps
// them (a join that carries a value).
void at_layout(insn* in) {
  std::vector<preg*> wanted;  // deepest first
  for (int i = 7; i >= 0; --i)
    if (in->implicit != nullptr && in->implicit->slot[i] != nullptr) wanted.push_back(in->implicit->slot[i]);
  for (preg* w : wanted) w->preg_flags |= PF_IN_SET;
  // Values not wanted are dead here.
  for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull; --s) {
    preg* p = reg_table[s].occupant;
    if (p != nullptr && !(p->preg_flags & PF_IN_SET)) {
      before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(p));
      pop_into(s);
    }
  }
  if (x87_top == kEmpty) {
    // The code that jumps here leaves the values on the stack.
    for (preg* w : wanted) {
      if (w->preg_flags & (PF_RELOAD_HOME | PF_IN_SLOT)) reload(w, false);
      else push(w);
    }
  } else {
    for (preg* w : wanted)
      if (!on_stack(w)) reload(w, false);
    order_stack(wanted);
  }
  for (preg* w : wanted) w->preg_flags &= ~PF_IN_SET;
  for (uint8_t s = x87_top; s >= R_ST0 && s <= kFull; --s) {
    preg* p = reg_table[s].occupant;
    if (p == nullptr) continue;
    use(p);
    if (p->uses_left == 0 && in->imm != 1 && in->imm != 2 && in->imm != 4) {
      before(IC_FSTP, 0, OK_NONE, 0, OK_REG, st_of(p));
      pop_into(s);
    }
  }
}

// A store of D, which is off the stack and still equals its floating home,
// at the home's own width: the home's bytes are moved to the destination
// through integer registers (dwords, then a word), which leaves the stack
// alone and keeps the bits exactly. The store becomes the first move.
// Returns the last instruction made.
insn* copy_home(insn* in, preg* d) {
  if (in->skind == OK_REG) fail(__LINE__);
  symbol* b = home_base(d);
  int32_t width = in->size;
  insn* last = in;
  preg* dest_base = in->base;
  preg* dest_index = in->index;
  for (int32_t at = 0; at < width; at += 4) {
    bool word = width - at == 2;
    preg* r = new_preg(word ? SC_16 : SC_32);
    uint8_t kind;
    preg* base;
    int32_t disp;
    memory_of(b, d->home_offset + at, kind, base, disp);
    insn* load = insert_insn_after(in->prev, IC_MOV, 0, OK_REG, r, kind, kind == OK_ABS_MEM ? b : nullptr, base,
                                   kind == OK_ABS_MEM ? d->home_offset + at : disp);
    if (kind == OK_BASE_SYM) load->node = b;
    insn* store = in;
    if (at == 0) {
      in->code = IC_MOV;
      in->dest = r;
      ++r->use_count;
      in->size = 0;
    } else {
      uint8_t dkind = in->skind;
      int32_t ddisp = in->imm + at;
      if (dkind == OK_BASE || dkind == OK_BI || dkind == OK_BI2) {
        ++dkind;
        ddisp = at;
      }
      store = insert_insn_after(last, IC_MOV, 1, OK_REG, r, dkind, in->node, dest_base, ddisp);
      store->seg_override = in->seg_override;
      if (dest_base != nullptr && (operand_kind_props[dkind] & OKP_REGISTER)) ++dest_base->uses_left;
      if (dest_index != nullptr) {
        store->index = dest_index;
        store->scale = in->scale;
        ++dest_index->use_count;
        ++dest_index->uses_left;
      }
    }
    r->uses_left = r->use_count;
    last = store;
  }
  return last;
}

uint8_t popping(uint8_t code) { return static_cast<uint8_t>(code + 1); }
uint8_t reversed_popping(uint8_t code) {
  uint8_t p = static_cast<uint8_t>(code + 1);
  return (insn_props[code].cls & IP_CLS_COMMUTATIVE) ? p : insn_props[p].inverse;
}

// One x87 instruction; returns the instruction the walk continues after.
insn* allocate_one(insn* in) {
  preg* d = in->dkind == OK_REG ? in->dest : nullptr;
  preg* s = in->skind == OK_REG ? in->base : nullptr;
  if (d != nullptr && d->reg_class != SC_X87) d = nullptr;
  if (s != nullptr && s->reg_class != SC_X87) s = nullptr;
  // An instruction that names no x87 pseudo-register (written with its
  // stack positions already) stays as it is.
  if (d == nullptr && s == nullptr) return in;
  const insn_prop& props = insn_props[in->code];
  insn* last = in;
  // An instruction that writes D changes the value: it no longer equals
  // its home (not every x87 code marks its first modifier).
  if (d != nullptr && in->code != IC_FST && in->code != IC_FIST && in->code != IC_FUCOM &&
      !(props.operand & IP_OPND_X87_PUSH))
    d->preg_flags &= ~PF_AT_HOME;
  mark(d);
  mark(s);

  if ((in->code == IC_FYL2X || in->code == IC_FYL2XP1 || in->code == IC_FPATAN) && d != nullptr && s != nullptr) {
    // Case D: D at ST(0) and S at ST(1) go in, the result comes out in D
    // where S was. S is read for the last time here.
    if (s == d) fail(__LINE__);
    ensure(s);
    mark(s);
    ensure(d);
    mark(d);
    use(d);
    use(s);
    if (s->uses_left != 0) fail(__LINE__);  // the generators pass a value of their own
    if (s->reg != x87_top - 1) {
      // S to ST(1): to the top, then exchanged with ST(1).
      to_top(s);
      to_top(reg_table[x87_top - 1].occupant);
    }
    to_top(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
    in->skind = OK_NONE;
    in->base = nullptr;
    uint8_t slot = s->reg;
    s->reg = 0;
    reg_table[slot].occupant = nullptr;
    pop_into(slot);
    if (d->uses_left == 0) {
      last = after(in, IC_FSTP, 0, OK_REG, R_ST0);
      pop();
    }
    unmark();
    return last;
  }
  if ((in->code == IC_FPTAN || in->code == IC_FSINCOS) && d != nullptr) {
    // Case E: D at ST(0) in; the first result replaces D and the second is
    // pushed: S for FSINCOS, FPTAN's 1.0 discarded at once.
    make_room();
    ensure(d);
    mark(d);
    to_top(d);
    use(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
    in->skind = OK_NONE;
    in->base = nullptr;
    if (in->code == IC_FPTAN || s == nullptr) {
      last = after(in, IC_FSTP, 0, OK_REG, R_ST0);
    } else {
      push(s);
      use(s);
      if (s->uses_left == 0) {
        last = after(last, IC_FSTP, 0, OK_REG, R_ST0);
        pop();
      }
    }
    if (d->uses_left == 0) {
      last = after(last, IC_FSTP, 0, OK_REG, st_of(d));
      pop_into(d->reg);
    }
    unmark();
    return last;
  }
  if (props.operand & IP_OPND_X87_PUSH) {
    // Case A: loads that push.
    if (s != nullptr && s->uses_left == 1 && in->code == IC_FLD) {
      ensure(s);
      uint8_t slot = s->reg;
      reg_table[slot].occupant = d;
      reg_table[slot].state = RS_HELD;
      d->reg = slot;
      ++reg_uses[slot];
      s->reg = 0;
      use(s);
      use(d);
      insn* back = remove_insn(in);
      unmark();
      return back;
    }
    make_room();
    if (s != nullptr) {
      if (!on_stack(s) && x87_top == kFull - 1) {
        // One slot free: loading S and then copying it would need two. S's
        // own load becomes the copy, and S stays where it is kept.
        reload(s, true);
        insn* load = in->prev;
        in->code = load->code;
        in->dir = load->dir;
        in->skind = load->skind;
        in->node = load->node;
        in->base = load->base;
        in->imm = load->imm;
        in->size = load->size;
        remove_insn(load);
        pop();
      } else {
        ensure(s);
        in->src_reg = st_of(s);
      }
      use(s);
    }
    if (in->code != IC_FLD && in->code != IC_FILD && in->code != IC_FBLD) in->skind = OK_NONE;
    push(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
    use(d);
  } else if (in->code == IC_FST && !on_stack(d) && (d->preg_flags & PF_RELOAD_HOME) &&
             floating_home(home_base(d)) && in->size == home_width(d, home_base(d))) {
    // Case B, a value that lives only in its home: its bytes are copied.
    last = copy_home(in, d);
    use(d);
  } else if (in->code == IC_FST || in->code == IC_FIST) {
    // Case B: stores of D to memory.
    bool pop_required = (in->code == IC_FST && in->size == 10) || (in->code == IC_FIST && in->size == 8);
    if (pop_required) in->code = static_cast<uint8_t>(in->code + 1);
    ensure(d);
    bool copied = false;
    if (d->reg != x87_top) {
      // D comes to the top when it must (a full stack, its last use) or when
      // the next x87 instruction wants D and not the top value; otherwise a
      // copy of D is stored and popped, and the stack keeps its order.
      if (x87_top == kFull || d->uses_left <= 1 ||
          (!next_is_operand(reg_table[x87_top].occupant) && next_is_operand(d))) {
        to_top(d);
      } else {
        make_room();
        before(IC_FLD, 0, OK_NONE, 0, OK_REG, st_of(d));
        if (!pop_required) in->code = static_cast<uint8_t>(in->code + 1);
        copied = true;
      }
    }
    use(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
    if (copied) {
      // The copy is stored and popped.
    } else if (!pop_required && d->uses_left == 0) {
      in->code = static_cast<uint8_t>(in->code + 1);
      pop();
    } else if (pop_required) {
      if (d->uses_left > 0) {
        if (x87_top == kFull) {
          symbol* slot = spill_slot();
          spilled[d] = slot;
          d->preg_flags |= PF_IN_SLOT;
          insert_memory(cur->prev, IC_FSTP, 1, slot, 0, 10);
          insert_memory(cur->prev, IC_FLD, 0, slot, 0, 10);
          pop();
        } else {
          before(IC_FLD, 0, OK_NONE, 0, OK_REG, R_ST0);
          unmark();
          return in;
        }
      } else {
        pop();
      }
    }
  } else if (in->code == IC_FSTP && in->dkind == OK_REG) {
    // Case C: a value nothing reads is discarded.
    use(d);
    if (s != nullptr) use(s);
    in->skind = OK_NONE;
    in->dkind = OK_NONE;
    in->dest = nullptr;
    if (on_stack(d)) {
      in->skind = OK_REG;
      in->src_reg = st_of(d);
      in->dir = 0;
      pop_into(d->reg);
      // FSTP ST(i) moved the top value into d's slot.
    } else {
      insn* back = remove_insn(in);
      unmark();
      return back;
    }
  } else if (in->code == IC_FUCOM) {
    // Case G.
    ensure(d);
    mark(d);
    ensure(s);
    mark(s);
    use(d);
    if (s != d) use(s);
    bool d_dead = d->uses_left == 0;
    bool via_copy = !(d->reg == x87_top || x87_top == kFull || d_dead || options[77] == 5);
    if (via_copy) {
      before(IC_FLD, 0, OK_NONE, 0, OK_REG, st_of(d));
      ++x87_top;  // the copy, popped by the compare
      reg_table[x87_top].occupant = nullptr;
      in->src_reg = st_of(s);
      in->code = IC_FUCOMP;
      reg_table[x87_top].state = RS_FREE;
      --x87_top;
    } else {
      to_top(d);
      in->src_reg = st_of(s);
      if (d_dead) {
        in->code = IC_FUCOMP;
        pop();
      }
    }
    in->dkind = OK_NONE;
    in->dest = nullptr;
    if (s != d && s->uses_left == 0 && on_stack(s)) {
      if (s->reg == x87_top) {
        in->code = in->code == IC_FUCOMP ? IC_FUCOMPP : IC_FUCOMP;
        if (in->code == IC_FUCOMPP) in->skind = OK_NONE;
        pop();
        if (in->code == IC_FUCOMP && !via_copy && !d_dead) {
          // d was at the top and s right below: not reached (s at top means d is not).
        }
      } else {
        last = after(in, IC_FSTP, 0, OK_REG, st_of(s));
        pop_into(s->reg);
      }
    }
  } else if (in->skind == OK_REG && s != nullptr && d != nullptr) {
    // Case H: arithmetic between two stack values.
    ensure(d);
    mark(d);
    ensure(s);
    mark(s);
    if (s == d) to_top(d);
    if (d->reg == x87_top) {
      in->src_reg = st_of(s);
      in->dest_reg = R_ST0;
      use(d);
      use(s);
      if (s->uses_left == 0 && s != d) {
        in->code = reversed_popping(in->code);
        in->dir = 1;
        in->dest_reg = R_ST0;
        uint8_t slot = s->reg;
        s->reg = 0;
        reg_table[slot].occupant = nullptr;
        pop_into(slot);
      }
    } else if (s->reg == x87_top) {
      in->dest_reg = st_of(d);
      in->src_reg = R_ST0;
      use(d);
      use(s);
      if (s->uses_left == 0) {
        in->code = popping(in->code);
        in->dir = 0;
        pop();
      }
    } else {
      use(s);
      if (s->uses_left == 0) {
        to_top(s);
        in->code = popping(in->code);
        in->dir = 0;
        in->dest_reg = st_of(d);
        in->src_reg = R_ST0;
        pop();
      } else if (options[77] == 5 || x87_top == kFull ||
                 (!next_is_operand(reg_table[x87_top].occupant) && (next_is_operand(d) || next_is_operand(s)))) {
        if (next_is_operand(s)) {
          to_top(s);
          in->dest_reg = st_of(d);
          in->src_reg = R_ST0;
        } else {
          to_top(d);
          in->dest_reg = R_ST0;
          in->src_reg = st_of(s);
        }
      } else {
        before(IC_FLD, 0, OK_NONE, 0, OK_REG, st_of(s));
        in->src_reg = R_ST0;
        in->dest_reg = static_cast<uint8_t>(st_of(d) + 1);
        in->code = popping(in->code);
        in->dir = 0;
      }
      use(d);
    }
    in->dkind = OK_REG;
  } else if (d != nullptr && in->skind != OK_NONE && in->skind != OK_REG) {
    // Case I: arithmetic with a memory source.
    ensure(d);
    mark(d);
    if (d->reg != x87_top) {
      if (next_is_operand(reg_table[x87_top].occupant) && !next_is_operand(d) && options[77] != 5 &&
          x87_top != kFull) {
        before(IC_FLD, 0, OK_NONE, 0, OK_REG, st_of(d));
        last = after(in, IC_FSTP, 1, OK_REG, static_cast<uint8_t>(st_of(d) + 1));
      } else {
        to_top(d);
      }
    }
    use(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
  } else if (d != nullptr) {
    // Case F: one operand at the top.
    ensure(d);
    to_top(d);
    use(d);
    in->dkind = OK_NONE;
    in->dest = nullptr;
    if (d->uses_left == 0) {
      last = after(in, IC_FSTP, 0, OK_REG, R_ST0);
      pop();
    }
  }
  unmark();
  return last;
}

// The WAIT rule (options slot 108): a load that pushes is followed by WAIT
// when integer code or the end of the list comes before the next x87
// instruction, and a jump or call right after such a load gets a WAIT in
// front of it.
void wait_after_load(insn* load) {
  for (insn* in = load == function_last ? nullptr : load->next;; in = in == function_last ? nullptr : in->next) {
    if (in == nullptr) {
      insert_allocated_after(load, IC_WAIT, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
      return;
    }
    const insn_prop& props = insn_props[in->code];
    if ((props.cls & IP_CLS_X87) || in->code == IC_WAIT) return;
    if (props.kind & (IP_KIND_JUMP | IP_KIND_CALL)) {
      insert_allocated_after(in->prev, IC_WAIT, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
      return;
    }
    if ((props.cls & IP_CLS_INTEGER) && !(props.kind & IP_KIND_DIRECTIVE) && in->code != IC_LABEL) {
      insert_allocated_after(load, IC_WAIT, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
      return;
    }
  }
}

// The WAIT rule at a return: the last load the allocator put before the
// exit sequence (a reload of the result) is followed by the exit's integer
// code, so it gets its WAIT as a load of the walk does.
void wait_before_exit(insn* ret) {
  insn* marker = nullptr;
  for (insn* w = ret == function_first ? nullptr : ret->prev; w != nullptr; w = w == function_first ? nullptr : w->prev)
    if (w->code == IC_MARKER) {
      marker = w;
      break;
    }
  if (marker == nullptr) return;
  for (insn* w = marker == function_first ? nullptr : marker->prev; w != nullptr;
       w = w == function_first ? nullptr : w->prev) {
    const insn_prop& props = insn_props[w->code];
    if (w->code == IC_WAIT) return;
    if (props.cls & IP_CLS_X87) {
      if (props.operand & IP_OPND_X87_PUSH) wait_after_load(w);
      return;
    }
  }
}

// The WAIT rule at the call-then-return JMP: a load among the instructions
// the allocator put before the exit sequence, with no x87 instruction or
// WAIT after it, gets a WAIT right in front of the JMP.
void wait_before_transfer(insn* in) {
  for (insn* w = in == function_first ? nullptr : in->prev; w != nullptr; w = w == function_first ? nullptr : w->prev) {
    const insn_prop& props = insn_props[w->code];
    if (w->code == IC_WAIT) return;
    if (props.cls & IP_CLS_X87) {
      if (props.operand & IP_OPND_X87_PUSH)
        insert_allocated_after(in->prev, IC_WAIT, 0, OK_NONE, 0, OK_NONE, nullptr, 0, 0);
      return;
    }
  }
}

}  // namespace

void allocate_x87() {
  x87_top = kEmpty;
  for (insn* in = function_first; in != nullptr;) {
    cur = in;
    insn* last = in;
    const insn_prop& props = insn_props[in->code];
    if (in->code == IC_X87_LAYOUT) {
      at_layout(in);
      insn* next = in == function_last ? nullptr : in->next;
      remove_insn(in);
      in = next;
      continue;
    }
    if ((props.kind & IP_KIND_CALL) && !(in->flags & 0x1000)) {
      at_call(in);
    } else if (in->code == IC_JMP && in->implicit != nullptr) {
      at_tail_jump(in);
      if (options[108] != 0) wait_before_transfer(in);
    } else if (in->code == IC_RET || in->code == IC_RETF) {
      at_return(in);
      if (options[108] != 0) wait_before_exit(in);
    } else if ((props.kind & IP_KIND_JUMP) && (in->flags & INSN_X87_EMPTY)) {
      at_emptying_jump(in);
    } else if ((props.cls & IP_CLS_X87) && in->code != IC_FNCLEX) {
      bool load = (props.operand & IP_OPND_X87_PUSH) != 0;
      last = allocate_one(in);
      if (load && options[108] != 0 && last == in) {
        wait_after_load(in);
        if (in->next != nullptr && in->next->code == IC_WAIT && in != function_last) last = in->next;
      }
    }
    if (last == nullptr) {
      in = function_first;
      continue;
    }
    if (last == function_last) break;
    in = last->next;
  }
  while (x87_top > kEmpty) pop();
  spilled.clear();
}

void x87_alloc_reset() {
  x87_top = kEmpty;
  cur = nullptr;
  slots_function = nullptr;
  free_slots.clear();
  free_slots.shrink_to_fit();
  spilled.clear();
}
