#!/usr/bin/env python3
"""A small linker of 32-bit OMF objects for tests, built on the separate
reader (omf_reader.py) and written from the public description of the format.

It places the segments of one or more modules into a flat image whose code
(class CODE) starts at CODE_BASE and everything else at DATA_BASE, resolves
publics, externals, communals (one block per name), COMDATs (the first
definition of a name wins) and weak externals (the default when nothing
defines the name), applies every fix-up (offsets, self-relative offsets,
selectors and far pointers) and finds the MODEND start address.
"""
import omf_reader

CODE_BASE = 0x00100000
DATA_BASE = 0x00200000
CODE_SELECTOR = 0x08
DATA_SELECTOR = 0x10


class LinkError(Exception):
    pass


def align(x, a):
    return (x + a - 1) // a * a


def expand_iterated(body, pos):
    """One iterated block of a 32-bit LIDATA at pos: (bytes, next pos)."""
    repeat = int.from_bytes(body[pos:pos + 4], "little")
    blocks = int.from_bytes(body[pos + 4:pos + 6], "little")
    pos += 6
    if blocks == 0:
        n = body[pos]
        content = bytes(body[pos + 1:pos + 1 + n])
        return content * repeat, pos + 1 + n
    out = b""
    for _ in range(blocks):
        part, pos = expand_iterated(body, pos)
        out += part
    return out * repeat, pos


def data_bytes(body, iterated):
    if not iterated:
        return bytes(body)
    out, pos = b"", 0
    while pos < len(body):
        part, pos = expand_iterated(body, pos)
        out += part
    return out


class Image:
    def __init__(self):
        self.code = bytearray()
        self.data = bytearray()
        self.symbols = {}       # public name -> address
        self.entry = None       # MODEND start address

    def put(self, address, blob):
        area, base = (self.code, CODE_BASE) if address < DATA_BASE else (self.data, DATA_BASE)
        at = address - base
        if len(area) < at + len(blob):
            area.extend(bytes(at + len(blob) - len(area)))
        area[at:at + len(blob)] = blob

    def get32(self, address):
        area, base = (self.code, CODE_BASE) if address < DATA_BASE else (self.data, DATA_BASE)
        return int.from_bytes(area[address - base:address - base + 4], "little")

    def is_code(self, address):
        return address < DATA_BASE


def link(blobs):
    modules = [omf_reader.read(b, max_contents=1024) for b in blobs]
    img = Image()
    code_at, data_at = CODE_BASE, DATA_BASE
    seg_base = {}  # (module, segment index) -> address
    # Segments of the same name combine: each module's part after the last.
    order = []
    for mi, m in enumerate(modules):
        for si, seg in enumerate(m.segments[1:], 1):
            order.append((seg["class"] == "CODE" or seg["class"].endswith("CODE"), seg["name"], mi, si, seg))
    for is_code, _, mi, si, seg in sorted(order, key=lambda o: (not o[0], o[1])):
        if is_code:
            code_at = align(code_at, 16)
            seg_base[(mi, si)] = code_at
            code_at += seg["length"]
        else:
            data_at = align(data_at, 16)
            seg_base[(mi, si)] = data_at
            data_at += seg["length"]
    img.code.extend(bytes(code_at - CODE_BASE))
    img.data.extend(bytes(data_at - DATA_BASE))

    def take_data(size):
        nonlocal data_at
        data_at = align(data_at, 16)
        at = data_at
        data_at += max(size, 1)
        img.data.extend(bytes(data_at - DATA_BASE - len(img.data)))
        return at

    # Publics, then COMDATs and communals not defined by a public.
    for mi, m in enumerate(modules):
        for p in m.publics:
            if p["segment"] == 0:
                continue
            if p["name"] in img.symbols:
                raise LinkError(f"public {p['name']} is defined twice")
            img.symbols[p["name"]] = seg_base[(mi, p["segment"])] + p["offset"]
    comdat_owner = {}
    comdat_records = {}  # (module, record number) -> address of its first byte
    for mi, m in enumerate(modules):
        rec_numbers = [n for n, (t, _) in enumerate(m.records) if t in (0xC2, 0xC3)]
        for cd, rn in zip(m.comdats, rec_numbers):
            name = cd["name"]
            if not cd["flags"] & 1 and name not in comdat_owner:
                if name in img.symbols:
                    comdat_owner[name] = None  # a public wins
                else:
                    comdat_owner[name] = (mi, take_data(0x1000))
                    img.symbols[name] = comdat_owner[name][1]
            owner = comdat_owner.get(name)
            if owner is None or owner[0] != mi:
                continue
            address = owner[1] + cd["offset"]
            img.put(address, data_bytes(bytes.fromhex(cd["bytes"]), cd["flags"] & 2))
            comdat_records[(mi, rn)] = address
    for m in modules:
        for e in m.externals[1:]:
            if e["kind"] == "comdef" and e["name"] not in img.symbols:
                img.symbols[e["name"]] = take_data(e["size"])
    img.data.extend(bytes(data_at - DATA_BASE - len(img.data)))

    def external_address(m, index):
        name = m.externals[index]["name"]
        if name in img.symbols:
            return img.symbols[name]
        for weak, default in m.weak:
            if weak == index:
                return external_address(m, default)
        raise LinkError(f"unresolved external {name}")

    # Data records into the image; fix-ups against the record they follow.
    for mi, m in enumerate(modules):
        record_address = dict(((mi, rn), a) for (k, rn), a in comdat_records.items() if k == mi)
        di = 0
        for rn, (rtype, _) in enumerate(m.records):
            if rtype in (0xA0, 0xA1, 0xA2, 0xA3):
                d = m.data[di]
                di += 1
                address = seg_base[(mi, d["segment"])] + d["offset"]
                img.put(address, data_bytes(d["bytes"], d["iterated"]))
                record_address[(mi, rn)] = address
        for f in m.fixups:
            start = record_address.get((mi, f["record"]))
            if start is None:
                continue  # a COMDAT another module defines
            where = start + f["at"]
            method, datum = f["target"]
            if method == 0:
                target = seg_base[(mi, datum)]
            elif method == 1:
                target = 0  # the flat group
            elif method == 2:
                target = external_address(m, datum)
            else:
                raise LinkError(f"target method {method}")
            target += f["displacement"]
            location = f["location"]
            if location in (9, 13):
                value = target - (where + 4) if f["self_relative"] else target
                img.put(where, ((img.get32(where) + value) & 0xFFFFFFFF).to_bytes(4, "little"))
            elif location == 2:
                img.put(where, (CODE_SELECTOR if img.is_code(target) else DATA_SELECTOR).to_bytes(2, "little"))
            elif location == 11:
                value = target - (where + 6) if f["self_relative"] else target
                img.put(where, ((img.get32(where) + value) & 0xFFFFFFFF).to_bytes(4, "little"))
                img.put(where + 4, (CODE_SELECTOR if img.is_code(target) else DATA_SELECTOR).to_bytes(2, "little"))
            else:
                raise LinkError(f"location type {location}")
        if m.modend and m.modend["start"]:
            s = m.modend["start"]
            img.entry = seg_base[(mi, s["target"])] + s["displacement"]
    return img
