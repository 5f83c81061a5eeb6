#!/usr/bin/env python3
"""The type indexes of primitive types and of pointers to them, against a
model of the index rules.

Usage: debug_index_walk.py KQ ILASM [--whole] [--jobs N]

Each case is a unit with debug output whose type pass describes one
primitive type (a primitive code and a size) and a pointer to it; the body
block of its one function holds a static record of a variable of each type.
The unit goes through `ilasm` and `kq -O`; the separate reader walks both
debug segments and the two static records' type indexes are compared with
the model's:

- signed integers (code 5) of 1, 2, 4 bytes: 80, 81, 82; unsigned (6): 84,
  85, 86; reals (11) of 4, 8, 10, 16 bytes: 88, 89, 8A, 8A; void (16): 97;
- a pointer to one of those: A0-A2, A4-A6, A8-AA (AA for 16 bytes too), B7;
- any other code or size: the run ends with the internal error (message 6
  of the debug module) and leaves no object.

The primitive codes that stand for their slot's own index (1, 7, 8, 9, 13,
14, 15, 21, 24, 37, 91) end the run the same way: a primitive slot takes no
index of its own in the index assignment, and an index of 0 is the internal
error. Without --whole a slice runs.
Prints the number of cases, the differences and the time.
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

OWN_INDEX_CODES = (1, 7, 8, 9, 13, 14, 15, 21, 24, 37, 91)  # index 0: message 6 too


def model(code, size):
    """(index of the primitive, index of a pointer to it); None: message 6."""
    plain = {5: {1: 0x80, 2: 0x81, 4: 0x82}, 6: {1: 0x84, 2: 0x85, 4: 0x86},
             11: {4: 0x88, 8: 0x89, 10: 0x8A, 16: 0x8A}}
    to = {5: {1: 0xA0, 2: 0xA1, 4: 0xA2}, 6: {1: 0xA4, 2: 0xA5, 4: 0xA6},
          11: {4: 0xA8, 8: 0xA9, 10: 0xAA, 16: 0xAA}}
    if code == 16:
        return 0x97, 0xB7
    if code in plain and size in plain[code]:
        return plain[code][size], to[code][size]
    return None


def unit(code, size):
    return "\n".join([
        ".stream 1", "options flags=0x1 s99=101 s77=3", 'name index=0 text="t.c"',
        'symbol num=1 type=14 sc=9 name="f"', "typerec num=1 type=5 w2=4",
        "linkage sym=1 typerec=1 linkage=4 frames=1",
        'symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="s"', "init esize=4 sym=2 etype=5 value=i32:0",
        ".stream 3", "entry sym=1", "unitdir value=12 w3=3",
        f"dbg58 class=30 value=1 offset={code} aux={size}", "dbg57 value=2 offset=1 w3=0",
        "dbg58 class=30 value=3 offset=5 aux=4", "dbg54 value=0",
        "dbg68 class=11 b0=1 b4=3 b8=0", "dbg66",
        "dbg68 class=11 b0=2 b4=1 b8=5", "dbg68 class=11 b0=2 b4=2 b8=5",
        "dbg67", "ret", "funcstart sym=1", "eoi", ""])


def run_case(args):
    kq, ilasm, (code, size) = args
    scratch = tempfile.mkdtemp(prefix="dbgindex_")
    try:
        il = os.path.join(scratch, "t.il")
        with open(il, "w") as f:
            f.write(unit(code, size))
        subprocess.run([ilasm, il, os.path.join(scratch, "t")], check=True, capture_output=True)
        run = subprocess.run([kq, "-O", "t.obj", "-F", "t"], cwd=scratch, capture_output=True, text=True,
                             env=dict(os.environ, TMP=scratch))
        obj = os.path.join(scratch, "t.obj")
        got = None
        if run.returncode == 0:
            with open(obj, "rb") as f:
                m = omf_reader.read(f.read(), max_contents=1024)
            _, symbols, _ = omf_reader.walk_debug(m)
            statics = [r["type"] for r in symbols if r["kind"] == 0x05]
            got = tuple(statics)
        elif run.returncode != 16 or "KQDEBUG" not in run.stdout + run.stderr or os.path.exists(obj):
            return (code, size), f"kq exited {run.returncode}: {run.stdout}{run.stderr}".strip()
        want = model(code, size)
        return (code, size), "" if want == got else f"model {want} kq {got}"
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kq")
    ap.add_argument("ilasm")
    ap.add_argument("--whole", action="store_true")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    if a.whole:
        codes = sorted(set(range(0, 20)) | set(OWN_INDEX_CODES) | {255})
        todo = [(c, s) for c in codes for s in (0, 1, 2, 3, 4, 8, 10, 12, 16)]
    else:
        todo = [(11, 10), (6, 3)]
    start = time.time()
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for case, diff in pool.map(run_case, [(a.kq, a.ilasm, c) for c in todo]):
            if diff:
                bad += 1
                if bad <= 10:
                    print(f"DIFF code {case[0]} size {case[1]}: {diff}")
    print(f"debug index walk: {len(todo)} cases, {bad} differing, {time.time() - start:.1f} s")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
