// Tracking by keys and pointer under Xvfb, played through xdotool: the
// system menu's Move and Size with the arrows, WM_MENUSELECT as the pointer
// passes over a pulldown, a long drop-down list scrolled by keys and the
// wheel, and the wheel clicking a scroll bar's arrows. Each gives what the
// driver's same input gives in the same model.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../core/pm_internal.h"
#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

// Returns the command's exit status, or -1 when the shell did not exit normally, for example when
// it was killed by a signal.
int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class Tracking : public PmTest {
 protected:
  void SetUp() override {
    // The Xvfb display name is the first line of XVFB_DIR/display, for example ":99".
    std::ifstream in(std::string(XVFB_DIR) + "/display");
    std::string display;
    std::getline(in, display);
    ASSERT_FALSE(display.empty()) << "no Xvfb display in " XVFB_DIR;
    // DISPLAY and the backend choice are set before PmTest::SetUp runs, so whatever it starts sees
    // them.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("TOOLSET_PM_BACKEND", "x11", 1);
    PmTest::SetUp();
    ASSERT_NE(pm::screen.load(), nullptr);
    // The provider is installed before WinCreateStdWindow, because the window names kMain and
    // FCF_MENU asks for its menu.
    PmSetResourceProvider(&kResources);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "Tracking", 0, 0, kMain, &client_);
    place();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the window goes before its resource provider is
    // removed.
    WinDestroyWindow(frame_);
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  void place() {
    // Every row and both input paths start from this same 400 by 300 frame at (100, 100), so the
    // wanted rectangles are offsets from it.
    WinSetWindowPos(frame_, HWND_TOP, 100, 100, 400, 300,
                    SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    driver_.wait_idle();
  }
  void xdotool(const std::string& args) {
    // Waiting idle afterwards lets PM handle the X events before the caller checks anything.
    ASSERT_EQ(run("xdotool " + args), 0) << args;
    driver_.wait_idle();
  }
  std::string xpoint(POINTL p) {
    // PM's y axis grows upward from the bottom edge and X's grows downward from the top: on a
    // 768-row screen, PM y 0 becomes X y 767.
    return std::to_string(p.x) + " " + std::to_string(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 1 - p.y);
  }
  static POINTL at(HWND hwnd, LONG dx, LONG dy) {
    POINTL p{dx, dy};
    // Turns a point given relative to hwnd into desktop coordinates, which xpoint then turns into
    // X coordinates.
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
  }
  std::vector<LONG> pos() {
    SWP swp;
    WinQueryWindowPos(frame_, &swp);
    // The order x, y, cx, cy is the order of each Row's want.
    return {swp.x, swp.y, swp.cx, swp.cy};
  }
  // What the frame and client heard, keys, mouse, pointer and paint left out.
  std::vector<std::string> heard() {
    // Waiting first makes sure messages still queued reach the spy log before it is read.
    driver_.wait_idle();
    std::vector<std::string> out;
    for (const std::string& s : driver_.spied()) {
      // Skips the prefix up to the first space; with no space, find gives npos, the +1 makes it 0,
      // and the whole entry is used.
      std::string msg = s.substr(s.find(' ') + 1);
      if (msg != "0x7A" && msg != "0x70" && msg != "0x71" && msg != "0x72" && msg != "0x23" && msg != "0x38" &&
          msg != "0x4F")
        out.push_back(s);
    }
    // Clearing the log means each call returns only what arrived since the call before.
    driver_.clear_spied();
    return out;
  }
  HWND frame_ = 0, client_ = 0;
};

// Each row plays its keys through the driver first and records the position and messages, then
// replays xdotool's keys on a fresh frame and expects the same two results.
TEST_F(Tracking, TheSystemMenusMoveAndSizeFollowTheArrows) {
  struct Row {
    const char* name;
    std::vector<std::string> x_keys;
    std::function<void(Driver&)> driver_keys;
    std::vector<LONG> want;
  };
  const Row rows[] = {
      {"Size: the right border out by two steps",
       {"shift+Escape", "s", "Right", "Right", "Right", "Return"},
       [](Driver& d) {
         d.key(VK_ESC, KC_SHIFT);
         d.chr('s');
         // Waits before the arrows, so the menu choice is handled before tracking input arrives.
         d.wait_idle();
         for (USHORT vk : {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_ENTER}) d.key(vk);
       },
       {100, 100, 416, 300}},
      {"Move: left one step and one pel, then Esc leaves it",
       {"shift+Escape", "m", "Left", "ctrl+Left", "Return", "shift+Escape", "m", "Up", "Escape"},
       [](Driver& d) {
         d.key(VK_ESC, KC_SHIFT);
         d.chr('m');
         d.wait_idle();
         d.key(VK_LEFT);
         d.key(VK_LEFT, KC_CTRL);
         d.key(VK_ENTER);
         d.wait_idle();
         d.key(VK_ESC, KC_SHIFT);
         d.chr('m');
         d.wait_idle();
         d.key(VK_UP);
         d.key(VK_ESC);
       },
       {91, 100, 400, 300}},
  };
  driver_.spy({frame_, client_});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    place();
    // Drops what place() caused, so by_driver holds only the row's own keys.
    heard();
    r.driver_keys(driver_);
    std::vector<std::string> by_driver = heard();
    EXPECT_EQ(pos(), r.want);
    place();
    // A click in the client comes first so that xdotool's keys go to this window; the messages it
    // causes are discarded next.
    xdotool("mousemove " + xpoint(at(client_, 50, 50)) + " click 1");
    heard();
    for (const std::string& k : r.x_keys) xdotool("key " + k);
    EXPECT_EQ(pos(), r.want);
    EXPECT_EQ(heard(), by_driver);
  }
}

TEST_F(Tracking, WMMenuSelectFollowsThePointerOverAPulldown) {
  HWND bar = WinWindowFromID(frame_, FID_MENU);
  MENUITEM mi{};
  WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), &mi);
  HWND view = mi.hwndSubMenu;
  auto row = [&](int i) {
    SWP swp;
    WinQueryWindowPos(view, &swp);
    // Points at row i of the pulldown, 10 pels in, with rows taken as 20 high: with a pulldown 100
    // high, row 2 is at y 100 - 40 - 10 = 50.
    return at(view, 10, swp.cy - i * 20 - 10);
  };
  clear_received();
  // Clicking 10 pels into the bar opens the View pulldown, which the assert then checks.
  xdotool("mousemove " + xpoint(at(bar, 10, 5)) + " click 1");
  ASSERT_TRUE(WinIsWindowVisible(view));
  xdotool("mousemove " + xpoint(row(0)));  // Qualification
  xdotool("mousemove " + xpoint(row(2)));  // Sort, whose column opens
  xdotool("mousemove " + xpoint(row(0)));
  xdotool("click 1");
  std::vector<std::string> got;
  {
    // g_received is read under its lock.
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == client_ && r.msg == WM_MENUSELECT)
        got.push_back(std::to_string(SHORT1FROMMP(r.mp1)) + (SHORT2FROMMP(r.mp1) ? "!" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"5014", "5015", "5017", "5015", "5015!"}));
  // The final click also closes the pulldown.
  EXPECT_FALSE(WinIsWindowVisible(view));
}

TEST_F(Tracking, F10AltAndAltLetterOpenTheMenuBar) {
  // Each row opens View from the keys and closes it again with Esc; X's keys
  // give what the driver's give, and the column shows meanwhile.
  HWND bar = WinWindowFromID(frame_, FID_MENU);
  MENUITEM mi{};
  WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), &mi);
  HWND view = mi.hwndSubMenu;
  struct Row {
    const char* name;
    std::vector<std::string> x_keys;
    std::function<void(Driver&)> driver_keys;
  };
  const Row rows[] = {
      {"F10, then Down", {"F10", "Down"},
       [](Driver& d) {
         d.key(VK_F10);
         d.key(VK_DOWN);
       }},
      {"Alt alone, then the mnemonic", {"alt", "v"},
       [](Driver& d) {
         // Alt alone is a bare down and up of VK_ALT with no character between; the up carries
         // KC_ALT, KC_KEYUP and KC_PREVDOWN.
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_ALT);
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE | KC_ALT | KC_KEYUP | KC_PREVDOWN, 0, VK_ALT);
         d.chr('v');
       }},
      {"Alt+V", {"alt+v"},
       [](Driver& d) {
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_ALT);
         // Here the 'v' arrives while Alt is still down, and Alt is released after it.
         d.chr('v', KC_ALT);
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE | KC_ALT | KC_KEYUP | KC_PREVDOWN, 0, VK_ALT);
       }},
  };
  driver_.spy({frame_, client_});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    place();
    heard();
    r.driver_keys(driver_);
    driver_.wait_idle();
    EXPECT_TRUE(WinIsWindowVisible(view));
    // Two Escs, matching the X side's "Escape Escape", so both logs end the same way.
    driver_.key(VK_ESC);
    driver_.key(VK_ESC);
    std::vector<std::string> by_driver = heard();
    EXPECT_FALSE(WinIsWindowVisible(view));
    place();
    xdotool("mousemove " + xpoint(at(client_, 50, 50)) + " click 1");
    heard();
    for (const std::string& k : r.x_keys) xdotool("key " + k);
    EXPECT_TRUE(WinIsWindowVisible(view));
    xdotool("key Escape Escape");
    EXPECT_EQ(heard(), by_driver);
    EXPECT_FALSE(WinIsWindowVisible(view));
  }
}

TEST_F(Tracking, ALongDropDownListScrollsByKeysTheWheelAndItsScrollBar) {
  // A drop-down list in the client, 200 by 80 at (20, 150), with id 40, filled with 20 items.
  HWND cb = WinCreateWindow(client_, WC_COMBOBOX, nullptr, WS_VISIBLE | CBS_DROPDOWNLIST, 20, 150, 200, 80,
                            client_, HWND_TOP, 40, nullptr, nullptr);
  for (int i = 0; i < 20; ++i) {
    std::string t = "Item " + std::to_string(i);
    WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()));
  }
  driver_.wait_idle();
  auto top = [&] { return LONGFROMMR(WinSendMsg(cb, LM_QUERYTOPINDEX, nullptr, nullptr)); };
  auto selection = [&] { return LONGFROMMR(WinSendMsg(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)); };
  // 195 of 200 across near the top edge lands on the drop button.
  xdotool("mousemove " + xpoint(at(cb, 195, 75)) + " click 1");  // the drop button
  ASSERT_TRUE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));
  struct Row {
    const char* name;
    std::string x_input;
    LONG top, selection;
  };
  const Row rows[] = {
      {"nine Downs scroll one row", "key Down Down Down Down Down Down Down Down Down", 1, 8},
      {"End", "key End", 12, 19},
      {"the wheel up three notches", "click 4 click 4 click 4", 9, 19},
      {"Home", "key Home", 0, 0},
      {"the wheel down stops at the end", "click --repeat 30 5", 12, 0},
  };
  // The pointer rests over the list, where the wheel's presses go.
  xdotool("mousemove " + xpoint(at(cb, 100, 0)));
  POINTL below{100, 0};
  WinMapWindowPoints(cb, HWND_DESKTOP, &below, 1);
  // The window under the combo's bottom edge must be the dropped list, which the combo owns.
  HWND drop = WinWindowFromPoint(HWND_DESKTOP, &below, TRUE);
  ASSERT_EQ(WinQueryWindow(drop, QW_OWNER), cb);
  // The list's scroll bar, 128 high: its arrows of 16 at the ends, the thumb
  // (38 long) where the top row is in the range 0 to 12.
  HWND bar = WinQueryWindow(drop, QW_TOP);
  ASSERT_TRUE(WinIsWindowVisible(bar));
  // Gives a point 8 pels in and from_top pels below the bar's top: on_bar(0) is y 127, its topmost
  // row.
  auto on_bar = [&](LONG from_top) { return xpoint(at(bar, 8, 127 - from_top)); };
  const Row mouse[] = {
      {"the bar's up arrow", "mousemove " + on_bar(5) + " click 1", 11, 0},
      {"the shaft above the thumb pages up", "mousemove " + on_bar(30) + " click 1", 3, 0},
      {"the thumb dragged to the top",
       "mousemove " + on_bar(45) + " mousedown 1 mousemove " + on_bar(20) + " mousemove " + on_bar(0) + " mouseup 1",
       0, 0},
      {"the down arrow", "mousemove " + on_bar(125) + " click 1", 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xdotool(r.x_input);
    EXPECT_EQ(top(), r.top);
    EXPECT_EQ(selection(), r.selection);
    EXPECT_TRUE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));
  }
  for (const Row& r : mouse) {
    SCOPED_TRACE(r.name);
    xdotool(r.x_input);
    EXPECT_EQ(top(), r.top);
    // The bar's position must equal the list's top index after each mouse action.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, SBM_QUERYPOS, nullptr, nullptr)), r.top);
    EXPECT_EQ(selection(), r.selection);
    EXPECT_TRUE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));
  }
  // Esc closes the list after all the rows.
  xdotool("key Escape");
  EXPECT_FALSE(WinSendMsg(cb, CBM_ISLISTSHOWING, nullptr, nullptr));
}

TEST_F(Tracking, TheWheelClicksTheArrowsOfTheScrollBarNearThePointer) {
  // A vertical bar with id 41 at x 300, away from the point (100, 100) the wheel is turned over.
  HWND sb = WinCreateWindow(client_, WC_SCROLLBAR, nullptr, WS_VISIBLE | SBS_VERT, 300, 20, 16, 150, client_,
                            HWND_TOP, 41, nullptr, nullptr);
  // Position 7 in the range 0 to 20.
  WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(7), MPFROM2SHORT(0, 20));
  // (position, command) of each WM_VSCROLL the client had from the bar.
  using Scrolls = std::vector<std::pair<SHORT, USHORT>>;
  auto scrolls = [&] {
    driver_.wait_idle();
    Scrolls out;
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == client_ && r.msg == WM_VSCROLL && SHORT1FROMMP(r.mp1) == 41)
        out.emplace_back(SHORT(SHORT1FROMMP(r.mp2)), SHORT2FROMMP(r.mp2));
    // Clearing here means each call returns only the scrolls since the last.
    g_received.clear();
    return out;
  };
  driver_.spy({frame_, client_});
  POINTL over = at(client_, 100, 100);  // the client, away from the bar, which is its child
  driver_.move(over.x, over.y);
  heard();
  // Discards earlier scrolls before the wheel is turned.
  scrolls();
  driver_.wheel(1);
  driver_.wheel(-2);
  std::vector<std::string> by_driver = heard();
  Scrolls driver_scrolls = scrolls();
  // One notch forward gives a line down and two back give two lines up, each followed by
  // SB_ENDSCROLL. The position stays 7 in every message, since nothing in the test moves the bar.
  EXPECT_EQ(driver_scrolls, (Scrolls{{7, SB_LINEDOWN}, {7, SB_ENDSCROLL}, {7, SB_LINEUP}, {7, SB_ENDSCROLL},
                                     {7, SB_LINEUP}, {7, SB_ENDSCROLL}}));
  xdotool("mousemove " + xpoint(over));
  heard();
  scrolls();
  // X button 5 is the wheel turned down and 4 turned up, matching wheel(1) and then wheel(-2).
  xdotool("click 5 click 4 click 4");
  EXPECT_EQ(heard(), by_driver);
  EXPECT_EQ(scrolls(), driver_scrolls);
}

}  // namespace
}  // namespace pmtest
