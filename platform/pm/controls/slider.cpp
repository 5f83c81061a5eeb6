// The slider: a shaft with a number of scale increments and an arm whose
// position is kept in pixels along the shaft's range. Keys move the arm one
// increment, a drag tracks it, and each move tells the owner. Each increment
// of the primary scale has a tick length and a text; detents are kept by id.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

constexpr LONG kInset = 6;  // half the arm width at each end of the shaft

struct SliderModel {
  USHORT increments = 2;
  USHORT spacing = 0;
  LONG pos = 0;  // pixels from the home end
  bool tracking = false;
  std::vector<USHORT> ticks;       // tick length per increment
  std::vector<std::string> texts;  // scale text per increment
  std::map<ULONG, USHORT> detents;  // id -> pixels from home
  ULONG next_detent = 1;
  void size_scale() {
    ticks.resize(increments, 0);
    texts.resize(increments);
  }
};

// Outlives the windows that the end of the process destroys.
ModelTable<SliderModel>& g_sliders = *new ModelTable<SliderModel>;

bool vertical(HWND hwnd) { return (style_of(hwnd) & SLS_VERTICAL) != 0; }

// Pixels the arm can travel, at least 1.
LONG range_of(HWND hwnd, const SliderModel& m) {
  if (m.spacing) return LONG(m.increments - 1) * m.spacing + 1;
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  LONG length = vertical(hwnd) ? r.yTop - r.yBottom : r.xRight - r.xLeft;
  return std::max<LONG>(1, length - 2 * kInset);
}

LONG pixel_of(HWND hwnd, const SliderModel& m, LONG increment) {
  if (m.increments < 2) return 0;
  return increment * (range_of(hwnd, m) - 1) / (m.increments - 1);
}

LONG increment_of(HWND hwnd, const SliderModel& m) {
  LONG range = range_of(hwnd, m);
  if (m.increments < 2 || range <= 1) return 0;
  return (m.pos * (m.increments - 1) + (range - 1) / 2) / (range - 1);
}

// Moves the arm; the owner hears code when it moved. The model may be gone afterwards.
void move_arm(HWND hwnd, SliderModel& m, LONG pos, USHORT code) {
  LONG range = range_of(hwnd, m);
  pos = std::clamp<LONG>(pos, 0, range - 1);
  if (style_of(hwnd) & SLS_SNAPTOINCREMENT) {
    m.pos = pos;
    pos = pixel_of(hwnd, m, increment_of(hwnd, m));
  }
  if (pos == m.pos && code == SLN_CHANGE && !m.tracking) return;
  bool moved = pos != m.pos;
  m.pos = pos;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  if (moved || code == SLN_CHANGE) notify(hwnd, code, MPFROMLONG(pos));
}

LONG along(HWND hwnd, MPARAM mp1) {
  return (vertical(hwnd) ? SHORT2FROMMP(mp1) : SHORT1FROMMP(mp1)) - kInset;
}

// The shaft along the middle and the arm across it at its position. A
// disabled slider's shaft is hollow and both are outlined in the disabled
// colour, as disabled controls' text is drawn.
void paint(HWND hwnd, const SliderModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  paint_fill(hps, r, SYSCLR_DIALOGBACKGROUND);
  LONG at = kInset + m.pos;
  RECTL shaft, arm;
  if (vertical(hwnd)) {
    LONG mid = (r.xLeft + r.xRight) / 2;
    shaft = RECTL{mid - 3, r.yBottom + kInset, mid + 3, r.yBottom + kInset + range_of(hwnd, m)};
    arm = RECTL{mid - 8, r.yBottom + at - kInset, mid + 8, r.yBottom + at + kInset};
  } else {
    LONG mid = (r.yBottom + r.yTop) / 2;
    shaft = RECTL{r.xLeft + kInset, mid - 3, r.xLeft + kInset + range_of(hwnd, m), mid + 3};
    arm = RECTL{r.xLeft + at - kInset, mid - 8, r.xLeft + at + kInset, mid + 8};
  }
  const bool enabled = WinIsWindowEnabled(hwnd);
  const LONG outline = enabled ? SYSCLR_BUTTONDARK : SYSCLR_MENUDISABLEDTEXT;
  paint_fill(hps, shaft, enabled ? SYSCLR_SHADOW : SYSCLR_DIALOGBACKGROUND);
  paint_frame(hps, shaft, outline);
  paint_fill(hps, arm, enabled ? SYSCLR_BUTTONMIDDLE : SYSCLR_DIALOGBACKGROUND);
  paint_frame(hps, arm, outline);
  WinEndPaint(hps);
}

}  // namespace

MRESULT EXPENTRY slider_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    SliderModel* m = g_sliders.create(hwnd);
    if (auto* cd = static_cast<PSLDCDATA>(mp1); cd && cd->cbSize >= 8) {
      m->increments = cd->usScale1Increments;
      m->spacing = cd->usScale1Spacing;
    }
    m->size_scale();
    return nullptr;
  }
  SliderModel* m = g_sliders.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      g_sliders.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case SLM_QUERYSLIDERINFO: {
      if (SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION) return MRFROMLONG(0);
      if (SHORT2FROMMP(mp1) == SMA_INCREMENTVALUE) return MRFROMLONG(increment_of(hwnd, *m));
      return MRFROM2SHORT(m->pos, range_of(hwnd, *m));
    }
    case SLM_SETSLIDERINFO: {
      if (SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION) return MRFROMSHORT(FALSE);
      LONG v = LONG(LONGFROMMP(mp2));
      if (SHORT2FROMMP(mp1) == SMA_INCREMENTVALUE) {
        if (v < 0 || v >= m->increments) return MRFROMSHORT(FALSE);
        v = pixel_of(hwnd, *m, v);
      }
      // A programmatic move tells the owner too; setting the same position does not.
      move_arm(hwnd, *m, v, SLN_CHANGE);
      return MRFROMSHORT(TRUE);
    }
    case SLM_SETTICKSIZE: {
      USHORT tick = SHORT1FROMMP(mp1), length = SHORT2FROMMP(mp1);
      if (tick == SMA_SETALLTICKS)
        std::fill(m->ticks.begin(), m->ticks.end(), length);
      else if (tick < m->ticks.size())
        m->ticks[tick] = length;
      else
        return MRFROMSHORT(FALSE);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case SLM_QUERYTICKSIZE: {
      USHORT tick = SHORT1FROMMP(mp1);
      return MRFROMSHORT(tick < m->ticks.size() ? SHORT(m->ticks[tick]) : SHORT(SLDERR_INVALID_PARAMETERS));
    }
    case SLM_SETSCALETEXT: {
      USHORT tick = SHORT1FROMMP(mp1);
      if (tick >= m->texts.size()) return MRFROMSHORT(FALSE);
      const char* text = static_cast<const char*>(mp2);
      m->texts[tick] = text ? text : "";
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case SLM_QUERYSCALETEXT: {
      // Copies the text, cut to the buffer and terminated; answers its length.
      USHORT tick = SHORT1FROMMP(mp1), cb = SHORT2FROMMP(mp1);
      if (tick >= m->texts.size()) return MRFROMSHORT(SHORT(SLDERR_INVALID_PARAMETERS));
      const std::string& t = m->texts[tick];
      char* buf = static_cast<char*>(mp2);
      if (!buf || !cb) return MRFROMSHORT(SHORT(t.size()));
      size_t n = std::min<size_t>(t.size(), cb - 1u);
      std::memcpy(buf, t.data(), n);
      buf[n] = 0;
      return MRFROMSHORT(SHORT(n));
    }
    case SLM_ADDDETENT: {
      LONG pos = SHORT1FROMMP(mp1);
      if (pos >= range_of(hwnd, *m)) return MRFROMLONG(0);
      ULONG id = m->next_detent++;
      m->detents[id] = USHORT(pos);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMLONG(id);
    }
    case SLM_QUERYDETENTPOS: {
      auto it = m->detents.find(LONGFROMMP(mp1));
      if (it == m->detents.end()) return MRFROM2SHORT(USHORT(SLDERR_INVALID_PARAMETERS), 0);
      return MRFROM2SHORT(it->second, SMA_SCALE1);
    }
    case SLM_REMOVEDETENT: {
      if (!m->detents.erase(LONGFROMMP(mp1))) return MRFROMSHORT(FALSE);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return MRFROMSHORT(TRUE);
    }
    case WM_CHAR: {
      Key k = key_of(mp1, mp2);
      if (!k.down() || !k.virt() || (style_of(hwnd) & SLS_READONLY)) break;
      LONG inc = increment_of(hwnd, *m);
      LONG to;
      switch (k.vk) {
        case VK_LEFT: case VK_DOWN: to = inc - 1; break;
        case VK_RIGHT: case VK_UP: to = inc + 1; break;
        case VK_HOME: to = 0; break;
        case VK_END: to = m->increments - 1; break;
        default: to = -2; break;
      }
      if (to == -2) break;
      to = std::clamp<LONG>(to, 0, std::max<LONG>(0, m->increments - 1));
      move_arm(hwnd, *m, pixel_of(hwnd, *m, to), SLN_CHANGE);
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      if ((m = g_sliders.find(hwnd)) && !(style_of(hwnd) & SLS_READONLY)) {
        m->tracking = true;
        move_arm(hwnd, *m, along(hwnd, mp1), SLN_SLIDERTRACK);
      }
      return MRFROMSHORT(TRUE);
    case WM_MOUSEMOVE:
      if (m->tracking) {
        move_arm(hwnd, *m, along(hwnd, mp1), SLN_SLIDERTRACK);
        return MRFROMSHORT(TRUE);
      }
      break;
    case WM_BUTTON1UP:
      if (m->tracking) {
        m->tracking = false;
        notify(hwnd, SLN_CHANGE, MPFROMLONG(m->pos));
      }
      return MRFROMSHORT(TRUE);
    case WM_SETFOCUS:
      notify(hwnd, SHORT1FROMMP(mp2) ? SLN_SETFOCUS : SLN_KILLFOCUS);
      return nullptr;
    case WM_ENABLE:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the shaft empties or fills again
      break;
    case WM_PAINT:
      paint(hwnd, *m);
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
