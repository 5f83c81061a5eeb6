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
# VORNDALE keeps its window position in the private profile whose location
# the trace recorder stores in the user profile (SYLVO/LOC SYLVO INI); a
# user profile holding just that entry (the profile file's own layout).
le() { printf "\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { le $(($1 & 65535)); le $(($1 >> 16)); }
location="$work/SYLVO.INI"
{
  printf 'PRF1'; printf "$(le32 1)"
  printf "$(le 5)"; printf 'SYLVO'; printf "$(le32 1)"
  printf "$(le 13)"; printf 'LOC SYLVO INI'; printf "$(le32 $((${#location} + 1)))"
  printf '%s\0' "$location"
} > profile/OS2.INI
echo "\$ OS2_PM_SCRIPT=vorndale.script vorndale threads.trc"
OS2_PROFILE_DIR="$work/profile" HELP="$BIN" OS2_PM_SCRIPT="$SAMPLES/vorndale.script" \
  timeout 120 "$BIN/vorndale" threads.trc
echo "exit code: $?"
[ -f graph.png ] && echo "graph.png: the main window, $(stat -c %s graph.png) bytes"
cd / && rm -rf "$work"
