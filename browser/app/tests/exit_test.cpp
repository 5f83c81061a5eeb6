// The real program in a process of its own: start-ups that cannot find or
// read the rule file end with their exit codes (headless, every box takes
// its default button).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

#include "os2/os2.h"

namespace {

namespace fs = std::filesystem;

class Exits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ktvlexit." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "profile");
    fs::create_directories(dir_ / "work");
    // The program alone, away from the rule file the build puts beside it.
    fs::copy_file(fs::path(TOOLSET_BINARY_DIR) / "bin/ktvl", dir_ / "bin/ktvl");
    setenv("OS2_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  int run(const std::string& env) {
    std::string cmd = "cd '" + (dir_ / "work").string() + "' && env -u DPATH OS2_PROFILE_DIR='" +
                      (dir_ / "profile").string() + "' TOOLSET_SWITCH_LIST='" + (dir_ / "switchlist").string() +
                      "' " + env + " timeout 60 '" + (dir_ / "bin/ktvl").string() +
                      "' > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
};

TEST_F(Exits, RuleFileMissingBrokenOrUnreadable) {
  EXPECT_EQ(run(""), 6);
  fs::create_directories(dir_ / "rules");
  std::ofstream(dir_ / "rules/ktvldbq.pro") << "this is (not a rule.\n";
  EXPECT_EQ(run("DPATH='" + (dir_ / "rules").string() + "'"), 7);
  // A directory of that name is no rule file.
  fs::remove(dir_ / "rules/ktvldbq.pro");
  fs::create_directories(dir_ / "rules/ktvldbq.pro");
  EXPECT_EQ(run("DPATH='" + (dir_ / "rules").string() + "'"), 7);
}


// A rule file whose path does not fit the search's buffer: the search fails
// otherwise than "not found", exit code 14.
TEST_F(Exits, RuleFilePathLongerThanTheSearchBuffer) {
  fs::path deep = dir_ / "rules";
  while (deep.string().size() < 320) deep /= "a-rather-long-directory-name";
  fs::create_directories(deep);
  fs::copy_file(fs::path(TOOLSET_BINARY_DIR) / "bin/ktvldbq.pro", deep / "ktvldbq.pro");
  EXPECT_EQ(run("DPATH='" + deep.string() + "'"), 14);
}

}  // namespace
