// The Text window's commands against models of them written from what the
// user is told:
// - Menu: every item's text and its check mark as the window opens, and
//   every accelerator key (and the editing keys that are the editor's own)
//   translated by the frame, against the menu and key tables.
// - What is: every sequence of up to three of What is and Copy to Object
//   List (on a name at its first place, on a name at its last place, on text
//   that names nothing), an edit that moves the text down a line, the source
//   file changed on disk and the source file removed, each from a fresh
//   Query Object, against a model of the answers: the What is sentences or
//   the "not recognized" box, the object copied, and the window's state after
//   each (the text, the occurrence, the position goal all as the user had
//   them; What is and Copy offered exactly while text is selected).
// - Product information: the dialog from the Text window's Help menu with its
//   texts, up until OK is pressed; Product information and Close Browser
//   commanded in every window kind (the dialog once, the exit question with
//   No leaving the program running); the progress dialog of each verbosity,
//   its lines in order and the total the sum of the statistics lines.
// CTest runs a slice of the What is sequences; KTVL_WALK=all runs every one
// (`make walk-ktvl-text`).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "app/text_window.h"
#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

// ---- The model's tables --------------------------------------------------------------------------

struct MenuItem {
  USHORT id;
  const char* text;
  bool marked;
};
const MenuItem kTextMenu[] = {
    {6521, "~Occurrences", false},
    {6522, "~List...\tF8", false},
    {6523, "~Next\tF12", false},
    {6524, "~Previous\tF11", false},
    {6525, "~Save as...", false},
    {6527, "~Browser Control\tCtrl+B", false},
    {6526, "~Close Browser\tF3", false},
    {6531, "~Search Database...\tCtrl+S", false},
    {6532, "~Query Object...\tCtrl+Q", false},
    {6534, "~Copy to Object List\tCtrl+C", false},
    {6538, "~Browse Only", true},
    {6540, "Cu~t\tShift+Delete", false},
    {6541, "~Copy\tCtrl+Insert", false},
    {6542, "~Paste\tShift+Insert", false},
    {6543, "Cl~ear\tDelete", false},
    {6544, "~Undo\tAlt+Backspace", false},
    {6545, "~Find...\tCtrl+F", false},
    {6546, "Find ~Next\tCtrl+X", false},
    {6547, "~Replace...\tCtrl+R", false},
    {6548, "Replace Ne~xt\tCtrl+E", false},
    {6551, "~What is\tCtrl+W", false},
    {6552, "~Status", false},
    {6553, "~Object", true},
    {6554, "~Query", true},
    {6555, "~Size", true},
    {6556, "O~ccurrence", true},
    {6557, "~All", false},
    {6558, "~None", false},
    {6559, "~Reset", false},
    {6561, "Help ~index", false},
    {6562, "~General help", false},
    {6563, "~Using help", false},
    {6564, "~Tutorial", false},
    {6565, "~Product information", false},
};

struct KeyCase {
  const char* name;
  USHORT fs;  // KC_ flags of the WM_CHAR
  USHORT chr, vkey;
  USHORT command;  // 0: the frame leaves the key to the window that has it
};
const KeyCase kTextKeys[] = {
    {"Ctrl+B", KC_CHAR | KC_CTRL, 'B', 0, 6527},   {"Ctrl+b", KC_CHAR | KC_CTRL, 'b', 0, 6527},
    {"Ctrl+S", KC_CHAR | KC_CTRL, 'S', 0, 6531},   {"Ctrl+s", KC_CHAR | KC_CTRL, 's', 0, 6531},
    {"Ctrl+Q", KC_CHAR | KC_CTRL, 'Q', 0, 6532},   {"Ctrl+q", KC_CHAR | KC_CTRL, 'q', 0, 6532},
    {"Ctrl+C", KC_CHAR | KC_CTRL, 'C', 0, 6534},   {"Ctrl+c", KC_CHAR | KC_CTRL, 'c', 0, 6534},
    {"Ctrl+F", KC_CHAR | KC_CTRL, 'F', 0, 6545},   {"Ctrl+f", KC_CHAR | KC_CTRL, 'f', 0, 6545},
    {"Ctrl+X", KC_CHAR | KC_CTRL, 'X', 0, 6546},   {"Ctrl+x", KC_CHAR | KC_CTRL, 'x', 0, 6546},
    {"Ctrl+W", KC_CHAR | KC_CTRL, 'W', 0, 6551},   {"Ctrl+w", KC_CHAR | KC_CTRL, 'w', 0, 6551},
    {"Ctrl+R", KC_CHAR | KC_CTRL, 'R', 0, 6547},   {"Ctrl+r", KC_CHAR | KC_CTRL, 'r', 0, 6547},
    {"Ctrl+E", KC_CHAR | KC_CTRL, 'E', 0, 6548},   {"Ctrl+e", KC_CHAR | KC_CTRL, 'e', 0, 6548},
    {"Alt+Backspace", KC_VIRTUALKEY | KC_ALT, 0, VK_BACKSPACE, 6544},
    {"F3", KC_VIRTUALKEY, 0, VK_F3, 6526},         {"F8", KC_VIRTUALKEY, 0, VK_F8, 6522},
    {"F11", KC_VIRTUALKEY, 0, VK_F11, 6524},       {"F12", KC_VIRTUALKEY, 0, VK_F12, 6523},
    // The editor's own keys, and keys the table does not name.
    {"Shift+Delete", KC_VIRTUALKEY | KC_SHIFT, 0, VK_DELETE, 0},
    {"Ctrl+Insert", KC_VIRTUALKEY | KC_CTRL, 0, VK_INSERT, 0},
    {"Shift+Insert", KC_VIRTUALKEY | KC_SHIFT, 0, VK_INSERT, 0},
    {"Delete", KC_VIRTUALKEY, 0, VK_DELETE, 0},
    {"Backspace", KC_VIRTUALKEY, 0, VK_BACKSPACE, 0},
    {"w", KC_CHAR, 'w', 0, 0},
    {"Ctrl+V", KC_CHAR | KC_CTRL, 'v', 0, 0},
    {"F2", KC_VIRTUALKEY, 0, VK_F2, 0},
};

// ---- What is, against a model -----------------------------------------------------------------

enum class Act { whatis_first, whatis_last, whatis_nothing, copy_first, copy_nothing, edit, change_file, remove_file };
constexpr int kActs = 8;
const char* act_name(Act a) {
  static const char* names[] = {"whatis-first", "whatis-last", "whatis-nothing", "copy-first",
                                "copy-nothing", "edit",        "file-changed",   "file-removed"};
  return names[static_cast<int>(a)];
}

// What the user is told: the goal names the selection's text, the line of
// its first non-blank character in the text as it stands, and the file; the
// rule file knows the object by its name at that line of the file it read.
struct WhatIsModel {
  std::string original;  // the source as the browser file describes it
  std::string text;      // the editor's text
  std::string name = "ping";

  static long line_at(const std::string& t, std::size_t pos) {
    return 1 + static_cast<long>(std::count(t.begin(), t.begin() + static_cast<long>(pos), '\n'));
  }
  // Whether line `line` of the described source holds the name.
  bool known_at(long line) const {
    std::istringstream in(original);
    std::string l;
    for (long i = 1; std::getline(in, l); ++i)
      if (i == line) return std::regex_search(l, std::regex("\\b" + name + "\\b"));
    return false;
  }
};

class TextCommandsTest : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    src_ = dir_ / "src";
    fs::create_directories(src_);
    const fs::path demo = fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo";
    main_text_ = read_text(demo / "main.cpp");
    std::ofstream(src_ / "main.cpp", std::ios::binary) << main_text_;
    std::ofstream(src_ / "shape.h", std::ios::binary) << read_text(demo / "shape.h");
  }

  browser::TextWindow* open_text() {
    driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
    start({"/S" + src_.string(), "demo.tvl"});
    if (!started_up() || !idle_until(start_up_windows_listed)) return nullptr;
    browser::RegistrySlot slot = windows(browser::kTextWindow)[0];
    auto* w = dynamic_cast<browser::TextWindow*>(slot.window);
    if (!w) return nullptr;
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
    if (!idle_until([w] { return w->query_scope.load() != 0 && !w->busy(); })) return nullptr;
    return w;
  }
  bool command(browser::TextWindow* w, std::vector<USHORT> path) {
    const bool chosen = driver_.menu(w->frame_hwnd, path);
    EXPECT_TRUE(idle_until([w] { return !w->busy(); })) << failures();
    return chosen;
  }
  static std::string editor_text(browser::TextWindow* w) {
    LONG n = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    std::vector<char> buf(n + 1);
    IPT at = 0;
    ULONG count = n;
    WinSendMsg(w->editor, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
    WinSendMsg(w->editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
    return std::string(buf.data(), n);
  }

  fs::path src_;
  std::string main_text_;
};

TEST_F(TextCommandsTest, MenuTextsMarksAndKeysAreTheTables) {
  browser::TextWindow* w = open_text();
  ASSERT_NE(w, nullptr) << failures();
  std::string differences;
  for (const MenuItem& item : kTextMenu) {
    char buf[128] = {};
    WinSendMsg(w->menu_hwnd, MM_QUERYITEMTEXT, MPFROM2SHORT(item.id, sizeof buf), MPFROMP(buf));
    if (std::string(buf) != item.text)
      differences += std::to_string(item.id) + " reads \"" + buf + "\", the table \"" + item.text + "\"\n";
    const bool marked =
        (SHORT1FROMMR(WinSendMsg(w->menu_hwnd, MM_QUERYITEMATTR, MPFROM2SHORT(item.id, TRUE),
                                 MPFROMSHORT(MIA_CHECKED))) & MIA_CHECKED) != 0;
    if (marked != item.marked)
      differences += std::to_string(item.id) + (marked ? " marked" : " not marked") + " as the window opens\n";
  }
  // Every item offered, the frame's table says which command a key gives.
  for (const MenuItem& item : kTextMenu)
    WinSendMsg(w->menu_hwnd, MM_SETITEMATTR, MPFROM2SHORT(item.id, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
  HACCEL table = WinQueryAccelTable(0, w->frame_hwnd);
  ASSERT_NE(table, 0u);
  for (const KeyCase& k : kTextKeys) {
    QMSG q = {};
    q.hwnd = w->editor;
    q.msg = WM_CHAR;
    q.mp1 = MPFROMSH2CH(k.fs, 1, 0);
    q.mp2 = MPFROM2SHORT(k.chr, k.vkey);
    USHORT got = 0;
    if (WinTranslateAccel(0, w->frame_hwnd, table, &q) && q.msg == WM_COMMAND) got = SHORT1FROMMP(q.mp1);
    if (got != k.command)
      differences += std::string(k.name) + " gives " + std::to_string(got) + ", the table " +
                     std::to_string(k.command) + "\n";
  }
  EXPECT_EQ(differences, "");
  EXPECT_EQ(failures(), "");
}

TEST_F(TextCommandsTest, WhatIsAndCopySequencesAgainstTheModel) {
  browser::TextWindow* w = open_text();
  ASSERT_NE(w, nullptr) << failures();
  ASSERT_TRUE(command(w, {6539, 6538}));  // Browse Only off: the text can be edited
  std::string ping_id;
  {
    browser::QueryCursor q;
    q.execute("all_names(ID,ping,QName,Kind)", nullptr);
    ASSERT_EQ(q.row_count(), 1);
    ping_id = q.cell(0, q.column_index("ID"));
    q.reset();
  }
  driver_.on_dialog(6600, [](HWND dlg) {
    const bool chosen = pick(dlg, 6602, "Usage");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(chosen ? 6603 : 6605), nullptr);
  });
  driver_.on_message_box({-1, "about to be", -1}, {MBID_NO, false, nullptr});
  int not_recognized = 0;
  driver_.on_message_box({-1, "The selected item is not recognized", -1},
                         {MBID_OK, false, [&](HWND) { ++not_recognized; }});
  std::vector<std::string> sentences;
  int answers = 0;
  driver_.on_dialog(6661, [&](HWND dlg) {
    ++answers;
    sentences = list_items(WinWindowFromID(dlg, 6663));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6664), nullptr);
  });

  const int total = kActs + kActs * kActs + kActs * kActs * kActs;
  int walked = 0, differing = 0;
  std::string shown;
  std::map<std::string, int> first_at;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    std::vector<Act> seq;
    if (n < kActs) {
      seq = {Act(n)};
    } else if (n < kActs + kActs * kActs) {
      const int m = n - kActs;
      seq = {Act(m / kActs), Act(m % kActs)};
    } else {
      const int m = n - kActs - kActs * kActs;
      seq = {Act(m / (kActs * kActs)), Act(m / kActs % kActs), Act(m % kActs)};
    }
    if (!whole_walk() && n % 73 != 0) continue;
    std::string name;
    for (Act a : seq) name += std::string(name.empty() ? "" : ", ") + act_name(a);
    // A fresh Query Object on ping over the source as described.
    std::ofstream(src_ / "main.cpp", std::ios::binary) << main_text_;
    browser::history_clear();
    browser::HistoryEntry entry;
    std::snprintf(entry.id, sizeof entry.id, "%s", ping_id.c_str());
    entry.set_name("ping");
    entry.set_kind("function");
    browser::history_add(entry);
    w->post_worker(browser::QM_OBJECTS_CHANGED);  // as the main thread tells the windows
    idle();
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    ASSERT_TRUE(command(w, {6530, 6532})) << name << " empty " << browser::history_empty() << " busy " << w->busy() << failures();
    ASSERT_EQ(editor_text(w), main_text_) << name;
    browser::history_clear();
    const std::string occurrence = window_text(WinWindowFromID(w->client_hwnd, 6517));
    const std::string goal = w->goal_text;
    WhatIsModel m{main_text_, main_text_};
    ++walked;
    std::string differences;
    for (Act a : seq) {
      const int boxes = not_recognized, dialogs = answers;
      sentences.clear();
      bool expect_found = false, asks = false, copies = false;
      auto select = [&](std::size_t from, std::size_t len) {
        WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(from), MPFROMLONG(from + len));
        // The menu follows the selection as the editor's focus brings it up to date.
        WinSendMsg(w->editor, WM_SETFOCUS, MPFROMHWND(0), MPFROMSHORT(TRUE));
      };
      switch (a) {
        case Act::whatis_first:
        case Act::whatis_last:
        case Act::copy_first: {
          const std::size_t at = a == Act::whatis_last ? m.text.rfind(m.name) : m.text.find(m.name);
          select(at, m.name.size());
          expect_found = m.known_at(WhatIsModel::line_at(m.text, at));
          asks = true;
          copies = a == Act::copy_first;
          break;
        }
        case Act::whatis_nothing:
        case Act::copy_nothing:
          select(0, 3);  // "#in" or "//x": no name
          asks = true;
          copies = a == Act::copy_nothing;
          break;
        case Act::edit:
          select(0, 0);
          WinSendMsg(w->editor, MLM_INSERT, MPFROMP("//x\n"), nullptr);
          m.text = "//x\n" + m.text;
          break;
        case Act::change_file:
          std::ofstream(src_ / "main.cpp", std::ios::binary) << "// changed\n" + main_text_;
          break;
        case Act::remove_file:
          fs::remove(src_ / "main.cpp");
          break;
      }
      if (asks) {
        ASSERT_TRUE(command(w, {USHORT(copies ? 6530 : 6550), USHORT(copies ? 6534 : 6551)})) << name;
      }
      idle();
      auto differ = [&](const std::string& what, const std::string& is, const std::string& model) {
        if (is != model) differences += "  " + what + ": \"" + is + "\", the model: \"" + model + "\"\n";
      };
      differ("not recognized boxes", std::to_string(not_recognized - boxes),
             asks && !expect_found ? "1" : "0");
      differ("What is answers", std::to_string(answers - dialogs), asks && !copies && expect_found ? "1" : "0");
      if (answers > dialogs) {
        bool sentence_ok = !sentences.empty();
        for (const std::string& s : sentences)
          sentence_ok = sentence_ok && s.rfind("It is the ", 0) == 0 && s.find(" of the ") != std::string::npos &&
                        s.size() > 9 && s.compare(s.size() - 8, 8, " \"ping\".") == 0;
        differ("the sentences", sentence_ok ? "well formed" : (sentences.empty() ? "none" : sentences[0]),
               "well formed");
      }
      if (copies) {
        browser::QueryHistory h;
        browser::history_copy_to(h);
        differ("the Object List", h.count() ? std::string(h.name_at(0)) : "(empty)",
               expect_found ? "ping" : "(empty)");
        browser::history_clear();
      }
      differ("the text", editor_text(w), m.text);
      differ("the occurrence", window_text(WinWindowFromID(w->client_hwnd, 6517)), occurrence);
      differ("the goal", w->goal_text, goal);
      // What is and Copy to Object List are offered exactly while text is
      // selected (there is a current occurrence throughout).
      WinSendMsg(w->editor, WM_SETFOCUS, MPFROMHWND(0), MPFROMSHORT(TRUE));
      idle();
      const bool selected = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), nullptr)) >
                            LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr));
      differ("What is and Copy offered",
             std::to_string(w->item_enabled(6551)) + std::to_string(w->item_enabled(6534)),
             selected ? "11" : "00");
      if (!differences.empty()) {
        ++differing;
        ++first_at[act_name(a)];
        if (differing <= 5) shown += name + ", after " + act_name(a) + ":\n" + differences;
        break;
      }
    }
  }
  std::string counts;
  for (const auto& [a, c] : first_at) counts += " " + a + " " + std::to_string(c);
  std::printf("[  WALKED  ] %d sequences, %d differ from the model%s, %.0f s\n", walked, differing,
              counts.empty() ? "" : (" (first at:" + counts + ")").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  EXPECT_EQ(failures(), "");
}


// Product information from the Text window's Help menu: the dialog with its
// texts, up until OK is pressed (no timer away from the start-up).
TEST_F(TextCommandsTest, ProductInformationStaysUntilOk) {
  browser::TextWindow* w = open_text();
  ASSERT_NE(w, nullptr) << failures();
  std::map<USHORT, std::string> texts;
  int shown = 0;
  HWND box = 0;
  driver_.on_dialog(4306, [&](HWND dlg) {
    ++shown;
    box = dlg;
    for (USHORT id : {4309, 4310, 4307}) texts[id] = window_text(WinWindowFromID(dlg, id));
    texts[0] = window_text(dlg);
  });
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {6560, 6565}));
  ASSERT_TRUE(idle_until([&] { return box != 0; })) << failures();
  // Longer than any logo time: still up until OK.
  driver_.advance_clock(60000);
  idle();
  texts[1] = WinIsWindow(0, box) ? "up" : "gone";
  WinPostMsg(box, WM_COMMAND, MPFROMSHORT(4307), nullptr);
  idle();
  EXPECT_FALSE(WinIsWindow(0, box));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(texts[0], "Browser Product Information");
  EXPECT_EQ(texts[1], "up");
  EXPECT_EQ(texts[4309], "(R)");
  EXPECT_EQ(texts[4310], "C++ Browser");
  EXPECT_EQ(texts[4307], "~OK");
  EXPECT_EQ(failures(), "");
}

// The progress dialog of each verbosity: none for 0; the file lines in their
// order; with 2 the load's time and the statistics lines, each "text value",
// in their order, the total their sum.
class ProgressTest : public TextCommandsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgressTest, LinesAndTotal) {
  const int v = GetParam();
  struct Seen {
    int dialog = 0;
    std::vector<std::string> files, stats;
    std::string total, ok;
  } seen;
  for (USHORT id : {4316, 4326})
    driver_.on_dialog(id, [&seen, id](HWND dlg) {
      seen.dialog = id;
      seen.files = list_items(WinWindowFromID(dlg, 4318));
      if (HWND s = WinWindowFromID(dlg, 4328)) seen.stats = list_items(s);
      seen.total = window_text(WinWindowFromID(dlg, 4329));
      seen.ok = WinIsWindowEnabled(WinWindowFromID(dlg, 4319)) ? "enabled" : "disabled";
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(4319), nullptr);
    });
  start({"/V" + std::to_string(v), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  if (v == 0) {
    EXPECT_EQ(seen.dialog, 0);
    EXPECT_EQ(failures(), "");
    return;
  }
  EXPECT_EQ(seen.dialog, v == 1 ? 4316 : 4326);
  EXPECT_EQ(seen.ok, "enabled");
  ASSERT_EQ(seen.files.size(), v == 1 ? 2u : 3u);
  EXPECT_EQ(seen.files[0].rfind("Reading database file ", 0), 0u);
  EXPECT_EQ(seen.files[1], "Reading browser file ./demo.tvl...");
  if (v == 2) {
    EXPECT_TRUE(std::regex_match(seen.files[2], std::regex("The browser file \\./demo\\.tvl has been loaded into the "
                                                           "browser database \\(time=[0-9]+\\.[0-9]+\\)\\.")))
        << seen.files[2];
    // One line per counter, in the counters' order, the value right-aligned in 7.
    const char* counters[] = {"class", "template", "function", "variable", "typedef", "macro", "enumeration_tag",
                              "enumerator", "label", "block", "try", "catch", "throw", "exception_specifier", "file",
                              "source2xcoff", "include", "directory", "defined", "declared", "used", "used_implicit",
                              "used_lvalue", "member", "friend", "initializer", "inherit", "instantiated",
                              "typeof_variable", "typeof_function", "typeof_typedef"};
    ASSERT_EQ(seen.stats.size(), std::size(counters));
    long sum = 0;
    for (const std::string& line : seen.stats) {
      ASSERT_GE(line.size(), 7u) << line;
      const std::string value = line.substr(line.size() - 7);
      EXPECT_TRUE(std::regex_match(value, std::regex(" *[0-9]+"))) << line;
      sum += std::stol(value);
    }
    EXPECT_EQ(seen.total, std::to_string(sum));
  } else {
    EXPECT_TRUE(seen.stats.empty());
  }
  EXPECT_EQ(failures(), "");
}
INSTANTIATE_TEST_SUITE_P(Verbosity, ProgressTest, ::testing::Values(0, 1, 2));

// Product information and Close Browser from every window kind: the dialog
// once; the exit question, No
// leaving the program running.
TEST_F(TextCommandsTest, EveryKindShowsProductInformationAndAsksBeforeExit) {
  browser::TextWindow* text = open_text();
  ASSERT_NE(text, nullptr) << failures();
  struct Kind {
    const char* name;
    browser::BrowserWindow* w;
    USHORT product, close;
  } kinds[] = {{"Control", windows(browser::kControlWindow)[0].window, 7057, 7029},
               {"Graph", windows(browser::kGraphWindow)[0].window, 5837, 5763},
               {"List", windows(browser::kListWindow)[0].window, 5039, 4986},
               {"Text", text, 6565, 6526}};
  int shown = 0, asked = 0;
  HWND box = 0;
  driver_.on_dialog(4306, [&](HWND dlg) {
    ++shown;
    box = dlg;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(4307), nullptr);
  });
  for (int i = 0; i < 4; ++i)  // one No for each window, the exit at the end answered Yes
    driver_.on_message_box({-1, "Are you sure you want to exit", -1}, {MBID_NO, false, [&](HWND) { ++asked; }, true});
  std::string differences;
  for (const Kind& k : kinds) {
    const int s = shown, a = asked;
    WinPostMsg(k.w->client_hwnd, WM_COMMAND, MPFROMSHORT(k.product), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();

    WinPostMsg(k.w->client_hwnd, WM_COMMAND, MPFROMSHORT(k.close), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();
    if (shown - s != 1) differences += std::string(k.name) + ": product information " + std::to_string(shown - s) + "\n";
    if (asked - a != 1) differences += std::string(k.name) + ": exit question " + std::to_string(asked - a) + "\n";
  }
  EXPECT_EQ(differences, "");
  EXPECT_FALSE(program_.done());
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
