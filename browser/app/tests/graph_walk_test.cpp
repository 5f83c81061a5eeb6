// A walk of the Graph window's user sequences against a model of the window:
// every sequence of three actions (the arrow keys, Home, End, Ctrl+Home,
// Ctrl+End, Space, Find with and without Wrap Around, Find Next, Zoom In and
// Out, a change of orientation, Collapse All and Expand below the selection,
// Collapsed Arcs, Reset) on three graphs of the fixture. The model takes the
// rows the window read and the node positions the control holds, and says
// from them which node each move or Find selects, which nodes a Collapse All
// or an Expand leaves in the graph and which ghost ends Collapsed Arcs draws,
// the zoom step, the Selection and Size fields, which commands are offered
// and when "not found" is told. A sequence starts from a fresh Search
// Database when the one before changed the graph, else from Space; the
// orientation, Collapsed Arcs, the zoom step and the find text, wrap and case
// carry over, so a sequence also reads what the one before recorded.
// CTest runs a slice; KTVL_WALK=all runs every sequence (`make walk-ktvl-ui`).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "app/graph_window.h"
#include "ktvl_fixture.h"
#include "volm.h"

namespace ktvltest {
namespace {

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

enum class Act { right, left, up, down, home, end, ctrl_home, ctrl_end, space, find_wrap, find_nowrap, find_next,
                 zoom_in, zoom_out, flip, collapse_all, expand, collapsed_arcs, reset };
constexpr int kActs = 19;
const char* act_name(Act a) {
  static const char* names[] = {"Right",     "Left",          "Up",        "Down",       "Home",     "End",
                                "Ctrl+Home", "Ctrl+End",      "Space",     "Find wrap",  "Find no wrap",
                                "Find Next", "Zoom In",       "Zoom Out",  "orientation", "Collapse All",
                                "Expand",    "Collapsed Arcs", "Reset"};
  return names[static_cast<int>(a)];
}

struct Pos {
  LONG x = 0, y = 0;
};

// What the user is told the Graph window does.
struct GraphModel {
  std::vector<browser::ArcRow> rows;
  std::vector<browser::GraphWindow::RootRow> roots;
  std::set<std::string> present;      // keys of the nodes shown
  std::set<std::string> ghosts;       // keys of the ghost ends (nodes kept but not shown)
  std::set<std::string> marked;       // nodes with children not shown
  bool collapsed = false;             // the Collapsed Arcs item
  std::map<std::string, Pos> pos;     // their positions in the control
  bool vertical = true;
  std::string selected;               // key, "" for none
  std::string find_text;
  bool find_wrap = true, find_case = true;
  int zoom = 0;
  int not_found = 0;

  Pos at(const std::string& id) const {
    auto p = pos.find(id);
    return present.count(id) && p != pos.end() ? p->second : Pos{};
  }
  LONG L(const std::string& id) const { return vertical ? at(id).y : -at(id).x; }
  LONG O(const std::string& id) const { return vertical ? at(id).x : -at(id).y; }

  // Nodes not shown are passed over by what the control says of them, not
  // by a zero position: a shown node may sit at coordinate 0.
  std::vector<std::string> layer_candidates() const {
    std::vector<std::string> out;
    for (auto& r : roots) out.push_back(r.id);
    for (auto& r : rows) out.push_back(r.cid);
    return out;
  }
  std::string first_node() const {
    std::string choice;
    for (auto& r : roots)
      if (present.count(r.id) && (choice.empty() || O(r.id) < O(choice))) choice = r.id;
    for (auto& r : rows) {
      if (!present.count(r.pid)) continue;
      if (choice.empty() || L(r.pid) > L(choice) || (L(r.pid) == L(choice) && O(r.pid) < O(choice))) choice = r.pid;
    }
    return choice;
  }
  // The move of one key; "" when it finds nothing (the selection stays).
  std::string move(Act a) const {
    const std::string& s = selected;
    if (a == Act::ctrl_end) {
      std::string best;
      for (auto& c : layer_candidates()) {
        if (!present.count(c)) continue;
        if (best.empty() || L(c) < L(best) || (L(c) == L(best) && O(c) > O(best))) best = c;
      }
      return best;
    }
    if (s.empty() || a == Act::ctrl_home) return first_node();
    std::string best;
    if (a == Act::right || a == Act::left || a == Act::home || a == Act::end) {
      std::vector<std::string> layer;
      for (auto& c : layer_candidates())
        if (present.count(c) && L(c) == L(s)) layer.push_back(c);
      auto pick = [&](auto better, auto keep) {
        std::string b;
        for (auto& c : layer)
          if (keep(c) && (b.empty() || better(c, b))) b = c;
        return b;
      };
      auto smaller = [&](const std::string& c, const std::string& b) { return O(c) < O(b); };
      auto larger = [&](const std::string& c, const std::string& b) { return O(c) > O(b); };
      auto any = [](const std::string&) { return true; };
      if (a == Act::right) {
        best = pick(smaller, [&](const std::string& c) { return O(c) > O(s); });
        if (best.empty()) best = pick(smaller, any);
      } else if (a == Act::left) {
        best = pick(larger, [&](const std::string& c) { return O(c) < O(s); });
        if (best.empty()) best = pick(larger, any);
      } else if (a == Act::home) {
        best = pick(smaller, any);
      } else {
        best = pick(larger, any);
      }
      return best;
    }
    if (a == Act::up) {  // parent layer
      for (auto& r : rows) {
        if (r.cid != s || !present.count(r.pid) || !(L(r.pid) > L(s))) continue;
        if (best.empty() || L(r.pid) < L(best) || (L(r.pid) == L(best) && O(r.pid) < O(best))) best = r.pid;
      }
      return best;
    }
    if (a == Act::down) {  // child layer
      for (auto& r : rows) {
        if (r.pid != s || !present.count(r.cid) || !(L(r.cid) < L(s))) continue;
        if (best.empty() || L(r.cid) > L(best) || (L(r.cid) == L(best) && O(r.cid) < O(best))) best = r.cid;
      }
      return best;
    }
    return "";
  }
  static std::string upper(std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  }
  // Find Next: the next match in reading order, else the first unless the
  // search may not wrap; "" and a box when nothing is chosen.
  void find() {
    if (find_text.empty()) return;
    const std::string needle = find_case ? find_text : upper(find_text);
    std::vector<std::string> cands;
    auto consider = [&](const std::string& id, const std::string& name) {
      if ((find_case ? name : upper(name)).find(needle) != std::string::npos && present.count(id)) cands.push_back(id);
    };
    for (auto& r : rows) consider(r.cid, r.cname);
    for (auto& r : roots) consider(r.id, r.name);
    auto earlier = [&](const std::string& a, const std::string& b) {
      return L(a) > L(b) || (L(a) == L(b) && O(a) < O(b));
    };
    std::string first, next;
    for (auto& c : cands) {
      if (first.empty() || earlier(c, first)) first = c;
      if (!selected.empty() && earlier(selected, c) && (next.empty() || earlier(c, next))) next = c;
    }
    if (!next.empty()) {
      selected = next;
    } else if (first.empty() || (!selected.empty() && !find_wrap)) {
      ++not_found;
    } else {
      selected = first;
    }
  }
  // The nodes below the selection: Collapse All and Expand, then the
  // creation and mark passes; a node is made (shown, its mark cleared),
  // made a ghost end (kept, not shown), deleted or marked as having
  // children not shown.
  void make(const std::string& id) {
    present.insert(id);
    ghosts.erase(id);
    marked.erase(id);
  }
  void ghost(const std::string& id) {
    present.erase(id);
    ghosts.insert(id);
  }
  void drop(const std::string& id) {
    present.erase(id);
    ghosts.erase(id);
    marked.erase(id);
  }
  LONG layer_of_node(const std::string& id) const {
    auto p = pos.find(id);
    const bool exists = present.count(id) || ghosts.count(id);
    if (!exists || p == pos.end()) return 0;
    return vertical ? p->second.y : -p->second.x;
  }
  void below(bool collapse_all) {
    std::set<std::string> shown;
    if (collapse_all) {
      shown.insert(selected);
      for (bool grew = true; grew;) {
        grew = false;
        for (auto& r : rows)
          if (shown.count(r.pid) && shown.insert(r.cid).second) grew = true;
      }
      const LONG sel = layer_of_node(selected);
      for (auto& r : rows) {
        if (shown.count(r.pid) && layer_of_node(r.pid) < sel) drop(r.pid);
        if (shown.count(r.cid) && layer_of_node(r.cid) < sel) drop(r.cid);
      }
      shown.clear();
      for (auto& r : rows) {
        if (present.count(r.pid)) shown.insert(r.pid);
        if (present.count(r.cid)) shown.insert(r.cid);
      }
    } else {
      for (auto& r : rows) {
        if (present.count(r.pid)) shown.insert(r.pid);
        if (present.count(r.cid) || r.pid == selected) shown.insert(r.cid);
      }
    }
    for (auto& r : rows) {
      if (!shown.count(r.pid)) continue;
      make(r.pid);
      if (shown.count(r.cid)) make(r.cid);
    }
    for (auto& r : rows) {
      if (!shown.count(r.pid) || shown.count(r.cid)) continue;
      marked.insert(r.pid);
      if (collapsed) {
        make(r.cid);
        ghost(r.cid);
      }
    }
  }
  // Collapsed Arcs switched: ghost ends drawn for the marked nodes' children
  // not shown, or taken away again.
  void toggle_collapsed() {
    collapsed = !collapsed;
    for (auto& r : rows) {
      if (!marked.count(r.pid)) continue;
      if (collapsed) {
        if (!present.count(r.cid)) {
          make(r.cid);
          ghost(r.cid);
        }
      } else if (ghosts.count(r.cid)) {
        drop(r.cid);
      }
    }
  }
};

class GraphWalk : public Program, public ::testing::WithParamInterface<const char*> {
 protected:
  HWND control() const { return WinWindowFromID(w_->client_hwnd, browser::kGraphControlId); }
  std::string field(USHORT id) const { return window_text(WinWindowFromID(w_->frame_hwnd, id)); }
  bool command(std::vector<USHORT> path) {
    const bool chosen = driver_.menu(w_->frame_hwnd, path);
    if (chosen) {
      EXPECT_TRUE(idle_until([this] { return !w_->busy(); })) << failures();
    }
    return chosen;
  }
  void post(USHORT id) {
    WinPostMsg(w_->client_hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();
    EXPECT_TRUE(idle_until([this] { return !w_->busy(); })) << failures();
  }
  void key(USHORT vk, USHORT mods = 0) {
    WinSetFocus(HWND_DESKTOP, control());
    idle();
    driver_.key(vk, mods);
    idle();
  }
  ULONG node_of(const std::string& key) const {
    return LONGFROMMR(WinSendMsg(control(), VM_FINDKEY, nullptr, MPFROMP(const_cast<char*>(key.c_str()))));
  }
  std::string key_of(ULONG node) const {
    VOLMUSERDATA u{0, 0, nullptr};
    WinSendMsg(control(), NET_QUERYUSERDATA, MPFROMLONG(node), MPFROMP(&u));
    return u.pValue ? static_cast<const char*>(u.pValue) : "?";
  }
  int control_zoom() const {
    VOLMVIEW v{};
    v.flMask = VOLMV_ZOOM;
    WinSendMsg(control(), VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return v.usZoom;
  }
  // The real nodes in the control (the ghost ends into `ghosts`), and the
  // positions of both into the model.
  std::set<std::string> real_nodes(std::set<std::string>* ghosts = nullptr) {
    std::set<std::string> out;
    ULONG n = volmDescribe(control(), nullptr, 0);
    std::string text(n + 1, '\0');
    volmDescribe(control(), text.data(), n + 1);
    std::istringstream lines(text.c_str());
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string what, key;
      words >> what >> key;
      if (what != "node") continue;
      const ULONG node = node_of(key);
      ULONG flags = 0;
      WinSendMsg(control(), VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
      LONG p[2] = {0, 0};
      WinSendMsg(control(), VM_POSITION, MPFROMLONG(node), MPFROMP(p));
      m_.pos[key] = {p[0], p[1]};
      if (flags & 1)
        out.insert(key);
      else if (ghosts)
        ghosts->insert(key);
    }
    return out;
  }
  std::string label(const std::string& id) const {
    for (auto& r : m_.roots)
      if (r.id == id) return r.name + " - " + r.kind;
    for (auto& r : m_.rows) {
      if (r.cid == id) return r.cname + " - " + r.ckind;
      if (r.pid == id) return r.pname + " - " + r.pkind;
    }
    return "?";
  }

  void act(Act a) {
    switch (a) {
      case Act::right: case Act::left: case Act::up: case Act::down:
      case Act::home: case Act::end: case Act::ctrl_home: case Act::ctrl_end: {
        // Up and Down move between layers in a vertical layout, within one in a horizontal one.
        static const std::map<Act, std::pair<USHORT, USHORT>> keys = {
            {Act::right, {VK_RIGHT, VK_DOWN}}, {Act::left, {VK_LEFT, VK_UP}}, {Act::up, {VK_UP, VK_LEFT}},
            {Act::down, {VK_DOWN, VK_RIGHT}},  {Act::home, {VK_HOME, VK_HOME}}, {Act::end, {VK_END, VK_END}},
            {Act::ctrl_home, {VK_HOME, VK_HOME}}, {Act::ctrl_end, {VK_END, VK_END}}};
        const auto [vk_vertical, vk_horizontal] = keys.at(a);
        const USHORT mods = a == Act::ctrl_home || a == Act::ctrl_end ? KC_CTRL : 0;
        if (a == Act::ctrl_home) m_.selected.clear();
        const std::string chosen = m_.move(a);
        if (!chosen.empty()) m_.selected = chosen;
        key(m_.vertical ? vk_vertical : vk_horizontal, mods);
        return;
      }
      case Act::space:
        m_.selected.clear();
        key(VK_SPACE);
        return;
      case Act::find_wrap:
      case Act::find_nowrap: {
        const bool offered = !m_.present.empty();
        differ("Find offered", w_->item_enabled(5819), offered);
        if (!offered) return;
        m_.find_text = "e";
        m_.find_wrap = a == Act::find_wrap;
        m_.find_case = false;
        driver_.on_dialog(5882, [wrap = m_.find_wrap](HWND dlg) {
          WinSetDlgItemText(dlg, 5884, "e");
          WinSendDlgItemMsg(dlg, 5888, BM_SETCHECK, MPFROMSHORT(wrap), nullptr);
          WinSendDlgItemMsg(dlg, 5889, BM_SETCHECK, MPFROMSHORT(0), nullptr);
          WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5885), nullptr);
        });
        if (command({5818, 5819})) m_.find();
        return;
      }
      case Act::find_next: {
        const bool offered = !m_.present.empty() && !m_.find_text.empty();
        differ("Find Next offered", w_->item_enabled(5820), offered);
        if (offered && command({5818, 5820})) m_.find();
        return;
      }
      case Act::zoom_in:
        m_.zoom = std::min(199, m_.zoom + 20);
        post(5822);
        return;
      case Act::zoom_out:
        m_.zoom = std::max(0, m_.zoom - 20);
        post(5823);
        return;
      case Act::flip:
        m_.vertical = !m_.vertical;
        ASSERT_TRUE(command({5782, 5790, USHORT(m_.vertical ? 5791 : 5792)}));
        return;
      case Act::collapse_all:
      case Act::expand: {
        const bool offered = !m_.selected.empty();
        differ(a == Act::expand ? "Expand offered" : "Collapse All offered",
               w_->item_enabled(a == Act::expand ? 5786 : 5788), offered);
        if (!offered) return;
        m_.below(a == Act::collapse_all);
        changed_ = true;
        post(a == Act::expand ? 5786 : 5788);
        return;
      }
      case Act::collapsed_arcs:
        m_.toggle_collapsed();
        changed_ = true;
        post(5789);
        return;
      case Act::reset:
        // The graph emptied and the graph query's rows forgotten; the
        // roots query keeps its rows, none of them shown.
        m_.present.clear();
        m_.ghosts.clear();
        m_.marked.clear();
        m_.rows.clear();
        m_.selected.clear();
        changed_ = true;
        post(5817);
        return;
    }
  }

  // The window shows what the model says; the model then takes the
  // control's positions, which a layout may have changed.
  void check() {
    std::set<std::string> ghosts;
    const std::set<std::string> real = real_nodes(&ghosts);
    auto keys = [](const std::set<std::string>& set) {
      std::string out;
      for (auto& k : set) out += k + " ";
      return out;
    };
    differ("the nodes shown", keys(real), keys(m_.present));
    differ("the ghost ends", keys(ghosts), keys(m_.ghosts));
    const ULONG sel = w_->selected_node.load();
    differ("the node selected", sel ? key_of(sel) : std::string(), m_.selected);
    differ("the Selection field", field(5744), m_.selected.empty() ? std::string("<None>") : label(m_.selected));
    // The control counts the nodes it draws: ghost ends are drawn as the
    // ends of their arcs only.
    const size_t n = real.size();
    differ("the Size field", field(5739), std::to_string(n) + (n == 1 ? " node" : " nodes"));
    differ("the zoom step", w_->zoom_level.load(), m_.zoom);
    differ("the control's zoom step", control_zoom(), m_.zoom);
    differ("the orientation", w_->orientation_vertical(), m_.vertical);
    differ("the boxes saying a text was not found", box_count("was not found"), m_.not_found);
    m_.present = real;
    m_.ghosts = ghosts;
  }
  template <typename T>
  void differ(const char* what, const T& is, const T& model) {
    if (is == model) return;
    std::ostringstream line;
    line << "  " << what << ": " << is << ", the model: " << model << "\n";
    differences_ += line.str();
  }

  browser::GraphWindow* w_ = nullptr;
  GraphModel m_;
  std::string differences_;
  bool changed_ = false;
};

TEST_P(GraphWalk, EverySequenceOfThreeAgainstTheModel) {
  const std::string scope = GetParam();
  driver_.on_dialog(5862, [scope](HWND dlg) {
    bool ok = pick(dlg, 5864, scope);
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5872), nullptr);
    ok = ok && pick(dlg, 5864, "Expand All");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5865 : 5867), nullptr);
  });
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kGraphWindow)[0];
  w_ = dynamic_cast<browser::GraphWindow*>(slot.window);
  ASSERT_NE(w_, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([this] { return w_->query_scope.load() != 0 && !w_->busy(); })) << failures();

  const int total = kActs * kActs * kActs;
  // KTVL_WALK_ONLY=N walks sequence N alone (as numbered in the whole walk).
  const int only = std::getenv("KTVL_WALK_ONLY") ? std::atoi(std::getenv("KTVL_WALK_ONLY")) : -1;
  int walked = 0, differing = 0;
  std::map<std::string, int> first_differs_at;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    // The slice also walks the sequences that once differed: Up to a parent
    // at coordinate 0 (Right, Down, Up), and the Size field beside ghost
    // ends (Right, Collapse All, Collapsed Arcs; Collapsed Arcs, Right,
    // Collapse All).
    const bool differed_once = n == 59 || n == 302 || n == 6152;
    if (only >= 0 ? n != only : !whole_walk() && n % 2917 != 0 && !differed_once) continue;
    const Act seq[3] = {static_cast<Act>(n / (kActs * kActs)), static_cast<Act>(n / kActs % kActs),
                        static_cast<Act>(n % kActs)};
    std::string name;
    for (Act a : seq) name += std::string(name.empty() ? "" : ", ") + act_name(a);
    // A fresh search when the sequence before changed the graph, else the
    // selection cleared with Space; the orientation, the zoom step and the
    // find settings stay.
    if (changed_ || !walked) {
      ASSERT_TRUE(command({5772, 5773})) << name << failures();
      GraphModel kept = m_;
      m_ = GraphModel{};
      m_.vertical = walked ? kept.vertical : w_->orientation_vertical();
      m_.find_text = kept.find_text;
      m_.find_wrap = kept.find_wrap;
      m_.find_case = kept.find_case;
      m_.collapsed = kept.collapsed;
      m_.rows = w_->arc_rows;
      m_.roots = w_->root_rows;
      m_.zoom = w_->zoom_level.load();
      m_.present = real_nodes(&m_.ghosts);
      changed_ = false;
    } else {
      act(Act::space);
    }
    m_.not_found = box_count("was not found");
    ASSERT_GT(m_.present.size(), 2u);
    differences_.clear();
    check();
    ASSERT_EQ(differences_, "") << "before " << name;
    ++walked;
    for (Act a : seq) {
      act(a);
      check();
      if (differences_.empty()) continue;
      ++differing;
      ++first_differs_at[act_name(a)];
      changed_ = true;  // the next sequence starts from a fresh search
      if (differing <= 5) {
        shown += name + " (" + std::to_string(n) + "), after " + act_name(a) + ":\n" + differences_ + "  positions:";
        for (auto& [key, p] : m_.pos) shown += " " + key + "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
        shown += m_.vertical ? " vertical\n" : " horizontal\n";
      }
      break;
    }
  }
  std::string counts;
  for (const auto& [action, count] : first_differs_at) counts += " " + action + " " + std::to_string(count);
  std::printf("[  WALKED  ] %d sequences, %d differ from the model%s, %.0f s\n", walked, differing,
              counts.empty() ? "" : (" (first at:" + counts + ")").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  EXPECT_EQ(failures(), "");
}

std::vector<const char*> graph_cases() {
  if (whole_walk()) return {"Calls", "Inheritance", "Includes"};
  return {"Calls"};
}
std::string graph_case_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Graphs, GraphWalk, ::testing::ValuesIn(graph_cases()), graph_case_name);

}  // namespace
}  // namespace ktvltest
