#!/usr/bin/env python3
"""Walk of one engine kept across goals, and of file writes failing in turn.

Kept engine: every sequence of fewer than --length goals that leave state
behind (a failed goal, an error raised among choice points and bindings, the
engine's memory limit exhausted, the heap refusing memory (an
address-space limit where plrun can run under one, and plrun_heap's heap
budget), a long goal, a
write that failed, a cut, an if-then-else commit, an update undone, count/2
and group/2 over errors) followed by each test goal (bindings undone by a
failed branch, naive reverse, a deep recursion, terms written and read back
through a file, listing) runs in one plrun -s process, with the cells
numbered from 0, from 2^32 or 2^48 less a few hundred (a wrap within the
sequence), or moved on by 3 * 2^30 once each goal is read (a goal that made
that many cells before it began); after two such goals, from 0 and moved
on only. Every goal of the sequence must answer
as a fresh engine answers it alone (plrun -s with the same memory limits,
cells numbered from 0): what the user relies on is that a goal's answers do
not depend on the goals before it. Unbound variables are compared by their
places, not their numbers. The test goals are compared once with SWI-Prolog
(swipl --traditional) where both define them.

Writes failing: each output builtin (write/1, writeq/1, nl/0, listing/1,
listing/0, told/0, tell/1 and see/1 writing out the file before, and the
program's end) writes a file of about 9 KB while writes fail in turn: a
file-size limit (RLIMIT_FSIZE in the child, L bytes for L every 50 bytes
and around the buffer's 4 KB boundaries) and the platform's test seam
(PLRUN_INJECT: a full disk after N bytes, from the K-th write, and the K-th
write short). The model, from what the user relies on:
- the file holds the start of what an unlimited run writes, never less
  than the limit allows (the seam's full disk: its byte count) and never a
  gap;
- the goal answers yes only when the file is whole; otherwise it ends with
  error 5 (the program's end: "can't write" on standard error);
- a short write is no loss: the file is whole and the goal answers yes;
- the same engine then closes the file and writes another, which it
  answers with yes when the limit leaves room for it (the seam's full disk
  stays full), else with error 5.
The unlimited run's text is compared with SWI-Prolog's for write/1,
writeq/1 and nl/0.

  engine_walk.py --plrun PATH [--length N] [--slice] [--jobs J] [--show N] [--timeout S]

--slice runs the cases that once differed (make test). Prints the number of
sequences and write cases, the time and every difference (at most --show of
each kind). Exit status 0 when nothing differs, 1 otherwise.
"""
import argparse
import itertools
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))

PROGRAM = r"""
q(a).
q(b).
p(1).
p(2).
p(3).
lp(0) :- !.
lp(N) :- M is N - 1, lp(M).
deep(N) :- M is N + 1, deep(M), t.
t.
dn(0) :- !.
dn(N) :- M is N - 1, dn(M), t.
mkt(N) :- T =.. [f, N, N], M is N + 1, mkt(M), keep(T).
keep(_).
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
rng(N, N, [N]) :- !.
rng(I, N, [I|T]) :- J is I + 1, rng(J, N, T).
bind(X) :- X = f(Y, Y).
wr(0) :- !.
wr(N) :- write(line(N, abcdefghijklmnopqrstuvwxyz, abcdefghijklmnopqrstuvwxyz, abcdefghijklmnopqrstuvwxyz, abcdefghijklmnopqrstuvwxyz)), nl, M is N - 1, wr(M).
wq(0) :- !.
wq(N) :- writeq(f(N, 'A quoted atom', 'another one, with a comma', [x, 'Y', "z"], 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop')), nl, M is N - 1, wq(M).
ws(0) :- !.
ws(N) :- write(abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh), M is N - 1, ws(M).
"""

BIG_FACTS = "".join("big(%d, 'the %dth fact of big/2, with a long quoted text in it to fill the listing').\n" % (i, i)
                    for i in range(1, 91))

# Goals that leave state behind: name, goal texts, what plrun needs
# ("limit": a small memory limit, "heap": an address-space limit, "fsize":
# a file-size limit). A write that failed leaves its file current, so told
# follows it.
STATES = [
    ("fail", "q(X), X = c", None),
    ("error among choices", "q(X), write(X), Y is X + 1", None),
    ("type error", "q(X), functor(T, X, foo)", None),
    ("memory limit", "deep(0)", "limit"),
    ("memory limit, terms", "mkt(0)", "limit"),
    ("heap refused", "deep(0)", "heap"),
    ("heap refused, terms", "mkt(0)", "heap"),
    ("heap budget refused", "deep(0)", "budget"),
    ("heap budget refused, terms", "mkt(0)", "budget"),
    ("long goal", "lp(200000)", None),
    ("write failed", ["tell('w.txt'), wr(100)", "told"], "fsize"),
    ("told", "told", None),
    ("cut", "q(X), !, fail", None),
    ("commit", "(q(X) -> X = b ; true)", None),
    ("update undone", "assertz(z(1)), retract(z(1))", None),
    ("count over an error", "count((q(X), Y is X + 1), N)", None),
    ("group", "group(X, p(X))", None),
]

# The goals whose answers are compared: name, goal text, compared with
# SWI-Prolog.
TESTS = [
    ("undone by a failed branch", "lp(100), (q(X), fail ; write(r1(X)), nl)", True),
    ("bound in a failed branch", "(bind(X), q(Y), Y = c ; write(r2(X)), nl)", True),
    ("naive reverse", "rng(1, 30, L), nrev(L, R)", True),
    ("backtracking", "p(X), q(Y)", True),
    ("if-then-else", "(p(X), X > 1 -> Y = big ; Y = small)", True),
    ("deep recursion", "dn(20000), write(done), nl", True),
    ("variables written", "X = f(Y, Z, Y), write(X), nl", True),
    ("through a file", "tell('t.txt'), writeq(f('A b', [1, 2], X, X)), write('.'), nl, told, "
                       "see('t.txt'), read(T), seen", True),
    ("listing", "listing(q/1)", False),
]

NUMBERINGS = [("from 0", []), ("near 2^32", ["-n", str((1 << 32) - 300)]),
              ("near 2^48", ["-n", str((1 << 48) - 300)]), ("3*2^30 per goal", ["-j", str(3 << 30)])]

LIMIT_MB = 32      # the engine's memory limit for "limit"
HEAP_BYTES = 512 << 20   # the address space for "heap" (the engine's own limit far above)
HEAP_BUDGET_MB = 64     # plrun_heap's heap for "budget"
FSIZE = 2000       # the file-size limit for "fsize"


def state_goals(state):
    return state[1] if isinstance(state[1], list) else [state[1]]


TIMEOUT = [120]  # seconds a plrun may take (--timeout)


def run(cmd, cwd, stdin="", rlimits=(), env=None, ignore_xfsz=False):
    def child():
        for what, value in rlimits:
            resource.setrlimit(what, (value, value))
        if ignore_xfsz:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    try:
        p = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True, errors="replace",
                           preexec_fn=child, env=env, timeout=TIMEOUT[0])
    except subprocess.TimeoutExpired:
        return "", "", "timeout"
    ended = "exit %d" % p.returncode if p.returncode >= 0 else "signal %d" % -p.returncode
    return p.stdout, p.stderr, ended


def normal_variables(text):
    """Unbound variables named by their first place in each line."""
    out = []
    for line in text.split("\n"):
        names = {}
        out.append(re.sub(r"\b_(\d+)\b", lambda m: names.setdefault(m.group(1), "_V%d" % len(names)), line))
    return "\n".join(out)


def sections(stdout):
    """The answers of each goal of a plrun -s run, without the memory figure."""
    out, cur = [], []
    for line in stdout.split("\n"):
        if line.startswith("%%end"):
            out.append(normal_variables("\n".join(cur)))
            cur = []
        elif line:
            cur.append(line)
    if cur:
        out.append(normal_variables("\n".join(cur)) + "\n(cut short)")
    return out


class Walk:
    def __init__(self, args, root):
        self.args, self.root = args, root
        self.program = os.path.join(root, "program.pl")
        with open(self.program, "w") as f:
            f.write(PROGRAM + BIG_FACTS)
        self.found = {}
        self.heap = self.heap_limit_works()
        self.plrun_heap = os.path.join(os.path.dirname(args.plrun), "plrun_heap")
        self.budget = os.path.exists(self.plrun_heap)

    def report(self, kind, case, detail):
        self.found.setdefault(kind, []).append((case, detail))

    def heap_limit_works(self):
        """A sanitized plrun maps more than any address-space limit allows."""
        d = tempfile.mkdtemp(dir=self.root)
        out, _, ended = run([self.args.plrun, "-s"], d, "true\n", [(resource.RLIMIT_AS, HEAP_BYTES)])
        return ended == "exit 0" and out.startswith("true")

    def options(self, needs):
        """plrun's options and the child's limits for a set of needs."""
        opts, limits = [], []
        if "limit" in needs:
            opts += ["-m", str(LIMIT_MB)]
        if "heap" in needs or "budget" in needs:
            opts += ["-m", "100000"]
        if "heap" in needs:
            limits.append((resource.RLIMIT_AS, HEAP_BYTES))
        if "fsize" in needs:
            limits.append((resource.RLIMIT_FSIZE, FSIZE))
        return opts, limits

    def plrun_seq(self, goals, opts, limits, where, needs=()):
        os.makedirs(where, exist_ok=True)
        program, env = self.args.plrun, None
        if "budget" in needs:
            program, env = self.plrun_heap, dict(os.environ, PLRUN_HEAP=str(HEAP_BUDGET_MB))
        out, err, ended = run([program] + opts + ["-c", self.program, "-s"], where,
                              "".join(g + "\n" for g in goals), limits, env)
        return sections(out), ended

    # -- kept engine --------------------------------------------------------

    def sequences(self):
        states = [s for s in STATES if (self.heap or s[2] != "heap") and (self.budget or s[2] != "budget")]
        out = []
        for n in range(0, self.args.length):
            for prefix in itertools.product(states, repeat=n):
                needs = {s[2] for s in prefix if s[2]}
                if len(needs & {"limit", "heap", "budget"}) > 1:
                    continue  # one memory limit at a time
                # Two goals before: the numbering from 0 and moved on per goal.
                numberings = NUMBERINGS if n < 2 else [NUMBERINGS[0], NUMBERINGS[3]]
                for test in TESTS:
                    for numbering in numberings:
                        out.append((prefix, test, numbering))
        return out

    def slice_sequences(self):
        """Sequences that once differed."""
        by = {s[0]: s for s in STATES}
        t = {x[0]: x for x in TESTS}
        n = dict(NUMBERINGS)
        picks = [((), "undone by a failed branch", "3*2^30 per goal"),
                 ((), "bound in a failed branch", "3*2^30 per goal"),
                 (("long goal",), "naive reverse", "3*2^30 per goal"),
                 (("memory limit",), "naive reverse", "near 2^48"),
                 (("memory limit", "fail"), "deep recursion", "from 0"),
                 (("write failed",), "through a file", "from 0"),
                 (("error among choices",), "undone by a failed branch", "near 2^32")]
        if self.heap:
            picks += [(("heap refused",), "backtracking", "from 0"),
                      (("heap refused, terms", "heap refused"), "naive reverse", "from 0")]
        if self.budget:
            picks += [(("heap budget refused",), "backtracking", "from 0"),
                      (("heap budget refused, terms", "heap budget refused"), "naive reverse", "3*2^30 per goal")]
        return [(tuple(by[s] for s in p), t[g], (k, n[k])) for p, g, k in picks]

    def fresh(self, goal, needs, cache):
        key = (goal, tuple(sorted(needs)))
        if key not in cache:
            opts, limits = self.options(needs)
            where = os.path.join(self.root, "fresh%d" % len(cache))
            got, ended = self.plrun_seq([goal], opts, limits, where, needs)
            cache[key] = (got[0] if got else "(nothing)", ended)
        return cache[key]

    def kept_case(self, case):
        number, (prefix, test, (numbering, extra)) = case
        goals = [g for s in prefix for g in state_goals(s)] + [test[1]]
        needs = {s[2] for s in prefix if s[2]}
        opts, limits = self.options(needs)
        where = os.path.join(self.root, "kept%d" % number)
        got, ended = self.plrun_seq(goals, extra + opts, limits, where, needs)
        shutil.rmtree(where, ignore_errors=True)
        return case, got, ended

    def walk_kept(self):
        cases = list(enumerate(self.slice_sequences() if self.args.slice else self.sequences()))
        fresh_cache = {}
        # The fresh answers first, one process each, in turn (few of them).
        wanted = {}
        for _, (prefix, test, _) in cases:
            needs = {s[2] for s in prefix if s[2]}
            for g in [g for s in prefix for g in state_goals(s)] + [test[1]]:
                wanted[(g, tuple(sorted(needs)))] = needs
        with ThreadPoolExecutor(max_workers=self.args.jobs) as pool:
            list(pool.map(lambda kv: self.fresh(kv[0][0], kv[1], fresh_cache), wanted.items()))
            results = list(pool.map(self.kept_case, cases))
        for (number, (prefix, test, (numbering, _))), got, ended in results:
            needs = {s[2] for s in prefix if s[2]}
            goals = [g for s in prefix for g in state_goals(s)] + [test[1]]
            name = " | ".join([s[0] for s in prefix] + [test[0]]) + " [" + numbering + "]"
            if ended not in ("exit 0", "exit 1"):
                self.report("kept engine: plrun did not end normally (%s)" % ended, name, ended)
                continue
            for k, g in enumerate(goals):
                want, _ = fresh_cache[(g, tuple(sorted(needs)))]
                have = got[k] if k < len(got) else "(nothing)"
                if have != want:
                    self.report("kept engine: a goal answers otherwise than in a fresh engine", name,
                                "goal %d %s\n  kept:  %r\n  fresh: %r" % (k + 1, g, have, want))
                    break
        return len(cases)

    def swipl_tests(self):
        swipl = shutil.which("swipl")
        if not swipl:
            return 0
        n = 0
        for name, goal, compare in TESTS:
            if not compare:
                continue
            where = os.path.join(self.root, "swi-" + str(n))
            os.makedirs(where)
            swi, _, _ = run([swipl, "--traditional", os.path.join(HERE, "swipl_driver.pl"), "--", self.program, goal],
                            where)
            eng, _, _ = run([self.args.plrun, "-c", self.program, goal], where)
            n += 1
            if normal_variables(swi) != normal_variables(eng):
                self.report("engine and SWI-Prolog differ", name, "engine: %r\nswipl:  %r" % (eng, swi))
        return n

    # -- writes failing ------------------------------------------------------

    WRITES = [
        # name, goal (F the file), ends with the program's end
        ("write/1, nl/0, told", "tell(F), wr(60), told", False),
        ("writeq/1, nl/0, told", "tell(F), wq(60), told", False),
        ("write/1 without line ends, told", "tell(F), ws(60), told", False),
        ("listing/1, told", "tell(F), listing(big/2), told", False),
        ("listing/0, told", "tell(F), listing, told", False),
        ("tell/1 of another file", "tell(F), wr(60), tell('other.txt'), told", False),
        ("see/1 of the file", "tell(F), wr(60), see(F), seen, told", False),
        ("the program's end", "tell(F), ws(60)", True),
    ]

    def write_goal(self, goal, path):
        return goal.replace("F", "'%s'" % path)

    def reference(self, goal):
        where = os.path.join(self.root, "ref")
        os.makedirs(where, exist_ok=True)
        path = os.path.join(where, "o.txt")
        out, _, ended = run([self.args.plrun, "-c", self.program, self.write_goal(goal, path)], where)
        with open(path) as f:
            text = f.read()
        return out, text

    def write_case(self, case):
        number, (wname, goal, at_end, want_out, want_text, kind, value) = case
        where = os.path.join(self.root, "w%d" % number)
        os.makedirs(where)
        path = os.path.join(where, "o.txt")
        env, limits = None, []
        if kind == "fsize":
            limits = [(resource.RLIMIT_FSIZE, value)]
        else:
            env = dict(os.environ, PLRUN_INJECT=value)
        recover = "told, tell('small.txt'), write('ok.'), nl, told, see('small.txt'), read(X), seen"
        stdin = self.write_goal(goal, path) + "\n" + recover + "\n"
        out, err, ended = run([self.args.plrun, "-c", self.program, "-s"], where, stdin, limits, env,
                              ignore_xfsz=number % 2 == 0)
        text = open(path).read() if os.path.exists(path) else ""
        shutil.rmtree(where, ignore_errors=True)
        return case, sections(out), err, ended, text

    def write_cases(self):
        cases = []
        for wname, goal, at_end in self.WRITES:
            want_out, want_text = self.reference(goal)
            total = len(want_text)
            if self.args.slice:
                sizes = [0, 1024, total - 1]
                seams = ["full-after=1000", "short=2:100"]
            else:
                sizes = sorted({*range(0, total + 51, 50), 4095, 4096, 4097, 8191, 8192, 8193, total - 1, total})
                seams = (["full-after=%d" % n for n in range(0, total + 1, 500)] +
                         ["full-on=%d" % k for k in range(1, 80)] +
                         ["short=%d:%d" % (k, n) for k in range(1, 80, 3) for n in (1, 100)])
            for s in sizes:
                cases.append((wname, goal, at_end, want_out, want_text, "fsize", s))
            for s in seams:
                cases.append((wname, goal, at_end, want_out, want_text, "seam", s))
        return cases

    def walk_writes(self):
        cases = list(enumerate(self.write_cases()))
        recover_want = "X=ok\nyes 1"
        with ThreadPoolExecutor(max_workers=self.args.jobs) as pool:
            results = list(pool.map(self.write_case, cases))
        for (number, (wname, goal, at_end, want_out, want_text, kind, value)), got, err, ended, text in results:
            name = "%s [%s %s]" % (wname, kind, value)
            answer = got[0] if got else ""
            whole = text == want_text
            if ended not in ("exit 0", "exit 1"):
                self.report("writes: plrun did not end normally (%s)" % ended, name, ended)
                continue
            if not want_text.startswith(text):
                self.report("writes: the file is not the start of what was written", name,
                            "%d of %d bytes" % (len(text), len(want_text)))
            room = len(want_text)
            if kind == "fsize":
                room = value
            elif value.startswith("full-after="):
                room = int(value.split("=")[1])
            if len(text) < min(room, len(want_text)) and not value.startswith("full-on"):
                self.report("writes: the file holds less than there was room for", name,
                            "%d bytes, room for %d" % (len(text), room))
            short = kind == "seam" and value.startswith("short=")
            if short and not whole:
                self.report("writes: a short write lost output", name, "%d of %d bytes" % (len(text), len(want_text)))
            said_yes = "yes" in answer.split("\n")[-1]
            if at_end:
                lost = "can't write" in err
                if not whole and not lost:
                    self.report("writes: output lost at the end and not reported", name,
                                "%d of %d bytes" % (len(text), len(want_text)))
            elif whole:
                if normal_variables(want_out.strip()) != answer:
                    self.report("writes: the whole file, another answer", name, "%r, want %r" % (answer, want_out))
            elif said_yes or not answer.endswith("error 5"):
                self.report("writes: output lost and not reported", name,
                            "%d of %d bytes, answer %r" % (len(text), len(want_text), answer))
            # A full disk stays full for the seam (one that comes only after
            # the first file is whole is not looked at); "ok.\n" fits a
            # limit of 4.
            room_left = value >= 4 if kind == "fsize" else short
            want_next = recover_want if room_left else "error 5"
            if kind == "seam" and not short and whole:
                pass
            elif len(got) < 2 or got[1] != want_next:
                self.report("writes: the same engine then answers otherwise", name,
                            "%r" % (got[1] if len(got) > 1 else None))
        # The unlimited text beside SWI-Prolog's, where the dialects agree.
        compared = 0
        swipl = shutil.which("swipl")
        if swipl:
            for wname, goal, _ in self.WRITES[:3]:
                _, mine = self.reference(goal)
                where = os.path.join(self.root, "swi-w%d" % compared)
                os.makedirs(where)
                path = os.path.join(where, "o.txt")
                run([swipl, "--traditional", os.path.join(HERE, "swipl_driver.pl"), "--", self.program,
                     self.write_goal(goal, path)], where)
                theirs = open(path).read() if os.path.exists(path) else ""
                compared += 1
                if theirs != mine:
                    self.report("writes: the unlimited text differs from SWI-Prolog's", wname,
                                "%d and %d bytes" % (len(mine), len(theirs)))
        return len(cases), compared


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--length", type=int, default=3, help="goals in a sequence, the test goal included")
    ap.add_argument("--slice", action="store_true")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--timeout", type=int, default=120, help="seconds a plrun may take")
    args = ap.parse_args()
    TIMEOUT[0] = args.timeout
    args.plrun = os.path.abspath(args.plrun)
    started = time.time()
    root = os.path.realpath(tempfile.mkdtemp(prefix="engine_walk."))
    try:
        walk = Walk(args, root)
        t0 = time.time()
        kept = walk.walk_kept()
        t1 = time.time()
        swi = walk.swipl_tests()
        writes, swi_writes = walk.walk_writes()
        t2 = time.time()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("kept engine: %d sequences (address-space limits %s, heap budgets %s) in %.1f s; "
          "%d test goals beside SWI-Prolog" %
          (kept, "walked" if walk.heap else "left out: plrun maps too much",
           "walked" if walk.budget else "left out: no plrun_heap", t1 - t0, swi))
    print("writes failing: %d cases in %.1f s; %d unlimited texts beside SWI-Prolog" %
          (writes, t2 - t1, swi_writes))
    for kind, items in sorted(walk.found.items()):
        print("%s: %d" % (kind, len(items)))
        for case, detail in items[:args.show]:
            print("  %s\n    %s" % (case, detail.replace("\n", "\n    ")))
    print("%s in %.1f s" % ("differences found" if walk.found else "no differences", time.time() - started))
    return 1 if walk.found else 0


if __name__ == "__main__":
    sys.exit(main())
