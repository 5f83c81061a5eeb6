// The directory entry fields' subclass that keeps double-byte characters whole.
#include <cstring>

#include "install/install.h"
#include "os2/pm_win.h"

namespace install {

namespace {

constexpr LONG kEntryText = 1300;  // the longest text the subclass reads back

// Cuts a trailing lead byte off the field's text and sets the rest back.
void drop_cut_character(HWND hwnd) {
  char text[kEntryText + 1] = {};
  WinQueryWindowText(hwnd, kEntryText, text);
  size_t position = 0;
  if (inst_check_string(text, &position, true) == 0) WinSetWindowText(hwnd, text);
}

}  // namespace

MRESULT EXPENTRY entry_subclass_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_SETFOCUS:
      if (SHORT1FROMMP(mp2) == 0) drop_cut_character(hwnd);
      break;
    case WM_CHAR: {
      const USHORT flags = SHORT1FROMMP(mp1);
      const USHORT vkey = SHORT2FROMMP(mp2);
      if ((flags & KC_VIRTUALKEY) && !(flags & KC_KEYUP) && (vkey == VK_NEWLINE || vkey == VK_ENTER))
        drop_cut_character(hwnd);
      break;
    }
    default:
      break;
  }
  auto previous = reinterpret_cast<PFNWP>(WinQueryWindowPtr(hwnd, QWL_USER));
  return previous != nullptr ? previous(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool subclass_entry(HWND dlg, USHORT id) {
  const HWND field = WinWindowFromID(dlg, id);
  if (field == 0) return false;
  // The word first, so no message reaches the subclass before it can pass it on.
  const auto current = reinterpret_cast<PFNWP>(WinQueryWindowPtr(field, QWP_PFNWP));
  if (current == entry_subclass_proc || !WinSetWindowPtr(field, QWL_USER, reinterpret_cast<PVOID>(current)))
    return current == entry_subclass_proc;
  return WinSubclassWindow(field, entry_subclass_proc) != nullptr;
}

}  // namespace install
