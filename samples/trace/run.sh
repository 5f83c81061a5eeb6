# The trace recorder on a sample program: lxgen writes SAMPLE.EXE and the DLL
# it imports, then KSYLVO traces it unattended (SYLVO=GO) with its run
# windows, while the window system's script player answers the Profile
# Directory dialog of a fresh profile directory. The summary of the trace
# comes from the trace file; then vorndaleq reads a recorded trace.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(cd "$SAMPLES/../.." && pwd)
"$BIN/lxgen" "$SAMPLES/sample.desc" "$work" > /dev/null || { echo "lxgen failed"; exit 0; }
mkdir -p "$work/profile"
cat > "$work/ksylvo.script" <<SCRIPT
# The product information at start-up: OK.
dialog 700
  dismiss 1
end
# A fresh profile directory: the Profile Directory dialog asks where the
# private profile goes.
dialog 900
  text 901 $work/profile/sylvo.ini
  post 902
end
SCRIPT
echo "\$ SYLVO=GO OS2_PM_SCRIPT=ksylvo.script ksylvo SAMPLE.EXE alpha \"beta gamma\""
(cd "$work" && LIBPATH="$work" OS2_PROFILE_DIR="$work/profile" HELP="$BIN" \
   TOOLSET_DEVICES="\$SYLVO=$BIN/QVRNSYLV.SYS" SYLVO=GO OS2_PM_SCRIPT="$work/ksylvo.script" \
   timeout 120 "$BIN/ksylvo" SAMPLE.EXE alpha "beta gamma")
echo "exit code: $?"
if [ -f "$work/SAMPLE.TRC" ]; then
  echo "SAMPLE.TRC, $(stat -c %s "$work/SAMPLE.TRC") bytes, decoded:"
  python3 "$root/trace/recorder/tests/trc_decode.py" "$work/SAMPLE.TRC" --mask-paths | sed "s|$work|<work>|g; s/^/  /"
fi
echo
# VORNDALE's reading of a trace, as text: vorndaleq loads a recorded trace
# (two threads calling a shared procedure) and builds its call graph as
# VORNDALE does, then prints the call lists, the ticks per procedure, the
# root and levels and the graph window's nodes and arcs; then the same for
# thread 2 alone, and one load that must fail.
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
le() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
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
