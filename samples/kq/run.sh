#!/usr/bin/env bash
# KQ on the bundled intermediate-language streams (hello.wh, hello.wi,
# hello.w) and on a function in IL text, showing the object modules it
# writes, then on command lines it must refuse. Shows each run's messages
# and exit code; a failing kq never fails `make run`.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  echo "\$ kq $*"
  (cd "$work" && TMP="$SAMPLES" "$BIN/kq" "$@" 2>&1)
  echo "exit code: $?"
}

# The object module KQ wrote: one line per record, its type, name and size.
show_object() {
  echo "\$ records of $1"
  python3 - "$work/$1" <<'PY'
import sys
names = {0x80: "THEADR", 0x88: "COMENT", 0x8A: "MODEND", 0x8B: "MODEND32", 0x8C: "EXTDEF",
         0x91: "PUBDEF32", 0x95: "LINNUM32", 0x96: "LNAMES", 0x99: "SEGDEF32", 0x9A: "GRPDEF",
         0x9D: "FIXUPP32", 0xA1: "LEDATA32", 0xA3: "LIDATA32", 0xB0: "COMDEF", 0xC3: "COMDAT32"}
try:
    blob = open(sys.argv[1], "rb").read()
except OSError as e:
    print(f"  (no object: {e.strerror})")
    sys.exit(0)
pos = 0
while pos + 3 <= len(blob):
    rtype, length = blob[pos], int.from_bytes(blob[pos + 1:pos + 3], "little")
    body = blob[pos + 3:pos + 2 + length]
    text = body[:24].hex(" ") + (" ..." if len(body) > 24 else "")
    print(f"  {rtype:02X} {names.get(rtype, '?'):9} {length - 1:5}  {text}")
    pos += 3 + length
PY
}

run -F hello -S hello.c -O hello.obj
show_object hello.obj
# A function from IL text (ilasm): its code record and fix-ups, the public
# variable's data record, the communal.
echo "\$ ilasm sums.il sums"
"$BIN/ilasm" "$SAMPLES/sums.il" "$work/sums" 2>&1
(cd "$work" && TMP="$work" "$BIN/kq" -F sums -S sums.c -O sums.obj 2>&1)
echo "exit code: $?"
show_object sums.obj
run hello.wh hello.wi hello.w -I 2
run -F hello -Q
run hello.wh hello.wi
run hello.wh missing.wi hello.w
run -E missing.msg -F hello -F again
exit 0
