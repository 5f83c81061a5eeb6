// A walk of the Browser Control window's View menu against a model of it:
// every sequence of three actions (the layouts Horizontal, Vertical and
// Hierarchical, the styles Invisible, Flowed and Lines, and the menu's
// refresh that a load or an unload brings), a style only when the menu
// offers it, each sequence from where the one before left the window. The model
// keeps the style choices each layout remembers and says which items are
// checked and offered, which container shows the windows and with what view.
// CTest runs a slice; KTVL_WALK=all runs every sequence (`make walk-ktvl-ui`).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

constexpr USHORT kLayouts[3] = {7034, 7035, 7036};  // Horizontal, Vertical, Hierarchical
constexpr USHORT kStyles[3] = {7040, 7041, 7042};   // Invisible, Flowed, Lines
constexpr int kActs = 7;                            // three layouts, three styles, a refresh
const char* act_name(int a) {
  static const char* names[] = {"Horizontal", "Vertical", "Hierarchical", "Invisible", "Flowed", "Lines", "refresh"};
  return names[a];
}

// What the user is told the View menu does.
struct ViewModel {
  int layout = 0;  // 0 Horizontal, 1 Vertical, 2 Hierarchical
  std::array<std::array<bool, 3>, 3> memory{{{false, false, false}, {false, true, false}, {true, false, true}}};
  std::array<bool, 3> style{false, false, false};
  std::array<bool, 3> offered{false, false, false};  // Invisible, Flowed, Lines

  void choose_layout(int l) {
    layout = l;
    style = memory[l];
    if (l == 0) offered = {false, false, false};
    if (l == 1) offered = {true, true, false};
    if (l == 2) offered = {true, false, true};
  }
  void flip(int s) {
    style[s] = !style[s];
    memory[layout] = style;
  }
  // A disable and enable of the menu: Flowed with Vertical; Lines and
  // Invisible with Hierarchical.
  void refresh() { offered = {layout == 2, layout == 1, layout == 2}; }
  ULONG attributes() const {
    ULONG a = style[0] ? CV_TEXT : layout == 1 ? CV_NAME : CV_ICON;
    if (style[1]) a |= CV_FLOW;
    if (layout == 2) a |= CV_TREE;
    if (!style[0]) a |= CA_DRAWICON;
    if (style[2]) a |= CA_TREELINE;
    return a;
  }
};

class ControlViewWalk : public Program {
 protected:
  browser::BrowserWindow* c_ = nullptr;
  HWND flat_ = 0, tree_ = 0;
  ViewModel m_;
  std::string differences_;

  // The two containers among the client's children (its popup menus are
  // children too), the one on top first.
  std::vector<HWND> containers() const {
    std::vector<HWND> out;
    HENUM e = WinBeginEnumWindows(c_->client_hwnd);
    for (HWND h = WinGetNextWindow(e); h; h = WinGetNextWindow(e)) {
      char cls[16] = {};
      WinQueryClassName(h, sizeof cls, cls);
      if (std::string(cls) == "#37") out.push_back(h);
    }
    WinEndEnumWindows(e);
    return out;
  }
  HWND top_child() const {
    std::vector<HWND> c = containers();
    return c.empty() ? 0 : c[0];
  }
  ULONG view_of(HWND cnr) const {
    CNRINFO info{};
    WinSendMsg(cnr, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info));
    return info.flWindowAttr;
  }
  void act(int a) {
    if (a == 6) {
      m_.refresh();
      WinSendMsg(c_->client_hwnd, WM_NULL, nullptr, nullptr);
      c_->disable_menu();
      c_->enable_menu();
      idle();
      return;
    }
    if (a < 3) {
      m_.choose_layout(a);
      EXPECT_TRUE(driver_.menu(c_->frame_hwnd, {7030, 7033, kLayouts[a]}));
    } else {
      const int s = a - 3;
      const bool chosen = driver_.menu(c_->frame_hwnd, {7030, 7039, kStyles[s]});
      differ(act_name(a), chosen, m_.offered[s]);
      if (m_.offered[s]) m_.flip(s);
    }
    idle();
  }
  void check() {
    for (int l = 0; l < 3; ++l) differ(act_name(l), c_->item_checked(kLayouts[l]), m_.layout == l);
    for (int s = 0; s < 3; ++s) {
      differ((std::string(act_name(3 + s)) + " checked").c_str(), c_->item_checked(kStyles[s]), m_.style[s]);
      differ((std::string(act_name(3 + s)) + " offered").c_str(), c_->item_enabled(kStyles[s]), m_.offered[s]);
    }
    const HWND shown = m_.layout == 2 ? tree_ : flat_;
    differ("the container on top", top_child() == shown, true);
    differ("its view", view_of(shown), m_.attributes());
  }
  template <typename T>
  void differ(const std::string& what, const T& is, const T& model) {
    if (is == model) return;
    std::ostringstream line;
    line << "  " << what << ": " << is << ", the model: " << model << "\n";
    differences_ += line.str();
  }
};

TEST_F(ControlViewWalk, EverySequenceOfThreeAgainstTheModel) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  c_ = windows(browser::kControlWindow)[0].window;
  ASSERT_NE(c_, nullptr);
  ASSERT_TRUE(idle_until([this] { return !c_->busy(); }));
  // Horizontal at start: the flat container is on top.
  std::vector<HWND> both = containers();
  ASSERT_EQ(both.size(), 2u);
  flat_ = both[0];
  tree_ = both[1];
  check();
  ASSERT_EQ(differences_, "") << "at start";

  // Every sequence of three (four in the whole walk), one after the other:
  // each starts where the one before left the window and the model.
  const int length = whole_walk() ? 4 : 3;
  int total = 1;
  for (int i = 0; i < length; ++i) total *= kActs;
  int walked = 0, differing = 0;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    if (!whole_walk() && n % 13 != 0) continue;
    std::vector<int> seq(length);
    for (int i = length - 1, code = n; i >= 0; --i, code /= kActs) seq[i] = code % kActs;
    std::string name;
    for (int a : seq) name += std::string(name.empty() ? "" : ", ") + act_name(a);
    differences_.clear();
    for (int a : seq) {
      act(a);
      check();
      if (!differences_.empty()) break;
    }
    ++walked;
    if (differences_.empty()) continue;
    if (++differing <= 5) shown += name + ":\n" + differences_;
    // The model takes the window's state again.
    for (int l = 0; l < 3; ++l)
      if (c_->item_checked(kLayouts[l])) m_.layout = l;
    for (int s = 0; s < 3; ++s) {
      m_.style[s] = c_->item_checked(kStyles[s]);
      m_.offered[s] = c_->item_enabled(kStyles[s]);
    }
    m_.memory[m_.layout] = m_.style;
  }
  std::printf("[  WALKED  ] %d sequences, %d differ from the model, %.0f s\n", walked, differing,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
