// Invalidation and painting: update areas, WM_PAINT, and the paint back end
// that hands out presentation spaces.
#include <algorithm>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

namespace {

// The default back end's begin_paint and get_ps each hand out a fresh handle from alloc_handle,
// and its end and release calls do nothing; its paint_private and window_destroyed are null, so
// callers must test them before calling.
HPS default_begin_paint(HWND, const RECTL&) { return alloc_handle(); }
void default_end_paint(HPS) {}
HPS default_get_ps(HWND) { return alloc_handle(); }
void default_release_ps(HPS) {}
const PaintBackend kDefaultPaint{default_begin_paint, default_end_paint, default_get_ps, default_release_ps, nullptr, nullptr};

}  // namespace

// When no back end has been set, the default one is used; the reference is used after the lock is
// dropped, so a set back end must stay alive while it is in force.
const PaintBackend& paint_backend() { return state().paint ? *state().paint : kDefaultPaint; }

void set_paint_backend(const PaintBackend* backend) {
  Lock lk(state().lock);
  state().paint = backend;
}

void invalidate(Lock& lk, HWND hwnd, bool children, const RECTL* rc) {
  Window* w = find_window(hwnd);
  if (!w || is_desktop(hwnd)) {
    if (w && children)
      for (HWND c : std::vector<HWND>(w->children)) invalidate(lk, c, true);
    return;
  }
  RECTL add{0, 0, w->cx, w->cy};
  if (rc) {
    // The rectangle is clipped to the window, e.g. {-5,10,50,200} on a 40 by 100 window gives
    // {0,10,40,100}; a rectangle wholly outside adds nothing.
    add = RECTL{std::max(rc->xLeft, LONG(0)), std::max(rc->yBottom, LONG(0)), std::min(rc->xRight, w->cx),
                std::min(rc->yTop, w->cy)};
    if (add.xLeft >= add.xRight || add.yBottom >= add.yTop) return;
  }
  // Update areas merge as a bounding box: {0,0,10,10} plus {20,20,30,30} gives {0,0,30,30}.
  if (w->invalid) {
    const RECTL& u = w->update;
    add = RECTL{std::min(u.xLeft, add.xLeft), std::min(u.yBottom, add.yBottom), std::max(u.xRight, add.xRight),
                std::max(u.yTop, add.yTop)};
  }
  w->invalid = true;
  w->update = add;
  if (children)
    for (HWND c : std::vector<HWND>(w->children)) invalidate(lk, c, true);
  // The window is looked up again because the children's paints ran without the lock and may have
  // destroyed it.
  w = find_window(hwnd);
  if (!w) return;
  // A window that cannot be seen (a hidden ancestor, updates disabled) waits:
  // showing it invalidates it again.
  if ((w->class_style & CS_SYNCPAINT) && w->tid == os2::threads::current() && visible_chain(w)) {
    call_proc(lk, hwnd, WM_PAINT, nullptr, nullptr);
  } else {
    thread_state(w->tid).cv.notify_all();
  }
}

}  // namespace pm

using namespace pm;

OS2API BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren) {
  clear_error();
  Lock lk(state().lock);
  // A null handle means the desktop; the desktop always takes its children and ignores the
  // rectangle.
  if (!hwnd) hwnd = HWND_DESKTOP;
  if (!find_window_or_error(hwnd)) return FALSE;
  invalidate(lk, hwnd, fIncludeChildren || hwnd == HWND_DESKTOP, hwnd == HWND_DESKTOP ? nullptr : prcl);
  return TRUE;
}

OS2API BOOL WinValidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  // The whole update area is cleared whatever prcl says, and fIncludeChildren reaches only direct
  // children.
  w->invalid = false;
  if (fIncludeChildren)
    for (HWND c : w->children)
      if (Window* cw = find_window(c)) cw->invalid = false;
  return TRUE;
}

OS2API BOOL WinUpdateWindow(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  // Only the owner thread paints here; on any other thread nothing happens and TRUE is still
  // returned.
  if (w->invalid && (w->style & WS_VISIBLE) && w->tid == os2::threads::current())
    call_proc(lk, hwnd, WM_PAINT, nullptr, nullptr);
  return TRUE;
}

OS2API BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (prcl) *prcl = w->invalid ? w->update : RECTL{0, 0, 0, 0};
  return w->invalid;
}

OS2API HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  // The update area is taken and cleared while the lock is held, so an invalidation during the
  // paint starts a new area.
  RECTL update = w->invalid ? w->update : RECTL{0, 0, 0, 0};
  w->invalid = false;
  if (prclPaint) *prclPaint = update;
  const PaintBackend& be = paint_backend();
  lk.unlock();
  HPS ps = hps ? hps : be.begin_paint(hwnd, update);
  if (hps && be.paint_private) be.paint_private(hwnd, hps, update);
  lk.lock();
  // paint_ps records which presentation spaces came from WinBeginPaint, so WinEndPaint refuses any
  // other handle.
  state().paint_ps[ps] = hwnd;
  return ps;
}

OS2API BOOL WinEndPaint(HPS hps) {
  clear_error();
  Lock lk(state().lock);
  if (!state().paint_ps.erase(hps)) return FALSE;
  const PaintBackend& be = paint_backend();
  lk.unlock();
  be.end_paint(hps);
  return TRUE;
}

OS2API HPS WinGetPS(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd)) return 0;
  const PaintBackend& be = paint_backend();
  lk.unlock();
  return be.get_ps(hwnd);
}

OS2API BOOL WinReleasePS(HPS hps) {
  clear_error();
  const PaintBackend* be;
  {
    Lock lk(state().lock);
    be = &paint_backend();
  }
  be->release_ps(hps);
  return TRUE;
}
