// Query Levels from a Query Object with Calls..., help and the tutorial.
#include <algorithm>

#include "app/list_window.h"
#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

// These cases run the browser in-process through the fixture and check its Levels dialog, help
// requests and tutorial start. Each case registers its dialog and message-box answers on the
// driver before start, because those windows open during start-up or during a menu command and
// must be answered as they appear. Menus are chosen by id path, the driver is let go idle, and
// results are read from the List window's fields or from counts of message-box and help log lines.
// Help and tutorial lookup is steered by setting HELP, PATH and TOOLSET_PROGRAMS before start or
// between commands. Every case ends by exiting through the Control window, expecting exit code 0
// and no driver failures.
TEST_F(Program, CallsAsksForLevelsAndTakesDigitsUpToTenThousand) {
  answer_search("All Names", "function");
  // The Query Object dialog gets "Calls..." picked in list 5066 and is ended with 5067, or with
  // 5069 when that item is absent.
  driver_.on_dialog(5064, [](HWND dlg) {
    bool ok = pick(dlg, 5066, "Calls...");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5067 : 5069), nullptr);
  });
  // The first Levels dialog gets 0; the second 10001, then 99999999999,
  // each refused, then Cancel.
  int levels_shown = 0;
  driver_.on_message_box({-1, "A number between 0 and 10,000", -1}, {MBID_OK, false, nullptr});
  // levels_shown counts openings of the Levels dialog, so the second opening takes the refusal
  // path below; the check later expects exactly 2.
  driver_.on_dialog(5124, [&levels_shown](HWND dlg) {
    if (levels_shown++ == 0) {
      WinSetDlgItemText(dlg, 5127, "0");
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5128), nullptr);
      return;
    }
    WinSetDlgItemText(dlg, 5127, "10001");
    // WinSendMsg returns only after the command is handled, so the refusal box for 10001 is shown
    // and answered before the text is replaced.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5128), nullptr);
    // 10001 is one past the limit; 99999999999 is larger than a 32-bit integer holds.
    WinSetDlgItemText(dlg, 5127, "99999999999");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5128), nullptr);
    // Cancel is posted after both refusals, so the dialog closes with the old levels kept.
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5129), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  auto slot = windows(browser::kListWindow)[0];
  auto* w = dynamic_cast<browser::ListWindow*>(slot.window);
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  // Rows must be shown before the list box can be searched for "ping".
  ASSERT_TRUE(idle_until([&] { return !w->busy() && w->shown_rows.load() > 0; })) << failures();

  // Select "ping" with the keyboard, then Query Object.
  HWND lb = WinWindowFromID(w->client_hwnd, 4965);
  std::vector<std::string> rows = list_items(lb);
  auto at = std::find(rows.begin(), rows.end(), "ping");
  ASSERT_NE(at, rows.end());
  WinSetFocus(HWND_DESKTOP, lb);
  idle();
  driver_.key(VK_HOME);
  // After VK_HOME, one VK_DOWN per row above "ping": at index 3 that is three presses.
  for (long i = 0; i < at - rows.begin(); ++i) driver_.key(VK_DOWN);
  idle();
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4996}));
  ASSERT_TRUE(idle_until([&] { return !w->busy() && w->goal_text.find("function_calls") != std::string::npos; }));
  // 0 entered in the first dialog shows up in the goal as 10000.
  EXPECT_NE(w->goal_text.find("function_calls(10000,"), std::string::npos) << w->goal_text;
  EXPECT_EQ(w->query_levels, -1);

  std::string before = w->goal_text;
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4996}));
  idle();
  EXPECT_EQ(levels_shown, 2);
  // One refusal box per out-of-range value: 10001 and 99999999999.
  EXPECT_EQ(box_count("A number between 0 and 10,000"), 2);
  EXPECT_EQ(w->goal_text, before);  // cancelled: no query ran
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(Program, HelpIndexOpensThePanelsOfTheHelpLibrary) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  auto control = windows(browser::kControlWindow)[0];
  driver_.clear_failures();
  ASSERT_TRUE(driver_.menu(control.window->frame_hwnd, {7052, 7053}));
  idle();
  std::vector<std::string> help = driver_.log("help");
  EXPECT_FALSE(help.empty());
  EXPECT_EQ(box_count("could not be found along the path specified in the HELP"), 0);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(Program, WithoutTheHelpLibraryEachRequestSaysSo) {
  // HELP names only the scratch directory, which holds the demo file but not the help library.
  setenv("HELP", dir_.c_str(), 1);
  driver_.on_message_box({-1, "could not be found along the path specified in the HELP", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  // The start-up may already have shown the box, so the count is taken relative to it.
  int at_start = box_count("could not be found along the path specified in the HELP");
  auto control = windows(browser::kControlWindow)[0];
  ASSERT_TRUE(driver_.menu(control.window->frame_hwnd, {7052, 7053}));
  idle();
  EXPECT_EQ(box_count("could not be found along the path specified in the HELP"), at_start + 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(Program, TheTutorialNeedsBothViewers) {
  driver_.on_message_box({-1, "VIEW.EXE and VIEWDOC.EXE must be visible", -1}, {MBID_OK, false, nullptr});
  setenv("PATH", dir_.c_str(), 1);
  // Only VIEW.EXE is listed, so the tutorial command must refuse once.
  setenv("TOOLSET_PROGRAMS", "VIEW.EXE=", 1);
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  auto control = windows(browser::kControlWindow)[0];
  ASSERT_TRUE(driver_.menu(control.window->frame_hwnd, {7052, 7056}));
  idle();
  EXPECT_EQ(box_count("VIEW.EXE and VIEWDOC.EXE must be visible"), 1);
  // With both known the viewer is started (the map's empty path records it).
  setenv("TOOLSET_PROGRAMS", "VIEW.EXE=;VIEWDOC.EXE=", 1);
  // Now both viewers are listed; the refusal count must stay at 1 and no tutorial file box may
  // appear.
  ASSERT_TRUE(driver_.menu(control.window->frame_hwnd, {7052, 7056}));
  idle();
  EXPECT_EQ(box_count("VIEW.EXE and VIEWDOC.EXE must be visible"), 1);
  EXPECT_EQ(box_count("tutorial help file"), 0);
  EXPECT_EQ(exit_browser(), 0);
  unsetenv("TOOLSET_PROGRAMS");
  EXPECT_EQ(failures(), "");
}

// Help in a help message box shows the message's panel: the program names
// the Control window as the boxes' help target.
TEST_F(Program, HelpInAHelpBoxShowsTheMessagesPanel) {
  // The box with id 30688 is answered OK with the answer's flag set true; the check below expects
  // one display request for panel 30688.
  driver_.on_message_box({30688, "", -1}, {MBID_OK, true, nullptr});
  setenv("PATH", dir_.c_str(), 1);
  setenv("TOOLSET_PROGRAMS", "VIEW.EXE=", 1);
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  auto control = windows(browser::kControlWindow)[0];
  ASSERT_TRUE(driver_.menu(control.window->frame_hwnd, {7052, 7056}));
  idle();
  unsetenv("TOOLSET_PROGRAMS");
  EXPECT_EQ(log_count("help", "kind=display panel=30688 "), 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// General help in the Graph and Text windows finds their rows of the help
// table: each shows its window's extended panel.
TEST_F(Program, GeneralHelpOfTheGraphAndTextWindows) {
  // The start-up dialogs of the Graph and Text windows are ended with 5867 and 6625 so both
  // windows open.
  driver_.on_dialog(5862, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5867), nullptr); });
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6625), nullptr); });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] {
    return windows(browser::kGraphWindow).size() == 1 && windows(browser::kTextWindow).size() == 1;
  })) << failures();
  const struct {
    int kind;
    std::vector<USHORT> menu;
    ULONG panel;
  } cases[] = {{browser::kGraphWindow, {5832, 5834}, 5732}, {browser::kTextWindow, {6560, 6562}, 6500}};
  for (const auto& c : cases) {
    auto slot = windows(c.kind)[0];
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
    ASSERT_TRUE(idle_until([&] { return !slot.window->busy(); })) << failures();
    ASSERT_TRUE(driver_.menu(slot.window->frame_hwnd, c.menu));
    idle();
    // The trailing space keeps panel 5732 from also matching a longer id such as 57320.
    EXPECT_EQ(log_count("help", "kind=extended panel=" + std::to_string(c.panel) + " "), 1);
  }
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
