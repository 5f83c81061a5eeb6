#!/usr/bin/env python3
"""group/2 on cyclic terms beside an independent model.

Random rational trees of f/1, g/2, list cells and atoms are built in plrun by
unification (some nodes inside their parent's structure, reached by arg/3);
group/2 over some of them must give as many solutions as the model finds
distinct texts. The model writes each term's text with a writer of its own
and compares the first LIMIT characters: the texts here repeat after far
fewer, so equal beginnings are equal endless texts. A cyclic term's text
never ends, and group/2 must still end.

  group_cycles_model.py --plrun PATH [--seed S] [--count N]
"""
import argparse
import random
import subprocess
import sys

LIMIT = 6000


def text(nodes, root):
    """The term's text as the engine's writer gives it, cut at LIMIT."""
    out, n = [], 0
    stack = [("t", root)]
    while stack and n < LIMIT:
        kind, x = stack.pop()
        if kind == "s" or (kind == "t" and isinstance(x, str)):
            out.append(x)
            n += len(x)
            continue
        if kind == "rest":  # the tail of list cell x
            tail = nodes[x][2]
            if tail == "[]":
                continue
            if isinstance(tail, int) and nodes[tail][0] == "list":
                out.append(",")
                stack += [("rest", tail), ("t", nodes[tail][1])]
            else:
                out.append("|")
                stack.append(("t", tail))
            n += 1
            continue
        node = nodes[x]
        if node[0] == "f":
            out.append("f(")
            stack += [("s", ")"), ("t", node[1])]
        elif node[0] == "g":
            out.append("g(")
            stack += [("s", ")"), ("t", node[2]), ("s", ","), ("t", node[1])]
        else:
            out.append("[")
            stack += [("s", "]"), ("rest", x), ("t", node[1])]
        n += len(out[-1])
    return "".join(out)[:LIMIT]


def goal_of(rng, nodes):
    """Unifications that build the nodes: some inside their parent's
    structure, bound to their own variable by arg/3."""
    placed, links = set(), []

    def render(i, inside):
        placed.add(i)

        def arg(c, pos):
            if isinstance(c, int):
                if c not in placed and c not in inside and rng.random() < 0.5:
                    links.append("arg(%d, N%d, N%d)" % (pos, i, c))
                    return render(c, inside | {i})
                return "N%d" % c
            return c

        kind, a, b = nodes[i]
        if kind == "f":
            return "f(%s)" % arg(a, 1)
        first = arg(a, 1)
        if kind == "g":
            return "g(%s, %s)" % (first, arg(b, 2))
        return "[%s|%s]" % (first, arg(b, 2))

    goals = ["N%d = %s" % (i, render(i, set())) for i in range(len(nodes)) if i not in placed]
    return ", ".join(goals + links)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    differ = 0
    for case in range(args.count):
        k = rng.randint(2, 7)

        def child():
            return rng.randrange(k) if rng.random() < 0.75 else rng.choice(["a", "b", "[]"])

        nodes = [(rng.choice(["f", "g", "list", "list"]), child(), child()) for _ in range(k)]
        roots = [rng.randrange(k) for _ in range(rng.randint(2, 6))]
        expected = len({text(nodes, r) for r in roots})
        goal = "%s, count(group(T, (%s)), C), write(C), nl, fail" % (
            goal_of(rng, nodes), " ; ".join("T = N%d" % r for r in roots))
        try:
            r = subprocess.run([args.plrun, goal], capture_output=True, text=True, timeout=60)
            got = r.stdout.split("\n")[0]
        except subprocess.TimeoutExpired:
            got = "no end within 60 s"
        if got != str(expected):
            differ += 1
            print("case %d: model %d, plrun %s\n  %s" % (case, expected, got, goal))
    print("group_cycles_model: seed %d, %d cases, %d differ" % (args.seed, args.count, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
