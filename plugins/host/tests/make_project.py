#!/usr/bin/env python3
"""Writes a project file from a text description, through the independent
profile writer (platform/prf/tests/prf_format.py).

  make_project.py PRF_FORMAT DESCRIPTION OUTPUT

Each line of DESCRIPTION is APPLICATION <TAB> KEY <TAB> VALUE; the value is
text with the escapes \\n \\t \\\\ \\" \\xhh and gets a NUL at its end unless it
ends with \\- (then it is stored as written, without one). Lines starting
with '#' and blank lines are skipped.
"""
import os
import sys


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        out += {"n": b"\n", "t": b"\t", "\\": b"\\", '"': b'"'}[nxt]
        i += 2
    return bytes(out)


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
    import prf_format as prf
    apps = []
    for line in open(sys.argv[2], encoding="latin-1").read().splitlines():
        if not line or line.startswith("#"):
            continue
        app, key, value = line.split("\t")
        if value.endswith("\\-"):
            data = unescape(value[:-2])
        else:
            data = unescape(value) + b"\0"
        app, key = app.encode("latin-1"), key.encode("latin-1")
        for name, keys in apps:
            if name == app:
                keys.append((key, data))
                break
        else:
            apps.append((app, [(key, data)]))
    open(sys.argv[3], "wb").write(prf.serialise(apps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
