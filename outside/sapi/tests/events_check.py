#!/usr/bin/env python3
"""Compares what the trace-reading library gives for each trace with what
the decoder written from the file format alone reads in it.

    events_check.py SAPI_EVENTS DECODER_DIR TRACE...

The expected events come from the decoder's listing, timed as the readers
time them (trc_events beside the decoder).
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
    codes = {"call": 1, "return": 2, "user": 3}
    for kind, thread, ident, t in trc_events.listing_events(lines):
        if kind in codes:
            out.append("%d %d %d %d" % (codes[kind], thread, ident, t))
    out.append("4 0 0 0")
    return out


def main():
    tool, decoder_dir, traces = sys.argv[1], sys.argv[2], sys.argv[3:]
    sys.path.insert(0, decoder_dir)
    import trc_decode
    global trc_events
    import trc_events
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
