// Integer register allocation: the backward walk, the register choice,
// eviction and placement, and the operand assignment of ordinary
// instructions.
#include "codegen/regalloc.h"

#include <cstring>

#include "codegen/insn_list.h"
#include "codegen/insn_props.h"
#include "codegen/linkage.h"
#include "codegen/stack_slots.h"
#include "common/common.h"
#include "driver/symbols.h"

namespace ra {

// The instruction the backward walk is handling. Every inserted move, load or store is placed
// directly after it, so it runs after this instruction while earlier code sees the state the
// allocator builds next.
insn* current = nullptr;
// Register that step 3 or 5 of assign_operands just released although the current instruction
// still reads it; find_free_register_avoiding skips it, so no other value is moved into that
// register before the instruction runs. assign_operands clears it again on both of its exits.
uint8_t avoid = 0;
// Set when assign_operands removes the current instruction; allocate_registers then continues from
// `current` (the instruction before the removed one) without the post-step rewrites.
bool resumed = false;
// Reset before each instruction; when non-null after a step, the walk continues at its predecessor
// instead of the current instruction's predecessor.
insn* walk_on_from = nullptr;

namespace {

// State saved by lock and restored by unlock, one entry per register code.
uint8_t kept_state[REG_CODE_COUNT];

bool is_x87_class(const preg* p) { return p->reg_class == SC_X87; }

// True when `in` reads or writes p through the destination register, a register-kind source base,
// an index (for kinds from OK_BI on) or its implicit operand list.
bool names(const insn* in, const preg* p) {
  if (in->dkind == OK_REG && in->dest == p) return true;
  if (in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER) && in->base == p)
    return true;
  if (in->skind >= OK_BI && in->index == p) return true;
  if (in->implicit != nullptr)
    for (preg* s : in->implicit->slot)
      if (s == p) return true;
  return false;
}

// The current instruction names `from`'s family in a field: name `to` there.
void rename_in_current(uint8_t from, uint8_t to) {
  insn* in = current;
  // Only fields holding a register from R_EAX to R_DH in the same family as `from`, in a size
  // class up to SC_8, are rewritten, keeping their size: a 16-bit form of `from`'s family becomes
  // the 16-bit form of `to`.
  auto fix = [&](uint8_t& field) {
    if (field >= R_EAX && field <= R_DH && reg_family[field][0] == reg_family[from][0] &&
        reg_size_class[field] <= SC_8)
      field = form(to, reg_size_class[field]);
  };
  if (in->dkind == OK_REG) fix(in->dest_reg);
  if (in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER)) fix(in->src_reg);
  if (in->skind >= OK_BI) fix(in->index_reg);
}

// Follows the owner chain while the symbol is a member, giving the outermost containing symbol (or
// the symbol itself when it has no owner).
symbol* base_symbol(symbol* home) {
  symbol* s = home;
  while (s != nullptr && (s->flags & SYM_MEMBER) && s->owner != nullptr) s = s->owner;
  return s;
}

}  // namespace

// Falls back to `reg` itself when the class has no narrower form (class above SC_8, code out of
// range or a zero entry in reg_family).
uint8_t form(uint8_t reg, uint8_t cls) {
  if (cls > SC_8 || reg >= REG_CODE_COUNT) return reg;
  uint8_t r = reg_family[reg][cls];
  return r != 0 ? r : reg;
}

bool byte_restricted(const preg* p) { return p->preg_flags & PF_BYTE; }
// Byte-restricted values may only take registers 1 to 4; all others may take any register up to
// alloc_limit.
uint8_t class_limit(const preg* p) { return byte_restricted(p) ? 4 : alloc_limit; }

// reg_uses counts every assignment of the register in the run; start_allocation reads it to set
// costs.
void assign(uint8_t r, preg* p, uint8_t state) {
  p->reg = r;
  reg_table[r].occupant = p;
  reg_table[r].state = state;
  ++reg_uses[r];
}

// Clears both directions of the link, so the former occupant no longer claims the register.
void release(uint8_t r) {
  if (reg_table[r].occupant != nullptr) reg_table[r].occupant->reg = 0;
  reg_table[r].occupant = nullptr;
  reg_table[r].state = RS_FREE;
}

// A second lock keeps the first saved state, so one unlock restores the state from before both.
void lock(uint8_t r) {
  if (reg_table[r].state == RS_LOCKED) return;
  kept_state[r] = reg_table[r].state;
  reg_table[r].state = RS_LOCKED;
}

void unlock(uint8_t r) {
  if (reg_table[r].state == RS_LOCKED) reg_table[r].state = kept_state[r];
}

// The old state goes to `saved` so use_once can restore it when the operand's use is counted.
void hold_operand(uint8_t r, uint8_t& saved) {
  saved = reg_table[r].state;
  reg_table[r].state = RS_OPERAND;
}

// MOV/XCHG `to`, `from` on the 32-bit forms, after current: a value current sees in `from` reaches
// `to`, where the already walked later code expects it.
insn* insert_move(uint8_t code, uint8_t to, uint8_t from) {
  return insert_allocated_after(current, code, 0, OK_REG, form(to, SC_32), OK_REG, nullptr,
                                form(from, SC_32), 0);
}

// Looks backward from current, that is at the code the walk reaches next, for at most 25
// instructions; a distance of 1 means the instruction just before current. Not found means no use
// within that window.
use_distance next_use(const preg* p) {
  uint16_t distance = 1;
  for (const insn* in = current != nullptr ? current->prev : nullptr; in != nullptr && distance <= 25;
       in = in->prev, ++distance)
    if (names(in, p)) return {true, distance};
  return {false, 0};
}

// Returns 0 when no register qualifies. A free register matching p's constraint wins at once; its
// hint wins when there is no constraint or the constrained register is taken. Otherwise the
// cheapest free register wins, ties going to the lowest number.
uint8_t choose_register(preg* p, uint8_t n) {
  uint8_t best = 0;
  int best_rank = 99;
  uint32_t best_cost = 0;
  uint16_t best_distance = 0;
  for (uint8_t r = 1; r <= n; ++r) {
    const reg_entry& e = reg_table[r];
    if (e.state == RS_FREE) {
      if (r == p->constraint) return r;
      if (r == p->hint && (p->constraint == 0 || reg_table[p->constraint].state != RS_FREE)) return r;
      if (best_rank > 1 || e.cost < best_cost) {
        best = r;
        best_rank = 1;
        best_cost = e.cost;
      }
      continue;
    }
    // Once any free register is found, occupied ones are ignored; only held or held-excluded
    // registers with an occupant can be taken over, so locked, operand, never and fixed registers
    // are skipped.
    if (best_rank == 1 || (e.state != RS_HELD && e.state != RS_HELD_EXCLUDED) || e.occupant == nullptr)
      continue;
    use_distance u = next_use(e.occupant);
    bool at_home = e.occupant->preg_flags & PF_AT_HOME;
    // Lower rank is better: occupants not needed within the window beat needed ones, and at-home
    // occupants (reloadable from their home) beat the rest. Example: an at-home occupant used 30
    // instructions back (rank 2) is preferred to a slot-bound one used 3 back (rank 5). Ranks 2
    // and 3 break ties by cost, ranks 4 and 5 by the farther next use.
    int rank = !u.needed ? (at_home ? 2 : 3) : (at_home ? 4 : 5);
    bool better;
    if (rank != best_rank) better = rank < best_rank;
    else if (rank <= 3) better = e.cost < best_cost;
    else better = u.distance > best_distance;
    if (better) {
      best = r;
      best_rank = rank;
      best_cost = e.cost;
      best_distance = u.distance;
    }
  }
  return best;
}

// Considers registers 1 to 4 for SC_8 and up to alloc_limit otherwise. With `<=` a tie in cost
// goes to the highest number: with registers 2 and 3 free at cost 0, 3 is returned. Returns 0 if
// nothing is free.
static uint8_t find_free(uint8_t cls, uint8_t never) {
  uint8_t n = cls == SC_8 ? 4 : alloc_limit;
  uint8_t best = 0;
  uint32_t best_cost = 0;
  for (uint8_t r = 1; r <= n; ++r) {
    if (reg_table[r].state != RS_FREE || r == never) continue;
    if (best == 0 || reg_table[r].cost <= best_cost) {
      best = r;
      best_cost = reg_table[r].cost;
    }
  }
  return best;
}

uint8_t find_free_register(uint8_t cls) { return find_free(cls, 0); }
// Same search, but never returns `avoid`.
uint8_t find_free_register_avoiding(uint8_t cls) { return find_free(cls, avoid); }

// Describes where an evicted value can be reloaded from: a frame variable's location, an absolute
// address or immediate address for other homes, or else the value's stack slot. The home cases
// also mark the value PF_RELOAD_HOME and PF_RELOADED.
reload_source build_reload_source(preg* x, bool make_slot) {
  reload_source src{};
  if (x->preg_flags & PF_AT_HOME) {
    symbol* home = x->home;
    symbol* base = base_symbol(home);
    // The address of a frame variable cannot be loaded from the frame: such
    // a value is reloaded from a stack slot like one without a home.
    if (base != nullptr && base->owner == current_function && home->storage_class != 4 &&
        home->storage_class != 7 && !(x->preg_flags & PF_HOME_ADDRESS)) {
      src = {OK_BASE_DISP, base, base->offset + x->home_offset, false};
      x->preg_flags |= PF_RELOAD_HOME | PF_RELOADED;
      return src;
    }
    if (home != nullptr && (home->storage_class == 4 || home->storage_class == 6 || home->storage_class == 7)) {
      src = {(x->preg_flags & PF_HOME_ADDRESS) ? uint8_t(OK_ADDR) : uint8_t(OK_ABS_MEM), base, x->home_offset, false};
      x->preg_flags |= PF_RELOAD_HOME | PF_RELOADED;
      return src;
    }
  }
  // With make_slot false a slot-only value yields kind 0 and from_slot set, so callers learn a
  // slot would be needed without one being created or the value being marked.
  if (!make_slot) return {0, nullptr, 0, true};
  if (x->slot == nullptr) x->slot = new_stack_slot();
  x->preg_flags |= PF_IN_SLOT;
  src = {OK_BASE_DISP, x->slot->stack_symbol, x->slot->stack_symbol->offset, true};
  return src;
}

// Frame-relative sources read through R_FRAME; other kinds carry no base register.
static insn* insert_load(uint8_t r, const reload_source& src) {
  uint8_t src_reg = src.skind == OK_BASE_DISP ? R_FRAME : 0;
  return insert_allocated_after(current, IC_MOV, 0, OK_REG, form(r, SC_32), src.skind, src.node,
                                src_reg, src.imm);
}

// Makes r free for earlier code: the value later code expects in r is reloaded into r right after
// current (or its uses are folded), and the register entry is cleared.
void evict_register(uint8_t r) {
  preg* x = reg_table[r].occupant;
  if (x == nullptr) {
    release(r);
    return;
  }
  bool folded = false;
  // A home address met at most twice can have those uses rewritten into the address itself, saving
  // the load.
  if ((x->preg_flags & PF_AT_HOME) && (x->preg_flags & PF_HOME_ADDRESS) && x->use_count - x->uses_left <= 2)
    folded = fold_home_uses(x);
  if (!folded) {
    reload_source src = build_reload_source(x, true);
    insn* load = insert_load(r, src);
    // The slot remembers its latest reload and how many there are.
    if (src.from_slot) {
      x->slot->reload = load;
      ++x->slot->reloads;
    }
  }
  release(r);
}

// Puts p in r for the current instruction. q is where already walked later code expects p; when q
// differs, a move from r to q after current bridges the two, and whoever held r is moved
// elsewhere, exchanged with p, or evicted.
void place_in_register(uint8_t r, preg* p) {
  uint8_t q = p->reg;
  reg_entry& e = reg_table[r];
  // r holds another operand of this instruction and p has no register yet: that operand moves to
  // another register for this instruction, a move after current gives it back r for later code,
  // and current's fields are renamed to the new register.
  if (e.state == RS_OPERAND && q == 0 && e.occupant != nullptr && e.occupant != p) {
    preg* x = e.occupant;
    lock(r);
    uint8_t s = choose_register(x, class_limit(x));
    unlock(r);
    if (s == 0) {
      x->preg_flags |= PF_FORCED;
      s = choose_register(x, alloc_limit);
    }
    if (reg_table[s].occupant != nullptr) evict_register(s);
    insert_move(IC_MOV, r, s);
    rename_in_current(r, s);
    x->reg = 0;
    e.occupant = nullptr;
    e.state = RS_FREE;
    assign(s, x, RS_OPERAND);
  }
  // p is reloaded from its home after this point, so nothing needs storing; only r's current
  // occupant has to be moved out or evicted.
  if (p->preg_flags & PF_RELOAD_HOME) {
    preg* y = e.occupant;
    if (y != nullptr && y != p) {
      uint8_t t = find_free_register_avoiding(byte_restricted(y) ? SC_8 : y->reg_class);
      if (t != 0 && t != r) {
        insert_move(IC_MOV, r, t);
        uint8_t state = e.state == RS_HELD_EXCLUDED ? RS_HELD_EXCLUDED : RS_HELD;
        y->reg = 0;
        e.occupant = nullptr;
        e.state = RS_FREE;
        assign(t, y, state);
      } else {
        evict_register(r);
      }
    }
    p->preg_flags &= ~PF_RELOAD_HOME;
    if (q != 0 && q != r) {
      insert_move(IC_MOV, q, r);
      release(q);
    }
  } else if (p->preg_flags & PF_IN_SLOT) {
    place_from_slot(r, p);
    return;
  } else if (e.occupant == nullptr || e.occupant == p) {
    if (q != 0 && q != r) {
      insert_move(IC_MOV, q, r);
      release(q);
    }
  } else {
    preg* y = e.occupant;
    // Both hold registers: one XCHG after current sends p to q and the other occupant to r.
    // Byte-restricted occupants are excluded because q need not have a byte form.
    if (q != 0 && !byte_restricted(y)) {
      insert_move(IC_XCHG, q, r);
      // The two entries swap: y goes to q with r's state, r is for p.
      y->reg = q;
      reg_table[q].occupant = y;
      reg_table[q].state = e.state;
      ++reg_uses[q];
      e.occupant = nullptr;
      e.state = RS_FREE;
      p->reg = 0;
    } else {
      uint8_t t = find_free_register_avoiding(y->reg_class);
      // The new register must have a byte form (1 to 4) when the occupant is byte-restricted; an
      // operand state moves as held, since the occupant is no longer an operand here.
      if (t != 0 && t != r && (t <= 4 || !byte_restricted(y))) {
        insert_move(IC_MOV, r, t);
        uint8_t state = e.state;
        y->reg = 0;
        e.occupant = nullptr;
        e.state = RS_FREE;
        assign(t, y, state == RS_OPERAND ? RS_HELD : state);
      } else {
        evict_register(r);
      }
      if (q != 0) {
        insert_move(IC_MOV, q, r);
        release(q);
      }
    }
  }
  assign(r, p, RS_HELD);
}

// p was evicted to its slot, so after current its value in r must reach the slot. If r's occupant
// also needs a slot, one XCHG stores p and loads that occupant, and the occupant takes over the
// slot; an at-home occupant is reloaded from its home instead.
void place_from_slot(uint8_t r, preg* p) {
  stack_slot* slot = p->slot;
  preg* y = reg_table[r].occupant;
  if (y == p) y = nullptr;
  uint8_t code = IC_MOV;
  if (y != nullptr) {
    // Both inserts go directly after current, so this load, inserted first, ends up after the
    // store that follows.
    if (y->preg_flags & PF_AT_HOME) {
      reload_source src = build_reload_source(y, false);
      if (src.from_slot) {
        code = IC_XCHG;
      } else {
        insert_load(r, src);
      }
    } else {
      code = IC_XCHG;
    }
    y->reg = 0;
    reg_table[r].occupant = nullptr;
    reg_table[r].state = RS_FREE;
  }
  if (p->reg != 0 && p->reg != r) {
    // p is in another register for the later code: copy it there first.
    insert_move(IC_MOV, p->reg, r);
    release(p->reg);
  }
  symbol* sym = slot->stack_symbol;
  insn* store = insert_allocated_after(current, code, 1, OK_REG, form(r, SC_32), OK_BASE_DISP, sym,
                                       R_FRAME, sym->offset);
  if (code == IC_MOV) {
    // A MOV store to this slot recorded earlier in the walk is removed; this store becomes the
    // slot's recorded one.
    if (slot->store != nullptr && slot->store->code == IC_MOV) remove_insn(slot->store);
    slot->store = store;
  } else {
    // After the exchange the slot belongs to y: its reload count restarts at one and any other
    // slot of y is freed.
    slot->reload = nullptr;
    slot->reloads = 1;  // the exchange is y's load from the slot
    if (y->slot != nullptr && y->slot != slot) free_stack_slot(y->slot);
    y->slot = slot;
    y->preg_flags |= PF_IN_SLOT;
    p->slot = nullptr;
  }
  p->preg_flags &= ~PF_IN_SLOT;
  assign(r, p, RS_HELD);
}

// Frees r of its occupant. An operand of the current instruction is moved to a register chosen by
// choose_register and renamed in current's fields; it stays put when none is found. Other
// occupants go to a free register of class `cls` with their state, or are evicted.
void relocate_occupant(uint8_t r, uint8_t cls) {
  preg* x = reg_table[r].occupant;
  if (x == nullptr) return;
  if (reg_table[r].state == RS_OPERAND) {
    lock(r);
    uint8_t s = choose_register(x, class_limit(x));
    unlock(r);
    if (s == 0) return;
    if (reg_table[s].occupant != nullptr) evict_register(s);
    insert_move(IC_MOV, r, s);
    rename_in_current(r, s);
    x->reg = 0;
    reg_table[r].occupant = nullptr;
    reg_table[r].state = RS_FREE;
    assign(s, x, RS_OPERAND);
    return;
  }
  uint8_t s = find_free_register(cls);
  if (s != 0 && s != r) {
    insert_move(IC_MOV, r, s);
    uint8_t state = reg_table[r].state;
    x->reg = 0;
    reg_table[r].occupant = nullptr;
    reg_table[r].state = RS_FREE;
    assign(s, x, state);
  } else {
    evict_register(r);
  }
}

// Counts one use of p by the current instruction. Since the walk is backward, running out of uses
// means current is p's first appearance in program order, so its register is free in the code
// before.
void use_once(preg* p, uint8_t r, uint8_t saved) {
  --p->uses_left;
  if (p->uses_left <= 0 && !(p->preg_flags & PF_FIXED)) {
    if (r != 0 && reg_table[r].occupant == p) release(r);
    return;
  }
  // The register returns to the state it had before hold_operand, unless that state was itself an
  // operand hold.
  if (r != 0 && saved != RS_OPERAND && reg_table[r].occupant == p) reg_table[r].state = saved;
  // At p's first modifier p is marked PF_AT_HOME, which eviction and choose_register read from
  // then on in the walk.
  if (current == p->first_modifier) p->preg_flags |= PF_AT_HOME;
}

// An instruction with a second immediate has no room for another one.
static bool accepts_immediate_dest(const insn* in) {
  // In a store (dir 1) or an instruction without a source, the destination fields hold the operand
  // that is read, so only then can an immediate replace that register.
  return (insn_props[in->code].immediate & IP_IMM_FORM) && (in->dir == 1 || in->skind == OK_NONE) &&
         in->imm2 == 0;
}
static bool accepts_immediate_source(const insn* in) {
  return (insn_props[in->code].immediate & IP_IMM_FORM) && (in->dir == 0 || in->dkind == OK_NONE) &&
         in->imm2 == 0;
}

// Replaces the already walked uses of a home-address value with the address itself. Pass 0 only
// checks, pass 1 rewrites, so a failure leaves no use half-rewritten. Returns false on an index or
// implicit use, or on a use that cannot take the constant.
bool fold_home_uses(preg* p) {
  if (p->preg_flags & PF_EXCLUDED) return false;
  int32_t met = p->use_count - p->uses_left;
  // First pass: every met use must accept the address.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t seen = 0;
    bool spared = false;
    // Scans forward from current until `met` uses, the ones already counted, have been seen.
    for (insn* in = current; in != nullptr && seen < met; in = in == function_last ? nullptr : in->next) {
      bool dest_use = in->dkind == OK_REG && in->dest == p;
      bool base_use = in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER) &&
                      in->base == p;
      bool index_use = in->skind >= OK_BI && in->index == p;
      bool slot_use = false;
      if (in->implicit != nullptr)
        for (preg* s : in->implicit->slot) slot_use |= s == p;
      if (index_use || slot_use) return false;
      if (dest_use) {
        ++seen;
        if (!accepts_immediate_dest(in)) {
          // When no uses remain, one use that cannot take an immediate is left naming the
          // register.
          if (p->uses_left == 0 && !spared) { spared = true; continue; }
          return false;
        }
        if (pass == 1) {
          in->dkind = p->home != nullptr ? OK_ADDR : OK_IMM;
          in->dest = nullptr;
          in->dest_value = p->home_offset;
          in->dest_sym = p->home;
        }
      }
      if (base_use) {
        ++seen;
        if (in->skind == OK_REG) {
          if (!accepts_immediate_source(in)) {
            if (p->uses_left == 0 && !spared) { spared = true; continue; }
            return false;
          }
          if (pass == 1) {
            in->skind = p->home != nullptr ? OK_ADDR : OK_IMM;
            in->imm = p->home_offset;
            if (p->home != nullptr) in->node = p->home;
            in->base = nullptr;
            in->src_reg = 0;
          }
        } else {
          bool memory = operand_kind_props[in->skind] & OKP_MEMORY;
          bool has_symbol = operand_kind_props[in->skind] & OKP_SYMBOL;
          // A memory operand that already carries a symbol cannot take the home's symbol too.
          if (!memory || (has_symbol && p->home != nullptr)) return false;
          if (pass == 1) {
            bool has_disp = operand_kind_props[in->skind] & OKP_DISP;
            // Example: [p + 8] with home_offset 4 becomes an absolute operand with displacement
            // 12; base-only kinds become OK_ABS_MEM, indexed kinds keep the index with a symbol or
            // displacement.
            in->imm = has_disp ? in->imm + p->home_offset : p->home_offset;
            in->base = nullptr;
            in->src_reg = 0;
            if (in->skind <= OK_BASE_SYM) {
              in->skind = OK_ABS_MEM;
              if (p->home != nullptr) in->node = p->home;
            } else {
              in->skind = p->home != nullptr ? OK_INDEX_SYM : OK_INDEX_DISP;
              if (p->home != nullptr) in->node = p->home;
            }
          }
        }
      }
    }
  }
  return true;
}

// True when no later instruction reads the flags before one writes them, a call is reached, or the
// function ends. Used before turning LEA, which leaves flags alone, into ADD, INC or DEC.
bool flags_dead_after(const insn* in) {
  const insn* prev_code = in;
  for (const insn* n = in == function_last ? nullptr : in->next; n != nullptr;
       prev_code = n, n = n == function_last ? nullptr : n->next) {
    const insn_prop& p = insn_props[n->code];
    // A comparison string instruction right after a repeat prefix is stepped over; the scan goes
    // on with the instruction after it.
    if (n->code >= IC_CMPSB && n->code <= IC_CMPSD && prev_code->code >= IC_REP && prev_code->code <= IC_REPE)
      continue;
    bool reads = false, writes = false;
    for (uint8_t f : p.flag_effects) {
      reads |= f & FX_READ;
      writes |= f & (FX_SET | FX_CLEARED | FX_DEFINED | FX_UNDEFINED | FX_RESTORED);
    }
    if (reads) return false;
    if (writes || (p.kind & IP_KIND_CALL)) return true;
  }
  return true;
}

// Moves a byte-class value out of EDI/ESI into a register with a byte form.
static void to_byte_register(preg* p) {
  // The value is chosen a register among 1 to 4 while its old register is locked; the move after
  // current returns it to the old register for later code. Nothing changes when no register is
  // found.
  if (!byte_restricted(p) || p->reg < 5 || p->reg > 6) return;
  uint8_t d = p->reg;
  lock(d);
  uint8_t c = choose_register(p, 4);
  unlock(d);
  if (c == 0) return;
  if (reg_table[c].occupant != nullptr) evict_register(c);
  insert_move(IC_MOV, d, c);
  uint8_t state = reg_table[d].state;
  release(d);
  assign(c, p, state == RS_OPERAND ? RS_HELD : state);
}

// Pending values still need a reload or slot store arranged; while one is an operand, steps 3 and
// 5 do not release registers early.
static bool pending(const preg* p) {
  return p != nullptr && (p->preg_flags & (PF_RELOAD_HOME | PF_IN_SLOT));
}

// Qualifies for taking LEA's destination register: not fixed, no use counted yet (this is its last
// use in program order), no register, and a constraint that is either b or cannot be met now.
static bool qualifies_for_lea(const preg* s, uint8_t b) {
  return s != nullptr && !(s->preg_flags & PF_FIXED) && s->uses_left == s->use_count && s->reg == 0 &&
         (s->constraint == 0 || s->constraint == b || reg_table[s->constraint].state != RS_FREE);
}

// Gives every register operand of the current ordinary instruction a register and writes the
// register fields. Operands already in registers are handled first, then rewrites that let a dying
// destination's register serve a source, then the remaining placements, and finally the use
// counts.
void assign_operands() {
  insn* in = current;
  // 1. A register store between registers is turned around.
  if (in->code == IC_MOV && in->dir == 1 && in->dkind == OK_REG && in->skind == OK_REG) {
    preg* t = in->dest;
    in->dest = in->base;
    in->base = t;
    in->dir = 0;
  }
  avoid = 0;
  bool has_base = in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER) &&
                  in->base != nullptr;
  bool has_index = in->skind >= OK_BI && in->index != nullptr;
  bool has_dest = in->dkind == OK_REG && in->dest != nullptr;
  preg* s = has_base ? in->base : nullptr;
  preg* x = has_index ? in->index : nullptr;
  preg* p = has_dest ? in->dest : nullptr;
  // Set when any operand still needs a reload or slot store arranged.
  bool is_pending = pending(s) || pending(x) || pending(p);

  bool s_done = false, x_done = false, p_done = false;  // use already counted
  uint8_t s_saved = 0, x_saved = 0, p_saved = 0;
  int needing = 0;

  // 3. Source base.
  if (s != nullptr && s->reg != 0 && !is_x87_class(s)) {
    to_byte_register(s);
    uint8_t d = s->reg;
    in->src_reg = in->skind == OK_REG ? form(d, s->reg_class) : form(d, SC_32);
    // The source's only remaining use is this instruction, so its register is free in the code
    // before: the use is counted now and the register released for the other operands.
    if (s->uses_left == 1 && !(s->preg_flags & PF_FIXED) && !is_pending && s != p && s != x) {
      --s->uses_left;
      release(d);
      avoid = d;
      s_done = true;
    } else {
      hold_operand(d, s_saved);
    }
  } else if (s != nullptr && !is_x87_class(s)) {
    ++needing;
  }
  // 4. Index.
  if (x != nullptr && x->reg != 0) {
    in->index_reg = form(x->reg, SC_32);
    if (x != s) hold_operand(x->reg, x_saved);
    else x_saved = s_saved;
  } else if (x != nullptr) {
    ++needing;
  }
  // 5. Destination.
  if (p != nullptr && p->reg != 0 && !is_x87_class(p)) {
    to_byte_register(p);
    uint8_t b = p->reg;
    in->dest_reg = form(b, p->reg_class);
    if (p->uses_left == 1 && !(p->preg_flags & PF_FIXED) && !is_pending && p != s && p != x) {
      --p->uses_left;
      release(b);
      avoid = b;
      p_done = true;
      bool rewritten = false;
      // MOV p, s with p dying here: s, not yet placed, simply takes p's register, so both fields
      // name the same register.
      if (in->code == IC_MOV && in->dir == 0 && in->skind == OK_REG && s != nullptr && !s_done &&
          s->reg == 0 && s->constraint == 0 && s->uses_left == s->use_count && !(s->preg_flags & PF_FIXED)) {
        assign(b, s, RS_OPERAND);
        s_saved = RS_HELD;
        in->src_reg = form(b, s->reg_class);
        --needing;
        rewritten = true;
      }
      // LEA whose destination dies here and whose flags are not read afterwards may become an
      // arithmetic instruction on a source taking the destination's register.
      if (!rewritten && in->code == IC_LEA && s != nullptr && !(s->preg_flags & PF_FIXED) &&
          flags_dead_after(in)) {
        if ((in->skind == OK_BASE_DISP || in->skind == OK_BASE_SYM) && qualifies_for_lea(s, b)) {
          // LEA p, [s + d]  ->  ADD s, d  with s taking p's register.
          in->dest = s;
          ++s->use_count;
          ++s->uses_left;
          int32_t disp = in->imm;
          bool symbolic = in->skind == OK_BASE_SYM;
          in->code = IC_ADD;
          in->dkind = OK_REG;
          in->base = nullptr;
          in->skind = symbolic ? OK_ADDR : OK_IMM;
          if (!symbolic && disp == 1) { in->code = IC_INC; in->skind = OK_NONE; }
          if (!symbolic && disp == -1) { in->code = IC_DEC; in->skind = OK_NONE; }
          assign(b, s, RS_OPERAND);
          in->dest_reg = form(b, SC_32);
          in->src_reg = 0;
          // s is now the destination: its base use becomes the destination use.
          --s->use_count;
          --s->uses_left;
          p = s;
          p_done = false;
          p_saved = RS_HELD;
          s = nullptr;
          --needing;
        } else if ((in->skind == OK_BI || (in->skind == OK_BI2 && in->scale == 1)) && in->scale == 1) {
          bool base_ok = qualifies_for_lea(s, b);
          bool index_ok = qualifies_for_lea(x, b);
          preg* target = nullptr;
          preg* other = nullptr;
          if (base_ok && !(index_ok && (s->preg_flags & PF_HOME_ADDRESS))) {
            target = s;
            other = x;
          } else if (index_ok) {
            target = x;
            other = s;
          }
          if (target != nullptr) {
            in->code = IC_ADD;
            in->dest = target;
            in->dkind = OK_REG;
            in->skind = OK_REG;
            in->base = other;
            in->index = nullptr;
            in->index_reg = 0;
            assign(b, target, RS_OPERAND);
            in->dest_reg = form(b, SC_32);
            p = target;
            p_done = false;
            p_saved = RS_HELD;
            // The remaining source keeps the state it was held with: an
            // index that becomes the source is still held in its register.
            if (other != s) {
              s_saved = x_saved;
              s_done = x_done;
            }
            s = other;
            if (other != nullptr && other->reg != 0) {
              in->src_reg = form(other->reg, SC_32);
            } else {
              in->src_reg = 0;
            }
            x = nullptr;
            --needing;
          }
        }
      }
    } else {
      hold_operand(b, p_saved);
    }
  } else if (p != nullptr && !is_x87_class(p)) {
    ++needing;
  }
  // 6. Byte-restricted operands get 1-4 first by making them dearer for the others.
  bool raised = false;
  // Example: placing an unregistered byte-restricted destination and a non-byte base raises
  // registers 1 to 4 by one, so the non-byte one's choose_register picks a cheaper register from 5
  // up. Costs at 0xFFFF stay as they are, matching the later decrement.
  if (needing >= 2) {
    bool any_byte = (p && p->reg == 0 && byte_restricted(p)) || (s && s->reg == 0 && byte_restricted(s)) ||
                    (x && x->reg == 0 && byte_restricted(x));
    if (any_byte) {
      raised = true;
      for (uint8_t r = 1; r <= 4; ++r)
        if (reg_table[r].cost != 0xFFFF) ++reg_table[r].cost;
    }
  }
  // 7. Remaining operands.
  auto place = [&](preg* v, uint8_t& saved) {
    // Already placed operands and x87 ones are left alone; a forced retry searches all registers
    // up to alloc_limit.
    if (v == nullptr || v->reg != 0 || is_x87_class(v)) return;
    uint8_t r = choose_register(v, class_limit(v));
    if (r == 0) {
      v->preg_flags |= PF_FORCED;
      r = choose_register(v, alloc_limit);
    }
    if (r == 0) return;
    place_in_register(r, v);
    hold_operand(r, saved);
  };
  // Placing one operand can move another (rename or exchange), so the fields are rewritten after
  // each placement.
  auto write_forms = [&]() {
    if (p != nullptr && p->reg != 0) in->dest_reg = form(p->reg, p->reg_class);
    if (s != nullptr && s->reg != 0) in->src_reg = in->skind == OK_REG ? form(s->reg, s->reg_class) : form(s->reg, SC_32);
    if (x != nullptr && x->reg != 0) in->index_reg = form(x->reg, SC_32);
  };
  bool handled_dest = false;
  // A MOV into a destination without a register: either its value is needed only in its slot, or
  // it is reloaded from the home it is loaded from here.
  if (in->dir == 0 && p != nullptr && p->reg == 0 && !p_done && in->code == IC_MOV) {
    // Store into the slot.
    if (in->skind == OK_REG && s != nullptr && s->reg != 0 && (p->preg_flags & PF_IN_SLOT) &&
        p->uses_left == 1 && p->slot != nullptr) {
      // MOV p, s with p needing only its slot: the instruction becomes a store of s to the slot
      // through the frame register, whose use counts grow to cover the new use.
      symbol* sym = p->slot->stack_symbol;
      in->dir = 1;
      in->dest = s;
      in->dest_reg = in->src_reg;
      in->skind = OK_BASE_DISP;
      in->base = fixed_pregs[FP_FRAME];
      in->src_reg = R_FRAME;
      in->node = sym;
      in->imm = sym->offset;
      ++fixed_pregs[FP_FRAME]->use_count;
      ++fixed_pregs[FP_FRAME]->uses_left;
      --p->uses_left;
      p_done = true;
      // s is now named by the destination fields; its use is counted below.
      p = s;
      p_saved = s_saved;
      p_done = s_done;
      s = nullptr;
      s_done = true;
      handled_dest = true;
    } else if ((p->preg_flags & PF_RELOAD_HOME) && p->uses_left == 1 && in->node == p->home &&
               p->home != nullptr) {
      // Redundant load: the value is reloaded from the home anyway. A base
      // that is its own index is two uses, as it was counted.
      --p->uses_left;
      // The removed instruction's source and index uses are still counted, so their counts stay
      // balanced.
      if (s != nullptr && !s_done) use_once(s, s->reg, s_saved);
      if (x != nullptr && !x_done) use_once(x, x->reg, x == s ? s_saved : x_saved);
      insn* before = remove_insn(in);
      current = before;
      resumed = true;
      if (raised)
        for (uint8_t r = 1; r <= 4; ++r)
          if (reg_table[r].cost != 0xFFFF) --reg_table[r].cost;
      avoid = 0;
      return;
    }
  }
  // Register source pending its home.
  if (!handled_dest && in->dkind == OK_REG && in->skind == OK_REG) {
    // The operand read by a register-to-register instruction may be waiting for a reload from its
    // home; giving it a free register, or reading its home directly, avoids the reload.
    preg* read = in->dir == 0 ? s : p;
    if (read != nullptr && read->reg == 0 && (read->preg_flags & PF_RELOAD_HOME) && !is_x87_class(read)) {
      uint8_t t = find_free_register(byte_restricted(read) ? SC_8 : read->reg_class);
      if (t != 0) {
        assign(t, read, RS_OPERAND);
        if (in->dir == 0) s_saved = RS_HELD;
        else p_saved = RS_HELD;
        read->preg_flags &= ~PF_RELOAD_HOME;
      } else if (read->uses_left <= 1) {
        // build_reload_source sets reload flags as a side effect; they are restored because the
        // home is read here in place of a reload.
        uint32_t flags = read->preg_flags;
        reload_source src = build_reload_source(read, false);
        read->preg_flags = flags;
        if (!src.from_slot) {
          --read->uses_left;
          if (in->dir == 1) {
            // The written pseudo-register becomes the destination.
            in->dest = s;
            in->dir = 0;
            p = s;
            p_saved = s_saved;
            p_done = s_done;
            if (p != nullptr && p->reg != 0) in->dest_reg = form(p->reg, p->reg_class);
          }
          in->skind = src.skind;
          in->node = src.node;
          in->imm = src.imm;
          if (src.skind == OK_BASE_DISP) {
            in->base = fixed_pregs[FP_FRAME];
            in->src_reg = R_FRAME;
            ++fixed_pregs[FP_FRAME]->use_count;
            ++fixed_pregs[FP_FRAME]->uses_left;
          } else {
            in->base = nullptr;
            in->src_reg = 0;
          }
          s = nullptr;
          s_done = true;
        }
      }
    }
  }
  // Operands whose use was counted in steps 3 and 5 need no register here.
  preg* p_open = p_done ? nullptr : p;
  preg* s_open = s_done ? nullptr : s;
  preg* x_open = x_done ? nullptr : x;
  // For dir 0 the destination is placed first, then source and index; for dir 1 source and index
  // come first.
  if (in->dir == 0) {
    place(p_open, p_saved);
    write_forms();
    place(s_open, s_saved);
    write_forms();
    place(x_open, x_saved);
  } else {
    place(s_open, s_saved);
    write_forms();
    place(x_open, x_saved);
    write_forms();
    place(p_open, p_saved);
  }
  write_forms();
  // 8. Count the uses. A base that is its own index was placed once: both
  // uses leave its register in the state the placement gave it.
  if (x != nullptr && x == s) x_saved = s_saved;
  uint8_t s_reg = s != nullptr ? s->reg : 0;
  uint8_t x_reg = x != nullptr ? x->reg : 0;
  uint8_t p_reg = p != nullptr ? p->reg : 0;
  if (s != nullptr && !s_done && !is_x87_class(s)) use_once(s, s_reg, s_saved);
  if (x != nullptr && !x_done && !is_x87_class(x)) use_once(x, x_reg, x_saved);
  // A destination that is also the source or index returns its register to held.
  if (p != nullptr && !p_done && !is_x87_class(p)) use_once(p, p_reg, p == s || p == x ? RS_HELD : p_saved);
  if (raised)
    for (uint8_t r = 1; r <= 4; ++r)
      if (reg_table[r].cost != 0xFFFF) --reg_table[r].cost;
  avoid = 0;
}

}  // namespace ra

using namespace ra;

namespace {

// Restarts every use counter and frees registers up to alloc_limit. Registers marked kept in the
// function's linkage row cost 1 while their use count is at most the bound, so the choices prefer
// others; otherwise they cost 0.
void start_allocation() {
  for (preg* p = live_head; p != nullptr; p = p->next) p->uses_left = p->use_count;
  for (preg* p = excluded_head; p != nullptr; p = p->next) p->uses_left = p->use_count;
  for (preg* p : fixed_pregs) p->uses_left = p->use_count;
  const linkage_row& row = function_linkage(current_function);
  uint32_t bound = static_cast<uint32_t>(entry_table_count + 1 + exit_table_count + 1);
  for (uint8_t r = 1; r <= alloc_limit; ++r) {
    if (reg_table[r].occupant != nullptr) release(r);
    reg_table[r].state = RS_FREE;
    reg_table[r].cost = row.kept[r - 1] && reg_uses[r] <= bound ? 1 : 0;
  }
}

// Frees the slots of live and excluded values, zeroes use counts of fixed and excluded values,
// returns the whole live list in one splice, and frees every register entry except fixed ones.
void end_allocation() {
  preg* tail = nullptr;
  for (preg* p = live_head; p != nullptr; p = p->next) {
    if (p->slot != nullptr) {
      free_stack_slot(p->slot);
      p->slot = nullptr;
    }
    tail = p;
  }
  for (preg* p : fixed_pregs) p->use_count = 0;
  for (preg* p = excluded_head; p != nullptr; p = p->next) {
    p->use_count = 0;
    p->reg = 0;
    if (p->slot != nullptr) {
      free_stack_slot(p->slot);
      p->slot = nullptr;
    }
  }
  free_preg_list(live_head, tail);
  live_head = live_tail = nullptr;
  for (uint8_t r = 1; r <= alloc_limit; ++r)
    if (reg_table[r].state != RS_FIXED) {
      reg_table[r].occupant = nullptr;
      reg_table[r].state = RS_FREE;
    }
}

// A byte operation on the high byte: the register of family EAX..EDX, in
// whatever form the allocator wrote it, becomes AH..DH.
bool high_byte_family(uint8_t r) {
  // Registers whose family base lies from EAX to EDX, excluding codes from R_AH up.
  return r != 0 && r < R_AH && reg_family[r][0] >= R_EAX && reg_family[r][0] <= R_EDX;
}

void high_byte_rewrite(insn* in) {
  if (!(in->flags & INSN_HIGH_BYTE)) return;
  if (in->dkind == OK_REG && high_byte_family(in->dest_reg)) {
    in->dest_reg = reg_family[in->dest_reg][3];
    // Column 3 of the family is its high-byte form; the immediate is shifted to match, for example
    // 0x1200 becomes 0x12, and the operation size becomes one byte.
    in->imm >>= 8;
    in->size = 1;
  } else if (in->skind == OK_REG && high_byte_family(in->src_reg)) {
    in->src_reg = reg_family[in->src_reg][3];
    in->dest_value >>= 8;
    in->size = 1;
  }
}

// Operand and step locks last until the instruction is done.
void end_of_step() {
  // Operand holds and locks last one instruction: afterwards the register is held (or
  // held-excluded) for its occupant, or free.
  for (uint8_t r = 1; r <= alloc_limit; ++r) {
    reg_entry& e = reg_table[r];
    if (e.state != RS_OPERAND && e.state != RS_LOCKED) continue;
    if (e.occupant == nullptr) e.state = RS_FREE;
    else e.state = (e.occupant->preg_flags & PF_EXCLUDED) ? RS_HELD_EXCLUDED : RS_HELD;
  }
}

// An instruction that writes its first operand defines that value, so earlier code does not need
// its slot. OR p, p reads p and is skipped; for dir 1 the written operand is the base.
void release_slot_at_definition(insn* in) {
  if (!(insn_props[in->code].operand & IP_OPND_WRITES_FIRST)) return;
  preg* p = nullptr;
  if (in->dir == 0 && in->dkind == OK_REG) {
    if (!(in->code == IC_OR && in->skind == OK_REG && in->base == in->dest)) p = in->dest;
  } else if (in->dir == 1 && in->skind == OK_REG) {
    p = in->base;
  }
  if (p != nullptr && p->slot != nullptr) {
    free_stack_slot(p->slot);
    p->slot = nullptr;
  }
}

// A label right behind a call and the register moves and reloads the walk
// put after the call: code that jumps over the call to the label (a check
// whose handler is called) needs those moves too, so the label goes before
// them. The walk's own instructions name machine registers only.
void labels_before_call_moves() {
  // Example: CALL; MOV EAX, ESI; LABEL becomes CALL; LABEL; MOV EAX, ESI. Only MOV or XCHG with no
  // pseudo-register fields are skipped over, and only labels after link_insn are moved.
  insn* stop = link_insn;
  for (insn* l = function_last; l != nullptr && l != stop;) {
    insn* before = l->prev;
    if (l->code == IC_LABEL) {
      insn* c = before;
      while (c != nullptr && c != stop && (c->code == IC_MOV || c->code == IC_XCHG) && c->dest == nullptr &&
             c->base == nullptr && c->index == nullptr)
        c = c->prev;
      // Relinks the label between the call and the first skipped move; nothing changes when no
      // move separates them.
      if (c != nullptr && c != stop && c != before && c->code == IC_CALL) {
        before->next = l->next;
        if (l == function_last) function_last = before;
        else if (l->next != nullptr) l->next->prev = before;
        l->prev = c;
        l->next = c->next;
        c->next->prev = l;
        c->next = l;
      }
    }
    l = before;
  }
}

}  // namespace

// Walks the function backward from its last instruction, letting directives update the model and
// assigning registers for integer instructions or those with a memory source. Calls and
// instructions with implicit operands go to fixed_register_handling, the rest to assign_operands;
// the label pass and cleanup run after the walk.
void allocate_registers() {
  start_allocation();
  if (x87_count > 0) allocate_x87();
  insn* in = function_last;
  while (in != nullptr) {
    current = in;
    resumed = false;
    walk_on_from = nullptr;
    // Directive instructions run one after another; the loop stops when one leaves both current
    // and its code unchanged.
    while (current != nullptr && current->code >= IC_LIVE_SET && current->code <= IC_CLASS_CHANGE) {
      uint8_t before = current->code;
      insn* was = current;
      run_directive();
      if (current == was && current->code == before) break;  // passed over
    }
    if (current == nullptr) break;
    resumed = false;  // a consumed directive made `current` the instruction to handle
    insn* handled = current;
    // A directive that was passed over is stepped past without handling.
    if (handled->code >= IC_LIVE_SET && handled->code <= IC_CLASS_CHANGE) {
      in = handled->prev;
      continue;
    }
    const insn_prop& props = insn_props[handled->code];
    bool memory_source = handled->skind < OPERAND_KIND_COUNT && (operand_kind_props[handled->skind] & OKP_MEMORY);
    if ((props.cls & IP_CLS_INTEGER) || memory_source) {
      if (handled->implicit != nullptr || (props.kind & IP_KIND_CALL)) fixed_register_handling();
      else assign_operands();
    }
    end_of_step();
    // The current instruction was removed: the walk resumes at the instruction before it, without
    // the high-byte rewrite or the slot release.
    if (resumed) {
      in = current;
      continue;
    }
    // Done after end_of_step, so the register fields are final before the high-byte form is
    // chosen.
    high_byte_rewrite(current);
    release_slot_at_definition(current);
    in = walk_on_from != nullptr ? walk_on_from->prev : current->prev;
  }
  current = nullptr;
  labels_before_call_moves();
  end_allocation();
}
