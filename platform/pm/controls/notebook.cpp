// The notebook: pages with an id, a style, tab and status texts, user data
// and a page window. Only the top page's window is shown; each turn tells the
// owner BKN_PAGESELECTED with the old and the new page id. The styles place
// the parts: the back pages behind the top page's sheet at the corner
// BKS_BACKPAGES* names, the binding along the opposite side, the major tabs
// along the side BKS_MAJORTAB* names and, once the book holds minor pages,
// the minor tabs of the top page's major section along the other back-pages
// edge. The sheet's foot is the status row: the status line (for pages with
// BKA_STATUSTEXTON, aligned as BKS_STATUSTEXT* says) and the two page-turn
// arrows. Every tab has the size BKM_SETDIMENSIONS gives its kind. A click on
// a tab turns to its page, one on an arrow to the page before or after.
#include <algorithm>
#include <map>
#include <vector>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

constexpr LONG kBinding = 8;     // the binding's strip
constexpr LONG kBackLines = 3;   // edges of the pages behind the top one
constexpr LONG kBackStep = 2;    // pels between two of them
constexpr LONG kBack = kBackLines * kBackStep + 1;
constexpr LONG kMargin = 2;      // the sheet's distance from an edge without tabs or back pages
constexpr SIZEL kMajorTab{80, 24};   // the tabs' and the arrows' sizes until BKM_SETDIMENSIONS sets them
constexpr SIZEL kMinorTab{60, 20};
constexpr SIZEL kPageButton{20, 20};

struct Page {
  ULONG id = 0;
  USHORT style = 0;
  std::string tab, status;
  ULONG data = 0;
  HWND window = 0;
};

struct BookModel {
  std::vector<Page> pages;
  ULONG top = 0;
  ULONG next_id = 1;
  std::map<USHORT, LONG> colors;
  SIZEL major_tab = kMajorTab, minor_tab = kMinorTab, page_button = kPageButton;
  bool has_minor() const {
    for (const Page& p : pages)
      if (p.style & BKA_MINOR) return true;
    return false;
  }
  // The minor pages of the major section that holds the top page: from the
  // last major page at or before it to the next major page.
  std::vector<size_t> minor_section() const {
    std::vector<size_t> out;
    LONG at = index_of(top);
    if (at < 0) return out;
    size_t from = size_t(at);
    while (from > 0 && !(pages[from].style & BKA_MAJOR)) --from;
    for (size_t i = from; i < pages.size(); ++i) {
      if (i > from && (pages[i].style & BKA_MAJOR)) break;
      if (pages[i].style & BKA_MINOR) out.push_back(i);
    }
    return out;
  }
  // The page whose major tab stands for the top page: the last page at or
  // before it with a major tab (pages without a tab go on the section before).
  ULONG major_tab_of_top() const {
    for (LONG i = index_of(top); i >= 0; --i)
      if (!pages[size_t(i)].tab.empty() && !(pages[size_t(i)].style & BKA_MINOR)) return pages[size_t(i)].id;
    return 0;
  }
  LONG index_of(ULONG id) const {
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].id == id) return LONG(i);
    return -1;
  }
};

// Outlives the windows that the end of the process destroys.
ModelTable<BookModel>& g_books = *new ModelTable<BookModel>;

enum class Side { left, right, top, bottom };

bool vertical(Side s) { return s == Side::left || s == Side::right; }

// Where each part of the book lies, in window coordinates.
struct Layout {
  RECTL win{};
  RECTL sheet{};     // the top page, framed: its window's area and the status row
  RECTL page{};      // the page window's area
  RECTL status{};    // the status line's room, left of the arrows
  RECTL prev{}, next{};  // the page-turn arrows
  Side major = Side::right, minor = Side::bottom, back_v = Side::right, back_h = Side::bottom;
  bool has_minor = false;
  bool backs(Side s) const { return s == back_v || s == back_h; }
};

Side major_side(ULONG style) {
  if (style & BKS_MAJORTABLEFT) return Side::left;
  if (style & BKS_MAJORTABTOP) return Side::top;
  if (style & BKS_MAJORTABBOTTOM) return Side::bottom;
  return Side::right;
}

// Takes n pels off r's side s.
void shave(RECTL& r, Side s, LONG n) {
  switch (s) {
    case Side::left: r.xLeft += n; break;
    case Side::right: r.xRight -= n; break;
    case Side::bottom: r.yBottom += n; break;
    case Side::top: r.yTop -= n; break;
  }
}

LONG strip_of(Side s, SIZEL tab) { return vertical(s) ? tab.cx : tab.cy; }

Layout layout_of(HWND hwnd, const BookModel& m) {
  Layout l;
  WinQueryWindowRect(hwnd, &l.win);
  ULONG style = style_of(hwnd);
  l.major = major_side(style);
  l.back_v = (style & (BKS_BACKPAGESBL | BKS_BACKPAGESTL)) ? Side::left : Side::right;
  l.back_h = (style & (BKS_BACKPAGESTR | BKS_BACKPAGESTL)) ? Side::top : Side::bottom;
  // The minor tabs take the back-pages edge the major tabs leave.
  if (l.major == l.back_v) l.minor = l.back_h;
  else if (l.major == l.back_h) l.minor = l.back_v;
  else l.minor = vertical(l.major) ? l.back_h : l.back_v;
  l.has_minor = m.has_minor();
  RECTL s = l.win;
  for (Side side : {Side::left, Side::right, Side::bottom, Side::top}) {
    LONG n = 0;
    if (side == l.major) n += strip_of(side, m.major_tab);
    if (side == l.minor && l.has_minor) n += strip_of(side, m.minor_tab);
    if (l.backs(side)) n += kBack;
    // The binding runs along the side opposite the back pages' upright edge.
    if (vertical(side) && side != l.back_v) n += kBinding;
    if (n == 0) n = kMargin;
    shave(s, side, n);
  }
  s.xRight = std::max(s.xLeft, s.xRight);
  s.yTop = std::max(s.yBottom, s.yTop);
  l.sheet = s;
  // The status row along the sheet's foot holds the status line and the arrows.
  LONG row = std::min(std::max<LONG>(m.page_button.cy, kRowHeight) + 4, std::max<LONG>(0, s.yTop - s.yBottom - 2));
  RECTL inner{s.xLeft + 1, s.yBottom + 1, std::max(s.xLeft + 1, s.xRight - 1), std::max(s.yBottom + 1, s.yTop - 1)};
  l.page = RECTL{inner.xLeft, std::min(inner.yTop, inner.yBottom + row), inner.xRight, inner.yTop};
  LONG by = inner.yBottom + (row - m.page_button.cy) / 2;
  l.next = RECTL{inner.xRight - 2 - m.page_button.cx, by, inner.xRight - 2, by + m.page_button.cy};
  l.prev = RECTL{l.next.xLeft - 2 - m.page_button.cx, by, l.next.xLeft - 2, by + m.page_button.cy};
  l.status = RECTL{inner.xLeft + 4, inner.yBottom, std::max(inner.xLeft + 4, l.prev.xLeft - 4), l.page.yBottom};
  return l;
}

void page_rect(HWND hwnd, const BookModel& m, RECTL& r) { r = layout_of(hwnd, m).page; }

void place(HWND hwnd, const BookModel& m, HWND page, bool shown) {
  RECTL r;
  page_rect(hwnd, m, r);
  WinSetWindowPos(page, HWND_TOP, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                  SWP_MOVE | SWP_SIZE | (shown ? SWP_SHOW : SWP_HIDE));
}

LONG color_or(const BookModel& m, USHORT which, LONG fallback) {
  auto it = m.colors.find(which);
  return it == m.colors.end() ? fallback : it->second;
}

// The page area changed size: the top page's window follows.
void replace_top(HWND hwnd, const BookModel& m) {
  LONG at = m.index_of(m.top);
  if (at >= 0 && m.pages[size_t(at)].window) place(hwnd, m, m.pages[size_t(at)].window, true);
}

// Where each tab lies: the major tabs (pages with tab text that are not
// minor) one after another along their side from the sheet's top or left
// edge, the minor tabs of the top page's section along theirs, as far as
// there is room. A tab reaches from beyond the back pages to the window's
// edge; `bridge` is the tab reaching across the back pages to the sheet, as
// the top page's tab does.
struct TabBox {
  size_t index;
  RECTL r;
  Side side;
};

RECTL tab_rect(const Layout& l, Side side, LONG along, SIZEL size, bool bridge) {
  // The strip from the sheet (or past the back pages) out to the window's edge.
  LONG gap = bridge ? 1 : l.backs(side) ? kBack : 0;
  switch (side) {
    case Side::right: return RECTL{l.sheet.xRight - (bridge ? 1 : 0) + (bridge ? 0 : gap), along - size.cy, l.win.xRight, along};
    case Side::left: return RECTL{l.win.xLeft, along - size.cy, l.sheet.xLeft + (bridge ? 1 : -gap), along};
    case Side::top: return RECTL{along, l.sheet.yTop - (bridge ? 1 : 0) + (bridge ? 0 : gap), along + size.cx, l.win.yTop};
    case Side::bottom: return RECTL{along, l.win.yBottom, along + size.cx, l.sheet.yBottom + (bridge ? 1 : -gap)};
  }
  return RECTL{};
}

std::vector<TabBox> tab_boxes(const Layout& l, const BookModel& m) {
  std::vector<TabBox> out;
  const ULONG major_top = m.major_tab_of_top();
  auto run = [&](Side side, SIZEL size, const std::vector<size_t>& which, ULONG on_top) {
    // Upright sides fill from the top down, level ones from the left (past
    // the back pages' offset on the back-pages edge).
    LONG along = vertical(side) ? l.sheet.yTop - (l.backs(side) ? kBack : 0) : l.sheet.xLeft + (l.backs(side) ? kBack : 0);
    for (size_t i : which) {
      // As far as the window reaches: past the sheet's end the corner is free.
      if (vertical(side) ? along - size.cy < l.win.yBottom : along + size.cx > l.win.xRight) break;
      out.push_back({i, tab_rect(l, side, along, size, m.pages[i].id == on_top), side});
      along += vertical(side) ? -size.cy : size.cx;
    }
  };
  std::vector<size_t> majors;
  for (size_t i = 0; i < m.pages.size(); ++i)
    if (!m.pages[i].tab.empty() && !(m.pages[i].style & BKA_MINOR)) majors.push_back(i);
  run(l.major, m.major_tab, majors, major_top);
  if (l.has_minor) {
    std::vector<size_t> minors;
    for (size_t i : m.minor_section())
      if (!m.pages[i].tab.empty()) minors.push_back(i);
    run(l.minor, m.minor_tab, minors, m.top);
  }
  return out;
}

// A page-turn arrow: a small button with a triangle pointing back (left) or
// on (right), grey when there is no page that way.
void paint_arrow(HPS hps, RECTL r, bool forward, bool enabled) {
  paint_fill(hps, r, SYSCLR_BUTTONMIDDLE);
  paint_line(hps, POINTL{r.xLeft, r.yBottom}, POINTL{r.xLeft, r.yTop - 1}, SYSCLR_BUTTONLIGHT);
  paint_line(hps, POINTL{r.xLeft, r.yTop - 1}, POINTL{r.xRight - 1, r.yTop - 1}, SYSCLR_BUTTONLIGHT);
  paint_line(hps, POINTL{r.xRight - 1, r.yBottom}, POINTL{r.xRight - 1, r.yTop - 1}, SYSCLR_BUTTONDARK);
  paint_line(hps, POINTL{r.xLeft, r.yBottom}, POINTL{r.xRight - 1, r.yBottom}, SYSCLR_BUTTONDARK);
  LONG cx = (r.xLeft + r.xRight) / 2, cy = (r.yBottom + r.yTop) / 2;
  LONG half = std::max<LONG>(1, std::min(r.xRight - r.xLeft, r.yTop - r.yBottom) / 4);
  LONG color = enabled ? SYSCLR_WINDOWTEXT : SYSCLR_MENUDISABLEDTEXT;
  // Upright lines shortening towards the tip.
  for (LONG k = 0; k <= half; ++k) {
    LONG x = forward ? cx - half / 2 + k : cx + half / 2 - k;
    paint_line(hps, POINTL{x, cy - (half - k)}, POINTL{x, cy + (half - k)}, color);
  }
}

// The back pages, the binding, the sheet with the top page's colour and its
// status row, the tabs (the top page's and the major tab of its section in
// the page colour, open onto the sheet and, while the notebook has the
// focus, with the focus frame). The page window draws itself over the page.
void paint(HWND hwnd, const BookModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  const Layout l = layout_of(hwnd, m);
  const ULONG style = style_of(hwnd);
  LONG back = color_or(m, BKA_BACKGROUNDMAJORCOLORINDEX, SYSCLR_DIALOGBACKGROUND);
  LONG page_color = color_or(m, BKA_BACKGROUNDPAGECOLORINDEX, SYSCLR_PAGEBACKGROUND);
  LONG fore = color_or(m, BKA_FOREGROUNDMAJORCOLORINDEX, SYSCLR_WINDOWTEXT);
  LONG minor_back = color_or(m, BKA_BACKGROUNDMINORCOLORINDEX, SYSCLR_DIALOGBACKGROUND);
  LONG minor_fore = color_or(m, BKA_FOREGROUNDMINORCOLORINDEX, SYSCLR_WINDOWTEXT);
  paint_fill(hps, l.win, SYSCLR_DIALOGBACKGROUND);
  // The pages behind: their edges stepping out to the back-pages corner.
  const RECTL& s = l.sheet;
  LONG dx = l.back_v == Side::right ? 1 : -1, dy = l.back_h == Side::bottom ? -1 : 1;
  for (LONG k = kBackLines; k >= 1; --k) {
    LONG d = k * kBackStep;
    RECTL b{s.xLeft + dx * d, s.yBottom + dy * d, s.xRight + dx * d, s.yTop + dy * d};
    paint_fill(hps, b, page_color);
    paint_frame(hps, b, SYSCLR_BUTTONDARK);
  }
  // The binding: a solid band, or rings for BKS_SPIRALBIND.
  RECTL bind = l.back_v == Side::right ? RECTL{l.win.xLeft, s.yBottom, s.xLeft, s.yTop}
                                      : RECTL{s.xRight, s.yBottom, l.win.xRight, s.yTop};
  if (l.major == Side::left && l.back_v == Side::right) bind.xLeft = bind.xRight - kBinding;
  if (l.major == Side::right && l.back_v == Side::left) bind.xRight = bind.xLeft + kBinding;
  if (style & BKS_SPIRALBIND) {
    for (LONG y = s.yTop - 6; y > s.yBottom + 2; y -= 8)
      paint_frame(hps, RECTL{bind.xLeft + 1, y - 3, bind.xRight - 1 + 2, y}, SYSCLR_BUTTONDARK);
  } else {
    paint_fill(hps, RECTL{bind.xLeft + 1, bind.yBottom, bind.xRight - 1, bind.yTop}, SYSCLR_BUTTONDARK);
  }
  paint_fill(hps, s, page_color);
  paint_frame(hps, s, SYSCLR_BUTTONDARK);
  bool focused = has_focus(hwnd);
  const ULONG major_top = m.major_tab_of_top();
  LONG at = m.index_of(m.top);
  const ULONG focus_tab = at >= 0 && !m.pages[size_t(at)].tab.empty() ? m.top : major_top;
  ULONG align = (style & BKS_TABTEXTCENTER) ? DT_CENTER : (style & BKS_TABTEXTRIGHT) ? DT_RIGHT : DT_LEFT;
  for (const TabBox& t : tab_boxes(l, m)) {
    const Page& p = m.pages[t.index];
    bool minor = p.style & BKA_MINOR;
    bool on_top = p.id == (minor ? m.top : major_top);
    LONG tab_back = on_top ? page_color : minor ? minor_back : back;
    paint_fill(hps, t.r, tab_back);
    paint_frame(hps, t.r, SYSCLR_BUTTONDARK);
    // The top page's tab opens onto the sheet: no edge between them. Its
    // bridge across the back pages starts within their stepped corner: the
    // ends of their edges between the corner and the bridge would stand
    // there as a stray mark, so that part of the corner is left clear.
    if (on_top && l.backs(t.side)) {
      RECTL clear{};
      switch (t.side) {
        case Side::right: clear = RECTL{s.xRight, t.r.yTop, s.xRight + kBack, s.yTop}; break;
        case Side::left: clear = RECTL{s.xLeft - kBack, t.r.yTop, s.xLeft, s.yTop}; break;
        case Side::top: clear = RECTL{s.xLeft, s.yTop, t.r.xLeft, s.yTop + kBack}; break;
        case Side::bottom: clear = RECTL{s.xLeft, s.yBottom - kBack, t.r.xLeft, s.yBottom}; break;
      }
      const bool in_corner = vertical(t.side) ? s.yTop - t.r.yTop <= kBack : t.r.xLeft - s.xLeft <= kBack;
      if (in_corner && clear.xRight > clear.xLeft && clear.yTop > clear.yBottom) paint_fill(hps, clear, SYSCLR_DIALOGBACKGROUND);
    }
    if (on_top) {
      RECTL open = t.side == Side::right  ? RECTL{t.r.xLeft, t.r.yBottom + 1, t.r.xLeft + 1, t.r.yTop - 1}
                   : t.side == Side::left ? RECTL{t.r.xRight - 1, t.r.yBottom + 1, t.r.xRight, t.r.yTop - 1}
                   : t.side == Side::top  ? RECTL{t.r.xLeft + 1, t.r.yBottom, t.r.xRight - 1, t.r.yBottom + 1}
                                          : RECTL{t.r.xLeft + 1, t.r.yTop - 1, t.r.xRight - 1, t.r.yTop};
      paint_fill(hps, open, tab_back);
    }
    // The text within the tab's own part, beyond the back pages.
    RECTL room = t.r;
    if (vertical(t.side)) {
      LONG size = minor ? m.minor_tab.cx : m.major_tab.cx;
      if (t.side == Side::right) room.xLeft = std::max(room.xLeft, room.xRight - size);
      else room.xRight = std::min(room.xRight, room.xLeft + size);
    }
    room.xLeft += 4;
    room.xRight -= 4;
    paint_mnemonic_text(hps, p.tab, room, minor ? minor_fore : fore, tab_back, align | DT_VCENTER);
    if (focused && p.id == focus_tab) paint_focus_frame(hps, without_mnemonic(p.tab), room, align | DT_VCENTER, t.r);
  }
  // The status row: the status line and the arrows.
  if (at >= 0 && (m.pages[size_t(at)].style & BKA_STATUSTEXTON) && !m.pages[size_t(at)].status.empty()) {
    ULONG salign = (style & BKS_STATUSTEXTCENTER) ? DT_CENTER : (style & BKS_STATUSTEXTRIGHT) ? DT_RIGHT : DT_LEFT;
    paint_text(hps, m.pages[size_t(at)].status, l.status, fore, page_color, salign | DT_VCENTER);
  }
  if (l.prev.xLeft > s.xLeft && l.page.yBottom > s.yBottom + 1) {
    paint_arrow(hps, l.prev, false, at > 0);
    paint_arrow(hps, l.next, true, at >= 0 && at + 1 < LONG(m.pages.size()));
  }
  WinEndPaint(hps);
}

bool inside(const RECTL& r, POINTL pt) { return pt.x >= r.xLeft && pt.x < r.xRight && pt.y >= r.yBottom && pt.y < r.yTop; }

// The page whose tab holds the point (window coordinates); 0 off the tabs.
ULONG tab_at(HWND hwnd, const BookModel& m, POINTL pt) {
  const Layout l = layout_of(hwnd, m);
  std::vector<TabBox> tabs = tab_boxes(l, m);
  // The top page's tab lies over its neighbours' edges: it is asked first.
  for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
    if (inside(it->r, pt)) return m.pages[it->index].id;
  return 0;
}

// Makes id the top page; the owner hears of it. The model may be gone afterwards.
// Unless the top page is gone, the owner is asked first (BKN_PAGESELECTEDPENDING)
// and refuses the turn by clearing the new id.
bool turn(HWND hwnd, BookModel& book, ULONG id) {
  if (book.index_of(id) < 0) return false;
  ULONG old = book.top;
  if (old == id) return true;
  if (old) {
    PAGESELECTNOTIFY pending{hwnd, old, id};
    notify(hwnd, BKN_PAGESELECTEDPENDING, &pending);
    if (!pending.ulPageIdNew) return false;
  }
  // The owner may have changed or destroyed the book meanwhile.
  BookModel* again = g_books.find(hwnd);
  if (!again || again->top != old) return false;
  BookModel& m = *again;
  LONG at = m.index_of(id);
  if (at < 0) return false;
  HWND old_window = 0;
  if (LONG o = m.index_of(old); o >= 0) old_window = m.pages[o].window;
  HWND new_window = m.pages[at].window;
  m.top = id;
  if (old_window && old_window != new_window) WinShowWindow(old_window, FALSE);
  if (new_window) place(hwnd, m, new_window, true);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  PAGESELECTNOTIFY psn{hwnd, old, id};
  notify(hwnd, BKN_PAGESELECTED, &psn);
  return true;
}

ULONG neighbour(const BookModel& m, ULONG id, USHORT how) {
  if (m.pages.empty()) return 0;
  LONG at = m.index_of(id);
  switch (how) {
    case BKA_FIRST: return m.pages.front().id;
    case BKA_LAST: return m.pages.back().id;
    case BKA_TOP: return m.top;
    case BKA_NEXT: return at >= 0 && at + 1 < LONG(m.pages.size()) ? m.pages[at + 1].id : 0;
    case BKA_PREV: return at > 0 ? m.pages[at - 1].id : 0;
    default: return 0;
  }
}

MRESULT query_text(const std::string& s, PBOOKTEXT bt) {
  if (!bt) return MRFROMLONG(s.size());
  if (bt->pString && bt->textLen > 0) {
    size_t n = std::min<size_t>(s.size(), bt->textLen - 1);
    std::memcpy(bt->pString, s.data(), n);
    bt->pString[n] = 0;
    return MRFROMLONG(n);
  }
  return MRFROMLONG(s.size());
}

}  // namespace

MRESULT EXPENTRY notebook_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    g_books.create(hwnd);
    return nullptr;
  }
  BookModel* m = g_books.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  auto page = [&](ULONG id) -> Page* {
    LONG at = m->index_of(id);
    return at < 0 ? nullptr : &m->pages[at];
  };
  switch (msg) {
    case WM_DESTROY:
      g_books.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case BKM_INSERTPAGE: {
      ULONG ref = LONGFROMMP(mp1);
      USHORT style = SHORT1FROMMP(mp2), order = SHORT2FROMMP(mp2);
      LONG at;
      if (order == BKA_FIRST) at = 0;
      else if (order == BKA_LAST) at = LONG(m->pages.size());
      else if (order == BKA_NEXT || order == BKA_PREV) {
        at = m->index_of(ref);
        if (at < 0) return MRFROMLONG(0);
        if (order == BKA_NEXT) ++at;
      } else {
        return MRFROMLONG(0);
      }
      Page p;
      p.id = m->next_id++;
      p.style = style;
      m->pages.insert(m->pages.begin() + at, p);
      if (!m->top) m->top = p.id;  // the first page is on top without a turn
      if (style & BKA_MINOR) replace_top(hwnd, *m);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(p.id);
    }
    case BKM_DELETEPAGE: {
      USHORT how = SHORT1FROMMP(mp2);
      std::vector<ULONG> gone;
      if (how == BKA_ALL) {
        for (auto& p : m->pages) gone.push_back(p.id);
      } else if (page(LONGFROMMP(mp1))) {
        gone.push_back(LONGFROMMP(mp1));
      } else {
        return MRFROMSHORT(FALSE);
      }
      ULONG top = m->top;
      bool top_gone = std::find(gone.begin(), gone.end(), top) != gone.end();
      ULONG successor = 0;
      if (top_gone && how != BKA_ALL) successor = neighbour(*m, top, BKA_NEXT) ? neighbour(*m, top, BKA_NEXT)
                                                                                  : neighbour(*m, top, BKA_PREV);
      std::vector<DELETENOTIFY> notices;
      for (ULONG id : gone) {
        LONG at = m->index_of(id);
        const Page& p = m->pages[at];
        if (p.window) WinShowWindow(p.window, FALSE);
        notices.push_back(DELETENOTIFY{hwnd, p.window, p.data, 0});
        m->pages.erase(m->pages.begin() + at);
      }
      if (top_gone) m->top = 0;
      replace_top(hwnd, *m);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      // The owner frees what belonged to each page; it may destroy the book.
      for (DELETENOTIFY& dn : notices) notify(hwnd, BKN_PAGEDELETED, &dn);
      m = g_books.find(hwnd);
      if (m && successor && !m->top) turn(hwnd, *m, successor);
      return MRFROMSHORT(TRUE);
    }
    case BKM_TURNTOPAGE:
      return MRFROMSHORT(turn(hwnd, *m, LONGFROMMP(mp1)));
    case BKM_QUERYPAGECOUNT:
      return MRFROMLONG(m->pages.size());
    case BKM_QUERYPAGEID:
      return MRFROMLONG(neighbour(*m, LONGFROMMP(mp1), SHORT1FROMMP(mp2)));
    case BKM_QUERYPAGESTYLE: {
      Page* p = page(LONGFROMMP(mp1));
      return MRFROMLONG(p ? p->style : 0);
    }
    case BKM_SETPAGEDATA: {
      Page* p = page(LONGFROMMP(mp1));
      if (!p) return MRFROMSHORT(FALSE);
      p->data = LONGFROMMP(mp2);
      return MRFROMSHORT(TRUE);
    }
    case BKM_QUERYPAGEDATA: {
      Page* p = page(LONGFROMMP(mp1));
      return MRFROMLONG(p ? p->data : 0);
    }
    case BKM_SETPAGEWINDOWHWND: {
      Page* p = page(LONGFROMMP(mp1));
      HWND w = HWNDFROMMP(mp2);
      if (!p || (w && !WinIsWindow(0, w))) return MRFROMSHORT(FALSE);
      if (p->window && p->window != w) WinShowWindow(p->window, FALSE);
      p->window = w;
      bool shown = p->id == m->top;
      if (w) {
        WinSetParent(w, hwnd, FALSE);
        place(hwnd, *m, w, shown);
      }
      return MRFROMSHORT(TRUE);
    }
    case BKM_QUERYPAGEWINDOWHWND: {
      Page* p = page(LONGFROMMP(mp1));
      return MRFROMLONG(p ? p->window : 0);
    }
    case BKM_SETTABTEXT:
    case BKM_SETSTATUSLINETEXT: {
      Page* p = page(LONGFROMMP(mp1));
      if (!p) return MRFROMSHORT(FALSE);
      const char* s = static_cast<const char*>(mp2);
      (msg == BKM_SETTABTEXT ? p->tab : p->status) = s ? s : "";
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case BKM_QUERYTABTEXT:
    case BKM_QUERYSTATUSLINETEXT: {
      Page* p = page(LONGFROMMP(mp1));
      if (!p) return MRFROMLONG(0);
      return query_text(msg == BKM_QUERYTABTEXT ? p->tab : p->status, static_cast<PBOOKTEXT>(mp2));
    }
    case BKM_SETDIMENSIONS: {
      // A tab kind's or the arrows' size; the page area follows.
      USHORT what = SHORT1FROMMP(mp2);
      LONG cx = SHORT1FROMMP(mp1), cy = SHORT2FROMMP(mp1);
      SIZEL* size = what == BKA_MAJORTAB ? &m->major_tab : what == BKA_MINORTAB ? &m->minor_tab
                    : what == BKA_PAGEBUTTON ? &m->page_button : nullptr;
      if (!size || cx <= 0 || cy <= 0) return MRFROMSHORT(FALSE);
      *size = SIZEL{cx, cy};
      replace_top(hwnd, *m);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case BKM_SETTABBITMAP:
    case BKM_INVALIDATETABS:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case BKM_SETNOTEBOOKCOLORS: {
      USHORT which = SHORT1FROMMP(mp2);
      if (which < BKA_BACKGROUNDPAGECOLORINDEX || which > BKA_FOREGROUNDMINORCOLOR) return MRFROMSHORT(FALSE);
      m->colors[which] = LONG(LONGFROMMP(mp1));
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case BKM_CALCPAGERECT: {
      auto* r = static_cast<PRECTL>(mp1);
      if (!r) return MRFROMSHORT(FALSE);
      RECTL page_r, win;
      page_rect(hwnd, *m, page_r);
      WinQueryWindowRect(hwnd, &win);
      // TRUE: the page rectangle from the notebook's; FALSE: the other way round.
      LONG dl = page_r.xLeft - win.xLeft, db = page_r.yBottom - win.yBottom, dr = win.xRight - page_r.xRight,
           dt = win.yTop - page_r.yTop;
      if (SHORT1FROMMP(mp2)) {
        r->xLeft += dl, r->yBottom += db, r->xRight -= dr, r->yTop -= dt;
      } else {
        r->xLeft -= dl, r->yBottom -= db, r->xRight += dr, r->yTop += dt;
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_SIZE:
      if (Page* p = page(m->top); p && p->window) place(hwnd, *m, p->window, true);
      break;
    case WM_CHAR: {
      // Alt+PageDown and Alt+PageUp turn the pages.
      Key k = key_of(mp1, mp2);
      if (k.down() && k.virt() && k.alt() && (k.vk == VK_PAGEDOWN || k.vk == VK_PAGEUP)) {
        ULONG to = neighbour(*m, m->top, k.vk == VK_PAGEDOWN ? BKA_NEXT : BKA_PREV);
        if (to) turn(hwnd, *m, to);
        return MRFROMSHORT(TRUE);
      }
      break;
    }
    case WM_BUTTON1DOWN: {
      // A click takes the focus to the book; on a tab it turns to that page,
      // on an arrow to the page before or after the top one.
      POINTL pt{SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1))};
      WinSetFocus(HWND_DESKTOP, hwnd);
      if (!(m = g_books.find(hwnd))) return MRFROMSHORT(TRUE);
      if (ULONG id = tab_at(hwnd, *m, pt)) {
        turn(hwnd, *m, id);
      } else {
        const Layout l = layout_of(hwnd, *m);
        bool back = inside(l.prev, pt), on = inside(l.next, pt);
        if (back || on) {
          if (ULONG to = neighbour(*m, m->top, on ? BKA_NEXT : BKA_PREV)) turn(hwnd, *m, to);
        }
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
      repaint_for_focus(hwnd, mp2);  // the focus frame on the top page's tab comes and goes
      break;
    case WM_HELP:
      notify(hwnd, BKN_HELP, MPFROMLONG(m->top));
      return nullptr;
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
