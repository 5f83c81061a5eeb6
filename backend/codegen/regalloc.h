// Integer register allocation: one backward walk over a statement list's
// instructions that gives every integer pseudo-register operand a machine
// register, inserting reloads, stores, moves and exchanges right after the
// instruction being allocated ("after" = execution order). The operations
// below are shared by the walk (regalloc.cpp) and the fixed-register and
// directive handlers (fixed_regs.cpp).
//
// What the walk relies on from the code generators: a pseudo-register's
// use_count counts every place that names it, its definition included, and
// every slot of an `implicit` record (the code that fills a slot adds the
// use). The walk counts uses down from the end; where the count reaches its
// last one it takes the definition and frees the register, so an uncounted
// use lets another value take the register while this one is still needed.
// A constraint is a preference of choose_register, made binding only by the
// fixed-register instructions and the live-set directive that name the value.
#pragma once

#include <cstdint>

#include "codegen/insn.h"
#include "codegen/preg.h"

void allocate_registers();
// The x87 stack allocation that allocate_registers runs first (x87_alloc.cpp).
void allocate_x87();
// The x87 stack allocation of a list with x87 instructions; it removes the
// x87 layout directives (162) before the integer walk.

namespace ra {

extern insn* current;     // the instruction being allocated
extern uint8_t avoid;     // register find_free_register_avoiding never returns
extern bool resumed;      // the current instruction was replaced: handle `current` next
extern insn* walk_on_from;  // set when a step inserted allocated code before the current
                            // instruction: the walk goes on before it

// Register of p's family in class cls (0 32-bit, 1 16-bit, 2 low byte).
uint8_t form(uint8_t reg, uint8_t cls);
bool byte_restricted(const preg* p);
uint8_t class_limit(const preg* p);  // 4 for byte-restricted values, else alloc_limit

void assign(uint8_t r, preg* p, uint8_t state);
void release(uint8_t r);
void lock(uint8_t r);      // state 4, the previous state kept
void unlock(uint8_t r);    // back to the kept state
void hold_operand(uint8_t r, uint8_t& saved);  // state 5, returns the previous state

uint8_t choose_register(preg* p, uint8_t n);
uint8_t find_free_register(uint8_t cls);
uint8_t find_free_register_avoiding(uint8_t cls);
struct use_distance {
  bool needed;
  uint16_t distance;
};
use_distance next_use(const preg* p);
void evict_register(uint8_t r);
void place_in_register(uint8_t r, preg* p);
void place_from_slot(uint8_t r, preg* p);
void relocate_occupant(uint8_t r, uint8_t cls);
void use_once(preg* p, uint8_t r, uint8_t saved);
bool fold_home_uses(preg* p);
bool flags_dead_after(const insn* in);
void assign_operands();

// The reload operand of a value evicted from its register: what
// evict_register would read it back from. Sets the value's flags.
struct reload_source {
  uint8_t skind;
  symbol* node;
  int32_t imm;
  bool from_slot;
};
reload_source build_reload_source(preg* x, bool make_slot);

// Inserts MOV or XCHG between registers right after the current instruction.
insn* insert_move(uint8_t code, uint8_t to, uint8_t from);

// Fixed-register handling of the current instruction (calls, division,
// string and port instructions, shifts by CL, returns).
void fixed_register_handling();
// Runs the directive handler of the current instruction (codes 161-167).
void run_directive();

}  // namespace ra
