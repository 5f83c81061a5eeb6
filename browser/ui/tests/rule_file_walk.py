#!/usr/bin/env python3
"""Walk of the browser's rule file (ktvldbq.pro) beside a model of what the
browser requires of it.

1. Every predicate the browser calls, at its arity, with every argument class
   at every position (a fresh variable, a value one of its own answers gave,
   an atom no fact names, the integers 0, -1 and 10000, a compound), through
   one ktvlq process over the demo browser file. The model: each is defined
   (no engine error while its arguments are the classes its callers pass,
   variables or values its answers gave), a value recorded from an answer
   and passed back gives that answer again, load_pdinterface(done) succeeds
   once, pr_unloadable/1 and tvl_file/2 give one row per loaded browser file
   with its path, and after unload_tvl(Path) neither gives a row.
2. The rule file cut short after every clause and inside every clause: cut
   inside a clause it does not consult (exit code 7); cut after a clause it
   consults, and the start-up ends with 7 unless load_pdinterface(done) was
   among the clauses kept (then 0). A rule file not found: exit code 6.

  rule_file_walk.py --ktvlq PATH --tvlgen PATH --rules FILE --demo DIR [--jobs J] [--step N]

Prints the number of calls and cuts walked, the differences and the time.
Exit status 0 when nothing differs, 1 otherwise.
"""
import argparse
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# Name, arity, the positions a caller passes bound (inputs), from the callers.
PREDICATES = [
    ("load_pdinterface", 1, ()), ("pr_unloadable", 1, ()), ("tvl_file", 2, ()),
    ("id", 2, ()), ("id_kind", 2, ()),
    ("directory_top_root", 3, ()), ("inherit_top_root", 3, ()), ("program_structure_top_root", 3, ()),
    ("include_top_root", 3, ()), ("call_top_root", 3, ()),
    ("directory_downward", 8, (0, 1)), ("inherit_downward", 8, (0, 1)), ("program_structure_downward", 8, (0, 1)),
    ("include_downward", 8, (0, 1)), ("call_downward", 8, (0, 1)), ("inherit_upward", 8, (0, 1)),
    ("include_upward", 8, (0, 1)), ("call_upward", 8, (0, 1)),
    ("locate_all_files", 4, ()), ("locate_files", 5, (0,)), ("locate_contents", 5, (0,)),
    ("locate_used", 5, (0,)), ("locate_defined", 5, (0,)), ("locate_declared", 5, (0,)),
    ("whatis", 8, (0, 2, 3, 4)),
]
# Goals over the facts that give the inputs a caller passes (A0, A2, A3, A4).
SEEDS = {
    "directory_downward": "directory_top_root(A0,_,_)", "inherit_downward": "inherit_top_root(A0,_,_)",
    "program_structure_downward": "program_structure_top_root(A0,_,_)",
    "include_downward": "include_top_root(A0,_,_)", "call_downward": "call_top_root(A0,_,_)",
    "inherit_upward": "pd_inherit(A0,_,_,_,_,_)", "include_upward": "pd_include(_,A0,_)",
    "call_upward": "locate_used(A0,_,_,_,_),pd_function(A0,_,_,_,_,_,_,_,_,_,_)",
    "locate_files": "directory_top_root(A0,_,_)", "locate_contents": "pd_file(A0,_,_,_,_,_)",
    "locate_used": "locate_used(A0,_,_,_,_)", "locate_defined": "pd_defined(A0,_,_,_)",
    "locate_declared": "pd_declared(A0,_,_,_)",
    "whatis": "locate_used(O,A4,_,A2,A3),id(O,N),name(N,A0)",
}
CLASSES = ["atom", "0", "-1", "10000", "f(x)"]


def ktvlq(args, binary, work, env_extra):
    env = dict(os.environ)
    env.pop("DPATH", None)
    env.update(env_extra)
    p = subprocess.run([binary] + args, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=600)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def answers(out):
    """goal -> (status, rows) from ktvlq's output; a row is name=value pairs."""
    res, goal, rows = {}, None, []
    for line in out.split("\n"):
        if line.startswith("goal "):
            goal, rows = line[5:], []
        elif line.startswith("status ") and goal is not None:
            res[goal] = (int(line.split()[1]), rows)
            goal = None
        elif goal is not None:
            rows.append(dict(kv.split("=", 1) for kv in re.split(r" (?=[A-Z][A-Za-z0-9_]*=)", line) if "=" in kv))
    return res


def quote(value):
    if value.lstrip("-").isdigit() or value.startswith("["):
        return value
    return "'%s'" % value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ktvlq", required=True)
    ap.add_argument("--tvlgen", required=True)
    ap.add_argument("--rules", required=True)
    ap.add_argument("--demo", required=True)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--step", type=int, default=1, help="cut the rule file at every N-th place")
    args = ap.parse_args()
    binary = os.path.abspath(args.ktvlq)
    start = time.time()
    diffs = []
    calls = cuts = 0
    with tempfile.TemporaryDirectory(prefix="rule-file-walk-") as work:
        for f in ("shape.h", "main.cpp", "util.h", "demo.txt"):
            shutil.copy(os.path.join(args.demo, f), work)
        subprocess.run([os.path.abspath(args.tvlgen), "demo.txt", "main.tvl"], cwd=work, check=True)
        rules_dir = os.path.join(work, "rules")
        os.mkdir(rules_dir)
        rules_text = open(args.rules, encoding="latin-1").read()
        with open(os.path.join(rules_dir, "ktvldbq.pro"), "w", encoding="latin-1") as f:
            f.write(rules_text)
        env = {"DPATH": rules_dir}

        # 1. Every predicate with every argument class. First the inputs
        # its callers pass, from a goal over the facts (levels: 10000); then
        # the outputs all variables, recording an answer; then each position
        # in turn.
        names = ["A%d" % i for i in range(8)]
        seeds = [SEEDS.get(name, "true") for name, _, _ in PREDICATES]
        defined = ["functor(H,%s,%d),clause(H,B)" % (name, arity) for name, arity, _ in PREDICATES]
        cmd = ["main"]
        for g in seeds + defined:
            cmd += ["--", g]
        code, out, err = ktvlq(cmd, binary, work, env)
        if code != 0:
            diffs.append("start-up with the whole rule file: exit %d %s" % (code, err))
        got = answers(out)
        calls += len(seeds) + len(defined)
        for g in defined:
            if got.get(g, (None, []))[0] != 0 or not got[g][1]:
                diffs.append("%s: the predicate has no clause" % g)
        base = []
        for (name, arity, inputs), seed in zip(PREDICATES, seeds):
            row = (got.get(seed, (None, [{}]))[1] or [{}])[0]
            argv = list(names[:arity])
            for i in inputs:
                argv[i] = "10000" if i == 1 and name.endswith("ward") else quote(row.get(names[i], "none"))
            base.append(argv)
        first = ["%s(%s)" % (name, ",".join(argv)) for (name, _, _), argv in zip(PREDICATES, base)]
        cmd = ["main"]
        for g in first:
            cmd += ["--", g]
        code, out, err = ktvlq(cmd, binary, work, env)
        got = answers(out)
        calls += len(first)
        goals = []
        for (name, arity, inputs), argv0, g in zip(PREDICATES, base, first):
            status, rows = got.get(g, (None, []))
            if status != 0 or not rows:
                diffs.append("%s: status %s rows %d with the inputs its callers pass" % (g, status, len(rows)))
            for pos in range(arity):
                values = list(CLASSES)
                if rows and names[pos] in rows[0]:
                    values.append(("recorded", rows[0][names[pos]]))
                for v in values:
                    argv = list(argv0)
                    kind = v[0] if isinstance(v, tuple) else v
                    argv[pos] = quote(v[1]) if isinstance(v, tuple) else v
                    goals.append((name, pos, kind, inputs, "%s(%s)" % (name, ",".join(argv))))
        cmd = ["main"]
        for g in goals:
            cmd += ["--", g[4]]
        code, out, err = ktvlq(cmd, binary, work, env)
        got2 = answers(out)
        calls += len(goals)
        for name, pos, kind, inputs, g in goals:
            status, rows = got2.get(g, (None, []))
            if status is None:
                diffs.append("%s: no answer" % g)
            elif kind == "recorded" and (status != 0 or not rows):
                diffs.append("%s: a value its answer gave, passed back: status %d rows %d" % (g, status, len(rows)))
            elif kind != "recorded" and status != 0 and pos not in inputs:
                diffs.append("%s: status %d for an output argument of another class" % (g, status))
        got.update(answers(ktvlq(["main", "--", "load_pdinterface(A0)", "--", "pr_unloadable(A0)", "--",
                                  "tvl_file(A0,A1)"], binary, work, env)[1]))
        status, rows = got.get("load_pdinterface(A0)", (None, []))
        if status != 0 or len(rows) != 1 or rows[0].get("A0") != "done":
            diffs.append("load_pdinterface(A0): %s %s" % (status, rows))
        for g in ("pr_unloadable(A0)", "tvl_file(A0,A1)"):
            status, rows = got.get(g, (None, []))
            paths = [r.get("A0" if g.startswith("pr_") else "A1") for r in rows]
            if status != 0 or len(paths) != 1 or not paths[0].endswith("/main.tvl"):
                diffs.append("%s: one row per loaded browser file expected: %s %s" % (g, status, rows))
        # Unloading, then asking again (record, change, read).
        path = (got.get("pr_unloadable(A0)", (0, [{}]))[1] or [{}])[0].get("A0", "main.tvl")
        code, out, err = ktvlq(["main", "--", "unload_tvl('%s')" % path, "--", "pr_unloadable(P)", "--",
                                "tvl_file(I,P)", "--", "load_pdinterface(done)"], binary, work, env)
        calls += 4
        after = answers(out)
        expect = {"unload_tvl('%s')" % path: 1, "pr_unloadable(P)": 0, "tvl_file(I,P)": 0,
                  "load_pdinterface(done)": 1}
        for g, n in expect.items():
            status, rows = after.get(g, (None, []))
            if status != 0 or len(rows) != n:
                diffs.append("after unload_tvl: %s: status %s rows %d, %d expected" % (g, status, len(rows), n))

        # 2. The rule file cut short after and inside every clause.
        ends = clause_ends(rules_text)
        places = []
        begin = 0
        for e in ends:
            middle = begin + (e - begin) // 2
            if rules_text[begin:middle].strip() and not rules_text[begin:middle].lstrip().startswith("%"):
                places.append((middle, "inside"))
            places.append((e, "after"))
            begin = e
        places = places[::args.step]
        kept = rules_text.find("load_pdinterface(done).")

        def cut(place):
            at, where = place
            d = os.path.join(work, "cut%d" % at)
            os.mkdir(d)
            with open(os.path.join(d, "ktvldbq.pro"), "w", encoding="latin-1") as f:
                f.write(rules_text[:at])
            code, out, err = ktvlq(["main", "--", "true"], binary, work, {"DPATH": d})
            shutil.rmtree(d)
            if where == "inside":
                want = 7
            else:
                want = 0 if 0 <= kept < at else 7
            return place, code, want, err

        with ThreadPoolExecutor(args.jobs) as pool:
            for (at, where), code, want, err in pool.map(cut, places):
                cuts += 1
                if code != want:
                    diffs.append("rule file cut %s a clause at byte %d: exit %d, %d expected %s"
                                 % (where, at, code, want, err.split("\n")[0]))
        # Not along DPATH, not beside the program, not in the current directory.
        empty = os.path.join(work, "none")
        os.mkdir(empty)
        lone = os.path.join(empty, "ktvlq")
        shutil.copy(binary, lone)
        code, out, err = ktvlq(["main"], lone, work, {"DPATH": empty})
        cuts += 1
        if code != 6:
            diffs.append("rule file not found: exit %d, 6 expected %s" % (code, err.split("\n")[0]))
    for d in diffs[:80]:
        print("difference: " + d)
    print("rule file walk: %d calls, %d cuts, %d differences, %.1f s"
          % (calls, cuts, len(diffs), time.time() - start))
    return 1 if diffs else 0


def clause_ends(text):
    """Offsets just after each clause's full stop: a "." outside quotes and
    comments followed by layout or the end of the text."""
    ends, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == "%":
            j = text.find("\n", i)
            i = n if j < 0 else j + 1
            continue
        if c in "'\"":
            j = text.find(c, i + 1)
            i = n if j < 0 else j + 1
            continue
        if c == "." and (i + 1 == n or text[i + 1] in " \t\n"):
            ends.append(i + 1)
        i += 1
    return ends


if __name__ == "__main__":
    sys.exit(main())
