// Locked, atomic replacement of shared files (see file_update.h).
#include "file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../dos/syscalls.h"
#include "os2/bseerr.h"

namespace os2::files {

using os2::sys::calls;

std::string directory_of(const std::string& path) {
  // For "a/b" this returns "a", for "b" it returns ".", and for "/b" it returns "/".
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, bool& exists, APIRET* error) {
  bytes.clear();
  exists = false;
  auto fail = [&](APIRET rc) {
    if (error) *error = rc;
    return false;
  };
  int fd = calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  // A missing file is no failure: the call returns true with exists left false and bytes empty.
  if (fd < 0) return errno == ENOENT || fail(sys::from_errno(errno));
  exists = true;
  struct stat st;
  APIRET rc = NO_ERROR;
  if (::fstat(fd, &st) != 0) rc = sys::from_errno(errno);
  else if (!S_ISREG(st.st_mode)) rc = ERROR_ACCESS_DENIED;  // a directory or a device is no file to read
  // Reads in 64 KiB pieces until read returns 0; EINTR retries, and any other error stops the loop
  // with rc set.
  uint8_t chunk[65536];
  while (rc == NO_ERROR) {
    ssize_t n = calls().read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = sys::from_errno(errno);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // The descriptor is closed on every path once open succeeded.
  calls().close(fd);
  return rc == NO_ERROR || fail(rc);
}

int create_scratch_beside(const std::string& path, std::string& temp, APIRET* error) {
  // The name carries the process id, and a name that exists, whoever's it
  // is, is passed over: the file is created new, never opened.
  const std::string stem = path + ".tmp" + std::to_string(::getpid());
  // Tries the stem, then stem.1 to stem.99; O_EXCL skips any name that exists, and after 100 names
  // the call gives ERROR_CANNOT_MAKE.
  for (int n = 0; n < 100; ++n) {
    temp = n == 0 ? stem : stem + "." + std::to_string(n);
    int fd = calls().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      if (error) *error = sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
      return -1;
    }
  }
  if (error) *error = ERROR_CANNOT_MAKE;
  return -1;
}

bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, APIRET* error) {
  std::string temp;
  int fd = create_scratch_beside(path, temp, error);
  if (fd < 0) return false;
  APIRET rc = NO_ERROR;
  // Short writes continue from done; a write of 0 bytes counts as a full disk.
  for (std::size_t done = 0; rc == NO_ERROR && done < bytes.size();) {
    ssize_t n = calls().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = sys::from_errno(errno);
    else if (n == 0) rc = ERROR_DISK_FULL;
    else done += std::size_t(n);
  }
  // fsync comes before rename, so the new name only ever points at contents already written out; a
  // failing close also fails the call.
  if (rc == NO_ERROR && calls().fsync(fd) != 0) rc = sys::from_errno(errno);
  if (calls().close(fd) != 0 && rc == NO_ERROR) rc = sys::from_errno(errno);
  // The scratch file sits in the target's directory, so rename stays on one file system and
  // replaces the name in one step.
  if (rc == NO_ERROR && calls().rename(temp.c_str(), path.c_str()) == 0) return true;
  if (rc == NO_ERROR) rc = sys::from_errno(errno);
  // Only the scratch file this call created is removed.
  calls().unlink(temp.c_str());
  if (error) *error = rc;
  return false;
}

bool update_file_locked(const std::string& path, const Updater& update, APIRET* error) {
  // The lock is taken on the directory, not on the file, because replace_file renames a new inode
  // over the old one and a lock on the file would stay with the old inode.
  int dir_fd = calls().open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) {
    if (error) *error = sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
    return false;
  }
  while (::flock(dir_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      if (error) *error = sys::from_errno(errno);
      calls().close(dir_fd);
      return false;
    }
  }
  std::vector<uint8_t> current, replacement;
  bool exists = false, write = false;
  // Updater sees the current bytes and whether the file exists, fills replacement, and sets write
  // only when the file should change.
  bool ok = read_whole_file(path, current, exists, error) && update(current, exists, replacement, write);
  if (ok && write) ok = replace_file(path, replacement, error);
  ::flock(dir_fd, LOCK_UN);
  calls().close(dir_fd);
  return ok;
}

}  // namespace os2::files
