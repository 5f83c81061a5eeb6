// KQ's run state shared by every stage: the function being compiled and the
// global tables that live for the run.
#pragma once

#include <cstdint>

struct symbol;

// The function being compiled (null between functions).
extern symbol* current_function;

// The global tables that the symbol, data and code-generation parts fill,
// at their initial sizes; those parts grow them as needed.
struct run_tables {
  void* arena_blocks[2];           // 8,000 and 6,000 bytes of arena
  uint64_t* entries;               // zeroed, 2,000 eight-byte entries (1,999 usable)
  uint64_t* label_entries;         // zeroed, 1,500 eight-byte entries (1,499 usable): the
                                   // label table's size when no unit directive sets it
  void** class_lists[15];          // the per-class symbol lists, 200 pointers each (199 usable)
  void* name_pool_block;           // the symbol name pool's first block, 20,000 bytes
  void* pools[11];                 // 16,125 bytes each, starting with a pointer to its first
                                   // free byte
};
extern run_tables tables;

void alloc_tables();

// Every piece of the common layer's run state back to its start: messages,
// options, the run tables, the current function, and the arena (every block
// given back). Part of reset_backend_state, which runs it last.
void reset_common_state();
