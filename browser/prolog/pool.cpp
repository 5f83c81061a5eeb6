// Pool blocks from the heap, large ones on large-page boundaries.
#include "prolog/pool.h"

#include <sys/mman.h>

namespace prolog {

namespace {
constexpr std::size_t kPoolLargePage = std::size_t{2} << 20;
bool large_pool_block(std::size_t bytes) { return bytes >= kPoolLargePage - kPoolLargePage / 4; }
}  // namespace

void* allocate_pool_block(std::size_t bytes) {
  if (!large_pool_block(bytes)) return ::operator new(bytes);
  std::size_t whole = (bytes + kPoolLargePage - 1) / kPoolLargePage * kPoolLargePage;
  void* p = ::operator new(whole, std::align_val_t{kPoolLargePage});
  madvise(p, whole, MADV_HUGEPAGE);  // only advice: without large pages it is the same memory
  return p;
}

void free_pool_block(void* block, std::size_t bytes) {
  if (large_pool_block(bytes)) ::operator delete(block, std::align_val_t{kPoolLargePage});
  else ::operator delete(block);
}

}  // namespace prolog
