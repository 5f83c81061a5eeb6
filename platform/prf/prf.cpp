// Prf*: the profile API over profile files on disk.
//
// Every write runs under an exclusive lock (flock on the profile's
// directory, so that it also holds across the rename that replaces the
// file), re-reads the file, applies the change and writes the whole profile
// to a temporary file that is then renamed over the old one. A process killed
// mid-write leaves the previous file intact; two processes writing at once
// lose no key. Queries re-read the file whenever it changed on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_update.h"
#include "os2/bseerr.h"
#include "os2/paths.h"
#include "os2/pm_prf.h"
#include "../dos/syscalls.h"
#include "profile_dir.h"
#include "profile_file.h"
#include "toolset/last_error.h"

namespace prf {
namespace {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime = {};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// One profile file; shared by every handle open on it.
struct ProfileFile {
  std::string path;
  std::mutex mutex;  // guards the cache, and serialises this process's writers
  Profile cache;
  FileStamp stamp;
  bool cached = false;
};

std::mutex g_table_mutex;
std::map<HINI, std::shared_ptr<ProfileFile>> g_open;
std::map<std::string, std::shared_ptr<ProfileFile>> g_system_files;  // by path
HINI g_next_handle = 0x00010000;

bool current_stamp(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (os2::sys::calls().stat(path.c_str(), &st) != 0) {
    stamp = FileStamp{};
    return errno == ENOENT;
  }
  stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

// Reads the file as it is on disk. A missing file is an empty profile.
// Returns false for an unreadable or malformed file.
bool read_file(const std::string& path, Profile& out, FileStamp& stamp) {
  std::vector<uint8_t> bytes;
  bool exists;
  if (!current_stamp(path, stamp) || !os2::files::read_whole_file(path, bytes, exists)) return false;
  return read_profile(bytes, out) == ReadError::none;
}

// Brings the cache up to date with the file. Caller holds file.mutex.
bool refresh(ProfileFile& file) {
  FileStamp now;
  if (!current_stamp(file.path, now)) return false;
  if (file.cached && now == file.stamp) return true;
  file.cached = read_file(file.path, file.cache, file.stamp);
  return file.cached;
}

// A write or open that fails leaves its cause for WinGetLastError: the OS/2
// code of the file operation that failed (ERROR_ACCESS_DENIED,
// ERROR_DISK_FULL, ...), ERROR_INVALID_DATA for a file that is no profile,
// ERROR_INVALID_PARAMETER for a bad name or handle.
BOOL fail(APIRET code) {
  toolset::thread_last_error() = uint32_t(SEVERITY_ERROR) << 16 | code;
  return FALSE;
}

// Runs `change` on the current contents under the cross-process lock and
// stores the result when it changed something; false after fail().
bool update(ProfileFile& file, const std::function<bool(Profile&)>& change) {
  std::lock_guard<std::mutex> guard(file.mutex);
  file.cached = false;  // re-read on the next query
  APIRET error = ERROR_INVALID_DATA;
  if (os2::files::update_file_locked(
          file.path,
          [&](const std::vector<uint8_t>& current, bool, std::vector<uint8_t>& replacement, bool& write) {
            Profile profile;
            if (read_profile(current, profile) != ReadError::none) return false;
            write = change(profile);
            if (write) replacement = write_profile(profile);
            return true;
          },
          &error))
    return true;
  return fail(error);
}

std::shared_ptr<ProfileFile> system_file(const char* base_name) {
  std::string directory = profile_directory();
  os2::sys::calls().mkdir(directory.c_str(), 0700);  // the first write needs it; an existing one stays
  std::string path = directory + "/" + base_name;
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto& slot = g_system_files[path];
  if (!slot) {
    slot = std::make_shared<ProfileFile>();
    slot->path = path;
  }
  return slot;
}

// The files a query looks at, in order, or a write goes to (the first).
std::vector<std::shared_ptr<ProfileFile>> files_of(HINI hini, bool for_write) {
  if (hini == HINI_USERPROFILE) return {system_file("OS2.INI")};
  if (hini == HINI_SYSTEMPROFILE) return {system_file("OS2SYS.INI")};
  if (hini == HINI_PROFILE) {
    if (for_write) return {system_file("OS2.INI")};
    return {system_file("OS2.INI"), system_file("OS2SYS.INI")};
  }
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto it = g_open.find(hini);
  if (it == g_open.end()) return {};
  return {it->second};
}

// A snapshot of each file's contents, for one query.
std::vector<Profile> snapshot(HINI hini) {
  std::vector<Profile> out;
  for (auto& file : files_of(hini, false)) {
    std::lock_guard<std::mutex> guard(file->mutex);
    if (refresh(*file)) out.push_back(file->cache);
  }
  return out;
}

// The NUL-separated list of application names (app == nullptr) or of the
// keys of one application, ended by another NUL; false when empty.
bool name_list(const std::vector<Profile>& profiles, const char* app, std::string& out) {
  std::vector<std::string> names;
  auto add = [&](const std::string& n) {
    for (const auto& x : names)
      if (x == n) return;
    names.push_back(n);
  };
  for (const Profile& p : profiles) {
    if (!app) {
      for (const App& a : p.apps) add(a.name);
    } else if (const App* a = p.find_app(app)) {
      for (const Key& k : a->keys) add(k.name);
    }
  }
  if (names.empty()) return false;
  out.clear();
  for (const auto& n : names) {
    out += n;
    out.push_back('\0');
  }
  out.push_back('\0');
  return true;
}

// The value of app/key, or the name list when either is null.
bool lookup(HINI hini, const char* app, const char* key, std::string& value) {
  std::vector<Profile> profiles = snapshot(hini);
  if (!app || !key) return name_list(profiles, app, value);
  for (const Profile& p : profiles) {
    if (const Key* k = p.find_key(app, key)) {
      value = k->value;
      return true;
    }
  }
  return false;
}

bool name_ok(const char* name) { return name && *name && std::strlen(name) <= kMaxNameLength; }

BOOL write_value(HINI hini, PCSZ app, PCSZ key, const char* data, std::size_t size) {
  toolset::thread_last_error() = 0;
  if (!name_ok(app) || (key && !name_ok(key))) return fail(ERROR_INVALID_PARAMETER);
  auto files = files_of(hini, true);
  if (files.empty()) return fail(ERROR_INVALID_PARAMETER);
  std::string a(app);
  if (!key) return update(*files[0], [&](Profile& p) { return p.erase_app(a); });
  std::string k(key);
  if (!data) return update(*files[0], [&](Profile& p) { return p.erase_key(a, k); });
  std::string v(data, size);
  return update(*files[0], [&](Profile& p) { return p.set(a, k, v); });
}

}  // namespace

std::string profile_directory() {
  if (const char* dir = std::getenv(PRF_DIRECTORY_VARIABLE); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.os2";
}

}  // namespace prf

using namespace prf;

OS2API HINI PrfOpenProfile(HAB, PCSZ pszFileName) {
  toolset::thread_last_error() = 0;
  std::string path;
  if (!pszFileName) return fail(ERROR_INVALID_PARAMETER);
  if (APIRET rc = os2::host_path(pszFileName, path); rc != NO_ERROR) return fail(rc);
  auto file = std::make_shared<ProfileFile>();
  file->path = path;
  {
    std::lock_guard<std::mutex> guard(file->mutex);
    if (!refresh(*file)) {
      // Read again to learn why: a file that cannot be read, or no profile.
      std::vector<uint8_t> bytes;
      bool exists;
      APIRET rc = ERROR_INVALID_DATA;
      os2::files::read_whole_file(path, bytes, exists, &rc);
      return fail(rc);
    }
  }
  struct stat st;
  if (os2::sys::calls().stat(path.c_str(), &st) != 0 && !update(*file, [](Profile&) { return true; })) return 0;
  std::lock_guard<std::mutex> guard(g_table_mutex);
  HINI handle = g_next_handle++;
  g_open[handle] = file;
  return handle;
}

OS2API BOOL PrfCloseProfile(HINI hini) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  return g_open.erase(hini) ? TRUE : FALSE;
}

OS2API LONG PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault) {
  std::string value;
  if (!pszApp || !pszKey || !lookup(hini, pszApp, pszKey, value)) return sDefault;
  // Leading blanks, an optional sign, decimal digits; anything else ends it.
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  uint32_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    magnitude = magnitude * 10 + uint32_t(value[i] - '0');
  return LONG(negative ? 0u - magnitude : magnitude);
}

OS2API ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                                   ULONG cchBufferMax) {
  if (!pBuffer || cchBufferMax == 0) return 0;
  char* out = static_cast<char*>(pBuffer);
  std::string value;
  bool listing = !pszApp || !pszKey;
  if (!lookup(hini, pszApp, pszKey, value)) {
    if (!pszDefault) {
      out[0] = '\0';
      return 0;
    }
    value = pszDefault;
    listing = false;
  }
  if (listing) {
    ULONG n = ULONG(std::min<std::size_t>(value.size(), cchBufferMax));
    std::memcpy(out, value.data(), n);
    return n;
  }
  std::size_t length = std::min(std::strlen(value.c_str()), std::size_t(cchBufferMax - 1));
  std::memcpy(out, value.data(), length);
  out[length] = '\0';
  return ULONG(length + 1);
}

OS2API BOOL PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen) {
  std::string value;
  if (!pulReqLen || !lookup(hini, pszApp, pszKey, value)) return FALSE;
  *pulReqLen = ULONG(value.size());
  return TRUE;
}

OS2API BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer, PULONG pulBufferMax) {
  std::string value;
  if (!pulBufferMax || !lookup(hini, pszApp, pszKey, value)) return FALSE;
  std::size_t n = std::min<std::size_t>(value.size(), *pulBufferMax);
  if (n && !pBuffer) return FALSE;
  if (n) std::memcpy(pBuffer, value.data(), n);
  *pulBufferMax = ULONG(n);
  return n == value.size() ? TRUE : FALSE;
}

OS2API BOOL PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData) {
  return write_value(hini, pszApp, pszKey, pszData, pszData ? std::strlen(pszData) + 1 : 0);
}

OS2API BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, const VOID* pData, ULONG cchDataLen) {
  return write_value(hini, pszApp, pszKey, static_cast<const char*>(pData), cchDataLen);
}

OS2API BOOL PrfQueryProfile(HAB, PPRFPROFILE pPrfProfile) {
  if (!pPrfProfile) return FALSE;
  const std::string user = os2::codepage_name(profile_directory() + "/OS2.INI"),
                    system = os2::codepage_name(profile_directory() + "/OS2SYS.INI");
  const bool fits = pPrfProfile->pszUserName && pPrfProfile->pszSysName &&
                    pPrfProfile->cchUserName > user.size() && pPrfProfile->cchSysName > system.size();
  if (!fits) {
    pPrfProfile->cchUserName = ULONG(user.size() + 1);
    pPrfProfile->cchSysName = ULONG(system.size() + 1);
    return FALSE;
  }
  std::memcpy(pPrfProfile->pszUserName, user.c_str(), user.size() + 1);
  std::memcpy(pPrfProfile->pszSysName, system.c_str(), system.size() + 1);
  pPrfProfile->cchUserName = ULONG(user.size() + 1);
  pPrfProfile->cchSysName = ULONG(system.size() + 1);
  return TRUE;
}
