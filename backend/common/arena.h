// Arena memory: bump allocation from 524,288-byte blocks that are never
// given back during the run, and one free list per record size.
//
// Fresh arena memory reads as zero; a record popped from a free list is not
// cleared (its taker clears what it needs). Sizes are rounded up to a multiple
// of 4. A size that is a multiple of 8 is placed at an 8-byte boundary, so
// records holding pointers stay aligned on this 64-bit build; this never makes
// a request miss a block it would fit in, since block and sizes are multiples
// of 4 and the 4-byte pad only appears where the remainder is 4 mod 8.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int32_t ARENA_BLOCK_SIZE = 0x80000;      // 524,288
constexpr int32_t ARENA_LARGE_SIZE = 0x20000;      // 131,072: own block from here on
constexpr int32_t SIZE_CLASS_COUNT = 512;

// Current block and how much of it is handed out. arena_used starts above the
// block size so that the first request opens a block.
extern char* arena_base;
extern int32_t arena_used;

// Returns `size` (rounded up to a multiple of 4) bytes of zeroed memory. Never
// returns null: when the system refuses a block, message 5 ends the process.
void* arena_alloc(int32_t size);

// The free list of one record size (a multiple of 4, at least pointer-sized:
// a free record links to the next through its first pointer-sized bytes).
struct size_class_rec {
  int32_t size;
  void* free_head;
};

// Returns the record of `size` rounded up to a multiple of 4 (and to at least
// pointer size), creating it on first use. A 513th distinct size is message 5.
size_class_rec* size_class(int32_t size);

// Cuts `size` (a multiple of 4) from the current block as arena_alloc does;
// the out-of-line call only when the block's remainder is too small.
inline void* arena_cut(int32_t size) {
  int32_t at = arena_used;
  if ((size & 7) == 0) at = (at + 7) & ~7;
  if (at <= ARENA_BLOCK_SIZE && size <= ARENA_BLOCK_SIZE - at && size < ARENA_LARGE_SIZE) {
    arena_used = at + size;
    return arena_base + at;
  }
  return arena_alloc(size);
}

// Takes a record of the class: pops its free list, else cuts a fresh one.
template <class T>
inline T* take_record(size_class_rec* cls) {
  void* rec = cls->free_head;
  if (rec != nullptr) {
    std::memcpy(&cls->free_head, rec, sizeof(void*));
    return static_cast<T*>(rec);
  }
  return static_cast<T*>(arena_cut(cls->size));
}

// Returns a record to its class's free list.
inline void give_record(size_class_rec* cls, void* rec) {
  std::memcpy(rec, &cls->free_head, sizeof(void*));
  cls->free_head = rec;
}

// Gives every block back and forgets the size classes (tests and fuzz targets).
void arena_reset();
