#!/bin/bash
# CGI benchmark: one trivial compiled CGI program behind httpd, lighttpd (mod_cgi) and
# mini-httpd on loopback, requests/s with `ab -c 8`. Builds multibin Release (dynamic
# and static), prints the table and writes it to docs/benchmarks-cgi.md.
#
#   scripts/bench-cgi.sh            (make bench runs it after scripts/bench.sh)
#   N=20000 scripts/bench-cgi.sh
set -eu
cd "$(dirname "$0")/.."
N=${N_CGI:-${N:-20000}}
C=8
out_md=${OUT_CGI:-docs/benchmarks-cgi.md}

scripts/deps.sh bench

echo "bench-cgi: building Release" >&2
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
cmake -S . -B build/bench-static -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF -DMB_STATIC=ON >/dev/null
cmake --build build/bench-static -j "$(nproc)" >/dev/null

work=$(mktemp -d /tmp/httpd-bench-cgi.XXXXXX)
pids=()
cleanup() {
	for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

# The CGI program every server runs: a fixed header and a short body, nothing read.
www=$work/www
mkdir -p "$www/cgi-bin"
cat >"$work/hello.c" <<'EOF'
#include <stdio.h>
int main(void)
{
	fputs("Content-type: text/plain\r\n\r\nhello from CGI\n", stdout);
	return 0;
}
EOF
cc -O2 -o "$www/cgi-bin/hello" "$work/hello.c"
chmod 755 "$work" "$www" "$www/cgi-bin" "$www/cgi-bin/hello"
url_path=/cgi-bin/hello

free_port() {
	python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_answer() {
	for _ in $(seq 200); do
		curl -s -f -o /dev/null "http://127.0.0.1:$1$url_path" && return 0
		sleep 0.05
	done
	echo "bench-cgi: no CGI answer on port $1" >&2
	return 1
}

# start NAME: starts one server on a free port; sets port and server_pid.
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
			server.modules = ("mod_cgi")
			server.document-root = "$www"
			server.bind = "127.0.0.1"
			server.port = $port
			server.errorlog = "/dev/null"
			server.pid-file = "$work/lighttpd.pid"
			server.username = "nobody"
			server.groupname = "nogroup"
			server.max-fds = 16384
			\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
		EOF
		lighttpd -D -f "$work/lighttpd.conf" &
		;;
	mini-httpd)
		mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -c 'cgi-bin/*' -l /dev/null &
		;;
	esac
	pids+=($!)
	server_pid=$!
	wait_answer "$port"
}

stop() {
	kill "$server_pid" 2>/dev/null || true
	wait "$server_pid" 2>/dev/null || true
}

# ab_run: "requests/s mean-ms p99-ms failed" for N requests at concurrency C.
ab_run() {
	local csv=$work/ab.csv txt rps mean p99 failed
	txt=$(ab -q -n "$N" -c "$C" -e "$csv" "http://127.0.0.1:$port$url_path" 2>&1)
	rps=$(echo "$txt" | awk '/^Requests per second/ {print $4}')
	mean=$(echo "$txt" | awk '/^Time per request/ && !/across/ {print $4}')
	failed=$(echo "$txt" | awk '/^Failed requests/ {print $3}')
	p99=$(awk -F, '$1 == 99 {print $2}' "$csv")
	echo "$rps $mean $p99 $failed"
}

servers="httpd httpd-static lighttpd mini-httpd"
results=$work/results
: >"$results"
for s in $servers; do
	echo "bench-cgi: $s" >&2
	start "$s"
	ab_run >/dev/null # warm-up
	echo "$s $(ab_run)" >>"$results"
	stop
done

cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
machine="$cpu, $(nproc) CPUs, $(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"

# One line per server, with our ratio (dynamic build) to it in requests/s.
table=$(awk '
	NR == 1 { ours = $2 }
	{ name[NR] = $1; rps[NR] = $2; mean[NR] = $3; p99[NR] = $4; failed[NR] = $5; rows = NR }
	END {
		print "| server | requests/s | mean ms | p99 ms | failed | ours/server |"
		print "|---|---:|---:|---:|---:|---:|"
		for (r = 1; r <= rows; r++)
			printf "| %s | %s | %s | %s | %s | %s |\n", name[r], rps[r], mean[r], p99[r], failed[r],
				(rps[r] + 0 > 0 ? sprintf("%.2f", ours / rps[r]) : "-")
	}' "$results")

{
	echo "# CGI benchmark"
	echo
	echo "Produced by \`make bench\` (scripts/bench-cgi.sh) on $(date -u +%Y-%m-%d)."
	echo
	echo "Machine: $machine. Client and servers share it, over loopback."
	echo
	echo "Every server runs the same trivial compiled CGI program (it writes a"
	echo "Content-type line, an empty line and a 15-byte body, and reads nothing) for"
	echo "\`ab -n $N -c $C\` requests after a warm-up run of the same size, logging off."
	echo "\`httpd\` is multibin's web server (Release, dynamically linked), \`httpd-static\`"
	echo "the same built with \`make STATIC=1\`; lighttpd runs the program through"
	echo "mod_cgi, mini-httpd through its CGI pattern \`cgi-bin/*\`. The last column is"
	echo "ours (dynamic) against each server, above 1 meaning ours answers more requests"
	echo "per second."
	echo
	echo "$table"
	echo
	echo "Peers (Debian packages):"
	echo
	echo "- lighttpd: $(dpkg-query -W -f='${Version}' lighttpd)"
	echo "- mini-httpd: $(dpkg-query -W -f='${Version}' mini-httpd)"
	echo "- ab: $(dpkg-query -W -f='${Version}' apache2-utils)"
} >"$out_md"
cat "$out_md"
