// Test seam: writes to regular files that reach the system below DosWrite
// (the profile writer's file updates) fail as on a full disk.
#include <sys/stat.h>

#include <cerrno>

#include "os2/seam.h"
#include "syscalls.h"

namespace {

ssize_t (*g_saved_write)(int, const void*, size_t) = nullptr;

// Only regular files fill up: pipes and sockets the window system uses
// still work.
ssize_t full_disk_write(int fd, const void* buffer, size_t n) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return g_saved_write(fd, buffer, n);
  errno = ENOSPC;
  return -1;
}

}  // namespace

void SeamDiskFullOnSystemWrites(BOOL on) {
  auto& write = os2::sys::calls().write;
  if (on && write != full_disk_write) {
    g_saved_write = write;
    write = full_disk_write;
  } else if (!on && write == full_disk_write) {
    write = g_saved_write;
  }
}
