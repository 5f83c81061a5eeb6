// DosSearchPath over real directories, both list forms, and its failure
// codes; DosQueryModuleName of the program itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os2/bsedos.h"
#include "os2/seam.h"
#include "test_support.h"

using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

// Three copies of both.txt (in one, Two and cwd) let the search order decide which copy is found.
// Q: maps to the scratch directory, and the current directory moves into cwd so
// SEARCH_CUR_DIRECTORY finds that copy.
class SearchPath : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("one"));
    std::filesystem::create_directories(dir.file("Two/Sub"));
    std::filesystem::create_directories(dir.file("cwd"));
    write_all(dir.file("Two/Rules.pro"), "two");
    write_all(dir.file("one/both.txt"), "one");
    write_all(dir.file("Two/both.txt"), "two");
    write_all(dir.file("cwd/both.txt"), "cwd");
    setenv("TOOLSET_DRIVE_Q", dir.path().c_str(), 1);
    // The current directory is process-wide, so it is saved here and restored in TearDown.
    saved_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.file("cwd"));
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd);
    unsetenv("TOOLSET_DRIVE_Q");
    unsetenv("SEARCHTEST");
    // Also ends any failure injected with SeamFailSearchPath.
    SeamReset();
  }
  ScratchDir dir;
  std::filesystem::path saved_cwd;
};

TEST_F(SearchPath, FindsTheFirstDirectoryHoldingTheName) {
  const std::string d = dir.path();
  // Read after SetUp has moved into the cwd subdirectory, so this is that subdirectory's path.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    ULONG flags;
    std::string list;  // the list, or for SEARCH_ENVIRONMENT the variable's value
    std::string file;
    APIRET rc;
    std::string found;
  };
  // The result is the list entry exactly as written, joined to the file name exactly as given. A
  // "\\" is added unless the entry already ends in "/": d + "/one" gives d + "/one\\both.txt",
  // while d + "/Two/" gives d + "/Two/both.txt".
  const Case cases[] = {
      {SEARCH_PATH, d + "/one;" + d + "/Two", "both.txt", NO_ERROR, d + "/one\\both.txt"},
      {SEARCH_PATH, d + "/Two/;" + d + "/one", "both.txt", NO_ERROR, d + "/Two/both.txt"},
      // Empty entries are skipped; the name is found ignoring case.
      {SEARCH_PATH, ";;" + d + "/one;;" + d + "\\two;", "RULES.PRO", NO_ERROR, d + "\\two\\RULES.PRO"},
      {SEARCH_PATH, "Q:\\one;Q:\\Two", "rules.pro", NO_ERROR, "Q:\\Two\\rules.pro"},
      // A list without ';' splits at ':' (as PATH), except at a drive's colon.
      {SEARCH_PATH, d + "/one:" + d + "/Two", "rules.pro", NO_ERROR, d + "/Two\\rules.pro"},
      {SEARCH_PATH, d + "/nothing:" + d + "/one", "both.txt", NO_ERROR, d + "/one\\both.txt"},
      {SEARCH_PATH, "Q:\\Two", "rules.pro", NO_ERROR, "Q:\\Two\\rules.pro"},
      {SEARCH_CUR_DIRECTORY, d + "/one", "both.txt", NO_ERROR, cwd + "\\both.txt"},
      {SEARCH_PATH, d + "/one", "rules.pro", ERROR_FILE_NOT_FOUND, ""},
      {SEARCH_PATH, "", "both.txt", ERROR_FILE_NOT_FOUND, ""},
      {SEARCH_CUR_DIRECTORY, "", "rules.pro", ERROR_FILE_NOT_FOUND, ""},
      // A drive that maps nowhere holds nothing.
      {SEARCH_PATH, "R:\\x;" + d + "/Two", "rules.pro", NO_ERROR, d + "/Two\\rules.pro"},
      // A directory entry is found too.
      {SEARCH_PATH, d, "two", NO_ERROR, d + "\\two"},
      // Wildcards match files only; the name found keeps them.
      {SEARCH_PATH, d + "/one;" + d + "/Two", "*.PRO", NO_ERROR, d + "/Two\\*.PRO"},
      {SEARCH_PATH, d, "T*", ERROR_FILE_NOT_FOUND, ""},
      {SEARCH_ENVIRONMENT, d + "/one;" + d + "/Two", "rules.pro", NO_ERROR, d + "/Two\\rules.pro"},
      {SEARCH_ENVIRONMENT | SEARCH_CUR_DIRECTORY, d + "/one", "both.txt", NO_ERROR, cwd + "\\both.txt"},
      {SEARCH_ENVIRONMENT, d + "/one", "nothing", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " " + c.file);
    // Starts as "untouched" so a failed search can be seen writing nothing.
    char buf[CCHMAXPATH] = "untouched";
    APIRET rc;
    // With SEARCH_ENVIRONMENT the list argument is a variable's name, so the case's list is stored
    // in SEARCHTEST first.
    if (c.flags & SEARCH_ENVIRONMENT) {
      setenv("SEARCHTEST", c.list.c_str(), 1);
      rc = DosSearchPath(c.flags, "SEARCHTEST", c.file.c_str(), reinterpret_cast<PBYTE>(buf), sizeof buf);
    } else {
      rc = DosSearchPath(c.flags, c.list.c_str(), c.file.c_str(), reinterpret_cast<PBYTE>(buf), sizeof buf);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(std::string(buf), rc == NO_ERROR ? c.found : "untouched");
  }
}

TEST_F(SearchPath, FailureCodes) {
  const std::string list = dir.path() + "/Two";
  char buf[CCHMAXPATH];
  PBYTE b = reinterpret_cast<PBYTE>(buf);
  unsetenv("SEARCHTEST");
  // An unset variable gets its own code, ERROR_ENVVAR_NOT_FOUND, while an empty variable name is a
  // parameter error.
  EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "SEARCHTEST", "rules.pro", b, sizeof buf), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "", "rules.pro", b, sizeof buf), ERROR_INVALID_PARAMETER);
  // The flags value 0x10, a null list, an empty file name and a null buffer are each refused as
  // parameter errors.
  EXPECT_EQ(DosSearchPath(0x10, list.c_str(), "rules.pro", b, sizeof buf), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, nullptr, "rules.pro", b, sizeof buf), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "", b, sizeof buf), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "rules.pro", nullptr, sizeof buf), ERROR_INVALID_PARAMETER);
  // The name and its NUL must fit: one byte short overflows and writes nothing.
  const std::string found = list + "\\rules.pro";
  std::memset(buf, 'x', sizeof buf);
  // found.size() bytes hold the name but not its NUL, so the call overflows; buf[0] still being
  // 'x' shows nothing was written.
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "rules.pro", b, found.size()), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "rules.pro", b, found.size() + 1), NO_ERROR);
  EXPECT_EQ(std::string(buf), found);
  // An injected failure is returned until the injection ends.
  SeamFailSearchPath(ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "rules.pro", b, sizeof buf), ERROR_INVALID_DRIVE);
  // Passing 0 ends the injection.
  SeamFailSearchPath(0);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "rules.pro", b, sizeof buf), NO_ERROR);
}

TEST(ModuleName, TheProgramsOwnModule) {
  PPIB pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  char name[CCHMAXPATH];
  // pib_hmte is the program's own module handle. Its name must match /proc/self/exe with symlinks
  // resolved.
  ASSERT_EQ(DosQueryModuleName(pib->pib_hmte, sizeof name, name), NO_ERROR);
  EXPECT_EQ(std::filesystem::path(name), std::filesystem::canonical("/proc/self/exe"));
  // Adding 7 to the program's handle gives a value that names no module.
  EXPECT_EQ(DosQueryModuleName(pib->pib_hmte + 7, sizeof name, name), ERROR_INVALID_HANDLE);
  // A 3-byte buffer is reported as ERROR_BAD_LENGTH, not as a buffer overflow.
  EXPECT_EQ(DosQueryModuleName(pib->pib_hmte, 3, name), ERROR_BAD_LENGTH);
  EXPECT_EQ(DosQueryModuleName(pib->pib_hmte, sizeof name, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
