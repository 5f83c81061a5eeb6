// The window detector: for each kind of fault, a small window showing it is
// found with that kind on the offending control, and the same window made
// right gives no finding at all.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "pm_record.h"
#include "pm_test_util.h"

namespace pmtest {
namespace {

// Checks the window detector (detect_window) against small windows built to show one fault each,
// and against the same windows put right. The Detect fixture installs a resource provider that
// serves two menu templates. frame() then creates a 300 x 200 titled window and keeps its client
// in client_. Each case's build lambda adds controls to that client or to the frame. The test
// waits until the driver is idle, runs the detector and expects either the named finding kind on
// control kBad or no findings at all. The subclass procedures below repaint stock controls without
// their disabled look or check marks, to provoke those findings.
constexpr USHORT kFrame = 300, kBad = 301, kOther = 302, kGroup = 303;
// kMenuColumn is the id of the bar item holding the column; MM_QUERYITEM looks it up to reach the
// column's window.
constexpr USHORT kMenuCmdA = 310, kMenuCmdB = 311, kMenuCmdC = 312, kMenuColumn = 313;

// A menu bar with one column: A, separator, B, C (C checked); the faulty
// column has a second separator after the first.
const PMMENUITEM kGoodMenuItems[] = {
    {0, kMenuColumn, MIS_TEXT | MIS_SUBMENU, 0, "~Edit", 0, 0},
    {1, kMenuCmdA, MIS_TEXT, 0, "~Alpha", 0, 0},
    {1, 0, MIS_SEPARATOR, 0, nullptr, 0, 0},
    {1, kMenuCmdB, MIS_TEXT, 0, "~Beta", 0, 0},
    {1, kMenuCmdC, MIS_TEXT, MIA_CHECKED, "~Gamma", 0, 0},
};
// Identical to kGoodMenuItems except for one extra separator, so only the double-separator finding
// tells the two apart; the leading 0 or 1 places an item on the bar or in the column.
const PMMENUITEM kDoubleMenuItems[] = {
    {0, kMenuColumn, MIS_TEXT | MIS_SUBMENU, 0, "~Edit", 0, 0},
    {1, kMenuCmdA, MIS_TEXT, 0, "~Alpha", 0, 0},
    {1, 0, MIS_SEPARATOR, 0, nullptr, 0, 0},
    {1, 0, MIS_SEPARATOR, 0, nullptr, 0, 0},
    {1, kMenuCmdB, MIS_TEXT, 0, "~Beta", 0, 0},
    {1, kMenuCmdC, MIS_TEXT, MIA_CHECKED, "~Gamma", 0, 0},
};
// These ids go to WinCreateStdWindow as its resource id, so FCF_MENU loads them through find_menu.
constexpr USHORT kGoodMenu = 320, kDoubleMenu = 321;
// The item counts come from sizeof, so adding or removing an item needs no count edited by hand.
const PMMENUTEMPLATE kGoodMenuT{kGoodMenu, kGoodMenuItems, sizeof kGoodMenuItems / sizeof kGoodMenuItems[0]};
const PMMENUTEMPLATE kDoubleMenuT{kDoubleMenu, kDoubleMenuItems, sizeof kDoubleMenuItems / sizeof kDoubleMenuItems[0]};
// Any id other than the two menus gets nullptr.
const PMMENUTEMPLATE* find_menu(HMODULE, ULONG id) {
  return id == kGoodMenu ? &kGoodMenuT : id == kDoubleMenu ? &kDoubleMenuT : nullptr;
}
// Only the menu slot is filled; every other resource kind gets nullptr.
const PMRESOURCEPROVIDER kMenus{nullptr, find_menu, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A static that draws its text black whatever its state, as statics did
// before they had a disabled look.
PFNWP g_static_proc = nullptr;
// Every message but WM_PAINT goes to the procedure that WinSubclassWindow returned, saved in
// g_static_proc. The paint ignores WS_DISABLED, so a disabled label looks enabled.
MRESULT EXPENTRY black_static(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return g_static_proc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  WinFillRect(hps, &r, SYSCLR_DIALOGBACKGROUND);
  // The zeroed buffer limits the text read to its 128 bytes and keeps it terminated for strlen.
  char text[128] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  WinDrawText(hps, LONG(std::strlen(text)), text, &r, CLR_BLACK, SYSCLR_DIALOGBACKGROUND, DT_LEFT | DT_VCENTER);
  WinEndPaint(hps);
  return nullptr;
}

// An entry field that paints its inside in the field colour whatever its
// state, as fields did before they had a disabled look.
PFNWP g_entry_proc = nullptr;
// The paint draws no text and no grey, so a disabled empty field looks editable.
MRESULT EXPENTRY editable_entry(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return g_entry_proc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  WinFillRect(hps, &r, SYSCLR_ENTRYFIELD);
  WinEndPaint(hps);
  return nullptr;
}

// A slider that fills its shaft with the shadow colour whatever its state,
// as sliders did before they had a disabled look.
PFNWP g_slider_proc = nullptr;
// The paint ignores WS_DISABLED, so the shaft looks live.
MRESULT EXPENTRY live_slider(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return g_slider_proc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  WinFillRect(hps, &r, SYSCLR_DIALOGBACKGROUND);
  // For a 160 x 30 slider, mid is 15 and the shaft spans x 6..154 and y 12..18.
  const LONG mid = (r.yBottom + r.yTop) / 2;
  RECTL shaft{r.xLeft + 6, mid - 3, r.xRight - 6, mid + 3};
  WinFillRect(hps, &shaft, SYSCLR_SHADOW);
  WinEndPaint(hps);
  return nullptr;
}

// A column menu that paints its items and then covers its check column,
// as menus did before they drew check marks.
PFNWP g_menu_proc = nullptr;
// The original procedure paints first, including any check mark. Then x 1..15 is filled with the
// menu colour over the full height but one pixel, hiding the marks. A fresh WinGetPS is used
// because the original's paint has already ended.
MRESULT EXPENTRY markless_menu(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT r = g_menu_proc(hwnd, msg, mp1, mp2);
  if (msg == WM_PAINT) {
    HPS hps = WinGetPS(hwnd);
    RECTL all;
    WinQueryWindowRect(hwnd, &all);
    RECTL col{1, 1, 15, all.yTop - 1};
    WinFillRect(hps, &col, SYSCLR_MENU);
    WinReleasePS(hps);
  }
  return r;
}

class Detect : public PmTest {
 protected:
  // The provider must be set before frame() loads a menu through it.
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kMenus);
  }
  // The provider is cleared before the base teardown, so later tests do not see these menus.
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }

 public:
  // A dialog-like frame of 300 x 200 with a title bar (and a menu when one
  // is named); its client is a dialog-coloured window.
  HWND frame(USHORT menu = 0) {
    // FCF_MENU is added only when a menu id is given; 0 means no menu.
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER | (menu ? FCF_MENU : 0);
    HWND client = 0;
    // The client is a WC_STATIC with SS_BKGNDRECT, which gives the dialog-coloured client. Without
    // a menu, the resource id falls back to kFrame.
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_STATIC, "Detector", SS_BKGNDRECT, 0, menu ? menu : kFrame,
                                &client);
    // Moving, sizing, showing, activating and raising the frame in one call makes it both the
    // window pictured and the one that receives the driver's keys.
    WinSetWindowPos(f, HWND_TOP, 50, 50, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    client_ = client;
    return f;
  }
  // WS_VISIBLE is always added. The parent is also the owner, and the control goes on top of its
  // siblings.
  HWND ctl(HWND parent, PCSZ cls, const char* text, ULONG style, LONG x, LONG y, LONG cx, LONG cy, USHORT id) {
    return WinCreateWindow(parent, cls, text, WS_VISIBLE | style, x, y, cx, cy, parent, HWND_TOP, id, nullptr,
                           nullptr);
  }
  // The list box always gets id kBad, and its items read "Item 1" to "Item N". At 58 high with 10
  // items its last visible row is cut; at 50 high its rows are whole.
  HWND list(HWND parent, LONG x, LONG y, LONG cx, LONG cy, int items, const char* item = "Item") {
    HWND l = ctl(parent, WC_LISTBOX, "", 0, x, y, cx, cy, kBad);
    for (int i = 0; i < items; ++i) {
      std::string t = std::string(item) + " " + std::to_string(i + 1);
      WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()));
    }
    return l;
  }
  // Set by each frame() call, so it names only the most recent frame's client.
  HWND client_ = 0;
};

// build receives the fixture and the new frame and client, and must leave any faulty control under
// id kBad.
struct Case {
  const char* what;
  const char* kind;  // the kind the faulty window shows; nullptr: none
  std::function<void(Detect&, HWND frame, HWND client)> build;
};

TEST_F(Detect, EachFaultIsFoundAndItsMendedWindowIsClean) {
  const Case cases[] = {
      {"a label too narrow for its text", "cut-text",
       [](Detect& t, HWND, HWND c) { t.ctl(c, WC_STATIC, "Compatibility", SS_TEXT, 10, 100, 40, 20, kBad); }},
      {"the label wide enough", nullptr,
       [](Detect& t, HWND, HWND c) { t.ctl(c, WC_STATIC, "Compatibility", SS_TEXT, 10, 100, 160, 20, kBad); }},
      {"a label lower than its font", "cut-text",
       [](Detect& t, HWND, HWND c) { t.ctl(c, WC_STATIC, "Name", SS_TEXT, 10, 100, 160, 9, kBad); }},
      {"a wrapped label with more lines than room", "cut-text",
       [](Detect& t, HWND, HWND c) {
         // At 120 wide this text wraps to more lines than 20 pixels can hold.
         t.ctl(c, WC_STATIC, "Update the configuration file and restart the system", SS_TEXT | DT_WORDBREAK, 10, 60,
               120, 20, kBad);
       }},
      {"the wrapped label with room for its lines", nullptr,
       [](Detect& t, HWND, HWND c) {
         // The same text with 100 pixels of height has room for all its wrapped lines.
         t.ctl(c, WC_STATIC, "Update the configuration file and restart the system", SS_TEXT | DT_WORDBREAK, 10, 20,
               120, 100, kBad);
       }},
      {"a mnemonic's mark takes no room", nullptr,
       [](Detect& t, HWND, HWND c) {
         // The label is first created wider than needed and then narrowed below.
         HWND s = t.ctl(c, WC_STATIC, "~Name", SS_TEXT | DT_MNEMONIC, 10, 100, 100, 20, kBad);
         RECTL r{0, 0, 200, 40};
         HPS hps = WinGetPS(s);
         // DT_QUERYEXTENT measures "Name" without the tilde and returns the extent in r without
         // drawing.
         WinDrawText(hps, 4, const_cast<PCH>("Name"), &r, 0, 0, DT_LEFT | DT_TOP | DT_QUERYEXTENT);
         WinReleasePS(hps);
         // The width is set to exactly the text's extent, so a detector that counted the tilde
         // would report cut-text.
         WinSetWindowPos(s, 0, 0, 0, r.xRight - r.xLeft, 20, SWP_SIZE);
       }},
      {"a check box whose caption runs past it", "cut-text",
       [](Detect& t, HWND, HWND c) {
         t.ctl(c, WC_BUTTON, "Preload compiler components", BS_AUTOCHECKBOX, 10, 100, 90, 20, kBad);
       }},
      {"the check box wide enough", nullptr,
       [](Detect& t, HWND, HWND c) {
         t.ctl(c, WC_BUTTON, "Preload compiler components", BS_AUTOCHECKBOX, 10, 100, 250, 20, kBad);
       }},
      {"a group box whose title runs past it", "cut-text",
       [](Detect& t, HWND, HWND c) {
         t.ctl(c, WC_STATIC, "Preprocessor options", SS_GROUPBOX, 10, 10, 60, 120, kBad);
       }},
      {"a list box whose last row is cut", "cut-text", [](Detect& t, HWND, HWND c) { t.list(c, 10, 10, 150, 58, 10); }},
      {"a list box of whole rows", nullptr, [](Detect& t, HWND, HWND c) { t.list(c, 10, 10, 150, 50, 10); }},
      {"a list box whose item runs past its rows", "cut-text",
       [](Detect& t, HWND, HWND c) { t.list(c, 10, 10, 80, 50, 2, "A long item that does not fit"); }},
      {"a control outside its parent", "outside-parent",
       [](Detect& t, HWND, HWND c) { t.ctl(c, WC_BUTTON, "OK", 0, 240, 10, 80, 24, kBad); }},
      {"a control under the title bar", "under-title",
       [](Detect& t, HWND f, HWND) {
         RECTL r;
         WinQueryWindowRect(f, &r);
         // The field is a child of the frame itself, and r.yTop - 20 places it across the title
         // bar.
         t.ctl(f, WC_ENTRYFIELD, "main", ES_READONLY, 20, r.yTop - 20, 200, 16, kBad);
       }},
      {"two buttons overlapping", "overlap",
       [](Detect& t, HWND, HWND c) {
         // One covers x 10..90, y 10..34 and Two covers x 60..140, y 20..44, so they share x
         // 60..90, y 20..34.
         t.ctl(c, WC_BUTTON, "One", 0, 10, 10, 80, 24, kOther);
         t.ctl(c, WC_BUTTON, "Two", 0, 60, 20, 80, 24, kBad);
       }},
      {"buttons side by side in a group box", nullptr,
       [](Detect& t, HWND, HWND c) {
         // The buttons lie at x 10..90 and 100..180 and do not touch; their lying inside the group
         // box must not count as overlap.
         t.ctl(c, WC_STATIC, "Options", SS_GROUPBOX, 5, 5, 200, 80, kGroup);
         t.ctl(c, WC_BUTTON, "One", 0, 10, 10, 80, 24, kOther);
         t.ctl(c, WC_BUTTON, "Two", 0, 100, 10, 80, 24, kBad);
       }},
      {"a label drawn in its background colour", "drew-nothing",
       [](Detect& t, HWND, HWND c) {
         HWND s = t.ctl(c, WC_STATIC, "Invisible", SS_TEXT, 10, 100, 160, 20, kBad);
         // The same colour for text and background makes the label's pixels indistinguishable from
         // its background.
         ULONG grey = 0xCCCCCC;
         WinSetPresParam(s, PP_FOREGROUNDCOLOR, sizeof grey, &grey);
         WinSetPresParam(s, PP_BACKGROUNDCOLOR, sizeof grey, &grey);
       }},
      {"a disabled label drawn in black", "disabled-looks-enabled",
       [](Detect& t, HWND, HWND c) {
         HWND s = t.ctl(c, WC_STATIC, "Linker parameters", SS_TEXT | WS_DISABLED, 10, 100, 160, 20, kBad);
         // The window is invalidated after subclassing so that the next paint goes through
         // black_static.
         g_static_proc = WinSubclassWindow(s, black_static);
         WinInvalidateRect(s, nullptr, FALSE);
       }},
      {"an empty disabled field drawn on the field colour", "disabled-looks-enabled",
       [](Detect& t, HWND, HWND c) {
         HWND e = t.ctl(c, WC_ENTRYFIELD, "", WS_DISABLED, 10, 70, 160, 20, kBad);
         g_entry_proc = WinSubclassWindow(e, editable_entry);
         WinInvalidateRect(e, nullptr, FALSE);
       }},
      {"a disabled slider whose shaft is filled as when enabled", "disabled-looks-enabled",
       [](Detect& t, HWND, HWND c) {
         HWND s = t.ctl(c, WC_SLIDER, "", SLS_HORIZONTAL | WS_DISABLED, 10, 100, 160, 30, kBad);
         g_slider_proc = WinSubclassWindow(s, live_slider);
         WinInvalidateRect(s, nullptr, FALSE);
       }},
      {"a disabled slider drawn grey", nullptr,
       [](Detect& t, HWND, HWND c) {
         t.ctl(c, WC_SLIDER, "", SLS_HORIZONTAL | WS_DISABLED, 10, 100, 160, 30, kBad);
       }},
      {"a disabled label and field drawn grey", nullptr,
       [](Detect& t, HWND, HWND c) {
         t.ctl(c, WC_STATIC, "Linker parameters", SS_TEXT | WS_DISABLED, 10, 100, 160, 20, kBad);
         t.ctl(c, WC_ENTRYFIELD, "/NOI", WS_DISABLED, 10, 70, 160, 20, kOther);
         // Each control gets its own id, so any finding names a single control.
         t.ctl(c, WC_ENTRYFIELD, "", WS_DISABLED, 180, 70, 100, 20, kOther + 10);
         t.ctl(c, WC_BUTTON, "Inlining", BS_AUTOCHECKBOX | WS_DISABLED, 10, 40, 160, 20, kGroup);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh frame, destroyed at its end, so no case sees another's controls.
    HWND f = frame();
    c.build(*this, f, client_);
    // Waiting for idle lets all pending paints finish before the detector looks.
    driver_.wait_idle();
    std::vector<Finding> found = detect_window(f);
    // Pictures are optional; the index makes the name, so the third case saves detect-2.png.
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
      save_window_png(f, std::string(shots) + "/detect-" + std::to_string(&c - cases) + ".png");
    std::string all;
    for (const Finding& x : found) all += format_finding(x) + "\n";
    if (!c.kind) {
      EXPECT_TRUE(found.empty()) << all;
    } else {
      // An overlap is told once, on either control of the pair.
      bool hit = false;
      for (const Finding& x : found)
        hit |= x.kind == c.kind && (x.id == kBad || x.reason.find(" " + std::to_string(kBad) + " ") != std::string::npos);
      EXPECT_TRUE(hit) << "wanted " << c.kind << " on " << kBad << ", found:\n" << all;
    }
    WinDestroyWindow(f);
    driver_.wait_idle();
  }
}

// Menus: separators are looked at in every column, pulled down or not; a
// checked item's mark in the column that is up.
TEST_F(Detect, MenusWithStraySeparatorsOrUnmarkedChecks) {
  // cover_marks subclasses the column with markless_menu, and pull_down opens the column before
  // detection.
  struct MenuCase {
    const char* what;
    USHORT menu;
    bool cover_marks;
    bool pull_down;
    const char* kind;
  } cases[] = {
      {"two separators in a row", kDoubleMenu, false, true, "double-separator"},
      {"a checked item drawn without its mark", kGoodMenu, true, true, "unmarked-check"},
      {"one separator, the mark drawn", kGoodMenu, false, true, nullptr},
      // A program may fill a submenu as it opens: closed, it is not judged.
      {"two separators in a closed menu", kDoubleMenu, false, false, nullptr},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    HWND f = frame(c.menu);
    driver_.wait_idle();
    // FID_MENU gives the frame's menu bar.
    HWND bar = WinWindowFromID(f, FID_MENU);
    MENUITEM column{};
    // FALSE keeps the query to the bar's own items; the reply's hwndSubMenu is the column's
    // window.
    ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kMenuColumn, FALSE), MPFROMP(&column)));
    // The column is subclassed before it is pulled down, so its first paint already hides the
    // marks.
    if (c.cover_marks) g_menu_proc = WinSubclassWindow(column.hwndSubMenu, markless_menu);
    if (c.pull_down) {
      // F10 activates the bar and Down opens its column.
      driver_.key(VK_F10);
      driver_.key(VK_DOWN);
    }
    driver_.wait_idle();
    // Checking the column's visibility confirms the case really judges an open or a closed column.
    ASSERT_EQ(bool(WinIsWindowVisible(column.hwndSubMenu)), c.pull_down);
    std::vector<Finding> found = detect_window(f);
    std::string all;
    for (const Finding& x : found) all += format_finding(x) + "\n";
    if (!c.kind) {
      EXPECT_TRUE(found.empty()) << all;
    } else {
      bool hit = false;
      for (const Finding& x : found) hit |= x.kind == c.kind;
      EXPECT_TRUE(hit) << "wanted " << c.kind << ", found:\n" << all;
    }
    if (c.pull_down) {
      // The two Esc presses undo the F10 and Down before the frame is destroyed.
      driver_.key(VK_ESC);
      driver_.key(VK_ESC);
    }
    driver_.wait_idle();
    WinDestroyWindow(f);
    driver_.wait_idle();
  }
}

}  // namespace
}  // namespace pmtest
