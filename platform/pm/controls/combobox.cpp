// The combo box: a list model and an entry text. The window text is the
// selected item's text (a drop-down list shows nothing else); selecting
// tells the owner CBN_LBSELECT, Enter CBN_ENTER, showing the list CBN_SHOWLIST.
// The kinds with an entry field (simple and drop-down) keep a cursor and a
// selection in their text of their own, moved and extended by the keys and
// set by a click or EM_SETSEL; what is typed replaces the selection and
// tells the owner CBN_EFCHANGE. Text put in from the list or from outside
// leaves the cursor after it. A disabled combo box draws its field grey on
// the dialog's grey and takes neither typing nor the keys that choose.
// Its list and entry field are also reachable as the children CBID_LIST and
// CBID_EDIT: hidden windows that pass their list, entry and text messages to
// the combo box, so both ways of addressing it act on one state. The list of
// a drop-down kind opens as a window of the desktop below the field and is
// tracked while it shows: a click on a row selects it, Enter, Esc or a click
// anywhere else closes it. When the items overflow its eight rows it has a
// vertical scroll bar at its right; since the list takes the mouse while it
// shows, it hands the bar the presses on it and what follows them.
#include <algorithm>
#include <atomic>
#include <cctype>

#include "../core/pm_internal.h"
#include "clipboard_text.h"
#include "control_paint.h"
#include "control_util.h"
#include "listbox_model.h"

namespace pm::controls {

namespace {

struct ComboModel {
  ListModel list;
  std::string text;
  ULONG limit = 32;
  LONG anchor = 0;  // the entry's selection runs between anchor and cursor
  LONG cursor = 0;
  bool showing = false;
  HWND drop = 0;          // the drop-down list's window while it exists
  HWND bar = 0;           // its vertical scroll bar, shown when the items overflow it
  bool bar_held = false;  // button 1 went down on the bar: the mouse is the bar's until it is let go
  LONG lo() const { return std::min(anchor, cursor); }
  LONG hi() const { return std::max(anchor, cursor); }
};

// Outlives the windows that the end of the process destroys.
ModelTable<ComboModel>& g_combos = *new ModelTable<ComboModel>;

void keep_text(HWND hwnd, ComboModel& m) {
  LONG n = LONG(m.text.size());
  m.anchor = std::clamp<LONG>(m.anchor, 0, n);
  m.cursor = std::clamp<LONG>(m.cursor, 0, n);
  store_text(hwnd, m.text);
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

// New text from the list or from outside: the cursor after it.
void set_text(HWND hwnd, ComboModel& m, const std::string& text) {
  m.text = text.substr(0, m.limit);
  m.anchor = m.cursor = LONG(m.text.size());
  keep_text(hwnd, m);
}

// Replaces the entry's selection with s and tells the owner; false when the
// limit refuses it.
bool replace_selection(HWND hwnd, ComboModel& m, const std::string& s) {
  LONG lo = m.lo(), hi = m.hi();
  if (m.text.size() - size_t(hi - lo) + s.size() > m.limit) return false;
  m.text.replace(size_t(lo), size_t(hi - lo), s);
  m.anchor = m.cursor = lo + LONG(s.size());
  keep_text(hwnd, m);
  notify(hwnd, CBN_EFCHANGE);
  return true;
}

bool enabled(HWND hwnd) { return !(style_of(hwnd) & WS_DISABLED); }
bool has_entry(HWND hwnd) { return !(style_of(hwnd) & CBS_DROPDOWNLIST); }

constexpr LONG kDropRows = 8;

// How many rows the list shows: a drop-down list up to eight, a simple
// combo box what fits below its field.
LONG visible_rows(HWND hwnd) {
  if (!(style_of(hwnd) & CBS_SIMPLE)) return kDropRows;
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  return std::max<LONG>(1, (r.yTop - r.yBottom - kRowHeight - 4) / kRowHeight);
}

// The top index within [0, items - rows]; true when it changed.
bool set_top(HWND hwnd, ComboModel& m, LONG top) {
  LONG last = std::max<LONG>(0, LONG(m.list.items.size()) - visible_rows(hwnd));
  top = std::clamp<LONG>(top, 0, last);
  if (top == m.list.top) return false;
  m.list.top = top;
  if (m.bar) WinSendMsg(m.bar, SBM_SETPOS, MPFROMSHORT(top), nullptr);
  if (m.drop) WinInvalidateRect(m.drop, nullptr, FALSE);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return true;
}

// Scrolls the list so that row index shows.
void show_row(HWND hwnd, ComboModel& m, LONG index) {
  LONG rows = visible_rows(hwnd);
  if (index < m.list.top) set_top(hwnd, m, index);
  else if (index >= m.list.top + rows) set_top(hwnd, m, index - rows + 1);
}

// Selects one item (or none): the text follows, the list scrolls to it, the
// owner hears CBN_LBSELECT.
MRESULT select(HWND hwnd, LONG index, bool on) {
  ComboModel* m = g_combos.find(hwnd);
  if (!m) return nullptr;
  if (index != LIT_NONE && (index < 0 || index >= LONG(m->list.items.size()))) return MRFROMSHORT(FALSE);
  for (auto& it : m->list.items) it.selected = false;
  if (index != LIT_NONE && on) {
    m->list.items[index].selected = true;
    m->list.cursor = index;
    set_text(hwnd, *m, m->list.items[index].text);
    show_row(hwnd, *m, index);
  }
  notify(hwnd, CBN_LBSELECT);
  return MRFROMSHORT(TRUE);
}

// The classes' own procedures, under the children.
std::atomic<PFNWP> g_list_proc{nullptr};
std::atomic<PFNWP> g_entry_proc{nullptr};

bool list_message(ULONG msg) { return msg >= LM_QUERYITEMCOUNT && msg <= LM_INSERTMULTITEMS; }
bool entry_message(ULONG msg) {
  return (msg >= EM_QUERYCHANGED && msg <= EM_SETINSERTMODE) || msg == WM_SETWINDOWPARAMS ||
         msg == WM_QUERYWINDOWPARAMS;
}

MRESULT EXPENTRY child_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  bool is_list = WinQueryWindowUShort(hwnd, QWS_ID) == CBID_LIST;
  if (is_list ? list_message(msg) : entry_message(msg)) {
    HWND combo = WinQueryWindow(hwnd, QW_PARENT);
    if (g_combos.find(combo)) return WinSendMsg(combo, msg, mp1, mp2);
  }
  PFNWP own = is_list ? g_list_proc.load() : g_entry_proc.load();
  return own ? own(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void make_child(HWND combo, PCSZ cls, USHORT id, std::atomic<PFNWP>& own) {
  HWND child = WinCreateWindow(combo, cls, nullptr, 0, 0, 0, 0, 0, combo, HWND_BOTTOM, id, nullptr, nullptr);
  if (!child) return;
  PFNWP old = WinSubclassWindow(child, child_proc);
  if (old != child_proc) own = old;
}

LONG current(const ComboModel& m) { return m.list.selection_after(LIT_FIRST, false); }

constexpr char kDropClass[] = "#ComboDrop";

// The field across the top of the combo box, in its coordinates.
RECTL field_rect(HWND hwnd) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  return RECTL{r.xLeft, r.yTop - kRowHeight - 4, r.xRight, r.yTop};
}

// Where the field's text stands: inset from its frame as an entry field's
// with a margin, left of the drop button.
RECTL text_rect(HWND hwnd) {
  constexpr LONG kInset = 4;
  RECTL f = field_rect(hwnd);
  return RECTL{f.xLeft + kInset, f.yBottom, std::max(f.xLeft + kInset, f.xRight - kRowHeight - kInset), f.yTop};
}

// The characters [first, last) of the text the field shows: from as far
// left as keeps the character at the cursor (or the cursor after the end)
// in a room of `room` pels, running on while they fit.
struct Shown {
  LONG first, last;
};
Shown shown_part(const Advances& adv, const std::string& text, LONG cursor, LONG room) {
  LONG n = LONG(text.size());
  cursor = std::clamp<LONG>(cursor, 0, n);
  LONG first = cursor, used = cursor < n ? adv.of(text[size_t(cursor)]) : 0;
  while (first > 0 && used + adv.of(text[size_t(first - 1)]) <= room) used += adv.of(text[size_t(--first)]);
  LONG last = std::min(n, cursor + 1);
  while (last < n && used + adv.of(text[size_t(last)]) <= room) used += adv.of(text[size_t(last++)]);
  return Shown{first, last};
}

// The character boundary of the shown text nearest to x (combo box
// coordinates): where a click puts the cursor.
LONG cursor_at(HWND hwnd, const ComboModel& m, LONG x) {
  HPS hps = WinGetPS(hwnd);
  const Advances adv(hps);
  WinReleasePS(hps);
  RECTL t = text_rect(hwnd);
  Shown sh = shown_part(adv, m.text, m.cursor, t.xRight - t.xLeft);
  LONG at = sh.first, left = t.xLeft;
  while (at < sh.last) {
    LONG w = adv.of(m.text[size_t(at)]);
    if (x < left + w / 2) break;
    left += w;
    ++at;
  }
  return at;
}

void close_drop(HWND combo) {
  ComboModel* m = g_combos.find(combo);
  if (!m || !m->showing) return;
  m->showing = false;
  m->bar_held = false;
  HWND drop = m->drop;
  track_window(drop, false);
  WinShowWindow(drop, FALSE);
  WinInvalidateRect(combo, nullptr, FALSE);
}

// Where the list's rows end on the right: at its border, or at the scroll
// bar while it shows.
LONG rows_right(const ComboModel& m, const RECTL& r) {
  SWP bar{};
  if (m.bar && WinIsWindowVisible(m.bar) && WinQueryWindowPos(m.bar, &bar)) return bar.x;
  return r.xRight - 1;
}

bool on_bar(const ComboModel& m, LONG x, LONG y) {
  SWP bar{};
  return m.bar && WinIsWindowVisible(m.bar) && WinQueryWindowPos(m.bar, &bar) && x >= bar.x && x < bar.x + bar.cx &&
         y >= bar.y && y < bar.y + bar.cy;
}

// A mouse message of the list, in the bar's coordinates.
void to_bar(const ComboModel& m, ULONG msg, MPARAM mp1) {
  SWP bar{};
  if (!m.bar || !WinQueryWindowPos(m.bar, &bar)) return;
  LONG x = SHORT(SHORT1FROMMP(mp1)) - bar.x, y = SHORT(SHORT2FROMMP(mp1)) - bar.y;
  WinSendMsg(m.bar, msg, MPFROM2SHORT(SHORT(x), SHORT(y)), nullptr);
}

MRESULT EXPENTRY drop_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND combo = WinQueryWindow(hwnd, QW_OWNER);
  ComboModel* m = g_combos.find(combo);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  switch (msg) {
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      paint_fill(hps, r, SYSCLR_ENTRYFIELD);
      LONG n = LONG(m->list.items.size()), right = rows_right(*m, r);
      // The rows from the top index that fit whole; the rest are scrolled away.
      for (LONG i = std::max<LONG>(0, m->list.top), y = r.yTop - 1; i < n && y - kRowHeight >= r.yBottom;
           ++i, y -= kRowHeight)
        paint_row(hps, m->list.items[size_t(i)].text, RECTL{r.xLeft + 1, y - kRowHeight, right, y},
                  m->list.items[size_t(i)].selected);
      paint_frame(hps, r, SYSCLR_BUTTONDARK);
      WinEndPaint(hps);
      return nullptr;
    }
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
      LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
      if (on_bar(*m, x, y)) {
        // A second press on an arrow scrolls again, as a double click is two clicks.
        m->bar_held = true;
        to_bar(*m, WM_BUTTON1DOWN, mp1);
        return MRFROMSHORT(TRUE);
      }
      bool inside = x >= r.xLeft && x < rows_right(*m, r) && y >= r.yBottom && y < r.yTop - 1;
      LONG row = inside ? std::max<LONG>(0, m->list.top) + (r.yTop - 1 - y) / kRowHeight : -1;
      if (row >= 0 && row < LONG(m->list.items.size())) select(combo, row, true);
      close_drop(combo);
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1UP:
    case WM_MOUSEMOVE:
      if (m->bar_held) {
        if (msg == WM_BUTTON1UP) m->bar_held = false;
        to_bar(*m, msg, mp1);
      }
      return MRFROMSHORT(TRUE);
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
      return MRFROMSHORT(TRUE);
    case WM_VSCROLL: {
      // The wheel and the scroll bar: the rows move, the selection stays.
      set_top(combo, *m, scrolled_to(SHORT2FROMMP(mp2), SHORT(SHORT1FROMMP(mp2)), m->list.top, visible_rows(combo)));
      return nullptr;
    }
    case WM_CHAR: {
      // The keys belong to the combo box; Esc and Enter also close the list.
      Key k = key_of(mp1, mp2);
      if (k.down() && k.virt() && (k.vk == VK_ESC || k.vk == VK_ENTER || k.vk == VK_NEWLINE)) close_drop(combo);
      if (k.down() && k.virt() && k.vk == VK_ESC) return MRFROMSHORT(TRUE);
      MRESULT res = WinSendMsg(combo, WM_CHAR, mp1, mp2);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return res;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Opens the list below the field: as wide as the combo box, up to eight
// rows, with the scroll bar inside its right border when there are more.
void open_drop(HWND combo, ComboModel& m) {
  if (!m.drop) {
    WinRegisterClass(0, kDropClass, drop_proc, CS_SAVEBITS, 0);
    m.drop = WinCreateWindow(HWND_DESKTOP, kDropClass, nullptr, 0, 0, 0, 0, 0, combo, HWND_TOP, 0, nullptr, nullptr);
    if (!(m.drop)) return;
    m.bar = WinCreateWindow(m.drop, WC_SCROLLBAR, nullptr, SBS_VERT, 0, 0, 0, 0, m.drop, HWND_TOP, 0, nullptr,
                            nullptr);
  }
  RECTL f = field_rect(combo);
  POINTL corner{f.xLeft, f.yBottom};
  WinMapWindowPoints(combo, HWND_DESKTOP, &corner, 1);
  LONG n = LONG(m.list.items.size()), rows = std::clamp<LONG>(n, 1, kDropRows);
  LONG cx = f.xRight - f.xLeft, cy = rows * kRowHeight + 2, y = std::max<LONG>(0, corner.y - cy);
  if (m.bar) {
    LONG bar_cx = std::min<LONG>(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL), cx / 2);
    bool overflows = n > kDropRows;
    WinSetWindowPos(m.bar, HWND_TOP, cx - 1 - bar_cx, 1, bar_cx, cy - 2, SWP_MOVE | SWP_SIZE);
    set_scroll_bar(m.bar, m.list.top, n - rows, rows, n);
    WinShowWindow(m.bar, overflows);
  }
  WinSetWindowPos(m.drop, HWND_TOP, corner.x, y, cx, cy, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  WinInvalidateRect(m.drop, nullptr, FALSE);
  track_window(m.drop, true);
}

// Keys a disabled combo box takes no notice of and passes on to nobody:
// what would choose an item or edit the text. A letter is not a mnemonic of
// the dialog holding it; Tab, Enter, Esc and the function keys go on.
bool refused_while_disabled(const Key& k) {
  if (k.chr() && !k.ctrl() && !k.alt()) return true;
  if (!k.virt()) return false;
  switch (k.vk) {
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_HOME: case VK_END:
    case VK_PAGEUP: case VK_PAGEDOWN: case VK_BACKSPACE: case VK_DELETE: case VK_INSERT:
      return true;
    default:
      return false;
  }
}

// The editing keys of the entry: the cursor moves (Shift extends the
// selection), Backspace and Delete take the selection or one character.
// False for keys that are not the entry's.
bool entry_key(HWND hwnd, ComboModel& m, const Key& k) {
  LONG n = LONG(m.text.size());
  auto move = [&](LONG to) {
    m.cursor = std::clamp<LONG>(to, 0, n);
    if (!k.shift()) m.anchor = m.cursor;
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return true;
  };
  switch (k.vk) {
    case VK_LEFT: return move(m.cursor - 1);
    case VK_RIGHT: return move(m.cursor + 1);
    case VK_HOME: return move(0);
    case VK_END: return move(n);
    case VK_BACKSPACE:
    case VK_DELETE:
      if (m.lo() == m.hi()) {
        if (k.vk == VK_BACKSPACE && m.cursor > 0) m.anchor = m.cursor - 1;
        if (k.vk == VK_DELETE && m.cursor < n) m.anchor = m.cursor + 1;
      }
      if (m.lo() != m.hi()) replace_selection(hwnd, m, "");
      return true;
    default:
      return false;
  }
}

MRESULT on_char(HWND hwnd, ComboModel& m, MPARAM mp1, MPARAM mp2) {
  Key k = key_of(mp1, mp2);
  if (!k.down()) return MRFROMSHORT(FALSE);
  if (!enabled(hwnd) && refused_while_disabled(k)) return MRFROMSHORT(TRUE);
  LONG n = LONG(m.list.items.size());
  LONG cur = current(m);
  // Home and End belong to the list while it shows as a drop-down, else to
  // the entry of the kinds that have one.
  const bool list_keys = m.showing || !has_entry(hwnd);
  if (k.virt()) {
    switch (k.vk) {
      case VK_UP:
        if (n) select(hwnd, std::max<LONG>(0, cur - 1), true);
        return MRFROMSHORT(TRUE);
      case VK_DOWN:
        if (k.alt()) {
          WinSendMsg(hwnd, CBM_SHOWLIST, MPFROMSHORT(!m.showing), nullptr);
          return MRFROMSHORT(TRUE);
        }
        if (n) select(hwnd, std::min<LONG>(n - 1, cur + 1), true);
        return MRFROMSHORT(TRUE);
      case VK_ENTER:
      case VK_NEWLINE:
        notify(hwnd, CBN_ENTER);
        return MRFROMSHORT(TRUE);
      case VK_HOME:
      case VK_END:
        if (!list_keys) break;
        [[fallthrough]];
      case VK_PAGEUP:
      case VK_PAGEDOWN: {
        // While the list shows: a page of its rows, or its ends.
        if (!m.showing && !(style_of(hwnd) & CBS_SIMPLE)) break;
        if (!n) return MRFROMSHORT(TRUE);
        LONG page = std::max<LONG>(1, visible_rows(hwnd) - 1);
        LONG to = k.vk == VK_HOME ? 0 : k.vk == VK_END ? n - 1 : k.vk == VK_PAGEUP ? cur - page : cur + page;
        select(hwnd, std::clamp<LONG>(to, 0, n - 1), true);
        return MRFROMSHORT(TRUE);
      }
      default:
        break;
    }
    if (has_entry(hwnd) && entry_key(hwnd, m, k)) return MRFROMSHORT(TRUE);
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch > ' ' && n && !has_entry(hwnd)) {
    // A drop-down list is chosen by letter.
    char want = char(std::toupper(k.ch & 0xFF));
    for (LONG s = 1; s <= n; ++s) {
      LONG i = (std::max<LONG>(cur, -1) + s + n) % n;
      const std::string& t = m.list.items[i].text;
      if (!t.empty() && std::toupper((unsigned char)t[0]) == (unsigned char)want) {
        select(hwnd, i, true);
        break;
      }
    }
    return MRFROMSHORT(TRUE);
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch >= ' ' && k.ch < 0x100 && has_entry(hwnd)) {
    // The editable kinds take the character in place of the selection;
    // overtype replaces the character under the cursor when nothing is selected.
    if (!WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) && m.lo() == m.hi() && m.cursor < LONG(m.text.size()))
      m.anchor = m.cursor + 1;
    if (!replace_selection(hwnd, m, std::string(1, char(k.ch)))) m.anchor = m.cursor;
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

// The field: the text across the top with the drop button at its right.
// A drop-down list highlights its text while it has the focus; the kinds
// with an entry show the part of their text that holds the cursor, the
// selection highlighted and, with the focus, the cursor as a bar. Disabled,
// the field is grey text on the dialog's grey, without highlight or cursor,
// and the button's arrow is grey.
void paint_field(HWND hwnd, HPS hps, const ComboModel& m) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  RECTL field{r.xLeft, r.yTop - kRowHeight - 4, r.xRight - kRowHeight, r.yTop};
  RECTL button{field.xRight, field.yBottom, r.xRight, r.yTop};
  RECTL t = text_rect(hwnd);
  const bool on = enabled(hwnd), focused = on && has_focus(hwnd);
  const LONG fore = on ? SYSCLR_WINDOWTEXT : SYSCLR_MENUDISABLEDTEXT;
  const LONG back = on ? SYSCLR_ENTRYFIELD : SYSCLR_DIALOGBACKGROUND;
  paint_fill(hps, field, back);
  paint_frame(hps, field, SYSCLR_BUTTONDARK);
  if (!has_entry(hwnd)) {
    if (focused) {
      paint_fill(hps, RECTL{field.xLeft + 1, field.yBottom + 1, field.xRight - 1, field.yTop - 1},
                 SYSCLR_HILITEBACKGROUND);
      paint_text(hps, m.text, t, SYSCLR_HILITEFOREGROUND, SYSCLR_HILITEBACKGROUND, DT_LEFT | DT_VCENTER);
    } else {
      paint_text(hps, m.text, t, fore, back, DT_LEFT | DT_VCENTER);
    }
  } else {
    const Advances adv(hps);
    const Shown sh = shown_part(adv, m.text, m.cursor, t.xRight - t.xLeft);
    paint_text(hps, m.text.substr(size_t(sh.first), size_t(sh.last - sh.first)), t, fore, back, DT_LEFT | DT_VCENTER);
    LONG lo = std::max(m.lo(), sh.first), hi = std::min(m.hi(), sh.last);
    if (on && lo < hi) {
      RECTL sel{t.xLeft + adv.of(m.text, size_t(sh.first), size_t(lo)), t.yBottom + 1,
                t.xLeft + adv.of(m.text, size_t(sh.first), size_t(hi)), t.yTop - 1};
      WinDrawText(hps, hi - lo, const_cast<PCH>(m.text.data() + lo), &sel, SYSCLR_HILITEFOREGROUND,
                  SYSCLR_HILITEBACKGROUND, DT_LEFT | DT_VCENTER | DT_ERASERECT);
    }
    if (focused) {
      LONG x = std::min(t.xLeft + adv.of(m.text, size_t(sh.first), size_t(std::max(m.cursor, sh.first))), t.xRight - 1);
      paint_cursor_bar(hps, x, t.yBottom + 2, t.yTop - 3, fore);
    }
  }
  paint_fill(hps, button, SYSCLR_BUTTONMIDDLE);
  paint_frame(hps, button, SYSCLR_BUTTONDARK);
  LONG mx = (button.xLeft + button.xRight) / 2, my = (button.yBottom + button.yTop) / 2;
  paint_line(hps, POINTL{mx - 4, my + 2}, POINTL{mx, my - 2}, fore);
  paint_line(hps, POINTL{mx, my - 2}, POINTL{mx + 4, my + 2}, fore);
  if (style_of(hwnd) & CBS_SIMPLE) {
    RECTL list{r.xLeft, r.yBottom, r.xRight, field.yBottom};
    paint_fill(hps, list, back);
    LONG n = LONG(m.list.items.size());
    for (LONG i = std::max<LONG>(0, m.list.top), y = list.yTop; i < n && y > list.yBottom; ++i, y -= kRowHeight)
      paint_row(hps, m.list.items[size_t(i)].text, RECTL{list.xLeft, y - kRowHeight, list.xRight, y},
                on && m.list.items[size_t(i)].selected, fore, back);
    paint_frame(hps, list, SYSCLR_BUTTONDARK);
  }
}

void copy_selection(const ComboModel& m) {
  if (m.lo() != m.hi()) put_clipboard_text(m.text.substr(size_t(m.lo()), size_t(m.hi() - m.lo())));
}

}  // namespace

MRESULT EXPENTRY combobox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    ComboModel* m = g_combos.create(hwnd);
    m->text = initial_text(hwnd);
    m->anchor = m->cursor = LONG(m->text.size());
    make_child(hwnd, WC_LISTBOX, CBID_LIST, g_list_proc);
    make_child(hwnd, WC_ENTRYFIELD, CBID_EDIT, g_entry_proc);
    return nullptr;
  }
  ComboModel* m = g_combos.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  MRESULT answer = nullptr;
  if (bool changed = false; list_data_message(m->list, msg, mp1, mp2, answer, changed)) {
    // An open list follows its items: its height and its scroll bar.
    if (changed && m->showing) open_drop(hwnd, *m);
    return answer;
  }
  switch (msg) {
    case WM_DESTROY:
      if (m->drop) {
        track_window(m->drop, false);
        WinDestroyWindow(m->drop);
      }
      g_combos.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_ENTRYFIELD);
    case LM_SELECTITEM:
      return select(hwnd, LONG(SHORT(SHORT1FROMMP(mp1))), SHORT1FROMMP(mp2) != 0);
    case LM_QUERYSELECTION:
      return MRFROMLONG(current(*m));
    case LM_QUERYTOPINDEX:
      return MRFROMLONG(m->list.items.empty() ? LIT_NONE : m->list.top);
    case LM_SETTOPINDEX:
      return MRFROMSHORT(TRUE);
    case EM_SETTEXTLIMIT:
      m->limit = SHORT1FROMMP(mp1);
      if (m->text.size() > m->limit) {
        m->text.resize(m->limit);
        keep_text(hwnd, *m);
      }
      return MRFROMSHORT(TRUE);
    case EM_QUERYSEL:
      return MRFROM2SHORT(m->lo(), m->hi());
    case EM_SETSEL:
      m->anchor = SHORT1FROMMP(mp1);
      m->cursor = SHORT2FROMMP(mp1);
      keep_text(hwnd, *m);
      return MRFROMSHORT(TRUE);
    case EM_COPY:
      copy_selection(*m);
      return MRFROMSHORT(TRUE);
    case EM_CUT:
    case EM_CLEAR:
      if (!has_entry(hwnd) || m->lo() == m->hi()) return MRFROMSHORT(FALSE);
      if (msg == EM_CUT) copy_selection(*m);
      replace_selection(hwnd, *m, "");
      return MRFROMSHORT(TRUE);
    case EM_PASTE: {
      std::string text;
      if (!has_entry(hwnd) || !get_clipboard_text(text)) return MRFROMSHORT(FALSE);
      // One line: the paste stops at the first line end.
      return MRFROMSHORT(replace_selection(hwnd, *m, text.substr(0, text.find_first_of("\r\n"))));
    }
    case WM_SETWINDOWPARAMS: {
      std::string text;
      if (!text_from_params(mp1, text)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      set_text(hwnd, *m, text);
      notify(hwnd, CBN_EFCHANGE);
      return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS:
      return answer_text_query(mp1, m->text);
    case CBM_SHOWLIST: {
      bool show = SHORT1FROMMP(mp1) != 0;
      if (style_of(hwnd) & CBS_SIMPLE) return MRFROMSHORT(TRUE);
      if (show != m->showing) {
        if (!show) {
          close_drop(hwnd);
          return MRFROMSHORT(TRUE);
        }
        m->showing = true;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        open_drop(hwnd, *m);
        notify(hwnd, CBN_SHOWLIST);
      }
      return MRFROMSHORT(TRUE);
    }
    case CBM_ISLISTSHOWING:
      return MRFROMSHORT(m->showing || (style_of(hwnd) & CBS_SIMPLE));
    case CBM_HILITE:
      return MRFROMSHORT(TRUE);
    case WM_CHAR:
      return on_char(hwnd, *m, mp1, mp2);
    case WM_BUTTON1DOWN: {
      WinSetFocus(HWND_DESKTOP, hwnd);
      // The drop button, or anywhere on the field of a drop-down list, opens
      // the list; a press on an entry's text puts the cursor there.
      LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
      RECTL f = field_rect(hwnd);
      bool on_field = y >= f.yBottom && y < f.yTop && x >= f.xLeft && x < f.xRight;
      bool on_button = on_field && x >= f.xRight - kRowHeight;
      if (!(m = g_combos.find(hwnd))) return MRFROMSHORT(TRUE);
      if (on_field && !on_button && has_entry(hwnd)) {
        m->anchor = m->cursor = cursor_at(hwnd, *m, x);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      } else if (!(style_of(hwnd) & CBS_SIMPLE) && (on_button || on_field)) {
        WinSendMsg(hwnd, CBM_SHOWLIST, MPFROMSHORT(TRUE), nullptr);
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_ENABLE:
      // The disabled look comes and goes; a list that shows closes.
      if (!SHORT1FROMMP(mp1)) close_drop(hwnd);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_SETFOCUS:
      repaint_for_focus(hwnd, mp2);  // the focus shows in the field
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_PAINT: {
      // The field; the list below it for a simple one (a drop-down's list is
      // a window of its own).
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      paint_field(hwnd, hps, *m);
      WinEndPaint(hps);
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
