// DosFindFirst/DosFindNext/DosFindClose: wildcard rules, attribute filter,
// entry layout and the end of a search; DosQueryPathInfo.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "test_support.h"

using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

constexpr ULONG kAll = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;

// Every name a search yields, one entry per call.
std::vector<std::string> find_all(const std::string& wildcard, ULONG attrs, APIRET* first_rc = nullptr) {
  std::vector<std::string> names;
  // `HDIR_CREATE` asks `DosFindFirst` for a fresh handle. A successful search therefore owns a
  // handle that must be released with `DosFindClose` once `DosFindNext` stops returning
  // `NO_ERROR`.
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  // `count` is both input and output: it asks for one entry and comes back holding how many were
  // stored.
  ULONG count = 1;
  APIRET rc = DosFindFirst(wildcard.c_str(), &h, attrs, &buf, sizeof buf, &count, FIL_STANDARD);
  // The `DosFindFirst` result is handed back so callers can check error codes. On failure an empty
  // vector is returned and there is no handle to close.
  if (first_rc) *first_rc = rc;
  if (rc != NO_ERROR) return names;
  do {
    EXPECT_EQ(count, 1u);
    // The name is taken by `cchName` bytes rather than up to a NUL, so the length field itself is
    // what gets checked.
    names.emplace_back(buf.achName, buf.cchName);
    // Reset before every `DosFindNext`, because each call overwrites `count` with what it stored.
    count = 1;
  } while (DosFindNext(h, &buf, sizeof buf, &count) == NO_ERROR);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  return names;
}

// Each test gets a fresh scratch directory holding six four-byte files (their content is "data")
// and one subdirectory, `sub`. The `cbFile == 4` checks rely on that content.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.c", "b.cpp", "README", "two words.txt", "x.tar.gz", "Mixed.C"})
      write_all(dir.file(f), "data");
    std::filesystem::create_directory(dir.file("sub"));
  }
  ScratchDir dir;
};

TEST_F(FindTest, WildcardRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    V names;
  };
  // Results compare in the listed order: "." and ".." first, then names starting with uppercase
  // before lowercase. Matching ignores case ("*.c" finds "Mixed.C", "readme" finds "README").
  // "README.*" matches a name with no dot, and "sub?" shows a trailing ? may match nothing.
  const Case kCases[] = {
      {"*", V{".", "..", "Mixed.C", "README", "a.c", "b.cpp", "sub", "two words.txt", "x.tar.gz"}},
      {"*.*", V{".", "..", "Mixed.C", "README", "a.c", "b.cpp", "sub", "two words.txt", "x.tar.gz"}},
      {"*.c", V{"Mixed.C", "a.c"}},
      {"?.c", V{"a.c"}},
      {"b.???", V{"b.cpp"}},
      {"b.c??", V{"b.cpp"}},
      {"README.*", V{"README"}},
      {"readme", V{"README"}},
      {"*.gz", V{"x.tar.gz"}},
      {"sub?", V{"sub"}},
      {"two words.txt", V{"two words.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_all(dir.file(c.pattern), kAll), c.names);
  }
}

// `FILE_NORMAL` leaves directories out, so "s*" (which only matches "sub") yields nothing. Adding
// `MUST_HAVE_DIRECTORY` drops every plain file, leaving ".", ".." and "sub".
TEST_F(FindTest, DirectoriesOnlyWhenAsked) {
  EXPECT_EQ(find_all(dir.file("s*"), FILE_NORMAL), std::vector<std::string>{});
  EXPECT_EQ(find_all(dir.file("s*"), FILE_DIRECTORY), std::vector<std::string>{"sub"});
  EXPECT_EQ(find_all(dir.file("*"), FILE_DIRECTORY | MUST_HAVE_DIRECTORY),
            (std::vector<std::string>{".", "..", "sub"}));
}

TEST_F(FindTest, BackslashesAndErrors) {
  // A backslash before the pattern works as a separator, the same as '/'.
  std::string wildcard = dir.path() + "\\*.c";
  EXPECT_EQ(find_all(wildcard, kAll), (std::vector<std::string>{"Mixed.C", "a.c"}));

  APIRET rc;
  // A pattern that matches nothing fails in `DosFindFirst` itself with `ERROR_NO_MORE_FILES`,
  // while a missing directory gives `ERROR_PATH_NOT_FOUND`.
  find_all(dir.file("nothing*"), kAll, &rc);
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  find_all(dir.file("missing/*"), kAll, &rc);
  EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);

  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 buf;
  ULONG count = 1;
  // Level 2 is refused. The next call shows an 8-byte buffer cannot hold even one entry.
  EXPECT_EQ(DosFindFirst(dir.file("*").c_str(), &h, kAll, &buf, sizeof buf, &count, 2), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosFindFirst(dir.file("*").c_str(), &h, kAll, &buf, 8, &count, FIL_STANDARD), ERROR_BUFFER_OVERFLOW);
  count = 1;
  // 12345 is a handle no `DosFindFirst` here has returned.
  EXPECT_EQ(DosFindNext(12345, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(12345), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, SeveralEntriesPerCallAndTheEnd) {
  // A raw buffer receives several packed entries. Each one is read through a `FILEFINDBUF3`
  // pointer at an offset the test expects to be a multiple of 4, hence the alignment.
  alignas(4) unsigned char buf[4096];
  HDIR h = HDIR_CREATE;
  ULONG count = 3;
  // "*.c*" matches exactly three names, so asking for three returns them all and leaves the search
  // exhausted.
  ASSERT_EQ(DosFindFirst(dir.file("*.c*").c_str(), &h, kAll, buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
  ASSERT_EQ(count, 3u);
  std::vector<std::string> names;
  ULONG offset = 0;
  for (ULONG i = 0; i < count; ++i) {
    // Each entry starts at the running sum of the previous `oNextEntryOffset` values; only the
    // last entry has offset 0.
    auto* f = reinterpret_cast<FILEFINDBUF3*>(buf + offset);
    names.emplace_back(f->achName, f->cchName);
    EXPECT_EQ(f->achName[f->cchName], '\0');
    EXPECT_EQ(f->cbFile, 4u);
    EXPECT_EQ(f->oNextEntryOffset % 4, 0u);
    EXPECT_EQ(f->oNextEntryOffset == 0, i + 1 == count);
    offset += f->oNextEntryOffset;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.C", "a.c", "b.cpp"}));
  // An exhausted search reports `ERROR_NO_MORE_FILES` and sets `count` to 0 even though 5 were
  // asked for.
  count = 5;
  EXPECT_EQ(DosFindNext(h, buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
  // After the first close the handle no longer exists, so a second close is rejected.
  EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, SystemHandleIsReusedByTheNextSearch) {
  FILEFINDBUF3 buf;
  ULONG count = 1;
  // With `HDIR_SYSTEM` the handle keeps that value. A second `DosFindFirst` on it starts the new
  // pattern in place of the unclosed first search.
  HDIR h = HDIR_SYSTEM;
  ASSERT_EQ(DosFindFirst(dir.file("*.c").c_str(), &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
  EXPECT_EQ(h, static_cast<HDIR>(HDIR_SYSTEM));
  EXPECT_EQ(std::string(buf.achName), "Mixed.C");
  ASSERT_EQ(DosFindFirst(dir.file("b*").c_str(), &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
  EXPECT_EQ(std::string(buf.achName), "b.cpp");
  EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
}

TEST_F(FindTest, QueryPathInfo) {
  FILESTATUS3 fs;
  ASSERT_EQ(DosQueryPathInfo(dir.file("a.c").c_str(), FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.cbFile, 4u);
  EXPECT_EQ(fs.attrFile & FILE_DIRECTORY, 0u);
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  // `FDATE` years count from 1980. The file was just written, so its year must equal the current
  // local year.
  EXPECT_EQ(fs.fdateLastWrite.year + 1980, lt.tm_year + 1900);
  ASSERT_EQ(DosQueryPathInfo(dir.file("sub").c_str(), FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_NE(fs.attrFile & FILE_DIRECTORY, 0u);

  EXPECT_EQ(DosQueryPathInfo(dir.file("none").c_str(), FIL_STANDARD, &fs, sizeof fs), ERROR_FILE_NOT_FOUND);
  // A missing file and a missing directory on the way to it give different codes.
  EXPECT_EQ(DosQueryPathInfo(dir.file("none/x").c_str(), FIL_STANDARD, &fs, sizeof fs), ERROR_PATH_NOT_FOUND);
  // 4 bytes cannot hold a `FILESTATUS3`; level 7 is unknown.
  EXPECT_EQ(DosQueryPathInfo(dir.file("a.c").c_str(), FIL_STANDARD, &fs, 4), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryPathInfo(dir.file("a.c").c_str(), 7, &fs, sizeof fs), ERROR_INVALID_LEVEL);
}

TEST_F(FindTest, FullNames) {
  const std::filesystem::path saved = std::filesystem::current_path();
  // Relative names below resolve against `sub`. `d` is the canonical form of the scratch path,
  // which is what relative names come back under; an absolute input keeps its own prefix
  // (`dir.path()`).
  std::filesystem::current_path(dir.file("sub"));
  const std::string d = std::filesystem::canonical(dir.path()).string();
  struct Case {
    std::string name;
    std::string full;
  } cases[] = {
      {".", d + "/sub"},
      {"..", d},
      {"new.c", d + "/sub/new.c"},            // need not exist
      {"..\\mixed.c", d + "/Mixed.C"},        // found ignoring case
      {"../sub/./../a.c", d + "/a.c"},
      {dir.file("sub/../b.cpp"), dir.path() + "/b.cpp"},
      {"/../..", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[CCHMAXPATH];
    ASSERT_EQ(DosQueryPathInfo(c.name.c_str(), FIL_QUERYFULLNAME, buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), c.full);
  }
  // The text and its NUL must fit.
  std::vector<char> buf(d.size() + 4 + 1, 'x');
  // The full name of "." is `d` plus "/sub", 4 more characters. With `d` = "/tmp/x" that is 10
  // characters plus NUL = 11 bytes, so a size of 10 must fail and 11 must succeed.
  EXPECT_EQ(DosQueryPathInfo(".", FIL_QUERYFULLNAME, buf.data(), static_cast<ULONG>(buf.size() - 1)),
            ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryPathInfo(".", FIL_QUERYFULLNAME, buf.data(), static_cast<ULONG>(buf.size())), NO_ERROR);
  // A null buffer and an empty name are each rejected before any resolving.
  EXPECT_EQ(DosQueryPathInfo(".", FIL_QUERYFULLNAME, nullptr, 100), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryPathInfo("", FIL_QUERYFULLNAME, buf.data(), static_cast<ULONG>(buf.size())), ERROR_INVALID_NAME);
  // Restores the working directory so later tests see relative paths as before.
  std::filesystem::current_path(saved);
}

}  // namespace
