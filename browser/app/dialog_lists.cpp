// What the browser's dialogs share beyond their procedures: the subclass
// procedures of their list boxes and Objects box, and the Help push button.
#include <atomic>

#include "app/app.h"

namespace browser {
namespace {

// The standard procedures the subclasses pass messages on to; every list box
// (and every combination box) has the same one.
std::atomic<PFNWP> g_list_proc{nullptr};
std::atomic<PFNWP> g_combo_proc{nullptr};

MRESULT pass_on(const std::atomic<PFNWP>& proc, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP p = proc.load();
  return p ? p(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool key_down(MPARAM mp1) { return !(SHORT1FROMMP(mp1) & KC_KEYUP); }

// Newline or Enter, pressed, with no Shift, Ctrl or Alt.
bool plain_enter(MPARAM mp1, MPARAM mp2) {
  const USHORT fs = SHORT1FROMMP(mp1);
  const USHORT vkey = SHORT2FROMMP(mp2);
  return (fs & KC_VIRTUALKEY) && (vkey == VK_NEWLINE || vkey == VK_ENTER) &&
         !(fs & (KC_SHIFT | KC_CTRL | KC_ALT | KC_KEYUP));
}

LONG selected_count(HWND list) {
  LONG n = 0;
  for (LONG i = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr)); i >= 0;
       i = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(i), nullptr)))
    ++n;
  return n;
}

}  // namespace

void subclass_list(HWND list, PFNWP proc) {
  if (PFNWP old = WinSubclassWindow(list, proc)) g_list_proc.store(old);
}

void subclass_combo(HWND combo, PFNWP proc) {
  if (PFNWP old = WinSubclassWindow(combo, proc)) g_combo_proc.store(old);
}

MRESULT EXPENTRY filter_list_key_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_CHAR || !key_down(mp1)) return pass_on(g_list_proc, hwnd, msg, mp1, mp2);
  const USHORT fs = SHORT1FROMMP(mp1);
  const USHORT ch = SHORT1FROMMP(mp2);
  // Ctrl+/ and Ctrl+\ would select or deselect every item.
  if ((fs & KC_CTRL) && (ch == '/' || ch == '\\')) return MRFROMSHORT(TRUE);
  MRESULT r = pass_on(g_list_proc, hwnd, msg, mp1, mp2);
  if (!(fs & KC_VIRTUALKEY)) {
    // A character may have moved the selection without a notification:
    // selecting the item again makes one, so the dialog follows the keyboard.
    LONG index = LONGFROMMR(WinSendMsg(hwnd, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    if (index >= 0) {
      WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(FALSE));
      WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
    }
  }
  return r;
}

MRESULT EXPENTRY filter_list_enter_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && plain_enter(mp1, mp2)) {
    // The dialog's default button acts.
    WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), msg, mp1, mp2);
    return MRFROMSHORT(TRUE);
  }
  return filter_list_key_proc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY objects_box_key_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && plain_enter(mp1, mp2)) {
    HWND dlg = WinQueryWindow(hwnd, QW_PARENT);
    USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(id, CBN_ENTER), MPFROMHWND(hwnd));
    return MRFROMSHORT(TRUE);
  }
  return pass_on(g_combo_proc, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY unload_list_dblclk_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_BUTTON1DBLCLK) {
    // The first click of the pair toggled the item; make sure it ends selected.
    LONG before = selected_count(hwnd);
    pass_on(g_list_proc, hwnd, WM_BUTTON1DOWN, mp1, mp2);
    if (selected_count(hwnd) < before) pass_on(g_list_proc, hwnd, WM_BUTTON1DOWN, mp1, mp2);
  }
  return pass_on(g_list_proc, hwnd, msg, mp1, mp2);
}

bool dialog_help(BrowserWindow& w, HWND dlg, MPARAM mp1, MPARAM mp2, USHORT button, ULONG panel) {
  w.init_help(dlg);
  if (SHORT1FROMMP(mp2) != CMDSRC_PUSHBUTTON || SHORT1FROMMP(mp1) != button) return false;
  w.help_panel(panel);
  return true;
}

bool file_dialog_help(BrowserWindow& w, ULONG msg, MPARAM mp1, ULONG panel) {
  if (msg != FDM_MSG_558 && !(msg == WM_HELP && SHORT1FROMMP(mp1) == DID_HELP_PB)) return false;
  w.help_panel(panel);
  return true;
}

}  // namespace browser
