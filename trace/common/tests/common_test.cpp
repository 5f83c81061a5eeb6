// The shared trace helpers in-process under the test driver: table messages,
// the help instance, the profile location and dialog 900, dialog placement,
// the own directory, full file names, the diagram-program start and the logo.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "os2/os2.h"
#include "pm_record.h"
#include "pm_testkit.h"
#include "trace_common.h"

namespace {

namespace fs = std::filesystem;
using namespace trace_common;

// Reads the whole file as text; a file that cannot be opened yields an empty string, which the
// diagram test polls on.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string item_text(HWND dlg, ULONG id) {
  char text[300] = {};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  return text;
}

// Each test runs in its own temporary tree: `profile` holds the user profile through
// OS2_PROFILE_DIR and `work` is the current directory, both removed again in TearDown.
class TraceCommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs apart; any tree left by an earlier run with
    // the same id is removed first.
    dir_ = fs::temp_directory_path() / ("trace_common_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "profile");
    fs::create_directories(dir_ / "work");
    setenv("OS2_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
    before_ = fs::current_path();
    fs::current_path(dir_ / "work");
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
  }
  // Help goes before the frame it is tied to, and the frame before the queue and anchor block; the
  // current directory is restored before the tree it points into is removed.
  void TearDown() override {
    destroyHelp();
    if (frame_) WinDestroyWindow(frame_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    fs::current_path(before_);
    fs::remove_all(dir_);
  }

  HWND make_frame() {
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
    HWND client = 0;
    WinRegisterClass(hab_, "TraceMain", WinDefWindowProc, 0, 0);
    frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "TraceMain", "Main", 0, 0, 10, &client);
    return frame_;
  }

  // How many logged lines of `kind` hold `text`; an empty `text` matches every line, so it counts
  // them all.
  size_t count(const std::string& kind, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : driver_.log(kind)) n += line.find(text) != std::string::npos;
    return n;
  }

  pmtest::Driver driver_;
  fs::path dir_, before_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND frame_ = 0;
};

TEST_F(TraceCommonTest, TableMessagesShowOnlyWhatTheTableHolds) {
  struct Case {
    ULONG id;
    bool alarm;
    USHORT answer;
    size_t boxes, alarms;
  };
  // Ids 0, 3 and 15 yield no text, so no box appears and the alarm sounds even where `alarm` is
  // false; ids 14 and 4 show one box each, with the alarm only when asked.
  const Case cases[] = {
      {0, false, kMessageError, 0, 1},  {3, false, kMessageError, 0, 1}, {15, true, kMessageError, 0, 1},
      {14, false, MBID_OK, 1, 0},       {14, true, MBID_OK, 1, 1},        {4, false, MBID_OK, 1, 0},
  };
  driver_.on_message_box({1001, "", -1}, {MBID_OK, false, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t boxes = driver_.log("msgbox").size(), alarms = driver_.log("alarm").size();
    EXPECT_EQ(showTableMessage(HWND_DESKTOP, c.id, MB_OK | MB_CRITICAL, c.alarm), c.answer);
    EXPECT_EQ(driver_.log("msgbox").size() - boxes, c.boxes);
    EXPECT_EQ(driver_.log("alarm").size() - alarms, c.alarms);
  }
  // Only the two id-14 boxes carry this text, and each of the three boxes shown has an empty
  // caption.
  EXPECT_EQ(count("msgbox", "text=\".EXE was linked with an unsupported linker.\""), 2u);
  EXPECT_EQ(count("msgbox", "caption=\"\""), 3u);
}

TEST_F(TraceCommonTest, HelpWithoutItsLibraryReportsOnceThenStaysSilent) {
  // HELP points at a directory with no help library in it, so creating help fails.
  setenv("HELP", (dir_ / "profile").c_str(), 1);
  HWND frame = make_frame();
  driver_.on_message_box({1001, "", -1}, {MBID_OK, false, nullptr});
  // A failed creation is reported once, with one box and one alarm; after it every help command
  // and panel request shows nothing and reaches no help instance.
  EXPECT_NE(createHelp(frame, frame), 0);
  EXPECT_FALSE(helpEnabled());
  EXPECT_EQ(count("msgbox", "Failed to load help manager."), 1u);
  EXPECT_EQ(driver_.log("alarm").size(), 1u);
  helpIndex(0, frame);
  helpGeneral(0, frame);
  helpKeys(0, frame);
  helpUsing(0, frame);
  showHelpPanel(2000);
  EXPECT_EQ(driver_.log("msgbox").size(), 1u);
  EXPECT_TRUE(driver_.log("help").empty());
}

TEST_F(TraceCommonTest, HelpCommandsReachTheHelpInstance) {
  // HELP_DIR holds a library that loads, so help comes up with no box.
  setenv("HELP", HELP_DIR, 1);
  HWND frame = make_frame();
  ASSERT_EQ(createHelp(frame, frame), 0);
  EXPECT_TRUE(helpEnabled());
  helpIndex(0, frame);
  helpGeneral(0, frame);
  helpUsing(0, frame);
  // Index, general help and help on using help each reach the instance once, general help as
  // extended panel 2000.
  EXPECT_EQ(count("help", "kind=index"), 1u);
  EXPECT_EQ(count("help", "kind=extended panel=2000"), 1u);
  EXPECT_EQ(count("help", "kind=display panel=0"), 1u);  // help on using help
  EXPECT_TRUE(driver_.log("msgbox").empty());
  destroyHelp();
  helpIndex(0, frame);
  EXPECT_EQ(count("help", "kind=index"), 1u);
}

// With nothing stored the dialog proposes C:\OS2\SYLVO.INI while drive C is
// mapped to a directory, else SYLVO.INI beside the user profile; OK stores
// what the field holds, as typed, and the next start asks no more.
TEST_F(TraceCommonTest, NoStoredLocationProposesTheDefaultAndStoresThePathAsTyped) {
  // The typed path differs in case from the `work` directory and from the usual name, so a file
  // found under it shows the case was kept.
  const std::string typed = (dir_ / "Work" / "Sylvo.Ini").string();
  fs::create_directories(dir_ / "Work");
  fs::create_directories(dir_ / "c" / "OS2");
  const std::string beside = (dir_ / "profile" / "SYLVO.INI").string();
  struct Case {
    const char* name;
    bool driveC;
    bool asProposed;
    std::string proposal, stored, file;
  };
  const Case cases[] = {
      {"drive C mapped, a path typed", true, false, "C:\\OS2\\SYLVO.INI", typed, typed},
      {"drive C mapped, as proposed", true, true, "C:\\OS2\\SYLVO.INI", "C:\\OS2\\SYLVO.INI",
       (dir_ / "c" / "OS2" / "SYLVO.INI").string()},
      {"drive C unmapped, as proposed", false, true, beside, beside, beside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing no value removes the stored location, so each case starts with nothing stored.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
    // TOOLSET_DRIVE_C maps drive C to dir_/c, where the second case's profile is created; unset,
    // drive C has no directory.
    if (c.driveC) setenv("TOOLSET_DRIVE_C", (dir_ / "c").c_str(), 1);
    else unsetenv("TOOLSET_DRIVE_C");
    std::string proposed;
    // The handler notes the proposal, types the other path when the case asks, and posts OK so the
    // dialog handles it after the handler returns.
    driver_.on_dialog(900, [&](HWND dlg) {
      proposed = item_text(dlg, kIdProfileName);
      if (!c.asProposed) WinSetDlgItemText(dlg, kIdProfileName, typed.c_str());
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileOk), nullptr);
    });
    // 3 from checkIniLocation: nothing is stored.
    EXPECT_EQ(checkIniLocation(), 3);
    char path[256] = {};
    ASSERT_TRUE(locateIniFile(path));
    EXPECT_EQ(proposed, c.proposal);
    EXPECT_EQ(std::string(path), c.stored);
    EXPECT_TRUE(fs::is_regular_file(c.file));  // created under the path as typed
    EXPECT_EQ(checkIniLocation(), 1);
    // Found again: no dialog the second time.
    driver_.on_dialog(900, [&](HWND dlg) {
      // Reached only if the second start opens the dialog; Cancel then closes it.
      ADD_FAILURE() << "asked again";
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileCancel), nullptr);
    });
    char again[256] = {};
    ASSERT_TRUE(locateIniFile(again));
    EXPECT_EQ(std::string(again), c.stored);
  }
  unsetenv("TOOLSET_DRIVE_C");
  EXPECT_TRUE(driver_.failures().empty());
}

TEST_F(TraceCommonTest, AMissingProfileProposesTheStoredPathAndEmptyOkOnlyBeeps) {
  const std::string stored = (dir_ / "gone.ini").string();
  writeIniLocation(stored.c_str());
  // 2: a path is stored but no file is found there.
  EXPECT_EQ(checkIniLocation(), 2);
  std::string proposed;
  driver_.on_dialog(900, [&](HWND dlg) {
    proposed = item_text(dlg, kIdProfileName);
    WinSetDlgItemText(dlg, kIdProfileName, "");
    // OK is sent with the field empty, so it is handled at once: one beep and the dialog stays;
    // the posted Cancel then ends it.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileOk), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileCancel), nullptr);
  });
  char path[256] = {};
  EXPECT_FALSE(locateIniFile(path));  // Cancel: the program ends
  EXPECT_EQ(proposed, stored);
  EXPECT_EQ(count("beep", "500 32"), 1u);
}

// A location that cannot be stored is explained in a box owned by the
// dialog, with the reason of the open or the write that failed, and the
// dialog stays for another; nothing is stored.
TEST_F(TraceCommonTest, ALocationThatCannotBeStoredIsExplainedAndTheDialogStays) {
  unsetenv("TOOLSET_DRIVE_Q");
  // A directory and a plain text file under .ini names: neither opens as a profile.
  fs::create_directories(dir_ / "folder.ini");
  std::ofstream(dir_ / "text.ini") << "not a profile\n";
  struct Case {
    std::string typed, reason;
    bool userProfileUnwritable = false;
  };
  // Each case fails at a different point and so gives a different reason; the last opens fine, but
  // its place cannot be written to the user profile.
  const Case cases[] = {
      {(dir_ / "no" / "such" / "dir.ini").string(), "its directory does not exist."},
      {"Q:\\SYLVO.INI", "drive Q: is mapped to no directory (TOOLSET_DRIVE_Q is not set)."},
      {(dir_ / "folder.ini").string(), "it cannot be opened for writing (access denied)."},
      {(dir_ / "text.ini").string(), "that file is not a profile."},
      {(dir_ / "fresh.ini").string(), "its place cannot be kept in the user profile (code ", true},
  };
  // Every refusal box is answered OK, so the dialog gets control back.
  driver_.on_message_box({-1, "cannot be used", -1}, {MBID_OK, false, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A user profile that cannot be written: a folder where its file goes.
    if (c.userProfileUnwritable) fs::create_directories(dir_ / "profile" / "OS2.INI");
    bool stayed = false;
    driver_.on_dialog(900, [&](HWND dlg) {
      WinSetDlgItemText(dlg, kIdProfileName, c.typed.c_str());
      // Sent, not posted, so the refusal has run by the time visibility is read.
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileOk), nullptr);
      stayed = WinIsWindowVisible(dlg);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileCancel), nullptr);
    });
    // Counting with an empty text counts every box logged so far.
    const std::size_t boxes = count("msgbox", "");
    char path[256] = {'x', '\0'};
    EXPECT_FALSE(locateIniFile(path));  // Cancel at last: the program ends
    // The blocking folder goes before the checks, so a failed assertion does not leave the user
    // profile unwritable for the next case.
    if (c.userProfileUnwritable) fs::remove_all(dir_ / "profile" / "OS2.INI");
    EXPECT_TRUE(stayed);
    // 0: nothing is stored, neither after a failed open nor after a failed write.
    EXPECT_EQ(queryIniLocation(), 0);
    ASSERT_EQ(count("msgbox", "") - boxes, 1u);
    const std::string said = driver_.log("msgbox").back();
    EXPECT_NE(said.find("The profile " + c.typed + " cannot be used: " + c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("caption=\"SYLVO - Profile Directory\""), std::string::npos) << said;
  }
  EXPECT_TRUE(driver_.failures().empty());
}

TEST_F(TraceCommonTest, DialogsSitInsideTheirOwnersTopLeftCorner) {
  const LONG desk_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG desk_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  HWND frame = make_frame();
  struct Case {
    LONG x, y, cx, cy;
    bool owned;
  };
  // The second frame starts 50 pixels from the right edge, so the 3-pixel inset would run any
  // dialog wider than 47 off the screen; the third frame's top lies at 20, so any dialog taller
  // than 17 would start below 0.
  const Case cases[] = {
      {100, 100, 600, 400, true},        // inside
      {desk_cx - 50, 100, 600, 400, true},  // right edge: pulled back
      {10, -300, 600, 320, true},        // low: raised to 0
      {0, 0, 0, 0, false},               // no owner: centred
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    WinSetWindowPos(frame, 0, c.x, c.y, c.cx, c.cy, SWP_MOVE | SWP_SIZE);
    HWND dlg = WinLoadDlg(HWND_DESKTOP, c.owned ? frame : 0, WinDefDlgProc, 0, kDlgProfileDirectory, nullptr);
    ASSERT_NE(dlg, 0u);
    SWP before = {};
    WinQueryWindowPos(dlg, &before);
    placeDialog(dlg);
    SWP after = {};
    WinQueryWindowPos(dlg, &after);
    EXPECT_EQ(after.cx, before.cx);
    EXPECT_EQ(after.cy, before.cy);
    if (!c.owned) {
      EXPECT_EQ(after.x, (desk_cx - after.cx) / 2);
      EXPECT_EQ(after.y, (desk_cy - after.cy) / 2);
    } else {
      // The rules of placeDialog: 3 pixels in from the owner's left and top, clamped to the right
      // screen edge and to 0.
      EXPECT_EQ(after.x, std::min<LONG>(c.x + 3, desk_cx - after.cx));
      EXPECT_EQ(after.y, std::max<LONG>(c.y + c.cy - after.cy - 3, 0));
    }
    WinDestroyWindow(dlg);
  }
}

TEST_F(TraceCommonTest, OwnDirectoryIsTheProgramsDirectory) {
  char buffer[CCHMAXPATH];
  // The directory comes back with its trailing slash and equals the directory of DIAGRAM_STUB.
  const USHORT length = ownDirectory(buffer, sizeof buffer);
  ASSERT_GT(length, 0);
  const std::string dir(buffer, length);
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(fs::path(dir), fs::path(DIAGRAM_STUB).parent_path() / "");
  char small[4];
  // A 4-byte buffer cannot hold the directory, so the length is 0.
  EXPECT_EQ(ownDirectory(small, sizeof small), 0);
}

TEST_F(TraceCommonTest, FullFileNamesComeFromTheCurrentDirectoryOnly) {
  std::ofstream(dir_ / "work" / "here.trc") << "x";
  std::ofstream(dir_ / "elsewhere.trc") << "x";
  struct Case {
    std::string name, expected;
  };
  // Only the current directory is searched: a name that lies only in its parent, or on a drive
  // with no directory, comes back as given.
  const Case cases[] = {
      {"here.trc", (dir_ / "work" / "here.trc").string()},
      {"elsewhere.trc", "elsewhere.trc"},
      {"Q:\\nowhere.trc", "Q:\\nowhere.trc"},  // no such drive
  };
  // The search joins its directory and the name with a backslash.
  auto host = [](std::string s) {
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char result[260];
    const std::string got = fullFileName(result, c.name.c_str());
    // The Q: name holds a backslash and comes back as given, so it alone is compared without
    // turning backslashes into slashes.
    EXPECT_EQ(c.name[0] == 'Q' ? got : host(got), c.expected);
  }
  char buffer[260] = "at ";
  EXPECT_EQ(host(appendFullFileName(buffer, "here.trc")), "at " + (dir_ / "work" / "here.trc").string());
}

TEST_F(TraceCommonTest, DiagramProgramsStartFromTheOwnDirectoryWithOneArgument) {
  const std::string stub = fs::path(DIAGRAM_STUB).filename().string();
  const fs::path out = dir_ / "stub.out";
  setenv("TRACE_STUB_OUT", out.c_str(), 1);
  unsetenv(PROGRAM_MAP_VARIABLE);
  // A program of the same name planted in the current directory never runs.
  fs::copy_file(DIAGRAM_STUB, dir_ / "work" / "planted");
  // A copy of the stub planted in the current directory is not found there: the start fails with
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(startDiagramProgram("planted", "x.trc"), APIRET(ERROR_FILE_NOT_FOUND));

  // A trace name with blanks and quotes must reach the stub as one argument, which the stub writes
  // to TRACE_STUB_OUT.
  const std::string trace = (dir_ / "with blanks" / "a \"b\".trc").string();
  ASSERT_EQ(startDiagramProgram(stub.c_str(), trace.c_str()), NO_ERROR);
  // The session runs on its own, so the output is polled every 10 ms for up to 3 s.
  for (int i = 0; i < 300 && read(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(out), trace + "\n");
  const auto sessions = driver_.log("session");
  // Two sessions are logged; the second names the stub by its full path in quotes and starts it
  // independent, in the foreground, without tracing.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[1].find("\"" + std::string(DIAGRAM_STUB) + "\""), std::string::npos) << sessions[1];
  EXPECT_NE(sessions[1].find("related 0 fgbg 0 trace 0"), std::string::npos) << sessions[1];
}

TEST_F(TraceCommonTest, TheLogoFillsTheFittedPartInPaleGrey) {
  ASSERT_TRUE(registerLogoClass(hab_));
  // A 240 x 140 window, of which the paint procedure leaves the top 20 pixels out of the logo's
  // rectangle.
  HWND logo = WinCreateWindow(HWND_DESKTOP, "ZEQlogo", "", WS_VISIBLE, 0, 0, 240, 140, 0, HWND_TOP, 1, nullptr,
                              nullptr);
  ASSERT_NE(logo, 0u);
  pmtest::clear_recording();
  WinInvalidateRect(logo, nullptr, FALSE);
  driver_.wait_idle();
  const auto ops = pmtest::window_ops(logo);
  const auto areas = pmtest::ops_of_kind(ops, "area");
  ASSERT_FALSE(areas.empty()) << pmtest::format_list(pmtest::recorded_lists_for(logo).back());
  // 240 x 120 below the top 20 pixels: too tall for 120:48, so the logo takes
  // the full width and 96 pixels of height, centred.
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(pmtest::painted_color(areas.front()), CLR_PALEGRAY);
  RECTL box = {1000, 1000, -1000, -1000};
  for (const auto& poly : areas.front().polys)
    for (const POINTL& p : poly) {
      box.xLeft = std::min(box.xLeft, p.x);
      box.xRight = std::max(box.xRight, p.x);
      box.yBottom = std::min(box.yBottom, p.y);
      box.yTop = std::max(box.yTop, p.y);
    }
  EXPECT_EQ(areas.front().polys.size(), 5u);
  // In drawZeqLogo 120 x 120 = 14400 exceeds 240 x 48 = 11520, so the fit is 240 x 96 at origin
  // (120, 12); x -60 and 60 map to 0 and 240, y 0 and 48 to 12 and 108.
  EXPECT_EQ(box.xLeft, 0);
  EXPECT_EQ(box.xRight, 240);
  EXPECT_EQ(box.yBottom, 12);
  EXPECT_EQ(box.yTop, 108);
  WinDestroyWindow(logo);
}

// The profile's location recorded by one start-up, changed, and read by the
// next, against a model of the rules: the dialog shows only when no usable
// location is stored (nothing, an empty path, a path that is no file),
// proposes the stored path or the default, beeps and stays on an empty OK,
// stores what it could open, and the start-up takes the stored location read
// again (Cancel ends it). Every start state, every sequence of up to three
// dialog actions, then each change before the second start-up.
// `make walk-trace` walks every case (PROFILE_LOCATION_WALK=whole).
TEST_F(TraceCommonTest, ProfileLocationWalk) {
  // Without PROFILE_LOCATION_WALK=whole only a sample of the cases is walked.
  const char* w = std::getenv("PROFILE_LOCATION_WALK");
  const bool whole = w && std::string(w) == "whole";
  const std::string fresh = (dir_ / "fresh.ini").string(), kept = (dir_ / "kept.ini").string();
  const std::string unopenable = (dir_ / "no" / "such" / "dir.ini").string();
  const std::string folder = (dir_ / "folder.ini").string();
  enum Start { kNothing, kEmpty, kExists, kMissing, kFolder, kStarts };
  const char* const starts[] = {"nothing stored", "an empty path stored", "a profile stored",
                                "a missing profile stored", "a directory stored"};
  enum Act { kAsProposed, kCleared, kFresh, kUnopenable, kCancel, kActs };
  const char* const acts[] = {"OK as proposed", "OK emptied", "OK with a new path", "OK with a path that cannot open",
                              "Cancel"};
  enum Change { kNone, kDeleted, kRelocated, kForgotten, kChanges };
  const char* const changes[] = {"nothing", "the profile deleted", "another profile stored", "the location removed"};
  // Every sequence of one to three actions (those the dialog closed before
  // their end are not walked twice).
  std::vector<std::vector<int>> sequences;
  // n actions give 5^n sequences: 5 + 25 + 125 = 155 in all, and with 5 starts and 4 changes 3100
  // cases.
  for (int n = 1; n <= 3; ++n)
    for (int code = 0, all = n == 1 ? kActs : n == 2 ? kActs * kActs : kActs * kActs * kActs; code < all; ++code) {
      std::vector<int> seq;
      // code is read in base kActs, lowest digit first: with n = 2, code 7 gives {kFresh,
      // kCleared}.
      for (int i = 0, c = code; i < n; ++i, c /= kActs) seq.push_back(c % kActs);
      sequences.push_back(seq);
    }
  // Drive C is mapped to no directory here: the proposal is SYLVO.INI beside
  // the user profile.
  unsetenv("TOOLSET_DRIVE_C");
  const std::string beside = (dir_ / "profile" / "SYLVO.INI").string();
  driver_.on_message_box({-1, "cannot be used", -1}, {MBID_OK, false, nullptr});
  std::size_t walked = 0, k = 0, differences = 0;
  const auto began = std::chrono::steady_clock::now();
  for (int start = 0; start < kStarts; ++start)
    for (const auto& seq : sequences)
      for (int change = 0; change < kChanges; ++change) {
        // The sample takes the cases whose running index k leaves 7 when divided by 23 (7, 30, 53,
        // ...), about one in 23; k counts every case, walked or not.
        if (!whole && k++ % 23 != 7) continue;
        ++walked;
        std::string trail = std::string(starts[start]) + ":";
        for (int a : seq) trail += std::string(" ") + acts[a] + ",";
        trail += std::string(" then ") + changes[change];
        SCOPED_TRACE(trail);
        // The user profile, the three test paths, an empty kept file and the folder are rebuilt,
        // so no case sees another's state.
        fs::remove_all(dir_ / "profile");
        fs::create_directories(dir_ / "profile");
        for (const auto& f : {fresh, kept, folder}) fs::remove_all(f);
        std::ofstream(kept).close();
        fs::create_directories(folder);
        // The model's user profile: the stored location, if any.
        std::optional<std::string> stored;
        switch (start) {
          case kEmpty: stored = ""; break;
          case kExists: stored = kept; break;
          case kMissing: stored = (dir_ / "gone.ini").string(); break;
          case kFolder: stored = folder; break;
        }
        if (stored) {
          ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", stored->c_str()));
        }
        // The model's rule for a location that needs no dialog: stored, not empty, and a regular
        // file, which a stored folder is not.
        auto usable = [&] { return stored && !stored->empty() && fs::is_regular_file(*stored); };
        // Session one.
        const bool asks = !usable();
        // The dialog proposes the stored path if it is not empty; otherwise SYLVO.INI beside the
        // user profile, as drive C is unmapped.
        const std::string proposal = stored && !stored->empty() ? *stored : beside;
        // Without a dialog every sequence is the same: one is walked.
        bool ends = false, open = asks, early = !asks && seq.size() > 1;
        std::size_t beeps = 0, refusals = 0;
        std::vector<std::string> seen;
        std::string field = proposal;
        for (std::size_t i = 0; i < seq.size(); ++i) {
          const int a = seq[i];
          if (!open) {
            // Actions after the dialog closed never run, so this case repeats a shorter sequence
            // and is skipped.
            early = early || asks;
            break;
          }
          if (a == kCancel) {
            ends = true, open = false;
            continue;
          }
          if (a == kCleared) field.clear();
          if (a == kFresh) field = fresh;
          if (a == kUnopenable) field = unopenable;
          // A field cleared earlier stays empty, so a later OK as proposed beeps again.
          if (field.empty()) {
            ++beeps;  // an empty OK beeps and stays
            continue;
          }
          // A profile that cannot be opened (under a missing directory, a
          // directory) is explained and the dialog stays; else it is
          // created and stored.
          if (field == unopenable || field == folder) {
            ++refusals;
            continue;
          }
          // The first OK with an openable path stores it and closes the dialog.
          stored = field;
          open = false;
        }
        if (early) {
          --walked;
          continue;
        }
        if (open) ends = true;  // ended below by Cancel
        const std::size_t beeps_before = count("beep", "500 32"), boxes_before = count("msgbox", "cannot be used");
        bool shown = false;
        std::string offered;
        driver_.on_dialog(900, [&](HWND dlg) {
          shown = true;
          offered = item_text(dlg, kIdProfileName);
          // The handler replays the sequence with sent messages, stopping once the dialog is
          // hidden, as the model stops once `open` is false.
          for (int a : seq) {
            switch (a) {
              case kAsProposed: break;
              case kCleared: WinSetDlgItemText(dlg, kIdProfileName, ""); break;
              case kFresh: WinSetDlgItemText(dlg, kIdProfileName, fresh.c_str()); break;
              case kUnopenable: WinSetDlgItemText(dlg, kIdProfileName, unopenable.c_str()); break;
            }
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(a == kCancel ? kIdProfileCancel : kIdProfileOk), nullptr);
            if (!WinIsWindowVisible(dlg)) break;
          }
          if (WinIsWindowVisible(dlg) != open) seen.push_back(open ? "the dialog closed" : "the dialog stayed open");
          // A dialog the sequence left open is cancelled, which the model counts as the program
          // ending.
          if (WinIsWindowVisible(dlg)) WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileCancel), nullptr);
        });
        char path[256] = {'x', '\0'};
        const bool went_on = locateIniFile(path);
        if (shown != asks) seen.push_back(shown ? "the dialog shown" : "no dialog");
        if (shown && offered != proposal) seen.push_back("proposed " + offered);
        // Each mismatch is named in `seen`; here locateIniFile must go on exactly when the model
        // did not end.
        if (went_on == ends) seen.push_back(went_on ? "went on" : "ended");
        if (went_on && std::string(path) != stored.value_or("")) seen.push_back(std::string("took ") + path);
        // Without a dialog no beep and no refusal box may appear.
        if (count("beep", "500 32") - beeps_before != (asks ? beeps : 0)) seen.push_back("beeps differ");
        if (count("msgbox", "cannot be used") - boxes_before != (asks ? refusals : 0)) seen.push_back("boxes differ");
        // The change, then session two.
        switch (change) {
          case kDeleted:
            // Deleting the stored file makes the second start ask again, proposing the same path.
            if (stored && !stored->empty()) fs::remove(*stored);
            break;
          case kRelocated:
            stored = kept;
            ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", kept.c_str()));
            break;
          case kForgotten:
            stored.reset();
            ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
            break;
        }
        // Session two cancels any dialog, so it goes on exactly when none is needed and must then
        // take the stored path.
        const bool asks_again = !usable();
        const std::string proposal_again = stored && !stored->empty() ? *stored : beside;
        shown = false;
        driver_.on_dialog(900, [&](HWND dlg) {
          shown = true;
          offered = item_text(dlg, kIdProfileName);
          WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(kIdProfileCancel), nullptr);
        });
        char again[256] = {};
        const bool went_on_again = locateIniFile(again);
        if (shown != asks_again) seen.push_back(shown ? "again: the dialog shown" : "again: no dialog");
        if (shown && offered != proposal_again) seen.push_back("again: proposed " + offered);
        if (went_on_again == asks_again) seen.push_back("again: went on or ended wrongly");
        if (went_on_again && std::string(again) != stored.value_or("")) seen.push_back(std::string("again: took ") + again);
        if (!seen.empty()) ++differences;
        EXPECT_EQ(seen, std::vector<std::string>{});
        // The walk stops at the first failing case, so one difference is reported with its trail.
        if (HasFailure()) return;
      }
  std::printf("profile location: %zu sequences, %zu differing, %.1f s\n", walked, differences,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
