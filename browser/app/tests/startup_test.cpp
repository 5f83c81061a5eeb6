// The program's start-up and end, in-process: the progress dialog, the
// Control window's list, and exit through the Close Browser command.
#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

TEST_F(Program, VerboseStartUpShowsProgressThenListsTheHiddenListWindowAndExits) {
  std::vector<std::string> files, stats;
  std::string total;
  driver_.on_dialog(4326, [&](HWND dlg) {
    files = list_items(WinWindowFromID(dlg, 4318));
    stats = list_items(WinWindowFromID(dlg, 4328));
    total = window_text(WinWindowFromID(dlg, 4329));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(4319), nullptr);
  });
  start({"/V2", "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();

  ASSERT_EQ(files.size(), 3u) << failures();
  EXPECT_EQ(files[0].rfind("Reading database file ", 0), 0u) << files[0];
  EXPECT_NE(files[0].find("ktvldbq.pro"), std::string::npos) << files[0];
  EXPECT_EQ(files[1], "Reading browser file ./demo.tvl...");
  EXPECT_EQ(files[2].rfind("The browser file ./demo.tvl has been loaded into the browser database (time=", 0), 0u)
      << files[2];
  // The total is the sum of the statistics lines' numbers, read back from the lines.
  ASSERT_EQ(stats.size(), 31u);
  long sum = 0;
  for (const std::string& line : stats) sum += std::stol(line.substr(line.find_last_of(' ') + 1));
  EXPECT_EQ(total, std::to_string(sum));
  EXPECT_GT(sum, 0);

  auto control = windows(browser::kControlWindow);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(window_text(control[0].window->frame_hwnd), "Browser Control");
  auto lists = windows(browser::kListWindow);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].short_title, "List:1");
  EXPECT_EQ(lists[0].long_title, "Browser List:1");
  EXPECT_FALSE(WinIsWindowVisible(lists[0].window->frame_hwnd));
  // The Control window's flat container lists it, without the in-use mark of a shown window.
  std::string snap = driver_.snapshot();
  EXPECT_NE(snap.find("List:1"), std::string::npos);

  EXPECT_EQ(exit_browser(), 0);
  EXPECT_TRUE(browser::registry::slots().empty());
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
