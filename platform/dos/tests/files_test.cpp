// DosOpen actions and modes, read/write/seek, error codes, injected write
// faults, the standard handles, the handle limit and the file a name that is
// a symbolic link stands for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <string>

#include "os2/bsedos.h"
#include "os2/file_private.h"
#include "os2/seam.h"
#include "../syscalls.h"
#include "test_support.h"

using testing_support::read_all;
using testing_support::run_in_child;
using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

// Deny-none sharing keeps sharing rules from refusing any of the opens that use these modes.
constexpr ULONG kRW = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
constexpr ULONG kRO = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE;

// Opens with FILE_NORMAL and no extended attributes. size is the initial size, which the size case
// shows taking effect only on a newly created file.
APIRET open_file(const std::string& path, HFILE& h, ULONG& action, ULONG flags, ULONG mode, ULONG size = 0) {
  return DosOpen(path.c_str(), &h, &action, size, FILE_NORMAL, flags, mode, nullptr);
}

TEST(DosOpen, ActionsAndModes) {
  struct Case {
    const char* what;
    bool exists;
    ULONG flags, mode, size;
    APIRET rc;
    ULONG action;
    bool gone;  // the file must not exist afterwards
    // A string_view so the size case can expect five NUL bytes, where a C string would end at the
    // first.
    std::string_view content_after;
  };
  // An existing file is "old". 0x03 and 0x21 fall outside the defined actions for the existing and
  // the new case. A refused replace with read-only access leaves the data in place.
  const Case cases[] = {
      {"create new", false, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, kRW, 0, NO_ERROR, FILE_CREATED, false, ""},
      {"create new with size", false, OPEN_ACTION_CREATE_IF_NEW, kRW, 5, NO_ERROR, FILE_CREATED, false,
       std::string_view("\0\0\0\0\0", 5)},
      {"create refuses existing", true, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, kRW, 0,
       ERROR_OPEN_FAILED, 0, false, "old"},
      {"open existing keeps data", true, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kRO, 0, NO_ERROR,
       FILE_EXISTED, false, "old"},
      {"open refuses missing", false, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kRO, 0, ERROR_OPEN_FAILED,
       0, true, ""},
      {"open or create, missing", false, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, kRW, 0, NO_ERROR,
       FILE_CREATED, false, ""},
      {"replace truncates", true, OPEN_ACTION_REPLACE_IF_EXISTS, kRW, 0, NO_ERROR, FILE_TRUNCATED, false, ""},
      {"replace read-only access", true, OPEN_ACTION_REPLACE_IF_EXISTS, kRO, 0, ERROR_INVALID_ACCESS, 0, false, "old"},
      {"no action at all", true, 0, kRW, 0, ERROR_INVALID_PARAMETER, 0, false, "old"},
      {"unknown exists action", true, 0x03, kRW, 0, ERROR_INVALID_PARAMETER, 0, false, "old"},
      {"unknown new action", false, 0x21, kRW, 0, ERROR_INVALID_PARAMETER, 0, true, ""},
      {"unknown access", true, OPEN_ACTION_OPEN_IF_EXISTS, 0x43, 0, ERROR_INVALID_ACCESS, 0, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, so a file created by one case never exists for the next.
    ScratchDir dir;
    const std::string path = dir.file("f.dat");
    if (c.exists) write_all(path, "old");
    HFILE h = 0;
    ULONG action = 0;
    // ASSERT stops the case on a wrong code before an unopened handle is used or closed.
    ASSERT_EQ(open_file(path, h, action, c.flags, c.mode, c.size), c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(DosClose(h), NO_ERROR);
    }
    if (c.gone)
      EXPECT_FALSE(std::filesystem::exists(path));
    else
      EXPECT_EQ(read_all(path), c.content_after);
  }
}

TEST(DosOpen, ErrorCodes) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  HFILE h;
  ULONG action;
  const ULONG open_existing = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
  EXPECT_EQ(open_file(dir.file("nodir/f"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW), ERROR_PATH_NOT_FOUND);
  // Opening a directory as a file gives ERROR_ACCESS_DENIED. A parent directory that is missing
  // gives ERROR_PATH_NOT_FOUND instead.
  EXPECT_EQ(open_file(dir.file("sub"), h, action, open_existing, kRO), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosOpen("", &h, &action, 0, 0, open_existing, kRO, nullptr), ERROR_INVALID_NAME);
  EXPECT_EQ(DosOpen(nullptr, &h, &action, 0, 0, open_existing, kRO, nullptr), ERROR_INVALID_NAME);
  EXPECT_EQ(DosOpen(dir.file("x").c_str(), nullptr, &action, 0, 0, open_existing, kRO, nullptr),
            ERROR_INVALID_PARAMETER);
  // Root ignores the 0444 mode, so the read-only refusal can be checked only when unprivileged.
  if (geteuid() != 0) {
    write_all(dir.file("ro"), "x");
    chmod(dir.file("ro").c_str(), 0444);
    EXPECT_EQ(open_file(dir.file("ro"), h, action, open_existing, kRW), ERROR_ACCESS_DENIED);
  }
}

// Device names reach only the devices TOOLSET_DEVICES lists; a file of the
// same name in the current directory is never taken for a device, and a host
// path under /dev stays a path.
TEST(DosOpen, DevicesComeFromTheDeviceList) {
  ScratchDir dir;
  write_all(dir.file("driver"), "drv");
  write_all(dir.file("$OTHER"), "planted");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  setenv(DEVICE_MAP_VARIABLE, ("X=;$sylvo=" + dir.file("driver") + ";$GONE=" + dir.file("none")).c_str(), 1);
  struct Case {
    const char* name;
    ULONG flags;
    APIRET rc;
  };
  const Case cases[] = {
      {"$SYLVO", OPEN_ACTION_OPEN_IF_EXISTS, NO_ERROR},
      {"\\DEV\\$Sylvo", OPEN_ACTION_OPEN_IF_EXISTS, NO_ERROR},
      {"/dev/null", OPEN_ACTION_OPEN_IF_EXISTS, NO_ERROR},
      // A host device opens as it stands when it would be replaced: it
      // cannot be cut.
      {"/dev/null", OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, NO_ERROR},
      {"fifo", OPEN_ACTION_REPLACE_IF_EXISTS, NO_ERROR},
      {"$SYLVO", OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, NO_ERROR},  // never cut
      {"$OTHER", OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, ERROR_FILE_NOT_FOUND},
      {"\\DEV\\X", OPEN_ACTION_OPEN_IF_EXISTS, ERROR_FILE_NOT_FOUND},
      {"\\DEV\\", OPEN_ACTION_OPEN_IF_EXISTS, ERROR_FILE_NOT_FOUND},
      {"$GONE", OPEN_ACTION_OPEN_IF_EXISTS, ERROR_OPEN_FAILED},
  };
  // Every device open that succeeds reports FILE_EXISTED, even with replace or create flags. The
  // driver file reading "drv" at the end shows replace never truncated it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HFILE h = 0;
    ULONG action = 0;
    EXPECT_EQ(open_file(c.name, h, action, c.flags, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE), c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(action, ULONG(FILE_EXISTED));
      DosClose(h);
    }
  }
  // Once the variable is gone, $SYLVO is no longer a device, and with no such file the open fails.
  unsetenv(DEVICE_MAP_VARIABLE);
  HFILE h = 0;
  ULONG action = 0;
  // The process is moved back before the final reads so that test state ends as it began.
  EXPECT_EQ(open_file("$SYLVO", h, action, OPEN_ACTION_OPEN_IF_EXISTS, kRO), ULONG(ERROR_FILE_NOT_FOUND));
  std::filesystem::current_path(before);
  EXPECT_EQ(read_all(dir.file("driver")), "drv");
  EXPECT_EQ(read_all(dir.file("$OTHER")), "planted");
}

TEST(DosFile, ReadWriteSeek) {
  ScratchDir dir;
  HFILE h;
  ULONG action, n;
  ASSERT_EQ(open_file(dir.file("rw"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW), NO_ERROR);
  ASSERT_EQ(DosWrite(h, "0123456789", 10, &n), NO_ERROR);
  EXPECT_EQ(n, 10u);

  struct Seek {
    LONG ib;
    ULONG method;
    APIRET rc;
    ULONG pos;
  };
  // pos is where the pointer stands after each call, read back with a separate zero FILE_CURRENT
  // seek. -3 from the end of 10 gives 7. -8 from 7 would be -1, which is refused and leaves 7.
  // Seeking to 20, past the end, is allowed.
  const Seek seeks[] = {
      {0, FILE_BEGIN, NO_ERROR, 0},      {4, FILE_CURRENT, NO_ERROR, 4},
      {-3, FILE_END, NO_ERROR, 7},       {-8, FILE_CURRENT, ERROR_NEGATIVE_SEEK, 7},
      {-1, FILE_BEGIN, ERROR_NEGATIVE_SEEK, 7}, {0, 3, ERROR_INVALID_FUNCTION, 7},
      {20, FILE_BEGIN, NO_ERROR, 20},   {2, FILE_BEGIN, NO_ERROR, 2},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.ib << " method " << s.method);
    ULONG pos = 0xDEAD;
    EXPECT_EQ(DosSetFilePtr(h, s.ib, s.method, &pos), s.rc);
    ULONG here;
    DosSetFilePtr(h, 0, FILE_CURRENT, &here);
    EXPECT_EQ(here, s.pos);
  }
  char buf[16] = {};
  ASSERT_EQ(DosRead(h, buf, 3, &n), NO_ERROR);
  EXPECT_EQ(std::string(buf, n), "234");
  // A null position pointer is accepted when the caller does not want the new position.
  ASSERT_EQ(DosSetFilePtr(h, 0, FILE_END, nullptr), NO_ERROR);
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(n, 0u) << "end of file is NO_ERROR with 0 bytes";
  EXPECT_EQ(DosClose(h), NO_ERROR);

  // A closed handle is refused by every call, and 0xFFFFFFFF never names an open handle.
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(h, buf, 1, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosWrite(h, "x", 1, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosWrite(0xFFFFFFFF, "x", 1, &n), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosSetFilePtr(h, 0, FILE_BEGIN, &n), ERROR_INVALID_HANDLE);
}

TEST(DosFile, ReadOnlyHandleRefusesWrites) {
  ScratchDir dir;
  write_all(dir.file("r"), "abc");
  HFILE h;
  ULONG action, n;
  ASSERT_EQ(open_file(dir.file("r"), h, action, OPEN_ACTION_OPEN_IF_EXISTS, kRO), NO_ERROR);
  EXPECT_EQ(DosWrite(h, "x", 1, &n), ERROR_ACCESS_DENIED);
  DosClose(h);
}

// A second handle of a file is admitted only when neither handle denies the
// access the other has; a refused open changes nothing, and closing the
// first handle lifts its denials.
TEST(DosOpen, SharingModes) {
  constexpr ULONG R = OPEN_ACCESS_READONLY, W = OPEN_ACCESS_WRITEONLY, RW = OPEN_ACCESS_READWRITE;
  constexpr ULONG DRW = OPEN_SHARE_DENYREADWRITE, DW = OPEN_SHARE_DENYWRITE, DR = OPEN_SHARE_DENYREAD,
                  DN = OPEN_SHARE_DENYNONE;
  struct Case {
    ULONG first, second;
    APIRET rc;
  };
  // A pair is admitted when neither mode denies the access the other asks for. For example, R|DW
  // followed by W is refused because the first denies writing; W followed by R|DR is admitted
  // because the first does not read.
  const Case cases[] = {
      {R | DN, R | DN, NO_ERROR},
      {R | DN, RW | DN, NO_ERROR},
      {R | DW, R | DW, NO_ERROR},
      {R | DW, W | DN, ERROR_SHARING_VIOLATION},    // the first denies writing
      {R | DN, R | DW, NO_ERROR},
      {RW | DN, R | DW, ERROR_SHARING_VIOLATION},   // the second denies what the first does
      {W | DN, R | DR, NO_ERROR},
      {R | DN, W | DR, ERROR_SHARING_VIOLATION},
      {R | DR, W | DN, NO_ERROR},
      {R | DR, R | DN, ERROR_SHARING_VIOLATION},
      {R | DRW, R | DN, ERROR_SHARING_VIOLATION},
      {W | DN, R | DRW, ERROR_SHARING_VIOLATION},
      {R | DN, W | DW, NO_ERROR},
  };
  ScratchDir dir;
  // The file is rewritten each case, so an open that truncated in a previous case cannot affect
  // this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    write_all(dir.file("f"), "data");
    HFILE a, b;
    ULONG action;
    ASSERT_EQ(open_file(dir.file("f"), a, action, OPEN_ACTION_OPEN_IF_EXISTS, c.first), NO_ERROR);
    EXPECT_EQ(open_file(dir.file("f"), b, action, OPEN_ACTION_OPEN_IF_EXISTS, c.second), c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(DosClose(b), NO_ERROR);
    }
    EXPECT_EQ(DosClose(a), NO_ERROR);
    // The second mode opens alone once the first handle is closed. This shows a refused open left
    // no denial behind and closing lifts the first handle's denials.
    ASSERT_EQ(open_file(dir.file("f"), b, action, OPEN_ACTION_OPEN_IF_EXISTS, c.second), NO_ERROR);
    DosClose(b);
  }

  // A refused replace leaves the data; so does a refused open from another process.
  HFILE held;
  ULONG action;
  ASSERT_EQ(open_file(dir.file("f"), held, action, OPEN_ACTION_OPEN_IF_EXISTS, R | DW), NO_ERROR);
  HFILE h;
  // Replace needs write access, which held's DW denies. The data surviving shows nothing was
  // truncated before the sharing check.
  EXPECT_EQ(open_file(dir.file("f"), h, action, OPEN_ACTION_REPLACE_IF_EXISTS, W | DN), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(read_all(dir.file("f")), "data");
  // Another process is held to held's denial too. Its read-write open returns a nonzero code, and
  // its read-only open returns 0.
  auto child = run_in_child([&] {
    HFILE c;
    ULONG act;
    std::printf("%lu %lu", static_cast<unsigned long>(open_file(dir.file("f"), c, act, OPEN_ACTION_OPEN_IF_EXISTS, RW | DN)),
                static_cast<unsigned long>(open_file(dir.file("f"), c, act, OPEN_ACTION_OPEN_IF_EXISTS, R | DN)));
  });
  EXPECT_EQ(child.out, "32 0");
  EXPECT_EQ(DosClose(held), NO_ERROR);
  // With held closed, replace with deny-all succeeds and empties the file.
  ASSERT_EQ(open_file(dir.file("f"), h, action, OPEN_ACTION_REPLACE_IF_EXISTS, W | DRW), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("f")), "");
  DosClose(h);
}

// FILE_PRIVATE gives a created file mode 0600 (0400 with FILE_READONLY)
// whatever the umask lets through; an existing file keeps its mode.
TEST(DosOpen, PrivateFilesAreTheOwnersAlone) {
  ScratchDir dir;
  // A zero umask lets the plain file keep 0666. The 0600 and 0400 results therefore come from the
  // layer, not from the mask.
  mode_t old_mask = umask(0);
  struct Case {
    const char* name;
    ULONG attributes;
    mode_t mode;
  } cases[] = {{"plain", FILE_NORMAL, 0666}, {"private", FILE_PRIVATE, 0600},
               {"private_ro", FILE_PRIVATE | FILE_READONLY, 0400}};
  for (const Case& c : cases) {
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen(dir.file(c.name).c_str(), &h, &action, 0, c.attributes,
                      OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, kRW, nullptr),
              NO_ERROR)
        << c.name;
    DosClose(h);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
  // Puts the caller's umask back, since it is process-wide.
  umask(old_mask);
}

TEST(DosDelete, RemovesFilesOnly) {
  ScratchDir dir;
  write_all(dir.file("gone"), "x");
  std::filesystem::create_directory(dir.file("d"));
  EXPECT_EQ(DosDelete(dir.file("gone").c_str()), NO_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
  EXPECT_EQ(DosDelete(dir.file("gone").c_str()), ERROR_FILE_NOT_FOUND);
  // A missing parent gives ERROR_PATH_NOT_FOUND; a missing file in an existing directory gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(DosDelete(dir.file("nodir/x").c_str()), ERROR_PATH_NOT_FOUND);
  // Directories are refused with ERROR_ACCESS_DENIED and stay in place.
  EXPECT_EQ(DosDelete(dir.file("d").c_str()), ERROR_ACCESS_DENIED);
}

// Each case writes "abcdef" three times after an injection and checks the
// return codes, counts and what reached the file.
TEST(DosWrite, InjectedFaults) {
  struct Case {
    const char* what;
    void (*inject)();
    APIRET rc[3];
    ULONG count[3];
    const char* file;
  };
  // Disk full after 8 bytes lets the first write's 6 go and only 2 of the second; every later
  // write gets 0. The short write returns NO_ERROR with count 2, so only the count shows that
  // bytes were left out.
  const Case cases[] = {
      {"short second write", [] { SeamShortWrite(2, 2); }, {0, 0, 0}, {6, 2, 6}, "abcdefababcdef"},
      {"disk full after 8 bytes", [] { SeamDiskFullAfterBytes(8); },
       {0, ERROR_DISK_FULL, ERROR_DISK_FULL}, {6, 2, 0}, "abcdefab"},
      {"disk full exactly at a boundary", [] { SeamDiskFullAfterBytes(6); },
       {0, ERROR_DISK_FULL, ERROR_DISK_FULL}, {6, 0, 0}, "abcdef"},
      {"disk full on the second write", [] { SeamDiskFullOnWrite(2); },
       {0, ERROR_DISK_FULL, ERROR_DISK_FULL}, {6, 0, 0}, "abcdef"},
      {"no fault after reset", [] { SeamDiskFullOnWrite(1); SeamReset(); }, {0, 0, 0}, {6, 6, 6},
       "abcdefabcdefabcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    HFILE h;
    ULONG action;
    ASSERT_EQ(open_file(dir.file("w"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW), NO_ERROR);
    c.inject();
    for (int i = 0; i < 3; ++i) {
      // 99 shows that the count is stored on every call, including those that fail with 0 bytes
      // written.
      ULONG n = 99;
      EXPECT_EQ(DosWrite(h, "abcdef", 6, &n), c.rc[i]) << "write " << i + 1;
      EXPECT_EQ(n, c.count[i]) << "write " << i + 1;
    }
    // Clears the injection before closing, so close and the next case run without faults.
    SeamReset();
    DosClose(h);
    EXPECT_EQ(read_all(dir.file("w")), c.file);
  }
}

// A write past the process's file-size limit is a full disk: the bytes up
// to the limit go, the call returns ERROR_DISK_FULL, and the process goes on
// (the system's signal for it, at its default, would have ended it).
TEST(DosWrite, FileSizeLimitIsAFullDisk) {
  ScratchDir dir;
  const std::string path = dir.file("limited");
  testing_support::ChildResult r = run_in_child([&] {
    // A 10-byte limit: the first write of 6 fits, and the second can add only 4, making 6 + 4 =
    // 10. The limit is set in a child so the test process keeps its own limit.
    rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    HFILE h;
    ULONG action, n1 = 99, n2 = 99;
    if (open_file(path, h, action, OPEN_ACTION_CREATE_IF_NEW, kRW) != NO_ERROR) _exit(3);
    APIRET rc1 = DosWrite(h, "abcdef", 6, &n1), rc2 = DosWrite(h, "ghijkl", 6, &n2);
    std::printf("%s", (std::to_string(rc1) + " " + std::to_string(n1) + " " + std::to_string(rc2) + " " +
                       std::to_string(n2))
                          .c_str());
    DosClose(h);
  });
  // An exit rather than a signal shows the size-limit signal did not end the child.
  EXPECT_TRUE(r.exited) << "ended by signal " << r.code;
  EXPECT_EQ(r.out, "0 6 " + std::to_string(ERROR_DISK_FULL) + " 4");
  EXPECT_EQ(read_all(path), "abcdefghij");
}

// A write under a pinned clock stamps the file with the pinned time; a file
// only opened, or written to with nothing transferred, keeps its own.
TEST(DosWrite, PinnedClockStampsWrittenFiles) {
  ScratchDir dir;
  write_all(dir.file("untouched"), "x");
  write_all(dir.file("empty write"), "x");
  struct stat before {};
  ASSERT_EQ(stat(dir.file("untouched").c_str(), &before), 0);
  // The expected mtime of 1'000'000'002 follows from this pinned start plus the two seconds the
  // next line advances.
  SeamPinClock(1'000'000'000, 5);
  SeamAdvanceClock(2'500);  // two seconds on
  // A create-or-open of each file, with a write of 3 bytes, of 0 bytes, or none.
  for (const char* name : {"written", "untouched", "empty write"}) {
    HFILE h;
    ULONG action, n = 0;
    ASSERT_EQ(open_file(dir.file(name), h, action, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS, kRW),
              NO_ERROR);
    if (std::string_view(name) == "written") {
      EXPECT_EQ(DosWrite(h, "abc", 3, &n), NO_ERROR);
    } else if (std::string_view(name) == "empty write") {
      EXPECT_EQ(DosWrite(h, "", 0, &n), NO_ERROR);
    }
    DosClose(h);
  }
  SeamReset();
  struct stat st {};
  ASSERT_EQ(stat(dir.file("written").c_str(), &st), 0);
  // st_mtime holds whole seconds, so only the second is compared.
  EXPECT_EQ(st.st_mtime, 1'000'000'002);
  for (const char* name : {"untouched", "empty write"}) {
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before.st_mtime) << name;
  }
}

TEST(DosWrite, StandardOutputKeepsOrderWithPrintf) {
  // The expected "one two three" needs "one " to leave stdout's buffer before DosWrite's bytes go
  // out.
  auto r = run_in_child([] {
    std::printf("one ");
    ULONG n;
    DosWrite(HF_STDOUT, "two ", 4, &n);
    std::printf("three");
    DosExit(EXIT_PROCESS, 3);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "one two three") << "DosExit flushes what printf buffered";
}

TEST(DosSetRelMaxFH, RaisesTheLimitSoOpensSucceed) {
  auto r = run_in_child([] {
    ScratchDir dir;
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // Lowers the soft descriptor limit to 32 in a child. The loop opens files until one fails,
    // stopping at 64, and rc keeps the failing code.
    rl.rlim_cur = 32;
    setrlimit(RLIMIT_NOFILE, &rl);
    HFILE h;
    ULONG action;
    APIRET rc = NO_ERROR;
    int opened = 0;
    while (opened < 64 && (rc = open_file(dir.file("f" + std::to_string(opened)), h, action,
                                          OPEN_ACTION_CREATE_IF_NEW, kRW)) == NO_ERROR)
      ++opened;
    LONG more = 20;
    ULONG now = 0;
    // Asks for 20 more handles; now receives the new limit, 32 + 20 = 52, and the open that
    // follows succeeds.
    APIRET raise_rc = DosSetRelMaxFH(&more, &now);
    APIRET after = open_file(dir.file("last"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW);
    LONG none = 0;
    ULONG same = 0;
    // A delta of 0 only queries, so same repeats 52.
    DosSetRelMaxFH(&none, &same);
    std::printf("%u %u %u %u %u", rc, raise_rc, now, after, same);
  });
  EXPECT_EQ(r.out, "4 0 52 0 52");
}

}  // namespace

namespace {

// Failures that only the system can produce, through the swappable table.
TEST(DosFile, SystemFailuresMapToOs2Codes) {
  ScratchDir dir;
  HFILE h;
  ULONG action, n;
  struct Case {
    int err;
    APIRET open_rc;
  };
  for (const Case& c : {Case{EMFILE, ERROR_TOO_MANY_OPEN_FILES}, Case{EACCES, ERROR_ACCESS_DENIED},
                        Case{ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}, Case{ENOSPC, ERROR_DISK_FULL}}) {
    // The stub lambda captures nothing, so the errno to inject reaches it through this static.
    static int injected;
    injected = c.err;
    os2::sys::calls().open = [](const char*, int, mode_t) -> int {
      errno = injected;
      return -1;
    };
    EXPECT_EQ(open_file(dir.file("x"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW), c.open_rc) << c.err;
    // Restores the real open, so each case installs only its own stub and the later open of "y"
    // uses the real call.
    os2::sys::reset_calls();
  }
  ASSERT_EQ(open_file(dir.file("y"), h, action, OPEN_ACTION_CREATE_IF_NEW, kRW), NO_ERROR);
  // The first call transfers 3 of 6 bytes and any later call fails with ENOSPC. ERROR_DISK_FULL
  // with count 3 shows DosWrite called write again after the short transfer and reported the bytes
  // that did go.
  os2::sys::calls().write = [](int, const void*, size_t n) -> ssize_t {
    static int calls_seen;
    if (++calls_seen == 1) return static_cast<ssize_t>(n / 2);  // partial transfer, then a full disk
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(DosWrite(h, "abcdef", 6, &n), ERROR_DISK_FULL);
  EXPECT_EQ(n, 3u);
  os2::sys::reset_calls();
  DosClose(h);
}

// The file a name stands for: every symbolic link followed, whatever its
// form; a name that names nothing and a buffer too small are errors.
TEST(DosQueryRealName, FollowsEveryLink) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  // canonical resolves links in the scratch directory's own path. Names built on it and the fully
  // resolved results then start with the same text.
  const std::string real = fs::canonical(dir.path()).string();
  fs::create_directories(real + "/sub");
  write_all(real + "/sub/file.txt", "x");
  // The target is relative to the link's directory, so link points at sub/file.txt.
  fs::create_symlink("sub/file.txt", real + "/link");
  fs::create_symlink(real + "/link", real + "/chain");
  // "../link" from sub reaches the top-level link, which leads on to the file: two links resolved
  // in turn.
  fs::create_symlink("../link", real + "/sub/up");
  // The target does not exist, so dangling, like none.txt, must report ERROR_FILE_NOT_FOUND.
  fs::create_symlink("missing.txt", real + "/dangling");
  struct Case {
    const char* name;
    APIRET rc;
    const char* found;  // below the directory
  } cases[] = {
      {"sub/file.txt", NO_ERROR, "/sub/file.txt"}, {"link", NO_ERROR, "/sub/file.txt"},
      {"chain", NO_ERROR, "/sub/file.txt"},        {"sub/up", NO_ERROR, "/sub/file.txt"},
      {"sub", NO_ERROR, "/sub"},                   {"dangling", ERROR_FILE_NOT_FOUND, ""},
      {"none.txt", ERROR_FILE_NOT_FOUND, ""},      {"nodir/none.txt", ERROR_PATH_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    char buf[4096] = {};
    const std::string name = real + "/" + c.name;
    EXPECT_EQ(DosQueryRealName(name.c_str(), reinterpret_cast<PBYTE>(buf), sizeof buf), c.rc) << c.name;
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(std::string(buf), real + c.found) << c.name;
    }
  }
  const std::string link = real + "/link";
  // The needed size counts the terminating NUL. One byte less gives ERROR_BUFFER_OVERFLOW, and
  // exactly need succeeds.
  const ULONG need = ULONG(real.size() + std::strlen("/sub/file.txt") + 1);
  std::string buf(need, '\0');
  EXPECT_EQ(DosQueryRealName(link.c_str(), reinterpret_cast<PBYTE>(buf.data()), need - 1), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryRealName(link.c_str(), reinterpret_cast<PBYTE>(buf.data()), need), NO_ERROR);
}

}  // namespace
