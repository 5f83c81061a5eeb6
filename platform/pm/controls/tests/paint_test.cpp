// What each control draws when it paints: checked on the recorded display
// list (what is drawn where), not on pixels.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "control_test_util.h"
#include "os2/pm_res.h"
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

// How far a text advances in the system font, as GPI measures it.
LONG advance(HWND hwnd, const std::string& text) {
  HPS hps = WinGetPS(hwnd);
  POINTL box[TXTBOX_COUNT] = {};
  GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.data()), TXTBOX_COUNT, box);
  WinReleasePS(hps);
  return box[TXTBOX_CONCAT].x;
}

// The pels a paint sets, as (x, y).
std::vector<std::pair<LONG, LONG>> pels(const std::vector<std::string>& ops) {
  std::vector<std::pair<LONG, LONG>> out;
  long x, y;
  for (const auto& s : ops)
    if (std::sscanf(s.c_str(), "pel (%ld,%ld)", &x, &y) == 2) out.emplace_back(LONG(x), LONG(y));
  return out;
}

TEST_F(PaintTest, StaticTextAlignsAndBreaksAtWords) {
  HWND left = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP, 10, "Name", nullptr, 100, 16);
  HWND right = make(WC_STATIC, SS_TEXT | DT_RIGHT | DT_TOP, 11, "Name", nullptr, 100, 16);
  // 56 pels: "one two" (47) fits, "three four" (60) does not.
  HWND wrap = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, 12, "one two three four", nullptr, 56, 64);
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
  // The title breaks the top line only where it stands: the line goes on
  // right of it, in the same colour as at the left corner.
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> pels = render_window(g, cx, cy);
  ASSERT_EQ(cx, 100);
  const size_t row = size_t(cy - 1 - 51) * size_t(cx);
  EXPECT_EQ(pels[row + 90], pels[row + 2]);
  EXPECT_NE(pels[row + 90], pels[row + 90 - size_t(cx)]);  // not the background above it
}

// Enabling or disabling a scroll bar redraws it: its arrows grey and its
// thumb gone while it is disabled (a graph window disables its frame's bars
// as the graph comes to fit), with nothing but the change asking for the
// paint.
TEST_F(PaintTest, AScrollBarRedrawsWhenEnabledOrDisabled) {
  HWND sb = make(WC_SCROLLBAR, SBS_VERT, 71, nullptr, nullptr, 10, 120);
  send(sb, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 10));
  send(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(25, 100));
  struct Look {
    LONG arrows;
    size_t buttons;  // button-coloured fills: two arrow buttons, and the thumb when shown
  };
  auto look = [&] {
    WinUpdateWindow(sb);
    std::vector<RecOp> ops = window_ops(sb);
    Look l{-1, 0};
    for (const RecOp& op : ops) {
      if (op.kind == "line" && l.arrows == -1) l.arrows = op.color;
      if (op.kind == "fill" && op.control == SYSCLR_BUTTONMIDDLE) ++l.buttons;
    }
    return l;
  };
  const struct {
    BOOL enable;
    LONG arrows;
    size_t buttons;
  } steps[] = {{TRUE, SYSCLR_WINDOWTEXT, 3}, {FALSE, SYSCLR_MENUDISABLEDTEXT, 2}, {TRUE, SYSCLR_WINDOWTEXT, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.enable ? "enabled" : "disabled");
    WinEnableWindow(sb, step.enable);
    const Look l = look();
    EXPECT_EQ(l.arrows, step.arrows);
    EXPECT_EQ(l.buttons, step.buttons);
  }
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// A shown control that grows paints the part it did not cover before: all
// of it when it had no size (a status field shown again, a frame control
// laid out after its frame was made), the new strip otherwise. One that
// shrinks paints nothing.
TEST_F(PaintTest, AControlThatGrowsPaintsWhatItDidNotCover) {
  HWND s = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP, 12, "Zoom", nullptr, 0, 0);
  WinUpdateWindow(s);
  struct Step {
    LONG cx, cy;
    std::vector<std::string> causes;  // each paint's rectangle
  };
  const Step steps[] = {
      {60, 16, {"(0,0)-(60,16)"}},
      {100, 16, {"(60,0)-(100,16)"}},
      {100, 20, {"(0,16)-(100,20)"}},
      {50, 10, {}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.cx) + "x" + std::to_string(st.cy));
    clear_recording();
    WinSetWindowPos(s, 0, 0, 0, st.cx, st.cy, SWP_SIZE);
    WinUpdateWindow(s);
    std::vector<std::string> causes;
    for (const PaintLogEntry& e : paint_log())
      if (e.hwnd == s)
        causes.push_back("(" + std::to_string(e.update.xLeft) + "," + std::to_string(e.update.yBottom) + ")-(" +
                         std::to_string(e.update.xRight) + "," + std::to_string(e.update.yTop) + ")");
    EXPECT_EQ(causes, st.causes);
  }
  std::vector<RecOp> shown = window_ops(s);
  EXPECT_NE(find_text(shown, "Zoom"), nullptr);
}

// A check box paints as soon as it changes only where it can be seen: under
// a hidden parent, one whose updates are off, or on a notebook page that is
// not on top, it paints once the parent shows (the page turns up).
TEST_F(PaintTest, AControlPaintsAtOnceOnlyWhereItCanBeSeen) {
  HWND book = 0;
  ULONG back_page = 0;
  struct Case {
    const char* name;
    std::function<void(HWND)> hide, show;
  };
  const Case cases[] = {
      {"shown", [](HWND) {}, [](HWND) {}},
      {"hidden", [](HWND p) { WinShowWindow(p, FALSE); }, [](HWND p) { WinShowWindow(p, TRUE); }},
      {"updates off", [](HWND p) { WinEnableWindowUpdate(p, FALSE); },
       [](HWND p) { WinEnableWindowUpdate(p, TRUE); }},
      {"page not on top",
       [&](HWND p) {
         book = make(WC_NOTEBOOK, 0, 40, nullptr, nullptr, 300, 200);
         WinSendMsg(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST));
         back_page = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST)));
         WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(back_page), MPFROMHWND(p));
       },
       [&](HWND) { WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(back_page), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND parent = make(WC_STATIC, SS_TEXT, 30, nullptr, nullptr, 200, 100);
    HWND box = WinCreateWindow(parent, WC_BUTTON, "~Listing", WS_VISIBLE | BS_CHECKBOX, 4, 4, 120, 20, parent,
                               HWND_TOP, 31, nullptr, nullptr);
    WinUpdateWindow(parent);
    WinUpdateWindow(box);
    c.hide(parent);
    auto box_painted = [&] {
      driver_.wait_idle();
      for (const PaintLogEntry& e : paint_log())
        if (e.hwnd == box) return true;
      return false;
    };
    clear_recording();
    WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    EXPECT_EQ(box_painted(), std::string(c.name) == "shown");
    clear_recording();
    c.show(parent);
    EXPECT_EQ(box_painted(), std::string(c.name) != "shown");
    EXPECT_TRUE(WinIsWindowVisible(box));
    WinDestroyWindow(book ? book : parent);
    book = 0;
  }
}

// A check box that changed while it could not be seen paints once it can, and
// once only, whichever way it comes into sight: its parent shown or moved
// into a shown window, updates turned back on, by this thread or another.
TEST_F(PaintTest, AControlThatWaitedPaintsOnceItCanBeSeen) {
  HWND parent = 0, box = 0;
  auto from_another_thread = [&](std::function<void()> f) {
    std::atomic<bool> done{false};
    std::thread other([&] {
      HAB hab = WinInitialize(0);
      f();
      WinTerminate(hab);
      done = true;
    });
    while (!done) driver_.wait_idle();
    other.join();
  };
  struct Case {
    const char* name;
    std::function<void()> hide, show;
  };
  const Case cases[] = {
      {"shown again", [&] { WinShowWindow(parent, FALSE); }, [&] { WinShowWindow(parent, TRUE); }},
      {"shown again by another thread", [&] { WinShowWindow(parent, FALSE); },
       [&] { from_another_thread([&] { WinShowWindow(parent, TRUE); }); }},
      {"updates on by another thread", [&] { WinEnableWindowUpdate(parent, FALSE); },
       [&] { from_another_thread([&] { WinEnableWindowUpdate(parent, TRUE); }); }},
      {"updates on under a parent shown meanwhile",
       [&] {
         WinEnableWindowUpdate(parent, FALSE);
         WinShowWindow(owner_, FALSE);
       },
       [&] {
         WinShowWindow(owner_, TRUE);
         WinEnableWindowUpdate(parent, TRUE);
       }},
      {"moved from a hidden window", [&] { WinShowWindow(parent, FALSE); },
       [&] { WinSetParent(box, owner_, TRUE); }},
      {"moved from an object window", [&] { WinSetParent(box, HWND_OBJECT, FALSE); },
       [&] { WinSetParent(box, parent, TRUE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent = make(WC_STATIC, SS_TEXT, 30, nullptr, nullptr, 200, 100);
    box = WinCreateWindow(parent, WC_BUTTON, "~Listing", WS_VISIBLE | BS_CHECKBOX, 4, 4, 120, 20, parent,
                          HWND_TOP, 31, nullptr, nullptr);
    driver_.wait_idle();
    c.hide();
    WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(0), nullptr);
    driver_.wait_idle();
    clear_recording();
    c.show();
    driver_.wait_idle();
    int paints = 0;
    for (const PaintLogEntry& e : paint_log()) paints += e.hwnd == box;
    EXPECT_EQ(paints, 1);
    EXPECT_TRUE(WinIsWindowVisible(box));
    WinDestroyWindow(box);
    WinDestroyWindow(parent);
  }
}

// Enabling or disabling a button redraws it, its text greyed while it is
// disabled: nothing but the change asks for the paint.
TEST_F(PaintTest, AButtonRedrawsItsTextWhenEnabledOrDisabled) {
  HWND push = make(WC_BUTTON, BS_PUSHBUTTON, 23, "~Unload", nullptr, 60, 14);
  auto text_colour = [&] {
    WinUpdateWindow(push);
    std::vector<RecOp> ops = window_ops(push);
    const RecOp* t = find_text(ops, "Unload");
    return t ? t->color : -1;
  };
  EXPECT_EQ(text_colour(), SYSCLR_WINDOWTEXT);
  WinEnableWindow(push, FALSE);
  EXPECT_EQ(text_colour(), SYSCLR_MENUDISABLEDTEXT);
  WinEnableWindow(push, TRUE);
  EXPECT_EQ(text_colour(), SYSCLR_WINDOWTEXT);
}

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
  // The square is filled in the field colour; disabled, in the dialog's grey
  // like a disabled field, its cross and text grey.
  auto square = [](const std::vector<std::string>& ops) {
    auto f = std::find_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("fill (0,2) (12,14) ", 0) == 0; });
    return f == ops.end() ? std::string("none") : f->substr(19);
  };
  EXPECT_EQ(square(paint(check)), std::to_string(SYSCLR_ENTRYFIELD));
  WinEnableWindow(check, FALSE);
  EXPECT_EQ(square(paint(check)), std::to_string(SYSCLR_DIALOGBACKGROUND));
  WinEnableWindow(check, TRUE);

  HWND radio = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 22, "One", nullptr, 80, 16);
  auto fills = [](const std::vector<std::string>& ops) {
    return std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("box", 0) == 0 && s.back() == '1'; });
  };
  EXPECT_EQ(fills(paint(radio)), 0);
  send(radio, BM_SETCHECK, MPFROMSHORT(1));
  EXPECT_EQ(fills(paint(radio)), 1);  // the dot
  // The mark is a circle, not a check box's square: the outline crosses the
  // middle of its left side and leaves its corners.
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> pels = render_window(radio, cx, cy);
  ASSERT_EQ(cy, 16);
  auto at = [&](LONG x, LONG y) { return pels[size_t(cy - 1 - y) * size_t(cx) + size_t(x)]; };
  const uint32_t back = at(40, 0);
  EXPECT_NE(at(0, 8), back);
  EXPECT_EQ(at(0, 2), back);
  EXPECT_EQ(at(11, 13), back);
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
  // The selection and the cursor stand where the characters' advances put them.
  std::string whole = text_op(ops, "hello"), part = text_op(ops, "el");
  LONG x0 = std::stol(whole.substr(whole.find('(') + 1));
  EXPECT_EQ(std::stol(part.substr(part.find('(') + 1)), x0 + advance(e, "h")) << dump(ops);
  auto bar = std::find_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; });
  ASSERT_NE(bar, ops.end());
  // The bar a pel before the boundary, clear of the next letter's first column.
  EXPECT_EQ(std::stol(bar->substr(bar->find('(') + 1)), x0 + advance(e, "hel") - 1) << dump(ops);

  // A text longer than the field shows the longest tail that fits its 56
  // pels when the cursor is at the end: narrow letters take less room.
  const std::string text = "MMMMMMMMMMiiiiiiiiii";
  HWND narrow = make(WC_ENTRYFIELD, ES_MARGIN, 31, text.c_str(), nullptr, 60, 20);
  WinSetFocus(HWND_DESKTOP, narrow);
  send(narrow, EM_SETSEL, MPFROM2SHORT(20, 20));
  size_t from = text.size();
  while (from > 0 && advance(narrow, text.substr(from - 1)) <= 56) --from;
  ops = paint(narrow);
  EXPECT_NE(text_op(ops, text.substr(from)), "") << dump(ops);
  EXPECT_GT(text.size() - from, 7u) << "more than the 7 characters of the average width";
}

TEST_F(PaintTest, ListRowsFromTheTopWithTheSelectionHighlighted) {
  HWND lb = make(WC_LISTBOX, 0, 40, nullptr, nullptr, 100, 40);  // room for two full rows and a part
  for (const char* s : {"alpha", "beta", "gamma", "delta"}) send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
  send(lb, LM_SETTOPINDEX, MPFROMSHORT(1));
  send(lb, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  auto ops = paint(lb);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"beta\"", "\"gamma\"", "\"delta\""})) << dump(ops);
  // Each row is filled before its text, the selected one in the highlight colour.
  EXPECT_TRUE(has(ops, "fill (1,23) (83,39) " + std::to_string(SYSCLR_ENTRYFIELD))) << dump(ops);
  EXPECT_TRUE(has(ops, "fill (1,7) (83,23) SYSCLR_HILITEBACKGROUND")) << dump(ops);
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
  // The shown list is a window of its own below the field.
  send(cb, CBM_SHOWLIST, MPFROMSHORT(TRUE));
  EXPECT_EQ(texts(paint(cb)), (std::vector<std::string>{"\"green\""}));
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

// The value stands where the spin button's style puts it in its field: at
// the left by default and with SPBS_JUSTLEFT, against the arrows with
// SPBS_JUSTRIGHT, in the middle with SPBS_JUSTCENTER.
TEST_F(PaintTest, SpinButtonAlignsItsValueByItsStyle) {
  const struct {
    ULONG style;
    const char* where;
  } cases[] = {{0, "left"}, {SPBS_JUSTLEFT, "left"}, {SPBS_JUSTRIGHT, "right"}, {SPBS_JUSTCENTER, "centre"}};
  USHORT id = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    HWND sp = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_NUMERICONLY | c.style, id++, nullptr, nullptr, 100, 20);
    send(sp, SPBM_SETLIMITS, MPFROMLONG(999), MPFROMLONG(0));
    send(sp, SPBM_SETCURRENTVALUE, MPFROMLONG(128));
    WinInvalidateRect(sp, nullptr, FALSE);
    WinUpdateWindow(sp);
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> pels = render_window(sp, cx, cy);
    ASSERT_EQ(cx, 100);
    // The field is all but the arrows' 14 pels; inside its outline, the
    // value's ink is the window-text black.
    const LONG field = cx - 14;
    LONG first = -1, last = -1;
    for (LONG x = 1; x < field - 1; ++x)
      for (LONG y = 1; y < cy - 1; ++y)
        if ((pels[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF) == 0) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    ASSERT_GE(first, 0) << "no value drawn";
    const LONG left_room = first, right_room = field - 1 - last;
    if (std::string(c.where) == "left") {
      EXPECT_LT(left_room, right_room);
    } else if (std::string(c.where) == "right") {
      EXPECT_LT(right_room, left_room);
    } else {
      EXPECT_LE(std::abs(left_room - right_room), 3);
    }
    WinDestroyWindow(sp);
  }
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

// A disabled slider looks disabled, as the window shows it: its shaft is
// left hollow on the dialog's colour inside an outline of the disabled
// colour, where an enabled one's is filled with the shaft's shadow; its arm
// is outlined in the disabled colour. Enabling it again brings the enabled
// look back.
TEST_F(PaintTest, ADisabledSliderLooksDisabled) {
  SLDCDATA cd{sizeof cd, 17, 0, 0, 0};
  HWND sl = make(WC_SLIDER, SLS_HORIZONTAL, 61, nullptr, &cd, 112, 30);  // shaft (6,12)-(106,18), arm (50,7)-(62,23)
  send(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(50));
  // The system's scheme: shadow, button edges and disabled text mid grey,
  // the dialog's background light grey.
  const struct {
    BOOL enable;
    uint32_t shaft, outline;  // inside the shaft; the shaft's and the arm's outlines
  } looks[] = {{TRUE, 0x808080, 0x808080}, {FALSE, 0xCCCCCC, 0x808080}, {TRUE, 0x808080, 0x808080}};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.enable ? "enabled" : "disabled");
    WinEnableWindow(sl, look.enable);
    WinUpdateWindow(sl);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> pels = render_window(sl, cx, cy);
    ASSERT_EQ(cx, 112);
    ASSERT_EQ(cy, 30);
    // (x, y) from the bottom left, as the control draws.
    auto at = [&](LONG x, LONG y) { return pels[size_t(cy - 1 - y) * size_t(cx) + size_t(x)] & 0xFFFFFF; };
    std::map<uint32_t, int> inside;
    for (LONG y = 13; y < 17; ++y)
      for (LONG x = 7; x < 105; ++x)
        if (x < 49 || x > 62) ++inside[at(x, y)];
    EXPECT_EQ(inside, (std::map<uint32_t, int>{{look.shaft, 4 * (42 + 42)}}));
    const std::pair<LONG, LONG> outline[] = {{6, 12}, {30, 12}, {105, 17}, {50, 7}, {61, 22}, {50, 15}};
    for (const auto& [x, y] : outline) EXPECT_EQ(at(x, y), look.outline) << x << "," << y;
  }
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
  // Each level a step in, after the column of the expand/collapse buttons.
  EXPECT_EQ(text_op(ops, "root").substr(0, 11), "text (18,88") << dump(ops);
  EXPECT_EQ(text_op(ops, "child").substr(0, 11), "text (34,72");  // on the second row's baseline
  EXPECT_TRUE(has(ops, "fill (32,68) (200,84) SYSCLR_HILITEBACKGROUND")) << dump(ops);
  EXPECT_TRUE(has(ops, "line (8,76) (31,76)")) << dump(ops);  // the tree line to the child
  EXPECT_TRUE(has(ops, "line (8,76) (8,87)")) << dump(ops);   // and up to the root's button
  // The root's button: a box with a minus while open, a plus once closed;
  // the child has none.
  auto button = [&](const std::vector<std::string>& o) {
    std::string out;
    if (!has(o, "box (4,88) (12,96) 0x2")) return std::string("no box");
    if (has(o, "line (6,92) (10,92)")) out += "-";
    if (has(o, "line (8,90) (8,94)")) out += "|";
    return out;
  };
  EXPECT_EQ(button(ops), "-") << dump(ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& o) { return o.rfind("box (", 0) == 0; }), 1)
      << dump(ops);
  send(h, CM_COLLAPSETREE, MPFROMP(root));
  ops = paint(h);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"root\""})) << dump(ops);
  EXPECT_EQ(button(ops), "-|") << dump(ops);
}

// A list box draws its rows in the font its PP_FONTNAMESIZE names, so a
// list in System Monospaced lines its columns up.
TEST_F(PaintTest, ListBoxRowsInItsOwnFont) {
  HWND list = make(WC_LISTBOX, 0, 96, nullptr, nullptr, 120, 60);
  for (PCSZ s : {"Files:    12", "Classes: 345", "Lines:  6789"})
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
  auto faces = [&] {
    WinInvalidateRect(list, nullptr, FALSE);
    WinUpdateWindow(list);
    std::vector<std::string> out;
    for (const RecOp& op : ops_of_kind(window_ops(list), "text")) out.push_back(op.text + "|" + op.font_face);
    return out;
  };
  EXPECT_EQ(faces(), (std::vector<std::string>{"Files:    12|System Proportional", "Classes: 345|System Proportional",
                                               "Lines:  6789|System Proportional"}));
  const char font[] = "10.System Monospaced";
  ASSERT_TRUE(WinSetPresParam(list, PP_FONTNAMESIZE, sizeof font, const_cast<char*>(font)));
  EXPECT_EQ(faces(), (std::vector<std::string>{"Files:    12|System Monospaced", "Classes: 345|System Monospaced",
                                               "Lines:  6789|System Monospaced"}));
  WinDestroyWindow(list);
}

TEST_F(PaintTest, NotebookTabsAndTopPage) {
  // Major tabs along the top (80 x 24 until set), the back pages at the
  // bottom right, the binding at the left: the sheet is (8,7)-(193,96).
  HWND book = make(WC_NOTEBOOK, BKS_MAJORTABTOP, 95, nullptr, nullptr, 200, 120);
  ULONG a = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST));
  ULONG b = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_STATUSTEXTON, BKA_LAST));
  send(book, BKM_SETTABTEXT, MPFROMLONG(a), MPFROMP("One"));
  send(book, BKM_SETTABTEXT, MPFROMLONG(b), MPFROMP("T~wo"));  // a mnemonic: drawn without its ~
  send(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(b), MPFROMP("Page 2"));
  auto ops = paint(book);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"One\"", "\"Two\""})) << dump(ops);
  send(book, BKM_TURNTOPAGE, MPFROMLONG(b));
  ops = paint(book);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"One\"", "\"Two\"", "\"Page 2\""})) << dump(ops);
  // The top page's tab (the second, from 88) is drawn in the page colour and
  // reaches down over the sheet's top edge (95), which it opens.
  auto page = fills_in(ops, std::to_string(SYSCLR_PAGEBACKGROUND));
  EXPECT_NE(std::find(page.begin(), page.end(), "(88,95) (168,120)"), page.end()) << dump(ops);
  EXPECT_NE(std::find(page.begin(), page.end(), "(89,95) (167,96)"), page.end()) << dump(ops);
  auto other = fills_in(ops, std::to_string(SYSCLR_DIALOGBACKGROUND));
  EXPECT_NE(std::find(other.begin(), other.end(), "(8,96) (88,120)"), other.end()) << dump(ops);
  // A page without a tab goes on the section before it: that tab stays open.
  ULONG c = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST));
  send(book, BKM_TURNTOPAGE, MPFROMLONG(c));
  ops = paint(book);
  page = fills_in(ops, std::to_string(SYSCLR_PAGEBACKGROUND));
  EXPECT_NE(std::find(page.begin(), page.end(), "(89,95) (167,96)"), page.end()) << dump(ops);
  // The page area stands on the status row (24 pels: the page-turn arrows
  // of 20 and their margins) at the foot of the sheet (8).
  RECTL area{0, 0, 200, 120};
  send(book, BKM_CALCPAGERECT, MPFROMP(&area), MPFROMSHORT(TRUE));
  EXPECT_EQ(area.yBottom, 8 + 24);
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

namespace pmtest {
namespace {

// An owner that draws list items: it keeps each WM_DRAWITEM it gets and, when
// it answers TRUE, fills the item's rectangle in red with the list's PS.
struct DrawnItem {
  LONG index;
  ULONG state, old_state;
  RECTL rect;
  ULONG_PTR handle;
  bool has_ps;
};
std::vector<DrawnItem> g_drawn;
BOOL g_owner_draws = TRUE;

MRESULT EXPENTRY drawing_owner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_DRAWITEM) {
    auto* oi = static_cast<POWNERITEM>(mp2);
    g_drawn.push_back(DrawnItem{oi->idItem, oi->fsState, oi->fsStateOld, oi->rclItem, oi->hItem, oi->hps != 0});
    if (g_owner_draws) WinFillRect(oi->hps, &oi->rclItem, CLR_RED);
    return MRFROMSHORT(g_owner_draws);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class OwnerDrawTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    g_drawn.clear();
    g_owner_draws = TRUE;
    WinRegisterClass(hab_, "ItemDrawer", drawing_owner, 0, 0);
    drawer_ = WinCreateWindow(HWND_OBJECT, "ItemDrawer", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  }
  void TearDown() override {
    WinDestroyWindow(drawer_);
    PaintTest::TearDown();
  }
  // A list of 40 x 40 (two full rows of 16 and part of a third) owned by the drawer.
  HWND list(ULONG style) {
    HWND lb = WinCreateWindow(owner_, WC_LISTBOX, nullptr, style | WS_VISIBLE, 10, 10, 100, 40, drawer_, HWND_TOP,
                              44, nullptr, nullptr);
    for (const char* s : {"alpha", "beta", "gamma", "delta"}) send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
    send(lb, LM_SETITEMHANDLE, MPFROMSHORT(1), MPFROMLONG(0xBEEF));
    g_drawn.clear();
    return lb;
  }
  // The operations drawn outside a paint (through WinGetPS).
  std::vector<std::string> drawn_outside_paint(HWND h) {
    std::vector<std::string> out;
    for (const RecList& l : recorded_lists_for(h))
      if (l.kind == "getps")
        for (const RecOp& op : l.ops) out.push_back(format_op(op, false));
    return out;
  }
  HWND drawer_ = 0;
};

std::string red_fill(const RECTL& r) {
  return "fill (" + std::to_string(r.xLeft) + "," + std::to_string(r.yBottom) + ") (" + std::to_string(r.xRight) +
         "," + std::to_string(r.yTop) + ") CLR_RED";
}

TEST_F(OwnerDrawTest, TheOwnerDrawsEachShownItemOrLeavesItToTheList) {
  HWND lb = list(LS_OWNERDRAW);
  send(lb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  g_drawn.clear();
  auto ops = paint(lb);
  // The three rows that show, each with its rectangle, state and handle.
  ASSERT_EQ(g_drawn.size(), 3u);
  // Inside the border, left of the scroll bar.
  const LONG want_top[] = {39, 23, 7};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_drawn[i].index, LONG(i));
    EXPECT_TRUE(g_drawn[i].has_ps);
    EXPECT_EQ(g_drawn[i].rect.yTop, want_top[i]);
    EXPECT_EQ(g_drawn[i].rect.yBottom, want_top[i] - 16);
    EXPECT_EQ(g_drawn[i].rect.xLeft, 1);
    EXPECT_EQ(g_drawn[i].rect.xRight, 83);
    EXPECT_EQ(g_drawn[i].state, i == 1 ? 1u : 0u);
    EXPECT_EQ(g_drawn[i].old_state, g_drawn[i].state);  // a whole item, not an emphasis change
  }
  EXPECT_EQ(g_drawn[1].handle, 0xBEEFu);
  // What the owner drew lands in the list's paint; the list adds no text.
  EXPECT_TRUE(has(ops, red_fill(g_drawn[0].rect))) << dump(ops);
  EXPECT_TRUE(texts(ops).empty()) << dump(ops);

  // Answered FALSE, the list draws the items itself, the selection highlighted.
  g_owner_draws = FALSE;
  g_drawn.clear();
  ops = paint(lb);
  EXPECT_EQ(g_drawn.size(), 3u);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"alpha\"", "\"beta\"", "\"gamma\""})) << dump(ops);
  EXPECT_TRUE(has(ops, "fill (1,7) (83,23) SYSCLR_HILITEBACKGROUND")) << dump(ops);

  // A plain list never asks.
  HWND plain = list(0);
  paint(plain);
  EXPECT_TRUE(g_drawn.empty());
}

TEST_F(OwnerDrawTest, OwnerDrawnRowsAreAsHighAsSet) {
  HWND lb = list(LS_OWNERDRAW);
  send(lb, LM_SETITEMHEIGHT, MPFROMLONG(20));
  g_drawn.clear();
  paint(lb);
  ASSERT_EQ(g_drawn.size(), 2u);
  EXPECT_EQ(g_drawn[1].rect.yTop, 19);
  EXPECT_EQ(g_drawn[1].rect.yBottom, -1);
}

TEST_F(OwnerDrawTest, ASelectionChangeAsksForTheEmphasisOfTheItemsThatChanged) {
  HWND lb = list(LS_OWNERDRAW);
  send(lb, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  paint(lb);  // nothing left to paint
  g_drawn.clear();
  clear_recording();
  send(lb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  // Item 0 loses the selection and item 1 gains it, each told old and new.
  ASSERT_EQ(g_drawn.size(), 2u);
  EXPECT_EQ(g_drawn[0].index, 0);
  EXPECT_EQ(g_drawn[0].old_state, 1u);
  EXPECT_EQ(g_drawn[0].state, 0u);
  EXPECT_EQ(g_drawn[1].index, 1);
  EXPECT_EQ(g_drawn[1].old_state, 0u);
  EXPECT_EQ(g_drawn[1].state, 1u);
  EXPECT_TRUE(has(drawn_outside_paint(lb), red_fill(g_drawn[1].rect)));
  // No repaint follows: the owner has drawn the change.
  g_drawn.clear();
  WinUpdateWindow(lb);
  EXPECT_TRUE(g_drawn.empty());

  // Left to the list, it draws both items itself, the selected one highlighted.
  g_owner_draws = FALSE;
  clear_recording();
  send(lb, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  auto ops = drawn_outside_paint(lb);
  EXPECT_TRUE(has(ops, "fill (1,23) (83,39) SYSCLR_HILITEBACKGROUND")) << dump(ops);
  EXPECT_TRUE(has(ops, "fill (1,7) (83,23) " + std::to_string(SYSCLR_ENTRYFIELD))) << dump(ops);  // item 1 off
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"alpha\"", "\"beta\""})) << dump(ops);
}

TEST_F(PaintTest, AFocusedListFramesItsCursoredItem) {
  HWND lb = make(WC_LISTBOX, 0, 40, nullptr, nullptr, 100, 40);
  for (const char* s : {"alpha", "beta", "gamma"}) send(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
  send(lb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  // A dotted frame round the row (1,7)-(82,22): alternate pels from its corner.
  const std::string frame = "pel (1,7)";
  EXPECT_TRUE(pels(paint(lb)).empty());
  WinSetFocus(HWND_DESKTOP, lb);
  auto ops = paint(lb);
  EXPECT_TRUE(has(ops, frame)) << dump(ops);
  auto dots = pels(ops);
  for (auto p : {std::pair<LONG, LONG>{3, 7}, {81, 7}, {82, 8}, {82, 10}})
    EXPECT_NE(std::find(dots.begin(), dots.end(), p), dots.end()) << p.first << "," << p.second;
  for (auto p : {std::pair<LONG, LONG>{2, 7}, {4, 7}, {82, 7}, {82, 9}})
    EXPECT_EQ(std::find(dots.begin(), dots.end(), p), dots.end()) << p.first << "," << p.second;
  for (auto [x, y] : dots) EXPECT_TRUE(x == 1 || x == 82 || y == 7 || y == 22) << x << "," << y;
  // Drawn after the row, so the highlight does not cover it.
  EXPECT_GT(std::find(ops.begin(), ops.end(), frame) - ops.begin(),
            std::find(ops.begin(), ops.end(), "fill (1,7) (83,23) SYSCLR_HILITEBACKGROUND") - ops.begin());
  WinSetFocus(HWND_DESKTOP, owner_);
  EXPECT_FALSE(has(paint(lb), frame));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The outlines drawn (box ... 0x2), as "(x,y) (x,y)".
std::vector<std::string> outlines(const std::vector<std::string>& ops) {
  std::vector<std::string> out;
  for (const auto& s : ops)
    if (s.rfind("box ", 0) == 0 && s.size() > 4 && s.compare(s.size() - 4, 4, " 0x2") == 0)
      out.push_back(s.substr(4, s.size() - 8));
  return out;
}

TEST_F(PaintTest, AFocusedButtonFramesItsText) {
  struct Case {
    ULONG style;
    const char* text;
  };
  for (const Case& c : {Case{BS_PUSHBUTTON, "Apply"}, Case{BS_AUTOCHECKBOX, "Keep"},
                        Case{BS_AUTORADIOBUTTON | WS_GROUP, "One"}}) {
    HWND b = make(WC_BUTTON, c.style, 20, c.text, nullptr, 80, 20);
    auto plain = paint(b);
    EXPECT_TRUE(pels(plain).empty()) << c.text;
    WinSetFocus(HWND_DESKTOP, b);
    auto ops = paint(b);
    EXPECT_EQ(outlines(ops), outlines(plain)) << c.text << "\n" << dump(ops);
    // A dotted frame round the text: from just left of where the text starts
    // to just right of its advance, every other pel along its bottom edge.
    std::string t = text_op(ops, c.text);
    LONG text_x = std::stol(t.substr(t.find('(') + 1));
    auto dots = pels(ops);
    ASSERT_FALSE(dots.empty()) << c.text << "\n" << dump(ops);
    LONG lo = dots[0].first, hi = lo, bottom = dots[0].second;
    for (auto [x, y] : dots) lo = std::min(lo, x), hi = std::max(hi, x), bottom = std::min(bottom, y);
    EXPECT_EQ(lo, text_x - 1) << c.text << "\n" << dump(ops);
    EXPECT_EQ(hi, text_x + advance(b, c.text)) << c.text;
    std::vector<LONG> row;
    for (auto [x, y] : dots)
      if (y == bottom) row.push_back(x);
    std::sort(row.begin(), row.end());
    for (size_t i = 1; i < row.size(); ++i) EXPECT_EQ(row[i] - row[i - 1], 2) << c.text;
    WinSetFocus(HWND_DESKTOP, owner_);
    EXPECT_TRUE(pels(paint(b)).empty()) << c.text;
    WinDestroyWindow(b);
  }
}

TEST_F(PaintTest, MleSelectionAndCursor) {
  HWND mle = make(WC_MLE, 0, 80, nullptr, nullptr, 100, 52);  // three rows of 16
  send(mle, MLM_INSERT, MPFROMP("first\nsecond\nthird"));
  send(mle, MLM_SETSEL, MPFROMLONG(8), MPFROMLONG(15));  // "cond\nth": across a line end
  auto ops = paint(mle);
  // Each line is drawn whole, then its selected part again in the highlight colours.
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"first\"", "\"second\"", "\"cond\"", "\"third\"", "\"th\""}))
      << dump(ops);
  // The selected part starts where its characters are.
  std::string line = text_op(ops, "second"), part = text_op(ops, "cond");
  EXPECT_EQ(std::stol(part.substr(part.find('(') + 1)) - std::stol(line.substr(line.find('(') + 1)),
            advance(mle, "se"));
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("fill", 0) == 0; }), 3) << dump(ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; }), 0);
  // The cursor bar shows with the focus, at the cursor (after "th").
  WinSetFocus(HWND_DESKTOP, mle);
  ops = paint(mle);
  std::vector<std::string> bars;
  for (const auto& s : ops)
    if (s.rfind("line", 0) == 0) bars.push_back(s);
  ASSERT_EQ(bars.size(), 1u) << dump(ops);
  std::string third = text_op(ops, "third");
  LONG x = std::stol(third.substr(third.find('(') + 1)) + advance(mle, "th") - 1;  // a pel before the boundary
  EXPECT_EQ(bars[0].substr(0, 6 + std::to_string(x).size()), "line (" + std::to_string(x)) << dump(ops);

  // With colours of its own (white on blue, as the browser's editor) the
  // selection is those colours swapped, not the system's highlight, which
  // could lie as dark as the field.
  HWND own = make(WC_MLE, 0, 82, nullptr, nullptr, 100, 52);
  send(own, MLM_INSERT, MPFROMP("first\nsecond"));
  send(own, MLM_SETTEXTCOLOR, MPFROMLONG(CLR_WHITE));
  send(own, MLM_SETBACKCOLOR, MPFROMLONG(CLR_BLUE));
  send(own, MLM_SETSEL, MPFROMLONG(8), MPFROMLONG(12));  // "cond"
  ops = paint(own);
  auto fills_in = [&](const std::string& colour) {
    return std::count_if(ops.begin(), ops.end(), [&](const std::string& op) {
      return op.rfind("fill", 0) == 0 && op.size() > colour.size() &&
             op.compare(op.size() - colour.size() - 1, std::string::npos, " " + colour) == 0;
    });
  };
  EXPECT_EQ(fills_in("SYSCLR_HILITEBACKGROUND"), 0) << dump(ops);
  EXPECT_EQ(fills_in(std::to_string(CLR_WHITE)) + fills_in("CLR_WHITE"), 1) << dump(ops);

  // Wrapped, the selection follows the rows it lies on.
  HWND wrapped = make(WC_MLE, MLS_WORDWRAP, 81, nullptr, nullptr, 60, 100);
  send(wrapped, MLM_INSERT, MPFROMP("one two three"));
  send(wrapped, MLM_SETSEL, MPFROMLONG(4), MPFROMLONG(11));  // "two thr"
  EXPECT_EQ(texts(paint(wrapped)), (std::vector<std::string>{"\"one two\"", "\"two\"", "\"three\"", "\"thr\""}));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

BOOL icon_seven(HMODULE, ULONG id) { return id == 7; }
BOOL bitmap_five(HMODULE, ULONG id, PLONG cx, PLONG cy) {
  if (id != 5) return FALSE;
  *cx = 24;
  *cy = 16;
  return TRUE;
}

TEST_F(PaintTest, StaticsDrawTheIconOrBitmapTheirTextNames) {
  static const PMRESOURCEPROVIDER icons{nullptr, nullptr, nullptr, nullptr, icon_seven, nullptr, bitmap_five, nullptr, nullptr};
  PmSetResourceProvider(&icons);
  struct Case {
    ULONG style;
    const char* text;
    std::string want;  // the start of the one image operation; empty: none
  };
  const Case cases[] = {
      {SS_ICON, "#7", "pointer (0,18) (32,50) 0x0 id 7"},            // in the top left corner
      {SS_SYSICON, "#11", "pointer (0,18) (32,50) 0x0 from system id 11"},  // SPTR_ICONINFORMATION
      {SS_BITMAP, "#5", "bitmap (0,34) (24,50)"},                    // at its own size
      {SS_BITMAP, "#6", ""},                                         // no such bitmap
      {SS_ICON, "#8", ""},                                           // no such icon
      {SS_ICON, "seven", ""},                                        // no resource id
      {SS_BITMAP, "#99999999999", ""},                               // out of range
  };
  for (const Case& c : cases) {
    HWND s = make(WC_STATIC, c.style, 10, c.text, nullptr, 60, 50);
    std::vector<std::string> images;
    auto ops = paint(s);
    for (const auto& o : ops)
      if (o.rfind("pointer", 0) == 0 || o.rfind("bitmap", 0) == 0) images.push_back(o);
    if (c.want.empty()) {
      EXPECT_TRUE(images.empty()) << c.text << "\n" << dump(ops);
    } else {
      ASSERT_EQ(images.size(), 1u) << c.text << "\n" << dump(ops);
      EXPECT_EQ(images[0].substr(0, c.want.size()), c.want) << images[0];
      if (c.style == SS_BITMAP) {
        EXPECT_NE(images[0].find("res 5"), std::string::npos) << images[0];
      }
    }
    EXPECT_TRUE(texts(ops).empty());  // the text names the image, it is not shown
    WinDestroyWindow(s);
  }
  // A handle set takes the place of the text's icon.
  HWND s = make(WC_STATIC, SS_ICON, 10, "#7", nullptr, 60, 50);
  send(s, SM_SETHANDLE, MPFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_ICONWARNING, FALSE)));
  auto ops = paint(s);
  EXPECT_TRUE(has(ops, "pointer (0,18) (32,50) 0x0 from system id " + std::to_string(SPTR_ICONWARNING))) << dump(ops);
  PmSetResourceProvider(os2::res::window_system_provider());
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// A record with the caller's data after the core: a size for a number
// column, a date and a time.
struct FileRecord {
  RECORDCORE core;
  ULONG size;
  CDATE date;
  CTIME time;
};

class ContainerViewTest : public PaintTest {
 protected:
  HWND cnr(ULONG attr, ULONG style = CCS_SINGLESEL | CCS_AUTOPOSITION) {
    HWND h = make(WC_CONTAINER, style, 90, nullptr, nullptr, 200, 160);
    set_view(h, attr);
    return h;
  }
  void set_view(HWND h, ULONG attr) {
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = attr;
    send(h, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  }
  FileRecord* add(HWND h, const char* name, ULONG size, HPOINTER icon, FileRecord* parent = nullptr) {
    auto* r = static_cast<FileRecord*>(
        WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(sizeof(FileRecord) - sizeof(RECORDCORE)), MPFROMSHORT(1)));
    r->core.pszIcon = r->core.pszName = r->core.pszText = r->core.pszTree = const_cast<PSZ>(name);
    r->core.hptrIcon = icon;
    r->size = size;
    RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), parent ? &parent->core : nullptr, TRUE,
                    CMA_TOP, 1};
    send(h, CM_INSERTRECORD, MPFROMP(&r->core), MPFROMP(&ri));
    return r;
  }
  RECTL rect_of(HWND h, FileRecord* r) {
    QUERYRECORDRECT q{sizeof q, &r->core, FALSE, CMA_TEXT};
    RECTL rc{};
    send(h, CM_QUERYRECORDRECT, MPFROMP(&rc), MPFROMP(&q));
    return rc;
  }
  static std::vector<std::string> pointers(const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (const auto& s : ops)
      if (s.rfind("pointer", 0) == 0) out.push_back(s);
    return out;
  }
  // How far a text advances in the container's font, as GPI measures it.
  static LONG advance(HWND h, const char* text) {
    HPS hps = WinGetPS(h);
    POINTL box[TXTBOX_COUNT];
    GpiQueryTextBox(hps, LONG(std::strlen(text)), const_cast<PCH>(text), TXTBOX_COUNT, box);
    WinReleasePS(hps);
    return box[TXTBOX_CONCAT].x;
  }
  static LONG x_of(const std::string& op) { return std::stol(op.substr(op.find('(') + 1)); }
  static LONG y_of(const std::string& op) { return std::stol(op.substr(op.find(',') + 1)); }
  HPOINTER file_ = WinQuerySysPointer(HWND_DESKTOP, SPTR_FILE, FALSE);
  HPOINTER folder_ = WinQuerySysPointer(HWND_DESKTOP, SPTR_FOLDER, FALSE);
};

TEST_F(ContainerViewTest, IconViewPutsTheIconAboveTheName) {
  HWND h = cnr(CV_ICON);
  FileRecord* a = add(h, "a.txt", 1, file_);
  FileRecord* b = add(h, "docs", 2, folder_);
  send(h, CM_SETRECORDEMPHASIS, MPFROMP(&b->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  auto ops = paint(h);
  // Each record takes a cell of an icon over a line of text, 48 pixels high
  // and as wide as the widest name with 4 to spare, or the icon, and a gap
  // of 8; the cells run from the top left across.
  const LONG cell = std::max<LONG>(32, std::max(advance(h, "a.txt"), advance(h, "docs")) + 4) + 8;
  const LONG icon_x = (cell - 32) / 2;
  auto pointer = [](LONG x, LONG id) {
    return "pointer (" + std::to_string(x) + ",128) (" + std::to_string(x + 32) + ",160) 0x0 id " + std::to_string(id);
  };
  EXPECT_EQ(pointers(ops), (std::vector<std::string>{pointer(icon_x, SPTR_FILE), pointer(cell + icon_x, SPTR_FOLDER)}))
      << dump(ops);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"a.txt\"", "\"docs\""}));
  // The name is centred under its icon and only the name is highlighted.
  LONG ax = x_of(text_op(ops, "a.txt")), bx = x_of(text_op(ops, "docs"));
  EXPECT_EQ(ax, (cell - advance(h, "a.txt") - 4) / 2 + 2);
  EXPECT_EQ(bx, cell + (cell - advance(h, "docs") - 4) / 2 + 2);
  EXPECT_LT(y_of(text_op(ops, "a.txt")), 128);
  bool highlighted = false;
  for (const auto& s : ops)
    if (s.rfind("fill (", 0) == 0 && s.find("SYSCLR_HILITEBACKGROUND") != std::string::npos) {
      EXPECT_EQ(s.substr(0, 5 + 1 + std::to_string(bx - 2).size()), "fill (" + std::to_string(bx - 2)) << s;
      highlighted = true;
    }
  EXPECT_TRUE(highlighted) << dump(ops);
  // Rectangles and clicks go by the same cells.
  RECTL rb = rect_of(h, b);
  EXPECT_EQ(rb.xLeft, cell);
  EXPECT_EQ(rb.xRight, 2 * cell);
  EXPECT_EQ(rb.yTop, 160);
  EXPECT_EQ(rb.yBottom, 112);
  WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(150, 150), nullptr);  // beside the cells: nothing
  EXPECT_TRUE(b->core.flRecordAttr & CRA_SELECTED);
  WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(20, 150), nullptr);
  EXPECT_TRUE(a->core.flRecordAttr & CRA_SELECTED);

  // The name view puts the icon beside the name.
  set_view(h, CV_NAME);
  ops = paint(h);
  EXPECT_EQ(pointers(ops).front().substr(0, 26), "pointer (0,128) (32,160) 0");
  EXPECT_EQ(x_of(text_op(ops, "a.txt")), 38);
  EXPECT_EQ(rect_of(h, b).yTop, 128);
  // The text view draws no icons; a tree's icon view draws small ones.
  set_view(h, CV_TEXT);
  EXPECT_TRUE(pointers(paint(h)).empty());
  set_view(h, CV_TREE | CV_ICON);
  ops = paint(h);
  // A step in, after the column of the expand/collapse buttons.
  EXPECT_EQ(pointers(ops).front(), "pointer (16,144) (32,160) 0x4 id " + std::to_string(SPTR_FILE)) << dump(ops);
}

// The highlight under a selected icon-view name spans the name as drawn: its
// glyphs' advances and two pels either side, wide letters or narrow.
TEST_F(ContainerViewTest, IconViewHighlightSpansTheNameAsDrawn) {
  for (const char* name : {"WWWW", "illi"}) {
    HWND h = cnr(CV_ICON);
    FileRecord* r = add(h, name, 1, file_);
    add(h, "iiiiiiiiiiii", 2, file_);  // a long name: cells wide enough for either
    send(h, CM_SETRECORDEMPHASIS, MPFROMP(&r->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    auto ops = paint(h);
    LONG x = x_of(text_op(ops, name));
    std::string want = "fill (" + std::to_string(x - 2) + ",";
    auto fill = std::find_if(ops.begin(), ops.end(), [](auto& s) {
      return s.rfind("fill (", 0) == 0 && s.find("SYSCLR_HILITEBACKGROUND") != std::string::npos;
    });
    ASSERT_NE(fill, ops.end()) << dump(ops);
    EXPECT_EQ(fill->substr(0, want.size()), want) << name << ": " << dump(ops);
    std::string right = fill->substr(fill->find(") (") + 3);
    EXPECT_EQ(std::stol(right), x - 2 + advance(h, name) + 4) << name << ": " << *fill;
    WinDestroyWindow(h);
  }
}

// Without automatic positioning the icon view puts each record at its
// ptlIcon, and CM_ARRANGE gives the records the grid's places; a flowed name
// view fills columns from the top. The arrow keys follow the arrangement.
TEST_F(ContainerViewTest, RecordsLieWhereTheViewArrangesThem) {
  HWND h = cnr(CV_ICON, CCS_SINGLESEL);
  std::vector<FileRecord*> recs;
  for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}) recs.push_back(add(h, name, 0, file_));
  recs[1]->core.ptlIcon = POINTL{100, 20};
  // Cells: 32 (the icon is wider than "r1") + 8 wide, 48 high.
  RECTL r1 = rect_of(h, recs[1]);
  EXPECT_EQ(r1.xLeft, 100);
  EXPECT_EQ(r1.yBottom, 20);
  EXPECT_EQ(r1.xRight, 140);
  EXPECT_EQ(r1.yTop, 68);
  WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(110, 30), nullptr);
  EXPECT_TRUE(recs[1]->core.flRecordAttr & CRA_SELECTED);
  auto ops = paint(h);
  EXPECT_EQ(pointers(ops)[1], "pointer (104,36) (136,68) 0x0 id " + std::to_string(SPTR_FILE)) << dump(ops);
  // Arranged: five cells of 40 to a row of 200, from the top left.
  send(h, CM_ARRANGE);
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i]->core.ptlIcon.x, LONG(i % 5) * 40) << i;
    EXPECT_EQ(recs[i]->core.ptlIcon.y, 160 - LONG(i / 5 + 1) * 48) << i;
  }

  // The same records in an arranged container: Down goes a row, Right a record.
  HWND grid = cnr(CV_ICON);
  std::vector<FileRecord*> cells;
  for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}) cells.push_back(add(grid, name, 0, file_));
  EXPECT_EQ(rect_of(grid, cells[6]).xLeft, 40);
  EXPECT_EQ(rect_of(grid, cells[6]).yTop, 112);
  send(grid, CM_SETRECORDEMPHASIS, MPFROMP(&cells[0]->core), MPFROM2SHORT(TRUE, CRA_CURSORED));
  WinSetFocus(HWND_DESKTOP, grid);
  driver_.key(VK_DOWN);
  driver_.key(VK_RIGHT);
  driver_.wait_idle();
  EXPECT_TRUE(cells[6]->core.flRecordAttr & CRA_CURSORED);

  // Flowed names: 32-pixel lines, five to a column of 160; columns as wide
  // as the icon, a gap, the widest name and a gap (32 + 4 + name + 8).
  set_view(grid, CV_NAME | CV_FLOW);
  LONG widest = 0;
  for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}) widest = std::max(widest, advance(grid, name));
  RECTL r5 = rect_of(grid, cells[5]);
  EXPECT_EQ(r5.xLeft, 32 + 4 + widest + 8);
  EXPECT_EQ(r5.yTop, 160);
  EXPECT_EQ(rect_of(grid, cells[4]).yBottom, 0);
  ops = paint(grid);
  EXPECT_EQ(x_of(text_op(ops, "r5")), r5.xLeft + 36 + 2) << dump(ops);
  send(grid, CM_SETRECORDEMPHASIS, MPFROMP(&cells[1]->core), MPFROM2SHORT(TRUE, CRA_CURSORED));
  driver_.key(VK_RIGHT);
  driver_.wait_idle();
  EXPECT_TRUE(cells[6]->core.flRecordAttr & CRA_CURSORED);
  WinSendMsg(grid, WM_BUTTON1DOWN, MPFROM2SHORT(r5.xLeft + 10, 100), nullptr);  // column 2, row 2
  EXPECT_TRUE(cells[6]->core.flRecordAttr & CRA_SELECTED);
}

TEST_F(ContainerViewTest, DetailViewShowsTitledColumnsOfTheRecordsData) {
  HWND h = cnr(CV_DETAIL | CA_DETAILSVIEWTITLES);
  auto* f = static_cast<PFIELDINFO>(WinSendMsg(h, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), nullptr));
  PFIELDINFO icon = f, name = icon->pNextFieldInfo, size = name->pNextFieldInfo, date = size->pNextFieldInfo,
             stray = date->pNextFieldInfo;
  icon->flData = CFA_BITMAPORICON;
  icon->offStruct = offsetof(RECORDCORE, hptrIcon);
  name->flData = CFA_STRING | CFA_LEFT | CFA_SEPARATOR;
  name->flTitle = CFA_LEFT | CFA_HORZSEPARATOR;
  name->pTitleData = const_cast<PSZ>("Name");
  name->offStruct = offsetof(RECORDCORE, pszIcon);
  size->flData = CFA_ULONG | CFA_RIGHT;
  size->flTitle = CFA_RIGHT;
  size->pTitleData = const_cast<PSZ>("Size");
  size->offStruct = offsetof(FileRecord, size);
  size->cxWidth = 60;
  date->flData = CFA_DATE;
  date->pTitleData = const_cast<PSZ>("Date");
  date->offStruct = offsetof(FileRecord, date);
  stray->flData = CFA_ULONG;  // an offset past the record: shows nothing
  stray->offStruct = 100000;
  FIELDINFOINSERT fi{sizeof fi, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 5};
  ASSERT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fi)), 5);
  FileRecord* a = add(h, "a.txt", 1234, file_);
  FileRecord* b = add(h, "notes", 7, folder_);
  a->date = CDATE{14, 12, 2026};
  b->date = CDATE{1, 2, 1999};
  send(h, CM_SETRECORDEMPHASIS, MPFROMP(&b->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
  auto ops = paint(h);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"Name\"", "\"Size\"", "\"Date\"", "\"a.txt\"", "\"1234\"",
                                                 "\"12-14-2026\"", "\"notes\"", "\"7\"", "\"02-01-1999\""}))
      << dump(ops);
  // Titles on the top line, the records' rows under them.
  EXPECT_GE(y_of(text_op(ops, "Name")), 144);
  EXPECT_LT(y_of(text_op(ops, "a.txt")), 144);
  EXPECT_EQ(y_of(text_op(ops, "a.txt")), y_of(text_op(ops, "1234")));
  EXPECT_EQ(rect_of(h, a).yTop, 144);
  EXPECT_TRUE(has(ops, "fill (0,112) (200,128) SYSCLR_HILITEBACKGROUND")) << dump(ops);
  // Columns side by side: the icon (small), the name, then the size right-aligned in its 60 pixels.
  EXPECT_EQ(pointers(ops).size(), 2u);
  EXPECT_EQ(pointers(ops)[0].substr(0, 17), "pointer (4,128) (") << dump(ops);
  LONG name_x = x_of(text_op(ops, "a.txt")), size_x = x_of(text_op(ops, "1234")), seven_x = x_of(text_op(ops, "7"));
  EXPECT_GT(size_x, name_x);
  EXPECT_GT(seven_x, size_x);  // right-aligned: the shorter number starts further right
  // Widths: the icon column 24, the name as wide as its widest text plus 8,
  // the size 60 with its text ending 4 short of the column's right edge.
  LONG widest = std::max({advance(h, "Name"), advance(h, "a.txt"), advance(h, "notes")});
  EXPECT_EQ(name_x, 28);
  EXPECT_EQ(seven_x + advance(h, "7"), 24 + widest + 8 + 60 - 4);
  // The title underline and the column separator.
  size_t lines = std::count_if(ops.begin(), ops.end(), [](auto& s) { return s.rfind("line", 0) == 0; });
  EXPECT_EQ(lines, 2u) << dump(ops);
  // A click on the titles selects nothing; one under them selects the record there.
  WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(50, 150), nullptr);
  EXPECT_TRUE(b->core.flRecordAttr & CRA_SELECTED);
  WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(50, 140), nullptr);
  EXPECT_TRUE(a->core.flRecordAttr & CRA_SELECTED);
  // Without titles the rows start at the top.
  set_view(h, CV_DETAIL);
  EXPECT_EQ(rect_of(h, a).yTop, 160);
  EXPECT_EQ(texts(paint(h)).front(), "\"a.txt\"");
}

// A detail column is as wide as its widest text by the glyphs' advances (a
// column of W as wide as W's, one of i as narrow as i's), and the cursored
// record is framed dotted, as list items are.
TEST_F(ContainerViewTest, DetailColumnsFitTheirGlyphsAndTheCursorIsFramedDotted) {
  HWND h = cnr(CV_DETAIL);
  auto* f = static_cast<PFIELDINFO>(WinSendMsg(h, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(2), nullptr));
  PFIELDINFO wide = f, narrow = f->pNextFieldInfo;
  wide->flData = narrow->flData = CFA_STRING | CFA_LEFT;
  wide->offStruct = offsetof(RECORDCORE, pszIcon);
  narrow->offStruct = offsetof(RECORDCORE, pszText);
  FIELDINFOINSERT fi{sizeof fi, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 2};
  ASSERT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fi)), 2);
  FileRecord* a = add(h, "WWWWWW", 0, file_);
  a->core.pszText = const_cast<PSZ>("iiiiii");
  FileRecord* b = add(h, "WW", 0, file_);
  b->core.pszText = const_cast<PSZ>("ii");
  ASSERT_GT(advance(h, "WWWWWW"), advance(h, "iiiiii") * 2);  // a proportional font
  send(h, CM_SETRECORDEMPHASIS, MPFROMP(&b->core), MPFROM2SHORT(TRUE, CRA_CURSORED));
  auto ops = paint(h);
  // Each text 4 into its column, which ends 4 past the widest text.
  EXPECT_EQ(x_of(text_op(ops, "WWWWWW")), 4) << dump(ops);
  EXPECT_EQ(x_of(text_op(ops, "iiiiii")), advance(h, "WWWWWW") + 8 + 4) << dump(ops);
  // The cursored row (the second, 128 to 144) framed in alternate pels.
  std::vector<std::string> frame;
  for (const auto& op : ops)
    if (op.rfind("pel (", 0) == 0) frame.push_back(op.substr(0, op.find(')') + 1));
  EXPECT_FALSE(has(ops, "box (0,128) (199,143)")) << dump(ops);
  ASSERT_FALSE(frame.empty()) << dump(ops);
  EXPECT_EQ(frame.front(), "pel (0,128)");
  EXPECT_TRUE(std::find(frame.begin(), frame.end(), "pel (2,128)") != frame.end());
  EXPECT_TRUE(std::find(frame.begin(), frame.end(), "pel (1,128)") == frame.end());
}

// A container's owner that draws detail cells: it keeps each WM_DRAWITEM it
// gets and answers as g_cell_answer says, filling the cell red when it draws.
struct DrawnCell {
  USHORT id;
  HWND cnr;
  LONG part;
  RECTL rect;
  PRECORDCORE record;
  PFIELDINFO field;
  bool has_ps;
};
std::vector<DrawnCell> g_cells;
std::function<BOOL(HWND, const CNRDRAWITEMINFO&)> g_cell_answer;

MRESULT EXPENTRY cell_drawer(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_DRAWITEM) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  auto* oi = static_cast<POWNERITEM>(mp2);
  const auto* info = reinterpret_cast<const CNRDRAWITEMINFO*>(oi->hItem);
  g_cells.push_back({SHORT1FROMMP(mp1), oi->hwnd, oi->idItem, oi->rclItem, info->pRecord, info->pFieldInfo,
                     oi->hps != 0});
  BOOL drew = g_cell_answer(oi->hwnd, *info);
  if (drew) WinFillRect(oi->hps, &oi->rclItem, CLR_RED);
  return MRFROMSHORT(drew);
}

TEST_F(ContainerViewTest, DetailViewDrawsDatesTimesBitmapsAndAsksTheOwnerForItsCells) {
  WinRegisterClass(hab_, "CellDrawer", cell_drawer, 0, 0);
  HWND drawer = WinCreateWindow(HWND_OBJECT, "CellDrawer", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND h = WinCreateWindow(owner_, WC_CONTAINER, nullptr, CCS_SINGLESEL | WS_VISIBLE, 10, 10, 300, 160, drawer,
                           HWND_TOP, 91, nullptr, nullptr);
  set_view(h, CV_DETAIL | CA_DRAWBITMAP);
  auto* f = static_cast<PFIELDINFO>(WinSendMsg(h, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), nullptr));
  PFIELDINFO name = f, date = name->pNextFieldInfo, time = date->pNextFieldInfo, picture = time->pNextFieldInfo,
             cut = picture->pNextFieldInfo;
  name->flData = CFA_STRING | CFA_OWNER;
  name->offStruct = offsetof(RECORDCORE, pszIcon);
  date->flData = CFA_DATE;
  date->offStruct = offsetof(FileRecord, date);
  time->flData = CFA_TIME | CFA_RIGHT;
  time->offStruct = offsetof(FileRecord, time);
  picture->flData = CFA_BITMAPORICON;
  picture->offStruct = offsetof(RECORDCORE, hbmBitmap);
  cut->flData = CFA_DATE;  // a date the record holds only half of: nothing
  cut->offStruct = sizeof(FileRecord) - 2;
  FIELDINFOINSERT fi{sizeof fi, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 5};
  ASSERT_EQ(send(h, CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fi)), 5);
  HDC mem = DevOpenDC(hab_, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL page{32, 32};
  HPS mem_ps = GpiCreatePS(hab_, mem, &page, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  BITMAPINFOHEADER2 bi{sizeof(BITMAPINFOHEADER2), 32, 32, 1, 24};
  HBITMAP bitmap = GpiCreateBitmap(mem_ps, &bi, 0, nullptr, nullptr);
  ASSERT_NE(bitmap, 0u);
  FileRecord* a = add(h, "a.txt", 1, file_);
  FileRecord* b = add(h, "notes", 2, folder_);
  a->date = CDATE{5, 3, 2024};
  a->time = CTIME{9, 7, 5, 0};
  a->core.hbmBitmap = bitmap;
  b->date = CDATE{31, 12, 1999};
  b->time = CTIME{23, 59, 58, 0};

  // The owner draws a's name and leaves b's to the container.
  g_cells.clear();
  g_cell_answer = [&](HWND, const CNRDRAWITEMINFO& info) { return info.pRecord == &a->core; };
  auto ops = paint(h);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"03-05-2024\"", "\"09:07:05\"", "\"notes\"", "\"12-31-1999\"",
                                                 "\"23:59:58\""}))
      << dump(ops);
  ASSERT_EQ(g_cells.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const DrawnCell& c = g_cells[i];
    EXPECT_EQ(c.id, 91);
    EXPECT_EQ(c.cnr, h);
    EXPECT_EQ(c.part, CMA_TEXT);
    EXPECT_EQ(c.record, i == 0 ? &a->core : &b->core);
    EXPECT_EQ(c.field, name);
    EXPECT_TRUE(c.has_ps);
    // The name column's cell: the row, from the left edge to where the date column's text starts, less its margin.
    EXPECT_EQ(c.rect.xLeft, 0);
    EXPECT_EQ(c.rect.xRight + 4, x_of(text_op(ops, i == 0 ? "03-05-2024" : "12-31-1999")));
    EXPECT_EQ(c.rect.yTop, 160 - 16 * LONG(i));
    EXPECT_EQ(c.rect.yBottom, 144 - 16 * LONG(i));
  }
  EXPECT_TRUE(has(ops, "fill (0,144) (" + std::to_string(g_cells[0].rect.xRight) + ",160) CLR_RED")) << dump(ops);
  // a's bitmap, small, in its row; b has none.
  std::vector<std::string> bitmaps;
  for (const auto& o : ops)
    if (o.rfind("bitmap", 0) == 0) bitmaps.push_back(o);
  ASSERT_EQ(bitmaps.size(), 1u) << dump(ops);
  LONG bx = x_of(bitmaps[0]);
  EXPECT_EQ(bitmaps[0].substr(0, bitmaps[0].find(')', bitmaps[0].find(')') + 1) + 1),
            "bitmap (" + std::to_string(bx) + ",144) (" + std::to_string(bx + 16) + ",160)");
  EXPECT_GT(bx, x_of(text_op(ops, "09:07:05")));

  // An owner that takes the record or the column away while it draws: the
  // paint goes on without them, and the next one shows what is left.
  struct Change {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> during, next;
  };
  const Change changes[] = {
      {"the record",
       [&] {
         PRECORDCORE gone[] = {&a->core};
         send(h, CM_REMOVERECORD, MPFROMP(gone), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
       },
       {},
       {"\"notes\"", "\"12-31-1999\"", "\"23:59:58\""}},
      {"the column",
       [&] {
         PFIELDINFO gone[] = {name};
         send(h, CM_REMOVEDETAILFIELDINFO, MPFROMP(gone), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
       },
       {"\"12-31-1999\"", "\"23:59:58\""},
       {"\"12-31-1999\"", "\"23:59:58\""}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    g_cells.clear();
    g_cell_answer = [&](HWND, const CNRDRAWITEMINFO&) {
      c.act();
      return TRUE;
    };
    ops = paint(h);
    EXPECT_EQ(g_cells.size(), 1u);
    EXPECT_EQ(texts(ops), c.during) << dump(ops);
    g_cell_answer = [](HWND, const CNRDRAWITEMINFO&) { return FALSE; };
    EXPECT_EQ(texts(paint(h)), c.next);
  }
  g_cell_answer = nullptr;
  WinDestroyWindow(h);
  WinDestroyWindow(drawer);
  GpiDeleteBitmap(bitmap);
  GpiDestroyPS(mem_ps);
  DevCloseDC(mem);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(PaintTest, NotebookMinorTabsShowTheTopPagesSection) {
  HWND book = make(WC_NOTEBOOK, BKS_MAJORTABTOP, 95, nullptr, nullptr, 200, 120);
  auto insert = [&](USHORT style, const char* tab) {
    ULONG id = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(style, BKA_LAST));
    send(book, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(tab));
    return id;
  };
  ULONG one = insert(BKA_MAJOR, "One");
  HWND first_page = WinCreateWindow(owner_, "Recorder", nullptr, 0, 0, 0, 10, 10, 0, HWND_TOP, 1, 0, 0);
  send(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(one), MPFROMHWND(first_page));
  RECTL before;
  WinQueryWindowRect(first_page, &before);
  EXPECT_EQ(before.xRight, 183);  // no minor pages: no strip for their tabs
  insert(BKA_MINOR, "1a");
  ULONG one_b = insert(BKA_MINOR, "1b");
  ULONG two = insert(BKA_MAJOR, "Two");
  insert(BKA_MINOR, "2a");
  EXPECT_TRUE(send(book, BKM_SETDIMENSIONS, MPFROM2SHORT(50, 18), MPFROMSHORT(BKA_MINORTAB)));
  // The page gives up a strip at its right, past the back pages, for the
  // minor tabs; its window follows.
  RECTL page{0, 0, 200, 120};
  send(book, BKM_CALCPAGERECT, MPFROMP(&page), MPFROMSHORT(TRUE));
  EXPECT_EQ(page.xRight, 142);
  RECTL now;
  WinQueryWindowRect(first_page, &now);
  EXPECT_EQ(now.xRight, 133);

  // The major tabs along the top, the first section's minor tabs down the strip.
  auto ops = paint(book);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"One\"", "\"Two\"", "\"1a\"", "\"1b\""})) << dump(ops);
  auto tabs = fills_in(ops, std::to_string(SYSCLR_DIALOGBACKGROUND));
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "(150,71) (200,89)"), tabs.end()) << dump(ops);
  EXPECT_NE(std::find(tabs.begin(), tabs.end(), "(150,53) (200,71)"), tabs.end()) << dump(ops);
  // On a minor page its tab takes the page colour and reaches the sheet; in
  // the next section, its own minor tabs show.
  send(book, BKM_TURNTOPAGE, MPFROMLONG(one_b));
  auto page_tabs = fills_in(paint(book), std::to_string(SYSCLR_PAGEBACKGROUND));
  EXPECT_NE(std::find(page_tabs.begin(), page_tabs.end(), "(142,53) (200,71)"), page_tabs.end());
  send(book, BKM_TURNTOPAGE, MPFROMLONG(two));
  EXPECT_EQ(texts(paint(book)), (std::vector<std::string>{"\"One\"", "\"Two\"", "\"2a\""}));
  // The minor tab's colours can be set.
  send(book, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(CLR_YELLOW), MPFROMSHORT(BKA_BACKGROUNDMINORCOLORINDEX));
  EXPECT_EQ(fills_in(paint(book), "CLR_YELLOW"), (std::vector<std::string>{"(150,71) (200,89)"}));
  EXPECT_FALSE(send(book, BKM_SETDIMENSIONS, MPFROM2SHORT(0, 18), MPFROMSHORT(BKA_MINORTAB)));
  WinDestroyWindow(first_page);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// Mini records hold only an icon text: every view shows that, and nothing
// reads past the record.
TEST_F(ContainerViewTest, MiniRecordsShowTheirIconTextInEveryView) {
  HWND h = make(WC_CONTAINER, CCS_SINGLESEL | CCS_MINIRECORDCORE, 91, nullptr, nullptr, 200, 160);
  auto* r = static_cast<PMINIRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(1)));
  ASSERT_NE(r, nullptr);
  r->pszIcon = const_cast<PSZ>("mini");
  r->hptrIcon = file_;
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 1};
  send(h, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
  for (ULONG view : {CV_TEXT, CV_NAME, CV_ICON, CV_TREE | CV_TEXT, CV_TREE | CV_ICON}) {
    set_view(h, view);
    auto ops = paint(h);
    EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"mini\""})) << view << "\n" << dump(ops);
  }
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// Push buttons, check boxes and radio buttons draw their text as menus do:
// the `~` dropped and the character after it underlined, across its advance,
// on the row just under the baseline; the window text keeps it.
TEST_F(PaintTest, ButtonsUnderlineTheirMnemonic) {
  struct Case {
    ULONG style;
    const char* text;
    const char* shown;
    LONG underlined;  // index in shown, -1: none
  };
  const Case cases[] = {
      {BS_PUSHBUTTON, "~Load", "Load", 0},
      {BS_PUSHBUTTON, "Sa~ve as", "Save as", 2},
      {BS_AUTOCHECKBOX, "~Keep", "Keep", 0},
      {BS_AUTORADIOBUTTON | WS_GROUP, "Tw~o", "Two", 2},
      {BS_PUSHBUTTON, "Plain", "Plain", -1},
      {BS_PUSHBUTTON, "Ends~", "Ends", -1},  // a `~` with nothing after it marks nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HWND b = make(WC_BUTTON, c.style, 20, c.text, nullptr, 100, 20);
    char text[32];
    WinQueryWindowText(b, sizeof text, text);
    EXPECT_STREQ(text, c.text);
    auto ops = paint(b);
    EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"" + std::string(c.shown) + "\""})) << dump(ops);
    std::vector<std::string> lines;
    for (const auto& s : ops)
      if (s.rfind("line", 0) == 0) lines.push_back(s);
    if (c.underlined < 0) {
      EXPECT_TRUE(lines.empty()) << dump(ops);
    } else {
      std::string t = text_op(ops, c.shown);
      long tx = 0, ty = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      ASSERT_EQ(std::sscanf(t.c_str(), "text (%ld,%ld)", &tx, &ty), 2) << t;
      ASSERT_EQ(lines.size(), 1u) << dump(ops);
      ASSERT_EQ(std::sscanf(lines[0].c_str(), "line (%ld,%ld) (%ld,%ld)", &x0, &y0, &x1, &y1), 4) << lines[0];
      std::string shown = c.shown;
      EXPECT_EQ(x0, tx + advance(b, shown.substr(0, size_t(c.underlined)))) << dump(ops);
      EXPECT_EQ(x1, x0 + advance(b, shown.substr(size_t(c.underlined), 1)) - 1) << dump(ops);
      EXPECT_EQ(y0, y1);
      EXPECT_EQ(y0, ty - 2) << dump(ops);  // the font's underscore row, one clear of the baseline
    }
    WinDestroyWindow(b);
  }
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The focus frame or cursor of a control goes when a click takes the focus
// to another window: what the control shows afterwards has none, though it
// repaints at once while it is still losing the focus.
TEST_F(PaintTest, TheFocusMarkGoesWithTheFocus) {
  struct Case {
    const char* name;
    PCSZ cls;
    ULONG style;
  };
  const Case cases[] = {
      {"push button", WC_BUTTON, BS_PUSHBUTTON},
      {"check box", WC_BUTTON, BS_AUTOCHECKBOX},
      {"entry field", WC_ENTRYFIELD, ES_MARGIN},
      {"list box", WC_LISTBOX, 0},
  };
  HWND other = WinCreateWindow(owner_, WC_BUTTON, "Used", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, 200, 200,
                               80, 20, owner_, HWND_BOTTOM, 21, nullptr, nullptr);
  // The focus marks a control shows: the dotted frame's pels, the cursor's upright bar.
  auto marks = [](HWND h) {
    int n = 0;
    for (const RecOp& op : window_ops(h))
      n += op.kind == "pel" || (op.kind == "line" && op.pts[0].x == op.pts[1].x && op.pts[0].y != op.pts[1].y);
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = make(c.cls, c.style, 20, "Reset", nullptr, 80, 40);
    if (c.cls == WC_LISTBOX) {
      send(h, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("row"));
      send(h, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));  // the cursor row, framed with the focus
    }
    WinSetFocus(HWND_DESKTOP, h);
    driver_.wait_idle();
    EXPECT_GT(marks(h), 0);
    driver_.click(240, 210);
    driver_.wait_idle();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), other);
    EXPECT_EQ(marks(h), 0);
    EXPECT_GT(marks(other), 0);
    WinDestroyWindow(h);
  }
  WinDestroyWindow(other);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

HWND repainted(HWND hwnd) {
  WinInvalidateRect(hwnd, nullptr, TRUE);
  WinUpdateWindow(hwnd);
  return hwnd;
}

// A control's pels once it has painted itself afresh.
struct Pels : WindowPicture {
  explicit Pels(HWND hwnd) : WindowPicture(repainted(hwnd)) {}
};

constexpr uint32_t kEdge = 0x808080, kGrey = 0xCCCCCC, kEntry = 0xFFFFCC, kInk = 0x000000;

// Entry fields and multi-line fields show what their style says: a frame
// only with ES_MARGIN (entry) or MLS_BORDER (editor), the entry's text
// (and a combo box's) inset from its frame by a gap a person sees. Read-only entry fields, and
// read-only editors with neither border nor scroll bars (labels of several
// lines), lie on the dialog's grey unless given a colour, so they do not
// look as if they took typing; a framed read-only editor is a document.
TEST_F(PaintTest, FieldsShowTheirFrameMarginAndReadOnlyLookByStyle) {
  struct Case {
    const char* name;
    PCSZ cls;
    ULONG style;
    bool frame;
    uint32_t back;
    LONG text_from;  // the least gap between the window's left edge and the text's ink
  };
  const Case cases[] = {
      {"entry with margin", WC_ENTRYFIELD, ES_MARGIN, true, kEntry, 4},
      {"entry without margin", WC_ENTRYFIELD, 0, false, kEntry, 1},
      {"read-only entry", WC_ENTRYFIELD, ES_MARGIN | ES_READONLY, true, kGrey, 4},
      {"editor with border", WC_MLE, MLS_BORDER, true, kEntry, 2},
      {"editor without border", WC_MLE, 0, false, kEntry, 2},
      {"read-only word-wrapped editor", WC_MLE, MLS_READONLY | MLS_WORDWRAP, false, kGrey, 2},
      {"read-only editor with a border", WC_MLE, MLS_READONLY | MLS_BORDER, true, kEntry, 2},
      {"drop-down combo box's field", WC_COMBOBOX, CBS_DROPDOWN, true, kEntry, 4},
  };
  USHORT id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = make(c.cls, c.style, id++, "Hello", nullptr, 120, 24);
    Pels im(h);
    ASSERT_EQ(im.cx, 120);
    const LONG mid = im.cy / 2;
    EXPECT_EQ(im.at(0, mid) == kEdge, c.frame) << "left edge";
    EXPECT_EQ(im.at(im.cx - 1, mid) == kEdge, c.frame) << "right edge";
    EXPECT_EQ(im.at(im.cx / 2, mid), c.back) << "background";
    RECTL ink = im.box(RECTL{0, 0, im.cx, im.cy}, kInk);
    ASSERT_LT(ink.xLeft, ink.xRight) << "no text drawn";
    EXPECT_GE(ink.xLeft, c.text_from) << "the text touches the field's edge";
    WinDestroyWindow(h);
  }
}

// A spin button's value keeps clear of its arrows and stands in the middle
// of its field's height, for the heights dialogs give spin buttons.
TEST_F(PaintTest, SpinButtonValueStandsClearOfTheArrowsInTheFieldsMiddle) {
  USHORT id = 220;
  for (LONG cy : {20, 24, 26}) {
    SCOPED_TRACE(cy);
    HWND sp = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_NUMERICONLY | SPBS_JUSTRIGHT, id++, nullptr, nullptr, 100, cy);
    send(sp, SPBM_SETLIMITS, MPFROMLONG(999), MPFROMLONG(0));
    send(sp, SPBM_SETCURRENTVALUE, MPFROMLONG(128));
    Pels im(sp);
    // The field: the window less the arrows' 14 pels, inside its outline.
    const RECTL inside{1, 1, im.cx - 14 - 1, im.cy - 1};
    RECTL ink = im.box(inside, kInk);
    ASSERT_LT(ink.xLeft, ink.xRight) << "no value drawn";
    EXPECT_GE(inside.xRight - ink.xRight, 3) << "the value touches the arrows";
    const LONG above = inside.yTop - ink.yTop, below = ink.yBottom - inside.yBottom;
    // As much room above as below, or a pel more above when it cannot be even.
    EXPECT_GE(above, below) << "above " << above << ", below " << below;
    EXPECT_LE(above, below + 1) << "above " << above << ", below " << below;
    WinDestroyWindow(sp);
  }
}

// The notebook's top page's tab bridges the back pages to the sheet: where
// it starts within their stepped corner, no ends of their edges stand
// between the sheet's corner and the tab.
TEST_F(PaintTest, NotebookTopTabLeavesNoStrayMarkOnTheBackPages) {
  HWND book = make(WC_NOTEBOOK, BKS_MAJORTABRIGHT | BKS_BACKPAGESBR, 240, nullptr, nullptr, 300, 200);
  ULONG a = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST));
  ULONG b = send(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR, BKA_LAST));
  send(book, BKM_SETTABTEXT, MPFROMLONG(a), MPFROMP("First"));
  send(book, BKM_SETTABTEXT, MPFROMLONG(b), MPFROMP("Second"));
  RECTL area{0, 0, 300, 200};
  send(book, BKM_CALCPAGERECT, MPFROMP(&area), MPFROMSHORT(TRUE));
  // The sheet's outline lies a pel round the page area.
  const LONG right = area.xRight, top = area.yTop;
  for (ULONG page : {a, b}) {
    SCOPED_TRACE(page == a ? "first on top" : "second on top");
    send(book, BKM_TURNTOPAGE, MPFROMLONG(page));
    Pels im(book);
    ASSERT_EQ(im.at(right, top - 3), kEdge) << "the sheet's right edge";
    // The first tab's top edge, in the tab strip beyond the back pages.
    LONG tab_top = -1;
    for (LONG y = top; y > 0 && tab_top < 0; --y)
      if (im.at(right + 30, y) == kEdge) tab_top = y;
    ASSERT_GT(tab_top, 0);
    // Between the sheet's corner and the first tab, across the back pages'
    // strip: their stepped corner shows beside a tab that stops at them;
    // above the top page's tab, which starts within the corner and covers
    // their edges below it, nothing of them is left.
    const int stub = im.count(RECTL{right + 1, tab_top + 1, right + 8, top + 1}, kEdge);
    if (page == a) {
      EXPECT_EQ(stub, 0) << "edge pels above the top page's tab";
    } else {
      EXPECT_GT(stub, 0) << "the back pages' corner";
    }
  }
}

// The scroll bars of an editor: the children of class WC_SCROLLBAR it holds,
// vertical first.
std::vector<HWND> bars_of(HWND mle) {
  std::vector<HWND> out[2];
  HENUM e = WinBeginEnumWindows(mle);
  while (HWND c = WinGetNextWindow(e)) {
    char cls[32] = {};
    WinQueryClassName(c, sizeof cls, cls);
    if (std::string(cls) == "#8" && WinIsWindowVisible(c))
      out[(WinQueryWindowULong(c, QWL_STYLE) & SBS_VERT) ? 0 : 1].push_back(c);
  }
  WinEndEnumWindows(e);
  out[0].insert(out[0].end(), out[1].begin(), out[1].end());
  return out[0];
}

// An editor shows the scroll bars its style asks for, inside its border
// along the right and the bottom, the corner between them in the bars'
// grey.
TEST_F(PaintTest, AnEditorShowsTheScrollBarsItsStyleAsks) {
  struct Case {
    const char* name;
    ULONG style;
    bool vert, horz;
  };
  const Case cases[] = {
      {"none", MLS_BORDER, false, false},
      {"vertical", MLS_BORDER | MLS_VSCROLL, true, false},
      {"horizontal", MLS_BORDER | MLS_HSCROLL, false, true},
      {"both", MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, true, true},
      {"both, word-wrapped, no border", MLS_WORDWRAP | MLS_VSCROLL | MLS_HSCROLL, true, true},
  };
  const LONG bar = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
  USHORT id = 250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND mle = make(WC_MLE, c.style, id++, nullptr, nullptr, 160, 100);
    const LONG edge = (c.style & MLS_BORDER) ? 1 : 0;
    std::vector<HWND> bars = bars_of(mle);
    ASSERT_EQ(bars.size(), size_t(c.vert) + size_t(c.horz));
    const LONG low = c.horz ? edge + bar : edge, right = c.vert ? 160 - edge - bar : 160 - edge;
    for (HWND b : bars) {
      SWP swp{};
      WinQueryWindowPos(b, &swp);
      bool vert = WinQueryWindowULong(b, QWL_STYLE) & SBS_VERT;
      RECTL want = vert ? RECTL{right, low, 160 - edge, 100 - edge} : RECTL{edge, edge, right, low};
      auto spans = [](RECTL r) { return std::vector<LONG>{r.xLeft, r.yBottom, r.xRight, r.yTop}; };
      EXPECT_EQ(spans(RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy}), spans(want))
          << (vert ? "vertical" : "horizontal");
    }
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "row " + std::to_string(i) + " of a text wider than the editor shows\n";
    send(mle, MLM_INSERT, MPFROMP(text.c_str()));
    send(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    Pels im(mle);
    if (c.vert && c.horz) {
      EXPECT_EQ(im.count(RECTL{right, edge, 160 - edge, low}, kGrey), int(bar * bar)) << "the corner";
    }
    WinDestroyWindow(mle);
  }
}

// The bars follow the text and the view: the vertical thumb is as long as
// the rows shown are of all and stands where the first row shown is, the
// horizontal one likewise for the widest row; a click on an arrow or the
// shaft and a drag of the thumb scroll the text without moving the cursor;
// the cursor moved by keys out of the view scrolls it and the bars follow.
// A bar with nothing to scroll, and both bars of a disabled editor, are
// disabled.
TEST_F(PaintTest, AnEditorsScrollBarsFollowTheTextAndScrollIt) {
  // At (10, 10) in the owner, which lies at the desktop's origin.
  HWND mle = make(WC_MLE, MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 260, nullptr, nullptr, 200, 120);
  std::vector<HWND> bars = bars_of(mle);
  ASSERT_EQ(bars.size(), 2u);
  const HWND vbar = bars[0], hbar = bars[1];
  auto range = [&](HWND b) { return std::pair<LONG, LONG>{SHORT1FROMMR(WinSendMsg(b, SBM_QUERYRANGE, nullptr, nullptr)),
                                                          SHORT2FROMMR(WinSendMsg(b, SBM_QUERYRANGE, nullptr, nullptr))}; };
  auto pos = [&](HWND b) { return LONG(SHORT1FROMMR(WinSendMsg(b, SBM_QUERYPOS, nullptr, nullptr))); };
  auto first_row = [&] {
    auto t = texts(paint(mle));
    return t.empty() ? std::string() : t.front();
  };
  // A short text: nothing to scroll, both bars disabled.
  send(mle, MLM_INSERT, MPFROMP("one\ntwo"));
  paint(mle);
  EXPECT_FALSE(WinIsWindowEnabled(vbar));
  EXPECT_FALSE(WinIsWindowEnabled(hbar));
  // Forty rows, one of them wide; the cursor at the start.
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "r" + std::to_string(i) + (i == 3 ? std::string(60, 'w') : "") + "\n";
  WinSetWindowText(mle, text.c_str());
  WinSetFocus(HWND_DESKTOP, mle);
  send(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  EXPECT_EQ(first_row(), "\"r1\"");
  ASSERT_TRUE(WinIsWindowEnabled(vbar));
  ASSERT_TRUE(WinIsWindowEnabled(hbar));
  const auto [v0, v1] = range(vbar);
  EXPECT_EQ(v0, 0);
  EXPECT_GT(v1, 20) << "forty rows less those shown";
  EXPECT_LT(v1, 40);
  EXPECT_EQ(pos(vbar), 0);
  EXPECT_GT(range(hbar).second, 0) << "the wide row";
  const LONG shown = 41 - v1;  // the rows shown, with the empty last row counted
  // A click on the vertical bar's lower arrow: a row down, the cursor stays.
  SWP vs{};
  WinQueryWindowPos(vbar, &vs);
  driver_.click(10 + vs.x + vs.cx / 2, 10 + vs.y + 4);
  driver_.wait_idle();
  EXPECT_EQ(first_row(), "\"r2\"");
  EXPECT_EQ(pos(vbar), 1);
  EXPECT_EQ(send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), 0) << "the cursor moved";
  // A click on the shaft below the thumb: a page down.
  driver_.click(10 + vs.x + vs.cx / 2, 10 + vs.y + 20);
  driver_.wait_idle();
  EXPECT_EQ(first_row(), "\"r" + std::to_string(2 + shown) + "\"");
  EXPECT_EQ(pos(vbar), 1 + shown);
  // The thumb dragged to the bottom: the last rows show.
  LONG thumb_y = 10 + vs.y + vs.cy - 16 - 1 - (vs.cy - 32) * (1 + shown) / (v1 + shown) - 2;
  driver_.drag(10 + vs.x + vs.cx / 2, thumb_y, 10 + vs.x + vs.cx / 2, 10 + vs.y + 2);
  driver_.wait_idle();
  EXPECT_EQ(pos(vbar), v1);
  EXPECT_EQ(first_row(), "\"r" + std::to_string(v1 + 1) + "\"");
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) save_window_png(mle, std::string(shots) + "/mle_scrolled.png");
  // The cursor taken down by keys from the first row: the view follows it
  // once it leaves the rows shown, and the bar with it.
  send(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  EXPECT_EQ(first_row(), "\"r1\"");
  for (LONG i = 0; i < shown; ++i) driver_.key(VK_DOWN);
  driver_.wait_idle();
  EXPECT_EQ(first_row(), "\"r2\"");
  EXPECT_EQ(pos(vbar), 1);
  // Page Down and Page Up: the view a page of rows on and back, the cursor
  // the same number of lines, the bar with them.
  driver_.key(VK_PAGEDOWN);
  driver_.wait_idle();
  EXPECT_EQ(first_row(), "\"r" + std::to_string(2 + shown) + "\"");
  EXPECT_EQ(pos(vbar), 1 + shown);
  EXPECT_EQ(send(mle, MLM_LINEFROMCHAR, MPFROMLONG(-1)), 2 * shown);
  driver_.key(VK_PAGEUP);
  driver_.wait_idle();
  EXPECT_EQ(first_row(), "\"r2\"");
  EXPECT_EQ(pos(vbar), 1);
  EXPECT_EQ(send(mle, MLM_LINEFROMCHAR, MPFROMLONG(-1)), shown);
  // Sideways: the horizontal bar's right arrow scrolls the text left.
  SWP hs{};
  WinQueryWindowPos(hbar, &hs);
  std::string before = text_op(paint(mle), "r3" + std::string(60, 'w'));
  ASSERT_NE(before, "");
  driver_.click(10 + hs.x + hs.cx - 4, 10 + hs.y + hs.cy / 2);
  driver_.wait_idle();
  std::string after = text_op(paint(mle), "r3" + std::string(60, 'w'));
  ASSERT_NE(after, "");
  EXPECT_LT(std::stol(after.substr(after.find('(') + 1)), std::stol(before.substr(before.find('(') + 1)));
  EXPECT_GT(pos(hbar), 0);
  // Disabled, the editor's bars are disabled too; enabled again, they are back.
  WinEnableWindow(mle, FALSE);
  driver_.wait_idle();
  EXPECT_FALSE(WinIsWindowEnabled(vbar));
  EXPECT_FALSE(WinIsWindowEnabled(hbar));
  WinEnableWindow(mle, TRUE);
  driver_.wait_idle();
  EXPECT_TRUE(WinIsWindowEnabled(vbar));
  EXPECT_TRUE(WinIsWindowEnabled(hbar));
}

}  // namespace
}  // namespace pmtest
