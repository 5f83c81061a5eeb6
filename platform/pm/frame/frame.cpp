// Frame windows: WinCreateStdWindow, the frame controls and their layout,
// what the frame passes on to its client, system commands and tracking.
#include <algorithm>
#include <cstring>
#include <map>

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"
#include "frame_paint.h"

namespace pm {

// Optional help hook, left null here. frame_syscommand calls it for the four help commands, and
// frame_proc calls it for WM_HELP when the frame has no client. While it is null, help commands
// fall through to update_sysmenu, and WM_HELP returns whatever the client answered, or null.
MRESULT (*help_for_window)(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) = nullptr;
// Optional hook, skipped while null. It runs after the frame's text changes through
// WM_SETWINDOWPARAMS, and once at creation for frames made with FCF_TASKLIST.
void (*switch_title_changed)(Lock& lk, HWND frame) = nullptr;
// Runs from frame_destroyed after the frame's tracking and min/max entries have been erased.
void (*frame_removed_hook)(Lock& lk, HWND frame) = nullptr;

namespace {

// Counts every WinCreateStdWindow that asks for FCF_SHELLPOSITION. Taken modulo 8, so the ninth
// such frame lands where the first did. It is only touched with the lock held.
int g_cascade = 0;

// Whether each frame's min/max row last showed it maximized or minimized; the
// row repaints when that changes (its buttons' symbols follow it).
std::map<HWND, ULONG> g_minmax_state;  // under the lock

// The min/max row's commands for the frame's state: the button of the state
// the frame is in (maximize when maximized, minimize when minimized) restores.
// A row the application changed is left alone.
void set_minmax_commands(const Window* f, Window* row) {
  // A row without menu data, or a window without frame data, is left as it is.
  if (!f->frame || !row->menu) return;
  ULONG fcf = f->frame->fcf;
  std::vector<USHORT> ids;
  // The expected layout, in the same order create_frame_controls adds the buttons: hide takes
  // minimize's slot, and maximize comes last.
  if (fcf & FCF_HIDEBUTTON)
    ids.push_back(SC_HIDE);
  else if (fcf & FCF_MINBUTTON)
    ids.push_back(SC_MINIMIZE);
  if (fcf & FCF_MAXBUTTON) ids.push_back(SC_MAXIMIZE);
  auto& items = row->menu->items;
  // The row is rewritten only if each slot holds its expected command or SC_RESTORE, which an
  // earlier call may have put there. Example: FCF_MINBUTTON|FCF_MAXBUTTON expects {SC_MINIMIZE,
  // SC_MAXIMIZE}. A maximized frame gets {SC_MINIMIZE, SC_RESTORE}, and after a restore it gets
  // {SC_MINIMIZE, SC_MAXIMIZE} again.
  if (items.size() != ids.size()) return;
  for (size_t i = 0; i < ids.size(); ++i)
    if (items[i].id != ids[i] && items[i].id != SC_RESTORE) return;
  for (size_t i = 0; i < ids.size(); ++i) {
    USHORT id = ids[i];
    // Only the minimize and maximize slots can turn into restore; a hide button keeps SC_HIDE.
    if ((id == SC_MAXIMIZE && (f->style & WS_MAXIMIZED)) || (id == SC_MINIMIZE && (f->style & WS_MINIMIZED)))
      id = SC_RESTORE;
    items[i].id = id;
  }
}

// Scans the children in list order and returns the first one with the id that is not being
// destroyed. Returns 0 for an unknown parent or when no child matches.
HWND child_by_id(HWND parent, USHORT id) {
  Window* p = find_window(parent);
  if (!p) return 0;
  for (HWND c : p->children) {
    Window* cw = find_window(c);
    if (cw && cw->id == id && !cw->destroying) return c;
  }
  return 0;
}

// The first style that matches wins, in the order sizing border, dialog border, thin border. A
// frame with none of them has width 0.
LONG border_width(const Window* f) {
  if (f->style & FS_SIZEBORDER) return sysvalue(SV_CXSIZEBORDER);
  if (f->style & FS_DLGBORDER) return sysvalue(SV_CXDLGFRAME);
  if (f->style & FS_BORDER) return sysvalue(SV_CXBORDER);
  return 0;
}

// The client rectangle inside a frame of the given size.
RECTL client_rect(HWND frame, LONG cx, LONG cy) {
  // Works in frame coordinates with the origin at bottom left. The border is taken off all four
  // sides. One title-bar height comes off the top if any of the system menu, title bar or min/max
  // row exists, and the menu bar's height for the inner width comes off too. Example: b=4, frame
  // 200x100, title 20, vertical scroll bar 16, no menu gives {4,4,180,76}.
  Window* f = find_window(frame);
  LONG b = border_width(f);
  RECTL r{b, b, cx - b, cy - b};
  if (child_by_id(frame, FID_TITLEBAR) || child_by_id(frame, FID_SYSMENU) || child_by_id(frame, FID_MINMAX))
    r.yTop -= sysvalue(SV_CYTITLEBAR);
  if (HWND menu = child_by_id(frame, FID_MENU)) r.yTop -= menu_bar_height(menu, cx - 2 * b);
  if (child_by_id(frame, FID_HORZSCROLL)) r.yBottom += sysvalue(SV_CYHSCROLL);
  if (child_by_id(frame, FID_VERTSCROLL)) r.xRight -= sysvalue(SV_CXVSCROLL);
  return r;
}

// A 0 handle is ignored, so callers can pass controls that may not exist. Sizes below zero, which
// a frame too small for its controls would produce, are clamped to 0.
void place(Lock& lk, HWND hwnd, LONG x, LONG y, LONG cx, LONG cy) {
  if (!hwnd) return;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  set_window_pos(lk, hwnd, 0, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_NOADJUST);
}

// Lays out the frame controls and the client.
void format_frame(Lock& lk, HWND frame) {
  // Uses the frame's current size and fills the top band from the top down: first the title row,
  // then the menu bar. The scroll bars and client then follow client_rect, so WinCalcFrameRect and
  // painting agree with this layout.
  Window* f = find_window(frame);
  if (!f) return;
  LONG cx = f->cx, cy = f->cy, b = border_width(f);
  LONG top = cy - b;
  LONG title_h = sysvalue(SV_CYTITLEBAR), button_w = sysvalue(SV_CXMINMAXBUTTON);
  HWND sysmenu = child_by_id(frame, FID_SYSMENU), title = child_by_id(frame, FID_TITLEBAR);
  HWND minmax = child_by_id(frame, FID_MINMAX), menu = child_by_id(frame, FID_MENU);
  HWND vs = child_by_id(frame, FID_VERTSCROLL), hs = child_by_id(frame, FID_HORZSCROLL);
  HWND client = child_by_id(frame, FID_CLIENT);
  // One button width per item in the row, e.g. 40 for two items at 20; 0 when the row has no menu
  // data.
  LONG minmax_w = 0;
  if (minmax) {
    Window* m = find_window(minmax);
    minmax_w = button_w * LONG(m && m->menu ? m->menu->items.size() : 0);
  }
  LONG left = b, right = cx - b;
  // The row exists when any of its three parts does. The system menu sits at the left, the min/max
  // row at the right, and the title bar fills what is between. Example: cx=300, b=4, button_w=20,
  // two buttons gives system menu 4..24, title 24..256, min/max 256..296.
  if (sysmenu || title || minmax) {
    place(lk, sysmenu, left, top - title_h, button_w, title_h);
    if (sysmenu) left += button_w;
    place(lk, minmax, right - minmax_w, top - title_h, minmax_w, title_h);
    place(lk, title, left, top - title_h, right - minmax_w - left, title_h);
    top -= title_h;
  }
  if (menu) {
    const LONG menu_h = menu_bar_height(menu, cx - 2 * b);
    place(lk, menu, b, top - menu_h, cx - 2 * b, menu_h);
    top -= menu_h;
  }
  // The first layout of a frame only records its state. Later layouts relabel and repaint the
  // min/max row only when the maximized or minimized bits changed since the last one.
  if (Window* fw = find_window(frame); fw && minmax) {
    ULONG shown = fw->style & (WS_MAXIMIZED | WS_MINIMIZED);
    auto [it, added] = g_minmax_state.try_emplace(frame, shown);
    if (!added && it->second != shown) {
      it->second = shown;
      if (Window* row = find_window(minmax)) set_minmax_commands(fw, row);
      invalidate(lk, minmax, false);
    }
  }
  // The horizontal bar lies along the bottom border and is only as wide as the client. The
  // vertical bar stands right of the client and is as tall as it. The corner between the two stays
  // free for WM_PAINT to fill.
  RECTL r = client_rect(frame, cx, cy);
  place(lk, hs, r.xLeft, b, r.xRight - r.xLeft, sysvalue(SV_CYHSCROLL));
  place(lk, vs, r.xRight, r.yBottom, sysvalue(SV_CXVSCROLL), r.yTop - r.yBottom);
  place(lk, client, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom);
}

// Controls are made visible, start at zero size, and are owned by the frame. format_frame gives
// them their real places.
HWND make_control(Lock& lk, HWND frame, PCSZ cls, PCSZ text, ULONG style, USHORT id) {
  return create_window(lk, frame, cls, text, style | WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, id, nullptr, nullptr);
}

// A negative position, as MIT_END is used here, or one past the end appends; any other position
// inserts before that index. Null text is stored as an empty string. A window without menu data is
// silently skipped.
void add_menu_item(HWND menu, SHORT pos, USHORT style, USHORT id, PCSZ text, HWND submenu = 0) {
  Window* m = find_window(menu);
  if (!m || !m->menu) return;
  MenuItem item;
  item.style = style;
  item.id = id;
  item.submenu = submenu;
  item.text = text ? text : "";
  auto& items = m->menu->items;
  if (pos < 0 || size_t(pos) >= items.size())
    items.push_back(item);
  else
    items.insert(items.begin() + pos, item);
}

struct SysItem {
  USHORT id;
  const char* text;
};
// Entries with null text become separators. The table's order is the order of the system menu's
// items.
const SysItem kSysMenu[] = {
    {SC_RESTORE, "~Restore"},   {SC_MOVE, "~Move"},        {SC_SIZE, "~Size"},
    {SC_MINIMIZE, "Mi~nimize"}, {SC_MAXIMIZE, "Ma~ximize"}, {SC_HIDE, "~Hide"},
    {0, nullptr},               {SC_CLOSE, "~Close\tAlt+F4"}, {0, nullptr},
    {SC_TASKMANAGER, "~Window list\tCtrl+Esc"},
};

// The flags, module and resource id are stored first because set_minmax_commands and
// update_sysmenu read fcf from the frame. A failed menu or accelerator load returns false, and
// controls made before it stay in place.
bool create_frame_controls(Lock& lk, HWND frame, ULONG fcf, HMODULE hmod, ULONG idres, PCSZ title) {
  Window* f = find_window(frame);
  if (!f) return false;
  f->frame->fcf = fcf;
  f->frame->hmod = hmod;
  f->frame->idres = idres;
  if (fcf & FCF_SYSMENU) {
    HWND sys = make_control(lk, frame, WC_MENU, nullptr, 0, FID_SYSMENU);
    // The submenu is an object window owned by the system menu button. It becomes that button's
    // only item, which is where update_sysmenu looks for it (items[0]).
    HWND sub = create_window(lk, HWND_OBJECT, WC_MENU, nullptr, 0, 0, 0, 0, 0, sys, HWND_TOP, SC_SYSMENU, nullptr,
                             nullptr);
    for (const SysItem& s : kSysMenu)
      add_menu_item(sub, MIT_END, s.text ? USHORT(MIS_TEXT | MIS_SYSCOMMAND) : USHORT(MIS_SEPARATOR), s.id, s.text);
    add_menu_item(sys, MIT_END, MIS_SUBMENU | MIS_BITMAP | MIS_SYSCOMMAND, SC_SYSMENU, nullptr, sub);
  }
  if (fcf & FCF_TITLEBAR) make_control(lk, frame, WC_TITLEBAR, title, 0, FID_TITLEBAR);
  // A hide button takes the minimize button's place, following the same rule set_minmax_commands
  // checks.
  if (fcf & (FCF_MINBUTTON | FCF_MAXBUTTON | FCF_HIDEBUTTON)) {
    HWND mm = make_control(lk, frame, WC_MENU, nullptr, 0, FID_MINMAX);
    const USHORT kButton = MIS_BITMAP | MIS_SYSCOMMAND;
    if (fcf & FCF_HIDEBUTTON) add_menu_item(mm, MIT_END, kButton, SC_HIDE, nullptr);
    if ((fcf & FCF_MINBUTTON) && !(fcf & FCF_HIDEBUTTON)) add_menu_item(mm, MIT_END, kButton, SC_MINIMIZE, nullptr);
    if (fcf & FCF_MAXBUTTON) add_menu_item(mm, MIT_END, kButton, SC_MAXIMIZE, nullptr);
  }
  if (fcf & FCF_VERTSCROLL) make_control(lk, frame, WC_SCROLLBAR, nullptr, 1, FID_VERTSCROLL);
  if (fcf & FCF_HORZSCROLL) make_control(lk, frame, WC_SCROLLBAR, nullptr, 0, FID_HORZSCROLL);
  if (fcf & FCF_MENU) {
    // The lock is released around each loader call and retaken afterwards. After the accelerator
    // and icon loads, the frame is looked up again before anything is stored on it.
    lk.unlock();
    HWND menu = WinLoadMenu(frame, hmod, idres);
    lk.lock();
    // A failed menu load makes WM_CREATE refuse the frame.
    if (!menu) return false;
  }
  if (fcf & FCF_ACCELTABLE) {
    lk.unlock();
    HACCEL acc = WinLoadAccelTable(0, hmod, idres);
    lk.lock();
    if (!acc) return false;
    if (Window* fw = find_window(frame)) fw->accel = acc;
  }
  if (fcf & FCF_ICON) {
    lk.unlock();
    HPOINTER icon = WinLoadPointer(HWND_DESKTOP, hmod, idres);
    lk.lock();
    if (Window* fw = find_window(frame)) fw->icon = icon;
  }
  // Runs last so the system menu's disabled items match the flags and the starting style.
  update_sysmenu(lk, frame);
  return true;
}

// Each FCF_ flag in the table adds its FS_ style bit. Flags that only ask for controls add
// nothing.
ULONG frame_style_from_flags(ULONG fcf) {
  struct Map {
    ULONG fcf, fs;
  };
  static const Map kMap[] = {{FCF_SIZEBORDER, FS_SIZEBORDER}, {FCF_DLGBORDER, FS_DLGBORDER},
                             {FCF_BORDER, FS_BORDER},         {FCF_TASKLIST, FS_TASKLIST},
                             {FCF_ICON, FS_ICON},             {FCF_ACCELTABLE, FS_ACCELTABLE},
                             {FCF_SHELLPOSITION, FS_SHELLPOSITION}, {FCF_NOBYTEALIGN, FS_NOBYTEALIGN},
                             {FCF_SYSMODAL, FS_SYSMODAL},     {FCF_AUTOICON, FS_AUTOICON}};
  ULONG fs = 0;
  for (const Map& m : kMap)
    if (fcf & m.fcf) fs |= m.fs;
  return fs;
}

// Fills in the defaults: grid 1, keyboard step 8, the frame's current rectangle as the track
// rectangle, and the whole screen as the boundary. The fs field is not touched, so a caller's
// preset value survives.
void fill_track_info(HWND frame, PTRACKINFO ti) {
  Window* f = find_window(frame);
  if (!f || !ti) return;
  LONG b = border_width(f);
  ti->cxBorder = ti->cyBorder = b;
  ti->cxGrid = ti->cyGrid = 1;
  ti->cxKeyboard = ti->cyKeyboard = 8;
  ti->rclTrack = RECTL{f->x, f->y, f->x + f->cx, f->y + f->cy};
  ti->rclBoundary = RECTL{0, 0, sysvalue(SV_CXSCREEN), sysvalue(SV_CYSCREEN)};
  LONG buttons = 0;
  if (child_by_id(frame, FID_SYSMENU)) ++buttons;
  if (HWND mm = child_by_id(frame, FID_MINMAX)) {
    Window* m = find_window(mm);
    buttons += LONG(m && m->menu ? m->menu->items.size() : 0);
  }
  // The minimum width fits both borders plus one button per system-menu and min/max item, plus one
  // more button width. Example: b=4, button 20, system menu and two buttons gives 8+4*20=88. The
  // minimum height is both borders plus the title bar.
  ti->ptlMinTrackSize = POINTL{2 * b + (buttons + 1) * sysvalue(SV_CXMINMAXBUTTON),
                               2 * b + (child_by_id(frame, FID_TITLEBAR) ? sysvalue(SV_CYTITLEBAR) : 0)};
  ti->ptlMaxTrackSize = POINTL{sysvalue(SV_CXSCREEN) + 2 * b, sysvalue(SV_CYSCREEN) + 2 * b};
}

// Returns null when the frame has no client.
MRESULT pass_to_client(Lock& lk, HWND frame, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND client = child_by_id(frame, FID_CLIENT);
  return client ? send(lk, client, msg, mp1, mp2) : nullptr;
}

void start_keyboard_track(Lock& lk, HWND frame, bool size);

// Commands that change the frame's state break out of the switch to update_sysmenu, so the enabled
// items follow the new state. Close, tracking, menu mode and a handled help command return before
// that.
MRESULT frame_syscommand(Lock& lk, HWND frame, USHORT cmd, MPARAM mp1, MPARAM mp2) {
  switch (cmd) {
    case SC_CLOSE: {
      HWND client = child_by_id(frame, FID_CLIENT);
      // WM_CLOSE goes to the client if there is one, otherwise to the frame itself.
      send(lk, client ? client : frame, WM_CLOSE, nullptr, nullptr);
      return nullptr;
    }
    case SC_MINIMIZE: set_window_pos(lk, frame, 0, 0, 0, 0, 0, SWP_MINIMIZE); break;
    case SC_MAXIMIZE: set_window_pos(lk, frame, 0, 0, 0, 0, 0, SWP_MAXIMIZE | SWP_SHOW); break;
    case SC_RESTORE: set_window_pos(lk, frame, 0, 0, 0, 0, 0, SWP_RESTORE | SWP_SHOW); break;
    case SC_HIDE: set_window_pos(lk, frame, 0, 0, 0, 0, 0, SWP_HIDE); break;
    case SC_MOVE:
    case SC_SIZE:
      start_keyboard_track(lk, frame, cmd == SC_SIZE);
      return nullptr;
    case SC_APPMENU:
    case SC_SYSMENU:
      menu_mode_from_keyboard(lk, frame, cmd == SC_SYSMENU);
      return nullptr;
    case SC_HELPINDEX:
    case SC_HELPEXTENDED:
    case SC_HELPKEYS:
    case SC_HELPUSING:
      if (help_for_window) return help_for_window(lk, frame, WM_SYSCOMMAND, mp1, mp2);
      break;
    default: break;
  }
  update_sysmenu(lk, frame);
  return nullptr;
}

}  // namespace

// Finds the system submenu through the first item of the system menu button. Only the five state
// commands are enabled or disabled; other items keep their attributes. Example: a maximized frame
// with both buttons gets restore and minimize enabled, and maximize and size disabled.
void update_sysmenu(Lock& lk, HWND frame) {
  Window* f = find_window(frame);
  HWND sys = f ? child_by_id(frame, FID_SYSMENU) : 0;
  Window* s = find_window(sys);
  if (!s || !s->menu || s->menu->items.empty()) return;
  Window* sub = find_window(s->menu->items[0].submenu);
  if (!sub || !sub->menu) return;
  ULONG fcf = f->frame ? f->frame->fcf : 0;
  bool minimized = f->style & WS_MINIMIZED, maximized = f->style & WS_MAXIMIZED;
  bool normal = !minimized && !maximized;
  auto disabled = [&](USHORT id) {
    switch (id) {
      case SC_RESTORE: return normal;
      case SC_SIZE: return !(f->style & FS_SIZEBORDER) || !normal;
      case SC_MINIMIZE: return !(fcf & FCF_MINBUTTON) || minimized;
      case SC_MAXIMIZE: return !(fcf & FCF_MAXBUTTON) || maximized;
      case SC_HIDE: return !(fcf & FCF_HIDEBUTTON);
      default: return false;
    }
  };
  for (MenuItem& item : sub->menu->items) {
    if (item.style & MIS_SEPARATOR) continue;
    if (item.id == SC_RESTORE || item.id == SC_SIZE || item.id == SC_MINIMIZE || item.id == SC_MAXIMIZE ||
        item.id == SC_HIDE) {
      if (disabled(item.id))
        item.attr |= MIA_DISABLED;
      else
        item.attr &= ~MIA_DISABLED;
    }
  }
}

namespace {

// A move or size under way: what is tracked, from where.
struct Track {
  HWND frame = 0;
  // TF_MOVE for a move, otherwise a combination of side bits. A keyboard size starts at 0 until
  // the arrows pick its edges.
  ULONG edges = 0;  // TF_*
  // The mouse press in desktop coordinates; a keyboard track leaves it at 0.
  POINTL start{0, 0};
  // The frame's rectangle in its parent when tracking began. Every offset is applied to this,
  // never to an updated rectangle.
  RECTL rect{0, 0, 0, 0};
  // Filled by WM_QUERYTRACKINFO when tracking starts; it supplies the size limits and the keyboard
  // step.
  TRACKINFO info{};
  // Keyboard tracking (SC_MOVE, SC_SIZE): the frame itself is the tracked
  // window; the arrows add up in `moved`, and a size picks its edges with
  // the first arrow on each axis.
  bool keyboard = false;
  bool sizing = false;
  POINTL moved{0, 0};
};
std::map<HWND, Track> g_tracks;  // by the window the press went to (the frame, for keys); under the lock

// The edges of a frame's sizing border under a point in its coordinates.
ULONG border_edges(const Window* f, LONG x, LONG y) {
  // Gives nothing for a frame without a sizing border, and nothing while it is maximized or
  // minimized. A point near two sides gives a corner. Example: b=4, cx=200, point (198,2) gives
  // TF_RIGHT|TF_BOTTOM.
  if (!(f->style & FS_SIZEBORDER) || (f->style & (WS_MAXIMIZED | WS_MINIMIZED))) return 0;
  LONG b = border_width(f);
  ULONG edges = 0;
  if (x < b) edges |= TF_LEFT;
  if (x >= f->cx - b) edges |= TF_RIGHT;
  if (y < b) edges |= TF_BOTTOM;
  if (y >= f->cy - b) edges |= TF_TOP;
  return edges;
}

// The frame rectangle after a move of (mx, my): the whole frame for TF_MOVE;
// otherwise each tracked edge follows within the tracking limits and the
// opposite edge stays.
RECTL tracked_rect(const Track& t, LONG mx, LONG my) {
  // The maximum is raised to the minimum when it is smaller, so clamp's bounds stay ordered.
  // Example: rect x 100..300, min width 88, TF_LEFT, mx=150: the width 50 clamps to 88, so xLeft
  // becomes 212.
  RECTL r = t.rect;
  if (t.edges == TF_MOVE) return RECTL{r.xLeft + mx, r.yBottom + my, r.xRight + mx, r.yTop + my};
  LONG min_cx = t.info.ptlMinTrackSize.x, min_cy = t.info.ptlMinTrackSize.y;
  LONG max_cx = std::max(min_cx, t.info.ptlMaxTrackSize.x), max_cy = std::max(min_cy, t.info.ptlMaxTrackSize.y);
  if (t.edges & TF_LEFT) r.xLeft = r.xRight - std::clamp(r.xRight - (r.xLeft + mx), min_cx, max_cx);
  if (t.edges & TF_RIGHT) r.xRight = r.xLeft + std::clamp(r.xRight + mx - r.xLeft, min_cx, max_cx);
  if (t.edges & TF_BOTTOM) r.yBottom = r.yTop - std::clamp(r.yTop - (r.yBottom + my), min_cy, max_cy);
  if (t.edges & TF_TOP) r.yTop = r.yBottom + std::clamp(r.yTop + my - r.yBottom, min_cy, max_cy);
  return r;
}

// The end of a move or size: one WinSetWindowPos.
void place_tracked(Lock& lk, const Track& t, LONG mx, LONG my) {
  // Does nothing if the frame is gone. A move changes only the position; a size sets both position
  // and size.
  if (!find_window(t.frame)) return;
  RECTL r = tracked_rect(t, mx, my);
  if (t.edges == TF_MOVE)
    set_window_pos(lk, t.frame, 0, r.xLeft, r.yBottom, 0, 0, SWP_MOVE);
  else
    set_window_pos(lk, t.frame, 0, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_SIZE | SWP_MOVE);
}

// The frame's keyboard tracking; it ends unseen when the frame stopped
// being the tracked window.
Track* keyboard_track(HWND frame) {
  // Mouse tracks, where keyboard is false, give null here. menu_track is shared state, so once it
  // names another window the stale entry is erased.
  auto it = g_tracks.find(frame);
  if (it == g_tracks.end() || !it->second.keyboard) return nullptr;
  if (state().menu_track != frame) {
    g_tracks.erase(it);
    return nullptr;
  }
  return &it->second;
}

void end_keyboard_track(Lock& lk, HWND frame, bool place) {
  Track* kt = keyboard_track(frame);
  if (!kt) return;
  // The track is copied before erase, because erase invalidates the pointer. menu_track is cleared
  // before the frame is placed.
  Track t = *kt;
  g_tracks.erase(frame);
  state().menu_track = 0;
  if (place) place_tracked(lk, t, t.moved.x, t.moved.y);
}

// SC_MOVE and SC_SIZE: the frame takes the keys (and the mouse) until Enter
// places it or Esc leaves it where it was. Not while another window is
// tracked, nor for a maximized frame; a size only with a sizing border.
void start_keyboard_track(Lock& lk, HWND frame, bool size) {
  Window* f = find_window(frame);
  if (!f || !is_frame(f) || tracked_menu() || g_tracks.count(frame)) return;
  if (f->style & WS_MAXIMIZED) return;
  if (size && (!(f->style & FS_SIZEBORDER) || (f->style & WS_MINIMIZED))) return;
  Track t;
  t.frame = frame;
  t.keyboard = true;
  t.sizing = size;
  // A size begins with no edges; the first arrow on each axis picks one.
  t.edges = size ? 0 : ULONG(TF_MOVE);
  t.info.fs = t.edges;
  send(lk, frame, WM_QUERYTRACKINFO, MPFROMSHORT(t.edges), &t.info);
  // Between the send and here the frame may have been destroyed, or tracking begun elsewhere, so
  // the checks are repeated before anything is recorded.
  if (!(f = find_window(frame)) || tracked_menu() || g_tracks.count(frame)) return;
  t.rect = RECTL{f->x, f->y, f->x + f->cx, f->y + f->cy};
  g_tracks[frame] = t;
  // From here keyboard_track counts the track as live only while menu_track still names this
  // frame.
  state().menu_track = frame;
}

// A key while the frame is tracked by the keyboard. The arrows step by the
// tracking information's keyboard step (one pel with Ctrl); while sizing,
// the first arrow on an axis picks that edge and later ones move it.
void keyboard_track_key(Lock& lk, HWND frame, USHORT fs, USHORT vk) {
  Track* t = keyboard_track(frame);
  // Key releases and keys that are not virtual keys are ignored.
  if (!t || (fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY)) return;
  LONG dx = vk == VK_LEFT ? -1 : vk == VK_RIGHT ? 1 : 0;
  LONG dy = vk == VK_DOWN ? -1 : vk == VK_UP ? 1 : 0;
  if (dx || dy) {
    if (t->sizing) {
      // The first arrow on an axis only picks its edge and does not move it. Example: VK_LEFT
      // picks TF_LEFT, and the next VK_LEFT takes 8 from moved.x, which widens the frame
      // leftwards.
      ULONG axis = dx ? ULONG(TF_LEFT | TF_RIGHT) : ULONG(TF_TOP | TF_BOTTOM);
      if (!(t->edges & axis)) {
        t->edges |= dx < 0 ? TF_LEFT : dx > 0 ? TF_RIGHT : dy < 0 ? TF_BOTTOM : TF_TOP;
        return;
      }
    }
    bool fine = fs & KC_CTRL;
    // The step is at least 1 even when the tracking information gives 0 or less.
    t->moved.x += dx * (fine ? 1 : std::max<LONG>(1, t->info.cxKeyboard));
    t->moved.y += dy * (fine ? 1 : std::max<LONG>(1, t->info.cyKeyboard));
    // moved is pulled back to the clamped rectangle's offset, so steps past a limit are not
    // stored.
    if (t->sizing) {  // held at the limits, so a step back moves at once
      RECTL r = tracked_rect(*t, t->moved.x, t->moved.y);
      if (t->edges & TF_LEFT) t->moved.x = r.xLeft - t->rect.xLeft;
      if (t->edges & TF_RIGHT) t->moved.x = r.xRight - t->rect.xRight;
      if (t->edges & TF_BOTTOM) t->moved.y = r.yBottom - t->rect.yBottom;
      if (t->edges & TF_TOP) t->moved.y = r.yTop - t->rect.yTop;
    }
    return;
  }
  // Enter or newline places the frame and Esc drops the track. Other keys do nothing, yet WM_CHAR
  // still reports them handled.
  if (vk == VK_ENTER || vk == VK_NEWLINE) end_keyboard_track(lk, frame, true);
  if (vk == VK_ESC) end_keyboard_track(lk, frame, false);
}

}  // namespace

// hwnd is the window that got the mouse and the key into g_tracks; frame is the window that moves.
// The signed 16-bit point stays in hwnd's coordinates for the border test, and a desktop copy is
// kept for offsets. A press on the title moves the frame unless it is maximized.
bool frame_track_mouse(Lock& lk, HWND hwnd, HWND frame, ULONG msg, MPARAM mp1, bool by_title) {
  LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
  LONG dx = x, dy = y;
  to_desktop(hwnd, dx, dy);
  if (msg == WM_BUTTON1DOWN) {
    Window* f = find_window(frame);
    if (!f || !is_frame(f)) return false;
    ULONG edges = by_title ? ((f->style & WS_MAXIMIZED) ? 0 : ULONG(TF_MOVE)) : border_edges(f, x, y);
    if (!edges) return false;
    Track t;
    t.frame = frame;
    t.edges = edges;
    t.start = POINTL{dx, dy};
    t.info.fs = edges;
    send(lk, frame, WM_QUERYTRACKINFO, MPFROMSHORT(edges), &t.info);
    // A frame destroyed during the query still has its press consumed, but nothing is tracked.
    if (!(f = find_window(frame))) return true;
    t.rect = RECTL{f->x, f->y, f->x + f->cx, f->y + f->cy};
    g_tracks[hwnd] = t;
    return true;
  }
  auto it = g_tracks.find(hwnd);
  if (it == g_tracks.end()) return false;
  if (msg == WM_MOUSEMOVE) return true;  // the frame moves when the button is let go
  // Other messages are left to the caller.
  if (msg != WM_BUTTON1UP) return false;
  Track t = it->second;
  g_tracks.erase(it);
  // The offset is release minus press on the desktop. Example: press (100,100), release (130,90)
  // gives (30,-10).
  place_tracked(lk, t, dx - t.start.x, dy - t.start.y);
  return true;
}

void frame_destroyed(Lock& lk, HWND hwnd) {
  // The frame's per-window state is erased before the hook runs.
  g_tracks.erase(hwnd);
  g_minmax_state.erase(hwnd);
  if (frame_removed_hook) frame_removed_hook(lk, hwnd);
}

MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The lock is held for the whole message, and every branch that calls WinDefWindowProc or begins
  // painting releases it first. An unknown handle gets null.
  Lock lk(state().lock);
  Window* f = find_window(hwnd);
  if (!f) return nullptr;
  switch (msg) {
    case WM_CREATE: {
      // Returning TRUE refuses creation when the controls fail. Without frame data no controls are
      // made.
      auto* fcd = static_cast<PFRAMECDATA>(mp1);
      auto* cs = static_cast<PCREATESTRUCT>(mp2);
      if (fcd && !create_frame_controls(lk, hwnd, fcd->flCreateFlags, fcd->hmodResources, fcd->idResources,
                                        cs ? cs->pszText : nullptr))
        return MRFROMSHORT(TRUE);
      return nullptr;
    }
    case WM_SIZE:
      format_frame(lk, hwnd);
      // The border lies at the new edges and the title bar and the menu bar
      // have new widths: they repaint, the client as its class asks.
      invalidate(lk, hwnd, false);
      for (USHORT id : {FID_TITLEBAR, FID_MENU})
        if (HWND c = child_by_id(hwnd, id)) invalidate(lk, c, false);
      return nullptr;
    case WM_PAINT: {
      // The frame draws its border, a dialog its background too, and the
      // corner between the two scroll bars in their colour; the controls and
      // the client draw the rest.
      LONG b = border_width(f), cx = f->cx, cy = f->cy;
      // Style, size and the corner are read while the lock is held; painting after unlock uses
      // these copies.
      ULONG style = f->style;
      bool dialog = f->dialog != nullptr;
      HWND vs = child_by_id(hwnd, FID_VERTSCROLL), hs = child_by_id(hwnd, FID_HORZSCROLL);
      const bool corner = vs && hs;
      RECTL between{};
      if (corner) {
        RECTL c = client_rect(hwnd, cx, cy);
        between = RECTL{c.xRight, b, c.xRight + sysvalue(SV_CXVSCROLL), c.yBottom};
      }
      lk.unlock();
      // With no border, dialog background or corner to draw, default processing paints.
      if (b <= 0 && !dialog && !corner) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      if (dialog) {
        RECTL inside{b, b, cx - b, cy - b};
        WinFillRect(hps, &inside, SYSCLR_DIALOGBACKGROUND);
      }
      if (corner) WinFillRect(hps, &between, SYSCLR_SCROLLBAR);
      paint_frame_border(hps, style, b, cx, cy);
      WinEndPaint(hps);
      return nullptr;
    }
    case WM_FORMATFRAME:
      format_frame(lk, hwnd);
      return nullptr;
    // These notifications reach the client, and its result is returned.
    case WM_COMMAND:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_CONTROL:
      return pass_to_client(lk, hwnd, msg, mp1, mp2);
    case WM_INITMENU:
      // The system menu is brought up to date before the client sees the message.
      update_sysmenu(lk, hwnd);
      return pass_to_client(lk, hwnd, msg, mp1, mp2);
    case WM_ACTIVATE:
      return pass_to_client(lk, hwnd, msg, mp1, mp2);
    case WM_HELP: {
      // The client always gets WM_HELP first; the hook only runs when the frame has no client.
      MRESULT r = pass_to_client(lk, hwnd, msg, mp1, mp2);
      if (!child_by_id(hwnd, FID_CLIENT) && help_for_window) return help_for_window(lk, hwnd, msg, mp1, mp2);
      return r;
    }
    case WM_SYSCOMMAND:
      return frame_syscommand(lk, hwnd, SHORT1FROMMP(mp1), mp1, mp2);
    case WM_SETICON:
      f->icon = HWNDFROMMP(mp1);
      if (HWND sys = child_by_id(hwnd, FID_SYSMENU)) invalidate(lk, sys, false);  // the button shows the icon
      return MRFROMSHORT(TRUE);
    case WM_QUERYICON:
      return MRFROMLONG(f->icon);
    // Returns TRUE even for a null mp2, which fill_track_info ignores.
    case WM_QUERYTRACKINFO:
      fill_track_info(hwnd, static_cast<PTRACKINFO>(mp2));
      return MRFROMSHORT(TRUE);
    case WM_CHAR:
      if (keyboard_track(hwnd)) {
        // Flags come from mp1's low half and the virtual key from mp2's high half.
        keyboard_track_key(lk, hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp2));
        return MRFROMSHORT(TRUE);
      }
      lk.unlock();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_MOUSEMOVE:
    case WM_BUTTON1UP:
      if (keyboard_track(hwnd)) {  // the mouse only ends it: a press places the frame as Enter does
        if (msg == WM_BUTTON1DOWN) end_keyboard_track(lk, hwnd, true);
        return MRFROMSHORT(TRUE);
      }
      // For the frame itself, hwnd is both the key and the frame, so the press is tested against
      // the sizing border.
      if (frame_track_mouse(lk, hwnd, hwnd, msg, mp1, false)) return MRFROMSHORT(TRUE);
      lk.unlock();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SETWINDOWPARAMS: {
      auto* wp = static_cast<PWNDPARAMS>(mp1);
      lk.unlock();
      // Default processing runs without the lock. Once the lock is retaken, the title bar copies
      // the frame's current text and repaints.
      MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
      lk.lock();
      if (wp && (wp->fsStatus & WPM_TEXT)) {
        Window* fw = find_window(hwnd);
        HWND title = child_by_id(hwnd, FID_TITLEBAR);
        if (Window* t = find_window(title)) {
          t->text = fw ? fw->text : "";
          invalidate(lk, title, false);
        }
        if (switch_title_changed) switch_title_changed(lk, hwnd);
      }
      return r;
    }
    case WM_QUERYFRAMECTLCOUNT: {
      int n = 0;
      // Counts only the standard controls present, not the client. Example: system menu, title bar
      // and min/max row give 3.
      for (USHORT id : {FID_SYSMENU, FID_TITLEBAR, FID_MINMAX, FID_MENU, FID_VERTSCROLL, FID_HORZSCROLL})
        if (child_by_id(hwnd, id)) ++n;
      return MRFROMSHORT(n);
    }
    default:
      lk.unlock();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm

using namespace pm;

OS2API HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                               PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                               PHWND phwndClient) {
  clear_error();
  os2::threads::CallScope call("WinCreateStdWindow");
  Lock lk(state().lock);
  // A null flags pointer means no frame controls.
  ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  if (phwndClient) *phwndClient = 0;
  // An unknown client class triggers registering the standard classes, then a second lookup. An
  // empty class name means the frame has no client.
  if (pszClientClass && *pszClientClass && !state().classes.count(pszClientClass)) {
    register_standard_classes(lk);
    if (!state().classes.count(pszClientClass)) {
      set_error(pmerr(PMERR_INVALID_WINDOW_CLASS));
      return 0;
    }
  }
  // The module and id are narrowed to USHORT here, so the full module handle is stored again after
  // creation.
  FRAMECDATA fcd{sizeof(FRAMECDATA), fcf, USHORT(hmod), USHORT(idResources)};
  // WS_VISIBLE is stripped so the frame stays hidden until it has its client and position.
  ULONG style = (flStyle & ~WS_VISIBLE) | frame_style_from_flags(fcf);
  // 1. the frame and its controls
  HWND frame = create_window(lk, hwndParent, WC_FRAME, pszTitle, style, 0, 0, 0, 0, 0, HWND_TOP, idResources, &fcd,
                             nullptr);
  if (!frame) return 0;
  if (Window* f = find_window(frame)) f->frame->hmod = hmod;
  // 2. the client, whose WM_CREATE may refuse (and may destroy the frame itself)
  HWND client = 0;
  if (pszClientClass && *pszClientClass) {
    // The client goes to the bottom of the frame's children with id FID_CLIENT, which child_by_id
    // and format_frame look for.
    client = create_window(lk, frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, 0, 0, 0, 0, frame,
                           HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
    if (!client) {
      // The frame is destroyed only if the client's failure did not already remove it.
      if (find_window(frame)) destroy_window(lk, frame);
      set_error(pmerr(PMERR_INVALID_PARAMETERS));
      return 0;
    }
  }
  // 3. size and position
  if (fcf & FCF_SHELLPOSITION) {
    // Frames are half the screen and cascade by one step right and down per call. Example: step 24
    // on a 640x480 screen gives (0,240) for n=0 and (24,216) for n=1.
    LONG step = sysvalue(SV_CYTITLEBAR) + sysvalue(SV_CYSIZEBORDER);
    LONG cx = sysvalue(SV_CXSCREEN) / 2, cy = sysvalue(SV_CYSCREEN) / 2;
    int n = g_cascade++ % 8;
    LONG x = step * n, y = sysvalue(SV_CYSCREEN) - cy - step * n;
    set_window_pos(lk, frame, 0, x, y, cx, cy, SWP_SIZE | SWP_MOVE);
  }
  // Positioning can lead to the frame's destruction, so its presence is checked again.
  if (!find_window(frame)) return 0;
  // 4. the switch entry, then show
  if ((fcf & FCF_TASKLIST) && switch_title_changed) switch_title_changed(lk, frame);
  // The frame is shown, activated and brought to the top only if the caller asked for WS_VISIBLE.
  if (flStyle & WS_VISIBLE) set_window_pos(lk, frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  if (!find_window(frame)) return 0;
  if (phwndClient) *phwndClient = client;
  set_error(0);
  return frame;
}

OS2API BOOL WinCreateFrameControls(HWND hwndFrame, PFRAMECDATA pfcdata, PCSZ pszTitle) {
  clear_error();
  Lock lk(state().lock);
  Window* f = find_window_or_error(hwndFrame);
  if (!f || !f->frame || !pfcdata) return FALSE;
  bool ok = create_frame_controls(lk, hwndFrame, pfcdata->flCreateFlags, pfcdata->hmodResources,
                                  pfcdata->idResources, pszTitle);
  // The frame is laid out even when loading failed, so any controls already made get their places.
  format_frame(lk, hwndFrame);
  return ok;
}

OS2API BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
  clear_error();
  Lock lk(state().lock);
  Window* f = find_window_or_error(hwndFrame);
  if (!f || !prcl) return FALSE;
  // Each inset is measured on a 1000x1000 frame. Example: b=4 and title 20 give insets 4,4,4,24,
  // so with fClient a frame {0,0,200,100} becomes {4,4,196,76}.
  RECTL inner = client_rect(hwndFrame, 1000, 1000);  // insets do not depend on size
  LONG l = inner.xLeft, b = inner.yBottom, r = 1000 - inner.xRight, t = 1000 - inner.yTop;
  if (fClient) {  // frame rectangle -> client rectangle
    *prcl = RECTL{prcl->xLeft + l, prcl->yBottom + b, prcl->xRight - r, prcl->yTop - t};
  } else {
    *prcl = RECTL{prcl->xLeft - l, prcl->yBottom - b, prcl->xRight + r, prcl->yTop + t};
  }
  return TRUE;
}
