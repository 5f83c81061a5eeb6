// What each control draws when it paints: checked on the recorded display
// list (what is drawn where), not on pixels.
#include <algorithm>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

class PaintTest : public ControlTest {
 protected:
  // The operations of the control's own paint, one formatted line each.
  std::vector<std::string> paint(HWND h) {
    clear_recording();
    WinInvalidateRect(h, nullptr, FALSE);
    WinUpdateWindow(h);
    std::vector<std::string> out;
    auto lists = recorded_lists_for(h);
    for (const RecList& l : lists)
      if (l.kind == "paint")
        for (const RecOp& op : l.ops) out.push_back(format_op(op, false));
    return out;
  }
  // The texts drawn, in order.
  static std::vector<std::string> texts(const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (const auto& s : ops)
      if (s.rfind("text ", 0) == 0) out.push_back(s.substr(s.find('"')));
    return out;
  }
  static bool has(const std::vector<std::string>& ops, const std::string& line) {
    return std::find(ops.begin(), ops.end(), line) != ops.end();
  }
};

std::string dump(const std::vector<std::string>& ops) {
  std::string s;
  for (const auto& o : ops) s += o + "\n";
  return s;
}

TEST_F(PaintTest, StaticTextAlignsAndBreaksAtWords) {
  HWND left = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP, 10, "Name", nullptr, 100, 16);
  HWND right = make(WC_STATIC, SS_TEXT | DT_RIGHT | DT_TOP, 11, "Name", nullptr, 100, 16);
  HWND wrap = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, 12, "one two three four", nullptr, 60, 64);
  auto l = paint(left), r = paint(right), w = paint(wrap);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"\"Name\""})) << dump(l);
  EXPECT_EQ(texts(w), (std::vector<std::string>{"\"one two\"", "\"three\"", "\"four\""})) << dump(w);
  // Right alignment puts the same text further right, on the same line.
  std::string lt = *std::find_if(l.begin(), l.end(), [](auto& s) { return s.rfind("text", 0) == 0; });
  std::string rt = *std::find_if(r.begin(), r.end(), [](auto& s) { return s.rfind("text", 0) == 0; });
  EXPECT_NE(lt, rt);
  EXPECT_EQ(lt.substr(lt.find(',')), rt.substr(rt.find(',')));
}

TEST_F(PaintTest, GroupBoxFramesAndTitles) {
  HWND g = make(WC_STATIC, SS_GROUPBOX, 10, "Options", nullptr, 100, 60);
  auto ops = paint(g);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"Options\""})) << dump(ops);
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](auto& s) { return s.rfind("box (0,0) (99,51)", 0) == 0; }))
      << dump(ops);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(PaintTest, ButtonsShowStateAndDefault) {
  HWND push = make(WC_BUTTON, BS_PUSHBUTTON, 20, "OK", nullptr, 40, 14);
  auto plain = paint(push);
  EXPECT_EQ(texts(plain), (std::vector<std::string>{"\"OK\""}));
  EXPECT_TRUE(has(plain, "box (0,0) (39,13) 0x2")) << dump(plain);
  EXPECT_FALSE(has(plain, "box (1,1) (38,12) 0x2"));
  send(push, BM_SETDEFAULT, MPFROMSHORT(TRUE));
  EXPECT_TRUE(has(paint(push), "box (1,1) (38,12) 0x2"));  // the default's second frame

  HWND check = make(WC_BUTTON, BS_AUTOCHECKBOX, 21, "Keep", nullptr, 80, 16);
  auto lines = [](const std::vector<std::string>& ops) {
    return std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; });
  };
  auto off = paint(check);
  EXPECT_EQ(lines(off), 0) << dump(off);
  EXPECT_EQ(texts(off), (std::vector<std::string>{"\"Keep\""}));
  send(check, BM_CLICK);
  EXPECT_EQ(lines(paint(check)), 2);  // the cross

  HWND radio = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 22, "One", nullptr, 80, 16);
  auto fills = [](const std::vector<std::string>& ops) {
    return std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("box", 0) == 0 && s.back() == '1'; });
  };
  EXPECT_EQ(fills(paint(radio)), 0);
  send(radio, BM_SETCHECK, MPFROMSHORT(1));
  EXPECT_EQ(fills(paint(radio)), 1);  // the dot
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The first text op with its position, "text (x,y) \"...\"".
std::string text_op(const std::vector<std::string>& ops, const std::string& text) {
  for (const auto& s : ops)
    if (s.rfind("text ", 0) == 0 && s.find("\"" + text + "\"") != std::string::npos) return s;
  return "";
}

TEST_F(PaintTest, EntryFieldShowsTextSelectionAndCursor) {
  HWND e = make(WC_ENTRYFIELD, ES_MARGIN, 30, "hello", nullptr, 100, 20);
  auto ops = paint(e);
  EXPECT_NE(text_op(ops, "hello"), "") << dump(ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; }), 0);
  // With the focus the cursor bar shows; a selection redraws its part highlighted.
  WinSetFocus(HWND_DESKTOP, e);
  send(e, EM_SETSEL, MPFROM2SHORT(1, 3));
  ops = paint(e);
  EXPECT_NE(text_op(ops, "el"), "") << dump(ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; }), 1) << dump(ops);
}

TEST_F(PaintTest, ListRowsFromTheTopWithTheSelectionHighlighted) {
  HWND lb = make(WC_LISTBOX, 0, 40, nullptr, nullptr, 100, 40);  // room for two full rows and a part
  for (const char* s : {"alpha", "beta", "gamma", "delta"}) send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
  send(lb, LM_SETTOPINDEX, MPFROMSHORT(1));
  send(lb, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  auto ops = paint(lb);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"beta\"", "\"gamma\"", "\"delta\""})) << dump(ops);
  // Each row is filled before its text, the selected one in the highlight colour.
  EXPECT_TRUE(has(ops, "fill (0,24) (100,40) " + std::to_string(SYSCLR_ENTRYFIELD))) << dump(ops);
  EXPECT_TRUE(has(ops, "fill (0,8) (100,24) SYSCLR_HILITEBACKGROUND")) << dump(ops);
  // The selected row's text stands on the highlight; the others do not.
  std::vector<RecList> painted = lists_of_kind(recorded_lists_for(lb), "paint");
  ASSERT_FALSE(painted.empty());
  const RecOp* under = box_under_text(painted.back().ops, "gamma");
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(painted_color(*under), SYSCLR_HILITEBACKGROUND);
  under = box_under_text(painted.back().ops, "beta");
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(painted_color(*under), SYSCLR_ENTRYFIELD);

  HWND cb = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 41, nullptr, nullptr, 100, 80);
  for (const char* s : {"red", "green"}) send(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
  send(cb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  EXPECT_EQ(texts(paint(cb)), (std::vector<std::string>{"\"green\""}));
  send(cb, CBM_SHOWLIST, MPFROMSHORT(TRUE));
  EXPECT_EQ(texts(paint(cb)), (std::vector<std::string>{"\"green\"", "\"red\"", "\"green\""}));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The rectangles of the filled boxes drawn in the given colour.
std::vector<std::string> fills_in(const std::vector<std::string>& ops, const std::string& color) {
  std::vector<std::string> out;
  for (const auto& s : ops)
    if (s.rfind("fill ", 0) == 0 && s.size() > color.size() &&
        s.compare(s.size() - color.size(), color.size(), color) == 0)
      out.push_back(s.substr(5, s.size() - 6 - color.size()));
  return out;
}

TEST_F(PaintTest, SpinButtonShowsItsValue) {
  HWND sp = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_NUMERICONLY, 50, nullptr, nullptr, 60, 20);
  send(sp, SPBM_SETLIMITS, MPFROMLONG(100), MPFROMLONG(0));
  send(sp, SPBM_SETCURRENTVALUE, MPFROMLONG(42));
  auto ops = paint(sp);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"42\""})) << dump(ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; }), 4);  // two arrows
}

TEST_F(PaintTest, SliderArmFollowsItsPosition) {
  SLDCDATA cd{sizeof cd, 17, 0, 0, 0};
  HWND sl = make(WC_SLIDER, SLS_HORIZONTAL, 60, nullptr, &cd, 112, 30);  // a shaft of 100 pixels
  auto arm = [&] {
    auto f = fills_in(paint(sl), std::to_string(SYSCLR_BUTTONMIDDLE));
    return f.empty() ? std::string() : f.back();
  };
  EXPECT_EQ(fills_in(paint(sl), std::to_string(SYSCLR_SHADOW)), (std::vector<std::string>{"(6,12) (106,18)"}));
  EXPECT_EQ(arm(), "(0,7) (12,23)");
  send(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(50));
  EXPECT_EQ(arm(), "(50,7) (62,23)");
}

TEST_F(PaintTest, ScrollBarThumbSizeAndPlace) {
  HWND sb = make(WC_SCROLLBAR, SBS_VERT, 70, nullptr, nullptr, 10, 120);  // arrows of 16, a trough of 88
  auto thumb = [&] {
    auto f = fills_in(paint(sb), std::to_string(SYSCLR_BUTTONMIDDLE));
    return f.size() == 3 ? f.back() : std::string("none");
  };
  EXPECT_EQ(thumb(), "none");  // no range
  send(sb, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 10));
  send(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(25, 100));
  EXPECT_EQ(thumb(), "(0,82) (10,104)");  // a quarter of the trough, at the top
  send(sb, SBM_SETPOS, MPFROMSHORT(10));
  EXPECT_EQ(thumb(), "(0,16) (10,38)");  // at the bottom
  WinEnableWindow(sb, FALSE);
  EXPECT_EQ(thumb(), "none");
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(PaintTest, MleLinesWrapAndFollowTheCursor) {
  HWND mle = make(WC_MLE, 0, 80, nullptr, nullptr, 100, 36);  // two rows of 16
  send(mle, MLM_INSERT, MPFROMP("first\nsecond\nthird"));
  send(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  EXPECT_EQ(texts(paint(mle)), (std::vector<std::string>{"\"first\"", "\"second\""}));
  send(mle, MLM_SETSEL, MPFROMLONG(15), MPFROMLONG(15));  // in "third"
  EXPECT_EQ(texts(paint(mle)), (std::vector<std::string>{"\"second\"", "\"third\""}));
  send(mle, MLM_SETTEXTCOLOR, MPFROMLONG(CLR_RED));
  HWND wrapped = make(WC_MLE, MLS_WORDWRAP, 81, nullptr, nullptr, 60, 100);
  send(wrapped, MLM_INSERT, MPFROMP("one two three"));
  EXPECT_EQ(texts(paint(wrapped)), (std::vector<std::string>{"\"one two\"", "\"three\""}));
  // The text colour set is the one drawn in.
  clear_recording();
  WinInvalidateRect(mle, nullptr, FALSE);
  WinUpdateWindow(mle);
  std::vector<RecList> painted = lists_of_kind(recorded_lists_for(mle), "paint");
  ASSERT_FALSE(painted.empty());
  const RecOp* second = find_text(painted.back().ops, "second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->color, CLR_RED);
}

TEST_F(PaintTest, ContainerRowsIndentAndShowEmphasis) {
  HWND h = make(WC_CONTAINER, CCS_SINGLESEL, 90, nullptr, nullptr, 200, 100);
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.flWindowAttr = CV_TREE | CV_TEXT | CA_TREELINE;
  send(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  auto rec = [&](const char* text, PRECORDCORE parent) {
    auto* r = static_cast<PRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(1)));
    r->pszText = r->pszTree = const_cast<PSZ>(text);
    RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), parent, TRUE, CMA_TOP, 1};
    send(h, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
    return r;
  };
  PRECORDCORE root = rec("root", nullptr);
  PRECORDCORE child = rec("child", root);
  send(h, CM_EXPANDTREE, MPFROMP(root));
  send(h, CM_SETRECORDEMPHASIS, MPFROMP(child), MPFROM2SHORT(TRUE, CRA_SELECTED));
  auto ops = paint(h);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"root\"", "\"child\""})) << dump(ops);
  EXPECT_EQ(text_op(ops, "child").substr(0, 11), "text (18,72");  // one indent in, on the second row's baseline
  EXPECT_TRUE(has(ops, "fill (16,68) (200,84) SYSCLR_HILITEBACKGROUND")) << dump(ops);
  EXPECT_TRUE(has(ops, "line (8,76) (15,76)")) << dump(ops);  // the tree line to the child
}

TEST_F(PaintTest, NotebookTabsAndTopPage) {
  HWND book = make(WC_NOTEBOOK, BKS_MAJORTABTOP, 95, nullptr, nullptr, 200, 120);
  ULONG a = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST));
  ULONG b = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST));
  send(book, BKM_SETTABTEXT, MPFROMLONG(a), MPFROMP("One"));
  send(book, BKM_SETTABTEXT, MPFROMLONG(b), MPFROMP("Two"));
  send(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(b), MPFROMP("Page 2"));
  auto ops = paint(book);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"One\"", "\"Two\""})) << dump(ops);
  send(book, BKM_TURNTOPAGE, MPFROMLONG(b));
  ops = paint(book);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"One\"", "\"Two\"", "\"Page 2\""})) << dump(ops);
  // The top page's tab is drawn in the page colour, the other in the background.
  auto page = fills_in(ops, std::to_string(SYSCLR_PAGEBACKGROUND));
  ASSERT_EQ(page.size(), 2u) << dump(ops);
  EXPECT_EQ(page[1].substr(0, 4), "(42,");  // the second tab, after the first
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(PaintTest, TheOwnersImageShowsItsControls) {
  HWND push = make(WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT, 20, "OK", nullptr, 40, 14);  // at (10, 10)
  paint(push);
  LONG cx, cy, bx, by;
  std::vector<uint32_t> whole = render_window(owner_, cx, cy);
  std::vector<uint32_t> button = render_window(push, bx, by);
  ASSERT_EQ(bx, 40);
  ASSERT_EQ(by, 14);
  // Rows run from the top: the button's rows lie 10 above the owner's bottom.
  for (LONG y = 0; y < by; ++y)
    for (LONG x = 0; x < bx; ++x)
      ASSERT_EQ(whole[size_t(cy - 1 - (10 + y)) * size_t(cx) + size_t(10 + x)],
                button[size_t(by - 1 - y) * size_t(bx) + size_t(x)])
          << x << "," << y;
}

}  // namespace
}  // namespace pmtest
