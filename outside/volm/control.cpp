// The "VolmWindow" class's messages. The procedure runs on the control's
// thread (other threads reach it by sends); volmQuery may come from any
// thread, so each graph sits behind one lock, never held while PM or the
// paint callback runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "control_internal.h"

#ifndef SB_SLIDERTRACK
#define SB_SLIDERTRACK 5
#endif
#ifndef SB_SLIDERPOSITION
#define SB_SLIDERPOSITION 6
#endif

namespace volm {

std::mutex& graph_lock() {
  static std::mutex m;
  return m;
}

std::map<HWND, std::unique_ptr<Graph>>& graphs() {
  static std::map<HWND, std::unique_ptr<Graph>> m;
  return m;
}

Graph* graph_of(HWND hwnd) {
  auto it = graphs().find(hwnd);
  return it == graphs().end() ? nullptr : it->second.get();
}

void window_size(HWND hwnd, LONG& cx, LONG& cy) {
  RECTL r{0, 0, 0, 0};
  WinQueryWindowRect(hwnd, &r);
  cx = r.xRight - r.xLeft;
  cy = r.yTop - r.yBottom;
}

TextMetrics measure_font(HWND hwnd) {
  TextMetrics m;
  HPS hps = WinGetPS(hwnd);
  if (!hps) return m;
  FONTMETRICS fm{};
  if (GpiQueryFontMetrics(hps, sizeof fm, &fm) && GpiQueryWidthArray(hps, 0, 256, m.advance)) {
    m.line_height = fm.lMaxBaselineExt;
    m.descender = fm.lMaxDescender;
    m.known = m.line_height > 0;
  }
  WinReleasePS(hps);
  return m;
}

MRESULT query_view(Graph& g, LONG cx, LONG cy, PVOLMVIEW v) {
  if (!v) return MRFROMLONG(1);
  if (v->flMask & VOLMV_STEPS) v->usSteps = USHORT(g.steps);
  if (v->flMask & VOLMV_ZOOM) v->usZoom = USHORT(g.zoom);
  if (v->flMask & VOLMV_BOUNDS) v->rcl = g.bounds();
  if (v->flMask & VOLMV_VISIBLE) {
    double x0, y0, x1, y1;
    g.to_graph(0, 0, x0, y0);
    g.to_graph(cx, cy, x1, y1);
    v->rcl = RECTL{LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
  }
  if ((v->flMask & VOLMV_CONVERT) && v->pptl) {
    if (v->lDirection == 1) {
      double gx, gy;
      g.to_graph(v->pptl->x, v->pptl->y, gx, gy);
      *v->pptl = POINTL{LONG(gx), LONG(gy)};
    } else {
      *v->pptl = g.to_window(v->pptl->x, v->pptl->y);
    }
  }
  return MRFROMLONG(0);
}

namespace {

constexpr size_t kMaxText = 4096;
constexpr LONG kMaxNodeSide = 100000;
constexpr USHORT kMaxRects = 256;

std::string text_of(PCSZ s) { return s ? std::string(s, strnlen(s, kMaxText)) : std::string(); }

// Answers whether the window must be repainted.
bool set_view(Graph& g, LONG cx, LONG cy, PVOLMVIEW v) {
  if (!v) return false;
  bool redraw = false;
  if (v->flMask & VOLMV_STEPS) {
    g.steps = std::max(LONG(1), LONG(v->usSteps));
    g.zoom = std::min(g.zoom, g.steps - 1);
    redraw = true;
  }
  if (v->flMask & VOLMV_ZOOM) {
    g.set_zoom(v->usZoom, cx, cy);
    redraw = true;
  }
  if (v->flMask & VOLMV_CENTRE) {
    double gx = v->ptl.x, gy = v->ptl.y;
    if (v->lKind == 1) g.to_graph(v->ptl.x, v->ptl.y, gx, gy);
    double s = g.scale();
    g.origin_x = gx - cx / 2 / s;
    g.origin_y = gy - cy / 2 / s;
    g.scrolled = redraw = true;
  }
  if (v->flMask & VOLMV_MOVE) {
    double s = g.scale();
    g.origin_x += v->ptl.x / s;
    g.origin_y += v->ptl.y / s;
    g.scrolled = redraw = true;
  }
  if ((v->flMask & VOLMV_REDRAW) && v->fAreas == 0) {
    // The whole view; a rectangle given with it (the shown graph's bounds
    // after the owner showed another part of the graph) is then shown from
    // its top left corner, as a new graph is.
    if (v->cAreas > 0 && v->prclAreas) {
      g.show_from_start(v->prclAreas[0], cy);
      g.scrolled = true;
    }
    redraw = true;
  }
  return redraw;
}

// A request to repaint areas: 0 = the whole view, 1 = the areas listed.
bool areas_valid(const VOLMVIEW& v) {
  if (!(v.flMask & VOLMV_REDRAW) || v.fAreas == 0) return true;
  return v.fAreas == 1 && v.cAreas >= 0 && v.cAreas <= kMaxRects && (v.cAreas == 0 || v.prclAreas);
}

// The listed areas in window units, each grown to whole pels.
std::vector<RECTL> window_areas(const Graph& g, const VOLMVIEW& v) {
  std::vector<RECTL> out;
  if (!(v.flMask & VOLMV_REDRAW) || v.fAreas != 1) return out;
  double s = g.scale();
  for (LONG i = 0; i < v.cAreas; ++i) {
    const RECTL& r = v.prclAreas[i];
    double x0 = (std::min(r.xLeft, r.xRight) - g.origin_x) * s, x1 = (std::max(r.xLeft, r.xRight) - g.origin_x) * s;
    double y0 = (std::min(r.yBottom, r.yTop) - g.origin_y) * s, y1 = (std::max(r.yBottom, r.yTop) - g.origin_y) * s;
    auto pel = [](double d) { return LONG(std::clamp(d, -1e9, 1e9)); };
    RECTL w{pel(std::floor(x0)), pel(std::floor(y0)), pel(std::ceil(x1)), pel(std::ceil(y1))};
    w.xRight = std::max(w.xRight, w.xLeft + 1);  // a point still covers its pel
    w.yTop = std::max(w.yTop, w.yBottom + 1);
    out.push_back(w);
  }
  return out;
}

// A change of what the graph shows: the control repaints, and so does its
// overview, which shows the same nodes, arcs and looks shrunk.
void invalidate_graph(HWND hwnd) {
  HWND overview = 0;
  {
    std::lock_guard<std::mutex> g(graph_lock());
    if (Graph* gp = graph_of(hwnd)) overview = gp->overview_client;
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  if (overview) WinInvalidateRect(overview, nullptr, FALSE);
}

// What a message's handling needs from the window system, taken before the
// graph's lock.
struct Pm {
  LONG cx = 0, cy = 0;
  TextMetrics metrics;
};

ULONG refill(Graph& g, ULONG list, const std::vector<ULONG>& found, const std::vector<LONG>& points) {
  if (list) {
    auto it = g.lists.find(list);
    if (it != g.lists.end()) {
      it->second.objects = found;
      it->second.points = points;
      it->second.next = 0;
    }
  }
  return ULONG(found.size());
}

// The messages the graph answers under its lock alone (no window-system
// call, no view): every message of the class's range but those the window
// procedure takes itself and the layout, which measures the window first.
bool graph_only(ULONG msg) {
  return msg >= WM_USER && msg < WM_USER + 100 && msg != VM_RELAYOUT && msg != VM_FUNCTION && msg != VM_SCROLL &&
         msg != VM_QUERYVIEW && msg != VM_SETVIEW && msg != VM_BATCH;
}

MRESULT handle_locked(Graph& g, ULONG msg, MPARAM mp1, MPARAM mp2, const Pm& pm, bool& invalidate) {
  ULONG h1 = LONGFROMMP(mp1);
  switch (msg) {
    case NET_CREATERNODE: {
      auto* n = static_cast<PVOLMNODE>(PVOIDFROMMP(mp2));
      if (!n || !n->pszLabel) return MRFROMLONG(0);
      Object o = Object::make_node();
      o.set_key(text_of(n->pszLabel));
      if (n->pszName || n->hText) {
        o.more().name = text_of(n->pszName);
        o.more().text = n->hText;
      }
      if (n->cx > 0 && n->cx <= kMaxNodeSide) o.n().cx = n->cx;
      if (n->cy > 0 && n->cy <= kMaxNodeSide) o.n().cy = n->cy;
      if (n->lColor) o.n().color = n->lColor;
      g.fit_label(o);
      invalidate = g.display;
      return MRFROMLONG(g.add(std::move(o)));
    }
    case VM_CREATEARC: {
      auto* a = static_cast<PVOLMARC>(PVOIDFROMMP(mp2));
      if (!a || !g.find_node(a->hnodeFrom) || !g.find_node(a->hnodeTo)) return MRFROMLONG(0);
      Object o = Object::arc(a->hnodeFrom, a->hnodeTo);
      if (a->pszKey) o.set_key(text_of(a->pszKey));
      o.set_arc_values(a->lColor, a->l88);
      o.set_width(a->lWidth);
      o.set_heads(a->us76 != 0, a->us78 != 0);  // an arrowhead at either end
      invalidate = g.display;
      return MRFROMLONG(g.add(std::move(o)));
    }
    case NET_CREATETEXT: {
      auto* t = static_cast<PVOLMTEXT>(PVOIDFROMMP(mp2));
      if (!t || t->cLines < 1 || t->cLines > 16 || t->cbText < 0 || size_t(t->cbText) > kMaxText || !t->pchText)
        return MRFROMLONG(0);
      std::vector<std::string> lines;
      size_t at = 0, total = size_t(t->cbText);
      for (LONG i = 0; i < t->cLines && at < total; ++i) {
        size_t len = strnlen(t->pchText + at, total - at);
        lines.emplace_back(t->pchText + at, len);
        at += len + 1;
      }
      ULONG h = g.next_handle++;
      g.texts[h] = std::move(lines);
      return MRFROMLONG(h);
    }
    case VM_FINDKEY: return MRFROMLONG(g.find_key(text_of(static_cast<PCSZ>(PVOIDFROMMP(mp2)))));
    case VM_OBJECTTYPE: {
      Object* o = g.find(h1);
      return MRFROMLONG(!o ? 0 : o->node() ? VOLM_TYPE_NODES : VOLM_TYPE_ARCS);
    }
    case VM_QUERYFLAGS: {
      Object* o = g.find(h1);
      if (!o) return MRFROMLONG(0);
      if (auto* p = static_cast<PULONG>(PVOIDFROMMP(mp2))) *p = o->flags();
      return MRFROMLONG(o->flags());
    }
    case VM_SETFLAGS: {
      Object* o = g.find(h1);
      if (!o) return MRFROMLONG(1);
      ULONG flags = LONGFROMMP(mp2);
      if ((flags ^ o->flags()) & (VOLM_SHOWN | VOLM_EMPHASISED)) invalidate = g.display;
      o->set_flags(flags);
      return MRFROMLONG(0);
    }
    case VM_EMPHASIS: {
      Object* o = g.find(h1);
      if (!o) return MRFROMLONG(1);
      // The selected look, apart from the flag word's emphasis (which the
      // owner may keep for a mark of its own, as the browser does for nodes
      // with hidden children).
      o->set_selected(LONGFROMMP(mp2) == 8);
      invalidate = g.display;
      return MRFROMLONG(0);
    }
    case NET_QUERYUSERDATA:
    case NET_SETUSERDATA: {
      Object* o = g.find(h1);
      auto* u = static_cast<PVOLMUSERDATA>(PVOIDFROMMP(mp2));
      if (!o || !u || u->usIndex >= 4) return MRFROMLONG(1);
      if (msg == NET_SETUSERDATA) o->set_user(u->usIndex, u->pValue);
      else u->pValue = o->user(u->usIndex);
      return MRFROMLONG(0);
    }
    case VM_NODECOLORS: {
      Object* o = g.find_node(h1);
      auto* b = static_cast<const LONG*>(PVOIDFROMMP(mp2));
      if (!o || !b) return MRFROMLONG(1);
      std::memcpy(&o->more().colors, b + 2, sizeof(VOLMCOLORS));
      o->more().has_colors = true;
      invalidate = g.display;
      return MRFROMLONG(0);
    }
    case VM_POSITION: {
      Object* o = g.find_node(h1);
      auto* p = static_cast<PLONG>(PVOIDFROMMP(mp2));
      if (!o || !p) return MRFROMLONG(1);
      p[0] = o->n().x;
      p[1] = o->n().y;
      return MRFROMLONG(0);
    }
    case VM_NODERECT: {
      Object* o = g.find_node(h1);
      auto* r = static_cast<PRECTL>(PVOIDFROMMP(mp2));
      if (!o || !r) return MRFROMLONG(1);
      *r = RECTL{o->n().x - o->n().cx / 2, o->n().y - o->n().cy / 2, o->n().x - o->n().cx / 2 + o->n().cx, o->n().y - o->n().cy / 2 + o->n().cy};
      return MRFROMLONG(0);
    }
    case VM_CREATELIST: return MRFROMLONG(g.snapshot());
    case VM_WALKSTART: {
      auto* w = static_cast<PVOLMWALK>(PVOIDFROMMP(mp2));
      if (!w) return MRFROMLONG(1);
      auto it = g.lists.find(w->hlist);
      if (it == g.lists.end()) return MRFROMLONG(1);
      it->second.next = 0;
      it->second.types = w->flTypes ? w->flTypes : VOLM_TYPE_NODES | VOLM_TYPE_ARCS;
      return MRFROMLONG(0);
    }
    case VM_WALKNEXT: {
      // mp2, when given, is a block of at least 16 bytes (callers pass 50
      // in its first word): offset 12 gets the object's point index.
      auto it = g.lists.find(h1);
      if (it == g.lists.end()) return MRFROMLONG(0);
      List& l = it->second;
      auto* next = static_cast<PVOLMNEXT>(PVOIDFROMMP(mp2));
      while (l.next < l.objects.size()) {
        size_t i = l.next++;
        Object* o = g.find(l.objects[i]);
        if (o && ((o->node() && (l.types & VOLM_TYPE_NODES)) || (!o->node() && (l.types & VOLM_TYPE_ARCS)))) {
          if (next && next->cb >= 16) next->iPoint = i < l.points.size() ? l.points[i] : 0;
          return MRFROMLONG(l.objects[i]);
        }
      }
      return MRFROMLONG(0);
    }
    case VM_DELETE: {
      ULONG h = LONGFROMMP(mp2);
      if (h) g.remove(h);
      else g.clear();
      invalidate = g.display;
      return MRFROMLONG(0);
    }
    case VM_RELAYOUT:
      if (pm.metrics.known) g.metrics = pm.metrics;
      g.layout(pm.cy);
      invalidate = g.display;
      return MRFROMLONG(0);
    case VM_LAYOUTPARAMS: {
      // The first word selects the setting; only the placement and the
      // quality carry a value (the orientations' further fields are not used).
      auto* p = static_cast<const VOLMLAYOUT*>(PVOIDFROMMP(mp2));
      if (!p) return MRFROMLONG(1);
      switch (p->usSetting) {
        case VOLML_PLACEMENT:
          if (p->usValue > VOLML_BOTTOMUP) return MRFROMLONG(1);
          g.placement = p->usValue;
          return MRFROMLONG(0);
        case VOLML_QUALITY:
          if (p->usValue > VOLML_VERYHIGH) return MRFROMLONG(1);
          g.quality = p->usValue;
          return MRFROMLONG(0);
        case VOLML_VERTICAL:
        case VOLML_HORIZONTAL: g.horizontal = p->usSetting == VOLML_HORIZONTAL; return MRFROMLONG(0);
        default: return MRFROMLONG(1);
      }
    }
    case VM_COLLECT: {
      // Picks (kinds 10 and 42) take window units, as the mouse gives them;
      // the searches along a line (73) and for a count (9) take graph units.
      auto* c = static_cast<PVOLMCOLLECT>(PVOIDFROMMP(mp2));
      if (!c || !c->prcl || c->cRects == 0 || c->cRects > kMaxRects) return MRFROMLONG(0);
      LONG types = c->flTypes ? c->flTypes : VOLM_TYPE_NODES | VOLM_TYPE_ARCS;
      bool line = c->lKind == VOLM_COLLECT_ALONG_LINE;
      bool graph_units = line || c->lKind == VOLM_COLLECT_COUNT;
      // An arc found along a line notes the index of the point that ends
      // the first of its segments the line crosses.
      std::vector<ULONG> found;
      std::vector<LONG> points;
      for (USHORT i = 0; i < c->cRects; ++i) {
        const RECTL& r = c->prcl[i];
        std::vector<LONG> at;
        std::vector<ULONG> part =
            line ? g.along_line(POINTL{r.xLeft, r.yBottom}, POINTL{r.xRight, r.yTop}, types, graph_units, &at)
                 : g.in_rect(RECTL{std::min(r.xLeft, r.xRight), std::min(r.yBottom, r.yTop),
                                   std::max(r.xLeft, r.xRight), std::max(r.yBottom, r.yTop)},
                             types, graph_units);
        for (size_t k = 0; k < part.size(); ++k)
          if (std::find(found.begin(), found.end(), part[k]) == found.end()) {
            found.push_back(part[k]);
            points.push_back(k < at.size() ? at[k] : 0);
          }
      }
      if (c->lKind == VOLM_COLLECT_UNDER_POINT) {
        // The object drawn on top: the last node, else the last arc.
        c->hobj = 0;
        for (ULONG h : found)
          if (!c->hobj || g.find(h)->node() || !g.find(c->hobj)->node()) c->hobj = h;
      }
      return MRFROMLONG(refill(g, c->hlist, found, points));
    }
    case VM_LEVELS: {
      auto* b = static_cast<PVOLMLEVELS>(PVOIDFROMMP(mp2));
      if (!b || b->cRoom < 0 || (b->cRoom > 0 && !b->pEntries)) return MRFROMLONG(1);
      // A round's positions are taken at its start and kept until it ends.
      if (g.levels_sent == 0 || g.levels_sent >= g.levels_round.size()) {
        g.levels_round = g.level_positions();
        g.levels_sent = 0;
      }
      const std::vector<LONG>& pos = g.levels_round;
      LONG n = 0;
      while (n < std::min(b->cRoom, LONG(10)) && g.levels_sent < pos.size()) {
        size_t level = pos.size() - g.levels_sent++;  // deepest first
        b->pEntries[n++] = VOLMLEVEL{LONG(level), pos[level - 1]};
      }
      b->cReturned = n;
      b->cToCome = LONG(pos.size() - g.levels_sent);
      if (!b->cToCome) g.levels_sent = 0;
      return MRFROMLONG(0);
    }
    case VM_SUCCESSORWALK: return MRFROMLONG(0);
    case VM_SUCCESSORS: {
      auto* b = static_cast<PVOLMSUCCESSORS>(PVOIDFROMMP(mp2));
      if (!g.find_node(h1) || !b || b->cMax < 0 || b->cMax > 4096 || (b->cMax > 0 && !b->pArcs))
        return MRFROMLONG(1);
      std::vector<ULONG> arcs;
      for (const auto& [h, o] : g.objects)
        if (!o.node() && o.from() == h1) arcs.push_back(h);
      size_t& next = g.successor_next[h1];
      if (b->fFirst) next = 0;
      LONG n = 0;
      while (n < b->cMax && next < arcs.size()) b->pArcs[n++] = arcs[next++];
      b->cReturned = n;
      b->fMore = next < arcs.size() ? 1 : 0;
      return MRFROMLONG(0);
    }
    case QUERYSTRARCPOSITION: {
      Object* a = g.find(h1);
      auto* b = static_cast<PVOLMARCPOS>(PVOIDFROMMP(mp2));
      if (!a || a->node() || !b) return MRFROMLONG(1);
      // The arc's points from `iStart` on, from the start node's centre
      // through its bends to the end node's centre.
      std::vector<POINTL> pts;
      g.route(h1, *a, pts);
      if (pts.empty()) return MRFROMLONG(1);
      LONG start = std::max(LONG(0), b->iStart), given = 0;
      for (LONG i = start; i < LONG(pts.size()) && given < b->cPoints && b->pptl; ++i) b->pptl[given++] = pts[size_t(i)];
      b->cPoints = given;
      b->hnodeEnd = a->to();
      return MRFROMLONG(0);
    }
    case VM_QUERYSETTINGS: {
      auto* s = static_cast<PVOLMSETTINGS>(PVOIDFROMMP(mp2));
      if (!s) return MRFROMLONG(1);
      ULONG m = s->flMask;
      if (m & VOLMS_DISPLAY) s->usDisplay = g.display ? 1 : 0;
      if (m & VOLMS_STYLE) std::memcpy(s->alStyle, g.style, sizeof g.style);
      if (m & VOLMS_L28) s->l28 = g.l28;
      if (m & VOLMS_CALLBACK) {
        s->l32 = g.l32;
        s->pfnPaint = g.paint_callback;
      }
      if (m & VOLMS_ATTRS) {
        s->l40 = g.l40;
        s->colors = g.colors;
      }
      if (m & VOLMS_OBJECTS) s->hlistObjects = g.snapshot();
      if (m & VOLMS_SCROLLBARS) {
        s->hwndHScroll = g.hscroll;
        s->hwndVScroll = g.vscroll;
      }
      if (m & VOLMS_POINTER) s->hptr = g.pointer;
      if (m & VOLMS_OVERVIEW) s->hwndOverview = g.overview_frame;
      return MRFROMLONG(0);
    }
    case VM_SETSETTINGS: {
      auto* s = static_cast<PVOLMSETTINGS>(PVOIDFROMMP(mp2));
      if (!s) return MRFROMLONG(1);
      ULONG m = s->flMask;
      if (m & VOLMS_DISPLAY) {
        bool on = s->usDisplay != 0;
        if (on && !g.display) invalidate = true;
        g.display = on;
      }
      if (m & VOLMS_STYLE) std::memcpy(g.style, s->alStyle, sizeof g.style);
      if (m & VOLMS_L28) g.l28 = s->l28;
      if (m & VOLMS_CALLBACK) {
        g.l32 = s->l32;
        g.paint_callback = s->pfnPaint;
      }
      if (m & VOLMS_ATTRS) {
        g.l40 = s->l40;
        g.colors = s->colors;
      }
      if (m & VOLMS_SCROLLBARS) {
        g.hscroll = s->hwndHScroll;
        g.vscroll = s->hwndVScroll;
      }
      if (m & VOLMS_POINTER) g.pointer = s->hptr;
      return MRFROMLONG(0);
    }
    default: return nullptr;
  }
}

MRESULT handle(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, const Pm& pm, bool& invalidate) {
  std::lock_guard<std::mutex> guard(graph_lock());
  Graph* gp = graph_of(hwnd);
  if (!gp) return nullptr;
  return handle_locked(*gp, msg, mp1, mp2, pm, invalidate);
}

}  // namespace

MRESULT EXPENTRY volm_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      auto graph = std::make_unique<Graph>();
      graph->metrics = measure_font(hwnd);
      std::lock_guard<std::mutex> g(graph_lock());
      graphs()[hwnd] = std::move(graph);
      return nullptr;
    }
    case WM_SIZE: {
      // The graph point at the window's top edge stays there, as a page's
      // top stays when its window is made taller or lower.
      std::lock_guard<std::mutex> g(graph_lock());
      if (Graph* gp = graph_of(hwnd)) gp->origin_y += (SHORT2FROMMP(mp1) - SHORT2FROMMP(mp2)) / gp->scale();
      return nullptr;
    }
    case WM_DESTROY: {
      close_overview(hwnd);
      std::lock_guard<std::mutex> g(graph_lock());
      graphs().erase(hwnd);
      return nullptr;
    }
    case VM_FUNCTION: {
      auto* f = static_cast<PVOLMFUNCTION>(PVOIDFROMMP(mp2));
      if (!f) return MRFROMLONG(1);
      if (f->lFunction == VOLMF_OVERVIEW && f->lArgument == 1) {
        open_overview(hwnd);
      } else if (f->lFunction == VOLMF_OVERVIEW && f->lArgument == 2) {
        close_overview(hwnd);
      } else if (f->lFunction == VOLMF_AREAIN || f->lFunction == VOLMF_AREAOUT) {
        std::lock_guard<std::mutex> g(graph_lock());
        if (Graph* gp = graph_of(hwnd)) {
          gp->area_function = f->lFunction;
          gp->area_dragging = false;
        }
      } else {
        return MRFROMLONG(1);
      }
      return MRFROMLONG(0);
    }
    case VM_SCROLL: {
      // {scroll bar, mp1, mp2} of a WM_VSCROLL or WM_HSCROLL.
      auto* b = static_cast<const MPARAM*>(PVOIDFROMMP(mp2));
      if (!b) return MRFROMLONG(1);
      LONG cx, cy;
      window_size(hwnd, cx, cy);
      bool redraw = false;
      {
        std::lock_guard<std::mutex> g(graph_lock());
        Graph* gp = graph_of(hwnd);
        if (!gp) return MRFROMLONG(1);
        HWND bar = HWNDFROMMP(b[0]);
        bool vertical = bar == gp->vscroll || (bar != gp->hscroll && bar != 0);
        // Lines of 10 pels, pages of nine tenths of the window; up and left
        // are negative. The view stays within the range the bar shows.
        const double page = (vertical ? cy : cx) * 9 / 10;
        bool moved = false;
        switch (SHORT2FROMMP(b[2])) {
          case 1: moved = gp->scroll_by(vertical, -10, cx, cy); break;  // line up or left
          case 2: moved = gp->scroll_by(vertical, 10, cx, cy); break;
          case 3: moved = gp->scroll_by(vertical, -page, cx, cy); break;
          case 4: moved = gp->scroll_by(vertical, page, cx, cy); break;
          case SB_SLIDERTRACK:
          case SB_SLIDERPOSITION: {
            // The slider's position counts in the bar's units from the range's top or left edge.
            const double unit = gp->bar(vertical, cx, cy).unit;
            moved = gp->scroll_to(vertical, SHORT(SHORT1FROMMP(b[2])) * unit, cx, cy);
            break;
          }
          default: break;
        }
        redraw = moved && gp->display;
      }
      if (redraw) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(0);
    }
    case WM_PAINT: paint(hwnd); return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP: {
      // An Area In or Area Out drag: the view zooms to the rectangle and
      // repaints, so the paint callback reports it as scrolled.
      POINTL at{SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1))};
      LONG cx, cy;
      window_size(hwnd, cx, cy);
      bool redraw = false, taken = false;
      {
        std::lock_guard<std::mutex> g(graph_lock());
        Graph* gp = graph_of(hwnd);
        if (gp && gp->area_function) {
          taken = true;
          if (msg == WM_BUTTON1DOWN) {
            gp->area_dragging = true;
            gp->area_start = at;
          } else if (gp->area_dragging) {
            gp->zoom_area(RECTL{gp->area_start.x, gp->area_start.y, at.x, at.y},
                          gp->area_function == VOLMF_AREAIN, cx, cy);
            gp->area_function = 0;
            gp->area_dragging = false;
            redraw = gp->display;
          }
        }
      }
      if (redraw) WinInvalidateRect(hwnd, nullptr, FALSE);
      return taken ? MRFROMLONG(TRUE) : WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_MOUSEMOVE: {
      HPOINTER ptr = 0;
      {
        std::lock_guard<std::mutex> g(graph_lock());
        if (Graph* gp = graph_of(hwnd)) ptr = gp->pointer;
      }
      if (!ptr) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      WinSetPointer(HWND_DESKTOP, ptr);  // the pointer set with VOLMS_POINTER
      return MRFROMLONG(TRUE);
    }
    case VM_QUERYVIEW: return volmQuery(hwnd, msg, mp1, mp2);
    case VM_SETVIEW: {
      LONG cx, cy;
      window_size(hwnd, cx, cy);
      bool redraw = false, whole = false;
      std::vector<RECTL> areas;
      {
        std::lock_guard<std::mutex> g(graph_lock());
        Graph* gp = graph_of(hwnd);
        auto* v = static_cast<PVOLMVIEW>(PVOIDFROMMP(mp2));
        if (!gp || !v || !areas_valid(*v)) return MRFROMLONG(1);
        redraw = set_view(*gp, cx, cy, v) && gp->display;
        // The whole-view refresh follows changes made while drawing was off,
        // which the overview shows too; zoom and scroll leave it as it is.
        whole = redraw && (v->flMask & VOLMV_REDRAW) && v->fAreas == 0;
        // A changed view repaints everything; otherwise just the areas asked for.
        if (!redraw && gp->display) areas = window_areas(*gp, *v);
      }
      if (whole) invalidate_graph(hwnd);
      else if (redraw) WinInvalidateRect(hwnd, nullptr, FALSE);
      for (RECTL& r : areas) WinInvalidateRect(hwnd, &r, FALSE);
      return MRFROMLONG(0);
    }
    case VM_BATCH: {
      auto* b = static_cast<PVOLMBATCH>(PVOIDFROMMP(mp2));
      if (!b || b->cEntries < 0 || b->cEntries > 4096 || (b->cEntries > 0 && !b->pEntries)) return MRFROMLONG(1);
      // A run of entries the graph answers alone goes under one lock (a
      // graph of a million arcs is made in batches); each other entry goes
      // through the window procedure. The window is repainted once after a
      // run that changed what it shows.
      for (LONG i = 0; i < b->cEntries;) {
        VOLMBATCHENTRY& e = b->pEntries[i];
        if (!graph_only(e.msg)) {
          e.mr = e.msg == VM_BATCH ? MRFROMLONG(1) : volm_proc(hwnd, e.msg, e.mp1, e.mp2);
          ++i;
          continue;
        }
        bool invalidate = false;
        {
          const Pm pm;
          std::lock_guard<std::mutex> guard(graph_lock());
          Graph* gp = graph_of(hwnd);
          for (; i < b->cEntries && graph_only(b->pEntries[i].msg); ++i) {
            VOLMBATCHENTRY& run = b->pEntries[i];
            bool changed = false;
            run.mr = gp ? handle_locked(*gp, run.msg, run.mp1, run.mp2, pm, changed) : nullptr;
            invalidate = invalidate || changed;
          }
        }
        if (invalidate) invalidate_graph(hwnd);
      }
      return MRFROMLONG(0);
    }
    default:
      if (msg >= WM_USER && msg < WM_USER + 100) {
        Pm pm;
        if (msg == VM_RELAYOUT) {
          window_size(hwnd, pm.cx, pm.cy);
          pm.metrics = measure_font(hwnd);
        }
        bool invalidate = false;
        MRESULT r = handle(hwnd, msg, mp1, mp2, pm, invalidate);
        if (invalidate) invalidate_graph(hwnd);
        return r;
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace volm
