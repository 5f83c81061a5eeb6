// The Graph window in-process: Search Database graphs as the control's model
// holds them (nodes, arcs, keys, flags, colours, user data) against
// SWI-Prolog's rows for the same goals over the same facts; Collapse All and
// collapsed arcs; selection by mouse and keys; expand keeping the selected
// node's window position; zoom; Find; the menu state.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "app/graph_window.h"
#include "ktvl_fixture.h"
#include "pm_record.h"
#include "pm_testkit.h"
#include "volm.h"

namespace ktvltest {
namespace {

std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// One line of the control's model dump, split into its words.
struct ModelLine {
  std::string what, key;
  std::map<std::string, std::string> fields;
};

std::vector<ModelLine> model_of(HWND control) {
  ULONG n = volmDescribe(control, nullptr, 0);
  std::string text(n + 1, '\0');
  volmDescribe(control, text.data(), n + 1);
  text.resize(n);
  std::vector<ModelLine> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    ModelLine m;
    words >> m.what >> m.key;
    for (std::string w; words >> w;) {
      auto eq = w.find('=');
      if (eq != std::string::npos) m.fields[w.substr(0, eq)] = w.substr(eq + 1);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Compares with a golden in testdata (UPDATE_GOLDEN=1 rewrites it).
void golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/" + name;
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(read_text(path), actual) << name;
}

class GraphWindowTest : public Program {
 protected:
  static bool have_swipl() { return std::system("swipl --version > /dev/null 2>&1") == 0; }
  // Rows of SWI-Prolog's answer to a goal over the rule file and the facts
  // the loader made of demo.tvl: each row's bindings by variable name.
  std::vector<std::map<std::string, std::string>> swipl_rows(const std::string& goal) {
    if (!have_swipl()) return {};
    const std::string rules = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
    std::string dump = run_command("cd " + quoted(dir_.string()) + " && " + TOOLSET_BINARY_DIR + "/bin/tvlrun -c " +
                                   quoted(rules) + " -l demo.tvl --dump 2>&1");
    std::string facts;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("pd_", 0) == 0) facts += line + "\n";
    std::ofstream(dir_ / "facts.pl") << facts;
    std::ofstream(dir_ / "goals.txt") << goal << "\n";
    std::string swi = run_command("swipl --traditional " +
                                  quoted(std::string(TOOLSET_SOURCE_DIR) + "/browser/tvlload/tests/swipl_rules.pl") +
                                  " -- " + quoted(rules) + " " + quoted((dir_ / "facts.pl").string()) + " " +
                                  quoted((dir_ / "goals.txt").string()) + " 2>&1");
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream rows(swi);
    for (std::string line; std::getline(rows, line);) {
      if (line.find('=') == std::string::npos) continue;
      std::map<std::string, std::string> row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) {
        auto eq = cell.find('=');
        if (eq == std::string::npos) continue;
        std::string v = cell.substr(eq + 1);
        if (v.size() > 1 && v.front() == '\'') v = v.substr(1, v.size() - 2);
        row[cell.substr(0, eq)] = v;
      }
      out.push_back(row);
    }
    return out;
  }

  browser::GraphWindow* graph() {
    auto gs = windows(browser::kGraphWindow);
    EXPECT_FALSE(gs.empty());
    return gs.empty() ? nullptr : dynamic_cast<browser::GraphWindow*>(gs[0].window);
  }
  TID graph_tid() {
    auto gs = windows(browser::kGraphWindow);
    return gs.empty() ? 0 : gs[0].tid;
  }
  HWND control(browser::GraphWindow* w) { return WinWindowFromID(w->client_hwnd, browser::kGraphControlId); }
  std::string field(browser::GraphWindow* w, USHORT id) { return window_text(WinWindowFromID(w->frame_hwnd, id)); }

  // Answers the Search Database dialog with a scope and a category.
  void answer_search(const std::string& scope, const std::string& category) {
    driver_.on_dialog(5862, [scope, category](HWND dlg) {
      bool ok = pick(dlg, 5864, scope);
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5872), nullptr);
      ok = ok && pick(dlg, 5864, category);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5865 : 5867), nullptr);
    });
  }

  bool searched(browser::GraphWindow* w, const std::string& query) {
    return idle_until([&] { return !w->busy() && field(w, 5737).rfind(query, 0) == 0; });
  }

  // Shows the start-up's hidden Graph window (it then asks for a search)
  // and answers the search.
  browser::GraphWindow* show_graph(const std::string& scope, const std::string& category) {
    EXPECT_TRUE(started_up());
    EXPECT_TRUE(idle_until([&] {
      auto gs = windows(browser::kGraphWindow);
      return !gs.empty() && gs[0].control_state == 2;
    }));
    browser::GraphWindow* w = graph();
    if (!w) return nullptr;
    answer_search(scope, category);
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(graph_tid()));
    EXPECT_TRUE(searched(w, scope + "/" + category))
        << "Query field: " << field(w, 5737) << "; visible " << WinIsWindowVisible(w->frame_hwnd) << "; busy "
        << w->busy() << "; " << failures();
    return w;
  }

  // A new search in a shown window through its menu.
  void search(browser::GraphWindow* w, const std::string& scope, const std::string& category) {
    answer_search(scope, category);
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5772, 5773}));
    EXPECT_TRUE(searched(w, scope + "/" + category));
  }

  ULONG node_of(browser::GraphWindow* w, const std::string& key) {
    return LONGFROMMR(WinSendMsg(control(w), VM_FINDKEY, nullptr, MPFROMP(const_cast<char*>(key.c_str()))));
  }
  // A node's centre in desktop coordinates.
  POINTL desktop_point(browser::GraphWindow* w, ULONG node) {
    LONG pos[2] = {0, 0};
    WinSendMsg(control(w), VM_POSITION, MPFROMLONG(node), MPFROMP(pos));
    POINTL p{pos[0], pos[1]};
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 0;
    v.l52 = 1;
    v.pptl = &p;
    WinSendMsg(control(w), VM_QUERYVIEW, nullptr, MPFROMP(&v));
    WinMapWindowPoints(control(w), HWND_DESKTOP, &p, 1);
    return p;
  }
  void click_node(browser::GraphWindow* w, const std::string& key) {
    POINTL p = desktop_point(w, node_of(w, key));
    driver_.click(p.x, p.y);
    idle();
  }
  std::string user_text(browser::GraphWindow* w, ULONG node, USHORT index) {
    VOLMUSERDATA u{index, 0, nullptr};
    WinSendMsg(control(w), NET_QUERYUSERDATA, MPFROMLONG(node), MPFROMP(&u));
    return u.pValue ? static_cast<const char*>(u.pValue) : "";
  }
  // The name of the selected node, "" for none.
  std::string selected_name(browser::GraphWindow* w) {
    ULONG n = w->selected_node.load();
    return n ? user_text(w, n, 1) : "";
  }
};

// Expand All over the fixture's inheritance: three classes, two arcs keyed
// "PID_CID", the private base's arc with colour -1 and the public one -2;
// each node's user data are its id, name and kind; the rows equal
// SWI-Prolog's for the same goals.
TEST_F(GraphWindowTest, InheritanceExpandAllDrawsTheRowsAsTheRuleFileAnswersThem) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  std::vector<ModelLine> model = model_of(control(w));
  std::map<std::string, ModelLine> nodes, arcs;
  for (const ModelLine& m : model) (m.what == "node" ? nodes : arcs)[m.key] = m;
  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_EQ(arcs.size(), 2u);
  std::map<std::string, std::string> id_by_name;
  for (auto& [key, m] : nodes) {
    ULONG n = node_of(w, key);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(user_text(w, n, 0), key);
    EXPECT_EQ(user_text(w, n, 1), m.fields.at("name"));
    EXPECT_EQ(user_text(w, n, 2), "class");
    EXPECT_EQ(m.fields.at("flags"), "1");  // real, not highlighted
    id_by_name[m.fields.at("name")] = key;
  }
  const std::string shape = id_by_name["Shape"], circle = id_by_name["Circle"], square = id_by_name["Square"];
  ASSERT_FALSE(shape.empty());
  ASSERT_EQ(arcs.count(shape + "_" + circle), 1u);
  ASSERT_EQ(arcs.count(shape + "_" + square), 1u);
  EXPECT_EQ(arcs[shape + "_" + circle].fields["color"], "-2");
  EXPECT_EQ(arcs[shape + "_" + square].fields["color"], "-1");
  for (auto& [key, a] : arcs) EXPECT_EQ(a.fields["line"], "7") << key;
  EXPECT_EQ(field(w, 5739), "3 nodes");
  EXPECT_EQ(field(w, 5744), "<None>");

  // The peer: the same graph and roots goals in SWI-Prolog.
  std::string graph_goal, roots_goal;
  ASSERT_TRUE(browser::graph_search_goals(16385, graph_goal, roots_goal));
  auto rows = swipl_rows(graph_goal);
  if (have_swipl()) {
    EXPECT_EQ(rows.size(), 2u);
  }
  if (!rows.empty()) {
    std::set<std::string> peer_arcs, peer_nodes;
    for (auto& r : rows) {
      peer_arcs.insert(r["PID"] + "_" + r["CID"]);
      peer_nodes.insert(r["PID"]);
      peer_nodes.insert(r["CID"]);
    }
    std::set<std::string> ours_arcs, ours_nodes;
    for (auto& [k, a] : arcs) ours_arcs.insert(k);
    for (auto& [k, n] : nodes) ours_nodes.insert(k);
    EXPECT_EQ(ours_arcs, peer_arcs);
    EXPECT_EQ(ours_nodes, peer_nodes);
  }
}

// Each kind of base as the user sees it in the Inheritance graph: a
// private base's arc in red, a virtual base's dotted, a public one solid in
// the neutral colour. Read from the picture along each arc's route, away
// from its ends' boxes and arrowheads.
TEST_F(GraphWindowTest, PrivateAndVirtualBasesShowInTheirArcs) {
  std::string text = read_text(fs::path(TEST_SOURCE_DIR) / "testdata/bases.txt"), error;
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
  std::ofstream(dir_ / "bases.tvl", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  start({"bases.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  WinSetWindowPos(w->frame_hwnd, 0, 0, 0, 480, 360, SWP_SIZE);
  idle();
  HWND graph = control(w);
  WinInvalidateRect(graph, nullptr, FALSE);
  idle();
  std::map<std::string, std::string> name_of;
  std::map<std::string, ModelLine> arcs;
  for (const ModelLine& m : model_of(graph)) {
    if (m.what == "node") name_of[m.key] = m.fields.at("name");
    else arcs[m.key] = m;
  }
  ASSERT_EQ(arcs.size(), 4u);
  auto to_window = [&](POINTL p) {
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 0;
    v.l52 = 1;
    v.pptl = &p;
    WinSendMsg(graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return p;
  };
  auto window_box = [&](ULONG node) {
    RECTL r{};
    WinSendMsg(graph, VM_NODERECT, MPFROMLONG(node), MPFROMP(&r));
    POINTL lo = to_window(POINTL{r.xLeft, r.yBottom}), hi = to_window(POINTL{r.xRight, r.yTop});
    return RECTL{std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::max(lo.x, hi.x), std::max(lo.y, hi.y)};
  };
  // How far a point lies outside a box (0 inside).
  auto away = [](POINTL p, const RECTL& r) {
    const LONG dx = std::max({r.xLeft - p.x, LONG(0), p.x - r.xRight});
    const LONG dy = std::max({r.yBottom - p.y, LONG(0), p.y - r.yTop});
    return std::max(dx, dy);
  };
  const pmtest::WindowPicture picture(graph);
  struct Expect {
    const char* derived;
    uint32_t rgb;
    bool dotted;
  } expected[] = {{"Plain", 0x000000, false},
                  {"Hidden", 0xFF0000, false},
                  {"Shared", 0x000000, true},
                  {"HiddenShared", 0xFF0000, true}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.derived);
    auto it = std::find_if(arcs.begin(), arcs.end(), [&](auto& a) {
      return name_of[a.first.substr(a.first.find('_') + 1)] == e.derived;
    });
    ASSERT_NE(it, arcs.end());
    const std::string pid = it->first.substr(0, it->first.find('_')), cid = it->first.substr(it->first.find('_') + 1);
    EXPECT_EQ(name_of[pid], "Base");
    const ULONG arc = node_of(w, it->first);
    POINTL pts[16] = {};
    VOLMARCPOS pos{};
    pos.cPoints = 16;
    pos.pptl = pts;
    ASSERT_EQ(LONGFROMMR(WinSendMsg(graph, QUERYSTRARCPOSITION, MPFROMLONG(arc), MPFROMP(&pos))), 0);
    ASSERT_GE(pos.cPoints, 2);
    const RECTL from = window_box(node_of(w, pid)), to = window_box(node_of(w, cid));
    // Each pel of the route with room from both boxes (an arrowhead is at
    // most 9 pels long): the line's colour when it or a neighbour across the
    // route shows it, else what the pel shows.
    int line = 0, white = 0, other = 0;
    for (LONG i = 1; i < pos.cPoints; ++i) {
      const POINTL a = to_window(pts[i - 1]), b = to_window(pts[i]);
      const LONG steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
      for (LONG k = 0; k < steps; ++k) {
        const POINTL p{a.x + (b.x - a.x) * k / steps, a.y + (b.y - a.y) * k / steps};
        if (away(p, from) < 12 || away(p, to) < 4) continue;
        const bool across_x = a.x == b.x;
        uint32_t seen = picture.at(p.x, p.y);
        for (LONG d : {-1, 1})
          if (picture.at(across_x ? p.x + d : p.x, across_x ? p.y : p.y + d) == e.rgb) seen = e.rgb;
        if (seen == e.rgb) ++line;
        else if (seen == 0xFFFFFF) ++white;
        else ++other;
      }
    }
    EXPECT_GE(line + white, 30) << "too little of the arc lies in view";
    EXPECT_EQ(other, 0);
    if (e.dotted) {
      EXPECT_GE(white * 4, line + white) << line << " line pels, " << white << " gaps";
      EXPECT_GE(line * 4, line + white) << line << " line pels, " << white << " gaps";
    } else {
      EXPECT_EQ(white, 0) << line << " line pels";
    }
  }
  const fs::path shot = dir_ / "graph_bases.png";
  ASSERT_TRUE(pmtest::save_window_png(graph, shot.string()));
  golden("graph_bases.png", read_text(shot));
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/browser_graph_bases.png");
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Collapse All on the call graph: the roots are the callers no non-cycle arc
// enters, so the node that only a "cycle" arc enters stays a root; roots with
// hidden children are highlighted. Collapsed Arcs on adds ghost ends that
// clicks and Find skip; off gives the former graph back.
TEST_F(GraphWindowTest, CallsCollapseAllAndCollapsedArcs) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Collapse All");
  ASSERT_NE(w, nullptr);
  std::string graph_goal, roots_goal;
  ASSERT_TRUE(browser::graph_search_goals(16388, graph_goal, roots_goal));
  auto rows = swipl_rows(graph_goal);
  if (have_swipl()) {
    EXPECT_FALSE(rows.empty());
  }
  std::vector<ModelLine> before = model_of(control(w));
  std::set<std::string> shown;
  for (const ModelLine& m : before)
    if (m.what == "node") shown.insert(m.key);
  if (!rows.empty()) {
    // Roots by the rule's definition, from the peer's rows.
    std::set<std::string> children, roots;
    for (auto& r : rows)
      if (r["Color"] != "cycle") children.insert(r["CID"]);
    for (auto& r : rows)
      if (!children.count(r["PID"])) roots.insert(r["PID"]);
    EXPECT_EQ(shown, roots);
    bool cycle = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r["Color"] == "cycle"; });
    EXPECT_TRUE(cycle) << "the fixture's ping <-> pong cycle";
  }
  ASSERT_FALSE(shown.empty());
  for (const ModelLine& m : before) {
    if (m.what != "node") continue;
    EXPECT_EQ(m.fields.at("flags"), "3") << m.key;  // real and highlighted: children hidden
    VOLMUSERDATA mark{3, 0, nullptr};
    WinSendMsg(control(w), NET_QUERYUSERDATA, MPFROMLONG(node_of(w, m.key)), MPFROMP(&mark));
    EXPECT_EQ(mark.pValue, reinterpret_cast<PVOID>(1)) << m.key;  // collapsed_mark
  }
  for (const ModelLine& m : before) EXPECT_NE(m.what, "arc");

  // Collapsed Arcs on: ghost ends and arcs to them.
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5789}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  std::vector<ModelLine> with = model_of(control(w));
  int ghosts = 0, ghost_arcs = 0;
  for (const ModelLine& m : with) {
    if (m.what == "node" && !shown.count(m.key)) {
      ++ghosts;
      EXPECT_EQ(std::stoi(m.fields.at("flags")) & VOLM_SHOWN, 0) << m.key;
      // A click on a ghost end selects nothing.
      click_node(w, m.key);
      EXPECT_EQ(w->selected_node.load(), 0u) << m.key;
    }
    if (m.what == "arc") ++ghost_arcs;
  }
  EXPECT_GT(ghosts, 0);
  EXPECT_GT(ghost_arcs, 0);
  EXPECT_EQ(field(w, 5739), std::to_string(shown.size()) + (shown.size() == 1 ? " node" : " nodes"));

  // Off again: the former graph.
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5789}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  std::vector<ModelLine> after = model_of(control(w));
  std::set<std::string> keys_before, keys_after;
  for (auto& m : before) keys_before.insert(m.what + " " + m.key + " " + m.fields["flags"]);
  for (auto& m : after) keys_after.insert(m.what + " " + m.key + " " + m.fields["flags"]);
  EXPECT_EQ(keys_after, keys_before);
}

// Clicks select; Space clears; Expand All below the selected node keeps its
// window position; a double click posts Copy to Object List and Query
// Object; a double click on empty space posts nothing.
TEST_F(GraphWindowTest, SelectionExpandAndDoubleClick) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Collapse All");
  ASSERT_NE(w, nullptr);
  std::vector<ModelLine> model = model_of(control(w));
  std::string root;
  for (auto& m : model)
    if (m.what == "node" && m.fields["name"] == "main") root = m.key;
  ASSERT_FALSE(root.empty());
  click_node(w, root);
  EXPECT_EQ(selected_name(w), "main");
  EXPECT_EQ(field(w, 5744), "main - function");

  // Expand All below it keeps it where it was in the window.
  POINTL was = desktop_point(w, node_of(w, root));
  WinSetFocus(HWND_DESKTOP, control(w));
  driver_.key(VK_DOWN, KC_ALT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  POINTL now = desktop_point(w, node_of(w, root));
  EXPECT_NEAR(now.x, was.x, 1);
  EXPECT_NEAR(now.y, was.y, 1);
  size_t expanded = 0;
  for (auto& m : model_of(control(w))) expanded += m.what == "node";
  EXPECT_GT(expanded, 1u);

  // Collapse All below it takes its subtree away again.
  driver_.key(VK_UP, KC_ALT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(selected_name(w), "main");
  POINTL back = desktop_point(w, node_of(w, root));
  EXPECT_NEAR(back.x, was.x, 1);
  EXPECT_NEAR(back.y, was.y, 1);

  // Space clears the selection.
  WinSetFocus(HWND_DESKTOP, control(w));
  driver_.key(VK_SPACE);
  idle();
  EXPECT_EQ(w->selected_node.load(), 0u);
  EXPECT_EQ(field(w, 5744), "<None>");

  // A double click on empty space posts nothing.
  int dialogs = 0;
  driver_.on_dialog(5842, [&dialogs](HWND dlg) {
    ++dialogs;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5847), nullptr);
  });
  RECTL r{};
  WinQueryWindowRect(control(w), &r);
  POINTL corner{r.xLeft + 2, r.yBottom + 2};
  WinMapWindowPoints(control(w), HWND_DESKTOP, &corner, 1);
  driver_.dblclick(corner.x, corner.y);
  idle();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(w->selected_node.load(), 0u);

  // On a node: the node is copied to the object list and queried.
  POINTL p = desktop_point(w, node_of(w, root));
  driver_.dblclick(p.x, p.y);
  ASSERT_TRUE(idle_until([&] { return dialogs == 1; }));
  EXPECT_FALSE(browser::history_empty());
}

// One table of moves over the fixture's inheritance (Shape above Circle and
// Square) in both orientations: each key from the selection before it.
TEST_F(GraphWindowTest, KeyboardMovesInBothOrientations) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  struct Move {
    USHORT vertical_key, horizontal_key, mods;
    const char* selected;  // "" for none
  };
  // Next / previous in layer are Right / Left (vertical) and Down / Up
  // (horizontal); parent and child layer Up / Down and Left / Right.
  const Move moves[] = {
      {VK_RIGHT, VK_DOWN, 0, "Shape"},     // no selection: the first node
      {VK_UP, VK_LEFT, 0, "Shape"},        // a root has no parent layer
      {VK_DOWN, VK_RIGHT, 0, "Circle"},    // child layer, smallest order
      {VK_RIGHT, VK_DOWN, 0, "Square"},    // next in layer
      {VK_RIGHT, VK_DOWN, 0, "Circle"},    // past the last: the first of the layer
      {VK_LEFT, VK_UP, 0, "Square"},       // before the first: the last of the layer
      {VK_LEFT, VK_UP, 0, "Circle"},       // previous in layer
      {VK_END, VK_END, 0, "Square"},       // last in layer
      {VK_HOME, VK_HOME, 0, "Circle"},     // first in layer
      {VK_UP, VK_LEFT, 0, "Shape"},        // parent layer
      {VK_END, VK_END, KC_CTRL, "Square"},    // last node
      {VK_HOME, VK_HOME, KC_CTRL, "Shape"},   // first node
      {VK_SPACE, VK_SPACE, 0, ""},          // no selection
      {VK_END, VK_END, 0, "Shape"},        // End without a selection: the first node
      {VK_SPACE, VK_SPACE, 0, ""},
      {VK_END, VK_END, KC_CTRL, "Square"},    // Ctrl+End without a selection
  };
  for (bool vertical : {true, false}) {
    if (!vertical) {
      ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5790, 5792}));
      ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
      ASSERT_FALSE(w->orientation_vertical());
      WinSetFocus(HWND_DESKTOP, control(w));
      driver_.key(VK_SPACE);
      idle();
    }
    WinSetFocus(HWND_DESKTOP, control(w));
    idle();
    int step = 0;
    for (const Move& m : moves) {
      driver_.key(vertical ? m.vertical_key : m.horizontal_key, m.mods);
      idle();
      EXPECT_EQ(selected_name(w), m.selected) << (vertical ? "vertical" : "horizontal") << " move " << step;
      ++step;
    }
  }
  // While a request runs the keys that read the rows do nothing.
  ASSERT_EQ(selected_name(w), "Square");
  ASSERT_TRUE(w->begin_request());
  w->begin_operation(browser::QM_RELAYOUT);
  int dialogs = 0;
  driver_.on_dialog(5842, [&dialogs](HWND dlg) {
    ++dialogs;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5847), nullptr);
  });
  WinSetFocus(HWND_DESKTOP, control(w));
  for (USHORT key : {VK_LEFT, VK_UP, VK_HOME, VK_END, VK_ENTER, VK_SPACE}) {
    driver_.key(key);
    idle();
    EXPECT_EQ(selected_name(w), "Square") << key;
  }
  w->post_worker(browser::QM_RELAYOUT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(dialogs, 0);
  // Back-tab with Shift moves the focus only.
  WinSetFocus(HWND_DESKTOP, control(w));
  driver_.key(VK_HOME, KC_CTRL);
  idle();
  std::string before = selected_name(w);
  driver_.key(VK_BACKTAB, KC_SHIFT);
  idle();
  EXPECT_NE(WinQueryFocus(HWND_DESKTOP), control(w));
  EXPECT_EQ(selected_name(w), before);
}

// Find: case, wrap and the not-found message, over Shape, Circle, Square;
// a ghost end is never found.
TEST_F(GraphWindowTest, FindWithAndWithoutWrapAndCase) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  auto find = [&](const std::string& text, bool wrap, bool match_case) {
    driver_.on_dialog(5882, [=](HWND dlg) {
      WinSetDlgItemText(dlg, 5884, text.c_str());
      WinSendDlgItemMsg(dlg, 5888, BM_SETCHECK, MPFROMSHORT(wrap), nullptr);
      WinSendDlgItemMsg(dlg, 5889, BM_SETCHECK, MPFROMSHORT(match_case), nullptr);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5885), nullptr);
    });
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5818, 5819}));
    ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  };
  auto next = [&] {
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5818, 5820}));
    ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  };
  find("S", true, true);
  EXPECT_EQ(selected_name(w), "Shape");  // reading order: Shape's layer first
  next();
  EXPECT_EQ(selected_name(w), "Square");
  next();
  EXPECT_EQ(selected_name(w), "Shape");  // wrapped
  EXPECT_EQ(box_count("was not found"), 0);

  // The worker's box leaves the pointer alone: the window is not busy while it is up.
  std::string pointer = "(no box)";
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, [&](HWND) { pointer = pointer_over(w); }});
  find("q", false, true);
  EXPECT_EQ(selected_name(w), "Square");
  next();  // the last match selected, no wrap
  EXPECT_EQ(selected_name(w), "Square");
  EXPECT_EQ(box_count("The Find string \"q\" was not found."), 1);
  EXPECT_EQ(pointer, "arrow");

  find("CIR", true, true);
  EXPECT_EQ(box_count("The Find string \"CIR\" was not found."), 1);
  EXPECT_EQ(selected_name(w), "Square");
  find("CIR", true, false);
  EXPECT_EQ(selected_name(w), "Circle");
  EXPECT_EQ(failures(), "");
}

// What the menu offers with no graph, with a graph without and with a
// selection, and while a request runs.
TEST_F(GraphWindowTest, MenuStateSnapshots) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up());
  ASSERT_TRUE(idle_until([&] {
    auto gs = windows(browser::kGraphWindow);
    return !gs.empty() && gs[0].control_state == 2 && !gs[0].window->busy();
  }));
  browser::GraphWindow* w = graph();
  ASSERT_NE(w, nullptr);
  const USHORT items[] = {5773, 5774, 5775, 5819, 5820, 5783, 5784, 5786, 5787, 5788, 5789, 5798, 5799,
                          5822, 5823, 5824, 5825, 5814, 5815, 5816, 5817};
  auto snapshot = [&] {
    std::string out;
    for (USHORT id : items)
      if (w->item_enabled(id)) out += std::to_string(id) + " ";
    return out;
  };
  const std::string always = "5783 5789 ";
  EXPECT_EQ(snapshot(), "5773 " + always + "5815 5816 5817 ");  // no graph
  answer_search("Inheritance", "Expand All");
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(graph_tid()));
  ASSERT_TRUE(searched(w, "Inheritance/Expand All"));
  EXPECT_EQ(snapshot(), "5773 5819 " + always + "5815 5816 5817 ");  // a graph, no selection
  WinSetFocus(HWND_DESKTOP, control(w));
  driver_.key(VK_HOME, KC_CTRL);
  idle();
  ASSERT_EQ(selected_name(w), "Shape");
  EXPECT_EQ(snapshot(), "5773 5774 5775 5819 5783 5784 5786 5787 5788 5789 5815 5816 5817 ");
  // During a request: everything off until it ends.
  browser::GraphWindow* gw = w;
  std::string during;
  WinSendMsg(gw->client_hwnd, WM_NULL, nullptr, nullptr);
  ASSERT_TRUE(gw->begin_request());
  gw->begin_operation(browser::QM_RELAYOUT);
  during = snapshot();
  gw->post_worker(browser::QM_RELAYOUT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(during, "");
  EXPECT_EQ(snapshot(), "5773 5774 5775 5819 5783 5784 5786 5787 5788 5789 5815 5816 5817 ");
}

// Zooming is offered while the graph's extent exceeds the window in either
// direction: a vertical graph grows downward from 0, so one only taller than
// the window counts too.
TEST_F(GraphWindowTest, ZoomOfferedWhenTheGraphIsTallerOrWiderThanTheWindow) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Expand All");
  ASSERT_NE(w, nullptr);
  VOLMVIEW v{};
  v.flMask = VOLMV_BOUNDS;
  WinSendMsg(control(w), VM_QUERYVIEW, nullptr, MPFROMP(&v));
  const LONG gw = v.rcl.xRight - v.rcl.xLeft, gh = v.rcl.yTop - v.rcl.yBottom;
  ASSERT_GT(gh, 60);
  RECTL frame{}, inside{};
  WinQueryWindowRect(w->frame_hwnd, &frame);
  WinQueryWindowRect(control(w), &inside);
  const LONG extra_x = (frame.xRight - frame.xLeft) - (inside.xRight - inside.xLeft);
  const LONG extra_y = (frame.yTop - frame.yBottom) - (inside.yTop - inside.yBottom);
  auto offered_at = [&](LONG cx, LONG cy) {
    WinSetWindowPos(w->frame_hwnd, 0, 0, 0, cx + extra_x, cy + extra_y, SWP_SIZE);
    idle();
    w->disable_menu();
    w->enable_menu();
    return w->item_enabled(5822);
  };
  struct Case { LONG cx, cy; bool offered; };
  for (const Case& c : {Case{gw + 40, gh / 2, true}, Case{gw / 2, gh + 40, true},
                        Case{gw + 40, gh + 40, false}})
    EXPECT_EQ(offered_at(c.cx, c.cy), c.offered) << c.cx << "x" << c.cy << " for a graph of " << gw << "x" << gh;
}

// Zoom In, Out, Maximum and Minimum move the control's step and the slider;
// Area In over a dragged rectangle magnifies and hands the slider back.
TEST_F(GraphWindowTest, ZoomCommandsSliderAndAreaIn) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Expand All");
  ASSERT_NE(w, nullptr);
  HWND slider = WinWindowFromID(w->frame_hwnd, browser::kZoomSliderId);
  ASSERT_NE(slider, 0u);
  auto zoom = [&] {
    VOLMVIEW v{};
    v.flMask = VOLMV_ZOOM;
    WinSendMsg(control(w), VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return int(v.usZoom);
  };
  auto arm = [&] {
    MRESULT info =
        WinSendMsg(slider, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), nullptr);
    return std::pair<LONG, LONG>(SHORT1FROMMR(info), SHORT2FROMMR(info));
  };
  auto command = [&](USHORT id) {
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();
  };
  command(5825);
  EXPECT_EQ(zoom(), 0);
  command(5822);
  EXPECT_EQ(zoom(), 20);
  command(5824);
  EXPECT_EQ(zoom(), 199);
  command(5822);
  EXPECT_EQ(zoom(), 199);
  command(5823);
  EXPECT_EQ(zoom(), 179);
  auto [pos, range] = arm();
  EXPECT_EQ(pos, browser::slider_of_zoom(179, range));
  EXPECT_EQ(w->zoom_level.load(), 179);
  // The arm moved by the user sets the step.
  WinSendMsg(slider, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(0));
  idle();
  EXPECT_EQ(zoom(), 0);
  // Area In: the pointer shows the pending magnification until the drag.
  command(5798);
  EXPECT_EQ(w->magnify_mode.load(), 5752);
  RECTL r{};
  WinQueryWindowRect(control(w), &r);
  POINTL a{r.xRight / 4, r.yTop / 4}, b{r.xRight / 2, r.yTop / 2};
  WinMapWindowPoints(control(w), HWND_DESKTOP, &a, 1);
  WinMapWindowPoints(control(w), HWND_DESKTOP, &b, 1);
  driver_.drag(a.x, a.y, b.x, b.y);
  ASSERT_TRUE(idle_until([&] { return w->magnify_mode.load() == 0; }));
  EXPECT_GT(zoom(), 0);
  EXPECT_EQ(w->zoom_level.load(), zoom());
  // Area Out pending, then a search: the magnification is cancelled.
  command(5799);
  EXPECT_EQ(w->magnify_mode.load(), 5755);
  search(w, "Inheritance", "Expand All");
  EXPECT_EQ(w->magnify_mode.load(), 0);
}

// The overview: its title and icon, disabled during a request, restored by
// a second Overview.
TEST_F(GraphWindowTest, Overview) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5783}));
  idle();
  HWND ov = w->overview();
  ASSERT_NE(ov, 0u);
  EXPECT_EQ(window_text(ov), "Browser Graph:1 Overview");
  EXPECT_NE(LONGFROMMR(WinSendMsg(ov, WM_QUERYICON, nullptr, nullptr)), 0u);
  // Its system-menu button shows the overview's icon, not the Graph window's.
  {
    HWND sysmenu = WinWindowFromID(ov, FID_SYSMENU);
    ASSERT_NE(sysmenu, 0u);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> pels = pmtest::render_window(sysmenu, cx, cy);
    std::vector<pmtest::RecOp> icons = pmtest::ops_of_kind(pmtest::window_ops(sysmenu), "pointer");
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].id, 5733u);
    const auto pictures = script_icons();
    ASSERT_EQ(pictures.count(5733), 1u);
    EXPECT_NE(pictures.at(5733), pictures.at(5732));
    std::string why;
    EXPECT_TRUE(shows_picture(pels, cx, cy, icons[0], pictures.at(5733), 0xCCCCCC, why)) << why;
  }
  ASSERT_TRUE(w->begin_request());
  w->begin_operation(browser::QM_RELAYOUT);
  EXPECT_FALSE(WinIsWindowEnabled(ov));
  w->post_worker(browser::QM_RELAYOUT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_TRUE(WinIsWindowEnabled(ov));
  WinSetWindowPos(ov, 0, 0, 0, 0, 0, SWP_MINIMIZE);
  idle();
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5783}));
  idle();
  EXPECT_EQ(w->overview(), ov);
  SWP swp{};
  WinQueryWindowPos(ov, &swp);
  EXPECT_FALSE(swp.fl & SWP_MINIMIZE);

  // Help in the overview shows its own panel; keys typed there stay there
  // (Space in the graph would clear the selection).
  HWND ov_client = WinWindowFromID(ov, FID_CLIENT);
  ASSERT_NE(ov_client, 0u);
  WinPostMsg(ov_client, WM_HELP, nullptr, nullptr);
  idle();
  std::vector<std::string> help = driver_.log("help");
  EXPECT_TRUE(std::any_of(help.begin(), help.end(),
                          [](const std::string& l) { return l.find(" panel=5733 ") != std::string::npos; }))
      << ::testing::PrintToString(help);
  std::string key;
  for (const ModelLine& m : model_of(control(w)))
    if (m.what == "node" && key.empty()) key = m.key;
  click_node(w, key);
  ASSERT_NE(w->selected_node.load(), 0u);
  WinSetFocus(HWND_DESKTOP, ov_client);
  idle();
  driver_.key(VK_SPACE);
  driver_.chr(' ');
  idle();
  EXPECT_NE(w->selected_node.load(), 0u);
  WinSetFocus(HWND_DESKTOP, control(w));
  idle();
  driver_.key(VK_SPACE);
  idle();
  EXPECT_EQ(w->selected_node.load(), 0u);
}

// A spy on the view changes the Graph window asks of its control.
struct ViewSpy {
  static inline PFNWP next = nullptr;
  static inline std::mutex lock;
  static inline std::vector<std::string> views;
  static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == VM_SETVIEW) {
      const auto* v = static_cast<const VOLMVIEW*>(PVOIDFROMMP(mp2));
      std::lock_guard<std::mutex> g(lock);
      if (v->flMask & VOLMV_CENTRE)
        views.push_back("centre " + std::to_string(v->lKind) + " " + std::to_string(v->ptl.x) + "," +
                        std::to_string(v->ptl.y));
      if (v->flMask & VOLMV_MOVE)
        views.push_back("move " + std::to_string(v->ptl.x) + "," + std::to_string(v->ptl.y));
      if (v->flMask & VOLMV_ZOOM) views.push_back("zoom " + std::to_string(v->usZoom));
    }
    return next(hwnd, msg, mp1, mp2);
  }
  static std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(views, {});
  }
};

// Zoom with a selected node in view centres the view on the node, scrolls
// it back by the node's offset from the centre and sets the step through
// the next one; with the node out of view, or none selected, it only sets
// the step.
TEST_F(GraphWindowTest, ZoomAroundTheSelectionOnlyWhenItIsInView) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Expand All");
  ASSERT_NE(w, nullptr);
  ViewSpy::next = WinSubclassWindow(control(w), ViewSpy::proc);
  ASSERT_NE(ViewSpy::next, nullptr);
  auto command = [&](USHORT id) {
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();
  };
  RECTL win{};
  WinQueryWindowRect(control(w), &win);
  // A node's centre in the control's window.
  auto window_point = [&](ULONG node) {
    POINTL p = desktop_point(w, node);
    WinMapWindowPoints(HWND_DESKTOP, control(w), &p, 1);
    return p;
  };
  auto in_view = [&](POINTL p) {
    return p.x >= win.xLeft && p.x < win.xRight && p.y >= win.yBottom && p.y < win.yTop;
  };
  std::vector<std::string> keys;
  for (const ModelLine& m : model_of(control(w)))
    if (m.what == "node") keys.push_back(m.key);
  ASSERT_GE(keys.size(), 2u);
  const std::string picked = keys.back();
  click_node(w, picked);
  ASSERT_NE(w->selected_node.load(), 0u);
  command(5825);  // the smallest step
  ViewSpy::take();

  const POINTL at = window_point(node_of(w, picked));
  ASSERT_TRUE(in_view(at));
  command(5822);
  const std::string mid = std::to_string((win.xRight - win.xLeft) / 2 - at.x) + "," +
                          std::to_string((win.yTop - win.yBottom) / 2 - at.y);
  EXPECT_EQ(ViewSpy::take(), (std::vector<std::string>{"centre 1 " + std::to_string(at.x) + "," +
                                                           std::to_string(at.y),
                                                       "move " + mid, "zoom 21", "zoom 20"}));

  // Moved out of view (the whole graph fits at this step, so the bars cannot
  // take it out): the step alone.
  {
    VOLMVIEW away{};
    away.flMask = VOLMV_MOVE;
    away.ptl = POINTL{win.xRight - win.xLeft, 0};
    WinSendMsg(control(w), VM_SETVIEW, nullptr, MPFROMP(&away));
    idle();
  }
  ASSERT_FALSE(in_view(window_point(node_of(w, picked))));
  ASSERT_NE(w->selected_node.load(), 0u);
  ViewSpy::take();
  command(5822);
  EXPECT_EQ(ViewSpy::take(), (std::vector<std::string>{"zoom 40"}));

  // No selection: the step alone; at the top step In does nothing more.
  WinSetFocus(HWND_DESKTOP, control(w));
  driver_.key(VK_SPACE);
  idle();
  ASSERT_EQ(w->selected_node.load(), 0u);
  ViewSpy::take();
  command(5824);
  EXPECT_EQ(ViewSpy::take(), (std::vector<std::string>{"zoom 199"}));
  WinSubclassWindow(control(w), ViewSpy::next);
}

// A spy between the Graph window and its control: records the layout
// records and refuses new nodes past a limit, as a control out of room does.
struct ControlSpy {
  static inline PFNWP next = nullptr;
  static inline std::atomic<int> room{1 << 30};
  static inline std::mutex lock;
  static inline std::vector<std::string> layouts;
  static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == NET_CREATERNODE && room.fetch_sub(1) <= 0) return MRFROMLONG(0);
    if (msg == VM_LAYOUTPARAMS) {
      auto* l = static_cast<const VOLMLAYOUT*>(PVOIDFROMMP(mp2));
      std::lock_guard<std::mutex> g(lock);
      layouts.push_back(std::to_string(LONGFROMMP(mp1)) + ":" + std::to_string(l->usSetting) + "," +
                        std::to_string(l->usValue) + "," + std::to_string(l->l4) + "," + std::to_string(l->l8) + "," +
                        std::to_string(l->l12) + "," + std::to_string(l->l16) + "," + std::to_string(l->l20) + "," +
                        std::to_string(l->l24));
    }
    if (msg == VM_SETSETTINGS) {
      auto* st = static_cast<const VOLMSETTINGS*>(PVOIDFROMMP(mp2));
      if (st->flMask == VOLMS_STYLE) {
        std::lock_guard<std::mutex> g(lock);
        layouts.push_back("style:" + std::to_string(st->alStyle[0]) + "," + std::to_string(st->alStyle[1]) + "," +
                          std::to_string(st->alStyle[2]));
      }
    }
    if (msg == VM_RELAYOUT) {
      std::lock_guard<std::mutex> g(lock);
      layouts.push_back("relayout");
    }
    return next(hwnd, msg, mp1, mp2);
  }
};

// Relay builds the graph from the query's rows again and lays it out: what
// Collapse All took away comes back, the selection stays. The four layout
// settings send their records, and each but the style lays the graph out
// again; a control that refuses a node shows 30691 once and keeps what it
// drew.
TEST_F(GraphWindowTest, LayoutRecordsAndARefusingControl) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  std::string shape;
  for (auto& m : model_of(control(w)))
    if (m.what == "node" && m.fields["name"] == "Shape") shape = m.key;
  click_node(w, shape);
  ASSERT_EQ(selected_name(w), "Shape");
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5785, 5788}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(field(w, 5739), "1 node");
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5816}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(field(w, 5739), "3 nodes");
  EXPECT_EQ(selected_name(w), "Shape");
  EXPECT_EQ(field(w, 5744), "Shape - class");
  // After Reset there is no query to show: Relay draws nothing, and the
  // Query field names no scope.
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5817}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(field(w, 5737), "<None>");
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5816}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  EXPECT_EQ(field(w, 5739), "0 nodes");
  EXPECT_EQ(field(w, 5735), "<None>");
  EXPECT_EQ(field(w, 5737), "");
  search(w, "Inheritance", "Expand All");

  ControlSpy::next = WinSubclassWindow(control(w), ControlSpy::proc);
  ASSERT_NE(ControlSpy::next, nullptr);
  struct Setting {
    std::vector<USHORT> path;
    std::vector<std::string> sent;
  } settings[] = {
      {{5782, 5816}, {"relayout"}},
      {{5782, 5790, 5792}, {"2:4,0,80,0,50,100,75,1", "relayout"}},
      {{5782, 5790, 5791}, {"2:3,0,80,1200,10,40,0,0", "relayout"}},
      {{5782, 5793, 5796}, {"0:1,2,1,0,0,0,0,0", "relayout"}},
      {{5782, 5800, 5801}, {"1:2,3,0,0,0,0,0,0", "relayout"}},
      {{5782, 5800, 5804}, {"1:2,0,0,0,0,0,0,0", "relayout"}},
      {{5782, 5805, 5807}, {"style:1,6,6"}},
  };
  for (const Setting& st : settings) {
    {
      std::lock_guard<std::mutex> g(ControlSpy::lock);
      ControlSpy::layouts.clear();
    }
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, st.path)) << st.path.back();
    ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
    std::lock_guard<std::mutex> g(ControlSpy::lock);
    EXPECT_EQ(ControlSpy::layouts, st.sent) << st.path.back();
    EXPECT_TRUE(w->item_checked(st.path.back()) || st.path.back() == 5816) << st.path.back();
  }

  // Room for one node more than the roots pass needs: the arcs' pass stops.
  driver_.on_message_box({-1, "too many nodes and arcs", -1}, {MBID_OK, false, nullptr});
  ControlSpy::room = 1;
  search(w, "Inheritance", "Expand All");
  EXPECT_EQ(box_count("The graph has too many nodes and arcs to display."), 1);
  size_t nodes = 0;
  for (auto& m : model_of(control(w))) nodes += m.what == "node";
  EXPECT_EQ(nodes, 1u);
  EXPECT_EQ(field(w, 5739), "1 node");
  ControlSpy::room = 1 << 30;
  EXPECT_EQ(failures(), "");
}

// In a client three rows and one pixel high, with every Status row checked,
// the rows nearest the graph stay (Zoom, Selection, Size); Object and Query
// have no room.
TEST_F(GraphWindowTest, ALowClientKeepsTheRowsNearestTheGraph) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  const LONG row = browser::label_metrics().graph_height;
  ASSERT_GT(row, 0);
  SWP frame{}, client{};
  WinQueryWindowPos(w->frame_hwnd, &frame);
  WinQueryWindowPos(w->client_hwnd, &client);
  WinSetWindowPos(w->frame_hwnd, 0, 0, 0, frame.cx, frame.cy - client.cy + 3 * row + 1, SWP_SIZE);
  idle();
  WinQueryWindowPos(w->client_hwnd, &client);
  ASSERT_EQ(client.cy, 3 * row + 1);
  auto height = [&](USHORT id) {
    SWP s{};
    WinQueryWindowPos(WinWindowFromID(w->frame_hwnd, id), &s);
    return s.cy;
  };
  for (USHORT shown : {5740, 5741, 5743, 5744, 5738, 5739}) EXPECT_EQ(height(shown), row) << shown;
  for (USHORT hidden : {5734, 5735, 5736, 5737}) EXPECT_EQ(height(hidden), 0) << hidden;
  EXPECT_EQ(failures(), "");
}

// Query Object on a class: Base Classes draws only the arcs' nodes, and the
// class alone when it has no base; Derived Classes from the class down.
TEST_F(GraphWindowTest, QueryObjectGraphsAndTheOneObjectFallback) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  // With `held`, a request runs while the dialog is up (as when a load
  // resets the window): the query waits for it and is carried out after it.
  auto query = [&](const std::string& node_name, const std::string& scope, bool held = false) {
    std::string key;
    for (auto& m : model_of(control(w)))
      if (m.what == "node" && m.fields["name"] == node_name) key = m.key;
    ASSERT_FALSE(key.empty()) << node_name;
    click_node(w, key);
    ASSERT_EQ(selected_name(w), node_name);
    bool taken = false;
    driver_.on_dialog(5842, [&taken, w, scope, held](HWND dlg) {
      bool ok = pick(dlg, 5844, scope);
      if (held) taken = w->begin_request();
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5845 : 5847), nullptr);
    });
    const std::string before = field(w, 5737);
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5772, 5774}));
    if (held) {
      idle();
      ASSERT_TRUE(taken);
      EXPECT_EQ(field(w, 5737), before);
      w->end_request();
    }
    ASSERT_TRUE(idle_until([&] { return !w->busy() && field(w, 5737).rfind(scope, 0) == 0; })) << field(w, 5737);
  };
  auto names = [&] {
    std::set<std::string> out;
    for (auto& m : model_of(control(w)))
      if (m.what == "node") out.insert(m.fields["name"]);
    return out;
  };
  query("Circle", "Base Classes");
  EXPECT_EQ(names(), (std::set<std::string>{"Circle", "Shape"}));
  EXPECT_EQ(field(w, 5735), "Circle - class");
  search(w, "Inheritance", "Expand All");
  query("Shape", "Base Classes");
  EXPECT_EQ(names(), (std::set<std::string>{"Shape"}));
  query("Shape", "Derived Classes");
  EXPECT_EQ(names(), (std::set<std::string>{"Shape", "Circle", "Square"}));
  query("Circle", "Base Classes", true);
  EXPECT_EQ(names(), (std::set<std::string>{"Circle", "Shape"}));
  EXPECT_EQ(field(w, 5735), "Circle - class");
}

// The fixture's inheritance and call graphs, collapsed arcs on and off, as
// the control draws them: display lists and images.
TEST_F(GraphWindowTest, DrawingsAsDisplayListsAndImages) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Inheritance", "Expand All");
  ASSERT_NE(w, nullptr);
  WinSetWindowPos(w->frame_hwnd, 0, 0, 0, 480, 360, SWP_SIZE);
  idle();
  auto shoot = [&](const std::string& name) {
    WinInvalidateRect(control(w), nullptr, FALSE);
    idle();
    std::string list;
    for (const pmtest::RecOp& op : pmtest::window_ops(control(w))) list += pmtest::format_op(op, false) + "\n";
    golden("graph_" + name + ".txt", list);
    const fs::path shot = dir_ / ("graph_" + name + ".png");
    ASSERT_TRUE(pmtest::save_window_png(control(w), shot.string()));
    golden("graph_" + name + ".png", read_text(shot));
    // The whole window, to look at when pictures are asked for.
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
      pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/browser_graph_" + name + ".png");
  };
  shoot("inheritance");
  search(w, "Calls", "Expand All");
  shoot("calls");
  search(w, "Calls", "Collapse All");
  shoot("calls_collapsed");
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5789}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  // The collapsed arcs end at the hidden callees' places below the root: a
  // new graph shows from the window's top, so they lie in the view (scrolled
  // down line by line until they do, should they not), and the picture shows
  // where they end.
  auto arcs_in_view = [&] {
    WinInvalidateRect(control(w), nullptr, FALSE);
    idle();
    RECTL r = {};
    WinQueryWindowRect(control(w), &r);
    int lines = 0;
    for (const pmtest::RecOp& op : pmtest::window_ops(control(w))) {
      if (op.kind != "line") continue;
      ++lines;
      for (const POINTL& p : op.pts)  // an arc's every point, bends included
        if (p.y < r.yBottom || p.y >= r.yTop) return false;
    }
    return lines > 0;
  };
  int scrolled = 0;
  for (; scrolled < 20 && !arcs_in_view(); ++scrolled) {
    WinSendMsg(w->client_hwnd, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_LINEDOWN));
    idle();
  }
  ASSERT_TRUE(arcs_in_view());
  shoot("calls_collapsed_arcs");
  for (; scrolled > 0; --scrolled) {
    WinSendMsg(w->client_hwnd, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_LINEUP));
    idle();
  }
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5782, 5789}));
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  shoot("calls_collapsed");
}

// Expands, zooms, keys and Finds while the worker builds and the main thread
// loads and unloads a file: everything settles, nothing is left waiting (the
// ThreadSanitizer build runs this too).
TEST_F(GraphWindowTest, RequestsWhileFilesLoadAndUnload) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Expand All");
  ASSERT_NE(w, nullptr);
  fs::copy_file(dir_ / "demo.tvl", dir_ / "second.tvl");
  const std::string second = (dir_ / "second.tvl").string();
  HWND control_client = windows(browser::kControlWindow)[0].window->client_hwnd;
  w->find_text = "p";
  auto burst = [&] {
    auto post = [&](USHORT id) {
      WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    };
    WinPostMsg(w->client_hwnd, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY | KC_CTRL, 1), MPFROM2SHORT(0, VK_HOME));
    for (USHORT id : {5787, 5822, 5820, 5788, 5823, 5816, 5786, 5825}) post(id);
    WinPostMsg(w->client_hwnd, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 1), MPFROM2SHORT(0, VK_RIGHT));
    post(5820);
  };
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, nullptr});
  for (int round = 0; round < 2; ++round) {
    driver_.on_file_dialog({7122, -1}, {DID_OK, {second}});
    WinPostMsg(control_client, WM_COMMAND, MPFROMSHORT(7027), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    burst();
    ASSERT_TRUE(idle_until([&] { return browser::known_file_count() == 2 && !w->busy(); })) << failures();
    burst();
    driver_.on_dialog(7112, [second](HWND dlg) {
      std::vector<std::string> items = list_items(WinWindowFromID(dlg, 7113));
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].find("second.tvl") != std::string::npos)
          WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr);
    });
    WinPostMsg(control_client, WM_COMMAND, MPFROMSHORT(7028), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    burst();
    // A copy of the same file shares its objects: unloading it may leave none.
    ASSERT_TRUE(idle_until([&] { return browser::known_file_count() < 2 && !w->busy(); })) << failures();
    if (browser::known_file_count() == 0) break;
    search(w, "Calls", "Expand All");
  }
  EXPECT_EQ(failures(), "");
}

// Zoom steps: In and Out stop at the ends; the slider's arm and the step
// convert at every range the slider may report.
TEST(GraphZoom, StepsAndSliderPositions) {
  struct Case {
    int from, in, out;
  } cases[] = {{0, 20, 0}, {15, 35, 0}, {20, 40, 0}, {179, 199, 159}, {190, 199, 170}, {199, 199, 179}};
  for (const Case& c : cases) {
    EXPECT_EQ(browser::zoom_in_step(c.from), c.in) << c.from;
    EXPECT_EQ(browser::zoom_out_step(c.from), c.out) << c.from;
  }
  for (LONG pos : {0, 5, 100}) EXPECT_EQ(browser::zoom_of_slider(pos, 1), 0);
  for (LONG range : {17, 200, 1000}) {
    EXPECT_EQ(browser::zoom_of_slider(0, range), 0);
    EXPECT_EQ(browser::zoom_of_slider(range - 1, range), 199);
    EXPECT_EQ(browser::slider_of_zoom(0, range), 0);
    EXPECT_EQ(browser::slider_of_zoom(199, range), range - 1);
    int last = -1;
    for (LONG pos = 0; pos < range; ++pos) {
      int step = browser::zoom_of_slider(pos, range);
      EXPECT_GE(step, last) << range << " " << pos;
      last = step;
      // The arm put at a step's position reads back as that step or the
      // next one the arm can show; never below it.
    }
    for (int step = 0; step <= 199; ++step) {
      LONG pos = browser::slider_of_zoom(step, range);
      EXPECT_GE(pos, 0);
      EXPECT_LT(pos, range);
      EXPECT_GE(browser::zoom_of_slider(pos, range), step) << range << " " << step;
      if (range >= 200) {
        EXPECT_EQ(browser::zoom_of_slider(pos, range), step) << range << " " << step;
      }
    }
  }
  // Positions a slider reports outside its range are taken at its ends.
  EXPECT_EQ(browser::zoom_of_slider(-3, 17), 0);
  EXPECT_EQ(browser::zoom_of_slider(400, 17), 199);
}

// Collapse All's roots from crafted rows: ids that are negative, not
// numbers or too large for any integer are compared as texts and never
// index or size anything; an arc marked "cycle" does not make its child a
// non-root.
TEST(GraphCollapse, RootsOfCraftedRows) {
  using browser::ArcRow;
  auto row = [](const char* p, const char* c, const char* color = "") {
    ArcRow r;
    r.pid = p;
    r.cid = c;
    r.color = color;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<ArcRow> rows;
    std::vector<std::string> roots;
  } cases[] = {
      {"plain tree", {row("1", "2"), row("1", "3"), row("2", "4")}, {"1"}},
      {"cycle back to the root", {row("1", "2"), row("2", "1", "cycle")}, {"1"}},
      {"a cycle arc does not count", {row("5", "6"), row("6", "5", "cycle"), row("7", "5")}, {"7"}},
      {"negative ids", {row("-5", "-6"), row("-7", "-5")}, {"-7"}},
      {"non-numeric ids", {row("abc", "x1"), row("", "abc")}, {""}},
      {"huge ids", {row("99999999999999999999999", "1"), row("4294967296", "99999999999999999999999")},
       {"4294967296"}},
      {"the colour compares exactly", {row("1", "2"), row("2", "1", "Cycle")}, {}},
      {"no rows", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::collapse_roots(c.rows), c.roots) << c.name;
}

// A graph as a person meets it after Expand All: it starts at the window's
// top left corner; every node out of view is reached by the frame's scroll
// bars' arrows; a node selected and then deselected looks as it did before;
// each label lies wholly inside its box and no arc crosses a label.
TEST_F(GraphWindowTest, ExpandAllShowsEveryNodeAsAPersonReachesAndReadsIt) {
  start({"demo.tvl"});
  browser::GraphWindow* w = show_graph("Calls", "Collapse All");
  ASSERT_NE(w, nullptr);
  HWND c = control(w);
  RECTL win{};
  WinQueryWindowRect(c, &win);
  auto window_rect = [&](ULONG node) {
    RECTL r{};
    WinSendMsg(c, VM_NODERECT, MPFROMLONG(node), MPFROMP(&r));
    POINTL lo{r.xLeft, r.yBottom}, hi{r.xRight, r.yTop};
    for (POINTL* p : {&lo, &hi}) {
      VOLMVIEW v{};
      v.flMask = VOLMV_CONVERT;
      v.pptl = p;
      WinSendMsg(c, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    }
    return RECTL{lo.x, lo.y, hi.x, hi.y};
  };
  auto nodes = [&] {
    std::vector<ULONG> out;
    for (const ModelLine& m : model_of(c))
      if (m.what == "node") out.push_back(node_of(w, m.key));
    return out;
  };
  std::vector<ULONG> roots = nodes();
  ASSERT_EQ(roots.size(), 1u);
  // The root stands near the top left corner.
  RECTL r = window_rect(roots[0]);
  EXPECT_LE(win.yTop - r.yTop, 40) << r.yTop;
  EXPECT_LE(r.xLeft - win.xLeft, 40) << r.xLeft;

  // What a node's label stands on, in the control's current picture.
  const std::string main_name = user_text(w, roots[0], 1);
  auto fill_under = [&](const std::string& label) {
    WinUpdateWindow(c);
    std::vector<pmtest::RecOp> ops = pmtest::window_ops(c);
    const pmtest::RecOp* under = pmtest::box_under_text(ops, label);
    return under ? pmtest::painted_color(*under) : LONG(-999);
  };
  const LONG collapsed = fill_under(main_name);
  click_node(w, user_text(w, roots[0], 0));
  ASSERT_EQ(selected_name(w), main_name);
  EXPECT_NE(fill_under(main_name), collapsed);  // the selected look

  // Expand All below the root.
  WinSetFocus(HWND_DESKTOP, c);
  driver_.key(VK_DOWN, KC_ALT);
  ASSERT_TRUE(idle_until([&] { return !w->busy(); }));
  std::vector<ULONG> all = nodes();
  ASSERT_GT(all.size(), 1u);
  driver_.key(VK_SPACE);
  idle();
  ASSERT_EQ(w->selected_node.load(), 0u);
  // Deselected, with nothing hidden below it: as a node never selected.
  std::string leaf;
  for (ULONG n : all) {
    VOLMUSERDATA mark{3, 0, nullptr};
    WinSendMsg(c, NET_QUERYUSERDATA, MPFROMLONG(n), MPFROMP(&mark));
    if (n != roots[0] && !mark.pValue) leaf = user_text(w, n, 1);
  }
  ASSERT_FALSE(leaf.empty());
  EXPECT_EQ(fill_under(main_name), fill_under(leaf));

  // Labels inside their boxes, arcs clear of labels: text extents by the
  // control's font.
  WinUpdateWindow(c);
  std::vector<pmtest::RecOp> ops = pmtest::window_ops(c);
  HPS hps = WinGetPS(c);
  std::vector<RECTL> labels;
  for (const pmtest::RecOp& t : pmtest::ops_of_kind(ops, "text")) {
    POINTL box[TXTBOX_COUNT];
    ASSERT_TRUE(GpiQueryTextBox(hps, LONG(t.text.size()), const_cast<PCH>(t.text.c_str()), TXTBOX_COUNT, box));
    RECTL e{t.pts[0].x + box[TXTBOX_BOTTOMLEFT].x, t.pts[0].y + box[TXTBOX_BOTTOMLEFT].y,
            t.pts[0].x + box[TXTBOX_TOPRIGHT].x, t.pts[0].y + box[TXTBOX_TOPRIGHT].y};
    const pmtest::RecOp* under = pmtest::box_under_text(ops, t.text);
    ASSERT_NE(under, nullptr) << t.text;
    RECTL b = pmtest::extent(*under);
    EXPECT_TRUE(e.xLeft > b.xLeft && e.xRight < b.xRight && e.yBottom > b.yBottom && e.yTop < b.yTop)
        << t.text << " (" << e.xLeft << "," << e.yBottom << ")-(" << e.xRight << "," << e.yTop << ") in box ("
        << b.xLeft << "," << b.yBottom << ")-(" << b.xRight << "," << b.yTop << ")";
    labels.push_back(e);
  }
  WinReleasePS(hps);
  for (const pmtest::RecOp& l : pmtest::ops_of_kind(ops, "line")) {
    // Sampled along the line, a point every pel.
    const POINTL a = l.pts[0], b = l.pts[1];
    const LONG steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (LONG i = 0; i <= steps; ++i) {
      const double t = steps ? double(i) / steps : 0;
      const LONG x = LONG(a.x + (b.x - a.x) * t), y = LONG(a.y + (b.y - a.y) * t);
      for (const RECTL& e : labels)
        ASSERT_FALSE(x >= e.xLeft && x < e.xRight && y >= e.yBottom && y < e.yTop)
            << "line (" << a.x << "," << a.y << ")-(" << b.x << "," << b.y << ") crosses a label at " << x << ","
            << y;
    }
  }

  // The window made small, so that the graph no longer fits: every node is
  // reached with the bars' arrows, as a person clicks them.
  ASSERT_TRUE(driver_.resize(w->frame_hwnd, 260, 260));
  idle();
  WinQueryWindowRect(c, &win);
  HWND vbar = WinWindowFromID(w->frame_hwnd, FID_VERTSCROLL), hbar = WinWindowFromID(w->frame_hwnd, FID_HORZSCROLL);
  auto in_view = [&](ULONG n) {
    RECTL e = window_rect(n);
    return e.xLeft >= win.xLeft && e.xRight <= win.xRight && e.yBottom >= win.yBottom && e.yTop <= win.yTop;
  };
  auto arrow = [&](HWND bar, bool far_end) {
    RECTL br{};
    WinQueryWindowRect(bar, &br);
    const bool vertical = bar == vbar;
    POINTL p{vertical ? (br.xLeft + br.xRight) / 2 : (far_end ? br.xRight - 4 : br.xLeft + 4),
             vertical ? (far_end ? br.yBottom + 4 : br.yTop - 4) : (br.yBottom + br.yTop) / 2};
    WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
    driver_.click(p.x, p.y);
    idle();
  };
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](ULONG n) { return !in_view(n); }))
      << "the small window shows every node";
  // Pictures to look at when they are asked for.
  const char* shots = std::getenv("TOOLSET_SHOTS_DIR");
  if (shots) pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/browser_graph_small_window.png");
  for (ULONG n : all) {
    SCOPED_TRACE(user_text(w, n, 1));
    for (int i = 0; i < 100 && !in_view(n); ++i) {
      RECTL e = window_rect(n);
      if (e.yBottom < win.yBottom) arrow(vbar, true);
      else if (e.yTop > win.yTop) arrow(vbar, false);
      else if (e.xRight > win.xRight) arrow(hbar, true);
      else arrow(hbar, false);
    }
    EXPECT_TRUE(in_view(n));
  }
  if (shots) pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/browser_graph_scrolled.png");
}

}  // namespace
}  // namespace ktvltest
