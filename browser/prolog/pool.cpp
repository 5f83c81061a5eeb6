// Pool blocks from the heap, large ones on large-page boundaries.
#include "prolog/pool.h"

#include <sys/mman.h>

namespace prolog {

void* allocate_pool_block(std::size_t bytes) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (bytes < kLargePage - kLargePage / 4) return ::operator new(bytes);
  std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* p = ::operator new(whole, std::align_val_t{kLargePage});
  madvise(p, whole, MADV_HUGEPAGE);  // only advice: without large pages it is the same memory
  return p;
}

}  // namespace prolog
