#!/usr/bin/env python3
"""Walks sequences of trace events through `ksylvoq --run` and checks every
trace file against a model of what the sequence must leave in it.

    event_walk.py LXGEN KSYLVOQ WORK_DIR [--whole] [--jobs N]

A sequence is up to three steps, each on thread 1 or 2: a call that
returns (leaf), a call inside a call (nest), a user event (user), the
buffer-full signal bytes run by the program itself (signal), calls enough
to fill the 64 KB buffer (fill); then perhaps an exception nobody handles
on either thread, which ends the program. Thread 1 creates the worker
(thread 2) at its first turn, a drain of its own; the two threads hand
over with a sleep of 0 wherever the next step is the other thread's, so a
thread switch lies between them in the stream. Each sequence runs stamped
and unstamped under the virtual clock.

Each trace must pass the decoder written from the format (which recomputes
every TINFO count from the stream), hold exactly the calls and user events
the sequence makes, and, stamped, no delta that wrapped (the virtual clock
only moves by the program's own work, a few ticks a step). The walk counts
which item follows which in the streams (call, return, user event,
exception text, drain's time marker, thread switch) and prints the table,
the number of sequences and the time. Without --whole it walks a slice:
the sequences of two steps (of those with a fill, one in six), stamped or
not in turn, ending in turn without or with an exception on either thread.
"""
import itertools
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trc_decode  # noqa: E402

OPS = ["leaf", "nest", "user", "signal", "fill"]
ENDS = [None, 1, 2]  # no exception, or one on thread 1 or 2
KINDS = ["call", "return", "user", "exception", "marker", "switch"]
FILL = 11000  # leaf calls: more than the 64 KB buffer holds, stamped or not


def describe(steps, end):
    """lxgen's description of the program that runs `steps` and `end`.

    Thread 1 creates the worker when the worker's first turn comes (or
    before it waits at its end); a thread gives the other its turn with a
    sleep of 0, which leaves it ready again, so a step that outruns the
    window system's time slice (fill) is walked only where the other thread
    has nothing left to do or does not exist yet (`valid`)."""
    bodies = {1: [], 2: []}
    items = list(steps) + ([(end, "fault")] if end else [])
    current, created, users = 1, False, 0
    for thread, op in items:
        if thread != current:
            if thread == 2 and not created:
                bodies[1].append("do thread worker")
                created = True
            bodies[current].append("do sleep 0")
            current = thread
        body = bodies[thread]
        if op == "leaf":
            body.append("do call leaf")
        elif op == "nest":
            body.append("do call nest")
        elif op == "user":
            users += 1
            body.append("do user step %d" % users)
        elif op == "signal":
            body.append("do work 2")
            body.append("do signal")
        elif op == "fill":
            body.append("do loop %d leaf" % FILL)
        elif op == "fault":
            body.append("do fault access")
    if not created:
        bodies[1].append("do thread worker")
    bodies[1].append("do waitall")
    lines = ["module program WALK.EXE", "object code 0x10000", "hook 1", "clock virtual", "entry main",
             "objfile MAIN.OBJ", "proc main", "do work 1"]
    lines += bodies[1]
    lines += ["proc worker", "do work 1"] + bodies[2]
    lines += ["proc nest", "do work 1", "do call leaf", "proc leaf", "do work 1"]
    return "\n".join(lines) + "\n"


def valid(steps, end):
    """A fill runs while the other thread does not exist yet (thread 1
    before the worker's first turn) or has nothing left (the worker's fill
    with no later step or exception on thread 1)."""
    items = list(steps) + ([(end, "fault")] if end else [])
    for i, (thread, op) in enumerate(items):
        if op != "fill":
            continue
        if thread == 1 and any(t == 2 for t, _ in items[:i]):
            return False
        if thread == 2 and any(t == 1 for t, _ in items[i + 1:]):
            return False
    return True


def expected(steps, end):
    """The calls and user events the sequence makes: main's, the worker's
    once it had a turn (always, unless thread 1's exception ends the program
    before the worker's first turn), the steps'."""
    calls = 1 + (1 if any(t == 2 for t, _ in steps) or end != 1 else 0)
    users = 0
    for _, op in steps:
        calls += {"leaf": 1, "nest": 2, "fill": FILL}.get(op, 0)
        users += op == "user"
    return calls, users + (1 if end else 0)


def item_kinds(lines, texts):
    kinds = []
    for line in lines:
        m = re.match(r"\s*\d+ (\w+)(?: (\d+))?", line)
        if not m:
            continue
        word = m.group(1)
        if word == "user":
            word = "exception" if texts.get(int(m.group(2)), "").startswith("System Exception") else "user"
        if word in KINDS:
            kinds.append(word)
    return kinds


def run_one(lxgen, ksylvoq, work, index, steps, end, stamped):
    name = "w%05d" % index
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    desc = os.path.join(d, "walk.desc")
    with open(desc, "w") as f:
        f.write(describe(steps, end))
    what = "%s %s%s" % (" ".join("%d:%s" % s for s in steps) or "-", "exception on %d" % end if end else "no exception",
                        ", stamped" if stamped else "")
    r = subprocess.run([lxgen, desc, d], capture_output=True, text=True)
    if r.returncode != 0:
        return what, "lxgen: " + r.stderr.strip(), []
    trc = os.path.join(d, "WALK.TRC")
    options = ["--buffer", "1", "--depth", "10,10"] + (["--stamps"] if stamped else [])
    r = subprocess.run([ksylvoq, "--run", "--out", trc] + options + ["WALK"], cwd=d,
                       env=dict(os.environ, LIBPATH=d), capture_output=True, text=True, timeout=300)
    problems = []
    if r.returncode not in (0, 1) or not os.path.exists(trc):
        problems.append("ksylvoq exited %d: %s" % (r.returncode, (r.stdout + r.stderr).strip()))
        return what, "; ".join(problems), []
    try:
        lines = trc_decode.decode(open(trc, "rb").read())
    except Exception as e:  # noqa: BLE001 - any refusal is the finding
        return what, "the decoder refuses the trace: %s" % e, []
    finally:
        shutil.rmtree(d, ignore_errors=True)
    texts = {}
    for line in lines:
        m = re.match(r"text (\d+) (.*)", line)
        if m:
            texts[int(m.group(1))] = m.group(2)
    calls = sum(1 for l in lines if re.match(r"\s*\d+ call ", l))
    users = sum(1 for l in lines if re.match(r"\s*\d+ user ", l))
    want_calls, want_users = expected(steps, end)
    if calls != want_calls:
        problems.append("%d calls, the sequence makes %d" % (calls, want_calls))
    if users != want_users:
        problems.append("%d user events, the sequence makes %d" % (users, want_users))
    for l in lines:
        m = re.match(r"\s*(\d+) (\w+).* \+(\d+)$", l)
        if m and int(m.group(3)) >= 1 << 31:
            problems.append("a delta that wrapped: %s" % l.strip())
            break
    return what, "; ".join(problems), item_kinds(lines, texts)


def sequences(whole):
    alphabet = [(t, op) for t in (1, 2) for op in OPS]
    out = []
    if whole:
        for n in range(0, 4):
            for steps in itertools.product(alphabet, repeat=n):
                for end in ENDS:
                    for stamped in (True, False):
                        if valid(steps, end):
                            out.append((list(steps), end, stamped))
    else:
        for i, steps in enumerate(itertools.product(alphabet, repeat=2)):
            # A fill is slow in the sanitized build: one sequence in six of those.
            if any(op == "fill" for _, op in steps) and i % 6:
                continue
            end = ENDS[i % 3]
            if not valid(steps, end):
                end = None
            if valid(steps, end):
                out.append((list(steps), end, i % 2 == 0))
    return out


def main():
    args = sys.argv[1:]
    whole = "--whole" in args
    jobs = 4
    if "--jobs" in args:
        jobs = int(args[args.index("--jobs") + 1])
        del args[args.index("--jobs"):args.index("--jobs") + 2]
    lxgen, ksylvoq, work = [a for a in args if a != "--whole"][:3]
    os.makedirs(work, exist_ok=True)
    todo = sequences(whole)
    started = time.time()
    pairs = {}
    failures = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda q: run_one(lxgen, ksylvoq, work, q[0], *q[1]), enumerate(todo))
        for what, problem, kinds in results:
            if problem:
                failures.append("%s: %s" % (what, problem))
            for a, b in zip(kinds, kinds[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + 1
    print("item after item in the streams (row: first, column: next):")
    print("%-10s" % "" + "".join("%10s" % k for k in KINDS))
    for a in KINDS:
        print("%-10s" % a + "".join("%10d" % pairs.get((a, b), 0) for b in KINDS))
    for f in failures[:40]:
        print("FAIL " + f)
    if len(failures) > 40:
        print("... and %d more" % (len(failures) - 40))
    print("%d passed, %d failed" % (len(todo) - len(failures), len(failures)))
    print("walked %d sequences in %.0f s" % (len(todo), time.time() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
