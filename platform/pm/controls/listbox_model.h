// The list model the list box and the combo box share.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::controls {

struct ListModel {
  struct Item {
    std::string text;
    ULONG handle = 0;
    bool selected = false;
  };
  std::vector<Item> items;
  LONG top = 0;
  LONG cursor = -1;
  LONG anchor = -1;  // where an extended selection's range starts
  LONG item_height = 0;  // pixels per row; 0: the system font's
  LONG fore = SYSCLR_WINDOWTEXT, back = SYSCLR_ENTRYFIELD;  // from the list box's colour parameters

  // The index inserted at, LIT_MEMERROR at the item limit, LIT_ERROR for a bad index.
  LONG insert(LONG at, const std::string& text);
  // Items left, or LIT_ERROR.
  LONG remove(LONG index);
  void clear();
  // First selected item after start (LIT_FIRST: from the beginning); single
  // selection ignores the start.
  LONG selection_after(LONG start, bool multi) const;
  // LM_SEARCHSTRING: LSS_* flags, start LIT_FIRST or an index; wraps.
  LONG search(USHORT flags, LONG start, const std::string& what) const;
};

ULONG list_item_limit();

// Where a WM_VSCROLL or WM_HSCROLL from a scroll bar (or the wheel) moves a
// list's first shown row or column: a line, a page, or where the thumb is
// dragged; the caller keeps it in range.
inline LONG scrolled_to(USHORT cmd, SHORT thumb, LONG first, LONG page) {
  switch (cmd) {
    case SB_LINEUP: return first - 1;
    case SB_LINEDOWN: return first + 1;
    case SB_PAGEUP: return first - page;
    case SB_PAGEDOWN: return first + page;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: return thumb;
    default: return first;
  }
}

// Sets a list's scroll bar: its position in [0, last], the thumb as long as
// visible is of total; a bar with nothing to scroll is disabled.
inline void set_scroll_bar(HWND bar, LONG pos, LONG last, LONG visible, LONG total) {
  if (!bar) return;
  last = std::clamp<LONG>(last, 0, 0x7FFF);
  WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(std::clamp<LONG>(pos, 0, last)), MPFROM2SHORT(0, last));
  WinSendMsg(bar, SBM_SETTHUMBSIZE,
             MPFROM2SHORT(std::clamp<LONG>(visible, 0, 0x7FFF), std::clamp<LONG>(total, 0, 0x7FFF)), nullptr);
  if (bool on = last > 0; bool(WinIsWindowEnabled(bar)) != on) WinEnableWindow(bar, on);
}

// The LM_* messages that only read or change the items (not the selection);
// false for any other message. changed: the items changed.
bool list_data_message(ListModel& m, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT& result, bool& changed);

}  // namespace pm::controls
