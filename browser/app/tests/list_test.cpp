// The List window in-process: Search Database rows against SWI-Prolog's
// answer to the same goal, sorting, Save As bytes (a full disk included),
// Query Object with and without levels, Find, Reset.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "../../../platform/dos/syscalls.h"
#include "app/list_window.h"
#include "ktvl_fixture.h"
#include "os2/seam.h"

namespace ktvltest {
namespace {

std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A directory that takes no new file, as one without write permission does
// for a user other than root (whom no mode stops): the platform's opens that
// would create a file there, its renames and removals there are refused.
// Lives while the object does.
class ClosedDirectory {
 public:
  explicit ClosedDirectory(const fs::path& dir) : dir_(dir) {
    fs::permissions(dir, fs::perms(0555));
    prefix() = fs::canonical(dir).string() + "/";
    os2::sys::calls().open = open;
    os2::sys::calls().rename = rename;
    os2::sys::calls().unlink = unlink;
  }
  ~ClosedDirectory() {
    os2::sys::reset_calls();
    fs::permissions(dir_, fs::perms(0755));
  }

 private:
  static std::string& prefix() {
    static std::string p;
    return p;
  }
  static bool inside(const char* path) { return std::string(path).rfind(prefix(), 0) == 0; }
  static int open(const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && inside(path) && ::access(path, F_OK) != 0) return errno = EACCES, -1;
    return ::open(path, flags, mode);
  }
  static int rename(const char* from, const char* to) {
    if (inside(from) || inside(to)) return errno = EACCES, -1;
    return ::rename(from, to);
  }
  static int unlink(const char* path) {
    if (inside(path)) return errno = EACCES, -1;
    return ::unlink(path);
  }
  fs::path dir_;
};

class ListWindowTest : public Program {
 protected:
  // The QName column of SWI-Prolog's answer to a goal over the rule file and
  // the facts the loader made of demo.tvl, in answer order.
  std::vector<std::string> swipl_qnames(const std::string& goal) {
    if (std::system("swipl --version > /dev/null 2>&1") != 0) return {};
    const std::string rules = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
    std::string dump = run_command("cd " + quoted(dir_.string()) + " && " + TOOLSET_BINARY_DIR + "/bin/tvlrun -c " +
                                   quoted(rules) + " -l demo.tvl --dump 2>&1");
    std::string facts;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("pd_", 0) == 0) facts += line + "\n";
    std::ofstream(dir_ / "facts.pl") << facts;
    std::ofstream(dir_ / "goals.txt") << goal << "\n";
    std::string swi = run_command("swipl --traditional " +
                                  quoted(std::string(TOOLSET_SOURCE_DIR) + "/browser/tvlload/tests/swipl_rules.pl") +
                                  " -- " + quoted(rules) + " " + quoted((dir_ / "facts.pl").string()) + " " +
                                  quoted((dir_ / "goals.txt").string()) + " 2>&1");
    std::vector<std::string> out;
    std::istringstream rows(swi);
    for (std::string line; std::getline(rows, line);) {
      std::size_t at = line.find("QName=");
      if (at == std::string::npos) continue;
      std::string q = line.substr(at + 6, line.find('\t', at) - at - 6);
      if (q.size() > 1 && q.front() == '\'') q = q.substr(1, q.size() - 2);
      out.push_back(q);
    }
    return out;
  }

  browser::RegistrySlot list_window() {
    auto lists = windows(browser::kListWindow);
    EXPECT_FALSE(lists.empty());
    return lists.empty() ? browser::RegistrySlot{} : lists[0];
  }
  HWND list_box(const browser::RegistrySlot& s) { return WinWindowFromID(s.window->client_hwnd, 4965); }
  std::string field(const browser::RegistrySlot& s, USHORT id) {
    return window_text(WinWindowFromID(s.window->client_hwnd, id));
  }

  // Shows the start-up's hidden List window, which then searches.
  browser::RegistrySlot show_list() {
    browser::RegistrySlot s = list_window();
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(s.tid));
    // Shown, it asks for a search at once; the search has run when the
    // Query field names it.
    EXPECT_TRUE(idle_until([&] {
      return WinIsWindowVisible(s.window->frame_hwnd) && !s.window->busy() && field(s, 4977) != "<None>";
    }));
    return s;
  }

  void select_row(const browser::RegistrySlot& s, const std::string& text) {
    HWND lb = list_box(s);
    WinSetFocus(HWND_DESKTOP, lb);
    idle();
    std::vector<std::string> rows = list_items(lb);
    auto it = std::find(rows.begin(), rows.end(), text);
    ASSERT_NE(it, rows.end()) << text;
    driver_.key(VK_HOME);
    for (long i = 0; i < it - rows.begin(); ++i) driver_.key(VK_DOWN);
    idle();
    auto* w = dynamic_cast<browser::QueryWindow*>(s.window);
    ASSERT_NE(w, nullptr);
  }
};

TEST_F(ListWindowTest, SearchSortSaveQueryAndReset) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  HWND lb = list_box(s);

  std::vector<std::string> rows = list_items(lb);
  std::vector<std::string> peer = swipl_qnames("eval_and_call((all_names(ID,Name,QName,Kind),Kind=class,true))");
  if (!peer.empty()) {
    EXPECT_EQ(rows, peer);
  }
  std::vector<std::string> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Circle", "Shape", "Square"}));
  EXPECT_EQ(field(s, 4975), "<None>");
  EXPECT_EQ(field(s, 4977), "All Names/class/No Filter");
  EXPECT_EQ(field(s, 4979), "3 objects");

  // Descending, then Save As: every row once, in the order shown, CR LF after each.
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5017, 5019}));
  idle();
  EXPECT_EQ(list_items(lb), (std::vector<std::string>{"Square", "Shape", "Circle"}));
  const std::string saved = (dir_ / "rows.txt").string();
  driver_.on_file_dialog({5134, -1}, {DID_OK, {saved}});
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  EXPECT_EQ(read_text(saved), "Square\r\nShape\r\nCircle\r\n");

  // Saving over it on a full disk: the write fails and the old file stays
  // whole while the error is shown; the Save As is then offered again and,
  // with room on the disk, replaces the file.
  std::string while_failed = "(box not shown)";
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  driver_.on_message_box({-1, "An error occurred while writing", -1},
                         {MBID_OK, false, [&](HWND) {
                            while_failed = read_text(saved);
                            SeamReset();
                          }});
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5017, 5018}));
  idle();
  SeamDiskFullOnWrite(1);
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  SeamReset();
  EXPECT_EQ(while_failed, "Square\r\nShape\r\nCircle\r\n");
  EXPECT_EQ(read_text(saved), "Circle\r\nShape\r\nSquare\r\n");
  EXPECT_FALSE(fs::exists(saved + ".$$$"));

  // Query Object on Circle: its base classes. A request runs while the
  // dialog is up (as when a load resets the window): the query waits for it
  // and is carried out after it.
  select_row(s, "Circle");
  bool taken = false;
  driver_.on_dialog(5064, [&taken, &s](HWND dlg) {
    bool ok = pick(dlg, 5066, "All Base Classes");
    taken = s.window->begin_request();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5067 : 5069), nullptr);
  });
  const std::string before = field(s, 4977);
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4994, 4996}));
  idle();
  ASSERT_TRUE(taken);
  EXPECT_EQ(field(s, 4977), before);
  s.window->end_request();
  ASSERT_TRUE(idle_until([&] { return !s.window->busy() && field(s, 4977) != before; })) << failures();
  EXPECT_EQ(list_items(lb), (std::vector<std::string>{"Shape"}));
  EXPECT_EQ(field(s, 4975), "Circle - class");
  EXPECT_EQ(field(s, 4977), "All Base Classes/No Filter/No Filter");
  EXPECT_EQ(field(s, 4979), "1 object");

  // Reset: nothing shown, Qualification back on.
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5015}));
  idle();
  EXPECT_FALSE(s.window->item_checked(5015));
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5026}));
  idle();
  EXPECT_TRUE(list_items(lb).empty());
  EXPECT_TRUE(s.window->item_checked(5015));
  EXPECT_EQ(field(s, 4979), "0 objects");
  EXPECT_EQ(field(s, 4975), "<None>");
  EXPECT_EQ(field(s, 4977), "<None>");
  // Shown again with no query made: no scope, category or attribute to name.
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5015}));
  idle();
  EXPECT_EQ(field(s, 4975), "<None>");
  EXPECT_EQ(field(s, 4977), "");

  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Save As writes through a temporary file of its own: a file of the user's
// that bears the name PATH.$$$ is neither replaced by a save nor removed by
// a failed one, and nothing but the saved file is left in the directory. A
// new file whose writing fails is removed again; the repeated Save As is
// cancelled.
TEST_F(ListWindowTest, SaveAsLeavesTheUsersOtherFilesAlone) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  const std::vector<std::string> shown = list_items(list_box(s));
  ASSERT_EQ(shown.size(), 3u);  // the three classes
  std::string rows;
  for (const std::string& r : shown) rows += r + "\r\n";
  const fs::path saved = dir_ / "rows.txt", theirs = dir_ / "rows.txt.$$$", fresh = dir_ / "fresh.txt";
  std::ofstream(theirs) << "mine\n";
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> before = entries();
  // One answer for each file dialog the Save As shows.
  auto answer_file = [&](const fs::path& name, bool ok) {
    driver_.on_file_dialog_person({5134, -1}, [name, ok](HWND dlg) {
      WinSetDlgItemText(dlg, DID_FILENAME_ED, name.string().c_str());
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? DID_OK : DID_CANCEL), nullptr);
    });
  };
  auto save = [&] {
    ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
    idle();
  };

  answer_file(saved, true);
  save();
  EXPECT_EQ(read_text(saved), rows);
  EXPECT_EQ(read_text(theirs), "mine\n");
  std::set<std::string> after = before;
  after.insert("rows.txt");
  EXPECT_EQ(entries(), after);

  // Each failed write's box: what the directory holds while it is up.
  std::vector<std::set<std::string>> while_failed;
  std::vector<std::string> theirs_while_failed;
  auto on_failed_write = [&] {
    driver_.on_message_box({-1, "An error occurred while writing", -1}, {MBID_OK, false, [&](HWND) {
                              while_failed.push_back(entries());
                              theirs_while_failed.push_back(read_text(theirs));
                              SeamReset();
                            }});
  };

  // Over the saved file on a full disk (the old file stays), then again
  // with room.
  for (int i = 0; i < 2; ++i) {
    driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
    answer_file(saved, true);
  }
  on_failed_write();
  SeamDiskFullOnWrite(1);
  save();
  SeamReset();
  EXPECT_EQ(read_text(saved), rows);
  EXPECT_EQ(read_text(theirs), "mine\n");
  EXPECT_EQ(entries(), after);

  // A new file on a full disk: it goes again, and Cancel ends the Save As.
  answer_file(fresh, true);
  answer_file(fresh, false);
  on_failed_write();
  SeamDiskFullOnWrite(1);
  save();
  SeamReset();
  EXPECT_EQ(entries(), after);
  EXPECT_EQ(read_text(theirs), "mine\n");
  EXPECT_EQ(while_failed, (std::vector<std::set<std::string>>{after, after}));
  EXPECT_EQ(theirs_while_failed, (std::vector<std::string>{"mine\n", "mine\n"}));
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Save As onto a name that is no regular file (a pipe, a link to a device):
// the file cannot be opened (30675), the name is left as it was and the
// program never opens it (an open of a pipe for writing waits for a reader).
TEST_F(ListWindowTest, SaveAsRefusesWhatIsNoRegularFile) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  const fs::path pipe = dir_ / "pipe", device = dir_ / "device";
  fs::create_symlink("/dev/null", device);
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.insert(e.path().filename().string() + (fs::is_fifo(fs::symlink_status(e.path())) ? " pipe" : "") +
                   (fs::is_symlink(fs::symlink_status(e.path())) ? " link" : ""));
    return names;
  };
  driver_.on_message_box({-1, "could not be opened", -1}, {MBID_OK, false, nullptr});
  for (const fs::path& name : {pipe, device}) {
    PipeWatch watch(pipe, true);
    ASSERT_TRUE(watch.made());
    const std::set<std::string> before = entries();
    // The Save As is offered again after the failure: cancelled.
    for (ULONG end : {ULONG(DID_OK), ULONG(DID_CANCEL)})
      driver_.on_file_dialog_person({5134, -1}, [name, end](HWND dlg) {
        WinSetDlgItemText(dlg, DID_FILENAME_ED, name.string().c_str());
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(end), nullptr);
      });
    ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
    idle();
    EXPECT_FALSE(watch.opened_by_program()) << name;
    EXPECT_EQ(entries(), before) << name;
    EXPECT_EQ(box_count("The file " + name.string() + " either was not found or could not be opened."), 1) << name;
    fs::remove(pipe);
  }
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Save As onto a symbolic link (or a link to a link) writes the file it
// names, through a temporary beside that file: the links stay links and
// nothing else is left in either directory.
TEST_F(ListWindowTest, SaveAsWritesThroughALink) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  std::string rows;
  for (const std::string& r : list_items(list_box(s))) rows += r + "\r\n";
  const fs::path real = dir_ / "real", target = real / "target.txt", link = dir_ / "link.txt",
                 chain = dir_ / "chain.txt";
  fs::create_directories(real);
  fs::create_symlink("real/target.txt", link);
  fs::create_symlink("link.txt", chain);
  auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      out.insert(e.path().filename().string() + (fs::is_symlink(fs::symlink_status(e.path())) ? " link" : ""));
    return out;
  };
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  for (const fs::path& name : {link, chain}) {
    std::ofstream(target) << "old\n";
    const std::set<std::string> here = names(dir_);
    driver_.on_file_dialog_person({5134, -1}, [name](HWND dlg) {
      WinSetDlgItemText(dlg, DID_FILENAME_ED, name.string().c_str());
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
    });
    ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
    idle();
    EXPECT_EQ(read_text(target), rows) << name;
    EXPECT_EQ(names(dir_), here) << name;
    EXPECT_EQ(names(real), std::set<std::string>{"target.txt"}) << name;
  }
  EXPECT_EQ(box_count("already exists"), 2);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// A symbolic link to a file that does not exist yet is refused (30675):
// nothing is created, neither where the link points nor beside it, and the
// link stays as it was.
TEST_F(ListWindowTest, SaveAsRefusesALinkToNothing) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  const fs::path real = dir_ / "real", link = dir_ / "link.txt";
  fs::create_directories(real);
  fs::create_symlink("real/target.txt", link);
  driver_.on_message_box({-1, "either was not found or could not be opened", -1}, {MBID_OK, false, nullptr});
  driver_.on_file_dialog_person({5134, -1}, [link](HWND dlg) {
    WinSetDlgItemText(dlg, DID_FILENAME_ED, link.string().c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
  });
  // Offered again after the refusal: cancelled.
  driver_.on_file_dialog({5134, -1}, {DID_CANCEL, {}});
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  EXPECT_EQ(box_count("either was not found or could not be opened"), 1);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), "real/target.txt");
  EXPECT_TRUE(fs::is_empty(real));
  std::set<std::string> here;
  for (const auto& e : fs::directory_iterator(dir_)) here.insert(e.path().filename().string());
  EXPECT_EQ(here, (std::set<std::string>{"demo.tvl", "link.txt", "profile", "real"}));
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// A file the user may write, in a directory that takes no new file (so no
// temporary can be made beside it), is written in place; a new name there
// cannot be created (30675) and nothing is left behind.
TEST_F(ListWindowTest, SaveAsWritesInPlaceWhereNoFileCanBeMade) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  std::string rows;
  for (const std::string& r : list_items(list_box(s))) rows += r + "\r\n";
  const fs::path closed = dir_ / "closed", kept = closed / "out.txt", fresh = closed / "fresh.txt";
  fs::create_directories(closed);
  std::ofstream(kept) << "old\n";
  fs::permissions(kept, fs::perms(0666));
  ClosedDirectory no_new_files(closed);
  auto answer_file = [&](const fs::path& name, ULONG end) {
    driver_.on_file_dialog_person({5134, -1}, [name, end](HWND dlg) {
      WinSetDlgItemText(dlg, DID_FILENAME_ED, name.string().c_str());
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(end), nullptr);
    });
  };
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  driver_.on_message_box({-1, "could not be opened", -1}, {MBID_OK, false, nullptr});
  answer_file(kept, DID_OK);
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  EXPECT_EQ(read_text(kept), rows);
  EXPECT_EQ(box_count("could not be opened"), 0);

  // The Save As is offered again after the failure: cancelled.
  answer_file(fresh, DID_OK);
  answer_file(fresh, DID_CANCEL);
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  EXPECT_EQ(box_count("The file " + fresh.string() + " either was not found or could not be opened."), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(closed), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(kept), rows);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

TEST_F(ListWindowTest, ListLimitFindAndCopyToObjectList) {
  // Two rows fit the list (set once the dialog's own lists are filled): the
  // list says how many it shows of how many.
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "function");
    PmSetListBoxItemLimit(2);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  // The menu while the worker fills the list (its box is up) and after.
  auto enabled_items = [](browser::BrowserWindow* w) {
    std::string out;
    for (USHORT id : {5015, 4985, 5016, 5005, 5006, 5022, 5021, 5023, 5024, 5025, 5017, 5018, 5019, 5026, 4995, 4996,
                      4997})
      if (w->item_enabled(id)) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  };
  // The worker's boxes leave the pointer alone: the window is not busy while
  // one is up.
  std::string during = "(no box)", pointer = "(no box)";
  driver_.on_message_box({-1, "Too many list items to display", -1}, {MBID_OK, false, [&](HWND) {
                            auto lists = windows(browser::kListWindow);
                            if (lists.empty()) return;
                            during = enabled_items(lists[0].window);
                            pointer = pointer_over(lists[0].window);
                          }});
  browser::RegistrySlot s = show_list();
  EXPECT_EQ(during, "");
  EXPECT_EQ(pointer, "arrow");
  const std::string after = enabled_items(s.window);
  EXPECT_NE((" " + after + " ").find(" 4995 "), std::string::npos) << after;
  EXPECT_NE((" " + after + " ").find(" 5015 "), std::string::npos) << after;
  HWND lb = list_box(s);
  auto* w = dynamic_cast<browser::QueryWindow*>(s.window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(list_items(lb).size(), 2u);
  int rows = w->query.row_count();
  std::string expected = "Only the first 2 items out of a possible " + std::to_string(rows) + " items";
  int seen = 0;
  for (const std::string& line : driver_.log("msgbox")) seen += line.find(expected) != std::string::npos;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(field(s, 4979), "2 objects");
  PmSetListBoxItemLimit(0);
  answer_search("All Names", "function");

  // Find with no row selected starts at the first row and does not wrap:
  // a text only the first row has is found; one no row has says so.
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5026}));
  idle();
  pointer = "(no box)";
  driver_.on_message_box({-1, "was not found", -1},
                         {MBID_OK, false, [&](HWND) { pointer = pointer_over(s.window); }});
  std::string find_text = "zzz-none";
  driver_.on_dialog(5104, [&find_text](HWND dlg) {
    WinSetDlgItemText(dlg, 5106, find_text.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5107), nullptr);
  });
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(s.tid));
  WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(4995), nullptr);
  ASSERT_TRUE(idle_until([&] { return list_items(lb).size() > 2; }));
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5004, 5005}));
  idle();
  int not_found = 0;
  for (const std::string& line : driver_.log("msgbox")) not_found += line.find("zzz-none") != std::string::npos;
  EXPECT_EQ(not_found, 1);
  EXPECT_EQ(pointer, "arrow");
  std::vector<std::string> shown = list_items(lb);
  find_text = shown.back();
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5004, 5005}));
  idle();
  LONG first = 0;
  while (shown[first].find(find_text) == std::string::npos) ++first;
  EXPECT_EQ(LONGFROMMP(WinSendMsg(lb, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr)), first);

  // Copy to Object List: the row's object heads the Query Object dialog's Objects box.
  const std::string copied = shown[1];
  select_row(s, copied);
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4994, 4997}));
  idle();
  std::vector<std::string> objects;
  driver_.on_dialog(5064, [&objects](HWND dlg) {
    objects = list_items_of(WinWindowFromID(dlg, 5079));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5069), nullptr);
  });
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4994, 4996}));
  idle();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects[0], copied + " - function");
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// An answer with more rows than the list holds: the window acts only on the
// rows it shows. Find says that a text of a row it does not show was not
// found and selects nothing; a shown row that a sort moves past the shown
// ones is no longer selected; so Query Object never offers a row the user
// cannot see; Save As writes the rows shown. (Find and the sort chose rows
// the list never showed, and Save As wrote every row.)
TEST_F(ListWindowTest, RowsTheListCannotShowAreNeitherFoundNorChosenNorSaved) {
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "function");
    PmSetListBoxItemLimit(3);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  driver_.on_message_box({-1, "Too many list items to display", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  auto* w = dynamic_cast<browser::ListWindow*>(s.window);
  ASSERT_NE(w, nullptr);
  HWND lb = list_box(s);
  std::vector<std::string> shown = list_items(lb), all;
  for (int r = 0; r < w->query.row_count(); ++r) all.push_back(w->format_row(r));
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_EQ(all.size(), 5u);
  auto selection = [lb] { return LONGFROMMP(WinSendMsg(lb, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr)); };
  // What Query Object offers (nothing when it does not open).
  std::vector<std::string> offered;
  driver_.on_dialog(5064, [&offered](HWND dlg) {
    offered = list_items_of(WinWindowFromID(dlg, 5079));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5069), nullptr);
  });
  auto offers_only_shown_rows = [&] {
    offered.clear();
    // With no row chosen and nothing copied, Query Object is not offered.
    if (!w->item_enabled(4996)) return;
    ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4994, 4996}));
    idle();
    for (const std::string& o : offered)
      EXPECT_NE(std::find(shown.begin(), shown.end(), o.substr(0, o.find(" - "))), shown.end()) << o;
  };

  // Find: a row not shown, whose text no shown row holds.
  std::string hidden;
  for (std::size_t r = shown.size(); r < all.size() && hidden.empty(); ++r) {
    auto holds = [&](const std::string& t) { return t.find(all[r]) != std::string::npos; };
    if (std::none_of(shown.begin(), shown.end(), holds)) hidden = all[r];
  }
  ASSERT_FALSE(hidden.empty());
  driver_.on_dialog(5104, [hidden](HWND dlg) {
    WinSetDlgItemText(dlg, 5106, hidden.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5107), nullptr);
  });
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5004, 5005}));
  idle();
  EXPECT_EQ(box_count("was not found"), 1) << hidden;
  EXPECT_EQ(selection(), LIT_NONE);
  EXPECT_EQ(w->selected_row.load(), -1);
  offers_only_shown_rows();

  // A sort that moves the selected row past the shown ones: the row of the
  // first three that falls below them in the other order.
  for (USHORT order : {5019, 5018}) {
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    if (order == 5019) std::reverse(sorted.begin(), sorted.end());
    std::string falls;
    for (const std::string& t : list_items(lb))
      if (std::find(sorted.begin(), sorted.end(), t) - sorted.begin() >= 3) falls = t;
    if (falls.empty()) continue;
    SCOPED_TRACE(falls);
    select_row(s, falls);
    ASSERT_EQ(w->selected_row.load(), selection());
    ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {5014, 5017, order}));
    idle();
    shown = list_items(lb);
    EXPECT_EQ(shown, std::vector<std::string>(sorted.begin(), sorted.begin() + 3));
    EXPECT_EQ(selection(), LIT_NONE);
    EXPECT_EQ(w->selected_row.load(), -1);
    offers_only_shown_rows();
    break;
  }

  // Save As: the rows shown, in their order.
  const std::string saved = (dir_ / "rows.txt").string();
  driver_.on_file_dialog({5134, -1}, {DID_OK, {saved}});
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4984, 4985}));
  idle();
  std::string expected;
  for (const std::string& t : list_items(lb)) expected += t + "\r\n";
  EXPECT_EQ(read_text(saved), expected);
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    pmtest::save_window_png(s.window->frame_hwnd, std::string(shots) + "/list_rows_past_the_limit.png");
  PmSetListBoxItemLimit(0);
  EXPECT_EQ(failures(), "");
}

// Where each dialog opens against the frame of the window that asked: the
// filter dialog centred, Find with its left edge at the frame's middle, the
// Unload dialog a quarter in and across the frame's bottom edge; x and y
// kept on the screen (the expectation is worked out here from the rules).
TEST_F(ListWindowTest, DialogsOpenWhereTheirRulesPlaceThem) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  HWND control = windows(browser::kControlWindow)[0].window->frame_hwnd;
  // Moves the frames off the screen's corner so that no rule is clamped.
  WinSetWindowPos(s.window->frame_hwnd, 0, 150, 250, 500, 380, SWP_MOVE | SWP_SIZE);
  WinSetWindowPos(control, 0, 120, 300, 400, 300, SWP_MOVE | SWP_SIZE);
  idle();
  enum Rule { kCentre, kMid, kQuarter };
  auto expected = [](HWND owner, const SWP& d, Rule rule) {
    SWP o = {};
    WinQueryWindowPos(owner, &o);
    LONG x = rule == kCentre ? o.x + (o.cx - d.cx) / 2 : rule == kMid ? o.x + o.cx / 2 : o.x + o.cx / 4;
    LONG y = rule == kQuarter ? o.y - d.cy / 2 : o.y + (o.cy - d.cy) / 2;
    const LONG sx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    x = std::min(std::max(x, LONG(0)), sx - d.cx - 10);
    y = std::min(std::max(y, LONG(0)), sy - d.cy - 10);
    return std::make_pair(x, y);
  };
  struct Case {
    USHORT dialog, cancel;
    HWND owner, client;
    USHORT command;
    Rule rule;
  } cases[] = {
      {5084, 5089, s.window->frame_hwnd, s.window->client_hwnd, 4995, kCentre},  // Search Database
      {5104, 5108, s.window->frame_hwnd, s.window->client_hwnd, 5005, kMid},     // Find
      {7112, 7115, control, windows(browser::kControlWindow)[0].window->client_hwnd, 7028, kQuarter},  // Unload
  };
  for (const Case& c : cases) {
    SWP at = {};
    bool opened = false;
    driver_.on_dialog(c.dialog, [&, c](HWND dlg) {
      WinQueryWindowPos(dlg, &at);
      opened = true;
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(c.cancel), nullptr);
    });
    WinPostMsg(c.client, WM_COMMAND, MPFROMSHORT(c.command), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    idle();
    ASSERT_TRUE(opened) << c.dialog;
    auto [x, y] = expected(c.owner, at, c.rule);
    EXPECT_EQ(at.x, x) << c.dialog;
    EXPECT_EQ(at.y, y) << c.dialog;
  }
  EXPECT_EQ(failures(), "");
}

// A Query Object whose object has a kind the query tables do not know (a
// rule file of its own gives one) builds no goal: the List window then shows
// no rows and the Graph window no graph, never what the query before it
// found.
TEST_F(ListWindowTest, QueryWithoutAGoalShowsNothing) {
  const fs::path rules = dir_ / "rules";
  fs::create_directories(rules);
  std::ofstream(rules / "ktvldbq.pro")
      << read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ktvldbq.pro") << "\nall_names(999999, odd, odd, oddkind).\n";
  setenv("DPATH", rules.c_str(), 1);
  answer_search("All Names", "No Filter");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  HWND lb = list_box(s);
  ASSERT_GT(list_items(lb).size(), 1u);
  select_row(s, "odd");
  driver_.on_dialog(5064, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5067), nullptr); });
  ASSERT_TRUE(driver_.menu(s.window->frame_hwnd, {4994, 4996}));
  ASSERT_TRUE(idle_until([&] { return !s.window->busy() && field(s, 4975) != "<None>"; })) << failures();
  EXPECT_EQ(field(s, 4975), "odd - oddkind");
  EXPECT_EQ(list_items(lb), std::vector<std::string>{});
  EXPECT_EQ(field(s, 4979), "0 objects");

  // The Graph window: an inheritance graph, then a Query Object on the same
  // object (the most recent one of the Objects box).
  auto graphs = windows(browser::kGraphWindow);
  ASSERT_EQ(graphs.size(), 1u);
  browser::BrowserWindow* g = graphs[0].window;
  auto graph_field = [g](USHORT id) { return window_text(WinWindowFromID(g->frame_hwnd, id)); };
  driver_.on_dialog(5862, [](HWND dlg) {
    bool ok = pick(dlg, 5864, "Inheritance");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5872), nullptr);
    ok = ok && pick(dlg, 5864, "Expand All");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5865 : 5867), nullptr);
  });
  // Shown with objects in the Objects box, it does not search by itself.
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(graphs[0].tid));
  idle();
  WinPostMsg(g->client_hwnd, WM_COMMAND, MPFROMSHORT(5773), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  ASSERT_TRUE(idle_until([&] { return !g->busy() && graph_field(5737).rfind("Inheritance", 0) == 0; })) << failures();
  ASSERT_EQ(graph_field(5739), "3 nodes");
  driver_.on_dialog(5842, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5845), nullptr); });
  WinPostMsg(g->client_hwnd, WM_COMMAND, MPFROMSHORT(5774), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  ASSERT_TRUE(idle_until([&] { return !g->busy() && graph_field(5735) != "<None>"; })) << failures();
  EXPECT_EQ(graph_field(5735), "odd - oddkind");
  EXPECT_EQ(graph_field(5739), "0 nodes");
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

// Tab and Back-tab cycle over the shown status fields and the list box; a
// hidden row is skipped.
TEST_F(ListWindowTest, TabCyclesOverTheShownStatusFieldsAndTheList) {
  answer_search("All Names", "class");
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  browser::RegistrySlot s = show_list();
  auto* w = dynamic_cast<browser::ListWindow*>(s.window);
  ASSERT_NE(w, nullptr);
  WinSetFocus(HWND_DESKTOP, w->list_box);
  idle();
  auto press = [&](USHORT vk) {
    driver_.key(vk, vk == VK_BACKTAB ? KC_SHIFT : 0);
    idle();
    return WinQueryFocus(HWND_DESKTOP);
  };
  for (HWND expected : {w->fields[0], w->fields[1], w->fields[2], w->list_box}) EXPECT_EQ(press(VK_TAB), expected);
  EXPECT_EQ(press(VK_BACKTAB), w->fields[2]);
  EXPECT_EQ(press(VK_BACKTAB), w->fields[1]);
  // The Query row hidden: Tab and Back-tab skip it.
  ASSERT_TRUE(driver_.menu(w->frame_hwnd, {5014, 5020, 5022}));
  WinSetFocus(HWND_DESKTOP, w->fields[0]);
  idle();
  EXPECT_EQ(press(VK_TAB), w->fields[2]);
  EXPECT_EQ(press(VK_BACKTAB), w->fields[0]);
  EXPECT_EQ(press(VK_BACKTAB), w->list_box);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
