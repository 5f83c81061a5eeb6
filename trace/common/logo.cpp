// The logo window class "ZEQlogo" and the logo itself.
#include <algorithm>

#include "trace_common.h"

namespace trace_common {
namespace {

// The logo in a 120 x 48 box: a base bar, a "Z" of three strokes and a ring
// of eight segments, each a closed polygon.
constexpr LONG kLogoWidth = 120, kLogoHeight = 48;

struct Shape {
  int count;
  POINTL points[10];
};

const Shape kLogo[] = {
    {4, {{-60, 0}, {60, 0}, {60, 6}, {-60, 6}}},
    {4, {{-56, 42}, {-14, 42}, {-14, 48}, {-56, 48}}},
    {4, {{-22, 42}, {-14, 42}, {-48, 18}, {-56, 18}}},
    {4, {{-56, 12}, {-14, 12}, {-14, 18}, {-56, 18}}},
    {8, {{14, 12}, {46, 12}, {56, 22}, {56, 38}, {46, 48}, {14, 48}, {4, 38}, {4, 22}}},
};

}  // namespace

void drawZeqLogo(HPS ps, const RECTL* rect) {
  const LONG width = rect->xRight - rect->xLeft, height = rect->yTop - rect->yBottom;
  if (width <= 0 || height <= 0) return;
  // The largest part of the rectangle with the logo's aspect ratio.
  LONG fit_width = width, fit_height = height;
  if (height * kLogoWidth > width * kLogoHeight)
    fit_height = width * kLogoHeight / kLogoWidth;  // too tall: full width
  else
    fit_width = height * kLogoWidth / kLogoHeight;  // too wide: full height
  const LONG origin_x = rect->xLeft + width / 2;
  const LONG origin_y = rect->yBottom + (height - fit_height) / 2;
  const LONG before = GpiQueryColor(ps);
  GpiSetColor(ps, CLR_PALEGRAY);
  GpiBeginArea(ps, BA_BOUNDARY | BA_ALTERNATE);
  for (const Shape& shape : kLogo) {
    POINTL points[10];
    for (int i = 0; i < shape.count; ++i) {
      points[i].x = origin_x + shape.points[i].x * fit_width / kLogoWidth;
      points[i].y = origin_y + shape.points[i].y * fit_height / kLogoHeight;
    }
    GpiMove(ps, &points[0]);
    GpiPolyLine(ps, shape.count - 1, points + 1);
  }
  GpiEndArea(ps);
  GpiSetColor(ps, before);
}

MRESULT EXPENTRY traceLogoWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  RECTL update = {};
  HPS ps = WinBeginPaint(hwnd, 0, &update);
  WinFillRect(ps, &update, CLR_WHITE);
  RECTL whole = {};
  WinQueryWindowRect(hwnd, &whole);
  whole.yTop -= 20;
  drawZeqLogo(ps, &whole);
  WinEndPaint(ps);
  return nullptr;
}

BOOL registerLogoClass(HAB hab) { return WinRegisterClass(hab, "ZEQlogo", traceLogoWndProc, CS_SIZEREDRAW, 0); }

}  // namespace trace_common
