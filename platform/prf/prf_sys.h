// The system calls the profile writer makes, in a table that tests swap to
// provoke short writes, full disks and failed renames.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace prf {

struct SysCalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The table in use; tests assign entries and restore them with reset_sys().
SysCalls& sys();
void reset_sys();

}  // namespace prf
