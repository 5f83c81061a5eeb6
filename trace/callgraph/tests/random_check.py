#!/usr/bin/env python3
"""Random traces loaded and built as VORNDALE does, against a model written
apart from the loader and the builder.

    random_check.py TRACELOAD VORNDALEQ DECODER_DIR WORK_DIR [--first SEED] [--count N] [--seconds S]

Each trace comes from its seed: modules and procedures (sometimes near the
1024 limit or above it, ids listed sparsely, a procedure of a module past
TINFO's count, no module 1), 1 to 16 threads with TINFO depths that the
stream may pass, calls (short and long form, recursion, calls of id 0,
pairs called hundreds or tens of thousands of times), returns on empty
stacks, user events and time markers, stamped or not, deltas up to 2^32 - 1
(so sums wrap), the header's wrap and one-hour flags, streams long enough
to cross the library's blocks. The loader's output (traceload) is compared
with load_check's reading through the recorder's decoder; then vorndaleq,
with a random thread selection, level step and callers or callees view, is
compared with the builder's rules: statistics, thresholds, levels, which
nodes and arcs are made in which order, their colours, widths and sizes,
the root, the graph window's levels and the views' flag words.

Exits 1 after the first few mismatches, naming each trace's seed; a failing
seed is rerun alone with --first SEED --count 1 (WORK_DIR keeps the trace).
"""
import itertools
import os
import random
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_check  # noqa: E402

NODE_COLOR = [8, 5, 6, 10]
ARC_COLOR = [15, 5, 6, 2]
ARC_WIDTH = [1, 2, 3, 4]
U32 = 0xFFFFFFFF


# ---- Random traces ---------------------------------------------------------

def random_trace(seed):
    """(writer, notes) for a seed; notes say what the trace was made to reach."""
    r = random.Random(seed)
    shape = r.random()
    if shape < 0.04:
        nproc = r.choice([1023, 1024, 1025])
    elif shape < 0.3:
        nproc = r.randint(1, 4)
    else:
        nproc = r.randint(2, 60)
    ids = list(range(1, nproc + 1))
    if r.random() < 0.1:  # sparse ids: one listed above the procedure count
        ids[r.randrange(nproc)] = nproc + r.randint(1, 50)
    nmod = r.randint(1, min(4, nproc))
    paths = ["C:\\DIR\\PROG.EXE", "PROG", "C:\\A.B\\PROG", "/home/x/lib.so", "D:UTIL.DLL", "C:\\X\\Y\\.HIDDEN",
             "MAIN.EXE"]
    modules, at = [], 0
    for m in range(nmod):
        n = nproc - at if m == nmod - 1 else r.randint(0 if m else 1, nproc - at)
        index = m + 1
        if m == 0 and r.random() < 0.02:
            index = nmod + 1  # no module 1
        elif m == nmod - 1 and m and r.random() < 0.03:
            index = nmod + r.randint(2, 4)  # past TINFO's module count (and no index twice)
        names = []
        for pid in ids[at:at + n]:
            name = "main" if pid == 1 and r.random() < 0.5 else "p%d" % pid
            if r.random() < 0.05:
                name = "main"  # several procedures named main
            names.append((pid, name))
        modules.append((index, r.choice(paths) if m else "C:\\APP\\PROG.EXE", names))
        at += n
    threads = sorted(r.sample(range(1, 17), r.choice([1, 1, 2, 3, 4, r.randint(1, 16), 16])))
    depth = [0] * 16
    for t in threads:
        depth[t - 1] = r.choice([0, 1, 2, 3, r.randint(1, 8), r.randint(4, 40), r.randint(4, 40)])
    stamped = r.random() < 0.85
    flags = r.choice([0] * 8 + [1, 2, 3])
    texts = ["text %d" % i for i in range(1, r.randint(1, 5))] if r.random() < 0.3 else []
    w = load_check.Writer(modules, depth, stamped, flags, texts)

    size = r.random()
    events = r.randint(0, 30) if size < 0.2 else r.randint(30, 1500) if size < 0.9 else r.randint(1500, 12000)
    big = stamped and r.random() < 0.15  # deltas that make the sums wrap
    hot = r.random() < 0.15 and nproc >= 2  # one pair called hundreds of times
    huge = r.random() < 0.01 and nproc >= 2  # one pair called more than 65535 times
    # Procedures a thread calls: a few, so that pairs repeat.
    pool = [i for i in ids if i <= nproc] or ids
    stacks = {t: [] for t in threads}

    def delta():
        if not stamped:
            return 0
        x = r.random()
        if big and x < 0.2:
            return r.randint(1 << 31, U32)
        if x < 0.5:
            return r.randint(0, 255)
        if x < 0.8:
            return r.randint(256, 65535)
        if x < 0.95:
            return r.randint(65536, (1 << 24) - 1)
        return r.randint(1 << 24, U32)

    def callee(t):
        x = r.random()
        s = stacks[t]
        if x < 0.03:
            return 0  # an id TPROCS does not list
        if x < 0.12 and s:
            return r.choice(s)  # recursion
        if x < 0.14 and ids != pool:
            return r.choice(ids)
        return r.choice(pool[:r.randint(1, len(pool))])

    for _ in range(events):
        t = r.choice(threads) if r.random() < 0.3 or w.thread is None or w.thread not in threads else w.thread
        x = r.random()
        if x < 0.04 and stamped and w.thread is not None:
            w.marker(delta())
            if r.random() < 0.5:
                w.marker(delta())  # a drain's pause
        elif x < 0.08 and texts:
            w.user(t, r.randint(1, len(texts)), delta(), r.random() < 0.3)
        elif x < 0.55 or not stacks[t]:
            pid = callee(t)
            w.call(t, pid, delta(), r.random() < 0.1)
            stacks[t].append(pid)
        else:
            w.ret(t, delta())
            if stacks[t]:
                stacks[t].pop()
            if r.random() < 0.02:
                w.ret(t, delta())  # a return on an empty stack (or one frame less)
                if stacks[t]:
                    stacks[t].pop()
    if hot or huge:
        t = threads[0]
        a, b = pool[0], pool[-1]
        w.call(t, a, delta())
        for _ in range(r.choice([29, 30, 31, 32, 254, 255, 256, 257, 511, 600]) if hot else 65536 + r.randint(-2, 3)):
            w.call(t, b, delta() if r.random() < 0.01 else 0)
            w.ret(t, 0)
        w.ret(t, delta())
    for t in range(1, 17):  # a thread without events has no depth
        if t not in w.count:
            depth[t - 1] = 0
    return w


# ---- Every short trace -------------------------------------------------------

# The items of the enumeration: (thread, kind, argument).
ENUM_ITEMS = [(1, "call", 1), (1, "call", 2), (1, "call", 0), (1, "ret", 0), (2, "call", 2), (2, "ret", 0),
              (1, "user", 1), (None, "marker", 0), (None, "pause", 0)]


def enum_cases(length):
    """Every sequence of up to `length` items, under each TINFO depth of
    thread 1 (1 or 2) and stamped or not: (sequence, depth, stamped)."""
    seqs = [()]
    for n in range(1, length + 1):
        seqs += list(itertools.product(range(len(ENUM_ITEMS)), repeat=n))
    for seq in seqs:
        for depth in (1, 2):
            for stamped in (True, False):
                yield seq, depth, stamped


def enum_trace(seq, depth1, stamped):
    """A trace of main (1) and f (2) holding the sequence, after a first call
    of main on thread 1 so that every trace has a root; deltas of 1, 300 and
    70000 in turn."""
    w = load_check.Writer([(1, "C:\\APP\\PROG.EXE", [(1, "main"), (2, "f")])], [depth1, 2] + [0] * 14, stamped,
                          0, ["text 1"])
    deltas = [1, 300, 70000]
    w.call(1, 1, 5)
    for i, k in enumerate(seq):
        t, kind, arg = ENUM_ITEMS[k]
        d = deltas[i % 3]
        if kind == "call":
            w.call(t, arg, d)
        elif kind == "ret":
            w.ret(t, d)
        elif kind == "user":
            w.user(t, arg, d)
        elif stamped:  # time markers exist only with stamps
            w.marker(d)
            if kind == "pause":
                w.marker(d)
    for t in range(1, 17):
        if t not in w.count:
            w.depth[t - 1] = 0
    return w


# ---- The builder's rules -----------------------------------------------------

def parse_load(lines):
    """The loader's reading (load_check's lines) as tables."""
    lists = {}  # (thread, caller) -> [[callee, count]] in first-call order
    procs = {}  # id -> dict(module, mask, name, incl{t}, own{t})
    modnames, totals, present = {}, {}, 0
    last = None
    for line in lines[1:]:
        w = line.split()
        if line.startswith("thread "):
            lists.setdefault((int(w[1]), int(w[3])), []).append([int(w[4]), int(w[6])])
        elif w[0] == "proc":
            last = int(w[1])
            procs[last] = {"module": int(w[3]), "mask": int(w[5], 16), "name": line.split(None, 6)[6],
                           "incl": {}, "own": {}}
        elif line.startswith("  thread "):
            procs[last]["incl"][int(w[1])] = int(w[3])
            procs[last]["own"][int(w[1])] = int(w[5])
        elif w[0] == "module":
            modnames[int(w[1])] = w[2]
        elif w[0] == "total":
            totals[int(w[2])] = int(w[4])
        elif w[0] == "present":
            present = int(w[1], 16)
    return lists, procs, modnames, totals, present


def threads_of(mask):
    return [t for t in range(1, 17) if mask >> (t - 1) & 1]


class Model:
    def __init__(self, data, reading):
        self.lists, self.procs, self.modnames, self.totals, self.present = parse_load(reading)
        self.count = struct.unpack_from("<H", data, 120 + 20)[0]
        stamp = struct.unpack_from("<H", data, 120 + 62)[0]
        over_hour = struct.unpack_from("<H", data, 8)[0] & 2
        self.timed = stamp == 0xFFFF and not over_hour
        self.selected = 0
        self.level = {}
        self.max_level = self.limit = 0

    def entries(self, p, t):
        return self.lists.get((t, p), [])

    def mask(self, p):
        return self.procs[p]["mask"] if p in self.procs else 0

    def full_build(self, selected):
        self.selected = selected if selected & self.present else self.present
        sel = threads_of(self.selected)
        self.sel_own, self.sel_incl = {}, {}
        in_calls = {}
        self.max_incl = self.max_own = 0.0
        max_out = 0
        for p in range(self.count + 1):
            info = self.procs.get(p)
            own = incl = 0.0
            out = 0
            for t in sel:
                if info:
                    own += info["own"].get(t, 0)
                    incl += info["incl"].get(t, 0)
                if not self.mask(p) >> (t - 1) & 1:
                    continue
                for c, n in self.entries(p, t):
                    out = (out + n) & U32
                    in_calls[c] = (in_calls.get(c, 0) + n) & U32
            self.sel_own[p], self.sel_incl[p] = own, incl
            self.max_incl = max(self.max_incl, incl)
            self.max_own = max(self.max_own, own)
            max_out = max(max_out, out)
        self.call_thr, self.own_thr = [0] * 4, [0.0] * 4
        calls, own = max_out, self.max_own
        for k in (3, 2, 1):
            calls >>= 1
            own /= 2.0
            self.call_thr[k], self.own_thr[k] = calls, own
        # Levels: a depth-first walk from each procedure nobody calls.
        self.level = {p: 0 for p in range(self.count + 1)}
        self.max_level = 0
        for root in range(self.count + 1):
            if in_calls.get(root, 0):
                continue
            dfn = {}
            counter = [0]
            if self.level[root] == 0:
                self.level[root] = 1
            self.walk(root, dfn, counter, sel)
        self.limit = self.max_level

    def walk(self, root, dfn, counter, sel):
        counter[0] += 1
        dfn[root] = counter[0]
        stack = [(root, iter([c for t in sel for c, _ in self.entries(root, t)]))]
        while stack:
            p, it = stack[-1]
            c = next(it, None)
            if c is None:
                stack.pop()
                continue
            if c == p:
                continue
            if c not in dfn or dfn[c] > dfn[p]:
                self.level[c] = max(self.level[c], self.level[p] + 1)
                self.max_level = max(self.max_level, self.level[c])
            if c not in dfn:
                counter[0] += 1
                dfn[c] = counter[0]
                stack.append((c, iter([x for t in sel for x, _ in self.entries(c, t)])))

    def create(self):
        """The graph window's objects in creation order and the root."""
        sel = threads_of(self.selected)
        objects = []  # ("node", p, colour, w, h) / ("arc", p, c, colour, width)
        on = {}
        self.root = self.first = None

        def node(p):
            info = self.procs[p]
            own, incl = self.sel_own[p], self.sel_incl[p]
            cls = 0
            if self.timed:
                for k in (3, 2, 1, 0):
                    if self.own_thr[k] <= own:
                        cls = k
                        break
            w, h = 70, 30
            if self.timed and self.max_incl != 0 and self.max_own != 0:
                w = int(880.0 * incl / self.max_incl + 20)
                h = int(385.0 * own / self.max_own + 15)
            objects.append(("node", p, NODE_COLOR[cls], w, h))
            on[p] = True
            if self.first is None:
                self.first = p
            if self.level[p] == 1 and (self.root is None or info["name"] == "main"):
                self.root = p

        for p in range(self.count + 1):
            if not self.mask(p) & self.selected:
                continue
            if self.limit == self.max_level and p not in on:
                node(p)
            weight = {}
            for t in sel:
                if self.mask(p) >> (t - 1) & 1:
                    for c, n in self.entries(p, t):
                        weight[c] = (weight.get(c, 0) + n) & U32
            handled = set()
            for t in sel:
                if not self.mask(p) >> (t - 1) & 1:
                    continue
                for c, n in self.entries(p, t):
                    if p not in on and self.level[p] <= self.limit:
                        node(p)
                    if c in handled:
                        continue
                    if c not in on and p in on and self.level[c] <= self.limit:
                        node(c)
                    if p in on and c in on:
                        cls = 0
                        for k in (3, 2, 1, 0):
                            if self.call_thr[k] <= weight[c]:
                                cls = k
                                break
                        objects.append(("arc", p, c, ARC_COLOR[cls], ARC_WIDTH[cls]))
                    handled.add(c)
        if self.root is None:
            self.root = self.first
        return objects, on

    def window_levels(self, objects):
        """The graph window's levels: a walk over the arcs in creation order."""
        nodes = [o[1] for o in objects if o[0] == "node"]
        callees = {p: [] for p in nodes}
        incoming = {p: 0 for p in nodes}
        for o in objects:
            if o[0] == "arc" and o[1] != o[2]:
                callees[o[1]].append(o[2])
                incoming[o[2]] += 1
        level, dfn, counter = {p: 0 for p in nodes}, {}, [0]

        def walk(root):
            counter[0] += 1
            dfn[root] = counter[0]
            stack = [(root, iter(callees[root]))]
            while stack:
                p, it = stack[-1]
                c = next(it, None)
                if c is None:
                    stack.pop()
                    continue
                if c not in dfn or dfn[c] > dfn[p]:
                    level[c] = max(level[c], level[p] + 1)
                if c not in dfn:
                    counter[0] += 1
                    dfn[c] = counter[0]
                    stack.append((c, iter(callees[c])))

        for p in nodes:
            if incoming[p] == 0 and p not in dfn:
                walk(p)
        for p in nodes:
            if p not in dfn:
                walk(p)
        return level


def quoted_name(procs, p):
    return procs[p]["name"] if p in procs else "?"


def vorndaleq_args(r, model, name):
    args, notes = [name], []
    if r.random() < 0.3:
        mask = r.randint(1, 0xFFFF) if r.random() < 0.3 else r.choice([model.present, model.present & -model.present])
        mask = mask or 1
        args += ["--threads", ",".join(str(t) for t in threads_of(mask))]
    step = 0
    if r.random() < 0.25:
        step = r.choice([-1, 1])
        args += ["--step", "%+d" % step]
    view = None
    if r.random() < 0.3 and model.procs:
        view = (r.choice(["--callers", "--callees"]), model.procs[r.choice(sorted(model.procs))]["name"])
        args += list(view)
    return args, notes


def expected_vorndaleq(model, args, name, data):
    """vorndaleq's standard output for a trace that loads (result 0)."""
    selected = 0
    i = 1
    step, view = 0, None
    while i < len(args):
        if args[i] == "--threads":
            for t in args[i + 1].split(","):
                selected |= 1 << (int(t) - 1)
        elif args[i] == "--step":
            step = int(args[i + 1])
        else:
            view = (args[i], args[i + 1])
        i += 2
    model.full_build(0)
    objects, on = model.create()
    if selected:
        model.full_build(selected)
        objects, on = model.create()
    if step:
        model.limit += step
        objects, on = model.create()
    shown = {}  # index in objects -> flag word
    for k in range(len(objects)):
        shown[k] = 1
    err = []
    if view:
        target = None
        for k, o in enumerate(objects):  # the first node whose key is the name
            if o[0] == "node" and model.procs[o[1]]["name"] == view[1]:
                target = o[1]
                break
        if target is None:
            err.append("vorndaleq: no node %s on the graph" % view[1])
        elif view[0] == "--callers":
            callers = {o[1] for o in objects if o[0] == "arc" and o[2] == target}
            for k, o in enumerate(objects):
                if o[0] == "node":
                    shown[k] = int(o[1] == target or o[1] in callers)
                else:
                    shown[k] = int(o[2] == target)
        else:
            # The target node and, of the arcs leaving it, each with its end.
            node_of = {o[1]: k for k, o in enumerate(objects) if o[0] == "node"}
            for k in shown:
                shown[k] = 0
            shown[node_of[target]] = 1
            for k, o in enumerate(objects):
                if o[0] == "arc" and o[1] == target:
                    shown[k] = 1
                    shown[node_of[o[2]]] = 1
    levels = model.window_levels(objects)
    # The window widens a node's top and bottom sides to hold the arcs that
    # meet them apart: (arcs + 1) * (widest line + 4).
    sides = {}
    for o in objects:
        if o[0] == "arc" and o[1] != o[2] and levels[o[1]] != levels[o[2]]:
            down = levels[o[1]] < levels[o[2]]
            for n, upper in ((o[1], not down), (o[2], down)):
                count, widest = sides.get((n, upper), (0, 0))
                sides[(n, upper)] = (count + 1, max(widest, o[4]))
    for k, o in enumerate(objects):
        if o[0] == "node":
            cx = o[3]
            for upper in (False, True):
                count, widest = sides.get((o[1], upper), (0, 0))
                if count:
                    cx = max(cx, (count + 1) * (widest + 4))
            objects[k] = (o[0], o[1], o[2], cx, o[4])
    procs = model.procs
    out = ["trace %s" % name]
    out.append("threads present %s selected %s" % (",".join(map(str, threads_of(model.present))) or "none",
                                                    ",".join(map(str, threads_of(model.selected))) or "none"))
    for t in range(1, 17):
        rows = [(p, c, n) for (th, p), lst in sorted(model.lists.items()) if th == t for c, n in lst]
        if rows:
            out.append("thread %d calls" % t)
            out += ["  %s -> %s %d" % (quoted_name(procs, p), quoted_name(procs, c), n) for p, c, n in rows]
    out.append("procedures")
    for p in sorted(procs):
        info = procs[p]
        out.append("  %d %s module %d %s level %d%s" % (p, info["name"], info["module"],
                                                       model.modnames.get(info["module"], "-"), model.level[p],
                                                       "" if p in on else " not on the graph"))
        for t in range(1, 17):
            if info["incl"].get(t, 0) or info["own"].get(t, 0):
                out.append("    thread %d inclusive %d own %d" % (t, info["incl"].get(t, 0), info["own"].get(t, 0)))
    for t in range(1, 17):
        if model.totals.get(t):
            out.append("total own thread %d %d" % (t, model.totals[t]))
    out.append("root %s" % (procs[model.root]["name"] if model.root is not None else "none"))
    out.append("levels max %d limit %d, %d laid out" % (model.max_level, model.limit, len(set(levels.values()))))
    out.append("graph")
    for k, o in enumerate(objects):
        if o[0] == "node":
            out.append(("node", procs[o[1]]["name"], shown[k], levels[o[1]], o[2], o[3], o[4]))
        else:
            out.append("arc  from=%s to=%s flags=%d color=%d line=7 width=%d" %
                       (procs[o[1]]["name"], procs[o[2]]["name"], shown[k], o[3], o[4]))
    return out, err


def node_agrees(want, line):
    """A node line against (key, flags, level, colour, width, height): its
    place is the window's; a box may grow to hold its label, so a size
    counts when it is the one asked for, or larger where the label needs it."""
    w = line.split()
    if w[0] != "node":
        return False
    fields = dict(x.split("=", 1) for x in w[2:] if "=" in x)
    _, key, flags, level, colour, cx, cy = want
    if w[1] != key or fields.get("flags") != str(flags) or fields.get("level") != str(level):
        return False
    if fields.get("color") != str(colour):
        return False
    gx, gy = (int(v) for v in fields["size"].split("x"))
    return (gx == cx or (gx > cx and cx < 120)) and (gy == cy or (gy > cy and cy < 60))


def compare(got, want):
    got = got.splitlines()
    if len(got) != len(want):
        for i, (a, b) in enumerate(zip(got, want)):
            if not (node_agrees(b, a) if isinstance(b, tuple) else a == b):
                return "line %d: got %r, model %r" % (i + 1, a, b)
        return "%d lines, model %d" % (len(got), len(want))
    for i, (a, b) in enumerate(zip(got, want)):
        if not (node_agrees(b, a) if isinstance(b, tuple) else a == b):
            return "line %d: got %r, model %r" % (i + 1, a, b)
    return None


def check(seed, tools, work, decode):
    return check_trace(random_trace(seed), "r%d.trc" % seed, seed, tools, work, decode)


def check_trace(w, name, seed, tools, work, decode):
    traceload, vorndaleq = tools
    data = w.bytes()
    path = os.path.join(work, name)
    open(path, "wb").write(data)
    reading = load_check.expected(decode(data), data)
    run = subprocess.run([traceload, path], capture_output=True, text=True, timeout=300)
    if run.stdout.splitlines() != reading:
        got = run.stdout.splitlines()
        for i, (a, b) in enumerate(zip(got, reading)):
            if a != b:
                return "traceload line %d: loader %r, reading %r" % (i + 1, a, b)
        return "traceload %d lines, reading %d" % (len(got), len(reading))
    if reading[0] != "result 0":
        return None
    model = Model(data, reading)
    args, _ = vorndaleq_args(random.Random(seed * 7 + 1), model, name)
    want, err = expected_vorndaleq(model, args, name, data)
    run = subprocess.run([vorndaleq] + args, cwd=work, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        return "vorndaleq %s: exit %d: %s" % (" ".join(args), run.returncode, run.stderr.strip())
    why = compare(run.stdout, want)
    if why:
        return "vorndaleq %s: %s" % (" ".join(args), why)
    flags = struct.unpack_from("<H", data, 8)[0]
    messages = []
    if flags & 1:
        messages.append("vorndaleq: warning: Buffer wrap occurred - times are not accurate!")
    if flags & 2:
        messages.append("vorndaleq: warning: Trace duration greater than the one-hour maximum. "
                        "Times are not available")
    if run.stderr.splitlines() != messages + err:
        return "vorndaleq %s: standard error %r, model %r" % (" ".join(args), run.stderr, messages + err)
    os.remove(path)
    return None


def main():
    args = sys.argv[1:]
    opts = {"--first": "1", "--count": "200", "--seconds": "0", "--enum": "0", "--share": "0/1"}
    pos = []
    while args:
        a = args.pop(0)
        if a in opts:
            opts[a] = args.pop(0)
        else:
            pos.append(a)
    traceload, vorndaleq, decoder_dir, work = (os.path.abspath(p) for p in pos)
    sys.path.insert(0, decoder_dir)
    import trc_decode
    import trc_events
    load_check.trc_events = trc_events
    strict = trc_decode.need

    def lenient(cond, what):
        # Random traces go deeper than TINFO says on purpose.
        if not cond and what.startswith("TINFO depth of thread"):
            return
        strict(cond, what)

    trc_decode.need = lenient
    os.makedirs(work, exist_ok=True)
    first, count, seconds = int(opts["--first"]), int(opts["--count"]), float(opts["--seconds"])
    start = time.time()
    failed = done = 0
    if int(opts["--enum"]):
        # Every trace of up to --enum items (ENUM_ITEMS), this process's share
        # of them (--share i/n).
        share, shares = (int(x) for x in opts["--share"].split("/"))
        for i, (seq, depth, stamped) in enumerate(enum_cases(int(opts["--enum"]))):
            if i % shares != share:
                continue
            w = enum_trace(seq, depth, stamped)
            why = check_trace(w, "e%d.trc" % i, i, (traceload, vorndaleq), work, trc_decode.decode)
            done += 1
            if why:
                failed += 1
                what = ", ".join("%s %s%s" % ((("t%d" % ENUM_ITEMS[k][0]) if ENUM_ITEMS[k][0] else ""),
                                               ENUM_ITEMS[k][1], (" %d" % ENUM_ITEMS[k][2]) if ENUM_ITEMS[k][1] in
                                               ("call", "user") else "") for k in seq)
                print("trace %d (%s; depth %d, %s): %s" % (i, what, depth, "stamped" if stamped else "unstamped",
                                                             why))
                if failed >= 5:
                    break
        print("%d short traces (share %s), %d disagree with the model (%.0f s)" %
              (done, opts["--share"], failed, time.time() - start))
        return 1 if failed else 0
    results = {}
    for seed in range(first, first + count):
        if seconds and time.time() - start > seconds:
            break
        why = check(seed, (traceload, vorndaleq), work, trc_decode.decode)
        done += 1
        if why:
            failed += 1
            print("seed %d: %s" % (seed, why))
            if failed >= 5:
                break
        results[seed] = why
    print("%d random traces from seed %d, %d disagree with the model (%.0f s)" %
          (done, first, failed, time.time() - start))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
