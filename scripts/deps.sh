#!/bin/sh
# Makes sure the Debian packages the build and the tests need are present.
# As root the missing ones are installed (waiting while another package manager
# holds the lock); otherwise the exact install command is printed and we stop.
#
#   scripts/deps.sh [build|check|bench|deb|fuzz|soak]...
set -eu

# The build configures the tests as well, which takes GoogleTest's sources and Python.
want_build="cmake make g++ libcrypt-dev bzip2 googletest python3"
# make deb: the packages of the native and the ARM build, linted.
want_deb="dpkg-dev lintian g++-arm-linux-gnueabi"
# The tests also lint the manual pages, show them with man, start the example
# units with systemd-socket-activate and make password hashes with openssl.
want_check="libgtest-dev libbz2-dev curl g++-arm-linux-gnueabi qemu-user
  inetutils-telnet telnet-ssl expect $want_deb mandoc man-db systemd openssl chromium
  iproute2"
# The telnet peers (inetutils-telnetd, telnetd-ssl) conflict with each other as
# installed packages: scripts/bench-telnet.sh unpacks them itself and needs only
# their libraries.
want_bench="apache2-utils wrk lighttpd nginx-light mini-httpd strace linux-perf
  gcc openssl libssl3 libkrb5-3 libk5crypto3 libcom-err2 libtinfo6"
# clang with libFuzzer and the sanitizers for make fuzz (and the corpus replay of
# make check); valgrind, and openssl for the login fixture's password hashes, for
# make soak.
want_fuzz="clang libclang-rt-dev libbz2-dev"
want_soak="valgrind openssl"

want=""
[ $# -gt 0 ] || set -- build
for group in "$@"; do
	case $group in
	build) want="$want $want_build" ;;
	check) want="$want $want_build $want_check" ;;
	bench) want="$want $want_build $want_bench" ;;
	deb) want="$want $want_build $want_deb" ;;
	fuzz) want="$want $want_build $want_fuzz" ;;
	soak) want="$want $want_build $want_soak" ;;
	*) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
	esac
done

missing=""
for p in $want; do
	case " $missing " in *" $p "*) continue ;; esac
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
		missing="$missing $p"
	fi
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
	echo "Missing Debian packages. Install them with:" >&2
	echo "  sudo apt-get install -y$missing" >&2
	exit 1
fi

# apt refuses to run while another package manager holds its lock; wait for it.
apt_retry() {
	tries=0
	until DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 "$@"; do
		tries=$((tries + 1))
		[ $tries -lt 10 ] || return 1
		echo "deps.sh: apt-get failed, retrying in 10 s ($tries)" >&2
		sleep 10
	done
}
echo "deps.sh: installing$missing" >&2
apt_retry update -q
apt_retry install -y -q --no-install-recommends $missing
