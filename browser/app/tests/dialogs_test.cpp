// The shared dialogs in the program: Unload Browser File (its Unload button,
// the double click, the 25-file limit, help), Load Browser File's label and
// help, the filter dialogs' keys, default button and list colour, Query
// Levels' Tab on activation and Find's insert mode, and every dialog's
// mnemonics, each its own.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "app/list_window.h"
#include "ktvl_fixture.h"
#include "pm_record.h"

namespace ktvltest {
namespace {

class DialogsTest : public Program {
 protected:
  int help_panel_count(ULONG panel) { return log_count("help", "kind=display panel=" + std::to_string(panel) + " "); }
  static bool enabled(HWND dlg, USHORT id) { return WinIsWindowEnabled(WinWindowFromID(dlg, id)); }
  // Whether the button draws its text greyed, once it has painted what is pending.
  static bool drawn_greyed(HWND dlg, USHORT id) {
    HWND button = WinWindowFromID(dlg, id);
    WinUpdateWindow(button);
    std::vector<pmtest::RecOp> texts = pmtest::ops_of_kind(pmtest::window_ops(button), "text");
    return !texts.empty() && texts.back().color == SYSCLR_MENUDISABLEDTEXT;
  }
  static USHORT focus_id() { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }
  static USHORT default_button(HWND dlg, std::initializer_list<USHORT> ids) {
    for (USHORT id : ids)
      if (WinQueryWindowULong(WinWindowFromID(dlg, id), QWL_STYLE) & BS_DEFAULT) return id;
    return 0;
  }

  // Shows List:1, answering its search with All Names and category
  // function; the window once its rows are there.
  browser::ListWindow* show_list_of_functions() {
    answer_search("All Names", "function");
    start({"demo.tvl"});
    if (!started_up()) return nullptr;
    auto slot = windows(browser::kListWindow)[0];
    auto* w = dynamic_cast<browser::ListWindow*>(slot.window);
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
    if (!w || !idle_until([&] { return !w->busy() && w->shown_rows.load() > 0; })) return nullptr;
    return w;
  }

  // Selects row `row` of the List window with the keyboard.
  void select_row(browser::ListWindow* w, long row) {
    HWND lb = WinWindowFromID(w->client_hwnd, 4965);
    WinSetFocus(HWND_DESKTOP, lb);
    idle();
    driver_.key(VK_HOME);
    for (long i = 0; i < row; ++i) driver_.key(VK_DOWN);
    idle();
  }
};

// Unload starts disabled and follows the selection, drawn greyed while it is
// disabled and only then; with nothing selected it is Cancel; Help shows its panel; a
// double click on a selected item unloads with that item still chosen; past
// 25 selected files the first 25 in list order go, with one message.
TEST_F(DialogsTest, UnloadFollowsTheSelectionTheDoubleClickAndTheLimit) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  const std::string demo = (dir_ / "demo.tvl").string();
  // Unload with nothing selected (as Enter in the list gives it) ends as
  // Cancel: nothing is unloaded, the query history stays.
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", "1");
  entry.set_name("Shape");
  entry.set_kind("class");
  browser::history_add(entry);
  driver_.on_dialog(7112, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr); });
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7028}));
  idle();
  EXPECT_EQ(browser::known_file_count(), 1u);
  EXPECT_FALSE(browser::history_empty());
  EXPECT_EQ(windows(browser::kControlWindow)[0].window->unload_count, 0);
  HWND dialog = 0;
  std::vector<bool> unload_enabled, unload_greyed;
  driver_.on_dialog(7112, [&](HWND dlg) {
    dialog = dlg;
    auto note = [&] {
      unload_enabled.push_back(enabled(dlg, 7114));
      unload_greyed.push_back(drawn_greyed(dlg, 7114));
    };
    note();
    WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    note();
    WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(FALSE));
    note();
    // 26 more entries after the loaded file, every item selected.
    for (int i = 1; i <= 26; ++i) {
      std::string entry = (dir_ / ("f" + std::to_string(i) + ".tvl")).string();
      WinSendDlgItemMsg(dlg, 7113, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(entry.c_str()));
    }
    for (int i = 0; i <= 26; ++i) WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
    WinSendDlgItemMsg(dlg, 7113, LM_SETTOPINDEX, MPFROMLONG(0), nullptr);
    WinSendDlgItemMsg(dlg, 7116, BM_CLICK, nullptr, nullptr);
  });
  driver_.on_message_box({-1, "The first 25 browser files will be unloaded", -1}, {MBID_OK, false, nullptr});
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7028}));
  idle();
  ASSERT_NE(dialog, HWND(0)) << failures();
  EXPECT_EQ(unload_enabled, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(unload_greyed, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(help_panel_count(7112), 1) << failures();

  // The double click's first click takes the loaded file out of the
  // selection; the dialog chooses it again before the double click unloads.
  HWND list = WinWindowFromID(dialog, 7113);
  RECTL r;
  WinQueryWindowRect(list, &r);
  POINTL pt{r.xRight / 2, r.yTop - 8};
  WinMapWindowPoints(list, HWND_DESKTOP, &pt, 1);
  driver_.dblclick(pt.x, pt.y);
  ASSERT_TRUE(idle_until([] { return browser::known_file_count() == 0; })) << failures();
  EXPECT_EQ(box_count("The first 25 browser files will be unloaded"), 1);
  browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
  ASSERT_EQ(control->unload_count, 25);
  EXPECT_EQ(std::string(control->unload_list[0]), demo);
  EXPECT_EQ(std::string(control->unload_list[24]), (dir_ / "f24.tvl").string());
  EXPECT_EQ(failures(), "");
}

// Load Browser File says "Load filename" and its Help button shows its panel.
TEST_F(DialogsTest, LoadDialogLabelAndHelp) {
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  std::string label;
  driver_.on_file_dialog_person({7122, -1}, [&](HWND dlg) {
    label = window_text(WinWindowFromID(dlg, DID_FILENAME_TXT));
    WinSendDlgItemMsg(dlg, DID_HELP_PB, BM_CLICK, nullptr, nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  });
  ASSERT_TRUE(driver_.menu(control_frame(), {7020, 7027}));
  idle();
  EXPECT_EQ(label, "Load filename");
  EXPECT_EQ(help_panel_count(7122), 1);
  EXPECT_EQ(failures(), "");
}

// Save As: it says save in its title and over its name field, the Help
// button shows the dialog's own panel, and both of its lists take the
// dialog's key handling.
TEST_F(DialogsTest, SaveAsHelpAndListKeys) {
  browser::ListWindow* w = show_list_of_functions();
  ASSERT_NE(w, nullptr) << failures();
  std::vector<PFNWP> list_procs;
  std::string title, label;
  driver_.on_file_dialog_person({5134, -1}, [&](HWND dlg) {
    title = window_text(dlg);
    label = window_text(WinWindowFromID(dlg, DID_FILENAME_TXT));
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
      driver_.wait_idle();
      pmtest::save_window_png(dlg, std::string(shots) + "/browser_save_as.png");
    }
    for (USHORT id : {DID_DIRECTORY_LB, DID_FILES_LB}) {
      HWND list = WinWindowFromID(dlg, id);
      PFNWP proc = WinSubclassWindow(list, browser::filter_list_key_proc);
      list_procs.push_back(proc);
      if (proc) WinSubclassWindow(list, proc);
    }
    WinSendDlgItemMsg(dlg, DID_HELP_PB, BM_CLICK, nullptr, nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4984, 4985}));
  idle();
  EXPECT_EQ(title, "Save as");
  EXPECT_EQ(label, "Save as filename:");
  EXPECT_EQ(list_procs, (std::vector<PFNWP>{browser::filter_list_key_proc, browser::filter_list_key_proc}));
  EXPECT_EQ(help_panel_count(5134), 1);
  EXPECT_EQ(failures(), "");
}

// Query Object: the buttons draw their colours and the list shows the colour
// of the button whose choices it holds; Tab from the bottom buttons goes to the Objects box, Back-tab from
// Scope too, each with Scope as the default button; choosing another object
// makes Scope the default; Enter in the Objects box goes back to the list.
TEST_F(DialogsTest, QueryObjectKeysDefaultButtonAndListColour) {
  browser::ListWindow* w = show_list_of_functions();
  ASSERT_NE(w, nullptr) << failures();
  // Two objects in the history: the second and the first row.
  select_row(w, 1);
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4997}));
  idle();
  select_row(w, 0);

  const ULONG red = 0xFF0000, green = 0x00FF00;
  ULONG after_category = 0, after_scope = 0;
  USHORT after_tab = 0, after_backtab = 0, after_enter = 0;
  USHORT default_after_tab = 0, default_after_pick = 0;
  ULONG colour_after_pick = 0;
  std::vector<LONG> button_faces;
  auto list_colour = [](HWND dlg) {
    ULONG rgb = 0;
    WinQueryPresParam(WinWindowFromID(dlg, 5066), PP_BACKGROUNDCOLOR, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT);
    return rgb;
  };
  driver_.on_dialog(5064, [&](HWND dlg) {
    WinSetPresParam(WinWindowFromID(dlg, 5072), PP_BACKGROUNDCOLOR, sizeof red, const_cast<ULONG*>(&red));
    WinSetPresParam(WinWindowFromID(dlg, 5074), PP_BACKGROUNDCOLOR, sizeof green, const_cast<ULONG*>(&green));
    for (USHORT id : {5072, 5074, 5076}) {
      HWND button = WinWindowFromID(dlg, id);
      WinUpdateWindow(button);
      std::vector<pmtest::RecOp> fills = pmtest::ops_of_kind(pmtest::window_ops(button), "fill");
      button_faces.push_back(fills.empty() ? -1 : pmtest::painted_color(fills.front()));
    }
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5074), nullptr);
    after_category = list_colour(dlg);
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5072), nullptr);
    after_scope = list_colour(dlg);
    // Tab on Query (the key reaches the dialog through the button).
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, 5067));
    WinSendDlgItemMsg(dlg, 5067, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_TAB));
    after_tab = focus_id();
    default_after_tab = default_button(dlg, {5067, 5072, 5074, 5076});
    // Back-tab on Scope.
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, 5072));
    WinSendDlgItemMsg(dlg, 5072, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_BACKTAB));
    after_backtab = focus_id();
    // Another object chosen from the box's list: Scope is the default again.
    WinSendDlgItemMsg(dlg, 5074, BM_SETDEFAULT, MPFROMSHORT(1), nullptr);
    WinSetPresParam(WinWindowFromID(dlg, 5066), PP_BACKGROUNDCOLOR, sizeof green, const_cast<ULONG*>(&green));
    WinSendDlgItemMsg(dlg, 5079, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(5079, CBN_LBSELECT), MPFROMHWND(WinWindowFromID(dlg, 5079)));
    default_after_pick = default_button(dlg, {5067, 5072, 5074, 5076});
    colour_after_pick = list_colour(dlg);
    // Enter in the Objects box: the focus goes back to the list.
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, 5079));
    WinSendDlgItemMsg(dlg, 5079, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_NEWLINE));
    after_enter = focus_id();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5069), nullptr);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4996}));
  idle();
  EXPECT_EQ(button_faces, (std::vector<LONG>{LONG(red), LONG(green), SYSCLR_BUTTONMIDDLE}));
  EXPECT_EQ(after_category, green);
  EXPECT_EQ(after_scope, red);
  EXPECT_EQ(after_tab, 5079);
  EXPECT_EQ(default_after_tab, 5072);
  EXPECT_EQ(after_backtab, 5079);
  EXPECT_EQ(default_after_pick, 5072);
  EXPECT_EQ(colour_after_pick, red);
  EXPECT_EQ(after_enter, 5066);
  EXPECT_EQ(failures(), "");
}

// Query Levels moves the focus on by a Tab when it is activated; its Help
// button shows its panel. Find turns insert mode off.
TEST_F(DialogsTest, LevelsTabOnActivationAndFindInsertMode) {
  browser::ListWindow* w = show_list_of_functions();
  ASSERT_NE(w, nullptr) << failures();
  std::vector<std::string> rows = list_items(WinWindowFromID(w->client_hwnd, 4965));
  auto at = std::find(rows.begin(), rows.end(), "ping");
  ASSERT_NE(at, rows.end());
  select_row(w, at - rows.begin());
  driver_.on_dialog(5064, [](HWND dlg) {
    bool ok = pick(dlg, 5066, "Calls...");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5067 : 5069), nullptr);
  });
  HWND levels = 0;
  driver_.on_dialog(5124, [&](HWND dlg) {
    levels = dlg;
    WinSendDlgItemMsg(dlg, 5130, BM_CLICK, nullptr, nullptr);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4996}));
  idle();
  ASSERT_NE(levels, HWND(0)) << failures();
  // The activated dialog held the focus; the posted Tab gave it to the entry.
  EXPECT_EQ(focus_id(), 5127);
  EXPECT_EQ(help_panel_count(5124), 1);
  WinPostMsg(levels, WM_COMMAND, MPFROMSHORT(5129), nullptr);
  idle();

  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  LONG insert_mode = -1;
  driver_.on_dialog(5104, [&](HWND dlg) {
    insert_mode = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5108), nullptr);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5004, 5005}));
  idle();
  EXPECT_EQ(insert_mode, 0);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest

namespace ktvltest {
namespace {

// Every dialog of the program gives each of its controls a mnemonic of its
// own, so Alt and a letter reach one control: in Search Database Alt+S is
// Scope and Alt+E is Search.
TEST_F(DialogsTest, EachDialogsMnemonicsAreDistinct) {
  browser::ListWindow* w = show_list_of_functions();
  ASSERT_NE(w, nullptr) << failures();
  std::set<USHORT> ids;
  std::istringstream in(read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/ktvl.pmrc"));
  for (std::string line; std::getline(in, line);)
    if (unsigned id; std::sscanf(line.c_str(), "dialog %u", &id) == 1) ids.insert(USHORT(id));
  ASSERT_GE(ids.size(), 17u);
  // Each template loaded on a window's thread (in a dialog's callback).
  std::string clashes;
  int marked = 0;
  driver_.on_dialog(5084, [&](HWND search) {
    for (USHORT id : ids) {
      HWND dlg = WinLoadDlg(HWND_DESKTOP, search, WinDefDlgProc, 0, id, nullptr);
      if (!dlg) {
        clashes += "dialog " + std::to_string(id) + " cannot be loaded\n";
        continue;
      }
      std::map<char, std::vector<std::string>> by_key;
      for (HWND c : pmtest::child_windows(dlg)) {
        const std::string text = pmtest::window_text(c);
        const std::size_t tilde = text.find('~');
        if (tilde == std::string::npos || tilde + 1 >= text.size()) continue;
        by_key[char(std::tolower(static_cast<unsigned char>(text[tilde + 1])))].push_back(text);
        ++marked;
      }
      WinDestroyWindow(dlg);
      for (const auto& [key, texts] : by_key)
        if (texts.size() > 1)
          clashes += "dialog " + std::to_string(id) + " '" + key + "': " + texts[0] + ", " + texts[1] + "\n";
    }
    WinPostMsg(search, WM_COMMAND, MPFROMSHORT(5089), nullptr);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4995}));
  idle();
  EXPECT_EQ(clashes, "");
  EXPECT_GT(marked, 40);
  for (const auto& [key, expected] : {std::pair<char, USHORT>{'s', 5092}, std::pair<char, USHORT>{'e', 5087}}) {
    USHORT reached = 0;
    driver_.on_dialog(5084, [&, key](HWND dlg) {
      WinSendMsg(WinQueryFocus(HWND_DESKTOP), WM_CHAR, MPFROMSH2CH(KC_CHAR | KC_ALT, 1, 0), MPFROM2SHORT(key, 0));
      reached = focus_id();
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5089), nullptr);
    });
    ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4994, 4995}));
    idle();
    EXPECT_EQ(reached, expected) << "Alt+" << key;
  }
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
