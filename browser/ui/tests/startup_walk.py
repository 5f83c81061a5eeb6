#!/usr/bin/env python3
"""Walk of the start-up load's search for browser files (ktvlq) against a model.

The model follows the start-up as it is described: the command line's
browser files taken from the last to the first; an entry with '*' or '?' is
a pattern; an entry that names its directory is looked for there only, any
other along the /B directories (the current directory without /B), the name
as given and then with ".tvl" appended, else "could not be found" (28786);
a name's own sub-directory goes in front of its file part in each directory;
a plain name is loaded from the first /B directory holding it, a pattern
from every one; every match is read (a progress line each), and a file
named twice is loaded once; no file loaded at all
while files were named gives 28822.

The layout: the current directory holds a.tvl; d1 holds a.tvl and b.tvl; d2
holds a.tvl and c.tvl (each a browser file of its own source). The walk
takes every name class alone and every ordered pair of them, under each /B
choice, and compares the files loaded (pr_unloadable), the files read and in
which order (per entry), and the messages shown.

  startup_walk.py --ktvlq PATH --tvlgen PATH [--jobs J]

Prints the number of start-ups, the time and each difference (at most
--show). Exit status 0 when nothing differs, 1 otherwise.
"""
import argparse
import fnmatch
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

LAYOUT = {".": ["a.tvl"], "d1": ["a.tvl", "b.tvl"], "d2": ["a.tvl", "c.tvl"]}
B_CHOICES = [[], ["d1"], ["d1", "d2"], ["d2", "d1"], ["nodir", "d2"]]


def names(root):
    return ["a", "a.tvl", "b", "c.tvl", "*.tvl", "?.tvl", "d1/b.tvl", "d1/*.tvl", root + "/d2/c.tvl",
            root + "/d2/*", "nope", "n*.tvl", "../" + os.path.basename(root) + "/d1/a"]


def matches(root, directory, pattern):
    d = os.path.join(root, directory)
    if not os.path.isdir(d):
        return []
    return sorted(os.path.realpath(os.path.join(d, f)) for f in os.listdir(d)
                  if fnmatch.fnmatchcase(f, pattern) and os.path.isfile(os.path.join(d, f)))


def model(root, entries, bdirs):
    """(loaded paths, [groups of paths read, one per load_matches], boxes)."""
    loaded, groups, boxes = [], [], []
    search = bdirs or ["."]
    for entry in reversed(entries):
        if entry.startswith("../"):
            entry = os.path.normpath(os.path.join(root, entry))
        wild = "*" in entry or "?" in entry
        names_dir = entry.startswith("/")
        if names_dir:
            dirs, name = [os.path.dirname(entry)], os.path.basename(entry)
        else:
            dirs, name = search, entry
        sub, file_part = os.path.split(name)

        def found(n):
            s, f = os.path.split(n)
            return any(matches(root, os.path.join(d, s), f) for d in dirs)

        if not found(name):
            if not found(name + ".tvl"):
                boxes.append(28786)
                continue
            file_part += ".tvl"
        for d in dirs:
            # Every match is read (a progress line each); one already in is
            # not loaded again.
            group = matches(root, os.path.join(d, sub), file_part)
            loaded += [p for p in group if p not in loaded]
            if group:
                groups.append(group)
            if (len(dirs) > 1 and group and not wild) or names_dir or not bdirs:
                break
    if entries and not loaded:
        boxes.append(28822)
    return sorted(loaded), groups, boxes


def run(args, root, entries, bdirs):
    cmd = [args.ktvlq, "/V1"] + (["/B" + ";".join(bdirs)] if bdirs else []) + entries + ["--", "pr_unloadable(Path)"]
    done = subprocess.run(cmd, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout)
    out = done.stdout.decode("utf-8", "replace").splitlines()
    reads = [os.path.realpath(os.path.join(root, line[len("Reading browser file "):-3]))
             for line in out if line.startswith("Reading browser file ")]
    loaded = sorted(line[len("Path="):] for line in out if line.startswith("Path="))
    boxes = [int(line[4:].split(":")[0]) for line in done.stderr.decode("utf-8", "replace").splitlines()
             if line.startswith("box ")]
    want_loaded, want_groups, want_boxes = model(root, entries, bdirs)
    problems = []
    if loaded != want_loaded:
        problems.append("loaded: ktvlq %r\n      model %r" % (loaded, want_loaded))
    got_groups, at = [], 0
    for g in want_groups:
        got_groups.append(sorted(reads[at:at + len(g)]))
        at += len(g)
    if got_groups != [sorted(g) for g in want_groups] or at != len(reads):
        problems.append("read: ktvlq %r\n      model %r" % (reads, want_groups))
    if boxes != want_boxes:
        problems.append("boxes: ktvlq %r\n       model %r" % (boxes, want_boxes))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ktvlq", required=True)
    ap.add_argument("--tvlgen", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--show", type=int, default=10)
    ap.add_argument("--small", action="store_true", help="name classes alone only")
    args = ap.parse_args()

    started = time.time()
    root = os.path.realpath(tempfile.mkdtemp(prefix="startup_walk."))
    try:
        for d, files in LAYOUT.items():
            os.makedirs(os.path.join(root, d), exist_ok=True)
            for f in files:
                stem = (d.strip(".") or "top") + "_" + f[:-4]
                text = os.path.join(root, stem + ".txt")
                with open(text, "w") as t:
                    t.write('objfile "%s.obj"\nfile "%s.cpp" 1000 0 0 1\n' % (stem, stem))
                subprocess.run([args.tvlgen, text, os.path.join(root, d, f)], check=True)
                os.remove(text)
        ns = names(root)
        cases = [(list(c), b) for b in B_CHOICES
                 for c in [[]] + [[n] for n in ns] +
                 ([] if args.small else [list(p) for p in itertools.product(ns, repeat=2)])]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda c: (c, run(args, root, c[0], c[1])), cases))
        found = [(c, p) for c, p in results if p]
        print("start-up walk: %d start-ups in %.1f s, %d differ" % (len(cases), time.time() - started, len(found)))
        for (entries, bdirs), problems in found[:args.show]:
            print("  /B%s %r\n    %s" % (";".join(bdirs), [e.replace(root, "ROOT") for e in entries],
                                       "\n    ".join(p.replace(root, "ROOT") for p in problems)))
        return 1 if found else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
