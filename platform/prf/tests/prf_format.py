#!/usr/bin/env python3
"""An independent reader and writer of the profile file format.

  prf_format.py dump FILE     prints one line per key: app <TAB> key <TAB> hex value,
                              after checking that re-writing the parsed file gives
                              back exactly its bytes
  prf_format.py write FILE    reads such lines from stdin and writes the profile

Layout: magic "PRF1", u32 application count; per application u16 name length,
name, u32 key count; per key u16 name length, name, u32 value length, value.
All little-endian; the file ends after the last key.
"""
import struct
import sys


def parse(data):
    if not data:
        return []
    if data[:4] != b"PRF1":
        raise ValueError("bad magic")
    pos = 4

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ValueError("truncated at %d" % pos)
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    apps = []
    (app_count,) = struct.unpack("<I", take(4))
    for _ in range(app_count):
        (n,) = struct.unpack("<H", take(2))
        app = take(n)
        (key_count,) = struct.unpack("<I", take(4))
        keys = []
        for _ in range(key_count):
            (k,) = struct.unpack("<H", take(2))
            key = take(k)
            (v,) = struct.unpack("<I", take(4))
            keys.append((key, take(v)))
        apps.append((app, keys))
    if pos != len(data):
        raise ValueError("trailing bytes")
    return apps


def serialise(apps):
    out = bytearray(b"PRF1")
    out += struct.pack("<I", len(apps))
    for app, keys in apps:
        out += struct.pack("<H", len(app)) + app + struct.pack("<I", len(keys))
        for key, value in keys:
            out += struct.pack("<H", len(key)) + key + struct.pack("<I", len(value)) + value
    return bytes(out)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "dump":
        data = open(path, "rb").read()
        apps = parse(data)
        if serialise(apps) != data:
            print("MISMATCH: re-written bytes differ")
            return 1
        for app, keys in apps:
            for key, value in keys:
                print("%s\t%s\t%s" % (app.decode("latin-1"), key.decode("latin-1"), value.hex()))
        return 0
    apps = []
    for line in sys.stdin.read().splitlines():
        app, key, value = line.split("\t")
        app, key, value = app.encode("latin-1"), key.encode("latin-1"), bytes.fromhex(value)
        for name, keys in apps:
            if name == app:
                keys.append((key, value))
                break
        else:
            apps.append((app, [(key, value)]))
    open(path, "wb").write(serialise(apps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
