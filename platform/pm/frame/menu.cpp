// Menus: the menu window's items and messages, menus built from templates,
// popup menus, and choosing an item as the user would.
#include <algorithm>
#include <cstring>

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"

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
  if (msg >= MM_INSERTITEM && msg <= MM_ISITEMVALID) return menu_message(lk, hwnd, w, msg, mp1, mp2);
  if (msg == MM_SETDEFAULTITEMID || msg == MM_QUERYDEFAULTITEMID) return menu_message(lk, hwnd, w, msg, mp1, mp2);
  if (msg == WM_DESTROY) {
    destroy_submenus(lk, *w->menu);
    return nullptr;
  }
  if (msg == WM_BUTTON1DBLCLK && w->id == FID_SYSMENU) {
    post(lk, w->owner, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    return MRFROMSHORT(TRUE);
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
  // Its size: one row per item, wide enough for the longest text.
  LONG row = sysvalue(SV_CYMENU), widest = 4;
  for (const MenuItem& item : m->menu->items) {
    LONG chars = 0;
    for (char ch : item.text)
      if (ch != '~') ++chars;
    widest = std::max(widest, chars);
  }
  LONG cx = widest * 8 + 24, cy = row * LONG(m->menu->items.size());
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
    lk.unlock();
    choice = responder(hwndMenu);
    lk.lock();
  }
  if (choice)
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
  if (quit_seen) post(lk, 0, WM_QUIT, quit.mp1, quit.mp2);
  set_error(0);
  return TRUE;
}
