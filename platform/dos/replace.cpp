// Replacing a file by a finished copy written beside it: the copy takes the
// old file's permission bits and is renamed over it in one step, so a reader
// sees either the whole old file or the whole new one.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/paths.h"
#include "syscalls.h"

APIRET DosReplaceFile(PCSZ pszSource, PCSZ pszTarget) {
  if (pszSource == nullptr || pszTarget == nullptr) return ERROR_INVALID_PARAMETER;
  std::string from, to;
  if (APIRET rc = os2::host_path(reinterpret_cast<const char*>(pszSource), from); rc != NO_ERROR) return rc;
  if (APIRET rc = os2::host_path(reinterpret_cast<const char*>(pszTarget), to); rc != NO_ERROR) return rc;
  auto& sys = os2::sys::calls();
  struct stat src;
  if (sys.stat(from.c_str(), &src) != 0) return os2::sys::from_errno(errno, ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(src.st_mode)) return ERROR_ACCESS_DENIED;
  struct stat old;
  if (sys.stat(to.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode) || !(old.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
    if (::chmod(from.c_str(), old.st_mode & 07777) != 0) return os2::sys::from_errno(errno);
  }
  if (sys.rename(from.c_str(), to.c_str()) != 0) return os2::sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
  return NO_ERROR;
}

APIRET DosQueryRealName(PCSZ pszName, PBYTE pBuf, ULONG cbBuf) {
  if (pszName == nullptr || pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (APIRET rc = os2::host_path(reinterpret_cast<const char*>(pszName), path); rc != NO_ERROR) return rc;
  char real[PATH_MAX];
  if (os2::sys::calls().realpath(path.c_str(), real) == nullptr) {
    const int err = errno;
    if (err != ENOENT) return os2::sys::from_errno(err, ERROR_PATH_NOT_FOUND);
    // Missing: the name itself, or a directory on the way.
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return os2::sys::calls().stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                 : ERROR_PATH_NOT_FOUND;
  }
  const std::string name = os2::codepage_name(real);
  const std::size_t size = name.size() + 1;
  if (size > cbBuf) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(pBuf, name.c_str(), size);
  return NO_ERROR;
}
