#!/bin/bash
# Runs every fuzz target of a fuzz build for a while and prints, per target, the
# executions, the time and the findings (crash, leak, time-out and memory reports).
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS] [PARALLEL] [TARGET...]
#
# Each target grows a working corpus in BUILD_DIR/work/NAME from the seeds in
# tests/fuzz/corpus/NAME; reports go to BUILD_DIR/findings/NAME. At most PARALLEL
# (default 4, never more than 6) targets run at once, in the order given; the next
# starts as soon as one ends. With FUZZ_RUNS set in the environment a target also
# stops after that many executions. The table also goes to BUILD_DIR/fuzz-summary.txt.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
parallel=${3:-4}
shift $(($# < 3 ? $# : 3))
[ "$parallel" -le 6 ] || parallel=6
src=$(cd "$(dirname "$0")/.." && pwd)

targets="$*"
if [ -z "$targets" ]; then
	for t in "$build"/fuzz/fuzz_*; do
		targets="$targets ${t##*/fuzz_}"
	done
fi

run_one() {
	name=$1
	work=$build/work/$name
	found=$build/findings/$name
	mkdir -p "$work" "$found"
	# The working directory is the findings folder: a target's own files land there.
	runs=${FUZZ_RUNS:+-runs=$FUZZ_RUNS}
	(cd "$found" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" $runs -timeout=25 \
		-rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
		-artifact_prefix="$found/" "$work" "$src/tests/fuzz/corpus/$name" \
		> "$build/logs/$name.log" 2>&1) || echo "fuzz.sh: exit status $?" >> "$build/logs/$name.log"
}

mkdir -p "$build/logs"
running=0
for name in $targets; do
	if [ $running -ge "$parallel" ]; then
		wait -n || true
		running=$((running - 1))
	fi
	run_one "$name" &
	running=$((running + 1))
done
wait

summary=$build/fuzz-summary.txt
{
	printf '%-12s %14s %8s %10s %9s\n' target executions seconds exec/s findings
	for name in $targets; do
		log=$build/logs/$name.log
		execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
		secs=$(sed -n 's/^stat::total_time_in_seconds\?: *//p;s/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
		rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
		reports=$(find "$build/findings/$name" -maxdepth 1 -type f \
			\( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
		printf '%-12s %14s %8s %10s %9s\n' "$name" "${execs:-?}" "${secs:-?}" "${rate:-?}" "$reports"
	done
} > "$summary"
cat "$summary"
if grep -q 'ERROR: \|deadly signal\|^fuzz.sh: exit status' "$build"/logs/*.log; then
	echo "fuzz.sh: findings reported; see $build/logs and $build/findings" >&2
	exit 1
fi
