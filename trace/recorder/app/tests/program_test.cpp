// KSYLVO's program run in-process under the window system's test driver
// (ksylvoMain on a thread of its own, one run a case), and the real binary
// run unattended from a shell: start-up failures with their boxes and exit
// codes, the end of the set-up, help, the logo's time and the diagram
// selection after a run. Programs are written by lxgen; traces are checked
// against the recorder's goldens through its masking script.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ksylvo_app.h"
#include "os2/dos_debug.h"
#include "os2/os2.h"
#include "os2/seam.h"
#include "pm_program.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPrograms[] = R"(
module program HOOKED.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do call leaf
do call leaf
proc leaf
do work 3

module program BARE.EXE
object code 0x10000
nodebug
entry main
objfile MAIN.OBJ
proc main
do work 1

module program PLAIN.EXE
object code 0x10000
clock virtual
entry main
objfile MAIN.OBJ
proc main
do work 1

module program MANY.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 20000 leaf
proc leaf
do work 1

module program INITERR.EXE
object code 0x10000
hook 1
clock virtual
initerror 3
entry main
objfile MAIN.OBJ
proc main
do call leaf
proc leaf

module dll NOSYM.DLL
object code 0x20000
nodebug
objfile CRASH.OBJ
proc crash
do int3

module program FAULTS.EXE
object code 0x30000
hook 1
clock virtual
import NOSYM
entry main
objfile MAIN.OBJ
proc main
do call crash

module program sample2.exe
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do call leaf
proc leaf
do work 3

module ne NEPROG.EXE
)";

// The ids of a window's system menu items, in order.
std::vector<USHORT> systemItems(HWND window) {
  std::vector<USHORT> out;
  const HWND sysmenu = WinWindowFromID(window, FID_SYSMENU);
  MENUITEM top = {};
  const USHORT first = SHORT1FROMMR(WinSendMsg(sysmenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr));
  if (!sysmenu || !WinSendMsg(sysmenu, MM_QUERYITEM, MPFROM2SHORT(first, FALSE), MPFROMP(&top))) return out;
  const SHORT n = SHORT1FROMMR(WinSendMsg(top.hwndSubMenu, MM_QUERYITEMCOUNT, nullptr, nullptr));
  for (SHORT i = 0; i < n; ++i)
    out.push_back(SHORT1FROMMR(WinSendMsg(top.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
  return out;
}

// Waits real time: DosSleep would move the driver's pinned clock.
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cases' working directory. A second run traces into the stored trace
// name, which the program cuts to 63 characters, so the directory is kept
// short enough for "HOOKED.TRC" in it to fit: the temporary directory when
// it leaves room, else a directory of the cases' own under /tmp.
fs::path shortScratchDir() {
  fs::path dir = pmtest::scratch_dir("ksylvoprog");
  if ((dir / "HOOKED.TRC").string().size() <= 63) return dir;
  fs::remove_all(dir);
  dir = fs::path("/tmp") / ("ksylvoprog." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profile");
  setenv("OS2_PROFILE_DIR", (dir / "profile").c_str(), 1);
  return dir;
}

class KsylvoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = shortScratchDir();
    fs::create_directories(dir_ / "nohelp");
    setenv("HELP", BIN_DIR, 1);
    setenv("LIBPATH", dir_.c_str(), 1);
    setenv("TOOLSET_DEVICES", "$SYLVO=" BIN_DIR "/QVRNSYLV.SYS", 1);
    setenv("TOOLSET_DIAGRAM_LOG", (dir_ / "diagrams.log").c_str(), 1);
    setenv("TOOLSET_PROGRAMS", "MIRVEL.EXE=" BIN_DIR "/mirvel;PEMBRAL.EXE=" BIN_DIR "/pembral;VOSK.EXE=" BIN_DIR
                               "/vosk;TALORIN.EXE=" BIN_DIR "/talorin", 1);
    unsetenv("SYLVO");
    std::ofstream(dir_ / "programs.desc") << kPrograms;
    const std::string cmd = std::string(LXGEN) + " '" + (dir_ / "programs.desc").string() + "' '" + dir_.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
    ASSERT_EQ(DosSetCurrentDir(dir_.c_str()), NO_ERROR);
    // The product information stays until its timer (or OK) ends it.
    driver_.on_dialog(700, [this](HWND dlg) { logo_ = dlg; });
  }

  void TearDown() override {
    // A case that stopped early still ends the program: quit every modal loop.
    for (int i = 0; program_.started() && program_.code() == -1 && i < 200; ++i) {
      driver_.shutdown();
      driver_.advance_clock(2000);
      pause(20);
    }
    if (program_.started()) finish();
    SeamReset();
    DosSetCurrentDir("/");
    fs::remove_all(dir_);
  }

  // The private profile's location is known and the file exists.
  void seedProfile() {
    const std::string ini = (dir_ / "sylvo.ini").string();
    HINI h = PrfOpenProfile(0, ini.c_str());
    ASSERT_TRUE(h);
    PrfCloseProfile(h);
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", ini.c_str()));
  }

  void start(std::vector<std::string> args) { ASSERT_TRUE(program_.start(std::move(args))); }
  int finish() { return program_.finish(); }

  bool idle() { return driver_.wait_idle(60000); }

  // An unattended run to its end: the logo's timer wants the clock moved.
  int runToEnd() {
    for (int i = 0; i < 3000 && program_.started() && program_.code() == -1; ++i) {
      if (!idle()) break;
      driver_.advance_clock(2000);
      pause(20);
    }
    return finish();
  }

  // The set-up frame, once the start-up has shown it.
  HWND setupFrame() {
    for (int i = 0; i < 600; ++i) {
      if (!idle()) return 0;
      const HWND frame = ksylvo_app::setupState().frame;
      if (frame && WinIsWindowVisible(frame)) return frame;
      pause(20);
    }
    return 0;
  }

  size_t count(const std::string& kind, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : driver_.log(kind)) n += line.find(text) != std::string::npos;
    return n;
  }

  std::string log(const std::string& kind) {
    std::string out;
    for (const std::string& line : driver_.log(kind)) out += line + "\n";
    return out;
  }

  pmtest::Driver driver_;
  std::atomic<HWND> logo_{0};
  fs::path dir_;
  pmtest::ProgramThread program_{ksylvo_app::ksylvoMain, "ksylvo"};
};

// Every failure of the start-up and the run ends with its box and a
// non-zero exit code; the user's Cancel of dialog 800 or 900 ends with 0.
TEST_F(KsylvoProgram, FailuresEndWithTheirMessageAndExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool driver, profile;
    ULONG diskFullAfter;  // bytes the disk takes; 0: no limit
    const char* box;      // the message box's text, a regular expression
    const char* how;      // what else the box's log line holds: its id, style and caption
    ULONG answer;
    int code;
  };
  const std::string fatal = "id=0 style=0x0040 caption=\"\"";
  const std::string table = "id=1001 style=0x0040 caption=\"\"";
  // Before the traced program is known the caption is the module name alone.
  const std::string formatted = "caption=\"SYLVO\" ";
  const Case cases[] = {
      {"no driver", {"HOOKED.EXE"}, false, true, 0, "Cannot open QVRNSYLV.SYS", formatted.c_str(), MBID_CANCEL, 1},
      {"NE program", {"NEPROG.EXE"}, true, true, 0, "linked with an unsupported linker", "id=1001", MBID_OK, 1},
      {"no debug information", {"BARE.EXE"}, true, true, 0, "Debug information not found in any executable",
       formatted.c_str(), MBID_CANCEL, 1},
      {"no hook object", {"PLAIN.EXE"}, true, true, 0, "QVRNSYLV.OBJ not found in any executable", formatted.c_str(),
       MBID_CANCEL, 1},
      {"missing program", {"NOSUCH.EXE"}, true, true, 0, "Can't (load|run) the|Can't run", formatted.c_str(), MBID_OK,
       1},
      {"disk full", {"MANY.EXE"}, true, true, 246, "Disk write error or disk is full.", fatal.c_str(), MBID_OK, 1},
      {"the head cannot be written", {"MANY.EXE"}, true, true, 100, "Error writing to the output trace file.",
       fatal.c_str(), MBID_OK, 1},
      {"hook start-up fails", {"INITERR.EXE"}, true, true, 0, "QVRNSYLV.DLL is defective.", table.c_str(),
       MBID_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.clear_failures();
    const size_t boxes = count("msgbox", "");
    if (c.driver) setenv("TOOLSET_DEVICES", "$SYLVO=" BIN_DIR "/QVRNSYLV.SYS", 1);
    else unsetenv("TOOLSET_DEVICES");
    if (c.profile) seedProfile();
    setenv("SYLVO", "go", 1);
    if (c.diskFullAfter) SeamDiskFullAfterBytes(c.diskFullAfter);
    driver_.on_message_box({-1, c.box, -1}, {c.answer, false, nullptr});
    start(c.args);
    EXPECT_EQ(runToEnd(), c.code) << log("msgbox");
    SeamReset();
    EXPECT_EQ(count("msgbox", "") - boxes, 1u) << log("msgbox");
    EXPECT_TRUE(std::regex_search(driver_.log("msgbox").back(), std::regex(c.box))) << log("msgbox");
    EXPECT_NE(driver_.log("msgbox").back().find(c.how), std::string::npos) << log("msgbox");
    EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
  }
  // The run whose head could not be written left no trace file.
  EXPECT_FALSE(fs::exists(dir_ / "MANY.TRC"));
}

// A start the debug interface cannot complete shows the defective-program
// box; OK there goes on to "Can't run" with its code, and the end is 1.
TEST_F(KsylvoProgram, ADefectiveStartEndsWithTheCantRunBox) {
  seedProfile();
  setenv("TOOLSET_LXRUN", FAKE_HOST, 1);
  setenv("FAKE_NOTIFICATION", std::to_string(DBG_N_Exception).c_str(), 1);
  driver_.on_message_box({-1, "could not be loaded for tracing", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "Can't run", -1}, {MBID_OK, false, nullptr});
  start({"HOOKED.EXE"});
  EXPECT_EQ(finish(), 1);
  unsetenv("TOOLSET_LXRUN");
  unsetenv("FAKE_NOTIFICATION");
  ASSERT_EQ(count("msgbox", ""), 2u) << log("msgbox");
  EXPECT_NE(driver_.log("msgbox")[1].find("text=\"Can't run \"HOOKED.EXE\" (rc=65535)\""), std::string::npos)
      << log("msgbox");
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

// An internal error of the run (no run mutex) ends through showFatal: its
// box without caption, the traced program ended, exit code 1.
TEST_F(KsylvoProgram, AnInternalErrorOfTheRunEndsWithOne) {
  seedProfile();
  setenv("SYLVO", "GO", 1);
  driver_.on_message_box({-1, "Internal error  201", -1}, {MBID_OK, false, nullptr});
  SeamFailCreateMutexSem(ERROR_NOT_ENOUGH_MEMORY);
  start({"HOOKED.EXE"});
  EXPECT_EQ(runToEnd(), 1);
  SeamFailCreateMutexSem(0);
  EXPECT_EQ(count("msgbox", "Internal error  201"), 1u) << log("msgbox");
  EXPECT_EQ(count("msgbox", "caption=\"\""), 1u) << log("msgbox");
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

TEST_F(KsylvoProgram, CancelOfTheStartupOrProfileDialogEndsWithZero) {
  // Dialog 800: KSYLVO alone and KSYLVO ? ask for the program.
  for (const char* arg : {"", "?"}) {
    SCOPED_TRACE(arg);
    seedProfile();
    driver_.on_dialog(800, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(802), nullptr); });
    start(*arg ? std::vector<std::string>{arg} : std::vector<std::string>{});
    EXPECT_EQ(finish(), 0);
  }
  // Dialog 900 on a fresh profile: Cancel ends before a set-up window shows.
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
  setenv("TOOLSET_DRIVE_C", dir_.c_str(), 1);
  bool shown = false;
  driver_.on_dialog(900, [&](HWND dlg) {
    char text[300] = {};
    WinQueryDlgItemText(dlg, 901, sizeof text, text);
    EXPECT_STREQ(text, "C:\\OS2\\SYLVO.INI");
    shown = true;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(903), nullptr);
  });
  start({"HOOKED.EXE"});
  EXPECT_EQ(finish(), 0);
  unsetenv("TOOLSET_DRIVE_C");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(driver_.failures().empty());
}

// A new user without a drive C: the dialog proposes SYLVO.INI beside the
// user profile, OK stores it, and the next start asks no more. A location
// that cannot be stored (drive C mapped, its \OS2 missing; an unmapped
// drive typed) is explained in a box and the dialog stays for another.
TEST_F(KsylvoProgram, TheProfileIsAskedForOnceWhereverDriveCLies) {
  const std::string beside = (dir_ / "profile" / "SYLVO.INI").string();
  unsetenv("TOOLSET_DRIVE_C");
  unsetenv("TOOLSET_DRIVE_Q");
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
  int shown = 0;
  std::string proposed;
  driver_.on_dialog(900, [&](HWND dlg) {
    ++shown;
    char text[300] = {};
    WinQueryDlgItemText(dlg, 901, sizeof text, text);
    proposed = text;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(902), nullptr);
  });
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    start({"HOOKED.EXE"});
    const HWND frame = setupFrame();
    ASSERT_TRUE(frame) << driver_.snapshot();
    driver_.close(frame);
    EXPECT_EQ(finish(), 0);
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(proposed, beside);
  EXPECT_TRUE(fs::is_regular_file(beside));
  char stored[256] = {};
  PrfQueryProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", "", stored, sizeof stored);
  EXPECT_EQ(std::string(stored), beside);

  // Drive C mapped to a folder without OS2: the usual proposal, refused with
  // its reason; then an unmapped drive typed; then a path that works.
  fs::create_directories(dir_ / "c");
  setenv("TOOLSET_DRIVE_C", (dir_ / "c").c_str(), 1);
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
  const std::string chosen = (dir_ / "chosen.ini").string();
  std::vector<std::string> boxes;
  driver_.on_message_box({-1, "cannot be used", -1}, {MBID_OK, false, nullptr});
  driver_.on_dialog(900, [&](HWND dlg) {
    char text[300] = {};
    WinQueryDlgItemText(dlg, 901, sizeof text, text);
    proposed = text;
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(902), nullptr);
    EXPECT_TRUE(WinIsWindowVisible(dlg));
    WinSetDlgItemText(dlg, 901, "Q:\\SYLVO.INI");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(902), nullptr);
    EXPECT_TRUE(WinIsWindowVisible(dlg));
    WinSetDlgItemText(dlg, 901, chosen.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(902), nullptr);
  });
  const std::size_t before = count("msgbox", "");
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame) << driver_.snapshot();
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(proposed, "C:\\OS2\\SYLVO.INI");
  const std::vector<std::string> said = driver_.log("msgbox");
  ASSERT_EQ(said.size() - before, 2u) << log("msgbox");
  EXPECT_NE(said[before].find("The profile C:\\OS2\\SYLVO.INI cannot be used: its directory does not exist."),
            std::string::npos)
      << said[before];
  EXPECT_NE(said[before + 1].find("The profile Q:\\SYLVO.INI cannot be used: drive Q: is mapped to no directory "
                                  "(TOOLSET_DRIVE_Q is not set)."),
            std::string::npos)
      << said[before + 1];
  PrfQueryProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", "", stored, sizeof stored);
  EXPECT_EQ(std::string(stored), chosen);
  unsetenv("TOOLSET_DRIVE_C");
  EXPECT_TRUE(driver_.failures().empty());
}

// The unattended logo stays 2 s of the virtual clock; then the run starts

// A program stopping at a stray int 3 where no procedure lies (in a DLL
// without debug information, placed below every procedure) is told the
// module and its object ("Segment:") with the address.
TEST_F(KsylvoProgram, AnAbnormalEndOutsideEveryProcedureNamesTheModuleAndSegment) {
  seedProfile();
  setenv("SYLVO", "go", 1);
  driver_.on_message_box({-1, "Int 3 Instruction", -1}, {MBID_OK, false, nullptr});
  start({"FAULTS.EXE"});
  EXPECT_EQ(runToEnd(), 1);
  ASSERT_EQ(count("msgbox", "Int 3 Instruction"), 1u) << log("msgbox");
  const std::string box = driver_.log("msgbox").back();
  const std::regex want("text=\"Int 3 Instruction in [^\"]*NOSYM\\.DLL\nSegment: 1\nOffset: 0x0002[0-9A-F]{4}\"");
  EXPECT_TRUE(std::regex_search(box, want)) << box;
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

// The unattended logo stays 2 s of the virtual clock; then the run starts
// at once and no diagram selection follows.
TEST_F(KsylvoProgram, UnattendedLogoStaysTwoSecondsAndTheRunNeedsNoInput) {
  seedProfile();
  setenv("SYLVO", "Go", 1);
  start({"HOOKED.EXE", "a b", "c"});
  ASSERT_TRUE(idle());
  HWND logo = 0;
  for (int i = 0; i < 500 && !logo; ++i, pause(10)) {
    ASSERT_TRUE(idle());
    logo = logo_.load();
  }
  ASSERT_TRUE(logo) << driver_.snapshot();
  ASSERT_TRUE(idle());
  driver_.advance_clock(1999);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(WinIsWindow(0, logo));
  driver_.advance_clock(1);
  EXPECT_EQ(finish(), 0) << log("msgbox");
  EXPECT_FALSE(WinIsWindow(0, logo));
  EXPECT_TRUE(fs::exists(dir_ / "HOOKED.TRC"));
  EXPECT_FALSE(fs::exists(dir_ / "diagrams.log"));
  EXPECT_EQ(ksylvo_app::setupState().programParameters, "\"a b\" c");
}

// The default trace file's name is the program's in upper case: "sample2"
// (found as sample2.exe) writes SAMPLE2.TRC beside it.
TEST_F(KsylvoProgram, TheDefaultTraceFileNameIsUpperCase) {
  seedProfile();
  setenv("SYLVO", "GO", 1);
  start({"sample2"});
  EXPECT_EQ(runToEnd(), 0) << log("msgbox");
  EXPECT_TRUE(fs::exists(dir_ / "SAMPLE2.TRC"));
  EXPECT_FALSE(fs::exists(dir_ / "sample2.TRC"));
}

// A trace file that cannot be opened asks 6007, then Name Trace File; the
// name it gives is used. Cancel on 6007 ends with 1.
TEST_F(KsylvoProgram, AnUnopenableTraceFileAsksForAnotherName) {
  seedProfile();
  setenv("SYLVO", "GO", 1);
  fs::create_directories(dir_ / "HOOKED.TRC");  // a directory: not a file to write
  driver_.on_message_box({-1, "Cannot open the trace file.", -1}, {MBID_OK, false, nullptr});
  driver_.on_dialog(96, [](HWND dlg) {
    WinSetDlgItemText(dlg, 97, "OTHER.TRC");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(98), nullptr);
  });
  start({"HOOKED.EXE"});
  EXPECT_EQ(runToEnd(), 0) << log("msgbox");
  EXPECT_EQ(count("msgbox", "Cannot open the trace file."), 1u);
  EXPECT_GT(fs::file_size(dir_ / "OTHER.TRC"), 0u);
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

TEST_F(KsylvoProgram, CancelWhenTheTraceFileCannotBeOpenedEndsWithOne) {
  seedProfile();
  setenv("SYLVO", "GO", 1);
  fs::create_directories(dir_ / "HOOKED.TRC");
  driver_.on_message_box({-1, "Cannot open the trace file.", -1}, {MBID_CANCEL, false, nullptr});
  start({"HOOKED.EXE"});
  EXPECT_EQ(runToEnd(), 1);
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

// Closing the set-up without Trace ends at once with 0: no run thread was
// started, so none is waited for.
TEST_F(KsylvoProgram, ClosingTheSetupWithoutTraceEndsWithZero) {
  seedProfile();
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame) << driver_.snapshot();
  char title[100] = {};
  WinQueryWindowText(frame, sizeof title, title);
  EXPECT_STREQ(title, "SYLVO - HOOKED.EXE");
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "HOOKED.TRC"));
}

// Help: the Help menu's items reach the help instance (table 1000); F1
// asks for the main window's help. Without QVRNSYLV.HLP message 1 shows
// once and the Help menu stays silent.
TEST_F(KsylvoProgram, HelpMenuAndF1ReachTheHelpTable) {
  seedProfile();
  start({"HOOKED.EXE"});
  HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(driver_.menu(frame, {13, 30}));
  ASSERT_TRUE(driver_.menu(frame, {13, 28}));
  ASSERT_TRUE(driver_.menu(frame, {13, 27}));
  EXPECT_EQ(count("help", "kind=index"), 1u) << log("help");
  EXPECT_EQ(count("help", "kind=extended panel=2000"), 1u) << log("help");
  EXPECT_EQ(count("help", "kind=display panel=0"), 1u) << log("help");
  const size_t beforeF1 = driver_.log("help").size();
  driver_.key(VK_F1);
  ASSERT_TRUE(idle());
  EXPECT_EQ(driver_.log("help").size(), beforeF1 + 1) << log("help");
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);

  setenv("HELP", (dir_ / "nohelp").c_str(), 1);
  const size_t helps = driver_.log("help").size();
  driver_.on_message_box({-1, "Failed to load help manager.", -1}, {MBID_OK, false, nullptr});
  start({"HOOKED.EXE"});
  frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(driver_.menu(frame, {13, 30}));
  ASSERT_TRUE(driver_.menu(frame, {13, 28}));
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(count("msgbox", "Failed to load help manager."), 1u);
  EXPECT_EQ(driver_.log("help").size(), helps);
  EXPECT_EQ(count("msgbox", ""), 1u) << log("msgbox");
}

// The Edit menu as a person pulls it down over the first executable: its
// items, one separator between groups, never two in a row, and none at
// either end.
TEST_F(KsylvoProgram, TheEditMenuPulledDownHasNoTwoSeparatorsInARow) {
  seedProfile();
  start({"HOOKED.EXE"});
  HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  // Pulled down on the way to its Set trigger submenu.
  driver_.menu(frame, {40, 47});
  ASSERT_TRUE(idle());
  MENUITEM edit{};
  ASSERT_TRUE(WinSendMsg(WinWindowFromID(frame, FID_MENU), MM_QUERYITEM, MPFROM2SHORT(40, FALSE), MPFROMP(&edit)));
  const HWND menu = edit.hwndSubMenu;
  ASSERT_TRUE(menu);
  std::string kinds;
  const LONG count = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0));
  for (LONG i = 0; i < count; ++i) {
    const USHORT id = USHORT(LONGFROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0)));
    MENUITEM item{};
    WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&item));
    kinds += (item.afStyle & MIS_SEPARATOR) ? "|" : std::to_string(id);
    kinds += " ";
  }
  EXPECT_EQ(kinds, "60 61 62 63 | 64 65 | 47 ");
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
}

// The buttons bar under the outline is drawn as a strip of dialog controls:
// its free space, the check box's and the Trace button's surroundings have
// one background, not the outline's white.
TEST_F(KsylvoProgram, TheButtonsBarHasTheBackgroundOfItsControls) {
  seedProfile();
  start({"HOOKED.EXE"});
  HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(idle());
  const HWND client = WinWindowFromID(frame, FID_CLIENT);
  const HWND bar = WinWindowFromID(client, 50);
  const HWND save = WinWindowFromID(bar, ksylvo_app::kSaveSettingsId);
  ASSERT_TRUE(bar && save);
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    pmtest::save_window_png(frame, std::string(shots) + "/ksylvo_setup.png");
  LONG cx = 0, cy = 0;
  const std::vector<uint32_t> pels = pmtest::render_window(bar, cx, cy);
  ASSERT_EQ(pels.size(), size_t(cx * cy));
  SWP box{};
  WinQueryWindowPos(save, &box);
  // Rows count from the top in the picture, from the bottom in the window.
  auto pel = [&](LONG x, LONG y) { return pels[size_t((cy - 1 - y) * cx + x)]; };
  const uint32_t free_space = pel(cx - 2, cy - 2), left_edge = pel(3, 2);
  const uint32_t beside_check = pel(box.x + box.cx - 3, box.y + 2);
  EXPECT_NE(free_space, 0xFFFFFFu) << "the bar is drawn white";
  EXPECT_EQ(free_space, beside_check) << std::hex << free_space << " " << beside_check;
  EXPECT_EQ(free_space, left_edge) << std::hex << free_space << " " << left_edge;
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
}

// After a complete run the diagram selection offers the programs; a
// button starts its program with the trace file as one argument.
TEST_F(KsylvoProgram, TheDiagramSelectionFollowsARun) {
  seedProfile();
  fs::create_directories(dir_ / "my traces");
  const std::string traceFile = (dir_ / "my traces" / "run 1.TRC").string();
  driver_.on_dialog(96, [&](HWND dlg) {
    WinSetDlgItemText(dlg, 97, traceFile.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(98), nullptr);
  });
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(driver_.menu(frame, {12, 17}));
  ASSERT_TRUE(idle());
  std::string summary;
  driver_.on_dialog(500, [&](HWND dlg) {
    char text[300] = {};
    WinQueryDlgItemText(dlg, 507, sizeof text, text);
    summary = text;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(502), nullptr);
  });
  WinPostMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), WM_COMMAND, MPFROMSHORT(53),
             MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");
  EXPECT_NE(summary.find("events logged to \"" + traceFile + "\""), std::string::npos) << summary;
  // The session runs on its own: wait for its line. The path with blanks
  // arrives as one argument.
  std::string diagrams;
  for (int i = 0; i < 500 && diagrams.empty(); ++i, pause(20)) diagrams = readAll(dir_ / "diagrams.log");
  EXPECT_EQ(diagrams, "MIRVEL [" + traceFile + "]\n");
}

// Options commands change the settings the run uses; Default setup puts
// them back but keeps the window position.
TEST_F(KsylvoProgram, OptionsMenuDialogsAndDefaultSetup) {
  seedProfile();
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  driver_.on_dialog(200, [](HWND dlg) {
    WinSendDlgItemMsg(dlg, 203, BM_CLICK, nullptr, nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(1), nullptr);
  });
  ASSERT_TRUE(driver_.menu(frame, {12, 15}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(ksylvo_app::setupState().options.timeStamps, 0);
  std::string title;
  std::vector<USHORT> dialogItems;
  driver_.on_dialog(600, [&](HWND dlg) {
    char text[300] = {};
    WinQueryWindowText(dlg, sizeof text, text);
    title = text;
    dialogItems = systemItems(dlg);
    WinSendDlgItemMsg(dlg, 601, SPBM_SETCURRENTVALUE, MPFROMLONG(30), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(603), nullptr);
  });
  ASSERT_TRUE(driver_.menu(frame, {12, 21}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(title, "Timeout Control - HOOKED");
  EXPECT_EQ(ksylvo_app::setupState().options.timeout, 30);
  ksylvo_app::setupState().options.windowPos[0] = 77;
  ASSERT_TRUE(driver_.menu(frame, {12, 19}));
  ASSERT_TRUE(idle());
  const ksylvo_app::TraceOptions& o = ksylvo_app::setupState().options;
  EXPECT_EQ(o.timeStamps, -1);
  EXPECT_EQ(o.timeout, 0);
  EXPECT_EQ(o.windowPos[0], 77);
  EXPECT_EQ(ksylvo_app::setupState().currentTraceFile, ksylvo_app::setupState().defaultTraceFile);
  // Without the DOSCALLS stub in the program there is no File access item.
  MENUITEM item = {};
  EXPECT_FALSE(WinSendMsg(WinWindowFromID(frame, FID_MENU), MM_QUERYITEM, MPFROM2SHORT(31, TRUE), MPFROMP(&item)));
  // The frame's and the dialogs' system menus keep Move, Close and Window list.
  EXPECT_EQ(systemItems(frame), (std::vector<USHORT>{SC_MOVE, SC_CLOSE, SC_TASKMANAGER}));
  EXPECT_EQ(dialogItems, (std::vector<USHORT>{SC_MOVE, SC_CLOSE, SC_TASKMANAGER}));
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
}

// Runs a Python reader of the profile (outside the C++ code); its output.
std::string readProfile(const char* script, const fs::path& profile, const fs::path& out) {
  const std::string cmd = std::string("python3 '") + script + "' '" + PRF_FORMAT_DIR + "' '" + profile.string() +
                          "' HOOKED.EXE > '" + out.string() + "' 2>&1";
  std::system(cmd.c_str());
  return readAll(out);
}

// The same for another application.
std::string readProfileApp(const char* script, const fs::path& profile, const fs::path& out, const std::string& app) {
  const std::string cmd = std::string("python3 '") + script + "' '" + PRF_FORMAT_DIR + "' '" + profile.string() +
                          "' '" + app + "' > '" + out.string() + "' 2>&1";
  std::system(cmd.c_str());
  return readAll(out);
}

// The procedures a trace file's events call, through the recorder's decoder.
std::string decodedTrace(const fs::path& trace, const fs::path& out) {
  std::system((std::string("python3 '") + TRC_DECODE + "' '" + trace.string() + "' > '" + out.string() + "' 2>&1").c_str());
  return readAll(out);
}

// A user's path: expand, disable a function, make another a trigger, Save
// settings and Trace. The profile then holds OPTIONS and PROGRAM as Python
// reads them; a second run applies the marks (the disabled function is not
// in its trace); Default setup and a save delete PROGRAM.
TEST_F(KsylvoProgram, MarksAreSavedAppliedAndDroppedByDefaultSetup) {
  seedProfile();
  const fs::path ini = dir_ / "sylvo.ini";
  driver_.on_dialog(500, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(501), nullptr); });
  start({"HOOKED.EXE"});
  HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  const HWND client = ksylvo_app::setupState().client;
  const HWND outline = WinWindowFromID(client, 51), bar = WinWindowFromID(client, 50);
  ASSERT_TRUE(outline && bar);
  driver_.click_window(outline);  // the first click only takes the focus
  ASSERT_TRUE(idle());
  auto selectRow = [&](int row) {
    for (int i = 0; i < 40 && ksylvo_app::outlineView().selectedRow < row; ++i) {
      driver_.key(VK_DOWN);
      ASSERT_TRUE(idle());
    }
    for (int i = 0; i < 40 && ksylvo_app::outlineView().selectedRow > row; ++i) {
      driver_.key(VK_UP);
      ASSERT_TRUE(idle());
    }
    ASSERT_EQ(ksylvo_app::outlineView().selectedRow, row);
  };
  auto command = [&](USHORT id) {
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(idle());
  };
  selectRow(0);
  command(60);  // show object files
  const auto& files = ksylvo_app::outlineExecutables()[0].children;
  int mainObj = -1;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].name.find("MAIN.OBJ") != std::string::npos || files[i].name.find("main.obj") != std::string::npos)
      mainObj = int(i);
  ASSERT_GE(mainObj, 0);
  selectRow(2 + mainObj);
  command(66);  // show functions
  const auto& functions = ksylvo_app::outlineExecutables()[0].children[std::size_t(mainObj)].children;
  int mainFn = -1, leafFn = -1;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].name == "main") mainFn = int(i);
    if (functions[i].name == "leaf") leafFn = int(i);
  }
  ASSERT_GE(mainFn, 0);
  ASSERT_GE(leafFn, 0);
  selectRow(3 + mainObj + leafFn);
  command(73);  // disable function
  selectRow(3 + mainObj + mainFn);
  command(48);  // trigger on
  EXPECT_EQ(ksylvo_app::triggerCount(), 1);
  WinSendDlgItemMsg(bar, 56, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  WinPostMsg(bar, WM_COMMAND, MPFROMSHORT(53), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");

  const std::string marks = readProfile(MARKS_READ, ini, dir_ / "marks.txt");
  EXPECT_NE(marks.find("3 80 leaf"), std::string::npos) << marks;
  EXPECT_NE(marks.find("3 10 main"), std::string::npos) << marks;
  const std::string options = readProfile(OPTIONS_READ, ini, dir_ / "options.txt");
  EXPECT_NE(options.find("stamps -1 buffer 4 wrap 0 files 0 timeout 0"), std::string::npos) << options;
  // The working directory is short: the stored name is the whole path.
  EXPECT_NE(options.find("name " + (dir_ / "HOOKED.TRC").string() + "\n"), std::string::npos) << options;
  std::string trace = decodedTrace(dir_ / "HOOKED.TRC", dir_ / "trace1.txt");
  EXPECT_NE(trace.find("main"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("leaf"), std::string::npos) << trace;

  // The second run reads the marks and applies them.
  fs::remove(dir_ / "HOOKED.TRC");
  start({"HOOKED.EXE"});
  frame = setupFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(ksylvo_app::triggerCount(), 1);
  WinPostMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), WM_COMMAND, MPFROMSHORT(53),
             MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");
  trace = decodedTrace(dir_ / "HOOKED.TRC", dir_ / "trace2.txt");
  EXPECT_NE(trace.find("main"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("leaf"), std::string::npos) << trace;

  // Default setup, then a save on closing: no marks are left to store.
  start({"HOOKED.EXE"});
  frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(driver_.menu(frame, {12, 19}));
  ASSERT_TRUE(idle());
  WinSendDlgItemMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), 56, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(readProfile(MARKS_READ, ini, dir_ / "marks2.txt"), "no PROGRAM entry\n");
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

// The stored settings place the set-up frame; an entry of another size, or
// with values out of range, leaves the defaults (64, 200, 512 x 256).
TEST_F(KsylvoProgram, StoredSettingsAreUsedOnlyWhenWhole) {
  struct Place {
    LONG x, y, cx, cy;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> entry;
    Place expected;
  };
  std::vector<std::uint8_t> valid(152, 0);
  const std::int16_t pos[4] = {10, 20, 300, 200};
  std::memcpy(valid.data(), pos, sizeof pos);
  valid[8] = 0xFF, valid[9] = 0xFF, valid[10] = 0xFF, valid[11] = 0xFF;  // stamps on
  valid[12] = 4;                                                         // buffer 4
  for (int t = 0; t < 16; ++t) valid[24 + 4 * t] = 128;
  std::vector<std::uint8_t> bigBuffer = valid;
  bigBuffer[12] = 33;
  std::vector<std::uint8_t> shortEntry(valid.begin(), valid.begin() + 150);
  // The clock field holds -1 (stamps) or 0 (none), nothing else.
  std::vector<std::uint8_t> stampsOff = valid, stampsOne = valid, stampsMinusTwo = valid;
  stampsOff[8] = stampsOff[9] = stampsOff[10] = stampsOff[11] = 0;
  stampsOne[8] = 1, stampsOne[9] = stampsOne[10] = stampsOne[11] = 0;
  stampsMinusTwo[8] = 0xFE;
  const Case cases[] = {
      {"whole", valid, {10, 20, 300, 200}},
      {"150 bytes", shortEntry, {64, 200, 512, 256}},
      {"buffer size 33", bigBuffer, {64, 200, 512, 256}},
      {"no time stamps", stampsOff, {10, 20, 300, 200}},
      {"time stamps 1", stampsOne, {64, 200, 512, 256}},
      {"time stamps -2", stampsMinusTwo, {64, 200, 512, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seedProfile();
    HINI ini = PrfOpenProfile(0, (dir_ / "sylvo.ini").c_str());
    ASSERT_TRUE(ini);
    ASSERT_TRUE(PrfWriteProfileData(ini, "HOOKED.EXE", "OPTIONS", const_cast<std::uint8_t*>(c.entry.data()),
                                    ULONG(c.entry.size())));
    PrfCloseProfile(ini);
    start({"HOOKED.EXE"});
    const HWND frame = setupFrame();
    ASSERT_TRUE(frame);
    SWP swp = {};
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(swp.x, c.expected.x);
    EXPECT_EQ(swp.y, c.expected.y);
    EXPECT_EQ(swp.cx, c.expected.cx);
    EXPECT_EQ(swp.cy, c.expected.cy);
    driver_.close(frame);
    EXPECT_EQ(finish(), 0);
  }
}

// A trace file name of 70 characters is used for the run and stored as its
// first 63.
TEST_F(KsylvoProgram, ALongTraceFileNameIsUsedAndStoredCut) {
  seedProfile();
  // Beside the temporary directory when its path leaves room, else a name
  // relative to the current directory (TMP may lie any depth down).
  const size_t room = dir_.string().size() + 1;
  const std::string name = room < 70 ? (dir_ / std::string(70 - room, 'N')).string() : std::string(70, 'N');
  ASSERT_EQ(name.size(), 70u);
  struct Remove {
    std::string path;
    ~Remove() { std::error_code ec; fs::remove(path, ec); }
  } remove_after{name};
  driver_.on_dialog(96, [&](HWND dlg) {
    WinSetDlgItemText(dlg, 97, name.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(98), nullptr);
  });
  driver_.on_dialog(500, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(501), nullptr); });
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(driver_.menu(frame, {12, 17}));
  ASSERT_TRUE(idle());
  const HWND bar = WinWindowFromID(ksylvo_app::setupState().client, 50);
  WinSendDlgItemMsg(bar, 56, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  WinPostMsg(bar, WM_COMMAND, MPFROMSHORT(53), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");
  EXPECT_TRUE(fs::exists(name));
  const std::string options = readProfile(OPTIONS_READ, dir_ / "sylvo.ini", dir_ / "options.txt");
  EXPECT_NE(options.find("name " + name.substr(0, 63) + "\n"), std::string::npos) << options;
}

// F1 on any item of the menus, the outline's popup menu and the buttons
// Trace and Save settings shows the main window's help panel.
TEST_F(KsylvoProgram, EveryMenuItemOfTheMainWindowHasItsHelpPanel) {
  seedProfile();
  start({"HOOKED.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  std::vector<USHORT> items = {15, 18, 16, 17, 21, 19, 30, 28, 27, 22, 48, 49, 411, 412, 413, 414, 415};
  for (USHORT id = 60; id <= 73; ++id) items.push_back(id);
  for (USHORT id : items) {
    const size_t before = driver_.log("help").size();
    WinSendMsg(frame, WM_HELP, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(idle());
    const auto help = driver_.log("help");
    ASSERT_EQ(help.size(), before + 1) << id;
    // The item's own row, not the window's extended panel ("F1-extended").
    EXPECT_TRUE(std::regex_search(help.back(), std::regex("kind=display panel=2000 trigger=F1( |$)"))) << id << " "
                                                                                                       << help.back();
  }
  driver_.close(frame);
  EXPECT_EQ(finish(), 0);
}

// The module of the addresses outside every module is dated with the time
// of the run, on the virtual clock the driver pins (2026-01-01 UTC): a
// wrapped buffer's resynchronisation produces it.
TEST_F(KsylvoProgram, TheUnknownModuleIsDatedNow) {
  seedProfile();
  start({"MANY.EXE"});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame);
  driver_.on_dialog(400, [](HWND dlg) {
    WinSendDlgItemMsg(dlg, 401, SPBM_SETCURRENTVALUE, MPFROMLONG(0), nullptr);
    WinSendDlgItemMsg(dlg, 406, BM_CLICK, nullptr, nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(404), nullptr);
  });
  ASSERT_TRUE(driver_.menu(frame, {12, 18}));
  ASSERT_TRUE(idle());
  ASSERT_EQ(ksylvo_app::setupState().options.bufferSize, 1);
  ASSERT_NE(ksylvo_app::setupState().options.bufferWrap, 0);
  driver_.on_dialog(500, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(501), nullptr); });
  driver_.on_message_box({-1, "Vosk and Pembral", -1}, {MBID_OK, false, nullptr});
  WinPostMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), WM_COMMAND, MPFROMSHORT(53),
             MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");
  const std::string decoded = decodedTrace(dir_ / "MANY.TRC", dir_ / "many.txt");
  EXPECT_TRUE(std::regex_search(decoded, std::regex("module 0 UNKNOWN flags 0x20 date 26/01/01\\d\\d:\\d\\d:\\d\\d ")))
      << decoded.substr(0, 4000);
}

// ---- The trace settings recorded, changed and read back ----

// KSYLVO's per-program settings as a user records them in one session, the
// profile or the program changed between two sessions, and what the next
// session shows: a model of the settings' rules (the dialogs' OK and Cancel,
// File access, Default setup, Save settings, the stored record's checks)
// against the program, read back through the dialogs themselves, the menu
// and the frame. `make walk-trace` walks every action and every pair of
// actions, each end after each change (KSYLVO_SETTINGS_WALK=whole); here
// every fifteenth single action, each end after one change.
class KsylvoSettingsWalk : public KsylvoProgram {
 protected:
  struct Settings {
    std::int32_t stamps = -1;
    int buffer = 4, wrap = 0, files = 0, timeout = 0;
    std::array<int, 16> depth;
    std::string name;  // the trace file of the session
    Settings() { depth.fill(128); }
    bool operator==(const Settings&) const = default;
  };

  struct Action {
    const char* name;
    std::function<void(KsylvoSettingsWalk&, HWND frame)> run;
    std::function<void(Settings&, const std::string& defaultName, const fs::path& dir)> model;
  };

  static std::string describe(const Settings& s) {
    std::string out = "stamps " + std::to_string(s.stamps) + " buffer " + std::to_string(s.buffer) + " wrap " +
                      std::to_string(s.wrap) + " files " + std::to_string(s.files) + " timeout " +
                      std::to_string(s.timeout) + " depths";
    for (int d : s.depth) out += " " + std::to_string(d);
    return out + " name " + s.name;
  }

  void writeProgram(bool stub) {
    std::ofstream(dir_ / "settings.desc") << "module program STUBBED.EXE\nobject code 0x10000\nhook 1\nclock virtual\n"
                                          << (stub ? "doscalls\n" : "")
                                          << "entry main\nobjfile MAIN.OBJ\nproc main\ndo call leaf\nproc leaf\n";
    const std::string cmd =
        std::string(LXGEN) + " '" + (dir_ / "settings.desc").string() + "' '" + dir_.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    if (!stub) fs::remove(dir_ / "_DOSCALL.DLL");
  }

  // What the session shows: each dialog opened and cancelled, the File
  // access item, and whether the item exists.
  Settings shown(HWND frame, bool& fileItem) {
    Settings s;
    driver_.on_dialog(200, [&](HWND dlg) {
      s.stamps = SHORT1FROMMR(WinSendDlgItemMsg(dlg, 201, BM_QUERYCHECK, nullptr, nullptr)) ? -1 : 0;
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(204), nullptr);
    });
    EXPECT_TRUE(driver_.menu(frame, {12, 15}));
    EXPECT_TRUE(idle());
    driver_.on_dialog(400, [&](HWND dlg) {
      LONG v = -1;
      WinSendDlgItemMsg(dlg, 401, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
      s.buffer = int(v) + 1;
      s.wrap = SHORT1FROMMR(WinSendDlgItemMsg(dlg, 406, BM_QUERYCHECK, nullptr, nullptr)) ? 1 : 0;
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(407), nullptr);
    });
    EXPECT_TRUE(driver_.menu(frame, {12, 18}));
    EXPECT_TRUE(idle());
    driver_.on_dialog(100, [&](HWND dlg) {
      for (int t = 0; t < 16; ++t) {
        LONG v = -1;
        WinSendDlgItemMsg(dlg, 7101 + t, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
        s.depth[std::size_t(t)] = int(v);
      }
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(117), nullptr);
    });
    EXPECT_TRUE(driver_.menu(frame, {12, 16}));
    EXPECT_TRUE(idle());
    driver_.on_dialog(96, [&](HWND dlg) {
      char text[300] = {};
      WinQueryDlgItemText(dlg, 97, sizeof text, text);
      s.name = text;
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(99), nullptr);
    });
    EXPECT_TRUE(driver_.menu(frame, {12, 17}));
    EXPECT_TRUE(idle());
    driver_.on_dialog(600, [&](HWND dlg) {
      LONG v = -1;
      WinSendDlgItemMsg(dlg, 601, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
      s.timeout = int(v);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(604), nullptr);
    });
    EXPECT_TRUE(driver_.menu(frame, {12, 21}));
    EXPECT_TRUE(idle());
    const HWND menu = WinWindowFromID(frame, FID_MENU);
    MENUITEM item = {};
    fileItem = WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(31, TRUE), MPFROMP(&item)) != 0;
    s.files = fileItem && (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(31, TRUE),
                                                    MPFROMSHORT(MIA_CHECKED))) & MIA_CHECKED)
                  ? 1
                  : 0;
    return s;
  }

  static std::vector<Action> actions() {
    auto click = [](HWND dlg, USHORT id) { WinSendDlgItemMsg(dlg, id, BM_CLICK, nullptr, nullptr); };
    auto command = [](HWND dlg, USHORT id) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(id), nullptr); };
    auto spin = [](HWND dlg, USHORT id, LONG v) {
      WinSendDlgItemMsg(dlg, id, SPBM_SETCURRENTVALUE, MPFROMLONG(v), nullptr);
    };
    auto dialog = [](USHORT menuItem, USHORT id, std::function<void(HWND)> script) {
      return [=](KsylvoSettingsWalk& t, HWND frame) {
        t.driver_.on_dialog(id, script);
        EXPECT_TRUE(t.driver_.menu(frame, {12, menuItem}));
        EXPECT_TRUE(t.idle());
      };
    };
    using S = Settings;
    using P = const fs::path&;
    using N = const std::string&;
    return {
        {"clock yes", dialog(15, 200, [=](HWND d) { click(d, 201), command(d, 1); }),
         [](S& s, N, P) { s.stamps = -1; }},
        {"clock no", dialog(15, 200, [=](HWND d) { click(d, 203), command(d, 1); }),
         [](S& s, N, P) { s.stamps = 0; }},
        {"clock changed, cancelled", dialog(15, 200, [=](HWND d) { click(d, 203), click(d, 201), click(d, 203),
                                                                   command(d, 204); }),
         [](S&, N, P) {}},
        {"buffer 64 KB wrapping", dialog(18, 400, [=](HWND d) { spin(d, 401, 0), click(d, 406), command(d, 404); }),
         [](S& s, N, P) { s.buffer = 1, s.wrap = 1; }},
        {"buffer 2 MB not wrapping",
         dialog(18, 400, [=](HWND d) { spin(d, 401, 31), click(d, 405), command(d, 404); }),
         [](S& s, N, P) { s.buffer = 32, s.wrap = 0; }},
        {"buffer changed, cancelled",
         dialog(18, 400, [=](HWND d) { spin(d, 401, 9), click(d, 406), command(d, 407); }), [](S&, N, P) {}},
        {"depth of thread 3 to 0, of 16 to 7",
         dialog(16, 100, [=](HWND d) { spin(d, 7103, 0), spin(d, 7116, 7), command(d, 199); }),
         [](S& s, N, P) { s.depth[2] = 0, s.depth[15] = 7; }},
        {"all depths 0 refused, cancelled",
         dialog(16, 100, [=](HWND d) { command(d, 197), command(d, 199), command(d, 117); }), [](S&, N, P) {}},
        {"all depths max", dialog(16, 100, [=](HWND d) { command(d, 198), command(d, 199); }),
         [](S& s, N, P) { s.depth.fill(128); }},
        {"trace file named",
         [](KsylvoSettingsWalk& t, HWND frame) {
           const std::string name = (t.dir_ / "OTHER.TRC").string();
           t.driver_.on_dialog(96, [name](HWND d) {
             WinSetDlgItemText(d, 97, name.c_str());
             WinPostMsg(d, WM_COMMAND, MPFROMSHORT(98), nullptr);
           });
           EXPECT_TRUE(t.driver_.menu(frame, {12, 17}));
           EXPECT_TRUE(t.idle());
         },
         [](S& s, N, P dir) { s.name = (dir / "OTHER.TRC").string(); }},
        {"a taken name, cancelled",
         [](KsylvoSettingsWalk& t, HWND frame) {
           const std::string name = (t.dir_ / "nohelp").string();
           t.driver_.on_dialog(96, [name](HWND d) {
             WinSetDlgItemText(d, 97, name.c_str());
             WinSendMsg(d, WM_COMMAND, MPFROMSHORT(98), nullptr);
             WinPostMsg(d, WM_COMMAND, MPFROMSHORT(99), nullptr);
           });
           EXPECT_TRUE(t.driver_.menu(frame, {12, 17}));
           EXPECT_TRUE(t.idle());
         },
         [](S&, N, P) {}},
        {"timeout 90", dialog(21, 600, [=](HWND d) { spin(d, 601, 90), command(d, 603); }),
         [](S& s, N, P) { s.timeout = 90; }},
        {"timeout changed, cancelled", dialog(21, 600, [=](HWND d) { spin(d, 601, 3600), command(d, 604); }),
         [](S&, N, P) {}},
        {"file access",
         [](KsylvoSettingsWalk& t, HWND frame) {
           EXPECT_TRUE(t.driver_.menu(frame, {12, 31}));
           EXPECT_TRUE(t.idle());
         },
         [](S& s, N, P) { s.files = s.files ? 0 : 1; }},
        {"default setup",
         [](KsylvoSettingsWalk& t, HWND frame) {
           EXPECT_TRUE(t.driver_.menu(frame, {12, 19}));
           EXPECT_TRUE(t.idle());
         },
         [](S& s, N defaultName, P) {
           s = Settings{};
           s.name = defaultName;
         }},
    };
  }
};

TEST_F(KsylvoSettingsWalk, RecordedChangedAndReadBack) {
  const bool whole = std::getenv("KSYLVO_SETTINGS_WALK") && std::string(std::getenv("KSYLVO_SETTINGS_WALK")) == "whole";
  const std::vector<Action> all = actions();
  enum Change { nothing, damaged, rebuilt };
  const char* const changeNames[] = {"nothing", "the stored entry damaged", "the program rebuilt without its stub"};
  const std::string defaultName = (dir_ / "STUBBED.TRC").string();
  driver_.on_message_box({-1, "At least one thread must have a call depth\\.", -1}, {MBID_OK, false, nullptr});
  std::vector<std::vector<int>> sequences{{}};
  for (std::size_t a = 0; a < all.size(); ++a)
    if (whole || a % 15 == 4) sequences.push_back({int(a)});
  if (whole)
    for (std::size_t a = 0; a < all.size(); ++a)
      for (std::size_t b = 0; b < all.size(); ++b) sequences.push_back({int(a), int(b)});
  std::size_t walked = 0;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < sequences.size(); ++k) {
    const std::vector<int>& sequence = sequences[k];
    // Each end: saved or not; a saved one read back after each change (in
    // the slice after one change only, in turn).
    for (int end = 0; end < 4; ++end) {
      const bool save = end > 0;
      const Change change = save ? Change(end - 1) : nothing;
      if (!whole && save && end - 1 != int(k % 3)) continue;
      std::string trail = changeNames[change];
      for (int a : sequence) trail += std::string(", ") + all[std::size_t(a)].name;
      trail += save ? ", saved" : ", not saved";
      SCOPED_TRACE(trail);
      ++walked;
      fs::remove(dir_ / "sylvo.ini");
      seedProfile();
      writeProgram(true);
      // The first session records.
      Settings model;
      model.name = defaultName;
      start({"STUBBED.EXE"});
      HWND frame = setupFrame();
      ASSERT_TRUE(frame) << driver_.snapshot();
      for (int a : sequence) {
        all[std::size_t(a)].run(*this, frame);
        all[std::size_t(a)].model(model, defaultName, dir_);
      }
      if (save) WinSendDlgItemMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), 56, BM_SETCHECK,
                                  MPFROMSHORT(1), nullptr);
      driver_.close(frame);
      ASSERT_EQ(finish(), 0);
      Settings stored = save ? model : Settings{};
      if (!save) stored.name = defaultName;
      // Between the sessions.
      if (change == damaged) {
        HINI ini = PrfOpenProfile(0, (dir_ / "sylvo.ini").c_str());
        ASSERT_TRUE(ini);
        std::uint8_t bytes[151] = {};
        ASSERT_TRUE(PrfWriteProfileData(ini, "STUBBED.EXE", "OPTIONS", bytes, sizeof bytes));
        PrfCloseProfile(ini);
        stored = Settings{};
        stored.name = defaultName;
      }
      if (change == rebuilt) writeProgram(false);
      // The second session reads.
      start({"STUBBED.EXE"});
      frame = setupFrame();
      ASSERT_TRUE(frame) << driver_.snapshot();
      bool fileItem = false;
      Settings seen = shown(frame, fileItem);
      EXPECT_EQ(fileItem, change != rebuilt);
      Settings want = stored;
      if (change == rebuilt) want.files = 0;  // no item to show it
      EXPECT_EQ(describe(seen), describe(want));
      SWP swp = {};
      WinQueryWindowPos(frame, &swp);
      EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}), std::vector<LONG>({64, 200, 512, 256}));
      // Saved again, the record holds what the first session stored
      // (File access too, which this session could not show).
      WinSendDlgItemMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), 56, BM_SETCHECK, MPFROMSHORT(1),
                        nullptr);
      driver_.close(frame);
      ASSERT_EQ(finish(), 0);
      const std::string options = readProfileApp(OPTIONS_READ, dir_ / "sylvo.ini", dir_ / "options.txt", "STUBBED.EXE");
      char line[160];
      std::snprintf(line, sizeof line, "stamps %d buffer %d wrap %d files %d timeout %d\n", stored.stamps, stored.buffer,
                    stored.wrap, stored.files, stored.timeout);
      EXPECT_NE(options.find(line), std::string::npos) << options;
      EXPECT_NE(options.find("name " + stored.name.substr(0, 63) + "\n"), std::string::npos) << options;
      EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
      if (HasFailure()) return;
    }
  }
  std::printf("settings walk: %zu sequences, %.0f s\n", walked,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The real binary under the window system's script player: a start-up box
// the script leaves unanswered fails the run (code 3, the box on stderr),
// though the program ends right after it; answered, the program's own code.
TEST_F(KsylvoProgram, AStartupBoxTheScriptLeavesUnansweredFailsTheRun) {
  seedProfile();
  const struct {
    const char* script;
    int code;
    const char* said;
  } cases[] = {
      {"# no answers\n", 3, "unanswered message box 0: Can't"},
      {"box \"^Can't (load|run) the\" ok\n", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::ofstream(dir_ / "run.script") << c.script;
    const std::string cmd = "cd '" + dir_.string() + "' && OS2_PM_SCRIPT='" + (dir_ / "run.script").string() +
                            "' timeout 120 '" + KSYLVO + "' NOSUCH.EXE > '" + (dir_ / "out.txt").string() + "' 2> '" +
                            (dir_ / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << readAll(dir_ / "err.txt");
    const std::string err = readAll(dir_ / "err.txt");
    if (*c.said)
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
}

// A program name given on the command line as UTF-8 reaches KSYLVO as
// code-page text (é is 0x82 in code page 850), so its box names it as typed:
// the script answers only a box holding those bytes.
TEST_F(KsylvoProgram, ANonAsciiProgramNameShowsInItsBoxAsTyped) {
  seedProfile();
  std::ofstream(dir_ / "run.script") << "box \"Can't (load|run) the \\\"NOSUCH\x82.EXE\\\"\" ok png \""
                                     << (dir_ / "box.png").string() << "\"\n";
  const std::string cmd = "cd '" + dir_.string() + "' && OS2_PM_SCRIPT='" + (dir_ / "run.script").string() +
                          "' timeout 120 '" + KSYLVO + "' NOSUCH\xC3\xA9.EXE > '" + (dir_ / "out.txt").string() +
                          "' 2> '" + (dir_ / "err.txt").string() + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << readAll(dir_ / "err.txt");
  EXPECT_EQ(readAll(dir_ / "err.txt"), "");
  EXPECT_TRUE(fs::exists(dir_ / "box.png"));
}

// Program paths of 256 to 259 characters (CCHMAXPATH less the NUL is the
// longest a path may be) are traced whole from the command line, and the
// longest from Startup Information, where Name Trace File shows its default
// trace file whole, so that its OK keeps it.
TEST_F(KsylvoProgram, ProgramPathsUpToTheLongestValidLengthAreKeptWhole) {
  seedProfile();
  const std::string leaf = "/HOOKED.EXE";
  // A copy of HOOKED.EXE whose full path has `length` characters.
  auto copyOfLength = [&](std::size_t length) {
    fs::path deep = dir_ / std::to_string(length);
    while (deep.string().size() + 1 + 60 + leaf.size() < length) deep /= std::string(60, 'd');
    deep /= std::string(length - leaf.size() - deep.string().size() - 1, 'e');
    fs::create_directories(deep);
    fs::copy_file(dir_ / "HOOKED.EXE", deep / "HOOKED.EXE");
    return deep;
  };
  fs::path deep;
  for (std::size_t length = 256; length < CCHMAXPATH; ++length) {
    SCOPED_TRACE(length);
    deep = copyOfLength(length);
    ASSERT_EQ((deep / "HOOKED.EXE").string().size(), length);
    // Unattended: the trace lands beside the program.
    setenv("SYLVO", "GO", 1);
    start({(deep / "HOOKED.EXE").string()});
    EXPECT_EQ(runToEnd(), 0) << log("msgbox");
    unsetenv("SYLVO");
    EXPECT_TRUE(fs::is_regular_file(deep / "HOOKED.TRC"));
  }
  // The longest, the last copy made.
  const std::string program = (deep / "HOOKED.EXE").string(), trace = (deep / "HOOKED.TRC").string();
  fs::remove(trace);

  // Typed into Startup Information; Name Trace File, opened and left with OK.
  driver_.on_dialog(800, [&](HWND dlg) {
    WinSetDlgItemText(dlg, 803, program.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(801), nullptr);
  });
  std::string shown;
  driver_.on_dialog(96, [&](HWND dlg) {
    char text[CCHMAXPATH + 40] = {};
    WinQueryDlgItemText(dlg, 97, sizeof text, text);
    shown = text;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(98), nullptr);
  });
  driver_.on_dialog(500, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(501), nullptr); });
  start({});
  const HWND frame = setupFrame();
  ASSERT_TRUE(frame) << log("msgbox");
  EXPECT_EQ(ksylvo_app::setupState().programName, program);
  ASSERT_TRUE(driver_.menu(frame, {12, 17}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(shown, trace);
  EXPECT_EQ(ksylvo_app::setupState().currentTraceFile, trace);
  WinPostMsg(WinWindowFromID(ksylvo_app::setupState().client, 50), WM_COMMAND, MPFROMSHORT(53),
             MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  EXPECT_EQ(finish(), 0) << log("msgbox");
  EXPECT_TRUE(fs::is_regular_file(trace));
  EXPECT_TRUE(driver_.failures().empty()) << driver_.failures().front();
}

// The real binary, unattended, writes the recorder's main golden trace byte
// for byte (dates and module paths masked as the goldens are) and exits 0.
TEST_F(KsylvoProgram, TheRealBinaryUnattendedWritesTheGoldenTrace) {
  seedProfile();
  const fs::path work = dir_ / "golden";
  fs::create_directories(work);
  const std::string desc = std::string(TRACES) + "/stamped.desc";
  ASSERT_EQ(std::system((std::string(LXGEN) + " '" + desc + "' '" + work.string() + "'").c_str()), 0);
  const std::string cmd = "cd '" + work.string() + "' && LIBPATH='" + work.string() + "' SYLVO=GO '" + KSYLVO +
                          "' STAMPED.EXE a b > '" + (dir_ / "out.txt").string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << readAll(dir_ / "out.txt");
  EXPECT_EQ(WEXITSTATUS(status), 0) << readAll(dir_ / "out.txt");
  const std::string compare = "python3 '" + std::string(COMPARE) + "' '" + (work / "STAMPED.TRC").string() + "' '" +
                              TRACES + "/stamped.trc'";
  EXPECT_EQ(std::system(compare.c_str()), 0);
}

}  // namespace
