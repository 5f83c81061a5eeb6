// The configuration phase's pieces: every CONFIG.SYS run against a golden
// file, the environment command file, the installation record read back by
// the independent profile reader, and the backups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.h"
#include "os2/seam.h"
#include "test_support.h"

using install_test::read_all;
using install_test::write_all;

namespace {

// Drive C and the profile directory live in scratch. The plan sets two high option bits besides
// four options and asks for CONFIG.SYS to be updated.
class Phase : public testing::Test {
 protected:
  void SetUp() override {
    c = scratch.map_drive('C');
    std::filesystem::create_directories(scratch.file("profiles"));
    setenv("OS2_PROFILE_DIR", scratch.file("profiles").c_str(), 1);
    plan.target_dir = "C:\\TOOLS";
    plan.options = 0xC0000000u | install::kOptCompiler | install::kOptTraceRecorder | install::kOptLanguageRef |
                   install::kOptClassRef;
    plan.update_config_sys = true;
  }
  void TearDown() override {
    SeamReset();
    unsetenv("TOOLSET_DRIVE_C");
    unsetenv("OS2_PROFILE_DIR");
  }
  // Runs every CONFIG.SYS run of the plan, as the phase does.
  ULONG edit_all(install::config_findings& found) {
    // found accumulates over all runs; the first nonzero code ends the loop and is returned.
    for (auto& run : install::config_runs(plan))
      if (ULONG rc = install::edit_config_sys(run, 'C', found); rc != 0) return rc;
    return 0;
  }
  install_test::Scratch scratch;
  std::string c;
  install::install_plan plan;
};

// CRLF lines ending in a Ctrl-Z mark, with the user's own TMP and an older trace driver on D,
// which the findings must report.
const char* kConfigSys =
    "REM the user's CONFIG.SYS\r\n"
    "SET PATH=C:\\OS2;\r\n"
    "LIBPATH=.;C:\\OS2\\DLL\r\n"
    "SET HELPNDX=OWN.NDX\r\n"
    "SET TMP=D:\\OTHER\r\n"
    "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n"
    "\x1A";

TEST_F(Phase, ConfigSysRunsGiveTheGoldenFileAndASecondRunChangesNothing) {
  write_all(c + "/CONFIG.SYS", kConfigSys);
  install::config_findings found;
  ASSERT_EQ(edit_all(found), 0u);
  const std::string golden = read_all(std::string(TEST_SOURCE_DIR) + "/testdata/config_sys.golden");
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), golden);
  EXPECT_TRUE(found.other_tmp);
  EXPECT_TRUE(found.other_trace_driver);
  // A second pass over the already edited file must leave it byte for byte equal to the golden.
  install::config_findings again;
  ASSERT_EQ(edit_all(again), 0u);
  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), golden);
}

TEST_F(Phase, RootTargetsAndChosenDirectoriesGiveOneSeparator) {
  plan.target_dir = "C:\\";
  plan.system_dir = "C:\\OS2\\";
  plan.tmp_dir = "E:\\SCRATCH";
  const auto runs = install::config_runs(plan);
  ASSERT_EQ(runs.size(), 5u) << "runs 1-3 and two references";
  EXPECT_EQ(runs[0][0].value, "C:\\BIN");
  EXPECT_EQ(runs[0][7].value, "E:\\SCRATCH");
  EXPECT_EQ(runs[0][8].value, "C:\\OS2\\QVRNSYLV.SYS");
  EXPECT_EQ(runs[3][0].value, "QVRNLRM.NDX");
  EXPECT_EQ(runs[4][0].value, "QVRNSCL.NDX");
  EXPECT_EQ(install::environment_directory(plan), "C:\\OS2");
}

TEST_F(Phase, EnvironmentFileByMode) {
  struct Case {
    const char* what;
    int mode;
    bool update;
    uint32_t options;
    std::string text;
  };
  // The TMP and TZ tail closes every file. The SET lines appear in the rows with mode 0 and no
  // update and with mode 2 and an update; the HELPNDX line, in reference order, appears only with
  // references chosen.
  const std::string tail = "SET TMP=C:\\TOOLS\\TMP\r\nSET TZ=EST5EDT,0,0,0,0,0,0,0,0,0\r\n";
  const std::string sets =
      "SET PATH=C:\\TOOLS\\BIN;%PATH%;\r\n"
      "SET DPATH=C:\\TOOLS\\LOCALE;C:\\TOOLS\\HELP;C:\\TOOLS\\SYS;%DPATH%;\r\n"
      "SET LIB=C:\\TOOLS\\LIB;%LIB%;\r\n"
      "SET INCLUDE=C:\\TOOLS\\INCLUDE;C:\\TOOLS\\ZEQCLASS;%INCLUDE%;\r\n"
      "SET HELP=C:\\TOOLS\\HELP;%HELP%;\r\n"
      "SET BOOKSHELF=C:\\TOOLS\\HELP;%BOOKSHELF%;\r\n";
  const Case cases[] = {
      {"CONFIG.SYS updated, trace recorder", 0, true, install::kOptTraceRecorder,
       "@REM DEVICE=C:\\TOOLS\\SYS\\QVRNSYLV.SYS\r\n@REM LIBPATH=C:\\TOOLS\\DLL;\r\n" + tail},
      {"update with CONFIG.SYS", 1, false, 0, "@REM LIBPATH=C:\\TOOLS\\DLL;\r\n" + tail},
      {"installation without CONFIG.SYS", 0, false, 0, "@REM LIBPATH=C:\\TOOLS\\DLL;\r\n" + sets + tail},
      {"update without CONFIG.SYS, references", 2, true,
       install::kOptUiRef | install::kOptLanguageRef | install::kOptCLibraryRef,
       "@REM LIBPATH=C:\\TOOLS\\DLL;\r\n" + sets + "SET HELPNDX=QVRNLRM.NDX+QVRNCLIB.NDX+QVRNUIL.NDX+%HELPNDX%\r\n" +
           tail},
  };
  for (const Case& k : cases) {
    plan.update_config_sys = k.update;
    plan.options = k.options;
    std::string path;
    ULONG rc = 0;
    // Returns 0 on success and reports the file's path; rc carries a system code on failure.
    ASSERT_EQ(install::write_environment_file(plan, k.mode, path, rc), 0u) << k.what;
    EXPECT_EQ(path, "C:\\TOOLS\\BIN\\MOVAENV.CMD");
    EXPECT_EQ(read_all(c + "/TOOLS/BIN/MOVAENV.CMD"), k.text) << k.what;
  }
}

TEST_F(Phase, AFailedEnvironmentFileWriteIsMessage18AndLeavesTheFile) {
  std::filesystem::create_directories(c + "/TOOLS/BIN");
  write_all(c + "/TOOLS/BIN/MOVAENV.CMD", "earlier");
  // The seam makes a write come up short; the result is 18 with ERROR_DISK_FULL, and the earlier
  // file is left untouched.
  SeamShortWrite(1, 3);
  std::string path;
  ULONG rc = 0;
  EXPECT_EQ(install::write_environment_file(plan, 0, path, rc), 18u);
  EXPECT_EQ(rc, static_cast<ULONG>(ERROR_DISK_FULL));
  EXPECT_EQ(read_all(c + "/TOOLS/BIN/MOVAENV.CMD"), "earlier");
  SeamReset();
  EXPECT_EQ(install::write_environment_file(plan, 0, path, rc), 0u);
  // A directory that cannot be made is message 20 with that directory.
  plan.system_dir = "Q:\\OS2\\";
  // An unmapped drive cannot be made, giving 20 with the directory, without its trailing
  // separator, as the path.
  EXPECT_EQ(install::write_environment_file(plan, 0, path, rc), 20u);
  EXPECT_EQ(path, "Q:\\OS2");
}

// The profile as the independent reader sees it: one "app key hex" line per key.
std::string dump_profile(const std::string& file) {
  const std::string cmd = "python3 " + std::string(TOOLSET_SOURCE_DIR) + "/platform/prf/tests/prf_format.py dump '" +
                          file + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST_F(Phase, InstallationRecordInBothProfiles) {
  std::filesystem::create_directories(c + "/TOOLS");
  const std::string dir = "ZEQCPP201\tDIR\t" + std::string("433a5c544f4f4c5300") + "\n";
  std::string path;
  ULONG rc = 0;
  // Another directory's earlier installation adds nothing to this one's
  // record; an earlier installation in this directory adds its options.
  const struct {
    const char* previous_dir;
    const char* options;
  } cases[] = {{"C:\\OLD", "010400c0"}, {"c:\\tools", "010408c0"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.previous_dir);
    plan.options = 0xC0000401u;
    plan.previous_dir = k.previous_dir;
    plan.previous_options = 0x00080000u;
    ASSERT_EQ(install::write_install_record(plan, 0, path, rc), 0u);
    const std::string expected = dir + "ZEQCPP201\tOPTIONS\t" + k.options + "\n";
    EXPECT_EQ(dump_profile(c + "/TOOLS/MOVA2.INI"), expected);
    EXPECT_EQ(dump_profile(scratch.file("profiles/OS2.INI")), expected);
    // The record leaves previous_dir set to the target just written.
    EXPECT_EQ(plan.previous_dir, "C:\\TOOLS");
  }
  // An update writes the user profile only.
  std::filesystem::remove(c + "/TOOLS/MOVA2.INI");
  // Mode 1 must not recreate the target's profile removed above.
  ASSERT_EQ(install::write_install_record(plan, 1, path, rc), 0u);
  EXPECT_FALSE(std::filesystem::exists(c + "/TOOLS/MOVA2.INI"));
  // A profile that cannot be written is message 18, with the cause.
  plan.target_dir = "C:\\NOT THERE";
  // The missing directory gives 18, the profile's full path and ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(install::write_install_record(plan, 0, path, rc), 18u);
  EXPECT_EQ(path, "C:\\NOT THERE\\MOVA2.INI");
  EXPECT_EQ(rc, ULONG(ERROR_PATH_NOT_FOUND));
}

TEST_F(Phase, Backups) {
  struct Case {
    const char* what;
    bool file, bak;
    install::backup_answer answer;
    ULONG rc;
    bool dialog_shown;
    const char* copied_to;  // relative to drive C, or null; the dialog copies there
  };
  using A = install::backup_answer;
  // A missing file is skipped and an absent backup is made silently. Only an existing backup shows
  // the dialog, where Cancel gives 12.
  const Case cases[] = {
      {"missing file is skipped", false, false, {A::cancel}, 0, false, nullptr},
      {"backup made when absent", true, false, {A::cancel}, 0, false, "CONFIG.BAK"},
      {"existing backup: Skip", true, true, {A::skip}, 0, true, nullptr},
      {"existing backup: OK with a name", true, true, {A::copied}, 0, true, "CONFIG.OLD"},
      {"existing backup: Cancel", true, true, {A::cancel}, 12, true, nullptr},
  };
  for (const Case& k : cases) {
    // The drive directory is wiped so each row starts from only the files it writes.
    std::filesystem::remove_all(c);
    std::filesystem::create_directories(c);
    if (k.file) write_all(c + "/CONFIG.SYS", "original");
    if (k.bak) write_all(c + "/CONFIG.BAK", "older backup");
    bool shown = false;
    std::string proposed;
    // Records the proposed name; for the copied answer the dialog makes the copy itself, as the
    // real dialog does before returning.
    auto dialog = [&](const std::string& path, const std::string& name) {
      shown = true;
      proposed = name;
      if (k.answer.action == A::copied) {
        EXPECT_EQ(install::copy_backup(path, "C:\\CONFIG.OLD"), 0u);
      }
      return k.answer;
    };
    std::vector<install::question> asked;
    auto ask = [&](const install::question& q) {
      asked.push_back(q);
      return true;
    };
    // No row may ask a question; every answer comes from the dialog.
    EXPECT_EQ(install::backup_file("C:\\CONFIG.SYS", dialog, ask), k.rc) << k.what;
    EXPECT_EQ(shown, k.dialog_shown) << k.what;
    if (shown) {
      EXPECT_EQ(proposed, "C:\\CONFIG.BAK") << k.what;
    }
    if (k.copied_to) {
      EXPECT_EQ(read_all(c + "/" + k.copied_to), "original") << k.what;
    }
    if (k.bak) {
      // An existing backup is never overwritten, whatever the answer.
      EXPECT_EQ(read_all(c + "/CONFIG.BAK"), "older backup") << k.what;
    }
    EXPECT_TRUE(asked.empty()) << k.what;
  }
}

}  // namespace
