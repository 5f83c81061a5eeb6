// The entry field: one line of text with a limit, a selection and a cursor,
// read-only or editable, typed into in insert or overtype mode (the system
// value SV_INSERTMODE), with cut, copy and paste through the clipboard.
#include <algorithm>
#include <string>

#include "clipboard_text.h"
#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

struct EntryModel {
  std::string text;
  ULONG limit = 32;
  LONG anchor = 0;  // the selection runs between anchor and cursor
  LONG cursor = 0;
  bool changed = false;
  bool readonly = false;
  LONG first = 0;  // the first character shown at the left edge
  LONG fore = SYSCLR_WINDOWTEXT, back = SYSCLR_ENTRYFIELD;  // from the colour parameters
  LONG lo() const { return std::min(anchor, cursor); }
  LONG hi() const { return std::max(anchor, cursor); }
};

// Outlives the windows that the end of the process destroys.
ModelTable<EntryModel>& g_fields = *new ModelTable<EntryModel>;

// Average character width of the system font, for how many characters show.
constexpr LONG kCharWidth = 8;
// With ES_MARGIN: the frame's pel and the gap between it and the text.
constexpr LONG kEntryInset = 4;

LONG chars_visible(HWND hwnd) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  return std::max<LONG>(1, (r.xRight - r.xLeft) / kCharWidth);
}

// Makes ich the first character shown; EN_SCROLL when that moves the text.
void scroll_to(HWND hwnd, EntryModel& m, LONG ich) {
  ich = std::clamp<LONG>(ich, 0, LONG(m.text.size()));
  if (ich == m.first) return;
  m.first = ich;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  notify(hwnd, EN_SCROLL);
}

// Scrolls just far enough that the cursor shows.
void keep_cursor_visible(HWND hwnd, EntryModel& m) {
  LONG first = std::min<LONG>(m.first, LONG(m.text.size()));
  LONG width = chars_visible(hwnd);
  if (m.cursor < first) first = m.cursor;
  if (m.cursor > first + width) first = m.cursor - width;
  if (first != m.first) scroll_to(hwnd, m, first);
}

void clamp_selection(EntryModel& m) {
  LONG n = LONG(m.text.size());
  m.anchor = std::clamp<LONG>(m.anchor, 0, n);
  m.cursor = std::clamp<LONG>(m.cursor, 0, n);
}

// Marks the text changed and tells the owner; the model may be gone afterwards.
void changed(HWND hwnd, EntryModel& m) {
  m.changed = true;
  store_text(hwnd, m.text);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  notify(hwnd, EN_CHANGE);
}

// Replaces the selection with s; false when the limit refuses it.
bool replace_selection(HWND hwnd, EntryModel& m, const std::string& s) {
  LONG lo = m.lo(), hi = m.hi();
  if (m.text.size() - (hi - lo) + s.size() > m.limit) return false;
  m.text.replace(lo, hi - lo, s);
  m.anchor = m.cursor = lo + LONG(s.size());
  changed(hwnd, m);
  return true;
}

// The field: its frame with the text inset from it (ES_MARGIN), the part of
// the text that holds the cursor, the selection highlighted, and the cursor
// as a bar while it has the focus. A disabled field is grey text on the
// dialog's grey, without selection or cursor, so it does not look as if it
// took typing; a read-only one without a colour of its own lies on the
// dialog's grey too.
void paint(HWND hwnd, const EntryModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  const ULONG style = style_of(hwnd);
  const bool enabled = !(style & WS_DISABLED);
  const LONG fore = enabled ? m.fore : SYSCLR_MENUDISABLEDTEXT;
  const LONG back = !enabled || (m.readonly && m.back == SYSCLR_ENTRYFIELD) ? SYSCLR_DIALOGBACKGROUND : m.back;
  paint_fill(hps, r, back);
  const bool margin = style & ES_MARGIN;
  if (margin) paint_frame(hps, r, SYSCLR_BUTTONDARK);
  const LONG inset = margin ? kEntryInset : 1;
  RECTL t{r.xLeft + inset, r.yBottom, std::max(r.xLeft + inset, r.xRight - inset), r.yTop};
  LONG room = t.xRight - t.xLeft;
  LONG n = LONG(m.text.size());
  LONG cursor = std::clamp<LONG>(m.cursor, 0, n);
  // The text shown starts as far left as keeps the character at the cursor
  // (or the cursor after the end) in the field, and runs on while it fits.
  const Advances adv(hps);
  auto width = [&](LONG from, LONG to) { return adv.of(m.text, size_t(from), size_t(to)); };
  LONG first = cursor, used = cursor < n ? adv.of(m.text[size_t(cursor)]) : 0;
  while (first > 0 && used + adv.of(m.text[size_t(first - 1)]) <= room) used += adv.of(m.text[size_t(--first)]);
  LONG last = std::min(n, cursor + 1);
  while (last < n && used + adv.of(m.text[size_t(last)]) <= room) used += adv.of(m.text[size_t(last++)]);
  std::string shown = m.text.substr(size_t(first), size_t(last - first));
  paint_text(hps, shown, t, fore, back, DT_LEFT | DT_VCENTER);
  LONG lo = std::max(std::clamp<LONG>(m.lo(), 0, n), first), hi = std::min(std::clamp<LONG>(m.hi(), 0, n), last);
  if (lo < hi && enabled) {
    RECTL sel{t.xLeft + width(first, lo), t.yBottom + 1, t.xLeft + width(first, hi), t.yTop - 1};
    WinDrawText(hps, hi - lo, const_cast<PCH>(m.text.data() + lo), &sel, SYSCLR_HILITEFOREGROUND,
                SYSCLR_HILITEBACKGROUND, DT_LEFT | DT_VCENTER | DT_ERASERECT);
  }
  if (enabled && has_focus(hwnd)) {
    LONG x = t.xLeft + width(first, cursor);
    paint_cursor_bar(hps, x, t.yBottom + 2, t.yTop - 3, fore);
  }
  WinEndPaint(hps);
}

void refuse(HWND hwnd) {
  notify(hwnd, EN_OVERFLOW);
  WinAlarm(HWND_DESKTOP, WA_ERROR);
}

void copy_selection(const EntryModel& m) {
  if (m.lo() == m.hi()) return;
  put_clipboard_text(m.text.substr(m.lo(), m.hi() - m.lo()));
}

MRESULT on_char(HWND hwnd, EntryModel& m, MPARAM mp1, MPARAM mp2) {
  Key k = key_of(mp1, mp2);
  if (!k.down()) return MRFROMSHORT(FALSE);
  // A disabled field takes no typing, and passes none on: a letter typed at
  // it is not a mnemonic of the dialog holding it.
  if ((style_of(hwnd) & WS_DISABLED) && k.chr() && !k.ctrl() && !k.alt()) return MRFROMSHORT(TRUE);
  LONG n = LONG(m.text.size());
  if (k.virt()) {
    auto move = [&](LONG to) {
      m.cursor = std::clamp<LONG>(to, 0, n);
      if (!k.shift()) m.anchor = m.cursor;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    };
    switch (k.vk) {
      case VK_LEFT: return move(m.cursor - 1);
      case VK_RIGHT: return move(m.cursor + 1);
      case VK_HOME: return move(0);
      case VK_END: return move(n);
      case VK_INSERT: {
        LONG mode = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
        WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, mode ? 0 : 1);
        notify(hwnd, EN_INSERTMODETOGGLE);
        return MRFROMSHORT(TRUE);
      }
      case VK_BACKSPACE:
      case VK_DELETE: {
        if (m.readonly) return MRFROMSHORT(TRUE);
        if (m.lo() == m.hi()) {
          if (k.vk == VK_BACKSPACE && m.cursor > 0) m.anchor = m.cursor - 1;
          if (k.vk == VK_DELETE && m.cursor < n) m.anchor = m.cursor + 1;
        }
        if (m.lo() != m.hi()) replace_selection(hwnd, m, "");
        return MRFROMSHORT(TRUE);
      }
      default:
        break;
    }
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch >= ' ' && k.ch < 0x100) {
    if (m.readonly) return MRFROMSHORT(TRUE);
    // Overtype replaces the character under the cursor when nothing is selected.
    if (!WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) && m.lo() == m.hi() && m.cursor < n) m.anchor = m.cursor + 1;
    if (!replace_selection(hwnd, m, std::string(1, char(k.ch)))) {
      m.anchor = m.cursor;
      refuse(hwnd);
    }
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

MRESULT entryfield_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

}  // namespace

MRESULT EXPENTRY entryfield_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT r = entryfield_message(hwnd, msg, mp1, mp2);
  // Whatever moved the cursor or changed the text scrolls it into view; the
  // owner may have destroyed the field meanwhile.
  switch (msg) {
    case WM_CHAR:
    case WM_SETWINDOWPARAMS:
    case EM_SETSEL:
    case EM_SETTEXTLIMIT:
    case EM_CUT:
    case EM_CLEAR:
    case EM_PASTE:
      if (EntryModel* m = g_fields.find(hwnd)) keep_cursor_visible(hwnd, *m);
      break;
    default:
      break;
  }
  return r;
}

namespace {

MRESULT entryfield_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    EntryModel* m = g_fields.create(hwnd);
    take_pres_colours(hwnd, m->fore, m->back);
    if (auto* efd = static_cast<PENTRYFDATA>(mp1); efd && efd->cb >= sizeof(USHORT) * 2) {
      m->limit = efd->cchEditLimit;
      if (efd->cb >= sizeof(ENTRYFDATA)) {
        m->anchor = efd->ichMinSel;
        m->cursor = efd->ichMaxSel;
      }
    }
    m->readonly = (style_of(hwnd) & ES_READONLY) != 0;
    m->text = initial_text(hwnd);
    if (m->text.size() > m->limit) m->text.resize(m->limit);
    clamp_selection(*m);
    store_text(hwnd, m->text);
    return nullptr;
  }
  EntryModel* m = g_fields.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      g_fields.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_ENTRYFIELD);
    case WM_SETWINDOWPARAMS: {
      std::string text;
      if (!text_from_params(mp1, text)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      // Text set from outside is cut at the limit.
      if (text.size() > m->limit) text.resize(m->limit);
      m->text = text;
      m->anchor = m->cursor = 0;
      changed(hwnd, *m);
      return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS:
      return answer_text_query(mp1, m->text);
    case EM_SETTEXTLIMIT: {
      m->limit = SHORT1FROMMP(mp1);
      if (m->text.size() > m->limit) {
        m->text.resize(m->limit);
        clamp_selection(*m);
        changed(hwnd, *m);
      }
      return MRFROMSHORT(TRUE);
    }
    case EM_QUERYSEL:
      return MRFROM2SHORT(m->lo(), m->hi());
    case EM_SETSEL:
      m->anchor = SHORT1FROMMP(mp1);
      m->cursor = SHORT2FROMMP(mp1);
      clamp_selection(*m);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case EM_QUERYCHANGED: {
      bool was = m->changed;
      m->changed = false;
      return MRFROMSHORT(was);
    }
    case EM_QUERYREADONLY:
      return MRFROMSHORT(m->readonly);
    case EM_SETREADONLY: {
      bool was = m->readonly;
      m->readonly = SHORT1FROMMP(mp1) != 0;
      WinSetWindowBits(hwnd, QWL_STYLE, m->readonly ? ES_READONLY : 0, ES_READONLY);
      return MRFROMSHORT(was);
    }
    case EM_SETINSERTMODE: {
      LONG was = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
      WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, SHORT1FROMMP(mp1) ? 1 : 0);
      return MRFROMSHORT(was ? TRUE : FALSE);
    }
    case EM_QUERYFIRSTCHAR:
      return MRFROMSHORT(m->first);
    case EM_SETFIRSTCHAR: {
      LONG ich = SHORT(SHORT1FROMMP(mp1));
      if (ich < 0 || ich > LONG(m->text.size())) return MRFROMSHORT(FALSE);
      scroll_to(hwnd, *m, ich);
      return MRFROMSHORT(TRUE);
    }
    case EM_COPY:
      copy_selection(*m);
      return MRFROMSHORT(TRUE);
    case EM_CUT:
    case EM_CLEAR:
      if (m->readonly || m->lo() == m->hi()) return MRFROMSHORT(FALSE);
      if (msg == EM_CUT) copy_selection(*m);
      replace_selection(hwnd, *m, "");
      return MRFROMSHORT(TRUE);
    case EM_PASTE: {
      if (m->readonly) return MRFROMSHORT(FALSE);
      std::string text;
      if (!get_clipboard_text(text)) return MRFROMSHORT(FALSE);
      // One line: the paste stops at the first line end.
      text = text.substr(0, text.find_first_of("\r\n"));
      if (!replace_selection(hwnd, *m, text)) {
        refuse(hwnd);
        return MRFROMSHORT(FALSE);
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_CHAR:
      return on_char(hwnd, *m, mp1, mp2);
    case WM_BUTTON1DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      return MRFROMSHORT(TRUE);
    case WM_SETFOCUS:
      repaint_for_focus(hwnd, mp2);  // the cursor shows with the focus
      notify(hwnd, SHORT1FROMMP(mp2) ? EN_SETFOCUS : EN_KILLFOCUS);
      return nullptr;
    case WM_PRESPARAMCHANGED:
      take_pres_colour(hwnd, LONGFROMMP(mp1), m->fore, m->back);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_ENABLE:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the disabled look comes and goes
      break;
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

}  // namespace pm::controls
