// MAKEINI.EXE stand-in: MAKEINI INI RC turns the string table of the
// resource script RC into the profile INI. Each line of three quoted strings
// between BEGIN and END is an application, a key and its value; lines of one
// quoted string are place holders. Exit 0 done, 1 a malformed script (the
// profile is not written), 2 a file error. With TOOLSET_MAKEINI_KEEP naming a
// directory, a copy of the script is kept there under its own name.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "os2/paths.h"

namespace {

// The quoted strings of a line; false when a quote is not closed or
// something other than blanks stands between them.
bool quoted_strings(const std::string& line, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] != '"') return false;
    const size_t end = line.find('"', i + 1);
    if (end == std::string::npos) return false;
    out.push_back(line.substr(i + 1, end - i - 1));
    i = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MAKEINI ini rc\n");
    return 1;
  }
  std::string rc_path;
  if (os2::host_path(argv[2], rc_path) != NO_ERROR) return 2;
  std::ifstream in(rc_path, std::ios::binary);
  if (!in) return 2;
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (const char* keep = std::getenv("TOOLSET_MAKEINI_KEEP")) {
    std::ofstream copy(std::filesystem::path(keep) / std::filesystem::path(rc_path).filename(), std::ios::binary);
    copy << script;
  }
  std::istringstream lines(script);
  std::string line;
  enum { before, table, body, after } state = before;
  std::vector<std::vector<std::string>> entries;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (state == before) {
      if (word == "STRINGTABLE") state = table;
      continue;
    }
    if (state == table) {
      if (word.empty()) continue;
      if (word != "BEGIN") return 1;
      state = body;
      continue;
    }
    if (state == after) {
      if (!word.empty()) return 1;
      continue;
    }
    if (word == "END") {
      state = after;
      continue;
    }
    std::vector<std::string> strings;
    if (!quoted_strings(line, strings)) return 1;
    if (strings.size() == 3)
      entries.push_back(strings);
    else if (strings.size() > 1)
      return 1;
  }
  if (state != after) return 1;  // a table that is never closed
  HINI ini = PrfOpenProfile(0, argv[1]);
  if (ini == 0) return 2;
  bool ok = true;
  for (const auto& e : entries) ok = ok && PrfWriteProfileString(ini, e[0].c_str(), e[1].c_str(), e[2].c_str());
  PrfCloseProfile(ini);
  return ok ? 0 : 2;
}
