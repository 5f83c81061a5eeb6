#!/usr/bin/env python3
"""The engine's own builtins (those whose meaning is the dialect's, not a
peer's) given every class of value at every argument place, beside a model of
their documented answers.

  divpath/3, concat/3, is_included/2, wildcard_match/2, regexp_match/2:
      every combination of the values below (unbound, atoms of the kinds
      that matter to them, integers, a compound, a list);
  is/2 and the comparisons: 32-bit expressions, operations chosen by the
      first character of the name, the error culprits' cases;
  arity/2, identifier/1, count/2, group/2: sequences that record (assert,
      declare a table, draw an identifier) and then read.

Each goal runs in a process of its own (plrun -e); its solutions, "no" or
"error N" must be those of the model.

  dialect_values.py --plrun PATH [--jobs J] [--slice]

Prints the number of goals, the differences and the time; exit status 1 when
any goal differs.
"""
import argparse
import concurrent.futures
import itertools
import os
import re
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------------------
# Values: ("var",), ("atom", name), ("int", n), ("cmp", text, kind).

VAR = ("var",)


def atom(name):
    return ("atom", name)


def num(n):
    return ("int", n)


COMPOUND = ("cmp", "f(a)")
LIST = ("cmp", "[a, b]")


def quote(name):
    if re.fullmatch(r"[a-z][A-Za-z0-9_]*", name):
        return name
    return "'" + name.replace("\\", "\\\\").replace("'", "\\'") + "'"


def source(v, var_name):
    if v[0] == "var":
        return var_name
    if v[0] == "atom":
        return quote(v[1])
    if v[0] == "int":
        return "(%d)" % v[1] if v[1] < 0 else str(v[1])
    return v[1]


class Answer:
    """The expected answer of one goal: its solution lines and its end."""

    def __init__(self, lines=(), end=None):
        self.lines = list(lines)
        self.end = end or ("yes %d" % len(self.lines) if self.lines else "no")

    def text(self):
        return "".join(line + "\n" for line in self.lines) + self.end + "\n"


NO = Answer()


def error(code):
    return Answer(end="error %d" % code)


def unify_atom(v, name, bindings, var_name):
    """Unify the value at a place with an atom made by the builtin."""
    if v[0] == "var":
        bindings.append("%s=%s" % (var_name, name))
        return True
    return v == ("atom", name)


def solution(bindings):
    return Answer(["\t".join(bindings) if bindings else "true"])


# ---------------------------------------------------------------------------
# divpath/3


def divpath(p, d, f):
    if p[0] == "atom":
        text = p[1]
        if len(text) > 1024 or "/" not in text:
            return NO
        cut = text.rindex("/")
        file = text[cut + 1:]
        if not file:
            return NO
        directory = text[:cut] or "/"
        b = []
        if unify_atom(d, directory, b, "D") and unify_atom(f, file, b, "F"):
            return solution(b)
        return NO
    if p[0] == "var":
        if d[0] != "atom" or f[0] != "atom":
            return error(4)
        # "longer than 1024 together", tested on the sum less one taken as
        # unsigned, so two empty texts count as too long as well
        if (len(d[1]) + len(f[1]) - 1) % (1 << 32) >= 1024:
            return NO
        joined = "/" + f[1] if d[1] == "/" else d[1] + "/" + f[1]
        return solution(["P=" + joined])
    return error(4)


# concat/3


def text_of(v):
    if v[0] == "atom":
        return v[1] if len(v[1]) <= 9999 else None
    if v[0] == "int":
        return "%d" % v[1]
    return None


def concat(a, b, c):
    ta, tb = text_of(a), text_of(b)
    if ta is None or tb is None or len(ta) + len(tb) > 9999:
        return NO
    bind = []
    if unify_atom(c, ta + tb, bind, "C"):
        return solution(bind)
    return NO


# is_included/2: the list is walked through the second argument of every
# compound cell, whatever its name.


def is_included(x, lst):
    if x[0] not in ("atom", "int") or lst[0] != "cmp":
        return NO
    for element in LIST_ELEMENTS[lst[1]]:
        if element == x:
            return solution([])
    return NO


LIST_ELEMENTS = {
    "f(a)": [atom("a")],
    "[a, b]": [atom("a"), atom("b")],
    "g(b, [a])": [atom("b"), atom("a")],
    "[_, b]": [VAR, atom("b")],
    "'.'(c, d)": [atom("c")],
}


# wildcard_match/2 and regexp_match/2: a small basic regular expression
# matcher for the subset the values use (literals, ".", "*", "[...]",
# "^" first, "$" last), searching the text for a match anywhere.


def bre_to_python(expr):
    if expr == "":
        return None  # an empty expression does not compile
    out = []
    i = 0
    if expr.startswith("^"):
        out.append("^")
        i = 1
    while i < len(expr):
        c = expr[i]
        if c == ".":
            out.append(".")
        elif c == "*" and out and out[-1] != "^":
            out.append("*")
        elif c == "$" and i == len(expr) - 1:
            out.append("$")
        elif c == "[":
            j = expr.index("]", i + 2)
            out.append("[" + expr[i + 1:j].replace("\\", "\\\\") + "]")
            i = j
        elif c == "\\" and i + 1 < len(expr):
            i += 1
            out.append(re.escape(expr[i]))
        else:
            out.append(re.escape(c))
        i += 1
    return "".join(out)


def wildcard_to_bre(pattern):
    return "".join({"*": ".*", ".": "\\.", "\\": "\\\\"}.get(c, c) for c in pattern)


def regexp(t, r, convert):
    if t[0] != "atom" or r[0] != "atom":
        return error(4)
    expr = bre_to_python(convert(r[1]))
    if expr is None or not re.search(expr, t[1], re.S):
        return NO
    return solution([])


# ---------------------------------------------------------------------------
# Arithmetic: 32-bit, the operation chosen by the first character.


def wrap(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


ARITH = [
    # (expression text, value or error culprit)
    ("7 / 2", 3), ("(-7) / 2", -3), ("7 mod (-2)", 1), ("(-7) mod 2", -1),
    ("1 / 0", "E"), ("1 mod 0", "E"), ("a + 1", "E"), ("Y + 1", "E"),
    ("- 3", -3), ("+ 3", 3), ("2147483647 + 1", wrap(2147483648)),
    ("(-2147483647 - 1) / (-1)", -2147483648), ("(-2147483647 - 1) mod (-1)", 0),
    ("-2147483647 - 2", wrap(-2147483649)), ("65536 * 65536", 0),
    ("46341 * 46341", wrap(46341 * 46341)), ("- (-2147483647 - 1)", wrap(2147483648)),
    ("'**'(2, 3)", 6), ("'//'(7, 2)", 3), ("'-x'(5)", -5), ("'+z'(1, 2)", 3),
    ("'modx'(7, 2)", "E"), ("max(1, 2)", "E"), ("'*'(3)", "E"), ("'/'(3)", "E"),
    ("f(1)", "E"), ("[1]", "E"), ("_", "E"), ("3 + (1 / 0)", "E"), ("(1 / 0) + a", "E"),
    ("17 mod 5 * 2 - (-3)", 7), ("100 / 7 / 2", 7), ("'-'(5, 7)", -2),
]

COMPARE = [("=:=", lambda a, b: a == b), ("=\\=", lambda a, b: a != b), ("<", lambda a, b: a < b),
           (">", lambda a, b: a > b), ("=<", lambda a, b: a <= b), (">=", lambda a, b: a >= b)]
COMPARE_OPERANDS = [("1 + 2", 3), ("3", 3), ("2147483647 + 1", -2147483648), ("0 - 4", -4),
                    ("a", "E"), ("Z", "E")]


def arith_goals():
    goals = []
    for text, value in ARITH:
        if value == "E":
            goals.append(("X is %s" % text, error(6)))
        else:
            goals.append(("X is %s" % text, solution(["X=%d" % value])))
        # is/2 whose result does not unify fails without an error
        if value != "E" and value < 2147483647:
            goals.append(("%d is %s" % (value + 1, text) if value + 1 >= 0
                          else "(%d) is %s" % (value + 1, text), NO))
    for (op, holds), (ta, va), (tb, vb) in itertools.product(COMPARE, COMPARE_OPERANDS, COMPARE_OPERANDS):
        if "E" in (va, vb):
            goals.append(("%s %s %s" % (ta, op, tb), error(6)))
        else:
            goals.append(("%s %s %s" % (ta, op, tb), solution([]) if holds(va, vb) else NO))
    return goals


# ---------------------------------------------------------------------------
# Sequences that record and then read.

SEQUENCES = [
    # arity/2: builtins first (the later registration first), then stored
    # fact tables, then clause predicates; a failing unification ends it.
    ("arity(listing, A)", Answer(["A=1", "A=0"])),
    ("arity(listing, 0)", NO),
    ("arity(listing, 1)", solution([])),
    ("arity(db_define, A)", Answer(["A=3", "A=2"])),
    ("arity(repeat, A)", Answer(["A=1", "A=0"])),
    ("arity(nothing_here, A)", NO),
    ("arity(X, A)", error(4)),
    ("arity(3, A)", error(4)),
    ("arity(f(a), A)", error(4)),
    ("assertz(q(1)), db_ext(q/2), arity(q, A)", Answer(["A=2", "A=1"])),
    ("db_ext(q/2), assertz(q(1)), assertz(q(a, b, c)), retract(q(1)), arity(q, A)",
     Answer(["A=2", "A=3", "A=1"])),
    ("assertz(q(1)), arity(q, A), assertz(q(1, 2)), A = 1", solution(["A=1"])),
    # identifier/1: a run's counter counts up from 0 and advances also when
    # the unification fails.
    ("identifier(X), identifier(Y)", solution(["X=0\tY=1"])),
    ("(identifier(7) ; true), identifier(X)", solution(["X=1"])),
    ("identifier(f(a)) ; identifier(X)", solution(["X=1"])),
    # count/2
    ("count(fail, N)", solution(["N=0"])),
    ("count((X = 1 ; X = 2), N)", solution(["X=_\tN=2"])),
    ("count((X = 1 ; X = 2), 1)", NO),
    ("count(nofacts(_), N)", solution(["N=0"])),
    ("count(X, N)", error(4)),
    ("count(3, N)", error(4)),
    ("count((X = 1 ; X is a + 1), N)", Answer(["X=_\tN=1"], "error 6")),
    ("assertz(r(1)), count(r(_), N), assertz(r(2)), count(r(_), M)", solution(["N=1\tM=2"])),
    # A walk sees the clauses there were when its call began (the logical
    # update view of docs/decisions/engine.md): one added during it is not
    # seen.
    ("assertz(r(1)), count((r(_), assertz(r(2))), N), count(r(_), M)", solution(["N=1\tM=2"])),
    ("assertz(r(1)), assertz(r(2)), count((r(X), (X = 1, assertz(r(3)) ; X > 1)), N), count(r(_), M)",
     solution(["X=_\tN=2\tM=3"])),
    # A goal after a failed one: the builtins' bindings are undone on
    # backtracking, the database's changes are not.
    ("(divpath(P, a, b), fail ; var(P))", solution(["P=_"])),
    ("(divpath('a/b', D, F), fail ; var(D), var(F))", solution(["D=_\tF=_"])),
    ("(concat(a, 1, C), fail ; var(C))", solution(["C=_"])),
    ("(X is 1 + 2, fail ; var(X))", solution(["X=_"])),
    ("(count((Y = 1 ; Y = 2), N), fail ; var(N))", solution(["Y=_\tN=_"])),
    ("(arity(listing, A), fail ; var(A))", solution(["A=_"])),
    ("(identifier(I), fail ; identifier(J))", solution(["I=_\tJ=1"])),
    ("(group(X, (X = a ; X = b)), fail ; var(X))", solution(["X=_"])),
    ("(X = f(Y), is_included(a, [a]), Y = 1, fail ; var(X), var(Y))", solution(["X=_\tY=_"])),
    ("(db_ext(t/1), fail ; db_ext(t/1))", NO),
    ("(db_ext(t/1), fail ; db_index(t/1, 1), assertz(t(a)), t(X))", solution(["X=a"])),
    ("(assertz(u(1)), fail ; u(X))", solution(["X=1"])),
    ("(retract(u(_)) ; true), assertz(u(2)), (retract(u(2)), fail ; u(X))", NO),
    # The stored fact table builtins' argument classes and the table they
    # leave behind when a later step fails.
    ("db_ext(p)", error(4)), ("db_ext(p/a)", error(4)), ("db_ext(3/2)", error(4)),
    ("db_ext(X)", error(4)), ("db_ext(p/X)", error(4)), ("db_ext('/'(p, 2, 3))", error(4)),
    ("db_size(p/2, a)", error(4)), ("db_size(x, 3)", error(4)), ("db_index(p/2, X)", error(4)),
    ("db_index(p, 1)", error(4)), ("db_size(p/2, 3)", NO), ("db_index(p/2, 1)", NO),
    ("db_define(p, [1])", NO), ("db_define(X, [1])", NO), ("db_define(p/2, [1], a)", NO),
    ("db_define(p/2, [a]), assertz(p(a, b)), p(X, Y)", NO),
    ("(db_define(p/2, [a]) ; true), assertz(p(a, b)), p(X, Y), db_ext(p/2)", NO),
    ("(db_define(p/2, [1], 0) ; true), db_size(p/2, 5), db_index(p/2, 1), \\+ db_ext(p/2)",
     solution([])),
    ("(db_define(p/2, [1, 3]) ; true), db_index(p/2, 2), \\+ db_index(p/2, 1)", solution([])),
    ("db_define(p/2, [1 | T]), \\+ db_index(p/2, 1), db_index(p/2, 2)", solution(["T=_"])),
    ("db_define(p/1, foo), db_index(p/1, 1)", solution([])),
    ("db_ext(p/0), assertz(p), p, \\+ db_index(p/0, 1)", solution([])),
    ("db_ext(p/1), assertz((p(a) :- fail)), p(a), clause(p(X), B)", solution(["X=a\tB=true"])),
    ("db_ext(p/1), assertz(p(X))", error(8)),
    ("assertz(atom(1))", error(8)),
    ("db_ext(atom/1)", NO),
    ("assertz(p(1)), db_ext(p/1)", NO),
    ("db_ext(p/1), assertz(p(1)), abolish(p, 1), \\+ p(_), assertz(p(2)), p(X), \\+ db_ext(p/1)",
     solution(["X=2"])),
    ("abolish(atom, 1), atom(a)", solution([])),
    ("abolish(X, 1)", error(4)), ("abolish(p, a)", error(4)), ("abolish(3, 1)", error(4)),
    ("clause(atom(X), B)", NO), ("retract(atom(X))", NO), ("clause(X, B)", error(4)),
    ("retract(3)", error(4)), ("retractall(X)", error(4)), ("retractall(nothing(_))", solution([])),
    ("assertz((p(1) :- true)), assertz(p(2)), retract(p(X))", solution(["X=2"])),
    ("assertz((p(1) :- true)), assertz(p(2)), retract((p(X) :- true))", solution(["X=1"])),
    ("assertz((p(1) :- q)), retractall(p(_)), \\+ clause(p(_), _)", solution([])),
    # Control: repeat/1, halt, call/1 opaque to cut and execute/1 not, and
    # the if-then commit that climbs through the enclosing conjunctions and
    # disjunctions of the same body.
    ("repeat(3)", Answer(["true"] * 3)), ("repeat(0)", NO), ("repeat(-2)", NO),
    ("repeat(x)", error(4)), ("repeat(X)", error(4)), ("halt", error(100)), ("quit", error(100)),
    ("assertz((p :- call((!, fail)))), assertz(p), p", solution([])),
    ("assertz((p :- execute((!, fail)))), assertz(p), p", NO),
    ("((true -> true ; true), fail ; write(x))", NO),
    ("((fail -> true ; true), fail ; write(x))", Answer(["xtrue"])),  # x written before the answer
    ("((C1 -> T1 ; E1) ; E2), C1 = true, T1 = fail", error(4)),
    ("((true -> fail ; true) ; true)", NO),
    ("(true ; true), (true -> true ; true)", Answer(["true"])),
    ("(X = 1 ; X = 2), (true -> true ; true)", Answer(["X=1"])),
    # Where the rules leave the choice open (docs/decisions/engine.md): a
    # table's arity and bucket count are bounded, a group's start or end is
    # not repeated, a back-reference is, a wildcard of any length is
    # converted whole.
    ("db_ext(p/(-1))", NO), ("db_ext(p/1000001)", NO), ("db_ext(p/1000000)", solution([])),
    ("db_ext(p/0), db_size(p/0, 1000001)", NO), ("db_ext(p/0), db_size(p/0, 1000000)", solution([])),
    ("functor(X, f, -1)", error(4)),
    ("regexp_match(x, '\\(x\\)\\{2\\}')", NO),
    ("regexp_match(aaa, '\\(a\\)\\1\\{2\\}')", solution([])),
    ("regexp_match(aa, '\\(a\\)\\1\\{2\\}')", NO),
    # A text byte of 128 or above meets a set by its low 7 bits, a literal
    # as itself; a set member above 127 stands for its low 7 bits too.
    ("\\+ \\+ (name(X, [225]), regexp_match(X, '[a]'))", solution(["X=_"])),
    ("\\+ \\+ (name(X, [225]), regexp_match(X, '[^a]'))", NO),
    ("\\+ \\+ (name(X, [225]), regexp_match(X, a))", NO),
    ("\\+ \\+ (name(R, [91, 225, 93]), regexp_match(a, R))", solution(["R=_"])),
    ("\\+ \\+ (name(R, [91, 94, 225, 93]), regexp_match(a, R))", NO),
    ("wildcard_match(%s, %s)" % ("ab" * 100, "ab" * 99), solution([])),
    ("wildcard_match(%s, %s)" % ("ab" * 100, "ab" * 101), NO),
    # The consult loop, over files the goal writes first (each goal runs in
    # a directory of its own making).
    ("tell('c.pl'), write('p(1). p(2). q(X) :- p(X).'), nl, told, consult('c.pl'), count(q(_), N)",
     solution(["N=2"])),
    ("tell('c.pl'), write(':- assert(r(1)).'), nl, write(':- r(1), assert(s(1)).'), nl, told, "
     "consult('c.pl'), s(1)", solution([])),
    ("tell('c.pl'), write(':- fail.'), nl, write('t(1).'), nl, told, consult('c.pl'), t(X)",
     solution(["X=1"])),
    ("tell('c.pl'), write('u(1).'), nl, write('atom(1).'), nl, told, consult('c.pl')", error(8)),
    ("tell('c.pl'), write('u(1).'), nl, write('atom(1).'), nl, told, (consult('c.pl') ; true)", error(8)),
    ("tell('c.pl'), write('p(1). p(2).'), nl, told, reconsult('c.pl'), reconsult('c.pl'), count(p(_), N)",
     solution(["N=2"])),
    ("tell('c.pl'), write(':- db_ext(w/1). w(a). w(b) :- fail.'), nl, told, consult('c.pl'), count(w(_), N), "
     "\\+ db_index(w/1, 1)", solution(["N=2"])),
    ("tell('c.pl'), write('v(X).'), nl, write(':- db_ext(v/1).'), nl, told, consult('c.pl')", solution([])),
    ("tell('c.pl'), write(':- db_ext(v/1).'), nl, write('v(X).'), nl, told, consult('c.pl')", error(8)),
    ("consult('no such file.pl')", error(5)),
    ("consult(3)", error(4)), ("reconsult(X)", error(4)),
    # A clause removed after a walk began is still met by that walk (the
    # logical update view); a walk begun after the removal does not see it.
    ("assertz(p(1)), assertz(p(2)), (p(X), write(X), (X = 1, retract(p(2)) ; X > 1), fail ; true), "
     "count(p(_), N)", Answer(["12X=_\tN=1"])),
    ("db_define(p/1, [1], 1), assertz(p(1)), assertz(p(2)), "
     "(p(X), write(X), (X = 1, retract(p(2)) ; X > 1), fail ; true), count(p(_), N)", Answer(["12X=_\tN=1"])),
    ("assertz(p(1)), assertz(p(2)), (p(X), write(X), (X = 1, retract(p(2)), \\+ retract(p(2)) ; X > 1), "
     "fail ; true)", Answer(["12X=_"])),
    # group/2: a duplicate filter on the written template.
    ("assertz(p(1, a)), assertz(p(2, a)), assertz(p(3, b)), group(X, p(_, X))",
     Answer(["X=a", "X=b"])),
    ("assertz(p(ab)), assertz(p(a)), group(X, p(X))", Answer(["X=ab", "X=a"])),
    ("group(X, (X = a ; X = b ; X = a))", Answer(["X=a", "X=b"])),
    ("group(f(X), (X = 1 ; X = 1 + 0 ; X = 1))", Answer(["X=1", "X=1+0"])),
    # Whole written templates are compared, not their first 4092 characters
    # (a decision of docs/decisions/engine.md): texts that differ only past
    # the cut are two solutions.
    ("group(X, (X = %s ; X = %s))" % ("x" * 4092 + "a", "x" * 4092 + "b"),
     Answer(["X=" + "x" * 4092 + "a", "X=" + "x" * 4092 + "b"])),
    ("group(X, (X = %s ; X = %s))" % ("x" * 4091 + "a", "x" * 4091 + "b"),
     Answer(["X=" + "x" * 4091 + "a", "X=" + "x" * 4091 + "b"])),
    ("group(f(X), (X = %s ; X = %s))" % ("x" * 4088 + "a", "x" * 4088 + "b"),
     Answer(["X=" + "x" * 4088 + "a", "X=" + "x" * 4088 + "b"])),
    ("group(f(X), (X = %s ; X = %s))" % ("x" * 4089 + "a", "x" * 4089 + "b"),
     Answer(["X=" + "x" * 4089 + "a", "X=" + "x" * 4089 + "b"])),
    ("group(T, 3)", error(4)),
    ("group(T, G)", error(4)),
    ("group(x, (Y = 1 ; Y = 2))", solution(["Y=1"])),
    ("assertz(s(1)), group(X, (s(X), assertz(s(2))))", Answer(["X=1"])),
    ("assertz(s(1)), assertz(s(2)), group(X, (s(X), (X = 1, assertz(s(3)) ; X > 1)))",
     Answer(["X=1", "X=2"])),
]


def value_goals():
    goals = []
    path_values = [VAR, atom(""), atom("a"), atom("a/b"), atom("/x"), atom("abc/"), atom("/"),
                   atom("a/b/c"), atom("//"), num(7), num(-12), COMPOUND, LIST]
    for p, d, f in itertools.product(path_values, repeat=3):
        goals.append(("divpath(%s, %s, %s)" % (source(p, "P"), source(d, "D"), source(f, "F")),
                      divpath(p, d, f)))
    text_values = [VAR, atom(""), atom("ab"), atom("12"), atom("ab12"), num(12), num(-3), num(0),
                   COMPOUND, LIST]
    for a, b, c in itertools.product(text_values, repeat=3):
        goals.append(("concat(%s, %s, %s)" % (source(a, "A"), source(b, "B"), source(c, "C")),
                      concat(a, b, c)))
    for n in (1023, 1024, 1025):
        long_path = "d/" + "f" * (n - 2)
        goals.append(("divpath(%s, D, F)" % quote(long_path), divpath(atom(long_path), VAR, VAR)))
        for split in (1, n // 2):
            d, f = atom("d" * split), atom("f" * (n - split))
            goals.append(("divpath(P, %s, %s)" % (quote(d[1]), quote(f[1])), divpath(VAR, d, f)))
    long_atom = atom("x" * 9999)
    goals.append(("concat(%s, '', C)" % quote(long_atom[1]), solution(["C=" + long_atom[1]])))
    goals.append(("concat(%s, y, C)" % quote(long_atom[1]), NO))
    goals.append(("concat(%s, 1, C)" % quote(long_atom[1]), NO))
    elements = [VAR, atom("a"), atom("b"), atom("c"), atom("d"), num(1), COMPOUND, atom("[]")]
    lists = [VAR, atom("[]"), atom("a"), num(1)] + [("cmp", k) for k in LIST_ELEMENTS]
    for x, lst in itertools.product(elements, lists):
        goals.append(("is_included(%s, %s)" % (source(x, "X"), source(lst, "L")), is_included(x, lst)))
    texts = [VAR, atom(""), atom("abc"), atom("x.cpp"), atom("a.c.bak"), atom("axc"), atom("a.c"),
             atom("ba"), num(1), COMPOUND]
    wildcards = [VAR, atom(""), atom("*.c"), atom("a?c"), atom("*"), atom("a*c"), atom("x.c"),
                 atom("^a"), atom("a$"), atom("[ab]c"), atom("b*"), num(1), COMPOUND]
    for t, w in itertools.product(texts, wildcards):
        goals.append(("wildcard_match(%s, %s)" % (source(t, "T"), source(w, "W")),
                      regexp(t, w, wildcard_to_bre)))
        goals.append(("regexp_match(%s, %s)" % (source(t, "T"), source(w, "W")),
                      regexp(t, w, lambda e: e)))
    return goals


def run_batch(plrun, batch):
    text = "".join(g + "\n" for g, _ in batch)
    with tempfile.TemporaryDirectory(prefix="dialect-values-") as cwd:
        r = subprocess.run([plrun, "-e", "5"], input=text, capture_output=True, text=True, timeout=600,
                           cwd=cwd)
    blocks = r.stdout.split("%%end ")
    got = []
    for i in range(len(batch)):
        block = blocks[i] if i < len(blocks) else ""
        if i:
            block = block.split("\n", 1)[1] if "\n" in block else ""
        got.append(re.sub(r"_G?[0-9]+", "_", block))
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--slice", action="store_true", help="only the sequences that record and read")
    opts = ap.parse_args()
    start = time.time()
    plrun = os.path.abspath(opts.plrun)
    goals = SEQUENCES if opts.slice else value_goals() + arith_goals() + SEQUENCES
    size = 200
    batches = [goals[i:i + size] for i in range(0, len(goals), size)]
    diffs = []
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for batch, got in zip(batches, pool.map(lambda b: run_batch(plrun, b), batches)):
            for (goal, want), text in zip(batch, got):
                if text != want.text():
                    diffs.append((goal, want.text(), text))
    for goal, want, got in diffs[:25]:
        print("differs: %s\n  model:  %r\n  engine: %r" % (goal, want, got))
    print("dialect values: %d goals, %d differ, %.1f s" % (len(goals), len(diffs), time.time() - start))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
