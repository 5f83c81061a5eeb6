// The notebook: inserting pages, their texts and windows, turning (also by
// a posted message or a click on a tab) and the ids BKN_PAGESELECTED carries.
#include "control_test_util.h"

namespace pmtest {
namespace {

class NotebookTest : public ControlTest {
 protected:
  // The (old, new) ids of each BKN_PAGESELECTED, read while it was sent.
  static inline std::vector<std::pair<ULONG, ULONG>> turns;
  // The same for BKN_PAGESELECTEDPENDING; a turn to `refused` is refused.
  static inline std::vector<std::pair<ULONG, ULONG>> pending;
  static inline ULONG refused = 0;
  // The (page window, page data) of each BKN_PAGEDELETED.
  static inline std::vector<std::pair<HWND, ULONG>> deleted;
  static MRESULT EXPENTRY owner_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    {
      std::lock_guard<std::mutex> g(g_received_lock);
      g_received.push_back(Received{hwnd, msg, mp1, mp2, DosQueryCurrentThreadId()});
    }
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == BKN_PAGESELECTED) {
      auto* psn = static_cast<PPAGESELECTNOTIFY>(mp2);
      turns.emplace_back(psn->ulPageIdCur, psn->ulPageIdNew);
    }
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == BKN_PAGESELECTEDPENDING) {
      auto* psn = static_cast<PPAGESELECTNOTIFY>(mp2);
      pending.emplace_back(psn->ulPageIdCur, psn->ulPageIdNew);
      if (psn->ulPageIdNew == refused) psn->ulPageIdNew = 0;
    }
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == BKN_PAGEDELETED) {
      auto* dn = static_cast<PDELETENOTIFY>(mp2);
      deleted.emplace_back(dn->hwndPage, dn->ulAppPageData);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  void SetUp() override {
    ControlTest::SetUp();
    turns.clear();
    pending.clear();
    deleted.clear();
    refused = 0;
    WinRegisterClass(hab_, "BookOwner", owner_proc, 0, 0);
    book_owner_ = WinCreateWindow(HWND_DESKTOP, "BookOwner", nullptr, 0, 0, 0, 10, 10, 0, HWND_TOP, 1, 0, 0);
    book_ = WinCreateWindow(owner_, WC_NOTEBOOK, nullptr, WS_VISIBLE | BKS_MAJORTABRIGHT, 0, 0, 300, 200,
                            book_owner_, HWND_TOP, 90, nullptr, nullptr);
  }
  void TearDown() override {
    WinDestroyWindow(book_owner_);
    ControlTest::TearDown();
  }
  ULONG insert(USHORT order = BKA_LAST, ULONG ref = 0, USHORT kind = BKA_MAJOR) {
    return LONGFROMMR(WinSendMsg(book_, BKM_INSERTPAGE, MPFROMLONG(ref),
                                 MPFROM2SHORT(kind | BKA_STATUSTEXTON | BKA_AUTOPAGESIZE, order)));
  }
  ULONG top() { return LONGFROMMR(WinSendMsg(book_, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))); }
  HWND book_owner_ = 0, book_ = 0;
};

TEST_F(NotebookTest, PagesTextsAndOnlyTheTopPageVisible) {
  ULONG a = insert(), b = insert(), c = insert(BKA_NEXT, a);  // order a c b
  EXPECT_NE(a, 0u);
  EXPECT_EQ(send(book_, BKM_QUERYPAGECOUNT, 0, MPFROMSHORT(BKA_END)), 3);
  EXPECT_EQ(ULONG(send(book_, BKM_QUERYPAGEID, MPFROMLONG(a), MPFROM2SHORT(BKA_NEXT, 0))), c);
  EXPECT_EQ(ULONG(send(book_, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_LAST, 0))), b);
  EXPECT_EQ(top(), a);
  EXPECT_EQ(insert(BKA_NEXT, 999), 0u);

  EXPECT_TRUE(send(book_, BKM_SETTABTEXT, MPFROMLONG(a), MPFROMP("~General")));
  EXPECT_TRUE(send(book_, BKM_SETSTATUSLINETEXT, MPFROMLONG(a), MPFROMP("Page 1 of 3")));
  char buf[32];
  BOOKTEXT bt{buf, sizeof buf};
  EXPECT_EQ(send(book_, BKM_QUERYSTATUSLINETEXT, MPFROMLONG(a), MPFROMP(&bt)), 11);
  EXPECT_STREQ(buf, "Page 1 of 3");
  EXPECT_TRUE(send(book_, BKM_SETDIMENSIONS, MPFROM2SHORT(80, 20), MPFROMSHORT(BKA_MAJORTAB)));
  EXPECT_TRUE(send(book_, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
                   MPFROMSHORT(BKA_BACKGROUNDPAGECOLORINDEX)));

  // Page windows are re-parented; only the top one shows.
  HWND pa = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "a", 0, 0, 0, 5, 5, 0, HWND_TOP, 1, 0, 0);
  HWND pc = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "c", WS_VISIBLE, 0, 0, 5, 5, 0, HWND_TOP, 2, 0, 0);
  EXPECT_TRUE(send(book_, BKM_SETPAGEWINDOWHWND, MPFROMLONG(a), MPFROMHWND(pa)));
  EXPECT_TRUE(send(book_, BKM_SETPAGEWINDOWHWND, MPFROMLONG(c), MPFROMHWND(pc)));
  EXPECT_EQ(HWND(send(book_, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(c))), pc);
  EXPECT_EQ(WinQueryWindow(pa, QW_PARENT), book_);
  EXPECT_TRUE(WinIsWindowVisible(pa));
  EXPECT_FALSE(WinIsWindowVisible(pc));
  SWP swp;
  WinQueryWindowPos(pa, &swp);
  EXPECT_GT(swp.cx, 200);  // sized to the page

  EXPECT_TRUE(send(book_, BKM_TURNTOPAGE, MPFROMLONG(c)));
  EXPECT_FALSE(WinIsWindowVisible(pa));
  EXPECT_TRUE(WinIsWindowVisible(pc));
  EXPECT_EQ(top(), c);
  EXPECT_EQ(turns, (std::vector<std::pair<ULONG, ULONG>>{{a, c}}));
}

TEST_F(NotebookTest, PostedTurnsKeysAndDeletion) {
  ULONG a = insert(), b = insert(), c = insert();
  WinPostMsg(book_, BKM_TURNTOPAGE, MPFROMLONG(c), nullptr);
  EXPECT_EQ(top(), a);  // not yet
  driver_.wait_idle();
  EXPECT_EQ(top(), c);
  WinSetFocus(HWND_DESKTOP, book_);
  driver_.key(VK_PAGEUP, KC_ALT);
  driver_.wait_idle();
  EXPECT_EQ(top(), b);
  EXPECT_TRUE(send(book_, BKM_TURNTOPAGE, MPFROMLONG(b)));  // already on top: no notice
  EXPECT_FALSE(send(book_, BKM_TURNTOPAGE, MPFROMLONG(77)));
  EXPECT_TRUE(send(book_, BKM_DELETEPAGE, MPFROMLONG(b), MPFROMSHORT(BKA_SINGLE)));
  EXPECT_EQ(top(), c);
  EXPECT_EQ(turns, (std::vector<std::pair<ULONG, ULONG>>{{a, c}, {c, b}, {0, c}}));
  // Help asked for on the book is the owner's to give, for the top page.
  WinSendMsg(book_, WM_HELP, MPFROMSHORT(0), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  bool help = false;
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == book_owner_ && r.msg == WM_CONTROL && SHORT2FROMMP(r.mp1) == BKN_HELP) help = LONGFROMMP(r.mp2) == c;
  }
  EXPECT_TRUE(help);
  EXPECT_TRUE(send(book_, BKM_DELETEPAGE, 0, MPFROMSHORT(BKA_ALL)));
  EXPECT_EQ(send(book_, BKM_QUERYPAGECOUNT, 0, MPFROMSHORT(BKA_END)), 0);
  EXPECT_EQ(top(), 0u);
}

TEST_F(NotebookTest, PendingTurnsCanBeRefusedAndDeletedPagesAreReported) {
  ULONG a = insert(), b = insert(), c = insert();
  HWND pb = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "b", 0, 0, 0, 5, 5, 0, HWND_TOP, 1, 0, 0);
  send(book_, BKM_SETPAGEWINDOWHWND, MPFROMLONG(b), MPFROMHWND(pb));
  send(book_, BKM_SETPAGEDATA, MPFROMLONG(b), MPFROMLONG(0xB0B));
  send(book_, BKM_SETPAGEDATA, MPFROMLONG(c), MPFROMLONG(0xC0C));
  // The owner is asked before each turn; a refused turn leaves the top page.
  refused = c;
  EXPECT_FALSE(send(book_, BKM_TURNTOPAGE, MPFROMLONG(c)));
  EXPECT_EQ(top(), a);
  EXPECT_TRUE(send(book_, BKM_TURNTOPAGE, MPFROMLONG(b)));
  EXPECT_EQ(top(), b);
  EXPECT_TRUE(WinIsWindowVisible(pb));
  EXPECT_EQ(pending, (std::vector<std::pair<ULONG, ULONG>>{{a, c}, {a, b}}));
  EXPECT_EQ(turns, (std::vector<std::pair<ULONG, ULONG>>{{a, b}}));
  // Deleting the top page reports it and turns to its neighbour without asking.
  refused = 0;
  pending.clear();
  EXPECT_TRUE(send(book_, BKM_DELETEPAGE, MPFROMLONG(b), MPFROMSHORT(BKA_SINGLE)));
  EXPECT_EQ(deleted, (std::vector<std::pair<HWND, ULONG>>{{pb, 0xB0Bu}}));
  EXPECT_EQ(top(), c);
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(send(book_, BKM_DELETEPAGE, MPFROMLONG(b), MPFROMSHORT(BKA_SINGLE)));
  // All pages: one notice each, in page order.
  deleted.clear();
  EXPECT_TRUE(send(book_, BKM_DELETEPAGE, 0, MPFROMSHORT(BKA_ALL)));
  EXPECT_EQ(deleted, (std::vector<std::pair<HWND, ULONG>>{{0, 0u}, {0, 0xC0Cu}}));
  EXPECT_EQ(top(), 0u);
  WinDestroyWindow(pb);
}

TEST_F(NotebookTest, AClickOnATabTurnsToItsPage) {
  // General (its minor pages Minor 1 and Minor 2), Values, and a page without a tab.
  ULONG a = insert(), a1 = insert(BKA_LAST, 0, BKA_MINOR), a2 = insert(BKA_LAST, 0, BKA_MINOR), b = insert();
  insert();
  for (auto [id, tab] : {std::pair{a, "~General"}, {a1, "Minor 1"}, {a2, "Minor 2"}, {b, "~Values"}})
    send(book_, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(tab));
  send(book_, BKM_SETDIMENSIONS, MPFROM2SHORT(60, 20), MPFROMSHORT(BKA_MINORTAB));
  // Major tabs (80 x 24) stand down the right edge from the back pages' top
  // (7 below the sheet's); minor tabs (60 x 20) run along the bottom from the
  // back pages' left, under them.
  RECTL page{0, 0, 300, 200};
  send(book_, BKM_CALCPAGERECT, MPFROMP(&page), MPFROMSHORT(TRUE));
  const LONG sheet_top = page.yTop + 1, sheet_left = page.xLeft - 1, major_x = 290;
  const POINTL general_tab{major_x, sheet_top - 7 - 12}, values_tab{major_x, sheet_top - 7 - 24 - 12},
      minor1_tab{sheet_left + 7 + 30, 10}, minor2_tab{sheet_left + 7 + 60 + 30, 10};
  const LONG major_y = values_tab.y - 24;  // past the last tab
  WinSetFocus(HWND_DESKTOP, owner_);
  struct Click {
    POINTL at;
    ULONG refuse, top;
  };
  const Click clicks[] = {
      {values_tab, 0, b},  {general_tab, 0, a}, {minor2_tab, 0, a2}, {minor1_tab, 0, a1},
      {values_tab, b, a1},                       // the owner refuses the turn
      {minor1_tab, 0, a1},                       // the top page's own tab: no turn
      {POINTL{150, 100}, 0, a1},                 // the page area
      {POINTL{major_x, major_y}, 0, a1},  // past the last tab
  };
  for (const Click& c : clicks) {
    refused = c.refuse;
    driver_.click(c.at.x, c.at.y);
    driver_.wait_idle();
    EXPECT_EQ(top(), c.top) << c.at.x << "," << c.at.y;
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), book_);  // the tab has the focus
  }
  EXPECT_EQ(pending, (std::vector<std::pair<ULONG, ULONG>>{{a, b}, {b, a}, {a, a2}, {a2, a1}, {a1, b}}));
  EXPECT_EQ(turns, (std::vector<std::pair<ULONG, ULONG>>{{a, b}, {b, a}, {a, a2}, {a2, a1}}));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// Where a tab's text stands and what it turns to: the major tabs along the
// side BKS_MAJORTAB* names, the minor tabs of the top page's section along
// the other edge of the back pages' corner; a click on a tab's text turns
// to its page, whichever side it stands on.
TEST_F(NotebookTest, TabsStandOnTheSidesTheStylesName) {
  enum Side { kRight, kLeft, kTop, kBottom };
  struct Case {
    const char* name;
    ULONG style;
    Side major, minor;
  };
  const Case cases[] = {
      {"right, back pages bottom right", BKS_MAJORTABRIGHT, kRight, kBottom},
      {"left, back pages bottom left", BKS_MAJORTABLEFT | BKS_BACKPAGESBL, kLeft, kBottom},
      {"top, back pages top right", BKS_MAJORTABTOP | BKS_BACKPAGESTR, kTop, kRight},
      {"bottom, back pages bottom left", BKS_MAJORTABBOTTOM | BKS_BACKPAGESBL, kBottom, kLeft},
      {"top, back pages bottom right", BKS_MAJORTABTOP, kTop, kRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND book = WinCreateWindow(owner_, WC_NOTEBOOK, nullptr, WS_VISIBLE | c.style, 0, 0, 300, 200, book_owner_,
                                HWND_TOP, 91, nullptr, nullptr);
    ULONG ids[3];
    const char* tabs[] = {"One", "1b", "Two"};
    const USHORT kinds[] = {BKA_MAJOR, BKA_MINOR, BKA_MAJOR};
    for (int i = 0; i < 3; ++i) {
      ids[i] = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, 0, MPFROM2SHORT(kinds[i], BKA_LAST)));
      WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(ids[i]), MPFROMP(tabs[i]));
    }
    RECTL page{0, 0, 300, 200};
    WinSendMsg(book, BKM_CALCPAGERECT, MPFROMP(&page), MPFROMSHORT(TRUE));
    // The start of a tab's text as the book draws it now.
    auto text_at = [&](const char* tab) {
      WinInvalidateRect(book, nullptr, FALSE);
      WinUpdateWindow(book);
      const std::vector<RecOp> ops = window_ops(book);
      const RecOp* t = find_text(ops, tab);
      return t ? t->pts[0] : POINTL{-1000, -1000};
    };
    auto beside = [&](POINTL p, Side s) {
      switch (s) {
        case kRight: return p.x >= page.xRight;
        case kLeft: return p.x < page.xLeft;
        case kTop: return p.y >= page.yTop;
        case kBottom: return p.y < page.yBottom;
      }
      return false;
    };
    EXPECT_TRUE(beside(text_at("One"), c.major));
    EXPECT_TRUE(beside(text_at("Two"), c.major));
    EXPECT_TRUE(beside(text_at("1b"), c.minor));
    // Two, One, then One's minor page 1b.
    for (int i : {2, 0, 1}) {
      POINTL p = text_at(tabs[i]);
      driver_.click(p.x + 3, p.y + 3);
      driver_.wait_idle();
      EXPECT_EQ(LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))), ids[i]) << tabs[i];
    }
    WinDestroyWindow(book);
  }
}

// The status row at the foot of the page holds the top page's status line
// and the two page-turn arrows at its right: a click on one turns to the
// page before or after, and each is greyed (and turns nothing) where there
// is no page that way.
TEST_F(NotebookTest, PageTurnArrowsTurnAndGreyAtTheEnds) {
  ULONG a = insert(), b = insert(), c = insert();
  send(book_, BKM_SETSTATUSLINETEXT, MPFROMLONG(a), MPFROMP("Page 1 of 3"));
  RECTL page{0, 0, 300, 200};
  send(book_, BKM_CALCPAGERECT, MPFROMP(&page), MPFROMSHORT(TRUE));
  // The row (24 pels) below the page area: the arrows of 20 stand 2 pels
  // apart at its right, 2 in from the sheet's edge.
  const LONG row_mid = page.yBottom - 12;
  const POINTL next{page.xRight - 2 - 10, row_mid}, prev{page.xRight - 2 - 20 - 2 - 10, row_mid};
  // Black pels (an arrow's triangle) within 6 of a point.
  auto black_near = [&](POINTL at) {
    WinInvalidateRect(book_, nullptr, FALSE);
    WinUpdateWindow(book_);
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> px = render_window(book_, cx, cy);
    int n = 0;
    for (LONG y = at.y - 6; y <= at.y + 6; ++y)
      for (LONG x = at.x - 6; x <= at.x + 6; ++x)
        if (x >= 0 && x < cx && y >= 0 && y < cy)
          n += (px[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF) == 0;
    return n;
  };
  // The status line stands in the row, left of the arrows.
  WinInvalidateRect(book_, nullptr, FALSE);
  WinUpdateWindow(book_);
  const std::vector<RecOp> ops = window_ops(book_);
  const RecOp* status = find_text(ops, "Page 1 of 3");
  ASSERT_NE(status, nullptr);
  EXPECT_LT(status->pts[0].y, page.yBottom);
  EXPECT_LT(status->pts[0].x, prev.x - 10);
  struct Click {
    const char* name;
    POINTL at;
    ULONG top;
    bool back_lit, on_lit;
  };
  EXPECT_EQ(black_near(prev), 0) << "on the first page";
  EXPECT_GT(black_near(next), 0);
  const Click clicks[] = {
      {"back on the first page", prev, a, false, true}, {"on", next, b, true, true},
      {"on to the last", next, c, true, false},        {"on on the last page", next, c, true, false},
      {"back", prev, b, true, true},
  };
  for (const Click& k : clicks) {
    SCOPED_TRACE(k.name);
    driver_.click(k.at.x, k.at.y);
    driver_.wait_idle();
    EXPECT_EQ(top(), k.top);
    EXPECT_EQ(black_near(prev) > 0, k.back_lit);
    EXPECT_EQ(black_near(next) > 0, k.on_lit);
  }
  EXPECT_EQ(turns, (std::vector<std::pair<ULONG, ULONG>>{{a, b}, {b, c}, {c, b}}));
}

}  // namespace
}  // namespace pmtest
