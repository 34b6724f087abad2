# Helpers for scripts that drive the real app under a virtual display (sourced, not run).
# Each check reports "ok - WHAT" or "FAIL - WHAT" and counts the failures in $failures.
failures=0
passes=0
pass() { echo "ok - $*"; passes=$((passes + 1)); }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
wait_for() { # seconds, command...
    local limit=$1; shift
    local end=$((SECONDS + limit))
    while [ $SECONDS -lt $end ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
main_title="Parlivo · 语音识别＋翻译"
overlay_title="Parlivo字幕"
# Whether a menu of the app is open: GTK shows it as an override-redirect window of the app's class.
menu_shown() { for w in $(xdotool search --onlyvisible --classname parlivo-desktop 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: yes" && return 0
done; return 1; }
map_state() { xwininfo -id "$1" 2>/dev/null | awk '/Map State/ {print $3}'; }
# The app's top-level window with this title. Its tray icon may carry the same title, and where no
# tray shows, the tray library's 16×16 stand-in window carries the main window's: the largest wins.
window_named() { xdotool search --classname parlivo-desktop 2>/dev/null | while read -r id; do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] || continue
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
    echo "$((WIDTH * HEIGHT)) $id"; done | sort -rn | head -n1 | cut -d' ' -f2; }
# The page is rendered once the window shows more than a few colours.   page_rendered WINDOW PNG
page_rendered() { import -window "$1" -depth 8 "$2" 2>/dev/null &&
    [ "$(identify -format '%k' "$2")" -gt 8 ]; }
# The start-up every run of the app must reach: the main window with its title, shown with its
# page rendered, the overlay not shown (its X window exists only once it is first shown). Sets
# $main.
#   check_start_up SCRATCH-FOLDER
check_start_up() {
    wait_for 20 test -n "$(window_named "$main_title")"
    main=$(window_named "$main_title")
    [ -n "$main" ] && pass "main window exists with its title" || fail "main window missing"
    wait_for 10 test "$(map_state "$main")" = IsViewable && pass "main is mapped" ||
        fail "main not mapped"
    overlay=$(window_named "$overlay_title")
    [ -z "$overlay" ] || [ "$(map_state "$overlay")" != IsViewable ] && pass "overlay is hidden" ||
        fail "overlay is visible"
    wait_for 20 page_rendered "$main" "$1/main.png" && pass "main page rendered" ||
        fail "main page not rendered"
}
