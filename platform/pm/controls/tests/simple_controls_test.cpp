// Static texts, buttons and the scroll bar: state, results and what the
// owner hears.
#include "control_test_util.h"

namespace pmtest {
namespace {

using SimpleControlTest = ControlTest;

TEST_F(SimpleControlTest, StaticTextReadsBackAsSet) {
  HWND st = make(WC_STATIC, SS_TEXT | DT_WORDBREAK, 60, "A % buffer is enough for % calls.");
  EXPECT_EQ(text(st), "A % buffer is enough for % calls.");
  EXPECT_TRUE(WinSetWindowText(st, "A 64KB buffer"));
  EXPECT_EQ(text(st), "A 64KB buffer");
  EXPECT_EQ(WinQueryWindowULong(st, QWL_STYLE) & 0xFFFF, ULONG(SS_TEXT | DT_WORDBREAK));
  EXPECT_EQ(send(st, WM_QUERYDLGCODE), DLGC_STATIC);
  HWND icon = make(WC_STATIC, SS_ICON, 61, "#5");
  HPOINTER h = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
  EXPECT_TRUE(send(icon, SM_SETHANDLE, MPFROMLONG(h)));
  EXPECT_EQ(ULONG(send(icon, SM_QUERYHANDLE)), h);
}

TEST_F(SimpleControlTest, ButtonsCheckGroupAndNotify) {
  HWND yes = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 201, "Yes");
  HWND no = make(WC_BUTTON, BS_AUTORADIOBUTTON, 203, "No");
  HWND box = make(WC_BUTTON, BS_AUTOCHECKBOX | WS_GROUP, 204, "Wrap");
  HWND ok = make(WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT, 1, "OK");
  EXPECT_EQ(send(yes, BM_QUERYCHECKINDEX), -1);
  send(yes, BM_SETCHECK, MPFROMSHORT(1));
  EXPECT_EQ(send(no, BM_QUERYCHECKINDEX), 0);
  clear_received();
  send(no, BM_CLICK);  // the auto radio button checks itself first, then tells the owner
  EXPECT_EQ(send(yes, BM_QUERYCHECK), 0);
  EXPECT_EQ(send(no, BM_QUERYCHECK), 1);
  EXPECT_EQ(send(yes, BM_QUERYCHECKINDEX), 1);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{203, BN_CLICKED}}));
  send(box, BM_CLICK);
  EXPECT_EQ(send(box, BM_QUERYCHECK), 1);
  // A double click on a check box is reported as such.
  clear_received();
  WinSendMsg(box, WM_BUTTON1DBLCLK, MPFROM2SHORT(5, 5), nullptr);
  EXPECT_EQ(codes(), (std::vector<USHORT>{BN_DBLCLICKED}));
  // Push buttons post WM_COMMAND; the default moves with BM_SETDEFAULT.
  clear_received();
  send(ok, BM_CLICK);
  driver_.wait_idle();
  EXPECT_EQ(messages_of(owner_, WM_COMMAND, WM_COMMAND).size(), 1u);
  HWND cancel = make(WC_BUTTON, BS_PUSHBUTTON, 2, "Cancel");
  send(cancel, BM_SETDEFAULT, MPFROMSHORT(TRUE));
  EXPECT_FALSE(WinQueryWindowULong(ok, QWL_STYLE) & BS_DEFAULT);
  EXPECT_TRUE(WinQueryWindowULong(cancel, QWL_STYLE) & BS_DEFAULT);
}

TEST_F(SimpleControlTest, ScrollBarTellsTheOwnerAndDoesNotMoveItself) {
  HWND sb = make(WC_SCROLLBAR, SBS_VERT, 70, nullptr, nullptr, 16, 200);
  EXPECT_TRUE(send(sb, SBM_SETSCROLLBAR, MPFROMSHORT(150), MPFROM2SHORT(0, 100)));
  EXPECT_EQ(send(sb, SBM_QUERYPOS), 100);  // clamped to the range
  EXPECT_EQ(send(sb, SBM_QUERYRANGE), LONG(LONGFROMMP(MPFROM2SHORT(0, 100))));
  send(sb, SBM_SETPOS, MPFROMSHORT(40));
  EXPECT_TRUE(send(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(10, 110)));
  clear_received();
  WinSetFocus(HWND_DESKTOP, sb);
  driver_.key(VK_DOWN);
  driver_.wait_idle();
  std::vector<std::pair<USHORT, USHORT>> got;
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_VSCROLL) {
        EXPECT_EQ(SHORT1FROMMP(r.mp1), 70);
        got.emplace_back(SHORT1FROMMP(r.mp2), SHORT2FROMMP(r.mp2));
      }
  }
  EXPECT_EQ(got, (std::vector<std::pair<USHORT, USHORT>>{{40, SB_LINEDOWN}, {40, SB_ENDSCROLL}}));
  EXPECT_EQ(send(sb, SBM_QUERYPOS), 40);
  // A disabled bar says nothing.
  WinEnableWindow(sb, FALSE);
  clear_received();
  WinSendMsg(sb, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_PAGEDOWN));
  EXPECT_TRUE(messages_of(owner_, WM_VSCROLL, WM_VSCROLL).empty());
}


// Bitmap handles on the clipboard belong to it: emptying or replacing the
// format deletes them, unless the owner said it frees them itself.
TEST_F(SimpleControlTest, ClipboardFreesBitmapHandles) {
  HDC mem = DevOpenDC(hab_, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{16, 8};
  HPS ps = GpiCreatePS(hab_, mem, &size, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  auto bitmap = [&] {
    BITMAPINFOHEADER2 bi{sizeof(BITMAPINFOHEADER2), 16, 8, 1, 4};
    return GpiCreateBitmap(ps, &bi, 0, nullptr, nullptr);
  };
  auto alive = [](HBITMAP hbm) {
    BITMAPINFOHEADER2 bi{sizeof(BITMAPINFOHEADER2), 0, 0, 0, 0};
    return GpiQueryBitmapInfoHeader(hbm, &bi) == TRUE;
  };
  HBITMAP first = bitmap(), second = bitmap(), kept = bitmap();
  ASSERT_TRUE(first && second && kept);
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  WinEmptyClipbrd(hab_);
  EXPECT_TRUE(WinSetClipbrdData(hab_, first, CF_BITMAP, CFI_HANDLE));
  EXPECT_TRUE(WinSetClipbrdData(hab_, first, CF_BITMAP, CFI_HANDLE));  // the same handle again stays
  EXPECT_TRUE(alive(first));
  EXPECT_TRUE(WinSetClipbrdData(hab_, second, CF_BITMAP, CFI_HANDLE));  // replaced: deleted
  EXPECT_FALSE(alive(first));
  EXPECT_EQ(WinQueryClipbrdData(hab_, CF_BITMAP), ULONG_PTR(second));
  EXPECT_TRUE(WinSetClipbrdData(hab_, kept, CF_DSPBITMAP, CFI_HANDLE | CFI_OWNERFREE));
  EXPECT_TRUE(WinEmptyClipbrd(hab_));
  EXPECT_FALSE(alive(second));
  EXPECT_TRUE(alive(kept));
  EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_BITMAP, nullptr));
  WinCloseClipbrd(hab_);
  GpiDeleteBitmap(kept);
  GpiDestroyPS(ps);
  DevCloseDC(mem);
}


// A vertical bar 200 high: arrows of 16, a shaft of 168. Range 0-100 with
// 10 of 110 visible gives a 15-pixel thumb travelling 153 pixels; at 40 it
// starts 16 + 61 = 77 pixels from the top.
TEST_F(SimpleControlTest, ScrollBarThumbDragTracksThenSetsThePosition) {
  HWND sb = make(WC_SCROLLBAR, SBS_VERT, 71, nullptr, nullptr, 16, 200);
  send(sb, SBM_SETSCROLLBAR, MPFROMSHORT(40), MPFROM2SHORT(0, 100));
  send(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(10, 110));
  auto at = [](LONG from_top) { return MPFROM2SHORT(8, 200 - from_top); };
  auto scrolls = [&] {
    std::vector<std::pair<SHORT, USHORT>> got;
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_VSCROLL) got.emplace_back(SHORT(SHORT1FROMMP(r.mp2)), SHORT2FROMMP(r.mp2));
    return got;
  };
  using Got = std::vector<std::pair<SHORT, USHORT>>;
  struct Row {
    LONG down;                 // pixels from the top
    std::vector<LONG> moves;   // then the mouse moves there and is let go at the last
    Got expected;
  } rows[] = {
      // Taken 3 pixels into the thumb; moved 31 pixels down: 60 (rounded).
      {80, {111, 111}, {{60, SB_SLIDERTRACK}, {60, SB_SLIDERPOSITION}, {60, SB_ENDSCROLL}}},
      // Every move that changes the position is reported once.
      {80, {95, 111, 300}, {{50, SB_SLIDERTRACK}, {60, SB_SLIDERTRACK}, {100, SB_SLIDERPOSITION},
                            {100, SB_ENDSCROLL}}},
      // Past the top end: the first position.
      {90, {-40, -40}, {{0, SB_SLIDERTRACK}, {0, SB_SLIDERPOSITION}, {0, SB_ENDSCROLL}}},
      // Let go where it was taken: no track, the same position.
      {77, {77}, {{40, SB_SLIDERPOSITION}, {40, SB_ENDSCROLL}}},
      // The shaft above and below the thumb pages; moves then say nothing.
      {50, {150}, {{40, SB_PAGEUP}, {40, SB_ENDSCROLL}}},
      {150, {50}, {{40, SB_PAGEDOWN}, {40, SB_ENDSCROLL}}},
  };
  for (const Row& r : rows) {
    clear_received();
    WinSendMsg(sb, WM_BUTTON1DOWN, at(r.down), nullptr);
    for (size_t i = 0; i < r.moves.size(); ++i)
      WinSendMsg(sb, i + 1 < r.moves.size() ? WM_MOUSEMOVE : WM_BUTTON1UP, at(r.moves[i]), nullptr);
    EXPECT_EQ(scrolls(), r.expected) << r.down;
    EXPECT_EQ(send(sb, SBM_QUERYPOS), 40);  // the owner moves the bar, not the drag
  }
  // By the driver's mouse, too.
  clear_received();
  POINTL a{8, 200 - 80}, b{8, 200 - 111};
  WinMapWindowPoints(sb, HWND_DESKTOP, &a, 1);
  WinMapWindowPoints(sb, HWND_DESKTOP, &b, 1);
  driver_.drag(a.x, a.y, b.x, b.y);
  driver_.wait_idle();
  EXPECT_EQ(scrolls(), (Got{{60, SB_SLIDERTRACK}, {60, SB_SLIDERPOSITION}, {60, SB_ENDSCROLL}}));
  // A disabled bar cannot be dragged.
  WinEnableWindow(sb, FALSE);
  clear_received();
  WinSendMsg(sb, WM_BUTTON1DOWN, at(80), nullptr);
  WinSendMsg(sb, WM_MOUSEMOVE, at(111), nullptr);
  WinSendMsg(sb, WM_BUTTON1UP, at(111), nullptr);
  EXPECT_TRUE(scrolls().empty());
}

}  // namespace
}  // namespace pmtest
