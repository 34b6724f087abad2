#!/usr/bin/env bash
# The real app under a virtual display with an XEmbed tray: its two windows, the page rendered,
# the main window's close request, the tray's clicks and menu, and the start-up failure.
#   app-smoke.sh APP X11-CLOSE-WINDOW   (run under tests/tools/with-display --tray)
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

"$close_window" "$main"
wait_for 15 test "$(map_state "$main")" != IsViewable && pass "close request hides main" ||
    fail "main still visible after close request"
sleep 0.5
kill -0 $app_pid 2>/dev/null && pass "app alive after main close" || fail "app exited on main close"

# The tray icon is embedded in trayer's panel; its window carries the product name.
icon=$(xdotool search --onlyvisible --name '^Parlivo$' 2>/dev/null | head -n1)
if [ -z "$icon" ]; then
    fail "no tray icon embedded"
else
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))
    xdotool mousemove $cx $cy mousedown 1
    sleep 0.5
    [ "$(map_state "$main")" != IsViewable ] && pass "left press alone does nothing" ||
        fail "left press showed main"
    xdotool mouseup 1
    wait_for 15 test "$(map_state "$main")" = IsViewable && pass "left release brings main back" ||
        fail "left release did not show main"
    "$close_window" "$main"
    wait_for 15 test "$(map_state "$main")" != IsViewable
    xdotool mousemove $cx $cy click 3
    sleep 0.7
    [ "$(map_state "$main")" != IsViewable ] && pass "right click does not show main" ||
        fail "right click showed main"
    # The menu is open at the pointer: its first item opens settings, its second quits.
    xdotool key Down Return
    wait_for 15 test "$(map_state "$main")" = IsViewable && pass "menu item 打开设置 shows main" ||
        fail "menu item 打开设置 did not show main"
    xdotool mousemove $cx $cy click 3
    sleep 0.7
    xdotool key Down Down Return
    if wait_for 10 bash -c "! kill -0 $app_pid"; then
        wait $app_pid
        status=$?
        [ $status -eq 0 ] && pass "退出Parlivo exits with status 0" || fail "quit exit status $status"
    else
        fail "app still running after 退出Parlivo"
    fi
fi

# Started with the user's session: the tray icon only, the main window hidden until asked for.
"$app" --autostart >"$work/autostart.out" 2>"$work/autostart.err" &
autostart_pid=$!
trap 'kill $app_pid $autostart_pid 2>/dev/null; rm -rf "$work"' EXIT
wait_for 20 test -n "$(window_named "$main_title")"
main=$(window_named "$main_title")
icon=$(wait_for 20 bash -c "xdotool search --onlyvisible --name '^Parlivo$' | grep -q ." &&
    xdotool search --onlyvisible --name '^Parlivo$' 2>/dev/null | head -n1)
[ -n "$main" ] && pass "--autostart: main window exists" || fail "--autostart: main window missing"
[ -n "$icon" ] && pass "--autostart: tray icon shown" || fail "--autostart: no tray icon"
sleep 2
[ -n "$main" ] && [ "$(map_state "$main")" != IsViewable ] && pass "--autostart: main stays hidden" ||
    fail "--autostart: main is shown"
if [ -n "$icon" ]; then
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    wait_for 15 test "$(map_state "$main")" = IsViewable && pass "--autostart: the tray brings main" ||
        fail "--autostart: the tray did not show main"
fi
kill $autostart_pid 2>/dev/null
wait $autostart_pid 2>/dev/null

env -u DISPLAY -u WAYLAND_DISPLAY "$app" >/dev/null 2>"$work/nodisplay.err"
status=$?
[ $status -eq 101 ] && pass "no display: exit status 101" || fail "no display: exit status $status"
grep -q "^Parlivo运行失败: " "$work/nodisplay.err" && pass "no display: fatal text" ||
    fail "no display: stderr was $(cat "$work/nodisplay.err")"

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed" >/dev/null
[ $failures -eq 0 ]
