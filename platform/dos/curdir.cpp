// The current drive and the current directory of each drive (rules in
// os2/dos_files.h). The current drive's directory is the process's own; the
// other drives' directories are kept here.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "dos_internal.h"
#include "os2/bsedos.h"
#include "os2/paths.h"
#include "signal_defer.h"
#include "syscalls.h"

namespace {

constexpr ULONG kDrives = 26;
constexpr ULONG kBootDrive = 3;  // C:

using os2::sys::calls;

os2::signals::DeferringMutex<std::recursive_mutex> g_mutex;
ULONG g_current = 0;           // 0 until first chosen; guarded by g_mutex
std::string g_dirs[kDrives];   // other drives' directories, "\"-separated host text; guarded

// The directory TOOLSET_DRIVE_<X> names, or null when the drive is unmapped.
const char* mapping(ULONG drive) {
  char var[] = "TOOLSET_DRIVE_X";
  var[sizeof var - 2] = static_cast<char>('A' + drive - 1);
  const char* dir = std::getenv(var);
  return dir == nullptr || dir[0] == '\0' ? nullptr : dir;
}

bool canonical(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (calls().realpath(path.c_str(), buf) == nullptr) return false;
  out = buf;
  return true;
}

bool process_dir(std::string& out) {
  char buf[PATH_MAX];
  if (calls().getcwd(buf, sizeof buf) == nullptr) return false;
  out = buf;
  return true;
}

// The canonical directory of a mapped drive; false when unmapped or missing.
bool drive_root(ULONG drive, std::string& out) {
  const char* dir = mapping(drive);
  return dir != nullptr && canonical(dir, out);
}

// When canonical `path` lies at or below canonical `root`, `rel` receives
// the rest, "\"-separated and without a leading "\".
bool inside(const std::string& root, const std::string& path, std::string& rel) {
  if (path == root) {
    rel.clear();
    return true;
  }
  std::string prefix = root.back() == '/' ? root : root + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  rel = path.substr(prefix.size());
  for (char& c : rel)
    if (c == '/') c = '\\';
  return true;
}

// The current drive (see os2/dos_files.h); g_mutex held.
ULONG current_drive() {
  std::string cwd, root, rel;
  // The process's directory cannot be read (removed, say): keep the choice.
  if (!process_dir(cwd)) return g_current != 0 ? g_current : kBootDrive;
  if (g_current != 0 && drive_root(g_current, root) && inside(root, cwd, rel)) return g_current;
  ULONG best = 0;
  size_t best_len = 0;
  for (ULONG d = 1; d <= kDrives; ++d) {
    if (drive_root(d, root) && inside(root, cwd, rel) && (best == 0 || root.size() > best_len)) {
      best = d;
      best_len = root.size();
    }
  }
  g_current = best;
  return best != 0 ? best : kBootDrive;
}

}  // namespace

namespace os2 {

void drive_current_dir(char letter, bool* here, std::string& sub) {
  std::lock_guard lock(g_mutex);
  ULONG drive = static_cast<ULONG>(std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1);
  *here = drive == current_drive();
  sub.clear();
  if (!*here && drive >= 1 && drive <= kDrives) {
    sub = g_dirs[drive - 1];
    std::replace(sub.begin(), sub.end(), '\\', '/');
  }
}

}  // namespace os2

OS2API APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) {
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (disknum > kDrives) return ERROR_INVALID_DRIVE;
  std::string dir;
  {
    std::lock_guard lock(g_mutex);
    ULONG drive = disknum == 0 ? current_drive() : disknum;
    if (mapping(drive) == nullptr) return ERROR_INVALID_DRIVE;
    if (drive == current_drive()) {
      std::string root, cwd;
      if (!drive_root(drive, root) || !process_dir(cwd) || !inside(root, cwd, dir)) return ERROR_PATH_NOT_FOUND;
    } else {
      dir = g_dirs[drive - 1];
    }
  }
  dir = os2::codepage_name(dir);
  ULONG need = static_cast<ULONG>(dir.size() + 1);
  if (*pcbBuf < need) {
    *pcbBuf = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  if (pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  std::memcpy(pBuf, dir.c_str(), need);
  return NO_ERROR;
}

OS2API APIRET DosSetCurrentDir(PCSZ pszDir) {
  if (pszDir == nullptr) return ERROR_INVALID_PARAMETER;
  if (pszDir[0] == '\0') return ERROR_PATH_NOT_FOUND;
  std::string host;
  APIRET rc = os2::host_path(pszDir, host);
  if (rc != NO_ERROR) return rc;

  std::lock_guard lock(g_mutex);
  ULONG current = current_drive();
  bool lettered = std::isalpha(static_cast<unsigned char>(pszDir[0])) && pszDir[1] == ':';
  ULONG drive = lettered ? static_cast<ULONG>(std::toupper(static_cast<unsigned char>(pszDir[0])) - 'A' + 1) : current;
  if (drive == current) {
    if (calls().chdir(host.c_str()) != 0) return os2::sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
  }
  // Another drive: only its own current directory changes.
  std::string root, real, rel;
  if (!drive_root(drive, root)) return ERROR_INVALID_DRIVE;
  if (!canonical(host, real)) return os2::sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (calls().stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (!inside(root, real, rel)) return ERROR_PATH_NOT_FOUND;
  g_dirs[drive - 1] = rel;
  return NO_ERROR;
}

OS2API APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) {
  if (pdisknum == nullptr || plogical == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  ULONG map = 0;
  for (ULONG d = 1; d <= kDrives; ++d)
    if (mapping(d) != nullptr) map |= 1u << (d - 1);
  *pdisknum = current_drive();
  *plogical = map;
  return NO_ERROR;
}

OS2API APIRET DosSetDefaultDisk(ULONG disknum) {
  if (disknum == 0 || disknum > kDrives) return ERROR_INVALID_DRIVE;
  std::lock_guard lock(g_mutex);
  std::string root;
  if (!drive_root(disknum, root)) return ERROR_INVALID_DRIVE;
  ULONG current = current_drive();
  if (disknum == current) return NO_ERROR;
  // Keep the directory the old drive is left at.
  std::string old_root, cwd, rel;
  if (drive_root(current, old_root) && process_dir(cwd) && inside(old_root, cwd, rel)) g_dirs[current - 1] = rel;

  std::string target = root;
  if (!g_dirs[disknum - 1].empty()) {
    if (target.back() != '/') target += '/';
    std::string sub = g_dirs[disknum - 1];
    std::replace(sub.begin(), sub.end(), '\\', '/');
    target += sub;
  }
  if (calls().chdir(target.c_str()) != 0) {
    if (calls().chdir(root.c_str()) != 0) return ERROR_INVALID_DRIVE;
    g_dirs[disknum - 1].clear();
  }
  g_current = disknum;
  return NO_ERROR;
}
