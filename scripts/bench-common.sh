# Shared parts of the benchmark scripts (sourced by bench.sh and bench-cgi.sh): the
# Release builds, the work folder, starting and stopping the servers, ab runs and the
# machine's description. Expects `name` (for messages) to be set by the caller.

# Builds multibin Release, dynamically into build/bench and statically into
# build/bench-static, and the floor server (scripts/bench-floor.c) beside each.
bench_build() {
	echo "$name: building Release" >&2
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF >/dev/null
	cmake --build build/bench -j "$(nproc)" >/dev/null
	cmake -S . -B build/bench-static -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF -DMB_STATIC=ON >/dev/null
	cmake --build build/bench-static -j "$(nproc)" >/dev/null
	cc -O2 -Wall -Wextra -Werror -o build/bench/floor scripts/bench-floor.c
	cc -O2 -Wall -Wextra -Werror -static -o build/bench-static/floor scripts/bench-floor.c
}

# A work folder with the served tree in $www, removed with every started server
# when the script ends.
bench_workdir() {
	work=$(mktemp -d "/tmp/$name.XXXXXX")
	www=$work/www
	mkdir -p "$www"
	pids=()
	trap bench_cleanup EXIT
}

bench_cleanup() {
	for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
	wait 2>/dev/null || true
	rm -rf "$work"
}

free_port() {
	python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_answer PORT PATH: waits until the server on PORT answers PATH with success.
wait_answer() {
	for _ in $(seq 200); do
		curl -s -f -o /dev/null "http://127.0.0.1:$1$2" && return 0
		sleep 0.05
	done
	echo "$name: no answer for $2 on port $1" >&2
	return 1
}

# start NAME PATH [cgi]: starts one server on a free port serving $www, waits until it
# answers PATH, and sets port and server_pid. With cgi, cgi-bin/ holds CGI programs
# (the floor server always runs what is below cgi-bin/). Every server starts with
# PATH alone in its environment, as the appliance's init starts it; httpd-locale is
# the dynamic httpd with the locale BENCH_LOCALE (default C.UTF-8) set as well.
start() {
	local cgi=${3:-}
	port=$(free_port)
	local env=(env -i "PATH=$PATH")
	case $1 in
	httpd | httpd-static | httpd-locale)
		local build=build/bench
		[ "$1" = httpd-static ] && build=build/bench-static
		[ "$1" = httpd-locale ] && env+=("LANG=${BENCH_LOCALE:-C.UTF-8}")
		"${env[@]}" "$build/httpd" -f -p "127.0.0.1:$port" -h "$www" -c /dev/null &
		;;
	floor | floor-static)
		local build=build/bench
		[ "$1" = floor-static ] && build=build/bench-static
		"${env[@]}" "$build/floor" "$port" "$www" &
		;;
	lighttpd)
		{
			[ -n "$cgi" ] && echo 'server.modules = ("mod_cgi")'
			cat <<-EOF
				server.document-root = "$www"
				server.bind = "127.0.0.1"
				server.port = $port
				server.errorlog = "/dev/null"
				server.pid-file = "$work/lighttpd.pid"
				server.username = "nobody"
				server.groupname = "nogroup"
				server.max-fds = 16384
			EOF
			[ -n "$cgi" ] && echo '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }'
		} >"$work/lighttpd.conf"
		"${env[@]}" lighttpd -D -f "$work/lighttpd.conf" &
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
		"${env[@]}" nginx -c "$work/nginx.conf" -e /dev/null &
		;;
	mini-httpd)
		if [ -n "$cgi" ]; then
			"${env[@]}" mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -c 'cgi-bin/*' -l /dev/null &
		else
			"${env[@]}" mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -l /dev/null &
		fi
		;;
	esac
	pids+=($!)
	server_pid=$!
	wait_answer "$port" "$2"
}

stop() {
	kill "$server_pid" 2>/dev/null || true
	wait "$server_pid" 2>/dev/null || true
}

# ab_run C PATH [failed [COUNT]]: "requests/s mean-ms p99-ms" for COUNT (default N)
# requests at concurrency C against the last started server; with failed, also ab's
# count of failed requests.
ab_run() {
	local csv=$work/ab.csv txt rps mean p99 failed
	txt=$(ab -q -n "${4:-$N}" -c "$1" -e "$csv" "http://127.0.0.1:$port$2" 2>&1)
	rps=$(echo "$txt" | awk '/^Requests per second/ {print $4}')
	mean=$(echo "$txt" | awk '/^Time per request/ && !/across/ {print $4}')
	p99=$(awk -F, '$1 == 99 {print $2}' "$csv")
	if [ -n "${3:-}" ]; then
		failed=$(echo "$txt" | awk '/^Failed requests/ {print $3}')
		echo "$rps $mean $p99 $failed"
	else
		echo "$rps $mean $p99"
	fi
}

# One line: CPU, CPUs, memory, kernel and system.
machine_text() {
	local cpu
	cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
	echo "$cpu, $(nproc) CPUs, $(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"
}

# Waits until a tracer or counter has attached to PID (strace shows as TracerPid;
# perf has no such mark, so it gets a moment of its own).
wait_traced() {
	for _ in $(seq 100); do
		[ "$(awk '/^TracerPid/ {print $2}' "/proc/$1/status")" != 0 ] && return 0
		sleep 0.02
	done
	return 1
}

# per_request PID PATH TAG: "syscalls faults cpu-us" per request of the server whose
# listening process is PID, over COUNT_N requests of PATH with `ab -c 1`. The system
# calls are counted with `strace -c -f` (the listening process and every connection
# process, exit excluded), page faults and CPU time with `perf stat` in a separate
# run (it follows the connection processes too); "-" where a tool cannot run. The
# strace table is kept in $work/strace-TAG.txt.
per_request() {
	local pid=$1 path=$2 tag=$3 n=$COUNT_N calls=- faults=- cpu=- tracer out
	out=$work/strace-$tag.txt
	strace -qq -c -f -p "$pid" -o "$out" 2>/dev/null &
	tracer=$!
	if wait_traced "$pid"; then
		ab -q -n "$n" -c 1 "http://127.0.0.1:$port$path" >/dev/null 2>&1 || true
		kill -INT "$tracer" 2>/dev/null || true
		wait "$tracer" 2>/dev/null || true
		calls=$(awk -v n="$n" '$NF == "total" { printf "%.1f", $4 / n }' "$out")
	else
		kill "$tracer" 2>/dev/null || true
		wait "$tracer" 2>/dev/null || true
	fi
	perf stat -x, -e page-faults,task-clock -p "$pid" -o "$work/perf.txt" 2>/dev/null &
	tracer=$!
	sleep 0.5
	if kill -0 "$tracer" 2>/dev/null; then
		ab -q -n "$n" -c 1 "http://127.0.0.1:$port$path" >/dev/null 2>&1 || true
		kill -INT "$tracer" 2>/dev/null || true
		wait "$tracer" 2>/dev/null || true
		faults=$(awk -F, -v n="$n" '$3 == "page-faults" && $1 + 0 > 0 { printf "%.1f", $1 / n }' "$work/perf.txt")
		cpu=$(awk -F, -v n="$n" '$3 == "task-clock" && $1 + 0 > 0 { printf "%.0f", $1 * 1000 / n }' "$work/perf.txt")
	fi
	echo "${calls:--} ${faults:--} ${cpu:--}"
}

# strace_per_request TAG...: one table of system calls per request, a column per TAG.
strace_per_request() {
	python3 - "$COUNT_N" "$work" "$@" <<-'PY'
		import sys
		n, work, tags = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
		counts = {}
		for t in tags:
		    try:
		        lines = open("%s/strace-%s.txt" % (work, t)).read().splitlines()
		    except OSError:
		        continue
		    for l in lines:
		        f = l.split()
		        if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
		            counts.setdefault(f[-1], {})[t] = int(f[3]) / n
		print("| system call |" + "".join(" %s |" % t for t in tags))
		print("|---|" + "---:|" * len(tags))
		order = sorted(counts, key=lambda c: (-max(counts[c].values()), c))
		for c in order:
		    print("| %s |" % c + "".join(" %s |" % ("%.2f" % counts[c][t] if t in counts[c] else "-") for t in tags))
	PY
}

# rounds REPS MEASURE: the servers in $servers (their ports in port_of) take turns for
# REPS rounds, so that a busy moment of the machine does not fall on one server
# only. MEASURE is a function that prints one line of figures for the server on
# $port; the lines go to $work/runs, each after the server's name.
rounds() {
	local reps=$1 measure=$2 rep s
	: >"$work/runs"
	for rep in $(seq "$reps"); do
		for s in $servers; do
			echo "$name: $s, round $rep of $reps" >&2
			port=${port_of[$s]}
			echo "$s $($measure)" >>"$work/runs"
		done
	done
}

# medians SERVER FORMAT...: the median of each column of SERVER's rounds in
# $work/runs, in its printf format; the format "sum" sums the column instead.
medians() {
	local s=$1
	shift
	awk -v s="$s" '$1 == s' "$work/runs" | python3 -c '
import statistics, sys
rows = [l.split()[1:] for l in sys.stdin]
out = []
for i, f in enumerate(sys.argv[1:]):
    col = [float(r[i]) for r in rows]
    out.append("%d" % sum(col) if f == "sum" else f % statistics.median(col))
print(" ".join(out))' "$@"
}

# ratio_table FILE LABELS HIGHER FIRST_PEER [PAIRS]: a Markdown table of the result
# lines in FILE (a name, then one figure per measure; ours first), one row per
# measure. LABELS holds the measures' names separated by "|", HIGHER a 1 (more is
# better) or 0 (less is better) per measure; ratio columns of ours against each peer
# start at line FIRST_PEER, above 1 meaning ours is better. PAIRS adds ratio columns
# before those, each written OURS:PEER:TITLE with the names of two lines.
ratio_table() {
	awk -v labels="$2" -v highers="$3" -v first="$4" -v pairs="${5:-}" '
	{ name[NR] = $1; row[$1] = NR; for (i = 2; i <= NF; i++) v[NR, i] = $i; rows = NR }
	function ratio(i, a, b, hib) {
		if (v[b, i] + 0 == 0 || v[a, i] + 0 == 0) return "-"
		return sprintf("%.2f", hib ? v[a, i] / v[b, i] : v[b, i] / v[a, i])
	}
	END {
		measures = split(labels, label, "|")
		split(highers, higher, " ")
		cols = 0
		for (p = 1; p <= split(pairs, pair, " "); p++) {
			split(pair[p], part, ":")
			cols++; ours[cols] = row[part[1]]; peer[cols] = row[part[2]]; title[cols] = part[3]
		}
		for (r = first; r <= rows; r++) {
			cols++; ours[cols] = 1; peer[cols] = r; title[cols] = "ours/" name[r]
		}
		printf "| measure |"
		for (r = 1; r <= rows; r++) printf " %s |", name[r]
		for (c = 1; c <= cols; c++) printf " %s |", title[c]
		printf "\n|---|"
		for (r = 1; r <= rows + cols; r++) printf "---:|"
		printf "\n"
		for (i = 2; i <= measures + 1; i++) {
			printf "| %s |", label[i - 1]
			for (r = 1; r <= rows; r++) printf " %s |", v[r, i]
			for (c = 1; c <= cols; c++) printf " %s |", ratio(i, ours[c], peer[c], higher[i - 1])
			printf "\n"
		}
	}' "$1"
}
