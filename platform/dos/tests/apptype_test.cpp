// DosQueryAppType over a table of files: program files built here (ELF
// headers, MZ files with LX and NE headers), this test program, the platform
// library, text, an empty file, a directory and missing names. Each answer is
// checked against the row and against what `file` says of the same file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "test_support.h"

using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

void put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, std::size_t at, unsigned long v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16 & 0xFFFF);
}

// A 32-bit little-endian ELF header of the given e_type (Intel 80386).
std::string elf32(unsigned type) {
  std::string h(52, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = 1;
  h[5] = 1;
  h[6] = 1;
  put16(h, 16, type);
  put16(h, 18, 3);
  put32(h, 20, 1);
  put16(h, 40, 52);
  return h;
}

// An MZ stub whose new header at 0x80 has the signature and the flags word
// (LX: 32-bit module flags at +0x10; NE: 16-bit flags at +0x0C).
std::string mz_with(const char* sig, unsigned long flags) {
  std::string s(0x80 + 0xC4, '\0');
  s.replace(0, 2, "MZ");
  put16(s, 0x18, 0x40);
  put32(s, 0x3C, 0x80);
  s.replace(0x80, 2, sig);
  if (sig[0] == 'N') {
    put16(s, 0x80 + 0x0C, flags);
  } else {
    put32(s, 0x80 + 0x10, flags);
  }
  return s;
}

std::string run_file(const std::string& path) {
  std::string command = "file -bL -- '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

std::string library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DosQueryAppType), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST(QueryAppType, AnswersFromTheHeaderAndAgreesWithFile) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  write_all(dir.file("exec32"), elf32(2));
  write_all(dir.file("rel32.o"), elf32(1));
  write_all(dir.file("dyn32.so"), elf32(3));
  write_all(dir.file("core32"), elf32(4));
  write_all(dir.file("short"), std::string("\x7f" "ELF\x01", 5));
  write_all(dir.file("gui.exe"), mz_with("LX", 0x300));
  write_all(dir.file("vio.exe"), mz_with("LX", 0x200));
  write_all(dir.file("full.exe"), mz_with("LX", 0x100));
  write_all(dir.file("lib.dll"), mz_with("LX", 0x8000));
  write_all(dir.file("pdd.sys"), mz_with("LX", 0x20000));
  write_all(dir.file("bad.exe"), mz_with("LX", 0x2300));
  write_all(dir.file("ne.exe"), mz_with("NE", 0x0300));
  write_all(dir.file("dos.exe"), "MZ" + std::string(0x3E, '\0'));
  write_all(dir.file("mz"), "MZ");
  write_all(dir.file("notes.txt"), "hello\nworld\n");
  write_all(dir.file("empty"), "");

  struct Case {
    std::string path;
    APIRET rc;
    ULONG flags;
    bool ask_file;  // false: `file` and OS/2 differ on purpose (noted)
  };
  const std::vector<Case> cases = {
      {dir.file("exec32"), NO_ERROR, FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT, true},
      {dir.file("rel32.o"), ERROR_BAD_EXE_FORMAT, 0, true},
      {dir.file("dyn32.so"), NO_ERROR, FAPPTYP_DLL | FAPPTYP_32BIT, true},
      {dir.file("core32"), ERROR_BAD_EXE_FORMAT, 0, true},
      {dir.file("short"), ERROR_BAD_EXE_FORMAT, 0, true},
      // ET_DYN with DF_1_PIE in its dynamic section; the same with that section past the end.
      {std::string(TEST_SOURCE_DIR) + "/../fuzz/apptype_corpus/pie64", NO_ERROR,
       FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT, true},
      {std::string(TEST_SOURCE_DIR) + "/../fuzz/apptype_corpus/pie64_bad_offset", NO_ERROR,
       FAPPTYP_DLL | FAPPTYP_32BIT, true},
      {"/proc/self/exe", NO_ERROR, FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT, true},
      {library_path(), NO_ERROR, FAPPTYP_DLL | FAPPTYP_32BIT, true},
      {dir.file("gui.exe"), NO_ERROR, FAPPTYP_WINDOWAPI | FAPPTYP_32BIT, true},
      {dir.file("vio.exe"), NO_ERROR, FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT, true},
      {dir.file("full.exe"), NO_ERROR, FAPPTYP_NOTWINDOWCOMPAT | FAPPTYP_32BIT, true},
      {dir.file("lib.dll"), NO_ERROR, FAPPTYP_DLL | FAPPTYP_32BIT, true},
      {dir.file("pdd.sys"), NO_ERROR, FAPPTYP_PHYSDRV | FAPPTYP_32BIT, true},
      // The loader refuses a module flagged not loadable; `file` still names it.
      {dir.file("bad.exe"), ERROR_EXE_MARKED_INVALID, 0, false},
      {dir.file("ne.exe"), NO_ERROR, FAPPTYP_WINDOWAPI, true},
      {dir.file("dos.exe"), NO_ERROR, FAPPTYP_DOS, true},
      {dir.file("mz"), ERROR_BAD_EXE_FORMAT, 0, true},
      {dir.file("notes.txt"), ERROR_INVALID_EXE_SIGNATURE, 0, true},
      {dir.file("empty"), ERROR_INVALID_EXE_SIGNATURE, 0, true},
      {dir.file("sub"), ERROR_ACCESS_DENIED, 0, true},
      {dir.file("NOTES.TXT"), ERROR_INVALID_EXE_SIGNATURE, 0, false},  // case fallback of the path layer
      {dir.file("missing.exe"), ERROR_FILE_NOT_FOUND, 0, true},
      {dir.file("nodir/missing.exe"), ERROR_PATH_NOT_FOUND, 0, true},
  };
  const bool have_file = !run_file("/").empty() && run_file("/").find("directory") != std::string::npos;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ULONG flags = 0xFFFF;
    EXPECT_EQ(DosQueryAppType(c.path.c_str(), &flags), c.rc);
    EXPECT_EQ(flags, c.flags);
    if (!have_file || !c.ask_file) continue;
    const std::string said = run_file(c.path);
    SCOPED_TRACE("file: " + said);
    const bool library = said.find("shared object") != std::string::npos || said.find("(DLL)") != std::string::npos;
    const bool program = said.find("executable") != std::string::npos || library;
    EXPECT_EQ(c.rc == NO_ERROR, program);
    EXPECT_EQ((flags & FAPPTYP_DLL) != 0, library);
  }
}

TEST(QueryAppType, RefusesNullArguments) {
  ULONG flags = 0;
  EXPECT_EQ(DosQueryAppType(nullptr, &flags), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryAppType("x", nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
