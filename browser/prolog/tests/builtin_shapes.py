#!/usr/bin/env python3
"""Every builtin that takes an argument, given awkward terms at every place.

The builtins are those plrun lists with listing(0), so a builtin registered
later joins the table by itself (and fails it until the model below has its
row). Each builtin of arity N is called with one of the terms below at each
argument place in turn and, at the other places, every combination of an
unbound variable, the atom a, the integer 1 and the indicator p/2:

  compounds of one, two and three arguments, named f or '.', alone and as the
  tail of a list; improper lists; a chain through f/2 that ends in [];
  cyclic terms (through the first or the last argument, as lists and not);
  lists whose tail is unbound; and a proper list. Their elements are integers,
  or an atom followed by integers.

Each call runs in a process of its own (plrun -e forks one per goal), with a
limit of processor time, so a crash or a runaway ends only its own call. A
call must end (no signal, no sanitizer report, no time out) and print what the
model of each builtin's documented behaviour expects: its solutions ("yes N",
"more" past five), a quiet failure ("no") or the documented error. Where
SWI-Prolog shares a builtin's meaning and answers without an error, its
answer and solutions must be the engine's too.

  builtin_shapes.py --plrun PATH [--scale K] [--jobs J]

--scale multiplies the per-call limit (the sanitized build is several times
slower). Exit status 0 when every call is as expected, 1 otherwise.
"""
import argparse
import itertools
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SWIPL_DRIVER = os.path.join(HERE, "builtin_shapes_swipl.pl")
SECONDS = 5  # processor seconds per call, before scaling
MEMORY_LIMIT = 4 << 30  # bytes of address space of a driver

# ---------------------------------------------------------------------------
# Terms: the arguments as the model sees them.


class Var:
    pass


class Atom:
    def __init__(self, name):
        self.name = name


class Int:
    def __init__(self, value):
        self.value = value


class Cmp:
    def __init__(self, name, args):
        self.name = name
        self.args = args


def atom_text(name):
    if re.fullmatch(r"[a-z][A-Za-z0-9_]*", name) or name == "[]":
        return name
    return "'" + name.replace("'", "''") + "'"


def text(t):
    """The source text of an acyclic term."""
    if isinstance(t, Var):
        return "_"
    if isinstance(t, Atom):
        return atom_text(t.name)
    if isinstance(t, Int):
        return str(t.value)
    if t.name == "." and len(t.args) == 2:
        items, rest = [], t
        while isinstance(rest, Cmp) and rest.name == "." and len(rest.args) == 2:
            items.append(text(rest.args[0]))
            rest = rest.args[1]
        tail = "" if isinstance(rest, Atom) and rest.name == "[]" else "|" + text(rest)
        return "[" + ",".join(items) + tail + "]"
    if t.name == "/" and len(t.args) == 2:
        return text(t.args[0]) + "/" + text(t.args[1])
    return atom_text(t.name) + "(" + ",".join(text(a) for a in t.args) + ")"


NIL = Atom("[]")


def cell(head, tail):
    return Cmp(".", [head, tail])


def plist(items, tail=NIL):
    for x in reversed(items):
        tail = cell(x, tail)
    return tail


class Shape:
    """An awkward term: a label, the goal text that makes it (for a cyclic
    one, a unification of S before the call) and the term itself."""

    def __init__(self, label, term, setup="", source=None):
        self.label = label
        self.term = term
        self.setup = setup
        self.source = source or text(term)


def cyclic(label, make, pattern):
    """A term that contains itself: make(S) gives its body around S;
    pattern is that body's text with S in it."""
    root = make(None)
    holes = [root]
    while holes:  # put the root in place of the None hole
        t = holes.pop()
        if isinstance(t, Cmp):
            for i, a in enumerate(t.args):
                if a is None:
                    t.args[i] = root
                elif isinstance(a, Cmp) and a is not root:
                    holes.append(a)
    return Shape(label, root, "S = %s, " % pattern, "S")


def shapes():
    out = []
    for kind, e in (("integers", [Int(1), Int(2), Int(3), Int(4)]),
                    ("atom first", [Atom("a"), Int(2), Int(3), Int(4)])):
        E = [text(x) for x in e]
        for name in ("f", "."):
            out.append(Shape("%s/1 (%s)" % (name, kind), Cmp(name, [e[0]])))
            out.append(Shape("%s/3 (%s)" % (name, kind), Cmp(name, e[:3])))
            out.append(Shape("list ending in %s/1 (%s)" % (name, kind), cell(e[0], Cmp(name, [e[1]]))))
            out.append(Shape("list ending in %s/3 (%s)" % (name, kind), cell(e[0], Cmp(name, e[1:4]))))
        out += [
            Shape("f/2 (%s)" % kind, Cmp("f", e[:2])),
            Shape("list ending in f/2 (%s)" % kind, cell(e[0], Cmp("f", e[1:3]))),
            Shape("chain through f/2 ending in [] (%s)" % kind, cell(e[0], Cmp("f", [e[1], NIL]))),
            Shape("improper list of one (%s)" % kind, cell(e[0], e[1])),
            Shape("improper list of two (%s)" % kind, plist(e[:2], e[2])),
            Shape("proper list (%s)" % kind, plist(e[:2])),
            Shape("unbound tail after one (%s)" % kind, cell(e[0], Var())),
            Shape("unbound tail after two (%s)" % kind, plist(e[:2], Var())),
            cyclic("cyclic f/2 through the last (%s)" % kind, lambda s, e=e: Cmp("f", [e[0], s]),
                   "f(%s, S)" % E[0]),
            cyclic("cyclic f/2 through the first (%s)" % kind, lambda s, e=e: Cmp("f", [s, e[0]]),
                   "f(S, %s)" % E[0]),
            cyclic("cyclic list of one (%s)" % kind, lambda s, e=e: cell(e[0], s), "[%s|S]" % E[0]),
            cyclic("cyclic list of two (%s)" % kind, lambda s, e=e: plist(e[:2], s), "[%s, %s|S]" % (E[0], E[1])),
        ]
    out += [cyclic("cyclic f/1", lambda s: Cmp("f", [s]), "f(S)"),
            cyclic("cyclic './1'", lambda s: Cmp(".", [s]), "'.'(S)")]
    return out


# The other places: an unbound variable (named by its place), a, 1, p/2.
CONTEXTS = [None, Atom("a"), Int(1), Cmp("/", [Atom("p"), Int(2)])]
PLACE_VARIABLES = "ABC"

# ---------------------------------------------------------------------------
# The model: each builtin's documented answer for such calls. No program is
# consulted and the working directory is empty, so every predicate called is
# undefined (it fails), no file is found and no table exists.

YES, NO = "yes 1", "no"


def err(code):
    return "error %d" % code


def is_var(t):
    return isinstance(t, Var)


def is_atom(t):
    return isinstance(t, Atom)


def is_int(t):
    return isinstance(t, Int)


def is_callable(t):
    return isinstance(t, (Atom, Cmp))


def is_cell(t):
    return isinstance(t, Cmp) and t.name == "." and len(t.args) == 2


def is_nil(t):
    return isinstance(t, Atom) and t.name == "[]"


def same_constant(a, b):
    return (is_atom(a) and is_atom(b) and a.name == b.name) or (is_int(a) and is_int(b) and a.value == b.value)


def unify(a, b, seen=None):
    """No variable occurs twice in a call, so a variable matches anything;
    a pair met again inside itself counts as unified."""
    if seen is None:
        seen = set()
    if is_var(a) or is_var(b):
        return True
    if isinstance(a, Cmp) and isinstance(b, Cmp):
        if a.name != b.name or len(a.args) != len(b.args):
            return False
        if (id(a), id(b)) in seen:
            return True
        seen.add((id(a), id(b)))
        return all(unify(x, y, seen) for x, y in zip(a.args, b.args))
    return same_constant(a, b)


def answer(ok):
    return YES if ok else NO


def indicator(t):
    return isinstance(t, Cmp) and t.name == "/" and len(t.args) == 2 and is_atom(t.args[0]) and is_int(t.args[1])


def walk_second(t, step):
    """Walks a chain along second arguments while the term is a compound:
    step(cell) answers False to fail there; a compound without a second
    argument fails; a cycle ends the walk. True when the walk ran out."""
    seen = set()
    while isinstance(t, Cmp):
        if id(t) in seen:
            return None
        seen.add(id(t))
        if not step(t):
            return False
        if len(t.args) < 2:
            return False
        t = t.args[1]
    return True


def call_goal(g):
    """A goal run as a sub-goal: None when it is not callable (error 4);
    otherwise False, since every predicate it can name is undefined."""
    return None if not is_callable(g) else False


def control_call(g):
    return err(4) if call_goal(g) is None else NO


def negation(g):
    return err(4) if call_goal(g) is None else YES


def disjunction(a, b):
    if call_goal(a) is None:
        return err(4)
    return err(4) if call_goal(b) is None else NO


def evaluable(t, seen=frozenset()):
    """Whether an expression evaluates without error: an integer, or an
    operation chosen by the first character of its name and its arity."""
    if is_int(t):
        return True
    if not isinstance(t, Cmp) or id(t) in seen:
        return False
    ops = {("*", 2), ("+", 1), ("+", 2), ("-", 1), ("-", 2), ("/", 2)}
    if not ((t.name[:1], len(t.args)) in ops or (t.name == "mod" and len(t.args) == 2)):
        return False
    return all(evaluable(a, seen | {id(t)}) for a in t.args)


def is_(r, e):
    if not evaluable(e):
        return err(6)
    # Only an integer evaluates here (1): unify the result with it.
    return answer(unify(r, e))


def compare(a, b):
    if not evaluable(a) or not evaluable(b):
        return err(6)
    raise AssertionError("both sides of a comparison evaluate")


def functor(t, n, a):
    if is_atom(t) or is_int(t):
        return answer(unify(n, t) and unify(a, Int(0)))
    if isinstance(t, Cmp):
        return answer(unify(n, Atom(t.name)) and unify(a, Int(len(t.args))))
    if not is_int(a):
        return err(4)
    if a.value == 0 and (is_atom(n) or is_int(n)):
        return YES
    if is_atom(n) and a.value > 0:
        return YES
    return err(4)


def arg(i, t, x):
    if not is_int(i) or not isinstance(t, Cmp) or not 1 <= i.value <= len(t.args):
        return NO
    return answer(unify(x, t.args[i.value - 1]))


def univ(t, l):
    if is_atom(t) or is_int(t):
        return answer(unify(l, cell(t, NIL)))
    if isinstance(t, Cmp):
        return answer(unify(l, plist([Atom(t.name)] + t.args)))
    if not is_cell(l):
        return NO
    h, r = l.args
    if is_nil(r):
        return answer(is_atom(h) or is_int(h))
    if not is_atom(h):
        return NO
    ended = walk_second(r, lambda c: True)
    if not ended:
        return NO
    rest = r
    while isinstance(rest, Cmp):
        rest = rest.args[1]
    return answer(is_nil(rest))


def codes_of(t):
    s = t.name if is_atom(t) else str(t.value)
    return plist([Int(ord(c)) for c in s])


def code_walk(l):
    """The text a code list gives, or None for error 3."""
    out, n = [], 0
    while is_cell(l) and is_int(l.args[0]):
        n += 1
        if n > 10000:
            return None
        out.append(chr(l.args[0].value & 0xFF))
        l = l.args[1]
    if not is_nil(l) or n == 0:
        return None
    return "".join(out).split("\0")[0]


def leading_integer(s):
    m = re.match(r"[ \t\n]*([+-]?)([0-9]*)", s)
    v = int(m.group(2) or "0")
    return -v if m.group(1) == "-" else v


def text_codes(kind):
    def run(x, l):
        if (is_atom(x) and kind != "number") or (is_int(x) and kind != "atom"):
            return answer(unify(l, codes_of(x)))
        s = code_walk(l)
        if s is None:
            return err(3)
        made = Int(leading_integer(s)) if kind == "number" else Atom(s)
        return answer(unify(x, made))
    return run


def is_included(x, l):
    if not (is_atom(x) or is_int(x)) or not isinstance(l, Cmp):
        return NO
    found = []

    def step(c):
        if same_constant(c.args[0], x):
            found.append(True)
            return False
        return True
    walk_second(l, step)
    return answer(bool(found))


def db_define(i, ps, size=None):
    if not indicator(i):
        return NO
    arity = i.args[1].value
    if size is not None and not (is_int(size) and 0 < size.value <= 1000000):
        return NO
    indexed = set()

    def step(c):
        p = c.args[0]
        if not is_int(p) or not 1 <= p.value <= arity or p.value in indexed:
            return False
        indexed.add(p.value)
        return True
    return answer(walk_second(ps, step) is True)


def stored_table_shape(i, n):
    # No table exists, so a well-formed call is refused quietly.
    return NO if indicator(i) and is_int(n) else err(4)


def assert_(c):
    if not is_callable(c):
        return err(4)
    if cyclic_term(c):
        return err(8)
    return YES


def cyclic_term(t, inside=frozenset()):
    if not isinstance(t, Cmp):
        return False
    if id(t) in inside:
        return True
    return any(cyclic_term(a, inside | {id(t)}) for a in t.args)


def retract(c):
    return NO if is_callable(c) else err(4)


def retractall(h):
    return YES if is_callable(h) else err(4)


def clause(h, b):
    return NO if is_callable(h) else err(4)


def abolish(n, a):
    return YES if is_atom(n) and is_int(a) else err(4)


def atom_only(t, then):
    return then if is_atom(t) else err(4)


def count(g, n):
    if not is_callable(g):
        return err(4)
    return answer(unify(n, Int(0)))


def group(x, g):
    return NO if is_callable(g) else err(4)


def arity(n, a):
    # No predicate is named a.
    return NO if is_atom(n) else err(4)


def listing(s):
    return YES if is_int(s) or is_atom(s) or indicator(s) else err(4)


def seeing(f):
    if is_var(f):
        return YES
    return NO if is_atom(f) else err(4)


def divpath(p, d, f):
    if is_atom(p):
        return NO  # "a" and the like hold no "/"
    if is_var(p):
        if not is_atom(d) or not is_atom(f):
            return err(4)
        return YES
    return err(4)


def concat(a, b, c):
    if not all(is_atom(x) or is_int(x) for x in (a, b)):
        return NO
    joined = "".join(x.name if is_atom(x) else str(x.value) for x in (a, b))
    return answer(unify(c, Atom(joined)))


def sconsult2(p, rc):
    # The loader finds no file: its code 2.
    return answer(unify(rc, Int(2))) if is_atom(p) else err(4)


MODEL = {
    ("var", 1): lambda x: answer(is_var(x)),
    ("nonvar", 1): lambda x: answer(not is_var(x)),
    ("atom", 1): lambda x: answer(is_atom(x)),
    ("integer", 1): lambda x: answer(is_int(x)),
    ("number", 1): lambda x: answer(is_int(x)),
    ("atomic", 1): lambda x: answer(is_atom(x) or is_int(x)),
    ("=", 2): lambda x, y: answer(unify(x, y)),
    ("functor", 3): functor,
    ("arg", 3): arg,
    ("=..", 2): univ,
    ("name", 2): text_codes("name"),
    ("atom_char", 2): text_codes("atom"),
    ("number_char", 2): text_codes("number"),
    ("identifier", 1): lambda x: answer(unify(x, Int(0))),
    ("arity", 2): arity,
    ("call", 1): control_call,
    ("execute", 1): control_call,
    ("\\+", 1): negation,
    (",", 2): lambda a, b: control_call(a),
    ("->", 2): lambda c, t: control_call(c),
    (";", 2): disjunction,
    ("repeat", 1): lambda n: err(4),  # never an integer here
    ("is", 2): is_,
    ("=:=", 2): compare,
    ("=\\=", 2): compare,
    ("<", 2): compare,
    (">", 2): compare,
    ("=<", 2): compare,
    (">=", 2): compare,
    ("asserta", 1): assert_,
    ("assert", 1): assert_,
    ("assertz", 1): assert_,
    ("retract", 1): retract,
    ("retractall", 1): retractall,
    ("clause", 2): clause,
    ("abolish", 2): abolish,
    ("consult", 1): lambda f: atom_only(f, err(5)),
    ("reconsult", 1): lambda f: atom_only(f, err(5)),
    ("db_ext", 1): lambda i: YES if indicator(i) else err(4),
    ("db_size", 2): stored_table_shape,
    ("db_index", 2): stored_table_shape,
    ("db_define", 2): db_define,
    ("db_define", 3): db_define,
    ("read", 1): lambda x: answer(unify(x, Atom("end_of_file"))),
    ("write", 1): lambda x: YES,
    ("writeq", 1): lambda x: YES,
    ("listing", 1): listing,
    ("see", 1): lambda f: atom_only(f, err(5)),
    ("tell", 1): lambda f: atom_only(f, YES),
    ("seeing", 1): seeing,
    ("telling", 1): seeing,
    ("divpath", 3): divpath,
    ("filemodtime", 2): lambda f, t: atom_only(f, NO),
    ("dir", 3): lambda d, n, p: atom_only(d, NO),
    ("group", 2): group,
    ("count", 2): count,
    ("is_included", 2): is_included,
    ("wildcard_match", 2): lambda t, w: NO if is_atom(t) and is_atom(w) else err(4),
    ("regexp_match", 2): lambda t, r: NO if is_atom(t) and is_atom(r) else err(4),
    ("concat", 3): concat,
    ("sconsult", 2): sconsult2,
    ("sconsult", 1): lambda p: atom_only(p, YES),
    ("unsconsult", 1): lambda p: atom_only(p, err(5)),
}

# Builtins whose meaning SWI-Prolog shares, where it answers without an
# error: its answer is the engine's too.
SWIPL_SHARED = {
    ("var", 1), ("nonvar", 1), ("atom", 1), ("integer", 1), ("number", 1), ("atomic", 1), ("=", 2),
    ("functor", 3), ("arg", 3), ("=..", 2), ("name", 2), ("call", 1), ("\\+", 1), (",", 2), ("->", 2),
    (";", 2), ("is", 2), ("=:=", 2), ("=\\=", 2), ("<", 2), (">", 2), ("=<", 2), (">=", 2), ("asserta", 1),
    ("assert", 1), ("assertz", 1), ("retract", 1), ("retractall", 1), ("clause", 2), ("abolish", 2),
    ("write", 1), ("writeq", 1),
}

CONTROL = {("call", 1), ("\\+", 1), (",", 2), (";", 2), ("->", 2)}

# Where SWI-Prolog answers otherwise by a difference of dialect, the model
# alone judges: (why, which calls).
SWIPL_DIFFERENT = [
    ("SWI-Prolog's arg/3 enumerates the places when the index is unbound; the engine's fails",
     lambda c: c.key == ("arg", 3) and is_var(c.args[0])),
    ("a list as a goal consults files in SWI-Prolog; to the engine it names the predicate '.'/2",
     lambda c: c.key in CONTROL and any(is_cell(a) for a in c.args)),
    ("SWI-Prolog defines '.'/2 and '.'/3 itself, and clause/2 finds them",
     lambda c: c.key == ("clause", 2) and isinstance(c.args[0], Cmp) and c.args[0].name == "."
     and len(c.args[0].args) in (2, 3)),
]

# ---------------------------------------------------------------------------
# The cases


class Case:
    def __init__(self, key, goal, args, shape, place):
        self.key = key
        self.goal = goal
        self.args = args
        self.shape = shape
        self.place = place


def builtins(plrun):
    """name/arity of every registered builtin, as listing(0) writes them."""
    r = subprocess.run([plrun, "listing(0)"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       errors="replace", check=True)
    out = []
    for line in r.stdout.splitlines()[:-2]:  # then "true" and "yes 1"
        name_text, arity = line.rsplit("/", 1)
        name = name_text[1:-1].replace("''", "'") if name_text.startswith("'") else name_text
        out.append((name, int(arity), name_text))
    return out


def cases(table):
    out = []
    shape_list = shapes()
    for name, n, name_text in table:
        for place in range(n):
            others = [i for i in range(n) if i != place]
            for shape in shape_list:
                for combo in itertools.product(CONTEXTS, repeat=len(others)):
                    texts, args = [None] * n, [None] * n
                    texts[place], args[place] = shape.source, shape.term
                    for i, c in zip(others, combo):
                        texts[i] = PLACE_VARIABLES[i] if c is None else text(c)
                        args[i] = Var() if c is None else c
                    goal = "%s%s(%s)" % (shape.setup, name_text, ", ".join(texts))
                    out.append(Case((name, n), goal, args, shape.label, place + 1))
    return out


# ---------------------------------------------------------------------------
# Running them

SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")
VARIABLE = re.compile(r"(?<![A-Za-z0-9_'])_[A-Za-z0-9_]*")


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run_batch(argv, goals, cwd, env, bounded=False):
    """Runs a driver that answers one goal a line, each answer ending in a
    line "%%end ..."; the answers in order and the driver's standard error.
    With bounded, the driver's address space is bounded (the engine bounds
    its own memory; a sanitized program needs a vast address space)."""
    with tempfile.TemporaryFile("w+") as err:
        r = subprocess.run(argv, input="".join(g + "\n" for g in goals), stdout=subprocess.PIPE, stderr=err,
                           text=True, errors="replace", cwd=cwd, env=env,
                           preexec_fn=limit_memory if bounded else None)
        err.seek(0)
        errors = err.read()
    answers, current = [], []
    for line in r.stdout.splitlines():
        if line.startswith("%%end"):
            answers.append((current, line[6:]))
            current = []
        else:
            current.append(line)
    return answers, errors, r.returncode


def status_of(lines):
    if "more" in lines:
        return "more"
    return lines[-1] if lines else ""


def canonical(lines):
    out = []
    for line in lines:
        names = {}
        out.append(VARIABLE.sub(lambda m: names.setdefault(m.group(0), "_%d" % (len(names) + 1)), line))
    return out


def where(case):
    return "%s/%d, %s at place %d: %s" % (case.key[0], case.key[1], case.shape, case.place, case.goal)


def chunks(items, n):
    return [items[i::n] for i in range(n)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--swipl", default=shutil.which("swipl"))
    ap.add_argument("--scale", type=int, default=1, help="multiplies the per-call limit")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", action="append", help="NAME/ARITY: that builtin alone (repeatable)")
    args = ap.parse_args()
    args.plrun = os.path.abspath(args.plrun)

    table = [b for b in builtins(args.plrun) if b[1] > 0]
    if args.only:
        table = [b for b in table if "%s/%d" % (b[0], b[1]) in args.only]
    registered = {(name, n) for name, n, _ in table}
    problems = ["%s/%d has no row in the model" % k for k in sorted(registered - set(MODEL))]
    if not args.only:
        problems += ["the model's row %s/%d names no builtin" % k for k in sorted(set(MODEL) - registered)]
    all_cases = cases(table)
    print("builtin_shapes: %d builtins with arguments, %d shapes, %d calls"
          % (len(table), len(shapes()), len(all_cases)))

    work = tempfile.mkdtemp(prefix="builtin_shapes")
    try:
        env = dict(os.environ)
        # A sanitizer's report must not pass for the engine's exit code 1.
        for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            env[var] = (env.get(var, "") + ":exitcode=86").lstrip(":")
        seconds = SECONDS * args.scale
        parts = chunks(all_cases, args.jobs)
        results = [None] * len(parts)

        def engine(k):
            results[k] = run_batch([args.plrun, "-e", str(seconds)], [c.goal for c in parts[k]], work, env)

        swipl_cases = [c for c in all_cases if c.key in SWIPL_SHARED] if args.swipl else []
        swipl_result = []

        def swipl():
            swipl_result.append(run_batch([args.swipl, "--traditional", SWIPL_DRIVER, str(seconds)],
                                          [c.goal for c in swipl_cases], work, env, bounded=True))

        threads = [threading.Thread(target=engine, args=(k,)) for k in range(len(parts))]
        if swipl_cases:
            threads.append(threading.Thread(target=swipl))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        leftovers = os.listdir(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    answers = {}
    for k, (part_answers, errors, _) in enumerate(results):
        if len(part_answers) != len(parts[k]):
            problems.append("plrun -e answered %d of %d goals" % (len(part_answers), len(parts[k])))
        if SANITIZER.search(errors):
            problems.append("a sanitizer reported: " + SANITIZER.search(errors).group(0))
        for case, ans in zip(parts[k], part_answers):
            answers[id(case)] = ans
    if leftovers:
        problems.append("calls left files behind: %s" % leftovers)

    for case in all_cases:
        if id(case) not in answers or case.key not in MODEL:
            continue
        lines, ended = answers[id(case)]
        want = MODEL[case.key](*case.args)
        if ended not in ("exit 0", "exit 1"):
            problems.append("%s\n    ended: %s" % (where(case), ended))
        elif status_of(lines) != want:
            problems.append("%s\n    engine: %s\n    model:  %s" % (where(case), status_of(lines), want))

    compared = 0
    if swipl_result:
        swipl_answers, _, _ = swipl_result[0]
        if len(swipl_answers) != len(swipl_cases):
            problems.append("swipl answered %d of %d goals" % (len(swipl_answers), len(swipl_cases)))
        for case, (s_lines, _) in zip(swipl_cases, swipl_answers):
            if id(case) not in answers:
                continue
            s_status = status_of(s_lines)
            if not re.fullmatch(r"yes \d+|no|more", s_status):
                continue  # SWI-Prolog raised an error: the model alone judges
            if any(differs(case) for _, differs in SWIPL_DIFFERENT):
                continue
            compared += 1
            e_lines = answers[id(case)][0]
            # Each writes a cyclic term in a form of its own: for those the
            # answer alone is compared, otherwise every line.
            if case.shape.startswith("cyclic"):
                e_lines, s_lines = [status_of(e_lines)], [s_status]
            if canonical(e_lines) != canonical(s_lines):
                problems.append("%s\n    engine: %s\n    swipl:  %s" % (where(case), e_lines, s_lines))
        print("builtin_shapes: %d calls compared with SWI-Prolog" % compared)
    elif not args.swipl:
        print("builtin_shapes: swipl is not installed; no comparison with it")

    for p in problems[:200]:
        print(p)
    if len(problems) > 200:
        print("... and %d more" % (len(problems) - 200))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
