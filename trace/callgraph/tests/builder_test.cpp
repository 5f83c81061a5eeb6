// The graph builder against what the graph window holds: nodes, arcs, flag
// words, user data, successor arcs, levels and the recorded drawing; and the
// builder thread's requests and replies through a client window.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "callgraph.h"
#include "craft.h"
#include "gtest/gtest.h"
#include "os2/dos_misc.h"
#include "os2/dos_thread.h"
#include "pm_record.h"

namespace fs = std::filesystem;
using namespace vorndale;

namespace {

class NoMessages final : public LoadMessages {
 public:
  void show(int, const std::string&) override {}
};

// main calls f 16 times (f calls g each time), g 3 times (once g calls h,
// which runs 1000 ticks) and UTIL's ext 6 times (40 ticks each); thread 2
// calls only lonely.
craft::Trace program(bool stamped) {
  craft::Trace t;
  t.stamped = stamped;
  t.modules = {{1, "C:\\APP\\PROG.EXE", {{1, "main"}, {2, "f"}, {3, "g"}, {4, "h"}, {5, "lonely"}}},
               {2, "C:\\LIB\\UTIL.DLL", {{6, "ext"}}}};
  t.depth[0] = 4, t.depth[1] = 1;
  t.thread(1);
  t.call(1, 0);
  for (int i = 0; i < 16; ++i) t.call(2, 1), t.call(3, 1), t.ret(1), t.ret(1);
  for (int i = 0; i < 2; ++i) t.call(3, 1), t.ret(1);
  t.call(3, 1), t.call(4, 1), t.ret(1000), t.ret(1);
  for (int i = 0; i < 6; ++i) t.call(6, 1), t.ret(40);
  t.ret(1);
  t.thread(2);
  t.call(5, 1), t.ret(3);
  return t;
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("builder_test." + std::to_string(getpid()) + ".trc")).string();
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_EQ(volmRegister(hab_, 0), 0u);
    graph_ = WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 900, 700, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    ASSERT_NE(graph_, 0u);
    builder_.data = &data_;
    builder_.messages = &messages_;
  }
  void TearDown() override {
    WinDestroyWindow(graph_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    fs::remove(path_);
  }
  int load(const craft::Trace& t) {
    EXPECT_TRUE(t.write(path_));
    BuilderRequest r;
    r.graph = graph_;
    r.file_name = path_;
    return run_request(builder_, kBuildLoad, r);
  }
  int request(ULONG code, LONG step = 0, ULONG node = 0) {
    BuilderRequest r;
    r.graph = graph_;
    r.step = step;
    r.node = node;
    return run_request(builder_, code, r);
  }
  ProcedureRecord& proc(unsigned id) { return data_.procedures[id]; }
  // The graph window's objects by label key: shown flag, and for arcs "from>to".
  std::map<std::string, std::string> model() {
    std::map<std::string, std::string> out;
    const ULONG n = volmDescribe(graph_, nullptr, 0);
    std::string text(n + 1, '\0');
    volmDescribe(graph_, text.data(), n + 1);
    std::istringstream lines(text.substr(0, n));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string what, key, w;
      words >> what;
      std::map<std::string, std::string> f;
      while (words >> w) {
        if (w.find('=') == std::string::npos) key = w;  // a node's key; arcs have none
        else f[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
      }
      if (what == "node") out[key] = "flags=" + f["flags"];
      else out[f["from"] + ">" + f["to"]] = "flags=" + f["flags"] + " color=" + f["color"] + " width=" + f["width"];
    }
    return out;
  }
  std::set<std::string> shown() {
    std::set<std::string> out;
    for (const auto& [k, v] : model())
      if (v.rfind("flags=1", 0) == 0 || v.rfind("flags=3", 0) == 0) out.insert(k);
    return out;
  }
  RECTL rect(unsigned id) {
    RECTL r{};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(graph_, VM_NODERECT, MPFROMLONG(proc(id).node), MPFROMP(&r))), 0);
    return r;
  }
  std::string path_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND graph_ = 0;
  TraceData data_;
  NoMessages messages_;
  GraphBuilder builder_;
};

// A load request holds the whole trace-file name: a path far past 255
// characters loads, and the title names all of it.
TEST_F(BuilderTest, ALoadRequestKeepsATraceNameOfAnyLength) {
  fs::path dir = fs::temp_directory_path() / ("builder_long." + std::to_string(getpid()));
  for (int i = 0; i < 6; ++i) dir /= std::string(60, char('a' + i));
  fs::create_directories(dir);
  const std::string long_name = (dir / "PROG.TRC").string();
  ASSERT_GT(long_name.size(), 360u);
  ASSERT_TRUE(program(true).write(long_name));
  BuilderRequest r;
  r.graph = graph_;
  r.file_name = long_name;
  EXPECT_EQ(run_request(builder_, kBuildLoad, r), 0);
  EXPECT_EQ(data_.file_name, long_name);
  EXPECT_EQ(builder_.title, std::string(kTitlePrefix) + " " + long_name);
  EXPECT_NE(proc(1).node, 0u);
  fs::remove_all(fs::temp_directory_path() / ("builder_long." + std::to_string(getpid())));
}

TEST_F(BuilderTest, FullBuildNodesArcsClassesAndLevels) {
  ASSERT_EQ(load(program(true)), 0);
  EXPECT_EQ(data_.threads_selected, 3);
  // Levels by the depth-first walks; main is the root.
  const std::pair<unsigned, int> levels[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 2}};
  for (auto [id, level] : levels) EXPECT_EQ(proc(id).level, level) << id;
  EXPECT_EQ(builder_.max_level, 4);
  EXPECT_EQ(builder_.level_limit, 4);
  EXPECT_EQ(builder_.root_node, proc(1).node);
  EXPECT_EQ(builder_.nodes_created, 6);
  EXPECT_EQ(builder_.title, std::string(kTitlePrefix) + " " + path_);
  // main makes 25 calls: thresholds 12, 6, 3 by halving.
  EXPECT_EQ(builder_.max_out_calls, 25u);
  EXPECT_EQ(builder_.call_threshold[3], 12u);
  EXPECT_EQ(builder_.call_threshold[2], 6u);
  EXPECT_EQ(builder_.call_threshold[1], 3u);
  EXPECT_EQ(model(), (std::map<std::string, std::string>{
                         {"main", "flags=1"}, {"f", "flags=1"}, {"g", "flags=1"}, {"h", "flags=1"},
                         {"lonely", "flags=1"}, {"ext", "flags=1"},
                         {"main>f", "flags=1 color=2 width=4"},    // 16 calls: class 3
                         {"main>g", "flags=1 color=5 width=2"},    // 3: class 1
                         {"main>ext", "flags=1 color=6 width=3"},  // 6: class 2
                         {"f>g", "flags=1 color=2 width=4"},       // 16
                         {"g>h", "flags=1 color=15 width=1"}}));   // 1: class 0
  // User data gives the record back; an arc's gives its caller and callee.
  VOLMUSERDATA u{};
  ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, NET_QUERYUSERDATA, MPFROMLONG(proc(4).node), MPFROMP(&u))), 0);
  EXPECT_EQ(u.pValue, &proc(4));
  const ULONG main_f = data_.arc(1, 2);
  ASSERT_NE(main_f, 0u);
  ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, NET_QUERYUSERDATA, MPFROMLONG(main_f), MPFROMP(&u))), 0);
  EXPECT_EQ(arc_ends(u.pValue).caller, 1);
  EXPECT_EQ(arc_ends(u.pValue).callee, 2);
  // main's successor arcs are its three callees' arcs.
  ULONG arcs[8];
  VOLMSUCCESSORS s{};
  s.cMax = 8, s.fFirst = 1, s.pArcs = arcs;
  ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, VM_SUCCESSORS, MPFROMLONG(proc(1).node), MPFROMP(&s))), 0);
  std::set<ULONG> got(arcs, arcs + s.cReturned), want;
  for (std::uint32_t e = proc(1).list_at[0]; e < proc(1).list_at[1]; ++e) want.insert(data_.arc(1, data_.callee(e)));
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.size(), 3u);
  // Sizes: h has the largest own time (1000 of 1000: height 385 + 15), a
  // node's width follows its inclusive time against main's.
  const double main_inclusive = proc(1).inclusive_time[0];
  const RECTL h = rect(4), m = rect(1);
  EXPECT_EQ(h.yTop - h.yBottom, 400);
  EXPECT_EQ(h.xRight - h.xLeft, LONG(880.0 * 1000 / main_inclusive + 20));
  EXPECT_EQ(m.xRight - m.xLeft, 900);
  // The level table holds one position per level the window laid out.
  EXPECT_EQ(builder_.level_count, 4);
}

TEST_F(BuilderTest, DrawingShowsClassColoursAndArcWidths) {
  ASSERT_EQ(load(program(true)), 0);
  // The smallest zoom, centred on the graph, puts all of it in the window
  // (the window draws only what meets the area it paints).
  VOLMVIEW v{};
  v.flMask = VOLMV_BOUNDS;
  WinSendMsg(graph_, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  VOLMVIEW set{};
  set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
  set.usZoom = 0;
  set.ptl = POINTL{(v.rcl.xLeft + v.rcl.xRight) / 2, (v.rcl.yBottom + v.rcl.yTop) / 2};
  WinSendMsg(graph_, VM_SETVIEW, nullptr, MPFROMP(&set));
  WinInvalidateRect(graph_, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph_);
  std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph_);
  ASSERT_EQ(lists.size(), 1u);
  const std::vector<pmtest::RecOp> ops = lists[0].ops;
  // Labels are drawn only where they fit their boxes: the boxes' colours are
  // read at 1:1 (every node is drawn, in view or not).
  set.flMask = VOLMV_ZOOM;
  set.usZoom = 100;
  WinSendMsg(graph_, VM_SETVIEW, nullptr, MPFROMP(&set));
  WinInvalidateRect(graph_, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph_);
  const std::vector<pmtest::RecOp> boxes = pmtest::recorded_lists_for(graph_).at(0).ops;
  // Each label's outline box: the last outline before its text.
  auto box_colour = [&](const std::string& label) {
    LONG colour = -1;
    for (const pmtest::RecOp& op : boxes) {
      if (op.kind == "box" && op.control == DRO_OUTLINE) colour = op.color;
      if (op.kind == "text" && op.text == label) return colour;
    }
    return LONG(-2);
  };
  EXPECT_EQ(box_colour("h"), CLR_DARKRED);  // the largest own time
  EXPECT_EQ(box_colour("ext"), CLR_CYAN);   // 240 of 1000: at least an eighth
  EXPECT_EQ(box_colour("f"), CLR_DARKGRAY); // 32: below an eighth
  EXPECT_EQ(box_colour("main"), CLR_DARKGRAY);
  std::multiset<std::pair<LONG, FIXED>> lines;
  for (const pmtest::RecOp& op : pmtest::ops_of_kind(ops, "line")) lines.insert({op.color, op.line_width});
  EXPECT_EQ(lines, (std::multiset<std::pair<LONG, FIXED>>{{CLR_RED, MAKEFIXED(4, 0)},
                                                          {CLR_RED, MAKEFIXED(4, 0)},
                                                          {CLR_YELLOW, MAKEFIXED(3, 0)},
                                                          {CLR_CYAN, MAKEFIXED(2, 0)},
                                                          {CLR_PALEGRAY, MAKEFIXED(1, 0)}}));
}

TEST_F(BuilderTest, WithoutTimeStampsEveryNodeIsSmallAndDarkGray) {
  ASSERT_EQ(load(program(false)), 0);
  for (unsigned id = 1; id <= 6; ++id) {
    const RECTL r = rect(id);
    EXPECT_EQ(r.xRight - r.xLeft, 70) << id;
    // 30 high, or as high as the control's font needs for the label's lines.
    EXPECT_GE(r.yTop - r.yBottom, 30) << id;
  }
  // Arcs still go by their call counts.
  EXPECT_EQ(model()["main>f"], "flags=1 color=2 width=4");
  WinInvalidateRect(graph_, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph_);
  for (const pmtest::RecOp& op : pmtest::ops_of_kind(pmtest::recorded_lists_for(graph_).at(0).ops, "box")) {
    if (op.control == DRO_OUTLINE) {
      EXPECT_EQ(op.color, CLR_DARKGRAY);
    }
  }
}

TEST_F(BuilderTest, AbridgingToLevelOneAndExpandingBack) {
  ASSERT_EQ(load(program(true)), 0);
  for (int i = 0; i < 3; ++i) request(kBuildLevelStep, -1);
  EXPECT_EQ(builder_.level_limit, 1);
  EXPECT_EQ(builder_.max_level, 4);
  EXPECT_EQ(shown(), (std::set<std::string>{"main"}));  // roots that call something
  request(kBuildLevelStep, +1);
  EXPECT_EQ(shown(), (std::set<std::string>{"main", "f", "ext", "main>f", "main>ext"}));
  request(kBuildLevelStep, +1);
  EXPECT_EQ(shown(), (std::set<std::string>{"main", "f", "g", "ext", "main>f", "main>g", "main>ext", "f>g"}));
  request(kBuildLevelStep, +1);
  EXPECT_EQ(builder_.level_limit, 4);
  EXPECT_EQ(shown().size(), 11u);  // every present procedure, lonely too
  EXPECT_EQ(shown().count("lonely"), 1u);
}

TEST_F(BuilderTest, CallersAndCalleesViews) {
  ASSERT_EQ(load(program(true)), 0);
  request(kBuildCallers, 0, ULONG(proc(1).node));
  EXPECT_EQ(shown(), (std::set<std::string>{"main"}));
  request(kBuildCallers, 0, ULONG(proc(3).node));
  EXPECT_EQ(shown(), (std::set<std::string>{"main", "f", "g", "main>g", "f>g"}));
  request(kBuildCallees, 0, ULONG(proc(1).node));
  EXPECT_EQ(shown(), (std::set<std::string>{"main", "f", "g", "ext", "main>f", "main>g", "main>ext"}));
  request(kBuildCallees, 0, ULONG(proc(3).node));
  EXPECT_EQ(shown(), (std::set<std::string>{"g", "h", "g>h"}));
  EXPECT_EQ(show_callers(builder_, graph_, 0x7777), -1);  // no record behind it
}

TEST_F(BuilderTest, ThreadSelectionRecomputesRootsAndLevels) {
  ASSERT_EQ(load(program(true)), 0);
  data_.threads_selected = 2;
  request(kBuildThreads);
  EXPECT_EQ(shown(), (std::set<std::string>{"lonely"}));
  EXPECT_EQ(builder_.root_node, proc(5).node);
  EXPECT_EQ(builder_.max_level, 0);
  EXPECT_EQ(builder_.max_out_calls, 0u);
  data_.threads_selected = 0x100;  // no thread of the trace: all present threads
  request(kBuildThreads);
  EXPECT_EQ(data_.threads_selected, 3);
  EXPECT_EQ(builder_.max_level, 4);
  EXPECT_EQ(builder_.root_node, proc(1).node);
}

TEST_F(BuilderTest, MainAtLevelOneIsTheRoot) {
  craft::Trace t;
  t.modules = {{1, "P.EXE", {{1, "start"}, {2, "main"}, {3, "work"}}}};
  t.depth[0] = 2;
  t.thread(1);
  t.call(1), t.call(3), t.ret(), t.ret(), t.call(2), t.call(3), t.ret(), t.ret();
  ASSERT_EQ(load(t), 0);
  EXPECT_NE(builder_.first_node, proc(2).node);
  EXPECT_EQ(builder_.first_node, proc(1).node);
  EXPECT_EQ(builder_.root_node, proc(2).node);
  // One procedure all calls start from is the one root.
  craft::Trace one;
  one.modules = {{1, "P.EXE", {{1, "begin"}, {2, "a"}, {3, "b"}}}};
  one.depth[0] = 3;
  one.thread(1);
  one.call(1), one.call(2), one.call(3), one.ret(), one.ret(), one.call(3), one.ret(), one.ret();
  ASSERT_EQ(load(one), 0);
  EXPECT_EQ(builder_.root_node, proc(1).node);
  EXPECT_EQ(proc(2).level, 2);
  EXPECT_EQ(proc(3).level, 3);
}

// ---- The thread: requests in, replies to the client ----

struct Seen {
  std::vector<std::string> messages;
};
Seen* g_seen = nullptr;

MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kBuilderRequest || msg == kTraceLoaded) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %#lx %ld", msg == kTraceLoaded ? "loaded" : "reply",
                  static_cast<unsigned long>(ULONG(LONGFROMMP(mp1))), static_cast<long>(LONGFROMMP(mp2)));
    g_seen->messages.push_back(text);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(BuilderTest, TheThreadAnswersEachRequestAtTheClient) {
  ASSERT_TRUE(program(true).write(path_));
  ASSERT_TRUE(WinRegisterClass(hab_, "BuilderTestClient", client_proc, 0, 0));
  const HWND client = WinCreateWindow(HWND_DESKTOP, "BuilderTestClient", "", 0, 0, 0, 900, 700, 0, HWND_TOP, 2,
                                      nullptr, nullptr);
  const HWND graph = WinCreateWindow(client, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 900, 700, 0, HWND_TOP, 3, nullptr,
                                     nullptr);
  ASSERT_TRUE(client && graph);
  Seen seen;
  g_seen = &seen;
  BuilderStart start;
  start.builder = &builder_;
  ASSERT_EQ(DosCreateEventSem(nullptr, &start.started, 0, FALSE), 0u);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, builder_thread, reinterpret_cast<ULONG_PTR>(&start), CREATE_READY, 1 << 20), 0u);
  ASSERT_EQ(DosWaitEventSem(start.started, 10000), 0u);
  ASSERT_NE(start.queue, 0u);
  auto post = [&](ULONG code, LONG step, const std::string& name) {
    auto* r = new BuilderRequest;
    r->graph = graph;
    r->step = step;
    r->file_name = name;
    ASSERT_TRUE(WinPostQueueMsg(start.queue, kBuilderRequest, MPFROMLONG(code), MPFROMP(r)));
  };
  auto wait_replies = [&](size_t n) {
    QMSG q;
    for (int i = 0; i < 100000 && seen.messages.size() < n; ++i) {
      if (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
      else DosSleep(1);
    }
  };
  post(kBuildLoad | 0x00070000, 0, path_);
  wait_replies(2);
  post(kBuildLevelStep, -1, "");
  wait_replies(3);
  post(kBuildLoad, 0, path_ + ".missing");
  wait_replies(5);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"loaded 0 0", "reply 0x70001 0", "reply 0x5 0", "loaded 0 0",
                                                     "reply 0x1 1"}));
  WinPostQueueMsg(start.queue, WM_QUIT, nullptr, nullptr);
  DosWaitThread(&tid, DCWW_WAIT);
  DosCloseEventSem(start.started);
  WinDestroyWindow(client);
  g_seen = nullptr;
}

}  // namespace
