#!/usr/bin/env python3
"""Walk of the browser's command line (ktvlq with KTVLQ_OPTIONS) against a model.

The model reads argv as the browser's command line is described: options
chosen by their second character ('-' always, '/' when the second character
is an option letter and no file of that name exists), the /B, /X and /S
lists split at ';' with their empty-list and 100-entry messages, the fact
switches and their one examined character, the /Fv texts, the verbosity,
'?' alone, the browser files with their 100-file limit; then every entry of
the files, /X, /B and /S lists (in that order) completed: '\\' on the
current drive, drive letters through the drives' directories, '.' and '..'
against the current directory, '.' and '..' components folded, '/' written,
entries longer than the platform's 260 refused.

The walk runs in a scratch directory mapped as drive D: (current directory
its "src"), with every argument of each value class alone, every ordered pair
of a subset and every triple of a smaller one, and the list limits reached
in each way; it compares the record read and the messages shown (id, and
the text where it names the argument).

  command_line_walk.py --ktvlq PATH [--small] [--jobs J]

Prints the number of command lines, the time and each difference (at most
--show). Exit status 0 when nothing differs, 1 otherwise.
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

LIMIT = 100
MAX_PATH = 260
LIST_MESSAGES = {"b": (29872, 29772), "x": (29873, 29773), "s": (29874, 29776)}
SCOPES = ("all", "none", "global", "member+global")


def is_sep(c):
    return c in "\\/"


def fold(path):
    """'.' components dropped, '..' removing the one before (never above the
    first), separators written '/', no trailing one."""
    if not path:
        return path
    prefix, pos = "", 0
    if len(path) >= 2 and path[1] == ":" and path[0].isalpha():
        prefix, pos = path[:2], 2
    if pos < len(path) and is_sep(path[pos]):
        prefix += "/"
        pos += 1
    parts = []
    for part in path[pos:].replace("\\", "/").split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
        else:
            parts.append(part)
    out = prefix + "/".join(parts)
    return out or "."


class Env:
    """Drive D: is the scratch directory; its current directory is src."""

    def __init__(self, root):
        self.root = root
        self.cwd = os.path.join(root, "src")

    def drive_full(self, path):
        letter, rest = path[0].upper(), path[2:]
        if letter != "D":
            return None
        if rest[:1] in ("\\", "/"):
            full = self.root + "/" + rest[1:]
        else:
            full = self.cwd + "/" + rest
        return fold(full)

    def absolutize(self, path):
        if path.startswith("\\"):
            path = "D:" + path
        if len(path) >= 2 and path[1] == ":" and path[0].isalpha():
            full = self.drive_full(path)
            if full is not None:
                path = full
        first = path
        for i, c in enumerate(path):
            if is_sep(c):
                first = path[:i]
                break
        if first == "." or first.startswith(".."):
            path = self.cwd + "/" + path
        return fold(path)


def model(args, env):
    rec = {"scope": "(null)", "d": "+", "e": "+", "m": "+", "v": 0, "help": 0,
           "B": [], "X": [], "S": [], "F": []}
    boxes = []
    lists = {"b": "B", "x": "X", "s": "S"}
    for arg in args:
        option = arg.startswith("-") or (len(arg) >= 2 and arg[0] == "/" and arg[1].lower() in "bxsfv"
                                         and not os.path.lexists(arg))
        if option:
            second = arg[1].lower() if len(arg) > 1 else ""
            if second and second in lists:
                entries = rec[lists[second]]
                empty_msg, limit_msg = LIST_MESSAGES[second]
                if len(entries) >= LIMIT:
                    boxes.append((limit_msg, None))
                    continue
                text = arg[2:]
                if not text:
                    boxes.append((empty_msg, None))
                    continue
                pieces = text.split(";")
                if text.endswith(";"):
                    pieces.pop()
                for piece in pieces:
                    if len(entries) >= LIMIT:
                        boxes.append((limit_msg, None))
                        break
                    entries.append(piece)
            elif second == "f":
                third = arg[2].lower() if len(arg) > 2 else ""
                if third and third in "dem":
                    if len(arg) == 3:
                        rec[third] = "+"
                    elif arg[3] in "+-":
                        rec[third] = arg[3]
                    else:
                        boxes.append((28679, "An invalid parameter for the F%s option was specified.  "
                                      "Valid parameters are [+|-]." % third))
                elif third == "v":
                    text = arg[3:].lower() or "all"
                    if text in SCOPES:
                        rec["scope"] = text
                    else:
                        boxes.append((28678, None))
                else:
                    boxes.append((28676, None))
            elif second == "v":
                level = arg[2] if len(arg) > 2 else "0"
                if level in "012":
                    rec["v"] = int(level)
                else:
                    boxes.append((28677, None))
            else:
                boxes.append((28672, "An invalid option %s has been specified." % arg))
        elif arg == "?":
            rec["help"] = 1
        elif len(rec["F"]) >= LIMIT:
            boxes.append((29777, None))
        else:
            rec["F"].append(arg)
    for name in ("F", "X", "B", "S"):
        kept = []
        for entry in rec[name]:
            entry = env.absolutize(entry)
            if len(entry) + 1 > MAX_PATH:
                boxes.append((29778, None))
            else:
                kept.append(entry)
        rec[name] = kept
    lines = ["scope " + rec["scope"], "switches d%s e%s m%s 4+ 5+" % (rec["d"], rec["e"], rec["m"]),
             "verbosity %d" % rec["v"], "help %d" % rec["help"]]
    for name in ("B", "X", "S", "F"):
        lines += ["%s %s" % (name, e) for e in rec[name]]
    lines.append("count %d" % len(rec["F"]))
    return lines, boxes


# ---------------------------------------------------------------------------
# Value classes

LONG = "l" * 262
LIST_VALUES = ["", "a", "a;b", "a;;b", "a;", ";", "./a", "../a", "a/./b/../c", "\\h", "D:\\inc", "D:x",
               "D:.", "E:\\y", "..", ".", "Dir/Sub", LONG]
SWITCH_VALUES = ["", "+", "-", "X", "+x", "-+"]
SCOPE_VALUES = ["", "all", "NONE", "Global", "member+global", "MEMBER+GLOBAL", "members", "al", "all "]
FILE_VALUES = ["?", "?x", "a.tvl", "A.TVL", "./a.tvl", "../a.tvl", "..x.tvl", "a/../../b.tvl", "/abs/./f.tvl",
               "\\h.tvl", "D:f.tvl", "D:\\f.tvl", "D:..\\f.tvl", "E:f.tvl", "/bin", "/q", "/", "*.tvl", LONG]


def singles():
    out = []
    for prefix in ("/b", "-B", "/X", "-x", "/S", "-s"):
        out += [prefix + v for v in LIST_VALUES]
    for prefix in ("/F", "-f"):
        for third in ("d", "E", "m"):
            out += [prefix + third + v for v in SWITCH_VALUES]
        out += [prefix + "v" + v for v in SCOPE_VALUES] + [prefix + "V" + "all", prefix + "q", prefix]
    out += ["/V" + v for v in ("", "0", "1", "2", "3", "1x", "20")] + ["-v1", "-V2"]
    out += ["-", "-?", "-q", "-Q", "/Q"] + FILE_VALUES
    return out


PAIR_SET = ["/Ba;b", "/B", "-x;", "/S..", "/Fd-", "/FdX", "/Fe", "/Fm+", "/Fvnone", "/Fvmembers", "/Fv",
            "/Fq", "/V2", "/V3", "/V", "-?", "?", "a.tvl", "../a.tvl", "D:f.tvl", "\\h.tvl", "/q", LONG,
            "/B" + LONG]
TRIPLE_SET = ["/Bx", "/B", "/Fd-", "/Fdq", "/Fvglobal", "/Fvx", "/V1", "/V9", "?", "b.tvl"]


def limit_cases():
    """The 100-entry lists reached by files, by separate options, inside one
    option and by an option whose list is already full."""
    cases = []
    files = ["f%d.tvl" % i for i in range(101)]
    cases += [files[:100], files[:101], files[:101] + ["?", "/V1"]]
    for letter in "bxs":
        many = ";".join("d%d" % i for i in range(99))
        cases += [["/" + letter + many, "/" + letter + "p;q;r", "/V2"],
                  ["/" + letter + ";".join("d%d" % i for i in range(100)), "/" + letter + "z", "/" + letter],
                  ["/" + letter + ";".join("d%d" % i for i in range(102))],
                  ["/" + letter + "d%d" % i for i in range(101)]]
    return cases


def command_lines(small):
    s = singles()
    cases = [[a] for a in s] + [[]]
    pairs = PAIR_SET[:6] if small else PAIR_SET
    cases += [list(p) for p in itertools.product(pairs, repeat=2)]
    if not small:
        cases += [list(t) for t in itertools.product(TRIPLE_SET, repeat=3)]
    cases += limit_cases()
    return cases


# ---------------------------------------------------------------------------
# Running


def parse_boxes(err):
    boxes = []
    for line in err.splitlines():
        if line.startswith("box "):
            head, _, text = line[4:].partition(": ")
            boxes.append((int(head), text))
    return boxes


def split_output(text, head):
    """The lines after each "HEAD N" line, by N."""
    parts, current = {}, None
    for line in text.splitlines():
        if line.startswith(head + " "):
            current = int(line[len(head) + 1:])
            parts[current] = []
        elif current is not None:
            parts[current].append(line)
    return parts


def run_chunk(args, env_vars, env, chunk):
    """The command lines of the chunk through one ktvlq process; returns
    [(case, problems)]."""
    text = "".join("\x1f".join(case) + "\n" for case in chunk)
    done = subprocess.run([args.ktvlq], cwd=env.cwd, env=env_vars, input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=args.timeout)
    outs = split_output(done.stdout.decode("utf-8", "replace"), "line")
    errs = split_output(done.stderr.decode("utf-8", "replace"), "box line")
    found = []
    for n, case in enumerate(chunk, 1):
        want_lines, want_boxes = model(case, env)
        if n not in outs:
            found.append((case, ["no answer (exit code %d): %s" % (done.returncode,
                                                                  done.stderr.decode("utf-8", "replace")[-300:])]))
            break
        got_lines = outs[n]
        got_boxes = parse_boxes("\n".join(errs.get(n, [])))
        problems = []
        if got_lines != want_lines:
            problems.append("record: ktvlq %r\n        model %r" % (got_lines, want_lines))
        same = len(got_boxes) == len(want_boxes) and all(
            g[0] == w[0] and (w[1] is None or g[1] == w[1]) for g, w in zip(got_boxes, want_boxes))
        if not same:
            problems.append("boxes: ktvlq %r\n       model %r" % (got_boxes, want_boxes))
        if problems:
            found.append((case, problems))
    if done.returncode != 0:
        found.append((chunk[-1], ["exit code %d" % done.returncode]))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ktvlq", required=True)
    ap.add_argument("--small", action="store_true", help="singles, fewer pairs, no triples (the CTest slice)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--show", type=int, default=10)
    args = ap.parse_args()

    started = time.time()
    root = os.path.realpath(tempfile.mkdtemp(prefix="cmdline_walk."))
    try:
        os.mkdir(os.path.join(root, "src"))
        env = Env(root)
        env_vars = dict(os.environ)
        env_vars = {k: v for k, v in env_vars.items() if not k.startswith("TOOLSET_DRIVE_")}
        env_vars["TOOLSET_DRIVE_D"] = root
        env_vars["KTVLQ_OPTIONS"] = "stdin"
        env_vars["TOOLSET_SESSION"] = "cmdlinewalk.%d" % os.getpid()
        cases = command_lines(args.small)
        size = max(1, (len(cases) + args.jobs - 1) // args.jobs)
        chunks = [cases[i:i + size] for i in range(0, len(cases), size)]
        found = []
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for diffs in pool.map(lambda c: run_chunk(args, env_vars, env, c), chunks):
                found += diffs
        print("command line walk: %d command lines in %.1f s, %d differ"
              % (len(cases), time.time() - started, len(found)))
        for case, problems in found[:args.show]:
            shown = [a if len(a) < 40 else a[:20] + "...(%d)" % len(a) for a in case]
            print("  %r\n    %s" % (shown, "\n    ".join(p.replace(root, "ROOT") for p in problems)))
        return 1 if found else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
