// Copying, the read-only attribute, directories, drives, the lead-byte
// table, beeps, path searches and the program path of the process block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os2/bsedos.h"
#include "os2/seam.h"
#include "test_support.h"

using testing_support::read_all;
using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

// Tests set seams and `TOOLSET_*`/`SEARCHTEST` variables in this process. `TearDown` undoes both
// so no setting carries into the next test.
class FsOps : public testing::Test {
 protected:
  void TearDown() override {
    SeamReset();
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_DRIVE_E", "TOOLSET_REMOTE_DRIVES", "TOOLSET_FREE_E",
                          "TOOLSET_BOOT_DRIVE", "TOOLSET_CODEPAGE", "SEARCHTEST"})
      unsetenv(v);
  }
  ScratchDir dir;
};

// Returns the permission bits including setuid, setgid and sticky. The result of `stat` is not
// checked, so a missing path yields 0 from the zeroed struct.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Only `attrFile` is given a value; the rest of the zeroed status goes along as it is.
// `FILE_NORMAL` clears the read-only attribute, `FILE_READONLY` sets it.
APIRET set_readonly(const std::string& path, bool on) {
  FILESTATUS3 fs{};
  fs.attrFile = on ? FILE_READONLY : FILE_NORMAL;
  return DosSetPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs, 0);
}

TEST_F(FsOps, CopyKeepsTheExecutableBitAndReplacesOnlyWhenAsked) {
  write_all(dir.file("tool"), "#!/bin/sh\nexit 7\n");
  chmod(dir.file("tool").c_str(), 0755);
  // Flag 0 makes a new file. The copy must keep the 0755 mode so it can be run directly below.
  ASSERT_EQ(DosCopy(dir.file("tool").c_str(), dir.file("copy").c_str(), 0), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("copy")), "#!/bin/sh\nexit 7\n");
  EXPECT_EQ(mode_of(dir.file("copy")), 0755u);
  // The copy runs as the original does.
  int status = std::system(dir.file("copy").c_str());
  // The script exits with 7, so getting 7 back shows the copy ran as a program.
  EXPECT_EQ(WEXITSTATUS(status), 7);

  write_all(dir.file("other"), "new");
  // Without flags an existing target is refused and left untouched. `DCPY_EXISTING` replaces it,
  // and `DCPY_APPEND` adds to it: "new" + "new" = "newnew".
  EXPECT_EQ(DosCopy(dir.file("other").c_str(), dir.file("copy").c_str(), 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_all(dir.file("copy")), "#!/bin/sh\nexit 7\n");
  ASSERT_EQ(DosCopy(dir.file("other").c_str(), dir.file("copy").c_str(), DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("copy")), "new");
  ASSERT_EQ(DosCopy(dir.file("other").c_str(), dir.file("copy").c_str(), DCPY_APPEND), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("copy")), "newnew");
}

TEST_F(FsOps, CopyIntoADirectoryAndErrors) {
  write_all(dir.file("a.txt"), "abc");
  std::filesystem::create_directory(dir.file("sub"));
  // The target is an existing directory spelled with a backslash, so the file lands inside it
  // under its own name.
  ASSERT_EQ(DosCopy(dir.file("a.txt").c_str(), (dir.path() + "\\sub").c_str(), 0), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("sub/a.txt")), "abc");
  // A missing source file, a missing source directory and a missing target directory give these
  // codes. A directory as source is refused, and so is the unknown flag 0x100.
  EXPECT_EQ(DosCopy(dir.file("none").c_str(), dir.file("x").c_str(), 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosCopy(dir.file("nodir/none").c_str(), dir.file("x").c_str(), 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCopy(dir.file("a.txt").c_str(), dir.file("nodir/x").c_str(), 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCopy(dir.file("sub").c_str(), dir.file("x").c_str(), 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCopy(dir.file("a.txt").c_str(), dir.file("x").c_str(), 0x100), ERROR_INVALID_PARAMETER);
}

TEST_F(FsOps, AFailedCopyLeavesTheTargetAsItWas) {
  write_all(dir.file("src"), std::string(5000, 's'));
  write_all(dir.file("dst"), "old contents");
  // The 5000-byte copy hits disk-full after 100 bytes. `dst` must still hold its old text, and
  // only `src` and `dst` may remain as regular files.
  SeamDiskFullAfterBytes(100);
  EXPECT_EQ(DosCopy(dir.file("src").c_str(), dir.file("dst").c_str(), DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(read_all(dir.file("dst")), "old contents");
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
  SeamReset();
  // A short write is reported as `ERROR_DISK_FULL` too, again without touching the target.
  SeamShortWrite(1, 10);
  EXPECT_EQ(DosCopy(dir.file("src").c_str(), dir.file("dst").c_str(), DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(read_all(dir.file("dst")), "old contents");
}

// The scratch file a copy writes through is created new: a user's file that
// happens to bear its name is neither overwritten nor removed, on success or
// on failure.
TEST_F(FsOps, ACopyLeavesAUsersFileOfTheScratchNameAlone) {
  write_all(dir.file("src"), std::string(5000, 's'));
  // The scratch name a copy uses is the target path plus ".cpy" plus the process id. A user file
  // is planted under exactly that name.
  const std::string scratch = dir.file("dst") + ".cpy" + std::to_string(getpid());
  write_all(scratch, "the user's own");
  ASSERT_EQ(DosCopy(dir.file("src").c_str(), dir.file("dst").c_str(), 0), NO_ERROR);
  EXPECT_EQ(read_all(dir.file("dst")), std::string(5000, 's'));
  EXPECT_EQ(read_all(scratch), "the user's own");
  SeamDiskFullAfterBytes(100);
  EXPECT_EQ(DosCopy(dir.file("src").c_str(), dir.file("dst").c_str(), DCPY_EXISTING), ERROR_DISK_FULL);
  EXPECT_EQ(read_all(scratch), "the user's own");
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  // The three files are `src`, `dst` and the user's file.
  EXPECT_EQ(entries, 3u) << "only the copy's own scratch file is removed";
}

TEST_F(FsOps, ReadOnlyFilesRefuseWritesDeletesAndCopies) {
  write_all(dir.file("ro"), "keep");
  write_all(dir.file("src"), "other");
  // Setting the attribute must be visible through `DosQueryPathInfo` before the refusals are
  // checked.
  ASSERT_EQ(set_readonly(dir.file("ro"), true), NO_ERROR);
  FILESTATUS3 fs{};
  ASSERT_EQ(DosQueryPathInfo(dir.file("ro").c_str(), FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile & FILE_READONLY, static_cast<ULONG>(FILE_READONLY));

  HFILE h;
  ULONG action;
  // Opening read-write is denied, but a read-only open still works.
  EXPECT_EQ(DosOpen(dir.file("ro").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(DosOpen(dir.file("ro").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  DosClose(h);
  // Plain and forced deletes, and copying over the file, are all denied; the contents stay "keep".
  EXPECT_EQ(DosDelete(dir.file("ro").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosForceDelete(dir.file("ro").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCopy(dir.file("src").c_str(), dir.file("ro").c_str(), DCPY_EXISTING), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_all(dir.file("ro")), "keep");

  // Once the attribute is cleared, copying over and force-deleting succeed.
  ASSERT_EQ(set_readonly(dir.file("ro"), false), NO_ERROR);
  EXPECT_EQ(DosCopy(dir.file("src").c_str(), dir.file("ro").c_str(), DCPY_EXISTING), NO_ERROR);
  EXPECT_EQ(DosForceDelete(dir.file("ro").c_str()), NO_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ro")));
  // The file is gone now, so deleting it and setting its attribute both report
  // `ERROR_FILE_NOT_FOUND`.
  EXPECT_EQ(DosForceDelete(dir.file("ro").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(set_readonly(dir.file("ro"), true), ERROR_FILE_NOT_FOUND);
  // Level 2 and a 4-byte buffer are rejected the same way as in `DosQueryPathInfo`.
  EXPECT_EQ(DosSetPathInfo(dir.file("src").c_str(), 2, &fs, sizeof fs, 0), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosSetPathInfo(dir.file("src").c_str(), FIL_STANDARD, &fs, 4, 0), ERROR_BUFFER_OVERFLOW);
}

TEST_F(FsOps, SetPathInfoSetsTheLastWriteTime) {
  write_all(dir.file("f"), "x");
  FILESTATUS3 fs{};
  fs.fdateLastWrite.year = 13;  // 1993
  fs.fdateLastWrite.month = 5;
  fs.fdateLastWrite.day = 17;
  fs.ftimeLastWrite.hours = 12;
  // The other time fields stay 0 from the zeroed struct. The date and hour must survive a round
  // trip through the file's modification time.
  ASSERT_EQ(DosSetPathInfo(dir.file("f").c_str(), FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
  FILESTATUS3 back{};
  ASSERT_EQ(DosQueryPathInfo(dir.file("f").c_str(), FIL_STANDARD, &back, sizeof back), NO_ERROR);
  EXPECT_EQ(back.fdateLastWrite.year, 13);
  EXPECT_EQ(back.fdateLastWrite.month, 5);
  EXPECT_EQ(back.fdateLastWrite.day, 17);
  EXPECT_EQ(back.ftimeLastWrite.hours, 12);
}

TEST_F(FsOps, CreateAndDeleteDirectories) {
  struct Case {
    const char* what;
    std::string name;
    APIRET create;
  };
  write_all(dir.file("file"), "");
  // An existing directory and a file of the same name are both `ERROR_ACCESS_DENIED`. A trailing
  // backslash is accepted and creates `d3`.
  const Case cases[] = {
      {"new", dir.file("d1"), NO_ERROR},
      {"exists", dir.file("d1"), ERROR_ACCESS_DENIED},
      {"a file of the name", dir.file("file"), ERROR_ACCESS_DENIED},
      {"parent missing", dir.file("no/d2"), ERROR_PATH_NOT_FOUND},
      {"trailing separator", dir.path() + "\\d3\\", NO_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(DosCreateDir(c.name.c_str(), nullptr), c.create) << c.what;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("d3")));
  write_all(dir.file("d1/inner"), "");
  // A directory with a file in it is refused. Deleting `d3` a second time gives
  // `ERROR_PATH_NOT_FOUND`.
  EXPECT_EQ(DosDeleteDir(dir.file("d1").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDeleteDir(dir.file("d3").c_str()), NO_ERROR);
  EXPECT_EQ(DosDeleteDir(dir.file("d3").c_str()), ERROR_PATH_NOT_FOUND);
}

TEST_F(FsOps, DrivesAreLocalOrRemoteWithTheirFreeSpace) {
  std::filesystem::create_directory(dir.file("c"));
  std::filesystem::create_directory(dir.file("e"));
  // Drive letters map to directories through `TOOLSET_DRIVE_*`. `TOOLSET_REMOTE_DRIVES` marks E as
  // remote (given in lowercase), and `TOOLSET_FREE_E` fixes E's free bytes.
  setenv("TOOLSET_DRIVE_C", dir.file("c").c_str(), 1);
  setenv("TOOLSET_DRIVE_E", dir.file("e").c_str(), 1);
  setenv("TOOLSET_REMOTE_DRIVES", "e", 1);
  setenv("TOOLSET_FREE_E", "1048576", 1);
  struct Case {
    const char* device;
    APIRET rc;
    USHORT type;
    const char* fsd;
  };
  // Letters match in either case. D has no mapping, and a name with a trailing separator is not a
  // drive name.
  const Case cases[] = {
      {"C:", NO_ERROR, FSAT_LOCALDRV, "HPFS"},
      {"e:", NO_ERROR, FSAT_REMOTEDRV, "LAN"},
      {"D:", ERROR_INVALID_DRIVE, 0, nullptr},
      {"C:\\", ERROR_INVALID_DRIVE, 0, nullptr},
  };
  for (const Case& c : cases) {
    alignas(4) unsigned char buf[64];
    ULONG cb = sizeof buf;
    auto* q = reinterpret_cast<PFSQBUFFER2>(buf);
    ASSERT_EQ(DosQueryFSAttach(c.device, 0, FSAIL_QUERYNAME, q, &cb), c.rc) << c.device;
    if (c.rc != NO_ERROR) continue;
    EXPECT_EQ(q->iType, c.type) << c.device;
    // `szName` holds the device, e.g. "C:" (`cbName` 2, not counting its NUL). The file system
    // name follows right after that NUL, at `name + cbName + 1`.
    const char* name = reinterpret_cast<const char*>(q->szName);
    EXPECT_EQ(q->cbName, 2);
    EXPECT_EQ(std::string(name + q->cbName + 1), c.fsd);
  }
  // 8 bytes is too small for the answer, so the query reports overflow.
  alignas(4) unsigned char small[8];
  ULONG cb = sizeof small;
  EXPECT_EQ(DosQueryFSAttach("C:", 0, FSAIL_QUERYNAME, reinterpret_cast<PFSQBUFFER2>(small), &cb),
            ERROR_BUFFER_OVERFLOW);

  FSALLOCATE fa{};
  // Drive numbers count from A = 1, so 5 is E and 3 is C. E's free space is units × sectors per
  // unit × bytes per sector, which must come to the 1048576 set above.
  ASSERT_EQ(DosQueryFSInfo(5, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned long long>(fa.cUnitAvail) * fa.cSectorUnit * fa.cbSector, 1048576ull);
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);
  EXPECT_GT(fa.cUnitAvail, 0u);
  // 4 is the unmapped D, and 27 lies past Z.
  EXPECT_EQ(DosQueryFSInfo(4, FSIL_ALLOC, &fa, sizeof fa), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQueryFSInfo(27, FSIL_ALLOC, &fa, sizeof fa), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fa, 4), ERROR_BUFFER_OVERFLOW);
  // With E's directory gone the drive is not ready. The buffer is left unwritten, so the planted
  // 77 survives.
  std::filesystem::remove(dir.file("e"));
  FSALLOCATE untouched{};
  untouched.cUnitAvail = 77;
  EXPECT_EQ(DosQueryFSInfo(5, FSIL_ALLOC, &untouched, sizeof untouched), ERROR_NOT_READY);
  EXPECT_EQ(untouched.cUnitAvail, 77u);
}

TEST_F(FsOps, BootDriveSetting) {
  ULONG drive = 0;
  ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive), NO_ERROR);
  // With no setting the boot drive is C = 3; "f" gives 6, counting from A = 1.
  EXPECT_EQ(drive, 3u);
  setenv("TOOLSET_BOOT_DRIVE", "f", 1);
  ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive), NO_ERROR);
  EXPECT_EQ(drive, 6u);
}

// The memory figures come with any range that touches them, and only then.
TEST_F(FsOps, SysInfoMemoryFiguresInAnyRangeThatHoldsThem) {
  const long host_pages = sysconf(_SC_PHYS_PAGES);
  ASSERT_GT(host_pages, 0);
  // Physical pages times 4096, clamped to the largest `ULONG`, since the item is 32 bits.
  const unsigned long long host = static_cast<unsigned long long>(host_pages) * 4096;
  const ULONG want = host > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(host);
  ULONG items[QSV_MAX] = {};
  ASSERT_EQ(DosQuerySysInfo(QSV_TOTPHYSMEM, QSV_TOTPHYSMEM, items, sizeof(ULONG)), NO_ERROR);
  EXPECT_EQ(items[0], want);
  // From the millisecond count up to the last memory item.
  ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MAXSHMEM, items, (QSV_MAXSHMEM - QSV_MS_COUNT + 1) * sizeof(ULONG)),
            NO_ERROR);
  EXPECT_EQ(items[QSV_TOTPHYSMEM - QSV_MS_COUNT], want);
  EXPECT_GT(items[QSV_TOTAVAILMEM - QSV_MS_COUNT], 0u);
  EXPECT_GT(items[QSV_MAXSHMEM - QSV_MS_COUNT], 0u);
}

TEST_F(FsOps, LeadByteRangesOfTheCodePage) {
  struct Case {
    const char* setting;
    ULONG codepage;
    ULONG cb;
    APIRET rc;
    std::string bytes;
  };
  // The answer is a run of byte pairs ended by a 0,0 pair. With no setting, or with "850", it is
  // only that end pair. A nonzero code page in `COUNTRYCODE` is used instead of the setting.
  const Case cases[] = {
      {nullptr, 0, 12, NO_ERROR, std::string(2, '\0')},
      {"850", 0, 12, NO_ERROR, std::string(2, '\0')},
      {"932", 0, 12, NO_ERROR, std::string("\x81\x9F\xE0\xFC\0\0", 6)},
      {nullptr, 949, 12, NO_ERROR, std::string("\x81\xFE\0\0", 4)},
      {"932", 0, 4, ERROR_BUFFER_OVERFLOW, std::string("\x81\x9F\0\0", 4)},
  };
  for (const Case& c : cases) {
    if (c.setting)
      setenv("TOOLSET_CODEPAGE", c.setting, 1);
    else
      unsetenv("TOOLSET_CODEPAGE");
    COUNTRYCODE cc{0, c.codepage};
    char buf[12];
    // Filling with 0x55 makes any byte the call did not write stand out.
    std::memset(buf, 0x55, sizeof buf);
    ASSERT_EQ(DosQueryDBCSEnv(c.cb, &cc, buf), c.rc) << (c.setting ? c.setting : "-");
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << (c.setting ? c.setting : "-");
  }
}

TEST_F(FsOps, BeepsAreRecordedAndTakeTheirTime) {
  // With the clock pinned, the 70 ms beep advances the millisecond count by exactly its length.
  // The refused 10 Hz beep adds no time and no record.
  SeamPinClock(0, 0);
  EXPECT_EQ(DosBeep(1200, 70), NO_ERROR);
  EXPECT_EQ(DosBeep(10, 70), ERROR_INVALID_FREQUENCY);
  ULONG ms = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
  EXPECT_EQ(ms, 70u);
  ULONG beeps[4] = {};
  // One beep is recorded, stored as frequency then duration.
  ASSERT_EQ(SeamBeeps(beeps, 2), 1u);
  EXPECT_EQ(beeps[0], 1200u);
  EXPECT_EQ(beeps[1], 70u);
}

TEST_F(FsOps, SearchPathFindsTheFirstDirectoryHoldingTheFile) {
  std::filesystem::create_directories(dir.file("one"));
  std::filesystem::create_directories(dir.file("two"));
  write_all(dir.file("two/VIEW.EXE"), "");
  write_all(dir.file("one/both.txt"), "");
  write_all(dir.file("two/both.txt"), "");
  // Three entries separated by ";": a missing directory first and a trailing backslash on the
  // last.
  const std::string list = dir.file("missing") + ";" + dir.file("one") + ";" + dir.file("two") + "\\";
  setenv("SEARCHTEST", list.c_str(), 1);
  char buf[512];
  struct Case {
    ULONG flag;
    const char* where;
    const char* name;
    APIRET rc;
    std::string found;
  };
  // The first directory holding the name wins (`one` before `two` for both.txt). The result joins
  // that directory and the name as the caller spelled it, with one backslash even after the list's
  // trailing one.
  const Case cases[] = {
      {SEARCH_ENVIRONMENT, "SEARCHTEST", "VIEW.EXE", NO_ERROR, dir.file("two") + "\\VIEW.EXE"},
      {SEARCH_ENVIRONMENT, "SEARCHTEST", "view.exe", NO_ERROR, dir.file("two") + "\\view.exe"},
      {SEARCH_ENVIRONMENT, "SEARCHTEST", "both.txt", NO_ERROR, dir.file("one") + "\\both.txt"},
      {SEARCH_PATH, list.c_str(), "both.txt", NO_ERROR, dir.file("one") + "\\both.txt"},
      {SEARCH_ENVIRONMENT, "SEARCHTEST", "none", ERROR_FILE_NOT_FOUND, ""},
      {SEARCH_ENVIRONMENT, "NO_SUCH_VARIABLE_X", "none", ERROR_ENVVAR_NOT_FOUND, ""},
      {SEARCH_PATH, "", "both.txt", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(DosSearchPath(c.flag, c.where, c.name, reinterpret_cast<PBYTE>(buf), sizeof buf), c.rc) << c.name;
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(std::string(buf), c.found) << c.name;
    }
  }
  // 5 bytes cannot hold the found path.
  EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "SEARCHTEST", "VIEW.EXE", reinterpret_cast<PBYTE>(buf), 5),
            ERROR_BUFFER_OVERFLOW);
}

// The process block names the program where the user started it: through a
// link in a kit, the link's place, and absolute when started by a relative name.
TEST_F(FsOps, ProgramPathIsAbsoluteAndFollowsNoLink) {
  std::filesystem::create_directory(dir.file("kit"));
  // The peer program is reached only through a link named `install`.
  std::filesystem::create_symlink(PIB_PEER, dir.file("kit/install"));
  // It is started first by a relative name from inside `kit`, then by a `PATH` lookup from `/`.
  // Both times its output must be the link's absolute path, not the link's target.
  const std::string command = "cd " + dir.file("kit") + " && ./install > " + dir.file("out");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_all(dir.file("out")), dir.file("kit/install"));
  const std::string by_path = "cd / && PATH=" + dir.file("kit") + ":/usr/bin install > " + dir.file("out2");
  ASSERT_EQ(std::system(by_path.c_str()), 0);
  EXPECT_EQ(read_all(dir.file("out2")), dir.file("kit/install"));
}

}  // namespace
