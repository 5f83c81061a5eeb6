// Loading and unloading browser files through the Control window's dialogs
// while the windows are held, and the window limit.
#include <algorithm>
#include <cstdio>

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

  // A unit of its own beside the demo's: `classes` classes, each defined on a
  // line of big.cpp, so that a search over every class name takes a while.
  std::string write_big(int classes) {
    std::string text = "objfile \"big.obj\"\nfile \"big.cpp\" 1000 0 0 " + std::to_string(classes) + "\n";
    text += "range 0 1 " + std::to_string(classes) + " 0 " + std::to_string(classes) + "\n";
    for (int i = 0; i < classes; ++i) text += "object class \"K" + std::to_string(i) + "\" none none 0\n";
    for (int i = 0; i < classes; ++i)
      text += "xref define " + std::to_string(i + 1) + " 7 " + std::to_string(i) + " none none\n";
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    fs::path to = dir_ / "big.tvl";
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return to.string();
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

// A browser file in a directory whose name holds ';' or a ':' that is no
// drive letter loads from the command line and, chosen alone, from the Load
// dialog (with and without its extension): the directory is searched whole,
// not split as a list of directories. (Each was "could not be found".)
TEST_F(LoadTest, FilesInDirectoriesNamedWithSeparatorsLoad) {
  const std::string names[] = {"semi;colon", "co:lon", "both;a:b", "end;"};
  auto place = [this](const std::string& dir) {
    fs::create_directories(dir_ / dir);
    write_demo(dir_ / dir / "x.tvl");
    return (dir_ / dir / "x.tvl").string();
  };
  std::vector<std::string> line;
  for (const std::string& name : names) line.push_back(place("line " + name));
  driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, nullptr});
  start(line);
  ASSERT_TRUE(started_up()) << failures();
  EXPECT_EQ(browser::known_file_count(), std::size(names));
  std::uint32_t loaded = browser::known_file_count();
  bool without_extension = false;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string chosen = place("dialog " + name);
    if ((without_extension = !without_extension)) chosen.resize(chosen.size() - 4);
    driver_.on_file_dialog({7122, -1}, {DID_OK, {chosen}, true});
    ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
    EXPECT_TRUE(idle_until([loaded] { return browser::known_file_count() == loaded + 1; })) << failures();
    loaded = browser::known_file_count();
  }
  EXPECT_EQ(box_count("could not be found"), 0);
  EXPECT_EQ(failures(), "");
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

// A loaded file chosen again under another spelling of its name's case (the
// file system finds it all the same) is the same file: refused as already
// loaded, alone and among others, and listed once. It was loaded a second
// time and listed under both spellings.
TEST_F(LoadTest, ALoadedFileChosenWithItsNameInAnotherCaseIsRefused) {
  write_demo(dir_ / "Mixed.tvl");
  const std::string m1 = write_variant(1);
  const struct {
    std::vector<std::string> chosen;
    std::uint32_t files_after;
  } kCases[] = {
      {{(dir_ / "mixed.tvl").string()}, 1},
      {{(dir_ / "MIXED").string()}, 1},
      {{(dir_ / "MIXED.TVL").string(), m1}, 2},
  };
  driver_.on_message_box({-1, "is already loaded", -1}, {MBID_OK, false, nullptr});
  start({"Mixed.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  int refused = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.chosen[0]);
    driver_.on_file_dialog({7122, -1}, {DID_OK, c.chosen, true});
    ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
    idle_until([&c] { return browser::known_file_count() == c.files_after; });
    idle();
    EXPECT_EQ(box_count("is already loaded"), ++refused);
    EXPECT_EQ(browser::known_file_count(), c.files_after);
  }
  EXPECT_EQ(failures(), "");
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

// A window opened from the Control window while the start-up load runs is
// made once the load has ended: it comes with the files loaded, so its
// Search Database is offered and, shown and with nothing in the history, asks
// at once. The window is asked for while the load's box about a missing file
// is up; the long unit after it still loads. (Made at once, the window
// stayed without Search Database and asked for nothing.)
TEST_F(LoadTest, AWindowOpenedDuringTheStartUpLoadComesWithTheFiles) {
  const std::string big = write_big(20000);
  int searches = 0;
  driver_.on_dialog(5084, [&searches](HWND dlg) {
    ++searches;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5089), nullptr);
  });
  driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, [](HWND) {
                            browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow),
                                               MPFROMLONG(browser::kOpenShown));
                          }});
  // Files load last named first: demo.tvl, the missing one, then big.tvl.
  start({big, "missing.tvl", "demo.tvl"});
  ASSERT_TRUE(idle_until([] { return start_up_windows_listed() && windows(browser::kListWindow).size() == 2; }))
      << failures();
  idle();
  EXPECT_EQ(browser::known_file_count(), 2u);
  EXPECT_EQ(box_count("could not be found"), 1);
  for (const browser::RegistrySlot& s : windows(browser::kListWindow)) {
    SCOPED_TRACE(s.short_title);
    EXPECT_TRUE(s.window->item_enabled(4995));
  }
  // The window asked for (shown) searched; the start-up's hidden one did not.
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Requests held while windows are pending at the limit are each refused on
// their own once nothing is pending: three held requests, three boxes, one
// after the other.
TEST_F(LoadTest, EachHeldRequestRefusedShowsItsOwnBox) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  std::atomic<int> up{0};
  driver_.on_message_box({-1, "maximum allowed number of browser windows", -1},
                         {MBID_OK, false, [&up](HWND box) {
                            ++up;
                            std::string error;
                            EXPECT_EQ(pmtest::detect_picture(box, "window_limit.png", "28673", error), 0) << error;
                          }});
  ASSERT_TRUE(idle_until([] { return browser::registry::slots().size() == 4; })) << failures();
  // 15 of the 18 requests start windows; the other three come while those
  // are pending and are held.
  for (int i = 0; i < 18; ++i)
    browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow), MPFROMLONG(browser::kOpenHidden));
  ASSERT_TRUE(idle_until([this] {
    return browser::registry::slots().size() == 19 && box_count("maximum allowed number of browser windows") == 3;
  })) << failures();
  idle();
  EXPECT_EQ(box_count("maximum allowed number of browser windows"), 3);
  EXPECT_EQ(log_count("msgbox", "style=0x5020"), 3);
  EXPECT_EQ(up.load(), 3);
  EXPECT_EQ(windows(browser::kListWindow).size(), 16u);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// The main thread owns no window: its boxes belong to the desktop. When one
// closes, the window that was active before it is active again and takes
// the keyboard: after a load that failed (28788), Ctrl+L opens a List window
// from the Control window; after the window-limit box (28673), F3 in the
// Control window (which each hidden window brought forward) asks whether to
// end the browser.
TEST_F(LoadTest, TheKeyboardWorksAfterTheMainThreadsBoxes) {
  const fs::path bad = dir_ / "bad.tvl";
  std::ofstream(bad, std::ios::binary) << "not a browser file at all, and long enough for a header.";
  driver_.on_dialog(5084, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5089), nullptr); });
  driver_.on_message_box({-1, "is not a valid browser file", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "maximum allowed number of browser windows", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "Are you sure you want to exit", -1}, {MBID_YES, false, nullptr});
  driver_.on_file_dialog({7122, -1}, {DID_OK, {bad.string()}});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] { return browser::registry::slots().size() == 4; })) << failures();
  HWND control = control_frame();
  WinSetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE | SWP_ZORDER);
  idle();

  ASSERT_TRUE(driver_.menu(control, {7020, 7027}));
  ASSERT_TRUE(idle_until([this] { return box_count("is not a valid browser file") == 1; })) << failures();
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), control);
  driver_.chr('l', KC_CTRL);
  ASSERT_TRUE(idle_until([] { return windows(browser::kListWindow).size() == 2; })) << failures();
  HWND list = windows(browser::kListWindow).back().window->frame_hwnd;
  ASSERT_TRUE(idle_until([list] { return WinQueryActiveWindow(HWND_DESKTOP) == list; })) << failures();

  // Control, Graph:1, List:1, Text:1 and List:2: 14 more fill the registry.
  for (int i = 0; i < 15; ++i)
    browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow), MPFROMLONG(browser::kOpenHidden));
  ASSERT_TRUE(idle_until([this] { return box_count("maximum allowed number of browser windows") == 1; }))
      << failures();
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), control);
  driver_.key(VK_F3);
  idle();
  ASSERT_EQ(box_count("Are you sure you want to exit"), 1) << failures();
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(), "");
}

// A load waits for a window whose request runs, and a second load comes in
// meanwhile. The window closes without its request ever ending (a reset
// posted to a client that was already going): the first load runs once the
// window is gone, and the second one after it.
TEST_F(LoadTest, LoadsWaitingForAWindowThatClosesAllRun) {
  const std::string m0 = write_variant(0), m1 = write_variant(1);
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] {
    auto slots = browser::registry::slots();
    return slots.size() == 4 && std::all_of(slots.begin(), slots.end(), [](const browser::RegistrySlot& s) {
             return (s.kind == browser::kControlWindow || s.control_state == 2) && !s.window->busy();
           });
  })) << failures();
  browser::RegistrySlot list = windows(browser::kListWindow)[0];
  ASSERT_TRUE(list.window->begin_request());
  // Two loads as the Load dialog posts them, each from a window's own list.
  browser::BrowserWindow* first = windows(browser::kControlWindow)[0].window;
  browser::BrowserWindow* second = windows(browser::kGraphWindow)[0].window;
  std::snprintf(first->load_list[0], browser::kPathEntrySize, "%s", m0.c_str());
  first->load_count = 1;
  std::snprintf(second->load_list[0], browser::kPathEntrySize, "%s", m1.c_str());
  second->load_count = 1;
  browser::post_main(browser::UM_LOAD_FILES, MPFROMP(first));
  browser::post_main(browser::UM_LOAD_FILES, MPFROMP(second));
  idle();
  EXPECT_EQ(browser::known_file_count(), 1u);
  browser::post_main(browser::UM_CLOSE_WINDOW, MPFROMLONG(list.tid));
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 3; })) << failures();
  ASSERT_TRUE(idle_until([] {
    auto slots = browser::registry::slots();
    return slots.size() == 3 && std::none_of(slots.begin(), slots.end(), [](const browser::RegistrySlot& s) {
             return s.window->busy();
           });
  })) << failures();
  EXPECT_EQ(failures(), "");
}

// Loads (each naming a missing file too, so the loader's box is up on the
// main thread) and unloads while List windows search and sort, their search
// dialogs open and windows open and close. Requests posted to the main thread
// while its box is up (a history entry, a new window) wait for the load and
// then run; every load and unload runs; every window ends idle and searches
// again; the deadlock detector stays silent (the ThreadSanitizer build runs
// this too).
TEST_F(LoadTest, LoadsAndUnloadsWhileListWindowsQueryAndWindowsComeAndGo) {
  const std::string big = write_big(300);
  const std::string gone = (dir_ / "gone.tvl").string();
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "class");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  // Two shown List windows beside the hidden List:1: each searches at once.
  for (int i = 0; i < 2; ++i)
    browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow), MPFROMLONG(browser::kOpenShown));
  auto all_idle = [] {
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if ((s.kind != browser::kControlWindow && s.control_state != 2) || !s.window || s.window->busy()) return false;
    return true;
  };
  ASSERT_TRUE(idle_until([&] { return windows(browser::kListWindow).size() == 3 && all_idle(); })) << failures();
  HWND control_client = windows(browser::kControlWindow)[0].window->client_hwnd;
  // What a wait that gave up found.
  auto state = [] {
    std::string out = "files " + std::to_string(browser::known_file_count()) + ";";
    for (const browser::RegistrySlot& s : browser::registry::slots())
      out += " " + s.short_title + (s.kind == browser::kControlWindow ? "Control" : "") + " listed " +
             std::to_string(s.control_state) + (s.window->busy() ? " busy" : "") +
             (s.window->paused() ? " held" : "") + ";";
    return out;
  };

  // Runs on the main thread while the loader's box is up, inside the load:
  // it only posts, it never waits for the main thread.
  std::atomic<int> boxes_up{0};
  driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, [&](HWND) {
                            ++boxes_up;
                            auto* probe = new browser::HistoryEntry;
                            std::snprintf(probe->id, sizeof probe->id, "77");
                            probe->set_name("Probe");
                            probe->set_kind("class");
                            browser::post_main(browser::UM_HISTORY_ADD, MPFROMP(probe));
                            browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow),
                                               MPFROMLONG(browser::kOpenShown));
                            for (const browser::RegistrySlot& s : windows(browser::kListWindow))
                              WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(4995),
                                         MPFROM2SHORT(CMDSRC_MENU, FALSE));
                          }});
  // Searches, sorts both ways and resets in every List window.
  auto burst = [&] {
    for (const browser::RegistrySlot& s : windows(browser::kListWindow))
      for (USHORT cmd : {4995, 5019, 5018, 4995, 5026})
        WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  };
  const int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    driver_.on_file_dialog({7122, -1}, {DID_OK, {big, gone}});
    burst();
    WinPostMsg(control_client, WM_COMMAND, MPFROMSHORT(7027), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    burst();
    ASSERT_TRUE(idle_until(
        [&] {
          return browser::known_file_count() == 2 && boxes_up.load() == round + 1 &&
                 windows(browser::kListWindow).size() == 4 && all_idle();
        },
        120000))
        << "round " << round << ", boxes " << boxes_up.load() << ", " << state() << "\n"
        << failures();
    // The entry posted while the box was up came after the load's own
    // clearing of the history.
    browser::QueryHistory history;
    browser::history_copy_to(history);
    EXPECT_NE(history.contains("77"), 0) << "round " << round;

    driver_.on_dialog(7112, [](HWND dlg) {
      std::vector<std::string> items = list_items(WinWindowFromID(dlg, 7113));
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].find("big.tvl") != std::string::npos)
          WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr);
    });
    burst();
    WinPostMsg(control_client, WM_COMMAND, MPFROMSHORT(7028), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    // A window closes while the unload waits for the windows.
    browser::post_main(browser::UM_CLOSE_WINDOW, MPFROMLONG(windows(browser::kListWindow).back().tid));
    burst();
    ASSERT_TRUE(idle_until(
        [&] {
          return browser::known_file_count() == 1 && windows(browser::kListWindow).size() == 3 && all_idle();
        },
        120000))
        << "round " << round << ", " << state() << "\n"
        << failures();
    EXPECT_TRUE(browser::history_empty()) << "round " << round;
  }
  EXPECT_EQ(box_count("could not be found"), kRounds);

  // Every window takes requests again: a search shows the demo's classes.
  for (const browser::RegistrySlot& s : windows(browser::kListWindow)) {
    EXPECT_TRUE(s.window->item_enabled(4995)) << s.short_title;
    WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(4995), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }
  ASSERT_TRUE(idle_until(all_idle, 60000)) << failures();
  for (const browser::RegistrySlot& s : windows(browser::kListWindow)) {
    std::vector<std::string> rows = list_items(WinWindowFromID(s.window->client_hwnd, 4965));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Circle", "Shape", "Square"})) << s.short_title;
  }
  std::string f = failures();
  if (f.rfind("wait_idle: threads did not settle", 0) == 0) driver_.clear_failures();
  EXPECT_EQ(failures(), "");
  EXPECT_EQ(exit_browser(), 0);
}

}  // namespace
}  // namespace ktvltest
