#!/usr/bin/env python3
"""Walk of the browser's window titles through the script player (ktvl).

The model: the start-up opens List:1, Text:1 and Graph:1; every window
opened from the Control window gets the next number of its kind, titled
"Browser KIND:N"; numbers are never given again, so a window opened after
one of its kind closed still counts on. The walk plays every sequence of up
to --length steps (open a List, Text or Graph window from the Control
window, answering its search with Cancel; close the newest window opened)
and waits for each window under the title the model gives it; a title the
program gives otherwise ends the script (exit code 3).

  titles_walk.py --bin DIR --source DIR [--length N] [--jobs J]

Prints the number of sequences, the time and each failure (at most --show).
"""
import argparse
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

KINDS = {"List": (7025, 5084), "Text": (7026, 6620), "Graph": (7024, 5862)}
STEPS = ["List", "Text", "Graph", "close"]


def script(seq):
    numbers = {k: 1 for k in KINDS}
    opened = []
    lines = ["dialog 4306", "  dismiss 1", "end", 'box "exit the Browser" yes']
    for step in seq:
        if step == "close":
            if opened:
                lines += ['window "%s"' % opened.pop(), "close"]
            continue
        numbers[step] += 1
        title = "Browser %s:%d" % (step, numbers[step])
        menu, dialog = KINDS[step]
        lines += ["dialog %d" % dialog, "  dismiss 2", "end", 'window "Browser Control"',
                  "menu 7020 7023 %d" % menu, 'window "%s"' % title]
        opened.append(title)
    lines += ['window "Browser Control"', "close"]
    return "\n".join(lines) + "\n"


def play(args, work, n, seq):
    d = os.path.join(work, str(n))
    os.makedirs(os.path.join(d, "profile"))
    path = os.path.join(d, "walk.script")
    with open(path, "w") as f:
        f.write(script(seq))
    env = dict(os.environ, OS2_PROFILE_DIR=os.path.join(d, "profile"), HELP=args.bin, OS2_PM_SCRIPT=path,
               TOOLSET_SWITCH_LIST=os.path.join(d, "switchlist"), OS2_PM_DETECT="",
               TOOLSET_SESSION="titleswalk.%d.%d" % (os.getpid(), n))
    done = subprocess.run([os.path.join(args.bin, "ktvl"), os.path.join(work, "shapes.tvl")], cwd=d, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout)
    shutil.rmtree(d, ignore_errors=True)
    if done.returncode != 0:
        return "exit code %d: %s" % (done.returncode, done.stderr.decode("utf-8", "replace").strip()[:args.detail])
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--length", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--show", type=int, default=10)
    ap.add_argument("--detail", type=int, default=300, help="characters of a failure's error output shown")
    args = ap.parse_args()
    started = time.time()
    work = tempfile.mkdtemp(prefix="titles_walk.")
    try:
        subprocess.run([os.path.join(args.bin, "tvlgen"), os.path.join(args.source, "samples/browser/shapes.txt"),
                        os.path.join(work, "shapes.tvl")], check=True)
        seqs = [s for n in range(1, args.length + 1) for s in itertools.product(STEPS, repeat=n)]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda p: (p[1], play(args, work, p[0], p[1])), enumerate(seqs)))
        failed = [(s, r) for s, r in results if r]
        print("titles walk: %d sequences of up to %d steps in %.1f s, %d failed"
              % (len(seqs), args.length, time.time() - started, len(failed)))
        for s, r in failed[:args.show]:
            print("  %s\n    %s" % (", ".join(s), r.replace("\n", "\n    ")))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
