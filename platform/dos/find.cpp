// Directory searches and path information: DosFindFirst, DosFindNext,
// DosFindClose and DosQueryPathInfo.
//
// A search reads its whole directory when it starts, keeps the matching
// entries in byte order of their names and hands them out from there, so
// that a directory changed during the search cannot disturb it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "os2/bseerr.h"
#include "os2/dos_files.h"
#include "os2/paths.h"
#include "syscalls.h"

namespace {

using os2::sys::calls;

// One directory entry that matched a search. The name is the code-page form that wild_match saw.
// st is filled by calls().stat on the host path, so the attributes and times are fixed when the
// search starts.
struct Entry {
  std::string name;  // in the process code page, as the program sees it
  struct stat st;
};

// The matches of one search, already sorted. next is the index of the first entry not yet handed
// out; hand_out advances it and nothing else moves it back.
struct Search {
  std::vector<Entry> entries;
  std::size_t next = 0;
};

std::mutex g_mutex;
// Only DosFindFirst adds searches, after its first batch succeeded. DosFindClose removes them;
// nothing else does.
std::map<HDIR, Search> g_searches;  // by handle; guarded by g_mutex
// Only ever incremented, so a handle from HDIR_CREATE is never reused within the process.
HDIR g_next_handle = 2;             // 1 is HDIR_SYSTEM

// Only ASCII letters are folded; any other byte must match exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Also true for an empty string, so a pattern ending in "." still matches a name with no dot.
bool only_wild(const char* p) {
  for (; *p; ++p)
    if (*p != '*' && *p != '?') return false;
  return true;
}

// OS/2 wildcard match of one name component.
bool wild_match(const char* p, const char* n) {
  // '*' tries every split of the rest of the name, including the empty one and the end. '?' takes
  // one character that is not a dot, or nothing at a dot or at the end. A pattern '.' at the end
  // of the name matches if only wildcards follow. For example, "*.*" matches "README": '*' reaches
  // the end, then '.' meets '\0' and only_wild("*") holds.
  for (;;) {
    switch (*p) {
      case '\0':
        return *n == '\0';
      case '*':
        for (const char* s = n;; ++s) {
          if (wild_match(p + 1, s)) return true;
          if (*s == '\0') return false;
        }
      case '?':
        if (*n != '\0' && *n != '.' && wild_match(p + 1, n + 1)) return true;
        // Lets "A?.TXT" match "A.TXT": at the dot, '?' is consumed without consuming the name.
        if (*n == '\0' || *n == '.') {
          ++p;
          continue;
        }
        return false;
      case '.':
        if (*n == '.') {
          ++p;
          ++n;
          continue;
        }
        return *n == '\0' && only_wild(p + 1);
      default:
        if (fold(*p) != fold(*n)) return false;
        ++p;
        ++n;
    }
  }
}

// Times before 1980 become midnight of 1 January 1980. Years past 2107 keep their month and day
// but the year field is capped at 127. Seconds are halved, so 59 is stored as 29.
void to_fat_time(time_t t, FDATE& d, FTIME& tm) {
  struct tm lt {};
  localtime_r(&t, &lt);
  int year = lt.tm_year + 1900 - 1980;
  if (year < 0) {  // before the FAT epoch: its first day
    year = 0;
    lt.tm_mon = 0;
    lt.tm_mday = 1;
    lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
  } else if (year > 127) {
    year = 127;
  }
  d.day = static_cast<USHORT>(lt.tm_mday);
  d.month = static_cast<USHORT>(lt.tm_mon + 1);
  d.year = static_cast<USHORT>(year);
  tm.twosecs = static_cast<USHORT>(lt.tm_sec / 2);
  tm.minutes = static_cast<USHORT>(lt.tm_min);
  tm.hours = static_cast<USHORT>(lt.tm_hour);
}

ULONG attributes_of(const struct stat& st) {
  ULONG a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_DIRECTORY;
  // Pipes, sockets and devices are no files to read through: system entries.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= FILE_SYSTEM;
  // Read-only comes only from the owner's write bit. No rule here ever sets FILE_HIDDEN or
  // FILE_ARCHIVED.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_READONLY;
  return a;
}

// A 5 GB file reports 0xFFFFFFFF rather than its low 32 bits.
ULONG clamp32(off_t v) { return v > static_cast<off_t>(0xFFFFFFFFu) ? 0xFFFFFFFFu : static_cast<ULONG>(v); }

void fill_times(const struct stat& st, FILESTATUS3& fs) {
  to_fat_time(st.st_ctime, fs.fdateCreation, fs.ftimeCreation);
  to_fat_time(st.st_atime, fs.fdateLastAccess, fs.ftimeLastAccess);
  to_fat_time(st.st_mtime, fs.fdateLastWrite, fs.ftimeLastWrite);
  fs.cbFile = clamp32(st.st_size);
  // st_blocks counts 512-byte units.
  fs.cbFileAlloc = clamp32(static_cast<off_t>(st.st_blocks) * 512);
  fs.attrFile = attributes_of(st);
}

constexpr ULONG kEntryHeader = offsetof(FILEFINDBUF3, achName);

// Header, name and a NUL, rounded up to a multiple of 4, so each following record starts
// 4-aligned.
ULONG entry_size(const Entry& e) { return (kEntryHeader + static_cast<ULONG>(e.name.size()) + 1 + 3) & ~3u; }

// Writes entries from s.next while they fit and the count allows.
APIRET hand_out(Search& s, PVOID buf, ULONG cb, PULONG pcount) {
  ULONG wanted = *pcount, written = 0, offset = 0;
  FILEFINDBUF3* prev = nullptr;
  auto* base = static_cast<unsigned char*>(buf);
  while (written < wanted && s.next < s.entries.size()) {
    const Entry& e = s.entries[s.next];
    ULONG size = entry_size(e);
    // An entry that does not fit stops the batch and stays at next for the following call.
    if (offset + size > cb) break;
    auto* f = reinterpret_cast<FILEFINDBUF3*>(base + offset);
    // Zeroing supplies the name's NUL and the padding. It also leaves oNextEntryOffset 0, which
    // marks the last record of the batch.
    std::memset(f, 0, size);
    FILESTATUS3 fs{};
    fill_times(e.st, fs);
    f->fdateCreation = fs.fdateCreation;
    f->ftimeCreation = fs.ftimeCreation;
    f->fdateLastAccess = fs.fdateLastAccess;
    f->ftimeLastAccess = fs.ftimeLastAccess;
    f->fdateLastWrite = fs.fdateLastWrite;
    f->ftimeLastWrite = fs.ftimeLastWrite;
    f->cbFile = fs.cbFile;
    f->cbFileAlloc = fs.cbFileAlloc;
    f->attrFile = fs.attrFile;
    f->cchName = static_cast<UCHAR>(e.name.size());
    std::memcpy(f->achName, e.name.data(), e.name.size());
    if (prev) prev->oNextEntryOffset = static_cast<ULONG>(reinterpret_cast<unsigned char*>(f) - reinterpret_cast<unsigned char*>(prev));
    prev = f;
    offset += size;
    ++written;
    ++s.next;
  }
  *pcount = written;
  // When nothing was written but entries remain, the buffer cannot hold even the next one. next is
  // unchanged, so a larger buffer can retry.
  if (written == 0) return s.next < s.entries.size() ? ERROR_BUFFER_OVERFLOW : ERROR_NO_MORE_FILES;
  return NO_ERROR;
}

// The low bits say which of hidden, system and directory are allowed; a bit set in the entry but
// not in flags rejects it. Bits 8 and up, masked to the attribute bits, must all be present. For
// example, flags of FILE_DIRECTORY alone admits both files and directories.
bool wanted(ULONG attr, ULONG flags) {
  const ULONG optional = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  if ((attr & optional & ~flags) != 0) return false;
  ULONG must = (flags >> 8) & 0x37;
  return (attr & must) == must;
}

}  // namespace

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) {
  if (!phdir || !pfindbuf || !pcFileNames || *pcFileNames == 0) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  // HDIR_SYSTEM always maps to handle 1, so a new system search replaces any earlier one when it
  // is stored.
  if (*phdir != HDIR_CREATE && *phdir != HDIR_SYSTEM) return ERROR_INVALID_HANDLE;
  if (!pszFileSpec || !*pszFileSpec) return ERROR_INVALID_NAME;

  // Split the name at its last separator; the directory goes through the path layer.
  std::string file_name(pszFileSpec);
  std::size_t cut = file_name.find_last_of("/\\");
  std::string dir_part, pattern;
  if (cut == std::string::npos) {
    // "C:*.TXT" has no separator but a drive, so it splits into "C:" and "*.TXT".
    if (file_name.size() >= 2 && file_name[1] == ':') {
      dir_part = file_name.substr(0, 2);
      pattern = file_name.substr(2);
    } else {
      dir_part = ".";
      pattern = file_name;
    }
  } else {
    // The directory keeps its trailing separator: "SUB\\*.C" gives "SUB\\" and "*.C".
    dir_part = file_name.substr(0, cut + 1);
    pattern = file_name.substr(cut + 1);
  }
  // A spec ending in a separator leaves an empty pattern and is rejected here.
  if (pattern.empty() || pattern.size() >= CCHMAXPATHCOMP) return ERROR_INVALID_NAME;
  std::string dir;
  if (APIRET rc = os2::host_path(dir_part.c_str(), dir); rc != NO_ERROR) return rc;

  DIR* d = opendir(dir.c_str());
  if (!d) return ERROR_PATH_NOT_FOUND;
  Search s;
  while (struct dirent* de = readdir(d)) {
    Entry e;
    e.name = os2::codepage_name(de->d_name);
    // Matching uses the code-page name, while the host path below is built from the raw d_name.
    if (e.name.size() >= CCHMAXPATHCOMP || !wild_match(pattern.c_str(), e.name.c_str())) continue;
    std::string full = dir + (dir.back() == '/' ? "" : "/") + de->d_name;
    if (calls().stat(full.c_str(), &e.st) != 0) continue;  // a dangling link
    if (!wanted(attributes_of(e.st), flAttribute)) continue;
    s.entries.push_back(std::move(e));
  }
  closedir(d);
  // "." sorts first and ".." second, then the rest by std::string ordering.
  std::sort(s.entries.begin(), s.entries.end(), [](const Entry& a, const Entry& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    return a.name < b.name;
  });
  // With no matches, no handle is made and *phdir is left as given.
  if (s.entries.empty()) {
    *pcFileNames = 0;
    return ERROR_NO_MORE_FILES;
  }
  // If even the first entry does not fit, the search is dropped and no handle is returned.
  APIRET rc = hand_out(s, pfindbuf, cbBuf, pcFileNames);
  if (rc != NO_ERROR) return rc;

  // The directory was read without the lock; the lock only guards registering the search.
  std::lock_guard lock(g_mutex);
  HDIR h = *phdir == HDIR_SYSTEM ? HDIR_SYSTEM : g_next_handle++;
  g_searches[h] = std::move(s);
  *phdir = h;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbBuf, PULONG pcFileNames) {
  if (!pfindbuf || !pcFileNames || *pcFileNames == 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  auto it = g_searches.find(hDir);
  if (it == g_searches.end()) return ERROR_INVALID_HANDLE;
  // Reaching the end returns ERROR_NO_MORE_FILES, but the handle stays until DosFindClose.
  return hand_out(it->second, pfindbuf, cbBuf, pcFileNames);
}

APIRET DosFindClose(HDIR hDir) {
  std::lock_guard lock(g_mutex);
  return g_searches.erase(hDir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

namespace {

// The absolute form of a resolved path: joined to the process's directory
// when relative, "." and ".." components folded (never above the root).
APIRET full_name(const std::string& path, std::string& out) {
  // Works on the text alone: links are not resolved and the path need not exist. With cwd "/home",
  // "a/../b/." becomes "/home/b".
  std::string joined = path;
  if (joined.empty() || joined[0] != '/') {
    char cwd[PATH_MAX];
    if (calls().getcwd(cwd, sizeof cwd) == nullptr) return os2::sys::from_errno(errno, ERROR_PATH_NOT_FOUND);
    joined = std::string(cwd) + "/" + joined;
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // Using <= lets the last component be handled. Empty parts from "//" are dropped.
  while (pos <= joined.size()) {
    std::size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(pos, slash - pos);
    if (part == "..") {
      // ".." at the root is ignored, so "/.." gives "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  out.clear();
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  return NO_ERROR;
}

}  // namespace

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_QUERYFULLNAME) return ERROR_INVALID_LEVEL;
  if (!pInfoBuf) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel == FIL_QUERYFULLNAME) {
    std::string path, full;
    if (APIRET rc = os2::host_path(pszPathName, path); rc != NO_ERROR) return rc;
    if (APIRET rc = full_name(path, full); rc != NO_ERROR) return rc;
    full = os2::codepage_name(full);
    // The size counts the NUL, so "/" needs 2 bytes.
    if (full.size() + 1 > cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
    std::memcpy(pInfoBuf, full.c_str(), full.size() + 1);
    return NO_ERROR;
  }
  // Checked before the path is resolved, so a small buffer gives ERROR_BUFFER_OVERFLOW even for a
  // missing file.
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  std::string path;
  if (APIRET rc = os2::host_path(pszPathName, path); rc != NO_ERROR) return rc;
  struct stat st;
  if (calls().stat(path.c_str(), &st) != 0) {
    std::size_t slash = path.find_last_of('/');
    // Tells a missing file from a missing directory by its parent. A path without '/' checks ".",
    // and "/x" checks "/". For example, "/tmp/x" with /tmp present gives ERROR_FILE_NOT_FOUND.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat dst;
    return calls().stat(dir.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
  }
  FILESTATUS3 fs{};
  fill_times(st, fs);
  std::memcpy(pInfoBuf, &fs, sizeof fs);
  return NO_ERROR;
}
