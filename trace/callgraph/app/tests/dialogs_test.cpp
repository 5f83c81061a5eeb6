// The graph dialogs on a built graph: Function Information's times and
// requests, Who Calls Whom's call counts, Function Search's list and
// lookup, Select Threads' masks, each with the pruned system menu; the
// times and the thread choice walked against models of their rules.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "trace_common.h"

#include "app_fixture.h"

namespace apptest {
namespace {

std::string textOf(HWND dlg, ULONG id) {
  char text[1200] = {};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  return text;
}

std::string titleOf(HWND hwnd) {
  char text[300] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  return text;
}

void command(HWND dlg, USHORT id) { WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0)); }

// What the dialog's system menu still holds, of the usual items.
std::vector<USHORT> systemMenu(HWND dlg) {
  std::vector<USHORT> kept;
  const HWND menu = WinWindowFromID(dlg, FID_SYSMENU);
  for (USHORT sc : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_HIDE, SC_CLOSE, SC_TASKMANAGER}) {
    MENUITEM item{};
    if (WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(sc, TRUE), MPFROMP(&item))) kept.push_back(sc);
  }
  return kept;
}
const std::vector<USHORT> kPruned{SC_MOVE, SC_CLOSE, SC_TASKMANAGER};

// Texts of the container's records in their order.
std::vector<std::string> listed(HWND cnr) {
  std::vector<std::string> out;
  auto r = static_cast<PRECORDCORE>(
      PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
  while (r && r != reinterpret_cast<PRECORDCORE>(-1)) {
    out.emplace_back(r->pszText ? r->pszText : "(null)");
    r = static_cast<PRECORDCORE>(PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
  }
  return out;
}

void select(HWND cnr, const std::string& text) {
  auto r = static_cast<PRECORDCORE>(
      PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
  for (; r && r != reinterpret_cast<PRECORDCORE>(-1);
       r = static_cast<PRECORDCORE>(PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))))
    if (r->pszText && text == r->pszText)
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
}

class DialogsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    vorndale_app::programState().builder_queue = hmq_;
  }
  // The builder request posted to this thread's queue, as (code, node); code
  // 0 when nothing was posted.
  std::pair<ULONG, ULONG> posted() {
    QMSG q{};
    if (!WinPeekMsg(hab_, &q, 0, vorndale::kBuilderRequest, vorndale::kBuilderRequest, PM_REMOVE)) return {0, 0};
    auto* r = static_cast<vorndale::BuilderRequest*>(PVOIDFROMMP(q.mp2));
    const std::pair<ULONG, ULONG> out{LONGFROMMP(q.mp1), r ? r->node : 0};
    EXPECT_EQ(r ? r->graph : 0, graph_);
    delete r;
    return out;
  }
  // The arc the build made from caller to callee.
  ULONG arc(unsigned caller, unsigned callee) { return data_.arc(std::uint16_t(caller), std::uint16_t(callee)); }
};

TEST_F(DialogsTest, FunctionInformationTimes) {
  ASSERT_EQ(load(program(true)), 0);
  const double tps = vorndale::kTicksPerSecond;
  const struct {
    double own, inclusive;
    const char *own_text, *inclusive_text, *own_percent, *inclusive_percent;
  } cases[] = {
      {0.05, 0.2, "   0.0500s", "    0.200s", " 5.0%", "20.0%"},
      {0.05, 0.09, " 50.000ms", " 90.000ms", " 5.0%", "9.0%"},
      {0.5, 0.75, "    0.500s", "    0.750s", "50.0%", "75.0%"},
  };
  builder_.total_own = tps;  // one second in all
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_text);
    proc(3).sel_own_time = c.own * tps;
    proc(3).sel_inclusive_time = c.inclusive * tps;
    std::map<ULONG, std::string> texts;
    std::vector<USHORT> menu;
    std::string title;
    driver_->on_dialog(810, [&](HWND dlg) {
      for (ULONG id : {800, 804, 805, 806, 807, 808, 809}) texts[id] = textOf(dlg, id);
      menu = systemMenu(dlg);
      title = titleOf(dlg);
      command(dlg, DID_OK);
    });
    vorndale_app::openObjectDialog(graph_, proc(3).node, POINTL{100, 100});
    EXPECT_EQ(texts[800], "g in module UTIL");
    EXPECT_EQ(texts[804], "Execution time");
    EXPECT_EQ(texts[805], "Active time");
    EXPECT_EQ(texts[806], c.own_text);
    EXPECT_EQ(texts[807], c.inclusive_text);
    EXPECT_EQ(texts[808], c.own_percent);
    EXPECT_EQ(texts[809], c.inclusive_percent);
    EXPECT_EQ(menu, kPruned);
    EXPECT_EQ(title, "Vorndale - Function Information");
  }
  EXPECT_EQ(posted().first, 0u);
}

TEST_F(DialogsTest, FunctionInformationWithoutTimeStampsShowsDashes) {
  ASSERT_EQ(load(program(false)), 0);
  std::map<ULONG, std::string> texts;
  driver_->on_dialog(810, [&](HWND dlg) {
    for (ULONG id : {800, 806, 807, 808, 809}) texts[id] = textOf(dlg, id);
    command(dlg, DID_OK);
  });
  vorndale_app::openObjectDialog(graph_, proc(1).node, POINTL{100, 100});
  EXPECT_EQ(texts[800], "main");  // module 1 is not named
  for (ULONG id : {806, 807, 808, 809}) EXPECT_EQ(texts[id], "----") << id;
}

// A long name is read in the name field: the field lies in the dialog's
// client area below its title bar, and its lines hold the whole text.
TEST_F(DialogsTest, FunctionInformationShowsALongNameBelowTheTitleBar) {
  craft::Trace t = program(true);
  const std::string name = "SortedCollectionWithCursor<ElementType,KeyType>::insertAfterCursorPosition";
  t.modules[1].procs[0].name = name;
  ASSERT_EQ(load(t), 0);
  RECTL field{}, title{};
  std::string text;
  LONG lines = 0, line_height = 0;
  driver_->on_dialog(810, [&](HWND dlg) {
    HWND mle = WinWindowFromID(dlg, 800);
    text = textOf(dlg, 800);
    WinQueryWindowRect(mle, &field);
    WinMapWindowPoints(mle, dlg, reinterpret_cast<PPOINTL>(&field), 2);
    HWND bar = WinWindowFromID(dlg, FID_TITLEBAR);
    WinQueryWindowRect(bar, &title);
    WinMapWindowPoints(bar, dlg, reinterpret_cast<PPOINTL>(&title), 2);
    // The lines the text wraps to in the field's width (a margin of 2 pels
    // a side), by the field's font.
    HPS hps = WinGetPS(mle);
    FONTMETRICS fm{};
    GpiQueryFontMetrics(hps, sizeof fm, &fm);
    line_height = fm.lMaxBaselineExt;
    POINTL box[TXTBOX_COUNT];
    GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.c_str()), TXTBOX_COUNT, box);
    WinReleasePS(hps);
    const LONG room = field.xRight - field.xLeft - 4;
    lines = (box[TXTBOX_TOPRIGHT].x - box[TXTBOX_BOTTOMLEFT].x + room - 1) / room;
    // A picture to look at when one is asked for.
    // For a picture of the program's own: a trace whose root has the name.
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
      craft::Trace root = program(true);
      root.modules[0].procs[0].name = name;
      root.write(std::string(shots) + "/longname.trc");
    }
    command(dlg, DID_OK);
  });
  vorndale_app::openObjectDialog(graph_, proc(3).node, POINTL{100, 100});
  EXPECT_EQ(text, name + " in module UTIL");
  EXPECT_LE(field.yTop, title.yBottom) << "the name field reaches under the title bar";
  EXPECT_GE(lines, 2);
  EXPECT_GE(field.yTop - field.yBottom, lines * line_height) << lines << " lines";
}

// "Who calls me" and "Whom do I call" post requests 6 and 7 for the node.
TEST_F(DialogsTest, FunctionInformationAsksForCallersAndCallees) {
  ASSERT_EQ(load(program(true)), 0);
  for (auto [button, code] : {std::pair{811u, 6u}, std::pair{812u, 7u}}) {
    driver_->on_dialog(810, [&, b = button](HWND dlg) { command(dlg, USHORT(b)); });
    vorndale_app::openObjectDialog(graph_, proc(2).node, POINTL{100, 100});
    EXPECT_EQ(posted(), (std::pair<ULONG, ULONG>{code, proc(2).node}));
  }
}

TEST_F(DialogsTest, WhoCallsWhomCounts) {
  ASSERT_EQ(load(program(true)), 0);
  const struct {
    unsigned caller, callee;
    const char* count;
  } cases[] = {{1, 2, "a total of 2 times"}, {1, 4, "a single time"}, {2, 3, "a total of 2 times"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const ULONG a = arc(c.caller, c.callee);
    ASSERT_NE(a, 0u);
    std::string caller, callee, count;
    std::vector<USHORT> menu;
    SWP at{};
    driver_->on_dialog(820, [&](HWND dlg) {
      WinQueryWindowPos(dlg, &at);
      caller = textOf(dlg, 821);
      callee = textOf(dlg, 822);
      count = textOf(dlg, 827);
      menu = systemMenu(dlg);
      command(dlg, DID_OK);
    });
    vorndale_app::openObjectDialog(graph_, a, POINTL{100, 100});
    EXPECT_EQ(caller, proc(c.caller).name);
    EXPECT_EQ(callee, proc(c.callee).name);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(menu, kPruned);
    EXPECT_EQ(at.x, 115);  // 15 right of and 10 above the cursor
    EXPECT_EQ(at.y, 110);
  }
  // Near the screen's top right corner it is pulled back onto the screen.
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  SWP at{};
  driver_->on_dialog(820, [&](HWND dlg) {
    WinQueryWindowPos(dlg, &at);
    command(dlg, DID_OK);
  });
  vorndale_app::openObjectDialog(graph_, arc(1, 2), POINTL{screen_cx - 5, screen_cy - 5});
  EXPECT_EQ(at.x + at.cx, screen_cx);
  EXPECT_EQ(at.y + at.cy, screen_cy);
}

// Function Information opens beside the node: at its upper right (half
// its width + 15 right of its centre, half its height + 10 above) when that
// fits on the screen; near the screen's top right corner at its lower left.
TEST_F(DialogsTest, FunctionInformationBesideTheNode) {
  ASSERT_EQ(load(program(true)), 0);
  const ULONG node = proc(5).node;
  LONG centre[2] = {};
  RECTL rect{};
  ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, VM_POSITION, MPFROMLONG(node), MPFROMP(centre))), 0);
  ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, VM_NODERECT, MPFROMLONG(node), MPFROMP(&rect))), 0);
  VOLMVIEW centred{};
  centred.flMask = VOLMV_CENTRE;
  centred.ptl = POINTL{centre[0], centre[1]};
  WinSendMsg(graph_, VM_SETVIEW, nullptr, MPFROMP(&centred));
  // Graph units to window pels as the graph window converts them.
  auto toWindow = [&](LONG x, LONG y) {
    POINTL p{x, y};
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.pptl = &p;
    WinSendMsg(graph_, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return p;
  };
  const POINTL c = toWindow(centre[0], centre[1]);
  const POINTL lo = toWindow(rect.xLeft, rect.yBottom), hi = toWindow(rect.xRight, rect.yTop);
  const LONG dx = (hi.x - lo.x) / 2 + 15, dy = (hi.y - lo.y) / 2 + 10;
  ASSERT_GT(c.x, 0);
  ASSERT_LT(c.x, 600);
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  for (bool corner : {false, true}) {
    SCOPED_TRACE(corner ? "top right corner" : "middle");
    // The node's centre at (40, 30) + c, or 20 pels inside the screen's corner.
    const POINTL origin = corner ? POINTL{screen_cx - 20 - c.x, screen_cy - 20 - c.y} : POINTL{40, 30};
    WinSetWindowPos(graph_, HWND_TOP, origin.x, origin.y, 0, 0, SWP_MOVE);
    SWP at{};
    driver_->on_dialog(810, [&](HWND dlg) {
      WinQueryWindowPos(dlg, &at);
      command(dlg, DID_OK);
    });
    vorndale_app::openObjectDialog(graph_, node, POINTL{0, 0});
    const POINTL n{origin.x + c.x, origin.y + c.y};
    if (!corner) {
      EXPECT_EQ(at.x, n.x + dx);
      EXPECT_EQ(at.y, n.y + dy);
    } else {
      EXPECT_EQ(at.x, n.x - dx - at.cx);
      EXPECT_EQ(at.y, n.y - dy - at.cy);
    }
  }
}

// Find callee centres the view on the callee's node and hands it to the
// selection.
TEST_F(DialogsTest, FindCalleeSelectsItsNode) {
  ASSERT_EQ(load(program(true)), 0);
  static ULONG selected = 0;
  selected = 0;
  vorndale_app::programState().select_node = [](HWND, ULONG node) { selected = node; };
  driver_->on_dialog(820, [&](HWND dlg) { command(dlg, 824); });
  vorndale_app::openObjectDialog(graph_, arc(1, 2), POINTL{100, 100});
  EXPECT_EQ(selected, proc(2).node);
}

TEST_F(DialogsTest, ObjectWithoutRecordOpensNothing) {
  ASSERT_EQ(load(program(true)), 0);
  VOLMUSERDATA u{0, 0, nullptr};
  WinSendMsg(graph_, NET_SETUSERDATA, MPFROMLONG(proc(2).node), MPFROMP(&u));
  vorndale_app::openObjectDialog(graph_, proc(2).node, POINTL{100, 100});  // an unanswered dialog would fail
  vorndale_app::openObjectDialog(graph_, 0xDEAD, POINTL{100, 100});
}

// The list holds every procedure that ran, sorted byte-wise (capitals
// first), the first selected; a procedure without a node in the graph keeps
// the dialog open with 11076; one with a node is found.
TEST_F(DialogsTest, FunctionSearchListAndLookup) {
  craft::Trace t = program(true);
  t.modules[1].procs[1].name = "Zeta";
  ASSERT_EQ(load(t), 0);
  data_.threads_selected = 1;  // thread 2's "lonely" leaves the graph
  vorndale::BuilderRequest r;
  r.graph = graph_;
  ASSERT_EQ(vorndale::run_request(builder_, vorndale::kBuildThreads, r), 0);
  vorndale_app::programState().large_trace_question = "Large";
  driver_->on_message_box({0, "Function is not in currently selected thread\\.", LONG(MB_OK | MB_CRITICAL)},
                          pmtest::MessageBoxAnswer{});
  std::vector<std::string> names, first;
  std::vector<USHORT> menu;
  bool stayed = false;
  driver_->on_dialog(280, [&](HWND dlg) {
    const HWND cnr = WinWindowFromID(dlg, 281);
    names = listed(cnr);
    auto r0 = static_cast<PRECORDCORE>(
        PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED))));
    if (r0 && r0 != reinterpret_cast<PRECORDCORE>(-1)) first.emplace_back(r0->pszText);
    menu = systemMenu(dlg);
    select(cnr, "lonely");
    WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
    stayed = WinIsWindow(hab_, dlg);
    select(cnr, "g");
    WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
  });
  EXPECT_EQ(vorndale_app::searchFunction(0, graph_), proc(3).node);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "f", "g", "lonely", "main"}));
  EXPECT_EQ(first, std::vector<std::string>{"Zeta"});
  EXPECT_TRUE(stayed);
  EXPECT_EQ(menu, kPruned);
  const auto boxes = driver_->log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("caption=\"Large\""), std::string::npos) << boxes[0];
}

TEST_F(DialogsTest, FunctionSearchFindsHiddenNodeAndCancelFindsNothing) {
  ASSERT_EQ(load(program(true)), 0);
  vorndale::set_shown(graph_, proc(2).node, false);
  driver_->on_dialog(280, [&](HWND dlg) {
    select(WinWindowFromID(dlg, 281), "f");
    command(dlg, DID_OK);
  });
  EXPECT_EQ(vorndale_app::searchFunction(0, graph_), proc(2).node);
  driver_->on_dialog(280, [&](HWND dlg) { command(dlg, DID_CANCEL); });
  EXPECT_EQ(vorndale_app::searchFunction(0, graph_), 0u);
}

TEST_F(DialogsTest, SelectThreads) {
  ASSERT_EQ(load(program(true)), 0);
  ASSERT_EQ(data_.threads_present, 3);
  ASSERT_EQ(data_.threads_selected, 3);
  driver_->on_message_box({1, "At least one thread must be selected\\.", LONG(MB_OK | MB_CRITICAL)},
                          pmtest::MessageBoxAnswer{});
  std::vector<int> checks;
  bool third_enabled = true, stayed = false;
  std::string title;
  std::vector<USHORT> menu;
  SWP at{};
  driver_->on_dialog(500, [&](HWND dlg) {
    WinQueryWindowPos(dlg, &at);
    for (int t = 0; t < 3; ++t)
      checks.push_back(SHORT1FROMMR(WinSendDlgItemMsg(dlg, 501 + t, BM_QUERYCHECK, nullptr, nullptr)));
    third_enabled = WinIsWindowEnabled(WinWindowFromID(dlg, 503));
    title = titleOf(dlg);
    menu = systemMenu(dlg);
    command(dlg, 3305);  // Clear all
    command(dlg, DID_OK);
    stayed = WinIsWindow(hab_, dlg);
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(502, BN_CLICKED), nullptr);  // thread 2 alone
    command(dlg, DID_OK);
  });
  EXPECT_TRUE(vorndale_app::selectThreads(0, graph_));
  EXPECT_EQ(checks, (std::vector<int>{1, 1, 0}));
  EXPECT_FALSE(third_enabled);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(title, "Vorndale - Select Threads");
  EXPECT_EQ(menu, kPruned);
  // Placed by the dialog placement rule (its template's place is the
  // desktop's corner): without an owner, centred.
  EXPECT_EQ(at.x, (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - at.cx) / 2);
  EXPECT_EQ(at.y, (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - at.cy) / 2);
  EXPECT_EQ(data_.threads_selected, 2);
  EXPECT_EQ(posted().first, ULONG(vorndale::kBuildThreads));
  const auto boxes = driver_->log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("caption=\"\""), std::string::npos) << boxes[0];

  // Select all gives back every present thread; the same selection as
  // before posts nothing, and Cancel changes nothing.
  driver_->on_dialog(500, [&](HWND dlg) {
    command(dlg, 3304);
    command(dlg, DID_OK);
  });
  EXPECT_TRUE(vorndale_app::selectThreads(0, graph_));
  EXPECT_EQ(data_.threads_selected, 3);
  EXPECT_EQ(posted().first, ULONG(vorndale::kBuildThreads));
  driver_->on_dialog(500, [&](HWND dlg) { command(dlg, DID_OK); });
  EXPECT_FALSE(vorndale_app::selectThreads(0, graph_));
  driver_->on_dialog(500, [&](HWND dlg) {
    command(dlg, 3305);
    command(dlg, DID_CANCEL);
  });
  EXPECT_FALSE(vorndale_app::selectThreads(0, graph_));
  EXPECT_EQ(data_.threads_selected, 3);
  EXPECT_EQ(posted().first, 0u);
}

TEST_F(DialogsTest, ProductInformation) {
  std::vector<USHORT> menu;
  char logo_class[32] = {};
  driver_->on_dialog(700, [&](HWND dlg) {
    menu = systemMenu(dlg);
    WinQueryClassName(WinWindowFromID(dlg, 701), sizeof logo_class, logo_class);
    command(dlg, DID_OK);
  });
  trace_common::registerLogoClass(hab_);
  vorndale_app::showProductInformation(0);
  EXPECT_EQ(menu, kPruned);
  EXPECT_STREQ(logo_class, "ZEQlogo");
}

// The placement rule: 3 pels inside the owner's top left corner, pulled left
// to stay on the screen and up to a bottom edge of at least 0; centred
// without an owner.
TEST_F(DialogsTest, PlacementRule) {
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client = 0;
  const HWND owner = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "o", 0, 0, 0, &client);
  ASSERT_NE(owner, 0u);
  trace_common::registerLogoClass(hab_);
  const struct {
    bool owned;
    RECTL frame;  // x, y, cx, cy
  } cases[] = {{true, {100, 300, 400, 300}}, {true, {screen_cx - 50, 300, 400, 300}}, {true, {10, -250, 300, 200}},
               {false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.xLeft) + "," + std::to_string(c.frame.yBottom));
    WinSetWindowPos(owner, HWND_TOP, c.frame.xLeft, c.frame.yBottom, c.frame.xRight, c.frame.yTop, SWP_MOVE | SWP_SIZE);
    SWP at{};
    driver_->on_dialog(700, [&](HWND dlg) {
      WinQueryWindowPos(dlg, &at);
      command(dlg, DID_OK);
    });
    vorndale_app::showProductInformation(c.owned ? owner : 0);
    if (!c.owned) {
      EXPECT_EQ(at.x, (screen_cx - at.cx) / 2);
      EXPECT_EQ(at.y, (screen_cy - at.cy) / 2);
      continue;
    }
    const LONG top = c.frame.yBottom + c.frame.yTop - 3;
    EXPECT_EQ(at.x, std::min<LONG>(c.frame.xLeft + 3, screen_cx - at.cx));
    EXPECT_EQ(at.y, std::max<LONG>(top - at.cy, 0));
  }
  WinDestroyWindow(owner);
}

// ---- The dialogs' state walked against a model of their rules ----
//
// `make walk-vorndale` walks every case (VORNDALE_DIALOGS_WALK=whole); here a
// slice.
bool wholeDialogsWalk() {
  const char* w = std::getenv("VORNDALE_DIALOGS_WALK");
  return w && std::string(w) == "whole";
}

// Function Information's four cells against the rule: times only with time
// stamps, a non-zero total and a trace within the hour; both in seconds when
// either exceeds 0.1 s, else both in milliseconds; the percentages of the
// total. Every pair of times around the threshold and at the ends, under
// each condition.
TEST_F(DialogsTest, FunctionInformationTimesWalk) {
  const bool whole = wholeDialogsWalk();
  const double tps = vorndale::kTicksPerSecond;
  const double ticks[] = {0, 1, std::floor(0.1 * tps), std::floor(0.1 * tps) + 1, tps, 4294967295.0};
  std::size_t walked = 0, k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (bool stamped : {true, false}) {
    ASSERT_EQ(load(program(stamped)), 0);
    for (double total : {0.0, tps, 2 * 4294967295.0})
      for (bool over_hour : {false, true})
        for (double own : ticks)
          for (double inclusive : ticks) {
            if (!whole && k++ % 37 != 3) continue;
            ++walked;
            builder_.total_own = total;
            data_.over_one_hour = over_hour;
            proc(3).sel_own_time = own;
            proc(3).sel_inclusive_time = inclusive;
            std::string want[4];
            if (!stamped || total == 0 || over_hour) {
              for (auto& w : want) w = "----";
            } else {
              const double os = own / tps, is = inclusive / tps;
              char b[4][64];
              if (os > 0.1 || is > 0.1) {
                std::snprintf(b[0], 64, "%#9.3gs", os);
                std::snprintf(b[1], 64, "%#9.3gs", is);
              } else {
                std::snprintf(b[0], 64, "%7.3fms", os * 1000);
                std::snprintf(b[1], 64, "%7.3fms", is * 1000);
              }
              std::snprintf(b[2], 64, "%4.1f%%", 100 * own / total);
              std::snprintf(b[3], 64, "%3.1f%%", 100 * inclusive / total);
              for (int i = 0; i < 4; ++i) want[i] = b[i];
            }
            std::string got[4];
            driver_->on_dialog(810, [&](HWND dlg) {
              for (int i = 0; i < 4; ++i) got[i] = textOf(dlg, 806 + i);
              command(dlg, DID_OK);
            });
            vorndale_app::openObjectDialog(graph_, proc(3).node, POINTL{100, 100});
            SCOPED_TRACE(std::string(stamped ? "stamped" : "unstamped") + " total " + std::to_string(total) +
                         (over_hour ? " over an hour" : "") + " own " + std::to_string(own) + " inclusive " +
                         std::to_string(inclusive));
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << 806 + i;
            if (HasFailure()) return;
          }
  }
  std::printf("function information: %zu cases, %.1f s\n", walked,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Select Threads against a state machine of its rules: every sequence of up
// to three user actions (a present thread's box clicked, Select all, Clear
// all, OK, Close, Cancel) from each pair of present and stored selections,
// the boxes, the box for an empty choice and the dialog's staying open
// compared after each action, and the selection and the rebuild request
// compared after it ends (Cancel ends a dialog still open).
TEST_F(DialogsTest, SelectThreadsWalk) {
  const bool whole = wholeDialogsWalk();
  ASSERT_EQ(load(program(true)), 0);
  driver_->on_message_box({1, "At least one thread must be selected\\.", LONG(MB_OK | MB_CRITICAL)},
                          pmtest::MessageBoxAnswer{});
  enum Act { kLowest, kHighest, kAll, kClear, kOk, kClose, kCancel, kActs };
  const char* const names[] = {"lowest box", "highest box", "Select all", "Clear all", "OK", "Close", "Cancel"};
  const std::uint16_t presents[] = {0x0001, 0x0003, 0x0005, 0x8001, 0xFFFF};
  const std::uint16_t stored[] = {0x0000, 0x0001, 0x0002, 0x8000, 0xFFFF};
  std::vector<std::vector<int>> sequences;
  for (int n = 1; n <= 3; ++n) {
    std::vector<int> seq(n, 0);
    for (;;) {
      sequences.push_back(seq);
      int i = n - 1;
      while (i >= 0 && ++seq[i] == kActs) seq[i--] = 0;
      if (i < 0) break;
    }
  }
  std::size_t walked = 0, k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint16_t present : presents)
    for (std::uint16_t before : stored)
      for (const auto& seq : sequences) {
        if (!whole && k++ % 211 != 5) continue;
        ++walked;
        std::string trail = "present " + std::to_string(present) + " selected " + std::to_string(before) + ":";
        for (int a : seq) trail += std::string(" ") + names[a];
        SCOPED_TRACE(trail);
        data_.threads_present = present;
        data_.threads_selected = before;
        // The model.
        std::uint16_t work = (before & present) ? std::uint16_t(before & present) : present;
        bool open = true, confirmed = false;
        const int lowest = std::countr_zero(present), highest = 15 - std::countl_zero(present);
        std::size_t boxes = driver_->log("msgbox").size();
        std::vector<std::string> differences;
        driver_->on_dialog(500, [&](HWND dlg) {
          auto compare = [&](const std::string& when) {
            for (int t = 0; t < 16; ++t) {
              const bool checked = SHORT1FROMMR(WinSendDlgItemMsg(dlg, 501 + t, BM_QUERYCHECK, nullptr, nullptr));
              const bool enabled = WinIsWindowEnabled(WinWindowFromID(dlg, 501 + t));
              if (checked != bool(work >> t & 1) || enabled != bool(present >> t & 1))
                differences.push_back(when + ": box " + std::to_string(t + 1) + (checked ? " checked" : " unchecked") +
                                      (enabled ? " enabled" : " disabled"));
            }
            const bool shown = WinIsWindowVisible(dlg);
            if (shown != open) differences.push_back(when + (shown ? ": still open" : ": closed"));
          };
          compare("opened");
          for (int a : seq) {
            if (!open) break;
            bool empty_box = false;
            switch (a) {
              case kLowest:
              case kHighest: {
                const int t = a == kLowest ? lowest : highest;
                WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(501 + t, BN_CLICKED), nullptr);
                work ^= std::uint16_t(1u << t);
                break;
              }
              case kAll:
                command(dlg, 3304);
                work = present;
                break;
              case kClear:
                command(dlg, 3305);
                work = 0;
                break;
              case kOk:
              case kClose:
                if (a == kOk)
                  command(dlg, DID_OK);
                else
                  WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
                if (work == 0)
                  empty_box = true;
                else
                  open = false, confirmed = true;
                break;
              case kCancel:
                command(dlg, DID_CANCEL);
                open = false;
                break;
            }
            const std::size_t now = driver_->log("msgbox").size();
            if ((now != boxes) != empty_box)
              differences.push_back(std::string(names[a]) + (empty_box ? ": no box" : ": a box"));
            boxes = now;
            compare(names[a]);
          }
          if (WinIsWindowVisible(dlg)) command(dlg, DID_CANCEL);
        });
        const bool rebuilt = vorndale_app::selectThreads(0, graph_);
        const std::uint16_t after = confirmed ? work : before;
        const bool changed = after != before;
        EXPECT_EQ(data_.threads_selected, after);
        EXPECT_EQ(rebuilt, changed);
        EXPECT_EQ(posted().first, changed ? ULONG(vorndale::kBuildThreads) : 0u);
        EXPECT_EQ(differences, std::vector<std::string>{});
        if (HasFailure()) return;
      }
  std::printf("select threads: %zu sequences, %.1f s\n", walked,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Function Search after the graph changed: every sequence of up to two
// graph-changing requests (a thread left out or taken back, abridge,
// expand, Who calls me, Whom do I call) recorded, then each procedure that
// ran searched. The judge is the graph window itself: a procedure is found
// exactly when the window holds a node (shown or hidden) whose record is
// that procedure's, and the node found is that one; otherwise the dialog
// says 11076 and stays open.
TEST_F(DialogsTest, FunctionSearchAfterEachChangeWalk) {
  const bool whole = wholeDialogsWalk();
  enum Op { kThreadOne, kThreadsAll, kAbridge, kExpand, kCallersOfG, kCalleesOfF, kOps };
  const char* const ops[] = {"thread 1 alone", "both threads", "abridge", "expand", "Who calls g", "Whom does f call"};
  std::vector<std::vector<int>> sequences{{}};
  for (int a = 0; a < kOps; ++a) {
    sequences.push_back({a});
    for (int b = 0; b < kOps; ++b) sequences.push_back({a, b});
  }
  driver_->on_message_box({0, "Function is not in currently selected thread\\.", -1}, pmtest::MessageBoxAnswer{});
  std::size_t walked = 0, k = 0, absent = 0;
  const auto began = std::chrono::steady_clock::now();
  for (const auto& seq : sequences) {
    for (unsigned id : {1u, 2u, 3u, 4u, 5u}) {
      if (!whole && k++ % 17 != 2) continue;
      ++walked;
      std::string trail;
      for (int a : seq) trail += std::string(ops[a]) + ", ";
      ASSERT_EQ(load(program(true)), 0);
      SCOPED_TRACE(trail + "then search " + proc(id).name);
      for (int a : seq) {
        vorndale::BuilderRequest r;
        r.graph = graph_;
        switch (a) {
          case kThreadOne:
          case kThreadsAll:
            data_.threads_selected = a == kThreadOne ? 1 : 3;
            ASSERT_EQ(vorndale::run_request(builder_, vorndale::kBuildThreads, r), 0);
            break;
          case kAbridge:
          case kExpand:
            r.step = a == kAbridge ? -1 : 1;
            vorndale::run_request(builder_, vorndale::kBuildLevelStep, r);
            break;
          case kCallersOfG:
          case kCalleesOfF: {
            const auto& p = proc(a == kCallersOfG ? 3 : 2);
            if (!p.on_graph) break;  // no node to ask about
            r.node = ULONG(p.node);
            vorndale::run_request(builder_, a == kCallersOfG ? vorndale::kBuildCallers : vorndale::kBuildCallees, r);
            break;
          }
        }
      }
      // What the graph window holds for the procedure.
      ULONG want = 0;
      const ULONG list = LONGFROMMR(WinSendMsg(graph_, VM_CREATELIST, nullptr, nullptr));
      VOLMWALK w{0, VOLM_TYPE_NODES, list};
      WinSendMsg(graph_, VM_WALKSTART, nullptr, MPFROMP(&w));
      for (ULONG o = LONGFROMMR(WinSendMsg(graph_, VM_WALKNEXT, MPFROMLONG(list), nullptr)); o;
           o = LONGFROMMR(WinSendMsg(graph_, VM_WALKNEXT, MPFROMLONG(list), nullptr))) {
        VOLMUSERDATA u{0, 0, nullptr};
        if (LONGFROMMR(WinSendMsg(graph_, NET_QUERYUSERDATA, MPFROMLONG(o), MPFROMP(&u))) == 0 && u.pValue &&
            static_cast<vorndale::ProcedureRecord*>(u.pValue)->id == id)
          want = o;
      }
      WinSendMsg(graph_, VM_DELETE, nullptr, MPFROMLONG(list));
      const std::size_t boxes = driver_->log("msgbox").size();
      bool stayed = false;
      driver_->on_dialog(280, [&](HWND dlg) {
        select(WinWindowFromID(dlg, 281), proc(id).name);
        WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
        stayed = WinIsWindowVisible(dlg);
        if (stayed) command(dlg, DID_CANCEL);
      });
      const ULONG found = vorndale_app::searchFunction(0, graph_);
      absent += want == 0;
      EXPECT_EQ(found, want);
      EXPECT_EQ(stayed, want == 0);
      EXPECT_EQ(driver_->log("msgbox").size() - boxes, want == 0 ? 1u : 0u);
      while (posted().first) {
      }
      if (HasFailure()) return;
    }
  }
  std::printf("function search: %zu searches (%zu not on the graph), %.1f s\n", walked, absent,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
}  // namespace apptest
