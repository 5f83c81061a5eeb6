// The notebook: pages with an id, a style, tab and status texts, user data
// and a page window. Only the top page's window is shown; each turn tells the
// owner BKN_PAGESELECTED with the old and the new page id. Major tabs run
// along the top; once the book holds minor pages, their tabs run down a strip
// at the page's right edge, those of the top page's major section only. A
// click on a tab turns to its page.
#include <algorithm>
#include <map>
#include <vector>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

constexpr LONG kMargin = 10;  // tabs, binding and status line around the page
constexpr SIZEL kMinorTab{60, 20};  // a minor tab's size until BKM_SETDIMENSIONS sets it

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
  SIZEL minor_tab = kMinorTab;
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

void page_rect(HWND hwnd, const BookModel& m, RECTL& r) {
  WinQueryWindowRect(hwnd, &r);
  r.xLeft += kMargin;
  r.yBottom += kMargin;
  r.xRight = std::max(r.xLeft, r.xRight - kMargin - (m.has_minor() ? m.minor_tab.cx : 0));
  r.yTop = std::max(r.yBottom, r.yTop - 2 * kMargin);
}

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

// Where each tab lies: the pages with tab text along the top (minor pages
// down the right of the page, those of the top page's major section), as far
// as the notebook has room, in the current font of hps.
struct TabBox {
  size_t index;
  RECTL r;
};
std::vector<TabBox> tab_boxes(HWND hwnd, const BookModel& m, HPS hps) {
  std::vector<TabBox> out;
  RECTL win, page;
  WinQueryWindowRect(hwnd, &win);
  page_rect(hwnd, m, page);
  const Advances adv(hps);
  LONG x = page.xLeft;
  for (size_t i = 0; i < m.pages.size(); ++i) {
    const Page& p = m.pages[i];
    if (p.tab.empty() || (p.style & BKA_MINOR)) continue;
    if (x >= win.xRight) break;
    std::string label = without_mnemonic(p.tab);
    out.push_back({i, RECTL{x, page.yTop, std::min(win.xRight, x + adv.of(label, 0, label.size()) + 8), win.yTop}});
    x = out.back().r.xRight;
  }
  LONG y = page.yTop;
  for (size_t i : m.minor_section()) {
    if (m.pages[i].tab.empty()) continue;
    if (y <= page.yBottom) break;
    out.push_back({i, RECTL{page.xRight, std::max(page.yBottom, y - m.minor_tab.cy), page.xRight + m.minor_tab.cx, y}});
    y = out.back().r.yBottom;
  }
  return out;
}

// The tabs, the top page's (and the major tab of its section) in the page
// colour, open onto the page and, while the notebook has the focus, with the
// focus frame; the page area framed, with the top page's status text along
// its foot. The page window draws itself over the page area.
void paint(HWND hwnd, const BookModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL win, page;
  WinQueryWindowRect(hwnd, &win);
  page_rect(hwnd, m, page);
  LONG back = color_or(m, BKA_BACKGROUNDMAJORCOLORINDEX, SYSCLR_DIALOGBACKGROUND);
  LONG page_color = color_or(m, BKA_BACKGROUNDPAGECOLORINDEX, SYSCLR_PAGEBACKGROUND);
  LONG fore = color_or(m, BKA_FOREGROUNDMAJORCOLORINDEX, SYSCLR_WINDOWTEXT);
  LONG minor_back = color_or(m, BKA_BACKGROUNDMINORCOLORINDEX, SYSCLR_DIALOGBACKGROUND);
  LONG minor_fore = color_or(m, BKA_FOREGROUNDMINORCOLORINDEX, SYSCLR_WINDOWTEXT);
  paint_fill(hps, win, back);
  paint_fill(hps, page, page_color);
  paint_frame(hps, page, SYSCLR_BUTTONDARK);
  bool focused = WinQueryFocus(HWND_DESKTOP) == hwnd;
  const ULONG major_top = m.major_tab_of_top();
  LONG at = m.index_of(m.top);
  const ULONG focus_tab = at >= 0 && !m.pages[size_t(at)].tab.empty() ? m.top : major_top;
  for (const TabBox& t : tab_boxes(hwnd, m, hps)) {
    const Page& p = m.pages[t.index];
    bool minor = p.style & BKA_MINOR;
    bool on_top = p.id == (minor ? m.top : major_top);
    LONG tab_back = on_top ? page_color : minor ? minor_back : back;
    paint_fill(hps, t.r, tab_back);
    paint_frame(hps, t.r, SYSCLR_BUTTONDARK);
    // The top page's tab opens onto the page: no edge between them.
    if (on_top)
      paint_fill(hps, minor ? RECTL{t.r.xLeft, t.r.yBottom + 1, t.r.xLeft + 1, t.r.yTop - 1}
                            : RECTL{t.r.xLeft + 1, t.r.yBottom, t.r.xRight - 1, t.r.yBottom + 1},
                 tab_back);
    paint_mnemonic_text(hps, p.tab, t.r, minor ? minor_fore : fore, tab_back, DT_CENTER | DT_VCENTER);
    if (focused && p.id == focus_tab) paint_focus_frame(hps, without_mnemonic(p.tab), t.r, DT_CENTER | DT_VCENTER, t.r);
  }
  if (at >= 0 && !m.pages[size_t(at)].status.empty())
    paint_text(hps, m.pages[size_t(at)].status, RECTL{page.xLeft, win.yBottom, page.xRight, page.yBottom}, fore, back,
               DT_LEFT | DT_VCENTER);
  WinEndPaint(hps);
}

// The page whose tab holds the point (window coordinates); 0 off the tabs.
ULONG tab_at(HWND hwnd, const BookModel& m, POINTL pt) {
  HPS hps = WinGetPS(hwnd);
  std::vector<TabBox> tabs = tab_boxes(hwnd, m, hps);
  WinReleasePS(hps);
  for (const TabBox& t : tabs)
    if (pt.x >= t.r.xLeft && pt.x < t.r.xRight && pt.y >= t.r.yBottom && pt.y < t.r.yTop) return m.pages[t.index].id;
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
    case BKM_SETDIMENSIONS:
      if (SHORT1FROMMP(mp2) == BKA_MINORTAB) {
        LONG cx = SHORT1FROMMP(mp1), cy = SHORT2FROMMP(mp1);
        if (cx <= 0 || cy <= 0) return MRFROMSHORT(FALSE);
        m->minor_tab = SIZEL{cx, cy};
        replace_top(hwnd, *m);
      }
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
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
      // A click takes the focus to the book; on a tab it turns to that page.
      POINTL pt{SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)};
      WinSetFocus(HWND_DESKTOP, hwnd);
      if ((m = g_books.find(hwnd)))
        if (ULONG id = tab_at(hwnd, *m, pt)) turn(hwnd, *m, id);
      return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the focus frame on the top page's tab comes and goes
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
