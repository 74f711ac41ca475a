#!/bin/sh
# Unpacks the target's libcrypt (not part of the cross toolchain's sysroot) into
# the folder given as $1. The packages are downloaded, never installed through
# multiarch: an installed armel libcrypt-dev pulls in a second C library that
# emulated programs would then load by mistake.
set -eu
dest=$1
[ -e "$dest/usr/lib/arm-linux-gnueabi/libcrypt.so" ] && exit 0
if [ "$(id -u)" -ne 0 ] && ! dpkg --print-foreign-architectures | grep -qx armel; then
	echo "The target's libcrypt is missing. As root run:" >&2
	echo "  dpkg --add-architecture armel && apt-get update && scripts/arm-sysroot.sh $dest" >&2
	exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx armel; then
	dpkg --add-architecture armel
	apt-get -o DPkg::Lock::Timeout=60 update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tries=0
until (cd "$work" && apt-get download -q libcrypt1:armel libcrypt-dev:armel); do
	tries=$((tries + 1))
	[ $tries -lt 5 ] || exit 1
	apt-get -o DPkg::Lock::Timeout=60 update -q || true
	sleep 5
done
mkdir -p "$dest"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
# The development link points at an absolute path; make it relative to the folder.
lib=$dest/usr/lib/arm-linux-gnueabi
target=$(readlink "$lib/libcrypt.so")
ln -sf "$(basename "$target")" "$lib/libcrypt.so"
if [ ! -e "$lib/libcrypt.so" ]; then
	# libcrypt1 puts the library itself under /lib.
	ln -sf "../../../lib/arm-linux-gnueabi/$(basename "$target")" "$lib/libcrypt.so"
fi
test -e "$lib/libcrypt.so"
