#!/usr/bin/env bash
# The real app where no tray shows (no XEmbed tray manager, no StatusNotifier host): it starts,
# says so in the log, and a close request minimises the main window instead of hiding it, so the
# user can get back to it. The tray library's stand-in icon window carries the main window's
# title; the window lookup must find the main window all the same.
#   app-no-tray.sh APP X11-CLOSE-WINDOW   (run under tests/tools/with-display, without --tray)
set -uo pipefail
app=$1
close_window=$2
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

"$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
trap 'kill $app_pid 2>/dev/null; rm -rf "$work"' EXIT

check_start_up "$work"
[ -n "$main" ] && [ "$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')" -ge 720 ] &&
    pass "the main window found is the app's, not a tray stand-in" || fail "wrong main window"
log=$work/data/com.parlivo.desktop/logs/parlivo-desktop.log
wait_for 10 grep -q "no tray is shown" "$log" && pass "the log says no tray is shown" ||
    fail "no line about the missing tray in $log"

"$close_window" "$main"
sleep 1
kill -0 $app_pid 2>/dev/null && pass "app alive after main close" || fail "app exited on main close"
# Minimised, not withdrawn: without a window manager nothing iconifies it, so it stays mapped.
[ "$(map_state "$main")" = IsViewable ] && pass "close request does not hide main without a tray" ||
    fail "main hidden without a tray to bring it back"

[ $failures -eq 0 ]
