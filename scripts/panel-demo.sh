#!/bin/sh
# Puts a greeting on the simulated front panel with panelecho and shows the panel:
# the picture on standard output, an SVG image beside the state file.
#
#   scripts/panel-demo.sh BUILD_DIR
set -eu
build=${1:-build}
src=$(cd "$(dirname "$0")/.." && pwd)
out=$build/panel
if [ ! -e "$out/liblcdsim.so" ]; then
	echo "panel-demo.sh: no display simulator in $out (build with the tests on)" >&2
	exit 1
fi
rm -f "$out/panel.state" "$out/panel.trace"
LCDSIM_STATE=$out/panel.state LCDSIM_TRACE=$out/panel.trace \
	LD_PRELOAD=$out/liblcdsim.so \
	"$build/panelecho" "Hello from the" "front panel!" "$(date -u +%H:%M) UTC" \
	"$(printf '\356\200\207\356\200\207\356\200\207\356\200\206') ready"
python3 "$src/tests/panel/sim/lcdview.py" "$out/panel.state" --svg "$out/panel.svg"
echo "panel picture: $out/panel.svg"
