#!/usr/bin/env python3
"""An independent decoder of the link options record.

  link_record.py FILE

prints the decoder's reading of FILE:
  length N
  verdict ok|short|signature|version|offset
and for a readable record "flags B20 B21 B22 TEMPLATES" (hex) and one line
"sN HEX" per slot 0-12 (empty strings as "sN -").
"""
import struct
import sys


def decode(data):
    out = ["length %d" % len(data)]
    if len(data) < 68:
        return out + ["verdict short"]
    if data[0:8] != b"ZEQCLINK":
        return out + ["verdict signature"]
    if data[8:14] not in (b"101001", b"101000"):
        return out + ["verdict version"]
    strings = []
    for slot in range(13):
        (offset,) = struct.unpack_from("<H", data, 36 + 2 * slot)
        if offset == 0 or slot == 6:
            strings.append(b"")
            continue
        start = 68 + offset
        if start >= len(data):
            return out + ["verdict offset"]
        end = data.find(b"\0", start)
        if end < 0:
            return out + ["verdict offset"]
        strings.append(data[start:end])
    (templates,) = struct.unpack_from("<I", data, 24)
    out.append("verdict ok")
    out.append("flags %02x %02x %02x %x" % (data[20], data[21], data[22], templates))
    for slot, s in enumerate(strings):
        out.append("s%d %s" % (slot, s.hex() if s else "-"))
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print("\n".join(decode(f.read())))
