#!/usr/bin/env python3
"""Reads KSYLVO's trace settings from a private profile, apart from the C++
code.

  options_read.py PRF_FORMAT_DIR PROFILE APPLICATION

prints the application's "OPTIONS" entry, 152 bytes little-endian without
padding: window x y cx cy (4 x int16), time stamps (int32), buffer size
(uint16), wrap (uint32), file access (uint32), timeout (uint16), 16 call
depths (int32) and the 64-character trace file name up to its NUL; or
"no OPTIONS entry", or "OPTIONS of N bytes".
"""
import struct
import sys


def main():
    sys.path.insert(0, sys.argv[1])
    import prf_format
    apps = prf_format.parse(open(sys.argv[2], "rb").read())
    for app, keys in apps:
        if app.decode("latin-1") != sys.argv[3]:
            continue
        for key, value in keys:
            if key != b"OPTIONS":
                continue
            if len(value) != 152:
                print("OPTIONS of %d bytes" % len(value))
                return 0
            x, y, cx, cy, stamps, size, wrap, files, timeout = struct.unpack_from("<4hiHIIH", value, 0)
            depths = struct.unpack_from("<16i", value, 24)
            name = value[88:152].split(b"\0", 1)[0].decode("latin-1")
            print("window %d %d %d %d" % (x, y, cx, cy))
            print("stamps %d buffer %d wrap %d files %d timeout %d" % (stamps, size, wrap, files, timeout))
            print("depths " + ",".join(str(d) for d in depths))
            print("name " + name)
            return 0
    print("no OPTIONS entry")
    return 0


if __name__ == "__main__":
    sys.exit(main())
