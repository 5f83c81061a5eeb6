#!/usr/bin/env python3
"""KQ's objects end to end, judged by the separate test reader.

Usage: object_e2e_test.py KQ ILASM

First the reader itself: it accepts what nasm -f obj writes and refuses
hand-broken modules, each with its own complaint. Then data-only units in IL
text go through `ilasm` and `TMP=dir kq -F base -O x.obj`: the fixed records
against hand-reviewed bytes, the split limits of the symbol and fix-up records,
index rollover at 128, data fix-ups resolved by a small host-side linker,
COMDAT variables and their EXTDEFs, COMDAT continuations, names over 255
bytes, no spill file left and the same object from two runs.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import omf_reader  # noqa: E402

KQ = ILASM = None


def records_of(blob):
    out, pos = [], 0
    while pos < len(blob):
        length = int.from_bytes(blob[pos + 1:pos + 3], "little")
        out.append((blob[pos], bytes(blob[pos + 3:pos + 2 + length])))
        pos += 3 + length
    return out


def build(records):
    blob = bytearray()
    for rtype, contents in records:
        blob += bytes([rtype]) + (len(contents) + 1).to_bytes(2, "little") + contents + b"\0"
    return bytes(blob)


class Scratch:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="omfe2e_")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)


def kq_object(scratch, il_text, name="u", expect_rc=0):
    """Assembles IL text and compiles it; returns (object bytes, kq output);
    a run that ends with a severe message leaves no object (None)."""
    il = scratch.path(name + ".il")
    with open(il, "w") as f:
        f.write(il_text)
    subprocess.run([ILASM, il, scratch.path(name)], check=True)
    env = dict(os.environ, TMP=scratch.dir)
    run = subprocess.run([KQ, "-F", name, "-O", name + ".obj"], cwd=scratch.dir, env=env,
                         capture_output=True, text=True)
    if run.returncode != expect_rc:
        raise AssertionError(f"kq exited {run.returncode}: {run.stdout}{run.stderr}")
    leftovers = [n for n in os.listdir(scratch.dir) if n.startswith("BD")]
    if leftovers:
        raise AssertionError(f"spill files left: {leftovers}")
    if expect_rc == 16:
        if os.path.exists(scratch.path(name + ".obj")):
            raise AssertionError("a run that ended with a severe message left its object")
        return None, run.stdout
    with open(scratch.path(name + ".obj"), "rb") as f:
        return f.read(), run.stdout


def unit(*lines, model=101, flags=0, processor=3):
    head = [".stream 1", f"options flags={flags:#x} s99={model} s77={processor}", 'name index=0 text="u.c"']
    return "\n".join(head + list(lines) + [".stream 3", "eoi", ""])


def check(blob, **kw):
    return omf_reader.read(blob, max_contents=1024, **kw)


def expanded(d):
    """The bytes a data record puts into its segment (LIDATA32 blocks expanded)."""
    if not d["iterated"]:
        return d["bytes"]
    data, pos = d["bytes"], 0

    def block():
        nonlocal pos
        repeat = int.from_bytes(data[pos:pos + 4], "little")
        count = int.from_bytes(data[pos + 4:pos + 6], "little")
        pos += 6
        if count == 0:
            content = data[pos + 1:pos + 1 + data[pos]]
            pos += 1 + data[pos]
        else:
            content = b"".join(block() for _ in range(count))
        return content * repeat

    out = b""
    while pos < len(data):
        out += block()
    return out


def link(m):
    """Places the segments one after another at 0x10000-aligned bases and
    returns (bases, image bytes by segment, publics by name) with every
    segment-target fix-up applied (externals resolve to 0x7000_0000 + index)."""
    bases, at = {}, 0x10000
    for i, seg in enumerate(m.segments[1:], 1):
        bases[i] = at
        at += (seg["length"] + 0xFFFF) & ~0xFFFF or 0x10000
    image = {i: bytearray(seg["length"]) for i, seg in enumerate(m.segments[1:], 1)}
    records = {}
    for n, d in enumerate(m.data):
        content = expanded(d)
        image[d["segment"]][d["offset"]:d["offset"] + len(content)] = content
    data_by_record = {}
    k = 0
    for rn, (rtype, _) in enumerate(m.records):
        if rtype in (0xA0, 0xA1):
            data_by_record[rn] = m.data[k]
            k += 1
        elif rtype in (0xA2, 0xA3):
            k += 1
    for f in m.fixups:
        d = data_by_record.get(f["record"])
        if d is None or f["location"] != 9:
            continue
        method, datum = f["target"]
        if method == 0:
            value = bases[datum] + f["displacement"]
        elif method == 2:
            value = 0x70000000 + datum * 0x100 + f["displacement"]
        else:
            continue
        at = d["offset"] + f["at"]
        seg = image[d["segment"]]
        old = int.from_bytes(seg[at:at + 4], "little")
        seg[at:at + 4] = ((old + value) & 0xFFFFFFFF).to_bytes(4, "little")
    publics = {p["name"]: bases[p["segment"]] + p["offset"] for p in m.publics if p["segment"]}
    return bases, image, publics


class ReaderOnForeignObjects(unittest.TestCase):
    SOURCE = """bits 32
segment CODE32 public use32 class=CODE align=16
global fn
extern ext1
common shared 8
fn: mov eax, [dat]
    call ext1
    mov ebx, dat2
    mov ecx, [shared]
    ret
segment DATA32 public use32 class=DATA align=4
dat dd 5
dat2 dd fn
    dd ext1+4
    times 5 db 0x11
"""

    # An address in a word immediate (nasm gives it a 16-bit offset fix-up),
    # then an instruction the fix-up must not reach.
    NARROW = """bits 32
segment CODE32 public use32 class=CODE align=16
fn: mov word [ebx], dat
    mov eax, 1234
    mov ecx, [ebx + 8]
    ret
segment DATA32 public use32 class=DATA align=4
dat dd 5
"""

    def nasm(self, scratch, source):
        src = scratch.path("n.asm")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run(["nasm", "-f", "obj", src, "-o", scratch.path("n.obj")], check=True)
        with open(scratch.path("n.obj"), "rb") as f:
            return f.read()

    def test_nasm_objects_pass(self):
        with Scratch() as s:
            m = omf_reader.read(self.nasm(s, self.SOURCE))
            self.assertEqual([p["name"] for p in m.publics], ["fn"])
            self.assertEqual([e["name"] for e in m.externals[1:]], ["ext1", "shared"])
            self.assertGreaterEqual(len(m.fixups), 4)
            # Many externals: indexes roll over to two bytes at 128.
            many = "bits 32\nsegment DATA32 public use32 class=DATA\n"
            many += "".join(f"extern e{i}\ndd e{i}\n" for i in range(140))
            m = omf_reader.read(self.nasm(s, many))
            self.assertEqual(len(m.externals) - 1, 140)
            self.assertEqual(sorted(f["target"][1] for f in m.fixups), list(range(1, 141)))

    def test_fixups_outside_their_instruction_fields_are_refused(self):
        with Scratch() as s:
            good = self.nasm(s, self.NARROW)
        omf_reader.read(good)
        recs = records_of(good)
        at = next(i for i, (t, _) in enumerate(recs) if t in (0x9C, 0x9D))
        fix = recs[at][1]
        self.assertEqual((fix[0] >> 2) & 0x0F, 1, "nasm's fix-up of the word immediate is a 16-bit offset")

        def located(location, offset):
            first = 0x80 | (fix[0] & 0x40) | (location << 2) | (offset >> 8)
            r = list(recs)
            r[at] = (r[at][0], bytes([first, offset & 0xFF]) + fix[2:])
            return build(r)

        cases = [
            ("a 32-bit offset over the word immediate", located(9, 3)),
            ("a 32-bit offset from the immediate's second byte into the next opcode", located(9, 4)),
            ("a 16-bit offset over the ModRM byte", located(1, 2)),
            ("a 16-bit offset over a disp8 and the next opcode", located(1, 12)),
        ]
        for what, blob in cases:
            with self.subTest(what):
                with self.assertRaises(omf_reader.OmfError) as e:
                    omf_reader.read(blob)
                self.assertIn("does not lie inside a field", str(e.exception))
        # A 16-bit offset at the start of the word immediate, and a 32-bit
        # one over the MOV's immediate dword, are where they belong.
        omf_reader.read(located(1, 3))
        omf_reader.read(located(9, 6))

    def test_broken_objects_are_refused(self):
        with Scratch() as s:
            good = self.nasm(s, self.SOURCE)
        recs = records_of(good)
        types = [t for t, _ in recs]

        def first(rtype):
            return next(i for i, t in enumerate(types) if t == rtype)

        def edit(i, contents=None, drop=False, insert=None):
            r = list(recs)
            if drop:
                del r[i]
            elif insert is not None:
                r.insert(i, insert)
            else:
                r[i] = (r[i][0], contents)
            return build(r)

        segdef = first(0x98)
        ledata = first(0xA0)
        fixupp = ledata + 1
        bad_checksum = bytearray(build(recs))
        # THEADR's checksum byte, set to a value that is neither the true sum
        # nor 0 (which means "no checksum"); THEADR names the scratch file, so
        # the true sum differs from run to run.
        at = 2 + len(recs[0][1]) + 1
        bad_checksum[at] = bad_checksum[at] % 255 + 1
        cases = [
            ("checksum", bytes(bad_checksum), "wrong checksum"),
            ("length past the end", build(recs)[:-1], "runs past the file"),
            ("no MODEND", build(recs[:-1]), "does not end with MODEND"),
            ("record after MODEND", build(recs + [recs[0]]), "follows MODEND"),
            ("no THEADR first", build(recs[1:]), "does not begin with THEADR"),
            ("segment name index", edit(segdef, recs[segdef][1][:-3] + b"\x7f" + recs[segdef][1][-2:]),
             "is not a defined name"),
            ("data beyond SEGDEF", edit(segdef, recs[segdef][1][:1] + b"\x02\x00" + recs[segdef][1][3:]),
             "pass the length"),
            ("byte written twice", edit(ledata, insert=recs[ledata]), "written twice"),
            ("fix-up outside its record", edit(fixupp, b"\xe4\x7f" + recs[fixupp][1][2:]),
             "outside its data record"),
            ("fix-up without data record", edit(fixupp - 1, drop=True), "does not follow a data record"),
            ("unreferenced EXTDEF", edit(len(recs) - 1, insert=(0x8C, b"\x04lost\x00")), "is not referenced"),
            ("undefined thread", edit(fixupp, b"\xc4\x00\x59" + recs[fixupp][1][3:]), "not defined"),
            ("COMDEF length form", edit(first(0xB0), b"\x06shared\x00\x62\x83\x00\x00\x00"), "communal length form"),
            ("continuation COMDAT alone", edit(len(recs) - 1, insert=(0xC3, b"\x01\x24\x05\x00\x00\x00\x00\x00\x01x\x01")),
             "does not continue"),
            ("EXPDEF past its record", build(recs[:-1] + [(0x88, b"\x80\xa0\x02\x80\x03exp\x00\x05")] + recs[-1:]),
             "runs past the record"),
            ("bytes after an IMPDEF", build(recs[:-1] + [(0x88, b"\x80\xa0\x01\x01\x01i\x01M\x07\x00\x00")] + recs[-1:]),
             "after the IMPDEF"),
            ("contents over the limit", build(recs[:-1] + [(0x88, b"\x00\xfe" + b"z" * 1100)] + recs[-1:]),
             "bytes of contents"),
        ]
        for what, blob, complaint in cases:
            with self.subTest(what):
                with self.assertRaises(omf_reader.OmfError) as e:
                    omf_reader.read(blob, max_contents=1024)
                self.assertIn(complaint, str(e.exception))


class KqObjects(unittest.TestCase):
    def test_fixed_records_match_reviewed_bytes(self):
        # Target model 101, no debug output: eight fixed names, three
        # segments, FLAT and DGROUP, the thread FIXUPP32, the pass separator.
        with Scratch() as s:
            blob, _ = kq_object(s, unit('symbol num=2 size=4 type=5 sc=7 sflags=0x80000000 name="st"',
                                         "init esize=4 sym=2 etype=5 value=i32:5"))
        recs = records_of(blob)
        expect_head = [
            (0x80, b"\x03u.c"),
            (0x96, b"\x06CODE32\x06DATA32\x07CONST32\x04CODE\x04DATA\x05CONST\x06DGROUP\x04FLAT"),
            (0x99, b"\x29\x00\x00\x00\x00\x01\x04\x00"),
            (0x99, b"\x69\x10\x00\x00\x00\x02\x05\x00"),
            (0x99, b"\x69\x00\x00\x00\x00\x03\x06\x00"),
            (0x9A, b"\x08"),
            (0x9A, b"\x07\xff\x02\xff\x03"),
            (0x9D, b"\x00\x01\x01\x02\x02\x03\x50\x45\x01"),
            (0x88, b"\x40\xa2\x01"),
            (0xA1, b"\x02\x00\x00\x00\x00\x05\x00\x00\x00"),
            (0x8B, b"\x01"),
        ]
        self.assertEqual(recs, expect_head)
        self.assertEqual(blob[-5:], b"\x8b\x02\x00\x01\x00")
        check(blob)

    def test_comment_records_match_reviewed_bytes(self):
        # Unit comment, default library, IMPDEF and EXPDEF (by ordinal and
        # by name), in the header's order.
        with Scratch() as s:
            blob, _ = kq_object(s, unit(
                'unittext kind=4 text="LIBA"',
                'comment text1="first" text2="second"',
                'symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="own"',
                "init esize=4 sym=3 etype=5 value=i32:1",
                'symbol num=4 size=0 type=14 sc=10 sflags=0x80000000 name="imp"',
                'import sym=4 ordinal=0 module="DOSCALLS" entry="DosBeep"',
                'import sym=4 ordinal=7 module="DOSCALLS" entry=""',
                'symattr kind=7 num=3 value=5 text="exp"',
                'symattr kind=7 num=3 value=0 text=""'), name="u")
        comments = [c for t, c in records_of(blob) if t == 0x88]
        self.assertEqual(comments, [
            b"\x00\xaf\x05first\x06second",
            b"\x40\x9fLIBA",
            b"\x80\xa0\x01\x00\x03imp\x08DOSCALLS\x07DosBeep",
            b"\x80\xa0\x01\x01\x03imp\x08DOSCALLS\x07\x00",
            b"\x80\xa0\x02\x80\x03exp\x03own\x05\x00",
            b"\x80\xa0\x02\x00\x03own\x00",
            b"\x40\xa2\x01",
        ])
        m = check(blob, allow_unreferenced=True)
        self.assertEqual(m.imports, [
            {"internal": "imp", "module": "DOSCALLS", "entry": "DosBeep"},
            {"internal": "imp", "module": "DOSCALLS", "ordinal": 7},
        ])
        self.assertEqual(m.exports, [
            {"exported": "exp", "internal": "own", "flags": 0, "ordinal": 5},
            {"exported": "own", "internal": "", "flags": 0},
        ])

    def test_export_and_import_tables_past_twenty_entries(self):
        # 25 exports (every fifth by ordinal, every third under its own
        # name) and 22 imports alternating by name and by ordinal, in the
        # order the unit gave them.
        lines = ['symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="own"',
                 "init esize=4 sym=3 etype=5 value=i32:1",
                 'symbol num=4 size=0 type=14 sc=10 sflags=0x80000000 name="imp"']
        want_exports, want_imports = [], []
        for i in range(25):
            ordinal = i + 1 if i % 5 == 0 else 0
            name = f"E{i:03d}" if i % 3 == 0 else ""
            lines.append(f'symattr kind=7 num=3 value={ordinal} text="{name}"')
            exp = {"exported": name or "own", "internal": "own" if name else "", "flags": 0}
            if ordinal:
                exp["ordinal"] = ordinal
            want_exports.append(exp)
        for i in range(22):
            ordinal = 100 + i if i % 2 else 0
            module = f"MOD{i}"
            entry = "" if ordinal else f"Entry{i}"
            lines.append(f'import sym=4 ordinal={ordinal} module="{module}" entry="{entry}"')
            imp = {"internal": "imp", "module": module}
            imp.update({"ordinal": ordinal} if ordinal else {"entry": entry})
            want_imports.append(imp)
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob, allow_unreferenced=True)
        self.assertEqual(m.imports, want_imports)
        self.assertEqual(m.exports, want_exports)

    def test_unit_data_bytes_and_comment_texts_split_as_they_arrive(self):
        # Initialised bytes go to DATA32 records that take each piece whole
        # (at most 1024 bytes a record); comment texts share COMENT A4
        # records up to 255 bytes, a longer one is cut with a warning.
        def piece(n, k):
            return "".join(chr(0x41 + (k * 7 + i) % 26) for i in range(n))
        cases = [
            ("600 x 3", 1, [600, 600, 600], [(0, 600), (600, 600), (1200, 600)], 0),
            ("1024 + 1", 1, [1024, 1], [(0, 1024), (1024, 1)], 0),
            ("small pieces share a record", 1, [500, 500, 100], [(0, 1000), (1000, 100)], 0),
            ("a text of 300", 0, [300], [255], 4),
            ("texts share a record", 0, [100, 100, 100], [200, 100], 0),
            ("255 + 1", 0, [255, 1], [255, 1], 0),
        ]
        for what, kind, sizes, want, rc in cases:
            with self.subTest(what):
                texts = [piece(n, k) for k, n in enumerate(sizes)]
                with Scratch() as s:
                    blob, out = kq_object(s, unit(*[f'unittext kind={kind} text="{t}"' for t in texts]),
                                          expect_rc=rc)
                m = omf_reader.read(blob, max_contents=1024)
                if rc:
                    self.assertIn("KQEMIT(", out)
                if kind == 1:
                    whole = "".join(texts).encode()
                    got = [(d["offset"], len(d["bytes"])) for d in m.data if d["segment"] == 2]
                    self.assertEqual(got, want)
                    for d in m.data:
                        self.assertEqual(d["bytes"], whole[d["offset"]:d["offset"] + len(d["bytes"])])
                    self.assertGreaterEqual(m.segments[2]["length"], len(whole))
                else:
                    a4 = [bytes.fromhex(c["text"]) for c in m.comments if c["class"] == 0xA4]
                    self.assertEqual([len(t) for t in a4], want)
                    self.assertEqual(b"".join(a4), "".join(t[:255] for t in texts).encode())
                    self.assertTrue(all(c["type"] == 0x80 for c in m.comments if c["class"] == 0xA4))

    def test_unit_data_bytes_over_1024_in_one_piece_end_the_run(self):
        with Scratch() as s:
            _, out = self.run_failing(s, unit('unittext kind=1 text="' + "b" * 1025 + '"'))
            self.assertIn("KQEMIT(", out)
            self.assertFalse(os.path.exists(s.path("u.obj")))

    def run_failing(self, s, text):
        il = s.path("u.il")
        with open(il, "w") as f:
            f.write(text)
        subprocess.run([ILASM, il, s.path("u")], check=True)
        run = subprocess.run([KQ, "-F", "u", "-O", "u.obj"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 16, run.stdout + run.stderr)
        self.assertEqual([n for n in os.listdir(s.dir) if n.startswith("BD")], [])
        return run.returncode, run.stdout

    def test_unit_comment_texts_over_255_are_cut_with_a_warning(self):
        with Scratch() as s:
            blob, out = kq_object(s, unit(f'comment text1="{"c" * 300}" text2="second"'), expect_rc=4)
        self.assertIn("KQEMIT(", out)
        comments = [c for t, c in records_of(blob) if t == 0x88]
        self.assertEqual(comments[0], b"\x00\xaf\xff" + b"c" * 255 + b"\x06second")
        check(blob)

    def test_the_unit_names_its_entry_point_main_flag_and_ymr2_value(self):
        # f and g defined in CODE32, h in the named segment MYCODE (OMF
        # index 4); unit value 0 names the entry point, a symbol-stream flag
        # on a defined function marks the main program, unit value 5 is the
        # YMR2 value (target model 100).
        def program(*extra, f_flags="0x80000000", model=101):
            return "\n".join([
                ".stream 1", f"options flags=0 s99={model} s77=3", 'name index=0 text="u.c"',
                "unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"',
                "typerec num=1 type=5 w2=4",
                f'symbol num=1 type=14 sc=9 sflags={f_flags} name="f"', "linkage sym=1 typerec=1 linkage=4 frames=1",
                'symbol num=2 type=14 sc=9 name="g"', "linkage sym=2 typerec=1 linkage=4 frames=1",
                'symbol num=3 type=14 sc=9 seg=1 name="h"', "linkage sym=3 typerec=1 linkage=4 frames=1",
                'symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="v"',
                "init esize=4 sym=4 etype=5 value=i32:1",
                *extra,
                ".stream 3",
                "entry sym=1", "const value=1 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=1",
                "entry sym=2", "const value=2 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=2",
                "entry sym=3", "const value=3 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=3",
                "eoi", ""])

        def at(m, name):
            p = next(p for p in m.publics if p["name"] == name)
            return p["offset"].to_bytes(4, "little")

        cases = [
            ("no entry point", program(), lambda m: b"\x01"),
            ("main flag alone", program(f_flags="0x80000004"), lambda m: b"\x81"),
            ("entry g in CODE32", program("unitvalue kind=0 value=2"), lambda m: b"\xc1\x98" + at(m, "g")),
            ("entry h in MYCODE", program("unitvalue kind=0 value=3"), lambda m: b"\xc1\x90\x04" + at(m, "h")),
            ("entry f with the main flag", program("unitvalue kind=0 value=1", f_flags="0x80000004"),
             lambda m: b"\xc1\x98" + at(m, "f")),
        ]
        for what, text, modend in cases:
            with self.subTest(what):
                with Scratch() as s:
                    blob, _ = kq_object(s, text)
                m = check(blob, allow_unreferenced=True)
                self.assertEqual(records_of(blob)[-1], (0x8B, modend(m)))
                self.assertEqual(m.segments[4]["name"], "MYCODE")
        # The YMR2 record: 0, the code size, the unit's value.
        with Scratch() as s:
            blob, _ = kq_object(s, program("unitvalue kind=5 value=0x12345678", model=100))
        m = check(blob, allow_unreferenced=True)
        ymr2 = [d for d in m.data if m.segments[d["segment"]]["name"] == "YMR2"]
        self.assertEqual(len(ymr2), 1)
        size = ymr2[0]["bytes"][4:8]
        self.assertEqual(ymr2[0]["bytes"], b"\x00" * 4 + size + b"\x78\x56\x34\x12")
        self.assertGreater(int.from_bytes(size, "little"), 0)
        # An entry point that is no function defined here ends the run.
        with Scratch() as s:
            with open(s.path("u.il"), "w") as f:
                f.write(program("unitvalue kind=0 value=4"))
            subprocess.run([ILASM, s.path("u.il"), s.path("u")], check=True)
            run = subprocess.run([KQ, "-F", "u", "-O", "u.obj"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 16, run.stdout)
            self.assertIn("KQEMITB", run.stdout)
            self.assertEqual(sorted(os.listdir(s.dir)), ["u.il", "u.w", "u.wh", "u.wi"])

    def test_prefixes_and_the_additional_external_come_from_the_unit_texts(self):
        # The module-header texts prefix the segment names (code, then
        # data; a data prefix drops DGROUP); the module text is the extra
        # EXTDEF a main program without flag-word bit 8 brings.
        with Scratch() as s:
            blob, _ = kq_object(s, "\n".join([
                ".stream 1", "options flags=0 s99=101 s77=3", 'name index=0 text="u.c"',
                'symattr kind=6 num=1 text="CP_"', 'symattr kind=6 num=0 text="DP_"',
                'unittext kind=2 text="_startup"',
                'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="st"',
                "init esize=4 sym=2 etype=5 value=i32:5",
                'symbol num=3 type=14 sc=9 sflags=0x4 name="main"', "typerec num=1 type=5 w2=4",
                "linkage sym=3 typerec=1 linkage=4 frames=1",
                ".stream 3", "entry sym=3", "ret", "funcstart sym=3", "eoi", ""]))
        m = check(blob, allow_unreferenced=True)
        recs = records_of(blob)
        self.assertEqual(recs[1], (0x96, b"\x09CP_CODE32\x09DP_DATA32\x0aDP_CONST32"))
        self.assertEqual([g["name"] for g in m.segments[1:4]], ["CP_CODE32", "DP_DATA32", "DP_CONST32"])
        self.assertEqual([c for t, c in recs if t == 0x9A], [b"\x08"])
        self.assertEqual([e["name"] for e in m.externals[1:] if e["kind"] == "extdef"], ["_startup"])
        self.assertEqual(recs[-1], (0x8B, b"\x81"))

    def test_target_100_with_debug_output(self):
        # Sixteen fixed names, eight segments, the HLL comment and YMR2.
        with Scratch() as s:
            blob, _ = kq_object(s, unit(model=100, flags=1))
        m = check(blob)
        self.assertEqual(m.lnames[9:], ["YMR_CLASS", "YMR1", "YMR2", "YMR3", "DEBSYM", "$$SYMBOLS", "DEBTYP", "$$TYPES"])
        self.assertEqual([g["name"] for g in m.segments[1:]],
                         ["CODE32", "DATA32", "CONST32", "YMR1", "YMR2", "YMR3", "$$SYMBOLS", "$$TYPES"])
        self.assertEqual([g["length"] for g in m.segments[4:7]], [0, 12, 0])
        recs = records_of(blob)
        self.assertIn((0x88, b"\x80\xa1\x03HLL\x00"), recs)
        i = recs.index((0xA1, b"\x05\x00\x00\x00\x00" + b"\x00" * 12))
        self.assertEqual(recs[i + 1], (0x9D, b"\xe4\x00\x9c\xe4\x04\x9c"))

    def test_split_limits_and_index_rollover(self):
        lines = []
        # 20 DATA32 publics of 12 characters: 6 per PUBDEF record.
        for i in range(20):
            lines += [f'symbol num={10 + i} size=4 type=5 sc=4 sflags=0x80000000 name="pub_{i:08d}"',
                      f"init esize=4 sym={10 + i} etype=5 value=i32:{i + 1}"]
        # 200 externals of 10 characters, each referenced from a pointer
        # table: 85 per EXTDEF record; indexes pass 127.
        for i in range(200):
            lines.append(f'symbol num={100 + i} size=4 type=5 sc=6 sflags=0x80000000 name="ext_{i:06d}"')
        lines.append('symbol num=2 size=800 type=13 sc=7 sflags=0x80000000 name="table"')
        for i in range(200):
            lines.append(f"init esize=4 sym=2 etype=17 value=i32:4,{100 + i} off={4 * i}")
        # 60 NEAR communals of 10 characters: 56 per COMDEF record.
        for i in range(60):
            lines.append(f'symbol num={400 + i} size=8 type=13 sc=5 sflags=0x80000000 name="com_{i:06d}"')
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob)
        recs = records_of(blob)
        def entries(rtype):
            return [c for t, c in recs if t == rtype]
        self.assertEqual([len(c[2:]) // 18 for c in entries(0x91)], [6, 6, 6, 2])
        self.assertTrue(all(len(c[2:]) <= 118 for c in entries(0x91)))
        self.assertEqual([len(c) // 12 for c in entries(0x8C)], [85, 85, 30])
        self.assertEqual([len(c) // 18 for c in entries(0xB0)], [56, 4])
        # 200 fix-ups of 8 bytes (E4 pp 92 index disp; 9 with a two-byte
        # index): a new FIXUPP32 once 1014 bytes are passed, or sooner when
        # the next subrecord would take the record past 1024 bytes.
        fix = entries(0x9D)[1:]
        self.assertEqual([len(c) for c in fix], [127 * 8, 73 * 9])
        self.assertEqual({f["displacement"] for f in m.fixups}, {4})
        targets = [f["target"] for f in m.fixups]
        self.assertEqual(targets, [[2, i] for i in range(1, 201)])
        self.assertIn(b"\x92\x80\x80", b"".join(fix))   # external 128 in two bytes
        self.assertEqual([e["name"] for e in m.externals[1:201]], [f"ext_{i:06d}" for i in range(200)])

    def test_options_set_after_the_unit_set_up_keep_the_segment_numbers(self):
        # Debug output (either style) or the target model 100 set by an
        # option node after the symbol stream adds fixed segments in front
        # of the named ones: before any code is written these are numbered
        # again, so the named code segment holds its functions and the named
        # data segment its variable (before, both named the segments the
        # fixed ones had become); once code names the old numbers (an option
        # after two functions) the run stops with message 6 and leaves no
        # object, where it used to write one whose records named the wrong
        # segments.
        def lines(options, after_code):
            head = ["unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"',
                    "unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYDATA"',
                    'symbol num=5 size=4 type=5 sc=4 seg=1 sflags=0x80000000 name="dv"',
                    "init esize=4 sym=5 etype=5 value=i32:7", "typerec num=3 type=5 w2=4"]
            body = []
            for i, name in enumerate(("h", "g", "k")):
                head += [f'symbol num={10 + i} type=14 sc=9 seg=1 name="{name}"',
                         f"linkage sym={10 + i} typerec=3 linkage=4 frames=1"]
                if after_code and i == 2:
                    body += options
                body += [f"entry sym={10 + i}", "var sym=5", "setresult type=5 size=4", "ret", f"funcstart sym={10 + i}"]
            return head + [".stream 3"] + ([] if after_code else options) + body

        rows = [("HLL by a node", ["option type=100 value=1"]), ("CV by a node", ["option type=100 value=2"]),
                ("target 100 by a node", ["option type=99 value=100"]),
                ("both", ["option type=99 value=100", "option type=100 value=1"])]
        for what, options in rows:
            with self.subTest(what), Scratch() as s:
                text = unit(*lines(options, False)).replace(".stream 3\n.stream 3", ".stream 3")
                blob, _ = kq_object(s, text)
                m = check(blob)
                code = next(i for i, g in enumerate(m.segments) if g and g["name"] == "MYCODE")
                data = next(i for i, g in enumerate(m.segments) if g and g["name"] == "MYDATA")
                self.assertGreater(m.segments[code]["length"], 0)
                self.assertEqual({p["name"]: p["segment"] for p in m.publics if p["name"] in ("h", "g", "k", "dv")},
                                 {"h": code, "g": code, "k": code, "dv": data})
                self.assertTrue(any(d["segment"] == code and d["bytes"] for d in m.data))
            with self.subTest(what + " after code"), Scratch() as s:
                text = unit(*lines(options, True)).replace(".stream 3\n.stream 3", ".stream 3")
                il = s.path("u.il")
                with open(il, "w") as f:
                    f.write(text)
                subprocess.run([ILASM, il, s.path("u")], check=True)
                run = subprocess.run([KQ, "-F", "u", "-O", "u.obj"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 16, run.stdout + run.stderr)
                self.assertIn("KQEMITB", run.stdout + run.stderr)
                self.assertFalse(os.path.exists(s.path("u.obj")))
                self.assertEqual([n for n in os.listdir(s.dir) if n.startswith("BD")], [])

    def test_options_after_code_that_names_no_moved_segment_keep_the_object(self):
        # The target model 100 or debug output set by a node after two
        # functions adds fixed segments behind CONST32. When nothing written
        # so far names a segment behind CONST32 (code in CODE32 only, a named
        # data segment no code reads) nothing written changes its number: the
        # object is made, the named segment numbered behind the new ones.
        # Before, any code written made this message 6. Once debug records
        # exist, or code names the named data segment or a 16-bit segment
        # (the 16-bit entry of a linkage-7 function), it still is; before,
        # the entry's record named the old number: 9 bytes in YMR1 of length
        # 0, exit 0.
        def lines(options, reads_named=False, debug_ops=False, entry16=False):
            head = ["unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYDATA"',
                    'symbol num=5 size=4 type=5 sc=4 seg=1 sflags=0x80000000 name="dv"',
                    "init esize=4 sym=5 etype=5 value=i32:7", "typerec num=3 type=5 w2=4"]
            body = []
            for i, name in enumerate(("h", "g", "k")):
                head += [f'symbol num={10 + i} type=14 sc=9 name="{name}"',
                         f"linkage sym={10 + i} typerec=3 linkage={7 if entry16 and i == 0 else 4} frames=1"]
                if i == 2:
                    body += options
                body += [f"entry sym={10 + i}"]
                if debug_ops and i == 0:
                    body += ["unitdir value=12 w3=1", "dbg58 class=30 value=1 offset=5 aux=4", "dbg54 value=0",
                             "dbg68 class=11 b0=10 b4=0 b8=0", "dbg66"]
                body += ["var sym=5" if reads_named else "const value=3 type=5 size=4", "setresult type=5 size=4"]
                if debug_ops and i == 0:
                    body += ["dbg67"]
                body += ["ret", f"funcstart sym={10 + i}"]
            return head + [".stream 3"] + body

        rows = [("target 100", ["option type=99 value=100"], 0, 0, False, False, False),
                ("HLL", ["option type=100 value=1"], 0, 0, False, False, False),
                ("target 100 beside debug output", ["option type=99 value=100"], 1, 0, False, False, False),
                ("target 100 after debug records", ["option type=99 value=100"], 1, 16, False, True, False),
                ("target 100 after code that reads the named segment", ["option type=99 value=100"], 0, 16, True,
                 False, False),
                ("target 100 after a 16-bit entry", ["option type=99 value=100"], 0, 16, False, False, True),
                ("HLL after a 16-bit entry", ["option type=100 value=1"], 0, 16, False, False, True)]
        for what, options, flags, rc, reads_named, debug_ops, entry16 in rows:
            with self.subTest(what), Scratch() as s:
                text = unit(*lines(options, reads_named, debug_ops, entry16), flags=flags).replace(
                    ".stream 3\n.stream 3", ".stream 3")
                blob, out = kq_object(s, text, expect_rc=rc)
                if rc:
                    self.assertIn("YMR4005", out)
                    continue
                m = check(blob)
                names = [g["name"] for g in m.segments[1:]]
                self.assertEqual(names[:3], ["CODE32", "DATA32", "CONST32"])
                self.assertEqual(names[-1], "MYDATA")
                self.assertEqual(len(names), 4 + 3 * ("YMR1" in names) + 2 * ("$$SYMBOLS" in names))
                self.assertEqual({p["name"]: p["segment"] for p in m.publics if p["name"] in ("h", "g", "k", "dv")},
                                 {"h": 1, "g": 1, "k": 1, "dv": len(names)})
                self.assertIn(b"\x07\x00\x00\x00", b"".join(d["bytes"] for d in m.data if d["segment"] == len(names)))

    def test_flagged_communals_are_listed_in_c0_comments(self):
        # FAR communals (16-bit), one 16-bit uninitialised item ("@BSS" FAR)
        # and NEAR communals; stream flag bit 2 marks a communal. The C0
        # comments list the flagged ones by their place among the COMDEF
        # entries, as OMF indexes; 600 flagged NEAR communals need two records.
        def communal(num, name, far, flagged):
            # FAR: an uninitialised 16-bit static (a 16-bit communal of class 5
            # is still NEAR).
            sflags = 0x80000000 | (0x01000000 if far else 0) | (0x4 if flagged else 0)
            return f'symbol num={num} size=8 type=13 sc={4 if far else 5} sflags={sflags:#x} name="{name}"'
        rows = [
            ("none flagged", [("fa", True, False), ("na", False, False)], 0),
            ("far and near", [("fa", True, True), ("fb", True, False), ("na", False, False), ("nb", False, True)], 1),
            ("many", [(f"n{i:03d}", False, True) for i in range(600)], 2),
        ]
        for what, communals, records in rows:
            with self.subTest(what), Scratch() as s:
                lines = [communal(10 + i, name, far, flagged) for i, (name, far, flagged) in enumerate(communals)]
                lines += ['symbol num=5 size=4 type=5 sc=4 sflags=0x81000000 name="u16"']
                blob, _ = kq_object(s, unit(*lines))
                m = check(blob)
                comdefs = [e["name"] for e in m.externals[1:] if e["kind"] == "comdef"]
                far_names = {name for name, far, _ in communals if far}
                self.assertEqual({e["name"] for e in m.externals[1:] if e.get("far")} & far_names, far_names)
                c0 = [bytes.fromhex(c["text"]) for c in m.comments if c["class"] == 0xC0]
                self.assertTrue(all(c["type"] == 0x40 for c in m.comments if c["class"] == 0xC0))
                self.assertTrue(all(len(t) <= 1020 for t in c0))
                positions = []
                for t in c0:
                    c = omf_reader.Cursor(t, "C0")
                    while c.left():
                        positions.append(c.index())
                want = [name for name, _, flagged in communals if flagged]
                self.assertEqual([comdefs[p - 1] for p in positions], sorted(want, key=comdefs.index))
                self.assertEqual(len(c0), records)

    def test_pointers_in_data_to_an_external_function_use_the_flat_frame(self):
        # An external function is reached through FLAT (frame thread 1) from
        # every field type, a 16:16 pointer too; a 16:16 pointer to external
        # data takes the location's own frame (frame thread 0).
        rows = [
            ("offset32 to a function", 5, "fn", 9, [1, 1]),
            ("16:16 pointer to a function", 22, "fn", 3, [1, 1]),
            ("16:16 pointer to data", 22, "var", 3, [4, None]),
        ]
        for what, var_type, target, location, frame in rows:
            with self.subTest(what), Scratch() as s:
                lines = [
                    'symbol num=2 type=14 sc=10 sflags=0x80000000 name="fn"', "typerec num=2 type=5 w2=4",
                    "linkage sym=2 typerec=2 linkage=4 frames=1",
                    'symbol num=3 size=4 type=5 sc=6 sflags=0x80000000 name="var"',
                    f'symbol num=4 size=4 type={var_type} sc=4 sflags=0x80000000 name="p"',
                    f"init esize=4 sym=4 etype=17 value=i32:0,{2 if target == 'fn' else 3}",
                ]
                blob, _ = kq_object(s, unit(*lines))
                m = check(blob, allow_unreferenced=True)
                ext = next(i for i, e in enumerate(m.externals) if e and e["name"] == target)
                fixups = [f for f in m.fixups if f["target"] == [2, ext]]
                self.assertEqual(len(fixups), 1)
                self.assertEqual((fixups[0]["location"], fixups[0]["frame"], fixups[0]["displacement"]),
                                 (location, frame, 0))

    def test_runtime_routines_are_one_external_each(self):
        # Slot 116 makes the thunk routines known, from the options record and
        # again from option nodes; slot 82 makes the pointer conversions,
        # which the symbol stream may declare itself. Each routine stays one
        # external name.
        thunks = ["__YMR3216", "__YMRThunkProlog"]
        conversions = ["_DosFlatToSel", "_DosSelToFlat"]
        declared = ['symbol num=2 type=14 sc=10 sflags=0x80000000 name="_DosSelToFlat"',
                    "typerec num=2 type=5 w2=4", "linkage sym=2 typerec=2 linkage=16 frames=1"]
        rows = [
            ("options record", 0x800, [], [], thunks),
            ("options record and an option node", 0x800, [], ["option type=116 value=1"], thunks),
            ("two option nodes", 0, [], ["option type=116 value=1", "option type=116 value=1"], thunks),
            ("a conversion the stream declares", 0x1000, declared, [], conversions),
        ]
        for what, flags, lines, nodes, expected in rows:
            with self.subTest(what), Scratch() as s:
                text = unit(*lines, flags=flags).replace(".stream 3\n", ".stream 3\n" + "".join(n + "\n" for n in nodes))
                blob, _ = kq_object(s, text)
                m = check(blob, allow_unreferenced=True)
                names = [e["name"] for e in m.externals[1:] if e["kind"] == "extdef"]
                self.assertEqual(sorted(names), expected)

    def test_data_written_over_earlier_data_is_in_the_object_once(self):
        # Data records behind a static's high-water mark start records of
        # their own over bytes earlier records hold: a gap's zeros (plain
        # for a short gap, an iterated block for one past 1024 bytes), or an
        # earlier value of the same bytes. The object holds each byte once,
        # the later record's, as the strict reader demands (before it found
        # "byte 0 ... written twice"); the linked image is what the records
        # say in their order, an address the later value replaced included.
        pattern = bytes(range(20))
        lines = [
            'symbol num=2 size=2008 type=13 sc=4 sflags=0x80000000 name="big"',
            "init off=2000 esize=4 sym=2 etype=5 value=i32:1",
            f"init off=0 esize=20 repeat=100 sym=2 etype=13 value=hex:{pattern.hex()}",
            "init off=2004 esize=4 sym=2 etype=5 value=i32:2",
            'symbol num=3 size=20 type=13 sc=4 sflags=0x80000000 name="small"',
            "init off=8 esize=4 sym=3 etype=17 value=i32:4,2",
            "init off=16 esize=4 sym=3 etype=17 value=i32:8,2",
            "init off=0 esize=4 sym=3 etype=5 value=i32:0x22222222",
            "init off=8 esize=4 sym=3 etype=5 value=i32:0x33333333",
            "init off=5 esize=2 sym=3 etype=5 value=i16:0x4444",
        ]
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines, flags=0))
        m = check(blob)
        bases, image, publics = link(m)
        seg = {p["name"]: p["segment"] for p in m.publics}["big"]
        big = publics["big"] - bases[seg]
        self.assertEqual(bytes(image[seg][big:big + 2008]), pattern * 100 + (1).to_bytes(4, "little") +
                         (2).to_bytes(4, "little"))
        small = publics["small"] - bases[seg]
        want = bytearray(20)
        want[0:4] = (0x22222222).to_bytes(4, "little")
        want[5:7] = (0x4444).to_bytes(2, "little")
        want[8:12] = (0x33333333).to_bytes(4, "little")
        want[16:20] = (publics["big"] + 8).to_bytes(4, "little")
        self.assertEqual(bytes(image[seg][small:small + 20]), bytes(want))

    def test_a_write_behind_the_mark_that_runs_past_it_keeps_its_bytes(self):
        # u is written as an int, then as a double from the same place (a
        # write behind the high-water mark that runs 4 bytes past it), then
        # byte 4 again, then the next static or a word further on in u. The
        # last write continues the record of byte 4 across a gap: before, the
        # gap began at byte 5, the mark as byte 4 left it, and its zeros
        # replaced the rest of the double's upper half.
        double = bytes.fromhex("00000000000000c0")  # -2.0
        u_bytes = double[:4] + b"\x77" + double[5:]
        for what, after, want in (
                ("the next static", ['symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="next"',
                                     "init esize=4 sym=3 etype=5 value=i32:5"], u_bytes + bytes(8)),
                ("further on in u", ["init off=12 esize=4 sym=2 etype=5 value=i32:9"],
                 u_bytes + bytes(4) + (9).to_bytes(4, "little"))):
            with self.subTest(what), Scratch() as s:
                lines = ['symbol num=2 size=16 type=13 sc=4 sflags=0x80000000 name="u"',
                         "init off=0 esize=4 sym=2 etype=5 value=i32:1",
                         f"init off=0 esize=8 sym=2 etype=13 value=hex:{double.hex()}",
                         "init off=4 esize=1 sym=2 etype=5 value=i8:0x77"] + after
                blob, _ = kq_object(s, unit(*lines))
                m = check(blob)
                bases, image, publics = link(m)
                seg = {p["name"]: p["segment"] for p in m.publics}["u"]
                u = publics["u"] - bases[seg]
                self.assertEqual(bytes(image[seg][u:u + 16]), want)
                if "next" in publics:
                    nx = publics["next"] - bases[seg]
                    self.assertEqual(bytes(image[seg][nx:nx + 4]), (5).to_bytes(4, "little"))

    def test_a_later_write_over_part_of_an_address_is_refused(self):
        # An address constant whose field a later data record covers only in
        # part: no record can hold the address with some of its bytes
        # replaced, and the earlier bytes without their fix-up would be a
        # wrong address. Message 6, no object (before, exit 0 and the kept
        # bytes were the bare displacement). Covered whole, the later bytes
        # are the data.
        for what, over, rc in (("two bytes over its middle", "init off=5 esize=2 sym=3 etype=5 value=i16:0x4444", 16),
                               ("one byte over its end", "init off=7 esize=1 sym=3 etype=5 value=i8:0x44", 16),
                               ("four bytes over it whole", "init off=4 esize=4 sym=3 etype=5 value=i32:0x44", 0)):
            with self.subTest(what), Scratch() as s:
                lines = ['symbol num=2 size=8 type=13 sc=4 sflags=0x80000000 name="t"',
                         "init esize=4 sym=2 etype=5 value=i32:1",
                         'symbol num=3 size=12 type=13 sc=4 sflags=0x80000000 name="p"',
                         "init off=8 esize=4 sym=3 etype=5 value=i32:3",
                         "init off=4 esize=4 sym=3 etype=17 value=i32:4,2", over]
                blob, out = kq_object(s, unit(*lines), expect_rc=rc)
                if rc:
                    self.assertIn("KQEMITB", out)
                    continue
                bases, image, publics = link(check(blob))
                p = publics["p"] - bases[2]
                self.assertEqual(bytes(image[2][p:p + 12]), bytes(4) + (0x44).to_bytes(4, "little") +
                                 (3).to_bytes(4, "little"))

    def test_data_fixups_resolve_in_a_host_side_link(self):
        lines = [
            'symbol num=2 size=8 type=13 sc=4 sflags=0x80000000 name="pub"',
            "wholeinit sym=2 value=hex:0102030405060708",
            'symbol num=3 size=4 type=5 sc=7 sflags=0x80000000 name="local"',
            "init esize=4 sym=3 etype=5 value=i32:9",
            'symbol num=4 size=4 type=5 sc=6 sflags=0x80000000 name="ext"',
            'symbol num=5 size=16 type=13 sc=5 sflags=0x80000000 name="comm"',
            'symbol num=6 size=20 type=13 sc=4 sflags=0x80000000 name="ptrs"',
            "init esize=4 sym=6 etype=17 value=i32:4,2",
            "init esize=4 sym=6 etype=17 value=i32:0,3 off=4",
            "init esize=4 sym=6 etype=17 value=i32:8,4 off=8",
            "init esize=4 sym=6 etype=17 value=i32:0,4 off=12",
            "init esize=4 sym=6 etype=17 value=i32:12,5 off=16",
        ]
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob)
        bases, image, publics = link(m)
        ext = next(i for i, e in enumerate(m.externals) if e and e["name"] == "ext")
        comm = next(i for i, e in enumerate(m.externals) if e and e["name"] == "comm")
        ptrs = publics["ptrs"] - bases[2]
        words = [int.from_bytes(image[2][ptrs + 4 * k:ptrs + 4 * k + 4], "little") for k in range(5)]
        self.assertEqual(words[0], publics["pub"] + 4)
        # The local static lies in DATA32 too: its bytes hold 9.
        local = words[1] - bases[2]
        self.assertEqual(int.from_bytes(image[2][local:local + 4], "little"), 9)
        # Externals and communals keep their addends.
        self.assertEqual(words[2:], [0x70000000 + ext * 0x100 + 8, 0x70000000 + ext * 0x100,
                                     0x70000000 + comm * 0x100 + 12])

    def test_pointers_to_code_keep_their_addends(self):
        # The data field of a pointer to a function holds 0, so the fix-up's
        # displacement carries the addend: &f + 8 is 8 past &f.
        lines = [
            'symbol num=1 type=14 sc=9 name="f"', "typerec num=1 type=5 w2=4",
            "linkage sym=1 typerec=1 linkage=4 frames=1",
            'symbol num=6 size=8 type=13 sc=4 sflags=0x80000000 name="ptrs"',
            "init esize=4 sym=6 etype=17 value=i32:8,1",
            "init esize=4 sym=6 etype=17 value=i32:0,1 off=4",
        ]
        text = unit(*lines).replace(".stream 3\n", ".stream 3\nentry sym=1\nconst value=1 type=5 size=4\n"
                                    "setresult type=5 size=4\nret\nfuncstart sym=1\n")
        with Scratch() as s:
            blob, _ = kq_object(s, text)
        m = check(blob)
        bases, image, publics = link(m)
        data = next(i for i, sg in enumerate(m.segments) if sg and sg["name"] == "DATA32")
        ptrs = publics["ptrs"] - bases[data]
        words = [int.from_bytes(image[data][ptrs + 4 * k:ptrs + 4 * k + 4], "little") for k in range(2)]
        self.assertEqual(words, [publics["f"] + 8, publics["f"]])

    def test_a_unit_larger_than_memory_ends_with_message_5(self):
        # Unit records that grow the object writer's lists past the address
        # space: the run ends with message 5 and exit code 16, not an abort.
        import resource
        lines = ['symbol num=1 type=14 sc=9 name="f"', "typerec num=1 type=5 w2=4",
                 "linkage sym=1 typerec=1 linkage=4 frames=1"]
        lines += ['unittext kind=1 text="' + "a" * 1000 + '"'] * 30000

        def low():
            resource.setrlimit(resource.RLIMIT_AS, (35000 * 1024, 35000 * 1024))
        with open(KQ, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitized build cannot run in a small address space")
        with Scratch() as s:
            il = os.path.join(s.dir, "big.il")
            with open(il, "w") as f:
                f.write(unit(*lines))
            subprocess.run([ILASM, il, os.path.join(s.dir, "big")], check=True)
            run = subprocess.run([KQ, "-F", "big", "-O", "big.obj"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                                 preexec_fn=low, capture_output=True, text=True)
            self.assertEqual(run.returncode, 16, run.stdout + run.stderr)
            self.assertIn("YMR4004", run.stdout)
            self.assertEqual([n for n in os.listdir(s.dir) if n.startswith("BD") or n.endswith(".obj")], [])

    def test_a_plain_value_starts_a_data_record_unless_sixteen_bytes_fit(self):
        # A data record holds 1023 bytes. A plain value goes into the current
        # record only while 16 more bytes fit there, else it starts a record
        # at its own offset; its bytes then run on over as many records as
        # they need, each starting where the one before ended. The pieces
        # written in order: (offset, element size, element type, repeat).
        written = [
            (0, 1020, 13, 1),
            (1020, 1020, 13, 1),   # 3 bytes left: a record of its own
            (2040, 2500, 13, 1),   # a new record, then split at 1023 twice
            (4540, 556, 13, 1),    # 1010 bytes in that record
            (5096, 12, 13, 1),     # 13 left: a record of its own
            (5108, 4, 5, 1),       # an int joins it
            (5112, 999, 13, 1),    # 1015 bytes in it
            (6111, 4, 21, 3),      # zero words repeated: a record of their own
            (6123, 999, 13, 1),    # 1011 bytes in it
            (7122, 3, 13, 4),      # a 3-byte value four times: a record of its own
        ]
        want = [(0, 1020), (1020, 1020), (2040, 1023), (3063, 1023), (4086, 1010), (5096, 1015), (6111, 1011),
                (7122, 12)]
        size = 7134
        lines = [f'symbol num=2 size={size} type=13 sc=4 sflags=0x80000000 name="big"']
        image = bytearray(size)
        for at, esize, etype, repeat in written:
            if etype == 21:
                value = "hex:00000000"
            else:
                one = bytes((at + k) % 251 + 1 for k in range(esize))
                value = "hex:" + one.hex()
                image[at:at + esize * repeat] = one * repeat
            lines.append(f"init esize={esize} repeat={repeat} sym=2 etype={etype} value={value} off={at}")
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob)
        big = next(p for p in m.publics if p["name"] == "big")
        records = [d for d in m.data if d["segment"] == big["segment"]]
        self.assertEqual([(d["offset"] - big["offset"], len(d["bytes"])) for d in records], want)
        self.assertEqual(b"".join(d["bytes"] for d in records), bytes(image))

    def test_a_floating_literal_joins_the_current_record_with_a_byte_to_spare(self):
        # A 3074-byte string literal fills three records of 1023 bytes and
        # starts a fourth at 3069; doubles follow from 3076 on. The 126th
        # ends 1015 bytes into that record: the 127th no longer has room for
        # its 8 bytes and one to spare, so it starts a record of its own.
        text = bytes(k % 251 + 1 for k in range(3074))
        lines = [f"item item=1 size=3074 count=1 type=13 literal=1 value=hex:{text.hex()}"]
        lines += [f"item item={2 + k} size=8 count=1 type=11 literal=1 value=f64:{k + 1.5}" for k in range(127)]
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob, allow_unreferenced=True)
        const = [d for d in m.data if d["segment"] == 3]
        base = const[0]["offset"]
        self.assertEqual([(d["offset"] - base, len(d["bytes"])) for d in const],
                         [(0, 1023), (1023, 1023), (2046, 1023), (3069, 1015), (4084, 8)])
        image = b"".join(d["bytes"] for d in const)
        self.assertEqual(image[:3074], text)
        doubles = [struct.unpack_from("<d", image, 3076 + 8 * k)[0] for k in range(127)]
        self.assertEqual(doubles, [k + 1.5 for k in range(127)])

    def test_comdat_variables_and_continuations(self):
        # A COMDAT with a long name: its records are cut into pieces of at
        # most 1024 bytes of contents, never through a fix-up field.
        name = "big_" + "c" * 196
        lines = [
            f'symbol num=2 size=1600 type=13 sc=5 sflags=0x80000000 name="{name}"',
            'symbol num=3 size=8 type=13 sc=7 sflags=0x80000000 name="p"',
            'symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="pub"',
            "init esize=4 sym=4 etype=5 value=i32:1",
            "init esize=4 sym=3 etype=17 value=i32:4,2",
        ]
        addresses = [0, 400, 800, 812, 813 + 3, 1200, 1596]
        for off in range(0, 1600, 4):
            if off in addresses:
                lines.append(f"init esize=4 sym=2 etype=17 value=i32:{off},4 off={off}")
            else:
                lines.append(f"init esize=4 sym=2 etype=5 value=i32:{off + 1} off={off}")
        with Scratch() as s:
            blob, _ = kq_object(s, unit(*lines))
        m = check(blob)
        big = [c for c in m.comdats if c["name"] == name]
        self.assertGreater(len(big), 2)
        self.assertEqual(sum(c["length"] for c in big), 1600)
        self.assertEqual([c["flags"] & 1 for c in big], [0] + [1] * (len(big) - 1))
        # Each fix-up field lies whole in its piece, and the pieces put back
        # together hold the addends where the fields are.
        data = bytes.fromhex("".join(c["bytes"] for c in big))
        comdat_records = [i for i, (t, _) in enumerate(m.records) if t == 0xC3]
        starts = dict(zip(comdat_records, [c["offset"] for c in big]))
        at = sorted(starts[f["record"]] + f["at"] for f in m.fixups if f["record"] in starts)
        self.assertEqual(at, [a for a in addresses if a % 4 == 0])
        for a in at:
            self.assertEqual(int.from_bytes(data[a:a + 4], "little"), 0)
        # The pointer to the COMDAT variable goes through an EXTDEF of its name.
        p_fix = [f for f in m.fixups if m.records[f["record"]][0] == 0xA1]
        self.assertEqual(len(p_fix), 1)
        self.assertEqual(p_fix[0]["target"][0], 2)
        self.assertEqual(m.externals[p_fix[0]["target"][1]]["name"], name)
        self.assertEqual(p_fix[0]["displacement"], 4)

    def test_long_names_are_cut_with_a_warning(self):
        name = "N" * 300
        with Scratch() as s:
            blob, out = kq_object(s, unit(f'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="{name}"',
                                          "init esize=4 sym=2 etype=5 value=i32:1"), expect_rc=4)
        m = check(blob)
        self.assertEqual([p["name"] for p in m.publics], ["N" * 255])
        self.assertIn("KQEMITB", out)

    def test_two_runs_give_the_same_object(self):
        text = unit('symbol num=2 size=4 type=5 sc=7 sflags=0x80000000 name="st"',
                    'symbol num=3 size=4 type=5 sc=7 sflags=0x80000000 name="zero"',
                    "init esize=4 sym=2 etype=5 value=i32:5",
                    'item item=3 size=4 count=3 type=13 literal=1 value="ab\\0\\0"')
        with Scratch() as s:
            first, _ = kq_object(s, text)
            second, _ = kq_object(s, text)
        self.assertEqual(first, second)
        m = check(first, allow_unreferenced=True)
        self.assertEqual([e["name"] for e in m.externals[1:]], ["@BSSu.c"])


if __name__ == "__main__":
    KQ, ILASM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
