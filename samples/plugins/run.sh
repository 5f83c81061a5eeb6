#!/usr/bin/env bash
# The compile plug-in QVRNYCX2 through the project host's stand-in plughost:
# OPTIONS with the defaults, then TARGET on a small tree (INCLUDE=include).
set -u
here="$SAMPLES"
root="$here/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/plugins/host/tests/make_project.py" "$root/platform/prf/tests/prf_format.py" \
  "$here/sample.project" "$work/sample.prj" || exit 1
cd "$here/tree" || exit 1
INCLUDE=include LIBPATH="$BIN/../lib" HELP="$here/help" "$BIN/plughost" "$work/sample.prj" "$here/sample.script"
echo "plughost exit code: $?"
