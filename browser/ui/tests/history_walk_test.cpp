// A walk of the query history against a model of it: from lists of 0, 1, 10,
// 24 and 25 entries, every sequence of up to four operations (adding the
// newest, the oldest, a middle or a new object, one whose id differs only in
// case or is a prefix of a listed one, an entry whose texts are a listed
// entry's own, adding with no name or kind; removing a listed, the oldest or
// an unknown id; clearing; refreshing a copy that held more), each compared
// with the model in every entry's id, name and kind, the count, the full and
// empty tests, each result and the notices. CTest walks every sequence of
// two, and a third of those of three from a full list; KTVL_WALK=all walks
// them all (`make walk-ktvl-ui`).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace {

using browser::HistoryEntry;
using browser::QueryHistory;

struct Item {
  std::string id;
  std::optional<std::string> name, kind;
  bool operator==(const Item&) const = default;
};

// The history as the user is told it behaves: the most recent first, at most
// 25, no id twice.
struct Model {
  std::vector<Item> items;
  int notices = 0;
  int add(const Item& e) {
    std::erase_if(items, [&](const Item& i) { return i.id == e.id; });
    items.insert(items.begin(), e);
    if (items.size() > 25) items.resize(25);
    ++notices;
    return 1;
  }
  int remove(const std::string& id) {
    const size_t was = items.size();
    std::erase_if(items, [&](const Item& i) { return i.id == id; });
    return items.size() != was;
  }
};

int g_notices = 0;
void notice() { ++g_notices; }

enum Op { add_newest, add_oldest, add_middle, add_new, add_case, add_prefix, add_own_texts, add_bare,
          remove_newest, remove_oldest, remove_unknown, remove_prefix, clear, copy_into };
constexpr int kOps = 14;
const char* op_name(int op) {
  static const char* names[] = {"add newest", "add oldest", "add middle",    "add new",       "add case",
                                "add prefix", "add own texts", "add bare",   "remove newest", "remove oldest",
                                "remove unknown", "remove prefix", "clear",  "copy into"};
  return names[op];
}

std::optional<std::string> text(const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; }

HistoryEntry entry_of(const Item& i) {
  HistoryEntry e;
  std::snprintf(e.id, sizeof e.id, "%s", i.id.c_str());
  e.set_name(i.name ? i.name->c_str() : nullptr);
  e.set_kind(i.kind ? i.kind->c_str() : nullptr);
  return e;
}

// Compares every used entry and the tests that read the count.
std::string differences(const QueryHistory& h, const Model& m) {
  std::string out;
  if (h.count() != static_cast<int>(m.items.size()))
    return "count " + std::to_string(h.count()) + ", the model " + std::to_string(m.items.size());
  for (int i = 0; i < h.count(); ++i) {
    const Item is{h.id_at(i), text(h.name_at(i)), text(h.kind_at(i))};
    if (!(is == m.items[i])) out += "entry " + std::to_string(i) + " is " + is.id + "; ";
    if (text(h.name_of(m.items[i].id.c_str())) != m.items[i].name) out += "name_of " + m.items[i].id + "; ";
    if (!h.contains(m.items[i].id.c_str()) || !h.contains_id(m.items[i].id.c_str()))
      out += "contains " + m.items[i].id + "; ";
  }
  if (h.is_full() != (m.items.size() >= 25)) out += "is_full; ";
  if (h.is_empty() != m.items.empty()) out += "is_empty; ";
  return out;
}

Item fresh(int n) { return {"o" + std::to_string(n), "Name" + std::to_string(n), n % 2 ? "class" : "function"}; }

TEST(HistoryWalk, EverySequenceAgainstTheModel) {
  QueryHistory::set_notify(notice);
  // CTest: every sequence of two, and every third of three from a full
  // list; the whole walk: every sequence of up to four from each list.
  const bool whole = std::getenv("KTVL_WALK") && std::string(std::getenv("KTVL_WALK")) == "all";
  int walked = 0, differing = 0;
  std::string shown;
  const auto started = std::chrono::steady_clock::now();
  for (int prefill : {0, 1, 10, 24, 25}) {
    const int depth = whole ? 4 : prefill == 25 ? 3 : 2;
    for (int length = 1; length <= depth; ++length) {
      int total = 1;
      for (int i = 0; i < length; ++i) total *= kOps;
      for (int n = 0; n < total; ++n) {
        if (!whole && length == 3 && n % 3 != 0) continue;
        QueryHistory h;
        Model m;
        for (int i = 0; i < prefill; ++i) {
          h.add(entry_of(fresh(i)));
          m.add(fresh(i));
        }
        g_notices = m.notices = 0;
        int next_new = 100;
        std::string name = std::to_string(prefill) + " listed:";
        std::string diff;
        for (int step = 0, code = n; step < length && diff.empty(); ++step, code /= kOps) {
          const int op = code % kOps;
          name += std::string(" ") + op_name(op);
          const auto& items = m.items;
          int got = -1, want = -1;
          auto add = [&](Item it) {  // a copy: it may be a listed item
            want = m.add(it);
            got = h.add(entry_of(it));
          };
          switch (op) {
            case add_newest: if (!items.empty()) add({items[0].id, "Renamed", "class"}); break;
            case add_oldest: if (!items.empty()) add(items.back()); break;
            case add_middle: if (items.size() > 5) add(items[5]); break;
            case add_new: add(fresh(next_new++)); break;
            case add_case:
              if (!items.empty()) add({"O" + items[0].id.substr(1), "Upper", "class"});
              break;
            case add_prefix: if (!items.empty()) add({items[0].id.substr(0, 1), "Prefix", "function"}); break;
            case add_own_texts:
              // The entry sent holds the very texts of a listed entry that the add moves or drops.
              if (!items.empty()) {
                const int at = h.count() - 1;
                HistoryEntry e;
                std::snprintf(e.id, sizeof e.id, "n%d", next_new++);
                e.set_name(h.name_at(at));
                e.set_kind(h.kind_at(at));
                want = m.add({e.id, text(h.name_at(at)), text(h.kind_at(at))});
                got = h.add(e);
              }
              break;
            case add_bare: add({"b" + std::to_string(next_new++), std::nullopt, std::nullopt}); break;
            case remove_newest:
              if (!items.empty()) {
                const std::string id = items[0].id;
                want = m.remove(id);
                got = h.remove(id.c_str());
              }
              break;
            case remove_oldest:
              if (!items.empty()) {
                const std::string id = items.back().id;
                want = m.remove(id);
                got = h.remove(id.c_str());
              }
              break;
            case remove_unknown: want = m.remove("zz"); got = h.remove("zz"); break;
            case remove_prefix: want = m.remove("o"); got = h.remove("o"); break;
            case clear: m.items.clear(); h.clear(); break;
            case copy_into: {
              // A window's copy that held more, refreshed: it equals the list.
              QueryHistory copy;
              for (int i = 0; i < 12; ++i) copy.add(entry_of(fresh(200 + i)));
              copy.copy_from(h);
              diff += differences(copy, m);
              g_notices -= 12;
              break;
            }
          }
          if (got != want) diff += "result " + std::to_string(got) + ", the model " + std::to_string(want) + "; ";
          diff += differences(h, m);
          if (g_notices != m.notices)
            diff += "notices " + std::to_string(g_notices) + ", the model " + std::to_string(m.notices) + "; ";
        }
        ++walked;
        if (!diff.empty() && ++differing <= 5) shown += name + ": " + diff + "\n";
      }
    }
  }
  std::printf("[  WALKED  ] %d sequences, %d differ from the model, %.1f s\n", walked, differing,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(differing, 0) << shown;
  QueryHistory::set_notify(nullptr);
}

}  // namespace
