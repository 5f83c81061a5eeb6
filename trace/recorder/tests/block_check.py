#!/usr/bin/env python3
"""Reads a trace control block's 448-byte head with struct and checks it
against the settings it was made with.

    block_check.py HEAD_FILE ADDRESS STAMPS WRAP FILEACCESS TRIGGER BUFSIZE DEPTH1,...,DEPTH16

Exits 1 naming the first field that differs. Written from the block's
layout alone, apart from the code that builds the block.
"""
import struct
import sys


def main():
    head = open(sys.argv[1], "rb").read()
    address = int(sys.argv[2], 0)
    stamps, wrap, files, trigger = (sys.argv[i] == "1" for i in range(3, 7))
    size = int(sys.argv[7])
    depths = [int(d) for d in sys.argv[8].split(",")]
    bad = []

    def need(cond, what):
        if not cond:
            bad.append(what)

    need(len(head) == 448, "head length %d" % len(head))
    flags, = struct.unpack_from("<H", head, 0)
    need(flags == (1 if wrap else 0) | (4 if files else 0), "flags %#x" % flags)
    init_error, clock_handle = struct.unpack_from("<I4xI", head, 4)
    need(init_error == 0 and clock_handle == 0, "initError/clockHandle")
    start, limit, write, wrap_point = struct.unpack_from("<4I", head, 32)
    need(start == address + 448, "bufferStart %#x" % start)
    need(limit == start + size * 65536 - 13, "bufferLimit %#x" % limit)
    need(write == start and wrap_point == 0, "writePointer/wrapPoint")
    threads, areas = struct.unpack_from("<2I", head, 76)
    want_threads = max([i + 1 for i, d in enumerate(depths) if d] or [0])
    need(threads == want_threads, "threadCount %d" % threads)
    need(areas == start + size * 65536, "threadAreas %#x" % areas)
    left = struct.unpack_from("<16I", head, 88)
    depth = struct.unpack_from("<16I", head, 152)
    need(list(left) == depths and list(depth) == depths, "depthLeft/callDepth")
    need(head[216:280] == (b"\0" * 64 if trigger else b"\x11" * 64), "triggerState")
    access, = struct.unpack_from("<I", head, 280)
    need(access == (4096 if files else 0), "fileAccessSize %d" % access)

    def text(off):
        return head[off:off + 16]

    def pad(s):
        return s.encode() + b"\0" * (16 - len(s))

    need(text(304) == (pad("$SYLVO") if stamps else b"\0" * 16), "deviceName")
    names = [(320, "QVRNSYLV", "QVRNSYLV"), (336, "INIT_PROSEG", "INIT_PROSEG"),
             (352, "QVRNSYLV_IDT", "QVRNSYLV_ID"), (368, "QVRNSYLV_ID4T", "QVRNSYLV_ID4"),
             (384, "QVRNSYLV_ID44", "QVRNSYLV_ID44"), (400, "QVRNSYLV_ID44T", "QVRNSYLV_ID44"),
             (416, "DEBUGA32", "DEBUGA32"), (432, "DEBUGB32", "DEBUGB32")]
    for off, with_stamps, without in names:
        need(text(off) == pad(with_stamps if stamps else without), "name at %d" % off)
    # Everything KSYLVO does not set stays zero.
    for off, n in ((2, 2), (8, 4), (16, 16), (48, 28), (84, 4), (284, 4), (288, 16)):
        need(head[off:off + n] == b"\0" * n, "bytes %d-%d not zero" % (off, off + n - 1))
    if bad:
        print("; ".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
