// The view operations in the running program: cursor moves and scrolling,
// the Alt-arrow searches, picks, zoom, the overview and dropped input.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "pm_record.h"
#include "vorndale_fixture.h"

namespace vorndaletest {
namespace {

// main calls a, b and c (a row on level 2); a calls x (level 3).
class View : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    craft::Trace t;
    t.stamped = true;
    t.modules = {{1, "C:\\APP\\ROW.EXE", {{1, "main"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "x"}}}};
    t.depth[0] = 8;
    t.thread(1);
    t.call(1, 0);
    t.call(2, 1), t.call(5, 1), t.ret(300), t.ret(200);
    t.call(3, 1), t.ret(400);
    t.call(4, 1), t.ret(500);
    t.ret(10);
    ASSERT_TRUE(t.write((dir_ / "row.trc").string()));
    start({"row.trc"});
    ASSERT_TRUE(loaded("row.trc")) << failures();
    WinSetFocus(HWND_DESKTOP, state().client);
    // Zoom out until the whole graph is in the window, centred.
    VOLMVIEW v{};
    v.flMask = VOLMV_ZOOM | VOLMV_BOUNDS;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    for (LONG zoom = v.usZoom; zoom >= 0 && !all_inside(); zoom -= 5) {
      VOLMVIEW set{};
      set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
      set.usZoom = USHORT(zoom);
      set.ptl = POINTL{(v.rcl.xLeft + v.rcl.xRight) / 2, (v.rcl.yBottom + v.rcl.yTop) / 2};
      WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
    }
    ASSERT_TRUE(all_inside());
    idle();
  }
  static bool all_inside() {
    for (const char* k : {"main", "a", "b", "c", "x"}) {
      RECTL r{};
      WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node(k)), MPFROMP(&r));
      POINTL corners[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
      for (POINTL& p : corners) {
        VOLMVIEW v{};
        v.flMask = VOLMV_CONVERT;
        v.pptl = &p;
        WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
        if (p.x < 0 || p.y < 0 || p.x > width() || p.y > height()) return false;
      }
    }
    return true;
  }
  void TearDown() override {
    if (program_.started()) {
      EXPECT_EQ(close(), 0);
    }
    Program::TearDown();
  }
  static LONG width() {
    RECTL r{};
    WinQueryWindowRect(state().graph, &r);
    return r.xRight;
  }
  static LONG height() {
    RECTL r{};
    WinQueryWindowRect(state().graph, &r);
    return r.yTop;
  }
  // A click inside the node near its lower left corner, away from its arcs.
  void click_node(const char* key) {
    RECTL r{};
    WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node(key)), MPFROMP(&r));
    POINTL corner{r.xLeft + 2, r.yBottom + 2};
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.pptl = &corner;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    corner.x += 1, corner.y += 1;
    WinMapWindowPoints(state().graph, HWND_DESKTOP, &corner, 1);
    driver_.click(corner.x, corner.y);
    idle();
  }
  static std::string m_flags(const char* key) { return model()[key]["flags"]; }
  static std::string current() {
    const ULONG o = vorndale_main::currentObject();
    if (!o) return "none";
    for (const char* k : {"main", "a", "b", "c", "x"})
      if (node(k) == o) return k;
    return "arc";
  }
  void key(USHORT vkey, USHORT mods = 0) {
    driver_.key(vkey, mods);
    idle();
  }
};

// The cursor and page keys under every set of Shift, Ctrl and Alt but the
// accelerators (Ctrl+Left and Ctrl+Right zoom) and the Alt-arrow searches,
// against a model of the key rules: Ctrl+PageUp and Ctrl+PageDown page
// sideways; with Shift an arrow moves the cursor 16 or 12 pels and a page
// key does nothing; without Shift, whatever Ctrl and Alt say, an arrow moves
// it 4 or 3 pels and a page key pages up or down. The cursor stays in the
// window, so only page keys move the view (by 19/20 of the window).
TEST_F(View, CursorAndPageKeysUnderEveryModifier) {
  const USHORT keys[] = {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_PAGEUP, VK_PAGEDOWN};
  const USHORT mods[] = {0, KC_SHIFT, KC_CTRL, KC_ALT, KC_SHIFT | KC_CTRL, KC_SHIFT | KC_ALT, KC_CTRL | KC_ALT,
                         KC_SHIFT | KC_CTRL | KC_ALT};
  struct Effect {
    LONG cursor_dx = 0, cursor_dy = 0, view_dx = 0, view_dy = 0;  // the view's move, window units
  };
  const LONG page_x = width() * 19 / 20, page_y = height() * 19 / 20;
  auto model = [&](USHORT vk, USHORT m) {
    Effect e;
    const bool page = vk == VK_PAGEUP || vk == VK_PAGEDOWN;
    const LONG sign = vk == VK_LEFT || vk == VK_DOWN || vk == VK_PAGEDOWN ? -1 : 1;
    if (page && (m & KC_CTRL)) e.view_dx = -sign * page_x;  // Ctrl+PageUp shows what lies left
    else if (page && !(m & KC_SHIFT)) e.view_dy = sign * page_y;
    else if (!page && (vk == VK_LEFT || vk == VK_RIGHT)) e.cursor_dx = sign * (m & KC_SHIFT ? 16 : 4);
    else if (!page) e.cursor_dy = sign * (m & KC_SHIFT ? 12 : 3);
    return e;
  };
  LONG b_at[2] = {0, 0};
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("b")), MPFROMP(b_at));
  for (USHORT vk : keys)
    for (USHORT m : mods) {
      const bool accelerator = m == KC_CTRL && (vk == VK_LEFT || vk == VK_RIGHT);
      const bool search = (m & KC_ALT) && !(vk == VK_PAGEUP || vk == VK_PAGEDOWN);
      if (accelerator || search) continue;
      SCOPED_TRACE("key " + std::to_string(vk) + " with " + std::to_string(m));
      VOLMVIEW centre{};
      centre.flMask = VOLMV_CENTRE;
      centre.ptl = POINTL{b_at[0], b_at[1]};
      WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&centre));
      idle();
      click_node("b");
      ASSERT_EQ(current(), "b");
      const POINTL cursor = vorndale_main::cursorPoint(), b = at_window(node("b"));
      key(vk, m);
      const Effect want = model(vk, m);
      const POINTL cursor_after = vorndale_main::cursorPoint(), b_after = at_window(node("b"));
      EXPECT_EQ(cursor_after.x - cursor.x, want.cursor_dx);
      EXPECT_EQ(cursor_after.y - cursor.y, want.cursor_dy);
      EXPECT_NEAR(b.x - b_after.x, want.view_dx, 1);
      EXPECT_NEAR(b.y - b_after.y, want.view_dy, 1);
      EXPECT_EQ(current(), "b");
    }
  EXPECT_EQ(failures(), "");
}

// Space and Enter do with Ctrl what they do alone.
TEST_F(View, SpaceAndEnterDoTheSameWithCtrl) {
  int opened = 0;
  driver_.on_dialog(810, [&](HWND dlg) {
    ++opened;
    WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
  });
  for (USHORT m : {USHORT(0), USHORT(KC_CTRL)}) {
    SCOPED_TRACE(m);
    click_node("b");
    key(VK_SPACE, m);
    EXPECT_EQ(current(), "none");
    key(VK_SPACE, m);
    EXPECT_EQ(current(), "b");
    const int before = opened;
    key(VK_ENTER, m);
    ASSERT_TRUE(idle_until([&] { return opened == before + 1; })) << failures();
    EXPECT_EQ(current(), "b");
  }
  EXPECT_EQ(failures(), "");
}

TEST_F(View, AtTheWindowsEdgeTheGraphScrollsByTheOvershootPlusATwentieth) {
  // Walk the cursor to the right edge, then one Shift+Right past it.
  click_node("c");
  for (int i = 0; i < 400 && vorndale_main::cursorPoint().x + 16 <= width(); ++i) key(VK_RIGHT, KC_SHIFT);
  const POINTL before = vorndale_main::cursorPoint();
  ASSERT_LE(before.x, width());
  const LONG over = before.x + 16 - width();
  const POINTL main_before = at_window(node("main"));
  key(VK_RIGHT, KC_SHIFT);
  const POINTL main_after = at_window(node("main"));
  EXPECT_NEAR(main_before.x - main_after.x, over + width() / 20, 1);
  EXPECT_EQ(main_after.y, main_before.y);
  // The cursor keeps its place in the window.
  EXPECT_EQ(vorndale_main::cursorPoint().x, before.x);
  EXPECT_EQ(failures(), "");
}

TEST_F(View, AltLeftAndRightFindTheNearestObjectOrNothing) {
  click_node("a");
  ASSERT_EQ(current(), "a");
  key(VK_RIGHT, KC_ALT);
  EXPECT_EQ(current(), "b");
  POINTL b = at_window(node("b")), cursor = vorndale_main::cursorPoint();
  EXPECT_EQ(cursor.x, b.x);
  EXPECT_EQ(cursor.y, b.y);
  key(VK_RIGHT, KC_ALT);
  EXPECT_EQ(current(), "c");
  const POINTL at_c = vorndale_main::cursorPoint();
  key(VK_RIGHT, KC_ALT);  // nothing further right
  EXPECT_EQ(current(), "c");
  EXPECT_EQ(vorndale_main::cursorPoint().x, at_c.x);
  EXPECT_EQ(vorndale_main::cursorPoint().y, at_c.y);
  key(VK_LEFT, KC_ALT);
  EXPECT_EQ(current(), "b");
  EXPECT_EQ(m_flags("b"), "3");
  EXPECT_EQ(m_flags("c"), "1");
  EXPECT_EQ(failures(), "");
}

TEST_F(View, AltUpAndDownAlternateBetweenARowOfNodesAndTheArcsBetweenRows) {
  click_node("a");
  ASSERT_EQ(current(), "a");
  key(VK_UP, KC_ALT);
  EXPECT_EQ(current(), "arc");  // the arcs between main's row and a's
  key(VK_UP, KC_ALT);
  EXPECT_EQ(current(), "main");
  key(VK_DOWN, KC_ALT);
  EXPECT_EQ(current(), "arc");
  key(VK_DOWN, KC_ALT);
  EXPECT_NE(current(), "arc");
  EXPECT_NE(current(), "main");
  EXPECT_NE(current(), "none");
  EXPECT_EQ(failures(), "");
}

// A search that finds nothing leaves the cursor where it is and the
// selection as it was: from a node above its row (Alt+Up seeks arcs on the
// row of nodes above), from an arc with the cursor moved back onto a row of
// nodes (Alt+Up seeks nodes between the rows), and at the last zoom step,
// where a graph unit spans many pels, from inside the rightmost node right
// of its centre (Alt+Right finds nothing right of the cursor).
TEST_F(View, SearchesThatFindNothingLeaveTheCursorWhereItIs) {
  auto graph_y = [] {
    POINTL p = vorndale_main::cursorPoint();
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 1;
    v.pptl = &p;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return p;
  };
  LONG main_at[2] = {0, 0}, a_at[2] = {0, 0}, c_at[2] = {0, 0};
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("main")), MPFROMP(main_at));
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("a")), MPFROMP(a_at));
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("c")), MPFROMP(c_at));
  const LONG gap = main_at[1] - a_at[1], tolerance = gap / 8;
  ASSERT_GT(gap, 0);
  const struct Case {
    const char* name;
    std::function<void()> set_up;
    USHORT vkey;
    const char* selected;
  } cases[] = {
      {"a node, the cursor above its row",
       [&] {
         click_node("a");
         while (graph_y().y - a_at[1] <= tolerance) key(VK_UP);
         ASSERT_LT(graph_y().y, a_at[1] + gap / 2);
       },
       VK_UP, "a"},
      {"an arc, the cursor on a row of nodes",
       [&] {
         click_node("a");
         key(VK_UP, KC_ALT);
         ASSERT_EQ(current(), "arc");
         while (graph_y().y - a_at[1] > tolerance / 2) key(VK_DOWN);
       },
       VK_UP, "arc"},
      {"the rightmost node at the last zoom step, right of its centre",
       [&] {
         VOLMVIEW v{};
         v.flMask = VOLMV_STEPS;
         WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
         VOLMVIEW set{};
         set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
         set.usZoom = USHORT(v.usSteps - 1);
         set.ptl = POINTL{c_at[0], c_at[1]};
         WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
         idle();
         POINTL centre = at_window(node("c"));
         WinMapWindowPoints(state().graph, HWND_DESKTOP, &centre, 1);
         driver_.click(centre.x, centre.y);
         idle();
         // Right of the centre's graph unit, and away from a unit's edge,
         // where the cursor's point and its graph point differ.
         auto off_edge = [&] {
           const POINTL g = graph_y(), cursor = vorndale_main::cursorPoint();
           POINTL back = g;
           VOLMVIEW cv{};
           cv.flMask = VOLMV_CONVERT;
           cv.pptl = &back;
           WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&cv));
           return g.x > c_at[0] && (back.x != cursor.x || back.y != cursor.y);
         };
         for (int i = 0; i < 20 && !off_edge(); ++i) key(VK_RIGHT);
         ASSERT_TRUE(off_edge());
       },
       VK_RIGHT, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    const std::string selected = current();
    ASSERT_EQ(selected, c.selected);
    const POINTL before = vorndale_main::cursorPoint();
    key(c.vkey, KC_ALT);
    EXPECT_EQ(current(), selected);
    const POINTL after = vorndale_main::cursorPoint();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
  }
  EXPECT_EQ(failures(), "");
}

TEST_F(View, ZoomStepsByAFifthOfTheRangeAndBeepsAtBothEnds) {
  auto zoom = [] {
    VOLMVIEW v{};
    v.flMask = VOLMV_STEPS | VOLMV_ZOOM;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return std::pair<LONG, LONG>(v.usSteps, v.usZoom);
  };
  auto [steps, step] = zoom();
  ASSERT_GT(steps, 5);
  SeamReset();
  // Up to the last step: each command adds a fifth, the last is cut at steps - 1.
  for (int i = 0; i < 10 && enabled(272); ++i) {
    key(VK_RIGHT, KC_CTRL);
    const LONG expected = std::min(step + steps / 5, steps - 1);
    EXPECT_EQ(zoom().second, expected);
    step = expected;
  }
  EXPECT_EQ(step, steps - 1);
  EXPECT_FALSE(enabled(272));
  EXPECT_TRUE(enabled(273));
  EXPECT_TRUE(beeps().empty());
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(272), nullptr);
  idle();
  EXPECT_EQ(zoom().second, steps - 1);
  EXPECT_EQ(beeps(), std::vector<std::string>{"50 100"});
  // Down to 0, then one more beep.
  for (int i = 0; i < 10 && enabled(273); ++i) key(VK_LEFT, KC_CTRL);
  EXPECT_EQ(zoom().second, 0);
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(273), nullptr);
  idle();
  EXPECT_EQ(beeps(), (std::vector<std::string>{"50 100", "50 100"}));
  // The items follow the view's zoom when the Views menu opens.
  VOLMVIEW set{};
  set.flMask = VOLMV_ZOOM;
  set.usZoom = USHORT(steps / 2);
  WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
  WinSendMsg(state().client, WM_INITMENU, MPFROMSHORT(833), nullptr);
  EXPECT_TRUE(enabled(272));
  EXPECT_TRUE(enabled(273));
  set.usZoom = USHORT(steps - 1);
  WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
  WinSendMsg(state().client, WM_INITMENU, MPFROMSHORT(833), nullptr);
  EXPECT_FALSE(enabled(272));
  EXPECT_TRUE(enabled(273));
}

TEST_F(View, TheOverviewOpensDisablesItsItemClosesWithEscAndStaysOnTheScreen) {
  auto overview = [] {
    VOLMSETTINGS s{};
    s.flMask = VOLMS_OVERVIEW;
    WinSendMsg(state().graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&s));
    return s.hwndOverview;
  };
  driver_.chr('o', KC_CTRL);
  idle();
  HWND ov = overview();
  ASSERT_NE(ov, 0u) << failures();
  EXPECT_FALSE(enabled(600));
  // A frame move keeps it on the screen.
  WinSetWindowPos(ov, 0, -40, -30, 0, 0, SWP_MOVE);
  SWP f{};
  WinQueryWindowPos(state().frame, &f);
  WinSetWindowPos(state().frame, 0, f.x + 10, f.y + 10, 0, 0, SWP_MOVE);
  idle();
  SWP o{};
  WinQueryWindowPos(ov, &o);
  POINTL at{o.x, o.y};
  WinMapWindowPoints(WinQueryWindow(ov, QW_PARENT), HWND_DESKTOP, &at, 1);
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 0);
  // Keys typed in the active overview: Esc and F3 close it (the notice
  // enables 600 again); any character makes the main window active, the
  // overview staying open.
  const struct {
    USHORT vkey;
    char chr;
    bool closes;
  } keys[] = {{VK_ESC, 0, true}, {VK_F3, 0, true}, {0, 'x', false}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.vkey ? "key " + std::to_string(k.vkey) : std::string("character ") + k.chr);
    if (!overview()) {
      driver_.chr('o', KC_CTRL);
      idle();
    }
    ov = overview();
    ASSERT_NE(ov, 0u) << failures();
    WinSetActiveWindow(HWND_DESKTOP, ov);
    idle();
    ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), ov);
    if (k.vkey) driver_.key(k.vkey);
    else driver_.chr(k.chr);
    idle();
    EXPECT_EQ(overview() == 0, k.closes);
    EXPECT_EQ(enabled(600), k.closes);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), state().frame);
  }
  EXPECT_EQ(failures(), "");
}

// The overview comes up active and shows the graph as the graph window does,
// shrunk: the arcs between the nodes in their colours and the nodes in
// their own outline colours, not black blocks.
TEST_F(View, TheOverviewComesUpActiveWithArcsAndTheNodesColours) {
  driver_.chr('o', KC_CTRL);
  idle();
  VOLMSETTINGS q{};
  q.flMask = VOLMS_OVERVIEW;
  WinSendMsg(state().graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
  ASSERT_NE(q.hwndOverview, 0u) << failures();
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), q.hwndOverview);
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
    pmtest::save_window_png(q.hwndOverview, std::string(shots) + "/vorndale_overview.png");
    pmtest::save_window_png(state().frame, std::string(shots) + "/vorndale_graph.png");
  }
  // The colours the graph window draws in (its background aside) are the
  // colours the overview draws in.
  auto colours = [](HWND h) {
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> px = pmtest::render_window(h, cx, cy);
    std::map<uint32_t, int> out;
    for (uint32_t p : px) ++out[p];
    out.erase(px.empty() ? 0 : px[0]);
    return out;
  };
  std::map<uint32_t, int> graph = colours(state().graph), overview = colours(WinWindowFromID(q.hwndOverview, FID_CLIENT));
  std::set<uint32_t> in_graph, in_overview;
  for (const auto& [c, n] : graph) in_graph.insert(c);
  for (const auto& [c, n] : overview) in_overview.insert(c);
  EXPECT_GE(in_overview.size(), 2u) << "one colour: the nodes as blocks, no arcs";
  for (uint32_t c : in_overview) EXPECT_TRUE(in_graph.count(c)) << std::hex << c << " is not a colour of the graph";
  EXPECT_EQ(overview.count(0x000000), 0u) << "black nodes";
}

// "Who calls me" and "Whom do I call" show another part of the graph: the
// view then shows that part from its top left corner, as a new graph opens,
// wherever the view was before (here at the middle zoom step on c, at the
// right).
TEST_F(View, TheCallersAndCalleesViewsShowFromTheirStart) {
  struct Case {
    const char* name;
    int code;
    const char* target;
    std::vector<const char*> shown;
  } cases[] = {{"callers of x", vorndale::kBuildCallers, "x", {"a", "x"}},
               {"callees of a", vorndale::kBuildCallees, "a", {"a", "x"}},
               {"callers of c", vorndale::kBuildCallers, "c", {"main", "c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.chr('r', KC_CTRL);
    idle();
    VOLMVIEW steps{};
    steps.flMask = VOLMV_STEPS;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&steps));
    LONG at[2] = {0, 0};
    WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("c")), MPFROMP(at));
    VOLMVIEW set{};
    set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
    set.usZoom = USHORT(steps.usSteps / 2);
    set.ptl = POINTL{at[0], at[1]};
    WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
    idle();
    auto* r = new vorndale::BuilderRequest;
    r->graph = state().graph;
    r->node = node(c.target);
    ASSERT_TRUE(WinPostQueueMsg(state().builder_queue, vorndale::kBuilderRequest, MPFROMLONG(c.code), MPFROMP(r)));
    ASSERT_TRUE(idle_until([] { return model()["b"]["flags"] == "0"; })) << failures();
    idle();
    // The shown nodes' top left corner, by their rectangles.
    LONG left = 0x7fffffff, top = -0x7fffffff;
    for (const char* k : c.shown) {
      EXPECT_EQ(std::stoi(model()[k]["flags"]) & 1, 1) << k;
      RECTL nr{};
      WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node(k)), MPFROMP(&nr));
      left = std::min(left, nr.xLeft);
      top = std::max(top, nr.yTop);
    }
    POINTL corner{left, top};
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.pptl = &corner;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    EXPECT_GE(corner.x, 0);
    EXPECT_LE(corner.x, 40);
    EXPECT_LE(corner.y, height());
    EXPECT_GE(corner.y, height() - 40);
  }
  EXPECT_EQ(failures(), "");
}

// Ctrl+R after a callers view shows every node and arc again.
TEST_F(View, RestoreShowsEveryObjectAgain) {
  auto* r = new vorndale::BuilderRequest;
  r->graph = state().graph;
  r->node = node("x");
  ASSERT_TRUE(WinPostQueueMsg(state().builder_queue, vorndale::kBuilderRequest, MPFROMLONG(vorndale::kBuildCallers),
                              MPFROMP(r)));
  ASSERT_TRUE(idle_until([] { return model()["b"]["flags"] == "0"; })) << failures();
  EXPECT_EQ(model()["a"]["flags"].back(), '1');
  driver_.chr('r', KC_CTRL);
  idle();
  for (const auto& [key, fields] : model()) EXPECT_EQ(std::stoi(fields.at("flags")) & 1, 1) << key;
}

// Search function (282) for a node the callers view hid: the graph is
// restored first, then the node is selected with the cursor on it.
TEST_F(View, TheSearchResultRestoresAHiddenNodeAndSelectsIt) {
  auto* r = new vorndale::BuilderRequest;
  r->graph = state().graph;
  r->node = node("x");
  ASSERT_TRUE(WinPostQueueMsg(state().builder_queue, vorndale::kBuilderRequest, MPFROMLONG(vorndale::kBuildCallers),
                              MPFROMP(r)));
  ASSERT_TRUE(idle_until([] { return model()["c"]["flags"] == "0"; })) << failures();
  driver_.on_dialog(280, [&](HWND dlg) {
    const HWND cnr = WinWindowFromID(dlg, 281);
    auto rec = static_cast<PRECORDCORE>(
        PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    while (rec && rec != reinterpret_cast<PRECORDCORE>(-1) && std::string(rec->pszText) != "c")
      rec = static_cast<PRECORDCORE>(
          PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(rec), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
    ASSERT_TRUE(rec && rec != reinterpret_cast<PRECORDCORE>(-1));
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
  });
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(282), nullptr);
  ASSERT_TRUE(idle_until([] { return current() == "c"; })) << failures();
  for (const auto& [key, fields] : model()) EXPECT_EQ(std::stoi(fields.at("flags")) & 1, 1) << key;
  EXPECT_EQ(m_flags("c"), "3");
  const POINTL c = at_window(node("c")), cursor = vorndale_main::cursorPoint();
  EXPECT_EQ(cursor.x, c.x);
  EXPECT_EQ(cursor.y, c.y);
}

// A double click on a node opens its Function Information dialog.
TEST_F(View, ADoubleClickOnANodeOpensItsDialog) {
  int opened = 0;
  driver_.on_dialog(810, [&](HWND dlg) {
    ++opened;
    WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
  });
  RECTL r{};
  WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node("c")), MPFROMP(&r));
  POINTL corner{r.xLeft + 2, r.yBottom + 2};
  VOLMVIEW v{};
  v.flMask = VOLMV_CONVERT;
  v.pptl = &corner;
  WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  corner.x += 1, corner.y += 1;
  WinMapWindowPoints(state().graph, HWND_DESKTOP, &corner, 1);
  driver_.dblclick(corner.x, corner.y);
  ASSERT_TRUE(idle_until([&] { return opened == 1; })) << failures();
  EXPECT_EQ(current(), "c");
}

// Each graph dialog's Help button, pressed as a person does, shows the
// dialog's own panel through help table 1000.
TEST_F(View, EachGraphDialogsHelpButtonShowsItsPanel) {
  const struct {
    USHORT dialog, help, close;
    const char* panel;
    std::function<void()> open;
  } cases[] = {
      {810, 101, DID_OK, "panel=853", [&] { key(VK_ENTER); }},
      {820, 101, DID_OK, "panel=854",
       [&] {
         // Alt+Up from a goes to the arcs between main's row and a's.
         click_node("a");
         key(VK_UP, KC_ALT);
         ASSERT_EQ(current(), "arc");
         key(VK_ENTER);
       }},
      {280, 101, DID_CANCEL, "panel=855", [] { WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(282), nullptr); }},
      {500, 3306, DID_CANCEL, "panel=856", [] { WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(714), nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    const size_t helps = driver_.log("help").size();
    std::atomic<HWND> shown{0};
    driver_.on_dialog(c.dialog, [&](HWND dlg) {
      shown = dlg;
      driver_.click_window(WinWindowFromID(dlg, c.help));
    });
    c.open();
    ASSERT_TRUE(idle_until([&] { return shown && driver_.log("help").size() > helps; })) << failures();
    WinPostMsg(shown, WM_COMMAND, MPFROMSHORT(c.close), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    ASSERT_TRUE(idle_until([&] { return !WinIsWindow(0, shown); })) << failures();
    const auto lines = driver_.log("help");
    ASSERT_EQ(lines.size(), helps + 1);
    EXPECT_NE(lines.back().find("kind=display " + std::string(c.panel)), std::string::npos) << lines.back();
  }
  EXPECT_EQ(failures(), "");
}

// A click while the builder builds a level step's graph (processed here
// right after the builder's layout, before its reply) selects the node it
// hits; the reply then selects the root: the clicked node loses its
// selected look, and the root alone shows selected.
MRESULT EXPENTRY clickAfterLayout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP g_graph_proc = nullptr;
bool g_click_armed = false, g_clicked_x = false;
MRESULT EXPENTRY clickAfterLayout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const MRESULT r = g_graph_proc(hwnd, msg, mp1, mp2);
  if (msg == VM_RELAYOUT && g_click_armed) {
    g_click_armed = false;
    const ULONG x = Program::node("x");
    const POINTL at = Program::at_window(x);
    WinSendMsg(state().client, WM_BUTTON1DOWN, MPFROM2SHORT(at.x, at.y), nullptr);
    g_clicked_x = x && vorndale_main::currentObject() == x && vorndale_main::builderBusy();
  }
  return r;
}

TEST_F(View, AClickWhileALevelStepIsBuiltLeavesTheRootAloneSelected) {
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdAbridge), nullptr);
  ASSERT_TRUE(idle_until([] { return !vorndale_main::builderBusy(); })) << failures();
  idle();
  ASSERT_EQ(node("x"), 0u);
  g_graph_proc = WinSubclassWindow(state().graph, clickAfterLayout);
  g_click_armed = true;
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdExpand), nullptr);
  ASSERT_TRUE(idle_until([] { return !vorndale_main::builderBusy() && !g_click_armed; })) << failures();
  idle();
  EXPECT_TRUE(g_clicked_x) << "the click did not select x while the builder ran";
  EXPECT_EQ(current(), "main");
  for (const auto& [key, fields] : model())
    EXPECT_EQ(std::stoi(fields.at("flags")) & VOLM_EMPHASISED, key == "main" ? VOLM_EMPHASISED : 0) << key;
  EXPECT_EQ(failures(), "");
}

// The cursor as the paint callback draws it: pointer 100, inverted; a move
// only draws the new image (areas, bit 3: the graph window has painted the
// graph over the old one), a whole repaint only draws (bit 4); the graph
// window repaints all of itself after a scroll (bits 4 and 5), so the image
// is drawn once, where it stays.
TEST_F(View, ThePaintCallbackErasesAndDrawsTheCursorByTheFlags) {
  click_node("b");
  auto pointers = [] {
    std::vector<pmtest::RecOp> out;
    for (const auto& list : pmtest::recorded_lists_for(state().graph))
      for (const auto& op : list.ops)
        if (op.kind == "pointer") out.push_back(op);
    return out;
  };
  const POINTL hot = [] {
    POINTERINFO info{};
    WinQueryPointerInfo(WinLoadPointer(HWND_DESKTOP, 0, 100), &info);
    return POINTL{info.xHotspot, info.yHotspot};
  }();
  POINTL at = vorndale_main::cursorPoint();
  pmtest::clear_recording();
  key(VK_RIGHT);
  auto ops = pointers();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].id, 100u);
  EXPECT_EQ(ops[0].control, DP_INVERTED);
  EXPECT_EQ(ops[0].pts[0].x, at.x + 4 - hot.x);
  at = vorndale_main::cursorPoint();

  pmtest::clear_recording();
  WinInvalidateRect(state().graph, nullptr, FALSE);
  idle();
  ops = pointers();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].pts[0].x, at.x - hot.x);

  const LONG b_before = at_window(node("b")).x;
  pmtest::clear_recording();
  key(VK_PAGEDOWN, KC_CTRL);  // the view moves right by 19/20 of the width
  ops = pointers();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].pts[0].x, at.x - hot.x);
  EXPECT_NEAR(at_window(node("b")).x, b_before - width() * 19 / 20, 1);
  EXPECT_EQ(vorndale_main::cursorPoint().x, at.x);
}

// The window as a person sees it: moving the cursor away and back leaves one
// cursor, where it started (the repaint of the old place already removed
// the old image; drawing it inverted again would leave a trail).
TEST_F(View, AMovedCursorLeavesNoTrail) {
  click_node("b");
  idle();
  LONG cx = 0, cy = 0;
  const std::vector<uint32_t> before = pmtest::render_window(state().graph, cx, cy);
  for (USHORT k : {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_DOWN, VK_DOWN, VK_LEFT, VK_LEFT, VK_LEFT, VK_UP, VK_UP})
    key(k);
  idle();
  LONG cx2 = 0, cy2 = 0;
  const std::vector<uint32_t> after = pmtest::render_window(state().graph, cx2, cy2);
  ASSERT_EQ(cx2, cx);
  ASSERT_EQ(cy2, cy);
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
  EXPECT_EQ(differing, 0u);
}

// Keys and scroll-bar messages queued before the cursor's last drawing
// ended are dropped (times on the pinned clock).
TEST_F(View, InputQueuedBeforeTheLastCursorDrawingIsDropped) {
  click_node("b");
  const POINTL before = vorndale_main::cursorPoint();
  const LONG b_before = at_window(node("b")).y;
  state().last_cursor_paint = driver_.now() + 1000;  // a drawing that ended after these were queued
  key(VK_RIGHT);
  WinPostMsg(state().client, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_LINEDOWN));
  idle();
  EXPECT_EQ(vorndale_main::cursorPoint().x, before.x);
  EXPECT_EQ(at_window(node("b")).y, b_before);
  driver_.advance_clock(1000);
  key(VK_RIGHT);
  EXPECT_EQ(vorndale_main::cursorPoint().x, before.x + 4);
  WinPostMsg(state().client, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_LINEDOWN));
  idle();
  EXPECT_NE(at_window(node("b")).y, b_before);
}

// The first view is zoomed out until the graph fits; Ctrl+Left then zooms
// further out from that step (its menu item was disabled at start-up, when
// the view was still at the control's first step).
TEST_F(Program, CtrlLeftZoomsOutFromTheFirstViewsStep) {
  start({"threads.trc"});
  ASSERT_TRUE(loaded("threads.trc")) << failures();
  WinSetFocus(HWND_DESKTOP, state().client);
  idle();
  auto zoom = [] {
    VOLMVIEW v{};
    v.flMask = VOLMV_STEPS | VOLMV_ZOOM;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return std::pair<LONG, LONG>(v.usSteps, v.usZoom);
  };
  const auto [steps, first] = zoom();
  ASSERT_GT(first, 0);
  driver_.key(VK_LEFT, KC_CTRL);
  idle();
  EXPECT_EQ(zoom().second, std::max(LONG(0), first - steps / 5));
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

// Zoom centres on the selected arc's middle point: for an arc through forty
// levels (main calls p40 at the end of a chain p1 ... p40) that is the middle
// of a route of some eighty points.
TEST_F(Program, ZoomCentresOnTheMiddlePointOfALongArc) {
  craft::Trace t;
  t.stamped = true;
  craft::Module m{1, "C:\\APP\\CHAIN.EXE", {{1, "main"}}};
  for (std::uint16_t i = 1; i <= 40; ++i) m.procs.push_back({std::uint16_t(i + 1), "p" + std::to_string(i)});
  t.modules = {m};
  t.depth[0] = 64;
  t.thread(1);
  t.call(1, 0);
  for (std::uint16_t i = 1; i <= 40; ++i) t.call(std::uint16_t(i + 1), 5);
  for (int i = 1; i <= 40; ++i) t.ret(5);
  t.call(41, 5), t.ret(5);
  t.ret(5);
  ASSERT_TRUE(t.write((dir_ / "chain.trc").string()));
  start({"chain.trc"});
  ASSERT_TRUE(loaded("chain.trc")) << failures();
  WinSetFocus(HWND_DESKTOP, state().client);
  idle();
  // The arcs below main: main's to p1 nearest the cursor, its long one to
  // p40 to the right.
  driver_.key(VK_DOWN, KC_ALT);
  idle();
  driver_.key(VK_RIGHT, KC_ALT);
  idle();
  const ULONG arc = vorndale_main::currentObject();
  VOLMARCPOS pos{};
  std::vector<POINTL> points(1024);
  pos.l0 = 2;
  pos.cPoints = LONG(points.size());
  pos.pptl = points.data();
  ASSERT_EQ(LONGFROMMR(WinSendMsg(state().graph, QUERYSTRARCPOSITION, MPFROMLONG(arc), MPFROMP(&pos))), 0)
      << "no arc selected";
  ASSERT_EQ(pos.hnodeEnd, node("p40"));
  ASSERT_GT(pos.cPoints, 64);
  ASSERT_LT(pos.cPoints, LONG(points.size()));
  const POINTL middle = points[size_t(pos.cPoints / 2)];
  driver_.key(VK_RIGHT, KC_CTRL);
  idle();
  VOLMVIEW v{};
  v.flMask = VOLMV_VISIBLE;
  WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  EXPECT_NEAR((v.rcl.xLeft + v.rcl.xRight) / 2, middle.x, 2);
  EXPECT_NEAR((v.rcl.yBottom + v.rcl.yTop) / 2, middle.y, 2);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

// The cursor shows from the first build on: a click in the graph window
// while the trace still loads (here while the load's "buffer wrap" warning
// is up) draws none; the build then shows it on the root.
TEST_F(Program, AClickBeforeTheFirstBuildDrawsNoCursor) {
  fs::copy_file(fs::path(TOOLSET_SOURCE_DIR) / "trace/recorder/tests/traces/wrap.trc", dir_ / "wrap.trc");
  auto cursors = [] {
    size_t n = 0;
    for (const auto& list : pmtest::recorded_lists_for(state().graph))
      for (const auto& op : list.ops) n += op.kind == "pointer" && op.id == vorndale_main::kCursorPointer;
    return n;
  };
  std::atomic<bool> clicked{false};
  std::atomic<size_t> drawn_while_loading{0};
  pmtest::MessageBoxAnswer ok;
  ok.while_up = [&](HWND) {
    pmtest::clear_recording();
    WinSendMsg(state().client, WM_BUTTON1DOWN, MPFROM2SHORT(100, 100), nullptr);
    WinSendMsg(state().graph, WM_PAINT, nullptr, nullptr);
    drawn_while_loading = cursors();
    clicked = true;
  };
  driver_.on_message_box({-1, "Buffer wrap", -1}, ok);
  start({"wrap.trc"});
  ASSERT_TRUE(loaded("wrap.trc")) << failures();
  idle();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(drawn_while_loading, 0u);
  pmtest::clear_recording();
  WinInvalidateRect(state().graph, nullptr, FALSE);
  idle();
  EXPECT_EQ(cursors(), 1u);
  const POINTL root = at_window(state().builder.root_node), cursor = vorndale_main::cursorPoint();
  EXPECT_EQ(cursor.x, root.x);
  EXPECT_EQ(cursor.y, root.y);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace vorndaletest
