#!/usr/bin/env python3
"""Reads the outline's marks from a private profile, apart from the C++ code.

  marks_read.py PRF_FORMAT_DIR PROFILE APPLICATION

prints one line per record of the application's "PROGRAM" entry:
  <level> <bits in hex> <name>
or "no PROGRAM entry". The entry is a sequence of records without header:
a level byte (1 executable, 2 object file, 3 function), a byte of mark bits
(0x80 disabled, 0x10 trigger), a little-endian 16-bit name length and the
name. Anything else in the entry is reported as an error.
"""
import sys


def records(value):
    out = []
    pos = 0
    while pos < len(value):
        if len(value) - pos < 4:
            raise ValueError("short record head at %d" % pos)
        level, bits = value[pos], value[pos + 1]
        length = value[pos + 2] | (value[pos + 3] << 8)
        if level not in (1, 2, 3):
            raise ValueError("level %d at %d" % (level, pos))
        if bits & ~0x90:
            raise ValueError("bits %02x at %d" % (bits, pos))
        if pos + 4 + length > len(value):
            raise ValueError("name past the end at %d" % pos)
        out.append((level, bits, value[pos + 4:pos + 4 + length].decode("latin-1")))
        pos += 4 + length
    return out


def main():
    sys.path.insert(0, sys.argv[1])
    import prf_format
    apps = prf_format.parse(open(sys.argv[2], "rb").read())
    for app, keys in apps:
        if app.decode("latin-1") != sys.argv[3]:
            continue
        for key, value in keys:
            if key == b"PROGRAM":
                for level, bits, name in records(value):
                    print("%d %02x %s" % (level, bits, name))
                return 0
    print("no PROGRAM entry")
    return 0


if __name__ == "__main__":
    sys.exit(main())
