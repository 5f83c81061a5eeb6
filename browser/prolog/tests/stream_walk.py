#!/usr/bin/env python3
"""Walk of the engine's file builtins in sequences, against a model and SWI-Prolog.

Every sequence of up to --length steps (default 3) over the file builtins is
run as one goal in plrun: tell, told, see, seen, consult and reconsult of two
files (a and b), of the console names and of a file in a missing directory;
writes with and without a line end, read/1, seeing/1 and telling/1. Each
sequence has files of its own (a holds two clauses on two lines, b one) and
ends by switching to the console and listing p/1, the predicate the files
define. What plrun prints and what the files hold afterwards are compared
with a model of the engine's streams written from their description (below),
and with SWI-Prolog (swipl --traditional, stream_walk_swipl.pl) for every
sequence whose steps both dialects define alike.

The model:
- tell(F) opens F anew (created or emptied), see(F) reads F from its start,
  whatever was open; the file that was current before is closed; a file that
  cannot be opened raises error 5 and leaves the current stream and name.
- The current output file is written out (flushed) before the engine opens
  any file (tell, see, consult, reconsult), so whatever opens a file being
  written reads what was written to it. nl/0 flushes; a write alone does not.
- A file is read as the system reads it: in blocks of up to 4096 bytes from
  the reading stream's own offset, a block taken when the previous one is
  used up; the end of the input, once met by a read, stays met.
- read/1 discards the rest of the line after the clause it read; consult
  reads every clause; reconsult first abolishes the predicate of each clause
  of the file (here p/1, its first clause included).

Where the dialects differ by design, the sequence is compared with the model
only: SWI-Prolog keeps every file that tell/1 or see/1 opened, and a later
tell or see of it goes on with that stream (the engine starts the file
anew); it writes a file out only when the file is closed (so it reads
nothing of a file it is still writing); it reads a file's first block when
see/1 opens it (the engine when the first read starts); consulting a file
again replaces its clauses; its reconsult/1 is consult/1; its read/1 keeps
the rest of the line.

  stream_walk.py --plrun PATH [--length N] [--jobs J] [--swipl PATH|--no-swipl]

Prints the number of sequences walked, of those compared with SWI-Prolog,
the time, and every difference (at most --show of each kind). Exit status 0
when nothing differs, 1 otherwise.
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

HERE = os.path.dirname(os.path.abspath(__file__))
SWIPL_DRIVER = os.path.join(HERE, "stream_walk_swipl.pl")

A_TEXT = "p(a1).\np(a2).\n"
B_TEXT = "p(b1).\n"
PROGRAM = "p(init).\ndump :- p(P), write(P), write(' '), fail.\ndump :- nl.\n"
BLOCK = 4096

# Each step: a name and the goal text made from the step's number and the
# sequence's file names (A, B, the missing X).
STEPS = {
    "tell(a)": lambda k, f: "tell(%s)" % f["A"],
    "tell(b)": lambda k, f: "tell(%s)" % f["B"],
    "tell(user)": lambda k, f: "tell(user_output)",
    "tell(missing)": lambda k, f: "tell(%s)" % f["X"],
    "told": lambda k, f: "told",
    "see(a)": lambda k, f: "see(%s)" % f["A"],
    "see(b)": lambda k, f: "see(%s)" % f["B"],
    "see(user)": lambda k, f: "see(user_input)",
    "see(missing)": lambda k, f: "see(%s)" % f["X"],
    "seen": lambda k, f: "seen",
    "write nl": lambda k, f: "write('p(w%d).'), nl" % k,
    "write": lambda k, f: "write('p(x%d). ')" % k,
    "read": lambda k, f: "read(R%d)" % k,
    "consult(a)": lambda k, f: "consult(%s)" % f["A"],
    "consult(b)": lambda k, f: "consult(%s)" % f["B"],
    "consult(missing)": lambda k, f: "consult(%s)" % f["X"],
    "reconsult(a)": lambda k, f: "reconsult(%s)" % f["A"],
    "names": lambda k, f: "seeing(S%d), telling(T%d)" % (k, k),
}


def atom(text):
    return "'" + text.replace("'", "''") + "'"


def goal_text(steps, files, side="engine"):
    quoted = {k: atom(v) for k, v in files.items()}
    goals = [STEPS[s](k + 1, quoted) for k, s in enumerate(steps)]
    text = ", ".join(goals + ["tell(user_output)", "dump"])
    if side == "swipl":  # the driver's names for the console streams
        text = text.replace("seeing(", "walk_seeing(").replace("telling(", "walk_telling(")
    return text


# ---------------------------------------------------------------------------
# The model


class FileError(Exception):
    pass


class Writer:
    def __init__(self, name):
        self.name, self.pending, self.offset = name, "", 0


class Reader:
    def __init__(self, name):
        self.name, self.offset, self.block, self.pos, self.ended = name, 0, "", 0, False


def clauses_of(text):
    """The clauses of a text, each without its full stop: every file of the
    walk holds clauses p(...) ended by a full stop and a blank or line end."""
    out, i = [], 0
    while True:
        while i < len(text) and text[i] in " \n":
            i += 1
        if i >= len(text):
            return out
        end = text.index(".", i)
        out.append(text[i:end])
        i = end + 1


class Model:
    """The engine's streams as described in the module's comment, with what
    SWI-Prolog would do differently noted in `swipl_differs`."""

    def __init__(self, files):
        self.files = files
        self.disk = {files["A"]: A_TEXT, files["B"]: B_TEXT}
        self.out, self.out_name = None, "user_output"
        self.inp, self.in_name = None, "user_input"
        self.db = ["init"]
        self.console = ""
        self.bindings = []
        self.swipl_differs = None
        # SWI-Prolog's side: the files its tell/see opened and did not close,
        # with whether anything was written to (read from) them; the files
        # holding writes not yet written out; the files consulted.
        self.swi_out, self.swi_in, self.swi_dirty, self.swi_consulted = {}, {}, set(), set()
        self.swi_stale = set()  # files changed since SWI-Prolog's see/1 took their first block
        self.swi_cur_out = self.swi_cur_in = None

    def differs(self, why):
        if self.swipl_differs is None:
            self.swipl_differs = why

    # -- the engine's streams
    def flush(self):
        w = self.out
        if w and w.pending:
            text = self.disk[w.name]
            self.disk[w.name] = text[:w.offset] + w.pending + text[w.offset + len(w.pending):]
            w.offset += len(w.pending)
            w.pending = ""

    def openable(self, name):
        if name == self.files["X"]:
            raise FileError()

    def tell(self, name):
        self.flush()
        if name == "user_output":
            self.out, self.out_name = None, name
            return
        self.openable(name)
        self.disk[name] = ""
        self.out, self.out_name = Writer(name), name

    def told(self):
        if self.out_name != "user_output":
            self.flush()
            self.out, self.out_name = None, "user_output"

    def see(self, name):
        self.flush()
        if name == "user_input":
            self.inp, self.in_name = None, name
            return
        self.openable(name)
        self.inp, self.in_name = Reader(name), name

    def seen(self):
        if self.in_name != "user_input":
            self.inp, self.in_name = None, "user_input"

    def write(self, text, newline):
        if newline:
            text += "\n"
        if self.out is None:
            self.console += text
            return
        self.out.pending += text
        if newline or len(self.out.pending) >= BLOCK:
            self.flush()

    def get(self, r):
        if r.pos == len(r.block):
            data = self.disk[r.name][r.offset:r.offset + BLOCK]
            if not data:
                return None
            r.block, r.pos = data, 0
            r.offset += len(data)
        c = r.block[r.pos]
        r.pos += 1
        return c

    def read(self):
        r = self.inp
        if r is None or r.ended:
            return "end_of_file"
        c = self.get(r)
        while c is not None and c in " \n":
            c = self.get(r)
        if c is None:
            r.ended = True
            return "end_of_file"
        clause = ""
        while c != ".":
            clause += c
            c = self.get(r)
        rest = ""
        c = self.get(r)
        while c is not None and c != "\n":
            rest += c
            c = self.get(r)
        if rest.strip():
            self.differs("read/1 drops the rest of the line")
        return clause

    def consult(self, name, first_pass=False):
        self.flush()
        self.openable(name)
        clauses = clauses_of(self.disk[name])
        if first_pass and clauses:
            self.db = []
        self.db += [c[2:-1] for c in clauses]

    # -- SWI-Prolog's side
    def swi_tell(self, name):
        if name == "user_output":
            self.swi_cur_out = None
        elif name != self.files["X"]:
            if self.swi_out.get(name):
                self.differs("tell/1 of a file written and still open")
            if name in self.swi_in and not self.swi_in[name]:
                self.swi_stale.add(name)
            self.swi_out.setdefault(name, False)
            self.swi_cur_out = name

    def swi_told(self):
        if self.swi_cur_out:
            del self.swi_out[self.swi_cur_out]
            self.swi_dirty.discard(self.swi_cur_out)
        self.swi_cur_out = None

    def swi_see(self, name):
        if name == "user_input":
            self.swi_cur_in = None
        elif name != self.files["X"]:
            if self.swi_in.get(name):
                self.differs("see/1 of a file read and still open")
            if name not in self.swi_in:  # a new stream takes the first block now
                self.swi_stale.discard(name)
            self.swi_in.setdefault(name, False)
            self.swi_cur_in = name

    def swi_seen(self):
        if self.swi_cur_in:
            del self.swi_in[self.swi_cur_in]
            self.swi_stale.discard(self.swi_cur_in)
        self.swi_cur_in = None

    def swi_opened(self, name):
        if name in self.swi_dirty:
            self.differs("a file read while its writes are held")

    # -- one step
    def step(self, k, s):
        f = self.files
        target = {"a": f["A"], "b": f["B"], "missing": f["X"]}
        if s.startswith(("tell(", "see(", "consult(", "reconsult(")):
            op, arg = s[:-1].split("(")
            name = target.get(arg) or ("user_output" if op == "tell" else "user_input")
            if op == "tell":
                self.swi_tell(name)
                self.tell(name)
            elif op == "see":
                self.swi_see(name)
                self.see(name)
            elif op == "consult":
                if name in self.swi_consulted:
                    self.differs("a file consulted again")
                self.swi_opened(name)
                self.swi_consulted.add(name)
                self.consult(name)
            else:
                self.differs("reconsult/1")
                self.consult(name, first_pass=True)
        elif s == "told":
            self.swi_told()
            self.told()
        elif s == "seen":
            self.swi_seen()
            self.seen()
        elif s in ("write nl", "write"):
            if self.swi_cur_out:
                self.swi_out[self.swi_cur_out] = True
                self.swi_dirty.add(self.swi_cur_out)
            if s == "write nl":
                self.write("p(w%d)." % k, True)
            else:
                self.write("p(x%d). " % k, False)
        elif s == "read":
            if self.swi_cur_in:
                self.swi_opened(self.swi_cur_in)
                if self.swi_cur_in in self.swi_stale:
                    self.differs("a file emptied after see/1 took its first block")
                self.swi_in[self.swi_cur_in] = True
            self.bindings.append(("R%d" % k, self.read()))
        elif s == "names":
            self.bindings.append(("S%d" % k, self.in_name))
            self.bindings.append(("T%d" % k, self.out_name))

    def run(self, steps):
        """What plrun prints for the sequence, and the files afterwards."""
        try:
            for k, s in enumerate(steps):
                self.step(k + 1, s)
        except FileError:
            self.flush()  # the current file is closed when the process ends
            return self.console + "error 5\n", self.disk
        self.tell("user_output")
        self.console += "".join(p + " " for p in self.db) + "\n"
        line = "\t".join("%s=%s" % b for b in self.bindings) if self.bindings else "true"
        return self.console + line + "\nyes 1\n", self.disk


# ---------------------------------------------------------------------------
# Running


def files_of(root, n):
    return {"A": os.path.join(root, "s%d_a" % n), "B": os.path.join(root, "s%d_b" % n),
            "X": os.path.join(root, "missing", "s%d" % n)}


def prepare(root, numbers, side):
    for n in numbers:
        f = files_of(os.path.join(root, side), n)
        with open(f["A"], "w") as out:
            out.write(A_TEXT)
        with open(f["B"], "w") as out:
            out.write(B_TEXT)


def split_answers(text):
    """The answer of each goal of a plrun -e run (or the driver's), with how
    its process ended."""
    answers, lines = [], []
    for line in text.splitlines(keepends=True):
        if line.startswith("%%end"):
            answers.append(("".join(lines), line.strip()))
            lines = []
        else:
            lines.append(line)
    return answers


def run_chunk(args, root, chunk, side):
    """Runs one chunk of (number, steps) on one side; the answers in order."""
    base = os.path.join(root, side)
    goals = os.path.join(root, "%s_%d.goals" % (side, chunk[0][0]))
    with open(goals, "w") as out:
        for n, steps in chunk:
            out.write(goal_text(steps, files_of(base, n), side) + "\n")
    program = os.path.join(root, "program.pl")
    if side == "engine":
        cmd = [args.plrun, "-c", program, "-e", str(args.seconds)]
    else:
        cmd = [args.swipl, "--traditional", SWIPL_DRIVER, "--", program]
    with open(goals) as given:
        try:
            out = subprocess.run(cmd, stdin=given, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=args.seconds * 2 * len(chunk) + 60).stdout
        except subprocess.TimeoutExpired as e:
            out = e.stdout or b""
    answers = split_answers(out.decode("utf-8", "replace"))
    while len(answers) < len(chunk):
        answers.append(("", "%%end missing"))
    return answers


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--swipl", default=shutil.which("swipl"))
    ap.add_argument("--no-swipl", action="store_true")
    ap.add_argument("--length", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--show", type=int, default=5)
    args = ap.parse_args()
    use_swipl = bool(args.swipl) and not args.no_swipl

    started = time.time()
    names = list(STEPS)
    sequences = [s for n in range(1, args.length + 1) for s in itertools.product(names, repeat=n)]
    numbered = list(enumerate(sequences))
    root = os.path.realpath(tempfile.mkdtemp(prefix="stream_walk."))
    try:
        with open(os.path.join(root, "program.pl"), "w") as out:
            out.write(PROGRAM)
        sides = ["engine"] + (["swipl"] if use_swipl else [])
        for side in sides:
            os.makedirs(os.path.join(root, side))
            prepare(root, range(len(sequences)), side)
        size = max(1, (len(numbered) + args.jobs - 1) // args.jobs)
        chunks = [numbered[i:i + size] for i in range(0, len(numbered), size)]
        results = {}
        with ThreadPoolExecutor(max_workers=args.jobs * len(sides)) as pool:
            futures = {(side, c[0][0]): pool.submit(run_chunk, args, root, c, side) for c in chunks for side in sides}
            for (side, first), fut in futures.items():
                chunk = next(c for c in chunks if c[0][0] == first)
                for (n, _), answer in zip(chunk, fut.result()):
                    results[(side, n)] = answer

        found = {}
        compared = 0

        def report(kind, n, steps, detail):
            found.setdefault(kind, []).append((n, steps, detail))

        for n, steps in numbered:
            model = Model(files_of(os.path.join(root, "engine"), n))
            want_out, want_files = model.run(steps)
            got_out, ended = results[("engine", n)]
            got_files = {p: read_text(p) for p in want_files}
            if not ended.startswith("%%end exit"):
                report("plrun did not end normally", n, steps, ended)
            if got_out != want_out or got_files != want_files:
                report("engine and model differ", n, steps,
                       "engine: %r %r\nmodel:  %r %r" % (got_out, list(got_files.values()), want_out,
                                                         list(want_files.values())))
            if not use_swipl or model.swipl_differs:
                continue
            compared += 1
            swi_out, swi_ended = results[("swipl", n)]
            swi_base = os.path.join(root, "swipl")
            swi_files = [read_text(files_of(swi_base, n)[k]) for k in ("A", "B")]
            eng_files = [got_files[files_of(os.path.join(root, "engine"), n)[k]] for k in ("A", "B")]
            swi_out = swi_out.replace(swi_base, os.path.join(root, "engine"))
            if swi_out != got_out or swi_files != eng_files:
                report("engine and SWI-Prolog differ", n, steps,
                       "engine: %r %r\nswipl:  %r %r" % (got_out, eng_files, swi_out, swi_files))
        seconds = time.time() - started
        print("stream walk: %d sequences of up to %d steps (%d compared with SWI-Prolog) in %.1f s"
              % (len(sequences), args.length, compared, seconds))
        for kind, cases in found.items():
            print("%s: %d sequences" % (kind, len(cases)))
            for n, steps, detail in cases[:args.show]:
                print("  %s\n    %s" % (" ; ".join(steps), detail.replace("\n", "\n    ")))
        return 1 if found else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
