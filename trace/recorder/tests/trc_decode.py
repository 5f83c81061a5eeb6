#!/usr/bin/env python3
"""Decodes a trace file (.TRC) and prints a listing of everything in it.

    trc_decode.py FILE [--mask-paths]

Accounts for every byte: the header and the directory, each section exactly
its length, every item of the event stream, every module and procedure,
every text. The TINFO counts are recomputed from the stream and compared.
Exits 1 naming the first inconsistency. Written from the file format alone;
it shares nothing with the writer. --mask-paths prints module paths by
their base name only.
"""
import struct
import sys


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


class Cursor:
    def __init__(self, data, start, end, name):
        self.d, self.at, self.end, self.name = data, start, end, name

    def take(self, n):
        need(self.at + n <= self.end, "%s: %d bytes past its end at %d" % (self.name, n, self.at))
        b = self.d[self.at:self.at + n]
        self.at += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def left(self):
        return self.end - self.at


def decode(data, mask_paths=False):
    lines = []
    need(len(data) >= 246, "file shorter than its head")
    magic, version, count, flags = struct.unpack_from("<IHHH", data, 0)
    need(magic == 0x5019EB1F, "magic %#x" % magic)
    need(version == 3 and count == 6, "version %d, %d sections" % (version, count))
    need(data[10:24] == b"\0" * 14, "header padding not zero")
    need(flags & ~3 == 0, "header flags %#x" % flags)
    lines.append("header flags %#06x%s%s" % (flags, " wrapped" if flags & 1 else "", " over-one-hour" if flags & 2 else ""))
    sections = {}
    want_names = ["TINFO", "TRACE", "TPROCS", "TUSER", "TDATA", "NOTES"]
    for i, want in enumerate(want_names):
        raw, off, ln = struct.unpack_from("<8sII", data, 24 + 16 * i)
        name = raw.rstrip(b"\0").decode("latin-1")
        need(name == want and raw[len(name):] == b"\0" * (8 - len(name)), "section %d named %r" % (i, raw))
        sections[name] = (off, ln)
    # The sections follow one another and end the file.
    need(sections["TINFO"] == (120, 126), "TINFO at %r" % (sections["TINFO"],))
    at = 120
    for name in want_names:
        off, ln = sections[name]
        need(off == at, "%s at %d, expected %d" % (name, off, at))
        at = off + ln
    need(sections["TDATA"][1] == 0 and sections["NOTES"][1] == 0, "TDATA/NOTES not empty")
    need(at == len(data), "sections end at %d, the file at %d" % (at, len(data)))

    t = Cursor(data, 120, 246, "TINFO")
    date = t.take(16).decode("latin-1")
    need(len(date) == 16 and date[2] == "/" and date[5] == "/" and date[10] == ":" and date[13] == ":", "date %r" % date)
    modules, listing_modules, procedures, texts, zero24, threads, top = (t.u16() for _ in range(7))
    depths = [t.u16() for _ in range(16)]
    stamped = t.u16()
    need(stamped in (0, 0xFFFF), "stamp flag %#x" % stamped)
    stamped = stamped == 0xFFFF
    events, users, markers, ret_ret, user_ret, first_call, last_time, total_time, overhead, stood, high = \
        (t.u32() for _ in range(11))
    zero108 = t.u32()
    o = [t.u16() for _ in range(7)]
    need(zero24 == 0 and zero108 == 0 and o[4] == 0 and o[6] == 0, "TINFO zero fields")
    need(o[0] == o[2] and o[1] == o[3], "overheads repeated")
    if not stamped:
        need((first_call, last_time, total_time, overhead, stood, high) == (0,) * 6, "times in an unstamped trace")
    lines.append("info stamped %s date-form ok modules %d listing %d procedures %d texts %d" %
                 ("yes" if stamped else "no", modules, listing_modules, procedures, texts))
    lines.append("info first-call %d last %d total %d overhead %d stood %d high %d overheads %d %d %d" %
                 (first_call, last_time, total_time, overhead, stood, high, o[0], o[1], o[5]))

    # TRACE
    off, ln = sections["TRACE"]
    c = Cursor(data, off, off + ln, "TRACE")
    thread = None
    last = None  # "switch", "call", "ret", "user"
    count = {}
    depth = {}
    greatest = {}
    n_users = n_markers = n_rr = n_ur = 0
    ids_seen = set()
    indexes_seen = set()
    long_open = []  # positions of long-form calls (DosOpen patches land there)

    def delta(l):
        return int.from_bytes(c.take(l), "little")

    while c.left():
        pos = c.at - off
        b = c.u8()
        if 0xE0 <= b <= 0xEF:
            thread = b - 0xE0 + 1
            lines.append("%6d switch %d" % (pos, thread))
            last = "switch"
            continue
        need(thread is not None, "TRACE: an item before the first thread switch at %d" % pos)
        need(not (0xC0 <= b <= 0xDF) and not (0xFC <= b), "TRACE: first byte %#x at %d" % (b, pos))
        if b < 0x80 or 0xF4 <= b <= 0xF7:
            if b < 0x80:
                w = b << 8 | c.u8()
                if stamped:
                    l, pid = (w >> 13) + 1, w & 0x1FFF
                else:
                    l, pid = 0, w
            else:
                l = (b - 0xF4) + 1 if stamped else 0
                need(stamped or b == 0xF4, "TRACE: %#x unstamped" % b)
                pid = c.u16()
                long_open.append(pid)
            d = delta(l) if stamped else None
            ids_seen.add(pid)
            depth[thread] = depth.get(thread, 0) + 1
            greatest[thread] = max(greatest.get(thread, 0), depth[thread])
            count[thread] = count.get(thread, 0) + 1
            lines.append("%6d call %d%s%s" % (pos, pid, " long" if b >= 0xF4 else "", "" if d is None else " +%d" % d))
            last = "call"
        elif 0xF0 <= b <= 0xF3:
            need(stamped or b == 0xF0, "TRACE: %#x unstamped" % b)
            d = delta(b - 0xF0 + 1) if stamped else None
            if last == "ret":
                n_rr += 1
            depth[thread] = max(depth.get(thread, 0) - 1, 0)
            count[thread] = count.get(thread, 0) + 1
            lines.append("%6d return%s" % (pos, "" if d is None else " +%d" % d))
            last = "ret"
        else:
            if b < 0xC0:
                w = b << 8 | c.u8()
                if stamped:
                    l, index = ((w - 0x8000) >> 12) + 1, w & 0xFFF
                else:
                    l, index = 0, w - 0x8000
            else:
                need(stamped or b == 0xF8, "TRACE: %#x unstamped" % b)
                l = (b - 0xF8) + 1 if stamped else 0
                index = c.u16()
            d = delta(l) if stamped else None
            if index == 0:
                need(stamped, "TRACE: a time marker unstamped")
                n_markers += 1
                lines.append("%6d marker +%d" % (pos, d))
            else:
                if last == "ret":
                    n_ur += 1
                n_users += 1
                indexes_seen.add(index)
                count[thread] = count.get(thread, 0) + 1
                lines.append("%6d user %d%s" % (pos, index, "" if d is None else " +%d" % d))
            last = "user"
    total = sum(count.values())
    need(events == total, "TINFO events %d, the stream has %d" % (events, total))
    need(users == n_users, "TINFO user events %d, the stream has %d" % (users, n_users))
    need(ret_ret == n_rr, "TINFO returns after a return %d, the stream has %d" % (ret_ret, n_rr))
    need(user_ret == n_ur, "TINFO user events after a return %d, the stream has %d" % (user_ret, n_ur))
    need(threads == len(count), "TINFO threads %d, the stream has %d" % (threads, len(count)))
    need(top == (max(count) if count else 0), "TINFO highest thread %d" % top)
    if stamped:
        need(markers <= n_markers, "TINFO drain markers %d, the stream has %d markers" % (markers, n_markers))
    for th in range(1, 17):
        need(depths[th - 1] >= greatest.get(th, 0), "TINFO depth of thread %d below the stream's" % th)
        need(depths[th - 1] == 0 or th in count, "TINFO depth of a thread without events")
    lines.append("trace events %d users %d markers %d threads %d depths %s" %
                 (total, n_users, n_markers, len(count), ",".join(str(d) for d in depths if d)))

    # TPROCS
    off, ln = sections["TPROCS"]
    p = Cursor(data, off, off + ln, "TPROCS")
    n_mod = n_listing = n_proc = 0
    listed_ids = set()
    while p.left():
        start = p.at
        length = p.u32()
        need(length >= 28 and start + length <= off + ln, "TPROCS: entry length %d" % length)
        e = Cursor(data, start + 4, start + length, "TPROCS entry")
        index, procs = e.u16(), e.u16()
        mdate = e.take(16).decode("latin-1")
        mflags = e.u8()
        need(mflags & ~0xB0 == 0, "TPROCS: module flags %#x" % mflags)
        nlen = e.u16()
        name = e.take(nlen).decode("latin-1")
        need(e.u8() == 0, "TPROCS: module name not NUL-ended")
        need(bool(mflags & 0x20) == (procs > 0), "TPROCS: flag 0x20 and %d procedures" % procs)
        shown = name.replace("\\", "/").rsplit("/", 1)[-1] if mask_paths else name
        lines.append("module %d %s flags %#04x date %s procedures %d" % (index, shown, mflags,
                                                                       "masked" if mask_paths else mdate, procs))
        for _ in range(procs):
            pid = e.u16()
            plen = e.u16()
            pname = e.take(plen).decode("latin-1")
            need(e.u8() == 0, "TPROCS: procedure name not NUL-ended")
            need(pid not in listed_ids and pid != 0, "TPROCS: procedure id %d twice or 0" % pid)
            listed_ids.add(pid)
            lines.append("  proc %d %s" % (pid, pname))
        need(e.left() == 0, "TPROCS: %d bytes after the procedures of %s" % (e.left(), name))
        p.at = start + length
        n_mod += 1
        n_listing += procs > 0
        n_proc += procs
    need(modules == n_mod and listing_modules == n_listing and procedures == n_proc,
         "TINFO module counts %d %d %d, TPROCS %d %d %d" % (modules, listing_modules, procedures, n_mod, n_listing, n_proc))
    need(ids_seen - {0} <= listed_ids, "TRACE calls ids %s not in TPROCS" % sorted(ids_seen - {0} - listed_ids))

    # TUSER
    off, ln = sections["TUSER"]
    u = Cursor(data, off, off + ln, "TUSER")
    n_text = 0
    while u.left():
        tl = u.u16()
        text = u.take(tl)
        need(u.u8() == 0, "TUSER: text not NUL-ended")
        need(all(32 <= ch <= 126 for ch in text) and 0 < tl <= 255, "TUSER: text %r" % text)
        n_text += 1
        lines.append("text %d %s" % (n_text, text.decode("latin-1")))
    need(texts == n_text, "TINFO texts %d, TUSER %d" % (texts, n_text))
    need(all(1 <= i <= n_text for i in indexes_seen), "TRACE user index beyond TUSER")
    return lines


def main():
    try:
        data = open(sys.argv[1], "rb").read()
        for line in decode(data, "--mask-paths" in sys.argv[2:]):
            print(line)
    except (Bad, struct.error) as e:
        print("trc_decode: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
