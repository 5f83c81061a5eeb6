// The font catalogue: metrics, text extents, logical fonts, and the two
// searches a program makes for a larger and a subscript-sized bitmap font,
// with and without the test switch that takes those fonts away.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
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

  // Characters advance by DejaVu Sans's hinted widths at 12 pels: a b d e 8, c 7, f 4.
  POINTL box[TXTBOX_COUNT];
  ASSERT_TRUE(GpiQueryTextBox(hps, 6, const_cast<PCH>("abcdef"), TXTBOX_COUNT, box));
  EXPECT_EQ(box[TXTBOX_TOPRIGHT].x - box[TXTBOX_TOPLEFT].x, 43);
  EXPECT_EQ(box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y, 16);
  EXPECT_EQ(box[TXTBOX_CONCAT].x, 43);

  // A text's extent, centred vertically in a rectangle.
  RECTL rc{0, 0, 200, 40};
  EXPECT_EQ(WinDrawText(hps, 4, const_cast<PCH>("Name"), &rc, 0, 0, DT_QUERYEXTENT | DT_VCENTER), 4);
  EXPECT_EQ(rc.xLeft, 0);
  EXPECT_EQ(rc.xRight, 36);  // N 9, a 8, m 11, e 8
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

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// The unhinted advances of code page 850 characters 0 to 255 in a DejaVu
// font file at an em, as fontTools reads the file (0: no glyph), or none
// when it fails.
std::vector<LONG> font_file_advances(const std::string& file, LONG em) {
  std::string command = std::string(FONTTOOLS_PYTHON3) + " " + TEST_SOURCE_DIR "/dejavu_advances.py " + kDejaVu +
                        file + " " + kDejaVu + "DejaVuSans.ttf " + std::to_string(em);
  std::vector<LONG> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  long v;
  while (std::fscanf(p, "%ld", &v) == 1) out.push_back(LONG(v));
  if (pclose(p) != 0) out.clear();
  return out;
}

// A DejaVu face as FreeType hints it for drawing without antialiasing, at an
// em of em pels, through cairo.
class HintedFace {
 public:
  HintedFace(const std::string& file, LONG em) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>((kDejaVu + file).c_str()));
    FcPatternAddInteger(p, FC_INDEX, 0);
    FcPatternAddBool(p, FC_ANTIALIAS, FcFalse);
    FcPatternAddBool(p, FC_HINTING, FcTrue);
    FcPatternAddInteger(p, FC_HINT_STYLE, FC_HINT_FULL);
    FcPatternAddBool(p, FC_AUTOHINT, FcFalse);
    face_ = cairo_ft_font_face_create_for_pattern(p);
    FcPatternDestroy(p);
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, double(em), double(em));
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    font_ = cairo_scaled_font_create(face_, &size, &ctm, o);
    cairo_font_options_destroy(o);
  }
  ~HintedFace() {
    cairo_scaled_font_destroy(font_);
    cairo_font_face_destroy(face_);
  }
  HintedFace(const HintedFace&) = delete;
  HintedFace& operator=(const HintedFace&) = delete;
  // The advance of a character given as UTF-8, or -1 when the face has no glyph for it.
  LONG advance(const std::string& utf8) const {
    cairo_glyph_t* g = nullptr;
    int n = 0;
    LONG out = -1;
    if (cairo_scaled_font_text_to_glyphs(font_, 0, 0, utf8.data(), int(utf8.size()), &g, &n, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        n == 1 && g[0].index != 0) {
      cairo_text_extents_t e;
      cairo_scaled_font_glyph_extents(font_, g, 1, &e);
      out = LONG(std::lround(e.x_advance));
    }
    cairo_glyph_free(g);
    return out;
  }

 private:
  cairo_font_face_t* face_ = nullptr;
  cairo_scaled_font_t* font_ = nullptr;
};

// Code page 850's characters 0x80 to 0xFF in UTF-8 (0x20 to 0x7E are ASCII).
const char* const kHighHalf[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "ø", "£", "Ø", "×", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "®", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "Á", "Â", "À", "©", "╣", "║", "╗", "╝", "¢", "¥", "┐", "└", "┴",
    "┬", "├", "─", "┼", "ã", "Ã", "╚", "╔", "╩", "╦", "╠", "═", "╬", "¤", "ð", "Ð", "Ê", "Ë", "È", "ı", "Í", "Î",
    "Ï", "┘", "┌", "█", "▄", "¦", "Ì", "▀", "Ó", "ß", "Ô", "Ò", "õ", "Õ", "µ", "þ", "Þ", "Ú", "Û", "Ù", "ý", "Ý",
    "¯", "´", "\u00AD", "±", "‗", "¾", "¶", "§", "÷", "¸", "°", "¨", "·", "¹", "³", "²", "■", "\u00A0",
};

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
    // The catalogue's em is the ascender; Tms Rmn is drawn in DejaVu Serif,
    // and a character it lacks in DejaVu Sans.
    std::string file = face == "Tms Rmn" ? "DejaVuSerif.ttf" : "DejaVuSans.ttf";
    HintedFace hinted(file, fm.lEmHeight), fallback("DejaVuSans.ttf", fm.lEmHeight);
    std::vector<LONG> unhinted = font_file_advances(file, fm.lEmHeight);
    ASSERT_EQ(unhinted.size(), 256u) << "fontTools could not read the font";
    for (LONG c = 0; c < 256; ++c) {
      SCOPED_TRACE("character " + std::to_string(c));
      if (c < 0x20 || c == 0x7F) {
        EXPECT_EQ(widths[c], fm.lAveCharWidth) << "a control";
        continue;
      }
      std::string utf8 = c < 0x80 ? std::string(1, char(c)) : kHighHalf[c - 0x80];
      LONG want = hinted.advance(utf8);
      if (want < 0) want = fallback.advance(utf8);
      EXPECT_EQ(widths[c], want < 0 ? fm.lAveCharWidth : want) << "as FreeType hints the glyph";
      // The file's own advance, read apart from FreeType, is within a pel of the hinted one.
      EXPECT_NEAR(double(widths[c]), double(unhinted[size_t(c)]), 1.0) << "as fontTools reads the file";
    }
    EXPECT_EQ(box_width("MW"), hinted.advance("M") + hinted.advance("W"));
    EXPECT_EQ(box_width("il"), hinted.advance("i") + hinted.advance("l"));
    EXPECT_GT(box_width("MW"), 2 * fm.lAveCharWidth) << "wide letters are wider than the average";
    EXPECT_LT(box_width("il"), 2 * fm.lAveCharWidth) << "narrow letters are narrower";
    // Drawing moves the current position by the same advances.
    POINTL at{0, 50}, pos;
    GpiCharStringAt(hps, &at, 2, const_cast<PCH>("MW"));
    GpiQueryCurrentPosition(hps, &pos);
    EXPECT_EQ(pos.x, box_width("MW"));
  }
  LONG out[2];
  EXPECT_FALSE(GpiQueryWidthArray(hps, 255, 2, out)) << "past the last character";
  EXPECT_FALSE(GpiQueryWidthArray(hps, 0, 1, nullptr));
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
