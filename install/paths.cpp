// Drive and path routines of the installer. None of them moves the process's
// current directory or drive: paths are made and tested by their full names.
#include <cctype>
#include <cstring>

#include "install/install.h"

namespace install {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The offset of the last separator of s, keeping double-byte characters whole; npos when none.
size_t last_separator(const std::string& s) {
  const char* back = inst_strrchr(s.c_str(), '\\');
  const char* fwd = inst_strrchr(s.c_str(), '/');
  const char* last = back > fwd ? back : fwd;
  return last == nullptr ? std::string::npos : static_cast<size_t>(last - s.c_str());
}

}  // namespace

ULONG query_boot_drive(std::string& out) {
  ULONG drive = 0;
  if (DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive) != NO_ERROR || drive < 1 || drive > 26)
    return 1;
  out = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
  return 0;
}

namespace {

// The full name of a path as the file system gives it; "" when it has none.
std::string full_name(const std::string& path) {
  char full[CCHMAXPATH] = {};
  return DosQueryPathInfo(path.c_str(), FIL_QUERYFULLNAME, full, sizeof full) == NO_ERROR ? std::string(full)
                                                                                            : std::string();
}

}  // namespace

std::string drive_form(const std::string& dir) {
  if (dir.size() >= 2 && dir[1] == ':') return dir;  // a drive path already
  const std::string full = full_name(dir);
  ULONG current = 0, map = 0;
  if (full.empty() || DosQueryCurrentDisk(&current, &map) != NO_ERROR) return dir;
  // The drive whose root holds the directory; of two, the deeper root.
  char best = 0;
  size_t best_length = 0;
  for (int d = 0; d < 26; ++d) {
    if (!(map & (1u << d))) continue;
    const char letter = static_cast<char>('A' + d);
    std::string root = full_name(std::string(1, letter) + ":\\");
    while (root.size() > 1 && is_separator(root.back())) root.pop_back();
    const bool holds = full == root || (full.compare(0, root.size(), root) == 0 && full.size() > root.size() &&
                                        (is_separator(full[root.size()]) || root == "/"));
    if (!root.empty() && holds && (best == 0 || root.size() > best_length)) {
      best = letter;
      best_length = root == "/" ? 0 : root.size();
    }
  }
  if (best == 0) return dir;
  std::string rest = full.substr(best_length);
  for (char& c : rest)
    if (c == '/') c = '\\';
  while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  std::string out = std::string(1, best) + ":\\" + rest;
  if (!dir.empty() && is_separator(dir.back()) && out.back() != '\\') out += '\\';
  return out;
}

ULONG query_program_directory(std::string& out) {
  PPIB pib = nullptr;
  out.clear();
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || pib == nullptr || pib->pib_pchcmd == nullptr) return 0;
  std::string program = pib->pib_pchcmd;
  const size_t cut = last_separator(program);
  // The process information names the program by its host path; a drive
  // that holds it names it as the user knows it.
  out = cut == std::string::npos ? std::string() : drive_form(program.substr(0, cut + 1));
  return 0;
}

ULONG file_exists(const std::string& path) {
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 found;
  ULONG count = 1;
  APIRET rc = DosFindFirst(path.c_str(), &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
  if (rc == NO_ERROR) DosFindClose(dir);
  return rc;
}

bool directory_exists(const std::string& path) {
  FILESTATUS3 fs;
  return !path.empty() && DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs) == NO_ERROR &&
         (fs.attrFile & FILE_DIRECTORY) != 0;
}

ULONG make_directory_tree(const std::string& path) {
  if (path.empty()) return 0;
  std::string done;
  size_t i = 0;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    done = path.substr(0, 2) + "\\";
    i = 2;
  } else if (is_separator(path[0])) {
    done = "\\";
  }
  while (i < path.size() && is_separator(path[i])) ++i;
  if (!done.empty() && !directory_exists(done)) return ERROR_INVALID_DRIVE;
  const auto* p = reinterpret_cast<const unsigned char*>(path.c_str());
  // Whether done ends in a component: its last byte may be the 0x5C second
  // byte of a double-byte character, which is no separator.
  bool after_component = false;
  while (i < path.size()) {
    std::string component;
    while (i < path.size() && !is_separator(path[i])) {
      const size_t width = dbcs_on && dbcs_table[p[i]] && i + 1 < path.size() ? 2 : 1;
      component.append(path, i, width);
      i += width;
    }
    while (i < path.size() && is_separator(path[i])) ++i;
    if (component.empty()) continue;
    if (after_component) done += '\\';
    done += component;
    after_component = true;
    if (directory_exists(done)) continue;
    APIRET rc = DosCreateDir(done.c_str(), nullptr);
    if (rc != NO_ERROR && !directory_exists(done)) return rc;
  }
  return 0;
}

size_t compose_drive_path(char letter, const std::string& rel, std::string& out) {
  out = std::string(1, letter) + ":\\" + rel;
  return rel.size() + 1;
}

ULONG query_drive_kind(char letter) {
  const char device[3] = {static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), ':', '\0'};
  alignas(FSQBUFFER2) unsigned char buffer[sizeof(FSQBUFFER2) + 3 * CCHMAXPATH];
  ULONG cb = sizeof buffer;
  auto* info = reinterpret_cast<PFSQBUFFER2>(buffer);
  if (DosQueryFSAttach(device, 0, FSAIL_QUERYNAME, info, &cb) != NO_ERROR) return 0xFFFF;
  if (info->iType == FSAT_LOCALDRV) return 0;
  if (info->iType == FSAT_REMOTEDRV) return 1;
  return 0xFFFF;
}

ULONG query_free_space(char letter, uint32_t& out) {
  FSALLOCATE fa;
  const ULONG drive = static_cast<ULONG>(std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1);
  APIRET rc = DosQueryFSInfo(drive, FSIL_ALLOC, &fa, sizeof fa);
  if (rc != NO_ERROR) return rc;
  const unsigned long long bytes = static_cast<unsigned long long>(fa.cUnitAvail) * fa.cSectorUnit * fa.cbSector;
  out = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  return 0;
}

std::vector<char> list_drives(char kind) {
  std::vector<char> out;
  ULONG current = 0, map = 0;
  if (DosQueryCurrentDisk(&current, &map) != NO_ERROR) return out;
  for (int d = 2; d < 26; ++d) {  // C to Z
    if (!(map & (1u << d))) continue;
    const char letter = static_cast<char>('A' + d);
    if (kind == 'S' && query_drive_kind(letter) != 0) continue;
    out.push_back(letter);
  }
  return out;
}

ULONG search_path(const std::string& name, std::string& found) {
  char buffer[CCHMAXPATH];
  APIRET rc = DosSearchPath(SEARCH_IGNORENETERRS | SEARCH_ENVIRONMENT, "PATH", name.c_str(),
                            reinterpret_cast<PBYTE>(buffer), sizeof buffer);
  if (rc == NO_ERROR) found = buffer;
  return rc;
}

bool ends_with_separator(const std::string& path) {
  const size_t last = last_separator(path);
  return last != std::string::npos && last + 1 == path.size();
}

std::string join_path(const std::string& dir, const std::string& part) {
  size_t skip = 0;
  while (skip < part.size() && is_separator(part[skip])) ++skip;
  std::string rest = part.substr(skip);
  if (dir.empty()) return rest;
  if (rest.empty()) return dir;
  // A trailing separator of dir counts only when it is a character of its own, not a trail byte.
  if (ends_with_separator(dir)) return dir + rest;
  return dir + "\\" + rest;
}

}  // namespace install
