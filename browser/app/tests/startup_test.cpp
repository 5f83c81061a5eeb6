// The program's start-up and end, in-process: the progress dialog, the
// Control window's list, and exit through the Close Browser command.
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "ktvl_fixture.h"
#include "pm_record.h"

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


// The logo's time is the user profile's: without it there, the product
// information shows at start-up until OK is pressed, whatever the system
// profile says. (A 0 in the system profile kept it away.)
TEST_F(Program, TheLogoTimeComesFromTheUserProfileOnly) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", nullptr));
  ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
  int logos = 0;
  driver_.on_dialog(4306, [&logos](HWND dlg) {
    ++logos;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(4307), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  EXPECT_EQ(logos, 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// The popup of a listed window offers what fits its state: Hide is refused
// while it is hidden, Maximize while it is maximized; Show, Hide and
// Maximize chosen there reach the window.
TEST_F(Program, AListedWindowsPopupFollowsItsState) {
  int searches = 0;  // shown for the first time, the window asks for a search
  driver_.on_dialog(5084, [&](HWND dlg) {
    ++searches;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5089), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  auto lists = windows(browser::kListWindow);
  ASSERT_EQ(lists.size(), 1u);
  HWND frame = lists[0].window->frame_hwnd;
  ASSERT_FALSE(WinIsWindowVisible(frame));
  HWND client = windows(browser::kControlWindow)[0].window->client_hwnd;
  // The record of "List:1" in whichever container lists it.
  auto record = [&](const std::string& title = "List:1") -> std::pair<HWND, PRECORDCORE> {
    HENUM e = WinBeginEnumWindows(client);
    std::pair<HWND, PRECORDCORE> found{0, nullptr};
    for (HWND c = WinGetNextWindow(e); c && !found.second; c = WinGetNextWindow(e)) {
      if (!WinIsWindowVisible(c)) continue;
      auto* r = static_cast<PRECORDCORE>(
          PVOIDFROMMR(WinSendMsg(c, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
      for (; r && r != reinterpret_cast<PRECORDCORE>(-1);
           r = static_cast<PRECORDCORE>(
               PVOIDFROMMR(WinSendMsg(c, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))))
        if (r->pszIcon && std::string(reinterpret_cast<const char*>(r->pszIcon)) == title) found = {c, r};
    }
    WinEndEnumWindows(e);
    return found;
  };
  auto refused = [&](USHORT id) {
    int n = 0;
    for (const std::string& l : driver_.log("popup"))
      n += l.find(" item " + std::to_string(id) + " refused") != std::string::npos;
    return n;
  };
  auto choose = [&](USHORT id) {
    auto [cnr, rec] = record();
    ASSERT_NE(rec, nullptr);
    driver_.popup_choice(id);
    WinPostMsg(client, WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(cnr, QWS_ID), CN_CONTEXTMENU), MPFROMP(rec));
    idle();
  };
  auto maximized = [&] {
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    return (swp.fl & SWP_MAXIMIZE) != 0;
  };
  // Each kind's items in order: New, Show, Maximize, Hide, Close.
  ASSERT_TRUE(idle_until([&] { return record("Graph:1").second && record("Text:1").second; })) << failures();
  for (auto [title, first] : {std::pair{"List:1", 7083}, std::pair{"Graph:1", 7093}, std::pair{"Text:1", 7103}}) {
    SCOPED_TRACE(title);
    std::vector<USHORT> items;
    auto [cnr, rec] = record(title);
    ASSERT_NE(rec, nullptr);
    driver_.popup_input([&](HWND menu) {
      const LONG n = LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr));
      for (LONG i = 0; i < n; ++i)
        items.push_back(SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
      driver_.key(VK_ESC);
    });
    WinPostMsg(client, WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(cnr, QWS_ID), CN_CONTEXTMENU), MPFROMP(rec));
    idle();
    const USHORT n = static_cast<USHORT>(first);
    EXPECT_EQ(items, (std::vector<USHORT>{n, USHORT(n + 1), USHORT(n + 3), USHORT(n + 2), USHORT(n + 4)}));
  }
  choose(7085);  // Hide, while hidden
  EXPECT_EQ(refused(7085), 1);
  EXPECT_FALSE(WinIsWindowVisible(frame));
  choose(7084);  // Show
  ASSERT_TRUE(idle_until([&] { return WinIsWindowVisible(frame) != FALSE; })) << failures();
  choose(7085);  // Hide, now offered
  ASSERT_TRUE(idle_until([&] { return !WinIsWindowVisible(frame); })) << failures();
  EXPECT_EQ(refused(7085), 1);
  choose(7086);  // Maximize
  ASSERT_TRUE(idle_until([&] { return maximized(); })) << failures();
  choose(7086);  // Maximize again: refused
  EXPECT_EQ(refused(7086), 1);
  EXPECT_EQ(refused(7084), 0);
  EXPECT_GE(searches, 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// The Control window marks a shown window's records in use and a hidden
// one's not, whatever moment its own thread takes each change: eight List
// windows are shown and hidden together, again and again, and after each
// step both containers show every window's state. (The Control window reads
// the window's open flags when the change reaches it; read before the main
// thread had set them, a hidden window stayed marked as shown, in a few
// hides in a hundred.)
TEST_F(Program, TheControlWindowFollowsEveryHideAndShow) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  for (int i = 0; i < 7; ++i)
    browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow), MPFROMLONG(browser::kOpenHidden));
  ASSERT_TRUE(idle_until([] { return start_up_windows_listed() && windows(browser::kListWindow).size() == 8; }))
      << failures();
  // With a query in the history a window shown asks for no search.
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "1");
  entry.set_name("Shape");
  entry.set_kind("class");
  browser::history_add(entry);
  const auto lists = windows(browser::kListWindow);
  HWND client = windows(browser::kControlWindow)[0].window->client_hwnd;
  // Each List window's records that are (not) in use against `shown`, as
  // "title container" texts.
  auto wrong = [&](bool shown) {
    std::vector<std::string> out;
    HENUM e = WinBeginEnumWindows(client);
    for (HWND c = WinGetNextWindow(e); c; c = WinGetNextWindow(e)) {
      auto* r = static_cast<PRECORDCORE>(
          PVOIDFROMMR(WinSendMsg(c, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
      for (; r && r != reinterpret_cast<PRECORDCORE>(-1);
           r = static_cast<PRECORDCORE>(
               PVOIDFROMMR(WinSendMsg(c, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))))) {
        const std::string title = r->pszIcon ? reinterpret_cast<const char*>(r->pszIcon) : "";
        if (title.rfind("List:", 0) == 0 && ((r->flRecordAttr & CRA_INUSE) != 0) != shown)
          out.push_back(title + " " + std::to_string(WinQueryWindowUShort(c, QWS_ID)));
      }
    }
    WinEndEnumWindows(e);
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (bool shown : {true, false}) {
      for (const browser::RegistrySlot& s : lists)
        browser::post_main(shown ? browser::UM_SHOW_WINDOW : browser::UM_HIDE_WINDOW, MPFROMLONG(s.tid));
      ASSERT_TRUE(idle_until([&] {
        return std::all_of(lists.begin(), lists.end(), [shown](const browser::RegistrySlot& s) {
          return (WinIsWindowVisible(s.window->frame_hwnd) != FALSE) == shown;
        });
      })) << failures();
      idle();
      ASSERT_EQ(wrong(shown), std::vector<std::string>{}) << (shown ? "shown" : "hidden");
    }
  }
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}


// The rows of a picture that hold something besides the background (the
// top left pel) right of x_from, counted as bands of consecutive such rows.
int drawn_bands(const std::vector<uint32_t>& pels, LONG cx, LONG cy, LONG x_from) {
  int bands = 0;
  bool in_band = false;
  for (LONG y = 0; y < cy; ++y) {
    bool drawn = false;
    for (LONG x = x_from; x < cx && !drawn; ++x) drawn = pels[size_t(y * cx + x)] != pels[0];
    if (drawn && !in_band) ++bands;
    in_band = drawn;
  }
  return bands;
}

// The Control window in its three layouts, as it draws them. The windows
// opened at start-up are listed in the order they arrive, which varies from
// run to run, so only the tree (one window of each kind under its group) is
// a golden (TOOLSET_UPDATE_GOLDENS=1 rewrites it); the flat layouts are drawn
// and written without a comparison. The tree opens with every branch open;
// a press on the root's button closes it to the root's row alone.
TEST_F(Program, ControlWindowLayoutsAsPictures) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  // Every window opened at start-up is listed before the pictures are taken.
  ASSERT_TRUE(idle_until([] { return start_up_windows_listed(); }));
  browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
  struct Layout {
    USHORT item;
    const char* name;
    bool golden;
  } layouts[] = {{7035, "vertical", false}, {7036, "hierarchical", true}, {7034, "horizontal", false}};
  for (const Layout& l : layouts) {
    ASSERT_TRUE(driver_.menu(control->frame_hwnd, {7030, 7033, l.item}));
    idle();
    const fs::path shot = dir_ / (std::string(l.name) + ".png");
    ASSERT_TRUE(pmtest::save_window_png(control->client_hwnd, shot.string()));
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
      pmtest::save_window_png(control->frame_hwnd, (fs::path(shots) / ("control_" + std::string(l.name) + ".png")).string());
    if (!l.golden) continue;
    const fs::path golden =
        fs::path(TOOLSET_SOURCE_DIR) / "browser/app/tests/testdata" / ("control_" + std::string(l.name) + ".png");
    if (std::getenv("TOOLSET_UPDATE_GOLDENS")) fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    EXPECT_EQ(read_text(golden), read_text(shot)) << l.name;
    // Right of the tree lines' upright parts, each row of text is a band of its own.
    constexpr LONG kRightOfLines = 30;
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> pels = pmtest::render_window(control->client_hwnd, cx, cy);
    EXPECT_EQ(drawn_bands(pels, cx, cy, kRightOfLines), 7) << "the root, three groups and a window in each";
    // The containers fill the client; the root's button is in its top left corner.
    RECTL r;
    WinQueryWindowRect(control->client_hwnd, &r);
    POINTL button{8, r.yTop - 8};
    WinMapWindowPoints(control->client_hwnd, HWND_DESKTOP, &button, 1);
    driver_.click(button.x, button.y);
    idle();
    pels = pmtest::render_window(control->client_hwnd, cx, cy);
    EXPECT_EQ(drawn_bands(pels, cx, cy, kRightOfLines), 1) << "closed to its root";
    driver_.click(button.x, button.y);
    idle();
    pels = pmtest::render_window(control->client_hwnd, cx, cy);
    EXPECT_EQ(drawn_bands(pels, cx, cy, kRightOfLines), 7) << "open again";
  }
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Each kind of window shows its own icon: in the Control window's
// Horizontal and Vertical layouts beside or over each listed window's name,
// with the tree's icons shown the Control icon at its root, and on each
// shown frame's system-menu button at the mini size. Every icon is drawn pel
// for pel as the resource script pictures it, with what is under it where
// the picture is transparent, and no two kinds look alike.
TEST_F(Program, EachKindOfWindowShowsItsOwnIcon) {
  const auto pictures = script_icons();
  const std::map<std::string, ULONG> kinds = {
      {"Browser Windows", 1}, {"List:1", 4964}, {"Graph:1", 5732}, {"Text:1", 6500}};
  for (const auto& [name, id] : kinds) {
    ASSERT_EQ(pictures.count(id), 1u) << "icon " << id << " is not pictured in the script";
    ASSERT_EQ(pictures.at(id).size(), 32u) << id;
  }
  std::set<std::vector<std::string>> distinct;
  for (const auto& [name, id] : kinds) distinct.insert(pictures.at(id));
  EXPECT_EQ(distinct.size(), kinds.size()) << "two kinds share a picture";

  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] { return start_up_windows_listed(); }));
  browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
  auto shown_container = [&] {
    HENUM e = WinBeginEnumWindows(control->client_hwnd);
    HWND found = 0;
    for (HWND c = WinGetNextWindow(e); c && !found; c = WinGetNextWindow(e))
      if (WinIsWindowVisible(c)) found = c;
    WinEndEnumWindows(e);
    return found;
  };
  struct Layout {
    std::vector<USHORT> menu;  // the View menu's choices that lead to it
    const char* name;
    LONG size;                 // the icons' drawn size
    std::vector<std::string> listed;
  } layouts[] = {
      {{7034}, "horizontal", 32, {"List:1", "Graph:1", "Text:1"}},
      {{7035}, "vertical", 32, {"List:1", "Graph:1", "Text:1"}},
      {{7036, 7040}, "hierarchical with icons", 16, {"Browser Windows", "List:1", "Graph:1", "Text:1"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    for (USHORT item : l.menu) {
      ASSERT_TRUE(driver_.menu(control->frame_hwnd, {7030, USHORT(item >= 7040 ? 7039 : 7033), item}));
      idle();
    }
    HWND cnr = shown_container();
    ASSERT_NE(cnr, 0u);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> pels = pmtest::render_window(cnr, cx, cy);
    const std::vector<pmtest::RecOp> ops = pmtest::window_ops(cnr);
    const uint32_t background = pels[0];
    std::vector<pmtest::RecOp> icons = pmtest::ops_of_kind(ops, "pointer");
    ASSERT_EQ(icons.size(), l.listed.size());
    for (const std::string& title : l.listed) {
      SCOPED_TRACE(title);
      const pmtest::RecOp* text = pmtest::find_text(ops, title);
      ASSERT_NE(text, nullptr);
      // The icon nearest the name is the one drawn for its record.
      const pmtest::RecOp* nearest = nullptr;
      auto distance = [&](const pmtest::RecOp& op) {
        return std::abs(op.pts[0].x - text->pts[0].x) + std::abs(op.pts[0].y - text->pts[0].y);
      };
      for (const pmtest::RecOp& op : icons)
        if (!nearest || distance(op) < distance(*nearest)) nearest = &op;
      ASSERT_EQ(nearest->id, kinds.at(title));
      ASSERT_EQ(nearest->pts[1].x - nearest->pts[0].x, l.size);
      std::string why;
      EXPECT_TRUE(shows_picture(pels, cx, cy, *nearest, pictures.at(nearest->id), background, why)) << why;
    }
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
      std::string file = "icons_" + std::string(l.name) + ".png";
      std::replace(file.begin(), file.end(), ' ', '_');
      pmtest::save_window_png(control->frame_hwnd, (fs::path(shots) / file).string());
    }
  }
  // Each window shown from its popup menu in the flat layout (shown for the
  // first time, a window asks for a search, which is cancelled).
  for (auto [dialog, cancel] : {std::pair{5084, 5089}, std::pair{5862, 5867}, std::pair{6620, 6625}})
    driver_.on_dialog(USHORT(dialog), [cancel = cancel](HWND dlg) {
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(cancel), nullptr);
    });
  ASSERT_TRUE(driver_.menu(control->frame_hwnd, {7030, 7033, 7034}));
  idle();
  HWND flat = shown_container();
  for (auto [title, show] : {std::pair{"List:1", 7084}, std::pair{"Graph:1", 7094}, std::pair{"Text:1", 7104}}) {
    PRECORDCORE rec = nullptr;
    for (auto* r = static_cast<PRECORDCORE>(
             PVOIDFROMMR(WinSendMsg(flat, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
         r && r != reinterpret_cast<PRECORDCORE>(-1) && !rec;
         r = static_cast<PRECORDCORE>(
             PVOIDFROMMR(WinSendMsg(flat, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))))
      if (r->pszIcon && std::string(reinterpret_cast<const char*>(r->pszIcon)) == title) rec = r;
    ASSERT_NE(rec, nullptr) << title;
    driver_.popup_choice(USHORT(show));
    WinPostMsg(control->client_hwnd, WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(flat, QWS_ID), CN_CONTEXTMENU),
               MPFROMP(rec));
    idle();
  }
  ASSERT_TRUE(idle_until([] {
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (!s.window || !WinIsWindowVisible(s.window->frame_hwnd)) return false;
    return true;
  })) << failures();
  // The frames' system-menu buttons: the icon on the button's face (the button colour).
  int frames = 0;
  for (const browser::RegistrySlot& s : browser::registry::slots()) {
    if (!s.window || !WinIsWindowVisible(s.window->frame_hwnd)) continue;
    SCOPED_TRACE(s.short_title);
    ++frames;
    HWND sysmenu = WinWindowFromID(s.window->frame_hwnd, FID_SYSMENU);
    ASSERT_NE(sysmenu, 0u);
    LONG cx = 0, cy = 0;
    const std::vector<uint32_t> pels = pmtest::render_window(sysmenu, cx, cy);
    std::vector<pmtest::RecOp> icons = pmtest::ops_of_kind(pmtest::window_ops(sysmenu), "pointer");
    ASSERT_EQ(icons.size(), 1u);
    const ULONG want = s.kind == browser::kControlWindow ? 1
                       : s.kind == browser::kListWindow  ? 4964
                       : s.kind == browser::kGraphWindow ? 5732
                                                         : 6500;
    EXPECT_EQ(icons[0].id, want);
    EXPECT_EQ(icons[0].control, DP_MINI);
    std::string why;
    EXPECT_TRUE(shows_picture(pels, cx, cy, icons[0], pictures.at(want), 0xCCCCCC, why)) << why;
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
      std::string file = "frame_" + s.short_title + ".png";
      std::replace(file.begin(), file.end(), ':', '_');
      pmtest::save_window_png(s.window->frame_hwnd, (fs::path(shots) / file).string());
    }
  }
  EXPECT_EQ(frames, 4) << "the Control, List, Graph and Text frames";
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// The start-up opens its hidden windows in the order List, Text, Graph (the
// main thread starts their threads one after another, so thread ids say it).
TEST_F(Program, StartUpOpensListTextThenGraph) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([] {
    return windows(browser::kGraphWindow).size() == 1 && windows(browser::kTextWindow).size() == 1;
  })) << failures();
  const TID list = windows(browser::kListWindow)[0].tid, text = windows(browser::kTextWindow)[0].tid,
            graph = windows(browser::kGraphWindow)[0].tid;
  EXPECT_LT(list, text);
  EXPECT_LT(text, graph);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// A message naming a long path shows its reason whole, the box wrapping it
// as every message box wraps: the path the command line refuses, and a Save
// As into a folder that does not exist. Cut at 255 characters, each box
// showed "The path aaaa..." and never said why.
TEST_F(Program, MessagesWithLongPathsShowTheirWholeReason) {
  std::vector<std::string> findings;
  auto look = [&findings](HWND box) {
    for (const pmtest::Finding& f : pmtest::detect_window(box)) findings.push_back(pmtest::format_finding(f));
  };
  const std::string refused = (dir_ / std::string(250, 'a')).string() + ".tvl";
  driver_.on_message_box({-1, "is longer than", -1}, {MBID_OK, false, look});
  driver_.on_message_box({-1, "does not exist", -1}, {MBID_OK, false, look});
  answer_search("All Names", "class");
  const fs::path missing = dir_ / std::string(200, 'b') / "rows.txt";
  driver_.on_file_dialog({5134, -1}, {DID_OK, {missing.string()}});
  start({refused, "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kListWindow)[0];
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([&] { return !slot.window->busy(); })) << failures();
  ASSERT_TRUE(driver_.menu(slot.window->frame_hwnd, {4984, 4985}));
  idle();
  // (A path longer than a message shows keeps its beginning and end.)
  auto shown = [](const std::string& path) { return browser::format_message("%s", {path}); };
  EXPECT_EQ(box_count("The path " + shown(refused) + " is longer than "), 1);
  EXPECT_EQ(box_count(" characters and was not used."), 1);
  EXPECT_EQ(box_count("The path in file name \"" + shown(missing.string()) + "\" does not exist."), 1);
  EXPECT_EQ(findings, std::vector<std::string>{});
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// A browser file named on a drive the platform does not map cannot be
// found, though a file of the same name lies in the directories searched
// (which the search looks in without the drive letter): 28786 names the
// entry, and only the plain name is loaded. With /B the same holds.
TEST_F(Program, ANameOnAnUnmappedDriveIsNotFound) {
  unsetenv("TOOLSET_DRIVE_Q");
  for (int i = 0; i < 2; ++i)
    driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, nullptr});
  start({"q:demo.tvl", "q:nothere.tvl", "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  EXPECT_EQ(box_count("The browser file q:demo.tvl could not be found."), 1);
  EXPECT_EQ(box_count("The browser file q:nothere.tvl could not be found."), 1);
  EXPECT_EQ(box_count("No browser files were loaded."), 0);
  EXPECT_EQ(browser::files_loaded(), 1u);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(Program, ANameOnAnUnmappedDriveIsNotFoundAlongTheIncludeDirectories) {
  unsetenv("TOOLSET_DRIVE_Q");
  fs::create_directories(dir_ / "inc");
  fs::copy_file(dir_ / "demo.tvl", dir_ / "inc/demo.tvl");
  driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "No browser files were loaded.", -1}, {MBID_OK, false, nullptr});
  // With nothing loaded the Control window offers its Load dialog.
  driver_.on_file_dialog_person({7122, -1}, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr); });
  start({"/B" + (dir_ / "inc").string(), "q:demo"});
  ASSERT_TRUE(started_up()) << failures();
  EXPECT_EQ(box_count("The browser file q:demo could not be found."), 1);
  EXPECT_EQ(box_count("No browser files were loaded."), 1);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

MRESULT EXPENTRY refuse_creation(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) return MRFROMSHORT(TRUE);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A Control window whose containers cannot be made ends the program with
// exit code 1 after its message, instead of waiting for ever.
TEST_F(Program, ControlWindowWithoutContainersEndsTheProgram) {
  HAB hab = WinInitialize(0);
  CLASSINFO standard = {};
  ASSERT_TRUE(WinQueryClassInfo(hab, WC_CONTAINER, &standard));
  ASSERT_TRUE(WinRegisterClass(hab, WC_CONTAINER, refuse_creation, 0, 0));
  driver_.on_message_box({-1, "Not enough window handles", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  EXPECT_EQ(finish(), 1);
  WinRegisterClass(hab, WC_CONTAINER, standard.pfnWindowProc, standard.flClassStyle, standard.cbWindowData);
  EXPECT_GE(box_count("Not enough window handles"), 1);
  WinTerminate(hab);
}

}  // namespace
}  // namespace ktvltest
