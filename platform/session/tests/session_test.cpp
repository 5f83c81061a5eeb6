// Processes and sessions: programs found through the program map and the
// path layer, started without a shell, waited for and ended; sessions
// recorded with their start data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <thread>

#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_process.h"
#include "pm_testkit.h"

namespace {

// Fixture giving each test its own scratch directory, a program map and an empty session log, so
// that log indices and session numbers start again in every test.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing output files.
    dir_ = std::filesystem::temp_directory_path() / ("session_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // The map is a list of NAME=path pairs separated by semicolons, and the overwrite flag
    // replaces whatever an earlier test left or unset. CHILD.EXE and VORNDALE.EXE both lead to the
    // test child, while VIEW.EXE is given an empty path, which the tests below expect DosExecPgm
    // to report as not found and DosStartSession only to record.
    setenv(PROGRAM_MAP_VARIABLE, ("CHILD.EXE=" SESSION_CHILD ";VIEW.EXE=;VORNDALE.EXE=" SESSION_CHILD), 1);
    os2::session::clear_session_log();
  }
  // Removing the tree also removes every file the children wrote into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The child is handed one of these paths as its first argument and writes its report there.
  std::string out_file(const char* name) const { return (dir_ / name).string(); }
  // A file that does not exist yet reads as an empty string, which is what the polling loops below
  // wait on.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // "CHILD.EXE\0<args>\0\0"
  static std::string arg_block(const std::string& args) { return std::string("CHILD.EXE\0", 10) + args + '\0' + '\0'; }

  // Scratch directory for this test, set in SetUp and deleted in TearDown.
  std::filesystem::path dir_;
};

// Each case names what the child does after its output path and the termination code and result
// that EXEC_SYNC must report back.
TEST_F(ProcessTest, SynchronousRunsReportHowTheChildEnded) {
  struct Case {
    const char* action;
    ULONG terminate;
    ULONG result;
  };
  const Case cases[] = {
      {"exit 0", TC_EXIT, 0},
      {"exit 3", TC_EXIT, 3},
      {"trap", TC_TRAP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Both fields start at 99, so a field the call never writes cannot pass for the expected 0.
    RESULTCODES rc{99, 99};
    std::string args = arg_block(out_file("out") + " " + c.action);
    // With EXEC_SYNC the call returns only once the child has ended, so rc is already filled in.
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "CHILD.EXE"), NO_ERROR);
    EXPECT_EQ(rc.codeTerminate, c.terminate);
    EXPECT_EQ(rc.codeResult, c.result);
  }
}

// Shell metacharacters ($, ;, backticks) arrive literally, one argument per line, which shows no
// shell parses the block. "two words" arrives as one argument without its quotes, and a
// backslash-quote arrives as a bare quote.
TEST_F(ProcessTest, ArgumentsAndEnvironmentReachTheChildUnchanged) {
  RESULTCODES rc;
  std::string args = arg_block(out_file("args") + " plain \"two words\" $HOME;echo `x` a\\\"b");
  // Each string ends in NUL, and the literal's own closing NUL adds the empty string that ends the
  // block.
  const char env[] = "CHILD_VAR=given\0OTHER=1\0";
  // The lower-case name still resolves, while the first line the child prints comes from the
  // block's first string.
  ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), env, &rc, "child.exe"), NO_ERROR);
  // Only the variables in the block reach the child, so HOME, which the block does not list, reads
  // as unset.
  EXPECT_EQ(read(out_file("args")), "CHILD.EXE\n" + out_file("args") +
                                        "\nplain\ntwo words\n$HOME;echo\n`x`\na\"b\nenv CHILD_VAR=given\n"
                                        "env HOME=(unset)\n");
  // Without a block the child inherits the environment.
  setenv("CHILD_VAR", "inherited", 1);
  // The block now has the output path and nothing else, and with a null environment CHILD_VAR
  // comes from this process.
  args = arg_block(out_file("inherit"));
  ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "CHILD.EXE"), NO_ERROR);
  EXPECT_NE(read(out_file("inherit")).find("env CHILD_VAR=inherited\n"), std::string::npos);
  unsetenv("CHILD_VAR");
}

// TOOLSET_DRIVE_Q maps drive Q: to the scratch directory. The file is copied as ZUPKA.EXE but
// asked for as zupka.exe, so the lookup ignores case.
TEST_F(ProcessTest, ProgramsAreFoundThroughThePathLayer) {
  std::filesystem::copy_file(SESSION_CHILD, dir_ / "ZUPKA.EXE");
  setenv("TOOLSET_DRIVE_Q", dir_.c_str(), 1);
  RESULTCODES rc;
  std::string args = arg_block(out_file("out") + " exit 7");
  EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "Q:\\zupka.exe"), NO_ERROR);
  EXPECT_EQ(rc.codeResult, 7u);

  // The 8-byte buffer receives the name that failed, cut to 7 characters plus NUL: "Q:\MISS".
  char failed[8];
  EXPECT_EQ(DosExecPgm(failed, sizeof failed, EXEC_SYNC, args.c_str(), nullptr, &rc, "Q:\\MISSING.EXE"),
            ULONG(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(failed, "Q:\\MISS");
  // An empty path in the program map counts as a missing program.
  EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "VIEW.EXE"), ULONG(ERROR_FILE_NOT_FOUND));
  std::ofstream(dir_ / "DATA.TXT") << "not a program";
  // A file that exists but is not a program gives ERROR_ACCESS_DENIED instead of file-not-found.
  EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "Q:\\DATA.TXT"), ULONG(ERROR_ACCESS_DENIED));
  // 9 is not one of the EXEC_ flags, and the call rejects it before it looks at the program.
  EXPECT_EQ(DosExecPgm(nullptr, 0, 9, args.c_str(), nullptr, &rc, "CHILD.EXE"), ULONG(ERROR_INVALID_FUNCTION));
  unsetenv("TOOLSET_DRIVE_Q");
}

// Two children run at once: one sleeps and one exits, so the test can wait for either, poll
// without blocking, and kill.
TEST_F(ProcessTest, AsynchronousChildrenAreWaitedForAndKilled) {
  RESULTCODES rc;
  std::string slow = arg_block(out_file("slow") + " sleep 20000");
  std::string quick = arg_block(out_file("quick") + " exit 5");
  // With EXEC_ASYNCRESULT, codeTerminate returns the child's process id, not a termination code.
  ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNCRESULT, slow.c_str(), nullptr, &rc, "CHILD.EXE"), NO_ERROR);
  PID slow_pid = rc.codeTerminate;
  ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNCRESULT, quick.c_str(), nullptr, &rc, "CHILD.EXE"), NO_ERROR);
  PID quick_pid = rc.codeTerminate;

  PID who = 0;
  // DCWW_NOWAIT returns at once while the sleeping child still runs.
  EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &rc, &who, slow_pid), ULONG(ERROR_CHILD_NOT_COMPLETE));
  // Any child: the quick one ends first.
  ASSERT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &rc, &who, 0), NO_ERROR);
  EXPECT_EQ(who, quick_pid);
  EXPECT_EQ(rc.codeTerminate, ULONG(TC_EXIT));
  EXPECT_EQ(rc.codeResult, 5u);

  // The killed child still has to be waited for, and its termination code shows the kill.
  ASSERT_EQ(DosKillProcess(DKP_PROCESSTREE, slow_pid), NO_ERROR);
  ASSERT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &rc, &who, slow_pid), NO_ERROR);
  EXPECT_EQ(who, slow_pid);
  EXPECT_EQ(rc.codeTerminate, ULONG(TC_KILLPROCESS));

  // Both children have been collected by now, so waiting for any child finds none, and the old
  // process id is no longer valid.
  EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &rc, &who, 0), ULONG(ERROR_WAIT_NO_CHILDREN));
  EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &rc, &who, slow_pid), ULONG(ERROR_INVALID_PROCID));
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, slow_pid), ULONG(ERROR_INVALID_PROCID));
  // Process 1 is not a child of this process, so it cannot be killed through this call.
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, 1), ULONG(ERROR_INVALID_PROCID));

  // An EXEC_ASYNC child's result is discarded.
  ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, quick.c_str(), nullptr, &rc, "CHILD.EXE"), NO_ERROR);
  // An EXEC_ASYNC child leaves nothing to wait for, even while it may still be running.
  EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &rc, &who, 0), ULONG(ERROR_WAIT_NO_CHILDREN));
}

// Checks what a session call writes to the driver log and to the session log, which sessions
// really start a program, and how the Length field is checked.
TEST_F(ProcessTest, SessionsRecordTheirStartDataAndStartTheProgram) {
  // PgmInputs takes a writable byte pointer, so the string lives in a local array.
  char inputs[] = "C:\\ZEQCPP\\HELP\\QVRNBTUT.INF";
  char object[256];
  STARTDATA view{};
  view.Length = STARTDATA_LENGTH;
  view.Related = SSF_RELATED_CHILD;
  view.FgBg = SSF_FGBG_FORE;
  view.PgmName = const_cast<PSZ>("VIEW.EXE");
  view.PgmTitle = const_cast<PSZ>("Browser Tutorial");
  view.PgmInputs = reinterpret_cast<PBYTE>(inputs);
  view.InheritOpt = SSF_INHERTOPT_PARENT;
  view.PgmControl = SSF_CONTROL_MAXIMIZE | SSF_CONTROL_SETPOS;
  view.InitXPos = 30;
  view.InitYPos = 40;
  view.InitXSize = 200;
  view.InitYSize = 140;
  view.ObjectBuffer = object;
  view.ObjectBuffLen = sizeof object;
  ULONG session = 0;
  PID pid = 99;
  {
    // The driver exists only inside this block, so the lines checked come from this one call. The
    // trailing "-> 0" is the call's return code.
    pmtest::Driver driver;
    ASSERT_EQ(DosStartSession(&view, &session, &pid), NO_ERROR);
    EXPECT_EQ(driver.log("session"),
              std::vector<std::string>{"DosStartSession \"VIEW.EXE\" \"C:\\ZEQCPP\\HELP\\QVRNBTUT.INF\" related 1 "
                                       "fgbg 0 trace 0 control 32770 at 30,40 size 200x140 -> 0"});
  }
  // Session numbers count up from 1 after the log is cleared in SetUp.
  EXPECT_EQ(session, 1u);
  // The empty map entry means nothing is started, so the process id is set to 0.
  EXPECT_EQ(pid, 0u);  // VIEW.EXE is only recorded

  std::string trace_file = out_file("diagram");
  STARTDATA diagram{};
  // The full structure size is accepted as well as STARTDATA_LENGTH.
  diagram.Length = sizeof(STARTDATA);
  diagram.Related = SSF_RELATED_INDEPENDENT;
  diagram.PgmName = const_cast<PSZ>("VORNDALE.EXE");
  // The trace file's path becomes the started child's argument, so the child writes its report
  // there.
  diagram.PgmInputs = reinterpret_cast<PBYTE>(trace_file.data());
  diagram.InheritOpt = SSF_INHERTOPT_PARENT;
  ASSERT_EQ(DosStartSession(&diagram, &session, &pid), NO_ERROR);
  EXPECT_EQ(session, 2u);
  EXPECT_NE(pid, 0u);

  STARTDATA missing = diagram;
  missing.PgmName = const_cast<PSZ>("NOWHERE.EXE");
  // A name found nowhere fails, but it still takes a log entry (log[2]) with the error as its
  // result.
  EXPECT_EQ(DosStartSession(&missing, &session, &pid), ULONG(ERROR_FILE_NOT_FOUND));
  STARTDATA bad = diagram;
  // A length of 40 is refused with ERROR_INVALID_PARAMETER and leaves no log entry: the four
  // entries checked below are view, diagram, missing and short_data.
  bad.Length = 40;
  EXPECT_EQ(DosStartSession(&bad, &session, &pid), ULONG(ERROR_INVALID_PARAMETER));
  // A short structure leaves the later fields out.
  STARTDATA short_data = view;
  // Copied from view, but with a length of 32, so the control and size fields past those 32 bytes
  // read as 0 in log[3].
  short_data.Length = 32;
  ASSERT_EQ(DosStartSession(&short_data, &session, &pid), NO_ERROR);

  auto log = os2::session::session_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].program, "VIEW.EXE");
  EXPECT_EQ(log[0].inputs, inputs);
  EXPECT_EQ(log[0].related, SSF_RELATED_CHILD);
  EXPECT_EQ(log[0].control, SSF_CONTROL_MAXIMIZE | SSF_CONTROL_SETPOS);
  EXPECT_EQ((std::vector<int>{log[0].x, log[0].y, log[0].cx, log[0].cy}), (std::vector<int>{30, 40, 200, 140}));
  EXPECT_EQ(log[0].object_buffer_length, 256u);
  // started holds the path that was run, and stays empty when nothing was started.
  EXPECT_EQ(log[0].started, "");
  EXPECT_EQ(log[1].started, SESSION_CHILD);
  EXPECT_EQ(log[1].related, SSF_RELATED_INDEPENDENT);
  EXPECT_EQ(log[2].result, ULONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(log[3].control, 0);
  EXPECT_EQ(log[3].cx, 0);

  // The independent session ran with the trace file's name as its argument.
  for (int i = 0; i < 200 && read(trace_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The independent session runs on its own, so the test polls for up to 200 × 10 ms before it
  // checks the first line, which is the program name.
  EXPECT_EQ(read(trace_file).substr(0, 13), "VORNDALE.EXE\n");
}

// With a traced starter installed, a session with SSF_TRACEOPT_TRACE is handed to that starter and
// not run here.
TEST_F(ProcessTest, TracedSessionsGoToTheDebugInterfaceWhenOneIsInstalled) {
  STARTDATA traced{};
  traced.Length = STARTDATA_LENGTH;
  traced.Related = SSF_RELATED_CHILD;
  traced.FgBg = SSF_FGBG_BACK;
  traced.TraceOpt = SSF_TRACEOPT_TRACE;
  traced.PgmName = const_cast<PSZ>("C:\\DIR\\PROG.EXE");
  traced.InheritOpt = SSF_INHERTOPT_PARENT;
  // The starter returns 4242 only when the record carries both the program name and the trace
  // option, so the pid check proves both reached it.
  os2::session::set_traced_starter([](const os2::session::SessionRecord& s, PID& pid) -> APIRET {
    pid = s.program == "C:\\DIR\\PROG.EXE" && s.trace == SSF_TRACEOPT_TRACE ? 4242 : 0;
    return NO_ERROR;
  });
  ULONG session = 0;
  PID pid = 0;
  EXPECT_EQ(DosStartSession(&traced, &session, &pid), NO_ERROR);
  EXPECT_EQ(pid, 4242u);
  // Removing the starter keeps later tests from seeing it, and the next call has to start
  // C:\DIR\PROG.EXE itself, which fails.
  os2::session::set_traced_starter(nullptr);
  // Without it the program must be startable here.
  EXPECT_NE(DosStartSession(&traced, &session, &pid), NO_ERROR);
  // Both calls are logged, the failing one included.
  auto log = os2::session::session_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].fgbg, SSF_FGBG_BACK);
  EXPECT_EQ(log[0].started, "");
}

}  // namespace

// A bare name the program map lacks is looked for beside the running program
// (this test's directory, where session_child lies), as given, as NAME.EXE
// or as the executable `name`; a program planted in the current directory
// never runs.
TEST_F(ProcessTest, SessionsFindBareNamesBesideTheProgramOnly) {
  // With no program map, bare names can only be found beside the running program.
  unsetenv(PROGRAM_MAP_VARIABLE);
  const std::filesystem::path beside = std::filesystem::path(SESSION_CHILD).parent_path();
  // The program's full path follows the environment block's empty string.
  PPIB pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  // The block is a run of NUL-terminated strings ended by an empty one, and the loop stops on that
  // empty string.
  const char* p = pib->pib_pchenv;
  while (*p) p += std::strlen(p) + 1;
  // p + 1 is the byte just past the empty string.
  EXPECT_EQ(std::filesystem::path(p + 1).parent_path(), beside);
  EXPECT_EQ(std::string(p + 1), std::string(pib->pib_pchcmd));

  std::filesystem::path planted = dir_ / "planted";
  // A working copy of the child is placed where only a current-directory search would find it.
  std::filesystem::copy_file(SESSION_CHILD, planted);
  const auto before = std::filesystem::current_path();
  // The current directory is now the scratch directory, so "planted" lies in it.
  std::filesystem::current_path(dir_);
  struct Case {
    const char* name;
    APIRET rc;
  };
  const Case cases[] = {
      {"session_child", NO_ERROR},
      {"SESSION_CHILD.EXE", NO_ERROR},
      {"Session_Child.exe", NO_ERROR},
      {"planted", ERROR_FILE_NOT_FOUND},
      {"PLANTED.EXE", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to its own file, so a late child from one case cannot satisfy the next.
    const std::string out = out_file((std::string("out.") + c.name).c_str());
    STARTDATA sd{};
    sd.Length = sizeof(STARTDATA);
    sd.Related = SSF_RELATED_INDEPENDENT;
    sd.PgmName = const_cast<PSZ>(c.name);
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(out.c_str()));
    ULONG session = 0;
    PID pid = 0;
    EXPECT_EQ(DosStartSession(&sd, &session, &pid), c.rc);
    if (c.rc == NO_ERROR) {
      for (int i = 0; i < 200 && read(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The child's first line is the name exactly as it was given, case included.
      EXPECT_EQ(read(out).substr(0, std::strlen(c.name) + 1), std::string(c.name) + "\n");
    }
  }
  // The working directory is restored before the exec check and again at the end, since it is
  // shared by every later test.
  std::filesystem::current_path(before);
  // DosExecPgm keeps its own rules: a name in the current directory runs.
  RESULTCODES rc{};
  // The block is built by hand so that its first string is "planted", not CHILD.EXE.
  std::string args = std::string("planted\0", 8) + out_file("exec") + '\0' + '\0';
  std::filesystem::current_path(dir_);
  // The same planted program runs through DosExecPgm from the current directory.
  EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &rc, "planted"), NO_ERROR);
  std::filesystem::current_path(before);
}
