// The combo box, the spin button and the slider: values in, results and
// notifications out, state after.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

using ChoiceTest = ControlTest;

TEST_F(ChoiceTest, ComboBoxTextIsTheSelection) {
  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 30);
  for (const char* t : {"Small", "Medium", "Large"}) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
  EXPECT_EQ(send(cb, LM_QUERYITEMCOUNT), 3);
  EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);
  clear_received();
  EXPECT_TRUE(send(cb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE)));
  EXPECT_EQ(text(cb), "Medium");
  EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 1);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{30, CBN_LBSELECT}}));
  WinSetFocus(HWND_DESKTOP, cb);
  driver_.key(VK_DOWN);
  driver_.chr('s');
  driver_.key(VK_ENTER);
  driver_.wait_idle();
  EXPECT_EQ(text(cb), "Small");
  EXPECT_EQ(codes().back(), CBN_ENTER);
  clear_received();
  EXPECT_TRUE(send(cb, CBM_SHOWLIST, MPFROMSHORT(TRUE)));
  EXPECT_TRUE(send(cb, CBM_ISLISTSHOWING));
  EXPECT_EQ(codes(), (std::vector<USHORT>{CBN_SHOWLIST}));
  // The entry part has a limit too.
  HWND dd = make(WC_COMBOBOX, CBS_DROPDOWN, 31);
  send(dd, EM_SETTEXTLIMIT, MPFROMSHORT(4));
  WinSetWindowText(dd, "abcdef");
  EXPECT_EQ(text(dd), "abcd");
}

// A drop-down list opens as a window of the desktop below the field and,
// while it shows, takes the mouse and the keys.
TEST_F(ChoiceTest, TheDropDownListIsAWindowThatTracksTheMouseAndKeys) {
  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 33);  // desktop (10, 10) to (210, 90); field 70 to 90
  for (const char* t : {"Small", "Medium", "Large"}) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
  auto shows = [&] { return send(cb, CBM_ISLISTSHOWING) != 0; };
  driver_.click(200, 80);  // the drop button
  driver_.wait_idle();
  ASSERT_TRUE(shows());
  // Three rows of 16 under the field, a pel of border round them.
  POINTL p{50, 45};
  HWND drop = WinWindowFromPoint(HWND_DESKTOP, &p, TRUE);
  EXPECT_EQ(WinQueryWindow(drop, QW_PARENT), HWND_DESKTOP);
  EXPECT_EQ(WinQueryWindow(drop, QW_OWNER), cb);
  SWP swp;
  WinQueryWindowPos(drop, &swp);
  EXPECT_EQ(swp.y + swp.cy, 70);
  EXPECT_EQ(swp.cy, 3 * 16 + 2);
  clear_received();
  driver_.click(p.x, p.y);  // Medium
  driver_.wait_idle();
  EXPECT_FALSE(shows());
  EXPECT_FALSE(WinIsWindowVisible(drop));
  EXPECT_EQ(text(cb), "Medium");
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{33, CBN_LBSELECT}}));

  struct Row {
    const char* name;
    std::function<void()> input;
    const char* text;
    bool entered;
  };
  const Row rows[] = {
      {"arrow and Enter", [&] { driver_.key(VK_DOWN); driver_.key(VK_ENTER); }, "Large", true},
      {"Esc", [&] { driver_.key(VK_ESC); }, "Large", false},
      {"Alt+Down again", [&] { driver_.key(VK_DOWN, KC_ALT); }, "Large", false},
      {"a press elsewhere, on the owner", [&] { driver_.click(300, 200); }, "Large", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WinSetFocus(HWND_DESKTOP, cb);
    driver_.key(VK_DOWN, KC_ALT);
    driver_.wait_idle();
    ASSERT_TRUE(shows());
    clear_received();
    r.input();
    driver_.wait_idle();
    EXPECT_FALSE(shows());
    EXPECT_EQ(text(cb), r.text);
    auto n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), std::make_pair(USHORT(33), USHORT(CBN_ENTER))), r.entered ? 1 : 0);
    EXPECT_TRUE(messages_of(owner_, WM_BUTTON1DOWN, WM_BUTTON1DOWN).empty());
  }
}

// A drop-down list of more items than its eight rows scrolls: the keys keep
// the selection in view, the wheel moves the rows alone, and the list draws
// just the rows it shows.
TEST_F(ChoiceTest, ALongDropDownListScrollsToKeepTheSelectionInView) {
  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 34);
  auto name = [](int i) { return "Item " + std::to_string(100 + i).substr(1); };
  for (int i = 0; i < 20; ++i)
    WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name(i).c_str()));
  WinSetFocus(HWND_DESKTOP, cb);
  driver_.key(VK_DOWN, KC_ALT);
  driver_.wait_idle();
  ASSERT_TRUE(send(cb, CBM_ISLISTSHOWING));
  POINTL p{50, 45};
  HWND drop = WinWindowFromPoint(HWND_DESKTOP, &p, TRUE);
  ASSERT_EQ(WinQueryWindow(drop, QW_OWNER), cb);
  SWP swp;
  WinQueryWindowPos(drop, &swp);
  EXPECT_EQ(swp.cy, 8 * 16 + 2);
  // What the list shows: the texts it drew, top row first, and the one
  // drawn on the highlight.
  auto shown = [&] {
    driver_.wait_idle();
    std::vector<RecOp> ops = window_ops(drop);
    std::string out;
    for (const RecOp& op : ops_of_kind(ops, "text")) {
      const RecOp* under = box_under_text(ops, op.text);
      bool lit = under && painted_color(*under) == SYSCLR_HILITEBACKGROUND;
      out += (out.empty() ? "" : " ") + op.text.substr(5) + (lit ? "*" : "");
    }
    return out;
  };
  struct Row {
    const char* name;
    std::function<void()> input;
    const char* shows;
    LONG selection;
  };
  const Row rows[] = {
      {"Down to the eighth row stays", [&] { for (int i = 0; i < 8; ++i) driver_.key(VK_DOWN); },
       "00 01 02 03 04 05 06 07*", 7},
      {"Down to the ninth scrolls one", [&] { driver_.key(VK_DOWN); }, "01 02 03 04 05 06 07 08*", 8},
      {"PgDn moves a page less one", [&] { driver_.key(VK_PAGEDOWN); }, "08 09 10 11 12 13 14 15*", 15},
      {"End", [&] { driver_.key(VK_END); }, "12 13 14 15 16 17 18 19*", 19},
      {"PgUp", [&] { driver_.key(VK_PAGEUP); }, "12* 13 14 15 16 17 18 19", 12},
      {"the wheel moves the rows, not the selection", [&] { driver_.wheel(-3); }, "09 10 11 12* 13 14 15 16", 12},
      {"the wheel stops at the ends", [&] { driver_.wheel(40); }, "12* 13 14 15 16 17 18 19", 12},
      {"Up with the selection out of view below brings it to the bottom row",
       [&] { driver_.wheel(-40); driver_.key(VK_UP); }, "04 05 06 07 08 09 10 11*", 11},
      {"Home", [&] { driver_.key(VK_HOME); }, "00* 01 02 03 04 05 06 07", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.input();
    EXPECT_EQ(shown(), r.shows);
    EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), r.selection);
    EXPECT_TRUE(send(cb, CBM_ISLISTSHOWING));
  }
  // A click takes the row under it, counted from the top row shown.
  driver_.wheel(2);
  driver_.wait_idle();
  POINTL row3 = {50, swp.y + swp.cy - 1 - 3 * 16 - 8};
  driver_.click(row3.x, row3.y);
  driver_.wait_idle();
  EXPECT_FALSE(send(cb, CBM_ISLISTSHOWING));
  EXPECT_EQ(text(cb), name(5));
}

// The rows of a drop-down list that overflow it come with a vertical scroll
// bar inside its right border, which the mouse works while the list shows;
// a list that fits has none.
TEST_F(ChoiceTest, ALongDropDownListHasAScrollBarTheMouseWorks) {
  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 35);  // desktop (10, 10) to (210, 90); field 70 to 90
  auto drop_and_bar = [&](HWND combo) {
    POINTL p{50, 45};
    HWND drop = WinWindowFromPoint(HWND_DESKTOP, &p, TRUE);
    EXPECT_EQ(WinQueryWindow(drop, QW_OWNER), combo);
    HWND bar = WinQueryWindow(drop, QW_TOP);
    char cls[16] = {};
    WinQueryClassName(bar, sizeof cls, cls);
    EXPECT_STREQ(cls, "#8");
    return std::make_pair(drop, bar);
  };
  for (int i = 0; i < 3; ++i) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("short"));
  driver_.click(200, 80);
  driver_.wait_idle();
  ASSERT_TRUE(send(cb, CBM_ISLISTSHOWING));
  EXPECT_FALSE(WinIsWindowVisible(drop_and_bar(cb).second));
  driver_.key(VK_ESC);
  driver_.wait_idle();
  ASSERT_FALSE(send(cb, CBM_ISLISTSHOWING));

  // Twenty items: eight rows show (the list from desktop y 0 to 130), the
  // bar is 16 wide inside the border at the right, 128 high.
  for (int i = 3; i < 20; ++i) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("long"));
  driver_.click(200, 80);
  driver_.wait_idle();
  ASSERT_TRUE(send(cb, CBM_ISLISTSHOWING));
  auto [drop, bar] = drop_and_bar(cb);
  ASSERT_TRUE(WinIsWindowVisible(bar));
  SWP swp;
  WinQueryWindowPos(bar, &swp);
  EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}), std::vector<LONG>({183, 1, 16, 128}));
  EXPECT_FALSE(window_ops(bar).empty());
  // The rows (filled from the left border) stop at the bar.
  std::vector<RecOp> rows_filled;
  for (const RecOp& op : ops_of_kind(window_ops(drop), "fill"))
    if (op.pts[0].x == 1) rows_filled.push_back(op);
  EXPECT_EQ(rows_filled.size(), 8u);
  for (const RecOp& op : rows_filled) EXPECT_EQ(op.pts[1].x, 183) << format_op(op, false);

  auto top = [&] { return send(cb, LM_QUERYTOPINDEX); };
  auto thumb = [&] { return send(bar, SBM_QUERYPOS); };
  // Desktop x 201 is on the bar; its up arrow spans y 113 to 129, the down arrow 1 to 17.
  struct Row {
    const char* name;
    std::function<void()> input;
    LONG top;
  };
  const Row rows[] = {
      {"the down arrow", [&] { driver_.click(201, 5); }, 1},
      {"a double click on it is two clicks", [&] { driver_.dblclick(201, 5); }, 3},
      {"the up arrow", [&] { driver_.click(201, 125); }, 2},
      {"the shaft under the thumb pages down", [&] { driver_.click(201, 20); }, 10},
      {"the thumb dragged to the top", [&] { driver_.drag(201, 129 - 70, 201, 129); }, 0},
      {"the thumb dragged to the bottom", [&] { driver_.drag(201, 129 - 30, 201, 1); }, 12},
      {"the keys move the thumb too", [&] { driver_.key(VK_HOME); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.input();
    driver_.wait_idle();
    EXPECT_EQ(top(), r.top);
    EXPECT_EQ(thumb(), r.top);
    EXPECT_TRUE(send(cb, CBM_ISLISTSHOWING));
  }
  EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 0);  // Home chose the first
  // A press beside the list still closes it.
  driver_.click(300, 200);
  driver_.wait_idle();
  EXPECT_FALSE(send(cb, CBM_ISLISTSHOWING));
}

// How far a combo box's text stands in from its field's left edge.
constexpr LONG kFieldInset = 4;

// With the focus a combo box shows it in its field: a drop-down list
// highlights its text, the kinds with an entry field show the cursor after
// the text; without it neither shows.
TEST_F(ChoiceTest, AFocusedComboBoxShowsTheFocusInItsField) {
  for (ULONG kind : {ULONG(CBS_DROPDOWNLIST), ULONG(CBS_DROPDOWN), ULONG(CBS_SIMPLE)}) {
    SCOPED_TRACE(kind);
    HWND cb = make(WC_COMBOBOX, kind, 36);
    for (const char* t : {"alpha", "beta"}) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    send(cb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
    HPS hps = WinGetPS(cb);
    POINTL box[TXTBOX_COUNT];
    GpiQueryTextBox(hps, 4, const_cast<PCH>("beta"), TXTBOX_COUNT, box);
    WinReleasePS(hps);
    const LONG caret_x = kFieldInset + box[TXTBOX_CONCAT].x - 1;  // the bar a pel before the boundary
    // Whether the text stands on the highlight, and whether the cursor's bar
    // stands after it.
    auto shown = [&] {
      WinInvalidateRect(cb, nullptr, FALSE);
      WinUpdateWindow(cb);
      const std::vector<RecOp> ops = window_ops(cb);
      const RecOp* under = box_under_text(ops, "beta");
      bool bar = false;
      for (const RecOp& op : ops_of_kind(ops, "line"))
        bar |= op.pts[0].x == caret_x && op.pts[1].x == caret_x && op.pts[0].y != op.pts[1].y;
      return std::make_pair(under && painted_color(*under) == SYSCLR_HILITEBACKGROUND, bar);
    };
    EXPECT_EQ(shown(), std::make_pair(false, false));
    WinSetFocus(HWND_DESKTOP, cb);
    bool pick_only = kind == CBS_DROPDOWNLIST;
    EXPECT_EQ(shown(), std::make_pair(pick_only, !pick_only));
    WinSetFocus(HWND_DESKTOP, owner_);
    EXPECT_EQ(shown(), std::make_pair(false, false));
    WinDestroyWindow(cb);
  }
}

// The entry of a drop-down or simple combo box has a cursor and a selection
// of its own: the keys move and extend them, typing replaces the selection
// (CBN_EFCHANGE), a click on the text puts the cursor at the character
// boundary under it, and the field draws the selection on the highlight and
// the cursor's bar where the cursor stands.
TEST_F(ChoiceTest, AComboBoxEntryHasItsOwnCursorAndSelection) {
  for (ULONG kind : {ULONG(CBS_DROPDOWN), ULONG(CBS_SIMPLE)}) {
    SCOPED_TRACE(kind);
    HWND cb = make(WC_COMBOBOX, kind, 37);  // desktop (10, 10) to (210, 90); field 70 to 90
    WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("alpha beta"));
    send(cb, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
    WinSetFocus(HWND_DESKTOP, cb);
    driver_.wait_idle();
    auto sel = [&] {
      LONG s = send(cb, EM_QUERYSEL);
      return std::make_pair(LONG(SHORT1FROMMR(MRFROMLONG(s))), LONG(SHORT2FROMMR(MRFROMLONG(s))));
    };
    EXPECT_EQ(sel(), (std::pair<LONG, LONG>{10, 10})) << "text from the list leaves the cursor after it";
    auto keys = [&](USHORT vk, int times, USHORT mods = 0) {
      return [=, this] {
        for (int i = 0; i < times; ++i) driver_.key(vk, mods);
      };
    };
    struct Step {
      const char* name;
      std::function<void()> input;
      const char* text;
      LONG lo, hi;
    };
    const Step steps[] = {
        {"Home", keys(VK_HOME, 1), "alpha beta", 0, 0},
        {"Shift+Right extends", keys(VK_RIGHT, 2, KC_SHIFT), "alpha beta", 0, 2},
        {"a letter replaces the selection", [&] { driver_.chr('X'); }, "Xpha beta", 1, 1},
        {"End, Shift+Left", [&] { keys(VK_END, 1)(); keys(VK_LEFT, 4, KC_SHIFT)(); }, "Xpha beta", 5, 9},
        {"Backspace takes the selection", keys(VK_BACKSPACE, 1), "Xpha ", 5, 5},
        {"Left, Delete takes one", [&] { keys(VK_LEFT, 1)(); keys(VK_DELETE, 1)(); }, "Xpha", 4, 4},
        {"EM_SETSEL", [&] { send(cb, EM_SETSEL, MPFROM2SHORT(1, 3)); }, "Xpha", 1, 3},
        {"Left from the cursor ends the selection", keys(VK_LEFT, 1), "Xpha", 2, 2},
    };
    clear_received();
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      st.input();
      driver_.wait_idle();
      EXPECT_EQ(text(cb), st.text);
      EXPECT_EQ(text(WinWindowFromID(cb, CBID_EDIT)), st.text);
      EXPECT_EQ(sel(), (std::pair<LONG, LONG>{st.lo, st.hi}));
    }
    const std::vector<USHORT> heard = codes();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), USHORT(CBN_EFCHANGE)), 3);

    // Drawn: "beta" selected from its end back to its start stands on the
    // highlight, "alpha " does not, and the bar stands before "beta".
    WinSetWindowText(cb, "alpha beta");
    send(cb, EM_SETSEL, MPFROM2SHORT(10, 6));
    HPS hps = WinGetPS(cb);
    auto width = [&](const char* s) {
      POINTL box[TXTBOX_COUNT];
      GpiQueryTextBox(hps, LONG(std::strlen(s)), const_cast<PCH>(s), TXTBOX_COUNT, box);
      return box[TXTBOX_CONCAT].x;
    };
    const LONG bar_x = kFieldInset + width("alpha ") - 1, alph = width("alph");
    WinReleasePS(hps);
    WinInvalidateRect(cb, nullptr, FALSE);
    WinUpdateWindow(cb);
    const std::vector<RecOp> ops = window_ops(cb);
    const RecOp* under = box_under_text(ops, "beta");
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(painted_color(*under), SYSCLR_HILITEBACKGROUND);
    under = box_under_text(ops, "alpha beta");
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(painted_color(*under), SYSCLR_ENTRYFIELD);
    std::vector<LONG> bars;
    for (const RecOp& op : ops_of_kind(ops, "line"))
      if (op.pts[0].x == op.pts[1].x && op.pts[0].y != op.pts[1].y && op.pts[0].x < 150) bars.push_back(op.pts[0].x);
    EXPECT_EQ(bars, std::vector<LONG>{bar_x});
    // A click just right of the boundary between "alph" and "a".
    driver_.click(10 + kFieldInset + alph + 1, 80);
    driver_.wait_idle();
    EXPECT_EQ(sel(), (std::pair<LONG, LONG>{4, 4}));
    EXPECT_FALSE(send(cb, CBM_ISLISTSHOWING) && kind == CBS_DROPDOWN) << "the text is not the drop button";
    WinDestroyWindow(cb);
  }
}

// A disabled combo box draws its field grey text on the dialog's grey and
// its drop button's arrow grey, without the highlight of the focus; it
// takes no keys that choose or edit, and a click on it opens nothing. Enabled
// again, it looks as before.
TEST_F(ChoiceTest, ADisabledComboBoxLooksDisabledAndTakesNoChoice) {
  constexpr uint32_t kField = 0xFFFFCC, kHilite = 0x000080, kBlack = 0x000000, kGreyText = 0x808080;
  for (ULONG kind : {ULONG(CBS_DROPDOWNLIST), ULONG(CBS_DROPDOWN)}) {
    SCOPED_TRACE(kind);
    HWND cb = make(WC_COMBOBOX, kind, 38);  // desktop (10, 10) to (210, 90); field 70 to 90
    for (const char* t : {"red", "green"}) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    send(cb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
    WinSetFocus(HWND_DESKTOP, cb);
    // The colours inside the field's frame, left of the button, and the
    // count of black pels inside the button (its arrow).
    auto look = [&] {
      WinInvalidateRect(cb, nullptr, FALSE);
      WinUpdateWindow(cb);
      LONG cx = 0, cy = 0;
      std::vector<uint32_t> px = render_window(cb, cx, cy);
      std::set<uint32_t> field;
      int arrow = 0;
      for (LONG y = 2; y < 18; ++y)
        for (LONG x = 2; x < cx - 2; ++x) {
          uint32_t c = px[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF;
          if (x < cx - 18) field.insert(c);
          else if (x > cx - 15) arrow += c == kBlack;
        }
      return std::make_pair(field, arrow);
    };
    auto [field, arrow] = look();
    EXPECT_TRUE(field.count(kField) || field.count(kHilite));
    EXPECT_GT(arrow, 0);
    WinEnableWindow(cb, FALSE);
    std::tie(field, arrow) = look();
    EXPECT_FALSE(field.count(kField));
    EXPECT_FALSE(field.count(kHilite));
    EXPECT_FALSE(field.count(kBlack));
    EXPECT_TRUE(field.count(kGreyText));
    EXPECT_EQ(arrow, 0);
    // Keys that would choose or edit change nothing; a click is refused.
    const size_t alarms = driver_.log("alarm").size();
    driver_.key(VK_UP);
    driver_.chr('r');
    driver_.key(VK_BACKSPACE);
    driver_.key(VK_DOWN, KC_ALT);
    driver_.click(200, 80);
    driver_.wait_idle();
    EXPECT_EQ(text(cb), "green");
    EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 1);
    EXPECT_FALSE(send(cb, CBM_ISLISTSHOWING));
    EXPECT_EQ(driver_.log("alarm").size(), alarms + 1);
    // A list that shows closes when the box is disabled.
    WinEnableWindow(cb, TRUE);
    send(cb, CBM_SHOWLIST, MPFROMSHORT(TRUE));
    WinEnableWindow(cb, FALSE);
    EXPECT_FALSE(send(cb, CBM_ISLISTSHOWING));
    WinEnableWindow(cb, TRUE);
    std::tie(field, arrow) = look();
    EXPECT_TRUE(field.count(kField) || field.count(kHilite));
    EXPECT_GT(arrow, 0);
    WinDestroyWindow(cb);
  }
}

// The list and entry field children answer for the combo box: what is sent
// to them acts on the one state the combo box shows.
TEST_F(ChoiceTest, ComboBoxChildrenShareItsState) {
  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWN, 32);
  HWND list = WinWindowFromID(cb, CBID_LIST), edit = WinWindowFromID(cb, CBID_EDIT);
  ASSERT_NE(list, 0u);
  ASSERT_NE(edit, 0u);
  EXPECT_EQ(WinQueryWindow(list, QW_OWNER), cb);
  for (const char* t : {"red", "green"}) WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
  send(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("blue"));
  EXPECT_EQ(send(cb, LM_QUERYITEMCOUNT), 3);
  EXPECT_EQ(send(list, LM_QUERYITEMCOUNT), 3);
  clear_received();
  EXPECT_TRUE(send(list, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE)));
  EXPECT_EQ(text(cb), "green");
  EXPECT_EQ(text(edit), "green");
  EXPECT_EQ(send(cb, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), 1);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{32, CBN_LBSELECT}}));  // from the combo box
  // The entry field's limit and text are the combo box's.
  send(edit, EM_SETTEXTLIMIT, MPFROMSHORT(3));
  EXPECT_EQ(text(cb), "gre");
  EXPECT_TRUE(WinSetWindowText(edit, "cyan"));
  EXPECT_EQ(text(cb), "cya");
  EXPECT_EQ(WinQueryWindowTextLength(edit), 3);
  EXPECT_TRUE(send(list, LM_DELETEALL));
  EXPECT_EQ(send(cb, LM_QUERYITEMCOUNT), 0);
  // The children are hidden; the combo box keeps the focus and the keys.
  EXPECT_FALSE(WinIsWindowVisible(list));
  EXPECT_FALSE(WinIsWindowVisible(edit));
  WinDestroyWindow(cb);
  EXPECT_FALSE(WinIsWindow(hab_, edit));
}

class SpinTest : public ControlTest {
 protected:
  HWND spin(ULONG style = SPBS_NUMERICONLY, LONG lo = 0, LONG hi = 128) {
    HWND sb = make(WC_SPINBUTTON, style, 40, nullptr, nullptr, 60, 20);
    WinSendMsg(sb, SPBM_SETLIMITS, MPFROMLONG(hi), MPFROMLONG(lo));
    WinSetFocus(HWND_DESKTOP, sb);
    driver_.wait_idle();
    clear_received();
    return sb;
  }
  LONG value(HWND sb, USHORT how = SPBQ_UPDATEIFVALID, bool* ok = nullptr) {
    LONG v = -999;
    BOOL r = BOOL(send(sb, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, how)));
    if (ok) *ok = r;
    return v;
  }
};

TEST_F(SpinTest, NumericValueLimitsAndRejectedText) {
  HWND sb = spin();
  EXPECT_TRUE(send(sb, SPBM_SETCURRENTVALUE, MPFROMLONG(64)));
  EXPECT_EQ(text(sb), "64");
  EXPECT_FALSE(send(sb, SPBM_SETCURRENTVALUE, MPFROMLONG(129)));
  EXPECT_EQ(value(sb), 64);
  LONG hi = 0, lo = -1;
  send(sb, SPBM_QUERYLIMITS, MPFROMP(&hi), MPFROMP(&lo));
  EXPECT_EQ(hi, 128);
  EXPECT_EQ(lo, 0);
  // Typed over: 9 is valid, 999 is not, and the value stays.
  WinSetWindowText(sb, "");
  driver_.type("9");
  driver_.wait_idle();
  bool ok = false;
  EXPECT_EQ(value(sb, SPBQ_UPDATEIFVALID, &ok), 9);
  EXPECT_TRUE(ok);
  driver_.type("99");
  driver_.wait_idle();
  EXPECT_EQ(text(sb), "999");
  EXPECT_EQ(value(sb, SPBQ_UPDATEIFVALID, &ok), 9);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text(sb), "999");  // left for the user to correct
  EXPECT_EQ(value(sb, SPBQ_ALWAYSUPDATE, &ok), 9);
  EXPECT_EQ(text(sb), "9");
  driver_.chr('x');  // numeric only: refused
  driver_.wait_idle();
  EXPECT_EQ(text(sb), "9");
}

TEST_F(SpinTest, SpinningWrapsAndNotifies) {
  HWND sb = spin(SPBS_NUMERICONLY, 0, 3);
  EXPECT_TRUE(send(sb, SPBM_SPINDOWN, MPFROMLONG(1)));
  EXPECT_EQ(value(sb), 3);
  EXPECT_TRUE(send(sb, SPBM_SPINUP, MPFROMLONG(2)));
  EXPECT_EQ(value(sb), 1);
  clear_received();
  driver_.key(VK_UP);
  driver_.wait_idle();
  EXPECT_EQ(value(sb), 2);
  EXPECT_EQ(codes(), (std::vector<USHORT>{SPBN_CHANGE, SPBN_UPARROW, SPBN_ENDSPIN}));  // the key let go ends it
  HWND other = make(WC_SPINBUTTON, 0, 41);
  clear_received();
  WinSetFocus(HWND_DESKTOP, other);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{{40, SPBN_KILLFOCUS}, {41, SPBN_SETFOCUS}}));
}

TEST_F(SpinTest, ArrayOfThirtyTwoTexts) {
  HWND sb = spin(SPBS_READONLY);
  std::vector<std::string> texts;
  std::vector<PSZ> ptrs;
  for (int i = 0; i < 32; ++i) texts.push_back(std::to_string(64 * (i + 1)));
  for (auto& t : texts) ptrs.push_back(t.data());
  EXPECT_TRUE(send(sb, SPBM_SETARRAY, MPFROMP(ptrs.data()), MPFROMSHORT(32)));
  EXPECT_TRUE(send(sb, SPBM_SETCURRENTVALUE, MPFROMLONG(31)));
  EXPECT_EQ(text(sb), "2048");
  EXPECT_FALSE(send(sb, SPBM_SETCURRENTVALUE, MPFROMLONG(32)));
  EXPECT_EQ(value(sb), 31);
  char buf[8];
  EXPECT_TRUE(send(sb, SPBM_QUERYVALUE, MPFROMP(buf), MPFROM2SHORT(sizeof buf, SPBQ_DONOTUPDATE)));
  EXPECT_STREQ(buf, "2048");
  driver_.key(VK_UP);  // wraps to the first text
  driver_.chr('1');    // read-only: refused
  driver_.wait_idle();
  EXPECT_EQ(text(sb), "64");
  EXPECT_EQ(value(sb), 0);
}

// Hours (master, with the arrows) and minutes (servant): the master's arrows
// spin whichever of the two last had the focus; letting go ends the spin.
TEST_F(SpinTest, MasterArrowsSpinTheFocusedServant) {
  HWND hours = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_NUMERICONLY, 42, nullptr, nullptr, 60, 20);
  HWND minutes = make(WC_SPINBUTTON, SPBS_NUMERICONLY, 43, nullptr, nullptr, 60, 20);
  HWND plain = make(WC_SPINBUTTON, SPBS_NUMERICONLY, 44, nullptr, nullptr, 60, 20);
  send(hours, SPBM_SETLIMITS, MPFROMLONG(23), MPFROMLONG(0));
  send(minutes, SPBM_SETLIMITS, MPFROMLONG(59), MPFROMLONG(0));
  EXPECT_TRUE(send(minutes, SPBM_SETMASTER, MPFROMHWND(hours)));
  EXPECT_FALSE(send(minutes, SPBM_SETMASTER, MPFROMHWND(plain)));  // not a master
  EXPECT_FALSE(send(minutes, SPBM_SETMASTER, MPFROMHWND(owner_)));  // not a spin button
  EXPECT_FALSE(send(hours, SPBM_SETMASTER, MPFROMHWND(hours)));
  auto press = [&](bool up) {  // the master's arrow: right edge, upper or lower half
    WinSendMsg(hours, WM_BUTTON1DOWN, MPFROM2SHORT(55, up ? 15 : 5), nullptr);
    WinSendMsg(hours, WM_BUTTON1UP, MPFROM2SHORT(55, up ? 15 : 5), nullptr);
  };
  struct Row {
    HWND focus;
    bool up;
    LONG hours, minutes;
    std::vector<std::pair<USHORT, USHORT>> notes;
  } rows[] = {
      {hours, true, 1, 0, {{42, SPBN_CHANGE}, {42, SPBN_UPARROW}, {42, SPBN_ENDSPIN}}},
      {minutes, false, 1, 59, {{43, SPBN_CHANGE}, {43, SPBN_DOWNARROW}, {43, SPBN_ENDSPIN}}},
      {minutes, true, 1, 0, {{43, SPBN_CHANGE}, {43, SPBN_UPARROW}, {43, SPBN_ENDSPIN}}},
      // A spin button outside the group does not change what the arrows spin.
      {plain, true, 1, 1, {{43, SPBN_CHANGE}, {43, SPBN_UPARROW}, {43, SPBN_ENDSPIN}}},
  };
  for (const Row& r : rows) {
    WinSetFocus(HWND_DESKTOP, r.focus);
    clear_received();
    press(r.up);
    EXPECT_EQ(value(hours), r.hours);
    EXPECT_EQ(value(minutes), r.minutes);
    EXPECT_EQ(notes(), r.notes);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), r.focus);  // the arrows take no focus
  }
  // Unlinked, the minutes are no longer spun by the master.
  EXPECT_TRUE(send(minutes, SPBM_SETMASTER, MPFROMHWND(0)));
  WinSetFocus(HWND_DESKTOP, minutes);
  press(true);
  EXPECT_EQ(value(hours), 2);
  EXPECT_EQ(value(minutes), 1);
  // A servant that goes away leaves the master spinning itself.
  EXPECT_TRUE(send(minutes, SPBM_SETMASTER, MPFROMHWND(hours)));
  WinSetFocus(HWND_DESKTOP, hours);
  WinSetFocus(HWND_DESKTOP, minutes);
  WinDestroyWindow(minutes);
  press(true);
  EXPECT_EQ(value(hours), 3);
}

// The zoom conversions a program uses between its 200 steps and the arm.
LONG step_of(LONG pos, LONG range) { return range <= 1 ? 0 : pos * 199 / (range - 1); }
LONG pos_of(LONG step, LONG range) { return (step * (range - 1) + 198) / 199; }

TEST_F(ChoiceTest, SliderRoundTripIsStableAtEveryRange) {
  for (LONG range : {1, 17, 200, 1000}) {
    SLDCDATA cd{sizeof(SLDCDATA), 17, 0, 0, 0};
    HWND sl = make(WC_SLIDER, 0, 50, nullptr, &cd, range + 12, 30);
    ULONG info = LONGFROMMR(WinSendMsg(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), 0));
    ASSERT_EQ(LONG(info >> 16), range);
    for (LONG p = 0; p < range; p += std::max<LONG>(1, range / 50)) {
      WinSendMsg(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(p));
      clear_received();
      // The program's answer to SLN_CHANGE moves the arm to where its step
      // says; the step read back there is the same, so no further move follows.
      LONG step = step_of(p, range);
      LONG back = pos_of(step, range);
      WinSendMsg(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(back));
      info = LONGFROMMR(WinSendMsg(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), 0));
      LONG now = LONG(info & 0xFFFF);
      EXPECT_EQ(now, std::min(back, range - 1)) << "range " << range << " pos " << p;
      EXPECT_EQ(step_of(now, range), step) << "range " << range << " pos " << p;
      EXPECT_LE(codes().size(), 1u);
      clear_received();
      WinSendMsg(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(now));
      EXPECT_TRUE(codes().empty()) << "the same position again is no change";
    }
    WinDestroyWindow(sl);
  }
}

TEST_F(ChoiceTest, SliderIncrementsKeysAndDrag) {
  SLDCDATA cd{sizeof(SLDCDATA), 17, 0, 0, 0};
  HWND sl = make(WC_SLIDER, 0, 50, nullptr, &cd, 160 + 12, 30);  // range 160: 10 pixels per increment
  EXPECT_TRUE(send(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(4)));
  EXPECT_EQ(send(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE)), 4);
  EXPECT_EQ(send(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE)) & 0xFFFF, 39);
  EXPECT_FALSE(send(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(17)));
  WinSetFocus(HWND_DESKTOP, sl);
  clear_received();
  driver_.key(VK_RIGHT);
  driver_.wait_idle();
  EXPECT_EQ(send(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE)), 5);
  EXPECT_EQ(codes(), (std::vector<USHORT>{SLN_CHANGE}));
  clear_received();
  POINTL a{6 + 20, 15}, b{6 + 100, 15};
  WinMapWindowPoints(sl, HWND_DESKTOP, &a, 1);
  WinMapWindowPoints(sl, HWND_DESKTOP, &b, 1);
  driver_.drag(a.x, a.y, b.x, b.y);
  driver_.wait_idle();
  auto c = codes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), SLN_SLIDERTRACK);
  EXPECT_EQ(c.back(), SLN_CHANGE);
  EXPECT_EQ(send(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE)) & 0xFFFF, 100);
}


TEST_F(ChoiceTest, SliderKeepsTicksScaleTextsAndDetents) {
  SLDCDATA cd{sizeof(SLDCDATA), 5, 0, 0, 0};
  HWND sl = make(WC_SLIDER, 0, 51, nullptr, &cd, 100 + 12, 30);  // range 100
  auto tick = [&](USHORT i) { return SHORT(send(sl, SLM_QUERYTICKSIZE, MPFROMSHORT(i))); };
  EXPECT_EQ(tick(0), 0);
  EXPECT_TRUE(send(sl, SLM_SETTICKSIZE, MPFROM2SHORT(SMA_SETALLTICKS, 5)));
  EXPECT_TRUE(send(sl, SLM_SETTICKSIZE, MPFROM2SHORT(2, 9)));
  EXPECT_FALSE(send(sl, SLM_SETTICKSIZE, MPFROM2SHORT(5, 9)));  // one past the last increment
  EXPECT_EQ(tick(0), 5);
  EXPECT_EQ(tick(2), 9);
  EXPECT_EQ(tick(4), 5);
  EXPECT_EQ(tick(5), SLDERR_INVALID_PARAMETERS);

  EXPECT_TRUE(send(sl, SLM_SETSCALETEXT, MPFROMSHORT(4), MPFROMP("100%")));
  EXPECT_FALSE(send(sl, SLM_SETSCALETEXT, MPFROMSHORT(5), MPFROMP("x")));
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(SHORT(send(sl, SLM_QUERYSCALETEXT, MPFROM2SHORT(4, sizeof buf), MPFROMP(buf))), 4);
  EXPECT_STREQ(buf, "100%");
  EXPECT_EQ(SHORT(send(sl, SLM_QUERYSCALETEXT, MPFROM2SHORT(4, 3), MPFROMP(buf))), 2);  // cut to the buffer
  EXPECT_STREQ(buf, "10");
  EXPECT_EQ(SHORT(send(sl, SLM_QUERYSCALETEXT, MPFROM2SHORT(1, sizeof buf), MPFROMP(buf))), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(SHORT(send(sl, SLM_QUERYSCALETEXT, MPFROM2SHORT(9, sizeof buf), MPFROMP(buf))), SLDERR_INVALID_PARAMETERS);

  ULONG d1 = send(sl, SLM_ADDDETENT, MPFROMSHORT(32)), d2 = send(sl, SLM_ADDDETENT, MPFROMSHORT(99));
  EXPECT_NE(d1, 0u);
  EXPECT_NE(d2, d1);
  EXPECT_EQ(send(sl, SLM_ADDDETENT, MPFROMSHORT(100)), 0);  // off the shaft
  EXPECT_EQ(ULONG(send(sl, SLM_QUERYDETENTPOS, MPFROMLONG(d1))), LONGFROMMR(MRFROM2SHORT(32, SMA_SCALE1)));
  EXPECT_EQ(send(sl, SLM_QUERYDETENTPOS, MPFROMLONG(d2)) & 0xFFFF, 99);
  EXPECT_TRUE(send(sl, SLM_REMOVEDETENT, MPFROMLONG(d1)));
  EXPECT_FALSE(send(sl, SLM_REMOVEDETENT, MPFROMLONG(d1)));
  EXPECT_EQ(SHORT(send(sl, SLM_QUERYDETENTPOS, MPFROMLONG(d1)) & 0xFFFF), SLDERR_INVALID_PARAMETERS);
}

}  // namespace
}  // namespace pmtest
