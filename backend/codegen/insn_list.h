// The instruction list: appending, inserting, removing and reordering the
// instruction records of the current function, and the list heads that the
// assembler walks. Also the run's table of source-file names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/insn.h"

// An operand value of emit: a pseudo-register (dkind 5 and above), a value
// (dkind 1, or the displacement of dkinds 2 and 3) or a symbol.
struct operand_value {
  preg* p = nullptr;
  int32_t value = 0;
  symbol* sym = nullptr;
  operand_value(std::nullptr_t) {}
  operand_value(preg* x) : p(x) {}
  operand_value(int32_t v) : value(v) {}
  operand_value(symbol* s) : sym(s) {}
};

extern insn* chain_head;     // first instruction not yet released
extern insn* function_first; // current function's first and last instruction
extern insn* function_last;
extern insn* link_insn;      // last instruction of the previous list
extern uint16_t last_slot_mask;
extern int32_t x87_count;
extern implicit_operands* implicit_first;
extern implicit_operands* implicit_last;

void emit(uint8_t code, uint8_t dir, uint8_t dkind, operand_value dest, uint8_t skind, symbol* node,
          preg* base, int32_t imm);
void emit_simple(uint8_t code, uint8_t dkind, operand_value dest, symbol* node, preg* source,
                 int32_t imm);
insn* insert_insn_after(insn* after, uint8_t code, uint8_t dir, uint8_t dkind, operand_value dest,
                        uint8_t skind, symbol* node, preg* base, int32_t imm);
insn* insert_allocated_after(insn* after, uint8_t code, uint8_t dir, uint8_t dkind, uint8_t dest_reg,
                             uint8_t skind, symbol* node, uint8_t src_reg, int32_t imm);
void emit_label(symbol* label);
insn* insert_label_after(insn* after, symbol* label);
void set_index(preg* index, uint8_t scale);
// Unlinks `in` (it goes to the free list); returns the instruction before it.
insn* remove_insn(insn* in);
// Exchanges the places of two instructions; returns the one now before a.
insn* swap_insns(insn* a, insn* b);
insn* merge_stack_adjustments(insn* in);
implicit_operands* new_operand(insn* in);
void reset_insn_list();
void release_function_records();
void emit_init(const char* object_name, const char* a_value);
// Forgets the instruction list, its record sizes and the name table (the
// arena is being reset).
void insn_list_reset();

// Source-file names of the intermediate language, by file number.
void store_name(int32_t number, const char* text, int32_t length);
const char* source_file_name(int32_t number);  // null when none
int32_t highest_source_file_name();            // the highest named number, -1 when none
