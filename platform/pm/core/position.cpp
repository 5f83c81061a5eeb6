// Window position, size and visibility, minimising and maximising, enabling.
#include <algorithm>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

namespace {

// WM_MOVE to every descendant of `hwnd` whose class has CS_MOVENOTIFY.
void notify_moved_descendants(Lock& lk, HWND hwnd) {
  // Walks depth first: each child with CS_MOVENOTIFY gets WM_MOVE before its own children are
  // visited. A child without the style is still walked, so its descendants are reached.
  Window* w = find_window(hwnd);
  if (!w) return;
  // The child list is copied because call_proc releases the lock, and a window procedure may
  // create, destroy or reorder children while the loop runs. A child destroyed meanwhile fails the
  // lookup and is skipped.
  const std::vector<HWND> children = w->children;
  for (HWND c : children) {
    Window* cw = find_window(c);
    if (!cw) continue;
    if (cw->class_style & CS_MOVENOTIFY) call_proc(lk, c, WM_MOVE, nullptr, nullptr);
    notify_moved_descendants(lk, c);
  }
}

}  // namespace

using os2::threads::CallScope;

// Runs on the thread that owns hwnd. WM_ADJUSTWINDOWPOS may first rewrite the SWP, then minimise,
// maximise or restore fixes the rectangle, then z-order, move, size and visibility are applied,
// and finally notices and repainting follow. Each call_proc drops the lock, so the Window pointer
// is looked up again afterwards, and the call fails if the window is gone.
bool set_window_pos(Lock& lk, HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Window* w = find_window_or_error(hwnd);
  if (!w || is_desktop(hwnd)) return false;
  // SWP fields run fl, cy, cx, y, x, insert-behind, hwnd, so the arguments appear here in reverse
  // order.
  SWP swp{fl, cy, cx, y, x, behind, hwnd, 0, 0};
  const ULONG kAdjust = SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_HIDE | SWP_MINIMIZE | SWP_MAXIMIZE |
                        SWP_RESTORE | SWP_ACTIVATE;
  // Only flags that change something are offered for adjustment, and SWP_NOADJUST skips it. The
  // procedure may edit swp, and its fl then replaces the caller's.
  if (!(fl & SWP_NOADJUST) && (fl & kAdjust)) call_proc(lk, hwnd, WM_ADJUSTWINDOWPOS, &swp, nullptr);
  w = find_window(hwnd);
  if (!w) return false;
  fl = swp.fl;
  if (w->frame && (fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE))) {
    FrameData& f = *w->frame;
    bool normal = !(w->style & (WS_MINIMIZED | WS_MAXIMIZED));
    // The normal rectangle is saved only when leaving the normal state, so a maximised window that
    // is then minimised still restores to its size before maximising.
    if (normal && !(fl & SWP_RESTORE)) {
      f.has_normal = true;
      f.nx = w->x;
      f.ny = w->y;
      f.ncx = w->cx;
      f.ncy = w->cy;
    }
    Window* parent = find_window(w->parent);
    LONG border = sysvalue(SV_CXSIZEBORDER);
    // The sizing border is pushed outside the parent. With a border of 4 and a 640x480 parent, the
    // window goes to (-4,-4) at 648x488; with no parent the screen size is used.
    if (fl & SWP_MAXIMIZE) {
      swp.x = -border;
      swp.y = -border;
      swp.cx = (parent ? parent->cx : sysvalue(SV_CXSCREEN)) + 2 * border;
      swp.cy = (parent ? parent->cy : sysvalue(SV_CYSCREEN)) + 2 * border;
    } else if (fl & SWP_MINIMIZE) {
      swp.x = 0;
      swp.y = 0;
      swp.cx = sysvalue(SV_CXICON) + 2 * border;
      swp.cy = sysvalue(SV_CYICON) + 2 * border;
    } else if (f.has_normal) {
      swp.x = f.nx;
      swp.y = f.ny;
      swp.cx = f.ncx;
      swp.cy = f.ncy;
    } else {
      swp.x = w->x;
      swp.y = w->y;
      swp.cx = w->cx;
      swp.cy = w->cy;
    }
    // Minimise, maximise and restore always move and size, so the computed rectangle is applied
    // below even if the caller passed neither flag.
    fl |= SWP_SIZE | SWP_MOVE;
    swp.fl = fl;
    // WM_MINMAXFRAME sees the computed rectangle and may change it before it is applied.
    call_proc(lk, hwnd, WM_MINMAXFRAME, &swp, nullptr);
    w = find_window(hwnd);
    if (!w) return false;
    // Restore clears both state bits; minimise or maximise then sets its own.
    w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
    if (fl & SWP_MAXIMIZE) w->style |= WS_MAXIMIZED;
    if (fl & SWP_MINIMIZE) w->style |= WS_MINIMIZED;
  }
  LONG old_cx = w->cx, old_cy = w->cy, old_x = w->x, old_y = w->y;
  if (fl & SWP_ZORDER) {
    Window* parent = find_window(w->parent);
    // A null insert-behind places the window on top of its siblings.
    if (parent) link_child(parent, hwnd, swp.hwndInsertBehind ? swp.hwndInsertBehind : HWND_TOP);
  }
  if (fl & SWP_MOVE) {
    w->x = swp.x;
    w->y = swp.y;
  }
  if (fl & SWP_SIZE) {
    w->cx = swp.cx;
    w->cy = swp.cy;
  }
  bool was_visible = w->style & WS_VISIBLE;
  if (fl & SWP_SHOW) w->style |= WS_VISIBLE;
  if (fl & SWP_HIDE) w->style &= ~WS_VISIBLE;
  bool visible = w->style & WS_VISIBLE;
  // Hiding a top-level window passes activation on; activate_next can run window procedures, so
  // the window is looked up again.
  if (was_visible && !visible && w->parent == HWND_DESKTOP) {
    activate_next(lk, hwnd);
    w = find_window(hwnd);
    if (!w) return false;
  }
  bool sized = w->cx != old_cx || w->cy != old_cy;
  bool moved = w->x != old_x || w->y != old_y;
  // WM_SHOW goes out before WM_SIZE, and WM_MOVE follows.
  if (visible != was_visible) call_proc(lk, hwnd, WM_SHOW, MPFROMSHORT(visible), nullptr);
  // mp1 packs the old size and mp2 the new one as 16-bit pairs.
  if (sized && find_window(hwnd))
    call_proc(lk, hwnd, WM_SIZE, MPFROM2SHORT(old_cx, old_cy), MPFROM2SHORT(swp.cx, swp.cy));
  w = find_window(hwnd);
  if (!w) return false;
  if (moved && (w->class_style & CS_MOVENOTIFY)) call_proc(lk, hwnd, WM_MOVE, nullptr, nullptr);
  // Descendants asking for move notices moved on the screen with it.
  if (moved) notify_moved_descendants(lk, hwnd);
  w = find_window(hwnd);
  if (!w) return false;
  // Becoming visible, or resizing a CS_SIZEREDRAW window, repaints the whole window.
  if ((visible && !was_visible) || (sized && (w->class_style & CS_SIZEREDRAW))) {
    invalidate(lk, hwnd, true);
  } else if (visible && sized) {
    // What a larger window did not cover before is painted (all of it for a
    // window that had no area); what it covered stays.
    RECTL right{std::max<LONG>(0, old_cx), 0, w->cx, w->cy}, top{0, std::max<LONG>(0, old_cy), w->cx, w->cy};
    // Growing from 100x50 to 150x80 invalidates x 100..150 over the full height and y 50..80 over
    // the full width. Shrinking invalidates nothing here.
    if (old_cx <= 0 || old_cy <= 0) invalidate(lk, hwnd, true);
    if (old_cx > 0 && old_cy > 0 && w->cx > old_cx) invalidate(lk, hwnd, true, &right);
    if (old_cx > 0 && old_cy > 0 && w->cy > old_cy) invalidate(lk, hwnd, true, &top);
  }
  if (fl & SWP_ACTIVATE) {
    // If the top-level window is not active, it is raised among its siblings and the focus goes
    // where focus_restore_target points. If it is already active but nothing has the focus, the
    // focus is restored without raising it.
    HWND top = top_level_of(hwnd);
    if (top && state().active != top) {
      Window* tw = find_window(top);
      if (tw && tw->parent) link_child(find_window(tw->parent), top, HWND_TOP);
      set_focus(lk, focus_restore_target(top), 0);
    } else if (top && !state().focus) {
      set_focus(lk, focus_restore_target(top), 0);
    }
  }
  screen_changed(lk, hwnd);
  set_error(0);
  return true;
}

}  // namespace pm

using namespace pm;

// The handle is checked under the lock before any cross-thread hop. The work then runs on the
// owning thread, with the boolean carried back in the MRESULT; a null result gives FALSE.
OS2API BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  clear_error();
  CallScope call("WinSetWindowPos");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd) || is_desktop(hwnd)) return FALSE;
  MRESULT r = run_on_owner(lk, hwnd, [=](Lock& l) {
    return MRESULT(ULONG_PTR(set_window_pos(l, hwnd, hwndInsertBehind, x, y, cx, cy, fl)));
  });
  return r ? TRUE : FALSE;
}

// hwndInsertBehind is the sibling just before the window in its parent's child list, or HWND_TOP
// when it comes first. It stays 0 when there is no parent.
OS2API BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !pswp) return FALSE;
  *pswp = SWP{0, w->cy, w->cx, w->y, w->x, 0, hwnd, 0, 0};
  if (w->style & WS_MINIMIZED) pswp->fl |= SWP_MINIMIZE;
  if (w->style & WS_MAXIMIZED) pswp->fl |= SWP_MAXIMIZE;
  Window* parent = find_window(w->parent);
  if (parent) {
    auto& c = parent->children;
    auto it = std::find(c.begin(), c.end(), hwnd);
    pswp->hwndInsertBehind = it == c.begin() || it == c.end() ? HWND_TOP : *(it - 1);
  }
  set_error(0);
  return TRUE;
}

// The rectangle is in the window's own coordinates, so it always starts at the origin.
OS2API BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !prcl) return FALSE;
  *prcl = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

// Both origins are taken to desktop coordinates and the difference is added to each point. From a
// window at (10,20) to one at (30,5), each point shifts by (-20,+15). A null array with a count of
// zero or less succeeds.
OS2API BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
  clear_error();
  Lock lk(state().lock);
  if (!find_window_or_error(hwndFrom) || !find_window_or_error(hwndTo) || (!prgptl && cwpt > 0)) return FALSE;
  LONG fx = 0, fy = 0, tx = 0, ty = 0;
  to_desktop(hwndFrom, fx, fy);
  to_desktop(hwndTo, tx, ty);
  for (LONG i = 0; i < cwpt; ++i) {
    prgptl[i].x += fx - tx;
    prgptl[i].y += fy - ty;
  }
  return TRUE;
}

OS2API BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  clear_error();
  // Only the show or hide flag is set, so the zero position and size are never applied.
  return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

// Every window up the parent chain must have WS_VISIBLE. The walk succeeds only on reaching
// HWND_DESKTOP itself; another desktop-type window, or a chain that ends, gives FALSE.
OS2API BOOL WinIsWindowVisible(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent)) {
    if (is_desktop(w->hwnd)) return w->hwnd == HWND_DESKTOP;
    if (!(w->style & WS_VISIBLE)) return FALSE;
  }
  return FALSE;
}

OS2API BOOL WinIsWindowShowing(HWND hwnd) { return WinIsWindowVisible(hwnd); }

OS2API BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  clear_error();
  CallScope call("WinEnableWindow");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd) || is_desktop(hwnd)) return FALSE;
  // Returns TRUE once the handle passes, even if the window is gone when the task runs.
  run_on_owner(lk, hwnd, [=](Lock& l) {
    Window* w = find_window(hwnd);
    if (!w) return MRESULT(nullptr);
    bool enabled = !(w->style & WS_DISABLED);
    // WM_ENABLE is sent only when the state actually changes.
    if (enabled == bool(fEnable)) return MRESULT(nullptr);
    if (fEnable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    call_proc(l, hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), nullptr);
    // A disabled window never keeps the focus: it moves on to the next
    // control (or the window the disabled one lies in).
    if (!fEnable) {
      bool holds = false;
      // The focus counts as held when the focus window is hwnd or any of its descendants.
      for (Window* f = find_window(state().focus); f && !holds; f = find_window(f->parent)) holds = f->hwnd == hwnd;
      if (holds)
        if (HWND to = focus_after_disabling(hwnd)) set_focus(l, to, 0);
    }
    return MRESULT(nullptr);
  });
  set_error(0);
  return TRUE;
}

OS2API BOOL WinIsWindowEnabled(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  return w && !(w->style & WS_DISABLED);
}

OS2API BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || is_desktop(hwnd)) return FALSE;
  // Only a flag is kept; re-enabling invalidates the whole window so changes made meanwhile get
  // painted.
  w->update_disabled = !fEnable;
  if (fEnable) invalidate(lk, hwnd, true);
  return TRUE;
}
