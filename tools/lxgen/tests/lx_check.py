#!/usr/bin/env python3
"""Checks the files lxgen wrote against their description.

    lx_check.py DESC OUTDIR

Reads each module's file on its own terms (MZ and LX headers, object and
page tables, import module table, NB04 debug information) and compares what
it finds with the description: objects, imports, object files, symbols,
the code at each function and the hook stubs. Exits 1 naming the first
mismatch. Written apart from lxgen and from the trace recorder's reader.
"""
import os
import struct
import sys

HOOK = ["$$PROFCALL32", "_ProfileHook32", "_ProfileHookVAReglink32", "_ProfileHookTag32", "$$PROFTRIG32",
        "$$PROFUSER32", "$$PROFINIT32", "$$PROFJUMP32", "$$PROSEGPTR32", "$$PROFSETJMP"]


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def parse_desc(path):
    mods = []
    for raw in open(path, encoding="latin-1"):
        w = raw.split("#", 1)[0].split()
        if not w:
            continue
        op = w[0]
        if op == "module":
            mods.append(dict(kind=w[1], name=w[2], objects=[], imports=[], hook=0, without=[], libs=[],
                             files=[], nodebug=False, shuffle=False, corrupt="", mtime=946684800, level=0,
                             entry=None, clock="real", initerror=0, overheads=[0, 0, 0]))
            continue
        m = mods[-1]
        if op == "object":
            flags = int(w[4], 0) if len(w) > 4 else (0x2005 if w[1] == "code" else 0x2003)
            m["objects"].append((int(w[2], 0), flags))
        elif op == "import":
            m["imports"].append(w[1])
        elif op == "hook":
            m["hook"] = int(w[1], 0)
            m["without"] = [x for x in w[2:] if x != "without"]
        elif op == "library":
            m["libs"].append(w[1])
        elif op == "level":
            m["level"] = int(w[1], 0)
        elif op == "objfile":
            f = dict(name="" if w[1] == "-" else w[1], lib=0, obj=1, segs=[], level=m["level"], procs=[])
            opts = w[2:]
            for k, v in zip(opts[::2], opts[1::2]):
                if k == "lib":
                    f["lib"] = int(v, 0)
                elif k == "object":
                    f["obj"] = int(v, 0)
                else:
                    f["segs"].append(int(v, 0))
            m["files"].append(f)
        elif op in ("proc", "public"):
            p = dict(name=w[1], hooked="nohook" not in w, public=op == "public", type=1, at=None, obj=0,
                     long="long" in w, steps=[])
            for i, x in enumerate(w):
                if x == "type":
                    p["type"] = int(w[i + 1], 0)
                elif x == "at":
                    p["at"] = w[i + 1]
                elif x == "object":
                    p["obj"] = int(w[i + 1], 0)
            m["files"][-1]["procs"].append(p)
        elif op == "procs":
            for i in range(int(w[1], 0)):
                m["files"][-1]["procs"].append(dict(name=w[2] + str(i), hooked="nohook" not in w, public=False,
                                                    type=1, at=None, obj=0, long=False, steps=[]))
        elif op == "shuffle":
            m["shuffle"] = True
        elif op == "nodebug":
            m["nodebug"] = True
        elif op == "corrupt":
            m["corrupt"] = w[1]
        elif op == "mtime":
            m["mtime"] = int(w[1], 0)
        elif op == "entry":
            m["entry"] = w[1]
        elif op == "doscalls":
            m["doscalls"] = True
        elif op == "clock":
            m["clock"] = w[1]
        elif op == "initerror":
            m["initerror"] = int(w[1], 0)
        elif op == "overheads":
            m["overheads"] = [int(x, 0) for x in w[1:4]]
        elif op == "do":
            m["files"][-1]["procs"][-1]["steps"].append(w[1:])
    # `doscalls`: the program imports the DOSCALLS stub, written beside it;
    # the stub is checked first, its functions' addresses
    # are what the program's file steps call.
    wanted = [m for m in mods if m.get("doscalls")]
    for m in wanted:
        if "_DOSCALL" not in m["imports"]:
            m["imports"].append("_DOSCALL")
    if wanted:
        procs = [dict(name=n, hooked=True, public=False, type=1, at=None, obj=0, long=False, steps=[], jump=svc)
                 for n, svc in STUB_FUNCTIONS]
        mods.insert(0, dict(kind="dll", name="_DOSCALL.DLL", objects=[(0xE00000, 0x2005)], imports=[], hook=1,
                            without=[], libs=[], files=[dict(name="DOSCALLS.OBJ", lib=0, obj=1, segs=[], level=0,
                                                             procs=procs)],
                            nodebug=False, shuffle=False, corrupt="", mtime=946684800, level=0, entry=None,
                            clock="real", initerror=0, overheads=[0, 0, 0]))
    return mods


# The DOSCALLS stub's functions and the host services (numbers) they jump to.
STUB_FUNCTIONS = [("___Open", 9), ("___Read", 10), ("___Write", 11), ("___Close", 12), ("___DupHandle", 13)]
STUB_AT = {}  # service number -> the stub function's address, once the stub was checked
KNOWN = {}  # proc name -> address, of the modules checked so far


class LX:
    def __init__(self, data):
        self.d = data
        need(data[:2] == b"MZ", "no MZ signature")
        self.h = struct.unpack_from("<I", data, 0x3C)[0]

    def u8(self, o):
        need(0 <= o < len(self.d), "read past the end at %#x" % o)
        return self.d[o]

    def u16(self, o):
        need(0 <= o and o + 2 <= len(self.d), "read past the end at %#x" % o)
        return struct.unpack_from("<H", self.d, o)[0]

    def u32(self, o):
        need(0 <= o and o + 4 <= len(self.d), "read past the end at %#x" % o)
        return struct.unpack_from("<I", self.d, o)[0]

    def name8(self, o):
        n = self.u8(o)
        need(o + 1 + n <= len(self.d), "name past the end")
        return self.d[o + 1:o + 1 + n].decode("latin-1"), o + 1 + n


def check_lx(m, data):
    x = LX(data)
    h = x.h
    need(data[h:h + 4] == b"LX\0\0", "no LX signature with little-endian order")
    need(x.u16(h + 8) == 2 and x.u16(h + 10) == 1, "CPU or OS field")
    need(bool(x.u32(h + 0x10) & 0x8000) == (m["kind"] == "dll"), "library flag")
    nobj = x.u32(h + 0x44)
    want = len(m["objects"]) + (1 if m["kind"] == "program" else 0)
    if m["corrupt"] == "objcount":
        need(nobj > 0x10000, "object count not corrupt")
        return
    need(nobj == want, "object count %d, want %d" % (nobj, want))
    ot = h + x.u32(h + 0x40)
    pt = h + x.u32(h + 0x48)
    dp = x.u32(h + 0x80)
    psize = x.u32(h + 0x28)
    objects = []
    for i in range(nobj):
        vsize, base, flags, first, count = (x.u32(ot + 24 * i + 4 * k) for k in range(5))
        raw = b""
        for p in range(first, first + count):
            off, size = x.u32(pt + 8 * (p - 1)), x.u16(pt + 8 * (p - 1) + 4)
            need(size <= psize, "page larger than the page size")
            raw += data[dp + off:dp + off + size]
        need(len(raw) <= vsize, "object %d data beyond its size" % (i + 1))
        objects.append((base, flags, raw))
        if i < len(m["objects"]):
            need((base, flags) == m["objects"][i], "object %d base/flags %#x/%#x" % (i + 1, base, flags))
    if m["kind"] == "program":
        need(x.u32(h + 0x18) == 1 and x.u32(h + 0x20) == nobj, "entry or stack object")
    imt, nimp = h + x.u32(h + 0x70), x.u32(h + 0x74)
    names, o = [], imt
    for _ in range(nimp):
        n, o = x.name8(o)
        names.append(n)
    need(names == m["imports"], "imports %r" % names)
    return x, objects


def check_debug(m, x, objects, data):
    sig, dist = data[-8:-4], struct.unpack_from("<I", data, len(data) - 4)[0]
    if m["nodebug"]:
        need(sig != b"NB04", "debug information present")
        return
    if m["corrupt"] == "signature":
        need(sig != b"NB04", "signature not corrupt")
        return
    need(sig == b"NB04", "no NB04 trailer")
    base = len(data) - dist
    need(data[base:base + 4] == b"NB04", "no NB04 at the debug base")
    diro = x.u32(base + 4)
    if m["corrupt"] == "directory":
        need(base + diro + 8 > len(data), "directory not corrupt")
        return
    count = x.u32(base + diro + 4)
    subs = {}
    for i in range(count):
        e = base + diro + 8 + 12 * i
        typ, idx, off, length = x.u16(e), x.u16(e + 2), x.u32(e + 4), x.u32(e + 8)
        if m["corrupt"] == "subsection" and i == 0:
            need(base + off + length > len(data), "subsection not corrupt")
            return
        need(base + off + length <= len(data), "subsection outside the file")
        subs[(typ, idx)] = data[base + off:base + off + length]
    files = list(m["files"])
    shift = 1 if m["hook"] else 0
    nobj = len(m["objects"])

    def address(obj, off):
        need(1 <= obj <= len(objects), "object number %d outside the table" % obj)
        return objects[obj - 1][0] + off

    def code(obj, off, n):
        return objects[obj - 1][2][off:off + n]

    hook_addr = {}
    inits = []
    if m["hook"]:
        r = subs[(0x101, 1)]
        need(r[21:21 + r[20]] == b"QVRNSYLV.OBJ", "hook object file name")
        pub = subs.get((0x102, 1), b"")
        o = 0
        while o < len(pub):
            off, obj = struct.unpack_from("<IH", pub, o)
            n = pub[o + 8]
            name = pub[o + 9:o + 9 + n].decode("latin-1")
            need(obj == m["hook"], "hook symbol outside the hook object")
            hook_addr[name] = address(obj, off)
            stub = code(obj, off, 8)
            if name == "$$PROFJUMP32":
                need(stub[:2] == b"\xff\x25", "stub of " + name)
            elif name == "$$PROSEGPTR32":
                need(stub[:4] == b"\0\0\0\0", "stub of " + name)
            elif name in TRAPS:
                lead = 0 if name in ("$$PROFTRIG32", "$$PROFINIT32") else 1
                need(lead == 0 or stub[0] == 0xC3, "stub of %s: a return until activated" % name)
                need(stub[lead] == 0xE9, "stub of %s: a jump" % name)
                target = rel_target(address(obj, off), stub, lead)
                if name == "$$PROFINIT32":
                    inits.append((name, obj, target))
                else:
                    need(target == SERVICE + 16 * TRAPS[name], "stub of %s: its entry trap" % name)
            else:
                need(stub[:2] == b"\xc3\xc3", "stub of " + name)
            o += 9 + n
        need(sorted(hook_addr) == sorted(s for s in HOOK if s not in m["without"]), "hook symbols")
        for name, obj, target in inits:
            # 68 $$PROSEGPTR32, 68 (kind | error << 2 | the overheads from bit 8), E9 to the init trap
            base, _, raw = objects[obj - 1]
            c = raw[target - base:target - base + 15]
            need(len(c) == 15 and c[0] == 0x68 and c[5] == 0x68 and c[10] == 0xE9, "init code")
            need(struct.unpack_from("<I", c, 1)[0] == hook_addr.get("$$PROSEGPTR32"), "init code's block pointer")
            asked = (2 if m["clock"] == "virtual" else 1) | m["initerror"] << 2
            for i, o in enumerate(m["overheads"]):
                asked |= o << (8 + 8 * i)
            need(struct.unpack_from("<I", c, 6)[0] == asked, "init code's clock kind and overheads")
            need(rel_target(target + 10, c[10:], 0) == SERVICE + 16 * 32, "init code's trap")
    if (0x106, 1) in subs or m["libs"]:
        lib = subs.get((0x106, 1), b"")
        got, o = [], 1
        while o < len(lib):
            got.append(lib[o + 1:o + 1 + lib[o]].decode("latin-1"))
            o += 1 + lib[o]
        need(got == m["libs"], "library names %r" % got)
    placed = {}
    bodies = []
    for fi, f in enumerate(files):
        idx = fi + 1 + shift
        r = subs.get((0x101, idx))
        need(r is not None, "no 0x101 for " + f["name"])
        cobj, start, length, _, lib, segc = struct.unpack_from("<HIIHHB", r, 0)
        need(r[16:18] == b"HL", "style")
        level = r[18] * 256 + r[19]
        name = r[21:21 + r[20]].decode("latin-1")
        need(name == f["name"] and lib == f["lib"] and level == f["level"], "0x101 of " + f["name"])
        first = fi == 0
        if first and m["corrupt"] == "segcount0":
            need(segc == 0, "segment count not corrupt")
            return
        if first and m["corrupt"] == "objnum":
            need(cobj > nobj, "object number not corrupt")
            return
        need(cobj == f["obj"] and segc == len(f["segs"]) + 1, "code object or segment count of " + name)
        segs = [struct.unpack_from("<HII", r, 21 + r[20] + 10 * k) for k in range(segc - 1)]
        need([s[0] for s in segs] == f["segs"], "segments of " + name)
        found = []
        sym = subs.get((0x104, idx), b"")
        o, obj = 0, cobj
        while o < len(sym):
            n = sym[o]
            o += 1
            if level >= 3 and n & 0x80:
                n = (n & 0x7F) * 256 + sym[o]
                o += 1
            body = sym[o:o + n]
            need(len(body) == n, "record past its subsection")
            o += n
            if body[0] == 0x11:
                obj = struct.unpack_from("<H", body, 1)[0]
            elif body[0] in (0x01, 0x1A, 0x1D):
                ln, at = body[20], 21
                if body[0] != 0x01 and level >= 3 and ln & 0x80:
                    ln, at = (ln & 0x7F) * 256 + body[21], 22
                if first and m["corrupt"] == "namepast":
                    need(at + ln > len(body), "name not past its record")
                    return
                need(at + ln <= len(body), "name past its record")
                found.append((body[at:at + ln].decode("latin-1"), obj, struct.unpack_from("<I", body, 1)[0],
                              body[0], False))
        pub = subs.get((0x102, idx), b"")
        o = 0
        while o < len(pub):
            off, pobj = struct.unpack_from("<IH", pub, o)
            n = pub[o + 8]
            found.append((pub[o + 9:o + 9 + n].decode("latin-1"), pobj, off, 0, True))
            o += 9 + n
        want = [p for p in f["procs"] if not p["public"]] + [p for p in f["procs"] if p["public"]]
        need(len(found) == len(want), "symbol count of %s: %d" % (name, len(found)))
        if m["shuffle"]:
            found.sort(key=lambda s: s[0])
            want.sort(key=lambda p: p["name"])
        for (sname, sobj, off, typ, public), p in zip(found, want):
            need(sname == p["name"] and public == p["public"], "symbol %s, want %s" % (sname, p["name"]))
            need(public or typ == p["type"], "record type of " + sname)
            need(sobj == (p["obj"] or cobj), "object of " + sname)
            addr = address(sobj, off)
            if p["at"]:
                need(placed[p["at"]] == addr, sname + " not at " + p["at"])
                continue
            c = code(sobj, off, 16)
            body = c[5:] if p["hooked"] else c
            if p.get("jump"):
                need(body[0] == 0xE9 and rel_target(addr + 5, body, 0) == SERVICE + 16 * p["jump"],
                     "stub function %s does not jump to service %d" % (sname, p["jump"]))
                STUB_AT[p["jump"]] = addr
            elif p["steps"]:
                need(body[:4] == b"\x55\x89\xe5\xe9", "code of " + sname)
                jump_end = addr + (5 if p["hooked"] else 0) + 8
                bodies.append((p, sobj, (jump_end + struct.unpack_from("<i", body, 4)[0]) & 0xFFFFFFFF))
            else:
                need(body[:4] == b"\x55\x89\xe5\xb8" and body[8:10] == b"\x5d\xc3", "code of " + sname)
            if p["hooked"]:
                need(c[0] == 0xE8, sname + " does not begin with a near call")
                target = (addr + 5 + struct.unpack_from("<i", c, 1)[0]) & 0xFFFFFFFF
                need(target == hook_addr.get("_ProfileHook32", addr + 5), "call target of " + sname)
            in_range = [start <= off < start + length] if sobj == cobj else \
                [s[1] <= off < s[1] + s[2] for s in segs if s[0] == sobj]
            need(any(in_range), sname + " outside its object file's ranges")
            placed[p["name"]] = addr
    # `do call` reaches the procs of modules described before this one.
    reachable = dict(KNOWN)
    reachable.update(placed)
    reachable.update(hook_addr)
    for p, obj, at in bodies:
        check_body(p["steps"], objects, obj, at - objects[obj - 1][0], reachable, p["name"],
                   STUB_AT if m.get("doscalls") else {})
    KNOWN.update(placed)
    if m["entry"]:
        h = x.h
        need(x.u32(h + 0x18) == 1, "entry object")
        off = x.u32(h + 0x1C)
        base, _, raw = objects[0]
        c = raw[off:off + 13]
        need(len(c) == 13 and c[0] == 0xE8 and c[5:9] == b"\x50\x6a\x01\xe8", "start routine")
        need(rel_target(base + off, c, 0) == placed[m["entry"]], "start routine calls " + m["entry"])
        need(rel_target(base + off, c, 8) == SERVICE + 16 * 0, "start routine ends with DosExit")


# The host's service stubs, 16 bytes apart: DosExit 0, DosCreateThread 1,
# DosSleep 2, DosWaitThread 3, work 5.
SERVICE = 0x7FF00000
# Hook entries trap at the services 32 + entry: init 0, call 1, trigger 2, user 3.
TRAPS = {"$$PROFINIT32": 32, "_ProfileHook32": 33, "_ProfileHookVAReglink32": 33, "_ProfileHookTag32": 33,
         "$$PROFTRIG32": 34, "$$PROFUSER32": 35}


def rel_target(at, c, k):
    return (at + k + 5 + struct.unpack_from("<i", c, k + 1)[0]) & 0xFFFFFFFF


def check_body(steps, objects, obj, off, placed, name, stub):
    base, _, raw = objects[obj - 1]

    def take(n):
        nonlocal off
        c = raw[off:off + n]
        need(len(c) == n, "body of %s past its object" % name)
        off += n
        return c

    def call_to(target, what):
        at = base + off
        c = take(5)
        need(c[0] == 0xE8 and rel_target(at, c, 0) == target, "%s: %s" % (name, what))

    def push(v):
        c = take(5)
        need(c[0] == 0x68 and struct.unpack_from("<I", c, 1)[0] == v, "%s: push %d" % (name, v))

    def inline(text):
        # jmp over the bytes; returns their address
        c = take(5)
        need(c[0] == 0xE9 and struct.unpack_from("<I", c, 1)[0] == len(text), "%s: jump over %r" % (name, text))
        at = base + off
        need(take(len(text)) == text, "%s: inline %r" % (name, text))
        return at

    def expect(hexes, what):
        want = bytes.fromhex(hexes)
        need(take(len(want)) == want, "%s: %s" % (name, what))

    def service(number, arg_bytes, what):
        call_to(stub.get(number, SERVICE + 16 * number), what)
        expect("81c4" + struct.pack("<I", arg_bytes).hex(), what + " clean-up")

    def text_of(words):
        t = " ".join(words)
        out = bytearray()
        i = 0
        while i < len(t):
            if t[i] == "\\":
                out.append(int(t[i + 2:i + 4], 16))
                i += 4
            else:
                out.append(ord(t[i]))
                i += 1
        return bytes(out)

    for st in steps:
        op = st[0]
        if op == "call":
            call_to(placed[st[1]], "call " + st[1])
        elif op == "loop":
            push(int(st[1], 0))
            call_to(placed[st[2]], "loop over " + st[2])
            need(take(8) == bytes.fromhex("ff0c2475f683c404"), name + ": loop end")
        elif op in ("work", "sleep"):
            push(int(st[1], 0))
            call_to(SERVICE + 16 * (5 if op == "work" else 2), op)
            need(take(3) == bytes.fromhex("83c404"), name + ": " + op)
        elif op == "thread":
            need(take(15) == bytes.fromhex("83ec0489e0680000010" + "06a006a0068"), name + ": thread set-up")
            need(struct.unpack("<I", take(4))[0] == placed[st[1]], name + ": thread function")
            need(take(1) == b"\x50", name + ": thread id pointer")
            call_to(SERVICE + 16, "DosCreateThread")
            need(take(3) == bytes.fromhex("83c418"), name + ": thread clean-up")
        elif op == "waitall":
            need(take(7) == bytes.fromhex("6a0089e06a0050"), name + ": waitall")
            call_to(SERVICE + 48, "DosWaitThread")
            need(take(7) == bytes.fromhex("83c40c85c074ed"), name + ": waitall loop")
        elif op == "int3":
            need(take(1) == b"\xcc", name + ": int3")
        elif op == "signal":
            need(take(3) == b"\xcc\x9b\xcc", name + ": signal")
        elif op == "fault":
            want = {"access": "a300000000", "read": "a100000000", "divide": "31c9f7f1", "illegal": "0f0b"}[st[1]]
            need(take(len(want) // 2) == bytes.fromhex(want), name + ": fault " + st[1])
        elif op == "poke":
            c = take(11)
            need(c[0] == 0xA1 and c[5:7] == b"\xc7\x00", name + ": poke")
            need(struct.unpack_from("<I", c, 1)[0] == int(st[1], 0), name + ": poke pointer")
            need(struct.unpack_from("<I", c, 7)[0] == int(st[2], 0), name + ": poke value")
        elif op in ("load", "free"):
            at = inline(st[1].encode() + b"\0")
            expect("83ec0489e050", op + " handle slot")
            push(at)
            if op == "load":
                expect("6a006a00", "load failure buffer")
                service(6, 20, "DosLoadModule")
            else:
                service(8, 8, "DosQueryModuleHandle")
                service(7, 4, "DosFreeModule")
        elif op == "open":
            at = inline(st[1].encode() + b"\0")
            expect("83ec0889e06a006a426a116a006a00508" + "3c00450", "DosOpen arguments")
            push(at)
            service(9, 32, "DosOpen")
            expect("8b5c240483c408", "handle into EBX")
        elif op == "write":
            t = text_of(st[1:])
            at = inline(t)
            expect("83ec0454", "actual count slot")
            push(len(t))
            push(at)
            expect("53", "handle")
            service(11, 20, "DosWrite")
        elif op == "echo":
            n = (int(st[1], 0) + 3) & ~3
            expect("81ec" + struct.pack("<I", n + 4).hex() + "54", "echo buffer")
            push(int(st[1], 0))
            expect("8d44240c5053", "read buffer")
            service(10, 16, "DosRead")
            expect("54ff7424048d44240c5053", "write what was read")
            service(11, 16 + n + 4, "DosWrite")
        elif op == "dup":
            expect("6aff5453", "DosDupHandle arguments")
            service(13, 8, "DosDupHandle")
            expect("5b", "new handle into EBX")
        elif op == "close":
            expect("53", "handle")
            service(12, 4, "DosClose")
        elif op == "user":
            push(inline(text_of(st[1:]) + b"\0"))
            call_to(placed["$$PROFUSER32"], "user-event hook")
            expect("83c404", "user clean-up")
        elif op in ("exit", "exitthread"):
            push(int(st[1], 0))
            need(take(2) == bytes([0x6A, 1 if op == "exit" else 0]), name + ": exit action")
            call_to(SERVICE, "DosExit")
        else:
            need(False, "unknown step " + op)
    need(take(1) == b"\xb8" and take(6)[4:] == b"\x5d\xc3", name + ": body end")


def main():
    desc, outdir = sys.argv[1], sys.argv[2]
    for m in parse_desc(desc):
        path = os.path.join(outdir, m["name"])
        try:
            data = open(path, "rb").read()
            need(int(os.stat(path).st_mtime) == m["mtime"], "modification time")
            if m["kind"] == "ne":
                need(data[:2] == b"MZ" and data[struct.unpack_from("<I", data, 0x3C)[0]:][:2] == b"NE", "NE")
                continue
            if m["corrupt"] == "truncated":
                need(len(data) <= 0x180, "not truncated")
                continue
            r = check_lx(m, data)
            if r:
                check_debug(m, r[0], r[1], data)
        except (Bad, struct.error, IndexError, KeyError) as e:
            print("%s: %s: %s" % (desc, m["name"], e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
