// The font catalogue: metrics, text extents, logical fonts, and the two
// searches a program makes for a larger and a subscript-sized bitmap font,
// with and without the test switch that takes those fonts away.
#include <cstdio>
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

  // Characters advance by DejaVu Sans's widths at 12 pels: a c e 7, b d 8, f 4.
  POINTL box[TXTBOX_COUNT];
  ASSERT_TRUE(GpiQueryTextBox(hps, 6, const_cast<PCH>("abcdef"), TXTBOX_COUNT, box));
  EXPECT_EQ(box[TXTBOX_TOPRIGHT].x - box[TXTBOX_TOPLEFT].x, 41);
  EXPECT_EQ(box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y, 16);
  EXPECT_EQ(box[TXTBOX_CONCAT].x, 41);

  // A text's extent, centred vertically in a rectangle.
  RECTL rc{0, 0, 200, 40};
  EXPECT_EQ(WinDrawText(hps, 4, const_cast<PCH>("Name"), &rc, 0, 0, DT_QUERYEXTENT | DT_VCENTER), 4);
  EXPECT_EQ(rc.xLeft, 0);
  EXPECT_EQ(rc.xRight, 35);  // N 9, a 7, m 12, e 7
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
  LONG adv[256];
  ASSERT_TRUE(GpiQueryWidthArray(hps, 0, 256, adv));
  EXPECT_EQ(pos.x, 10 + 2 * adv['e'] + adv['x']);
  EXPECT_TRUE(GpiDeleteSetId(hps, 3));
  EXPECT_EQ(GpiQueryCharSet(hps), LCID_DEFAULT);
  WinReleasePS(hps);
  std::vector<RecOp> ops = recorded_lists_for(w).back().ops;
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].font_face, "Tms Rmn");
  EXPECT_EQ(ops[0].font_height, 22);
  WinDestroyWindow(w);
}

// The advances of code page 850 characters 0 to 255 in a DejaVu font file at
// an em, as fontTools reads the file (0: no glyph), or none when it fails.
std::vector<LONG> dejavu_advances(const std::string& file, LONG em) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  std::string command = std::string(FONTTOOLS_PYTHON3) + " " + TEST_SOURCE_DIR "/dejavu_advances.py " + dir + file +
                        " " + dir + "DejaVuSans.ttf " + std::to_string(em);
  std::vector<LONG> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  long v;
  while (std::fscanf(p, "%ld", &v) == 1) out.push_back(LONG(v));
  if (pclose(p) != 0) out.clear();
  return out;
}

TEST_F(Fonts, ProportionalFontsAdvanceByTheirDejaVuGlyphsAndFixedOnesByTheAverage) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  LONG n = 0;
  n = GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, 0, nullptr);
  std::vector<FONTMETRICS> fonts(static_cast<size_t>(n));
  GpiQueryFonts(hps, QF_PUBLIC, nullptr, &n, sizeof(FONTMETRICS), fonts.data());
  ASSERT_GT(n, 0);
  LONG id = 1;
  for (const FONTMETRICS& fm : fonts) {
    std::string face = fm.szFacename;
    SCOPED_TRACE(face + " " + std::to_string(fm.sNominalPointSize / 10));
    FATTRS fa{};
    fa.usRecordLength = sizeof fa;
    fa.lMatch = fm.lMatch;
    std::strcpy(fa.szFacename, fm.szFacename);
    ASSERT_EQ(GpiCreateLogFont(hps, nullptr, id, &fa), FONT_MATCH);
    ASSERT_TRUE(GpiSetCharSet(hps, id++));
    LONG widths[256];
    ASSERT_TRUE(GpiQueryWidthArray(hps, 0, 256, widths));
    auto box_width = [&](const char* text) {
      POINTL box[TXTBOX_COUNT];
      EXPECT_TRUE(GpiQueryTextBox(hps, LONG(std::strlen(text)), const_cast<PCH>(text), TXTBOX_COUNT, box));
      return box[TXTBOX_CONCAT].x;
    };
    if (fm.fsType & FM_TYPE_FIXED) {
      for (LONG c = 0; c < 256; ++c) EXPECT_EQ(widths[c], fm.lAveCharWidth) << c;
      EXPECT_EQ(box_width("MW"), 2 * fm.lAveCharWidth);
      EXPECT_EQ(box_width("il"), 2 * fm.lAveCharWidth);
      continue;
    }
    // The catalogue's em is the ascender; Tms Rmn is drawn in DejaVu Serif.
    std::vector<LONG> peer = dejavu_advances(face == "Tms Rmn" ? "DejaVuSerif.ttf" : "DejaVuSans.ttf", fm.lEmHeight);
    ASSERT_EQ(peer.size(), 256u) << "fontTools could not read the font";
    for (LONG c = 0; c < 256; ++c)
      EXPECT_EQ(widths[c], peer[size_t(c)] ? peer[size_t(c)] : fm.lAveCharWidth) << "character " << c;
    EXPECT_EQ(box_width("MW"), peer['M'] + peer['W']);
    EXPECT_EQ(box_width("il"), peer['i'] + peer['l']);
    EXPECT_GT(box_width("MW"), 2 * fm.lAveCharWidth) << "wide letters are wider than the average";
    EXPECT_LT(box_width("il"), 2 * fm.lAveCharWidth) << "narrow letters are narrower";
    // Drawing moves the current position by the same advances.
    POINTL at{0, 50}, pos;
    GpiCharStringAt(hps, &at, 2, const_cast<PCH>("MW"));
    GpiQueryCurrentPosition(hps, &pos);
    EXPECT_EQ(pos.x, peer['M'] + peer['W']);
  }
  LONG out[2];
  EXPECT_FALSE(GpiQueryWidthArray(hps, 255, 2, out)) << "past the last character";
  EXPECT_FALSE(GpiQueryWidthArray(hps, 0, 1, nullptr));
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
