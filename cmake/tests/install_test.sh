#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed kq
# from another directory, with the build tree out of reach: DPATH and the
# loader's search path cleared, inputs copied elsewhere. The programs must
# find their libraries through their RPATH and their messages in their own
# directory.   usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
fail=0
bad() { echo "FAIL: $*"; fail=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; echo "FAIL: cmake --install"; exit 1; }

# The layout: deliverables and the files they look up are there; test
# programs, test libraries and test message files are not.
for f in bin/kq bin/QVRN1.MSG bin/QVRNC01E.MSG bin/ktvldbq.pro \
         lib/libplatform.so lib/libQVRNCC.so lib/libQVRNFIX.so lib/libqvrnvolm.so; do
  [ -e "$prefix/$f" ] || bad "$f is not installed"
done
for f in bin/tvlrun bin/plrun bin/msgc bin/pmrc bin/ilasm bin/tvlgen bin/kq_trap_child \
         bin/KQTEST.MSG bin/MSGCTEST.MSG bin/QVRNCCTST.MSG; do
  [ -e "$prefix/$f" ] && bad "$f is installed, but serves only the build or the tests"
done
if find "$prefix" -name '*_test' -o -name '*_replay' -o -name '*testkit*' -o -name '*testrig*' | grep -q .; then
  bad "test programs or test libraries are installed: $(cd "$prefix" && find . -name '*_test' -o -name '*_replay' -o -name '*testkit*' -o -name '*testrig*')"
fi

# Every installed program and library finds its libraries relative to itself
# and never in the build tree.
for f in "$prefix"/bin/* "$prefix"/lib/*.so; do
  [ "$(head -c 4 "$f" | tail -c 3)" = ELF ] || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$runpath" in
    *"$build"*|*"$(cd "$build" && pwd)"*) bad "$(basename "$f") keeps the build tree in its RPATH: $runpath" ;;
  esac
  case "$f" in
    */bin/*) [ "$runpath" = '$ORIGIN/../lib' ] || bad "$(basename "$f") RPATH is '$runpath'" ;;
  esac
done

# The installed kq on the sample streams, run from an unrelated directory.
mkdir -p "$scratch/in" "$scratch/elsewhere"
cp "$source"/samples/kq/hello.w* "$scratch/in/"
run_kq() {  # expected-exit-code expected-text args...
  local want=$1 text=$2
  shift 2
  local out code
  out=$(cd "$scratch/elsewhere" &&
        env -i PATH=/usr/bin:/bin HOME="$scratch" TMP="$scratch/in" "$prefix/bin/kq" "$@" 2>&1)
  code=$?
  [ "$code" -eq "$want" ] || bad "kq $*: exit code $code, expected $want; it printed: $out"
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    bad "kq $*: '$text' is not in what it printed: $out"
  fi
}
run_kq 0 "" hello.wh hello.wi hello.w
run_kq 16 "The command line is not valid." hello.wh hello.wi
run_kq 16 "An intermediate-language input stream cannot be opened." hello.wh missing.wi hello.w

[ $fail -eq 0 ] && echo "installed tree runs"
exit $fail
