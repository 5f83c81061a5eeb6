#!/usr/bin/env python3
"""Reads a host 1.1 project file of the 0xFFFE layout on its own and prints
its parts: one line per string ("s1".."s5" TAB text), then one line per block
in file order ("b1".."b6" TAB length TAB hex of the first 8 bytes). Exits 1
with a message when the file is not of that layout or does not end after the
sixth block."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    if len(data) < 2 or struct.unpack_from("<H", data)[0] != 0xFFFE:
        sys.exit("not a 0xFFFE project file")
    pos = 2
    for i in range(5):
        end = data.find(b"\0", pos)
        if end < 0:
            sys.exit("string %d has no end" % (i + 1))
        print("s%d\t%s" % (i + 1, data[pos:end].decode("latin-1")))
        pos = end + 1
    for i in range(6):
        if pos + 2 > len(data):
            sys.exit("block %d has no length" % (i + 1))
        (n,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if pos + n > len(data):
            sys.exit("block %d is cut" % (i + 1))
        print("b%d\t%d\t%s" % (i + 1, n, data[pos:pos + min(n, 8)].hex()))
        pos += n
    if pos != len(data):
        sys.exit("%d bytes after the last block" % (len(data) - pos))


main(sys.argv[1])
