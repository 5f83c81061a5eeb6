// The host library's project files: the query rules the plug-ins rely on,
// binary values read back by the independent profile reader
// (platform/prf/tests/prf_format.py), the action list, and a full disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <cerrno>

#include "dos/syscalls.h"
#include "fendrel/fendrel.h"
#include "os2/seam.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a directory named after itself, emptied before and removed after, holding
// sample.prj.
class Fendrel : public ::testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    dir_ = fs::temp_directory_path() /
           ("fendrel_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "sample.prj").string();
  }
  void TearDown() override {
    // Restores any system call a test replaced, such as the failing write in
    // FullDiskFailsWriteAndClose.
    os2::sys::reset_calls();
    SeamReset();
    fs::remove_all(dir_);
  }

  // The independent reader's dump: "app <TAB> key <TAB> hex" per key.
  std::string dump() {
    // The path is in single quotes so a blank does not split it; a nonzero exit of the reader
    // fails the test through pclose.
    std::string command = std::string(PYTHON3) + " " TOOLSET_SOURCE_DIR "/platform/prf/tests/prf_format.py dump '" +
                          path_ + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
  }

  fs::path dir_;
  std::string path_;
};

}  // namespace

TEST_F(Fendrel, QueryRulesAndBinaryValues) {
  HPROJECT project = FdlOpenProjectFile(0, path_.c_str(), 50);
  ASSERT_NE(project, 0u);
  // Six bytes with NULs, a line feed, a quote and 0xFF, so the round trip shows values are kept
  // byte for byte.
  const char record[] = {'Z', 0, '\n', '"', char(0xFF), 0};
  EXPECT_EQ(FdlWriteProjectData(project, "FDL_OPTIONS", "COMPILE::Build", record, sizeof record), 1u);
  EXPECT_EQ(FdlWriteProjectData(project, "QVRNOPTS", "QVRN::PRJ::COMPILE::Build", "/Q\0", 3), 1u);

  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  uint32_t size = 5;  // one byte short: nothing copied, the length needed
  EXPECT_EQ(FdlQueryProjectData(project, "FDL_OPTIONS", "COMPILE::Build", buffer, &size), 0u);
  EXPECT_EQ(size, sizeof record);
  // The buffer still holding '#' shows that a too-small query copies nothing.
  EXPECT_EQ(buffer[0], '#');
  size = sizeof record;
  EXPECT_EQ(FdlQueryProjectData(project, "FDL_OPTIONS", "COMPILE::Build", buffer, &size), 1u);
  EXPECT_EQ(size, sizeof record);
  EXPECT_EQ(std::string(buffer, size), std::string(record, sizeof record));
  size = sizeof buffer;
  // A missing key reports size 0, unlike the too-small case, which reports the length needed.
  EXPECT_EQ(FdlQueryProjectData(project, "FDL_OPTIONS", "LINK::Missing", buffer, &size), 0u);
  EXPECT_EQ(size, 0u);
  // Null data with length 0 deletes.
  EXPECT_EQ(FdlWriteProjectData(project, "QVRNOPTS", "QVRN::PRJ::COMPILE::Build", nullptr, 0), 1u);
  EXPECT_EQ(FdlCloseProjectFile(project), 1u);
  EXPECT_EQ(FdlCloseProjectFile(project), 0u);  // no longer open

  // Only one entry is left, since the QVRNOPTS key was deleted; 5a000a22ff00 is the six record
  // bytes.
  EXPECT_EQ(dump(), "FDL_OPTIONS\tCOMPILE::Build\t5a000a22ff00\n");
}

TEST_F(Fendrel, ActionListFromActionLines) {
  HPROJECT project = FdlOpenProjectFile(0, path_.c_str(), 50);
  ASSERT_NE(project, 0u);
  // This line has no aligning blanks and a line feed inside a field, which the parser keeps in
  // that field.
  const std::string compile =
      "FDL_ACTION=Quillon Compile,COMPILE,ycx.exe,*.c\n*.cpp,*.obj,QVRNYCX2,COMPILE,FDL_ACTIONTYPE_CMD,"
      "FDL_ACTIONSCOPE_FILE,FDL_MENUSCOPE_SHORT,FDL_RUNMODE_MONITOR,;";
  // The installer aligns its fields in columns with blanks after the commas.
  const std::string link =
      "FDL_ACTION=Quillon Link,   LINK,    ycx.exe, *.obj, *.exe, QVRNYLK2, LINK, FDL_ACTIONTYPE_CMD, "
      "FDL_ACTIONSCOPE_PROJECT, FDL_MENUSCOPE_SHORT, FDL_RUNMODE_MONITOR,;";
  FdlWriteProjectData(project, "FDL_ACTIONS", "ACTION0001", compile.c_str(), uint32_t(compile.size() + 1));
  FdlWriteProjectData(project, "FDL_ACTIONS", "ACTION0002", link.c_str(), uint32_t(link.size() + 1));
  // Fourteen bytes, its NUL included; without the FDL_ACTION= prefix it is skipped, so the list
  // holds two actions.
  FdlWriteProjectData(project, "FDL_ACTIONS", "ACTION0003", "not an action", 14);
  ASSERT_EQ(FdlCloseProjectFile(project), 1u);

  // Preset to a non-null value, so the test shows the call overwrites it.
  host_action_list* list = reinterpret_cast<host_action_list*>(1);
  EXPECT_EQ(FdlPrjQueryActions(path_.c_str(), 0, &list), 1u);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2u);
  EXPECT_STREQ(list->actions[0]->title, "Quillon Compile");
  EXPECT_STREQ(list->actions[0]->action_class, "COMPILE");
  EXPECT_STREQ(list->actions[0]->options_module, "QVRNYCX2");
  EXPECT_EQ(list->actions[0]->scope, kScopeFile);
  EXPECT_STREQ(list->actions[1]->title, "Quillon Link");
  EXPECT_STREQ(list->actions[1]->action_class, "LINK");
  EXPECT_STREQ(list->actions[1]->options_module, "QVRNYLK2");
  EXPECT_EQ(list->actions[1]->scope, kScopeProject);
  release_action_list(list);
  release_action_list(nullptr);
}

TEST_F(Fendrel, FullDiskFailsWriteAndClose) {
  HPROJECT project = FdlOpenProjectFile(0, path_.c_str(), 50);
  ASSERT_NE(project, 0u);
  EXPECT_EQ(FdlWriteProjectData(project, "A", "K", "kept", 5), 1u);
  // Every write now fails with ENOSPC, as on a full disk, so the profile write below fails.
  os2::sys::calls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(FdlWriteProjectData(project, "A", "L", "lost", 5), 0u);
  os2::sys::reset_calls();
  // The close reports 0 because write_failed was set, even though writes work again by now.
  EXPECT_EQ(FdlCloseProjectFile(project), 0u);
  // The file keeps what was written before the disk filled.
  EXPECT_EQ(dump(), "A\tK\t6b65707400\n");
}
