// The path layer: separators, drive mapping, case-insensitive fallback, and
// DosOpen/DosDelete going through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
// character of the name, never a separator; without a double-byte code page
// the byte separates.
TEST_F(Paths, DoubleByteTrailBackslash) {
  const std::string d = dir.path();
  const std::string kanji = "\x95\x5C";  // one character under code page 932
  std::filesystem::create_directories(dir.file("d" + kanji));
  write_all(dir.file("d" + kanji + "/f.c"), "f");
  struct Case {
    const char* codepage;
    std::string name, expect;
    bool directory_part;
  };
  const Case cases[] = {
      {"932", d + "/d" + kanji + "\\f.c", d + "/d" + kanji + "/f.c", true},
      {"932", "Q:\\D" + kanji + "\\F.C", d + "/d" + kanji + "/f.c", true},
      {"932", d + "/d" + kanji, d + "/d" + kanji, true},
      {"932", kanji + ".c", kanji + ".c", false},
      {"932", "a" + kanji + "b.c", "a" + kanji + "b.c", false},
      {"0", kanji + ".c", "\x95/.c", true},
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
