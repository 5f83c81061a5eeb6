// Regions: each combination mode against a small fixture, and the clip box
// a clip region gives inside a paint's update area.
#include "gpi_test_util.h"

namespace pmtest {
namespace {

using Regions = GpiTest;

// Both squares are 100 units in area and overlap in a 5 by 5 corner, so each row follows: OR is
// 100 + 100 − 25 = 175, XOR drops the overlap twice for 150, DIFF is 100 − 25 = 75, AND is just
// the 25 overlap, and COPY keeps a alone.
TEST_F(Regions, CombineModesGiveTheExpectedAreaAndBox) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  // Two overlapping squares: (0,0)-(10,10) and (5,5)-(15,15).
  RECTL ra{0, 0, 10, 10}, rb{5, 5, 15, 15};
  // One expected outcome per combination mode: the complexity both the combine and the box query
  // return, the bounding box, and the area.
  struct Row {
    LONG mode;
    LONG complexity;
    RECTL box;
    LONG area;
  } rows[] = {
      {CRGN_OR, RGN_COMPLEX, {0, 0, 15, 15}, 175},
      {CRGN_AND, RGN_RECT, {5, 5, 10, 10}, 25},
      {CRGN_XOR, RGN_COMPLEX, {0, 0, 15, 15}, 150},
      {CRGN_DIFF, RGN_COMPLEX, {0, 0, 10, 10}, 75},
      {CRGN_COPY, RGN_RECT, {0, 0, 10, 10}, 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    // Fresh regions for each row, so one mode's result never feeds the next.
    HRGN a = GpiCreateRegion(hps, 1, &ra), b = GpiCreateRegion(hps, 1, &rb), d = GpiCreateRegion(hps, 0, nullptr);
    EXPECT_EQ(GpiCombineRegion(hps, d, a, b, r.mode), r.complexity);
    RECTL box;
    EXPECT_EQ(GpiQueryRegionBox(hps, d, &box), r.complexity);
    EXPECT_EQ(box.xLeft, r.box.xLeft);
    EXPECT_EQ(box.yBottom, r.box.yBottom);
    EXPECT_EQ(box.xRight, r.box.xRight);
    EXPECT_EQ(box.yTop, r.box.yTop);
    // The area, counted through a clip region of exactly d.
    HRGN old = 0;
    GpiSetClipRegion(hps, d, &old);
    POINTL p{0, 0};
    GpiMove(hps, &p);
    p = POINTL{20, 20};
    // The box runs from (0,0) to (20,20) and covers every result region, so what survives clipping
    // is the region d itself.
    GpiBox(hps, DRO_FILL, &p, 0, 0);
    GpiSetClipRegion(hps, 0, &old);
    // The fill is the last op recorded for the window, and its clip rectangles are what the clip
    // region let through; their areas are summed and compared with the row.
    std::vector<RecOp> ops = recorded_lists_for(w).back().ops;
    LONG area = 0;
    for (const RECTL& c : ops.back().clip) area += (c.xRight - c.xLeft) * (c.yTop - c.yBottom);
    EXPECT_EQ(area, r.area);
    for (HRGN h : {a, b, d}) EXPECT_TRUE(GpiDestroyRegion(hps, h));
  }
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

TEST_F(Regions, AnEmptyClipDrawsNothingAndARegionInUseCannotBeDestroyed) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  RECTL r{0, 0, 10, 10}, far{50, 50, 60, 60};
  HRGN a = GpiCreateRegion(hps, 1, &r), b = GpiCreateRegion(hps, 1, &far);
  // a is both the destination and a source; the squares are disjoint, so AND leaves it empty.
  EXPECT_EQ(GpiCombineRegion(hps, a, a, b, CRGN_AND), RGN_NULL);
  HRGN old = 0;
  EXPECT_EQ(GpiSetClipRegion(hps, a, &old), RGN_NULL);
  // a is selected as the clip region at this point, and destroying it is refused.
  EXPECT_FALSE(GpiDestroyRegion(hps, a));
  RECTL box;
  EXPECT_EQ(GpiQueryClipBox(hps, &box), RGN_NULL);
  WinFillRect(hps, &r, CLR_RED);
  std::vector<RecOp> ops = recorded_lists_for(w).back().ops;
  ASSERT_EQ(ops.size(), 1u);
  // Under an empty clip, the fill is still recorded as a single op, but with clip_all set, so
  // nothing of it is drawn.
  EXPECT_TRUE(ops[0].clip_all);
  // Deselecting the clip releases a, after which it can be destroyed.
  GpiSetClipRegion(hps, 0, &old);
  EXPECT_TRUE(GpiDestroyRegion(hps, a));
  EXPECT_TRUE(GpiDestroyRegion(hps, b));
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
