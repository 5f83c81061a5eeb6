// Walks of the user's sequences around the browser's loads and its exit,
// each against what the user is told to expect:
// - Exit: the Control window closed and Yes answered at every point of the
//   start-up (at the first browser file, between two, with nothing found, at
//   the end of the load, with windows pending, after it) and of a new
//   window's first request (its Search Database dialog left up, answered or
//   cancelled, its search running), with no request held, a window asked
//   for at that point, and window requests held at the window limit. The
//   program ends with code 0, and nothing opens once the exit is confirmed.
// - Dialogs: every dialog of the query windows and the Control window open
//   while a load or an unload waits for a busy window, closed by Esc, by the
//   system menu's Close, by Cancel, or left open. Each ends as Cancel does
//   (no request, no file, no load), at once or when the load ends; the
//   window is idle and searches again; the program exits. And each open
//   while the exit is confirmed: the program ends.
// - Rows: every sequence of three List window actions (Find of a shown or of
//   an unshown row's text, both sorts, choosing a row, Kind, Copy to Object
//   List, Query Object, Save As) on an answer longer than the list holds,
//   each from a fresh search, against a model of the list: the rows shown,
//   the row chosen, what is not found, offered and saved.
// - Occurrences: every sequence of three Text window actions (Query Object
//   with Usage or Declaration, Search Database, Next, Previous, typing) over
//   a source that is whole, cut short or missing, each from a Reset, against
//   a model of the window: the text shown, the line selected or the cursor,
//   the questions about unsaved edits, the occurrence.
// Each sequence runs the program in a process of its own (one start-up a
// process). CTest runs a slice; KTVL_WALK=all lists every sequence, which
// `make walk-ktvl` runs side by side and counts.
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <cstdlib>
#include <set>
#include <algorithm>
#include <thread>

#include "app/graph_window.h"
#include "app/list_window.h"
#include "app/text_window.h"
#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

using std::chrono::milliseconds;

int scaled(int ms) { return ms * TOOLSET_TIME_SCALE; }

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

// Polls `done` every 5 ms for at most `limit_ms` (wall clock). On a thread
// of the program (a box's or dialog's callback) what other threads send to
// it is served meanwhile, as its modal loop would: a box another thread
// shows activates itself through a send to the window that was active.
template <typename Pred>
bool poll(Pred done, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    QMSG q;
    WinPeekMsg(0, &q, 0, 0, 0, PM_NOREMOVE);
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Waits as poll does, the whole time.
void pause_for(int ms) {
  poll([] { return false; }, ms);
}

std::string registry_state() {
  std::string out = "files " + std::to_string(browser::known_file_count()) + ";";
  for (const browser::RegistrySlot& s : browser::registry::slots())
    out += " " + (s.kind == browser::kControlWindow ? std::string("Control") : s.short_title) + " listed " +
           std::to_string(s.control_state) + (s.window->busy() ? " busy" : "") + (s.window->paused() ? " held" : "") +
           ";";
  return out;
}

class Walk : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    // Walks run side by side, many windows closing at once: a send waits
    // longer than the driver's usual limit without any deadlock.
    driver_.set_send_limit(scaled(2000));
  }

  // The person closes the Control window and answers Yes; returns once the
  // answer is given and a little more, so that the exit has reached the main
  // thread before whatever the caller lets go on next.
  // On the Control window's own thread (a callback of one of its dialogs)
  // nothing is waited for: the question comes once the callback returns.
  void exit_now(bool on_control_thread = false) {
    exit_asked_ = true;
    WinPostMsg(control_frame(), WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    if (on_control_thread) return;
    if (!poll([this] { return exit_answered_.load(); }, scaled(20000))) notes_ += "the exit question never came; ";
    pause_for(scaled(100));
  }

  void answer_exit_yes() {
    driver_.on_message_box({-1, "Are you sure you want to exit", -1},
                           {MBID_YES, false, [this](HWND) { exit_answered_ = true; }});
  }

  // Waits for the program's entry to return; a program that does not end
  // ends this process with what it was doing, as no later step can run.
  int ended() {
    if (!poll([this] { return program_.done(); }, scaled(10000))) {
      std::string boxes;
      for (const std::string& line : driver_.log("msgbox")) boxes += line + "\n";
      ADD_FAILURE() << "the program did not end after the exit: " << registry_state() << "\n"
                    << notes_ << failures() << boxes;
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return finish();
  }

  std::atomic<bool> exit_asked_{false}, exit_answered_{false};
  std::string notes_;
};

// ---- The exit --------------------------------------------------------------------------------

enum class Point {
  first_file,      // the box for the first browser file, nothing loaded yet
  between_files,   // the box for a file after one was loaded
  nothing_loaded,  // the box for the only file named, which is missing
  end_of_load,     // the start-up's progress dialog, the load ended
  windows_pending, // a window asked for after the start-up, not yet ready
  idle,            // after the start-up
  search_left,     // a new window's Search Database dialog up, left up
  search_chosen,   // ... answered Search after the exit
  search_cancelled,
  search_running,  // its search running (the worker's box about the list's room up)
};
enum class Held {
  none,
  window,  // a shown List window asked for at the point
  limit,   // window requests past the 19-window limit, held by the main thread
  load,    // a load asked for at the point, waiting for the windows to be held
};

struct ExitCase {
  Point point;
  Held held;
  int kind;  // the new window's kind (search points)
};

const char* point_name(Point p) {
  static const char* names[] = {"first_file",  "between_files", "nothing_loaded", "end_of_load",
                                "windows_pending", "idle",     "search_left",    "search_chosen",
                                "search_cancelled", "search_running"};
  return names[static_cast<int>(p)];
}
const char* held_name(Held h) {
  static const char* names[] = {"none", "window", "limit", "load"};
  return names[static_cast<int>(h)];
}
const char* kind_name(int kind) {
  static const char* names[] = {"graph", "list", "text", "control"};
  return names[kind];
}

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << point_name(c.point) << " " << kind_name(c.kind) << " " << held_name(c.held);
}

std::string exit_case_name(const ::testing::TestParamInfo<ExitCase>& info) {
  const ExitCase& c = info.param;
  std::string name = point_name(c.point);
  if (c.point >= Point::search_left) name += std::string("_") + kind_name(c.kind);
  return name + "_" + held_name(c.held);
}

std::vector<ExitCase> exit_cases() {
  std::vector<ExitCase> all;
  for (Held held : {Held::none, Held::window, Held::limit, Held::load}) {
    for (Point p : {Point::first_file, Point::between_files, Point::nothing_loaded, Point::end_of_load,
                    Point::windows_pending, Point::idle})
      all.push_back({p, held, browser::kListWindow});
    for (Point p : {Point::search_left, Point::search_chosen, Point::search_cancelled})
      for (int kind : {browser::kListWindow, browser::kGraphWindow, browser::kTextWindow})
        all.push_back({p, held, kind});
    all.push_back({Point::search_running, held, browser::kListWindow});
  }
  if (whole_walk()) return all;
  // The slice: every point once, the held requests turning over.
  std::vector<ExitCase> slice;
  std::set<std::pair<Point, int>> seen;
  int turn = 0;
  for (const ExitCase& c : all) {
    if (!seen.insert({c.point, c.kind}).second) continue;
    ExitCase s = c;
    s.held = static_cast<Held>(turn++ % 4);
    slice.push_back(s);
  }
  return slice;
}

struct SearchDialog {
  USHORT id, search, cancel;
};
SearchDialog search_dialog(int kind) {
  if (kind == browser::kGraphWindow) return {5862, 5865, 5867};
  if (kind == browser::kTextWindow) return {6620, 6623, 6625};
  return {5084, 5087, 5089};
}

class ExitWalk : public Walk, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void hold_requests(Held held) {
    if (held == Held::window)
      browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow), MPFROMLONG(browser::kOpenShown));
    if (held == Held::limit)
      for (int i = 0; i < browser::kMaxWindows; ++i)
        browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kListWindow),
                           MPFROMLONG(browser::kOpenHidden));
    if (held == Held::load) {
      // As the Control window's Load dialog asks for it.
      browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
      std::snprintf(control->load_list[0], browser::kPathEntrySize, "%s", (dir_ / "m2.tvl").c_str());
      control->load_count = 1;
      browser::post_main(browser::UM_LOAD_FILES, MPFROMP(control));
    }
  }
  void at_point() {
    hold_requests(GetParam().held);
    exit_now();
  }
  // A dialog or file dialog that comes after the exit was confirmed. One
  // asked for earlier may still come while the question is up.
  void note_late(const std::string& what) {
    if (browser::exiting()) late_ += what + " ";
  }
  std::string late_;
};

TEST_P(ExitWalk, TheProgramEndsAndOpensNothingMore) {
  const ExitCase c = GetParam();
  answer_exit_yes();
  driver_.on_message_box({-1, "maximum allowed number of browser windows", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "No browser files were loaded", -1}, {MBID_OK, false, nullptr});
  const bool in_load = c.point <= Point::end_of_load;
  driver_.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, [this, c](HWND) {
                            const bool first = box_count("could not be found") == 0;
                            if ((c.point == Point::first_file || c.point == Point::nothing_loaded) && first)
                              at_point();
                            if (c.point == Point::between_files && !first) at_point();
                          }});
  driver_.on_dialog(4316, [this, c](HWND dlg) {
    if (c.point == Point::end_of_load) at_point();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(4319), nullptr);
  });
  driver_.on_file_dialog({7122, -1}, {DID_CANCEL, {}});
  write_demo(dir_ / "m1.tvl");
  write_demo(dir_ / "m2.tvl");
  // A new window's first request is its search, asked at once.
  std::atomic<int> searches{0};
  for (int kind : {browser::kListWindow, browser::kGraphWindow, browser::kTextWindow}) {
    const SearchDialog d = search_dialog(kind);
    driver_.on_dialog(d.id, [this, c, d, kind, &searches](HWND dlg) {
      if (browser::exiting()) {
        note_late("Search Database " + std::to_string(d.id));
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.cancel), nullptr);
        return;
      }
      if (c.point < Point::search_left || kind != c.kind || searches++ > 0) {
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.cancel), nullptr);
        return;
      }
      if (c.point == Point::search_running) {
        PmSetListBoxItemLimit(1);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.search), nullptr);
        return;
      }
      at_point();
      if (c.point == Point::search_chosen) WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.search), nullptr);
      if (c.point == Point::search_cancelled) WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.cancel), nullptr);
    });
  }
  driver_.on_message_box({-1, "Too many list items to display", -1}, {MBID_OK, false, [this](HWND) {
                            if (!exit_asked_) at_point();
                          }});

  std::vector<std::string> args = {"demo.tvl"};
  if (c.point == Point::nothing_loaded) args = {"gone1.tvl"};
  if (c.point == Point::first_file || c.point == Point::between_files || c.point == Point::end_of_load)
    args = {"/V1", "m1.tvl", "gone2.tvl", "demo.tvl", "gone1.tvl"};
  start(args);
  if (!in_load) {
    ASSERT_TRUE(started_up()) << failures();
    ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
    if (c.point == Point::windows_pending) {
      browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kTextWindow), MPFROMLONG(browser::kOpenHidden));
      at_point();
    } else if (c.point == Point::idle) {
      at_point();
    } else {
      browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(c.kind), MPFROMLONG(browser::kOpenShown));
    }
  }
  EXPECT_EQ(ended(), 0) << notes_;
  EXPECT_TRUE(exit_answered_.load()) << "the exit question never came";
  int file_dialogs = static_cast<int>(driver_.log("filedlg").size());
  if (c.point == Point::nothing_loaded) {
    EXPECT_EQ(file_dialogs, 0) << "the Load dialog came after the exit";
  }
  EXPECT_EQ(late_, "") << "came after the exit";
  EXPECT_EQ(notes_, "");
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitWalk, ::testing::ValuesIn(exit_cases()), exit_case_name);

// The search the main thread asks of a new window may reach it only once the
// exit is confirmed (the window came up slowly, as on a loaded machine): it
// opens no dialog then. Each opened its Search Database dialog after the Yes
// (the walk above met this now and then as "came after the exit").
TEST_F(Walk, ASearchAskedBeforeTheExitOpensNothingAfterIt) {
  answer_exit_yes();
  std::string late;
  for (int kind : {browser::kListWindow, browser::kGraphWindow, browser::kTextWindow}) {
    const SearchDialog d = search_dialog(kind);
    driver_.on_dialog(d.id, [&late, d](HWND dlg) {
      late += "Search Database " + std::to_string(d.id) + " ";
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(d.cancel), nullptr);
    });
  }
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  // Yes has been answered (what the Control window records at once); the
  // searches the main thread posted before it learnt of the exit arrive.
  browser::set_exiting();
  for (int kind : {browser::kListWindow, browser::kGraphWindow, browser::kTextWindow}) {
    const USHORT search = kind == browser::kGraphWindow ? 5773 : kind == browser::kListWindow ? 4995 : 6531;
    WinPostMsg(windows(kind)[0].window->client_hwnd, WM_COMMAND, MPFROMSHORT(search),
               MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }
  idle();
  browser::post_main(browser::UM_EXIT);
  EXPECT_EQ(ended(), 0) << notes_;
  EXPECT_EQ(late, "") << "came after the exit";
  EXPECT_EQ(failures(), "");
}

// ---- Dialogs open while a load or an unload waits ---------------------------------------------

enum class Close { esc, close, cancel, left };
enum class Op { load, unload, exit };
const char* op_name(Op o) {
  static const char* names[] = {"load", "unload", "exit"};
  return names[static_cast<int>(o)];
}

struct DialogKind {
  const char* name;
  int kind;         // the window that opens it
  USHORT id;        // its template, or the file dialog's id
  USHORT open;      // the command that opens it
  USHORT cancel;    // the button that ends it as Cancel does (OK where it has no Cancel)
  bool file;        // a standard file dialog
  bool in_request;  // the load waits for it: it runs inside a request of its window, or is a Save As
};

const DialogKind kDialogs[] = {
    {"list_search", browser::kListWindow, 5084, 4995, 5089, false, false},
    {"list_query", browser::kListWindow, 5064, 4996, 5069, false, false},
    {"list_find", browser::kListWindow, 5104, 5005, 5108, false, false},
    {"list_levels", browser::kListWindow, 5124, 4996, 5129, false, false},
    {"list_save", browser::kListWindow, 5134, 4985, DID_CANCEL, true, true},
    {"graph_search", browser::kGraphWindow, 5862, 5773, 5867, false, false},
    {"graph_query", browser::kGraphWindow, 5842, 5774, 5847, false, false},
    {"graph_find", browser::kGraphWindow, 5882, 5819, 5886, false, false},
    {"text_search", browser::kTextWindow, 6620, 6531, 6625, false, false},
    {"text_query", browser::kTextWindow, 6600, 6532, 6605, false, false},
    {"text_find", browser::kTextWindow, 6666, 6545, 6670, false, false},
    {"text_replace", browser::kTextWindow, 6649, 6547, 6660, false, false},
    {"text_occurrences", browser::kTextWindow, 6640, 6522, 6643, false, true},
    {"text_whatis", browser::kTextWindow, 6661, 6551, 6664, false, false},
    {"text_save", browser::kTextWindow, 6680, 6525, DID_CANCEL, true, true},
    {"control_load", browser::kControlWindow, 7122, 7027, DID_CANCEL, true, false},
    {"control_unload", browser::kControlWindow, 7112, 7028, 7115, false, false},
    {"control_product", browser::kControlWindow, 4306, 7057, 4307, false, false},
};

struct DialogCase {
  int dialog;  // index into kDialogs
  Op op;
  Close close;
};

const char* close_name(Close c) {
  static const char* names[] = {"esc", "close", "cancel", "left"};
  return names[static_cast<int>(c)];
}

void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << kDialogs[c.dialog].name << " " << op_name(c.op) << " " << close_name(c.close);
}

std::string dialog_case_name(const ::testing::TestParamInfo<DialogCase>& info) {
  const DialogCase& c = info.param;
  return std::string(kDialogs[c.dialog].name) + "_" + op_name(c.op) + "_" + close_name(c.close);
}

std::vector<DialogCase> dialog_cases() {
  std::vector<DialogCase> all, slice;
  const int n = static_cast<int>(std::size(kDialogs));
  for (int d = 0; d < n; ++d) {
    for (Op op : {Op::load, Op::unload})
      for (Close c : {Close::esc, Close::close, Close::cancel, Close::left}) all.push_back({d, op, c});
    // The exit confirmed with the dialog up, which is then left or cancelled.
    for (Close c : {Close::cancel, Close::left}) all.push_back({d, Op::exit, c});
  }
  if (whole_walk()) return all;
  // The slice: every dialog once, the operation and the way it is closed
  // turning over.
  for (int d = 0; d < n; ++d)
    slice.push_back(d % 3 == 2 ? DialogCase{d, Op::exit, static_cast<Close>(d % 2 ? 2 : 3)}
                               : DialogCase{d, d % 3 ? Op::unload : Op::load, static_cast<Close>(d % 4)});
  return slice;
}

class DialogWalk : public Walk, public ::testing::WithParamInterface<DialogCase> {
 protected:
  void SetUp() override {
    Walk::SetUp();
    src_ = dir_ / "src";
    fs::create_directories(src_);
    const fs::path demo = fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo";
    for (const char* name : {"main.cpp", "shape.h", "util.h"}) fs::copy_file(demo / name, src_ / name);
    write_demo(dir_ / "m1.tvl");
    write_demo(dir_ / "m2.tvl");
  }

  const DialogKind& dialog_kind() const { return kDialogs[GetParam().dialog]; }

  // The walked dialog is up: the load or unload is asked for while a
  // request of the holder (List:1's Find Next, whose box says nothing was
  // found) runs, so it waits for the windows with the dialog up.
  void dialog_up(HWND dlg) {
    dialog_ = dlg;
    if (GetParam().op == Op::exit) {
      // The browser closed (from the Control window, or its entry in the
      // window list when a dialog of its own is up) and Yes answered.
      exit_now(dialog_kind().kind == browser::kControlWindow);
      if (GetParam().close == Close::cancel)
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(dialog_kind().cancel), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
      return;
    }
    WinPostMsg(holder_->client_hwnd, WM_COMMAND, MPFROMSHORT(5006), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }

  // While the holder's box is up: the operation is asked for, and the
  // dialog closed the case's way while it waits.
  void while_held() {
    const DialogCase c = GetParam();
    browser::BrowserWindow* carrier = windows(browser::kGraphWindow)[0].window;
    if (c.op == Op::load) {
      std::snprintf(carrier->load_list[0], browser::kPathEntrySize, "%s", (dir_ / "m2.tvl").c_str());
      carrier->load_count = 1;
      browser::post_main(browser::UM_LOAD_FILES, MPFROMP(carrier));
    } else {
      std::snprintf(carrier->unload_list[0], browser::kPathEntrySize, "%s", (dir_ / "m1.tvl").c_str());
      carrier->unload_count = 1;
      browser::post_main(browser::UM_UNLOAD_FILES, MPFROMP(carrier));
    }
    // The operation holds every idle window at once.
    if (dialog_kind().in_request)
      pause_for(scaled(200));
    else if (!poll([this] { return walked_->paused(); }, scaled(5000)))
      notes_ += "the walked window was never held; ";
    if (browser::known_file_count() != 2) notes_ += "the operation ran before the holder let go; ";
    if (c.close == Close::left) return;
    HWND dlg = dialog_;
    if (c.close == Close::esc)
      WinPostMsg(dlg, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_ESC));
    else if (c.close == Close::close)
      WinPostMsg(dlg, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    else
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(dialog_kind().cancel), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    closed_during_ = poll([dlg] { return !dialog_shown(dlg); }, scaled(3000));
  }

  static bool dialog_shown(HWND dlg) { return dlg && WinIsWindow(0, dlg) && WinIsWindowVisible(dlg); }

  // A new shown window of the walked kind, searched: All Names and function
  // in a List window, the first scope elsewhere.
  bool open_walked_window() {
    const int kind = dialog_kind().kind;
    if (kind == browser::kControlWindow) {
      walked_ = windows(browser::kControlWindow)[0].window;
      return true;
    }
    browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(kind), MPFROMLONG(browser::kOpenShown));
    if (!idle_until([kind] { return windows(kind).size() == 2; })) return false;
    walked_ = windows(kind)[1].window;
    auto* q = dynamic_cast<browser::QueryWindow*>(walked_);
    return q && idle_until([q] { return q->query_scope.load() != 0 && !q->busy(); });
  }

  // The walked window's state that a request started by the dialog would
  // change: its query (scope), and a Text window's occurrences.
  std::string query_state() const {
    auto* q = dynamic_cast<browser::QueryWindow*>(walked_);
    if (!q) return "";
    std::string out = "scope " + std::to_string(q->query_scope.load());
    if (auto* t = dynamic_cast<browser::TextWindow*>(walked_))
      out += " occurrences " + std::to_string(t->occurrence_count.load());
    return out;
  }

  // Selects a word of the Text window's source that What is knows.
  static bool select_known_word(browser::TextWindow* t) {
    LONG n = LONGFROMMR(WinSendMsg(t->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    std::vector<char> buf(n + 1);
    IPT at = 0;
    ULONG count = n;
    WinSendMsg(t->editor, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
    WinSendMsg(t->editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
    const std::string text(buf.data(), n);
    for (const char* word : {"ping", "Shape", "Circle", "twice"}) {
      std::size_t pos = text.find(word);
      if (pos == std::string::npos) continue;
      WinSendMsg(t->editor, MLM_SETSEL, MPFROMLONG(pos), MPFROMLONG(pos + std::strlen(word)));
      return true;
    }
    return false;
  }

  fs::path src_;
  browser::BrowserWindow* walked_ = nullptr;
  browser::QueryWindow* holder_ = nullptr;
  std::atomic<HWND> dialog_{0};
  std::atomic<bool> closed_during_{false};
  bool setting_up_ = true;
};

TEST_P(DialogWalk, EndsAsCancelAndTheWindowWorksOn) {
  const DialogCase c = GetParam();
  const DialogKind& d = dialog_kind();
  answer_exit_yes();
  // The searches a new window asks for: answered while setting up.
  auto search = [this](HWND dlg, USHORT id, USHORT button, bool all_names) {
    if (!setting_up_ && dialog_kind().id == id) {
      dialog_up(dlg);
      return;
    }
    bool ok = true;
    if (all_names) {
      ok = pick(dlg, 5086, "All Names");
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
      ok = ok && pick(dlg, 5086, "function");
    }
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? button : id + 5), nullptr);
  };
  driver_.on_dialog(5084, [search](HWND dlg) { search(dlg, 5084, 5087, true); });
  driver_.on_dialog(5862, [search](HWND dlg) { search(dlg, 5862, 5865, false); });
  driver_.on_dialog(6620, [search](HWND dlg) { search(dlg, 6620, 6623, false); });
  // Query Object leads to Query Levels with Calls...
  driver_.on_dialog(5064, [this](HWND dlg) {
    if (dialog_kind().id == 5064) return dialog_up(dlg);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(pick(dlg, 5066, "Calls...") ? 5067 : 5069), nullptr);
  });
  for (USHORT id : {5104, 5124, 5842, 5882, 6600, 6666, 6649, 6640, 6661, 7112, 4306})
    if (id == d.id) driver_.on_dialog(id, [this](HWND dlg) { dialog_up(dlg); });
  if (d.file) driver_.on_file_dialog_person({d.id, -1}, [this](HWND dlg) { dialog_up(dlg); });
  driver_.on_message_box({-1, "zzz-none", -1}, {MBID_OK, false, [this](HWND) { while_held(); }});

  start({"/S" + src_.string(), "m1.tvl", "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  ASSERT_EQ(browser::known_file_count(), 2u);
  holder_ = dynamic_cast<browser::QueryWindow*>(windows(browser::kListWindow)[0].window);
  ASSERT_NE(holder_, nullptr);
  holder_->find_text = "zzz-none";
  ASSERT_TRUE(open_walked_window()) << failures() << registry_state();
  // What Query Object offers, and What is a word to name.
  if (auto* list = dynamic_cast<browser::ListWindow*>(walked_)) {
    for (int r = 0; r < list->query.row_count(); ++r) {
      if (std::string(list->query.cell(r, 1) ? list->query.cell(r, 1) : "") != "ping") continue;
      browser::HistoryEntry entry;
      std::snprintf(entry.id, sizeof entry.id, "%s", list->query.cell(r, 0));
      entry.set_name(list->query.cell(r, 2));
      entry.set_kind(list->query.cell(r, 3));
      browser::history_add(entry);
    }
  } else {
    browser::HistoryEntry entry;
    std::snprintf(entry.id, sizeof entry.id, "1");
    entry.set_name("Shape");
    entry.set_kind("class");
    browser::history_add(entry);
  }
  if (auto* t = dynamic_cast<browser::TextWindow*>(walked_)) {
    if (d.id == 6661) {
      ASSERT_TRUE(select_known_word(t));
    }
    if (d.id == 6600) WinSendMsg(t->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  }
  const std::size_t files_before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  const std::string state_before = query_state();
  setting_up_ = false;

  WinPostMsg(walked_->client_hwnd, WM_COMMAND, MPFROMSHORT(d.open), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  if (c.op == Op::exit) {
    // The program ends, and with it the dialog; nothing is written.
    EXPECT_EQ(ended(), 0) << notes_;
    EXPECT_NE(dialog_.load(), HWND(0)) << "the dialog never came up";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), std::ptrdiff_t(files_before));
    EXPECT_EQ(notes_, "");
    EXPECT_EQ(failures(), "");
    return;
  }
  const std::uint32_t expected = c.op == Op::load ? 3 : 1;
  auto settled = [this, expected] {
    if (browser::known_file_count() != expected) return false;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.window->busy()) return false;
    return true;
  };
  if (d.in_request && c.close == Close::left) {
    // The operation waits for the dialog's request: it has not run while
    // the dialog is up; Cancel lets it go.
    ASSERT_TRUE(idle_until([this] { return box_count("zzz-none") == 1; })) << failures() << registry_state();
    idle();
    EXPECT_EQ(browser::known_file_count(), 2u) << "the operation ran while the dialog's request was up";
    EXPECT_TRUE(dialog_shown(dialog_));
    WinPostMsg(dialog_, WM_COMMAND, MPFROMSHORT(d.cancel), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  }
  const bool ran = idle_until(settled, scaled(15000));
  EXPECT_TRUE(ran) << "the operation did not run, or a window stayed busy: " << registry_state() << "\n"
                   << failures();
  EXPECT_NE(dialog_.load(), HWND(0)) << "the dialog never came up";
  if (c.close != Close::left) {
    EXPECT_TRUE(closed_during_.load()) << close_name(c.close) << " did not end the dialog while the operation waited";
  }
  const bool gone = idle_until([this] { return !dialog_shown(dialog_); }, scaled(3000));
  EXPECT_TRUE(gone) << "the dialog is still up after the operation";
  // Left up (a fault), it is cancelled now so that the program can end.
  if (!gone) {
    WinPostMsg(dialog_, WM_COMMAND, MPFROMSHORT(d.cancel), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    idle_until([this] { return !dialog_shown(dialog_); }, scaled(3000));
  }
  ASSERT_TRUE(idle_until(settled, scaled(15000))) << registry_state() << "\n" << failures();
  // It ended as Cancel: no request, no file, no other load or unload; the
  // window was reset by the operation and searches again.
  EXPECT_EQ(browser::known_file_count(), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), std::ptrdiff_t(files_before));
  if (d.kind != browser::kControlWindow) {
    EXPECT_EQ(query_state(), "scope 0" + std::string(d.kind == browser::kTextWindow ? " occurrences 0" : ""))
        << "before: " << state_before;
    const USHORT search = d.kind == browser::kListWindow ? 4995 : d.kind == browser::kGraphWindow ? 5773 : 6531;
    EXPECT_TRUE(walked_->item_enabled(search));
  }
  EXPECT_EQ(box_count("zzz-none"), 1);
  // Gone, the dialog is no longer among those the window has up.
  EXPECT_TRUE(walked_->open_dialogs().empty());
  EXPECT_EQ(notes_, "");
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogWalk, ::testing::ValuesIn(dialog_cases()), dialog_case_name);

// ---- The List window's rows against a model -----------------------------------------------------

enum class RowAction { find_first, find_last, find_unshown, sort_up, sort_down, choose_first, choose_last, kind, copy,
                       query, save };
constexpr int kRowActions = 11;
const char* row_action_name(RowAction a) {
  static const char* names[] = {"find_first", "find_last",   "find_unshown", "sort_up", "sort_down", "choose_first",
                                "choose_last", "kind",       "copy",         "query",   "save"};
  return names[static_cast<int>(a)];
}

// What the user is told the list does, with the list holding `limit` rows.
struct ListModel {
  std::vector<std::string> names;  // the answer's rows in the list's order (qualified names)
  int limit = 0;
  int chosen = -1;
  bool kind = false;
  std::vector<std::string> history;  // copied names, the most recent first
  int not_found = 0;

  int shown_count() const { return std::min<int>(limit, static_cast<int>(names.size())); }
  std::string text(int i) const { return names[i] + (kind ? " - function" : ""); }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < shown_count(); ++i) out.push_back(text(i));
    return out;
  }
  // Find from the row after the chosen one, round to it, among the rows shown.
  void find(const std::string& what) {
    const int rows = shown_count(), start = chosen;
    for (int i = start;;) {
      if (++i >= rows) {
        if (start < 0) break;
        i = 0;
      }
      if (text(i).find(what) != std::string::npos) {
        chosen = i;
        return;
      }
      if (i == start) break;
    }
    ++not_found;
  }
  void sort(bool down) {
    const std::string was = chosen >= 0 ? names[chosen] : "";
    std::sort(names.begin(), names.end());
    if (down) std::reverse(names.begin(), names.end());
    if (chosen < 0) return;
    chosen = static_cast<int>(std::find(names.begin(), names.end(), was) - names.begin());
    if (chosen >= shown_count()) chosen = -1;  // out of sight, no longer chosen
  }
  void copy() {
    const std::string name = names[chosen];
    std::erase(history, name);
    history.insert(history.begin(), name);
  }
};

struct RowsCase {
  int limit;
};
std::string rows_case_name(const ::testing::TestParamInfo<RowsCase>& info) {
  return "holds_" + std::to_string(info.param.limit);
}
void PrintTo(const RowsCase& c, std::ostream* os) { *os << "holds " << c.limit; }

std::vector<RowsCase> rows_cases() {
  if (whole_walk()) return {{2}, {3}, {4}};
  return {{3}};
}

class RowsWalk : public Walk, public ::testing::WithParamInterface<RowsCase> {
 protected:
  HWND list_box() const { return WinWindowFromID(w_->client_hwnd, 4965); }
  LONG list_selection() const {
    return LONGFROMMP(WinSendMsg(list_box(), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
  }
  // A row chosen with the keyboard.
  void choose(int row) {
    WinSetFocus(HWND_DESKTOP, list_box());
    idle();
    driver_.key(VK_HOME);
    for (int i = 0; i < row; ++i) driver_.key(VK_DOWN);
    idle();
  }
  // A menu command, waited for. The list box limit (the test kit's, which
  // every list box of the process obeys) is in force only while the list
  // is filled: a search (set by its dialog), a sort or Kind.
  bool command(std::vector<USHORT> path) {
    const USHORT item = path.back();
    if (item == 5016 || item == 5018 || item == 5019) PmSetListBoxItemLimit(GetParam().limit);
    const bool chosen = driver_.menu(w_->frame_hwnd, path);
    if (chosen) {
      EXPECT_TRUE(idle_until([this] { return !w_->busy(); })) << failures();
    }
    PmSetListBoxItemLimit(0);
    return chosen;
  }

  // One action on the window and the model; false when the window does not
  // offer it (nor does the model).
  void act(RowAction a) {
    switch (a) {
      case RowAction::find_first:
      case RowAction::find_last:
      case RowAction::find_unshown: {
        std::string what;
        if (a == RowAction::find_first) what = m_.names.front();
        if (a == RowAction::find_last) what = m_.names[m_.shown_count() - 1];
        if (a == RowAction::find_unshown)
          for (int r = m_.shown_count(); r < static_cast<int>(m_.names.size()) && what.empty(); ++r)
            if (std::none_of(m_.names.begin(), m_.names.begin() + m_.shown_count(),
                             [&](const std::string& t) { return t.find(m_.names[r]) != std::string::npos; }))
              what = m_.names[r];
        if (what.empty()) return;
        find_text_ = what;
        if (command({5004, 5005})) m_.find(what);
        return;
      }
      case RowAction::sort_up:
      case RowAction::sort_down:
        if (command({5014, 5017, USHORT(a == RowAction::sort_up ? 5018 : 5019)})) m_.sort(a == RowAction::sort_down);
        return;
      case RowAction::choose_first:
      case RowAction::choose_last: {
        const int row = a == RowAction::choose_first ? 0 : m_.shown_count() - 1;
        choose(row);
        m_.chosen = row;
        return;
      }
      case RowAction::kind:
        if (command({5014, 5016})) m_.kind = !m_.kind;
        return;
      case RowAction::copy: {
        const bool offered = m_.chosen >= 0;
        differ("Copy to Object List offered", w_->item_enabled(4997), offered);
        if (offered && command({4994, 4997})) m_.copy();
        return;
      }
      case RowAction::query: {
        const bool offered = m_.chosen >= 0 || !m_.history.empty();
        differ("Query Object offered", w_->item_enabled(4996), offered);
        if (!offered) return;
        offered_.clear();
        if (!command({4994, 4996})) return;
        if (m_.chosen >= 0) m_.copy();
        std::vector<std::string> expected;
        for (const std::string& n : m_.history) expected.push_back(n + " - function");
        differ("Query Object's objects", join(offered_), join(expected));
        return;
      }
      case RowAction::save: {
        const fs::path saved = dir_ / "rows.txt";
        fs::remove(saved);
        driver_.on_file_dialog({5134, -1}, {DID_OK, {saved.string()}, true});
        if (!command({4984, 4985})) return;
        std::string expected;
        for (const std::string& t : m_.shown()) expected += t + "\r\n";
        differ("the file saved", read_text(saved), expected);
        return;
      }
    }
  }

  // The window shows what the model says.
  void check() {
    differ("the rows shown", join(list_items(list_box())), join(m_.shown()));
    differ("the row selected in the list", list_selection(), m_.chosen < 0 ? LIT_NONE : m_.chosen);
    differ("the row chosen", w_->selected_row.load(), m_.chosen);
    differ("the boxes saying a text was not found", box_count("was not found"), m_.not_found);
  }
  template <typename T>
  void differ(const char* what, const T& is, const T& model) {
    if (is == model) return;
    std::ostringstream line;
    line << "  " << what << ": " << is << ", the model: " << model << "\n";
    differences_ += line.str();
  }
  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : "|") + i;
    return out;
  }

  browser::ListWindow* w_ = nullptr;
  ListModel m_;
  std::string find_text_;
  std::vector<std::string> offered_;
  std::string differences_;
};

TEST_P(RowsWalk, EverySequenceOfThreeAgainstTheModel) {
  const int limit = GetParam().limit;
  driver_.on_dialog(5084, [limit](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "function");
    // The list holds `limit` rows once the dialog's own lists are filled.
    PmSetListBoxItemLimit(limit);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  driver_.on_dialog(5104, [this](HWND dlg) {
    WinSetDlgItemText(dlg, 5106, find_text_.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5107), nullptr);
  });
  driver_.on_dialog(5064, [this](HWND dlg) {
    offered_ = list_items_of(WinWindowFromID(dlg, 5079));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5069), nullptr);
  });
  driver_.on_message_box({-1, "Too many list items to display", -1}, {MBID_OK, false, nullptr});
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kListWindow)[0];
  w_ = dynamic_cast<browser::ListWindow*>(slot.window);
  ASSERT_NE(w_, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([this] { return w_->query_scope.load() != 0 && !w_->busy(); })) << failures();

  // Every sequence of three (the slice: one in seventeen, spread). Each
  // sequence that differs from the model is counted under the action at
  // which it first differs; the first few are shown whole.
  const int total = kRowActions * kRowActions * kRowActions;
  int walked = 0, differing = 0;
  std::map<std::string, int> first_differs_at;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    if (!whole_walk() && n % 17 != 0) continue;
    const RowAction seq[3] = {static_cast<RowAction>(n / (kRowActions * kRowActions)),
                              static_cast<RowAction>(n / kRowActions % kRowActions),
                              static_cast<RowAction>(n % kRowActions)};
    std::string name;
    for (RowAction a : seq) name += std::string(name.empty() ? "" : ", ") + row_action_name(a);
    // A fresh search of the answer in the rule file's order, Kind off and
    // nothing copied.
    if (m_.kind) {
      ASSERT_TRUE(command({5014, 5016})) << name;
    }
    browser::history_clear();
    ASSERT_TRUE(command({4994, 4995})) << name;
    m_ = ListModel{};
    m_.limit = limit;
    m_.not_found = box_count("was not found");
    for (int r = 0; r < w_->query.row_count(); ++r) m_.names.push_back(w_->format_row(r));
    ASSERT_GT(static_cast<int>(m_.names.size()), limit);
    differences_.clear();
    check();
    ASSERT_EQ(differences_, "") << "after the search before " << name;
    ++walked;
    for (RowAction a : seq) {
      act(a);
      check();
      if (differences_.empty()) continue;
      ++differing;
      ++first_differs_at[row_action_name(a)];
      if (differing <= 5) shown += name + ", after " + row_action_name(a) + ":\n" + differences_;
      break;
    }
  }
  std::string counts;
  for (const auto& [action, count] : first_differs_at) counts += " " + action + " " + std::to_string(count);
  std::printf("[  WALKED  ] %d sequences, %d differ from the model%s, %.0f s\n", walked, differing,
              counts.empty() ? "" : (" (first at:" + counts + ")").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  PmSetListBoxItemLimit(0);
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, RowsWalk, ::testing::ValuesIn(rows_cases()), rows_case_name);

}  // namespace
}  // namespace ktvltest

namespace ktvltest {
namespace {

// ---- The Text window's occurrences against a model ----------------------------------------------

enum class TextAction { usage, declaration, search, next, previous, type };
constexpr int kTextActions = 6;
const char* text_action_name(TextAction a) {
  static const char* names[] = {"usage", "declaration", "search", "next", "previous", "type"};
  return names[static_cast<int>(a)];
}

enum class Source { whole, short_, missing };
struct TextCase {
  Source source;
};
const char* source_name(Source s) {
  static const char* names[] = {"whole", "cut_short", "missing"};
  return names[static_cast<int>(s)];
}
std::string text_case_name(const ::testing::TestParamInfo<TextCase>& info) { return source_name(info.param.source); }
void PrintTo(const TextCase& c, std::ostream* os) { *os << source_name(c.source); }
std::vector<TextCase> text_cases() {
  if (whole_walk()) return {{Source::whole}, {Source::short_}, {Source::missing}};
  return {{Source::missing}};
}

// What the user is told the Text window does.
struct TextModel {
  struct Occurrence {
    std::string file;
    long line;
  };
  std::map<std::string, std::string> files;  // the sources' texts ("" cannot be read)
  std::vector<Occurrence> occurrences;
  bool object = false;  // a Query Object answer (lines are selected), not a search
  int current = 0;      // 1-based, 0 for none
  std::string shown_file, text;
  bool edited = false;
  int questions = 0;
  std::pair<LONG, LONG> selection{0, 0};

  // The question about unsaved edits, answered No: the file shown is
  // forgotten, so it is read again.
  void ask() {
    if (!edited) return;
    ++questions;
    edited = false;
    shown_file.clear();
  }
  // Shows the current occurrence: its file read unless it is the one shown
  // (or `reload`), then its line selected, the cursor at the end past the
  // text's last line, or at the start for a search.
  void show(bool reload) {
    if (current < 1) return;
    const Occurrence& o = occurrences[current - 1];
    if (reload || o.file != shown_file) {
      text = files[o.file];
      edited = false;
    }
    shown_file = o.file;
    if (!object || o.line < 1) {
      selection = {0, 0};
      return;
    }
    std::vector<LONG> starts = {0};
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts.push_back(static_cast<LONG>(i + 1));
    if (o.line > static_cast<long>(starts.size())) {
      selection = {static_cast<LONG>(text.size()), static_cast<LONG>(text.size())};
      return;
    }
    const LONG from = starts[o.line - 1];
    const std::size_t end = text.find('\n', from);
    selection = {from, end == std::string::npos ? static_cast<LONG>(text.size()) : static_cast<LONG>(end)};
  }
  void query(bool with_object, std::vector<Occurrence> rows) {
    ask();
    object = with_object;
    occurrences = std::move(rows);
    current = occurrences.empty() ? 0 : 1;
    if (current == 0) {
      text.clear();
      shown_file.clear();
      selection = {0, 0};
    }
    show(true);
  }
  void step(bool forward) {
    if (current < 1) return;
    const int n = static_cast<int>(occurrences.size());
    const int to = forward ? (current == n ? 1 : current + 1) : (current == 1 ? n : current - 1);
    if (edited && occurrences[to - 1].file != shown_file) ask();
    current = to;
    show(false);
  }
  void type(const std::string& typed) {
    text = typed + text;
    edited = true;
    selection = {static_cast<LONG>(typed.size()), static_cast<LONG>(typed.size())};
  }
};

class TextWalk : public Walk, public ::testing::WithParamInterface<TextCase> {
 protected:
  void SetUp() override {
    Walk::SetUp();
    src_ = dir_ / "src";
    fs::create_directories(src_);
    const fs::path demo = fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo";
    std::string main_text = read_text(demo / "main.cpp");
    if (GetParam().source == Source::short_) main_text = main_text.substr(0, main_text.find("int pong"));
    if (GetParam().source != Source::missing) std::ofstream(src_ / "main.cpp", std::ios::binary) << main_text;
    std::ofstream(src_ / "shape.h", std::ios::binary) << read_text(demo / "shape.h");
    files_ = {{"main.cpp", GetParam().source == Source::missing ? "" : main_text},
              {"shape.h", read_text(demo / "shape.h")},
              {"util.h", ""}};
  }

  // A command from the window's menu, waited for; false when the menu does
  // not offer it.
  bool command(std::vector<USHORT> path) {
    const bool chosen = driver_.menu(w_->frame_hwnd, path);
    EXPECT_TRUE(idle_until([this] { return !w_->busy(); })) << failures();
    return chosen;
  }
  // The answer's occurrences, as the window's cursor holds them.
  std::vector<TextModel::Occurrence> answer() const {
    std::vector<TextModel::Occurrence> out;
    const int path = w_->query.column_index("Path"), line = w_->query.column_index("Line");
    for (int r = 0; r < w_->query.row_count(); ++r) {
      const char* p = w_->query.cell(r, path);
      const char* l = w_->query.cell(r, line);
      out.push_back({fs::path(p ? p : "").filename().string(), l ? std::strtol(l, nullptr, 10) : 0});
    }
    return out;
  }
  std::string editor_text() const {
    LONG n = LONGFROMMR(WinSendMsg(w_->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    std::vector<char> buf(n + 1);
    IPT at = 0;
    ULONG count = n;
    WinSendMsg(w_->editor, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
    WinSendMsg(w_->editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
    return std::string(buf.data(), n);
  }
  std::pair<LONG, LONG> selection() const {
    return {LONGFROMMR(WinSendMsg(w_->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), nullptr)),
            LONGFROMMR(WinSendMsg(w_->editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), nullptr))};
  }
  int questions() const { return box_count("about to be removed") + box_count("about to be discarded"); }

  void act(TextAction a) {
    switch (a) {
      case TextAction::usage:
      case TextAction::declaration:
        scope_ = a == TextAction::usage ? "Usage" : "Declaration";
        WinSendMsg(w_->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        if (!command({6530, 6532})) return;
        m_.query(true, answer());
        // The empty selection the command asked about is the user's.
        if (m_.current == 0) m_.selection = {0, 0};
        return;
      case TextAction::search:
        if (!command({6530, 6531})) return;
        m_.query(false, answer());
        return;
      case TextAction::next:
      case TextAction::previous:
        // Offered only with an occurrence, as the model moves only then.
        if (command({6520, 6521, USHORT(a == TextAction::next ? 6523 : 6524)})) m_.step(a == TextAction::next);
        return;
      case TextAction::type:
        WinSendMsg(w_->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        WinSendMsg(w_->editor, MLM_INSERT, MPFROMP("//x\n"), nullptr);
        idle();
        m_.type("//x\n");
        return;
    }
  }

  void check() {
    auto differ = [this](const char* what, const std::string& is, const std::string& model) {
      if (is != model) differences_ += std::string("  ") + what + ": \"" + is + "\", the model: \"" + model + "\"\n";
    };
    differ("the text", editor_text(), m_.text);
    const auto sel = selection();
    differ("the selection", std::to_string(sel.first) + "-" + std::to_string(sel.second),
           std::to_string(m_.selection.first) + "-" + std::to_string(m_.selection.second));
    differ("the questions", std::to_string(questions()), std::to_string(m_.questions));
    const std::string field = window_text(WinWindowFromID(w_->client_hwnd, 6517));
    const std::string expected =
        m_.current < 1 ? "<None>"
                       : "(" + std::to_string(m_.current) + " of " + std::to_string(m_.occurrences.size()) + ")";
    if (field.find(expected) == std::string::npos) differ("the occurrence", field, expected);
  }

  fs::path src_;
  std::map<std::string, std::string> files_;
  browser::TextWindow* w_ = nullptr;
  TextModel m_;
  std::string scope_, differences_;
};

TEST_P(TextWalk, EverySequenceOfThreeAgainstTheModel) {
  driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  driver_.on_dialog(6600, [this](HWND dlg) {
    const bool chosen = pick(dlg, 6602, scope_);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(chosen ? 6603 : 6605), nullptr);
  });
  driver_.on_message_box({-1, "about to be removed", -1}, {MBID_NO, false, nullptr});
  driver_.on_message_box({-1, "about to be discarded", -1}, {MBID_NO, false, nullptr});
  driver_.on_message_box({-1, "about to be destroyed", -1}, {MBID_NO, false, nullptr});
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kTextWindow)[0];
  w_ = dynamic_cast<browser::TextWindow*>(slot.window);
  ASSERT_NE(w_, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([this] { return w_->query_scope.load() != 0 && !w_->busy(); })) << failures();
  ASSERT_TRUE(command({6539, 6538}));  // Browse Only off: the text can be typed into
  // Query Object's object: ping, declared on line 3 of main.cpp and used on
  // lines 4 and 6.
  {
    browser::QueryCursor q;
    q.execute("all_names(ID,ping,QName,Kind)", nullptr);
    ASSERT_EQ(q.row_count(), 1);
    browser::HistoryEntry entry;
    std::snprintf(entry.id, sizeof entry.id, "%s", q.cell(0, q.column_index("ID")));
    entry.set_name("ping");
    entry.set_kind("function");
    q.reset();
    browser::history_add(entry);
  }

  const int total = kTextActions * kTextActions * kTextActions;
  int walked = 0, differing = 0;
  std::map<std::string, int> first_differs_at;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    if (!whole_walk() && n % 7 != 0) continue;
    const TextAction seq[3] = {static_cast<TextAction>(n / (kTextActions * kTextActions)),
                               static_cast<TextAction>(n / kTextActions % kTextActions),
                               static_cast<TextAction>(n % kTextActions)};
    std::string name;
    for (TextAction a : seq) name += std::string(name.empty() ? "" : ", ") + text_action_name(a);
    // From a Reset: no answer, an empty editor.
    const int asked = questions();
    ASSERT_TRUE(command({6550, 6559})) << name;
    m_ = TextModel{};
    m_.files = files_;
    m_.questions = questions();
    ASSERT_LE(m_.questions - asked, 1) << name;
    differences_.clear();
    check();
    ASSERT_EQ(differences_, "") << "after the Reset before " << name;
    ++walked;
    for (TextAction a : seq) {
      act(a);
      check();
      if (differences_.empty()) continue;
      ++differing;
      ++first_differs_at[text_action_name(a)];
      if (differing <= 5) shown += name + ", after " + text_action_name(a) + ":\n" + differences_;
      break;
    }
  }
  std::string counts;
  for (const auto& [action, count] : first_differs_at) counts += " " + action + " " + std::to_string(count);
  std::printf("[  WALKED  ] %d sequences, %d differ from the model%s, %.0f s\n", walked, differing,
              counts.empty() ? "" : (" (first at:" + counts + ")").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Occurrences, TextWalk, ::testing::ValuesIn(text_cases()), text_case_name);

}  // namespace
}  // namespace ktvltest
