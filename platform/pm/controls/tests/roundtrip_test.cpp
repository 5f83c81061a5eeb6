// The scripted dialog round trip: a compiled notebook dialog whose pages hold
// every control class runs on its own thread, owned by a frame of the test
// thread, and is driven as a user would.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pm_record.h"
#include "pm_test_util.h"

namespace pmtest {
namespace {

// Resource ids shared by the templates loaded through WinDlgBox (kDlg) and WinLoadDlg (kPage1,
// kPage2) and by every lookup below. A change here must match those templates, or WinWindowFromID
// finds nothing.
constexpr USHORT kDlg = 300, kBook = 301, kPage1 = 310, kPage2 = 320;
constexpr USHORT kEntry = 312, kWrap = 313, kYes = 314, kNo = 315, kList = 316;
constexpr USHORT kCombo = 321, kSpin = 322, kSlider = 323, kScroll = 324, kMle = 325, kCnr = 326;

// Results read back by dlg_proc on an accepted OK. The -1 values and empty strings stay in place
// when the dialog ends any other way, which is what the cancel test checks through entry.
// validation_failures counts OK presses that the spin-button check rejects.
struct Outcome {
  std::string entry, combo, mle;
  LONG wrap = -1, radio = -1, list = -1, spin = -1, slider = -1, records = -1;
  int validation_failures = 0;
};
// These are globals because dialog procedures take no user pointer. The dialog thread writes them;
// the test thread reads them after driver_.wait_idle or after finish has joined that thread.
Outcome g_out;
// Written by WM_INITDLG on the dialog thread. start polls g_pages[1] from the test thread, which
// is why these are atomic and why each test zeroes them before calling start.
std::atomic<HWND> g_pages[2];
std::atomic<ULONG> g_ids[2];

// Pages add nothing of their own: every message except WM_INITDLG goes to WinDefDlgProc, including
// keys the page does not use.
MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) return MRFROMSHORT(FALSE);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND book = WinWindowFromID(hwnd, kBook);
  switch (msg) {
    case WM_INITDLG: {
      for (int i = 0; i < 2; ++i) {
        // Each page is appended as a major tab with status text. The returned id is the handle
        // that BKM_SETPAGEWINDOWHWND, BKM_TURNTOPAGE and the test's BKM_QUERYPAGEID comparisons
        // use.
        ULONG id = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, 0, MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST)));
        // The book is the parent and the dialog the owner; i == 0 loads kPage1 and i == 1 loads
        // kPage2.
        HWND page = WinLoadDlg(book, hwnd, page_proc, 0, i ? kPage2 : kPage1, nullptr);
        WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMHWND(page));
        // The test finds the first tab by its drawn text "General", so renaming it breaks
        // find_text in the first test.
        WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(i ? "~Values" : "~General"));
        // g_pages[1] becomes non-zero only after page two is loaded and attached, and that is the
        // condition start waits for.
        g_pages[i] = page;
        g_ids[i] = id;
      }
      HWND p1 = g_pages[0], p2 = g_pages[1];
      // The limit of 8 together with "init" fixes the expected entry: End then "xyzabc" keeps only
      // "initxyza".
      WinSendDlgItemMsg(p1, kEntry, EM_SETTEXTLIMIT, MPFROMSHORT(8), nullptr);
      WinSetDlgItemText(p1, kEntry, "init");
      WinSendDlgItemMsg(p1, kYes, BM_SETCHECK, MPFROMSHORT(1), nullptr);
      // With alpha, beta and gamma in this order, typing 'g' selects index 2.
      for (const char* t : {"alpha", "beta", "gamma"})
        WinSendDlgItemMsg(p1, kList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
      for (const char* t : {"Small", "Large"})
        WinSendDlgItemMsg(p2, kCombo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
      // The combo starts on "Small" (index 0), so one Down key moves it to "Large".
      WinSendDlgItemMsg(p2, kCombo, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
      // The limits are 0 to 128 with the start value 5: "999" fails validation, while 40 plus one
      // Up key gives 41, which passes.
      WinSendDlgItemMsg(p2, kSpin, SPBM_SETLIMITS, MPFROMLONG(128), MPFROMLONG(0));
      WinSendDlgItemMsg(p2, kSpin, SPBM_SETCURRENTVALUE, MPFROMLONG(5), nullptr);
      WinSendDlgItemMsg(p2, kScroll, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 10));
      WinSetDlgItemText(p2, kMle, "first line\nsecond");
      HWND cnr = WinWindowFromID(p2, kCnr);
      // Two records are allocated with no extra bytes. The RECORDINSERT count of 2 inserts the
      // whole chain, so CM_QUERYCNRINFO reports 2.
      auto* rec = static_cast<PRECORDCORE>(WinSendMsg(cnr, CM_ALLOCRECORD, 0, MPFROMSHORT(2)));
      RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 2};
      WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(rec), MPFROMP(&ri));
      return MRFROMSHORT(FALSE);
    }
    case WM_COMMAND:
      // Other commands, such as Esc or close, go straight to WinDefDlgProc. For an accepted OK,
      // the break also passes the command on, and the test expects finish to return DID_OK.
      if (SHORT1FROMMP(mp1) == DID_OK) {
        HWND p1 = g_pages[0], p2 = g_pages[1];
        LONG spin = 0;
        // With SPBQ_UPDATEIFVALID the query returns FALSE when the typed text is not a value
        // within the limits.
        if (!WinSendDlgItemMsg(p2, kSpin, SPBM_QUERYVALUE, MPFROMP(&spin), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID))) {
          // A rejected value: say so, show its page and stay.
          ++g_out.validation_failures;
          WinAlarm(HWND_DESKTOP, WA_ERROR);
          // The driver script in SetUp matches this box by id 777 and answers with Help, then OK.
          WinMessageBox(HWND_DESKTOP, hwnd, "The value is out of range.", "Settings", 777, MB_OK | MB_HELP | MB_ERROR);
          // Posting runs the turn after this handler returns. Returning without WinDefDlgProc
          // keeps the dialog open.
          WinPostMsg(book, BKM_TURNTOPAGE, MPFROMLONG(g_ids[1]), nullptr);
          return nullptr;
        }
        // All three expected texts fit in 64 bytes; WinQueryDlgItemText cuts longer ones to the
        // buffer size.
        char buf[64];
        WinQueryDlgItemText(p1, kEntry, sizeof buf, buf);
        g_out.entry = buf;
        WinQueryDlgItemText(p2, kCombo, sizeof buf, buf);
        g_out.combo = buf;
        WinQueryDlgItemText(p2, kMle, sizeof buf, buf);
        g_out.mle = buf;
        g_out.wrap = LONGFROMMR(WinSendDlgItemMsg(p1, kWrap, BM_QUERYCHECK, 0, 0));
        // Asked of the first button in the group, this gives the index of the checked one:
        // clicking No gives 1.
        g_out.radio = LONG(LONGFROMMR(WinSendDlgItemMsg(p1, kYes, BM_QUERYCHECKINDEX, 0, 0)));
        g_out.list = LONG(LONGFROMMR(WinSendDlgItemMsg(p1, kList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)));
        g_out.spin = spin;
        // The arm position comes back in the low word, hence the 16-bit mask; the test set it to
        // 50.
        g_out.slider = LONGFROMMR(WinSendDlgItemMsg(p2, kSlider, SLM_QUERYSLIDERINFO,
                                                    MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), 0)) & 0xFFFF;
        CNRINFO ci{};
        WinSendDlgItemMsg(p2, kCnr, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci));
        g_out.records = LONG(ci.cRecords);
      }
      break;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class RoundTrip : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // g_out is global, so each test starts from the defaults.
    g_out = Outcome{};
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU;
    // The frame's client becomes the dialog's owner, so the frame stays disabled while the dialog
    // runs and is enabled again afterwards.
    frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Owner", 0, 0, 1, &client_);
    // The dialog hook does nothing, because the tests drive the controls themselves.
    driver_.on_dialog(kDlg, [](HWND) {});
    driver_.on_message_box({777, "", -1}, {MBID_OK, true, nullptr});  // Help, then OK
    // Help for the owner frame, from the compiled help table.
    std::ofstream(std::string(TOOLSET_BINARY_DIR) + "/CTLHELP.HLP") << "x";
    setenv("HELP", TOOLSET_BINARY_DIR, 1);
    HELPINIT hi{};
    hi.cb = 44;
    hi.phtHelpTable = reinterpret_cast<PHELPTABLE>(ULONG_PTR(0xFFFF0000u | 4096));
    hi.pszHelpLibraryName = const_cast<PSZ>("CTLHELP.HLP");
    help_ = WinCreateHelpInstance(hab_, &hi);
    // Help requested through the owner frame, such as the message box's Help button, reaches this
    // instance, and the first test checks its log.
    WinAssociateHelpInstance(help_, frame_);
  }
  // Runs the dialog on a thread of its own; the test thread keeps serving the owner.
  void start() {
    // Reset for every run, because the cancel test calls start twice in one fixture.
    done_ = false;
    dialog_thread_ = std::thread([this] {
      // A window-system thread needs its own anchor block and message queue before WinDlgBox,
      // which runs the modal loop and returns the dismissal code.
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 50);
      result_ = WinDlgBox(HWND_DESKTOP, client_, dlg_proc, 0, kDlg, nullptr);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
      // done_ turns true only after the queue is gone, so finish never joins a thread that is
      // still in the window system.
      done_ = true;
    });
    // Waits up to 500 rounds of at least 2 ms for WM_INITDLG to publish page two, letting the
    // driver settle in each round.
    for (int i = 0; i < 500 && !g_pages[1].load(); ++i) {
      driver_.wait_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    driver_.wait_idle();
    // The page's parent is the notebook, and the notebook's parent is the dialog.
    dlg_ = WinQueryWindow(WinQueryWindow(g_pages[0], QW_PARENT), QW_PARENT);
  }
  ULONG finish() {
    // If the first 500 waits run out, WM_CLOSE is posted and the second round gives the dialog
    // time to close before the join.
    for (int round = 0; round < 2 && !done_; ++round) {
      for (int i = 0; i < 500 && !done_; ++i) {
        driver_.wait_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!done_) {  // still up: fail, and close it so that the thread ends
        ADD_FAILURE() << "the dialog did not end";
        WinPostMsg(dlg_, WM_CLOSE, 0, 0);
      }
    }
    dialog_thread_.join();
    return result_;
  }
  void TearDown() override {
    // Still joinable only when a test stopped before finish. The dialog is closed and joined
    // before the help instance and the base state go away.
    if (dialog_thread_.joinable()) {
      if (dlg_) WinPostMsg(dlg_, WM_CLOSE, 0, 0);
      finish();
    }
    WinDestroyHelpInstance(help_);
    PmTest::TearDown();
  }
  void focus(HWND page, USHORT id) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(page, id));
    // Waiting lets the focus change settle, so the driver's next keys go to this control.
    driver_.wait_idle();
  }
  HWND frame_ = 0, client_ = 0, dlg_ = 0, help_ = 0;
  std::thread dialog_thread_;
  std::atomic<bool> done_{false};
  std::atomic<ULONG> result_{0};
};

TEST_F(RoundTrip, DrivenToOkWithTheScriptedValues) {
  g_pages[0] = g_pages[1] = 0;
  start();
  ASSERT_NE(g_pages[1].load(), 0u);
  // A modal dialog on another thread still disables its owner's frame.
  EXPECT_FALSE(WinIsWindowEnabled(frame_));  // the owner of another thread is disabled meanwhile
  HWND p1 = g_pages[0], p2 = g_pages[1];
  HWND book = WinWindowFromID(dlg_, kBook);
  EXPECT_TRUE(WinIsWindowVisible(p1));
  EXPECT_FALSE(WinIsWindowVisible(p2));

  focus(p1, kEntry);
  driver_.key(VK_END);
  driver_.type("xyzabc");  // the limit of 8 keeps "initxyza"
  driver_.wait_idle();
  focus(p1, kWrap);
  driver_.key(VK_SPACE);
  // The click moves the check from Yes to No, so the read-back radio index is 1.
  WinSendDlgItemMsg(p1, kNo, BM_CLICK, 0, 0);
  focus(p1, kList);
  driver_.chr('g');
  driver_.wait_idle();

  // Turn to the second page from the entry field: the page passes the key on
  // to the book. Then type a value the spin button rejects and press Enter.
  focus(p1, kEntry);
  driver_.key(VK_PAGEDOWN, KC_ALT);
  driver_.wait_idle();
  // Alt+PageDown turned the book, so the top page is page two.
  EXPECT_EQ(ULONG(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0)))), g_ids[1].load());
  EXPECT_TRUE(WinIsWindowVisible(p2));
  EXPECT_FALSE(WinIsWindowVisible(p1));
  focus(p2, kCombo);
  driver_.key(VK_DOWN);
  focus(p2, kSlider);
  WinSendDlgItemMsg(p2, kSlider, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(50));
  focus(p2, kSpin);
  // Clearing the field first leaves "999" as the whole text, which is over the upper limit of 128.
  WinSetDlgItemText(p2, kSpin, "");
  driver_.type("999");
  driver_.wait_idle();
  // Back to the first page by its tab (at the book's right, as its style
  // says) before OK: the failure turns to the spin button's page.
  const std::vector<RecOp> ops = window_ops(book);
  const RecOp* general = find_text(ops, "General");
  ASSERT_NE(general, nullptr);
  POINTL tab{general->pts[0].x + 3, general->pts[0].y + 3};
  WinMapWindowPoints(book, HWND_DESKTOP, &tab, 1);
  driver_.click(tab.x, tab.y);
  driver_.wait_idle();
  EXPECT_EQ(ULONG(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0)))), g_ids[0].load());
  EXPECT_TRUE(WinIsWindowVisible(p1));
  // OK belongs to the dialog, not to a page.
  focus(dlg_, DID_OK);
  driver_.key(VK_ENTER);
  driver_.wait_idle();
  EXPECT_EQ(g_out.validation_failures, 1);
  EXPECT_EQ(driver_.log("msgbox").size(), 1u);
  bool panel_shown = false;
  for (const std::string& line : driver_.log("help"))
    panel_shown |= line.find("kind=display panel=6777 trigger=message box") != std::string::npos;
  EXPECT_TRUE(panel_shown);
  EXPECT_FALSE(done_.load());
  // dlg_proc's posted BKM_TURNTOPAGE brought back page two.
  EXPECT_EQ(ULONG(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0)))), g_ids[1].load());

  // Corrected by spinning, then Enter ends the dialog.
  focus(p2, kSpin);
  // Sets 40 directly; the Up key then makes it 41, which is within 0 to 128.
  WinSendDlgItemMsg(p2, kSpin, SPBM_SETCURRENTVALUE, MPFROMLONG(40), 0);
  driver_.key(VK_UP);
  driver_.wait_idle();
  focus(dlg_, DID_OK);
  driver_.key(VK_ENTER);
  EXPECT_EQ(finish(), ULONG(DID_OK));
  EXPECT_TRUE(WinIsWindowEnabled(frame_));
  EXPECT_EQ(g_out.entry, "initxyza");
  EXPECT_EQ(g_out.wrap, 1);
  EXPECT_EQ(g_out.radio, 1);
  // 'g' selected gamma, at index 2.
  EXPECT_EQ(g_out.list, 2);
  EXPECT_EQ(g_out.combo, "Large");
  EXPECT_EQ(g_out.spin, 41);
  EXPECT_EQ(g_out.slider, 50);
  EXPECT_EQ(g_out.mle, "first line\r\nsecond");
  EXPECT_EQ(g_out.records, 2);
}

TEST_F(RoundTrip, EscAndCloseCancel) {
  // Pass 0 presses Esc; pass 1 posts WM_CLOSE. Both must give DID_CANCEL.
  for (int how = 0; how < 2; ++how) {
    g_pages[0] = g_pages[1] = 0;
    start();
    if (how == 0) {
      // On the dialog itself: a page is a dialog too, and would take Esc for itself.
      focus(dlg_, DID_OK);
      driver_.key(VK_ESC);
    } else {
      WinPostMsg(dlg_, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(finish(), ULONG(DID_CANCEL)) << how;
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    // Only an accepted OK fills g_out, so entry keeps the empty default from SetUp.
    EXPECT_EQ(g_out.entry, "");
  }
}

TEST_F(RoundTrip, FileDialogWithThirtyNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("C:\\TRACE\\RUN" + std::to_string(i) + ".TRC");
  // The driver answers a multiple-selection file dialog with OK and the 30 names.
  driver_.on_file_dialog({-1, FDS_MULTIPLESEL}, {DID_OK, names});
  FILEDLG fd{};
  fd.cbSize = sizeof fd;
  fd.fl = FDS_OPEN_DIALOG | FDS_MULTIPLESEL | FDS_CENTER;
  std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "*.TRC");
  HWND dlg = WinFileDlg(HWND_DESKTOP, client_, &fd);
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(fd.lReturn, LONG(DID_OK));
  ASSERT_EQ(fd.ulFQFCount, 30u);
  ASSERT_NE(fd.papszFQFilename, nullptr);
  PSZ* got = *fd.papszFQFilename;  // the list runs past APSZ's declared single entry
  for (ULONG i = 0; i < fd.ulFQFCount; ++i) EXPECT_EQ(std::string(got[i]), names[i]);
  EXPECT_TRUE(WinFreeFileDlgList(fd.papszFQFilename));  // the leak checker sees the list go
  EXPECT_TRUE(WinIsWindowEnabled(frame_));
  WinDestroyWindow(dlg);
}

}  // namespace
}  // namespace pmtest
