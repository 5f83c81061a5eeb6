// plrun_heap's heap: operator new refuses (std::bad_alloc) what would take
// the memory allocated through it past PLRUN_HEAP megabytes, as a process
// under an address-space limit finds the heap, also in a sanitized build,
// where no such limit can be set. Without PLRUN_HEAP nothing is refused.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Reads PLRUN_HEAP once, as megabytes shifted into bytes (64 gives 64 << 20 = 67108864); unset or
// unparsable gives 0, which turns the limit off.
std::size_t budget() {
  static const std::size_t bytes = [] {
    const char* mb = std::getenv("PLRUN_HEAP");
    return mb ? static_cast<std::size_t>(std::strtoull(mb, nullptr, 10)) << 20 : 0;
  }();
  return bytes;
}

// Sum of the usable sizes of the blocks handed out and not yet given back.
std::atomic<std::size_t> g_used{0};

void* take(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  // Over-aligned requests round the size up to a multiple of the alignment, as aligned_alloc
  // requires: n = 100 with align 64 asks for 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
  if (!p) return nullptr;
  // The block's usable size is counted, not n, so that give subtracts exactly what was added.
  std::size_t size = malloc_usable_size(p);
  // The size is added before the check, so concurrent callers see each other's blocks; a refused
  // block is subtracted again and freed.
  if (budget() && g_used.fetch_add(size) + size > budget()) {
    g_used.fetch_sub(size);
    std::free(p);
    return nullptr;
  }
  return p;
}

void give(void* p) {
  if (!p) return;
  g_used.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

// The throwing forms of new report a refusal as std::bad_alloc, while the nothrow forms below
// return take's null.
void* take_or_throw(std::size_t n, std::size_t align) {
  void* p = take(n, align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return take_or_throw(n, 0); }
void* operator new[](std::size_t n) { return take_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return take_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
// Every delete form ignores the size and alignment it is given, since give reads the size back
// from the block itself.
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
