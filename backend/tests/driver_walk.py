#!/usr/bin/env python3
"""KQ as a program beside a model of its driver: command line, run, exit code
and messages, the TMP directory, and the input streams cut and broken.

Usage: driver_walk.py --kq KQ --ilasm ILASM [--jobs N] [--slice] [--walk NAME ...]

Walks (each prints its cases, differences and time):
  cli       every sequence of up to three command-line words (every option
            letter under a rotating option character and case, two unknown
            options, stream names, a base name, a value) followed by nothing,
            by three stream names or by -F with a base name: exit code,
            standard output and error, the object file written;
  limits    option values and stream names at their length limits;
  tmp       TMP unset, empty, a list, quoted, unterminated, ending in a
            separator, and paths of 258 to 262 characters around the limit;
  messages  sequences of up to three units, each plain, with a warning or
            with an error, under -S and a missing message file: the lines
            printed in order and the exit code (the highest severity);
  cut       each stream cut after every byte, each record's length field
            set to every value class (below a header, one short, one over,
            the extremes), each opcode byte above 118 and each class byte
            set to one without a layout: a clear message (message 6 of the
            record reader for the last two) or a normal end, never a crash
            or a hang;
  trap      KQ stopped by a termination signal or a fault while it waits for
            its input, under every order of -S and -E: the report, the file it
            names and the exit code.
--slice walks a small part of each (CTest).
"""
import argparse
import concurrent.futures
import itertools
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

KQ = ILASM = None
HERE = os.path.dirname(os.path.abspath(__file__))
SCRATCH = None

# The option table in its search order: letter -> takes a value.
OPTIONS = [("A", True), ("O", True), ("I", True), ("?", False), ("D", False), ("P", False), ("M", False),
           ("F", True), ("R", False), ("S", True), ("T", False), ("E", True)]
TAKES_VALUE = dict(OPTIONS)
MARKS = "-/("

HEADERS = {16: "Severe error:", 12: "Error:", 0: "Information:", 4: "Warning:"}
TEXTS = {
    20: "An intermediate-language input stream cannot be opened.",
    22: "An intermediate-language input stream cannot be read, or it ends inside a record.",
    24: "The TMP setting is not valid, or a path under it is too long.",
    35: "The command line is not valid.",
}
MODULES = {20: "KQCOMM", 22: "KQCOMM", 24: "KQCOMM", 35: "KQMAIN"}

# A unit with one function storing into a static, and its variants that
# report information (division by a constant zero) and an error (a value left
# on the operand stack at the end of a statement list); a comment text of 300
# bytes in the first stream reports a warning before them.
HEAD = [".stream 1", "options flags=0 s99=101 s77=3", 'name index=0 text="u.c"']


def function(num, body):
    return ([f'symbol num={num} type=14 sc=9 name="f{num}"', f"typerec num={num} type=5 w2=4",
             f"linkage sym={num} typerec={num} linkage=4 frames=1"],
            [f"entry sym={num}", f"line value=0 offset={num * 10}"] + body + ["ret", f"funcstart sym={num}"])


BODIES = {
    "plain": ["const value=9 type=5 size=4", "store sym=100"],
    "info": ["var sym=100", "const value=0 type=5 size=4", "div", "store sym=100"],
    "error": ["const value=1 type=5 size=4", "const value=9 type=5 size=4", "store sym=100"],
}
# What each body prints: (severity, message number, module or None).
BODY_MESSAGES = {"plain": [], "info": [(0, 18, None)], "error": [(12, 6, "KQEXPR")]}
MESSAGE_TEXT_RE = {18: r"YMR4017 Division by a constant zero; the division is left for run time\.",
                   28: r"YMR4027  KQEMIT\(\d+\) A comment text is longer than 255 bytes; it was cut\.",
                   6: r"YMR4005  KQEXPR\(\d+\) Internal error: a form that this step cannot handle\."}


def program(kinds, comment=False):
    decls, code = ['unittext kind=0 text="' + "c" * 300 + '"'] if comment else [], []
    for i, kind in enumerate(kinds, 1):
        d, c = function(i, BODIES[kind])
        decls += d
        code += c
    static = ['symbol num=100 size=4 type=5 sc=4 sflags=0x80000000 name="r"', "init esize=4 sym=100 etype=5 value=i32:0"]
    return "\n".join(HEAD + decls + static + [".stream 3"] + code + ["eoi", ""])


def assemble(text, directory, base):
    il = os.path.join(directory, base + ".il")
    with open(il, "w") as f:
        f.write(text)
    subprocess.run([ILASM, il, os.path.join(directory, base)], check=True)
    os.remove(il)
    out = []
    for suffix in (".wh", ".wi", ".w"):
        with open(os.path.join(directory, base + suffix), "rb") as f:
            out.append(f.read())
    return out


class Run:
    def __init__(self, rc, out, err, files):
        self.rc, self.out, self.err, self.files = rc, out, err, files


def run_kq(args, files, env_tmp="dir", extra_env=None, subdirs=()):
    """Runs KQ in a fresh directory holding `files` (name -> bytes). env_tmp:
    "dir" sets TMP to the directory, None leaves it unset, any other text is
    used as it stands with {dir} replaced."""
    d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
    try:
        for sub in subdirs:
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        for name, blob in files.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(blob)
        env = {k: v for k, v in os.environ.items() if k != "TMP"}
        if env_tmp == "dir":
            env["TMP"] = d
        elif env_tmp is not None:
            env["TMP"] = env_tmp.replace("{dir}", d)
        env.update(extra_env or {})
        try:
            p = subprocess.run([KQ] + args, cwd=d, env=env, capture_output=True, timeout=60)
            rc, out, err = p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        except subprocess.TimeoutExpired:
            rc, out, err = "hang", "", ""
        after = {}
        for root, _, names in os.walk(d):
            for n in names:
                rel = os.path.relpath(os.path.join(root, n), d)
                if rel not in files:
                    after[rel] = os.path.getsize(os.path.join(root, n))
        return Run(rc, out, err, after)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def severe_line(message, source=None):
    body = rf"{HEADERS[16]} YMR{message + 3999:04d}  {MODULES[message]}\(\d+\) {re.escape(TEXTS[message])}"
    return (re.escape(source) + r" \(0\) : " if source is not None else "") + body + "\n"


# --- the command line ---------------------------------------------------------

def cli_model(words, existing, order=("t.wh", "t.wi", "t.w")):
    """The expected outcome of KQ's command line `words` with the stream files
    `existing` in its directory: (exit code, stdout regex, stderr text, object
    file name or None)."""
    seen, names, values = set(), [], {}
    source = message_file = None
    error = None
    i = 0
    while i < len(words):
        w = words[i]
        if w[:1] and w[0] in MARKS:
            letter = w[1:].upper()
            if letter not in TAKES_VALUE or letter in seen:
                error = 35
                break
            seen.add(letter)
            if TAKES_VALUE[letter]:
                if i + 1 >= len(words):
                    error = 35
                    break
                values[letter] = words[i + 1]
                if letter == "S":
                    source = words[i + 1]
                if letter == "E":
                    message_file = words[i + 1]
                i += 2
                continue
            if letter == "D":
                break
            i += 1
            continue
        if len(names) == 3:
            error = 35
            break
        names.append(w[:127])
        i += 1
    if error is None and len(names) < 3:
        if "F" not in values:
            error = 35
        else:
            base = values["F"][:123]
            names = [base + ".wh", base + ".wi", base + ".w"]
    if error is None:
        # A stream's path is TMP, a separator and its name: a name that
        # begins with a separator names the same file.
        names = [n.lstrip("/") for n in names]
        if "M" in seen or any(n not in existing for n in names):
            error = 20
    if error is None and names != list(order):
        # The stream files in another order: what the run makes of their
        # records is not the command line's; any clear end will do.
        return "any", None, None, None
    if error is None and values.get("O") in names:
        # The object would overwrite an input stream, which is open.
        error = 32
    if error is None:
        return 0, "", "", values.get("O")
    if message_file is not None:
        # Every message file the walk names is a stream file or missing.
        if message_file in existing:
            return 16, "", "ErrSet: The message file format is not valid. \r\n", None
        return 16, "", "ErrSet: Cannot find the message file. \r\n", None
    if error == 32:
        prefix = re.escape(source) + r" \(0\) : " if source is not None else ""
        return 16, prefix + rf"Severe error: YMR4031 The file {re.escape(values['O'])} is in use by another process\.\n", \
            "", None
    return 16, severe_line(error, source), "", None


def option_word(letter, position):
    """The option `letter` under the option character and case that the
    position picks, so that every letter meets every character and case."""
    mark = MARKS[position % 3]
    return mark + (letter.lower() if position % 2 and letter.isalpha() else letter)


def object_value(words):
    """The value the model's parse gives option O, or None."""
    seen, i = set(), 0
    while i < len(words):
        w = words[i]
        letter = w[1:].upper() if w[:1] and w[0] in MARKS else None
        if letter is None or letter not in TAKES_VALUE or letter in seen:
            if letter is not None:
                return None
            i += 1
            continue
        seen.add(letter)
        if letter == "D":
            return None
        if TAKES_VALUE[letter]:
            if letter == "O" and i + 1 < len(words):
                return words[i + 1]
            i += 1
        i += 1
    return None


def cli_cases(length):
    vocab = [("opt", l) for l, _ in OPTIONS] + [("word", w) for w in ("-X", "-OX", "t", "t.wh", "t.wi", "t.w", "7")]
    tails = [[], ["t.wh", "t.wi", "t.w"], ["-F", "t"]]
    for n in range(length + 1):
        for seq in itertools.product(vocab, repeat=n):
            for tail in tails:
                words = [option_word(v, p) if k == "opt" else v for p, (k, v) in enumerate(seq)] + tail
                # An option word under "/" as the object's name would be a
                # path from the root: such sequences are not run.
                value = object_value(words)
                if value is not None and value.startswith("/"):
                    continue
                yield words


def compare_cli(words, streams, existing=None):
    files = dict(zip(("t.wh", "t.wi", "t.w"), streams))
    existing = existing or set(files)
    rc, out_re, err, obj = cli_model(words, existing)
    r = run_kq(words, files)
    problems = []
    if rc == "any":
        severe = r.out.count("Severe error:") + r.err.count("ErrSet:")
        if r.rc not in (0, 16) or (r.rc == 16 and severe != 1) or SANITIZER.search(r.err):
            problems.append(f"exit {r.rc} {r.out!r} {r.err!r}, model a normal end or one severe message")
        return problems
    if r.rc != rc:
        problems.append(f"exit {r.rc}, model {rc}")
    if not re.fullmatch(out_re, r.out, re.S):
        problems.append(f"stdout {r.out!r}, model {out_re!r}")
    if r.err != err:
        problems.append(f"stderr {r.err!r}, model {err!r}")
    written = set(r.files)
    want = {obj} if obj is not None else set()
    if rc == 0 and written != want:
        problems.append(f"files written {sorted(written)}, model {sorted(want)}")
    return problems


def walk_cli(args, streams):
    if not args.slice:
        cases = list(cli_cases(3))
    else:
        # Every letter once, under a rotating option character and case, then
        # the faults of the table.
        names = ["t.wh", "t.wi", "t.w"]
        cases = [[option_word(l, p)] + (["7"] if TAKES_VALUE[l] else []) + names for p, (l, _) in enumerate(OPTIONS)]
        cases += [["-OX"] + names, ["-o", "x", "/O", "x"] + names, names + ["-S"], names + ["t.w"],
                  ["t.wh", "t.wi"], ["t.w", "-F", "t"], ["-D"] + names, ["-E", "t.wh", "-q"]]
    return run_cases("cli", cases, lambda words: compare_cli(words, streams), args.jobs)


def walk_limits(args, streams):
    # Stream names are kept to 127 characters, the base name to 123.
    cases = [("name", n) for n in (126, 127, 128)] + [("base", n) for n in (122, 123, 124)]
    if args.slice:
        cases = [("name", 128), ("base", 124)]

    def check(case):
        kind, n = case
        if kind == "name":
            # Three names of n characters; the files carry the first 127.
            names = [c * n for c in "abc"]
            files = {nm[:127]: s for nm, s in zip(names, streams)}
            words = names
        else:
            base = "b" * n
            files = {base[:123] + sfx: s for sfx, s in zip((".wh", ".wi", ".w"), streams)}
            words = ["-F", base]
        rc, out_re, err, _ = cli_model(words, set(files), list(files))
        r = run_kq(words, files)
        problems = []
        if r.rc != rc or not re.fullmatch(out_re, r.out) or r.err != err:
            problems.append(f"exit {r.rc} {r.out!r}{r.err!r}, model exit {rc} {out_re!r}")
        return problems

    return run_cases("limits", cases, check, args.jobs)


# --- TMP ----------------------------------------------------------------------

def walk_tmp(args, streams):
    names3 = ("t.wh", "t.wi", "t.w")
    cases = [
        # (TMP value, where the stream files lie, expected message or 0)
        (None, "", 0),
        ("", "", 0),
        ("{dir}/s", "s", 0),
        ("{dir}/s\\", "s", 0),
        ("{dir}/s;{dir}/other", "s", 0),
        ("{dir}/other;{dir}/s", "s", 20),
        ('"{dir}/s"', "s", 0),
        ('"{dir}/q;x"', "q;x", 0),
        ('"{dir}/q;x";{dir}/s', "q;x", 0),
        ('"{dir}/s', "s", 24),
        ("{dir}/none", "s", 20),
    ]
    # Paths of 258 to 262 characters: directory, separator, name (the
    # separator counted only when KQ appends it).
    long_dir = "/".join(["d" * 60] * 3)
    for total in range(258, 263):
        cases.append(("{dir}/" + long_dir, long_dir, ("path", total, False)))
        cases.append(("{dir}/" + long_dir + "\\", long_dir, ("path", total, True)))
    if args.slice:
        cases = [c for c in cases if c[2] in (20, 24) or (isinstance(c[2], tuple) and c[2][1] in (260, 261))]
        cases = cases[:2] + cases[-4:]

    def check(case):
        tmp, where, expect = case
        words = list(names3)
        files = {os.path.join(where, n) if where else n: s for n, s in zip(names3, streams)}
        if isinstance(expect, tuple):
            _, total, ends = expect
            d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
            dir_len = len(d) + 1 + len(where) + (1 if ends else 0)
            shutil.rmtree(d)
            # The directory's length varies with the scratch name only by the
            # random part, which mkdtemp keeps at a fixed length.
            name_len = total - dir_len - (0 if ends else 1)
            words = [c * name_len for c in "xyz"]
            files = {os.path.join(where, w): s for w, s in zip(words, streams)}
            limit_ok = (dir_len + name_len + 1 < 261)
            expect = 0 if limit_ok else 24
        r = run_kq(words, files, env_tmp=tmp)
        if expect == 0:
            ok = r.rc == 0 and r.out == "" and r.err == ""
        else:
            ok = r.rc == 16 and re.fullmatch(severe_line(expect), r.out) is not None and r.err == ""
        return [] if ok else [f"TMP={tmp!r}: exit {r.rc} {r.out!r}{r.err!r}, model {expect}"]

    return run_cases("tmp", cases, check, args.jobs)


# --- messages and the exit code -----------------------------------------------

def walk_messages(args, _streams):
    kinds = list(BODIES)
    seqs = [list(s) for n in range(1, 4) for s in itertools.product(kinds, repeat=n)]
    cases = [(s, comment, src, msgfile) for s in seqs for comment in (False, True) for src in (None, "m.c")
             for msgfile in (None, "NONE.MSG")]
    if args.slice:
        cases = [(["info", "error"], False, "m.c", None), (["error"], False, None, "NONE.MSG"),
                 (["plain"], True, "m.c", None), (["info"], True, None, "NONE.MSG")]
    cache = {}

    def check(case):
        seq, comment, src, msgfile = case
        key = (tuple(seq), comment)
        if key not in cache:
            d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
            cache[key] = assemble(program(seq, comment), d, "t")
            shutil.rmtree(d)
        streams = cache[key]
        words = ["-F", "t"] + (["-S", src] if src else []) + (["-E", msgfile] if msgfile else [])
        r = run_kq(words, dict(zip(("t.wh", "t.wi", "t.w"), streams)))
        lines, highest, err = [], 0, ""
        reports = [(0, (4, 28, "KQEMIT"))] if comment else []
        reports += [(i, m) for i, kind in enumerate(seq, 1) for m in BODY_MESSAGES[kind]]
        for i, (sev, msg, _) in reports:
            # Without its message file a message prints only the service's
            # complaint, yet still counts towards the exit code.
            highest = max(highest, sev)
            if msgfile:
                err += "ErrSet: Cannot find the message file. \r\n"
                continue
            prefix = re.escape(src) + rf" \({i * 10}\) : " if src else ""
            lines.append(prefix + re.escape(HEADERS[sev]) + " " + MESSAGE_TEXT_RE[msg] + "\n")
            highest = max(highest, sev)
        out_re = "".join(lines)
        if r.rc == highest and re.fullmatch(out_re, r.out) and r.err == err:
            return []
        return [f"{seq} comment {comment} -S {src} -E {msgfile}: exit {r.rc} {r.out!r}{r.err!r}, model exit {highest} {out_re!r} {err!r}"]

    return run_cases("messages", cases, check, args.jobs)


# --- streams cut and broken ------------------------------------------------------

def record_starts(blob):
    starts, pos = [], 0
    while pos + 2 <= len(blob):
        starts.append(pos)
        length = struct.unpack_from("<h", blob, pos)[0]
        if length < 4:
            break
        pos += length
    return starts


SANITIZER = re.compile(r"Sanitizer|runtime error:|AddressSanitizer|LeakSanitizer")


# Beside the walk's own unit, the reader's fixtures: a node record of every
# class and a declaration record of every kind.
FIXTURES = ("node_classes.il", "declaration_classes.il")


def walk_cut(args, streams):
    programs = [streams]
    for name in FIXTURES if not args.slice else ():
        with open(os.path.join(HERE, "..", "driver", "tests", "testdata", name)) as f:
            d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
            programs.append(assemble(f.read(), d, "t"))
            shutil.rmtree(d)
    cases = []
    for n, program_streams in enumerate(programs):
        cases += [(n,) + c for c in cut_cases(args, program_streams)]

    # The intact run's severe message, when it has one, may come before the
    # cut is reached.
    baselines = [run_kq(["-F", "t", "-O", "t.obj"], dict(zip(("t.wh", "t.wi", "t.w"), p))) for p in programs]
    intact = [re.sub(r"\(\d+\)", "", b.out) if b.rc == 16 else None for b in baselines]

    def check(case):
        return check_cut(case[1:], programs[case[0]], intact[case[0]])

    return run_cases("cut", cases, check, args.jobs)


def cut_cases(args, streams):
    cases = []
    for s in range(3):
        blob = streams[s]
        starts = set(record_starts(blob)) | {len(blob)}
        cuts = range(len(blob)) if not args.slice else [1, 5] + sorted(starts)[1:2]
        for c in cuts:
            if c < len(blob):
                cases.append(("cut", s, c, c in starts))
        for pos in sorted(starts - {len(blob)}):
            real = struct.unpack_from("<h", blob, pos)[0]
            values = (-32768, -1, 0, 1, 2, 3, 4, real - 1, real + 1, 32767)
            if args.slice:
                values = (0,) if pos == 0 else ()
            for v in values:
                if v != real:
                    cases.append(("length", s, pos, v))
            # An opcode byte above 118, and a class without a layout (end
            # of input records aside: the first two streams skip them).
            if blob[pos + 2] != 43 and (not args.slice or pos == 0):
                cases += [("opcode", s, pos, v) for v in ((119, 255) if not args.slice else (119,))]
                cases += [("class", s, pos, v) for v in ((0, 39, 43, 255) if not args.slice else (0,))]
    return cases


def check_cut(case, streams, intact):
    kind, s, at, extra = case
    broken = list(streams)
    if kind == "cut":
        broken[s] = streams[s][:at]
    else:
        b = bytearray(streams[s])
        if kind == "length":
            struct.pack_into("<h", b, at, extra)
        else:
            b[at + (2 if kind == "opcode" else 3)] = extra
        broken[s] = bytes(b)
    r = run_kq(["-F", "t", "-O", "t.obj"], dict(zip(("t.wh", "t.wi", "t.w"), broken)))
    problems = []
    if r.rc == "hang" or not isinstance(r.rc, int) or r.rc not in (0, 4, 12, 16):
        problems.append(f"exit {r.rc}")
    if SANITIZER.search(r.err) or SANITIZER.search(r.out):
        problems.append("sanitizer report")
    if r.rc == 16 and not r.out.count("Severe error:") == 1:
        problems.append("no single severe message")
    if kind == "cut" and not extra and r.rc == 0:
        problems.append("a record cut inside passed as a normal end")
    if kind == "cut" and not extra and r.rc == 16 and "YMR4021" not in r.out and \
            re.sub(r"\(\d+\)", "", r.out) != intact:
        problems.append("a record cut inside is not message 22")
    if kind in ("opcode", "class") and not (r.rc == 16 and "YMR4005  KQEXPR2(" in r.out) and \
            re.sub(r"\(\d+\)", "", r.out) != intact:
        problems.append("not message 6 of the record reader")
    return [f"{case}: {', '.join(problems)}: {r.out[:200]!r} {r.err[:300]!r}"] if problems else []


# --- memory ---------------------------------------------------------------------------

def walk_memory(args, _streams):
    """A unit of many functions under every address-space limit, page by page
    (16 KiB steps), from where the process cannot start up to where the run
    succeeds: each run ends normally or with message 5 at severity 16, never
    with a signal or an escaping exception. A limit at which the process does
    not reach KQ (the loader or a shared library's start-up fails first) is
    counted apart. Needs an unsanitized build."""
    if args.slice:
        print("memory: walked whole only")
        return 0
    kinds = ["plain", "info"] * 150
    d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
    streams = assemble(program(kinds), d, "t")
    shutil.rmtree(d)
    files = dict(zip(("t.wh", "t.wi", "t.w"), streams))

    def limited(kb):
        def pre():
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
        d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
        try:
            for name, blob in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(blob)
            p = subprocess.run([KQ, "-F", "t", "-O", "t.obj"], cwd=d, env=dict(os.environ, TMP=d),
                               capture_output=True, preexec_fn=pre, timeout=60)
            return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        finally:
            shutil.rmtree(d, ignore_errors=True)

    if limited(1 << 22)[0] != 0:
        print("memory: skipped (the build cannot run under an address-space limit)")
        return 0
    # The smallest limit that succeeds, by bisection, then the sweep below it.
    low, high = 1024, 1 << 22
    while high - low > 16:
        mid = (low + high) // 2
        if limited(mid)[0] == 0:
            high = mid
        else:
            low = mid
    span = 16384
    # Below 4 MiB the dynamic loader cannot map the C library and dies by
    # a signal before any code of the program runs: the sweep starts there.
    cases = list(range(max(4096, high - span), high + 16, 16))
    before_kq = []

    def check(kb):
        rc, out, err = limited(kb)
        info = "Information: YMR4017 Division by a constant zero; the division is left for run time.\n"
        rest = out.replace(info, "")
        if rc == 0 and rest == "" and out.count(info) == kinds.count("info") and err == "":
            return []
        if rc == 16 and re.fullmatch(r"Severe error: YMR4004 Not enough memory is available to continue\.\n", rest) \
                and out.endswith(rest) and err == "":
            return []
        if out == "" and (rc == 127 or "terminate called without an active exception" in err):
            before_kq.append(kb)
            return []
        return [f"{kb} KiB: exit {rc} {out[:200]!r} {err[:200]!r}"]

    found = run_cases("memory", cases, check, args.jobs)
    print(f"  limits {cases[0]}-{cases[-1]} KiB; {len(before_kq)} of them stop before KQ starts")
    return found


# --- the tree builder's limits ------------------------------------------------------------

def walk_trees(args, _streams):
    """The register need of a statement at 199, 200 and 201 (a chain of
    negations under a store; above 200 is message 6 at severity 16), and the
    count of a save of stack entries at and around 256 (256 or more, and a
    count or distance the stack cannot hold, are message 6 at severity 16)."""
    severe6 = r"Severe error: YMR4005  KQEXPR\(\d+\) Internal error: a form that this step cannot handle\.\n"
    cases = [("need", k, 0 if k + 2 <= 200 else 16) for k in (197, 198, 199)]
    cases += [("save", (distance, count), rc) for distance, count, rc in
              ((0, 1, 0), (0, 255, 16), (0, 256, 16), (0, 65535, 16), (3, 1, 16), (-1, 1, 16), (0, -1, 16))]
    if args.slice:
        cases = [cases[1], cases[2], cases[5]]

    def check(case):
        kind, n, rc = case
        if kind == "need":
            body = ["var sym=100"] + ["neg type=5 size=4"] * n + ["store sym=100"]
        else:
            distance, count = n
            # Two entries, the save, then both consumed.
            body = ["var sym=100", "var sym=100", f"save value={distance} offset={count}", "add type=5 size=4",
                    "add type=5 size=4", "store sym=100"]
        text = program(["plain"]).replace("const value=9 type=5 size=4\nstore sym=100", "\n".join(body))
        d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
        streams = assemble(text, d, "t")
        shutil.rmtree(d)
        r = run_kq(["-F", "t", "-O", "t.obj"], dict(zip(("t.wh", "t.wi", "t.w"), streams)))
        want = "" if rc == 0 else severe6
        if r.rc == rc and re.fullmatch(want, r.out) and r.err == "":
            return []
        return [f"exit {r.rc} {r.out[:200]!r} {r.err[:200]!r}, model {rc}"]

    return run_cases("trees", cases, check, args.jobs)


# --- a full disk ------------------------------------------------------------------------

def walk_disk(args, _streams):
    """The object written under a file-size limit (writes past it fail as on a
    full disk): at every limit below the object's size the run ends with
    message 33 and leaves neither the object nor a spill file; at the size and
    above it succeeds. Units of 1, 300 and 2,500 functions (the last passes
    the object writer's buffer, so its spill file is written and copied)."""
    import resource
    programs = [(["plain"], 1), (["plain", "info"] * 150, 61), (["plain"] * 2500, 2039)]
    if args.slice:
        programs = [(["plain"], 1)]
    disk_full = "Severe error: YMR4032 The disk is full.\n"
    info = "Information: YMR4017 Division by a constant zero; the division is left for run time.\n"
    total = 0
    found = 0
    start = time.time()
    for kinds, step in programs:
        d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
        streams = assemble(program(kinds), d, "t")
        shutil.rmtree(d)
        files = dict(zip(("t.wh", "t.wi", "t.w"), streams))

        def limited(limit):
            def pre():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
            try:
                for name, blob in files.items():
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(blob)
                p = subprocess.run([KQ, "-F", "t", "-O", "t.obj"], cwd=d, env=dict(os.environ, TMP=d),
                                   capture_output=True, preexec_fn=pre, timeout=60)
                left = sorted(set(os.listdir(d)) - set(files))
                if "t.obj" in left:
                    sizes[limit] = os.path.getsize(os.path.join(d, "t.obj"))
                return p.returncode, p.stdout.decode("latin-1").replace(info, ""), p.stderr.decode("latin-1"), left
            finally:
                shutil.rmtree(d, ignore_errors=True)

        sizes = {}
        rc, out, err, left = limited(resource.RLIM_INFINITY)
        if rc != 0 or left != ["t.obj"]:
            print(f"disk: the unit of {len(kinds)} functions does not compile: {rc} {out!r} {err!r}")
            return 1
        size = sizes[resource.RLIM_INFINITY]
        limits = sorted(set(range(0, size, step)) | {size - 1, size, size + 1})
        if args.slice:
            limits = [0, size // 2, size - 1, size]

        def check(limit):
            rc, out, err, left = limited(limit)
            if limit >= size:
                ok = rc == 0 and out == "" and err == "" and left == ["t.obj"]
            else:
                ok = rc == 16 and out == disk_full and err == "" and left == []
            return [] if ok else [f"{len(kinds)} functions, limit {limit} of {size}: exit {rc} {out!r} {err!r} {left}"]

        found += run_cases(f"disk ({len(kinds)} functions, object {size} bytes)", limits, check, args.jobs)
        total += len(limits)
    print(f"disk: {total} limits in all, {time.time() - start:.1f} s")
    return found


# --- file handles -----------------------------------------------------------------------

def walk_handles(args, streams):
    """KQ under a small limit of open files. A soft limit is raised by the
    open's retry, so the run succeeds from 4 handles on (three standard ones
    and one for the first stream); a hard limit cannot be raised: below the
    three streams and the object (7 handles) the run fails, and as the
    message file cannot be opened either, only the service's complaint
    appears, on standard error, with exit code 16."""
    import resource
    cases = [("soft", n) for n in range(4, 11)] + [("hard", n) for n in range(4, 11)]
    if args.slice:
        cases = [("soft", 4), ("hard", 5)]
    files = dict(zip(("t.wh", "t.wi", "t.w"), streams))

    def check(case):
        kind, n = case

        def pre():
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (n, hard if kind == "soft" else n))
        d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
        try:
            for name, blob in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(blob)
            p = subprocess.run([KQ, "-F", "t", "-O", "t.obj"], cwd=d, env=dict(os.environ, TMP=d),
                               capture_output=True, preexec_fn=pre, timeout=60, close_fds=True)
            rc, out, err = p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        finally:
            shutil.rmtree(d, ignore_errors=True)
        if kind == "soft" or n >= 7:
            ok = rc == 0 and out == "" and err == ""
        else:
            ok = rc == 16 and out == "" and err == "ErrSet: Cannot access the message file. \r\n"
        return [] if ok else [f"exit {rc} {out!r} {err!r}"]

    return run_cases("handles", cases, check, args.jobs)


# --- the trap report ------------------------------------------------------------------

def walk_trap(args, streams):
    """KQ held in the open of its first stream (a FIFO without a writer), then
    signalled: a termination signal prints its text on standard error, a fault
    the one-line report naming the file of the last of -S and -E given; both
    end with 16."""
    orders = [[], ["-S", "a.c"], ["-E", "b.msg"], ["-S", "a.c", "-E", "b.msg"], ["-E", "b.msg", "-S", "a.c"]]
    signals = ["TERM", "INT", "SEGV", "ILL", "FPE"]
    cases = [(o, sig) for o in orders for sig in signals]
    if args.slice:
        cases = [(orders[3], "TERM"), (orders[4], "SEGV")]

    def check(case):
        words, sig = case
        d = tempfile.mkdtemp(prefix="kqw_", dir=SCRATCH)
        try:
            os.mkfifo(os.path.join(d, "t.wh"))
            for name, blob in zip(("t.wi", "t.w"), streams[1:]):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(blob)
            env = dict(os.environ, TMP=d)
            p = subprocess.Popen([KQ, "-F", "t"] + words, cwd=d, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            # The open blocks until a writer comes; give KQ time to get there.
            time.sleep(1.0)
            p.send_signal(getattr(signal, "SIG" + sig))
            try:
                out, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                return ["hang"]
            out, err = out.decode("latin-1"), err.decode("latin-1")
        finally:
            shutil.rmtree(d, ignore_errors=True)
        named = [words[i + 1] for i in range(0, len(words), 2) if words[i] in ("-S", "-E")]
        file_name = named[-1] if named else "(N/A)"
        if sig in ("TERM", "INT"):
            want_out, want_err = "", "Term signal exception received and executed\r\n"
        else:
            number = "C0000005" if sig == "SEGV" else "[0-9A-F]+"
            want_out = rf"Exception #{number}:[0-9A-F]+ occured in file {re.escape(file_name)}, function \(N/A\)\.\n"
            want_err = ""
        if p.returncode == 16 and re.fullmatch(want_out, out) and err == want_err:
            return []
        return [f"exit {p.returncode} {out!r} {err!r}, model 16 {want_out!r} {want_err!r}"]

    return run_cases("trap", cases, check, args.jobs)


# --- the frame ----------------------------------------------------------------------

def run_cases(name, cases, check, jobs):
    start = time.time()
    found = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for case, problems in zip(cases, pool.map(check, cases)):
            if problems:
                found.append((case, problems))
    took = time.time() - start
    print(f"{name}: {len(cases)} cases, {len(found)} differences, {took:.1f} s")
    for case, problems in found[:20]:
        print(f"  {case}: {'; '.join(problems)}")
    if len(found) > 20:
        print(f"  ... {len(found) - 20} more")
    sys.stdout.flush()
    return len(found)


WALKS = {"cli": walk_cli, "limits": walk_limits, "tmp": walk_tmp, "messages": walk_messages, "cut": walk_cut,
         "trap": walk_trap, "memory": walk_memory, "trees": walk_trees, "disk": walk_disk,
         "handles": walk_handles}


def main():
    global KQ, ILASM, SCRATCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--kq", required=True)
    parser.add_argument("--ilasm", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--slice", action="store_true")
    parser.add_argument("--walk", nargs="*", default=list(WALKS))
    args = parser.parse_args()
    KQ, ILASM = os.path.abspath(args.kq), os.path.abspath(args.ilasm)
    SCRATCH = tempfile.mkdtemp(prefix="kqdriverwalk_")
    try:
        streams = assemble(program(["plain"]), SCRATCH, "base")
        for n in ("base.wh", "base.wi", "base.w"):
            os.remove(os.path.join(SCRATCH, n))
        start = time.time()
        differences = sum(WALKS[w](args, streams) for w in args.walk)
        print(f"driver walk: {differences} differences, {time.time() - start:.1f} s")
        return 1 if differences else 0
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
