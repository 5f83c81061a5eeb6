// The solving loop in process: the memory limit, what an error gives back,
// and the engine's state after it.
#include <gtest/gtest.h>
#include <pthread.h>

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

// Sets the engine's memory limit for a scope.
struct ScopedMemoryLimit {
  explicit ScopedMemoryLimit(std::size_t bytes) : saved(memory_limit()) { set_memory_limit(bytes); }
  ~ScopedMemoryLimit() { set_memory_limit(saved); }
  std::size_t saved;
};

TEST(Engine, LimitEndsARunawayRecursionAndGivesEverythingBack) {
  init_engine();
  consult_text(
      "eng_runaway(N) :- M is N + 1, eng_runaway(M), x.\n"
      "eng_count(0) :- !.\neng_count(N) :- M is N - 1, eng_count(M).\n"
      "eng_neg(N) :- \\+ \\+ eng_runaway(N).\n"
      "eng_alt(N) :- ( eng_count(N) -> eng_runaway(0) ; true ).\n");
  ScopedMemoryLimit limit(4u << 20);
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
}

TEST(Engine, DeterministicDepthNeedsNoNativeStack) {
  init_engine();
  consult_text(
      "eng_len([], 0).\neng_len([_|T], N) :- eng_len(T, M), N is M + 1.\n"
      "eng_mk(0, []) :- !.\neng_mk(N, [N|T]) :- M is N - 1, eng_mk(M, T).\n");
  // Native frames per level would overrun the 8 MiB main thread here.
  EXPECT_EQ(first_answer("eng_mk(100000, L), eng_len(L, 100000)"), 1);
}

// A deterministic last call frees the environment of the goal before it as
// soon as nothing refers into it, and a goal record keeps the one it has not
// freed through an answer, a retry, a cut or an error.
TEST(Engine, TailLoopsKeepOnlyTheEnvironmentsTheyNeed) {
  init_engine();
  consult_text(
      "eng_down(0) :- !.\neng_down(N) :- M is N - 1, eng_down(M).\n"
      "eng_wrap(0, X, X).\neng_wrap(N, _, X) :- N > 0, M is N - 1, eng_wrap(M, f(N), X).\n"
      "eng_first(X) :- eng_wrap(3, a, X), !.\n"
      "eng_w(0).\neng_w(N) :- N > 0, M is N - 1, eng_w(M).\neng_wfirst :- eng_w(3), !.\n"
      "eng_bad(0) :- _ is foo + 1.\neng_bad(N) :- N > 0, M is N - 1, eng_bad(M).\n"
      "eng_acc(0, A, A) :- !.\neng_acc(N, A, R) :- M is N - 1, B is A + 1, eng_acc(M, B, R).\n"
      "eng_two(X, X, a).\neng_ow(N) :- eng_acc(N, 0, Z).\n"
      "eng_pass(0, X, X).\neng_pass(N, X, Y) :- N > 0, M is N - 1, eng_pass(M, X, Y).\n");
  ScopedMemoryLimit limit(256u << 10);
  const std::size_t before = g_engine_bytes;
  const struct {
    const char* goal;
    int answer;
  } cases[] = {
      // Far more levels than the limit holds environments.
      {"eng_down(300000)", 1},
      // The last level answers, and is retried, with the environment before
      // it still held; or it is cut.
      {"eng_w(3), fail", 0},
      {"eng_w(3)", 1},
      {"eng_wfirst", 1},
      // The last level answers with a term of an environment before it.
      {"eng_wrap(3, a, X), X = f(1)", 1},
      {"eng_wrap(40, a, X), eng_down(40), X = f(Y), Y = 1", 1},
      {"eng_first(X), X = f(1)", 1},
      {"count(eng_wrap(3, a, _), N), N = 1", 1},
      {"eng_wrap(3, a, X), X = a", 0},
      {"eng_bad(5)", -1},
      // An output argument passed down unbound: the caller's cell is bound
      // to each level's, and once the chain is shortened past a level the
      // try's binding of its cell goes with it, so the levels before need not
      // stay; also while the first level is all that is kept, with two output
      // arguments, and when the answer is then rejected.
      {"eng_acc(300000, 0, A), A = 300000", 1},
      {"eng_ow(300000)", 1},
      {"eng_pass(300000, A, B), A = 1, B = 1", 1},
      {"(eng_acc(300000, 0, A), A = 0 ; var(A))", 1},
      {"eng_acc(3, 0, A), A = 4", 0},
      {"(eng_acc(3, 0, A), fail ; var(A))", 1},
      {"count(eng_acc(5, 0, A), 1), var(A)", 1},
      // A head that binds the goal's two cells together and then fails
      // leaves both unbound.
      {"(eng_two(X, Y, b) ; true), var(X), X = 1, var(Y)", 1},
      {"eng_two(X, Y, a), var(X), X = 1, Y = 1", 1},
      {"eng_two(X, Y, a), var(Y), Y = 1, X = 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goal);
    EXPECT_EQ(first_answer(c.goal), c.answer);
    EXPECT_EQ(g_engine_bytes, before);
  }
  // A step limit stops such a loop as any other.
  set_step_limit(1000);
  int code = 0;
  EXPECT_EQ(first_answer("eng_down(300000)", &code), -1);
  EXPECT_EQ(code, kInterrupt);
  EXPECT_EQ(g_engine_bytes, before);
  set_step_limit(~std::uint64_t{0});
}

// Runs f on a thread with a stack of `bytes`: unifying terms nested to the
// engine's limit recurses deeper than a sanitized build's main thread allows.
template <class F>
void on_large_stack(std::size_t bytes, F f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// An error raised while a clause head is matched (terms nested too deeply)
// ends the goal with that error: the clause tried after it counts no steps,
// whatever its body opens with, so a step limit does not replace the error.
TEST(Engine, AnErrorInAHeadIsNotReplacedByTheStepLimit) {
  init_engine();
  consult_text(
      "eng_nest(0, a) :- !.\neng_nest(N, f(T, a)) :- M is N - 1, eng_nest(M, T).\n"
      "eng_same(X, X).\neng_same(_, _) :- Y is 1 + 1, Y > 0.\n"
      "eng_same_plain(X, X).\neng_same_plain(_, _) :- true, true.\n");
  auto goal = [](const char* name) {
    return std::string("eng_nest(10005, A), eng_nest(10005, B), ") + name + "(A, B)";
  };
  auto code_under = [](const std::string& text, std::uint64_t limit) {
    set_step_limit(limit);
    int code = 0;
    EXPECT_EQ(first_answer(text, &code), -1);
    set_step_limit(~std::uint64_t{0});
    return code;
  };
  on_large_stack(std::size_t{512} << 20, [&] {
    // The smallest step limit under which the goal with a plain second
    // clause ends with the head's error rather than the limit's.
    const std::string plain = goal("eng_same_plain");
    std::uint64_t low = 1, high = 200000;
    ASSERT_EQ(code_under(plain, high), kResourceError);
    while (low < high) {
      std::uint64_t mid = low + (high - low) / 2;
      if (code_under(plain, mid) == kResourceError) high = mid;
      else low = mid + 1;
    }
    EXPECT_EQ(code_under(plain, low - 1), kInterrupt);
    EXPECT_EQ(code_under(goal("eng_same"), low), kResourceError);
  });
}

// Arithmetic steps planned when a clause is stored count, fail, fall back and
// raise as the general opening loop does: a body the planner passes over (its
// first goal has a nested operand) meets each step limit with the same
// outcome, whether all steps are done, a comparison fails, or an operand
// that is no integer leaves a later goal to the loop.
TEST(Engine, PlannedStepsMeetEachStepLimitAsTheGoalsWould) {
  init_engine();
  consult_text(
      "eng_ps(X, A, R) :- Y is X + 1, Z is Y * A, Z > 2, W is Z - 1, !, R = W.\n"
      "eng_ps(_, _, none).\n"
      "eng_gs(X, A, R) :- Y is X + (1 + 0), Z is Y * A, Z > 2, W is Z - 1, !, R = W.\n"
      "eng_gs(_, _, none).\n");
  auto outcome = [](const std::string& text, std::uint64_t limit) {
    set_step_limit(limit);
    int code = 0;
    int r = first_answer(text, &code);
    set_step_limit(~std::uint64_t{0});
    return r < 0 ? -code : r;
  };
  for (const char* args : {"1, 2, R), R = 3", "1, 2 * 1, R), R = 3", "1, 1, R), R = none", "1, a, R)", "a, 2, R)"}) {
    SCOPED_TRACE(args);
    const std::string planned = std::string("eng_ps(") + args, general = std::string("eng_gs(") + args;
    bool limited = false;
    for (std::uint64_t limit = 0; limit < 40; ++limit) {
      int p = outcome(planned, limit);
      EXPECT_EQ(p, outcome(general, limit)) << "limit " << limit;
      limited |= p == -kInterrupt;
    }
    EXPECT_TRUE(limited);
    EXPECT_NE(outcome(planned, 40), -kInterrupt);
  }
}

}  // namespace
