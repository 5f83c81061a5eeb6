#!/usr/bin/env bash
# KQ on the bundled intermediate-language streams (hello.wh, hello.wi,
# hello.w), then on command lines it must refuse. Shows each run's messages
# and exit code; a failing kq never fails `make run`.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  echo "\$ kq $*"
  (cd "$work" && TMP="$SAMPLES" "$BIN/kq" "$@" 2>&1)
  echo "exit code: $?"
}

run -F hello -S hello.c -O hello.obj
run hello.wh hello.wi hello.w -I 2
run -F hello -Q
run hello.wh hello.wi
run hello.wh missing.wi hello.w
run -E missing.msg -F hello -F again
exit 0
