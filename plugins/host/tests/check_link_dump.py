#!/usr/bin/env python3
"""Reads the link scenario's project file as dumped (link.dump) and checks
the record the link notebook stored with the independent link record
decoder.

  check_link_dump.py DUMP LINK_TESTS_DIR
"""
import sys


def main():
    sys.path.insert(0, sys.argv[2])
    import link_record
    entries = {}
    for line in open(sys.argv[1], encoding="latin-1").read().splitlines():
        app, key, value = line.split("\t")
        entries[(app, key)] = bytes.fromhex(value)
    reading = link_record.decode(entries[("FDL_OPTIONS", "LINK::Quillon Link")])
    want = [
        "length 104", "verdict ok", "flags 42 51 00 1",
        "s0 -", "s1 -", "s2 -", "s3 " + b"0x4000".hex(), "s4 -", "s5 -", "s6 -", "s7 " + b"%o".hex(),
        "s8 -", "s9 -", "s10 -", "s11 " + b"COMPILE::Quillon Compile".hex(), "s12 -",
    ]
    if reading != want:
        print("decoded:\n" + "\n".join(reading))
        return 1
    # The empty record is 69 bytes: the header and the empty string.
    empty = bytearray(entries[("FDL_OPTIONS", "LINK::Quillon Link")][:68]) + b"\0"
    empty[36:62] = bytes(26)
    if link_record.decode(bytes(empty))[:2] != ["length 69", "verdict ok"]:
        print("the empty record does not decode")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
