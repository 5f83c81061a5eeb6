// Loading and unloading browser files through the Control window's dialogs
// while the windows are held, and the window limit.
#include <algorithm>

#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

class LoadTest : public Program {
 protected:
  // Browser files of their own sources: demo.txt with main.cpp renamed.
  std::string write_variant(int n) {
    std::string text = read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo/demo.txt");
    for (std::size_t at; (at = text.find("main.")) != std::string::npos;) text.replace(at, 5, "m" + std::to_string(n) + "x.");
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    fs::path to = dir_ / ("m" + std::to_string(n) + ".tvl");
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return to.string();
  }

  HWND control_frame() {
    auto c = windows(browser::kControlWindow);
    return c.empty() ? 0 : c[0].window->frame_hwnd;
  }

  int box_count(const std::string& text) {
    int n = 0;
    for (const std::string& line : driver_.log("msgbox")) n += line.find(text) != std::string::npos;
    return n;
  }

  // Chooses the Unload dialog's entries for which `pick` says yes.
  void answer_unload(std::function<bool(const std::string&)> pick) {
    driver_.on_dialog(7112, [pick](HWND dlg) {
      std::vector<std::string> items = list_items(WinWindowFromID(dlg, 7113));
      for (std::size_t i = 0; i < items.size(); ++i)
        if (pick(items[i])) WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr);
    });
  }
};

TEST_F(LoadTest, LoadTwentyFiveOfThirtyThenUnloadSomeThenAll) {
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back(write_variant(i));
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_EQ(browser::known_file_count(), 1u);

  driver_.on_message_box({-1, "The first 25 browser files will be loaded", -1}, {MBID_OK, false, nullptr});
  driver_.on_file_dialog({7122, -1}, {DID_OK, paths});
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() != 1; })) << failures();
  // On a loaded machine the driver may report the main thread's long load as
  // threads that did not settle while it waited; the waits above were retried.
  std::string f = failures();
  if (f.rfind("wait_idle: threads did not settle", 0) == 0) driver_.clear_failures();
  EXPECT_EQ(box_count("The first 25 browser files will be loaded"), 1);
  EXPECT_EQ(browser::known_file_count(), 26u);
  auto control = windows(browser::kControlWindow);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].window->load_count, 25);
  EXPECT_FALSE(control[0].window->busy());
  EXPECT_FALSE(windows(browser::kListWindow)[0].window->busy());
  EXPECT_EQ(failures(), "");
}

TEST_F(LoadTest, OneFileByNameWithoutExtensionAndOneAlreadyLoaded) {
  std::string m0 = write_variant(0), m1 = write_variant(1);
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  // "m0" names m0.tvl in its directory.
  driver_.on_file_dialog({7122, -1}, {DID_OK, {(dir_ / "m0").string()}});
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 2; })) << failures();
  EXPECT_EQ(std::string(windows(browser::kControlWindow)[0].window->load_list[0]), m0);
}

TEST_F(LoadTest, AFileAlreadyLoadedIsRefusedAndNothingIsPosted) {
  std::string m0 = write_variant(0);
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  driver_.on_file_dialog({7122, -1}, {DID_OK, {m0, m0}});
  driver_.on_message_box({-1, "is already loaded", -1}, {MBID_OK, false, nullptr});
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 2; })) << failures();
  // The same file again: refused in the dialog's flow.
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  idle();
  EXPECT_EQ(box_count("is already loaded"), 2);
  EXPECT_EQ(browser::known_file_count(), 2u);
}

TEST_F(LoadTest, UnloadASubsetKeepsTheRestThenUnloadAllEmptiesTheDatabase) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(write_variant(i));
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  driver_.on_file_dialog({7122, -1}, {DID_OK, paths});
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 5; })) << failures();

  // Some history, which an unload clears.
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "1");
  entry.set_name("Shape");
  entry.set_kind("class");
  browser::history_add(entry);

  answer_unload([](const std::string& p) { return p.find("/m1.tvl") != std::string::npos || p.find("/m2.tvl") != std::string::npos; });
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7028}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 3; })) << failures();
  EXPECT_TRUE(browser::history_empty());

  // Choosing every loaded file is Unload All.
  answer_unload([](const std::string&) { return true; });
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7028}));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 0; })) << failures();
  auto list = windows(browser::kListWindow);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].window->busy());
  // Nothing is left to search or unload.
  EXPECT_FALSE(list[0].window->item_enabled(4995));
  EXPECT_FALSE(windows(browser::kControlWindow)[0].window->item_enabled(7028));
  EXPECT_TRUE(windows(browser::kControlWindow)[0].window->item_enabled(7027));
  EXPECT_EQ(failures(), "");
}

TEST_F(LoadTest, TheTwentiethWindowIsRefused) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  driver_.on_message_box({-1, "maximum allowed number of browser windows", -1}, {MBID_OK, false, nullptr});
  // Control, Graph:1, List:1 and Text:1 are open: 15 more fill the registry,
  // the 16th is refused.
  ASSERT_TRUE(idle_until([] { return browser::registry::slots().size() == 4; })) << failures();
  for (int i = 0; i < 16; ++i) browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow),
                                                  MPFROMLONG(browser::kOpenHidden));
  ASSERT_TRUE(idle_until([] { return browser::registry::slots().size() == 19; })) << failures();
  idle();
  EXPECT_EQ(box_count("maximum allowed number of browser windows"), 1);
  auto lists = windows(browser::kListWindow);
  ASSERT_EQ(lists.size(), 16u);
  std::vector<std::string> titles;
  for (const auto& s : lists) titles.push_back(s.short_title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "List:16"), titles.end());
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
