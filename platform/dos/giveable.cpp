// Giveable shared memory and DosGiveSharedMem. Each object is a memory file
// mapped at a fixed address in the giveable arena; giving it to a traced
// program passes the file to the debuggee host, which maps it at the same
// address in the program's memory. Other processes cannot be given memory.
#include "giveable.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_memory.h"

namespace os2::memory {
namespace {

constexpr std::uintptr_t kAlign = 0x10000;

struct Giveable {
  std::size_t size = 0;
  int fd = -1;
};

std::mutex& giveable_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::uintptr_t, Giveable>& objects() {
  static auto* o = new std::map<std::uintptr_t, Giveable>;
  return *o;
}

}  // namespace

void* alloc_giveable(std::size_t size, int prot) {
  const int fd = memfd_create("os2-giveable", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    return nullptr;
  }
  std::lock_guard guard(giveable_mutex());
  // First fit on 64 KB boundaries between the objects already placed; an
  // address someone else took is skipped.
  for (std::uintptr_t at = kGiveableArena; at + size <= kGiveableArenaEnd;) {
    auto next = objects().lower_bound(at);
    if (next != objects().begin()) {
      auto before = std::prev(next);
      if (before->first + before->second.size > at) {
        at = (before->first + before->second.size + kAlign - 1) & ~(kAlign - 1);
        continue;
      }
    }
    if (next != objects().end() && next->first < at + size) {
      at = (next->first + next->second.size + kAlign - 1) & ~(kAlign - 1);
      continue;
    }
    void* p = mmap(reinterpret_cast<void*>(at), size, prot, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == reinterpret_cast<void*>(at)) {
      objects()[at] = Giveable{size, fd};
      return p;
    }
    if (p != MAP_FAILED) munmap(p, size);
    at += kAlign;
  }
  close(fd);
  return nullptr;
}

void forget_giveable(void* base) {
  std::lock_guard guard(giveable_mutex());
  auto it = objects().find(reinterpret_cast<std::uintptr_t>(base));
  if (it == objects().end()) return;
  close(it->second.fd);
  objects().erase(it);
}

}  // namespace os2::memory

OS2API APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flags) {
  using namespace os2::memory;
  if ((flags & ~(fPERM | PAG_GUARD)) != 0 || (flags & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  std::uintptr_t base = 0;
  std::size_t size = 0;
  int fd = -1;
  {
    std::lock_guard guard(giveable_mutex());
    auto it = objects().find(reinterpret_cast<std::uintptr_t>(pb));
    if (it == objects().end()) return ERROR_INVALID_ADDRESS;
    base = it->first, size = it->second.size;
    fd = dup(it->second.fd);
  }
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  const APIRET rc = os2::debug::give_memory(pid, ULONG(base), ULONG(size), flags, fd);
  close(fd);
  return rc;
}
