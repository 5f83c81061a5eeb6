// Accelerator tables and their translation when WinGetMsg retrieves a key.
#include <cctype>

#include "../core/pm_internal.h"

namespace pm {

namespace {

// The system table, searched after the frame's own table.
const ACCEL kSystemTable[] = {
    {AF_VIRTUALKEY | AF_HELP, VK_F1, 0},
    {AF_VIRTUALKEY | AF_SYSCOMMAND, VK_F10, SC_APPMENU},
    {AF_VIRTUALKEY | AF_SHIFT | AF_SYSCOMMAND, VK_ESC, SC_SYSMENU},
    {AF_VIRTUALKEY | AF_ALT | AF_SYSCOMMAND, VK_F4, SC_CLOSE},
};

// Virtual-key entries need Shift, Ctrl and Alt to match exactly. Character entries compare only
// Ctrl and Alt, because Shift has already shaped chr: AF_CHAR|AF_CONTROL with 's' matches both
// Ctrl+s and Ctrl+Shift+S.
bool key_matches(const ACCEL& a, USHORT fs, USHORT chr, USHORT vkey) {
  const USHORT kMods = KC_SHIFT | KC_CTRL | KC_ALT;
  USHORT want = ((a.fs & AF_SHIFT) ? KC_SHIFT : 0) | ((a.fs & AF_CONTROL) ? KC_CTRL : 0) |
                ((a.fs & AF_ALT) ? KC_ALT : 0);
  if (a.fs & AF_VIRTUALKEY) return (fs & KC_VIRTUALKEY) && vkey == a.key && (fs & kMods) == want;
  if (a.fs & AF_CHAR) {
    if (!chr) return false;
    // With Ctrl or Alt a letter matches in either case, whatever Shift says.
    if (a.fs & (AF_CONTROL | AF_ALT))
      return std::tolower(chr & 0xFF) == std::tolower(a.key & 0xFF) && (fs & (KC_CTRL | KC_ALT)) == (want & (KC_CTRL | KC_ALT));
    return chr == a.key && (fs & (KC_CTRL | KC_ALT)) == (want & (KC_CTRL | KC_ALT));
  }
  return false;
}

// The first matching entry in table order wins.
const ACCEL* match(const std::vector<ACCEL>& table, USHORT fs, USHORT chr, USHORT vkey) {
  for (const ACCEL& a : table)
    if (key_matches(a, fs, chr, vkey)) return &a;
  return nullptr;
}

HWND child_with_id(HWND parent, USHORT id) {
  Window* p = find_window(parent);
  if (!p) return 0;
  for (HWND c : p->children)
    if (Window* cw = find_window(c); cw && cw->id == id) return c;
  return 0;
}

// An accelerator for a disabled menu item of the frame is consumed.
bool command_disabled(HWND frame, USHORT cmd) {
  for (USHORT id : {FID_MENU, FID_SYSMENU}) {
    HWND menu = child_with_id(frame, id);
    bool found = false;
    if (menu && menu_item_disabled(menu, cmd, found)) return true;
    if (found) return false;
  }
  return false;
}

// Turns q into the command; false when the item is disabled.
bool apply(const ACCEL& a, HWND frame, QMSG& q) {
  // Help accelerators are never blocked by a disabled menu item.
  if (!(a.fs & AF_HELP) && command_disabled(frame, a.cmd)) return false;
  q.hwnd = frame;
  q.msg = (a.fs & AF_HELP) ? WM_HELP : (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
  q.mp1 = MPFROMSHORT(a.cmd);
  q.mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
  return true;
}

}  // namespace

// Returns true when q was rewritten into a command or must be dropped; consumed marks the dropped
// case.
bool translate_accel_at_retrieval(Lock& lk, QMSG& q, bool& consumed) {
  consumed = false;
  USHORT fs = SHORT1FROMMP(q.mp1), chr = SHORT1FROMMP(q.mp2), vkey = SHORT2FROMMP(q.mp2);
  // A tracked menu takes its keys as they come.
  if (q.hwnd == tracked_menu()) return false;
  HWND frame = frame_of(q.hwnd);
  // Alt pressed and let go with no other key between is the menu bar's key.
  bool alt = (fs & KC_VIRTUALKEY) && vkey == VK_ALT;
  // On key-up, only the release of an Alt pressed on its own, with no other key between, does
  // anything: it opens the menu bar through SC_APPMENU.
  if (fs & KC_KEYUP) {
    if (!alt || !state().alt_alone) return false;
    state().alt_alone = false;
    HWND top = top_level_of(q.hwnd);
    if (!frame || !is_frame(find_window(top))) return false;
    consumed = !apply(ACCEL{AF_VIRTUALKEY | AF_SYSCOMMAND, VK_ALT, SC_APPMENU}, top, q);
    return true;
  }
  // Any other key-down clears alt_alone, so Alt, then a letter, then Alt released does not open
  // the menu.
  state().alt_alone = alt && !(fs & (KC_SHIFT | KC_CTRL));
  state().bar_mnemonic_frame = 0;  // an Alt+letter whose SC_APPMENU was never dispatched
  // Frames are searched outward, skipping any frame with no table or one already destroyed. The
  // first frame with a live table ends the search whether it matched or not.
  for (HWND f = frame; f; f = frame_of(find_window(f) ? find_window(f)->parent : 0)) {
    Window* fw = find_window(f);
    if (!fw || !fw->accel) continue;
    auto it = state().accels.find(fw->accel);
    if (it == state().accels.end()) continue;
    if (const ACCEL* a = match(it->second, fs, chr, vkey)) {
      consumed = !apply(*a, f, q);
      return true;
    }
    break;  // only the innermost frame with a table
  }
  HWND top = top_level_of(q.hwnd);
  if (!frame) return false;
  // Alt+letter naming a menu bar item enters menu mode on that item, as Alt
  // and then the letter do.
  if ((fs & KC_CHAR) && (fs & KC_ALT) && !(fs & KC_CTRL) && chr > ' ' && chr < 0x100 &&
      is_frame(find_window(top)) && bar_has_mnemonic(top, char(chr))) {
    if (!apply(ACCEL{AF_CHAR | AF_ALT | AF_SYSCOMMAND, chr, SC_APPMENU}, top, q)) {
      consumed = true;
      return true;
    }
    // The letter is kept so that, once SC_APPMENU is dispatched, the menu can open on that item.
    state().bar_mnemonic_frame = top;
    state().bar_mnemonic = chr;
    return true;
  }
  std::vector<ACCEL> sys(std::begin(kSystemTable), std::end(kSystemTable));
  if (const ACCEL* a = match(sys, fs, chr, vkey)) {
    // F1 help goes to the innermost frame; the system commands go to the top-level frame when
    // there is one.
    HWND target = (a->fs & AF_HELP) ? frame : (is_frame(find_window(top)) ? top : frame);
    consumed = !apply(*a, target, q);
    return true;
  }
  return false;
}

}  // namespace pm

using namespace pm;

OS2API HACCEL WinCreateAccelTable(HAB hab, PACCELTABLE pAccelTable) {
  clear_error();
  Lock lk(state().lock);
  if (!pAccelTable) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return 0;
  }
  HACCEL h = alloc_handle();
  // The entries are copied, so the caller's table may be freed afterwards.
  state().accels[h].assign(pAccelTable->aaccel, pAccelTable->aaccel + pAccelTable->cAccel);
  set_error(0);
  return h;
}

OS2API HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable) {
  clear_error();
  const ACCELTABLE* t = nullptr;
  {
    Lock lk(state().lock);
    const PMRESOURCEPROVIDER* r = state().resources;
    t = r && r->accel ? r->accel(hmod, idAccelTable) : nullptr;
    if (!t) {
      set_error(pmerr(PMERR_RESOURCE_NOT_FOUND));
      return 0;
    }
  }
  // The lock is released first because WinCreateAccelTable takes it itself.
  return WinCreateAccelTable(hab, const_cast<PACCELTABLE>(t));
}

OS2API BOOL WinDestroyAccelTable(HACCEL haccel) {
  clear_error();
  Lock lk(state().lock);
  if (!state().accels.erase(haccel)) {
    set_error(pmerr(PMERR_INVALID_HACCEL));
    return FALSE;
  }
  // Frames still using the destroyed table are left with none.
  for (auto& [hwnd, w] : state().windows)
    if (w->accel == haccel) w->accel = 0;
  return TRUE;
}

OS2API BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwndFrame);
  // A zero haccel is accepted and removes the frame's table.
  if (!w || (haccel && !state().accels.count(haccel))) return FALSE;
  w->accel = haccel;
  set_error(0);
  return TRUE;
}

OS2API HACCEL WinQueryAccelTable(HAB hab, HWND hwndFrame) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwndFrame);
  return w ? w->accel : 0;
}

// Only the given table is searched, with no system table. A match on a disabled menu item returns
// FALSE and leaves the message unchanged.
OS2API BOOL WinTranslateAccel(HAB hab, HWND hwnd, HACCEL haccel, PQMSG pqmsg) {
  clear_error();
  Lock lk(state().lock);
  auto it = state().accels.find(haccel);
  if (!pqmsg || pqmsg->msg != WM_CHAR || it == state().accels.end()) return FALSE;
  USHORT fs = SHORT1FROMMP(pqmsg->mp1);
  if (fs & KC_KEYUP) return FALSE;
  for (const ACCEL& a : it->second)
    if (key_matches(a, fs, SHORT1FROMMP(pqmsg->mp2), SHORT2FROMMP(pqmsg->mp2))) {
      QMSG q = *pqmsg;
      if (!apply(a, hwnd, q)) return FALSE;
      *pqmsg = q;
      return TRUE;
    }
  return FALSE;
}
