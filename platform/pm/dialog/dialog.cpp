// Dialogs: windows built from templates, modal and modeless running, the
// real owner, and the default dialog procedure (Enter, Esc, Tab, arrows,
// mnemonics, dismissing on WM_COMMAND, WM_CLOSE as Cancel).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"

namespace pm {

namespace {

// A child counts as a control only when its id is below 0x8000 and it is not being destroyed; a
// null pointer yields false, so callers pass find_window results straight in.
bool is_control(const Window* w) { return w && w->id < 0x8000 && !w->destroying; }

// Focus can go only to a control that is both visible and enabled.
bool can_focus(const Window* w) {
  return is_control(w) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// Controls come out in the dialog's children order, which every navigation helper below takes as
// the tab order; an unknown dialog gives an empty list.
std::vector<HWND> controls_of(HWND dlg) {
  std::vector<HWND> out;
  if (Window* d = find_window(dlg))
    for (HWND c : d->children)
      if (is_control(find_window(c))) out.push_back(c);
  return out;
}

// Two passes: first the earliest focusable control with WS_TABSTOP, then, when none has it, the
// earliest focusable control of any kind; 0 when nothing can take the focus.
HWND first_tabstop(HWND dlg) {
  for (HWND c : controls_of(dlg))
    if (Window* w = find_window(c); can_focus(w) && (w->style & WS_TABSTOP)) return c;
  for (HWND c : controls_of(dlg))
    if (can_focus(find_window(c))) return c;
  return 0;
}

// Where a dialog's focus goes when it first shows: the first tab stop it
// had before WM_INITDLG, unless the dialog procedure disabled or hid it
// meanwhile; then the first tab stop that can take the focus now (the
// dialog itself when none can), so no disabled control shows the focus.
HWND initial_focus(HWND dlg, HWND first) {
  if (can_focus(find_window(first))) return first;
  HWND now = first_tabstop(dlg);
  return now ? now : dlg;
}

// The control of dlg that holds the focus, or 0.
HWND focused_control(HWND dlg) {
  // Walks up from the focus window until it meets the child whose parent is dlg, so focus held by
  // a window nested inside a control reports that control.
  HWND f = state().focus;
  for (Window* w = find_window(f); w; w = find_window(w->parent))
    if (w->parent == dlg) return w->hwnd;
  return 0;
}

// Backwards runs the same forward scan over a reversed list. When from is not a control (or is 0),
// at equals the size: with four controls the scan visits indexes 1, 2, 3 and then 0.
HWND next_tabstop(HWND dlg, HWND from, bool backwards) {
  std::vector<HWND> cs = controls_of(dlg);
  if (cs.empty()) return 0;
  if (backwards) std::reverse(cs.begin(), cs.end());
  size_t at = std::find(cs.begin(), cs.end(), from) - cs.begin();
  // k runs up to the full size, so from's own slot is tried last; from comes back unchanged when
  // no other control qualifies.
  for (size_t k = 1; k <= cs.size(); ++k) {
    HWND c = cs[(at + k) % cs.size()];
    Window* w = find_window(c);
    if (can_focus(w) && (w->style & WS_TABSTOP)) return c;
  }
  return from;
}

// Arrows move within the WS_GROUP run that holds `from`.
HWND next_in_group(HWND dlg, HWND from, bool backwards) {
  // WS_TABSTOP plays no part here. With A(WS_GROUP), B, C, D(WS_GROUP) and from = B: start = 0,
  // end = 3, n = 3; forward tries C then A, backwards tries A then C, wrapping inside the group.
  std::vector<HWND> cs = controls_of(dlg);
  size_t at = std::find(cs.begin(), cs.end(), from) - cs.begin();
  if (at == cs.size()) return from;
  size_t start = at, end = at + 1;
  while (start > 0 && !(find_window(cs[start])->style & WS_GROUP)) --start;
  while (end < cs.size() && !(find_window(cs[end])->style & WS_GROUP)) ++end;
  size_t n = end - start;
  for (size_t k = 1; k < n; ++k) {
    size_t i = backwards ? start + (at - start + n - k) % n : start + (at - start + k) % n;
    if (can_focus(find_window(cs[i]))) return cs[i];
  }
  return from;
}

// A default push button that is hidden or disabled is skipped, so Enter then falls back to DID_OK.
HWND default_button(HWND dlg) {
  for (HWND c : controls_of(dlg)) {
    Window* w = find_window(c);
    if (can_focus(w) && w->cls == "#3" && (w->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && (w->style & BS_DEFAULT))
      return c;
  }
  return 0;
}

// Only the letter after the first '~' counts, compared case-insensitively; a text ending in '~'
// has none. The first focusable match in children order wins.
HWND mnemonic_control(HWND dlg, char key) {
  key = char(std::tolower((unsigned char)key));
  for (HWND c : controls_of(dlg)) {
    Window* w = find_window(c);
    size_t tilde = w->text.find('~');
    if (tilde != std::string::npos && tilde + 1 < w->text.size() &&
        std::tolower((unsigned char)w->text[tilde + 1]) == key && can_focus(w))
      return c;
  }
  return 0;
}

// The command is sent, not posted, so the dialog procedure has handled it before this returns.
void command(Lock& lk, HWND dlg, USHORT id, USHORT source) {
  send(lk, dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(source, FALSE));
}

// Keys the dialog manager uses; false for keys left to the procedure.
bool dialog_key(Lock& lk, HWND dlg, USHORT fs, USHORT chr, USHORT vkey) {
  // Only key-down transitions act, so each press moves or clicks once.
  if (fs & KC_KEYUP) return false;
  HWND focus = focused_control(dlg);
  if (fs & KC_VIRTUALKEY) {
    switch (vkey) {
      case VK_ENTER:
      case VK_NEWLINE: {
        // Clicking the default button lets the button post its own WM_COMMAND with its id; only
        // without such a button does Enter act as DID_OK.
        if (HWND b = default_button(dlg)) {
          send(lk, b, BM_CLICK, MPFROMSHORT(FALSE), nullptr);
        } else {
          command(lk, dlg, DID_OK, CMDSRC_OTHER);
        }
        return true;
      }
      case VK_ESC:
        command(lk, dlg, DID_CANCEL, CMDSRC_OTHER);
        return true;
      case VK_TAB:
      case VK_BACKTAB:
        // Shift+Tab arriving as VK_TAB with KC_SHIFT also moves backwards; next_tabstop returns 0
        // only when the dialog has no controls.
        if (HWND n = next_tabstop(dlg, focus, vkey == VK_BACKTAB || (fs & KC_SHIFT))) set_focus(lk, n, 0);
        return true;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        // Arrow keys with Ctrl or Alt are left to the dialog procedure.
        if (fs & (KC_CTRL | KC_ALT)) return false;
        // Left and Up move backwards; with no focused control the arrow is still consumed.
        if (focus) set_focus(lk, next_in_group(dlg, focus, vkey == VK_LEFT || vkey == VK_UP), 0);
        return true;
      default:
        break;
    }
  }
  // Ctrl characters never trigger mnemonics.
  if ((fs & KC_CHAR) && chr && !(fs & KC_CTRL)) {
    if (HWND c = mnemonic_control(dlg, char(chr))) {
      set_focus(lk, c, 0);
      // The window is looked up again because set_focus can run window procedures; only class "#3"
      // controls are clicked, others just take the focus.
      if (find_window(c) && find_window(c)->cls == "#3") send(lk, c, BM_CLICK, nullptr, nullptr);
      return true;
    }
  }
  return false;
}

}  // namespace

// Picks the next tab stop after hwnd, else the window that contains it; a top-level window gets 0.
HWND focus_after_disabling(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || !w->parent || is_desktop(w->parent)) return 0;
  // Only controls search for a sibling tab stop; other children go straight to their parent.
  HWND n = is_control(w) ? next_tabstop(w->parent, hwnd, false) : 0;
  if (n && n != hwnd) return n;
  // No other control takes it: the window it lies in does.
  return is_desktop(w->parent) ? 0 : w->parent;
}

// Climbs from owner through its parents to the ancestor that is a direct child of parent (the
// desktop when parent is 0). A button inside a top-level frame thus yields that frame; an owner
// outside parent, or the desktop, yields 0.
HWND real_owner(HWND parent, HWND owner) {
  if (!owner || is_desktop(owner)) return 0;
  if (!parent) parent = HWND_DESKTOP;
  for (Window* w = find_window(owner); w; w = find_window(w->parent))
    if (w->parent == parent) return w->hwnd;
  return 0;
}

// Worked: "10.x" gives cy = 82 / 5 = 16 and cx = 8; "12.x" gives cy = 98 / 5 = 19 and cx = 9. On
// any failure the 8 by 16 cell stays and false is returned.
bool font_cell(const char* namesize, LONG& cx, LONG& cy) {
  // Headless fonts: a face of n points is (8n + 2) / 5 pixels high (the
  // 10-point system font is 16) and half as wide on average, whatever the face.
  cx = 8;
  cy = 16;
  if (!namesize) return false;
  LONG points = 0;
  const char* p = namesize;
  // Digit parsing stops once points reaches 1000, which keeps the accumulator from overflowing on
  // long digit runs.
  for (; *p >= '0' && *p <= '9' && points < 1000; ++p) points = points * 10 + (*p - '0');
  // Valid input needs digits, a '.', a non-empty face name after it, and 1 to 144 points.
  if (p == namesize || *p != '.' || p[1] == 0 || points < 1 || points > 144) return false;
  cy = (8 * points + 2) / 5;
  cx = std::max<LONG>(1, cy / 2);
  return true;
}

namespace {
// Dialog units to pixels: x in quarters of the average character width, y in
// eighths of the character height.
LONG scale(LONG v, LONG mul, LONG div) {
  // The product is taken in 64 bits and clamped to the LONG range. With an 8 by 16 cell, x = 40
  // gives 80 pixels and y = 20 gives 40.
  int64_t r = int64_t(v) * mul / div;
  return LONG(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
LONG du_x(LONG v, LONG char_cx) { return scale(v, char_cx, 4); }
LONG du_y(LONG v, LONG char_cy) { return scale(v, char_cy, 8); }
}  // namespace

HWND create_dialog(Lock& lk, HWND parent, HWND owner, PFNWP dlgproc, const PMDLGTEMPLATE& t, PVOID params,
                   HMODULE hmod) {
  Pm& p = state();
  if (!parent) parent = HWND_DESKTOP;
  // Every item class is checked before anything is created, so a bad template leaves no window
  // behind.
  for (ULONG i = 0; i < t.cItems; ++i) {
    PCSZ cls = t.pItems[i].pszClass;
    if (!cls || !p.classes.count(cls)) {
      set_error(pmerr(PMERR_INVALID_WINDOW_CLASS));
      return 0;
    }
  }
  HWND ro = real_owner(parent, owner);
  FRAMECDATA fcd{sizeof(FRAMECDATA), t.flCreateFlags, 0, 0};
  // WS_VISIBLE is stripped so the dialog cannot appear before WM_INITDLG has run.
  ULONG style = (t.flStyle & ~WS_VISIBLE) | ((t.flCreateFlags & FCF_DLGBORDER) ? FS_DLGBORDER : 0) |
                ((t.flCreateFlags & FCF_SIZEBORDER) ? FS_SIZEBORDER : 0);
  LONG ccx, ccy;
  // The result is ignored: a missing or unreadable font simply keeps the default cell.
  font_cell(t.pszFont, ccx, ccy);
  HWND dlg = create_window(lk, parent, WC_FRAME, t.pszTitle, style, du_x(t.x, ccx), du_y(t.y, ccy), du_x(t.cx, ccx),
                           du_y(t.cy, ccy), ro, HWND_TOP, t.id, &fcd, nullptr);
  if (!dlg) return 0;
  Window* d = find_window(dlg);
  // Without a procedure, WinDefDlgProc handles the dialog.
  d->pfn = dlgproc ? dlgproc : WinDefDlgProc;
  d->dialog = std::make_unique<DialogData>();
  d->dialog->char_cx = ccx;
  d->dialog->char_cy = ccy;
  d->dialog->dlgproc = d->pfn;
  d->dialog->real_owner = ro;
  d->res_module = hmod;
  // The font string is stored with its terminating NUL included.
  if (t.pszFont) d->presparams[PP_FONTNAMESIZE].assign(t.pszFont, t.pszFont + std::strlen(t.pszFont) + 1);
  for (ULONG i = 0; i < t.cItems; ++i) {
    const PMDLGITEM& it = t.pItems[i];
    HWND c = create_window(lk, dlg, it.pszClass, it.pszText, it.flStyle, du_x(it.x, ccx), du_y(it.y, ccy),
                           du_x(it.cx, ccx), du_y(it.cy, ccy), dlg, HWND_BOTTOM, it.id, it.pCtlData, nullptr);
    // Creating a control can destroy the dialog itself, so the dialog is checked too before going
    // on.
    if (!c || !find_window(dlg)) {
      if (find_window(dlg)) destroy_window(lk, dlg);
      set_error(pmerr(PMERR_INVALID_PARAMETERS));
      return 0;
    }
    find_window(c)->res_module = hmod;
    if (it.pszFont)
      find_window(c)->presparams[PP_FONTNAMESIZE].assign(it.pszFont, it.pszFont + std::strlen(it.pszFont) + 1);
  }
  HWND first = first_tabstop(dlg);
  // mp1 carries the first tab stop. A nonzero return means the procedure placed the focus itself,
  // so no initial focus is kept.
  MRESULT focus_set = call_proc(lk, dlg, WM_INITDLG, MPFROMHWND(first), params);
  // The procedure may have destroyed the dialog during WM_INITDLG.
  d = find_window(dlg);
  if (!d) return 0;
  d->dialog->focus_on_init = focus_set ? 0 : first;
  // A visible template is shown and focused here; otherwise process_dialog does it when the modal
  // loop starts.
  if (t.flStyle & WS_VISIBLE) {
    set_window_pos(lk, dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    if (Window* dw = find_window(dlg); dw && dw->dialog && dw->dialog->focus_on_init) {
      HWND f = initial_focus(dlg, dw->dialog->focus_on_init);
      dw->dialog->focus_on_init = 0;
      set_focus(lk, f, 0);
    }
  }
  set_error(0);
  return dlg;
}

ULONG process_dialog(Lock& lk, HWND dlg) {
  Window* d = find_window(dlg);
  if (!d || !d->dialog) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return DID_ERROR;
  }
  // in_loop tells WinDefDlgProc that key forwarding must skip the parent.
  d->dialog->dismissed = false;
  d->dialog->in_loop = true;
  HWND owner = d->dialog->real_owner;
  // Only an owner that was enabled beforehand is disabled now and re-enabled afterwards, so an
  // owner already disabled stays disabled.
  bool owner_enabled = false;
  if (Window* o = find_window(owner)) owner_enabled = !(o->style & WS_DISABLED);
  if (owner && owner_enabled) {
    lk.unlock();
    WinEnableWindow(owner, FALSE);
    lk.lock();
  }
  // The dialog is shown and activated even when its template was not visible.
  set_window_pos(lk, dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  if (Window* dw = find_window(dlg); dw && dw->dialog && dw->dialog->focus_on_init) {
    HWND f = initial_focus(dlg, dw->dialog->focus_on_init);
    dw->dialog->focus_on_init = 0;
    set_focus(lk, f, 0);
  }
  if (Window* dw = find_window(dlg); dw && dw->dialog && dw->dialog->on_start) {
    // What runs once the dialog is up (a box's answer, a file dialog's
    // person) meets it as a person does: the dialog and what its thread
    // shows behind it painted, as the loop would paint them before any
    // input could reach it. (The paints may end the dialog: looked up again.)
    paint_pending(lk);
  }
  if (Window* dw = find_window(dlg); dw && dw->dialog && dw->dialog->on_start) {
    // The callback is moved out and cleared before it runs, so it runs at most once; the lock is
    // released during the call.
    auto start = std::move(dw->dialog->on_start);
    dw->dialog->on_start = nullptr;
    lk.unlock();
    start();
    lk.lock();
  }
  // The hook is skipped for system dialogs and receives the dialog's id.
  if (auto hook = state().dialog_hook; hook && find_window(dlg) && !find_window(dlg)->dialog->system_dialog) {
    USHORT id = find_window(dlg)->id;
    lk.unlock();
    hook(id, dlg);
    lk.lock();
  }
  bool quit_seen = false;
  QMSG quit{};
  HAB hab = me().hab;
  // The loop runs until the dialog is destroyed, loses its dialog data, or is dismissed; a WM_QUIT
  // ends it early and sets quit_seen.
  modal_loop(
      lk, hab,
      [dlg] {
        Window* w = find_window(dlg);
        return !w || !w->dialog || w->dialog->dismissed;
      },
      quit_seen, quit);
  // A dialog destroyed without being dismissed reports DID_CANCEL.
  ULONG result = DID_CANCEL;
  if (Window* w = find_window(dlg); w && w->dialog) {
    if (w->dialog->dismissed) result = w->dialog->result;
    w->dialog->in_loop = false;
    if (quit_seen) set_window_pos(lk, dlg, 0, 0, 0, 0, 0, SWP_HIDE);
  }
  // The quit message is posted again so the caller's own message loop also sees it.
  if (quit_seen) post(lk, 0, WM_QUIT, quit.mp1, quit.mp2);
  if (owner && owner_enabled && find_window(owner)) {
    lk.unlock();
    WinEnableWindow(owner, TRUE);
    lk.lock();
  }
  // Focus goes back to the owner's top-level window.
  HWND top = top_level_of(owner);
  if (top && find_window(top)) set_focus(lk, focus_restore_target(top), 0);
  return result;
}

}  // namespace pm

using namespace pm;

OS2API HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                       PVOID pCreateParams) {
  clear_error();
  os2::threads::CallScope call("WinLoadDlg");
  Lock lk(state().lock);
  // Standard classes are registered first, so template items naming them pass the class check.
  register_standard_classes(lk);
  const PMRESOURCEPROVIDER* r = state().resources;
  const PMDLGTEMPLATE* t = r && r->dialog ? r->dialog(hmod, idDlg) : nullptr;
  if (!t) {
    set_error(pmerr(PMERR_RESOURCE_NOT_FOUND));
    return 0;
  }
  return create_dialog(lk, hwndParent, hwndOwner, pfnDlgProc, *t, pCreateParams, hmod);
}

OS2API ULONG WinProcessDlg(HWND hwndDlg) {
  clear_error();
  os2::threads::CallScope call("WinProcessDlg");
  Lock lk(state().lock);
  return process_dialog(lk, hwndDlg);
}

OS2API ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                       PVOID pCreateParams) {
  clear_error();
  os2::threads::CallScope call("WinDlgBox");
  // WinLoadDlg takes the lock itself, so it is acquired here only afterwards.
  HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!dlg) return DID_ERROR;
  Lock lk(state().lock);
  ULONG result = process_dialog(lk, dlg);
  // The dialog is destroyed unless something already did so while it ran.
  if (find_window(dlg)) destroy_window(lk, dlg);
  return result;
}

OS2API BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  clear_error();
  Lock lk(state().lock);
  Window* d = find_window_or_error(hwndDlg);
  if (!d || !d->dialog) return FALSE;
  // The lambda looks the window up again and returns 1 only after marking the dialog dismissed, so
  // r tells whether that happened. Hiding the dialog here lets the modal loop end on its next
  // check.
  MRESULT r = run_on_owner(lk, hwndDlg, [=](Lock& l) {
    Window* w = find_window(hwndDlg);
    if (!w || !w->dialog) return MRESULT(nullptr);
    w->dialog->dismissed = true;
    w->dialog->result = usResult;
    set_window_pos(l, hwndDlg, 0, 0, 0, 0, 0, SWP_HIDE);
    return MRESULT(ULONG_PTR(1));
  });
  return r ? TRUE : FALSE;
}

OS2API MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  Lock lk(state().lock);
  if (!find_window(hwndDlg)) return nullptr;
  switch (msg) {
    case WM_INITDLG:
      // FALSE lets the dialog manager place the initial focus.
      return MRFROMSHORT(FALSE);
    case WM_COMMAND:
      // Every WM_COMMAND dismisses with the command id as the result. The lock is dropped first
      // because WinDismissDlg takes it itself.
      lk.unlock();
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return nullptr;
    case WM_CLOSE:
      // Close is posted as a Cancel command, so it ends up dismissing with DID_CANCEL.
      post(lk, hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
    case WM_CHAR: {
      if (dialog_key(lk, hwndDlg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))) return MRFROMSHORT(TRUE);
      // A key the dialog does not use goes on to its owner, or to its parent
      // when it is a child without one (a notebook page: Alt+PageDown reaches
      // the book), unless that window is disabled, as the owner of a modal
      // dialog is. A modal dialog's keys never go to its parent, which its
      // loop leaves enabled. A key that comes round an owner cycle back to a
      // dialog already passing it on stops there.
      Window* d = find_window(hwndDlg);
      if (!d) return nullptr;
      // A per-thread stack of the dialogs currently forwarding a key; finding hwndDlg already on
      // it means the key has gone round a cycle.
      static thread_local std::vector<HWND> passing;
      if (std::find(passing.begin(), passing.end(), hwndDlg) != passing.end()) return nullptr;
      HWND next = d->owner && !is_desktop(d->owner) ? d->owner : d->dialog && d->dialog->in_loop ? 0 : d->parent;
      Window* n = !next || is_desktop(next) ? nullptr : find_window(next);
      if (!n || (n->style & WS_DISABLED)) return nullptr;
      passing.push_back(hwndDlg);
      MRESULT r = send(lk, next, msg, mp1, mp2);
      passing.pop_back();
      return r;
    }
    case WM_HELP:
      if (help_for_window) return help_for_window(lk, hwndDlg, msg, mp1, mp2);
      return nullptr;
    default:
      lk.unlock();
      return frame_proc(hwndDlg, msg, mp1, mp2);
  }
}

OS2API MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}

OS2API BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  clear_error();
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSetWindowText(item, pszText) : FALSE;
}

OS2API ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText) {
  clear_error();
  HWND item = WinWindowFromID(hwndDlg, idItem);
  if (!item) {
    if (pszText && lMaxText > 0) pszText[0] = 0;
    return 0;
  }
  return ULONG(WinQueryWindowText(item, lMaxText, pszText));
}

// Up to 63 characters of text are read. Surrounding spaces are allowed, but the whole remaining
// text must be a decimal number in range: " 42 " succeeds, while "4x" and "" fail. An unsigned
// 65535 is stored in the SHORT as -1.
OS2API BOOL WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned) {
  clear_error();
  char buf[64];
  if (!pResult || !WinWindowFromID(hwndDlg, idItem)) return FALSE;
  WinQueryDlgItemText(hwndDlg, idItem, sizeof buf, buf);
  const char* p = buf;
  while (*p == ' ') ++p;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (end == p) return FALSE;
  while (*end == ' ') ++end;
  if (*end) return FALSE;
  if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
  *pResult = SHORT(v);
  return TRUE;
}

OS2API BOOL WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned) {
  clear_error();
  // A signed value reinterprets the bits, so 65535 is written as "-1".
  std::string text = fSigned ? std::to_string(SHORT(usValue)) : std::to_string(usValue);
  return WinSetDlgItemText(hwndDlg, idItem, text.c_str());
}

// With the 8 by 16 cell, dialog units (4, 8) become (8, 16) pixels; the reverse mapping divides
// with truncation, so pixel counts that are not whole units lose their remainder.
OS2API BOOL WinMapDlgPoints(HWND hwndDlg, PPOINTL prgwptl, ULONG cwpt, BOOL fCalcWindowCoords) {
  clear_error();
  if (!prgwptl && cwpt) return FALSE;
  // A dialog's units follow its template font; any other window's the system font.
  LONG ccx = 8, ccy = 16;
  {
    Lock lk(state().lock);
    if (Window* w = find_window(hwndDlg); w && w->dialog) {
      ccx = w->dialog->char_cx;
      ccy = w->dialog->char_cy;
    }
  }
  for (ULONG i = 0; i < cwpt; ++i) {
    if (fCalcWindowCoords) {
      prgwptl[i].x = du_x(prgwptl[i].x, ccx);
      prgwptl[i].y = du_y(prgwptl[i].y, ccy);
    } else {
      prgwptl[i].x = scale(prgwptl[i].x, 4, ccx);
      prgwptl[i].y = scale(prgwptl[i].y, 8, ccy);
    }
  }
  return TRUE;
}
