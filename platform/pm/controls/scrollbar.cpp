// The scroll bar: a range, a position and a thumb size. It does not move
// itself: keys and clicks tell the owner WM_VSCROLL or WM_HSCROLL with the
// position and the SB_* command, and the owner sets the new position.
#include <algorithm>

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
    case WM_PAINT: {
      RECTL r;
      WinEndPaint(WinBeginPaint(hwnd, 0, &r));
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
