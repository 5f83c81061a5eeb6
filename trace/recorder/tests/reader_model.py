#!/usr/bin/env python3
"""A model of the trace recorder's executable and debug-information reader.

Reads LX files on its own terms (MZ and LX headers, the object and page
tables, the NB04 debug information appended by the linker) and computes
what the reader keeps for each module: its flags, hook addresses, sorted
function table, the code ranges over all modules and each module's
object-file list with its functions. The output has the form of
`ksylvoq PROG` (module names as base names), so the two can be compared.
Written from the format's description, apart from the reader.

    reader_model.py MODULE... (in module-table order: the program first)

Besides the format's rules the model keeps the reader's standing choices:
a module whose debug information fails a bounds check (the trailer or
directory outside the file, a directory entry of any type whose
subsection lies outside the file or whose object-file index is 0, a
segment count of 0 or descriptors past their record, a code, segment,
0x11 or public object number outside the object table, a record without a
body, a name or 15-bit length past its record) keeps no functions and no
hook addresses; a function inside the ranges of two object files is
listed under the first; an object file without a code object has no range
of its own; ranges are 32-bit (one that wraps holds nothing);
only a name in the mangled form (beginning "_Z") is demangled (c++filt).

`fields(path)` lists where each field of the debug information lies, for
walks that set every field to its bounds.
"""
import functools
import os
import struct
import subprocess
import sys

HOOKS = ["$$PROFCALL32", "_ProfileHook32", "_ProfileHookVAReglink32", "_ProfileHookTag32", "$$PROFTRIG32",
         "$$PROFUSER32", "$$PROFINIT32", "$$PROFJUMP32", "$$PROSEGPTR32"]
DOLLAR = ["$$PROFCALL32", "$$PROFTRIG32", "$$PROFUSER32", "$$PROFINIT32", "$$PROFJUMP32", "$$PROSEGPTR32",
          "$$PROFSETJMP"]
PROFILE = ["_ProfileHook32", "_ProfileHookVAReglink32", "_ProfileHookTag32"]
MAX_FUNCTIONS = 26213


class Refused(Exception):
    """The module's debug information fails a check: no functions."""


class NoHeaders(Exception):
    """Not an LX file (message 14 for the program)."""


def u8(d, o):
    if not 0 <= o < len(d):
        raise Refused("byte past the end at %#x" % o)
    return d[o]


def u16(d, o):
    if o < 0 or o + 2 > len(d):
        raise Refused("word past the end at %#x" % o)
    return struct.unpack_from("<H", d, o)[0]


def u32(d, o):
    if o < 0 or o + 4 > len(d):
        raise Refused("dword past the end at %#x" % o)
    return struct.unpack_from("<I", d, o)[0]


class Lx:
    """MZ and LX headers, the object table and each object's bytes."""

    def __init__(self, data):
        self.data = data
        try:
            if u16(data, 0) != 0x5A4D:
                raise NoHeaders("no MZ")
            h = u32(data, 60)
            if h == 0 or u16(data, h) != 0x584C:
                raise NoHeaders("no LX")
            if h + 172 > len(data):
                raise NoHeaders("LX header cut")
            count = u32(data, h + 0x44)
            table = h + u32(data, h + 0x40)
            if table + 24 * count > len(data):
                raise NoHeaders("object table cut")
        except Refused as e:
            raise NoHeaders(str(e))
        pages = h + u32(data, h + 0x48)
        data_pages = u32(data, h + 0x80)
        self.objects = []  # (virtual size, base, flags, bytes)
        for i in range(count):
            vsize, base, flags, first, n = (u32(data, table + 24 * i + 4 * k) for k in range(5))
            raw = b""
            for p in range(first, first + n):
                off, size = u32(data, pages + 8 * (p - 1)), u16(data, pages + 8 * (p - 1) + 4)
                raw += data[data_pages + off:data_pages + off + size]
            self.objects.append((vsize, base, flags, raw))

    def address(self, obj):
        """The load address of object `obj` (1-based), as the debug interface gives it."""
        if not 1 <= obj <= len(self.objects):
            raise Refused("object %d outside the table" % obj)
        return self.objects[obj - 1][1]

    def read(self, address, n):
        """Bytes of the loaded program, or None where nothing is mapped."""
        for vsize, base, _, raw in self.objects:
            span = (vsize + 0xFFF) & ~0xFFF
            if base <= address and address + n <= base + span:
                o = address - base
                return (raw + bytes(span))[o:o + n]
        return None


@functools.lru_cache(maxsize=None)
def demangle(name):
    if not name.startswith("_Z"):
        return name
    try:
        out = subprocess.run(["c++filt", name], capture_output=True, encoding="latin-1", check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name
    return out or name


class Debug:
    """The NB04 debug information: directory, 0x101 records, symbols."""

    def __init__(self, data, fields=None):
        self.fields = fields  # a list to note field positions in, or None
        d = data
        size = len(d)
        if size < 8 or d[size - 8:size - 4] != b"NB04":
            self.base = None  # no debug information
            return
        self.note("trailer distance", size - 4, 4)
        dist = u32(d, size - 4)
        base = size - dist
        if dist > size or base + 8 > size or d[base:base + 4] != b"NB04":
            raise Refused("no signature at the debug base")
        self.base = base
        self.note("directory offset", base + 4, 4)
        diro = base + u32(d, base + 4)
        if diro + 8 > size - 8:
            raise Refused("directory outside the file")
        self.note("entry count", diro + 4, 4)
        count = u32(d, diro + 4)
        if diro + 8 + 12 * count > size - 8:
            raise Refused("directory does not fit the file")
        self.entries = []
        for i in range(count):
            e = diro + 8 + 12 * i
            self.note("entry type", e, 2)
            self.note("entry index", e + 2, 2)
            self.note("entry offset", e + 4, 4)
            self.note("entry length", e + 8, 4)
            typ, idx, off, length = u16(d, e), u16(d, e + 2), u32(d, e + 4), u32(d, e + 8)
            # Every entry, of whatever type, names an object file and lies
            # inside the file.
            if idx == 0:
                raise Refused("object-file index 0")
            if off and length and base + off + length > size:
                raise Refused("subsection outside the file")
            self.entries.append((typ, idx, off, length))
        self.data = d

    def note(self, what, at, width):
        if self.fields is not None:
            self.fields.append((what, at, width))

    def used(self):
        return [e for e in self.entries if e[2] != 0 and e[3] != 0]

    def subsection(self, off, length):
        start = self.base + off
        if start + length > len(self.data) or start < 0:
            raise Refused("subsection outside the file")
        return start, self.data[start:start + length]

    def object_files(self, lx):
        """Pass 1: each index's 0x101 record: (code object, level, name, library, segments)."""
        records = {}
        for typ, idx, off, length in self.used():
            if typ != 0x101:
                continue
            if idx == 0:
                raise Refused("object-file index 0")
            at, r = self.subsection(off, length)
            if len(r) < 21:
                raise Refused("0x101 record cut")
            self.note("0x101 code object", at, 2)
            self.note("0x101 offset", at + 2, 4)
            self.note("0x101 length", at + 6, 4)
            self.note("0x101 library", at + 12, 2)
            self.note("0x101 segment count", at + 14, 1)
            self.note("0x101 style", at + 16, 2)
            self.note("0x101 level", at + 18, 2)
            self.note("0x101 name length", at + 20, 1)
            cobj, start, span, _, lib, segc = struct.unpack_from("<HIIHHB", r, 0)
            level = r[18] * 256 + r[19] if r[16:18] == b"HL" else 0
            n = r[20]
            if 21 + n > len(r):
                raise Refused("object-file name past its record")
            name = r[21:21 + n].decode("latin-1")
            if segc == 0:
                raise Refused("segment count 0")
            if 21 + n + 10 * (segc - 1) > len(r):
                raise Refused("segment descriptors past their record")
            if cobj != 0:
                lx.address(cobj)
            segs = [(cobj, start, span)]
            for k in range(segc - 1):
                sat = 21 + n + 10 * k
                self.note("0x101 segment object", at + sat, 2)
                self.note("0x101 segment offset", at + sat + 2, 4)
                self.note("0x101 segment length", at + sat + 6, 4)
                sobj, soff, slen = struct.unpack_from("<HII", r, sat)
                lx.address(sobj)
                segs.append((sobj, soff, slen))
            records[idx] = dict(code=cobj, level=level, name=name, lib=lib, segs=segs)
        return records

    def library_names(self, off, length):
        at, r = self.subsection(off, length)
        names = []
        o = 1
        while o < len(r):
            self.note("0x106 name length", at + o, 1)
            n = r[o]
            if o + 1 + n > len(r):
                raise Refused("library name past its subsection")
            names.append(r[o + 1:o + 1 + n].decode("latin-1"))
            o += 1 + n
        return names

    def libraries(self):
        """The last 0x106 subsection's names."""
        names = []
        for typ, idx, off, length in self.used():
            if typ == 0x106:
                names = self.library_names(off, length)
        return names

    def symbols(self, lx, records, add):
        """Passes 2 and 3: every procedure and public, in the order read."""
        for typ, idx, off, length in self.used():
            if typ == 0x106:
                self.library_names(off, length)
            if typ != 0x104:
                continue
            if idx == 0:
                raise Refused("object-file index 0")
            at, r = self.subsection(off, length)
            rec = records.get(idx)
            obj = rec["code"] if rec else 0
            level = rec["level"] if rec else 0
            if obj == 0:
                continue
            o = 0
            while o < len(r):
                self.note("0x104 record length", at + o, 1)
                n = r[o]
                o += 1
                if level >= 3 and n & 0x80:
                    if o >= len(r):
                        raise Refused("15-bit length past its subsection")
                    n = (n & 0x7F) * 256 + r[o]
                    o += 1
                body_at = o
                body = r[o:o + n]
                if len(body) < n:
                    raise Refused("record past its subsection")
                o += n
                if n == 0:
                    raise Refused("record without a body")
                self.note("0x104 record type", at + body_at, 1)
                kind = body[0]
                if kind == 0x11:
                    if n < 3:
                        raise Refused("0x11 record cut")
                    self.note("0x11 object", at + body_at + 1, 2)
                    obj = struct.unpack_from("<H", body, 1)[0]
                    lx.address(obj)
                elif kind in (0x01, 0x1A, 0x1D):
                    if n < 21:
                        raise Refused("procedure record cut")
                    self.note("0x104 offset", at + body_at + 1, 4)
                    self.note("0x104 name length", at + body_at + 20, 1)
                    ln, name_at = body[20], 21
                    if kind != 0x01 and level >= 3 and ln & 0x80:
                        if n < 22:
                            raise Refused("15-bit name length past its record")
                        ln, name_at = (ln & 0x7F) * 256 + body[21], 22
                    if name_at + ln > n:
                        raise Refused("name past its record")
                    add(obj, struct.unpack_from("<I", body, 1)[0], body[name_at:name_at + ln])
        for typ, idx, off, length in self.used():
            if typ != 0x102:
                continue
            if idx == 0:
                raise Refused("object-file index 0")
            at, r = self.subsection(off, length)
            rec = records.get(idx)
            cobj = rec["code"] if rec else 0
            if cobj == 0:
                continue  # no public can be of object 0
            o = 0
            while o < len(r):
                if o + 9 > len(r):
                    raise Refused("public past its subsection")
                self.note("0x102 offset", at + o, 4)
                self.note("0x102 object", at + o + 4, 2)
                self.note("0x102 name length", at + o + 8, 1)
                poff, pobj = struct.unpack_from("<IH", r, o)
                n = r[o + 8]
                if o + 9 + n > len(r):
                    raise Refused("public name past its subsection")
                lx.address(pobj)
                name = r[o + 9:o + 9 + n]
                o += 9 + n
                if pobj == cobj and not lx.objects[pobj - 1][2] & 0x1000:
                    add(pobj, poff, name)


class Module:
    def __init__(self, path):
        self.path = path
        self.base = os.path.basename(path)
        self.stub = self.base == "_DOSCALL.DLL"
        self.flags = 4 if self.stub else 0
        self.hooks = {}
        self.functions = []  # [address, name, tag] sorted by address
        self.lx = None
        self.unsupported = False
        self.refused = None
        self.object_list = None
        data = open(path, "rb").read()
        try:
            self.lx = Lx(data)
        except NoHeaders:
            self.unsupported = True
            return
        try:
            self.read_functions(data)
        except Refused as e:
            self.refused = str(e)
            self.flags &= 4
            self.hooks = {}
            self.functions = []

    def read_functions(self, data):
        debug = Debug(data)
        if debug.base is None:
            return
        records = debug.object_files(self.lx)
        found = {}  # hook symbol -> (object, offset)
        functions = []
        made = [False]

        def add(obj, off, raw):
            name = raw.decode("latin-1")
            if self.stub:
                if name.startswith("___"):
                    name = "Dos" + name[3:]
            else:
                name = demangle(name)
            if name.startswith("$$"):
                if name in DOLLAR and name not in found:
                    found[name] = (obj, off)
                return
            if name in PROFILE:
                if name not in found:
                    found[name] = (obj, off)
                return
            if len(functions) >= MAX_FUNCTIONS:
                return
            address = (self.lx.address(obj) + off) & 0xFFFFFFFF
            i = lower_bound(functions, address)
            if i < len(functions) and functions[i][0] == address:
                return
            functions.insert(i, [address, name, obj])
            made[0] = True

        debug.symbols(self.lx, records, add)
        if made[0]:
            self.flags |= 1
        if "_ProfileHook32" in found and "$$PROFCALL32" in found:
            self.flags |= 2
            hobj = found["_ProfileHook32"][0]
            base = self.lx.address(hobj)
            for h in HOOKS:
                if h in found:
                    self.hooks[h] = (base + found[h][1]) & 0xFFFFFFFF
            if "$$PROFSETJMP" in found:
                for k, f in enumerate(functions):
                    if f[1] == "setjmp":
                        moved = functions.pop(k)
                        moved[0] = (base + found["$$PROFSETJMP"][1]) & 0xFFFFFFFF
                        functions.insert(upper_bound(functions, moved[0]), moved)
                        break
            self.functions = functions

    # ---- the object-file list ----

    def lookup(self, ranges, address):
        """lookupProcedure over all modules' ranges: the procedure's name or None."""
        best = None
        for start, module, first, count in ranges:
            if start <= address and (best is None or start > best[0]):
                best = (start, module, first, count)
        if best is None:
            return None
        _, module, first, count = best
        name = None
        for f in module.functions[first:first + count]:
            if f[0] <= address:
                name = f[1]
        return name

    def leading_call(self, ranges, address):
        code = self.lx.read(address, 5)
        if code is None or code[0] != 0xE8:
            return None
        target = (address + 5 + struct.unpack_from("<i", code, 1)[0]) & 0xFFFFFFFF
        hooks = [self.hooks[h] for h in PROFILE if self.hooks.get(h)]
        if target in hooks and self.lookup(ranges, address) in ("setjmp", "longjmp"):
            return None
        return target

    def build_object_list(self, ranges):
        self.object_list = []
        if self.lx is None:
            return
        data = open(self.path, "rb").read()
        try:
            debug = Debug(data)
            if debug.base is None:
                return
            records = debug.object_files(self.lx)
            libraries = debug.libraries()
        except Refused:
            return
        for f in self.functions:
            f[2] = 0
        highest = max([e[1] for e in debug.used()] + [0])
        for idx in range(1, highest + 1):
            rec = records.get(idx)
            if rec is None:
                continue
            spans = []
            for k, (obj, off, length) in enumerate(rec["segs"]):
                if k == 0 and obj == 0:
                    continue  # no code object: no range of its own
                base = self.lx.address(obj)
                start = (base + off) & 0xFFFFFFFF
                spans.append((start, (start + length) & 0xFFFFFFFF))
            # A function already taken by an earlier object file stays there.
            members = []
            for k, f in enumerate(self.functions):
                if f[2] == 0 and any(s <= f[0] < e for s, e in spans):
                    f[2] = idx
                    members.append(k)
            flags = 0
            if members:
                flags |= 2
                if any(self.leading_call(ranges, self.functions[k][0]) is not None for k in members):
                    flags |= 1
            if not flags & 1:
                continue
            name = rec["name"]
            if 1 <= rec["lib"] <= len(libraries):
                cut = max(name.rfind("\\"), name.rfind("/"), name.rfind(":"))
                name = name[cut + 1:]
                name = "%s(%s)" % (libraries[rec["lib"] - 1], name or "?")
            elif not name:
                name = "?"
            self.object_list.append((flags, lower(name), members))


def lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def lower_bound(functions, address):
    lo, hi = 0, len(functions)
    while lo < hi:
        mid = (lo + hi) // 2
        if functions[mid][0] < address:
            lo = mid + 1
        else:
            hi = mid
    return lo


def upper_bound(functions, address):
    lo, hi = 0, len(functions)
    while lo < hi:
        mid = (lo + hi) // 2
        if functions[mid][0] <= address:
            lo = mid + 1
        else:
            hi = mid
    return lo


def code_ranges(modules):
    ranges = []  # (start address, module, first index, count)
    for m in modules:
        previous = None
        for k, f in enumerate(m.functions):
            if previous is None or f[2] != previous:
                ranges.append([f[0], m, k, 0])
            ranges[-1][3] += 1
            previous = f[2]
    return [tuple(r) for r in ranges]


def describe(paths):
    """The tables ksylvoq prints for these modules (base names), or the message."""
    modules = [Module(p) for p in paths]
    if modules and modules[0].unsupported:
        return "unsupported linker\n"
    out = ["modules"]
    for i, m in enumerate(modules, 1):
        out.append("  %d flags %d functions %d %s" % (i, m.flags, len(m.functions), m.base))
        for h in HOOKS:
            if m.hooks.get(h):
                out.append("    %s 0x%08X" % (h, m.hooks[h]))
    for m in modules:
        if m.functions:
            out.append("functions of " + m.base)
            out.extend("  0x%08X %s" % (f[0], f[1]) for f in m.functions)
    ranges = code_ranges(modules)
    out.append("code ranges")
    out.extend("  0x%08X %d %s" % (start, count, m.base) for start, m, first, count in ranges)
    for m in modules:
        m.build_object_list(ranges)
        if not m.object_list:
            continue
        out.append("object files of " + m.base)
        for l, (flags, name, members) in enumerate(m.object_list, 1):
            out.append("  %d flags %d %s" % (l, flags, name))
            for k, index in enumerate(members, 1):
                address = m.functions[index][0]
                target = m.leading_call(ranges, address)
                fflags = 0
                if target is not None:
                    fflags = 1
                    if target == m.hooks.get("_ProfileHook32", -1) and not m.stub:
                        fflags |= 0x20
                out.append("    %d flags %d %s" % (k, fflags, m.functions[index][1]))
    return "\n".join(out) + "\n"


def fields(path):
    """Every field of the module's debug information: (what, file offset, width)."""
    data = open(path, "rb").read()
    noted = []
    try:
        lx = Lx(data)
        debug = Debug(data, noted)
        if debug.base is not None:
            records = debug.object_files(lx)
            debug.symbols(lx, records, lambda obj, off, name: None)
    except (Refused, NoHeaders):
        pass
    return noted


if __name__ == "__main__":
    sys.stdout.write(describe(sys.argv[1:]))
