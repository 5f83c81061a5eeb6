// The rasteriser: a blit from a window copies what the window shows, which is
// its display list rendered; inverted pointers erase themselves; scrolling
// moves the image and invalidates what it uncovers; a window's space drawn on
// from another thread.
#include <thread>

#include "gpi_test_util.h"

namespace pmtest {
namespace {

using Raster = GpiTest;

uint32_t pixel(const std::vector<uint32_t>& px, LONG cx, LONG cy, LONG x, LONG y) {
  return px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)];
}

void draw_scene(HPS hps) {
  RECTL all{0, 0, 80, 40};
  WinFillRect(hps, &all, CLR_PALEGRAY);
  GpiSetColor(hps, CLR_RED);
  POINTL p{5, 5};
  GpiMove(hps, &p);
  p = POINTL{20, 15};
  GpiBox(hps, DRO_FILL, &p, 0, 0);
  GpiSetColor(hps, CLR_BLUE);
  p = POINTL{0, 30};
  GpiMove(hps, &p);
  p = POINTL{79, 30};
  GpiLine(hps, &p);
  GpiSetColor(hps, CLR_DARKGREEN);
  GpiBeginArea(hps, BA_NOBOUNDARY);
  POINTL tri[] = {{60, 2}, {75, 20}, {45, 20}};
  p = POINTL{45, 20};
  GpiMove(hps, &p);
  GpiPolyLine(hps, 3, tri);
  GpiEndArea(hps);
  GpiSetColor(hps, CLR_BLACK);
  p = POINTL{25, 20};
  GpiCharStringAt(hps, &p, 3, const_cast<PCH>("a b"));
}

// Copies the window into a new 4-bit bitmap the way a print thread does.
HBITMAP copy_window(HAB hab, HPS window_ps, LONG cx, LONG cy) {
  HDC mem = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{cx, cy};
  HPS ps = GpiCreatePS(hab, mem, &size, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  BITMAPINFOHEADER2 bi{};
  bi.cbFix = sizeof bi;
  bi.cx = ULONG(cx);
  bi.cy = ULONG(cy);
  bi.cPlanes = 1;
  bi.cBitCount = 4;
  HBITMAP hbm = GpiCreateBitmap(ps, &bi, 0, nullptr, nullptr);
  EXPECT_EQ(GpiSetBitmap(ps, hbm), 0u);
  POINTL aptl[3] = {{0, 0}, {cx, cy}, {0, 0}};
  EXPECT_EQ(GpiBitBlt(ps, window_ps, 3, aptl, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(GpiSetBitmap(ps, 0), hbm);
  EXPECT_TRUE(GpiDestroyPS(ps));
  DevCloseDC(mem);
  return hbm;
}

TEST_F(Raster, ABlitFromAWindowEqualsItsRenderedDisplayList) {
  HWND w = window(80, 40);
  HPS hps = WinGetPS(w);
  draw_scene(hps);
  HBITMAP hbm = copy_window(hab_, hps, 80, 40);
  WinReleasePS(hps);

  LONG cx, cy, bx, by;
  std::vector<uint32_t> shown = render_window(w, cx, cy);
  std::vector<uint32_t> copied = bitmap_pixels(hbm, bx, by);
  ASSERT_EQ(cx, 80);
  ASSERT_EQ(bx, 80);
  ASSERT_EQ(by, 40);
  EXPECT_TRUE(shown == copied);
  // And the image is the scene: spot checks.
  EXPECT_EQ(pixel(shown, cx, cy, 1, 1), 0xCCCCCCu);
  EXPECT_EQ(pixel(shown, cx, cy, 5, 5), 0xFF0000u);
  EXPECT_EQ(pixel(shown, cx, cy, 20, 15), 0xFF0000u);
  EXPECT_EQ(pixel(shown, cx, cy, 21, 15), 0xCCCCCCu);
  EXPECT_EQ(pixel(shown, cx, cy, 40, 30), 0x0000FFu);
  EXPECT_EQ(pixel(shown, cx, cy, 60, 15), 0x008000u);
  EXPECT_EQ(pixel(shown, cx, cy, 26, 21), 0x000000u);  // the first character cell
  EXPECT_EQ(pixel(shown, cx, cy, 34, 21), 0xCCCCCCu);  // the blank
  EXPECT_TRUE(GpiDeleteBitmap(hbm));
  WinDestroyWindow(w);
}

TEST_F(Raster, AWindowImageShowsItsVisibleChildren) {
  HWND w = window(80, 40);
  constexpr LONG kNone = CLR_ERROR;  // a child that draws nothing
  auto child = [&](HWND parent, LONG x, LONG y, LONG cx, LONG cy, LONG color, bool visible = true) {
    HWND c = WinCreateWindow(parent, "Recorder", nullptr, visible ? WS_VISIBLE : 0, x, y, cx, cy, 0, HWND_TOP, 2,
                             nullptr, nullptr);
    if (color != kNone) {
      HPS ps = WinGetPS(c);
      RECTL r{0, 0, cx, cy};
      WinFillRect(ps, &r, color);
      WinReleasePS(ps);
    }
    return c;
  };
  HWND yellow = child(w, 50, 2, 20, 10, CLR_YELLOW);
  child(yellow, 2, 2, 5, 5, CLR_BLUE);               // a grandchild, in its parent's coordinates
  child(w, 30, 2, 10, 10, CLR_GREEN, false);         // hidden: not shown
  child(w, 2, 20, 10, 8, kNone);                    // drew nothing: the parent shows through
  child(w, 75, 35, 20, 20, CLR_CYAN);                // partly outside: cut at the edge
  HPS hps = WinGetPS(w);
  draw_scene(hps);
  HBITMAP hbm = copy_window(hab_, hps, 80, 40);
  WinReleasePS(hps);

  LONG cx, cy, bx, by;
  std::vector<uint32_t> shown = render_window(w, cx, cy);
  std::vector<uint32_t> copied = bitmap_pixels(hbm, bx, by);
  ASSERT_EQ(copied.size(), shown.size());
  EXPECT_TRUE(shown == copied);
  EXPECT_EQ(pixel(shown, cx, cy, 50, 2), 0xFFFF00u);
  EXPECT_EQ(pixel(shown, cx, cy, 69, 11), 0xFFFF00u);
  EXPECT_EQ(pixel(shown, cx, cy, 70, 11), 0xCCCCCCu);  // just outside the child
  EXPECT_EQ(pixel(shown, cx, cy, 53, 5), 0x0000FFu);   // the grandchild at (50+2+1, 2+2+1)
  EXPECT_EQ(pixel(shown, cx, cy, 35, 5), 0xCCCCCCu);
  EXPECT_EQ(pixel(shown, cx, cy, 5, 25), 0xCCCCCCu);
  EXPECT_EQ(pixel(shown, cx, cy, 5, 30), 0x0000FFu);   // the scene's line under the empty child
  EXPECT_EQ(pixel(shown, cx, cy, 79, 39), 0x00FFFFu);
  EXPECT_TRUE(GpiDeleteBitmap(hbm));
  WinDestroyWindow(w);
}

TEST_F(Raster, AnInvertedPointerDrawnTwiceErasesItself) {
  HWND w = window(64, 64);
  HPS hps = WinGetPS(w);
  RECTL all{0, 0, 64, 64};
  WinFillRect(hps, &all, CLR_CYAN);
  LONG cx, cy;
  std::vector<uint32_t> before = render_window(w, cx, cy);
  HPOINTER ptr = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  WinDrawPointer(hps, 10, 10, ptr, DP_INVERTED);
  std::vector<uint32_t> once = render_window(w, cx, cy);
  EXPECT_FALSE(once == before);
  EXPECT_EQ(pixel(once, cx, cy, 10, 10), 0xFF0000u);  // cyan inverted
  WinDrawPointer(hps, 10, 10, ptr, DP_INVERTED);
  EXPECT_TRUE(render_window(w, cx, cy) == before);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

TEST_F(Raster, ScrollingMovesTheImageAndInvalidatesWhatItUncovers) {
  HWND w = window(40, 40);
  WinUpdateWindow(w);
  HPS hps = WinGetPS(w);
  RECTL all{0, 0, 40, 40}, band{0, 30, 40, 40};
  WinFillRect(hps, &all, CLR_WHITE);
  WinFillRect(hps, &band, CLR_RED);
  WinReleasePS(hps);
  RECTL uncovered;
  EXPECT_EQ(WinScrollWindow(w, 0, -10, nullptr, nullptr, 0, &uncovered, SW_INVALIDATERGN), RGN_RECT);
  EXPECT_EQ(uncovered.yBottom, 30);
  EXPECT_EQ(uncovered.yTop, 40);
  RECTL update;
  EXPECT_TRUE(WinQueryUpdateRect(w, &update));
  EXPECT_EQ(update.yBottom, 30);
  LONG cx, cy;
  std::vector<uint32_t> px = render_window(w, cx, cy);
  EXPECT_EQ(pixel(px, cx, cy, 5, 25), 0xFF0000u);  // the band moved down
  EXPECT_EQ(pixel(px, cx, cy, 5, 15), 0xFFFFFFu);
  WinDestroyWindow(w);
}

// The print thread's pattern: the main thread waits on an event semaphore
// while another thread draws with the window's own space and copies it.
TEST_F(Raster, AWindowSpaceServesAnotherThreadWhileItsOwnerWaits) {
  HWND w = window(80, 40);
  HDC hdc = WinOpenWindowDC(w);
  SIZEL page{0, 0};
  HPS hps = GpiCreatePS(hab_, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
  draw_scene(hps);
  HEV done = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &done, 0, FALSE), 0u);
  HBITMAP hbm = 0;
  std::thread printer([&] {
    HAB hab = WinInitialize(0);
    GpiSetBackColor(hps, CLR_BLACK);
    GpiSetColor(hps, CLR_WHITE);
    hbm = copy_window(hab, hps, 80, 40);
    DosPostEventSem(done);
    WinTerminate(hab);
  });
  EXPECT_EQ(DosWaitEventSem(done, 5000), 0u);
  printer.join();
  EXPECT_EQ(GpiQueryColor(hps), CLR_WHITE);
  LONG cx, cy, bx, by;
  EXPECT_TRUE(render_window(w, cx, cy) == bitmap_pixels(hbm, bx, by));
  GpiDeleteBitmap(hbm);
  GpiDestroyPS(hps);
  DosCloseEventSem(done);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest
