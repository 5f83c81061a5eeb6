#!/usr/bin/env python3
"""Walk of goal sequences through one query cursor (ktvlq), against a model.

A goal's answer must not depend on the goal before it. The walk takes goals
of every outcome (rows, no rows, no columns, an engine error after some rows
or before any, a goal text that does not read, blanks only), each with
display patterns (none, one column, justified columns, row numbers, a
literal, a name that is no column) and sort patterns (ascending,
descending, malformed), and runs every ordered pair of them one after the
other through one ktvlq process: the pairs are chained so that each is two
consecutive goals of the chain (an Eulerian circuit), split into stretches of
at most --stretch goals run side by side.

The model, from the description of goal execution and display patterns:
- a goal text that does not read (or blanks) gives 101 and changes nothing:
  the previous table stays current;
- a malformed sort pattern gives 102, the new table is discarded and the
  previous one stays current;
- otherwise the new table becomes current, sorted when asked, with its
  rows and 0, or 103 when the engine raised an error (the rows found before
  it); the display pattern is parsed against the new table's columns
  (0 or 102 when the goal ran; 103 stays 103);
- ktvlq prints the rows for 0 and 103: through the display table when a
  pattern was given (a row is empty when the pattern did not parse),
  otherwise as name=value pairs; then "status CODE rows N" with N the rows
  of the current table.

  ktvlq_walk.py --ktvlq PATH --tvlgen PATH --demo DIR [--small] [--jobs J]

Prints the number of goals and pairs walked, the time and each difference
(at most --show). Exit status 0 when nothing differs, 1 otherwise.
"""
import argparse
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# Goals: text, columns, rows, status of the engine run (0, 101 or 103).
GOALS = [
    ("X = a, Y = bb, W = ccc", ["X", "Y", "W"], [["a", "bb", "ccc"]], 0),
    ("(Z = aaaa ; Z = b)", ["Z"], [["aaaa"], ["b"]], 0),
    ("(Z = aaaa ; functor(Z, _, _))", ["Z"], [["aaaa"]], 103),
    ("functor(Z, _, _)", ["Z"], [], 103),
    ("(P = p, Q = qq ; P = r, Q is foo + 1)", ["P", "Q"], [["p", "qq"]], 103),
    ("(N = zz ; N = y), M = N", ["N", "M"], [["zz", "zz"], ["y", "y"]], 0),
    ("X = a, fail", ["X"], [], 0),
    ("TMP_A = 1", [], [[]], 0),
    ("halt", [], [], 103),
    ("foo(", [], [], 101),
    ("   ", [], [], 101),
]


def displays(columns):
    first = columns[0] if columns else "Nope"
    last = columns[-1] if columns else "Nope"
    shown = [None, "%%(%s)" % last, "%%(%s)" % first, "%%l6(%s)|%%r2(%s)" % (first, last),
             "%%i/%%t:%%(%s)" % first, "%(Nope)", "row", "%%r3(%s)%%%%" % last]
    out = []
    for d in shown:
        if d not in out:
            out.append(d)
    return out


def sorts(columns):
    first = columns[0] if columns else "Nope"
    return [("%%(%s)" % first, "a"), ("%%(%s)" % first, "d"), ("%(Nope)", "a")]


def configs(small):
    """Every goal with each display pattern, and with one display pattern
    under each sort."""
    out = []
    for g in GOALS:
        ds = displays(g[1])
        if small:
            ds = [d for d in ds if d in (None, "%(Nope)") or d.startswith(("%l6", "%i"))]
        if g[3] == 101:
            ds = ds[:2]
        out += [(g, d, None) for d in ds]
        if g[3] != 101:
            out += [(g, "%%i/%%t:%%(%s)" % (g[1][0] if g[1] else "Nope"), s) for s in sorts(g[1])]
    return out


# ---------------------------------------------------------------------------
# The model


def parse(pattern, columns):
    """(status, items) of a display pattern: items ("col", index, justify,
    width), ("text", text), ("number",), ("total",)."""
    items, i, p = [], 0, pattern
    while i < len(p):
        if p[i] == "%" and i + 1 < len(p) and p[i + 1] in "(lr":
            j, justify, width = i + 1, " ", 0
            if p[j] in "lr":
                justify = p[j]
                j += 1
                k = j
                while k < len(p) and p[k].isdigit():
                    k += 1
                width = int(p[j:k]) if k > j else 0
                j = k
                if j >= len(p) or p[j] != "(":
                    return 102, items
            close = p.find(")", j + 1)
            if close < 0:
                return 102, items
            name = p[j + 1:close]
            if name not in columns:
                return 102, items
            items.append(("col", columns.index(name), justify, width))
            i = close + 1
        elif p.startswith("%i", i) or p.startswith("%t", i):
            items.append(("number",) if p[i + 1] == "i" else ("total",))
            i += 2
        elif p.startswith("%%", i):
            items.append(("text", "%"))
            i += 2
        else:
            k = p.find("%", i + 1)
            k = len(p) if k < 0 else k
            items.append(("text", p[i:k]))
            i = k
    return 0, items


def format_row(items, row, number, total):
    out = ""
    for item in items:
        if item[0] == "number":
            out += str(number)
        elif item[0] == "total":
            out += str(total)
        elif item[0] == "text":
            out += item[1]
        else:
            cell = row[item[1]]
            shown = cell[:item[3]]
            if item[2] == "l":
                out += shown + " " * (item[3] - len(shown))
            elif item[2] == "r":
                out += " " * (item[3] - len(shown)) + shown
            else:
                out += cell
    return out


class Cursor:
    def __init__(self):
        self.rows = None  # the current table's rows

    def run(self, config):
        (text, columns, rows, status), display, sort = config
        lines = ["goal " + text]
        if status == 101:
            code = 101
        else:
            rows = [list(r) for r in rows]
            code = status
            if sort:
                sort_status, items = parse(sort[0], columns)
                if sort_status:
                    lines.append("status 102 rows %d" % len(self.rows))
                    return lines
                keys = [it[1] for it in items if it[0] == "col"]
                if keys:
                    rows.sort(key=lambda r: [r[k].encode() for k in keys], reverse=sort[1] == "d")
            self.rows = rows
            if display is not None:
                display_status, items = parse(display, columns)
                if code == 0:
                    code = display_status
            if code in (0, 103):
                for n, row in enumerate(rows):
                    if display is None:
                        lines.append(" ".join("%s=%s" % (c, v) for c, v in zip(columns, row)))
                    elif display_status:
                        lines.append("")
                    else:
                        lines.append(format_row(items, row, n + 1, len(rows)))
        lines.append("status %d rows %d" % (code, len(self.rows)))
        return lines


# ---------------------------------------------------------------------------
# Running


def circuit(n):
    """An Eulerian circuit of the complete directed graph with loops on n
    nodes: every ordered pair (i, j) is consecutive once."""
    unused = [list(range(n)) for _ in range(n)]
    stack, path = [0], []
    while stack:
        v = stack[-1]
        if unused[v]:
            stack.append(unused[v].pop())
        else:
            path.append(stack.pop())
    return path[::-1]


def arguments(config):
    (text, _, _, _), display, sort = config
    args = ["--", text]
    if display is not None:
        args.append(display)
        if sort:
            args += [sort[0], sort[1]]
    return args


def goal_blocks(out):
    """The lines of each goal's answer in ktvlq's output."""
    blocks, current = [], None
    for line in out.split("\n"):
        if line.startswith("goal "):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("status "):
                blocks.append(current)
                current = None
    return blocks


def run_stretch(args, work, all_configs, stretch):
    """Runs the chain stretch (config indexes) in one ktvlq process after a
    goal that sets a known table; returns the differences."""
    start = (GOALS[0], None, None)
    goals = [start] + [all_configs[i] for i in stretch]
    cmd = [args.ktvlq, "main.tvl"]
    for c in goals:
        cmd += arguments(c)
    done = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout)
    blocks = goal_blocks(done.stdout.decode("utf-8", "replace"))
    model = Cursor()
    found = []
    for k, config in enumerate(goals):
        want = model.run(config)
        before = goals[k - 1] if k else None
        if k >= len(blocks):
            tail = done.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
            found.append((before, config, "ended with %d: %s" % (done.returncode, tail[0])))
            return found, k
        if blocks[k] != want:
            found.append((before, config, "ktvlq: %r\nmodel: %r" % (blocks[k], want)))
    return found, len(goals)


def describe(config):
    if config is None:
        return "(start)"
    (text, _, _, _), display, sort = config
    s = repr(text)
    if display is not None:
        s += " " + repr(display)
    if sort:
        s += " sort %r %s" % sort
    return s


# ---------------------------------------------------------------------------
# Patterns: every display and sort pattern of up to --pieces pieces, and the
# result table's growth boundaries

PIECES = ["%", "(", ")", "l", "r", "7", "i", "t", "X", "Y", "ab", "%(X)", "%(Y)", "%l3(Y)", "%r2(X)", "%l(X)",
          "%r12(Y)", "%%", "%i", "%t", "%(", "%l(", "%r10", "%q", "%()", "%(Z)"]
PATTERN_GOAL = ("(X = bb, Y = q ; X = a, Y = zzz ; X = bb, Y = a ; X = a, Y = b)", ["X", "Y"],
                [["bb", "q"], ["a", "zzz"], ["bb", "a"], ["a", "b"]], 0)


def disjunction(name, values):
    return "(" + " ; ".join("%s = %s" % (name, v) for v in values) + ")"


def limit_goals():
    """Goals at the table's growth boundaries: rows 128, 129, 512, 513;
    columns 8, 9, 16, 17; hidden TMP_ variables among shown ones."""
    goals = []
    for n in (128, 129, 512, 513):
        values = ["v%d" % i for i in range(n)]
        goals.append((disjunction("R", values), ["R"], [[v] for v in values], 0))
    for n in (8, 9, 16, 17):
        names = ["C%d" % i for i in range(n)]
        text = ", ".join("%s = c%d" % (c, i) for i, c in enumerate(names))
        goals.append((text, names, [["c%d" % i for i in range(n)]], 0))
    goals.append(("TMP_A = 1, B = 2, TMP_C = B, D = 4", ["B", "D"], [["2", "4"]], 0))
    return goals


def pattern_configs(pieces, small):
    """Each pattern as the display pattern and as the sort pattern in both
    orders; with small, sorts by the patterns of one piece only."""
    patterns = []
    for n in range(1, pieces + 1):
        patterns += ["".join(p) for p in itertools.product(PIECES, repeat=n)]
    out = [(PATTERN_GOAL, p, None) for p in patterns]
    sorted_by = PIECES if small else patterns
    out += [(PATTERN_GOAL, "%(X) %(Y)", (p, order)) for p in sorted_by for order in "ad"]
    out += [(g, d, None) for g in limit_goals() for d in (None, "%i/%t %r4(" + g[1][-1] + ")")]
    return out


def sort_agrees(got, want, config):
    """A sorted answer matches when its rows are the model's rows in an order
    sorted by the pattern's key columns (rows equal in every key may come in
    any order)."""
    if got[0] != want[0] or got[-1] != want[-1] or sorted(got[1:-1]) != sorted(want[1:-1]):
        return False
    (_, columns, _, _), _, (pattern, order) = config
    status, items = parse(pattern, columns)
    keys = [it[1] for it in items if it[0] == "col"]
    if status or not keys:
        return got == want
    rows = [line.split(" ") for line in got[1:-1]]
    wanted = sorted(rows, key=lambda r: [r[k].encode() for k in keys], reverse=order == "d")
    return [[r[k] for k in keys] for r in rows] == [[r[k] for k in keys] for r in wanted]


def walk_patterns(args, work):
    """Each pattern configuration after the goal that sets a known table, in
    stretches of one process each; returns (differences, goals run)."""
    configs = pattern_configs(args.pieces, args.small)
    found, run = [], 0

    def stretch(part):
        start = (GOALS[0], None, None)
        cmd = [args.ktvlq, "main.tvl"]
        goals = []
        for c in part:
            goals += [start, c]
        for c in goals:
            cmd += arguments(c)
        done = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout)
        blocks = goal_blocks(done.stdout.decode("utf-8", "replace"))
        model, diffs = Cursor(), []
        for k, config in enumerate(goals):
            want = model.run(config)
            if k >= len(blocks):
                diffs.append((goals[k - 1] if k else None, config, "ended with %d" % done.returncode))
                break
            same = blocks[k] == want or (config[2] is not None and sort_agrees(blocks[k], want, config))
            if not same:
                diffs.append((goals[k - 1] if k else None, config, "ktvlq: %r\nmodel: %r" % (blocks[k], want)))
        return diffs, min(len(blocks), len(goals))

    parts = [configs[i:i + args.stretch // 2] for i in range(0, len(configs), args.stretch // 2)]
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for diffs, reached in pool.map(stretch, parts):
            found += diffs
            run += reached
    return len(configs), found, run


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ktvlq", required=True)
    ap.add_argument("--tvlgen", required=True)
    ap.add_argument("--demo", required=True)
    ap.add_argument("--small", action="store_true", help="fewer display patterns (the CTest slice)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--stretch", type=int, default=1500)
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--show", type=int, default=10)
    ap.add_argument("--pieces", type=int, default=0,
                    help="walk every display and sort pattern of up to this many pieces instead of the pairs")
    args = ap.parse_args()

    started = time.time()
    if args.pieces:
        work = tempfile.mkdtemp(prefix="ktvlq_walk.")
        try:
            for f in ("shape.h", "main.cpp", "util.h", "demo.txt"):
                shutil.copy(os.path.join(args.demo, f), work)
            subprocess.run([args.tvlgen, "demo.txt", "main.tvl"], cwd=work, check=True)
            count, found, run = walk_patterns(args, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("ktvlq pattern walk: %d pattern configurations (up to %d pieces, table limits), %d goals run in %.1f s"
              % (count, args.pieces, run, time.time() - started))
        if found:
            print("%d differences" % len(found))
        for before, config, detail in found[:args.show]:
            print("  after %s\n  goal %s\n    %s" % (describe(before), describe(config), detail.replace("\n", "\n    ")))
        return 1 if found else 0
    all_configs = configs(args.small)
    chain = circuit(len(all_configs))
    # Stretches overlap by one goal, so every consecutive pair of the chain is
    # consecutive in one process.
    stretches = [chain[i:i + args.stretch + 1] for i in range(0, len(chain) - 1, args.stretch)]
    work = tempfile.mkdtemp(prefix="ktvlq_walk.")
    try:
        for f in ("shape.h", "main.cpp", "util.h", "demo.txt"):
            shutil.copy(os.path.join(args.demo, f), work)
        subprocess.run([args.tvlgen, "demo.txt", "main.tvl"], cwd=work, check=True)
        found, walked_goals = [], 0
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            todo = list(stretches)
            while todo:
                results = list(pool.map(lambda p: (p, run_stretch(args, work, all_configs, p)), todo))
                todo = []
                for stretch, (diffs, reached) in results:
                    found += diffs
                    walked_goals += reached
                    # A process that ended early goes on from the goal it
                    # ended at (after the goal that sets the known table), or
                    # after it when it was the first.
                    if reached <= len(stretch):
                        rest = stretch[reached - 1:] if reached >= 2 else stretch[reached:]
                        if len(rest) > 1:
                            todo.append(rest)
        seconds = time.time() - started
        print("ktvlq walk: %d goal configurations, %d ordered pairs, %d goals run in %.1f s"
              % (len(all_configs), len(all_configs) ** 2, walked_goals, seconds))
        if found:
            ended = sum(1 for f in found if f[2].startswith("ended with"))
            print("%d differences: %d where ktvlq ended, %d in the answer" % (len(found), ended, len(found) - ended))
        for before, config, detail in found[:args.show]:
            print("  after %s\n  goal %s\n    %s" % (describe(before), describe(config), detail.replace("\n", "\n    ")))
        return 1 if found else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
