#!/usr/bin/env python3
"""Plays a program's walk script (NAME.script beside this file) through the
window system's script player in a headless run of the real program, in a
temporary folder of its own (under TMPDIR), and checks that the run ends
with exit code 0 and that every picture the script names was written.

    run_walk.py --bin BIN --source SRC [--keep DIR] NAME

NAME is a row of SETUPS below: the files the program needs and its
environment. In the script, @WORK@ stands for the run's folder. The
pictures (png NAME) are written in that folder and removed with it; --keep
copies them to DIR first, to look at. The window detector looks over every
picture (OS2_PM_DETECT): into the folder OS2_PM_DETECT names when it is
set (`make gallery`), else into the run's folder; a finding fails the walk.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def run(argv, **kw):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(argv), r.returncode, r.stdout))


def profile_env(args, work):
    profile = os.path.join(work, "profile")
    os.makedirs(profile, exist_ok=True)
    return {"OS2_PROFILE_DIR": profile, "HELP": args.bin}


def ktvl(args, work):
    # The browser tests' demo unit (tvlgen writes its .tvl from the text
    # form) and its sources, which the Text window shows.
    demo = os.path.join(args.source, "browser/ui/tests/testdata/demo")
    run([os.path.join(args.bin, "tvlgen"), os.path.join(demo, "demo.txt"), os.path.join(work, "demo.tvl")])
    src = os.path.join(work, "src")
    os.makedirs(src)
    for name in ("main.cpp", "shape.h", "util.h"):
        shutil.copy(os.path.join(demo, name), src)
    # /V2: the start-up shows its statistics.
    return [os.path.join(args.bin, "ktvl"), "/V2", "/S" + src, "demo.tvl"], profile_env(args, work)


def vorndale(args, work):
    # The recorder's trace of two threads calling a shared procedure.
    shutil.copy(os.path.join(args.source, "trace/recorder/tests/traces/threads.trc"), work)
    env = profile_env(args, work)
    # The private profile's place, as the recorder stores it in the user
    # profile (SYLVO, LOC SYLVO INI), in the profile file's own layout.
    location = os.path.join(work, "SYLVO.INI").encode() + b"\0"
    with open(os.path.join(env["OS2_PROFILE_DIR"], "OS2.INI"), "wb") as f:
        f.write(b"PRF1" + struct.pack("<I", 1) + struct.pack("<H", 5) + b"SYLVO" + struct.pack("<I", 1) +
                struct.pack("<H", 13) + b"LOC SYLVO INI" + struct.pack("<I", len(location)) + location)
    return [os.path.join(args.bin, "vorndale"), "threads.trc"], env


def ksylvo(args, work):
    # The sample program lxgen writes, with the DLL it imports.
    run([os.path.join(args.bin, "lxgen"), os.path.join(args.source, "samples/trace/sample.desc"), work])
    env = profile_env(args, work)
    env.update({"LIBPATH": work, "TOOLSET_DEVICES": "$SYLVO=" + os.path.join(args.bin, "QVRNSYLV.SYS")})
    return [os.path.join(args.bin, "ksylvo"), "SAMPLE.EXE"], env


def plughost(args, work):
    # The host's project with one action of each options plug-in.
    tests = os.path.join(args.source, "plugins/host/tests")
    project = os.path.join(work, "walk.prj")
    run([sys.executable, os.path.join(tests, "make_project.py"),
         os.path.join(args.source, "platform/prf/tests/prf_format.py"),
         os.path.join(tests, "notebooks.project"), project])
    env = {"LIBPATH": os.path.join(os.path.dirname(args.bin), "lib"), "HELP": os.path.join(tests, "help")}
    return [os.path.join(args.bin, "plughost"), project], env


def install(args, work):
    # A fake root: drive C with CONFIG.SYS, drive K the kit kitgen writes,
    # the installer in the kit.
    c, kit = os.path.join(work, "C"), os.path.join(work, "K")
    for d in (os.path.join(c, "OS2/HELP"), kit):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(c, "CONFIG.SYS"), "w") as f:
        f.write("SET PATH=C:\\OS2;\r\n")
    desc = os.path.join(work, "kit.txt")
    with open(desc, "w") as f:
        f.write("name GROUPS\ndisk QVRN_1\ngroup 1 0x400 \\BIN BIN.ZUP\ntext KQ.EXE kq\nhelp Help text\n"
                "readme Read me first\n")
    run([os.path.join(args.bin, "kitgen"), desc, kit, os.path.join(args.bin, "zupka")])
    env = profile_env(args, work)
    env.update({"TOOLSET_DRIVE_C": c, "TOOLSET_DRIVE_K": kit, "TOOLSET_BOOT_DRIVE": "C"})
    return [os.path.join(kit, "install")], env


# Walks whose program shows the run folder's path in a line of fixed width.
SHORT_PATHS = {"ksylvo"}

SETUPS = {"ktvl": ktvl, "vorndale": vorndale, "ksylvo": ksylvo, "install": install,
          "plughost-compile": plughost, "plughost-link": plughost, "plughost-browse": plughost,
          "plughost-analyze": plughost}


def pictures(script):
    """The pictures a script names: png NAME, at the top level or in a
    dialog block, and a box or popup answer's closing png NAME."""
    names = []
    for line in script.splitlines():
        words = line.split("#")[0].split()
        if len(words) == 2 and words[0] == "png":
            names.append(words[1])
        elif len(words) > 3 and words[0] in ("box", "popup") and words[-2] == "png":
            names.append(words[-1])
    return names


def walk(args):
    with open(os.path.join(HERE, args.name + ".script")) as f:
        script = f.read()
    work = tempfile.mkdtemp(prefix="walk-%s." % args.name)
    if args.name in SHORT_PATHS and len(work) > 40:
        # The program shows the trace file's whole path in a fixed line:
        # a temporary folder deep down would show cut there.
        os.rmdir(work)
        work = tempfile.mkdtemp(prefix="walk-%s." % args.name, dir="/tmp")
    try:
        argv, env = SETUPS[args.name](args, work)
        path = os.path.join(work, "walk.script")
        with open(path, "w") as f:
            f.write(script.replace("@WORK@", work))
        # The window system's switch list kept in the run's folder, so
        # nothing of the run stays behind.
        env = dict(os.environ, **env, OS2_PM_SCRIPT=path, TOOLSET_SESSION="walk%d" % os.getpid(),
                   TOOLSET_SWITCH_LIST=os.path.join(work, "switchlist"))
        if not env.get("OS2_PM_DETECT"):
            env["OS2_PM_DETECT"] = os.path.join(work, "detect")
            os.mkdir(env["OS2_PM_DETECT"])
        env.pop("TOOLSET_PM_BACKEND", None)
        env.pop("DISPLAY", None)
        r = subprocess.run(argv, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=300)
        sys.stdout.write(r.stdout)
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name in os.listdir(work):
                if name.endswith(".png"):
                    shutil.copy(os.path.join(work, name), args.keep)
        if r.returncode != 0:
            raise Failure("%s ended with exit code %d" % (args.name, r.returncode))
        missing = [n for n in pictures(script) if not os.path.isfile(os.path.join(work, n))]
        if missing:
            raise Failure("pictures not written: " + " ".join(missing))
        bad = [n for n in pictures(script) if not re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)+\.png", n)]
        if bad:
            raise Failure("pictures not named program-window-state.png: " + " ".join(bad))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--keep")
    p.add_argument("name", choices=sorted(SETUPS))
    args = p.parse_args()
    args.bin, args.source = os.path.abspath(args.bin), os.path.abspath(args.source)
    if args.keep:
        args.keep = os.path.abspath(args.keep)
    try:
        walk(args)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("walk %s: %s" % (args.name, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
