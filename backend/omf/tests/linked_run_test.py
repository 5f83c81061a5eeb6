#!/usr/bin/env python3
"""KQ's objects linked and run: IL programs go through `ilasm` and the real
command line `TMP=dir kq -O prog.obj -F prog`; the objects are checked by the
separate reader, linked by the test-side linker (omf_link.py) and their
functions called in the rig's emulator (rig_call). Each result is compared
with what a host-side twin of the program computes.

Usage: linked_run_test.py KQ ILASM RIG_CALL
"""
import os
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
MASK = 0xFFFFFFFF



def head(name, processor=3):
    return [".stream 1", f"options flags=0 s99=101 s77={processor}", f'name index=0 text="{name}.c"']


def function(num, name):
    return [f'symbol num={num} type=14 sc=9 name="{name}"', f"typerec num={num} type=5 w2=4",
            f"linkage sym={num} typerec={num} linkage=4 frames=1"]


class Scratch:
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="omflink_")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def compile(self, name, lines, allow_unreferenced=False, options=()):
        """The object of an IL unit through the real command line (`options`
        ahead of the others)."""
        il = self.path(name + ".il")
        with open(il, "w") as f:
            f.write("\n".join(lines + ["eoi", ""]))
        subprocess.run([ILASM, il, self.path(name)], check=True)
        env = dict(os.environ, TMP=self.dir)
        run = subprocess.run([KQ, *options, "-O", name + ".obj", "-F", name], cwd=self.dir, env=env,
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise AssertionError(f"kq exited {run.returncode}: {run.stdout}{run.stderr}")
        left = [n for n in os.listdir(self.dir) if n.startswith("BD")]
        if left:
            raise AssertionError(f"spill files left: {left}")
        with open(self.path(name + ".obj"), "rb") as f:
            blob = f.read()
        omf_reader.read(blob, max_contents=1024, allow_unreferenced=allow_unreferenced)
        return blob

    def run(self, blobs, steps):
        """Links the objects and runs the steps: ("call", name, args) gives
        (EAX, EDX); ("read", name, byte offset) the dword there."""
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


class LinkedPrograms(unittest.TestCase):
    def test_parameters_through_arithmetic_into_statics(self):
        lines = head("arith") + function(1, "f") + [
            'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r"',
            'symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="s"',
            "init esize=4 sym=3 etype=5 value=i32:0",
            'symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"',
            'symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"',
            'symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name="three"',
            "init esize=4 sym=6 etype=5 value=i32:3",
            'symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name="t"',
            "init esize=4 sym=7 etype=5 value=i32:0",
            ".stream 3", "entry sym=1", "param sym=4", "param sym=5",
            "var sym=4", "var sym=5", "add", "const value=3 type=5 size=4", "mul", "store sym=2",
            "var sym=4", "var sym=5", "xor", "store sym=3",
            "var sym=6", "var sym=4", "add", "store sym=7",
            "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            blob = s.compile("arith", lines)
            for a, b in [(1, 2), (0xFFFFFFF0, 3), (7, 40), (0x12345678, 31)]:
                out, _ = s.run([blob], [("call", "f", [a, b]), ("read", "r", 0), ("read", "s", 0),
                                        ("read", "t", 0)])
                self.assertEqual(out[1:], [((a + b) * 3) & MASK, a ^ b, (3 + a) & MASK], (a, b))

    def test_comdat_variable_shared_by_two_objects(self):
        def unit(name, fn, other):
            return head(name) + function(1, fn) + [
                'symbol num=2 size=4 type=5 sc=5 sflags=0x80000000 name="shared"',
                "init esize=4 sym=2 etype=5 value=i32:2",
                f'symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="{other}"',
                f"init esize=4 sym=3 etype=5 value=i32:0",
                'symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"',
                ".stream 3", "entry sym=1", "param sym=4",
                "var sym=2", "var sym=4", "add", "store sym=3",
                "var sym=4", "store sym=2",
                "ret", "funcstart sym=1",
            ]
        with Scratch() as s:
            one = s.compile("one", unit("one", "f1", "out1"))
            two = s.compile("two", unit("two", "f2", "out2"))
            out, img = s.run([one, two], [("call", "f1", [5]), ("read", "out1", 0), ("read", "shared", 0),
                                          ("call", "f2", [9]), ("read", "out2", 0), ("read", "shared", 0)])
            # One copy of the COMDAT serves both objects.
            self.assertEqual([out[1], out[2], out[4], out[5]], [2 + 5, 5, 5 + 9, 9])

    def test_many_functions_across_code_records_and_processors(self):
        # Enough functions that the code runs through several code records
        # (and their fix-up records); each stores its own product into its own
        # static, so a fix-up that lands on the wrong field shows.
        count = 90
        for processor in (3, 4, 5):
            lines = head("many", processor)
            body = [".stream 3"]
            for k in range(count):
                fn, out, par = 10 + 3 * k, 11 + 3 * k, 12 + 3 * k
                lines += function(fn, f"fn{k}") + [
                    f'symbol num={out} size=4 type=5 sc=4 sflags=0x80000000 name="out{k}"',
                    f"init esize=4 sym={out} etype=5 value=i32:0",
                    f'symbol num={par} size=4 type=5 sc=2 owner={fn} sflags=0x80000000 name="p{k}"',
                ]
                body += [f"entry sym={fn}", f"param sym={par}", f"var sym={par}", f"var sym={par}", "add",
                         f"const value={k * 1000 + 7} type=5 size=4", "mul", f"store sym={out}",
                         "ret", f"funcstart sym={fn}"]
            with Scratch() as s:
                blob = s.compile("many", lines + body)
                m = omf_reader.read(blob, max_contents=1024)
                code_records = [d for d in m.data if m.segments[d["segment"]]["class"] == "CODE"]
                self.assertGreater(len(code_records), 1, processor)
                steps = []
                for k in range(count):
                    steps += [("call", f"fn{k}", [k + 1]), ("read", f"out{k}", 0)]
                out, _ = s.run([blob], steps)
                got = out[1::2]
                want = [(2 * (k + 1) * (k * 1000 + 7)) & MASK for k in range(count)]
                self.assertEqual(got, want, processor)

    def test_sixteen_bit_entry_stub_bytes(self):
        # A function of 16-bit linkage gets a far jump in its 16-bit code
        # segment to its 32-bit entry: LEDATA32 and FIXUPP32 as reviewed.
        lines = head("s16") + ['symbol num=1 type=14 sc=9 name="f16"', "typerec num=1 type=5 w2=4",
                               "linkage sym=1 typerec=1 linkage=7 frames=1",
                               ".stream 3", "entry sym=1", "ret", "funcstart sym=1"]
        with Scratch() as s:
            # The entry code names run-time routines it may not call (EXTDEFs
            # without a fix-up): the reader is told so.
            blob = s.compile("s16", lines, allow_unreferenced=True)
        records, pos = [], 0
        while pos < len(blob):
            length = int.from_bytes(blob[pos + 1:pos + 3], "little")
            records.append(blob[pos:pos + 3 + length])
            pos += 3 + length
        m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
        stub_segment = next(i for i, seg in enumerate(m.segments) if seg and seg["name"] == "SEG16T__f16")
        stub = [i for i, r in enumerate(records) if r[0] == 0xA1 and r[3] == stub_segment]
        self.assertEqual(len(stub), 1)
        i = stub[0]
        self.assertEqual(records[i], bytes([0xA1, 0x0F, 0x00, stub_segment, 0, 0, 0, 0,
                                            0x66, 0xEA, 0, 0, 0, 0, 0, 0, 0xCB, 0x00]))
        self.assertEqual(records[i + 1], bytes([0x9D, 0x0A, 0x00, 0xEC, 0x02, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0x00]))

    def test_function_in_a_named_code_segment(self):
        # f goes to the code segment MYCODE, g stays in CODE32: two code
        # segments, each with its own location counter from 0.
        lines = head("named") + ["unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"',
                                 'symbol num=1 type=14 sc=9 seg=1 name="f"', "typerec num=1 type=5 w2=4",
                                 "linkage sym=1 typerec=1 linkage=4 frames=1"] + [
            'symbol num=2 type=14 sc=9 name="g"', "linkage sym=2 typerec=1 linkage=4 frames=1",
            'symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="r"',
            "init esize=4 sym=3 etype=5 value=i32:0",
            'symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"',
            ".stream 3",
            "entry sym=2", "const value=9 type=5 size=4", "store sym=3", "ret", "funcstart sym=2",
            "entry sym=1", "param sym=4", "var sym=4", "const value=3 type=5 size=4", "mul", "store sym=3",
            "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            blob = s.compile("named", lines)
            m = omf_reader.read(blob, max_contents=1024)
            code = {seg["name"]: seg["length"] for seg in m.segments[1:] if seg["class"] == "CODE"}
            self.assertEqual(sorted(code), ["CODE32", "MYCODE"])
            self.assertTrue(all(length > 0 for length in code.values()), code)
            publics = {p["name"]: m.segments[p["segment"]]["name"] for p in m.publics}
            self.assertEqual((publics["f"], publics["g"]), ("MYCODE", "CODE32"))
            out, _ = s.run([blob], [("call", "g", []), ("read", "r", 0), ("call", "f", [14]), ("read", "r", 0)])
            self.assertEqual([out[1], out[3]], [9, 42])

    def test_calls_forward_and_across_objects(self):
        # f calls g, defined after it in the same object (a patch), and h,
        # defined in the other object (an EXTDEF and a self-relative fix-up).
        one = head("one") + function(1, "f") + function(2, "g") + [
            'symbol num=3 type=14 sc=10 name="h"', "linkage sym=3 typerec=1 linkage=4 frames=1",
            'symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="r1"',
            "init esize=4 sym=4 etype=5 value=i32:0",
            ".stream 3",
            "entry sym=1", "call sym=2 count=0", "exprstmt", "call sym=3 count=0", "exprstmt",
            "ret", "funcstart sym=1",
            "entry sym=2", "const value=5 type=5 size=4", "store sym=4", "ret", "funcstart sym=2",
        ]
        two = head("two") + function(1, "h") + [
            'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r2"',
            "init esize=4 sym=2 etype=5 value=i32:0",
            ".stream 3", "entry sym=1", "const value=7 type=5 size=4", "store sym=2", "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            out, _ = s.run([s.compile("one", one), s.compile("two", two)],
                           [("call", "f", []), ("read", "r1", 0), ("read", "r2", 0)])
            self.assertEqual(out[1:], [5, 7])

    def test_loops(self):
        # s = 1 + 2 + ... + n through a counting loop: a backward jump and a
        # forward exit.
        lines = head("loop") + function(1, "f") + [
            'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="s"',
            "init esize=4 sym=2 etype=5 value=i32:0",
            'symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="i"',
            "init esize=4 sym=3 etype=5 value=i32:0",
            'symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"',
            ".stream 3", "entry sym=1", "param sym=4",
            "const value=0 type=5 size=4", "store sym=2", "var sym=4", "store sym=3",
            "label label=1", "var sym=3", "jz label=2",
            "var sym=2", "var sym=3", "add", "store sym=2",
            "var sym=3", "const value=1 type=5 size=4", "sub", "store sym=3",
            "goto label=1", "label label=2", "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            blob = s.compile("loop", lines)
            for n in (0, 1, 10, 1000):
                out, _ = s.run([blob], [("call", "f", [n]), ("read", "s", 0)])
                self.assertEqual(out[1], n * (n + 1) // 2 & MASK, n)

    def test_forward_jumps_over_more_than_a_short_reach(self):
        # if (x) { n statements }: the jump over them is the first of its
        # function and lands past a short jump's reach once n reaches 8. The
        # function before it (m statements) differs in size from pair to pair,
        # so a jump sized from where the previous function started, rather
        # than its own, would be made short.
        pairs = [(m, n) for n in range(7, 13) for m in range(0, 16, 2)]
        lines, body = head("reach"), [".stream 3"]
        for k, (m, n) in enumerate(pairs):
            pad, skip, out, x = 100 + 4 * k, 101 + 4 * k, 102 + 4 * k, 103 + 4 * k
            lines += function(pad, f"pad{k}") + function(skip, f"skip{k}") + [
                f'symbol num={out} size=4 type=5 sc=4 sflags=0x80000000 name="out{k}"',
                f"init esize=4 sym={out} etype=5 value=i32:0",
                f'symbol num={x} size=4 type=5 sc=2 owner={skip} sflags=0x80000000 name="x{k}"']
            body += [f"entry sym={pad}"]
            for i in range(m):
                body += [f"var sym={out}", f"const value={i + 3} type=5 size=4", "add", f"store sym={out}"]
            body += ["ret", f"funcstart sym={pad}",
                     f"entry sym={skip}", f"param sym={x}", "const value=1 type=5 size=4", f"store sym={out}",
                     f"var sym={x}", f"jz label={k + 1}"]
            for i in range(n):
                body += [f"var sym={out}", "const value=7 type=5 size=4", "mul", f"var sym={x}", "add",
                         f"store sym={out}"]
            body += [f"label label={k + 1}", "ret", f"funcstart sym={skip}"]

        def want(n, x):
            out = 1
            for _ in range(n if x else 0):
                out = (out * 7 + x) & MASK
            return out

        for level in ("0", "2"):
            with Scratch() as s:
                blob = s.compile("reach", lines + body, options=("-I", level))
                steps = []
                for k in range(len(pairs)):
                    steps += [("call", f"skip{k}", [0]), ("read", f"out{k}", 0),
                              ("call", f"skip{k}", [k + 5]), ("read", f"out{k}", 0)]
                out, _ = s.run([blob], steps)
                got = [(out[4 * k + 1], out[4 * k + 3]) for k in range(len(pairs))]
                self.assertEqual(got, [(want(n, 0), want(n, k + 5)) for k, (m, n) in enumerate(pairs)], level)

    def test_switch(self):
        # A compare chain over single values, a range and a default, each
        # case leaving the switch: the selector's case against a host table.
        lines = head("sw") + function(1, "f") + [
            'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r"',
            "init esize=4 sym=2 etype=5 value=i32:0",
            'symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="s"',
            ".stream 3", "entry sym=1", "param sym=3", "var sym=3", "switch",
            "case type=2 value=1", "const value=10 type=5 size=4", "store sym=2", "leave class=1",
            "case type=3 value=5 size=9", "const value=20 type=5 size=4", "store sym=2", "leave class=1",
            "case type=2 value=-3", "const value=30 type=5 size=4", "store sym=2", "leave class=1",
            "case type=1", "const value=40 type=5 size=4", "store sym=2",
            "endswitch", "ret", "funcstart sym=1",
        ]

        def twin(sel):
            if sel == 1:
                return 10
            if 5 <= sel <= 9:
                return 20
            return 30 if sel == -3 else 40

        with Scratch() as s:
            blob = s.compile("sw", lines)
            for sel in (-4, -3, -2, 0, 1, 2, 4, 5, 7, 9, 10, 0x7FFFFFFF):
                out, _ = s.run([blob], [("call", "f", [sel & MASK]), ("read", "r", 0)])
                self.assertEqual(out[1], twin(sel), sel)

    def test_a_leave_written_as_a_label_record_carries_an_opcode(self):
        # In a label record (class 7) the leave's label-number field is the
        # opcode of its conditional form: 0 is the plain leave, 10 a goto to
        # the switch's end; any other number is no jump the leave can make
        # (it takes no operand), message 6 of KQSWTCH.
        for leave, rc in (("leave class=1", 0), ("leave label=0", 0), ("leave label=10", 0),
                          ("leave label=1", 16), ("leave label=8", 16)):
            with self.subTest(leave), Scratch() as s:
                lines = head("lv") + function(1, "f") + [
                    'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r"',
                    "init esize=4 sym=2 etype=5 value=i32:0",
                    "symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000",
                    ".stream 3", "entry sym=1", "param sym=3", "var sym=3", "switch",
                    "case type=2 value=1", "const value=10 type=5 size=4", "store sym=2", leave,
                    "case type=1", "const value=40 type=5 size=4", "store sym=2", "endswitch",
                    "var sym=2", "setresult type=5 size=4", "ret", "funcstart sym=1"]
                if rc:
                    with open(s.path("lv.il"), "w") as f:
                        f.write("\n".join(lines + ["eoi", ""]))
                    subprocess.run([ILASM, s.path("lv.il"), s.path("lv")], check=True)
                    run = subprocess.run([KQ, "-O", "lv.obj", "-F", "lv"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 16, run.stdout)
                    self.assertIn("KQSWTCH(", run.stdout)
                    continue
                out, _ = s.run([s.compile("lv", lines)], [("call", "f", [1]), ("call", "f", [2])])
                self.assertEqual([r[0] for r in out], [10, 40])

    def test_recursion(self):
        # f(n) = n + f(n - 1), f(0) = 0: a call of the function being
        # assembled, with its argument and result.
        lines = head("rec") + function(1, "f") + [
            'symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"',
            ".stream 3", "entry sym=1", "param sym=2",
            "var sym=2", "jz label=1",
            "var sym=2", "var sym=2", "const value=1 type=5 size=4", "sub", "call sym=1 count=1", "add",
            "setresult type=5 size=4", "goto label=2",
            "label label=1", "const value=0 type=5 size=4", "setresult type=5 size=4", "goto label=2",
            "label label=2", "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            blob = s.compile("rec", lines)
            for n in (0, 1, 2, 10, 100):
                out, _ = s.run([blob], [("call", "f", [n])])
                self.assertEqual(out[0][0], n * (n + 1) // 2, n)

    def test_results_by_a_jump_and_by_falling_into_the_exit(self):
        # The recursion again, but the second result falls through to the
        # exit label instead of jumping there: both paths reach the one
        # return with their result in EAX (a reload of a temporary before the
        # return would overwrite the result that jumped there).
        lines = head("rec2") + function(1, "f") + [
            'symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"',
            ".stream 3", "entry sym=1", "param sym=2",
            "var sym=2", "jz label=1",
            "var sym=2", "var sym=2", "const value=1 type=5 size=4", "sub", "call sym=1 count=1", "add",
            "setresult type=5 size=4", "goto label=2",
            "label label=1", "const value=0 type=5 size=4", "setresult type=5 size=4",
            "label label=2", "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            blob = s.compile("rec2", lines)
            for n in (0, 1, 2, 10):
                out, _ = s.run([blob], [("call", "f", [n])])
                self.assertEqual(out[0][0], n * (n + 1) // 2, n)

    def test_weak_externals_and_the_modend_entry(self):
        # f, the unit's entry point, returns w() + 100, where w is a weak
        # external whose default is d. Linked with d alone, f reaches d;
        # with an object that defines w as well, f reaches w.
        main = head("main") + function(1, "f") + [
            'symbol num=2 type=14 sc=10 name="w"', "linkage sym=2 typerec=1 linkage=4 frames=1",
            'symbol num=3 type=14 sc=10 name="d"', "linkage sym=3 typerec=1 linkage=4 frames=1",
            "symattr kind=3 num=2 value=3", "unitvalue kind=0 value=1",
            ".stream 3", "entry sym=1", "call sym=2 count=0", "const value=100 type=5 size=4", "add",
            "setresult type=5 size=4", "ret", "funcstart sym=1",
        ]

        def returning(name, value):
            return head(name) + function(1, name) + [
                ".stream 3", "entry sym=1", f"const value={value} type=5 size=4", "setresult type=5 size=4", "ret",
                "funcstart sym=1"]

        with Scratch() as s:
            blob = s.compile("main", main)
            m = omf_reader.read(blob, max_contents=1024)
            self.assertEqual([[m.externals[i]["name"] for i in pair] for pair in m.weak], [["w", "d"]])
            dflt, strong = s.compile("d", returning("d", 1)), s.compile("w", returning("w", 2))
            for objects, want in (([blob, dflt], 101), ([blob, dflt, strong], 102), ([strong, blob, dflt], 102)):
                out, img = s.run(objects, [("call", "f", [])])
                self.assertEqual(out[0][0], want)
                self.assertEqual(img.entry, img.symbols["f"])

    def test_arrays_literals_a_dense_switch_and_communals(self):
        # f(i) = tab[i] + the first word of a literal; a switch over the
        # values 0-7 and a default first stores into the communal c; g in a
        # second object declares c too and returns it: one block serves both.
        one = head("one") + function(1, "f") + [
            'symbol num=2 size=40 type=13 sc=4 sflags=0x80000000 name="tab"',
            *[f"init esize=4 sym=2 etype=5 value=i32:{11 * (k + 1)} off={4 * k}" for k in range(10)],
            'item item=3 size=4 count=1 type=13 literal=1 value="ab\\0\\0"',
            'symbol num=4 size=4 type=5 sc=5 sflags=0x80000000 name="c"',
            'symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="i"',
            ".stream 3", "entry sym=1", "param sym=5",
            "var sym=5", "switch",
            *[line for k in range(8) for line in (f"case type=2 value={k}", f"const value={100 + k * k} type=5 size=4",
                                                   "store sym=4", "leave class=1")],
            "case type=1", "const value=-1 type=5 size=4", "store sym=4", "endswitch",
            "addrconst sym=2", "var sym=5", "subscript value=4 type=4 size=4", "load typerec=1",
            "itemaddr sym=3", "load typerec=1", "add",
            "setresult type=5 size=4", "ret", "funcstart sym=1",
        ]
        two = head("two") + function(1, "g") + [
            'symbol num=2 size=4 type=5 sc=5 sflags=0x80000000 name="c"',
            ".stream 3", "entry sym=1", "var sym=2", "setresult type=5 size=4", "ret", "funcstart sym=1",
        ]
        with Scratch() as s:
            a, b = s.compile("one", one), s.compile("two", two)
            self.assertTrue(any(e["kind"] == "comdef" and e["name"] == "c"
                                for e in omf_reader.read(a, max_contents=1024).externals[1:]))
            for i in range(10):
                out, _ = s.run([a, b], [("call", "f", [i]), ("call", "g", [])])
                self.assertEqual(out[0][0], 11 * (i + 1) + 0x6261, i)
                self.assertEqual(out[1][0], (100 + i * i if i < 8 else -1) & MASK, i)

    def test_initialisers_written_out_of_order_land_at_their_offsets(self):
        # A 16-byte array written at offsets 8, 0, 12 (each write behind the
        # previous one's end starts a record of its own; the next write in
        # order continues at the high-water mark), in DATA32 and in the
        # user-named segment MYSEG; f(k) reads word k through compiled code.
        words = {8: 0x22222222, 0: 0x11111111, 12: 0x33333333}
        for segment in ("", " seg=1"):
            with self.subTest(segment=segment or "DATA32"):
                lines = head("order") + ["unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYSEG"'] + \
                    function(1, "f") + [
                    f'symbol num=2 size=16 type=13 sc=4{segment} sflags=0x80000000 name="arr"',
                    *[f"init off={o} esize=4 sym=2 etype=5 value=i32:{v:#x}" for o, v in words.items()],
                    'symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="k"',
                    ".stream 3", "entry sym=1", "param sym=3",
                    "addrconst sym=2", "var sym=3", "const value=4 type=5 size=4", "mul type=5 size=4",
                    "addradd type=4 size=4", "load typerec=1", "setresult type=5 size=4", "ret", "funcstart sym=1",
                ]
                with Scratch() as s:
                    blob = s.compile("order", lines)
                    out, _ = s.run([blob], [("call", "f", [k]) for k in range(4)])
                self.assertEqual([w[0] for w in out], [words.get(4 * k, 0) for k in range(4)])

    def test_initialisers_written_out_of_order_into_a_sixteen_bit_segment(self):
        # The same writes into a 16-bit static: the separate reader accepts
        # the object (every record inside the segment) and finds each word
        # at its offset, the unwritten one zero.
        words = {8: 0x22222222, 0: 0x11111111, 12: 0x33333333}
        lines = head("order16") + [
            'symbol num=2 size=16 type=13 sc=4 sflags=0x81000000 name="arr"',
            *[f"init off={o} esize=4 sym=2 etype=5 value=i32:{v:#x}" for o, v in words.items()],
        ]
        with Scratch() as s:
            blob = s.compile("order16", lines, allow_unreferenced=True)
        m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
        arr = next(p for p in m.publics if p["name"] == "arr")
        image = bytearray(m.segments[arr["segment"]]["length"])
        for d in m.data:
            if d["segment"] == arr["segment"]:
                self.assertFalse(d["iterated"])
                image[d["offset"]:d["offset"] + len(d["bytes"])] = d["bytes"]
        got = [int.from_bytes(image[arr["offset"] + 4 * k:arr["offset"] + 4 * k + 4], "little") for k in range(4)]
        self.assertEqual(got, [words.get(4 * k, 0) for k in range(4)])

    def test_a_sixteen_thirty_two_address_constant_keeps_its_displacement(self):
        # &st + 8 stored into 16:32 statics, as the address constant st + 8
        # and as a sum the optimizer folds into one, and into a flat pointer:
        # every offset word is st + 8 (the selector word is its fix-up's).
        lines = head("far") + function(1, "f") + [
            'symbol num=31 size=6 type=35 sc=4 sflags=0x80000000 name="fp1"',
            'symbol num=32 size=6 type=35 sc=4 sflags=0x80000000 name="fp2"',
            'symbol num=33 size=4 type=4 sc=4 sflags=0x80000000 name="np"',
            'symbol num=34 size=16 type=13 sc=4 sflags=0x80000000 name="st"',
            ".stream 3", "entry sym=1",
            "addrconst sym=34", "const value=8 type=5 size=4", "add type=4 size=4", "store sym=31",
            "addrconst class=13 sym=34 offset=8", "store sym=32",
            "addrconst class=13 sym=34 offset=8", "store sym=33",
            "const value=1 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=1",
        ]
        for level in ("0", "2"):
            with self.subTest(level=level), Scratch() as s:
                blob = s.compile("far", lines, options=("-I", level))
                out, img = s.run([blob], [("call", "f", []), ("read", "fp1", 0), ("read", "fp2", 0),
                                          ("read", "np", 0)])
                self.assertEqual(out[1:], [img.symbols["st"] + 8] * 3)

    def test_a_sixteen_thirty_two_address_carries_the_selector_of_its_symbols_segment(self):
        # The address constant of each symbol stored into a 16:32 static: the
        # selector's fix-up names the target of the symbol's offset (segment
        # or external, no displacement) with frame FLAT, and the link gives
        # data the data selector, code the code selector. eq_X compares the
        # address constant of X with X's flat address converted to 16:32
        # (equal: both have the selector of X's segment). ip is a 16:32
        # static initialised with an integer: its selector word is DATA32's.
        rows = [  # (symbol number, name, target kind, target name, code)
            (40, "sd", "segment", "DATA32", False),  # initialised, in DATA32
            (41, "st", "external", "st", False),  # uninitialised: a communal
            (42, "ns", "segment", "MYSEG", False),  # in the named segment
            (43, "ext", "external", "ext", False),  # defined in the other object
            (1, "f", "segment", "CODE32", True),
            (2, "g", "segment", "MYCODE", True),  # in a named code segment
        ]
        lines = head("sel") + ["unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYSEG"',
                               "unitdir value=16 w3=1", 'symattr kind=5 num=1 text="MYCODE"'] + \
            function(1, "f") + [
            'symbol num=2 type=14 sc=9 seg=1 name="g"', "linkage sym=2 typerec=1 linkage=4 frames=1",
            'symbol num=40 size=16 type=13 sc=4 sflags=0x80000000 name="sd"',
            "init esize=4 sym=40 etype=5 value=i32:7",
            'symbol num=41 size=16 type=13 sc=4 sflags=0x80000000 name="st"',
            'symbol num=42 size=16 type=13 sc=4 seg=1 sflags=0x80000000 name="ns"',
            "init esize=4 sym=42 etype=5 value=i32:7",
            'symbol num=43 size=4 type=5 sc=6 sflags=0x80000000 name="ext"',
            'symbol num=50 size=6 type=35 sc=4 sflags=0x80000000 name="ip"',
            "init esize=4 sym=50 etype=4 value=i32:0x1234",
        ]
        body, compares = [], []
        for i, (num, name, _, _, _) in enumerate(rows):
            lines += [f'symbol num={60 + i} size=6 type=35 sc=4 sflags=0x80000000 name="fp_{name}"',
                      f'symbol num={70 + i} size=6 type=35 sc=4 sflags=0x80000000 name="cv_{name}"',
                      f'symbol num={80 + i} type=14 sc=9 name="eq_{name}"',
                      f"linkage sym={80 + i} typerec=1 linkage=4 frames=1"]
            body += [f"addrconst sym={num}", f"store sym={60 + i}"]
            compares += [f"entry sym={80 + i}", f"addrconst sym={num}", "conv type=35 size=6", f"store sym={70 + i}",
                         f"addrconst sym={num}", f"var sym={70 + i}", "eq type=5 size=4", "setresult type=5 size=4",
                         "ret", f"funcstart sym={80 + i}"]
        lines += [".stream 3", "entry sym=1", *body, "const value=1 type=5 size=4", "setresult type=5 size=4",
                  "ret", "funcstart sym=1", "entry sym=2", "ret", "funcstart sym=2", *compares]
        other = head("other") + ['symbol num=1 size=4 type=5 sc=4 sflags=0x80000000 name="ext"',
                                 "init esize=4 sym=1 etype=5 value=i32:5"]
        for level in ("0", "2"):
            with self.subTest(level=level), Scratch() as s:
                blob = s.compile("sel", lines, options=("-I", level))
                m = omf_reader.read(blob, max_contents=1024)
                segments = [None] + [seg["name"] for seg in m.segments[1:]]
                externals = [None] + [e["name"] for e in m.externals[1:]]
                flat = 1 + [g["name"] for g in m.groups[1:]].index("FLAT")

                def named(target):
                    method, datum = target
                    return ("segment", segments[datum]) if method == 0 else ("external", externals[datum])

                # Each selector fix-up in code, by the 16:32 static it is
                # stored into: the store's destination field ends where the
                # selector's immediate begins.
                by_store = {}
                for f in m.fixups:
                    dest = [d for d in m.fixups if d["record"] == f["record"] and d["at"] == f["at"] - 4]
                    if f["location"] == 2 and dest and named(dest[0]["target"])[1].startswith("fp_"):
                        by_store[named(dest[0]["target"])[1][3:]] = f
                self.assertEqual(sorted(by_store), sorted(r[1] for r in rows))
                for _, name, kind, target, _ in rows:
                    f = by_store[name]
                    self.assertEqual((named(f["target"]), f["frame"], f["displacement"]),
                                     ((kind, target), [1, flat], 0), name)
                steps = [("call", "f", [])]
                for _, name, *_ in rows:
                    steps += [("read", "fp_" + name, 0), ("read", "fp_" + name, 4), ("call", "eq_" + name, [])]
                steps += [("read", "ip", 0), ("read", "ip", 4)]
                out, img = s.run([blob, s.compile("other", other)], steps)
                for i, (_, name, _, _, code) in enumerate(rows):
                    want = (img.symbols[name], omf_link.CODE_SELECTOR if code else omf_link.DATA_SELECTOR)
                    stored, selector, same = out[1 + 3 * i:4 + 3 * i]
                    self.assertEqual((stored, selector & 0xFFFF, same[0]), want + (1,), name)
                self.assertEqual((out[-2], out[-1] & 0xFFFF), (0x1234, omf_link.DATA_SELECTOR))

    def test_a_sixteen_thirty_two_static_made_of_an_integer_holds_what_the_conversion_makes(self):
        # Each 16:32 pointer initialised from an integer (a static, one in a
        # named segment, a 2-byte integer, a member of a structure) is
        # compared in code with the conversion of the same integer made at
        # run time, which gives the data selector, and 0 for 0: eq_X is 1.
        rows = [  # (name, declaration and initialiser, integer, byte offset of the pointer)
            ("fa", ['symbol num=40 size=6 type=35 sc=4 sflags=0x80000000 name="fa"',
                    "init esize=4 sym=40 etype=4 value=i32:0x200000"], 0x200000, 0),
            ("fz", ['symbol num=41 size=6 type=35 sc=4 seg=1 sflags=0x80000000 name="fz"',
                    "init esize=4 sym=41 etype=4 value=i32:0"], 0, 0),
            ("fn", ['symbol num=42 size=6 type=35 sc=4 seg=1 sflags=0x80000000 name="fn"',
                    "init esize=4 sym=42 etype=1 value=i32:0x4321"], 0x4321, 0),
            ("fw", ['symbol num=43 size=6 type=35 sc=4 sflags=0x80000000 name="fw"',
                    "init esize=2 sym=43 etype=4 value=i16:-2"], 0xFFFE, 0),
            ("sm", ['symbol num=44 size=16 type=13 sc=4 sflags=0x80000000 name="sm"',
                    "member num=45 size=6 agg=44 moff=4 type=35",
                    "init esize=4 sym=44 etype=5 value=i32:7",
                    "init esize=4 sym=45 etype=4 value=i32:0x300000"], 0x300000, 4),
        ]
        lines = head("init") + ["unitdir value=15 w3=1", 'symattr kind=4 num=1 text="MYSEG"'] + function(1, "f")
        body = []
        for i, (name, decl, value, at) in enumerate(rows):
            lines += decl + [f'symbol num={80 + i} type=14 sc=9 name="eq_{name}"',
                             f"linkage sym={80 + i} typerec=1 linkage=4 frames=1"]
            read = [f"var sym={40 + i}"] if at == 0 else [f"addrconst class=13 sym=44 offset={at}", "load typerec=9"]
            body += [f"entry sym={80 + i}", *read, f"const value={value} type=5 size=4",
                     "conv type=35 size=6", "eq type=5 size=4", "setresult type=5 size=4", "ret",
                     f"funcstart sym={80 + i}"]
        lines += ["typerec num=9 type=35 w2=6", ".stream 3", "entry sym=1", "const value=1 type=5 size=4",
                  "setresult type=5 size=4", "ret", "funcstart sym=1", *body]
        for level in ("0", "2"):
            with self.subTest(level=level), Scratch() as s:
                blob = s.compile("init", lines, options=("-I", level))
                steps = []
                for name, _, _, at in rows:
                    steps += [("read", name, at), ("read", name, at + 4), ("call", "eq_" + name, [])]
                out, _ = s.run([blob], steps)
                got = [(name, out[3 * i], out[3 * i + 1] & 0xFFFF, out[3 * i + 2][0])
                       for i, (name, *_) in enumerate(rows)]
                want = [(name, value, 0 if value == 0 else omf_link.DATA_SELECTOR, 1) for name, _, value, _ in rows]
                self.assertEqual(got, want)

    def test_a_sixteen_thirty_two_static_made_of_an_address_holds_its_six_bytes(self):
        # A 16:32 static initialised with the address of a static and of a
        # function (element type 17, a 16:32 pointer fix-up): the data
        # record holds the six bytes the fix-up fills, also when the
        # pointer is the last data of its segment; the link gives the
        # address and the selector of its segment.
        lines = head("addr") + function(1, "f") + [
            'symbol num=40 size=8 type=5 sc=4 sflags=0x80000000 name="tgt"',
            "init esize=4 sym=40 etype=5 value=i32:5",
            'symbol num=41 size=6 type=35 sc=4 sflags=0x80000000 name="fc"',
            "init esize=4 sym=41 etype=17 value=i32:0,1",
            'symbol num=42 size=6 type=35 sc=4 sflags=0x80000000 name="fd"',
            "init esize=4 sym=42 etype=17 value=i32:4,40",
            ".stream 3", "entry sym=1", "const value=1 type=5 size=4", "setresult type=5 size=4", "ret",
            "funcstart sym=1"]
        with Scratch() as s:
            blob = s.compile("addr", lines)
            m = omf_reader.read(blob, max_contents=1024)
            data32 = 1 + [seg["name"] for seg in m.segments[1:]].index("DATA32")
            end = max(d["offset"] + len(d["bytes"]) for d in m.data if d["segment"] == data32)
            out, img = s.run([blob], [("read", "fc", 0), ("read", "fc", 4), ("read", "fd", 0), ("read", "fd", 4)])
            self.assertEqual(end, img.symbols["fd"] - img.symbols["tgt"] + 6)
            self.assertEqual([out[0], out[1] & 0xFFFF, out[2], out[3] & 0xFFFF],
                             [img.symbols["f"], omf_link.CODE_SELECTOR, img.symbols["tgt"] + 4, omf_link.DATA_SELECTOR])

    def test_addresses_stored_into_variables_of_every_size(self):
        """(short)&v, (char)&v and (short)f stored by name and through a
        pointer keep the address's low bytes, and the instructions after the
        stores run as written: no fix-up reaches past its field."""
        lines = head("narrow") + function(1, "f") + [
            "typerec num=3 type=5 w2=2", "typerec num=4 type=6 w2=1",
            'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="v"',
            "init esize=4 sym=2 etype=5 value=i32:7",
            'symbol num=3 size=2 type=5 sc=4 sflags=0x80000000 name="s"',
            'symbol num=4 size=1 type=6 sc=4 sflags=0x80000000 name="c"',
            'symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name="w"',
            'symbol num=6 size=2 type=5 sc=4 sflags=0x80000000 name="sf"',
            'symbol num=7 size=4 type=4 sc=4 sflags=0x80000000 name="p"',
            'symbol num=8 size=2 type=5 sc=4 sflags=0x80000000 name="sp"',
            'symbol num=9 size=4 type=4 sc=4 sflags=0x80000000 name="q"',
            'symbol num=10 size=1 type=6 sc=4 sflags=0x80000000 name="cq"',
            ".stream 3", "entry sym=1",
            "addrconst sym=2", "conv type=5 size=2", "store sym=3",
            "addrconst sym=2", "conv type=6 size=1", "store sym=4",
            "addrconst sym=2", "conv type=5 size=4", "store sym=5",
            "addrconst sym=1", "conv type=5 size=2", "store sym=6",
            "addrconst sym=8", "store sym=7",
            "var sym=7", "addrconst sym=2", "conv type=5 size=2", "storeind typerec=3",
            "addrconst sym=10", "store sym=9",
            "var sym=9", "addrconst sym=2", "conv type=6 size=1", "storeind typerec=4",
            "const value=1234 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=1",
        ]
        for level in ("0", "2"):
            with self.subTest(level=level), Scratch() as s:
                blob = s.compile("narrow", lines, options=("-I", level))
                steps = [("call", "f", [])] + [("read", name, 0) for name in ("s", "c", "w", "sf", "sp", "cq")]
                out, img = s.run([blob], steps)
                v, f = img.symbols["v"], img.symbols["f"]
                self.assertEqual(out[0][0], 1234)
                self.assertEqual([out[1] & 0xFFFF, out[2] & 0xFF, out[3], out[4] & 0xFFFF, out[5] & 0xFFFF,
                                  out[6] & 0xFF],
                                 [v & 0xFFFF, v & 0xFF, v, f & 0xFFFF, v & 0xFFFF, v & 0xFF])

    def test_a_member_of_a_member_names_one_byte_in_the_object(self):
        """s.t.b with t at 4 in s and b at 4 in t lies at s + 8 for the
        initialiser record, for a read by name in record classes 18, 19 and
        13 and for its address by opcode 81: each of f1 to f4 returns 0x99,
        the value the object holds at s + 8 (its neighbour at s + 4 holds
        0x11); g stores 0x77 into the member by class 18 and h reads s + 8
        through the aggregate's address."""
        reads = ["var sym=12", "var class=19 sym=12 w3=0", "var class=13 sym=12 offset=0",
                 "addrof sym=12\nload typerec=1"]
        lines = head("member") + [
            'symbol num=10 size=16 type=13 sc=4 sflags=0x80000000 name="s"',
            "member num=11 size=8 agg=10 moff=4 type=13",
            "member num=12 size=4 agg=11 moff=4 type=5",
            "member num=13 size=4 agg=11 moff=0 type=5",
            "init esize=4 sym=13 etype=5 value=i32:0x11",
            "init esize=4 sym=12 etype=5 value=i32:0x99",
        ]
        for k in range(len(reads)):
            lines += function(k + 1, f"f{k + 1}")
        lines += function(6, "g") + function(7, "h") + [".stream 3"]
        for k, read in enumerate(reads):
            lines += [f"entry sym={k + 1}"] + read.split("\n") + [
                "setresult type=5 size=4", "ret", f"funcstart sym={k + 1}"]
        lines += ["entry sym=6", "const value=0x77 type=5 size=4", "store sym=12", "const value=0 type=5 size=4",
                  "setresult type=5 size=4", "ret", "funcstart sym=6",
                  "entry sym=7", "addrconst class=13 sym=10 offset=8", "load typerec=1",
                  "setresult type=5 size=4", "ret", "funcstart sym=7"]
        for level in ("0", "2"):
            with self.subTest(level=level), Scratch() as s:
                blob = s.compile("member", lines, options=("-I", level))
                m = omf_reader.read(blob, max_contents=1024)
                sym = next(p for p in m.publics if p["name"] == "s")
                image = bytearray(m.segments[sym["segment"]]["length"])
                for d in m.data:
                    if d["segment"] == sym["segment"] and not d["iterated"]:
                        image[d["offset"]:d["offset"] + len(d["bytes"])] = d["bytes"]
                at = sym["offset"]
                self.assertEqual([image[at + 4], image[at + 8]], [0x11, 0x99])
                steps = [("call", f"f{k + 1}", []) for k in range(len(reads))]
                steps += [("call", "g", []), ("call", "h", []), ("read", "s", 4)]
                out, _ = s.run([blob], steps)
                self.assertEqual([w[0] for w in out[:len(reads)]], [0x99] * len(reads))
                self.assertEqual([out[-2][0], out[-1]], [0x77, 0x11])

    def test_every_jump_names_the_label_of_its_own_function_under_both_numberings(self):
        # Three functions each reach label 1 and a label of their own number
        # through a three-way branch, a jz and a goto, with label numbering
        # per function, across units from the compile options, or switched
        # on by a node between the first two functions. Each must land in its
        # own function. Before, a three-way branch found its labels at "label
        # base + number" where jumps found label 1 at "second label base + 1":
        # f1(5) returned f0's label 1 result, and switched on between the
        # functions it named a label nothing placed (jg 0x0, exit 0).
        readers = {
            "branch3": lambda n: ["var sym=20", "const value=0 type=5 size=4",
                                  f"branch3 value={n} offset=0 w3=0"],
            "jz": lambda n: ["var sym=20", "const value=0 type=5 size=4", "le type=5 size=4", f"jz label={n}"],
            "goto": lambda n: ["var sym=20", "const value=0 type=5 size=4", "gt type=5 size=4", "jz label=9",
                               f"goto label={n}", "label label=9"],
        }

        def unit(reader, target, numbering):
            flags = 1 << 19 if numbering == "record" else 0
            lines = [".stream 1", f"options flags={flags:#x} s99=101 s77=3", 'name index=0 text="lb.c"',
                     "typerec num=1 type=5 w2=4"]
            body = [".stream 3"]
            for k in range(3):
                lines += [f'symbol num={10 + k} type=14 sc=9 name="f{k}"',
                          f"linkage sym={10 + k} typerec=1 linkage=4 frames=1",
                          f"symbol num={20 + k} size=4 type=5 sc=2 owner={10 + k} sflags=0x80000000"]
                if numbering == "node" and k == 1:
                    body.append("option type=123 value=1")
                own = 1 if target == "label 1" else 100 * (k + 1)
                jump = [line.replace("sym=20", f"sym={20 + k}").replace("label=9", f"label={own + 50}")
                        for line in readers[reader](own)]
                body += [f"entry sym={10 + k}", f"param sym={20 + k}"] + jump + [
                    f"const value={10 * (k + 1)} type=5 size=4", "setresult type=5 size=4", "ret",
                    f"label label={own}", f"const value={10 * (k + 1) + 5} type=5 size=4", "setresult type=5 size=4",
                    "ret", f"funcstart sym={10 + k}"]
            return lines + body

        for reader in readers:
            for target in ("label 1", "own"):
                for numbering in ("per function", "record", "node"):
                    with self.subTest(reader=reader, target=target, numbering=numbering), Scratch() as s:
                        blob = s.compile("lb", unit(reader, target, numbering))
                        steps = [("call", f"f{k}", [a]) for k in range(3) for a in (5, 0)]
                        out, _ = s.run([blob], steps)
                        self.assertEqual([r[0] for r in out], [v for k in range(3) for v in (10 * k + 15, 10 * k + 10)])

    def test_a_function_numbered_per_function_leaves_no_label_behind(self):
        # f1 numbers its labels per function; a node inside it switches
        # numbering across units on, from f2. f2 names label 5 as f1 did and
        # makes labels of its own (a switch). f1's labels go back to the free
        # list after it: none may stay in the table. Before, f1's end read
        # the numbering of f2, whose entry the reader had already read, and
        # kept them: f2's label 5 was f1's recycled label, taken again for
        # one of the switch's labels, and f2(0) looped (exit 0).
        def fn(k, node):
            return [f"entry sym={10 + k}", f"param sym={20 + k}"] + node + [
                f"var sym={20 + k}", "switch",
                *[line for c in range(3) for line in (f"case type=2 value={100 + c}",
                                                      f"const value={c} type=5 size=4", f"store sym={30 + k}",
                                                      "leave class=1")],
                "endswitch", f"var sym={20 + k}", "jz label=5", f"const value={10 * k} type=5 size=4",
                "setresult type=5 size=4", "ret", "label label=5", f"const value={10 * k + 5} type=5 size=4",
                "setresult type=5 size=4", "ret", f"funcstart sym={10 + k}"]

        for where in ("inside f1", "between"):
            with self.subTest(where), Scratch() as s:
                lines = head("pf")
                for k in (1, 2):
                    lines += function(10 + k, f"f{k}") + [
                        f"symbol num={20 + k} size=4 type=5 sc=2 owner={10 + k} sflags=0x80000000",
                        f'symbol num={30 + k} size=4 type=5 sc=4 sflags=0x80000000 name="s{k}"']
                node = ["option type=123 value=1"]
                lines += [".stream 3"] + fn(1, node if where == "inside f1" else []) + \
                    (node if where == "between" else []) + fn(2, [])
                blob = s.compile("pf", lines)
                out, _ = s.run([blob], [("call", f"f{k}", [a]) for k in (1, 2) for a in (0, 1, 101)])
                self.assertEqual([r[0] for r in out], [15, 10, 10, 25, 20, 20])

    def test_a_jump_to_a_label_the_il_never_places_is_refused(self):
        # A goto, jz or three-way branch naming a label no label node of its
        # function places is malformed IL: message 6 (the tree builder's
        # module), no object. Before, KQ wrote a jump to offset 0 and exited 0.
        jumps = {"goto": ["goto label=7"], "jz": ["var sym=20", "jz label=7"],
                 "branch3": ["var sym=20", "const value=0 type=5 size=4", "branch3 value=0 offset=7 w3=0"],
                 "another function's label": ["var sym=20", "jz label=3"]}
        for what, jump in jumps.items():
            with self.subTest(what), Scratch() as s:
                lines = head("nl") + function(1, "f") + function(2, "g") + [
                    "symbol num=20 size=4 type=5 sc=2 owner=2 sflags=0x80000000",
                    ".stream 3", "entry sym=1", "label label=3", "const value=1 type=5 size=4",
                    "setresult type=5 size=4", "ret", "funcstart sym=1",
                    "entry sym=2", "param sym=20"] + jump + [
                    "const value=2 type=5 size=4", "setresult type=5 size=4", "ret", "funcstart sym=2"]
                il = s.path("nl.il")
                with open(il, "w") as f:
                    f.write("\n".join(lines + ["eoi", ""]))
                subprocess.run([ILASM, il, s.path("nl")], check=True)
                run = subprocess.run([KQ, "-O", "nl.obj", "-F", "nl"], cwd=s.dir, env=dict(os.environ, TMP=s.dir),
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 16, run.stdout)
                self.assertIn("  KQEXPR(", run.stdout)
                self.assertFalse(os.path.exists(s.path("nl.obj")))

    def test_an_option_node_between_functions_governs_the_next_one(self):
        # f1 and f2 each shift their argument left by 33, and have a frame.
        # A node between them takes shift counts modulo 32 (slot 113) and
        # makes the target processor the 80386 (slot 77, a LEAVE in the
        # epilog): it governs f2 and no longer f1, whose code the reader had
        # not yet made when it looked past f1's end. Before, f1(1) gave 2,
        # and f1's epilog was the 80386's.
        lines = head("on", processor=4) + function(1, "f1") + function(2, "f2") + [
            "symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000",
            "symbol num=4 size=4 type=5 sc=2 owner=2 sflags=0x80000000",
            "symbol num=5 size=4 type=5 sc=1 owner=1 sflags=0x80000000",
            "symbol num=6 size=4 type=5 sc=1 owner=2 sflags=0x80000000", ".stream 3"]
        for fn, param, local in ((1, 3, 5), (2, 4, 6)):
            if fn == 2:
                lines += ["option type=113 value=1", "option type=77 value=3"]
            lines += [f"entry sym={fn}", f"param sym={param}", f"var sym={param}", "const value=33 type=5 size=4",
                      "shl type=5 size=4", f"store sym={local}", f"addrof sym={local}", "load typerec=1",
                      "setresult type=5 size=4", "ret", f"funcstart sym={fn}"]
        with Scratch() as s:
            blob = s.compile("on", lines)
            out, img = s.run([blob], [("call", "f1", [1]), ("call", "f2", [1]), ("call", "f1", [3]),
                                      ("call", "f2", [3])])
            self.assertEqual([r[0] for r in out], [0, 2, 0, 6])
            start1, start2 = img.symbols["f1"] - omf_link.CODE_BASE, img.symbols["f2"] - omf_link.CODE_BASE
            f1, f2 = img.code[start1:start2], img.code[start2:]
            # The bytes before each function's last RET: POP EBP, or LEAVE.
            self.assertEqual(f1[f1.rindex(b"\xc3") - 1], 0x5D)
            self.assertEqual(f2[f2.rindex(b"\xc3") - 1], 0xC9)


if __name__ == "__main__":
    KQ, ILASM, RIG_CALL = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
