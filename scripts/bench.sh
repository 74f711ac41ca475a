#!/bin/bash
# Benchmark of httpd against lighttpd, nginx and mini-httpd on loopback, all serving
# the same files with logging off. Builds multibin Release (dynamic and static),
# prints the table and writes it to docs/benchmarks.md.
#
#   scripts/bench.sh            (make bench)
#   N=20000 STREAMS=4 BIG_SECONDS=5 REPS=3 scripts/bench.sh
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
N=${N:-20000}
STREAMS=${STREAMS:-4}
BIG_SECONDS=${BIG_SECONDS:-5}
REPS=${REPS:-3}
out_md=${OUT:-docs/benchmarks.md}

scripts/deps.sh bench

name=bench
. scripts/bench-common.sh
bench_build
bench_workdir

# The same files for every server, readable by the unprivileged workers.
head -c 1024 /dev/urandom >"$www/1k.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$www/100m.bin"
chmod 755 "$work" "$www"
chmod 644 "$www"/*

# wrk_close PATH: requests/s with Connection: close over N responses. wrk itself
# only runs for a fixed time, so each thread ends the whole run (os.exit) once it
# has seen its share of the N responses, and the run is timed from outside.
wrk_close() {
	local threads=4
	cat >"$work/limit.lua" <<-EOF
		local seen = 0
		local limit = math.floor($N / $threads)
		function response(status, headers, body)
		    seen = seen + 1
		    if seen >= limit then os.exit(0) end
		end
	EOF
	local t0 t1
	t0=$(date +%s%N)
	wrk -t "$threads" -c 32 -d 120s -H "Connection: close" -s "$work/limit.lua" \
		"http://127.0.0.1:$port$1" >/dev/null 2>&1 || true
	t1=$(date +%s%N)
	awk -v n="$N" -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f\n", n / (ns / 1e9) }'
}

# big_rate: MB/s over STREAMS parallel streams of the 100 MiB file.
big_rate() {
	local t
	t=$(wrk -t "$STREAMS" -c "$STREAMS" -d "${BIG_SECONDS}s" -H "Connection: close" \
		"http://127.0.0.1:$port/100m.bin" 2>&1 | awk '/^Transfer\/sec/ {print $2}')
	# wrk prints e.g. 2.51GB; convert to MB/s (10^6 bytes).
	echo "$t" | awk '{ v = $1 + 0; u = $1; gsub(/[0-9.]/, "", u);
		f = (u == "GB") ? 1073741824 : (u == "MB") ? 1048576 : (u == "KB") ? 1024 : 1;
		printf "%.0f\n", v * f / 1e6 }'
}

# Resident memory (kB) of the listening process and of one connection process,
# and the listening process's number of mappings.
memory_of_ours() {
	local pid=$1 rss_listen maps rss_conn child
	rss_listen=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
	maps=$(wc -l <"/proc/$pid/maps")
	exec 3<>"/dev/tcp/127.0.0.1/$port"
	child=""
	for _ in $(seq 100); do
		child=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | awk '{print $1}')
		[ -n "$child" ] && break
		sleep 0.02
	done
	sleep 0.1
	rss_conn=$(awk '/^VmRSS/ {print $2}' "/proc/$child/status")
	exec 3>&-
	echo "$rss_listen $rss_conn $maps"
}

servers="httpd httpd-static lighttpd nginx mini-httpd"
declare -A port_of pid_of mem_of
for s in $servers; do
	start "$s" /1k.bin
	port_of[$s]=$port
	pid_of[$s]=$server_pid
done
for s in httpd httpd-static; do
	port=${port_of[$s]}
	mem_of[$s]=$(memory_of_ours "${pid_of[$s]}")
done

# The servers take turns, REPS rounds, so that a busy moment of the machine does
# not fall on one server only; each figure is the median of its rounds.
runs=$work/runs
: >"$runs"
for rep in $(seq "$REPS"); do
	for s in $servers; do
		echo "bench: $s, round $rep of $REPS" >&2
		port=${port_of[$s]}
		line="$s $(ab_run 1 /1k.bin) $(ab_run 32 /1k.bin) $(wrk_close /1k.bin) $(big_rate)"
		echo "$line $(ab_run 32 /missing | cut -d' ' -f1)" >>"$runs"
	done
done
results=$work/results
: >"$results"
for s in $servers; do
	med=$(awk -v s="$s" '$1 == s' "$runs" | python3 -c '
import statistics, sys
rows = [l.split()[1:] for l in sys.stdin]
fmt = ["%.0f", "%.3f", "%.3f", "%.0f", "%.3f", "%.3f", "%.0f", "%.0f", "%.0f"]
print(" ".join(f % statistics.median(float(r[i]) for r in rows) for i, f in enumerate(fmt)))')
	echo "$s $med ${mem_of[$s]:-- - -}" >>"$results"
done

size_dyn=$(strip -o "$work/m" build/bench/multibin && stat -c %s "$work/m")
size_static=$(strip -o "$work/m" build/bench-static/multibin && stat -c %s "$work/m")
machine=$(machine_text)

versions() {
	echo "- lighttpd: $(dpkg-query -W -f='${Version}' lighttpd)"
	echo "- nginx: $(dpkg-query -W -f='${Version}' nginx-light 2>/dev/null || dpkg-query -W -f='${Version}' nginx)"
	echo "- mini-httpd: $(dpkg-query -W -f='${Version}' mini-httpd)"
	echo "- ab: $(dpkg-query -W -f='${Version}' apache2-utils), wrk: $(dpkg-query -W -f='${Version}' wrk)"
}

# The table, with our ratio (dynamic build) to each peer on every line.
render() {
	ratio_table "$results" \
		"ab -c1 req/s|ab -c1 mean ms|ab -c1 p99 ms|ab -c32 req/s|ab -c32 mean ms|ab -c32 p99 ms|wrk close req/s|100 MiB MB/s|404 ab -c32 req/s" \
		"1 0 0 1 0 0 1 1 1" 3
}

table=$(render)
mkdir -p "$(dirname "$out_md")"
# scripts/bench-telnet.sh keeps its own section at the end of the same file.
telnet_section=$(sed -n '/^## Telnet server/,$p' "$out_md" 2>/dev/null || true)
mem_dyn=$(awk '$1 == "httpd" {print $11, $12, $13}' "$results")
mem_static=$(awk '$1 == "httpd-static" {print $11, $12, $13}' "$results")
{
	echo "# Benchmarks"
	echo
	echo "Produced by \`make bench\` (scripts/bench.sh) on $(date -u +%Y-%m-%d)."
	echo
	echo "Machine: $machine. Client and servers share it, over loopback."
	echo
	echo "Every server serves the same files with logging off: a 1 KiB file with"
	echo "\`ab -n $N -c 1\` and \`-c 32\` (requests/s, mean and 99th-percentile latency in ms),"
	echo "the same file with \`wrk -t 4 -c 32\` sending \`Connection: close\`, timed over $N"
	echo "responses (the run ends when the first thread has its quarter), a 100 MiB file over"
	echo "$STREAMS parallel \`wrk\` streams (MB/s), and a"
	echo "404 with \`ab -c 32\`. The servers take turns for $REPS rounds and every figure is the"
	echo "median of its rounds. \`httpd\` is multibin's web server (Release, dynamically"
	echo "linked); \`httpd-static\` the same built with \`make STATIC=1\`. The ratio columns give"
	echo "ours (dynamic) against each peer, above 1 meaning ours is better (more requests or"
	echo "bytes per second, less latency). nginx runs its default worker count (one per CPU);"
	echo "lighttpd is single-process; httpd and mini-httpd fork one process per connection."
	echo "The mean latency is ab's time per request (concurrency over rate, so at \`-c 32\` it"
	echo "includes the client's own queueing); its percentiles time each connection alone,"
	echo "which is why the 99th percentile at \`-c 32\` can be below the mean."
	echo "The machine may be shared with other work, so figures move by some tens of percent"
	echo "between runs; the rounds and medians damp that but do not remove it."
	echo
	echo "$table"
	echo
	echo "| multibin | dynamic | static |"
	echo "|---|---:|---:|"
	echo "| stripped size (bytes) | $size_dyn | $size_static |"
	echo "| resident memory of the listening process (kB) | $(echo "$mem_dyn" | cut -d' ' -f1) | $(echo "$mem_static" | cut -d' ' -f1) |"
	echo "| resident memory of one connection process (kB) | $(echo "$mem_dyn" | cut -d' ' -f2) | $(echo "$mem_static" | cut -d' ' -f2) |"
	echo "| memory mappings of the listening process | $(echo "$mem_dyn" | cut -d' ' -f3) | $(echo "$mem_static" | cut -d' ' -f3) |"
	echo
	echo "Peers (Debian packages):"
	echo
	versions
	if [ -n "$telnet_section" ]; then
		echo
		echo "$telnet_section"
	fi
} >"$out_md"
cat "$out_md"
