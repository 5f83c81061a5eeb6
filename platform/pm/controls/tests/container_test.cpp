// The container: allocating and inserting records as a tree, what
// CM_INSERTRECORD answers, emphasis, the context menu, sorting, removal and a
// subclass that paints for it.
#include <cstring>

#include "control_test_util.h"

namespace pmtest {
namespace {

struct Item {
  RECORDCORE core;
  int key;  // the caller's extra bytes
};

class ContainerTest : public ControlTest {
 protected:
  HWND cnr(ULONG style = CCS_SINGLESEL) {
    HWND h = make(WC_CONTAINER, style, 95, nullptr, nullptr, 200, 160);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_TREE | CV_TEXT | CA_TREELINE | CA_DRAWICON;
    WinSendMsg(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
    clear_received();
    return h;
  }
  Item* alloc(HWND h, const char* text, int key) {
    auto* it = static_cast<Item*>(
        WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(sizeof(Item) - sizeof(RECORDCORE)), MPFROMSHORT(1)));
    it->core.pszText = it->core.pszTree = const_cast<PSZ>(text);
    it->key = key;
    return it;
  }
  LONG insert(HWND h, Item* r, Item* parent, PRECORDCORE order = reinterpret_cast<PRECORDCORE>(CMA_END)) {
    RECORDINSERT ri{sizeof ri, order, parent ? &parent->core : nullptr, TRUE, CMA_TOP, 1};
    return send(h, CM_INSERTRECORD, MPFROMP(&r->core), MPFROMP(&ri));
  }
  std::vector<int> keys(HWND h, PRECORDCORE parent = nullptr) {
    std::vector<int> out;
    auto* r = static_cast<Item*>(parent ? WinSendMsg(h, CM_QUERYRECORD, MPFROMP(parent), MPFROM2SHORT(CMA_FIRSTCHILD, CMA_ITEMORDER))
                                        : WinSendMsg(h, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
    for (; r; r = static_cast<Item*>(WinSendMsg(h, CM_QUERYRECORD, MPFROMP(&r->core), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))
      out.push_back(r->key);
    return out;
  }
};

TEST_F(ContainerTest, InsertAnswersTheRootCount) {
  HWND h = cnr();
  Item* root = alloc(h, "main", 1);
  EXPECT_EQ(root->core.cb, sizeof(RECORDCORE));
  // A tree with one root: every insertion under it answers 1.
  EXPECT_EQ(insert(h, root, nullptr), 1);
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(insert(h, alloc(h, "child", k), root), 1);
  EXPECT_EQ(insert(h, alloc(h, "second root", 9), nullptr), 2);
  Item* first = alloc(h, "first", 0);
  EXPECT_EQ(insert(h, first, nullptr, reinterpret_cast<PRECORDCORE>(CMA_FIRST)), 3);
  EXPECT_EQ(keys(h), (std::vector<int>{0, 1, 9}));
  EXPECT_EQ(keys(h, &root->core), (std::vector<int>{2, 3, 4}));
  // Failures answer 0: a record inserted twice, an unknown parent, a zero count.
  EXPECT_EQ(insert(h, root, nullptr), 0);
  Item stray{};
  EXPECT_EQ(insert(h, alloc(h, "x", 5), &stray), 0);
  RECORDINSERT none{sizeof none, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 0};
  EXPECT_EQ(send(h, CM_INSERTRECORD, MPFROMP(&first->core), MPFROMP(&none)), 0);
  EXPECT_EQ(static_cast<PRECORDCORE>(WinSendMsg(h, CM_QUERYRECORD, MPFROMP(root->core.preccNextRecord), 0)),
            reinterpret_cast<PRECORDCORE>(-1));
  CNRINFO ci{};
  EXPECT_EQ(send(h, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci)), LONG(sizeof ci));
  EXPECT_EQ(ci.cRecords, 3u);
  EXPECT_EQ(ci.flWindowAttr, ULONG(CV_TREE | CV_TEXT | CA_TREELINE | CA_DRAWICON));
}

TEST_F(ContainerTest, ChainsRemovalAndFree) {
  HWND h = cnr();
  auto* chain = static_cast<PRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(8), MPFROMSHORT(3)));
  ASSERT_NE(chain, nullptr);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 3};
  EXPECT_EQ(send(h, CM_INSERTRECORD, MPFROMP(chain), MPFROMP(&ri)), 3);
  PRECORDCORE second = chain->preccNextRecord;
  EXPECT_EQ(send(h, CM_REMOVERECORD, MPFROMP(&second), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE)), 2);
  EXPECT_EQ(send(h, CM_REMOVERECORD, MPFROMP(&second), MPFROM2SHORT(1, CMA_FREE)), -1);  // gone already
  EXPECT_FALSE(send(h, CM_FREERECORD, MPFROMP(&chain), MPFROMSHORT(1)));  // still inserted
  EXPECT_EQ(send(h, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_INVALIDATE)), 0);
  EXPECT_TRUE(send(h, CM_FREERECORD, MPFROMP(&chain), MPFROMSHORT(1)));
  // What is left allocated goes with the window (the leak checker would tell).
  WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(2));
  WinDestroyWindow(h);
}

TEST_F(ContainerTest, EmphasisQueriesAndNotifications) {
  HWND h = cnr();
  Item* a = alloc(h, "a", 1);
  Item* b = alloc(h, "b", 2);
  Item* c = alloc(h, "c", 3);
  for (Item* i : {a, b, c}) insert(h, i, nullptr);
  clear_received();
  EXPECT_TRUE(send(h, CM_SETRECORDEMPHASIS, MPFROMP(&a->core), MPFROM2SHORT(TRUE, CRA_SELECTED)));
  EXPECT_TRUE(send(h, CM_SETRECORDEMPHASIS, MPFROMP(&c->core), MPFROM2SHORT(TRUE, CRA_SELECTED)));
  EXPECT_TRUE(send(h, CM_SETRECORDEMPHASIS, MPFROMP(&b->core), MPFROM2SHORT(TRUE, CRA_INUSE)));
  // Single selection: c took it from a.
  auto first = [&](ULONG mask) {
    return static_cast<PRECORDCORE>(WinSendMsg(h, CM_QUERYRECORDEMPHASIS, MPFROMP(CMA_FIRST), MPFROMSHORT(mask)));
  };
  EXPECT_EQ(first(CRA_SELECTED), &c->core);
  EXPECT_EQ(first(CRA_INUSE), &b->core);
  EXPECT_EQ(first(CRA_CURSORED), nullptr);
  EXPECT_EQ(codes(), (std::vector<USHORT>{CN_EMPHASIS, CN_EMPHASIS, CN_EMPHASIS, CN_EMPHASIS}));

  HWND m = cnr(CCS_MULTIPLESEL);
  Item* x = alloc(m, "x", 1);
  Item* y = alloc(m, "y", 2);
  insert(m, x, nullptr);
  insert(m, y, nullptr);
  send(m, CM_SETRECORDEMPHASIS, MPFROMP(&x->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  send(m, CM_SETRECORDEMPHASIS, MPFROMP(&y->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  auto* after = static_cast<PRECORDCORE>(WinSendMsg(m, CM_QUERYRECORDEMPHASIS, MPFROMP(&x->core), MPFROMSHORT(CRA_SELECTED)));
  EXPECT_EQ(after, &y->core);
  clear_received();
  WinSetFocus(HWND_DESKTOP, h);
  WinSetFocus(HWND_DESKTOP, m);
  EXPECT_EQ(codes(), (std::vector<USHORT>{CN_SETFOCUS, CN_KILLFOCUS, CN_SETFOCUS}));
}

TEST_F(ContainerTest, ContextMenuEnterAndRects) {
  HWND h = cnr();
  Item* a = alloc(h, "a", 1);
  Item* b = alloc(h, "b", 2);
  insert(h, a, nullptr);
  insert(h, b, a);
  send(h, CM_EXPANDTREE, MPFROMP(&a->core));
  QUERYRECORDRECT q{sizeof q, &b->core, FALSE, CMA_TEXT};
  RECTL rb{};
  EXPECT_TRUE(send(h, CM_QUERYRECORDRECT, MPFROMP(&rb), MPFROMP(&q)));
  EXPECT_EQ(rb.yTop, 160 - 16);  // the second row, indented
  EXPECT_GT(rb.xLeft, 0);
  std::vector<PVOID> menus;
  auto context = [&](LONG y, BOOL keyboard) {
    clear_received();
    WinSendMsg(h, WM_CONTEXTMENU, MPFROM2SHORT(10, y), MPFROM2SHORT(0, keyboard));
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_CONTROL && SHORT2FROMMP(r.mp1) == CN_CONTEXTMENU) menus.push_back(r.mp2);
  };
  context(rb.yBottom + 4, FALSE);  // on b
  context(10, FALSE);              // below the records: none
  send(h, CM_SETRECORDEMPHASIS, MPFROMP(&a->core), MPFROM2SHORT(TRUE, CRA_CURSORED));
  context(0, TRUE);                // from the keyboard: the cursored record
  EXPECT_EQ(menus, (std::vector<PVOID>{&b->core, nullptr, &a->core}));
  // Collapsed, b has no rectangle.
  send(h, CM_COLLAPSETREE, MPFROMP(&a->core));
  EXPECT_FALSE(send(h, CM_QUERYRECORDRECT, MPFROMP(&rb), MPFROMP(&q)));
  // A double click on a record enters it; the notice is read while it is sent.
  static PRECORDCORE entered;
  entered = nullptr;
  WinRegisterClass(hab_, "CnrOwner", [](HWND w, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_ENTER) entered = static_cast<PNOTIFYRECORDENTER>(mp2)->pRecord;
    return WinDefWindowProc(w, msg, mp1, mp2);
  }, 0, 0);
  HWND own = WinCreateWindow(HWND_OBJECT, "CnrOwner", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, 0, 0);
  WinSetOwner(h, own);
  WinSendMsg(h, WM_BUTTON1DBLCLK, MPFROM2SHORT(10, 160 - 8), nullptr);
  EXPECT_EQ(entered, &a->core);
  WinDestroyWindow(own);
}

TEST_F(ContainerTest, ButtonTwoClickAsksForTheContextMenu) {
  HWND h = cnr();
  Item* a = alloc(h, "a", 1);
  insert(h, a, nullptr);
  std::vector<PVOID> menus;
  auto click2 = [&](LONG y) {
    clear_received();
    POINTL pt{10, y};
    WinMapWindowPoints(h, HWND_DESKTOP, &pt, 1);
    driver_.click(pt.x, pt.y, 2);
    driver_.wait_idle();
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_CONTROL && SHORT2FROMMP(r.mp1) == CN_CONTEXTMENU) menus.push_back(r.mp2);
  };
  click2(160 - 8);  // on the record
  click2(10);       // below it
  EXPECT_EQ(menus, (std::vector<PVOID>{&a->core, nullptr}));
}

SHORT EXPENTRY by_key_descending(PRECORDCORE p1, PRECORDCORE p2, PVOID) {
  return SHORT(reinterpret_cast<Item*>(p2)->key - reinterpret_cast<Item*>(p1)->key);
}

TEST_F(ContainerTest, SortOrdersEveryLevel) {
  HWND h = cnr();
  Item* r1 = alloc(h, "r1", 1);
  Item* r2 = alloc(h, "r2", 2);
  insert(h, r1, nullptr);
  insert(h, r2, nullptr);
  for (int k : {5, 7, 6}) insert(h, alloc(h, "k", k), r1);
  EXPECT_TRUE(send(h, CM_SORTRECORD, MPFROMP(reinterpret_cast<void*>(by_key_descending)), nullptr));
  EXPECT_EQ(keys(h), (std::vector<int>{2, 1}));
  EXPECT_EQ(keys(h, &r1->core), (std::vector<int>{7, 6, 5}));
}

// A container whose subclass does all the painting still works as a container.
PFNWP g_container_proc = nullptr;
int g_paints = 0;
MRESULT EXPENTRY painting_subclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    ++g_paints;
    RECTL r;
    WinEndPaint(WinBeginPaint(hwnd, 0, &r));
    return nullptr;
  }
  return g_container_proc(hwnd, msg, mp1, mp2);
}

TEST_F(ContainerTest, ReplacedPaintingWorks) {
  HWND h = cnr();
  g_paints = 0;
  g_container_proc = WinSubclassWindow(h, painting_subclass);
  ASSERT_NE(g_container_proc, nullptr);
  EXPECT_EQ(insert(h, alloc(h, "bitmap button", 1), nullptr), 1);
  WinInvalidateRect(h, nullptr, FALSE);
  WinUpdateWindow(h);
  EXPECT_GE(g_paints, 1);
  RECTL r;
  EXPECT_FALSE(WinQueryUpdateRect(h, &r));
}

}  // namespace
}  // namespace pmtest
