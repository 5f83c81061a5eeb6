// KQ's run state: the function being compiled and the global tables.
#include "common/run_state.h"

#include <cstdlib>

#include "common/arena.h"
#include "common/errset.h"
#include "common/kq_options.h"

symbol* current_function;
run_tables tables;

namespace {

constexpr int32_t POOL_SIZE = 16125;

// Uses calloc, so the table comes back zeroed and must be released with free. An allocation
// failure is message 5 at severity 16.
template <class T>
T* zeroed_heap_array(size_t count) {
  T* table = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (table == nullptr) {
    ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    kq_exit(SEV_SEVERE);   // not reached
  }
  return table;
}

}  // namespace

void alloc_tables() {
  tables.arena_blocks[0] = arena_alloc(8000);
  tables.arena_blocks[1] = arena_alloc(6000);
  tables.entries = zeroed_heap_array<uint64_t>(2000);
  tables.label_entries = zeroed_heap_array<uint64_t>(1500);
  // Each of the 15 class lists gets its own zeroed block.
  for (void**& list : tables.class_lists) list = zeroed_heap_array<void*>(200);
  tables.name_pool_block = arena_alloc(20000);
  for (void*& pool : tables.pools) {
    pool = arena_alloc(POOL_SIZE);
    // The first word of each pool points just past itself, so a new pool starts with nothing
    // allocated.
    char* first_free = static_cast<char*>(pool) + sizeof(char*);
    *static_cast<char**>(pool) = first_free;
  }
}


void reset_common_state() {
  reset_messages();
  reset_options();
  current_function = nullptr;
  // The calloc'd tables must be freed before tables is cleared and the pointers are lost; arena
  // blocks are returned all together by arena_reset.
  std::free(tables.entries);
  std::free(tables.label_entries);
  for (void** list : tables.class_lists) std::free(list);
  tables = run_tables{};
  arena_reset();
}
