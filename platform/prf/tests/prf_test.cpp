// The Prf API over profile files: query and write semantics, the file an
// independent reader sees, sharing between processes and interrupted writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "prf_fixture.h"
#include "os2/prf_fixtures.h"
#include "../dos/syscalls.h"
#include "os2/bseerr.h"
#include "os2/pm_win.h"

namespace {

// Runs prf_format.py. Given input, it pipes the input to the script and returns "" on exit status
// 0, otherwise "failed". Without input, it returns the script's output, with a marker appended on
// a non-zero exit so that comparisons fail.
std::string run_python(const std::string& args, const std::string& input = "") {
  std::string command = std::string(PYTHON3) + " " + TEST_SOURCE_DIR "/prf_format.py " + args;
  if (!input.empty()) {
    FILE* p = popen(command.c_str(), "w");
    std::fwrite(input.data(), 1, input.size(), p);
    return pclose(p) == 0 ? "" : "failed";
  }
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) out += "<exit status non-zero>";
  return out;
}

// Two lowercase digits per byte, high nibble first: byte 0x0a gives "0a".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The keys the toolset keeps, with values of the stored kinds.
struct KeyRow {
  const char* app;
  const char* key;
  std::string value;  // bytes as stored (strings with their NUL)
};

// Values carry embedded NULs and high bytes, so both readers must handle raw byte counts, not C
// strings.
std::vector<KeyRow> toolset_keys() {
  std::string options(152, '\0');
  // Each byte is i * 7 kept to 8 bits: index 40 gives 280, stored as 24.
  for (size_t i = 0; i < options.size(); ++i) options[i] = char(i * 7);
  std::string marks("\x01\x90\x08\x00PROG.EXE\x03\x10\x03\x00" "f()", 17);
  std::string prefs("\x0a\x00\x14\x00\xf4\x01\x90\x01", 8);
  return {
      {"PM_ControlPanel", "LogoDisplayTime", std::string("0", 2)},
      {"SYLVO", "LOC SYLVO INI", std::string("C:\\OS2\\SYLVO.INI", 17)},
      {"PROG.EXE", "OPTIONS", options},
      {"PROG.EXE", "PROGRAM", marks},
      {"C:\\TOOLS\\VORNDALE.EXE", "PREFERENCES", prefs},
      {"PM_SPOOLER", "PRINTER", std::string("LPT1Q;", 7)},
      {"PM_SPOOLER_PRINTER", "LPT1Q", std::string("LPT1;PSCRIPT.Generic;LPT1Q;;", 29)},
      {"PRODUCT", "DISK", std::string("1", 2)},
      {"ZEQCPP201", "OPTIONS", std::string("\xff\xff\xfd\x05", 4)},
      {"ZEQCPP201", "DIR", std::string("C:\\ZEQCPP", 10)},
  };
}

// Rows are written in order, and the expected listing is built in that same order, because the
// file keeps insertion order.
TEST_F(PrfDirTest, IndependentReaderAgreesWithWhatPrfWrote) {
  HINI hini = PrfOpenProfile(0, path("PRIVATE.INI").c_str());
  ASSERT_NE(hini, 0u);
  std::string expected;
  for (const KeyRow& row : toolset_keys()) {
    ASSERT_TRUE(PrfWriteProfileData(hini, row.app, row.key, row.value.data(), ULONG(row.value.size())));
    expected += std::string(row.app) + "\t" + row.key + "\t" + hex(row.value) + "\n";
  }
  // Rewriting an existing key keeps its place; writing a string adds its NUL.
  ASSERT_TRUE(PrfWriteProfileString(hini, "PM_ControlPanel", "LogoDisplayTime", "0"));
  // The rewritten value equals the stored one, so set reports no change and the listing still
  // matches the rows.
  EXPECT_EQ(run_python("dump " + path("PRIVATE.INI")), expected);
  EXPECT_TRUE(PrfCloseProfile(hini));
}

TEST_F(PrfDirTest, PrfReadsWhatTheIndependentWriterWrote) {
  std::string listing;
  for (const KeyRow& row : toolset_keys())
    listing += std::string(row.app) + "\t" + row.key + "\t" + hex(row.value) + "\n";
  // In write mode, run_python returns "" only when the script exits with status 0.
  ASSERT_EQ(run_python("write " + path("KITSET.INI"), listing), "");
  HINI hini = PrfOpenProfile(0, path("KITSET.INI").c_str());
  ASSERT_NE(hini, 0u);
  for (const KeyRow& row : toolset_keys()) {
    SCOPED_TRACE(std::string(row.app) + "/" + row.key);
    // The buffer is 4 bytes longer than the value and pre-filled, so cb must come back as the
    // exact value length.
    std::string buf(row.value.size() + 4, '?');
    ULONG cb = ULONG(buf.size());
    EXPECT_TRUE(PrfQueryProfileData(hini, row.app, row.key, buf.data(), &cb));
    EXPECT_EQ(buf.substr(0, cb), row.value);
  }
  // The stored "1" plus its NUL parses as 1.
  EXPECT_EQ(PrfQueryProfileInt(hini, "PRODUCT", "DISK", 0), 1);
  PrfCloseProfile(hini);
}

TEST_F(PrfDirTest, QueriesCopyAndReportAsCallersExpect) {
  HINI hini = HINI_USERPROFILE;
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "text", "abcdef"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "neg", " -42x"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "word", "many"));
  ASSERT_TRUE(PrfWriteProfileData(hini, "A", "prefs7", "1234567", 7));

  struct StringCase {
    const char* key;
    const char* dflt;
    ULONG cb;
    ULONG result;
    const char* text;
  };
  const StringCase strings[] = {
      {"text", "d", 100, 7, "abcdef"},  // count includes the NUL
      {"text", "d", 4, 4, "abc"},       // cb - 1 bytes and a NUL
      {"text", "d", 1, 1, ""},
      {"none", "dflt", 100, 5, "dflt"},
      {"none", "dflt", 3, 3, "df"},
      {"none", nullptr, 100, 0, ""},
  };
  // With cb 4, "abcdef" copies min(6, 3) = 3 bytes and a NUL and returns 4. A missing key with a
  // null default returns 0 and an empty buffer.
  for (const StringCase& c : strings) {
    SCOPED_TRACE(std::string(c.key) + " cb=" + std::to_string(c.cb));
    char buf[100];
    // Pre-filling with '#' makes EXPECT_STREQ fail unless a NUL was written.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(PrfQueryProfileString(hini, "A", c.key, c.dflt, buf, c.cb), c.result);
    EXPECT_STREQ(buf, c.text);
  }

  // " -42x" skips the blank, takes the sign and the digits 42, and stops at x. "many" has no
  // digits and gives 0, not the default.
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "neg", 5), -42);
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "word", 5), 0);
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "none", -1), -1);
  EXPECT_EQ(PrfQueryProfileInt(hini, "nobody", "none", -1), -1);

  ULONG size = 0;
  EXPECT_TRUE(PrfQueryProfileSize(hini, "A", "text", &size));
  EXPECT_EQ(size, 7u);
  EXPECT_FALSE(PrfQueryProfileSize(hini, "A", "none", &size));

  // A caller wanting exactly 8 bytes sees 7 and keeps its zeros; one wanting 4
  // of a longer value gets FALSE and the 4 that fitted.
  char prefs[8] = {};
  ULONG cb = sizeof prefs;
  EXPECT_TRUE(PrfQueryProfileData(hini, "A", "prefs7", prefs, &cb));
  EXPECT_EQ(cb, 7u);
  char four[4];
  cb = sizeof four;
  EXPECT_FALSE(PrfQueryProfileData(hini, "A", "prefs7", four, &cb));
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(std::string(four, 4), "1234");

  // Name lists: applications, then the keys of one.
  char list[64];
  ASSERT_TRUE(PrfQueryProfileSize(hini, nullptr, nullptr, &size));
  // The application list is "A", its NUL and a final NUL: 3 bytes.
  EXPECT_EQ(size, 3u);
  cb = sizeof list;
  ASSERT_TRUE(PrfQueryProfileData(hini, "A", nullptr, list, &cb));
  // The keys come in insertion order, each ended by a NUL, followed by one more NUL: 22 bytes.
  EXPECT_EQ(std::string(list, cb), std::string("text\0neg\0word\0prefs7\0\0", 22));
}

TEST_F(PrfDirTest, DeletesKeysAndApplications) {
  HINI hini = HINI_USERPROFILE;
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k1", "1"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k2", "2"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "B", "k1", "3"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k1", nullptr));
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "k1", -1), -1);
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "k2", -1), 2);
  ASSERT_TRUE(PrfWriteProfileData(hini, "A", nullptr, nullptr, 0));
  EXPECT_EQ(PrfQueryProfileInt(hini, "A", "k2", -1), -1);
  EXPECT_EQ(PrfQueryProfileInt(hini, "B", "k1", -1), 3);
  // Names are bytes compared exactly.
  EXPECT_EQ(PrfQueryProfileInt(hini, "b", "k1", -1), -1);
  // A null or empty application name is refused before any file is touched.
  EXPECT_FALSE(PrfWriteProfileString(hini, nullptr, "k", "v"));
  EXPECT_FALSE(PrfWriteProfileString(hini, "", "k", "v"));
}

// HINI_PROFILE looks in OS2.INI and then OS2SYS.INI, and the first match wins. Writes through it
// go to OS2.INI, so the user value 2000 shadows the system value 0.
TEST_F(PrfDirTest, ProfileHandleQueriesUserThenSystemAndWritesUser) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
  EXPECT_EQ(PrfQueryProfileInt(HINI_PROFILE, "PM_ControlPanel", "LogoDisplayTime", -1), 0);
  EXPECT_EQ(PrfQueryProfileInt(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", -1), -1);
  ASSERT_TRUE(PrfWriteProfileString(HINI_PROFILE, "PM_ControlPanel", "LogoDisplayTime", "2000"));
  EXPECT_EQ(PrfQueryProfileInt(HINI_PROFILE, "PM_ControlPanel", "LogoDisplayTime", -1), 2000);
  EXPECT_EQ(PrfQueryProfileInt(HINI_SYSTEMPROFILE, "PM_ControlPanel", "LogoDisplayTime", -1), 0);
  EXPECT_TRUE(std::filesystem::exists(path("OS2.INI")));
  EXPECT_TRUE(std::filesystem::exists(path("OS2SYS.INI")));
}

TEST_F(PrfDirTest, FixturesSeedTheLogoTimeAndAPrinter) {
  // The logo time was seeded only into the user profile, and HINI_PROFILE finds it there first.
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  EXPECT_EQ(PrfQueryProfileInt(HINI_PROFILE, "PM_ControlPanel", "LogoDisplayTime", -1), 0);
  char printer[64], description[128];
  ASSERT_GT(PrfQueryProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER", "PRINTER", nullptr, printer, sizeof printer), 0u);
  EXPECT_STREQ(printer, "PRINTER1;");
  ASSERT_GT(PrfQueryProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER_PRINTER", "PRINTER1", nullptr, description,
                                  sizeof description),
            0u);
  EXPECT_STREQ(description, "LPT1;PSCRIPT.Generic PostScript Printer;PRINTER1;;");
}

TEST_F(PrfDirTest, OpenCreatesMissingFilesAndRefusesBadOnes) {
  HINI hini = PrfOpenProfile(0, path("new.ini").c_str());
  ASSERT_NE(hini, 0u);
  // A missing file is created holding the empty profile: magic and a zero count, 8 bytes.
  EXPECT_EQ(read_bytes(path("new.ini")), std::string("PRF1\0\0\0\0", 8));
  EXPECT_TRUE(PrfCloseProfile(hini));
  // The first close erased the handle from the table, so a second close and a later write both
  // find nothing and fail.
  EXPECT_FALSE(PrfCloseProfile(hini));
  EXPECT_FALSE(PrfWriteProfileString(hini, "A", "k", "v"));  // closed handle

  write_bytes(path("bad.ini"), "not a profile");
  EXPECT_EQ(PrfOpenProfile(0, path("bad.ini").c_str()), 0u);
  // A refused file is left byte for byte as it was.
  EXPECT_EQ(read_bytes(path("bad.ini")), "not a profile");
  EXPECT_EQ(PrfOpenProfile(0, (dir_ + "/missing-dir/x.ini").c_str()), 0u);
  EXPECT_EQ(PrfOpenProfile(0, dir_.c_str()), 0u);
  EXPECT_EQ(PrfOpenProfile(0, ""), 0u);
}

TEST_F(PrfDirTest, OpenFindsAFileCreatedUnderAnotherCase) {
  HINI lower = PrfOpenProfile(0, path("sylvo.ini").c_str());
  ASSERT_TRUE(PrfWriteProfileString(lower, "PROG.EXE", "OPTIONS", "x"));
  // A backslash path with different case resolves to the lower-case file already on disk. No
  // second file is created, and the query returns 2 for "x" and its NUL.
  HINI upper = PrfOpenProfile(0, (dir_ + "\\SYLVO.INI").c_str());
  ASSERT_NE(upper, 0u);
  char buf[8];
  EXPECT_EQ(PrfQueryProfileString(upper, "PROG.EXE", "OPTIONS", "", buf, sizeof buf), 2u);
  EXPECT_FALSE(std::filesystem::exists(path("SYLVO.INI")));
  PrfCloseProfile(lower);
  PrfCloseProfile(upper);
}

// Each open makes its own ProfileFile. A query through one handle re-reads the file because its
// stamp changed after a write through the other.
TEST_F(PrfDirTest, QueriesSeeChangesMadeThroughAnotherHandle) {
  HINI a = PrfOpenProfile(0, path("shared.ini").c_str());
  HINI b = PrfOpenProfile(0, path("shared.ini").c_str());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(PrfWriteProfileString(a, "APP", "k", "1"));
  EXPECT_EQ(PrfQueryProfileInt(b, "APP", "k", -1), 1);
  ASSERT_TRUE(PrfWriteProfileString(b, "APP", "k", "2"));
  EXPECT_EQ(PrfQueryProfileInt(a, "APP", "k", -1), 2);
  PrfCloseProfile(a);
  PrfCloseProfile(b);
}

TEST_F(PrfDirTest, FailedWritesLeaveThePreviousContents) {
  HINI hini = PrfOpenProfile(0, path("p.ini").c_str());
  ASSERT_TRUE(PrfWriteProfileString(hini, "APP", "k", "old"));
  const std::string before = read_bytes(path("p.ini"));
  struct Failure {
    const char* what;
    void (*inject)();
    APIRET cause;  // the id WinGetLastError reports
  };
  const Failure failures[] = {
      {"disk full", [] { os2::sys::calls().write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; }; },
       ERROR_DISK_FULL},
      {"short writes, then full",
       [] {
         // The counter lives across calls: odd calls write at most 3 bytes, and even calls fail
         // with ENOSPC. The first call writes 3 bytes and the second fails.
         os2::sys::calls().write = [](int fd, const void* d, size_t n) -> ssize_t {
           static int calls = 0;
           if (++calls % 2 == 0) { errno = ENOSPC; return -1; }
           return ::write(fd, d, n > 3 ? 3 : n);
         };
       },
       ERROR_DISK_FULL},
      {"fsync fails", [] { os2::sys::calls().fsync = [](int) { errno = EIO; return -1; }; }, ERROR_INVALID_FUNCTION},
      {"rename fails", [] { os2::sys::calls().rename = [](const char*, const char*) { errno = EXDEV; return -1; }; },
       ERROR_INVALID_FUNCTION},
      {"no file can be opened", [] { os2::sys::calls().open = [](const char*, int, mode_t) { errno = EMFILE; return -1; }; },
       ERROR_TOO_MANY_OPEN_FILES},
      {"the new file cannot be created",
       [] {
         // Only opens that create a file fail, which hits the scratch file alone.
         os2::sys::calls().open = [](const char* path, int flags, mode_t mode) {
           if (flags & O_CREAT) { errno = EACCES; return -1; }
           return ::open(path, flags, mode);
         };
       },
       ERROR_ACCESS_DENIED},
      {"the profile cannot be read",
       [] {
         os2::sys::calls().open = [](const char* path, int flags, mode_t mode) {
           // Plain opens fail, which stops the read of the current profile. Creating and directory
           // opens still go through.
           if (!(flags & (O_CREAT | O_DIRECTORY))) { errno = EACCES; return -1; }
           return ::open(path, flags, mode);
         };
       },
       ERROR_ACCESS_DENIED},
      {"the directory cannot be locked",
       [] {
         os2::sys::calls().open = [](const char* path, int flags, mode_t mode) {
           // Only directory opens fail, which is the open that takes the lock.
           if (flags & O_DIRECTORY) { errno = EACCES; return -1; }
           return ::open(path, flags, mode);
         };
       },
       ERROR_ACCESS_DENIED},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    f.inject();
    EXPECT_FALSE(PrfWriteProfileString(hini, "APP", "k", "a much longer new value"));
    // The result packs the severity in the high 16 bits and the OS/2 code in the low ones, as
    // fail() stores them.
    const ERRORID error = WinGetLastError(0);
    // The real calls are restored before the checks, because the reads and the query below need a
    // working open and write.
    os2::sys::reset_calls();
    EXPECT_EQ(ERRORIDERROR(error), f.cause);
    EXPECT_EQ(ERRORIDSEV(error), SEVERITY_ERROR);
    EXPECT_EQ(read_bytes(path("p.ini")), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"p.ini"}) << "the scratch file is removed";
    char buf[32];
    // The old value is still served: "old" plus its NUL is 4 bytes.
    EXPECT_EQ(PrfQueryProfileString(hini, "APP", "k", "", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "old");
  }
  // With every entry restored, the same handle writes again.
  EXPECT_TRUE(PrfWriteProfileString(hini, "APP", "k", "new"));
  PrfCloseProfile(hini);
}

// A profile is written through a scratch file made new beside it: files of
// the names it would take (and of the name it once took) are passed over,
// and stay as they were whether the write succeeds or fails.
TEST_F(PrfDirTest, FilesNamedLikeTheScratchFileStay) {
  const std::string pid = std::to_string(getpid());
  // These are the names the scratch file would try first, plus a plain .tmp. Filling them forces
  // the write to create a further name.
  const std::vector<std::string> theirs = {"p.ini.tmp", "p.ini.tmp" + pid, "p.ini.tmp" + pid + ".1"};
  for (const std::string& name : theirs) write_bytes(path(name), "the user's own");
  HINI hini = PrfOpenProfile(0, path("p.ini").c_str());
  ASSERT_NE(hini, 0u);
  ASSERT_TRUE(PrfWriteProfileString(hini, "APP", "k", "new"));
  // "new" has no digits, so the integer query gives 0. The string query returning 4 shows the
  // write went through.
  EXPECT_EQ(PrfQueryProfileInt(hini, "APP", "k", 0), 0);
  char buf[8];
  EXPECT_EQ(PrfQueryProfileString(hini, "APP", "k", "", buf, sizeof buf), 4u);
  // The next write fails on a full disk, checking that cleanup after a failure also spares these
  // files.
  os2::sys::calls().write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
  EXPECT_FALSE(PrfWriteProfileString(hini, "APP", "k", "newer"));
  os2::sys::reset_calls();
  for (const std::string& name : theirs) EXPECT_EQ(read_bytes(path(name)), "the user's own") << name;
  std::vector<std::string> all = theirs;
  all.push_back("p.ini");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(entries(), all) << "nothing of the writes is left";
  PrfCloseProfile(hini);
}

// A profile that cannot be opened tells why: a directory of its name is no
// file to read, a file that is no profile holds no valid data.
TEST_F(PrfDirTest, AProfileThatCannotBeOpenedTellsWhy) {
  std::filesystem::create_directory(path("dir.ini"));
  write_bytes(path("bad.ini"), "not a profile");
  const std::pair<const char*, APIRET> cases[] = {{"dir.ini", ERROR_ACCESS_DENIED}, {"bad.ini", ERROR_INVALID_DATA}};
  for (const auto& [name, cause] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PrfOpenProfile(0, path(name).c_str()), 0u);
    EXPECT_EQ(ERRORIDERROR(WinGetLastError(0)), cause);
  }
  HINI good = PrfOpenProfile(0, path("good.ini").c_str());
  ASSERT_NE(good, 0u);
  EXPECT_EQ(WinGetLastError(0), 0u);
  PrfCloseProfile(good);
}

TEST_F(PrfDirTest, KilledWriterLeavesThePreviousContents) {
  HINI hini = PrfOpenProfile(0, path("p.ini").c_str());
  ASSERT_TRUE(PrfWriteProfileString(hini, "APP", "k", "old"));
  const std::string before = read_bytes(path("p.ini"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child shares the handle table from before the fork. It writes half of the first buffer
  // into the scratch file and kills itself while still holding the directory lock.
  if (child == 0) {
    // Writes part of the new file, then dies.
    os2::sys::calls().write = [](int fd, const void* d, size_t n) -> ssize_t {
      ::write(fd, d, n / 2);
      raise(SIGKILL);
      return -1;
    };
    PrfWriteProfileData(hini, "APP", "k", std::string(4096, 'x').data(), 4096);
    // _exit skips destructors and exit handlers, so the child never runs the test framework's
    // shutdown. The write normally never returns here.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFSIGNALED confirms the child died by the signal rather than exiting.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_bytes(path("p.ini")), before);
  // The dump shows only the key written before the fork.
  EXPECT_EQ(run_python("dump " + path("p.ini")), "APP\tk\t6f6c6400\n");
  // The lock died with the writer; the next write goes through.
  EXPECT_TRUE(PrfWriteProfileString(hini, "APP", "k2", "after"));
  // "after" holds no digits, so the integer query gives 0. A null buffer returns 0 without
  // copying, and the full string is 6 bytes with its NUL.
  EXPECT_EQ(PrfQueryProfileInt(hini, "APP", "k2", 0), 0);
  EXPECT_EQ(PrfQueryProfileString(hini, "APP", "k2", "", nullptr, 0), 0u);
  char buf[16];
  EXPECT_EQ(PrfQueryProfileString(hini, "APP", "k2", "", buf, sizeof buf), 6u);
  PrfCloseProfile(hini);
}

TEST_F(PrfDirTest, ConcurrentWritersLoseNoKey) {
  constexpr int kWriters = 3;
  constexpr int kKeysEach = 60;
  const std::string file = path("shared.ini");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child opens its own handle after the fork and writes 60 keys, alternating between
      // EVEN and ODD.
      HINI hini = PrfOpenProfile(0, file.c_str());
      bool ok = hini != 0;
      for (int k = 0; k < kKeysEach && ok; ++k) {
        std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        ok = PrfWriteProfileString(hini, k % 2 ? "ODD" : "EVEN", key.c_str(), key.c_str());
      }
      // The exit status is 1 when the open or any write failed. The parent checks it below.
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // Threads of this process write at the same time.
  HINI hini = PrfOpenProfile(0, file.c_str());
  ASSERT_NE(hini, 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([=] {
      for (int k = 0; k < kKeysEach; ++k) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        PrfWriteProfileString(hini, "THREADS", key.c_str(), key.c_str());
      }
    });
  for (auto& t : threads) t.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ULONG size = 0;
  for (const char* app : {"ODD", "EVEN"}) {
    // Both applications must exist before each key is counted.
    ASSERT_TRUE(PrfQueryProfileSize(hini, app, nullptr, &size));
  }
  int found = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      char buf[32];
      // The default is null, so a missing key returns 0 and adds nothing to found.
      found += PrfQueryProfileString(hini, k % 2 ? "ODD" : "EVEN", key.c_str(), nullptr, buf, sizeof buf) != 0;
    }
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < kKeysEach; ++k) {
      std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      char buf[32];
      found += PrfQueryProfileString(hini, "THREADS", key.c_str(), nullptr, buf, sizeof buf) != 0;
    }
  // 3 writers × 60 keys plus 2 threads × 60 keys makes 300. Any lost update lowers the count.
  EXPECT_EQ(found, kWriters * kKeysEach + 2 * kKeysEach);
  PrfCloseProfile(hini);
}

}  // namespace
