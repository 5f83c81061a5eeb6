// File services: DosOpen, DosRead, DosWrite, DosClose, DosDelete,
// DosSetFilePtr, DosSetRelMaxFH.
//
// A file handle is the descriptor number; 0, 1 and 2 are the standard
// handles. Every call goes through the system-call table (syscalls.h).
//
// Sharing modes hold between handles, in one process or several: each handle
// holds record locks on marker bytes far past any data, one for each access
// it has (read, write) and one for each it denies. An open takes its markers
// first and then looks for a conflicting marker of another handle; two
// openers racing may then both fail, never both succeed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/file_private.h"
#include "os2/paths.h"
#include "dos_internal.h"
#include "seam_state.h"
#include "syscalls.h"

namespace {

using os2::sys::calls;
using os2::sys::from_errno;

// ENOENT on an open means a missing file when its directory exists, else a
// missing path.
APIRET missing_code(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return calls().stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool valid_handle(HFILE h) { return h <= static_cast<HFILE>(INT32_MAX); }

// EBADF on a descriptor that is open means the handle lacks the access
// (reading a write-only handle, writing a read-only one).
APIRET transfer_error(HFILE h, int err) {
  if (err == EBADF && fcntl(static_cast<int>(h), F_GETFD) >= 0) return ERROR_ACCESS_DENIED;
  return err == EISDIR ? ERROR_ACCESS_DENIED : from_errno(err);
}

// Marker regions far past any data, one per kind. A handle that may read
// holds a shared lock on its region's first byte; a write-only handle, which
// can take only exclusive locks, holds one on a byte of its own further in.
constexpr off_t kMarkerBase = off_t(1) << 62;
constexpr off_t kRegion = off_t(1) << 32;
enum Marker { kHasRead, kHasWrite, kDeniesRead, kDeniesWrite };

bool lock_range(int fd, int cmd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, cmd, &fl) == 0;
}

bool hold_marker(int fd, bool readable, Marker m) {
  const off_t region = kMarkerBase + m * kRegion;
  if (readable) return lock_range(fd, F_OFD_SETLK, F_RDLCK, region, 1);
  static std::atomic<uint32_t> counter{0};
  uint64_t seed = uint64_t(getpid()) * 2654435761u ^ uint64_t(fd) * 40503u ^ counter.fetch_add(1) * 97u;
  for (int attempt = 0; attempt < 64; ++attempt) {
    off_t slot = 1 + off_t((seed + uint64_t(attempt) * 0x9E3779B1u) % uint64_t(kRegion - 1));
    if (lock_range(fd, F_OFD_SETLK, F_WRLCK, region + slot, 1)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
  }
  return false;
}

// Whether another open file holds a marker of the kind.
bool held_by_another(int fd, Marker m) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m * kRegion;
  fl.l_len = kRegion;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Takes the markers of a new handle; false on a conflict with another handle.
// The markers go with the handle's open file, so they last while any copy of
// the handle (an inherited one too) is open. Where the system has no such
// locks, files are shared without checks.
bool admit_share(int fd, ULONG access, ULONG share) {
  const bool reads = access != OPEN_ACCESS_WRITEONLY, writes = access != OPEN_ACCESS_READONLY;
  const bool denies_read = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
  const bool denies_write = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE;
  bool held = (!reads || hold_marker(fd, reads, kHasRead)) && (!writes || hold_marker(fd, reads, kHasWrite)) &&
              (!denies_read || hold_marker(fd, reads, kDeniesRead)) &&
              (!denies_write || hold_marker(fd, reads, kDeniesWrite));
  if (!held) return errno != EAGAIN && errno != EACCES;
  return !((reads && held_by_another(fd, kDeniesRead)) || (writes && held_by_another(fd, kDeniesWrite)) ||
           (denies_read && held_by_another(fd, kHasRead)) || (denies_write && held_by_another(fd, kHasWrite)));
}

// Under a pinned clock (os2/seam.h) a file written takes the pinned time as
// its last-write time, as files take the system clock's time on a write.
void stamp_pinned_time(int fd) {
  int64_t seconds = 0;
  {
    std::lock_guard guard(os2::seam::lock());
    if (!os2::seam::state().clock_pinned) return;
    seconds = os2::seam::state().pinned_seconds;
  }
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  futimens(fd, times);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

enum class Device { none, listed, missing };

// Whether `name` names a device, and where a listed one's file is.
Device device_file(const char* name, std::string& path) {
  // Only the OS/2 form: a host path such as /dev/null stays a file.
  const std::string n(name);
  std::string device;
  if (upper_ascii(n.substr(0, 5)) == "\\DEV\\")
    device = n.substr(5);
  else if (!n.empty() && n[0] == '$' && n.find_first_of("\\/:") == std::string::npos)
    device = n;
  else
    return Device::none;
  const char* map = std::getenv(DEVICE_MAP_VARIABLE);
  if (device.empty() || map == nullptr) return Device::missing;
  const std::string wanted = upper_ascii(device), entries(map);
  for (std::size_t pos = 0; pos <= entries.size();) {
    std::size_t end = entries.find(';', pos);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq + 1 == entry.size() || upper_ascii(entry.substr(0, eq)) != wanted) continue;
    path = entry.substr(eq + 1);
    return Device::listed;
  }
  return Device::missing;
}

}  // namespace

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute, ULONG fsOpenFlags,
               ULONG fsOpenMode, PVOID peaop2) {
  if (phf == nullptr || pulAction == nullptr || peaop2 != nullptr) return ERROR_INVALID_PARAMETER;
  ULONG if_exists = fsOpenFlags & 0x0F, if_new = fsOpenFlags & 0xF0;
  if (if_exists > OPEN_ACTION_REPLACE_IF_EXISTS || (if_new != 0 && if_new != OPEN_ACTION_CREATE_IF_NEW) ||
      (fsOpenFlags & ~0xFFu) != 0 || fsOpenFlags == 0)
    return ERROR_INVALID_PARAMETER;
  const ULONG access = fsOpenMode & 0x7, share = fsOpenMode & 0x70;
  if (access > OPEN_ACCESS_READWRITE || (fsOpenMode & OPEN_FLAGS_DASD) != 0) return ERROR_INVALID_ACCESS;

  if (os2::pipes::is_pipe_name(pszFileName)) {
    if ((fsOpenFlags & 0x0F) == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    *pulAction = FILE_EXISTED;
    return os2::pipes::open_client(pszFileName, !(fsOpenMode & OPEN_FLAGS_NOINHERIT), *phf);
  }

  std::string path;
  const Device device = pszFileName != nullptr ? device_file(pszFileName, path) : Device::none;
  if (device == Device::missing) return ERROR_FILE_NOT_FOUND;
  if (device == Device::listed) {
    // A device is always there: opened as it stands, never created or cut.
    if_exists = OPEN_ACTION_OPEN_IF_EXISTS;
    if_new = OPEN_ACTION_FAIL_IF_NEW;
    cbFile = 0;
  } else if (APIRET rc = os2::host_path(pszFileName, path); rc != NO_ERROR) {
    return rc;
  }

  int flags = access == OPEN_ACCESS_READONLY ? O_RDONLY : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY : O_RDWR;
  if (fsOpenMode & OPEN_FLAGS_NOINHERIT) flags |= O_CLOEXEC;
  if (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) flags |= O_DSYNC;
  const mode_t mode = (ulAttribute & FILE_READONLY) ? ((ulAttribute & FILE_PRIVATE) ? 0400 : 0444)
                     : (ulAttribute & FILE_PRIVATE) ? 0600 : 0666;

  struct stat st;
  const bool existed = calls().stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (existed && access != OPEN_ACCESS_READONLY && !(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;  // read-only
  // A host device (/dev/null, a terminal, a pipe) is opened as it stands, as
  // the devices above are: replacing it opens it, since it cannot be cut.
  const bool host_device = existed && !S_ISREG(st.st_mode);
  ULONG action;
  int fd;
  if (existed) {
    if (if_exists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    if (if_exists == OPEN_ACTION_REPLACE_IF_EXISTS && !host_device) {
      // Truncated only once the sharing modes admit the handle.
      if (access == OPEN_ACCESS_READONLY) return ERROR_INVALID_ACCESS;
      action = FILE_TRUNCATED;
    } else {
      action = FILE_EXISTED;
    }
    fd = calls().open(path.c_str(), flags, 0);
  } else {
    if (if_new != OPEN_ACTION_CREATE_IF_NEW) {
      APIRET rc = missing_code(path);
      return rc == ERROR_FILE_NOT_FOUND ? ERROR_OPEN_FAILED : rc;
    }
    // Exclusive create: the name must still be free when the file is made.
    // A read-only new file is created open for writing its initial size.
    fd = calls().open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    action = FILE_CREATED;
  }
  if (fd < 0) {
    int err = errno;
    return err == ENOENT ? missing_code(path) : err == EEXIST ? ERROR_OPEN_FAILED : from_errno(err);
  }
  if (!admit_share(fd, access, share)) {
    calls().close(fd);
    if (action == FILE_CREATED) calls().unlink(path.c_str());
    return ERROR_SHARING_VIOLATION;
  }
  // A replaced file is cut to cbFile (0 included), a new one grown to it.
  const bool resize = action == FILE_TRUNCATED || (action == FILE_CREATED && cbFile != 0);
  if (resize && calls().ftruncate(fd, off_t(cbFile)) != 0) {
    int err = errno;
    calls().close(fd);
    if (action == FILE_CREATED) calls().unlink(path.c_str());
    return err == EINVAL || err == EBADF ? ERROR_INVALID_ACCESS : from_errno(err);
  }
  *phf = static_cast<HFILE>(fd);
  *pulAction = action;
  return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cb, PULONG pcbActual) {
  if (pcbActual == nullptr || (pBuffer == nullptr && cb != 0)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  if (!valid_handle(hFile)) return ERROR_INVALID_HANDLE;
  for (;;) {
    ssize_t n = calls().read(static_cast<int>(hFile), pBuffer, cb);
    if (n >= 0) {
      *pcbActual = static_cast<ULONG>(n);
      return NO_ERROR;
    }
    if (errno != EINTR) return transfer_error(hFile, errno);
  }
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cb, PULONG pcbActual) {
  if (pcbActual == nullptr || (pBuffer == nullptr && cb != 0)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  if (!valid_handle(hFile)) return ERROR_INVALID_HANDLE;
  // A write past the process's file-size limit is a full disk, as a write
  // past the room a disk has: the signal the host raises for it would end
  // the process with what it holds unsaved. Children started later get the
  // signal's default back (spawn.cpp).
  static const bool size_signal_ignored = [] {
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)size_signal_ignored;
  APIRET injected;
  bool stop_short;
  const ULONG admitted = os2::seam::admit_write(cb, injected, stop_short);
  const char* p = static_cast<const char*>(pBuffer);
  ULONG done = 0;
  while (done < admitted) {
    ssize_t n = calls().write(static_cast<int>(hFile), p + done, admitted - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *pcbActual = done;
      return transfer_error(hFile, errno);
    }
    if (n == 0) {  // the device takes nothing more: a full disk
      *pcbActual = done;
      return ERROR_DISK_FULL;
    }
    done += static_cast<ULONG>(n);
  }
  if (admitted == 0 && cb == 0) {
    // A zero-byte write still checks the handle.
    if (fcntl(static_cast<int>(hFile), F_GETFD) < 0) return ERROR_INVALID_HANDLE;
  }
  if (done > 0 && hFile > 2) stamp_pinned_time(static_cast<int>(hFile));
  *pcbActual = done;
  return injected;
}

APIRET DosClose(HFILE hFile) {
  if (!valid_handle(hFile)) return ERROR_INVALID_HANDLE;
  if (hFile <= 2) {
    // Standard handles: flush what stdio holds before the descriptor goes.
    if (hFile != 0) std::fflush(hFile == 1 ? stdout : stderr);
  }
  os2::pipes::forget(static_cast<int>(hFile));
  if (calls().close(static_cast<int>(hFile)) != 0) return errno == EINTR ? NO_ERROR : from_errno(errno);
  return NO_ERROR;
}

APIRET DosDelete(PCSZ pszFile) {
  std::string path;
  if (APIRET rc = os2::host_path(pszFile, path); rc != NO_ERROR) return rc;
  struct stat st;
  if (calls().stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
    return ERROR_ACCESS_DENIED;  // a directory, or read-only
  if (calls().unlink(path.c_str()) != 0) return errno == ENOENT ? missing_code(path) : from_errno(errno);
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG pibActual) {
  if (method > FILE_END) return ERROR_INVALID_FUNCTION;
  if (!valid_handle(hFile)) return ERROR_INVALID_HANDLE;
  const int fd = static_cast<int>(hFile);
  const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (method == FILE_BEGIN && ib < 0) return ERROR_NEGATIVE_SEEK;
  off_t base = 0;
  if (method != FILE_BEGIN) {
    base = calls().lseek(fd, 0, whence);
    if (base < 0) return errno == ESPIPE ? ERROR_INVALID_FUNCTION : from_errno(errno);
  }
  const int64_t target = static_cast<int64_t>(base) + ib;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (target > static_cast<int64_t>(UINT32_MAX)) return ERROR_INVALID_PARAMETER;
  off_t at = calls().lseek(fd, static_cast<off_t>(target), SEEK_SET);
  if (at < 0) return errno == ESPIPE ? ERROR_INVALID_FUNCTION : from_errno(errno);
  if (pibActual != nullptr) *pibActual = static_cast<ULONG>(at);
  return NO_ERROR;
}

APIRET DosSetRelMaxFH(PLONG pcbReqCount, PULONG pcbCurMaxFH) {
  if (pcbReqCount == nullptr || pcbCurMaxFH == nullptr) return ERROR_INVALID_PARAMETER;
  struct rlimit rl;
  if (calls().getrlimit(RLIMIT_NOFILE, &rl) != 0) return from_errno(errno);
  const rlim_t current = rl.rlim_cur;
  auto report = [&](rlim_t value) {
    *pcbCurMaxFH = value > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(value);
  };
  int64_t wanted = static_cast<int64_t>(current) + *pcbReqCount;
  if (wanted < 3) wanted = 3;
  if (rl.rlim_max != RLIM_INFINITY && static_cast<rlim_t>(wanted) > rl.rlim_max) {
    report(current);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  rl.rlim_cur = static_cast<rlim_t>(wanted);
  if (calls().setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    report(current);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  report(rl.rlim_cur);
  return NO_ERROR;
}
