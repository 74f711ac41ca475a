#!/bin/sh
# Starts the appliance on this machine from the build folder given as $1.
set -eu
build=${1:-build}
"$build/multibin"
"$build/multibin" --help httpd || true

# The web server with the example site, until Ctrl-C. Its page /cgi-bin/panel shows
# the picture of the simulated front panel that panel-demo.sh leaves in the build.
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/panel-demo.sh" "$build" || echo "demo: no panel picture" >&2
# Started as root, the server takes an unprivileged identity once its socket is
# bound, so the example scripts never run as root.
identity=""
[ "$(id -u)" -ne 0 ] || identity="-u ${DEMO_USER:-nobody}"
"$build/httpd" -f -p 127.0.0.1:8080 -h "$top/examples/www" -c "$top/examples/www/httpd.conf" $identity &
httpd_pid=$!
telnetd_pid=""
demo_etc=""
trap 'kill $httpd_pid $telnetd_pid 2>/dev/null; [ -z "$demo_etc" ] || rm -rf "$demo_etc"' EXIT INT TERM
echo "httpd: http://127.0.0.1:8080/ (Ctrl-C stops)"

# The telnet server with one account, demo (password demo), from account files of its
# own bound over /etc in a private mount namespace: the machine's accounts are not
# used or touched.
demo_hash() {
	openssl passwd -6 demo 2>/dev/null ||
		python3 -W ignore -c 'import crypt; print(crypt.crypt("demo", crypt.mksalt(crypt.METHOD_SHA512)))'
}
if [ "$(id -u)" -ne 0 ]; then
	echo "telnetd: not started: the demo account needs a private mount namespace, which needs root" >&2
elif ! hash=$(demo_hash) || [ -z "$hash" ]; then
	echo "telnetd: not started: neither openssl nor python3's crypt makes the password hash" >&2
else
	demo_etc=$(mktemp -d /tmp/telnetd-demo.XXXXXX)
	chmod 755 "$demo_etc"
	mkdir "$demo_etc/home"
	chown 2323:2323 "$demo_etc/home"
	printf 'root:*:0:0:root:/root:/bin/sh\ndemo:%s:2323:2323:Demo:%s/home:/bin/sh\n' \
		"$hash" "$demo_etc" >"$demo_etc/passwd"
	printf 'root:x:0:\ndemo:x:2323:\n' >"$demo_etc/group"
	printf 'Multibin telnet demo on %%n (log in as demo, password demo)\n' >"$demo_etc/issue.net"
	login=$(cd "$build" && pwd)/login
	unshare -m --propagation private -- /bin/sh -c 'mount --bind "$1" /etc && shift && exec "$@"' \
		sh "$demo_etc" "$build/telnetd" -F -b 127.0.0.1 -p 2323 -l "$login" -f /etc/issue.net &
	telnetd_pid=$!
	echo "telnetd: telnet 127.0.0.1 2323 (user demo, password demo)"
fi
wait
