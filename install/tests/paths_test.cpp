// Drive and path routines: directories are made without moving the current
// directory, paths are joined with one separator, drives are told apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "install/install.h"
#include "test_support.h"

using install_test::Scratch;

namespace {

// Clears every drive mapping and drive hook the tests in this fixture may set.
class InstPaths : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_DRIVE_D", "TOOLSET_DRIVE_E", "TOOLSET_REMOTE_DRIVES",
                          "TOOLSET_FREE_D", "TOOLSET_BOOT_DRIVE"})
      unsetenv(v);
  }
  Scratch scratch;
};

// getcwd fails on a path longer than the buffer; an empty string is compared then.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST_F(InstPaths, MakeDirectoryTreeCreatesOnlyWhatIsMissingAndStaysPut) {
  const std::string c = scratch.map_drive('C');
  std::filesystem::create_directories(c + "/TOOLS");
  const std::string before = cwd();
  // The current disk is recorded so the tree maker can be shown not to switch drives.
  ULONG disk_before = 0, map = 0;
  DosQueryCurrentDisk(&disk_before, &map);

  struct Case {
    std::string path;
    ULONG rc;
    const char* made;  // relative to drive C's directory, or null
  };
  // Empty and root paths succeed without making anything. Backslash and forward-slash forms both
  // work, and a trailing separator is ignored. Repeating an existing tree returns 0, and an
  // unmapped drive gives ERROR_INVALID_DRIVE.
  const Case cases[] = {
      {"", 0, nullptr},
      {"C:\\", 0, nullptr},
      {"C:\\TOOLS\\BIN", 0, "TOOLS/BIN"},
      {"C:/TOOLS/LIB/SUB/", 0, "TOOLS/LIB/SUB"},
      {"C:\\TOOLS\\BIN", 0, "TOOLS/BIN"},
      {"Q:\\X", ERROR_INVALID_DRIVE, nullptr},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(install::make_directory_tree(k.path), k.rc) << k.path;
    if (k.made) {
      EXPECT_TRUE(std::filesystem::is_directory(c + "/" + k.made)) << k.path;
    }
    EXPECT_EQ(cwd(), before) << k.path;
  }
  ULONG disk_after = 0;
  DosQueryCurrentDisk(&disk_after, &map);
  EXPECT_EQ(disk_after, disk_before);

  // A file in the way fails at that component.
  install_test::write_all(c + "/FILE", "");
  EXPECT_NE(install::make_directory_tree("C:\\FILE\\SUB"), 0u);
  // A read-only parent refuses the first missing component.
  std::filesystem::create_directories(c + "/RO");
  // Read-only is set through both the attribute call and chmod 0555; root ignores mode bits, so
  // the refusal is checked only for other users.
  FILESTATUS3 fs{};
  fs.attrFile = FILE_READONLY | FILE_DIRECTORY;
  ASSERT_EQ(DosSetPathInfo("C:\\RO", FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
  chmod((c + "/RO").c_str(), 0555);
  if (geteuid() != 0) {
    EXPECT_EQ(install::make_directory_tree("C:\\RO\\A\\B"), static_cast<ULONG>(ERROR_ACCESS_DENIED));
  }
  EXPECT_TRUE(install::directory_exists("C:\\TOOLS"));
  // Lookups ignore case and accept forward slashes.
  EXPECT_TRUE(install::directory_exists("c:/tools/bin"));
  EXPECT_FALSE(install::directory_exists("C:\\FILE"));
  EXPECT_FALSE(install::directory_exists("C:\\NONE"));
  EXPECT_EQ(cwd(), before);
}

TEST_F(InstPaths, JoinedPathsHaveOneSeparator) {
  struct Case {
    const char* dir;
    const char* part;
    const char* joined;
  };
  // Separators collapse to one between the parts. A bare drive gains one, an empty part returns
  // the directory as it is, and a host directory ending in '/' is joined without a backslash.
  const Case cases[] = {
      {"C:\\TOOLS", "\\BIN", "C:\\TOOLS\\BIN"},
      {"C:\\TOOLS", "BIN", "C:\\TOOLS\\BIN"},
      {"C:\\TOOLS\\", "\\BIN", "C:\\TOOLS\\BIN"},
      {"C:\\", "\\BIN", "C:\\BIN"},
      {"C:", "\\BIN", "C:\\BIN"},
      {"C:", "BIN", "C:\\BIN"},
      {"C:\\TOOLS", "", "C:\\TOOLS"},
      {"/srv/kit/", "ZUPKA.EXE", "/srv/kit/ZUPKA.EXE"},
  };
  for (const Case& k : cases) EXPECT_EQ(install::join_path(k.dir, k.part), k.joined) << k.dir << " + " << k.part;
}

TEST_F(InstPaths, DrivesKindsFreeSpaceAndBootDrive) {
  scratch.map_drive('C');
  scratch.map_drive('D');
  scratch.map_drive('E');
  // E is marked remote, which query_drive_kind reports as 1 against 0 for local C; unmapped Q
  // gives 0xFFFF, and a lowercase letter is accepted.
  setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
  setenv("TOOLSET_FREE_D", "123456789012", 1);  // more than 32 bits hold
  EXPECT_EQ(install::query_drive_kind('C'), 0u);
  EXPECT_EQ(install::query_drive_kind('e'), 1u);
  EXPECT_EQ(install::query_drive_kind('Q'), 0xFFFFu);
  EXPECT_EQ(install::list_drives('A'), (std::vector<char>{'C', 'D', 'E'}));
  // Started from 'S' the list omits E, the drive marked remote, while from 'A' it is included.
  EXPECT_EQ(install::list_drives('S'), (std::vector<char>{'C', 'D'}));

  uint32_t free = 7;
  EXPECT_EQ(install::query_free_space('D', free), 0u);
  // 123456789012 exceeds 4294967295, so the 32-bit result is held at 0xFFFFFFFF.
  EXPECT_EQ(free, 0xFFFFFFFFu) << "clamped, not wrapped";
  uint32_t untouched = 7;
  EXPECT_NE(install::query_free_space('Q', untouched), 0u);
  // A failing query leaves its output as it was.
  EXPECT_EQ(untouched, 7u);

  std::string boot;
  EXPECT_EQ(install::query_boot_drive(boot), 0u);
  // Without TOOLSET_BOOT_DRIVE the boot drive is C, returned with its root separator.
  EXPECT_EQ(boot, "C:\\");
  setenv("TOOLSET_BOOT_DRIVE", "D", 1);
  EXPECT_EQ(install::query_boot_drive(boot), 0u);
  EXPECT_EQ(boot, "D:\\");

  std::string dir;
  EXPECT_EQ(install::query_program_directory(dir), 0u);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.front(), '/') << "an absolute directory";
  // The program directory is the test binary's own, so that binary must be found there.
  EXPECT_EQ(install::file_exists(dir + "install_core_test"), 0u);
  EXPECT_NE(install::file_exists(dir), 0u) << "a directory is no file";

  std::string composed;
  EXPECT_EQ(install::compose_drive_path('C', "TOOLS", composed), 6u);
  EXPECT_EQ(composed, "C:\\TOOLS");
}

// A directory named by its host path is named by the drive that holds it,
// the deepest when two do; one no drive holds, and a drive path, stay.
TEST_F(InstPaths, DriveFormNamesAHostDirectoryByTheDeepestDriveHoldingIt) {
  // E is mapped to a directory inside C's. Paths under it must be named by E, the deeper of the
  // two, and ".." is resolved before matching. A trailing '/' becomes a trailing backslash. A
  // sibling whose name merely begins with C's directory name, and an existing drive path, are
  // returned as given.
  const std::string c = scratch.map_drive('C');
  const std::string e = c + "/KITS";
  std::filesystem::create_directories(e + "/QT");
  setenv("TOOLSET_DRIVE_E", e.c_str(), 1);
  const struct {
    std::string dir, named;
  } cases[] = {
      {c + "/TOOLS/", "C:\\TOOLS\\"},
      {c, "C:\\"},
      {e + "/QT/", "E:\\QT\\"},
      {e + "/QT", "E:\\QT"},
      {e + "/", "E:\\"},
      {e + "/../KITS/QT/", "E:\\QT\\"},
      {scratch.path() + "/ELSEWHERE/", scratch.path() + "/ELSEWHERE/"},
      {c + "C/", c + "C/"},  // beside C's directory, not in it
      {"D:\\KIT\\", "D:\\KIT\\"},
  };
  for (const auto& k : cases) EXPECT_EQ(install::drive_form(k.dir), k.named) << k.dir;
}

}  // namespace
