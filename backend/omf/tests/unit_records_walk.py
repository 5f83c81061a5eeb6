#!/usr/bin/env python3
"""Unit records walked against a model of how they become object records.

Every sequence of unit-level records up to a small length (initialised
bytes of the data segment, comment texts, the unit comment set and set
again, exports and imports) goes through `ilasm` and `kq -O`; the object is
read back by omf_reader and compared with a model of the records:

- initialised bytes fill LEDATA32 records of segment 2 of at most 1024
  bytes, packed into buffers of 3098 bytes (a record's header takes 8 bytes
  and its checksum 1); a piece that would pass the record's 1024 bytes or
  the buffer's end starts a new record at the running offset;
- comment texts fill COMENT records of class 0xA4 of at most 255 bytes,
  packed into buffers of 782 bytes (header 5, checksum 1), a longer text cut
  to 255 bytes with a warning (exit code 4);
- the last unit comment wins (a COMENT of class 0xAF with both counted
  strings, none when its first text is empty);
- exports and imports keep the order they came in.

Usage: unit_records_walk.py KQ ILASM [--whole] [--jobs N]
Without --whole a slice runs (every seventh sequence). Prints the number of
sequences, the differences and the time.
"""
import itertools
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import object_e2e_test as e2e  # noqa: E402
import omf_reader  # noqa: E402


def model_data(lengths):
    """(offset, length) of each LEDATA32 record the pieces make."""
    records, end, cursor, count, running = [], 3098, 0, None, 0
    for n in lengths:
        new = count is None or count + n > 1024
        if cursor + n + (9 if new else 0) > end:
            if count is not None:
                cursor += 1  # the current record's checksum
            cursor, end, new = 0, 3098, True
        elif new and count is not None:
            cursor += 1
        if new:
            records.append([running, 0])
            cursor += 8
            count = 0
        cursor += n
        count += n
        running += n
        records[-1][1] += n
    return [tuple(r) for r in records]


def model_texts(lengths):
    """Text lengths of each COMENT A4 record, and whether a text was cut."""
    records, end, cursor, count, cut = [], 782, 0, None, False
    for n in lengths:
        if n > 255:
            n, cut = 255, True
        new = count is None or count + n > 255
        if cursor + n + (6 if new else 0) > end:
            if count is not None:
                cursor += 1
            cursor, end, new = 0, 782, True
        elif new and count is not None:
            cursor += 1
        if new:
            records.append(0)
            cursor += 5
            count = 0
        cursor += n
        count += n
        records[-1] += n
    return records, cut


def piece(n, k):
    return "".join(chr(0x41 + (k * 7 + i) % 26) for i in range(n))


DATA_LENGTHS = [1, 8, 255, 256, 500, 1000, 1016, 1023, 1024]
TEXT_LENGTHS = [1, 100, 200, 254, 255, 256, 300]
COMMENTS = [("a", "b"), ("first", ""), ("", "z"), ("x" * 255, "y" * 255)]


def cases():
    """(description, unit lines, expectations) of every sequence walked."""
    out = []
    for k in range(1, 4):
        for seq in itertools.product(DATA_LENGTHS, repeat=k):
            out.append(("data", list(seq)))
        for seq in itertools.product(TEXT_LENGTHS, repeat=k):
            out.append(("text", list(seq)))
    # Longer runs where a buffer's end, not a record's, starts a record.
    for seq in itertools.product([1, 1016, 1024], repeat=4):
        out.append(("data", list(seq)))
    for seq in itertools.product([1, 254, 255], repeat=6):
        out.append(("text", list(seq)))
    # Data and texts interleaved (two lists that do not meet).
    for seq in itertools.product([("data", 1000), ("text", 200), ("data", 100), ("text", 100)], repeat=3):
        out.append(("mixed", list(seq)))
    # The unit comment set once, twice, three times.
    for k in range(1, 4):
        for seq in itertools.product(COMMENTS, repeat=k):
            out.append(("comment", list(seq)))
    # Exports and imports of up to 22 and 21 entries (the tables grow at 20).
    for ne in (0, 1, 20, 21, 22):
        for ni in (0, 1, 20, 21):
            out.append(("tables", (ne, ni)))
    return out


def unit_of(kind, seq):
    lines = []
    if kind == "data":
        lines = [f'unittext kind=1 text="{piece(n, k)}"' for k, n in enumerate(seq)]
    elif kind == "text":
        lines = [f'unittext kind=0 text="{piece(n, k)}"' for k, n in enumerate(seq)]
    elif kind == "mixed":
        lines = [f'unittext kind={1 if w == "data" else 0} text="{piece(n, k)}"' for k, (w, n) in enumerate(seq)]
    elif kind == "comment":
        lines = [f'comment text1="{a}" text2="{b}"' for a, b in seq]
    else:
        ne, ni = seq
        lines = ['symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="own"',
                 "init esize=4 sym=3 etype=5 value=i32:1",
                 'symbol num=4 size=0 type=14 sc=10 sflags=0x80000000 name="imp"']
        lines += [f'symattr kind=7 num=3 value={i if i % 2 else 0} text="E{i}"' for i in range(ne)]
        lines += [f'import sym=4 ordinal={0 if i % 2 else 100 + i} module="M{i}" entry="{f"N{i}" if i % 2 else ""}"'
                  for i in range(ni)]
    return e2e.unit(*lines)


def expect_rc(kind, seq):
    if kind == "text":
        return 4 if any(n > 255 for n in seq) else 0
    return 0


def check_one(kind, seq):
    """A difference as text, or None."""
    rc = expect_rc(kind, seq)
    with e2e.Scratch() as s:
        try:
            blob, _ = e2e.kq_object(s, unit_of(kind, seq), expect_rc=rc)
        except AssertionError as err:
            return f"kq: {err}"
    m = omf_reader.read(blob, max_contents=1024, allow_unreferenced=True)
    data = [(d["offset"], len(d["bytes"])) for d in m.data if d["segment"] == 2]
    texts = [bytes.fromhex(c["text"]) for c in m.comments if c["class"] == 0xA4]
    if kind in ("data", "mixed"):
        pieces = [(k, n) for k, (w, n) in enumerate(seq) if w == "data"] if kind == "mixed" else list(enumerate(seq))
        want = model_data([n for _, n in pieces])
        whole = "".join(piece(n, k) for k, n in pieces).encode()
        got = data[:len(want)]
        if got != want:
            return f"data records {got}, the model {want}"
        image = bytearray(len(whole))
        for d in m.data:
            if d["segment"] == 2 and d["offset"] < len(whole):
                image[d["offset"]:d["offset"] + len(d["bytes"])] = d["bytes"][:len(whole) - d["offset"]]
        if bytes(image) != whole:
            return "data bytes differ"
    if kind in ("text", "mixed"):
        pieces = [(k, n) for k, (w, n) in enumerate(seq) if w == "text"] if kind == "mixed" else list(enumerate(seq))
        want, _ = model_texts([n for _, n in pieces])
        if [len(t) for t in texts] != want:
            return f"comment texts {[len(t) for t in texts]}, the model {want}"
        if b"".join(texts) != "".join(piece(n, k)[:255] for k, n in pieces).encode():
            return "comment text bytes differ"
    if kind == "comment":
        a, b = seq[-1]
        got = [c for t, c in e2e.records_of(blob) if t == 0x88 and c[:2] == b"\x00\xaf"]
        # Both counted strings (an absent second one counts 0); no record
        # when the first is empty.
        want = [b"\x00\xaf" + bytes([len(a)]) + a.encode() + bytes([len(b)]) + b.encode()] if a else []
        if got != want:
            return f"unit comment {got!r}, the model {want!r}"
    if kind == "tables":
        ne, ni = seq
        if [x["exported"] for x in m.exports] != [f"E{i}" for i in range(ne)]:
            return f"exports {m.exports}"
        if [x.get("entry", x.get("ordinal")) for x in m.imports] != [f"N{i}" if i % 2 else 100 + i for i in range(ni)]:
            return f"imports {m.imports}"
    return None


def main():
    args = sys.argv[1:]
    whole = "--whole" in args
    jobs = 2
    if "--jobs" in args:
        jobs = int(args[args.index("--jobs") + 1])
        del args[args.index("--jobs"):args.index("--jobs") + 2]
    args = [a for a in args if a != "--whole"]
    e2e.KQ, e2e.ILASM = os.path.abspath(args[0]), os.path.abspath(args[1])
    todo = cases()
    if not whole:
        todo = todo[::7]
    start = time.time()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda c: (c, check_one(*c)), todo))
    bad = [(c, r) for c, r in results if r is not None]
    for (kind, seq), r in bad[:20]:
        print(f"DIFFERENCE {kind} {seq}: {r}")
    print(f"unit records walk: {len(todo)} sequences, {len(bad)} differences, {time.time() - start:.1f} s")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
