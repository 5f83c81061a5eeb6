// Copying and file-system changes: DosCopy, DosForceDelete, DosCreateDir,
// DosDeleteDir, DosSetPathInfo.
//
// The read-only attribute is the owner's write permission. The layer checks
// it itself, since a privileged process would otherwise write anyway.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/paths.h"
#include "seam_state.h"
#include "syscalls.h"

namespace {

using os2::sys::calls;
using os2::sys::from_errno;

// With no slash the parent is the current directory and is taken as present; "/x" has parent "/",
// "/a/b/c" has "/a/b".
bool parent_exists(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return calls().stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absent file whose directory exists is ERROR_FILE_NOT_FOUND; an absent directory makes it
// ERROR_PATH_NOT_FOUND.
APIRET missing(const std::string& path) { return parent_exists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads all of fd into out.
bool read_all(int fd, std::string& out) {
  // Appends to out without clearing it, retrying on EINTR; DosCopy relies on the append to place
  // the old target's bytes before the source's.
  char buf[65536];
  for (;;) {
    ssize_t n = calls().read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// Writes bytes under the write faults of the seam: any shortfall is a full disk.
APIRET write_all(int fd, const std::string& bytes) {
  APIRET injected;
  bool stop_short;
  const ULONG cb = static_cast<ULONG>(bytes.size());
  // Only the admitted count is written: with 100 bytes and 60 admitted, 60 are written and
  // ERROR_DISK_FULL is returned, although every write succeeded.
  const ULONG admitted = os2::seam::admit_write(cb, injected, stop_short);
  size_t done = 0;
  while (done < admitted) {
    ssize_t n = calls().write(fd, bytes.data() + done, admitted - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return admitted < cb ? ERROR_DISK_FULL : NO_ERROR;
}

APIRET delete_file(PCSZ name) {
  std::string path;
  if (APIRET rc = os2::host_path(name, path); rc != NO_ERROR) return rc;
  struct stat st;
  if (calls().stat(path.c_str(), &st) != 0) return missing(path);
  // A file lacking the owner write bit is refused here even where unlink would succeed;
  // directories are refused too.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  // A file removed between the stat and the unlink is reported as missing.
  if (calls().unlink(path.c_str()) != 0) return errno == ENOENT ? missing(path) : from_errno(errno);
  return NO_ERROR;
}

}  // namespace

APIRET DosCopy(PCSZ pszSource, PCSZ pszTarget, ULONG ulOptions) {
  if (ulOptions & ~static_cast<ULONG>(DCPY_EXISTING | DCPY_APPEND | DCPY_FAILEAS)) return ERROR_INVALID_PARAMETER;
  std::string src, dst;
  if (APIRET rc = os2::host_path(pszSource, src); rc != NO_ERROR) return rc;
  if (APIRET rc = os2::host_path(pszTarget, dst); rc != NO_ERROR) return rc;
  struct stat sst, dstat;
  if (calls().stat(src.c_str(), &sst) != 0) return missing(src);
  if (S_ISDIR(sst.st_mode)) return ERROR_ACCESS_DENIED;
  // A directory target receives the source under its own base name: /a/f.txt copied to /b becomes
  // /b/f.txt, resolved again through host_path.
  if (calls().stat(dst.c_str(), &dstat) == 0 && S_ISDIR(dstat.st_mode)) {
    std::string inside = dst + (dst.back() == '/' ? "" : "/") + base_name(src);
    if (APIRET rc = os2::host_path(inside.c_str(), dst); rc != NO_ERROR) return rc;
  }
  if (!parent_exists(dst)) return ERROR_PATH_NOT_FOUND;
  const bool target_exists = calls().stat(dst.c_str(), &dstat) == 0;
  if (target_exists) {
    if (S_ISDIR(dstat.st_mode) || !(dstat.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
    // An existing target is replaced only with DCPY_EXISTING or DCPY_APPEND.
    if (!(ulOptions & (DCPY_EXISTING | DCPY_APPEND))) return ERROR_ACCESS_DENIED;
    // Matching device and inode catches a target that is the source under another name, such as a
    // hard link.
    if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) return ERROR_ACCESS_DENIED;  // onto itself
  }

  std::string bytes;
  // With DCPY_APPEND the target is read first, so the bytes become the old target followed by the
  // source, all written to a new file.
  if (target_exists && (ulOptions & DCPY_APPEND)) {
    int in = calls().open(dst.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return from_errno(errno);
    bool ok = read_all(in, bytes);
    calls().close(in);
    if (!ok) return ERROR_ACCESS_DENIED;
  }
  int in = calls().open(src.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return errno == ENOENT ? missing(src) : from_errno(errno);
  bool ok = read_all(in, bytes);
  calls().close(in);
  if (!ok) return ERROR_ACCESS_DENIED;

  // The new contents go into a file beside the target, renamed over it once
  // complete. The file is created new: a name that already exists may be a
  // user's file, so it is passed over, never truncated or removed.
  std::string temp;
  int out = -1;
  for (int n = 0; out < 0 && n < 100; ++n) {
    // The names tried for a pid of 42 are dst.cpy42, then dst.cpy42.1 up to dst.cpy42.99; O_EXCL
    // skips any that exist.
    temp = dst + ".cpy" + std::to_string(getpid()) + (n ? "." + std::to_string(n) : "");
    out = calls().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sst.st_mode & 07777);
    if (out < 0 && errno != EEXIST) return from_errno(errno);
  }
  if (out < 0) return ERROR_ACCESS_DENIED;
  // The mode is set again because open's mode passes through the umask; the result takes the
  // source's permissions, not the old target's.
  fchmod(out, sst.st_mode & 07777);
  APIRET rc = write_all(out, bytes);
  if (calls().close(out) != 0 && rc == NO_ERROR) rc = from_errno(errno);
  // The rename comes only after a clean write and close; on any failure the temporary file is
  // removed and the target is left as it was.
  if (rc == NO_ERROR && calls().rename(temp.c_str(), dst.c_str()) != 0) rc = from_errno(errno);
  if (rc != NO_ERROR) calls().unlink(temp.c_str());
  return rc;
}

APIRET DosForceDelete(PCSZ pszFile) { return delete_file(pszFile); }

APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2) {
  // A non-null extended-attribute buffer is refused.
  if (peaop2 != nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (APIRET rc = os2::host_path(pszDirName, path); rc != NO_ERROR) return rc;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), 0777) == 0) return NO_ERROR;
  // An existing name, file or directory, is ERROR_ACCESS_DENIED.
  if (errno == EEXIST) return ERROR_ACCESS_DENIED;
  if (errno == ENOENT || errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return from_errno(errno);
}

APIRET DosDeleteDir(PCSZ pszDirName) {
  std::string path;
  if (APIRET rc = os2::host_path(pszDirName, path); rc != NO_ERROR) return rc;
  if (rmdir(path.c_str()) == 0) return NO_ERROR;
  if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EBUSY) return ERROR_ACCESS_DENIED;
  return from_errno(errno);
}

APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf, ULONG flOptions) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (pInfoBuf == nullptr || (flOptions & ~static_cast<ULONG>(DSPI_WRTTHRU))) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  FILESTATUS3 fs;
  std::memcpy(&fs, pInfoBuf, sizeof fs);
  const ULONG known = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED | FILE_DIRECTORY;
  // Unknown bits are refused; FILE_HIDDEN, FILE_SYSTEM and FILE_ARCHIVED are accepted but change
  // nothing, since only FILE_READONLY touches the mode.
  if (fs.attrFile & ~known) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (APIRET rc = os2::host_path(pszPathName, path); rc != NO_ERROR) return rc;
  struct stat st;
  if (calls().stat(path.c_str(), &st) != 0) return missing(path);
  if ((fs.attrFile & FILE_DIRECTORY) && !S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears all three write bits; clearing it restores only the owner's: 0664 becomes
  // 0444, then 0644.
  if (fs.attrFile & FILE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (chmod(path.c_str(), mode) != 0) return from_errno(errno);
  USHORT date;
  std::memcpy(&date, &fs.fdateLastWrite, sizeof date);
  // An all-zero date leaves the file's times as they are.
  if (date != 0) {
    std::tm t{};
    t.tm_year = fs.fdateLastWrite.year + 80;
    t.tm_mon = fs.fdateLastWrite.month - 1;
    t.tm_mday = fs.fdateLastWrite.day;
    t.tm_hour = fs.ftimeLastWrite.hours;
    t.tm_min = fs.ftimeLastWrite.minutes;
    // FDATE counts years from 1980 and tm_year from 1900, hence +80; months are 1-based, and
    // seconds are stored halved, so twosecs 29 is 58 seconds.
    t.tm_sec = fs.ftimeLastWrite.twosecs * 2;
    // The time is taken as local, and mktime decides whether daylight saving applies.
    t.tm_isdst = -1;
    struct timespec times[2];
    // The access time is left alone; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mktime(&t);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return from_errno(errno);
  }
  return NO_ERROR;
}
