// Moving and sizing a frame with the keys: SC_MOVE and SC_SIZE from the
// system menu, the arrows, Enter and Esc.
#include <algorithm>

#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

class FrameKeys : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kResources);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "T", 0, 0, kMain, &client_);
    // The keyboard step sizes and the minimum track size used by the first test come from this
    // reply; if the frame answers FALSE, SetUp fails and the test body does not run.
    ASSERT_TRUE(WinSendMsg(frame_, WM_QUERYTRACKINFO, MPFROMSHORT(TF_MOVE), &info_));
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  // Every row starts from the same 100,100, 400 by 300 frame, on top and active so the keys go to
  // it; wait_idle lets the move's messages arrive before heard() drains them.
  void place() {
    WinSetWindowPos(frame_, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_ACTIVATE | SWP_ZORDER);
    driver_.wait_idle();
  }
  // Ordered x, y, cx, cy, so a result compares directly with a Row's want.
  std::vector<LONG> pos() {
    SWP swp;
    WinQueryWindowPos(frame_, &swp);
    return {swp.x, swp.y, swp.cx, swp.cy};
  }
  // What the frame and client heard, keys, mouse and paint left out.
  std::vector<std::string> heard() {
    driver_.wait_idle();
    std::vector<std::string> out;
    for (const std::string& s : driver_.spied()) {
      // An entry is a window tag, a space, then the message; only the message is compared. Without
      // a space, find gives npos, npos + 1 wraps to 0, and the whole entry is compared.
      std::string msg = s.substr(s.find(' ') + 1);
      if (msg != "0x7A" && msg != "0x70" && msg != "0x71" && msg != "0x72" && msg != "0x23") out.push_back(s);
    }
    // Clearing after reading makes each call return only what arrived since the last one, so a
    // bare heard() discards a backlog.
    driver_.clear_spied();
    return out;
  }
  // A WM_CHAR at the client after a row shows the keyboard goes to the client again once tracking
  // has ended.
  bool keys_reach_the_client() {
    clear_received();
    driver_.chr('z');
    driver_.wait_idle();
    return !messages_of(client_, WM_CHAR, WM_CHAR).empty();
  }
  HWND frame_ = 0, client_ = 0;
  TRACKINFO info_{};
};

TEST_F(FrameKeys, ArrowsMoveOrSizeAndEnterPlacesOnceEscLeavesIt) {
  ASSERT_EQ(info_.cxKeyboard, 8);
  ASSERT_EQ(info_.cyKeyboard, 8);
  // In the sixth row the first Up picks the top border, and sixty Downs shrink far below the
  // minimum, so the height stays at min_cy; the single Up then grows it to min_cy + 8 at once
  // instead of first making up the overshoot.
  LONG min_cy = info_.ptlMinTrackSize.y;
  struct Key {
    USHORT vk;
    USHORT mods = 0;
  };
  struct Row {
    const char* name;
    USHORT command;
    std::vector<Key> keys;
    std::vector<LONG> want;
    bool placed;  // one WinSetWindowPos at the end
  };
  // Worked row five: Left picks the left border and the second Left moves it 8, giving x 92 and cx
  // 408; the first Down picks the bottom, and two more give y 84 and cy 316.
  const Row rows[] = {
      {"move: a step of 8 per arrow", SC_MOVE, {{VK_RIGHT}, {VK_RIGHT}, {VK_UP}, {VK_ENTER}}, {116, 108, 400, 300}, true},
      {"move: Ctrl steps one pel", SC_MOVE, {{VK_RIGHT, KC_CTRL}, {VK_DOWN, KC_CTRL}, {VK_ENTER}}, {101, 99, 400, 300},
       true},
      {"move: Esc leaves it where it was", SC_MOVE, {{VK_LEFT}, {VK_UP}, {VK_ESC}}, {100, 100, 400, 300}, false},
      {"size: the first arrow picks the right border", SC_SIZE, {{VK_RIGHT}, {VK_RIGHT}, {VK_RIGHT}, {VK_ENTER}},
       {100, 100, 416, 300}, true},
      {"size: left, then down, pick the bottom left corner", SC_SIZE,
       {{VK_LEFT}, {VK_LEFT}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_ENTER}}, {92, 84, 408, 316}, true},
      {"size: held at the minimum, a step back moves at once", SC_SIZE,
       [] {
         std::vector<Key> k{{VK_UP}};
         for (int i = 0; i < 60; ++i) k.push_back({VK_DOWN});
         k.push_back({VK_UP});
         k.push_back({VK_ENTER});
         return k;
       }(),
       {100, 100, 400, min_cy + 8}, true},
      {"size: Esc", SC_SIZE, {{VK_RIGHT}, {VK_RIGHT}, {VK_ESC}}, {100, 100, 400, 300}, false},
  };
  driver_.spy({frame_, client_});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    place();
    // Drops what place() caused, so started holds only what the system command brings.
    heard();
    // mp2 gives the source as a menu and marks the choice as not made with the pointer, so
    // tracking starts from the keyboard.
    WinPostMsg(frame_, WM_SYSCOMMAND, MPFROMSHORT(r.command), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    driver_.wait_idle();
    std::vector<std::string> started = heard();
    // The frame asks its tracking limits once, as the mouse path does.
    EXPECT_EQ(std::count(started.begin(), started.end(), "w0 0x4C"), 1);
    for (const Key& k : r.keys) driver_.key(k.vk, k.mods);
    driver_.wait_idle();
    EXPECT_EQ(pos(), r.want);
    std::vector<std::string> after = heard();
    // A placed row's messages are not checked here; that is left to the next test.
    if (!r.placed) {
      EXPECT_TRUE(after.empty());
    }
    EXPECT_TRUE(keys_reach_the_client());
  }
}

// What a keyboard size sends the frame and client equals what the driver's
// resize, and so a drag on the border, sends.
TEST_F(FrameKeys, AKeyboardSizeSendsWhatTheDriversResizeSends) {
  driver_.spy({frame_, client_});
  place();
  heard();
  ASSERT_TRUE(driver_.resize(frame_, 416, 300));
  std::vector<std::string> by_driver = heard();
  ASSERT_FALSE(by_driver.empty());
  // Back to 400 by 300 so the keyboard run starts where the driver's run started.
  place();
  heard();
  WinPostMsg(frame_, WM_SYSCOMMAND, MPFROMSHORT(SC_SIZE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  driver_.wait_idle();
  for (USHORT vk : {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_ENTER}) driver_.key(vk);
  std::vector<std::string> by_keys = heard();
  ASSERT_FALSE(by_keys.empty());
  EXPECT_EQ(by_keys.front(), "w0 0x21");  // the WM_SYSCOMMAND itself
  // The driver's resize sends no WM_SYSCOMMAND, so it is dropped before the lists are compared.
  by_keys.erase(by_keys.begin());
  EXPECT_EQ(by_keys, by_driver);
  EXPECT_EQ(pos(), (std::vector<LONG>{100, 100, 416, 300}));
}

TEST_F(FrameKeys, TheSystemMenuStartsItAndTheMouseOnlyEndsIt) {
  // Shift+Esc opens the system menu, M takes Move; a press then places the
  // frame as Enter would, and reaches nothing else.
  place();
  driver_.key(VK_ESC, KC_SHIFT);
  driver_.chr('m');
  driver_.wait_idle();
  // A single step left of 8 pels gives the x of 92 expected after the click.
  driver_.key(VK_LEFT);
  driver_.wait_idle();
  clear_received();
  // 600,600 lies outside the frame, which spans 100 to 500 across and 100 to 400 up.
  driver_.click(600, 600);
  driver_.wait_idle();
  EXPECT_EQ(pos(), (std::vector<LONG>{92, 100, 400, 300}));
  EXPECT_TRUE(messages_of(client_, WM_BUTTON1DOWN, WM_BUTTON1DOWN).empty());
  EXPECT_TRUE(keys_reach_the_client());
  // Neither starts on a maximized frame; Size is refused without a sizing border.
  WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
  std::vector<LONG> maximized = pos();
  for (USHORT sc : {SC_MOVE, SC_SIZE}) {
    WinPostMsg(frame_, WM_SYSCOMMAND, MPFROMSHORT(sc), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    driver_.wait_idle();
    EXPECT_TRUE(keys_reach_the_client());
  }
  EXPECT_EQ(pos(), maximized);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
  HWND client2;
  // This frame is not tracked by the fixture, so the test destroys it itself.
  HWND fixed = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "F", 0, 0, 0, &client2);
  WinSetWindowPos(fixed, HWND_TOP, 10, 10, 200, 100, SWP_SIZE | SWP_MOVE | SWP_ACTIVATE);
  WinPostMsg(fixed, WM_SYSCOMMAND, MPFROMSHORT(SC_SIZE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  driver_.wait_idle();
  driver_.key(VK_RIGHT);
  driver_.key(VK_RIGHT);
  driver_.key(VK_ENTER);
  driver_.wait_idle();
  SWP swp;
  WinQueryWindowPos(fixed, &swp);
  EXPECT_EQ(swp.cx, 200);
  WinDestroyWindow(fixed);
}

}  // namespace
}  // namespace pmtest
