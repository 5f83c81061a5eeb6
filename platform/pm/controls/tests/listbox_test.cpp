// The list box: insertion, contents, selection in both modes, keys, clicks
// and the notifications each of them sends.
#include <chrono>
#include <functional>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

class ListBoxTest : public ControlTest {
 protected:
  HWND list(ULONG style = 0, std::vector<const char*> items = {"alpha", "beta", "gamma", "delta", "bravo"}) {
    HWND lb = make(WC_LISTBOX, style, 10, nullptr, nullptr, 200, 82);  // five whole rows inside the border
    for (const char* t : items) WinSendMsg(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    clear_received();
    return lb;
  }
  std::string item(HWND lb, LONG i) {
    char buf[64];
    WinSendMsg(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    return buf;
  }
  std::vector<LONG> selected(HWND lb) {
    std::vector<LONG> out;
    // Single selection answers the same item again: the walk stops there.
    for (LONG i = send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)); i != LIT_NONE;) {
      out.push_back(i);
      LONG next = send(lb, LM_QUERYSELECTION, MPFROMSHORT(i));
      if (next <= i) break;
      i = next;
    }
    return out;
  }
  // Desktop point of row r (rows are 16 pixels from the top border).
  void click_row(HWND lb, LONG r, bool dbl = false) {
    RECTL rc;
    WinQueryWindowRect(lb, &rc);
    POINTL pt{20, rc.yTop - 8 - r * 16};
    WinMapWindowPoints(lb, HWND_DESKTOP, &pt, 1);
    if (dbl)
      driver_.dblclick(pt.x, pt.y);
    else
      driver_.click(pt.x, pt.y);
    driver_.wait_idle();
  }
};

TEST_F(ListBoxTest, InsertionAndContents) {
  HWND lb = list();
  EXPECT_EQ(send(lb, LM_QUERYITEMCOUNT), 5);
  EXPECT_EQ(send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("echo")), 5);
  EXPECT_EQ(send(lb, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP("first")), 0);
  EXPECT_EQ(send(lb, LM_INSERTITEM, MPFROMSHORT(99), MPFROMP("bad")), LIT_ERROR);
  EXPECT_EQ(item(lb, 0), "first");
  EXPECT_EQ(item(lb, 6), "echo");
  EXPECT_EQ(send(lb, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(1)), 5);
  EXPECT_EQ(send(lb, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(7)), LIT_ERROR);
  // A short buffer gets a cut, terminated text.
  char small[4] = "xxx";
  EXPECT_EQ(send(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(1, 4), MPFROMP(small)), 3);
  EXPECT_STREQ(small, "alp");
  EXPECT_TRUE(send(lb, LM_SETITEMHANDLE, MPFROMSHORT(2), MPFROMLONG(0xCAFEF00D)));
  EXPECT_EQ(ULONG(send(lb, LM_QUERYITEMHANDLE, MPFROMSHORT(2))), 0xCAFEF00Du);
  EXPECT_EQ(send(lb, LM_DELETEITEM, MPFROMSHORT(0)), 6);
  EXPECT_EQ(item(lb, 0), "alpha");
  EXPECT_TRUE(send(lb, LM_DELETEALL));
  EXPECT_EQ(send(lb, LM_QUERYITEMCOUNT), 0);
  EXPECT_EQ(send(lb, LM_QUERYTOPINDEX), LIT_NONE);

  HWND sorted = list(0, {});
  for (const char* t : {"m", "c", "x", "a"}) WinSendMsg(sorted, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(t));
  EXPECT_EQ(item(sorted, 0) + item(sorted, 1) + item(sorted, 2) + item(sorted, 3), "acmx");
}

TEST_F(ListBoxTest, LimitAnswersMemoryError) {
  PmSetListBoxItemLimit(3);
  HWND lb = list(0, {"a", "b", "c"});
  EXPECT_EQ(send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("d")), LIT_MEMERROR);
  EXPECT_EQ(send(lb, LM_QUERYITEMCOUNT), 3);
  PmSetListBoxItemLimit(0);
  EXPECT_EQ(send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("d")), 3);
}

TEST_F(ListBoxTest, InsertMultipleItems) {
  auto all = [&](HWND lb) {
    std::string out;
    for (LONG i = 0; i < send(lb, LM_QUERYITEMCOUNT); ++i) out += item(lb, i) + ",";
    return out;
  };
  const char* texts[] = {"x", "y", "z"};
  struct Row {
    LONG index;
    ULONG count;
    bool with_texts;
    ULONG limit;
    LONG result;
    const char* after;
  } rows[] = {
      {LIT_END, 3, true, 0, 3, "a,b,c,x,y,z,"},
      {1, 3, true, 0, 3, "a,x,y,z,b,c,"},  // in order from the index
      {0, 2, true, 0, 2, "x,y,a,b,c,"},
      {3, 3, true, 0, 3, "a,b,c,x,y,z,"},
      {4, 3, true, 0, 0, "a,b,c,"},  // past the end
      {LIT_END, 2, false, 0, 2, "a,b,c,,,"},  // no texts: empty items
      {LIT_END, 3, true, 5, 2, "a,b,c,x,y,"},  // the limit stops the rest
      {LIT_END, 0, true, 0, 0, "a,b,c,"},
  };
  for (const Row& r : rows) {
    PmSetListBoxItemLimit(r.limit);
    HWND lb = list(0, {"a", "b", "c"});
    LBOXINFO info{r.index, r.count, 0, 0};
    EXPECT_EQ(send(lb, LM_INSERTMULTITEMS, MPFROMP(&info), r.with_texts ? MPFROMP(texts) : nullptr), r.result)
        << r.index << " " << r.count;
    EXPECT_EQ(all(lb), r.after) << r.index << " " << r.count;
    WinDestroyWindow(lb);
  }
  PmSetListBoxItemLimit(0);
  // Sorted: each text in its place.
  HWND sorted = list(0, {"b", "d"});
  const char* mixed[] = {"e", "a", "c"};
  LBOXINFO info{LIT_SORTASCENDING, 3, 0, 0};
  EXPECT_EQ(send(sorted, LM_INSERTMULTITEMS, MPFROMP(&info), MPFROMP(mixed)), 3);
  EXPECT_EQ(all(sorted), "a,b,c,d,e,");
  EXPECT_EQ(send(sorted, LM_INSERTMULTITEMS, nullptr, MPFROMP(mixed)), 0);
}

TEST_F(ListBoxTest, SearchString) {
  HWND lb = list(0, {"Alpha", "beta", "alphabet", "alpha"});
  struct Case {
    USHORT flags;
    SHORT start;
    const char* what;
    LONG expect;
  } cases[] = {
      {LSS_CASESENSITIVE, LIT_FIRST, "alpha", 3},
      {0, LIT_FIRST, "alpha", 0},
      {LSS_CASESENSITIVE | LSS_PREFIX, LIT_FIRST, "alpha", 2},
      {LSS_PREFIX, 0, "alpha", 2},  // starts after the start, wraps
      {LSS_PREFIX, 3, "alpha", 0},
      {LSS_SUBSTRING, LIT_FIRST, "PHAB", 2},
      {LSS_CASESENSITIVE, LIT_FIRST, "gamma", LIT_NONE},
      {0, 9, "alpha", LIT_ERROR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(send(lb, LM_SEARCHSTRING, MPFROM2SHORT(c.flags, c.start), MPFROMP(c.what)), c.expect)
        << c.what << " from " << c.start << " flags " << c.flags;
}

TEST_F(ListBoxTest, SingleSelectionIgnoresTheStartIndex) {
  HWND lb = list();
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);
  EXPECT_TRUE(send(lb, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE)));
  EXPECT_TRUE(send(lb, LM_SELECTITEM, MPFROMSHORT(3), MPFROMSHORT(TRUE)));
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 3);
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(3)), 3);  // C8: not "none after 3"
  EXPECT_EQ(codes(), (std::vector<USHORT>{LN_SELECT, LN_SELECT}));
  EXPECT_TRUE(send(lb, LM_SELECTITEM, MPFROMSHORT(3), MPFROMSHORT(FALSE)));
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);
  EXPECT_FALSE(send(lb, LM_SELECTITEM, MPFROMSHORT(5), MPFROMSHORT(TRUE)));
}

TEST_F(ListBoxTest, MultipleSelectionWalksAndDeselectsAll) {
  HWND lb = list(LS_MULTIPLESEL);
  for (SHORT i : {1, 3, 4}) WinSendMsg(lb, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
  EXPECT_EQ(selected(lb), (std::vector<LONG>{1, 3, 4}));
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(1)), 3);
  WinSendMsg(lb, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
  EXPECT_TRUE(selected(lb).empty());
}

TEST_F(ListBoxTest, TopIndex) {
  HWND lb = list();
  EXPECT_EQ(send(lb, LM_QUERYTOPINDEX), 0);
  EXPECT_TRUE(send(lb, LM_SETTOPINDEX, MPFROMSHORT(3)));
  EXPECT_EQ(send(lb, LM_QUERYTOPINDEX), 3);
  EXPECT_FALSE(send(lb, LM_SETTOPINDEX, MPFROMSHORT(5)));
  EXPECT_EQ(codes(), (std::vector<USHORT>{LN_SCROLL}));
}

TEST_F(ListBoxTest, KeysSelectByLetterAndCtrlSlashSelectsAll) {
  HWND lb = list();
  WinSetFocus(HWND_DESKTOP, lb);
  clear_received();
  driver_.chr('b');
  driver_.wait_idle();
  EXPECT_EQ(selected(lb), (std::vector<LONG>{1}));
  driver_.chr('B');  // the next one beginning with b
  driver_.wait_idle();
  EXPECT_EQ(selected(lb), (std::vector<LONG>{4}));
  driver_.chr('b');  // wraps
  driver_.wait_idle();
  EXPECT_EQ(selected(lb), (std::vector<LONG>{1}));
  driver_.key(VK_DOWN);
  driver_.wait_idle();
  EXPECT_EQ(selected(lb), (std::vector<LONG>{2}));
  driver_.chr('/', KC_CTRL);  // single selection: nothing happens
  driver_.wait_idle();
  EXPECT_EQ(selected(lb), (std::vector<LONG>{2}));
  driver_.key(VK_ENTER);
  driver_.wait_idle();
  EXPECT_EQ(codes().back(), LN_ENTER);

  HWND multi = list(LS_MULTIPLESEL);
  WinSetFocus(HWND_DESKTOP, multi);
  driver_.chr('/', KC_CTRL);
  driver_.wait_idle();
  EXPECT_EQ(selected(multi), (std::vector<LONG>{0, 1, 2, 3, 4}));
  driver_.chr('\\', KC_CTRL);
  driver_.wait_idle();
  EXPECT_TRUE(selected(multi).empty());
  driver_.key(VK_DOWN);
  driver_.key(VK_SPACE);
  driver_.wait_idle();
  EXPECT_EQ(selected(multi), (std::vector<LONG>{0}));
}

TEST_F(ListBoxTest, ClicksSelectToggleAndDoubleClickEnters) {
  HWND lb = list();
  click_row(lb, 2);
  EXPECT_EQ(selected(lb), (std::vector<LONG>{2}));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), lb);
  // The class itself keeps a clicked selected row selected; clearing it is the program's choice.
  click_row(lb, 2);
  EXPECT_EQ(selected(lb), (std::vector<LONG>{2}));
  click_row(lb, 4, true);
  EXPECT_EQ(codes().back(), LN_ENTER);

  HWND multi = list(LS_MULTIPLESEL);
  WinSetWindowPos(multi, HWND_TOP, 220, 10, 0, 0, SWP_MOVE);
  click_row(multi, 1);
  click_row(multi, 3);
  EXPECT_EQ(selected(multi), (std::vector<LONG>{1, 3}));
  click_row(multi, 1);
  EXPECT_EQ(selected(multi), (std::vector<LONG>{3}));
}

// Extended selection: a plain click or arrow selects one item, Ctrl+click
// toggles one, Shift extends from the anchor to the cursor.
TEST_F(ListBoxTest, ExtendedSelectionClicksAndShiftKeys) {
  HWND lb = list(LS_EXTENDEDSEL);
  WinSetFocus(HWND_DESKTOP, lb);
  auto press = [&](LONG row, USHORT keys) {
    RECTL rc;
    WinQueryWindowRect(lb, &rc);
    WinSendMsg(lb, WM_BUTTON1DOWN, MPFROM2SHORT(20, rc.yTop - 8 - row * 16), MPFROM2SHORT(0, keys));
    WinSendMsg(lb, WM_BUTTON1UP, MPFROM2SHORT(20, rc.yTop - 8 - row * 16), MPFROM2SHORT(0, keys));
  };
  struct Row {
    LONG row;         // clicked, or -1: the key below
    USHORT keys;      // KC_CTRL, KC_SHIFT
    USHORT vk;
    std::vector<LONG> after;
  } rows[] = {
      {1, 0, 0, {1}},
      {3, 0, 0, {3}},                    // a plain click replaces the selection
      {1, KC_SHIFT, 0, {1, 2, 3}},       // from the anchor (3)
      {4, KC_SHIFT, 0, {3, 4}},          // the anchor stays
      {0, KC_CTRL, 0, {0, 3, 4}},        // toggled in, and the new anchor
      {3, KC_CTRL, 0, {0, 4}},           // toggled out
      {-1, KC_SHIFT, VK_DOWN, {3, 4}},   // from the anchor (3) to the cursor (3 + 1)
      {-1, 0, VK_UP, {3}},               // an arrow alone selects one
      {-1, KC_SHIFT, VK_HOME, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    if (r.row >= 0) {
      press(r.row, r.keys);
    } else {
      driver_.key(r.vk, r.keys);
      driver_.wait_idle();
    }
    EXPECT_EQ(selected(lb), r.after) << r.row << " " << r.keys << " " << r.vk;
  }
  // The program selects without deselecting, as in multiple selection.
  EXPECT_TRUE(send(lb, LM_SELECTITEM, MPFROMSHORT(4), MPFROMSHORT(TRUE)));
  EXPECT_EQ(selected(lb), (std::vector<LONG>{0, 1, 2, 3, 4}));
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(2)), 3);
}

// An owner-drawn list asks its owner for the row height once, when created;
// hit testing and scrolling go by it, and LM_SETITEMHEIGHT changes it.
MRESULT EXPENTRY measuring_owner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_MEASUREITEM) {
    std::lock_guard<std::mutex> g(g_received_lock);
    g_received.push_back(Received{hwnd, msg, mp1, mp2, DosQueryCurrentThreadId()});
    return MRFROM2SHORT(20, 0);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(ListBoxTest, OwnerDrawnRowsAreAsHighAsTheOwnerSays) {
  WinRegisterClass(hab_, "Measurer", measuring_owner, 0, 0);
  HWND owner = WinCreateWindow(HWND_DESKTOP, "Measurer", nullptr, 0, 0, 0, 10, 10, 0, HWND_TOP, 1, 0, 0);
  auto make_list = [&](ULONG style, USHORT id) {
    HWND lb = WinCreateWindow(owner_, WC_LISTBOX, nullptr, style | WS_VISIBLE, 10, 10, 200, 80, owner, HWND_BOTTOM,
                              id, nullptr, nullptr);
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g"})
      WinSendMsg(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    return lb;
  };
  clear_received();
  HWND drawn = make_list(LS_OWNERDRAW, 12);
  HWND plain = make_list(0, 13);
  std::vector<USHORT> asked;  // the ids that asked
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == owner && r.msg == WM_MEASUREITEM) asked.push_back(SHORT1FROMMP(r.mp1));
  }
  EXPECT_EQ(asked, (std::vector<USHORT>{12}));  // once, and only by the owner-drawn list
  // 35 pixels from the top: the second 20-pixel row, the third 16-pixel one.
  auto click_at = [&](HWND lb) {
    WinSendMsg(lb, WM_BUTTON1DOWN, MPFROM2SHORT(20, 80 - 35), nullptr);
    WinSendMsg(lb, WM_BUTTON1UP, MPFROM2SHORT(20, 80 - 35), nullptr);
    return send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST));
  };
  EXPECT_EQ(click_at(drawn), 1);
  EXPECT_EQ(click_at(plain), 2);
  // Inside the border three 20-pixel rows show: selecting the sixth item
  // scrolls it to the bottom row.
  send(drawn, LM_SELECTITEM, MPFROMSHORT(5), MPFROMSHORT(TRUE));
  EXPECT_EQ(send(drawn, LM_QUERYTOPINDEX), 3);
  send(plain, LM_SELECTITEM, MPFROMSHORT(5), MPFROMSHORT(TRUE));
  EXPECT_EQ(send(plain, LM_QUERYTOPINDEX), 2);
  // Set by the program: 10-pixel rows; nonsense heights are refused.
  send(drawn, LM_SETTOPINDEX, MPFROMSHORT(0));
  EXPECT_TRUE(send(drawn, LM_SETITEMHEIGHT, MPFROMLONG(10)));
  EXPECT_FALSE(send(drawn, LM_SETITEMHEIGHT, MPFROMLONG(0)));
  EXPECT_EQ(click_at(drawn), 3);
  WinDestroyWindow(drawn);
  WinDestroyWindow(plain);
  WinDestroyWindow(owner);
}

// A list box has a vertical scroll bar inside its right border, which the
// mouse works and which follows the keys and the wheel; the rows lie left of
// it. A list whose items fit has the bar disabled.
TEST_F(ListBoxTest, AScrollBarTheMouseWorksFollowsTheRows) {
  auto bars = [](HWND lb) {
    std::vector<HWND> out;
    for (HWND c = WinQueryWindow(lb, QW_TOP); c; c = WinQueryWindow(c, QW_NEXT)) {
      char cls[16] = {};
      WinQueryClassName(c, sizeof cls, cls);
      if (std::string(cls) == "#8") out.push_back(c);
    }
    return out;
  };
  HWND fits = list();
  ASSERT_EQ(bars(fits).size(), 1u);
  EXPECT_TRUE(WinIsWindowVisible(bars(fits)[0]));
  EXPECT_FALSE(WinIsWindowEnabled(bars(fits)[0]));
  WinDestroyWindow(fits);

  // Twenty items, five rows: desktop (10, 10) to (210, 92); the bar 16 wide
  // inside the border at the right, 80 high.
  std::vector<const char*> names(20, "item");
  HWND lb = list(0, names);
  ASSERT_EQ(bars(lb).size(), 1u);
  HWND bar = bars(lb)[0];
  EXPECT_TRUE(WinIsWindowEnabled(bar));
  SWP swp;
  WinQueryWindowPos(bar, &swp);
  EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}), std::vector<LONG>({183, 1, 16, 80}));
  // The rows (filled from the left border) stop at the bar.
  WinInvalidateRect(lb, nullptr, FALSE);
  WinUpdateWindow(lb);
  std::vector<RecOp> rows_filled;
  for (const RecOp& op : ops_of_kind(window_ops(lb), "fill"))
    if (op.pts[0].x == 1) rows_filled.push_back(op);
  EXPECT_GE(rows_filled.size(), 5u);
  for (const RecOp& op : rows_filled) EXPECT_EQ(op.pts[1].x, 183) << format_op(op, false);

  auto top = [&] { return send(lb, LM_QUERYTOPINDEX); };
  auto thumb = [&] { return send(bar, SBM_QUERYPOS); };
  // Desktop x 200 is on the bar; its up arrow spans y 75 to 91, the down
  // arrow 11 to 27; the thumb is 12 long in a 48-pel shaft.
  struct Row {
    const char* name;
    std::function<void()> input;
    LONG top;
  };
  const Row rows[] = {
      {"the down arrow", [&] { driver_.click(200, 15); }, 1},
      {"a double click on it is two clicks", [&] { driver_.dblclick(200, 15); }, 3},
      {"the up arrow", [&] { driver_.click(200, 85); }, 2},
      {"the shaft under the thumb pages down", [&] { driver_.click(200, 30); }, 7},
      {"the thumb dragged to the top", [&] { driver_.drag(200, 91 - 38, 200, 91); }, 0},
      {"the thumb dragged to the bottom", [&] { driver_.drag(200, 91 - 22, 200, 11); }, 15},
      {"the keys move the thumb too", [&] {
         WinSetFocus(HWND_DESKTOP, lb);
         driver_.key(VK_HOME);
       }, 0},
      {"and so does the wheel over the rows", [&] {
         driver_.move(50, 50);
         driver_.wheel(2);
       }, 2},
      {"or over the bar", [&] {
         driver_.move(200, 50);
         driver_.wheel(-1);
       }, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.input();
    driver_.wait_idle();
    EXPECT_EQ(top(), r.top);
    EXPECT_EQ(thumb(), r.top);
  }
  EXPECT_EQ(selected(lb), (std::vector<LONG>{0}));  // Home chose the first; the bar chooses nothing
  // Items deleted: the bar has less to scroll, and none once they fit.
  for (int i = 0; i < 14; ++i) send(lb, LM_DELETEITEM, MPFROMSHORT(0));
  EXPECT_EQ(send(bar, SBM_QUERYRANGE), LONG(LONGFROMMP(MPFROM2SHORT(0, 1))));
  send(lb, LM_DELETEITEM, MPFROMSHORT(0));
  EXPECT_FALSE(WinIsWindowEnabled(bar));
}

// A top index past the last full page (set by the program, or left by items
// deleted from the end): the thumb still shows where the rows are, and the
// down arrow does not scroll them up.
TEST_F(ListBoxTest, ATopPastTheLastFullPageKeepsTheThumbWithIt) {
  std::vector<const char*> names(20, "item");
  HWND lb = list(0, names);
  HWND bar = WinQueryWindow(lb, QW_TOP);
  auto top = [&] { return send(lb, LM_QUERYTOPINDEX); };
  auto thumb = [&] { return send(bar, SBM_QUERYPOS); };
  send(lb, LM_SETTOPINDEX, MPFROMSHORT(18));
  EXPECT_EQ(top(), 18);
  EXPECT_EQ(thumb(), 18);
  driver_.click(200, 15);  // the down arrow
  driver_.wait_idle();
  EXPECT_EQ(top(), 18);
  EXPECT_EQ(thumb(), 18);
  driver_.click(200, 85);  // the up arrow
  driver_.wait_idle();
  EXPECT_EQ(top(), 17);
  EXPECT_EQ(thumb(), 17);
  // At the last full page, items deleted from the end.
  send(lb, LM_SETTOPINDEX, MPFROMSHORT(15));
  send(lb, LM_DELETEITEM, MPFROMSHORT(19));
  send(lb, LM_DELETEITEM, MPFROMSHORT(18));
  EXPECT_EQ(thumb(), top());
}

// With LS_HORZSCROLL a horizontal bar runs along the bottom, under the
// vertical one, and scrolls a row wider than the list sideways.
TEST_F(ListBoxTest, AHorizontalScrollBarMovesWideRowsSideways) {
  const std::string wide(60, 'W');
  HWND lb = list(LS_HORZSCROLL, {"short", wide.c_str()});
  HWND vert = 0, horz = 0;
  for (HWND c = WinQueryWindow(lb, QW_TOP); c; c = WinQueryWindow(c, QW_NEXT))
    (WinQueryWindowULong(c, QWL_STYLE) & SBS_VERT ? vert : horz) = c;
  ASSERT_NE(vert, 0u);
  ASSERT_NE(horz, 0u);
  SWP v, h;
  WinQueryWindowPos(vert, &v);
  WinQueryWindowPos(horz, &h);
  EXPECT_EQ(std::vector<LONG>({v.x, v.y, v.cx, v.cy}), std::vector<LONG>({183, 17, 16, 64}));
  EXPECT_EQ(std::vector<LONG>({h.x, h.y, h.cx, h.cy}), std::vector<LONG>({1, 1, 182, 16}));
  EXPECT_TRUE(WinIsWindowEnabled(horz));
  auto text_x = [&] {
    WinInvalidateRect(lb, nullptr, FALSE);
    WinUpdateWindow(lb);
    const std::vector<RecOp> ops = window_ops(lb);
    const RecOp* t = find_text(ops, wide);
    return t ? t->pts[0].x : -999;
  };
  LONG x0 = text_x();
  // The right arrow (desktop 11 to 27 across, at the bottom) moves a step.
  driver_.click(10 + 1 + 182 - 8, 18);
  driver_.wait_idle();
  EXPECT_EQ(send(horz, SBM_QUERYPOS), 1);
  EXPECT_EQ(text_x(), x0 - 8);
  // Dragged to the far end: the row's end shows.
  driver_.drag(10 + 1 + 16 + 4, 18, 10 + 200, 18);
  driver_.wait_idle();
  SHORT last = SHORT(SHORT2FROMMR(WinSendMsg(horz, SBM_QUERYRANGE, nullptr, nullptr)));
  EXPECT_GT(last, 1);
  EXPECT_EQ(send(horz, SBM_QUERYPOS), last);
  EXPECT_EQ(text_x(), x0 - 8 * last);
  // The left and right keys scroll a step each way, up to the ends.
  WinSetFocus(HWND_DESKTOP, lb);
  for (auto [vk, pos] : {std::pair{VK_LEFT, last - 1}, {VK_LEFT, last - 2}, {VK_RIGHT, last - 1}, {VK_RIGHT, last},
                         {VK_RIGHT, last}}) {
    driver_.key(vk);
    driver_.wait_idle();
    EXPECT_EQ(send(horz, SBM_QUERYPOS), pos);
    EXPECT_EQ(text_x(), x0 - 8 * pos);
  }
  EXPECT_EQ(send(lb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);  // sideways selects nothing
}

// Filled one item at a time, as the browser's list window fills its results,
// a list with a horizontal bar measures each new item alone: filling it takes
// about as long as filling one without the bar.
TEST_F(ListBoxTest, AHorizontalBarsListFillsAboutAsFastAsAPlainOne) {
  const std::string text(1000, 'x');
  auto fill = [&](ULONG style) {
    HWND lb = list(style, {});
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text.c_str()));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    WinDestroyWindow(lb);
    return took.count();
  };
  double plain = fill(0), with_bar = fill(LS_HORZSCROLL);
  EXPECT_LT(with_bar, 3 * plain + 0.5) << "plain " << plain << " s, with the bar " << with_bar << " s";
}

TEST_F(ListBoxTest, FocusNotifications) {
  HWND lb = list();
  HWND other = make(WC_LISTBOX, 0, 11);
  WinSetWindowPos(other, HWND_TOP, 220, 10, 0, 0, SWP_MOVE);
  WinSetFocus(HWND_DESKTOP, lb);
  WinSetFocus(HWND_DESKTOP, other);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{10, LN_SETFOCUS}, {10, LN_KILLFOCUS}, {11, LN_SETFOCUS}}));
}

}  // namespace
}  // namespace pmtest
