// Registration with project host 1.1: NIMBAR.RC as MAKEINI.EXE received it,
// both programs started directly, failures asked as message 18.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.h"
#include "test_support.h"

using install_test::read_all;
using install_test::write_all;

namespace {

class Host11 : public testing::Test {
 protected:
  void SetUp() override {
    c = scratch.map_drive('C');
    std::filesystem::create_directories(c + "/TOOLS");
    std::filesystem::create_directories(c + "/HOST/BIN");
    std::filesystem::copy_file(NIMBAR, c + "/HOST/BIN/NIMBAR.EXE");
    std::filesystem::create_directories(scratch.file("kept"));
    setenv("TOOLSET_MAKEINI_KEEP", scratch.file("kept").c_str(), 1);
    setenv("TOOLSET_NIMBAR_LOG", scratch.file("nimbar.log").c_str(), 1);
    use_makeini(MAKEINI);
    ask = [this](const install::question& q) {
      asked.push_back(q);
      if (on_ask) on_ask();
      return retry;
    };
  }
  void TearDown() override {
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_MAKEINI_KEEP", "TOOLSET_NIMBAR_LOG", "TOOLSET_PROGRAMS"})
      unsetenv(v);
  }
  static void use_makeini(const std::string& program) {
    setenv("TOOLSET_PROGRAMS", ("MAKEINI.EXE=" + program).c_str(), 1);
  }
  install_test::Scratch scratch;
  std::string c;
  install::ask_fn ask;
  std::vector<install::question> asked;
  bool retry = false;
  void (*on_ask)() = nullptr;
};

TEST_F(Host11, TheScriptIsClosedAndBothProgramsRun) {
  ASSERT_EQ(install::register_host11_tool(install::browser_tool(), "C:\\TOOLS", "C:\\HOST", 850, ask), 0u);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(read_all(scratch.file("kept/NIMBAR.RC")),
            read_all(std::string(TEST_SOURCE_DIR) + "/testdata/nimbar_rc.golden"));
  EXPECT_EQ(read_all(scratch.file("nimbar.log")), "[C:\\TOOLS\\NIMBAR.INI]\n");
  EXPECT_FALSE(std::filesystem::exists(c + "/TOOLS/NIMBAR.RC"));
  EXPECT_FALSE(std::filesystem::exists(c + "/TOOLS/NIMBAR.INI"));
}

TEST_F(Host11, FailuresAskMessage18) {
  struct Case {
    const char* what;
    const char* makeini;
    bool remove_nimbar;
    std::string insert;
  };
  const Case cases[] = {
      {"MAKEINI exits 1", "/bin/false", false, "MAKEINI.EXE"},
      {"MAKEINI cannot start", "/no/such/program", false, "MAKEINI.EXE"},
      {"NIMBAR missing", MAKEINI, true, "C:\\HOST\\BIN\\NIMBAR.EXE"},
  };
  for (const Case& k : cases) {
    use_makeini(k.makeini);
    if (k.remove_nimbar) std::filesystem::remove(c + "/HOST/BIN/NIMBAR.EXE");
    asked.clear();
    EXPECT_EQ(install::register_host11_tool(install::browser_tool(), "C:\\TOOLS", "C:\\HOST", 850, ask), 18u)
        << k.what;
    ASSERT_EQ(asked.size(), 1u) << k.what;
    EXPECT_EQ(asked[0].message, 18u) << k.what;
    EXPECT_EQ(asked[0].inserts[0], k.insert) << k.what;
  }
}

TEST_F(Host11, RetryAfterAFailedMakeiniCompletes) {
  use_makeini("/bin/false");
  retry = true;
  on_ask = [] { use_makeini(MAKEINI); };
  EXPECT_EQ(install::register_host11_tool(install::trace_recorder_tool(), "C:\\", "C:\\HOST", 850, ask), 0u);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_NE(read_all(scratch.file("kept/NIMBAR.RC")).find("\"TOOLS1\"  \"PRG\" \"C:\\BIN\\KSYLVO.EXE\"\n"),
            std::string::npos)
      << "one separator after the root";
}

TEST(Makeini, TheStringTableBecomesAProfile) {
  install_test::Scratch scratch;
  struct Case {
    const char* what;
    std::string script;
    int code;
  };
  const std::string table = "STRINGTABLE\nBEGIN\n  \"\"\n\"TOOLS1\"  \"TITLE\" \"C++ Browser\"\n";
  const Case cases[] = {
      {"closed", table + "END\n", 0},
      {"never closed", table, 1},
      {"no BEGIN", "STRINGTABLE\n\"A\" \"B\" \"C\"\nEND\n", 1},
      {"open quote", "STRINGTABLE\nBEGIN\n\"A\" \"B\nEND\n", 1},
      {"two strings", "STRINGTABLE\nBEGIN\n\"A\" \"B\"\nEND\n", 1},
  };
  for (const Case& k : cases) {
    write_all(scratch.file("T.RC"), k.script);
    std::filesystem::remove(scratch.file("T.INI"));
    const std::string cmd = std::string(MAKEINI) + " " + scratch.file("T.INI") + " " + scratch.file("T.RC");
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), k.code) << k.what;
    if (k.code != 0) {
      EXPECT_FALSE(std::filesystem::exists(scratch.file("T.INI"))) << k.what;
      continue;
    }
    HINI ini = PrfOpenProfile(0, scratch.file("T.INI").c_str());
    char title[64] = "";
    PrfQueryProfileString(ini, "TOOLS1", "TITLE", "", title, sizeof title);
    PrfCloseProfile(ini);
    EXPECT_STREQ(title, "C++ Browser") << k.what;
  }
}

}  // namespace
