#!/bin/sh
# Starts the appliance on this machine from the build folder given as $1.
set -eu
build=${1:-build}
"$build/multibin"
"$build/multibin" --help httpd || true
