#!/usr/bin/env bash
# Makes the Debian package from a build tree's install rules (run by the build's deb target):
#   build-deb.sh BUILD-DIR VERSION OUT-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
version=$2
out=$3
umask 022
work=$build/deb
root=$work/debian/parlivo
rm -rf "$work"
mkdir -p "$root" "$out"
DESTDIR="$root" cmake --install "$build" >/dev/null
# Stripped as Debian's own packages are: no symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$root/usr/lib/parlivo/parlivo-desktop"
mkdir -m 755 "$root/DEBIAN"

# dpkg-shlibdeps and dpkg-gencontrol read the package's stanza from debian/control.
cd "$work"
cp "$here/control" debian/control
dpkg-shlibdeps -Tdebian/substvars debian/parlivo/usr/lib/parlivo/parlivo-desktop
dpkg-gencontrol -pparlivo -v"$version" -l"$here/changelog" -Tdebian/substvars \
    -fdebian/files -P"$root"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"

deb=$out/parlivo_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
