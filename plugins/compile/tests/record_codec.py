#!/usr/bin/env python3
"""An independent decoder and encoder of the compile options record.

  record_codec.py cases DIR

writes crafted records as DIR/NAME.rec with this decoder's reading of each as
DIR/NAME.txt, and encoder cases as DIR/NAME.strings (17 hex lines, string-table
order) with the encoded record as DIR/NAME.expect (hex).

A reading is:
  kind current|older|oldest|bad
  result 0|6716
and, for result 0, "header HEX" (the 176-byte header as converted, with the
run-time pointer at 168 zero), "sN HEX" for the 17 strings in string-table
order and "serialised HEX" (the record written back from them).
"""
import os
import struct
import sys

HEADER = 176
TABLE_FIELDS = [16, 18, 20, 22, 24, 38, 40, 158, 30, 32, 136, 138, 162, 26, 146, 148, 156]
# Serialisation order as string-table indexes: executable, object, asm
# listing, listing, map, intermediate, template, data seg, code seg, user
# options, title, subtitle, version, includes, macro defs, undefs, linker.
SERIAL_ORDER = [0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 5, 6, 7, 13, 14, 15, 16]
QUOTED = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]
LINKER = 16


def default_header():
    h = bytearray(HEADER)
    h[0:8] = b"ZEQCOS2 "
    h[8:14] = b"101002"
    h[14] = 0x20
    h[15] = 0x08
    for f in TABLE_FIELDS:
        struct.pack_into("<H", h, f, 176)
    struct.pack_into("<H", h, 36, 66)
    h[44] = 0x06
    struct.pack_into("<I", h, 108, 65536)
    h[112] = 0x52
    h[113] = 0x04
    struct.pack_into("<H", h, 114, 1)
    struct.pack_into("<I", h, 116, 65536)
    struct.pack_into("<H", h, 120, 1)
    struct.pack_into("<I", h, 124, 65536)
    h[129] = 0x20
    h[150] = 0x17
    struct.pack_into("<H", h, 152, 255)
    struct.pack_into("<I", h, 164, 1)
    return h


def cstring(rec, pos):
    """The NUL-terminated string at pos, or None when it is not wholly inside."""
    if pos >= len(rec):
        return None
    end = rec.find(b"\0", pos)
    return None if end < 0 else bytes(rec[pos:end])


def kind(rec):
    # Every version is at least a current header long; "101000" too.
    if len(rec) < HEADER or rec[0:8] != b"ZEQCOS2 ":
        return "bad"
    return {b"101002": "current", b"101001": "older", b"101000": "oldest"}.get(bytes(rec[8:14]), "bad")


def u16(rec, at):
    return struct.unpack_from("<H", rec, at)[0]


def u32(rec, at):
    return struct.unpack_from("<I", rec, at)[0]


def quoted_ok(text):
    """A pair of quotes around the text is allowed; none inside, no lone
    quote, no line end."""
    if b"\n" in text or b"\r" in text or text == b'"':
        return False
    if text.startswith(b'"'):
        text = text[1:]
    if text.endswith(b'"'):
        text = text[:-1]
    return b'"' not in text


def values_ok(strings):
    return all(quoted_ok(strings[i]) for i in QUOTED) and b'"' not in strings[LINKER]


def decode_current(rec):
    h = bytearray(rec[:HEADER])
    strings = [cstring(rec, u16(rec, f)) for f in TABLE_FIELDS]
    return h, strings


def decode_101001(rec):
    h = default_header()
    for lo, hi in ((14, 41), (44, 139), (140, 149), (152, 155)):
        h[lo:hi + 1] = rec[lo:hi + 1]
    h[150] = (h[150] & 0xF0) | (rec[150] & 0x0F)
    h[44] &= ~0x10 & 0xFF
    fields = list(TABLE_FIELDS)
    fields[12] = 160
    strings = [cstring(rec, u16(rec, f)) for f in fields]
    return h, strings


def bits(value, first, count):
    return (value >> first) & ((1 << count) - 1)


def put(h, at, first, count, value):
    mask = ((1 << count) - 1) << first
    h[at] = (h[at] & ~mask & 0xFF) | ((value << first) & mask)


def decode_101000(rec):
    h = default_header()
    h[14] = rec[14]
    put(h, 15, 0, 1, rec[15] & 1)
    struct.pack_into("<H", h, 28, u16(rec, 30))
    b32 = rec[32]
    h[34] = 0
    put(h, 34, 0, 1, bits(b32, 0, 1))
    put(h, 34, 1, 1, bits(b32, 1, 1))
    put(h, 34, 3, 1, bits(b32, 2, 1))
    put(h, 34, 5, 2, bits(b32, 3, 2))
    put(h, 34, 7, 1, bits(b32, 5, 1))
    put(h, 35, 0, 1, bits(b32, 6, 1))
    put(h, 35, 1, 1, bits(b32, 7, 1))
    struct.pack_into("<H", h, 36, u16(rec, 36))
    put(h, 44, 0, 3, bits(rec[42], 0, 3))
    struct.pack_into("<I", h, 108, u32(rec, 68))
    groups = {8: 60, 9: 62, 10: 46, 12: 54, 13: 64, 17: 58, 18: 48, 19: 52, 20: 50, 24: 56, 25: 66, 27: 64, 28: 62}
    for g, old in groups.items():
        struct.pack_into("<H", h, 46 + 2 * g, u16(rec, old))
    b72 = rec[72]
    put(h, 112, 0, 2, bits(b72, 0, 2))
    put(h, 112, 4, 1, 1 - bits(b72, 2, 1))
    put(h, 112, 5, 1, bits(b72, 3, 1))
    put(h, 112, 6, 1, bits(b72, 4, 1))
    put(h, 112, 7, 1, bits(b72, 5, 1))
    put(h, 113, 0, 1, bits(b72, 6, 1))
    put(h, 113, 1, 2, bits(u16(rec, 72), 7, 2))
    struct.pack_into("<H", h, 114, u16(rec, 76))
    struct.pack_into("<I", h, 116, u16(rec, 78))
    struct.pack_into("<H", h, 120, u16(rec, 80))
    struct.pack_into("<I", h, 124, u32(rec, 82))
    b86, b87 = rec[86], rec[87]
    for n in range(3):
        put(h, 128, n, 1, 1 - bits(b86, n, 1))
    put(h, 128, 3, 2, 1 if b86 & 0x18 else 0)
    put(h, 128, 5, 1, bits(b86, 5, 1))
    put(h, 128, 6, 2, 1 if not b86 & 0x40 else 0)
    put(h, 129, 0, 1, bits(b86, 7, 1))
    put(h, 129, 1, 6, bits(b87, 0, 6))
    put(h, 140, 0, 4, bits(rec[90], 0, 4))
    struct.pack_into("<H", h, 142, u16(rec, 94))
    struct.pack_into("<H", h, 144, u16(rec, 96))
    put(h, 150, 0, 1, 1 - bits(rec[102], 0, 1))
    put(h, 150, 1, 3, bits(rec[102], 1, 3))
    struct.pack_into("<H", h, 152, u16(rec, 106))
    struct.pack_into("<H", h, 154, u16(rec, 108))
    if u16(h, 120) == 0:
        struct.pack_into("<H", h, 120, 1)
    if u16(h, 114) == 0:
        struct.pack_into("<H", h, 114, 1)
    if u32(h, 116) == 0:
        struct.pack_into("<I", h, 116, 65536)
    old = [18, 20, 22, 24, 26, 38, 40, 112, None, None, None, None, None, 28, 98, 100, 110]
    strings = []
    for f in old:
        if f is None or u16(rec, f) == 0:
            strings.append(b"")
        else:
            strings.append(cstring(rec, 114 + u16(rec, f)))
    return h, strings


def encode(header, strings):
    h = bytearray(header)
    area = bytearray(b"\0")
    for i in SERIAL_ORDER:
        s = strings[i]
        pos = 176
        if s:
            pos = 176 + len(area)
            area += s + b"\0"
        struct.pack_into("<H", h, TABLE_FIELDS[i], pos)
    struct.pack_into("<I", h, 168, 0)
    return bytes(h + area)


def reading(rec):
    k = kind(rec)
    lines = ["kind " + k]
    if k == "bad":
        return "\n".join(lines + ["result 6716"]) + "\n"
    h, strings = {"current": decode_current, "older": decode_101001, "oldest": decode_101000}[k](rec)
    if any(s is None for s in strings) or not values_ok(strings):
        return "\n".join(lines + ["result 6716"]) + "\n"
    h[168:172] = b"\0\0\0\0"
    lines.append("result 0")
    lines.append("header " + bytes(h).hex())
    for i, s in enumerate(strings):
        lines.append("s%d %s" % (i, s.hex()))
    lines.append("serialised " + encode(h, strings).hex())
    return "\n".join(lines) + "\n"


def record_with(strings, header=None):
    return encode(header if header is not None else default_header(), strings)


def old_record(version, size=400):
    rec = bytearray(size)
    rec[0:8] = b"ZEQCOS2 "
    rec[8:14] = version
    return rec


def crafted():
    empty = [b""] * 17
    every = [("text%d" % i).encode() * (i + 1) for i in range(17)]
    every[13] = b"inc\n  \ninclude2"
    every[16] = b"/STACK:8192\n/NOE"
    cases = {}
    cases["default"] = record_with(empty)
    cases["all_strings"] = record_with(every)
    h = default_header()
    h[34] = 0xFF
    struct.pack_into("<H", h, 120, 72)
    cases["changed_header"] = record_with(every, h)

    rec = bytearray(record_with(empty))
    cases["short_175"] = bytes(rec[:175])
    cases["header_only_176"] = bytes(rec[:176])
    cases["empty"] = b""
    bad_sig = bytearray(rec)
    bad_sig[0:8] = b"ZEQCOS3 "
    cases["wrong_signature"] = bytes(bad_sig)
    other = bytearray(rec)
    other[8:14] = b"101003"
    cases["other_version"] = bytes(other)

    out_of_range = bytearray(record_with(every))
    struct.pack_into("<H", out_of_range, 26, len(out_of_range))
    cases["offset_at_end"] = bytes(out_of_range)
    far = bytearray(record_with(empty))
    struct.pack_into("<H", far, 40, 0xFFFF)
    cases["offset_far"] = bytes(far)
    no_nul = bytearray(record_with(every))
    cases["string_without_nul"] = bytes(no_nul[:-1])
    into_header = bytearray(record_with(empty))
    struct.pack_into("<H", into_header, 16, 0)
    cases["offset_into_header"] = bytes(into_header)
    shared = bytearray(record_with(every))
    struct.pack_into("<H", shared, 18, u16(shared, 16) + 2)
    cases["shared_tail"] = bytes(shared)

    for name, index, text in (("title_quote", 5, b'a "quoted" title'), ("object_line_feed", 1, b"a.obj\n/Fe x"),
                              ("object_quoted", 1, b'"out dir\\a.obj"'), ("title_quoted", 5, b'"a title"'),
                              ("object_opening_quote", 1, b'"a.obj'), ("object_lone_quote", 1, b'"'),
                              ("version_return", 7, b"1.0\r"),
                              ("linker_quote", 16, b'/OUT:"x"'), ("linker_line_feed", 16, b"/A\n/B"),
                              ("user_options_quote", 12, b'/D"X"'), ("macro_quote", 14, b'X="1"')):
        strings = list(empty)
        strings[index] = text
        cases[name] = record_with(strings)

    r1 = old_record(b"101001")
    src = bytearray(default_header())
    for at in range(14, 176):
        r1[at] = (at * 37 + 11) & 0xFF
    r1[44] |= 0x10
    r1[150] = 0xE5
    area = b"\0exe.exe\0user /Q opts\0"
    r1[176:176 + len(area)] = area
    for f in TABLE_FIELDS:
        struct.pack_into("<H", r1, f, 176)
    struct.pack_into("<H", r1, 160, 176 + 1 + 8)
    struct.pack_into("<H", r1, 16, 177)
    cases["v101001"] = bytes(r1)
    r1b = bytearray(r1)
    struct.pack_into("<H", r1b, 160, 900)
    cases["v101001_offset_out"] = bytes(r1b)

    r0 = old_record(b"101000")
    for at in range(14, 114):
        r0[at] = (at * 53 + 7) & 0xFF
    for at in (18, 20, 22, 24, 26, 38, 40, 112, 28, 98, 100, 110):
        struct.pack_into("<H", r0, at, 0)
    struct.pack_into("<H", r0, 76, 0)   # left sequence column 0
    struct.pack_into("<H", r0, 78, 0)   # right sequence column 0
    struct.pack_into("<H", r0, 80, 0)   # left margin 0
    strings = b"prog.exe\0listing title\0/I1\n/I2\0"
    r0[120:120 + len(strings)] = strings
    struct.pack_into("<H", r0, 18, 6)
    struct.pack_into("<H", r0, 38, 6 + 9)
    struct.pack_into("<H", r0, 28, 6 + 9 + 14)
    cases["v101000"] = bytes(r0)
    r0b = bytearray(r0)
    struct.pack_into("<H", r0b, 110, len(r0b) - 114)
    cases["v101000_offset_out"] = bytes(r0b)
    r0c = bytearray(r0)
    r0c[72] = 0xFF
    r0c[73] = 0x01
    r0c[86] = 0x5A
    r0c[102] = 0x0E
    cases["v101000_bits"] = bytes(r0c)
    # Shorter than a current header: refused like any other version.
    cases["v101000_short"] = bytes(r0[:150])
    cases["v101000_175"] = bytes(r0[:175])
    cases["v101000_176"] = bytes(r0[:176])
    cases["v101000_header_only"] = bytes(r0[:114])
    cases["v101000_cut_header"] = bytes(r0[:113])
    r0d = bytearray(r0[:114])
    for at in (18, 20, 22, 24, 26, 38, 40, 112, 28, 98, 100, 110):
        struct.pack_into("<H", r0d, at, 0)
    cases["v101000_no_strings"] = bytes(r0d)
    return cases


def encoder_cases():
    empty = [b""] * 17
    one = list(empty)
    one[7] = b"1.0"
    every = [bytes([0x41 + i]) * (i + 3) for i in range(17)]
    dbcs = list(empty)
    dbcs[0] = b"\x81\x5c\\dir\\a.exe"
    return {"enc_empty": empty, "enc_version": one, "enc_every": every, "enc_dbcs": dbcs}


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "cases":
        sys.exit(__doc__)
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, rec in crafted().items():
        with open(os.path.join(out, name + ".rec"), "wb") as f:
            f.write(rec)
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write(reading(bytearray(rec)))
    for name, strings in encoder_cases().items():
        with open(os.path.join(out, name + ".strings"), "w") as f:
            f.write("".join(s.hex() + "\n" for s in strings))
        with open(os.path.join(out, name + ".expect"), "w") as f:
            f.write(encode(default_header(), strings).hex() + "\n")


if __name__ == "__main__":
    main()
