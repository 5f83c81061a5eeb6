// ZUPKA.EXE, the kit unpacker: ZUPKA source target /C unpacks the packed
// file source into the directory target.
//
// Exit codes: 0 done, 1 nothing found or not a packed file, 2 some files not
// written, 3 stopped, 9 a usage error. For tests, TOOLSET_ZUPKA_LOG names a
// file that gets one line per run, the arguments each in brackets, and
// TOOLSET_ZUPKA_EXIT=code ends the run with that code instead of unpacking;
// with TOOLSET_ZUPKA_EXIT_ONCE=file only while that file does not exist yet
// (it is created), so that a retry succeeds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "zupka/zupka.h"

namespace {

bool read_file(const std::string& name, std::string& out) {
  HFILE h;
  ULONG action;
  if (DosOpen(name.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR)
    return false;
  char buffer[65536];
  ULONG got = 0;
  bool ok = true;
  for (;;) {
    if (DosRead(h, buffer, sizeof buffer, &got) != NO_ERROR) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  DosClose(h);
  return ok;
}

bool write_file(const std::string& name, const std::string& bytes) {
  HFILE h;
  ULONG action;
  if (DosOpen(name.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
              OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE, nullptr) != NO_ERROR)
    return false;
  ULONG written = 0;
  APIRET rc = DosWrite(h, bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  return DosClose(h) == NO_ERROR && rc == NO_ERROR && written == bytes.size();
}

// Makes the directories of `name` below `target`.
bool make_parents(const std::string& target, const std::string& name) {
  std::string dir = target;
  size_t start = 0;
  for (;;) {
    size_t sep = name.find_first_of("\\/", start);
    if (sep == std::string::npos) return true;
    dir += "\\" + name.substr(start, sep - start);
    APIRET rc = DosCreateDir(dir.c_str(), nullptr);
    FILESTATUS3 fs;
    if (rc != NO_ERROR && (DosQueryPathInfo(dir.c_str(), FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
                           !(fs.attrFile & FILE_DIRECTORY)))
      return false;
    start = sep + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TOOLSET_ZUPKA_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s[%s]", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  if (const char* code = std::getenv("TOOLSET_ZUPKA_EXIT")) {
    const char* once = std::getenv("TOOLSET_ZUPKA_EXIT_ONCE");
    bool fail = true;
    if (once != nullptr) {
      if (FILE* f = std::fopen(once, "r")) {
        std::fclose(f);
        fail = false;
      } else if (FILE* g = std::fopen(once, "w")) {
        std::fclose(g);
      }
    }
    if (fail) return std::atoi(code);
  }
  if (argc != 4 || std::string(argv[3]) != "/C") {
    std::fprintf(stderr, "usage: ZUPKA source target /C\n");
    return 9;
  }
  std::string data;
  if (!read_file(argv[1], data)) return 1;
  std::vector<zupka::packed_file> files;
  const zupka::read_result result = zupka::unpack(data, files);
  if (result == zupka::read_result::not_packed) return 1;
  const std::string target = argv[2];
  bool all = result == zupka::read_result::ok;
  for (const zupka::packed_file& f : files)
    if (!make_parents(target, f.name) || !write_file(target + "\\" + f.name, f.bytes)) all = false;
  return all ? 0 : 2;
}
