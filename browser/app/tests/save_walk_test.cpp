// Every question the Text and List windows ask before what the user has goes
// away, answered every way, against what the user relies on: nothing typed
// is lost, and no file is written that the user did not ask for.
//
// The Text window shows a source (or one that was not found, so the editor
// was empty), the user types into it, and then a move
// asks about the edits: Reset, Next, Previous, Display in the Occurrences
// list, Search Database, Query Object, closing the window, a load or unload
// (the main thread's reset), or the user's own Save As. The question (Yes,
// No, Cancel where offered, Esc), the file dialog (cancelled, a new name, an
// existing file, a path that does not exist, a disk that fills up) and the
// "already exists" question (Yes, No, Cancel, Esc) are answered from the
// case's script, then each as a user who goes on saving would (Cancel where
// offered, else Yes, a new name, Yes). While the first or the second of them
// is up the source is changed or removed, the source not found made to
// appear, the name the user is about to choose made to appear, or a browser
// file loaded or unloaded. The List window's Save As
// walks the file dialog's and the replace question's answers the same way.
//
// After each sequence, once the program is idle:
// - the typed text is in the editor, or whole in a file the user chose
//   (or the user answered No to a question about it);
// - every file in the source and output folders is as it was, or is one the
//   user chose and holds the whole text (the rows shown, for a List window);
//   no temporary is left.
//
// One process a part (a trigger); CTest runs a slice of sequences that once
// differed, every sequence with KTVL_WALK=all (`make walk-ktvl-save`).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/list_window.h"
#include "app/text_window.h"
#include "ktvl_fixture.h"
#include "os2/seam.h"

namespace ktvltest {
namespace {

using std::chrono::milliseconds;

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

// Polls `done` every 5 ms for at most `limit_ms`, serving what other threads
// send to the calling thread meanwhile, as a modal loop would.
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

// ---- The cases ----------------------------------------------------------------------------------

enum class Trigger { reset, next, previous, occurrences, search, query, close, operation, save, list_save };
const char* trigger_name(Trigger t) {
  static const char* names[] = {"reset", "next",  "previous",  "occurrences", "search",
                                "query", "close", "operation", "save",        "list_save"};
  return names[static_cast<int>(t)];
}
// Whether the trigger's question offers Cancel; the close question and the
// main thread's reset offer Yes and No only.
bool offers_cancel(Trigger t) { return t != Trigger::close && t != Trigger::operation; }
bool asks_first(Trigger t) { return t != Trigger::save && t != Trigger::list_save; }

enum class Ans { yes, no, cancel, esc };
const char* ans_name(Ans a) {
  static const char* names[] = {"yes", "no", "cancel", "esc"};
  return names[static_cast<int>(a)];
}
enum class Pick { cancel, fresh, existing, badpath, fails };
const char* pick_name(Pick p) {
  static const char* names[] = {"cancel", "new", "existing", "badpath", "fails"};
  return names[static_cast<int>(p)];
}
enum class Disturb { none, changed, removed, appeared, source_appeared, operation };
const char* disturb_name(Disturb d) {
  static const char* names[] = {"none", "changed", "removed", "appeared", "source_appeared", "operation"};
  return names[static_cast<int>(d)];
}

struct SaveCase {
  Trigger trigger;
  std::vector<Ans> q;   // the questions about unsaved edits, in order
  std::vector<Pick> f;  // the file dialogs
  std::vector<Ans> x;   // "already exists"
  Disturb disturb;
  int at = 1;            // the prompt (1: the first) while which the disturbance comes
  bool missing = false;  // the text typed over a source that was not found (util.h)
};

std::string case_name(const SaveCase& c) {
  std::string out = trigger_name(c.trigger);
  if (c.missing) out += " start=missing";
  auto list = [&out](const char* what, const auto& items, auto name) {
    if (items.empty()) return;
    out += std::string(" ") + what + "=";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + std::string(name(items[i]));
  };
  list("q", c.q, ans_name);
  list("f", c.f, pick_name);
  list("x", c.x, ans_name);
  out += std::string(" disturb=") + disturb_name(c.disturb);
  return c.disturb == Disturb::none ? out : out + "@" + std::to_string(c.at);
}

// Every script of one trigger: the question answered each way; after Yes (or
// from the user's own Save As) each file dialog answer, an existing file
// with each answer to "already exists"; after an answer that leaves the
// text unsaved, the next question answered No or as a saving user would.
// Each with every disturbance.
std::vector<SaveCase> trigger_cases(Trigger t) {
  std::vector<std::pair<std::vector<Pick>, std::vector<Ans>>> saves;
  for (Pick p : {Pick::cancel, Pick::fresh, Pick::badpath, Pick::fails}) saves.push_back({{p}, {}});
  for (Ans a : {Ans::yes, Ans::no, Ans::cancel, Ans::esc}) saves.push_back({{Pick::existing}, {a}});
  std::vector<SaveCase> scripts;
  if (!asks_first(t)) {
    for (const auto& [f, x] : saves) scripts.push_back({t, {}, f, x, Disturb::none});
  } else {
    scripts.push_back({t, {Ans::no}, {}, {}, Disturb::none});
    for (Ans first : {Ans::cancel, Ans::esc}) {
      if (first == Ans::cancel && !offers_cancel(t)) continue;
      scripts.push_back({t, {first}, {}, {}, Disturb::none});
      scripts.push_back({t, {first, Ans::no}, {}, {}, Disturb::none});
    }
    for (const auto& [f, x] : saves) {
      scripts.push_back({t, {Ans::yes}, f, x, Disturb::none});
      scripts.push_back({t, {Ans::yes, Ans::no}, f, x, Disturb::none});
    }
  }
  std::vector<SaveCase> out;
  const bool list = t == Trigger::list_save;
  const std::vector<Disturb> disturbs =
      list ? std::vector<Disturb>{Disturb::none, Disturb::appeared, Disturb::operation}
           : std::vector<Disturb>{Disturb::none,     Disturb::changed,         Disturb::removed,
                                  Disturb::appeared, Disturb::source_appeared, Disturb::operation};
  for (bool missing : {false, true}) {
    if (missing && list) continue;
    for (const SaveCase& s : scripts)
      for (Disturb d : disturbs)
        for (int at : {1, 2}) {
          if (d == Disturb::none && at == 2) continue;
          SaveCase c = s;
          c.disturb = d;
          c.at = at;
          c.missing = missing;
          out.push_back(c);
        }
  }
  return out;
}

// The sequences that once lost text or wrote a file nobody asked for.
std::vector<SaveCase> slice_cases() {
  using A = Ans;
  using P = Pick;
  using T = Trigger;
  using D = Disturb;
  return {
      {T::reset, {A::yes}, {P::cancel}, {}, D::none},
      {T::reset, {A::yes}, {P::fails}, {}, D::none},
      {T::next, {A::yes}, {P::existing}, {A::cancel}, D::none},
      {T::search, {A::yes, A::no}, {P::badpath}, {}, D::none},
      {T::query, {A::yes}, {P::existing}, {A::no}, D::removed},
      {T::close, {A::esc}, {}, {}, D::none},
      {T::close, {A::yes}, {P::cancel}, {}, D::operation},
      {T::operation, {A::yes}, {P::fails}, {}, D::none},
      {T::operation, {A::esc}, {}, {}, D::none},
      {T::save, {}, {P::existing}, {A::yes}, D::operation, 2},
      {T::list_save, {}, {P::existing}, {A::yes}, D::operation, 2},
      {T::next, {A::yes}, {P::fails}, {}, D::source_appeared, 1, true},
  };
}

std::vector<std::string> parts() {
  if (!whole_walk()) return {"slice"};
  std::vector<std::string> out;
  for (int t = 0; t <= static_cast<int>(Trigger::list_save); ++t) out.push_back(trigger_name(Trigger(t)));
  return out;
}

std::vector<SaveCase> part_cases(const std::string& part) {
  if (part == "slice") return slice_cases();
  for (int t = 0; t <= static_cast<int>(Trigger::list_save); ++t)
    if (part == trigger_name(Trigger(t))) return trigger_cases(Trigger(t));
  return {};
}

// ---- The walk -------------------------------------------------------------------------------------

class SaveWalk : public Program, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    Program::SetUp();
    driver_.set_send_limit(2000);
    src_ = dir_ / "src";
    out_ = dir_ / "out";
    fs::create_directories(src_);
    fs::create_directories(out_);
    const fs::path demo = fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo";
    // Both sources with LF line ends, so a saved text is the editor's bytes.
    sources_ = {{src_ / "main.cpp", read_text(demo / "main.cpp")},
                {src_ / "shape.h", read_text(demo / "shape.h")},
                {out_ / "existing.txt", "existing\n"}};
    write_demo(dir_ / "m2.tvl");
  }

  // ---- The user's answers, on the window thread ----

  // The disturbance of the case, at its prompt.
  void disturb() {
    if (disturbed_ || ++prompt_ < case_.at) return;
    disturbed_ = true;
    switch (case_.disturb) {
      case Disturb::none:
        return;
      case Disturb::changed:
        std::ofstream(src_ / "main.cpp", std::ios::binary) << "changed on disk\n";
        expected_[src_ / "main.cpp"] = "changed on disk\n";
        return;
      case Disturb::removed:
        fs::remove(src_ / "main.cpp");
        expected_.erase(src_ / "main.cpp");
        return;
      case Disturb::appeared: {
        const fs::path p = fresh_name(fresh_);
        std::ofstream(p, std::ios::binary) << "someone else's\n";
        expected_[p] = "someone else's\n";
        return;
      }
      case Disturb::source_appeared:
        std::ofstream(src_ / "util.h", std::ios::binary) << "// util.h, found at last\n";
        expected_[src_ / "util.h"] = "// util.h, found at last\n";
        return;
      case Disturb::operation:
        operation();
        // The main thread runs it now if nothing holds the window.
        poll([] { return false; }, 100);
        return;
    }
  }

  // Loads the second browser file, or unloads it when it is loaded, as the
  // Control window's dialogs ask for it.
  void operation() {
    browser::BrowserWindow* control = windows(browser::kControlWindow)[0].window;
    const std::string m2 = (dir_ / "m2.tvl").string();
    if (!extra_loaded_) {
      std::snprintf(control->load_list[0], browser::kPathEntrySize, "%s", m2.c_str());
      control->load_count = 1;
      browser::post_main(browser::UM_LOAD_FILES, MPFROMP(control));
    } else {
      std::snprintf(control->unload_list[0], browser::kPathEntrySize, "%s", m2.c_str());
      control->unload_count = 1;
      browser::post_main(browser::UM_UNLOAD_FILES, MPFROMP(control));
    }
    extra_loaded_ = !extra_loaded_;
  }

  fs::path fresh_name(int n) const { return out_ / ("saved-" + std::to_string(n) + ".txt"); }

  bool too_many() {
    if (++prompts_ <= 40) return false;
    looped_ = true;
    return true;
  }

  ULONG answer_question(const std::string& text, ULONG style) {
    std::lock_guard<std::mutex> g(lock_);
    disturb();
    const bool cancel = (style & 0xF) == MB_YESNOCANCEL;
    Ans a = cancel ? Ans::cancel : Ans::yes;
    if (too_many()) {
      a = cancel ? Ans::cancel : Ans::no;
    } else if (!q_.empty()) {
      a = q_.front();
      q_.erase(q_.begin());
    }
    if (a == Ans::cancel && !cancel) a = Ans::esc;
    trail_ += std::string(" Q(") + (text.find("destroyed") != std::string::npos ? "close" : "edits") + "):" +
              ans_name(a);
    if (a == Ans::no) said_no_ = true;
    return a == Ans::yes ? MBID_YES : a == Ans::no ? MBID_NO : a == Ans::cancel ? MBID_CANCEL : pmtest::kEscape;
  }

  void answer_file(ULONG& result, std::vector<std::string>& names) {
    std::lock_guard<std::mutex> g(lock_);
    disturb();
    Pick p = Pick::fresh;
    if (too_many()) {
      p = Pick::cancel;
    } else if (!f_.empty()) {
      p = f_.front();
      f_.erase(f_.begin());
    }
    trail_ += std::string(" F:") + pick_name(p);
    result = p == Pick::cancel ? DID_CANCEL : DID_OK;
    fs::path chosen;
    switch (p) {
      case Pick::cancel:
        return;
      case Pick::fresh:
      case Pick::fails:
        chosen = fresh_name(fresh_++);
        break;
      case Pick::existing:
        chosen = out_ / "existing.txt";
        break;
      case Pick::badpath:
        chosen = out_ / "no-such-folder" / "x.txt";
        break;
    }
    if (p == Pick::fails) SeamDiskFullOnWrite(1);
    asked_for_.insert(chosen);
    names = {chosen.string()};
  }

  ULONG answer_exists() {
    std::lock_guard<std::mutex> g(lock_);
    disturb();
    Ans a = Ans::yes;
    if (too_many()) {
      a = Ans::no;
    } else if (!x_.empty()) {
      a = x_.front();
      x_.erase(x_.begin());
    }
    trail_ += std::string(" X:") + ans_name(a);
    return a == Ans::yes ? MBID_YES : a == Ans::no ? MBID_NO : a == Ans::cancel ? MBID_CANCEL : pmtest::kEscape;
  }

  void install_answers() {
    auto question = [this](const std::string& text, ULONG style) { return answer_question(text, style); };
    for (const char* text : {"is about to be removed from the", "are about to be discarded", "is about to be destroyed"})
      driver_.on_message_box({-1, text, -1}, {MBID_YES, false, nullptr, false, question});
    driver_.on_message_box({-1, "already exists", -1},
                           {MBID_YES, false, nullptr, false, [this](const std::string&, ULONG) {
                              return answer_exists();
                            }});
    driver_.on_message_box({-1, "An error occurred while writing", -1}, {MBID_OK, false, [this](HWND) {
                              SeamReset();
                              std::lock_guard<std::mutex> g(lock_);
                              trail_ += " write-failed";
                            }});
    driver_.on_message_box({-1, "does not exist", -1}, {MBID_OK, false, [this](HWND) {
                              std::lock_guard<std::mutex> g(lock_);
                              trail_ += " no-path";
                            }});
    driver_.on_message_box({-1, "could not be opened", -1}, {MBID_OK, false, [this](HWND) {
                              std::lock_guard<std::mutex> g(lock_);
                              trail_ += " not-opened";
                            }});
    for (int id : {6680, 5134}) {
      pmtest::FileDialogAnswer fa;
      fa.choose = [this](const std::string&, ULONG& result, std::vector<std::string>& names) {
        answer_file(result, names);
      };
      driver_.on_file_dialog({id, -1}, fa);
    }
    driver_.on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
    driver_.on_dialog(6600, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6603), nullptr); });
    // The Occurrences list: the first row of another file than the one shown.
    driver_.on_dialog(6640, [](HWND dlg) {
      std::vector<std::string> rows = Program::list_items_of(WinWindowFromID(dlg, 6641));
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find("main.cpp") == std::string::npos) {
          WinSendDlgItemMsg(dlg, 6641, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
          WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6642), nullptr);
          return;
        }
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6643), nullptr);
    });
    answer_search("All Names", "function");
  }

  // ---- The program's state ----

  bool settled() {
    return idle_until([this] {
      if (browser::known_file_count() != (extra_loaded_ ? 2u : 1u)) return false;
      for (const browser::RegistrySlot& s : browser::registry::slots())
        if (s.window && s.window->busy()) return false;
      return true;
    });
  }

  bool menu(HWND frame, std::vector<USHORT> path) {
    const bool chosen = driver_.menu(frame, path);
    return chosen && settled();
  }

  std::string editor_text() const {
    if (!t_ || !t_->editor) return "";
    LONG n = LONGFROMMR(WinSendMsg(t_->editor, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    std::vector<char> buf(n + 1);
    IPT at = 0;
    ULONG count = n;
    WinSendMsg(t_->editor, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
    WinSendMsg(t_->editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
    return std::string(buf.data(), n);
  }
  std::string occurrence() const { return t_ ? window_text(WinWindowFromID(t_->client_hwnd, 6517)) : ""; }

  // The Text window there is, or a new one; shown, searched, Browse Only off.
  bool text_window_ready() {
    auto texts = windows(browser::kTextWindow);
    if (texts.empty()) {
      browser::post_main(browser::UM_OPEN_WINDOW, MPFROMLONG(browser::kTextWindow), MPFROMLONG(browser::kOpenShown));
      if (!idle_until([] { return windows(browser::kTextWindow).size() == 1; })) return false;
      texts = windows(browser::kTextWindow);
      t_ = dynamic_cast<browser::TextWindow*>(texts[0].window);
      // Shown with the Object List not empty, it waits for the user's search.
      if (!t_ || !idle_until([this] { return t_->editor && !t_->busy(); })) return false;
      if (!menu(t_->frame_hwnd, {6539, 6538})) return false;
    }
    t_ = dynamic_cast<browser::TextWindow*>(texts[0].window);
    return t_ != nullptr;
  }

  // Files as the case starts: the sources, the existing output file; none other.
  void restore_files() {
    for (const fs::path& folder : {src_, out_})
      for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    for (const auto& [p, text] : sources_) std::ofstream(p, std::ios::binary) << text;
    expected_ = sources_;
  }

  // The Text window showing main.cpp (or util.h, which is not found) with a
  // line typed at its top.
  bool text_prepared(bool missing) {
    const char* shown = missing ? "util.h" : "main.cpp";
    if (!text_window_ready()) return false;
    // What the last case left in the editor is no more the user's.
    WinSendMsg(t_->editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
    if (!menu(t_->frame_hwnd, {6530, 6531})) return false;
    for (int i = 0; i < 3 && occurrence().find(shown) == std::string::npos; ++i)
      if (!menu(t_->frame_hwnd, {6520, 6521, 6523})) return false;
    if (occurrence().find(shown) == std::string::npos) return false;
    WinSendMsg(t_->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    WinSendMsg(t_->editor, MLM_INSERT, MPFROMP("// typed by the user\n"), nullptr);
    typed_ = editor_text();
    // A text without a file of its own is written with CR LF line ends.
    typed_file_ = missing ? with_crlf(typed_) : typed_;
    return typed_.rfind("// typed by the user\n", 0) == 0;
  }

  static std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  // The List window searched (All Names, function), its rows as a file holds them.
  bool list_prepared() {
    l_ = dynamic_cast<browser::ListWindow*>(windows(browser::kListWindow)[0].window);
    if (!l_ || !menu(l_->frame_hwnd, {4994, 4995})) return false;
    typed_.clear();
    for (const std::string& r : list_items(WinWindowFromID(l_->client_hwnd, 4965))) typed_ += r + "\r\n";
    typed_file_ = typed_;
    return !typed_.empty();
  }

  void trigger() {
    switch (case_.trigger) {
      case Trigger::reset: driver_.menu(t_->frame_hwnd, {6550, 6559}); break;
      case Trigger::next: driver_.menu(t_->frame_hwnd, {6520, 6521, 6523}); break;
      case Trigger::previous: driver_.menu(t_->frame_hwnd, {6520, 6521, 6524}); break;
      case Trigger::occurrences: driver_.menu(t_->frame_hwnd, {6520, 6521, 6522}); break;
      case Trigger::search: driver_.menu(t_->frame_hwnd, {6530, 6531}); break;
      case Trigger::query:
        WinSendMsg(t_->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        driver_.menu(t_->frame_hwnd, {6530, 6532});
        break;
      case Trigger::close: driver_.close(t_->frame_hwnd); break;
      case Trigger::operation: operation(); break;
      case Trigger::save: driver_.menu(t_->frame_hwnd, {6520, 6525}); break;
      case Trigger::list_save: driver_.menu(l_->frame_hwnd, {4984, 4985}); break;
    }
  }

  // What the user relies on, after the sequence: differences, "" for none.
  std::string differences() {
    std::string out;
    if (looped_) out += "  more than 40 prompts: the questions came round without end\n";
    bool text_in_file = false;
    std::set<fs::path> seen;
    for (const fs::path& folder : {src_, out_})
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        const fs::path p = e.path();
        seen.insert(p);
        const std::string text = read_text(p);
        if (p.filename().string().find("$$$") != std::string::npos) {
          out += "  a temporary is left: " + p.filename().string() + "\n";
          continue;
        }
        auto it = expected_.find(p);
        if (it != expected_.end() && it->second == text) continue;
        if (asked_for_.count(p) && text == typed_file_) {
          text_in_file = true;
          continue;
        }
        out += "  " + p.lexically_relative(dir_).string() + " holds " + std::to_string(text.size()) + " bytes" +
               (asked_for_.count(p) ? " (chosen), not the user's " + std::to_string(typed_file_.size())
                                    : " nobody asked for") +
               "\n";
      }
    for (const auto& [p, text] : expected_)
      if (!seen.count(p)) out += "  " + p.lexically_relative(dir_).string() + " is gone\n";
    if (case_.trigger != Trigger::list_save) {
      const bool in_editor = t_ && editor_text() == typed_;
      if (!in_editor && !text_in_file && !said_no_) out += "  the typed text is neither in the editor nor in a file\n";
    }
    return out;
  }

  std::mutex lock_;
  fs::path src_, out_;
  std::map<fs::path, std::string> sources_, expected_;
  browser::TextWindow* t_ = nullptr;
  browser::ListWindow* l_ = nullptr;
  std::atomic<bool> extra_loaded_{false};
  // The case being walked and what its user did.
  SaveCase case_{};
  std::vector<Ans> q_, x_;
  std::vector<Pick> f_;
  std::set<fs::path> asked_for_;
  std::string typed_, typed_file_, trail_;
  bool said_no_ = false, disturbed_ = false, looped_ = false;
  int fresh_ = 0, prompts_ = 0, prompt_ = 0;
};

TEST_P(SaveWalk, NothingTypedIsLostAndNoFileIsWrittenUnasked) {
  install_answers();
  start({"/S" + src_.string(), "demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  for (int kind : {browser::kTextWindow, browser::kListWindow})
    browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(windows(kind)[0].tid));
  ASSERT_TRUE(settled()) << failures();
  t_ = dynamic_cast<browser::TextWindow*>(windows(browser::kTextWindow)[0].window);
  ASSERT_NE(t_, nullptr);
  ASSERT_TRUE(idle_until([this] { return t_->query_scope.load() != 0 && !t_->busy(); })) << failures();
  ASSERT_TRUE(menu(t_->frame_hwnd, {6539, 6538}));  // Browse Only off: the text can be typed into
  // Query Object's object: ping, declared and used in main.cpp.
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

  const std::vector<SaveCase> cases = part_cases(GetParam());
  int walked = 0, differing = 0;
  std::string shown;
  std::set<std::string> shown_scripts;
  std::map<std::string, int> kinds;
  const auto started = std::chrono::steady_clock::now();
  for (const SaveCase& c : cases) {
    const std::string name = case_name(c);
    restore_files();
    if (c.trigger == Trigger::list_save) {
      ASSERT_TRUE(list_prepared()) << name << "\n" << failures();
    } else {
      ASSERT_TRUE(text_prepared(c.missing)) << name << "\n" << failures();
      // Query Object's object is a copy the start-up's history clearing
      // (a load or unload) forgets.
      browser::QueryHistory h;
      browser::history_copy_to(h);
      if (c.trigger == Trigger::query && h.count() == 0) {
        browser::QueryCursor q;
        q.execute("all_names(ID,ping,QName,Kind)", nullptr);
        browser::HistoryEntry entry;
        std::snprintf(entry.id, sizeof entry.id, "%s", q.cell(0, q.column_index("ID")));
        entry.set_name("ping");
        entry.set_kind("function");
        q.reset();
        browser::history_add(entry);
      }
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      case_ = c;
      q_ = c.q;
      f_ = c.f;
      x_ = c.x;
      asked_for_.clear();
      trail_.clear();
      said_no_ = disturbed_ = looped_ = false;
      prompts_ = prompt_ = 0;
    }
    trigger();
    bool idle = settled();
    if (c.trigger == Trigger::close) {
      // The window goes once its question is answered; its object with it.
      idle = idle && idle_until([] { return windows(browser::kTextWindow).empty(); });
      t_ = nullptr;
    }
    SeamReset();
    std::string diff;
    {
      std::lock_guard<std::mutex> g(lock_);
      diff = differences();
      if (!idle) diff += "  the program did not settle\n";
    }
    ++walked;
    if (!diff.empty()) {
      ++differing;
      // The first sequence of each script shown; the kinds counted.
      const std::string script = name.substr(0, name.find(" disturb="));
      if (shown_scripts.insert(script).second && shown_scripts.size() <= 12)
        shown += name + " (answered:" + trail_ + "):\n" + diff;
      for (const char* kind : {"neither in the editor nor in a file", "(chosen), not the user's", "nobody asked for",
                               "is gone", "a temporary is left", "without end", "did not settle"})
        if (diff.find(kind) != std::string::npos) ++kinds[kind];
    }
    if (!idle) break;
  }
  std::string tally;
  for (const auto& [kind, n] : kinds) tally += (tally.empty() ? " (" : "; ") + std::to_string(n) + " " + kind;
  std::printf("[  WALKED  ] %d sequences, %d differ from what the user relies on%s, %.0f s\n", walked, differing,
              tally.empty() ? "" : (tally + ")").c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  // The program ends with nothing left to ask.
  if (!windows(browser::kTextWindow).empty() && t_ && t_->editor)
    WinSendMsg(t_->editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
  EXPECT_EQ(exit_browser(), 0);
  EXPECT_EQ(failures(), "");
}

INSTANTIATE_TEST_SUITE_P(Save, SaveWalk, ::testing::ValuesIn(parts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace ktvltest
