#!/bin/bash
# Telnet benchmark: telnetd against Debian's inetutils-telnetd and telnetd-ssl's
# server (with -z nossl), the peers started per connection by a minimal inetd of
# our own, all three with the login probe of the tests as login program. Writes the
# "Telnet server" section of docs/benchmarks.md.
#
#   scripts/bench-telnet.sh            (make bench runs it after the web benchmarks)
#   N_START=200 OUT_MB=64 IN_MB=16 N_ECHO=2000 N_MEM=500 scripts/bench-telnet.sh
set -eu
cd "$(dirname "$0")/.."
out_md=${OUT:-docs/benchmarks.md}
if [ "$(id -u)" -ne 0 ]; then
	echo "bench-telnet: needs root (the peer servers and the pseudo-terminals of 500 sessions)" >&2
	exit 1
fi

scripts/deps.sh bench

name=bench-telnet
. scripts/bench-common.sh
bench_build
bench_workdir

# The two peers conflict as installed packages; both are unpacked into the work
# folder instead and run from there.
debs=build/bench-telnet-debs
mkdir -p "$debs"
(cd "$debs" && { ls inetutils-telnetd_*.deb telnetd-ssl_*.deb >/dev/null 2>&1 ||
	apt-get download inetutils-telnetd telnetd-ssl; })
peers=$work/peers
mkdir -p "$peers"
for d in "$debs"/inetutils-telnetd_*.deb "$debs"/telnetd-ssl_*.deb; do dpkg-deb -x "$d" "$peers"; done
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=bench -days 1 \
	-keyout "$work/cert.pem" -out "$work/cert.pem" 2>/dev/null

probe=$work/login_probe
g++ -O2 -o "$probe" tests/telnetd/login_probe.cpp

# The minimal inetd: every connection on descriptors 0, 1 and 2 of a new server.
cat >"$work/inetd.c" <<'EOF_C'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
int main(int argc, char **argv)
{
	struct sigaction sa = {0};
	sa.sa_handler = SIG_DFL;
	sa.sa_flags = SA_NOCLDWAIT;
	sigaction(SIGCHLD, &sa, 0);
	int s = socket(AF_INET, SOCK_STREAM, 0), on = 1;
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (argc < 3 || bind(s, (struct sockaddr *)&a, sizeof a) || listen(s, SOMAXCONN))
		return 1;
	for (;;) {
		int c = accept(s, 0, 0);
		if (c < 0)
			continue;
		if (fork() == 0) {
			sa.sa_flags = 0;
			sigaction(SIGCHLD, &sa, 0);
			dup2(c, 0), dup2(c, 1), dup2(c, 2);
			if (c > 2)
				close(c);
			close(s);
			execv(argv[2], argv + 2);
			_exit(127);
		}
		close(c);
	}
}
EOF_C
gcc -O2 -o "$work/inetd" "$work/inetd.c"

wait_listen() {
	for _ in $(seq 200); do
		python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1)).close()" 2>/dev/null && return 0
		sleep 0.05
	done
	echo "$name: nothing listens on $1" >&2
	return 1
}

results=$work/results
: >"$results"
run_one() {
	local label=$1 port=$2 pid=$3 include_root=$4
	echo "$name: $label" >&2
	echo "$label $(python3 scripts/bench-telnet.py "$port" "$pid" "$include_root" "$probe")" >>"$results"
	kill "$pid" 2>/dev/null || true
	wait "$pid" 2>/dev/null || true
	# The sessions' probes end with their terminals.
	sleep 1
}

ulimit -n 8192
port=$(free_port)
build/bench/telnetd -F -b 127.0.0.1 -p "$port" -l "$probe" -f /nonexistent &
pids+=($!)
# Probing the port opens a session; it ends at once and does not count.
wait_listen "$port"
run_one telnetd "$port" $! 1

port=$(free_port)
"$work/inetd" "$port" "$peers/usr/sbin/telnetd" -h -E "$probe" &
pids+=($!)
wait_listen "$port"
run_one inetutils-telnetd "$port" $! 0

port=$(free_port)
"$work/inetd" "$port" "$peers/usr/sbin/in.telnetd" -h -L "$probe" -z nossl -z "cert=$work/cert.pem" &
pids+=($!)
wait_listen "$port"
run_one telnetd-ssl "$port" $! 0

machine=$(machine_text)
table=$(ratio_table "$results" \
	"session start median ms|session start p99 ms|output MB/s, 1 session|output MB/s, 8 sessions|input MB/s|echo round trip median µs|echo round trip p99 µs|PSS of the server, 500 sessions (kB)" \
	"0 0 1 1 1 0 0 0" 2)

section=$work/section
{
	echo "## Telnet server"
	echo
	echo "Produced by \`make bench\` (scripts/bench-telnet.sh) on $(date -u +%Y-%m-%d)."
	echo
	echo "Machine: $machine. Clients and servers share it, over loopback."
	echo
	echo "\`telnetd\` is multibin's server (Release, dynamically linked), one process for"
	echo "all sessions. The peers are Debian's inetutils-telnetd and telnetd-ssl's server"
	echo "(\`-z nossl\`), each started per connection by a minimal inetd of the benchmark's own"
	echo "(accept, fork, exec with the connection on descriptors 0 to 2). All three run the"
	echo "same login probe instead of a login program, and the peers run with \`-h\` (no host"
	echo "banner) as ours runs without an issue file. The client answers option requests as"
	echo "a plain client does (it agrees to echo, go-ahead suppression, window size and"
	echo "terminal type). Session start is connect to the first byte of the probe's report,"
	echo "over ${N_START:-200} sequential sessions. Output is the probe writing ${OUT_MB:-64} MB to"
	echo "its terminal, read by one client, and the same amount split over 8 sessions at once;"
	echo "input is ${IN_MB:-16} MB of printable bytes typed into a probe reading in raw mode. The"
	echo "echo round trip sends one byte at a time to a probe that echoes in raw mode"
	echo "(${N_ECHO:-2000} round trips). PSS is the proportional set size summed over every"
	echo "process of the server with ${N_MEM:-500} sessions open, the probes not counted (for the"
	echo "peers the per-connection servers, not the inetd). The ratio columns give ours"
	echo "against each peer, above 1 meaning ours is better (faster, more bytes per second, less"
	echo "memory). Ours moves every session's bytes in one process, so on one CPU, in"
	echo "rings of 2022 bytes; the peers' processes per connection spread over the machine's"
	echo "CPUs, which shows in the output of 8 sessions at once. One round; figures move by"
	echo "some tens of percent between runs on a shared machine."
	echo
	echo "$table"
	echo
	echo "Peers (Debian packages, unpacked and run as they come):"
	echo
	for d in "$debs"/inetutils-telnetd_*.deb "$debs"/telnetd-ssl_*.deb; do
		echo "- $(dpkg-deb -f "$d" Package): $(dpkg-deb -f "$d" Version)"
	done
} >"$section"

# The section replaces its old text; the web benchmarks before it stay.
touch "$out_md"
awk '/^## Telnet server/ { exit } { print }' "$out_md" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/head"
{
	if [ -s "$work/head" ]; then
		cat "$work/head"
		echo
	fi
	cat "$section"
} >"$out_md"
cat "$section"
