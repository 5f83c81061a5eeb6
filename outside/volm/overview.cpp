// The overview window: a top-level standard frame, on the control's thread,
// whose client shows every shown node of the graph shrunk to fit. The paint
// callback runs after its paints too. Closing it, by the user or by
// VM_FUNCTION {1, 2}, sends VOLM_OVERVIEW_CLOSED to the control's owner.
// Keys typed in it go to the control.
#include <algorithm>
#include <string>
#include <vector>

#include "control_internal.h"

namespace volm {
namespace {

constexpr const char* kOverviewClass = "VolmOverview";

std::map<HWND, HWND>& control_of_client() {
  static std::map<HWND, HWND> m;
  return m;
}

// The graph shrunk to the window: the shown arcs in their colours along the
// lines the graph window draws, then the shown nodes over them as boxes in
// their own look (fill and outline), as the graph window draws them without
// labels.
void paint_overview(HWND client) {
  RECTL update;
  HPS hps = WinBeginPaint(client, 0, &update);
  RECTL win{0, 0, 0, 0};
  WinQueryWindowRect(client, &win);
  struct Box {
    RECTL r;
    Look look;
  };
  struct Line {
    std::vector<POINTL> points;
    LONG color;
  };
  std::vector<Box> boxes;
  std::vector<Line> lines;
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
      auto at = [&](double x, double y) { return POINTL{2 + LONG((x - b.xLeft) * s), 2 + LONG((y - b.yBottom) * s)}; };
      std::vector<POINTL> route;
      std::vector<GPoint> drawn;
      for (const auto& [h, o] : gp->objects) {
        if (!(o.flags() & VOLM_SHOWN)) continue;
        if (o.node()) {
          const RECTL r = box_of(o);
          POINTL lo = at(r.xLeft, r.yBottom);
          boxes.push_back(Box{RECTL{lo.x, lo.y, lo.x + std::max(LONG(2), LONG(o.n().cx * s)),
                                    lo.y + std::max(LONG(2), LONG(o.n().cy * s))},
                              node_look(o)});
          continue;
        }
        const Object* f = gp->find(o.from());
        const Object* t = gp->find(o.to());
        if (!f || !t || !(f->flags() & VOLM_SHOWN) || !(t->flags() & VOLM_SHOWN)) continue;
        // The arc's own way, as the graph window draws it: from box edge to
        // box edge, a loop beside its box.
        gp->drawn_route(h, o, drawn, route);
        Line line{{}, o.shown_color()};
        for (const GPoint& p : drawn) line.points.push_back(at(p.x, p.y));
        lines.push_back(std::move(line));
      }
    }
  }
  WinFillRect(hps, &update, SYSCLR_WINDOW);
  for (const Line& l : lines) {
    if (l.points.size() < 2) continue;
    POINTL p = l.points[0];
    GpiSetColor(hps, l.color);
    GpiMove(hps, &p);
    for (size_t i = 1; i < l.points.size(); ++i) {
      p = l.points[i];
      GpiLine(hps, &p);
    }
  }
  for (const Box& bx : boxes) {
    POINTL p{bx.r.xLeft, bx.r.yBottom}, top{bx.r.xRight - 1, bx.r.yTop - 1};
    GpiSetColor(hps, bx.look.fill);
    GpiMove(hps, &p);
    GpiBox(hps, DRO_FILL, &top, 0, 0);
    GpiSetColor(hps, bx.look.mark != kNoMark ? bx.look.mark : bx.look.outline);
    GpiMove(hps, &p);
    GpiBox(hps, DRO_OUTLINE, &top, 0, 0);
  }
  if (callback) callback(control, client, hps, nullptr, nullptr, VOLM_PAINT_FULL);
  WinEndPaint(hps);
}

HWND control_of(HWND client) {
  std::lock_guard<std::mutex> g(graph_lock());
  auto it = control_of_client().find(client);
  return it != control_of_client().end() ? it->second : 0;
}

MRESULT EXPENTRY overview_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: paint_overview(hwnd); return nullptr;
    case WM_CLOSE: {
      if (HWND control = control_of(hwnd)) close_overview(control);
      return nullptr;
    }
    case WM_CHAR:
      // Keys typed while the overview is active are the graph window's, as
      // they would be with it active: its owner handles them.
      if (HWND control = control_of(hwnd)) return WinSendMsg(control, WM_CHAR, mp1, mp2);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// The overview's title: the title of the window the control lies in (its
// top-level frame) followed by " Overview", so that a person tells whose
// overview it is; an owner may set a title of its own.
std::string overview_title(HWND control) {
  HWND top = control;
  for (HWND up = WinQueryWindow(top, QW_PARENT); up && up != HWND_DESKTOP && up != WinQueryDesktopWindow(0, 0);
       up = WinQueryWindow(top, QW_PARENT))
    top = up;
  char text[256] = {};
  WinQueryWindowText(top, sizeof text, text);
  const std::string own = text;
  return own.empty() ? "Overview" : own + " Overview";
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
  const std::string title = overview_title(control);
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kOverviewClass, title.c_str(), 0, 0, 0, &client);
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
  // Opened by the user's command, it comes up active, in front; wide enough
  // for its title beside the system-menu button (the graph's window title
  // and " Overview").
  LONG cx = 200;
  if (HWND bar = WinWindowFromID(frame, FID_TITLEBAR)) {
    HPS ps = WinGetPS(bar);
    POINTL box[TXTBOX_COUNT] = {};
    if (ps && GpiQueryTextBox(ps, LONG(title.size()), const_cast<PCH>(title.c_str()), TXTBOX_COUNT, box)) {
      const LONG text = box[TXTBOX_TOPRIGHT].x - box[TXTBOX_TOPLEFT].x;
      const LONG button = WinQuerySysValue(HWND_DESKTOP, SV_CXMINMAXBUTTON);
      const LONG border = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
      cx = std::clamp(text + 2 * button + 2 * border + 16, cx, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) / 2);
    }
    if (ps) WinReleasePS(ps);
  }
  WinSetWindowPos(frame, HWND_TOP, 0, 0, cx, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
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
