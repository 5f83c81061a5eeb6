// Bitmaps loaded from a module's resources, and how the rasteriser combines
// what it draws with what is there: foreground mixes and blits whose raster
// operation reads the destination.
#include <cstring>

#include "gpi_test_util.h"
#include "os2/pm_res.h"

namespace pmtest {
namespace {

uint32_t pixel(const std::vector<uint32_t>& px, LONG cx, LONG cy, LONG x, LONG y) {
  return px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)];
}

// A module image holding one bitmap resource: id 7, 16 by 8 pels.
std::vector<BYTE> bitmap_module(const std::string& name) {
  std::vector<BYTE> b;
  auto u16 = [&](unsigned v) { b.insert(b.end(), {BYTE(v & 0xFF), BYTE(v >> 8)}); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
  b.insert(b.end(), {'P', 'M', 'R', '1'});
  u16(unsigned(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  u16(0);  // no window classes
  u32(1);
  u16(RT_BITMAP);
  u16(7);
  u32(unsigned(b.size() + 8));
  u32(4);
  u16(16);
  u16(8);
  return b;
}

class Bitmaps : public GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    std::vector<BYTE> image = bitmap_module("GPIBMP");
    hmod_ = PmResRegisterModule(image.data(), ULONG(image.size()), PMRES_LIBRARY);
  }
  HMODULE hmod_ = 0;
};

TEST_F(Bitmaps, AResourceBitmapLoadsAtItsSizeOrStretched) {
  ASSERT_NE(hmod_, 0u);
  HWND w = window(64, 32);
  HPS hps = WinGetPS(w);
  struct Case {
    LONG cx, cy;      // asked for
    LONG want_cx, want_cy;
  } cases[] = {{0, 0, 16, 8}, {32, 24, 32, 24}, {8, 0, 8, 8}};
  for (const Case& c : cases) {
    HBITMAP hbm = GpiLoadBitmap(hps, hmod_, 7, c.cx, c.cy);
    ASSERT_NE(hbm, 0u) << c.cx << "x" << c.cy;
    BITMAPINFOHEADER2 bi{};
    bi.cbFix = sizeof bi;
    ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &bi));
    EXPECT_EQ(LONG(bi.cx), c.want_cx);
    EXPECT_EQ(LONG(bi.cy), c.want_cy);
    LONG bx, by;
    std::vector<uint32_t> px = bitmap_pixels(hbm, bx, by);
    // The pattern's 4-pel squares, scaled with the bitmap: the first square
    // is white, the one to its right is not.
    LONG step = 4 * c.want_cx / 16;
    EXPECT_EQ(pixel(px, bx, by, 0, 0), 0xFFFFFFu);
    EXPECT_NE(pixel(px, bx, by, step, 0), 0xFFFFFFu);
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
  }

  // WinDrawBitmap draws those pixels and records the resource id and size.
  HBITMAP hbm = GpiLoadBitmap(hps, hmod_, 7, 0, 0);
  LONG bx, by;
  std::vector<uint32_t> bits = bitmap_pixels(hbm, bx, by);
  POINTL at{10, 5};
  ASSERT_TRUE(WinDrawBitmap(hps, hbm, nullptr, &at, 0, 0, DBM_NORMAL));
  std::vector<RecOp> ops = window_ops(w);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back().kind, "bitmap");
  EXPECT_EQ(ops.back().source, "bitmap 16x8x4 res 7");
  LONG cx, cy;
  std::vector<uint32_t> shown = render_window(w, cx, cy);
  for (LONG y = 0; y < by; ++y)
    for (LONG x = 0; x < bx; ++x) ASSERT_EQ(pixel(shown, cx, cy, 10 + x, 5 + y), pixel(bits, bx, by, x, y));
  GpiDeleteBitmap(hbm);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

TEST_F(Bitmaps, AMissingResourceBitmapFailsWithResourceNotFound) {
  HWND w = window(64, 32);
  HPS hps = WinGetPS(w);
  struct Case {
    HMODULE hmod;
    ULONG id;
  } cases[] = {{hmod_, 8}, {0x7FFF, 7}, {hmod_, 0x10007}};
  for (const Case& c : cases) {
    EXPECT_EQ(GpiLoadBitmap(hps, c.hmod, c.id, 0, 0), 0u) << c.hmod << " " << c.id;
    EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_RESOURCE_NOT_FOUND);
  }
  EXPECT_EQ(GpiLoadBitmap(hps, hmod_, 7, -1, 0), 0u);
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_PARAMETER_OUT_OF_RANGE);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

using Mixes = Bitmaps;

// A filled red box over pale grey, in each mix: the pels under the box are
// the mix of red (FF0000) with grey (CCCCCC); the pels beside it stay grey.
TEST_F(Mixes, AFilledBoxCombinesWithWhatIsThere) {
  struct Case {
    LONG mix;
    uint32_t want;
  } cases[] = {{FM_DEFAULT, 0xFF0000},   {FM_OVERPAINT, 0xFF0000}, {FM_XOR, 0x33CCCC},
               {FM_OR, 0xFFCCCC},        {FM_AND, 0xCC0000},       {FM_INVERT, 0x333333},
               {FM_LEAVEALONE, 0xCCCCCC}};
  for (const Case& c : cases) {
    HWND w = window(40, 20);
    HPS hps = WinGetPS(w);
    RECTL all{0, 0, 40, 20};
    WinFillRect(hps, &all, CLR_PALEGRAY);
    GpiSetColor(hps, CLR_RED);
    ASSERT_TRUE(GpiSetMix(hps, c.mix));
    POINTL p{5, 5};
    GpiMove(hps, &p);
    p = POINTL{14, 14};
    GpiBox(hps, DRO_FILL, &p, 0, 0);
    LONG cx, cy;
    std::vector<uint32_t> px = render_window(w, cx, cy);
    EXPECT_EQ(pixel(px, cx, cy, 5, 5), c.want) << "mix " << c.mix;
    EXPECT_EQ(pixel(px, cx, cy, 14, 14), c.want) << "mix " << c.mix;
    EXPECT_EQ(pixel(px, cx, cy, 15, 15), 0xCCCCCCu) << "mix " << c.mix;
    EXPECT_EQ(pixel(px, cx, cy, 4, 10), 0xCCCCCCu) << "mix " << c.mix;
    WinReleasePS(hps);
    WinDestroyWindow(w);
  }
}

// Drawing the same thing twice in exclusive or, or blitting the same source
// twice with ROP_SRCINVERT, leaves the image as it was: the way a cursor or
// a rubber band is erased.
TEST_F(Mixes, ExclusiveOrTwiceRestoresTheImage) {
  HWND w = window(60, 40);
  HPS hps = WinGetPS(w);
  RECTL all{0, 0, 60, 40}, band{0, 20, 60, 40};
  WinFillRect(hps, &all, CLR_CYAN);
  WinFillRect(hps, &band, CLR_BROWN);
  LONG cx, cy;
  std::vector<uint32_t> before = render_window(w, cx, cy);

  auto figure = [&] {
    GpiSetColor(hps, CLR_YELLOW);
    POINTL p{2, 2};
    GpiMove(hps, &p);
    POINTL line[] = {{50, 30}, {50, 5}, {10, 35}};
    GpiPolyLine(hps, 3, line);
    p = POINTL{20, 18};
    GpiCharStringAt(hps, &p, 3, const_cast<PCH>("x y"));
    GpiBeginArea(hps, BA_BOUNDARY);
    POINTL tri[] = {{40, 10}, {55, 25}, {30, 25}};
    p = POINTL{30, 25};
    GpiMove(hps, &p);
    GpiPolyLine(hps, 3, tri);
    GpiEndArea(hps);
  };
  GpiSetMix(hps, FM_XOR);
  figure();
  std::vector<uint32_t> once = render_window(w, cx, cy);
  EXPECT_FALSE(once == before);
  EXPECT_EQ(pixel(once, cx, cy, 2, 2), 0x00FFFFu ^ 0xFFFF00u);
  figure();
  EXPECT_TRUE(render_window(w, cx, cy) == before);

  GpiSetMix(hps, FM_INVERT);
  figure();
  EXPECT_EQ(pixel(render_window(w, cx, cy), cx, cy, 2, 2), 0xFF0000u);
  figure();
  EXPECT_TRUE(render_window(w, cx, cy) == before);

  ASSERT_NE(hmod_, 0u);
  HBITMAP hbm = GpiLoadBitmap(hps, hmod_, 7, 0, 0);
  POINTL aptl[4] = {{5, 5}, {45, 37}, {0, 0}, {16, 8}};  // stretched
  EXPECT_EQ(GpiWCBitBlt(hps, hbm, 4, aptl, ROP_SRCINVERT, BBO_IGNORE), GPI_OK);
  std::vector<uint32_t> blitted = render_window(w, cx, cy);
  EXPECT_EQ(pixel(blitted, cx, cy, 5, 5), 0x00FFFFu ^ 0xFFFFFFu);  // the pattern's white corner
  EXPECT_EQ(GpiWCBitBlt(hps, hbm, 4, aptl, ROP_SRCINVERT, BBO_IGNORE), GPI_OK);
  EXPECT_TRUE(render_window(w, cx, cy) == before);
  GpiDeleteBitmap(hbm);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
