// DosSearchPath and DosQueryModuleName (contract in os2/dos_search.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/dos_misc.h"
#include "os2/dos_debug.h"
#include "os2/dos_search.h"
#include "os2/paths.h"
#include "dos_internal.h"
#include "seam_state.h"
#include "syscalls.h"

namespace {

// Finds a file along a list of directories and reports the running module's file name, both as
// OS/2 return codes. DosSearchPath takes the list as given or from an environment variable, can
// try the current directory first, and then joins each entry with the file name through candidate.
// Each joined name is checked by exists, and the first hit is copied out by deliver. Both services
// first return any failure injected through the seam state, read under its lock.
bool has_wildcards(const std::string& name) {
  const std::string walked = os2::with_slashes(name);
  std::size_t last = walked.find_last_of('/');
  return walked.find_first_of("*?", last == std::string::npos ? 0 : last + 1) != std::string::npos;
}

// The name exists (through the path layer's drive map and case fallback); a
// name with wildcards in its last component exists when something matches it.
bool exists(const std::string& name) {
  // Only the last component is scanned for '*' or '?', so "A\*\b" is looked up literally. One
  // match is enough, and its find handle is closed.
  if (has_wildcards(name)) {
    HDIR dir = HDIR_CREATE;
    FILEFINDBUF3 found;
    ULONG count = 1;
    if (DosFindFirst(name.c_str(), &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD) != NO_ERROR)
      return false;
    DosFindClose(dir);
    return true;
  }
  std::string real;
  // A name the path layer cannot map to a host path counts as absent, not as an error.
  if (os2::host_path(name.c_str(), real) != NO_ERROR) return false;
  struct stat st;
  return os2::sys::calls().stat(real.c_str(), &st) == 0;
}

// Joins with one backslash: "C:\BIN" and "x.exe" give "C:\BIN\x.exe", while "C:\BIN\" or
// "/usr/bin/" gets no second separator.
std::string candidate(const std::string& dir, const char* file) {
  std::string out = dir;
  // The last character, not byte: a double-byte character may end in 0x5C.
  if (os2::with_slashes(out).back() != '/') out += '\\';
  out += file;
  return out;
}

// The copy includes the NUL, so a 12-character name needs cb of at least 13; otherwise the buffer
// is left untouched.
APIRET deliver(const std::string& found, PBYTE buf, ULONG cb) {
  if (found.size() + 1 > cb) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(buf, found.c_str(), found.size() + 1);
  return NO_ERROR;
}

}  // namespace

APIRET DosSearchPath(ULONG flCtrl, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf) {
  {
    std::lock_guard guard(os2::seam::lock());
    if (APIRET injected = os2::seam::state().search_path_failure) return injected;
  }
  // Any flag outside these three, a null pointer or an empty file name is refused before any
  // lookup.
  const ULONG known = SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS;
  if ((flCtrl & ~known) != 0 || pszPathOrName == nullptr || pszFilename == nullptr || pszFilename[0] == '\0' ||
      pBuf == nullptr)
    return ERROR_INVALID_PARAMETER;

  std::string list;
  if (flCtrl & SEARCH_ENVIRONMENT) {
    // With SEARCH_ENVIRONMENT the first argument names a variable whose value is the list; a
    // missing variable gives ERROR_ENVVAR_NOT_FOUND, not a file error.
    if (pszPathOrName[0] == '\0') return ERROR_INVALID_PARAMETER;
    PCSZ value = nullptr;
    if (DosScanEnv(pszPathOrName, &value) != NO_ERROR) return ERROR_ENVVAR_NOT_FOUND;
    list = value;
  } else {
    list = pszPathOrName;
  }

  // The current directory comes before every list entry; if getcwd fails, this step is skipped.
  if (flCtrl & SEARCH_CUR_DIRECTORY) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      std::string name = candidate(os2::codepage_name(cwd), pszFilename);
      if (exists(name)) return deliver(name, pBuf, cbBuf);
    }
  }
  // A list with no ';' but a ':' that is not a drive's (PATH as Linux keeps
  // it) is split at ':'.
  char separator = ';';
  // "C:\OS2;D:\BIN" keeps ';'. In "/usr/bin:/bin" the ':' at index 4 is no drive, so ':' splits.
  // "C:\OS2" stays ';' because its only ':' follows a letter at index 1.
  if (list.find(';') == std::string::npos) {
    for (std::size_t at = list.find(':'); at != std::string::npos; at = list.find(':', at + 1)) {
      const bool drive = at == 1 && std::isalpha(static_cast<unsigned char>(list[0]));
      if (!drive) {
        separator = ':';
        break;
      }
    }
  }
  std::size_t start = 0;
  // The <= lets the last entry, which ends at list.size(), be tried. end > start skips empty
  // entries left by doubled or trailing separators, and the first existing candidate wins.
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) {
      std::string name = candidate(list.substr(start, end - start), pszFilename);
      if (exists(name)) return deliver(name, pBuf, cbBuf);
    }
    start = end + 1;
  }
  return ERROR_FILE_NOT_FOUND;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
  // A null buffer is refused even before an injected failure is returned.
  if (pch == nullptr) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard guard(os2::seam::lock());
    if (APIRET injected = os2::seam::state().module_name_failure) return injected;
  }
  // The debug layer answers first; length excludes the NUL, so cbName must exceed it.
  if (ULONG length = 0; os2::debug::module_name(hmod, pch, cbName, length)) {
    return length + 1 > cbName ? ERROR_BAD_LENGTH : NO_ERROR;
  }
  PPIB pib = nullptr;
  DosGetInfoBlocks(nullptr, &pib);
  // Otherwise only the main program's handle is accepted. readlink adds no terminator, so one byte
  // is kept spare and n bounds the name.
  if (pib == nullptr || hmod != pib->pib_hmte) return ERROR_INVALID_HANDLE;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ERROR_INVALID_HANDLE;
  const std::string name = os2::codepage_name(std::string(exe, static_cast<std::size_t>(n)));
  if (name.size() + 1 > cbName) return ERROR_BAD_LENGTH;
  std::memcpy(pch, name.c_str(), name.size() + 1);
  return NO_ERROR;
}
