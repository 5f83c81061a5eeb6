// Pseudo-registers and the register model: the `preg` record, the ten
// fixed pseudo-registers, the register state table and assignment counters
// that the code generators and the register allocators share.
#pragma once

#include <cstdint>

#include "codegen/registers.h"

struct symbol;
struct insn;
struct stack_slot;

// Flags of a pseudo-register.
enum : uint32_t {
  PF_AT_HOME = 0x01,        // value equals home + home_offset
  PF_RELOAD_HOME = 0x02,    // evicted: later code reloads from the home
  PF_IN_SLOT = 0x04,        // lives in its stack slot
  PF_BYTE = 0x08,           // must live in EAX, EBX, ECX or EDX
  PF_EXCLUDED = 0x10,       // not on the live list
  PF_FIXED = 0x20,          // never released when its uses run out
  PF_IN_SET = 0x40,         // member of the list being processed (temporary)
  PF_RELOADED = 0x80,
  PF_FORCED = 0x400,
  PF_HOME_ADDRESS = 0x800,  // the value is the address of home + home_offset
  PF_STACK_ADDRESS = 0x2000,
  PF_SIZE_FROM_CLASS = 0x4000,  // emit gives a destination of this value its class's size
  PF_SEGMENT = 0x8000,
};

struct preg {
  preg* next;               // live, excluded or free list
  symbol* home;
  int32_t home_offset;
  insn* first_modifier;
  stack_slot* slot;
  int32_t use_count;
  int32_t uses_left;
  uint32_t preg_flags;
  int16_t preg_number;
  uint8_t constraint;
  uint8_t requested;
  uint8_t hint;
  uint8_t reg;
  uint8_t reg_class;
};

// Register states.
constexpr uint8_t RS_FREE = 0, RS_HELD = 1, RS_HELD_EXCLUDED = 2, RS_NEVER = 3, RS_LOCKED = 4,
                  RS_OPERAND = 5, RS_FIXED = 6;

struct reg_entry {
  preg* occupant;
  uint8_t state;
  uint8_t reg_class;
  uint16_t cost;
};

constexpr int FIXED_PREG_COUNT = 10;
enum : int {
  FP_FRAME = 0, FP_ESP = 1, FP_AH = 2, FP_BH = 3, FP_CH = 4, FP_DH = 5,
  FP_CS = 6, FP_SS = 7, FP_DS = 8, FP_ES = 9,
};
// fixed_pregs[i] is fixed pseudo-register number i + 1.
extern preg* const fixed_pregs[FIXED_PREG_COUNT];

extern reg_entry reg_table[REG_CODE_COUNT];
extern uint32_t reg_uses[REG_CODE_COUNT];
extern uint8_t alloc_limit;

extern preg* live_head;
extern preg* live_tail;
extern preg* excluded_head;
extern preg* excluded_tail;

// Per-run set-up: the preg size class and the register table's start state.
void regs_init(int level);
// Forgets the register model, the pseudo-registers and the allocator's walk
// (the arena is being reset).
void regs_reset();
preg* new_preg(uint8_t cls);
preg* new_param_preg(uint8_t cls);
// Asks that p be in `reg` where it is used next; returns p or a new
// pseudo-register (with MOV new, p appended) that the caller uses instead.
preg* preg_constrain(preg* p, uint8_t reg);
void preg_exclude(preg* p);
void regs_begin_function(symbol* function);
void regs_end_function();

// Gives a list of pregs (first..last, linked through next) back to the
// free list in one splice.
void free_preg_list(preg* first, preg* last);
