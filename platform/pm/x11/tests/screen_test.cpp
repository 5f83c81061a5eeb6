// The X11 screen under Xvfb: what X shows of each top-level window equals
// render_window pel for pel (read back with xwd and ImageMagick), exposed
// areas become update areas in the model, input played through xdotool
// reaches the windows as the driver's does, and the failures that end a
// program: no display, a lost connection.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "../../core/pm_internal.h"
#include "pm_record.h"
#include "pm_test_util.h"
#include "test_resources.h"
#include "x11_shots.h"
// Xlib after GoogleTest: its macros (None, Bool) would break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace pmtest {
namespace {

// The display the Xvfb fixture started.
std::string xvfb_display() {
  std::ifstream in(std::string(XVFB_DIR) + "/display");
  std::string d;
  std::getline(in, d);
  return d;
}

using shots::read_ppm;
using shots::run;

// The helpers below wait in real time: the driver pins the clock that
// DosSleep follows.

// A second X client of the test's own.
struct XClient {
  Display* dpy;
  explicit XClient(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~XClient() {
    if (dpy) XCloseDisplay(dpy);
  }
};

// Paints its update area in one colour.
MRESULT EXPENTRY painter_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS ps = WinBeginPaint(hwnd, 0, &r);
    WinFillRect(ps, &r, CLR_DARKCYAN);
    WinEndPaint(ps);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Screen : public PmTest {
 protected:
  void SetUp() override {
    display_ = xvfb_display();
    ASSERT_FALSE(display_.empty()) << "no Xvfb display in " XVFB_DIR;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("TOOLSET_PM_BACKEND", "x11", 1);
    PmTest::SetUp();
    ASSERT_NE(pm::screen.load(), nullptr);
    PmSetResourceProvider(&kResources);
    ASSERT_TRUE(WinRegisterClass(hab_, "Painter", painter_proc, 0, 0));
    std::filesystem::create_directories("x11-shots");
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }

  unsigned long xid(HWND top) { return pm::screen.load()->native_id(top); }

  // What X shows of a top-level window, through xwd and ImageMagick; kept as
  // x11-shots/NAME.png.
  std::vector<uint32_t> screenshot(HWND top, const std::string& name, LONG& cx, LONG& cy) {
    std::string base = "x11-shots/" + name;
    std::string cmd = "xwd -silent -id " + std::to_string(xid(top)) + " -out " + base + ".xwd && convert xwd:" +
                      base + ".xwd ppm:" + base + ".ppm && convert " + base + ".ppm " + base + ".png";
    EXPECT_EQ(run(cmd), 0) << cmd;
    return read_ppm(base + ".ppm", cx, cy);
  }

  // Compares X's pels of a top-level window with render_window's.
  void expect_screen_equals_model(HWND top, const std::string& name) {
    driver_.wait_idle();
    LONG mcx = 0, mcy = 0, xcx = 0, xcy = 0;
    std::vector<uint32_t> model = render_window(top, mcx, mcy);
    std::vector<uint32_t> shown = screenshot(top, name, xcx, xcy);
    ASSERT_EQ(xcx, mcx) << name;
    ASSERT_EQ(xcy, mcy) << name;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i] != shown[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << name << ": first at x " << first % size_t(mcx) << ", row " << first / size_t(mcx)
                          << ": model #" << std::hex << model[first] << ", X #" << shown[first];
  }

  // xdotool with the test's display; coordinates are X's (y down).
  void xdotool(const std::string& args) { ASSERT_EQ(run("xdotool " + args), 0) << args; }
  // The X point of a desktop point.
  std::string xpoint(LONG x, LONG y) {
    return std::to_string(x) + " " + std::to_string(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 1 - y);
  }

  std::string display_;
};

TEST_F(Screen, TheScreenSizeIsTheXScreens) {
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1024);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 768);
}

TEST_F(Screen, TopLevelWindowsAreXWindowsWithTitleAndPlace) {
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "First title", 0, 0, kMain, &client);
  ASSERT_NE(frame, 0u);
  WinSetWindowPos(frame, 0, 40, 60, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  WinSetWindowText(frame, "Second title");
  driver_.wait_idle();
  ASSERT_NE(xid(frame), 0u);
  XClient x(display_);
  Display* dpy = x.dpy;
  ASSERT_NE(dpy, nullptr);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, xid(frame), &a));
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_EQ(a.width, 300);
  EXPECT_EQ(a.height, 200);
  int rx = 0, ry = 0;
  ::Window child;
  XTranslateCoordinates(dpy, xid(frame), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  EXPECT_EQ(rx, 40);
  EXPECT_EQ(ry, 768 - (60 + 200));  // y flipped
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(dpy, xid(frame), &name));
  EXPECT_STREQ(name, "Second title");
  XFree(name);
  WinShowWindow(frame, FALSE);
  driver_.wait_idle();
  XGetWindowAttributes(dpy, xid(frame), &a);
  EXPECT_EQ(a.map_state, IsUnmapped);
  unsigned long id = xid(frame);
  WinDestroyWindow(frame);
  driver_.wait_idle();
  EXPECT_EQ(xid(frame), 0u);
  // Destroyed on the server too: no longer a child of the root.
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n));
  EXPECT_EQ(std::count(children, children + n, id), 0);
  if (children) XFree(children);
}

TEST_F(Screen, WhatXShowsEqualsRenderWindow) {
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "Controls", 0, 0, kMain, &client);
  ASSERT_NE(frame, 0u);
  WinSetWindowPos(frame, 0, 20, 100, 520, 420, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  struct Ctl {
    PCSZ cls;
    PCSZ text;
    ULONG style;
    LONG x, y, cx, cy;
  };
  const Ctl ctls[] = {
      {WC_ENTRYFIELD, "entry", ES_MARGIN, 10, 330, 150, 20},
      {WC_BUTTON, "Push", BS_PUSHBUTTON, 170, 330, 70, 24},
      {WC_BUTTON, "Check", BS_AUTOCHECKBOX, 250, 330, 90, 20},
      {WC_BUTTON, "Radio", BS_AUTORADIOBUTTON, 350, 330, 90, 20},
      {WC_STATIC, "Static text", SS_TEXT | DT_LEFT, 10, 300, 150, 20},
      {WC_LISTBOX, nullptr, 0, 10, 180, 150, 110},
      {WC_COMBOBOX, "combo", CBS_DROPDOWN, 170, 180, 150, 110},
      {WC_SPINBUTTON, nullptr, SPBS_MASTER | SPBS_NUMERICONLY, 330, 270, 100, 20},
      {WC_SLIDER, nullptr, SLS_HORIZONTAL, 330, 220, 160, 40},
      {WC_SCROLLBAR, nullptr, SBS_VERT, 470, 100, 16, 110},
      {WC_MLE, "multi\nline", MLS_BORDER, 10, 60, 200, 110},
      {WC_CONTAINER, nullptr, CCS_SINGLESEL, 220, 60, 200, 110},
      {WC_NOTEBOOK, nullptr, 0, 10, 4, 400, 50},
  };
  ULONG id = 0;
  for (const Ctl& c : ctls)
    ASSERT_NE(WinCreateWindow(client, c.cls, c.text, c.style | WS_VISIBLE, c.x, c.y, c.cx, c.cy, client, HWND_TOP,
                              ++id, nullptr, nullptr),
              0u)
        << c.cls;
  HWND list = WinWindowFromID(client, 6);
  for (const char* item : {"alpha", "beta", "gamma"})
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item));
  expect_screen_equals_model(frame, "controls");

  // The combo box's list opens as an X window of its own, and a click on it chooses.
  HWND combo = WinWindowFromID(client, 7);
  for (const char* item : {"red", "green", "blue"})
    WinSendMsg(combo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item));
  POINTL button{142, 100};
  WinMapWindowPoints(combo, HWND_DESKTOP, &button, 1);
  xdotool("mousemove " + xpoint(button.x, button.y) + " click 1");
  driver_.wait_idle();
  ASSERT_TRUE(WinSendMsg(combo, CBM_ISLISTSHOWING, nullptr, nullptr));
  POINTL below{button.x, button.y - 30};  // the middle of the second row
  HWND drop = WinWindowFromPoint(HWND_DESKTOP, &below, TRUE);
  ASSERT_EQ(WinQueryWindow(drop, QW_OWNER), combo);
  EXPECT_NE(xid(drop), 0ul);
  expect_screen_equals_model(drop, "combo-list");
  xdotool("mousemove " + xpoint(below.x, below.y) + " click 1");
  driver_.wait_idle();
  EXPECT_FALSE(WinSendMsg(combo, CBM_ISLISTSHOWING, nullptr, nullptr));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(combo, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)), 1);

  // A dialog from a template, transient for the frame.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, frame, WinDefDlgProc, 0, kDlg, nullptr);
  ASSERT_NE(dlg, 0u);
  WinShowWindow(dlg, TRUE);
  expect_screen_equals_model(dlg, "dialog");
  XClient x(display_);
  ASSERT_NE(x.dpy, nullptr);
  ::Window owner = 0;
  EXPECT_TRUE(XGetTransientForHint(x.dpy, xid(dlg), &owner));
  EXPECT_EQ(owner, xid(frame));
  // The frame again after the dialog came and went over it.
  WinDestroyWindow(dlg);
  expect_screen_equals_model(frame, "controls-after-dialog");
}

// The X input focus follows the model's activation, also when two
// activations come faster than X answers the first, and goes back to the
// frame left active when the active one goes.
TEST_F(Screen, TheXFocusFollowsTheActiveWindow) {
  ULONG fcf = FCF_TITLEBAR;
  HWND ca = 0, cb = 0;
  HWND a = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Painter", "Focus A", 0, 0, 0, &ca);
  HWND b = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Painter", "Focus B", 0, 0, 0, &cb);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  WinSetWindowPos(a, HWND_TOP, 50, 50, 200, 150, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  WinSetWindowPos(b, HWND_TOP, 300, 50, 200, 150, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  XClient x(display_);
  ASSERT_NE(x.dpy, nullptr);
  // The X window that has the focus, once the screen shows the model.
  auto focus = [&] {
    driver_.wait_idle();
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(x.dpy, &w, &revert);
    return static_cast<unsigned long>(w);
  };
  auto expect_focus = [&](HWND top) {
    unsigned long f = focus();
    EXPECT_EQ(f, xid(top));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), top);
  };
  expect_focus(b);
  for (int i = 0; i < 5; ++i) {
    WinSetActiveWindow(HWND_DESKTOP, a);
    WinSetActiveWindow(HWND_DESKTOP, b);
  }
  WinSetActiveWindow(HWND_DESKTOP, a);
  expect_focus(a);
  WinSetActiveWindow(HWND_DESKTOP, b);
  expect_focus(b);
  WinDestroyWindow(b);
  expect_focus(a);
  WinDestroyWindow(a);
}

// The desktop pointer is the X cursor: the system ones X's own shapes, a
// resource pointer the rasteriser's outline at its size and hot spot.
TEST_F(Screen, PointersBecomeTheXCursor) {
  HWND w = WinCreateWindow(HWND_DESKTOP, "Painter", "pointed", WS_VISIBLE, 100, 100, 200, 150, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  ASSERT_NE(w, 0u);
  driver_.wait_idle();
  xdotool("mousemove " + xpoint(150, 150));
  XClient x(display_);
  ASSERT_NE(x.dpy, nullptr);
  int event_base = 0, error_base = 0;
  ASSERT_TRUE(XFixesQueryExtension(x.dpy, &event_base, &error_base));
  struct Shape {
    int cx, cy, xhot, yhot;
    std::vector<unsigned long> argb;
  };
  auto shown = [&] {
    driver_.wait_idle();
    XSync(x.dpy, False);
    Shape s{};
    XFixesCursorImage* img = XFixesGetCursorImage(x.dpy);
    if (!img) return s;
    s = Shape{img->width, img->height, img->xhot, img->yhot,
              std::vector<unsigned long>(img->pixels, img->pixels + img->width * img->height)};
    XFree(img);
    return s;
  };
  HPOINTER loaded = WinLoadPointer(HWND_DESKTOP, 0, kMain);
  ASSERT_NE(loaded, 0u);
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, loaded));
  Shape r = shown();
  ASSERT_EQ(r.cx, 32);
  ASSERT_EQ(r.cy, 32);
  // The hot spot in the middle, counted from the top in X.
  EXPECT_EQ(r.xhot, 16);
  EXPECT_EQ(r.yhot, 15);
  // Opaque black exactly on the outline, clear elsewhere.
  size_t wrong = 0;
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      bool on = col == 0 || row == 0 || col == row;
      unsigned long px = r.argb[size_t(row * 32 + col)] & 0xFFFFFFFF;
      if (px != (on ? 0xFF000000ul : 0ul)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
  // The wait and text pointers are X's own shapes, unlike it and each other.
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE)));
  Shape wait = shown();
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_TEXT, FALSE)));
  Shape text = shown();
  EXPECT_NE(wait.argb, r.argb);
  EXPECT_NE(text.argb, wait.argb);
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, loaded));
  EXPECT_EQ(shown().argb, r.argb);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  WinDestroyPointer(loaded);
  WinDestroyWindow(w);
}

// The help recorder names each panel asked for in a small window of its own.
TEST_F(Screen, HelpRequestsShowAWindowNamingThePanel) {
  std::ofstream("X11TEST.HLP") << "x";
  static const HELPTABLE kNoRows[] = {{0, nullptr, 0}};
  HELPINIT hi{};
  hi.cb = sizeof hi;
  hi.phtHelpTable = const_cast<PHELPTABLE>(kNoRows);
  hi.pszHelpWindowTitle = const_cast<PSZ>("Screen Help");
  hi.pszHelpLibraryName = const_cast<PSZ>("X11TEST.HLP");
  HWND instance = WinCreateHelpInstance(hab_, &hi);
  ASSERT_NE(instance, 0u) << hi.ulReturnCode;
  // The windows of the desktop that name a panel.
  auto panel_windows = [&] {
    std::vector<std::pair<HWND, std::string>> out;
    HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
    while (HWND h = WinGetNextWindow(e)) {
      char text[128] = "";
      WinQueryWindowText(h, sizeof text, text);
      if (std::string(text).starts_with("Screen Help\n") && WinIsWindowVisible(h)) out.emplace_back(h, text);
    }
    WinEndEnumWindows(e);
    return out;
  };
  WinSendMsg(instance, HM_DISPLAY_HELP, MPFROMSHORT(4711), MPFROMSHORT(HM_RESOURCEID));
  driver_.wait_idle();
  auto shown = panel_windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "Screen Help\ndisplay panel 4711");
  EXPECT_NE(xid(shown[0].first), 0ul);
  expect_screen_equals_model(shown[0].first, "help-panel");
  // The next request names its panel in the same window.
  WinSendMsg(instance, HM_HELP_INDEX, nullptr, nullptr);
  driver_.wait_idle();
  auto again = panel_windows();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, shown[0].first);
  EXPECT_EQ(again[0].second, "Screen Help\nindex");
  EXPECT_EQ(driver_.log("help").size(), 2u);
  driver_.close_help(instance);
  driver_.wait_idle();
  EXPECT_TRUE(panel_windows().empty());
  WinDestroyHelpInstance(instance);
}

TEST_F(Screen, UncoveringRepaintsExactlyTheUncoveredArea) {
  HWND w = WinCreateWindow(HWND_DESKTOP, "Painter", "plain", WS_VISIBLE, 100, 100, 200, 150, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  ASSERT_NE(w, 0u);
  driver_.wait_idle();
  // A second X client covers part of the window, then goes.
  XClient x(display_);
  Display* other = x.dpy;
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xFF0000;
  // X y of the window's top: 768 - (100 + 150) = 518; cover 100 x 60 pels at window (50, 22) from its top.
  ::Window cover = XCreateWindow(other, DefaultRootWindow(other), 150, 540, 100, 60, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(other, cover);
  XSync(other, False);
  driver_.wait_idle();
  clear_recording();
  XUnmapWindow(other, cover);
  XSync(other, False);
  driver_.wait_idle();
  std::vector<RECTL> causes;
  for (const PaintLogEntry& e : paint_log())
    if (e.hwnd == w) causes.push_back(e.update);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].xLeft, 50);
  EXPECT_EQ(causes[0].xRight, 150);
  EXPECT_EQ(causes[0].yBottom, 150 - 82);
  EXPECT_EQ(causes[0].yTop, 150 - 22);
  XDestroyWindow(other, cover);
  expect_screen_equals_model(w, "uncovered");
}

// The marker window paints white with one box of the marker's colour; the
// screen copies only what changed, so each step moves or recolours a small part.
RECTL g_marker{0, 0, 0, 0};
LONG g_marker_colour = CLR_RED;

MRESULT EXPENTRY marker_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    HPS ps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL all;
    WinQueryWindowRect(hwnd, &all);
    WinFillRect(ps, &all, CLR_WHITE);
    WinFillRect(ps, &g_marker, g_marker_colour);
    WinEndPaint(ps);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Screen, RepaintsThatChangeAPartShowExactlyTheModel) {
  ASSERT_TRUE(WinRegisterClass(hab_, "Marker", marker_proc, 0, 0));
  g_marker = RECTL{10, 10, 30, 30};
  g_marker_colour = CLR_RED;
  HWND w = WinCreateWindow(HWND_DESKTOP, "Marker", "marker", WS_VISIBLE, 300, 200, 200, 150, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  ASSERT_NE(w, 0u);
  expect_screen_equals_model(w, "marker-first");
  struct Step {
    const char* name;
    RECTL marker;
    LONG colour;
  };
  // Corners put the changed box on the window's first and last rows and columns.
  const Step steps[] = {
      {"marker-moved", {60, 40, 90, 70}, CLR_RED},
      {"marker-recoloured", {60, 40, 90, 70}, CLR_BLUE},
      {"marker-bottom-left", {0, 0, 5, 5}, CLR_BLUE},
      {"marker-top-right", {195, 145, 200, 150}, CLR_GREEN},
      {"marker-one-pel", {100, 75, 101, 76}, CLR_BLACK},
      {"marker-unchanged", {100, 75, 101, 76}, CLR_BLACK},
      {"marker-everything", {0, 0, 200, 150}, CLR_YELLOW},
  };
  for (const Step& s : steps) {
    g_marker = s.marker;
    g_marker_colour = s.colour;
    WinInvalidateRect(w, nullptr, FALSE);
    WinUpdateWindow(w);
    expect_screen_equals_model(w, s.name);
  }
  // Drawing outside a paint, through a window's presentation space.
  HPS ps = WinGetPS(w);
  RECTL spot{150, 20, 170, 30};
  WinFillRect(ps, &spot, CLR_DARKGREEN);
  WinReleasePS(ps);
  expect_screen_equals_model(w, "marker-getps");
  // A new size and a new map are copied whole.
  WinSetWindowPos(w, 0, 0, 0, 120, 90, SWP_SIZE);
  expect_screen_equals_model(w, "marker-resized");
  WinShowWindow(w, FALSE);
  driver_.wait_idle();
  g_marker = RECTL{5, 5, 50, 50};
  WinShowWindow(w, TRUE);
  expect_screen_equals_model(w, "marker-shown-again");
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// ---- One input script, played through xdotool under X and through the
// driver headless; the spy logs must be equal ----

constexpr USHORT kEntryId = 11, kListId = 12, kSliderId = 13;

struct Scene {
  HWND frame = 0, client = 0, entry = 0, list = 0, slider = 0;
};

Scene build_scene() {
  Scene s;
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_ACCELTABLE;
  s.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "Script", 0, 0, kMain, &s.client);
  WinSetWindowPos(s.frame, 0, 100, 200, 400, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
  s.entry = WinCreateWindow(s.client, WC_ENTRYFIELD, "", WS_VISIBLE | ES_MARGIN, 10, 200, 150, 20, s.client,
                            HWND_TOP, kEntryId, nullptr, nullptr);
  s.list = WinCreateWindow(s.client, WC_LISTBOX, nullptr, WS_VISIBLE, 10, 20, 150, 160, s.client, HWND_TOP, kListId,
                           nullptr, nullptr);
  for (const char* item : {"alpha", "beta", "gamma"})
    WinSendMsg(s.list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item));
  SLDCDATA sd{};
  sd.cbSize = sizeof sd;
  sd.usScale1Increments = 11;
  s.slider = WinCreateWindow(s.client, WC_SLIDER, nullptr, WS_VISIBLE | SLS_HORIZONTAL, 180, 100, 200, 40, s.client,
                             HWND_TOP, kSliderId, &sd, nullptr);
  return s;
}

// A desktop point at (dx, dy) inside a window.
POINTL at(HWND hwnd, LONG dx, LONG dy) {
  POINTL p{dx, dy};
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
  return p;
}

// What the script leaves: the spied procedure calls that input causes
// (painting and pointer traffic left out) and the controls' state.
std::string outcome(Driver& d, const Scene& s) {
  std::string out;
  for (const std::string& line : d.spied()) {
    std::string msg = line.substr(line.find(' ') + 1);
    if (msg == "0x23" || msg == "0x70" || msg == "0x38" || msg == "0x4F") continue;  // paint, move, pointer, erase
    out += line + "\n";
  }
  SWP swp;
  WinQueryWindowPos(s.frame, &swp);
  out += "frame: " + std::to_string(swp.x) + " " + std::to_string(swp.y) + " " + std::to_string(swp.cx) + " " +
         std::to_string(swp.cy) + "\n";
  out += "menus:";
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == s.client && r.msg == WM_COMMAND)
        out += " " + std::to_string(SHORT1FROMMP(r.mp1));
  }
  out += "\n";
  char text[64] = "";
  WinQueryWindowText(s.entry, sizeof text, text);
  out += std::string("entry: ") + text + "\n";
  out += "list: " + std::to_string(SHORT1FROMMR(WinSendMsg(s.list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr))) + "\n";
  out += "slider: " +
         std::to_string(LONGFROMMR(WinSendMsg(s.slider, SLM_QUERYSLIDERINFO,
                                               MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), nullptr))) +
         "\n";
  return out;
}

const std::vector<std::string> kScript = {"click entry",   "type abc",     "ctrl b",          "dblclick list 2",
                                          "drag slider",   "menu by mouse", "menu by keys",   "size by the border",
                                          "move by the title bar", "close by the system menu"};

// The View pulldown of the scene's menu bar, and the middle of one of its rows.
HWND view_pulldown(const Scene& s) {
  MENUITEM mi{};
  WinSendMsg(WinWindowFromID(s.frame, FID_MENU), MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), &mi);
  return mi.hwndSubMenu;
}
// The system menu's icon and its pulldown (Close is its eighth row).
HWND system_pulldown(const Scene& s) {
  MENUITEM mi{};
  WinSendMsg(WinWindowFromID(s.frame, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &mi);
  return mi.hwndSubMenu;
}
POINTL row_of(HWND column, int row) {
  SWP swp;
  WinQueryWindowPos(column, &swp);
  return at(column, 10, swp.cy - row * 20 - 10);
}
POINTL pulldown_row(const Scene& s, int row) {
  HWND view = view_pulldown(s);
  SWP swp;
  WinQueryWindowPos(view, &swp);
  return at(view, 10, swp.cy - row * 20 - 10);
}

// Plays the script through the driver, headless.
std::string play_with_driver(Driver& d) {
  Scene s = build_scene();
  d.wait_idle();
  d.spy({s.client, s.entry, s.list, s.slider});
  POINTL e = at(s.entry, 20, 10);
  d.click(e.x, e.y);
  d.wait_idle();
  d.type("abc");
  d.wait_idle();
  d.key_event(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_CTRL);
  d.key_event(KC_CHAR | KC_SCANCODE | KC_CTRL, 'b', 0);
  d.key_event(KC_CHAR | KC_SCANCODE | KC_CTRL | KC_KEYUP | KC_PREVDOWN, 'b', 0);
  d.key_event(KC_VIRTUALKEY | KC_SCANCODE | KC_CTRL | KC_KEYUP | KC_PREVDOWN, 0, VK_CTRL);
  d.wait_idle();
  POINTL l = at(s.list, 20, 160 - 8 - 16);  // the second item
  d.dblclick(l.x, l.y);
  d.wait_idle();
  POINTL a = at(s.slider, 10, 20), b = at(s.slider, 150, 20);
  d.drag(a.x, a.y, b.x, b.y);
  d.wait_idle();
  POINTL v = at(WinWindowFromID(s.frame, FID_MENU), 10, 5);  // View opens as a window of its own
  d.click(v.x, v.y);
  d.wait_idle();
  POINTL q = pulldown_row(s, 0);  // Qualification
  d.click(q.x, q.y);
  d.wait_idle();
  for (USHORT vk : {VK_F10, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_ENTER}) {  // View, Sort, Descending
    d.key(vk);
    d.wait_idle();
  }
  d.drag(499, 350, 549, 330);  // the right border
  d.wait_idle();
  POINTL t = at(WinWindowFromID(s.frame, FID_TITLEBAR), 20, 5);
  d.drag(t.x, t.y, t.x + 30, t.y - 20);
  d.wait_idle();
  POINTL icon = at(WinWindowFromID(s.frame, FID_SYSMENU), 3, 3);
  d.click(icon.x, icon.y);
  d.wait_idle();
  POINTL close = row_of(system_pulldown(s), 7);
  d.click(close.x, close.y);
  d.wait_idle();
  return outcome(d, s);
}

TEST(InputScript, PlayedByTheDriver) {
  setenv("TOOLSET_PM_BACKEND", "record", 1);
  Driver d;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 100);
  ASSERT_TRUE(WinRegisterClass(hab, "Recorder", recorder_proc, CS_SIZEREDRAW, 16));
  PmSetResourceProvider(&kResources);
  std::string out = play_with_driver(d);
  EXPECT_NE(out.find("entry: abc\n"), std::string::npos) << out;
  EXPECT_NE(out.find("list: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("menus: 4987 5015 5019\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frame: 130 180 450 300\n"), std::string::npos) << out;
  EXPECT_NE(out.find("w0 0x29\n"), std::string::npos) << out;  // WM_CLOSE from the system menu's Close
  EXPECT_EQ(out.find("slider: 0\n"), std::string::npos) << out;
  EXPECT_TRUE(d.failures().empty());
  if (const char* path = std::getenv("X11_SCRIPT_OUT")) std::ofstream(path) << out;
  PmSetResourceProvider(nullptr);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST_F(Screen, AnInputScriptThroughXdotoolGivesTheDriversSpyLog) {
  // The driver's half, in a headless process of its own.
  std::string headless_out = std::filesystem::absolute("x11-shots/script-driver.txt").string();
  std::filesystem::remove(headless_out);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(run("env -u DISPLAY TOOLSET_PM_BACKEND=record X11_SCRIPT_OUT=" + headless_out + " " + self +
                " --gtest_filter=InputScript.PlayedByTheDriver > x11-shots/script-driver.log 2>&1"),
            0);
  std::ifstream in(headless_out);
  std::stringstream expected;
  expected << in.rdbuf();
  ASSERT_FALSE(expected.str().empty());

  Scene s = build_scene();
  driver_.wait_idle();
  driver_.spy({s.client, s.entry, s.list, s.slider});
  POINTL e = at(s.entry, 20, 10);
  xdotool("mousemove " + xpoint(e.x, e.y) + " click 1");
  driver_.wait_idle();
  xdotool("type --delay 20 abc");
  driver_.wait_idle();
  xdotool("key ctrl+b");
  driver_.wait_idle();
  POINTL l = at(s.list, 20, 160 - 8 - 16);
  xdotool("mousemove " + xpoint(l.x, l.y) + " click --repeat 2 --delay 80 1");
  driver_.wait_idle();
  POINTL a = at(s.slider, 10, 20), b = at(s.slider, 150, 20);
  xdotool("mousemove " + xpoint(a.x, a.y) + " mousedown 1 mousemove " + xpoint(b.x, b.y) + " mouseup 1");
  driver_.wait_idle();
  POINTL v = at(WinWindowFromID(s.frame, FID_MENU), 10, 5);
  xdotool("mousemove " + xpoint(v.x, v.y) + " click 1");
  driver_.wait_idle();
  // The pulldown is an override-redirect X window above the frame.
  HWND view = view_pulldown(s);
  ASSERT_TRUE(WinIsWindowVisible(view));
  EXPECT_NE(xid(view), 0ul);
  expect_screen_equals_model(view, "view-pulldown");
  POINTL q = pulldown_row(s, 0);
  xdotool("mousemove " + xpoint(q.x, q.y) + " click 1");
  driver_.wait_idle();
  EXPECT_FALSE(WinIsWindowVisible(view));
  for (const char* key : {"F10", "Down", "Down", "Right", "Down", "Return"}) {
    xdotool(std::string("key ") + key);
    driver_.wait_idle();
  }
  xdotool("mousemove " + xpoint(499, 350) + " mousedown 1 mousemove " + xpoint(549, 330) + " mouseup 1");
  driver_.wait_idle();
  POINTL t = at(WinWindowFromID(s.frame, FID_TITLEBAR), 20, 5);
  xdotool("mousemove " + xpoint(t.x, t.y) + " mousedown 1 mousemove " + xpoint(t.x + 30, t.y - 20) + " mouseup 1");
  driver_.wait_idle();
  POINTL icon = at(WinWindowFromID(s.frame, FID_SYSMENU), 3, 3);
  xdotool("mousemove " + xpoint(icon.x, icon.y) + " click 1");
  driver_.wait_idle();
  POINTL close = row_of(system_pulldown(s), 7);
  xdotool("mousemove " + xpoint(close.x, close.y) + " click 1");
  driver_.wait_idle();
  EXPECT_EQ(outcome(driver_, s), expected.str());
}

// ---- Failures that end a program ----

TEST(ScreenFailures, NoReachableDisplayEndsTheProgram) {
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":4711", 1);
        setenv("TOOLSET_PM_BACKEND", "x11", 1);
        WinInitialize(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "cannot open the X display \":4711\"");
}

TEST(ScreenFailures, AnUnknownBackEndEndsTheProgram) {
  EXPECT_EXIT(
      {
        setenv("TOOLSET_PM_BACKEND", "vga", 1);
        WinInitialize(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "unknown window-system back end \"vga\"");
}

TEST(ScreenFailures, ALostConnectionEndsTheProgram) {
  std::string display = xvfb_display();
  ASSERT_FALSE(display.empty());
  EXPECT_EXIT(
      {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("TOOLSET_PM_BACKEND", "x11", 1);
        Driver d;
        HAB hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 100);
        HWND w = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, 0, 0, 50, 50, 0, HWND_TOP, 1, nullptr,
                                 nullptr);
        d.wait_idle();
        // Another client ends this one's connection, as a server going away would.
        XClient killer(display);
        XKillClient(killer.dpy, pm::screen.load()->native_id(w));
        XSync(killer.dpy, False);
        for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "connection to the X display was lost");
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// ---- A person answers: no driver, input from X ----

// Run by the test below in a process of its own, without the driver.
TEST(APerson, AnswersTheMessageBox) {
  const char* out = std::getenv("X11_PERSON_OUT");
  if (!out) GTEST_SKIP() << "played by APersonOnTheScreen.AnswersAMessageBoxWithReturn";
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 100);
  ULONG r = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Go on?", "Person box", 7, MB_OKCANCEL | MB_MOVEABLE);
  std::ofstream(out) << r;
}

TEST(APersonOnTheScreen, AnswersAMessageBoxWithReturn) {
  std::string display = xvfb_display();
  ASSERT_FALSE(display.empty());
  std::filesystem::create_directories("x11-shots");
  std::string out = std::filesystem::absolute("x11-shots/person.txt").string();
  std::filesystem::remove(out);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string env = "DISPLAY=" + display + " TOOLSET_PM_BACKEND=x11 X11_PERSON_OUT=" + out;
  // The program waits in its box; once the box is up, xdotool presses Return,
  // again while the box is still up (a key that comes before the box has its
  // focus goes nowhere, as it would for a person). The box takes the X focus
  // itself: the pointer is away in a corner over no window.
  ASSERT_EQ(run("(env " + env + " timeout 30 " + self +
                " --gtest_filter=APerson.AnswersTheMessageBox > x11-shots/person.log 2>&1 &) && "
                "DISPLAY=" + display + " timeout 20 xdotool search --sync --name '^Person box$' > /dev/null"),
            0);
  std::string answer;
  for (int i = 0; i < 40 && answer.empty(); ++i) {
    run("DISPLAY=" + display + " xdotool mousemove 1023 0 key Return > /dev/null 2>&1");
    for (int k = 0; k < 25 && answer.empty(); ++k) {
      std::ifstream in(out);
      std::getline(in, answer);
      if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(answer, std::to_string(MBID_OK));
}

// Run by the test below: a popup menu with no driver stays up for a person.
TEST(APerson, ChoosesFromAPopupMenu) {
  const char* out = std::getenv("X11_PERSON_POPUP_OUT");
  if (!out) GTEST_SKIP() << "played by APersonOnTheScreen.ChoosesFromAPopupMenuWithTheMouse";
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 100);
  PmSetResourceProvider(&kResources);
  WinRegisterClass(hab, "Recorder", recorder_proc, 0, 16);
  HWND client = 0;
  ULONG fcf = FCF_TITLEBAR;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "Person popup", 0, 0, 0, &client);
  WinSetWindowPos(frame, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  // Its bottom left corner at (300, 300): View, Find, Locked from the top.
  WinPopupMenu(HWND_DESKTOP, client, popup, 300, 300, 0, 0);
  USHORT chosen = 0;
  QMSG q;
  for (int i = 0; i < 1000 && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE); ++i) {
    if (q.msg == WM_COMMAND) chosen = SHORT1FROMMP(q.mp1);
    WinDispatchMsg(hab, &q);
  }
  std::ofstream(out) << chosen;
}

TEST(APersonOnTheScreen, ChoosesFromAPopupMenuWithTheMouse) {
  std::string display = xvfb_display();
  ASSERT_FALSE(display.empty());
  std::filesystem::create_directories("x11-shots");
  std::string out = std::filesystem::absolute("x11-shots/person-popup.txt").string();
  std::filesystem::remove(out);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string env = "DISPLAY=" + display + " TOOLSET_PM_BACKEND=x11 X11_PERSON_POPUP_OUT=" + out;
  ASSERT_EQ(run("(env " + env + " timeout 30 " + self +
                " --gtest_filter=APerson.ChoosesFromAPopupMenu > x11-shots/person-popup.log 2>&1 &) && "
                "DISPLAY=" + display + " timeout 20 xdotool search --sync --name '^Person popup$' > /dev/null"),
            0);
  // A click on Find (desktop (310, 330); X's y runs down from the top of 768 rows).
  std::string answer;
  for (int i = 0; i < 40 && answer.empty(); ++i) {
    run("DISPLAY=" + display + " xdotool mousemove 310 437 click 1 > /dev/null 2>&1");
    for (int k = 0; k < 25 && answer.empty(); ++k) {
      std::ifstream in(out);
      std::getline(in, answer);
      if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(answer, std::to_string(kCmdFind));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// ---- CF_TEXT is the X CLIPBOARD ----

// The CLIPBOARD's text as UTF-8, asked by a client of the test's own; empty
// when nobody answers.
std::string read_clipboard(const std::string& display) {
  XClient x(display);
  if (!x.dpy) return "";
  Atom clipboard = XInternAtom(x.dpy, "CLIPBOARD", False), utf8 = XInternAtom(x.dpy, "UTF8_STRING", False),
       prop = XInternAtom(x.dpy, "TEST_PASTE", False);
  ::Window w = XCreateSimpleWindow(x.dpy, DefaultRootWindow(x.dpy), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(x.dpy, clipboard, utf8, prop, w, CurrentTime);
  XFlush(x.dpy);
  for (int i = 0; i < 200; ++i) {
    XEvent e;
    if (XCheckTypedWindowEvent(x.dpy, w, SelectionNotify, &e)) {
      if (e.xselection.property == None) return "";
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(x.dpy, w, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n, &after, &data);
      std::string s = data ? std::string(reinterpret_cast<char*>(data), n) : "";
      if (data) XFree(data);
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// Owns the CLIPBOARD with a text and serves it from a thread of its own
// until destroyed.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, std::string utf8) : text_(std::move(utf8)), x_(display) {
    clipboard_ = XInternAtom(x_.dpy, "CLIPBOARD", False);
    utf8_ = XInternAtom(x_.dpy, "UTF8_STRING", False);
    w_ = XCreateSimpleWindow(x_.dpy, DefaultRootWindow(x_.dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x_.dpy, clipboard_, w_, CurrentTime);
    XSync(x_.dpy, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    thread_.join();
  }
  int served() const { return served_; }

 private:
  void serve() {
    while (!stop_) {
      XEvent e;
      if (!XCheckTypedEvent(x_.dpy, SelectionRequest, &e)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      reply.property = None;
      if (r.target == utf8_) {
        XChangeProperty(x_.dpy, r.requestor, r.property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
        reply.property = r.property;
        ++served_;
      }
      XSendEvent(x_.dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(x_.dpy);
    }
  }
  std::string text_;
  XClient x_;
  Atom clipboard_ = 0, utf8_ = 0;
  ::Window w_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
};

TEST_F(Screen, CfTextIsTheXClipboardBothWays) {
  HWND mle = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", WS_VISIBLE, 50, 50, 300, 200, 0, HWND_TOP, 1, nullptr,
                             nullptr);
  ASSERT_NE(mle, 0u);
  // Copied from the MLE: code page 850, CR LF on the clipboard; UTF-8 with LF in X.
  std::string page = "gr\x81n\ntwo";
  WinSendMsg(mle, MLM_INSERT, MPFROMP(page.c_str()), nullptr);
  WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(LONG(page.size())));
  ASSERT_NE(LONGFROMMR(WinSendMsg(mle, MLM_COPY, nullptr, nullptr)), 0);
  driver_.wait_idle();
  EXPECT_EQ(read_clipboard(display_), "gr\xC3\xBCn\ntwo");

  // Put there by another client, then pasted: back to the code page.
  {
    ClipboardOwner owner(display_, "\xC3\xA4\xC3\xA9 \xE2\x82\xAC\nend");  // a-umlaut, e-acute, euro
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(LONG(page.size())));
    EXPECT_NE(LONGFROMMR(WinSendMsg(mle, MLM_PASTE, nullptr, nullptr)), 0);
    EXPECT_GE(owner.served(), 1);
  }
  char text[64] = "";
  WinQueryWindowText(mle, sizeof text, text);
  EXPECT_EQ(std::string(text), "\x84\x82 ?\r\nend");  // the euro sign is not on the page
}

// The MLE's clipboard keys through xdotool: Ctrl+Insert puts the selection
// on the X CLIPBOARD, Shift+Insert pastes what another client put there; the
// frame holding the MLE has the X focus, wherever the pointer is.
TEST_F(Screen, MleClipboardKeysGoThroughTheXClipboard) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Painter", "Editor", 0, 0, 0, &client);
  ASSERT_NE(frame, 0u);
  WinSetWindowPos(frame, HWND_TOP, 60, 60, 320, 240, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  HWND mle = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_BORDER, 10, 10, 280, 180, client, HWND_TOP, 1,
                             nullptr, nullptr);
  ASSERT_NE(mle, 0u);
  std::string page = "caf\x82\nend";  // e-acute in code page 850
  WinSendMsg(mle, MLM_INSERT, MPFROMP(page.c_str()), nullptr);
  WinSetFocus(HWND_DESKTOP, mle);
  driver_.wait_idle();
  xdotool("mousemove 1023 0 key ctrl+Home ctrl+shift+End ctrl+Insert");
  driver_.wait_idle();
  EXPECT_EQ(read_clipboard(display_), "caf\xC3\xA9\nend");

  {
    ClipboardOwner owner(display_, "Zo\xC3\xAB \xC3\xA9t\xC3\xA9\r\nzwei");  // e-diaeresis, e-acute; CR LF
    xdotool("key ctrl+Home shift+End shift+Insert");
    driver_.wait_idle();
    EXPECT_GE(owner.served(), 1);
  }
  char text[64] = "";
  WinQueryWindowText(mle, sizeof text, text);
  EXPECT_EQ(std::string(text), "Zo\x89 \x82t\x82\r\nzwei\r\nend");
  WinDestroyWindow(frame);
}

}  // namespace
}  // namespace pmtest
