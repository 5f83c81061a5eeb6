// Presentation spaces and primitives as the recording back end sees them:
// every attribute in force, points in device units, the paint log and the
// clipping of a paint to its update area.
#include <cstring>
#include <functional>

#include "gpi_test_util.h"

namespace pmtest {
namespace {

using Drawing = GpiTest;

// Window procedure of the "Painter" class. On WM_PAINT it fills the update rectangle red and
// writes "hello" at (10,10), so each paint records a fill followed by a text. The second test
// checks for exactly these two operations in this order. Every other message goes to the default
// procedure.
MRESULT EXPENTRY painter_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL rc;
    // A null space asks WinBeginPaint for a cached one and sets rc to the update area. The fill
    // uses rc, so it covers only what was invalidated, for example (10,5)-(60,40) in the second
    // paint.
    HPS hps = WinBeginPaint(hwnd, 0, &rc);
    WinFillRect(hps, &rc, CLR_RED);
    POINTL at{10, 10};
    GpiCharStringAt(hps, &at, 5, const_cast<PCH>("hello"));
    WinEndPaint(hps);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// One drawing through every primitive and attribute; its display list is a golden.
TEST_F(Drawing, EveryPrimitiveIsRecordedWithTheAttributesInForce) {
  HWND w = window(200, 100);
  ASSERT_NE(w, 0u);
  HPS hps = WinGetPS(w);
  ASSERT_NE(hps, 0u);

  RECTL all{0, 0, 200, 100};
  WinFillRect(hps, &all, SYSCLR_WINDOW);
  // A highlighted row: the old colour restored afterwards.
  LONG old = GpiQueryColor(hps);
  GpiSetColor(hps, SYSCLR_HILITEBACKGROUND);
  POINTL p{8, 20};
  // The move sets one corner and GpiBox takes the opposite one from p, so the highlight spans
  // (8,20)-(199,35); the zero corner rounding makes it square-cornered.
  GpiMove(hps, &p);
  p = POINTL{199, 35};
  GpiBox(hps, DRO_FILL, &p, 0, 0);
  // The highlight colour is put back before the text, so it belongs to the box alone;
  // painted_color later reads it from the box under "main".
  GpiSetColor(hps, old);
  EXPECT_EQ(GpiQueryColor(hps), old);
  // Italic text in yellow.
  FATTRS fa{};
  fa.usRecordLength = sizeof fa;
  fa.fsSelection = FATTR_SEL_ITALIC;
  std::strcpy(fa.szFacename, "System Proportional");
  fa.lMaxBaselineExt = 16;
  fa.lAveCharWidth = 8;
  // Local id 1 names a logical font of this face and size. FONT_MATCH means the catalogue holds
  // it. Text drawn while it is selected is recorded as italic.
  EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 1, &fa), FONT_MATCH);
  EXPECT_TRUE(GpiSetCharSet(hps, 1));
  GpiSetColor(hps, CLR_YELLOW);
  p = POINTL{10, 24};
  EXPECT_EQ(GpiCharStringAt(hps, &p, 4, const_cast<PCH>("main")), GPI_OK);
  // The default set is selected again before id 1 is deleted, so later text such as "Ready" is
  // drawn upright, as the end of the test checks.
  GpiSetCharSet(hps, LCID_DEFAULT);
  GpiDeleteSetId(hps, 1);
  // A thick outline box, lines and a logo area.
  GpiSetColor(hps, CLR_BLACK);
  // MAKEFIXED(3, 0) is a line width of 3.0. Only the outline box is drawn at that width, because
  // the normal width is restored before the polyline.
  GpiSetLineWidth(hps, MAKEFIXED(3, 0));
  p = POINTL{5, 5};
  GpiMove(hps, &p);
  p = POINTL{60, 18};
  GpiBox(hps, DRO_OUTLINE, &p, 0, 0);
  GpiSetLineWidth(hps, LINEWIDTH_NORMAL);
  POINTL line[] = {{100, 10}, {120, 30}, {140, 10}};
  p = POINTL{90, 10};
  GpiMove(hps, &p);
  // The polyline starts at the current position (90,10) and runs through the three points, so it
  // draws two segments and a return to y 10.
  GpiPolyLine(hps, 3, line);
  GpiSetColor(hps, CLR_DARKGREEN);
  // Between GpiBeginArea and GpiEndArea, the move and polyline trace a closed triangle
  // (150,50)-(190,50)-(170,90). BA_BOUNDARY draws its outline as well as its fill.
  EXPECT_TRUE(GpiBeginArea(hps, BA_BOUNDARY));
  p = POINTL{150, 50};
  GpiMove(hps, &p);
  POINTL tri[] = {{190, 50}, {170, 90}, {150, 50}};
  GpiPolyLine(hps, 3, tri);
  EXPECT_EQ(GpiEndArea(hps), GPI_OK);
  // Clipping: the window less a hole.
  RECTL whole{0, 0, 200, 100}, hole{20, 40, 60, 80};
  HRGN a = GpiCreateRegion(hps, 1, &whole), b = GpiCreateRegion(hps, 1, &hole);
  // a becomes a minus b in place. The result is the window with a rectangular hole, which is not
  // one rectangle, hence RGN_COMPLEX.
  EXPECT_EQ(GpiCombineRegion(hps, a, a, b, CRGN_DIFF), RGN_COMPLEX);
  // before is seeded with a non-zero value, so expecting 0 shows that the call wrote the previous
  // clip, which was none.
  HRGN before = 1;
  EXPECT_EQ(GpiSetClipRegion(hps, a, &before), RGN_COMPLEX);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(GpiQueryClipRegion(hps), a);
  p = POINTL{0, 60};
  GpiMove(hps, &p);
  p = POINTL{199, 60};
  // The line at y 60 crosses the hole (y 40 to 80), so it is recorded with the holed clip in
  // force.
  GpiLine(hps, &p);
  HRGN back = 0;
  // Passing 0 clears the clip and hands back the region that was in force. a is destroyed only
  // after it has stopped being the clip region.
  GpiSetClipRegion(hps, 0, &back);
  EXPECT_EQ(back, a);
  GpiDestroyRegion(hps, a);
  GpiDestroyRegion(hps, b);
  // Centred text and an inverted pointer.
  RECTL status{0, 0, 200, 40};
  // A length of -1 takes the string up to its terminator; the call answers with the 5 characters
  // drawn.
  EXPECT_EQ(WinDrawText(hps, -1, const_cast<PCH>("Ready"), &status, CLR_NEUTRAL, CLR_BACKGROUND,
                        DT_CENTER | DT_VCENTER),
            5);
  HPOINTER ptr = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  EXPECT_TRUE(WinDrawPointer(hps, 100, 50, ptr, DP_INVERTED));
  EXPECT_TRUE(WinReleasePS(hps));

  // The last list is the bracket opened by WinGetPS and closed by WinReleasePS. The golden file
  // holds its formatted form.
  std::vector<RecList> lists = recorded_lists_for(w);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back().kind, "getps");
  std::string text = format_list(lists.back());
  expect_golden("primitives.txt", text);
  // The questions a list's painting is checked with: the row drawn in
  // italics, in yellow, on the highlight box; the status text as 5
  // characters at its place.
  const std::vector<RecOp>& ops = lists.back().ops;
  const RecOp* row = find_text(ops, "main");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->italic);
  EXPECT_EQ(row->color, CLR_YELLOW);
  // "main" at (10,24) lies inside the highlight box (8,20)-(199,35), so the box found under it
  // carries the highlight colour.
  const RecOp* under = box_under_text(ops, "main");
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(painted_color(*under), SYSCLR_HILITEBACKGROUND);
  under = box_under_text(ops, "Ready");  // below the highlight box: on the window's fill
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(painted_color(*under), SYSCLR_WINDOW);
  const RecOp* ready = find_text(ops, "Ready");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text.size(), 5u);
  EXPECT_EQ(ready->pts[0].x, 81);  // (200 - 38) / 2: DejaVu Sans's advances at 12 pels
  // Vertical centring of the 16-high extent in 0..40 puts its bottom at 12. The 4-pel descender
  // lifts the baseline to 16.
  EXPECT_EQ(ready->pts[0].y, 16);
  EXPECT_FALSE(ready->italic);
  WinDestroyWindow(w);
}

TEST_F(Drawing, APaintIsLoggedWithItsUpdateAreaAndClippedToIt) {
  // Registering "Painter" routes this window's paints through painter_proc.
  ASSERT_TRUE(WinRegisterClass(hab_, "Painter", painter_proc, 0, 0));
  HWND w = WinCreateWindow(HWND_DESKTOP, "Painter", nullptr, WS_VISIBLE, 0, 0, 100, 50, 0, HWND_TOP, 7, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  // The first update paints the whole 100x50 window, which is why the first log entry's update
  // area reaches x 100.
  WinUpdateWindow(w);
  RECTL part{10, 10, 50, 40};
  // Both rectangles are invalidated before the next update, so a single paint serves them:
  // (10,10)-(50,40) joined with (40,5)-(60,20) gives (10,5)-(60,40).
  WinInvalidateRect(w, &part, FALSE);
  RECTL more{40, 5, 60, 20};
  WinInvalidateRect(w, &more, FALSE);  // the update area grows to hold both
  WinUpdateWindow(w);

  std::vector<PaintLogEntry> log = paint_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hwnd, w);
  EXPECT_EQ(log[0].update.xRight, 100);
  EXPECT_EQ(log[1].update.xLeft, 10);
  EXPECT_EQ(log[1].update.yBottom, 5);
  EXPECT_EQ(log[1].update.xRight, 60);
  EXPECT_EQ(log[1].update.yTop, 40);
  std::vector<RecList> lists = recorded_lists_for(w);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(format_list(lists[1], false),
            "paint (10,5)-(60,40) size 100x50\n"
            "  fill (10,5) (60,40) CLR_RED\n"
            "  text (10,10) \"hello\"\n");
  // ops[1] is the text. Its clip is the single update rectangle, whose right edge at 60 cuts off
  // anything drawn beyond it.
  ASSERT_EQ(lists[1].ops[1].clip.size(), 1u);
  EXPECT_EQ(lists[1].ops[1].clip[0].xRight, 60);
  // What the window shows: the full paint, then the partial one.
  EXPECT_EQ(window_ops(w).size(), 4u);
  WinDestroyWindow(w);
}

TEST_F(Drawing, APrivateSpaceRecordsItsPaintsAndItsOwnDrawing) {
  HWND w = window(120, 60);
  // The window's own device context. Querying it again answers the same handle.
  HDC hdc = WinOpenWindowDC(w);
  ASSERT_NE(hdc, 0u);
  EXPECT_EQ(WinQueryWindowDC(w), hdc);
  SIZEL page{0, 0};
  HPS hps = GpiCreatePS(hab_, hdc, &page, PU_PELS | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(hps, 0u);
  EXPECT_EQ(GpiQueryDevice(hps), hdc);
  RECTL rc;
  // Given a private space, WinBeginPaint answers that same space instead of a cached one. The
  // paint is recorded as its own "paint" list.
  EXPECT_EQ(WinBeginPaint(w, hps, &rc), hps);
  EXPECT_EQ(rc.xRight, 120);
  WinFillRect(hps, &rc, CLR_BLUE);
  EXPECT_TRUE(WinEndPaint(hps));
  // The space outlives the paint; drawing outside one is its own bracket.
  POINTL p{3, 4};
  // Drawing after WinEndPaint opens a separate "windowps" list, whose first operation is this pel.
  EXPECT_EQ(GpiSetPel(hps, &p), GPI_OK);
  GpiSetColor(hps, CLR_RED);  // attributes persist in a private space
  EXPECT_TRUE(GpiDestroyPS(hps));
  // Once the space is destroyed, its handle is refused.
  EXPECT_FALSE(GpiSetColor(hps, CLR_RED));

  std::vector<RecList> lists = recorded_lists_for(w);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].kind, "paint");
  EXPECT_EQ(lists[1].kind, "windowps");
  EXPECT_EQ(format_op(lists[1].ops[0], false), "pel (3,4)");
  WinDestroyWindow(w);
}

TEST_F(Drawing, BadHandlesAndCountsAreRefusedWithAnError) {
  HWND w = window();
  HPS hps = WinGetPS(w);
  POINTL p{0, 0};
  POINTL quad[4] = {};
  FATTRS fa{};
  // Each case pairs a call that must fail with the error id WinGetLastError must report right
  // after it.
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call succeeded
    USHORT error;
  } cases[] = {
      {"unknown space", [&] { return GpiSetColor(0x12345, CLR_RED) != FALSE; }, PMERR_INVALID_HPS},
      {"negative polyline count", [&] { return GpiPolyLine(hps, -1, &p) != GPI_ERROR; },
       PMERR_PARAMETER_OUT_OF_RANGE},
      {"overlong text", [&] { return GpiCharStringAt(hps, &p, 100000, const_cast<PCH>("x")) != GPI_ERROR; },
       PMERR_PARAMETER_OUT_OF_RANGE},
      {"box control", [&] { return GpiBox(hps, 9, &p, 0, 0) != GPI_ERROR; }, PMERR_PARAMETER_OUT_OF_RANGE},
      {"end area outside one", [&] { return GpiEndArea(hps) != GPI_ERROR; }, PMERR_NOT_IN_AREA},
      {"local id 0", [&] { return GpiCreateLogFont(hps, nullptr, 0, &fa) != GPI_ERROR; }, PMERR_INVALID_SETID},
      {"local id 255", [&] { return GpiCreateLogFont(hps, nullptr, 255, &fa) != GPI_ERROR; }, PMERR_INVALID_SETID},
      {"unknown char set", [&] { return GpiSetCharSet(hps, 9) != FALSE; }, PMERR_INVALID_SETID},
      {"region count", [&] { return GpiCreateRegion(hps, -1, nullptr) != RGN_ERROR; },
       PMERR_PARAMETER_OUT_OF_RANGE},
      {"unknown region", [&] { return GpiSetClipRegion(hps, 0x777, nullptr) != RGN_ERROR; }, PMERR_INVALID_HRGN},
      {"bitmap into a window space", [&] { return GpiSetBitmap(hps, 0) != HBM_ERROR; }, PMERR_INVALID_HPS},
      {"blit point count", [&] { return GpiBitBlt(hps, hps, 2, quad, ROP_SRCCOPY, BBO_IGNORE) != GPI_ERROR; },
       PMERR_PARAMETER_OUT_OF_RANGE},
      {"unknown device", [&] { return GpiCreatePS(hab_, 0x999, nullptr, PU_PELS) != 0; }, PMERR_INVALID_HDC},
      {"deleted bitmap", [&] { return GpiWCBitBlt(hps, 0x333, 3, quad, ROP_SRCCOPY, BBO_IGNORE) != GPI_ERROR; },
       PMERR_INVALID_HBITMAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    // ERRORIDERROR keeps only the error id from the full error code, which is what the table
    // holds.
    EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), c.error);
  }
  // fa is all zero and names no face, so id 2 gets the default font. Creating id 2 a second time
  // fails because it is already taken.
  EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 2, &fa), FONT_DEFAULT);  // no face: the default font
  EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 2, &fa), GPI_ERROR);
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_SETID_IN_USE);
  WinReleasePS(hps);
  WinDestroyWindow(w);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Drawing, DestroyingAWindowEndsItsSpacesAndItsDeviceContext) {
  HWND w = window(50, 50);
  HDC hdc = WinOpenWindowDC(w);
  HPS priv = GpiCreatePS(hab_, hdc, nullptr, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  HPS cached = WinGetPS(w);
  ASSERT_TRUE(priv && cached);
  // Destroying the window ends its device context and cached space, so both queries below come
  // back empty or refused.
  WinDestroyWindow(w);
  EXPECT_EQ(WinQueryWindowDC(w), 0u);
  EXPECT_FALSE(GpiSetColor(cached, CLR_RED));
  EXPECT_TRUE(window_ops(w).empty());
  // The private space stays a handle its owner destroys; a blit from it fails.
  HDC mem = DevOpenDC(hab_, OD_MEMORY, "*", 0, nullptr, 0);
  // A memory context with a bitmap selected serves as the blit target.
  HPS mps = GpiCreatePS(hab_, mem, nullptr, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  BITMAPINFOHEADER2 bi{sizeof(BITMAPINFOHEADER2), 8, 8, 1, 4};
  GpiSetBitmap(mps, GpiCreateBitmap(mps, &bi, 0, nullptr, nullptr));
  POINTL aptl[3] = {{0, 0}, {8, 8}, {0, 0}};
  // The blit's source is the private space whose window device context has gone, so it fails.
  EXPECT_EQ(GpiBitBlt(mps, priv, 3, aptl, ROP_SRCCOPY, BBO_IGNORE), GPI_ERROR);
  EXPECT_TRUE(GpiDestroyPS(priv));
  // Deselecting answers the previously selected bitmap, which can then be deleted.
  HBITMAP hbm = GpiSetBitmap(mps, 0);
  EXPECT_TRUE(GpiDeleteBitmap(hbm));
  GpiDestroyPS(mps);
  EXPECT_EQ(DevCloseDC(mem), DEV_OK);
}

}  // namespace
}  // namespace pmtest
