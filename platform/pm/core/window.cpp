// The window tree: creation and destruction, parents, owners, ids, z-order,
// enumeration and hit testing; window text.
#include <algorithm>
#include <cstring>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

using os2::threads::CallScope;

namespace {

// The desktop and object windows are made on the first lookup and are always made together. Only
// the desktop takes the screen size current at that moment. Both get eight bytes of window words.
void ensure_desktop() {
  Pm& p = state();
  if (p.windows.count(HWND_DESKTOP)) return;
  for (HWND h : {HWND_DESKTOP, HWND_OBJECT}) {
    auto w = std::make_unique<Window>();
    w->hwnd = h;
    w->cls = h == HWND_DESKTOP ? "#32766" : "#32767";
    w->style = WS_VISIBLE;
    w->cx = h == HWND_DESKTOP ? sysvalue(SV_CXSCREEN) : 0;
    w->cy = h == HWND_DESKTOP ? sysvalue(SV_CYSCREEN) : 0;
    w->words.resize(8);
    p.windows[h] = std::move(w);
  }
}

}  // namespace

// A null parent is ignored. Every occurrence of child is removed.
void unlink_child(Window* parent, HWND child) {
  if (!parent) return;
  auto& c = parent->children;
  c.erase(std::remove(c.begin(), c.end(), child), c.end());
}

// Places child among its siblings: HWND_TOP, HWND_BOTTOM, or behind a sibling.
void link_child(Window* parent, HWND child, HWND behind) {
  // The child is removed first so that relinking moves it rather than adding a second entry. The
  // front of children is the top of the z-order, which is what QW_TOP returns.
  auto& c = parent->children;
  c.erase(std::remove(c.begin(), c.end(), child), c.end());
  if (behind == HWND_BOTTOM) {
    c.push_back(child);
    return;
  }
  // For example, with [A,B,C], linking D behind B gives [A,B,D,C]. HWND_TOP, or a sibling that is
  // not in the list, puts D at the front.
  auto it = std::find(c.begin(), c.end(), behind);
  if (behind != HWND_TOP && it != c.end())
    c.insert(it + 1, child);
  else
    c.insert(c.begin(), child);
}

// Each lookup first makes sure the desktop pair exists, so HWND_DESKTOP and HWND_OBJECT always
// resolve. Unknown handles give nullptr.
Window* find_window(HWND hwnd) {
  ensure_desktop();
  auto& ws = state().windows;
  auto it = ws.find(hwnd);
  return it == ws.end() ? nullptr : it->second.get();
}

Window* find_window_or_error(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) set_error(pmerr(PMERR_INVALID_HWND));
  return w;
}

bool is_desktop(HWND hwnd) { return hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT; }

bool is_frame(const Window* w) { return w && w->frame; }

// The walk starts at hwnd itself, so a window counts as its own ancestor. WinSetParent and
// WinIsChild both depend on this.
bool is_ancestor(HWND ancestor, HWND hwnd) {
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent))
    if (w->hwnd == ancestor) return true;
  return false;
}

// This climbs to the window whose parent is a desktop window or 0. It gives 0 for an unknown
// handle or for the desktop windows themselves.
HWND top_level_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  while (w && !is_desktop(w->parent) && w->parent) w = find_window(w->parent);
  return w && !is_desktop(w->hwnd) ? w->hwnd : 0;
}

// Every window up to the desktop must be WS_VISIBLE and not update-disabled. The chain must also
// end at HWND_DESKTOP, so a tree under HWND_OBJECT never counts as visible.
bool visible_chain(const Window* w) {
  while (w) {
    if (is_desktop(w->hwnd)) return w->hwnd == HWND_DESKTOP;
    if (!(w->style & WS_VISIBLE) || w->update_disabled) return false;
    w = find_window(w->parent);
  }
  return false;
}

// The search starts at hwnd itself, so a frame returns its own handle. It stops below the desktop
// windows.
HWND frame_of(HWND hwnd) {
  for (Window* w = find_window(hwnd); w && !is_desktop(w->hwnd); w = find_window(w->parent))
    if (is_frame(w)) return w->hwnd;
  return 0;
}

// Each origin is added, from hwnd's own up to the top-level window. A point (5,5) in a child at
// (10,20) of a frame at (100,100) becomes (115,125).
void to_desktop(HWND hwnd, LONG& x, LONG& y) {
  for (Window* w = find_window(hwnd); w && !is_desktop(w->hwnd); w = find_window(w->parent)) {
    x += w->x;
    y += w->y;
  }
}

// The calling thread must have a message queue, and a null parent means HWND_OBJECT. WS_VISIBLE is
// held back so that the window is shown only after WM_CREATE and WM_SIZE have run. The class's
// clip and save-bits styles are merged into the window style.
HWND create_window(Lock& lk, HWND parent, PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                   HWND owner, HWND behind, ULONG id, PVOID ctldata, PVOID presparams) {
  Pm& p = state();
  register_standard_classes(lk);
  ThreadState& ts = me();
  if (!ts.queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    return 0;
  }
  auto c = cls ? p.classes.find(cls) : p.classes.end();
  if (c == p.classes.end()) {
    set_error(pmerr(PMERR_INVALID_WINDOW_CLASS));
    return 0;
  }
  if (!parent) parent = HWND_OBJECT;
  Window* pw = find_window(parent);
  if (!pw || (owner && !find_window(owner))) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return 0;
  }
  auto w = std::make_unique<Window>();
  // Handles come from a counter that only grows, so this code never hands out a destroyed window's
  // handle again.
  HWND hwnd = p.next_hwnd++;
  w->hwnd = hwnd;
  w->cls = c->second.name;
  w->class_style = c->second.style;
  w->pfn = c->second.pfn;
  w->style = (style & ~WS_VISIBLE) | (c->second.style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP |
                                                         CS_SAVEBITS | CS_SYNCPAINT));
  w->id = USHORT(id);
  w->text = text ? text : "";
  w->parent = parent;
  w->owner = owner;
  w->x = x;
  w->y = y;
  w->cx = cx;
  w->cy = cy;
  w->tid = ts.tid;
  w->queue = ts.queue;
  // The words are at least pointer-sized. Class "#1" also gets room up to QWL_HWNDFOCUSSAVE + 8
  // and frame data.
  size_t cb = std::max<size_t>(c->second.cbData, sizeof(void*));
  if (w->cls == "#1") {
    cb = std::max<size_t>(cb, QWL_HWNDFOCUSSAVE + 8);
    w->frame = std::make_unique<FrameData>();
  }
  if (w->cls == "#4") w->menu = std::make_unique<MenuData>();
  w->words.assign(cb, 0);
  read_presparams(w.get(), presparams);
  // The window is linked and stored before WM_CREATE, so its procedure can already find itself and
  // its place among its siblings.
  link_child(pw, hwnd, behind ? behind : HWND_TOP);
  p.windows[hwnd] = std::move(w);

  CREATESTRUCT cs{presparams, ctldata, id, behind, owner, cy, cx, y, x, style, text, cls, parent};
  MRESULT failed = call_proc(lk, hwnd, WM_CREATE, ctldata, &cs);
  // A nonzero WM_CREATE result fails the creation, as does the procedure destroying the window. A
  // window still present is then torn down.
  if (failed || !find_window(hwnd)) {
    if (find_window(hwnd)) destroy_window(lk, hwnd);
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return 0;
  }
  // WM_SIZE is sent only for a nonzero size, with 0,0 as the old size.
  if (cx || cy) call_proc(lk, hwnd, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
  if ((style & WS_VISIBLE) && find_window(hwnd)) set_window_pos(lk, hwnd, 0, 0, 0, 0, 0, SWP_SHOW);
  // Each message above may have destroyed the window, which is why every step looks it up again.
  if (!find_window(hwnd)) return 0;
  screen_changed(lk, hwnd);
  set_error(0);
  return hwnd;
}

void destroy_window(Lock& lk, HWND hwnd) {
  Pm& p = state();
  Window* w = find_window(hwnd);
  // The destroying flag makes a second, re-entrant call for the same window return at once. The
  // desktop windows are never destroyed.
  if (!w || w->destroying || is_desktop(hwnd)) return;
  if (w->parent == HWND_DESKTOP) {
    // The next window is activated before teardown begins. That may run window procedures, so the
    // window is looked up again afterwards.
    activate_next(lk, hwnd);
    w = find_window(hwnd);
    if (!w || w->destroying) return;
  }
  w->destroying = true;
  w->style &= ~WS_VISIBLE;
  if (p.focus && is_ancestor(hwnd, p.focus)) p.focus = 0;
  if (p.active == hwnd) p.active = 0;
  call_proc(lk, hwnd, WM_DESTROY, nullptr, nullptr);
  w = find_window(hwnd);
  if (!w) return;
  // The list is copied because each child's destruction unlinks it from w->children during the
  // loop.
  std::vector<HWND> children = w->children;
  for (HWND child : children) {
    Window* cw = find_window(child);
    if (!cw) continue;
    // A child owned by another thread is destroyed on that thread through run_on_owner. Each
    // window's teardown therefore runs on its own thread.
    if (cw->tid == os2::threads::current())
      destroy_window(lk, child);
    else
      run_on_owner(lk, child, [child](Lock& l) {
        destroy_window(l, child);
        return MRESULT(nullptr);
      });
  }
  w = find_window(hwnd);
  if (!w) return;
  if (w->frame) frame_destroyed(lk, hwnd);
  w = find_window(hwnd);
  if (!w) return;
  if (w->queue) {
    auto& t = w->queue->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& tm) { return tm.hwnd == hwnd; }), t.end());
  }
  if (Screen* s = screen.load(); s && w->parent == HWND_DESKTOP) s->window_gone(lk, hwnd);
  unlink_child(find_window(w->parent), hwnd);
  for (auto it = p.paint_ps.begin(); it != p.paint_ps.end();)
    it = it->second == hwnd ? p.paint_ps.erase(it) : std::next(it);
  // Senders still waiting for this window's thread to take their message
  // learn at once that the window is gone.
  if (w->queue)
    for (auto& rec : w->queue->sends)
      if (rec->hwnd == hwnd) thread_state(rec->sender).cv.notify_all();
  // The Window object is freed here, so w must not be used after this line.
  p.windows.erase(hwnd);
  const PaintBackend& be = paint_backend();
  if (be.window_destroyed) {
    // The lock is released around the backend callback. Other threads may change the window tree
    // before it is taken again.
    lk.unlock();
    be.window_destroyed(hwnd);
    lk.lock();
  }
}

void destroy_thread_windows(Lock& lk, TID tid) {
  // Top-most windows of the thread first; their descendants follow with them.
  for (;;) {
    HWND victim = 0;
    for (auto& [hwnd, w] : state().windows) {
      if (w->tid != tid || w->destroying) continue;
      Window* parent = find_window(w->parent);
      if (!parent || parent->tid != tid) {
        victim = hwnd;
        break;
      }
    }
    if (!victim) return;
    destroy_window(lk, victim);
  }
}

}  // namespace pm

using namespace pm;

OS2API HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                            LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                            PVOID pPresParams) {
  clear_error();
  CallScope call("WinCreateWindow");
  Lock lk(state().lock);
  return create_window(lk, hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, hwndInsertBehind, id,
                       pCtlData, pPresParams);
}

OS2API BOOL WinDestroyWindow(HWND hwnd) {
  clear_error();
  CallScope call("WinDestroyWindow");
  Lock lk(state().lock);
  // The desktop windows give FALSE without an error. Unknown handles give FALSE with
  // PMERR_INVALID_HWND.
  if (is_desktop(hwnd) || !find_window_or_error(hwnd)) return FALSE;
  run_on_owner(lk, hwnd, [hwnd](Lock& l) {
    destroy_window(l, hwnd);
    return MRESULT(nullptr);
  });
  set_error(0);
  return TRUE;
}

OS2API BOOL WinIsWindow(HAB hab, HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  // A window in the middle of destruction already counts as gone.
  return w && !w->destroying;
}

OS2API BOOL WinIsChild(HWND hwnd, HWND hwndParent) {
  clear_error();
  Lock lk(state().lock);
  // Because is_ancestor includes the window itself, WinIsChild(h, h) is TRUE.
  return find_window(hwnd) && is_ancestor(hwndParent, hwnd);
}

OS2API HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  Window* parent = find_window(w->parent);
  // This is the window's position in its parent's z-order list, moved by delta. It gives 0 past
  // either end, or when there is no parent.
  auto sibling = [&](int delta) -> HWND {
    if (!parent) return 0;
    auto& c = parent->children;
    auto it = std::find(c.begin(), c.end(), hwnd);
    if (it == c.end()) return 0;
    long i = long(it - c.begin()) + delta;
    return i >= 0 && i < long(c.size()) ? c[i] : 0;
  };
  switch (cmd) {
    case QW_NEXT: return sibling(1);
    case QW_PREV: return sibling(-1);
    case QW_TOP: return w->children.empty() ? 0 : w->children.front();
    case QW_BOTTOM: return w->children.empty() ? 0 : w->children.back();
    case QW_OWNER: return w->owner;
    case QW_PARENT: return w->parent;
    // The owner is reported only when it shares the window's parent.
    case QW_FRAMEOWNER: {
      Window* o = find_window(w->owner);
      return o && o->parent == w->parent ? w->owner : 0;
    }
    default: set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE)); return 0;
  }
}

OS2API BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  Window* np = find_window_or_error(hwndNewParent);
  // The call refuses to move a desktop window, or to move a window into itself or its own subtree.
  if (!w || !np || is_desktop(hwnd) || is_ancestor(hwnd, hwndNewParent)) return FALSE;
  // The screen is told when a top-level window leaves the desktop.
  if (Screen* s = screen.load(); s && w->parent == HWND_DESKTOP && hwndNewParent != HWND_DESKTOP)
    s->window_gone(lk, hwnd);
  unlink_child(find_window(w->parent), hwnd);
  w->parent = hwndNewParent;
  // The reparented window goes to the top of its new parent's z-order.
  link_child(np, hwnd, HWND_TOP);
  screen_changed(lk, hwnd);
  set_error(0);
  return TRUE;
}

OS2API BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  // An owner of 0 clears the owner. Any other owner must be an existing window.
  if (!w || (hwndNewOwner && !find_window_or_error(hwndNewOwner))) return FALSE;
  w->owner = hwndNewOwner;
  set_error(0);
  return TRUE;
}

OS2API HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  clear_error();
  Lock lk(state().lock);
  Window* p = find_window_or_error(hwndParent);
  if (!p) return 0;
  // The first matching child in z-order, top first, is returned. Children being destroyed are
  // skipped.
  for (HWND c : p->children) {
    Window* cw = find_window(c);
    if (cw && cw->id == id && !cw->destroying) return c;
  }
  return 0;
}

OS2API HWND WinQueryDesktopWindow(HAB hab, HDC hdc) { return HWND_DESKTOP; }
OS2API HWND WinQueryObjectWindow(HWND hwndDesktop) { return HWND_OBJECT; }

OS2API HENUM WinBeginEnumWindows(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  // The enumeration works on a snapshot of the children taken now. Windows created later are not
  // seen.
  HENUM h = alloc_handle();
  state().enums[h] = {w->children, 0};
  return h;
}

OS2API HWND WinGetNextWindow(HENUM henum) {
  clear_error();
  Lock lk(state().lock);
  auto it = state().enums.find(henum);
  if (it == state().enums.end()) return 0;
  auto& [list, next] = it->second;
  // Handles destroyed since the snapshot are skipped. 0 marks the end, and is also returned for an
  // unknown HENUM.
  while (next < list.size()) {
    HWND h = list[next++];
    if (find_window(h)) return h;
  }
  return 0;
}

OS2API BOOL WinEndEnumWindows(HENUM henum) {
  clear_error();
  Lock lk(state().lock);
  return state().enums.erase(henum) ? TRUE : FALSE;
}

// The point is in the parent's coordinates. Ranges are half-open, so a child at x=10 with cx=5
// covers x from 10 to 14. The topmost visible match wins.
Window* pm::visible_child_at(Window* w, LONG x, LONG y) {
  for (HWND c : w->children) {
    Window* cw = find_window(c);
    if (cw && (cw->style & WS_VISIBLE) && x >= cw->x && x < cw->x + cw->cx && y >= cw->y && y < cw->y + cw->cy)
      return cw;
  }
  return nullptr;
}

OS2API HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren) {
  clear_error();
  Lock lk(state().lock);
  if (!pptl) return 0;
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  LONG x = pptl->x, y = pptl->y;
  HWND found = 0;
  // Each step converts the point into the hit child's coordinates. With fChildren FALSE the search
  // stops at the first level.
  for (;;) {
    Window* cw = visible_child_at(w, x, y);
    if (!cw) break;
    found = cw->hwnd;
    x -= cw->x;
    y -= cw->y;
    if (!fChildren) break;
    w = cw;
  }
  // When no child is hit, w is still hwnd's window, and hwnd itself is returned if the point lies
  // within its own size.
  if (!found && x >= 0 && y >= 0 && x < w->cx && y < w->cy) found = hwnd;
  return found;
}

// ---- Text ----

OS2API BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  clear_error();
  CallScope call("WinSetWindowText");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd)) return FALSE;
  std::string text = pszText ? pszText : "";
  // The text goes through WM_SETWINDOWPARAMS, so the window procedure decides how to store it. Its
  // result becomes the return value.
  WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, ULONG(text.size()), text.data(), 0, nullptr, 0, nullptr};
  MRESULT r = send(lk, hwnd, WM_SETWINDOWPARAMS, &wp, nullptr);
  screen_changed(lk, hwnd);
  set_error(0);
  return r ? TRUE : FALSE;
}

OS2API LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  clear_error();
  CallScope call("WinQueryWindowText");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd) || !pchBuffer || cchBufferMax <= 0) return 0;
  // Clearing the buffer first means a procedure that writes nothing yields 0. Forcing the last
  // byte to 0 keeps strlen inside the buffer, so the result is at most cchBufferMax - 1.
  pchBuffer[0] = 0;
  WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, ULONG(cchBufferMax), pchBuffer, 0, nullptr, 0, nullptr};
  send(lk, hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr);
  pchBuffer[cchBufferMax - 1] = 0;
  set_error(0);
  return LONG(std::strlen(pchBuffer));
}

OS2API LONG WinQueryWindowTextLength(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd)) return 0;
  // Only the length is asked for. The result is whatever the procedure writes into cchText, or 0
  // if it writes nothing.
  WNDPARAMS wp{WPM_CCHTEXT, 0, nullptr, 0, nullptr, 0, nullptr};
  send(lk, hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr);
  return LONG(wp.cchText);
}
