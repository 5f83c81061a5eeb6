// KSYLVO's dialogs under the test driver, with KSYLVO's own resources: what
// each shows, how its keys and buttons act, and what it hands back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ksylvo_app.h"
#include "os2/os2.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace ksylvo_app;

// The buffer holds 300 bytes and starts zeroed, so longer text comes back cut short.
std::string text_of(HWND dlg, ULONG id) {
  char text[300] = {};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  return text;
}

std::string title_of(HWND hwnd) {
  char text[300] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  return text;
}

// Returns -1 if the query writes no value.
LONG spin(HWND dlg, ULONG id) {
  LONG v = -1;
  WinSendDlgItemMsg(dlg, id, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
  return v;
}

void command(HWND dlg, USHORT id) { WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0)); }

// The key goes to the dialog itself, not to a spin button; the dialog pages whichever spin button
// last reported SPBN_SETFOCUS.
void page_key(HWND dlg, USHORT vkey, bool ctrl = false) {
  WinSendMsg(dlg, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY | (ctrl ? KC_CTRL : 0), 1, 0), MPFROM2SHORT(0, vkey));
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process gets its own directory, so runs started at the same time don't share files.
    dir_ = fs::temp_directory_path() / ("ksylvo_dialogs." + std::to_string(getpid()));
    fs::create_directories(dir_);
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    // These names show up in the checked titles: programBaseName in "Buffer Control - PROG",
    // programName in the selection title, mainTitle as the message box caption.
    DialogContext c;
    c.mainTitle = "SYLVO - prog.exe a b";
    c.programName = "prog.exe";
    c.programBaseName = "PROG";
    setDialogContext(c);
  }
  void TearDown() override {
    // Fails the test whenever the driver has recorded a failure during the dialogs.
    EXPECT_TRUE(driver_.failures().empty());
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    fs::remove_all(dir_);
  }
  // Counts the log lines of that kind that contain the text anywhere.
  size_t count(const std::string& kind, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : driver_.log(kind)) n += line.find(text) != std::string::npos;
    return n;
  }
  pmtest::Driver driver_;
  fs::path dir_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(DialogsTest, BufferControlTextFollowsTheSizeAndTheClock) {
  struct Case {
    std::uint16_t size;
    std::int32_t stamps;
    const char* size_text;
    const char* calls;
    const char* stamps_text;
  };
  // For size 1 with time stamps: 1 * 65536 / 14 = 4681 calls, shown as "4,681", and 1 * 64 gives
  // 64K. For size 32 without: 32 * 65536 / 6 = 349525, and 32 * 64 gives 2048K.
  const Case cases[] = {{1, -1, "A 64K buffer", "4,681 function", "with 'real-time' time stamps."},
                        {32, 0, "A 2048K buffer", "349,525 function", "with no time stamps."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text, title;
    driver_.on_dialog(400, [&](HWND dlg) {
      text = text_of(dlg, 403);
      title = title_of(dlg);
      // Button 407 ends the dialog and hands back the size it was given.
      command(dlg, 407);
    });
    std::uint32_t wrap = 0;
    EXPECT_EQ(bufferControl(0, c.size, &wrap, c.stamps), c.size);
    EXPECT_EQ(title, "Buffer Control - PROG");
    EXPECT_NE(text.find(c.size_text), std::string::npos) << text;
    EXPECT_NE(text.find(c.calls), std::string::npos) << text;
    EXPECT_NE(text.find(c.stamps_text), std::string::npos) << text;
  }
  // A new size rebuilds the text; OK hands back size and wrap.
  std::string text;
  driver_.on_dialog(400, [&](HWND dlg) {
    // The spin button is set to 31, yet the size handed back is 32 and the text shows 2048K, so
    // the spin value is one less than the size.
    WinSendDlgItemMsg(dlg, 401, SPBM_SETCURRENTVALUE, MPFROMLONG(31), nullptr);
    // With 406 checked and 405 cleared, wrap comes back as 1.
    WinSendDlgItemMsg(dlg, 406, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    WinSendDlgItemMsg(dlg, 405, BM_SETCHECK, MPFROMSHORT(0), nullptr);
    text = text_of(dlg, 403);
    command(dlg, 404);
  });
  std::uint32_t wrap = 0;
  EXPECT_EQ(bufferControl(0, 4, &wrap, 0), 32);
  EXPECT_EQ(wrap, 1u);
  EXPECT_NE(text.find("2048K"), std::string::npos) << text;
}

TEST_F(DialogsTest, CallDepthKeysPageAndWrapAndAllZeroIsRefused) {
  std::array<std::int32_t, kThreads> depths;
  depths.fill(128);
  depths[2] = 120;
  depths[4] = 10;
  LONG after_up = -1, after_down = -1, after_ctrl_down = -1, after_ctrl_up = -1;
  driver_.on_message_box({-1, "At least one thread must have a call depth\\.", -1}, {MBID_OK, false, nullptr});
  driver_.on_dialog(100, [&](HWND dlg) {
    // Paging up from 120 gives (120 + 15) % 129 = 6. Thread 5's 10 paged down gives -5, which
    // becomes 124.
    WinSendDlgItemMsg(dlg, 7103, SPBM_SETCURRENTVALUE, MPFROMLONG(120), nullptr);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(7103, SPBN_SETFOCUS), nullptr);
    page_key(dlg, VK_PAGEUP);
    after_up = spin(dlg, 7103);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(7105, SPBN_SETFOCUS), nullptr);
    page_key(dlg, VK_PAGEDOWN);
    after_down = spin(dlg, 7105);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(7101, SPBN_SETFOCUS), nullptr);
    // Ctrl with the paging keys moves to the ends of the range, 0 and then 128.
    page_key(dlg, VK_PAGEDOWN, true);
    after_ctrl_down = spin(dlg, 7101);
    page_key(dlg, VK_PAGEUP, true);
    after_ctrl_up = spin(dlg, 7101);
    // After All off every depth is zero, so OK brings up the expected message box and the dialog
    // stays open. All max then sets every depth to 128, and thread 16 is set to 7 before OK is
    // accepted.
    command(dlg, 197);  // All off
    command(dlg, 199);  // refused: the dialog stays
    command(dlg, 198);  // All max
    WinSendDlgItemMsg(dlg, 7116, SPBM_SETCURRENTVALUE, MPFROMLONG(7), nullptr);
    command(dlg, 199);
  });
  ASSERT_TRUE(callDepthDialog(0, depths));
  EXPECT_EQ(after_up, 6);
  EXPECT_EQ(after_down, 124);
  EXPECT_EQ(after_ctrl_down, 0);
  EXPECT_EQ(after_ctrl_up, 128);
  EXPECT_EQ(count("beep", "300 50"), 1u);
  EXPECT_EQ(count("msgbox", "caption=\"SYLVO - prog.exe a b\""), 1u);
  EXPECT_EQ(depths[0], 128);
  EXPECT_EQ(depths[15], 7);

  // Cancel leaves the depths as they were.
  driver_.on_dialog(100, [&](HWND dlg) {
    command(dlg, 197);
    // Button 117 cancels, so the All off before it is not handed back.
    command(dlg, 117);
  });
  EXPECT_FALSE(callDepthDialog(0, depths));
  EXPECT_EQ(depths[15], 7);
}

TEST_F(DialogsTest, NameTraceFileRefusesTakenAndIncorrectNames) {
  fs::create_directories(dir_ / "adir");
  // A name of 250 characters whatever the temporary directory's depth.
  const size_t room = dir_.string().size() + 1;
  ASSERT_LT(room, 200u) << "the temporary directory's path leaves no room for the long name";
  const std::string long_name = (dir_ / std::string(246 - room, 'n')).string() + ".trc";
  ASSERT_GT(long_name.size(), 200u);
  ASSERT_LE(long_name.size(), 255u);
  std::string title_after_dir;
  driver_.on_message_box({-1, "^Incorrect file name$", -1}, {MBID_OK, false, nullptr});
  driver_.on_dialog(96, [&](HWND dlg) {
    // A directory that already exists changes the title to "This name is taken" and beeps; a path
    // in a missing directory brings up the "Incorrect file name" box instead.
    WinSetDlgItemText(dlg, 97, (dir_ / "adir").c_str());
    command(dlg, 98);
    title_after_dir = title_of(dlg);
    WinSetDlgItemText(dlg, 97, (dir_ / "no" / "such.trc").c_str());
    command(dlg, 98);
    WinSetDlgItemText(dlg, 97, long_name.c_str());
    command(dlg, 98);
  });
  EXPECT_EQ(nameTraceFile(0, "old.trc"), long_name);  // the whole long name
  EXPECT_EQ(title_after_dir, "This name is taken");
  EXPECT_EQ(count("beep", "100 35"), 1u);
  EXPECT_EQ(count("msgbox", "Incorrect file name"), 1u);
  // Button 99 cancels, and the name passed in comes back unchanged.
  driver_.on_dialog(96, [&](HWND dlg) { command(dlg, 99); });
  EXPECT_EQ(nameTraceFile(0, "old.trc"), "old.trc");
}

TEST_F(DialogsTest, ClockTimeoutAndStartupHandBackWhatWasChosen) {
  driver_.on_dialog(200, [&](HWND dlg) {
    // Clearing 201, checking 203 and clicking it makes OK hand back 0. In the second run, 204 ends
    // the dialog and hands back the 5 that was passed in.
    WinSendDlgItemMsg(dlg, 201, BM_SETCHECK, MPFROMSHORT(0), nullptr);
    WinSendDlgItemMsg(dlg, 203, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(203, BN_CLICKED), nullptr);
    command(dlg, 1);
  });
  EXPECT_EQ(selectClock(0, -1), 0);
  driver_.on_dialog(200, [&](HWND dlg) {
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(203, BN_CLICKED), nullptr);
    command(dlg, 204);
  });
  EXPECT_EQ(selectClock(0, 5), 5);

  driver_.on_dialog(600, [&](HWND dlg) {
    // Button 603 hands back the spin value of 90; 604 hands back the timeout that was passed in.
    WinSendDlgItemMsg(dlg, 601, SPBM_SETCURRENTVALUE, MPFROMLONG(90), nullptr);
    command(dlg, 603);
  });
  EXPECT_EQ(timeoutControl(0, 0), 90);
  driver_.on_dialog(600, [&](HWND dlg) { command(dlg, 604); });
  EXPECT_EQ(timeoutControl(0, 30), 30);

  driver_.on_dialog(800, [&](HWND dlg) {
    // The beep "500 32" is logged once for the empty program. The second press returns 0 with the
    // program and parameter texts as typed; 802 makes the dialog return 1.
    command(dlg, 801);  // empty program: a beep, the dialog stays
    WinSetDlgItemText(dlg, 803, "prog.exe");
    WinSetDlgItemText(dlg, 804, "a \"b c\"");
    command(dlg, 801);
  });
  std::string program, parameters;
  EXPECT_EQ(startupDialog(program, 0, parameters), 0);
  EXPECT_EQ(program, "prog.exe");
  EXPECT_EQ(parameters, "a \"b c\"");
  EXPECT_EQ(count("beep", "500 32"), 1u);
  driver_.on_dialog(800, [&](HWND dlg) { command(dlg, 802); });
  EXPECT_EQ(startupDialog(program, 0, parameters), 1);
}

TEST_F(DialogsTest, DiagramSelectionEnablesByTheRunAndStartsTheChoice) {
  std::ofstream(dir_ / "run.trc") << "x";
  setenv(PROGRAM_MAP_VARIABLE, "VORNDALE.EXE=;MIRVEL.EXE=", 1);
  struct Case {
    const char* summary;
    std::int32_t stamps;
    bool large, over;
    const char* enabled;  // 502..506
    const char* box;
  };
  // These follow diagramChoice. With a large trace and time stamps: 502 needs events only (1), 503
  // and 504 need a small trace (0 0), 505 needs events (1), and 506 needs stamps and a run under
  // one hour (1), giving "10011". A summary starting with '0' means no events, so every button is
  // off.
  const Case cases[] = {
      {"12 events logged to \"run.trc\"", 0, false, false, "11010", nullptr},
      {"12 events logged to \"run.trc\"", -1, false, true, "11010", nullptr},
      {"900000 events logged to \"run.trc\"", -1, true, false, "10011", "Vosk and Pembral"},
      {"0 events logged to \"run.trc\"", -1, false, false, "00000", "cannot display information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    if (c.box) driver_.on_message_box({-1, c.box, -1}, {MBID_OK, false, nullptr});
    std::string enabled, title, summary;
    driver_.on_dialog(500, [&](HWND dlg) {
      for (ULONG id = 502; id <= 506; ++id) enabled += WinIsWindowEnabled(WinWindowFromID(dlg, id)) ? '1' : '0';
      title = title_of(dlg);
      summary = text_of(dlg, 507);
      // Button 501 closes the dialog without starting a program, so the session log stays empty
      // after the loop.
      command(dlg, 501);
    });
    diagramSelection(c.summary, c.stamps, (dir_ / "run.trc").string(), c.large, c.over);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(title, "Trace Analysis Selection - prog.exe");
    EXPECT_EQ(summary, c.summary);
  }
  EXPECT_TRUE(driver_.log("session").empty());
  // Call Graph gets the trace file's full name; Statistics the name as it is.
  driver_.on_dialog(500, [&](HWND dlg) { command(dlg, 505); });
  diagramSelection("1 event", -1, "missing.trc", false, false);
  driver_.on_dialog(500, [&](HWND dlg) { command(dlg, 502); });
  diagramSelection("1 event", -1, "as given.trc", false, false);
  const auto sessions = driver_.log("session");
  // One session is logged per choice: the program name in quotes, then the trace file's name
  // wrapped in two sets of quotes.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0].find("\"VORNDALE.EXE\" \"\"missing.trc\"\""), std::string::npos) << sessions[0];
  EXPECT_NE(sessions[1].find("\"MIRVEL.EXE\" \"\"as given.trc\"\""), std::string::npos) << sessions[1];
}

}  // namespace
