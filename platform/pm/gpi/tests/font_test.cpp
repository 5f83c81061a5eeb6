// The font catalogue: metrics, text extents, logical fonts, and the two
// searches a program makes for a larger and a subscript-sized bitmap font,
// with and without the test switch that takes those fonts away.
#include <cstring>

#include "gpi_test_util.h"

namespace pmtest {
namespace {

using Fonts = GpiTest;

// The search a program makes: the first bitmap font, fit for mixing, whose
// maximum baseline extent lies in [lo, hi], trying each face in turn (an
// empty face: any). Answers the face and extent found, or "".
std::string search(HPS hps, LONG lo, LONG hi, std::vector<std::string> faces, LONG& extent) {
  LONG n = 287;
  std::vector<FONTMETRICS> fm(287);
  EXPECT_NE(GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, sizeof(FONTMETRICS), fm.data()), GPI_ALTERROR);
  for (const std::string& face : faces)
    for (LONG i = 0; i < n; ++i) {
      const FONTMETRICS& m = fm[size_t(i)];
      if ((m.fsDefn & FM_DEFN_OUTLINE) || (m.fsCapabilities & FM_CAP_NOMIX)) continue;
      if (m.lMaxBaselineExt < lo || m.lMaxBaselineExt > hi) continue;
      if (!face.empty() && face != m.szFacename) continue;
      extent = m.lMaxBaselineExt;
      return m.szFacename;
    }
  return "";
}

TEST_F(Fonts, TheDefaultFontHasFixedMetricsAndExactTextExtents) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  FONTMETRICS fm;
  ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
  EXPECT_STREQ(fm.szFacename, "System Proportional");
  EXPECT_EQ(fm.lMaxBaselineExt, 16);
  EXPECT_EQ(fm.lMaxDescender, 4);
  EXPECT_EQ(fm.lAveCharWidth, 8);
  EXPECT_EQ(fm.lEmInc, 10);
  EXPECT_EQ(fm.lMaxCharInc, 16);
  EXPECT_EQ(fm.lSubscriptYSize, 10);
  EXPECT_EQ(fm.lSubscriptYOffset, 2);
  EXPECT_EQ(fm.fsDefn & FM_DEFN_OUTLINE, 0);

  POINTL box[TXTBOX_COUNT];
  ASSERT_TRUE(GpiQueryTextBox(hps, 6, const_cast<PCH>("abcdef"), TXTBOX_COUNT, box));
  EXPECT_EQ(box[TXTBOX_TOPRIGHT].x - box[TXTBOX_TOPLEFT].x, 48);
  EXPECT_EQ(box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y, 16);
  EXPECT_EQ(box[TXTBOX_CONCAT].x, 48);

  // A text's extent, centred vertically in a rectangle.
  RECTL rc{0, 0, 200, 40};
  EXPECT_EQ(WinDrawText(hps, 4, const_cast<PCH>("Name"), &rc, 0, 0, DT_QUERYEXTENT | DT_VCENTER), 4);
  EXPECT_EQ(rc.xLeft, 0);
  EXPECT_EQ(rc.xRight, 32);
  EXPECT_EQ(rc.yBottom, 12);
  EXPECT_EQ(rc.yTop, 28);
  EXPECT_TRUE(recorded_lists_for(w).back().ops.empty());  // a query draws nothing
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

TEST_F(Fonts, BothSearchesSucceedAndFallBackUnderTheTestSwitch) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  FONTMETRICS normal;
  GpiQueryFontMetrics(hps, sizeof normal, &normal);
  LONG h = normal.lMaxBaselineExt;
  struct Row {
    bool removed;
    const char* exec_face;
    LONG exec_extent;
    const char* marker_face;
    LONG marker_extent;
  } rows[] = {
      {false, "Tms Rmn", 22, "System Monospaced", 10},
      {true, "", 0, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.removed ? "fonts removed" : "full catalogue");
    remove_search_fonts(r.removed);
    LONG extent = 0;
    EXPECT_EQ(search(hps, 5 * h / 4, 2 * h, {normal.szFacename, "Tms Rmn", ""}, extent), r.exec_face);
    EXPECT_EQ(extent, r.exec_extent);
    extent = 0;
    EXPECT_EQ(search(hps, normal.lSubscriptYSize, normal.lSubscriptYSize, {normal.szFacename, "System Monospaced", ""},
                     extent),
              r.marker_face);
    EXPECT_EQ(extent, r.marker_extent);
  }
  remove_search_fonts(false);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

TEST_F(Fonts, QueryFontsCountsAndLogicalFontsSelect) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  LONG n = 0;
  LONG total = GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, sizeof(FONTMETRICS), nullptr);
  EXPECT_EQ(total, 9);
  n = 2;
  FONTMETRICS two[2];
  EXPECT_EQ(GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, sizeof(FONTMETRICS), two), total - 2);
  EXPECT_EQ(n, 2);
  n = 10;
  FONTMETRICS helv[10];
  EXPECT_EQ(GpiQueryFonts(hps, QF_PUBLIC, "Helv", &n, sizeof(FONTMETRICS), helv), 0);
  EXPECT_EQ(n, 3);
  n = 10;
  EXPECT_EQ(GpiQueryFonts(hps, QF_PRIVATE, nullptr, &n, sizeof(FONTMETRICS), helv), 0);
  EXPECT_EQ(n, 0);

  // The executable font, selected by its metrics record, draws at its size.
  FATTRS fa{};
  fa.usRecordLength = sizeof fa;
  std::strcpy(fa.szFacename, "Tms Rmn");
  fa.lMaxBaselineExt = 22;
  EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 3, &fa), FONT_MATCH);
  EXPECT_TRUE(GpiSetCharSet(hps, 3));
  EXPECT_EQ(GpiQueryCharSet(hps), 3);
  FONTMETRICS fm;
  GpiQueryFontMetrics(hps, sizeof fm, &fm);
  EXPECT_EQ(fm.lMaxBaselineExt, 22);
  POINTL p{10, 10};
  GpiCharStringAt(hps, &p, 3, const_cast<PCH>("exe"));
  POINTL pos;
  GpiQueryCurrentPosition(hps, &pos);
  EXPECT_EQ(pos.x, 10 + 3 * fm.lAveCharWidth);
  EXPECT_TRUE(GpiDeleteSetId(hps, 3));
  EXPECT_EQ(GpiQueryCharSet(hps), LCID_DEFAULT);
  WinReleasePS(hps);
  std::vector<RecOp> ops = recorded_lists_for(w).back().ops;
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].font_face, "Tms Rmn");
  EXPECT_EQ(ops[0].font_height, 22);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
