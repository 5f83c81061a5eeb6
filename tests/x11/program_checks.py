#!/usr/bin/env python3
"""The toolset's GUI programs on an X server: each starts with
TOOLSET_PM_BACKEND=x11, its windows are found by their X titles, keys go in
through xdotool, screenshots come from xwd (kept in WORK/NAME/shots), and the
program is ended as a desktop ends it, with a clean exit code and no
sanitizer report.

    program_checks.py --bin BIN --source SRC --display-file FILE --work DIR [--time-scale N] NAME

NAME is a row of PROGRAMS below. A row prepares the program's files and
environment and lists its steps:

    ("window", TITLE, SHOT)  wait for a top-level window whose X title matches
                             TITLE (a regular expression, whole title); it
                             becomes the current window; its screenshot, once
                             stable, must not be blank and is kept as SHOT.png
    ("key", KEYS)            focus the current window, xdotool key KEYS
    ("key", KEYS, TITLE)     the same until a window titled TITLE comes up,
                             again whenever the program has gone idle
                             without it (while a program works its menu
                             items, and so their keys, are disabled) or has
                             worked BUSY_AGAIN seconds without it
    ("type", TEXT)           focus the current window, xdotool type TEXT
    ("press", KEYS)          xdotool key KEYS to whatever has the keyboard
                             (an open menu)
    ("click", X, Y)          button 1 clicked at X, Y of the current window
                             (pels from its top left corner)
    ("new", SHOT)            wait for a top-level window that was not there
                             before the last key (one without a title too),
                             then as "window"
    ("gone", TITLE)          no window matches TITLE any more
    ("answer", KEY, SHOT)    wait for a top-level window that was not there
                             before the last input and is no box answered
                             since (a box), keep its screenshot as SHOT.png
                             (None: none), focus it, xdotool key KEY and
                             wait until it is gone
    ("close",)               WM_DELETE_WINDOW to the current window
    ("same", SHOT, PNG)      SHOT.png equals PNG pel for pel, PNG the
                             headless run's image of the same window
    ("differs", A, B)        the screenshots A and B are not equal
    ("exit", CODE)           the program ends by itself with CODE

A row's `headless` script, when it has one, is played by the window system's
script player in a headless run of the same program first; the images it
saves (png NAME) are what "same" compares with.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xclient  # noqa: E402

# Limits that only tell a hang; --time-scale multiplies them for a slower
# build (a sanitized one).
SCALE = 1
WAIT = 30.0          # seconds a window may take to come up, or to go
EXIT_WAIT = 30.0     # seconds a program may take to end once closed
BUSY_AGAIN = 10.0    # seconds of work without the window before a key goes again
SANITIZER = re.compile(r"(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer|"
                       r"runtime error:)")


class Failure(Exception):
    pass


class Context:
    """Paths of one check: the build's programs, the sources, the check's own folder."""

    def __init__(self, args, name):
        self.bin = os.path.abspath(args.bin)
        self.source = os.path.abspath(args.source)
        self.work = os.path.abspath(os.path.join(args.work, name))
        self.shots = os.path.join(self.work, "shots")
        self.files = os.path.join(self.work, "files")
        self.headless_dir = os.path.join(self.work, "headless")
        shutil.rmtree(self.work, ignore_errors=True)
        for d in (self.shots, self.files, self.headless_dir):
            os.makedirs(d)

    def run(self, argv, **kw):
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
        if r.returncode != 0:
            raise Failure("%s failed (%d):\n%s" % (" ".join(argv), r.returncode, r.stdout))
        return r.stdout


# ---- The programs' set-ups: files they need and their environment.

def profile_env(ctx, folder):
    profile = os.path.join(folder, "profile")
    os.makedirs(profile, exist_ok=True)
    return {"OS2_PROFILE_DIR": profile, "HELP": ctx.bin}


def ktvl_setup(ctx, folder):
    # The browser tests' demo unit: its browse information as tvlgen writes
    # it from the text form, its sources (the Text window's) in src.
    demo = os.path.join(ctx.source, "browser/ui/tests/testdata/demo")
    ctx.run([os.path.join(ctx.bin, "tvlgen"), os.path.join(demo, "demo.txt"), os.path.join(folder, "demo.tvl")])
    src = os.path.join(folder, "src")
    os.makedirs(src, exist_ok=True)
    for name in ("main.cpp", "shape.h", "util.h"):
        shutil.copy(os.path.join(demo, name), src)
    return [os.path.join(ctx.bin, "ktvl"), "/S" + src, "demo.tvl"], profile_env(ctx, folder)


def vorndale_setup(ctx, folder):
    # The recorder's golden trace of two threads calling a shared procedure.
    shutil.copy(os.path.join(ctx.source, "trace/recorder/tests/traces/threads.trc"), folder)
    env = profile_env(ctx, folder)
    # VORNDALE keeps its window position in the private profile whose place
    # the recorder stores in the user profile (SYLVO, LOC SYLVO INI): a user
    # profile holding just that entry, in the profile file's own layout.
    location = os.path.join(folder, "SYLVO.INI").encode() + b"\0"
    with open(os.path.join(env["OS2_PROFILE_DIR"], "OS2.INI"), "wb") as f:
        f.write(b"PRF1" + struct.pack("<I", 1) + struct.pack("<H", 5) + b"SYLVO" + struct.pack("<I", 1) +
                struct.pack("<H", 13) + b"LOC SYLVO INI" + struct.pack("<I", len(location)) + location)
    return [os.path.join(ctx.bin, "vorndale"), "threads.trc"], env


def ksylvo_setup(ctx, folder):
    # The sample program lxgen writes; its private profile's folder is asked for.
    ctx.run([os.path.join(ctx.bin, "lxgen"), os.path.join(ctx.source, "samples/trace/sample.desc"), folder])
    env = profile_env(ctx, folder)
    env.update({"LIBPATH": folder, "TOOLSET_DEVICES": "$SYLVO=" + os.path.join(ctx.bin, "QVRNSYLV.SYS")})
    return [os.path.join(ctx.bin, "ksylvo"), "SAMPLE.EXE"], env


def plughost_setup(ctx, folder):
    # The compile plug-in's project of the plug-in host's own tests.
    tests = os.path.join(ctx.source, "plugins/host/tests")
    project = os.path.join(folder, "compile.prj")
    ctx.run([sys.executable, os.path.join(tests, "make_project.py"),
             os.path.join(ctx.source, "platform/prf/tests/prf_format.py"),
             os.path.join(tests, "compile.project"), project])
    env = {"LIBPATH": os.path.join(os.path.dirname(ctx.bin), "lib"), "HELP": os.path.join(tests, "help")}
    return [os.path.join(ctx.bin, "plughost"), project], env


def install_setup(ctx, folder):
    # A fake root as the installer's own tests make it: drive C with
    # CONFIG.SYS, drive K the kit kitgen writes, the installer in the kit.
    c, kit = os.path.join(folder, "C"), os.path.join(folder, "K")
    for d in (os.path.join(c, "OS2/HELP"), kit):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(c, "CONFIG.SYS"), "w") as f:
        f.write("SET PATH=C:\\OS2;\r\n")
    desc = os.path.join(folder, "kit.txt")
    with open(desc, "w") as f:
        f.write("name GROUPS\ndisk QVRN_1\ngroup 1 0x400 \\BIN BIN.ZUP\ntext KQ.EXE kq\nhelp Help text\n"
                "readme Read me first\n")
    ctx.run([os.path.join(ctx.bin, "kitgen"), desc, kit, os.path.join(ctx.bin, "zupka")])
    env = profile_env(ctx, folder)
    env.update({"TOOLSET_DRIVE_C": c, "TOOLSET_DRIVE_K": kit, "TOOLSET_BOOT_DRIVE": "C"})
    return [os.path.join(kit, "install")], env


# ---- The table.

# The Search Database dialog's Cancel button (104, 8, 44 x 14 dialog units, 2
# pels a unit, in a dialog 170 units high); the dialog takes no Esc.
CANCEL_SEARCH = (2 * (104 + 22), 2 * (170 - 8 - 7))

PROGRAMS = {
    "ktvl": {
        "setup": ktvl_setup,
        "headless": 'box * yes\ndialog 4306\n  png logo.png\n  dismiss 1\nend\nwindow "Browser Control"\nclose\n',
        "steps": [
            ("window", r"Browser Product Information", "logo"),
            ("same", "logo", "logo.png"),
            ("key", "Return"),
            ("window", r"Browser Control", "control"),
            # The start-up made a List, a Graph and a Text window and keeps
            # them hidden. A new List window from the Control window's
            # accelerator asks for a search at once: cancelled, then asked
            # for again with Ctrl+S.
            ("key", "ctrl+l", r"Search Database"),
            ("window", r"Search Database", "list_search"),
            ("click", *CANCEL_SEARCH),
            ("gone", r"Search Database"),
            ("window", r"Browser List:2", "list"),
            ("key", "ctrl+s"),
            ("window", r"Search Database", "search"),
            ("click", *CANCEL_SEARCH),
            ("gone", r"Search Database"),
            # A new Graph and a new Text window from the Control window's
            # accelerators ask for a search too (the same dialog): cancelled.
            ("window", r"Browser Control", None),
            ("key", "ctrl+g", r"Search Database"),
            ("window", r"Search Database", "graph_search"),
            ("click", *CANCEL_SEARCH),
            ("gone", r"Search Database"),
            ("window", r"Browser Graph:2", "graph"),
            ("window", r"Browser Control", None),
            ("key", "ctrl+t", r"Search Database"),
            ("window", r"Search Database", "text_search"),
            ("click", *CANCEL_SEARCH),
            ("gone", r"Search Database"),
            ("window", r"Browser Text:2", "text"),
            # Closed from the desktop, the browser asks whether to exit: Yes.
            ("window", r"Browser Control", None),
            ("close",),
            ("window", r"Browser", "exit_box"),
            ("key", "Return"),
            ("exit", 0),
        ],
    },
    "vorndale": {
        "setup": vorndale_setup,
        "headless": 'window "Vorndale - threads.trc"\npng graph.png\nkey ctrl+right\npng zoomed.png\nclose\n',
        "steps": [
            ("window", r"Vorndale - threads\.trc", "graph"),
            ("same", "graph", "graph.png"),
            ("key", "ctrl+Right"),
            ("window", r"Vorndale - threads\.trc", "zoomed"),
            ("differs", "graph", "zoomed"),
            ("same", "zoomed", "zoomed.png"),
            # The graph library's overview window takes the graph's title.
            ("key", "ctrl+o"),
            ("window", r"Vorndale - threads\.trc Overview", "overview"),
            ("window", r"Vorndale - threads\.trc", None),
            ("close",),
            ("exit", 0),
        ],
    },
    "ksylvo": {
        "setup": ksylvo_setup,
        "headless": 'dialog 700\n  png logo.png\n  dismiss 1\nend\n'
                    'dialog 900\n  png profile.png\n  dismiss 903\nend\n',
        "steps": [
            ("window", r"Product Information", "logo"),
            ("same", "logo", "logo.png"),
            ("key", "Return"),
            ("window", r"SYLVO - Profile Directory", "profile"),
            ("same", "profile", "profile.png"),
            # The proposal is replaced, as a person selects it before typing.
            ("key", "End shift+Home"),
            ("type", "{files}/profile/sylvo.ini"),
            ("key", "Return"),
            ("window", r".*SAMPLE.*", "setup"),
            ("close",),
            ("exit", 0),
        ],
    },
    "plughost": {
        "setup": plughost_setup,
        # The options notebook (dialog 505) once its pages are in.
        "headless": 'box * yes\ndialog 505\nend\nwindow plughost\npng frame.png\nmenu 100 110\n'
                    'window "plughost - Zeq Quillon Tools Compiler Options"\npng notebook.png\nkey esc\n'
                    'window plughost\nclose\n',
        "steps": [
            ("window", r"plughost", "frame"),
            ("same", "frame", "frame.png"),
            # Project, Options: the compile plug-in's notebook on the first
            # action. Alt+P opens the menu bar's Project item.
            ("key", "alt+p"),
            ("new", "project_menu"),
            ("press", "o"),
            # The project's record is not the plug-in's: a box asks first.
            ("window", r"Zeq Quillon Tools Compiler Options", "record_box"),
            ("key", "Return"),
            # The notebook takes its title as it starts adding its pages;
            # once its picture stops changing it shows them all, tabs and all.
            ("window", r"plughost - Zeq Quillon Tools Compiler Options", "notebook"),
            ("same", "notebook", "notebook.png"),
            ("key", "Escape"),
            ("gone", r"plughost - Zeq Quillon Tools Compiler Options"),
            ("window", r"plughost", None),
            ("close",),
            ("exit", 0),
        ],
    },
    "install": {
        "setup": install_setup,
        # The prompt (3999) stays up while the worker asks its questions.
        # The options dialog tells that neither level of the project host
        # is installed.
        "headless": 'box "Fendrel/2 1\\.1 has not been installed" ok\n'
                    'box "Fendrel/2 2\\.1 has not been installed" ok\n'
                    'dialog 2000\n  png logo.png\n  dismiss 1\nend\ndialog 3999\nend\n'
                    'dialog 905\n  png previous.png\n  dismiss 505\nend\n'
                    'window "Installation Options"\nkey esc\n'
                    'window "Zeq Quillon Tools 2.01 Installation"\nclose\n',
        "steps": [
            ("window", r"Product Information", "logo"),
            ("same", "logo", "logo.png"),
            ("key", "Return"),
            # No earlier installation: Ignore goes on, past a box (OK), to
            # the options dialog, cancelled; the main window shows READ.ME.
            ("window", r"Previous Installation", "previous"),
            ("same", "previous", "previous.png"),
            ("key", "i"),
            ("answer", "Return", "notice"),
            ("answer", "Return", None),
            ("window", r"Installation Options", "options"),
            ("key", "Escape"),
            ("gone", r"Installation Options"),
            ("window", r"Zeq Quillon Tools 2\.01 Installation", "readme"),
            ("window", r"Zeq Quillon Tools 2\.01 Installation", None),
            ("close",),
            ("exit", 0),
        ],
    },
}


# ---- One program under X.

class Screen:
    def __init__(self, display):
        self.display = display
        self.x = xclient.Display(display)
        self.env = dict(os.environ, DISPLAY=display)

    def windows(self, title):
        pattern = re.compile(title)
        return [w for w in self.x.top_levels() if w[1] is not None and pattern.fullmatch(w[1])]

    def wait_window(self, title, program):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = self.windows(title)
            if found:
                return found[-1]
            if program.poll() is not None:
                raise Failure("the program ended (%d) before a window titled /%s/ came up"
                              % (program.returncode, title))
            time.sleep(0.1)
        raise Failure("no window titled /%s/; the screen shows %s"
                      % (title, [w[1] for w in self.x.top_levels()]))

    def wait_new(self, before, program):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = [w for w in self.x.top_levels() if w[0] not in before]
            if found:
                return found[-1]
            if program.poll() is not None:
                raise Failure("the program ended (%d) before a new window came up" % program.returncode)
            time.sleep(0.1)
        raise Failure("no new window came up; the screen shows %s" % [w[1] for w in self.x.top_levels()])

    def wait_gone(self, title):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if not self.windows(title):
                return
            time.sleep(0.1)
        raise Failure("a window titled /%s/ is still there" % title)

    def wait_gone_window(self, window):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if window[0] not in {w[0] for w in self.x.top_levels()}:
                return
            time.sleep(0.1)
        raise Failure("the window %s (%s) is still there" % (window[0], window[1]))

    def xdotool(self, *args):
        r = subprocess.run(["xdotool"] + list(args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), r.stdout))

    def focus(self, window):
        # X focus, and a click on the middle of the title bar: the model
        # activates a window on the click even when X focus stayed where it was.
        self.xdotool("windowfocus", str(window[0]))
        self.xdotool("mousemove", "--window", str(window[0]), str(window[2] // 2), "10", "click", "1")
        time.sleep(0.3)

    def shot(self, window, path):
        """The window's pels through xwd and ImageMagick, once two shots in a row agree and are not blank."""
        last = None
        deadline = time.monotonic() + WAIT
        while True:
            xwd = subprocess.run(["xwd", "-silent", "-id", str(window[0])], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if xwd.returncode != 0:
                raise Failure("xwd of %s: %s" % (window[1], xwd.stderr.decode(errors="replace")))
            rgb = subprocess.run(["convert", "xwd:-", "rgb:-"], input=xwd.stdout, stdout=subprocess.PIPE,
                                 check=True).stdout
            # A window not painted yet is blank: it may still be painted.
            colours = len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})
            if (rgb == last and colours > 1) or time.monotonic() > deadline:
                break
            last = rgb
            time.sleep(0.4)
        subprocess.run(["convert", "xwd:-", path], input=xwd.stdout, check=True)
        if colours < 2:
            raise Failure("the screenshot of %s is blank (%d colours)" % (window[1], colours))


def cpu_ticks(pid):
    """The process's user and system time so far, in clock ticks (every thread)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def idle(program, span=0.5):
    """True when the program used under a tenth of a core over SPAN seconds."""
    try:
        before = cpu_ticks(program.pid)
        time.sleep(span)
        used = cpu_ticks(program.pid) - before
    except (OSError, IndexError, ValueError):
        return True
    return used < span * os.sysconf("SC_CLK_TCK") / 10


def key_until(screen, current, keys, title, program, wait=None, busy_again=BUSY_AGAIN):
    """KEYS to the CURRENT window until a window titled TITLE comes up.

    The keys go again only once the program has gone idle without the window
    (a program still working on the first keys would take a second as a second
    command), or once it has worked BUSY_AGAIN seconds without it (a program
    that never goes idle: a timer, a busy renderer)."""
    deadline = time.monotonic() + (WAIT if wait is None else wait)
    again = None
    while not screen.windows(title):
        if program.poll() is not None:
            raise Failure("the program ended (%d) before %s brought up a window titled /%s/"
                          % (program.returncode, keys, title))
        if time.monotonic() > deadline:
            raise Failure("%s brings up no window titled /%s/" % (keys, title))
        if again:
            print("         %s again: %s without the window" % (keys, again), flush=True)
        screen.focus(current)
        screen.xdotool("key", "--delay", "100", *keys.split())
        sent = time.monotonic()
        again = None
        while not again and not screen.windows(title) and time.monotonic() < deadline and program.poll() is None:
            if time.monotonic() > sent + busy_again:
                again = "the program worked %.0f s" % busy_again
            elif time.monotonic() > sent + 1 and idle(program):
                again = "the program went idle"
            else:
                time.sleep(0.1)


def pels_differ(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode > 1:
        raise Failure("compare %s %s: %s" % (a, b, r.stderr))
    return r.stderr.strip()


def check(ctx, display, row):
    # The headless run of the same program first, for the images "same" compares with.
    if "headless" in row:
        folder = ctx.headless_dir
        argv, env = row["setup"](ctx, folder)
        script = os.path.join(folder, "headless.script")
        with open(script, "w") as f:
            f.write(row["headless"])
        env = dict(os.environ, **env, OS2_PM_SCRIPT=script,
                   TOOLSET_SESSION="x11h%d" % os.getpid())
        env.pop("TOOLSET_PM_BACKEND", None)
        env.pop("DISPLAY", None)
        r = subprocess.run(argv, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=120 * SCALE)
        if r.returncode != 0:
            raise Failure("the headless run ended with %d:\n%s" % (r.returncode, r.stdout))

    folder = ctx.files
    argv, env = row["setup"](ctx, folder)
    env = dict(os.environ, **env, TOOLSET_PM_BACKEND="x11", DISPLAY=display,
               TOOLSET_SESSION="x11p%d" % os.getpid())
    screen = Screen(display)
    out = open(os.path.join(ctx.work, "stdout.txt"), "w")
    err = open(os.path.join(ctx.work, "stderr.txt"), "w")
    started = time.monotonic()
    program = subprocess.Popen(argv, cwd=folder, env=env, stdout=out, stderr=err)
    current = None
    before = set()
    shots = {}
    try:
        for step in row["steps"]:
            verb = step[0]
            print("%6.2f s  step:" % (time.monotonic() - started), " ".join(str(s) for s in step), flush=True)
            if verb in ("window", "new"):
                if verb == "window":
                    current = screen.wait_window(step[1], program)
                else:
                    current = screen.wait_new(before, program)
                shot = step[-1]
                if shot:
                    shots[shot] = os.path.join(ctx.shots, shot + ".png")
                    screen.shot(current, shots[shot])
            elif verb == "click":
                before = {w[0] for w in screen.x.top_levels()}
                screen.xdotool("mousemove", "--window", str(current[0]), str(step[1]), str(step[2]),
                               "click", "1")
            elif verb == "press":
                before = {w[0] for w in screen.x.top_levels()}
                screen.xdotool("key", "--delay", "100", *step[1].split())
            elif verb in ("key", "type"):
                before = {w[0] for w in screen.x.top_levels()}
                screen.focus(current)
                if verb == "key" and len(step) == 3:
                    key_until(screen, current, step[1], step[2], program)
                elif verb == "key":
                    screen.xdotool("key", "--delay", "100", *step[1].split())
                else:
                    screen.xdotool("type", "--delay", "30", step[1].format(files=folder))
            elif verb == "answer":
                box = screen.wait_new(before, program)
                if step[2]:
                    shots[step[2]] = os.path.join(ctx.shots, step[2] + ".png")
                    screen.shot(box, shots[step[2]])
                screen.focus(box)
                screen.xdotool("key", step[1])
                screen.wait_gone_window(box)
                # The next box may be up already: it is new against what
                # was there before the input and the boxes answered since.
                before = before | {box[0]}
            elif verb == "gone":
                screen.wait_gone(step[1])
            elif verb == "close":
                screen.x.delete_window(current[0])
            elif verb == "same":
                headless = os.path.join(ctx.headless_dir, step[2])
                differ = pels_differ(shots[step[1]], headless)
                if differ != "0":
                    raise Failure("%s differs from the headless image %s in %s pels"
                                  % (shots[step[1]], headless, differ))
            elif verb == "differs":
                if pels_differ(shots[step[1]], shots[step[2]]) == "0":
                    raise Failure("%s and %s are the same image" % (step[1], step[2]))
            elif verb == "exit":
                try:
                    code = program.wait(EXIT_WAIT)
                except subprocess.TimeoutExpired:
                    raise Failure("the program does not end; the screen shows %s"
                                  % [w[1] for w in screen.x.top_levels()])
                if code != step[1]:
                    raise Failure("the program ended with %d, not %d" % (code, step[1]))
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        out.close()
        err.close()
        screen.x.close()
    with open(os.path.join(ctx.work, "stderr.txt"), errors="replace") as f:
        log = f.read()
    if SANITIZER.search(log):
        raise Failure("a sanitizer report:\n" + log)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--display-file", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--time-scale", type=int, default=1)
    ap.add_argument("name", choices=sorted(PROGRAMS))
    args = ap.parse_args()
    global SCALE, WAIT, EXIT_WAIT
    SCALE = args.time_scale
    WAIT *= SCALE
    EXIT_WAIT *= SCALE
    with open(args.display_file) as f:
        display = f.read().strip()
    ctx = Context(args, args.name)
    try:
        check(ctx, display, PROGRAMS[args.name])
    except Failure as e:
        print("%s: %s" % (args.name, e), file=sys.stderr)
        for name in ("stdout.txt", "stderr.txt"):
            path = os.path.join(ctx.work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("---- %s\n%s" % (name, f.read()[-4000:]), file=sys.stderr)
        return 1
    print("%s: passed; screenshots in %s" % (args.name, ctx.shots))
    return 0


if __name__ == "__main__":
    sys.exit(main())
