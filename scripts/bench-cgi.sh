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

servers="httpd httpd-static lighttpd mini-httpd"
results=$work/results
: >"$results"
for s in $servers; do
	echo "bench-cgi: $s" >&2
	start "$s" "$url_path" cgi
	ab_run "$C" "$url_path" >/dev/null # warm-up
	echo "$s $(ab_run "$C" "$url_path" failed)" >>"$results"
	stop
done

machine=$(machine_text)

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
