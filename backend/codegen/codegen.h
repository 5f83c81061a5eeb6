// KQ's code generator, the public header of what the compile loop calls:
// set-up, code generation of a statement list, register allocation and the
// per-function bookkeeping, and the name table the record reader fills.
#pragma once

#include <cstdint>

#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "codegen/regalloc.h"

struct stmt_list;
struct symbol;

// Every piece of the code generator's run state back to its start, without
// touching the arena (part of reset_backend_state).
void reset_codegen_state();

// Steps not built yet; their stand-ins (stand_ins.cpp) do nothing.
void calls_set_level(int level);       // call generation: the optimization level
void gen_list(stmt_list* list);        // code generation of one statement list
void emit_function_start(int from_node);  // the function's prologue
void allocate_x87_stack();             // floating-point register stack allocation
void clear_entry_state();              // per-list state of the code generator
// Records a leaf function's register usage in its symbol (when it still
// carries the leaf mark).
void record_leaf_usage(symbol* function);

// ---------------------------------------------------------------------------
// Function entry and exit, and frame finishing.

struct il_node;

// One entry point: the PUSH of the frame base, the SUB ESP that allocates
// the frame, the first PUSH of a saved register (null when none).
struct entry_record {
  insn* frame_push;
  insn* frame_sub;
  insn* first_save;
};
// One return: the instruction that restores the frame, the first POP of a
// saved register (null when none).
struct exit_record {
  insn* frame_release;
  insn* first_restore;
};
// Counts (entry_table_count, exit_table_count in codegen/linkage.h) start
// at -1; capacities are the largest valid index.
extern entry_record* entry_table;
extern exit_record* exit_table;
extern int16_t entry_table_capacity;
extern int16_t exit_table_capacity;

// What the entry and exit code tell frame finishing.
struct entry_exit_counts {
  uint8_t setup_count;   // instructions before the frame allocation
  uint8_t exit_count;    // frame-restore instructions of an exit
  uint8_t saved_pushes;  // saved-register pushes of an entry
};
extern entry_exit_counts entry_exit_state;

// Largest home area of register arguments that calls did not reserve.
extern int32_t home_area_max;
// The function's AL-count variable (linkage 4 with function flag bit 10).
extern symbol* al_count_variable;

// Instruction flag bits of entry, exit and frame finishing.
enum : uint32_t {
  INSN_FLAG_OFFSET = 0x02,      // address constant without a symbol: an offset
  INSN_FAR16 = 0x80,            // the address of a 16-bit function as 16:16
  INSN_SELECTOR = 0x200,        // the selector of an address, not its offset
  INSN_16BIT = 0x800,           // an instruction of a 16-bit entry or exit
  INSN_FRAME = 0x10000,         // frame-size instruction
  INSN_KEEP_SUB = 0x1000000,    // a SUB ESP, 4 that stays a SUB
};

// Handlers of the walk: opcode 40 and 121 (entries), 31 (return), 35
// (function start), 11 and 106 (nothing).
int gen_prolog(il_node* node);
int gen_return(il_node* node);
int gen_function_start(il_node* node);
int gen_no_code(il_node* node);
// Frame offset of the function's first parameter.
int32_t param_area_offset(const symbol* function);
// Entry and exit tables back to their start (part of reset_codegen_state).
void entry_exit_reset();

// Frame finishing: runs after register allocation, before encoding.
void finish_frame();
// Bytes of ModRM, SIB, displacement and immediate by dkind 0-5 and skind.
extern const uint8_t operand_size[6][OPERAND_KIND_COUNT];
// One instruction's size estimate (what finish_frame stores in it).
int8_t estimate_size(const insn& in);
// Running size estimate of frame finishing, and the object writer's code
// offset that label estimates start from.
extern int32_t size_estimate_total;
extern int32_t current_code_offset;
