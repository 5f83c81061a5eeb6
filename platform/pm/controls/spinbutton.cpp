// The spin button: a numeric value within limits, or an index into an array
// of texts, shown as a text the user may type over (unless read-only).
// SPBM_QUERYVALUE checks the typed text; a value outside the limits or not in
// the array is rejected, so the caller can sound the alarm.
// A master (SPBS_MASTER) has the arrows; servants linked to it by
// SPBM_SETMASTER have none, and the master's arrows spin whichever of the
// group last had the focus. Letting go of an arrow ends the spin (SPBN_ENDSPIN).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

struct SpinModel {
  LONG lo = 0, hi = 0;
  LONG value = 0;  // the number, or the array index
  std::vector<std::string> array;
  bool use_array = false;
  std::string shown;
  ULONG limit = 255;
  HWND master = 0;   // a servant's master
  HWND current = 0;  // a master's: the member of its group that last had the focus
  HWND spun = 0;     // a master's: what its pressed arrow spins
  std::string value_text() const {
    if (use_array) return value >= 0 && value < LONG(array.size()) ? array[value] : std::string();
    return std::to_string(value);
  }
  LONG count() const { return use_array ? LONG(array.size()) : hi - lo + 1; }
  LONG first() const { return use_array ? 0 : lo; }
  LONG last() const { return use_array ? LONG(array.size()) - 1 : hi; }
};

// Outlives the windows that the end of the process destroys.
ModelTable<SpinModel>& g_spins = *new ModelTable<SpinModel>;

void show(HWND hwnd, SpinModel& m) {
  m.shown = m.value_text();
  store_text(hwnd, m.shown);
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

// The value the shown text stands for; false when it names none.
bool parse(const SpinModel& m, LONG& out) {
  if (m.use_array) {
    for (size_t i = 0; i < m.array.size(); ++i)
      if (m.array[i] == m.shown) {
        out = LONG(i);
        return true;
      }
    return false;
  }
  const std::string& s = m.shown;
  if (s.empty() || s.size() > 11) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit((unsigned char)s[k])) return false;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v < m.lo || v > m.hi) return false;
  out = LONG(v);
  return true;
}

// Sets the value and tells the owner when it changed; the model may be gone afterwards.
void set_value(HWND hwnd, SpinModel& m, LONG v) {
  bool differs = v != m.value || m.shown != m.value_text();
  m.value = v;
  show(hwnd, m);
  if (differs) notify(hwnd, SPBN_CHANGE);
}

// Spins by n steps (negative: down), wrapping at the ends.
void spin(HWND hwnd, SpinModel& m, LONG n) {
  LONG count = m.count();
  if (count <= 0) return;
  LONG at = m.value - m.first();
  at = LONG(((long long)at + n) % count);
  if (at < 0) at += count;
  set_value(hwnd, m, m.first() + at);
}

constexpr LONG kArrowWidth = 16;  // the master's arrows, at its right edge

// Spins one step and tells the owner which arrow did it.
void arrow(HWND hwnd, bool up) {
  SpinModel* m = g_spins.find(hwnd);
  if (!m) return;
  spin(hwnd, *m, up ? 1 : -1);
  if (SpinModel* again = g_spins.find(hwnd)) notify(hwnd, up ? SPBN_UPARROW : SPBN_DOWNARROW, MPFROMLONG(again->value));
}

// What a master's arrows spin: the member of its group that last had the
// focus, if it is still linked, else the master.
HWND arrow_target(HWND master, const SpinModel& m) {
  if (m.current && m.current != master) {
    SpinModel* s = g_spins.find(m.current);
    if (s && s->master == master) return m.current;
  }
  return master;
}

MRESULT on_char(HWND hwnd, SpinModel& m, MPARAM mp1, MPARAM mp2) {
  Key k = key_of(mp1, mp2);
  if (!k.down()) {
    if (k.virt() && (k.vk == VK_UP || k.vk == VK_DOWN)) {
      notify(hwnd, SPBN_ENDSPIN);
      return MRFROMSHORT(TRUE);
    }
    return MRFROMSHORT(FALSE);
  }
  if (k.virt() && (k.vk == VK_UP || k.vk == VK_DOWN)) {
    arrow(hwnd, k.vk == VK_UP);
    return MRFROMSHORT(TRUE);
  }
  if (k.virt() && k.vk == VK_BACKSPACE) {
    if (!(style_of(hwnd) & SPBS_READONLY) && !m.shown.empty()) {
      m.shown.pop_back();
      store_text(hwnd, m.shown);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      notify(hwnd, SPBN_CHANGE);
    }
    return MRFROMSHORT(TRUE);
  }
  if (k.chr() && !k.ctrl() && !k.alt() && k.ch >= ' ' && k.ch < 0x100) {
    ULONG style = style_of(hwnd);
    bool digit = std::isdigit(k.ch) || k.ch == '-';
    if ((style & SPBS_READONLY) || ((style & SPBS_NUMERICONLY) && !digit) || m.shown.size() >= m.limit) {
      WinAlarm(HWND_DESKTOP, WA_ERROR);
      return MRFROMSHORT(TRUE);
    }
    m.shown += char(k.ch);
    store_text(hwnd, m.shown);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    notify(hwnd, SPBN_CHANGE);
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
}

// The shown value in a field, with the up and down arrows stacked at its right.
void paint(HWND hwnd, const SpinModel& m) {
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  constexpr LONG kArrows = 14;
  RECTL field{r.xLeft, r.yBottom, std::max(r.xLeft, r.xRight - kArrows), r.yTop};
  paint_fill(hps, field, SYSCLR_ENTRYFIELD);
  paint_frame(hps, field, SYSCLR_BUTTONDARK);
  // The value where the style puts it: left (the default), right or centred.
  const ULONG just = WinQueryWindowULong(hwnd, QWL_STYLE) & SPBS_JUSTCENTER;
  const ULONG align = just == SPBS_JUSTCENTER ? DT_CENTER : just == SPBS_JUSTRIGHT ? DT_RIGHT : DT_LEFT;
  // Inset from the outline by a gap, so the value keeps clear of it and of
  // the arrows; its figures (as tall as three quarters of the font's
  // ascender) stand in the middle of the field's height.
  constexpr LONG kInset = 4;
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  const LONG figures = std::max<LONG>(1, fm.lEmHeight * 3 / 4), inner = field.yTop - field.yBottom - 2;
  const LONG baseline = field.yBottom + 1 + (inner - figures) / 2;
  paint_text(hps, m.shown,
             RECTL{field.xLeft + kInset, baseline - fm.lMaxDescender, std::max(field.xLeft + kInset, field.xRight - kInset),
                   field.yTop},
             SYSCLR_WINDOWTEXT, SYSCLR_ENTRYFIELD, align | DT_BOTTOM);
  LONG mid = (r.yBottom + r.yTop) / 2, cx = (field.xRight + r.xRight) / 2;
  RECTL up{field.xRight, mid, r.xRight, r.yTop}, down{field.xRight, r.yBottom, r.xRight, mid};
  for (RECTL b : {up, down}) {
    paint_fill(hps, b, SYSCLR_BUTTONMIDDLE);
    paint_frame(hps, b, SYSCLR_BUTTONDARK);
  }
  LONG uy = (up.yBottom + up.yTop) / 2, dy = (down.yBottom + down.yTop) / 2;
  paint_line(hps, POINTL{cx - 3, uy - 1}, POINTL{cx, uy + 2}, SYSCLR_WINDOWTEXT);
  paint_line(hps, POINTL{cx, uy + 2}, POINTL{cx + 3, uy - 1}, SYSCLR_WINDOWTEXT);
  paint_line(hps, POINTL{cx - 3, dy + 1}, POINTL{cx, dy - 2}, SYSCLR_WINDOWTEXT);
  paint_line(hps, POINTL{cx, dy - 2}, POINTL{cx + 3, dy + 1}, SYSCLR_WINDOWTEXT);
  WinEndPaint(hps);
}

}  // namespace

MRESULT EXPENTRY spinbutton_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    SpinModel* m = g_spins.create(hwnd);
    show(hwnd, *m);
    return nullptr;
  }
  SpinModel* m = g_spins.find(hwnd);
  if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DESTROY:
      if (SpinModel* master = m->master ? g_spins.find(m->master) : nullptr; master && master->current == hwnd)
        master->current = 0;
      g_spins.erase(hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_ENTRYFIELD);
    case SPBM_SETLIMITS:
    case SPBM_OVERRIDESETLIMITS: {
      LONG hi = LONG(LONGFROMMP(mp1)), lo = LONG(LONGFROMMP(mp2));
      if (lo > hi) return MRFROMSHORT(FALSE);
      m->use_array = false;
      m->array.clear();
      m->lo = lo;
      m->hi = hi;
      set_value(hwnd, *m, std::clamp(m->value, lo, hi));
      return MRFROMSHORT(TRUE);
    }
    case SPBM_QUERYLIMITS:
      if (auto* hi = static_cast<PLONG>(mp1)) *hi = m->use_array ? LONG(m->array.size()) - 1 : m->hi;
      if (auto* lo = static_cast<PLONG>(mp2)) *lo = m->use_array ? 0 : m->lo;
      return MRFROMSHORT(TRUE);
    case SPBM_SETARRAY: {
      auto** texts = static_cast<PSZ*>(mp1);
      USHORT n = SHORT1FROMMP(mp2);
      if (n && !texts) return MRFROMSHORT(FALSE);
      m->array.clear();
      for (USHORT i = 0; i < n; ++i) m->array.emplace_back(texts[i] ? texts[i] : "");
      m->use_array = true;
      set_value(hwnd, *m, 0);
      return MRFROMSHORT(TRUE);
    }
    case SPBM_SETCURRENTVALUE: {
      LONG v = LONG(LONGFROMMP(mp1));
      if (v < m->first() || v > m->last()) return MRFROMSHORT(FALSE);
      set_value(hwnd, *m, v);
      return MRFROMSHORT(TRUE);
    }
    case SPBM_SETTEXTLIMIT:
      m->limit = SHORT1FROMMP(mp1);
      return MRFROMSHORT(TRUE);
    case SPBM_SPINUP:
    case SPBM_SPINDOWN:
      spin(hwnd, *m, (msg == SPBM_SPINUP ? 1 : -1) * LONG(LONGFROMMP(mp1)));
      return MRFROMSHORT(TRUE);
    case SPBM_QUERYVALUE: {
      USHORT cch = SHORT1FROMMP(mp2);
      USHORT how = SHORT2FROMMP(mp2);
      LONG v = m->value;
      bool valid = parse(*m, v);
      if (valid && how != SPBQ_DONOTUPDATE) {
        m->value = v;
      } else if (!valid && how == SPBQ_ALWAYSUPDATE) {
        show(hwnd, *m);  // the text goes back to the current value
      }
      if (mp1) {
        if (cch == 0) {
          *static_cast<PLONG>(mp1) = valid ? v : m->value;
        } else {
          std::string t = valid ? (m->use_array ? m->array[v] : std::to_string(v)) : m->shown;
          size_t n = std::min<size_t>(t.size(), cch - 1u);
          std::memcpy(mp1, t.data(), n);
          static_cast<char*>(mp1)[n] = 0;
        }
      }
      return MRFROMSHORT(valid);
    }
    case SPBM_SETMASTER: {
      // Links this spin button to a master (0: unlinks it).
      HWND master = HWNDFROMMP(mp1);
      if (master && (master == hwnd || !g_spins.find(master) || !(style_of(master) & SPBS_MASTER)))
        return MRFROMSHORT(FALSE);
      if (SpinModel* old = m->master ? g_spins.find(m->master) : nullptr; old && old->current == hwnd) old->current = 0;
      m->master = master;
      return MRFROMSHORT(TRUE);
    }
    case WM_SETWINDOWPARAMS: {
      std::string text;
      if (!text_from_params(mp1, text)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      m->shown = text.substr(0, m->limit);
      store_text(hwnd, m->shown);
      return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS:
      return answer_text_query(mp1, m->shown);
    case WM_CHAR:
      return on_char(hwnd, *m, mp1, mp2);
    case WM_BUTTON1DOWN: {
      // A master's arrows (upper half: up) spin without taking the focus.
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
      if ((style_of(hwnd) & SPBS_MASTER) && x >= r.xRight - kArrowWidth) {
        HWND target = arrow_target(hwnd, *m);
        m->spun = target;
        arrow(target, y >= (r.yTop - r.yBottom) / 2);
        return MRFROMSHORT(TRUE);
      }
      WinSetFocus(HWND_DESKTOP, hwnd);
      return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1UP: {
      HWND spun = m->spun;
      m->spun = 0;
      if (spun && g_spins.find(spun)) notify(spun, SPBN_ENDSPIN);
      return MRFROMSHORT(TRUE);
    }
    case WM_SETFOCUS:
      if (SHORT1FROMMP(mp2)) {
        // The master's arrows now spin this one.
        if (style_of(hwnd) & SPBS_MASTER)
          m->current = hwnd;
        else if (SpinModel* master = m->master ? g_spins.find(m->master) : nullptr)
          master->current = hwnd;
      }
      notify(hwnd, SHORT1FROMMP(mp2) ? SPBN_SETFOCUS : SPBN_KILLFOCUS);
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
