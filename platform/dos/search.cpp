// DosSearchPath: a file along a list of directories.
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/paths.h"
#include "syscalls.h"

namespace {

// Goes through host_path so drive letters and case-insensitive names resolve. Any host_path error,
// or a directory, counts as no file.
bool is_file(const std::string& name) {
  std::string path;
  if (os2::host_path(name.c_str(), path) != NO_ERROR) return false;
  struct stat st;
  return os2::sys::calls().stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Delivers the name in its OS/2 form, not the host path, and needs room for the NUL.
APIRET deliver(const std::string& found, PBYTE buf, ULONG cb) {
  if (found.size() + 1 > cb) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buf, found.c_str(), found.size() + 1);
  return NO_ERROR;
}

}  // namespace

APIRET DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf) {
  // Only the low three flag bits are accepted.
  if (pszPathOrName == nullptr || pszFilename == nullptr || pszFilename[0] == '\0' || pBuf == nullptr ||
      (flag & ~0x7u) != 0)
    return ERROR_INVALID_PARAMETER;
  // A name with a slash, backslash or drive letter is checked as given, and the list is never
  // searched.
  if (os2::has_directory_part(pszFilename))
    return is_file(pszFilename) ? deliver(pszFilename, pBuf, cbBuf) : ERROR_FILE_NOT_FOUND;
  if ((flag & SEARCH_CUR_DIRECTORY) && is_file(pszFilename)) return deliver(pszFilename, pBuf, cbBuf);
  std::string list = pszPathOrName;
  // With SEARCH_ENVIRONMENT, pszPathOrName names the variable holding the list.
  if (flag & SEARCH_ENVIRONMENT) {
    const char* value = std::getenv(pszPathOrName);
    if (value == nullptr) return ERROR_ENVVAR_NOT_FOUND;
    list = value;
  }
  size_t pos = 0;
  while (pos < list.size()) {
    size_t semi = list.find(';', pos);
    if (semi == std::string::npos) semi = list.size();
    std::string dir = list.substr(pos, semi - pos);
    pos = semi + 1;
    // Empty entries, as in "A;;B", are skipped.
    if (dir.empty()) continue;
    const char last = dir.back();
    // A backslash is added unless the entry already ends in a separator or ':'. For example, "BIN"
    // gives "BIN\X.DLL", while "C:" gives the drive-relative "C:X.DLL".
    std::string candidate = dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + pszFilename;
    if (is_file(candidate)) return deliver(candidate, pBuf, cbBuf);
  }
  // The first match in list order wins; reaching the end means no match.
  return ERROR_FILE_NOT_FOUND;
}
