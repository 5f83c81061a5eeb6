#!/usr/bin/env python3
"""A reader and checker of 16- and 32-bit OMF object modules, written from the
public description of the format and independent of KQ's writer.

    omf_reader.py check FILE [--allow-unreferenced] [--max-contents N]
                             (N: data bytes of a data record, else contents)
    omf_reader.py dump FILE
    omf_reader.py debug FILE     (the $$TYPES and $$SYMBOLS records, walked)
    omf_reader.py serve [--max-contents N]
                             (one file name a line on stdin; for each a line
                             "ok" or its first fault: `check`, and the walk
                             of the debug segments when the module has them)

`check` exits 0 when the module is sound, else prints the first fault and
exits 1. Checks: record framing (length, checksum byte 0 or a true sum),
index encodings and their ranges (names, segments, groups, externals, types
are not checked), record order (THEADR first, MODEND last, every index
defined before use), FIXUPP threads and subrecords (each after a data record,
the field inside that record, targets and frames resolvable), LEDATA and
LIDATA inside their SEGDEF lengths with no byte written twice, COMDAT
continuations, COMDEF length forms, weak-external pairs, IMPDEF and EXPDEF
comments (decoded into `imports` and `exports`), every EXTDEF
referenced by some fix-up or weak pair (unless --allow-unreferenced), and
in code segments every fix-up inside one field of its instruction (the
instructions decoded by x86_fields.py).
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x86_fields  # noqa: E402


class OmfError(Exception):
    pass


LOCATION_SIZE = {0: 1, 1: 2, 2: 2, 3: 4, 4: 1, 5: 2, 9: 4, 11: 6, 13: 4}
DATA_RECORDS = (0xA0, 0xA1, 0xA2, 0xA3, 0xC2, 0xC3)


class Cursor:
    def __init__(self, data, where):
        self.data, self.pos, self.where = data, 0, where

    def left(self):
        return len(self.data) - self.pos

    def need(self, n, what):
        if self.pos + n > len(self.data):
            raise OmfError(f"{self.where}: {what} runs past the record")

    def u8(self, what="byte"):
        self.need(1, what)
        self.pos += 1
        return self.data[self.pos - 1]

    def uint(self, n, what="number"):
        self.need(n, what)
        v = int.from_bytes(self.data[self.pos:self.pos + n], "little")
        self.pos += n
        return v

    def index(self, what="index"):
        first = self.u8(what)
        if first & 0x80:
            return ((first & 0x7F) << 8) | self.u8(what)
        return first

    def name(self, what="name"):
        n = self.u8(what + " length")
        self.need(n, what)
        self.pos += n
        return bytes(self.data[self.pos - n:self.pos]).decode("latin-1")

    def raw(self, n, what="bytes"):
        self.need(n, what)
        self.pos += n
        return bytes(self.data[self.pos - n:self.pos])


def communal_length(c):
    first = c.u8("communal length")
    if first < 0x80:
        return first
    widths = {0x81: 2, 0x84: 3, 0x88: 4}
    if first not in widths:
        raise OmfError(f"{c.where}: communal length form {first:02X} is not 81, 84 or 88")
    return c.uint(widths[first], "communal length")


def expand_iterated(c, wide):
    """Length of one LIDATA block (recursively)."""
    repeat = c.uint(4 if wide else 2, "repeat count")
    blocks = c.uint(2, "block count")
    if blocks == 0:
        n = c.u8("content length")
        c.raw(n, "content")
        return repeat * n
    return repeat * sum(expand_iterated(c, wide) for _ in range(blocks))


class Module:
    def __init__(self):
        self.records = []        # (type, contents)
        self.lnames = [None]
        self.segments = [None]   # dicts: name, class, length, acbp
        self.groups = [None]
        self.externals = [None]  # dicts: name, kind ('extdef', 'comdef'), size
        self.publics = []
        self.comdats = []
        self.data = []           # dicts: segment, offset, bytes, iterated
        self.fixups = []
        self.linnums = []        # dicts: segment, bytes (after the base)
        self.weak = []
        self.comments = []
        self.imports = []        # IMPDEF: internal, module, entry or ordinal
        self.exports = []        # EXPDEF: exported, internal, ordinal, flags
        self.modend = None
        self.theadr = None
        self.referenced = set()
        self.covered = {}        # segment -> set of written offsets

    def to_json(self):
        return {
            "theadr": self.theadr, "lnames": self.lnames[1:], "segments": self.segments[1:],
            "groups": self.groups[1:], "externals": self.externals[1:], "publics": self.publics,
            "comdats": self.comdats, "data": [dict(d, bytes=d["bytes"].hex()) for d in self.data],
            "fixups": self.fixups, "weak": self.weak, "comments": self.comments,
            "imports": self.imports, "exports": self.exports,
            "modend": self.modend, "record_types": [f"{t:02X}" for t, _ in self.records],
        }


def read(blob, max_contents=None, allow_unreferenced=False):
    m = Module()
    pos = 0
    # (number of the record it follows or is, data length, kind, number of
    # the data record) of the last data record
    last_data = None
    threads = {"frame": {}, "target": {}}
    seen_modend = False
    while pos < len(blob):
        if seen_modend:
            raise OmfError(f"offset {pos}: a record follows MODEND")
        if pos + 3 > len(blob):
            raise OmfError(f"offset {pos}: truncated record header")
        rtype = blob[pos]
        length = int.from_bytes(blob[pos + 1:pos + 3], "little")
        if length < 1 or pos + 3 + length > len(blob):
            raise OmfError(f"offset {pos}: record {rtype:02X} length {length} runs past the file")
        contents = blob[pos + 3:pos + 2 + length]
        check = blob[pos + 2 + length]
        if check != 0 and sum(blob[pos:pos + 3 + length]) & 0xFF != 0:
            raise OmfError(f"offset {pos}: record {rtype:02X} has a wrong checksum")
        if max_contents is not None:
            # A data record's limit is on its data bytes (after the segment
            # index and offset), every other record's on its contents.
            size, what = len(contents), "bytes of contents"
            if rtype in (0xA0, 0xA1, 0xA2, 0xA3) and contents:
                size -= (2 if contents[0] & 0x80 else 1) + (4 if rtype & 1 else 2)
                what = "data bytes"
            if size > max_contents:
                raise OmfError(f"offset {pos}: record {rtype:02X} holds {size} {what}")
        where = f"record {len(m.records)} ({rtype:02X} at offset {pos})"
        if not m.records and rtype not in (0x80, 0x82):
            raise OmfError(f"{where}: the module does not begin with THEADR")
        m.records.append((rtype, contents))
        c = Cursor(contents, where)
        wide = rtype & 1
        is_data = False

        def seg_index(what):
            i = c.index(what)
            if i == 0 or i >= len(m.segments):
                raise OmfError(f"{where}: {what} {i} is not a defined segment")
            return i

        def group_index(what, zero_ok=True):
            i = c.index(what)
            if (i == 0 and not zero_ok) or i >= len(m.groups):
                raise OmfError(f"{where}: {what} {i} is not a defined group")
            return i

        def ext_index(what):
            i = c.index(what)
            if i == 0 or i >= len(m.externals):
                raise OmfError(f"{where}: {what} {i} is not a defined external")
            m.referenced.add(i)
            return i

        def name_index(what):
            i = c.index(what)
            if i == 0 or i >= len(m.lnames):
                raise OmfError(f"{where}: {what} {i} is not a defined name")
            return i

        def cover(segment, offset, count):
            seg = m.segments[segment]
            if offset + count > seg["length"]:
                raise OmfError(f"{where}: data {offset}..{offset + count} pass the length {seg['length']} of segment {segment}")
            written = m.covered.setdefault(segment, set())
            for b in range(offset, offset + count):
                if b in written:
                    raise OmfError(f"{where}: byte {b} of segment {segment} is written twice")
                written.add(b)

        if rtype in (0x80, 0x82):
            m.theadr = c.name("module name")
        elif rtype == 0x88:
            ctype, cclass = c.u8("comment type"), c.u8("comment class")
            text = c.raw(c.left())
            m.comments.append({"type": ctype, "class": cclass, "text": text.hex()})
            if cclass == 0xA8:
                wc = Cursor(text, where)
                while wc.left():
                    pair = []
                    for what in ("weak external", "default external"):
                        i = wc.index(what)
                        if i == 0 or i >= len(m.externals):
                            raise OmfError(f"{where}: {what} {i} is not a defined external")
                        m.referenced.add(i)
                        pair.append(i)
                    m.weak.append(pair)
            elif cclass == 0xA0 and text[:1] in (b"\x01", b"\x02"):
                ec = Cursor(text, where)
                subtype = ec.u8("subtype")
                if subtype == 1:
                    by_ordinal = ec.u8("ordinal flag")
                    imp = {"internal": ec.name("internal name"), "module": ec.name("module name")}
                    if by_ordinal:
                        imp["ordinal"] = ec.uint(2, "ordinal")
                    else:
                        imp["entry"] = ec.name("entry name")
                    m.imports.append(imp)
                else:
                    flags = ec.u8("export flags")
                    exp = {"exported": ec.name("exported name"), "internal": ec.name("internal name"),
                           "flags": flags & 0x7F}
                    if flags & 0x80:
                        exp["ordinal"] = ec.uint(2, "ordinal")
                    m.exports.append(exp)
                if ec.left():
                    raise OmfError(f"{where}: {ec.left()} bytes after the {'IMPDEF' if subtype == 1 else 'EXPDEF'}")
        elif rtype == 0x96:
            while c.left():
                m.lnames.append(c.name())
        elif rtype in (0x98, 0x99):
            acbp = c.u8("ACBP")
            if acbp >> 5 == 0:
                c.uint(3, "frame number")
            seg_length = c.uint(4 if wide else 2, "segment length")
            if acbp & 2:
                seg_length = 1 << (32 if wide else 16)
            name, cls, ovl = name_index("segment name"), name_index("class name"), c.index("overlay")
            m.segments.append({"name": m.lnames[name], "class": m.lnames[cls], "length": seg_length,
                               "acbp": acbp, "overlay": ovl})
        elif rtype == 0x9A:
            name = name_index("group name")
            members = []
            while c.left():
                if c.u8("group component") != 0xFF:
                    raise OmfError(f"{where}: group component type is not FF")
                members.append(seg_index("group member"))
            m.groups.append({"name": m.lnames[name], "segments": members})
        elif rtype in (0x90, 0x91, 0xB6, 0xB7):
            group = group_index("base group")
            segment = c.index("base segment")
            if segment >= len(m.segments):
                raise OmfError(f"{where}: base segment {segment} is not defined")
            if segment == 0:
                c.uint(2, "base frame")
            while c.left():
                name = c.name("public name")
                offset = c.uint(4 if wide else 2, "public offset")
                c.index("type index")
                if segment and offset > m.segments[segment]["length"]:
                    raise OmfError(f"{where}: public {name} lies beyond its segment")
                m.publics.append({"name": name, "group": group, "segment": segment, "offset": offset})
        elif rtype in (0x8C, 0xB4):
            while c.left():
                m.externals.append({"name": c.name("external name"), "kind": "extdef"})
                c.index("type index")
        elif rtype == 0xB0:
            while c.left():
                name = c.name("communal name")
                c.index("type index")
                dtype = c.u8("data type")
                if dtype == 0x61:
                    size = communal_length(c) * communal_length(c)
                elif dtype == 0x62 or 1 <= dtype <= 0x5F:
                    size = communal_length(c)
                else:
                    raise OmfError(f"{where}: communal data type {dtype:02X}")
                m.externals.append({"name": name, "kind": "comdef", "size": size,
                                    "far": dtype == 0x61})
        elif rtype in (0xA0, 0xA1, 0xA2, 0xA3):
            segment = seg_index("data segment")
            offset = c.uint(4 if wide else 2, "data offset")
            body = c.raw(c.left())
            if rtype in (0xA2, 0xA3):
                ic = Cursor(body, where)
                size = 0
                while ic.left():
                    size += expand_iterated(ic, wide)
            else:
                size = len(body)
            cover(segment, offset, size)
            m.data.append({"segment": segment, "offset": offset, "bytes": body,
                           "iterated": rtype in (0xA2, 0xA3), "record": len(m.records) - 1})
            last_data = (len(m.records) - 1, len(body), "data", len(m.records) - 1)
            is_data = True
        elif rtype in (0xC2, 0xC3):
            flags, attr, align = c.u8("flags"), c.u8("attributes"), c.u8("align")
            offset = c.uint(4 if wide else 2, "enumerated offset")
            c.index("type index")
            group = segment = 0
            if attr & 0x0F == 0:
                group = group_index("base group")
                segment = c.index("base segment")
                if segment >= len(m.segments):
                    raise OmfError(f"{where}: COMDAT base segment {segment} is not defined")
                if segment == 0:
                    c.uint(2, "base frame")
            name = c.name("COMDAT name")
            body = c.raw(c.left())
            size = len(body)
            if flags & 2:
                ic = Cursor(body, where)
                size = 0
                while ic.left():
                    size += expand_iterated(ic, wide)
            if flags & 1:
                prev = m.comdats[-1] if m.comdats else None
                if prev is None or prev["name"] != name or offset != prev["offset"] + prev["length"]:
                    raise OmfError(f"{where}: continuation COMDAT {name} does not continue the one before")
            m.comdats.append({"name": name, "flags": flags, "attributes": attr, "align": align,
                              "offset": offset, "length": size, "group": group,
                              "segment": segment, "bytes": body.hex()})
            last_data = (len(m.records) - 1, len(body), "comdat", len(m.records) - 1)
            is_data = True
        elif rtype in (0x9C, 0x9D):
            while c.left():
                first = c.u8("subrecord")
                if not first & 0x80:
                    kind = "frame" if first & 0x40 else "target"
                    method = (first >> 2) & 7
                    datum = None
                    if method < 3 or (kind == "target" and method < 4):
                        if kind == "target" or method == 0:
                            datum = c.index("thread datum")
                        else:
                            datum = c.index("thread datum")
                    elif kind == "frame" and method == 3:
                        datum = c.uint(2, "frame number")
                    threads[kind][first & 3] = (method, datum)
                    continue
                if last_data is None or last_data[0] != len(m.records) - 2 and not (
                        m.records[-2][0] in (0x9C, 0x9D)):
                    raise OmfError(f"{where}: a fix-up does not follow a data record")
                location = (first >> 2) & 0x0F
                at = ((first & 3) << 8) | c.u8("locat")
                if location not in LOCATION_SIZE:
                    raise OmfError(f"{where}: location type {location}")
                if at + LOCATION_SIZE[location] > last_data[1]:
                    raise OmfError(f"{where}: fix-up field {at}+{LOCATION_SIZE[location]} lies outside its data record")
                fixdat = c.u8("fix data")
                if fixdat & 0x80:
                    thread = (fixdat >> 4) & 3
                    if thread not in threads["frame"]:
                        raise OmfError(f"{where}: frame thread {thread} is not defined")
                    frame = threads["frame"][thread]
                else:
                    method = (fixdat >> 4) & 7
                    datum = None
                    if method == 0:
                        datum = seg_index("frame segment")
                    elif method == 1:
                        datum = group_index("frame group", zero_ok=False)
                    elif method == 2:
                        datum = ext_index("frame external")
                    elif method == 3:
                        datum = c.uint(2, "frame number")
                    elif method > 5:
                        raise OmfError(f"{where}: frame method {method}")
                    frame = (method, datum)
                if fixdat & 0x08:
                    thread = fixdat & 3
                    if thread not in threads["target"]:
                        raise OmfError(f"{where}: target thread {thread} is not defined")
                    target = threads["target"][thread]
                else:
                    method = fixdat & 3
                    if method == 0:
                        target = (0, seg_index("target segment"))
                    elif method == 1:
                        target = (1, group_index("target group", zero_ok=False))
                    elif method == 2:
                        target = (2, ext_index("target external"))
                    else:
                        target = (3, c.uint(2, "target frame"))
                if target[0] == 2:
                    m.referenced.add(target[1])
                disp = 0
                if not fixdat & 0x04:
                    disp = c.uint(4 if wide else 2, "displacement")
                m.fixups.append({"record": last_data[3], "location": location, "at": at,
                                 "self_relative": not first & 0x40, "frame": list(frame),
                                 "target": list(target), "displacement": disp, "fixdat": fixdat})
            # A threads-only FIXUPP may stand anywhere; one with fix-ups keeps
            # the data record it belongs to current.
            is_data = last_data is not None and last_data[0] == len(m.records) - 2
            if is_data:
                last_data = (len(m.records) - 1, last_data[1], last_data[2], last_data[3])
        elif rtype in (0x94, 0x95):
            group_index("base group")
            segment = seg_index("base segment")
            # The line entries' layout depends on the debug style: kept raw.
            m.linnums.append({"segment": segment, "bytes": c.raw(c.left()).hex()})
        elif rtype in (0x8A, 0x8B):
            mtype = c.u8("module type")
            end = None
            if mtype & 0x40:
                fixdat = c.u8("end fix data")
                if not fixdat & 0x80:
                    method = (fixdat >> 4) & 7
                    if method == 0:
                        seg_index("end frame")
                if fixdat & 0x08:
                    thread = fixdat & 3
                    if thread not in threads["target"]:
                        raise OmfError(f"{where}: MODEND target thread {thread} is not defined")
                    tgt = threads["target"][thread][1]
                else:
                    tgt = seg_index("end target") if fixdat & 3 == 0 else c.index("end target")
                disp = 0 if fixdat & 0x04 else c.uint(4 if wide else 2, "end displacement")
                end = {"target": tgt, "displacement": disp}
            m.modend = {"type": mtype, "start": end}
            seen_modend = True
        else:
            raise OmfError(f"{where}: unknown record type")
        if c.left():
            raise OmfError(f"{where}: {c.left()} bytes left over in the record")
        if not is_data and rtype not in (0x9C, 0x9D):
            last_data = None if rtype not in (0x88,) or last_data is None else last_data
            if rtype != 0x88:
                last_data = None
        pos += 3 + length
    if not seen_modend:
        raise OmfError("the module does not end with MODEND")
    if not allow_unreferenced:
        for i, ext in enumerate(m.externals):
            if i and ext["kind"] == "extdef" and i not in m.referenced:
                raise OmfError(f"EXTDEF {i} ({ext['name']}) is not referenced")
    check_code_fields(m)
    return m


def check_code_fields(m):
    """Every fix-up in a code segment lies inside one field of its
    instruction (a displacement, an immediate, a relative target, a memory
    offset or a far pointer). The segment's bytes are decoded from the start
    of each run that its LEDATA records write; a fix-up that starts where an
    instruction would start is data (an address in a table) and is skipped."""
    by_record = {d["record"]: d for d in m.data if not d["iterated"]}
    for index, seg in enumerate(m.segments[1:], 1):
        if "CODE" not in seg["class"].upper():
            continue
        written = {}
        for d in m.data:
            if d["segment"] == index and not d["iterated"]:
                for k, b in enumerate(d["bytes"]):
                    written[d["offset"] + k] = b
        if not written:
            continue
        fixups = {}
        for f in m.fixups:
            d = by_record.get(f["record"])
            if d is not None and d["segment"] == index:
                fixups[d["offset"] + f["at"]] = LOCATION_SIZE[f["location"]]
        use32 = bool(seg["acbp"] & 1)
        at = min(written)
        end = max(written) + 1
        while at < end:
            if at not in written:
                at += 1
                continue
            run_end = at
            while run_end in written:
                run_end += 1
            code = bytes(written[k] for k in range(at, run_end))
            pos = 0
            while pos < len(code):
                where = at + pos
                if where in fixups:
                    pos += fixups[where]
                    continue
                try:
                    length, fields = x86_fields.fields(code, pos, use32)
                except x86_fields.FieldError as e:
                    raise OmfError(f"segment {index} ({seg['name']}) at {where}: {e}")
                for k in range(where, where + length):
                    if k not in fixups:
                        continue
                    size = fixups[k]
                    if not any(at + start <= k and k + size <= at + start + n for start, n, _ in fields):
                        raise OmfError(f"segment {index} ({seg['name']}): the fix-up at {k} ({size} bytes) does not "
                                       f"lie inside a field of the instruction at {where} "
                                       f"({code[pos:pos + length].hex()})")
                pos += length
            at = run_end


def line_numbers(m, style="hll", files=None):
    """The line-number entries of every code segment as dicts (segment,
    line, file, offset, and in the HLL style the file's name). The LINNUM records of one segment are read as one
    table. HLL style: a header entry (line 0: entry kind, count, names-table
    size), `count` entries of 8 bytes (line, file, offset) or 16 bytes (two
    more words before the offset), entries of line 0 being fillers, then the
    file-names table. CV style: 6-byte entries (line, offset), no header.
    A dict passed as `files` receives each segment's list of file names."""
    files_out = files
    tables = {}
    for r in m.linnums:
        tables.setdefault(r["segment"], bytearray()).extend(bytes.fromhex(r["bytes"]))
    out = []
    for segment, body in tables.items():
        c = Cursor(bytes(body), f"line numbers of segment {segment}")
        if style == "cv":
            while c.left():
                line, offset = c.uint(2, "line"), c.uint(4, "offset")
                out.append({"segment": segment, "line": line, "file": 1, "offset": offset})
            continue
        if c.uint(2, "header line") != 0:
            raise OmfError(f"{c.where}: the table does not begin with a header entry")
        kind = c.u8("entry kind")
        if kind not in (0, 2):
            raise OmfError(f"{c.where}: entry kind {kind}")
        c.u8("reserved")
        count = c.uint(2, "entry count")
        c.uint(2, "segment number")
        names_size = c.uint(4, "file-names table size")
        for _ in range(count):
            line, file = c.uint(2, "line"), c.uint(2, "file")
            if kind == 2:
                c.raw(8, "line record words")
            offset = c.uint(4, "offset")
            if line == 0:
                continue
            if offset >= m.segments[segment]["length"]:
                raise OmfError(f"{c.where}: line {line} at {offset} lies past the segment")
            out.append({"segment": segment, "line": line, "file": file, "offset": offset})
        if c.left() != names_size:
            raise OmfError(f"{c.where}: {c.left()} bytes after the entries, the header says {names_size}")
        c.uint(4, "first line"), c.uint(4, "line count")
        files = c.uint(4, "file count")
        names = [c.name("file name") for _ in range(files)]
        if files_out is not None:
            files_out[segment] = names
        if c.left():
            raise OmfError(f"{c.where}: {c.left()} bytes after the file names")
        for e in out:
            if e["segment"] != segment:
                continue
            if e["file"] < 1 or e["file"] > files:
                raise OmfError(f"{c.where}: an entry names a file the table does not list")
            e["name"] = names[e["file"] - 1]
    return out


# ---- HLL debug information: $$TYPES and $$SYMBOLS --------------------------
#
# Written from the HLL debug format's description: a $$TYPES record is a
# 16-bit length, a leaf byte and its fields; a $$SYMBOLS record is a length
# in OMF index form, a kind byte and its fields. Composed types take indexes
# from 512 in record order; indexes below 512 are the fixed primitive ones.

FIRST_COMPOSED = 512
SCOPE_OPENERS = (0x00, 0x01, 0x1A, 0x1D)
PROCEDURES = (0x01, 0x1A, 0x1D)


class DebugCursor(Cursor):
    def index_length(self, what="length"):
        first = self.u8(what)
        if first & 0x80:
            return ((first & 0x7F) << 8) | self.u8(what)
        return first

    def u16(self, what):
        return self.uint(2, what)

    def u32(self, what):
        return self.uint(4, what)

    def s32(self, what):
        v = self.uint(4, what)
        return v - (1 << 32) if v & 0x80000000 else v

    def leaf_byte(self, expected, what):
        got = self.u8(what)
        if got != expected:
            raise OmfError(f"{self.where}: {what}: leaf {got:02X}, expected {expected:02X}")

    def ti(self, what="type index"):
        self.leaf_byte(0x83, what)
        return self.u16(what)

    def nm(self, what="name"):
        self.leaf_byte(0x82, what)
        n = self.u8(what + " length")
        return self.raw(n, what).decode("latin-1")

    def vn(self, what="name"):
        n = self.index_length(what + " length")
        return self.raw(n, what).decode("latin-1")

    def u4(self, what):
        self.leaf_byte(0x86, what)
        return self.u32(what)

    def s4(self, what):
        self.leaf_byte(0x8A, what)
        return self.s32(what)

    def numeric(self, what):
        first = self.u8(what)
        if first == 0x8B:
            return self.u8(what)
        if first == 0x85:
            return self.u16(what)
        if first == 0x86:
            return self.u32(what)
        raise OmfError(f"{self.where}: {what}: numeric leaf {first:02X}")


def segment_image(m, name):
    """The bytes of a segment from its LEDATA records; they must cover it
    from 0 to its SEGDEF length without a gap."""
    numbers = [i for i, seg in enumerate(m.segments) if seg and seg["name"] == name]
    if not numbers:
        return None, None
    number = numbers[0]
    length = m.segments[number]["length"]
    image = bytearray(length)
    pieces = sorted((d["offset"], d["bytes"]) for d in m.data if d["segment"] == number)
    at = 0
    for offset, body in pieces:
        if offset != at:
            raise OmfError(f"{name}: data jump from {at} to {offset}")
        image[offset:offset + len(body)] = body
        at = offset + len(body)
    if at != length:
        raise OmfError(f"{name}: data end at {at}, the SEGDEF says {length}")
    return number, bytes(image)


def read_types(image):
    """Every $$TYPES record, its fields consumed exactly."""
    records = []
    pos = 0
    while pos < len(image):
        if pos + 2 > len(image):
            raise OmfError(f"$$TYPES offset {pos}: truncated length")
        length = int.from_bytes(image[pos:pos + 2], "little")
        body = image[pos + 2:pos + 2 + length]
        if len(body) != length or length < 1:
            raise OmfError(f"$$TYPES offset {pos}: record of {length} bytes runs past the segment")
        index = FIRST_COMPOSED + len(records)
        c = DebugCursor(body, f"$$TYPES record {index:#x}")
        leaf = c.u8("leaf")
        r = {"index": index, "leaf": leaf}
        if leaf == 0x78:
            r.update(flags=c.u8("flags"), size=c.u32("size"), index_type=c.ti(), element=c.ti(), name=c.nm())
        elif leaf == 0x79:
            r.update(flags=c.u8("flags"), size=c.u32("size"), count=c.u16("count"), types=c.ti("type list"),
                     names=c.ti("name list"), name=c.nm())
        elif leaf == 0x40:
            r.update(flags=c.u8("flags"), size=c.u32("size"), count=c.u16("count"), list=c.u16("list"), name=c.vn())
        elif leaf == 0x7A:
            r.update(mode=c.u8("pointer mode"), target=c.ti())
        elif leaf == 0x7B:
            r.update(flags=c.u8("flags"), base=c.ti(), list=c.ti("list"), low=c.s4("low"), high=c.s4("high"),
                     name=c.nm())
        elif leaf == 0x5D:
            r.update(flags=c.u8("flags"), target=c.ti(), name=c.nm())
        elif leaf == 0x54:
            r.update(call=c.u8("calling convention"), params=c.u16("parameters"), max_params=c.u16("parameters"),
                     result=c.ti(), param_list=c.ti("parameter list"))
        elif leaf == 0x5C:
            r.update(base=c.u8("base"), bits=c.u8("bit size"))
            c.leaf_byte(0x88, "bit offset")
            r.update(offset=c.u8("bit offset"))
        elif leaf == 0x41:
            r.update(flags=c.u8("flags"), access=c.u8("access"), type=c.u16("type"), offset=c.u4("offset"))
        elif leaf == 0x46:
            r.update(flags=c.u8("flags"), access=c.u8("access"), type=c.u16("type"), offset=c.u4("offset"),
                     name=c.vn(), type_name=c.vn())
        elif leaf == 0x45:
            r.update(flags=c.u8("flags"), access=c.u8("access"), size=c.u8("size"), type=c.u16("type"))
            if r["flags"] & 0x10:
                r["offset"] = c.numeric("offset")
            r["name"] = c.vn()
        elif leaf == 0x43:
            r.update(zero=c.u8("flags"), access=c.u8("access"), value=c.u16("value"), owner=c.u16("owner"))
        elif leaf == 0x42:
            r.update(flags=c.u8("flags"), type=c.u16("type"), name=c.vn())
        elif leaf == 0x49:
            r.update(flags=c.u8("flags"), type=c.u16("type"), low=c.u16("low"), high=c.u16("high"))
        elif leaf == 0x48:
            r.update(zero=c.u8("flags"), type=c.u16("type"))
        elif leaf == 0x7F:
            kind = c.u8("list kind")
            members = []
            while c.left():
                if kind == 1:
                    members.append(c.ti("member"))
                elif kind == 2:
                    members.append((c.nm("member name"), c.u4("member offset")))
                elif kind == 3:
                    members.append((c.nm("enumerator"), c.s4("value")))
                else:
                    raise OmfError(f"{c.where}: list kind {kind}")
            r.update(kind=kind, members=members)
        else:
            raise OmfError(f"{c.where}: unknown leaf {leaf:02X}")
        if c.left():
            raise OmfError(f"{c.where}: {c.left()} bytes left over")
        records.append(r)
        pos += 2 + length
    return records


def check_types(records):
    """Type indexes primitive or of a record present; lists of the kinds
    their owners name."""
    by_index = {r["index"]: r for r in records}
    last = FIRST_COMPOSED + len(records) - 1

    def valid(ti, what, r, zero_ok=False):
        if ti == 0 and zero_ok:
            return
        if ti == 0 or (ti >= FIRST_COMPOSED and ti > last):
            raise OmfError(f"$$TYPES record {r['index']:#x}: {what} {ti:#x} is not a type")

    def list_of(ti, kind, r):
        if ti == 0 and r.get("count", 0) == 0:
            return
        target = by_index.get(ti)
        if target is None or target["leaf"] != 0x7F or target["kind"] != kind:
            raise OmfError(f"$$TYPES record {r['index']:#x}: {ti:#x} is not a list of kind {kind}")

    for r in records:
        leaf = r["leaf"]
        for field in ("element", "target", "type", "result", "base", "low", "high"):
            if field in r and not (leaf in (0x5C, 0x7B) and field in ("base", "low", "high")):
                valid(r[field], field, r)
        if leaf == 0x78:
            valid(r["index_type"], "index type", r, zero_ok=True)
        if leaf == 0x54:
            valid(r["param_list"], "parameter list", r, zero_ok=True)
        if leaf == 0x7B:
            valid(r["base"], "base", r)
            list_of(r["list"], 3, r)
        if leaf == 0x79:
            list_of(r["types"], 1, r)
            list_of(r["names"], 2, r)
        if leaf == 0x40:
            list_of(r["list"], 1, r)
        if leaf == 0x7F and r["kind"] == 1:
            for ti in r["members"]:
                valid(ti, "member", r)


def read_symbols(image, base):
    """Every $$SYMBOLS record with the positions of its address fields."""
    records = []
    pos = 0
    while pos < len(image):
        c0 = DebugCursor(image[pos:pos + 2], f"$$SYMBOLS offset {pos}")
        length = c0.index_length()
        head = 2 if image[pos] & 0x80 else 1
        body = image[pos + head:pos + head + length]
        if len(body) != length or length < 1:
            raise OmfError(f"$$SYMBOLS offset {pos}: record of {length} bytes runs past the segment")
        at = pos + head        # segment offset of the kind byte
        c = DebugCursor(body, f"$$SYMBOLS record at {pos}")
        kind = c.u8("kind")
        r = {"at": pos, "kind": kind, "offsets": [], "segments": []}
        if kind == 0x00:
            r["offsets"].append(at + 1)
            r.update(offset=c.u32("offset"), length=c.u32("length"), name=c.raw(c.u8("name length")).decode("latin-1"))
        elif kind in PROCEDURES:
            r["offsets"].append(at + 1)
            r.update(offset=c.u32("offset"), type=c.u16("type"), length=c.u32("length"),
                     debug_start=c.u16("debug start"), debug_end=c.u32("debug end"), class_type=c.u16("class"),
                     flags=c.u8("flags"))
            if kind == 0x01:
                if len(body) <= 20 or body[20] != len(body) - 21:
                    raise OmfError(f"{c.where}: the name length at body offset 20 does not end the record")
                r["name"] = c.raw(c.u8("name length")).decode("latin-1")
            else:
                r["name"] = c.vn()
        elif kind == 0x02:
            pass
        elif kind == 0x04:
            r.update(frame=c.s32("frame offset"), type=c.u16("type"), name=c.raw(c.u8("name length")).decode("latin-1"))
        elif kind in (0x05, 0x1E):
            r["offsets"].append(at + 1)
            r["segments"].append(at + 5)
            r.update(offset=c.u32("offset"), segment=c.u16("segment"), type=c.u16("type"))
            r["name"] = c.raw(c.u8("name length")).decode("latin-1") if kind == 0x05 else c.vn()
        elif kind == 0x11:
            r["segments"].append(at + 1)
            r.update(segment=c.u16("segment"), reserved=c.u16("reserved"))
        elif kind in (0x12, 0x16):
            r.update(type=c.u16("type"), name=c.raw(c.u8("name length")).decode("latin-1"))
        elif kind == 0x19:
            r.update(type=c.u16("type"), name=c.vn())
        elif kind == 0x40:
            r.update(language=c.u8("language"), version=c.u8("version"), blanks=c.raw(4, "blanks").decode("latin-1"),
                     date=c.raw(c.u8("date length")).decode("latin-1"), zeros=c.raw(8, "reserved").hex())
            if length + 1 != 28:
                raise OmfError(f"{c.where}: a compile-unit record of {length + 1} bytes")
        else:
            raise OmfError(f"{c.where}: unknown symbol kind {kind:02X}")
        if c.left():
            raise OmfError(f"{c.where}: {c.left()} bytes left over")
        records.append(r)
        pos += head + length
    return records


def walk_debug(m, type_count_check=True, without_storage=()):
    """Walks both debug segments of a module and checks them; returns
    (types, symbols, procedures)."""
    sym_seg, symbols_image = segment_image(m, "$$SYMBOLS")
    _, types_image = segment_image(m, "$$TYPES")
    if symbols_image is None or types_image is None:
        raise OmfError("no $$SYMBOLS or $$TYPES segment")
    types = read_types(types_image)
    check_types(types)
    last_type = FIRST_COMPOSED + len(types) - 1
    symbols = read_symbols(symbols_image, 0)
    # Fix-ups of $$SYMBOLS data: offset32 and segment fields only, at the
    # places the records name.
    fixups = {}
    data_records = {}
    for number, (rtype, _) in enumerate(m.records):
        pass
    data_index = 0
    for number, (rtype, contents) in enumerate(m.records):
        if rtype in (0xA0, 0xA1):
            d = m.data[data_index]
            data_index += 1
            data_records[number] = d
    for f in m.fixups:
        d = data_records.get(f["record"])
        if d is None or d["segment"] != sym_seg:
            continue
        if f["location"] not in (2, 9, 11) or not (f["frame"] == [1, 1]):
            raise OmfError(f"$$SYMBOLS fix-up at {d['offset'] + f['at']}: location {f['location']} frame {f['frame']}")
        fixups[d["offset"] + f["at"]] = f
    expected = {}
    depth = 0
    procedures = []
    for r in symbols:
        # A static of a variable without storage here (a communal only
        # declared), when the caller names it, holds zeros and takes no
        # fix-up at all; one fix-up without the other is still a fault.
        fields = r["offsets"] + r["segments"]
        no_storage = r["kind"] in (0x05, 0x1E) and r.get("name") in without_storage and \
            r["offset"] == 0 and r["segment"] == 0 and not any(p in fixups for p in fields)
        for p in [] if no_storage else r["offsets"]:
            expected[p] = 9
        for p in [] if no_storage else r["segments"]:
            expected[p] = 2
        if "type" in r and r["type"] >= FIRST_COMPOSED and r["type"] > last_type:
            raise OmfError(f"$$SYMBOLS record at {r['at']}: type {r['type']:#x} is not a type")
        if r["kind"] in SCOPE_OPENERS:
            depth += 1
        elif r["kind"] == 0x02:
            depth -= 1
            if depth < 0:
                raise OmfError(f"$$SYMBOLS record at {r['at']}: an end with no open scope")
        if r["kind"] in PROCEDURES:
            f = fixups.get(r["offsets"][0])
            if f is None or f["target"][0] != 0:
                raise OmfError(f"$$SYMBOLS record at {r['at']}: the procedure's offset has no segment fix-up")
            seg = m.segments[f["target"][1]]
            if seg["class"] != "CODE":
                raise OmfError(f"$$SYMBOLS record at {r['at']}: procedure in {seg['name']}")
            start = r["offset"] + f["displacement"]
            if start + r["length"] > seg["length"] or r["debug_end"] > r["length"] or r["debug_start"] > r["debug_end"]:
                raise OmfError(f"$$SYMBOLS record at {r['at']}: procedure range past its segment or body")
            procedures.append({"name": r["name"], "segment": seg["name"], "start": start, "length": r["length"],
                               "depth": depth})
    if depth != 0:
        raise OmfError(f"$$SYMBOLS: {depth} scopes left open")
    for p, location in expected.items():
        f = fixups.get(p)
        if f is None or f["location"] != location:
            raise OmfError(f"$$SYMBOLS offset {p}: field without its fix-up (location {location})")
    for p in fixups:
        if p not in expected:
            raise OmfError(f"$$SYMBOLS offset {p}: a fix-up no record field asks for")
    outer = sorted((p["segment"], p["start"], p["start"] + p["length"]) for p in procedures if p["depth"] == 1)
    for (s1, a1, e1), (s2, a2, e2) in zip(outer, outer[1:]):
        if s1 == s2 and a2 < e1:
            raise OmfError(f"procedures overlap in {s1}: {a1}..{e1} and {a2}..{e2}")
    return types, symbols, procedures


def debug_text(m):
    """A readable listing of both debug segments (for reviewed dumps)."""
    types, symbols, _ = walk_debug(m)
    lines = []
    for r in types:
        fields = " ".join(f"{k}={v:#x}" if isinstance(v, int) and k not in ("count", "size", "members") else f"{k}={v!r}"
                          for k, v in r.items() if k not in ("index", "leaf"))
        lines.append(f"T {r['index']:#x} {r['leaf']:02X} {fields}")
    for r in symbols:
        fields = " ".join(f"{k}={v!r}" for k, v in r.items() if k not in ("at", "kind", "offsets", "segments"))
        lines.append(f"S {r['at']:5d} {r['kind']:02X} {fields}")
    return "\n".join(lines) + "\n"


def serve(max_contents):
    for line in sys.stdin:
        name = line.rstrip("\n")
        try:
            with open(name, "rb") as f:
                m = read(f.read(), max_contents=max_contents)
            if any(g and g["name"] in ("$$SYMBOLS", "$$TYPES") for g in m.segments):
                walk_debug(m)
            answer = "ok"
        except (OmfError, OSError) as e:
            answer = " ".join(str(e).split()) or "fault"
        except Exception as e:  # a record the reader's walk cannot follow
            answer = f"{type(e).__name__}: " + " ".join(str(e).split())
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "serve":
        return serve(int(argv[argv.index("--max-contents") + 1]) if "--max-contents" in argv else None)
    if len(argv) < 3 or argv[1] not in ("check", "dump", "debug"):
        print(__doc__)
        return 2
    allow = "--allow-unreferenced" in argv
    max_contents = None
    if "--max-contents" in argv:
        max_contents = int(argv[argv.index("--max-contents") + 1])
    with open(argv[2], "rb") as f:
        blob = f.read()
    try:
        m = read(blob, max_contents=max_contents, allow_unreferenced=allow or argv[1] == "dump")
    except OmfError as e:
        print(f"{argv[2]}: {e}")
        return 1
    if argv[1] == "dump":
        print(json.dumps(m.to_json(), indent=1))
    if argv[1] == "debug":
        try:
            sys.stdout.write(debug_text(m))
        except OmfError as e:
            print(f"{argv[2]}: {e}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
