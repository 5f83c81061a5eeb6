// Solver, control predicates, arithmetic and consult, driven end to end
// through plrun: each row is a program, a goal and the exact output.
#include <gtest/gtest.h>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

struct Case {
  const char* program;
  const char* goal;
  const char* expected;
};

void run_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->program) + " ?- " + c->goal);
    EXPECT_EQ(plrun(c->program, c->goal).out, c->expected);
  }
}

constexpr const char* kPQ = "p(1). p(2). p(3).\nq(1). q(2).\n";

TEST(Solve, ResolutionAndUndefinedPredicates) {
  static const Case kCases[] = {
      {"", "foo", "no\n"},
      {"", "X", "error 4\n"},
      {"", "3", "error 4\n"},
      {"", "call(_)", "error 4\n"},
      {kPQ, "p(A)", "A=1\nA=2\nA=3\nyes 3\n"},
      {kPQ, "p(A), q(A)", "A=1\nA=2\nyes 2\n"},
      {"p(X) :- q(X), !.\np(9).\nq(1). q(2).\n", "p(A)", "A=1\nyes 1\n"},
      {"p(X, Y) :- q(Y, X).\nq(1, 2).\n", "p(A, B)", "A=2\tB=1\nyes 1\n"},
      {"", "true", "true\nyes 1\n"},
      {"", "_ = a", "true\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// A clause try binds cells of its own environment without recording them and
// the goal's cells with recording: a failed or retried head must leave the goal
// as it was, and a reused environment must start unbound.
TEST(Solve, HeadBindingsAreUndoneBetweenClauseTries) {
  static const Case kCases[] = {
      {"p(X, X, a).\np(1, 2, b).\n", "p(U, V, b)", "U=1\tV=2\nyes 1\n"},
      {"q(f(X, Y), X, Y, no).\nq(f(X, Y), Y, X, yes).\n", "q(f(1, 2), A, B, yes)", "A=2\tB=1\nyes 1\n"},
      {"h([X|Y], X, Y).\n", "h([1,2], A, B), h([3], C, D)", "A=1\tB=[2]\tC=3\tD=[]\nyes 1\n"},
      {"s(X, Y) :- Y = X.\ns(X, g(X)).\n", "s(f(Z), W), Z = 1", "Z=1\tW=f(1)\nZ=1\tW=g(f(1))\nyes 2\n"},
      {"t(X, X).\n", "t(A, f(B)), B = 2, t(C, A)", "A=f(2)\tB=2\tC=f(2)\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// A stored tuple's arguments are looked at only where the goal's argument is
// a compound term or an integer of its own (one computed, not the table's):
// each kind of goal argument must still match exactly as unification would.
TEST(Solve, StoredTupleArgumentsMatchAsUnificationWould) {
  constexpr const char* kTables =
      ":- db_define(t/3, [1]).\n:- db_define(w/2, [2]).\n"
      "t(1, a, f(1)). t(2, b, f(x)). t(300000, c, g). t(-7, d, []).\n"
      "w(x, 1). w(y, 2). w(z, 300000).\n";
  constexpr const char* kWide =
      ":- db_define(t/3, [1]).\n:- db_define(w/2, [2]).\n"
      "t(1, a, f(1, g(2))). t(2, b, f(x, y)). t(2147483647, e, h(-2147483648)).\n"
      "w(x, 1). w(1, a).\n";
  static const Case kCases[] = {
      {kTables, "t(A, B, _)", "A=1\tB=a\nA=2\tB=b\nA=300000\tB=c\nA=-7\tB=d\nyes 4\n"},
      {kTables, "X is 1 + 1, t(X, B, C)", "X=2\tB=b\tC=f(x)\nyes 1\n"},
      {kTables, "X is 100000 * 3, t(X, B, _)", "X=300000\tB=c\nyes 1\n"},
      {kTables, "X is 0 - 7, t(X, B, C)", "X=-7\tB=d\tC=[]\nyes 1\n"},
      {kTables, "t(A, _, f(x))", "A=2\nyes 1\n"},
      {kTables, "t(A, _, f(Z))", "A=1\tZ=1\nA=2\tZ=x\nyes 2\n"},
      {kTables, "t(_, a, g)", "no\n"},
      {kTables, "t(a, B, _)", "no\n"},
      {kTables, "t(A, B, _), w(N, A)", "A=1\tB=a\tN=x\nA=2\tB=b\tN=y\nA=300000\tB=c\tN=z\nyes 3\n"},
      {kTables, "w(N, A), Y is A + 1, t(A, B, _)",
       "N=x\tA=1\tY=2\tB=a\nN=y\tA=2\tY=3\tB=b\nN=z\tA=300000\tY=300001\tB=c\nyes 3\n"},
      {kTables, "t(A, A, _)", "no\n"},
      // partly bound compounds, the extreme integers, an atom where a table
      // holds an integer and the reverse
      {kWide, "t(A, _, f(1, g(Z)))", "A=1\tZ=2\nyes 1\n"},
      {kWide, "t(A, _, f(1, g(3)))", "no\n"},
      {kWide, "X = f(1, G), t(A, _, X)", "X=f(1,g(2))\tG=g(2)\tA=1\nyes 1\n"},
      {kWide, "X is 2147483646 + 1, t(X, B, h(V))", "X=2147483647\tB=e\tV=-2147483648\nyes 1\n"},
      {kWide, "X is 0 - 2147483647 - 1, t(A, _, h(X))", "X=-2147483648\tA=2147483647\nyes 1\n"},
      {kWide, "w(A, 1)", "A=x\nyes 1\n"},
      {kWide, "w(1, A)", "A=a\nyes 1\n"},
      {kWide, "w(A, a)", "A=1\nyes 1\n"},
      {kWide, "t(A, 1, C)", "no\n"},
      {kWide, "w(N, A), w(A, M)", "N=x\tA=1\tM=a\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// retract/1 on a stored table, with and without indexes, gives what
// SWI-Prolog gives for the same facts in a dynamic predicate: a first
// solution taken from the table's front, a front tuple that matches only in
// part, and tuples put in front while the retract waits for its next call,
// which it does not see.
TEST(Solve, RetractOnStoredTablesAsOnDynamicPredicates) {
  constexpr const char* kFacts = "p(a, 1). p(b, 3). p(a, 3).\nq(1). q(2).\n";
  const std::string kDeclarations[] = {
      ":- db_define(p/2, [1]).\n:- db_ext(q/1).\n",
      ":- db_define(p/2, [2]).\n:- db_define(q/1, [1]).\n",
      ":- db_ext(p/2).\n:- db_define(q/1, [1]).\n",
  };
  struct Row {
    const char* goal;
    const char* expected;
  };
  static const Row kRows[] = {
      {"retract(p(X, 3))", "X=b\nX=a\nyes 2\n"},
      {"retract(p(X, 3)), fail ; p(X, Y)", "X=a\tY=1\nyes 1\n"},
      {"retract(p(a, N)), write(N), asserta(p(a, 0)), fail", "13no\n"},
      {"retract(p(X, N)), write(X), asserta(p(X, 0)), fail", "abano\n"},
      {"retract(p(X, N)), write(X), asserta(p(b, 3)), call((retract(p(b, 3)), !)), fail", "abano\n"},
      {"retract(q(X)), write(X), asserta(q(0)), fail", "12no\n"},
      {"(retract(q(X)), asserta(q(X)), fail ; true), q(Y), write(Y), fail", "21no\n"},
  };
  for (const std::string& declarations : kDeclarations) {
    for (const Row& r : kRows) {
      SCOPED_TRACE(declarations + " ?- " + r.goal);
      EXPECT_EQ(plrun(declarations + kFacts, r.goal).out, r.expected);
    }
  }
  if (!have_swipl()) GTEST_SKIP() << "swipl is not installed; the rows were not compared with it";
  auto pl = scratch_path(".pl");
  write_file(pl, std::string(":- dynamic(p/2).\n:- dynamic(q/1).\n") + kFacts);
  for (const Row& r : kRows) EXPECT_EQ(swipl_file(pl.string(), r.goal).out, r.expected) << r.goal;
  std::filesystem::remove(pl);
}

// Every walk over a predicate sees the clauses and tuples that were there
// when its call began, as SWI-Prolog's: not one added since, and every one
// removed since. Each program fills q/2 with q(a, 1) and n tuples of other
// keys (the one of a first or last), then runs walks that change q/2: keyed
// and unkeyed, through a last call, failure-driven retract loops, clause/2,
// count/2, and walks during which the table grows past its index's buckets.
// n runs past the clause walk's look-ahead and the small tables walked
// through their list; the declarations give clause predicates and stored
// tables without an index, with one, with one of a single bucket (which the
// table outgrows) and with two.
TEST(Solve, WalksSeeTheDatabaseOfTheirCall) {
  constexpr const char* kWalks =
      ":- dynamic(done/0).\n"
      "w(X) :- write(X), write(' ').\n"
      "fill(F, N) :- retractall(q(_, _)), (F = first -> assertz(q(a, 1)) ; true), fillb(0, N),\n"
      "  (F = first -> true ; assertz(q(a, 1))).\n"
      "fillb(I, N) :- I >= N, !.\n"
      "fillb(I, N) :- assertz(q(I, b)), J is I + 1, fillb(J, N).\n"
      "addmany(I, N) :- I >= N, !.\n"
      "addmany(I, N) :- K is I + 100, assertz(q(a, K)), assertz(q(K, c)), J is I + 1, addmany(J, N).\n"
      "r(X) :- q(a, X).\n"
      "bump(K) :- retract(q(K, X)), Y is X + 1, assertz(q(K, Y)), fail.\n"
      "bump(_).\n"
      "rm :- retract(q(a, _)), !.\n"
      "rm.\n"
      "all(F) :- allfrom(F, 0).\n"
      "allfrom(_, 11) :- !.\n"
      "allfrom(F, N) :- t(F, N), M is N + 1, allfrom(F, M).\n"
      "t(F, N) :- t1(F, N), t2(F, N), t3(F, N), t4(F, N), t5(F, N), t6(F, N), t7(F, N), t8(F, N),\n"
      "  t9(F, N), t10(F, N), t11(F, N), t12(F, N), t13(F, N).\n"
      "t1(F, N) :- fill(F, N), (q(a, X), assertz(q(a, 3)), w(X), fail ; nl).\n"
      "t2(F, N) :- fill(F, N), (q(K, _), assertz(q(a, 9)), w(K), fail ; nl).\n"
      "t3(F, N) :- fill(F, N), (r(X), assertz(q(a, 3)), w(X), fail ; nl).\n"
      "t4(F, N) :- fill(F, N), (q(K, _), retractall(q(_, _)), w(K), fail ; nl).\n"
      "t5(F, N) :- fill(F, N), bump(a), (q(a, X), w(X), fail ; nl).\n"
      "t6(F, N) :- fill(F, N), (retract(q(K, V)), assertz(q(K, V)), fail ; true), (q(K, _), w(K), fail ; nl).\n"
      "t7(F, N) :- fill(F, N), (retract(q(K, _)), retractall(q(_, _)), w(K), fail ; nl).\n"
      "t8(F, N) :- fill(F, N), retractall(done),\n"
      "  count((q(a, _), (done -> true ; assertz(done), assertz(q(a, 1)))), C), w(C), nl.\n"
      "t9(F, N) :- fill(F, N), (q(a, X), asserta(q(a, 0)), w(X), fail ; nl).\n"
      "t10(F, N) :- fill(F, N), (q(a, X), addmany(0, 40), w(X), fail ; nl).\n"
      "t11(F, N) :- fill(F, N), (clause(q(K, _), true), retractall(q(_, _)), assertz(q(z, 0)), w(K), fail ; nl).\n"
      "t12(F, N) :- fill(F, N), (q(K, _), rm, w(K), fail ; nl), (q(K, _), w(K), fail ; nl).\n"
      "t13(F, N) :- fill(F, N), (q(a, X), call(q(a, Y)), assertz(q(a, 5)), w(p(X, Y)), fail ; nl).\n";
  const std::string kDeclarations[] = {
      "",
      ":- db_ext(q/2).\n",
      ":- db_define(q/2, [1]).\n",
      ":- db_define(q/2, [1], 1).\n",
      ":- db_define(q/2, [2], 1).\n",
      ":- db_define(q/2, [2, 1], 3).\n",
  };
  // What SWI-Prolog gives, worked out from the rule: additions are never
  // seen by the walk in hand, removals always are.
  auto expected = [](bool first, int n) {
    std::string keys;  // the keys of q/2 in order
    for (int i = 0; i < n; ++i) keys += std::to_string(i) + " ";
    keys = first ? "a " + keys : keys + "a ";
    std::string out;
    out += "1 \n";                 // t1
    out += keys + "\n";            // t2
    out += "1 \n";                 // t3
    out += keys + "\n";            // t4
    out += "2 \n";                 // t5
    out += keys + "\n";            // t6
    out += keys + "\n";            // t7
    out += "1 \n";                 // t8
    out += "1 \n";                 // t9
    out += "1 \n";                 // t10
    out += keys + "\n";            // t11
    out += keys + "\n";            // t12: the walk sees every key, and then q/2 holds the others
    std::string rest;
    for (int i = 0; i < n; ++i) rest += std::to_string(i) + " ";
    out += rest + "\n";
    out += "p(1,1) \n";            // t13
    return out;
  };
  auto pl = scratch_path(".pl");
  for (bool first : {true, false}) {
    std::string goal = std::string("all(") + (first ? "first" : "last") + ")";
    std::string all;
    for (int n = 0; n <= 10; ++n) all += expected(first, n);
    all += "true\nyes 1\n";
    for (const std::string& declarations : kDeclarations) {
      SCOPED_TRACE(declarations + " ?- " + goal);
      write_file(pl, declarations + kWalks);
      EXPECT_EQ(plrun_file(pl.string(), goal).out, all);
    }
    if (have_swipl()) {
      write_file(pl, std::string(":- dynamic(q/2).\ncount(G, N) :- aggregate_all(count, G, N).\n") + kWalks);
      EXPECT_EQ(swipl_file(pl.string(), goal).out, all) << goal;
    }
  }
  std::filesystem::remove(pl);
}

// A variable that is/2 binds as its clause opens is bound in that clause's
// try only: the bindings are gone when count/2 and group/2 ask for the next
// solution, and when the clause's later alternatives are tried.
TEST(Solve, OpeningIsBindingsAreUndoneForEachSolutionGathered) {
  constexpr const char* kProgram =
      "q(1). q(2). q(3).\n"
      "lead2(X, Z) :- Y is X + 1, q(Y), Z is Y * 2.\n"
      "lead2(X, Z) :- Z is X * 100.\n"
      "lead5(X, R) :- Y is X + 1, q(Y), R = Y.\n"
      "lead5(X, R) :- R is X * 10.\n";
  static const Case kCases[] = {
      {kProgram, "count(lead2(1, _), N)", "N=2\nyes 1\n"},
      {kProgram, "count((q(A), lead5(A, _)), N), A = 0", "A=0\tN=5\nyes 1\n"},
      {kProgram, "group(R, lead5(1, R))", "R=2\nR=10\nyes 2\n"},
      {kProgram, "group(R-A, (q(A), lead5(A, R)))", "R=2\tA=1\nR=10\tA=1\nR=3\tA=2\nR=20\tA=2\nR=30\tA=3\nyes 5\n"},
      {kProgram, "group(Z, (q(A), (lead2(A, Z) ; Z is A - 1)))",
       "Z=4\tA=1\nZ=100\tA=1\nZ=0\tA=1\nZ=6\tA=2\nZ=200\tA=2\nZ=1\tA=2\nZ=300\tA=3\nZ=2\tA=3\nyes 8\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

TEST(Solve, ControlPredicates) {
  static const Case kCases[] = {
      // cut in a clause body: a has two solutions, b fails, later clauses of p are not tried
      {"p :- a(X), write(X), !, b.\np :- write(late).\na(1). a(2).\nb :- fail.\n", "p", "1no\n"},
      {"", "(fail ; X = b)", "X=b\nyes 1\n"},
      {"p(X) :- (X = 1, !, fail ; X = 2).\np(3).\n", "p(A)", "no\n"},
      {"", "(fail -> X = x ; X = y)", "X=y\nyes 1\n"},
      {"", "(true -> fail ; X = y)", "no\n"},
      {"", "((true -> fail ; X = e1) ; X = e2)", "no\n"},
      {"", "(X = 1 ; X = 2), (X > 0 -> true ; fail)", "X=1\nyes 1\n"},
      {"p :- call((!, fail)).\np :- write(second).\n", "p", "secondtrue\nyes 1\n"},
      {"p :- execute((!, fail)).\np :- write(second).\n", "p", "no\n"},
      {"", "(\\+ X = a ; true), var(X), X = b", "X=b\nyes 1\n"},
      {"", "\\+ fail", "true\nyes 1\n"},
      // A goal that raises an error has no solution, but \+ of it fails:
      // the error stays raised and ends the query.
      {"", "\\+ X is 1 / 0", "error 6\n"},
      {"", "(\\+ X is 1 / 0 ; true)", "error 6\n"},
      {"", "\\+ \\+ repeat(x)", "error 4\n"},
      {"", "repeat(3)", "true\ntrue\ntrue\nyes 3\n"},
      {"", "repeat(0)", "no\n"},
      {"", "repeat(x)", "error 4\n"},
      {"", "write(a), halt", "aerror 100\n"},
      {"", "(repeat(2), write(x), fail ; true)", "xxtrue\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// A cut that opens a clause body drops the clause's alternatives only: what
// follows it is still retried. Expected rows as SWI-Prolog gives them.
TEST(Solve, CutOpeningABodyDropsOnlyTheClauseAlternatives) {
  static const char kProgram[] =
      "a :- !.\na :- write(no), nl.\n"
      "b(X) :- !, X = 1.\nb(2).\n"
      "q(1).\nq(2).\n"
      "c(X) :- !, q(X).\nc(3).\n"
      "d(G) :- !, G.\nd(_).\n"
      "e :- !, fail.\ne.\n"
      "f(X) :- !, (X = 1 ; X = 2).\nf(3).\n"
      "g(0) :- !.\ng(N) :- M is N - 1, g(M).\n"
      "h(X, Y) :- !, q(X), !, Y = X.\nh(0, 0).\n";
  static const Case kCases[] = {
      {kProgram, "a", "true\nyes 1\n"},
      {kProgram, "b(X)", "X=1\nyes 1\n"},
      {kProgram, "c(X)", "X=1\nX=2\nyes 2\n"},
      {kProgram, "c(X), X > 1", "X=2\nyes 1\n"},
      {kProgram, "d(q(X))", "X=1\nX=2\nyes 2\n"},
      {kProgram, "d(fail)", "no\n"},
      {kProgram, "e", "no\n"},
      {kProgram, "f(X)", "X=1\nX=2\nyes 2\n"},
      {kProgram, "g(100000)", "true\nyes 1\n"},
      {kProgram, "h(X, Y)", "X=1\tY=1\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// is/2 and the comparisons opening a body are done at clause selection: a
// failed test tries the next clause, a binding of the caller's variable is
// undone before it, a cut after the tests drops the later clauses, an error
// ends the query, and the step limit still counts them.
TEST(Solve, ArithmeticOpeningABodyIsDoneAtClauseSelection) {
  static const char kProgram[] =
      "p(X, Y) :- Y is X + 1, Y > 3.\np(X, Y) :- Y is X - 1.\n"
      "g(N, big) :- N > 9, !.\ng(N, small) :- N >= 0, !.\ng(_, negative).\n"
      "e(X) :- X > 0, write(positive).\ne(_) :- write(other).\n"
      "r(X) :- X is 2 * 3.\n"
      "loop(N) :- N > 0, M is N - 1, loop(M).\n";
  static const Case kCases[] = {
      {kProgram, "p(5, Y)", "Y=6\nY=4\nyes 2\n"},
      {kProgram, "p(1, Y)", "Y=0\nyes 1\n"},
      {kProgram, "p(1, 2)", "no\n"},
      {kProgram, "g(12, S)", "S=big\nyes 1\n"},
      {kProgram, "g(3, S)", "S=small\nyes 1\n"},
      {kProgram, "g(-3, S)", "S=negative\nyes 1\n"},
      {kProgram, "e(Z)", "error 6\n"},
      {kProgram, "e(a)", "error 6\n"},
      {kProgram, "e(0)", "othertrue\nyes 1\n"},
      {kProgram, "r(6)", "true\nyes 1\n"},
      {kProgram, "r(7)", "no\n"},
      {kProgram, "loop(100000)", "no\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// Arithmetic and head arguments planned when the clause is stored: where an
// operand turns out to be no integer, the goal is evaluated as written and
// raises its error; the planned operations wrap around in 32 bits.
TEST(Solve, PlannedOpeningsFallBackToTheGoal) {
  static const char kProgram[] =
      "inc(X) :- Y is X + 1, write(Y).\n"
      "self :- X is X + 1.\n"
      "lt(X) :- 3 < X.\n"
      "scale(X, R) :- Y is X * 65536, R = Y.\n"
      "dec(X, R) :- Y is X - 1, R = Y.\n"
      "first(X, _) :- Y is X + 0, write(Y).\n"
      "second(X, Y) :- A is X + 1, B is Y + A, write(B).\n";
  static const Case kCases[] = {
      {kProgram, "inc(a)", "error 6\n"},
      {kProgram, "inc(_)", "error 6\n"},
      {kProgram, "inc(1 / 0)", "error 6\n"},
      {kProgram, "inc(7 mod 4)", "4true\nyes 1\n"},
      {kProgram, "self", "error 6\n"},
      {kProgram, "lt(a)", "error 6\n"},
      {kProgram, "lt(Z)", "error 6\n"},
      {kProgram, "scale(65536, R)", "R=0\nyes 1\n"},
      {kProgram, "scale(-32768, R)", "R=-2147483648\nyes 1\n"},
      {kProgram, "dec(-2147483648, R)", "R=2147483647\nyes 1\n"},
      {kProgram, "X = 5, first(X, Y), Y = 2", "5X=5\tY=2\nyes 1\n"},
      {kProgram, "second(1, a)", "error 6\n"},
      {kProgram, "second(a, 1)", "error 6\n"},
      {kProgram, "second(2147483647, 0)", "-2147483648true\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// Facts and rules are kept in nodes of two sizes. Clauses removed by one
// file are reclaimed when it is consulted; the next file's clauses reuse
// their memory, and every clause must still answer.
TEST(Solve, ReclaimedFactAndRuleNodesAreReusedSafely) {
  auto first = scratch_path(".pl");
  auto second = scratch_path(".pl");
  write_file(first,
             "fill(0) :- !.\nfill(N) :- assertz(f(N)), assertz((q(N, Y) :- Y is N + 1)), M is N - 1, fill(M).\n"
             "drain :- retract(f(_)), fail.\ndrain :- retract((q(_, _) :- _)), fail.\ndrain.\n"
             ":- fill(2000), drain.\n");
  write_file(second,
             "rules(0) :- !.\n"
             "rules(N) :- assertz((r(N, X) :- X is N * 2)), assertz(g(N)), M is N - 1, rules(M).\n"
             ":- rules(3000).\n");
  RunResult r = run_command(plrun_path() + " -c " + shell_quote(first.string()) + " -c " +
                            shell_quote(second.string()) + " " +
                            shell_quote("count(r(_, _), C), count(g(_), D), count(f(_), E), r(1500, X), g(2999)"));
  EXPECT_EQ(r.out, "C=3000\tD=3000\tE=0\tX=3000\nyes 1\n");
  EXPECT_EQ(r.exit_code, 0);
  std::filesystem::remove(first);
  std::filesystem::remove(second);
}

// A clause node runs a body (A, B) itself: a cut or an if-then commit in B
// stops A's retries as the conjunction's would, one in A leaves them, and a
// goal bound to a cut in B still reaches the clause.
TEST(Solve, CutAndCommitInATwoGoalBody) {
  static const char kProgram[] =
      "q(1). q(2). q(3).\nr(2). r(3).\n"
      "c1(X) :- q(X), (r(X) -> true ; fail).\n"
      "c2(X) :- q(X), (true -> true ; true).\n"
      "c3(X) :- (q(X) -> true ; true), r(X).\n"
      "c4(X, G) :- q(X), G.\n"
      "c5(X, Y) :- q(X), q(Y), (Y > X -> true ; fail).\n"
      "c6(X) :- q(X), (r(X) ; X = 1), (X > 2 -> true ; true).\n";
  static const Case kCases[] = {
      {kProgram, "c1(X)", "X=2\nyes 1\n"},
      {kProgram, "c2(X)", "X=1\nyes 1\n"},
      {kProgram, "c3(X)", "no\n"},
      {kProgram, "c4(X, !)", "X=1\nyes 1\n"},
      {kProgram, "c4(X, (r(X), !))", "X=2\nyes 1\n"},
      {kProgram, "c5(X, Y)", "X=1\tY=2\nyes 1\n"},
      {kProgram, "c6(X)", "X=1\nX=2\nX=3\nyes 3\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

TEST(Solve, IfThenElseCommitIsKept) {
  // A commit reaches the enclosing conjunction: q is not retried when t fails.
  EXPECT_EQ(plrun("q(1). q(2).\n", "q(X), (true -> X = 2 ; true)").out, "no\n");
}

// Calls that succeed with nothing left to retry are folded and a clause's
// last call takes over its caller's record: the bindings they made must stay
// visible, be undone on backtracking, and survive the caller's environment.
TEST(Solve, FoldedCallsAndLastCallsKeepTheirBindings) {
  static const Case kCases[] = {
      {"p(1). p(2).\nset(X, Y) :- Y is X * 10.\n", "p(A), set(A, B)", "A=1\tB=10\nA=2\tB=20\nyes 2\n"},
      {"w(X, f(X)).\nouter(A, R) :- B = g(A), w(B, R).\n", "outer(1, R)", "R=f(g(1))\nyes 1\n"},
      {"mk(0, L, L) :- !.\nmk(N, A, L) :- M is N - 1, mk(M, [N|A], L).\n"
       "m(X, [X|_]).\nm(X, [_|T]) :- m(X, T).\n",
       "m(X, [2, 3]), mk(X, [], L)", "X=2\tL=[1,2]\nX=3\tL=[1,2,3]\nyes 2\n"},
      {"same(X, X).\n", "same(A, B), same(B, C), C = 5", "A=5\tB=5\tC=5\nyes 1\n"},
      {"c(N, R) :- ( N > 0 -> M is N - 1, c(M, R) ; R = done ).\n", "c(3, R)", "R=done\nyes 1\n"},
      {"t(X, Y) :- X = 1, u(Y).\nu(2).\n", "t(X, 3) ; X = 9", "X=9\nyes 1\n"},
      {"k(N, R) :- N > 0, !, M is N - 1, k(M, R).\nk(_, end).\n", "k(3, R)", "R=end\nyes 1\n"},
      {"lst(0, X) :- !, alt(X).\nlst(N, X) :- M is N - 1, lst(M, X).\nalt(a). alt(b).\n", "lst(3, X)",
       "X=a\nX=b\nyes 2\n"},
      {"nv(N) :- \\+ N = 0, M is N - 1, nv(M).\nnv(0).\n", "nv(3)", "true\nyes 1\n"},
      {"q(1). q(2).\ng(X) :- q(X).\n", "g(X), X > 1", "X=2\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

TEST(Solve, ArithmeticAndComparisons) {
  static const char kNested[] =
      "chain(0, 1).\nchain(N, 1 + E) :- N > 0, M is N - 1, chain(M, E).\n"
      "sum(N, X) :- chain(N, E), X is E.\n"
      "negated(0, 1).\nnegated(N, -E) :- N > 0, M is N - 1, negated(M, E).\n"
      "negation(N, X) :- negated(N, E), X is E.\n";
  static const Case kCases[] = {
      {"", "X is 7 / 2", "X=3\nyes 1\n"},
      {"", "X is (-7) / 2", "X=-3\nyes 1\n"},
      {"", "X is 7 mod (-2)", "X=1\nyes 1\n"},
      {"", "X is (-7) mod 2", "X=-1\nyes 1\n"},
      {"", "X is 1 + 2 * 3 - 4", "X=3\nyes 1\n"},
      {"", "X is 1 / 0", "error 6\n"},
      {"", "X is 1 mod 0", "error 6\n"},
      {"", "X is a + 1", "error 6\n"},
      {"", "X is Y + 1", "error 6\n"},
      {"", "X is - 3", "X=-3\nyes 1\n"},
      {"", "X is + 3", "X=3\nyes 1\n"},
      {"", "1 + 2 =:= 3", "true\nyes 1\n"},
      {"", "2 >= 3", "no\n"},
      {"", "1 =\\= 2, 1 < 2, 2 > 1, 1 =< 1, 2 >= 2", "true\nyes 1\n"},
      {"", "X = 4, X is 3", "no\n"},
      // 32-bit wrap-around, and the one overflowing division
      {"", "X is 2147483647 + 1", "X=-2147483648\nyes 1\n"},
      {"", "X is -2147483648 - 1", "X=2147483647\nyes 1\n"},
      {"", "X is 65536 * 65536 + 7", "X=7\nyes 1\n"},
      {"", "X is -2147483648 / (-1)", "X=-2147483648\nyes 1\n"},
      {"", "X is -2147483648 mod (-1)", "X=0\nyes 1\n"},
      {"", "X is - (-2147483648)", "X=-2147483648\nyes 1\n"},
      {"", "Y = 5, X is Y - 2 * Y", "Y=5\tX=-5\nyes 1\n"},
      {"", "X is 2147483647 * 2", "X=-2\nyes 1\n"},
      // nesting has no bound (deep_test goes further)
      {kNested, "sum(999, X)", "X=1000\nyes 1\n"},
      {kNested, "sum(5000, X)", "X=5001\nyes 1\n"},
      {kNested, "negation(999, X)", "X=-1\nyes 1\n"},
      {kNested, "negation(5000, X)", "X=1\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

// A comparison whose sides both fail reports the left side's error: the
// right side is not evaluated once the left one failed, in a query and in a
// clause body (where the comparison of two variables is planned when the
// clause is stored).
TEST(Solve, ComparisonsReportTheFirstError) {
  static const struct {
    const char* goal;
    const char* culprit;
  } kCases[] = {
      {"a =:= 1 / 0", "integer or expression required"},
      {"1 / 0 =:= a", "divide by zero"},
      {"X < 1 mod 0", "integer or expression required"},
      {"1 mod 0 > f(x)", "divide by zero"},
      {"X = 1 + X, X >= 1 / 0", "cyclic expression"},
      {"lt(a, 1 / 0)", "integer or expression required"},
      {"lt(2 / 0, a)", "divide by zero"},
      {"X = 1 / 0, \\+ lt(b, X)", "integer or expression required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.goal);
    RunResult r = plrun("lt(A, B) :- A < B.\n", c.goal, true);
    EXPECT_EQ(r.out, "error 6\n");
    EXPECT_EQ(r.err, std::string("<arithmetic error>\n") + c.culprit + "\n");
  }
}

// Depth is bounded by the engine's memory limit, not by the native stack; a
// runaway recursion ends with error 101 and, under LeakSanitizer, leaks
// nothing (a leak report would change the exit code).
TEST(Solve, DepthIsBoundedByTheMemoryLimit) {
  const char* program =
      "count(0) :- !.\ncount(N) :- M is N - 1, count(M).\n"
      "runaway :- runaway, x.\n"
      "nest(0) :- !.\nnest(N) :- M is N - 1, call((nest(M), true)).\n"
      "down(0) :- !.\ndown(N) :- M is N - 1, down(M), true.\n";
  EXPECT_EQ(plrun(program, "count(100000)").out, "true\nyes 1\n");
  EXPECT_EQ(plrun(program, "nest(20000)").out, "true\nyes 1\n");
  auto pl = scratch_path(".pl");
  write_file(pl, program);
  // A last call reuses its caller's record: count(-1) would run through the
  // 32-bit range in constant memory, so the runaways here are not last calls.
  for (const char* goal : {"runaway", "down(-1)", "nest(-1)"}) {
    SCOPED_TRACE(goal);
    RunResult r = run_command(plrun_path() + " -m 16 -c " + shell_quote(pl.string()) + " " + shell_quote(goal));
    EXPECT_EQ(r.out, "error 101\n");
    EXPECT_EQ(r.exit_code, 1);
  }
  std::filesystem::remove(pl);
}

TEST(Solve, CyclicTermsAreWrittenAndEvaluatedSafely) {
  // Unification has no occurs check; writing and evaluating such a term
  // ends. A compound term met again inside itself is written "...": a
  // cycle through two arguments written out to the depth cut would be
  // 2^1000 texts long.
  static const Case kCases[] = {
      {"", "X = [a|X]", "X=[a|...]\nyes 1\n"},
      {"", "X = [a, b, c|X]", "X=[a,b,c,a,b,c|...]\nyes 1\n"},
      {"", "X = f(X)", "X=f(...)\nyes 1\n"},
      {"", "X = g(X, a), write(X), nl, fail", "g(...,a)\nno\n"},
      {"", "X = f(Y), Y = g(X, X), write(X), nl, fail", "f(g(...,...))\nno\n"},
      {"", "X = [Y|Z], Z = [a|Y], Y = f(X), write(X), nl, fail", "[f(...),a|f(...)]\nno\n"},
      {"", "X = X + 1", "X=...+1\nyes 1\n"},
      {"", "X = X + 1, Y is X", "error 6\n"},
      {"", "X = f(X), assert(p(X))", "error 8\n"},
      {"", "X = g(X, a), assert(p(X))", "error 8\n"},
      {"", "X = [1, 2, 3], assert(p(X)), p(Y)", "X=[1,2,3]\tY=[1,2,3]\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
  // A term nested deeper than 1000 levels is cut there.
  std::string nested = plrun("df(0, z) :- !.\ndf(N, f(T)) :- M is N - 1, df(M, T).\n", "df(1100, T)").out;
  EXPECT_EQ(nested, "T=" + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "f(";
    s += "...";
    for (int i = 0; i < 1000; ++i) s += ")";
    return s;
  }() + "\nyes 1\n");
}

TEST(Solve, DatabaseAndTermBuiltins) {
  static const Case kCases[] = {
      {"", "assert(f(1)), assertz(f(2)), asserta(f(0)), f(X)", "X=0\nX=1\nX=2\nyes 3\n"},
      {"", "assert((g(X) :- X = 1)), g(Y), X = x", "X=x\tY=1\nyes 1\n"},
      {"", "assert(X)", "error 4\n"},
      {"", "assert(3)", "error 4\n"},
      {"", "assert(atom(x))", "error 8\n"},
      // a clause of more than 100 variables is refused, not overflowed
      {"", "\\+ \\+ (functor(T, f, 100), assert(g(T)))", "T=_0\nyes 1\n"},
      {"", "functor(T, f, 101), assert(g(T))", "error 8\n"},
      {"", "assert(h(1)), assert(h(2)), retract(h(1)), h(X)", "X=2\nyes 1\n"},
      {"r(X) :- X = 1.\n", "retract(r(X))", "no\n"},
      {"r(X) :- X = 1.\n", "retract((r(X) :- B)), r(Y)", "no\n"},
      {"", "functor(f(a, b), N, A)", "N=f\tA=2\nyes 1\n"},
      {"", "functor(X, foo, 2), X = foo(1, 2)", "X=foo(1,2)\nyes 1\n"},
      {"", "functor(X, 3, 0)", "X=3\nyes 1\n"},
      {"", "functor(X, 3, 1)", "error 4\n"},
      {"", "functor(X, Y, 2)", "error 4\n"},
      {"", "functor(X, f, -1)", "error 4\n"},
      {"", "arg(2, f(a, b), X)", "X=b\nyes 1\n"},
      {"", "arg(0, foo(a), X)", "no\n"},
      {"", "arg(1, foo, X)", "no\n"},
      {"", "X =.. [foo]", "X=foo\nyes 1\n"},
      {"", "X =.. [3]", "X=3\nyes 1\n"},
      {"", "X =.. [3, a]", "no\n"},
      {"", "X =.. []", "no\n"},
      {"", "X =.. [f | T]", "no\n"},
      {"", "foo(a, B) =.. L, B = 1", "B=1\tL=[foo,a,1]\nyes 1\n"},
      {"", "X =.. [g, 1, [2]]", "X=g(1,[2])\nyes 1\n"},
      {"", "var(_), nonvar(a), atom(a), integer(1), number(1), atomic(1)", "true\nyes 1\n"},
      {"", "nonvar(_)", "no\n"},
      {"", "atomic(foo(1))", "no\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
}

TEST(Solve, ConsultAndDirectives) {
  static const Case kCases[] = {
      {"p(1). p(2). q(X) :- p(X).\n", "q(X)", "X=1\nX=2\nyes 2\n"},
      {"p(1).\n:- assert(r(1)).\n:- r(X), assert(s(X)).\n:- fail.\n", "s(X)", "X=1\nyes 1\n"},
  };
  run_cases(std::begin(kCases), std::end(kCases));
  // A clause for a builtin or a syntax error stops the consult: exit code 2.
  EXPECT_EQ(plrun("p(1).\natom(x).\n", "true").exit_code, 2);
  EXPECT_EQ(plrun("p(1).\np(2).\np(3 ? ).\n", "true").exit_code, 2);
  // ... also when the broken clause is the file's last and no full stop follows.
  EXPECT_EQ(plrun("p(1).\np(3 ? 4)\n", "true").exit_code, 2);
  EXPECT_EQ(plrun("p(1).\np(2\n", "true").exit_code, 2);
  EXPECT_EQ(plrun_file("/nonexistent/file.pl", "true").exit_code, 2);
  // consult/1 from a goal: clauses before an error stay.
  auto pl = scratch_path(".pl");
  write_file(pl, "t(1).\nt(2).\nt(3 ? 4).\n");
  EXPECT_EQ(plrun("", "consult('" + pl.string() + "')").out, "error 1\n");
  EXPECT_EQ(plrun("", "(consult('" + pl.string() + "') ; true), t(X)").out, "error 1\n");
  std::filesystem::remove(pl);
  EXPECT_EQ(plrun("", "consult(X)").out, "error 4\n");
  EXPECT_EQ(plrun("", "consult('/nonexistent.pl')").out, "error 5\n");
}

// The culprit of a syntax error is the line the skip to the next full stop
// ended on; when the file ends first, the line of the error, as far as the
// file holds it.
TEST(Solve, SyntaxErrorCulprits) {
  static const struct {
    const char* program;
    const char* culprit;
  } kCases[] = {
      {"ok.\nbad(. more\nx.\n", "<parse error>\nx."},
      {"ok.\np(a ? b). q.\n", "<scan error>\np(a ? b)."},
      {"ok.\nbad(.\n", "<parse error>\nbad(."},
      {"ok.\nbad(.", "<parse error>\nbad(."},
      {"ok.\nbad(.\n\n% the end\n\n", "<parse error>\nbad(."},
      {"ok.\np(a ? b\n\n", "<scan error>\np(a ? b"},
      {"ok.\np :- q,\n", "<parse error>\np :- q,"},
      {"ok.\np :- q,\n  r\n\n", "<parse error>\n  r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    RunResult r = plrun(c.program, "true", true);
    EXPECT_EQ(r.exit_code, 2);
    const std::string first = "plrun: cannot consult ";
    ASSERT_EQ(r.err.compare(0, first.size(), first), 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), std::string(c.culprit) + "\n");
  }
}

}  // namespace
