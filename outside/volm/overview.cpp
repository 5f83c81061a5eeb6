// The overview window: a top-level standard frame, on the control's thread,
// whose client shows every shown node of the graph shrunk to fit. The paint
// callback runs after its paints too. Closing it, by the user or by
// VM_FUNCTION {1, 2}, sends VOLM_OVERVIEW_CLOSED to the control's owner.
#include <algorithm>

#include "control_internal.h"

namespace volm {
namespace {

constexpr const char* kOverviewClass = "VolmOverview";

std::map<HWND, HWND>& control_of_client() {
  static std::map<HWND, HWND> m;
  return m;
}

void paint_overview(HWND client) {
  RECTL update;
  HPS hps = WinBeginPaint(client, 0, &update);
  RECTL win{0, 0, 0, 0};
  WinQueryWindowRect(client, &win);
  std::vector<RECTL> boxes;
  HWND control = 0;
  PFNVOLMPAINT callback = nullptr;
  {
    std::lock_guard<std::mutex> g(graph_lock());
    auto it = control_of_client().find(client);
    if (it != control_of_client().end()) control = it->second;
    if (Graph* gp = control ? graph_of(control) : nullptr) {
      callback = gp->paint_callback;
      RECTL b = gp->bounds();
      double bw = std::max(LONG(1), b.xRight - b.xLeft), bh = std::max(LONG(1), b.yTop - b.yBottom);
      double s = std::min((win.xRight - 4) / bw, (win.yTop - 4) / bh);
      for (const auto& [h, o] : gp->objects) {
        if (!o.node || !(o.flags & VOLM_SHOWN)) continue;
        LONG x0 = 2 + LONG((o.x - o.cx / 2 - b.xLeft) * s), y0 = 2 + LONG((o.y - o.cy / 2 - b.yBottom) * s);
        boxes.push_back(RECTL{x0, y0, x0 + std::max(LONG(1), LONG(o.cx * s)), y0 + std::max(LONG(1), LONG(o.cy * s))});
      }
    }
  }
  WinFillRect(hps, &update, SYSCLR_WINDOW);
  GpiSetColor(hps, CLR_NEUTRAL);
  for (const RECTL& r : boxes) {
    POINTL p{r.xLeft, r.yBottom};
    GpiMove(hps, &p);
    p = POINTL{r.xRight - 1, r.yTop - 1};
    GpiBox(hps, DRO_FILL, &p, 0, 0);
  }
  if (callback) callback(control, client, hps, nullptr, nullptr, VOLM_PAINT_FULL);
  WinEndPaint(hps);
}

MRESULT EXPENTRY overview_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: paint_overview(hwnd); return nullptr;
    case WM_CLOSE: {
      HWND control = 0;
      {
        std::lock_guard<std::mutex> g(graph_lock());
        auto it = control_of_client().find(hwnd);
        if (it != control_of_client().end()) control = it->second;
      }
      if (control) close_overview(control);
      return nullptr;
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

bool register_overview(HAB hab) { return WinRegisterClass(hab, kOverviewClass, overview_proc, CS_SIZEREDRAW, 0); }

void open_overview(HWND control) {
  {
    std::lock_guard<std::mutex> g(graph_lock());
    Graph* gp = graph_of(control);
    if (!gp || gp->overview_frame) return;
  }
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kOverviewClass, "", 0, 0, 0, &client);
  if (!frame) return;
  {
    std::lock_guard<std::mutex> g(graph_lock());
    Graph* gp = graph_of(control);
    if (!gp) {
      WinDestroyWindow(frame);
      return;
    }
    gp->overview_frame = frame;
    gp->overview_client = client;
    control_of_client()[client] = control;
  }
  WinSetWindowPos(frame, HWND_TOP, 0, 0, 200, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
}

void close_overview(HWND control) {
  HWND frame = 0;
  {
    std::lock_guard<std::mutex> g(graph_lock());
    Graph* gp = graph_of(control);
    if (!gp || !gp->overview_frame) return;
    frame = gp->overview_frame;
    control_of_client().erase(gp->overview_client);
    gp->overview_frame = gp->overview_client = 0;
  }
  WinDestroyWindow(frame);
  VOLMNOTICE notice{0, 0, -345};
  HWND owner = WinQueryWindow(control, QW_OWNER);
  if (owner) WinSendMsg(owner, VOLM_OVERVIEW_CLOSED, MPFROMHWND(control), MPFROMP(&notice));
}

}  // namespace volm
