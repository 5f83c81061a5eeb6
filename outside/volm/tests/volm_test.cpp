// The graph-window library against its contract: node and arc creation,
// keys, flags, user data, lists and walks, the layered layout, zoom over its
// whole range, hit tests, segment crossings, and a recorded drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "pm_record.h"
#include "volm.h"

#ifndef SB_SLIDERPOSITION
#define SB_SLIDERPOSITION 6
#endif

namespace {

MRESULT send(HWND w, ULONG msg, ULONG mp1, const void* mp2) {
  return WinSendMsg(w, msg, MPFROMLONG(mp1), MPFROMP(const_cast<void*>(mp2)));
}

ULONG paint_calls = 0;
ULONG last_flags = 0;
HWND last_painted = 0;
void EXPENTRY on_paint(HWND control, HWND painted, HPS hps, MPARAM, MPARAM, ULONG flags) {
  ++paint_calls;
  last_flags = flags;
  last_painted = painted;
  // A view query is answered inside the callback.
  VOLMVIEW v{};
  v.flMask = VOLMV_ZOOM;
  EXPECT_EQ(LONGFROMMR(volmQuery(control, VM_QUERYVIEW, 0, &v)), 0);
  EXPECT_NE(hps, 0u);
}

class Volm : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 100);
    ASSERT_EQ(volmRegister(hab_, 0), 0u);
    ASSERT_EQ(volmRegister(hab_, 0), 0u);  // once per process is enough; again does no harm
    graph_ = WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 300, 200, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    ASSERT_NE(graph_, 0u);
    pmtest::clear_recording();
  }
  void TearDown() override {
    WinDestroyWindow(graph_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  ULONG node(const char* label, LONG cx = 40, LONG cy = 28) {
    VOLMNODE n{};
    n.pszLabel = label;
    n.cx = cx;
    n.cy = cy;
    return LONGFROMMR(send(graph_, NET_CREATERNODE, 0, &n));
  }
  ULONG arc(ULONG from, ULONG to, const char* key = nullptr) {
    VOLMARC a{};
    a.pszKey = key;
    a.hnodeFrom = from;
    a.hnodeTo = to;
    a.lColor = CLR_BLUE;
    return LONGFROMMR(send(graph_, VM_CREATEARC, 0, &a));
  }
  POINTL to_window(POINTL p) {
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 0;
    v.pptl = &p;
    send(graph_, VM_QUERYVIEW, 0, &v);
    return p;
  }
  RECTL to_window(const RECTL& r) {
    POINTL lo = to_window(POINTL{r.xLeft, r.yBottom}), hi = to_window(POINTL{r.xRight, r.yTop});
    return RECTL{lo.x, lo.y, hi.x, hi.y};
  }
  POINTL centre_in_window(ULONG n) {
    LONG pos[2] = {0, 0};
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_POSITION, n, pos)), 0);
    return to_window(POINTL{pos[0], pos[1]});
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND graph_ = 0;
};

TEST_F(Volm, NodesArcsKeysFlagsAndUserData) {
  ULONG a = node("alpha"), b = node("beta"), c = node("gamma");
  ASSERT_TRUE(a && b && c);
  ULONG ab = arc(a, b, "alpha_beta"), bc = arc(b, c);
  ASSERT_TRUE(ab && bc);
  EXPECT_EQ(arc(a, 0x7777), 0u);  // an unknown end
  EXPECT_EQ(arc(a, ab), 0u);      // an arc is no end
  VOLMNODE unlabelled{};
  EXPECT_EQ(LONGFROMMR(send(graph_, NET_CREATERNODE, 0, &unlabelled)), 0);

  // Keys: nodes first, then arcs; the label was copied.
  char label[] = "delta";
  ULONG d = node(label);
  std::strcpy(label, "xxxxx");
  struct {
    const char* key;
    ULONG want;
  } keys[] = {{"alpha", a}, {"delta", d}, {"alpha_beta", ab}, {"xxxxx", 0}, {"", 0}, {"missing", 0}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_FINDKEY, 0, k.key)), k.want);
  }
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, a, nullptr)), VOLM_TYPE_NODES);
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, ab, nullptr)), VOLM_TYPE_ARCS);
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, 0x9999, nullptr)), 0);

  // Flags: shown by default; other bits kept; a hidden node is still found by key.
  ULONG flags = 0;
  send(graph_, VM_QUERYFLAGS, b, &flags);
  EXPECT_EQ(flags, ULONG(VOLM_SHOWN));
  WinSendMsg(graph_, VM_SETFLAGS, MPFROMLONG(b), MPFROMLONG(VOLM_EMPHASISED | 0x100));
  send(graph_, VM_QUERYFLAGS, b, &flags);
  EXPECT_EQ(flags, ULONG(VOLM_EMPHASISED | 0x100));
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_FINDKEY, 0, "beta")), b);

  // User data: four slots of a node and of an arc, given back unchanged and
  // apart from the object's other fields; 0 = success.
  int records[2][4];
  const ULONG objects[2] = {c, bc};
  for (int k = 0; k < 2; ++k)
    for (USHORT i = 0; i < 4; ++i) {
      VOLMUSERDATA u{i, 0, &records[k][i]};
      EXPECT_EQ(LONGFROMMR(send(graph_, NET_SETUSERDATA, objects[k], &u)), 0);
    }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    for (USHORT i = 0; i < 4; ++i) {
      VOLMUSERDATA u{i, 0, nullptr};
      EXPECT_EQ(LONGFROMMR(send(graph_, NET_QUERYUSERDATA, objects[k], &u)), 0);
      EXPECT_EQ(u.pValue, &records[k][i]);
    }
  }
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, bc, nullptr)), VOLM_TYPE_ARCS);
  VOLMARCPOS pos{};
  POINTL pts[2];
  pos.cPoints = 2;
  pos.pptl = pts;
  ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, bc, &pos)), 0);
  EXPECT_EQ(pos.hnodeEnd, c);
  VOLMUSERDATA bad{4, 0, nullptr};
  EXPECT_NE(LONGFROMMR(send(graph_, NET_SETUSERDATA, c, &bad)), 0);
  EXPECT_NE(LONGFROMMR(send(graph_, NET_QUERYUSERDATA, 0x9999, &bad)), 0);
}

TEST_F(Volm, ListsWalkAndDeleteTakesArcsAlong) {
  ULONG a = node("a"), b = node("b"), c = node("c");
  ULONG ab = arc(a, b), bc = arc(b, c);
  ULONG list = LONGFROMMR(send(graph_, VM_CREATELIST, 0, nullptr));
  ASSERT_NE(list, 0u);
  struct {
    LONG types;
    std::vector<ULONG> want;
  } walks[] = {{VOLM_TYPE_NODES, {a, b, c}}, {VOLM_TYPE_ARCS, {ab, bc}}, {63, {a, b, c, ab, bc}}};
  for (const auto& w : walks) {
    SCOPED_TRACE(w.types);
    VOLMWALK start{0, w.types, list};
    ASSERT_EQ(LONGFROMMR(send(graph_, VM_WALKSTART, 0, &start)), 0);
    std::vector<ULONG> got;
    while (ULONG o = LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr))) got.push_back(o);
    EXPECT_EQ(got, w.want);
  }
  // Deleting b takes both arcs; the walk skips what is gone.
  send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(uintptr_t(b)));
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, ab, nullptr)), 0);
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, bc, nullptr)), 0);
  VOLMWALK start{0, 63, list};
  send(graph_, VM_WALKSTART, 0, &start);
  std::vector<ULONG> got;
  while (ULONG o = LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr))) got.push_back(o);
  EXPECT_EQ(got, (std::vector<ULONG>{a, c}));
  send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(uintptr_t(list)));
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr)), 0);
  send(graph_, VM_DELETE, 0, nullptr);  // every node and arc
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_FINDKEY, 0, "a")), 0);
}

// A key names the first node created with it, else the first keyed arc; a
// delete, also of a node taking its arcs along, hands the key on.
TEST_F(Volm, KeysFollowCreationOrderAndDeletes) {
  ULONG x1 = node("x"), x2 = node("x"), y = node("y"), z = node("z");
  ULONG zy = arc(z, y, "x"), yz = arc(y, z, "y");
  ASSERT_TRUE(x1 && x2 && y && z && zy && yz);
  auto find = [&](const char* key) { return ULONG(LONGFROMMR(send(graph_, VM_FINDKEY, 0, key))); };
  EXPECT_EQ(find("x"), x1);
  EXPECT_EQ(find("y"), y);
  send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(uintptr_t(x1)));
  EXPECT_EQ(find("x"), x2);
  send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(uintptr_t(x2)));
  EXPECT_EQ(find("x"), zy);  // no node left with it: the keyed arc
  send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(uintptr_t(y)));
  EXPECT_EQ(find("x"), 0u);  // the arc went with its end
  EXPECT_EQ(find("y"), 0u);
  EXPECT_EQ(find("z"), z);
  ULONG again = node("x");
  EXPECT_EQ(find("x"), again);
}

TEST_F(Volm, TheLayoutPutsEachNodeBelowItsDeepestCaller) {
  // a -> b, a -> c, b -> d, c -> d, d -> e, and e -> b closing a cycle.
  ULONG a = node("a"), b = node("b", 60), c = node("c"), d = node("d", 40, 40), e = node("e");
  arc(a, b);
  arc(a, c);
  arc(b, d);
  arc(c, d);
  arc(d, e);
  arc(e, b);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  const LONG row = 40 + 40;  // tallest node and the level gap
  struct {
    ULONG n;
    LONG x, y;
  } want[] = {{a, 20, 0}, {b, 30, -row}, {c, 60 + 20 + 20, -row}, {d, 20, -2 * row}, {e, 20, -3 * row}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.n);
    LONG pos[2] = {0, 0};
    send(graph_, VM_POSITION, w.n, pos);
    EXPECT_EQ(pos[0], w.x);
    EXPECT_EQ(pos[1], w.y);
  }
  VOLMVIEW v{};
  v.flMask = VOLMV_BOUNDS;
  send(graph_, VM_QUERYVIEW, 0, &v);
  EXPECT_EQ(v.rcl.xLeft, 0);
  EXPECT_EQ(v.rcl.xRight, 120);
  EXPECT_EQ(v.rcl.yTop, 14);
  EXPECT_EQ(v.rcl.yBottom, -3 * row - 14);
}

// Positions of the nodes, in graph units.
std::vector<POINTL> positions(HWND graph, const std::vector<ULONG>& nodes) {
  std::vector<POINTL> out;
  for (ULONG n : nodes) {
    LONG pos[2] = {0, 0};
    EXPECT_EQ(LONGFROMMR(send(graph, VM_POSITION, n, pos)), 0);
    out.push_back(POINTL{pos[0], pos[1]});
  }
  return out;
}

LONG layout_param(HWND graph, USHORT setting, USHORT value = 0) {
  VOLMLAYOUT p{};
  p.usSetting = setting;
  p.usValue = value;
  return LONGFROMMR(send(graph, VM_LAYOUTPARAMS, 0, &p));
}

TEST_F(Volm, OrientationAndLevelPlacementShapeTheNextLayout) {
  // a -> b -> d -> e and a -> c: c may sit on levels 1 to 3; x, alone, on 0 to 3.
  ULONG a = node("a"), b = node("b"), c = node("c"), d = node("d"), e = node("e"), x = node("x");
  arc(a, b);
  arc(b, d);
  arc(d, e);
  arc(a, c);
  const std::vector<ULONG> nodes{a, b, c, d, e, x};
  struct Spot {
    LONG level, index;  // level from 0, index within the level
  };
  struct {
    USHORT orientation, placement;
    std::vector<Spot> spots;  // a, b, c, d, e, x
  } rows[] = {
      {VOLML_VERTICAL, VOLML_TOPDOWN, {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {0, 1}}},
      {VOLML_VERTICAL, VOLML_BOTTOMUP, {{0, 0}, {1, 0}, {3, 0}, {2, 0}, {3, 1}, {3, 2}}},
      {VOLML_VERTICAL, VOLML_EVEN, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {1, 1}}},
      {VOLML_HORIZONTAL, VOLML_TOPDOWN, {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {0, 1}}},
      {VOLML_HORIZONTAL, VOLML_BOTTOMUP, {{0, 0}, {1, 0}, {3, 0}, {2, 0}, {3, 1}, {3, 2}}},
      {VOLML_HORIZONTAL, VOLML_EVEN, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {1, 1}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "orientation " << r.orientation << ", placement " << r.placement);
    ASSERT_EQ(layout_param(graph_, r.orientation), 0);
    ASSERT_EQ(layout_param(graph_, VOLML_PLACEMENT, r.placement), 0);
    send(graph_, VM_RELAYOUT, 0, nullptr);
    bool horizontal = r.orientation == VOLML_HORIZONTAL;
    std::vector<POINTL> got = positions(graph_, nodes);
    for (size_t i = 0; i < nodes.size(); ++i) {
      SCOPED_TRACE(i);
      const Spot& s = r.spots[i];
      // Rows 28 + 40 apart, nodes 40 + 20 apart; columns 40 + 40 apart, nodes 28 + 20 apart.
      POINTL want = horizontal ? POINTL{80 * s.level, -(14 + 48 * s.index)} : POINTL{20 + 60 * s.index, -68 * s.level};
      EXPECT_EQ(got[i].x, want.x);
      EXPECT_EQ(got[i].y, want.y);
    }
    // The level table gives the rows' y, or the columns' x.
    VOLMLEVEL entries[10];
    VOLMLEVELS lv{1, 2, 0, 0, 0, 10, 0, 0, entries, nullptr, 0};
    ASSERT_EQ(LONGFROMMR(send(graph_, VM_LEVELS, 0, &lv)), 0);
    ASSERT_EQ(lv.cReturned, 4);
    for (LONG i = 0; i < 4; ++i) {
      LONG level = 3 - i;  // deepest first
      EXPECT_EQ(entries[i].lLevel, level + 1);
      EXPECT_EQ(entries[i].lPosition, horizontal ? 80 * level : -68 * level);
    }
  }
  // Bad settings are refused and change nothing; a setting alone moves nothing.
  POINTL before = positions(graph_, {c})[0];
  const std::pair<USHORT, USHORT> bad[] = {{0, 0}, {5, 0}, {VOLML_PLACEMENT, 3}, {VOLML_QUALITY, 4}};
  for (auto [setting, value] : bad) {
    VOLMLAYOUT p{};
    p.usSetting = setting;
    p.usValue = value;
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_LAYOUTPARAMS, 0, &p)), 1);
  }
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_LAYOUTPARAMS, 0, nullptr)), 1);
  EXPECT_EQ(layout_param(graph_, VOLML_VERTICAL), 0);
  EXPECT_EQ(positions(graph_, {c})[0].x, before.x);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  EXPECT_EQ(positions(graph_, {c})[0].y, -68 * 2);  // still even
}

TEST_F(Volm, HigherQualityOrdersLevelsToCutCrossings) {
  // Three roots whose callees were made in the opposite order, and callees
  // of those made crosswise again: creation order crosses everywhere.
  ULONG r1 = node("r1"), r2 = node("r2"), r3 = node("r3");
  ULONG k3 = node("k3"), k2 = node("k2"), k1 = node("k1");
  ULONG z2 = node("z2"), z1 = node("z1"), z0 = node("z0");
  std::vector<std::pair<ULONG, ULONG>> arcs{{r1, k1}, {r2, k2}, {r3, k3}, {k1, z1}, {k2, z2}, {k3, z0}, {k1, z0}};
  for (const auto& [f, t] : arcs) arc(f, t);
  auto count_crossings = [&] {
    // Arcs drawn straight between the centres; arcs sharing an end never cross.
    int n = 0;
    for (size_t i = 0; i < arcs.size(); ++i)
      for (size_t j = i + 1; j < arcs.size(); ++j) {
        const auto& [f1, t1] = arcs[i];
        const auto& [f2, t2] = arcs[j];
        if (f1 == f2 || t1 == t2 || f1 == t2 || t1 == f2) continue;
        std::vector<POINTL> p = positions(graph_, {f1, t1, f2, t2});
        VOLMSEGMENT s1{0, p[0].x, p[0].y, p[1].x - p[0].x, p[1].y - p[0].y};
        VOLMSEGMENT s2{0, p[2].x, p[2].y, p[3].x - p[2].x, p[3].y - p[2].y};
        LONG room = 2;
        POINTL at[2];
        if (volmIntersect(&s1, &s2, &room, at)) ++n;
      }
    return n;
  };
  struct {
    USHORT quality;
    int crossings;
  } rows[] = {
      {VOLML_LOW, 5},
      {VOLML_MEDIUM, 1},  // one sweep orders the callees under the roots; k1 -> z0 still crosses
      {VOLML_HIGH, 0},    // the second moves the roots as well
      {VOLML_VERYHIGH, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.quality);
    ASSERT_EQ(layout_param(graph_, VOLML_QUALITY, r.quality), 0);
    send(graph_, VM_RELAYOUT, 0, nullptr);
    EXPECT_EQ(count_crossings(), r.crossings);
    std::vector<POINTL> first = positions(graph_, {k1, k2, k3, z0, z1, z2});
    send(graph_, VM_RELAYOUT, 0, nullptr);  // the same again
    std::vector<POINTL> second = positions(graph_, {k1, k2, k3, z0, z1, z2});
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].x, second[i].x);
  }
  // Very high: every callee stands under its first caller.
  std::vector<POINTL> p = positions(graph_, {r1, k1, z1, r2, k2, z2, r3, k3, z0});
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].x, p[i / 3 * 3].x) << i;
}

TEST_F(Volm, LevelsSuccessorsAndArcPositionsComeInBatches) {
  // A root with 12 callees in a chain of levels: 13 levels in all.
  std::vector<ULONG> chain{node("n0")};
  for (int i = 1; i < 13; ++i) {
    chain.push_back(node(("n" + std::to_string(i)).c_str()));
    arc(chain[size_t(i) - 1], chain[size_t(i)]);
  }
  ULONG root = chain[0];
  std::vector<ULONG> fan;
  for (int i = 0; i < 5; ++i) fan.push_back(arc(root, chain[size_t(i) + 2]));
  send(graph_, VM_RELAYOUT, 0, nullptr);

  VOLMLEVEL entries[10];
  VOLMLEVELS lv{1, 2, 0, 0, 0, 10, 0, 0, entries, nullptr, 0};
  std::vector<VOLMLEVEL> got;
  do {
    ASSERT_EQ(LONGFROMMR(send(graph_, VM_LEVELS, 0, &lv)), 0);
    got.insert(got.end(), entries, entries + lv.cReturned);
  } while (lv.cToCome > 0);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got[0].lLevel, 13);  // deepest first
  EXPECT_EQ(got[12].lLevel, 1);
  EXPECT_EQ(got[12].lPosition, 0);
  EXPECT_EQ(got[11].lPosition, -(28 + 40));

  // The root's outgoing arcs, two at a time: its chain arc and the fan.
  ULONG arcs[2];
  VOLMSUCCESSORS sb{1, 2, 0, 0, 0, 1, 0, arcs};
  std::vector<ULONG> out;
  do {
    ASSERT_EQ(LONGFROMMR(send(graph_, VM_SUCCESSORS, root, &sb)), 0);
    out.insert(out.end(), arcs, arcs + sb.cReturned);
    sb.fFirst = 0;
  } while (sb.fMore);
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1], fan[0]);

  // The arc skips a level: more points than the room for three, the
  // root's centre first; from index 3 on the rest, the end's centre last.
  POINTL pts[3];
  VOLMARCPOS ap{};
  ap.cPoints = 3;
  ap.pptl = pts;
  ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, fan[0], &ap)), 0);
  EXPECT_EQ(ap.cPoints, 3);
  EXPECT_EQ(ap.hnodeEnd, chain[2]);
  EXPECT_EQ(pts[0].x, 20);
  EXPECT_EQ(pts[0].y, 0);
  POINTL rest[16];
  VOLMARCPOS tail{};
  tail.iStart = 3;
  tail.cPoints = 16;
  tail.pptl = rest;
  ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, fan[0], &tail)), 0);
  ASSERT_GE(tail.cPoints, 1);
  EXPECT_EQ(rest[tail.cPoints - 1].y, -2 * (28 + 40));
  EXPECT_NE(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, root, &ap)), 0);  // a node has no arc points
}

TEST_F(Volm, ZoomRunsOverEveryStepAndKeepsTheCentre) {
  ULONG a = node("a", 64, 32);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  VOLMVIEW v{};
  v.flMask = VOLMV_STEPS | VOLMV_ZOOM;
  send(graph_, VM_QUERYVIEW, 0, &v);
  EXPECT_EQ(v.usSteps, 200);
  EXPECT_EQ(v.usZoom, 100);
  // Centre the view on the node, then zoom: the node stays at the window's centre.
  v.flMask = VOLMV_CENTRE;
  v.lKind = 0;
  v.ptl = POINTL{32, 0};
  send(graph_, VM_SETVIEW, 0, &v);
  struct {
    USHORT step;
    double scale;
  } rows[] = {{0, 1.0 / 16}, {50, 0.25}, {100, 1.0}, {150, 4.0}, {199, std::pow(2.0, 99.0 * 8 / 200)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    v.flMask = VOLMV_ZOOM;
    v.usZoom = r.step;
    send(graph_, VM_SETVIEW, 0, &v);
    v.flMask = VOLMV_ZOOM;
    send(graph_, VM_QUERYVIEW, 0, &v);
    EXPECT_EQ(v.usZoom, r.step);
    POINTL c = centre_in_window(a);
    EXPECT_NEAR(c.x, 150, 1);
    EXPECT_NEAR(c.y, 100, 1);
    RECTL rc;
    send(graph_, VM_NODERECT, a, &rc);
    RECTL shown = to_window(rc);
    EXPECT_NEAR(shown.xRight - shown.xLeft, 64 * r.scale, 1.0);
  }
  // Past the end: the last step. Fewer steps: the zoom follows.
  v.flMask = VOLMV_ZOOM;
  v.usZoom = 500;
  send(graph_, VM_SETVIEW, 0, &v);
  send(graph_, VM_QUERYVIEW, 0, &v);
  EXPECT_EQ(v.usZoom, 199);
  v.flMask = VOLMV_STEPS;
  v.usSteps = 17;
  send(graph_, VM_SETVIEW, 0, &v);
  v.flMask = VOLMV_ZOOM | VOLMV_STEPS;
  send(graph_, VM_QUERYVIEW, 0, &v);
  EXPECT_EQ(v.usSteps, 17);
  EXPECT_EQ(v.usZoom, 16);
}

TEST_F(Volm, HitTestsSkipHiddenObjectsAndRefillTheList) {
  ULONG a = node("a"), b = node("b"), c = node("c");
  ULONG ab = arc(a, b);
  arc(a, c);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  POINTL pa = centre_in_window(a);
  std::vector<POINTL> g = positions(graph_, {a, b});  // graph units, for kinds 9 and 73
  ULONG list = LONGFROMMR(send(graph_, VM_CREATELIST, 0, nullptr));
  RECTL whole{0, 0, 300, 200}, whole_graph{-1000, -1000, 1000, 1000};
  // A point of the arc between the rows: one of its own bends.
  POINTL route[8];
  VOLMARCPOS ap{};
  ap.cPoints = 8;
  ap.pptl = route;
  ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, ab, &ap)), 0);
  ASSERT_GE(ap.cPoints, 3);
  const POINTL mid = to_window(route[ap.cPoints / 2]);
  RECTL at_a{pa.x, pa.y, pa.x, pa.y}, at_mid{mid.x, mid.y, mid.x, mid.y};
  struct Row {
    const char* what;
    LONG kind, types;
    RECTL r;
    ULONG count;
    ULONG object;  // kind 42
  } rows[] = {
      {"count of everything", VOLM_COLLECT_COUNT, 63, whole_graph, 5, 0},
      // a's centre: a's arcs start at its box's edge, so a alone is there.
      {"a count takes graph units", VOLM_COLLECT_COUNT, 63, RECTL{g[0].x, g[0].y, g[0].x, g[0].y}, 1, 0},
      {"nodes only", VOLM_COLLECT_PICK, VOLM_TYPE_NODES, whole, 3, 0},
      {"node under a point", VOLM_COLLECT_UNDER_POINT, VOLM_TYPE_NODES, at_a, 1, a},
      {"arc under a point", VOLM_COLLECT_UNDER_POINT, VOLM_TYPE_ARCS, at_mid, 1, ab},
      {"nothing there", VOLM_COLLECT_UNDER_POINT, 63, RECTL{299, 1, 299, 1}, 0, 0},
      {"along a line through a and b", VOLM_COLLECT_ALONG_LINE, VOLM_TYPE_NODES, RECTL{g[0].x, g[0].y, g[1].x, g[1].y},
       2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    VOLMCOLLECT c{};
    c.lKind = r.kind;
    c.flTypes = r.types;
    c.hlist = list;
    c.cRects = 1;
    RECTL rect = r.r;
    c.prcl = &rect;
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &c)), LONG(r.count));
    if (r.kind == VOLM_COLLECT_UNDER_POINT) {
      EXPECT_EQ(c.hobj, r.object);
    }
    ULONG n = 0;
    VOLMWALK start{0, 63, list};
    send(graph_, VM_WALKSTART, 0, &start);
    while (LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr))) ++n;
    EXPECT_EQ(n, r.count);  // the list holds what was found
  }
  // A hidden node is never collected.
  WinSendMsg(graph_, VM_SETFLAGS, MPFROMLONG(a), MPFROMLONG(0));
  VOLMCOLLECT hidden{VOLM_COLLECT_UNDER_POINT, VOLM_TYPE_NODES, 0, 0, 0, 0, 1, 0, &at_a};
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &hidden)), 0);
  EXPECT_EQ(hidden.hobj, 0u);
  VOLMCOLLECT none{VOLM_COLLECT_COUNT, 63, 0, 0, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &none)), 0);
}

// The horizontal search of a call-graph display: a line from a start point
// to the view's left edge collects what it crosses; each arc's crossing
// comes from its points, fetched from the point before the one the walk
// names, and volmIntersect. The nearest object wins.
TEST_F(Volm, ALineSearchFindsWhereItMeetsArcsThroughTheirPoints) {
  // a above b and c: a (40 wide, centre x 20) sends its two arcs from
  // points of their own along its bottom, in the order of their ends: a-b
  // from x 13, a-c from x 26. Each runs from a's centre across to its point
  // (point 1), down out of a's box to its run in the gap between the rows
  // (point 2; a-b's at y -27, a-c's below it at -40), along the run to
  // above its end's centre (b at 20, c at 80; point 3), and down into it
  // (point 4).
  ULONG a = node("a"), b = node("b"), c = node("c");
  ULONG ab = arc(a, b), ac = arc(a, c);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  VOLMVIEW view{};
  view.flMask = VOLMV_VISIBLE;
  send(graph_, VM_QUERYVIEW, 0, &view);
  const LONG left = view.rcl.xLeft, start_x = 150;
  ASSERT_LT(left, 0);
  ULONG list = LONGFROMMR(send(graph_, VM_CREATELIST, 0, nullptr));
  struct Hit {
    ULONG object;
    LONG point;  // offset 12 of the walk's block
  };
  struct {
    LONG y;
    std::vector<Hit> hits;
    ULONG winner;
    POINTL at;
  } rows[] = {
      // Between the runs: a-b's way down into b (x 20), and a-c's way down
      // to its run (x 26), the nearer.
      {-34, {{ab, 4}, {ac, 2}}, ac, {26, -34}},
      // Through b and c: the nodes count at their centres; the arcs end at
      // the boxes' top edges, above the line, so only the boxes are met.
      {-60, {{b, 0}, {c, 0}}, c, {80, -68}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.y);
    RECTL line{left, r.y, start_x, r.y};
    VOLMCOLLECT col{VOLM_COLLECT_ALONG_LINE, 63, list, 0, 0, 0, 1, 0, &line};
    ASSERT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &col)), LONG(r.hits.size()));
    std::vector<Hit> hits;
    ULONG winner = 0;
    LONG best = 0x7fffffff;
    POINTL at{0, 0};
    for (;;) {
      VOLMNEXT next{};
      next.cb = 50;
      next.iPoint = -7;
      ULONG o = LONGFROMMR(send(graph_, VM_WALKNEXT, list, &next));
      if (!o) break;
      hits.push_back({o, next.iPoint});
      std::vector<POINTL> candidates;
      if (LONGFROMMR(send(graph_, VM_OBJECTTYPE, o, nullptr)) == VOLM_TYPE_NODES) {
        candidates = positions(graph_, {o});
      } else {
        POINTL pts[3];
        VOLMARCPOS ap{};
        ap.l0 = 2;
        ap.iStart = std::max(LONG(0), next.iPoint - 1);
        ap.cPoints = 3;
        ap.pptl = pts;
        ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, o, &ap)), 0);
        ASSERT_GE(ap.cPoints, 2);
        for (LONG i = 0; i + 1 < ap.cPoints; ++i) {
          if (r.y < std::min(pts[i].y, pts[i + 1].y) || r.y > std::max(pts[i].y, pts[i + 1].y)) continue;
          VOLMSEGMENT arc_seg{0, pts[i].x, pts[i].y, pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y};
          VOLMSEGMENT line_seg{0, left, r.y, start_x - left, 0};
          LONG room = 2;
          POINTL cross[2];
          USHORT n = volmIntersect(&line_seg, &arc_seg, &room, cross);
          candidates.insert(candidates.end(), cross, cross + std::min<LONG>(n, room));
        }
      }
      for (POINTL p : candidates)
        if (start_x - p.x >= 0 && start_x - p.x < best) {
          best = start_x - p.x;
          winner = o;
          at = p;
        }
    }
    ASSERT_EQ(hits.size(), r.hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].object, r.hits[i].object) << i;
      EXPECT_EQ(hits[i].point, r.hits[i].point) << i;
    }
    EXPECT_EQ(winner, r.winner);
    EXPECT_EQ(at.x, r.at.x);
    EXPECT_EQ(at.y, r.at.y);
  }
  // Other lists give 0: a pick, and the list of everything.
  POINTL mid = to_window(POINTL{13, -20});  // just below where a-b leaves a's box
  RECTL pick{mid.x, mid.y, mid.x, mid.y};
  VOLMCOLLECT col{VOLM_COLLECT_PICK, VOLM_TYPE_ARCS, list, 0, 0, 0, 1, 0, &pick};
  ASSERT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &col)), 1);
  ULONG everything = LONGFROMMR(send(graph_, VM_CREATELIST, 0, nullptr));
  for (ULONG l : {list, everything}) {
    VOLMNEXT next{50, 0, 0, 9, {}};
    EXPECT_NE(LONGFROMMR(send(graph_, VM_WALKNEXT, l, &next)), 0);
    EXPECT_EQ(next.iPoint, 0);
  }
  // A block too short for offset 12 is left alone.
  VOLMWALK restart{0, 63, everything};
  send(graph_, VM_WALKSTART, 0, &restart);
  ULONG tiny[3] = {8, 5, 5};
  EXPECT_NE(LONGFROMMR(send(graph_, VM_WALKNEXT, everything, tiny)), 0);
  EXPECT_EQ(tiny[2], 5u);
}

// A worker builds the graph by sends while the control's thread serves them.
TEST_F(Volm, AnotherThreadBuildsTheGraphBySends) {
  ULONG made = 0, found = 0;
  std::thread worker([&] {
    HAB hab = WinInitialize(0);
    VOLMNODE n{};
    n.pszLabel = "from a worker";
    made = LONGFROMMR(send(graph_, NET_CREATERNODE, 0, &n));
    found = LONGFROMMR(send(graph_, VM_FINDKEY, 0, "from a worker"));
    WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
    WinTerminate(hab);
  });
  QMSG q;
  while (WinGetMsg(hab_, &q, 0, 0, 0)) WinDispatchMsg(hab_, &q);
  worker.join();
  EXPECT_NE(made, 0u);
  EXPECT_EQ(found, made);
}

LONG notice_code = 0;
ULONG notices = 0;
MRESULT EXPENTRY owner_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == VOLM_OVERVIEW_CLOSED) {
    ++notices;
    notice_code = static_cast<const VOLMNOTICE*>(PVOIDFROMMP(mp2))->lCode;
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Volm, TheOverviewOpensAsAFrameAndTellsTheOwnerWhenItCloses) {
  ASSERT_TRUE(WinRegisterClass(hab_, "VolmOwner", owner_proc, 0, 0));
  HWND owner = WinCreateWindow(HWND_OBJECT, "VolmOwner", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr);
  WinSetOwner(graph_, owner);
  node("a");
  send(graph_, VM_RELAYOUT, 0, nullptr);
  VOLMSETTINGS s{};
  s.flMask = VOLMS_CALLBACK;
  s.pfnPaint = on_paint;
  send(graph_, VM_SETSETTINGS, 0, &s);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "closed by the user" : "closed by the program");
    notices = 0;
    VOLMFUNCTION open{VOLMF_OVERVIEW, 1};
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_FUNCTION, 0, &open)), 0);
    VOLMSETTINGS q{};
    q.flMask = VOLMS_OVERVIEW;
    send(graph_, VM_QUERYSETTINGS, 0, &q);
    ASSERT_NE(q.hwndOverview, 0u);
    EXPECT_EQ(WinQueryWindow(q.hwndOverview, QW_PARENT), HWND_DESKTOP);
    EXPECT_TRUE(WinIsWindowVisible(q.hwndOverview));
    // Its paint calls back with the overview's client as the window painted.
    HWND client = WinWindowFromID(q.hwndOverview, FID_CLIENT);
    paint_calls = 0;
    WinUpdateWindow(client);
    EXPECT_EQ(paint_calls, 1u);
    EXPECT_EQ(last_painted, client);
    if (way == 0) {
      WinSendMsg(client, WM_CLOSE, nullptr, nullptr);
    } else {
      VOLMFUNCTION close{VOLMF_OVERVIEW, 2};
      send(graph_, VM_FUNCTION, 0, &close);
    }
    EXPECT_FALSE(WinIsWindow(hab_, q.hwndOverview));
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(notice_code, -345);
    send(graph_, VM_QUERYSETTINGS, 0, &q);
    EXPECT_EQ(q.hwndOverview, 0u);
  }
  WinDestroyWindow(owner);
}

struct BarCall {
  HWND bar;
  ULONG msg;
  MPARAM mp1, mp2;
};
std::vector<BarCall> bar_calls;
MRESULT EXPENTRY bar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == 0x01A0 || msg == 0x01A6) bar_calls.push_back({hwnd, msg, mp1, mp2});
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Volm, TheFrameBarsFollowTheViewAndTheirSliderMovesIt) {
  ASSERT_TRUE(WinRegisterClass(hab_, "VolmBar", bar_proc, 0, 0));
  HWND vbar = WinCreateWindow(HWND_OBJECT, "VolmBar", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 3, nullptr, nullptr);
  HWND hbar = WinCreateWindow(HWND_OBJECT, "VolmBar", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 4, nullptr, nullptr);
  VOLMSETTINGS s{};
  s.flMask = VOLMS_SCROLLBARS;
  s.hwndHScroll = hbar;
  s.hwndVScroll = vbar;
  send(graph_, VM_SETSETTINGS, 0, &s);
  // A column of 5 nodes 28 high, 40 apart: 300 units tall, taller than the window.
  std::vector<ULONG> col{node("n0")};
  for (int i = 1; i < 5; ++i) {
    col.push_back(node(("n" + std::to_string(i)).c_str()));
    arc(col[size_t(i) - 1], col[size_t(i)]);
  }
  send(graph_, VM_RELAYOUT, 0, nullptr);
  bar_calls.clear();
  WinUpdateWindow(graph_);
  ASSERT_EQ(bar_calls.size(), 4u);
  // The range is the graph with a margin of 20 on each side: 340 tall in a
  // window of 200, the view at its top.
  EXPECT_EQ(bar_calls[0].bar, vbar);
  EXPECT_EQ(SHORT1FROMMP(bar_calls[0].mp1), 0);
  EXPECT_EQ(SHORT2FROMMP(bar_calls[0].mp2), 140);
  EXPECT_EQ(SHORT1FROMMP(bar_calls[1].mp1), 200);  // thumb: 200 of 340
  EXPECT_EQ(SHORT2FROMMP(bar_calls[1].mp1), 340);
  EXPECT_EQ(SHORT2FROMMP(bar_calls[2].mp2), 0);  // the graph is narrower than the window
  EXPECT_FALSE(WinIsWindowEnabled(hbar));
  EXPECT_TRUE(WinIsWindowEnabled(vbar));
  // A new graph shows from the window's top left corner.
  EXPECT_EQ(centre_in_window(col[0]).y, 200 - 20 - 14);
  // The slider at the end of its range: the view shows the graph's bottom edge.
  MPARAM slider[3] = {MPFROMHWND(vbar), nullptr, MPFROM2SHORT(140, SB_SLIDERPOSITION)};
  send(graph_, VM_SCROLL, 0, slider);
  bar_calls.clear();
  WinUpdateWindow(graph_);
  ASSERT_FALSE(bar_calls.empty());
  EXPECT_EQ(SHORT1FROMMP(bar_calls[0].mp1), 140);
  EXPECT_EQ(centre_in_window(col[4]).y, 20 + 14);
  // The view moved by its owner beyond the graph (a node centred far off):
  // the bars take the view's place into their range, so the graph can be
  // scrolled back into view.
  VOLMVIEW away{};
  away.flMask = VOLMV_MOVE;
  away.ptl = POINTL{0, -1000};
  send(graph_, VM_SETVIEW, 0, &away);
  bar_calls.clear();
  WinUpdateWindow(graph_);
  ASSERT_EQ(bar_calls.size(), 4u);
  EXPECT_EQ(SHORT1FROMMP(bar_calls[0].mp1), 1000 + 140);
  EXPECT_EQ(SHORT2FROMMP(bar_calls[0].mp2), 1000 + 140);
  EXPECT_TRUE(WinIsWindowEnabled(vbar));
  MPARAM back[3] = {MPFROMHWND(vbar), nullptr, MPFROM2SHORT(0, SB_SLIDERPOSITION)};
  send(graph_, VM_SCROLL, 0, back);
  EXPECT_EQ(centre_in_window(col[0]).y, 200 - 20 - 14);
  WinDestroyWindow(vbar);
  WinDestroyWindow(hbar);
}

// Scrolling stays within the range the bar shows: a graph that lies wholly
// in the view does not move; a taller one moves up to its edges.
TEST_F(Volm, AScrollBarMessageMovesTheView) {
  ULONG a = node("a");
  send(graph_, VM_RELAYOUT, 0, nullptr);
  POINTL before = centre_in_window(a);
  MPARAM line_down[3] = {MPFROMHWND(0x1234), nullptr, MPFROM2SHORT(0, 2)};
  send(graph_, VM_SCROLL, 0, line_down);
  EXPECT_EQ(centre_in_window(a).y, before.y);
  // A column of 5 nodes: 340 tall with its margins, in a window of 200.
  ULONG prev = a;
  for (int i = 1; i < 5; ++i) {
    ULONG n = node(("n" + std::to_string(i)).c_str());
    arc(prev, n);
    prev = n;
  }
  send(graph_, VM_RELAYOUT, 0, nullptr);
  before = centre_in_window(a);
  send(graph_, VM_SCROLL, 0, line_down);
  POINTL after = centre_in_window(a);
  EXPECT_EQ(after.y - before.y, 10);  // the view went down, so the graph moved up
  MPARAM page_up[3] = {MPFROMHWND(0x1234), nullptr, MPFROM2SHORT(0, 3)};
  send(graph_, VM_SCROLL, 0, page_up);
  EXPECT_EQ(centre_in_window(a).y - after.y, -10);  // back at the top only
  MPARAM page_down[3] = {MPFROMHWND(0x1234), nullptr, MPFROM2SHORT(0, 4)};
  send(graph_, VM_SCROLL, 0, page_down);
  send(graph_, VM_SCROLL, 0, page_down);
  EXPECT_EQ(centre_in_window(a).y - before.y, 140);  // down to the bottom edge only
}

TEST_F(Volm, EveryScrollCommandOfEitherBar) {
  ASSERT_TRUE(WinRegisterClass(hab_, "VolmScrollBar", bar_proc, 0, 0));
  HWND vbar = WinCreateWindow(HWND_OBJECT, "VolmScrollBar", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 3, nullptr, nullptr);
  HWND hbar = WinCreateWindow(HWND_OBJECT, "VolmScrollBar", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 4, nullptr, nullptr);
  VOLMSETTINGS s{};
  s.flMask = VOLMS_SCROLLBARS | VOLMS_CALLBACK;
  s.hwndHScroll = hbar;
  s.hwndVScroll = vbar;
  s.pfnPaint = on_paint;
  send(graph_, VM_SETSETTINGS, 0, &s);
  // A root over eight callees, the first over a chain of three: 460 wide
  // and 305 tall (the root widens to 45 to hold its eight arcs apart, the
  // gap below it to hold their eight runs); the root's centre is (22, 0).
  // With margins of 20 the range is 500 by 345 in a window of 300 by 200,
  // the view at its top left.
  ULONG root = node("root");
  std::vector<ULONG> callees;
  for (int i = 0; i < 8; ++i) {
    callees.push_back(node(("c" + std::to_string(i)).c_str()));
    arc(root, callees.back());
  }
  ULONG prev = callees[0];
  for (int i = 0; i < 3; ++i) {
    ULONG n = node(("d" + std::to_string(i)).c_str());
    arc(prev, n);
    prev = n;
  }
  send(graph_, VM_RELAYOUT, 0, nullptr);
  WinUpdateWindow(graph_);
  VOLMVIEW bounds{};
  bounds.flMask = VOLMV_BOUNDS;
  send(graph_, VM_QUERYVIEW, 0, &bounds);
  ASSERT_EQ(bounds.rcl.xLeft, 0);
  ASSERT_EQ(bounds.rcl.yTop, 14);
  struct {
    const char* what;
    HWND bar;
    USHORT command, pos;
    bool absolute;  // want is where the root shows, else how far it moved
    POINTL want;
  } rows[] = {
      {"line up at the top", vbar, SB_LINEUP, 0, false, {0, 0}},
      {"line down", vbar, SB_LINEDOWN, 0, false, {0, 10}},
      {"line up", vbar, SB_LINEUP, 0, false, {0, -10}},
      {"page down", vbar, SB_PAGEDOWN, 0, false, {0, 145}},  // 180, stopped at the bottom edge
      {"page up", vbar, SB_PAGEUP, 0, false, {0, -145}},
      // The slider counts from the range's top edge (the graph's, 14, and 20 more).
      {"vertical slider track", vbar, SB_SLIDERTRACK, 30, true, {-1, 200 - 20 - 14 + 30}},
      {"vertical slider position", vbar, SB_SLIDERPOSITION, 0, true, {-1, 200 - 20 - 14}},
      {"vertical end scroll", vbar, SB_ENDSCROLL, 77, false, {0, 0}},
      {"line left at the left edge", hbar, SB_LINELEFT, 0, false, {0, 0}},
      {"line right", hbar, SB_LINERIGHT, 0, false, {-10, 0}},
      {"line left", hbar, SB_LINELEFT, 0, false, {10, 0}},
      {"page right", hbar, SB_PAGERIGHT, 0, false, {-200, 0}},  // 270, stopped at the right edge
      {"page left", hbar, SB_PAGELEFT, 0, false, {200, 0}},
      // The slider counts from the range's left edge (the graph's, 0, less 20).
      {"horizontal slider track", hbar, SB_SLIDERTRACK, 100, true, {22 + 20 - 100, -1}},
      {"horizontal slider position", hbar, SB_SLIDERPOSITION, 0, true, {22 + 20, -1}},
      {"horizontal end scroll", hbar, SB_ENDSCROLL, 55, false, {0, 0}},
      {"an unknown command", hbar, 99, 0, false, {0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    POINTL before = centre_in_window(root);
    // Exactly three fields: nothing past them is read.
    auto record = std::make_unique<MPARAM[]>(3);
    record[0] = MPFROMHWND(r.bar);
    record[1] = MPFROMSHORT(r.bar == vbar ? 3 : 4);
    record[2] = MPFROM2SHORT(r.pos, r.command);
    paint_calls = 0;
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_SCROLL, 0, record.get())), 0);
    WinUpdateWindow(graph_);
    POINTL after = centre_in_window(root);
    bool moved = after.x != before.x || after.y != before.y;
    if (r.absolute) {  // the other axis stays
      EXPECT_EQ(after.x, r.bar == hbar ? r.want.x : before.x);
      EXPECT_EQ(after.y, r.bar == vbar ? r.want.y : before.y);
    } else {
      EXPECT_EQ(after.x - before.x, r.want.x);
      EXPECT_EQ(after.y - before.y, r.want.y);
    }
    // A move repaints and reports the scroll; nothing else paints.
    EXPECT_EQ(paint_calls, moved ? 1u : 0u);
    if (moved) {
      EXPECT_TRUE(last_flags & VOLM_PAINT_SCROLLED);
    }
  }
  EXPECT_NE(LONGFROMMR(send(graph_, VM_SCROLL, 0, nullptr)), 0);
  WinDestroyWindow(vbar);
  WinDestroyWindow(hbar);
}

TEST_F(Volm, AreaInAndOutZoomToTheDraggedRectangle) {
  node("a", 64, 32);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  WinUpdateWindow(graph_);
  VOLMSETTINGS s{};
  s.flMask = VOLMS_CALLBACK;
  s.pfnPaint = on_paint;
  send(graph_, VM_SETSETTINGS, 0, &s);
  struct {
    LONG function;
    RECTL drag;
    USHORT zoom;
  } rows[] = {
      // 75 by 50 of a 300 by 200 window: four times larger, two eighths up.
      {VOLMF_AREAIN, {100, 50, 175, 100}, 150},
      // The whole window into 150 by 100: half the size, back one eighth.
      {VOLMF_AREAOUT, {0, 0, 150, 100}, 125},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.function);
    VOLMFUNCTION f{r.function, 1};
    send(graph_, VM_FUNCTION, 0, &f);
    WinSendMsg(graph_, WM_BUTTON1DOWN, MPFROM2SHORT(r.drag.xLeft, r.drag.yBottom), nullptr);
    WinSendMsg(graph_, WM_BUTTON1UP, MPFROM2SHORT(r.drag.xRight, r.drag.yTop), nullptr);
    paint_calls = 0;
    WinUpdateWindow(graph_);
    EXPECT_EQ(paint_calls, 1u);
    EXPECT_TRUE(last_flags & VOLM_PAINT_SCROLLED);
    VOLMVIEW v{};
    v.flMask = VOLMV_ZOOM;
    send(graph_, VM_QUERYVIEW, 0, &v);
    EXPECT_EQ(v.usZoom, r.zoom);
  }
  // Without a function a click does not zoom.
  WinSendMsg(graph_, WM_BUTTON1DOWN, MPFROM2SHORT(0, 0), nullptr);
  WinSendMsg(graph_, WM_BUTTON1UP, MPFROM2SHORT(10, 10), nullptr);
  VOLMVIEW v{};
  v.flMask = VOLMV_ZOOM;
  send(graph_, VM_QUERYVIEW, 0, &v);
  EXPECT_EQ(v.usZoom, 125);
}

TEST_F(Volm, RedrawAreasRepaintOnlyWhatWasAsked) {
  ULONG a = node("a"), b = node("b");
  arc(a, b);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  VOLMSETTINGS s{};
  s.flMask = VOLMS_CALLBACK;
  s.pfnPaint = on_paint;
  send(graph_, VM_SETSETTINGS, 0, &s);
  WinUpdateWindow(graph_);
  // Node boxes in graph units, and where they show in the window (1:1 at the middle step).
  RECTL box_a, box_b;
  send(graph_, VM_NODERECT, a, &box_a);
  send(graph_, VM_NODERECT, b, &box_b);
  RECTL wa = to_window(box_a), wb = to_window(box_b);
  RECTL both{std::min(wa.xLeft, wb.xLeft), std::min(wa.yBottom, wb.yBottom), std::max(wa.xRight, wb.xRight),
             std::max(wa.yTop, wb.yTop)};
  // Corners given the other way round still make the same area.
  RECTL areas[2] = {box_a, RECTL{box_b.xRight, box_b.yTop, box_b.xLeft, box_b.yBottom}};
  struct {
    const char* what;
    LONG whole;  // offset 60
    LONG count;
    PRECTL rects;
    LONG result;
    bool painted;
    RECTL update;
    ULONG flags;
  } rows[] = {
      {"one area", 1, 1, areas, 0, true, wa, VOLM_PAINT_AREAS},
      {"two areas", 1, 2, areas, 0, true, both, VOLM_PAINT_AREAS},
      {"the whole view", 0, 0, nullptr, 0, true, RECTL{0, 0, 300, 200}, VOLM_PAINT_FULL},
      {"no areas", 1, 0, nullptr, 0, false, {}, 0},
      {"a negative count", 1, -1, areas, 1, false, {}, 0},
      {"too many", 1, 257, areas, 1, false, {}, 0},
      {"no rectangles", 1, 1, nullptr, 1, false, {}, 0},
      {"an unknown kind", 2, 1, areas, 1, false, {}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    pmtest::clear_recording();
    paint_calls = 0;
    VOLMVIEW v{};
    v.flMask = VOLMV_REDRAW;
    v.fAreas = r.whole;
    v.cAreas = r.count;
    v.prclAreas = r.rects;
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_SETVIEW, 0, &v)), r.result);
    WinUpdateWindow(graph_);
    std::vector<pmtest::PaintLogEntry> log = pmtest::paint_log();
    EXPECT_EQ(paint_calls, r.painted ? 1u : 0u);
    ASSERT_EQ(log.size(), r.painted ? 1u : 0u);
    if (!r.painted) continue;
    EXPECT_EQ(log[0].hwnd, graph_);
    EXPECT_EQ(log[0].update.xLeft, r.update.xLeft);
    EXPECT_EQ(log[0].update.yBottom, r.update.yBottom);
    EXPECT_EQ(log[0].update.xRight, r.update.xRight);
    EXPECT_EQ(log[0].update.yTop, r.update.yTop);
    EXPECT_EQ(last_flags, r.flags);
  }
  // Zoomed out, an area still covers whole pels around it; with the display
  // switch off nothing is repainted.
  VOLMVIEW z{};
  z.flMask = VOLMV_ZOOM;
  z.usZoom = 37;
  send(graph_, VM_SETVIEW, 0, &z);
  WinUpdateWindow(graph_);
  pmtest::clear_recording();
  VOLMVIEW v{};
  v.flMask = VOLMV_REDRAW;
  v.fAreas = 1;
  v.cAreas = 1;
  v.prclAreas = areas;
  send(graph_, VM_SETVIEW, 0, &v);
  WinUpdateWindow(graph_);
  std::vector<pmtest::PaintLogEntry> log = pmtest::paint_log();
  ASSERT_EQ(log.size(), 1u);
  RECTL now = to_window(box_a);
  EXPECT_LE(log[0].update.xLeft, now.xLeft);
  EXPECT_LE(log[0].update.yBottom, now.yBottom);
  EXPECT_GE(log[0].update.xRight, now.xRight);
  EXPECT_GE(log[0].update.yTop, now.yTop);
  s.flMask = VOLMS_DISPLAY;
  s.usDisplay = 0;
  send(graph_, VM_SETSETTINGS, 0, &s);
  pmtest::clear_recording();
  send(graph_, VM_SETVIEW, 0, &v);
  WinUpdateWindow(graph_);
  EXPECT_TRUE(pmtest::paint_log().empty());
}

TEST_F(Volm, SegmentsCross) {
  struct {
    VOLMSEGMENT a, b;
    USHORT count;
    POINTL first;
  } rows[] = {
      {{0, 0, 0, 10, 10}, {0, 0, 10, 10, -10}, 1, {5, 5}},
      {{0, 0, 0, 10, 0}, {0, 0, 5, 10, 0}, 0, {0, 0}},
      {{0, 0, 0, 10, 0}, {0, 5, 0, 10, 0}, 2, {5, 0}},
      {{0, 0, 0, 4, 4}, {0, 5, 5, 4, -4}, 0, {0, 0}},
  };
  for (auto& r : rows) {
    LONG room = 2;
    POINTL pts[2] = {};
    EXPECT_EQ(volmIntersect(&r.a, &r.b, &room, pts), r.count);
    if (r.count) {
      EXPECT_EQ(pts[0].x, r.first.x);
      EXPECT_EQ(pts[0].y, r.first.y);
    }
  }
}

TEST_F(Volm, ASmallGraphDrawsAsRecordedAndCallsBackAfterThePaint) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_CALLBACK | VOLMS_ATTRS;
  s.pfnPaint = on_paint;
  LONG fore = 7, back = 0, border = 0;
  EXPECT_EQ(volmLayout(graph_, &s.colors, &fore, &back, &border, 1), 0u);
  EXPECT_EQ(s.colors.lFore, 7);
  send(graph_, VM_SETSETTINGS, 0, &s);
  VOLMSETTINGS q{};
  q.flMask = VOLMS_CALLBACK | VOLMS_DISPLAY | VOLMS_OVERVIEW;
  send(graph_, VM_QUERYSETTINGS, 0, &q);
  EXPECT_EQ(q.pfnPaint, on_paint);
  EXPECT_EQ(q.usDisplay, 1);
  // The pointer setting shows over the control.
  VOLMSETTINGS ps{};
  ps.flMask = VOLMS_POINTER;
  ps.hptr = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  send(graph_, VM_SETSETTINGS, 0, &ps);
  WinSendMsg(graph_, WM_MOUSEMOVE, nullptr, nullptr);
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), ps.hptr);

  // The display switch off: changes draw nothing until it is back on.
  s.flMask = VOLMS_DISPLAY;
  s.usDisplay = 0;
  send(graph_, VM_SETSETTINGS, 0, &s);
  ULONG m = node("main", 48), f = node("f");
  // A node labelled by a text block of two lines.
  const char two_lines[] = "g\0mod";
  VOLMTEXT t{};
  t.cLines = 2;
  t.cbText = sizeof two_lines;
  t.pchText = two_lines;
  ULONG text = LONGFROMMR(send(graph_, NET_CREATETEXT, 0, &t));
  ASSERT_NE(text, 0u);
  VOLMNODE gn{};
  gn.pszLabel = "g";
  gn.hText = text;
  gn.cx = 40;
  gn.cy = 40;
  ULONG g = LONGFROMMR(send(graph_, NET_CREATERNODE, 0, &gn));
  arc(m, f);
  arc(m, g);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  WinSendMsg(graph_, VM_EMPHASIS, MPFROMLONG(m), MPFROMLONG(8));
  WinUpdateWindow(graph_);
  paint_calls = 0;
  pmtest::clear_recording();
  s.usDisplay = 1;
  send(graph_, VM_SETSETTINGS, 0, &s);
  VOLMVIEW v{};
  v.flMask = VOLMV_CENTRE;
  v.ptl = POINTL{44, -40};
  send(graph_, VM_SETVIEW, 0, &v);
  WinUpdateWindow(graph_);
  EXPECT_EQ(paint_calls, 1u);
  EXPECT_EQ(last_painted, graph_);
  EXPECT_EQ(last_flags, ULONG(VOLM_PAINT_FULL | VOLM_PAINT_SCROLLED));

  std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph_);
  ASSERT_EQ(lists.size(), 1u);
  std::string actual = pmtest::format_list(lists[0], false);
  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/small_graph.txt";
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
  } else {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), actual);
  }
}


// An arc's slot holds its user data 0 when it fits 32 bits, the flag word's
// low byte, a colour value of -127 to 127, a line value of 0 to 14 and its
// width; other values go to a record of their own (the ends and user data
// move there too). Values on both sides of each of these edges, alone and
// together, with and without a key, come back unchanged, and the arc keeps
// its ends.
TEST_F(Volm, ArcValuesOnEitherSideOfWhatTheSlotHoldsComeBackUnchanged) {
  const ULONG a = node("a"), b = node("b");
  struct Case {
    LONG color, line, width;
    ULONG flags;
    std::uintptr_t user0, user2;
    const char* key;
  } cases[] = {
      {0, 0, 1, VOLM_SHOWN, 0, 0, nullptr},
      {127, 14, 16, 0xFF, 0xFFFFFFFFu, 0, nullptr},
      {128, 15, 17, 0x100, std::uintptr_t(1) << 32, 0, nullptr},
      {-127, -1, 0, 0, 1, 0, nullptr},
      {-128, 7, 2, VOLM_SHOWN | VOLM_EMPHASISED, 0x80000000u, 0, nullptr},
      {-129, 100, -5, 0xFFFFFFFFu, ~std::uintptr_t(0), 0, nullptr},
      {2, 7, 3, VOLM_SHOWN, 0x12345678u, 0, "keyed"},
      {-1, 1, 4, VOLM_SHOWN, 0x12345678u, 0x9ABC, nullptr},
      {CLR_NEUTRAL, 0x7FFFFFFF, 1, 0x80000001u, 0, 5, "both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.color) + " " + std::to_string(c.line) + " " + std::to_string(c.flags));
    VOLMARC block{};
    block.pszKey = c.key;
    block.hnodeFrom = a;
    block.hnodeTo = b;
    block.lColor = c.color;
    block.l88 = c.line;
    block.lWidth = c.width;
    const ULONG h = LONGFROMMR(send(graph_, VM_CREATEARC, 0, &block));
    ASSERT_NE(h, 0u);
    // User data first, then the flag word: either may make the record.
    VOLMUSERDATA u0{0, 0, reinterpret_cast<PVOID>(c.user0)}, u2{2, 0, reinterpret_cast<PVOID>(c.user2)};
    ASSERT_EQ(LONGFROMMR(send(graph_, NET_SETUSERDATA, h, &u0)), 0);
    if (c.user2) {
      ASSERT_EQ(LONGFROMMR(send(graph_, NET_SETUSERDATA, h, &u2)), 0);
    }
    WinSendMsg(graph_, VM_SETFLAGS, MPFROMLONG(h), MPFROMLONG(c.flags));
    VOLMUSERDATA q0{0, 0, nullptr}, q2{2, 0, nullptr};
    ASSERT_EQ(LONGFROMMR(send(graph_, NET_QUERYUSERDATA, h, &q0)), 0);
    ASSERT_EQ(LONGFROMMR(send(graph_, NET_QUERYUSERDATA, h, &q2)), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q0.pValue), c.user0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q2.pValue), c.user2);
    EXPECT_EQ(ULONG(LONGFROMMR(send(graph_, VM_QUERYFLAGS, h, nullptr))), c.flags);
    VOLMARCPOS pos{};
    POINTL pts[4];
    pos.cPoints = 4;
    pos.pptl = pts;
    ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, h, &pos)), 0);
    EXPECT_EQ(pos.hnodeEnd, b);
    const std::string line = "arc " + std::string(c.key ? c.key : "") + " from=a to=b flags=" +
                             std::to_string(c.flags) + " color=" + std::to_string(c.color) +
                             " line=" + std::to_string(c.line) +
                             " width=" + std::to_string(std::clamp(c.width, LONG(1), LONG(16))) + "\n";
    char text[4096] = {};
    volmDescribe(graph_, text, sizeof text);
    EXPECT_NE(std::string(text).find(line), std::string::npos) << line << text;
    if (c.key) {
      EXPECT_EQ(LONGFROMMR(send(graph_, VM_FINDKEY, 0, c.key)), h);
    }
    send(graph_, VM_DELETE, 0, reinterpret_cast<void*>(std::uintptr_t(h)));
    EXPECT_EQ(LONGFROMMR(send(graph_, VM_OBJECTTYPE, h, nullptr)), 0);
  }
}

// A run of entries of a batch that the graph answers alone goes under one
// lock: a graph made by one batch (entries of every kind, a layout and view
// queries among them, a nested batch refused) answers and ends up as the
// same graph made by one send each.
TEST_F(Volm, ABatchMakesWhatOneSendEachMakes) {
  auto run = [&](HWND graph, bool batched) {
    std::vector<VOLMNODE> nodes(3);
    const char* labels[] = {"p", "q", "r"};
    std::vector<VOLMARC> arcs(4);
    VOLMUSERDATA user{1, 0, reinterpret_cast<PVOID>(std::uintptr_t(77))};
    VOLMVIEW view{};
    view.flMask = VOLMV_STEPS;
    VOLMBATCH inner{0, 0, 0, nullptr};
    std::vector<VOLMBATCHENTRY> entries;
    for (int i = 0; i < 3; ++i) {
      nodes[size_t(i)].pszLabel = labels[i];
      entries.push_back({NET_CREATERNODE, nullptr, MPFROMP(&nodes[size_t(i)]), nullptr});
    }
    auto result = [&](size_t i) { return ULONG(LONGFROMMR(entries[i].mr)); };
    std::vector<std::string> results;
    auto go = [&](size_t from) {
      if (batched) {
        VOLMBATCH b{0, 0, LONG(entries.size() - from), entries.data() + from};
        EXPECT_EQ(LONGFROMMR(send(graph, VM_BATCH, 0, &b)), 0);
      } else {
        for (size_t i = from; i < entries.size(); ++i)
          entries[i].mr = entries[i].msg == VM_BATCH ? MRFROMLONG(1)
                                                     : WinSendMsg(graph, entries[i].msg, entries[i].mp1, entries[i].mp2);
      }
      for (size_t i = from; i < entries.size(); ++i) results.push_back(std::to_string(result(i)));
    };
    WinUpdateWindow(graph);
    go(0);
    // The new nodes are painted.
    pmtest::clear_recording();
    WinUpdateWindow(graph);
    results.push_back(pmtest::paint_log().empty() ? "not painted" : "painted");
    const ULONG p = result(0), q = result(1), r = result(2);
    const size_t second = entries.size();
    const ULONG ends[4][2] = {{p, q}, {q, r}, {p, r}, {r, r}};
    for (int i = 0; i < 4; ++i) {
      arcs[size_t(i)].hnodeFrom = ends[i][0];
      arcs[size_t(i)].hnodeTo = ends[i][1];
      arcs[size_t(i)].lColor = 300 * i - 2;
      arcs[size_t(i)].lWidth = i + 1;
      entries.push_back({VM_CREATEARC, nullptr, MPFROMP(&arcs[size_t(i)]), nullptr});
      if (i == 1) entries.push_back({VM_RELAYOUT, nullptr, nullptr, nullptr});
      if (i == 2) entries.push_back({VM_QUERYVIEW, nullptr, MPFROMP(&view), nullptr});
    }
    entries.push_back({VM_BATCH, nullptr, MPFROMP(&inner), nullptr});
    entries.push_back({NET_SETUSERDATA, MPFROMLONG(p), MPFROMP(&user), nullptr});
    entries.push_back({VM_SETFLAGS, MPFROMLONG(q), MPFROMLONG(0x1FF), nullptr});
    entries.push_back({VM_QUERYFLAGS, MPFROMLONG(q), nullptr, nullptr});
    entries.push_back({VM_OBJECTTYPE, MPFROMLONG(0x7777), nullptr, nullptr});
    go(second);
    send(graph, VM_RELAYOUT, 0, nullptr);
    const ULONG n = volmDescribe(graph, nullptr, 0);
    std::string text(n + 1, '\0');
    volmDescribe(graph, text.data(), n + 1);
    results.push_back(text);
    return results;
  };
  const HWND other =
      WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 300, 200, 0, HWND_TOP, 2, nullptr, nullptr);
  ASSERT_NE(other, 0u);
  const std::vector<std::string> one_each = run(graph_, false), batched = run(other, true);
  EXPECT_EQ(batched, one_each);
  EXPECT_EQ(one_each[3], "painted");
  WinDestroyWindow(other);
}

// An arc is drawn when the points it is drawn through reach the area being
// painted; the painting passes an arc over without routing it when its
// ends' boxes' bounding box lies outside the area. Against the whole
// window's drawing (arcs between neighbouring levels, arcs through lanes,
// arcs up the levels and to themselves, both orientations, zoomed in and
// out), the arcs drawn for areas around each arc's drawn extent, just
// meeting it and just missing it, are exactly those whose drawn points meet
// the area.
TEST_F(Volm, AnAreaPaintDrawsExactlyTheArcsThatReachIt) {
  using Points = std::vector<POINTL>;
  auto lines_of = [&](const std::vector<pmtest::RecList>& lists) {
    std::vector<Points> out;
    for (const pmtest::RecList& l : lists)
      for (const pmtest::RecOp& op : l.ops)
        if (op.kind == "line" && op.pts.size() >= 2) out.push_back(op.pts);
    return out;
  };
  auto key = [](const Points& p) {
    std::string k;
    for (const POINTL& q : p) k += std::to_string(q.x) + "," + std::to_string(q.y) + " ";
    return k;
  };
  for (bool horizontal : {false, true})
    for (USHORT zoom : {USHORT(100), USHORT(80), USHORT(130), USHORT(20), USHORT(0)}) {
      SCOPED_TRACE(std::string(horizontal ? "horizontal" : "vertical") + " zoom " + std::to_string(zoom));
      send(graph_, VM_DELETE, 0, nullptr);
      ULONG n[8];
      for (int i = 0; i < 8; ++i) n[i] = node(("n" + std::to_string(i)).c_str(), 30 + 7 * i, 20 + 3 * i);
      const int pairs[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4}, {1, 5}, {5, 6}, {6, 7}, {0, 7},
                              {4, 1}, {7, 2}, {3, 3}, {2, 6}, {0, 2}, {5, 7}};
      for (const auto& pr : pairs) arc(n[pr[0]], n[pr[1]]);
      VOLMLAYOUT orient{};
      orient.usSetting = horizontal ? VOLML_HORIZONTAL : VOLML_VERTICAL;
      send(graph_, VM_LAYOUTPARAMS, 0, &orient);
      send(graph_, VM_RELAYOUT, 0, nullptr);
      VOLMVIEW z{};
      z.flMask = VOLMV_ZOOM;
      z.usZoom = zoom;
      send(graph_, VM_SETVIEW, 0, &z);
      LONG middle[2] = {0, 0};  // the view centred on n2, amid the graph
      send(graph_, VM_POSITION, n[2], middle);
      VOLMVIEW c{};
      c.flMask = VOLMV_CENTRE;
      c.ptl = POINTL{middle[0], middle[1]};
      send(graph_, VM_SETVIEW, 0, &c);
      WinUpdateWindow(graph_);
      WinInvalidateRect(graph_, nullptr, FALSE);
      pmtest::clear_recording();
      WinUpdateWindow(graph_);
      const std::vector<Points> all = lines_of(pmtest::recorded_lists_for(graph_));
      ASSERT_GE(all.size(), 5u);
      // Areas around each drawn arc's extent: on it, just beside it, just off it.
      std::vector<RECTL> areas;
      for (const Points& p : all) {
        RECTL e{p[0].x, p[0].y, p[0].x, p[0].y};
        for (const POINTL& q : p)
          e = RECTL{std::min(e.xLeft, q.x), std::min(e.yBottom, q.y), std::max(e.xRight, q.x), std::max(e.yTop, q.y)};
        for (LONG d : {-2, -1, 0, 1}) {
          areas.push_back(RECTL{e.xRight + 1 + d, e.yBottom, e.xRight + 6 + d, e.yTop + 1});
          areas.push_back(RECTL{e.xLeft - 6 - d, e.yBottom, e.xLeft - d, e.yTop + 1});
          areas.push_back(RECTL{e.xLeft, e.yTop + 1 + d, e.xRight + 1, e.yTop + 6 + d});
          areas.push_back(RECTL{e.xLeft, e.yBottom - 6 - d, e.xRight + 1, e.yBottom - d});
        }
      }
      for (const RECTL& area : areas) {
        RECTL r = area;
        WinUpdateWindow(graph_);
        WinInvalidateRect(graph_, &r, FALSE);
        pmtest::clear_recording();
        WinUpdateWindow(graph_);
        const std::vector<pmtest::PaintLogEntry> log = pmtest::paint_log();
        if (log.empty()) continue;  // the area lies off the window
        const RECTL u = log.back().update;
        std::multiset<std::string> want, got;
        for (const Points& p : all) {
          LONG x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
          for (const POINTL& q : p) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
          if (!(x1 < u.xLeft || x0 > u.xRight || y1 < u.yBottom || y0 > u.yTop)) want.insert(key(p));
        }
        for (const Points& p : lines_of(pmtest::recorded_lists_for(graph_))) got.insert(key(p));
        EXPECT_EQ(got, want) << "area " << u.xLeft << "," << u.yBottom << " " << u.xRight << "," << u.yTop;
      }
    }
}

// An arc keeps its own flag: shown, it is drawn up to the place of a hidden
// end (no box there, and that end is never hit); hidden, as VORNDALE hides
// the arcs of nodes it hides, nothing of it is drawn.
TEST_F(Volm, AShownArcReachesItsHiddenEndAndAHiddenArcDrawsNothing) {
  ULONG a = node("a"), b = node("b"), c = node("c");
  ULONG ab = arc(a, b, "a_b"), ac = arc(a, c, "a_c");
  ASSERT_NE(ab, 0u);
  ASSERT_NE(ac, 0u);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  ULONG flags = 0;
  send(graph_, VM_QUERYFLAGS, b, &flags);
  send(graph_, VM_SETFLAGS, b, reinterpret_cast<const void*>(flags & ~ULONG(VOLM_SHOWN)));
  send(graph_, VM_SETFLAGS, c, reinterpret_cast<const void*>(flags & ~ULONG(VOLM_SHOWN)));
  send(graph_, VM_SETFLAGS, ac, reinterpret_cast<const void*>(flags & ~ULONG(VOLM_SHOWN)));
  WinInvalidateRect(graph_, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph_);
  std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph_);
  ASSERT_EQ(lists.size(), 1u);
  std::string drawn = pmtest::format_list(lists[0], false);
  POINTL pa = centre_in_window(a), pb = centre_in_window(b), pc = centre_in_window(c);
  // One line, through its bends: it leaves a's box at its bottom edge (a
  // is 40 by 28) and runs up to b's place, where no box stops it.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = drawn.find(what); at != std::string::npos; at = drawn.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\n  line "), 1u) << drawn;  // a_c stays hidden
  std::vector<POINTL> line;
  const size_t at_line = drawn.find("\n  line ");
  ASSERT_NE(at_line, std::string::npos) << drawn;
  std::istringstream points(drawn.substr(at_line + 8, drawn.find('\n', at_line + 1) - at_line - 8));
  for (std::string p; points >> p;) {
    POINTL q{};
    if (std::sscanf(p.c_str(), "(%d,%d)", &q.x, &q.y) == 2) line.push_back(q);
  }
  ASSERT_GE(line.size(), 2u) << drawn;
  EXPECT_EQ(line.back().x, pb.x);
  EXPECT_EQ(line.back().y, pb.y);
  EXPECT_NE(line.back().x * 10000 + line.back().y, pc.x * 10000 + pc.y);
  EXPECT_NEAR(line.front().y, pa.y - 14, 1) << drawn;
  EXPECT_LE(std::abs(line.front().x - pa.x), 20) << drawn;
  EXPECT_EQ(count("\n  text "), 1u) << drawn;             // only a's box and label
  EXPECT_EQ(drawn.find("\"b\""), std::string::npos) << drawn;
  // The graph's bounds (what the scroll bars range over) take in the hidden
  // end's place, so the arc can be scrolled to its end.
  VOLMVIEW v{};
  v.flMask = VOLMV_BOUNDS;
  send(graph_, VM_QUERYVIEW, 0, &v);
  LONG bpos[2] = {0, 0};
  send(graph_, VM_POSITION, b, bpos);
  EXPECT_LE(v.rcl.yBottom, bpos[1]);
  EXPECT_TRUE(bpos[0] >= v.rcl.xLeft && bpos[0] <= v.rcl.xRight) << bpos[0];
  // The hidden end is never hit.
  RECTL at_b{pb.x, pb.y, pb.x, pb.y};
  VOLMCOLLECT hit{VOLM_COLLECT_UNDER_POINT, VOLM_TYPE_NODES, 0, 0, 0, 0, 1, 0, &at_b};
  EXPECT_EQ(LONGFROMMR(send(graph_, VM_COLLECT, 0, &hit)), 0);
  // The model as the test dump gives it.
  char text[1024] = {};
  ULONG n = volmDescribe(graph_, text, sizeof text);
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_NE(std::string(text).find("arc a_b from=a to=b flags=1"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("arc a_c from=a to=c flags=0"), std::string::npos) << text;
}

// Lines, outlined boxes and texts of the control's next full paint, in
// window units, from the recording.
struct Drawn {
  std::vector<std::pair<POINTL, POINTL>> lines;
  std::vector<RECTL> boxes;  // corners included
  std::vector<std::pair<std::string, POINTL>> texts;
};
Drawn drawn_now(HWND graph) {
  WinInvalidateRect(graph, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph);
  Drawn d;
  std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph);
  if (lists.empty()) return d;
  for (const pmtest::RecOp& op : lists.back().ops) {
    if (op.kind == "line")
      for (size_t i = 1; i < op.pts.size(); ++i) d.lines.emplace_back(op.pts[i - 1], op.pts[i]);
    if (op.kind == "box" && (op.control & DRO_OUTLINE) && op.pts.size() == 2)
      d.boxes.push_back(RECTL{std::min(op.pts[0].x, op.pts[1].x), std::min(op.pts[0].y, op.pts[1].y),
                              std::max(op.pts[0].x, op.pts[1].x), std::max(op.pts[0].y, op.pts[1].y)});
    if (op.kind == "text" && !op.pts.empty()) d.texts.emplace_back(op.text, op.pts[0]);
  }
  return d;
}

bool inside(POINTL p, const RECTL& r) { return p.x >= r.xLeft && p.x <= r.xRight && p.y >= r.yBottom && p.y <= r.yTop; }

// Does the segment pass through the box's inside (its outline excluded)?
bool passes_through(POINTL a, POINTL b, const RECTL& r) {
  const double lo_x = r.xLeft + 0.5, hi_x = r.xRight - 0.5, lo_y = r.yBottom + 0.5, hi_y = r.yTop - 0.5;
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x - lo_x, hi_x - a.x, a.y - lo_y, hi_y - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  return t0 < t1;
}

// After a layout no line drawn for an arc runs through a box, save the
// boxes it starts or ends in (its own ends'): arcs that skip a level and
// arcs to a far node of the next level go around the boxes between, in
// either orientation. An arc's points run from its start's centre to its
// end's.
TEST_F(Volm, ArcsGoAroundTheBoxesOfOtherNodes) {
  WinSetWindowPos(graph_, 0, 0, 0, 1000, 800, SWP_SIZE);
  struct Case {
    const char* name;
    int nodes;
    std::vector<std::pair<int, int>> arcs;
  } cases[] = {
      {"past a level", 5, {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {0, 4}}},
      {"to a far node", 12, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10},
                             {1, 11}, {5, 6}, {3, 7}}},
      {"past two levels", 4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}, {0, 2}}},
  };
  for (USHORT orientation : {USHORT(VOLML_VERTICAL), USHORT(VOLML_HORIZONTAL)})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (orientation == VOLML_VERTICAL ? ", rows" : ", columns"));
      send(graph_, VM_DELETE, 0, nullptr);
      ASSERT_EQ(layout_param(graph_, orientation), 0);
      std::vector<ULONG> nodes;
      for (int i = 0; i < c.nodes; ++i) nodes.push_back(node(("n" + std::to_string(i)).c_str()));
      std::vector<ULONG> arcs;
      for (const auto& [f, t] : c.arcs) arcs.push_back(arc(nodes[size_t(f)], nodes[size_t(t)]));
      send(graph_, VM_RELAYOUT, 0, nullptr);
      const Drawn d = drawn_now(graph_);
      ASSERT_EQ(d.boxes.size(), nodes.size());
      EXPECT_GE(d.lines.size(), arcs.size());
      for (const auto& [a, b] : d.lines)
        for (const RECTL& r : d.boxes)
          EXPECT_FALSE(passes_through(a, b, r) && !inside(a, r) && !inside(b, r))
              << "line (" << a.x << "," << a.y << ") (" << b.x << "," << b.y << ") through box (" << r.xLeft << ","
              << r.yBottom << ") (" << r.xRight << "," << r.yTop << ")";
      for (size_t i = 0; i < arcs.size(); ++i) {
        POINTL pts[16];
        VOLMARCPOS pos{};
        pos.cPoints = 16;
        pos.pptl = pts;
        ASSERT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, arcs[i], &pos)), 0);
        ASSERT_GE(pos.cPoints, 2);
        const std::vector<POINTL> ends =
            positions(graph_, {nodes[size_t(c.arcs[i].first)], nodes[size_t(c.arcs[i].second)]});
        EXPECT_EQ(pts[0].x, ends[0].x);
        EXPECT_EQ(pts[0].y, ends[0].y);
        EXPECT_EQ(pts[pos.cPoints - 1].x, ends[1].x);
        EXPECT_EQ(pts[pos.cPoints - 1].y, ends[1].y);
      }
    }
}

// Each arc of the control's next full paint, in creation order: its line
// and the arrowheads (filled triangles) drawn after it.
struct ArcDrawing {
  std::vector<POINTL> line;
  std::vector<std::vector<POINTL>> heads;
};
std::vector<ArcDrawing> arcs_drawn(HWND graph) {
  WinInvalidateRect(graph, nullptr, FALSE);
  pmtest::clear_recording();
  WinUpdateWindow(graph);
  std::vector<ArcDrawing> out;
  std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph);
  if (lists.empty()) return out;
  for (const pmtest::RecOp& op : lists.back().ops) {
    if (op.kind == "line") out.push_back({op.pts, {}});
    if (op.kind == "area" && !out.empty())
      for (const std::vector<POINTL>& poly : op.polys) out.back().heads.push_back(poly);
  }
  return out;
}

// How long a stretch two segments share (0 when they cross, touch or run
// apart).
double shared_length(POINTL a, POINTL b, POINTL c, POINTL d) {
  const double ux = b.x - a.x, uy = b.y - a.y, len = std::hypot(ux, uy);
  if (len == 0) return 0;
  auto off = [&](POINTL p) { return std::abs((p.x - a.x) * uy - (p.y - a.y) * ux) / len; };
  if (off(c) > 0.5 || off(d) > 0.5) return 0;
  auto along = [&](POINTL p) { return ((p.x - a.x) * ux + (p.y - a.y) * uy) / len; };
  const double lo = std::max(0.0, std::min(along(c), along(d))), hi = std::min(len, std::max(along(c), along(d)));
  return std::max(0.0, hi - lo);
}

double distance(POINTL a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// Whether two segments meet (cross or touch).
bool segments_meet(POINTL a, POINTL b, POINTL c, POINTL d) {
  auto side = [](POINTL p, POINTL q, POINTL r) {
    const double v = double(q.x - p.x) * (r.y - p.y) - double(q.y - p.y) * (r.x - p.x);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  };
  auto within = [](POINTL p, POINTL q, POINTL r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  const int d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) || (d3 == 0 && within(a, b, c)) ||
         (d4 == 0 && within(a, b, d));
}

// The least distance between two segments that do not meet.
double segment_gap(POINTL a, POINTL b, POINTL c, POINTL d) {
  auto to_segment = [](POINTL p, POINTL q, POINTL r) {
    const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
    const double t = len2 == 0 ? 0 : std::clamp(((r.x - p.x) * dx + (r.y - p.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x + t * dx - r.x, p.y + t * dy - r.y);
  };
  return std::min({to_segment(a, b, c), to_segment(a, b, d), to_segment(c, d, a), to_segment(c, d, b)});
}

// A person can follow every arc: no two arcs share a stretch of line (two
// callers of one node, two nodes calling each other, both directions past
// a level), and each arc shows its direction where its record asks for an
// arrowhead (offset 78 at its end, as calls are drawn; offset 76 at its
// start, as base classes are): a triangle whose tip is where the line
// meets that end's box, pointing into the box along the line. Lines that
// do not meet keep a clear gap between their edges of at least 4 pels
// (lines drawn 1 and 4 pels wide), so that two never read as one band; two
// arcs into or out of one node never cross, whichever sides they come from.
TEST_F(Volm, ArcsStayApartAndPointTheWayTheyGo) {
  WinSetWindowPos(graph_, 0, 0, 0, 1000, 800, SWP_SIZE);
  struct Case {
    const char* name;
    int nodes;
    std::vector<std::pair<int, int>> arcs;
    USHORT head_start, head_end;
    // Sizes of the first nodes (the rest are 40 by 28): a taller node makes
    // its level's band higher than a plain node, a wide one puts its
    // neighbours far from it.
    std::vector<std::pair<LONG, LONG>> sizes;
  } cases[] = {
      {"two callers of one node", 3, {{0, 2}, {1, 2}}, 0, 3, {{60, 60}}},
      {"two callers of a node lower than its level", 4, {{0, 2}, {1, 2}, {0, 3}}, 0, 3,
       {{40, 28}, {40, 28}, {40, 28}, {60, 60}}},
      {"two nodes calling each other", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {2, 4}, {4, 2}}, 0, 3, {{60, 60}}},
      {"both ways past a level", 3, {{0, 1}, {1, 2}, {0, 2}, {2, 0}}, 0, 3, {{60, 60}}},
      {"heads at the start", 3, {{0, 1}, {0, 2}, {1, 2}}, 3, 0, {{60, 60}}},
      {"two callers from far apart", 3, {{0, 2}, {1, 2}}, 0, 3, {{300, 120}}},
      {"callers on both sides of a wide node", 5, {{0, 4}, {1, 4}, {2, 4}, {3, 4}}, 0, 3,
       {{40, 28}, {40, 28}, {40, 28}, {40, 28}, {120, 28}}},
      {"a node calling from far apart past a level", 4, {{0, 1}, {1, 3}, {0, 3}, {2, 3}}, 0, 3, {{300, 120}}},
  };
  constexpr double kClear = 4.0;  // pels between the edges of two lines
  for (LONG width : {1, 4})
    for (USHORT orientation : {USHORT(VOLML_VERTICAL), USHORT(VOLML_HORIZONTAL)})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (orientation == VOLML_VERTICAL ? ", rows" : ", columns")
                                        << ", lines " << width << " wide");
        send(graph_, VM_DELETE, 0, nullptr);
        ASSERT_EQ(layout_param(graph_, orientation), 0);
        std::vector<ULONG> nodes;
        for (int i = 0; i < c.nodes; ++i) {
          const auto [cx, cy] = size_t(i) < c.sizes.size() ? c.sizes[size_t(i)] : std::pair<LONG, LONG>{40, 28};
          nodes.push_back(node(("n" + std::to_string(i)).c_str(), cx, cy));
        }
        for (const auto& [f, t] : c.arcs) {
          VOLMARC a{};
          a.hnodeFrom = nodes[size_t(f)];
          a.hnodeTo = nodes[size_t(t)];
          a.lColor = CLR_BLUE;
          a.lWidth = width;
          a.us76 = c.head_start;
          a.us78 = c.head_end;
          ASSERT_NE(LONGFROMMR(send(graph_, VM_CREATEARC, 0, &a)), 0);
        }
        send(graph_, VM_RELAYOUT, 0, nullptr);
        const std::vector<ArcDrawing> drawn = arcs_drawn(graph_);
        ASSERT_EQ(drawn.size(), c.arcs.size());
        for (size_t i = 0; i < drawn.size(); ++i)
          for (size_t j = i + 1; j < drawn.size(); ++j) {
            const auto& [fi, ti] = c.arcs[i];
            const auto& [fj, tj] = c.arcs[j];
            const bool share_end = fi == fj || fi == tj || ti == fj || ti == tj;
            for (size_t p = 1; p < drawn[i].line.size(); ++p)
              for (size_t q = 1; q < drawn[j].line.size(); ++q) {
                const POINTL a = drawn[i].line[p - 1], b = drawn[i].line[p];
                const POINTL d0 = drawn[j].line[q - 1], d1 = drawn[j].line[q];
                const auto where = [&] {
                  return testing::Message() << "arcs " << i << " and " << j << ": (" << a.x << "," << a.y << ") ("
                                            << b.x << "," << b.y << ") and (" << d0.x << "," << d0.y << ") ("
                                            << d1.x << "," << d1.y << ")";
                };
                EXPECT_LE(shared_length(a, b, d0, d1), 1.0) << where() << " share a stretch";
                if (segments_meet(a, b, d0, d1)) {
                  EXPECT_FALSE(share_end) << where() << " cross, though they meet one node";
                  continue;
                }
                EXPECT_GE(segment_gap(a, b, d0, d1), double(width) + kClear) << where() << " run too close";
              }
          }
        for (size_t i = 0; i < drawn.size(); ++i) {
          SCOPED_TRACE(testing::Message() << "arc " << i);
          const std::vector<POINTL>& line = drawn[i].line;
          ASSERT_GE(line.size(), 2u);
          struct End {
            bool head;
            POINTL tip, before;
            ULONG node;
          } ends[] = {{c.head_start != 0, line.front(), line[1], nodes[size_t(c.arcs[i].first)]},
                      {c.head_end != 0, line.back(), line[line.size() - 2], nodes[size_t(c.arcs[i].second)]}};
          size_t heads = 0;
          for (const End& e : ends) {
            RECTL r{};
            send(graph_, VM_NODERECT, e.node, &r);
            const RECTL box = to_window(r);
            // The line stops at the box's outline (a pel either way).
            EXPECT_TRUE(e.tip.x >= box.xLeft - 1 && e.tip.x <= box.xRight + 1 && e.tip.y >= box.yBottom - 1 &&
                        e.tip.y <= box.yTop + 1)
                << "(" << e.tip.x << "," << e.tip.y << ") off its box";
            if (!e.head) continue;
            ++heads;
            auto head = std::find_if(drawn[i].heads.begin(), drawn[i].heads.end(), [&](const std::vector<POINTL>& h) {
              return std::any_of(h.begin(), h.end(), [&](POINTL v) { return v.x == e.tip.x && v.y == e.tip.y; });
            });
            if (head == drawn[i].heads.end()) {
              ADD_FAILURE() << "no arrowhead at (" << e.tip.x << "," << e.tip.y << ")";
              continue;
            }
            double cx = 0, cy = 0;
            std::set<std::pair<LONG, LONG>> corners;
            for (POINTL v : *head) corners.insert({v.x, v.y});
            for (const auto& [x, y] : corners) cx += x, cy += y;
            ASSERT_EQ(corners.size(), 3u);
            cx /= 3, cy /= 3;
            // Its body lies back along the line, at least a few pels long.
            EXPECT_LT(distance(e.before, cx, cy), distance(e.before, e.tip.x, e.tip.y));
            EXPECT_GE(distance(e.tip, cx, cy), 3.0);
          }
          EXPECT_EQ(drawn[i].heads.size(), heads);
        }
      }
}

// A node's label reads on its fill whatever the node's colour, plain or
// selected however its owner selects it (the flag word's emphasis alone, as
// the call-graph display does; VM_EMPHASIS 8 with the highlight colours, as
// the browser does): the label's pels and the fill's, as the window shows
// them, differ in luminance by a ratio of at least 4.5 to 1 (3.5 to 1 for
// a plain node's label in its own colour on the window's white).
TEST_F(Volm, ANodesLabelReadsOnItsFill) {
  auto luminance = [](uint32_t rgb) {
    auto channel = [](uint32_t v) {
      const double c = v / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16 & 255) + 0.7152 * channel(rgb >> 8 & 255) + 0.0722 * channel(rgb & 255);
  };
  enum How { kPlain, kFlagWord, kEmphasis8, kColours700, kColours770 };
  const std::pair<How, const char*> hows[] = {{kPlain, "not selected"},
                                              {kFlagWord, "the flag word's emphasis"},
                                              {kEmphasis8, "VM_EMPHASIS 8 and colours (7, 0, 0)"},
                                              {kColours700, "the emphasis and colours (7, 0, 0)"},
                                              {kColours770, "the emphasis and colours (7, 7, 0)"}};
  for (const auto& [how, name] : hows)
    for (LONG colour : {LONG(CLR_NEUTRAL), LONG(CLR_DARKGRAY), LONG(CLR_CYAN), LONG(CLR_YELLOW), LONG(CLR_DARKRED),
                        LONG(CLR_PALEGRAY), LONG(CLR_GREEN), LONG(CLR_DARKCYAN), LONG(CLR_BROWN)}) {
      SCOPED_TRACE(testing::Message() << name << ", colour " << colour);
      send(graph_, VM_DELETE, 0, nullptr);
      VOLMNODE n{};
      n.pszLabel = "WWWWWW";
      n.cx = 70;
      n.cy = 30;
      n.lColor = colour;
      const ULONG h = LONGFROMMR(send(graph_, NET_CREATERNODE, 0, &n));
      ASSERT_NE(h, 0u);
      send(graph_, VM_RELAYOUT, 0, nullptr);
      LONG colours[5] = {8, 0, 7, how == kColours770 ? 7 : 0, 0};
      if (how == kEmphasis8) WinSendMsg(graph_, VM_EMPHASIS, MPFROMLONG(h), MPFROMLONG(8));
      if (how != kFlagWord && how != kPlain) send(graph_, VM_NODECOLORS, h, colours);
      if (how != kEmphasis8 && how != kPlain)
        WinSendMsg(graph_, VM_SETFLAGS, MPFROMLONG(h), MPFROMLONG(VOLM_SHOWN | VOLM_EMPHASISED));
      WinUpdateWindow(graph_);
      LONG cx = 0, cy = 0;
      const std::vector<uint32_t> px = pmtest::render_window(graph_, cx, cy);
      RECTL r{};
      send(graph_, VM_NODERECT, h, &r);
      const RECTL box = to_window(r);
      // Inside the outline and any mark frame: the fill and the label.
      std::map<uint32_t, int> seen;
      for (LONG y = box.yBottom + 5; y < box.yTop - 5; ++y)
        for (LONG x = box.xLeft + 5; x < box.xRight - 5; ++x)
          if (x >= 0 && y >= 0 && x < cx && y < cy) ++seen[px[size_t((cy - 1 - y) * cx + x)]];
      ASSERT_GE(seen.size(), 2u) << "no label drawn";
      std::vector<std::pair<int, uint32_t>> by_count;
      for (const auto& [rgb, count] : seen) by_count.push_back({count, rgb});
      std::sort(by_count.rbegin(), by_count.rend());
      const uint32_t fill = by_count[0].second, text = by_count[1].second;
      const double a = luminance(fill), b = luminance(text);
      // The palette's dark grey and red read at about 4:1 on white.
      EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), how == kPlain ? 3.5 : 4.5)
          << std::hex << "label " << text << " on fill " << fill;
    }
}

// A short node among tall ones (a caller with little time of its own), in
// a view zoomed out until its box is lower than its label: its label is
// still drawn, inside a box drawn around it, and no two boxes overlap.
TEST_F(Volm, AShortNodeAmongTallOnesKeepsItsLabelWhenZoomedOut) {
  WinSetWindowPos(graph_, 0, 0, 0, 1000, 800, SWP_SIZE);
  ULONG m = node("main", 300, 15), f = node("f", 300, 300), g = node("g", 300, 300);
  arc(m, f);
  arc(m, g);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  for (USHORT step : {USHORT(60), USHORT(50), USHORT(40)}) {
    SCOPED_TRACE(step);
    VOLMVIEW v{};
    v.flMask = VOLMV_ZOOM;
    v.usZoom = step;
    send(graph_, VM_SETVIEW, 0, &v);
    const Drawn d = drawn_now(graph_);
    ASSERT_EQ(d.boxes.size(), 3u);
    for (const char* label : {"main", "f", "g"}) {
      SCOPED_TRACE(label);
      auto t = std::find_if(d.texts.begin(), d.texts.end(), [&](const auto& x) { return x.first == label; });
      ASSERT_NE(t, d.texts.end());
      EXPECT_TRUE(std::any_of(d.boxes.begin(), d.boxes.end(), [&](const RECTL& r) { return inside(t->second, r); }));
    }
    for (size_t i = 0; i < d.boxes.size(); ++i)
      for (size_t j = i + 1; j < d.boxes.size(); ++j) {
        const RECTL &a = d.boxes[i], &b = d.boxes[j];
        EXPECT_FALSE(a.xLeft <= b.xRight && b.xLeft <= a.xRight && a.yBottom <= b.yTop && b.yBottom <= a.yTop)
            << i << " and " << j << " overlap";
      }
  }
}

// The overview's title tells whose it is: the title of the window the
// control lies in, followed by " Overview".
// An arc shows its record's colour and line values: a colour above 0 as
// that colour, -1 in red and any other value in the neutral colour; line
// value 1 dotted, any other solid. Read from the picture: the pels down the
// middle of a straight arc between a node and the one below it.
TEST_F(Volm, AnArcShowsItsColourAndLineValues) {
  struct Case {
    LONG colour, line, width;
    uint32_t rgb;
    bool dotted;
  } cases[] = {
      {-2, 7, 1, 0x000000, false},       {-1, 7, 1, 0xFF0000, false}, {-2, 1, 1, 0x000000, true},
      {-1, 1, 1, 0xFF0000, true},        {CLR_BLUE, 1, 1, 0x0000FF, true}, {CLR_BLUE, 0, 1, 0x0000FF, false},
      {CLR_BLUE, 1, 3, 0x0000FF, true},  {0, 2, 1, 0x000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << c.colour << ", line " << c.line << ", width " << c.width);
    send(graph_, VM_DELETE, 0, nullptr);
    ULONG a = node("a"), b = node("b");
    VOLMARC arc{};
    arc.hnodeFrom = a;
    arc.hnodeTo = b;
    arc.lColor = c.colour;
    arc.l88 = c.line;
    arc.lWidth = c.width;
    ASSERT_NE(LONGFROMMR(send(graph_, VM_CREATEARC, 0, &arc)), 0);
    send(graph_, VM_RELAYOUT, 0, nullptr);
    WinInvalidateRect(graph_, nullptr, FALSE);
    WinUpdateWindow(graph_);
    RECTL ra{}, rb{};
    send(graph_, VM_NODERECT, a, &ra);
    send(graph_, VM_NODERECT, b, &rb);
    const RECTL top = to_window(ra), bottom = to_window(rb);
    const POINTL pa = centre_in_window(a), pb = centre_in_window(b);
    ASSERT_EQ(pa.x, pb.x);
    ASSERT_GT(top.yBottom - bottom.yTop, 20);
    const pmtest::WindowPicture picture(graph_);
    // From just below the upper box to just above the lower one: runs of
    // line and of the window's white, nothing else.
    std::vector<std::pair<uint32_t, int>> runs;
    for (LONG y = top.yBottom - 3; y > bottom.yTop + 2; --y) {
      const uint32_t pel = picture.at(pa.x, y);
      ASSERT_TRUE(pel == c.rgb || pel == 0xFFFFFF) << std::hex << pel << " at y " << std::dec << y;
      if (runs.empty() || runs.back().first != pel) runs.push_back({pel, 0});
      ++runs.back().second;
    }
    if (!c.dotted) {
      EXPECT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].first, c.rgb);
      continue;
    }
    ASSERT_GE(runs.size(), 6u);
    for (size_t i = 1; i + 1 < runs.size(); ++i) {  // the runs cut at the ends apart
      const int length = runs[i].second;
      if (runs[i].first == c.rgb) {
        EXPECT_LE(length, 2 * c.width + 1) << "dot " << i;
      } else {
        EXPECT_GE(length, 2 * c.width) << "gap " << i;
      }
    }
  }
}

TEST_F(Volm, TheOverviewIsTitledAfterTheGraphsWindow) {
  struct {
    const char* frame_title;  // null: the control stands on the desktop, untitled
    const char* overview_title;
  } cases[] = {{nullptr, "Overview"}, {"Calls of f", "Calls of f Overview"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overview_title);
    HWND frame = 0, control = graph_;
    if (c.frame_title) {
      frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, c.frame_title, 0, 0, 0, 400, 300, 0, HWND_TOP, 7, nullptr,
                              nullptr);
      ASSERT_NE(frame, 0u);
      control = WinCreateWindow(frame, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 300, 200, frame, HWND_TOP, 8, nullptr,
                                nullptr);
      ASSERT_NE(control, 0u);
    }
    VOLMNODE n{};
    n.pszLabel = "a";
    send(control, NET_CREATERNODE, 0, &n);
    send(control, VM_RELAYOUT, 0, nullptr);
    VOLMFUNCTION open{VOLMF_OVERVIEW, 1};
    ASSERT_EQ(LONGFROMMR(send(control, VM_FUNCTION, 0, &open)), 0);
    VOLMSETTINGS q{};
    q.flMask = VOLMS_OVERVIEW;
    send(control, VM_QUERYSETTINGS, 0, &q);
    ASSERT_NE(q.hwndOverview, 0u);
    char title[256] = {};
    WinQueryWindowText(q.hwndOverview, sizeof title, title);
    EXPECT_STREQ(title, c.overview_title);
    VOLMFUNCTION close{VOLMF_OVERVIEW, 2};
    send(control, VM_FUNCTION, 0, &close);
    if (frame) WinDestroyWindow(frame);
  }
}

}  // namespace


// A graph laid out again in the other orientation shows from its top left
// corner, as a new graph does: its first level's boxes whole in the window,
// a node gap from its left and top edges (the old view would cut the first
// column's left half, or the first row's top).
TEST_F(Volm, AGraphLaidOutAgainInTheOtherOrientationShowsFromItsStart) {
  WinSetWindowPos(graph_, 0, 0, 0, 500, 350, SWP_SIZE);
  const struct {
    USHORT first, second;
  } cases[] = {{VOLML_VERTICAL, VOLML_HORIZONTAL},
               {VOLML_HORIZONTAL, VOLML_VERTICAL},
               {VOLML_HORIZONTAL, VOLML_HORIZONTAL},
               {VOLML_VERTICAL, VOLML_VERTICAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.first << " to " << c.second);
    send(graph_, VM_DELETE, 0, nullptr);
    ULONG a = node("alpha", 60, 30), b = node("beta"), g = node("gamma", 80, 50), d = node("delta");
    arc(a, b), arc(a, g), arc(b, d), arc(g, d), arc(a, d);
    for (USHORT orientation : {c.first, c.second}) {
      VOLMLAYOUT o{};
      o.usSetting = orientation;
      send(graph_, VM_LAYOUTPARAMS, 0, &o);
      send(graph_, VM_RELAYOUT, 0, nullptr);
    }
    const Drawn drawn = drawn_now(graph_);
    ASSERT_EQ(drawn.boxes.size(), 4u);
    LONG left = 0x7fffffff, top = -0x7fffffff;
    for (const RECTL& r : drawn.boxes) left = std::min(left, r.xLeft), top = std::max(top, r.yTop);
    EXPECT_NEAR(left, 20, 1);
    EXPECT_NEAR(350 - 1 - top, 20, 1);
    // In the picture: the leftmost box's left outline and the topmost box's top one.
    pmtest::WindowPicture pic(graph_);
    const uint32_t paper = pic.at(2, 2);
    for (const RECTL& r : drawn.boxes) {
      if (r.xLeft == left) {
        EXPECT_NE(pic.at(r.xLeft, (r.yBottom + r.yTop) / 2), paper);
      }
      if (r.yTop == top) {
        EXPECT_NE(pic.at((r.xLeft + r.xRight) / 2, r.yTop), paper);
      }
    }
  }
}

// A pick finds what the picture shows at the point: a box, drawn over the
// arcs, wherever it lies (an arc leaves its box at the edge, and one
// along a level runs under the boxes between its ends); an arc within half
// its width and a pel and a half of its line outside every box; an arc
// from a node to itself on the loop beside its box.
TEST_F(Volm, APickFindsWhatIsDrawnAtThePoint) {
  WinSetWindowPos(graph_, 0, 0, 0, 500, 350, SWP_SIZE);
  // a above b, d, c in that order; a calls c first, so b's call of c runs
  // along the level, under d. a-b is 4 pels wide.
  ULONG a = node("a", 60, 30), b = node("b"), d = node("d"), c = node("c");
  ULONG ac = arc(a, c);
  VOLMARC wide{};
  wide.hnodeFrom = a;
  wide.hnodeTo = b;
  wide.lColor = CLR_BLUE;
  wide.lWidth = 4;
  ULONG ab = LONGFROMMR(send(graph_, VM_CREATEARC, 0, &wide));
  ULONG ad = arc(a, d), bc = arc(b, c), aa = arc(a, a);
  ASSERT_TRUE(ac && ab && ad && bc && aa);
  send(graph_, VM_RELAYOUT, 0, nullptr);
  auto rect = [&](ULONG n) {
    RECTL r{};
    send(graph_, VM_NODERECT, n, &r);
    return r;
  };
  auto points = [&](ULONG arc) {
    POINTL p[8];
    VOLMARCPOS pos{};
    pos.cPoints = 8;
    pos.pptl = p;
    EXPECT_EQ(LONGFROMMR(send(graph_, QUERYSTRARCPOSITION, arc, &pos)), 0);
    return std::vector<POINTL>(p, p + pos.cPoints);
  };
  ASSERT_EQ(rect(b).yTop, rect(c).yTop);  // one level
  const std::vector<POINTL> down = points(ab), loop = points(aa);
  ASSERT_GE(down.size(), 3u);
  ASSERT_EQ(loop.size(), 6u);
  const LONG port = down[1].x, edge = rect(a).yBottom;  // a-b leaves a's lower edge there
  const POINTL a_mid = centre_in_window(a), d_mid = centre_in_window(d);
  const POINTL on_edge = to_window(POINTL{port, edge}), below = to_window(POINTL{port, edge - 4});
  const POINTL gap = to_window(POINTL{(rect(b).xRight + rect(d).xLeft) / 2, (rect(b).yBottom + rect(b).yTop) / 2});
  const POINTL far = to_window(POINTL{loop[2].x, (loop[2].y + loop[3].y) / 2});
  const struct {
    const char* what;
    POINTL at;
    std::set<ULONG> found;
  } rows[] = {
      {"a's middle, where its arcs' routes start", a_mid, {a}},
      {"a's edge, where a-b leaves it", on_edge, {a}},
      {"a-b just below a's edge", below, {ab}},
      {"3 pels beside a-b, 4 wide", POINTL{below.x + 3, below.y}, {ab}},
      {"6 pels beside a-b", POINTL{below.x + 6, below.y}, {}},
      {"b-c under d's box", POINTL{d_mid.x, gap.y}, {d}},
      {"b-c between b and d", gap, {bc}},
      {"the far side of a's loop", far, {aa}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    RECTL at{r.at.x, r.at.y, r.at.x, r.at.y};
    ULONG list = LONGFROMMR(send(graph_, VM_CREATELIST, 0, nullptr));
    VOLMCOLLECT pick{VOLM_COLLECT_PICK, 63, list, 0, 0, 0, 1, 0, &at};
    const ULONG count = LONGFROMMR(send(graph_, VM_COLLECT, 0, &pick));
    std::set<ULONG> found;
    for (ULONG o = LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr)); o;
         o = LONGFROMMR(send(graph_, VM_WALKNEXT, list, nullptr)))
      found.insert(o);
    EXPECT_EQ(found, r.found) << r.at.x << "," << r.at.y;
    EXPECT_EQ(count, r.found.size());
    WinSendMsg(graph_, VM_DELETE, nullptr, MPFROMLONG(list));
  }
}

// A straight arc (between two nodes of one level) starts on its start's
// box and ends on its end's, as each box is drawn (at the corners of its
// rectangle), at every zoom from 1:1 on, in either orientation: boxes of odd
// sizes, whose centres lie half a unit off their rectangles' middles, and
// an arc leaving its box on the side towards lower coordinates (b's left
// edge when levels are rows, its top edge when they are columns: a lies
// first along the level).
TEST_F(Volm, AStraightArcRunsFromBoxEdgeToBoxEdgeAtEveryZoom) {
  WinSetWindowPos(graph_, 0, 0, 0, 400, 300, SWP_SIZE);
  for (const bool horizontal : {false, true}) {
    SCOPED_TRACE(horizontal ? "levels as columns" : "levels as rows");
    send(graph_, VM_DELETE, 0, nullptr);
    const ULONG r = node("r"), a = node("a", 41, 29), b = node("b", 43, 31);
    arc(r, a);
    arc(r, b);
    VOLMARC along{};
    along.hnodeFrom = b;
    along.hnodeTo = a;
    along.lColor = CLR_RED;
    along.lWidth = 3;
    along.us78 = 1;  // an arrowhead at the end
    const ULONG ba = LONGFROMMR(send(graph_, VM_CREATEARC, 0, &along));
    ASSERT_NE(ba, 0u);
    ASSERT_EQ(layout_param(graph_, horizontal ? VOLML_HORIZONTAL : VOLML_VERTICAL), 0);
    send(graph_, VM_RELAYOUT, 0, nullptr);
    RECTL ra{}, rb{};
    send(graph_, VM_NODERECT, a, &ra);
    send(graph_, VM_NODERECT, b, &rb);
    const LONG side_a = horizontal ? ra.yTop - ra.yBottom : ra.xRight - ra.xLeft;
    const LONG side_b = horizontal ? rb.yTop - rb.yBottom : rb.xRight - rb.xLeft;
    ASSERT_EQ(side_a % 2, 1) << "a's side along the level is even";
    ASSERT_EQ(side_b % 2, 1) << "b's side along the level is even";
    VOLMVIEW steps{};
    steps.flMask = VOLMV_STEPS;
    send(graph_, VM_QUERYVIEW, 0, &steps);
    size_t zooms = 0;
    for (USHORT step = 0; step < steps.usSteps; ++step) {
      VOLMVIEW z{};
      z.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
      z.usZoom = step;
      z.ptl = POINTL{(ra.xRight + rb.xLeft) / 2, (ra.yBottom + rb.yTop) / 2};
      if (horizontal) z.ptl = POINTL{(ra.xLeft + ra.xRight) / 2, (ra.yBottom + rb.yTop) / 2};
      send(graph_, VM_SETVIEW, 0, &z);
      if (to_window(POINTL{100, 0}).x - to_window(POINTL{0, 0}).x < 100) continue;  // below 1:1
      ++zooms;
      SCOPED_TRACE(testing::Message() << "zoom step " << step);
      const RECTL wa = to_window(ra), wb = to_window(rb);
      WinInvalidateRect(graph_, nullptr, FALSE);
      pmtest::clear_recording();
      WinUpdateWindow(graph_);
      const std::vector<pmtest::RecList> lists = pmtest::recorded_lists_for(graph_);
      ASSERT_FALSE(lists.empty());
      const pmtest::RecOp* line = nullptr;
      for (const pmtest::RecOp& op : lists.back().ops)
        if (op.kind == "line" && op.color == CLR_RED) line = &op;
      ASSERT_NE(line, nullptr);
      // On the box's outline: within a pel of it, inside or out.
      auto on_edge = [](POINTL p, const RECTL& w) {
        const bool near = p.x >= w.xLeft - 1 && p.x <= w.xRight + 1 && p.y >= w.yBottom - 1 && p.y <= w.yTop + 1;
        const bool deep = p.x > w.xLeft + 1 && p.x < w.xRight - 1 && p.y > w.yBottom + 1 && p.y < w.yTop - 1;
        return near && !deep;
      };
      const POINTL from = line->pts.front(), to = line->pts.back();
      EXPECT_TRUE(on_edge(from, wb)) << "starts at " << from.x << "," << from.y << ", b drawn at " << wb.xLeft << ","
                                     << wb.yBottom << " " << wb.xRight << "," << wb.yTop;
      EXPECT_TRUE(on_edge(to, wa)) << "ends at " << to.x << "," << to.y << ", a drawn at " << wa.xLeft << ","
                                   << wa.yBottom << " " << wa.xRight << "," << wa.yTop;
    }
    EXPECT_GT(zooms, 50u);
  }
}

// An area repaint shows, pel for pel, what a repaint of the whole window
// shows: in areas just beside wide arcs, their arrowheads and a loop, in
// either orientation and at several zooms.
TEST_F(Volm, AnAreaRepaintShowsWhatAWholeRepaintShows) {
  WinSetWindowPos(graph_, 0, 0, 0, 400, 300, SWP_SIZE);
  for (const auto& [horizontal, zoom] : {std::pair{false, USHORT(100)}, std::pair{true, USHORT(130)}}) {
    SCOPED_TRACE(testing::Message() << (horizontal ? "horizontal" : "vertical") << " zoom " << zoom);
    send(graph_, VM_DELETE, 0, nullptr);
    ULONG n[5];
    for (int i = 0; i < 5; ++i) n[i] = node(("n" + std::to_string(i)).c_str(), 40 + 9 * i, 24 + 5 * i);
    const int pairs[][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 4}, {3, 3}, {4, 1}};
    for (const auto& p : pairs) {
      VOLMARC a{};
      a.hnodeFrom = n[p[0]];
      a.hnodeTo = n[p[1]];
      a.lColor = CLR_RED;
      a.lWidth = 4;
      a.us78 = 1;  // an arrowhead at the end
      ASSERT_NE(LONGFROMMR(send(graph_, VM_CREATEARC, 0, &a)), 0);
    }
    VOLMLAYOUT orient{};
    orient.usSetting = horizontal ? VOLML_HORIZONTAL : VOLML_VERTICAL;
    send(graph_, VM_LAYOUTPARAMS, 0, &orient);
    send(graph_, VM_RELAYOUT, 0, nullptr);
    VOLMVIEW z{};
    z.flMask = VOLMV_ZOOM | VOLMV_CENTRE;
    z.usZoom = zoom;
    LONG mid[2] = {0, 0};
    send(graph_, VM_POSITION, n[3], mid);
    z.ptl = POINTL{mid[0], mid[1]};
    send(graph_, VM_SETVIEW, 0, &z);
    const Drawn drawn = drawn_now(graph_);
    ASSERT_GE(drawn.lines.size(), 6u);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> whole = pmtest::render_window(graph_, cx, cy);
    // Strips 3 pels wide 1 and 6 pels beside each segment, on each side.
    for (const auto& [p, q] : drawn.lines)
      for (LONG off : {1, 6}) {
        const RECTL e{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x) + 1, std::max(p.y, q.y) + 1};
        for (const RECTL& area : {RECTL{e.xRight + off, e.yBottom, e.xRight + off + 3, e.yTop},
                                  RECTL{e.xLeft - off - 3, e.yBottom, e.xLeft - off, e.yTop},
                                  RECTL{e.xLeft, e.yTop + off, e.xRight, e.yTop + off + 3},
                                  RECTL{e.xLeft, e.yBottom - off - 3, e.xRight, e.yBottom - off}}) {
          RECTL r = area;
          WinInvalidateRect(graph_, &r, FALSE);
          WinUpdateWindow(graph_);
          const std::vector<uint32_t> now = pmtest::render_window(graph_, cx, cy);
          size_t differing = 0;
          for (size_t i = 0; i < now.size(); ++i) differing += now[i] != whole[i];
          EXPECT_EQ(differing, 0u) << "area " << r.xLeft << "," << r.yBottom << " " << r.xRight << "," << r.yTop;
        }
      }
  }
}

// volmIntersect against an exact model: every pair of segments with both
// ends on a 4 × 4 grid (points among them), each in both orders, with room
// for two, one and no points. Crossing points are where the two segments
// meet: one point where they cross or touch, the overlap's two ends where
// they run along each other (one when the overlap is a point); a point
// segment meets what it lies on. Each point is the exact one rounded half
// away from zero. The count answered is at most the room given.
TEST(VolmIntersect, EveryPairOfSegmentsOnASmallGridAgainstAnExactModel) {
  struct Seg {
    long x, y, dx, dy;
  };
  std::vector<Seg> segs;
  for (long x0 = 0; x0 < 4; ++x0)
    for (long y0 = 0; y0 < 4; ++y0)
      for (long x1 = 0; x1 < 4; ++x1)
        for (long y1 = 0; y1 < 4; ++y1) segs.push_back({x0, y0, x1 - x0, y1 - y0});
  // p / q rounded half away from zero (q > 0).
  auto round = [](long p, long q) { return p >= 0 ? (2 * p + q) / (2 * q) : -((-2 * p + q) / (2 * q)); };
  auto cross = [](long ax, long ay, long bx, long by) { return ax * by - ay * bx; };
  auto dot = [](long ax, long ay, long bx, long by) { return ax * bx + ay * by; };
  auto model = [&](const Seg& a, const Seg& b) {
    std::vector<POINTL> out;
    const long ex = b.x - a.x, ey = b.y - a.y, den = cross(a.dx, a.dy, b.dx, b.dy);
    const bool a_point = a.dx == 0 && a.dy == 0, b_point = b.dx == 0 && b.dy == 0;
    // Does point (px, py) lie on segment s?
    auto on = [&](long px, long py, const Seg& s) {
      const long rx = px - s.x, ry = py - s.y;
      if (s.dx == 0 && s.dy == 0) return rx == 0 && ry == 0;
      const long d = dot(rx, ry, s.dx, s.dy);
      return cross(rx, ry, s.dx, s.dy) == 0 && d >= 0 && d <= dot(s.dx, s.dy, s.dx, s.dy);
    };
    if (a_point || b_point) {
      if (a_point && on(a.x, a.y, b)) out.push_back({a.x, a.y});
      else if (!a_point && on(b.x, b.y, a)) out.push_back({b.x, b.y});
      return out;
    }
    if (den != 0) {
      long tn = cross(ex, ey, b.dx, b.dy), un = cross(ex, ey, a.dx, a.dy), d = den;
      if (d < 0) tn = -tn, un = -un, d = -d;
      if (tn < 0 || tn > d || un < 0 || un > d) return out;
      out.push_back({round(a.x * d + tn * a.dx, d), round(a.y * d + tn * a.dy, d)});
      return out;
    }
    if (cross(ex, ey, a.dx, a.dy) != 0) return out;
    const long len = dot(a.dx, a.dy, a.dx, a.dy);
    long s0 = dot(ex, ey, a.dx, a.dy), s1 = dot(ex + b.dx, ey + b.dy, a.dx, a.dy);
    if (s0 > s1) std::swap(s0, s1);
    s0 = std::max(s0, 0L), s1 = std::min(s1, len);
    if (s0 > s1) return out;
    out.push_back({round(a.x * len + s0 * a.dx, len), round(a.y * len + s0 * a.dy, len)});
    if (s1 != s0) out.push_back({round(a.x * len + s1 * a.dx, len), round(a.y * len + s1 * a.dy, len)});
    return out;
  };
  std::size_t cases = 0;
  std::map<std::string, std::size_t> differences;
  std::string first;
  for (const Seg& a : segs)
    for (const Seg& b : segs)
      for (LONG room : {2, 1, 0}) {
        ++cases;
        const std::vector<POINTL> want = model(a, b);
        VOLMSEGMENT sa{0, a.x, a.y, a.dx, a.dy}, sb{0, b.x, b.y, b.dx, b.dy};
        POINTL got[3] = {{-99, -99}, {-99, -99}, {-99, -99}};
        LONG r = room;
        const USHORT n = volmIntersect(&sa, &sb, &r, got);
        std::string what;
        if (n != std::min<std::size_t>(want.size(), std::size_t(room)))
          what = n > room ? "a count above the room" : (a.dx || a.dy) && (b.dx || b.dy) ? "count" : "count with a point";
        for (std::size_t i = 0; what.empty() && i < std::min<std::size_t>(n, want.size()); ++i)
          if (got[i].x != want[i].x || got[i].y != want[i].y) what = "point";
        if (got[room].x != -99) what = "past the room";
        if (what.empty()) continue;
        if (differences[what]++ == 0) {
          char line[200];
          std::snprintf(line, sizeof line, "%s: (%ld,%ld)+(%ld,%ld) with (%ld,%ld)+(%ld,%ld) room %d: %u, model %zu\n",
                        what.c_str(), a.x, a.y, a.dx, a.dy, b.x, b.y, b.dx, b.dy, int(room), unsigned(n), want.size());
          first += line;
        }
      }
  for (const auto& [what, count] : differences) std::printf("%s: %zu cases differ\n", what.c_str(), count);
  EXPECT_EQ(first, "");
  std::printf("segment pairs: %zu cases\n", cases);
}
