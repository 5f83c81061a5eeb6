#!/usr/bin/env python3
"""Random-program comparison of the Prolog engine (plrun) with SWI-Prolog.

Generates random, well-defined programs that change the database while walks
of it run (failure-driven retract/assert loops, updates of the predicate
being walked, retract/retractall/clause walks, stored tables with and without
indexes, clause counts on both sides of the engine's look-ahead and index
sizes) and that build terms in one clause and take them apart in another
(=.., functor/3, arg/3, name/2, copies made by assert). Each program's main/0
prints every answer of its tests; plrun and SWI-Prolog (plfuzz_swipl.pl)
must print the same, variables numbered per line. A difference is reported
with its seed and the smallest program found that still shows it.

  plfuzz.py --plrun PATH [--first SEED] [--count N] [--jobs J]
  plfuzz.py --show SEED            prints one program
  plfuzz.py --plrun PATH --replay FILE   compares one program file

Exit status 0 when every program agrees, 1 on a difference, 77 when swipl is
not installed.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SWIPL_DRIVER = os.path.join(HERE, "plfuzz_swipl.pl")

# ---------------------------------------------------------------------------
# Programs


class Clause:
    """One clause or directive. body None: a fact; kind "dir": a directive
    whose body holds its one goal. Fixed clauses keep their body goals whole
    when the minimiser works; pinned ones are never removed."""

    def __init__(self, head, body=None, kind="clause", fixed=False, pinned=False):
        self.head = head
        self.body = body
        self.kind = kind
        self.fixed = fixed
        self.pinned = pinned

    def text(self):
        if self.kind == "dir":
            return ":- %s." % self.body[0]
        if not self.body:
            return "%s." % self.head
        return "%s :-\n    %s." % (self.head, ",\n    ".join(self.body))

    def copy(self):
        return Clause(self.head, list(self.body) if self.body is not None else None, self.kind, self.fixed,
                      self.pinned)


class Program:
    def __init__(self, clauses, kinds=None):
        self.clauses = clauses
        self.kinds = kinds or {}  # runner name: the kind of test it runs

    def text(self):
        return "\n".join(c.text() for c in self.clauses) + "\n"

    def copy(self):
        return Program([c.copy() for c in self.clauses], self.kinds)


# Clause counts placed on both sides of the engine's boundaries: the clause
# walk's look-ahead of four, small tables walked through their list (four
# tuples), index growth at four tuples per bucket (8, 12, 16, 24 ... tuples
# for tables of 1, 2, 3 buckets), node pools refilled by 100, 200 objects.
SMALL_COUNTS = [0, 1, 2, 3, 4, 5, 6, 7]
TABLE_COUNTS = [3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 23, 24, 25]
BULK_COUNTS = [99, 100, 101, 199, 200, 201]

KEYS = ["a", "b", "c"]
OTHER_KEYS = ["d", "e", "1", "2", "k(1)", "k(2)", "m"]
VAR_NAMES = ["X", "Y", "Z", "W", "V", "U"]


class Data:
    """A data predicate: name(Key, Value[, Extra]), a clause predicate or a
    stored table. Values are small non-negative integers; keys atoms,
    integers or k(N); the extra argument an atom."""

    def __init__(self, name, arity, table, rules):
        self.name = name
        self.arity = arity
        self.table = table
        self.rules = rules  # rule clauses: (head key, body builder)

    def goal(self, key, value, extra=None):
        if self.arity == 2:
            return "%s(%s, %s)" % (self.name, key, value)
        return "%s(%s, %s, %s)" % (self.name, key, value, extra if extra is not None else "_")


class Generator:
    def __init__(self, seed, only=None):
        self.rng = random.Random(seed)
        self.only = only  # kinds of test to make, all when none
        self.clauses = []
        self.data = []
        self.tests = 0
        self.helpers = 0
        self.runners = []
        self.kinds = {}
        self.kind = "dump"

    # -- small choices
    def chance(self, p):
        return self.rng.random() < p

    def pick(self, seq):
        return self.rng.choice(seq)

    def key(self):
        return self.pick(KEYS) if self.chance(0.8) else self.pick(OTHER_KEYS)

    def extra(self):
        return self.pick(["x", "y"])

    def add_verb(self):
        return self.pick(["assertz", "assertz", "asserta", "assert"])

    def helper(self, prefix="h"):
        self.helpers += 1
        return "%s%d" % (prefix, self.helpers)

    def emit(self, head, body=None, **kw):
        self.clauses.append(Clause(head, body, **kw))

    # -- data predicates
    def make_data(self, index):
        table = self.chance(0.45)
        arity = 3 if self.chance(0.2) else 2
        name = ("t%d" if table else "p%d") % index
        d = Data(name, arity, table, [])
        if table:
            form = self.rng.randrange(6)
            if form == 0:
                self.emit(None, ["db_ext(%s/%d)" % (name, arity)], kind="dir", pinned=True)
            elif form == 1:
                self.emit(None, ["db_define(%s/%d, [])" % (name, arity)], kind="dir", pinned=True)
            else:
                positions = [1] if self.chance(0.6) else self.rng.sample(range(1, arity + 1),
                                                                        self.rng.randint(1, arity))
                ix = "[%s]" % ", ".join(str(p) for p in positions)
                if form >= 4:
                    self.emit(None, ["db_define(%s/%d, %s, %d)" % (name, arity, ix, self.pick([1, 2, 3]))],
                              kind="dir", pinned=True)
                else:
                    self.emit(None, ["db_define(%s/%d, %s)" % (name, arity, ix)], kind="dir", pinned=True)
        self.fill_facts(d)
        if not table and self.data and self.chance(0.4):
            self.add_rules(d)
        return d

    def fill_facts(self, d):
        # Runs of one key with runs of others between: a walk by a key stops
        # before, at or past the look-ahead of the keys that cannot match.
        big = TABLE_COUNTS if d.table else SMALL_COUNTS + [9, 11]
        total = self.pick(big) if self.chance(0.5) else self.pick(SMALL_COUNTS)
        focus = self.pick(KEYS)
        made = 0
        if self.chance(0.25):
            # One or two clauses of a key, then a run of others as long as
            # the look-ahead, shorter or longer.
            for _ in range(self.rng.randint(1, 2)):
                self.emit(d.goal(focus, self.rng.randint(0, 20), self.extra()))
            other = self.pick([k for k in KEYS + OTHER_KEYS if k != focus])
            for _ in range(self.pick(SMALL_COUNTS)):
                self.emit(d.goal(other if self.chance(0.7) else self.pick(OTHER_KEYS), self.rng.randint(0, 20),
                                 self.extra()))
            return
        while made < total:
            if self.chance(0.5):
                k = focus
                run = self.rng.randint(1, 2)
            else:
                k = self.key() if self.chance(0.3) else self.pick(KEYS + OTHER_KEYS)
                run = self.pick([1, 2, 3, 4, 5, 6])
            for _ in range(min(run, total - made)):
                self.emit(d.goal(k, self.rng.randint(0, 20), self.extra()))
                made += 1
        if made == 0:
            # Every data predicate exists in both systems from the start.
            self.emit(d.goal(focus, self.rng.randint(0, 20), self.extra()))

    def add_rules(self, d):
        for _ in range(self.rng.randint(1, 2)):
            src = self.pick([x for x in self.data if x is not d])
            k = self.pick(KEYS)
            form = self.rng.randrange(3)
            ex = "E" if d.arity == 3 else None
            if form == 0:
                body = [src.goal(k, "W", "_"), "V is W + %d" % self.rng.randint(1, 3)]
            elif form == 1:
                body = [src.goal("K", "V", "_")]
                k = "K"
            else:
                body = ["V = %d" % self.rng.randint(0, 20)]
            if ex:
                body.append("E = %s" % self.extra())
            head = d.goal(k, "V", ex)
            d.rules.append((head, body))
            self.emit(head, list(body))
        # A rule that adds to its own predicate whenever a walk reaches it.
        if self.chance(0.3):
            head = d.goal("z", "0", "x" if d.arity == 3 else None)
            body = ["%s(%s)" % (self.add_verb(), d.goal(self.pick(KEYS), str(self.rng.randint(40, 60)), "y"))]
            d.rules.append((head, body))
            self.emit(head, body)

    # -- tests: each is cN(r(...)) :- Body, run by sN
    def test(self, template, body, helpers=()):
        self.tests += 1
        n = self.tests
        for h in helpers:
            self.clauses.append(h)
        self.emit("c%d(%s)" % (n, template), body)
        self.emit("s%d" % n, ["c%d(R)" % n, "write(R)", "nl", "fail"], fixed=True)
        self.emit("s%d" % n, ["write(end(%d))" % n, "nl"], fixed=True)
        self.runners.append("s%d" % n)
        self.kinds["s%d" % n] = self.kind

    def dump(self, d):
        if d.arity == 2:
            self.test("r(K, V)", [d.goal("K", "V")])
        else:
            self.test("r(K, V, E)", [d.goal("K", "V", "E")])

    def walk_key(self):
        return self.pick(KEYS) if self.chance(0.75) else "K"

    def limit(self):
        return self.rng.randint(1, 30)

    def inc(self):
        return self.pick([1, 1, 2, 5, 100])

    def other(self, d):
        return self.pick(self.data) if self.chance(0.3) else d

    # A bounded re-add: the value grows past the limit, so that any update
    # view ends.
    def readd(self, d, key, x, y, extra=None):
        # extra: the third argument's variable when the walk bound it.
        if extra is None:
            extra = self.extra()
        return ["%s < %d" % (x, self.limit()), "%s is %s + %d" % (y, x, self.inc()),
                "%s(%s)" % (self.add_verb(), d.goal(key, y, extra if d.arity == 3 else None))]

    def t_bump(self):
        d = self.pick(self.data)
        b = self.helper("b")
        k = self.walk_key()
        h1_head = "%s(%s)" % (b, "K" if k == "K" else "_")
        k2 = self.pick([k, k, self.pick(KEYS)]) if k != "K" else self.pick(["K", "K", self.pick(KEYS)])
        body = ["retract(%s)" % d.goal(k, "X", "E")] + self.readd(d, k2, "X", "Y", "E")
        if self.chance(0.2):
            body.insert(1, "retract(%s)" % d.goal(self.pick(KEYS), "_", "_"))
        if self.chance(0.2):
            o = self.pick(self.data)
            body.insert(1, "%s(%s)" % (self.add_verb(), o.goal(self.pick(KEYS), "X", "x")))
        body.append("fail")
        helpers = [Clause(h1_head, body), Clause("%s(_)" % b)]
        arg = k if k != "K" else self.pick(KEYS + ["_"])
        if self.chance(0.5):
            self.test("r(A, B)", ["%s(%s)" % (b, arg), d.goal("A", "B", "_")], helpers)
        else:
            self.test("r(N)", ["%s(%s)" % (b, arg), "count(%s, N)" % d.goal("_", "_", "_")], helpers)

    def t_walk_add(self):
        d = self.pick(self.data)
        k = self.walk_key()
        target = self.other(d)
        walk = d.goal(k, "X", "E")
        helpers = []
        form = self.rng.randrange(6)
        if form == 0:
            # The walk as the last call of a clause of its own.
            w = self.helper("w")
            helpers.append(Clause("%s(K, X, E)" % w, [d.goal("K", "X", "E")]))
            walk = "%s(%s, X, E)" % (w, k)
        elif form == 1:
            # An unbound key stays so in both branches: a table takes ground tuples only.
            other_key = self.pick(KEYS)
            walk = "(%s ; %s)" % (walk, d.goal(other_key if k != "K" else "K", "X", "E"))
        elif form == 2:
            walk = "call(%s)" % walk
        body = [walk] + self.readd(target, self.pick([k if k != "K" else "K", self.pick(KEYS)]), "X", "Y",
                                   "E" if target is d else None)
        tmpl = "r(X)" if k != "K" else "r(K, X)"
        if form == 3:
            # The walk cut after its first update.
            h = self.helper("h")
            helpers.append(Clause("%s(K, X)" % h, body + ["!"]))
            body = ["%s(%s, X)" % (h, k)]
        if self.chance(0.3):
            self.test("r(N)", ["count((%s), N)" % ", ".join(body)], helpers)
        else:
            self.test(tmpl, body, helpers)
        if self.chance(0.5):
            self.dump(target)

    def t_walk_once_add(self):
        # A walk that appends one clause of its key, once.
        d = self.pick(self.data)
        k = self.pick(KEYS)
        flag = self.helper("f")
        a = self.helper("a")
        helpers = [Clause(a, ["%s" % flag, "!"]),
                   Clause(a, ["assertz(%s)" % flag,
                              "%s(%s)" % (self.add_verb(), d.goal(k, str(self.rng.randint(0, 20)), "x"))])]
        self.test("r(X)", [d.goal(k, "X", "_"), a], helpers)

    def t_walk_retract(self):
        d = self.pick(self.data)
        k = self.walk_key()
        form = self.rng.randrange(5)
        if form == 0:
            upd = "retract(%s)" % d.goal(self.pick(KEYS), "_", "_")
        elif form == 1:
            upd = "retract(%s)" % d.goal(k, "X", "E")
        elif form == 2:
            upd = "retractall(%s)" % d.goal(self.pick(KEYS + ["_"]), "_", "_")
        elif form == 3:
            upd = "retract(%s)" % d.goal("_", "_", "_")
        else:
            upd = "retractall(%s)" % d.goal(k, "X", "_")
        body = [d.goal(k, "X", "E"), upd]
        if self.chance(0.3):
            body += self.readd(d, self.pick(KEYS), "X", "Y", "E")
        self.test("r(X)" if k != "K" else "r(K, X)", body)
        if self.chance(0.5):
            self.dump(d)

    def t_nested(self):
        d = self.pick(self.data)
        e = self.pick(self.data)
        k1, k2 = self.walk_key(), self.pick(KEYS + ["K2"])
        target = self.pick([d, e])
        body = [d.goal(k1, "X", "_"), e.goal(k2, "Y", "_"), "Z is X + Y"] + \
            self.readd(target, self.pick(KEYS), "Z", "W", "x")
        self.test("r(X, Y)", body)
        if self.chance(0.4):
            self.dump(target)

    def t_negation(self):
        d = self.pick(self.data)
        e = self.other(d)
        k = self.pick(KEYS)
        k2 = self.pick(KEYS)
        body = [d.goal(k, "X", "_"), "\\+ %s" % e.goal(k2, "X", "_"),
                "%s(%s)" % (self.add_verb(), e.goal(k2, "X", "x"))]
        self.test("r(X)", body)

    def t_ite(self):
        # If-then-else stands alone as a clause body.
        d = self.pick(self.data)
        e = self.other(d)
        h = self.helper("h")
        k = self.pick(KEYS)
        add1 = "%s(%s)" % (self.add_verb(), e.goal(self.pick(KEYS), "Y", "x"))
        alt = self.pick(["retract(%s)" % e.goal(self.pick(KEYS), "_", "_"),
                         "%s(%s)" % (self.add_verb(), d.goal(k, "Y", "y")), "true"])
        cond = d.goal(k, "Y0", "_") if self.chance(0.5) else "%s, Y0 > Y" % d.goal(k, "Y0", "_")
        helpers = [Clause("%s(Y, Y0)" % h, ["(%s -> %s ; %s, Y0 = none)" % (cond, add1, alt)])]
        walk = self.pick(self.data)
        body = [walk.goal(self.walk_key(), "X", "_"), "X < %d" % self.limit(), "Y is X + 100",
                "%s(Y, Z)" % h]
        self.test("r(X, Z)", body, helpers)

    def t_clause_walk(self):
        d = self.pick(self.data)
        k = self.walk_key()
        g = self.helper("g")
        helpers = [Clause("%s(X)" % g, ["integer(X)"] + self.readd(d, self.pick(KEYS), "X", "Y") + ["!"]),
                   Clause("%s(_)" % g)]
        body = ["clause(%s, B)" % d.goal(k, "X", "_"), "%s(X)" % g]
        self.test("r(X, B)" if k != "K" else "r(K, X, B)", body, helpers)

    def t_retract_rule(self):
        cands = [d for d in self.data if d.rules]
        if not cands:
            return self.t_walk_retract()
        d = self.pick(cands)
        head, body = self.pick(d.rules)
        b = self.helper("b")
        helpers = [Clause(b, ["retract((%s :- %s))" % (head, ", ".join(body))] +
                          (["%s(%s)" % (self.add_verb(), d.goal("c", "5", "x"))] if self.chance(0.5) else []) +
                          ["fail"]),
                   Clause(b)]
        self.test("r(K, X)", [b, d.goal("K", "X", "_")], helpers)

    def t_retract_all_then(self):
        d = self.pick(self.data)
        k = self.pick(KEYS + ["_"])
        self.test("r(K, X)", ["retractall(%s)" % d.goal(k, "_", "_"), d.goal("K", "X", "_")])

    def t_bulk(self):
        d = self.pick(self.data)
        f = self.helper("n")
        w = self.helper("w")
        count = self.pick(BULK_COUNTS if self.chance(0.6) else TABLE_COUNTS)
        lim = self.rng.randint(1, count + 2)
        helpers = [Clause("%s(0)" % f, ["!"]),
                   Clause("%s(I)" % f, ["%s(%s)" % (self.add_verb(), d.goal("kk", "I", "x")), "J is I - 1",
                                         "%s(J)" % f]),
                   Clause(w, [d.goal("kk", "X", "_"), "X < %d" % lim, "Y is X + 1000",
                              "%s(%s)" % (self.add_verb(), d.goal("kk", "Y", "y"))])]
        self.test("r(N, M)", ["%s(%d)" % (f, count), "count(%s, N)" % w,
                              "count(%s, M)" % d.goal("kk", "_", "_")], helpers)
        if self.chance(0.5):
            b = self.helper("b")
            self.test("r(N)", [b, "count(%s, N)" % d.goal("_", "_", "_")],
                      [Clause(b, ["retract(%s)" % d.goal("kk", "X", "_"), "X > %d" % self.rng.randint(0, count),
                                  "fail"]),
                       Clause(b)])

    # -- terms built in one clause and taken apart in another
    def make_builders(self):
        shapes = ["f(W, W)", "g(W, h(W, V), V)", "f(W, k, W)", "h(W)", "g(a, W, W)", "f(h(W), W)",
                  "[W, W]", "k(W, V, W, V)"]
        self.builders = []
        for _ in range(self.rng.randint(1, 3)):
            m = self.helper("mk")
            shape = self.pick(shapes)
            if self.chance(0.3):
                self.emit("%s(X, W)" % m, ["X = %s" % shape])
                self.builders.append((m, 2))
            else:
                self.emit("%s(X)" % m, ["X = %s" % shape])
                self.builders.append((m, 1))

    def build(self, var):
        m, arity = self.pick(self.builders)
        if arity == 1:
            return "%s(%s)" % (m, var)
        return "%s(%s, %s)" % (m, var, self.pick(["_", "A", "B"]))

    def t_terms(self):
        form = self.rng.randrange(10)
        bx, by = self.build("X"), self.build("Y")
        if form == 0:
            body = ["A = 1", bx, "T =.. [g, X]"]
            tmpl = "r(T, A)"
        elif form == 1:
            body = [bx, by, "T =.. [h, X, A, Y, X]", "A = 2"]
            tmpl = "r(T)"
        elif form == 2:
            body = [bx, "X =.. L"]
            tmpl = "r(L)"
        elif form == 3:
            body = [bx, "functor(X, N, Ar)", "functor(T, N, Ar)"]
            tmpl = "r(N, Ar, T)"
        elif form == 4:
            body = ["functor(T, f, 3)", bx, "arg(1, T, X)", "arg(3, T, X)", "arg(2, T, 7)"]
            tmpl = "r(T)"
        elif form == 5:
            body = [bx, "functor(X, _, Ar)", "Ar > 0", "arg(1, X, A)", "A = 3"]
            tmpl = "r(X, A)"
        elif form == 6:
            c = self.helper("cp")
            body = [bx, "assertz(%s(X))" % c, "retract(%s(Y))" % c, "Y =.. [_, Z | _]", "Z = 4"]
            tmpl = "r(X, Y)"
        elif form == 7:
            l = self.helper("ls")
            self.emit("%s(L)" % l, ["L = [%s, W, W, V]" % self.pick(["f", "g", "h"])])
            body = ["%s(L)" % l, "T =.. L", "arg(2, T, 5)", bx, "arg(3, T, X)"]
            tmpl = "r(T)"
        elif form == 8:
            l = self.helper("cs")
            self.emit("%s(L)" % l, ["L = [104, C, 105]", "C = %d" % self.rng.randint(97, 122)])
            body = ["%s(L)" % l, "name(A, L)", "T =.. [A, L]", "name(N, [%d, %d])" % (
                self.rng.randint(49, 57), self.rng.randint(48, 57))]
            tmpl = "r(T, N)"
        else:
            # A body built at run time in one clause, stored by another.
            d = self.pick(self.data)
            mb = self.helper("mb")
            dy = self.helper("dy")
            self.emit("%s(B, V)" % mb, ["B = %s" % d.goal(self.pick(KEYS), "V", "_")])
            body = ["%s(B, W)" % mb, "assertz((%s(W) :- B))" % dy, "%s(V)" % dy]
            tmpl = "r(V)"
        self.test(tmpl, body)

    def generate(self, groups):
        # Independent groups, each with data predicates and tests of its own:
        # one plrun start serves them all.
        index = 0
        for _ in range(groups):
            self.data = []
            for _ in range(self.rng.randint(2, 4)):
                index += 1
                self.data.append(self.make_data(index))
            self.make_builders()
            kinds = [self.t_bump, self.t_bump, self.t_walk_add, self.t_walk_add, self.t_walk_once_add,
                     self.t_walk_retract, self.t_nested, self.t_negation, self.t_ite, self.t_clause_walk,
                     self.t_retract_rule, self.t_retract_all_then, self.t_terms, self.t_terms]
            if self.chance(0.15):
                kinds.append(self.t_bulk)
            if self.only:
                kinds = [k for k in kinds if k.__name__[2:] in self.only] or \
                    [getattr(self, "t_" + self.pick(sorted(self.only)))]
            for _ in range(self.rng.randint(3, 8)):
                make = self.pick(kinds)
                self.kind = make.__name__[2:]
                make()
                self.kind = "dump"
                if self.chance(0.3):
                    self.dump(self.pick(self.data))
            for d in self.data:
                self.dump(d)
        self.emit("main", list(self.runners), pinned=True)
        return Program(self.clauses, self.kinds)


GROUPS = 3


def generate(seed, only=None):
    return Generator(seed, only).generate(GROUPS)


# ---------------------------------------------------------------------------
# Running


VARIABLE = re.compile(r"(?<![A-Za-z0-9_'])_[A-Za-z0-9_]*")


MAX_LINES = 5000


def canonical(text):
    """Each line with its variables renamed _1, _2 ... by first appearance;
    a runaway's output cut after MAX_LINES lines, its last line kept."""
    lines = []
    all_lines = text.splitlines()
    if len(all_lines) > MAX_LINES:
        all_lines = all_lines[:MAX_LINES] + ["... %d lines cut" % (len(all_lines) - MAX_LINES - 1),
                                             all_lines[-1]]
    for line in all_lines:
        names = {}

        def rename(m):
            return names.setdefault(m.group(0), "_%d" % (len(names) + 1))

        lines.append(VARIABLE.sub(rename, line))
    return "\n".join(lines)


class Swipl:
    """A swipl process that runs the programs it is sent, one after another."""

    def __init__(self, swipl, seconds):
        self.args = [swipl, "--traditional", SWIPL_DRIVER, str(seconds)]
        self.proc = None
        self.runs = 0

    def start(self):
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def run(self, path):
        # A fresh process now and then: each program leaves a module behind.
        if self.proc is None or self.proc.poll() is not None or self.runs >= 200:
            self.close()
            self.start()
            self.runs = 0
        self.runs += 1
        self.proc.stdin.write(path + "\n")
        self.proc.stdin.flush()
        out = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                self.close()
                return "".join(out) + "swipl died\n"
            if line == "%%end\n":
                return "".join(out)
            out.append(line)

    def close(self):
        if self.proc:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")


def run_plrun(plrun, path, seconds):
    try:
        r = subprocess.run([plrun, "-c", path, "main"], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, errors="replace", timeout=seconds)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return out + "timeout\n"
    out = r.stdout
    if SANITIZER.search(r.stderr):
        return out + "crash: " + SANITIZER.search(r.stderr).group(0) + "\n"
    if r.returncode == 2:
        return out + "cannot consult\n"
    if r.returncode not in (0, 1):
        return out + "crash: exit %d\n" % r.returncode
    return out


def status_of(out):
    """The last line: yes/no/error/timeout/crash, for telling kinds of runs apart."""
    last = out.strip().splitlines()[-1] if out.strip() else ""
    return last.split(" ")[0].rstrip(":")


class Comparer:
    def __init__(self, args, workdir):
        self.plrun = args.plrun
        self.seconds = args.timeout
        self.workdir = workdir
        self.swipl_path = args.swipl
        self.local = threading.local()
        self.counter = 0
        self.lock = threading.Lock()
        self.swipls = []

    def swipl(self):
        s = getattr(self.local, "swipl", None)
        if s is None:
            s = Swipl(self.swipl_path, self.seconds)
            self.local.swipl = s
            with self.lock:
                self.swipls.append(s)
        return s

    def run(self, program):
        """Both outputs, canonical."""
        with self.lock:
            self.counter += 1
            n = self.counter
        path = os.path.join(self.workdir, "p%d.pl" % n)
        with open(path, "w") as f:
            f.write(program.text())
        try:
            e = run_plrun(self.plrun, path, self.seconds)
            s = self.swipl().run(path)
        finally:
            os.remove(path)
        return canonical(e), canonical(s)

    def close(self):
        for s in self.swipls:
            s.close()


# ---------------------------------------------------------------------------
# Minimising


NAME = re.compile(r"[a-z][A-Za-z0-9]*")


def predicate_of(c):
    if c.kind == "dir":
        m = re.search(r"\(([a-z][A-Za-z0-9]*)/", c.body[0])
        return m.group(1) if m else None
    return NAME.match(c.head).group(0)


def reachable(program):
    """The program less the clauses of predicates that no clause reached from
    main names (any name in a body counts)."""
    by_name = {}
    for c in program.clauses:
        by_name.setdefault(predicate_of(c), []).append(c)
    seen = set()
    todo = ["main"]
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        for c in by_name.get(n, []):
            for g in c.body or []:
                todo.extend(NAME.findall(g))
    return Program([c.copy() for c in program.clauses if predicate_of(c) in seen], program.kinds)


def main_clause(program):
    return next(c for c in program.clauses if c.head == "main")


SKIP = object()  # an edit that would leave no test


def line_class(line):
    for word in ("timeout", "crash", "error", "cannot consult"):
        if line.startswith(word):
            return word
    return "answer"


def signature(program, e, s):
    """How two outputs differ: the kind of test whose output differs first
    and what its first differing lines are (answers, an error, a time-out)."""
    el, sl = e.splitlines() + ["<none>"], s.splitlines() + ["<none>"]
    k = 0
    while k < min(len(el), len(sl)) - 1 and el[k] == sl[k]:
        k += 1
    return first_difference(program, e, s)[1], line_class(el[k]), line_class(sl[k])


def minimise(program, comparer, deadline, jobs):
    """The smallest program found that still differs the way the original
    does (signature), and ends where the original ended: main's tests are cut down first,
    then clauses no test reaches go, then clauses in halving chunks down to
    one at a time, then body goals one at a time, until nothing more goes.
    Candidates are tried `jobs` at a time; the first in order that still
    differs is taken."""
    e0, s0 = comparer.run(program)
    want = signature(program, e0, s0)
    # A time-out elsewhere in the original is no licence for one here.
    ended = want[1] != "timeout"

    def differs(p):
        if time.monotonic() > deadline:
            return False
        e, s = comparer.run(p)
        if e == s or status_of(s) == "timeout" or (ended and status_of(e) == "timeout"):
            return False
        return signature(p, e, s) == want

    pool = ThreadPoolExecutor(max_workers=jobs)

    def reduce(best, edits_of):
        """Applies edits while one keeps the difference: edits_of(program, k)
        is the program less its k-th part, SKIP, or None past the last."""
        k = 0
        changed = False
        while time.monotonic() < deadline:
            window = []
            for j in range(k, k + jobs):
                cand = edits_of(best, j)
                if cand is None:
                    break
                window.append(cand)
            if not window:
                break
            results = list(pool.map(lambda c: c is not SKIP and differs(c), window))
            if True in results:
                hit = results.index(True)
                best = window[hit]
                k += hit
                changed = True
            else:
                k += len(window)
        return best, changed

    def drop_runners(chunk):
        def edit(p, k):
            m = main_clause(p)
            if k * chunk >= len(m.body) or len(m.body) <= 1:
                return None
            cand = p.copy()
            mc = main_clause(cand)
            del mc.body[k * chunk:(k + 1) * chunk]
            return cand if mc.body else SKIP
        return edit

    def drop_clauses(chunk):
        def edit(p, k):
            movable = [i for i, c in enumerate(p.clauses) if not c.pinned]
            if k * chunk >= len(movable):
                return None
            drop = set(movable[k * chunk:(k + 1) * chunk])
            return Program([c.copy() for i, c in enumerate(p.clauses) if i not in drop], p.kinds)
        return edit

    def drop_goal(p, k):
        slots = [(i, j) for i, c in enumerate(p.clauses)
                 if c.kind != "dir" and not c.fixed and c.body and c.head != "main"
                 for j in range(len(c.body))]
        if k >= len(slots):
            return None
        i, j = slots[k]
        cand = p.copy()
        del cand.clauses[i].body[j]
        return cand

    try:
        best = program
        chunk = max(1, len(main_clause(best).body) // 2)
        while True:
            best, _ = reduce(best, drop_runners(chunk))
            if chunk == 1:
                break
            chunk = max(1, chunk // 2)
        changed = True
        first_pass = True
        while changed and time.monotonic() < deadline:
            changed = False
            cand = reachable(best)
            if len(cand.clauses) < len(best.clauses) and differs(cand):
                best = cand
            chunk = max(1, sum(1 for c in best.clauses if not c.pinned) // 2) if first_pass else 1
            first_pass = False
            while True:
                best, c1 = reduce(best, drop_clauses(chunk))
                changed = changed or c1
                if chunk == 1:
                    break
                chunk = max(1, chunk // 2)
            best, c2 = reduce(best, drop_goal)
            changed = changed or c2
        return best
    finally:
        pool.shutdown()


# ---------------------------------------------------------------------------


def diff_lines(e, s, most=40):
    """The two outputs side by side, up to `most` lines after the first
    that differs."""
    out = []
    el, sl = e.splitlines(), s.splitlines()
    first = None
    for k in range(max(len(el), len(sl))):
        if first is not None and k > first + most:
            out.append("  ... %d more lines" % (max(len(el), len(sl)) - k))
            break
        a = el[k] if k < len(el) else "<none>"
        b = sl[k] if k < len(sl) else "<none>"
        mark = "  " if a == b else "! "
        if a != b and first is None:
            first = k
        out.append("%s%-40s | %s" % (mark, a, b))
    return "\n".join(out)


def first_difference(program, e, s):
    """The runner whose output first differs, and the kind of its test."""
    el, sl = e.splitlines(), s.splitlines()
    k = 0
    while k < min(len(el), len(sl)) and el[k] == sl[k]:
        k += 1
    done = sum(1 for line in sl[:k] if line.startswith("end("))
    runners = main_clause(program).body
    if done < len(runners):
        return runners[done], program.kinds.get(runners[done], "?")
    return "main", "end"


def report(seed, program, comparer, args):
    deadline = time.monotonic() + args.minimise_seconds
    small = minimise(program, comparer, deadline, args.jobs)
    e, s = comparer.run(small)
    print("=== difference, seed %d (%d clauses, minimised to %d)" % (seed, len(program.clauses),
                                                                     len(small.clauses)))
    print(small.text(), end="")
    print("?- main")
    print("--- plrun | swipl")
    print(diff_lines(e, s))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--plrun")
    ap.add_argument("--swipl", default="swipl")
    ap.add_argument("--first", type=int, default=1, help="first seed")
    ap.add_argument("--count", type=int, default=100, help="programs to run")
    ap.add_argument("--seconds", type=int, default=0, help="start no program after this many seconds (0: no limit)")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=10, help="seconds per program run")
    ap.add_argument("--minimise", type=int, default=3, help="differences to minimise and show")
    ap.add_argument("--minimise-seconds", type=int, default=120, help="time for minimising one difference")
    ap.add_argument("--show", type=int, help="print the program of a seed")
    ap.add_argument("--replay", help="compare one program file")
    ap.add_argument("--kinds", help="only tests of these kinds (comma-separated: bump, walk_add, walk_once_add, "
                    "walk_retract, nested, negation, ite, clause_walk, retract_rule, retract_all_then, terms, bulk)")
    ap.add_argument("--verbose", action="store_true", help="a line per differing program as it is found")
    args = ap.parse_args()

    only = set(args.kinds.split(",")) if args.kinds else None
    if args.show is not None:
        print(generate(args.show, only).text(), end="")
        return 0
    if not args.plrun:
        ap.error("--plrun is needed")
    if shutil.which(args.swipl) is None:
        print("plfuzz: swipl is not installed (scripts/bootstrap installs swi-prolog-nox); nothing compared")
        return 77

    # Ended from outside (a test's time-out), the scratch folder still goes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    workdir = tempfile.mkdtemp(prefix="plfuzz")
    comparer = Comparer(args, workdir)
    try:
        if args.replay:
            with open(args.replay) as f:
                text = f.read()
            prog = Program([Clause(None, None, kind="raw")])
            prog.text = lambda: text
            e, s = comparer.run(prog)
            print(diff_lines(e, s))
            return 0 if e == s else 1

        started = time.monotonic()
        stop_at = started + args.seconds if args.seconds else None

        def one(seed):
            program = generate(seed, only)
            e, s = comparer.run(program)
            return seed, program, e, s

        differing = []
        oracle_trouble = []
        engine_trouble = []
        ran = 0
        # A few programs in flight per job; no new one once the time is up.
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            pending = []
            seed = args.first
            while pending or seed < args.first + args.count:
                while (seed < args.first + args.count and len(pending) < 2 * args.jobs
                       and (stop_at is None or time.monotonic() < stop_at)):
                    pending.append(pool.submit(one, seed))
                    seed += 1
                if not pending:
                    break
                seed_done, program, e, s = pending.pop(0).result()
                ran += 1
                st = status_of(s)
                if st not in ("yes", "no"):
                    # A program SWI-Prolog does not finish in time is passed
                    # over (listed): it compares nothing.
                    oracle_trouble.append((seed_done, st))
                elif e != s:
                    if status_of(e) not in ("yes", "no"):
                        engine_trouble.append((seed_done, status_of(e)))
                    runner, kind = first_difference(program, e, s)
                    differing.append((seed_done, program, kind))
                    if args.verbose:
                        print("plfuzz: seed %d differs first in %s (%s)" % (seed_done, runner, kind), flush=True)
                if args.verbose and ran % 1000 == 0:
                    print("plfuzz: %d programs, %d differ" % (ran, len(differing)), flush=True)
        elapsed = time.monotonic() - started
        print("plfuzz: seeds %d..%d: %d programs, %d differ, %d not run by swipl, %.0f s" % (
            args.first, args.first + ran - 1, ran, len(differing), len(oracle_trouble), elapsed))
        if differing:
            kinds = {}
            for seed, _, kind in differing:
                kinds.setdefault(kind, []).append(seed)
            for kind, seeds_of in sorted(kinds.items(), key=lambda kv: -len(kv[1])):
                print("plfuzz: first difference in a %s test: %d programs, seeds %s%s" % (
                    kind, len(seeds_of), " ".join(str(x) for x in seeds_of[:12]),
                    " ..." if len(seeds_of) > 12 else ""))
            # One program of each kind first, then the others in seed order.
            order, seen = [], set()
            for item in differing:
                if item[2] not in seen:
                    seen.add(item[2])
                    order.append(item)
            order += [item for item in differing if item not in order]
            for seed, program, _ in order[:args.minimise]:
                report(seed, program, comparer, args)
        if engine_trouble:
            print("plfuzz: of these, plrun did not end with yes or no: %s" % " ".join(
                "%d(%s)" % t for t in engine_trouble))
        if oracle_trouble:
            print("plfuzz: seeds swipl did not finish: %s" % " ".join("%d(%s)" % t for t in oracle_trouble))
        return 1 if differing else 0
    finally:
        comparer.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
