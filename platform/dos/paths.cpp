// The path layer: OS/2-style names to real Linux paths (rules in os2/paths.h).
#include "os2/paths.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_nls.h"
#include "syscalls.h"

namespace os2 {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return sys::calls().stat(path.c_str(), &st) == 0;
}

bool same_ignoring_case(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The entry of `dir` matching `component` ignoring ASCII case; the smallest
// in byte order when several match, so the choice does not depend on the
// directory's order. Empty when none matches.
std::string find_ignoring_case(const std::string& dir, const std::string& component) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (const dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, component) && (best.empty() || best.compare(e->d_name) > 0))
      best = e->d_name;
  }
  closedir(d);
  return best;
}

// Walks `path` (already with "/" separators) component by component.
std::string resolve_ignoring_case(const std::string& path) {
  std::string done;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    done = "/";
    pos = 1;
  }
  bool lost = false;  // a component matched nothing: keep the rest as given
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(pos, slash - pos);
    if (!component.empty()) {
      std::string dir = done;
      std::string candidate = done + component;
      if (!lost && component != "." && component != ".." && !exists(candidate)) {
        std::string match = find_ignoring_case(dir, component);
        if (match.empty())
          lost = true;
        else
          candidate = done + match;
      }
      done = candidate;
    }
    if (slash < path.size()) {
      if (!done.empty() && done.back() != '/') done += '/';
    }
    pos = slash + 1;
  }
  return done;
}

// True when a name below a drive's root climbs above that root: more ".."
// components than names before them. The system refuses such a name, as
// DosSetCurrentDir does, so no name of a drive reaches outside the
// directory the drive maps to.
bool above_root(const std::string& rest) {
  long depth = 0;
  for (size_t pos = 0; pos <= rest.size();) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    const std::string part = rest.substr(pos, slash - pos);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = slash + 1;
  }
  return false;
}

}  // namespace

std::string with_slashes(const std::string& name) {
  bool lead[256] = {};
  COUNTRYCODE country = {0, 0};
  unsigned char ranges[12] = {};
  if (DosQueryDBCSEnv(sizeof ranges, &country, reinterpret_cast<PCHAR>(ranges)) == NO_ERROR)
    for (size_t i = 0; i + 1 < sizeof ranges && (ranges[i] != 0 || ranges[i + 1] != 0); i += 2)
      for (unsigned b = ranges[i]; b <= ranges[i + 1]; ++b) lead[b] = true;
  std::string path(name);
  for (size_t i = 0; i < path.size(); ++i) {
    if (lead[static_cast<unsigned char>(path[i])] && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if (path[i] == '\\') path[i] = '/';
  }
  return path;
}

bool has_directory_part(const char* name) {
  if (name == nullptr) return false;
  if (with_slashes(name).find('/') != std::string::npos) return true;
  return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

APIRET host_path(const char* name, std::string& out) {
  if (name == nullptr || name[0] == '\0') return ERROR_INVALID_NAME;
  for (const char* c = name; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20) return ERROR_INVALID_NAME;
  // Translated first: in UTF-8 no byte of a character is a backslash.
  std::string path;
  if (APIRET rc = host_name(name, path); rc != NO_ERROR) return rc;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    char var[] = "TOOLSET_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const char* dir = std::getenv(var);
    if (dir == nullptr || dir[0] == '\0') return ERROR_INVALID_DRIVE;
    std::string rest = path.substr(2);
    bool here = false;  // drive-relative on the current drive: from the process's directory
    if (rest.empty() || rest[0] != '/') {
      // Drive-relative: from the drive's current directory.
      std::string sub;
      drive_current_dir(path[0], &here, sub);
      if (!sub.empty()) rest = rest.empty() ? sub : sub + "/" + rest;
    }
    if (here) {
      path = rest.empty() ? "." : rest;
    } else {
      if (above_root(rest)) return ERROR_PATH_NOT_FOUND;
      std::string base(dir);
      if (!rest.empty() && rest[0] != '/' && base.back() != '/') base += '/';
      if (!rest.empty() && rest[0] == '/' && base.back() == '/') base.pop_back();
      path = base + rest;
    }
  }
  if (path.size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  out = exists(path) ? path : resolve_ignoring_case(path);
  if (out.size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  return NO_ERROR;
}

}  // namespace os2
