// The loader's look-ups through the engine, in this process: one whose goal
// runs out of memory leaves the engine as the next goals need it.
#include <gtest/gtest.h>

#include <memory>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"
#include "tvlload/loader_state.h"

namespace {

// Solves a goal text once: 1, 0, or -1 with an error raised (cleared here).
int solve_once(const std::string& text) {
  prolog::StringInStream in(text + " .\n");
  prolog::ParsedTerm* parsed = nullptr;
  prolog::read_term(in, &parsed);
  std::unique_ptr<prolog::ParsedTerm> owned(parsed);
  if (!parsed) return -1;
  prolog::GoalNode* node = prolog::GoalNode::make(*parsed);
  int r = node->solve();
  prolog::GoalNode::release(node);
  if (prolog::error_raised()) {
    prolog::clear_engine_error();
    return -1;
  }
  return r;
}

// A look-up whose goal reaches the engine's memory limit ends with the error
// reported and nothing found. The solver's memory then goes back to the heap
// (its pools' blocks), and the cell the look-up made for its goal must not
// have come from there: given back to a freed block afterwards, it would be
// handed out again and counted off records no longer counted.
TEST(LoaderLookups, ALookupThatRunsOutOfMemoryLeavesTheEngineWhole) {
  prolog::init_engine();
  prolog::StringInStream rules(
      "pd_unit_file(A, B) :- C is A + 1, pd_unit_file(C, B), true.\n"
      "lp(0) :- !.\n"
      "lp(N) :- M is N - 1, lp(M), true.\n");
  prolog::consult_stream(prolog::g_predicates, rules);
  prolog::clear_engine_error();
  const std::size_t limit = prolog::memory_limit();
  prolog::set_memory_limit(std::size_t{8} << 20);
  ASSERT_EQ(solve_once("lp(1000)"), 1);
  // With no goal live, the solver's records in use count nothing.
  const std::size_t idle = prolog::g_engine_bytes;
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(tvl::integers_of("pd_unit_file", 2, {{0, prolog::IntegerTerm::make(0)}}, 1).empty());
    EXPECT_FALSE(prolog::error_raised());
    EXPECT_EQ(prolog::g_engine_bytes, idle) << "the look-up gave back an environment the heap had taken back";
    EXPECT_EQ(solve_once("call(lp(1000))"), 1) << round;
    EXPECT_EQ(prolog::g_engine_bytes, idle);
  }
  prolog::set_memory_limit(limit);
}

}  // namespace
