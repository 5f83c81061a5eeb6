#!/usr/bin/env python3
"""The browser-file loader beside a model of it written from the format and
the loader's rules alone.

The model reads the bytes of a .tvl unit (it shares nothing with the
loader), turns them into the facts the loader is to assert, and keeps the
loader's global state (identifier counter, name tables, reference counts,
line tables, options) across loads and unloads. The walk enumerates

  format   every record kind and field class at its bounds: short headers,
           magic, kind, each table cut short, every index operand of every
           cross-reference type at n-1, n and none; the load's result,
           messages and warnings are compared;
  objects  every object kind and form, in file scope, in a class and in a
           function body, met by each kind of cross-reference, under every
           load option, in a unit alone and after a second unit that holds
           the same header; every pd_ fact is compared;
  sequences every sequence of up to three loads, reloads (a changed browser
           file, a changed source), unloads (source, header, unknown path)
           and unchanged loads of two units sharing a header ("record,
           change, read": a fact one load records, changed by the next,
           read by the dump); every pd_ fact is compared.

Run through `make walk-loader`; prints the cases of each part, the
differences and the time.
"""
import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

NONE = 0xFFFFFFFF
T0 = 400000000  # a modification time the file system keeps as it is
MAGIC = 0x2E74766C

K_VAR, K_FUN, K_FTPL, K_FINST, K_CLASS = 0, 1, 2, 3, 4
K_CTPL, K_CINST, K_ENUM, K_TYPEDEF, K_ENUMR, K_LABEL, K_MACRO = 7, 8, 9, 10, 11, 12, 13
VALID_KINDS = {0, 1, 2, 3, 4, 0x10000004, 0x20000004, 7, 0x10000007, 0x20000007,
               8, 0x10000008, 0x20000008, 9, 10, 11, 12, 13}
TYPE_TEXT_KINDS = {0, 1, 2, 3, 7, 8, 10}


def base_kind(flags):
    return flags & 0xF


def class_key(flags):
    return ("class", "struct", "union")[(flags >> 28) & 3]


# --------------------------------------------------------------------------
# The reader: bytes to a unit, result 0, 6 or 7, and the warning.


class Unit:
    pass


def read_unit(data):
    """Returns (result, unit or None, warned)."""
    if len(data) < 40:
        return 6, None, False
    h = struct.unpack_from("<10I", data, 0)
    if h[1] != MAGIC or h[3] not in (9, 4):
        return 6, None, False
    u = Unit()
    u.kind = h[3]
    u.objname_off = h[4]
    nf, nr, no, nx, ns = h[5:10]
    u.nf, u.nr, u.no, u.nx, u.ns = nf, nr, no, nx, ns
    need = 40 + 20 * (nf + nr + no + nx) + ns
    if len(data) < need:
        # The whole size is checked before any table is read.
        return 7, None, False
    p = 40

    def table(n):
        nonlocal p
        rows = [struct.unpack_from("<5I", data, p + 20 * k) for k in range(n)]
        p += 20 * n
        return rows

    u.files = table(nf)
    u.ranges = table(nr)
    u.objects = table(no)
    u.xrefs = []
    warned = False
    for k in range(nx):
        line, tw, col, a, b, c = struct.unpack_from("<IHHIII", data, p + 20 * k)
        if tw & 0xFF > 17:
            warned = True
        u.xrefs.append((line, tw, col, a, b, c))
    p += 20 * nx
    u.strings = bytearray(data[p:p + ns])
    # Normalise file names in place, never past the table.
    for f in u.files:
        off = f[0]
        if off >= ns:
            continue
        end = u.strings.find(b"\0", off)
        end = ns if end < 0 else end
        # The host's separator is '/': names are kept in that form.
        for q in range(off, end):
            if u.strings[q] == ord("\\"):
                u.strings[q] = ord("/")
        if end - off >= 2 and u.strings[off + 1] == ord(":"):
            u.strings[off] = ord(chr(u.strings[off]).upper())
    u.objname = u.string(u.objname_off) if u.objname_off < ns else ""
    return 0, u, warned


def _string(self, off):
    if off >= self.ns:
        return ""
    end = self.strings.find(b"\0", off)
    end = self.ns if end < 0 else end
    return self.strings[off:end].decode("latin-1")


Unit.string = _string


def validate(u):
    X = lambda v: v == NONE or v < u.nx
    for i, f in enumerate(u.files):
        if f[0] >= u.ns or (i >= 1 and f[2] >= u.nf):
            return 7
    covered = [False] * u.nx
    for r in u.ranges:
        if r[0] >= u.nf:
            return 7
        if r[4]:
            if r[3] >= u.nx or r[3] + r[4] - 1 >= u.nx:
                return 7
            for j in range(r[3], r[3] + r[4]):
                covered[j] = True
    for o in u.objects:
        k = o[0] & 0x3000000F
        if o[1] >= u.ns or k not in VALID_KINDS:
            return 7
        if (k & 0xF) in TYPE_TEXT_KINDS and o[2] >= u.ns:
            return 7
        if not (o[3] == NONE or o[3] < u.no):
            return 7
    # An enclosing chain that comes back on itself cannot be walked.
    for i in range(u.no):
        seen, e = set(), u.objects[i][3]
        while e != NONE:
            if e in seen or e == i:
                return 7
            seen.add(e)
            e = u.objects[e][3]
    for x in u.xrefs:
        t, a, b, c = x[1] & 0xFF, x[3], x[4], x[5]
        no, ns, nx = u.no, u.ns, u.nx
        ok = {
            0: a < no and X(b), 1: a < no and X(b), 2: a < no and X(b), 4: a < no and X(b),
            5: a < no and X(b), 6: a < no and X(b),
            3: a < no and b < ns and X(c),
            7: a < no and b < no and X(c),
            8: a < no and b < no, 17: a < no and b < no,
            9: X(a), 10: X(a), 11: X(a),
            12: a < nx and (b < ns or b == NONE),
            13: a < nx and b < no,
            14: (a < ns or a == NONE) and X(b),
            15: a < no and X(b),
            16: a < no and (b < ns or b == NONE),
        }.get(t, False)
        if not ok:
            return 7
    # A cross-reference outside every range has no file: the unit is refused.
    if not all(covered):
        return 7
    if u.nf == 0:
        return 7
    return 0


# --------------------------------------------------------------------------
# The loader's state and its facts.


class FileRecord:
    def __init__(self, path, ident):
        self.path, self.id, self.lt, self.objs = path, ident, None, []


class LineTable:
    def __init__(self, n):
        self.n, self.bits = n, set()

    def loaded(self, line):
        return 1 <= line <= self.n and line in self.bits

    def mark(self, a, b):
        if b == 0 or b < a:
            return
        for line in range(max(a, 1), min(b, self.n) + 1):
            self.bits.add(line)


DRIVE = re.compile(r"^[A-Za-z]:")


def dir_name(p):
    # A name on a drive the platform does not map keeps its drive form; the
    # root is the parent of "A:".
    if DRIVE.match(p) and "/" not in p[2:]:
        return "/" if len(p) == 2 else p[:2]
    return os.path.dirname(p)


def base_name(p):
    if DRIVE.match(p) and "/" not in p[2:]:
        return p if len(p) == 2 else p[2:]
    return os.path.basename(p)


def absolute_in(d, written):
    name = written.replace("\\", "/")
    if DRIVE.match(name):
        return name
    return os.path.normpath(os.path.join(d, name))


def wildcard_found(pattern, text):
    # '*' is any text, every other character stands for itself ('?' too).
    rx = "".join(".*" if ch == "*" else re.escape(ch) for ch in pattern)
    return re.search(rx, text) is not None


class Loader:
    def __init__(self):
        self.next_id = 0
        self.files = {}
        self.xcoff = {}
        self.dirs = {}
        self.keys = {}
        self.refc = {}
        self.facts = {}
        self.scope_code = 0
        self.sw = {"e": 0, "m": 0, "d": 0}
        self.patterns = []
        self.out = []
        self.current, self.totals = {}, {}

    STATS = ("variable function template class enumeration_tag typedef macro enumerator label block try catch "
             "throw exception_specifier file source2xcoff include directory defined declared used used_implicit "
             "used_lvalue member friend initializer inherit instantiated typeof_variable typeof_function "
             "typeof_typedef units n_file n_range n_object n_string n_xref").split()

    # ---- facts
    def assertz(self, name, *args):
        self.facts.setdefault(name, []).append(tuple(args))
        self.current[name[3:]] = self.current.get(name[3:], 0) + 1

    def stats_line(self):
        return " ".join(str(self.totals.get(k, 0)) for k in self.STATS)

    def retract(self, name, pattern):
        rows = self.facts.get(name, [])
        self.facts[name] = [r for r in rows if not all(p is None or p == v for p, v in zip(pattern, r))]

    def new_id(self):
        v = self.next_id
        self.next_id += 1
        return v

    def rc(self, ident):
        return self.refc.setdefault(ident, [0, 0])

    def attempt(self, ident):
        e = self.rc(ident)
        e[0] += 1
        return e[0] > 1

    # ---- options
    def set_options(self, scope, e, m, d, patterns):
        codes = {None: 0, "all": 0, "none": 5, "global": 1, "member+global": 3}
        bad = False
        if scope in codes:
            self.scope_code = codes[scope]
        else:
            bad = True
        for key, v in (("e", e), ("m", m), ("d", d)):
            if v in "+-":
                self.sw[key] = 0 if v == "+" else 5
            else:
                bad = True
        self.patterns += patterns
        return bad

    def excluded(self, text):
        return any(wildcard_found(p, text) for p in self.patterns)

    # ---- files and directories
    def directory_id(self, d):
        if d in self.dirs:
            ident = self.dirs[d]
            if any(r[0] == ident for r in self.facts.get("pd_directory", [])):
                return ident
        else:
            ident = self.dirs[d] = self.new_id()
        if d == "/":
            self.assertz("pd_directory", ident, "/", "/", -1)
        else:
            parent = self.directory_id(dir_name(d))
            self.assertz("pd_directory", ident, base_name(d), d, parent)
        return ident

    def assert_pd_file(self, fid, path, mtime, kind):
        if self.attempt(fid):
            return
        self.rc(fid)[1] = 1
        did = self.directory_id(dir_name(path))
        self.assertz("pd_file", fid, base_name(path), path, mtime, kind, did)

    def find_pd_file_time(self, path):
        for r in self.facts.get("pd_file", []):
            if r[2] == path:
                return r[3]
        return -1

    # ---- unload
    RETRACT_BY_KIND = {
        2: [("pd_variable", 6, 0)],
        3: [("pd_function", 11, 0), ("pd_instantiated", 2, 0)],
        4: [("pd_template", 4, 0)],
        5: [("pd_class", 3, 0), ("pd_instantiated", 2, 0)],
        6: [("pd_enumeration_tag", 2, 0)],
        7: [("pd_typedef", 3, 0)],
        8: [("pd_macro", 3, 0)],
        9: [("pd_label", 2, 0)],
        10: [("pd_enumerator", 3, 0)],
        11: [("pd_block", 1, 0)],
    }
    MEMBER_KINDS = {2, 3, 4, 5, 6, 7, 10}

    def unload(self, path):
        fr = self.files.get(path)
        if fr is None:
            return 2
        fid = fr.id
        fr.lt = None
        self.refc[fid] = [0, 0]
        self.retract("pd_file", (fid,))
        units = [r[1] for r in self.facts.get("pd_source2xcoff", []) if r[0] == fid]
        self.retract("pd_source2xcoff", (fid,))
        self.retract("pd_include", (fid,))
        for oid in fr.objs:
            e = self.rc(oid)
            e[0] -= 1
            if e[0] > 0:
                continue
            for name, arity, pos in self.RETRACT_BY_KIND.get(e[1], []):
                self.retract(name, (oid,))
            if e[1] in self.MEMBER_KINDS:
                self.retract("pd_member", (None, oid))
            e[1] = 0
        fr.objs = []
        self.remove_location(fid)
        self.retract("pd_friend", (None, None, None, None, fid))
        self.retract("pd_initializer", (None, None, fid))
        self.retract("pd_inherit", (None, None, None, None, None, fid))
        self.xcoff.pop(path, None)
        # A browser file whose primary source goes goes with it.
        for t in units:
            self.unload_unnamed(self.retract_tvl(t), fid)
        return 0

    def retract_tvl(self, tvlid):
        """A browser file's own facts go; answers the files its unit named."""
        self.refc[tvlid] = [0, 0]
        named = [r[1] for r in self.facts.get("pd_unit_file", []) if r[0] == tvlid]
        self.retract("pd_file", (tvlid,))
        self.retract("pd_source2xcoff", (None, tvlid))
        self.retract("pd_unit_file", (tvlid,))
        return named

    def unload_unnamed(self, fids, except_id):
        """Unloads those files that no browser file's unit names any more."""
        by_id = {fr.id: fr.path for fr in self.files.values()}
        for f in fids:
            if f != except_id and not any(r[1] == f for r in self.facts.get("pd_unit_file", [])) and f in by_id:
                self.unload(by_id[f])

    LOCATION = ("pd_used", "pd_used_implicit", "pd_used_lvalue", "pd_declared", "pd_defined")

    def remove_location(self, fid):
        # The rule file's pr_remove_location: the file's scopes (the file,
        # and what is defined in them, 100 levels), then every location
        # fact scoped by one of them.
        if any(r[0] == fid for r in self.facts.get("pd_defined", [])):
            return
        level = {fid: 0}
        frontier, n = [fid], 0
        while frontier and n < 100:
            nxt = []
            for s in frontier:
                for r in self.facts.get("pd_defined", []):
                    if r[1] == s and r[0] not in level:
                        level[r[0]] = n + 1
                        nxt.append(r[0])
            frontier, n = nxt, n + 1
        for name in self.LOCATION:
            self.facts[name] = [r for r in self.facts.get(name, []) if r[1] not in level]

    # ---- load
    def load(self, path, exists=True, regular=True, data=b"", mtime=0):
        self.current = {}
        ap = os.path.abspath(path)
        if not exists:
            self.out.append("message 28786 " + ap)
            return 2
        if not regular:
            self.out.append("message 28788 " + ap)
            return 5
        known = ap in self.xcoff
        if known and self.find_pd_file_time(ap) == mtime:
            return 10
        res, u, warned = read_unit(data)
        if warned:
            self.out.append("warning Bad XREF type")
        if res == 0:
            res = validate(u)
        if res:
            # A new file that fails takes no identifier; a changed one that
            # fails keeps its earlier load whole.
            self.out.append("message 28788 " + ap)
            return res
        if not known:
            self.xcoff[ap] = self.new_id()
        fid = self.xcoff[ap]
        old = self.retract_tvl(fid) if known else []
        Process(self, u, os.path.dirname(ap), fid).run(old)
        self.assert_pd_file(fid, ap, mtime, u.kind)
        self.current.update(units=1, n_file=u.nf, n_range=u.nr, n_object=u.no, n_string=u.ns, n_xref=u.nx)
        for k, v in self.current.items():
            self.totals[k] = self.totals.get(k, 0) + v
        return 0


class Process:
    def __init__(self, ld, u, tvldir, tvlid):
        self.ld, self.u, self.tvldir, self.tvlid = ld, u, tvldir, tvlid
        self.ft = []  # [FileRecord, skip]
        self.oid = [None] * u.no
        self.dec = [0] * u.no
        self.odef = [NONE] * u.no
        self.xid = [None] * u.nx
        self.xfile = [None] * u.nx
        self.xscope = list(range(u.nx))
        self.done = [0] * u.nx

    # ---- object helpers
    def okind(self, i):
        return self.u.objects[i][0] & 0x3000000F

    def bkind(self, i):
        return self.u.objects[i][0] & 0xF

    def is_class(self, i):
        return i != NONE and self.bkind(i) in (K_CLASS, K_CTPL, K_CINST)

    def is_template(self, i):
        return i != NONE and self.bkind(i) in (K_FTPL, K_CTPL)

    def encl(self, i):
        return self.u.objects[i][3]

    def name(self, i):
        return self.u.string(self.u.objects[i][1])

    def ttext(self, i):
        return self.u.string(self.u.objects[i][2])

    def anonymous(self, i):
        n = self.name(i)
        return (self.u.objects[i][0] & 0x40000000) or n == "" or n.startswith(("struct {...}", "union {...}", "enum {...}"))

    def fileid(self, x):
        return self.xfile[x].id

    def location_key(self, x):
        line, _, col = self.u.xrefs[x][:3]
        return "%x.%x.%x" % (self.fileid(x), line, col)

    def is_local(self, i):
        e = self.encl(i)
        d = self.odef[i]
        if d == NONE:
            return False
        if self.is_class(e):
            return self.is_local(e)
        if self.bkind(i) in (K_FUN, K_FTPL, K_FINST, K_ENUMR, K_MACRO):
            return False
        x = self.u.xrefs[d]
        t = x[1] & 0xFF
        return (t == 2 and x[4] != NONE) or (t == 3 and x[5] != NONE)

    def object_id(self, i):
        if self.oid[i] is not None:
            return self.oid[i]
        ld = self.ld
        if self.is_local(i):
            self.oid[i] = ld.new_id()
            return self.oid[i]
        flags, e, k = self.u.objects[i][0], self.encl(i), self.bkind(i)
        n, t = self.name(i), self.ttext(i)
        inst = lambda j: j != NONE and self.bkind(j) in (K_FINST, K_CINST)
        hx = lambda j: "%x" % self.object_id(j)
        d = self.odef[i]
        key = None
        if flags & 0x40000 and not flags & 0x20000 and not inst(i) and not inst(e) and d != NONE:
            key = self.location_key(d)
        elif k in (K_FUN, K_FINST):
            if self.is_class(e):
                key = t + ":" + hx(e)
            elif n == "main":
                key = "main:%x" % self.ft[0][0].id
            elif k == K_FUN and (flags >> 4) & 15 == 2 and d != NONE:
                key = t + ":%x" % self.fileid(d)  # a static function: one per file that defines it
            else:
                key = t
        elif k == K_FTPL:
            key = n + ":" + t + (":" + hx(e) if self.is_class(e) else "")
        elif k == K_CLASS:
            if self.anonymous(i):
                key = self.location_key(d) if d != NONE else None
            elif self.is_class(e):
                key = "$" + n + ":" + hx(e)
            elif d != NONE and self.xfile[d] is self.ft[0][0] and not self.outside_primary(i):
                key = "$" + n + ":%x" % self.ft[0][0].id  # a class only its primary source names
            else:
                key = "$" + n
        elif k == K_CINST:
            key = n
        elif k in (K_ENUM, K_TYPEDEF, K_ENUMR):
            key = self.location_key(d) if d != NONE else None
        elif k == K_MACRO:
            key = n + "#%x" % self.u.objects[i][4]
        elif k == K_VAR and not self.is_class(e) and (flags >> 4) & 15 == 2 and d != NONE:
            key = n + ":%x" % self.fileid(d)  # a static variable: one per file that defines it
        else:
            key = n + (":" + hx(e) if self.is_class(e) else "")
        if self.oid[i] is not None:  # made while the key was computed
            return self.oid[i]
        if key is None:
            self.oid[i] = ld.new_id()
        else:
            if key not in ld.keys:
                ld.keys[key] = ld.new_id()
            self.oid[i] = ld.keys[key]
        return self.oid[i]

    def outside_primary(self, i):
        """A cross-reference outside the primary source names object i."""
        for r in self.u.ranges:
            if self.ft[r[0]][0] is self.ft[0][0]:
                continue
            for j in range(r[3], r[3] + r[4]):
                x = self.u.xrefs[j]
                t = x[1] & 0xFF
                if (t <= 8 or t in (15, 16, 17)) and x[3] == i:
                    return True
                if t in (7, 8, 13, 17) and x[4] == i:
                    return True
        return False

    def qname(self, i):
        k, n = self.bkind(i), self.name(i)
        if k in (K_CLASS, K_ENUM) and self.anonymous(i):
            n = (class_key(self.u.objects[i][0]) if k == K_CLASS else "enum") + "{...}"
        if k == K_CINST:
            return n
        e = self.encl(i)
        return self.qname(e) + "::" + n if self.is_class(e) else n

    # ---- attributes
    def attrs(self, i):
        f = self.u.objects[i][0]
        sc = {1: "extern", 2: "static", 3: "auto", 4: "register", 5: "auto", 6: "extern_c",
              7: "constructor", 8: "destructor"}.get((f >> 4) & 15, "no_specifier")
        acc = {1: "private", 2: "protected", 3: "public"}.get((f >> 8) & 3, "no_specifier")
        virt = {1: "virtual", 3: "pure_virtual"}.get((f >> 14) & 3, "no_specifier")
        ovr = "override" if f & 0x10000 else "compiler_generated" if f & 0x20000 else "no_specifier"
        isop = "true" if (f & 0x80000000 or self.name(i).startswith("operator ")) else "false"
        fl = lambda b: "true" if f & b else "false"
        t = self.ttext(i) + ("[compiler_generated]" if f & 0x20000 else "")
        return dict(sc=sc, acc=acc, virt=virt, ovr=ovr, isop=isop, fl=fl, t=t)

    # ---- recording
    def record(self, ident, fr, kind, name, *args):
        fr.objs.insert(0, ident)
        if self.ld.attempt(ident):
            return False
        self.ld.rc(ident)[1] = kind
        self.ld.assertz(name, ident, *args)
        return True

    def member(self, x, new):
        e = self.encl(x)
        if new and self.is_class(e):
            self.ld.assertz("pd_member", self.object_id(e), self.object_id(x),
                            self.attrs(x)["acc"], self.u.objects[x][4])
            return True
        return False

    def instantiated(self, inst, tpl):
        if self.dec[inst] == 2 or not self.is_template(tpl):
            return False
        self.ld.assertz("pd_instantiated", self.object_id(inst), self.object_id(tpl))
        return True

    def record_function(self, i, x):
        a = self.attrs(x)
        return self.record(self.object_id(x), self.xfile[i], 3, "pd_function", self.qname(x), a["t"], a["sc"],
                           a["fl"](0x800), a["fl"](0x1000), a["fl"](0x2000), a["isop"], a["virt"], a["ovr"],
                           a["fl"](0x400))

    def finstance(self, i, x):
        new = self.record_function(i, x)
        if not new:
            return
        if self.member(x, new):
            if x + 1 < self.u.no and self.is_template(self.encl(x + 1)):
                if self.instantiated(x, self.encl(x + 1)):
                    self.dec[x + 1] = 2
        elif self.is_template(self.encl(x)):
            self.instantiated(x, self.encl(x))
        elif i + 1 < self.u.nx and self.u.xrefs[i + 1][1] & 0xFF == 0:
            self.done[i + 1] = 2
            self.instantiated(x, self.u.xrefs[i + 1][3])

    def cinstance(self, i, x):
        new = self.record(self.object_id(x), self.xfile[i], 5, "pd_class", self.qname(x), class_key(self.u.objects[x][0]))
        if new and self.encl(x) != NONE:
            self.instantiated(x, self.encl(x))

    def assert_object(self, i, x, s):
        if self.dec[x] == 2:
            return
        k, e, fr = self.bkind(x), self.encl(x), self.xfile[i]
        a = self.attrs(x)
        ld, oid = self.ld, None
        if k == K_VAR:
            code = ld.scope_code
            kept = True
            if self.dec[x] == 0:
                kept = (code == 0 or (code == 1 and not self.is_class(e) and s == NONE)
                        or (code == 3 and (self.is_class(e) or s == NONE)))
            if not kept:
                self.dec[x] = 2
            else:
                new = self.record(self.object_id(x), fr, 2, "pd_variable", self.qname(x), a["t"], a["sc"],
                                  a["fl"](0x800), a["fl"](0x400))
                self.member(x, new)
        elif k == K_FUN:
            self.member(x, self.record_function(i, x))
        elif k == K_FTPL:
            self.member(x, self.record(self.object_id(x), fr, 4, "pd_template", self.qname(x), "function", a["t"]))
        elif k == K_FINST:
            self.finstance(i, x)
        elif k == K_CLASS:
            key = class_key(self.u.objects[x][0])
            if key == "union" and a["sc"] == "static":
                self.record(self.object_id(x), fr, 5, "pd_class", self.qname(x), "static_union")
            else:
                self.member(x, self.record(self.object_id(x), fr, 5, "pd_class", self.qname(x), key))
        elif k == K_CTPL:
            key = class_key(self.u.objects[x][0])
            self.record(self.object_id(x), fr, 4, "pd_template", self.qname(x), key,
                        "<" + self.ttext(x) + "> " + key + " " + self.name(x))
        elif k == K_CINST:
            self.cinstance(i, x)
        elif k == K_ENUM:
            if ld.sw["e"]:
                self.dec[x] = 2
            else:
                self.member(x, self.record(self.object_id(x), fr, 6, "pd_enumeration_tag", self.qname(x)))
        elif k == K_TYPEDEF:
            if ld.sw["d"]:
                self.dec[x] = 2
            else:
                self.member(x, self.record(self.object_id(x), fr, 7, "pd_typedef", self.qname(x), a["t"]))
        elif k == K_ENUMR:
            if ld.sw["e"]:
                self.dec[x] = 2
            elif i + 1 < self.u.nx and self.u.xrefs[i + 1][1] & 0xFF == 0:
                self.done[i + 1] = 2
                ta = self.u.xrefs[i + 1][3]
                tag = self.object_id(ta) if self.bkind(ta) == K_ENUM else -1
                new = self.record(self.object_id(x), self.xfile[i + 1], 10, "pd_enumerator", self.qname(x), tag)
                self.member(x, new)
        elif k == K_LABEL:
            self.record(self.object_id(x), fr, 9, "pd_label", self.qname(x))
        elif k == K_MACRO:
            if ld.sw["m"]:
                self.dec[x] = 2
            else:
                self.record(self.object_id(x), fr, 8, "pd_macro", self.qname(x), self.u.objects[x][4])
        if self.dec[x] == 0:
            self.dec[x] = 1

    def use_site(self, i, x):
        if self.dec[x] != 0:
            return
        k = self.bkind(x)
        if k == K_FUN:
            self.member(x, self.record_function(i, x))
        elif k == K_FINST:
            self.finstance(i, x)
        elif k == K_CINST:
            self.cinstance(i, x)
        elif k == K_MACRO:
            if self.ld.sw["m"]:
                self.dec[x] = 2
            else:
                self.record(self.object_id(x), self.xfile[i], 8, "pd_macro", self.qname(x), self.u.objects[x][4])
        else:
            return
        if self.dec[x] == 0:
            self.dec[x] = 1

    def decide(self, x, s):
        if self.dec[x]:
            return
        k, e, ld = self.bkind(x), self.encl(x), self.ld
        ex = False
        if k == K_VAR:
            code = ld.scope_code
            ex = not (code == 0 or (code == 1 and e == NONE and s == NONE) or (code == 3 and (e != NONE or s == NONE)))
        elif k in (K_ENUM, K_ENUMR):
            ex = ld.sw["e"] != 0
        elif k == K_MACRO:
            ex = ld.sw["m"] != 0
        elif k == K_TYPEDEF:
            ex = ld.sw["d"] != 0
        self.dec[x] = 2 if ex else 1

    def scope(self, s, i):
        if s == NONE:
            return self.fileid(i)
        if s >= self.u.nx:
            return -1
        v = self.xid[self.xscope[s]]
        return -1 if v is None else v

    def block_link(self, j):
        p = self.u.xrefs[j][3]
        if p == NONE or self.u.xrefs[p][1] & 0xFF == 9:
            self.xid[j] = self.ld.new_id()
        elif self.u.xrefs[p][1] & 0xFF in (2, 3, 11, 12, 13):
            self.xscope[j] = p

    # ---- the unit
    def run(self, old=()):
        u, ld = self.u, self.ld
        for rec in u.files:
            written = u.string(rec[0])
            ap = absolute_in(self.tvldir, written)
            fr = ld.files.get(ap)
            if fr is None:
                fr = ld.files[ap] = FileRecord(ap, ld.new_id())
            if fr.lt is None:
                fr.lt = LineTable(rec[4])
            skip = False
            if ld.excluded(ap) or ld.excluded(written):
                skip = True
                fr.lt.mark(1, fr.lt.n)
            self.ft.append([fr, skip, skip])
        # The unit's files are named, then the earlier unit's files that no
        # unit names any more go.
        named = []
        for entry in self.ft:
            if entry[0].id not in named:
                named.append(entry[0].id)
                ld.assertz("pd_unit_file", self.tvlid, entry[0].id)
        ld.unload_unnamed(old, -1)
        for i, rec in enumerate(u.files):
            fr = self.ft[i][0]
            t = ld.find_pd_file_time(fr.path)
            unchanged = t == rec[1]
            if unchanged:
                self.ft[i][1] = True
            elif t != -1:
                excluded = self.ft[i][1]
                ld.unload(fr.path)
                if fr.lt is None:
                    fr.lt = LineTable(rec[4])
                # An excluded file stays excluded after its reload.
                if excluded:
                    fr.lt.mark(1, fr.lt.n)
            # An excluded file a kept file includes keeps its pd_file, also
            # when the includer is unchanged.
            shell = self.ft[i][2] and not unchanged and i != 0 and not self.ft[rec[2]][2]
            if self.ft[i][1] and (i == 0 or self.ft[rec[2]][1]) and not shell:
                continue
            ld.assert_pd_file(fr.id, fr.path, rec[1], u.kind)
        ld.assertz("pd_source2xcoff", self.ft[0][0].id, self.tvlid, u.objname)
        for i in range(1, u.nf):
            rec = u.files[i]
            line, lt = rec[3], self.ft[rec[2]][0].lt
            if self.ft[rec[2]][2]:
                continue  # an excluded file's includes are left out with it
            if 1 <= line <= lt.n and lt.loaded(line):
                continue
            if 1 <= line <= lt.n:
                lt.mark(line, line)
            ld.assertz("pd_include", self.ft[rec[2]][0].id, self.ft[i][0].id, line)
        for r in u.ranges:
            fr = self.ft[r[0]][0]
            excluded = self.ft[r[0]][2]
            for j in range(r[3], r[3] + r[4]):
                self.xfile[j] = fr
                self.xscope[j] = j
                x = u.xrefs[j]
                t, a, b, c = x[1] & 0xFF, x[3], x[4], x[5]
                if excluded or fr.lt.loaded(x[0]):
                    if t in (2, 3):
                        self.odef[a] = j
                        self.decide(a, b if t == 2 else c)
                        self.done[j] = 2
                    elif t == 4:
                        self.decide(a, b)
                        self.done[j] = 2
                    elif t == 7:
                        self.decide(a, NONE)
                        self.done[j] = 2
                    elif t == 9:
                        self.block_link(j)
                    elif t != 10:
                        self.done[j] = 2
                else:
                    if t in (2, 3):
                        self.odef[a] = j
                    elif t == 9:
                        self.block_link(j)
                    elif t in (11, 12, 13):
                        self.xid[j] = ld.new_id()
            fr.lt.mark(r[1], r[2])
        for i, x in enumerate(u.xrefs):
            t, a, b, c = x[1] & 0xFF, x[3], x[4], x[5]
            if self.done[i] == 2:
                if t in (2, 3, 4):
                    self.xid[i] = self.object_id(a)
                continue
            if t in (0, 1, 5):
                self.use_site(i, a)
            elif t in (2, 4):
                self.assert_object(i, a, b)
                self.xid[i] = self.object_id(a)
            elif t == 3:
                self.assert_object(i, a, c)
                self.xid[i] = self.object_id(a)
                if self.dec[a] != 2:
                    ld.assertz("pd_initializer", self.object_id(a), u.string(b), self.fileid(i))
            elif t == 7:
                self.assert_object(i, a, NONE)
                if self.dec[a] != 2:
                    ld.assertz("pd_friend", self.object_id(b), self.object_id(a), x[0], x[2], self.fileid(i))
            elif t == 8:
                acc = ("private", "protected", "public", "*error*")[(x[1] >> 8) & 3]
                ld.assertz("pd_inherit", self.object_id(b), self.object_id(a), acc,
                           "true" if x[1] & 0x4000 else "false", c & 0xFFFF, self.fileid(i))
            elif t == 9:
                if self.xid[i] is not None:
                    self.record(self.xid[i], self.xfile[i], 11, "pd_block")
            elif t in (11, 12, 13):
                self.record(self.xid[i], self.xfile[i], 11, "pd_block")
        for i, x in enumerate(u.xrefs):
            if self.done[i] != 0:
                continue
            self.done[i] = 1
            t, a, b, c = x[1] & 0xFF, x[3], x[4], x[5]
            line, col = x[0], x[2]
            loc = None
            if t in (0, 1, 5, 4):
                if self.dec[a] != 2:
                    name = {0: "pd_used", 1: "pd_used_lvalue", 5: "pd_used_implicit", 4: "pd_declared"}[t]
                    loc = (name, self.object_id(a), self.scope(b, i))
            elif t in (2, 3):
                if self.dec[a] != 2:
                    s = b if t == 2 else c
                    if self.bkind(a) in (K_FINST, K_CINST):
                        s = NONE
                    loc = ("pd_defined", self.object_id(a), self.scope(s, i))
            elif t == 8:
                if self.dec[a] != 2:
                    loc = ("pd_used", self.object_id(a), self.object_id(b))
            elif t == 9:
                if self.xid[i] is not None:
                    loc = ("pd_defined", self.xid[i], self.scope(a, i))
            elif t == 11:
                loc = ("pd_defined", self.xid[i], self.scope(a, i))
            elif t in (12, 13):
                loc = ("pd_defined", self.xid[i], self.scope(u.xrefs[a][3], i))
            if loc:
                ld.assertz(loc[0], loc[1], loc[2], line, col)


# --------------------------------------------------------------------------
# Reading the program's dump.

TOKEN = re.compile(r"\s*(?:'((?:[^'\\]|\\.|'')*)'|(-?\d+)|([a-z_][A-Za-z0-9_]*|\*error\*|[^\s(),']+)|(\()|(\))|(,))")


def parse_fact(line):
    line = line.rstrip()
    assert line.endswith(".")
    body = line[:-1]
    m = re.match(r"([a-z_0-9]+)\((.*)\)$", body)
    name, rest = m.group(1), m.group(2)
    args, pos = [], 0
    while pos < len(rest):
        t = TOKEN.match(rest, pos)
        pos = t.end()
        if t.group(1) is not None:
            s = t.group(1)
            s = re.sub(r"\\(.)|''", lambda mm: "'" if mm.group(0) == "''" else
                       {"n": "\n", "\\": "\\", "'": "'"}.get(mm.group(1), mm.group(1)), s)
            args.append(s)
        elif t.group(2) is not None:
            args.append(int(t.group(2)))
        elif t.group(3) is not None:
            args.append(t.group(3))
        elif t.group(6):
            continue
    return name, tuple(args)


# --------------------------------------------------------------------------
# Units in the generator's text form.


def q(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def obj_line(flags, name, typ, encl, number):
    return "object %s %s %s %s %s" % (flags, name if name == "none" else q(name), typ if typ == "none" else q(typ),
                                      encl, number)


class Case:
    """A walk case: files to write, then tvlrun's steps beside the model's."""

    def __init__(self, label):
        self.label = label
        self.files = {}  # name -> text of a unit, or raw bytes
        self.steps = []  # ("opt", args) ("load", name, mtime) ("unload", relpath) ("dump",)


def run_case(case, bins, rules, workdir):
    d = tempfile.mkdtemp(dir=workdir)
    try:
        return run_steps(case, bins, rules, d)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def run_steps(case, bins, rules, d):
    data = {}
    os.makedirs(os.path.join(d, "inc"), exist_ok=True)
    for name, text in case.files.items():
        path = os.path.join(d, name)
        src = path + ".txt"
        with open(src, "w") as f:
            f.write(text)
        r = subprocess.run([bins["tvlgen"], src, path], capture_output=True, text=True)
        os.unlink(src)
        if r.returncode:
            return ["generator refused %s: %s" % (name, r.stderr.strip())]
        with open(path, "rb") as f:
            data[name] = f.read()
    args = [bins["tvlrun"], "-c", rules]
    ld = Loader()
    want = []
    opts = dict(scope=None, e="+", m="+", d="+", x=[])
    optset = False
    for st in case.steps:
        if st[0] == "opt":
            opts.update(st[1])
            for k in ("e", "m", "d"):
                if st[1].get(k):
                    args += ["-" + k, st[1][k]]
            if st[1].get("scope"):
                args += ["-s", st[1]["scope"]]
            for p in st[1].get("x", []):
                args += ["-x", p]
        elif st[0] == "copyfile":
            # The browser file a.tvl now holds another unit's bytes.
            args += ["--copy", os.path.join(d, st[1]), os.path.join(d, "a.tvl")]
            data["a.tvl"] = data[st[1]]
        elif st[0] == "load":
            name, mtime = st[1], st[2]
            path = os.path.join(d, name)
            if name in data:
                args += ["-t", str(mtime)]
            args += ["-l", path]
            if not optset:
                if ld.set_options(opts["scope"], opts["e"], opts["m"], opts["d"], opts["x"]):
                    want.append("invalid options")
                optset = True
            ld.out = []
            rc = ld.load(path, exists=name in data or os.path.exists(path), regular=not os.path.isdir(path),
                         data=data.get(name, b""), mtime=mtime)
            want += ld.out + ["load %s %d" % (path, rc)]
        elif st[0] == "unload":
            path = os.path.normpath(os.path.join(d, st[1]))
            args += ["-u", path]
            want.append("unload %s %d" % (path, ld.unload(path)))
        elif st[0] == "dump":
            args += ["--dump", "--stats"]
            for name in sorted(ld.facts):
                want += ["%s%r" % (name, r) for r in ld.facts[name]]
            want.append(ld.stats_line())
    r = subprocess.run(args, capture_output=True, text=True, cwd=d, timeout=60)
    got = []
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("pd_"):
            name, a = parse_fact(line)
            got.append("%s%r" % (name, a))
        elif line.strip() and not line.startswith(("message 28788 help", "allocations ")):
            got.append(line.strip())
    if r.returncode not in (0, 1):
        got.append("exit %d" % r.returncode)
    return compare(want, got)


def compare(want, got):
    if want == got:
        return []
    # Facts of one predicate in another order are reported as such.
    if sorted(want) == sorted(got):
        return ["same facts in another order"]
    w, g = set(want), set(got)
    diff = ["  model only: " + x for x in want if x not in g][:12]
    diff += ["  program only: " + x for x in got if x not in w][:12]
    return diff or ["  repeated facts differ"]


# --------------------------------------------------------------------------
# The enumerations.

HEADER = "file \"src/a.cpp\" {m} 0 0 40\nfile \"inc/h.h\" 500 0 {incl} 20\n"


def format_cases():
    """Every header field and record kind at its bounds; each unit is loaded
    once and its result, warning and messages compared."""
    cases = []
    base = ['objfile "a.obj"', 'file "a.cpp" 100 0 0 10', 'file "h.h" 50 0 1 5',
            'object class "K" none none 0', 'object variable "v" "int" 0 3',
            'object function "f" "void f()" none 0']

    def unit(label, lines):
        c = Case("format " + label)
        c.files["u.tvl"] = "\n".join(lines) + "\n"
        c.steps = [("load", "u.tvl", T0 + 2000), ("dump",)]
        cases.append(c)

    # The header.
    for n in range(0, 41, 4):
        unit("cut to %d" % n, base + ["range 0 1 10 0 0", "truncate %d" % n])
    for magic in (0, MAGIC ^ 1, 0x6C76742E, MAGIC):
        unit("magic %x" % magic, base + ["range 0 1 10 0 0", "set magic %d" % magic])
    for kind in (0, 3, 4, 5, 8, 9, 10, NONE):
        unit("kind %d" % kind, base + ["range 0 1 10 0 0", "set kind %d" % kind])
    for off in ("0", "n-1", "n", "none"):
        lines = base + ["range 0 1 10 0 0"]
        c_lines = lines + ({"0": ["set object_name 0"], "n": ["set object_name {ns}"], "n-1": ["set object_name {ns1}"],
                            "none": ["set object_name %d" % NONE]}[off])
        unit("object name " + off, c_lines)
    # Each table cut short: count one above what is there.
    for field in ("n_file", "n_range", "n_object", "n_xref", "n_string"):
        unit(field + " one over", base + ["range 0 1 10 0 1", "xref use 2 1 2 none none", "set %s {%s+1}" % (field, field)])
    for n in (0, 1):
        unit("no files, %d range" % n, ['object variable "v" "int" none 0'] + (["set n_file 0"] if n == 0 else []))
    # File records.
    for includer in ("0", "1", "2", "none"):
        unit("includer " + includer, ['file "a.cpp" 100 0 0 10', 'file "h.h" 50 %s 1 5' % includer, "range 0 1 10 0 0"])
    for name in ("n-1", "n", "none"):
        unit("file name " + name, ['file 0 100 0 0 10', "range 0 1 10 0 0", 'rawstrings "a.cpp\\x00"'] +
             ["set n_string 6"] + ({"n-1": [], "n": [], "none": []}[name]))
    # Range records.
    for f in ("0", "1", "2", "none"):
        for first, count in (("0", "0"), ("5", "0"), ("none", "0"), ("0", "1"), ("0", "2"), ("1", "1"), ("none", "1"),
                             ("1", "none")):
            unit("range file %s first %s count %s" % (f, first, count),
                 base + ["range %s 1 10 %s %s" % (f, first, count), "xref use 2 1 2 none none"])
    # An xref outside every range.
    unit("xref outside ranges", base + ["range 0 1 10 0 1", "xref use 2 1 2 none none", "xref use 3 1 2 none none"])
    # Object records.
    kinds = list(range(16)) + [0x10000004, 0x20000004, 0x30000004, 0x10000005, 0x10000007, 0x20000008, 0x10000000,
                               0x1000000D]
    for k in kinds:
        for typ in ('"t"', "n", "none"):
            unit("object kind %x type %s" % (k, typ),
                 ['file "a.cpp" 100 0 0 10', "range 0 1 10 0 0", 'object %d "o" %s none 0' % (k, typ.replace("n", "{ns}")
                                                                                              if typ == "n" else typ)])
    for e in ("0", "1", "2", "none", "self"):
        unit("enclosing " + e, ['file "a.cpp" 100 0 0 10', "range 0 1 10 0 0", 'object class "K" none none 0',
                                'object variable "v" "int" %s 0' % ("1" if e == "self" else e)])
    unit("enclosing cycle", ['file "a.cpp" 100 0 0 10', "range 0 1 10 0 0", 'object class "K" none 1 0',
                             'object class "L" none 0 0'])
    # Cross-references: every type, every operand at its bounds.
    vals = {"o": ["2", "3"], "x": ["0", "3", "4", "none"], "s": ['"init"', "{ns}", "none"], "-": ["0", "none"]}
    shapes = {0: "ox-", 1: "ox-", 2: "ox-", 3: "osx", 4: "ox-", 5: "ox-", 6: "ox-", 7: "oox", 8: "oo-", 9: "x--",
              10: "x--", 11: "x--", 12: "xs-", 13: "xo-", 14: "sx-", 15: "ox-", 16: "os-", 17: "oo-", 18: "o--",
              19: "---", 255: "---"}
    for t, shape in shapes.items():
        for a, b, c in itertools.product(*[vals[s] for s in shape]):
            if t in (12, 13) and a == "none":
                continue
            a2 = "3" if a == "4" and shape[0] == "x" else a
            unit("xref %d %s %s %s" % (t, a, b, c),
                 base + ["range 0 1 10 0 4", "xref block 1 1 none 0 0", "xref try 2 1 none 0 0",
                         "xref define 3 1 2 none none", "xref %d 4 1 %s %s %s" % (t, a2, b, c)])
    # Name normalisation: separators, a drive-less colon, an unterminated last name.
    for name in ("sub/x.h", "sub\\\\y.h", "a:b.h"):
        unit("name " + name, ['file "a.cpp" 100 0 0 10', 'file "%s" 50 0 1 5' % name, "range 0 1 10 0 0"])
    unit("unterminated last name", ['file "a.cpp" 100 0 0 10', 'file "sub/z.h" 50 0 1 5', "range 0 1 10 0 0",
                                    "unterminated"])
    return cases


def expand(cases):
    """Fills {ns}, {ns1} and {field+1} from the unit's own counts."""
    out = []
    for c in cases:
        text = c.files["u.tvl"]
        if "{" not in text:
            out.append(c)
            continue
        lines = text.splitlines()
        counts = unit_counts(lines)
        ns = counts["n_string"]
        sub = {"ns": str(ns), "ns1": str(ns - 1)}
        for k, v in counts.items():
            sub[k + "+1"] = str(v + 1)
        text = re.sub(r"\{([a-z_0-9+]+)\}", lambda m: sub[m.group(1)], text)
        c.files["u.tvl"] = text
        out.append(c)
    return out


def unit_counts(lines):
    counts = dict(n_file=0, n_range=0, n_object=0, n_xref=0)
    strings = set()
    raw = 0
    for ln in lines:
        w = ln.split()
        if not w:
            continue
        key = {"file": "n_file", "range": "n_range", "object": "n_object", "xref": "n_xref"}.get(w[0])
        if key:
            counts[key] += 1
        if w[0] == "rawstrings":
            raw = 6
        for s in re.findall(r'"((?:[^"\\]|\\.)*)"', ln):
            if w[0] != "rawstrings":
                strings.add(s)
    # The generator adds each text once, with its NUL.
    counts["n_string"] = raw + sum(len(s.encode().decode("unicode_escape")) + 1 for s in strings)
    return counts


OBJ_KINDS = [("variable", "int"), ("variable|static", "int"), ("variable|public", "int"),
             ("function", "void f(int)"), ("function|static", "void s(int)"), ("function|operator|virtual|public", "int op()"),
             ("function|generated", "void g()"), ("function|located", "void l()"),
             ("ftemplate", "T t(T)"), ("finstance", "int t(int)"), ("class", "none"), ("struct", "none"),
             ("union", "none"), ("union|static", "none"), ("class|anonymous", "none"), ("ctemplate", "class T"),
             ("stemplate", "class T"), ("cinstance", "C<int>"), ("enumtag", "none"), ("typedef", "int"),
             ("enumerator", "none"), ("label", "none"), ("macro", "none"), ("variable|located", "int"),
             ("variable|generated|0x3c00", "int")]
OPTIONS = [dict(), dict(scope="global"), dict(scope="member+global"), dict(scope="none"), dict(e="-"), dict(m="-"),
           dict(d="-"), dict(x=["h.h"]), dict(x=["*.H"]), dict(x=["inc/h*"]), dict(x=["inc\\h*"]), dict(x=["h?h"]), dict(x=["a.cpp", "nothing"]),
           dict(scope="member&global", e="-"), dict(scope="all", m="x", d="-")]


def object_unit(kind, typ, where, how, name="o"):
    """A source a.cpp including inc/h.h. The header holds class K, function
    fn with a body block, a template TP and the object under test, placed at
    file scope, in K, or in fn's block; it is met by a cross-reference of
    kind `how`, then used. The source uses the object and K."""
    encl = {"file": "none", "class": "0", "tpl": "2", "local": "none"}[where]
    objs = ['object class|public "K" none none 0', 'object function "fn" "void fn()" none 0',
            'object ctemplate "TP" "class T" none 0',
            obj_line(kind, name, "none" if typ == "none" else typ, encl, 7),
            'object enumtag "EN" none none 0', 'object ftemplate "ft" "T ft(T)" none 0']
    scope = "1" if where == "local" else "none"  # xref 1: fn's body block
    # Header xrefs (file 1, lines 1..20).
    hx = ["xref define 1 1 0 none none", "xref define 2 1 1 none none", "xref block 2 5 1 0 0",
          "xref define 4 1 2 none none"]
    if how == "define":
        hx.append("xref define 6 3 3 %s none" % scope)
    elif how == "define_init":
        hx.append('xref define_init 6 3 3 "= 1" %s' % scope)
    elif how == "declare":
        hx.append("xref declare 6 3 3 %s none" % scope)
    elif how == "friend":
        hx.append("xref friend 6 3 3 0 none")
    elif how == "use":
        hx.append("xref use 6 3 3 %s none" % scope)
    elif how == "base":
        hx.append("xref base|bprotected|vbase 6 3 3 0 9")
    hx.append("xref use 7 3 4 %s none" % scope)  # a use after it (enumerators, instances read it)
    hx.append("xref use 8 3 5 %s none" % scope)
    # Source xrefs (file 0).
    sx = ["xref use 3 1 3 none none", "xref lvalue 4 1 3 none none", "xref implicit 5 1 0 none none",
          "xref block 6 1 none 0 0", "xref try 7 1 %d 0 0" % (len(hx) + 3), "xref catch_class 8 1 %d 0 0" % (len(hx) + 4),
          "xref use 9 1 3 %d none" % (len(hx) + 5)]
    return ["objfile \"a.obj\"", 'file "a.cpp" 100 0 0 40', 'file "inc/h.h" 50 0 2 20',
            "range 1 1 20 0 %d" % len(hx), "range 0 1 40 %d %d" % (len(hx), len(sx))] + objs + hx + sx


def second_unit():
    return ["objfile \"b.obj\"", 'file "b.cpp" 200 0 0 40', 'file "inc/h.h" 50 0 3 20']


def object_cases():
    cases = []
    hows = ("define", "define_init", "declare", "friend", "use", "base")
    for (kind, typ), where, how, opt in itertools.product(OBJ_KINDS, ("file", "class", "tpl", "local"), hows, OPTIONS):
        lines = object_unit(kind, typ, where, how)
        c = Case("object %s %s %s %s" % (kind, where, how, opt))
        c.files["a.tvl"] = "\n".join(lines) + "\n"
        # The second unit holds the same header text: its lines are old there.
        b = lines[:]
        b[0:3] = second_unit()
        c.files["b.tvl"] = "\n".join(b) + "\n"
        c.steps = [("opt", opt), ("load", "a.tvl", T0 + 2000), ("load", "b.tvl", T0 + 2002), ("dump",)]
        cases.append(c)
    return cases


def seq_units():
    a = object_unit("variable", "int", "class", "define")
    a1 = a[:]
    a1[1] = 'file "a.cpp" 101 0 0 40'
    b = a[:]
    b[0:3] = second_unit()
    h2 = a[:]
    h2[2] = 'file "inc/h.h" 51 0 2 20'
    bad = a + ["set magic 0"]
    cut = a + ["set n_xref 1000"]
    return {"a.tvl": a, "a_src.tvl": a1, "b.tvl": b, "a_hdr.tvl": h2, "bad.tvl": bad, "cut.tvl": cut}


SEQ_OPS = [("load", "a.tvl", T0 + 2000), ("load", "a.tvl", T0 + 4000), ("load", "b.tvl", T0 + 2000), ("copy", "a_src.tvl"),
           ("copy", "a_hdr.tvl"), ("copy", "bad.tvl"), ("copy", "cut.tvl"), ("unload", "inc/h.h"), ("unload", "src/a.cpp"), ("unload", "a.cpp"),
           ("unload", "nowhere.h"), ("load", "missing.tvl", T0 + 2000), ("load", "inc", T0 + 2000)]


SEQ_OPTIONS = [dict(x=["h.h"]), dict(scope="global", e="-")]


def sequence_cases(length):
    cases = []
    units = seq_units()
    for n, opt, ops in itertools.chain.from_iterable(
            ((n, opt, ops) for opt in ([{}] + SEQ_OPTIONS if n < 3 else [{}])
             for ops in itertools.product(SEQ_OPS, repeat=n)) for n in range(1, length + 1)):
        if True:
            c = Case("sequence %s: " % opt + " ; ".join(" ".join(map(str, o)) for o in ops))
            for name, lines in units.items():
                c.files[name] = "\n".join(lines) + "\n"
            steps, t = [], T0 + 6000
            for o in ops:
                if o[0] == "copy":
                    # The browser file a.tvl now holds the other unit: a
                    # changed browser file naming a changed source or header.
                    t += 2
                    steps += [("copyfile", o[1]), ("load", "a.tvl", t)]
                else:
                    steps.append(o)
            c.steps = [("opt", opt)] + steps + [("dump",)]
            cases.append(c)
    return cases


def shape(lines):
    """Facts with their integers left out: what a retry must give whatever
    identifiers a failed attempt took."""
    return sorted(re.sub(r"-?\d+", "#", x) for x in lines if x.startswith("pd_"))


def alloc_case(n, bins, rules, workdir, units):
    """The Nth allocation of a load fails: the load ends with 0 or with 8 and
    message 28872 once, the program goes on, and loading the file again
    gives every fact a load without the failure gives."""
    d = tempfile.mkdtemp(dir=workdir)
    try:
        os.makedirs(os.path.join(d, "inc"))
        for name, lines in units.items():
            src = os.path.join(d, name + ".txt")
            with open(src, "w") as f:
                f.write("\n".join(lines) + "\n")
            subprocess.run([bins["tvlgen"], src, os.path.join(d, name)], check=True)
            os.unlink(src)
        a = os.path.join(d, "a.tvl")
        base = [bins["tvlrun"], "-c", rules]
        clean = subprocess.run(base + ["-t", str(T0), "-l", a, "--dump"], capture_output=True, text=True, cwd=d)
        r = subprocess.run(base + ["-t", str(T0), "--fail-alloc", str(n), "-l", a, "-t", str(T0 + 2), "-l", a,
                                   "--dump"], capture_output=True, text=True, cwd=d, timeout=60)
        out = r.stdout.splitlines()
        allocs = [int(x.split()[1]) for x in out if x.startswith("allocations ")]
        loads = [x for x in out if x.startswith("load ")]
        problems = []
        if r.returncode or len(loads) != 2:
            problems.append("exit %d: %s" % (r.returncode, r.stderr.strip()[-200:]))
        else:
            first = loads[0].split()[-1]
            msgs = [x.strip() for x in out if x.startswith("message ")]
            if first == "8" and msgs != ["message 28872 help"]:
                problems.append("result 8 with messages %r" % msgs)
            if first not in ("0", "8"):
                problems.append("result " + first)
            if loads[1].split()[-1] != "0":
                problems.append("retry: " + loads[1])
            if shape(out) != shape(clean.stdout.splitlines()):
                w, g = shape(clean.stdout.splitlines()), shape(out)
                problems += ["  after the retry, missing: " + x for x in w if x not in g][:8]
                problems += ["  after the retry, extra: " + x for x in g if x not in w][:8]
        return problems, (allocs[0] if allocs else 0)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def alloc_walk(bins, rules, workdir, jobs, every, show):
    units = {"a.tvl": object_unit("function|public", "void m()", "class", "define")}
    _, total = alloc_case(0, bins, rules, workdir, units)
    points = list(range(1, total + 1))[::every]
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for n, (diff, _) in zip(points, ex.map(lambda n: alloc_case(n, bins, rules, workdir, units), points)):
            if diff:
                bad += 1
                if bad <= show:
                    print("DIFF allocation %d of %d fails" % (n, total))
                    for line in diff:
                        print(line)
    return len(points), bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="directory holding tvlrun and tvlgen")
    ap.add_argument("--rules", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="format,objects,sequences,alloc")
    ap.add_argument("--length", type=int, default=3)
    ap.add_argument("--every", type=int, default=1, help="walk every Nth case only")
    ap.add_argument("--show", type=int, default=20)
    a = ap.parse_args()
    bins = {k: os.path.join(a.bin, k) for k in ("tvlrun", "tvlgen")}
    parts = {"format": lambda: expand(format_cases()), "objects": object_cases, "alloc": None,
             "sequences": lambda: sequence_cases(a.length)}
    workdir = tempfile.mkdtemp(prefix="loaderwalk.")
    status = 0
    try:
        for part in a.only.split(","):
            start = time.time()
            if part == "alloc":
                n, bad = alloc_walk(bins, a.rules, workdir, a.jobs, a.every, a.show)
                print("alloc: %d allocations failed in turn, %d differ, %.1f s" % (n, bad, time.time() - start))
                status |= bad != 0
                continue
            cases = parts[part]()[::a.every]
            bad = 0
            with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
                for c, diff in zip(cases, ex.map(lambda c: run_case(c, bins, a.rules, workdir), cases)):
                    if diff:
                        bad += 1
                        if bad <= a.show:
                            print("DIFF " + c.label)
                            for line in diff:
                                print(line)
            print("%s: %d cases, %d differ, %.1f s" % (part, len(cases), bad, time.time() - start))
            sys.stdout.flush()
            status |= bad != 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
