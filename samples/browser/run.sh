# The browser's back half on a sample unit: tvlgen writes a .tvl file from its
# text form, then tvlrun consults the rule file, loads the .tvl into pd_ facts
# and answers the queries the browser's windows ask. Then the browser itself,
# ktvl, runs headless while the window system's script player plays a user's
# path through its windows (user_path.script).
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$(cd "$SAMPLES/../.." && pwd)
"$BIN/tvlgen" "$SAMPLES/shapes.txt" "$work/shapes.tvl" || { echo "tvlgen failed"; exit 0; }
cd "$work"
run() {
  echo "\$ tvlrun $*"
  "$BIN/tvlrun" -c "$root/browser/ktvldbq.pro" "$@"
  echo "exit code: $?"
}
run -l shapes.tvl \
    -g "pd_class(ID, Name, _)" \
    -g "pd_class(C, 'Shape', _), class_direct_derived_classes(C, ID, Name, Q, Kind)" \
    -g "pd_class(C, 'Circle', _), class_members(C, ID, Name, Q, Kind, Mode, BaseAccess, Access)" \
    -g "object(ID, Q, function)"

echo "\$ OS2_PM_SCRIPT=user_path.script ktvl shapes.tvl"
mkdir -p profile
OS2_PROFILE_DIR="$work/profile" HELP="$BIN" OS2_PM_SCRIPT="$SAMPLES/user_path.script" \
  timeout 120 "$BIN/ktvl" shapes.tvl
echo "exit code: $?"
if [ -f classes.txt ]; then
  echo "classes.txt, as the List window saved it:"
  tr -d '\r' < classes.txt | sed 's/^/  /'
fi
[ -f list.png ] && echo "list.png: the List window, $(stat -c %s list.png) bytes"
