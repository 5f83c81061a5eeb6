#!/usr/bin/env python3
"""KQ's debug records end to end, judged by the separate reader.

Usage: debug_e2e_test.py KQ ILASM RIG_CALL

IL units with debug opcodes go through `ilasm` and the real command line
`TMP=dir kq -O x.obj -F x` (debug output on in the compile-options record).
Every object passes the reader's OMF checks and its walk of $$TYPES and
$$SYMBOLS (omf_reader.walk_debug). The listings of the walk are compared
with reviewed dumps in testdata/debug (DEBUG_GOLDEN_UPDATE=1 rewrites them;
the compile-unit record's build date is shown as DATE). Linked programs run
in the rig with the same results with and without debug output; a unit past
64,512 bytes of $$SYMBOLS and of code spills and grows without a torn pair;
faults end the run with message 6 and no object.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import omf_link  # noqa: E402
import omf_reader  # noqa: E402

KQ = ILASM = RIG_CALL = None
GOLDEN = os.path.join(HERE, "testdata", "debug")
MASK = 0xFFFFFFFF


def head(name, flags=1, extra=()):
    return [".stream 1", f"options flags={flags:#x} s99=101 s77=3", f'name index=0 text="{name}.c"'] + list(extra)


def function(num, name, typerec=None):
    t = typerec or num
    out = [f'symbol num={num} type=14 sc=9 name="{name}"']
    if typerec is None:
        out.append(f"typerec num={num} type=5 w2=4")
    return out + [f"linkage sym={num} typerec={t} linkage=4 frames=1"]


def static(num, name, value=0):
    return [f'symbol num={num} size=4 type=5 sc=4 sflags=0x80000000 name="{name}"',
            f"init esize=4 sym={num} etype=5 value=i32:{value}"]


# Debug nodes in IL text.
def types_begin(count):
    return [f"unitdir value=12 w3={count}"]


def prim(number, code, size):
    return [f"dbg58 class=30 value={number} offset={code} aux={size}"]


def pointer(number, target, attributes=0):
    return [f"dbg57 value={number} offset={target} w3={attributes}"]


def struct(number, size, name, opcode=56):
    return [f'dbg{opcode} b0={number} b4={size} name="{name}"']


def member(type_number, offset, name, attributes=0, bits=0):
    return [f'dbg100 class=38 value={type_number} offset={attributes} w1={bits} w3={offset} '
            f'size={len(name)} text="{name}"']


def end_members():
    return ["dbg60"]


def sym68(number, type_number, storage, name=""):
    return [f"dbg68 class=11 b0={number} b4={type_number} b8={storage}" + (f' name="{name}"' if name else "")]


def end_types():
    return ["dbg54 value=0"]


def unit_with_statics(name, declarations, numbers):
    """A unit of one function f whose body block holds a static record (class
    5) for each symbol number, the symbols declared by `declarations`."""
    statics = [line for n in numbers for line in sym68(n, 1, 5)]
    return head(name) + function(1, "f") + declarations + [".stream 3", "entry sym=1"] + types_begin(1) + \
        prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + ["dbg66"] + statics + ["dbg67", "ret", "funcstart sym=1"]


def without_debug(blob, m):
    """The object with its debug segments emptied (their data and fix-ups
    dropped, their SEGDEF lengths 0), for runs in the rig's small data area."""
    debug = {i for i, seg in enumerate(m.segments) if seg and seg["name"] in ("$$SYMBOLS", "$$TYPES")}
    out, pos, dropping, segdefs = bytearray(), 0, False, 0
    while pos < len(blob):
        rtype = blob[pos]
        length = int.from_bytes(blob[pos + 1:pos + 3], "little")
        record = bytearray(blob[pos:pos + 3 + length])
        pos += 3 + length
        if rtype in (0x98, 0x99):
            segdefs += 1
            if segdefs in debug:
                record[4:8] = bytes(4)
                record[-1] = 0
        if rtype in (0xA0, 0xA1):
            dropping = record[3] in debug
        elif rtype not in (0x9C, 0x9D):
            dropping = False
        if dropping and rtype in (0xA0, 0xA1, 0x9C, 0x9D):
            continue
        out += record
    return bytes(out)


class Scratch:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="dbge2e_")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def kq(self, name, lines, expect_rc=0, options=()):
        il = self.path(name + ".il")
        with open(il, "w") as f:
            f.write("\n".join(lines + ["eoi", ""]))
        subprocess.run([ILASM, il, self.path(name)], check=True)
        env = dict(os.environ, TMP=self.dir)
        run = subprocess.run([KQ, *options, "-O", name + ".obj", "-F", name], cwd=self.dir, env=env,
                             capture_output=True, text=True)
        left = [n for n in os.listdir(self.dir) if n.startswith("BD")]
        if left:
            raise AssertionError(f"spill files left: {left}")
        if run.returncode != expect_rc:
            raise AssertionError(f"kq exited {run.returncode}: {run.stdout}{run.stderr}")
        return run

    def compile(self, name, lines, options=()):
        """The object of an IL unit, checked by the reader and walked."""
        self.kq(name, lines, options=options)
        with open(self.path(name + ".obj"), "rb") as f:
            blob = f.read()
        m = omf_reader.read(blob, max_contents=1024)
        omf_reader.walk_debug(m)
        return blob, m

    def run(self, blobs, steps):
        img = omf_link.link(blobs)
        with open(self.path("code.bin"), "wb") as f:
            f.write(img.code)
        with open(self.path("data.bin"), "wb") as f:
            f.write(img.data)
        argv = [RIG_CALL, self.path("code.bin"), self.path("data.bin")]
        for step in steps:
            if step[0] == "call":
                args = ",".join(str(a & MASK) for a in step[2])
                argv.append(f"call:{img.symbols[step[1]]:#x}" + (f":{args}" if args else ""))
            else:
                argv.append(f"read:{img.symbols[step[1]] + step[2]:#x}")
        run = subprocess.run(argv, capture_output=True, text=True)
        if run.returncode != 0:
            raise AssertionError(f"rig_call: {run.stdout}{run.stderr}")
        out = []
        for line in run.stdout.split("\n")[:len(steps)]:
            words = [int(w, 16) for w in line.split()]
            out.append(tuple(words) if len(words) > 1 else words[0])
        return out, img


# Units of the reviewed dumps: name -> IL lines.
def golden_units():
    units = {}
    # A C structure {int x; int y;} with a typedef, an array and a pointer,
    # a function with one body block, a frame variable and a static.
    units["c_struct"] = head("cs") + function(1, "f") + [
        'symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"'] + static(3, "s", 7) + [
        ".stream 3", "entry sym=1", "param sym=2"] + types_begin(6) + prim(1, 5, 4) + struct(2, 8, "pt") + \
        member(1, 0, "x") + member(1, 4, "y") + end_members() + pointer(3, 2) + \
        ['dbg71 b0=4 b4=2 name="PT"', "dbg55 class=40 value=5 offset=1 w3=4 w0=0 aux=9"] + \
        prim(6, 6, 1) + ["dbg118 value=1"] + end_types() + sym68(1, 0, 0) + ["dbg66"] + \
        sym68(2, 1, 2, "a") + sym68(3, 3, 5) + ['dbg56 b0=2 name="pt"', 'dbg71 b0=4 b4=2 name="PT"'] + \
        ["var sym=2", "store sym=3", "dbg67", "ret", "funcstart sym=1"]
    # The same structure in C++: one list, the 0x40 leaf, a class tag, a
    # C++ procedure and a C++ static.
    units["cpp_struct"] = head("cp") + function(1, "f") + static(3, "s", 7) + [
        ".stream 3", "entry sym=1", "dbg118 value=2"] + types_begin(2) + prim(1, 5, 4) + \
        struct(2, 8, "pt", opcode=110) + member(1, 0, "x") + member(1, 4, "y") + end_members() + \
        end_types() + sym68(1, 0, 0) + ["dbg66"] + sym68(3, 2, 5) + ['dbg110 b0=2 name="pt"'] + \
        ["const value=1 type=5 size=4", "store sym=3", "dbg67", "ret", "funcstart sym=1"]
    # An enumeration (class-11 description for its upper bound), a bit-field
    # member through 111 then 100 (0x46 and 0x5C), a base class, a 'q'
    # redirection, a typedef and a 130-character name (two-byte length).
    long_name = "L" * 130
    units["members"] = head("mb") + function(1, "f") + [".stream 3", "entry sym=1", "dbg118 value=2"] + \
        types_begin(6) + prim(1, 5, 4) + prim(2, 6, 2) + \
        ["dbg69 class=11 b0=3 b4=4 b16=-1 b20=1 namelen=5 name=\"color\"",
         'dbg101 w3=-1 size=3 text="red"', 'dbg101 w3=1 size=5 text="green"'] + end_members() + \
        struct(4, 4, "base", opcode=110) + member(1, 0, "b") + end_members() + \
        struct(5, 8, long_name, opcode=110) + \
        ['dbg112 b0=4 b4=1 b8=0x100000 b12=0 b16=0 name="base"',
         'dbg111 value=1 offset=0x10000 w3=0 size=4 text="bits"'] + \
        member(2, 4, "bits", attributes=0x2000000, bits=(5 << 8) | 3) + \
        ["dbg113 value=4 offset=1"] + end_members() + ['dbg71 b0=6 b4=5 name="LT"'] + end_types() + \
        ["ret", "funcstart sym=1"]
    # Nested blocks and a C++ member function (0x1A: its type has a class).
    units["nested"] = head("ns") + function(1, "m") + [
        ".stream 3", "entry sym=1", "dbg118 value=2"] + types_begin(3) + prim(1, 5, 4) + \
        struct(2, 4, "K", opcode=110) + member(1, 0, "k") + end_members() + \
        ["dbg72 class=40 value=3 offset=1 size=2 w3=0", "dbg60"] + end_types() + sym68(1, 3, 0) + \
        ["dbg66", "dbg66", "const value=2 type=5 size=4", "setresult type=5 size=4", "dbg67", "dbg67",
         "ret", "funcstart sym=1"]
    # Statics chained to a base: m is a member of agg at offset 4, addressed
    # through agg; in C++ the same as 0x1E records.
    for name, language in (("chained", []), ("cpp_chained", ["dbg118 value=2"])):
        units[name] = head("ch") + function(1, "f") + [
            'symbol num=3 size=8 type=5 sc=4 sflags=0x80000000 name="agg"',
            "init esize=4 sym=3 etype=5 value=i32:0",
            'member num=4 size=4 agg=3 moff=4 type=5 name="m"',
            ".stream 3", "entry sym=1"] + language + types_begin(1) + prim(1, 5, 4) + end_types() + \
            sym68(1, 1, 0) + ["dbg66"] + sym68(3, 1, 5) + sym68(4, 1, 5, "m") + ["dbg67", "ret", "funcstart sym=1"]
    # A function in a named code segment: a change-segment record first.
    units["named_segment"] = head("nm", extra=["unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"']) + [
        'symbol num=1 type=14 sc=9 seg=1 name="f"', "typerec num=1 type=5 w2=4",
        "linkage sym=1 typerec=1 linkage=4 frames=1", ".stream 3", "entry sym=1"] + types_begin(1) + \
        prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + ["dbg66", "dbg67", "ret", "funcstart sym=1"]
    return units


def symbols_fixups(m):
    """The fix-ups of $$SYMBOLS data by their offset in the segment."""
    sym_seg = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "$$SYMBOLS")
    data_at = [i for i, (t, _) in enumerate(m.records) if t in (0xA0, 0xA1)]
    by_record = dict(zip(data_at, m.data))
    return {by_record[f["record"]]["offset"] + f["at"]: f for f in m.fixups
            if f["record"] in by_record and by_record[f["record"]]["segment"] == sym_seg}


def listing(m):
    """The reader's listing; a static variable's record shows the address
    its offset fix-up gives (target and displacement)."""
    text = re.sub(r"date='[^']*'", "date=DATE", omf_reader.debug_text(m))
    _, symbols, _ = omf_reader.walk_debug(m)
    fixups = symbols_fixups(m)
    lines = text.split("\n")
    statics = {r["at"]: r for r in symbols if r["kind"] in (0x05, 0x1E)}
    for i, line in enumerate(lines):
        words = line.split()
        if len(words) > 1 and words[0] == "S" and int(words[1]) in statics:
            f = fixups[statics[int(words[1])]["offsets"][0]]
            kind, index = f["target"]
            name = m.segments[index]["name"] if kind == 0 else m.externals[index]["name"] if kind == 2 else index
            lines[i] = f"{line} -> {name}+{f['displacement']}"
    return "\n".join(lines)


class DebugObjects(unittest.TestCase):
    def test_reviewed_dumps(self):
        update = os.environ.get("DEBUG_GOLDEN_UPDATE") == "1"
        for name, lines in golden_units().items():
            with self.subTest(name), Scratch() as s:
                _, m = s.compile(name, lines)
                got = listing(m)
                path = os.path.join(GOLDEN, name + ".txt")
                if update:
                    os.makedirs(GOLDEN, exist_ok=True)
                    with open(path, "w") as f:
                        f.write(got)
                with open(path) as f:
                    self.assertEqual(got, f.read())

    def test_compile_unit_record_and_proc_name_place(self):
        with Scratch() as s:
            blob, m = s.compile("cu", golden_units()["c_struct"])
            types, symbols, procs = omf_reader.walk_debug(m)
            cu = symbols[0]
            self.assertEqual((cu["kind"], cu["language"], cu["version"], cu["blanks"], len(cu["date"])),
                             (0x40, 1, 4, "    ", 11))
            self.assertEqual([r["kind"] for r in symbols[1:]], [0x01, 0x00, 0x04, 0x05, 0x16, 0x12, 0x02, 0x02])
            self.assertEqual([p["name"] for p in procs], ["f"])

    def test_static_chained_to_its_base(self):
        # m is a member of agg at offset 4: its record is addressed through
        # agg, 4 bytes further.
        lines = unit_with_statics("ch", [
            'symbol num=3 size=8 type=5 sc=4 sflags=0x80000000 name="agg"',
            "init esize=4 sym=3 etype=5 value=i32:0",
            'member num=4 size=4 agg=3 moff=4 type=5 name="m"'], [3, 4])
        with Scratch() as s:
            _, m = s.compile("ch", lines)
            _, symbols, _ = omf_reader.walk_debug(m)
            sym_seg = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "$$SYMBOLS")
            data = [(n, d) for n, d in zip([i for i, (t, _) in enumerate(m.records) if t in (0xA0, 0xA1)], m.data)]
            by_record = {n: d for n, d in data}
            fixups = {by_record[f["record"]]["offset"] + f["at"]: f for f in m.fixups
                      if f["record"] in by_record and by_record[f["record"]]["segment"] == sym_seg}
            agg, member = [fixups[r["offsets"][0]] for r in symbols if r["kind"] == 0x05]
            self.assertEqual(member["target"], agg["target"])
            self.assertEqual(member["displacement"], agg["displacement"] + 4)

    def test_static_of_a_communal_without_storage(self):
        # A communal only declared here has no communal storage class: its
        # static record's offset and segment fields take no fix-up (as the
        # code's references to it), while a communal with storage keeps both.
        lines = unit_with_statics("cm", [
            'symbol num=2 size=4 type=5 sc=5 sflags=0xc0000000 name="declared"',
            'symbol num=3 size=4 type=5 sc=5 sflags=0x80000000 name="common"'], [2, 3])
        with Scratch() as s:
            s.kq("cm", lines)
            with open(s.path("cm.obj"), "rb") as f:
                m = omf_reader.read(f.read(), max_contents=1024)
        with self.assertRaisesRegex(omf_reader.OmfError, "field without its fix-up"):
            omf_reader.walk_debug(m)
        _, symbols, _ = omf_reader.walk_debug(m, without_storage=("declared",))
        fixups = symbols_fixups(m)
        statics = {r["name"]: r for r in symbols if r["kind"] == 0x05}
        self.assertEqual(sorted(statics), ["common", "declared"])
        fields = {name: r["offsets"] + r["segments"] for name, r in statics.items()}
        self.assertFalse(any(at in fixups for at in fields["declared"]))
        common = [fixups[at] for at in fields["common"]]
        ext = next(i for i, e in enumerate(m.externals) if e and e["name"] == "common")
        self.assertEqual([f["target"] for f in common], [[2, ext], [2, ext]])

    def test_fixups_of_one_data_record_in_several_records(self):
        # 100 members of one aggregate as statics: their offset fix-ups carry
        # displacements and pass 1014 bytes for one $$SYMBOLS data record. A
        # FIXUPP32 is closed only when its next subrecord would pass 1014
        # bytes, and every field keeps its fix-up across the records.
        count = 100
        decls = [f'symbol num=5 size={4 * count + 4} type=5 sc=4 sflags=0x80000000 name="agg"',
                 "init esize=4 sym=5 etype=5 value=i32:0"]
        decls += [f'member num={10 + i} size=4 agg=5 moff={4 + 4 * i} type=5 name="m{i}"' for i in range(count)]
        lines = unit_with_statics("sp", decls, list(range(10, 10 + count)))
        with Scratch() as s:
            blob, m = s.compile("sp", lines)
        _, symbols, _ = omf_reader.walk_debug(m)
        fixups = symbols_fixups(m)
        statics = [fixups[r["offsets"][0]] for r in symbols if r["kind"] == 0x05]
        self.assertEqual([f["displacement"] for f in statics], [4 + 4 * i for i in range(count)])
        def first_subrecord_size(contents):
            fixdat, p = contents[2], 3
            def index_at(p):
                return p + (2 if contents[p] & 0x80 else 1)
            if not fixdat & 0x80 and (fixdat >> 4) & 7 < 3:
                p = index_at(p)
            if not fixdat & 0x08:
                p = index_at(p)
            return p + (0 if fixdat & 0x04 else 4)
        runs, pos, previous = [], 0, None
        while pos < len(blob):
            rtype, length = blob[pos], int.from_bytes(blob[pos + 1:pos + 3], "little")
            contents = blob[pos + 3:pos + 2 + length]
            if rtype == 0x9D:
                if previous != 0x9D:
                    runs.append([])
                runs[-1].append(contents)
            previous = rtype
            pos += 3 + length
        closed = [(len(run[i]), first_subrecord_size(run[i + 1])) for run in runs for i in range(len(run) - 1)]
        self.assertTrue(closed)
        self.assertTrue(all(n <= 1014 < n + size for n, size in closed), closed)

    def test_fix_data_of_procedures_and_blocks(self):
        # In CODE32 a procedure's offset goes through target thread 0 with no
        # displacement (9C); a block's start label, as every code label, with
        # a displacement of 0 (98). The fields hold the offsets themselves.
        lines = head("fd") + function(1, "f") + function(2, "g") + [
            ".stream 3", "entry sym=1"] + types_begin(1) + prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + \
            ["dbg66", "dbg67", "ret", "funcstart sym=1", "entry sym=2"] + sym68(2, 1, 0) + \
            ["dbg66", "dbg67", "ret", "funcstart sym=2"]
        with Scratch() as s:
            _, m = s.compile("fd", lines)
            _, symbols, procs = omf_reader.walk_debug(m)
            fixups = symbols_fixups(m)
            seen = [(r["kind"], fixups[r["offsets"][0]]["fixdat"], fixups[r["offsets"][0]]["displacement"])
                    for r in symbols if r["kind"] in (0x00, 0x01)]
            self.assertEqual(seen, [(0x01, 0x9C, 0), (0x00, 0x98, 0)] * 2)
            blocks = [r["offset"] for r in symbols if r["kind"] == 0x00]
            self.assertEqual(len(blocks), 2)
            self.assertGreater(blocks[1], procs[1]["start"] - 1)

    def test_linked_programs_run_alike_with_and_without_debug(self):
        def unit(flags, style_option=()):
            return head("lk", flags) + function(1, "f") + function(2, "g", typerec=1) + [
                'symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"'] + static(4, "r") + [
                'symbol num=5 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"',
                ".stream 3"] + list(style_option) + ["entry sym=1", "param sym=3"] + types_begin(1) + \
                prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + ["dbg66"] + sym68(3, 1, 2) + \
                ["var sym=3", "const value=3 type=5 size=4", "mul", "const value=1 type=5 size=4", "add",
                 "store sym=4", "dbg67", "ret", "funcstart sym=1",
                 "entry sym=2", "param sym=5"] + sym68(2, 1, 0) + ["dbg66"] + sym68(5, 1, 2) + \
                ["var sym=5", "const value=1 type=5 size=4", "add", "setresult type=5 size=4",
                 "dbg67", "ret", "funcstart sym=2"]
        with Scratch() as s:
            s.kq("plain", unit(0))
            with open(s.path("plain.obj"), "rb") as f:
                plain = f.read()
            results = {}
            for style, lines in (("hll", unit(1)), ("cv", unit(1, ["option type=100 value=2"]))):
                blob, m = s.compile(style, lines)
                _, _, procs = omf_reader.walk_debug(m)
                img = omf_link.link([blob])
                ordered = sorted(procs, key=lambda p: p["start"])
                for p, following in zip(ordered, ordered[1:] + [None]):
                    self.assertEqual(omf_link.CODE_BASE + p["start"], img.symbols[p["name"]], style)
                    end = following["start"] if following else len(img.code)
                    self.assertLessEqual(p["start"] + p["length"], end, style)
                    self.assertGreater(p["start"] + p["length"], end - 16, style)
                steps = []
                for n in (0, 1, 7, 1000):
                    steps += [("call", "f", [n]), ("read", "r", 0)]
                results[style] = s.run([blob], steps)[0][1::2]
            steps = []
            for n in (0, 1, 7, 1000):
                steps += [("call", "f", [n]), ("read", "r", 0)]
            results["plain"] = s.run([plain], steps)[0][1::2]
            self.assertEqual(results["plain"], [3 * n + 1 for n in (0, 1, 7, 1000)])
            self.assertEqual(results["hll"], results["plain"])
            self.assertEqual(results["cv"], results["plain"])

    def test_large_unit_spills_and_grows(self):
        # 110 functions with 30 statics of long names, each stored twice:
        # past 64,512 bytes of $$SYMBOLS and of code, the first function
        # calling the last one forward.
        count, per = 110, 30
        lines = head("big")
        body = [".stream 3"]
        last = 10 + (count - 1) * 100

        def name(k, j):
            return f"a_static_variable_with_a_long_name_{k:03d}_{j:03d}"
        for k in range(count):
            fn = 10 + k * 100
            lines += function(fn, f"fn{k}", typerec=None if k == 0 else 10)
            for j in range(per):
                lines += static(fn + 1 + j, name(k, j))
            body += [f"entry sym={fn}"]
            if k == 0:
                body += types_begin(1) + prim(1, 5, 4) + end_types()
            body += sym68(fn, 1, 0) + ["dbg66"]
            for j in range(per):
                body += sym68(fn + 1 + j, 1, 5)
            for value in (-1, k * 1000):
                for j in range(per):
                    body += [f"const value={value + j} type=5 size=4", f"store sym={fn + 1 + j}"]
            if k == 0:
                body += [f"call sym={last} count=0", "setresult type=5 size=4"]
            else:
                body += [f"const value={k} type=5 size=4", "setresult type=5 size=4"]
            body += ["dbg67", "ret", f"funcstart sym={fn}"]
        with Scratch() as s:
            blob, m = s.compile("big", lines + body)
            sizes = {seg["name"]: seg["length"] for seg in m.segments[1:]}
            self.assertGreater(sizes["$$SYMBOLS"], 64512)
            self.assertGreater(sizes["CODE32"], 64512)
            _, symbols, procs = omf_reader.walk_debug(m)
            self.assertEqual(len(procs), count)
            # Code and debug data records hold up to 1024 data bytes, as the
            # initialised data do (the code's are cut by instruction sizes,
            # the debug records' by whole symbol records).
            for segment in ("CODE32", "$$SYMBOLS"):
                seg = next(i for i, sg in enumerate(m.segments) if sg and sg["name"] == segment)
                sizes = [len(d["bytes"]) for d in m.data if d["segment"] == seg]
                self.assertLessEqual(max(sizes), 1024, segment)
                if segment == "CODE32":
                    self.assertEqual(max(sizes), 1024)
            out, _ = s.run([without_debug(blob, m)],
                           [("call", "fn0", []), ("read", name(count - 1, per - 1), 0), ("read", name(0, 3), 0)])
            self.assertEqual([out[0][0], out[1], out[2]], [count - 1, (count - 1) * 1000 + per - 1, 3])

    def test_no_handle_left_for_the_spill_or_the_object_file(self):
        # A unit whose $$SYMBOLS spill, compiled with the handle limit at and
        # just above what the run needs: the spill file and the object file
        # cannot be raised past the hard limit, so the run ends (16) instead
        # of retrying for ever, or completes (0) with the whole object.
        import resource
        lines = head("sp")
        body = [".stream 3"]
        for k in range(80):
            fn = 10 + k * 100
            lines += function(fn, f"fn{k}", typerec=None if k == 0 else 10)
            for j in range(12):
                lines += static(fn + 1 + j, "x" * 200 + str(j))
            body += [f"entry sym={fn}"]
            if k == 0:
                body += types_begin(1) + prim(1, 5, 4) + end_types()
            body += sym68(fn, 1, 0) + ["dbg66"]
            for j in range(12):
                body += sym68(fn + 1 + j, 1, 5)
            body += ["const value=1 type=5 size=4", "setresult type=5 size=4", "dbg67", "ret", f"funcstart sym={fn}"]
        with Scratch() as s:
            il = s.path("sp.il")
            with open(il, "w") as f:
                f.write("\n".join(lines + body + ["eoi", ""]))
            subprocess.run([ILASM, il, s.path("sp")], check=True)
            env = dict(os.environ, TMP=s.dir)
            ends = set()
            for limit in range(5, 12):
                def low():
                    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
                # A run that does not end is caught by the test's own limit.
                run = subprocess.run([KQ, "-O", "sp.obj", "-F", "sp"], cwd=s.dir, env=env, preexec_fn=low,
                                     capture_output=True, text=True)
                self.assertIn(run.returncode, (0, 16), f"{limit} handles: {run.stdout}{run.stderr}")
                ends.add(run.returncode)
                self.assertEqual([n for n in os.listdir(s.dir) if n.startswith("BD")], [])
                if run.returncode == 0:
                    with open(s.path("sp.obj"), "rb") as f:
                        m = omf_reader.read(f.read(), max_contents=1024)
                    self.assertEqual(len(omf_reader.walk_debug(m)[2]), 80)
                if os.path.exists(s.path("sp.obj")):
                    os.remove(s.path("sp.obj"))
            self.assertEqual(ends, {0, 16})

    def test_enumeration_bounds_from_either_record_class(self):
        # Opcode 69 as a class-11 record (full words) and as a class-42
        # record, which holds only the low 16 bits of the upper bound.
        rows = [(0, 2), (-1, 1), (-5, -2), (0, 40000), (-70000, -69990), (100000, 165535)]
        for lower, upper in rows:
            for cls in (11, 42):
                with self.subTest(lower=lower, upper=upper, cls=cls), Scratch() as s:
                    high = upper if cls == 11 else upper & 0xFFFF
                    lines = head("en") + function(1, "f") + [".stream 3", "entry sym=1"] + types_begin(2) + \
                        [f'dbg69 class={cls} b0=1 b4=4 b16={lower} b20={high} name="e"',
                         f'dbg101 w3={lower} size=1 text="a"', f'dbg101 w3={upper} size=1 text="b"'] + \
                        end_members() + end_types() + ["ret", "funcstart sym=1"]
                    _, m = s.compile("en", lines)
                    types, _, _ = omf_reader.walk_debug(m)
                    enum = next(t for t in types if t["leaf"] == 0x7B)
                    self.assertEqual((enum["low"], enum["high"]), (lower, upper))

    def test_members_of_qualified_types(self):
        # A C++ member whose layout refers to a qualified type (bits 28 and
        # 29 of the qualifier's attribute word): the qualifier is not reached
        # through the layout slot, so the member record's flags are only its
        # own (0x02, a named member). A base class reached directly gets them.
        for attributes in (0x10000000, 0x20000000, 0x30000000):
            with self.subTest(attributes=hex(attributes)), Scratch() as s:
                lines = head("qm") + function(1, "f") + [".stream 3", "entry sym=1", "dbg118 value=2"] + \
                    types_begin(5) + prim(1, 5, 4) + [f"dbg117 value=2 offset=1 w3={attributes:#x}"] + \
                    struct(3, 4, "base", opcode=110) + member(1, 0, "b") + end_members() + \
                    [f"dbg117 value=4 offset=3 w3={attributes:#x}"] + struct(5, 8, "s", opcode=110) + \
                    ['dbg112 b0=4 b4=1 b8=0x0 b12=0 b16=0 name="base"',
                     'dbg111 value=1 offset=0x10000 w3=0 size=1 text="m"'] + member(2, 4, "m") + end_members() + \
                    end_types() + ["ret", "funcstart sym=1"]
                _, m = s.compile("qm", lines)
                types, _, _ = omf_reader.walk_debug(m)
                self.assertEqual([t["flags"] for t in types if t["leaf"] == 0x46], [0x02])
                base = [t["flags"] for t in types if t["leaf"] == 0x45]
                self.assertEqual(base, [(attributes >> 28 & 1) << 3 | (attributes >> 29 & 1) << 2])

    def test_target_model_changed_twice_after_the_debug_set_up(self):
        # The $$SYMBOLS data land in the segment the header gives $$SYMBOLS
        # for the model in force at the end, however often it changed.
        for models in ((100,), (100, 101), (101, 100), (100, 101, 100)):
            with self.subTest(models=models), Scratch() as s:
                lines = head("tm") + function(1, "f") + [".stream 3"] + \
                    [f"option type=99 value={m}" for m in models] + ["entry sym=1"] + types_begin(1) + \
                    prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + ["dbg66", "dbg67", "ret", "funcstart sym=1"]
                _, m = s.compile("tm", lines)
                _, symbols, procs = omf_reader.walk_debug(m)
                self.assertEqual([p["name"] for p in procs], ["f"])

    def test_debug_output_switched_off_by_an_option_node(self):
        # Debug output on in the compile options, then a node setting slot
        # 100 to 0. While the writer has made no record it stops: the object
        # has neither debug segments nor the style comment, and a named code
        # segment is numbered right behind CONST32 (before, the debug records
        # went on into segments 4 and 5 the header no longer defined, or into
        # the named code segment). Once records exist, any change of the slot
        # (off, or to the other style) ends the run with message 6: records
        # keep their segments and their style.
        def unit(nodes, where, named=False, debug_ops=True):
            lines = head("off") + function(1, "f") + function(2, "g", typerec=1) + [
                'symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"']
            if named:
                lines = [line.replace('sc=9 name="f"', 'sc=9 seg=1 name="f"') for line in lines]
                lines += ["unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"']
            debug_f = types_begin(1) + prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + ["dbg66"] + sym68(3, 1, 2)
            f = ["entry sym=1", "param sym=3"] + (debug_f if debug_ops else []) + \
                ["var sym=3", "const value=3 type=5 size=4", "mul", "setresult type=5 size=4"] + \
                (["dbg67"] if debug_ops else []) + ["ret", "funcstart sym=1"]
            g = ["entry sym=2"] + (sym68(2, 1, 0) + ["dbg66"] if debug_ops else []) + \
                ["const value=9 type=5 size=4", "setresult type=5 size=4"] + (["dbg67"] if debug_ops else []) + \
                ["ret", "funcstart sym=2"]
            body = (nodes if where == "before" else []) + f + (nodes if where == "between" else []) + g
            return lines + [".stream 3"] + body + (nodes if where == "after" else [])

        off = ["option type=100 value=0"]
        for named in (False, True):
            for debug_ops in (True, False):
                with self.subTest(named=named, debug_ops=debug_ops), Scratch() as s:
                    s.kq("off", unit(off, "before", named, debug_ops))
                    with open(s.path("off.obj"), "rb") as fo:
                        blob = fo.read()
                    m = omf_reader.read(blob, max_contents=1024)
                    names = [g["name"] for g in m.segments[1:]]
                    self.assertEqual(names, ["CODE32", "DATA32", "CONST32"] + (["MYCODE"] if named else []))
                    self.assertFalse(any(c["class"] == 0xA1 for c in m.comments))
                    code = 4 if named else 1
                    self.assertEqual({p["name"]: p["segment"] for p in m.publics}, {"f": code, "g": 1})
                    out, _ = s.run([blob], [("call", "f", [5]), ("call", "g", [])])
                    self.assertEqual([r[0] for r in out], [15, 9])
        for what, nodes, where in (("off after a function's records", off, "between"),
                                   ("off after the last function", off, "after"),
                                   ("CV after HLL records", ["option type=100 value=2"], "between")):
            with self.subTest(what), Scratch() as s:
                run = s.kq("off", unit(nodes, where), expect_rc=16)
                self.assertIn("KQDEBUG", run.stdout)
                self.assertFalse(os.path.exists(s.path("off.obj")))

    def test_a_further_entry_is_a_procedure_of_its_own(self):
        # e enters f's code by a label. The debug record that names e right
        # after its entry describes it: a procedure of its own, nested in f's
        # and ended at once, from e to the end of f's code; a record of any
        # other symbol there (x) is a variable as anywhere else. The IL closes
        # nothing for it. Before, the record after the entry became a
        # procedure the IL had to close, and x's record stopped KQ with
        # message 6.
        def unit(entry_record):
            return head("fe") + function(1, "f") + [
                'symbol num=2 type=14 sc=9 sflags=1 name="e"', "linkage sym=2 typerec=1 linkage=4 frames=1",
                'symbol num=3 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"',
                ".stream 3", "entry sym=1"] + types_begin(1) + prim(1, 5, 4) + end_types() + sym68(1, 1, 0) + \
                ["dbg66"] + sym68(3, 1, 1, "x") + ["const value=5 type=5 size=4", "store sym=3", "goto label=5",
                                                  "entry sym=2"] + (sym68(2, 1, 0) if entry_record else []) + \
                sym68(3, 1, 1, "x") + ["const value=6 type=5 size=4", "store sym=3", "label label=5",
                                       "var sym=3", "setresult type=5 size=4", "dbg67", "ret", "funcstart sym=1"]

        for entry_record in (True, False):
            with self.subTest(entry_record=entry_record), Scratch() as s:
                blob, m = s.compile("fe", unit(entry_record))
                _, symbols, procs = omf_reader.walk_debug(m)
                kinds = [(r["kind"], r.get("name")) for r in symbols if r["kind"] != 0x40]
                entry = [(0x01, "e"), (0x02, None)] if entry_record else []
                self.assertEqual(kinds, [(0x01, "f"), (0x00, ""), (0x04, "x")] + entry +
                                 [(0x04, "x"), (0x02, None), (0x02, None)])
                img = omf_link.link([blob])
                by_name = {p["name"]: p for p in procs}
                f = by_name["f"]
                if entry_record:
                    e = by_name["e"]
                    self.assertEqual(omf_link.CODE_BASE + e["start"], img.symbols["e"])
                    self.assertEqual(e["start"] + e["length"], f["start"] + f["length"])
                    self.assertEqual(e["depth"], 3)
                out, _ = s.run([blob], [("call", "f", []), ("call", "e", [])])
                self.assertEqual([r[0] for r in out], [5, 6])

    def test_local_names(self):
        # A local symbol has a name of its own only with option A; the name
        # its debug record carries is taken first.
        rows = [((), "", ""), ((), "v", "v"), (("-A", "x"), "", "a"), (("-A", "x"), "v", "v")]
        for options, record_name, expected in rows:
            with self.subTest(options=options, record_name=record_name), Scratch() as s:
                lines = head("ln") + function(1, "f") + [
                    'symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"',
                    ".stream 3", "entry sym=1", "param sym=2"] + types_begin(1) + prim(1, 5, 4) + end_types() + \
                    sym68(1, 1, 0) + ["dbg66"] + sym68(2, 1, 2, record_name) + ["dbg67", "ret", "funcstart sym=1"]
                _, m = s.compile("ln", lines, options)
                _, symbols, _ = omf_reader.walk_debug(m)
                self.assertEqual([r["name"] for r in symbols if r["kind"] == 0x04], [expected])

    def test_parameters_after_the_types(self):
        # f(a, b) = 3a + b. The types close (opcode 54 ends a statement list)
        # before, between or after the parameter declarations: the frame
        # records and the code find a and b at 8 and 12 alike.
        types = types_begin(1) + prim(1, 5, 4) + end_types()
        for before in (0, 1, 2):
            params = ["param sym=2", "param sym=3"]
            lines = head("pa") + function(1, "f") + [
                'symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"',
                'symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"',
                ".stream 3", "entry sym=1"] + params[:before] + types + params[before:] + sym68(1, 1, 0) + \
                ["dbg66"] + sym68(2, 1, 2) + sym68(3, 1, 2) + \
                ["var sym=2", "const value=3 type=5 size=4", "mul", "var sym=3", "add",
                 "setresult type=5 size=4", "dbg67", "ret", "funcstart sym=1"]
            with self.subTest(before=before), Scratch() as s:
                blob, m = s.compile("pa", lines)
                _, symbols, _ = omf_reader.walk_debug(m)
                self.assertEqual([r["frame"] for r in symbols if r["kind"] == 0x04], [8, 12])
                out, _ = s.run([blob], [("call", "f", [5, 2]), ("call", "f", [-1, 100])])
                self.assertEqual([out[0][0], out[1][0]], [17, 97])

    def test_block_ending_in_a_later_function(self):
        # The block opens in f (no procedure record) and closes in g: its
        # length is known only once g is placed.
        lines = head("late") + function(1, "f") + function(2, "g", typerec=1) + [
            ".stream 3", "entry sym=1"] + types_begin(1) + prim(1, 5, 4) + end_types() + \
            ["dbg66", "const value=5 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=1",
             "entry sym=2", "dbg67", "const value=6 type=5 size=4", "setresult type=5 size=4", "ret",
             "funcstart sym=2"]
        with Scratch() as s:
            blob, m = s.compile("late", lines)
            _, symbols, _ = omf_reader.walk_debug(m)
            block = next(r for r in symbols if r["kind"] == 0)
            img = omf_link.link([blob])
            g = img.symbols["g"] - omf_link.CODE_BASE
            self.assertLess(block["offset"], g)
            self.assertGreater(block["offset"] + block["length"], g)

    def test_faults_end_the_run_with_message_6(self):
        base = head("bad") + function(1, "f") + [".stream 3", "entry sym=1"]
        rows = [
            ("end with no open scope", types_begin(1) + prim(1, 5, 4) + end_types() + ["dbg67"], "KQDEBUG"),
            ("type number past the count", types_begin(1) + prim(2, 5, 4), "KQDEBUG"),
            ("types before the table", prim(1, 5, 4), "KQDEBUG"),
            ("three-byte integer", types_begin(2) + prim(1, 5, 3) + pointer(2, 1, 1) + end_types(), "KQDEBUG"),
            ("label never placed", types_begin(1) + prim(1, 5, 4) + end_types() +
             ["ret", "funcstart sym=1", "dbg66"], "KQEMITB"),
        ]
        for what, nodes, module in rows:
            with self.subTest(what), Scratch() as s:
                lines = base + nodes
                if "funcstart sym=1" not in nodes:
                    lines += ["ret", "funcstart sym=1"]
                run = s.kq("bad", lines, expect_rc=16)
                self.assertIn(module, run.stdout)
                self.assertFalse(os.path.exists(s.path("bad.obj")))


def tail_call_unit(count, line_first):
    """`count` functions f0.. of three lines each: the opening line, a call of
    the external h whose result is returned (a tail jump), and a closing line
    with no code of its own. Line records come before or after each entry.
    Returns the IL and each function's lines."""
    lines = [".stream 1", "options flags=0x201 s99=101 s77=3", 'name index=0 text="tl.c"',
             'symbol num=1 type=14 sc=6 sflags=0x80000000 name="h"', "typerec num=1 type=5 w2=4",
             "linkage sym=1 typerec=1 linkage=4 frames=1"]
    body, owned = [".stream 3"], {}
    for k in range(count):
        fn, first = 10 + k, 1 + 4 * k
        lines += [f'symbol num={fn} type=14 sc=9 name="f{k}"', f"linkage sym={fn} typerec=1 linkage=4 frames=1"]
        opening = [f"line offset={first}", f"entry sym={fn}"]
        body += opening if line_first else opening[::-1]
        body += [f"line offset={first + 1}", "call sym=1 count=0", "setresult type=5 size=4",
                 f"line offset={first + 2}", "ret", f"funcstart sym={fn}"]
        owned[f"f{k}"] = {first, first + 1, first + 2}
    return lines + body, owned


class LineNumbers(unittest.TestCase):
    """A debugger's view of the line-number table: each entry's offset lies
    in the code of the function whose line it is."""

    def check_lines(self, m, owned):
        code = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "CODE32")
        starts = sorted((p["offset"], p["name"]) for p in m.publics if p["segment"] == code)
        ends = [s for s, _ in starts[1:]] + [m.segments[code]["length"]]
        entries = omf_reader.line_numbers(m)
        self.assertTrue(entries)
        placed = {name: set() for name in owned}
        for e in entries:
            at = next(i for i, (start, _) in enumerate(starts) if start <= e["offset"] < ends[i])
            name = starts[at][1]
            self.assertIn(e["line"], owned[name], f"line {e['line']} at {e['offset']:#x} lies in {name}")
            placed[name].add(e["line"])
        # The call line of every function is there: the check is not empty.
        for name, own in owned.items():
            self.assertIn(min(own) + 1, placed[name], name)

    def test_closing_line_without_code(self):
        for count in (2, 2500):
            for line_first in (False, True):
                with self.subTest(count=count, line_first=line_first), Scratch() as s:
                    lines, owned = tail_call_unit(count, line_first)
                    s.kq("tl", lines)
                    with open(s.path("tl.obj"), "rb") as f:
                        m = omf_reader.read(f.read(), max_contents=1024)
                    self.check_lines(m, owned)

    def test_every_file_an_entry_names_is_listed(self):
        # Line markers of source files 0-2 against the file names the unit
        # gives: each entry's file is in the table, by its name or, where the
        # unit names none, by an empty one.
        cases = [
            ("no names", [], [0], [""]),
            ("one name", [(0, "a.c")], [0], ["a.c"]),
            ("an entry past the names", [(0, "a.c")], [0, 1], ["a.c", ""]),
            ("a number skipped", [(0, "a.c"), (2, "c.h")], [0, 2], ["a.c", "", "c.h"]),
            ("names no entry uses", [(0, "a.c"), (1, "b.h")], [0], ["a.c", "b.h"]),
            ("an entry of file 1 only, no names", [], [1], ["", ""]),
        ]
        for what, names, sources, listed in cases:
            with self.subTest(what), Scratch() as s:
                lines = [".stream 1", "options flags=0x201 s99=101 s77=3"]
                lines += [f'name index={k} text="{t}"' for k, t in names]
                lines += ['symbol num=10 type=14 sc=9 name="f"', "typerec num=1 type=5 w2=4",
                          "linkage sym=10 typerec=1 linkage=4 frames=1", ".stream 3", "entry sym=10"]
                for i, source in enumerate(sources):
                    lines += [f"line class=30 offset={i + 1} aux={source}", f"const value={i} type=5 size=4",
                              "setresult type=5 size=4"]
                lines += ["ret", "funcstart sym=10"]
                _, m = s.compile("fl", lines)
                files = {}
                entries = omf_reader.line_numbers(m, files=files)
                self.assertEqual(sorted((e["line"], e["file"], e["name"]) for e in entries),
                                 [(i + 1, source + 1, listed[source]) for i, source in enumerate(sources)])
                self.assertEqual(list(files.values()), [listed])


class ReaderRefuses(unittest.TestCase):
    """The walk of the debug segments finds hand-made faults."""

    def test_broken_debug_records(self):
        with Scratch() as s:
            _, m = s.compile("ok", golden_units()["c_struct"])
        sym = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "$$SYMBOLS")
        typ = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "$$TYPES")

        def mutate(segment, change):
            import copy
            n = copy.deepcopy(m)
            d = next(d for d in n.data if d["segment"] == segment)
            b = bytearray(d["bytes"])
            change(b)
            d["bytes"] = bytes(b)
            return n

        def point_past(b):
            at = bytes(b).index(b"\x7a\x01\x83")
            b[at + 3:at + 5] = b"\xff\x0f"
        rows = [
            ("extra byte in a type record", typ, lambda b: b.__setitem__(0, b[0] + 1), "runs past|left over|leaf"),
            ("type index past the records", typ, point_past, "not a type"),
            ("symbol kind unknown", sym, lambda b: b.__setitem__(1, 0x77), "unknown symbol kind"),
        ]
        for what, segment, change, pattern in rows:
            with self.subTest(what):
                with self.assertRaisesRegex(omf_reader.OmfError, pattern):
                    omf_reader.walk_debug(mutate(segment, change))


if __name__ == "__main__":
    KQ, ILASM, RIG_CALL = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
