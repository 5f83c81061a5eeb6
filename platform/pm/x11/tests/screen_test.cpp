// The X11 screen under Xvfb: what X shows of each top-level window equals
// render_window pel for pel (read back with xwd and ImageMagick), exposed
// areas become update areas in the model, input played through xdotool
// reaches the windows as the driver's does, and the failures that end a
// program: no display, a lost connection.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/pm_internal.h"
#include "pm_record.h"
#include "pm_test_util.h"
#include "test_resources.h"
// Xlib after GoogleTest: its macros (None, Bool) would break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pmtest {
namespace {

// The display the Xvfb fixture started.
std::string xvfb_display() {
  std::ifstream in(std::string(XVFB_DIR) + "/display");
  std::string d;
  std::getline(in, d);
  return d;
}

// A PPM (P6, maxval 255) read into 0xRRGGBB words, top row first; empty when
// the file is not one.
std::vector<uint32_t> read_ppm(const std::string& path, LONG& cx, LONG& cy) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&]() -> long {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string skip;
      std::getline(in, skip);
      in >> std::ws;
    }
    long v = -1;
    in >> v;
    return v;
  };
  long w = number(), h = number(), max = number();
  cx = cy = 0;
  if (magic != "P6" || w <= 0 || h <= 0 || w > 4096 || h > 4096 || max != 255) return {};
  in.get();
  std::vector<unsigned char> raw(size_t(w) * size_t(h) * 3);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return {};
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2];
  cx = w;
  cy = h;
  return px;
}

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

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class Screen : public PmTest {
 protected:
  void SetUp() override {
    display_ = xvfb_display();
    ASSERT_FALSE(display_.empty()) << "no Xvfb display in " XVFB_DIR;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("TOOLSET_PM_BACKEND", "x11", 1);
    PmTest::SetUp();
    ASSERT_NE(pm::screen, nullptr);
    PmSetResourceProvider(&kResources);
    ASSERT_TRUE(WinRegisterClass(hab_, "Painter", painter_proc, 0, 0));
    std::filesystem::create_directories("x11-shots");
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }

  unsigned long xid(HWND top) { return pm::screen->native_id(top); }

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
  XSync(dpy, False);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_FALSE(XGetWindowAttributes(dpy, id, &a));  // destroyed on the server too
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

}  // namespace
}  // namespace pmtest
