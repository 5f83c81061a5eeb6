// The container: allocating and inserting records as a tree, what
// CM_INSERTRECORD answers, emphasis, the context menu, sorting, removal and a
// subclass that paints for it.
#include <cstddef>
#include <cstring>
#include <functional>

#include "control_test_util.h"

namespace pmtest {
namespace {

// A record as this test lays it out: the RECORDCORE comes first, so a PRECORDCORE the container
// hands back can be cast to Item*, and key sits in the extra bytes asked for from CM_ALLOCRECORD.
struct Item {
  RECORDCORE core;
  int key;  // the caller's extra bytes
};

class ContainerTest : public ControlTest {
 protected:
  // Makes container id 95, 200 by 160 pixels, and switches it to a tree view with text, tree lines
  // and icons. It then clears the received messages so each test sees only the notices it causes.
  HWND cnr(ULONG style = CCS_SINGLESEL) {
    HWND h = make(WC_CONTAINER, style, 95, nullptr, nullptr, 200, 160);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_TREE | CV_TEXT | CA_TREELINE | CA_DRAWICON;
    WinSendMsg(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
    clear_received();
    return h;
  }
  // Asks for one record with just enough extra bytes for key. The answer is not checked for null
  // before use. Both the plain and the tree text point at the caller's string, so that string must
  // live as long as the record; the literals used here do.
  Item* alloc(HWND h, const char* text, int key) {
    auto* it = static_cast<Item*>(
        WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(sizeof(Item) - sizeof(RECORDCORE)), MPFROMSHORT(1)));
    it->core.pszText = it->core.pszTree = const_cast<PSZ>(text);
    it->key = key;
    return it;
  }
  // Fields in order: size, where to put the record (CMA_END appends; CMA_FIRST or a record pointer
  // are also used), the parent (null for the top level), TRUE to invalidate, CMA_TOP z-order, and
  // a count of one. The tests below show that the answer is the number of top-level records.
  LONG insert(HWND h, Item* r, Item* parent, PRECORDCORE order = reinterpret_cast<PRECORDCORE>(CMA_END)) {
    RECORDINSERT ri{sizeof ri, order, parent ? &parent->core : nullptr, TRUE, CMA_TOP, 1};
    return send(h, CM_INSERTRECORD, MPFROMP(&r->core), MPFROMP(&ri));
  }
  // Reads one level only, in item order. It starts from the first top-level record, or from
  // parent's first child, and follows CMA_NEXT until the answer is null. Grandchildren are not
  // collected.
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
  // cb covers only the RECORDCORE, not the extra bytes asked for.
  EXPECT_EQ(root->core.cb, sizeof(RECORDCORE));
  // A tree with one root: every insertion under it answers 1.
  EXPECT_EQ(insert(h, root, nullptr), 1);
  // Children leave the top-level count at 1.
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(insert(h, alloc(h, "child", k), root), 1);
  EXPECT_EQ(insert(h, alloc(h, "second root", 9), nullptr), 2);
  Item* first = alloc(h, "first", 0);
  // CMA_FIRST as the order puts this record before both roots, giving the roots 0, 1, 9.
  EXPECT_EQ(insert(h, first, nullptr, reinterpret_cast<PRECORDCORE>(CMA_FIRST)), 3);
  EXPECT_EQ(keys(h), (std::vector<int>{0, 1, 9}));
  EXPECT_EQ(keys(h, &root->core), (std::vector<int>{2, 3, 4}));
  // Failures answer 0: a record inserted twice, an unknown parent, a zero count.
  EXPECT_EQ(insert(h, root, nullptr), 0);
  Item stray{};
  // stray was never inserted, so it is refused as a parent.
  EXPECT_EQ(insert(h, alloc(h, "x", 5), &stray), 0);
  RECORDINSERT none{sizeof none, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 0};
  EXPECT_EQ(send(h, CM_INSERTRECORD, MPFROMP(&first->core), MPFROMP(&none)), 0);
  // A query whose mp2 carries no command answers -1, the error value, not null.
  EXPECT_EQ(static_cast<PRECORDCORE>(WinSendMsg(h, CM_QUERYRECORD, MPFROMP(root->core.preccNextRecord), 0)),
            reinterpret_cast<PRECORDCORE>(-1));
  CNRINFO ci{};
  // The answer is the byte count copied, here the full structure.
  EXPECT_EQ(send(h, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci)), LONG(sizeof ci));
  // Six records went in, but only the three top-level ones are counted; the children and the
  // refused inserts are not.
  EXPECT_EQ(ci.cRecords, 3u);
  EXPECT_EQ(ci.flWindowAttr, ULONG(CV_TREE | CV_TEXT | CA_TREELINE | CA_DRAWICON));
}

TEST_F(ContainerTest, ChainsRemovalAndFree) {
  HWND h = cnr();
  // Three records, each with 8 extra bytes, come back linked through preccNextRecord.
  auto* chain = static_cast<PRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(8), MPFROMSHORT(3)));
  ASSERT_NE(chain, nullptr);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 3};
  // A count of 3 inserts the whole linked chain at once.
  EXPECT_EQ(send(h, CM_INSERTRECORD, MPFROMP(chain), MPFROMP(&ri)), 3);
  PRECORDCORE second = chain->preccNextRecord;
  // The answer is what is left: 3 - 1 = 2. CMA_FREE releases second, so from here on its pointer
  // is compared only as a value.
  EXPECT_EQ(send(h, CM_REMOVERECORD, MPFROMP(&second), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE)), 2);
  EXPECT_EQ(send(h, CM_REMOVERECORD, MPFROMP(&second), MPFROM2SHORT(1, CMA_FREE)), -1);  // gone already
  EXPECT_FALSE(send(h, CM_FREERECORD, MPFROMP(&chain), MPFROMSHORT(1)));  // still inserted
  // A null array with a count of 0 removes every record. Without CMA_FREE the chain stays
  // allocated, which lets the next line free its first record.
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
  // Inserting may have sent notices; clearing them keeps the count below to the emphasis changes
  // alone.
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
  // Three requests give four notices, because selecting c also takes a's selection away.
  EXPECT_EQ(codes(), (std::vector<USHORT>{CN_EMPHASIS, CN_EMPHASIS, CN_EMPHASIS, CN_EMPHASIS}));

  HWND m = cnr(CCS_MULTIPLESEL);
  Item* x = alloc(m, "x", 1);
  Item* y = alloc(m, "y", 2);
  insert(m, x, nullptr);
  insert(m, y, nullptr);
  send(m, CM_SETRECORDEMPHASIS, MPFROMP(&x->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  send(m, CM_SETRECORDEMPHASIS, MPFROMP(&y->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  // Searching after x finds y, so with CCS_MULTIPLESEL both stay selected.
  auto* after = static_cast<PRECORDCORE>(WinSendMsg(m, CM_QUERYRECORDEMPHASIS, MPFROMP(&x->core), MPFROMSHORT(CRA_SELECTED)));
  EXPECT_EQ(after, &y->core);
  clear_received();
  WinSetFocus(HWND_DESKTOP, h);
  WinSetFocus(HWND_DESKTOP, m);
  // Focus moving from h to m gives h's kill-focus notice between the two set-focus notices.
  EXPECT_EQ(codes(), (std::vector<USHORT>{CN_SETFOCUS, CN_KILLFOCUS, CN_SETFOCUS}));
}

TEST_F(ContainerTest, ContextMenuEnterAndRects) {
  HWND h = cnr();
  Item* a = alloc(h, "a", 1);
  Item* b = alloc(h, "b", 2);
  insert(h, a, nullptr);
  insert(h, b, a);
  // Without expanding, b would have no row and no rectangle (see the collapse below).
  send(h, CM_EXPANDTREE, MPFROMP(&a->core));
  QUERYRECORDRECT q{sizeof q, &b->core, FALSE, CMA_TEXT};
  RECTL rb{};
  EXPECT_TRUE(send(h, CM_QUERYRECORDRECT, MPFROMP(&rb), MPFROMP(&q)));
  // Rows are 16 pixels high from the top of the 160-pixel window, so b's row, the second, ends at
  // 144.
  EXPECT_EQ(rb.yTop, 160 - 16);  // the second row, indented
  EXPECT_GT(rb.xLeft, 0);
  std::vector<PVOID> menus;
  // mp1 holds x 10 and the given y; the second short of mp2 is the keyboard flag. Only
  // CN_CONTEXTMENU notices reaching the owner are kept, and their mp2 is the record or null. The
  // lock guards g_received.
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
  // From the keyboard the point is not used; the cursored record a is reported.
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
  // An object window with id 1 that becomes h's owner, so the CN_ENTER notice reaches the
  // procedure above.
  HWND own = WinCreateWindow(HWND_OBJECT, "CnrOwner", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, 0, 0);
  WinSetOwner(h, own);
  // y 152 falls in the top row, 144 to 160. After the collapse that row holds a.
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
    // The driver clicks in desktop coordinates, so the window point is mapped first; button 2 is
    // the third argument.
    WinMapWindowPoints(h, HWND_DESKTOP, &pt, 1);
    driver_.click(pt.x, pt.y, 2);
    driver_.wait_idle();
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_CONTROL && SHORT2FROMMP(r.mp1) == CN_CONTEXTMENU) menus.push_back(r.mp2);
  };
  // y 152 lies inside a's row; y 10 lies below every record.
  click2(160 - 8);  // on the record
  click2(10);       // below it
  EXPECT_EQ(menus, (std::vector<PVOID>{&a->core, nullptr}));
}

// A person opens and closes a tree's branches: a press in the step left of
// a row that has children (its button), or "+" and "-" on the cursored
// record; a press there on a row without children only selects it.
TEST_F(ContainerTest, ThePersonOpensAndClosesBranchesByButtonAndKeys) {
  HWND h = cnr();
  Item* root = alloc(h, "root", 1);
  Item* leaf = alloc(h, "leaf", 2);
  Item* kid = alloc(h, "kid", 3);
  insert(h, root, nullptr);
  insert(h, leaf, nullptr);
  insert(h, kid, root);
  // Row centers used below: 160 - 8 = 152 for root, and 160 - 16 - 8 = 136 for leaf. x 8 is the
  // step left of the text, and x 40 is on the text.
  const LONG row = 16;  // the text view's row height
  auto press = [&](LONG x, LONG y) {
    POINTL pt{x, y};
    WinMapWindowPoints(h, HWND_DESKTOP, &pt, 1);
    driver_.click(pt.x, pt.y);
    driver_.wait_idle();
  };
  // The container keeps the open state in the record's own flRecordAttr, so it is read from there.
  auto open = [&] { return (root->core.flRecordAttr & CRA_EXPANDED) != 0; };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool open_after;
    USHORT notice;  // the owner's notification, 0: none
  } steps[] = {
      {"press on root's button", [&] { press(8, 160 - row / 2); }, true, CN_EXPANDTREE},
      {"press on it again", [&] { press(8, 160 - row / 2); }, false, CN_COLLAPSETREE},
      {"press in the leaf's step", [&] { press(8, 160 - row - row / 2); }, false, 0},
      {"+ on the leaf", [&] { driver_.chr('+'); driver_.wait_idle(); }, false, 0},
      {"press on the root's text", [&] { press(40, 160 - row / 2); }, false, 0},
      {"+ on the root", [&] { driver_.chr('+'); driver_.wait_idle(); }, true, CN_EXPANDTREE},
      {"- on the root", [&] { driver_.chr('-'); driver_.wait_idle(); }, false, CN_COLLAPSETREE},
  };
  // SCOPED_TRACE names the failing step. The steps share state: the leaf press moves the cursor to
  // leaf, which the following "+" then acts on, and the text press moves it back to root.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clear_received();
    s.act();
    EXPECT_EQ(open(), s.open_after);
    std::vector<USHORT> trees;
    // Only tree notices are compared; any other notices a press brings are ignored.
    for (USHORT code : codes())
      if (code == CN_EXPANDTREE || code == CN_COLLAPSETREE) trees.push_back(code);
    EXPECT_EQ(trees, s.notice ? std::vector<USHORT>{s.notice} : std::vector<USHORT>{});
  }
  // Neither the press in leaf's step nor "+" on it marks the childless leaf as open.
  EXPECT_EQ(leaf->core.flRecordAttr & CRA_EXPANDED, 0u);
}

// Answers p2 minus p1, so a larger key sorts first. For example, p1 = 5 and p2 = 7 gives 2, which
// is positive, so 5 goes after 7. The difference is cut to a SHORT, which holds for the small keys
// used here.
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
  // The comparison function travels in mp1. Roots come out 2, 1 and r1's children 7, 6, 5, so each
  // level is sorted.
  EXPECT_TRUE(send(h, CM_SORTRECORD, MPFROMP(reinterpret_cast<void*>(by_key_descending)), nullptr));
  EXPECT_EQ(keys(h), (std::vector<int>{2, 1}));
  EXPECT_EQ(keys(h, &r1->core), (std::vector<int>{7, 6, 5}));
}

// A container whose subclass does all the painting still works as a container.
PFNWP g_container_proc = nullptr;
// Counts WM_PAINT messages taken by the subclass; g_container_proc keeps the container's own
// procedure for every other message.
int g_paints = 0;
// Begin and end paint with nothing drawn in between still validate the update region, which the
// last check of ReplacedPaintingWorks relies on.
MRESULT EXPENTRY painting_subclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    ++g_paints;
    RECTL r;
    WinEndPaint(WinBeginPaint(hwnd, 0, &r));
    return nullptr;
  }
  // Container messages such as CM_INSERTRECORD go on to the original procedure.
  return g_container_proc(hwnd, msg, mp1, mp2);
}

TEST_F(ContainerTest, ReplacedPaintingWorks) {
  HWND h = cnr();
  g_paints = 0;
  g_container_proc = WinSubclassWindow(h, painting_subclass);
  ASSERT_NE(g_container_proc, nullptr);
  // Insertion still answers the top-level count through the subclass.
  EXPECT_EQ(insert(h, alloc(h, "bitmap button", 1), nullptr), 1);
  WinInvalidateRect(h, nullptr, FALSE);
  // WinUpdateWindow makes the invalidated window paint before the count is checked.
  WinUpdateWindow(h);
  EXPECT_GE(g_paints, 1);
  RECTL r;
  // The subclass's begin and end paint left no update region.
  EXPECT_FALSE(WinQueryUpdateRect(h, &r));
}


// Five records in a flat text view, one 16-pixel row each from the top of a
// 160-pixel window: searching, hit testing by rectangle and filtering.
TEST_F(ContainerTest, SearchRectanglesAndFilter) {
  // A flat text view, id 96. Rows from the top: alpha 144–160, beta 128–144, Gamma 112–128, delta
  // 96–112, alphabet 80–96. Each key equals the record's index.
  HWND h = make(WC_CONTAINER, CCS_SINGLESEL, 96, nullptr, nullptr, 200, 160);
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.flWindowAttr = CV_TEXT;
  send(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  const char* texts[] = {"alpha", "beta", "Gamma", "delta", "alphabet"};
  Item* items[5];
  for (int i = 0; i < 5; ++i) {
    items[i] = alloc(h, texts[i], i);
    insert(h, items[i], nullptr);
  }
  // Turns an answer into a key: -2 for the all-bits-set error answer, -1 for null, otherwise the
  // record's key.
  auto key = [](MRESULT r) {
    if (r == reinterpret_cast<MRESULT>(~ULONG_PTR(0))) return -2;  // the error answer
    return r ? static_cast<Item*>(r)->key : -1;
  };
  // Used as the "after" record, CMA_FIRST searches from the start.
  const auto first = reinterpret_cast<PRECORDCORE>(CMA_FIRST);
  // prefix chooses prefix rather than substring matching, cs chooses case sensitivity, and after
  // is where the search starts past.
  struct SearchRow {
    const char* what;
    ULONG prefix, cs;
    PRECORDCORE after;
    int found;
  } searches[] = {
      {"alpha", TRUE, TRUE, first, 0},
      {"alpha", TRUE, TRUE, &items[0]->core, 4},  // after a record
      {"alpha", TRUE, TRUE, &items[4]->core, -1},  // none after the last
      {"gamma", TRUE, TRUE, first, -1},            // case-sensitive
      {"gamma", TRUE, FALSE, first, 2},
      {"elt", FALSE, TRUE, first, 3},              // a substring
      {"elt", TRUE, TRUE, first, -1},              // not a prefix
  };
  for (const SearchRow& r : searches) {
    // Fields: size, the string, prefix, case sensitivity, and the view searched.
    SEARCHSTRING ss{sizeof ss, const_cast<PSZ>(r.what), r.prefix, r.cs, CV_TEXT};
    EXPECT_EQ(key(WinSendMsg(h, CM_SEARCHSTRING, MPFROMP(&ss), MPFROMP(r.after))), r.found) << r.what;
  }
  RECORDCORE stranger{};
  SEARCHSTRING ss{sizeof ss, const_cast<PSZ>("a"), TRUE, TRUE, CV_TEXT};
  // A record not in the container gives the error answer, not null.
  EXPECT_EQ(key(WinSendMsg(h, CM_SEARCHSTRING, MPFROMP(&ss), MPFROMP(&stranger))), -2);

  // Rectangles are in window coordinates: xLeft, yBottom, xRight, yTop.
  struct RectRow {
    RECTL rect;
    ULONG how;
    PRECORDCORE after;
    int found;
  } rects[] = {
      {{0, 150, 10, 159}, CMA_PARTIAL, first, 0},     // inside the first row
      {{0, 120, 10, 130}, CMA_PARTIAL, first, 1},     // rows 1 (128-144) and 2 (112-128)
      {{0, 120, 10, 130}, CMA_PARTIAL, &items[1]->core, 2},
      {{0, 120, 10, 130}, CMA_COMPLETE, first, -1},   // no row lies wholly inside
      {{0, 96, 200, 128}, CMA_COMPLETE, first, 2},    // rows 2 and 3 lie wholly inside
      {{0, 0, 200, 40}, CMA_PARTIAL, first, -1},      // below the last row
  };
  for (const RectRow& r : rects) {
    // CMA_ITEMORDER is added to each row's choice of partial or complete overlap.
    QUERYRECFROMRECT q{sizeof q, r.rect, r.how | CMA_ITEMORDER};
    EXPECT_EQ(key(WinSendMsg(h, CM_QUERYRECORDFROMRECT, MPFROMP(r.after), MPFROMP(&q))), r.found)
        << r.rect.yBottom << "-" << r.rect.yTop;
  }

  // Filtered: the refused records are hidden, from rows, rectangles and searches.
  PFNCNRFILTER no_alphas = [](PRECORDCORE r, PVOID) -> BOOL { return std::strncmp(r->pszText, "alpha", 5) != 0; };
  EXPECT_TRUE(send(h, CM_FILTER, reinterpret_cast<MPARAM>(no_alphas), nullptr));
  EXPECT_TRUE(items[0]->core.flRecordAttr & CRA_FILTERED);
  EXPECT_FALSE(items[1]->core.flRecordAttr & CRA_FILTERED);
  QUERYRECFROMRECT top{sizeof top, {0, 150, 10, 159}, CMA_PARTIAL | CMA_ITEMORDER};
  // With alpha hidden, beta takes the top row, 144 to 160.
  EXPECT_EQ(key(WinSendMsg(h, CM_QUERYRECORDFROMRECT, MPFROMP(first), MPFROMP(&top))), 1);  // beta moved up
  SEARCHSTRING alpha{sizeof alpha, const_cast<PSZ>("alpha"), TRUE, TRUE, CV_TEXT};
  // alphabet is hidden as well, so no match remains.
  EXPECT_EQ(key(WinSendMsg(h, CM_SEARCHSTRING, MPFROMP(&alpha), MPFROMP(first))), -1);
  RECTL rc;
  QUERYRECORDRECT qr{sizeof qr, &items[0]->core, FALSE, CMA_TEXT};
  EXPECT_FALSE(send(h, CM_QUERYRECORDRECT, MPFROMP(&rc), MPFROMP(&qr)));
  // No filter: all shown again.
  EXPECT_TRUE(send(h, CM_FILTER, nullptr, nullptr));
  EXPECT_FALSE(items[0]->core.flRecordAttr & CRA_FILTERED);
  EXPECT_EQ(key(WinSendMsg(h, CM_QUERYRECORDFROMRECT, MPFROMP(first), MPFROMP(&top))), 0);
}


// The detail view's columns: allocated as a chain, inserted in order, walked,
// removed (and freed) and counted in the container's information.
TEST_F(ContainerTest, DetailViewFieldInfos) {
  // Container id 97 in a detail view with column titles.
  HWND h = make(WC_CONTAINER, CCS_SINGLESEL, 97, nullptr, nullptr, 200, 160);
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES;
  send(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  // Three column records come back linked through pNextFieldInfo, ending in null.
  auto* f = static_cast<PFIELDINFO>(WinSendMsg(h, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(3), nullptr));
  ASSERT_NE(f, nullptr);
  PFIELDINFO name = f, size = f->pNextFieldInfo, date = size->pNextFieldInfo;
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->pNextFieldInfo, nullptr);
  EXPECT_EQ(name->cb, sizeof(FIELDINFO));
  name->flData = CFA_STRING | CFA_LEFT | CFA_SEPARATOR;
  name->flTitle = CFA_CENTER;
  name->pTitleData = const_cast<PSZ>("Name");
  // The name column shows each record's pszText, found at this offset from the record's start.
  name->offStruct = offsetof(RECORDCORE, pszText);
  size->flData = CFA_ULONG | CFA_RIGHT;
  date->flData = CFA_DATE;
  auto order = [&] {
    std::vector<PFIELDINFO> out;
    for (auto* x = static_cast<PFIELDINFO>(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_FIRST))); x;
         x = static_cast<PFIELDINFO>(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, MPFROMP(x), MPFROMSHORT(CMA_NEXT))))
      out.push_back(x);
    return out;
  };
  auto fields = [&] {
    CNRINFO q{};
    send(h, CM_QUERYCNRINFO, MPFROMP(&q), MPFROMSHORT(sizeof q));
    return q.cFields;
  };
  // Two first, the third after the first.
  FIELDINFOINSERT fi{sizeof fi, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 2};
  EXPECT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(name), MPFROMP(&fi)), 2);
  // Placed after name, date goes between name and size. The answer is the new total, 3.
  fi = FIELDINFOINSERT{sizeof fi, name, TRUE, 1};
  EXPECT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(date), MPFROMP(&fi)), 3);
  EXPECT_EQ(order(), (std::vector<PFIELDINFO>{name, date, size}));
  EXPECT_EQ(fields(), 3u);
  EXPECT_EQ(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_LAST)), size);
  EXPECT_EQ(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, MPFROMP(date), MPFROMSHORT(CMA_PREV)), name);
  // The first column has no previous one, so the answer is null rather than an error.
  EXPECT_EQ(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, MPFROMP(name), MPFROMSHORT(CMA_PREV)), nullptr);
  EXPECT_STREQ(static_cast<const char*>(name->pTitleData), "Name");  // the caller's fields are kept
  // Refused: inserting twice, after a column not inserted, a stranger, freeing an inserted one.
  FIELDINFO stranger{};
  fi = FIELDINFOINSERT{sizeof fi, reinterpret_cast<PFIELDINFO>(CMA_FIRST), TRUE, 1};
  // CMA_FIRST here is the insert position. name is already in, and stranger was never allocated by
  // the container, so both are refused with 0.
  EXPECT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(name), MPFROMP(&fi)), 0);
  EXPECT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(&stranger), MPFROMP(&fi)), 0);
  // Walking from a column the container does not know gives the error answer.
  EXPECT_EQ(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, MPFROMP(&stranger), MPFROMSHORT(CMA_NEXT)),
            reinterpret_cast<MRESULT>(~ULONG_PTR(0)));
  PFIELDINFO one[] = {date};
  EXPECT_FALSE(send(h, CM_FREEDETAILFIELDINFO, MPFROMP(one), MPFROMSHORT(1)));
  // Removed without freeing, then freed; removing a removed one fails.
  EXPECT_EQ(send(h, CM_REMOVEDETAILFIELDINFO, MPFROMP(one), MPFROM2SHORT(1, CMA_INVALIDATE)), 2);
  EXPECT_EQ(send(h, CM_REMOVEDETAILFIELDINFO, MPFROMP(one), MPFROM2SHORT(1, CMA_INVALIDATE)), -1);
  EXPECT_TRUE(send(h, CM_FREEDETAILFIELDINFO, MPFROMP(one), MPFROMSHORT(1)));
  EXPECT_EQ(order(), (std::vector<PFIELDINFO>{name, size}));
  // The split bar's last column is forgotten with its column.
  ci.pFieldInfoLast = name;
  send(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_PFIELDINFOLAST));
  // A null array with a count of 0 removes and frees all columns, leaving 0.
  EXPECT_EQ(send(h, CM_REMOVEDETAILFIELDINFO, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE)), 0);  // all
  CNRINFO q{};
  send(h, CM_QUERYCNRINFO, MPFROMP(&q), MPFROMSHORT(sizeof q));
  EXPECT_EQ(q.cFields, 0u);
  // Removing name also clears the split bar's reference to it.
  EXPECT_EQ(q.pFieldInfoLast, nullptr);
  EXPECT_EQ(WinSendMsg(h, CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_FIRST)), nullptr);
}

}  // namespace
}  // namespace pmtest
