#!/bin/bash
# Benchmark of httpd against lighttpd, nginx and mini-httpd on loopback, all serving
# the same files with logging off. Builds multibin Release (dynamic and static),
# prints the table and writes it to docs/benchmarks.md.
#
#   scripts/bench.sh            (make bench)
#   N=20000 STREAMS=4 scripts/bench.sh
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
N=${N:-20000}
STREAMS=${STREAMS:-4}
BIG_SECONDS=${BIG_SECONDS:-10}
out_md=${OUT:-docs/benchmarks.md}

scripts/deps.sh bench

echo "bench: building Release" >&2
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
cmake -S . -B build/bench-static -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF -DMB_STATIC=ON >/dev/null
cmake --build build/bench-static -j "$(nproc)" >/dev/null

work=$(mktemp -d /tmp/httpd-bench.XXXXXX)
pids=()
cleanup() {
	for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

# The same files for every server, readable by the unprivileged workers.
www=$work/www
mkdir -p "$www"
head -c 1024 /dev/urandom >"$www/1k.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$www/100m.bin"
chmod 755 "$work" "$www"
chmod 644 "$www"/*

free_port() {
	python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_listen() {
	for _ in $(seq 200); do
		curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin" && return 0
		sleep 0.05
	done
	echo "bench: nothing listens on port $1" >&2
	return 1
}

# start NAME: starts one server on a free port; sets port.
start() {
	port=$(free_port)
	case $1 in
	httpd | httpd-static)
		local build=build/bench
		[ "$1" = httpd-static ] && build=build/bench-static
		"$build/httpd" -f -p "127.0.0.1:$port" -h "$www" -c /dev/null &
		;;
	lighttpd)
		cat >"$work/lighttpd.conf" <<-EOF
			server.document-root = "$www"
			server.bind = "127.0.0.1"
			server.port = $port
			server.errorlog = "/dev/null"
			server.pid-file = "$work/lighttpd.pid"
			server.username = "nobody"
			server.groupname = "nogroup"
			server.max-fds = 16384
		EOF
		lighttpd -D -f "$work/lighttpd.conf" &
		;;
	nginx)
		mkdir -p "$work/nginx"
		cat >"$work/nginx.conf" <<-EOF
			daemon off;
			worker_processes auto;
			pid $work/nginx.pid;
			error_log /dev/null crit;
			events { worker_connections 4096; }
			http {
			    access_log off;
			    sendfile on;
			    client_body_temp_path $work/nginx;
			    proxy_temp_path $work/nginx;
			    fastcgi_temp_path $work/nginx;
			    uwsgi_temp_path $work/nginx;
			    scgi_temp_path $work/nginx;
			    server { listen 127.0.0.1:$port; root $www; }
			}
		EOF
		nginx -c "$work/nginx.conf" -e /dev/null &
		;;
	mini-httpd)
		mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -l /dev/null &
		;;
	esac
	pids+=($!)
	server_pid=$!
	wait_listen "$port"
}

stop() {
	kill "$server_pid" 2>/dev/null || true
	wait "$server_pid" 2>/dev/null || true
}

# ab_run C PATH: "requests/s mean-ms p99-ms" for N requests at concurrency C.
ab_run() {
	local csv=$work/ab.csv
	local txt
	txt=$(ab -q -n "$N" -c "$1" -e "$csv" "http://127.0.0.1:$port$2" 2>&1)
	local rps mean p99
	rps=$(echo "$txt" | awk '/^Requests per second/ {print $4}')
	mean=$(echo "$txt" | awk '/^Time per request/ && !/across/ {print $4}')
	p99=$(awk -F, '$1 == 99 {print $2}' "$csv")
	echo "$rps $mean $p99"
}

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
results=$work/results
: >"$results"
for s in $servers; do
	echo "bench: $s" >&2
	start "$s"
	mem="- - -"
	case $s in httpd*) mem=$(memory_of_ours "$server_pid") ;; esac
	read -r r1 m1 p1 <<<"$(ab_run 1 /1k.bin)"
	read -r r32 m32 p32 <<<"$(ab_run 32 /1k.bin)"
	wrk1k=$(wrk_close /1k.bin)
	read -r r404 _ _ <<<"$(ab_run 32 /missing)"
	big=$(big_rate)
	echo "$s $r1 $m1 $p1 $r32 $m32 $p32 $wrk1k $big $r404 $mem" >>"$results"
	stop
done

size_dyn=$(strip -o "$work/m" build/bench/multibin && stat -c %s "$work/m")
size_static=$(strip -o "$work/m" build/bench-static/multibin && stat -c %s "$work/m")
cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
machine="$cpu, $(nproc) CPUs, $(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"

versions() {
	echo "- lighttpd: $(dpkg-query -W -f='${Version}' lighttpd)"
	echo "- nginx: $(dpkg-query -W -f='${Version}' nginx-light 2>/dev/null || dpkg-query -W -f='${Version}' nginx)"
	echo "- mini-httpd: $(dpkg-query -W -f='${Version}' mini-httpd)"
	echo "- ab: $(dpkg-query -W -f='${Version}' apache2-utils), wrk: $(dpkg-query -W -f='${Version}' wrk)"
}

# The table, with our ratio (dynamic build) to each peer on every line.
render() {
	awk -v n="$N" -v streams="$STREAMS" '
	{ name[NR] = $1; for (i = 2; i <= NF; i++) v[NR, i] = $i; rows = NR }
	function ratio(i, r, hib) {
		if (v[r, i] + 0 == 0 || v[1, i] + 0 == 0) return "-"
		return sprintf("%.2f", hib ? v[1, i] / v[r, i] : v[r, i] / v[1, i])
	}
	END {
		split("ab -c1 req/s|ab -c1 mean ms|ab -c1 p99 ms|ab -c32 req/s|ab -c32 mean ms|ab -c32 p99 ms|wrk close req/s|100 MiB MB/s|404 ab -c32 req/s", label, "|")
		split("1 0 0 1 0 0 1 1 1", higher, " ")
		printf "| measure |"
		for (r = 1; r <= rows; r++) printf " %s |", name[r]
		for (r = 3; r <= rows; r++) printf " ours/%s |", name[r]
		printf "\n|---|"
		for (r = 1; r <= rows; r++) printf "---:|"
		for (r = 3; r <= rows; r++) printf "---:|"
		printf "\n"
		for (i = 2; i <= 10; i++) {
			printf "| %s |", label[i - 1]
			for (r = 1; r <= rows; r++) printf " %s |", v[r, i]
			for (r = 3; r <= rows; r++) printf " %s |", ratio(i, r, higher[i - 1])
			printf "\n"
		}
	}' "$results"
}

table=$(render)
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
	echo "responses (the run ends when the first thread has its quarter), a 100 MiB file over $STREAMS parallel \`wrk\` streams (MB/s), and a"
	echo "404 with \`ab -c 32\`. \`httpd\` is multibin's web server (Release, dynamically"
	echo "linked); \`httpd-static\` the same built with \`make STATIC=1\`. The ratio columns give"
	echo "ours (dynamic) against each peer, above 1 meaning ours is better (more requests or"
	echo "bytes per second, less latency). nginx runs its default worker count (one per CPU);"
	echo "lighttpd is single-process; httpd and mini-httpd fork one process per connection."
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
} >"$out_md"
cat "$out_md"
