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
