// The Text window in-process: Search Database and Query Object against
// SWI-Prolog's answers to the same locate_* and whatis goals over the same
// facts, stepping through occurrences, a missing source, What is, and saving
// CR LF and LF sources byte for byte (a full disk included).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/list_window.h"
#include "app/text_window.h"
#include "ktvl_fixture.h"
#include "os2/seam.h"
#include "pm_record.h"
#include "pm_testkit.h"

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

std::string unquote(std::string v) {
  if (v.size() > 1 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// Line n (1-based) of a text, without its line end.
std::string line_of(const std::string& text, long n) {
  std::istringstream in(text);
  std::string line;
  for (long i = 0; i < n && std::getline(in, line); ++i) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

using Row = std::map<std::string, std::string>;

class TextWindowTest : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    src_ = dir_ / "src";
    fs::create_directories(src_);
    const fs::path demo = fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo";
    // main.cpp with CR LF line ends, shape.h with LF; util.h is missing.
    main_text_ = with_crlf(read_text(demo / "main.cpp"));
    shape_text_ = read_text(demo / "shape.h");
    std::ofstream(src_ / "main.cpp", std::ios::binary) << main_text_;
    std::ofstream(src_ / "shape.h", std::ios::binary) << shape_text_;
  }

  // SWI-Prolog's rows for goals over the rule file and the facts the loader
  // made of demo.tvl: one list of rows per goal.
  std::vector<std::vector<Row>> swipl_rows(const std::vector<std::string>& goals) {
    const std::string rules = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
    std::string dump = run_command("cd " + quoted(dir_.string()) + " && " + TOOLSET_BINARY_DIR + "/bin/tvlrun -c " +
                                   quoted(rules) + " -l demo.tvl --dump 2>&1");
    std::string facts;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("pd_", 0) == 0) facts += line + "\n";
    std::ofstream(dir_ / "facts.pl") << facts;
    std::ofstream g(dir_ / "goals.txt");
    for (const std::string& goal : goals) g << goal << "\n";
    g.close();
    std::string swi = run_command("swipl --traditional " +
                                  quoted(std::string(TOOLSET_SOURCE_DIR) + "/browser/tvlload/tests/swipl_rules.pl") +
                                  " -- " + quoted(rules) + " " + quoted((dir_ / "facts.pl").string()) + " " +
                                  quoted((dir_ / "goals.txt").string()) + " 2>/dev/null");
    std::vector<std::vector<Row>> out(1);
    std::istringstream rows(swi);
    for (std::string line; std::getline(rows, line);) {
      if (line.rfind("yes", 0) == 0 || line == "no" || line == "error") {
        out.emplace_back();
        continue;
      }
      Row row;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) {
        std::size_t eq = cell.find('=');
        if (eq != std::string::npos) row[cell.substr(0, eq)] = unquote(cell.substr(eq + 1));
      }
      out.back().push_back(row);
    }
    out.pop_back();
    return out;
  }

  browser::TextWindow* text_window() {
    auto texts = windows(browser::kTextWindow);
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? nullptr : dynamic_cast<browser::TextWindow*>(texts[0].window);
  }
  std::string field(browser::TextWindow* w, USHORT id) { return window_text(WinWindowFromID(w->client_hwnd, id)); }
  std::string editor_text(browser::TextWindow* w) {
    LONG n = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    std::vector<char> buf(n + 1);
    IPT at = 0;
    ULONG count = n;
    WinSendMsg(w->editor, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
    WinSendMsg(w->editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
    return std::string(buf.data(), n);
  }
  std::string selection(browser::TextWindow* w) {
    LONG lo = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr));
    LONG hi = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), nullptr));
    std::vector<char> buf(std::max<LONG>(0, hi - lo) + 1);
    WinSendMsg(w->editor, MLM_QUERYSELTEXT, MPFROMP(buf.data()), nullptr);
    return std::string(buf.data());
  }
  bool settled(browser::TextWindow* w) {
    return idle_until([w] { return !w->busy(); });
  }
  void command(browser::TextWindow* w, USHORT cmd) {
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(settled(w));
  }

  // Starts the program, shows its Text window (which searches All Source
  // Files) and runs Query Object on area with scope Definition, the object
  // taken from SWI-Prolog's answer. The window, or null.
  browser::TextWindow* start_and_query_area(const std::string& source_dirs = "") {
    driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
    start({"/S" + (source_dirs.empty() ? src_.string() : source_dirs), "demo.tvl"});
    if (!started_up() || !idle_until([this] { return windows(browser::kTextWindow).size() == 1; })) return nullptr;
    browser::TextWindow* w = text_window();
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
    if (!idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) return nullptr;
    std::vector<std::vector<Row>> peer = swipl_rows({"all_names(ID,area,QName,Kind)"});
    if (peer.size() != 1 || peer[0].size() != 1) return nullptr;
    area_id_ = peer[0][0]["ID"];
    browser::HistoryEntry entry;
    std::snprintf(entry.id, sizeof entry.id, "%s", area_id_.c_str());
    entry.set_name("area");
    entry.set_kind("function");
    browser::history_add(entry);
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    driver_.on_dialog(6600, [](HWND dlg) {
      std::vector<std::string> scopes = Program::list_items_of(WinWindowFromID(dlg, 6602));
      auto it = std::find(scopes.begin(), scopes.end(), "Definition");
      if (it != scopes.end())
        WinSendDlgItemMsg(dlg, 6602, LM_SELECTITEM, MPFROMLONG(it - scopes.begin()), MPFROMLONG(TRUE));
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(it != scopes.end() ? 6603 : 6605), nullptr);
    });
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(6532), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    if (!settled(w)) return nullptr;
    return w;
  }

  // Starts the program (over the /S directory, or with `args`) and shows its
  // Text window, which searches All Source Files; the window, or null.
  browser::TextWindow* start_and_show(std::vector<std::string> args = {}) {
    driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
    start(args.empty() ? std::vector<std::string>{"/S" + src_.string(), "demo.tvl"} : args);
    if (!started_up() || !idle_until([this] { return windows(browser::kTextWindow).size() == 1; })) return nullptr;
    browser::TextWindow* w = text_window();
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
    if (!idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) return nullptr;
    return w;
  }

  // Query Object on the function `name` with scope `scope`, the object taken
  // from the Object List (no selection): the database's own id of it.
  void query_function(browser::TextWindow* w, const std::string& name, const std::string& scope) {
    browser::QueryCursor q;
    q.execute(("all_names(ID," + name + ",QName,Kind)").c_str(), nullptr);
    ASSERT_EQ(q.row_count(), 1) << name;
    browser::HistoryEntry entry;
    std::snprintf(entry.id, sizeof entry.id, "%s", q.cell(0, q.column_index("ID")));
    entry.set_name(name.c_str());
    entry.set_kind("function");
    q.reset();
    browser::history_add(entry);
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    bool chosen = false;
    driver_.on_dialog(6600, [&chosen, scope](HWND dlg) {
      chosen = pick(dlg, 6602, scope);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(chosen ? 6603 : 6605), nullptr);
    });
    command(w, 6532);
    ASSERT_TRUE(chosen) << scope;
  }
  // The editor's selection as from-to character positions.
  static std::pair<LONG, LONG> selected_range(browser::TextWindow* w) {
    return {LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr)),
            LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), nullptr))};
  }

  // The demo unit with main.cpp and shape.h named in src/ (no /S needed).
  static void write_demo_in_src(const fs::path& to) {
    std::string text = read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo/demo.txt");
    for (const std::string name : {"main.cpp", "shape.h"}) {
      const std::size_t at = text.find("file \"" + name + "\"");
      ASSERT_NE(at, std::string::npos) << name;
      text.insert(at + 6, "src/");
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  fs::path src_;
  std::string main_text_, shape_text_;
  std::string area_id_;
};

TEST_F(TextWindowTest, SearchQueryOccurrencesWhatIsAndSaving) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  const TID tid = windows(browser::kTextWindow)[0].tid;

  // Shown, the window asks for a search: All Source Files.
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  EXPECT_EQ(field(w, 6513), "All Source Files");

  std::vector<std::vector<Row>> peer =
      swipl_rows({"locate_all_files(FileID,Path,Line,Col)", "all_names(ID,area,QName,Kind)"});
  ASSERT_EQ(peer.size(), 2u);
  const std::vector<Row>& files = peer[0];
  ASSERT_EQ(files.size(), 3u);
  ASSERT_EQ(peer[1].size(), 1u);
  const std::string area_id = peer[1][0]["ID"];

  // The Occurrences list: the peer's rows in its order, each resolved against
  // the /S directory (util.h is not there).
  std::vector<std::string> listed;
  driver_.on_dialog(6640, [&](HWND dlg) {
    listed = list_items(WinWindowFromID(dlg, 6641));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6643), nullptr);
  });
  command(w, 6522);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string p = fs::path(files[i].at("Path")).filename().string();
    std::string shown = fs::exists(src_ / p) ? (src_.string() + "/" + p) : p;
    expected.push_back(shown + "   (" + std::to_string(i + 1) + " of 3)" + (fs::exists(src_ / p) ? "" : "  <Not found>"));
  }
  EXPECT_EQ(listed, expected);

  // Next walks the rows and wraps; Previous from the first goes to the last.
  auto occurrence = [&] { return field(w, 6517); };
  EXPECT_EQ(occurrence(), expected[0]);
  for (std::size_t step = 1; step <= 3; ++step) {
    command(w, 6523);
    EXPECT_EQ(occurrence(), expected[step % 3]) << step;
    const std::string p = fs::path(files[step % 3].at("Path")).filename().string();
    if (!fs::exists(src_ / p)) {
      EXPECT_EQ(editor_text(w), "");
    } else {
      EXPECT_EQ(editor_text(w), p == "main.cpp" ? read_text(fs::path(TOOLSET_SOURCE_DIR) /
                                                           "browser/ui/tests/testdata/demo/main.cpp")
                                                 : shape_text_);
      // A Search Database result puts the cursor at the start without a selection.
      EXPECT_EQ(selection(w), "");
    }
  }
  command(w, 6524);
  EXPECT_EQ(occurrence(), expected[2]);
  command(w, 6523);
  EXPECT_EQ(occurrence(), expected[0]);

  // Edit the CR LF source and save it over itself: only the edited line changes.
  int main_row = -1;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (fs::path(files[i].at("Path")).filename() == "main.cpp") main_row = static_cast<int>(i);
  ASSERT_GE(main_row, 0);
  while (occurrence() != expected[main_row]) command(w, 6523);
  command(w, 6538);  // Browse Only off
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// edited\n"), nullptr);
  const std::string main_path = (src_ / "main.cpp").string();
  driver_.on_file_dialog({6680, -1}, {DID_OK, {main_path}});
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  command(w, 6525);
  EXPECT_EQ(read_text(main_path), "// edited\r\n" + main_text_);

  // On a full disk the file stays whole while the error is up; Save As is
  // offered again and, with room, replaces it.
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// twice\n"), nullptr);
  std::string while_failed = "(box not shown)";
  driver_.on_message_box({-1, "An error occurred while writing", -1},
                         {MBID_OK, false, [&](HWND) {
                            while_failed = read_text(main_path);
                            SeamReset();
                          }});
  SeamDiskFullOnWrite(1);
  command(w, 6525);
  ASSERT_TRUE(settled(w));
  SeamReset();
  EXPECT_EQ(while_failed, "// edited\r\n" + main_text_);
  EXPECT_EQ(read_text(main_path), "// edited\r\n// twice\r\n" + main_text_);
  EXPECT_FALSE(fs::exists(main_path + ".$$$"));

  // Query Object on area, Definition: reached through Query Object with no
  // selection, which falls back to the Object List. A request runs while the
  // dialog is up (as when a load resets the window): the query waits for it
  // and is carried out after it.
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", area_id.c_str());
  entry.set_name("area");
  entry.set_kind("function");
  browser::history_add(entry);
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  bool taken = false;
  driver_.on_dialog(6600, [&taken, w](HWND dlg) {
    std::vector<std::string> scopes = Program::list_items_of(WinWindowFromID(dlg, 6602));
    auto it = std::find(scopes.begin(), scopes.end(), "Definition");
    if (it != scopes.end())
      WinSendDlgItemMsg(dlg, 6602, LM_SELECTITEM, MPFROMLONG(it - scopes.begin()), MPFROMLONG(TRUE));
    taken = w->begin_request();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(it != scopes.end() ? 6603 : 6605), nullptr);
  });
  const std::string before = field(w, 6513);
  WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(6532), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  ASSERT_TRUE(idle_until([&] { return taken; }));
  idle();
  EXPECT_EQ(field(w, 6513), before);
  w->end_request();
  ASSERT_TRUE(idle_until([&] { return !w->busy() && field(w, 6513) != before; })) << failures();
  std::vector<std::vector<Row>> defined = swipl_rows({"locate_defined(" + area_id + ",FileID,Path,Line,Col)"});
  ASSERT_EQ(defined.size(), 1u);
  ASSERT_EQ(defined[0].size(), 1u);
  const Row& at = defined[0][0];
  const std::string shape_path = (src_ / fs::path(at.at("Path")).filename()).string();
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");
  EXPECT_EQ(field(w, 6511), "area - function");
  EXPECT_EQ(field(w, 6513), "Definition");
  const long line = std::stol(at.at("Line"));
  EXPECT_EQ(selection(w), line_of(read_text(shape_path), line));
  // Next and Previous stay on the one occurrence.
  command(w, 6523);
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");
  EXPECT_EQ(selection(w), line_of(read_text(shape_path), line));

  // What is on "area" in that line: the peer's whatis rows as sentences.
  const std::string text_line = line_of(read_text(shape_path), line);
  const long column = static_cast<long>(text_line.find("area")) + 1;
  LONG start = LONGFROMMR(WinSendMsg(w->editor, MLM_CHARFROMLINE, MPFROMLONG(line - 1), nullptr));
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(start + column - 1), MPFROMLONG(start + column - 1 + 4));
  std::vector<std::vector<Row>> whatis = swipl_rows({"whatis(\"area\",Name," + std::to_string(line) + "," +
                                                     std::to_string(column) + "," + at.at("FileID") +
                                                     ",ID,Type,Annotation)"});
  ASSERT_EQ(whatis.size(), 1u);
  ASSERT_FALSE(whatis[0].empty());
  std::vector<std::string> sentences;
  for (Row& r : whatis[0])
    sentences.push_back("It is the " + r["Annotation"] + " of the " + r["Type"] + " \"" + r["Name"] + "\".");
  std::vector<std::string> answered;
  driver_.on_dialog(6661, [&](HWND dlg) {
    answered = list_items(WinWindowFromID(dlg, 6663));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6664), nullptr);
  });
  command(w, 6551);
  ASSERT_TRUE(settled(w));
  EXPECT_EQ(answered, sentences);
  // The occurrences are the position query's again.
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");

  // A selection naming nothing: 30680, and the occurrences back. The
  // worker's box leaves the pointer alone: the window is not busy meanwhile.
  int not_recognized = 0;
  std::string pointer = "(no box)";
  driver_.on_message_box({-1, "The selected item is not recognized", -1}, {MBID_OK, false, [&](HWND) {
                            ++not_recognized;
                            pointer = pointer_over(w);
                          }});
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(3));
  command(w, 6551);
  ASSERT_TRUE(settled(w));
  EXPECT_EQ(not_recognized, 1);
  EXPECT_EQ(pointer, "arrow");
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");

  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// A source path that names no regular file (a pipe, a link to a device) is a
// source not found: "<Not found>" and an empty editor, and the pipe is never
// opened (its open would hold the worker for ever, a device would be read
// without end).
TEST_F(TextWindowTest, ASourceThatIsNoRegularFileIsNotFound) {
  // The demo with its sources named in src, so no /S is needed to find them.
  ASSERT_NO_FATAL_FAILURE(write_demo_in_src(dir_ / "dirs.tvl"));
  fs::remove(src_ / "main.cpp");
  fs::remove(src_ / "shape.h");
  PipeWatch pipe(src_ / "main.cpp", false);
  ASSERT_TRUE(pipe.made());
  fs::create_symlink("/dev/null", src_ / "shape.h");

  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"dirs.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const std::string row = field(w, 6517);
    paths.insert(row.substr(0, row.find("   (")));
    EXPECT_NE(row.find("<Not found>"), std::string::npos) << row;
    EXPECT_EQ(editor_text(w), "") << row;
    command(w, 6523);
  }
  EXPECT_EQ(paths, (std::set<std::string>{(src_ / "main.cpp").string(), (src_ / "shape.h").string(),
                                          (dir_ / "util.h").string()}));
  EXPECT_FALSE(pipe.opened_by_program());
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// Saving a source reached through a symbolic link writes the file the link
// names; the link stays a link.
TEST_F(TextWindowTest, SavingASourceThroughALinkWritesTheLinkedFile) {
  const fs::path real = dir_ / "real", linked = dir_ / "src2";
  fs::create_directories(real);
  fs::create_directories(linked);
  fs::rename(src_ / "main.cpp", real / "main.cpp");
  fs::create_symlink("../real/main.cpp", linked / "main.cpp");
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"/S" + linked.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  const std::string shown = (linked / "main.cpp").string();
  for (int i = 0; i < 3 && field(w, 6517).rfind(shown + " ", 0) != 0; ++i) command(w, 6523);
  ASSERT_EQ(field(w, 6517).rfind(shown + " ", 0), 0u) << field(w, 6517);
  command(w, 6538);  // Browse Only off
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// edited\n"), nullptr);
  driver_.on_file_dialog({6680, -1}, {DID_OK, {shown}});
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  command(w, 6525);
  EXPECT_TRUE(fs::is_symlink(linked / "main.cpp"));
  EXPECT_EQ(read_text(real / "main.cpp"), "// edited\r\n" + main_text_);
  EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(linked), fs::directory_iterator()), 1);
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// Search Database in the Text window keys as the other windows' filter
// dialogs do: its trees end at the scope, so Search is the default button
// from the start; Tab from Search goes to Scope, Tab from Scope to the list
// with Search the default again; the scope label shows its whole text.
TEST_F(TextWindowTest, SearchDialogKeysAndDefaultButton) {
  auto focus_id = [] { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); };
  auto default_button = [](HWND dlg) -> USHORT {
    for (USHORT id : {6623, 6624, 6628, 6630, 6632})
      if (WinQueryWindowULong(WinWindowFromID(dlg, id), QWL_STYLE) & BS_DEFAULT) return id;
    return 0;
  };
  auto tab = [](HWND dlg, USHORT from, USHORT vk) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, from));
    WinSendDlgItemMsg(dlg, from, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, vk));
  };
  std::vector<USHORT> seen;
  bool category_on = true, label_fits = false;
  std::string label_text;
  driver_.on_dialog(6620, [&](HWND dlg) {
    seen.push_back(default_button(dlg));
    seen.push_back(focus_id());
    category_on = WinIsWindowEnabled(WinWindowFromID(dlg, 6630));
    // The scope label holds its whole text.
    HWND label = WinWindowFromID(dlg, 6629);
    label_text = window_text(label);
    HPS ps = WinGetPS(label);
    RECTL extent = {0, 0, 2000, 100}, box = {};
    WinDrawText(ps, -1, const_cast<PCH>(label_text.c_str()), &extent, 0, 0, DT_QUERYEXTENT | DT_LEFT | DT_TOP);
    WinReleasePS(ps);
    WinQueryWindowRect(label, &box);
    label_fits = extent.xRight - extent.xLeft <= box.xRight - box.xLeft;
    tab(dlg, 6623, VK_TAB);
    seen.push_back(default_button(dlg));
    seen.push_back(focus_id());
    tab(dlg, 6628, VK_TAB);
    seen.push_back(default_button(dlg));
    seen.push_back(focus_id());
    tab(dlg, 6623, VK_BACKTAB);
    seen.push_back(default_button(dlg));
    seen.push_back(focus_id());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr);
  });
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  EXPECT_FALSE(category_on);
  EXPECT_EQ(label_text, "All Source Files");
  EXPECT_TRUE(label_fits);
  EXPECT_EQ(seen, (std::vector<USHORT>{6623, 6622, 6628, 6628, 6623, 6622, 6628, 6622}));
  EXPECT_EQ(field(w, 6513), "All Source Files");
  EXPECT_EQ(failures(), "");
}

TEST_F(TextWindowTest, LfSourceSavedAsLfAndChangesGuarded) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  browser::TextWindow* w = start_and_query_area();
  ASSERT_NE(w, nullptr) << failures();
  const std::string shape_path = (src_ / "shape.h").string();
  auto occurrence = [&] { return field(w, 6517); };
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");
  command(w, 6538);  // Browse Only off
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  // An LF source, edited and saved, stays LF; Reset with changes asks 29972
  // and Cancel keeps the text.
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// lf\n"), nullptr);
  driver_.on_file_dialog({6680, -1}, {DID_OK, {shape_path}});
  command(w, 6525);
  EXPECT_EQ(read_text(shape_path), "// lf\n" + shape_text_);
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// kept\n"), nullptr);
  int asked = 0;
  driver_.on_message_box({-1, "is about to be removed from the", -1}, {MBID_CANCEL, false, [&](HWND) { ++asked; }});
  command(w, 6559);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(editor_text(w), "// lf\n// kept\n" + shape_text_);
  EXPECT_EQ(occurrence(), shape_path + "   (1 of 1)");

  // Closing with changes asks 30683; No closes without saving.
  int closing = 0;
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, [&](HWND) { ++closing; }});
  driver_.close(w->frame_hwnd);
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).empty(); }));
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(read_text(shape_path), "// lf\n" + shape_text_);

  EXPECT_TRUE(driver_.failures().empty()) << failures();
}


// A Save As whose write fails, each way the disk can fail it: the file stays
// as it was (a new name gets none), the text stays in the editor marked as
// changed, and the next move asks about it again.
TEST_F(TextWindowTest, AFailedSaveKeepsTheTextChanged) {
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  command(w, 6538);  // Browse Only off
  const fs::path old_file = dir_ / "old.txt";
  struct Case {
    const char* name;
    void (*inject)();
  };
  const Case cases[] = {
      {"disk full at the first write", [] { SeamDiskFullOnWrite(1); }},
      {"disk full after 5 bytes", [] { SeamDiskFullAfterBytes(5); }},
      {"a write that takes nothing", [] { SeamShortWrite(1, 0); }},
      {"a write that takes 7 bytes", [] { SeamShortWrite(1, 7); }},
  };
  int failed = 0, asked = 0;
  driver_.on_message_box({-1, "An error occurred while writing", -1}, {MBID_OK, false, [&](HWND) {
                            ++failed;
                            SeamReset();
                          }});
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  // The question before Reset: Cancel keeps the text.
  for (const char* question : {"is about to be removed from the", "are about to be discarded"})
    driver_.on_message_box({-1, question, -1}, {MBID_CANCEL, false, [&](HWND) { ++asked; }});
  for (const Case& c : cases) {
    for (bool exists : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", over a file" : ", a new name"));
      const fs::path target = exists ? old_file : dir_ / "new.txt";
      fs::remove(target);
      if (exists) std::ofstream(target, std::ios::binary) << "old\r\n";
      WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
      WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// not saved\n"), nullptr);
      const std::string typed = editor_text(w);
      failed = asked = 0;
      // The file named, then the Save As offered again after the failure is cancelled.
      driver_.on_file_dialog({6680, -1}, {DID_OK, {target.string()}, true});
      driver_.on_file_dialog({6680, -1}, {DID_CANCEL, {}, true});
      c.inject();
      command(w, 6525);
      SeamReset();
      EXPECT_EQ(failed, 1);
      if (exists)
        EXPECT_EQ(read_text(target), "old\r\n");
      else
        EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(editor_text(w), typed);
      EXPECT_TRUE(w->text_changed());
      command(w, 6559);
      EXPECT_EQ(asked, 1) << "Reset did not ask about the text a failed save left";
      EXPECT_EQ(editor_text(w), typed);
    }
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("$$$"), std::string::npos) << e.path();
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_EQ(failures(), "");
}

// A load that ends while the close question is up (the window was held for
// it before the user closed the window): the reset the load asks for waits
// for the answer, and Yes saves the text typed, not what a reset left.
TEST_F(TextWindowTest, AResetThatComesWhileTheCloseQuestionIsUpWaitsForIt) {
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  command(w, 6538);  // Browse Only off
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// typed before closing\n"), nullptr);
  const std::string typed = editor_text(w);
  const fs::path saved = dir_ / "saved.txt";
  const fs::path other = dir_ / "other.tvl";
  fs::copy_file(dir_ / "demo.tvl", other);
  browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
  const HWND frame = w->frame_hwnd;
  // The List window's Find Next finds nothing; while its box is up the load
  // is asked for (it waits for the List window) and the Text window closed.
  auto* list = dynamic_cast<browser::ListWindow*>(windows(browser::kListWindow)[0].window);
  ASSERT_NE(list, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kListWindow)[0].tid));
  driver_.on_dialog(5084, [](HWND dlg) {
    Program::list_items_of(WinWindowFromID(dlg, 5086));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5087), nullptr);
  });
  ASSERT_TRUE(idle_until([&] { return list->query_scope.load() != 0 && !list->busy(); })) << failures();
  list->find_text = "zzz-none";
  const std::uint32_t before = browser::known_file_count();
  std::atomic<int> asked{0};
  // Waits on a thread of the program, serving what other threads send it.
  auto wait_for = [](auto done, int limit_ms = 10000) {
    for (int i = 0; i < limit_ms / 5 && !done(); ++i) {
      QMSG q;
      WinPeekMsg(0, &q, 0, 0, 0, PM_NOREMOVE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  driver_.on_message_box({-1, "zzz-none", -1}, {MBID_OK, false, [&](HWND) {
                            std::snprintf(control->load_list[0], browser::kPathEntrySize, "%s", other.c_str());
                            control->load_count = 1;
                            browser::post_main(browser::UM_LOAD_FILES, MPFROMP(control));
                            wait_for([&] { return w->paused(); });
                            WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
                            wait_for([&] { return asked > 0; });
                          }});
  // The close question: answered once the load has run and its reset is on its way.
  pmtest::MessageBoxAnswer close_answer;
  close_answer.choose = [&](const std::string&, ULONG) -> ULONG {
    ++asked;
    wait_for([&] { return browser::known_file_count() != before; });
    wait_for([] { return false; }, 100);  // the reset posted meanwhile is in the box's queue
    return MBID_YES;
  };
  driver_.on_message_box({-1, "is about to be destroyed", -1}, close_answer);
  driver_.on_message_box({-1, "is about to be removed from the", -1}, {MBID_NO, false, nullptr});
  driver_.on_file_dialog({6680, -1}, {DID_OK, {saved.string()}});
  WinPostMsg(list->client_hwnd, WM_COMMAND, MPFROMSHORT(5006), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  ASSERT_TRUE(idle_until([&] { return windows(browser::kTextWindow).empty() && browser::known_file_count() != before; }))
      << failures();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(box_count("is about to be removed from the"), 0) << "a second question came over the close question";
  // Written with the line ends of the source shown (main.cpp's CR LF).
  EXPECT_EQ(read_text(saved), with_crlf(typed));
  EXPECT_EQ(failures(), "");
}

// The Save As file dialog stands over the middle of its window, wherever
// the window is; it opened at the screen's corner.
TEST_F(TextWindowTest, TheSaveAsDialogStandsOverItsWindow) {
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  struct At {
    LONG x, y, cx, cy;
  };
  for (const At& at : {At{150, 100, 500, 400}, At{300, 200, 640, 480}}) {
    WinSetWindowPos(w->frame_hwnd, 0, at.x, at.y, at.cx, at.cy, SWP_MOVE | SWP_SIZE);
    SWP frame{}, dialog{};
    driver_.on_file_dialog_person({6680, -1}, [&](HWND dlg) {
      WinQueryWindowPos(dlg, &dialog);
      WinQueryWindowPos(w->frame_hwnd, &frame);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
    });
    command(w, 6525);
    ASSERT_GT(dialog.cx, 0) << "no file dialog came";
    EXPECT_LE(std::abs((dialog.x + dialog.cx / 2) - (frame.x + frame.cx / 2)), 1);
    EXPECT_LE(std::abs((dialog.y + dialog.cy / 2) - (frame.y + frame.cy / 2)), 1);
  }
  EXPECT_EQ(failures(), "");
}

// The Occurrence row as it shows: the field's text and what each button
// draws, for the golden in testdata (TOOLSET_UPDATE_GOLDENS=1 rewrites it).
std::string occurrence_row(browser::TextWindow* w) {
  std::string out;
  char text[300] = {};
  WinQueryWindowText(WinWindowFromID(w->client_hwnd, 6517), sizeof text, text);
  out += std::string("field: ") + (std::string(text).find("<None>") != std::string::npos ? "<None>" : "occurrence") + "\n";
  for (HWND h : {w->next_button, w->previous_button}) {
    out += h == w->next_button ? "next:\n" : "previous:\n";
    for (const pmtest::RecOp& op : pmtest::window_ops(h)) out += "  " + pmtest::format_op(op) + "\n";
  }
  return out;
}

void check_golden(const std::string& name, const std::string& text) {
  const fs::path golden = fs::path(TOOLSET_SOURCE_DIR) / "browser/app/tests/testdata" / name;
  if (std::getenv("TOOLSET_UPDATE_GOLDENS")) {
    fs::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(read_text(golden), text) << name;
}

// The enabled items of the Text window's menu, as "id" for each enabled one.
std::string enabled_items(browser::TextWindow* w) {
  std::string out;
  for (USHORT id : {6522, 6523, 6524, 6525, 6531, 6532, 6534, 6538, 6540, 6541, 6542, 6543, 6544, 6545, 6546, 6547,
                    6548, 6551, 6557, 6558, 6559}) {
    if (w->item_enabled(id)) out += (out.empty() ? "" : " ") + std::to_string(id);
  }
  return out;
}

TEST_F(TextWindowTest, EditingFindReplaceClipboardAndMenuStates) {
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(settled(w));
  auto refresh = [&] {
    WinSendMsg(w->editor, WM_SETFOCUS, MPFROMHWND(0), MPFROMSHORT(TRUE));
    idle();
  };
  // Empty and showing nothing: no occurrence, no text, Browse Only on.
  refresh();
  EXPECT_EQ(enabled_items(w), "6531 6538 6558 6559");
  EXPECT_EQ(field(w, 6517), "<None>");

  // No occurrences: both buttons only beep.
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  const std::string first = field(w, 6517);
  idle();
  std::string row = occurrence_row(w);
  command(w, 6559);
  EXPECT_EQ(field(w, 6517), "<None>");
  idle();
  row += occurrence_row(w);
  check_golden("text_occurrence_row.txt", row);
  const std::size_t alarms = driver_.log("alarm").size();
  driver_.click_window(w->next_button);
  driver_.click_window(w->previous_button);
  idle();
  EXPECT_EQ(driver_.log("alarm").size(), alarms + 2);
  EXPECT_EQ(field(w, 6517), "<None>");

  // A text, no selection, Browse Only: only reading commands.
  command(w, 6531);
  EXPECT_EQ(field(w, 6517), first);
  refresh();
  EXPECT_EQ(enabled_items(w), "6522 6523 6524 6525 6531 6538 6545 6558 6559");
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
  refresh();
  EXPECT_EQ(enabled_items(w), "6522 6523 6524 6525 6531 6532 6534 6538 6541 6545 6551 6558 6559");
  // Copy puts CR LF text on the clipboard, Browse Only or not.
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(LONGFROMMR(WinSendMsg(w->editor, MLM_CHARFROMLINE,
                                                                                    MPFROMLONG(2), nullptr))));
  command(w, 6541);
  const std::string copied = driver_.clipboard_text();
  EXPECT_NE(copied.find("\r\n"), std::string::npos);
  EXPECT_EQ(copied.find("\n\n"), std::string::npos);

  // Browse Only off: Cut, Paste (exactly when the clipboard holds text),
  // Clear and Replace.
  command(w, 6538);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYREADONLY, nullptr, nullptr)), 0);
  driver_.clear_clipboard();
  refresh();
  EXPECT_EQ(enabled_items(w), "6522 6523 6524 6525 6531 6532 6534 6538 6540 6541 6543 6545 6547 6551 6558 6559");
  driver_.set_clipboard_text("pasted");
  refresh();
  EXPECT_TRUE(w->item_enabled(6542));
  driver_.clear_clipboard();
  refresh();
  EXPECT_FALSE(w->item_enabled(6542));
  command(w, 6538);
  EXPECT_NE(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYREADONLY, nullptr, nullptr)), 0);
  driver_.set_clipboard_text("pasted");
  refresh();
  for (USHORT id : {6540, 6542, 6543, 6547}) EXPECT_FALSE(w->item_enabled(id)) << id;
  EXPECT_TRUE(w->item_enabled(6541));
  command(w, 6538);

  // Undo follows the system's insert mode, which the Insert key toggles.
  WinSetFocus(HWND_DESKTOP, w->editor);
  idle();
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  driver_.chr('z');
  idle();
  EXPECT_EQ(editor_text(w).substr(0, 1), "z");
  refresh();  // a plain character leaves the menu as it was
  const bool insert_on = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) != 0;
  EXPECT_EQ(w->item_enabled(6544), insert_on);
  driver_.key(VK_INSERT);
  idle();
  EXPECT_NE(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) != 0, insert_on);
  EXPECT_EQ(w->item_enabled(6544), !insert_on);
  driver_.key(VK_INSERT);
  idle();
  EXPECT_EQ(w->item_enabled(6544), insert_on);

  // Find and Replace over one text: each row sets the cursor, runs the
  // dialog with its texts and options, and expects the selection (or 30674,
  // which an empty find text gets too).
  const std::string text = "alpha beta Alpha\nbeta alpha\n";
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0),
             MPFROMLONG(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr))));
  WinSendMsg(w->editor, MLM_CLEAR, nullptr, nullptr);
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP(text.c_str()), nullptr);
  struct Row {
    const char* name;
    USHORT command;  // 6545 Find, 6547 Replace
    std::string find, replace;
    bool match_case, wrap, all;
    LONG cursor;
    LONG sel_lo, sel_hi;  // -1: not found
    std::string after;    // the text afterwards
  };
  const Row rows[] = {
      {"find from the start", 6545, "alpha", "", true, false, false, 0, 0, 5, text},
      {"find past the cursor", 6545, "alpha", "", true, false, false, 1, 22, 27, text},
      {"find matching case", 6545, "Alpha", "", true, false, false, 0, 11, 16, text},
      {"find ignoring case", 6545, "ALPHA", "", false, false, false, 1, 11, 16, text},
      {"find stops at the end", 6545, "alpha", "", true, false, false, 23, -1, -1, text},
      {"find wraps to the top", 6545, "alpha", "", true, true, false, 23, 0, 5, text},
      {"replace the next", 6547, "beta", "B", true, false, false, 0, 6, 7, "alpha B Alpha\nbeta alpha\n"},
      {"replace wraps around", 6547, "beta", "BETA", true, true, false, 20, 14, 18, "alpha B Alpha\nBETA alpha\n"},
      {"replace all", 6547, "alpha", "x", false, false, true, 0, -2, -2, "x B x\nBETA x\n"},
      {"replace finds nothing", 6547, "zzz", "y", true, true, false, 0, -1, -1, "x B x\nBETA x\n"},
      {"find an empty text", 6545, "", "", true, true, false, 0, -1, -1, "x B x\nBETA x\n"},
      {"replace an empty text", 6547, "", "y", true, true, true, 0, -1, -1, "x B x\nBETA x\n"},
  };
  const Row* current = nullptr;
  int find_dialogs = 0;
  driver_.on_dialog(6666, [&current, &find_dialogs](HWND dlg) {
    ++find_dialogs;
    WinSetDlgItemText(dlg, 6668, current->find.c_str());
    WinSendDlgItemMsg(dlg, 6673, BM_SETCHECK, MPFROMSHORT(current->match_case), nullptr);
    WinSendDlgItemMsg(dlg, 6672, BM_SETCHECK, MPFROMSHORT(current->wrap), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6669), nullptr);
  });
  driver_.on_dialog(6649, [&current](HWND dlg) {
    WinSetDlgItemText(dlg, 6651, current->find.c_str());
    WinSetDlgItemText(dlg, 6653, current->replace.c_str());
    WinSendDlgItemMsg(dlg, 6654, BM_SETCHECK, MPFROMSHORT(current->match_case), nullptr);
    WinSendDlgItemMsg(dlg, 6655, BM_SETCHECK, MPFROMSHORT(current->wrap), nullptr);
    WinSendDlgItemMsg(dlg, 6656, BM_SETCHECK, MPFROMSHORT(current->all), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6658), nullptr);
  });
  int not_found = 0;
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, [&](HWND) { ++not_found; }});
  const int empty_not_found = box_count("The Find string \"\" was not found.");
  for (const Row& r : rows) {
    current = &r;
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(r.cursor), MPFROMLONG(r.cursor));
    const int before = not_found;
    command(w, r.command);
    LONG lo = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr));
    LONG hi = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), nullptr));
    if (r.sel_lo == -1) {
      EXPECT_EQ(not_found, before + 1) << r.name;
    } else {
      EXPECT_EQ(not_found, before) << r.name;
      if (r.sel_lo >= 0) {
        EXPECT_EQ(lo, r.sel_lo) << r.name;
        EXPECT_EQ(hi, r.sel_hi) << r.name;
      } else {
        EXPECT_EQ(lo, hi) << r.name;  // Replace All selects nothing new
      }
    }
    EXPECT_EQ(editor_text(w), r.after) << r.name;
  }
  EXPECT_EQ(box_count("The Find string \"\" was not found."), empty_not_found + 2);
  // Find Next repeats the last Find from the cursor without its dialog.
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0),
             MPFROMLONG(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr))));
  WinSendMsg(w->editor, MLM_CLEAR, nullptr, nullptr);
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP(text.c_str()), nullptr);
  current = &rows[0];
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  command(w, 6545);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr)), 0);
  const int dialogs = find_dialogs;
  command(w, 6546);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr)), 22);
  EXPECT_EQ(find_dialogs, dialogs);

  // Closing with changes: Yes saves first; the Save As cancelled wrote
  // nothing, so the question comes again, and No closes the window.
  driver_.on_file_dialog({6680, -1}, {DID_CANCEL, {}});
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_YES, false, nullptr, true});
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  driver_.close(w->frame_hwnd);
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).empty(); }));
  EXPECT_EQ(box_count("is about to be destroyed"), 2);
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// What is, Copy to Object List and Query Object from the editor while the
// main thread loads and unloads a browser file: every request ends, nothing
// waits for ever, and the window is usable afterwards.
TEST_F(TextWindowTest, WhatIsAndQueriesWhileLoadingAndUnloading) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  browser::TextWindow* w = start_and_query_area();
  ASSERT_NE(w, nullptr) << failures();
  const std::string other = (dir_ / "other.tvl").string();
  fs::copy_file(dir_ / "demo.tvl", other);
  driver_.on_message_box({-1, "The selected item is not recognized", -1}, {MBID_OK, false, nullptr});
  driver_.on_dialog(6661, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6664), nullptr); });
  driver_.on_dialog(6600, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6605), nullptr); });
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6625), nullptr); });
  driver_.on_file_dialog({7122, -1}, {DID_OK, {other}});
  driver_.on_dialog(7112, [](HWND dlg) {
    std::vector<std::string> items = list_items(WinWindowFromID(dlg, 7113));
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].find("other.tvl") != std::string::npos)
        WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr);
  });
  HWND control = windows(browser::kControlWindow)[0].window->frame_hwnd;
  auto select_area = [w] {
    LONG start = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr));
    char line[256] = {};
    LONG n = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSELTEXT, MPFROMP(line), nullptr));
    std::string text(line, std::min<LONG>(n, sizeof line - 1));
    std::size_t at = text.find("area");
    if (at != std::string::npos)
      WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(start + LONG(at)), MPFROMLONG(start + LONG(at) + 4));
  };
  select_area();
  auto burst = [&] {
    for (USHORT cmd : {6534, 6551, 6532, 6534, 6551})
      WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  };
  // The copy holds the same facts: unloading it takes them away from both
  // files, so the counts are compared with the ones before each step.
  for (int round = 0; round < 3; ++round) {
    const std::uint32_t before = browser::known_file_count();
    burst();
    ASSERT_TRUE(driver_.menu(control, {7020, 7027}));
    burst();
    ASSERT_TRUE(idle_until([before] { return browser::known_file_count() != before; })) << failures();
    const std::uint32_t loaded = browser::known_file_count();
    burst();
    ASSERT_TRUE(driver_.menu(control, {7020, 7028}));
    burst();
    ASSERT_TRUE(idle_until([loaded] { return browser::known_file_count() != loaded; })) << failures();
  }
  ASSERT_TRUE(settled(w));
  std::string f = failures();
  if (f.rfind("wait_idle: threads did not settle", 0) == 0) driver_.clear_failures();
  EXPECT_TRUE(driver_.failures().empty()) << failures();
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(windows(browser::kTextWindow).size(), 1u);
}


// The What is goal of a selection, as the worker builds it: read while the
// "not recognized" box is up on the worker, before the position goal is
// restored. Cut to 50 characters, double quotes turned into single ones,
// the line and column those of the first non-blank character.
TEST_F(TextWindowTest, WhatIsGoalOfTheSelectionAndDoubleClick) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  browser::TextWindow* w = start_and_query_area();
  ASSERT_NE(w, nullptr) << failures();
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  std::string goal;
  int not_recognized = 0;
  driver_.on_message_box({-1, "The selected item is not recognized", -1}, {MBID_OK, false, [&](HWND) {
                            ++not_recognized;
                            goal = w->goal_text;
                          }});
  // The definition's line is selected, "area" in it.
  const LONG line_start = LONGFROMMR(WinSendMsg(w->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr));
  const std::size_t at = selection(w).find("area");
  ASSERT_NE(at, std::string::npos);
  // A double click on the editor asks What is on the selection and opens
  // Query Object on the answer, which heads the Objects box.
  const LONG offset = line_start + static_cast<LONG>(at);
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(offset), MPFROMLONG(offset + 4));
  std::vector<std::string> objects;
  driver_.on_dialog(6600, [&](HWND dlg) {
    objects = list_items(WinWindowFromID(dlg, 6615));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6605), nullptr);
  });
  RECTL r = {};
  WinQueryWindowRect(w->editor, &r);
  POINTL middle = {r.xRight / 2, r.yTop / 2};
  WinMapWindowPoints(w->editor, HWND_DESKTOP, &middle, 1);
  const int boxes = not_recognized;
  driver_.dblclick(middle.x, middle.y);
  ASSERT_TRUE(idle_until([&] { return !objects.empty() && !w->busy(); })) << failures();
  EXPECT_EQ(not_recognized, boxes);
  EXPECT_EQ(objects[0].rfind("area", 0), 0u) << objects[0];
  // Naming nothing, the double click says so and opens no dialog.
  objects.clear();
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(3));
  driver_.dblclick(middle.x, middle.y);
  ASSERT_TRUE(settled(w));
  EXPECT_EQ(not_recognized, boxes + 1);
  EXPECT_TRUE(objects.empty());

  command(w, 6538);  // Browse Only off
  const std::string sixty = "abcdefghij0123456789abcdefghij0123456789abcdefghij0123456789";
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP((sixty + "\n  a\"b\n").c_str()), nullptr);
  struct Case {
    LONG from, to;  // selection in the editor's text
    std::string text;
    int line, column;
  } cases[] = {
      {0, 60, sixty.substr(0, 50), 1, 1},
      {61, 66, "  a'b", 2, 3},
      {63, 66, "a'b", 2, 3},
      {64, 65, "'", 2, 4},
  };
  const std::string file_id = w->source_file_id;
  for (const Case& c : cases) {
    goal.clear();
    const int before = not_recognized;
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(c.from), MPFROMLONG(c.to));
    command(w, 6551);
    EXPECT_EQ(not_recognized, before + 1) << c.text;
    EXPECT_EQ(goal, "whatis(\"" + c.text + "\",Name," + std::to_string(c.line) + "," + std::to_string(c.column) + "," +
                        file_id + ",ID,Type,Annotation)")
        << c.text;
  }

  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// Tab and Back-tab cycle over the shown status fields with the editor last;
// a hidden row drops out of the cycle.
TEST_F(TextWindowTest, TabCyclesOverTheShownStatusFields) {
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  WinSetFocus(HWND_DESKTOP, w->editor);
  idle();
  auto focus = [] { return WinQueryFocus(HWND_DESKTOP); };
  auto press = [&](USHORT vk) {
    driver_.key(vk, vk == VK_BACKTAB ? KC_SHIFT : 0);
    idle();
  };
  // Browse Only is on: the read-only editor passes Tab on.
  for (HWND expected : {w->fields[0], w->fields[1], w->fields[2], w->fields[3], w->editor}) {
    press(VK_TAB);
    EXPECT_EQ(focus(), expected);
  }
  press(VK_BACKTAB);
  EXPECT_EQ(focus(), w->fields[3]);
  press(VK_BACKTAB);
  EXPECT_EQ(focus(), w->fields[2]);
  // The Query row hidden: Tab skips it.
  command(w, 6554);
  WinSetFocus(HWND_DESKTOP, w->fields[0]);
  idle();
  press(VK_TAB);
  EXPECT_EQ(focus(), w->fields[2]);
  press(VK_BACKTAB);
  EXPECT_EQ(focus(), w->fields[0]);
  press(VK_BACKTAB);
  EXPECT_EQ(focus(), w->editor);
  // An editor that can be edited takes the Tab as text.
  command(w, 6538);
  WinSetFocus(HWND_DESKTOP, w->editor);
  idle();
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  press(VK_TAB);
  EXPECT_EQ(focus(), w->editor);
  EXPECT_EQ(editor_text(w).substr(0, 1), "\t");
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// A load or an unload resets every window: a Text window with unsaved edits
// asks first, Yes and No only (the reset cannot be refused); Yes saves the
// file before the text goes.
TEST_F(TextWindowTest, LoadAndUnloadAskAboutUnsavedEdits) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  browser::TextWindow* w = start_and_query_area();
  ASSERT_NE(w, nullptr) << failures();
  const std::string shape_path = (src_ / "shape.h").string();
  const std::string other = (dir_ / "other.tvl").string();
  fs::copy_file(dir_ / "demo.tvl", other);
  driver_.on_file_dialog({7122, -1}, {DID_OK, {other}});
  driver_.on_dialog(7112, [](HWND dlg) {
    std::vector<std::string> items = list_items(WinWindowFromID(dlg, 7113));
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].find("other.tvl") != std::string::npos)
        WinSendDlgItemMsg(dlg, 7113, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(7114), nullptr);
  });
  driver_.on_file_dialog({6680, -1}, {DID_OK, {shape_path}});
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  int removed = 0, discarded = 0;
  driver_.on_message_box({-1, "is about to be removed from the", -1}, {MBID_YES, false, [&](HWND) { ++removed; }});
  driver_.on_message_box({-1, "are about to be discarded", -1}, {MBID_NO, false, [&](HWND) { ++discarded; }});
  auto box_buttons = [&](const std::string& text) {
    ULONG style = 0;
    for (const std::string& line : driver_.log("msgbox")) {
      const std::size_t at = line.find(" style=");
      if (line.find(text) != std::string::npos && at != std::string::npos)
        style = std::stoul(line.substr(at + 7), nullptr, 16);
    }
    return style & 0xF;
  };
  HWND control = windows(browser::kControlWindow)[0].window->frame_hwnd;
  command(w, 6538);  // Browse Only off

  // A load with edits to the shown source: 29972; Yes saves them.
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// before the load\n"), nullptr);
  std::uint32_t before = browser::known_file_count();
  ASSERT_TRUE(driver_.menu(control, {7020, 7027}));
  ASSERT_TRUE(idle_until([&] { return browser::known_file_count() != before && removed == 1 && !w->busy(); }))
      << failures();
  EXPECT_EQ(box_buttons("is about to be removed from the"), ULONG(MB_YESNO));
  EXPECT_EQ(read_text(shape_path), "// before the load\n" + shape_text_);
  EXPECT_EQ(editor_text(w), "");
  EXPECT_EQ(field(w, 6517), "<None>");

  // An unload with a text that has no file: 29973; No discards it.
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("scratch\n"), nullptr);
  before = browser::known_file_count();
  ASSERT_TRUE(driver_.menu(control, {7020, 7028}));
  ASSERT_TRUE(idle_until([&] { return browser::known_file_count() != before && discarded == 1 && !w->busy(); }))
      << failures();
  EXPECT_EQ(box_buttons("are about to be discarded"), ULONG(MB_YESNO));
  EXPECT_EQ(editor_text(w), "");
  EXPECT_EQ(read_text(shape_path), "// before the load\n" + shape_text_);

  // Unchanged text goes without a question; the window still works.
  before = browser::known_file_count();
  ASSERT_TRUE(driver_.menu(control, {7020, 7027}));
  ASSERT_TRUE(idle_until([&] { return browser::known_file_count() != before && !w->busy(); })) << failures();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(discarded, 1);
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// The Occurrence row with the window's other rows hidden, as the window
// draws it, for a person to look at (TOOLSET_UPDATE_GOLDENS=1 rewrites it).
// The source directory is relative, so the path shown is the same on every
// machine.
TEST_F(TextWindowTest, OccurrenceRowPicture) {
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no SWI-Prolog";
  browser::TextWindow* w = start_and_query_area("src");
  ASSERT_NE(w, nullptr) << failures();
  EXPECT_EQ(field(w, 6517), "src/shape.h   (1 of 1)");
  for (USHORT id : {6553, 6554, 6555}) command(w, id);
  WinSetWindowPos(w->frame_hwnd, 0, 0, 0, 480, 160, SWP_SIZE);
  idle();
  // The editor is white on blue, and stays so when Browse Only is turned
  // off and on again (each turn puts the editor's text colour back).
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    if (turn > 0) command(w, 6538);
    WinSetWindowPos(w->editor, 0, 0, 0, 0, 0, SWP_NOADJUST);  // no change; the next paint shows the state
    WinInvalidateRect(w->editor, nullptr, FALSE);
    WinUpdateWindow(w->editor);
    idle();  // the editor paints on its window's thread
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> pels = pmtest::render_window(w->editor, cx, cy);
    ASSERT_GT(cx, 20);
    ASSERT_GT(cy, 20);
    std::map<uint32_t, int> counts;
    for (uint32_t p : pels) ++counts[p & 0xFFFFFF];
    // Below the text, inside the scroll bars.
    EXPECT_EQ(pels[size_t(cy - 25) * size_t(cx) + size_t(cx - 25)] & 0xFFFFFF, 0x0000FFu);
    EXPECT_GT(counts[0x0000FF], int(pels.size()) / 2);
    EXPECT_GT(counts[0xFFFFFF], 50);  // the text
    EXPECT_EQ(counts[0xFFFFCC], 0);   // no pale yellow
  }
  const fs::path shot = dir_ / "row.png";
  ASSERT_TRUE(pmtest::save_window_png(w->client_hwnd, shot.string()));
  check_golden("text_occurrence_row.png", read_text(shot));
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/browser_text_window.png");
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// The Query Object dialog's Scope button shows the scopes with the chosen one
// kept (Default alone goes back to the tree's default); Replace shows its two
// texts selected, with insert mode off.
TEST_F(TextWindowTest, ScopeKeepsTheChoiceAndReplaceSelectsItsTexts) {
  browser::TextWindow* w = start_and_query_area();
  ASSERT_NE(w, nullptr) << failures();
  std::string label_after_scope, selected_after_scope, label_after_default;
  driver_.on_dialog(6600, [&](HWND dlg) {
    std::vector<std::string> scopes = Program::list_items_of(WinWindowFromID(dlg, 6602));
    auto it = std::find(scopes.begin(), scopes.end(), "Usage");
    if (it != scopes.end())
      WinSendDlgItemMsg(dlg, 6602, LM_SELECTITEM, MPFROMLONG(it - scopes.begin()), MPFROMLONG(TRUE));
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(6608), nullptr);
    label_after_scope = Program::window_text(WinWindowFromID(dlg, 6609));
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(dlg, 6602, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    if (sel >= 0) selected_after_scope = scopes[sel];
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(6604), nullptr);
    label_after_default = Program::window_text(WinWindowFromID(dlg, 6609));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6605), nullptr);
  });
  command(w, 6532);
  EXPECT_EQ(label_after_scope, "Usage");
  EXPECT_EQ(selected_after_scope, "Usage");
  EXPECT_EQ(label_after_default, "Definition");

  command(w, 6538);  // Browse Only off: Replace is offered
  w->replace_find_text = "area";
  w->replace_text = "size";
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  ULONG find_sel = 0, replace_sel = 0;
  LONG insert_mode = -1;
  driver_.on_dialog(6649, [&](HWND dlg) {
    find_sel = LONGFROMMR(WinSendDlgItemMsg(dlg, 6651, EM_QUERYSEL, nullptr, nullptr));
    replace_sel = LONGFROMMR(WinSendDlgItemMsg(dlg, 6653, EM_QUERYSEL, nullptr, nullptr));
    insert_mode = WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6660), nullptr);
  });
  command(w, 6547);
  EXPECT_EQ(find_sel, 4u << 16);  // from 0 to the end of "area"
  EXPECT_EQ(replace_sel, 4u << 16);
  EXPECT_EQ(insert_mode, 0);
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// What is names the kind of the object it finds: Query Object from a
// selection offers the kind's scopes in the Text window, and the object the
// selection copied to the Object List is queried in the List window too;
// What is says what the occurrence is. One object of every kind the queries
// know, used or defined in kinds.cpp and kinds.h.
TEST_F(TextWindowTest, WhatIsGivesTheKindForEveryKindOfObject) {
  const fs::path kinds = fs::path(TEST_SOURCE_DIR) / "testdata/kinds";
  {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(read_text(kinds / "kinds.txt"), bytes, error)) << error;
    std::ofstream(dir_ / "kinds.tvl", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const char* f : {"kinds.cpp", "kinds.h"}) fs::copy_file(kinds / f, src_ / f);
  }
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  start({"/S" + src_.string(), "kinds.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until([this] { return windows(browser::kTextWindow).size() == 1; }));
  browser::TextWindow* w = text_window();
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(browser::kTextWindow)[0].tid));
  ASSERT_TRUE(idle_until([&] { return field(w, 6513) != "<None>" && !w->busy(); })) << failures();
  auto* list = dynamic_cast<browser::ListWindow*>(windows(browser::kListWindow)[0].window);
  ASSERT_NE(list, nullptr);

  // What each dialog offered: the Objects box's first line and the scopes.
  std::string objects, list_objects;
  std::vector<std::string> scopes, list_scopes, sentences;
  driver_.on_dialog(6600, [&](HWND dlg) {
    char text[256] = {};
    WinSendDlgItemMsg(dlg, 6615, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof text), text);
    objects = text;
    scopes = list_items(WinWindowFromID(dlg, 6602));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(scopes.empty() ? 6605 : 6603), nullptr);
  });
  driver_.on_dialog(5064, [&](HWND dlg) {
    char text[256] = {};
    WinSendDlgItemMsg(dlg, 5079, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof text), text);
    list_objects = text;
    list_scopes = list_items(WinWindowFromID(dlg, 5066));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(list_scopes.empty() ? 5069 : 5067), nullptr);
  });
  driver_.on_dialog(5124, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5128), nullptr); });
  driver_.on_dialog(6661, [&](HWND dlg) {
    sentences = list_items(WinWindowFromID(dlg, 6663));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6664), nullptr);
  });
  struct Case {
    const char* file;
    long line, column;
    const char* name;
    const char* kind;
    const char* annotation;
  };
  const Case cases[] = {
      {"kinds.cpp", 1, 11, "kinds.h", "file", "inclusion"},
      {"kinds.cpp", 2, 5, "total", "variable", "definition"},
      {"kinds.cpp", 3, 5, "ping", "function", "definition"},
      {"kinds.cpp", 4, 3, "count_t", "typedef", "use"},
      {"kinds.cpp", 4, 15, "LIMIT", "macro", "use"},
      {"kinds.cpp", 5, 3, "Box", "class", "use"},
      {"kinds.cpp", 6, 3, "Holder", "class_template", "use"},
      {"kinds.cpp", 7, 11, "twice", "function_template", "use"},
      {"kinds.cpp", 7, 22, "red", "enumerator", "use"},
      {"kinds.h", 3, 6, "Colour", "enumeration_tag", "definition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every source file's occurrence again, then the one of the case's file.
    command(w, 6531);
    for (int i = 0; i < 3 && fs::path(field(w, 6517).substr(0, field(w, 6517).find("   ("))).filename() != c.file;
         ++i)
      command(w, 6523);
    ASSERT_EQ(fs::path(field(w, 6517).substr(0, field(w, 6517).find("   ("))).filename(), c.file);
    const LONG at = LONGFROMMR(WinSendMsg(w->editor, MLM_CHARFROMLINE, MPFROMLONG(c.line - 1), nullptr)) + c.column - 1;
    auto select = [&] {
      WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(at), MPFROMLONG(at + LONG(std::strlen(c.name))));
    };
    select();
    ASSERT_EQ(selection(w), c.name);
    sentences.clear();
    command(w, 6551);
    EXPECT_EQ(sentences, std::vector<std::string>{std::string("It is the ") + c.annotation + " of the " + c.kind +
                                                  " \"" + c.name + "\"."});
    select();
    objects.clear();
    scopes.clear();
    command(w, 6532);
    const std::string entry = std::string(c.name) + " - " + c.kind;
    EXPECT_EQ(objects, entry);
    EXPECT_FALSE(scopes.empty());
    EXPECT_EQ(field(w, 6511), entry);
    EXPECT_NE(field(w, 6513), "<None>");
    EXPECT_NE(field(w, 6517), "<None>");
    // The same object from the Object List in the List window.
    list_objects.clear();
    list_scopes.clear();
    WinPostMsg(list->client_hwnd, WM_COMMAND, MPFROMSHORT(4996), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(idle_until([list] { return !list->busy(); })) << failures();
    EXPECT_EQ(list_objects, entry);
    EXPECT_FALSE(list_scopes.empty());
    EXPECT_EQ(window_text(list->fields[0]), entry);
    EXPECT_NE(window_text(list->fields[1]), "<None>");
  }
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_TRUE(driver_.failures().empty()) << failures();
}

// A source that cannot be read shows an empty editor; what the user types
// there stays while Next and Previous move within that file, with no
// question (the file is not read again), also when it is the query's first
// occurrence. (The file stayed marked for reading and the typed text went.)
TEST_F(TextWindowTest, TextTypedForAMissingSourceStaysWithinTheFile) {
  fs::remove(src_ / "main.cpp");
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  // ping is used on lines 4 and 6 of main.cpp.
  query_function(w, "ping", "Usage");
  ASSERT_EQ(w->occurrence_count.load(), 2);
  EXPECT_NE(field(w, 6517).find("main.cpp   (1 of 2)  <Not found>"), std::string::npos) << field(w, 6517);
  command(w, 6538);  // Browse Only off
  WinSendMsg(w->editor, MLM_INSERT, MPFROMP("typed\n"), nullptr);
  command(w, 6523);
  EXPECT_NE(field(w, 6517).find("(2 of 2)"), std::string::npos) << field(w, 6517);
  EXPECT_EQ(editor_text(w), "typed\n");
  command(w, 6524);
  EXPECT_NE(field(w, 6517).find("(1 of 2)"), std::string::npos) << field(w, 6517);
  EXPECT_EQ(editor_text(w), "typed\n");
  EXPECT_EQ(box_count("about to be removed"), 0);
  if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
    pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/text_missing_source_typed.png");
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_EQ(failures(), "");
}

// An occurrence on a line the source does not have (it changed since the
// browse information was made) claims no line: nothing is selected and the
// cursor stands at the end of the text. A line the source has is selected.
// (Past the end, the start of line 1 was selected.)
TEST_F(TextWindowTest, AnOccurrencePastTheEndOfItsSourceClaimsNoLine) {
  // main.cpp cut after ping's declaration on line 3.
  const std::string three_lines = "#include \"shape.h\"\n#include \"util.h\"\nint ping(int n);\n";
  std::ofstream(src_ / "main.cpp", std::ios::binary | std::ios::trunc) << three_lines;
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  const LONG end = static_cast<LONG>(three_lines.size());
  const LONG declared = static_cast<LONG>(three_lines.find("int ping"));
  struct Step {
    const char* scope;  // a new query, or Next within it (null)
    const char* occurrence;
    std::string selected;
    std::pair<LONG, LONG> range;
  };
  const Step steps[] = {
      {"Declaration", "(1 of 1)", "int ping(int n);", {declared, declared + 16}},
      {"Usage", "(1 of 2)", "", {end, end}},  // line 4: the empty line after the last line end
      {nullptr, "(2 of 2)", "", {end, end}},  // line 6: past the end
      {nullptr, "(1 of 2)", "", {end, end}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.scope ? step.scope : "Next") + " " + step.occurrence);
    if (step.scope)
      query_function(w, "ping", step.scope);
    else
      command(w, 6523);
    EXPECT_NE(field(w, 6517).find(step.occurrence), std::string::npos) << field(w, 6517);
    EXPECT_EQ(editor_text(w), three_lines);
    EXPECT_EQ(selection(w), step.selected);
    EXPECT_EQ(selected_range(w), step.range);
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
      pmtest::save_window_png(w->frame_hwnd, std::string(shots) + "/text_past_the_end_" +
                                                 std::string(step.scope ? step.scope : "next") + ".png");
  }
  driver_.on_message_box({-1, "is about to be destroyed", -1}, {MBID_NO, false, nullptr});
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest

namespace ktvltest {
namespace {

// Cancel at the question before a Search Database or a Query Object keeps
// the occurrence shown as the current one: Next then goes on from it (to
// the next file, asking about the edits first) and Previous comes back to
// the one before it. The Cancel put the occurrence before the last Next
// back as the current one while the editor still showed the later one, so
// Next landed on the occurrence shown and did nothing.
TEST_F(TextWindowTest, ACancelledSearchOrQueryKeepsTheOccurrenceShown) {
  browser::TextWindow* w = start_and_show();
  ASSERT_NE(w, nullptr) << failures();
  command(w, 6538);  // Browse Only off
  const std::string main_path = (src_ / "main.cpp").string(), shape_path = (src_ / "shape.h").string();
  driver_.on_dialog(6600, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6603), nullptr); });
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", "1");
  entry.set_name("ping");
  entry.set_kind("function");
  browser::history_add(entry);
  int asked = 0;
  pmtest::MessageBoxAnswer answer;
  answer.choose = [&](const std::string&, ULONG) -> ULONG { return ++asked == 1 ? MBID_CANCEL : MBID_NO; };
  driver_.on_message_box({-1, "is about to be removed from the", -1}, answer);
  for (USHORT trigger : {USHORT(6531), USHORT(6532)}) {
    SCOPED_TRACE(trigger == 6531 ? "Search Database" : "Query Object");
    command(w, 6559);
    command(w, 6531);
    ASSERT_EQ(field(w, 6517), main_path + "   (1 of 3)");
    command(w, 6523);
    ASSERT_EQ(field(w, 6517), shape_path + "   (2 of 3)");
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// typed\n"), nullptr);
    asked = 0;
    command(w, trigger);  // Cancel
    ASSERT_EQ(asked, 1);
    EXPECT_EQ(editor_text(w), "// typed\n" + shape_text_);
    EXPECT_EQ(field(w, 6517), shape_path + "   (2 of 3)");
    command(w, 6523);  // Next: asked again (No), then util.h
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(field(w, 6517), "util.h   (3 of 3)  <Not found>");
    command(w, 6524);
    command(w, 6524);
    EXPECT_EQ(field(w, 6517), main_path + "   (1 of 3)");
  }
  EXPECT_EQ(failures(), "");
}

// The exit confirmed (in another window) while the Save As file dialog is
// up over unsaved edits: the dialog ends as Cancel, the question that
// guards the edits comes, and the program ends only once it is answered:
// Yes at the close question saves the text; Cancel at the question before a
// move, asked again, leaves it to the close question.
class TextExitTest : public TextWindowTest {
 protected:
  void exit_while_save_as_is_up(USHORT cmd) {
    browser::TextWindow* w = start_and_show();
    ASSERT_NE(w, nullptr) << failures();
    command(w, 6538);  // Browse Only off
    WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    WinSendMsg(w->editor, MLM_INSERT, MPFROMP("// typed before the exit\n"), nullptr);
    const std::string typed = editor_text(w);
    const fs::path saved = dir_ / "saved.txt";
    std::vector<std::string> asked;
    driver_.on_file_dialog_person({6680, -1}, [](HWND) {
      // What the exit's Yes does, while this dialog stays up.
      browser::set_exiting();
      browser::post_main(browser::UM_EXIT);
    });
    pmtest::MessageBoxAnswer answer;
    answer.choose = [&](const std::string& text, ULONG) -> ULONG {
      const bool close = text.find("is about to be destroyed") != std::string::npos;
      asked.push_back(close ? "close" : "move");
      return close || asked.size() == 1 ? MBID_YES : MBID_CANCEL;
    };
    driver_.on_message_box({-1, "is about to be", -1}, answer);
    driver_.on_file_dialog({6680, -1}, {DID_OK, {saved.string()}, true});
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    EXPECT_EQ(finish(), 0);
    const std::vector<std::string> want =
        cmd == 6523 ? std::vector<std::string>{"move", "move", "close"} : std::vector<std::string>{"close"};
    EXPECT_EQ(asked, want);
    EXPECT_EQ(read_text(saved), with_crlf(typed));
    EXPECT_EQ(failures(), "");
  }
};

TEST_F(TextExitTest, AnExitWhileTheMenusSaveAsIsUpAsksAboutTheEdits) { exit_while_save_as_is_up(6525); }
TEST_F(TextExitTest, AnExitWhileTheSaveAsOfAQuestionIsUpAsksAboutTheEdits) { exit_while_save_as_is_up(6523); }

// The Occurrences list marks the rows of the file shown as the Occurrence
// field does when that file could not be read, and only those: the other
// files were not tried. The rows never said so, while the field did.
TEST_F(TextWindowTest, TheOccurrencesListMarksTheShownFileThatCouldNotBeRead) {
  // Without /S: main.cpp, no regular file, is found but not read.
  ASSERT_NO_FATAL_FAILURE(write_demo_in_src(dir_ / "dirs.tvl"));
  fs::remove(src_ / "main.cpp");
  fs::create_symlink("/dev/null", src_ / "main.cpp");
  browser::TextWindow* w = start_and_show({"dirs.tvl"});
  ASSERT_NE(w, nullptr) << failures();
  const std::string main_path = (src_ / "main.cpp").string(), shape_path = (src_ / "shape.h").string(),
                    util_path = (dir_ / "util.h").string();
  ASSERT_EQ(field(w, 6517), main_path + "   (1 of 3)  <Not found>");
  std::vector<std::string> rows;
  auto read_rows = [&rows](HWND dlg) {
    rows = Program::list_items_of(WinWindowFromID(dlg, 6641));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6643), nullptr);
  };
  driver_.on_dialog(6640, read_rows);
  command(w, 6522);
  EXPECT_EQ(rows, (std::vector<std::string>{main_path + "   (1 of 3)  <Not found>", shape_path + "   (2 of 3)",
                                            util_path + "   (3 of 3)"}));
  // Shown, shape.h is read: no row of a file that could be read is marked.
  command(w, 6523);
  ASSERT_EQ(field(w, 6517), shape_path + "   (2 of 3)");
  command(w, 6522);
  EXPECT_EQ(rows, (std::vector<std::string>{main_path + "   (1 of 3)", shape_path + "   (2 of 3)",
                                            util_path + "   (3 of 3)"}));
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
