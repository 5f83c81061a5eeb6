// The "VolmWindow" class's painting: the nodes and arcs in view, the frame's
// scroll bars, then the application's paint callback.
#include <algorithm>
#include <mutex>

#include "control_internal.h"

// Scroll-bar messages and commands, as the scroll bar control takes them.
#ifndef SBM_SETSCROLLBAR
#define SBM_SETSCROLLBAR 0x01A0
#endif
#ifndef SBM_SETTHUMBSIZE
#define SBM_SETTHUMBSIZE 0x01A6
#endif

namespace volm {
namespace {

// A drawing of one node or arc, taken under the lock and drawn after it.
struct Shape {
  bool node;
  POINTL a, b;
  LONG color, fill;
  LONG width;  // an arc's line width; 1 draws with the default line
  bool filled;
  std::vector<std::string> label;  // lines, top first
};

// The frame's scroll bars follow the view: position, range and thumb in
// window units; a bar is disabled when the graph fits.
struct BarState {
  HWND bar;
  SHORT pos, max, visible, total;
};

SHORT short_of(double v) { return SHORT(std::clamp(v, 0.0, 32767.0)); }

std::vector<BarState> bar_states(const Graph& g, LONG cx, LONG cy) {
  std::vector<BarState> out;
  if (!g.laid_out) return out;
  RECTL b = g.bounds();
  double s = g.scale(), left, bottom, right, top;
  g.to_graph(0, 0, left, bottom);
  g.to_graph(cx, cy, right, top);
  double total_h = (b.yTop - b.yBottom) * s, total_w = (b.xRight - b.xLeft) * s;
  if (g.vscroll) {
    double max = std::max(0.0, total_h - cy);
    out.push_back({g.vscroll, short_of(std::min(max, (b.yTop - top) * s)), short_of(max), short_of(cy), short_of(total_h)});
  }
  if (g.hscroll) {
    double max = std::max(0.0, total_w - cx);
    out.push_back({g.hscroll, short_of(std::min(max, (left - b.xLeft) * s)), short_of(max), short_of(cx), short_of(total_w)});
  }
  return out;
}

void update_bars(const std::vector<BarState>& bars) {
  for (const BarState& b : bars) {
    WinSendMsg(b.bar, SBM_SETSCROLLBAR, MPFROMSHORT(b.pos), MPFROM2SHORT(0, b.max));
    WinSendMsg(b.bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(b.visible, b.total), nullptr);
    WinEnableWindow(b.bar, b.max > 0);
  }
}

}  // namespace

void paint(HWND hwnd) {
  RECTL update;
  HPS hps = WinBeginPaint(hwnd, 0, &update);
  LONG cx, cy;
  window_size(hwnd, cx, cy);
  std::vector<Shape> shapes;
  std::vector<BarState> bars;
  PFNVOLMPAINT callback = nullptr;
  ULONG flags = 0;
  bool display = true;
  {
    std::lock_guard<std::mutex> g_(graph_lock());
    Graph* g = graph_of(hwnd);
    if (g) {
      display = g->display;
      callback = g->paint_callback;
      bars = bar_states(*g, cx, cy);
      bool full = update.xLeft <= 0 && update.yBottom <= 0 && update.xRight >= cx && update.yTop >= cy;
      flags = (g->scrolled ? VOLM_PAINT_SCROLLED : 0) | (full ? VOLM_PAINT_FULL : VOLM_PAINT_AREAS);
      g->scrolled = false;
      // An arc is drawn only when its ends' bounding box meets the area
      // being painted (a graph may hold a million of them).
      auto outside = [&](POINTL a, POINTL b) {
        return std::max(a.x, b.x) < update.xLeft || std::min(a.x, b.x) > update.xRight ||
               std::max(a.y, b.y) < update.yBottom || std::min(a.y, b.y) > update.yTop;
      };
      for (bool nodes : {false, true})  // arcs first, nodes over them
        for (const auto& [h, o] : g->objects) {
          if (o.node != nodes || !(o.flags & VOLM_SHOWN)) continue;
          Shape s{};
          s.node = o.node;
          const VOLMCOLORS* colors = o.colors();
          s.color = colors ? colors->lFore : o.shown_color();
          if (o.node) {
            s.a = g->to_window(o.x - o.cx / 2.0, o.y - o.cy / 2.0);
            s.b = g->to_window(o.x + o.cx / 2.0, o.y + o.cy / 2.0);
            s.filled = (o.flags & VOLM_EMPHASISED) || colors;
            s.fill = colors ? colors->lBack : CLR_PALEGRAY;
            // The text block's lines when there is one, else the name, else the label.
            auto t = g->texts.find(o.text());
            if (o.text() && t != g->texts.end()) s.label = t->second;
            else s.label = {o.name().empty() ? o.key() : o.name()};
          } else {
            Object* f = g->find(o.from);
            Object* t = g->find(o.to);
            // A shown arc is drawn up to its ends' places even when an end
            // is hidden (the end of a collapsed arc): its owner hides the
            // arcs it does not want drawn.
            if (!f || !t) continue;
            s.a = g->to_window(f->x, f->y);
            s.b = g->to_window(t->x, t->y);
            if (outside(s.a, s.b)) continue;
            s.width = o.width;
          }
          shapes.push_back(std::move(s));
        }
    }
  }
  if (!display) {
    WinEndPaint(hps);
    return;
  }
  WinFillRect(hps, &update, SYSCLR_WINDOW);
  FONTMETRICS fm;
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  for (const Shape& s : shapes) {
    POINTL p = s.a;
    GpiMove(hps, &p);
    GpiSetColor(hps, s.color);
    if (!s.node) {
      p = s.b;
      if (s.width > 1) GpiSetLineWidth(hps, MAKEFIXED(s.width, 0));
      GpiLine(hps, &p);
      if (s.width > 1) GpiSetLineWidth(hps, LINEWIDTH_DEFAULT);
      continue;
    }
    POINTL top{s.b.x - 1, s.b.y - 1};  // boxes include both corners
    if (s.filled) {
      GpiSetColor(hps, s.fill);
      GpiBox(hps, DRO_FILL, &top, 0, 0);
      GpiSetColor(hps, s.color);
    }
    GpiBox(hps, DRO_OUTLINE, &top, 0, 0);
    // Lines centred in the box, one font height apart.
    LONG lines = LONG(s.label.size()), h = fm.lMaxBaselineExt;
    LONG first = (s.a.y + s.b.y) / 2 + lines * h / 2;
    for (LONG i = 0; i < lines; ++i) {
      const std::string& text = s.label[size_t(i)];
      LONG n = LONG(std::min(text.size(), size_t(512)));
      POINTL at{(s.a.x + s.b.x) / 2 - n * fm.lAveCharWidth / 2, first - (i + 1) * h + fm.lMaxDescender};
      GpiCharStringAt(hps, &at, n, const_cast<PCH>(text.c_str()));
    }
  }
  update_bars(bars);
  if (callback) callback(hwnd, hwnd, hps, nullptr, nullptr, flags);
  WinEndPaint(hps);
}

}  // namespace volm
