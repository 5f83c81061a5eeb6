#!/usr/bin/env python3
"""Compares what the trace-reading library gives for each trace with what
the decoder written from the file format alone reads in it.

    events_check.py SAPI_EVENTS DECODER_DIR TRACE...

The expected events come from the decoder's listing: thread switches set the
thread; a time marker's time is added to the next event (modulo 2**32) and
the marker right after a kept one (a drain's pause) is dropped.
"""
import struct
import subprocess
import sys


def expected(decode, path):
    data = open(path, "rb").read()
    flags = struct.unpack_from("<H", data, 8)[0]
    lines = decode(data)
    events = struct.unpack_from("<I", data, 120 + 64)[0]
    out = ["open events %d wrapped %d over-one-hour %d" % (events, flags & 1, flags >> 1 & 1)]
    module = None
    procs = []
    for line in lines:
        w = line.split()
        if w[0] == "module":
            module = int(w[1])
        elif w[0] == "proc":
            procs.append((int(w[1]), module, line.split(None, 2)[2] if len(w) > 2 else ""))
    out += ["proc %d module %d %s" % p for p in sorted(procs)]
    thread, pending, last_marker = 0, 0, False
    for line in lines:
        w = line.split()
        if len(w) < 2 or not w[0].isdigit():
            continue
        kind = w[1]
        d = int(w[-1][1:]) if w[-1].startswith("+") else 0
        if kind == "switch":
            thread = int(w[2])
            continue
        if kind == "marker":
            if last_marker:
                last_marker = False
            else:
                pending = (pending + d) & 0xFFFFFFFF
                last_marker = True
            continue
        last_marker = False
        t = (pending + d) & 0xFFFFFFFF
        pending = 0
        if kind == "call":
            out.append("1 %d %s %d" % (thread, w[2], t))
        elif kind == "return":
            out.append("2 %d 0 %d" % (thread, t))
        elif kind == "user":
            out.append("3 %d %s %d" % (thread, w[2], t))
    out.append("4 0 0 0")
    return out


def main():
    tool, decoder_dir, traces = sys.argv[1], sys.argv[2], sys.argv[3:]
    sys.path.insert(0, decoder_dir)
    import trc_decode
    failed = 0
    for path in traces:
        want = expected(trc_decode.decode, path)
        got = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout.splitlines()
        if got != want:
            failed += 1
            for i, (a, b) in enumerate(zip(got, want)):
                if a != b:
                    print("%s: line %d: library %r, decoder %r" % (path, i + 1, a, b))
                    break
            else:
                print("%s: library %d lines, decoder %d" % (path, len(got), len(want)))
        else:
            print("%s: %d lines agree" % (path, len(got)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
