// The kit description KITSET.INI: diskettes, their label files and the file
// groups, read through the profile functions and checked before use.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "install/install.h"

namespace install {

namespace {

constexpr size_t kLabelMax = 12;
constexpr size_t kNameMax = 339;

// A string key of at most `max` characters; false when missing or longer.
bool read_string(HINI ini, const std::string& app, const std::string& key, size_t max, std::string& out) {
  ULONG size = 0;
  if (!PrfQueryProfileSize(ini, app.c_str(), key.c_str(), &size) || size == 0 || size > max + 1) return false;
  std::string buffer(size, '\0');
  ULONG got = size;
  if (!PrfQueryProfileData(ini, app.c_str(), key.c_str(), buffer.data(), &got)) return false;
  buffer.resize(got);
  const size_t nul = buffer.find('\0');
  if (nul != std::string::npos) buffer.resize(nul);
  if (buffer.size() > max) return false;
  out = buffer;
  return true;
}

// A 32-bit unsigned number in C syntax (base 0) or decimal (base 10), the
// whole text after optional blanks.
bool parse_number(const std::string& text, int base, uint32_t& out) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  if (*p == '\0' || *p == '-' || *p == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, base);
  while (end != nullptr && *end == ' ') ++end;
  if (errno != 0 || end == p || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// An integer key (DISK, FILES, DSK): its text read whole as a decimal number
// of 32 bits, as every number of the kit is; 0 when missing, -1 when it is
// no such number (so "2x" is not 2, and 4294967298 does not wrap to 2).
int64_t read_integer(HINI ini, const std::string& app, const std::string& key) {
  ULONG size = 0;
  if (!PrfQueryProfileSize(ini, app.c_str(), key.c_str(), &size) || size == 0) return 0;
  std::string text;
  uint32_t value = 0;
  if (!read_string(ini, app, key, 32, text) || !parse_number(text, 10, value)) return -1;
  return value;
}

// A name that stays inside its directory: no colon anywhere (no drive, and
// no name a file system could read as one), no ".." component, and (for a
// packed file) no leading separator.
bool stays_inside(const std::string& name, bool leading_separator_allowed) {
  if (name.find(':') != std::string::npos) return false;
  if (!leading_separator_allowed && !name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    while (!component.empty() && component.back() == ' ') component.pop_back();
    if (component == "..") return false;
    start = end + 1;
  }
  return true;
}

ULONG read_groups(HINI ini, kit_description& kit) {
  std::string text;
  if (!read_string(ini, "PRODUCT", "NAME", kNameMax, text) || text.empty()) return kMsgKitKeyMissing;
  kit.group_application = text;
  const int64_t files = read_integer(ini, text, "FILES");
  if (files <= 0) return kMsgKitKeyMissing;
  for (int64_t g = 1; g <= files; ++g) {
    const std::string n = std::to_string(g);
    kit_group group;
    if (!read_string(ini, kit.group_application, "SRC" + n, CCHMAXPATH, group.source) || group.source.empty() ||
        !stays_inside(group.source, false))
      return kMsgKitKeyMissing;
    if (!read_string(ini, kit.group_application, "TRG" + n, CCHMAXPATH, group.target) ||
        !stays_inside(group.target, true))
      return kMsgKitKeyMissing;
    const int64_t disk = read_integer(ini, kit.group_application, "DSK" + n);
    if (disk < 1 || static_cast<uint64_t>(disk) > kit.disks.size()) return kMsgKitKeyMissing;
    group.disk = static_cast<uint32_t>(disk);
    if (!read_string(ini, kit.group_application, "SZE" + n, 32, text) || !parse_number(text, 10, group.size))
      return kMsgKitKeyMissing;
    if (!read_string(ini, kit.group_application, "MAP" + n, 32, text) || !parse_number(text, 0, group.mask))
      return kMsgKitKeyMissing;
    kit.groups.push_back(std::move(group));
  }
  return 0;
}

void add_totals(kit_description& kit) {
  for (const kit_group& g : kit.groups) {
    for (int bit = 0; bit <= 26; ++bit) {
      if (bit == 17 || bit == 25 || !(g.mask & (1u << bit))) continue;
      kit.totals[bit] += g.size;
      kit.grand_total += g.size;
    }
    if (g.mask & 0xC0000000u) {
      kit.totals[30] += g.size;
      kit.grand_total += g.size;
    }
  }
}

}  // namespace

ULONG read_kit_description(HAB hab, const std::string& file, kit_description& kit) {
  kit = kit_description{};
  if (file_exists(file) != 0) return kMsgKitNotOpened;
  HINI ini = PrfOpenProfile(hab, file.c_str());
  if (ini == 0) return kMsgKitNotOpened;
  ULONG rc = 0;
  try {
    const int64_t disks = read_integer(ini, "PRODUCT", "DISK");
    if (disks < 1) rc = kMsgKitKeyMissing;
    for (int64_t d = 1; rc == 0 && d <= disks; ++d) {
      kit_disk disk;
      if (!read_string(ini, "PRODUCT", "LABEL" + std::to_string(d), kLabelMax, disk.label) || disk.label.empty() ||
          !stays_inside(disk.label, false))
        rc = kMsgKitKeyMissing;
      else
        kit.disks.push_back(std::move(disk));
    }
    if (rc == 0) rc = read_groups(ini, kit);
  } catch (const std::bad_alloc&) {
    rc = kMsgOutOfMemory;
  }
  PrfCloseProfile(ini);
  if (rc == 0) add_totals(kit);
  return rc;
}

}  // namespace install
