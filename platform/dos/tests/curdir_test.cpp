// The current drive and directories: DosQueryCurrentDir, DosSetCurrentDir,
// DosQueryCurrentDisk, DosSetDefaultDisk, and drive-relative names. The
// process's directory is read back with std::filesystem, apart from the layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os2/bsedos.h"
#include "../syscalls.h"
#include "test_support.h"

using testing_support::read_all;
using testing_support::run_in_child;
using testing_support::ScratchDir;
using testing_support::write_all;

namespace fs = std::filesystem;

namespace {

// Drive numbers count from 1 for A:, so Q: is 17, R: 18, S: 19 and T: 20. The fixture maps only
// Q:, R: and S:, so T: stands for an unmapped drive everywhere except FirstCurrentDrive, which
// maps it for that test.
constexpr ULONG kQ = 17, kR = 18, kS = 19, kT = 20;

// Returns the directory text on success and "<code>" on failure, so tests can compare both
// outcomes as strings. When rc is given, it receives the raw return code. The buffer is CCHMAXPATH
// zeroed bytes, which keeps the text NUL-terminated.
std::string query_dir(ULONG drive, APIRET* rc = nullptr) {
  BYTE buf[CCHMAXPATH] = {};
  ULONG cb = sizeof buf;
  APIRET r = DosQueryCurrentDir(drive, buf, &cb);
  if (rc != nullptr) *rc = r;
  return r == NO_ERROR ? std::string(reinterpret_cast<char*>(buf)) : "<" + std::to_string(r) + ">";
}

// Maps Q:, R: and S: to three scratch directories through TOOLSET_DRIVE_ variables. It puts the
// process in Q:\Src, which makes Q: the current drive, and sets R: and S: at their roots through
// the layer.
class CurDir : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    // Clears every TOOLSET_DRIVE_ variable first. Drives mapped by the surrounding environment
    // would otherwise add bits to the map that CurrentDriveAndMap compares exactly.
    for (char c = 'A'; c <= 'Z'; ++c) unsetenv((std::string("TOOLSET_DRIVE_") + c).c_str());
    fs::create_directories(q.file("Src/Inc"));
    write_all(q.file("Src/main.c"), "main");
    fs::create_directories(r.file("Alpha/Beta"));
    write_all(r.file("Alpha/Beta/f.txt"), "in beta");
    write_all(r.file("plain.txt"), "plain");
    setenv("TOOLSET_DRIVE_Q", q.path().c_str(), 1);
    setenv("TOOLSET_DRIVE_R", r.path().c_str(), 1);
    setenv("TOOLSET_DRIVE_S", s.path().c_str(), 1);
    // The process directory lies inside Q:'s tree. The two DosSetCurrentDir calls that follow
    // therefore change only R:'s and S:'s remembered directories, as EachDriveKeepsItsDirectory
    // shows for another drive.
    fs::current_path(q.file("Src"));
    ASSERT_EQ(DosSetCurrentDir("R:\\"), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("S:\\"), NO_ERROR);
  }
  void TearDown() override {
    // Puts back the real system-call table, in case a test replaced chdir or getcwd, before the
    // host chdir back to saved_.
    os2::sys::reset_calls();
    fs::current_path(saved_);
    for (const char* v : {"TOOLSET_DRIVE_Q", "TOOLSET_DRIVE_R", "TOOLSET_DRIVE_S"}) unsetenv(v);
  }
  // canonical resolves links in the scratch paths. fs::current_path reports the resolved
  // directory, so comparisons need the same form.
  static fs::path real(const std::string& p) { return fs::canonical(p); }

  ScratchDir q, r, s;
  fs::path saved_;
};

TEST_F(CurDir, CurrentDriveAndMap) {
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, kQ);
  // One bit per mapped drive, with bit 0 for A:. Q:, R: and S: give bits 16, 17 and 18; T: and
  // every other drive contribute nothing.
  EXPECT_EQ(map, (1u << (kQ - 1)) | (1u << (kR - 1)) | (1u << (kS - 1)));
  // Directory text is relative to the drive's root and has no drive letter or leading backslash.
  // Separators are backslashes, and the root is the empty string.
  EXPECT_EQ(query_dir(0), "Src");
  EXPECT_EQ(query_dir(kQ), "Src");
  EXPECT_EQ(query_dir(kR), "");
  // The process is moved with std::filesystem, outside the layer. Drive 0's answer follows it, so
  // the current drive's directory is read back from the process.
  fs::current_path(q.path());
  EXPECT_EQ(query_dir(0), "");
  fs::current_path(q.file("Src/Inc"));
  EXPECT_EQ(query_dir(0), "Src\\Inc");
}

TEST_F(CurDir, BufferSizes) {
  // "Src\Inc" takes 8 bytes with its NUL.
  fs::current_path(q.file("Src/Inc"));
  // size_after is cb after the call: the needed size on overflow, and the passed size unchanged on
  // success. For example, 7 bytes overflows and cb becomes 8; 64 bytes succeeds and cb stays 64.
  struct Case {
    ULONG size;
    APIRET rc;
    ULONG size_after;
  } cases[] = {{0, ERROR_BUFFER_OVERFLOW, 8}, {7, ERROR_BUFFER_OVERFLOW, 8}, {8, NO_ERROR, 8}, {64, NO_ERROR, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    BYTE buf[64];
    std::memset(buf, 'x', sizeof buf);
    ULONG cb = c.size;
    EXPECT_EQ(DosQueryCurrentDir(0, buf, &cb), c.rc);
    EXPECT_EQ(cb, c.size_after);
    if (c.rc == NO_ERROR) {
      EXPECT_STREQ(reinterpret_cast<char*>(buf), "Src\\Inc");
    } else {
      EXPECT_EQ(buf[0], 'x');  // nothing written on overflow
    }
  }
  // The root is the empty text: one byte.
  ULONG cb = 0;
  // A null buffer with cb 0 is treated as an overflow, not a parameter error, and only the needed
  // size comes back. Errors shows that a null buffer with cb 16 is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(DosQueryCurrentDir(kR, nullptr, &cb), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(cb, 1u);
}

// The calls run in order while the array is built, so each one sees whatever earlier ones did. The
// checks after the loop confirm that none moved the process, R:, or the current drive.
TEST_F(CurDir, Errors) {
  ULONG cb = 16, disk = 0;
  BYTE buf[16];
  // Relative names resolve against Q:\Src, where main.c is a file. "R:.." starts from R:'s root,
  // so it would climb out of the mapped tree.
  struct Case {
    const char* what;
    APIRET got;
    APIRET want;
  } cases[] = {
      {"query drive 27", DosQueryCurrentDir(27, buf, &cb), ERROR_INVALID_DRIVE},
      {"query unmapped T:", DosQueryCurrentDir(kT, buf, &cb), ERROR_INVALID_DRIVE},
      {"query null size", DosQueryCurrentDir(0, buf, nullptr), ERROR_INVALID_PARAMETER},
      {"query null buffer", DosQueryCurrentDir(0, nullptr, &cb), ERROR_INVALID_PARAMETER},
      {"disk null number", DosQueryCurrentDisk(nullptr, &disk), ERROR_INVALID_PARAMETER},
      {"disk null map", DosQueryCurrentDisk(&disk, nullptr), ERROR_INVALID_PARAMETER},
      {"default 0", DosSetDefaultDisk(0), ERROR_INVALID_DRIVE},
      {"default 27", DosSetDefaultDisk(27), ERROR_INVALID_DRIVE},
      {"default unmapped T:", DosSetDefaultDisk(kT), ERROR_INVALID_DRIVE},
      {"set null", DosSetCurrentDir(nullptr), ERROR_INVALID_PARAMETER},
      {"set empty", DosSetCurrentDir(""), ERROR_PATH_NOT_FOUND},
      {"set missing", DosSetCurrentDir("nowhere"), ERROR_PATH_NOT_FOUND},
      {"set a file", DosSetCurrentDir("main.c"), ERROR_PATH_NOT_FOUND},
      {"set missing on R:", DosSetCurrentDir("R:\\nowhere"), ERROR_PATH_NOT_FOUND},
      {"set a file on R:", DosSetCurrentDir("R:\\plain.txt"), ERROR_PATH_NOT_FOUND},
      {"set above R:'s root", DosSetCurrentDir("R:.."), ERROR_PATH_NOT_FOUND},
      {"set on unmapped T:", DosSetCurrentDir("T:\\"), ERROR_INVALID_DRIVE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // None of them moved anything.
  EXPECT_EQ(fs::current_path(), real(q.file("Src")));
  EXPECT_EQ(query_dir(kR), "");
  ULONG map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, kQ);
}

TEST_F(CurDir, EachDriveKeepsItsDirectory) {
  // Another drive: its directory changes, the process's does not; case comes from the disk.
  ASSERT_EQ(DosSetCurrentDir("r:\\ALPHA\\beta"), NO_ERROR);
  // The drive letter and path components match regardless of case, but the text comes back in the
  // case found on disk.
  EXPECT_EQ(query_dir(kR), "Alpha\\Beta");
  EXPECT_EQ(fs::current_path(), real(q.file("Src")));
  EXPECT_EQ(query_dir(0), "Src");

  // Drive-relative names start from each drive's directory.
  HFILE hf;
  ULONG action;
  char text[16] = {};
  ULONG got = 0;
  // "R:f.txt" has no backslash after the colon. It therefore resolves against R:'s own directory,
  // Alpha\Beta, not R:'s root and not the process directory.
  ASSERT_EQ(DosOpen("R:f.txt", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  ASSERT_EQ(DosRead(hf, text, sizeof text - 1, &got), NO_ERROR);
  DosClose(hf);
  EXPECT_STREQ(text, "in beta");
  // Q:main.c resolves against Q:\Src, which the process directory still reflects.
  ASSERT_EQ(DosOpen("Q:main.c", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  DosClose(hf);
  ASSERT_EQ(DosSetCurrentDir("R:.."), NO_ERROR);  // one up from Alpha\Beta
  EXPECT_EQ(query_dir(kR), "Alpha");
  ASSERT_EQ(DosSetCurrentDir("R:Beta"), NO_ERROR);
  EXPECT_EQ(query_dir(kR), "Alpha\\Beta");

  // Switching drives moves the process into the new drive's directory and
  // remembers where the old one was left.
  ASSERT_EQ(DosSetDefaultDisk(kR), NO_ERROR);
  EXPECT_EQ(fs::current_path(), real(r.file("Alpha/Beta")));
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, kR);
  EXPECT_EQ(query_dir(0), "Alpha\\Beta");
  EXPECT_EQ(query_dir(kQ), "Src");
  // The bare relative name goes straight to the host through read_all. This proves the process
  // really changed directory.
  EXPECT_EQ(read_all("f.txt"), "in beta");

  // On the current drive, DosSetCurrentDir moves the process.
  ASSERT_EQ(DosSetCurrentDir("R:\\"), NO_ERROR);
  EXPECT_EQ(fs::current_path(), real(r.path()));
  EXPECT_EQ(query_dir(0), "");
  // A name without a drive is relative to the current drive, now R:, whose directory is its root.
  ASSERT_EQ(DosSetCurrentDir("Alpha"), NO_ERROR);
  EXPECT_EQ(query_dir(kR), "Alpha");

  ASSERT_EQ(DosSetDefaultDisk(kQ), NO_ERROR);
  EXPECT_EQ(fs::current_path(), real(q.file("Src")));
  // Leaving R: keeps the directory it was left in, even though the process itself moved back to
  // Q:\Src.
  EXPECT_EQ(query_dir(kR), "Alpha");
  ASSERT_EQ(DosSetDefaultDisk(kQ), NO_ERROR);  // already current: nothing moves
  EXPECT_EQ(fs::current_path(), real(q.file("Src")));
}

TEST_F(CurDir, RemovedDirectoryFallsBackToTheRoot) {
  ASSERT_EQ(DosSetCurrentDir("R:\\Alpha\\Beta"), NO_ERROR);
  fs::remove_all(r.file("Alpha"));
  // R:'s remembered Alpha\Beta no longer exists. The switch still succeeds and lands at R:'s root
  // instead of failing.
  ASSERT_EQ(DosSetDefaultDisk(kR), NO_ERROR);
  EXPECT_EQ(fs::current_path(), real(r.path()));
  EXPECT_EQ(query_dir(0), "");
}

TEST_F(CurDir, SystemFailures) {
  // A refused chdir: access denied, and nothing moves.
  os2::sys::calls().chdir = [](const char*) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(DosSetCurrentDir("Inc"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs::current_path(), real(q.file("Src")));
  // Resets the table before the next stub, so getcwd is the only call replaced in the second half.
  os2::sys::reset_calls();

  // The process's directory cannot be read (it was removed, say).
  os2::sys::calls().getcwd = [](char*, size_t) -> char* {
    errno = ENOENT;
    return nullptr;
  };
  APIRET rc = 0;
  // Q: is the current drive, so its directory comes from the process directory. A getcwd that
  // fails with ENOENT must surface as ERROR_PATH_NOT_FOUND.
  query_dir(kQ, &rc);
  EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);
}

// Each case runs in a child, so the layer's drive state starts fresh from the directory the child
// is placed in.
TEST_F(CurDir, FirstCurrentDrive) {
  // A fresh process: the deepest mapped drive holding its directory, C:
  // when none does.
  struct Case {
    std::string dir;
    ULONG disk;
    std::string query;  // DosQueryCurrentDir(0)
  } cases[] = {
      {q.file("Src/Inc"), kQ, "Src\\Inc"},
      {s.path(), kS, ""},
      {r.file("Alpha/Beta"), kT, "Beta"},  // T: maps R:\Alpha, deeper than R:
      {"/", 3, "<15>"},                    // C: is not mapped
  };
  // T: maps R:\Alpha, inside R:'s tree. For R:\Alpha\Beta both drives hold the directory; the
  // deeper T: wins, and the query is relative to T:'s root, giving "Beta". The root case expects
  // disk 3, C:, and a failed query in query_dir's "<code>" form because C: has no mapping.
  setenv("TOOLSET_DRIVE_T", r.file("Alpha").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // run_in_child returns what the child printed on stdout in res.out.
    auto res = run_in_child([&] {
      fs::current_path(c.dir);
      ULONG disk = 0, map = 0;
      DosQueryCurrentDisk(&disk, &map);
      std::printf("%lu %s", static_cast<unsigned long>(disk), query_dir(0).c_str());
    });
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.out, std::to_string(c.disk) + " " + c.query);
  }
  // TearDown clears only Q, R and S, so T: must be unmapped here.
  unsetenv("TOOLSET_DRIVE_T");
}

}  // namespace
