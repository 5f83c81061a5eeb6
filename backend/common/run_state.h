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
  void* arena_block_8000;
  void* arena_block_6000;
  uint64_t* entries_2000;          // zeroed, 2,000 eight-byte entries
  uint64_t* entries_1500;          // zeroed, 1,500 eight-byte entries
  void** pointer_tables[15];       // 200 pointers each
  void* arena_block_20000;
  void* chunks[11];                // 16,125 bytes, each starting with a pointer to its first free byte
};
extern run_tables tables;

void alloc_tables();

// Every piece of the common layer's run state back to its start: messages,
// options, the run tables, the current function, and the arena (every block
// given back). Part of reset_backend_state, which runs it last.
void reset_common_state();
