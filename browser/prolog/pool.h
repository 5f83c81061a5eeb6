// Fixed-size object pools of the engine: a free list in front of blocks cut
// 100 objects at a time at first, each block twice the last up to 64 KiB, so
// that a pool filled with millions of objects (a loaded unit's facts) asks
// the heap for few blocks. Pool memory is never given back to the heap.
#pragma once
#include <cstddef>
#include <new>

namespace prolog {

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
      auto* block = static_cast<char*>(::operator new(kBlockHeader + object_size_ * block_objects_));
      *reinterpret_cast<void**>(block) = blocks_;
      blocks_ = block;
      block_ = block + kBlockHeader;
      left_in_block_ = block_objects_;
      if (object_size_ * block_objects_ * 2 <= kLargestBlock) block_objects_ *= 2;
    }
    void* p = block_;
    block_ += object_size_;
    --left_in_block_;
    return p;
  }
  // `count` objects side by side in a block of their own, for a caller that
  // places them itself; they go back one by one through give like any other.
  void* take_run(std::size_t count) {
    auto* block = static_cast<char*>(::operator new(kBlockHeader + object_size_ * count));
    *reinterpret_cast<void**>(block) = blocks_;
    blocks_ = block;
    return block + kBlockHeader;
  }
  void give(void* p) {
    *static_cast<void**>(p) = free_;
    free_ = p;
  }
  std::size_t object_size() const { return object_size_; }

 private:
  static constexpr std::size_t kLargestBlock = 64 * 1024;
  static constexpr std::size_t kBlockHeader = 16;
  std::size_t object_size_;
  std::size_t block_objects_ = 100;
  void* free_ = nullptr;
  char* block_ = nullptr;
  std::size_t left_in_block_ = 0;
  void* blocks_ = nullptr;
};

}  // namespace prolog
