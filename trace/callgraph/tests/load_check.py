#!/usr/bin/env python3
"""Compares VORNDALE's loaded call lists and times with a reading of the same
trace file made apart from the trace-reading library and the loader.

    load_check.py TRACELOAD DECODER_DIR WORK_DIR TRACE...

The reading starts from the recorder's decoder (written from the file format
alone) and applies the loading rules to its listing: a time marker's time
goes to the next event and the marker after a kept one (a drain's pause) is
dropped; a call whose procedure TPROCS does not list (id 0), or beyond the
thread's depth in TINFO, is skipped together with its return. Besides the
given traces it writes and checks two of its own: calls of id 0 among named
ones, and a thread that goes deeper than its TINFO depth.
"""
import os
import struct
import subprocess
import sys


def base_name(path):
    start = max(path.rfind("\\"), path.rfind("/"))
    if start < 0:
        start = path.rfind(":")
    start += 1
    end = path.rfind(".")
    if end < 0:
        end = len(path)
    return path[start:end] if end > start else None


def expected(lines, data):
    count = struct.unpack_from("<H", data, 120 + 20)[0]
    modules = struct.unpack_from("<H", data, 120 + 16)[0]
    listed, module_path, module = {}, {}, None
    for line in lines:
        w = line.split()
        if w[0] == "module":
            module = int(w[1])
            module_path[module] = line.split(None, 2)[2].rsplit(" flags ", 1)[0]
        elif w[0] == "proc":
            listed[int(w[1])] = (module, line.split(None, 2)[2] if len(w) > 2 else "")
    if 1 not in module_path:
        return ["result 3"]
    if struct.unpack_from("<I", data, 120 + 64)[0] == 0 or count == 0:
        return ["result 4"]
    if count > 1024:
        return ["result 5"]
    depth = struct.unpack_from("<16H", data, 120 + 30)
    named = {}           # id -> (module, name)
    mask = {}
    calls = {}           # (thread, caller) -> {callee: count}, in first-call order
    incl, own = {}, {}   # (id, thread) -> ticks
    stacks = {t: [] for t in range(1, 17)}  # entries [id, outermost, inclusive, own], or None for a skipped call

    def real(t):
        return [f for f in stacks[t] if f is not None]

    def charge(t, ticks):
        frames = real(t)
        if ticks == 0 or not frames:
            return
        for f in frames:
            if f[1]:
                f[2] = (f[2] + ticks) & 0xFFFFFFFF
        frames[-1][3] = (frames[-1][3] + ticks) & 0xFFFFFFFF

    def pop(t):
        f = stacks[t].pop()
        if f is not None:
            key = (f[0], t)
            incl[key] = (incl.get(key, 0) + f[2]) & 0xFFFFFFFF
            own[key] = (own.get(key, 0) + f[3]) & 0xFFFFFFFF

    for kind, t, pid, ticks in trc_events.listing_events(lines):
        charge(t, ticks)
        if kind == "call":
            if pid > count:
                return ["result 10"]
            if pid not in named:
                if pid not in listed:
                    stacks[t].append(None)
                    continue
                named[pid] = listed[pid]
                if listed[pid][0] > modules:
                    return ["result 10"]
                mask[pid] = mask.get(pid, 0) | 1 << (t - 1)
            frames = real(t)
            if len(frames) >= depth[t - 1]:
                stacks[t].append(None)
                continue
            if frames:
                caller = frames[-1][0]
                lst = calls.setdefault((t, caller), {})
                lst[pid] = lst.get(pid, 0) + 1
                mask[caller] = mask.get(caller, 0) | 1 << (t - 1)
            stacks[t].append([pid, all(f[0] != pid for f in frames), 0, 0])
        elif kind == "return":
            if stacks[t]:
                pop(t)
    for t in range(1, 17):
        while stacks[t]:
            pop(t)
    out = ["result 0"]
    for t in range(1, 17):
        for caller in sorted(c for (th, c) in calls if th == t):
            for callee, n in calls[(t, caller)].items():
                out.append("thread %d call %d %d count %d" % (t, caller, callee, n))
    for pid in sorted(named):
        out.append("proc %d module %d mask %04x %s" % (pid, named[pid][0], mask.get(pid, 0), named[pid][1]))
        for t in range(1, 17):
            i, o = incl.get((pid, t), 0), own.get((pid, t), 0)
            if i or o:
                out.append("  thread %d inclusive %d own %d" % (t, i, o))
    for m in sorted({named[p][0] for p in named}):
        b = base_name(module_path[m])
        if b:
            out.append("module %d %s" % (m, b))
    for t in range(1, 17):
        total = sum(own.get((p, t), 0) for p in named) & 0xFFFFFFFF
        if total:
            out.append("total thread %d own %d" % (t, total))
    out.append("present %04x" % sum(1 << i for i in range(16) if depth[i]))
    return out


class Writer:
    """A trace written item by item from the file format: stamped (every item
    with its delta) or not, with the header's flags and TUSER's texts."""

    def __init__(self, modules, depth, stamped=True, flags=0, texts=()):
        self.modules, self.depth, self.items = modules, depth, bytearray()
        self.stamped, self.flags, self.texts = stamped, flags, list(texts)
        self.thread = None
        self.last = None
        self.count = {}
        self.rr = self.users = self.ur = 0

    def _delta(self, d):
        if not self.stamped:
            return 1, b""
        n = 1 if d < 256 else 2 if d < 65536 else 3 if d < 1 << 24 else 4
        return n, d.to_bytes(n, "little")

    def _switch(self, t):
        if t != self.thread:
            self.items.append(0xE0 + t - 1)
            self.thread, self.last = t, "switch"
        self.count[t] = self.count.get(t, 0) + 1

    def call(self, t, pid, d=0, long_form=False):
        self._switch(t)
        n, b = self._delta(d)
        if long_form:
            self.items += bytes([0xF4 + n - 1]) + struct.pack("<H", pid) + b
        elif self.stamped:
            self.items += struct.pack(">H", (n - 1) * 8192 + pid) + b
        else:
            self.items += struct.pack(">H", pid)
        self.last = "call"

    def ret(self, t, d=0):
        self._switch(t)
        n, b = self._delta(d)
        if self.last == "ret":
            self.rr += 1
        self.items += bytes([0xF0 + n - 1]) + b
        self.last = "ret"

    def user(self, t, index, d=0, long_form=False):
        self._switch(t)
        n, b = self._delta(d)
        if self.last == "ret":
            self.ur += 1
        self.users += 1
        if long_form:
            self.items += bytes([0xF8 + n - 1]) + struct.pack("<H", index) + b
        elif self.stamped:
            self.items += struct.pack(">H", 0x8000 + (n - 1) * 4096 + index) + b
        else:
            self.items += struct.pack(">H", 0x8000 + index)
        self.last = "user"

    def marker(self, d):
        n, b = self._delta(d)
        self.items += struct.pack(">H", 0x8000 + (n - 1) * 4096) + b
        self.last = "user"

    def bytes(self):
        procs = bytearray()
        nproc = listing = 0
        for index, path, plist in self.modules:
            e = struct.pack("<HH", index, len(plist)) + b"00/00/0000:00:00" + bytes([0x20 if plist else 0])
            e += struct.pack("<H", len(path)) + path.encode() + b"\0"
            for pid, name in plist:
                e += struct.pack("<HH", pid, len(name)) + name.encode() + b"\0"
            procs += struct.pack("<I", len(e) + 4) + e
            nproc += len(plist)
            listing += bool(plist)
        user = bytearray()
        for text in self.texts:
            user += struct.pack("<H", len(text)) + text.encode() + b"\0"
        info = bytearray(126)
        info[0:16] = b"00/00/0000:00:00"
        struct.pack_into("<7H", info, 16, len(self.modules), listing, nproc, len(self.texts), 0, len(self.count),
                         max(self.count) if self.count else 0)
        struct.pack_into("<16H", info, 30, *self.depth)
        struct.pack_into("<H", info, 62, 0xFFFF if self.stamped else 0)
        struct.pack_into("<II", info, 64, sum(self.count.values()), self.users)
        struct.pack_into("<II", info, 76, self.rr, self.ur)
        head = struct.pack("<IHHH", 0x5019EB1F, 3, 6, self.flags) + bytes(14)
        trace_at = 246
        procs_at = trace_at + len(self.items)
        user_at = procs_at + len(procs)
        end = user_at + len(user)
        d = b""
        for name, off, ln in (("TINFO", 120, 126), ("TRACE", trace_at, len(self.items)),
                              ("TPROCS", procs_at, len(procs)), ("TUSER", user_at, len(user)), ("TDATA", end, 0),
                              ("NOTES", end, 0)):
            d += name.encode().ljust(8, b"\0") + struct.pack("<II", off, ln)
        return head + d + bytes(info) + bytes(self.items) + bytes(procs) + bytes(user)


def crafted(work):
    mods = [(1, "C:\\DIR\\PROG.EXE", [(1, "main"), (2, "f"), (3, "g")]), (2, "/home/x/lib.so", [(4, "h")])]
    # Calls of id 0 (a name the library cannot give) at the bottom, between
    # named frames, with named calls inside them, and in a second thread.
    w = Writer(mods, [6, 4] + [0] * 14)
    w.call(1, 0, 5), w.call(1, 1, 7), w.call(1, 2, 11), w.call(1, 0, 13), w.call(1, 3, 17), w.marker(40)
    w.marker(900), w.ret(1, 19), w.ret(1, 23), w.call(1, 3, 29), w.ret(1, 31), w.ret(1, 37)
    w.call(2, 4, 41), w.call(2, 0, 43), w.call(2, 0, 47), w.ret(2, 53), w.call(2, 4, 59), w.ret(2, 61)
    w.ret(2, 67), w.ret(2, 71), w.call(1, 2, 73), w.call(1, 2, 79), w.ret(1, 83), w.ret(1, 89), w.ret(1, 97)
    w.ret(1, 101), w.ret(1, 103), w.call(1, 0, 107)
    names = os.path.join(work, "names.trc")
    open(names, "wb").write(w.bytes())
    # Thread 1 may go 2 deep by TINFO but goes 5 deep, recursing; thread 3 stays within.
    w = Writer(mods, [2, 0, 3] + [0] * 13)
    w.call(1, 1, 3), w.call(1, 2, 5), w.call(1, 2, 7), w.call(1, 3, 11), w.call(1, 2, 13), w.ret(1, 17)
    w.ret(1, 19), w.ret(1, 23), w.call(1, 3, 29), w.ret(1, 31), w.call(3, 1, 37), w.call(3, 1, 41)
    w.ret(1, 43), w.call(1, 4, 47), w.ret(1, 53), w.ret(3, 59), w.call(3, 4, 61), w.ret(1, 67), w.call(1, 2, 71)
    deep = os.path.join(work, "deep.trc")
    open(deep, "wb").write(w.bytes())
    return [names, deep]


def main():
    tool, decoder_dir, work, traces = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    sys.path.insert(0, decoder_dir)
    import trc_decode
    global trc_events
    import trc_events
    strict = trc_decode.need

    def lenient(cond, what):
        # A crafted trace goes deeper than TINFO says on purpose.
        if not cond and what.startswith("TINFO depth of thread"):
            return
        strict(cond, what)

    trc_decode.need = lenient
    os.makedirs(work, exist_ok=True)
    failed = 0
    for path in traces + crafted(work):
        data = open(path, "rb").read()
        want = expected(trc_decode.decode(data), data)
        run = subprocess.run([tool, path], capture_output=True, text=True)
        got = run.stdout.splitlines()
        if got != want:
            failed += 1
            for i, (a, b) in enumerate(zip(got, want)):
                if a != b:
                    print("%s: line %d: loader %r, reading %r" % (path, i + 1, a, b))
                    break
            else:
                print("%s: loader %d lines, reading %d" % (path, len(got), len(want)))
                print("\n".join(got[len(want):] or want[len(got):]))
        else:
            print("%s: %d lines agree" % (path, len(got)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
