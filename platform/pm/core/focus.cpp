// Focus and activation.
#include <cstring>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

using os2::threads::CallScope;

namespace {

// A top-level window that can take the activation.
bool can_activate(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w && !w->destroying && w->parent == HWND_DESKTOP && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

}  // namespace

// When the active top-level window is hidden or destroyed, the next visible,
// enabled top-level window of the same thread in z-order becomes active; when
// there is none, nothing is (a window of another thread is not waited for).
// A dialog or message box owned by the desktop gives the activation back to
// the window that was active before it, whatever its thread: a thread that
// owns no window (a program's main thread) shows such boxes over another
// thread's window.
void activate_next(Lock& lk, HWND leaving) {
  Pm& p = state();
  if (!leaving || top_level_of(p.focus) != leaving) return;
  HWND next = 0;
  Window* lw = find_window(leaving);
  if (lw && lw->dialog && (lw->owner == 0 || lw->owner == HWND_DESKTOP) && lw->active_before != leaving &&
      can_activate(lw->active_before)) {
    set_focus(lk, focus_restore_target(lw->active_before), 0);
    return;
  }
  for (HWND c : find_window(HWND_DESKTOP)->children) {
    Window* w = find_window(c);
    if (c != leaving && w && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
        w->tid == os2::threads::current()) {
      next = c;
      break;
    }
  }
  set_focus(lk, next ? focus_restore_target(next) : 0, 0);
}

HWND focus_restore_target(HWND frame) {
  Window* f = find_window(frame);
  if (!f) return 0;
  HWND saved = query_ulong_word(f, QWL_HWNDFOCUSSAVE);
  if (saved && saved != frame && find_window(saved) && is_ancestor(frame, saved)) return saved;
  for (HWND c : f->children) {
    Window* cw = find_window(c);
    if (cw && cw->id == FID_CLIENT) return c;
  }
  return frame;
}

bool set_focus(Lock& lk, HWND hwnd, ULONG flags) {
  Pm& p = state();
  if (hwnd == HWND_DESKTOP) hwnd = 0;
  if (hwnd && !find_window_or_error(hwnd)) return false;
  HWND old = p.focus;
  if (old == hwnd) return true;
  // Every frame that holds the old focus but not the new one remembers it.
  for (Window* w = find_window(old); w && old; w = find_window(w->parent)) {
    if (is_desktop(w->hwnd)) break;
    if (is_frame(w) && !(hwnd && is_ancestor(w->hwnd, hwnd))) std::memcpy(&w->words[QWL_HWNDFOCUSSAVE], &old, 4);
  }
  const HWND was_active = p.active;
  if (old && find_window(old)) send(lk, old, WM_FOCUSCHANGE, MPFROMHWND(hwnd), MPFROM2SHORT(FALSE, flags));
  p.focus = hwnd;
  if (hwnd && find_window(hwnd)) send(lk, hwnd, WM_FOCUSCHANGE, MPFROMHWND(old), MPFROM2SHORT(TRUE, flags));
  // A window that became active remembers the one it took the activation from.
  if (p.active && p.active != was_active)
    if (Window* a = find_window(p.active)) a->active_before = was_active;
  set_error(0);
  return true;
}

}  // namespace pm

using namespace pm;

OS2API BOOL WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus) { return WinFocusChange(hwndDesktop, hwndSetFocus, 0); }

OS2API BOOL WinFocusChange(HWND hwndDesktop, HWND hwndSetFocus, ULONG flFocusChange) {
  clear_error();
  CallScope call("WinSetFocus");
  Lock lk(state().lock);
  return set_focus(lk, hwndSetFocus, flFocusChange) ? TRUE : FALSE;
}

OS2API HWND WinQueryFocus(HWND hwndDesktop) {
  clear_error();
  Lock lk(state().lock);
  return state().focus;
}

OS2API HWND WinQueryActiveWindow(HWND hwndDesktop) {
  clear_error();
  Lock lk(state().lock);
  return state().active;
}

OS2API BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd) {
  clear_error();
  CallScope call("WinSetActiveWindow");
  Lock lk(state().lock);
  HWND top = top_level_of(hwnd);
  if (!top) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return FALSE;
  }
  return set_focus(lk, focus_restore_target(top), 0) ? TRUE : FALSE;
}
