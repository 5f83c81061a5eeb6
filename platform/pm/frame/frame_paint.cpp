// The frame controls' pictures: border bands, title bar, button faces and
// symbols, and menu text with its mnemonic underlined.
#include "frame_paint.h"

#include "../controls/control_paint.h"
#include "../gpi/gpi_internal.h"

namespace pm {

using controls::paint_fill;
using controls::paint_frame;
using controls::paint_line;

void paint_frame_border(HPS hps, ULONG style, LONG b, LONG cx, LONG cy) {
  if (b <= 0 || cx <= 0 || cy <= 0) return;
  RECTL all{0, 0, cx, cy};
  if (style & (FS_SIZEBORDER | FS_DLGBORDER)) {
    LONG band = (style & FS_SIZEBORDER) ? SYSCLR_ACTIVEBORDER : SYSCLR_DIALOGBACKGROUND;
    paint_fill(hps, RECTL{0, 0, cx, b}, band);
    paint_fill(hps, RECTL{0, cy - b, cx, cy}, band);
    paint_fill(hps, RECTL{0, b, b, cy - b}, band);
    paint_fill(hps, RECTL{cx - b, b, cx, cy - b}, band);
  }
  paint_frame(hps, all, SYSCLR_WINDOWFRAME);
  // A sizing border is outlined inside too, so its band reads as a handle.
  if ((style & FS_SIZEBORDER) && b >= 2) paint_frame(hps, RECTL{b - 1, b - 1, cx - b + 1, cy - b + 1}, SYSCLR_WINDOWFRAME);
}

void paint_title_bar(HPS hps, RECTL r, const std::string& text, bool active) {
  LONG back = active ? SYSCLR_ACTIVETITLE : SYSCLR_INACTIVETITLE;
  paint_fill(hps, r, back);
  // Centred while it fits; a longer title shows its start, cut at the right.
  constexpr LONG kPad = 3;
  const LONG width = gpi::text_advance(gpi::default_font(), text.data(), text.size());
  const bool fits = width <= r.xRight - r.xLeft - 2 * kPad;
  const RECTL room{r.xLeft + (fits ? 0 : kPad), r.yBottom, r.xRight, r.yTop};
  controls::paint_text(hps, text, room, active ? SYSCLR_ACTIVETITLETEXT : SYSCLR_INACTIVETITLETEXT, back,
                       (fits ? DT_CENTER : DT_LEFT) | DT_VCENTER);
}

void paint_frame_button(HPS hps, RECTL r, ButtonSymbol symbol, bool pressed) {
  if (r.xRight - r.xLeft < 4 || r.yTop - r.yBottom < 4) return;
  paint_fill(hps, r, SYSCLR_BUTTONMIDDLE);
  LONG x0 = r.xLeft, y0 = r.yBottom, x1 = r.xRight - 1, y1 = r.yTop - 1;
  LONG lit = pressed ? SYSCLR_BUTTONDARK : SYSCLR_BUTTONLIGHT, shade = pressed ? SYSCLR_BUTTONLIGHT : SYSCLR_BUTTONDARK;
  paint_line(hps, POINTL{x0, y1}, POINTL{x1, y1}, lit);
  paint_line(hps, POINTL{x0, y0}, POINTL{x0, y1}, lit);
  paint_line(hps, POINTL{x0, y0}, POINTL{x1, y0}, shade);
  paint_line(hps, POINTL{x1, y0}, POINTL{x1, y1}, shade);
  // The symbol sits in the face inside a margin of a quarter of the side.
  LONG mx = (r.xRight - r.xLeft) / 4, my = (r.yTop - r.yBottom) / 4;
  RECTL in{r.xLeft + mx, r.yBottom + my, r.xRight - mx, r.yTop - my};
  LONG mid_y = (r.yBottom + r.yTop) / 2, mid_x = (r.xLeft + r.xRight) / 2;
  const LONG ink = SYSCLR_MENUTEXT;
  switch (symbol) {
    case ButtonSymbol::system_menu:  // a bar across the middle
      paint_fill(hps, RECTL{in.xLeft, mid_y - 1, in.xRight, mid_y + 2}, ink);
      break;
    case ButtonSymbol::minimize:  // a small square at the foot
      paint_fill(hps, RECTL{mid_x - 2, in.yBottom, mid_x + 2, in.yBottom + 4}, ink);
      break;
    case ButtonSymbol::maximize:  // a window outline with a heavy top
      paint_frame(hps, in, ink);
      paint_line(hps, POINTL{in.xLeft, in.yTop - 2}, POINTL{in.xRight - 1, in.yTop - 2}, ink);
      break;
    case ButtonSymbol::restore: {  // two smaller windows, one behind the other
      LONG s = (in.xRight - in.xLeft) * 2 / 3, t = (in.yTop - in.yBottom) * 2 / 3;
      paint_frame(hps, RECTL{in.xRight - s, in.yTop - t, in.xRight, in.yTop}, ink);
      paint_fill(hps, RECTL{in.xLeft, in.yBottom, in.xLeft + s, in.yBottom + t}, SYSCLR_BUTTONMIDDLE);
      paint_frame(hps, RECTL{in.xLeft, in.yBottom, in.xLeft + s, in.yBottom + t}, ink);
      break;
    }
    case ButtonSymbol::hide:  // a short bar at the foot
      paint_fill(hps, RECTL{in.xLeft, in.yBottom, in.xRight, in.yBottom + 2}, ink);
      break;
  }
}

void paint_menu_text(HPS hps, const std::string& text, RECTL r, LONG fore, LONG back) {
  controls::paint_mnemonic_text(hps, text, r, fore, back, DT_LEFT | DT_VCENTER);
}

}  // namespace pm
