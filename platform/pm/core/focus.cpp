// Focus and activation.
#include <cstring>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

using os2::threads::CallScope;

// When the active top-level window is hidden or destroyed, the next visible,
// enabled top-level window of the same thread in z-order becomes active; when
// there is none, nothing is (a window of another thread is not waited for).
void activate_next(Lock& lk, HWND leaving) {
  Pm& p = state();
  if (!leaving || top_level_of(p.focus) != leaving) return;
  HWND next = 0;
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
  if (old && find_window(old)) send(lk, old, WM_FOCUSCHANGE, MPFROMHWND(hwnd), MPFROM2SHORT(FALSE, flags));
  p.focus = hwnd;
  if (hwnd && find_window(hwnd)) send(lk, hwnd, WM_FOCUSCHANGE, MPFROMHWND(old), MPFROM2SHORT(TRUE, flags));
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
