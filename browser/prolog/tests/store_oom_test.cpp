// Memory running out while a stored table's tuples wait for their index
// nodes (a load defers them): every allocation, or every large one past a
// count, fails through a replaced operator new while the deferral ends and
// while a query looks the table up. The tuples must stay, every look-up must
// find them, in order, and an attempt that fails must not cost memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "prolog/builtins.h"
#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/writer.h"
#include "parse_helpers.h"

namespace {
bool g_out_of_memory = false;  // every allocation fails
// How many more allocations of at least kLarge bytes may succeed; no limit
// when below 0.
constexpr std::size_t kLarge = 20000;
int g_large_left = -1;
std::size_t g_heap_bytes = 0;  // allocated through these operators and not yet freed
void* allocate(std::size_t n) {
  bool refused = g_out_of_memory || (n >= kLarge && g_large_left == 0);
  void* p = refused ? nullptr : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (n >= kLarge && g_large_left > 0) --g_large_left;
  g_heap_bytes += malloc_usable_size(p);
  return p;
}
void release(void* p) {
  if (p) g_heap_bytes -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

// Every plain form is replaced so that allocation and release always match.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

using namespace prolog;

namespace {

using Strings = std::vector<std::string>;

using prolog_test::read;

// Every solution of a goal, its first variable written per solution; the
// solver runs out of memory when `starved`, the reading and writing do not.
Strings solutions(const std::string& goal, bool starved = false) {
  ParsedTerm* p = read(goal);
  g_out_of_memory = starved;
  GoalNode* node = GoalNode::make(*p);  // finds the goal's first candidates
  g_out_of_memory = false;
  Strings out;
  for (;;) {
    g_out_of_memory = starved;
    int found = node->solve();
    g_out_of_memory = false;
    if (!found) break;
    StringOutStream s;
    write_term(s, &p->env[0]);
    out.push_back(s.text());
  }
  GoalNode::release(node);
  delete p;
  return out;
}

TEST(StoreOutOfMemory, WaitingTuplesAreFoundInOrderWithoutIndexNodes) {
  init_engine();
  AtomTerm* t = AtomTerm::make("om");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  ASSERT_EQ(set_stored_table_buckets(g_predicates, t, 2, 7), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  constexpr int kKeys = 5;
  std::vector<Strings> by_key(kKeys);
  auto fact = [&](int i) {
    std::string n = std::to_string(i);
    ASSERT_EQ(solutions("assertz(om(k" + std::to_string(i % kKeys) + ", " + n + ")), X = y"), Strings{"y"});
    by_key[i % kKeys].push_back(n);
  };
  for (int i = 0; i < 10; ++i) fact(i);
  EXPECT_EQ(solutions("om(k3, N)"), by_key[3]);  // the solver's own records are made
  std::optional<DeferredIndexes> deferred;
  deferred.emplace();
  for (int i = 10; i < 1000; ++i) fact(i);
  g_out_of_memory = true;
  deferred.reset();  // no memory for the index nodes: the tuples wait
  g_out_of_memory = false;
  ASSERT_NE(g_predicates.find_table(Functor::lookup(t, 2))->unindexed, nullptr) << "indexed after all";

  for (int k = 0; k < kKeys; ++k)
    EXPECT_EQ(solutions("om(k" + std::to_string(k) + ", N)", true), by_key[k]) << "starved, key " << k;
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(solutions("om(k" + std::to_string(k) + ", N)"), by_key[k]) << k;
  EXPECT_GT(g_predicates.find_table(Functor::lookup(t, 2))->indexes[0]->bucket_count, 7u) << "not indexed since";
}

// Memory for one large block at a time: an attempt to index the waiting
// tuples of a table with two indexes takes all their nodes or none, so that
// no attempt keeps one index's nodes out of use while a look-up after
// another tries again.
TEST(StoreOutOfMemory, AFailedIndexingAttemptKeepsNoMemory) {
  init_engine();
  AtomTerm* t = AtomTerm::make("om2");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 2), 1);
  Strings k3;
  {
    DeferredIndexes deferred;
    for (int i = 0; i < 1000; ++i) {
      std::string n = std::to_string(i);
      ASSERT_EQ(solutions("assertz(om2(k" + std::to_string(i % 5) + ", " + n + ")), X = y"), Strings{"y"});
      if (i % 5 == 3) k3.push_back(n);
    }
    g_out_of_memory = true;
  }
  g_out_of_memory = false;
  ASSERT_NE(g_predicates.find_table(Functor::lookup(t, 2))->unindexed, nullptr) << "indexed after all";
  EXPECT_EQ(solutions("om2(K, N), N = 8"), Strings{"k3"});  // the solver's own records, no look-up
  std::size_t before = g_heap_bytes;
  for (int attempt = 0; attempt < 20; ++attempt) {
    g_large_left = 1;
    EXPECT_EQ(solutions("om2(k3, N)"), k3) << attempt;
    g_large_left = -1;
  }
  // Both indexes' nodes together take about 48 KB; each run lost would add
  // half of that again.
  EXPECT_LT(g_heap_bytes - before, std::size_t{120000}) << "memory kept by failed attempts";
  EXPECT_EQ(g_predicates.find_table(Functor::lookup(t, 2))->unindexed, nullptr) << "never indexed";
  EXPECT_EQ(solutions("om2(K, 7)"), Strings{"k2"});
}

}  // namespace
