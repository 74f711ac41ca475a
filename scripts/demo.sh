#!/bin/sh
# Starts the appliance on this machine from the build folder given as $1.
set -eu
build=${1:-build}
"$build/multibin"
"$build/multibin" --help httpd || true

# The web server with the example site, until Ctrl-C. Its page /cgi-bin/panel shows
# the picture of the simulated front panel that panel-demo.sh leaves in the build.
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/panel-demo.sh" "$build" || echo "demo: no panel picture" >&2
# Started as root, the server takes an unprivileged identity once its socket is
# bound, so the example scripts never run as root.
identity=""
[ "$(id -u)" -ne 0 ] || identity="-u ${DEMO_USER:-nobody}"
"$build/httpd" -f -p 127.0.0.1:8080 -h "$top/examples/www" -c "$top/examples/www/httpd.conf" $identity &
httpd_pid=$!
trap 'kill $httpd_pid 2>/dev/null' EXIT INT TERM
echo "httpd: http://127.0.0.1:8080/ (Ctrl-C stops)"
wait
