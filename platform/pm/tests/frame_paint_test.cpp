// The frame controls as drawn: render_window of a frame checked pel by pel
// against a model of where the border, title bar, buttons and menu bar lie
// and what colours the default scheme gives them.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "pm_record.h"
#include "pm_test_util.h"
#include "test_resources.h"

namespace pmtest {
namespace {

// The default colour scheme, as RGB.
constexpr uint32_t kFrameLine = 0x808080, kBand = 0xCCCCCC, kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr uint32_t kActiveTitle = 0x000080, kInactiveTitle = 0x808080, kInactiveTitleText = 0xCCCCCC;
constexpr uint32_t kButtonLight = 0xFFFFFF, kButtonDark = 0x808080, kFace = 0xCCCCCC;
constexpr uint32_t kMenu = 0xCCCCCC, kMenuHilite = 0x000080, kDisabled = 0x808080;

using Image = WindowPicture;

Image render(HWND hwnd) { return Image(hwnd); }

class FramePaint : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    PmSetResourceProvider(&kResources);
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  HWND make(ULONG fcf, const char* title, LONG x = 100, LONG y = 100) {
    HWND client = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", title, 0, 0, kMain, &client);
    WinSetWindowPos(f, HWND_TOP, x, y, kCx, kCy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    driver_.wait_idle();
    return f;
  }
  static LONG sv(LONG i) { return WinQuerySysValue(HWND_DESKTOP, i); }

 public:
  static constexpr LONG kCx = 400, kCy = 300;
};

// The model's rectangles of a frame of kCx by kCy with border b.
struct Layout {
  LONG b, title_h, button_w, menu_h;
  RECTL sysmenu() const { return RECTL{b, top() - title_h, b + button_w, top()}; }
  RECTL button(int from_right) const {  // 0: the rightmost
    return RECTL{FramePaint::kCx - b - (from_right + 1) * button_w, top() - title_h,
                 FramePaint::kCx - b - from_right * button_w, top()};
  }
  RECTL title(int buttons_right) const {
    return RECTL{b + button_w, top() - title_h, FramePaint::kCx - b - buttons_right * button_w, top()};
  }
  RECTL bar() const { return RECTL{b, top() - title_h - menu_h, FramePaint::kCx - b, top() - title_h}; }
  LONG top() const { return FramePaint::kCy - b; }
};

// A raised button: light top and left edge, dark bottom and right edge, a
// face between (sunken: the edges swap).
void expect_button(const Image& im, RECTL r, bool sunken, const char* what) {
  uint32_t lit = sunken ? kButtonDark : kButtonLight, shade = sunken ? kButtonLight : kButtonDark;
  EXPECT_EQ(im.at(r.xLeft + 3, r.yTop - 1), lit) << what << " top edge";
  EXPECT_EQ(im.at(r.xLeft, r.yTop - 3), lit) << what << " left edge";
  EXPECT_EQ(im.at(r.xRight - 3, r.yBottom), shade) << what << " bottom edge";
  EXPECT_EQ(im.at(r.xRight - 1, r.yBottom + 3), shade) << what << " right edge";
  EXPECT_EQ(im.at(r.xLeft + 2, r.yTop - 2), kFace) << what << " face";
}

TEST_F(FramePaint, BordersTitleBarAndButtonsLieWhereTheLayoutPutsThem) {
  struct Case {
    const char* name;
    ULONG fcf;
    LONG border;             // from the system values, by style
    bool inner_line;         // a sizing border is outlined inside too
    uint32_t band;           // the border's colour between its lines
    int buttons;             // min/max buttons at the right of the title bar
  };
  const LONG size_b = sv(SV_CXSIZEBORDER), dlg_b = sv(SV_CXDLGFRAME), thin_b = sv(SV_CXBORDER);
  const Case cases[] = {
      {"sizing, min/max, menu", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU, size_b, true,
       kBand, 2},
      {"dialog border, no buttons", FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, dlg_b, false, kBand, 0},
      {"thin border, max only", FCF_TITLEBAR | FCF_SYSMENU | FCF_BORDER | FCF_MAXBUTTON, thin_b, false, kFrameLine,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND f = make(c.fcf, "Title");
    Image im = render(f);
    ASSERT_EQ(im.cx, kCx);
    ASSERT_EQ(im.cy, kCy);
    const LONG b = c.border, mid_y = kCy / 3, mid_x = kCx / 2;
    Layout l{b, sv(SV_CYTITLEBAR), sv(SV_CXMINMAXBUTTON), (c.fcf & FCF_MENU) ? sv(SV_CYMENU) : 0};
    // The border: an outline, the band, then (sizing) an inner outline, then
    // the client, which draws nothing and so shows the window colour.
    for (LONG i = 0; i <= b; ++i) {
      uint32_t want = i == 0 ? kFrameLine : i == b ? kWhite : (c.inner_line && i == b - 1) ? kFrameLine : c.band;
      EXPECT_EQ(im.at(i, mid_y), want) << "left, " << i << " in";
      EXPECT_EQ(im.at(kCx - 1 - i, mid_y), want) << "right, " << i << " in";
      EXPECT_EQ(im.at(mid_x, i), want) << "bottom, " << i << " in";
    }
    for (LONG i = 0; i < b; ++i)
      EXPECT_EQ(im.at(mid_x, kCy - 1 - i), i == 0 || (c.inner_line && i == b - 1) ? kFrameLine : c.band)
          << "top, " << i << " in";
    // The title bar: active colour, the title's pels white and centred.
    RECTL title = l.title(c.buttons);
    EXPECT_EQ(im.at(title.xLeft, title.yBottom), kActiveTitle);
    EXPECT_EQ(im.at(title.xRight - 1, title.yTop - 1), kActiveTitle);
    int area = int((title.xRight - title.xLeft) * (title.yTop - title.yBottom));
    int text = im.count(title, kWhite);
    EXPECT_GT(text, 0);
    EXPECT_EQ(im.count(title, kActiveTitle) + text, area) << "only the band and the title's pels";
    RECTL tb = im.box(title, kWhite);
    EXPECT_LE(std::abs((tb.xLeft + tb.xRight) - (title.xLeft + title.xRight)), 16) << "centred";
    EXPECT_LE(std::abs((tb.yBottom + tb.yTop) - (title.yBottom + title.yTop)), 6) << "centred";
    // The system-menu icon: a raised button with a bar across its middle.
    RECTL sys = l.sysmenu();
    expect_button(im, sys, false, "system menu");
    LONG sx = (sys.xLeft + sys.xRight) / 2, sy = (sys.yBottom + sys.yTop) / 2;
    EXPECT_EQ(im.at(sx, sy), kBlack);
    EXPECT_EQ(im.at(sx, sys.yTop - 4), kFace);
    // The buttons, rightmost first: maximize (outline), then minimize (square at the foot).
    for (int i = 0; i < c.buttons; ++i) {
      RECTL r = l.button(i);
      expect_button(im, r, false, i == 0 ? "maximize" : "minimize");
      LONG bx = (r.xLeft + r.xRight) / 2, by = (r.yBottom + r.yTop) / 2;
      EXPECT_EQ(im.at(bx, by), kFace) << "the symbol leaves the middle";
      if (i == 0) {
        EXPECT_EQ(im.at(r.xLeft + 5, by), kBlack) << "maximize: left side of the outline";
        EXPECT_EQ(im.at(r.xLeft + 5, r.yTop - 6), kBlack) << "maximize: top left corner";
      } else {
        EXPECT_EQ(im.at(bx, r.yBottom + 6), kBlack) << "minimize: the square";
      }
    }
    // A menu bar below the title bar: the menu colour from border to border.
    if (c.fcf & FCF_MENU) {
      RECTL bar = l.bar();
      EXPECT_EQ(im.at(bar.xLeft, bar.yBottom), kMenu);
      EXPECT_EQ(im.at(bar.xRight - 1, bar.yTop - 1), kMenu);
      EXPECT_EQ(im.at(mid_x, bar.yBottom - 1), kWhite) << "the client starts below the bar";
    }
    WinDestroyWindow(f);
  }
}

TEST_F(FramePaint, TheTitleBarFollowsActivation) {
  const ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
  HWND first = make(fcf, "First", 50, 50);
  Layout l{sv(SV_CXSIZEBORDER), sv(SV_CYTITLEBAR), sv(SV_CXMINMAXBUTTON), 0};
  RECTL title = l.title(0);
  EXPECT_EQ(render(first).at(title.xLeft + 1, title.yBottom + 1), kActiveTitle);

  HWND second = make(fcf, "Second", 500, 400);
  Image im = render(first);
  EXPECT_EQ(im.at(title.xLeft + 1, title.yBottom + 1), kInactiveTitle);
  EXPECT_GT(im.count(title, kInactiveTitleText), 0) << "the title in the inactive text colour";
  EXPECT_EQ(im.count(title, kWhite), 0);
  EXPECT_EQ(render(second).at(title.xLeft + 1, title.yBottom + 1), kActiveTitle);

  WinSetActiveWindow(HWND_DESKTOP, first);
  driver_.wait_idle();
  EXPECT_EQ(render(first).at(title.xLeft + 1, title.yBottom + 1), kActiveTitle);
  EXPECT_EQ(render(second).at(title.xLeft + 1, title.yBottom + 1), kInactiveTitle);

  // A new title is drawn.
  WinSetWindowText(first, "A much longer title");
  driver_.wait_idle();
  RECTL wider = render(first).box(title, kWhite);
  EXPECT_GT(wider.xRight - wider.xLeft, 40);
  WinDestroyWindow(second);
  WinDestroyWindow(first);
}

// A title longer than its bar shows its start, clear of the system-menu
// button, and is cut at the right; a short one stays centred.
TEST_F(FramePaint, ATitleLongerThanItsBarShowsItsStart) {
  const ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
  HWND f = make(fcf, "Short");
  Layout l{sv(SV_CXSIZEBORDER), sv(SV_CYTITLEBAR), sv(SV_CXMINMAXBUTTON), 0};
  const RECTL title = l.title(0);
  RECTL text = render(f).box(title, kWhite);
  const LONG left = text.xLeft - title.xLeft, right = title.xRight - text.xRight;
  EXPECT_LE(std::abs(left - right), 3) << "a short title centred";
  WinSetWindowText(f, std::string(80, 'M').c_str());
  driver_.wait_idle();
  text = render(f).box(title, kWhite);
  EXPECT_GE(text.xLeft, title.xLeft + 2) << "the title's first letter cut by the bar's left end";
  EXPECT_LE(text.xLeft, title.xLeft + 6);
  EXPECT_GE(text.xRight, title.xRight - 2) << "the rest runs to the bar's right end";
  WinDestroyWindow(f);
}

TEST_F(FramePaint, ASizedFrameDrawsItsBorderAndTitleBarAtTheNewSize) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX, "Title");
  const LONG b = sv(SV_CXSIZEBORDER), h = sv(SV_CYTITLEBAR), w = sv(SV_CXMINMAXBUTTON);
  for (POINTL size : {POINTL{520, 360}, POINTL{260, 180}}) {
    SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
    ASSERT_TRUE(driver_.resize(f, size.x, size.y));
    driver_.wait_idle();
    Image im = render(f);
    ASSERT_EQ(im.cx, size.x);
    ASSERT_EQ(im.cy, size.y);
    for (LONG y : {LONG(1), size.y / 2, size.y - 2}) {
      EXPECT_EQ(im.at(0, y), kFrameLine) << y;
      EXPECT_EQ(im.at(size.x - 1, y), kFrameLine) << y;
      EXPECT_EQ(im.at(size.x - 2, y), kBand) << y;
    }
    EXPECT_EQ(im.at(size.x / 2, size.y - 1), kFrameLine);
    EXPECT_EQ(im.at(size.x / 2, 0), kFrameLine);
    EXPECT_EQ(im.at(size.x - 3 * b, size.y / 2), kWhite) << "the client, not an old border";
    EXPECT_EQ(im.at(b + w + 1, size.y - b - h), kActiveTitle) << "the title bar's bottom left";
    expect_button(im, RECTL{size.x - b - w, size.y - b - h, size.x - b, size.y - b}, false, "maximize");
  }
  WinDestroyWindow(f);
}

TEST_F(FramePaint, AMaximizedFrameShowsARestoreButtonThatRestores) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX, "Title");
  WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
  driver_.wait_idle();
  Image im = render(f);
  // The maximized frame's border lies off the screen; the buttons keep their
  // place against it.
  const LONG b = sv(SV_CXSIZEBORDER), w = sv(SV_CXMINMAXBUTTON), h = sv(SV_CYTITLEBAR);
  RECTL r{im.cx - b - w, im.cy - b - h, im.cx - b, im.cy - b};
  expect_button(im, r, false, "restore");
  EXPECT_EQ(im.at(r.xLeft + 5, r.yTop - 6), kFace) << "no longer the maximize outline's corner";
  EXPECT_EQ(im.at(r.xLeft + 5, r.yBottom + 5), kBlack) << "the front window's corner";
  EXPECT_EQ(im.at(r.xRight - 6, r.yTop - 6), kBlack) << "the back window's corner";

  // The button restores, and shows maximize again.
  POINTL p{r.xLeft + 10, r.yBottom + 10};
  WinMapWindowPoints(f, HWND_DESKTOP, &p, 1);
  driver_.click(p.x, p.y);
  driver_.wait_idle();
  SWP swp;
  WinQueryWindowPos(f, &swp);
  EXPECT_FALSE(swp.fl & SWP_MAXIMIZE);
  EXPECT_EQ(swp.cx, kCx);
  EXPECT_EQ(swp.cy, kCy);
  im = render(f);
  r = RECTL{kCx - b - w, kCy - b - h, kCx - b, kCy - b};
  EXPECT_EQ(im.at(r.xLeft + 5, r.yTop - 6), kBlack) << "the maximize outline's corner again";
  WinDestroyWindow(f);
}

TEST_F(FramePaint, TheMenuBarShowsItsItemsAndTheTrackedOne) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU, "Title");
  HWND bar = WinWindowFromID(f, FID_MENU);
  Layout l{sv(SV_CXSIZEBORDER), sv(SV_CYTITLEBAR), sv(SV_CXMINMAXBUTTON), sv(SV_CYMENU)};
  RECTL bar_r = l.bar();
  // Items are as wide as their text without the `~` (its advance in the
  // system font) and 16 more: "View", "Find\tCtrl+B", "Locked\tF3".
  auto advance = [&](const std::string& text) {
    HPS hps = WinGetPS(f);
    POINTL box[TXTBOX_COUNT] = {};
    GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.data()), TXTBOX_COUNT, box);
    WinReleasePS(hps);
    return box[TXTBOX_CONCAT].x;
  };
  LONG view_w = advance("View") + 16, find_w = advance("Find\tCtrl+B") + 16, locked_w = advance("Locked\tF3") + 16;
  auto item = [&](LONG from, LONG width) {
    return RECTL{bar_r.xLeft + from, bar_r.yBottom, bar_r.xLeft + from + width, bar_r.yTop};
  };
  RECTL view = item(0, view_w), find = item(view_w, find_w), locked = item(view_w + find_w, locked_w);
  Image im = render(f);
  EXPECT_EQ(im.count(view, kMenuHilite), 0);
  // Text in black from 8 pels in, the `~` dropped.
  RECTL t = im.box(view, kBlack);
  EXPECT_GT(im.count(view, kBlack), 0);
  EXPECT_GE(t.xLeft, view.xLeft + 8);
  EXPECT_LE(t.xRight, view.xLeft + 8 + advance("View"));
  // The mnemonic: the lowest row of ink lies under the first character only,
  // with text above it.
  LONG low = t.yBottom;
  RECTL under = im.box(RECTL{view.xLeft, low, view.xRight, low + 1}, kBlack);
  EXPECT_GE(under.xLeft, view.xLeft + 8);
  EXPECT_LE(under.xRight, view.xLeft + 8 + advance("V"));
  EXPECT_GT(im.count(RECTL{view.xLeft, low + 2, view.xRight, view.yTop}, kBlack), 0);
  // It lies where the font puts its underscore, one row clear of the
  // letter: the row above it is empty, the one above that holds the foot of
  // the "V".
  EXPECT_EQ(im.count(RECTL{under.xLeft, low + 1, under.xRight, low + 2}, kBlack), 0)
      << "the underline touches its letter";
  EXPECT_GT(im.count(RECTL{under.xLeft, low + 2, under.xRight, low + 3}, kBlack), 0)
      << "the underline hangs below its letter";
  // The tab and what follows it are not in the bar.
  EXPECT_LE(im.box(find, kBlack).xRight, find.xLeft + 8 + advance("Find"));
  // A disabled item is grey, without black.
  EXPECT_GT(im.count(locked, kDisabled), 0);
  EXPECT_EQ(im.count(locked, kBlack), 0);

  // A press on View tracks the bar: its item is highlighted, its text white.
  POINTL p{view.xLeft + 10 - bar_r.xLeft, 5};
  WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
  driver_.click(p.x, p.y);
  driver_.wait_idle();
  im = render(f);
  EXPECT_EQ(im.at(view.xLeft + 1, view.yBottom + 1), kMenuHilite);
  EXPECT_EQ(im.at(view.xRight - 1, view.yTop - 1), kMenuHilite);
  EXPECT_GT(im.count(view, kWhite), 0);
  EXPECT_EQ(im.count(view, kBlack), 0);
  EXPECT_EQ(im.count(find, kMenuHilite), 0);
  EXPECT_EQ(im.at(view.xRight, view.yBottom + 1), kMenu) << "only the item's own rectangle";

  // Esc closes the pulldown, a second Esc ends tracking: nothing highlighted.
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  im = render(f);
  EXPECT_EQ(im.count(view, kMenuHilite), 0);
  EXPECT_GT(im.count(view, kBlack), 0);

  // A press on the system-menu icon sinks it while its menu is open.
  RECTL sys = l.sysmenu();
  p = POINTL{sys.xLeft + 10, sys.yBottom + 10};
  WinMapWindowPoints(f, HWND_DESKTOP, &p, 1);
  driver_.click(p.x, p.y);
  driver_.wait_idle();
  expect_button(render(f), sys, true, "system menu, tracked");
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  expect_button(render(f), sys, false, "system menu, after");
  WinDestroyWindow(f);
}

// A frame too narrow for its menu bar's items wraps the bar onto further
// rows and the client gives up their height; no item is cut: each lies
// whole in the bar, its text inside it. The mouse and the keys follow the
// rows: a click on an item of the second row chooses it, Right from the
// first row's last item lights the next row's first, and a submenu opens
// under its own item.
TEST_F(FramePaint, AMenuBarTooNarrowForItsItemsWrapsOntoRows) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU, "Title");
  HWND bar = WinWindowFromID(f, FID_MENU), client = WinWindowFromID(f, FID_CLIENT);
  const LONG b = sv(SV_CXSIZEBORDER), row = sv(SV_CYMENU), title = sv(SV_CYTITLEBAR);
  auto advance = [&](const std::string& text) {
    HPS hps = WinGetPS(f);
    POINTL box[TXTBOX_COUNT] = {};
    GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.data()), TXTBOX_COUNT, box);
    WinReleasePS(hps);
    return box[TXTBOX_CONCAT].x;
  };
  // Room for the widest item, "Find\tCtrl+B", and not for it beside another:
  // View, Find and Locked each take a row of their own.
  const LONG cx = 2 * b + advance("Find\tCtrl+B") + 16 + 4, cy = 200;
  WinSetWindowPos(f, 0, 0, 0, cx, cy, SWP_SIZE);
  driver_.wait_idle();
  SWP bp{}, cp{};
  WinQueryWindowPos(bar, &bp);
  WinQueryWindowPos(client, &cp);
  EXPECT_EQ(bp.cy, 3 * row) << "the bar's rows";
  EXPECT_EQ(bp.y + bp.cy, cy - b - title);
  EXPECT_EQ(cp.y + cp.cy, bp.y) << "the client ends under the bar";
  struct Case {
    USHORT id;
    const char* text;
    LONG row;  // from the top
  };
  const Case cases[] = {{kViewMenu, "View", 0}, {kCmdFind, "Find", 1}, {kCmdLocked, "Locked", 2}};
  Image im = render(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RECTL r{};
    ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(c.id, FALSE), &r));
    EXPECT_EQ(r.yTop, bp.cy - c.row * row);
    EXPECT_EQ(r.yBottom, r.yTop - row);
    EXPECT_EQ(r.xLeft, 0);
    EXPECT_LE(r.xRight, bp.cx) << "cut at the right";
    // Its text, in the frame's picture, lies inside the item.
    const RECTL in_frame{bp.x + r.xLeft, bp.y + r.yBottom, bp.x + r.xRight, bp.y + r.yTop};
    const RECTL whole{bp.x, bp.y, bp.x + bp.cx, bp.y + bp.cy};
    const uint32_t ink = c.id == kCmdLocked ? kDisabled : kBlack;
    EXPECT_GT(im.count(in_frame, ink), 0);
    EXPECT_EQ(im.count(in_frame, ink), im.count(RECTL{whole.xLeft, in_frame.yBottom, whole.xRight, in_frame.yTop}, ink))
        << "text outside its item";
  }
  auto centre = [&](USHORT id) {
    RECTL r{};
    WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(id, FALSE), &r);
    POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
    return p;
  };
  // The keys: F10 lights View, Right lights Find on the second row.
  driver_.key(VK_F10);
  driver_.key(VK_RIGHT);
  driver_.wait_idle();
  {
    RECTL r{};
    WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(kCmdFind, FALSE), &r);
    EXPECT_EQ(render(f).at(bp.x + r.xLeft + 1, bp.y + r.yBottom + 1), kMenuHilite) << "Find lit by Right";
  }
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  // The mouse: a click on View opens its column under View's row; a click
  // on Find (second row) chooses it.
  MENUITEM view{};
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), MPFROMP(&view)));
  POINTL p = centre(kViewMenu);
  driver_.click(p.x, p.y);
  driver_.wait_idle();
  ASSERT_TRUE(WinIsWindowVisible(view.hwndSubMenu));
  {
    RECTL r{};
    WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(kViewMenu, FALSE), &r);
    POINTL under{r.xLeft, r.yBottom};
    WinMapWindowPoints(bar, HWND_DESKTOP, &under, 1);
    SWP sp{};
    WinQueryWindowPos(view.hwndSubMenu, &sp);
    EXPECT_EQ(sp.y + sp.cy, under.y) << "the column opens under View";
    EXPECT_EQ(sp.x, under.x);
  }
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  clear_received();
  p = centre(kCmdFind);
  driver_.click(p.x, p.y);
  driver_.wait_idle();
  bool chosen = false;
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (const Received& r : g_received)
      if (r.hwnd == client && r.msg == WM_COMMAND && SHORT1FROMMP(r.mp1) == kCmdFind) chosen = true;
  }
  EXPECT_TRUE(chosen) << "a click on Find chooses it";
  WinDestroyWindow(f);
}

// A pulled-down column shows a checked item's mark left of its text, in the
// item's text colour and clear of the text; an unchecked item has none, and
// unchecking takes it away. The separator's line stays clear of the sides.
TEST_F(FramePaint, CheckedColumnItemsShowACheckMark) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU, "Title");
  HWND bar = WinWindowFromID(f, FID_MENU);
  MENUITEM view{};
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), MPFROMP(&view)));
  HWND column = view.hwndSubMenu;
  ASSERT_NE(column, 0u);
  // F10 and Down open View: the column shows Qualification (checked), a
  // separator and Sort (not checked); Down again lights Sort, so
  // Qualification shows in the menu's own colours.
  driver_.key(VK_F10);
  driver_.key(VK_DOWN);
  driver_.key(VK_DOWN);
  driver_.wait_idle();
  ASSERT_TRUE(WinIsWindowVisible(column));
  const LONG row = sv(SV_CYMENU);
  auto mark = [&](const Image& im, int index) {
    // Inside the row, clear of the column's outline.
    return im.count(RECTL{1, std::max<LONG>(1, im.cy - (index + 1) * row), 10, std::min(im.cy - 1, im.cy - index * row)},
                    kBlack);
  };
  // The pel columns of a row (inside the outline) that hold black.
  auto inked = [&](const Image& im, int index) {
    std::vector<LONG> xs;
    for (LONG x = 1; x < im.cx - 1; ++x)
      if (im.count(RECTL{x, std::max<LONG>(1, im.cy - (index + 1) * row), x + 1, std::min(im.cy - 1, im.cy - index * row)},
                   kBlack) > 0)
        xs.push_back(x);
    return xs;
  };
  Image im = render(column);
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    save_window_png(column, std::string(shots) + "/menu_checked_column.png");
  EXPECT_GT(mark(im, 0), 6) << "Qualification";
  EXPECT_EQ(mark(im, 2), 0) << "Sort";
  // Between the mark's last column and the text's first lie at least 3 empty ones.
  std::vector<LONG> xs = inked(im, 0);
  ASSERT_FALSE(xs.empty());
  LONG gap = 0;
  for (size_t i = 1; i < xs.size() && gap == 0; ++i) gap = xs[i] - xs[i - 1] - 1;
  EXPECT_GE(gap, 3) << "the check mark touches Qualification";
  // The last item's mnemonic (the "o" of Sort, lit: white on the highlight)
  // is underlined one row clear of the letter's foot, clear of the column's
  // outline.
  {
    const RECTL sort_row{1, std::max<LONG>(1, im.cy - 3 * row), im.cx / 2, std::min(im.cy - 1, im.cy - 2 * row)};
    RECTL ink = im.box(sort_row, kWhite);
    ASSERT_LT(ink.yBottom, ink.yTop) << "no text on Sort";
    RECTL under = im.box(RECTL{sort_row.xLeft, ink.yBottom, sort_row.xRight, ink.yBottom + 1}, kWhite);
    EXPECT_EQ(im.count(RECTL{under.xLeft, ink.yBottom + 1, under.xRight, ink.yBottom + 2}, kWhite), 0)
        << "the underline touches its letter";
    EXPECT_GT(im.count(RECTL{under.xLeft, ink.yBottom + 2, under.xRight, ink.yBottom + 3}, kWhite), 0)
        << "the underline hangs below its letter";
    EXPECT_GE(ink.yBottom, 3) << "the underline reaches the column's outline";
  }
  // Sort's submenu arrow (on the lit row) lies whole inside the column:
  // its last pel column keeps at least two pels from the outline.
  {
    const RECTL sort_row{1, std::max<LONG>(1, im.cy - 3 * row), im.cx - 1, std::min(im.cy - 1, im.cy - 2 * row)};
    const LONG height = sort_row.yTop - sort_row.yBottom;
    LONG last = -1;
    for (LONG x = im.cx - 20; x < im.cx - 1; ++x)
      if (im.count(RECTL{x, sort_row.yBottom, x + 1, sort_row.yTop}, kMenuHilite) < height) last = x;
    ASSERT_GE(last, 0) << "no arrow drawn on Sort";
    EXPECT_LE(last, im.cx - 4) << "the arrow reaches the column's outline";
    // Made the column's widest item, Sort keeps a gap of at least three pel
    // columns between its text and its arrow.
    ASSERT_TRUE(WinSendMsg(column, MM_SETITEMTEXT, MPFROMSHORT(kSortMenu), MPFROMP("S~ort everything shown")));
    for (USHORT vk : {VK_ESC, VK_ESC, VK_F10, VK_DOWN, VK_DOWN}) driver_.key(vk);  // opened again, Sort lit
    driver_.wait_idle();
    const Image wide = render(column);
    std::vector<LONG> ink;
    for (LONG x = 1; x < wide.cx - 1; ++x)
      if (wide.count(RECTL{x, sort_row.yBottom, x + 1, sort_row.yTop}, kMenuHilite) < height) ink.push_back(x);
    ASSERT_GE(ink.size(), 2u);
    size_t k = ink.size() - 1;
    while (k > 0 && ink[k] - ink[k - 1] == 1) --k;  // back over the arrow's columns
    ASSERT_GT(k, 0u) << "no text left of the arrow";
    EXPECT_GE(ink[k] - ink[k - 1] - 1, 3) << "the arrow touches Sort's text";
    WinSendMsg(column, MM_SETITEMTEXT, MPFROMSHORT(kSortMenu), MPFROMP("S~ort"));
    for (USHORT vk : {VK_ESC, VK_ESC, VK_F10, VK_DOWN, VK_DOWN}) driver_.key(vk);
    driver_.wait_idle();
    im = render(column);
  }
  // The separator keeps at least 4 pels from each side of the menu.
  xs = inked(im, 1);
  ASSERT_FALSE(xs.empty()) << "no separator drawn";
  EXPECT_GE(xs.front(), 4);
  EXPECT_LE(xs.back(), im.cx - 5);
  WinSendMsg(column, MM_SETITEMATTR, MPFROM2SHORT(kCmdQualify, FALSE), MPFROM2SHORT(MIA_CHECKED, 0));
  driver_.wait_idle();
  EXPECT_EQ(mark(render(column), 0), 0) << "Qualification unchecked";
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  WinDestroyWindow(f);
}

// A conditional cascade (View's Sort) shows its arrow in a button of its own
// (choosing the item runs its default, the button opens the submenu); the
// same submenu without the style shows the bare arrow. Only the arrow's end
// of Sort's row differs.
TEST_F(FramePaint, AConditionalCascadeShowsItsArrowAsAButton) {
  HWND f = make(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU, "Title");
  HWND bar = WinWindowFromID(f, FID_MENU);
  MENUITEM view{}, sort{};
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), MPFROMP(&view)));
  HWND column = view.hwndSubMenu;
  ASSERT_TRUE(WinSendMsg(column, MM_QUERYITEM, MPFROM2SHORT(kSortMenu, FALSE), MPFROMP(&sort)));
  ASSERT_NE(sort.hwndSubMenu, 0u);
  const ULONG style = WinQueryWindowULong(sort.hwndSubMenu, QWL_STYLE);
  ASSERT_TRUE(style & MS_CONDITIONALCASCADE);
  driver_.key(VK_F10);
  driver_.key(VK_DOWN);  // View open, Qualification lit
  driver_.wait_idle();
  ASSERT_TRUE(WinIsWindowVisible(column));
  const Image conditional = render(column);
  WinSetWindowULong(sort.hwndSubMenu, QWL_STYLE, style & ~ULONG(MS_CONDITIONALCASCADE));
  WinInvalidateRect(column, nullptr, FALSE);
  driver_.wait_idle();
  const Image plain = render(column);
  ASSERT_EQ(conditional.cx, plain.cx);
  ASSERT_EQ(conditional.cy, plain.cy);
  const LONG row = sv(SV_CYMENU);
  const LONG sort_bottom = conditional.cy - 3 * row, sort_top = conditional.cy - 2 * row;
  int differ = 0;
  for (LONG y = 0; y < conditional.cy; ++y)
    for (LONG x = 0; x < conditional.cx; ++x)
      if (conditional.at(x, y) != plain.at(x, y)) {
        ++differ;
        EXPECT_TRUE(y >= sort_bottom && y < sort_top && x >= conditional.cx - 20) << "(" << x << "," << y << ")";
      }
  EXPECT_GT(differ, 20) << "no button around Sort's arrow";
  WinSetWindowULong(sort.hwndSubMenu, QWL_STYLE, style);
  driver_.key(VK_ESC);
  driver_.key(VK_ESC);
  driver_.wait_idle();
  WinDestroyWindow(f);
}

// Where a frame's vertical and horizontal scroll bars meet, the square left
// between them takes the bars' trough colour, with or without a border.
TEST_F(FramePaint, TheCornerBetweenTheScrollBarsIsFilledLikeTheBars) {
  struct Case {
    const char* name;
    ULONG fcf;
    LONG border;
  };
  const Case cases[] = {
      {"sizing border", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_VERTSCROLL | FCF_HORZSCROLL,
       sv(SV_CXSIZEBORDER)},
      {"no border", FCF_TITLEBAR | FCF_VERTSCROLL | FCF_HORZSCROLL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND f = make(c.fcf, "Title");
    Image im = render(f);
    const LONG cxv = sv(SV_CXVSCROLL), cyh = sv(SV_CYHSCROLL), b = c.border;
    const RECTL corner{kCx - b - cxv, b, kCx - b, b + cyh};
    EXPECT_EQ(im.count(corner, kBand), int(cxv * cyh)) << "the corner holds pels of another colour";
    WinDestroyWindow(f);
  }
}

}  // namespace
}  // namespace pmtest
