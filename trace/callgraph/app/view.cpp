// The view of the graph: VORNDALE's own cursor drawn in inverted mode from
// the graph window's paint callback, the selected object, picks, cursor moves
// and scrolling, the Alt-arrow searches, zoom, restoring hidden objects and
// the overview. Everything runs on the main thread.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "os2/dos_misc.h"
#include "os2/dos_nls.h"
#include "program.h"

namespace vorndale_main {

using namespace vorndale;

namespace {

// The cursor image and where it is. `drawn` is the window point of the image's lower-left corner
// as last painted, `target` is where the next paint puts it, and `graph_pos` is `drawn` in graph
// coordinates, kept so a scroll can find the old image. `cx`/`cy` start at 32 until `loadCursor`
// reads the system pointer size. The paint callback draws nothing until `enabled` is set.
struct Cursor {
  HPOINTER pointer = 0;
  POINTL hot{0, 0};
  LONG cx = 32, cy = 32;
  POINTL drawn{100, 100}, target{100, 100}, graph_pos{100, 100};
  bool enabled = false, first_paint_done = false, moved = false;
};
// The one cursor; `resetView` puts it back to these defaults.
Cursor g_cursor;
// Selected object, 0 when none; `g_current_kind` says whether it is a node or an arc.
ULONG g_current = 0;
int g_current_kind = 0;

// Every VM_ request below goes through here: a long in mp1 and a pointer to the request block in
// mp2.
MRESULT send(HWND graph, ULONG msg, ULONG mp1, void* block) {
  return WinSendMsg(graph, msg, MPFROMLONG(mp1), MPFROMP(block));
}

// Window <-> graph coordinates of one point.
POINTL convert(HWND graph, POINTL p, bool to_graph) {
  // The library rewrites `p` in place through `pptl`, so the returned copy is the converted point;
  // `lDirection` 1 converts window to graph.
  VOLMVIEW v{};
  v.flMask = VOLMV_CONVERT;
  v.lDirection = to_graph ? 1 : 0;
  v.l52 = 1;
  v.pptl = &p;
  send(graph, VM_QUERYVIEW, 0, &v);
  return p;
}

// Inside the paint callback: the library answers at once.
POINTL convertNow(HWND graph, POINTL p, bool to_graph) {
  VOLMVIEW v{};
  v.flMask = VOLMV_CONVERT;
  v.lDirection = to_graph ? 1 : 0;
  v.l52 = 1;
  v.pptl = &p;
  volmQuery(graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  return p;
}

// The window rectangle starts at 0,0, so callers test window points against 0..cx and 0..cy.
void windowSize(HWND graph, LONG& cx, LONG& cy) {
  RECTL r{};
  WinQueryWindowRect(graph, &r);
  cx = r.xRight - r.xLeft;
  cy = r.yTop - r.yBottom;
}

// The result is a set of type bits, tested against `VOLM_TYPE_NODES` and `VOLM_TYPE_ARCS`.
int objectType(HWND graph, ULONG object) { return LONGFROMMR(send(graph, VM_OBJECTTYPE, object, nullptr)); }

ULONG flagsOf(HWND graph, ULONG object) { return LONGFROMMR(send(graph, VM_QUERYFLAGS, object, nullptr)); }

void setFlags(HWND graph, ULONG object, ULONG flags) {
  WinSendMsg(graph, VM_SETFLAGS, MPFROMLONG(object), MPFROMLONG(flags));
}

// A non-zero reply means no position, and `at` is then left as it was; `buttonOnGraph` relies on
// this to keep the click point.
bool nodePosition(HWND graph, ULONG node, POINTL& at) {
  LONG p[2] = {0, 0};
  if (LONGFROMMR(send(graph, VM_POSITION, node, p)) != 0) return false;
  at = POINTL{p[0], p[1]};
  return true;
}

// The list handle is kept in a word of the graph's parent window; `collect` fills it and
// `nextObject` walks it.
ULONG objectList(HWND graph) { return WinQueryWindowULong(WinQueryWindow(graph, QW_PARENT), kWordObjects); }

// Gathers the objects of the given types hit by one rectangle into the shared list and returns how
// many there are; read them back with `nextObject`.
ULONG collect(HWND graph, LONG kind, LONG types, RECTL* rect) {
  VOLMCOLLECT c{};
  c.lKind = kind;
  c.flTypes = types;
  c.hlist = objectList(graph);
  c.cRects = 1;
  c.prcl = rect;
  return LONGFROMMR(send(graph, VM_COLLECT, 0, &c));
}

// Clears `next` before each step; callers read `next.iPoint` afterwards as the arc point that ends
// the crossed segment. Returns 0 at the end of the list.
ULONG nextObject(HWND graph, VOLMNEXT* next) {
  *next = VOLMNEXT{};
  next->cb = 50;
  return LONGFROMMR(send(graph, VM_WALKNEXT, objectList(graph), next));
}

// Up to `room` points of an arc from index `first`; the number given.
LONG arcPoints(HWND graph, ULONG arc, LONG first, LONG room, POINTL* points) {
  // A `first` below zero, as from an `iPoint` of 0 minus 1, reads from the first point. The count
  // is clamped to `room`, so callers never read past their buffer.
  VOLMARCPOS pos{};
  pos.l0 = 2;
  pos.iStart = std::max(LONG(0), first);
  pos.cPoints = room;
  pos.pptl = points;
  if (LONGFROMMR(send(graph, QUERYSTRARCPOSITION, arc, &pos)) != 0) return 0;
  return std::clamp(pos.cPoints, LONG(0), room);
}

// Every point of an arc: a route through many levels has a few points a level.
std::vector<POINTL> allArcPoints(HWND graph, ULONG arc) {
  // Reads 64 points at a time from index `out.size()`; a short chunk ends it. For 150 points the
  // calls give 64, 64 and 22. `kMost` caps the total.
  constexpr LONG kChunk = 64;
  constexpr size_t kMost = 1 << 20;
  std::vector<POINTL> out;
  for (;;) {
    POINTL chunk[kChunk];
    const LONG n = arcPoints(graph, arc, LONG(out.size()), kChunk, chunk);
    out.insert(out.end(), chunk, chunk + n);
    if (n < kChunk || out.size() >= kMost) return out;
  }
}

// Moves the view by dx,dy in window units; `pageScroll` passes 19/20 of the window.
void scrollBy(HWND graph, LONG dx, LONG dy) {
  VOLMVIEW v{};
  v.flMask = VOLMV_MOVE;
  v.lKind = 1;
  v.ptl = POINTL{dx, dy};
  send(graph, VM_SETVIEW, 0, &v);
}

// Horizontal search: the nearest object left (2) or right (3) of the cursor.
ULONG searchAcross(HWND graph, int direction, POINTL& result) {
  // The cursor's hot spot in graph units; the search line is a zero-height rectangle from it to
  // the left or right edge of the visible area.
  const POINTL start = convert(graph, cursorPoint(), true);
  result = start;
  VOLMVIEW v{};
  v.flMask = VOLMV_VISIBLE;
  send(graph, VM_QUERYVIEW, 0, &v);
  RECTL line = direction == 2 ? RECTL{v.rcl.xLeft, start.y, start.x, start.y}
                              : RECTL{start.x, start.y, v.rcl.xRight, start.y};
  const ULONG found = collect(graph, VOLM_COLLECT_ALONG_LINE, VOLM_TYPE_NODES | VOLM_TYPE_ARCS, &line);
  if (found == 0) return 0;
  // An arc's points run from its nodes' centres: a crossing of the line
  // with them inside the current node, where the arc is not drawn, is that
  // node, not an object beside it.
  RECTL current{1, 1, 0, 0};
  // `current` starts inverted (left above right), so `inside` is false for every point unless the
  // selection is a node.
  if (g_current_kind == kKindNode) send(graph, VM_NODERECT, g_current, &current);
  auto inside = [&](const POINTL& p) {
    return p.x >= current.xLeft && p.x <= current.xRight && p.y >= current.yBottom && p.y <= current.yTop;
  };
  ULONG best = 0;
  ULONG best_distance = 0xFFFFFFFFu;
  bool best_is_node = false;
  POINTL best_point = start;
  VOLMNEXT next;
  for (ULONG object = nextObject(graph, &next); object; object = nextObject(graph, &next)) {
    // The selection is skipped only if something else was found, so a lone hit on it can still be
    // chosen.
    if (object == g_current && found > 1) continue;
    std::vector<POINTL> candidates;
    if (objectType(graph, object) & VOLM_TYPE_NODES) {
      POINTL at;
      if (nodePosition(graph, object, at)) candidates.push_back(at);
    } else {
      POINTL points[3];
      // From the point before `iPoint` three points are read, giving the segments on each side of
      // the crossing; only segments whose y range holds the line are tested.
      const LONG n = arcPoints(graph, object, next.iPoint - 1, 3, points);
      for (LONG i = 0; i + 1 < n; ++i) {
        const LONG y0 = std::min(points[i].y, points[i + 1].y), y1 = std::max(points[i].y, points[i + 1].y);
        if (start.y < y0 || start.y > y1) continue;
        // Segments are an origin and a delta; the horizontal line gets a zero y delta.
        // `volmIntersect` gives up to `room` crossings.
        VOLMSEGMENT a{0, line.xLeft, line.yBottom, line.xRight - line.xLeft, 0};
        VOLMSEGMENT b{0, points[i].x, points[i].y, points[i + 1].x - points[i].x, points[i + 1].y - points[i].y};
        LONG room = 2;
        POINTL crossing[2];
        const USHORT k = volmIntersect(&a, &b, &room, crossing);
        for (USHORT j = 0; j < k && j < 2; ++j)
          if (!inside(crossing[j])) candidates.push_back(crossing[j]);
      }
    }
    const bool is_node = objectType(graph, object) & VOLM_TYPE_NODES;
    for (const POINTL& p : candidates) {
      // Distance measured in the search direction; a point behind the cursor gets the sentinel and
      // is skipped, a point at distance 0 counts.
      const LONG d = direction == 2 ? start.x - p.x : p.x - start.x;
      const ULONG distance = d < 0 ? 0xFFFFFFFFu : ULONG(d);
      if (distance == 0xFFFFFFFFu) continue;  // behind the cursor
      // On equal distance a node beats an arc: a node at 40 and an arc crossing at 40 leave the
      // node chosen.
      if (!best || distance < best_distance || (distance == best_distance && is_node && !best_is_node)) {
        best_is_node = is_node;
        best = object;
        best_distance = distance;
        best_point = p;
      }
    }
  }
  // With nothing found the result is the start point and the return value is 0.
  result = best ? best_point : start;
  return best;
}

// Vertical search over the level table: Up (0) towards the first level, Down
// (1) towards the deepest, stepping between a row of nodes and the arcs
// between two rows. Our levels lie at falling y (level 1 on top).
ULONG searchLevels(HWND graph, int direction, POINTL& result) {
  // The level table holds y positions from index 1 to `level_count`.
  const GraphBuilder& b = state().builder;
  const POINTL start = convert(graph, cursorPoint(), true);
  result = start;
  // While the builder works the level table is its own.
  if (builderBusy()) return 0;
  const int n = b.level_count;
  if (n < 1 || !b.level_table) return 0;
  const LONG* pos = b.level_table;
  // Levels within `tolerance` of the cursor count as "on" it. With one level it is 25 units;
  // otherwise an eighth of the gap between levels 1 and 2, so levels at 800 and 700 give 12.
  const LONG tolerance = n < 2 ? 25 : std::abs(pos[1] - pos[2]) / 8;
  // `on` is the first level near the cursor's y, or 0 when the cursor lies between rows.
  int on = 0;
  for (int i = 1; i <= n && !on; ++i)
    if (std::abs(start.y - pos[i]) <= tolerance) on = i;
  LONG target = start.y;
  // Up from a row below the first goes to the arcs midway to the row above: rows at 800 and 700,
  // on row 2, gives 750. From between rows, the scan from the deepest level finds the nearest row
  // above. Up from row 1 leaves `target` unchanged.
  if (direction == 0) {
    if (on > 1) {
      target = (pos[on - 1] + pos[on]) / 2;
    } else if (!on) {
      for (int i = n; i >= 1; --i)
        if (pos[i] > start.y) {
          target = pos[i];
          break;
        }
    }
  } else {
    // Down mirrors Up: midway to the next row, or from between rows the nearest row below, found
    // scanning from the top.
    if (on && on < n) {
      target = (pos[on] + pos[on + 1]) / 2;
    } else if (!on) {
      for (int i = 1; i <= n; ++i)
        if (pos[i] < start.y) {
          target = pos[i];
          break;
        }
    }
  }
  // No row or band in that direction: nothing is found and the result stays at the cursor.
  if (target == start.y) return 0;
  // Objects are hit only where they lie, so the row (or the arcs between two
  // rows) is taken along the whole visible width, and the object nearest the
  // cursor's x wins.
  VOLMVIEW v{};
  v.flMask = VOLMV_VISIBLE;
  send(graph, VM_QUERYVIEW, 0, &v);
  RECTL line{v.rcl.xLeft, target, v.rcl.xRight, target};
  LONG types = VOLM_TYPE_NODES | VOLM_TYPE_ARCS;
  // From a node only arcs are sought, from an arc only nodes, and with no selection both.
  if (g_current_kind == kKindNode) types = VOLM_TYPE_ARCS;
  else if (g_current_kind == kKindArc) types = VOLM_TYPE_NODES;
  if (collect(graph, VOLM_COLLECT_ALONG_LINE, types, &line) == 0) return 0;
  ULONG best = 0;
  LONG best_distance = 0;
  VOLMNEXT next;
  for (ULONG object = nextObject(graph, &next); object; object = nextObject(graph, &next)) {
    POINTL at{start.x, target};
    if (objectType(graph, object) & VOLM_TYPE_NODES) {
      if (!nodePosition(graph, object, at)) continue;
    } else {
      // The segment the line crossed: it ends at the arc's point iPoint.
      POINTL points[2];
      // Horizontal segments are skipped, which also keeps the division below from being by zero.
      if (arcPoints(graph, object, next.iPoint - 1, 2, points) < 2 || points[0].y == points[1].y) continue;
      // Interpolates x where the segment meets the target row: (100,800) to (200,700) at 750 gives
      // t 0.5 and x 150.
      const double t = double(target - points[0].y) / double(points[1].y - points[0].y);
      at.x = LONG(points[0].x + t * (points[1].x - points[0].x));
    }
    const LONG d = std::abs(at.x - start.x);
    // Nearest x to the cursor wins; on a tie the first found stays.
    if (!best || d < best_distance) {
      best = object;
      best_distance = d;
      result = at;
    }
  }
  return best;
}

// TRUE makes the menu search its submenus; the item counts as enabled when `MIA_DISABLED` is
// clear.
bool itemEnabled(HWND frame, USHORT id) {
  HWND menu = WinWindowFromID(frame, FID_MENU);
  return !(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
           MIA_DISABLED);
}

void enableItem(HWND frame, USHORT id, bool on) {
  HWND menu = WinWindowFromID(frame, FID_MENU);
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
}

// The image is drawn inverted, so drawing it twice at one place removes it: each paint first
// erases the old image where it still shows, then draws it at `target`. Only paints of the graph
// window itself are handled, and only once the cursor is enabled.
void EXPENTRY paintCallback(HWND graph, HWND painted, HPS ps, MPARAM, MPARAM, ULONG flags) {
  Cursor& c = g_cursor;
  if (!c.enabled || painted != graph) return;
  bool erase = true;
  HRGN clip = 0, old_clip = 0, taken = 0;
  POINTL erase_at = c.drawn;
  // Nothing is drawn before the first paint, so there is nothing to erase.
  if (!c.first_paint_done) {
    c.first_paint_done = true;
    erase = false;
    paintedFirst(graph, ps);
  }
  // A full repaint has already painted over the old image.
  if (flags & VOLM_PAINT_FULL) erase = false;
  if (erase && (flags & VOLM_PAINT_SCROLLED)) {
    // The image moved with the view: erase it where the scroll left it,
    // outside the area being repainted.
    erase_at = convertNow(graph, c.graph_pos, false);
    LONG cx, cy;
    windowSize(graph, cx, cy);
    // Rectangle of the old image, clipped to the window.
    RECTL r{std::max(LONG(0), erase_at.x), std::max(LONG(0), erase_at.y), std::min(cx, erase_at.x + c.cx),
            std::min(cy, erase_at.y + c.cy)};
    clip = GpiCreateRegion(ps, 1, &r);
    // The current clip region is the area being repainted. It is detached into `old_clip`, copied,
    // and cut out of the erase rectangle, because inside it the repaint has already covered the
    // image.
    taken = GpiQueryClipRegion(ps);
    if (clip && taken) {
      HRGN repaint = GpiCreateRegion(ps, 0, nullptr);
      GpiSetClipRegion(ps, 0, &old_clip);
      if (repaint && old_clip) GpiCombineRegion(ps, repaint, old_clip, 0, CRGN_COPY);
      if (repaint) GpiCombineRegion(ps, clip, clip, repaint, CRGN_DIFF);
      if (repaint) GpiDestroyRegion(ps, repaint);
      GpiSetClipRegion(ps, clip, nullptr);
    }
  } else if (erase && (flags & VOLM_PAINT_AREAS)) {
    // A move asks for the old and the new place to be redrawn, and the graph
    // window paints the graph over both: the old image is gone already, and
    // drawing it inverted again would leave a trail.
    erase = false;
  }
  // Clears the flag `moveCursor` set; this paint has handled the move.
  c.moved = false;
  if (erase && c.pointer) WinDrawPointer(ps, erase_at.x, erase_at.y, c.pointer, DP_INVERTED);
  // The repaint clip region is put back before the image is drawn at its new place.
  if (clip) {
    GpiSetClipRegion(ps, old_clip, nullptr);
    GpiDestroyRegion(ps, clip);
  }
  c.drawn = c.target;
  if (c.pointer) WinDrawPointer(ps, c.drawn.x, c.drawn.y, c.pointer, DP_INVERTED);
  // The graph position is kept so the next scrolled paint can find this image.
  c.graph_pos = convertNow(graph, c.drawn, true);
  ULONG ms = 0;
  // The time of this paint; `handleGraphKey` drops key messages older than it.
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
  state().last_cursor_paint = ms;
}

}  // namespace

void resetView() {
  g_cursor = Cursor{};
  g_current = 0;
  g_current_kind = 0;
}

// `drawn` is the image corner, so adding the hot spot gives the point the cursor indicates;
// `moveCursor` does the reverse.
POINTL cursorPoint() { return POINTL{g_cursor.drawn.x + g_cursor.hot.x, g_cursor.drawn.y + g_cursor.hot.y}; }

bool cursorEnabled() { return g_cursor.enabled; }

ULONG currentObject() { return g_current; }

void loadCursor(HWND) {
  // The hot spot stays 0,0 if the pointer or its info can't be had; the image size comes from the
  // system pointer size.
  g_cursor.pointer = WinLoadPointer(HWND_DESKTOP, 0, kCursorPointer);
  POINTERINFO info{};
  if (g_cursor.pointer && WinQueryPointerInfo(g_cursor.pointer, &info)) g_cursor.hot = {info.xHotspot, info.yHotspot};
  g_cursor.cx = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER);
  g_cursor.cy = WinQuerySysValue(HWND_DESKTOP, SV_CYPOINTER);
}

// The handle is zeroed so the paint callback draws no image after this.
void destroyCursor() {
  if (g_cursor.pointer) WinDestroyPointer(g_cursor.pointer);
  g_cursor.pointer = 0;
}

// Hands `paintCallback` to the graph library, which calls it during its paints.
void installPaintCallback(HWND graph) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_CALLBACK;
  s.l32 = 0;
  s.pfnPaint = paintCallback;
  send(graph, VM_SETSETTINGS, 0, &s);
}

// Zero hits and several hits both return 0; several also show a message, so nothing is selected.
ULONG pickObject(HWND graph, ULONG objects, LONG x1, LONG y1, LONG x2, LONG y2) {
  RECTL r{x1, y1, x2, y2};
  VOLMCOLLECT c{};
  c.lKind = VOLM_COLLECT_PICK;
  c.flTypes = VOLM_TYPE_NODES | VOLM_TYPE_ARCS;
  c.hlist = objects;
  c.cRects = 1;
  c.prcl = &r;
  const ULONG n = LONGFROMMR(send(graph, VM_COLLECT, 0, &c));
  if (n == 0) return 0;
  if (n == 1) {
    VOLMNEXT next{};
    next.cb = 50;
    return LONGFROMMR(send(graph, VM_WALKNEXT, objects, &next));
  }
  const std::string text = loadString(kStrMultipleSelections), caption = loadString(kStrComment);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), caption.c_str(), 5, MB_OK | MB_INFORMATION | MB_SYSTEMMODAL);
  return 0;
}

// Objects that are neither nodes nor arcs leave the selection unchanged. The old selection is not
// cleared here; callers call `deselectObject` first.
void selectObject(HWND graph, ULONG object) {
  const int type = objectType(graph, object);
  int kind = type & VOLM_TYPE_NODES ? kKindNode : type & VOLM_TYPE_ARCS ? kKindArc : 0;
  if (!kind) return;
  setFlags(graph, object, flagsOf(graph, object) | VOLM_EMPHASISED);
  g_current = object;
  g_current_kind = kind;
}

// Only the emphasis bit is taken off; the other flags are written back as they were.
void deselectObject(HWND graph) {
  if (!g_current) return;
  ULONG flags = flagsOf(graph, g_current);
  if (g_current_kind == kKindNode || g_current_kind == kKindArc) flags &= ~ULONG(VOLM_EMPHASISED);
  setFlags(graph, g_current, flags);
  g_current = 0;
  g_current_kind = 0;
}

// Sets where the image goes and asks the graph to redraw both the old and the new image areas; the
// paint callback then moves `drawn` to `target`.
void moveCursor(HWND graph, LONG x, LONG y) {
  Cursor& c = g_cursor;
  c.target = POINTL{x - c.hot.x, y - c.hot.y};
  RECTL areas[2];
  const POINTL corners[2] = {c.drawn, c.target};
  for (int i = 0; i < 2; ++i) {
    POINTL a = convert(graph, corners[i], true);
    POINTL b = convert(graph, POINTL{corners[i].x + c.cx, corners[i].y + c.cy}, true);
    // Graph points come in whole units, which span several pels when the
    // view is zoomed in: a unit more on every side covers the whole image.
    areas[i] = RECTL{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
  }
  VOLMVIEW v{};
  v.flMask = VOLMV_REDRAW;
  v.fAreas = 1;
  v.cAreas = 2;
  v.prclAreas = areas;
  send(graph, VM_SETVIEW, 0, &v);
  c.moved = true;
}

// A point in the window just moves the cursor. Otherwise the view scrolls so the point ends up a
// twentieth of the window inside the edge: with cx 400, x -30 gives dx -50 and lands at 20; x 450
// gives dx 70 and lands at 380.
void scrollToPoint(HWND graph, LONG x, LONG y, bool move) {
  LONG cx, cy;
  windowSize(graph, cx, cy);
  if (x >= 0 && x <= cx && y >= 0 && y <= cy) {
    moveCursor(graph, x, y);
    return;
  }
  LONG dx = 0, dy = 0;
  if (x < 0) dx = x - cx / 20;
  else if (x > cx) dx = x + cx / 20 - cx;
  if (y < 0) dy = y - cy / 20;
  else if (y > cy) dy = y + cy / 20 - cy;
  // With `move` the image goes to the point's new window place; without it the image stays where
  // it was in the window while the graph scrolls under it.
  if (move) g_cursor.target = POINTL{x - dx - g_cursor.hot.x, y - dy - g_cursor.hot.y};
  else g_cursor.target = g_cursor.drawn;
  scrollBy(graph, dx, dy);
}

// Moves by window units from the hot spot; at the window's edge the view scrolls instead.
void moveCursorBy(HWND graph, LONG dx, LONG dy) {
  const POINTL p = cursorPoint();
  scrollToPoint(graph, p.x + dx, p.y + dy, false);
}

void moveCursorToObject(HWND graph, ULONG node) {
  POINTL at;
  if (!nodePosition(graph, node, at)) return;
  // A node not wholly in the window is brought into view first: the view is
  // centred on it, as a search result's is.
  RECTL box{};
  send(graph, VM_NODERECT, node, &box);
  const POINTL low = convert(graph, POINTL{box.xLeft, box.yBottom}, false);
  const POINTL high = convert(graph, POINTL{box.xRight, box.yTop}, false);
  LONG cx, cy;
  windowSize(graph, cx, cy);
  // The node's box, in window units, is checked against the window.
  if (low.x < 0 || low.y < 0 || high.x > cx || high.y > cy) {
    VOLMVIEW v{};
    v.flMask = VOLMV_CENTRE;
    v.ptl = at;
    send(graph, VM_SETVIEW, 0, &v);
  }
  // Converted after any centring, so the window point matches the new view.
  at = convert(graph, at, false);
  // Enables the cursor, so from here on paints draw it.
  g_cursor.enabled = true;
  moveCursor(graph, at.x, at.y);
}

void pageScroll(HWND graph, int direction) {
  LONG cx, cy;
  windowSize(graph, cx, cy);
  switch (direction) {
    // Directions: 0 and 1 scroll up and down, 2 and 3 left and right, by 19/20 of the window.
    case 0: scrollBy(graph, 0, cy * 19 / 20); break;
    case 1: scrollBy(graph, 0, -(cy * 19 / 20)); break;
    case 2: scrollBy(graph, -(cx * 19 / 20), 0); break;
    case 3: scrollBy(graph, cx * 19 / 20, 0); break;
    default: break;
  }
}

// The menu items are the zoom limits that `zoomGraph` checks: at step 0 only zoom in is enabled,
// at the last step only zoom out.
void setZoomItems(HWND frame, HWND graph) {
  VOLMVIEW v{};
  v.flMask = VOLMV_STEPS | VOLMV_ZOOM;
  send(graph, VM_QUERYVIEW, 0, &v);
  const LONG steps = v.usSteps, step = SHORT(v.usZoom);
  if (step <= 0) {
    enableItem(frame, kCmdZoomOut, false);
    enableItem(frame, kCmdZoomIn, true);
  } else if (step >= steps - 1) {
    enableItem(frame, kCmdZoomIn, false);
    enableItem(frame, kCmdZoomOut, true);
  } else {
    enableItem(frame, kCmdZoomIn, true);
    enableItem(frame, kCmdZoomOut, true);
  }
}

void zoomGraph(HWND frame, HWND graph, int direction) {
  VOLMVIEW v{};
  v.flMask = VOLMV_STEPS | VOLMV_ZOOM;
  send(graph, VM_QUERYVIEW, 0, &v);
  const LONG steps = v.usSteps, step = v.usZoom;
  // The menu state gates the zoom, so `setZoomItems` must have set it; a refused zoom beeps.
  if ((direction < 0 && !itemEnabled(frame, kCmdZoomOut)) || (direction > 0 && !itemEnabled(frame, kCmdZoomIn))) {
    DosBeep(50, 100);
    return;
  }
  // Zoom moves a fifth of the steps at a time, clamped to the range: with 11 steps, step 9 plus 2
  // clamps to 10. With fewer than 5 steps the change is 0 and the view stays.
  const LONG change = steps / 5;
  const LONG wanted = std::clamp(step + (direction > 0 ? change : -change), LONG(0), std::max(LONG(0), steps - 1));
  if (wanted <= 0) enableItem(frame, kCmdZoomOut, false);
  else if (direction > 0) enableItem(frame, kCmdZoomOut, true);
  if (wanted >= steps - 1) enableItem(frame, kCmdZoomIn, false);
  else if (direction < 0) enableItem(frame, kCmdZoomIn, true);
  if (wanted == step) return;
  VOLMVIEW set{};
  set.flMask = VOLMV_ZOOM;
  set.usZoom = USHORT(wanted);
  // The view is centred on the selection: a node's position, the midpoint of a two-point arc, or
  // the middle point of a longer arc.
  if (g_current) {
    POINTL centre{0, 0};
    bool have = false;
    if (g_current_kind == kKindNode) {
      have = nodePosition(graph, g_current, centre);
    } else {
      const std::vector<POINTL> points = allArcPoints(graph, g_current);
      const size_t n = points.size();
      if (n == 2) centre = POINTL{(points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2};
      else if (n > 0) centre = points[n / 2];
      have = n > 0;
    }
    if (have) {
      set.flMask |= VOLMV_CENTRE;
      set.lKind = 0;
      set.ptl = centre;
    }
  }
  send(graph, VM_SETVIEW, 0, &set);
}

// Drawing is off while every node and arc gets `VOLM_SHOWN`.
void restoreGraph(HWND graph) {
  set_drawing(graph, false, false);
  const ULONG list = LONGFROMMR(send(graph, VM_CREATELIST, 0, nullptr));
  if (list) {
    VOLMWALK walk{0, VOLM_TYPE_NODES | VOLM_TYPE_ARCS, list};
    send(graph, VM_WALKSTART, 0, &walk);
    std::vector<ULONG> objects;
    for (ULONG o = LONGFROMMR(send(graph, VM_WALKNEXT, list, nullptr)); o;
         o = LONGFROMMR(send(graph, VM_WALKNEXT, list, nullptr)))
      objects.push_back(o);
    // Ten objects a batch: their flag words, then the same with bit 0 set.
    for (size_t i = 0; i < objects.size(); i += 10) {
      // Batches of at most ten: 23 objects go as 10, 10 and 3.
      const size_t n = std::min<size_t>(10, objects.size() - i);
      VOLMBATCHENTRY e[10];
      for (size_t k = 0; k < n; ++k) e[k] = {VM_QUERYFLAGS, MPFROMLONG(objects[i + k]), nullptr, nullptr};
      VOLMBATCH b{0, 0, LONG(n), e};
      // After this batch each entry's `mr` holds that object's flags, which the set batch below
      // reuses in the same array.
      send(graph, VM_BATCH, 0, &b);
      for (size_t k = 0; k < n; ++k)
        e[k] = {VM_SETFLAGS, MPFROMLONG(objects[i + k]), MPFROMLONG(LONGFROMMR(e[k].mr) | VOLM_SHOWN), nullptr};
      send(graph, VM_BATCH, 0, &b);
    }
    WinSendMsg(graph, VM_DELETE, nullptr, MPFROMLONG(list));
  }
  // The level table is read again after the objects change.
  read_level_table(state().builder, graph);
  set_drawing(graph, true, true);
}

void showSearchResult(HWND graph, ULONG node) {
  // A hidden node is first made visible by showing every object.
  if (!(flagsOf(graph, node) & VOLM_SHOWN)) restoreGraph(graph);
  deselectObject(graph);
  selectObject(graph, node);
  POINTL at;
  if (!nodePosition(graph, node, at)) return;
  VOLMVIEW v{};
  v.flMask = VOLMV_CENTRE;
  v.ptl = at;
  send(graph, VM_SETVIEW, 0, &v);
  // The node is centred by now, so `moveCursorToObject` finds it in the window and only moves the
  // cursor.
  moveCursorToObject(graph, node);
}

// 0 when no overview window is open.
HWND overviewOf(HWND graph) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_OVERVIEW;
  send(graph, VM_QUERYSETTINGS, 0, &s);
  return s.hwndOverview;
}

// An open overview is activated; otherwise it is opened and the menu item is disabled.
void toggleOverview(HWND graph) {
  if (HWND overview = overviewOf(graph)) {
    WinSetActiveWindow(HWND_DESKTOP, overview);
    return;
  }
  VOLMFUNCTION f{VOLMF_OVERVIEW, 1};
  send(graph, VM_FUNCTION, 0, &f);
  enableItem(state().frame, kCmdOverview, false);
}

void fitGraph(HWND graph) {
  VOLMVIEW v{};
  v.flMask = VOLMV_ZOOM | VOLMV_BOUNDS;
  send(graph, VM_QUERYVIEW, 0, &v);
  const RECTL b = v.rcl;
  // From the current zoom downwards, centred on the graph's bounds, until the visible area holds
  // them; step 0 is the last tried.
  for (LONG step = v.usZoom; step >= 0; --step) {
    VOLMVIEW set{};
    set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
    set.usZoom = USHORT(step);
    set.ptl = POINTL{(b.xLeft + b.xRight) / 2, (b.yBottom + b.yTop) / 2};
    send(graph, VM_SETVIEW, 0, &set);
    VOLMVIEW shown{};
    shown.flMask = VOLMV_VISIBLE;
    send(graph, VM_QUERYVIEW, 0, &shown);
    const RECTL& r = shown.rcl;
    if (r.xLeft <= b.xLeft && r.xRight >= b.xRight && r.yBottom <= b.yBottom && r.yTop >= b.yTop) break;
  }
}

void graphRebuilt(HWND graph) {
  // The builder emptied the graph, so the old selection is gone; an object
  // picked while it built the new one loses its selected look.
  deselectObject(graph);
  // With a root node the selection and cursor go to it.
  const ULONG root = state().builder.root_node;
  if (!root) return;
  selectObject(graph, root);
  moveCursorToObject(graph, root);
}

void buttonOnGraph(HWND graph, LONG x, LONG y) {
  deselectObject(graph);
  // The pick result is stored even when it is 0.
  const ULONG object = pickObject(graph, objectList(graph), x, y, x, y);
  state().picked_object = object;
  POINTL at{x, y};
  // The cursor shows once a build moved it, or a click on a node did.
  if (object && (objectType(graph, object) & VOLM_TYPE_NODES) && nodePosition(graph, object, at)) {
    at = convert(graph, at, false);
    g_cursor.enabled = true;
  }
  // A node moves the cursor to its centre; anything else moves it to the click point without
  // enabling it.
  moveCursor(graph, at.x, at.y);
  if (object) selectObject(graph, object);
}

MRESULT handleGraphKey(HWND client, USHORT flags, USHORT ch, USHORT vkey) {
  MainState& s = state();
  const HWND graph = s.graph;
  // Key releases are ignored; every path returns 1.
  if (flags & KC_KEYUP) return MRFROMLONG(1);
  // Keys queued before the last cursor paint are dropped, so a backlog of repeats doesn't run the
  // cursor on.
  if (currentMessageTime() < s.last_cursor_paint) return MRFROMLONG(1);
  const bool shift = flags & KC_SHIFT, ctrl = flags & KC_CTRL, alt = flags & KC_ALT;
  if (flags & KC_VIRTUALKEY) {
    if (ctrl && (vkey == VK_PAGEUP || vkey == VK_PAGEDOWN)) {
      pageScroll(graph, vkey == VK_PAGEUP ? 2 : 3);
    } else if (alt && (vkey == VK_LEFT || vkey == VK_RIGHT || vkey == VK_UP || vkey == VK_DOWN)) {
      POINTL result;
      ULONG found = vkey == VK_LEFT    ? searchAcross(graph, 2, result)
                    : vkey == VK_RIGHT ? searchAcross(graph, 3, result)
                    : vkey == VK_UP    ? searchLevels(graph, 0, result)
                                       : searchLevels(graph, 1, result);
      // When the search lands on the selection it is not deselected; `selectObject` sets its
      // emphasis again.
      if (found && found != g_current) deselectObject(graph);
      // A search that found nothing leaves the cursor on its own point (its
      // graph point, whole units, would land up to a unit away when zoomed
      // in); only a point outside the window scrolls the view.
      const POINTL at = found ? convert(graph, result, false) : cursorPoint();
      scrollToPoint(graph, at.x, at.y, true);
      if (found) selectObject(graph, found);
    } else if (shift) {
      switch (vkey) {
        // Shift moves 16 across or 12 up and down, four times the plain step.
        case VK_LEFT: moveCursorBy(graph, -16, 0); break;
        case VK_RIGHT: moveCursorBy(graph, 16, 0); break;
        case VK_UP: moveCursorBy(graph, 0, 12); break;
        case VK_DOWN: moveCursorBy(graph, 0, -12); break;
        default: break;
      }
    } else {
      // Without Shift, whatever Ctrl and Alt say.
      switch (vkey) {
        case VK_NEWLINE:
        case VK_ENTER:
          if (g_current) openObjectDialog(graph, g_current);
          break;
        case VK_ESC:
        case VK_F3: {
          const HWND overview = overviewOf(graph);
          if (overview && WinQueryActiveWindow(HWND_DESKTOP) == overview) {
            // Escape or F3 closes the overview only when the overview is the active window.
            VOLMFUNCTION f{VOLMF_OVERVIEW, 2};
            send(graph, VM_FUNCTION, 0, &f);
          }
          break;
        }
        case VK_SPACE:
          // Space clears the selection, or with none picks at the cursor's hot spot.
          if (g_current) {
            deselectObject(graph);
          } else {
            const POINTL p = cursorPoint();
            if (ULONG o = pickObject(graph, objectList(graph), p.x, p.y, p.x, p.y)) selectObject(graph, o);
          }
          break;
        case VK_PAGEUP: pageScroll(graph, 0); break;
        case VK_PAGEDOWN: pageScroll(graph, 1); break;
        case VK_LEFT: moveCursorBy(graph, -4, 0); break;
        case VK_RIGHT: moveCursorBy(graph, 4, 0); break;
        case VK_UP: moveCursorBy(graph, 0, 3); break;
        case VK_DOWN: moveCursorBy(graph, 0, -3); break;
        default: break;
      }
    }
  } else {
    // 15 is the character that Ctrl+O produces.
    if (ctrl && (ch == 'o' || ch == 'O' || ch == 15)) {
      if (HWND overview = overviewOf(graph)) WinSetActiveWindow(HWND_DESKTOP, overview);
    } else if (!(WinQueryWindowULong(client, kWordFlags) & kFlagActive)) {
      WinSetActiveWindow(HWND_DESKTOP, s.frame);
    }
  }
  return MRFROMLONG(1);
}

// The record stored with a graph object, or nullptr when the query fails.
void* objectRecord(HWND graph, ULONG object) {
  VOLMUSERDATA u{};
  if (LONGFROMMR(send(graph, NET_QUERYUSERDATA, object, &u)) != 0) return nullptr;
  return u.pValue;
}


}  // namespace vorndale_main
