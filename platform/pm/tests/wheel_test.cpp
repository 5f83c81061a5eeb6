// The mouse wheel: with nothing tracked, a notch clicks an arrow of the
// vertical scroll bar nearest the window under the pointer; a tracked
// drop-down list takes it itself, a tracked menu ignores it.
#include <climits>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pm_record.h"
#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

// What the client heard from its scroll bars: (id, position, command).
struct Scroll {
  USHORT id;
  SHORT pos;
  USHORT cmd;
  bool operator==(const Scroll&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Scroll& s) {
  return o << "{" << s.id << ", " << s.pos << ", " << s.cmd << "}";
}

std::mutex g_scroll_lock;
std::vector<Scroll> g_scrolls;
std::map<USHORT, HWND> g_bars;  // the bars the client moves, by id

// A client as applications write them: it moves its bar a line per arrow.
MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
    USHORT id = SHORT1FROMMP(mp1), cmd = SHORT2FROMMP(mp2);
    SHORT pos = SHORT(SHORT1FROMMP(mp2));
    {
      std::lock_guard<std::mutex> g(g_scroll_lock);
      g_scrolls.push_back(Scroll{id, pos, cmd});
    }
    if (auto it = g_bars.find(id); it != g_bars.end() && (cmd == SB_LINEUP || cmd == SB_LINEDOWN))
      WinSendMsg(it->second, SBM_SETPOS, MPFROMSHORT(pos + (cmd == SB_LINEUP ? -1 : 1)), nullptr);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::vector<Scroll> take_scrolls() {
  std::lock_guard<std::mutex> g(g_scroll_lock);
  return std::exchange(g_scrolls, {});
}

class Wheel : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kResources);
    ASSERT_TRUE(WinRegisterClass(hab_, "WheelClient", client_proc, CS_SIZEREDRAW, 0));
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_VERTSCROLL;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "WheelClient", "Wheel", 0, 0, 0, &client_);
    ASSERT_NE(frame_, 0u);
    WinSetWindowPos(frame_, HWND_TOP, 50, 50, 500, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    vert_ = WinWindowFromID(frame_, FID_VERTSCROLL);
    ASSERT_NE(vert_, 0u);
    bar(vert_, 10);
    g_bars = {{FID_VERTSCROLL, vert_}};
    take_scrolls();
  }
  void TearDown() override {
    WinDestroyWindow(frame_);
    g_bars.clear();
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  static void bar(HWND sb, SHORT pos) {
    WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(pos), MPFROM2SHORT(0, 20));
  }
  // A visible child of the client's, or of another child, owned by the client.
  HWND child(HWND parent, PCSZ cls, ULONG style, USHORT id, LONG x, LONG y, LONG cx, LONG cy) {
    return WinCreateWindow(parent, cls, "x", style | WS_VISIBLE, x, y, cx, cy, client_, HWND_TOP, id, nullptr,
                           nullptr);
  }
  static POINTL at(HWND hwnd, LONG dx, LONG dy) {
    POINTL p{dx, dy};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
  }
  void wheel_at(POINTL p, int notches) {
    driver_.move(p.x, p.y);
    driver_.wheel(notches);
    driver_.wait_idle();
  }
  HWND frame_ = 0, client_ = 0, vert_ = 0;
};

// Where the pointer is decides which bar's arrow a notch clicks, walking up
// from the window under it to its frame.
TEST_F(Wheel, ANotchClicksAnArrowOfTheNearestVerticalScrollBar) {
  constexpr USHORT V = FID_VERTSCROLL;
  // A panel with its own vertical bar and a static on it; another with only
  // a horizontal bar; a dialog inside the client, with a static of its own.
  HWND panel = child(client_, "Recorder", 0, 60, 10, 10, 200, 150);
  HWND panel_bar = child(panel, WC_SCROLLBAR, SBS_VERT, 61, 184, 0, 16, 150);
  HWND panel_text = child(panel, WC_STATIC, SS_TEXT, 62, 10, 10, 100, 20);
  HWND across = child(client_, "Recorder", 0, 70, 250, 10, 200, 150);
  HWND across_bar = child(across, WC_SCROLLBAR, SBS_HORZ, 71, 0, 0, 200, 16);
  bar(panel_bar, 5);
  bar(across_bar, 5);
  g_bars[61] = panel_bar;
  g_bars[71] = across_bar;
  HWND dlg = WinLoadDlg(client_, client_, WinDefDlgProc, 0, kDlg, nullptr);
  ASSERT_NE(dlg, 0u);
  WinSetWindowPos(dlg, HWND_TOP, 10, 180, 240, 120, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  HWND dlg_text = WinWindowFromID(dlg, 210);
  ASSERT_NE(dlg_text, 0u);
  driver_.wait_idle();
  take_scrolls();

  struct Row {
    const char* name;
    std::function<POINTL()> where;
    int notches;
    std::vector<Scroll> want;
    std::function<void()> before = [] {};
  };
  const Row rows[] = {
      {"the client: the frame's bar, down a line per notch, from where the client moved it",
       [&] { return at(client_, 300, 300); }, 2,
       {{V, 10, SB_LINEDOWN}, {V, 10, SB_ENDSCROLL}, {V, 11, SB_LINEDOWN}, {V, 11, SB_ENDSCROLL}}},
      {"wheel up", [&] { return at(client_, 300, 300); }, -3,
       {{V, 12, SB_LINEUP}, {V, 12, SB_ENDSCROLL}, {V, 11, SB_LINEUP}, {V, 11, SB_ENDSCROLL},
        {V, 10, SB_LINEUP}, {V, 10, SB_ENDSCROLL}}},
      {"a static on a panel with a bar: the panel's bar", [&] { return at(panel_text, 5, 5); }, 1,
       {{61, 5, SB_LINEDOWN}, {61, 5, SB_ENDSCROLL}}},
      {"the panel itself", [&] { return at(panel, 100, 100); }, -1, {{61, 6, SB_LINEUP}, {61, 6, SB_ENDSCROLL}}},
      {"the frame's bar itself", [&] { return at(vert_, 5, 100); }, 1, {{V, 9, SB_LINEDOWN}, {V, 9, SB_ENDSCROLL}}},
      {"a horizontal bar is passed over for the frame's", [&] { return at(across, 100, 100); }, 1,
       {{V, 10, SB_LINEDOWN}, {V, 10, SB_ENDSCROLL}}},
      {"a static in a dialog: the walk ends at the dialog, which has no bar", [&] { return at(dlg_text, 5, 5); }, 2,
       {}},
      {"a disabled window under the pointer takes no notch", [&] { return at(panel_text, 5, 5); }, 1, {},
       [&] { WinEnableWindow(panel, FALSE); }},
      {"a disabled bar takes no notch, nor does one farther up", [&] { return at(panel_text, 5, 5); }, 1, {},
       [&] {
         WinEnableWindow(panel, TRUE);
         WinEnableWindow(panel_bar, FALSE);
       }},
      {"a bar with an empty range tells nothing", [&] { return at(client_, 300, 300); }, 1, {},
       [&] { WinSendMsg(vert_, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 0)); }},
      {"nothing under the pointer", [] { return POINTL{1000, 1000}; }, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.before();
    driver_.wait_idle();
    take_scrolls();
    wheel_at(r.where(), r.notches);
    EXPECT_EQ(take_scrolls(), r.want);
  }
  EXPECT_EQ(LONGFROMMR(WinSendMsg(panel_bar, SBM_QUERYPOS, nullptr, nullptr)), 5);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(across_bar, SBM_QUERYPOS, nullptr, nullptr)), 5);
}

// A list box and an editor scroll their own rows; neither passes the wheel
// to the client's bar.
TEST_F(Wheel, ListBoxesAndEditorsScrollTheirOwnRows) {
  HWND list = child(client_, WC_LISTBOX, 0, 90, 10, 10, 150, 100);
  HWND mle = child(client_, WC_MLE, MLS_VSCROLL, 91, 200, 10, 150, 100);
  ASSERT_NE(list, 0u);
  ASSERT_NE(mle, 0u);
  for (int i = 0; i < 30; ++i) {
    std::string t = "Row " + std::to_string(i);
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()));
  }
  WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  driver_.wait_idle();
  take_scrolls();
  auto top = [&] { return LONGFROMMR(WinSendMsg(list, LM_QUERYTOPINDEX, nullptr, nullptr)); };
  wheel_at(at(list, 20, 50), 3);
  EXPECT_EQ(top(), 3);
  wheel_at(at(list, 20, 50), -5);
  EXPECT_EQ(top(), 0);
  // Down to the last whole page and no farther.
  wheel_at(at(list, 20, 50), 64);
  LONG last = top();
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 30);
  wheel_at(at(list, 20, 50), 1);
  EXPECT_EQ(top(), last);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)), 1);
  // The editor: its first row shown moves a row a notch, within its text,
  // and the cursor stays where it was until a key moves it back into view.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Line " + std::to_string(i) + "\n";
  WinSetWindowText(mle, text.c_str());
  WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  driver_.wait_idle();
  auto first_row = [&] {
    WinUpdateWindow(mle);
    for (const RecOp& op : window_ops(mle))
      if (op.kind == "text") return op.text;
    return std::string();
  };
  EXPECT_EQ(first_row(), "Line 0");
  wheel_at(at(mle, 20, 50), 2);
  EXPECT_EQ(first_row(), "Line 2");
  wheel_at(at(mle, 20, 50), -5);
  EXPECT_EQ(first_row(), "Line 0");
  wheel_at(at(mle, 20, 50), 64);  // no farther than the last whole page
  std::string last_page = first_row();
  EXPECT_NE(last_page, "Line 0");
  EXPECT_NE(last_page, "Line 19");
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL), nullptr)), 0);
  EXPECT_TRUE(take_scrolls().empty());
}

// A notch is what a click on the arrow gives the owner, message for message.
TEST_F(Wheel, ANotchIsTheArrowsClick) {
  SWP swp;
  WinQueryWindowPos(vert_, &swp);
  for (bool down : {true, false}) {
    SCOPED_TRACE(down ? "down" : "up");
    bar(vert_, 10);
    POINTL arrow = at(vert_, 5, down ? 2 : swp.cy - 3);
    driver_.click(arrow.x, arrow.y);
    driver_.wait_idle();
    std::vector<Scroll> clicked = take_scrolls();
    ASSERT_EQ(clicked.size(), 2u);
    bar(vert_, 10);
    wheel_at(at(client_, 100, 100), down ? 1 : -1);
    EXPECT_EQ(take_scrolls(), clicked);
  }
  // However many notches one input reports, at most 64 are taken.
  wheel_at(at(client_, 100, 100), INT_MIN);
  EXPECT_EQ(take_scrolls().size(), 2u * 64);
}

// While a drop-down list is tracked the wheel scrolls its rows, wherever the
// pointer is; while a menu is tracked it does nothing.
TEST_F(Wheel, TrackedListsTakeTheWheelAndTrackedMenusIgnoreIt) {
  HWND cb = child(client_, WC_COMBOBOX, CBS_DROPDOWNLIST, 80, 20, 150, 200, 80);
  for (int i = 0; i < 20; ++i) {
    std::string t = "Item " + std::to_string(i);
    WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()));
  }
  WinSendMsg(cb, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  WinSetFocus(HWND_DESKTOP, cb);
  driver_.key(VK_DOWN, KC_ALT);
  driver_.wait_idle();
  ASSERT_TRUE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));
  take_scrolls();
  wheel_at(at(client_, 400, 300), 3);  // over the client, away from the list
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cb, LM_QUERYTOPINDEX, nullptr, nullptr)), 3);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)), 2);
  EXPECT_TRUE(take_scrolls().empty());
  driver_.key(VK_ESC);
  driver_.wait_idle();
  ASSERT_FALSE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));

  // The system menu's Move tracks the frame by keys.
  driver_.key(VK_ESC, KC_SHIFT);
  driver_.chr('m');
  driver_.wait_idle();
  wheel_at(at(client_, 400, 300), 2);
  EXPECT_TRUE(take_scrolls().empty());
  driver_.key(VK_ESC);
  driver_.wait_idle();
  wheel_at(at(client_, 400, 300), 1);  // and takes it again once that ends
  EXPECT_EQ(take_scrolls(),
            (std::vector<Scroll>{{FID_VERTSCROLL, 10, SB_LINEDOWN}, {FID_VERTSCROLL, 10, SB_ENDSCROLL}}));
}

}  // namespace
}  // namespace pmtest
