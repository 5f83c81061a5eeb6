// The small drawing steps the controls' fixed paintings share: a filled or
// outlined rectangle, a line, and text laid out in a rectangle (one line, or
// broken at words over as many lines as fit).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::controls {

inline void paint_fill(HPS hps, RECTL r, LONG color) { WinFillRect(hps, &r, color); }

// The outline of the rectangle's inclusive-exclusive area.
inline void paint_frame(HPS hps, RECTL r, LONG color) {
  if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
  LONG old = GpiQueryColor(hps);
  GpiSetColor(hps, color);
  POINTL a{r.xLeft, r.yBottom}, b{r.xRight - 1, r.yTop - 1};
  GpiMove(hps, &a);
  GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
  GpiSetColor(hps, old);
}

// A focus frame: the outline of the rectangle's inclusive-exclusive area in
// alternate pels, counted round it from the bottom left corner.
inline void paint_dotted_frame(HPS hps, RECTL r, LONG color) {
  if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
  LONG old = GpiQueryColor(hps);
  GpiSetColor(hps, color);
  LONG x0 = r.xLeft, y0 = r.yBottom, x1 = r.xRight - 1, y1 = r.yTop - 1;
  std::vector<POINTL> ring;
  for (LONG x = x0; x <= x1; ++x) ring.push_back({x, y0});
  for (LONG y = y0 + 1; y <= y1; ++y) ring.push_back({x1, y});
  if (y1 > y0)
    for (LONG x = x1 - 1; x >= x0; --x) ring.push_back({x, y1});
  if (x1 > x0)
    for (LONG y = y1 - 1; y > y0; --y) ring.push_back({x0, y});
  for (size_t i = 0; i < ring.size(); i += 2) GpiSetPel(hps, &ring[i]);
  GpiSetColor(hps, old);
}

inline void paint_line(HPS hps, POINTL a, POINTL b, LONG color) {
  LONG old = GpiQueryColor(hps);
  GpiSetColor(hps, color);
  GpiMove(hps, &a);
  GpiLine(hps, &b);
  GpiSetColor(hps, old);
}

// The lines text breaks into at words for a width of cx pels in the current
// font, as (start, length) in text: a newline also breaks, and the blanks
// at a break belong to no line. At most max_lines.
struct TextLine {
  size_t at, n;
};
inline std::vector<TextLine> break_lines(HPS hps, const std::string& text, LONG cx, size_t max_lines = SIZE_MAX) {
  std::vector<TextLine> lines;
  size_t at = 0;
  while (at < text.size() && lines.size() < max_lines) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end == at) {
      ++at;
      lines.push_back({at - 1, 0});
      continue;
    }
    RECTL r{0, 0, cx, 1};
    LONG n = WinDrawText(hps, LONG(end - at), const_cast<PCH>(text.data() + at), &r, 0, 0,
                         DT_LEFT | DT_TOP | DT_WORDBREAK | DT_QUERYEXTENT);
    if (n <= 0) break;
    lines.push_back({at, size_t(n)});
    at += size_t(n);
    while (at < text.size() && (text[at] == ' ' || (text[at] == '\n' && at == end))) ++at;
  }
  return lines;
}

// Text in r with the DT_* alignment of flags. With DT_WORDBREAK the text runs
// on over lines downwards from the top while they fit; a newline also breaks.
inline void paint_text(HPS hps, const std::string& text, RECTL r, LONG fore, LONG back, ULONG flags) {
  flags &= DT_LEFT | DT_CENTER | DT_RIGHT | DT_TOP | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_MNEMONIC;
  if (!(flags & DT_WORDBREAK)) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty()) WinDrawText(hps, LONG(line.size()), const_cast<PCH>(line.data()), &r, fore, back, flags);
    return;
  }
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  LONG h = fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 16;
  flags &= ~(DT_VCENTER | DT_BOTTOM);  // lines run from the top
  RECTL line = r;
  for (TextLine l : break_lines(hps, text, r.xRight - r.xLeft, size_t(std::max<LONG>(0, (r.yTop - r.yBottom) / h)))) {
    if (l.n) WinDrawText(hps, LONG(l.n), const_cast<PCH>(text.data() + l.at), &line, fore, back, flags);
    line.yTop -= h;
  }
}

// A label's text without its mnemonic marks: each `~` dropped; *mnemonic
// (when given) is the index in the result of the character after the first
// `~` that is followed by one, or npos.
inline std::string without_mnemonic(const std::string& text, size_t* mnemonic = nullptr) {
  std::string shown;
  size_t at = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') {
      shown += text[i];
      continue;
    }
    if (at == std::string::npos && i + 1 < text.size() && text[i + 1] != '~') at = shown.size();
  }
  if (mnemonic) *mnemonic = at;
  return shown;
}

// One line of a menu item's or a button's text in r with the DT_* alignment
// of flags, the `~` dropped and the character after it underlined where the
// font puts its underscore (lUnderscorePosition pels under the baseline, the
// baseline lying the font's descender above the text box's bottom: a pel
// clear of the letter's foot, so an underlined "i" does not read as "j"),
// across that character's advance.
inline void paint_mnemonic_text(HPS hps, const std::string& text, RECTL r, LONG fore, LONG back, ULONG flags) {
  size_t mnemonic;
  std::string shown = without_mnemonic(text.substr(0, text.find('\n')), &mnemonic);
  if (shown.empty()) return;
  flags &= DT_LEFT | DT_CENTER | DT_RIGHT | DT_TOP | DT_VCENTER | DT_BOTTOM;
  paint_text(hps, shown, r, fore, back, flags);
  if (mnemonic == std::string::npos || mnemonic >= shown.size() || shown[mnemonic] == '\t') return;
  // Where the whole line lies, then the advances up to and past the mnemonic
  // measured from its left edge.
  RECTL all = r;
  WinDrawText(hps, LONG(shown.size()), const_cast<PCH>(shown.data()), &all, 0, 0, flags | DT_QUERYEXTENT);
  const ULONG left = (flags & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
  RECTL before{all.xLeft, r.yBottom, r.xRight, r.yTop}, upto = before;
  LONG x0 = all.xLeft;
  if (mnemonic > 0) {
    WinDrawText(hps, LONG(mnemonic), const_cast<PCH>(shown.data()), &before, 0, 0, left | DT_QUERYEXTENT);
    x0 = before.xRight;
  }
  WinDrawText(hps, LONG(mnemonic + 1), const_cast<PCH>(shown.data()), &upto, 0, 0, left | DT_QUERYEXTENT);
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  const LONG baseline = upto.yBottom + std::max<LONG>(0, fm.lMaxDescender);
  LONG y = std::max(r.yBottom, baseline - std::max<LONG>(1, fm.lUnderscorePosition));
  if (upto.xRight > x0) paint_line(hps, POINTL{x0, y}, POINTL{upto.xRight - 1, y}, fore);
}

// The text cursor: an upright bar from bottom to top a pel before the
// character boundary at x, in the room the previous character's advance
// leaves, so it never covers the first column of the character after it.
inline void paint_cursor_bar(HPS hps, LONG x, LONG bottom, LONG top, LONG color) {
  paint_line(hps, POINTL{x - 1, bottom}, POINTL{x - 1, top}, color);
}

// The focus frame round a control's text laid out in r with the DT_*
// alignment of flags: dotted, one pel outside the text's extent, kept inside
// bounds.
inline void paint_focus_frame(HPS hps, const std::string& text, RECTL r, ULONG flags, RECTL bounds) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.empty()) return;
  RECTL e = r;
  flags &= DT_LEFT | DT_CENTER | DT_RIGHT | DT_TOP | DT_VCENTER | DT_BOTTOM | DT_MNEMONIC;
  WinDrawText(hps, LONG(line.size()), const_cast<PCH>(line.data()), &e, 0, 0, flags | DT_QUERYEXTENT);
  RECTL f{std::max(e.xLeft - 1, bounds.xLeft), std::max(e.yBottom - 1, bounds.yBottom),
          std::min(e.xRight + 1, bounds.xRight), std::min(e.yTop + 1, bounds.yTop)};
  paint_dotted_frame(hps, f, SYSCLR_WINDOWTEXT);
}

// How far each character advances in the presentation space's current font,
// and so a run of characters (any length).
struct Advances {
  LONG w[256];
  explicit Advances(HPS hps) {
    if (!GpiQueryWidthArray(hps, 0, 256, w)) std::fill(std::begin(w), std::end(w), LONG(8));
  }
  LONG of(char c) const { return w[static_cast<unsigned char>(c)]; }
  LONG of(const std::string& s, size_t from, size_t to) const {
    LONG sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) sum += of(s[i]);
    return sum;
  }
};

// The current font's line height.
inline LONG line_height(HPS hps) {
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  return fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 16;
}

// One row of a list: its text in fore on back (the field colours unless the
// list says otherwise), or highlighted when selected.
inline void paint_row(HPS hps, const std::string& text, RECTL row, bool selected, LONG fore = SYSCLR_WINDOWTEXT,
                      LONG back = SYSCLR_ENTRYFIELD) {
  if (selected) fore = SYSCLR_HILITEFOREGROUND, back = SYSCLR_HILITEBACKGROUND;
  paint_fill(hps, row, back);
  RECTL t{row.xLeft + 2, row.yBottom, row.xRight, row.yTop};
  paint_text(hps, text, t, fore, back, DT_LEFT | DT_VCENTER);
}

}  // namespace pm::controls
