// Window helpers of the option pages: multi-line entry fields, list boxes,
// the entry-field procedure that never leaves a cut double-byte character,
// the frame dialogs' system menus, centring, and F2 for help.
#include <algorithm>
#include <cstring>

#include "support/support.h"

namespace support {

namespace {


// Room for the text plus its NUL; a longer field is not checked.
constexpr LONG kEntryTextRoom = 1300;
// One static buffer serves every subclassed entry field.
char g_entry_text[kEntryTextRoom];  // the entry-field procedure's buffer

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
  return WinSendMsg(hwnd, msg, mp1, mp2);
}

// The submenu of a dialog's system menu, or 0.
HWND system_submenu(HWND dialog) {
  HWND menu = WinWindowFromID(dialog, FID_SYSMENU);
  if (menu == 0) return 0;
  MENUITEM item = {};
  // SC_SYSMENU is the system menu's single item, and its hwndSubMenu holds the commands.
  if (!send(menu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item))) return 0;
  return item.hwndSubMenu;
}

bool item_disabled(HWND submenu, USHORT id) {
  // TRUE in the first parameter makes the search include submenus.
  return (SHORT1FROMMR(send(submenu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
          MIA_DISABLED) != 0;
}

void delete_item(HWND submenu, USHORT id) { send(submenu, MM_DELETEITEM, MPFROM2SHORT(id, TRUE)); }

}  // namespace

void mle_init(HWND mle) {
  // MLFIE_NOTRANS makes the import and export below pass line ends through untranslated.
  send(mle, MLM_SETTEXTLIMIT, MPFROMLONG(kMleTextLimit));
  send(mle, MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS));
}

// buffer needs room for the smaller of the text length and the limit, plus a NUL; the line count
// is set before exporting.
void mle_query_text(HWND mle, char* buffer, USHORT* line_count) {
  LONG length = LONGFROMMR(send(mle, MLM_QUERYTEXTLENGTH));
  if (length <= 0) {
    *line_count = 0;
    return;
  }
  // The limit is never below kMleTextLimit, even when the control reports less.
  const LONG limit = std::max<LONG>(LONGFROMMR(send(mle, MLM_QUERYTEXTLIMIT)), kMleTextLimit);
  if (length > limit) length = limit;
  *line_count = static_cast<USHORT>(LONGFROMMR(send(mle, MLM_QUERYLINECOUNT)));
  send(mle, MLM_SETIMPORTEXPORT, MPFROMP(buffer), MPFROMLONG(length));
  IPT point = 0;
  ULONG remaining = static_cast<ULONG>(length);
  int single_byte_exports = 0;
  while (remaining > 0) {
    LONG exported = LONGFROMMR(send(mle, MLM_EXPORT, MPFROMP(&point), MPFROMP(&remaining)));
    if (exported == 0) break;
    // Stops once five exports have left exactly one byte still to do.
    if (remaining == 1 && ++single_byte_exports == 5) break;
  }
  // point is the offset just after the last byte exported, clamped to the copied length, so the
  // NUL lands inside the exported text.
  if (point < 0) point = 0;
  if (point > length) point = length;
  buffer[point] = '\0';
}

void mle_set_text(HWND mle, const char* text) {
  ULONG length = static_cast<ULONG>(std::strlen(text));
  // Empty text leaves the control as it is.
  if (length == 0) return;
  send(mle, MLM_SETIMPORTEXPORT, MPFROMP(const_cast<char*>(text)), MPFROMLONG(length));
  IPT point = 0;
  ULONG remaining = length;
  while (remaining > 0) {
    ULONG imported = LONGFROMMR(send(mle, MLM_IMPORT, MPFROMP(&point), MPFROMLONG(remaining)));
    if (imported == 0) break;
    // remaining never wraps below zero, even if the control reports more imported than was asked.
    remaining -= imported > remaining ? remaining : imported;
  }
}

void mle_clear(HWND mle) {
  LONG length = LONGFROMMR(send(mle, MLM_QUERYTEXTLENGTH));
  // Deletes from offset 0 through the whole current length.
  send(mle, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(length));
}

void list_insert_string(HWND list, ULONG string_id, HAB hab, HMODULE module) {
  // Zeroed so that a string that fails to load goes in as an empty item.
  char text[260] = {};
  WinLoadString(hab, module, string_id, sizeof text, text);
  send(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
}

// Window updates are held off while the list is refilled; the selected index is counted from
// first_id, so ids 100 to 104 with 102 selected select item 2.
void list_fill_strings(HWND list, ULONG first_id, ULONG last_id, ULONG selected_id, HAB hab, HMODULE module) {
  WinEnableWindowUpdate(list, FALSE);
  send(list, LM_DELETEALL);
  for (ULONG id = first_id; id <= last_id; ++id) list_insert_string(list, id, hab, module);
  send(list, LM_SELECTITEM, MPFROMSHORT(selected_id - first_id), MPFROMSHORT(TRUE));
  WinEnableWindowUpdate(list, TRUE);
}

// The text is checked when the field loses focus or on a Newline or Enter key press; a cut
// double-byte character at the end is truncated and the text written back, and then the message
// always goes on to the original procedure.
MRESULT EXPENTRY dbcs_entry_field_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto previous = reinterpret_cast<PFNWP>(WinQueryWindowPtr(hwnd, QWL_USER));
  bool check = false;
  if (msg == WM_FOCUSCHANGE && !SHORT1FROMMP(mp2)) check = true;
  if (msg == WM_CHAR) {
    USHORT flags = SHORT1FROMMP(mp1);
    USHORT key = SHORT2FROMMP(mp2);
    if ((flags & KC_VIRTUALKEY) && !(flags & KC_KEYUP) && (key == VK_NEWLINE || key == VK_ENTER)) check = true;
  }
  // A text the buffer cannot hold whole is left alone rather than cut.
  if (check && WinQueryWindowTextLength(hwnd) < kEntryTextRoom) {
    g_entry_text[0] = '\0';
    WinQueryWindowText(hwnd, kEntryTextRoom, g_entry_text);
    uint32_t position = 0;
    if (dbcs_check_string(g_entry_text, &position, 1) == 0) WinSetWindowText(hwnd, g_entry_text);
  }
  return previous != nullptr ? previous(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void subclass_entry_field(HWND field) {
  // The original procedure is kept in QWL_USER; until it is stored the field procedure falls back
  // to WinDefWindowProc.
  PFNWP previous = WinSubclassWindow(field, dbcs_entry_field_proc);
  WinSetWindowPtr(field, QWL_USER, reinterpret_cast<PVOID>(previous));
}

void trim_system_menu(HWND dialog) {
  HWND submenu = system_submenu(dialog);
  if (submenu == 0) return;
  ULONG style = WinQueryWindowULong(dialog, QWL_STYLE);
  if (!(style & FS_SIZEBORDER)) delete_item(submenu, SC_SIZE);
  bool minimize_gone = false, maximize_gone = false;
  // Minimize and maximize go only when disabled and the window is not in that state; Restore goes
  // once both are gone.
  if (!(style & WS_MINIMIZED) && item_disabled(submenu, SC_MINIMIZE)) {
    delete_item(submenu, SC_MINIMIZE);
    minimize_gone = true;
  }
  if (item_disabled(submenu, SC_HIDE)) delete_item(submenu, SC_HIDE);
  if (!(style & WS_MAXIMIZED) && item_disabled(submenu, SC_MAXIMIZE)) {
    delete_item(submenu, SC_MAXIMIZE);
    maximize_gone = true;
  }
  if (minimize_gone && maximize_gone) delete_item(submenu, SC_RESTORE);
  SHORT close_at = SHORT1FROMMR(send(submenu, MM_ITEMPOSITIONFROMID, MPFROM2SHORT(SC_CLOSE, FALSE)));
  // A separator just before Close at position 1 or 2 is removed, so none is left at the top.
  if (close_at == 1 || close_at == 2) {
    USHORT before = SHORT1FROMMR(send(submenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(close_at - 1)));
    MENUITEM item = {};
    if (send(submenu, MM_QUERYITEM, MPFROM2SHORT(before, FALSE), MPFROMP(&item)) && (item.afStyle & MIS_SEPARATOR))
      delete_item(submenu, before);
  }
}

void reduce_system_menu(HWND dialog) {
  HWND submenu = system_submenu(dialog);
  if (submenu == 0) return;
  // position advances only past a kept item, because deleting one moves the following items up.
  for (SHORT position = 0;;) {
    auto raw = static_cast<SHORT>(SHORT1FROMMR(send(submenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(position))));
    // MIT_ERROR marks a position past the last item.
    if (raw == MIT_ERROR) break;
    auto id = static_cast<USHORT>(raw);  // system command ids lie above 0x8000
    if (id == SC_MOVE || id == SC_CLOSE) {
      ++position;
    } else {
      send(submenu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE));
    }
  }
}

void center_window(HWND hwnd) {
  SWP swp = {};
  WinQueryWindowPos(hwnd, &swp);
  LONG x = (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - swp.cx) / 2;
  LONG y = (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - swp.cy) / 2;
  // The size arguments are ignored since SWP_SIZE is not given.
  WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE | SWP_SHOW);
}

MRESULT dialog_help_key(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, HWND help_instance, USHORT panel) {
  if (msg == WM_CHAR) {
    USHORT flags = SHORT1FROMMP(mp1);
    USHORT key = SHORT2FROMMP(mp2);
    // Only F2 with no Alt, Ctrl or Shift shows the help panel and reports the key as handled.
    if ((flags & KC_VIRTUALKEY) && key == VK_F2 && !(flags & (KC_ALT | KC_CTRL | KC_SHIFT))) {
      WinPostMsg(help_instance, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID));
      return MRFROMSHORT(1);
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace support
