// The "VolmWindow" class's painting: the nodes and arcs in view, the frame's
// scroll bars, then the application's paint callback.
#include <algorithm>
#include <cmath>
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

constexpr LONG kMarkWidth = 3;

// The palette's colours too light to read as text on the window's white
// (under 3:1): a node in one of them is filled with it and labelled in black.
bool too_light_for_text(LONG colour) {
  switch (colour) {
    case CLR_WHITE:
    case CLR_GREEN:
    case CLR_CYAN:
    case CLR_YELLOW:
    case CLR_PALEGRAY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A plain node is its colour on the window's (filled with it, labelled in
// black, when the colour is too light for text). The owner's emphasis (flag
// word bit 1) shows in the node's colour attributes when it gave some: a
// non-zero first value is the selected look, a non-zero second one a frame
// in that colour; emphasis without either is the selected look too (an
// owner that selects by the flag word alone). The selected look is the
// system's highlight colours, text on fill as a selected item in a list
// reads, so a label in any node colour stays readable; the outline keeps
// the node's colour. VM_EMPHASIS 8 gives the selected look as well. Colour
// attributes without the emphasis change nothing, so a node the owner took
// the emphasis from looks plain again, whatever its attributes.
Look node_look(const Object& o) {
  const LONG colour = o.shown_color();
  Look look{SYSCLR_WINDOW, colour, colour, kNoMark};
  if (too_light_for_text(colour)) {
    look.fill = colour;
    look.text = CLR_BLACK;
  }
  const bool emphasised = o.flags() & VOLM_EMPHASISED;
  const VOLMCOLORS* c = o.colors();
  if (emphasised && c && c->lBack != 0) look.mark = c->lBack;
  const bool selected = o.selected() || (emphasised && (!c || c->lFore != 0 || look.mark == kNoMark));
  if (selected) {
    look.fill = SYSCLR_HILITEBACKGROUND;
    look.text = SYSCLR_HILITEFOREGROUND;
  }
  return look;
}

namespace {

// A drawing of one node or arc, taken under the lock and drawn after it.
struct Shape {
  bool node;
  POINTL a, b;  // a box's corners (b exclusive), or an arc's ends
  Look look;    // nodes
  LONG color;   // arcs
  LONG width;   // an arc's line width; 1 draws with the default line
  bool dotted;  // arcs: dots instead of a solid line
  std::vector<POINTL> bends;       // a routed arc's points between a and b
  bool head_a, head_b;             // arcs: an arrowhead at a, at b
  std::vector<std::string> label;  // lines, top first
};

// The scroll bars follow the view (position, range and thumb in the bar's
// units); a bar is disabled while the graph lies wholly in the view.
struct BarState {
  HWND bar;
  BarGeometry g;
};

std::vector<BarState> bar_states(const Graph& g, LONG cx, LONG cy) {
  std::vector<BarState> out;
  if (g.vscroll) out.push_back({g.vscroll, g.bar(true, cx, cy)});
  if (g.hscroll) out.push_back({g.hscroll, g.bar(false, cx, cy)});
  return out;
}

SHORT short_of(LONG v) { return SHORT(std::clamp(v, LONG(0), LONG(32767))); }

void update_bars(const std::vector<BarState>& bars) {
  for (const BarState& b : bars) {
    WinSendMsg(b.bar, SBM_SETSCROLLBAR, MPFROMSHORT(short_of(b.g.pos)), MPFROM2SHORT(0, short_of(b.g.max)));
    WinSendMsg(b.bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(short_of(b.g.visible), short_of(b.g.total)), nullptr);
    WinEnableWindow(b.bar, b.g.max > 0);
  }
}

// An arrowhead: a filled triangle in the current colour with its tip at
// `tip`, pointing the way from `from`; wider lines get larger heads.
void draw_head(HPS hps, POINTL tip, POINTL from, LONG width) {
  POINTL wings[3];
  if (!Graph::arrowhead(tip, from, width, wings)) return;
  GpiBeginArea(hps, BA_BOUNDARY | BA_ALTERNATE);
  GpiMove(hps, &tip);
  GpiPolyLine(hps, 3, wings);
  GpiEndArea(hps);
}

// A dotted line through the points: dashes kDot pels long (times the line
// width) with gaps kDotGap long between them, the pattern running on across
// the bends, so that a dotted arc reads as one at any length.
constexpr double kDot = 2, kDotGap = 3;
void draw_dotted(HPS hps, const std::vector<POINTL>& points, LONG width) {
  const double on = kDot * width, period = on + kDotGap * width;
  double phase = 0;  // how far into the pattern the next point lies
  for (size_t i = 1; i < points.size(); ++i) {
    const POINTL a = points[i - 1], b = points[i];
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    double at = 0;  // along this segment
    while (at < len) {
      const double in = std::fmod(phase + at, period);
      if (in < on) {
        const double end = std::min(len, at + (on - in));
        POINTL p{LONG(std::lround(a.x + dx * at / len)), LONG(std::lround(a.y + dy * at / len))};
        POINTL q{LONG(std::lround(a.x + dx * end / len)), LONG(std::lround(a.y + dy * end / len))};
        GpiMove(hps, &p);
        GpiLine(hps, &q);
        at = end;
      } else {
        at += period - in;
      }
    }
    phase = std::fmod(phase + len, period);
  }
}

void draw_node(HPS hps, const Shape& s, const FONTMETRICS& fm, const LONG* advance) {
  // The label, centred, one font height a line, only where all of it fits
  // inside the outline (a view zoomed out far shows the boxes alone; the
  // box was grown for its label where its room allows, Graph::drawn_box).
  const LONG lines = LONG(s.label.size()), h = fm.lMaxBaselineExt;
  std::vector<LONG> widths;
  LONG widest = 0;
  for (const std::string& line : s.label) {
    LONG w = 0;
    for (unsigned char c : line) w += advance[c];
    widths.push_back(w);
    widest = std::max(widest, w);
  }
  POINTL corner = s.a, top{s.b.x - 1, s.b.y - 1};  // boxes include both corners
  // Filled first, so that nothing drawn before shows through the box.
  GpiMove(hps, &corner);
  GpiSetColor(hps, s.look.fill);
  GpiBox(hps, DRO_FILL, &top, 0, 0);
  if (s.look.mark != kNoMark) {
    GpiSetColor(hps, s.look.mark);
    for (LONG i = 1; i <= kMarkWidth && s.a.x + i < top.x - i && s.a.y + i < top.y - i; ++i) {
      POINTL lo{s.a.x + i, s.a.y + i}, hi{top.x - i, top.y - i};
      GpiMove(hps, &lo);
      GpiBox(hps, DRO_OUTLINE, &hi, 0, 0);
    }
  }
  GpiMove(hps, &corner);
  GpiSetColor(hps, s.look.outline);
  GpiBox(hps, DRO_OUTLINE, &top, 0, 0);
  const LONG inner_w = s.b.x - s.a.x - 2, inner_h = s.b.y - s.a.y - 2;
  if (lines == 0 || widest > inner_w || lines * h > inner_h) return;
  GpiSetColor(hps, s.look.text);
  const LONG first = (s.a.y + s.b.y) / 2 + lines * h / 2;
  for (LONG i = 0; i < lines; ++i) {
    const std::string& text = s.label[size_t(i)];
    POINTL at{(s.a.x + s.b.x - widths[size_t(i)]) / 2, first - (i + 1) * h + fm.lMaxDescender};
    GpiCharStringAt(hps, &at, LONG(text.size()), const_cast<PCH>(text.c_str()));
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
      std::vector<POINTL> route, pts;
      std::vector<GPoint> line;
      const double scale = g->scale();
      auto window = [&](double x, double y) { return g->to_window(x, y, scale); };
      double area_left, area_bottom, area_right, area_top;
      g->to_graph(update.xLeft - 1, update.yBottom - 1, area_left, area_bottom);
      g->to_graph(update.xRight + 1, update.yTop + 1, area_right, area_top);
      auto take = [&](ULONG h, const Object& o) {
          if (!(o.flags() & VOLM_SHOWN)) return;
          Shape s{};
          s.node = o.node();
          if (o.node()) {
            // The box as drawn, grown for its label where it may be.
            const RECTL box = g->drawn_box(o, scale);
            s.a = POINTL{box.xLeft, box.yBottom};
            s.b = POINTL{box.xRight, box.yTop};
            s.look = node_look(o);
            s.label = g->label(o);
          } else {
            Object* f = g->find(o.from());
            Object* t = g->find(o.to());
            // A shown arc is drawn up to its ends' places even when an end
            // is hidden (the end of a collapsed arc): its owner hides the
            // arcs it does not want drawn. At a shown end it stops at the
            // box's edge, so that it never runs through a label.
            if (!f || !t) return;
            s.width = Graph::drawn_width(o);
            s.head_a = o.head_start();
            s.head_b = o.head_end();
            // How far the line's width and its arrowheads reach beside it, in pels.
            const LONG margin = s.width / 2 + (s.head_a || s.head_b ? 8 + 2 * s.width : 0);
            // An arc without lanes runs within its ends' boxes' bounding box
            // (its ports lie on their sides, its runs in the gaps between
            // their levels), so one whose box lies outside the area, with
            // what its line draws beside it, is passed over without routing.
            // A loop lies beside its box: it is routed.
            if (f != t && (g->lanes.empty() || !g->lanes.count(h))) {
              const RECTL fb = box_of(*f), tb = box_of(*t);
              const double m = (margin + 1) / scale;  // a pel more for rounding
              if (std::max(fb.xRight, tb.xRight) < area_left - m || std::min(fb.xLeft, tb.xLeft) > area_right + m ||
                  std::max(fb.yTop, tb.yTop) < area_bottom - m || std::min(fb.yBottom, tb.yBottom) > area_top + m)
                return;
            }
            g->drawn_route(h, o, line, route);
            if (line.size() < 2) return;
            POINTL lo = window(line[0].x, line[0].y), hi = lo;
            pts.clear();
            for (const GPoint& q : line) {
              const POINTL p = window(q.x, q.y);
              if (!pts.empty() && pts.back().x == p.x && pts.back().y == p.y) continue;
              pts.push_back(p);
              lo = POINTL{std::min(lo.x, p.x), std::min(lo.y, p.y)};
              hi = POINTL{std::max(hi.x, p.x), std::max(hi.y, p.y)};
            }
            if (pts.size() < 2) pts.push_back(pts.front());
            if (outside(POINTL{lo.x - margin, lo.y - margin}, POINTL{hi.x + margin, hi.y + margin})) return;
            s.a = pts.front();
            s.b = pts.back();
            s.bends.assign(pts.begin() + 1, pts.end() - 1);
            s.color = o.shown_color();
            s.dotted = o.dotted();
          }
          shapes.push_back(std::move(s));
      };
      // Arcs first, nodes over them.
      for (const auto& [h, o] : g->objects)
        if (!o.node()) take(h, o);
      for (const auto& [h, o] : g->node_objects()) take(h, o);
    }
  }
  if (!display) {
    WinEndPaint(hps);
    return;
  }
  WinFillRect(hps, &update, SYSCLR_WINDOW);
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  LONG advance[256] = {};
  GpiQueryWidthArray(hps, 0, 256, advance);
  for (const Shape& s : shapes) {
    if (s.node) {
      draw_node(hps, s, fm, advance);
      continue;
    }
    POINTL p = s.a;
    GpiMove(hps, &p);
    GpiSetColor(hps, s.color);
    if (s.width > 1) GpiSetLineWidth(hps, MAKEFIXED(s.width, 0));
    // One polyline: a routed arc through its bends, else a plain line.
    if (s.dotted) {
      std::vector<POINTL> all{s.a};
      all.insert(all.end(), s.bends.begin(), s.bends.end());
      all.push_back(s.b);
      draw_dotted(hps, all, s.width);
    } else {
      std::vector<POINTL> rest(s.bends);
      rest.push_back(s.b);
      GpiPolyLine(hps, LONG(rest.size()), rest.data());
    }
    if (s.width > 1) GpiSetLineWidth(hps, LINEWIDTH_DEFAULT);
    if (s.head_a) draw_head(hps, s.a, s.bends.empty() ? s.b : s.bends.front(), s.width);
    if (s.head_b) draw_head(hps, s.b, s.bends.empty() ? s.a : s.bends.back(), s.width);
  }
  update_bars(bars);
  if (callback) callback(hwnd, hwnd, hps, nullptr, nullptr, flags);
  WinEndPaint(hps);
}

}  // namespace volm
