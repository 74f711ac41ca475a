#!/bin/sh
# Builds the Debian package of one build tree (native or ARM cross build) from
# its stripped install tree, and lints it with lintian when that is installed.
#
#   scripts/deb.sh BUILD_DIR OUT_DIR
#
# The package lands in OUT_DIR as multibin_VERSION_ARCH.deb; OUT_DIR/ARCH is the
# staging tree. The run-time dependencies come from the programs' NEEDED entries.
set -eu
build=$1
out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
multibin=$build/multibin
[ -x "$multibin" ] || { echo "deb.sh: $multibin is not built" >&2; exit 1; }

case $(LC_ALL=C readelf -h "$multibin" | sed -n 's/^ *Machine: *//p') in
*X86-64*) arch=amd64 ;;
ARM) arch=armel ;;
*) echo "deb.sh: no Debian architecture for $multibin" >&2; exit 1 ;;
esac
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "deb.sh: no project version in $build" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$out/$arch
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
doc=$root/usr/share/doc/multibin

# Only libc and libcrypt are allowed at run time; a sanitizer build, for one,
# needs more and cannot be packaged.
depends=""
for prog in "$root/bin/multibin" "$root/usr/bin/panelecho"; do
	for lib in $(LC_ALL=C readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
		case $lib in
		libc.so.6) dep="libc6 (>= 2.34)" ;;
		libcrypt.so.1) dep="libcrypt1 (>= 1:4.1.0)" ;;
		*) echo "deb.sh: $(basename "$prog") needs $lib, which the package cannot depend on" >&2
		   exit 1 ;;
		esac
		case ", $depends, " in *", $dep, "*) ;; *) depends=${depends:+$depends, }$dep ;; esac
	done
done

# What Debian adds to the install tree: the default configuration, compressed
# manual pages and changelog, the copyright file.
install -d -m 755 "$root/etc"
install -m 644 "$top/scripts/deb/httpd.conf" "$root/etc/httpd.conf"
gzip -9n "$root"/usr/share/man/man*/*
install -m 644 "$top/scripts/deb/copyright" "$doc/copyright"
# File dates in the package are clamped to this time (reproducible packages).
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
printf 'multibin (%s) unstable; urgency=medium\n\n  * Package of the appliance userland.\n\n -- Multibin developers <multibin@example.com>  %s\n' \
	"$version" "$date" | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

install -d -m 755 "$root/DEBIAN"
(cd "$root" && find etc -type f | sed 's|^|/|' | sort) >"$root/DEBIAN/conffiles"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
	xargs md5sum) >"$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: multibin
Version: $version
Architecture: $arch
Maintainer: Multibin developers <multibin@example.com>
Installed-Size: $size
${depends:+Depends: $depends
}Section: net
Priority: optional
Description: service userland of the front-panel appliance
 One multi-call executable, multibin, carries a small HTTP/1.0 web server
 with CGI and Basic authentication (httpd), a telnet server (telnetd) and
 terminal login (login); panelecho shows text on the front-panel display.
 Example configuration, inetd lines and socket-activation units are under
 /usr/share/doc/multibin/examples.
CONTROL
chmod 644 "$root/DEBIAN/"*

deb=$out/multibin_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
if command -v lintian >/dev/null; then
	lintian --fail-on error,warning "$deb" >&2
fi
