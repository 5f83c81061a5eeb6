// The solving loop in process: the memory limit, what an error gives back,
// and the engine's state after it.
#include <gtest/gtest.h>

#include <string>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/streams.h"

using namespace prolog;

namespace {

void consult_text(const std::string& text) {
  StringInStream in(text);
  consult_stream(g_predicates, in);
  ASSERT_EQ(g_engine_error.code, kEndOfFile);
  clear_engine_error();
}

// Solves a goal to its first answer; -1 when an error was raised (cleared).
int first_answer(const std::string& text, int* error = nullptr) {
  StringInStream in(text + " .");
  ParsedTerm* goal = nullptr;
  read_term(in, &goal);
  EXPECT_NE(goal, nullptr) << text;
  if (!goal) return -1;
  GoalNode* node = GoalNode::make(*goal);
  int r = node->solve();
  GoalNode::release(node);
  delete goal;
  if (error_raised()) {
    if (error) *error = g_engine_error.code;
    clear_engine_error();
    return -1;
  }
  return r;
}

TEST(Engine, LimitEndsARunawayRecursionAndGivesEverythingBack) {
  init_engine();
  consult_text(
      "eng_runaway(N) :- M is N + 1, eng_runaway(M), x.\n"
      "eng_count(0) :- !.\neng_count(N) :- M is N - 1, eng_count(M).\n"
      "eng_neg(N) :- \\+ \\+ eng_runaway(N).\n"
      "eng_alt(N) :- ( eng_count(N) -> eng_runaway(0) ; true ).\n");
  const std::size_t saved_limit = memory_limit();
  set_memory_limit(4u << 20);
  const std::size_t before = g_engine_bytes;
  for (const char* goal : {"eng_runaway(0)", "eng_neg(0)", "eng_alt(10)", "count(eng_runaway(0), _)"}) {
    SCOPED_TRACE(goal);
    int code = 0;
    EXPECT_EQ(first_answer(goal, &code), -1);
    EXPECT_EQ(code, kResourceError);
    EXPECT_EQ(g_engine_bytes, before);
    // The engine answers the next goal as before.
    EXPECT_EQ(first_answer("eng_count(1000)"), 1);
    EXPECT_EQ(g_engine_bytes, before);
  }
  set_memory_limit(saved_limit);
}

TEST(Engine, DeterministicDepthNeedsNoNativeStack) {
  init_engine();
  consult_text(
      "eng_len([], 0).\neng_len([_|T], N) :- eng_len(T, M), N is M + 1.\n"
      "eng_mk(0, []) :- !.\neng_mk(N, [N|T]) :- M is N - 1, eng_mk(M, T).\n");
  // Native frames per level would overrun the 8 MiB main thread here.
  EXPECT_EQ(first_answer("eng_mk(100000, L), eng_len(L, 100000)"), 1);
}

}  // namespace
