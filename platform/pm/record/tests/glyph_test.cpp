// The rasteriser's glyphs, checked against a model of the character cells
// built from the font metrics GPI reports (FONTMETRICS) and the catalogue's
// advances: every glyph inks only its own cell, stands on the baseline at
// the face's cap height for the catalogue's em, uses only the foreground and
// background colours, gives the same pels after its faces are chosen again,
// and falls back to the fixed face and then to blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../gpi/gpi_internal.h"
#include "../glyphs.h"

namespace {

namespace fs = std::filesystem;
using namespace pm::gpi;

// RGB values, not palette indices.
constexpr uint32_t kFg = 0x203040, kBg = 0xE0D0C0, kBack = 0x40C080;
// DejaVu's capital height is 1493 of its 2048 units per em.
constexpr double kCapHeight = 1493.0 / 2048.0;

struct Image {
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> px;
  // y counts up from the bottom row, as in GPI.
  uint32_t at(LONG x, LONG y) const { return px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF; }
};

struct Box {
  LONG left, bottom, right, top;  // right and top exclusive
  bool holds(LONG x, LONG y) const { return x >= left && x < right && y >= bottom && y < top; }
};

// The cells of a text drawn at `at`, as the catalogue describes them: each
// character's advance wide (its glyph's width in a proportional font, the
// average width in a fixed-pitch one) by the maximum baseline extent of the
// font's metrics (FONTMETRICS).
struct Cells {
  FONTMETRICS fm;
  POINTL at;
  std::vector<LONG> left;  // each cell's left edge, then the text's right edge
  Cells(const FontFace& f, bool italic, POINTL p, const std::string& text) : at(p), left{p.x} {
    fill_metrics(f, italic, fm);
    for (unsigned char c : text) left.push_back(left.back() + char_advance(f, c));
  }
  Box cell(size_t i) const {
    LONG bottom = at.y - fm.lMaxDescender;
    return Box{left[i], bottom, left[i + 1], bottom + fm.lMaxBaselineExt};
  }
  // Room for the text with a margin of 2 pels about it.
  LONG cx() const { return left.back() + 2; }
  LONG cy() const { return at.y - fm.lMaxDescender + fm.lMaxBaselineExt + 2; }
};

struct Drawing {
  LONG mix = FM_OVERPAINT;
  LONG back_mix = BM_LEAVEALONE;
};

Image render(const FontFace& f, bool italic, const std::string& text, POINTL at, LONG cx, LONG cy,
             Drawing d = {}) {
  Image im{cx, cy, std::vector<uint32_t>(size_t(cx) * size_t(cy), 0xFF000000 | kBg)};
  Op op;
  op.kind = OpKind::text;
  op.attrs.color = LONG(kFg);
  op.attrs.back_color = LONG(kBack);
  op.attrs.mix = d.mix;
  op.attrs.back_mix = d.back_mix;
  op.attrs.font = FontRef{&f, italic};
  op.pts = {at};
  op.text = text;
  rasterise({op}, im.px, cx, cy);
  return im;
}

std::vector<std::pair<LONG, LONG>> ink(const Image& im) {
  std::vector<std::pair<LONG, LONG>> out;
  for (LONG y = 0; y < im.cy; ++y)
    for (LONG x = 0; x < im.cx; ++x)
      if (im.at(x, y) != kBg) out.emplace_back(x, y);
  return out;
}

// The pels of one cell, bottom row first.
std::vector<uint32_t> cell_pels(const Image& im, const Box& b) {
  std::vector<uint32_t> out;
  for (LONG y = b.bottom; y < b.top; ++y)
    for (LONG x = b.left; x < b.right; ++x) out.push_back(im.at(x, y));
  return out;
}

// Every code page character that is not a control; all but the two spaces
// (0x20, and 0xFF, no-break space) have ink.
std::string printable() {
  std::string s;
  for (int b = 0x20; b <= 0xFF; ++b)
    if (b != 0x7F) s += char(b);
  return s;
}
bool blank(unsigned char c) { return c == 0x20 || c == 0xFF; }

struct Font {
  const FontFace* face;
  bool italic;
};
std::vector<Font> every_font() {
  std::vector<Font> out;
  for (const FontFace* f : font_catalogue())
    for (bool italic : {false, true}) out.push_back(Font{f, italic});
  return out;
}
std::string name(const Font& f) {
  return std::string(f.face->face) + " " + std::to_string(f.face->point_size) + (f.italic ? " italic" : "");
}

const FontFace& catalogue_font(const char* face, SHORT points) {
  for (const FontFace* f : font_catalogue())
    if (std::string(f->face) == face && f->point_size == points) return *f;
  ADD_FAILURE() << "no " << face << " " << points;
  return default_font();
}

class Glyphs : public ::testing::Test {
 protected:
  void TearDown() override { set_glyph_font_config(""); }
};

TEST_F(Glyphs, EachGlyphInksOnlyItsOwnCellAtTheCataloguesAdvance) {
  std::string all = printable();
  for (const Font& font : every_font()) {
    SCOPED_TRACE(name(font));
    const FontFace& f = *font.face;
    Cells line(f, font.italic, POINTL{2, f.max_descender + 2}, all);
    Image whole = render(f, font.italic, all, line.at, line.cx(), line.cy());
    for (size_t i = 0; i < all.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(all[i]);
      SCOPED_TRACE("byte " + std::to_string(c));
      // Alone between two spaces, so a glyph spilling into a neighbour shows.
      std::string alone{' ', char(c), ' '};
      Cells solo(f, font.italic, line.at, alone);
      Image im = render(f, font.italic, alone, solo.at, solo.cx(), solo.cy());
      auto pels = ink(im);
      EXPECT_EQ(pels.empty(), blank(c));
      size_t outside = 0;
      for (auto [x, y] : pels) outside += !solo.cell(1).holds(x, y);
      EXPECT_EQ(outside, 0u) << "pels outside the cell";
      // In the whole line the character's cell holds the same pels.
      EXPECT_EQ(cell_pels(whole, line.cell(i)), cell_pels(im, solo.cell(1)));
    }
  }
}

TEST_F(Glyphs, WideLettersTakeMoreColumnsThanNarrowOnesInProportionalFonts) {
  // The columns a text's ink spans, from its first inked column to its last.
  auto columns = [](const FontFace& f, const std::string& text) {
    Cells cells(f, false, POINTL{2, f.max_descender + 2}, text);
    LONG lo = LONG(1) << 30, hi = -1;
    for (auto [x, y] : ink(render(f, false, text, cells.at, cells.cx(), cells.cy()))) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi - lo + 1;
  };
  for (const Font& font : every_font()) {
    if (font.italic) continue;
    SCOPED_TRACE(name(font));
    const FontFace& f = *font.face;
    LONG w = columns(f, "W"), i = columns(f, "i");
    EXPECT_GT(w, i);
    if (f.fixed_pitch) {
      EXPECT_LE(w, f.ave_char_width) << "a W fits the fixed cell";
      EXPECT_EQ(columns(f, "iiii"), i + 3 * f.ave_char_width) << "i's stand a cell apart";
    } else {
      EXPECT_GT(w, f.ave_char_width) << "a W is not squeezed into the average width";
      EXPECT_GT(w, 2 * i) << "a W is inked over more than twice an i's columns";
      EXPECT_LT(columns(f, "iiii"), i + 3 * f.ave_char_width) << "i's stand closer than the average";
    }
  }
}

TEST_F(Glyphs, StandOnTheBaselineScaledToTheEm) {
  for (const Font& font : every_font()) {
    if (font.italic) continue;
    SCOPED_TRACE(name(font));
    const FontFace& f = *font.face;
    Cells cells(f, false, POINTL{2, f.max_descender + 2}, "W");
    auto rows = [&](const std::string& text) {
      auto pels = ink(render(f, false, text, cells.at, cells.cx(), cells.cy()));
      LONG lo = cells.cy(), hi = -1;
      for (auto [x, y] : pels) lo = std::min(lo, y), hi = std::max(hi, y);
      return std::pair<LONG, LONG>{lo, hi};
    };
    auto [h_lo, h_hi] = rows("H");
    EXPECT_EQ(h_lo, cells.at.y) << "H stands on the baseline";
    EXPECT_NEAR(double(h_hi - h_lo + 1), kCapHeight * double(cells.fm.lEmHeight), 1.0) << "H's height";
    auto [p_lo, p_hi] = rows("p");
    EXPECT_LT(p_lo, cells.at.y) << "p descends";
    EXPECT_GE(p_lo, cells.at.y - cells.fm.lMaxDescender);
  }
}

TEST_F(Glyphs, PelsAreOnlyTheColoursDrawn) {
  struct Case {
    const char* what;
    Drawing d;
    std::vector<uint32_t> allowed;
  };
  const Case cases[] = {
      {"overpaint", {FM_OVERPAINT, BM_LEAVEALONE}, {kFg, kBg}},
      {"on an overpainted background", {FM_OVERPAINT, BM_OVERPAINT}, {kFg, kBack}},
      {"exclusive or", {FM_XOR, BM_LEAVEALONE}, {kBg, kBg ^ kFg}},
  };
  std::string all = printable();
  for (const Case& k : cases)
    for (const Font& font : every_font()) {
      SCOPED_TRACE(std::string(k.what) + ", " + name(font));
      Cells cells(*font.face, font.italic, POINTL{2, font.face->max_descender + 2}, all);
      Image im = render(*font.face, font.italic, all, cells.at, cells.cx(), cells.cy(), k.d);
      size_t other = 0, inked = 0;
      for (LONG y = 0; y < im.cy; ++y)
        for (LONG x = 0; x < im.cx; ++x) {
          uint32_t v = im.at(x, y);
          bool in_text = cells.cell(0).bottom <= y && y < cells.cell(0).top && x >= cells.at.x &&
                         x < cells.cell(all.size() - 1).right;
          if (!in_text) {
            other += v != kBg;
            continue;
          }
          other += std::find(k.allowed.begin(), k.allowed.end(), v) == k.allowed.end();
          inked += v == k.allowed[0] || v == k.allowed[1];
        }
      EXPECT_EQ(other, 0u);
      EXPECT_GT(inked, 0u);
    }
}

TEST_F(Glyphs, FamiliesUseTheirDejaVuFaces) {
  struct Case {
    const char* family;
    bool italic;
    const char* file;
  };
  const Case cases[] = {
      {"System Proportional", false, "DejaVuSans.ttf"}, {"System Monospaced", false, "DejaVuSansMono.ttf"},
      {"Tms Rmn", false, "DejaVuSerif.ttf"},            {"Helv", false, "DejaVuSans.ttf"},
      {"Helv", true, "DejaVuSans-Oblique.ttf"},         {"Tms Rmn", true, "DejaVuSerif-Italic.ttf"},
      {"System Monospaced", true, "DejaVuSansMono-Oblique.ttf"},
      {"No Such Family", false, "DejaVuSans.ttf"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(fs::path(glyph_face_file(k.family, k.italic)).filename(), k.file) << k.family << " " << k.italic;
}

TEST_F(Glyphs, FacesChosenAgainGiveTheSamePels) {
  std::string all = printable();
  auto draw_all = [&] {
    std::vector<Image> out;
    for (const Font& font : every_font()) {
      Cells cells(*font.face, font.italic, POINTL{2, font.face->max_descender + 2}, all);
      out.push_back(render(*font.face, font.italic, all, cells.at, cells.cx(), cells.cy()));
    }
    return out;
  };
  std::vector<Image> first = draw_all();
  // Forget every face and scaled font, then draw on another thread.
  set_glyph_font_config("");
  std::vector<Image> second;
  std::thread([&] { second = draw_all(); }).join();
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i].px == second[i].px) << name(every_font()[i]);
}

// What the blocks look like: a cell less a pel each side, over the lower two
// thirds of the ascender.
Image blocks(const FontFace& f, const std::string& text, POINTL at, LONG cx, LONG cy) {
  Image im{cx, cy, std::vector<uint32_t>(size_t(cx) * size_t(cy), 0xFF000000 | kBg)};
  LONG rows = LONG(std::ceil(std::max(1.0, double(f.max_baseline_ext - f.max_descender) * 2 / 3) - 0.5));
  LONG left = at.x;
  for (unsigned char c : text) {
    LONG w = char_advance(f, c);
    if (c != ' ')
      for (LONG y = at.y; y < at.y + rows; ++y)
        for (LONG x = left + 1; x < left + w - 1; ++x)
          im.px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] = 0xFF000000 | kFg;
    left += w;
  }
  return im;
}

TEST_F(Glyphs, ControlCharactersAreBlocks) {
  const std::string text = "\x01\x1F" "A\x7F";
  for (const Font& font : every_font()) {
    SCOPED_TRACE(name(font));
    Cells cells(*font.face, font.italic, POINTL{2, font.face->max_descender + 2}, text);
    Image im = render(*font.face, font.italic, text, cells.at, cells.cx(), cells.cy());
    Image model = blocks(*font.face, text, cells.at, cells.cx(), cells.cy());
    for (size_t i : {0, 1, 3}) EXPECT_EQ(cell_pels(im, cells.cell(i)), cell_pels(model, cells.cell(i))) << i;
    EXPECT_NE(cell_pels(im, cells.cell(2)), cell_pels(model, cells.cell(2))) << "A is a glyph";
  }
}

class GlyphFallback : public Glyphs {
 protected:
  fs::path dir_;
  std::string sans_ = glyph_face_file("Helv", false);
  void SetUp() override {
    // One folder per test: CTest runs the tests of this fixture side by side.
    dir_ = fs::path(TOOLSET_BINARY_DIR) /
           (std::string("glyph_test_fonts_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Glyphs::TearDown();
    fs::remove_all(dir_);
  }
  void use_dir() {
    set_glyph_font_config("<fontconfig><dir>" + dir_.string() + "</dir></fontconfig>");
  }
};

TEST_F(GlyphFallback, AMissingFaceFallsBackToTheFixedChoice) {
  const FontFace& serif = catalogue_font("Tms Rmn", 10);
  const FontFace& sans = catalogue_font("Helv", 10);  // the same metrics
  // Characters as wide in both faces, so that the fallback's glyphs stand
  // where the sans font's do.
  std::string text = "Dbcd Ghnpq";
  Cells cells(serif, false, POINTL{2, serif.max_descender + 2}, text);
  auto draw = [&](const FontFace& f) { return render(f, false, text, cells.at, cells.cx(), cells.cy()); };
  EXPECT_NE(draw(serif).px, draw(sans).px) << "the serif face draws differently";

  ASSERT_FALSE(sans_.empty());
  fs::copy_file(sans_, dir_ / "OnlySans.ttf");
  use_dir();
  EXPECT_EQ(glyph_face_file("Tms Rmn", false), (dir_ / "OnlySans.ttf").string());
  EXPECT_EQ(glyph_face_file("System Monospaced", true), (dir_ / "OnlySans.ttf").string());
  EXPECT_EQ(draw(serif).px, draw(sans).px);
}

TEST_F(GlyphFallback, NoFaceAtAllDrawsBlocks) {
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case cases[] = {
      {"an empty font directory", "<fontconfig><dir>" + dir_.string() + "</dir></fontconfig>"},
      {"a configuration fontconfig refuses", "<fontconfig><dir>"},
      {"no font directory", "<fontconfig/>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    set_glyph_font_config(k.xml);
    for (const char* family : {"System Proportional", "System Monospaced", "Tms Rmn", "Helv"})
      EXPECT_EQ(glyph_face_file(family, false), "") << family;
    for (const Font& font : every_font()) {
      SCOPED_TRACE(name(font));
      std::string text = "Ab c\x01\xC9";
      Cells cells(*font.face, font.italic, POINTL{2, font.face->max_descender + 2}, text);
      Image im = render(*font.face, font.italic, text, cells.at, cells.cx(), cells.cy());
      Image model = blocks(*font.face, text, cells.at, cells.cx(), cells.cy());
      EXPECT_EQ(cell_pels(im, Box{0, 0, im.cx, im.cy}), cell_pels(model, Box{0, 0, im.cx, im.cy}));
    }
  }
}

}  // namespace
