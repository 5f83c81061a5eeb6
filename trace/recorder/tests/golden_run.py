#!/usr/bin/env python3
"""Records the trace scenarios with `ksylvoq --run` and compares each trace
file byte for byte with its golden file, and the decoder's listing of it
with the expected listing beside the scenario.

    golden_run.py LXGEN KSYLVOQ SCENARIO_DIR WORK_DIR [--update] NAME...

A scenario NAME.desc holds lxgen's description; its lines
    # program: PROG
    # ksylvoq: OPTIONS...
    # exit: N          (ksylvoq's exit status, default 0)
say what to run. Module paths in TPROCS become "<DIR>/" + the file name
(entry and section lengths follow), the dates "##/##/####:##:##", so that
goldens do not depend on where and when they were made. --update writes
NAME.trc and NAME.list instead of comparing (review them by hand).
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trc_decode  # noqa: E402

DATE = b"##/##/####:##:##"


def mask(data):
    """The file with module paths and dates masked; lengths fixed up."""
    d = bytearray(data)
    d[120:136] = DATE
    (t_off, t_len), = [struct.unpack_from("<II", d, 24 + 16 * 2 + 8)]
    out = bytearray()
    at = t_off
    while at < t_off + t_len:
        length = struct.unpack_from("<I", d, at)[0]
        entry = d[at:at + length]
        nlen = struct.unpack_from("<H", entry, 25)[0]
        name = bytes(entry[27:27 + nlen])
        if name != b"UNKNOWN":
            name = b"<DIR>/" + name.replace(b"\\", b"/").rsplit(b"/", 1)[-1]
        rest = entry[27 + nlen:]
        new = bytearray(entry[:25]) + struct.pack("<H", len(name)) + name + rest
        new[8:24] = DATE
        struct.pack_into("<I", new, 0, len(new))
        out += new
        at += length
    growth = len(out) - t_len
    d[t_off:t_off + t_len] = out
    struct.pack_into("<I", d, 24 + 16 * 2 + 12, len(out))
    for i in (3, 4, 5):
        o = struct.unpack_from("<I", d, 24 + 16 * i + 8)[0]
        struct.pack_into("<I", d, 24 + 16 * i + 8, o + growth)
    return bytes(d)


def scenario(desc_path):
    prog, options, exit_status = None, [], 0
    for line in open(desc_path):
        if line.startswith("# program:"):
            prog = line.split(":", 1)[1].strip()
        elif line.startswith("# ksylvoq:"):
            options = line.split(":", 1)[1].split()
        elif line.startswith("# exit:"):
            exit_status = int(line.split(":", 1)[1])
    return prog, options, exit_status


def main():
    lxgen, ksylvoq, scenarios, work = sys.argv[1:5]
    rest = sys.argv[5:]
    update = "--update" in rest
    names = [n for n in rest if n != "--update"]
    failures = 0
    for name in names:
        desc = os.path.join(scenarios, name + ".desc")
        prog, options, exit_status = scenario(desc)
        d = os.path.join(work, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        subprocess.run([lxgen, desc, d], check=True)
        env = dict(os.environ, LIBPATH=d)
        trc = os.path.join(d, name + ".TRC")
        r = subprocess.run([ksylvoq, "--run", "--out", trc] + options + [prog], cwd=d, env=env,
                           capture_output=True, text=True, timeout=300)
        if r.returncode != exit_status:
            print("%s: ksylvoq exited %d, expected %d\n%s%s" % (name, r.returncode, exit_status, r.stdout, r.stderr))
            failures += 1
            continue
        masked = mask(open(trc, "rb").read())
        try:
            listing = "\n".join(trc_decode.decode(masked, mask_paths=True)) + "\n"
        except trc_decode.Bad as e:
            print("%s: the decoder rejects the trace: %s" % (name, e))
            failures += 1
            continue
        listing += "".join("summary " + l.replace(d, "<DIR>").replace(d.upper(), "<DIR>") + "\n" for l in r.stdout.splitlines())
        listing += "".join("message " + l.replace(d, "<DIR>").replace(d.upper(), "<DIR>") + "\n" for l in r.stderr.splitlines())
        golden, expected = os.path.join(scenarios, name + ".trc"), os.path.join(scenarios, name + ".list")
        if update:
            open(golden, "wb").write(masked)
            open(expected, "w").write(listing)
            continue
        if open(expected).read() != listing:
            print("%s: listing differs:\n%s" % (name, listing))
            failures += 1
        if open(golden, "rb").read() != masked:
            print("%s: trace file differs from %s" % (name, golden))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
