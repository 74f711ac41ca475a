#!/bin/bash
# CGI benchmark: one trivial compiled CGI program behind httpd, the floor server
# (scripts/bench-floor.c), lighttpd (mod_cgi) and mini-httpd on loopback, requests/s with
# `ab -c 8`. Builds multibin Release (dynamic
# and static), prints the table and writes it to docs/benchmarks-cgi.md.
#
#   scripts/bench-cgi.sh            (make bench runs it after scripts/bench.sh)
#   N_CGI=20000 REPS_CGI=3 scripts/bench-cgi.sh
set -eu
cd "$(dirname "$0")/.."
N=${N_CGI:-${N:-20000}}
REPS_CGI=${REPS_CGI:-3}
C=8
out_md=${OUT_CGI:-docs/benchmarks-cgi.md}

scripts/deps.sh bench

name=bench-cgi
. scripts/bench-common.sh
bench_build
bench_workdir

# The CGI program every server runs: a fixed header and a short body, nothing read.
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

# The servers take turns for REPS_CGI rounds after a warm-up each; every figure is
# the median of its rounds (the failed requests are summed).
servers="httpd httpd-static floor floor-static lighttpd mini-httpd"
declare -A port_of
for s in $servers; do
	start "$s" "$url_path" cgi
	port_of[$s]=$port
	ab_run "$C" "$url_path" "" $((N / 4)) >/dev/null # warm-up
done
measure_cgi() { ab_run "$C" "$url_path" failed; }
rounds "$REPS_CGI" measure_cgi
results=$work/results
: >"$results"
for s in $servers; do
	echo "$s $(medians "$s" %.0f %.3f %.3f sum)" >>"$results"
done

machine=$(machine_text)

# One line per server, with our ratio to it in requests/s: the static build against
# the static floor, the dynamic build against every other server.
table=$(awk '
	{ name[NR] = $1; rps[NR] = $2; mean[NR] = $3; p99[NR] = $4; failed[NR] = $5; rows = NR
	  of[$1] = $2 }
	END {
		print "| server | requests/s | mean ms | p99 ms | failed | ours/server |"
		print "|---|---:|---:|---:|---:|---:|"
		for (r = 1; r <= rows; r++) {
			ours = name[r] == "floor-static" ? of["httpd-static"] : of["httpd"]
			printf "| %s | %s | %s | %s | %s | %s |\n", name[r], rps[r], mean[r], p99[r], failed[r],
				(rps[r] + 0 > 0 ? sprintf("%.2f", ours / rps[r]) : "-")
		}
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
	echo "\`ab -n $N -c $C\` requests after a warm-up run of the same size, logging off;"
	echo "the servers take turns for $REPS_CGI rounds and every figure is the median of its"
	echo "rounds (failed requests are summed)."
	echo "\`httpd\` is multibin's web server (Release, dynamically linked), \`httpd-static\`"
	echo "the same built with \`make STATIC=1\`; \`floor\` and \`floor-static\` the benchmark's"
	echo "minimal fork-per-connection server (\`scripts/bench-floor.c\`), which forks, starts the"
	echo "program on a pipe with no environment and relays its output behind a status"
	echo "line; lighttpd runs the program through mod_cgi, mini-httpd through its CGI"
	echo "pattern \`cgi-bin/*\`. The last column is ours against each server (the static"
	echo "build against floor-static, the dynamic one against the others), above 1"
	echo "meaning ours answers more requests per second."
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
