// Deep and long programs side by side with SWI-Prolog: the same answers, and
// the engine within a memory limit given per program (plrun -m: beyond it
// the engine answers error 101, so the answers would differ).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

constexpr const char* kProgram = R"(
count(0) :- !.
count(N) :- M is N - 1, count(M).
make(0, []) :- !.
make(N, [N|T]) :- M is N - 1, make(M, T).
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
sum([], 0).
sum([X|Xs], S) :- sum(Xs, S0), S is S0 + X.
even(0) :- !.
even(N) :- M is N - 1, odd(M).
odd(N) :- M is N - 1, even(M).
via_call(0) :- !.
via_call(N) :- M is N - 1, call(via_call(M)).
via_if(N) :- ( N =:= 0 -> true ; M is N - 1, via_if(M) ).
via_not(0) :- !.
via_not(N) :- \+ N < 0, M is N - 1, via_not(M).
dec(N, M) :- M is N - 1.
via_conj(0) :- !.
via_conj(N) :- dec(N, M), via_conj(M).
fill(0) :- !.
fill(N) :- assertz(fact(N)), M is N - 1, fill(M).
walk :- fact(X), X < 0.
walk.
deep_cut(0) :- !.
deep_cut(N) :- M is N - 1, deep_cut(M), !.
deep_cut(_) :- write(never).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
inner(_, 0) :- !.
inner(L, N) :- nrev(L, _), N1 is N - 1, inner(L, N1).
sum_to(N, N, S, S) :- !.
sum_to(I, N, S0, S) :- I1 is I + 1, sum_to(I1, N, S0 + I1, S).
sum_down(0, 0) :- !.
sum_down(N, N + S) :- M is N - 1, sum_down(M, S).
mixed(0, 1) :- !.
mixed(N, (S - N) * 1 + N mod 7 - N mod 7 + (N / 1 - N)) :- M is N - 1, mixed(M, S).
nest(0, z) :- !.
nest(N, f(T, a)) :- M is N - 1, nest(M, T).
sum_up(N, V) :- sum_to(0, N, 0, E), S is E, S =:= V.
sum_right(N, V) :- sum_down(N, E), S is E, S =:= V.
sum_mixed(N, V) :- mixed(N, E), S is E, S =:= V.
store_nested(N) :- nest(N, T), assert(deep(T)), deep(U), U = T, retract(deep(T)).
store_nested_only(N) :- nest(N, T), assert(deep(T)), deep(_), retract(deep(_)).
)";

struct Row {
  const char* goal;
  int engine_mb;  // the engine's memory limit for this goal
};

TEST(Deep, EngineAgreesWithSwiplWithinItsMemoryLimit) {
  if (!have_swipl()) GTEST_SKIP() << "swipl is not installed; the deep programs were not compared";
  // Last calls and calls that succeed with nothing left to retry give their
  // records back: the tail recursions, the failure-driven loop and the nrev
  // loop run within 1 MB. Recursion that is not a last call keeps records
  // per level (about 0.2 KB: the goal record, whose clause runs its body's
  // conjunction itself, and the clause's environment), and a list made here
  // keeps an environment per element (and a tenth of a word in the list of
  // kept environments). make bench runs these over lists of 1,000,000
  // elements beside SWI-Prolog.
  static const Row kRows[] = {
      {"count(1000000)", 1},
      {"make(100000, L), len(L, N), N > 0", 32},
      {"make(100000, L), app(L, [x], R), len(R, N), N > 0", 44},
      {"make(100000, L), sum(L, S), S > 0", 34},
      {"even(1000000)", 1},
      {"via_call(300000)", 1},
      {"via_if(300000)", 1},
      {"via_not(300000)", 1},
      {"via_conj(300000)", 1},
      {"fill(100000), walk, walk", 1},
      {"deep_cut(30000)", 64},
      {"make(30, L), inner(L, 1000)", 1},
      // Expressions of any depth are evaluated without the native stack:
      // left-nested (a sum built by accumulation), right-nested, mixed.
      {"sum_up(60000, 1800030000)", 30},
      {"sum_right(60000, 1800030000)", 30},
      {"sum_mixed(30000, -450014999)", 30},
      // Terms nested below the unifier's bound through first arguments are
      // stored, found again and unified with their copies.
      {"store_nested(5000)", 10},
      {"store_nested_only(9998)", 10},
  };
  auto pl = scratch_path(".pl");
  write_file(pl, kProgram);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.goal);
    RunResult engine = run_command(plrun_path() + " -m " + std::to_string(r.engine_mb) + " -c " +
                                   shell_quote(pl.string()) + " " + shell_quote(r.goal));
    RunResult swipl = swipl_file(pl.string(), r.goal);
    // Only whether and how often it succeeds: large bindings are not printed
    // the same way by both.
    auto last_line = [](const std::string& out) {
      std::size_t end = out.find_last_not_of('\n');
      std::size_t start = out.rfind('\n', end);
      return out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? 0 : end - start);
    };
    EXPECT_EQ(last_line(engine.out), last_line(swipl.out));
    EXPECT_EQ(engine.exit_code, swipl.exit_code);
  }
  std::filesystem::remove(pl);
}

// Where the engine's depth bounds stand (browser/prolog/limits.h); beyond
// them an error, never a native stack overflow, whatever the depth.
TEST(Deep, DepthBounds) {
  static const struct {
    const char* goal;
    const char* answer;
  } kCases[] = {
      // assert/1 copies terms nested up to the unifier's bound, the clause
      // itself counting one; deeper and cyclic terms are error 8.
      {"store_nested_only(9999)", "yes 1"},
      {"store_nested_only(10000)", "error 8"},
      {"store_nested_only(100000)", "error 8"},
      {"X = f(X, a), assert(deep(X))", "error 8"},
      {"X = f(a, X), assert(deep(X))", "error 8"},
      // Expressions have no bound; a cyclic one is error 6.
      {"sum_up(100000, 705082704)", "yes 1"},
      {"X = X + 1, Y is X", "error 6"},
      {"X = 1 + X, Y is X", "error 6"},
      {"X = - X, Y is X", "error 6"},
      {"X = 1 + (2 * (X - 3)), Y is X", "error 6"},
      {"X = f(X), Y is X + 1", "error 6"},
  };
  auto pl = scratch_path(".pl");
  write_file(pl, kProgram);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.goal);
    // The answer only: the bindings are long.
    RunResult engine = run_command(plrun_path() + " -c " + shell_quote(pl.string()) + " " + shell_quote(c.goal));
    std::size_t end = engine.out.find_last_not_of('\n');
    std::size_t start = engine.out.rfind('\n', end);
    EXPECT_EQ(engine.out.substr(start == std::string::npos ? 0 : start + 1, end - start), c.answer);
  }
  std::filesystem::remove(pl);
}

// The peak resident size of plrun running goal in the program, in KB; -1
// when it did not run or did not succeed.
long plrun_peak_kb(const std::string& program_file, const std::string& goal) {
  std::string plrun = plrun_path();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execl(plrun.c_str(), "plrun", "-c", program_file.c_str(), goal.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// What the engine's own limit does not count: integers made while solving
// are held by the cells bound to them, so a loop making millions of them
// stays in constant process memory.
TEST(Deep, IntegersMadeWhileSolvingDoNotAccumulate) {
  auto pl = scratch_path(".pl");
  write_file(pl, kProgram);
  long small = plrun_peak_kb(pl.string(), "count(1000)");
  long large = plrun_peak_kb(pl.string(), "count(2000000)");
  std::filesystem::remove(pl);
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  EXPECT_LT(large - small, 16 * 1024) << "peak " << small << " KB for 1,000 levels, " << large << " KB for 2,000,000";
}

}  // namespace
