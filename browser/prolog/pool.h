// Fixed-size object pools of the engine: a free list in front of blocks cut
// 100 objects at a time at first, each block twice the last up to 2 MiB, so
// that a pool filled with millions of objects (a loaded unit's facts) asks
// the heap for few blocks. A pool keeps its memory, except that the solver's
// pools give all of theirs back once nothing of the solver is live after its
// memory ran out (release_blocks).
#pragma once
#include <cstddef>
#include <new>

namespace prolog {

// Memory for a block. Blocks of nearly 2 MiB and more fill whole 2 MiB
// pieces on 2 MiB boundaries, offered to the system for large pages: a
// loaded unit's facts fill a hundred megabytes at once, and taking them a
// small page at a time costs more than making the facts.
void* allocate_pool_block(std::size_t bytes);
void free_pool_block(void* block, std::size_t bytes);

class RawPool {
 public:
  explicit RawPool(std::size_t object_size)
      : object_size_(object_size < sizeof(void*) ? sizeof(void*) : (object_size + 7) / 8 * 8) {}
  RawPool(const RawPool&) = delete;
  RawPool& operator=(const RawPool&) = delete;

  void* take() {
    if (free_) {
      void* p = free_;
      free_ = *static_cast<void**>(p);
      return p;
    }
    if (left_in_block_ == 0) {
      // Each block starts with a link to the previous one, so that every
      // block stays reachable from the pool for the whole run.
      block_ = new_block(object_size_ * block_objects_);
      left_in_block_ = block_objects_;
      std::size_t most = (kLargestBlock - kBlockHeader) / object_size_;
      block_objects_ = block_objects_ * 2 < most ? block_objects_ * 2 : most;
    }
    void* p = block_;
    block_ += object_size_;
    --left_in_block_;
    return p;
  }
  // `count` objects side by side in a block of their own, for a caller that
  // places them itself; they go back one by one through give like any other.
  void* take_run(std::size_t count) { return new_block(object_size_ * count); }
  void give(void* p) {
    *static_cast<void**>(p) = free_;
    free_ = p;
  }
  std::size_t object_size() const { return object_size_; }
  // Gives every block back to the heap and starts again with small ones.
  // Only for a pool none of whose objects is in use, or will be again.
  void release_blocks() {
    while (blocks_) {
      void* next = *static_cast<void**>(blocks_);
      free_pool_block(blocks_, static_cast<std::size_t*>(blocks_)[1]);
      blocks_ = next;
    }
    free_ = nullptr;
    block_ = nullptr;
    left_in_block_ = 0;
    block_objects_ = 100;
  }

 private:
  static constexpr std::size_t kLargestBlock = 2 * 1024 * 1024;
  // A block starts with the link to the one made before it and its size.
  static constexpr std::size_t kBlockHeader = 16;
  // A block with room for `bytes` of objects, linked to the others; returns
  // where its objects start.
  char* new_block(std::size_t bytes) {
    auto* block = static_cast<char*>(allocate_pool_block(kBlockHeader + bytes));
    *reinterpret_cast<void**>(block) = blocks_;
    reinterpret_cast<std::size_t*>(block)[1] = kBlockHeader + bytes;
    blocks_ = block;
    return block + kBlockHeader;
  }
  std::size_t object_size_;
  std::size_t block_objects_ = 100;
  void* free_ = nullptr;
  char* block_ = nullptr;
  std::size_t left_in_block_ = 0;
  void* blocks_ = nullptr;
};

}  // namespace prolog
