// The query layer over the real engine: goals to result tables, the cursor's
// walk and cache, display patterns and sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "box_log.h"
#include "prolog/engine.h"
#include "ui/ui.h"

namespace {

using browser::QueryCursor;

// SetUpTestSuite runs once for the suite. It starts the engine, creates the locks, and asserts the
// facts every test reads: five item rows and num(1) to num(600).
class Query : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prolog::init_engine();
    ASSERT_EQ(browser::create_engine_locks(), NO_ERROR);
    QueryCursor c;
    // Five items: kind and name, in an order no sort keeps.
    const char* facts[] = {"assertz(item(3, fruit, pear))", "assertz(item(1, veg, leek))",
                           "assertz(item(5, fruit, apple))", "assertz(item(2, veg, bean))",
                           "assertz(item(4, fruit, fig))"};
    for (const char* f : facts) ASSERT_EQ(c.execute(f, nullptr), browser::kRan);
    // Twelve goals of fifty assertions each: from takes 1, 51, …, 551, and each goal covers from
    // to from+49. The leading "true" lets every assertz be joined with ", ".
    for (int from = 1; from <= 600; from += 50) {
      std::string goal = "true";
      for (int n = from; n < from + 50; ++n) goal += ", assertz(num(" + std::to_string(n) + "))";
      ASSERT_EQ(c.execute(goal.c_str(), nullptr), browser::kRan);
    }
  }
  // The locks created in SetUpTestSuite are closed once, after the last test.
  static void TearDownTestSuite() { browser::close_engine_locks(); }
  void SetUp() override { testing_boxes::start(); }
  void TearDown() override { testing_boxes::stop(); }

  // Rows of the cursor's table through a display pattern.
  static std::vector<std::string> rows(QueryCursor& c, const char* pattern) {
    std::vector<std::string> out;
    const browser::ResultTable* t = c.current_table();
    std::vector<const char*> names;
    for (int i = 0; i < t->column_count(); ++i) names.push_back(t->column_name(i));
    // pd_format resolves the pattern's names against the table's columns. Each row is then
    // formatted with its 1-based index and the row total, which fill %i and %t.
    browser::DisplayTable d = browser::pd_format(pattern, t->column_count(), names.data());
    EXPECT_EQ(d.status, 0) << pattern;
    for (int r = 0; r < t->row_count(); ++r) {
      prolog::StringOutStream s;
      browser::format_display_row(d, s, t->row(r), t->column_count(), r + 1, t->row_count());
      out.push_back(s.text());
    }
    return out;
  }
};

// Columns are the goal's named variables in order, skipping "_" and names starting TMP_. A bound
// constant such as veg drops its column, a row_limit of 2 keeps two rows, and an unknown predicate
// still runs with zero rows.
TEST_F(Query, GoalsToTables) {
  struct Case {
    const char* goal;
    int row_limit;
    int code;
    std::string columns;
    int rows;
  };
  // Engine-error case traced over the fact order 3,1,5,2,4: I=3 gives a row, 1 fails I > 2, 5
  // gives a row, 2 fails, and 4 divides by zero. The call returns kEngineError with the two rows
  // already found.
  const Case cases[] = {
      {"item(I, K, N)", 0, browser::kRan, "I,K,N", 5},
      {"item(TMP_I, K, _)", 0, browser::kRan, "K", 5},
      {"item(TMP_I, TMP_K, TMP_N)", 0, browser::kRan, "", 5},
      {"item(I, K, N)", 2, browser::kRan, "I,K,N", 2},
      {"item(I, veg, N)", 0, browser::kRan, "I,N", 2},
      {"nosuch(X)", 0, browser::kRan, "X", 0},
      {"item(I, _, _), I > 2, X is 1 / (I - 4)", 0, browser::kEngineError, "I,X", 2},
      {"   ", 0, browser::kNoGoal, "", 0},
      {"item(I, K", 0, browser::kNoGoal, "", 0},
      {"", 0, browser::kNoGoal, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goal);
    QueryCursor cursor;
    EXPECT_EQ(cursor.execute(c.goal, nullptr, c.row_limit), c.code);
    // kNoGoal leaves no current table, so there are no columns or rows to check.
    if (c.code == browser::kNoGoal) {
      EXPECT_EQ(cursor.current_table(), nullptr);
      continue;
    }
    const browser::ResultTable* t = cursor.current_table();
    ASSERT_NE(t, nullptr);
    std::string columns;
    for (int i = 0; i < t->column_count(); ++i) columns += (i ? "," : "") + std::string(t->column_name(i));
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(cursor.row_count(), c.rows);
  }
  QueryCursor cursor;
  EXPECT_EQ(cursor.execute(nullptr, nullptr), browser::kNoGoal);
}

// Row capacity goes 128 for 128 rows, 512 for 129, and 1024 for 600. Column capacity goes 8 for
// eight variables and 16 for nine. Rows keep assertion order, so cell(599, 0) is "600".
TEST_F(Query, TablesGrowInSteps) {
  QueryCursor cursor;
  ASSERT_EQ(cursor.execute("num(N), N =< 128", nullptr), browser::kRan);
  EXPECT_EQ(cursor.current_table()->row_capacity(), 128);
  ASSERT_EQ(cursor.execute("num(N), N =< 129", nullptr), browser::kRan);
  EXPECT_EQ(cursor.current_table()->row_capacity(), 512);
  ASSERT_EQ(cursor.execute("num(N)", nullptr), browser::kRan);
  EXPECT_EQ(cursor.current_table()->row_capacity(), 1024);
  EXPECT_EQ(cursor.row_count(), 600);
  EXPECT_STREQ(cursor.cell(599, 0), "600");
  ASSERT_EQ(cursor.execute("A=1,B=2,C=3,D=4,E=5,F=6,G=7,H=8", nullptr), browser::kRan);
  EXPECT_EQ(cursor.current_table()->column_capacity(), 8);
  ASSERT_EQ(cursor.execute("A=1,B=2,C=3,D=4,E=5,F=6,G=7,H=8,I=9", nullptr), browser::kRan);
  EXPECT_EQ(cursor.current_table()->column_capacity(), 16);
  // value() reads the current row, and a fresh result has none until the first next().
  EXPECT_EQ(cursor.value("I"), nullptr);  // before the first row
  cursor.next();
  EXPECT_STREQ(cursor.value("I"), "9");
}

// Each refused allocation returns nullptr and logs one box: 28826 for the first, 28827 for the
// other two. None of them adds a row.
TEST_F(Query, BadIndexesAreReportedNotStored) {
  browser::ResultTable t("g");
  EXPECT_EQ(t.alloc_var_body(-1, 4), nullptr);
  ASSERT_NE(t.alloc_var_body(0, 2), nullptr);
  EXPECT_EQ(t.alloc_value_body(0, 1, 4), nullptr);
  EXPECT_EQ(t.alloc_value_body(-1, 0, 4), nullptr);
  EXPECT_EQ(testing_boxes::ids(), "28826 28827 28827");
  EXPECT_EQ(t.row_count(), 0);
}

TEST_F(Query, CursorWalk) {
  QueryCursor cursor;
  // With no table, next, rewind and seek return 1, and every lookup gives nullptr or -1.
  EXPECT_EQ(cursor.next(), 1);  // no table
  EXPECT_EQ(cursor.rewind(), 1);
  EXPECT_EQ(cursor.seek(0), 1);
  EXPECT_EQ(cursor.column(0), nullptr);
  EXPECT_EQ(cursor.value("I"), nullptr);
  EXPECT_EQ(cursor.column_index("I"), -1);
  // The display pattern given to execute is the one format_row uses below.
  ASSERT_EQ(cursor.execute("item(I, K, N)", "%(N)"), browser::kRan);
  std::string walked;
  cursor.rewind();
  while (cursor.next() == 0) walked += std::string(cursor.value("N")) + ",";
  EXPECT_EQ(walked, "pear,leek,apple,bean,fig,");
  EXPECT_EQ(cursor.next(), 1);  // stays at the end
  // seek(n): the next next lands on row n.
  struct Step {
    int seek;
    int next;
    const char* name;
  };
  const Step steps[] = {{1, 0, "leek"}, {0, 0, "pear"}, {4, 0, "fig"}, {5, 1, nullptr}};
  for (const Step& s : steps) {
    // seek accepts 5 on a five-row table, but the following next returns 1 because no row 5
    // exists.
    EXPECT_EQ(cursor.seek(s.seek), 0);
    EXPECT_EQ(cursor.next(), s.next) << s.seek;
    if (s.name) {
      EXPECT_STREQ(cursor.column(2), s.name);
    }
  }
  // Row 2 in assertion order is item(5, fruit, apple), so column 0 is "5" and format_row writes
  // "apple".
  cursor.seek(2);
  cursor.next();
  EXPECT_STREQ(cursor.column(0), "5");
  EXPECT_EQ(cursor.column(3), nullptr);
  EXPECT_EQ(cursor.column(-1), nullptr);
  EXPECT_EQ(cursor.value("Nope"), nullptr);
  EXPECT_EQ(cursor.column_index("K"), 1);
  EXPECT_STREQ(cursor.column_name(2), "N");
  EXPECT_EQ(cursor.column_name(3), nullptr);
  // cell takes a 0-based row and column; row 4 is the fig row.
  EXPECT_STREQ(cursor.cell(4, 1), "fruit");
  EXPECT_EQ(cursor.cell(5, 0), nullptr);
  EXPECT_EQ(cursor.cell(0, 3), nullptr);
  prolog::StringOutStream out;
  EXPECT_EQ(cursor.format_row(out), 0);
  EXPECT_EQ(out.text(), "apple");
  cursor.reset();
  EXPECT_EQ(cursor.row_count(), 0);
  // After reset there is no table, so format_row returns -1.
  EXPECT_EQ(cursor.format_row(out), -1);
}

TEST_F(Query, CacheReplacesTheLeastRecentTable) {
  // A cursor built with 0 has no cache slots, so no goal is ever found.
  QueryCursor none(0);
  EXPECT_EQ(none.cache_size(), 0);
  EXPECT_EQ(none.find_cached("item(I, K, N)"), nullptr);

  QueryCursor cursor(3);
  const char* goals[] = {"item(1, K, N)", "item(2, K, N)", "item(3, K, N)"};
  // The last argument asks for the result to be cached; three goals fill the three slots.
  for (const char* g : goals) ASSERT_EQ(cursor.execute(g, nullptr, 0, nullptr, 0, true), browser::kRan);
  // A hit renews the first table; the fourth goal then replaces the second.
  const browser::ResultTable* first = cursor.find_cached(goals[0]);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(cursor.execute("item(4, K, N)", nullptr, 0, nullptr, 0, true), browser::kRan);
  EXPECT_NE(cursor.find_cached(goals[0]), nullptr);
  EXPECT_EQ(cursor.find_cached(goals[1]), nullptr);
  EXPECT_NE(cursor.find_cached(goals[2]), nullptr);
  EXPECT_NE(cursor.find_cached("item(4, K, N)"), nullptr);
  // A cached goal is answered from its table, sorted as asked.
  ASSERT_EQ(cursor.execute("item(I, K, N)", nullptr, 0, nullptr, 0, true), browser::kRan);
  ASSERT_EQ(cursor.execute("item(I, K, N)", "%(N)", 0, "%(N)", 0, true), browser::kRan);
  EXPECT_EQ(rows(cursor, "%(N)"), (std::vector<std::string>{"apple", "bean", "fig", "leek", "pear"}));
  cursor.clear_cache();
  // clear_cache empties every slot and also drops the current table.
  for (int i = 0; i < cursor.cache_size(); ++i) EXPECT_EQ(cursor.cache_slot(i), nullptr);
  EXPECT_EQ(cursor.current_table(), nullptr);
}

TEST_F(Query, DisplayPatterns) {
  QueryCursor cursor;
  // Only I=1 (leek) and I=2 (bean) pass. In fact order the first row is leek, and the total is 2.
  ASSERT_EQ(cursor.execute("item(I, K, N), I =< 2", nullptr), browser::kRan);
  struct Case {
    const char* pattern;
    int status;
    std::string first_row;
  };
  // %l6 left-aligns in six columns, giving "leek  ". %r3 cuts to three characters, giving "lee".
  // %l with no width gives nothing. %r2 right-aligns I, giving " 1". An unknown column or a
  // missing parenthesis is kBadPattern.
  const Case cases[] = {
      {"%(N)", 0, "leek"},
      {"%(K): %(N)", 0, "veg: leek"},
      {"[%l6(N)][%r3(N)][%l(N)][%r2(I)]", 0, "[leek  ][lee][][ 1]"},
      {"%i of %t", 0, "1 of 2"},
      {"50%% done", 0, "50% done"},
      {"", 0, ""},
      {"%(Name)", browser::kBadPattern, ""},
      {"%l6N)", browser::kBadPattern, ""},
      {"%(N", browser::kBadPattern, ""},
      // A '%' before another character, or at the end, is text.
      {"%x", 0, "%x"},
      {"%(N) 100%", 0, "leek 100%"},
      {"%x%(N)", 0, "%xleek"},
      {"%", 0, "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // execute returns the display pattern's status; a refused pattern leaves no row to check.
    EXPECT_EQ(cursor.execute("item(I, K, N), I =< 2", c.pattern), c.status);
    if (c.status != 0) continue;
    cursor.rewind();
    cursor.next();
    prolog::StringOutStream out;
    cursor.format_row(out);
    EXPECT_EQ(out.text(), c.first_row);
  }
  // A null display pattern builds an empty item list.
  EXPECT_EQ(cursor.execute("item(I, K, N)", nullptr), 0);
  EXPECT_EQ(cursor.display_table()->items.size(), 0u);
  // 17 pieces grow the item array to 32.
  std::string many;
  for (int i = 0; i < 17; ++i) many += "%(I)";
  ASSERT_EQ(cursor.execute("item(I, K, N)", many.c_str()), 0);
  EXPECT_EQ(cursor.display_table()->item_capacity, 32u);
}

TEST_F(Query, SortsByTheNamedColumnsBothWays) {
  struct Case {
    const char* sort;
    int order;
    std::vector<std::string> expect;
  };
  // Order 0 sorts ascending and order 1 descending. Keys compare left to right, K before N, and
  // text between the %(...) pieces adds no key.
  const Case cases[] = {
      {"%(N)", 0, {"apple", "bean", "fig", "leek", "pear"}},
      {"%(N)", 1, {"pear", "leek", "fig", "bean", "apple"}},
      {"%(K)%(N)", 0, {"fruit apple", "fruit fig", "fruit pear", "veg bean", "veg leek"}},
      {"%(K) then %(N)", 1, {"veg leek", "veg bean", "fruit pear", "fruit fig", "fruit apple"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    QueryCursor cursor;
    ASSERT_EQ(cursor.execute("item(I, K, N)", nullptr, 0, c.sort, c.order), 0);
    // The shown pattern includes K whenever K is a sort key, so the key order is visible in each
    // row.
    const char* shown = std::string(c.sort).find("%(K)") != std::string::npos ? "%(K) %(N)" : "%(N)";
    EXPECT_EQ(rows(cursor, shown), c.expect);
  }
  QueryCursor cursor;
  ASSERT_EQ(cursor.execute("item(I, K, N)", nullptr), 0);
  // sort reorders the table already held without running the goal again.
  EXPECT_EQ(cursor.sort("%(N)", 1), 0);
  EXPECT_EQ(rows(cursor, "%(N)").front(), "pear");
  EXPECT_EQ(cursor.sort("%(N)", 0), 0);
  EXPECT_EQ(rows(cursor, "%(N)").front(), "apple");
  // A pattern that does not parse is refused every time, and the rows stay.
  EXPECT_EQ(cursor.sort("%(Kind)", 1), browser::kBadPattern);
  EXPECT_EQ(cursor.sort("%(Kind)", 1), browser::kBadPattern);
  EXPECT_EQ(rows(cursor, "%(N)").front(), "apple");
  // A bad sort pattern on a new goal keeps the previous table.
  EXPECT_EQ(cursor.execute("item(I, veg, N)", nullptr, 0, "%(K)", 0), browser::kBadPattern);
  EXPECT_EQ(cursor.row_count(), 5);
  QueryCursor empty;
  // sort on a cursor with no table returns -1.
  EXPECT_EQ(empty.sort("%(N)", 0), -1);
}

// Six hundred rows, past two growths of the row array, sorted by a key of
// seven values and then by the number's text, against the same order made
// apart from the table.
TEST_F(Query, LongTablesSortByEveryKey) {
  std::vector<std::pair<std::string, std::string>> model;
  // Both the key n % 7 and n are kept as text, so std::sort on the pairs orders "10" before "2",
  // matching a sort on text. For example, n=7 yields ("0", "7").
  for (int n = 1; n <= 600; ++n) model.emplace_back(std::to_string(n % 7), std::to_string(n));
  for (int order : {0, 1}) {
    SCOPED_TRACE(order);
    auto expect = model;
    std::sort(expect.begin(), expect.end());
    // The descending case is the full reverse of the ascending one, ties included.
    if (order) std::reverse(expect.begin(), expect.end());
    std::vector<std::string> shown;
    for (const auto& [k, n] : expect) shown.push_back(k + " " + n);
    QueryCursor cursor;
    // K is computed per row, so the table has columns N and K, and the sort reads both by name.
    ASSERT_EQ(cursor.execute("num(N), K is N mod 7", nullptr, 0, "%(K)%(N)", order), browser::kRan);
    EXPECT_EQ(rows(cursor, "%(K) %(N)"), shown);
  }
}

TEST_F(Query, PrintWritesRowsToTheStream) {
  struct Case {
    const char* goal;
    const char* display;
    std::string expect;
  };
  // With no display pattern, each row prints as name=value pairs separated by spaces. "-" prints
  // no rows, but output the goal itself writes still reaches the stream.
  const Case cases[] = {
      {"item(I, veg, N)", nullptr, "I=1 N=leek\nI=2 N=bean\n"},
      {"item(I, veg, N)", "%i:%(N)", "1:leek\n2:bean\n"},
      {"item(I, veg, N)", "-", ""},
      {"item(1, K, _), write(said), nl", "-", "said\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goal);
    QueryCursor cursor;
    prolog::StringOutStream out;
    EXPECT_EQ(cursor.print(c.goal, out, c.display), 0);
    EXPECT_EQ(out.text(), c.expect);
    // print leaves engine_out null when it returns, as checked after every case.
    EXPECT_EQ(cursor.engine_out, nullptr);
  }
}

}  // namespace
