// The combo box: a list model and an entry text. The window text is the
// selected item's text (a drop-down list shows nothing else); selecting
// tells the owner CBN_LBSELECT, Enter CBN_ENTER, showing the list CBN_SHOWLIST.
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
#include "control_paint.h"
#include "control_util.h"
#include "listbox_model.h"

namespace pm::controls {

namespace {

struct ComboModel {
  ListModel list;
  std::string text;
  ULONG limit = 32;
  bool showing = false;
  HWND drop = 0;          // the drop-down list's window while it exists
  HWND bar = 0;           // its vertical scroll bar, shown when the items overflow it
  bool bar_held = false;  // button 1 went down on the bar: the mouse is the bar's until it is let go
};

// Outlives the windows that the end of the process destroys.
ModelTable<ComboModel>& g_combos = *new ModelTable<ComboModel>;

void set_text(HWND hwnd, ComboModel& m, const std::string& text) {
  m.text = text.substr(0, m.limit);
  store_text(hwnd, m.text);
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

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

MRESULT on_char(HWND hwnd, ComboModel& m, MPARAM mp1, MPARAM mp2) {
  Key k = key_of(mp1, mp2);
  if (!k.down()) return MRFROMSHORT(FALSE);
  LONG n = LONG(m.list.items.size());
  LONG cur = current(m);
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
      case VK_PAGEUP:
      case VK_PAGEDOWN:
      case VK_HOME:
      case VK_END: {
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
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch > ' ' && n) {
    // A drop-down list is chosen by letter; the editable kinds take the text.
    if (style_of(hwnd) & CBS_DROPDOWNLIST) {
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
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch >= ' ' && k.ch < 0x100 && !(style_of(hwnd) & CBS_DROPDOWNLIST)) {
    if (m.text.size() < m.limit) {
      set_text(hwnd, m, m.text + char(k.ch));
      notify(hwnd, CBN_EFCHANGE);
    }
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

}  // namespace

MRESULT EXPENTRY combobox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    ComboModel* m = g_combos.create(hwnd);
    m->text = initial_text(hwnd);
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
      if (m->text.size() > m->limit) set_text(hwnd, *m, m->text);
      return MRFROMSHORT(TRUE);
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
      // The drop button, or anywhere on the field of a drop-down list, opens the list.
      LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
      RECTL f = field_rect(hwnd);
      bool on_field = y >= f.yBottom && y < f.yTop && x >= f.xLeft && x < f.xRight;
      bool on_button = on_field && x >= f.xRight - kRowHeight;
      if ((m = g_combos.find(hwnd)) && !(style_of(hwnd) & CBS_SIMPLE) &&
          (on_button || (on_field && (style_of(hwnd) & CBS_DROPDOWNLIST))))
        WinSendMsg(hwnd, CBM_SHOWLIST, MPFROMSHORT(TRUE), nullptr);
      return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the focus shows in the field
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_PAINT: {
      // The selected text in a field across the top with the drop button at
      // its right; the list below it while it shows (always, for a simple one).
      // With the focus, a drop-down list highlights its text and the kinds
      // with an entry field show the cursor after the text.
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      RECTL field{r.xLeft, r.yTop - kRowHeight - 4, r.xRight - kRowHeight, r.yTop};
      RECTL button{field.xRight, field.yBottom, r.xRight, r.yTop};
      RECTL t{field.xLeft + 2, field.yBottom, field.xRight - 2, field.yTop};
      bool focused = WinQueryFocus(HWND_DESKTOP) == hwnd, pick_only = (style_of(hwnd) & CBS_DROPDOWNLIST) != 0;
      paint_fill(hps, field, SYSCLR_ENTRYFIELD);
      paint_frame(hps, field, SYSCLR_BUTTONDARK);
      if (focused && pick_only) {
        paint_fill(hps, RECTL{field.xLeft + 1, field.yBottom + 1, field.xRight - 1, field.yTop - 1},
                   SYSCLR_HILITEBACKGROUND);
        paint_text(hps, m->text, t, SYSCLR_HILITEFOREGROUND, SYSCLR_HILITEBACKGROUND, DT_LEFT | DT_VCENTER);
      } else {
        paint_text(hps, m->text, t, SYSCLR_WINDOWTEXT, SYSCLR_ENTRYFIELD, DT_LEFT | DT_VCENTER);
      }
      if (focused && !pick_only) {
        LONG x = std::min(t.xLeft + Advances(hps).of(m->text, 0, m->text.size()), t.xRight - 1);
        paint_line(hps, POINTL{x, t.yBottom + 2}, POINTL{x, t.yTop - 3}, SYSCLR_WINDOWTEXT);
      }
      paint_fill(hps, button, SYSCLR_BUTTONMIDDLE);
      paint_frame(hps, button, SYSCLR_BUTTONDARK);
      LONG mx = (button.xLeft + button.xRight) / 2, my = (button.yBottom + button.yTop) / 2;
      paint_line(hps, POINTL{mx - 4, my + 2}, POINTL{mx, my - 2}, SYSCLR_WINDOWTEXT);
      paint_line(hps, POINTL{mx, my - 2}, POINTL{mx + 4, my + 2}, SYSCLR_WINDOWTEXT);
      if (style_of(hwnd) & CBS_SIMPLE) {
        RECTL list{r.xLeft, r.yBottom, r.xRight, field.yBottom};
        paint_fill(hps, list, SYSCLR_ENTRYFIELD);
        LONG n = LONG(m->list.items.size());
        for (LONG i = std::max<LONG>(0, m->list.top), y = list.yTop; i < n && y > list.yBottom; ++i, y -= kRowHeight)
          paint_row(hps, m->list.items[size_t(i)].text, RECTL{list.xLeft, y - kRowHeight, list.xRight, y},
                    m->list.items[size_t(i)].selected);
        paint_frame(hps, list, SYSCLR_BUTTONDARK);
      }
      WinEndPaint(hps);
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
