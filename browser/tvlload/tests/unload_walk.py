#!/usr/bin/env python3
"""The browser database as a function of the set of loaded browser files.

A user relies on one promise when loading and unloading browser files: every
fact in the database comes from a file that is loaded, tied to that file, and
goes when the file goes. This walk models that promise and nothing of the
loader's or the rule file's steps:

  - a browser file is loaded from its load until it is unloaded, rebuilt
    (loaded again changed: the files its old unit named and no other loaded
    browser file names go), or superseded: a load that finds its primary
    source at another time replaces the source, and a browser file is
    loaded only while its primary source is as its unit saw it;
  - a source or header is in the database while a loaded browser file's
    unit names it (and /X does not exclude it); its facts are those of the
    latest load that named it, and each of its facts is tied to it: its
    pd_file, the includes it makes, the definitions, declarations and uses
    on its lines, and the objects it declares or defines;
  - an object exists while a file that declares or defines it is in the
    database; an object with internal linkage (a static function) is one
    per file that defines it, a class whose unit mentions it only in its
    primary source is one per source, every other object is one by its name
    (the one-definition rule): so an object is named by its kind, qualified
    name and where it is defined and declared, never by its identifier;
  - a browser file's own facts: its pd_file, the link from its primary
    source and the files its unit names; directories once met stay.

The fixtures: four browser files (a.tvl, b.tvl, c.tvl, e.tvl) over sources
a.cpp, b.cpp, d.cpp, e.cpp and headers inc/h.h, inc/c1.h, inc/c2.h. c.tvl is
an old build of a.cpp beside a.tvl; a.tvl is rebuilt to a new a.cpp and h.h,
to an a.cpp that drops h.h and includes the include cycle c1.h <-> c2.h, and
to d.cpp (another source); b.cpp and e.cpp include the cycle from either end
with the back include unrecorded (a cycle formed only across b.tvl and
e.tvl); a.cpp and b.cpp each define a static helper() and a class Node.

Every sequence of up to --length operations among: load each browser file,
rebuild a.tvl into each variant, unload_tvl/1 of each, the unload-all goal
of the main thread, unsconsult/1 of a primary source; under each /X option
(none, *.cpp, h.h, c1.h, a.cpp). After every step the load's result or the
goal's outcome, every pd_ fact (identifiers replaced by what they name) and
the rule file's answers the windows ask (pr_unloadable/1, locate_all_files,
locate_used, locate_defined, locate_declared, calls/2) are compared with the
model. A second part starts ktvlq with two and three browser files in every
order (the start-up loads the last named first) and unloads them with the
main thread's goals.

  unload_walk.py --bin DIR --rules FILE [--length N] [--jobs J] [--every K]
                 [--only sequences,startup] [--cases FILE]

--cases runs the sequences listed in FILE (one a line, as the walk prints
them). Prints each part's cases, the cases that differ, each difference
kind's count and first case, and the time; exit status 1 when any differs.
"""
import argparse
import collections
import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# --------------------------------------------------------------------------
# The world: objects, file versions, units.

# key -> (kind, qualified name, type text, storage, enclosing key, object name)
OBJECTS = {
    "C": ("class", "C", "", None, None, "C"),
    "C::m": ("function", "C::m", "void C::m()", None, "C", "m"),
    "C::n": ("function", "C::n", "void C::n()", None, "C", "n"),
    "gv": ("variable", "gv", "int", None, None, "gv"),
    "fa": ("function", "fa", "void fa()", None, None, "fa"),
    "fb": ("function", "fb", "void fb()", None, None, "fb"),
    "fd": ("function", "fd", "void fd()", None, None, "fd"),
    "fe": ("function", "fe", "void fe()", None, None, "fe"),
    "f1": ("function", "f1", "void f1()", None, None, "f1"),
    "f2": ("function", "f2", "void f2()", None, None, "f2"),
    "helper@a": ("function", "helper", "void helper()", "static", None, "helper"),
    "helper@b": ("function", "helper", "void helper()", "static", None, "helper"),
    "Node@a": ("class", "Node", "", None, None, "Node"),
    "Node@a::v": ("variable", "Node::v", "int", None, "Node@a", "v"),
    "Node@b": ("class", "Node", "", None, None, "Node"),
    "Node@b::v": ("variable", "Node::v", "int", None, "Node@b", "v"),
    "D": ("class", "D", "", None, None, "D"),
}

# Items of a file version: ("include", path, line); ("define" | "declare",
# key, line, column, scope); ("init", key, line, column, text); ("use", key,
# line, column, scope); ("base", base, derived, line, column). A function
# defined with ("define", ..., None) and body=True has a body block; scope is
# None (file scope), ("class", key) or ("body", key).
H1 = [("define", "C", 2, 7, None), ("declare", "C::m", 3, 10, ("class", "C")),
      ("declare", "gv", 5, 12, None), ("declare", "fa", 6, 6, None)]
H2 = H1[:2] + [("declare", "C::n", 4, 10, ("class", "C"))] + H1[2:]
A_COMMON = [("define", "Node@a", 6, 7, None), ("define", "Node@a::v", 7, 9, ("class", "Node@a")),
            ("init", "gv", 9, 5, "0x1"), ("define", "fa", 10, 6, None, True),
            ("use", "helper@a", 11, 5, ("body", "fa")), ("use", "gv", 11, 15, ("body", "fa"))]
VERSIONS = {
    ("inc/h.h", 1): (1000, 8, 1, H1),
    ("inc/h.h", 2): (2000, 8, 1, H2),
    ("inc/c1.h", 1): (1000, 4, 2, [("include", "inc/c2.h", 1), ("declare", "f1", 2, 6, None)]),
    ("inc/c2.h", 1): (1000, 4, 2, [("include", "inc/c1.h", 1), ("declare", "f2", 2, 6, None)]),
    ("a.cpp", 1): (1000, 12, 1, [("include", "inc/h.h", 1), ("define", "helper@a", 3, 13, None, True),
                                 ("use", "C::m", 4, 5, ("body", "helper@a"))] + A_COMMON),
    ("a.cpp", 2): (2000, 12, 1, [("include", "inc/h.h", 1), ("define", "helper@a", 3, 13, None, True),
                                 ("use", "C::m", 4, 5, ("body", "helper@a")),
                                 ("use", "C::n", 5, 5, ("body", "helper@a"))] + A_COMMON),
    ("a.cpp", 3): (3000, 6, 1, [("include", "inc/c1.h", 1), ("define", "helper@a", 2, 13, None, True),
                                ("define", "fa", 4, 6, None, True), ("use", "helper@a", 5, 5, ("body", "fa")),
                                ("use", "f1", 5, 15, ("body", "fa"))]),
    ("d.cpp", 1): (1000, 6, 1, [("include", "inc/h.h", 1), ("define", "fd", 3, 6, None, True),
                                ("use", "C::m", 4, 5, ("body", "fd"))]),
    ("b.cpp", 1): (1000, 14, 1, [("include", "inc/h.h", 1), ("include", "inc/c1.h", 2),
                                 ("define", "helper@b", 4, 13, None, True),
                                 ("use", "C::m", 5, 5, ("body", "helper@b")), ("use", "f1", 5, 12, ("body", "helper@b")),
                                 ("define", "Node@b", 7, 7, None), ("define", "Node@b::v", 8, 9, ("class", "Node@b")),
                                 ("define", "D", 10, 7, None), ("base", "C", "D", 10, 17),
                                 ("define", "fb", 12, 6, None, True), ("use", "fa", 13, 5, ("body", "fb")),
                                 ("use", "helper@b", 13, 11, ("body", "fb"))]),
    ("e.cpp", 1): (1000, 6, 1, [("include", "inc/c2.h", 1), ("define", "fe", 3, 6, None, True),
                                ("use", "f2", 4, 5, ("body", "fe")), ("use", "f1", 4, 12, ("body", "fe"))]),
}
# A version: (modification time, line count, first line its range covers, items).

# unit -> (primary source, its version, header versions, includes left
# unrecorded (includer, included): an include guard's second visit, object
# file name)
UNITS = {
    "a1": ("a.cpp", 1, {"inc/h.h": 1}, set(), "a.obj"),
    "a2": ("a.cpp", 2, {"inc/h.h": 2}, set(), "a.obj"),
    "a3": ("a.cpp", 3, {"inc/c1.h": 1, "inc/c2.h": 1}, set(), "a.obj"),
    "ad": ("d.cpp", 1, {"inc/h.h": 1}, set(), "d.obj"),
    "b1": ("b.cpp", 1, {"inc/h.h": 1, "inc/c1.h": 1, "inc/c2.h": 1}, {("inc/c2.h", "inc/c1.h")}, "b.obj"),
    "e1": ("e.cpp", 1, {"inc/c2.h": 1, "inc/c1.h": 1}, {("inc/c1.h", "inc/c2.h")}, "e.obj"),
}
TVLS = {"a": "a1", "b": "b1", "c": "a1", "e": "e1"}  # each browser file's first unit
T0 = 400000000
IGNORED = set()  # fact names left out of the comparison (--ignore)


def unit_records(name):
    """The unit's file records: (path, version, includer index, line), the
    primary source first, each include in order, a file met again recorded
    again (without its includes) unless the include is left unrecorded."""
    src, sv, headers, unrecorded, _ = UNITS[name]
    recs = [(src, sv, 0, 0)]
    seen = {src}

    def walk(i):
        path, ver = recs[i][0], recs[i][1]
        for item in VERSIONS[(path, ver)][3]:
            if item[0] != "include":
                continue
            target = item[1]
            if (path, target) in unrecorded:
                continue
            recs.append((target, headers[target], i, item[2]))
            if target not in seen:
                seen.add(target)
                walk(len(recs) - 1)

    walk(0)
    return recs


# --------------------------------------------------------------------------
# The generator: a unit in tvlgen's text form.

FLAGS = {"class": "class", "function": "function", "variable": "variable"}


def q(s):
    return '"' + s + '"'


def unit_text(name):
    recs = unit_records(name)
    objfile = UNITS[name][4]
    first = {}
    for i, r in enumerate(recs):
        first.setdefault(r[0], i)
    # Cross-references file by file, the headers first (as a compiler meets
    # the declarations before the uses), each file once.
    order = [i for i in range(1, len(recs)) if first[recs[i][0]] == i] + [0]
    objects, obj_index = [], {}

    def obj(key):
        if key in obj_index:
            return obj_index[key]
        kind, _, typ, storage, encl, oname = OBJECTS[key]
        e = obj(encl) if encl else None
        flags = FLAGS[kind] + ("|static" if storage == "static" else "") + ("|public" if encl else "")
        obj_index[key] = len(objects)
        objects.append("object %s %s %s %s 0" % (flags, q(oname), q(typ) if typ else "none",
                                                   "none" if e is None else e))
        return obj_index[key]

    xrefs, ranges = [], []
    for i in order:
        path, ver = recs[i][0], recs[i][1]
        _, lines, first_line, items = VERSIONS[(path, ver)]
        start = len(xrefs)
        defs, bodies = {}, {}
        for item in items:
            t = item[0]
            if t == "include":
                continue
            if t in ("define", "declare", "init", "use"):
                key, line, col = item[1], item[2], item[3]
                scope = item[4] if t != "init" else None
                b = "none"
                if scope and scope[0] == "class":
                    b = str(defs[scope[1]])
                elif scope and scope[0] == "body":
                    b = str(bodies[scope[1]])
                o = obj(key)
                if t == "define":
                    defs[key] = len(xrefs)
                    xrefs.append("xref define %d %d %d %s none" % (line, col, o, b))
                    if len(item) > 5 and item[5]:
                        bodies[key] = len(xrefs)
                        xrefs.append("xref block %d %d %d none none" % (line, col + 10, defs[key]))
                elif t == "init":
                    defs[key] = len(xrefs)
                    xrefs.append('xref define_init %d %d %d %s none' % (line, col, o, q(item[4])))
                elif t == "declare":
                    xrefs.append("xref declare %d %d %d %s none" % (line, col, o, b))
                else:
                    xrefs.append("xref use %d %d %d %s none" % (line, col, o, b))
            elif t == "base":
                xrefs.append("xref base|bpublic %d %d %d %d 0" % (item[3], item[4], obj(item[1]), obj(item[2])))
        ranges.append("range %d %d %d %d %d" % (i, first_line, lines, start, len(xrefs) - start))
    out = ["objfile " + q(objfile)]
    for path, ver, includer, line in recs:
        mtime, lines = VERSIONS[(path, ver)][0], VERSIONS[(path, ver)][1]
        out.append("file %s %d %d %d %d" % (q(path), mtime, includer, line, lines))
    return "\n".join(out + ranges + objects + xrefs) + "\n"


# --------------------------------------------------------------------------
# The model.


def glob_found(pattern, text):
    rx = "".join(".*" if ch == "*" else re.escape(ch) for ch in pattern)
    return re.search(rx, text) is not None


def dir_of(p):
    return os.path.dirname(p) or "/"


def ancestors(d):
    out = []
    while True:
        out.append(d)
        if d == "/":
            return out
        d = dir_of(d)


class Model:
    def __init__(self, work, patterns):
        self.work = work
        self.patterns = patterns
        # Even times: the file system keeps times to two seconds.
        self.disk = {t: (u, T0 + 100 + 2 * k) for k, (t, u) in enumerate(sorted(TVLS.items()))}
        self.loaded = {}  # tvl -> (unit, time at its load)
        self.db = {}  # path -> [version, set of (included path, line)]
        self.records = set()  # paths the loader has met in a processed unit
        self.dirs = set()
        self.clock = T0 + 1000

    def path(self, rel):
        return os.path.join(self.work, rel)

    def excluded(self, rel):
        return any(glob_found(p, self.path(rel)) or glob_found(p, rel) for p in self.patterns)

    def named(self, tvl):
        return {r[0] for r in unit_records(self.loaded[tvl][0])}

    def named_by_any(self, rel, extra=()):
        return rel in extra or any(rel in self.named(t) for t in self.loaded)

    def primary(self, tvl):
        return UNITS[self.loaded[tvl][0]][0]

    def drop_unnamed(self, rels, extra=()):
        """Files no loaded browser file names go, and with them every
        include of them: no loaded unit includes them."""
        for rel in rels:
            if not self.named_by_any(rel, extra):
                self.db.pop(rel, None)
                for entry in self.db.values():
                    entry[1] = {e for e in entry[1] if e[0] != rel}

    def unload_source(self, rel, extra=()):
        """A source or header unloaded: the browser files whose primary
        source it is go with it, with the files only they named."""
        self.db.pop(rel, None)
        for t in [t for t in self.loaded if self.primary(t) == rel]:
            names = self.named(t)
            del self.loaded[t]
            self.drop_unnamed(names - {rel}, extra)

    def load(self, tvl):
        unit, t = self.disk[tvl]
        if tvl in self.loaded and self.loaded[tvl][1] == t:
            return 10
        recs = unit_records(unit)
        new = {r[0] for r in recs}
        old = self.named(tvl) if tvl in self.loaded else set()
        self.loaded.pop(tvl, None)
        self.drop_unnamed(old - new, new)
        for i, (rel, ver, includer, _) in enumerate(recs):
            self.records.add(rel)
            if self.excluded(rel):
                # /X leaves out what the file holds; a file that a kept file
                # includes is still a file of the database (its pd_file).
                if i == 0 or self.excluded(recs[includer][0]):
                    continue
                shell = True
            else:
                shell = False
            if rel in self.db and self.db[rel][0] != ver:
                self.unload_source(rel, new)
            if rel not in self.db:
                self.db[rel] = [ver, set(), shell]
                self.dirs.update(ancestors(dir_of(self.path(rel))))
        for rel, ver, includer, line in recs[1:]:
            inc = recs[includer][0]
            # Each loaded unit's include is a fact of its includer.
            if inc in self.db and not self.db[inc][2]:
                self.db[inc][1].add((rel, line))
        self.loaded[tvl] = (unit, t)
        self.dirs.update(ancestors(dir_of(self.path(tvl + ".tvl"))))
        return 0

    def rebuild(self, tvl, unit):
        self.clock += 10
        self.disk[tvl] = (unit, self.clock)
        return self.load(tvl)

    def unload_tvl(self, tvl):
        if tvl not in self.loaded:
            return False
        names = self.named(tvl)
        del self.loaded[tvl]
        self.drop_unnamed(names)
        return True

    def unsconsult(self, rel):
        if rel not in self.records:
            return False
        self.unload_source(rel)
        return True

    # ---- the database the promise gives
    def view(self):
        recorded = set()
        kept = {rel: ver for rel, (ver, _, shell) in self.db.items() if not shell}
        for rel, ver in kept.items():
            for item in VERSIONS[(rel, ver)][3]:
                if item[0] in ("define", "declare", "init"):
                    recorded.add(item[1])
        defs, decls = collections.defaultdict(set), collections.defaultdict(set)
        for rel, ver in kept.items():
            for item in VERSIONS[(rel, ver)][3]:
                if item[0] in ("define", "init"):
                    defs[item[1]].add((rel, item[2], item[3]))
                elif item[0] == "declare":
                    decls[item[1]].add((rel, item[2], item[3]))

        def canon(key):
            if key not in recorded:
                return ("noobj",)
            kind, qname = OBJECTS[key][0], OBJECTS[key][1]
            return (kind, qname, frozenset(defs[key]), frozenset(decls[key]))

        def cfile(rel):
            return rel if rel in self.db else "?"

        def cscope(scope, rel):
            return ("file", rel) if scope is None else canon(scope[1])

        facts = collections.Counter()
        answers = {"used": collections.Counter(), "defined": collections.Counter(),
                   "declared": collections.Counter(), "calls": set()}
        for rel, (ver, edges, shell) in self.db.items():
            mtime = VERSIONS[(rel, ver)][0]
            facts[("pd_file", rel, os.path.basename(rel), mtime, 9, dir_of(self.path(rel)))] += 1
            if shell:
                continue
            for inc, line in edges:
                facts[("pd_include", rel, cfile(inc), line)] += 1
                if inc in self.db:
                    answers["used"][(("file", inc), rel, line, 1)] += 1
            for item in VERSIONS[(rel, ver)][3]:
                t = item[0]
                if t in ("define", "init"):
                    scope = item[4] if t == "define" else None
                    facts[("pd_defined", canon(item[1]), cscope(scope, rel), item[2], item[3])] += 1
                    answers["defined"][(canon(item[1]), rel, item[2], item[3])] += 1
                    if t == "init":
                        facts[("pd_initializer", canon(item[1]), item[4], rel)] += 1
                elif t == "declare":
                    facts[("pd_declared", canon(item[1]), cscope(item[4], rel), item[2], item[3])] += 1
                    answers["declared"][(canon(item[1]), rel, item[2], item[3])] += 1
                elif t == "use":
                    facts[("pd_used", canon(item[1]), cscope(item[4], rel), item[2], item[3])] += 1
                    answers["used"][(canon(item[1]), rel, item[2], item[3])] += 1
                    if item[4] and item[4][0] == "body" and item[1] in recorded and OBJECTS[item[1]][0] == "function":
                        answers["calls"].add((canon(item[4][1]), canon(item[1])))
                elif t == "base":
                    facts[("pd_inherit", canon(item[2]), canon(item[1]), "public", "false", 0, rel)] += 1
                    facts[("pd_used", canon(item[1]), canon(item[2]), item[3], item[4])] += 1
                    answers["used"][(canon(item[1]), rel, item[3], item[4])] += 1
        for key in recorded:
            kind, qname, typ, storage, encl, _ = OBJECTS[key]
            sc = storage or "no_specifier"
            if kind == "class":
                facts[("pd_class", canon(key), qname, "class")] += 1
            elif kind == "function":
                facts[("pd_function", canon(key), qname, typ, sc, "false", "false", "false", "false",
                       "no_specifier", "no_specifier", "false")] += 1
            else:
                facts[("pd_variable", canon(key), qname, typ, sc, "false", "false")] += 1
            if encl:
                facts[("pd_member", canon(encl), canon(key), "public", 0)] += 1
        for tvl, (unit, t) in self.loaded.items():
            rel = tvl + ".tvl"
            facts[("pd_file", rel, rel, t, 9, self.work)] += 1
            facts[("pd_source2xcoff", cfile(UNITS[unit][0]), rel, UNITS[unit][4])] += 1
            for f in sorted({r[0] for r in unit_records(unit)}):
                facts[("pd_unit_file", rel, cfile(f))] += 1
        for d in self.dirs:
            facts[("pd_directory", "/" if d == "/" else os.path.basename(d), d, -1 if d == "/" else dir_of(d))] += 1
        answers["unloadable"] = sorted(t + ".tvl" for t in self.loaded)
        answers["files"] = sorted(self.db)
        return facts, answers


# --------------------------------------------------------------------------
# Reading the program's answers.

TOKEN = re.compile(r"\s*(?:'((?:[^'\\]|\\.|'')*)'|(-?\d+)|([^\s(),'=\t]+)|(\()|(\))|(,))")


def parse_args(text):
    args, pos = [], 0
    while pos < len(text):
        t = TOKEN.match(text, pos)
        if not t or t.end() == pos:
            break
        pos = t.end()
        if t.group(1) is not None:
            args.append(t.group(1).replace("''", "'").replace("\\\\", "\\"))
        elif t.group(2) is not None:
            args.append(int(t.group(2)))
        elif t.group(3) is not None:
            args.append(t.group(3))
    return args


def parse_fact(line):
    m = re.match(r"([a-z_0-9]+)\((.*)\)\.$", line.strip())
    return m.group(1), tuple(parse_args(m.group(2)))


def parse_row(line):
    row = {}
    for part in line.split("\t"):
        name, _, value = part.partition("=")
        v = parse_args(value)
        row[name] = v[0] if v else value
    return row


class Canon:
    """The database of one dump with its identifiers replaced by what they
    name: a file by its path, an object by its kind, qualified name and the
    places it is defined and declared."""

    def __init__(self, facts, work):
        self.work = work
        self.facts = facts
        self.files = {a[0]: a[2] for a in facts.get("pd_file", [])}
        self.dirs = {a[0]: a[2] for a in facts.get("pd_directory", [])}
        self.objects = collections.defaultdict(list)
        for name in ("pd_class", "pd_function", "pd_variable", "pd_template", "pd_enumeration_tag", "pd_typedef",
                     "pd_macro", "pd_label", "pd_enumerator"):
            for a in facts.get(name, []):
                self.objects[a[0]].append((name[3:], a[1]))
        self.defined = collections.defaultdict(list)
        self.declared = collections.defaultdict(list)
        for a in facts.get("pd_defined", []):
            self.defined[a[0]].append(a[1:])
        for a in facts.get("pd_declared", []):
            self.declared[a[0]].append(a[1:])
        self.memo = {}

    def rel(self, path):
        return os.path.relpath(path, self.work) if path.startswith(self.work + "/") else path

    def where(self, scope, depth=100):
        if scope in self.files:
            return {self.rel(self.files[scope])}
        out = set()
        if depth > 0:
            for s2, _, _ in self.defined.get(scope, []):
                if s2 != scope:
                    out |= self.where(s2, depth - 1)
        return out or {"?"}

    def file(self, ident):
        return self.rel(self.files[ident]) if ident in self.files else "?"

    def obj(self, ident):
        if ident in self.memo:
            return self.memo[ident]
        if ident in self.files:
            r = ("file", self.rel(self.files[ident]))
        elif ident in self.objects:
            kinds = sorted(self.objects[ident])
            kind, qname = kinds[0] if len(kinds) == 1 else (tuple(k for k, _ in kinds), kinds[0][1])
            r = (kind, qname, frozenset((f, l, c) for s, l, c in self.defined.get(ident, []) for f in self.where(s)),
                 frozenset((f, l, c) for s, l, c in self.declared.get(ident, []) for f in self.where(s)))
        else:
            r = ("noobj",)
        self.memo[ident] = r
        return r

    def counter(self):
        out = collections.Counter()
        for name, rows in self.facts.items():
            for a in rows:
                if name == "pd_file":
                    out[(name, self.rel(a[2]), a[1], a[3], a[4], self.dirs.get(a[5], "?"))] += 1
                elif name == "pd_directory":
                    out[(name, a[1], a[2], -1 if a[3] == -1 else self.dirs.get(a[3], "?"))] += 1
                elif name == "pd_source2xcoff":
                    out[(name, self.file(a[0]), self.file(a[1]), a[2])] += 1
                elif name == "pd_unit_file":
                    out[(name, self.file(a[0]), self.file(a[1]))] += 1
                elif name == "pd_include":
                    out[(name, self.file(a[0]), self.file(a[1]), a[2])] += 1
                elif name in ("pd_defined", "pd_declared", "pd_used", "pd_used_lvalue", "pd_used_implicit"):
                    out[(name, self.obj(a[0]), self.obj(a[1]), a[2], a[3])] += 1
                elif name == "pd_member":
                    out[(name, self.obj(a[0]), self.obj(a[1]), a[2], a[3])] += 1
                elif name == "pd_inherit":
                    out[(name, self.obj(a[0]), self.obj(a[1]), a[2], a[3], a[4], self.file(a[5]))] += 1
                elif name == "pd_initializer":
                    out[(name, self.obj(a[0]), a[1], self.file(a[2]))] += 1
                else:
                    out[(name, self.obj(a[0])) + tuple(a[1:])] += 1
        return out


def fmt_obj(o):
    if o and o[0] == "file":
        return o[1]
    if len(o) == 4:
        where = sorted("%s:%d" % (f, l) for f, l, _ in o[2]) + sorted("decl %s:%d" % (f, l) for f, l, _ in o[3])
        return "%s %s@%s" % (o[0], o[1], ",".join(where) or "-")
    return "/".join(map(str, o))


def fmt(t):
    return "(" + ", ".join(fmt_obj(x) if isinstance(x, tuple) else str(x) for x in t) + ")"


# --------------------------------------------------------------------------
# Running a sequence.

ANSWER_GOALS = [("unloadable", "pr_unloadable(P)"), ("files", "locate_all_files(F,P,L,C)"),
                ("used", "locate_used(O,F,P,L,C)"), ("defined", "locate_defined(O,F,P,L,C)"),
                ("declared", "locate_declared(O,F,P,L,C)"), ("calls", "calls(F,G)")]
OPS = ([("load", t) for t in "abce"] + [("rebuild", "a", u) for u in ("a2", "a3", "ad", "a1")] +
       [("unload", t) for t in "abce"] + [("unload_all",), ("unsconsult", "a.cpp"), ("unsconsult", "b.cpp")])
OPTIONS = [(), ("*.cpp",), ("h.h",), ("c1.h",), ("a.cpp",)]


def op_text(op):
    return op[0] if len(op) == 1 else "%s %s" % (op[0], " ".join(op[1:]))


def case_label(opts, ops):
    return "/X %s: %s" % (",".join(opts) or "-", " ; ".join(op_text(o) for o in ops))


def parse_label(label):
    m = re.match(r"/X (\S+): (.*)$", label.strip())
    opts = () if m.group(1) == "-" else tuple(m.group(1).split(","))
    ops = []
    for part in m.group(2).split(" ; "):
        ops.append(tuple(part.split()))
    return opts, ops


def prepare(base, bins):
    """The units' browser files, written once into base."""
    for unit in UNITS:
        src = os.path.join(base, unit + ".txt")
        with open(src, "w") as f:
            f.write(unit_text(unit))
        subprocess.run([bins["tvlgen"], src, os.path.join(base, unit + ".var")], check=True)
        os.unlink(src)


def run_sequence(opts, ops, bins, rules, base, workdir):
    work = os.path.realpath(tempfile.mkdtemp(dir=workdir))
    try:
        return compare_sequence(opts, ops, bins, rules, base, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare_sequence(opts, ops, bins, rules, base, work):
    os.makedirs(os.path.join(work, "inc"))
    model = Model(work, opts)
    for tvl, unit in TVLS.items():
        shutil.copyfile(os.path.join(base, unit + ".var"), os.path.join(work, tvl + ".tvl"))
    args = [bins["tvlrun"], "-c", rules]
    for p in opts:
        args += ["-x", p]
    expected = []
    for k, op in enumerate(ops):
        if op[0] == "load":
            path = os.path.join(work, op[1] + ".tvl")
            args += ["-t", str(model.disk[op[1]][1]), "-l", path]
            expected.append(("load", model.load(op[1])))
        elif op[0] == "rebuild":
            path = os.path.join(work, op[1] + ".tvl")
            rc = model.rebuild(op[1], op[2])
            args += ["--copy", os.path.join(base, op[2] + ".var"), path, "-t", str(model.disk[op[1]][1]), "-l", path]
            expected.append(("load", rc))
        elif op[0] == "unload":
            args += ["-g", "unload_tvl('%s')" % os.path.join(work, op[1] + ".tvl")]
            expected.append(("goal", 1 if model.unload_tvl(op[1]) else 0))
        elif op[0] == "unload_all":
            n = len(model.loaded)
            for t in list(model.loaded):
                model.unload_tvl(t)
            args += ["-g", "tvl_file(ID,Path),unload_tvl(Path)"]
            expected.append(("goal", n))
        elif op[0] == "unsconsult":
            args += ["-g", "unsconsult('%s')" % os.path.join(work, op[1])]
            expected.append(("goal", 1 if model.unsconsult(op[1]) else "error"))
        args += ["-g", "X=step%d" % k, "--dump"]
        for _, g in ANSWER_GOALS:
            args += ["-g", g]
        expected[-1] = expected[-1] + model.view()
    r = subprocess.run(args, capture_output=True, text=True, cwd=work, timeout=120)
    lines = r.stdout.splitlines()
    if r.returncode not in (0, 1):
        return [("exit", 0, "tvlrun ended with %d: %s" % (r.returncode, r.stderr.strip()[-300:]))]
    # Split the output at the step markers.
    steps, cur = [], []
    for line in lines:
        m = re.match(r"X=step(\d+)$", line)
        if m:
            steps.append(cur)
            cur = []
        else:
            cur.append(line)
    steps.append(cur)
    problems = []
    for k, op in enumerate(ops):
        head = steps[k]
        tail = steps[k + 1] if k + 1 < len(steps) else []
        # head: the tail of the previous step's answers, then this step's op
        # output; tail: "yes 1" of the marker, the dump, the answers.
        got_op = op_outcome(head, op)
        kind, want_rc, want_facts, want_answers = expected[k]
        if got_op != want_rc:
            problems.append(("outcome", k, "%s: %s, model %s" % (op_text(op), got_op, want_rc)))
        facts, answers = read_step(tail)
        canon = Canon(facts, work)
        got = canon.counter()
        for key in sorted(set(got) | set(want_facts), key=repr):
            if key[0] not in IGNORED and got[key] != want_facts[key]:
                problems.append((key[0], k, "%s: %s program %d, model %d" % (op_text(op), fmt(key), got[key],
                                                                           want_facts[key])))
        for name, goal in ANSWER_GOALS:
            g = canon_answers(name, answers.get(goal, []), canon)
            w = want_answers[name]
            if g != w:
                if isinstance(w, list):
                    detail = "program %s, model %s" % (g, w)
                else:
                    gc = g if isinstance(g, collections.Counter) else collections.Counter(g)
                    wc = w if isinstance(w, collections.Counter) else collections.Counter(w)
                    extra = [fmt(x) for x in gc if gc[x] > wc[x]][:3]
                    missing = [fmt(x) for x in wc if wc[x] > gc[x]][:3]
                    detail = "program only %s; model only %s" % (extra, missing)
                problems.append((name, k, "%s: %s: %s" % (op_text(op), goal, detail)))
        if problems:
            break  # the first step that differs; later steps follow from it
    return problems


def op_outcome(head, op):
    if op[0] in ("load", "rebuild"):
        for line in head:
            if line.startswith("load "):
                return int(line.split()[-1])
        return None
    # The goal's last "yes N", "no" or "error N" before the marker.
    for line in reversed(head):
        if line.startswith("yes "):
            return int(line.split()[1])
        if line == "no":
            return 0
        if line.startswith("error "):
            return "error"
    return None


def read_step(tail):
    facts = collections.defaultdict(list)
    answers = {}
    goal_index = -1
    rows = []
    seen_yes_marker = False
    for line in tail:
        if not seen_yes_marker:
            seen_yes_marker = True
            if line.startswith("yes"):
                continue
        if line.startswith("pd_"):
            name, a = parse_fact(line)
            facts[name].append(a)
            continue
        if line.startswith("yes ") or line == "no":
            goal_index += 1
            if goal_index < len(ANSWER_GOALS):
                answers[ANSWER_GOALS[goal_index][1]] = rows
            rows = []
            continue
        if "=" in line:
            rows.append(parse_row(line))
    return facts, answers


def canon_answers(name, rows, canon):
    if name == "unloadable":
        return sorted(canon.rel(r["P"]) for r in rows)
    if name == "files":
        return sorted(canon.rel(r["P"]) for r in rows)
    if name == "calls":
        return {(canon.obj(r["F"]), canon.obj(r["G"])) for r in rows}
    return collections.Counter((canon.obj(r["O"]), canon.rel(r["P"]), r["L"], r["C"]) for r in rows)


# --------------------------------------------------------------------------
# Start-up: ktvlq with several browser files, then the main thread's goals.

STARTUP_UNITS = {"a": "a2", "b": "b1", "c": "a1", "e": "e1"}  # a.tvl newer than c.tvl


def startup_case(names, unload, bins, rules, base, workdir):
    work = os.path.realpath(tempfile.mkdtemp(dir=workdir))
    try:
        os.makedirs(os.path.join(work, "inc"))
        os.makedirs(os.path.join(work, "rules"))
        shutil.copyfile(rules, os.path.join(work, "rules", "ktvldbq.pro"))
        model = Model(work, ())
        for k, (tvl, unit) in enumerate(sorted(STARTUP_UNITS.items())):
            dst = os.path.join(work, tvl + ".tvl")
            shutil.copyfile(os.path.join(base, unit + ".var"), dst)
            os.utime(dst, (T0 + 100 + 2 * k, T0 + 100 + 2 * k))
            model.disk[tvl] = (unit, T0 + 100 + 2 * k)
        for n in reversed(names):  # the start-up loads the last named first
            model.load(n)
        goals = ["pr_unloadable(P)"]
        if unload == "all":
            goals.append("tvl_file(ID,Path),unload_tvl(Path)")
            for t in list(model.loaded):
                model.unload_tvl(t)
        else:
            goals.append("unload_tvl('%s')" % os.path.join(work, unload + ".tvl"))
            model.unload_tvl(unload)
        goals.append("pr_unloadable(P)")
        pd_goals = ["pd_file(A,B,C,D,E,F)", "pd_source2xcoff(A,B,C)", "pd_unit_file(A,B)", "pd_include(A,B,C)",
                    "pd_class(A,B,C)", "pd_function(A,B,C,D,E,F,G,H,I,J,K)", "pd_variable(A,B,C,D,E,F)",
                    "pd_used(A,B,C,D)", "pd_defined(A,B,C,D)", "pd_declared(A,B,C,D)", "pd_directory(A,B,C,D)",
                    "pd_member(A,B,C,D)", "pd_inherit(A,B,C,D,E,F)", "pd_initializer(A,B,C)"]
        cmd = [bins["ktvlq"]] + [n + ".tvl" for n in names]
        for g in goals + pd_goals:
            cmd += ["--", g]
        env = dict(os.environ, DPATH=os.path.join(work, "rules"))
        r = subprocess.run(cmd, capture_output=True, text=True, cwd=work, env=env, timeout=120)
        out = r.stdout.splitlines()
        tables, goal, rows = {}, None, []
        for line in out:
            if line.startswith("goal "):
                goal, rows = line[5:], []
            elif line.startswith("status ") and goal is not None:
                tables.setdefault(goal, []).append(rows)
                goal = None
            elif goal is not None:
                rows.append(dict(kv.split("=", 1) for kv in re.split(r" (?=[A-Z]=)", line) if "=" in kv))
        problems = []
        if r.returncode != 0:
            problems.append("exit %d: %s" % (r.returncode, r.stderr.strip()[-300:]))
        want_after = sorted(os.path.join(work, t + ".tvl") for t in model.loaded)
        got_lists = tables.get("pr_unloadable(P)", [])
        if len(got_lists) == 2 and sorted(x["P"] for x in got_lists[1]) != want_after:
            problems.append("after the unload, Unload lists %s, model %s"
                            % (sorted(x["P"] for x in got_lists[1]), want_after))
        facts = {}
        for g in pd_goals:
            name = g.split("(")[0]
            for row in (tables.get(g) or [[]])[0]:
                facts.setdefault(name, []).append(tuple(_value(row[v]) for v in sorted(row)))
        canon = Canon(facts, work)
        got = canon.counter()
        want, _ = model.view()
        names_compared = {g.split("(")[0] for g in pd_goals}
        for key in sorted(set(got) | set(want), key=repr):
            if key[0] in names_compared - IGNORED and got[key] != want[key]:
                problems.append("%s program %d, model %d" % (fmt(key), got[key], want[key]))
        return problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _value(text):
    return int(text) if re.fullmatch(r"-?\d+", text) else text


# --------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="directory holding tvlrun, tvlgen and ktvlq")
    ap.add_argument("--rules", required=True)
    ap.add_argument("--length", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--every", type=int, default=1, help="walk every Nth sequence only")
    ap.add_argument("--only", default="sequences,startup")
    ap.add_argument("--four", action="store_true", help="also all four browser files loaded, then two operations")
    ap.add_argument("--cases", help="a file of sequences to run instead of the enumeration")
    ap.add_argument("--show", type=int, default=6)
    ap.add_argument("--detail", type=int, default=6, help="differences shown per case")
    ap.add_argument("--ignore", default="", help="fact names to leave out of the comparison")
    a = ap.parse_args()
    IGNORED.update(x for x in a.ignore.split(",") if x)
    bins = {k: os.path.join(a.bin, k) for k in ("tvlrun", "tvlgen", "ktvlq")}
    rules = os.path.abspath(a.rules)
    workdir = tempfile.mkdtemp(prefix="unloadwalk.")
    status = 0
    try:
        base = os.path.join(workdir, "units")
        os.makedirs(base)
        prepare(base, bins)
        if "sequences" in a.only.split(","):
            start = time.time()
            if a.cases:
                with open(a.cases) as f:
                    cases = [parse_label(x) for x in f if x.strip() and not x.startswith("#")]
            else:
                cases = [(opts, list(ops)) for opts in OPTIONS for ops in itertools.product(OPS, repeat=a.length)]
                if a.four:
                    # All four browser files loaded, in every order, then
                    # every pair of operations.
                    cases += [(opts, [("load", t) for t in order] + list(ops)) for opts in OPTIONS
                              for order in itertools.permutations("abce") for ops in itertools.product(OPS, repeat=2)]
                cases = cases[::a.every]
            kinds = collections.OrderedDict()
            bad = 0
            with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
                results = ex.map(lambda c: run_sequence(c[0], c[1], bins, rules, base, workdir), cases)
                for (opts, ops), problems in zip(cases, results):
                    if not problems:
                        continue
                    bad += 1
                    for kind, k, text in problems:
                        key = (kind, op_text(ops[k]))
                        if key not in kinds:
                            kinds[key] = [0, case_label(opts, ops[:k + 1]), text]
                        kinds[key][0] += 1
                    if bad <= a.show:
                        print("DIFF " + case_label(opts, ops))
                        for kind, k, text in problems[:a.detail]:
                            print("  step %d %s" % (k + 1, text))
            for (kind, op), (n, label, text) in kinds.items():
                print("  %-16s after %-18s %6d, first: %s" % (kind, op, n, label))
            print("sequences: %d cases, %d differ, %.1f s" % (len(cases), bad, time.time() - start))
            sys.stdout.flush()
            status |= bad != 0
        if "startup" in a.only.split(","):
            start = time.time()
            cases = []
            for n in (2, 3, 4):
                for names in itertools.permutations("abce", n):
                    for unload in list(names) + ["all"]:
                        cases.append((names, unload))
            cases = cases[::a.every]
            bad = 0
            with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
                results = ex.map(lambda c: startup_case(c[0], c[1], bins, rules, base, workdir), cases)
                for (names, unload), problems in zip(cases, results):
                    if problems:
                        bad += 1
                        if bad <= a.show:
                            print("DIFF ktvlq %s, then unload %s" % (" ".join(n + ".tvl" for n in names), unload))
                            for p in problems[:6]:
                                print("  " + p)
            print("startup: %d cases, %d differ, %.1f s" % (len(cases), bad, time.time() - start))
            status |= bad != 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
