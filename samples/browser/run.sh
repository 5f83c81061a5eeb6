# The browser's back half on a sample unit: tvlgen writes a .tvl file from its
# text form, then tvlrun consults the rule file, loads the .tvl into pd_ facts
# and answers the queries the browser's windows ask.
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
