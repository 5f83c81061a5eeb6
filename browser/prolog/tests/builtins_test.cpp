// The builtin catalogue, driven end to end through plrun: each row is a
// program, a goal and the exact output, which shows every solution, the
// number of solutions, a quiet failure ("no") or the error code raised.
#include <gtest/gtest.h>

#include <iterator>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

struct Case {
  const char* program;
  const char* goal;
  const char* expected;
};

template <std::size_t N>
void run_cases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " ?- " + c.goal);
    EXPECT_EQ(plrun(c.program, c.goal).out, c.expected);
  }
}

TEST(Catalogue, DatabaseGroup) {
  static const Case kCases[] = {
      {"p(1).\nq :- p(X), !.\n", "listing", "p(1).\nq :- p(_0),!.\ntrue\nyes 1\n"},
      {":- db_ext(t/1).\nt(a). t(b).\n", "retract(t(X)), t(Y)", "X=a\tY=b\nyes 1\n"},
      // Integers computed while solving select clauses and indexed tuples
      // by value, and are kept when asserted.
      {"f(1, one). f(2, two). f(3, three).\n", "N is 1 + 1, f(N, X)", "N=2\tX=two\nyes 1\n"},
      {":- db_ext(t/2).\n:- db_index(t/2, 1).\nt(3, a). t(4, b). t(3, c).\n", "K is 1 + 2, t(K, X)",
       "K=3\tX=a\nK=3\tX=c\nyes 2\n"},
      {"", "N is 6 * 7, assertz(n(N)), M is N - 1, n(X)", "N=42\tM=41\tX=42\nyes 1\n"},
      {":- db_ext(t/1).\nt(a). t(b).\n", "clause(t(X), B)", "X=a\tB=true\nX=b\tB=true\nyes 2\n"},
      {":- db_ext(t/1).\nt(a).\n", "assert((t(b) :- fail)), t(X)", "X=a\nX=b\nyes 2\n"},
      {"", "asserta(p(2)), asserta(p(1)), p(X)", "X=1\nX=2\nyes 2\n"},
      {"", "assert(X)", "error 4\n"},
      {"", "assert(3)", "error 4\n"},
      {"", "assert(foo(1)), fail ; foo(X)", "X=1\nyes 1\n"},
      {"", "assertz(p(1)), assertz((p(X) :- X = 2)), p(Y)", "X=_0\tY=1\nX=_0\tY=2\nyes 2\n"},
      {"", "assert((write(x) :- true))", "error 8\n"},
      {"p(1).\np(2).\nq(x) :- true.\n", "retract(p(X))", "X=1\nX=2\nyes 2\n"},
      {"p(1).\np(2).\n", "retract(p(X)), fail ; p(Y)", "no\n"},
      {"p(X) :- X = 1.\n", "retract(p(X))", "no\n"},
      {"p(1).\n", "retract((p(X) :- true))", "no\n"},
      {"p(X) :- X = 1.\n", "retract((p(X) :- Y))", "X=_4\tY=_4=1\nyes 1\n"},
      {"", "retract(3)", "error 4\n"},
      {"", "retractall(p(_))", "true\nyes 1\n"},
      {"p(1).\np(X) :- X = 2.\n", "retractall(p(_)), count(p(_), N)", "N=0\nyes 1\n"},
      {"", "retractall(3)", "error 4\n"},
      {"p(1).\np(2).\n", "abolish(p, 1), count(p(_), N)", "N=0\nyes 1\n"},
      {"", "abolish(p, x)", "error 4\n"},
      {"", "db_ext(t/1), assert(t(1)), abolish(t, 1), assert(t(2)), t(X), arity(t, A)", "X=2\tA=1\nyes 1\n"},
      {"p(1).\np(X) :- q(X).\n", "clause(p(A), B)", "A=1\tB=true\nA=_5\tB=q(_5)\nyes 2\n"},
      {"", "clause(write(_), B)", "no\n"},
      {"", "clause(3, B)", "error 4\n"},
      {"", "clause(nothing(_), B)", "no\n"},
      {"", "consult(3)", "error 4\n"},
      {"", "consult('/nonexistent/file.pl')", "error 5\n"},
      {"", "reconsult(X)", "error 4\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, TermGroup) {
  static const Case kCases[] = {
      {"", "X = f(Y), Y = a", "X=f(a)\tY=a\nyes 1\n"},
      {"", "f(X, b) = f(a, X)", "no\n"},
      {"", "var(_)", "true\nyes 1\n"},
      {"", "nonvar(_)", "no\n"},
      {"", "atom(foo), atom([]), \\+ atom(1), \\+ atom(f(x))", "true\nyes 1\n"},
      {"", "integer(3), number(-2), \\+ integer(a)", "true\nyes 1\n"},
      {"", "atomic(foo(1))", "no\n"},
      {"", "atomic(a), atomic(1)", "true\nyes 1\n"},
      {"", "functor(foo(a, b), N, A)", "N=foo\tA=2\nyes 1\n"},
      {"", "functor(X, foo, 2)", "X=foo(_4,_5)\nyes 1\n"},
      {"", "functor(X, 3, 0)", "X=3\nyes 1\n"},
      {"", "functor(X, 3, 1)", "error 4\n"},
      {"", "functor(X, Y, 2)", "error 4\n"},
      {"", "functor(foo, N, A)", "N=foo\tA=0\nyes 1\n"},
      {"", "arg(2, f(a, b), X)", "X=b\nyes 1\n"},
      {"", "arg(0, foo(a), X)", "no\n"},
      {"", "arg(1, foo, X)", "no\n"},
      {"", "foo(a, B) =.. L", "B=_0\tL=[foo,a,_0]\nyes 1\n"},
      {"", "X =.. [3]", "X=3\nyes 1\n"},
      {"", "X =.. [3, a]", "no\n"},
      {"", "X =.. []", "no\n"},
      {"", "X =.. [f | T]", "no\n"},
      {"", "X =.. [f, a, b]", "X=f(a,b)\nyes 1\n"},
      {"", "name(X, [])", "error 3\n"},
      {"", "name(X, [97, 98, 99])", "X=abc\nyes 1\n"},
      {"", "name(-12, L)", "L=[45,49,50]\nyes 1\n"},
      {"", "name(X, Y)", "error 3\n"},
      {"", "name(X, [49, 50]), atom(X)", "X=12\nyes 1\n"},
      {"", "atom_char(abc, L)", "L=[97,98,99]\nyes 1\n"},
      {"", "atom_char(X, [97, 98])", "X=ab\nyes 1\n"},
      {"", "atom_char(12, [49, 50])", "no\n"},
      {"", "number_char(X, [49, 50, 120])", "X=12\nyes 1\n"},
      {"", "number_char(X, [120])", "X=0\nyes 1\n"},
      {"", "number_char(X, [32, 45, 55])", "X=-7\nyes 1\n"},
      {"", "number_char(12, L)", "L=[49,50]\nyes 1\n"},
      {"", "number_char(ab, [97, 98])", "no\n"},
      {"", "identifier(X), identifier(Y)", "X=0\tY=1\nyes 1\n"},
      {"", "arity(listing, A)", "A=1\nA=0\nyes 2\n"},
      {"p(1).\np(1, 2).\n", "arity(p, A)", "A=2\nA=1\nyes 2\n"},
      {"p(1).\np(1, 2).\n", "arity(p, 2)", "true\nyes 1\n"},
      // The first entry found ends the enumeration when its arity does not unify.
      {"p(1, 2).\np(1).\n", "arity(p, 2)", "no\n"},
      // Builtins, then stored tables, then clause predicates.
      {":- db_ext(q/1).\nq(1, 2).\n", "arity(q, A)", "A=1\nA=2\nyes 2\n"},
      {"", "arity(3, A)", "error 4\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, StoredTableGroup) {
  static const Case kCases[] = {
      {"", "db_ext(p/2), db_ext(p/2)", "no\n"},
      {"", "db_ext(p/2)", "true\nyes 1\n"},
      {"", "db_ext(assert/1)", "no\n"},
      {"p(1).\n", "db_ext(p/1)", "no\n"},
      {"", "db_ext(foo)", "error 4\n"},
      {"", "db_ext(X)", "error 4\n"},
      {"", "db_define(p/3, [1, 3], 97), assert(p(a, b, c)), assert(p(d, e, f)), p(X, Y, f)", "X=d\tY=e\nyes 1\n"},
      {"", "db_define(p/2, [3])", "no\n"},
      {"", "db_define(p/2, [3]) ; db_ext(p/2)", "no\n"},
      {"", "db_index(p/2, 1)", "no\n"},
      {"", "db_ext(p/2), assert(p(a, b)), db_index(p/2, 1)", "no\n"},
      {"", "db_ext(p/2), db_index(p/2, 1), db_size(p/2, 10)", "no\n"},
      {"", "db_ext(p/2), db_size(p/2, 0)", "no\n"},
      {"", "db_ext(p/2), db_size(p/2, 10)", "true\nyes 1\n"},
      {"", "db_size(p/2, x)", "error 4\n"},
      {"", "db_index(foo, 1)", "error 4\n"},
      {"", "db_define(p/1, foo)", "true\nyes 1\n"},
      // A compound of one argument ends the walk of the positions with a
      // failure: it has no rest. The indexes made before it stay.
      {"", "db_define(p/2, f(1))", "no\n"},
      {"", "db_define(p/2, g(1), 7)", "no\n"},
      {"", "db_define(p/2, [1|f(2)])", "no\n"},
      {"", "(db_define(p/2, [1|f(2)]) ; true), \\+ db_index(p/2, 1), \\+ db_index(p/2, 2)", "true\nyes 1\n"},
      {"", "(db_define(p/2, g(1), 7) ; true), \\+ db_index(p/2, 1), db_index(p/2, 2)", "true\nyes 1\n"},
      {"", "db_define(p/2, f(1, [], x)), \\+ db_index(p/2, 1), db_index(p/2, 2)", "true\nyes 1\n"},
      // As a directive of a consulted file: the file is read to its end.
      {":- db_define(p/2, [1|f(2)]).\nq(1).\n", "q(X), \\+ db_index(p/2, 2)", "X=1\nyes 1\n"},
      {"", "db_define(foo, [1])", "no\n"},
      {"", "db_define(p/1, [1], x)", "no\n"},
      {"", "db_ext(p/(-1))", "no\n"},
      {"", "db_ext(p/2000000000)", "no\n"},
      {"", "db_ext(p/1), db_size(p/1, 2000000000)", "no\n"},
      {"", "db_ext(p/1), assert(p(X))", "error 8\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, InputOutputGroup) {
  static const Case kCases[] = {
      {"", "assert(q(a)), read(X)", "X=end_of_file\nyes 1\n"},
      {"", "write(a+b), write(' '), write(foo(a+b)), nl", "(a+b) foo(a+b)\ntrue\nyes 1\n"},
      {"", "writeq('A b'), write(' '), write('A b'), nl", "'A b' A b\ntrue\nyes 1\n"},
      {"", "nl", "\ntrue\nyes 1\n"},
      {"", "listing(f(x))", "error 4\n"},
      {"", "listing(3)", "true\nyes 1\n"},
      // write/1 (which encloses an operator at the top) and the answers show
      // each operand at its operator's precedence and negative numbers bare;
      // listing writes what reads back.
      {"p(1 - (2 - 3)).\np((1 - 2) - 3).\np(2 * (-3)).\np(- (- 1)).\np(-1).\n",
       "p(X), write(X), nl, fail ; listing(p)",
       "(1-2-3)\n(1-2-3)\n(2*-3)\n(- - 1)\n-1\np(1-(2-3)).\np(1-2-3).\np(2*(-3)).\np(- (- 1)).\np(-1).\n"
       "X=_0\nyes 1\n"},
      {"", "X = f(1 - (-1)), write(-1), nl", "-1\nX=f(1--1)\nyes 1\n"},

      {"", "seeing(F), telling(G)", "F=user_input\tG=user_output\nyes 1\n"},
      {"", "seeing(g)", "no\n"},
      {"", "seeing(f(x))", "error 4\n"},
      {"", "telling(3)", "error 4\n"},
      {"", "seen, told", "true\nyes 1\n"},
      {"", "see(3)", "error 4\n"},
      {"", "tell(X)", "error 4\n"},
      {"", "see('/nonexistent/dir/f')", "error 5\n"},
      {"", "tell('/nonexistent/dir/f')", "error 5\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, PathAndFileGroup) {
  static const Case kCases[] = {
      {"", "divpath('a/b/c', D, F)", "D=a/b\tF=c\nyes 1\n"},
      {"", "divpath('/x', D, F)", "D=/\tF=x\nyes 1\n"},
      {"", "divpath(abc, D, F)", "no\n"},
      {"", "divpath('abc/', D, F)", "no\n"},
      {"", "divpath('a\\b', D, F)", "D=a\tF=b\nyes 1\n"},
      {"", "divpath(P, '/', x)", "P=/x\nyes 1\n"},
      {"", "divpath(P, a, b)", "P=a/b\nyes 1\n"},
      {"", "divpath(P, '', x)", "P=/x\nyes 1\n"},
      {"", "divpath(P, '', '')", "no\n"},
      {"", "divpath(P, D, F)", "error 4\n"},
      {"", "divpath(3, D, F)", "error 4\n"},
      {"", "divpath('a/b', a, F)", "F=b\nyes 1\n"},
      {"", "filemodtime(nofile, T)", "no\n"},
      {"", "filemodtime(3, T)", "error 4\n"},
      {"", "dir(3, N, P)", "error 4\n"},
      {"", "dir('/nonexistent/*', N, P)", "no\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, AggregationGroup) {
  static const Case kCases[] = {
      {"p(1, a).\np(2, a).\np(3, b).\n", "group(X, p(_, X))", "X=a\nX=b\nyes 2\n"},
      {"p(ab).\np(a).\n", "group(X, p(X))", "X=ab\nX=a\nyes 2\n"},
      // A head variable met by the template's free variable is a new
      // variable per clause: both unbound solutions count.
      {"p(Y) :- true.\np(Y).\np(a).\nq(Z) :- p(Z).\nt(N) :- count(group(X, q(X)), N).\n", "t(N)", "N=3\nyes 1\n"},
      {"", "group(T, 3)", "error 4\n"},
      {"", "group(T, X)", "error 4\n"},
      {"p(1, a).\np(2, a).\np(3, b).\n", "count(p(_, _), N)", "N=3\nyes 1\n"},
      {"", "count(nofacts(_), N)", "N=0\nyes 1\n"},
      {"", "count(X, N)", "error 4\n"},
      {"", "count(fail, 1)", "no\n"},
      // An error inside the counted goal: the solutions before it are
      // counted and the error stays, for the goals after count/2 too.
      {"", "count((X = 1 ; X is a + 1), N)", "X=_0\tN=1\nerror 6\n"},
      {"", "count((X = 1 ; X is a + 1), N) ; true", "error 6\n"},
      {"", "count((X = 1 ; X is a + 1), N), write(N)", "error 6\n"},
      {"", "count((X = 1 ; X is a + 1), 5) ; write(other)", "error 6\n"},
      {"", "is_included(b, [a, b, c])", "true\nyes 1\n"},
      {"", "is_included(b, [a, X])", "no\n"},
      {"", "is_included(2, [1, 2])", "true\nyes 1\n"},
      {"", "is_included(f(1), [f(1)])", "no\n"},
      {"", "is_included(a, foo)", "no\n"},
      {"", "is_included(a, g(a))", "true\nyes 1\n"},
      {"", "L = [a | L], is_included(b, L)", "no\n"},
  };
  run_cases(kCases);
}

TEST(Catalogue, MatchingGroup) {
  static const Case kCases[] = {
      {"", "wildcard_match('x.cpp', '*.c')", "true\nyes 1\n"},
      {"", "wildcard_match('a.c.bak', '*.c')", "true\nyes 1\n"},
      {"", "wildcard_match(abc, 'a?c')", "no\n"},
      {"", "wildcard_match(abc, X)", "error 4\n"},
      {"", "wildcard_match(3, '*')", "error 4\n"},
      {"", "regexp_match(abc, '^b')", "no\n"},
      {"", "regexp_match(abc, b)", "true\nyes 1\n"},
      {"", "regexp_match(abc, 'c$')", "true\nyes 1\n"},
      {"", "regexp_match(x, '')", "no\n"},
      {"", "regexp_match(aaa, 'a\\{2\\}')", "true\nyes 1\n"},
      {"", "regexp_match(abab, '\\(ab\\)\\1')", "true\nyes 1\n"},
      // A group never closed matches as if it were not there; a close
      // without its group does not compile, and the match fails.
      {"", "regexp_match(xaby, '\\(ab')", "true\nyes 1\n"},
      {"", "regexp_match(xaby, 'a\\(b\\(y')", "true\nyes 1\n"},
      {"", "regexp_match(xaby, '\\(a\\)\\1\\(b')", "no\n"},
      {"", "regexp_match(xaaby, '\\(a\\)\\1\\(b')", "true\nyes 1\n"},
      {"", "regexp_match(xaby, 'a\\(b\\(y\\)\\)')", "no\n"},
      {"", "regexp_match(xaby, 'ab\\)')", "no\n"},
      {"", "regexp_match('a]', '[]a]*')", "true\nyes 1\n"},
      {"", "regexp_match(X, a)", "error 4\n"},
      {"", "concat(ab, 12, X)", "X=ab12\nyes 1\n"},
      {"", "concat(1, 2, X), atom(X)", "X=12\nyes 1\n"},
      {"", "concat(X, b, ab)", "no\n"},
      {"", "concat(a, f(x), X)", "no\n"},
      {"", "concat(a, b, ab)", "true\nyes 1\n"},
  };
  run_cases(kCases);  // The longest expression of characters alone that the 4096-byte program
  // holds (2047 and the end code), and one more.
  for (int n : {2047, 2048}) {
    const std::string a(static_cast<std::size_t>(n), 'a');
    EXPECT_EQ(plrun("", "regexp_match('x" + a + "', '" + a + "')").out, n == 2047 ? "true\nyes 1\n" : "no\n") << n;
  }
}

// listing(Name/Arity) lists that arity whatever it is; listing(Name) the
// arities below 1000.
TEST(Catalogue, ListingOfOneArity) {
  const std::string program =
      "mk(0, []) :- !.\nmk(N, [a|T]) :- M is N - 1, mk(M, T).\n"
      "add :- mk(1000, L), T =.. [p|L], assert(T).\n";
  std::string fact = "p(a";
  for (int i = 1; i < 1000; ++i) fact += ",a";
  fact += ").\n";
  EXPECT_EQ(plrun(program, "add, listing(p), write(x), nl, listing(p/(-1)), write(y), nl, listing(p/1000)").out,
            "x\ny\n" + fact + "true\nyes 1\n");
}

// A code list gives at most 10000 characters.
TEST(Catalogue, CodeListLimit) {
  const std::string program = "long('" + std::string(10000, 'a') + "').\n" +
                              "fits :- long(A), atom_char(A, L), name(B, L), B = A.\n" +
                              "too_long :- long(A), atom_char(A, L), name(_, [97|L]).\n";
  EXPECT_EQ(plrun(program, "fits").out, "true\nyes 1\n");
  EXPECT_EQ(plrun(program, "too_long").out, "error 3\n");
  // Codes after a 0, which ends the text, count too.
  EXPECT_EQ(plrun(program, "long(A), atom_char(A, L), name(_, [0|L])").out, "error 3\n");
  EXPECT_EQ(plrun(program, "name(X, [97, 0, 98])").out, "X=a\nyes 1\n");
}

// Solutions whose templates print alike only in a long first part are kept.
TEST(Catalogue, GroupComparesWholeTexts) {
  const std::string common(5000, 'a');
  const std::string program = "p(" + common + "1).\np(" + common + "2).\np(" + common + "1).\n";
  EXPECT_EQ(plrun(program, "group(X, p(X)), write(found), nl, fail").out, "found\nfound\nno\n");
}

// group/2 tells solutions apart by their whole texts, at any depth: terms
// that agree to a depth of 1000 and more are no duplicates. Where SWI-Prolog
// has the same answer (distinct/2 on terms whose texts differ as the terms
// do), it is asked too. A cyclic term's text never ends: two are the same
// exactly when their endless texts are.
TEST(Catalogue, GroupComparesWholeTextsAtAnyDepth) {
  const std::string program =
      "df(0, z) :- !.\ndf(N, f(T)) :- M is N - 1, df(M, T).\n"
      "dl(0, L, L) :- !.\ndl(N, L, g(T, x)) :- M is N - 1, dl(M, L, T).\n"
      "ll(0, L, [L]) :- !.\nll(N, L, [1|T]) :- M is N - 1, ll(M, L, T).\n"
      "two(T, U, N) :- count(group(X, (X = T ; X = U)), N).\n"
      "first(N, M, C) :- df(N, T), df(M, U), two(T, U, C).\n"
      "firsts(N, A, B, C) :- dl(N, A, T), dl(N, B, U), two(T, U, C).\n"
      "long(N, A, B, C) :- ll(N, A, T), ll(N, B, U), two(T, U, C).\n"
      "mk(0, X, X) :- !.\nmk(N, X, f(T)) :- M is N - 1, mk(M, X, T).\n";
  static const struct {
    const char* goal;
    const char* count;  // solutions of the group
    bool common;  // SWI-Prolog answers the same
  } kCases[] = {
      {"first(1100, 1200, N)", "2", true},
      {"first(1100, 1100, N)", "1", true},
      {"firsts(1500, a, b, N)", "2", true},
      {"firsts(1500, a, a, N)", "1", true},
      {"firsts(100000, a, b, N)", "2", true},
      {"long(100000, a, b, N)", "2", true},
      // Texts, not terms: an atom and an integer, or two nestings of an
      // operator, that print alike are one solution.
      {"two('1', 1, N)", "1", false},
      {"two(1-(2-3), (1-2)-3, N)", "1", false},
      // Cycles: f(f(f(... once and twice round is one text; a cycle that
      // differs only past a depth of 1000 is another.
      {"X = f(X), Y = f(f(Y)), two(X, Y, N)", "1", false},
      {"mk(1500, X, X0), X = X0, mk(1499, G, Y), G = g(Y), two(X, Y, N)", "2", false},
      {"X = [a,b|X], Y = [a,b,a,b|Y], two(X, Y, N)", "1", false},
      {"X = [a,b|X], Y = [b,a|Y], two(X, Y, N)", "2", false},
      {"X = [a|Y], Y = [b,a|Y], Z = [a,b|Z], two(X, Z, N)", "1", false},
      {"X = X + 1, Y = Y + 1 + 1, two(X, Y, N)", "1", false},
  };
  auto swi = scratch_path(".pl");
  write_file(swi, "count(G, N) :- aggregate_all(count, G, N).\ngroup(T, G) :- distinct(T, G).\n" + program);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.goal);
    // The count only: the bindings are long.
    const std::string goal = std::string(c.goal) + ", write(N), nl, fail";
    const std::string expected = std::string(c.count) + "\nno\n";
    EXPECT_EQ(plrun(program, goal).out, expected);
    if (c.common && have_swipl()) {
      EXPECT_EQ(swipl_file(swi.string(), goal).out, expected);
    }
  }
  std::filesystem::remove(swi);
}

}  // namespace
