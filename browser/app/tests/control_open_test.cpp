// The Control window's Database, Open commands in-process: each one, from
// the menu or its accelerator, opens a new shown window of its kind, however
// many came before it.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

// Every registered window: "title control_state open_flags" lines.
std::string slot_lines() {
  std::string out;
  for (const browser::RegistrySlot& s : browser::registry::slots())
    out += s.long_title + " " + std::to_string(s.control_state) + " " + std::to_string(s.open_flags) + "\n";
  return out;
}

class ControlOpen : public Program {
 protected:
  // Opens List, Graph and Text windows from the Control window by the menu
  // and by the accelerators, each kind after the others, twice over: every
  // command adds one shown window, the next number of its kind. A new window
  // asks for a search at once only when a file is loaded (no query yet):
  // cancelled.
  void open_each_kind_four_times(bool loaded) {
    std::vector<std::string> searches;
    for (auto [dialog, cancel, kind] : {std::tuple{5084, 5089, "List"}, std::tuple{5862, 5867, "Graph"},
                                        std::tuple{6620, 6625, "Text"}})
      driver_.on_dialog(dialog, [&searches, cancel = cancel, kind = kind](HWND dlg) {
        searches.push_back(kind);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(cancel), nullptr);
      });
    // With nothing loaded the Control window offers its Load dialog first.
    if (!loaded) driver_.on_file_dialog({7122, -1}, {DID_CANCEL, {}});
    start(loaded ? std::vector<std::string>{"demo.tvl"} : std::vector<std::string>{});
    ASSERT_TRUE(started_up()) << failures();
    ASSERT_EQ(browser::known_file_count(), loaded ? 1u : 0u);
    // The start-up's three hidden windows are all listed before the first command.
    ASSERT_TRUE(idle_until([] {
      int listed = 0;
      for (const browser::RegistrySlot& s : browser::registry::slots())
        if (s.kind != browser::kControlWindow && s.control_state == 2) ++listed;
      return listed == 3;
    })) << failures();
    browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;

    struct Case {
      int kind;
      const char* label;
      USHORT item;      // Database, Open, item
      const char* key;  // its accelerator
    };
    const Case cases[] = {
        {browser::kListWindow, "List", 7025, "ctrl+l"},
        {browser::kGraphWindow, "Graph", 7024, "ctrl+g"},
        {browser::kTextWindow, "Text", 7026, "ctrl+t"},
    };
    int number[3] = {1, 1, 1};
    for (int round = 0; round < 2; ++round) {
      for (bool by_key : {false, true}) {
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.label) + (by_key ? " by " + std::string(c.key) : " by the menu") +
                       ", round " + std::to_string(round));
          size_t before = windows(c.kind).size();
          size_t asked = searches.size();
          if (by_key) {
            // The last window opened is the active one: the Control window comes forward first.
            WinSetWindowPos(control->frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE | SWP_ZORDER);
            idle();
            USHORT vkey = 0, mods = 0;
            char ch = 0;
            ASSERT_TRUE(pmtest::script_key(c.key, vkey, ch, mods));
            driver_.chr(ch, mods);
          } else {
            ASSERT_TRUE(driver_.menu(control->frame_hwnd, {7020, 7023, c.item}));
          }
          std::string title = std::string("Browser ") + c.label + ":" + std::to_string(++number[c.kind]);
          ASSERT_TRUE(idle_until([&] {
            for (const browser::RegistrySlot& s : windows(c.kind))
              if (s.long_title == title && s.control_state == 2) return true;
            return false;
          })) << title << "\n" << failures() << slot_lines();
          auto now = windows(c.kind);
          ASSERT_EQ(now.size(), before + 1);
          for (const browser::RegistrySlot& s : now) {
            if (s.long_title != title) continue;
            ASSERT_TRUE(s.window->frame_hwnd);
            EXPECT_TRUE(WinIsWindowVisible(s.window->frame_hwnd));
            EXPECT_EQ(window_text(s.window->frame_hwnd), title);
          }
          if (loaded) {
            ASSERT_EQ(searches.size(), asked + 1);
            EXPECT_EQ(searches.back(), c.label);
          }
        }
      }
    }
    EXPECT_TRUE(searches.empty() || loaded);
    EXPECT_EQ(exit_browser(), 0);
    EXPECT_EQ(failures(), "");
  }
};

TEST_F(ControlOpen, WithAFileLoadedEachNewWindowAsksForASearch) { open_each_kind_four_times(true); }

// A new window asks for a search while its own first request (the reset
// every window runs) may still run. Its Search Database dialog answered at
// once with its default choice: the search is carried out after the reset,
// and the window shows the answer, for every kind, however often.
TEST_F(ControlOpen, ASearchAnsweredAtOnceIsCarriedOut) {
  for (auto [dialog, search] : {std::pair{5084, 5087}, std::pair{5862, 5865}, std::pair{6620, 6623}})
    driver_.on_dialog(dialog, [search = search](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(search), nullptr); });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] {
    int listed = 0;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.kind != browser::kControlWindow && s.control_state == 2) ++listed;
    return listed == 3;
  })) << failures();
  browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
  struct Case {
    int kind;
    USHORT item;         // Database, Open, item
    USHORT query_field;  // shows the search's scope
    USHORT answer;       // the main child, or the field that counts the answer
    const char* label;
  };
  const Case cases[] = {
      {browser::kListWindow, 7025, 4977, 4965, "List"},
      {browser::kGraphWindow, 7024, 5737, 5739, "Graph"},
      {browser::kTextWindow, 7026, 6513, 6517, "Text"},
  };
  // The answer a window shows: its list's rows, the graph's node count, the
  // Text window's occurrence.
  auto answer = [](const Case& c, HWND frame) -> std::string {
    HWND h = WinWindowFromID(WinWindowFromID(frame, FID_CLIENT), c.answer);
    if (!h) h = WinWindowFromID(frame, c.answer);
    if (c.kind == browser::kListWindow) return std::to_string(list_items(h).size()) + " rows";
    return window_text(h);
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", round " + std::to_string(round));
      const std::size_t before = windows(c.kind).size();
      ASSERT_TRUE(driver_.menu(control->frame_hwnd, {7020, 7023, c.item}));
      ASSERT_TRUE(idle_until([&] {
        auto now = windows(c.kind);
        return now.size() == before + 1 && now.back().control_state == 2 && !now.back().window->busy();
      })) << failures();
      browser::BrowserWindow* w = windows(c.kind).back().window;
      HWND frame = w->frame_hwnd;
      HWND query = WinWindowFromID(WinWindowFromID(frame, FID_CLIENT), c.query_field);
      if (!query) query = WinWindowFromID(frame, c.query_field);
      EXPECT_NE(window_text(query), "<None>");
      const std::string shown = answer(c, frame);
      EXPECT_NE(shown, "0 rows");
      EXPECT_NE(shown, "0 nodes");
      EXPECT_NE(shown, "<None>");
      EXPECT_NE(shown, "");
    }
  }
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(ControlOpen, WithNothingLoadedTheWindowsOpenWithoutASearch) { open_each_kind_four_times(false); }

}  // namespace
}  // namespace ktvltest
