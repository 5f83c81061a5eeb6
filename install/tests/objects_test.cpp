// The desktop objects and the project host's objects, read back from the
// object store file and compared with a golden file reviewed by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.h"
#include "os2/pm_wps.h"
#include "os2/seam.h"
#include "test_support.h"

using install_test::read_all;

namespace {

// Drive C is mapped and the profile directory moved into scratch, so the object store file is
// written where store() reads it. The plan selects five options under C:\TOOLS.
class Objects : public testing::Test {
 protected:
  void SetUp() override {
    scratch.map_drive('C');
    std::filesystem::create_directories(scratch.file("profiles"));
    setenv("OS2_PROFILE_DIR", scratch.file("profiles").c_str(), 1);
    setenv("PATH", "C:\\OS2", 1);
    SeamPinClock(1700000000, 0);  // the waits for a location take no real time
    plan.target_dir = "C:\\TOOLS";
    plan.options = install::kOptCompiler | install::kOptTraceRecorder | install::kOptBrowser |
                   install::kOptLanguageRef | install::kOptCLibraryRef;
  }
  void TearDown() override {
    SeamReset();
    unsetenv("TOOLSET_DRIVE_C");
    unsetenv("OS2_PROFILE_DIR");
  }
  // An ASSERT inside this void helper ends only the helper; the failure still marks the test, but
  // the caller goes on.
  static void register_host_classes() {
    for (const char* cls : {"QVTLProfile", "QVTLFolder", "QVTLProject"}) ASSERT_TRUE(WinRegisterObjectClass(cls, "QVTL"));
  }
  // WPS_STORE_FILE is a string literal pasted onto "profiles/" by the compiler.
  std::string store() const { return read_all(scratch.file("profiles/" WPS_STORE_FILE)); }
  // Answers true while fewer than three questions are recorded: the first and second questions
  // retry and the third stops. Since asked is shared, a count left from earlier calls shortens
  // that.
  install::ask_fn recorder() {
    return [this](const install::question& q) {
      asked.push_back(q);
      return asked.size() < 3;
    };
  }
  // The search restarts one past each hit, so overlapping occurrences are counted too.
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  install_test::Scratch scratch;
  install::install_plan plan;
  std::vector<install::question> asked;
};

// The first run must match the golden store. The second must leave each listed id exactly once, so
// repeated runs replace objects instead of adding copies.
TEST_F(Objects, AnInstallationGivesTheGoldenStoreAndASecondOneReplacesItsObjects) {
  register_host_classes();
  ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
  ASSERT_EQ(install::create_host_objects(plan, recorder()), 0u);
  EXPECT_TRUE(asked.empty());
  const std::string first = store();
  EXPECT_EQ(first, read_all(std::string(TEST_SOURCE_DIR) + "/testdata/objects.golden"));

  ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
  ASSERT_EQ(install::create_host_objects(plan, recorder()), 0u);
  const std::string second = store();
  for (const char* id : {"<ZEQCPP201FOLDER>", "<MOVAENV.CMD>", "<TVL.EXE>", "<FDL_PROFILE_CPP>", "<FDL_CPP_COMPPROJ>"})
    EXPECT_EQ(count(second, std::string("id \"") + id + "\""), 1u) << id;
  // The folder is kept and only set again, before each program object; the
  // program objects are new.
  EXPECT_EQ(count(second, "setup \"BACKGROUND="), 2 * count(first, "setup \"BACKGROUND="));
  // In the first store each WPProgram object is preceded by exactly one folder setup, so the
  // second run's doubling means one more per program object.
  EXPECT_EQ(count(first, "setup \"BACKGROUND="), count(first, "\"WPProgram\""));
  // Host actions are not duplicated by the second run.
  EXPECT_EQ(count(second, "FDL_ACTION="), count(first, "FDL_ACTION="));
}

// Store text escapes each backslash, so a single separator shows as two in these literals.
TEST_F(Objects, PathsBelowARootTargetHaveOneSeparator) {
  plan.target_dir = "C:\\";
  plan.system_dir = "C:\\OS2\\";
  const std::string c = scratch.file("C");
  std::filesystem::create_directories(c + "/SYS");
  std::filesystem::create_directories(c + "/OS2");
  install_test::write_all(c + "/SYS/QVRNSYLV.SYS", "driver");
  install_test::write_all(c + "/OS2/VIEW.EXE", "viewer");  // a viewer found along PATH is named in full
  ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
  // The driver found in C:\SYS must end up, unchanged, in the chosen system directory C:\OS2.
  EXPECT_EQ(read_all(c + "/OS2/QVRNSYLV.SYS"), "driver");
  const std::string text = store();
  EXPECT_NE(text.find("BACKGROUND=C:\\\\CPP.BMP;ICONFILE=C:\\\\CPP.ICO;"), std::string::npos);
  EXPECT_NE(text.find("EXENAME=*;PARAMETERS=/K C:\\\\OS2\\\\MOVAENV.CMD;PROGTYPE=WINDOWABLEVIO;STARTUPDIR=C:\\\\;"),
            std::string::npos);
  EXPECT_NE(text.find("EXENAME=C:\\\\BIN\\\\KTVL.EXE;PARAMETERS=;PROGTYPE=PM;STARTUPDIR=C:\\\\BIN;"), std::string::npos);
  EXPECT_NE(text.find("EXENAME=C:\\\\OS2\\\\VIEW.EXE;PARAMETERS=QVRNLRM.INF;PROGTYPE=PM;STARTUPDIR=C:\\\\HELP;"),
            std::string::npos);
  // Colon plus four backslashes in the store would be two separators after a drive; none may
  // appear.
  EXPECT_EQ(text.find(":\\\\\\\\"), std::string::npos);
}

TEST_F(Objects, HostFailuresAreAskedAndRetried) {
  struct Case {
    const char* name;
    bool classes;                 // host classes registered
    bool folder;                  // the toolset's folder exists
    std::vector<ULONG> messages;  // asked, in order (the third answer stops)
  };
  // Each row fails one way and stays failed. The recorder is asked three times with the same
  // message, its third false answer ends the loop, and that message is the return value.
  const Case cases[] = {
      {"classes missing", false, true, {install::kMsgHostObjectNotCreated, install::kMsgHostObjectNotCreated,
                                        install::kMsgHostObjectNotCreated}},
      {"location missing", true, false, {install::kMsgLocationMissing, install::kMsgLocationMissing,
                                         install::kMsgLocationMissing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Store and questions are reset per row; host classes registered in a row are not unregistered
    // afterwards.
    std::filesystem::remove(scratch.file("profiles/" WPS_STORE_FILE));
    asked.clear();
    if (c.classes) register_host_classes();
    if (c.folder) {
      ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
    }
    EXPECT_EQ(install::create_host_objects(plan, recorder()), c.messages.front());
    ASSERT_EQ(asked.size(), c.messages.size());
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].message, c.messages[i]);
    if (c.messages.front() == install::kMsgLocationMissing) {
      // A missing location is reported by the folder's object id.
      EXPECT_EQ(asked.front().inserts, std::vector<std::string>{"<ZEQCPP201FOLDER>"});
    } else {
      EXPECT_EQ(asked.front().inserts.front(), "Zeq Quillon Tools^Actions Profile");
    }
    // In neither row may the profile object reach the store.
    EXPECT_EQ(store().find("<FDL_PROFILE_CPP>"), std::string::npos);
  }
}

// Desktop objects exist but no host class is registered. The ask registers the classes and answers
// true, so the single failure is retried once and then succeeds.
TEST_F(Objects, ARetryAfterTheHostRegistersItsClassesCompletes) {
  ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
  install::ask_fn register_then_retry = [&](const install::question& q) {
    asked.push_back(q);
    register_host_classes();
    return true;
  };
  EXPECT_EQ(install::create_host_objects(plan, register_then_retry), 0u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, install::kMsgHostObjectNotCreated);
  // The same 3 + 6 + 1 action count the full sample-project run gives.
  EXPECT_EQ(count(store(), "FDL_ACTION="), 3u + 6u + 1u);
}

// A sample project whose class the host has not registered yet is asked as 76
// with its title; Cancel stops there, before the trace-analysis and browse
// lines, which follow the sample projects. Retry after the registration makes
// all five, then the lines.
TEST_F(Objects, SampleProjectsAreAskedAndRetriedBeforeTheAnalysisAndBrowseLines) {
  // QVTLProject is left unregistered, so only the sample projects fail.
  for (const char* cls : {"QVTLProfile", "QVTLFolder"}) ASSERT_TRUE(WinRegisterObjectClass(cls, "QVTL"));
  ASSERT_EQ(install::create_desktop_objects(plan, recorder()), 0u);
  // Answering false stops at the first failing sample project and returns its message.
  EXPECT_EQ(install::create_host_objects(plan, [](const install::question&) { return false; }),
            install::kMsgHostObjectNotCreated);
  EXPECT_EQ(count(store(), "\"QVTLProject\""), 0u);
  // Stopping at a sample project leaves out every line after the samples.
  EXPECT_EQ(count(store(), "FDL_ACTION="), 3u) << "compile, link and debug only";
  // Registering the missing class inside the answer lets the retry finish all five sample projects
  // and then the remaining lines.
  install::ask_fn register_then_retry = [&](const install::question& q) {
    asked.push_back(q);
    EXPECT_TRUE(WinRegisterObjectClass("QVTLProject", "QVTL"));
    return true;
  };
  EXPECT_EQ(install::create_host_objects(plan, register_then_retry), 0u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, install::kMsgHostObjectNotCreated);
  ASSERT_FALSE(asked[0].inserts.empty());
  // The first insert is the failing sample project's title, here the first sample.
  EXPECT_EQ(asked[0].inserts[0], "Hello");
  const std::string text = store();
  // Fourteen objects in all, five of them the sample projects.
  EXPECT_EQ(count(text, "object "), 7u + 2u + 5u) << text;
  EXPECT_EQ(count(text, "FDL_ACTION="), 3u + 6u + 1u);
  EXPECT_NE(text.find("setup \"DIR=C:\\\\TOOLS\\\\FENDRL\\\\LINES;MASK=*;TARGETNAME=LINES.EXE;"), std::string::npos);
}

}  // namespace
