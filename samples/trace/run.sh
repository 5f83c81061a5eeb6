# VORNDALE's reading of a trace, as text: vorndaleq loads a recorded trace
# (two threads calling a shared procedure) and builds its call graph as
# VORNDALE does, then prints the call lists, the ticks per procedure, the
# root and levels and the graph window's nodes and arcs; then the same for
# thread 2 alone, and one load that must fail.
set -u
root=$(cd "$SAMPLES/../.." && pwd)
cd "$root/trace/recorder/tests/traces"
run() {
  echo "\$ vorndaleq $*"
  "$BIN/vorndaleq" "$@"
  echo "exit code: $?"
}
run threads.trc
run threads.trc --threads 2 --callees worker
run missing.trc 2>&1
