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

# The program VORNDALE itself on the same trace, under the script player:
# the script saves the main window as PNG and closes it.
work=$(mktemp -d)
cp threads.trc "$work/"
cd "$work"
mkdir -p profile
echo "\$ OS2_PM_SCRIPT=vorndale.script vorndale threads.trc"
OS2_PROFILE_DIR="$work/profile" HELP="$BIN" OS2_PM_SCRIPT="$SAMPLES/vorndale.script" \
  timeout 120 "$BIN/vorndale" threads.trc
echo "exit code: $?"
[ -f graph.png ] && echo "graph.png: the main window, $(stat -c %s graph.png) bytes"
cd / && rm -rf "$work"
