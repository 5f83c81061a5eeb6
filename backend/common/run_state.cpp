// KQ's run state: the function being compiled and the global tables.
#include "common/run_state.h"

#include <cstdlib>

#include "common/arena.h"
#include "common/errset.h"
#include "common/kq_options.h"

symbol* current_function;
run_tables tables;

namespace {

constexpr int32_t CHUNK_SIZE = 16125;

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
  tables.arena_block_8000 = arena_alloc(8000);
  tables.arena_block_6000 = arena_alloc(6000);
  tables.entries_2000 = zeroed_heap_array<uint64_t>(2000);
  tables.entries_1500 = zeroed_heap_array<uint64_t>(1500);
  for (void**& table : tables.pointer_tables) table = zeroed_heap_array<void*>(200);
  tables.arena_block_20000 = arena_alloc(20000);
  for (void*& chunk : tables.chunks) {
    chunk = arena_alloc(CHUNK_SIZE);
    char* first_free = static_cast<char*>(chunk) + sizeof(char*);
    *static_cast<char**>(chunk) = first_free;
  }
}


void reset_common_state() {
  reset_messages();
  reset_options();
  current_function = nullptr;
  std::free(tables.entries_2000);
  std::free(tables.entries_1500);
  for (void** table : tables.pointer_tables) std::free(table);
  tables = run_tables{};
  arena_reset();
}
