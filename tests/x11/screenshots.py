#!/usr/bin/env python3
"""Screenshots on an X server of the programs' main windows and dialogs, as a
person meets them: each program runs on the X11 screen (TOOLSET_PM_BACKEND=x11,
an Xvfb of its own through scripts/xvfb-fixture), the script player takes it
along its gallery walk (tests/gallery/NAME.script) up to the stop that pictures
the window, the window is shot with xwd once two shots in a row agree, and the
program is ended.

    screenshots.py --bin BIN --source SRC --out DIR [SHOT...]

Writes DIR/SHOT.png for each SHOT of the table below (all when none is named).
Outside CI (`make screenshots`).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gallery"))
import program_checks as pc  # noqa: E402
import run_walk  # noqa: E402

# The script's last lines: tell that the walk is there, then hold the program
# (waiting for a window that never comes) until it is shot and ended.
READY = "SCREENSHOT-READY"
HOLD = "echo %s\nwindow \"(no such window)\" 600000\n" % READY
TRIES = 2   # a walk can miss a settle limit on a loaded machine: once more


def walk_until(source, walk, picture):
    """The walk's lines before its top-level `png PICTURE`."""
    lines = []
    with open(os.path.join(source, "tests/gallery", walk + ".script")) as f:
        for line in f:
            if line.strip() == "png " + picture:
                return "".join(lines) + "wait\n"
            lines.append(line)
    raise SystemExit("%s.script has no top-level png %s" % (walk, picture))


def walk_into_dialog(source, walk, picture, opening):
    """The walk's lines before the dialog block that pictures PICTURE, then the
    block left empty (the dialog stays up) and OPENING, the input showing it."""
    lines = []
    with open(os.path.join(source, "tests/gallery", walk + ".script")) as f:
        for line in f:
            if line.strip() == "png " + picture:
                header = lines.pop()
                return "".join(lines) + header + "end\n" + opening
            lines.append(line)
    raise SystemExit("%s.script has no png %s" % (walk, picture))


def notebook(dialog, title, turns, action_down):
    # Project > Options on the plug-in's action; the project record is not
    # the plug-in's, so its defaults are offered first; pages turned with
    # Alt+PageDown.
    return ("window plughost\nclick 10 10 -6\n" + "key down\n" * action_down +
            "box \"internal consistency error\" yes\ndialog %d\nend\nmenu 100 110\n"
            "window \"plughost - Zeq Quillon Tools %s\"\n" % (dialog, title) + "key alt+pagedown\n" * turns + "wait\n")


def shots(source):
    compile_title, link_title = "Compiler Options", "Linker Options"
    return {
        "ktvl-control": ("ktvl", walk_until(source, "ktvl", "ktvl-control-horizontal.png"), r"Browser Control"),
        "ktvl-graph-expanded": ("ktvl", walk_until(source, "ktvl", "ktvl-graph-expanded.png"), r"Browser Graph:2"),
        "ktvl-text-occurrence-row": ("ktvl", walk_until(source, "ktvl", "ktvl-text.png"), r"Browser Text:2"),
        "ksylvo-outline": ("ksylvo", walk_until(source, "ksylvo", "ksylvo-setup-functions.png"),
                           r"SYLVO - SAMPLE.EXE"),
        "vorndale-call-graph": ("vorndale", walk_until(source, "vorndale", "vorndale-main-graph.png"),
                                r"Vorndale - threads.trc"),
        "install-main": ("install", walk_until(source, "install", "install-main.png"),
                         r"Zeq Quillon Tools 2.01 Installation"),
        "install-verify": ("install", walk_until(source, "install", "install-verify.png"), r"Verify Installation"),
        "vorndale-function-information":
            ("vorndale", walk_into_dialog(source, "vorndale", "vorndale-function-information.png", "key enter\n"),
             r"Vorndale - Function Information"),
        "compile-notebook-page-1": ("plughost-compile", notebook(505, compile_title, 0, 0),
                                    r"plughost - Zeq Quillon Tools " + compile_title),
        "compile-notebook-page-2": ("plughost-compile", notebook(505, compile_title, 1, 0),
                                    r"plughost - Zeq Quillon Tools " + compile_title),
        "link-notebook-page-1": ("plughost-link", notebook(300, link_title, 0, 1),
                                 r"plughost - Zeq Quillon Tools " + link_title),
        "link-notebook-page-2": ("plughost-link", notebook(300, link_title, 1, 1),
                                 r"plughost - Zeq Quillon Tools " + link_title),
    }


def shoot(args, display, name, walk, script, title):
    drop_short_work(args, name)   # a failed try's
    work = os.path.join(args.out, "work", name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The Text window's Occurrence field shows the source's whole path.
    if walk in run_walk.SHORT_PATHS or name == "ktvl-text-occurrence-row":
        # The program shows the run folder's path in a line of fixed width:
        # a short folder of its own, as the walk has.
        shutil.rmtree(work)
        os.symlink(tempfile.mkdtemp(prefix="shot-%s." % walk, dir="/tmp"), work)
        work = os.readlink(work)
    argv, env = run_walk.SETUPS[walk](argparse.Namespace(bin=args.bin, source=args.source), work)
    path = os.path.join(work, "screenshot.script")
    with open(path, "w") as f:
        f.write(script.replace("@WORK@", work) + HOLD)
    env = dict(os.environ, **env, TOOLSET_PM_BACKEND="x11", DISPLAY=display, OS2_PM_SCRIPT=path,
               TOOLSET_SESSION="shot%d" % os.getpid())
    env.pop("OS2_PM_DETECT", None)
    log_path = os.path.join(work, "log.txt")
    with open(log_path, "w") as log:
        program = subprocess.Popen(argv, cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
    screen = pc.Screen(display)
    try:
        deadline = time.monotonic() + 300
        while True:
            with open(log_path, errors="replace") as f:
                text = f.read()
            if READY in text:
                break
            if program.poll() is not None or time.monotonic() > deadline:
                raise pc.Failure("the walk did not get there:\n" + text[-3000:])
            time.sleep(0.2)
        window = screen.wait_window(title, program)
        screen.shot(window, os.path.join(args.out, name + ".png"))
    finally:
        program.kill()
        program.wait()
        screen.x.close()


def drop_short_work(args, name):
    """Removes a shot's short folder under /tmp once the shot is taken."""
    work = os.path.join(args.out, "work", name)
    if os.path.islink(work):
        shutil.rmtree(os.readlink(work), ignore_errors=True)
        os.unlink(work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    args.bin, args.source, args.out = (os.path.abspath(p) for p in (args.bin, args.source, args.out))
    table = shots(args.source)
    names = args.names or sorted(table)
    for n in names:
        if n not in table:
            raise SystemExit("no screenshot %s (%s)" % (n, ", ".join(sorted(table))))
    os.makedirs(args.out, exist_ok=True)
    fixture = os.path.join(args.out, "xvfb")
    subprocess.run([os.path.join(args.source, "scripts/xvfb-fixture"), "start", fixture], check=True)
    failed = []
    try:
        with open(os.path.join(fixture, "display")) as f:
            display = f.read().strip()
        for n in names:
            for attempt in range(TRIES):
                try:
                    shoot(args, display, n, *table[n])
                    drop_short_work(args, n)
                    print("%s.png: %s" % (n, table[n][2]), flush=True)
                    break
                except pc.Failure as e:
                    print("%s: %s" % (n, e), file=sys.stderr, flush=True)
            else:
                failed.append(n)
    finally:
        subprocess.run([os.path.join(args.source, "scripts/xvfb-fixture"), "stop", fixture])
        shutil.rmtree(fixture, ignore_errors=True)
        if not failed:
            shutil.rmtree(os.path.join(args.out, "work"), ignore_errors=True)
    if failed:
        print("not shot: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
