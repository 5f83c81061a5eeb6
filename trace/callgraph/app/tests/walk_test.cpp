// The view operations on several traces (the recorder's, one with recursion
// in two threads, one with a level of crossing calls): picks where the
// picture shows an object, the cursor at every zoom, a recursive call's arc,
// and sequences of view operations, each picture against a full repaint and
// each pick against what the picture shows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "pm_record.h"
#include "vorndale_fixture.h"

namespace vorndaletest {
namespace {

// main calls f, which calls itself and g; g calls h, h calls f again (a
// cycle up the levels) and k; thread 2's worker calls itself and g. Time
// stamps make the boxes of different sizes.
craft::Trace recursion_trace() {
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\REC.EXE", {{1, "main"}, {2, "f"}, {3, "g"}, {4, "h"}, {5, "k"}, {6, "worker"}}}};
  t.depth[0] = 16, t.depth[1] = 8;
  t.thread(1);
  t.call(1, 0);
  t.call(2, 5);
  t.call(2, 40), t.call(2, 30), t.ret(200), t.ret(100);  // f recurses twice
  t.call(3, 20), t.call(4, 30);
  t.call(2, 10), t.ret(60);  // h calls f
  t.call(5, 5), t.ret(15);
  t.ret(40), t.ret(30);
  t.ret(50);
  t.ret(10);
  t.thread(2);
  t.call(6, 1);
  t.call(6, 20), t.ret(90);  // worker recurses
  t.call(3, 10), t.ret(25);
  t.ret(5);
  return t;
}

// main calls c, d, b and a in that order, then b calls d, and a calls c,
// which calls e: the calls between nodes of one level run straight, past
// the boxes between.
craft::Trace crossing_trace() {
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\CROSS.EXE", {{1, "main"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "d"}, {6, "e"}}}};
  t.depth[0] = 8;
  t.thread(1);
  t.call(1, 0);
  for (std::uint16_t p : {4, 5, 3, 2}) t.call(p, 10), t.ret(40 + 10 * p);
  t.call(3, 10), t.call(5, 10), t.ret(20), t.ret(20);
  t.call(2, 10), t.call(4, 10), t.call(6, 5), t.ret(30), t.ret(20), t.ret(20);
  t.ret(10);
  return t;
}

struct Pick {
  std::set<ULONG> sure;  // objects the picture shows at the point
  bool unsure = false;   // the point lies within a pel or two of some object's edge
};

// What a full repaint of the graph window draws, from its recorded
// operations: the boxes (fills, in drawing order, each given to the shown
// node whose centre it holds) and the arcs' lines with their widths (each
// given to the shown arc whose ends' boxes it starts and ends on), and
// arrowheads. A pick is judged against this alone.
struct Drawing {
  struct Box {
    ULONG node;
    RECTL r;  // corners included
  };
  struct Line {
    ULONG arc;
    std::vector<POINTL> pts;
    double width;
  };
  std::vector<Box> boxes;
  std::vector<Line> lines;
  std::vector<std::vector<POINTL>> heads;
  std::vector<ULONG> head_arcs;        // the arc whose line ends at each head's tip (0: none)
  std::vector<std::string> unmatched;  // lines no arc accounts for

  static double distance(POINTL p, POINTL a, POINTL b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
    double t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  }
  static bool in_triangle(double x, double y, const std::vector<POINTL>& t) {
    if (t.size() < 3) return false;
    auto side = [&](POINTL a, POINTL b) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
    const double d0 = side(t[0], t[1]), d1 = side(t[1], t[2]), d2 = side(t[2], t[0]);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
  }

  // A point a pel inside a filled triangle on every side, which the fill
  // surely covers.
  static bool well_inside(POINTL p, const std::vector<POINTL>& t) {
    for (const auto& [dx, dy] : {std::pair{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}})
      if (!in_triangle(p.x + dx, p.y + dy, t)) return false;
    return true;
  }

  // The drawing as text, for a failure's message.
  std::string describe() const {
    std::string out;
    for (const Box& b : boxes)
      out += "box " + std::to_string(b.node) + " " + std::to_string(b.r.xLeft) + "," + std::to_string(b.r.yBottom) + " " +
             std::to_string(b.r.xRight) + "," + std::to_string(b.r.yTop) + "\n";
    for (const Line& l : lines) {
      out += "line " + std::to_string(l.arc) + " w" + std::to_string(l.width);
      for (const POINTL& p : l.pts) out += " " + std::to_string(p.x) + "," + std::to_string(p.y);
      out += "\n";
    }
    return out;
  }
  // What the picture shows at window point p. A box covers the arcs under
  // it (boxes are drawn last); a line shows within half its width less a
  // pel of its middle, an arrowhead a pel and a half inside its edges.
  // Within a pel of a box's edge, two pels of a line's edge, or four and a
  // half pels of an arrowhead (an emphasised arc's head is that much
  // larger), the answer is unsure.
  Pick at(POINTL p) const {
    Pick out;
    bool in_box = false;
    for (const Box& b : boxes) {
      const bool inner = p.x > b.r.xLeft && p.x < b.r.xRight && p.y > b.r.yBottom && p.y < b.r.yTop;
      const bool outer = p.x >= b.r.xLeft - 1 && p.x <= b.r.xRight + 1 && p.y >= b.r.yBottom - 1 && p.y <= b.r.yTop + 1;
      if (inner) {
        out.sure.insert(b.node);
        in_box = true;
      } else if (outer) {
        out.unsure = true;
      }
    }
    if (in_box) return out;
    // Doubt about an arc is settled where the picture surely shows it (its
    // line's middle or well inside its head).
    std::set<ULONG> doubtful;
    for (const Line& l : lines) {
      double d = 1e9;
      for (size_t i = 1; i < l.pts.size(); ++i) d = std::min(d, distance(p, l.pts[i - 1], l.pts[i]));
      if (d <= std::max(0.0, l.width / 2 - 1)) out.sure.insert(l.arc);
      else if (d <= l.width / 2 + 2) doubtful.insert(l.arc);
    }
    for (size_t k = 0; k < heads.size(); ++k) {
      const auto& h = heads[k];
      if (head_arcs[k] != 0 && well_inside(p, h)) {
        out.sure.insert(head_arcs[k]);
        continue;
      }
      for (double dx : {-4.5, -3.0, -1.5, 0.0, 1.5, 3.0, 4.5})
        for (double dy : {-4.5, -3.0, -1.5, 0.0, 1.5, 3.0, 4.5}) {
          if (in_triangle(p.x + dx, p.y + dy, h)) doubtful.insert(head_arcs[k]);
        }
    }
    for (ULONG a : doubtful)
      if (!out.sure.count(a)) out.unsure = true;
    return out;
  }
};

class Walk : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    ASSERT_TRUE(recursion_trace().write((dir_ / "recursion.trc").string()));
    ASSERT_TRUE(crossing_trace().write((dir_ / "crossing.trc").string()));
  }
  void TearDown() override {
    if (program_.started()) {
      EXPECT_EQ(close(), 0);
    }
    Program::TearDown();
  }
  void open(const std::string& trace) {
    start({trace});
    ASSERT_TRUE(loaded(trace)) << failures();
    WinSetFocus(HWND_DESKTOP, state().client);
    idle();
    boxes_ = driver_.log("msgbox").size();
  }
  void key(USHORT vkey, USHORT mods = 0) {
    driver_.key(vkey, mods);
    idle();
  }
  // Every object of the graph by handle: a node by its procedure's name,
  // an arc as "caller>callee".
  static std::map<ULONG, std::string> objects() {
    std::map<ULONG, std::string> out;
    const HWND graph = state().graph;
    const ULONG list = LONGFROMMR(WinSendMsg(graph, VM_CREATELIST, nullptr, nullptr));
    VOLMWALK walk{0, VOLM_TYPE_NODES | VOLM_TYPE_ARCS, list};
    WinSendMsg(graph, VM_WALKSTART, nullptr, MPFROMP(&walk));
    auto name = [](unsigned id) {
      const vorndale::TraceData& d = state().data;
      return id <= d.procedure_count && d.procedures[id].name ? std::string(d.procedures[id].name)
                                                               : "#" + std::to_string(id);
    };
    for (ULONG o = LONGFROMMR(WinSendMsg(graph, VM_WALKNEXT, MPFROMLONG(list), nullptr)); o;
         o = LONGFROMMR(WinSendMsg(graph, VM_WALKNEXT, MPFROMLONG(list), nullptr))) {
      void* record = vorndale_main::objectRecord(graph, o);
      if (LONGFROMMR(WinSendMsg(graph, VM_OBJECTTYPE, MPFROMLONG(o), nullptr)) & VOLM_TYPE_NODES) {
        out[o] = record ? name(static_cast<vorndale::ProcedureRecord*>(record)->id) : "?";
      } else {
        const vorndale::ArcEnds e = vorndale::arc_ends(record);
        out[o] = name(e.caller) + ">" + name(e.callee);
      }
    }
    WinSendMsg(graph, VM_DELETE, nullptr, MPFROMLONG(list));
    return out;
  }
  static ULONG flags(ULONG o) { return LONGFROMMR(WinSendMsg(state().graph, VM_QUERYFLAGS, MPFROMLONG(o), nullptr)); }
  // The objects as objects() gives them, until the next build.
  const std::map<ULONG, std::string>& names() {
    if (names_.empty()) names_ = objects();
    return names_;
  }
  std::string current() {
    const ULONG o = vorndale_main::currentObject();
    if (!o) return "none";
    auto it = names().find(o);
    return it == names().end() ? "?" : it->second;
  }
  // Message boxes shown since the last call.
  std::vector<std::string> new_boxes() {
    const auto all = driver_.log("msgbox");
    std::vector<std::string> out(all.begin() + long(std::min(boxes_, all.size())), all.end());
    boxes_ = all.size();
    return out;
  }
  // The node's centre after Function Search found it: selected, the
  // cursor on it.
  void search(const std::string& name) {
    driver_.on_dialog(280, [name](HWND dlg) {
      const HWND cnr = WinWindowFromID(dlg, 281);
      auto rec = static_cast<PRECORDCORE>(
          PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
      while (rec && rec != reinterpret_cast<PRECORDCORE>(-1) && std::string(rec->pszText) != name)
        rec = static_cast<PRECORDCORE>(
            PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(rec), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
      if (rec && rec != reinterpret_cast<PRECORDCORE>(-1))
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
      WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
    });
    WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdSearch), nullptr);
    ASSERT_TRUE(idle_until([&] { return current() == name; })) << name << failures();
    idle();
  }
  // A click at a point of the graph window.
  void click_at(POINTL p) {
    POINTL at = p;
    WinMapWindowPoints(state().graph, HWND_DESKTOP, &at, 1);
    driver_.click(at.x, at.y);
    idle();
  }
  // The view at zoom step `step`, centred on graph point p.
  void view_at(LONG step, POINTL p) {
    VOLMVIEW set{};
    set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
    set.usZoom = USHORT(step);
    set.ptl = p;
    WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
    idle();
  }
  // The graph window's pels now, and after a repaint of all of it.
  static std::vector<uint32_t> picture() {
    LONG cx = 0, cy = 0;
    return pmtest::render_window(state().graph, cx, cy);
  }
  std::vector<uint32_t> repainted() {
    WinInvalidateRect(state().graph, nullptr, FALSE);
    idle();
    return picture();
  }
  // The drawing of a full repaint (the cursor aside).
  Drawing drawing() {
    pmtest::clear_recording();
    WinInvalidateRect(state().graph, nullptr, FALSE);
    idle();
    Drawing d;
    const std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(state().graph);
    EXPECT_FALSE(lists.empty()) << "no repaint recorded";
    if (lists.empty()) return d;
    const std::map<ULONG, std::string>& names = this->names();
    std::vector<ULONG> nodes;
    std::map<std::pair<ULONG, ULONG>, ULONG> arcs;
    std::map<std::string, ULONG> by_name;
    for (const auto& [h, n] : names) by_name[n] = h;
    for (const auto& [h, n] : names) {
      if (!(flags(h) & VOLM_SHOWN)) continue;
      const size_t gt = n.find('>');
      if (gt == std::string::npos) nodes.push_back(h);
      else arcs[{by_name[n.substr(0, gt)], by_name[n.substr(gt + 1)]}] = h;
    }
    size_t next = 0;
    for (const pmtest::RecOp& op : lists.back().ops) {
      if (op.kind == "box" && (op.control & DRO_FILL) && op.pts.size() == 2 && next < nodes.size()) {
        const RECTL r = pmtest::extent(op);
        const POINTL c = at_window(nodes[next]);
        EXPECT_TRUE(c.x >= r.xLeft - 1 && c.x <= r.xRight + 1 && c.y >= r.yBottom - 1 && c.y <= r.yTop + 1)
            << names.at(nodes[next]) << "'s box is not drawn about its centre";
        d.boxes.push_back({nodes[next++], r});
      }
    }
    // An end on a box's edge (a pel or two out for rounding).
    auto on = [](POINTL p, const RECTL& r) {
      return p.x >= r.xLeft - 2 && p.x <= r.xRight + 2 && p.y >= r.yBottom - 2 && p.y <= r.yTop + 2;
    };
    for (const pmtest::RecOp& op : lists.back().ops) {
      if (op.kind == "area")
        for (const auto& poly : op.polys) d.heads.push_back(poly);
      if (op.kind != "line" || op.pts.size() < 2) continue;
      const double width = op.line_width > 0 ? op.line_width / 65536.0 : 1.0;
      ULONG found = 0;
      for (const auto& [ends, arc] : arcs) {
        const Drawing::Box *from = nullptr, *to = nullptr;
        for (const Drawing::Box& b : d.boxes) {
          if (b.node == ends.first) from = &b;
          if (b.node == ends.second) to = &b;
        }
        if (from && to && on(op.pts.front(), from->r) && on(op.pts.back(), to->r)) found = arc;
      }
      if (found) d.lines.push_back({found, op.pts, width});
      else d.unmatched.push_back(pmtest::format_op(op));
    }
    // Each arrowhead to the arc whose line ends at its tip.
    for (const auto& h : d.heads) {
      ULONG arc = 0;
      for (const Drawing::Line& l : d.lines)
        for (const POINTL& end : {l.pts.front(), l.pts.back()})
          for (const POINTL& q : h)
            if (std::abs(q.x - end.x) + std::abs(q.y - end.y) <= 1) arc = l.arc;
      d.head_arcs.push_back(arc);
    }
    return d;
  }
  size_t boxes_ = 0;
  std::map<ULONG, std::string> names_;
};

class Traces : public Walk, public ::testing::WithParamInterface<const char*> {};

// Space deselects the node the cursor stands on; Space again picks what is
// at the cursor, the node's middle: the node, never the arcs that meet it
// at its edge.
TEST_P(Traces, SpaceTwiceOnANodeSelectsItAgain) {
  open(GetParam());
  std::vector<std::string> nodes;
  for (const auto& [h, n] : objects())
    if (n.find('>') == std::string::npos) nodes.push_back(n);
  ASSERT_FALSE(nodes.empty());
  driver_.on_message_box({5, "", -1}, {MBID_OK, false, nullptr});
  for (const std::string& n : nodes) {
    SCOPED_TRACE(n);
    search(n);
    ASSERT_EQ(current(), n);
    key(VK_SPACE);
    EXPECT_EQ(current(), "none");
    key(VK_SPACE);
    EXPECT_EQ(current(), n);
    EXPECT_EQ(new_boxes(), std::vector<std::string>{});
  }
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Each, Traces,
                         ::testing::Values("threads.trc", "stamped.trc", "unstamped.trc", "recursion.trc",
                                           "crossing.trc"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// A recursive call (f calls f; worker, in the second thread, calls worker)
// is a loop beside its node's box, in the colour and width of its class,
// its arrowhead at the box: a click on it selects the arc, Enter opens its
// Who Calls Whom, and the overview shows the loop too.
TEST_F(Walk, ARecursiveCallIsALoopBesideItsBoxThatAClickSelects) {
  open("recursion.trc");
  std::vector<std::string> opened;
  driver_.on_dialog(820, [&](HWND dlg) {
    char caller[64] = {}, callee[64] = {};
    WinQueryWindowText(WinWindowFromID(dlg, 821), sizeof caller, caller);
    WinQueryWindowText(WinWindowFromID(dlg, 822), sizeof callee, callee);
    opened.push_back(std::string(caller) + " called " + callee);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  });
  for (const std::string name : {"f", "worker"}) {
    SCOPED_TRACE(name);
    ULONG node = 0, loop = 0;
    for (const auto& [h, n] : names()) {
      if (n == name) node = h;
      if (n == name + ">" + name) loop = h;
    }
    ASSERT_NE(node, 0u);
    ASSERT_NE(loop, 0u) << "the builder made no arc for the recursive call";
    // 1:1, the box's right edge in the middle of the window.
    RECTL r{};
    WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node), MPFROMP(&r));
    view_at(100, POINTL{r.xRight, (r.yBottom + r.yTop) / 2});
    const Drawing d = drawing();
    const Drawing::Box* box = nullptr;
    for (const Drawing::Box& b : d.boxes)
      if (b.node == node) box = &b;
    ASSERT_NE(box, nullptr);
    const Drawing::Line* line = nullptr;
    for (const Drawing::Line& l : d.lines)
      if (l.arc == loop) line = &l;
    ASSERT_NE(line, nullptr) << "no line drawn for " << name << ">" << name;
    EXPECT_EQ(line->width, 4.0);  // class 3
    LONG farthest = 0;
    for (const POINTL& p : line->pts) {
      EXPECT_GE(p.x, box->r.xRight) << "the loop runs into the box";
      EXPECT_TRUE(p.y >= box->r.yBottom && p.y <= box->r.yTop);
      farthest = std::max(farthest, p.x - box->r.xRight);
    }
    EXPECT_GE(farthest, 30) << "a loop too small to see at 1:1";
    const POINTL end = line->pts.back();
    EXPECT_TRUE(std::any_of(d.heads.begin(), d.heads.end(), [&](const std::vector<POINTL>& h) {
      return std::any_of(h.begin(), h.end(), [&](POINTL q) { return std::abs(q.x - end.x) + std::abs(q.y - end.y) <= 1; });
    })) << "no arrowhead where the loop enters the box";
    // A click on the loop's far side.
    const POINTL far{box->r.xRight + farthest, (line->pts.front().y + line->pts.back().y) / 2};
    EXPECT_EQ(d.at(far).sure, std::set<ULONG>{loop});
    click_at(far);
    EXPECT_EQ(current(), name + ">" + name);
    key(VK_ENTER);
    ASSERT_EQ(opened.size(), name == "f" ? 1u : 2u);
    EXPECT_EQ(opened.back(), name + " called " + name);
  }
  // The overview: each loop beside its box there as well.
  driver_.chr('o', KC_CTRL);
  idle();
  VOLMSETTINGS q{};
  q.flMask = VOLMS_OVERVIEW;
  WinSendMsg(state().graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
  ASSERT_NE(q.hwndOverview, 0u) << failures();
  const HWND client = WinWindowFromID(q.hwndOverview, FID_CLIENT);
  pmtest::clear_recording();
  WinInvalidateRect(client, nullptr, FALSE);
  idle();
  const std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(client);
  ASSERT_FALSE(lists.empty());
  std::vector<RECTL> boxes;
  std::vector<POINTL> red;
  for (const pmtest::RecOp& op : lists.back().ops) {
    if (op.kind == "box" && (op.control & DRO_FILL)) boxes.push_back(pmtest::extent(op));
    if (op.kind == "line" && op.color == CLR_RED) red.insert(red.end(), op.pts.begin(), op.pts.end());
  }
  // Boxes in the order of the nodes' handles.
  std::vector<std::string> order;
  for (const auto& [h, n] : names())
    if (n.find('>') == std::string::npos) order.push_back(n);
  ASSERT_EQ(boxes.size(), order.size());
  for (const std::string name : {"f", "worker"}) {
    const RECTL b = boxes[size_t(std::find(order.begin(), order.end(), name) - order.begin())];
    EXPECT_TRUE(std::any_of(red.begin(), red.end(), [&](POINTL p) {
      return p.x > b.xRight && p.y >= b.yBottom && p.y <= b.yTop;
    })) << name << "'s loop is not in the overview";
  }
  EXPECT_EQ(failures(), "");
}

// Names longer than a node's label (512 characters), as long C++ names
// are: two procedures whose names differ only past the label's end each
// have a node, and Function Search finds each one's own.
TEST_F(Walk, FunctionSearchFindsProceduresWhoseNamesPassTheLabel) {
  const std::string stem = "ns::Table<" + std::string(560, 'k') + ">::";
  const std::string first = stem + "insert", second = stem + "remove", shorter(511, 's');
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\LONG.EXE", {{1, "main"}, {2, first}, {3, second}, {4, shorter}}}};
  t.depth[0] = 4;
  t.thread(1);
  t.call(1, 0);
  for (std::uint16_t p : {2, 3, 4}) t.call(p, 10), t.ret(20);
  t.ret(10);
  ASSERT_TRUE(t.write((dir_ / "long.trc").string()));
  open("long.trc");
  driver_.on_message_box({0, "Function is not in currently selected thread", -1}, {MBID_OK, false, nullptr});
  for (const std::string& name : {second, first, shorter, second}) {
    SCOPED_TRACE(name.substr(name.size() - 8));
    bool stayed = false;
    driver_.on_dialog(280, [&](HWND dlg) {
      const HWND cnr = WinWindowFromID(dlg, 281);
      auto rec = static_cast<PRECORDCORE>(
          PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
      while (rec && rec != reinterpret_cast<PRECORDCORE>(-1) && std::string(rec->pszText) != name)
        rec = static_cast<PRECORDCORE>(
            PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(rec), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
      ASSERT_TRUE(rec && rec != reinterpret_cast<PRECORDCORE>(-1)) << "not listed";
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
      WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
      // Dismissed, it is hidden; kept open, it is let go with Cancel.
      stayed = WinIsWindowVisible(dlg);
      if (stayed) WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    });
    WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdSearch), nullptr);
    idle();
    EXPECT_FALSE(stayed) << "the dialog said the procedure is not on the graph";
    EXPECT_EQ(current(), name);
    EXPECT_EQ(new_boxes(), std::vector<std::string>{});
  }
  EXPECT_EQ(failures(), "");
}

// An arrowhead is picked wherever it is drawn: a click on a wide arc's
// head, a pel inside its edge and beyond its line's reach, selects the arc.
TEST_F(Walk, AClickOnAnArrowheadsWingSelectsItsArc) {
  open("recursion.trc");
  driver_.on_message_box({5, "", -1}, {MBID_OK, false, nullptr});
  std::vector<ULONG> nodes;
  for (const auto& [h, n] : names())
    if (n.find('>') == std::string::npos) nodes.push_back(h);
  // Views on each box's top edge, where the arcs into it end, at a few
  // zoom steps: the first wing found.
  std::optional<POINTL> wing;
  std::string arc;
  for (LONG step : {100, 130, 160})
    for (size_t n = 0; n < nodes.size() && !wing; ++n) {
      RECTL r{};
      WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(nodes[n]), MPFROMP(&r));
      view_at(step, POINTL{(r.xLeft + r.xRight) / 2, r.yTop});
      const Drawing d = drawing();
      LONG cx = 0, cy = 0;
      pmtest::render_window(state().graph, cx, cy);
      for (size_t k = 0; k < d.heads.size() && !wing; ++k) {
        const Drawing::Line* line = nullptr;
        for (const Drawing::Line& l : d.lines)
          if (l.arc == d.head_arcs[k]) line = &l;
        if (!line || d.heads[k].size() < 3) continue;
        LONG x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
        for (const POINTL& q : d.heads[k])
          x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
        for (LONG y = y0; y <= y1 && !wing; ++y)
          for (LONG x = x0; x <= x1 && !wing; ++x) {
            const POINTL p{x, y};
            if (x < 0 || y < 0 || x >= cx || y >= cy) continue;
            double from_line = 1e9;
            for (size_t i = 1; i < line->pts.size(); ++i)
              from_line = std::min(from_line, Drawing::distance(p, line->pts[i - 1], line->pts[i]));
            const Pick pick = d.at(p);
            if (from_line > line->width / 2 + 2.5 && Drawing::well_inside(p, d.heads[k]) && !pick.unsure &&
                pick.sure == std::set<ULONG>{line->arc}) {
              wing = p;
              arc = names().at(line->arc);
            }
          }
      }
    }
  ASSERT_TRUE(wing) << "no arrowhead reaches past its line";
  if (vorndale_main::currentObject()) key(VK_SPACE);  // nothing selected
  click_at(*wing);
  EXPECT_EQ(current(), arc) << "at " << wing->x << "," << wing->y;
  EXPECT_EQ(failures(), "");
}

// Where two arcs are drawn over each other (calls along a level running
// straight through the same gap between boxes), a click shows the
// "multiple selections" box and leaves nothing selected.
TEST_F(Walk, AClickWhereTwoArcsOverlapShowsTheMultipleSelectionBox) {
  open("crossing.trc");
  driver_.on_message_box({5, "", -1}, {MBID_OK, false, nullptr});
  // 1:1 on the gap between d and b, which b's call of d and a's of c cross.
  LONG b[2] = {0, 0}, dd[2] = {0, 0};
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("b")), MPFROMP(b));
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(node("d")), MPFROMP(dd));
  view_at(100, POINTL{(b[0] + dd[0]) / 2, b[1]});
  const Drawing d = drawing();
  LONG cx = 0, cy = 0;
  pmtest::render_window(state().graph, cx, cy);
  std::optional<POINTL> both;
  for (LONG y = 0; y < cy && !both; ++y)
    for (LONG x = 0; x < cx && !both; ++x) {
      const Pick p = d.at(POINTL{x, y});
      if (!p.unsure && p.sure.size() == 2) both = POINTL{x, y};
    }
  ASSERT_TRUE(both) << "no point shows two arcs";
  click_at(*both);
  const std::vector<std::string> boxes = new_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("caption=\"Comment\" text=\"Can't handle multiple selections yet. Try again.\""),
            std::string::npos)
      << boxes[0];
  EXPECT_EQ(current(), "none");
  for (const auto& [h, n] : names()) EXPECT_FALSE(flags(h) & VOLM_EMPHASISED) << n;
}

// Walks of view operations: every ordered pair of operations, after a
// click on a node, at each zoom step of the walk, on each trace. After every
// operation the picture must be the one a full repaint gives, exactly one
// object (the current one) must look selected, and each pick (a click, or
// Space with nothing selected) must select what the picture showed at the
// point, as the drawing of a full repaint just before gives it: nothing,
// the one object there, or for two the "multiple selections" box and
// nothing. A point within a pel or two of an edge is not judged.
struct Tally {
  size_t sequences = 0, operations = 0, judged = 0, unjudged = 0;
};

enum Operation {
  kClickBox, kClickLine, kClickAnywhere, kSpace, kLeft, kRight, kUp, kDown, kShiftLeft, kShiftRight, kShiftUp,
  kShiftDown, kZoomIn, kZoomOut, kExpand, kAbridge, kAltLeft, kAltRight, kAltUp, kAltDown, kPageUp, kPageDown,
  kCtrlPageUp, kCtrlPageDown, kCallers, kCallees, kRestore, kSearch, kThreads, kOperations
};
const char* const kOperationNames[kOperations] = {
    "click a box", "click a line", "click anywhere", "space", "left", "right", "up", "down", "shift+left",
    "shift+right", "shift+up", "shift+down", "zoom in", "zoom out", "expand", "abridge", "alt+left", "alt+right",
    "alt+up", "alt+down", "page up", "page down", "ctrl+page up", "ctrl+page down",
    "enter, then who calls me (an arc: find caller)", "enter, then whom do I call (an arc: find callee)",
    "restore graph", "function search", "select threads"};

class Walks : public Walk {
 protected:
  // A point of the window chosen by `salt` for a click of this kind: in a
  // box or on a line (or beside it) that shows in the window, else anywhere.
  static POINTL target(Operation op, const Drawing& d, unsigned salt, LONG cx, LONG cy) {
    const unsigned mix = salt * 2654435761u;
    auto in_window = [&](POINTL p) { return p.x >= 0 && p.y >= 0 && p.x < cx && p.y < cy; };
    std::vector<POINTL> candidates;
    if (op == kClickBox)
      for (const Drawing::Box& b : d.boxes) {
        const RECTL r{std::max(b.r.xLeft, LONG(0)), std::max(b.r.yBottom, LONG(0)), std::min(b.r.xRight, cx - 1),
                      std::min(b.r.yTop, cy - 1)};
        if (r.xLeft > r.xRight || r.yBottom > r.yTop) continue;
        const LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
        switch ((mix >> 8) % 4) {
          case 0: candidates.push_back(POINTL{r.xLeft + w / 2, r.yBottom + h / 2}); break;
          case 1: candidates.push_back(POINTL{r.xLeft + std::min(w, LONG(2)), r.yBottom + std::min(h, LONG(2))}); break;
          case 2: candidates.push_back(POINTL{r.xRight - std::min(w, LONG(2)), r.yTop - std::min(h, LONG(2))}); break;
          default:
            candidates.push_back(
                POINTL{r.xLeft + LONG((mix >> 12) % unsigned(w + 1)), r.yBottom + LONG((mix >> 20) % unsigned(h + 1))});
        }
      }
    if (op == kClickLine)
      for (const Drawing::Line& l : d.lines) {
        double length = 0;
        for (size_t i = 1; i < l.pts.size(); ++i)
          length += std::hypot(l.pts[i].x - l.pts[i - 1].x, l.pts[i].y - l.pts[i - 1].y);
        // On the line, or beside it by up to its width and two pels.
        const LONG off = LONG((mix >> 16) % unsigned(l.width + 5)) - LONG(l.width / 2 + 2);
        for (unsigned k = 0; k < 8; ++k) {
          double along = length * double((mix >> 8 ^ k * 37) % 101) / 100.0;
          for (size_t i = 1; i < l.pts.size(); ++i) {
            const POINTL a = l.pts[i - 1], b = l.pts[i];
            const double seg = std::hypot(b.x - a.x, b.y - a.y);
            if (along > seg && i + 1 < l.pts.size()) {
              along -= seg;
              continue;
            }
            const double t = seg > 0 ? std::min(1.0, along / seg) : 0.0;
            POINTL p{LONG(std::lround(a.x + t * (b.x - a.x))), LONG(std::lround(a.y + t * (b.y - a.y)))};
            if (a.x == b.x) p.x += off;
            else p.y += off;
            if (in_window(p)) candidates.push_back(p);
            break;
          }
        }
      }
    // One click on a line in four goes to an arrowhead's wing instead:
    // near its base, two thirds of the way out to its edge, on the side the
    // salt chooses.
    if (op == kClickLine && (mix >> 6) % 4 == 0) {
      std::vector<POINTL> wings;
      for (const auto& h : d.heads) {
        if (h.size() < 3) continue;
        // The tip: the corner farthest from the middle of the other two.
        size_t tip = 0;
        double far = -1;
        for (size_t k = 0; k < 3; ++k) {
          const POINTL a = h[(k + 1) % 3], b = h[(k + 2) % 3];
          const double dist = std::hypot(h[k].x - (a.x + b.x) / 2.0, h[k].y - (a.y + b.y) / 2.0);
          if (dist > far) far = dist, tip = k;
        }
        const POINTL t = h[tip], w = h[(tip + 1 + (mix >> 9) % 2) % 3], o = h[(tip + 2 - (mix >> 9) % 2) % 3];
        const double bx = (w.x + o.x) / 2.0, by = (w.y + o.y) / 2.0;
        const POINTL p{LONG(std::lround(bx + (t.x - bx) * 0.12 + (w.x - bx) * 0.65)),
                       LONG(std::lround(by + (t.y - by) * 0.12 + (w.y - by) * 0.65))};
        if (in_window(p)) wings.push_back(p);
      }
      if (!wings.empty()) return wings[(mix >> 24) % wings.size()];
    }
    if (!candidates.empty()) return candidates[(mix >> 24) % candidates.size()];
    return POINTL{LONG((mix >> 4) % unsigned(cx)), LONG((mix >> 14) % unsigned(cy))};
  }

  // Waits for a level step's build and its reply.
  void built() {
    ASSERT_TRUE(idle_until([] { return !vorndale_main::builderBusy(); })) << failures();
    idle();
    names_.clear();
  }

  // Every shown object: only the current one carries the selected mark.
  void one_selected(const std::string& where) {
    const ULONG current = vorndale_main::currentObject();
    for (const auto& [h, n] : names())
      EXPECT_EQ(bool(flags(h) & VOLM_EMPHASISED), h == current) << n << " after " << where;
  }

  void same_as_full_repaint(const std::string& where) {
    const std::vector<uint32_t> now = picture(), full = repainted();
    ASSERT_EQ(now.size(), full.size());
    size_t differing = 0;
    for (size_t i = 0; i < now.size(); ++i) differing += now[i] != full[i];
    EXPECT_EQ(differing, 0u) << "pels differ from a full repaint after " << where;
  }

  static std::string names_of(const std::map<ULONG, std::string>& names) {
    std::string out;
    for (const auto& [h, n] : names) out += std::to_string(h) + "=" + n + " ";
    return out + "\n";
  }

  // One operation, judged.
  void operate(Operation op, unsigned salt, Tally& tally, const std::string& where) {
    ++tally.operations;
    const bool pick = op == kClickBox || op == kClickLine || op == kClickAnywhere ||
                      (op == kSpace && vorndale_main::currentObject() == 0);
    std::optional<Pick> expected;
    std::string at, drawn_before;
    if (pick) {
      const Drawing d = drawing();
      EXPECT_EQ(d.unmatched, std::vector<std::string>{}) << "lines no arc accounts for, " << where;
      LONG cx = 0, cy = 0;
      pmtest::render_window(state().graph, cx, cy);
      POINTL p = vorndale_main::cursorPoint();
      if (op != kSpace) p = target(op, d, salt, cx, cy);
      at = " at " + std::to_string(p.x) + "," + std::to_string(p.y);
      expected = d.at(p);
      drawn_before = d.describe();
      if (op == kSpace) key(VK_SPACE);
      else click_at(p);
    } else {
      const vorndale::GraphBuilder& b = state().builder;
      const bool limit = op == kExpand ? b.level_limit >= b.max_level : op == kAbridge ? b.level_limit <= 1 : false;
      switch (op) {
        case kSpace: key(VK_SPACE); break;
        case kLeft: key(VK_LEFT); break;
        case kRight: key(VK_RIGHT); break;
        case kUp: key(VK_UP); break;
        case kDown: key(VK_DOWN); break;
        case kShiftLeft: key(VK_LEFT, KC_SHIFT); break;
        case kShiftRight: key(VK_RIGHT, KC_SHIFT); break;
        case kShiftUp: key(VK_UP, KC_SHIFT); break;
        case kShiftDown: key(VK_DOWN, KC_SHIFT); break;
        case kZoomIn: key(VK_RIGHT, KC_CTRL); break;
        case kZoomOut: key(VK_LEFT, KC_CTRL); break;
        case kAltLeft: key(VK_LEFT, KC_ALT); break;
        case kAltRight: key(VK_RIGHT, KC_ALT); break;
        case kAltUp: key(VK_UP, KC_ALT); break;
        case kAltDown: key(VK_DOWN, KC_ALT); break;
        case kPageUp: key(VK_PAGEUP); break;
        case kPageDown: key(VK_PAGEDOWN); break;
        case kCtrlPageUp: key(VK_PAGEUP, KC_CTRL); break;
        case kCtrlPageDown: key(VK_PAGEDOWN, KC_CTRL); break;
        case kExpand:
        case kAbridge:
          WinPostMsg(state().client, WM_COMMAND,
                     MPFROMSHORT(op == kExpand ? vorndale_main::kCmdExpand : vorndale_main::kCmdAbridge), nullptr);
          built();
          break;
        case kCallers:
        case kCallees:
          // The current object's dialog: a node's "Who calls me" or "Whom do
          // I call", an arc's Find caller or Find callee.
          callers_ = op == kCallers;
          key(VK_ENTER);
          built();
          break;
        case kRestore:
          driver_.chr('r', KC_CTRL);
          idle();
          break;
        case kSearch: {
          std::vector<std::string> nodes;
          for (const auto& [h, n] : names())
            if (n.find('>') == std::string::npos) nodes.push_back(n);
          if (!nodes.empty()) search(nodes[(salt * 2654435761u >> 8) % nodes.size()]);
          break;
        }
        case kThreads:
          one_thread_ = salt % 2 == 1;
          WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdSelectThreads), nullptr);
          idle();
          built();
          break;
        default: break;
      }
      const std::vector<std::string> boxes = new_boxes();
      if (op == kExpand || op == kAbridge) {
        EXPECT_EQ(boxes.size(), limit ? 1u : 0u) << where;
        if (!limit) {
          EXPECT_EQ(vorndale_main::currentObject(), state().builder.root_node) << where;
        }
      } else {
        EXPECT_EQ(boxes, std::vector<std::string>{}) << where;
      }
    }
    const std::string now = where + at;
    if (expected) {
      const std::vector<std::string> boxes = new_boxes();
      if (expected->unsure) {
        ++tally.unjudged;
      } else {
        ++tally.judged;
        const std::string want = expected->sure.size() == 1 ? names().at(*expected->sure.begin()) : "none";
        EXPECT_EQ(current(), want) << now << "\n" << names_of(names()) << drawn_before;
        EXPECT_EQ(boxes.size(), expected->sure.size() > 1 ? 1u : 0u) << now;
      }
    }
    one_selected(now);
    same_as_full_repaint(now);
    overview_as_fresh(now);
  }

  // The overview's pels now, and after it drew the graph afresh.
  void overview_as_fresh(const std::string& where) {
    VOLMSETTINGS q{};
    q.flMask = VOLMS_OVERVIEW;
    WinSendMsg(state().graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
    ASSERT_NE(q.hwndOverview, 0u) << "the overview closed, " << where;
    const HWND client = WinWindowFromID(q.hwndOverview, FID_CLIENT);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> now = pmtest::render_window(client, cx, cy);
    WinInvalidateRect(client, nullptr, FALSE);
    idle();
    const std::vector<uint32_t> fresh = pmtest::render_window(client, cx, cy);
    ASSERT_EQ(now.size(), fresh.size());
    size_t differing = 0;
    for (size_t i = 0; i < now.size(); ++i) differing += now[i] != fresh[i];
    EXPECT_EQ(differing, 0u) << "the overview's pels differ from a fresh overview's after " << where;
  }

  // The dialogs the operations open, answered as the walk's current
  // operation asks.
  void answer_dialogs() {
    // 810's "Who calls me" 811 and "Whom do I call" 812; 820's Find caller
    // 823 and Find callee 824; 500's Clear all 3305 and Select all 3304.
    driver_.on_dialog(810, [this](HWND dlg) {
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(callers_ ? 811 : 812),
                 MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    });
    driver_.on_dialog(820, [this](HWND dlg) {
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(callers_ ? 823 : 824),
                 MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    });
    driver_.on_dialog(500, [this](HWND dlg) {
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(one_thread_ ? 3305 : 3304), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
      if (one_thread_) WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(501, BN_CLICKED), nullptr);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    });
  }

  // The overview open beside the graph window, the graph window's frame
  // active again.
  void open_overview() {
    driver_.chr('o', KC_CTRL);
    idle();
    VOLMSETTINGS q{};
    q.flMask = VOLMS_OVERVIEW;
    WinSendMsg(state().graph, VM_QUERYSETTINGS, nullptr, MPFROMP(&q));
    ASSERT_NE(q.hwndOverview, 0u) << failures();
    WinSetActiveWindow(HWND_DESKTOP, state().frame);
    WinSetFocus(HWND_DESKTOP, state().client);
    idle();
  }

  bool callers_ = true, one_thread_ = false;

  // The graph shown whole (every level), at zoom `step` about node `start`,
  // which a click at its middle selects.
  void reset(LONG step, size_t start, Tally& tally, const std::string& where) {
    // Every thread, every object shown, every level.
    const vorndale::TraceData& data = state().data;
    if ((data.threads_selected & data.threads_present) != data.threads_present) {
      one_thread_ = false;
      WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdSelectThreads), nullptr);
      idle();
      built();
    }
    bool hidden = false;
    for (const auto& [h, n] : names()) hidden = hidden || !(flags(h) & VOLM_SHOWN);
    if (hidden) {
      driver_.chr('r', KC_CTRL);
      idle();
    }
    while (state().builder.level_limit < state().builder.max_level) {
      WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdExpand), nullptr);
      built();
    }
    std::vector<ULONG> nodes;
    for (const auto& [h, n] : names())
      if (n.find('>') == std::string::npos) nodes.push_back(h);
    ASSERT_FALSE(nodes.empty());
    LONG at[2] = {0, 0};
    WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(nodes[start % nodes.size()]), MPFROMP(at));
    view_at(step, POINTL{at[0], at[1]});
    WinSendMsg(state().client, WM_INITMENU, MPFROMSHORT(vorndale_main::kMenuViews), nullptr);
    idle();
    new_boxes();
    const POINTL middle = at_window(nodes[start % nodes.size()]);
    ++tally.operations;
    const Drawing d = drawing();
    const Pick expected = d.at(middle);
    click_at(middle);
    if (!expected.unsure && expected.sure.size() == 1) {
      EXPECT_EQ(vorndale_main::currentObject(), *expected.sure.begin()) << where;
    }
    EXPECT_EQ(new_boxes().size(), expected.sure.size() > 1 ? 1u : 0u) << where;
    same_as_full_repaint(where + ", the first click");
  }

  // Every pair at every zoom step (`whole`), or a slice: at every
  // fortieth step and the last, each operation first from each node, a
  // rotating one second.
  void walk(const std::string& trace, bool whole, Tally& tally) {
    open(trace);
    driver_.on_message_box({5, "", -1}, {MBID_OK, false, nullptr});
    driver_.on_message_box({1, "already", -1}, {MBID_CANCEL, false, nullptr});
    answer_dialogs();
    open_overview();
    VOLMVIEW v{};
    v.flMask = VOLMV_STEPS;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    const LONG count = v.usSteps;
    std::vector<LONG> steps;
    // The long walk takes every zoom step, or every VORNDALE_WALK_STRIDE-th.
    const char* stride_text = std::getenv("VORNDALE_WALK_STRIDE");
    const LONG stride = whole ? std::max(1L, stride_text ? std::atol(stride_text) : 1L) : 40;
    for (LONG step = 0; step < count; step += stride) steps.push_back(step);
    if (steps.back() != count - 1) steps.push_back(count - 1);
    size_t nodes = 0;
    for (const auto& [h, n] : names()) nodes += n.find('>') == std::string::npos;
    size_t start = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      struct Sequence {
        size_t node;
        int a, b;
      };
      std::vector<Sequence> sequences;
      for (int a = 0; a < kOperations; ++a) {
        if (whole) {
          for (int b = 0; b < kOperations; ++b) sequences.push_back({start++, a, b});
        } else {
          for (size_t n = 0; n < nodes; ++n) sequences.push_back({n, a, int((a + 5 * i + n) % kOperations)});
        }
      }
      for (const Sequence& q : sequences) {
        const std::string where = trace + ", zoom step " + std::to_string(steps[i]) + ": " + kOperationNames[q.a] +
                                  ", then " + kOperationNames[q.b];
        const unsigned salt = unsigned(tally.sequences * 2);
        reset(steps[i], q.node, tally, where);
        operate(Operation(q.a), salt + 1, tally, where + " (first)");
        operate(Operation(q.b), salt + 2, tally, where + " (second)");
        ++tally.sequences;
        if (HasFailure()) return;
      }
      if (whole) {
        std::printf("%s: zoom step %ld done, %zu sequences so far\n", trace.c_str(), long(steps[i]), tally.sequences);
        std::fflush(stdout);
      }
    }
  }
};

class ViewWalk : public Walks, public ::testing::WithParamInterface<const char*> {};

// The slice runs in every test run; VORNDALE_WALK=long (make walk-vorndale)
// walks every pair at every step.
TEST_P(ViewWalk, OperationPairsAgainstTheDrawing) {
  const char* which = std::getenv("VORNDALE_WALK");
  Tally tally;
  walk(GetParam(), which && std::string(which) == "long", tally);
  std::printf("%s: walked %zu sequences (%zu operations, %zu picks judged, %zu within a pel or two of an edge)\n",
              GetParam(), tally.sequences, tally.operations, tally.judged, tally.unjudged);
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(vorndale, ViewWalk, ::testing::Values("recursion.trc", "crossing.trc", "threads.trc"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// The cursor moved at each zoom step leaves the picture a full repaint
// gives: the areas it asks to be redrawn cover its old and new images
// however many pels a graph unit spans.
class EveryZoom : public Walk, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryZoom, AMovedCursorLeavesWhatAFullRepaintShows) {
  open(GetParam());
  VOLMVIEW v{};
  v.flMask = VOLMV_STEPS | VOLMV_BOUNDS;
  WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  ASSERT_GT(v.usSteps, 1);
  LONG at[2] = {0, 0};
  WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(vorndale_main::currentObject()), MPFROMP(at));
  const struct {
    USHORT vkey, mods;
  } moves[] = {{VK_RIGHT, 0}, {VK_UP, 0}, {VK_DOWN, KC_SHIFT}, {VK_LEFT, KC_SHIFT}};
  for (LONG step = 0; step < v.usSteps; ++step) {
    VOLMVIEW set{};
    set.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
    set.usZoom = USHORT(step);
    set.ptl = POINTL{at[0], at[1]};
    WinSendMsg(state().graph, VM_SETVIEW, nullptr, MPFROMP(&set));
    idle();
    for (const auto& m : moves) {
      key(m.vkey, m.mods);
      const std::vector<uint32_t> now = picture(), full = repainted();
      ASSERT_EQ(now.size(), full.size());
      size_t differing = 0;
      for (size_t i = 0; i < now.size(); ++i) differing += now[i] != full[i];
      EXPECT_EQ(differing, 0u) << "zoom step " << step << ", key " << m.vkey << " " << m.mods;
    }
  }
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(vorndale, EveryZoom, ::testing::Values("recursion.trc", "threads.trc"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace vorndaletest
