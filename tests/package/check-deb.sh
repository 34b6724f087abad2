#!/usr/bin/env bash
# The Debian package as a user gets it: its control fields and lint, every file with its owner
# and mode, the desktop metadata, a binary without automation, an install with dpkg into a
# throwaway root, the installed program started to its main window, and the removal.
#   check-deb.sh DEB   (run under tests/tools/with-display)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath "$1")
work=$(mktemp -d)
app_pid=
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=../gui/lib.sh
. "$repo/tests/gui/lib.sh"
# check WHAT COMMAND...: passes when the command succeeds; its output is shown when it fails.
check() {
    local what=$1; shift
    local out
    if out=$("$@" 2>&1); then pass "$what"; else fail "$what"; printf '%s\n' "$out" | sed 's/^/    /'; fi
}
same() { [ "$1" = "$2" ] || { echo "expected '$2', got '$1'"; return 1; }; }

app_id=com.parlivo.desktop
version=$(sed -n 's/^project(Parlivo VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
arch=$(dpkg --print-architecture)
field() { dpkg-deb -f "$deb" "$1"; }

# --- the archive -------------------------------------------------------------------------------
check "file name carries the project's version" same "$(basename "$deb")" "parlivo_${version}_${arch}.deb"
check "control: package name" same "$(field Package)" parlivo
check "control: version is the project's" same "$(field Version)" "$version"
check "control: architecture" same "$(field Architecture)" "$arch"
identity_versions() { git -C "$repo" grep -h -o '\.version = "[^"]*"' -- src | sort -u; }
check "the program's identity names the same version" same "$(identity_versions)" ".version = \"$version\""
# Dependencies come from the linked libraries, so these show dpkg-shlibdeps did its work.
depends_on() { grep -qx "$1" <<<"$(tr ',|' '\n\n' <<<"$2" | sed 's/^ *//; s/ .*//')" || {
    echo "$1 not in: $2"
    return 1
}; }
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libpulse0 libc6 ca-certificates; do
    check "depends on $lib" depends_on "$lib" "$(field Depends)"
done
check "recommends gnome-keyring for the Secret Service" depends_on gnome-keyring "$(field Recommends)"
# Linked directly, the tray library is a dependency; dpkg-gencontrol drops the same recommendation.
check "libayatana-appindicator3-1 is required or recommended" depends_on libayatana-appindicator3-1 \
    "$(field Depends), $(field Recommends)"
check "apt can install it with its dependencies from this system's archive" \
    apt-get install -s -o Debug::NoLocking=1 --no-install-recommends "$deb"
recommended_exist() {
    local name missing=0
    for name in $(field Recommends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//'); do
        grep -q 'Candidate: [^(]' <<<"$(apt-cache policy "$name")" ||
            { echo "no candidate for $name"; missing=1; }
    done
    return $missing
}
check "every recommended package exists in the archive" recommended_exist
check "lintian reports no errors or warnings" lintian --fail-on error,warning "$deb"

# Every path with its type, mode and owner; directories follow from the files.
expected_files() {
    cat <<EOF
-rwxr-xr-x root/root ./usr/lib/parlivo/parlivo-desktop
lrwxrwxrwx root/root ./usr/bin/parlivo -> ../lib/parlivo/parlivo-desktop
-rw-r--r-- root/root ./usr/share/applications/$app_id.desktop
-rw-r--r-- root/root ./usr/share/metainfo/$app_id.metainfo.xml
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
-rw-r--r-- root/root ./usr/share/man/man1/parlivo.1.gz
-rw-r--r-- root/root ./usr/share/doc/parlivo/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/parlivo/copyright
EOF
}
expected_listing() {
    { expected_files
      expected_files | awk '{print $3}' | while read -r path; do
          while path=$(dirname "$path") && [ "$path" != . ]; do echo "drwxr-xr-x root/root $path/"; done
      done
      echo "drwxr-xr-x root/root ./"
    } | LC_ALL=C sort -u
}
listing() { dpkg-deb -c "$deb" | awk '{$3 = $4 = $5 = ""; print}' | tr -s ' ' | LC_ALL=C sort; }
check "every file, directory and link with its mode and owner" \
    diff -u <(expected_listing) <(listing)
control_members() { dpkg-deb -I "$deb" | awk '/^ +[0-9]+ bytes/ {print $5}' | sort | xargs; }
check "control members: control and md5sums only (no maintainer scripts)" same "$(control_members)" "control md5sums"

# --- installed into a throwaway root ----------------------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The dependencies live on this machine, not in the empty root.
check "dpkg installs it" dpkg --root="$root" --log=/dev/null --force-depends -i "$deb"
check "dpkg records it as installed" same "$(dpkg --root="$root" -s parlivo 2>&1 | sed -n 's/^Status: //p')" \
    "install ok installed"
check "installed files match their checksums" dpkg --root="$root" --verify parlivo

program=$root/usr/bin/parlivo
check "/usr/bin/parlivo resolves to the executable" test -x "$(realpath "$program")"
binary=$root/usr/lib/parlivo/parlivo-desktop
no_automation() { ! grep -a -o -- '--automation' "$binary"; }
check "the binary has no automation switch" no_automation
stripped() { ! grep -q '\.symtab' <<<"$(readelf -S "$binary")"; }
check "the binary is stripped" stripped
hardened() {
    grep -q 'Type: *DYN' <<<"$(readelf -h "$binary")" &&
        grep -q GNU_RELRO <<<"$(readelf -l "$binary")" && grep -q BIND_NOW <<<"$(readelf -d "$binary")"
}
check "the binary is position independent with full RELRO" hardened

desktop=$root/usr/share/applications/$app_id.desktop
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "appstreamcli accepts the metadata" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
check "appstreamcli accepts the installed tree (entry, metadata and icons together)" \
    appstreamcli validate-tree --no-net "$root"
check "desktop entry: Exec is the installed command" test -x "$root/usr/bin/$(entry Exec | cut -d' ' -f1)"
check "desktop entry: name" same "$(entry Name)" Parlivo
check "desktop entry: categories" same "$(entry Categories)" "AudioVideo;Accessibility;"
has_comments() { [ -n "$(entry Comment)" ] && [ -n "$(entry 'Comment\[zh_CN\]')" ]; }
check "desktop entry: English and Chinese comments" has_comments
icon_sizes() {
    local size file bad=0
    for size in 16 32 128 256; do
        file=$root/usr/share/icons/hicolor/${size}x${size}/apps/$(entry Icon).png
        [ "$(identify -format '%wx%h' "$file" 2>&1)" = "${size}x${size}" ] || { echo "$file"; bad=1; }
    done
    return $bad
}
check "desktop entry: its icon in every size, each as large as its folder says" icon_sizes
# The vector icon must show the same mark as the bitmaps.
svg_matches() {
    rsvg-convert -w 256 -h 256 "$root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg" \
        -o "$work/svg-256.png" || return 1
    local rmse
    rmse=$(compare -metric RMSE "$work/svg-256.png" \
        "$root/usr/share/icons/hicolor/256x256/apps/$(entry Icon).png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
    echo "normalised RMSE $rmse"
    awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }'
}
check "the scalable icon rendered at 256 px matches the 256 px icon" svg_matches

# --- the installed program, started once --------------------------------------------------------
export XDG_DATA_HOME=$work/data
"$program" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
check_start_up "$work"
wm_class() { xprop -id "$main" WM_CLASS 2>&1 | sed -n 's/^WM_CLASS(STRING) = //p'; }
matches_wm_class() { grep -qF "\"$(entry StartupWMClass)\"" <<<"$(wm_class)" || {
    echo "StartupWMClass $(entry StartupWMClass); main window WM_CLASS $(wm_class)"
    return 1
}; }
check "desktop entry's StartupWMClass is the main window's WM_CLASS" matches_wm_class
check "per-user data goes to \$XDG_DATA_HOME/$app_id" test -d "$XDG_DATA_HOME/$app_id/webview"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=
if [ $failures -gt 0 ] && [ -s "$work/app.err" ]; then sed 's/^/    app: /' "$work/app.err" | tail -n 20; fi

# --- removal -----------------------------------------------------------------------------------
check "dpkg removes it" dpkg --root="$root" --log=/dev/null --purge parlivo
leftovers() { find "$root" -mindepth 1 -not -path "$root/var*" | grep . && return 1 || return 0; }
check "nothing is left outside dpkg's own records" leftovers

echo "# pass $passes"
echo "# fail $failures"
[ $failures -eq 0 ]
