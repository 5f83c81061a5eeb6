#!/usr/bin/env python3
"""Reads the compile scenario's project file as dumped (compile.dump) and
checks the record the notebook stored with the independent record decoder,
and the options entry against the option string written out by hand.

  check_compile_dump.py DUMP RECORD_CODEC_DIR
"""
import struct
import sys


def main():
    sys.path.insert(0, sys.argv[2])
    import record_codec as codec
    entries = {}
    for line in open(sys.argv[1], encoding="latin-1").read().splitlines():
        app, key, value = line.split("\t")
        entries[(app, key)] = bytes.fromhex(value)
    rec = entries[("FDL_OPTIONS", "COMPILE::Quillon Compile")]
    header, strings = codec.decode_current(rec)
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: {got!r}, expected {want!r}")

    expect("kind", codec.kind(rec), "current")
    expect("listing on", header[14] >> 7 & 1, 1)
    expect("listing name", strings[3], b"out\\")
    expect("compile only", header[150] & 1, 0)
    expect("source language", header[112] >> 2 & 3, 2)
    expect("left margin", struct.unpack_from("<H", header, 120)[0], 72)
    expect("right margin", struct.unpack_from("<I", header, 124)[0], 65536)
    expect("length", len(rec), 177 + len(b"out\\") + 1)
    # What the rest of the header holds is the defaults'.
    default = codec.default_header()
    for at in range(14, 168):
        if at in (14, 112, 120, 121, 124, 125, 126, 127, 150) or 16 <= at < 34 or at in (38, 39, 40, 41):
            continue
        if 136 <= at < 140 or 146 <= at < 150 or at in (156, 157, 158, 159, 162, 163):
            continue
        expect(f"byte {at}", header[at], default[at])
    # The option string: the separator after the (empty) user options, the
    # forced language, then the listing group with its file and separator.
    entry = entries[("QVRNOPTS", "QVRN::FILE::COMPILE::Quillon Compile")]
    expect("options entry", entry, b'\n /Tdp \n /Fl "out\\" \n\0')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
