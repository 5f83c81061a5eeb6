// Dialogs: WM_INITDLG timing, modal loops and their owners, the keys of the
// default dialog procedure, dismissing, and WM_QUIT inside a loop.
#include <set>

#include "pm_record.h"
#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

class Dialogs : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kResources);
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
};

std::atomic<bool> g_visible_in_init{true};
std::atomic<bool> g_handle_commands{false};

MRESULT EXPENTRY dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    g_received.push_back(Received{hwnd, msg, mp1, mp2, DosQueryCurrentThreadId()});
  }
  if (msg == WM_INITDLG) {
    g_visible_in_init = WinIsWindowVisible(hwnd);
    WinPostMsg(hwnd, WM_USER + 9, nullptr, nullptr);
    return MRFROMSHORT(FALSE);
  }
  if (msg == WM_USER + 9) return nullptr;
  if (msg == WM_COMMAND && g_handle_commands && SHORT1FROMMP(mp1) != DID_CANCEL) return nullptr;
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(Dialogs, InitDlgRunsInsideLoadBeforeTheDialogShows) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, dlg_proc, 0, kDlg, nullptr);
  ASSERT_NE(dlg, 0u);
  EXPECT_FALSE(g_visible_in_init);
  EXPECT_EQ(messages_of(dlg, WM_INITDLG, WM_INITDLG).size(), 1u);
  EXPECT_TRUE(messages_of(dlg, WM_USER + 9, WM_USER + 9).empty());
  // The template: title, font, controls in dialog units (2 pixels each).
  char title[32];
  WinQueryWindowText(dlg, sizeof title, title);
  EXPECT_STREQ(title, "Query Levels");
  SWP swp;
  WinQueryWindowPos(WinWindowFromID(dlg, kDlgOk), &swp);
  EXPECT_EQ(swp.x, 8);
  EXPECT_EQ(swp.cx, 60);
  char font[32] = {};
  WinQueryPresParam(dlg, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  EXPECT_STREQ(font, "10.System Monospaced");
  driver_.on_dialog(kDlg, [](HWND d) { WinPostMsg(d, WM_COMMAND, MPFROMSHORT(42), nullptr); });
  EXPECT_EQ(WinProcessDlg(dlg), 42u);
  EXPECT_EQ(messages_of(dlg, WM_USER + 9, WM_USER + 9).size(), 1u);  // handled once the dialog was up
  EXPECT_TRUE(WinIsWindow(hab_, dlg));                                 // WinProcessDlg keeps the window
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, dlg_proc, 0, 999, nullptr), ULONG(DID_ERROR));
}

TEST_F(Dialogs, KeysAndCloseEndTheDialogWithTheRightResult) {
  struct Case {
    const char* what;
    USHORT dlg;
    std::function<void(Driver&, HWND)> act;
    ULONG result;
  } cases[] = {
      {"Enter presses the default button", kDlg, [](Driver& d, HWND) { d.key(VK_ENTER); }, kDlgOk},
      {"Enter without a default button", kDlgNoDefault, [](Driver& d, HWND) { d.key(VK_NEWLINE); }, DID_OK},
      {"Esc", kDlg, [](Driver& d, HWND) { d.key(VK_ESC); }, DID_CANCEL},
      {"WM_CLOSE", kDlg, [](Driver&, HWND h) { WinPostMsg(h, WM_CLOSE, nullptr, nullptr); }, DID_CANCEL},
      {"system menu Close", kDlg,
       [](Driver&, HWND h) { WinPostMsg(h, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), nullptr); }, DID_CANCEL},
      {"an unhandled command", kDlg,
       [](Driver&, HWND h) { WinPostMsg(h, WM_COMMAND, MPFROMSHORT(77), nullptr); }, 77},
      {"a click on Cancel", kDlg, [](Driver&, HWND h) { WinSendDlgItemMsg(h, kDlgCancel, BM_CLICK, nullptr, nullptr); },
       kDlgCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver& d = driver_;
    auto act = c.act;
    driver_.on_dialog(c.dlg, [&d, act](HWND h) { act(d, h); });
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, dlg_proc, 0, c.dlg, nullptr), c.result);
  }
}

TEST_F(Dialogs, TheRealOwnerIsDisabledDuringTheLoop) {
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, 0, 1, &client);
  bool frame_enabled_inside = true;
  HWND owner_inside = 0;
  driver_.on_dialog(kDlg, [&](HWND h) {
    frame_enabled_inside = WinIsWindowEnabled(frame);
    owner_inside = WinQueryWindow(h, QW_OWNER);
    WinDismissDlg(h, DID_OK);
  });
  // Owner given: the client; the real owner is its frame.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client, dlg_proc, 0, kDlg, nullptr), ULONG(DID_OK));
  EXPECT_FALSE(frame_enabled_inside);
  EXPECT_EQ(owner_inside, frame);
  EXPECT_TRUE(WinIsWindowEnabled(frame));
  EXPECT_TRUE(WinIsWindowEnabled(client));
  // An owner that was disabled before stays disabled.
  WinEnableWindow(frame, FALSE);
  WinDlgBox(HWND_DESKTOP, client, dlg_proc, 0, kDlg, nullptr);
  EXPECT_FALSE(WinIsWindowEnabled(frame));
}

TEST_F(Dialogs, KeysTheDialogDoesNotUseGoToItsOwnerOnceNeverFromAModalLoopToItsParent) {
  // F5 on a push button: neither the button nor the dialog uses it.
  auto f5 = [](HWND dlg) {
    WinSendMsg(WinWindowFromID(dlg, kDlgCancel), WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 1), MPFROM2SHORT(0, VK_F5));
  };
  HWND main = WinCreateWindow(HWND_DESKTOP, "Recorder", "Main", WS_VISIBLE, 0, 0, 200, 100, 0, HWND_TOP, 1, 0, 0);
  HWND dlg = WinLoadDlg(HWND_DESKTOP, main, dlg_proc, 0, kDlg, nullptr);
  ASSERT_EQ(WinQueryWindow(dlg, QW_OWNER), main);
  f5(dlg);
  EXPECT_EQ(messages_of(main, WM_CHAR, WM_CHAR).size(), 1u);
  // Owners in a ring: the key goes round once and stops at the dialog.
  WinSetOwner(main, dlg);
  clear_received();
  f5(dlg);
  EXPECT_EQ(messages_of(main, WM_CHAR, WM_CHAR).size(), 1u);
  EXPECT_EQ(messages_of(dlg, WM_CHAR, WM_CHAR).size(), 2u);
  WinSetOwner(main, 0);
  // A disabled owner hears nothing.
  WinEnableWindow(main, FALSE);
  clear_received();
  f5(dlg);
  EXPECT_TRUE(messages_of(main, WM_CHAR, WM_CHAR).empty());
  WinEnableWindow(main, TRUE);
  WinDestroyWindow(dlg);
  // A modal dialog inside the main window (no owner; the window stays
  // enabled) keeps its keys from it.
  driver_.on_dialog(kDlg, [&](HWND h) {
    clear_received();
    f5(h);
    WinDismissDlg(h, DID_OK);
  });
  EXPECT_EQ(WinDlgBox(main, main, dlg_proc, 0, kDlg, nullptr), ULONG(DID_OK));
  EXPECT_TRUE(messages_of(main, WM_CHAR, WM_CHAR).empty());
  WinDestroyWindow(main);
}

TEST_F(Dialogs, FocusStartsAtTheFirstTabStopAndMovesByTabArrowsAndMnemonics) {
  std::vector<USHORT> seen;
  driver_.on_dialog(kDlg, [&](HWND h) {
    auto focus_id = [] { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); };
    seen.push_back(focus_id());
    for (auto step : {std::pair<USHORT, USHORT>{VK_TAB, 0}, {VK_TAB, 0}, {VK_RIGHT, 0}, {VK_BACKTAB, 0}}) {
      driver_.key(step.first, step.second);
      QMSG q;
      while (WinPeekMsg(0, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(0, &q);
      seen.push_back(focus_id());
    }
    driver_.chr('t');  // mnemonic of "~Two"
    QMSG q;
    while (WinPeekMsg(0, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(0, &q);
    seen.push_back(focus_id());
    WinDismissDlg(h, 1);
  });
  WinDlgBox(HWND_DESKTOP, 0, dlg_proc, 0, kDlg, nullptr);
  std::vector<USHORT> want = {kDlgEntry, kDlgRadio1, kDlgOk, kDlgCancel, kDlgOk, kDlgRadio2};
  EXPECT_EQ(seen, want);
}

TEST_F(Dialogs, HelpButtonSendsHelpAndQuitEndsTheLoopAsCancel) {
  g_handle_commands = true;
  driver_.on_dialog(kDlg, [](HWND h) {
    WinSendDlgItemMsg(h, kDlgHelp, BM_CLICK, nullptr, nullptr);
    WinPostQueueMsg(HMQ(WinQueryWindowULong(h, QWL_HMQ)), WM_QUIT, MPFROMLONG(3), nullptr);
  });
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, dlg_proc, 0, kDlg, nullptr);
  EXPECT_EQ(WinProcessDlg(dlg), ULONG(DID_CANCEL));
  g_handle_commands = false;
  EXPECT_EQ(messages_of(dlg, WM_HELP, WM_HELP).size(), 1u);
  EXPECT_TRUE(messages_of(dlg, WM_COMMAND, WM_COMMAND).empty());
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, ULONG(WM_QUIT));
  EXPECT_EQ(LONGFROMMP(q.mp1), 3u);
}

TEST_F(Dialogs, AnUnscriptedDialogFailsTheTestAndDoesNotWait) {
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, dlg_proc, 0, kDlg, nullptr), ULONG(DID_CANCEL));
  ASSERT_EQ(driver_.failures().size(), 1u);
  EXPECT_NE(driver_.failures()[0].find("unscripted dialog 200"), std::string::npos);
  driver_.clear_failures();
}

// A disabled control never keeps the focus: disabling the one that holds
// it moves the focus on to the next enabled tab stop; with none left the
// dialog itself takes it.
TEST_F(Dialogs, DisablingTheFocusedControlMovesTheFocusOn) {
  struct Case {
    const char* what;
    USHORT focused;
    std::vector<USHORT> disabled;  // in this order, the focused one among them
    USHORT then;                   // 0: the dialog
  } cases[] = {
      {"the editor, to the entry field", kDlgParams, {kDlgParams}, kDlgVersion},
      {"the entry field, round to the check box", kDlgVersion, {kDlgVersion}, kDlgCompileOnly},
      {"another control: the focus stays", kDlgParams, {kDlgVersion}, kDlgParams},
      {"every control, to the dialog", kDlgCompileOnly, {kDlgParams, kDlgVersion, kDlgCompileOnly}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND focus = 0, dialog = 0;
    USHORT focus_id = 0;
    driver_.on_dialog(kDlgDisabling, [&](HWND h) {
      dialog = h;
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(h, c.focused));
      driver_.wait_idle();
      for (USHORT id : c.disabled) WinEnableWindow(WinWindowFromID(h, id), FALSE);
      driver_.wait_idle();
      focus = WinQueryFocus(HWND_DESKTOP);
      focus_id = focus ? WinQueryWindowUShort(focus, QWS_ID) : 0;
      WinDismissDlg(h, 1);
    });
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, WinDefDlgProc, 0, kDlgDisabling, nullptr), 1u);
    if (c.then)
      EXPECT_EQ(focus_id, c.then);
    else
      EXPECT_EQ(focus, dialog);
  }
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Dialogs, ItemHelpersReadAndWriteByIdAndDialogUnitsMap) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, dlg_proc, 0, kDlg, nullptr);
  ASSERT_NE(dlg, 0u);
  struct Case {
    const char* text;
    BOOL is_signed;
    BOOL ok;
    SHORT value;
  } cases[] = {{" 42", TRUE, TRUE, 42}, {"-7", TRUE, TRUE, -7}, {"-7", FALSE, FALSE, 0},
               {"70000", FALSE, FALSE, 0}, {"12x", TRUE, FALSE, 0}, {"", TRUE, FALSE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WinSetDlgItemText(dlg, kDlgEntry, c.text);
    SHORT v = 0;
    EXPECT_EQ(WinQueryDlgItemShort(dlg, kDlgEntry, &v, c.is_signed), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_TRUE(WinSetDlgItemShort(dlg, kDlgEntry, USHORT(-5), TRUE));
  char buf[8];
  EXPECT_EQ(WinQueryDlgItemText(dlg, kDlgEntry, sizeof buf, buf), 2u);
  EXPECT_STREQ(buf, "-5");
  EXPECT_EQ(WinQueryDlgItemText(dlg, 999, sizeof buf, buf), 0u);
  POINTL pts[1] = {{10, 20}};
  WinMapDlgPoints(dlg, pts, 1, TRUE);
  EXPECT_EQ(pts[0].x, 20);
  EXPECT_EQ(pts[0].y, 40);
  WinMapDlgPoints(dlg, pts, 1, FALSE);
  EXPECT_EQ(pts[0].x, 10);
  // The frame rectangle of a client rectangle and back.
  RECTL r{0, 0, 100, 100};
  WinCalcFrameRect(dlg, &r, FALSE);
  EXPECT_EQ(r.xLeft, -4);   // dialog border
  EXPECT_EQ(r.yTop, 124);   // border and title bar
  WinCalcFrameRect(dlg, &r, TRUE);
  EXPECT_EQ(r.yTop, 100);
  WinDestroyWindow(dlg);
}

TEST_F(Dialogs, DialogUnitsFollowTheTemplateFont) {
  // A unit is a quarter of the font's average character width and an eighth
  // of its height; the 10-point system font is 8 x 16 pixels.
  struct Row {
    USHORT dlg;
    struct {
      LONG x, y, cx, cy;
    } want;  // the control in pixels
    LONG frame_cx;
  } rows[] = {
      {kDlgSystemFont, {20, 40, 80, 32}, 200},
      {kDlgHelv8, {15, 32, 60, 26}, 150},      // 6 x 13
      {kDlgCourier12, {22, 47, 90, 38}, 225},  // 9 x 19
      {kDlgBadFont, {20, 40, 80, 32}, 200},    // no size: the system font
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dlg);
    HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, WinDefDlgProc, 0, r.dlg, nullptr);
    ASSERT_NE(dlg, 0u);
    SWP swp;
    WinQueryWindowPos(WinWindowFromID(dlg, kDlgUnitsItem), &swp);
    EXPECT_EQ(swp.x, r.want.x);
    EXPECT_EQ(swp.y, r.want.y);
    EXPECT_EQ(swp.cx, r.want.cx);
    EXPECT_EQ(swp.cy, r.want.cy);
    WinQueryWindowPos(dlg, &swp);
    EXPECT_EQ(swp.cx, r.frame_cx);
    POINTL pt[1] = {{40, 16}};
    ASSERT_TRUE(WinMapDlgPoints(dlg, pt, 1, TRUE));
    EXPECT_EQ(pt[0].x, r.want.cx);
    EXPECT_EQ(pt[0].y, r.want.cy);
    pt[0] = {r.want.cx, r.want.cy};
    ASSERT_TRUE(WinMapDlgPoints(dlg, pt, 1, FALSE));
    EXPECT_EQ(pt[0].x, 40);
    EXPECT_EQ(pt[0].y, 16);
    WinDestroyWindow(dlg);
  }
}

// Fields a check box disables look disabled (grey text, the dialog's grey
// instead of the field colour); a click on one is refused with the error
// alarm and leaves the focus where it was; a letter typed at a disabled
// field that has the focus changes nothing, neither the field nor, as a
// mnemonic, the check box.
TEST_F(Dialogs, DisabledFieldsLookDisabledAndTakeNoInput) {
  auto colours_of = [](HWND h) {
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> px = render_window(h, cx, cy);
    std::set<uint32_t> out;
    for (LONG y = 2; y < cy - 2; ++y)
      for (LONG x = 2; x < cx - 2; ++x) out.insert(px[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF);
    return out;
  };
  constexpr uint32_t kGrey = 0xCCCCCC, kGreyText = 0x808080, kField = 0xFFFFCC;
  driver_.on_dialog(kDlgDisabling, [&](HWND h) {
    HWND check = WinWindowFromID(h, kDlgCompileOnly), label = WinWindowFromID(h, kDlgParamsLabel),
         params = WinWindowFromID(h, kDlgParams), version = WinWindowFromID(h, kDlgVersion);
    WinSetWindowText(params, "/NOE");
    WinSetWindowText(version, "2.1");
    driver_.wait_idle();
    EXPECT_TRUE(colours_of(params).count(kField));
    EXPECT_FALSE(colours_of(label).count(kGreyText));
    // Checked, the box disables the fields, as the compile notebook's Other page does.
    driver_.click_window(check);
    driver_.wait_idle();
    for (HWND f : {label, params, version}) WinEnableWindow(f, FALSE);
    driver_.wait_idle();
    for (HWND f : {params, version}) {
      std::set<uint32_t> c = colours_of(f);
      EXPECT_FALSE(c.count(kField)) << WinQueryWindowUShort(f, QWS_ID);
      EXPECT_TRUE(c.count(kGrey)) << WinQueryWindowUShort(f, QWS_ID);
      EXPECT_TRUE(c.count(kGreyText)) << WinQueryWindowUShort(f, QWS_ID);
    }
    EXPECT_TRUE(colours_of(label).count(kGreyText));
    // A click on the disabled editor: the alarm, the focus stays on the box.
    driver_.click_window(params);
    driver_.wait_idle();
    EXPECT_EQ(driver_.log("alarm"), (std::vector<std::string>{"error"}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), check);
    // The disabled fields given the focus take no letters and pass none on.
    for (HWND f : {params, version}) {
      WinSetFocus(HWND_DESKTOP, f);
      driver_.chr('c');
      driver_.wait_idle();
      EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), f);
    }
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(check, BM_QUERYCHECK, nullptr, nullptr)), 1);
    char buf[32] = {};
    WinQueryWindowText(params, sizeof buf, buf);
    EXPECT_STREQ(buf, "/NOE");
    WinQueryWindowText(version, sizeof buf, buf);
    EXPECT_STREQ(buf, "2.1");
    WinDismissDlg(h, 1);
  });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, WinDefDlgProc, 0, kDlgDisabling, nullptr), 1u);
}

}  // namespace
}  // namespace pmtest
