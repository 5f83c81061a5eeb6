// String pools and path texts.
#include <gtest/gtest.h>

#include <string>

#include "util/strpool.h"

namespace {

using namespace browser;

TEST(StringPool, TakesInOrderAndResetsWhenAllAreBack) {
  // New pools make the takes start at the block's base, whatever earlier tests left.
  create_string_pools(512, 1024);
  StringPool& p = *first_pool();
  char* a = pool_take_first(10);
  char* b = pool_take_first(10);
  char* c = pool_take_first(10);
  EXPECT_EQ(b, a + 10);
  EXPECT_EQ(c, b + 10);
  pool_free(a);
  pool_free(b);
  // a and b are back but c is still out, so the pool cannot reset.
  EXPECT_EQ(p.live_count(), 1u);
  EXPECT_EQ(p.bytes_left(), 512u - 30);  // not reset while one is out
  pool_free(c);
  EXPECT_EQ(p.bytes_left(), 512u);
  // After the reset the next take lands on a's address again.
  EXPECT_EQ(pool_take_first(4), a);  // starts over from its base
  pool_free(a);
}

TEST(StringPool, RequestsThatDoNotFitGoToTheHeap) {
  create_string_pools(512, 1024);
  // The counter is cumulative across tests, so only its growth is checked.
  std::uint64_t before = pool_heap_bytes;
  char* big = pool_take_first(600);
  // 600 is above the 512-byte block, so it goes to the heap and is counted exactly once.
  EXPECT_EQ(pool_heap_bytes, before + 600);
  EXPECT_FALSE(first_pool()->owns(big));
  pool_free(big);
  // Heap texts never count as live, so freeing one leaves the count at zero.
  EXPECT_EQ(first_pool()->live_count(), 0u);
  // A request of exactly the bytes left goes to the heap: the test is strict.
  char* exact = pool_take_first(512);
  EXPECT_FALSE(first_pool()->owns(exact));
  pool_free(exact);
  char* second = pool_copy2("abc");
  EXPECT_TRUE(second_pool()->owns(second));
  EXPECT_STREQ(second, "abc");
  pool_free(second);
  EXPECT_EQ(second_pool()->live_count(), 0u);
}

// The third pool is shared by the whole run, and every 200-character copy needs 201 bytes, so a
// few of them use up a 1024-byte block and force a new one.
TEST(StringPool, ThirdPoolTextsStayValid) {
  char* first = pool_strdup("kept");
  for (int i = 0; i < 100; ++i) pool_strdup(std::string(200, 'x').c_str());  // forces fresh blocks
  EXPECT_STREQ(first, "kept");
  std::uint64_t before = pool_heap_bytes;
  // 2000 is at least the third pool's 1024-byte block size, so it goes to the heap.
  char* big = pool_take_third(2000);
  EXPECT_EQ(pool_heap_bytes, before + 2000);
  pool_free(big);  // a heap text goes back to the heap
}

struct PathCase {
  const char* what;
  std::string (*op)();
  const char* expected;
};

// Copies the result and frees the pool text, so the first pool's live count returns to zero after
// each case.
std::string taken(char* text) {
  std::string s = text;
  pool_free(text);
  return s;
}

TEST(PathTexts, Table) {
  const PathCase cases[] = {
      {"base name", [] { return taken(base_name("/src/a.tvl")); }, "a.tvl"},
      {"base name without directory", [] { return taken(base_name("a.tvl")); }, "a.tvl"},
      {"dir name", [] { return taken(dir_name("/src/a.tvl")); }, "/src"},
      {"dir name of a bare name", [] { return taken(dir_name("a.tvl")); }, "/"},
      {"dir name below the root", [] { return taken(dir_name("/a.tvl")); }, "/"},
      {"dir name keeps a ':'", [] { return taken(dir_name("/w/c:x/a")); }, "/w/c:x"},
      {"join in the root", [] { return taken(absolute_path_in("/", "a.tvl")); }, "/a.tvl"},
      {"join with ..", [] { return taken(absolute_path_in("/src", "../b.tvl")); }, "/b.tvl"},
      {"join with . and ..", [] { return taken(absolute_path_in("/a/b", "./c/../d.h")); }, "/a/b/d.h"},
      {"absolute path stays", [] { return taken(absolute_path_in("/a", "/x/./y.h")); }, "/x/y.h"},
      {".. never above the root", [] { return taken(absolute_path_in("/a", "../../../x")); }, "/x"},
      {"letter case is kept", [] { return taken(absolute_path_in("/Src", "Inc/A.H")); }, "/Src/Inc/A.H"},
      {"a name on a drive stands alone", [] { return taken(absolute_path_in("/Src", "C:/Inc/./A.H")); }, "C:/Inc/A.H"},
      {".. never above a drive", [] { return taken(absolute_path_in("/Src", "c:/../../x.h")); }, "c:/x.h"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(), c.expected);
  }
  // Each path function took its result from the first pool, and taken freed every one of them.
  EXPECT_EQ(first_pool()->live_count(), 0u);
}

}  // namespace
