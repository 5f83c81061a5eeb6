#!/usr/bin/env python3
"""Walks every field of the debug information through the recorder's reader
and compares what it keeps with a model written from the format.

    reader_walk.py LXGEN KSYLVOQ WORK_DIR [--whole] [--jobs N]

lxgen writes a few programs (format levels 0 and 3, long records, record
types 0x01, 0x1A and 0x1D, a change of code object, further segments,
libraries, publics in and out of their object, symbols sharing an
address, setjmp moved by the hook object, a mangled name, functions
without a hook call, the DOSCALLS stub). For every field that the model's
parser finds in each module's debug information (trailer, directory and
its entries, the 0x101 records, symbol records, publics, library names),
each value at the field's bounds is written into a copy of the module:
0, 1, the stored value less and plus one, the highest value of the width
and its half, and for object numbers the object count and one more. The
program is loaded with `ksylvoq PROG` and its tables (modules, flags, hook
addresses, functions, code ranges, object-file lists with their
functions) must equal `reader_model.py`'s for the same files.

Without --whole it walks a slice: every third of the cases that set the
first occurrence of each kind of field in the program (not its DLLs) to 0
and to the highest value.
Prints the number of cases, the differences and the time.
"""
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reader_model  # noqa: E402

PROGRAMS = r"""
module program LEVELS.EXE
object code 0x10000
object data 0x20000
object code 0x30000 flags 0x3005
import LIBDLL
import _DOSCALL
hook 1
library C:\LIB\RT.LIB
library D:/X/Y.LIB
level 3
objfile C:\SRC\MAIN.OBJ segment 3
proc main
proc alias_main at main
proc _Z3addii type 0x1A
proc setjmp
proc helper object 3
proc cold nohook
proc longname_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz type 0x1D long
objfile \obj\VEC.OBJ lib 1
proc _ZN3Vec4pushEi type 0x1D long
public _ZN3Vec3popEv
objfile y:ONE.OBJ lib 2
proc one
public hidden object 3
level 0
objfile PLAIN.OBJ
proc plain1
proc plain2 type 0x1A
objfile QUIET.OBJ
proc quiet nohook
module dll LIBDLL.DLL
object code 0x40000
hook 1
objfile LIB.OBJ
proc libfunc
proc second
module dll _DOSCALL.DLL
object code 0x60000
hook 1
objfile DOSCALLS.OBJ
proc ___Open
proc ___Close
"""

BYTE = [0, 1, 0x7F, 0x80, 0xFF]
WORD = [0, 1, 0x7FFF, 0x8000, 0xFFFF]
DWORD = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


def values(what, width, stored, objects, whole):
    top = (1 << (8 * width)) - 1
    if not whole:
        return sorted({0, top} - {stored})
    out = set({1: BYTE, 2: WORD, 4: DWORD}[width])
    out |= {(stored - 1) & top, (stored + 1) & top}
    if width == 4:
        out |= {(stored - 4) & top, (stored + 4) & top}
    if "object" in what:
        out |= {objects, objects + 1}
    if what == "0x101 style":
        out |= {0x4C48, 0x4C68}  # "HL" byte-swapped, "hL"
    if what == "0x104 record type":
        out |= {0x01, 0x11, 0x1A, 0x1D, 0x02}
    out.discard(stored)
    return sorted(out)


def cases(work_base, whole):
    """(module file name, field, offset, width, value) for every case."""
    out = []
    for name in sorted(os.listdir(work_base)):
        if not whole and name != "LEVELS.EXE":
            continue
        path = os.path.join(work_base, name)
        data = open(path, "rb").read()
        try:
            objects = len(reader_model.Lx(data).objects)
        except reader_model.NoHeaders:
            continue
        seen = set()
        for what, at, width in reader_model.fields(path):
            if not whole and what in seen:
                continue
            seen.add(what)
            stored = int.from_bytes(data[at:at + width], "little")
            for v in values(what, width, stored, objects, whole):
                out.append((name, what, at, width, v))
    return out if whole else out[::3]


def module_paths(text, folder):
    head = text.split("functions of")[0].split("code ranges")[0]
    names = re.findall(r"^  \d+ flags \d+ functions \d+ (.*)$", head, re.M)
    return [os.path.join(folder, re.split(r"[/\\]", n)[-1]) for n in names]


def normalise(text):
    return re.sub(r"^(  \d+ flags \d+ functions \d+ ).*?([^/\\]*)$", lambda m: m.group(1) + m.group(2), text,
                  flags=re.M)


def run_one(ksylvoq, base, work, index, case):
    name, what, at, width, value = case
    folder = os.path.join(work, "case%d" % index)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(base, folder)
    path = os.path.join(folder, name)
    data = bytearray(open(path, "rb").read())
    data[at:at + width] = value.to_bytes(width, "little")
    with open(path, "wb") as f:
        f.write(data)
    env = dict(os.environ, LIBPATH=folder)
    got = subprocess.run([ksylvoq, "LEVELS.EXE"], cwd=folder, env=env, capture_output=True, encoding="latin-1",
                         timeout=120)
    if "unsupported linker" in got.stderr:
        program = "unsupported linker\n"
        paths = [os.path.join(folder, "LEVELS.EXE")]
    else:
        program = normalise(got.stdout)
        paths = module_paths(got.stdout, folder)
    model = reader_model.describe(paths) if paths else "(no modules)\n"
    shutil.rmtree(folder, ignore_errors=True)
    if program == model:
        return None
    import difflib
    diff = "\n".join(list(difflib.unified_diff(model.splitlines(), program.splitlines(), "model", "ksylvoq",
                                               lineterm=""))[:40])
    return "%s %s at %#x = %#x:\n%s%s" % (name, what, at, value, diff, got.stderr[-300:])


def main():
    args = sys.argv[1:]
    whole = "--whole" in args
    jobs = 2
    if "--jobs" in args:
        jobs = int(args[args.index("--jobs") + 1])
    lxgen, ksylvoq, work = [os.path.abspath(a) for a in args if not a.startswith("--") and not a.isdigit()][:3]
    start = time.time()
    shutil.rmtree(work, ignore_errors=True)
    base = os.path.join(work, "base")
    os.makedirs(base)
    with open(os.path.join(work, "programs.desc"), "w") as f:
        f.write(PROGRAMS)
    subprocess.run([lxgen, os.path.join(work, "programs.desc"), base], check=True)
    # The unchanged programs first: model and reader agree on them.
    todo = [("LEVELS.EXE", "nothing", 0, 0, 0)] + cases(base, whole)
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda ic: run_one(ksylvoq, base, work, ic[0], ic[1]), enumerate(todo)))
    differences = [r for r in results if r]
    kinds = {}
    for (name, what, _, _, _), r in zip(todo, results):
        if r:
            kinds[(name, what)] = kinds.get((name, what), 0) + 1
    for r in differences[:30]:
        print(r)
        print()
    for (name, what), n in sorted(kinds.items()):
        print("differing: %s %s: %d cases" % (name, what, n))
    print("reader walk: %d cases, %d differences, %.0f s" % (len(todo), len(differences), time.time() - start))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
