// Registration with project host 1.1: NIMBAR.RC as MAKEINI.EXE (found along
// PATH) received it; what the two programs answer is not examined.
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
    std::filesystem::create_directories(c + "/OS2");
    std::filesystem::copy_file(NIMBAR, c + "/HOST/BIN/NIMBAR.EXE");
    // MAKEINI.EXE is found along PATH, as the command processor finds it.
    std::filesystem::copy_file(MAKEINI, c + "/OS2/MAKEINI.EXE");
    // PATH is saved before being replaced so TearDown can put it back; an unset PATH is saved, and
    // later restored, as an empty string.
    host_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "C:\\OS2", 1);
    // Cleared so that whatever the surrounding environment holds for it does not reach the run.
    unsetenv("TOOLSET_PROGRAMS");
    std::filesystem::create_directories(scratch.file("kept"));
    // The directory must exist before the run; the tests read the script from kept/NIMBAR.RC there
    // after the target's own copy is gone.
    setenv("TOOLSET_MAKEINI_KEEP", scratch.file("kept").c_str(), 1);
    setenv("TOOLSET_NIMBAR_LOG", scratch.file("nimbar.log").c_str(), 1);
    // The default answer is false, so any question stops its retry loop; tests expecting no
    // question check that asked stays empty.
    ask = [this](const install::question& q) {
      asked.push_back(q);
      return false;
    };
  }
  void TearDown() override {
    setenv("PATH", host_path.c_str(), 1);
    // TOOLSET_PROGRAMS needs no restoring here because SetUp only ever unsets it.
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_MAKEINI_KEEP", "TOOLSET_NIMBAR_LOG"}) unsetenv(v);
  }
  install_test::Scratch scratch;
  std::string c, host_path;
  install::ask_fn ask;
  std::vector<install::question> asked;
};

TEST_F(Host11, TheScriptIsClosedAndBothProgramsRun) {
  // A return of 0 means the registration finished without asking; the whole script is compared
  // byte for byte with the golden file.
  ASSERT_EQ(install::register_host11_tool(install::browser_tool(), "C:\\TOOLS", "C:\\HOST", 850, ask), 0u);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(read_all(scratch.file("kept/NIMBAR.RC")),
            read_all(std::string(TEST_SOURCE_DIR) + "/testdata/nimbar_rc.golden"));
  // One bracketed line per NIMBAR run, holding the profile path it was given: the target C:\TOOLS
  // joined with NIMBAR.INI.
  EXPECT_EQ(read_all(scratch.file("nimbar.log")), "[C:\\TOOLS\\NIMBAR.INI]\n");
  // Both the script and the profile are removed from the target once the programs have run,
  // whatever they produced.
  EXPECT_FALSE(std::filesystem::exists(c + "/TOOLS/NIMBAR.RC"));
  EXPECT_FALSE(std::filesystem::exists(c + "/TOOLS/NIMBAR.INI"));
  // Below a root: one separator after the drive.
  ASSERT_EQ(install::register_host11_tool(install::trace_recorder_tool(), "C:\\", "C:\\HOST", 850, ask), 0u);
  EXPECT_NE(read_all(scratch.file("kept/NIMBAR.RC")).find("\"TOOLS1\"  \"PRG\" \"C:\\BIN\\KSYLVO.EXE\"\n"),
            std::string::npos);
}

// What the two programs answer is not examined, only the removal of their
// files: a MAKEINI that made no profile leaves NIMBAR.INI to delete, which
// asks 18 (return code 2); Retry runs the registration again.
TEST_F(Host11, TheProgramsResultsAreNotExaminedButTheirFilesRemovalIs) {
  // One failing setup per row; the expected questions are rendered as the message number followed
  // by each insert in brackets.
  struct Case {
    const char* what;
    const char* makeini;  // copied as C:\OS2\MAKEINI.EXE, null for none along PATH
    bool nimbar;
    std::vector<std::string> asked;  // each question as "message [inserts]"
  };
  // The single question seen when no profile was made: message 18 with the leftover file and
  // return code 2 as inserts.
  const std::vector<std::string> no_profile = {"18 [C:\\NIMBAR.INI] [2]"};
  const Case cases[] = {
      {"MAKEINI exits 1 and makes nothing", "/bin/false", true, no_profile},
      {"MAKEINI not along PATH", nullptr, true, no_profile},
      {"NIMBAR missing", MAKEINI, false, {}},
      {"NIMBAR exits 3", MAKEINI, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each round starts with no MAKEINI, so a null makeini leaves none along PATH and /bin/false
    // gives one that exits 1 without writing.
    std::filesystem::remove(c + "/OS2/MAKEINI.EXE");
    if (k.makeini) std::filesystem::copy_file(k.makeini, c + "/OS2/MAKEINI.EXE");
    if (!k.nimbar) std::filesystem::remove(c + "/HOST/BIN/NIMBAR.EXE");
    // Set for every row, so NIMBAR's exit code 3 is present even in rows that expect success,
    // which shows the code is not examined.
    setenv("TOOLSET_NIMBAR_EXIT", "3", 1);
    asked.clear();
    // Because the ask answers false, the refused delete question's message comes back as the
    // return; a row with no question expects 0.
    const ULONG expected = k.asked.empty() ? 0u : install::kMsgFileError;
    EXPECT_EQ(install::register_host11_tool(install::trace_recorder_tool(), "C:\\", "C:\\HOST", 850, ask), expected);
    unsetenv("TOOLSET_NIMBAR_EXIT");
    std::vector<std::string> got;
    for (const install::question& q : asked) {
      std::string line = std::to_string(q.message);
      for (const std::string& s : q.inserts) line += " [" + s + "]";
      got.push_back(line);
    }
    EXPECT_EQ(got, k.asked);
    // Whatever the programs did, neither the script nor the profile may remain at the root target.
    EXPECT_FALSE(std::filesystem::exists(c + "/NIMBAR.RC"));
    EXPECT_FALSE(std::filesystem::exists(c + "/NIMBAR.INI"));
    // NIMBAR is put back for the next row, since copy_file would fail on an existing file only if
    // it were still there.
    if (!k.nimbar) std::filesystem::copy_file(NIMBAR, c + "/HOST/BIN/NIMBAR.EXE");
  }
  // Retry after MAKEINI was put along PATH: the second round registers.
  std::filesystem::remove(c + "/OS2/MAKEINI.EXE");
  // Removing the log leaves only this retry's NIMBAR runs in it.
  std::filesystem::remove(scratch.file("nimbar.log"));
  asked.clear();
  // Retry answer: MAKEINI is placed along PATH before true is returned, so the repeated
  // registration finds it and produces a profile.
  ask = [this](const install::question& q) {
    asked.push_back(q);
    std::filesystem::copy_file(MAKEINI, c + "/OS2/MAKEINI.EXE");
    return true;
  };
  EXPECT_EQ(install::register_host11_tool(install::trace_recorder_tool(), "C:\\", "C:\\HOST", 850, ask), 0u);
  EXPECT_EQ(asked.size(), 1u);
  // Two lines show that NIMBAR ran in the failed first round and again in the retried one.
  EXPECT_EQ(read_all(scratch.file("nimbar.log")), "[C:\\NIMBAR.INI]\n[C:\\NIMBAR.INI]\n");
  EXPECT_NE(read_all(scratch.file("kept/NIMBAR.RC")).find("KSYLVO"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(c + "/NIMBAR.INI"));
}

// MAKEINI on its own, run as "MAKEINI T.INI T.RC". Each script's exit status is compared. A
// failing script must leave no T.INI behind, and a closed one must yield TOOLS1/TITLE through the
// profile API.
TEST(Makeini, TheStringTableBecomesAProfile) {
  install_test::Scratch scratch;
  struct Case {
    const char* what;
    std::string script;
    int code;
  };
  // The table holds an empty string line and one three-string entry but no END; the "closed" row
  // appends END, and the rest break one rule each.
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
    // T.INI is removed first so that a failing row cannot pass on a file left by an earlier row.
    std::filesystem::remove(scratch.file("T.INI"));
    const std::string cmd = std::string(MAKEINI) + " " + scratch.file("T.INI") + " " + scratch.file("T.RC");
    // std::system returns a wait status, so WEXITSTATUS extracts the program's own exit code.
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), k.code) << k.what;
    if (k.code != 0) {
      EXPECT_FALSE(std::filesystem::exists(scratch.file("T.INI"))) << k.what;
      continue;
    }
    HINI ini = PrfOpenProfile(0, scratch.file("T.INI").c_str());
    // Both the buffer and the default are empty, so a missing key fails the compare rather than
    // reading stale text.
    char title[64] = "";
    PrfQueryProfileString(ini, "TOOLS1", "TITLE", "", title, sizeof title);
    PrfCloseProfile(ini);
    EXPECT_STREQ(title, "C++ Browser") << k.what;
  }
}

}  // namespace
