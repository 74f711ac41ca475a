#!/bin/bash
# Benchmark of httpd against the floor server (scripts/bench-floor.c: accept, fork, read,
# sendfile, the least a fork-per-connection server can do) and lighttpd, nginx and
# mini-httpd on loopback, all serving the same files with logging off. Builds
# multibin Release and the floor (dynamic and static), prints the tables and writes
# them to docs/benchmarks.md.
#
#   scripts/bench.sh            (make bench)
#   N=20000 N1=10000 STREAMS=4 BIG_SECONDS=5 REPS=5 COUNT_N=500 scripts/bench.sh
#   REPS=1 N=5000 scripts/bench.sh        (a quick look)
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
N=${N:-20000}
N1=${N1:-$((N / 2))}
STREAMS=${STREAMS:-4}
BIG_SECONDS=${BIG_SECONDS:-5}
REPS=${REPS:-5}
COUNT_N=${COUNT_N:-500}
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
# and the listening process's number of mappings (for the forking servers).
memory_of() {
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

servers="httpd httpd-static floor floor-static httpd-locale lighttpd nginx mini-httpd"
forking="httpd httpd-static floor floor-static httpd-locale"
declare -A port_of pid_of mem_of count_of
for s in $servers; do
	start "$s" /1k.bin
	port_of[$s]=$port
	pid_of[$s]=$server_pid
done
for s in $forking; do
	port=${port_of[$s]}
	mem_of[$s]=$(memory_of "${pid_of[$s]}")
done
# System calls, page faults and CPU time per request, counted (not timed), for the
# 1 KiB file and the 404.
for s in $forking; do
	echo "bench: counting $s" >&2
	port=${port_of[$s]}
	count_of[$s]="$(per_request "${pid_of[$s]}" /1k.bin "$s") $(per_request "${pid_of[$s]}" /missing "$s-404")"
done

# One round's figures for the server on $port.
measure_files() {
	echo "$(ab_run 1 /1k.bin "" "$N1") $(ab_run 32 /1k.bin) $(wrk_close /1k.bin) $(big_rate)" \
		"$(ab_run 32 /missing | cut -d' ' -f1)"
}
rounds "$REPS" measure_files
results=$work/results
: >"$results"
for s in $servers; do
	echo "$s $(medians "$s" %.0f %.3f %.3f %.0f %.3f %.3f %.0f %.0f %.0f) ${mem_of[$s]:-- - -}" >>"$results"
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

# The table, with the ratios that matter: ours against the floor (dynamic to
# dynamic, static to static) and ours (dynamic) against each peer.
render() {
	ratio_table "$results" \
		"ab -c1 req/s|ab -c1 mean ms|ab -c1 p99 ms|ab -c32 req/s|ab -c32 mean ms|ab -c32 p99 ms|wrk close req/s|100 MiB MB/s|404 ab -c32 req/s" \
		"1 0 0 1 0 0 1 1 1" 6 "httpd:floor:ours/floor httpd-static:floor-static:static/floor-static"
}

# Counted figures per request for the forking servers: system calls, page faults
# and CPU time (listening and connection processes together).
render_counts() {
	echo "| per request |$(for s in $forking; do printf ' %s |' "$s"; done)"
	echo "|---|$(for s in $forking; do printf -- '---:|'; done)"
	local labels=("1 KiB file: system calls" "1 KiB file: page faults" "1 KiB file: CPU µs"
		"404: system calls" "404: page faults" "404: CPU µs")
	for i in 0 1 2 3 4 5; do
		printf '| %s |' "${labels[$i]}"
		for s in $forking; do
			printf ' %s |' "$(echo "${count_of[$s]}" | cut -d' ' -f$((i + 1)))"
		done
		echo
	done
}

table=$(render)
counts=$(render_counts)
calls=$(strace_per_request httpd floor httpd-404 floor-404)
mkdir -p "$(dirname "$out_md")"
# The hand-written part of the document, from its "## Analysis" heading up to the
# telnet benchmark's section, is kept; so is that section (scripts/bench-telnet.sh
# writes it at the end of the same file).
notes=""
telnet_section=""
if [ -f "$out_md" ]; then
	notes=$(awk '/^## Telnet server/ { exit } /^## Analysis/ { on = 1 } on' "$out_md")
	telnet_section=$(sed -n '/^## Telnet server/,$p' "$out_md")
fi
mem_col() { for s in $forking; do printf ' %s |' "$(echo "${mem_of[$s]}" | cut -d' ' -f"$1")"; done; }
{
	echo "# Benchmarks"
	echo
	echo "Produced by \`make bench\` (scripts/bench.sh) on $(date -u +%Y-%m-%d)."
	echo
	echo "Machine: $machine. Client and servers share it, over loopback."
	echo
	echo "Every server serves the same files with logging off: a 1 KiB file with"
	echo "\`ab -n $N1 -c 1\` and \`ab -n $N -c 32\` (requests/s, mean and 99th-percentile latency in ms),"
	echo "the same file with \`wrk -t 4 -c 32\` sending \`Connection: close\`, timed over $N"
	echo "responses (the run ends when the first thread has its quarter), a 100 MiB file over"
	echo "$STREAMS parallel \`wrk\` streams (MB/s), and a"
	echo "404 with \`ab -c 32\`. The servers take turns for $REPS rounds and every figure is the"
	echo "median of its rounds. \`httpd\` is multibin's web server (Release, dynamically"
	echo "linked); \`httpd-static\` the same built with \`make STATIC=1\`. \`floor\` is the"
	echo "benchmark's own minimal fork-per-connection server (\`scripts/bench-floor.c\`: accept, fork,"
	echo "one read, the path, one fixed header block and \`sendfile\`; no parsing, rules,"
	echo "time limit or half-close), dynamically and statically linked: the limit of the"
	echo "design. Every server starts with \`PATH\` alone in its environment, as the"
	echo "appliance's init starts it; \`httpd-locale\` is the dynamic httpd started with"
	echo "\`LANG=${BENCH_LOCALE:-C.UTF-8}\` as well, which makes the listening process map the"
	echo "locale's files (multibin takes its locale from the environment)."
	echo "The ratio columns give ours against the floor (dynamic against dynamic,"
	echo "static against static) and ours (dynamic) against each peer, above 1 meaning ours"
	echo "is better (more requests or bytes per second, less latency). nginx runs its default"
	echo "worker count (one per CPU); lighttpd is single-process; httpd, the floor and"
	echo "mini-httpd fork one process per connection."
	echo "The mean latency is ab's time per request (concurrency over rate, so at \`-c 32\` it"
	echo "includes the client's own queueing); its percentiles time each connection alone,"
	echo "which is why the 99th percentile at \`-c 32\` can be below the mean."
	echo "The machine may be shared with other work, so figures move by some tens of percent"
	echo "between runs; the rounds and medians damp that but do not remove it."
	echo
	echo "$table"
	echo
	echo "## Cost per request"
	echo
	echo "Counted over $COUNT_N requests with \`ab -c 1\`, for the listening process and every"
	echo "connection process together: system calls with \`strace -c -f\` (the final"
	echo "\`exit_group\` is not counted), page faults and CPU time with"
	echo "\`perf stat -e page-faults,task-clock\` in a run of its own (\"-\" where the tool"
	echo "cannot run here). Counts do not depend on the machine's load; the CPU time does,"
	echo "somewhat."
	echo
	echo "$counts"
	echo
	echo "System calls per request by name (dynamic builds):"
	echo
	echo "$calls"
	echo
	echo "| process |$(for s in $forking; do printf ' %s |' "$s"; done)"
	echo "|---|$(for s in $forking; do printf -- '---:|'; done)"
	echo "| resident memory of the listening process (kB) |$(mem_col 1)"
	echo "| resident memory of one connection process (kB) |$(mem_col 2)"
	echo "| memory mappings of the listening process |$(mem_col 3)"
	echo
	echo "Stripped size of multibin: $size_dyn bytes dynamic, $size_static bytes static."
	echo
	echo "Peers (Debian packages):"
	echo
	versions
	if [ -n "$notes" ]; then
		echo
		echo "$notes"
	fi
	if [ -n "$telnet_section" ]; then
		echo
		echo "$telnet_section"
	fi
} >"$out_md"
cat "$out_md"
