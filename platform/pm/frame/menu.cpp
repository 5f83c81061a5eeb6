// Menus: the menu window's items and messages, menus built from templates,
// popup menus, and choosing an item as the user would.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "../../dos/thread_internal.h"
#include "../controls/control_paint.h"
#include "../core/pm_internal.h"
#include "../gpi/gpi_internal.h"
#include "frame_paint.h"

namespace pm {

namespace {

struct Found {
  HWND menu = 0;
  size_t index = 0;
};

// Finds item id in a menu, searching submenus when asked.
bool find_item(HWND menu, USHORT id, bool include_sub, Found& out, int depth = 0) {
  Window* m = find_window(menu);
  if (!m || !m->menu || depth > 16) return false;
  auto& items = m->menu->items;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) {
      out = Found{menu, i};
      return true;
    }
  if (include_sub)
    for (const MenuItem& item : items)
      if (item.submenu && find_item(item.submenu, id, true, out, depth + 1)) return true;
  return false;
}

// The window that receives a menu's notifications: the owner of the top menu.
HWND menu_owner(HWND menu) {
  Window* m = find_window(menu);
  for (int depth = 0; m && depth < 16; ++depth) {
    Window* o = find_window(m->owner);
    if (!o || !o->menu) return m->owner;
    m = o;
  }
  return 0;
}

// The menu whose item opens this submenu.
bool parent_item(HWND submenu, Found& out) {
  Window* s = find_window(submenu);
  Window* o = s ? find_window(s->owner) : nullptr;
  if (!o || !o->menu) return false;
  for (size_t i = 0; i < o->menu->items.size(); ++i)
    if (o->menu->items[i].submenu == submenu) {
      out = Found{o->hwnd, i};
      return true;
    }
  return false;
}

void destroy_submenus(Lock& lk, MenuData& data) {
  std::vector<HWND> subs;
  for (const MenuItem& item : data.items) {
    if (item.submenu) subs.push_back(item.submenu);
    if ((item.style & MIS_BITMAP) && item.hItem) free_resource_bitmap(item.hItem);  // the menu owns what it loaded
  }
  for (HWND s : subs) destroy_window(lk, s);
}

// ---- Tracking: menus open as windows and follow the mouse and the keys ----

// The menu bar, the system-menu icon and the min/max buttons lay their items
// out in a row; every other menu is a column of rows.
bool horizontal(const Window* m) { return (m->style & MS_ACTIONBAR) || m->id == FID_SYSMENU || m->id == FID_MINMAX; }

// An item's text as shown: without the mnemonic marks.
std::string shown_text(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '~') out += c;
  return out;
}

// A column item's margins: the check-mark column left of the text (the mark
// and a gap before the text), and the submenu arrow's column at the right.
// A separator's line keeps kSeparatorInset from the menu's sides.
constexpr LONG kCheckColumn = 14, kRightMargin = 12, kAcceleratorGap = 12, kSeparatorInset = 6;

// The size of a column menu: one row per item, wide enough for the longest
// text (with its accelerator text after a gap).
void column_size(const Window* m, LONG& cx, LONG& cy) {
  LONG widest = 4 * gpi::default_font().ave_char_width;
  for (const MenuItem& item : m->menu->items) {
    std::string shown = shown_text(item.text);
    size_t tab = shown.find('\t');
    LONG w = gpi::text_advance(gpi::default_font(), shown.data(), std::min(tab, shown.size()));
    if (tab != std::string::npos)
      w += kAcceleratorGap + gpi::text_advance(gpi::default_font(), shown.data() + tab + 1, shown.size() - tab - 1);
    // A submenu's arrow stands right of the text, with a gap before it.
    if (item.submenu) w += gpi::text_advance(gpi::default_font(), ">", 1);
    widest = std::max(widest, w);
  }
  cx = widest + kCheckColumn + kRightMargin + 2;
  cy = sysvalue(SV_CYMENU) * LONG(m->menu->items.size());
}

// A menu bar item's width: its text without the `~` and 8 pels each side.
LONG bar_item_width(const MenuItem& item) {
  std::string shown = shown_text(item.text);
  return gpi::text_advance(gpi::default_font(), shown.data(), shown.size()) + 16;
}

// Item index's rectangle in the menu's coordinates.
RECTL item_rect(const Window* m, size_t index) {
  const auto& items = m->menu->items;
  if (!horizontal(m)) {
    LONG row = sysvalue(SV_CYMENU);
    return RECTL{0, m->cy - LONG(index + 1) * row, m->cx, m->cy - LONG(index) * row};
  }
  if (!(m->style & MS_ACTIONBAR)) {  // icon and buttons share the window evenly
    LONG w = items.empty() ? 0 : m->cx / LONG(items.size());
    return RECTL{LONG(index) * w, 0, LONG(index + 1) * w, m->cy};
  }
  // The menu bar wraps: an item that would pass the right edge starts the
  // next row down (unless it is a row's first); rows are SV_CYMENU high from
  // the top.
  const LONG row = sysvalue(SV_CYMENU);
  LONG x = 0, top = m->cy;
  for (size_t i = 0;; ++i) {
    LONG w = bar_item_width(items[i]);
    if (x > 0 && x + w > m->cx) {
      x = 0;
      top -= row;
    }
    if (i == index) return RECTL{x, top - row, x + w, top};
    x += w;
  }
}

LONG item_at(const Window* m, LONG x, LONG y) {
  for (size_t i = 0; i < m->menu->items.size(); ++i) {
    RECTL r = item_rect(m, i);
    if (x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop) return LONG(i);
  }
  return -1;
}

bool selectable(const MenuItem& item) { return !(item.style & (MIS_SEPARATOR | MIS_STATIC)); }

// The next selectable item from `from` in direction step (wrapping); -1 if none.
LONG next_item(const Window* m, LONG from, int step) {
  LONG n = LONG(m->menu->items.size()), i = from;
  for (LONG k = 0; k < n; ++k) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (selectable(m->menu->items[size_t(i)])) return i;
  }
  return -1;
}

// The tracked menu, then each submenu open from it, in order.
std::vector<HWND> open_chain() {
  std::vector<HWND> chain;
  for (Window* m = find_window(state().menu_track); m && m->menu && chain.size() < 16;
       m = find_window(m->menu->open))
    chain.push_back(m->hwnd);
  return chain;
}

// Highlights item index (-1: none). The owner hears WM_MENUSELECT with the
// item's id and FALSE (not chosen) each time another item is highlighted;
// the send lets other code run, so callers find their windows again after.
void select_item(Lock& lk, HWND menu, LONG index) {
  Window* m = find_window(menu);
  if (!m || !m->menu || m->menu->selected == index) return;
  m->menu->selected = index;
  invalidate(lk, menu, false);
  if (index < 0 || size_t(index) >= m->menu->items.size()) return;
  USHORT id = m->menu->items[size_t(index)].id;
  if (HWND owner = menu_owner(menu)) send(lk, owner, WM_MENUSELECT, MPFROM2SHORT(id, FALSE), MPFROMHWND(menu));
}

// Closes what is open from menu, deepest first. A submenu goes back to where
// it was kept before it opened.
void close_sub(Lock& lk, HWND menu, int depth = 0) {
  Window* m = find_window(menu);
  if (!m || !m->menu || depth > 16) return;
  HWND sub = m->menu->open;
  m->menu->open = 0;
  if (!sub) return;
  close_sub(lk, sub, depth + 1);
  Window* s = find_window(sub);
  if (!s || !s->menu) return;
  s->style &= ~WS_VISIBLE;
  s->menu->selected = -1;
  HWND home = s->menu->home ? s->menu->home : HWND_OBJECT;
  s->menu->home = 0;
  if (s->parent == HWND_DESKTOP && home != HWND_DESKTOP && find_window(home)) {
    if (Screen* sc = screen.load(std::memory_order_acquire)) sc->window_gone(lk, sub);
    unlink_child(find_window(HWND_DESKTOP), sub);
    s->parent = home;
    link_child(find_window(home), sub, HWND_TOP);
  } else {
    screen_changed(lk, sub);
  }
}

// Puts menu on the desktop at (left, top) as a column, above every other window.
void show_column(Lock& lk, HWND menu, LONG left, LONG top) {
  Window* s = find_window(menu);
  if (!s || !s->menu) return;
  LONG cx, cy;
  column_size(s, cx, cy);
  LONG screen_cx = sysvalue(SV_CXSCREEN);
  LONG bottom = top - cy;
  if (bottom < 0) bottom = 0;
  left = std::clamp<LONG>(left, 0, std::max<LONG>(0, screen_cx - cx));
  if (s->parent != HWND_DESKTOP) {
    if (!s->menu->home) s->menu->home = s->parent;
    unlink_child(find_window(s->parent), menu);
    s->parent = HWND_DESKTOP;
  } else {
    unlink_child(find_window(HWND_DESKTOP), menu);
  }
  link_child(find_window(HWND_DESKTOP), menu, HWND_TOP);
  s->x = left;
  s->y = bottom;
  s->cx = cx;
  s->cy = cy;
  s->style |= WS_VISIBLE;
  invalidate(lk, menu, false);
  screen_changed(lk, menu);
}

// Opens the submenu of menu's item index below it (a row) or beside it (a
// column), the owner told first with WM_INITMENU.
bool open_sub(Lock& lk, HWND menu, LONG index, bool keyboard) {
  Window* m = find_window(menu);
  if (!m || !m->menu || index < 0 || size_t(index) >= m->menu->items.size()) return false;
  if (m->menu->open && m->menu->open == m->menu->items[size_t(index)].submenu) return true;
  close_sub(lk, menu);
  select_item(lk, menu, index);
  m = find_window(menu);
  if (!m || !m->menu || size_t(index) >= m->menu->items.size() || m->menu->selected != index) return false;
  MenuItem item = m->menu->items[size_t(index)];
  if (!item.submenu || (item.attr & MIA_DISABLED) || !find_window(item.submenu)) return false;
  HWND root = state().menu_track;
  if (HWND owner = menu_owner(menu)) send(lk, owner, WM_INITMENU, MPFROMSHORT(item.id), MPFROMHWND(item.submenu));
  // The owner may have ended tracking or changed the menu meanwhile.
  m = find_window(menu);
  Window* s = find_window(item.submenu);
  if (!m || !m->menu || !s || !s->menu || state().menu_track != root || !root) return false;
  if (size_t(index) >= m->menu->items.size() || m->menu->items[size_t(index)].submenu != item.submenu) return false;
  RECTL r = item_rect(m, size_t(index));
  LONG dx = 0, dy = 0;
  to_desktop(menu, dx, dy);
  if (horizontal(m))
    show_column(lk, item.submenu, dx + r.xLeft, dy + r.yBottom);
  else
    show_column(lk, item.submenu, dx + r.xRight, dy + r.yTop);
  m->menu->open = item.submenu;
  if (Window* sw = find_window(item.submenu)) {
    sw->menu->selected = -1;
    if (keyboard) select_item(lk, item.submenu, next_item(sw, -1, 1));
  }
  return true;
}

void start_tracking(Lock& lk, HWND root, bool keyboard) {
  Window* r = find_window(root);
  if (!r || !r->menu) return;
  state().menu_track = root;
  r->menu->armed = false;
  select_item(lk, root, keyboard ? next_item(r, -1, 1) : -1);
}

// Ends tracking with nothing chosen: every submenu closes and the owner
// hears WM_MENUEND; a popup menu is dismissed.
void dismiss(Lock& lk, HWND root) {
  Window* r = find_window(root);
  if (!r || !r->menu) return;
  if (r->menu->popup_up) {
    post(lk, root, MM_ENDMENUMODE, MPFROMSHORT(TRUE), nullptr);
    return;
  }
  state().menu_track = 0;
  close_sub(lk, root);
  select_item(lk, root, -1);
  if (HWND owner = menu_owner(root)) send(lk, owner, WM_MENUEND, MPFROMSHORT(r->id), MPFROMHWND(root));
}

// The user takes item index of menu: a submenu opens, a command is chosen
// (ending tracking first); a disabled item or a separator does nothing.
void take_item(Lock& lk, HWND menu, LONG index, bool keyboard) {
  Window* m = find_window(menu);
  if (!m || !m->menu || index < 0 || size_t(index) >= m->menu->items.size()) return;
  select_item(lk, menu, index);
  m = find_window(menu);
  if (!m || !m->menu || size_t(index) >= m->menu->items.size()) return;
  const MenuItem& item = m->menu->items[size_t(index)];
  if (item.submenu) {
    open_sub(lk, menu, index, keyboard);
    return;
  }
  if (!selectable(item) || (item.attr & MIA_DISABLED)) return;
  USHORT id = item.id;
  HWND root = state().menu_track;
  Window* r = find_window(root);
  if (r && r->menu && r->menu->popup_up) {
    r->menu->popup_keyboard = keyboard;
    post(lk, root, MM_SELECTITEM, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(0, TRUE));
    return;
  }
  state().menu_track = 0;
  close_sub(lk, root);
  select_item(lk, root, -1);
  choose_menu_item(lk, menu, id, keyboard);
}

// The item of menu whose mnemonic is ch, or -1.
LONG mnemonic_item(const Window* m, char ch) {
  for (size_t i = 0; i < m->menu->items.size(); ++i) {
    const std::string& t = m->menu->items[i].text;
    size_t at = t.find('~');
    if (at != std::string::npos && at + 1 < t.size() &&
        std::tolower((unsigned char)t[at + 1]) == std::tolower((unsigned char)ch))
      return LONG(i);
  }
  return -1;
}

void track_key(Lock& lk, HWND root, USHORT fs, USHORT chr, USHORT vk) {
  bool virtual_key = fs & KC_VIRTUALKEY;
  if (fs & KC_KEYUP) {
    if (virtual_key && vk == VK_ALT && state().alt_alone) {
      state().alt_alone = false;
      dismiss(lk, root);
    }
    return;
  }
  state().alt_alone = virtual_key && vk == VK_ALT;
  std::vector<HWND> chain = open_chain();
  if (chain.empty()) return;
  HWND deep = chain.back();
  Window* d = find_window(deep);
  Window* r = find_window(root);
  if (!d || !r) return;
  LONG sel = d->menu->selected;
  if (virtual_key) switch (vk) {
      case VK_ESC:
        if (chain.size() > 1) {
          close_sub(lk, chain[chain.size() - 2]);
        } else {
          dismiss(lk, root);
        }
        return;
      case VK_F10:
        dismiss(lk, root);
        return;
      case VK_UP:
      case VK_DOWN:
        if (!horizontal(d))
          select_item(lk, deep, next_item(d, sel, vk == VK_DOWN ? 1 : -1));
        else if (vk == VK_DOWN && sel >= 0)
          open_sub(lk, deep, sel, true);
        return;
      case VK_LEFT:
      case VK_RIGHT: {
        if (!horizontal(d) && vk == VK_RIGHT && sel >= 0 && d->menu->items[size_t(sel)].submenu) {
          open_sub(lk, deep, sel, true);
          return;
        }
        if (!horizontal(d) && vk == VK_LEFT && chain.size() > 1 && !horizontal(find_window(chain[chain.size() - 2]))) {
          close_sub(lk, chain[chain.size() - 2]);
          return;
        }
        if (!horizontal(r)) return;
        bool was_open = r->menu->open != 0;
        LONG next = next_item(r, r->menu->selected, vk == VK_RIGHT ? 1 : -1);
        close_sub(lk, root);
        select_item(lk, root, next);
        if (was_open && next >= 0) open_sub(lk, root, next, true);
        return;
      }
      case VK_ENTER:
      case VK_NEWLINE:
        take_item(lk, deep, sel, true);
        return;
      default:
        break;
    }
  if ((fs & KC_CHAR) && !(fs & KC_CTRL) && chr > ' ' && chr < 0x100) {
    LONG i = mnemonic_item(d, char(chr));
    if (i >= 0) take_item(lk, deep, i, true);
  }
}

void track_mouse(Lock& lk, HWND root, ULONG msg, MPARAM mp1) {
  LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
  to_desktop(root, x, y);
  // The deepest open menu under the pointer, and the item there.
  HWND hit = 0;
  LONG index = -1;
  std::vector<HWND> chain = open_chain();
  for (size_t k = chain.size(); k-- > 0;) {
    Window* m = find_window(chain[k]);
    LONG mx = 0, my = 0;
    to_desktop(chain[k], mx, my);
    if (m && x >= mx && x < mx + m->cx && y >= my && y < my + m->cy) {
      hit = chain[k];
      index = item_at(m, x - mx, y - my);
      break;
    }
  }
  Window* r = find_window(root);
  Window* h = find_window(hit);
  if (!r) return;
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!h || index < 0) return;
      if (horizontal(h)) {
        // Along the bar an open submenu follows the pointer.
        if (h->menu->open && h->menu->selected != index) open_sub(lk, hit, index, false);
        else if (!h->menu->open) select_item(lk, hit, index);
      } else if (h->menu->items[size_t(index)].submenu) {
        open_sub(lk, hit, index, false);
      } else {
        close_sub(lk, hit);
        select_item(lk, hit, selectable(h->menu->items[size_t(index)]) ? index : -1);
      }
      return;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON2DBLCLK: {
      bool was_armed = r->menu->armed;
      r->menu->armed = true;
      if (!h) {
        dismiss(lk, root);
        return;
      }
      if (index < 0) return;
      // A second press on the bar item whose submenu is open closes it all.
      if (horizontal(h) && was_armed && h->menu->open && h->menu->selected == index) {
        dismiss(lk, root);
        return;
      }
      if (h->menu->items[size_t(index)].submenu)
        open_sub(lk, hit, index, false);
      else
        select_item(lk, hit, index);
      return;
    }
    case WM_BUTTON1UP:
    case WM_BUTTON2UP:
      if (r->menu->armed && h && index >= 0 && !h->menu->items[size_t(index)].submenu) take_item(lk, hit, index, false);
      return;
    default:
      return;
  }
}

// A check mark in the column left of a column item's text, clear of it: a
// short stroke down to the mark's foot and a long one up to the right, two
// pels thick, 7 pels wide.
void paint_check_mark(HPS hps, RECTL row, LONG color) {
  LONG x = row.xLeft + 2, foot = (row.yBottom + row.yTop) / 2 - 3;
  for (LONG t = 0; t < 2; ++t) {
    controls::paint_line(hps, POINTL{x, foot + 3 + t}, POINTL{x + 2, foot + 1 + t}, color);
    controls::paint_line(hps, POINTL{x + 2, foot + 1 + t}, POINTL{x + 6, foot + 5 + t}, color);
  }
}

// A column menu on the screen: its items on the menu colour, the highlighted
// one inverted, disabled ones grey, separators as a line; checked items
// (MIA_CHECKED) carry a check mark before their text.
void paint_column(HWND hwnd) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  std::vector<MenuItem> items;
  std::vector<bool> conditional;  // per item: a conditional cascade
  LONG selected = -1;
  {
    Lock lk(state().lock);
    Window* w = find_window(hwnd);
    if (w && w->menu) {
      items = w->menu->items;
      selected = w->menu->selected;
      for (const MenuItem& item : items) {
        const Window* s = item.submenu ? find_window(item.submenu) : nullptr;
        conditional.push_back(s && (s->style & MS_CONDITIONALCASCADE));
      }
    }
  }
  RECTL all;
  WinQueryWindowRect(hwnd, &all);
  controls::paint_fill(hps, all, SYSCLR_MENU);
  LONG row = sysvalue(SV_CYMENU);
  for (size_t i = 0; i < items.size(); ++i) {
    RECTL r{all.xLeft + 1, all.yTop - LONG(i + 1) * row, all.xRight - 1, all.yTop - LONG(i) * row};
    const MenuItem& item = items[i];
    if (item.style & MIS_SEPARATOR) {
      LONG mid = (r.yBottom + r.yTop) / 2;
      controls::paint_line(hps, POINTL{all.xLeft + kSeparatorInset, mid}, POINTL{all.xRight - 1 - kSeparatorInset, mid},
                           SYSCLR_MENUTEXT);
      continue;
    }
    bool hilite = LONG(i) == selected;
    LONG back = hilite ? SYSCLR_MENUHILITEBGND : SYSCLR_MENU;
    LONG fore = (item.attr & MIA_DISABLED) ? SYSCLR_MENUDISABLEDTEXT : hilite ? SYSCLR_MENUHILITE : SYSCLR_MENUTEXT;
    if (hilite) controls::paint_fill(hps, r, back);
    if (item.attr & MIA_CHECKED) paint_check_mark(hps, r, fore);
    size_t tab = item.text.find('\t');
    RECTL t{r.xLeft + kCheckColumn, r.yBottom, r.xRight - kRightMargin, r.yTop};
    paint_menu_text(hps, item.text.substr(0, tab), t, fore, back);
    if (tab != std::string::npos)
      controls::paint_text(hps, shown_text(item.text.substr(tab + 1)), t, fore, back, DT_RIGHT | DT_VCENTER);
    if (item.submenu) {
      // The arrow whole in the right margin, two pels clear of the outline.
      const LONG arrow = gpi::text_advance(gpi::default_font(), ">", 1);
      RECTL a{r.xRight - 2 - arrow, r.yBottom, r.xRight - 2, r.yTop};
      // A conditional cascade's arrow is a button of its own (choosing the
      // item runs its default, the button opens the submenu): the arrow
      // stands two pels inside the button's right edge.
      RECTL b{a.xLeft - 4, r.yBottom + 2, a.xRight, r.yTop - 2};
      if (conditional[i]) a.xLeft -= 2, a.xRight -= 2;
      controls::paint_text(hps, ">", a, fore, back, DT_LEFT | DT_VCENTER);
      if (conditional[i]) {
        controls::paint_line(hps, POINTL{b.xLeft, b.yBottom}, POINTL{b.xLeft, b.yTop - 1}, SYSCLR_BUTTONLIGHT);
        controls::paint_line(hps, POINTL{b.xLeft, b.yTop - 1}, POINTL{b.xRight - 1, b.yTop - 1}, SYSCLR_BUTTONLIGHT);
        controls::paint_line(hps, POINTL{b.xRight - 1, b.yTop - 1}, POINTL{b.xRight - 1, b.yBottom}, SYSCLR_BUTTONDARK);
        controls::paint_line(hps, POINTL{b.xRight - 1, b.yBottom}, POINTL{b.xLeft, b.yBottom}, SYSCLR_BUTTONDARK);
      }
    }
  }
  controls::paint_frame(hps, all, SYSCLR_MENUTEXT);
  WinEndPaint(hps);
}

// A row of items: the menu bar's texts on the menu colour, the item being
// tracked highlighted, disabled ones grey; the system-menu icon and the
// min/max buttons as raised buttons, sunk while tracked.
void paint_row(HWND hwnd) {
  std::vector<MenuItem> items;
  std::vector<RECTL> rects;
  LONG selected = -1;
  bool bar = false;
  ULONG frame_style = 0;
  HPOINTER frame_icon = 0;
  {
    Lock lk(state().lock);
    Window* w = find_window(hwnd);
    if (w && w->menu) {
      items = w->menu->items;
      selected = w->menu->selected;
      bar = w->style & MS_ACTIONBAR;
      for (size_t i = 0; i < items.size(); ++i) rects.push_back(item_rect(w, i));
      if (Window* f = find_window(w->parent)) {
        frame_style = f->style;
        frame_icon = f->icon;
      }
    }
  }
  // A frame whose icon is a picture shows it, at the mini size, on its
  // system-menu button; other frames show the button's bar.
  LONG icon_cx = 0, icon_cy = 0;
  const BYTE* icon_pels = nullptr;
  const bool pictured_icon = frame_icon && pointer_picture(frame_icon, icon_cx, icon_cy, icon_pels);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL all;
  WinQueryWindowRect(hwnd, &all);
  controls::paint_fill(hps, all, SYSCLR_MENU);
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    bool hilite = LONG(i) == selected && selectable(item);
    if (!bar) {
      ButtonSymbol symbol = ButtonSymbol::system_menu;
      switch (item.id) {
        case SC_MINIMIZE: symbol = (frame_style & WS_MINIMIZED) ? ButtonSymbol::restore : ButtonSymbol::minimize; break;
        case SC_MAXIMIZE: symbol = (frame_style & WS_MAXIMIZED) ? ButtonSymbol::restore : ButtonSymbol::maximize; break;
        case SC_RESTORE: symbol = ButtonSymbol::restore; break;
        case SC_HIDE: symbol = ButtonSymbol::hide; break;
        default: break;
      }
      paint_frame_button(hps, rects[i], symbol, hilite);
      const RECTL& r = rects[i];
      if (symbol == ButtonSymbol::system_menu && pictured_icon && r.xRight - r.xLeft >= 18 && r.yTop - r.yBottom >= 18) {
        controls::paint_fill(hps, RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1}, SYSCLR_BUTTONMIDDLE);
        WinDrawPointer(hps, (r.xLeft + r.xRight) / 2 - 8, (r.yBottom + r.yTop) / 2 - 8, frame_icon, DP_MINI);
      }
      continue;
    }
    if (!(item.style & MIS_TEXT) && (item.style & (MIS_BITMAP | MIS_SEPARATOR))) continue;
    LONG back = hilite ? SYSCLR_MENUHILITEBGND : SYSCLR_MENU;
    LONG fore = (item.attr & MIA_DISABLED) ? SYSCLR_MENUDISABLEDTEXT : hilite ? SYSCLR_MENUHILITE : SYSCLR_MENUTEXT;
    if (hilite) controls::paint_fill(hps, rects[i], back);
    RECTL t{rects[i].xLeft + 8, rects[i].yBottom, rects[i].xRight, rects[i].yTop};
    paint_menu_text(hps, item.text.substr(0, item.text.find('\t')), t, fore, back);
  }
  WinEndPaint(hps);
}

MRESULT menu_message(Lock& lk, HWND hwnd, Window* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MenuData& data = *w->menu;
  auto& items = data.items;
  USHORT id = SHORT1FROMMP(mp1);
  bool include = SHORT2FROMMP(mp1) != 0;
  Found f;
  switch (msg) {
    case MM_INSERTITEM: {
      auto* mi = static_cast<PMENUITEM>(mp1);
      if (!mi) return MRFROMSHORT(MIT_ERROR);
      MenuItem item;
      item.style = mi->afStyle;
      item.attr = mi->afAttribute;
      item.id = mi->id;
      item.submenu = mi->hwndSubMenu;
      item.hItem = mi->hItem;
      if (mp2 && (mi->afStyle & MIS_TEXT)) item.text = static_cast<const char*>(mp2);
      if (item.submenu)
        if (Window* s = find_window(item.submenu)) s->owner = hwnd;
      size_t pos = mi->iPosition < 0 || size_t(mi->iPosition) > items.size() ? items.size() : size_t(mi->iPosition);
      items.insert(items.begin() + pos, item);
      return MRFROMSHORT(pos);
    }
    case MM_DELETEITEM:
    case MM_REMOVEITEM: {
      if (!find_item(hwnd, id, include, f)) return MRFROMSHORT(items.size());
      Window* m = find_window(f.menu);
      HWND sub = m->menu->items[f.index].submenu;
      m->menu->items.erase(m->menu->items.begin() + f.index);
      size_t left = m->menu->items.size();
      if (msg == MM_DELETEITEM && sub) destroy_window(lk, sub);
      return MRFROMSHORT(left);
    }
    case MM_QUERYITEM:
    case MM_SETITEM: {
      auto* mi = static_cast<PMENUITEM>(mp2);
      if (!mi) return MRFROMSHORT(FALSE);
      if (!find_item(hwnd, msg == MM_SETITEM ? mi->id : id, include, f)) return MRFROMSHORT(FALSE);
      MenuItem& item = find_window(f.menu)->menu->items[f.index];
      if (msg == MM_QUERYITEM) {
        *mi = MENUITEM{SHORT(f.index), item.style, item.attr, item.id, item.submenu, item.hItem};
      } else {
        item.style = mi->afStyle;
        item.attr = mi->afAttribute;
        item.submenu = mi->hwndSubMenu;
        item.hItem = mi->hItem;
      }
      return MRFROMSHORT(TRUE);
    }
    case MM_QUERYITEMCOUNT:
      return MRFROMSHORT(items.size());
    case MM_ITEMIDFROMPOSITION: {
      SHORT pos = SHORT(SHORT1FROMMP(mp1));
      if (pos < 0 || size_t(pos) >= items.size()) return MRFROMSHORT(MIT_ERROR);
      return MRFROMSHORT(items[pos].id);
    }
    case MM_ITEMPOSITIONFROMID:
      if (!find_item(hwnd, id, include, f)) return MRFROMSHORT(MIT_NONE);
      return MRFROMSHORT(f.index);
    case MM_SETITEMATTR: {
      if (!find_item(hwnd, id, include, f)) return MRFROMSHORT(FALSE);
      MenuItem& item = find_window(f.menu)->menu->items[f.index];
      USHORT mask = SHORT1FROMMP(mp2), value = SHORT2FROMMP(mp2);
      item.attr = USHORT((item.attr & ~mask) | (value & mask));
      return MRFROMSHORT(TRUE);
    }
    case MM_QUERYITEMATTR:
      if (!find_item(hwnd, id, include, f)) return MRFROMSHORT(0);
      return MRFROMSHORT(find_window(f.menu)->menu->items[f.index].attr & SHORT1FROMMP(mp2));
    case MM_SETITEMTEXT:
      if (!find_item(hwnd, id, true, f)) return MRFROMSHORT(FALSE);
      find_window(f.menu)->menu->items[f.index].text = mp2 ? static_cast<const char*>(mp2) : "";
      return MRFROMSHORT(TRUE);
    case MM_QUERYITEMTEXT: {
      char* buf = static_cast<char*>(mp2);
      USHORT cch = SHORT2FROMMP(mp1);
      if (!find_item(hwnd, id, true, f) || !buf || cch == 0) return MRFROMSHORT(0);
      const std::string& t = find_window(f.menu)->menu->items[f.index].text;
      size_t n = std::min<size_t>(t.size(), cch - 1);
      std::memcpy(buf, t.data(), n);
      buf[n] = 0;
      return MRFROMSHORT(n);
    }
    case MM_QUERYITEMTEXTLENGTH:
      if (!find_item(hwnd, id, true, f)) return MRFROMSHORT(0);
      return MRFROMSHORT(find_window(f.menu)->menu->items[f.index].text.size());
    case MM_ISITEMVALID: {
      bool found = false;
      bool disabled = menu_item_disabled(hwnd, id, found);
      return MRFROMSHORT(found && !disabled);
    }
    case MM_QUERYITEMRECT: {
      // The item's rectangle in the coordinates of the menu that holds it.
      auto* r = static_cast<PRECTL>(mp2);
      if (!r || !find_item(hwnd, id, include, f)) return MRFROMSHORT(FALSE);
      *r = item_rect(find_window(f.menu), f.index);
      return MRFROMSHORT(TRUE);
    }
    case MM_SETDEFAULTITEMID:
      data.default_id = id;
      return MRFROMSHORT(TRUE);
    case MM_QUERYDEFAULTITEMID:
      return MRFROMSHORT(data.default_id);
    default:
      return nullptr;
  }
}

// A bitmap item's text "#id" names a bitmap of the menu's module.
HBITMAP item_bitmap(HMODULE hmod, const std::string& text) {
  if (text.size() < 2 || text.size() > 6 || text[0] != '#') return 0;
  ULONG id = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    id = id * 10 + ULONG(text[i] - '0');
  }
  return id <= 0xFFFF ? load_resource_bitmap(hmod, id) : 0;
}

HWND build_menu(Lock& lk, HMODULE hmod, HWND parent, HWND owner, USHORT id, ULONG style, const PMMENUITEM* items,
                ULONG count, ULONG& at, SHORT level) {
  HWND menu = create_window(lk, parent, WC_MENU, nullptr, style, 0, 0, 0, 0, owner, HWND_TOP, id, nullptr, nullptr);
  if (!menu) return 0;
  while (at < count && items[at].level >= level) {
    const PMMENUITEM& t = items[at++];
    if (t.level != level) continue;  // malformed nesting: skipped
    MenuItem item;
    item.style = t.afStyle;
    item.attr = t.afAttribute;
    item.id = t.id;
    item.text = t.pszText ? t.pszText : "";
    if (t.afStyle & MIS_BITMAP) item.hItem = item_bitmap(hmod, item.text);
    if (t.afStyle & MIS_SUBMENU) {
      item.submenu =
          build_menu(lk, hmod, HWND_OBJECT, menu, t.id, t.flMenuStyle, items, count, at, SHORT(level + 1));
      if (Window* s = find_window(item.submenu)) s->menu->default_id = t.idDefault;
    }
    if (Window* m = find_window(menu)) m->menu->items.push_back(item);
  }
  return menu;
}

}  // namespace

LONG menu_bar_height(HWND menu, LONG cx) {
  const LONG row = sysvalue(SV_CYMENU);
  Window* m = find_window(menu);
  if (!m || !m->menu || !(m->style & MS_ACTIONBAR)) return row;
  LONG x = 0, rows = 1;
  for (const MenuItem& item : m->menu->items) {
    LONG w = bar_item_width(item);
    if (x > 0 && x + w > cx) {
      x = 0;
      ++rows;
    }
    x += w;
  }
  return rows * row;
}

bool menu_item_disabled(HWND menu, USHORT id, bool& found) {
  Found f;
  found = find_item(menu, id, true, f);
  if (!found) return false;
  // Disabled itself, or inside a disabled submenu item.
  for (int depth = 0; depth < 16; ++depth) {
    Window* m = find_window(f.menu);
    if (m->menu->items[f.index].attr & MIA_DISABLED) return true;
    if (!parent_item(f.menu, f)) return false;
  }
  return false;
}

HWND tracked_menu() {
  HWND m = state().menu_track;
  if (!find_window(m)) return state().menu_track = 0;
  return m;
}

void menu_mode_from_keyboard(Lock& lk, HWND frame, bool system_menu) {
  Window* f = find_window(frame);
  HWND menu = 0;
  if (f)
    for (HWND c : f->children)
      if (Window* cw = find_window(c); cw && cw->menu && cw->id == (system_menu ? FID_SYSMENU : FID_MENU)) menu = c;
  Window* m = find_window(menu);
  // An Alt+letter that became this SC_APPMENU: the letter is menu mode's first key.
  USHORT letter = 0;
  if (!system_menu && state().bar_mnemonic_frame == frame) letter = state().bar_mnemonic;
  state().bar_mnemonic_frame = 0;
  state().bar_mnemonic = 0;
  if (HWND t = tracked_menu()) {
    if (t == menu) dismiss(lk, t);
    return;
  }
  if (!m || !(m->style & WS_VISIBLE) || next_item(m, -1, 1) < 0) return;
  start_tracking(lk, menu, true);
  if (letter && state().menu_track == menu) track_key(lk, menu, KC_CHAR, letter, 0);
  if (!system_menu || state().menu_track != menu) return;
  if (Window* sm = find_window(menu); sm && sm->menu) open_sub(lk, menu, sm->menu->selected, true);
}

bool bar_has_mnemonic(HWND frame, char ch) {
  Window* f = find_window(frame);
  if (!f) return false;
  for (HWND c : f->children)
    if (Window* cw = find_window(c); cw && cw->menu && cw->id == FID_MENU)
      return (cw->style & WS_VISIBLE) && mnemonic_item(cw, ch) >= 0;
  return false;
}

bool choose_menu_item(Lock& lk, HWND menu, USHORT id, bool keyboard) {
  Found f;
  if (!find_item(menu, id, true, f)) return false;
  bool found;
  if (menu_item_disabled(menu, id, found)) return false;
  MenuItem item = find_window(f.menu)->menu->items[f.index];
  HWND owner = menu_owner(f.menu);
  // A conditional cascade runs its default item.
  if (item.submenu) {
    Window* s = find_window(item.submenu);
    if (!s || !(s->style & MS_CONDITIONALCASCADE) || !s->menu->default_id) return false;
    return choose_menu_item(lk, item.submenu, s->menu->default_id, keyboard);
  }
  if (item.style & (MIS_SEPARATOR | MIS_STATIC)) return false;
  if (!owner) return false;
  send(lk, owner, WM_MENUSELECT, MPFROM2SHORT(id, TRUE), MPFROMHWND(f.menu));
  send(lk, owner, WM_MENUEND, MPFROMSHORT(find_window(f.menu) ? find_window(f.menu)->id : 0), MPFROMHWND(f.menu));
  ULONG msg = (item.style & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : (item.style & MIS_HELP) ? WM_HELP : WM_COMMAND;
  return post(lk, owner, msg, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, keyboard ? FALSE : TRUE));
}

MRESULT EXPENTRY menu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  if (!w || !w->menu) return nullptr;
  // A popup menu that is up ends with a chosen item, or is dismissed.
  if (msg == MM_SELECTITEM || msg == MM_ENDMENUMODE) {
    if (!w->menu->popup_up) return MRFROMSHORT(FALSE);
    USHORT id = msg == MM_SELECTITEM ? SHORT1FROMMP(mp1) : 0;
    bool keyboard = w->menu->popup_keyboard;
    Found f;
    if (id && !find_item(hwnd, id, true, f)) return MRFROMSHORT(FALSE);
    w->menu->popup_up = false;
    w->style &= ~WS_VISIBLE;
    if (state().menu_track == hwnd) {
      state().menu_track = 0;
      close_sub(lk, hwnd);
      w->menu->selected = -1;
    }
    USHORT menu_id = w->id;
    // A disabled item cannot be chosen: the menu closes as if dismissed.
    bool chosen = id && choose_menu_item(lk, hwnd, id, keyboard);
    if (!chosen) {
      if (HWND owner = menu_owner(hwnd)) send(lk, owner, WM_MENUEND, MPFROMSHORT(menu_id), MPFROMHWND(hwnd));
    }
    if (id && !chosen) {
      lk.unlock();
      log_event("popup", "menu " + std::to_string(hwnd) + " item " + std::to_string(id) + " refused");
    }
    return MRFROMSHORT(chosen || !id);
  }
  if (msg >= MM_INSERTITEM && msg <= MM_QUERYITEMRECT) {
    MRESULT r = menu_message(lk, hwnd, w, msg, mp1, mp2);
    // A shown row or column shows its items (check marks included): a change
    // to them repaints it.
    bool changes = msg == MM_INSERTITEM || msg == MM_DELETEITEM || msg == MM_REMOVEITEM || msg == MM_SETITEM ||
                   msg == MM_SETITEMATTR || msg == MM_SETITEMTEXT;
    Window* mw = find_window(hwnd);
    if (changes && mw && mw->menu && (mw->style & WS_VISIBLE)) invalidate(lk, hwnd, false);
    // A frame's menu bar that now wraps onto more or fewer rows has the
    // frame lay itself out again.
    if (changes && mw && (mw->style & MS_ACTIONBAR) && (mw->style & WS_VISIBLE) && mw->cx > 0 &&
        menu_bar_height(hwnd, mw->cx) != mw->cy)
      if (Window* f = find_window(mw->parent); f && f->frame) post(lk, mw->parent, WM_FORMATFRAME, nullptr, nullptr);
    return r;
  }
  if (msg == MM_SETDEFAULTITEMID || msg == MM_QUERYDEFAULTITEMID) return menu_message(lk, hwnd, w, msg, mp1, mp2);
  if (msg == WM_DESTROY) {
    destroy_submenus(lk, *w->menu);
    return nullptr;
  }
  if (msg == WM_BUTTON1DBLCLK && w->id == FID_SYSMENU) {
    if (state().menu_track == hwnd) {
      state().menu_track = 0;
      close_sub(lk, hwnd);
      select_item(lk, hwnd, -1);
    }
    post(lk, w->owner, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    return MRFROMSHORT(TRUE);
  }
  // A press on a row of items (menu bar, system-menu icon, buttons) starts
  // tracking; while tracked the menu takes the mouse and keys for its chain.
  bool mouse = msg == WM_MOUSEMOVE || msg == WM_BUTTON1DOWN || msg == WM_BUTTON1UP || msg == WM_BUTTON2DOWN ||
               msg == WM_BUTTON2UP || msg == WM_BUTTON1DBLCLK || msg == WM_BUTTON2DBLCLK;
  if (mouse && state().menu_track != hwnd && (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK) && horizontal(w) &&
      !tracked_menu()) {
    start_tracking(lk, hwnd, false);
  }
  if (mouse && state().menu_track == hwnd) {
    track_mouse(lk, hwnd, msg, mp1);
    return MRFROMSHORT(TRUE);
  }
  if (msg == WM_CHAR && state().menu_track == hwnd) {
    track_key(lk, hwnd, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    return MRFROMSHORT(TRUE);
  }
  if (msg == WM_PAINT && !horizontal(w) && w->parent == HWND_DESKTOP) {
    lk.unlock();
    paint_column(hwnd);
    return nullptr;
  }
  if (msg == WM_PAINT && horizontal(w)) {
    lk.unlock();
    paint_row(hwnd);
    return nullptr;
  }
  if (msg == WM_QUERYDLGCODE) return MRFROMLONG(DLGC_MENU);
  lk.unlock();
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm

using namespace pm;

OS2API void PmSetResourceProvider(const PMRESOURCEPROVIDER* provider) {
  Lock lk(state().lock);
  state().resources = provider;
}

OS2API HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
  clear_error();
  os2::threads::CallScope call("WinLoadMenu");
  Lock lk(state().lock);
  const PMRESOURCEPROVIDER* r = state().resources;
  const PMMENUTEMPLATE* t = r && r->menu ? r->menu(hmod, idMenu) : nullptr;
  if (!t) {
    set_error(pmerr(PMERR_RESOURCE_NOT_FOUND));
    return 0;
  }
  Window* parent = find_window_or_error(hwndFrame);
  if (!parent) return 0;
  bool in_frame = is_frame(parent);
  ULONG at = 0;
  HWND menu = build_menu(lk, hmod, hwndFrame, hwndFrame, in_frame ? USHORT(FID_MENU) : USHORT(idMenu),
                         in_frame ? MS_ACTIONBAR | WS_VISIBLE : 0, t->pItems, t->cItems, at, 0);
  if (menu) set_error(0);
  return menu;
}

OS2API BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
  clear_error();
  os2::threads::CallScope call("WinPopupMenu");
  Lock lk(state().lock);
  Window* m = find_window_or_error(hwndMenu);
  if (!m || !m->menu || !find_window_or_error(hwndOwner)) return FALSE;
  // The menu runs its loop on the calling thread, which must own it.
  if (!me().queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    return FALSE;
  }
  if (m->tid != me().tid || m->menu->popup_up) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return FALSE;
  }
  m->owner = hwndOwner;
  LONG row = sysvalue(SV_CYMENU), cx, cy;
  column_size(m, cx, cy);
  // Where it shows: (x, y) of the parent is its bottom left corner, or the
  // middle of item idItem; the constraints keep it on the screen.
  LONG dx = x, dy = y;
  to_desktop(hwndParent, dx, dy);
  LONG left = dx, bottom = dy;
  if (fs & PU_POSITIONONITEM) {
    for (size_t i = 0; i < m->menu->items.size(); ++i)
      if (m->menu->items[i].id == USHORT(idItem)) {
        left = dx - cx / 2;
        bottom = dy - (cy - LONG(i) * row - row / 2);
      }
  }
  LONG screen_cx = sysvalue(SV_CXSCREEN), screen_cy = sysvalue(SV_CYSCREEN);
  if (fs & PU_HCONSTRAIN) left = std::clamp<LONG>(left, 0, std::max<LONG>(0, screen_cx - cx));
  if (fs & PU_VCONSTRAIN) bottom = std::clamp<LONG>(bottom, 0, std::max<LONG>(0, screen_cy - cy));
  LONG px = 0, py = 0;  // the menu keeps its parent: its position is kept relative to it
  to_desktop(m->parent, px, py);
  m->x = left - px;
  m->y = bottom - py;
  m->cx = cx;
  m->cy = cy;
  m->style |= WS_VISIBLE;
  dx = left;
  dy = bottom;
  m->menu->popup_up = true;
  m->menu->popup_keyboard = (fs & PU_KEYBOARD) != 0;
  send(lk, hwndOwner, WM_INITMENU, MPFROMSHORT(m->id), MPFROMHWND(hwndMenu));
  auto log = state().log;
  auto responder = state().popup_responder;
  if (log) {
    lk.unlock();
    log("popup", "menu " + std::to_string(hwndMenu) + " at " + std::to_string(dx) + "," + std::to_string(dy) +
                     ((fs & PU_POSITIONONITEM) ? " on item " + std::to_string(idItem) : ""));
    lk.lock();
  }
  // The user's answer arrives as a message to the menu, handled inside the
  // loop below like a click or a key. Without a responder (a headless run
  // without the test driver) nobody can choose: the menu is dismissed at
  // once, as by Esc, so that nothing waits for ever.
  USHORT choice = 0;
  if (responder) {
    // The menu is up on the desktop while its answer is asked for, as a
    // person sees it before choosing: it and what its thread has pending
    // painted, as the menu's loop paints them before input reaches it.
    if (Window* mw = find_window(hwndMenu); mw && mw->menu && mw->menu->popup_up) {
      show_column(lk, hwndMenu, left, bottom + cy);
      paint_pending(lk);
    }
    lk.unlock();
    choice = responder(hwndMenu);
    lk.lock();
  } else if (screen.load(std::memory_order_acquire)) {
    choice = kPopupByInput;  // a person answers on the screen
  }
  if (choice == kPopupByInput) {
    // The menu stays up on the desktop, tracked until an item is taken or
    // it is dismissed (Esc, a press outside it).
    Window* mw = find_window(hwndMenu);
    if (!mw || !mw->menu || !mw->menu->popup_up) {
      // ended already
    } else if (HWND t = tracked_menu(); t && t != hwndMenu) {
      post(lk, hwndMenu, MM_ENDMENUMODE, MPFROMSHORT(TRUE), nullptr);  // another menu is tracked
    } else {
      show_column(lk, hwndMenu, left, bottom + cy);
      start_tracking(lk, hwndMenu, (fs & PU_KEYBOARD) != 0);
      // Opened with a button held down, its release over an item chooses.
      if (Window* pw = find_window(hwndMenu)) pw->menu->armed = (fs & PU_MOUSEBUTTON3DOWN) != 0;
    }
  } else if (choice)
    post(lk, hwndMenu, MM_SELECTITEM, MPFROM2SHORT(choice, TRUE), MPFROM2SHORT(0, TRUE));
  else
    post(lk, hwndMenu, MM_ENDMENUMODE, MPFROMSHORT(TRUE), nullptr);
  // Its own modal loop: the thread's other windows, sends and timers are
  // served while the menu is up. WM_QUIT dismisses it and is posted again.
  bool quit_seen = false;
  QMSG quit{};
  modal_loop(
      lk, me().hab,
      [hwndMenu] {
        Window* mw = find_window(hwndMenu);
        return !mw || !mw->menu || !mw->menu->popup_up;
      },
      quit_seen, quit);
  if (Window* mw = find_window(hwndMenu); mw && mw->menu && mw->menu->popup_up) {
    mw->menu->popup_up = false;
    mw->style &= ~WS_VISIBLE;
  }
  if (state().menu_track == hwndMenu) {
    state().menu_track = 0;
    close_sub(lk, hwndMenu);
  }
  // Back where it was kept, at its place relative to that parent.
  if (Window* mw = find_window(hwndMenu); mw && mw->menu && mw->menu->home) {
    HWND home = mw->menu->home;
    mw->menu->home = 0;
    if (find_window(home) && mw->parent == HWND_DESKTOP) {
      if (Screen* sc = screen.load(std::memory_order_acquire)) sc->window_gone(lk, hwndMenu);
      unlink_child(find_window(HWND_DESKTOP), hwndMenu);
      mw->parent = home;
      link_child(find_window(home), hwndMenu, HWND_TOP);
      LONG hx = 0, hy = 0;
      to_desktop(home, hx, hy);
      mw->x -= hx;
      mw->y -= hy;
    } else {
      screen_changed(lk, hwndMenu);
    }
  } else if (mw && mw->parent == HWND_DESKTOP) {
    screen_changed(lk, hwndMenu);
  }
  if (quit_seen) post(lk, 0, WM_QUIT, quit.mp1, quit.mp2);
  set_error(0);
  return TRUE;
}
