// Stack slots of spilled values: one 4-byte temporary of the function per
// value spilled at a time, recycled through the slot free list.
#pragma once

#include <cstdint>

struct symbol;
struct insn;

struct stack_slot {
  stack_slot* next;       // free-list link
  symbol* stack_symbol;   // the slot's temporary, kept for the record's life
  insn* reload;           // the last reload inserted from this slot
  insn* store;            // the store into it nearest to the function start
  int32_t reloads;        // reload paths of the current owner (loads and exchanges)
};

// Per-run set-up (called by regs_init): the size class, empty lists.
void stack_slots_init();
// Forgets every slot and the slot record size (the arena is being reset).
void stack_slots_reset();
// The head of the slot free list, else a new record with a new temporary.
stack_slot* new_stack_slot();
void free_stack_slot(stack_slot* slot);
// End of function: every slot record on the free lists (integer and x87)
// goes back to its size class.
void release_function_slots();

// The x87 allocator's slot list, returned with the integer one.
extern stack_slot* x87_slot_head;
extern stack_slot* x87_slot_tail;
