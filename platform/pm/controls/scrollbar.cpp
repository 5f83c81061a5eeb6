// The scroll bar: a range, a position and a thumb size. It does not move
// itself: keys, clicks and the wheel tell the owner WM_VSCROLL or WM_HSCROLL
// with the position and the SB_* command, and the owner sets the new position.
// Dragging the thumb reports SB_SLIDERTRACK while it moves and
// SB_SLIDERPOSITION where it is let go.
#include <algorithm>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

constexpr LONG kArrow = 16;     // the arrow buttons at each end
constexpr LONG kMinThumb = 8;  // the shortest thumb

struct ScrollModel {
  SHORT first = 0, last = 0;
  SHORT pos = 0;
  USHORT visible = 0, total = 0;
  bool dragging = false;
  LONG grab = 0;         // where in the thumb it was taken
  SHORT track_pos = 0;   // the position the thumb was dragged to
};

// Outlives the windows that the end of the process destroys.
ModelTable<ScrollModel>& g_bars = *new ModelTable<ScrollModel>;

bool vertical(HWND hwnd) { return (style_of(hwnd) & SBS_VERT) != 0; }

// Tells the owner; nothing from a disabled bar or one with an empty range.
void scroll(HWND hwnd, const ScrollModel& m, USHORT cmd, SHORT pos) {
  if (!WinIsWindowEnabled(hwnd) || m.first >= m.last) return;
  HWND owner = WinQueryWindow(hwnd, QW_OWNER);
  if (!owner) return;
  USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
  WinSendMsg(owner, vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(id), MPFROM2SHORT(pos, cmd));
}

// The shaft between the arrows and the thumb in it, along the bar from its
// top (vertical) or left end.
struct Geometry {
  LONG length;       // the whole bar
  LONG thumb_start;  // from the end, arrows included
  LONG thumb_len;
  LONG travel;       // pixels the thumb start can move
};

Geometry geometry(HWND hwnd, const ScrollModel& m, SHORT pos) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  Geometry g{};
  g.length = vertical(hwnd) ? r.yTop - r.yBottom : r.xRight - r.xLeft;
  LONG shaft = std::max<LONG>(1, g.length - 2 * kArrow);
  g.thumb_len = m.total && m.visible < m.total ? std::max<LONG>(kMinThumb, shaft * m.visible / m.total) : kMinThumb;
  g.thumb_len = std::min(g.thumb_len, shaft);
  g.travel = shaft - g.thumb_len;
  LONG span = LONG(m.last) - m.first;
  g.thumb_start = kArrow + (span > 0 ? (LONG(pos) - m.first) * g.travel / span : 0);
  return g;
}

// Distance along the bar of a mouse position, from the top or left end.
LONG along(HWND hwnd, MPARAM mp1) {
  if (!vertical(hwnd)) return SHORT(SHORT1FROMMP(mp1));
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  return r.yTop - SHORT(SHORT2FROMMP(mp1));
}

// The position that puts the thumb's start at the given distance, rounded.
SHORT position_at(const ScrollModel& m, const Geometry& g, LONG start) {
  LONG span = LONG(m.last) - m.first;
  if (span <= 0 || g.travel <= 0) return m.first;
  LONG offset = std::clamp<LONG>(start - kArrow, 0, g.travel);
  return SHORT(m.first + (offset * span + g.travel / 2) / g.travel);
}

void command(HWND hwnd, USHORT cmd) {
  ScrollModel* m = g_bars.find(hwnd);
  if (!m) return;
  ScrollModel copy = *m;
  scroll(hwnd, copy, cmd, copy.pos);
  scroll(hwnd, copy, SB_ENDSCROLL, copy.pos);
}

// The arrow buttons at both ends, the trough between them and, when the bar
// is enabled and has a range, the thumb: as long as the visible part is of
// the total, placed as the position is in the range (the first at the top).
void paint(HWND hwnd, const ScrollModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  bool vert = vertical(hwnd);
  // The same geometry that clicks and drags are measured against.
  const Geometry g = geometry(hwnd, m, m.pos);
  LONG arrow = std::min<LONG>(kArrow, g.length / 2);
  // A span [a, b) along the bar as a rectangle, measured from the top or the left.
  auto span = [&](LONG a, LONG b) {
    return vert ? RECTL{r.xLeft, r.yTop - b, r.xRight, r.yTop - a} : RECTL{r.xLeft + a, r.yBottom, r.xLeft + b, r.yTop};
  };
  paint_fill(hps, span(arrow, g.length - arrow), SYSCLR_SCROLLBAR);
  // Each arrow button shows a chevron pointing away from the shaft.
  LONG mark = WinIsWindowEnabled(hwnd) ? SYSCLR_WINDOWTEXT : SYSCLR_MENUDISABLEDTEXT;
  for (int end = 0; end < 2; ++end) {
    RECTL b = end == 0 ? span(0, arrow) : span(g.length - arrow, g.length);
    paint_fill(hps, b, SYSCLR_BUTTONMIDDLE);
    paint_frame(hps, b, SYSCLR_BUTTONDARK);
    LONG mx = (b.xLeft + b.xRight) / 2, my = (b.yBottom + b.yTop) / 2;
    LONG d = std::min<LONG>(4, std::min(b.xRight - b.xLeft, b.yTop - b.yBottom) / 3);
    if (d < 2) continue;
    // Towards the top or the left from the first end, the bottom or the right from the other.
    LONG s = end == 0 ? 1 : -1;
    POINTL tip = vert ? POINTL{mx, my + s * d / 2} : POINTL{mx - s * d / 2, my};
    POINTL a = vert ? POINTL{mx - d, tip.y - s * d} : POINTL{tip.x + s * d, my - d};
    POINTL c = vert ? POINTL{mx + d, tip.y - s * d} : POINTL{tip.x + s * d, my + d};
    paint_line(hps, a, tip, mark);
    paint_line(hps, tip, c, mark);
  }
  if (WinIsWindowEnabled(hwnd) && m.first < m.last && g.length > 2 * arrow) {
    RECTL t = span(g.thumb_start, g.thumb_start + g.thumb_len);
    paint_fill(hps, t, SYSCLR_BUTTONMIDDLE);
    paint_frame(hps, t, SYSCLR_BUTTONDARK);
  }
  WinEndPaint(hps);
}

}  // namespace

MRESULT EXPENTRY scrollbar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    g_bars.create(hwnd);
    return nullptr;
  }
  ScrollModel* m = g_bars.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      g_bars.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_SCROLLBAR);
    case WM_ENABLE:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the arrows turn grey or back, the thumb goes or comes
      break;
    case SBM_SETSCROLLBAR: {
      SHORT first = SHORT(SHORT1FROMMP(mp2)), last = SHORT(SHORT2FROMMP(mp2));
      if (first > last) std::swap(first, last);
      m->first = first;
      m->last = last;
      m->pos = std::clamp<SHORT>(SHORT(SHORT1FROMMP(mp1)), first, last);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case SBM_SETPOS:
      m->pos = std::clamp<SHORT>(SHORT(SHORT1FROMMP(mp1)), m->first, m->last);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case SBM_QUERYPOS:
      return MRFROMSHORT(m->pos);
    case SBM_QUERYRANGE:
      return MRFROM2SHORT(m->first, m->last);
    case SBM_SETTHUMBSIZE:
      m->visible = SHORT1FROMMP(mp1);
      m->total = SHORT2FROMMP(mp1);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    case WM_CHAR: {
      Key k = key_of(mp1, mp2);
      if (!k.down() || !k.virt()) break;
      bool v = vertical(hwnd);
      USHORT cmd = 0;
      if (k.vk == (v ? VK_UP : VK_LEFT)) cmd = SB_LINEUP;
      if (k.vk == (v ? VK_DOWN : VK_RIGHT)) cmd = SB_LINEDOWN;
      if (k.vk == VK_PAGEUP) cmd = SB_PAGEUP;
      if (k.vk == VK_PAGEDOWN) cmd = SB_PAGEDOWN;
      if (!cmd) break;
      command(hwnd, cmd);
      return MRFROMSHORT(TRUE);
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      // The wheel's notch, given to the bar itself: a click on its up or
      // down arrow.
      USHORT cmd = SHORT2FROMMP(mp2);
      if (cmd == SB_LINEUP || cmd == SB_LINEDOWN) command(hwnd, cmd);
      return nullptr;
    }
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
      // Arrows at the ends; the thumb is taken for a drag; the shaft pages
      // towards the click. A second press of a double click acts again.
      LONG at = along(hwnd, mp1);
      Geometry g = geometry(hwnd, *m, m->pos);
      if (at >= kArrow && at < g.length - kArrow && at >= g.thumb_start && at < g.thumb_start + g.thumb_len) {
        if (WinIsWindowEnabled(hwnd) && m->first < m->last) {
          m->dragging = true;
          m->grab = at - g.thumb_start;
          m->track_pos = m->pos;
        }
        return MRFROMSHORT(TRUE);
      }
      USHORT cmd = at < kArrow                ? SB_LINEUP
                   : at >= g.length - kArrow ? SB_LINEDOWN
                   : at < g.thumb_start      ? SB_PAGEUP
                                             : SB_PAGEDOWN;
      command(hwnd, cmd);
      return MRFROMSHORT(TRUE);
    }
    case WM_MOUSEMOVE: {
      if (!m->dragging) break;
      SHORT to = position_at(*m, geometry(hwnd, *m, m->pos), along(hwnd, mp1) - m->grab);
      if (to != m->track_pos) {
        m->track_pos = to;
        ScrollModel copy = *m;
        scroll(hwnd, copy, SB_SLIDERTRACK, to);
      }
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1UP: {
      if (!m->dragging) return MRFROMSHORT(TRUE);
      m->dragging = false;
      SHORT to = position_at(*m, geometry(hwnd, *m, m->pos), along(hwnd, mp1) - m->grab);
      ScrollModel copy = *m;
      scroll(hwnd, copy, SB_SLIDERPOSITION, to);
      scroll(hwnd, copy, SB_ENDSCROLL, to);
      return MRFROMSHORT(TRUE);
    }
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
