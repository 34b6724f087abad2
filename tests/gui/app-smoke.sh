#!/usr/bin/env bash
# The real app under a virtual display with an XEmbed tray: its main window, the page rendered,
# the main window's close request, the tray's clicks and menu, and the start-up failure (the
# overlay's close request is in e2e/test/overlay.test.mjs, during a run, where it is shown).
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

# The frameless main window is resized by dragging a band along its edges: wider from the right
# edge, taller from a bottom corner, never narrower than its minimum (720). The drags keep the
# window's left edge where it is, away from the tray at the top right.
geometry() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n "s/^$2=//p"; }
drag() { # FROM-X FROM-Y TO-X TO-Y
    xdotool mousemove "$1" "$2" mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
        xdotool mousemove $(($1 + ($3 - $1) * step / 8)) $(($2 + ($4 - $2) * step / 8))
        sleep 0.05
    done
    xdotool mouseup 1
}
x=$(geometry "$main" X); y=$(geometry "$main" Y)
width=$(geometry "$main" WIDTH); height=$(geometry "$main" HEIGHT)
drag $((x + width - 2)) $((y + height / 2)) $((x + width + 118)) $((y + height / 2))
wait_for 5 test "$(geometry "$main" WIDTH)" -ge $((width + 100)) &&
    pass "dragging the right edge widens main ($width -> $(geometry "$main" WIDTH))" ||
    fail "right edge drag: width $width -> $(geometry "$main" WIDTH)"
x=$(geometry "$main" X); y=$(geometry "$main" Y)
width=$(geometry "$main" WIDTH); height=$(geometry "$main" HEIGHT)
drag $((x + 10)) $((y + height - 2)) $((x + 10)) $((y + height + 60))
wait_for 5 test "$(geometry "$main" HEIGHT)" -ge $((height + 40)) &&
    pass "dragging the bottom-left corner makes main taller ($height -> $(geometry "$main" HEIGHT))" ||
    fail "bottom-left corner drag: height $height -> $(geometry "$main" HEIGHT)"
x=$(geometry "$main" X); y=$(geometry "$main" Y)
width=$(geometry "$main" WIDTH); height=$(geometry "$main" HEIGHT)
drag $((x + width - 1)) $((y + height / 2)) $((x + width - 600)) $((y + height / 2))
sleep 0.5
[ "$(geometry "$main" WIDTH)" -ge 720 ] && pass "main keeps its minimum width" ||
    fail "main narrower than its minimum: $(geometry "$main" WIDTH)"

# No browser context menu: a right click on an empty part of the page opens nothing (an input
# keeps its editing menu).
visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l; }
before=$(visible_windows)
x=$(geometry "$main" X); y=$(geometry "$main" Y)
width=$(geometry "$main" WIDTH); height=$(geometry "$main" HEIGHT)
xdotool mousemove $((x + width / 2)) $((y + height - 40)) click 3
sleep 1.5
[ "$(visible_windows)" -eq "$before" ] && pass "no browser context menu on the page" ||
    fail "a context menu opened on an empty part of the page"
xdotool key Escape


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
    wait_for 10 menu_shown || fail "the tray menu did not open"
    xdotool key Down Return
    wait_for 15 test "$(map_state "$main")" = IsViewable && pass "menu item 打开设置 shows main" ||
        fail "menu item 打开设置 did not show main"
    xdotool mousemove $cx $cy click 3
    wait_for 10 menu_shown || fail "the tray menu did not open again"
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
