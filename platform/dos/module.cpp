// DosLoadModule, DosQueryProcAddr and DosFreeModule over the dynamic loader
// (contract in os2/dos_module.h).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_module.h"
#include "os2/paths.h"

namespace {

struct Loaded {
  void* library = nullptr;
  ULONG uses = 0;
};

struct Modules {
  std::mutex mutex;
  std::map<HMODULE, Loaded> by_handle;
  HMODULE next = 0x1000;
};

// Never destroyed: a library's destructor may still free a module at exit.
Modules& modules() {
  static Modules* table = new Modules;
  return *table;
}

// Copies text into the caller's buffer, cut to fit with its NUL.
void report(PSZ buffer, ULONG size, const std::string& text) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::vector<std::string> split_list(const std::string& list) {
  const char separator = list.find(';') == std::string::npos ? ':' : ';';
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directories a module name is looked for in: LIBPATH's, the program's
// and the program's ../lib (where an installed tree keeps its libraries).
std::vector<std::string> search_directories() {
  std::vector<std::string> dirs;
  PCSZ libpath = nullptr;
  if (DosScanEnv("LIBPATH", &libpath) == NO_ERROR && libpath != nullptr) dirs = split_list(libpath);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string program = os2::codepage_name(std::string(exe, static_cast<std::size_t>(n)));
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
      dirs.push_back(program.substr(0, slash));
      dirs.push_back(program.substr(0, slash) + "/../lib");
    }
  }
  return dirs;
}

// The module name without an ending ".DLL" (any case).
std::string bare_name(const std::string& name) {
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (tail == ".DLL") return name.substr(0, name.size() - 4);
  }
  return name;
}

bool is_elf(const std::string& path) {
  unsigned char magic[4] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const std::size_t n = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  return n == sizeof magic && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

}  // namespace

APIRET DosLoadModule(PSZ pszObjNameBuf, ULONG cbObjNameBuf, PCSZ pszModName, PHMODULE phmod) {
  if (pszModName == nullptr || phmod == nullptr || (pszObjNameBuf == nullptr && cbObjNameBuf != 0))
    return ERROR_INVALID_PARAMETER;
  const std::string name = pszModName;
  if (name.empty()) return ERROR_INVALID_NAME;

  std::string path;
  if (os2::has_directory_part(pszModName)) {
    if (os2::host_path(pszModName, path) != NO_ERROR || !is_file(path)) path.clear();
  } else {
    const std::string file = "lib" + bare_name(name) + ".so";
    for (const std::string& dir : search_directories()) {
      // Through the path layer, so the name matches in any case as OS/2's do.
      std::string candidate;
      if (os2::host_path((dir + "/" + file).c_str(), candidate) == NO_ERROR && is_file(candidate)) {
        path = candidate;
        break;
      }
    }
  }
  if (path.empty()) {
    report(pszObjNameBuf, cbObjNameBuf, name);
    return ERROR_FILE_NOT_FOUND;
  }
  if (!is_elf(path)) {
    report(pszObjNameBuf, cbObjNameBuf, name);
    return ERROR_BAD_EXE_FORMAT;
  }
  // The library's constructors run here, outside the table's lock: they may
  // load modules of their own.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    report(pszObjNameBuf, cbObjNameBuf, why != nullptr ? why : name);
    return ERROR_MOD_NOT_FOUND;
  }
  Modules& table = modules();
  std::lock_guard guard(table.mutex);
  for (auto& [handle, loaded] : table.by_handle) {
    if (loaded.library == library) {
      ++loaded.uses;  // the loader counted this use as well
      *phmod = handle;
      return NO_ERROR;
    }
  }
  const HMODULE handle = table.next++;
  table.by_handle[handle] = Loaded{library, 1};
  *phmod = handle;
  return NO_ERROR;
}

APIRET DosFreeModule(HMODULE hmod) {
  void* library = nullptr;
  {
    Modules& table = modules();
    std::lock_guard guard(table.mutex);
    auto it = table.by_handle.find(hmod);
    if (it == table.by_handle.end()) return ERROR_INVALID_HANDLE;
    library = it->second.library;
    if (--it->second.uses == 0) table.by_handle.erase(it);
  }
  dlclose(library);
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszProcName, PFN* ppfn) {
  if (ppfn == nullptr || (ordinal == 0 && pszProcName == nullptr)) return ERROR_INVALID_PARAMETER;
  Modules& table = modules();
  std::lock_guard guard(table.mutex);
  auto it = table.by_handle.find(hmod);
  if (it == table.by_handle.end()) return ERROR_INVALID_HANDLE;
  if (ordinal != 0) return ERROR_INVALID_ORDINAL;
  void* address = dlsym(it->second.library, pszProcName);
  if (address == nullptr) return ERROR_PROC_NOT_FOUND;
  *ppfn = reinterpret_cast<PFN>(address);
  return NO_ERROR;
}
