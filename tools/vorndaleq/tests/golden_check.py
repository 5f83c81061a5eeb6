#!/usr/bin/env python3
"""Runs vorndaleq on recorded traces and compares its standard output,
standard error and exit code with the reviewed goldens beside this script
(UPDATE_GOLDEN=1 rewrites them).

    golden_check.py VORNDALEQ TRACES_DIR
"""
import os
import subprocess
import sys

CASES = [
    ("threads", ["threads.trc"]),
    ("threads_thread2", ["threads.trc", "--threads", "2"]),
    ("stamped", ["stamped.trc"]),
    ("stamped_abridged", ["stamped.trc", "--step", "-1"]),
    ("threads_callers", ["threads.trc", "--callers", "leaf"]),
    ("threads_callees", ["threads.trc", "--callees", "worker"]),
    ("wrap", ["wrap.trc"]),
    ("plainnames", ["plainnames.trc"]),
    ("missing", ["missing.trc"]),
    ("bad_option", ["threads.trc", "--threads", "17"]),
]


def main():
    tool, traces = os.path.abspath(sys.argv[1]), sys.argv[2]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
    update = bool(os.environ.get("UPDATE_GOLDEN"))
    failed = 0
    for name, args in CASES:
        run = subprocess.run([tool] + args, cwd=traces, capture_output=True, text=True, timeout=120)
        got = run.stdout + "---- stderr\n" + run.stderr + "---- exit %d\n" % run.returncode
        path = os.path.join(here, name + ".out")
        if update:
            os.makedirs(here, exist_ok=True)
            open(path, "w").write(got)
            continue
        want = open(path).read() if os.path.exists(path) else "(no golden)\n"
        if got != want:
            failed += 1
            print("%s: differs from %s" % (name, path))
            for i, (a, b) in enumerate(zip(got.splitlines(), want.splitlines())):
                if a != b:
                    print("  line %d: got %r, golden %r" % (i + 1, a, b))
                    break
        else:
            print("%s: agrees" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
