// Locked, atomic replacement of shared files (see file_update.h).
#include "file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../dos/syscalls.h"

namespace os2::files {

using os2::sys::calls;

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, bool& exists) {
  bytes.clear();
  exists = false;
  int fd = calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT;
  exists = true;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  uint8_t chunk[65536];
  while (ok) {
    ssize_t n = calls().read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  calls().close(fd);
  return ok;
}

bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temp = path + ".tmp";
  int fd = calls().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = calls().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += std::size_t(n);
  }
  ok = ok && calls().fsync(fd) == 0;
  ok = calls().close(fd) == 0 && ok;
  if (ok && calls().rename(temp.c_str(), path.c_str()) == 0) return true;
  calls().unlink(temp.c_str());
  return false;
}

bool update_file_locked(const std::string& path, const Updater& update) {
  int dir_fd = calls().open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return false;
  while (::flock(dir_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      calls().close(dir_fd);
      return false;
    }
  }
  std::vector<uint8_t> current, replacement;
  bool exists = false, write = false;
  bool ok = read_whole_file(path, current, exists) && update(current, exists, replacement, write);
  if (ok && write) ok = replace_file(path, replacement);
  ::flock(dir_fd, LOCK_UN);
  calls().close(dir_fd);
  return ok;
}

}  // namespace os2::files
