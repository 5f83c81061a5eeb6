// The query history: adds, moves to the front, drops the oldest, removes,
// clears and copies.
#include <gtest/gtest.h>

#include <string>

#include "ui/ui.h"

namespace {

using browser::HistoryEntry;
using browser::QueryHistory;

HistoryEntry entry(const std::string& id) {
  HistoryEntry e;
  std::snprintf(e.id, sizeof e.id, "%s", id.c_str());
  e.set_name(("N" + id).c_str());
  e.set_kind("class");
  return e;
}

std::string ids(const QueryHistory& h) {
  std::string out;
  for (int i = 0; i < h.count(); ++i) out += (i ? " " : "") + std::string(h.id_at(i));
  return out;
}

int g_notices = 0;
void notice() { ++g_notices; }

TEST(History, AddsRemovesAndCopies) {
  QueryHistory h;
  QueryHistory::set_notify(notice);
  g_notices = 0;
  struct Step {
    char op;  // 'a' add, 'r' remove, 'c' clear
    std::string id;
    int result;
    std::string after;
  };
  const Step steps[] = {
      {'r', "1", 0, ""},
      {'a', "1", 1, "1"},
      {'a', "2", 1, "2 1"},
      {'a', "3", 1, "3 2 1"},
      {'a', "1", 1, "1 3 2"},  // already listed: to the front, count kept
      {'r', "3", 1, "1 2"},
      {'r', "9", 0, "1 2"},
      {'r', "1 ", 0, "1 2"},   // whole ids only
      {'a', "a", 1, "a 1 2"},
      {'a', "A", 1, "A a 1 2"},  // case matters
      {'r', "1", 1, "A a 2"},
      {'c', "", 0, ""},
      {'a', "5", 1, "5"},
      {'r', "5", 1, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + s.id);
    if (s.op == 'a') {
      EXPECT_EQ(h.add(entry(s.id)), s.result);
    } else if (s.op == 'r') {
      EXPECT_EQ(h.remove(s.id.c_str()), s.result);
    } else {
      h.clear();
    }
    EXPECT_EQ(ids(h), s.after);
    EXPECT_EQ(h.is_empty(), s.after.empty() ? 1 : 0);
  }
  EXPECT_EQ(g_notices, 7);
  // A removed or cleared entry holds nothing.
  EXPECT_STREQ(h.id_at(0), "");
  EXPECT_EQ(h.name_at(0), nullptr);
  EXPECT_EQ(h.kind_at(0), nullptr);
  EXPECT_EQ(h.name_of("5"), nullptr);
  QueryHistory::set_notify(nullptr);
}

TEST(History, FullListDropsTheOldest) {
  QueryHistory h;
  for (int i = 1; i <= 26; ++i) h.add(entry(std::to_string(i)));
  EXPECT_EQ(h.count(), 25);
  EXPECT_EQ(h.is_full(), 1);
  EXPECT_STREQ(h.id_at(0), "26");
  EXPECT_STREQ(h.id_at(24), "2");
  EXPECT_EQ(h.contains("1"), 0);
  // The object at position 5 moves to the front; 0-4 move down one.
  h.add(entry("21"));
  EXPECT_EQ(h.count(), 25);
  EXPECT_EQ(ids(h).substr(0, 18), "21 26 25 24 23 22 ");
  EXPECT_STREQ(h.id_at(6), "20");
  EXPECT_STREQ(h.name_of("21"), "N21");
  EXPECT_STREQ(h.kind_at(0), "class");
  // Re-adding the entry at the front from its own storage keeps its texts.
  HistoryEntry same;
  std::snprintf(same.id, sizeof same.id, "%s", h.id_at(0));
  same.set_name(h.name_at(0));
  h.add(same);
  EXPECT_STREQ(h.name_at(0), "N21");
  EXPECT_EQ(h.kind_at(0), nullptr);
  h.clear();
  EXPECT_EQ(h.count(), 0);
  EXPECT_EQ(h.name_of("21"), nullptr);
}

TEST(History, CopyFrom) {
  QueryHistory big, small;
  for (int i = 0; i < 10; ++i) big.add(entry("b" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) small.add(entry("s" + std::to_string(i)));
  big.copy_from(small);
  EXPECT_EQ(big.count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(big.id_at(i), small.id_at(i));
    EXPECT_STREQ(big.name_at(i), small.name_at(i));
    EXPECT_STREQ(big.kind_at(i), small.kind_at(i));
  }
  EXPECT_EQ(big.contains("b9"), 0);
  // Ids longer than their 11 characters are cut, never overrun.
  big.set_id_at(0, "0123456789abcdef");
  EXPECT_STREQ(big.id_at(0), "0123456789a");
}

}  // namespace
