#!/usr/bin/env python3
"""Runs lxgen on each description, then `file` and lx_check.py on its output.

    run_checks.py LXGEN WORKDIR DESC...
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lx_check  # noqa: E402


def main():
    lxgen, work, descs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = 0
    for desc in descs:
        out = os.path.join(work, os.path.splitext(os.path.basename(desc))[0])
        os.makedirs(out, exist_ok=True)
        if subprocess.run([lxgen, desc, out]).returncode != 0:
            print("lxgen failed on", desc)
            failures += 1
            continue
        for m in lx_check.parse_desc(desc):
            path = os.path.join(out, m["name"])
            kind = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
            broken = m["corrupt"] in ("truncated", "objcount")
            if m["kind"] != "ne" and not broken and "LX for OS/2" not in kind:
                print(path, "is not reported as LX:", kind.strip())
                failures += 1
        if subprocess.run([sys.executable, os.path.join(here, "lx_check.py"), desc, out]).returncode != 0:
            failures += 1
    # A description that does not match its file must be caught.
    if descs:
        out = os.path.join(work, "mismatch")
        os.makedirs(out, exist_ok=True)
        text = open(descs[0], encoding="latin-1").read()
        subprocess.run([lxgen, descs[0], out], check=True)
        wrong = os.path.join(work, "mismatch.desc")
        with open(wrong, "w", encoding="latin-1") as f:
            f.write(text.replace("proc main", "proc mainx", 1))
        if subprocess.run([sys.executable, os.path.join(here, "lx_check.py"), wrong, out],
                          capture_output=True).returncode == 0:
            print("the checker accepted a description that does not match")
            failures += 1
    # Descriptions lxgen refuses, with a message and no crash.
    refused = {
        "doscalls in a DLL": "module dll A.DLL\nobject code 0x40000\ndoscalls\n",
        "doscalls beside a described stub": "module dll _DOSCALL.DLL\nobject code 0x40000\n"
                                            "module program P.EXE\nobject code 0x10000\ndoscalls\n",
        "a call of a proc described later": "module program P.EXE\nobject code 0x10000\nentry main\n"
                                            "objfile M.OBJ\nproc main\ndo call later\n"
                                            "module dll L.DLL\nobject code 0x40000\nobjfile L.OBJ\nproc later\n",
    }
    for what, text in refused.items():
        path = os.path.join(work, "refused.desc")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([lxgen, path, os.path.join(work, "refused")], capture_output=True, text=True)
        if r.returncode != 1 or "lxgen: " not in r.stderr:
            print("lxgen did not refuse", what, r.returncode, r.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
