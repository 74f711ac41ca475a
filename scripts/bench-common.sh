# Shared parts of the benchmark scripts (sourced by bench.sh and bench-cgi.sh): the
# Release builds, the work folder, starting and stopping the servers, ab runs and the
# machine's description. Expects `name` (for messages) to be set by the caller.

# Builds multibin Release, dynamically into build/bench and statically into
# build/bench-static.
bench_build() {
	echo "$name: building Release" >&2
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF >/dev/null
	cmake --build build/bench -j "$(nproc)" >/dev/null
	cmake -S . -B build/bench-static -DCMAKE_BUILD_TYPE=Release -DMB_TESTS=OFF -DMB_STATIC=ON >/dev/null
	cmake --build build/bench-static -j "$(nproc)" >/dev/null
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
# answers PATH, and sets port and server_pid. With cgi, cgi-bin/ holds CGI programs.
start() {
	local cgi=${3:-}
	port=$(free_port)
	case $1 in
	httpd | httpd-static)
		local build=build/bench
		[ "$1" = httpd-static ] && build=build/bench-static
		"$build/httpd" -f -p "127.0.0.1:$port" -h "$www" -c /dev/null &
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
		if [ -n "$cgi" ]; then
			mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -c 'cgi-bin/*' -l /dev/null &
		else
			mini_httpd -D -h 127.0.0.1 -p "$port" -d "$www" -u nobody -l /dev/null &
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

# ab_run C PATH [failed]: "requests/s mean-ms p99-ms" for N requests at concurrency C
# against the last started server; with failed, also ab's count of failed requests.
ab_run() {
	local csv=$work/ab.csv txt rps mean p99 failed
	txt=$(ab -q -n "$N" -c "$1" -e "$csv" "http://127.0.0.1:$port$2" 2>&1)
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

# ratio_table FILE LABELS HIGHER FIRST_PEER: a Markdown table of the result lines in
# FILE (a name, then one figure per measure; ours first), one row per measure.
# LABELS holds the measures' names separated by "|", HIGHER a 1 (more is better) or
# 0 (less is better) per measure; ratio columns of ours against each peer start at
# line FIRST_PEER, above 1 meaning ours is better.
ratio_table() {
	awk -v labels="$2" -v highers="$3" -v first="$4" '
	{ name[NR] = $1; for (i = 2; i <= NF; i++) v[NR, i] = $i; rows = NR }
	function ratio(i, r, hib) {
		if (v[r, i] + 0 == 0 || v[1, i] + 0 == 0) return "-"
		return sprintf("%.2f", hib ? v[1, i] / v[r, i] : v[r, i] / v[1, i])
	}
	END {
		measures = split(labels, label, "|")
		split(highers, higher, " ")
		printf "| measure |"
		for (r = 1; r <= rows; r++) printf " %s |", name[r]
		for (r = first; r <= rows; r++) printf " ours/%s |", name[r]
		printf "\n|---|"
		for (r = 1; r <= rows; r++) printf "---:|"
		for (r = first; r <= rows; r++) printf "---:|"
		printf "\n"
		for (i = 2; i <= measures + 1; i++) {
			printf "| %s |", label[i - 1]
			for (r = 1; r <= rows; r++) printf " %s |", v[r, i]
			for (r = first; r <= rows; r++) printf " %s |", ratio(i, r, higher[i - 1])
			printf "\n"
		}
	}' "$1"
}
