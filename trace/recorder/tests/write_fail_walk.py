#!/usr/bin/env python3
"""Fails every write of the trace file in turn and checks what the run
leaves behind.

    write_fail_walk.py LXGEN KSYLVOQ WORK_DIR [--whole]

A program (file access on, so a DosOpen call's id is patched back into the
stream; enough calls to fill the 32 KB output buffer several times) is
recorded once whole with `ksylvoq --run`, counting the file's writes; then
once for every write K (1 = the head) with K failing as on a full disk
(`--fail-write K`), and with K transferring only N bytes (`--short-write K
N`, N = 0, 1 and half the write). The rules, from the trace file's
description:

- the head is written at once: a head that cannot be written fails the run
  and leaves no trace file;
- a later failure stops the run with the disk error: the file keeps what
  was written before the failure, in order, and nothing after it; its head
  stays as first written (the sections and the final head are not
  written);
- a run whose every write succeeded (K past the last write) is the whole
  trace, byte for byte.

Without --whole a smaller program is walked, each write failing and
falling one byte short. Prints the number of runs, the differences and the
time.
"""
import os
import shutil
import subprocess
import sys
import time

PROGRAM = """
module program WRITES.EXE
object code 0x10000
hook 1
clock virtual
doscalls
entry main
objfile MAIN.OBJ
proc main
do open DATA.TXT
do write hello
do close
do loop %d leaf
do open LOG.TXT
do write x
do close
proc leaf
do work 1
"""
HEAD = 246
BUFFER = 32768


def record(ksylvoq, folder, out, extra):
    env = dict(os.environ, LIBPATH=folder)
    path = os.path.join(folder, out)
    if os.path.exists(path):
        os.remove(path)
    done = subprocess.run([ksylvoq, "--run", "--stamps", "--files", "--out", out] + extra + ["WRITES.EXE"],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=600)
    data = open(path, "rb").read() if os.path.exists(path) else None
    return done.returncode, done.stderr, data


def first_head(whole):
    """The head as the run first writes it: no section beyond TRACE's offset,
    nothing in TINFO but the time-stamp flag (the date comes later)."""
    head = bytearray(whole[:HEAD])
    for entry in range(1, 6):
        at = 24 + 16 * entry
        head[at + 8:at + 16] = bytes(8)
    head[24 + 16 + 8:24 + 16 + 12] = HEAD.to_bytes(4, "little")
    head[8:10] = bytes(2)  # header flags
    tinfo = bytearray(126)
    tinfo[62:64] = whole[120 + 62:120 + 64]
    head[120:246] = tinfo
    return bytes(head)


def main():
    args = sys.argv[1:]
    whole_walk = "--whole" in args
    lxgen, ksylvoq, work = [os.path.abspath(a) for a in args if not a.startswith("--")][:3]
    start = time.time()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "program.desc"), "w") as f:
        f.write(PROGRAM % (20000 if whole_walk else 7000))
    subprocess.run([lxgen, os.path.join(work, "program.desc"), work], check=True)
    code, err, whole = record(ksylvoq, work, "WHOLE.TRC", [])
    if code != 0 or whole is None:
        print("the whole run failed: " + err)
        return 1
    # The writes: the head, each full buffer, the rest before the seek back
    # to the head, and the head again.
    writes = [HEAD] + [BUFFER] * ((len(whole) - HEAD) // BUFFER)
    if (len(whole) - HEAD) % BUFFER:
        writes.append((len(whole) - HEAD) % BUFFER)
    writes.append(HEAD)
    runs, differences = 0, []

    def expect(what, extra, want):
        """want: the file's bytes, None when no file may be left, or the
        whole trace when every write succeeds."""
        nonlocal runs
        runs += 1
        code, err, data = record(ksylvoq, work, "PART.TRC", extra)
        # TINFO's date is the clock's at the start of each run.
        if data is not None and len(data) >= 136 and want is not None and len(want) >= 136 and \
                want[120:136] != bytes(16):
            data = data[:120] + want[120:136] + data[136:]
        problems = []
        if want is whole:
            if code != 0 or data != whole:
                problems.append("not the whole trace (exit %d): %s" % (code, err.strip()))
        elif want is None:
            if code == 0 or data is not None:
                problems.append("a head that could not be written left %s (exit %d)" %
                                ("a file" if data is not None else "no file", code))
            if "Error writing to the output trace file" not in err:
                problems.append("no head-write message: " + err.strip())
        else:
            if code == 0 or "error writing" not in err:
                problems.append("the failure was not reported (exit %d): %s" % (code, err.strip()))
            if data is None:
                problems.append("no trace file left")
            elif data != want:
                cut = next((i for i in range(min(len(data), len(want))) if data[i] != want[i]),
                           min(len(data), len(want)))
                problems.append("%d bytes, want %d (first difference at %d)" % (len(data), len(want), cut))
        if problems:
            differences.append("%s: %s" % (what, "; ".join(problems)))

    head = first_head(whole)
    before = 0
    for k, size in enumerate(writes, 1):
        final = k == len(writes)
        for n in [None] + (sorted({0, 1, size // 2}) if whole_walk else [1]):
            extra = ["--fail-write", str(k)] if n is None else ["--short-write", str(k), str(n)]
            what = "write %d %s" % (k, "fails" if n is None else "short by %d" % (size - n))
            got = n or 0
            if k == 1:
                want = None
            elif final:
                # Every byte is there; the head is the first one where the
                # final one was not written.
                want = whole[:got] + head[got:] + whole[HEAD:]
            else:
                want = head + whole[HEAD:before + got]
            expect(what, extra, want)
        before += size
    expect("no write fails", ["--fail-write", str(len(writes) + 1)], whole)
    for d in differences:
        print(d)
    print("write-failure walk: %d writes, %d runs, %d differences, %.0f s" %
          (len(writes), runs, len(differences), time.time() - start))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
