#!/usr/bin/env python3
"""The predicate store, its database builtins and the stored fact table
builtins in every sequence of up to N steps, beside a model of their rules.

One predicate, p/2, is changed by the steps below (declaring it a stored fact
table, shaping the table, adding, removing and abolishing clauses, walking it
while a step inside the walk adds or removes a clause) and then read back
(every solution of p(X, Y), of p(a, Z) through an index, clause/2, count/2,
arity/2, listing/1 and a late db_index/2). Each sequence runs two ways:

  goal   every step in one goal: nothing removed is reclaimed in between, so a
         table whose facts were all removed still holds tuple nodes;
  files  each step a directive of a file of its own, consulted one after the
         other, the reading a goal after them: the store is compacted after
         every file, so the removed nodes are gone for the next step.

The model keeps p/2's record (none, a table with its bucket count, indexes
and tuple list, or a clause predicate with its clause list) as linked nodes
that a removal only marks, walks that see what was there when their call
began, and index buckets chosen by the terms' hashes.

  store_walk.py --plrun PATH [--length N] [--jobs J] [--modes goal,files]

Prints the number of sequences, the differences (the first few in full) and
the time; exit status 1 when any sequence differs.
"""
import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------------------
# Terms: atoms are str, integers int, a variable None (only in non-ground
# clauses, whose variable is written "_").


def atom_hash(name):
    h = 0
    for b in name.encode():
        h = (b + 8 * h) & 0xFFFFFFFF
        if h & 0x80000000:
            h = (-(h - (1 << 32))) & 0xFFFFFFFF
    return h


def term_hash(t):
    if isinstance(t, int):
        return abs(t)
    return atom_hash(t)


class Node:
    def __init__(self, args, body=None):
        self.args = args  # [a1, a2]; None marks a variable
        self.body = body  # None for a fact, 'true' for the rule p(..) :- true
        self.removed = False
        self.next = None


class Chain:
    """A singly linked list with a last node, as the store keeps them."""

    def __init__(self):
        self.first = None
        self.last = None

    def append(self, node):
        if self.last:
            self.last.next = node
        else:
            self.first = node
        self.last = node

    def prepend(self, node):
        node.next = self.first
        self.first = node
        if not self.last:
            self.last = node

    def compact(self):
        kept = [n for n in self.nodes() if not n.removed]
        self.first = self.last = None
        for n in kept:
            n.next = None
            self.append(n)

    def nodes(self):
        n = self.first
        while n:
            yield n
            n = n.next


class Table:
    def __init__(self):
        self.buckets = 4091
        self.indexes = []  # [(position, bucket count, {bucket: Chain of wrappers})]
        self.main = Chain()


class Clauses:
    def __init__(self):
        self.main = Chain()


class Wrapper(Node):
    """An index bucket's own node for a tuple."""

    def __init__(self, tuple_node):
        super().__init__(tuple_node.args)
        self.tuple = tuple_node


class Error(Exception):
    def __init__(self, code):
        self.code = code


class Model:
    def __init__(self):
        self.pred = None  # None, Table or Clauses
        self.out = []

    def write(self, text):
        self.out.append(text)

    # --- the store -----------------------------------------------------
    def add(self, args, body, front):
        ground = all(a is not None for a in args)
        if isinstance(self.pred, Table):
            if not ground:
                raise Error(8)
            node = Node(args)
            t = self.pred
            if front:
                t.main.prepend(node)
            for pos, count, buckets in t.indexes:
                w = Wrapper(node)
                chain = buckets.setdefault(term_hash(args[pos - 1]) % count, Chain())
                if front:
                    chain.prepend(w)
                else:
                    chain.append(w)
            if not front:
                t.main.append(node)
            return
        if self.pred is None:
            self.pred = Clauses()
        node = Node(args, body)
        if front:
            self.pred.main.prepend(node)
        else:
            self.pred.main.append(node)

    def remove(self, node):
        node.removed = True
        if isinstance(self.pred, Table):
            for pos, count, buckets in self.pred.indexes:
                for w in buckets.get(term_hash(node.args[pos - 1]) % count, Chain()).nodes():
                    if w.tuple is node:
                        w.removed = True

    def compact(self):
        if self.pred is None:
            return
        self.pred.main.compact()
        if isinstance(self.pred, Table):
            for pos, count, buckets in self.pred.indexes:
                for chain in buckets.values():
                    chain.compact()

    def candidates(self, pattern):
        """The first node a goal p(pattern) tries, as the solver resolves it."""
        if isinstance(self.pred, Table):
            first = self.pred.main.first
            for pos, count, buckets in self.pred.indexes:
                if pattern[pos - 1] is not None:
                    first = buckets.get(term_hash(pattern[pos - 1]) % count, Chain()).first
                    break
            if first is not None:
                return first
            return None
        if isinstance(self.pred, Clauses):
            return self.pred.main.first
        return None

    def walk(self, pattern):
        """The nodes matching the pattern that a call made now walks: those
        live when it begins, in order (the logical update view that
        docs/decisions/engine.md records: nothing added later is seen, and a
        node removed later is still met)."""
        found = []
        node = self.candidates(pattern)
        while node is not None:
            target = node.tuple if isinstance(node, Wrapper) else node
            if not node.removed and all(p is None or a is None or p == a
                                        for p, a in zip(pattern, target.args)):
                found.append(target)
            node = node.next
        return found

    # --- the builtins --------------------------------------------------
    def db_ext(self):
        if self.pred is not None:
            return 0
        self.pred = Table()
        return 1

    def db_size(self, n):
        t = self.pred
        if n <= 0 or not isinstance(t, Table) or t.indexes:
            return 0
        t.buckets = n
        return 1

    def db_index(self, pos):
        t = self.pred
        if pos <= 0 or pos > 2 or not isinstance(t, Table):
            return 0
        if t.main.first is not None or any(p == pos for p, _, _ in t.indexes):
            return 0
        t.indexes.append((pos, t.buckets, {}))
        return 1

    def db_define(self, positions, size=None):
        if not self.db_ext():
            return 0
        if size is not None and not self.db_size(size):
            return 0
        for p in positions:
            if not self.db_index(p):
                return 0
        return 1

    def retract(self, pattern, rules):
        for n in self.walk(pattern):
            if isinstance(self.pred, Table) or (n.body is not None) == rules:
                self.remove(n)
                return 1
        return 0

    def retractall(self):
        for n in list(self.walk([None, None])):
            self.remove(n)
        return 1

    def abolish(self):
        if self.pred is not None:
            for n in list(self.walk([None, None])):
                self.remove(n)
        return 1

    # In the walks, an if-then whose condition succeeds commits the whole
    # walk: the commit climbs through the conjunction (no retry of p) and the
    # disjunction (no "; true"), so the walk fails there.
    def walk_adding(self):
        for n in self.walk([None, None]):
            self.write(show(n.args[0]))
            if any(True for _ in self.walk(["d", 5])):
                return 0
            self.add(["d", 5], None, False)
        return 1

    def walk_removing(self):
        for n in self.walk([None, None]):
            self.write(show(n.args[0]))
            if self.retract(["b", None], False):
                return 0
        return 1


def show(t):
    return "_" if t is None else str(t)


# Each step: its goal text and what it does to the model (its answer).
STEPS = [
    ("db_ext(p/2)", lambda m: m.db_ext()),
    ("db_size(p/2, 1)", lambda m: m.db_size(1)),
    ("db_size(p/2, 0)", lambda m: m.db_size(0)),
    ("db_index(p/2, 1)", lambda m: m.db_index(1)),
    ("db_index(p/2, 3)", lambda m: m.db_index(3)),
    ("db_define(p/2, [2, 1], 3)", lambda m: m.db_define([2, 1], 3)),
    ("db_define(p/2, [1, 1])", lambda m: m.db_define([1, 1])),
    ("assertz(p(a, 1))", lambda m: (m.add(["a", 1], None, False), 1)[1]),
    ("asserta(p(b, 2))", lambda m: (m.add(["b", 2], None, True), 1)[1]),
    ("assertz(p(_, 3))", lambda m: (m.add([None, 3], None, False), 1)[1]),
    ("assertz((p(c, 4) :- true))", lambda m: (m.add(["c", 4], "true", False), 1)[1]),
    ("retract(p(a, _))", lambda m: m.retract(["a", None], False)),
    ("retract((p(_, _) :- true))", lambda m: m.retract([None, None], True)),
    ("retractall(p(_, _))", lambda m: m.retractall()),
    ("abolish(p, 2)", lambda m: m.abolish()),
    ("(p(X, _), write(X), (p(d, 5) -> true ; assertz(p(d, 5))), fail ; true)", lambda m: m.walk_adding()),
    ("(p(X, _), write(X), (retract(p(b, _)) -> true ; true), fail ; true)", lambda m: m.walk_removing()),
]

READ = ("write('|'), (p(X, Y), write(X/Y), write(' '), fail ; true), write('|'), "
        "(p(a, Z), write(Z), write(' '), fail ; true), write('|'), "
        "(clause(p(U, V), B), write(U/V/B), write(' '), fail ; true), write('|'), "
        "count(p(_, _), N), write(N), write('|'), "
        "(arity(p, A), write(A), write(' '), fail ; true), write('|'), "
        "listing(p/2), write('|'), (db_index(p/2, 2) -> write(+) ; write(-))")


def model_read(m):
    # write/1 puts an operator term at the top in parentheses.
    m.write("|")
    for n in m.walk([None, None]):
        m.write("(%s/%s) " % (show(n.args[0]), show(n.args[1])))
    m.write("|")
    for n in m.walk(["a", None]):
        m.write("%s " % show(n.args[1]))
    m.write("|")
    for n in m.walk([None, None]):
        m.write("(%s/%s/%s) " % (show(n.args[0]), show(n.args[1]), n.body or "true"))
    m.write("|")
    m.write(str(sum(1 for _ in m.walk([None, None]))))
    m.write("|")
    if m.pred is not None:
        m.write("2 ")
    m.write("|")
    # listing/1 quotes atoms and writes a rule's body after " :- ".
    for n in m.walk([None, None]):
        m.write("p(%s,%s)%s.\n" % (show(n.args[0]), show(n.args[1]), " :- true" if n.body else ""))
    m.write("|")
    m.write(OUTCOME[m.db_index(2)])


# A step's answer as written: "+" or "-" (a digit would run into the serial
# number of a variable written before it).
OUTCOME = {1: "+", 0: "-"}


def step_goal(text):
    return "(%s -> write(+) ; write(-))" % text


def model_run(seq, mode):
    """The expected standard output and exit code of plrun."""
    m = Model()
    try:
        for i, s in enumerate(seq):
            if mode == "files" and i:
                m.compact()
            m.write(OUTCOME[STEPS[s][1](m)])
        if mode == "files":
            m.compact()
        model_read(m)
    except Error as e:
        if mode == "files":
            return "".join(m.out), 2
        return "".join(m.out) + "error %d\n" % e.code, 1
    return "".join(m.out) + "true\nyes 1\n", 0


def engine_run(plrun, seq, mode, workdir):
    if mode == "goal":
        goal = ", ".join([step_goal(STEPS[s][0]) for s in seq] + [READ])
        args = [plrun, goal]
    else:
        args = [plrun]
        for i, s in enumerate(seq):
            path = os.path.join(workdir, "step%d.pl" % i)
            with open(path, "w") as f:
                f.write(":- %s.\n" % step_goal(STEPS[s][0]))
            args += ["-c", path]
        args.append(READ)
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    # The goal's named variables end its last line: one solution is "true".
    out = re.sub(r"[A-Z][A-Za-z0-9]*=[^\n]*\n", "true\n", r.stdout)
    out = re.sub(r"_[0-9]+", "_", out)
    return out, r.returncode


def run_one(plrun, seq, mode):
    workdir = tempfile.mkdtemp(prefix="store-walk-")
    try:
        got = engine_run(plrun, seq, mode, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    want = model_run(seq, mode)
    if got != want:
        return (seq, mode, want, got)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--length", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", help="sequences of step numbers: 0,7,11 ; 5,8 ...")
    ap.add_argument("--modes", default="goal,files", help="goal, files or both (comma-separated)")
    opts = ap.parse_args()
    start = time.time()
    if opts.only:
        seqs = [tuple(int(x) for x in seq.split(",")) for seq in opts.only.split(";")]
    else:
        seqs = [seq for n in range(1, opts.length + 1)
                for seq in itertools.product(range(len(STEPS)), repeat=n)]
    cases = [(seq, mode) for seq in seqs for mode in opts.modes.split(",")]
    diffs = []
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for d in pool.map(lambda c: run_one(opts.plrun, *c), cases):
            if d:
                diffs.append(d)
    for seq, mode, want, got in diffs[:10]:
        print("differs (%s): %s" % (mode, " ; ".join(STEPS[s][0] for s in seq)))
        print("  model:  %r" % (want,))
        print("  engine: %r" % (got,))
    print("store walk: %d sequences (%d cases), %d differ, %.1f s"
          % (len(seqs), len(cases), len(diffs), time.time() - start))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
