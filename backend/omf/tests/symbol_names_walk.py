#!/usr/bin/env python3
"""The names KQ gives symbols, read back from the object by the test reader.

Usage: symbol_names_walk.py KQ ILASM [--quick]

Every symbol kind that the object names (a public initialised variable, a
communal variable, one that is zero, an external variable, a defined
function and an external function of every linkage) with a plain name, a
name in mixed case and no name, a small and a large symbol number, with and
without option A (`-A` with a value), is declared in a unit of its own, compiled by `kq -O`, and
the name the object gives it is compared with a model of the naming rules:
an empty name becomes "_UNNAMED" and the number; a function's name is
decorated by its linkage ("_" in front for 7 and 15, upper case for 8, 13
and 14, "@" in front for 9, unchanged otherwise). Linkages 7 and 8 also
make a 16-bit entry whose own name the entry rules give; the walk reads
only the external functions of those two. Prints the number of cases, the
differences and the time; exits 1 on a difference. --quick runs a slice.
"""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import omf_reader  # noqa: E402

LINKAGES = [1, 4, 6, 7, 8, 9, 10, 13, 14, 15]
NAMES = ["cnt", "Mixed_q9", ""]
NUMBERS = [7, 300]
# p a public initialised variable, z a public variable whose value is 0, c a
# communal variable, e an external variable, d a defined function, x an
# external function.
KINDS = "pzcedx"


def expected(kind, name, number, linkage):
    """The name the model gives the symbol, and where the object lists it."""
    base = name if name else "_UNNAMED" + str(number)
    if kind in "dx":
        if linkage in (7, 15):
            base = "_" + base
        elif linkage in (8, 13, 14):
            base = "".join(ch.upper() if "a" <= ch <= "z" else ch for ch in base)
        elif linkage == 9:
            base = "@" + base
    where = {"p": "public", "d": "public", "z": "comdef", "c": "comdef", "e": "external", "x": "external"}[kind]
    return base, where


def unit_text(kind, name, number, linkage):
    named = f' name="{name}"' if name else ""
    lines = [".stream 1", "options flags=0x0 s99=101 s77=3", 'name index=0 text="u.c"',
             "typerec num=1 type=5 w2=4", "typerec num=3 type=16 w2=0"]
    user = number + 1
    body = []
    if kind in "pzce":
        sc = {"p": 4, "z": 4, "c": 5, "e": 6}[kind]
        lines.append(f"symbol num={number} size=4 type=5 sc={sc} sflags=0x80000000{named}")
        if kind == "p":
            lines.append(f"init off=0 esize=4 sym={number} etype=5 value=hex:07000000")
        # A function reads it, so that an external one is referred to.
        body = [f"var sym={number}", "setresult type=5 size=4"]
    elif kind == "x":
        lines.append(f"symbol num={number} type=14 sc=10{named}")
        lines.append(f"linkage sym={number} typerec=1 linkage={linkage} frames=1 callinfo=0")
        body = [f"call sym={number} count=0", "setresult type=5 size=4"]
    lines.append(f'symbol num={user} type=14 sc=9 name="user"')
    lines.append(f"linkage sym={user} typerec=1 linkage=4 frames=1 callinfo=0")
    if kind == "d":
        lines.append(f"symbol num={number} type=14 sc=9{named}")
        lines.append(f"linkage sym={number} typerec=3 linkage={linkage} frames=1 callinfo=0")
    lines.append(".stream 3")
    if kind == "d":
        lines += [f"entry sym={number}", "ret", f"funcstart sym={number}"]
    lines += [f"entry sym={user}"] + (body or ["const value=0 type=5 size=4", "setresult type=5 size=4"])
    lines += ["ret", f"funcstart sym={user}", "eoi", ""]
    return "\n".join(lines)


def names_in(blob):
    m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
    out = {"public": set(), "comdef": set(), "external": set()}
    for p in m.publics:
        out["public"].add(p["name"])
    for e in m.externals[1:]:
        out["comdef" if e.get("kind") == "comdef" else "external"].add(e["name"])
    return out


def run_case(kq, ilasm, scratch, case):
    kind, name, number, linkage, option_a = case
    with open(os.path.join(scratch, "u.il"), "w") as f:
        f.write(unit_text(kind, name, number, linkage))
    subprocess.run([ilasm, "u.il", "u"], cwd=scratch, check=True, capture_output=True)
    args = [kq, "-F", "u", "-O", "u.obj"] + (["-A", "u.adb"] if option_a else [])
    run = subprocess.run(args, cwd=scratch, env=dict(os.environ, TMP=scratch), capture_output=True, text=True)
    if run.returncode != 0:
        return f"kq exited {run.returncode}: {run.stdout.strip()}"
    with open(os.path.join(scratch, "u.obj"), "rb") as f:
        found = names_in(f.read())
    want, where = expected(kind, name, number, linkage)
    if want not in found[where]:
        return f"expected {where} {want!r}; the object has {sorted(found[where])}"
    return None


def cases(quick):
    out = []
    for kind, name, number, option_a in itertools.product(KINDS, NAMES, NUMBERS, (False, True)):
        for linkage in (LINKAGES if kind in "dx" else [4]):
            # A defined function of linkage 7 or 8 is entered from 16-bit
            # code through an entry named by the entry rules.
            if kind == "d" and linkage in (7, 8):
                continue
            out.append((kind, name, number, linkage, option_a))
    if quick:
        # One case of each rule: a nameless external variable, upper case,
        # "@" and "_" in front, a communal with option A, a public function.
        out = [("e", "", 300, 4, False), ("x", "Mixed_q9", 7, 8, False), ("x", "cnt", 7, 9, True),
               ("x", "", 7, 15, False), ("c", "Mixed_q9", 300, 4, True), ("d", "Mixed_q9", 300, 13, False)]
    return out


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    kq, ilasm = (os.path.abspath(a) for a in sys.argv[1:3])
    quick = "--quick" in sys.argv[3:]
    start = time.time()
    scratch = tempfile.mkdtemp(prefix="kqnames_")
    failures = 0
    todo = cases(quick)
    try:
        for case in todo:
            problem = run_case(kq, ilasm, scratch, case)
            if problem:
                failures += 1
                print(f"DIFFERENCE kind {case[0]} name {case[1]!r} number {case[2]} linkage {case[3]} "
                      f"option A {case[4]}: {problem}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"symbol names: {len(todo)} cases, {failures} differences, {time.time() - start:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
