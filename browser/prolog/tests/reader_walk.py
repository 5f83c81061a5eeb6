#!/usr/bin/env python3
"""Bounded-exhaustive walk of the engine's reader beside a model of its rules.

Every text made of up to --length pieces from a token-class alphabet (atoms
plain, quoted, symbolic and solo, variables, integers at the ends of the
32-bit range, strings, punctuation, every operator token, characters that
start no token, the full stop), joined with no layout, a blank, a line feed
or a comment, every pair of operators of the operator table in each of
their prefix/infix forms, and the bounds (99 and 100 arguments, 100 and 101
variable names, names of 9999 and 10000 characters), is written to a file followed by a line "s.". One
plrun process per text (plrun -e) reads the file with read/1 twice and
prints each term in a canonical form (reader_walk.pl), or the error code,
message and culprit. The model below reads the same file by the rules of
the reader: the tokenizer, the fixed grammar level by level, the recovery
skip to the next full stop with the line buffer as culprit, and read/1's
drop of the rest of the line. Any difference is printed with its text.

  reader_walk.py --plrun PATH [--length N] [--jobs J] [--slice K/M]

Exit status 0 when every text agrees, 1 on a difference.
"""
import argparse
import itertools
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
CANON = os.path.join(HERE, "reader_walk.pl")

# ---------------------------------------------------------------------------
# The model's tokenizer

LETTERS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
DIGITS = set("0123456789")
SINGLE = {"(": "OpenParen", ")": "CloseParen", "[": "OpenBracket", "]": "CloseBracket",
          "|": "Bar", ",": "Comma", ";": "Semicolon", ".": "Period", "*": "Asterisk",
          "/": "Slash", "+": "Plus", "<": "LT", "^": "Hat"}
KEYWORDS = {"is": "Is", "mod": "Mod", "mode": "Mode"}
INT_MAX = 2**31 - 1


class EndOfInput(Exception):
    pass


class SyntaxFault(Exception):
    def __init__(self, code):
        Exception.__init__(self)
        self.code = code


class Stream:
    """A byte stream with the reader's line buffer; prev is the last line
    that held text."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.line = ""
        self.prev = ""
        self.appended = False
        self.bad = False
        self.in_clause = False

    def get(self):
        if self.bad or self.pos >= len(self.data):
            self.bad = True
            raise EndOfInput()
        c = self.data[self.pos]
        self.pos += 1
        self.appended = c != "\n"
        if c == "\n":
            if self.line:
                self.prev = self.line
            self.line = ""
        else:
            self.line += c
        return c

    def put_back(self):
        # A line feed put back leaves the line buffer cleared.
        self.pos -= 1
        if self.appended and self.line:
            self.line = self.line[:-1]
        self.appended = False

    peek_get = get


def token(s):
    """One token (kind, text) from the stream."""
    c = s.get()
    if c not in " \t\n%":
        s.in_clause = True
    if c in " \t\n":
        while True:
            d = s.peek_get()
            if d not in " \t\n":
                s.put_back()
                break
        return ("WhiteSpace", "")
    if c == "%":
        while s.get() != "\n":
            pass
        return ("WhiteSpace", "")
    if c == "!":
        return ("QUOTED_ATOM", "!")
    if c in "'\"":
        text = ""
        while True:
            d = s.get()
            if d == c:
                break
            text += d
        return ("QUOTED_ATOM" if c == "'" else "CHAR_LIST", text)
    if c in SINGLE:
        return (SINGLE[c], c)
    if c == "-":
        d = s.peek_get()
        if d == ">":
            return ("Arrow", "->")
        if d is not None:
            s.put_back()
        return ("Minus", "-")
    if c == ":":
        if s.get() == "-":
            return ("Imply", ":-")
        raise SyntaxFault(1)
    if c == "\\":
        if s.get() == "+":
            return ("Deny", "\\+")
        raise SyntaxFault(1)
    if c == "=":
        d = s.peek_get()
        if d == ".":
            if s.get() == ".":
                return ("Univ", "=..")
            raise SyntaxFault(1)
        if d == ":":
            if s.get() == "=":
                return ("EQ", "=:=")
            raise SyntaxFault(1)
        if d == "\\":
            if s.get() == "=":
                return ("NE", "=\\=")
            raise SyntaxFault(1)
        if d == "<":
            return ("LE", "=<")
        if d is not None:
            s.put_back()
        return ("Equal", "=")
    if c == ">":
        d = s.peek_get()
        if d == "=":
            return ("GE", ">=")
        if d is not None:
            s.put_back()
        return ("GT", ">")

    def name(text, more):
        while True:
            d = s.peek_get()
            if d is None:
                return text
            if d not in more:
                s.put_back()
                return text
            text += d

    if c == "_":
        text = name(c, LETTERS | DIGITS)
        return ("ANONYM", text) if text == "_" else ("VARIABLE", text)
    if c in LETTERS and c.isupper():
        return ("VARIABLE", name(c, LETTERS | DIGITS | {"_"}))
    if c in DIGITS:
        return ("INTEGER", name(c, DIGITS))
    if c in LETTERS:
        text = name(c, LETTERS | DIGITS | {"_"})
        return (KEYWORDS.get(text, "ATOM"), text)
    raise SyntaxFault(1)


# ---------------------------------------------------------------------------
# The model's parser: terms are ("atom", t), ("int", n), ("var", k),
# ("comp", name, [args]).

COMPARISONS = {"Equal": "=", "Is": "is", "Univ": "=..", "EQ": "=:=", "NE": "=\\=", "LT": "<",
               "GT": ">", "LE": "=<", "GE": ">="}
ENDS_BARE_SIGN = {"CloseParen", "Comma", "CloseBracket", "Bar", "Period"}


class Parser:
    def __init__(self, s):
        self.s = s
        self.names = []
        self.anon = 0
        self.next()

    def raw(self):
        self.tok = token(self.s)

    def next(self):
        self.raw()
        while self.tok[0] == "WhiteSpace":
            self.raw()

    def expect(self, kind):
        if self.tok[0] != kind:
            raise SyntaxFault(2)
        self.next()

    def clause(self):
        t = self.l1200()
        if self.tok[0] != "Period":
            raise SyntaxFault(2)
        return t

    def l1200(self):
        if self.tok[0] == "Imply":
            self.raw()
            if self.tok[0] == "OpenParen":
                self.next()
                t = self.l1200()
                self.expect("CloseParen")
                return ("comp", ":-", [t])
            if self.tok[0] == "WhiteSpace":
                self.next()
            return ("comp", ":-", [self.l1150()])
        left = self.l1150()
        if self.tok[0] == "Imply":
            self.next()
            return ("comp", ":-", [left, self.l1150()])
        return left

    def l1150(self):
        if self.tok[0] == "Mode":
            self.next()
            return ("comp", "mode", [self.l1100()])
        return self.l1100()

    def right(self, sub, kind, name, own):
        left = sub()
        if self.tok[0] == kind:
            self.next()
            return ("comp", name, [left, own()])
        return left

    def l1100(self):
        return self.right(self.l1050, "Semicolon", ";", self.l1100)

    def l1050(self):
        return self.right(self.l1000, "Arrow", "->", self.l1050)

    def l1000(self):
        return self.right(self.l900, "Comma", ",", self.l1000)

    def l900(self):
        if self.tok[0] == "Deny":
            self.next()
            return ("comp", "\\+", [self.l900()])
        left = self.l500()
        if self.tok[0] in COMPARISONS:
            name = COMPARISONS[self.tok[0]]
            self.next()
            return ("comp", name, [left, self.l500()])
        return left

    def l500(self):
        if self.tok[0] in ("Plus", "Minus"):
            sign = self.tok[1]
            # A "-" followed at once by digits is a negative integer.
            s = self.s
            if sign == "-" and s.pos < len(s.data) and s.data[s.pos] in DIGITS:
                self.raw()
                left = self.int_primary("-" + self.tok[1])
                left = self.l200_rest(left)
                left = self.l300_rest(left)
                left = self.l400_rest(left)
                return self.l500_rest(left)
            self.next()
            if self.tok[0] in ENDS_BARE_SIGN:
                return ("atom", sign)
            return ("comp", sign, [self.l400()])
        return self.l500_rest(self.l400())

    def l500_rest(self, left):
        while self.tok[0] in ("Plus", "Minus"):
            op = self.tok[1]
            self.next()
            left = ("comp", op, [left, self.l400()])
        return left

    def l400(self):
        return self.l400_rest(self.l300())

    def l400_rest(self, left):
        while self.tok[0] in ("Asterisk", "Slash"):
            op = self.tok[1]
            self.next()
            left = ("comp", op, [left, self.l300()])
        return left

    def l300(self):
        return self.l300_rest(self.l200())

    def l300_rest(self, left):
        if self.tok[0] == "Mod":
            self.next()
            return ("comp", "mod", [left, self.l200()])
        return left

    def l200(self):
        return self.l200_rest(self.primary())

    def l200_rest(self, left):
        if self.tok[0] == "Hat":
            self.next()
            return ("comp", "^", [left, self.primary()])
        return left

    def int_primary(self, text):
        n = int(text)
        if n > INT_MAX or n < -INT_MAX - 1:
            raise SyntaxFault(2)
        self.next()
        return ("int", n)

    def primary(self):
        kind, text = self.tok
        if kind in ("ATOM", "QUOTED_ATOM"):
            self.raw()
            if self.tok[0] == "OpenParen":
                self.next()
                args = [self.l900()]
                while self.tok[0] == "Comma":
                    self.next()
                    if len(args) == 99:
                        raise SyntaxFault(2)
                    args.append(self.l900())
                self.expect("CloseParen")
                return ("comp", text, args)
            if self.tok[0] == "WhiteSpace":
                self.next()
            return ("atom", text)
        if kind == "INTEGER":
            return self.int_primary(text)
        if kind == "ANONYM":
            self.next()
            self.anon += 1
            return ("anon", self.anon)
        if kind == "CHAR_LIST":
            self.next()
            t = ("atom", "[]")
            for ch in reversed(text):
                t = ("comp", ".", [("int", ord(ch)), t])
            return t
        if kind == "OpenBracket":
            self.next()
            if self.tok[0] == "CloseBracket":
                self.next()
                return ("atom", "[]")
            items = [self.l900()]
            while self.tok[0] == "Comma":
                self.next()
                items.append(self.l900())
            tail = ("atom", "[]")
            if self.tok[0] == "Bar":
                self.next()
                tail = self.l900()
            self.expect("CloseBracket")
            for e in reversed(items):
                tail = ("comp", ".", [e, tail])
            return tail
        if kind == "OpenParen":
            self.next()
            t = self.l1200()
            self.expect("CloseParen")
            return t
        if kind == "VARIABLE":
            if len(text) >= 10000:
                raise SyntaxFault(2)
            if text not in self.names:
                if len(self.names) == 100:
                    raise SyntaxFault(2)
                self.names.append(text)
            self.next()
            return ("var", text)
        raise SyntaxFault(2)


def read_term(s):
    """("term", t) | ("eof",) | ("error", code, culprit)."""
    if s.bad:
        return ("eof",)
    s.line = ""
    s.in_clause = False
    try:
        return ("term", Parser(s).clause())
    except SyntaxFault as f:
        code = f.code
    except EndOfInput:
        # The input ending inside a clause is a syntax error.
        if not s.in_clause:
            return ("eof",)
        code = 2
    # Skip to the next full stop; the line buffer is the culprit, or when
    # the input ends in the skip the line of the error as far as it was read.
    on_error_line = s.line != ""
    error_line = "" if on_error_line else s.prev
    try:
        while True:
            c = s.get()
            if c == ".":
                return ("error", code, s.line)
            if c == "\n" and on_error_line:
                error_line = s.prev
                on_error_line = False
    except EndOfInput:
        return ("error", code, s.line if on_error_line else error_line)


def quoted(name):
    """write/1 quotes the atoms that are operator tokens of their own."""
    return "'%s'" % name if name in KEYWORDS else name


def canon(t, seen):
    """The canonical form reader_walk.pl prints."""
    if t[0] in ("var", "anon"):
        key = t
        if key not in seen:
            seen[key] = len(seen)
        return "_%d" % seen[key]
    if t[0] == "int":
        return "#%d" % t[1]
    if t[0] == "atom":
        return "<%s>" % quoted(t[1])
    return "<%s>(%s)" % (quoted(t[1]), ",".join(canon(a, seen) for a in t[2]))


MESSAGES = {1: "<scan error>", 2: "<parse error>"}


def model_output(data):
    """What plrun prints for the goal reading the file twice with read/1."""
    s = Stream(data)
    lines = []
    for _ in range(2):
        r = read_term(s)
        if r[0] == "error":
            lines += ["error %d" % r[1], MESSAGES[r[1]], r[2]]
            return lines, 1
        if r[0] == "eof":
            lines.append("<end_of_file>")
            continue
        lines.append(canon(r[1], {}))
        # read/1 drops the rest of the line after a term.
        while s.pos < len(s.data):
            c = s.data[s.pos]
            s.pos += 1
            if c == "\n":
                break
    return lines + ["true", "yes 1"], 0


# ---------------------------------------------------------------------------
# The enumeration

PIECES = [
    # atoms plain, quoted, symbolic and solo
    "a", "b_1", "'b c'", "'%'", "'is'", "!", "[]", "is", "mod", "mode",
    # variables
    "X", "Ab_c", "_", "_A", "_Abc_d",
    # integers
    "0", "2147483647", "2147483648", "-2147483648", "-2147483649", "-1",
    # strings, unterminated quotes
    '"ab"', '""', "'x", '"x',
    # punctuation
    "(", ")", "[", "]", ",", "|", "{", "}",
    # operators
    ":-", "mode", ";", "->", "\\+", "=", "=..", "=:=", "=\\=", "<", ">", "=<", ">=",
    "+", "-", "*", "/", "^", "==", "\\=",
    # characters that start no token, incomplete symbols
    "?", ":", "\\", "=.", "=:", "=\\", "\r", "\x80",
    # the full stop
    ".",
]
# The alphabet of the three-piece texts: one of each token class.
PIECES3 = ["a", "'b c'", "!", "X", "_", "1", "2147483648", '"ab"', "(", ")", "[", "]", ",", "|",
           ":-", ";", "=", "is", "+", "-", "*", "mod", "^", "?", "."]
LAYOUTS = ["", " ", "\n", "%c\n", "\t"]
INFIX = [":-", ";", "->", ",", "=", "is", "=..", "=:=", "=\\=", "<", ">", "=<", ">=", "+", "-",
         "*", "/", "mod", "^"]
PREFIX = [":-", "mode", "\\+", "+", "-"]


def texts(length):
    seen = set()
    for n in range(1, length + 1):
        for seq in itertools.product(PIECES if n <= 2 else PIECES3, repeat=n):
            # no layout, blanks, and for two pieces every layout at every position
            joins = [("",) * (n - 1), (" ",) * (n - 1)]
            if n <= 2:
                joins = itertools.product(LAYOUTS, repeat=n - 1)
            for join in joins:
                for lead in ([""] if n > 1 else LAYOUTS):
                    body = lead + seq[0] + "".join(j + p for j, p in zip(join, seq[1:]))
                    for end in (" .", ""):
                        t = body + end
                        if t not in seen:
                            seen.add(t)
                            yield t
    # operator pairs: every infix pair, prefix before infix and infix before prefix
    for o1 in INFIX:
        for o2 in INFIX:
            for sp in (" ", ""):
                yield "a %s b%s%s c ." % (o1, sp, o2)
                yield "(a %s b) %s c ." % (o1, o2)
                yield "a %s (b %s c) ." % (o1, o2)
    # the bounds: arguments, variable names and their length
    for n in (99, 100):
        yield "f(%s) ." % ",".join(["a"] * n)
    for n in (100, 101):
        yield "p(f(%s), g(%s)) ." % (",".join("V%d" % i for i in range(50)),
                                   ",".join("V%d" % i for i in range(50, n)))
    for n in (9999, 10000):
        yield "V" * n + " ."
    for p in PREFIX:
        for o in INFIX:
            yield "%s a %s b ." % (p, o)
            yield "%s(a) %s b ." % (p, o)
            yield "a %s %s b ." % (o, p)
            yield "%s %s ." % (p, o)
        for q in PREFIX:
            yield "%s %s a ." % (p, q)


def run_chunk(plrun, root, chunk):
    goals = []
    for i, (n, text) in enumerate(chunk):
        path = os.path.join(root, "c%d" % n)
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(text + "\ns.\n")
        goals.append("see('%s'), r, r, seen" % path)
    p = subprocess.run([plrun, "-c", CANON, "-e", "5"], input=("\n".join(goals) + "\n").encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    outs, cur = [], []
    for line in p.stdout.decode("latin-1").split("\n"):
        if line.startswith("%%end"):
            outs.append((cur, line))
            cur = []
        else:
            cur.append(line)
    for n, text in chunk:
        os.remove(os.path.join(root, "c%d" % n))
    return outs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plrun", required=True)
    ap.add_argument("--length", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--slice", default="1/1", help="K/M: every M-th text from the K-th")
    args = ap.parse_args()
    k, m = (int(x) for x in args.slice.split("/"))
    start = time.time()
    cases = [t for i, t in enumerate(texts(args.length)) if i % m == k - 1]
    chunks = [list(enumerate(cases))[i:i + 500] for i in range(0, len(cases), 500)]
    differences = 0
    with tempfile.TemporaryDirectory(prefix="reader-walk-") as root:
        with ThreadPoolExecutor(args.jobs) as pool:
            for chunk, outs in zip(chunks, pool.map(lambda c: run_chunk(args.plrun, root, c), chunks)):
                if len(outs) != len(chunk):
                    print("plrun ended early: %d of %d" % (len(outs), len(chunk)))
                    differences += 1
                    continue
                for (n, text), (lines, end) in zip(chunk, outs):
                    want, status = model_output(text + "\ns.\n")
                    want_end = "%%%%end exit %d" % status
                    if lines != want or end != want_end:
                        differences += 1
                        if differences <= 60:
                            print("difference: %r\n  engine: %r %s\n  model:  %r %s"
                                  % (text, lines, end, want, want_end))
    print("reader walk: %d texts, %d differences, %.1f s" % (len(cases), differences, time.time() - start))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
