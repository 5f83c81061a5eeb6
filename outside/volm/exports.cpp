// The library's exported functions.
#include <algorithm>
#include <cstring>
#include <string>

#include "control_internal.h"

using namespace volm;

// Registers the control's window class with volm_proc, then the overview class; answers 0 only
// when both registrations succeed, else 1.
OS2API ULONG volmRegister(HAB hab, ULONG) {
  if (!WinRegisterClass(hab, VOLM_CLASS, volm_proc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0)) return 1;
  return register_overview(hab) ? 0 : 1;
}

// Answers 1 only for a null pColors; each null colour pointer stores 0 in its field.
OS2API ULONG volmLayout(HWND, PVOLMCOLORS pColors, PLONG plFore, PLONG plBack, PLONG plBorder, ULONG) {
  if (!pColors) return 1;
  pColors->lFore = plFore ? *plFore : 0;
  pColors->lBack = plBack ? *plBack : 0;
  pColors->lBorder = plBorder ? *plBorder : 0;
  return 0;
}

OS2API MRESULT volmQuery(HWND hwnd, ULONG msg, MPARAM, MPARAM mp2) {
  // Any message other than VM_QUERYVIEW answers 1 without touching the graph.
  if (msg != VM_QUERYVIEW) return MRFROMLONG(1);
  LONG cx, cy;
  window_size(hwnd, cx, cy);
  // The lock is held across both the graph lookup and query_view, so the graph cannot change while
  // the view is read; a window with no graph answers 1.
  std::lock_guard<std::mutex> g(graph_lock());
  Graph* gp = graph_of(hwnd);
  if (!gp) return MRFROMLONG(1);
  return query_view(*gp, cx, cy, static_cast<PVOLMVIEW>(PVOIDFROMMP(mp2)));
}

OS2API USHORT volmIntersect(PVOLMSEGMENT a, PVOLMSEGMENT b, PLONG pcMax, PPOINTL aptl) {
  if (!a || !b) return 0;
  POINTL pts[2];
  int n = 0;
  if (a->dx == 0 && a->dy == 0) {
    // A point meets the other segment where it lies on it, whichever of
    // the two it is given as.
    if (b->dx == 0 && b->dy == 0)
      n = a->x == b->x && a->y == b->y ? 1 : 0, pts[0] = POINTL{a->x, a->y};
    else
      n = intersect(b->x, b->y, b->dx, b->dy, a->x, a->y, 0, 0, pts);
  } else {
    n = intersect(a->x, a->y, a->dx, a->dy, b->x, b->y, b->dx, b->dy, pts);
  }
  // The count answered is that of the points stored.
  const LONG room = pcMax && aptl ? std::max<LONG>(*pcMax, 0) : 0;
  // The answer is capped by the room the caller gives and by the two points intersect can yield.
  // For example, a collinear overlap with two ends and *pcMax of 1 stores one point and answers 1.
  // A null pcMax or aptl leaves no room, so the answer is 0.
  n = std::min<int>(n, int(std::min<LONG>(room, 2)));
  for (int i = 0; i < n; ++i) aptl[i] = pts[i];
  return USHORT(n);
}

OS2API ULONG volmDescribe(HWND hwnd, PSZ buffer, ULONG cb) {
  std::string out;
  {
    std::lock_guard<std::mutex> g(graph_lock());
    Graph* gp = graph_of(hwnd);
    // A window without a graph answers 0 and leaves the buffer untouched.
    if (!gp) return 0;
    for (const auto& [h, o] : gp->objects) {
      if (o.node()) {
        out += "node " + o.key() + " name=" + o.name() + " flags=" + std::to_string(o.flags()) + " colors=";
        const VOLMCOLORS* c = o.colors();
        out += c ? std::to_string(c->lFore) + "," + std::to_string(c->lBack) + "," + std::to_string(c->lBorder)
                 : std::string("-");
        out += " at=" + std::to_string(o.n().x) + "," + std::to_string(o.n().y) + " level=" + std::to_string(o.n().level) +
               " color=" + std::to_string(o.n().color) + " size=" + std::to_string(o.n().cx) + "x" + std::to_string(o.n().cy) + "\n";
      } else {
        // An arc whose end handle is not in the graph prints "?" for that end.
        const Object* f = gp->find(o.from());
        const Object* t = gp->find(o.to());
        out += "arc " + o.key() + " from=" + (f ? f->key() : "?") + " to=" + (t ? t->key() : "?") +
               " flags=" + std::to_string(o.flags()) + " color=" + std::to_string(o.arc_color()) +
               " line=" + std::to_string(o.arc_line()) + " width=" + std::to_string(o.width()) + "\n";
      }
    }
  }
  // Copies at most cb - 1 bytes and always ends them with a zero. The full length is answered, so
  // an answer of cb or more means the text was cut; for example, 100 characters with cb 40 stores
  // 39 and answers 100.
  if (buffer && cb > 0) {
    size_t n = std::min<size_t>(out.size(), cb - 1);
    std::memcpy(buffer, out.data(), n);
    buffer[n] = 0;
  }
  return static_cast<ULONG>(out.size());
}
