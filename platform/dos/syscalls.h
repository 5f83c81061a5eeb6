// Internal to the platform layer: the table through which the Dos services
// reach the system, so that tests can swap single entries (a failing open,
// a full disk), and the one helper that turns errno into an OS/2 code.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>

#include "os2/os2def.h"

namespace os2::sys {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  // fd 1 and 2 go through stdout and stderr (see os2/dos_files.h).
  ssize_t (*write)(int fd, const void* buf, size_t n);
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*unlink)(const char* path);
  int (*stat)(const char* path, struct stat* st);
  int (*getrlimit)(int resource, struct rlimit* rl);
  int (*setrlimit)(int resource, const struct rlimit* rl);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buf, size_t size);
  // The canonical form of an existing path into `resolved` (PATH_MAX bytes).
  char* (*realpath)(const char* path, char* resolved);
};

// The live table. Tests may overwrite entries and restore them with
// reset_calls().
__attribute__((visibility("default"))) Calls& calls();
__attribute__((visibility("default"))) void reset_calls();

// The OS/2 return code for an errno value. `missing` is the code for ENOENT,
// which depends on the call (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND).
APIRET from_errno(int err, APIRET missing = 2);

}  // namespace os2::sys
