// Arena blocks and the size-class table.
#include "common/arena.h"

#include <vector>

#define INCL_DOS
#include <os2/os2.h>

#include "common/errset.h"

char* arena_base;
int32_t arena_used = ARENA_BLOCK_SIZE + 1;

namespace {

size_class_rec size_classes[SIZE_CLASS_COUNT];
int32_t size_class_count;
std::vector<void*> blocks_taken;  // every system block, given back by arena_reset

[[noreturn]] void out_of_memory() {
  ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
  kq_exit(SEV_SEVERE);   // not reached
}

void* system_block(int32_t size) {
  PVOID block = nullptr;
  if (DosAllocMem(&block, static_cast<ULONG>(size), PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
    out_of_memory();
  blocks_taken.push_back(block);
  return block;
}

}  // namespace

void* arena_alloc(int32_t size) {
  // The upper bound keeps the rounding below from overflowing: 0x7FFFFFFC rounds to itself, while
  // a larger size plus 3 would pass the int32_t maximum.
  if (size < 0 || size > 0x7FFFFFFC) out_of_memory();
  size = (size + 3) & ~3;
  // A large request gets a block of its own and leaves the current block and arena_used untouched.
  if (size >= ARENA_LARGE_SIZE) return system_block(size);
  int32_t at = arena_used;
  if (size != 0 && (size & 7) == 0) at = (at + 7) & ~7;
  // Testing the remainder rather than at + size cannot overflow; with at 524,280 and size 16 only
  // 8 bytes remain, so a fresh block starts at 0.
  if (at > ARENA_BLOCK_SIZE || ARENA_BLOCK_SIZE - at < size) {
    arena_base = static_cast<char*>(system_block(ARENA_BLOCK_SIZE));
    at = 0;
  }
  arena_used = at + size;
  return arena_base + at;
}

size_class_rec* size_class(int32_t size) {
  if (size < static_cast<int32_t>(sizeof(void*))) size = sizeof(void*);
  // Sizes are matched after rounding, so requests of 9 and 12 bytes share one class.
  size = (size + 3) & ~3;
  for (int32_t k = 0; k < size_class_count; ++k)
    if (size_classes[k].size == size) return &size_classes[k];
  if (size_class_count == SIZE_CLASS_COUNT) out_of_memory();
  size_class_rec* cls = &size_classes[size_class_count++];
  cls->size = size;
  cls->free_head = nullptr;
  return cls;
}

void arena_reset() {
  for (void* block : blocks_taken) DosFreeMem(block);
  blocks_taken.clear();
  arena_base = nullptr;
  // This is the starting value again, so the next arena_alloc opens a fresh block rather than
  // cutting from a freed one.
  arena_used = ARENA_BLOCK_SIZE + 1;
  size_class_count = 0;
}
