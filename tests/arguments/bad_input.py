#!/usr/bin/env python3
"""The programs' file arguments that are missing, a directory or no regular
file (a FIFO without a writer), and outputs that cannot be written (a file
size limit): each program says so on its standard error, naming the
argument, ends with a non-zero code and writes nothing (the folder it runs in
and the files it was told to write stay as they were), within a minute.

  bad_input.py --bin DIR --make-project MAKE_PROJECT.py --prf-format PRF_FORMAT.py
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile


def snapshot(folder):
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return seen


def no_file_size():
    """Every write to a file fails (EFBIG), as on a full disk."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--make-project", required=True)
    ap.add_argument("--prf-format", required=True)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="bad_input.")
    try:
        os.mkdir(os.path.join(work, "folder"))
        with open(os.path.join(work, "empty.txt"), "w"):
            pass
        os.mkfifo(os.path.join(work, "fifo"))
        with open(os.path.join(work, "unit.il"), "w") as f:
            f.write(".stream 1\ntyperec num=1 type=5 w2=4\n")
        subprocess.run([sys.executable, args.make_project, args.prf_format, os.path.join(work, "empty.txt"),
                        os.path.join(work, "project.prj")], check=True)
        folder, missing, project, fifo = "folder", "missing.txt", "project.prj", "fifo"
        b = lambda name: os.path.join(args.bin, name)
        # (what, command, extra environment, the argument the message names[, a limit set in the child])
        cases = [
            ("ilasm, a directory as source", [b("ilasm"), folder, "out"], {}, folder),
            ("ilasm, a missing source", [b("ilasm"), missing, "out"], {}, missing),
            ("ilasm -d, a directory", [b("ilasm"), "-d", folder], {}, folder),
            ("tvlgen, a directory as input", [b("tvlgen"), folder, "out.tvl"], {}, folder),
            ("tvlgen, a missing input", [b("tvlgen"), missing, "out.tvl"], {}, missing),
            ("plughost, a missing project", [b("plughost"), "new.prj"], {}, "new.prj"),
            ("plughost, a directory as project", [b("plughost"), folder], {}, folder),
            ("plughost, a directory as script", [b("plughost"), project, folder], {}, folder),
            ("plughost, a missing script", [b("plughost"), project, missing], {}, missing),
            ("the script player, a directory as script", [b("plughost"), project], {"OS2_PM_SCRIPT": folder}, folder),
            ("the script player, a missing script", [b("plughost"), project], {"OS2_PM_SCRIPT": missing}, missing),
            ("ilasm, a FIFO as source", [b("ilasm"), fifo, "out"], {}, fifo),
            ("ilasm -d, a FIFO", [b("ilasm"), "-d", fifo], {}, fifo),
            ("tvlgen, a FIFO as input", [b("tvlgen"), fifo, "out.tvl"], {}, fifo),
            ("plughost, a FIFO as project", [b("plughost"), fifo], {}, fifo),
            ("plughost, a FIFO as script", [b("plughost"), project, fifo], {}, fifo),
            ("the script player, a FIFO as script", [b("plughost"), project], {"OS2_PM_SCRIPT": fifo}, fifo),
            ("ilasm, streams that cannot be written", [b("ilasm"), "unit.il", "out"], {}, "out.wh", no_file_size),
            ("tvlgen, a unit that cannot be written", [b("tvlgen"), "empty.txt", "out.tvl"], {}, "out.tvl",
             no_file_size),
        ]
        failed = 0
        for what, command, extra, named, *limit in cases:
            env = dict(os.environ)
            env.pop("OS2_PM_SCRIPT", None)
            env.update(extra)
            before = snapshot(work)
            try:
                run = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=60,
                                     preexec_fn=limit[0] if limit else None)
            except subprocess.TimeoutExpired:
                print(f"{what}: no end within 60 s")
                failed += 1
                continue
            problems = []
            if run.returncode == 0:
                problems.append("ended with 0")
            if run.returncode < 0 or run.returncode >= 128:
                problems.append(f"ended by signal or abort (code {run.returncode})")
            if named not in run.stderr:
                problems.append(f"its message does not name {named!r}")
            after = snapshot(work)
            if after != before:
                changed = sorted(set(after) ^ set(before)) + sorted(k for k in after if k in before and after[k] != before[k])
                problems.append("it wrote " + ", ".join(changed))
                # Each case starts from the same folder.
                for name in set(after) - set(before):
                    path = os.path.join(work, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            if problems:
                failed += 1
                print(f"{what}: " + "; ".join(problems) + f"\n  stderr: {run.stderr.strip()!r}")
            else:
                print(f"{what}: code {run.returncode}, {run.stderr.strip()}")
        print(f"{len(cases)} cases, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
