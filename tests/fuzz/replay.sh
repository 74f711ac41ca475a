#!/bin/sh
# Runs a fuzz target once over every file of its seed corpus.
#   replay.sh TARGET CORPUS_DIR
set -eu
target=$1
# Absolute names: a target may change its working directory.
corpus=$(cd "$2" && pwd)
set -- "$corpus"/*
[ -e "$1" ] || { echo "replay.sh: no seeds in $corpus" >&2; exit 1; }
exec "$target" -rss_limit_mb=4096 "$@"
