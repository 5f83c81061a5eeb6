// The real program played by the window system's script player: the
// sample's user path (a search in a new List window, Save As, F3) and the
// exit codes of a script that fails or cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ktvlscript." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "profile");
    bin_ = fs::path(TOOLSET_BINARY_DIR) / "bin";
    std::string gen = "'" + (bin_ / "tvlgen").string() + "' '" + TOOLSET_SOURCE_DIR +
                      "/samples/browser/shapes.txt' '" + (dir_ / "shapes.tvl").string() + "'";
    ASSERT_EQ(std::system(gen.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // With detect, the window detector looks at each picture (OS2_PM_DETECT).
  int play(const fs::path& script, const std::string& options = "", const fs::path& detect = {}) {
    std::string cmd = "cd '" + dir_.string() + "' && OS2_PROFILE_DIR='" + (dir_ / "profile").string() +
                      "' HELP='" + bin_.string() + "' OS2_PM_SCRIPT='" + script.string() + "' TOOLSET_SWITCH_LIST='" +
                      (dir_ / "switchlist").string() + "' " +
                      (detect.empty() ? std::string("OS2_PM_DETECT= ") : "OS2_PM_DETECT='" + detect.string() + "' ") +
                      "timeout 120 '" + (bin_ / "ktvl").string() + "' " + options + " shapes.tvl > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path write_script(const std::string& text) {
    fs::path p = dir_ / "test.script";
    std::ofstream(p) << text;
    return p;
  }
  fs::path dir_, bin_;
};

TEST_F(Scripted, TheSamplePathSearchesSavesTheListAndExits) {
  ASSERT_EQ(play(fs::path(TOOLSET_SOURCE_DIR) / "samples/browser/user_path.script"), 0) << slurp(dir_ / "err.txt");
  // The search a new List window asks for at once runs, though the window's
  // own reset may still run when the dialog is answered.
  EXPECT_EQ(slurp(dir_ / "classes.txt"), "Shape\r\nCircle\r\n");
  std::string png = slurp(dir_ / "list.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_NE(slurp(dir_ / "out.txt").find("The List window shows 2 objects"), std::string::npos);
}

// A name typed into Save As is code-page text (é is 0x82 in code page 850,
// as the keyboard gives it): the file on disk carries its UTF-8 name.
TEST_F(Scripted, ANameTypedIntoSaveAsIsWrittenUnderItsUtf8Name) {
  std::string script = slurp(fs::path(TOOLSET_SOURCE_DIR) / "samples/browser/user_path.script");
  const std::string plain = "file 5134 ok classes.txt";
  ASSERT_NE(script.find(plain), std::string::npos);
  script.replace(script.find(plain), plain.size(), "file 5134 ok \"class\x82s.txt\"");
  ASSERT_EQ(play(write_script(script)), 0) << slurp(dir_ / "err.txt");
  EXPECT_EQ(slurp(dir_ / "class\xC3\xA9s.txt"), "Shape\r\nCircle\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "class\x82s.txt"));
}

// The start-up statistics as a person first sees them: each list shows
// whole rows only, nothing cut at its foot (the window detector's view).
TEST_F(Scripted, TheStartUpStatisticsListsShowWholeRows) {
  const struct {
    const char* option;
    int dialog;
  } cases[] = {{"/V1", 4316}, {"/V2", 4326}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const fs::path detect = dir_ / "detect";
    fs::remove_all(detect);
    fs::create_directories(detect);
    const std::string id = std::to_string(c.dialog);
    fs::path script = write_script("dialog 4306\n  dismiss 1\nend\ndialog " + id + "\n  png stats.png\n  dismiss 1\nend\n"
                                   "box \"exit the Browser\" yes\nwindow \"Browser Control\"\nclose\n");
    EXPECT_EQ(play(script, c.option, detect), 0) << slurp(dir_ / "err.txt");
    EXPECT_TRUE(fs::exists(detect / "stats.findings"));
    EXPECT_EQ(slurp(detect / "stats.findings"), "");
  }
}

// An empty /X entry (";;") leaves nothing out and says nothing; the entries
// beside it leave out their headers: the sample's classes, defined in its
// header, are not loaded.
TEST_F(Scripted, AnEmptyExclusionEntryIsNoPattern) {
  fs::path script = write_script(
      "dialog 4306\n  dismiss 1\nend\n"
      "dialog 5084\n  select 5086 \"All Names\"\n  send 5094\n  select 5086 class\n  post 5087\nend\n"
      "box \"exit the Browser\" yes\n"
      "window \"Browser List:1\"\nwindow \"Browser Control\"\nmenu 7020 7023 7025\nwindow \"Browser List:2\"\n"
      "expect 4977 \"All Names/class/No Filter\"\nexpect 4979 \"0 objects\"\nkey f3\n");
  EXPECT_EQ(play(script, "'/X*shape.h;;x.h'"), 0) << slurp(dir_ / "err.txt");
  EXPECT_EQ(slurp(dir_ / "err.txt"), "");
}

TEST_F(Scripted, AFailingLineEndsTheProgramWithCodeThree) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"dialog 4306\n  dismiss 1\nend\nwindow \"Browser Control\"\nwindow \"No such window\" 200\n",
       "line 5: no window titled \"No such window\""},
      {"dialog 4306\n  dismiss 1\nend\nwindow \"Browser Control\"\nmenu 7020 7023 7099\n",
       "line 5: menu path 7020 7023 7099 cannot be chosen (missing or disabled)"},
      // The new List window's search dialog comes up with no answer queued.
      {"dialog 4306\n  dismiss 1\nend\nwindow \"Browser Control\"\nmenu 7020 7023 7025\nwindow \"Browser List:2\"\n",
       "unscripted dialog 5084"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play(write_script(c.script)), 3) << c.script;
    std::string err = slurp(dir_ / "err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(Scripted, AScriptThatCannotBeReadStopsTheStart) {
  EXPECT_EQ(play(write_script("window \"Browser Control\nclose\n")), 2);
  EXPECT_NE(slurp(dir_ / "err.txt").find("line 1: unterminated quote"), std::string::npos);
  EXPECT_EQ(play(dir_ / "missing.script"), 2);
  EXPECT_NE(slurp(dir_ / "err.txt").find("cannot be read"), std::string::npos);
}

}  // namespace
