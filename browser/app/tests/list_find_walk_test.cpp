// A walk of the List window's Find against a model of it: every sequence of
// three actions (choosing the first or the last row, Find of the first row's
// text, of the last row's, of a text in many rows, of one in no row, of a row's
// text in lower case, Find Next, and switching Wrap Around or Case Sensitive
// in the Find dialog for the next Find), each from a fresh search, on an
// answer the list shows whole. The model says which row each Find selects and
// when "not found" is told; the dialog's settings and text outlive the search
// that starts each sequence, so a sequence also reads what the one before
// recorded. CTest runs a slice; KTVL_WALK=all runs every sequence
// (`make walk-ktvl-ui`).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/list_window.h"
#include "ktvl_fixture.h"

namespace ktvltest {
namespace {

bool whole_walk() {
  const char* w = std::getenv("KTVL_WALK");
  return w && std::string(w) == "all";
}

enum class Act { choose_first, choose_last, find_first, find_last, find_common, find_none, find_lower, find_next,
                 toggle_wrap, toggle_case };
constexpr int kActs = 10;
const char* act_name(Act a) {
  static const char* names[] = {"choose first", "choose last", "Find first", "Find last",   "Find common",
                                "Find none",    "Find lower",  "Find Next",  "toggle wrap", "toggle case"};
  return names[static_cast<int>(a)];
}

std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}
std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// What the user is told Find does in a List window.
struct FindModel {
  std::vector<std::string> rows;  // as shown
  int selected = -1;
  std::string text;               // the Find dialog's text, wrap and case
  bool wrap = true, match_case = true;
  bool dialog_wrap = true, dialog_case = true;  // what the next dialog is given
  int not_found = 0;

  void find() {
    if (text.empty()) return;
    const std::string needle = match_case ? text : upper(text);
    const int start = selected;
    for (int i = start;;) {
      if (i + 1 >= static_cast<int>(rows.size())) {
        if (!(wrap && selected >= 0)) break;
        i = -1;
      }
      ++i;
      const std::string hay = match_case ? rows[i] : upper(rows[i]);
      if (hay.find(needle) != std::string::npos) {
        selected = i;
        return;
      }
      if (i == start) break;
    }
    ++not_found;
  }
};

class ListFindWalk : public Program {
 protected:
  HWND list_box() const { return WinWindowFromID(w_->client_hwnd, 4965); }
  bool command(std::vector<USHORT> path) {
    const bool chosen = driver_.menu(w_->frame_hwnd, path);
    if (chosen) {
      EXPECT_TRUE(idle_until([this] { return !w_->busy(); })) << failures();
    }
    return chosen;
  }
  void choose(int row) {
    WinSetFocus(HWND_DESKTOP, list_box());
    idle();
    driver_.key(VK_HOME);
    for (int i = 0; i < row; ++i) driver_.key(VK_DOWN);
    idle();
    m_.selected = row;
  }
  void find_dialog(const std::string& text) {
    dialog_text_ = text;
    m_.text = text;
    m_.wrap = m_.dialog_wrap;
    m_.match_case = m_.dialog_case;
    if (command({5004, 5005})) m_.find();
  }
  void act(Act a) {
    const auto& rows = m_.rows;
    switch (a) {
      case Act::choose_first: choose(0); return;
      case Act::choose_last: choose(static_cast<int>(rows.size()) - 1); return;
      case Act::find_first: find_dialog(rows.front()); return;
      case Act::find_last: find_dialog(rows.back()); return;
      case Act::find_common: find_dialog(common_); return;
      case Act::find_none: find_dialog("#none#"); return;
      case Act::find_lower: find_dialog(lower(rows[rows.size() / 2])); return;
      case Act::find_next: {
        const bool offered = !m_.text.empty();
        differ("Find Next offered", w_->item_enabled(5006), offered);
        if (offered && command({5004, 5006})) m_.find();
        return;
      }
      case Act::toggle_wrap: m_.dialog_wrap = !m_.dialog_wrap; return;
      case Act::toggle_case: m_.dialog_case = !m_.dialog_case; return;
    }
  }
  void check() {
    const LONG sel = LONGFROMMP(WinSendMsg(list_box(), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    differ("the row selected in the list", sel, m_.selected < 0 ? LIT_NONE : LONG(m_.selected));
    differ("the row chosen", w_->selected_row.load(), m_.selected);
    differ("the boxes saying a text was not found", box_count("was not found"), m_.not_found);
  }
  template <typename T>
  void differ(const char* what, const T& is, const T& model) {
    if (is == model) return;
    std::ostringstream line;
    line << "  " << what << ": " << is << ", the model: " << model << "\n";
    differences_ += line.str();
  }

  browser::ListWindow* w_ = nullptr;
  FindModel m_;
  std::string dialog_text_, common_, differences_;
};

TEST_F(ListFindWalk, EverySequenceOfThreeAgainstTheModel) {
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "function");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  driver_.on_dialog(5104, [this](HWND dlg) {
    WinSetDlgItemText(dlg, 5106, dialog_text_.c_str());
    WinSendDlgItemMsg(dlg, 5110, BM_SETCHECK, MPFROMSHORT(m_.dialog_wrap), nullptr);
    WinSendDlgItemMsg(dlg, 5111, BM_SETCHECK, MPFROMSHORT(m_.dialog_case), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(5107), nullptr);
  });
  driver_.on_message_box({-1, "was not found", -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kListWindow)[0];
  w_ = dynamic_cast<browser::ListWindow*>(slot.window);
  ASSERT_NE(w_, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([this] { return w_->query_scope.load() != 0 && !w_->busy(); })) << failures();

  const int total = kActs * kActs * kActs;
  int walked = 0, differing = 0;
  std::map<std::string, int> first_differs_at;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < total; ++n) {
    if (!whole_walk() && n % 400 != 0) continue;
    const Act seq[3] = {static_cast<Act>(n / (kActs * kActs)), static_cast<Act>(n / kActs % kActs),
                        static_cast<Act>(n % kActs)};
    std::string name;
    for (Act a : seq) name += std::string(name.empty() ? "" : ", ") + act_name(a);
    ASSERT_TRUE(command({4994, 4995})) << name;
    FindModel kept = m_;
    m_ = FindModel{};
    m_.text = kept.text;
    m_.wrap = kept.wrap;
    m_.match_case = kept.match_case;
    m_.dialog_wrap = kept.dialog_wrap;
    m_.dialog_case = kept.dialog_case;
    m_.not_found = box_count("was not found");
    for (int r = 0; r < w_->query.row_count(); ++r) m_.rows.push_back(w_->format_row(r));
    ASSERT_GT(m_.rows.size(), 3u);
    // A text in many rows: the character found in the most of them.
    common_.clear();
    long most = 0;
    for (char c : m_.rows.front()) {
      const long in = std::count_if(m_.rows.begin(), m_.rows.end(),
                                    [c](const std::string& r) { return r.find(c) != std::string::npos; });
      if (in > most) most = in, common_ = std::string(1, c);
    }
    ASSERT_FALSE(common_.empty());
    differences_.clear();
    check();
    ASSERT_EQ(differences_, "") << "after the search before " << name;
    ++walked;
    for (Act a : seq) {
      act(a);
      check();
      if (differences_.empty()) continue;
      ++differing;
      ++first_differs_at[act_name(a)];
      if (differing <= 5) shown += name + ", after " + act_name(a) + ":\n" + differences_;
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

// The Find dialog at its limits: a text longer than 255 characters is kept
// to 255, shown so the next time and looked for so (the box that tells it
// was not found holds the whole text and the reason); a Cancel
// after the text and both options were changed keeps what the last Find set.
TEST_F(ListFindWalk, FindDialogKeepsItsTextToTheLimitAndCancelChangesNothing) {
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "function");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  // With the longest find text the box still says what was not found.
  const std::string told = "The Find string \"" + std::string(255, 'q') + "\" was not found.";
  driver_.on_message_box({-1, told, -1}, {MBID_OK, false, nullptr});
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kListWindow)[0];
  w_ = dynamic_cast<browser::ListWindow*>(slot.window);
  ASSERT_NE(w_, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([this] { return w_->query_scope.load() != 0 && !w_->busy(); })) << failures();
  struct Seen {
    std::string text;
    bool wrap = false, match_case = false;
  };
  // Each step: what the dialog shows when it opens, then the text and
  // options given to it and the button that ends it.
  struct Step {
    std::string text;
    bool wrap, match_case;
    USHORT button;  // 5107 Find, 5108 Cancel
  };
  const std::string long_text(300, 'q');
  const Step steps[] = {
      {long_text, false, true, 5107},
      {"ping", true, false, 5108},
      {"ping", true, false, 5108},
  };
  std::vector<Seen> seen;
  for (const Step& st : steps) {
    driver_.on_dialog(5104, [&](HWND dlg) {
      char text[400] = {};
      WinQueryDlgItemText(dlg, 5106, sizeof text, text);
      auto checked = [dlg](USHORT id) {
        return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, nullptr, nullptr)) == 1;
      };
      seen.push_back({text, checked(5110), checked(5111)});
      WinSetDlgItemText(dlg, 5106, st.text.c_str());
      WinSendDlgItemMsg(dlg, 5110, BM_SETCHECK, MPFROMSHORT(st.wrap), nullptr);
      WinSendDlgItemMsg(dlg, 5111, BM_SETCHECK, MPFROMSHORT(st.match_case), nullptr);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(st.button), nullptr);
    });
    ASSERT_TRUE(command({5004, 5005}));
  }
  ASSERT_EQ(seen.size(), 3u);
  const std::string kept(255, 'q');
  EXPECT_EQ(box_count(told), 1);
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i].text, kept) << i;
    EXPECT_FALSE(seen[i].wrap) << i;
    EXPECT_TRUE(seen[i].match_case) << i;
  }
  // Find Next looks for the kept text, not the cancelled one.
  ASSERT_TRUE(command({5004, 5006}));
  EXPECT_EQ(box_count(told), 2);
  EXPECT_EQ(w_->selected_row.load(), -1);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
