// Message boxes, the file dialog and the help manager recorder.
#include <fstream>
#include <thread>

#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

// The fixture installs a resource provider whose help_table slot answers the help table, writes a
// TESTHELP.HLP library file into TOOLSET_BINARY_DIR and points HELP at that directory, so help
// instances created by make_instance can find their library.
class StdDialogs : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kHelpResources);
    // The file only has to exist; its single byte "x" is never read as help text by these tests.
    std::ofstream(std::string(TOOLSET_BINARY_DIR) + "/TESTHELP.HLP") << "x";
    // The final 1 makes setenv replace any HELP already in the environment.
    setenv("HELP", TOOLSET_BINARY_DIR, 1);
  }
  void TearDown() override {
    // The provider is removed before the base teardown so no later test sees these tables.
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  // Only id 4096 is answered, the same id that make_instance puts in the low word of phtHelpTable.
  static const void* help_table(HMODULE, ULONG id) { return id == 4096 ? kTable : nullptr; }
  // The leading 2 is the number of words in each item, followed by pairs of window id and panel:
  // 5021 goes to panel 5021 and kDlgEntry to panel 6001. The final 0 ends the subtable.
  static inline const HELPSUBTABLE kSub[] = {2, 5021, 5021, kDlgEntry, 6001, 0};
  // Each row is a window id, its subtable and its extended-help panel. kMain uses kSub and falls
  // back to 4336, id 1001 has no subtable and gives panel 4444 (the box in the hook test), and the
  // zero row ends the table.
  static inline const HELPTABLE kTable[] = {{kMain, const_cast<PHELPSUBTABLE>(kSub), 4336},
                                            {1001, nullptr, 4444},
                                            {0, nullptr, 0}};
  static inline const PMRESOURCEPROVIDER kHelpResources{find_dialog, find_menu, find_accel, help_table,
                                                                      find_pointer, nullptr, nullptr, nullptr, nullptr};

  // The HELPINIT return code is kept in last_rc_ because a failed instance returns only 0; tests
  // read it to tell a missing library from success.
  HWND make_instance(const char* libraries) {
    HELPINIT hi{};
    hi.cb = 44;
    hi.phtHelpTable = reinterpret_cast<PHELPTABLE>(ULONG_PTR(0xFFFF0000u | 4096));
    hi.pszHelpWindowTitle = const_cast<PSZ>("Browser Help");
    hi.pszHelpLibraryName = const_cast<PSZ>(libraries);
    HWND h = WinCreateHelpInstance(hab_, &hi);
    last_rc_ = hi.ulReturnCode;
    return h;
  }
  // Turns each help log line into kind:panel, taking the text after "kind=" up to the next space
  // and the text after "panel=" up to " trigger". A line "kind=display panel=4444 trigger ..."
  // becomes "display:4444".
  std::vector<std::string> panels() {
    std::vector<std::string> out;
    for (const std::string& line : driver_.log("help")) {
      size_t k = line.find("kind="), p = line.find("panel="), t = line.find(" trigger");
      out.push_back(line.substr(k + 5, line.find(' ', k) - k - 5) + ":" + line.substr(p + 6, t - p - 6));
    }
    return out;
  }
  ULONG last_rc_ = 0;
};

TEST_F(StdDialogs, MessageBoxesAreAnsweredByMatchLoggedAndDisableTheirOwner) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, 1, &client);
  // Each answer is matched by id, a substring of the text and the style, where -1 or "" matches
  // anything. The second field says whether help is pressed first, and the third is an optional
  // callback run while the box is up.
  driver_.on_message_box({1001, "", -1}, {MBID_NO, false, nullptr});
  driver_.on_message_box({-1, "overwrite", -1}, {MBID_CANCEL, false, nullptr});
  driver_.on_message_box({-1, "", MB_OK}, {MBID_OK, false, nullptr});
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Really?", "Q", 1001, MB_YESNO | MB_QUERY | MB_MOVEABLE),
            ULONG(MBID_NO));
  // This box has id 5, so the first answer does not apply; the word "overwrite" in its text
  // selects the cancel answer.
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Do you wish to overwrite it?", "", 5, MB_YESNOCANCEL | MB_WARNING),
            ULONG(MBID_CANCEL));
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Note", "", 0, MB_OK), ULONG(MBID_OK));
  auto log = driver_.log("msgbox");
  ASSERT_EQ(log.size(), 3u);
  // The log records the box's id and the style flags it was called with.
  EXPECT_NE(log[0].find("id=1001 style=0x4014"), std::string::npos) << log[0];
  // The frame owning the client is enabled again once the box has returned.
  EXPECT_TRUE(WinIsWindowEnabled(frame));
  // Unmatched: the test fails, the box does not wait.
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Unexpected", "", 9, MB_OKCANCEL), ULONG(MBID_CANCEL));
  EXPECT_EQ(driver_.failures().size(), 1u);
  driver_.clear_failures();
  // A thread without a queue gets MBID_ERROR.
  ULONG r = 0;
  // This thread never calls WinInitialize or creates a queue, so the box cannot run.
  std::thread([&] { r = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "No queue", "", 0, MB_OK); }).join();
  EXPECT_EQ(r, ULONG(MBID_ERROR));
}

std::vector<USHORT> g_hook_topics;
std::atomic<BOOL> g_hook_result{FALSE};
// help_hook records every topic it is called with and returns the current g_hook_result. The topic
// list is shared with the test, which reads it after each box.
BOOL EXPENTRY help_hook(HAB, SHORT mode, USHORT topic, USHORT sub, PRECTL) {
  g_hook_topics.push_back(topic);
  return g_hook_result;
}

// The answer presses help, so the box offers its id 1001 first to the hook. When the hook returns
// FALSE the help table maps 1001 to panel 4444; when it returns TRUE no second panel is logged. A
// second release fails because the hook is already gone.
TEST_F(StdDialogs, BoxHelpRunsHooksNewestFirstThenTheHelpTable) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, kMain, &client);
  HWND inst = make_instance("testhelp.hlp");
  ASSERT_NE(inst, 0u);
  ASSERT_TRUE(WinAssociateHelpInstance(inst, frame));
  driver_.on_message_box({1001, "", -1}, {MBID_OK, true, nullptr});
  ASSERT_TRUE(WinSetHook(hab_, HMQ_CURRENT, HK_HELP, reinterpret_cast<PFN>(help_hook), 0));
  g_hook_result = FALSE;  // the hook lets the help manager go on
  WinMessageBox(HWND_DESKTOP, client, "Box", "", 1001, MB_OK | MB_HELP);
  EXPECT_EQ(g_hook_topics, std::vector<USHORT>{1001});
  EXPECT_EQ(panels(), std::vector<std::string>{"display:4444"});
  g_hook_result = TRUE;  // now it stops the chain
  WinMessageBox(HWND_DESKTOP, client, "Box", "", 1001, MB_OK | MB_HELP);
  EXPECT_EQ(panels().size(), 1u);
  EXPECT_TRUE(WinReleaseHook(hab_, HMQ_CURRENT, HK_HELP, reinterpret_cast<PFN>(help_hook), 0));
  EXPECT_FALSE(WinReleaseHook(hab_, HMQ_CURRENT, HK_HELP, reinterpret_cast<PFN>(help_hook), 0));
}

TEST_F(StdDialogs, HelpInstancesNeedTheirLibrariesAndResolveF1ThroughTables) {
  // One missing library in the list fails the whole instance and leaves a nonzero return code.
  EXPECT_EQ(make_instance("testhelp.hlp MISSING.HLP"), 0u);
  EXPECT_NE(last_rc_, 0u);
  // The mixed-case name still finds TESTHELP.HLP, so library names are matched regardless of case.
  HWND inst = make_instance("TestHelp.Hlp");
  ASSERT_NE(inst, 0u);
  EXPECT_EQ(last_rc_, 0u);
  ULONG fcf = FCF_TITLEBAR | FCF_MENU;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, kMain, &client);
  // 0x1234 is not a window, so the association is refused.
  EXPECT_FALSE(WinAssociateHelpInstance(inst, 0x1234));
  ASSERT_TRUE(WinAssociateHelpInstance(inst, frame));
  // The query from the client reaches the instance associated with its frame.
  EXPECT_EQ(WinQueryHelpInstance(client), inst);
  // Requests from the program return 0.
  EXPECT_EQ(WinSendMsg(inst, HM_DISPLAY_HELP, MPFROMSHORT(4336), MPFROMSHORT(HM_RESOURCEID)), nullptr);
  WinPostMsg(inst, HM_HELP_INDEX, nullptr, nullptr);
  driver_.wait_idle();
  // F1 on a focus window listed in the subtable, then on one that is not.
  HWND field = WinCreateWindow(client, "Recorder", nullptr, WS_VISIBLE, 0, 0, 5, 5, client, HWND_TOP, kDlgEntry,
                               nullptr, nullptr);
  // F1 with focus on the kDlgEntry field finds it in kSub and shows 6001. On the client it is not
  // found, so the table's extended panel 4336 is shown and the client gets one
  // HM_HELPSUBITEM_NOT_FOUND.
  WinSetFocus(HWND_DESKTOP, field);
  driver_.key(VK_F1);
  driver_.wait_idle();
  WinSetFocus(HWND_DESKTOP, client);
  driver_.key(VK_F1);
  driver_.wait_idle();
  // A menu item's help names the item.
  WinPostMsg(frame, WM_HELP, MPFROMSHORT(5021), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  driver_.wait_idle();
  std::vector<std::string> want = {"display:4336", "index:0", "display:6001", "display:4336", "display:5021"};
  EXPECT_EQ(panels(), want);
  EXPECT_EQ(messages_of(client, HM_HELPSUBITEM_NOT_FOUND, HM_HELPSUBITEM_NOT_FOUND).size(), 1u);
  // Closing the help window tells the frame.
  driver_.close_help(inst);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, HM_DISMISS_WINDOW, HM_DISMISS_WINDOW, PM_REMOVE));
  EXPECT_EQ(q.hwnd, frame);
  // Associating instance 0 removes the frame's association, so the client no longer finds one.
  EXPECT_TRUE(WinAssociateHelpInstance(0, frame));
  EXPECT_EQ(WinQueryHelpInstance(client), 0u);
  EXPECT_TRUE(WinDestroyHelpInstance(inst));
  // The second destroy fails because the handle is already gone.
  EXPECT_FALSE(WinDestroyHelpInstance(inst));
}

std::atomic<bool> g_saw_init{false};
// On WM_INITDLG it sets the filename label and records that the custom procedure ran. Every
// message, WM_INITDLG included, then goes to WinDefFileDlgProc so the dialog keeps its standard
// behaviour.
MRESULT EXPENTRY custom_file_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    g_saw_init = true;
    WinSetDlgItemText(hwnd, DID_FILENAME_TXT, "Load filename");
  }
  return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(StdDialogs, FileDialogAppliesTheScriptedAnswer) {
  // The first answer matches id 7122 only with FDS_MULTIPLESEL set and selects two files. The
  // second matches id 5134 with any flags and cancels.
  driver_.on_file_dialog({7122, FDS_MULTIPLESEL}, {DID_OK, {"C:\\A.TVL", "C:\\B.TVL"}});
  driver_.on_file_dialog({5134, -1}, {DID_CANCEL, {}});
  FILEDLG fd{};
  fd.cbSize = sizeof fd;
  fd.fl = FDS_CENTER | FDS_HELPBUTTON | FDS_OPEN_DIALOG | FDS_MULTIPLESEL;
  fd.usDlgId = 7122;
  fd.pfnDlgProc = custom_file_proc;
  fd.pszTitle = const_cast<PSZ>("Load Browser File");
  // The pattern placed in szFullFile is replaced by the first selected name once the answer is
  // applied.
  std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "*.tvl");
  HWND dlg = WinFileDlg(HWND_DESKTOP, 0, &fd);
  ASSERT_NE(dlg, 0u);
  EXPECT_TRUE(g_saw_init);
  EXPECT_EQ(fd.lReturn, LONG(DID_OK));
  EXPECT_EQ(fd.ulFQFCount, 2u);
  ASSERT_NE(fd.papszFQFilename, nullptr);
  // papszFQFilename points to the array of names, so it is dereferenced once to index it.
  PSZ* names = *fd.papszFQFilename;
  EXPECT_STREQ(names[1], "C:\\B.TVL");
  EXPECT_STREQ(fd.szFullFile, "C:\\A.TVL");
  char label[32];
  WinQueryDlgItemText(dlg, DID_FILENAME_TXT, sizeof label, label);
  EXPECT_STREQ(label, "Load filename");
  // The help button exists only because FDS_HELPBUTTON was set.
  EXPECT_NE(WinWindowFromID(dlg, DID_HELP_PB), 0u);
  // The name list is freed before the dialog window is destroyed; the window outlives the
  // dismissal until this destroy.
  EXPECT_TRUE(WinFreeFileDlgList(fd.papszFQFilename));
  EXPECT_TRUE(WinDestroyWindow(dlg));
  FILEDLG save{};
  save.cbSize = sizeof save;
  save.fl = FDS_SAVEAS_DIALOG;
  save.usDlgId = 5134;
  HWND s = WinFileDlg(HWND_DESKTOP, 0, &save);
  // A cancelled dialog still returns a window handle, and its outcome is read from lReturn.
  EXPECT_NE(s, 0u);
  EXPECT_EQ(save.lReturn, LONG(DID_CANCEL));
  EXPECT_EQ(driver_.log("filedlg").size(), 2u);
}

// FDS_CENTER puts the dialog over the middle of its owner, kept on the
// screen; without an owner over the screen's middle; without the flag at
// the x and y given.
TEST_F(StdDialogs, FileDialogCentresOverItsOwner) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, 1, &client);
  ASSERT_NE(frame, 0u);
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  struct Rect {
    LONG x, y, cx, cy;
  };
  struct Case {
    const char* name;
    Rect owner;  // cx 0: no owner
    ULONG fl;
    SHORT x, y;          // the dialog's x and y (dialog units) without FDS_CENTER
    LONG want_x, want_y;  // -1: the middle of the owner (or of the screen)
  };
  // Worked cases: an owner at cx-100 that is 300 wide is centred past the right edge and pulled
  // back to screen_cx-440, which holds for a 440-pel-wide dialog. An owner at (40,-150) 300x200
  // has its middle at (190,-50), so both coordinates clamp to 0. Without the flag, 20 and 30
  // become 40 and 60 here.
  const Case cases[] = {
      {"over its owner", {100, 80, 600, 400}, FDS_CENTER, 0, 0, -1, -1},
      {"owner at the screen's right edge", {screen_cx - 100, 300, 300, 200}, FDS_CENTER, 0, 0, screen_cx - 440, -1},
      {"owner off the screen's bottom left", {40, -150, 300, 200}, FDS_CENTER, 0, 0, 0, 0},
      {"no owner", {0, 0, 0, 0}, FDS_CENTER, 0, 0, -1, -1},
      {"no FDS_CENTER", {100, 80, 600, 400}, 0, 20, 30, 40, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no owner the frame keeps the previous case's position but is not passed to WinFileDlg.
    if (c.owner.cx) WinSetWindowPos(frame, 0, c.owner.x, c.owner.y, c.owner.cx, c.owner.cy, SWP_MOVE | SWP_SIZE);
    SWP dialog{};
    // The callback runs while the dialog is up: it records the dialog's position, then posts
    // DID_CANCEL so WinFileDlg returns.
    driver_.on_file_dialog_person({5134, -1}, [&dialog](HWND dlg) {
      WinQueryWindowPos(dlg, &dialog);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
    });
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    fd.fl = FDS_SAVEAS_DIALOG | c.fl;
    fd.usDlgId = 5134;
    fd.x = c.x;
    fd.y = c.y;
    HWND dlg = WinFileDlg(HWND_DESKTOP, c.owner.cx ? frame : 0, &fd);
    ASSERT_NE(dlg, 0u);
    WinDestroyWindow(dlg);
    // The expected middle is taken from the case's rectangle, while the dialog's own size comes
    // from the recorded position.
    const LONG mid_x = c.owner.cx ? c.owner.x + c.owner.cx / 2 : screen_cx / 2;
    const LONG mid_y = c.owner.cx ? c.owner.y + c.owner.cy / 2 : screen_cy / 2;
    EXPECT_EQ(dialog.x, c.want_x >= 0 ? c.want_x : mid_x - dialog.cx / 2);
    EXPECT_EQ(dialog.y, c.want_y >= 0 ? c.want_y : mid_y - dialog.cy / 2);
  }
  WinDestroyWindow(frame);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The answer says MBID_YES, but its callback posts WM_QUIT to the box's queue, so the box ends as
// MBID_CANCEL. WM_QUIT is then found again in the application's queue with its mp1 of 1 intact,
// and a send from another thread is served while the box is up.
TEST_F(StdDialogs, ABoxServesSendsWhileUpAndWmQuitEndsItAsCancel) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, 1, &client);
  std::atomic<ULONG> served{0};
  std::atomic<bool> sending{false};
  std::thread sender;
  MessageBoxAnswer quit_while_up{MBID_YES, false, [&](HWND box) {
                                   EXPECT_TRUE(WinIsWindowVisible(box));
                                   // While the box is up, the frame that owns the client is
                                   // disabled.
                                   EXPECT_FALSE(WinIsWindowEnabled(WinQueryWindow(client, QW_PARENT)));
                                   // Another thread's send reaches the client while the box is up.
                                   // Wait until that thread is at its send (starting a thread can take
                                   // long on a loaded machine), give the send time to be queued, then
                                   // post WM_QUIT, which the box takes after serving the send.
                                   sender = std::thread([&] {
                                     sending = true;
                                     served = LONGFROMMR(WinSendMsg(client, WM_USER + 3, MPFROMLONG(4), nullptr));
                                   });
                                   // The loop waits up to about 10 seconds for the sender thread
                                   // to start; the extra 50 ms lets its send be queued before
                                   // WM_QUIT.
                                   for (int waited = 0; !sending && waited < 10000; ++waited)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                   // QWL_HMQ gives the queue the box runs on, so WM_QUIT reaches
                                   // the box's own loop.
                                   WinPostQueueMsg(HMQ(WinQueryWindowULong(box, QWL_HMQ)), WM_QUIT, MPFROMLONG(1),
                                                   nullptr);
                                 }};
  driver_.on_message_box({77, "", -1}, quit_while_up);
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Sure?", "", 77, MB_YESNO), ULONG(MBID_CANCEL));
  // The join comes after the box returns because the send has already been served by then.
  sender.join();
  // A result of 7 rather than 0 shows that the send reached the client's procedure and returned
  // its answer.
  EXPECT_EQ(served.load(), 7u);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(LONGFROMMP(q.mp1), 1u);
}

TEST_F(StdDialogs, HelpErrorsReachTheApplicationWindow) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, kMain, &client);
  HWND inst = make_instance("testhelp.hlp");
  ASSERT_TRUE(WinAssociateHelpInstance(inst, frame));
  // A help error on the instance is sent on to the associated application's client as HM_ERROR,
  // exactly once.
  driver_.help_error(inst, HMERR_PANEL_NOT_FOUND);
  EXPECT_EQ(messages_of(client, HM_ERROR, HM_ERROR).size(), 1u);
  WinDestroyHelpInstance(inst);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// A box shown by a worker thread with another thread's client as owner disables that client's
// frame while up and enables it again after returning.
TEST_F(StdDialogs, AWorkersBoxDisablesTheFrameOfAnotherThreadsClient) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, 1, &client);
  std::atomic<bool> enabled_while_up{true}, done{false};
  std::atomic<ULONG> answer{0};
  // The callback records the frame's enabled state while the box is up.
  driver_.on_message_box({5, "", -1}, {MBID_OK, false, [&](HWND) { enabled_while_up = WinIsWindowEnabled(frame); }});
  std::thread worker([&] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    answer = WinMessageBox(HWND_DESKTOP, client, "From a worker", "", 5, MB_OK);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    done = true;
  });
  while (!done) driver_.wait_idle();  // the main thread serves the enabling calls
  worker.join();
  EXPECT_EQ(answer.load(), ULONG(MBID_OK));
  EXPECT_FALSE(enabled_while_up);
  EXPECT_TRUE(WinIsWindowEnabled(frame));
}

}  // namespace
}  // namespace pmtest
