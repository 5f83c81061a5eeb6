// Menus tracked as a user works them: pulldowns and popups open as windows
// of the desktop, follow clicks and keys, and send their owner what the
// driver's menu calls send.
#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

class MenuTracking : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kResources);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "T", 0, 0, kMain, &client_);
    WinSetWindowPos(frame_, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    bar_ = WinWindowFromID(frame_, FID_MENU);
    sub_ = submenu(bar_, kViewMenu);
    driver_.wait_idle();
    driver_.spy({frame_, client_});
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  static HWND submenu(HWND menu, USHORT id) {
    MENUITEM mi{};
    WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), &mi);
    return mi.hwndSubMenu;
  }
  // A desktop point dx, dy from the bottom left corner of a window.
  static POINTL at(HWND hwnd, LONG dx, LONG dy) {
    POINTL p{dx, dy};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
  }
  // The middle of row `row` (from the top, 20 pels each) of a column menu.
  static POINTL row_of(HWND menu, int row) {
    SWP swp;
    WinQueryWindowPos(menu, &swp);
    return at(menu, 10, swp.cy - row * 20 - 10);
  }
  void click(POINTL p) {
    driver_.click(p.x, p.y);
    driver_.wait_idle();
  }
  std::vector<std::string> take_spied() {
    driver_.wait_idle();
    std::vector<std::string> s = driver_.spied();
    std::erase_if(s, [](const std::string& m) { return m.ends_with(" 0x23"); });  // WM_PAINT: the area a menu uncovered
    driver_.clear_spied();
    return s;
  }
  std::vector<USHORT> commands() {
    std::lock_guard<std::mutex> g(g_received_lock);
    std::vector<USHORT> out;
    for (auto& r : g_received)
      if (r.hwnd == client_ && r.msg == WM_COMMAND) out.push_back(SHORT1FROMMP(r.mp1));
    return out;
  }
  // The client's WM_MENUSELECTs in order: the item's id, with "!" when the
  // item was chosen rather than only highlighted.
  std::vector<std::string> highlights() {
    std::lock_guard<std::mutex> g(g_received_lock);
    std::vector<std::string> out;
    for (auto& r : g_received)
      if (r.hwnd == client_ && r.msg == WM_MENUSELECT)
        out.push_back(std::to_string(SHORT1FROMMP(r.mp1)) + (SHORT2FROMMP(r.mp1) ? "!" : ""));
    return out;
  }
  static std::vector<std::string> without_menuselect(std::vector<std::string> log) {
    std::erase_if(log, [](const std::string& m) { return m.ends_with(" 0x34"); });
    return log;
  }
  bool tracking_ended() {
    // Keys reach the client again once no menu is tracked.
    clear_received();
    driver_.chr('z');
    driver_.wait_idle();
    return !messages_of(client_, WM_CHAR, WM_CHAR).empty();
  }
  HWND frame_ = 0, client_ = 0, bar_ = 0, sub_ = 0;
};

TEST_F(MenuTracking, APulldownOpensUnderItsItemAsADesktopWindowAndAClickChooses) {
  ASSERT_TRUE(driver_.menu(frame_, {kViewMenu, kCmdQualify}));
  std::vector<std::string> by_driver = take_spied();
  const std::vector<std::string> want_highlights = {"5014", "5015", "5015!"};
  EXPECT_EQ(highlights(), want_highlights);
  clear_received();

  click(at(bar_, 10, 5));  // "View"
  EXPECT_TRUE(WinIsWindowVisible(sub_));
  EXPECT_EQ(WinQueryWindow(sub_, QW_PARENT), HWND_DESKTOP);
  SWP bar, sub;
  WinQueryWindowPos(bar_, &bar);
  WinQueryWindowPos(sub_, &sub);
  POINTL bar_corner = at(bar_, 0, 0);
  EXPECT_EQ(sub.x, bar_corner.x);
  EXPECT_EQ(sub.y + sub.cy, bar_corner.y);  // hangs from the bar
  EXPECT_EQ(sub.cy, 3 * 20);  // Qualification, a separator, Sort
  // It is the window under the pointer now.
  POINTL q = row_of(sub_, 0);
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &q, TRUE), sub_);

  click(row_of(sub_, 0));  // "Qualification"
  EXPECT_FALSE(WinIsWindowVisible(sub_));
  EXPECT_EQ(WinQueryWindow(sub_, QW_PARENT), HWND_OBJECT);
  EXPECT_EQ(take_spied(), by_driver);
  EXPECT_EQ(highlights(), want_highlights);
  EXPECT_EQ(commands(), std::vector<USHORT>{kCmdQualify});
  EXPECT_TRUE(tracking_ended());
}

TEST_F(MenuTracking, HoveringSendsMenuSelectOncePerNewHighlight) {
  click(at(bar_, 10, 5));  // View opens
  ASSERT_TRUE(WinIsWindowVisible(sub_));
  clear_received();
  struct Row {
    const char* name;
    int row;                    // of the View column; -1: below it, outside
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"onto Qualification", 0, {"5015"}},
      {"again on it: nothing new", 0, {}},
      {"the separator is highlighted by nobody", 1, {}},
      {"onto Sort, whose column opens with nothing highlighted", 2, {"5017"}},
      {"outside every menu: nothing", -1, {}},
      {"back to Qualification", 0, {"5015"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    clear_received();
    POINTL p = r.row >= 0 ? row_of(sub_, r.row) : at(client_, 300, 20);
    driver_.move(p.x, p.y);
    driver_.wait_idle();
    EXPECT_EQ(highlights(), r.want);
    // mp2 is the menu that holds the item.
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& m : g_received)
      if (m.hwnd == client_ && m.msg == WM_MENUSELECT) {
        EXPECT_EQ(HWNDFROMMP(m.mp2), sub_);
      }
  }
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  EXPECT_TRUE(tracking_ended());
}

TEST_F(MenuTracking, KeysWalkTheBarTheColumnsAndTheCascades) {
  // F10 or Alt enters menu mode (one WM_SYSCOMMAND to the frame; Alt itself
  // reaches the client as it goes down); then come what the driver's call
  // sends and the last key's release, which reaches the client again. Each
  // item the keys pass on the way is highlighted too: WM_MENUSELECT, which
  // the spy logs here leave out and `highlights` lists.
  struct Row {
    const char* name;
    std::vector<USHORT> path;  // for the driver
    std::vector<std::string> before;  // what the keys send first
    std::function<void(Driver&)> keys;
    USHORT command;
    std::vector<std::string> by_driver, by_keys;  // highlights
  };
  const Row rows[] = {
      {"arrows, skipping the separator, into the cascade",
       {kViewMenu, kSortMenu, kCmdDescending},
       {"w0 0x21"},
       [](Driver& d) {
         d.key(VK_F10);
         d.key(VK_DOWN);  // opens View on Qualification
         d.key(VK_DOWN);  // Sort
         d.key(VK_RIGHT);  // opens Sort on Ascending
         d.key(VK_DOWN);
         d.key(VK_ENTER);
       },
       kCmdDescending,
       {"5014", "5017", "5019", "5019!"},
       {"5014", "5015", "5017", "5018", "5019", "5019!"}},
      {"Alt, then mnemonics",
       {kViewMenu, kCmdQualify},
       {"w1 0x7A", "w0 0x7A", "w0 0x21"},
       [](Driver& d) {
         d.key(VK_ALT);
         d.chr('v');
         d.chr('Q');
       },
       kCmdQualify,
       {"5014", "5015", "5015!"},
       {"5014", "5015", "5015!"}},
      {"Alt+V held together, then a mnemonic",
       {kViewMenu, kCmdQualify},
       {"w1 0x7A", "w0 0x7A", "w0 0x21"},  // Alt, then V as SC_APPMENU
       [](Driver& d) {
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_ALT);
         d.chr('V', KC_ALT | KC_SHIFT);
         d.key_event(KC_VIRTUALKEY | KC_SCANCODE | KC_ALT | KC_KEYUP | KC_PREVDOWN, 0, VK_ALT);
         d.chr('q');
       },
       kCmdQualify,
       {"5014", "5015", "5015!"},
       {"5014", "5015", "5015!"}},
      {"along the bar with an open column, wrapping",
       {kCmdFind},
       {"w0 0x21", "w0 0x33", "w1 0x33"},  // View opened on the way
       [](Driver& d) {
         d.key(VK_F10);
         d.key(VK_DOWN);  // View open
         d.key(VK_LEFT);  // wraps to Locked, which opens nothing
         d.key(VK_LEFT);  // Find
         d.key(VK_ENTER);
       },
       kCmdFind,
       {"4987", "4987!"},
       {"5014", "5015", "4990", "4987", "4987!"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    clear_received();
    take_spied();
    ASSERT_TRUE(driver_.menu(frame_, r.path));
    std::vector<std::string> want = without_menuselect(take_spied());
    EXPECT_EQ(highlights(), r.by_driver);
    want.insert(want.begin(), r.before.begin(), r.before.end());
    want.insert(want.end(), {"w1 0x7A", "w0 0x7A"});
    clear_received();
    r.keys(driver_);
    EXPECT_EQ(without_menuselect(take_spied()), want);
    EXPECT_EQ(highlights(), r.by_keys);
    EXPECT_EQ(commands(), std::vector<USHORT>{r.command});
    EXPECT_FALSE(WinIsWindowVisible(sub_));
    EXPECT_TRUE(tracking_ended());
  }
}

TEST_F(MenuTracking, EscClosesOneLevelAtATimeAndDisabledItemsStayOpen) {
  driver_.key(VK_F10);
  driver_.key(VK_DOWN);
  driver_.wait_idle();
  EXPECT_TRUE(WinIsWindowVisible(sub_));
  driver_.key(VK_ESC);
  driver_.wait_idle();
  EXPECT_FALSE(WinIsWindowVisible(sub_));
  // Still in menu mode: Locked is disabled, Enter on it leaves the bar tracked.
  driver_.key(VK_LEFT);
  driver_.key(VK_ENTER);
  driver_.key(VK_ESC);
  take_spied();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(messages_of(client_, WM_MENUEND, WM_MENUEND).size(), 1u);  // once, when it ended
  EXPECT_TRUE(tracking_ended());
}

TEST_F(MenuTracking, APressOutsideOrOnTheOpenItemAgainDismisses) {
  for (POINTL outside : {at(client_, 50, 50), at(bar_, 10, 5)}) {
    click(at(bar_, 10, 5));
    ASSERT_TRUE(WinIsWindowVisible(sub_));
    clear_received();
    click(outside);
    EXPECT_FALSE(WinIsWindowVisible(sub_));
    // The press went to the menu, not to the client under it.
    EXPECT_TRUE(messages_of(client_, WM_BUTTON1DOWN, WM_BUTTON1DOWN).empty());
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(tracking_ended());
  }
}

TEST_F(MenuTracking, TheSystemMenuOpensFromItsIconAndFromShiftEsc) {
  HWND sys = WinWindowFromID(frame_, FID_SYSMENU);
  HWND sys_sub = submenu(sys, SC_SYSMENU);
  ASSERT_TRUE(driver_.sysmenu(frame_, SC_TASKMANAGER));
  std::vector<std::string> by_driver = take_spied();
  // Restore Move Size Minimize Maximize Hide - Close - Window list: the tenth row.
  click(at(sys, 3, 3));
  ASSERT_TRUE(WinIsWindowVisible(sys_sub));
  click(row_of(sys_sub, 9));
  EXPECT_EQ(take_spied(), by_driver);

  driver_.key(VK_ESC, KC_SHIFT);
  driver_.wait_idle();
  EXPECT_TRUE(WinIsWindowVisible(sys_sub));
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  EXPECT_FALSE(WinIsWindowVisible(sys_sub));
  EXPECT_TRUE(tracking_ended());
}

TEST_F(MenuTracking, APopupMenuTracksInputWhenLeftUp) {
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  ASSERT_NE(popup, 0u);
  HWND view = submenu(popup, kViewMenu);
  struct Row {
    const char* name;
    ULONG flags;
    std::function<void(Driver&, HWND)> input;
    USHORT command;  // 0: dismissed
  };
  // The menu's bottom left corner is at (300, 300): View, Find, Locked from the top.
  const Row rows[] = {
      {"a click on Find", 0, [](Driver& d, HWND) { d.click(310, 330); }, kCmdFind},
      {"a click on the disabled item, then Esc", 0,
       [](Driver& d, HWND) {
         d.click(310, 310);
         d.key(VK_ESC);
       },
       0},
      {"keys into the submenu", PU_KEYBOARD,
       [](Driver& d, HWND) {
         d.key(VK_RIGHT);  // View is highlighted: its column opens
         d.key(VK_ENTER);
       },
       kCmdQualify},
      {"a press outside it, on the client", 0, [](Driver& d, HWND) { d.click(150, 150); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    driver_.wait_idle();
    clear_received();
    HWND seen = 0;
    driver_.popup_input([&](HWND menu) {
      seen = menu;
      r.input(driver_, menu);
    });
    ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client_, popup, 300, 300, 0, r.flags));
    EXPECT_EQ(seen, popup);
    driver_.wait_idle();
    EXPECT_FALSE(WinIsWindowVisible(popup));
    EXPECT_FALSE(WinIsWindowVisible(view));
    EXPECT_EQ(WinQueryWindow(popup, QW_PARENT), HWND_OBJECT);
    EXPECT_EQ(commands(), r.command ? std::vector<USHORT>{r.command} : std::vector<USHORT>{});
    EXPECT_EQ(messages_of(client_, WM_MENUEND, WM_MENUEND).size(), 1u);
    EXPECT_TRUE(tracking_ended());
  }
  EXPECT_TRUE(driver_.failures().empty());
}

}  // namespace
}  // namespace pmtest
