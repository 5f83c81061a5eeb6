// The list model the list box and the combo box share.
#pragma once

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

// The LM_* messages that only read or change the items (not the selection);
// false for any other message. changed: the items changed.
bool list_data_message(ListModel& m, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT& result, bool& changed);

}  // namespace pm::controls
