// The scroll bar: a range, a position and a thumb size. It does not move
// itself: keys and clicks tell the owner WM_VSCROLL or WM_HSCROLL with the
// position and the SB_* command, and the owner sets the new position.
#include <algorithm>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

constexpr LONG kArrow = 16;  // the arrow buttons at each end

struct ScrollModel {
  SHORT first = 0, last = 0;
  SHORT pos = 0;
  USHORT visible = 0, total = 0;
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
  LONG length = vert ? r.yTop - r.yBottom : r.xRight - r.xLeft;
  LONG thick = vert ? r.xRight - r.xLeft : r.yTop - r.yBottom;
  LONG arrow = std::min(thick, length / 2);
  // A span [a, b) along the bar as a rectangle, measured from the top or the left.
  auto span = [&](LONG a, LONG b) {
    return vert ? RECTL{r.xLeft, r.yTop - b, r.xRight, r.yTop - a} : RECTL{r.xLeft + a, r.yBottom, r.xLeft + b, r.yTop};
  };
  paint_fill(hps, span(arrow, length - arrow), SYSCLR_SCROLLBAR);
  for (RECTL b : {span(0, arrow), span(length - arrow, length)}) {
    paint_fill(hps, b, SYSCLR_BUTTONMIDDLE);
    paint_frame(hps, b, SYSCLR_BUTTONDARK);
  }
  LONG trough = length - 2 * arrow;
  if (WinIsWindowEnabled(hwnd) && m.first < m.last && trough > 0) {
    LONG thumb = m.total ? std::clamp<LONG>(LONG(m.visible) * trough / m.total, 8, trough) : std::min<LONG>(8, trough);
    LONG at = arrow + LONG(m.pos - m.first) * (trough - thumb) / (m.last - m.first);
    RECTL t = span(at, at + thumb);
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
    case WM_BUTTON1DOWN: {
      // Arrows at the ends; the shaft pages towards the click.
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      bool v = vertical(hwnd);
      LONG at = v ? r.yTop - SHORT(SHORT2FROMMP(mp1)) : SHORT(SHORT1FROMMP(mp1));
      LONG length = v ? r.yTop : r.xRight;
      LONG range = std::max<LONG>(1, length - 2 * kArrow);
      LONG thumb = kArrow + (m->last > m->first ? (m->pos - m->first) * range / (m->last - m->first) : 0);
      USHORT cmd = at < kArrow ? SB_LINEUP : at >= length - kArrow ? SB_LINEDOWN : at < thumb ? SB_PAGEUP : SB_PAGEDOWN;
      command(hwnd, cmd);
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
