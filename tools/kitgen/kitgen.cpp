// kitgen DESCRIPTION KITDIR [ZUPKA]: turns a text description into a kit
// directory that the installer installs from: KITSET.INI, the diskettes'
// label files, one packed file per group (or the file itself for a copy-only
// group), READ.ME, KITSET.HLP, ZUPKA.EXE (ZUPKA, default: the zupka program
// beside kitgen) and the installer program `install` when it is built beside
// kitgen.
//
// Description lines (blank lines and lines starting with "#" are skipped):
//   name APPLICATION            the profile application of the groups (default FILES)
//   disk LABEL                  the next diskette and the name of its label file
//   group DISK MASK TARGET PACKED
//                               a packed group; TARGET "-" is the installation directory
//   copy DISK TARGET NAME       a copy-only group (mask 0x80000000) of the file NAME
//   text NAME CONTENT           a file of the group above ("\n", "\r", "\\" escapes)
//   file NAME SOURCE            a file of the group above, read from SOURCE
//                               (relative to the description's directory)
//   readme CONTENT / help CONTENT   READ.ME and KITSET.HLP
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "zupka/zupka.h"

namespace {

struct Group {
  unsigned disk = 0;
  std::string mask, target, packed;
  bool copy_only = false;
  std::vector<zupka::packed_file> files;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

int fail(int line, const std::string& what) {
  std::fprintf(stderr, "kitgen: line %d: %s\n", line, what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kitgen DESCRIPTION KITDIR [ZUPKA]\n");
    return 2;
  }
  const std::filesystem::path description = argv[1], kit = argv[2];
  const std::filesystem::path zupka_program =
      argc == 4 ? std::filesystem::path(argv[3])
                : std::filesystem::canonical("/proc/self/exe").parent_path() / "zupka";
  std::ifstream in(description);
  if (!in) {
    std::fprintf(stderr, "kitgen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string application = "FILES", readme, help;
  std::vector<std::string> labels;
  std::vector<Group> groups;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    if (word == "name") {
      application = rest;
    } else if (word == "disk") {
      labels.push_back(rest);
    } else if (word == "group" || word == "copy") {
      Group g;
      g.copy_only = word == "copy";
      if (g.copy_only) {
        g.mask = "0x80000000";
        if (!(args >> g.disk >> g.target >> g.packed)) return fail(number, "copy DISK TARGET NAME");
      } else if (!(args >> g.disk >> g.mask >> g.target >> g.packed)) {
        return fail(number, "group DISK MASK TARGET PACKED");
      }
      if (g.disk < 1 || g.disk > labels.size()) return fail(number, "no such diskette");
      if (g.target == "-") g.target.clear();
      groups.push_back(g);
    } else if (word == "text" || word == "file") {
      if (groups.empty()) return fail(number, "a file before any group");
      std::string name, content;
      args >> name;
      std::getline(args >> std::ws, content);
      if (name.empty()) return fail(number, "a file needs a name");
      if (word == "file") {
        std::ifstream src(description.parent_path() / content, std::ios::binary);
        if (!src) return fail(number, "cannot read " + content);
        content.assign(std::istreambuf_iterator<char>(src), std::istreambuf_iterator<char>());
      } else {
        content = unescape(content);
      }
      Group& g = groups.back();
      if (g.copy_only && !g.files.empty()) return fail(number, "a copy-only group holds one file");
      g.files.push_back({name, content});
    } else if (word == "readme") {
      readme = unescape(rest);
    } else if (word == "help") {
      help = unescape(rest);
    } else {
      return fail(number, "unknown keyword " + word);
    }
  }
  if (labels.empty() || groups.empty()) return fail(number, "a kit needs a diskette and a group");
  // Every file of the kit directory has a name of its own.
  std::vector<std::string> names = {"KITSET.INI", "READ.ME", "KITSET.HLP", "ZUPKA.EXE"};
  names.insert(names.end(), labels.begin(), labels.end());
  for (const Group& g : groups) names.push_back(g.packed);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      if (strcasecmp(names[i].c_str(), names[j].c_str()) == 0) return fail(number, "two files named " + names[i]);

  std::filesystem::create_directories(kit);
  std::filesystem::remove(kit / "KITSET.INI");
  HINI ini = PrfOpenProfile(0, (kit / "KITSET.INI").c_str());
  if (ini == 0) {
    std::fprintf(stderr, "kitgen: cannot write KITSET.INI\n");
    return 1;
  }
  bool ok = PrfWriteProfileString(ini, "PRODUCT", "DISK", std::to_string(labels.size()).c_str()) &&
            PrfWriteProfileString(ini, "PRODUCT", "NAME", application.c_str()) &&
            PrfWriteProfileString(ini, application.c_str(), "FILES", std::to_string(groups.size()).c_str());
  for (size_t d = 0; d < labels.size(); ++d) {
    ok = ok && PrfWriteProfileString(ini, "PRODUCT", ("LABEL" + std::to_string(d + 1)).c_str(), labels[d].c_str());
    ok = ok && write_bytes(kit / labels[d], labels[d] + "\r\n");
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    const std::string n = std::to_string(i + 1);
    size_t size = 0;
    for (const auto& f : g.files) size += f.bytes.size();
    const char* app = application.c_str();
    ok = ok && PrfWriteProfileString(ini, app, ("SRC" + n).c_str(), g.packed.c_str()) &&
         PrfWriteProfileString(ini, app, ("TRG" + n).c_str(), g.target.c_str()) &&
         PrfWriteProfileString(ini, app, ("DSK" + n).c_str(), std::to_string(g.disk).c_str()) &&
         PrfWriteProfileString(ini, app, ("SZE" + n).c_str(), std::to_string(size).c_str()) &&
         PrfWriteProfileString(ini, app, ("MAP" + n).c_str(), g.mask.c_str());
    if (g.copy_only)
      ok = ok && write_bytes(kit / g.packed, g.files.empty() ? std::string() : g.files[0].bytes);
    else
      ok = ok && write_bytes(kit / g.packed, zupka::pack(g.files));
  }
  PrfCloseProfile(ini);
  ok = ok && write_bytes(kit / "READ.ME", readme) && write_bytes(kit / "KITSET.HLP", help);
  std::error_code ec;
  std::filesystem::copy_file(zupka_program, kit / "ZUPKA.EXE", std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    std::fprintf(stderr, "kitgen: cannot copy %s: %s\n", zupka_program.c_str(), ec.message().c_str());
    return 1;
  }
  const std::filesystem::path installer = std::filesystem::canonical("/proc/self/exe").parent_path() / "install";
  if (std::filesystem::exists(installer)) {
    std::filesystem::copy_file(installer, kit / "install", std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "kitgen: cannot copy %s: %s\n", installer.c_str(), ec.message().c_str());
      return 1;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "kitgen: cannot write the kit into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
