// The X11 conformance program. On the X server $DISPLAY names it shows a frame
// with a menu and every control class of the window system, the frame's
// pulldown, a combo box's drop-down list, a notebook dialog, a message box and
// the file dialog, and checks that what X shows of each of these top-level
// windows (read back with xwd, converted by ImageMagick) equals render_window
// of the same window pel for pel. The message box and the file dialog wait for
// a person, as on a desktop: xdotool answers them, Return and Escape.
//
//   usage: x11_conformance OUTDIR
//
// OUTDIR keeps each screenshot as NAME.png. A window that differs also gets
// NAME-model.png (render_window), NAME-diff.png (differing pels red, the
// others the model's, dimmed) and a line naming its first differing pel.
// Exit code: 0 when every window is equal and every answer came back, 1 else.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../core/pm_internal.h"
#include "pm_record.h"
#include "pm_testkit.h"
#include "test_resources.h"
#include "x11_shots.h"

namespace {

using pmtest::Driver;

std::string g_out;  // OUTDIR
std::atomic<int> g_failures{0};  // the checker threads count too

void fail(const std::string& what) {
  std::printf("FAIL %s\n", what.c_str());
  std::fflush(stdout);
  ++g_failures;
}

using pmtest::shots::read_ppm;
using pmtest::shots::run;

bool write_ppm(const std::string& path, const std::vector<uint32_t>& px, LONG cx, LONG cy) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << cx << " " << cy << "\n255\n";
  for (uint32_t p : px) {
    char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
    out.write(rgb, 3);
  }
  return bool(out);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "#%06x", unsigned(v));
  return b;
}

// What X shows of a top-level window against render_window of it.
void check_window(Driver& d, HWND top, const std::string& name) {
  d.wait_idle();
  pm::Screen* screen = pm::screen.load();
  unsigned long id = screen ? screen->native_id(top) : 0;
  if (!id) {
    fail(name + ": no X window");
    return;
  }
  std::string base = g_out + "/" + name;
  // Those of an earlier run.
  std::filesystem::remove(base + "-model.png");
  std::filesystem::remove(base + "-diff.png");
  std::string cmd = "xwd -silent -id " + std::to_string(id) + " -out " + base + ".xwd && convert xwd:" + base +
                    ".xwd ppm:" + base + ".ppm && convert " + base + ".ppm " + base + ".png";
  if (run(cmd) != 0) {
    fail(name + ": " + cmd);
    return;
  }
  LONG mcx = 0, mcy = 0, xcx = 0, xcy = 0;
  std::vector<uint32_t> model = pmtest::render_window(top, mcx, mcy);
  std::vector<uint32_t> shown = read_ppm(base + ".ppm", xcx, xcy);
  std::filesystem::remove(base + ".xwd");
  std::filesystem::remove(base + ".ppm");
  if (model.empty() || shown.empty() || mcx != xcx || mcy != xcy) {
    pmtest::save_window_png(top, base + "-model.png");
    fail(name + ": X shows " + std::to_string(xcx) + "x" + std::to_string(xcy) + ", the model " +
         std::to_string(mcx) + "x" + std::to_string(mcy));
    return;
  }
  size_t differ = 0, first = 0;
  std::vector<uint32_t> diff(model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    if (model[i] != shown[i]) {
      if (differ++ == 0) first = i;
      diff[i] = 0xFF0000;
    } else {
      uint32_t m = model[i];  // halfway to white
      diff[i] = ((((m >> 16) & 0xFF) + 255) / 2) << 16 | ((((m >> 8) & 0xFF) + 255) / 2) << 8 | ((m & 0xFF) + 255) / 2;
    }
  }
  if (differ == 0) {
    std::printf("equal %s (%ldx%ld)\n", name.c_str(), long(mcx), long(mcy));
    std::fflush(stdout);
    return;
  }
  pmtest::save_window_png(top, base + "-model.png");
  write_ppm(base + "-diff.ppm", diff, mcx, mcy);
  run("convert " + base + "-diff.ppm " + base + "-diff.png");
  std::filesystem::remove(base + "-diff.ppm");
  fail(name + ": " + std::to_string(differ) + " pels differ, the first at x " + std::to_string(first % size_t(mcx)) +
       ", row " + std::to_string(first / size_t(mcx)) + " from the top: model " + hex(model[first]) + ", X " +
       hex(shown[first]) + " (" + base + "-model.png, " + base + ".png, " + base + "-diff.png)");
}

// A visible child of the desktop with this title, 0 when none. Read from the
// model: a query of another thread's window would be a send to it.
HWND find_top(const std::string& title) {
  pm::Lock lk(pm::state().lock);
  pm::Window* desktop = pm::find_window(HWND_DESKTOP);
  if (!desktop) return 0;
  for (HWND h : desktop->children)
    if (pm::Window* w = pm::find_window(h); w && w->text == title && (w->style & WS_VISIBLE) && !w->destroying)
      return h;
  return 0;
}

// Runs on a thread of its own while the main thread waits in a modal window
// titled title: checks that window when it is up, then presses key through
// xdotool at whatever has the X focus.
std::thread answer_by_keyboard(Driver& d, const std::string& title, const std::string& name, const std::string& key) {
  return std::thread([&d, title, name, key] {
    HWND box = 0;
    for (int i = 0; i < 500 && !box; ++i) {
      d.wait_idle();
      box = find_top(title);
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!box) {
      fail(name + ": no window titled \"" + title + "\"");
      return;
    }
    check_window(d, box, name);
    // The box takes the X focus itself: no xdotool windowfocus, and the
    // pointer away in the screen's top right corner, over no window, so a
    // focus that follows the pointer would send the key nowhere.
    if (run("xdotool mousemove 1023 0 key " + key) != 0) fail(name + ": xdotool key " + key);
    for (int i = 0; i < 300 && find_top(title); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (find_top(title)) {
      // The key went elsewhere: ends the window so the program goes on.
      fail(name + ": " + key + " did not reach the window");
      WinPostMsg(box, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    }
  });
}

// ---- The scene ----

constexpr USHORT kNotebookDlg = 300, kNotebookId = 301;

const PMDLGITEM kNotebookItems[] = {
    {WC_NOTEBOOK, kNotebookId, nullptr, 4, 22, 192, 104,
     WS_VISIBLE | BKS_BACKPAGESBR | BKS_MAJORTABRIGHT | BKS_SQUARETABS | BKS_STATUSTEXTLEFT, nullptr, nullptr},
    {WC_BUTTON, DID_OK, "~OK", 4, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, nullptr,
     nullptr},
    {WC_BUTTON, DID_CANCEL, "Cancel", 50, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
};
const PMDLGTEMPLATE kNotebookDialog{kNotebookDlg, "Conformance notebook", 20, 20, 200, 140,
                                    FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, kNotebookItems,
                                    sizeof kNotebookItems / sizeof kNotebookItems[0]};

const PMDLGTEMPLATE* find_dialog(HMODULE m, ULONG id) {
  return id == kNotebookDlg ? &kNotebookDialog : pmtest::find_dialog(m, id);
}
const PMRESOURCEPROVIDER kProvider{find_dialog, pmtest::find_menu, pmtest::find_accel, nullptr, pmtest::find_pointer,
                                   nullptr, nullptr, nullptr, nullptr};

MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS ps = WinBeginPaint(hwnd, 0, &r);
    WinFillRect(ps, &r, CLR_PALEGRAY);
    WinEndPaint(ps);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Ctl {
  PCSZ cls;
  PCSZ text;
  ULONG style;
  LONG x, y, cx, cy;
};

// Every control class, each style that draws differently: buttons, statics,
// combo boxes, scroll bars and sliders in each of theirs.
const Ctl kControls[] = {
    {WC_BUTTON, "Push", BS_PUSHBUTTON, 10, 480, 70, 24},
    {WC_BUTTON, "Default", BS_PUSHBUTTON | BS_DEFAULT, 90, 480, 70, 24},
    {WC_BUTTON, "Check", BS_CHECKBOX, 170, 482, 80, 20},
    {WC_BUTTON, "Auto check", BS_AUTOCHECKBOX, 250, 482, 100, 20},
    {WC_BUTTON, "Radio", BS_RADIOBUTTON, 360, 482, 80, 20},
    {WC_BUTTON, "Auto radio", BS_AUTORADIOBUTTON, 440, 482, 100, 20},
    {WC_BUTTON, "Three", BS_3STATE, 550, 482, 80, 20},
    {WC_BUTTON, "Auto three", BS_AUTO3STATE, 10, 454, 100, 20},
    {WC_BUTTON, "User", BS_USERBUTTON, 120, 452, 60, 24},
    {WC_BUTTON, "No border", BS_PUSHBUTTON | BS_NOBORDER, 190, 452, 90, 24},
    {WC_ENTRYFIELD, "entry field", ES_MARGIN, 290, 454, 150, 20},
    {WC_ENTRYFIELD, "read only", ES_MARGIN | ES_READONLY | ES_RIGHT, 450, 454, 150, 20},
    {WC_STATIC, "Static text", SS_TEXT | DT_LEFT, 10, 424, 120, 20},
    {WC_STATIC, "Centred", SS_TEXT | DT_CENTER | DT_VCENTER, 140, 424, 120, 20},
    {WC_STATIC, "Group box", SS_GROUPBOX, 270, 404, 160, 44},
    {WC_STATIC, nullptr, SS_FGNDRECT, 440, 424, 30, 20},
    {WC_STATIC, nullptr, SS_HALFTONERECT, 480, 424, 30, 20},
    {WC_STATIC, nullptr, SS_BKGNDRECT, 520, 424, 30, 20},
    {WC_STATIC, nullptr, SS_FGNDFRAME, 560, 424, 30, 20},
    {WC_STATIC, nullptr, SS_HALFTONEFRAME, 600, 424, 30, 20},
    {WC_STATIC, nullptr, SS_BKGNDFRAME, 640, 424, 30, 20},
    {WC_LISTBOX, nullptr, 0, 10, 290, 150, 110},
    {WC_LISTBOX, nullptr, LS_MULTIPLESEL | LS_HORZSCROLL, 170, 290, 150, 110},
    {WC_COMBOBOX, "simple", CBS_SIMPLE, 330, 290, 110, 100},
    {WC_COMBOBOX, "drop down", CBS_DROPDOWN, 450, 290, 110, 100},
    {WC_COMBOBOX, "list", CBS_DROPDOWNLIST, 570, 290, 110, 100},
    {WC_SCROLLBAR, nullptr, SBS_VERT, 10, 160, 16, 120},
    {WC_SCROLLBAR, nullptr, SBS_HORZ, 36, 160, 160, 16},
    {WC_SLIDER, nullptr, SLS_HORIZONTAL | SLS_BUTTONSLEFT, 36, 190, 200, 40},
    {WC_SLIDER, nullptr, SLS_VERTICAL, 246, 160, 40, 120},
    {WC_SPINBUTTON, nullptr, SPBS_MASTER | SPBS_NUMERICONLY, 36, 240, 100, 20},
    {WC_SPINBUTTON, nullptr, SPBS_MASTER | SPBS_READONLY | SPBS_JUSTRIGHT, 146, 240, 90, 20},
    {WC_VALUESET, nullptr, 0, 300, 160, 80, 40},
    {WC_MLE, "multi\nline\nedit", MLS_BORDER | MLS_VSCROLL, 390, 160, 150, 120},
    {WC_MLE, "word wrapped text without a border", MLS_WORDWRAP, 550, 160, 130, 120},
    {WC_CONTAINER, nullptr, CCS_SINGLESEL, 10, 10, 300, 140},
    {WC_NOTEBOOK, nullptr, BKS_BACKPAGESBR | BKS_MAJORTABRIGHT, 320, 10, 360, 140},
};

// A tree of records: two roots, the first with two children.
void fill_container(HWND h) {
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.flWindowAttr = CV_TREE | CV_TEXT | CA_TREELINE;
  WinSendMsg(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  auto insert = [&](const char* text, PRECORDCORE parent) {
    auto* r = static_cast<PRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(1)));
    if (!r) return r;
    r->pszText = r->pszTree = const_cast<PSZ>(text);
    RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), parent, TRUE, CMA_TOP, 1};
    WinSendMsg(h, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
    return r;
  };
  if (PRECORDCORE root = insert("Sources", nullptr)) {
    insert("main.c", root);
    insert("util.c", root);
    WinSendMsg(h, CM_EXPANDTREE, MPFROMP(root), nullptr);
  }
  insert("Headers", nullptr);
}

// Three major pages with tab and status texts, each a static text; ids from base.
void fill_notebook(HWND book, USHORT base) {
  int n = 0;
  for (const char* tab : {"~General", "~Files", "~Options"}) {
    ULONG page = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, nullptr,
                                       MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON | BKA_AUTOPAGESIZE, BKA_LAST)));
    WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(page), MPFROMP(tab));
    std::string status = "Page " + std::to_string(++n) + " of 3";
    WinSendMsg(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(page), MPFROMP(status.c_str()));
    HWND text = WinCreateWindow(book, WC_STATIC, tab + 1, SS_TEXT | DT_LEFT, 0, 0, 100, 20, book, HWND_TOP,
                                USHORT(400 + 10 * base + n), nullptr, nullptr);
    WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(text));
  }
}

struct Scene {
  HWND frame = 0, client = 0, dropdown = 0;
};

Scene build_scene(HAB hab) {
  Scene s;
  WinRegisterClass(hab, "Conformance", client_proc, CS_SIZEREDRAW, 0);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX;
  s.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Conformance", "Conformance", 0, 0, pmtest::kMain, &s.client);
  WinSetWindowPos(s.frame, HWND_TOP, 10, 60, 700, 580, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  ULONG id = 0;
  for (const Ctl& c : kControls) {
    HWND h = WinCreateWindow(s.client, c.cls, c.text, c.style | WS_VISIBLE, c.x, c.y, c.cx, c.cy, s.client,
                             HWND_TOP, ++id, nullptr, nullptr);
    if (!h) {
      fail(std::string("control ") + c.cls + " not created");
      continue;
    }
    if (c.cls == WC_LISTBOX || c.cls == WC_COMBOBOX) {
      for (const char* item : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"})
        WinSendMsg(h, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item));
      // More than a drop-down list's eight rows: its list shows a scroll bar.
      if (c.cls == WC_COMBOBOX)
        for (const char* item : {"iota", "kappa"}) WinSendMsg(h, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item));
      WinSendMsg(h, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
    }
    if (c.cls == WC_COMBOBOX && c.style == CBS_DROPDOWN) s.dropdown = h;
    if (c.cls == WC_BUTTON && (c.style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON &&
        (c.style & BS_PRIMARYSTYLES) != BS_USERBUTTON)
      WinSendMsg(h, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    if (c.cls == WC_SCROLLBAR)
      WinSendMsg(h, SBM_SETSCROLLBAR, MPFROMSHORT(30), MPFROM2SHORT(0, 100));
    if (c.cls == WC_CONTAINER) fill_container(h);
    if (c.cls == WC_NOTEBOOK) fill_notebook(h, 1);
    if (c.cls == WC_SPINBUTTON) {
      WinSendMsg(h, SPBM_SETLIMITS, MPFROMLONG(100), MPFROMLONG(0));
      WinSendMsg(h, SPBM_SETCURRENTVALUE, MPFROMLONG(42), nullptr);
    }
  }
  return s;
}

// The notebook dialog.
void check_notebook_dialog(Driver& d, const Scene& s) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, s.frame, WinDefDlgProc, 0, kNotebookDlg, nullptr);
  if (!dlg) {
    fail("notebook dialog not loaded");
    return;
  }
  fill_notebook(WinWindowFromID(dlg, kNotebookId), 2);
  WinShowWindow(dlg, TRUE);
  check_window(d, dlg, "notebook-dialog");
  WinDestroyWindow(dlg);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_conformance OUTDIR   (DISPLAY names the X server)\n");
    return 2;
  }
  g_out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(g_out, ec);
  setenv("TOOLSET_PM_BACKEND", "x11", 1);

  Driver d;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 100);
  PmSetResourceProvider(&kProvider);
  {
    // Under X a person answers the message box and the file dialog: the
    // driver's responders step aside, as they are absent on a desktop.
    pm::Lock lk(pm::state().lock);
    pm::state().msgbox_responder = nullptr;
    pm::state().filedlg_responder = nullptr;
  }

  Scene s = build_scene(hab);
  check_window(d, s.frame, "frame");

  // The View pulldown opens as a window of its own.
  MENUITEM mi{};
  HWND menu = WinWindowFromID(s.frame, FID_MENU);
  WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(pmtest::kViewMenu, FALSE), &mi);
  POINTL view{10, 5};
  WinMapWindowPoints(menu, HWND_DESKTOP, &view, 1);
  d.click(view.x, view.y);
  d.wait_idle();
  if (mi.hwndSubMenu && WinIsWindowVisible(mi.hwndSubMenu))
    check_window(d, mi.hwndSubMenu, "view-pulldown");
  else
    fail("view-pulldown: not shown");
  d.key(VK_ESC);
  d.key(VK_ESC);
  d.wait_idle();

  // The drop-down combo box's list.
  WinSendMsg(s.dropdown, CBM_SHOWLIST, MPFROMSHORT(TRUE), nullptr);
  d.wait_idle();
  POINTL below{20, -20};
  WinMapWindowPoints(s.dropdown, HWND_DESKTOP, &below, 1);
  HWND list = WinWindowFromPoint(HWND_DESKTOP, &below, FALSE);
  if (WinSendMsg(s.dropdown, CBM_ISLISTSHOWING, nullptr, nullptr) && list && list != s.frame)
    check_window(d, list, "combo-list");
  else
    fail("combo-list: not shown");
  WinSendMsg(s.dropdown, CBM_SHOWLIST, MPFROMSHORT(FALSE), nullptr);
  check_window(d, s.frame, "frame-after-list");

  check_notebook_dialog(d, s);

  // The message box: Return reaches its default button.
  std::thread box_answer = answer_by_keyboard(d, "Conformance box", "message-box", "Return");
  ULONG r = WinMessageBox(HWND_DESKTOP, s.frame, "Everything shown equals the model?", "Conformance box", 1,
                          MB_OKCANCEL | MB_QUERY | MB_MOVEABLE);
  box_answer.join();
  if (r != MBID_OK) fail("message-box: answered " + std::to_string(r) + ", not MBID_OK");

  // The file dialog: Escape cancels it.
  FILEDLG fd{};
  fd.cbSize = sizeof fd;
  fd.fl = FDS_OPEN_DIALOG | FDS_CENTER;
  fd.pszTitle = const_cast<PSZ>("Conformance files");
  std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "*");
  std::thread dlg_answer = answer_by_keyboard(d, "Conformance files", "file-dialog", "Escape");
  HWND fdlg = WinFileDlg(HWND_DESKTOP, s.frame, &fd);
  dlg_answer.join();
  if (!fdlg || fd.lReturn != DID_CANCEL) fail("file-dialog: returned " + std::to_string(fd.lReturn));

  check_window(d, s.frame, "frame-at-end");
  WinDestroyWindow(s.frame);
  d.wait_idle();
  for (const std::string& f : d.failures()) fail("driver: " + f);
  PmSetResourceProvider(nullptr);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  std::printf("%s\n", g_failures ? "the screen differs from the model" : "every window equals the model");
  return g_failures ? 1 : 0;
}
