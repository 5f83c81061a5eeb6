// Input as a user gives it, shared by the test driver and the X11 screen:
// hit testing, click activation, the keyboard target and the double-click
// decision. Everything here only reads the model and queues input; a caller
// that may not send (the screen's renderer thread) has activation run as a
// task on the window's owner thread.
#include <algorithm>
#include <cstdlib>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

std::atomic<Screen*> screen{nullptr};

// The shown child under a point that takes the mouse: static texts, group
// boxes and the other statics are transparent to it (their hit test answers
// HT_TRANSPARENT), so a press there goes to the window below them, such as
// a check box inside a group box, or else to their parent.
Window* mouse_child_at(Window* w, LONG x, LONG y) {
  for (HWND c : w->children) {
    Window* cw = find_window(c);
    if (cw && (cw->style & WS_VISIBLE) && x >= cw->x && x < cw->x + cw->cx && y >= cw->y && y < cw->y + cw->cy &&
        cw->cls != WC_STATIC)
      return cw;
  }
  return nullptr;
}

HWND hit_window(LONG x, LONG y, POINTL& local) {
  Window* w = find_window(HWND_DESKTOP);
  HWND found = 0;
  while (w) {
    Window* cw = is_desktop(w->hwnd) ? visible_child_at(w, x, y) : mouse_child_at(w, x, y);
    if (!cw) break;
    found = cw->hwnd;
    x -= cw->x;
    y -= cw->y;
    w = cw;
  }
  local = POINTL{x, y};
  return found;
}

HWND keyboard_target(Lock&) {
  if (HWND m = tracked_menu()) return m;
  HWND f = state().focus;
  return f ? f : state().active;
}

void post_task(Lock&, HWND hwnd, std::function<MRESULT(Lock&)> fn) {
  Window* w = find_window(hwnd);
  if (!w || !w->queue) return;
  auto rec = std::make_shared<SendRecord>();
  rec->hwnd = hwnd;
  rec->task = std::move(fn);
  rec->sender = w->tid;  // nobody waits for it
  w->queue->sends.push_back(rec);
  thread_state(w->tid).cv.notify_all();
}

void activate_for_click(Lock& lk, HWND hwnd, bool may_send) {
  HWND top = top_level_of(hwnd);
  if (!top || state().active == top) return;
  auto activate = [top](Lock& l) {
    if (!find_window(top)) return MRESULT(nullptr);
    set_focus(l, focus_restore_target(top), 0);
    return MRESULT(nullptr);
  };
  if (may_send)
    activate(lk);
  else
    post_task(lk, top, activate);
}

// Mouse input reaches a window only when it and every ancestor are enabled.
bool enabled_chain(HWND hwnd) {
  for (Window* w = find_window(hwnd); w && !is_desktop(w->hwnd); w = find_window(w->parent))
    if (w->style & WS_DISABLED) return false;
  return true;
}

// While a menu is tracked it takes the mouse wherever the pointer is, in
// its own coordinates.
HWND to_tracked_menu(LONG x, LONG y, POINTL& local) {
  HWND m = tracked_menu();
  if (!m) return 0;
  LONG dx = 0, dy = 0;
  to_desktop(m, dx, dy);
  local = POINTL{x - dx, y - dy};
  return m;
}

HWND input_button(Lock& lk, LONG x, LONG y, ULONG msg, bool may_send) {
  state().pointer_pos = POINTL{x, y};
  POINTL local;
  if (HWND m = to_tracked_menu(x, y, local)) {
    inject_input(lk, m, msg, MPFROM2SHORT(local.x, local.y), MPFROM2SHORT(0, 0));
    return m;
  }
  HWND h = hit_window(x, y, local);
  if (!h) return 0;
  if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN) {
    activate_for_click(lk, h, may_send);
    if (!find_window(h)) return 0;
    // A press on a disabled window, or inside one, is refused with the error
    // alarm (as the default WM_HITTEST answer HT_ERROR has it): the focus
    // stays where it was, and the person hears that the click did nothing.
    if (!enabled_chain(h)) {
      // WinAlarm's log line, written without the window system's lock.
      std::function<void(const std::string&, const std::string&)> log = state().log;
      lk.unlock();
      if (log) log("alarm", "error");
      lk.lock();
      return 0;
    }
  }
  inject_input(lk, h, msg, MPFROM2SHORT(local.x, local.y), MPFROM2SHORT(0, 0));
  return h;
}

HWND input_motion(Lock& lk, LONG x, LONG y, HWND capture) {
  state().pointer_pos = POINTL{x, y};
  POINTL local{x, y};
  HWND h = capture;
  if (HWND m = to_tracked_menu(x, y, local)) {
    h = m;
  } else if (h && find_window(h)) {
    LONG dx = 0, dy = 0;
    to_desktop(h, dx, dy);
    local = POINTL{x - dx, y - dy};
  } else {
    h = hit_window(x, y, local);
  }
  if (!h) return 0;
  inject_input(lk, h, WM_MOUSEMOVE, MPFROM2SHORT(local.x, local.y), MPFROM2SHORT(0, 0));
  return h;
}

void input_key(Lock& lk, USHORT fs, UCHAR scan, USHORT chr, USHORT vk) {
  HWND target = keyboard_target(lk);
  if (!target) return;
  inject_input(lk, target, WM_CHAR, MPFROMSH2CH(fs, 1, scan), MPFROM2SHORT(chr, vk));
}

namespace {

bool is_vertical_bar(const Window* w) {
  return w && w->cls == WC_SCROLLBAR && (w->style & SBS_VERT) && (w->style & WS_VISIBLE);
}

// The window the wheel's notches go to: walking up from the window under the
// pointer to its frame, the first list box, vertical scroll bar or window
// with one as a child (a frame offers its FID_VERTSCROLL first).
HWND wheel_scroll_bar(HWND under) {
  for (Window* w = find_window(under); w && !is_desktop(w->hwnd); w = find_window(w->parent)) {
    if (is_vertical_bar(w)) return w->hwnd;
    // A list box and an editor scroll their own rows; neither passes the
    // wheel on to the window holding it.
    if (w->cls == WC_LISTBOX || w->cls == WC_MLE) return w->hwnd;
    if (is_frame(w))
      for (HWND c : w->children)
        if (Window* cw = find_window(c); cw && cw->id == FID_VERTSCROLL && is_vertical_bar(cw)) return c;
    for (HWND c : w->children)
      if (is_vertical_bar(find_window(c))) return c;
    if (is_frame(w)) break;
  }
  return 0;
}

}  // namespace

void input_wheel(Lock& lk, int notches) {
  USHORT cmd = notches < 0 ? SB_LINEUP : SB_LINEDOWN;
  int count = notches < 0 ? (notches < -64 ? 64 : -notches) : std::min(notches, 64);
  if (HWND m = tracked_menu()) {
    Window* w = find_window(m);
    if (!w || w->menu || is_frame(w)) return;  // menus and frames tracked by keys do not scroll
    for (int i = 0; i < count; ++i) inject_input(lk, m, WM_VSCROLL, nullptr, MPFROM2SHORT(0, cmd));
    return;
  }
  // Otherwise each notch is a click on an arrow of the scroll bar nearest the
  // pointer: the bar is given WM_VSCROLL itself and tells its owner what the
  // arrow's click does, from its position when the notch is taken.
  POINTL local;
  HWND under = hit_window(state().pointer_pos.x, state().pointer_pos.y, local);
  HWND bar = under && enabled_chain(under) ? wheel_scroll_bar(under) : 0;
  if (!bar || !enabled_chain(bar)) return;
  for (int i = 0; i < count; ++i) inject_input(lk, bar, WM_VSCROLL, nullptr, MPFROM2SHORT(0, cmd));
}

void track_window(HWND hwnd, bool on) {
  Lock lk(state().lock);
  if (on)
    state().menu_track = hwnd;
  else if (state().menu_track == hwnd)
    state().menu_track = 0;
}

void retarget_to_tracked_menu(const ThreadState& ts, QMSG& q) {
  HWND m = tracked_menu();
  Window* mw = find_window(m);
  if (!mw || mw->tid != ts.tid || q.hwnd == m) return;
  if (q.msg == WM_CHAR) {
    q.hwnd = m;
  } else if (q.msg >= WM_MOUSEFIRST && q.msg <= WM_MOUSELAST && find_window(q.hwnd)) {
    LONG x = SHORT(SHORT1FROMMP(q.mp1)), y = SHORT(SHORT2FROMMP(q.mp1)), mx = 0, my = 0;
    to_desktop(q.hwnd, x, y);
    to_desktop(m, mx, my);
    q.hwnd = m;
    q.mp1 = MPFROM2SHORT(x - mx, y - my);
  }
}

bool DoubleClick::down(int button, LONG x, LONG y, ULONG time) {
  bool dbl = button == last_button && time - last_time <= ULONG(sysvalue(SV_DBLCLKTIME)) &&
             std::labs(x - last_x) <= sysvalue(SV_CXDBLCLK) && std::labs(y - last_y) <= sysvalue(SV_CYDBLCLK);
  if (dbl) {
    last_button = 0;  // a third press starts afresh
  } else {
    last_button = button;
    last_time = time;
    last_x = x;
    last_y = y;
  }
  return dbl;
}

}  // namespace pm
