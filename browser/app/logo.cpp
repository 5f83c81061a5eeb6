// The start-up logo and product information dialog, the system level and
// the start-up load's progress and statistics dialogs.
#include <algorithm>
#include <cstdio>

#include "app/app.h"

namespace browser {
namespace {

// Read from the user profile just before the start-up logo: 0 skips the logo, and a value of at
// least 1 is the timer interval after which the start-up dialog closes itself. It goes back to -1
// once the logo is done, so later openings of the dialog start no timer.
std::atomic<LONG> g_logo_time{-1};
// Stays 1 unless show_startup_logo reads the system version and system_level_of gives 2.
std::atomic<int> g_system_level{1};

constexpr ULONG kLogoTimer = 3;

// Centres over the window `over`, or over the whole screen when it is 0. Example: a 400 x 300
// dialog on a 1024 x 768 screen moves to (312, 234).
void centre_over(HWND dlg, HWND over) {
  SWP d = {}, o = {};
  WinQueryWindowPos(dlg, &d);
  if (over) {
    WinQueryWindowPos(over, &o);
  } else {
    o.cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    o.cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  }
  WinSetWindowPos(dlg, 0, o.x + (o.cx - d.cx) / 2, o.y + (o.cy - d.cy) / 2, 0, 0, SWP_MOVE);
}

MRESULT EXPENTRY progress_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      centre_over(hwnd, 0);
      break;
    case WM_COMMAND:
      // Any command, the button wait() enables among them, ends the dialog with 4319.
      WinDismissDlg(hwnd, 4319);
      return nullptr;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The logo's outline in a 100 x 40 box: a bar, a ring of four segments and
// two blocks, each a closed polygon.
struct Shape {
  int count;
  POINTL pts[8];
};
const Shape kLogo[] = {
    {4, {{0, 0}, {100, 0}, {100, 6}, {0, 6}}},
    {8, {{10, 10}, {30, 10}, {36, 16}, {36, 34}, {30, 40}, {10, 40}, {4, 34}, {4, 16}}},
    {4, {{44, 10}, {60, 10}, {60, 40}, {44, 40}}},
    {4, {{68, 10}, {96, 10}, {96, 18}, {68, 18}}},
    {4, {{68, 24}, {96, 24}, {96, 40}, {68, 40}}},
};

}  // namespace

// Example: 20.10 and 30.0 give 2, while 20.5 gives 1.
int system_level_of(ULONG major, ULONG minor) {
  return (major > 20 || (major == 20 && minor >= 10)) ? 2 : 1;
}

int system_level() { return g_system_level.load(); }

MRESULT EXPENTRY logo_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  RECTL update = {};
  HPS ps = WinBeginPaint(hwnd, 0, &update);
  WinFillRect(ps, &update, CLR_WHITE);
  RECTL r = {};
  WinQueryWindowRect(hwnd, &r);
  // The top 20 units get no logo.
  r.yTop -= 20;
  LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
  if (w > 0 && h > 0) {
    // Fixed aspect 100:40, scaled to fit and centred.
    LONG scale_num = std::min(w * 40, h * 100), sx = scale_num / 40, sy = scale_num / 100;
    LONG ox = r.xLeft + (w - sx) / 2, oy = r.yBottom + (h - sy) / 2;
    LONG before = GpiQueryColor(ps);
    GpiSetColor(ps, CLR_PALEGRAY);
    for (const Shape& s : kLogo) {
      POINTL pts[8];
      // Maps each 100 x 40 box point into the sx by sy area at (ox, oy).
      for (int i = 0; i < s.count; ++i) pts[i] = {ox + s.pts[i].x * sx / 100, oy + s.pts[i].y * sy / 40};
      GpiBeginArea(ps, BA_BOUNDARY);
      GpiMove(ps, &pts[0]);
      // The pen starts at the first point and the rest are drawn as a polyline. Ending the area
      // closes it back to the first point.
      GpiPolyLine(ps, s.count - 1, &pts[1]);
      GpiEndArea(ps);
    }
    GpiSetColor(ps, before);
  }
  WinEndPaint(ps);
  return nullptr;
}

MRESULT EXPENTRY product_info_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      // mp2, when present, points to a ULONG flag; a null mp2 counts as an opening after start-up.
      bool at_start = mp2 && *static_cast<const ULONG*>(PVOIDFROMMP(mp2)) != 0;
      if (at_start) {
        centre_over(hwnd, 0);
        LONG t = g_logo_time.load();
        // With no profile entry (-1), the logo stays up until a button is pressed.
        if (t >= 1) WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, kLogoTimer, static_cast<ULONG>(t));
      } else {
        BrowserWindow* w = registry::current_window();
        centre_over(hwnd, w ? w->frame_hwnd.load() : 0);
      }
      break;
    }
    case WM_TIMER:
      WinStopTimer(WinQueryAnchorBlock(hwnd), hwnd, kLogoTimer);
      WinDismissDlg(hwnd, 1);
      return nullptr;
    case WM_COMMAND:
      WinDismissDlg(hwnd, 1);
      return nullptr;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void show_startup_logo() {
  HAB hab = WinInitialize(0);
  WinRegisterClass(hab, reinterpret_cast<PCSZ>("ZEQlogo"), logo_window_proc, CS_SIZEREDRAW, 0);
  g_logo_time = PrfQueryProfileInt(HINI_USERPROFILE, reinterpret_cast<PCSZ>("PM_ControlPanel"),
                                   reinterpret_cast<PCSZ>("LogoDisplayTime"), -1);
  // WinDlgBox blocks this thread until the dialog is dismissed, by a button or by the timer.
  if (g_logo_time.load() != 0) {
    ULONG at_start = 1;
    if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, product_info_dialog_proc, 0, 4306, &at_start) == DID_ERROR)
      MessageBox::report(warning_box, 28675, HWND_DESKTOP);
  }
  g_logo_time = -1;
  ULONG version[3] = {};
  if (DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_REVISION, version, sizeof version) == NO_ERROR)
    g_system_level = system_level_of(version[0], version[1]);
}

ProgressWindow::ProgressWindow(int mode) : ProgressDialog(mode) {
  // Only modes 1 and 2 get a dialog, each from its own template. In other modes add_line and
  // add_statistic return at once, and wait() returns 0.
  if (mode == 1 || mode == 2)
    dialog_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, progress_dialog_proc, 0, mode == 1 ? 4316 : 4326, nullptr);
}

ProgressWindow::~ProgressWindow() {
  if (dialog_) WinDestroyWindow(dialog_);
}

void ProgressWindow::add_line(ULONG id, std::initializer_list<MessageArg> args) {
  char templ[256];
  // A string id that fails to load adds no line.
  if (!dialog_ || WinLoadString(0, 0, id, sizeof templ, templ) <= 0) return;
  std::string line = format_message(templ, args);
  WinSendDlgItemMsg(dialog_, 4318, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
}

void ProgressWindow::add_statistic(ULONG id, long value) {
  char templ[256];
  if (!dialog_ || WinLoadString(0, 0, id, sizeof templ, templ) <= 0) return;
  std::string line = format_message(templ, {value});
  WinSendDlgItemMsg(dialog_, 4328, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
  // total_ keeps the sum of every statistic added so far, shown in field 4329.
  total_ += value;
  char total[24];
  std::snprintf(total, sizeof total, "%ld", total_);
  WinSetDlgItemText(dialog_, 4329, reinterpret_cast<PCSZ>(total));
}

int ProgressWindow::wait() {
  if (mode_ == 0 || !dialog_) return 0;
  // The modal loop runs until WM_COMMAND dismisses the dialog, so wait() returns 4319 then.
  WinEnableWindow(WinWindowFromID(dialog_, 4319), TRUE);
  return static_cast<int>(WinProcessDlg(dialog_));
}

ProgressDialog* make_progress_window(int mode) { return new ProgressWindow(mode); }

}  // namespace browser
