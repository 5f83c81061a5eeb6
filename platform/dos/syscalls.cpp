// The system-call table of the Dos services and the errno mapping.
#include "syscalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dos_internal.h"
#include "os2/bseerr.h"

namespace os2::sys {
namespace {

// Fills the os2::sys::Calls table with host calls, wrapping a few where the layer needs other
// behaviour. It keeps a live copy that tests overwrite and reset_calls restores, and maps errno
// values to OS/2 codes. Writes to fd 1 and 2 go through the stdio streams, sharing their buffering
// with other output there, and stderr is flushed after each write.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t sys_write(int fd, const void* buf, size_t n) {
  if (fd == 1 || fd == 2) {
    FILE* stream = fd == 1 ? stdout : stderr;
    size_t done = std::fwrite(buf, 1, n, stream);
    if (fd == 2) std::fflush(stderr);
    // fwrite signals failure only by a short count. A zero count for a nonzero size becomes -1,
    // with EIO set when errno reads 0.
    if (done == 0 && n != 0) {
      if (errno == 0) errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(done);
  }
  // A pipe whose reader has gone reports EPIPE instead of raising SIGPIPE.
  if (os2::pipes::is_pipe_handle(fd)) return ::send(fd, buf, n, MSG_NOSIGNAL);
  return ::write(fd, buf, n);
}

int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
char* sys_realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }

// The initializer is positional, so entries must follow the member order of Calls.
constexpr Calls kDefaultCalls = {
    sys_open, ::read, sys_write, ::close, ::lseek, ::ftruncate, ::unlink, sys_stat, ::getrlimit, ::setrlimit,
    ::chdir,  ::getcwd, sys_realpath, ::fsync, ::rename, ::mkdir,
};

Calls live = kDefaultCalls;

}  // namespace

Calls& calls() { return live; }
void reset_calls() { live = kDefaultCalls; }

// ENOTDIR and ELOOP both give ERROR_PATH_NOT_FOUND, EAGAIN gives ERROR_NO_DATA, and any unlisted
// errno becomes ERROR_INVALID_FUNCTION.
APIRET from_errno(int err, APIRET missing) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return missing;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EINTR: return ERROR_INTERRUPT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EAGAIN: return ERROR_NO_DATA;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace os2::sys
