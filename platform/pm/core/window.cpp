// Window classes, the window tree (parents, owners, ids, z-order), window
// words, text, position and visibility, enabling, focus and activation,
// invalidation and painting.
#include <algorithm>
#include <cstring>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"

namespace pm {

using os2::threads::CallScope;

namespace {

HPS default_begin_paint(HWND, const RECTL&) { return alloc_handle(); }
void default_end_paint(HPS) {}
HPS default_get_ps(HWND) { return alloc_handle(); }
void default_release_ps(HPS) {}
const PaintBackend kDefaultPaint{default_begin_paint, default_end_paint, default_get_ps, default_release_ps, nullptr, nullptr};

const PaintBackend& paint_backend() { return state().paint ? *state().paint : kDefaultPaint; }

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

void unlink_child(Window* parent, HWND child) {
  if (!parent) return;
  auto& c = parent->children;
  c.erase(std::remove(c.begin(), c.end(), child), c.end());
}

// Places child among its siblings: HWND_TOP, HWND_BOTTOM, or behind a sibling.
void link_child(Window* parent, HWND child, HWND behind) {
  auto& c = parent->children;
  c.erase(std::remove(c.begin(), c.end(), child), c.end());
  if (behind == HWND_BOTTOM) {
    c.push_back(child);
    return;
  }
  auto it = std::find(c.begin(), c.end(), behind);
  if (behind != HWND_TOP && it != c.end())
    c.insert(it + 1, child);
  else
    c.insert(c.begin(), child);
}

// Parses a PRESPARAMS block: ULONG cb, then {ULONG id; ULONG cb; BYTE ab[cb]}.
void read_presparams(Window* w, const void* block) {
  if (!block) return;
  const uint8_t* b = static_cast<const uint8_t*>(block);
  ULONG total;
  std::memcpy(&total, b, 4);
  const uint8_t* p = b + 4;
  const uint8_t* end = p + total;
  while (end - p >= 8) {
    ULONG id, cb;
    std::memcpy(&id, p, 4);
    std::memcpy(&cb, p + 4, 4);
    p += 8;
    if (cb > ULONG(end - p)) break;
    w->presparams[id].assign(p, p + cb);
    p += cb;
  }
}

bool word_range(Window* w, LONG index, size_t size) {
  return index >= 0 && size_t(index) + size <= w->words.size();
}

// As word_range, and a word outside the window's words is the caller's error.
bool checked_word(Window* w, LONG index, size_t size) {
  if (word_range(w, index, size)) return true;
  set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
  return false;
}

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

}  // namespace

void set_paint_backend(const PaintBackend* backend) {
  Lock lk(state().lock);
  state().paint = backend;
}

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

bool is_ancestor(HWND ancestor, HWND hwnd) {
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent))
    if (w->hwnd == ancestor) return true;
  return false;
}

HWND top_level_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  while (w && !is_desktop(w->parent) && w->parent) w = find_window(w->parent);
  return w && !is_desktop(w->hwnd) ? w->hwnd : 0;
}

HWND frame_of(HWND hwnd) {
  for (Window* w = find_window(hwnd); w && !is_desktop(w->hwnd); w = find_window(w->parent))
    if (is_frame(w)) return w->hwnd;
  return 0;
}

void to_desktop(HWND hwnd, LONG& x, LONG& y) {
  for (Window* w = find_window(hwnd); w && !is_desktop(w->hwnd); w = find_window(w->parent)) {
    x += w->x;
    y += w->y;
  }
}

ULONG query_ulong_word(Window* w, LONG index) {
  ULONG v = 0;
  if (word_range(w, index, 4)) std::memcpy(&v, &w->words[index], 4);
  return v;
}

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
  size_t cb = std::max<size_t>(c->second.cbData, sizeof(void*));
  if (w->cls == "#1") {
    cb = std::max<size_t>(cb, QWL_HWNDFOCUSSAVE + 8);
    w->frame = std::make_unique<FrameData>();
  }
  if (w->cls == "#4") w->menu = std::make_unique<MenuData>();
  w->words.assign(cb, 0);
  read_presparams(w.get(), presparams);
  link_child(pw, hwnd, behind ? behind : HWND_TOP);
  p.windows[hwnd] = std::move(w);

  CREATESTRUCT cs{presparams, ctldata, id, behind, owner, cy, cx, y, x, style, text, cls, parent};
  MRESULT failed = call_proc(lk, hwnd, WM_CREATE, ctldata, &cs);
  if (failed || !find_window(hwnd)) {
    if (find_window(hwnd)) destroy_window(lk, hwnd);
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return 0;
  }
  if (cx || cy) call_proc(lk, hwnd, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
  if ((style & WS_VISIBLE) && find_window(hwnd)) set_window_pos(lk, hwnd, 0, 0, 0, 0, 0, SWP_SHOW);
  if (!find_window(hwnd)) return 0;
  set_error(0);
  return hwnd;
}

void destroy_window(Lock& lk, HWND hwnd) {
  Pm& p = state();
  Window* w = find_window(hwnd);
  if (!w || w->destroying || is_desktop(hwnd)) return;
  if (w->parent == HWND_DESKTOP) {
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
  std::vector<HWND> children = w->children;
  for (HWND child : children) {
    Window* cw = find_window(child);
    if (!cw) continue;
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
  unlink_child(find_window(w->parent), hwnd);
  for (auto it = p.paint_ps.begin(); it != p.paint_ps.end();)
    it = it->second == hwnd ? p.paint_ps.erase(it) : std::next(it);
  p.windows.erase(hwnd);
  const PaintBackend& be = paint_backend();
  if (be.window_destroyed) {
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

// ---- Focus and activation ----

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

// ---- Position, size, visibility ----

bool set_window_pos(Lock& lk, HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Window* w = find_window_or_error(hwnd);
  if (!w || is_desktop(hwnd)) return false;
  SWP swp{fl, cy, cx, y, x, behind, hwnd, 0, 0};
  const ULONG kAdjust = SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW | SWP_HIDE | SWP_MINIMIZE | SWP_MAXIMIZE |
                        SWP_RESTORE | SWP_ACTIVATE;
  if (!(fl & SWP_NOADJUST) && (fl & kAdjust)) call_proc(lk, hwnd, WM_ADJUSTWINDOWPOS, &swp, nullptr);
  w = find_window(hwnd);
  if (!w) return false;
  fl = swp.fl;
  if (w->frame && (fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE))) {
    FrameData& f = *w->frame;
    bool normal = !(w->style & (WS_MINIMIZED | WS_MAXIMIZED));
    if (normal && !(fl & SWP_RESTORE)) {
      f.has_normal = true;
      f.nx = w->x;
      f.ny = w->y;
      f.ncx = w->cx;
      f.ncy = w->cy;
    }
    Window* parent = find_window(w->parent);
    LONG border = sysvalue(SV_CXSIZEBORDER);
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
    fl |= SWP_SIZE | SWP_MOVE;
    swp.fl = fl;
    call_proc(lk, hwnd, WM_MINMAXFRAME, &swp, nullptr);
    w = find_window(hwnd);
    if (!w) return false;
    w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
    if (fl & SWP_MAXIMIZE) w->style |= WS_MAXIMIZED;
    if (fl & SWP_MINIMIZE) w->style |= WS_MINIMIZED;
  }
  LONG old_cx = w->cx, old_cy = w->cy, old_x = w->x, old_y = w->y;
  if (fl & SWP_ZORDER) {
    Window* parent = find_window(w->parent);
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
  if (was_visible && !visible && w->parent == HWND_DESKTOP) {
    activate_next(lk, hwnd);
    w = find_window(hwnd);
    if (!w) return false;
  }
  bool sized = w->cx != old_cx || w->cy != old_cy;
  bool moved = w->x != old_x || w->y != old_y;
  if (visible != was_visible) call_proc(lk, hwnd, WM_SHOW, MPFROMSHORT(visible), nullptr);
  if (sized && find_window(hwnd))
    call_proc(lk, hwnd, WM_SIZE, MPFROM2SHORT(old_cx, old_cy), MPFROM2SHORT(swp.cx, swp.cy));
  w = find_window(hwnd);
  if (!w) return false;
  if (moved && (w->class_style & CS_MOVENOTIFY)) call_proc(lk, hwnd, WM_MOVE, nullptr, nullptr);
  w = find_window(hwnd);
  if (!w) return false;
  if ((visible && !was_visible) || (sized && (w->class_style & CS_SIZEREDRAW))) invalidate(lk, hwnd, true);
  if (fl & SWP_ACTIVATE) {
    HWND top = top_level_of(hwnd);
    if (top && state().active != top) {
      Window* tw = find_window(top);
      if (tw && tw->parent) link_child(find_window(tw->parent), top, HWND_TOP);
      set_focus(lk, focus_restore_target(top), 0);
    } else if (top && !state().focus) {
      set_focus(lk, focus_restore_target(top), 0);
    }
  }
  set_error(0);
  return true;
}

// ---- Painting ----

void invalidate(Lock& lk, HWND hwnd, bool children, const RECTL* rc) {
  Window* w = find_window(hwnd);
  if (!w || is_desktop(hwnd)) {
    if (w && children)
      for (HWND c : std::vector<HWND>(w->children)) invalidate(lk, c, true);
    return;
  }
  RECTL add{0, 0, w->cx, w->cy};
  if (rc) {
    add = RECTL{std::max(rc->xLeft, LONG(0)), std::max(rc->yBottom, LONG(0)), std::min(rc->xRight, w->cx),
                std::min(rc->yTop, w->cy)};
    if (add.xLeft >= add.xRight || add.yBottom >= add.yTop) return;
  }
  if (w->invalid) {
    const RECTL& u = w->update;
    add = RECTL{std::min(u.xLeft, add.xLeft), std::min(u.yBottom, add.yBottom), std::max(u.xRight, add.xRight),
                std::max(u.yTop, add.yTop)};
  }
  w->invalid = true;
  w->update = add;
  if (children)
    for (HWND c : std::vector<HWND>(w->children)) invalidate(lk, c, true);
  w = find_window(hwnd);
  if (!w) return;
  if ((w->class_style & CS_SYNCPAINT) && w->tid == os2::threads::current() && (w->style & WS_VISIBLE)) {
    call_proc(lk, hwnd, WM_PAINT, nullptr, nullptr);
  } else {
    thread_state(w->tid).cv.notify_all();
  }
}

LONG sysvalue(LONG index) {
  auto& sv = state().sysvalues;
  auto it = sv.find(index);
  if (it != sv.end()) return it->second;
  switch (index) {
    case SV_CXSCREEN: return 1024;
    case SV_CYSCREEN: return 768;
    case SV_CXVSCROLL: return 16;
    case SV_CYHSCROLL: return 16;
    case SV_CYMENU: return 20;
    case SV_CXMINMAXBUTTON: return 20;
    case SV_CYMINMAXBUTTON: return 20;
    case SV_CXPOINTER: return 32;
    case SV_CYPOINTER: return 32;
    case SV_CXICON: return 32;
    case SV_CYICON: return 32;
    case SV_CYTITLEBAR: return 20;
    case SV_CXSIZEBORDER: return 4;
    case SV_CYSIZEBORDER: return 4;
    case SV_CXDLGFRAME: return 4;
    case SV_CYDLGFRAME: return 4;
    case SV_CXBORDER: return 1;
    case SV_CYBORDER: return 1;
    case SV_DBLCLKTIME: return 500;
    case SV_CXDBLCLK: return 4;
    case SV_CYDBLCLK: return 4;
    case SV_INSERTMODE: return 1;
    case SV_MOUSEPRESENT: return 1;
    case SV_CPOINTERBUTTONS: return 3;
    // The client area of a maximised frame with a title bar.
    case SV_CXFULLSCREEN: return sysvalue(SV_CXSCREEN);
    case SV_CYFULLSCREEN: return sysvalue(SV_CYSCREEN) - sysvalue(SV_CYTITLEBAR);
    default: return 0;
  }
}

}  // namespace pm

using namespace pm;

OS2API BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  clear_error();
  Lock lk(state().lock);
  register_standard_classes(lk);
  if (!pszClassName || !*pszClassName || !pfnWndProc) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return FALSE;
  }
  // Re-registering replaces the class for windows created afterwards.
  ClassRec& c = state().classes[pszClassName];
  c.name = pszClassName;
  c.pfn = pfnWndProc;
  c.style = flStyle;
  c.cbData = cbWindowData;
  set_error(0);
  return TRUE;
}

OS2API BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo) {
  clear_error();
  Lock lk(state().lock);
  register_standard_classes(lk);
  auto it = pszClassName ? state().classes.find(pszClassName) : state().classes.end();
  if (it == state().classes.end() || !pClassInfo) {
    set_error(pmerr(PMERR_INVALID_WINDOW_CLASS));
    return FALSE;
  }
  pClassInfo->flClassStyle = it->second.style;
  pClassInfo->pfnWindowProc = it->second.pfn;
  pClassInfo->cbWindowData = it->second.cbData;
  set_error(0);
  return TRUE;
}

OS2API LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCH pch) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !pch || cchMax <= 0) return 0;
  LONG n = std::min<LONG>(LONG(w->cls.size()), cchMax - 1);
  std::memcpy(pch, w->cls.data(), n);
  pch[n] = 0;
  return n;
}

OS2API PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !pfnwp || is_desktop(hwnd)) return nullptr;
  PFNWP old = w->pfn;
  w->pfn = pfnwp;
  set_error(0);
  return old;
}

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
  return w && !w->destroying;
}

OS2API BOOL WinIsChild(HWND hwnd, HWND hwndParent) {
  clear_error();
  Lock lk(state().lock);
  return find_window(hwnd) && is_ancestor(hwndParent, hwnd);
}

OS2API HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  Window* parent = find_window(w->parent);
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
  if (!w || !np || is_desktop(hwnd) || is_ancestor(hwnd, hwndNewParent)) return FALSE;
  unlink_child(find_window(w->parent), hwnd);
  w->parent = hwndNewParent;
  link_child(np, hwnd, HWND_TOP);
  set_error(0);
  return TRUE;
}

OS2API BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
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

OS2API HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren) {
  clear_error();
  Lock lk(state().lock);
  if (!pptl) return 0;
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  LONG x = pptl->x, y = pptl->y;
  HWND found = 0;
  for (;;) {
    HWND hit = 0;
    for (HWND c : w->children) {
      Window* cw = find_window(c);
      if (cw && (cw->style & WS_VISIBLE) && x >= cw->x && x < cw->x + cw->cx && y >= cw->y && y < cw->y + cw->cy) {
        hit = c;
        break;
      }
    }
    if (!hit) break;
    found = hit;
    Window* cw = find_window(hit);
    x -= cw->x;
    y -= cw->y;
    if (!fChildren) break;
    w = cw;
  }
  if (!found && x >= 0 && y >= 0 && x < w->cx && y < w->cy) found = hwnd;
  return found;
}

// ---- Window words ----

OS2API ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  if (index == QWL_STYLE) return w->style;
  if (index == QWL_HMQ) return w->queue ? w->queue->hmq : 0;
  if (index == QWS_ID) return w->id;
  if (!checked_word(w, index, 4)) return 0;
  return query_ulong_word(w, index);
}

OS2API BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = ul;
    return TRUE;
  }
  if (index == QWS_ID) {
    w->id = USHORT(ul);
    return TRUE;
  }
  if (!checked_word(w, index, 4)) return FALSE;
  std::memcpy(&w->words[index], &ul, 4);
  set_error(0);
  return TRUE;
}

OS2API USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  if (index == QWS_ID) return w->id;
  if (!checked_word(w, index, 2)) return 0;
  USHORT v;
  std::memcpy(&v, &w->words[index], 2);
  return v;
}

OS2API BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  if (!checked_word(w, index, 2)) return FALSE;
  std::memcpy(&w->words[index], &us, 2);
  set_error(0);
  return TRUE;
}

OS2API PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return nullptr;
  if (index == QWP_PFNWP) return reinterpret_cast<PVOID>(w->pfn);
  if (!checked_word(w, index, sizeof(void*))) return nullptr;
  PVOID p;
  std::memcpy(&p, &w->words[index], sizeof p);
  return p;
}

OS2API BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWP_PFNWP) {
    w->pfn = reinterpret_cast<PFNWP>(p);
    return TRUE;
  }
  if (!checked_word(w, index, sizeof(void*))) return FALSE;
  std::memcpy(&w->words[index], &p, sizeof p);
  set_error(0);
  return TRUE;
}

OS2API BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = (w->style & ~flMask) | (flData & flMask);
    return TRUE;
  }
  if (!checked_word(w, index, 4)) return FALSE;
  ULONG v = query_ulong_word(w, index);
  v = (v & ~flMask) | (flData & flMask);
  std::memcpy(&w->words[index], &v, 4);
  set_error(0);
  return TRUE;
}

// ---- Text ----

OS2API BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  clear_error();
  CallScope call("WinSetWindowText");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd)) return FALSE;
  std::string text = pszText ? pszText : "";
  WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, ULONG(text.size()), text.data(), 0, nullptr, 0, nullptr};
  MRESULT r = send(lk, hwnd, WM_SETWINDOWPARAMS, &wp, nullptr);
  set_error(0);
  return r ? TRUE : FALSE;
}

OS2API LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  clear_error();
  CallScope call("WinQueryWindowText");
  Lock lk(state().lock);
  if (!find_window_or_error(hwnd) || !pchBuffer || cchBufferMax <= 0) return 0;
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
  WNDPARAMS wp{WPM_CCHTEXT, 0, nullptr, 0, nullptr, 0, nullptr};
  send(lk, hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr);
  return LONG(wp.cchText);
}

// ---- Position and state ----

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

OS2API BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !prcl) return FALSE;
  *prcl = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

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
  return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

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
  run_on_owner(lk, hwnd, [=](Lock& l) {
    Window* w = find_window(hwnd);
    if (!w) return MRESULT(nullptr);
    bool enabled = !(w->style & WS_DISABLED);
    if (enabled == bool(fEnable)) return MRESULT(nullptr);
    if (fEnable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    call_proc(l, hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), nullptr);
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
  w->update_disabled = !fEnable;
  if (fEnable) invalidate(lk, hwnd, true);
  return TRUE;
}

// ---- Focus ----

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

// ---- Painting ----

OS2API BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren) {
  clear_error();
  Lock lk(state().lock);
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
  RECTL update = w->invalid ? w->update : RECTL{0, 0, 0, 0};
  w->invalid = false;
  if (prclPaint) *prclPaint = update;
  const PaintBackend& be = paint_backend();
  lk.unlock();
  HPS ps = hps ? hps : be.begin_paint(hwnd, update);
  if (hps && be.paint_private) be.paint_private(hwnd, hps, update);
  lk.lock();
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

// ---- System values and presentation parameters ----

OS2API LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
  clear_error();
  Lock lk(state().lock);
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return 0;
  }
  return sysvalue(iSysValue);
}

OS2API BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue) {
  clear_error();
  Lock lk(state().lock);
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  state().sysvalues[iSysValue] = lValue;
  if (iSysValue == SV_CXSCREEN || iSysValue == SV_CYSCREEN) {
    Window* d = find_window(HWND_DESKTOP);
    d->cx = sysvalue(SV_CXSCREEN);
    d->cy = sysvalue(SV_CYSCREEN);
  }
  return TRUE;
}

OS2API BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || (cbParam && !pbParam)) return FALSE;
  const uint8_t* b = static_cast<const uint8_t*>(pbParam);
  w->presparams[id].assign(b, b + cbParam);
  send(lk, hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), nullptr);
  return TRUE;
}

OS2API ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs) {
  clear_error();
  Lock lk(state().lock);
  // Looked up on the window, then up the owner chain unless QPF_NOINHERIT.
  for (Window* w = find_window_or_error(hwnd); w; w = (fs & QPF_NOINHERIT) ? nullptr : find_window(w->owner)) {
    for (ULONG id : {id1, id2}) {
      if (!id) continue;
      auto it = w->presparams.find(id);
      if (it == w->presparams.end()) continue;
      if (pulId) *pulId = id;
      std::vector<uint8_t> value = it->second;
      // A colour index asked for as RGB is converted through the colour table.
      bool as_rgb = (id == id1 && (fs & QPF_ID1COLORINDEX)) || (id == id2 && (fs & QPF_ID2COLORINDEX));
      if (as_rgb && value.size() == 4) {
        LONG index;
        ULONG rgb;
        std::memcpy(&index, value.data(), 4);
        if (rgb_of_index(index, rgb)) std::memcpy(value.data(), &rgb, 4);
      }
      ULONG n = std::min<ULONG>(cbBuf, ULONG(value.size()));
      if (n && pbBuf) std::memcpy(pbBuf, value.data(), n);
      return n;
    }
    if (is_desktop(w->hwnd)) break;
  }
  return 0;
}

OS2API BOOL WinRemovePresParam(HWND hwnd, ULONG id) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  return w && w->presparams.erase(id) ? TRUE : FALSE;
}
