// The multi-line editor. Its text is kept with LF line ends; insertion points
// count characters of that text. Import and export translate CR LF in the
// default format and pass the bytes through with MLFIE_NOTRANS, so the bytes
// consumed or written can differ from the characters the insertion point
// moves by. One level of undo: undoing twice redoes.
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>
#include <cctype>
#include <string>

#include "clipboard_text.h"
#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

MRESULT EXPENTRY mle_proc(HWND, ULONG, MPARAM, MPARAM);

namespace {

struct MleModel {
  std::string text;
  ULONG format = MLFIE_CFTEXT;
  LONG limit = -1;  // unlimited
  LONG anchor = 0, cursor = 0;
  bool changed = false;
  bool readonly = false;
  bool wrap = false;
  LONG text_color = CLR_DEFAULT, back_color = CLR_DEFAULT;
  int refresh_off = 0;
  RECTL format_rect{0, 0, 0, 0};
  char* ie_buffer = nullptr;
  ULONG ie_size = 0;
  // Undo: the text and selection before the last change.
  bool can_undo = false;
  std::string undo_text;
  LONG undo_anchor = 0, undo_cursor = 0;
  // The view: its first row and how many pels it is scrolled to the left.
  // It holds while the cursor and the text stay as they were when it was
  // last set; after a change it moves just far enough to show the cursor.
  LONG top = 0, left = 0;
  LONG view_cursor = -1;
  std::string::size_type view_size = 0;
  bool view_holds() const { return view_cursor == cursor && view_size == text.size(); }
  void hold_view() { view_cursor = cursor, view_size = text.size(); }
  // What the last paint laid out: rows shown of all, the text's width in
  // pels and the width it is shown in.
  LONG shown_rows = 1, total_rows = 0, widest = 0, view_width = 1;
  HWND vbar = 0, hbar = 0;  // with MLS_VSCROLL and MLS_HSCROLL
  // What each bar was last told (position, last position, shown, total).
  struct BarState {
    LONG pos = -1, last = -1, shown = -1, total = -1;
    bool operator==(const BarState&) const = default;
  };
  BarState vbar_set, hbar_set;
  LONG lo() const { return std::min(anchor, cursor); }
  LONG hi() const { return std::max(anchor, cursor); }
  LONG size() const { return LONG(text.size()); }
};

// Outlives the windows that the end of the process destroys.
ModelTable<MleModel>& g_mles = *new ModelTable<MleModel>;

std::string to_lf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

std::string to_crlf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string exported(const MleModel& m, const std::string& s) { return m.format == MLFIE_NOTRANS ? s : to_crlf(s); }
std::string imported(const MleModel& m, const std::string& s) { return m.format == MLFIE_NOTRANS ? s : to_lf(s); }

void clamp(MleModel& m) {
  m.anchor = std::clamp<LONG>(m.anchor, 0, m.size());
  m.cursor = std::clamp<LONG>(m.cursor, 0, m.size());
}

void redraw(HWND hwnd, const MleModel& m) {
  if (!m.refresh_off) WinInvalidateRect(hwnd, nullptr, FALSE);
}

void save_undo(HWND hwnd, MleModel& m) {
  if (style_of(hwnd) & MLS_DISABLEUNDO) return;
  m.can_undo = true;
  m.undo_text = m.text;
  m.undo_anchor = m.anchor;
  m.undo_cursor = m.cursor;
}

// Marks the change and tells the owner; the model may be gone afterwards.
void changed(HWND hwnd, MleModel& m) {
  m.changed = true;
  redraw(hwnd, m);
  notify(hwnd, MLN_CHANGE);
}

bool over_limit(HWND hwnd, const MleModel& m, LONG added) {
  if (m.limit < 0 || m.size() + added <= m.limit) return false;
  MLEOVERFLOW o{MLFEFR_TEXT, m.size() + added - m.limit, 0, 0};
  notify(hwnd, MLN_OVERFLOW, &o);
  return true;
}

// Replaces [lo, hi) with s (LF text); the count inserted, or -1 when the limit refuses it.
LONG replace(HWND hwnd, MleModel& m, LONG lo, LONG hi, const std::string& s) {
  lo = std::clamp<LONG>(lo, 0, m.size());
  hi = std::clamp<LONG>(hi, lo, m.size());
  if (over_limit(hwnd, m, LONG(s.size()) - (hi - lo))) return -1;
  save_undo(hwnd, m);
  m.text.replace(lo, hi - lo, s);
  m.anchor = m.cursor = lo + LONG(s.size());
  changed(hwnd, m);
  return LONG(s.size());
}

LONG line_start(const MleModel& m, LONG line) {
  LONG at = 0;
  for (LONG l = 0; l < line; ++l) {
    size_t nl = m.text.find('\n', at);
    if (nl == std::string::npos) return -1;
    at = LONG(nl) + 1;
  }
  return at;
}

LONG line_of(const MleModel& m, LONG ipt) {
  ipt = std::clamp<LONG>(ipt, 0, m.size());
  return LONG(std::count(m.text.begin(), m.text.begin() + ipt, '\n'));
}

// MLM_SEARCH: the range searched follows from iptStart and iptStop.
MRESULT search(HWND hwnd, MleModel& m, ULONG flags, PMLE_SEARCHDATA sd) {
  if (!sd || !sd->pchFind) return MRFROMSHORT(FALSE);
  LONG cch = sd->cchFind >= 0 ? sd->cchFind : 0;
  std::string find(sd->pchFind, size_t(cch));
  if (find.empty()) return MRFROMSHORT(FALSE);
  bool cs = flags & MLFSEARCH_CASESENSITIVE;
  auto eq = [cs](char a, char b) {
    return cs ? a == b : std::toupper((unsigned char)a) == std::toupper((unsigned char)b);
  };
  auto find_in = [&](LONG from, LONG to) -> LONG {
    if (to - from < LONG(find.size())) return -1;
    auto it = std::search(m.text.begin() + from, m.text.begin() + to, find.begin(), find.end(), eq);
    return it == m.text.begin() + to ? -1 : LONG(it - m.text.begin());
  };
  LONG start = sd->iptStart, stop = sd->iptStop, n = m.size();
  bool wrap = false;
  if (start == -1 && stop == -1) {  // from the cursor to the end
    start = m.cursor;
    stop = n;
  } else if (start == stop && start == 0) {  // the whole text from the beginning
    stop = n;
  } else if (start == stop && start == m.cursor) {  // the whole text from the cursor, wrapping
    wrap = true;
    stop = n;
  } else {
    if (stop < 0 || stop > n) stop = n;
  }
  start = std::clamp<LONG>(start, 0, n);
  if (flags & MLFSEARCH_CHANGEALL) {
    std::string rep = sd->pchReplace ? std::string(sd->pchReplace, size_t(std::max<SHORT>(0, sd->cchReplace))) : "";
    LONG lo = wrap ? 0 : start, hi = stop;
    std::string out = m.text.substr(0, lo);
    LONG at = lo, count = 0;
    for (LONG f; (f = find_in(at, hi)) >= 0; at = f + LONG(find.size()), ++count) out += m.text.substr(at, f - at) + rep;
    if (!count) return MRFROMSHORT(FALSE);
    out += m.text.substr(at);
    if (m.limit >= 0 && LONG(out.size()) > m.limit && over_limit(hwnd, m, LONG(out.size()) - m.size()))
      return MRFROMSHORT(FALSE);
    save_undo(hwnd, m);
    m.text = out;
    m.anchor = m.cursor = std::min<LONG>(m.cursor, m.size());
    changed(hwnd, m);
    return MRFROMSHORT(TRUE);
  }
  LONG found = find_in(start, stop);
  if (found < 0 && wrap) found = find_in(0, std::min<LONG>(n, start + LONG(find.size()) - 1));
  if (found < 0) {
    sd->cchFound = 0;
    return MRFROMSHORT(FALSE);
  }
  sd->iptStart = found;
  sd->cchFound = USHORT(find.size());
  if (flags & MLFSEARCH_SELECTMATCH) {
    m.anchor = found;
    m.cursor = found + LONG(find.size());
    redraw(hwnd, m);
  }
  return MRFROMSHORT(TRUE);
}

MRESULT on_char(HWND hwnd, MleModel& m, MPARAM mp1, MPARAM mp2) {
  Key k = key_of(mp1, mp2);
  // A disabled field takes no typing, and passes none on: a letter typed at
  // it is not a mnemonic of the dialog holding it.
  if ((style_of(hwnd) & WS_DISABLED) && k.chr() && !k.ctrl() && !k.alt()) return MRFROMSHORT(TRUE);
  if (!k.down()) return MRFROMSHORT(FALSE);
  if (k.virt()) {
    auto move = [&](LONG to) {
      m.cursor = std::clamp<LONG>(to, 0, m.size());
      m.view_cursor = -1;  // the view goes to the cursor, wherever it was scrolled
      if (!k.shift()) m.anchor = m.cursor;
      redraw(hwnd, m);
      return MRFROMSHORT(TRUE);
    };
    LONG line = line_of(m, m.cursor);
    LONG col = m.cursor - line_start(m, line);
    auto line_end = [&](LONG l) {
      LONG s = line_start(m, l);
      size_t nl = m.text.find('\n', s);
      return nl == std::string::npos ? m.size() : LONG(nl);
    };
    switch (k.vk) {
      case VK_LEFT: return move(m.cursor - 1);
      case VK_RIGHT: return move(m.cursor + 1);
      case VK_HOME: return move(k.ctrl() ? 0 : line_start(m, line));
      case VK_END: return move(k.ctrl() ? m.size() : line_end(line));
      case VK_UP:
        if (line == 0) return move(m.cursor);
        return move(std::min(line_start(m, line - 1) + col, line_end(line - 1)));
      case VK_DOWN:
        if (line_start(m, line + 1) < 0) return move(m.cursor);
        return move(std::min(line_start(m, line + 1) + col, line_end(line + 1)));
      case VK_PAGEUP:
      case VK_PAGEDOWN: {
        // A page of rows: the view moves by the rows it shows and the
        // cursor the same number of lines, in its column.
        LONG page = std::max<LONG>(1, m.shown_rows), to_line = line;
        for (LONG i = 0; i < page; ++i) {
          LONG next = k.vk == VK_PAGEUP ? to_line - 1 : to_line + 1;
          if (next < 0 || line_start(m, next) < 0) break;
          to_line = next;
        }
        LONG top = std::clamp<LONG>(m.top + (k.vk == VK_PAGEUP ? -page : page), 0,
                                    std::max<LONG>(0, m.total_rows - m.shown_rows));
        move(std::min(line_start(m, to_line) + col, line_end(to_line)));
        // Rows are lines unless the text wraps; otherwise, or when the cursor
        // would end outside it, the view just follows the cursor.
        if (m.wrap || to_line < top || to_line >= top + page) return MRFROMSHORT(TRUE);
        m.top = top;
        m.hold_view();
        return MRFROMSHORT(TRUE);
      }
      case VK_INSERT:
        // The clipboard keys: Ctrl+Insert copies, Shift+Insert pastes. Done
        // here, not sent: a subclass sees the key, not a second message.
        if (k.ctrl() != k.shift()) {
          mle_proc(hwnd, k.ctrl() ? MLM_COPY : MLM_PASTE, nullptr, nullptr);
          return MRFROMSHORT(TRUE);
        }
        if (k.ctrl()) break;
        WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) ? 0 : 1);
        return MRFROMSHORT(TRUE);
      case VK_BACKSPACE:
      case VK_DELETE:
        if (k.vk == VK_DELETE && k.shift() && !k.ctrl()) {  // Shift+Delete cuts
          mle_proc(hwnd, MLM_CUT, nullptr, nullptr);
          return MRFROMSHORT(TRUE);
        }
        if (m.readonly) return MRFROMSHORT(TRUE);
        if (m.lo() == m.hi()) {
          if (k.vk == VK_BACKSPACE && m.cursor > 0) m.anchor = m.cursor - 1;
          if (k.vk == VK_DELETE && m.cursor < m.size()) m.anchor = m.cursor + 1;
        }
        if (m.lo() != m.hi()) replace(hwnd, m, m.lo(), m.hi(), "");
        return MRFROMSHORT(TRUE);
      case VK_ENTER:
      case VK_NEWLINE:
        if (!m.readonly) replace(hwnd, m, m.lo(), m.hi(), "\n");
        return MRFROMSHORT(TRUE);
      case VK_TAB:
        if (style_of(hwnd) & MLS_IGNORETAB) break;
        if (!m.readonly) replace(hwnd, m, m.lo(), m.hi(), "\t");
        return MRFROMSHORT(TRUE);
      default:
        break;
    }
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch >= ' ' && k.ch < 0x100) {
    if (m.readonly) return MRFROMSHORT(TRUE);
    LONG lo = m.lo(), hi = m.hi();
    if (lo == hi && !WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) && hi < m.size() && m.text[hi] != '\n') ++hi;
    replace(hwnd, m, lo, hi, std::string(1, char(k.ch)));
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

// The lines shown, as [start, end) of the text: a line a row, or broken at
// words to the width when the editor wraps (the spaces at a break belong to
// no row).
std::vector<std::pair<LONG, LONG>> layout(HPS hps, const MleModel& m, RECTL inner) {
  std::vector<std::pair<LONG, LONG>> rows;
  size_t at = 0;
  const std::string& t = m.text;
  while (true) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    if (!m.wrap || end == at) {
      rows.emplace_back(LONG(at), LONG(end));
    } else {
      size_t p = at;
      while (p < end) {
        RECTL q = inner;
        LONG n = WinDrawText(hps, LONG(end - p), const_cast<PCH>(t.data() + p), &q, 0, 0,
                             DT_LEFT | DT_TOP | DT_WORDBREAK | DT_QUERYEXTENT);
        if (n <= 0) n = 1;
        rows.emplace_back(LONG(p), LONG(p + size_t(n)));
        p += size_t(n);
        while (p < end && t[p] == ' ') ++p;
      }
    }
    if (end >= t.size()) break;
    at = end + 1;
  }
  return rows;
}

constexpr LONG kSideStep = 8;  // a horizontal scroll step, in pels

// The scroll bars' thickness in an editor of the given size.
LONG bar_size(LONG cx, LONG cy) {
  return std::max<LONG>(0, std::min<LONG>({WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL), cx / 2, cy / 2}));
}

// Where the parts lie: the area inside the border (MLS_BORDER), the bars'
// places along its right and bottom edges, and the text's area left of and
// above them.
struct MleLayout {
  RECTL body{}, vbar{}, hbar{}, text{};
};

MleLayout layout_of(HWND hwnd, const MleModel& m) {
  MleLayout l;
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  const LONG edge = (style_of(hwnd) & MLS_BORDER) ? 1 : 0;
  l.body = RECTL{r.xLeft + edge, r.yBottom + edge, std::max(r.xLeft + edge, r.xRight - edge),
                 std::max(r.yBottom + edge, r.yTop - edge)};
  const LONG bar = bar_size(l.body.xRight - l.body.xLeft, l.body.yTop - l.body.yBottom);
  const LONG right = m.vbar ? l.body.xRight - bar : l.body.xRight;
  const LONG bottom = m.hbar ? l.body.yBottom + bar : l.body.yBottom;
  if (m.vbar) l.vbar = RECTL{right, bottom, l.body.xRight, l.body.yTop};
  if (m.hbar) l.hbar = RECTL{l.body.xLeft, l.body.yBottom, right, bottom};
  l.text = RECTL{l.body.xLeft, bottom, right, l.body.yTop};
  return l;
}

void place_bars(HWND hwnd, const MleModel& m) {
  const MleLayout l = layout_of(hwnd, m);
  for (auto [bar, r] : {std::pair{m.vbar, l.vbar}, std::pair{m.hbar, l.hbar}})
    if (bar) WinSetWindowPos(bar, HWND_TOP, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_MOVE | SWP_SIZE);
}

// A bar follows the view: its position in [0, last], the thumb as long as
// the part shown is of the whole. It is disabled when there is nothing to
// scroll or the editor is disabled.
void set_bar(HWND bar, MleModel::BarState& was, LONG pos, LONG last, LONG shown, LONG total, bool enabled) {
  if (!bar) return;
  last = std::clamp<LONG>(last, 0, 0x7FFF);
  const MleModel::BarState now{std::clamp<LONG>(pos, 0, last), last, std::clamp<LONG>(shown, 0, 0x7FFF),
                               std::clamp<LONG>(total, 0, 0x7FFF)};
  if (now != was) {  // unchanged, the bar is not drawn again
    was = now;
    WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(now.pos), MPFROM2SHORT(0, now.last));
    WinSendMsg(bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(now.shown, now.total), nullptr);
  }
  if (bool on = enabled && last > 0; bool(WinIsWindowEnabled(bar)) != on) WinEnableWindow(bar, on);
}

void update_bars(HWND hwnd, MleModel& m) {
  const bool enabled = !(style_of(hwnd) & WS_DISABLED);
  set_bar(m.vbar, m.vbar_set, m.top, m.total_rows - m.shown_rows, m.shown_rows, m.total_rows, enabled);
  set_bar(m.hbar, m.hbar_set, m.left, m.widest - m.view_width, m.view_width, std::max(m.widest, m.view_width),
          enabled);
}

// The text in its colours inside the frame (drawn with MLS_BORDER), the
// scroll bars the style asks for along the right and bottom edges and the
// corner between them in the bars' colour. The view holds where it was
// scrolled to while the cursor and the text stay; after a change it moves
// just far enough to show the cursor. The selection is highlighted, and the
// cursor a bar while the editor has the focus. A disabled editor is grey
// text on the dialog's grey, without selection or cursor, its bars disabled.
void paint(HWND hwnd, MleModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  const ULONG style = style_of(hwnd);
  const bool enabled = !(style & WS_DISABLED);
  // A read-only editor with neither border nor scroll bars is a label of
  // several lines: it lies on the dialog's grey unless given a colour.
  const bool label = m.readonly && !(style & (MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL));
  LONG back = !enabled                    ? SYSCLR_DIALOGBACKGROUND
              : m.back_color != CLR_DEFAULT ? m.back_color
              : label                     ? SYSCLR_DIALOGBACKGROUND
                                          : SYSCLR_ENTRYFIELD;
  LONG fore = !enabled ? SYSCLR_MENUDISABLEDTEXT : m.text_color == CLR_DEFAULT ? SYSCLR_WINDOWTEXT : m.text_color;
  paint_fill(hps, r, back);
  const MleLayout l = layout_of(hwnd, m);
  // The text keeps off the edges: two pels from the window's, one inside the border.
  const LONG pad = (style & MLS_BORDER) ? 1 : 2;
  RECTL inner{l.text.xLeft + pad, l.text.yBottom + pad, std::max(l.text.xLeft + pad, l.text.xRight - pad),
              std::max(l.text.yBottom + pad, l.text.yTop - pad)};
  LONG h = line_height(hps);
  const Advances adv(hps);
  auto width = [&](LONG from, LONG to) { return adv.of(m.text, size_t(from), size_t(to)); };
  LONG shown = std::max<LONG>(1, (inner.yTop - inner.yBottom) / h);
  auto rows = layout(hps, m, inner);
  const LONG n_rows = LONG(rows.size()), view_width = std::max<LONG>(1, inner.xRight - inner.xLeft);
  LONG cursor = std::clamp<LONG>(m.cursor, 0, m.size());
  LONG cursor_row = 0;
  for (LONG i = 0; i < n_rows; ++i)
    if (rows[size_t(i)].first <= cursor) cursor_row = i;
  LONG widest = 0;
  for (auto [a, b] : rows) widest = std::max(widest, width(a, b));
  widest += 2;  // room for the cursor after the longest row
  if (!m.view_holds()) {
    // Just far enough to show the cursor's row and column.
    LONG cx = width(rows[size_t(cursor_row)].first, cursor);
    if (cursor_row < m.top) m.top = cursor_row;
    if (cursor_row >= m.top + shown) m.top = cursor_row - shown + 1;
    if (cx < m.left) m.left = std::max<LONG>(0, cx - view_width / 4);
    if (cx + 2 > m.left + view_width) m.left = cx + 2 - view_width + view_width / 4;
    m.hold_view();
  }
  m.top = std::clamp<LONG>(m.top, 0, std::max<LONG>(0, n_rows - shown));
  m.left = m.wrap ? 0 : std::clamp<LONG>(m.left, 0, std::max<LONG>(0, widest - view_width));
  const LONG first = m.top, x0 = inner.xLeft - m.left;
  m.shown_rows = shown, m.total_rows = n_rows, m.widest = m.wrap ? 0 : widest, m.view_width = view_width;
  LONG lo = std::clamp<LONG>(m.lo(), 0, m.size()), hi = std::clamp<LONG>(m.hi(), 0, m.size());
  bool focused = enabled && has_focus(hwnd);
  if (!enabled) lo = hi;
  bool overflow = m.left > 0;
  for (LONG i = first; i < n_rows && i < first + shown; ++i) {
    auto [a, b] = rows[size_t(i)];
    RECTL row{x0, inner.yTop - (i - first + 1) * h, inner.xRight, inner.yTop - (i - first) * h};
    if (b > a) WinDrawText(hps, b - a, const_cast<PCH>(m.text.data() + a), &row, fore, back, DT_LEFT | DT_TOP);
    overflow = overflow || x0 + width(a, b) > inner.xRight;
    LONG sa = std::max(lo, a), sb = std::min(hi, b);
    if (sa < sb) {
      RECTL sel{row.xLeft + width(a, sa), row.yBottom, row.xLeft + width(a, sb), row.yTop};
      // On a background colour of the field's own (the browser's editor,
      // white on blue) the selection is the field's colours swapped: the
      // system's highlight could lie as dark as that background.
      const bool own = m.back_color != CLR_DEFAULT;
      WinDrawText(hps, sb - sa, const_cast<PCH>(m.text.data() + sa), &sel, own ? back : SYSCLR_HILITEFOREGROUND,
                  own ? fore : SYSCLR_HILITEBACKGROUND, DT_LEFT | DT_TOP | DT_ERASERECT);
    }
    if (focused && i == cursor_row) {
      LONG x = row.xLeft + width(a, std::min(cursor, b));
      if (x >= inner.xLeft && x < inner.xRight)
        paint_cursor_bar(hps, x, row.yBottom + 1, row.yTop - 2, fore);
    }
  }
  // Rows wider than the view are cut at its sides.
  if (overflow) {
    paint_fill(hps, RECTL{l.body.xLeft, l.text.yBottom, inner.xLeft, l.text.yTop}, back);
    paint_fill(hps, RECTL{inner.xRight, l.text.yBottom, l.text.xRight, l.text.yTop}, back);
  }
  if (style & MLS_BORDER) paint_frame(hps, r, SYSCLR_BUTTONDARK);
  if (m.vbar && m.hbar) paint_fill(hps, RECTL{l.vbar.xLeft, l.hbar.yBottom, l.vbar.xRight, l.hbar.yTop}, SYSCLR_SCROLLBAR);
  WinEndPaint(hps);
  update_bars(hwnd, m);
}

}  // namespace

MRESULT EXPENTRY mle_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    MleModel* m = g_mles.create(hwnd);
    ULONG style = style_of(hwnd);
    m->readonly = (style & MLS_READONLY) != 0;
    m->wrap = (style & MLS_WORDWRAP) != 0;
    m->text = to_lf(initial_text(hwnd));
    take_pres_colours(hwnd, m->text_color, m->back_color);
    // The bars start disabled: the first paint tells them what there is to scroll.
    for (auto [bit, bar_style, bar] : {std::tuple{ULONG(MLS_VSCROLL), ULONG(SBS_VERT), &m->vbar},
                                       std::tuple{ULONG(MLS_HSCROLL), ULONG(SBS_HORZ), &m->hbar}}) {
      if (!(style & bit)) continue;
      HWND made = WinCreateWindow(hwnd, WC_SCROLLBAR, nullptr, bar_style | WS_VISIBLE | WS_DISABLED, 0, 0, 0, 0, hwnd,
                                  HWND_TOP, 0, nullptr, nullptr);
      if ((m = g_mles.find(hwnd))) *bar = made;
      else return nullptr;
    }
    place_bars(hwnd, *m);
    return nullptr;
  }
  MleModel* m = g_mles.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      g_mles.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_MLE);
    case WM_SETWINDOWPARAMS: {
      std::string text;
      if (!text_from_params(mp1, text)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      text = to_lf(text);
      if (m->limit >= 0 && LONG(text.size()) > m->limit) text.resize(m->limit);
      m->text = text;
      m->anchor = m->cursor = 0;
      m->can_undo = false;
      changed(hwnd, *m);
      return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS:
      return answer_text_query(mp1, exported(*m, m->text));
    case MLM_SETTEXTLIMIT: {
      LONG limit = LONG(LONGFROMMP(mp1));
      if (limit >= 0 && m->size() > limit) return MRFROMSHORT(TRUE);  // the text is already longer
      m->limit = limit;
      return MRFROMSHORT(FALSE);
    }
    case MLM_QUERYTEXTLIMIT:
      return MRFROMLONG(m->limit);
    case MLM_SETFORMATRECT:
      if (auto* r = static_cast<PRECTL>(mp1)) m->format_rect = *r;
      return MRFROMSHORT(TRUE);
    case MLM_QUERYFORMATRECT:
      if (auto* r = static_cast<PRECTL>(mp1)) *r = m->format_rect;
      return MRFROMSHORT(TRUE);
    case MLM_SETWRAP:
      m->wrap = SHORT1FROMMP(mp1) != 0;
      redraw(hwnd, *m);
      return MRFROMSHORT(TRUE);
    case MLM_QUERYWRAP:
      return MRFROMSHORT(m->wrap);
    case MLM_SETTABSTOP:
    case MLM_SETFONT:
    case MLM_SETFIRSTCHAR:
      return MRFROMSHORT(TRUE);
    case MLM_QUERYFIRSTCHAR:
      return MRFROMLONG(0);
    case MLM_SETREADONLY: {
      bool was = m->readonly;
      m->readonly = SHORT1FROMMP(mp1) != 0;
      return MRFROMSHORT(was);
    }
    case MLM_QUERYREADONLY:
      return MRFROMSHORT(m->readonly);
    case MLM_QUERYCHANGED:
      return MRFROMSHORT(m->changed);
    case MLM_SETCHANGED: {
      bool was = m->changed;
      m->changed = SHORT1FROMMP(mp1) != 0;
      return MRFROMSHORT(was);
    }
    case MLM_QUERYLINECOUNT:
      return MRFROMLONG(line_of(*m, m->size()) + 1);
    case MLM_CHARFROMLINE: {
      LONG line = LONG(LONGFROMMP(mp1));
      if (line < 0) line = line_of(*m, m->cursor);
      return MRFROMLONG(line_start(*m, line));
    }
    case MLM_LINEFROMCHAR: {
      LONG ipt = LONG(LONGFROMMP(mp1));
      if (ipt < 0) ipt = m->cursor;
      if (ipt > m->size()) return MRFROMLONG(-1);
      return MRFROMLONG(line_of(*m, ipt));
    }
    case MLM_QUERYLINELENGTH:
    case MLM_QUERYFORMATLINELENGTH: {
      LONG ipt = LONG(LONGFROMMP(mp1));
      if (ipt < 0) ipt = m->cursor;
      LONG s = line_start(*m, line_of(*m, ipt));
      size_t nl = m->text.find('\n', s);
      LONG e = nl == std::string::npos ? m->size() : LONG(nl);
      if (msg == MLM_QUERYLINELENGTH) return MRFROMLONG(e - s);
      return MRFROMLONG(exported(*m, m->text.substr(s, e - s + (nl == std::string::npos ? 0 : 1))).size());
    }
    case MLM_QUERYTEXTLENGTH:
      return MRFROMLONG(m->size());
    case MLM_QUERYFORMATTEXTLENGTH: {
      LONG ipt = std::clamp<LONG>(LONG(LONGFROMMP(mp1)), 0, m->size());
      LONG n = LONG(LONGFROMMP(mp2));
      if (n < 0 || n > m->size() - ipt) n = m->size() - ipt;
      return MRFROMLONG(exported(*m, m->text.substr(ipt, n)).size());
    }
    case MLM_FORMAT: {
      ULONG f = LONGFROMMP(mp1);
      if (f != MLFIE_CFTEXT && f != MLFIE_NOTRANS && f != MLFIE_WINFMT) return MRFROMSHORT(FALSE);
      m->format = f;
      return MRFROMSHORT(TRUE);
    }
    case MLM_SETIMPORTEXPORT:
      m->ie_buffer = static_cast<char*>(mp1);
      m->ie_size = LONGFROMMP(mp2);
      return MRFROMSHORT(m->ie_buffer != nullptr);
    case MLM_QUERYIMPORTEXPORT:
      if (auto* p = static_cast<PVOID*>(mp1)) *p = m->ie_buffer;
      if (auto* n = static_cast<PULONG>(mp2)) *n = m->ie_size;
      return MRFROMLONG(m->ie_size);
    case MLM_IMPORT: {
      auto* ipt = static_cast<PIPT>(mp1);
      ULONG n = std::min<ULONG>(LONGFROMMP(mp2), m->ie_size);
      if (!ipt || !m->ie_buffer || m->readonly) return MRFROMLONG(0);
      std::string bytes(m->ie_buffer, n);
      std::string text = imported(*m, bytes);
      LONG at = *ipt < 0 ? m->size() : std::min<LONG>(*ipt, m->size());
      if (over_limit(hwnd, *m, LONG(text.size()))) return MRFROMLONG(0);
      save_undo(hwnd, *m);
      m->text.insert(at, text);
      *ipt = at + LONG(text.size());
      changed(hwnd, *m);
      return MRFROMLONG(n);
    }
    case MLM_EXPORT: {
      auto* ipt = static_cast<PIPT>(mp1);
      auto* count = static_cast<PULONG>(mp2);
      if (!ipt || !count || !m->ie_buffer || *ipt < 0) return MRFROMLONG(0);
      ULONG room = std::min<ULONG>(*count, m->ie_size);
      ULONG written = 0;
      LONG at = *ipt;
      // A line end is written whole or not at all.
      while (at < m->size()) {
        char c = m->text[at];
        bool pair = c == '\n' && m->format != MLFIE_NOTRANS;
        if (written + (pair ? 2 : 1) > room) break;
        if (pair) m->ie_buffer[written++] = '\r';
        m->ie_buffer[written++] = c;
        ++at;
      }
      *ipt = at;
      *count -= written;
      return MRFROMLONG(written);
    }
    case MLM_DELETE: {
      LONG ipt = std::clamp<LONG>(LONG(LONGFROMMP(mp1)), 0, m->size());
      LONG n = std::clamp<LONG>(LONG(LONGFROMMP(mp2)), 0, m->size() - ipt);
      if (m->readonly || n == 0) return MRFROMLONG(0);
      replace(hwnd, *m, ipt, ipt + n, "");
      return MRFROMLONG(n);
    }
    case MLM_INSERT: {
      const char* s = static_cast<const char*>(mp1);
      if (!s) return MRFROMLONG(0);
      LONG r = replace(hwnd, *m, m->lo(), m->hi(), to_lf(s));
      return MRFROMLONG(r < 0 ? 0 : r);
    }
    case MLM_SETSEL:
      m->anchor = LONG(LONGFROMMP(mp1));
      m->cursor = LONG(LONGFROMMP(mp2));
      clamp(*m);
      m->view_cursor = -1;  // the view goes to the cursor
      redraw(hwnd, *m);
      return MRFROMSHORT(TRUE);
    case MLM_QUERYSEL:
      switch (SHORT1FROMMP(mp1)) {
        case MLFQS_MINSEL: return MRFROMLONG(m->lo());
        case MLFQS_MAXSEL: return MRFROMLONG(m->hi());
        case MLFQS_ANCHORSEL: return MRFROMLONG(m->anchor);
        case MLFQS_CURSORSEL: return MRFROMLONG(m->cursor);
        default: return MRFROM2SHORT(m->lo(), m->hi());
      }
    case MLM_QUERYSELTEXT: {
      std::string sel = exported(*m, m->text.substr(m->lo(), m->hi() - m->lo()));
      if (char* buf = static_cast<char*>(mp1)) {
        std::memcpy(buf, sel.c_str(), sel.size() + 1);
      }
      return MRFROMLONG(sel.size());
    }
    case MLM_QUERYUNDO:
      return m->can_undo ? MRFROM2SHORT(TRUE, WM_CHAR) : MRFROMLONG(0);
    case MLM_UNDO: {
      if (!m->can_undo) return MRFROMSHORT(FALSE);
      std::swap(m->text, m->undo_text);
      std::swap(m->anchor, m->undo_anchor);
      std::swap(m->cursor, m->undo_cursor);
      changed(hwnd, *m);
      return MRFROMSHORT(TRUE);
    }
    case MLM_RESETUNDO:
      m->can_undo = false;
      m->undo_text.clear();
      return MRFROMSHORT(TRUE);
    case MLM_SETTEXTCOLOR:
    case MLM_SETBACKCOLOR: {
      LONG& c = msg == MLM_SETTEXTCOLOR ? m->text_color : m->back_color;
      LONG was = c;
      c = LONG(LONGFROMMP(mp1));
      redraw(hwnd, *m);
      return MRFROMLONG(was);
    }
    case MLM_QUERYTEXTCOLOR:
      return MRFROMLONG(m->text_color);
    case MLM_QUERYBACKCOLOR:
      return MRFROMLONG(m->back_color);
    case MLM_DISABLEREFRESH:
      ++m->refresh_off;
      return MRFROMSHORT(TRUE);
    case MLM_ENABLEREFRESH:
      if (m->refresh_off > 0 && --m->refresh_off == 0) WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case MLM_COPY:
    case MLM_CUT: {
      if (m->lo() == m->hi()) return MRFROMLONG(0);
      std::string sel = to_crlf(m->text.substr(m->lo(), m->hi() - m->lo()));
      if (!put_clipboard_text(sel)) {
        notify(hwnd, MLN_CLPBDFAIL);
        return MRFROMLONG(0);
      }
      if (msg == MLM_CUT && !m->readonly) replace(hwnd, *m, m->lo(), m->hi(), "");
      return MRFROMLONG(sel.size());
    }
    case MLM_CLEAR: {
      LONG n = m->hi() - m->lo();
      if (m->readonly || n == 0) return MRFROMLONG(0);
      replace(hwnd, *m, m->lo(), m->hi(), "");
      return MRFROMLONG(n);
    }
    case MLM_PASTE: {
      std::string text;
      if (m->readonly || !get_clipboard_text(text)) return MRFROMLONG(0);
      LONG r = replace(hwnd, *m, m->lo(), m->hi(), to_lf(text));
      return MRFROMLONG(r < 0 ? 0 : r);
    }
    case MLM_SEARCH:
      return search(hwnd, *m, LONGFROMMP(mp1), static_cast<PMLE_SEARCHDATA>(mp2));
    case WM_CHAR:
      return on_char(hwnd, *m, mp1, mp2);
    case WM_BUTTON1DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      return MRFROMSHORT(TRUE);
    case WM_SETFOCUS:
      repaint_for_focus(hwnd, mp2);  // the cursor shows with the focus
      notify(hwnd, SHORT1FROMMP(mp2) ? MLN_SETFOCUS : MLN_KILLFOCUS);
      return nullptr;
    case WM_PRESPARAMCHANGED:
      take_pres_colour(hwnd, LONGFROMMP(mp1), m->text_color, m->back_color);
      redraw(hwnd, *m);
      break;
    case WM_ENABLE:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the disabled look comes and goes
      update_bars(hwnd, *m);                    // and the bars with it
      break;
    case WM_SIZE:
      place_bars(hwnd, *m);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return nullptr;
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      // The bars and the wheel: the view moves a row (a column) a notch or a
      // click on an arrow, a page a click on the shaft, or to where the thumb
      // is dragged; the cursor stays.
      const bool rows = msg == WM_VSCROLL;
      const USHORT cmd = SHORT2FROMMP(mp2);
      LONG& at = rows ? m->top : m->left;
      const LONG step = rows ? 1 : kSideStep, page = rows ? m->shown_rows : std::max<LONG>(kSideStep, m->view_width - kSideStep);
      const LONG last = rows ? m->total_rows - m->shown_rows : m->widest - m->view_width;
      LONG to = at;
      switch (cmd) {
        case SB_LINEUP: to = at - step; break;
        case SB_LINEDOWN: to = at + step; break;
        case SB_PAGEUP: to = at - page; break;
        case SB_PAGEDOWN: to = at + page; break;
        case SB_SLIDERTRACK:
        case SB_SLIDERPOSITION: to = SHORT(SHORT1FROMMP(mp2)); break;
        default: return nullptr;
      }
      to = std::clamp<LONG>(to, 0, std::max<LONG>(0, last));
      m->hold_view();
      if (to != at) {
        at = to;
        update_bars(hwnd, *m);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
