// The path layer: separators, drive mapping, case-insensitive fallback, and
// DosOpen/DosDelete going through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "os2/paths.h"
#include "test_support.h"

using testing_support::read_all;
using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

class Paths : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("Src/Inc"));
    write_all(dir.file("Src/Inc/Defs.H"), "defs");
    write_all(dir.file("Src/main.c"), "main");
    setenv("TOOLSET_DRIVE_Q", dir.path().c_str(), 1);
    unsetenv("TOOLSET_DRIVE_R");
  }
  void TearDown() override { unsetenv("TOOLSET_DRIVE_Q"); }
  ScratchDir dir;
};

TEST_F(Paths, Resolution) {
  const std::string d = dir.path();
  struct Case {
    std::string name;
    std::string expect;
  };
  const Case cases[] = {
      {d + "/Src/main.c", d + "/Src/main.c"},
      {d + "\\Src\\main.c", d + "/Src/main.c"},
      {d + "/SRC/MAIN.C", d + "/Src/main.c"},
      {d + "\\src/inc\\defs.h", d + "/Src/Inc/Defs.H"},
      {"Q:\\src\\inc\\DEFS.H", d + "/Src/Inc/Defs.H"},
      {"q:/Src/main.c", d + "/Src/main.c"},
      {"Q:Src\\main.c", d + "/Src/main.c"},
      {"Q:\\src\\..\\src\\.\\main.c", d + "/Src/../Src/./main.c"},  // ".." below the root
      // The first missing component and all after it stay as given.
      {d + "/src/NEW/File.c", d + "/Src/NEW/File.c"},
      {d + "/src/inc/new.h", d + "/Src/Inc/new.h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(os2::host_path(c.name.c_str(), out), NO_ERROR);
    EXPECT_EQ(out, c.expect);
  }
}

TEST_F(Paths, Errors) {
  std::string out;
  EXPECT_EQ(os2::host_path("R:\\x", out), ERROR_INVALID_DRIVE);
  // A drive's name never climbs above the drive's root.
  for (const char* above : {"Q:\\..", "Q:\\..\\src\\main.c", "Q:\\src\\.\\..\\..\\x", "Q:/src/../../"})
    EXPECT_EQ(os2::host_path(above, out), ERROR_PATH_NOT_FOUND) << above;
  EXPECT_EQ(os2::host_path("", out), ERROR_INVALID_NAME);
  EXPECT_EQ(os2::host_path(nullptr, out), ERROR_INVALID_NAME);
  EXPECT_EQ(os2::host_path(std::string(5000, 'a').c_str(), out), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(Paths, DirectoryPart) {
  EXPECT_TRUE(os2::has_directory_part("a\\b"));
  EXPECT_TRUE(os2::has_directory_part("a/b"));
  EXPECT_TRUE(os2::has_directory_part("C:X.MSG"));
  EXPECT_FALSE(os2::has_directory_part("QVRN1.MSG"));
}

// Under code page 932 a character whose second byte is 0x5C ("\\") is one
// character of the name, never a separator (on the host the name is UTF-8);
// without a double-byte code page the byte separates.
TEST_F(Paths, DoubleByteTrailBackslash) {
  const std::string d = dir.path();
  const std::string kanji = "\x95\x5C";       // one character under code page 932
  const std::string host = "\xE8\xA1\xA8";    // the same character, U+8868, in UTF-8
  std::filesystem::create_directories(dir.file("d" + host));
  write_all(dir.file("d" + host + "/f.c"), "f");
  struct Case {
    const char* codepage;
    std::string name, expect;
    bool directory_part;
  };
  const Case cases[] = {
      {"932", d + "/d" + kanji + "\\f.c", d + "/d" + host + "/f.c", true},
      {"932", "Q:\\D" + kanji + "\\F.C", d + "/d" + host + "/f.c", true},
      {"932", d + "/d" + kanji, d + "/d" + host, true},
      {"932", kanji + ".c", host + ".c", false},
      {"932", "a" + kanji + "b.c", "a" + host + "b.c", false},
      {"0", kanji + ".c", "\xC3\xB2/.c", true},  // 850: 0x95 is U+00F2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codepage) + " " + c.name);
    setenv("TOOLSET_CODEPAGE", c.codepage, 1);
    std::string out;
    EXPECT_EQ(os2::host_path(c.name.c_str(), out), NO_ERROR);
    EXPECT_EQ(out, c.expect);
    EXPECT_EQ(os2::has_directory_part(c.name.c_str()), c.directory_part);
  }
  // A search along that directory: its last byte is no separator, so the
  // file's name is joined behind a "\\" of its own.
  setenv("TOOLSET_CODEPAGE", "932", 1);
  char found[512] = {};
  EXPECT_EQ(DosSearchPath(0, ("Q:\\d" + kanji).c_str(), "f.c", reinterpret_cast<PBYTE>(found), sizeof found),
            NO_ERROR);
  EXPECT_EQ(std::string(found), "Q:\\d" + kanji + "\\f.c");
  unsetenv("TOOLSET_CODEPAGE");
}

TEST_F(Paths, OpenAndDeleteGoThroughTheLayer) {
  HFILE h;
  ULONG action, n;
  char buf[8] = {};
  ASSERT_EQ(DosOpen("Q:\\SRC\\MAIN.C", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(std::string(buf, n), "main");
  DosClose(h);
  // A new file lands in the directory found case-insensitively.
  ASSERT_EQ(DosOpen("q:/src/inc/Made.h", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr),
            NO_ERROR);
  EXPECT_EQ(action, static_cast<ULONG>(FILE_CREATED));
  DosWrite(h, "x", 1, &n);
  DosClose(h);
  EXPECT_EQ(read_all(dir.file("Src/Inc/Made.h")), "x");
  EXPECT_EQ(DosDelete("Q:\\SRC\\INC\\MADE.H"), NO_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir.file("Src/Inc/Made.h")));
  EXPECT_EQ(DosDelete("R:\\x"), ERROR_INVALID_DRIVE);
}

}  // namespace

namespace {

// The names a search of `pattern` hands out, in order.
std::vector<std::string> found(const std::string& pattern) {
  std::vector<std::string> names;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  for (APIRET rc = DosFindFirst(pattern.c_str(), &h, FILE_NORMAL | FILE_DIRECTORY, &buf, sizeof buf, &count,
                                FIL_STANDARD);
       rc == NO_ERROR; rc = DosFindNext(h, &buf, sizeof buf, &count)) {
    names.push_back(std::string(buf.achName, buf.cchName));
    count = 1;
  }
  DosFindClose(h);
  return names;
}

APIRET create(const std::string& name, const std::string& text) {
  HFILE h = 0;
  ULONG action = 0, n = 0;
  APIRET rc = DosOpen(name.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
  if (rc != NO_ERROR) return rc;
  rc = DosWrite(h, text.data(), ULONG(text.size()), &n);
  DosClose(h);
  return rc;
}

}  // namespace

// Inside a program a name is text of its code page (850 unless
// TOOLSET_CODEPAGE says otherwise), on the host UTF-8: a file created as
// "caf\x82" (é in 850) is "café" on disk and is found as "caf\x82"; a host
// name the code page cannot hold is found with 0x1A in its place and cannot
// be named; under 932 a double-byte name crosses both ways; a name whose
// bytes are no text of the code page, or that grows too long as UTF-8, is
// refused with its error.
TEST_F(Paths, NamesAreCodePageTextInsideAndUtf8OnTheHost) {
  unsetenv("TOOLSET_CODEPAGE");
  const std::string q = "Q:\\";
  ASSERT_EQ(create(q + "caf\x82.txt", "cafe"), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("caf\xC3\xA9.txt")), "cafe");
  EXPECT_FALSE(std::filesystem::exists(dir.file("caf\x82.txt")));
  EXPECT_EQ(found(q + "*.txt"), std::vector<std::string>{"caf\x82.txt"});
  // Case folds the ASCII letters alone: CAF\x82 is the same file, CAF\x90 (É) not.
  EXPECT_EQ(found(q + "CAF\x82.TXT"), std::vector<std::string>{"caf\x82.txt"});
  EXPECT_EQ(found(q + "caf\x90.txt"), std::vector<std::string>{});

  // Full names, the current directory and real names come back in the code page.
  std::filesystem::create_directories(dir.file("d\xC3\xA9"));
  write_all(dir.file("d\xC3\xA9/f\xC3\xA9.c"), "f");
  char full[512] = {};
  ASSERT_EQ(DosQueryPathInfo((q + "d\x82\\f\x82.c").c_str(), FIL_QUERYFULLNAME, full, sizeof full), NO_ERROR);
  EXPECT_EQ(std::string(full), dir.path() + "/d\x82/f\x82.c");
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(DosSetDefaultDisk(17), NO_ERROR);  // Q:
  ASSERT_EQ(DosSetCurrentDir("Q:\\d\x82"), NO_ERROR);
  BYTE cur[256] = {};
  ULONG size = sizeof cur;
  ASSERT_EQ(DosQueryCurrentDir(0, cur, &size), NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cur)), "d\x82");
  EXPECT_EQ(found("f*.c"), std::vector<std::string>{"f\x82.c"});
  char real[512] = {};
  ASSERT_EQ(DosQueryRealName(reinterpret_cast<PCSZ>("f\x82.c"), reinterpret_cast<PBYTE>(real), sizeof real), NO_ERROR);
  EXPECT_EQ(std::string(real), dir.path() + "/d\x82/f\x82.c");
  std::filesystem::current_path(before);

  // A host name code page 850 lacks (the euro sign): found with 0x1A, which
  // no call takes.
  write_all(dir.file("\xE2\x82\xAC.dat"), "euro");
  EXPECT_EQ(found(q + "*.dat"), std::vector<std::string>{"\x1A.dat"});
  HFILE h = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen((q + "\x1A.dat").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            ERROR_INVALID_NAME);
  // 200 characters of 850 are 400 bytes of UTF-8: longer than a host name may be.
  EXPECT_EQ(create(q + std::string(200, '\x82'), "x"), ERROR_FILENAME_EXCED_RANGE);

  // Code page 932: a double-byte character, and a lead byte without its trail.
  setenv("TOOLSET_CODEPAGE", "932", 1);
  ASSERT_EQ(create(q + "\x95\x5C.c", "kanji"), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("\xE8\xA1\xA8.c")), "kanji");
  EXPECT_EQ(found(q + "*.c"), std::vector<std::string>{"\x95\x5C.c"});
  EXPECT_EQ(create(q + "a\x81", "x"), ERROR_INVALID_NAME);
  unsetenv("TOOLSET_CODEPAGE");
  EXPECT_EQ(os2::codepage_name("caf\xC3\xA9 \xE2\x82\xAC \xFF"), "caf\x82 \x1A \x1A");
}
