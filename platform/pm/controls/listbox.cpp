// The list box: items with text and a 32-bit handle, single or multiple
// selection, a top index and a cursor, driven by LM_* messages, keys and the
// mouse, and telling its owner through LN_* notifications.
// Extended selection (LS_EXTENDEDSEL) selects like single selection unless
// Ctrl (toggle one item) or Shift (the range from the anchor) is held.
// A vertical scroll bar stands inside the right border (with LS_HORZSCROLL
// also a horizontal one along the bottom); the rows lie in the area they
// leave. The bars follow the top index and tell the list what the mouse
// does on them; a bar with nothing to scroll is disabled.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "control_paint.h"
#include "control_util.h"
#include "listbox_model.h"

namespace pm::controls {

namespace {

std::atomic<ULONG> g_item_limit{0};

struct ListBoxModel : ListModel {
  HWND vbar = 0, hbar = 0;
  LONG left = 0;    // columns of kColumn pels scrolled away to the left
  LONG widest = 0;  // the widest item's text, with LS_HORZSCROLL
};

// Outlives the windows that the end of the process destroys.
ModelTable<ListBoxModel>& g_lists = *new ModelTable<ListBoxModel>;

constexpr LONG kColumn = 8;  // a horizontal scroll step

bool multiple(HWND hwnd) { return (style_of(hwnd) & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0; }
bool extended(HWND hwnd) { return (style_of(hwnd) & LS_EXTENDEDSEL) != 0; }

LONG row_height(const ListModel& m) { return m.item_height > 0 ? m.item_height : kRowHeight; }

// The scroll bars' thickness in a list of the given width.
LONG bar_size(LONG cx) {
  return std::max<LONG>(0, std::min<LONG>(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL), cx / 2));
}

// Where the rows lie: inside the border, left of the vertical bar and above
// the horizontal one.
RECTL rows_area(HWND hwnd) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  LONG bar = bar_size(r.xRight - r.xLeft);
  LONG bottom = (style_of(hwnd) & LS_HORZSCROLL) ? r.yBottom + 1 + bar : r.yBottom + 1;
  return RECTL{r.xLeft + 1, std::min(bottom, r.yTop - 1), std::max(r.xLeft + 1, r.xRight - 1 - bar), r.yTop - 1};
}

LONG rows_visible(HWND hwnd, const ListModel& m) {
  RECTL r = rows_area(hwnd);
  return std::max<LONG>(1, (r.yTop - r.yBottom) / row_height(m));
}

// Row under a point in window coordinates, or -1.
LONG row_at(HWND hwnd, const ListModel& m, LONG x, LONG y) {
  RECTL r = rows_area(hwnd);
  if (y < r.yBottom || y >= r.yTop || x < r.xLeft || x >= r.xRight) return -1;
  LONG row = m.top + (r.yTop - 1 - y) / row_height(m);
  return row < LONG(m.items.size()) ? row : -1;
}

// The widest text of items [from, to) in the list's font.
LONG widest_text(HWND hwnd, const ListModel& m, size_t from, size_t to) {
  HPS hps = WinGetPS(hwnd);
  use_pres_font(hwnd, hps);
  const Advances adv(hps);
  WinReleasePS(hps);
  LONG w = 0;
  for (size_t i = from; i < std::min(to, m.items.size()); ++i)
    w = std::max(w, adv.of(m.items[i].text, 0, m.items[i].text.size()) + 4);
  return w;
}

// The bars follow the rows: the vertical one the top index, the horizontal
// one the columns scrolled away.
void update_bars(HWND hwnd) {
  ListBoxModel* m = g_lists.find(hwnd);
  if (!m) return;
  // A top the program set past the last full page stays in the bar's range.
  LONG n = LONG(m->items.size()), rows = rows_visible(hwnd, *m);
  set_scroll_bar(m->vbar, m->top, std::max(n - rows, m->top), rows, n);
  if (m->hbar) {
    RECTL r = rows_area(hwnd);
    LONG shown = (r.xRight - r.xLeft) / kColumn, all = (m->widest + kColumn - 1) / kColumn;
    m->left = std::clamp<LONG>(m->left, 0, std::max<LONG>(0, all - shown));
    set_scroll_bar(m->hbar, m->left, all - shown, shown, all);
  }
}

// The bars inside the border at the right and the bottom.
void place_bars(HWND hwnd) {
  ListBoxModel* m = g_lists.find(hwnd);
  if (!m) return;
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  LONG cx = r.xRight - r.xLeft, cy = r.yTop - r.yBottom, bar = bar_size(cx);
  LONG low = m->hbar ? bar : 0;
  if (m->vbar)
    WinSetWindowPos(m->vbar, HWND_TOP, cx - 1 - bar, 1 + low, bar, std::max<LONG>(0, cy - 2 - low), SWP_MOVE | SWP_SIZE);
  if (m->hbar) WinSetWindowPos(m->hbar, HWND_TOP, 1, 1, std::max<LONG>(0, cx - 2 - bar), bar, SWP_MOVE | SWP_SIZE);
  update_bars(hwnd);
}

bool owner_drawn(HWND hwnd) { return (style_of(hwnd) & LS_OWNERDRAW) != 0; }
bool focused(HWND hwnd) { return has_focus(hwnd); }

// An item's row in window coordinates (outside the window when not shown).
RECTL item_rect(HWND hwnd, const ListModel& m, LONG index) {
  RECTL r = rows_area(hwnd);
  LONG h = row_height(m);
  LONG top = r.yTop - (index - m.top) * h;
  return RECTL{r.xLeft, top - h, r.xRight, top};
}

bool item_shown(HWND hwnd, const ListModel& m, LONG index) {
  return index >= m.top && index < LONG(m.items.size()) && index < m.top + rows_visible(hwnd, m) + 1;
}

// Draws one item: an owner-drawn list asks its owner first (WM_DRAWITEM) and
// draws the item itself only when the owner answers FALSE. The owner may
// change the list meanwhile: callers look the model up again afterwards.
void draw_item(HWND hwnd, HPS hps, const ListModel& m, LONG index, bool old_state) {
  const ListModel::Item& it = m.items[size_t(index)];
  RECTL row = item_rect(hwnd, m, index);
  std::string text = it.text;
  bool selected = it.selected;
  LONG fore = m.fore, back = m.back;
  if (owner_drawn(hwnd)) {
    if (HWND owner = WinQueryWindow(hwnd, QW_OWNER)) {
      OWNERITEM oi{hwnd, hps, ULONG(selected), 0, ULONG(old_state), 0, row, index, it.handle};
      USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
      if (SHORT1FROMMR(WinSendMsg(owner, WM_DRAWITEM, MPFROMSHORT(id), MPFROMP(&oi)))) return;
    }
  }
  // Scrolled to the left, the row starts left of the area; the border drawn
  // after the rows covers what runs past it.
  if (const ListBoxModel* lb = g_lists.find(hwnd)) row.xLeft -= lb->left * kColumn;
  paint_row(hps, text, row, selected, fore, back);
}

// The focus frame round the cursored item.
void draw_cursor_frame(HWND hwnd, HPS hps, const ListModel& m) {
  if (m.cursor >= 0 && item_shown(hwnd, m, m.cursor) && focused(hwnd))
    paint_dotted_frame(hps, item_rect(hwnd, m, m.cursor), SYSCLR_WINDOWTEXT);
}

// What a selection change redraws. A plain list paints again; an owner-drawn
// one that did not scroll has its owner draw just the items whose emphasis
// changed (old and new state), and repaints the rows the focus frame left
// and entered.
struct SelectionBefore {
  std::vector<bool> selected;
  LONG top, cursor;
};

SelectionBefore selection_before(const ListModel& m) {
  SelectionBefore b{{}, m.top, m.cursor};
  for (const auto& it : m.items) b.selected.push_back(it.selected);
  return b;
}

void show_selection_change(HWND hwnd, const SelectionBefore& before) {
  ListModel* m = g_lists.find(hwnd);
  if (!m) return;
  if (!owner_drawn(hwnd) || m->top != before.top || before.selected.size() != m->items.size()) {
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return;
  }
  std::vector<LONG> changed;
  for (LONG i = 0; i < LONG(m->items.size()); ++i)
    if (m->items[size_t(i)].selected != before.selected[size_t(i)] && item_shown(hwnd, *m, i)) changed.push_back(i);
  LONG cursor = m->cursor;
  if (!changed.empty()) {
    HPS hps = WinGetPS(hwnd);
    use_pres_font(hwnd, hps);
    for (LONG i : changed) {
      m = g_lists.find(hwnd);
      if (!m || i >= LONG(m->items.size()) || before.selected.size() != m->items.size()) break;
      draw_item(hwnd, hps, *m, i, before.selected[size_t(i)]);
    }
    if ((m = g_lists.find(hwnd))) draw_cursor_frame(hwnd, hps, *m);
    WinReleasePS(hps);
  }
  if (!(m = g_lists.find(hwnd)) || !focused(hwnd) || cursor == before.cursor) return;
  for (LONG i : {before.cursor, cursor})
    if (item_shown(hwnd, *m, i)) {
      RECTL row = item_rect(hwnd, *m, i);
      WinInvalidateRect(hwnd, &row, FALSE);
    }
}

void keep_visible(HWND hwnd, ListModel& m, LONG index) {
  LONG rows = rows_visible(hwnd, m);
  LONG old = m.top;
  if (index < m.top) m.top = index;
  if (index >= m.top + rows) m.top = index - rows + 1;
  if (m.top == old) return;
  update_bars(hwnd);
  notify(hwnd, LN_SCROLL);
}

}  // namespace

ULONG list_item_limit() {
  ULONG limit = g_item_limit.load();
  return limit ? limit : 32767;
}

// ---- The model ----

LONG ListModel::insert(LONG at, const std::string& text) {
  if (items.size() >= list_item_limit()) return LIT_MEMERROR;
  LONG n = LONG(items.size());
  LONG index;
  if (at == LIT_END) {
    index = n;
  } else if (at == LIT_SORTASCENDING || at == LIT_SORTDESCENDING) {
    bool asc = at == LIT_SORTASCENDING;
    index = 0;
    while (index < n && (asc ? items[index].text <= text : items[index].text >= text)) ++index;
  } else if (at >= 0 && at <= n) {
    index = at;
  } else {
    return LIT_ERROR;
  }
  items.insert(items.begin() + index, Item{text, 0, false});
  if (cursor >= index && cursor >= 0 && n > 0) ++cursor;
  return index;
}

LONG ListModel::remove(LONG index) {
  if (index < 0 || index >= LONG(items.size())) return LIT_ERROR;
  items.erase(items.begin() + index);
  LONG n = LONG(items.size());
  if (cursor > index || cursor >= n) --cursor;
  if (top > index || top >= n) top = std::max<LONG>(0, top - 1);
  return n;
}

void ListModel::clear() {
  items.clear();
  top = 0;
  cursor = -1;
  anchor = -1;
}

LONG ListModel::selection_after(LONG start, bool multi) const {
  LONG from = (!multi || start == LIT_FIRST) ? 0 : start + 1;
  if (from < 0) return LIT_NONE;
  for (LONG i = from; i < LONG(items.size()); ++i)
    if (items[i].selected) return i;
  return LIT_NONE;
}

LONG ListModel::search(USHORT flags, LONG start, const std::string& what) const {
  LONG n = LONG(items.size());
  if (n == 0) return LIT_NONE;
  if (start != LIT_FIRST && (start < 0 || start >= n)) return LIT_ERROR;
  bool cs = flags & LSS_CASESENSITIVE;
  auto fold = [cs](std::string s) {
    if (!cs)
      for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
  };
  std::string key = fold(what);
  LONG from = start == LIT_FIRST ? 0 : start + 1;
  for (LONG k = 0; k < n; ++k) {
    LONG i = (from + k) % n;
    std::string t = fold(items[i].text);
    bool hit = (flags & LSS_SUBSTRING)  ? t.find(key) != std::string::npos
               : (flags & LSS_PREFIX) ? t.compare(0, key.size(), key) == 0
                                      : t == key;
    if (hit) return i;
  }
  return LIT_NONE;
}

bool list_data_message(ListModel& m, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT& result, bool& changed) {
  auto answer = [&](MRESULT r) {
    result = r;
    return true;
  };
  switch (msg) {
    case LM_QUERYITEMCOUNT:
      return answer(MRFROMLONG(m.items.size()));
    case LM_INSERTITEM: {
      const char* text = static_cast<const char*>(mp2);
      LONG r = m.insert(LONG(SHORT(SHORT1FROMMP(mp1))), text ? text : "");
      if (r >= 0) changed = true;
      return answer(MRFROMLONG(r));
    }
    case LM_INSERTMULTITEMS: {
      // Inserted one after another from the index (sorted: each in its place);
      // the answer is how many went in before the limit stopped them.
      auto* info = static_cast<const LBOXINFO*>(mp1);
      auto* texts = static_cast<const char* const*>(mp2);
      if (!info) return answer(MRFROMLONG(0));
      LONG at = info->lItemIndex;
      LONG n = LONG(m.items.size());
      if (at != LIT_END && at != LIT_SORTASCENDING && at != LIT_SORTDESCENDING && (at < 0 || at > n))
        return answer(MRFROMLONG(0));
      LONG done = 0;
      for (ULONG k = 0; k < info->ulItemCount; ++k) {
        const char* text = texts ? texts[k] : nullptr;
        LONG r = m.insert(at, text ? text : "");
        if (r < 0) break;
        ++done;
        if (at >= 0) at = r + 1;
      }
      if (done) changed = true;
      return answer(MRFROMLONG(done));
    }
    case LM_DELETEITEM: {
      LONG r = m.remove(LONG(SHORT(SHORT1FROMMP(mp1))));
      if (r >= 0) changed = true;
      return answer(MRFROMLONG(r));
    }
    case LM_DELETEALL:
      m.clear();
      changed = true;
      return answer(MRFROMSHORT(TRUE));
    case LM_SETITEMTEXT: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (i < 0 || i >= LONG(m.items.size())) return answer(MRFROMSHORT(FALSE));
      const char* text = static_cast<const char*>(mp2);
      m.items[i].text = text ? text : "";
      changed = true;
      return answer(MRFROMSHORT(TRUE));
    }
    case LM_QUERYITEMTEXTLENGTH: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (i < 0 || i >= LONG(m.items.size())) return answer(MRFROMLONG(LIT_ERROR));
      return answer(MRFROMLONG(m.items[i].text.size()));
    }
    case LM_QUERYITEMTEXT: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      LONG cch = SHORT2FROMMP(mp1);
      char* buf = static_cast<char*>(mp2);
      if (i < 0 || i >= LONG(m.items.size()) || !buf || cch <= 0) {
        if (buf && cch > 0) buf[0] = 0;
        return answer(MRFROMLONG(0));
      }
      const std::string& t = m.items[i].text;
      size_t n = std::min<size_t>(t.size(), size_t(cch - 1));
      std::memcpy(buf, t.data(), n);
      buf[n] = 0;
      return answer(MRFROMLONG(n));
    }
    case LM_SETITEMHANDLE: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (i < 0 || i >= LONG(m.items.size())) return answer(MRFROMSHORT(FALSE));
      m.items[i].handle = LONGFROMMP(mp2);
      return answer(MRFROMSHORT(TRUE));
    }
    case LM_QUERYITEMHANDLE: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (i < 0 || i >= LONG(m.items.size())) return answer(MRFROMLONG(0));
      return answer(MRFROMLONG(m.items[i].handle));
    }
    case LM_SEARCHSTRING: {
      const char* text = static_cast<const char*>(mp2);
      return answer(MRFROMLONG(m.search(SHORT1FROMMP(mp1), LONG(SHORT(SHORT2FROMMP(mp1))), text ? text : "")));
    }
    default:
      return false;
  }
}

// ---- Messages that change the selection ----

namespace {

// Selects or deselects one item (LIT_NONE: every item off) and tells the owner.
MRESULT select(HWND hwnd, LONG index, bool on) {
  ListModel* m = g_lists.find(hwnd);
  if (!m) return nullptr;
  bool multi = multiple(hwnd);
  SelectionBefore before = selection_before(*m);
  if (index == LIT_NONE) {
    for (auto& it : m->items) it.selected = false;
  } else {
    if (index < 0 || index >= LONG(m->items.size())) return MRFROMSHORT(FALSE);
    if (on && !multi)
      for (auto& it : m->items) it.selected = false;
    m->items[index].selected = on;
    m->cursor = index;
    if (on) keep_visible(hwnd, *m, index);
  }
  show_selection_change(hwnd, before);
  notify(hwnd, LN_SELECT);
  return MRFROMSHORT(TRUE);
}

void select_all(HWND hwnd, bool on) {
  ListModel* m = g_lists.find(hwnd);
  if (!m) return;
  SelectionBefore before = selection_before(*m);
  for (auto& it : m->items) it.selected = on;
  show_selection_change(hwnd, before);
  notify(hwnd, LN_SELECT);
}

// Extended selection: exactly the items from the anchor to index, or (alone)
// just the one item, which becomes the anchor. The owner hears LN_SELECT.
void select_range(HWND hwnd, LONG index, bool from_anchor) {
  ListModel* m = g_lists.find(hwnd);
  if (!m || index < 0 || index >= LONG(m->items.size())) return;
  SelectionBefore before = selection_before(*m);
  if (!from_anchor || m->anchor < 0 || m->anchor >= LONG(m->items.size())) m->anchor = index;
  LONG lo = std::min(m->anchor, index), hi = std::max(m->anchor, index);
  for (LONG i = 0; i < LONG(m->items.size()); ++i) m->items[i].selected = i >= lo && i <= hi;
  m->cursor = index;
  keep_visible(hwnd, *m, index);
  show_selection_change(hwnd, before);
  notify(hwnd, LN_SELECT);
}

// Moves the cursor (and in single selection the selection) to an item.
void move_to(HWND hwnd, LONG index, bool shift = false) {
  ListModel* m = g_lists.find(hwnd);
  if (!m || m->items.empty()) return;
  index = std::clamp<LONG>(index, 0, LONG(m->items.size()) - 1);
  if (extended(hwnd)) {
    select_range(hwnd, index, shift);
    return;
  }
  if (multiple(hwnd)) {
    m->cursor = index;
    keep_visible(hwnd, *m, index);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return;
  }
  select(hwnd, index, true);
}

MRESULT on_char(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  ListBoxModel* m = g_lists.find(hwnd);
  Key k = key_of(mp1, mp2);
  if (!m || !k.down()) return MRFROMSHORT(FALSE);
  bool multi = multiple(hwnd);
  if (k.ctrl() && k.chr() && (k.ch == '/' || k.ch == '\\')) {
    if (multi) select_all(hwnd, k.ch == '/');
    return MRFROMSHORT(TRUE);
  }
  if (k.virt()) {
    LONG page = rows_visible(hwnd, *m);
    LONG cur = m->cursor;
    switch (k.vk) {
      case VK_UP: move_to(hwnd, cur < 0 ? 0 : cur - 1, k.shift()); return MRFROMSHORT(TRUE);
      case VK_DOWN: move_to(hwnd, cur + 1, k.shift()); return MRFROMSHORT(TRUE);
      case VK_HOME: move_to(hwnd, 0, k.shift()); return MRFROMSHORT(TRUE);
      case VK_END: move_to(hwnd, LONG(m->items.size()) - 1, k.shift()); return MRFROMSHORT(TRUE);
      case VK_PAGEUP: move_to(hwnd, cur - page, k.shift()); return MRFROMSHORT(TRUE);
      case VK_PAGEDOWN: move_to(hwnd, cur + page, k.shift()); return MRFROMSHORT(TRUE);
      case VK_LEFT:
      case VK_RIGHT:
        // With a horizontal bar the arrows scroll the rows sideways a step.
        if (!m->hbar) break;
        WinSendMsg(hwnd, WM_HSCROLL, nullptr, MPFROM2SHORT(0, k.vk == VK_LEFT ? SB_LINELEFT : SB_LINERIGHT));
        return MRFROMSHORT(TRUE);
      case VK_SPACE:
        if (multi && cur >= 0 && cur < LONG(m->items.size())) select(hwnd, cur, !m->items[cur].selected);
        return MRFROMSHORT(TRUE);
      case VK_ENTER:
      case VK_NEWLINE:
        notify(hwnd, LN_ENTER);
        return MRFROMSHORT(TRUE);
      default:
        break;
    }
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch > ' ') {
    // The next item after the cursor beginning with the character, wrapping.
    LONG n = LONG(m->items.size());
    char want = char(std::toupper(k.ch & 0xFF));
    for (LONG s = 1; s <= n; ++s) {
      LONG i = (std::max<LONG>(m->cursor, -1) + s + n) % n;
      const std::string& t = m->items[i].text;
      if (!t.empty() && std::toupper((unsigned char)t[0]) == (unsigned char)want) {
        move_to(hwnd, i);
        return MRFROMSHORT(TRUE);
      }
    }
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

}  // namespace

MRESULT EXPENTRY listbox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ListModel* m = g_lists.find(hwnd);
  if (!m && msg != WM_CREATE) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  bool changed_data = false;
  if (MRESULT r; m && list_data_message(*m, msg, mp1, mp2, r, changed_data)) {
    if (changed_data) {
      // An item inserted alone is measured alone: long lists are filled so.
      if (ListBoxModel* lb = g_lists.find(hwnd); lb && lb->hbar) {
        auto at = size_t(LONGFROMMR(r));
        lb->widest = msg == LM_INSERTITEM ? std::max(lb->widest, widest_text(hwnd, *lb, at, at + 1))
                                          : widest_text(hwnd, *lb, 0, lb->items.size());
      }
      update_bars(hwnd);
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return r;
  }
  switch (msg) {
    case WM_CREATE: {
      ListBoxModel* made = g_lists.create(hwnd);
      take_pres_colours(hwnd, made->fore, made->back);
      made->vbar = WinCreateWindow(hwnd, WC_SCROLLBAR, nullptr, SBS_VERT | WS_VISIBLE | WS_DISABLED, 0, 0, 0, 0, hwnd,
                                   HWND_TOP, 0, nullptr, nullptr);
      if (style_of(hwnd) & LS_HORZSCROLL)
        made->hbar = WinCreateWindow(hwnd, WC_SCROLLBAR, nullptr, SBS_HORZ | WS_VISIBLE | WS_DISABLED, 0, 0, 0, 0,
                                     hwnd, HWND_TOP, 0, nullptr, nullptr);
      // An owner-drawn list asks its owner how high its rows are (0: as usual).
      HWND owner = WinQueryWindow(hwnd, QW_OWNER);
      if ((style_of(hwnd) & LS_OWNERDRAW) && owner) {
        USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
        LONG height = SHORT(SHORT1FROMMR(WinSendMsg(owner, WM_MEASUREITEM, MPFROMSHORT(id), MPFROMSHORT(0))));
        if (ListModel* made = g_lists.find(hwnd); made && height > 0) made->item_height = height;
      }
      return nullptr;
    }
    case WM_DESTROY:
      g_lists.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(0);
    case LM_SELECTITEM:
      return select(hwnd, LONG(SHORT(SHORT1FROMMP(mp1))), SHORT1FROMMP(mp2) != 0);
    case LM_QUERYSELECTION: {
      LONG start = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (start == LIT_CURSOR) return MRFROMLONG(m->cursor < 0 ? LIT_NONE : m->cursor);
      return MRFROMLONG(m->selection_after(start, multiple(hwnd)));
    }
    case WM_SIZE:
      place_bars(hwnd);
      return nullptr;
    case WM_VSCROLL: {
      // The bar and the wheel: the rows move, the selection stays; the last
      // row stops at the bottom (or where the program put the top).
      LONG rows = rows_visible(hwnd, *m);
      LONG last_top = std::max<LONG>({0, LONG(m->items.size()) - rows, m->top});
      LONG top = std::clamp<LONG>(scrolled_to(SHORT2FROMMP(mp2), SHORT(SHORT1FROMMP(mp2)), m->top, rows), 0, last_top);
      if (top != m->top) WinSendMsg(hwnd, LM_SETTOPINDEX, MPFROMSHORT(top), nullptr);
      return nullptr;
    }
    case WM_HSCROLL: {
      ListBoxModel* lb = g_lists.find(hwnd);
      if (!lb || !lb->hbar) return nullptr;
      RECTL r = rows_area(hwnd);
      LONG shown = std::max<LONG>(1, (r.xRight - r.xLeft) / kColumn), all = (lb->widest + kColumn - 1) / kColumn;
      LONG left = std::clamp<LONG>(scrolled_to(SHORT2FROMMP(mp2), SHORT(SHORT1FROMMP(mp2)), lb->left, shown), 0,
                                   std::max<LONG>(0, all - shown));
      if (left != lb->left) {
        lb->left = left;
        update_bars(hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return nullptr;
    }
    case LM_QUERYTOPINDEX:
      return MRFROMLONG(m->items.empty() ? LIT_NONE : m->top);
    case LM_SETTOPINDEX: {
      LONG i = LONG(SHORT(SHORT1FROMMP(mp1)));
      if (i < 0 || i >= LONG(m->items.size())) return MRFROMSHORT(FALSE);
      if (i != m->top) {
        m->top = i;
        update_bars(hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        notify(hwnd, LN_SCROLL);
      }
      return MRFROMSHORT(TRUE);
    }
    case LM_SETITEMHEIGHT: {
      LONG height = LONG(LONGFROMMP(mp1));
      if (height <= 0 || height > 0x7FFF) return MRFROMSHORT(FALSE);
      m->item_height = height;
      update_bars(hwnd);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case WM_CHAR:
      return on_char(hwnd, mp1, mp2);
    case WM_BUTTON1DOWN: {
      WinSetFocus(HWND_DESKTOP, hwnd);
      m = g_lists.find(hwnd);
      if (!m) return MRFROMSHORT(TRUE);
      LONG row = row_at(hwnd, *m, SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)));
      if (row < 0) return MRFROMSHORT(TRUE);
      // A click toggles in multiple selection and selects in single selection;
      // in extended selection Ctrl toggles and Shift selects from the anchor.
      USHORT keys = SHORT2FROMMP(mp2);
      if (extended(hwnd)) {
        if (keys & KC_CTRL) {
          m->anchor = row;
          select(hwnd, row, !m->items[row].selected);
        } else {
          select_range(hwnd, row, (keys & KC_SHIFT) != 0);
        }
      } else if (multiple(hwnd))
        select(hwnd, row, !m->items[row].selected);
      else
        select(hwnd, row, true);
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1DBLCLK: {
      LONG row = row_at(hwnd, *m, SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)));
      if (row >= 0) notify(hwnd, LN_ENTER);
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1UP:
      return MRFROMSHORT(TRUE);
    case WM_SETFOCUS:
      repaint_for_focus(hwnd, mp2);  // the focus frame comes and goes
      notify(hwnd, SHORT1FROMMP(mp2) ? LN_SETFOCUS : LN_KILLFOCUS);
      return nullptr;
    case WM_PRESPARAMCHANGED:
      take_pres_colour(hwnd, LONGFROMMP(mp1), m->fore, m->back);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_PAINT: {
      // The rows from the top index down (in the list's own font), the
      // selected ones highlighted (or drawn by the owner), and the cursored
      // one framed while focused.
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      use_pres_font(hwnd, hps);
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      paint_fill(hps, r, m->back);
      for (LONG i = std::max<LONG>(0, m->top);; ++i) {
        if (!(m = g_lists.find(hwnd)) || i >= LONG(m->items.size()) ||
            item_rect(hwnd, *m, i).yTop <= rows_area(hwnd).yBottom)
          break;
        draw_item(hwnd, hps, *m, i, m->items[size_t(i)].selected);
      }
      if ((m = g_lists.find(hwnd))) draw_cursor_frame(hwnd, hps, *m);
      // The corner where the two bars meet.
      if (style_of(hwnd) & LS_HORZSCROLL) {
        RECTL rows = rows_area(hwnd);
        paint_fill(hps, RECTL{rows.xRight, r.yBottom, r.xRight, rows.yBottom}, SYSCLR_BUTTONMIDDLE);
      }
      paint_frame(hps, r, SYSCLR_BUTTONDARK);
      WinEndPaint(hps);
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls

OS2API void PmSetListBoxItemLimit(ULONG limit) { pm::controls::g_item_limit = limit; }
