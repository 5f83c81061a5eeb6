// Replacing a file by a finished copy written beside it: the copy takes the
// old file's permission bits and is renamed over it in one step, so a reader
// sees either the whole old file or the whole new one.
#include <cerrno>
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
