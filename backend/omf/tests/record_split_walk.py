#!/usr/bin/env python3
"""Where KQ's symbol and name records split, against a model of the rules.

Usage: record_split_walk.py KQ ILASM [--whole] [--jobs N]

Each case is one unit in IL text holding, side by side, DATA32 publics,
publics of two named data segments (their order decides when the segment
changes), externals, FAR and NEAR communals and the named data segments'
own names, each list with names of chosen lengths. The unit goes through
`ilasm` and `kq -O`; the object is read back by the separate reader
(omf_reader.py, every record within 1024 bytes of contents) and, record by
record, the names each PUBDEF, EXTDEF, COMDEF and LNAMES record holds are
compared with the model's:

- PUBDEF of a fixed segment: a new record (same base) when the entries in the
  record plus 7 plus the next name's length pass 118; of named segments: plus
  8, or when the next public lies in another segment;
- EXTDEF: one run for the externals; a new record when the entries plus 2
  plus the name's length pass 1020;
- COMDEF: the FAR communals in one run, the NEAR ones in a second; a new
  record when the entries plus 9 plus the name's length pass 1020;
- LNAMES of segment names: a new record when the next name would take the
  names past 1023 bytes;
- weak-external comments: a new record when the pairs written plus 4 pass
  1020 bytes.

The named segments and a 16-bit item keep what they hold (a function, a
variable) whether debug output and the target model come in the compile
options or from option nodes after the symbol stream, set once or changed
back.

Beside them: the align byte of COMDAT variables of every alignment (1 01,
2 02, 4 05, 8 and 16 03, any other the internal error), and the SEGDEF
length and attribute byte of named data segments of every alignment (the
size rounded up to the alignment, to 16 for 0; 49 for 2, A9 for 4, else 69),
and the name of the unit's "@BSS" communal (the process id without a module
name; the module name as it stands with a drive letter or with /YB or -YB in
YCX, any case; else the name the search of ".\\" finds, else the module name).

Without --whole a slice of the cases runs (a few seconds); --whole runs every
length around every limit. Prints the number of cases, the differences and
the time; exits 1 when any case differs.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import omf_reader  # noqa: E402

ALPHA = "abcdefghijklmnopqrstuvwxyz"


def name_of(prefix, index, length):
    """A name of exactly `length` characters, distinct per (prefix, index)."""
    tag = ""
    i = index
    while True:
        tag = ALPHA[i % 26] + tag
        i //= 26
        if i == 0:
            break
    text = prefix + tag
    if len(text) > length:
        raise ValueError("name too short for its tag")
    return text + "_" * (length - len(text))


# ---- the model, from the record rules ----

def split(entries, slack, cap, extra_break=None):
    """entries: (name, entry size); a new record when the bytes in the record
    plus `slack` plus the name's length pass `cap` (or extra_break says so).
    Returns the names per record."""
    records, current, size, last = [], [], 0, None
    for name, entry, key in entries:
        if current and (size + slack + len(name) > cap or (extra_break and key != last)):
            records.append(current)
            current, size = [], 0
        current.append(name)
        size += entry
        last = key
    if current:
        records.append(current)
    return records


def lnames_split(names, cap=1023):
    records, current, size = [], [], 0
    for name in names:
        if current and size + 1 + len(name) > cap:
            records.append(current)
            current, size = [], 0
        current.append(name)
        size += 1 + len(name)
    if current:
        records.append(current)
    return records


def model(case):
    out = {}
    out["pub_data32"] = split([(n, len(n) + 6, None) for n in case["data32"]], 7, 118)
    out["pub_named"] = split([(n, len(n) + 6, seg) for seg, n in case["named"]], 8, 118, extra_break=True)
    out["extdef"] = split([(n, len(n) + 2, None) for n in case["ext"]], 2, 1020)
    far = split([(n, len(n) + 7, None) for n in case["far"]], 9, 1020)
    near = split([(n, len(n) + 8, None) for n in case["near"]], 9, 1020)
    out["comdef"] = far + near
    out["lnames_seg"] = lnames_split(case["segnames"])
    return out


def linnum_model(entries, style, names, segment=1):
    """Contents sizes of the LINNUM32 records of one code segment holding
    `entries` line entries, and the header's count. "So far" counts the
    record's type and length bytes, as the limits do."""
    base = 2 if segment < 128 else 3
    records = []
    if style == "cv":
        size = base
        for _ in range(entries):
            if 3 + size + 7 > 1024:
                records.append(size)
                size = base
            size += 6
        records.append(size)
        return records, None
    entry = 16 if style == "hll2" else 8
    size, continuations = base + 12, 0
    for _ in range(entries):
        if 3 + size + entry + 1 > 1024:
            records.append(size)
            size = base + entry
            continuations += 1
        size += entry
    if 3 + size + 13 > 1024:
        records.append(size)
        size = base
    size += 12
    for n in names:
        if 3 + size + len(n) + 2 > 1024:
            records.append(size)
            size = base
        size += 1 + len(n)
    records.append(size)
    return records, entries + continuations


def lines_unit(count, style, names, segments=0):
    """One function of `count` lines, in the last of `segments` named code
    segments (none: CODE32)."""
    flags = {"hll0": 0x200, "hll2": 0x600, "cv": 0x200}[style]
    head = [".stream 1", f"options flags={flags:#x} s99=101 s77=3"]
    head += [f'name index={i} text="{n}"' for i, n in enumerate(names)]
    if segments:
        head += [f"unitdir value=16 w3={segments}"] + [f'symattr kind=5 num={j} text="CS{j}"'
                                                        for j in range(1, segments + 1)]
    head += [f'symbol num=1 type=14 sc=9 seg={segments} name="f"' if segments else 'symbol num=1 type=14 sc=9 name="f"',
             "typerec num=1 type=5 w2=4",
             "linkage sym=1 typerec=1 linkage=4 frames=1",
             'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="s"', "init esize=4 sym=2 etype=5 value=i32:0"]
    body = [".stream 3"] + (["option type=100 value=2"] if style == "cv" else []) + ["entry sym=1"]
    for k in range(count):
        body += [f"line offset={k + 1}", f"const value={k} type=5 size=4", "store sym=2"]
    body += ["ret", "funcstart sym=1", "eoi", ""]
    return "\n".join(head + body)


def comdat_align_model(align):
    """The COMDAT align byte of a symbol's alignment; None: message 6."""
    return {1: 0x01, 2: 0x02, 4: 0x05, 8: 0x03, 16: 0x03}.get(align)


def comdat_unit(align, size):
    return "\n".join([".stream 1", "options flags=0x0 s99=101 s77=3", 'name index=0 text="w.c"',
                      f'symbol num=2 size={size} type=13 sc=5 align={align} sflags=0x80000000 name="cv"',
                      "init esize=1 sym=2 etype=1 value=i8:1", ".stream 3", "eoi", ""])


SEGMENT_ALIGNMENTS = (0, 1, 2, 4, 8, 16)


def segdef_model(size, align):
    """SEGDEF length and attribute byte of a named data segment."""
    step = 16 if align == 0 else align
    return (size + step - 1) // step * step, {2: 0x49, 4: 0xA9}.get(align, 0x69)


def segments_unit(size):
    lines = [".stream 1", "options flags=0x0 s99=101 s77=3", 'name index=0 text="w.c"',
             f"unitdir value=15 w3={len(SEGMENT_ALIGNMENTS)}"]
    for j, a in enumerate(SEGMENT_ALIGNMENTS, 1):
        lines += [f'symattr kind=4 num={j} value={a} text="SEG{j}"',
                  f'symbol num={10 + j} size={size} type=13 sc=4 seg={j} align=1 sflags=0x80000000 name="v{j}"',
                  f"init esize=1 sym={10 + j} etype=1 value=i8:1"]
    return "\n".join(lines + [".stream 3", "eoi", ""])


def bss_model(module, file_here, ycx):
    """The name of the unit's "@BSS" communal; None: "@BSS" and the process id."""
    if module is None:
        return None
    plain = ycx is not None and ("-YB" in ycx.upper()[:255] or "/YB" in ycx.upper()[:255])
    if module[1:2] == ":" or plain:
        return "@BSS" + module
    return "@BSS" + (".\\" + module if file_here else module)


def bss_unit(module):
    name = [] if module is None else [f'name index=0 text="{module}"']
    return "\n".join([".stream 1", "options flags=0x0 s99=101 s77=3"] + name +
                     ['symbol num=10 size=8 type=13 sc=7 sflags=0x80000000 name="zz"', ".stream 3", "eoi", ""])


def weak_unit(pairs):
    lines = [".stream 1", "options flags=0x0 s99=101 s77=3", 'name index=0 text="w.c"']
    for i in range(pairs):
        w, d = 10 + 2 * i, 11 + 2 * i
        lines += [f'symbol num={w} type=14 sc=10 name="w{i}"', f'symbol num={d} type=14 sc=10 name="d{i}"',
                  f"symattr kind=3 num={w} value={d}"]
    return "\n".join(lines + [".stream 3", "eoi", ""])


def weak_model(indexes):
    """Pair bytes per weak-external comment: a new record when the pairs
    written plus 4 pass 1020 bytes."""
    records, size = [], 0
    for w, d in indexes:
        if size and size + 4 > 1020:
            records.append(size)
            size = 0
        size += (1 if w < 128 else 2) + (1 if d < 128 else 2)
    return records + ([size] if size else [])


def renumber_unit(options_record, nodes):
    flags, model = options_record
    lines = [".stream 1", f"options flags={flags:#x} s99={model} s77=3", 'name index=0 text="w.c"',
             "unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"',
             "unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYDATA"',
             'symbol num=5 size=4 type=5 sc=4 seg=1 sflags=0x80000000 name="dv"',
             "init esize=4 sym=5 etype=5 value=i32:7",
             'symbol num=6 size=4 type=5 sc=4 sflags=0x81000000 name="sv"', "init esize=4 sym=6 etype=5 value=i32:8",
             "typerec num=3 type=5 w2=4", 'symbol num=10 type=14 sc=9 seg=1 name="h"',
             "linkage sym=10 typerec=3 linkage=4 frames=1", ".stream 3"] + list(nodes)
    lines += ["entry sym=10", "var sym=5", "var sym=6", "add", "setresult type=5 size=4", "ret", "funcstart sym=10"]
    return "\n".join(lines + ["eoi", ""])


def lines_observed(blob):
    sizes, header_count = [], None
    pos = 0
    while pos < len(blob):
        length = int.from_bytes(blob[pos + 1:pos + 3], "little")
        if blob[pos] == 0x95:
            c = blob[pos + 3:pos + 2 + length]
            base = 3 if c[1] & 0x80 else 2
            if not sizes and len(c) >= base + 6:
                header_count = int.from_bytes(c[base + 4:base + 6], "little")
            sizes.append(len(c))
        pos += 3 + length
    return sizes, header_count


# ---- the unit and the object ----

def unit_text(case):
    head = [".stream 1", "options flags=0x0 s99=101 s77=3", 'name index=0 text="w.c"']
    lines = []
    if case["segnames"]:
        lines.append(f"unitdir value=15 w3={len(case['segnames'])}")
        for j, n in enumerate(case["segnames"], 1):
            lines.append(f'symattr kind=4 num={j} text="{n}"')
    num = 10
    for n in case["data32"]:
        lines += [f'symbol num={num} size=4 type=5 sc=4 sflags=0x80000000 name="{n}"',
                  f"init esize=4 sym={num} etype=5 value=i32:1"]
        num += 1
    for seg, n in case["named"]:
        lines += [f'symbol num={num} size=4 type=5 sc=4 seg={seg} sflags=0x80000000 name="{n}"',
                  f"init esize=4 sym={num} etype=5 value=i32:2"]
        num += 1
    ext_nums = []
    for n in case["ext"]:
        lines.append(f'symbol num={num} size=4 type=5 sc=6 sflags=0x80000000 name="{n}"')
        ext_nums.append(num)
        num += 1
    if ext_nums:
        table = num
        num += 1
        lines.append(f'symbol num={table} size={4 * len(ext_nums)} type=13 sc=7 sflags=0x80000000 name="table"')
        for i, e in enumerate(ext_nums):
            lines.append(f"init esize=4 sym={table} etype=17 value=i32:4,{e} off={4 * i}")
    for n in case["far"]:
        lines.append(f'symbol num={num} size=8 type=13 sc=4 sflags=0x81000000 name="{n}"')
        num += 1
    for n in case["near"]:
        lines.append(f'symbol num={num} size=8 type=13 sc=5 sflags=0x80000000 name="{n}"')
        num += 1
    return "\n".join(head + lines + [".stream 3", "eoi", ""])


def cstr(c, pos):
    n = c[pos]
    return c[pos + 1:pos + 1 + n].decode("latin-1"), pos + 1 + n


def index(c, pos):
    b = c[pos]
    if b & 0x80:
        return ((b & 0x7F) << 8) | c[pos + 1], pos + 2
    return b, pos + 1


def leaf(c, pos):
    b = c[pos]
    if b < 0x80:
        return b, pos + 1
    width = {0x81: 2, 0x84: 3, 0x88: 4}[b]
    return int.from_bytes(c[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def observed(blob, case):
    """The names per record as the object holds them."""
    recs = []
    pos = 0
    while pos < len(blob):
        length = int.from_bytes(blob[pos + 1:pos + 3], "little")
        recs.append((blob[pos], bytes(blob[pos + 3:pos + 2 + length])))
        pos += 3 + length
    out = {"pub_data32": [], "pub_named": [], "extdef": [], "comdef": [], "lnames_seg": []}
    named_segments = set(range(4, 4 + len(case["segnames"])))
    segnames = set(case["segnames"])
    for rtype, c in recs:
        if rtype == 0x91:
            _, p = index(c, 0)
            seg, p = index(c, p)
            names = []
            while p < len(c):
                n, p = cstr(c, p)
                p += 4
                _, p = index(c, p)
                names.append(n)
            if seg == 2:
                out["pub_data32"].append(names)
            elif seg in named_segments:
                out["pub_named"].append(names)
        elif rtype == 0x8C:
            names, p = [], 0
            while p < len(c):
                n, p = cstr(c, p)
                _, p = index(c, p)
                names.append(n)
            out["extdef"].append(names)
        elif rtype == 0xB0:
            names, p = [], 0
            while p < len(c):
                n, p = cstr(c, p)
                _, p = index(c, p)
                kind = c[p]
                p += 1
                if kind == 0x61:
                    _, p = leaf(c, p)
                _, p = leaf(c, p)
                names.append(n)
            out["comdef"].append(names)
        elif rtype == 0x96:
            names, p = [], 0
            while p < len(c):
                n, p = cstr(c, p)
                names.append(n)
            if names and all(n in segnames for n in names):
                out["lnames_seg"].append(names)
    return out


def run_case(args):
    kq, ilasm, case = args
    scratch = tempfile.mkdtemp(prefix="omfsplit_")
    try:
        il = os.path.join(scratch, "w.il")
        with open(il, "w") as f:
            f.write(renumber_unit(*case["renumber"]) if "renumber" in case
                    else weak_unit(case["weak"]) if "weak" in case
                    else bss_unit(case["bss"][0]) if "bss" in case
                    else lines_unit(*case["lines"]) if "lines" in case
                    else comdat_unit(*case["comdat"]) if "comdat" in case
                    else segments_unit(case["segments"]) if "segments" in case else unit_text(case))
        subprocess.run([ilasm, il, os.path.join(scratch, "w")], check=True, capture_output=True)
        env = dict(os.environ, TMP=scratch)
        env.pop("YCX", None)
        if "bss" in case:
            module, file_here, ycx = case["bss"]
            if file_here:
                open(os.path.join(scratch, module), "w").close()
            if ycx is not None:
                env["YCX"] = ycx
        run = subprocess.run([kq, "-F", "w", "-O", "w.obj"], cwd=scratch, capture_output=True, text=True, env=env)
        if "renumber" in case:
            if run.returncode != 0:
                return case, f"kq exited {run.returncode}: {run.stdout}{run.stderr}"
            with open(os.path.join(scratch, "w.obj"), "rb") as f:
                try:
                    m = omf_reader.read(f.read(), max_contents=1024)
                except omf_reader.OmfError as e:
                    return case, f"reader: {e}"
            where = {p["name"]: m.segments[p["segment"]]["name"] for p in m.publics}
            classes = {p["name"]: m.segments[p["segment"]]["class"] for p in m.publics}
            want = {"h": "MYCODE", "dv": "MYDATA", "sv": "DATA16"}
            got = {k: where.get(k) for k in ("h", "dv")}
            got["sv"] = classes.get("sv")
            return case, "" if got == want else f"publics in {got}"
        if "weak" in case:
            if run.returncode != 0:
                return case, f"kq exited {run.returncode}: {run.stdout}{run.stderr}"
            with open(os.path.join(scratch, "w.obj"), "rb") as f:
                blob = f.read()
            m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
            names = [[m.externals[i]["name"] for i in pair] for pair in m.weak]
            if names != [[f"w{i}", f"d{i}"] for i in range(case["weak"])]:
                return case, "weak pairs not in their order"
            got = [len(c) - 2 for t, c in m.records if t == 0x88 and c[1] == 0xA8]
            want = weak_model(m.weak)
            return case, "" if got == want else f"weak comments: model {want} kq {got}"
        if "bss" in case:
            if run.returncode != 0:
                return case, f"kq exited {run.returncode}: {run.stdout}{run.stderr}"
            with open(os.path.join(scratch, "w.obj"), "rb") as f:
                m = omf_reader.read(f.read(), max_contents=1024, allow_unreferenced=True)
            names = [e["name"] for e in m.externals[1:] if e["name"].startswith("@BSS")]
            want = bss_model(*case["bss"])
            ok = len(names) == 1 and (names[0] == want if want is not None else names[0][4:].isdigit())
            return case, "" if ok else f"@BSS names {names}, the model's {want}"
        if "comdat" in case:
            want = comdat_align_model(case["comdat"][0])
            if want is None:
                ok = run.returncode == 16 and "KQEMITB" in run.stdout + run.stderr and \
                    not os.path.exists(os.path.join(scratch, "w.obj"))
                return case, "" if ok else f"kq exited {run.returncode} without message 6"
            if run.returncode != 0:
                return case, f"kq exited {run.returncode}: {run.stdout}{run.stderr}"
            with open(os.path.join(scratch, "w.obj"), "rb") as f:
                m = omf_reader.read(f.read(), max_contents=1024, allow_unreferenced=True)
            got = [c for t, c in m.records if t == 0xC3]
            return case, "" if got and got[0][2] == want else f"COMDAT align byte {got[0][2] if got else None:} " \
                f"where the model has {want}"
        if run.returncode != 0:
            return case, f"kq exited {run.returncode}: {run.stdout}{run.stderr}"
        with open(os.path.join(scratch, "w.obj"), "rb") as f:
            blob = f.read()
        try:
            omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
        except omf_reader.OmfError as e:
            return case, f"reader: {e}"
        if "segments" in case:
            m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
            diffs = []
            for j, a in enumerate(SEGMENT_ALIGNMENTS, 1):
                seg = next(g for g in m.segments[1:] if g["name"] == f"SEG{j}")
                want = segdef_model(case["segments"], a)
                if (seg["length"], seg["acbp"]) != want:
                    diffs.append(f"alignment {a}: model {want} kq {(seg['length'], seg['acbp'])}")
            return case, "; ".join(diffs)
        if "lines" in case:
            count, style, names = case["lines"][:3]
            segments = case["lines"][3] if len(case["lines"]) > 3 else 0
            m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
            entries = len(omf_reader.line_numbers(m, style="cv" if style == "cv" else "hll"))
            # The named code segments follow the fixed ones: 3, and 2 more
            # with debug output (the CV style).
            segment = (3 + (2 if style == "cv" else 0) + segments) if segments else 1
            want = linnum_model(entries, style, names, segment)
            if style == "cv":
                want = (want[0], None)
            got = lines_observed(blob)
            if style == "cv":
                got = (got[0], None)
            if entries < count:
                return case, f"{entries} line entries for {count} lines"
            return case, "" if want == got else f"LINNUM32: model {want} kq {got} ({entries} entries)"
        want, got = model(case), observed(blob, case)
        diffs = []
        for key in want:
            if want[key] != got[key]:
                shape = lambda rs: [len(r) for r in rs]  # noqa: E731
                diffs.append(f"{key}: model {shape(want[key])} kq {shape(got[key])}")
        return case, "; ".join(diffs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ---- the enumeration ----

def uniform(prefix, count, length):
    return [name_of(prefix, i, length) for i in range(count)]


def cases(whole):
    """Names of every length around each limit, in counts that reach it."""
    return whole_cases() if whole else slice_cases()


def whole_cases():
    out = []
    # PUBDEF of DATA32 and of the named segments: lengths 2..40 (and the
    # limit itself: a 111-byte name alone), counts up to past three records.
    pub_lengths = range(2, 41)
    for length in list(pub_lengths) + [110, 111, 112]:
        count = max(2, min(3 * 118 // (length + 6) + 2, 20))
        # Named publics: runs of the two segments in the patterns of up to
        # four symbols (1 = MYSEG1, 2 = MYSEG2), the rest in one segment.
        patterns = [(1,) * count, (1, 2) * (count // 2), (1, 1, 2, 2) * (count // 4 + 1), (2, 1, 1, 1)]
        for pattern in patterns:
            named = [(seg, name_of("n", i, max(length, 3))) for i, seg in enumerate(pattern[:count])]
            out.append({"data32": uniform("p", count, length), "named": named, "ext": [], "far": [], "near": [],
                        "segnames": ["MYSEG1", "MYSEG2"]})
    # EXTDEF and COMDEF: long names where a few fill a record, short names
    # where many do; the count runs across the first limit.
    long_lengths = range(240, 256)
    for length in long_lengths:
        for count in (3, 4, 5, 8):
            out.append({"data32": [], "named": [], "ext": uniform("e", count, length),
                        "far": uniform("f", count, length), "near": uniform("c", count, length), "segnames": []})
    short = [(8, 113), (10, 85), (10, 86), (10, 101), (3, 255), (16, 56), (16, 57)]
    for length, count in short:
        out.append({"data32": [], "named": [], "ext": uniform("e", count, length),
                    "far": uniform("f", count, length), "near": uniform("c", count, length), "segnames": []})
    # Mixed lengths: one long name after short ones, at each offset.
    mixed_points = range(0, 8)
    for at in mixed_points:
        names = uniform("m", 8, 120)
        names[at] = name_of("m", at, 255)
        out.append({"data32": [], "named": [], "ext": names, "far": names and uniform("f", 8, 120),
                    "near": list(names), "segnames": []})
    # A last name of exactly the length that meets each limit, one less and
    # one more, after names of other lengths.
    for first in (2, 10, 30, 60, 99):
        for d in (-1, 0, 1):
            pub = 105 - first + d          # 118 = (first + 6) + 7 + pub
            named = 104 - first + d        # the same with 8
            out.append({"data32": [name_of("p", 0, first), name_of("p", 1, pub), name_of("p", 2, 5)],
                        "named": [(1, name_of("n", 0, first)), (1, name_of("n", 1, named)), (1, name_of("n", 2, 5))],
                        "ext": uniform("e", 3, 255) + [name_of("e", 3, 247 + d), name_of("e", 4, 9)],
                        "far": uniform("f", 3, 255) + [name_of("f", 3, 225 + d), name_of("f", 4, 9)],
                        "near": uniform("c", 3, 255) + [name_of("c", 3, 222 + d), name_of("c", 4, 9)],
                        "segnames": ["MYSEG1", "MYSEG2"] + [name_of("S", i, 255).upper() for i in range(3)]
                        + [name_of("S", 3, 240 + d).upper(), "LAST"]})
    # LNAMES of segment names: long names around 1023 bytes a record.
    seg_lengths = range(248, 256)
    for length in seg_lengths:
        for count in (3, 4, 5, 9):
            segs = [name_of("S", i, length).upper() for i in range(count)]
            out.append({"data32": [], "named": [], "ext": [], "far": [], "near": [], "segnames": segs})
    # LINNUM32 of one code segment: entry counts across the first and the
    # continuation records of each style, and file-name tables whose names
    # cross the record's end.
    line_counts = list(range(118, 132)) + list(range(240, 256)) + [370, 371, 372, 373]
    for style in ("hll0", "hll2", "cv"):
        for count in line_counts:
            out.append({"lines": (count, style, ["w.c"])})
    # The same in a named code segment whose index takes two bytes.
    for style, counts in (("hll0", (124, 125, 126)), ("hll2", (61, 62, 63)), ("cv", (168, 169, 170))):
        for count in counts:
            out.append({"lines": (count, style, ["w.c"], 130)})
    name_sets = [[name_of("f", i, 200) + ".c" for i in range(k)] for k in (4, 5, 6)]
    for names in name_sets:
        for count in (60, 61, 62, 63, 100):
            for style in ("hll0", "hll2"):
                out.append({"lines": (count, style, names)})
    # Debug output and the target model set in the compile options or by
    # option nodes after the symbol stream, once or changed back: the named
    # segments keep their contents.
    node_sets = [(), ("option type=100 value=1",), ("option type=100 value=2",), ("option type=99 value=100",),
                 ("option type=99 value=100", "option type=100 value=1"),
                 ("option type=99 value=100", "option type=99 value=101"),
                 ("option type=100 value=1", "option type=99 value=100", "option type=99 value=101")]
    for record in ((0, 101), (1, 101), (0, 100), (1, 100)):
        for nodes in node_sets:
            out.append({"renumber": (record, nodes)})
    # Weak externals: pairs across index 128 and across a record's end.
    for pairs in list(range(60, 68)) + list(range(282, 292)) + [400, 600]:
        out.append({"weak": pairs})
    # The unit's "@BSS" name: with and without a module name, a drive
    # letter, the file in the current directory, YCX with and without /YB.
    for module in ("w.c", "c:w.c", None):
        for file_here in (False, True):
            for ycx in (None, "-c", "/yb", "-YB -c", "x/Yb", "-Y", "y" * 300 + "/YB"):
                if module is None and file_here:
                    continue
                out.append({"bss": (module, file_here and module is not None and ":" not in module, ycx)})
    # Named data segments of every alignment holding 1 to 33 bytes.
    for size in range(1, 34):
        out.append({"segments": size})
    # COMDAT variables of every alignment (0: the size decides) and size.
    for align in (0, 1, 2, 3, 4, 5, 8, 16, 32):
        for size in (1, 2, 4, 8, 16):
            if align:
                out.append({"comdat": (align, size)})
    return out


def slice_cases():
    """CTest's slice: every list at a limit in two units, and the line-number
    layouts each across a record's end."""
    segs = [name_of("S", i, 255).upper() for i in range(4)]
    first = {"data32": uniform("p", 20, 12), "named": [(1 + i % 2, name_of("n", i, 12)) for i in range(12)],
             "ext": uniform("e", 4, 254), "far": uniform("f", 4, 254), "near": uniform("c", 4, 254),
             "segnames": ["MYSEG1", "MYSEG2"] + segs}
    names = [name_of("f", i, 200) + ".c" for i in range(5)]
    exact = [c for c in whole_cases() if len(c.get("data32", ())) == 3 and len(c["data32"][0]) == 10]
    return [first, exact[2], {"lines": (126, "hll0", ["w.c"])}, {"lines": (170, "cv", ["w.c"])},
            {"lines": (61, "hll2", names)}, {"comdat": (3, 4)}, {"segments": 5}, {"bss": ("w.c", True, "/yb")},
            {"weak": 287}, {"renumber": ((0, 101), ("option type=99 value=100", "option type=100 value=2"))}]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kq")
    ap.add_argument("ilasm")
    ap.add_argument("--whole", action="store_true")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    todo = cases(a.whole)
    start = time.time()
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for case, diff in pool.map(run_case, [(a.kq, a.ilasm, c) for c in todo]):
            if diff:
                bad += 1
                if bad <= 10 and "renumber" in case:
                    print(f"DIFF options {case['renumber']}\n  {diff}")
                elif bad <= 10 and "weak" in case:
                    print(f"DIFF {case['weak']} weak pairs\n  {diff}")
                elif bad <= 10 and "bss" in case:
                    print(f"DIFF @BSS {case['bss'][:2]} YCX {case['bss'][2]!r:.20}\n  {diff}")
                elif bad <= 10 and "segments" in case:
                    print(f"DIFF segments of {case['segments']} bytes\n  {diff}")
                elif bad <= 10 and "comdat" in case:
                    print(f"DIFF comdat {case['comdat']}\n  {diff}")
                elif bad <= 10 and "lines" in case:
                    print(f"DIFF lines {case['lines'][:2]} {[len(n) for n in case['lines'][2]]}\n  {diff}")
                elif bad <= 10:
                    lens = {k: [len(x) if isinstance(x, str) else (x[0], len(x[1])) for x in v]
                            for k, v in case.items() if v}
                    print(f"DIFF {lens}\n  {diff}")
    print(f"record split walk: {len(todo)} cases, {bad} differing, {time.time() - start:.1f} s")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
