#!/usr/bin/env bash
# Runs the real Parlivo.exe under Wine on a virtual display with a stand-in WebView2 runtime
# (fake_webview2/), which plays the two pages and logs what the shell did:
#   with-display gui-fake-runtime.sh FOLDER
#       FOLDER holds Parlivo.exe and the stand-in as WebView2Loader.dll
#   with-display gui-fake-runtime.sh FOLDER --runtime-client LIBRARY
#       FOLDER holds Parlivo.exe alone; LIBRARY is the stand-in built as the runtime's client
#       library. The test puts it in runtime folders in the prefix and registers them as the
#       runtime's updater does, so the program finds it through its own loader.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$1
client_library=""
if [ "${2:-}" = --runtime-client ]; then
    client_library=$3
fi
: "${PARLIVO_WINEPREFIX:?set PARLIVO_WINEPREFIX to a prefix for this test}"
: "${DISPLAY:?run under a display}"

# wine-run prepares the prefix without starting Wine: the program itself needs the display,
# which wine-run hides.
"$here/../../cmake/wine-run" --prepare
export WINEPREFIX=$PARLIVO_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
local_app_data=$(winepath -u "$(wine cmd.exe /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r' | tail -n 1)")
diagnostic_log=$local_app_data/com.parlivo.desktop/logs/parlivo-desktop.log

if [ -n "$client_library" ]; then
    if [ -e "$folder/WebView2Loader.dll" ]; then
        echo "FAIL: $folder has a WebView2Loader.dll"
        exit 1
    fi
    # One registration in each place; only one is usable: the newest version has no client
    # library, the oldest is older than the interfaces the shell calls.
    client_state='SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
    runtimes=$local_app_data/ParlivoTestRuntime/Application
    rm -rf "$local_app_data/ParlivoTestRuntime"
    register() { # ROOT VIEW VERSION [with-library]
        local version_folder=$runtimes/$3
        mkdir -p "$version_folder/EBWebView/x64"
        if [ "${4:-}" = with-library ]; then
            cp "$client_library" "$version_folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
        fi
        wine reg.exe add "$1\\$client_state" /v EBWebView /t REG_SZ \
            /d "$(winepath -w "$version_folder")" /f "/reg:$2" >/dev/null 2>&1
    }
    register HKLM 32 131.0.2903.70
    register HKLM 64 86.0.622.0 with-library
    register HKCU 64 130.0.2849.80 with-library
    transcript=$runtimes/130.0.2849.80/EBWebView/x64/fake-webview2.log
    export PARLIVO_FAKE_QUIT=message-window
else
    transcript=$folder/fake-webview2.log
fi
rm -f "$transcript"
set +e
timeout 120 wine "$folder/Parlivo.exe" >"$folder/stdout.txt" 2>"$folder/stderr.txt"
status=$?
set -e

passed=0
failed=0
expect() {
    local pattern=$1
    if grep -Eq -- "$pattern" "$transcript" 2>/dev/null; then
        passed=$((passed + 1))
    else
        echo "FAIL: no line matching: $pattern"
        failed=$((failed + 1))
    fi
}
expect_none() {
    local pattern=$1
    if grep -Eq -- "$pattern" "$transcript" 2>/dev/null; then
        echo "FAIL: unexpected line matching: $pattern"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

origin='https://parlivo\.localhost'
expect '^main visible at start 1$'
if [ -n "$client_library" ]; then
    expect '^environment client-library check-running 1 kind 0 options none user-data .*\\com\.parlivo\.desktop\\WebView2$'
else
    expect '^environment browser-folder \(none\) user-data .*\\com\.parlivo\.desktop\\WebView2$'
fi
for label in main overlay; do
    expect "^script if\\(location\\.origin===\"$origin\"\\)\\{window\\.__PARLIVO__=Object\\.freeze\\(\\{label:\"$label\"\\}\\);\\}\$"
done
expect "^filter $origin/\\* 0\$"
expect '^background alpha 0$'
# No browser behaviour: status bar, zoom, the browser's context menu, reload, print and find keys.
for setting in IsStatusBarEnabled IsZoomControlEnabled AreDefaultContextMenusEnabled \
    AreBrowserAcceleratorKeysEnabled; do
    expect "^setting $setting 0\$"
done
expect "^navigate main $origin/index\\.html\$"
expect "^navigate overlay $origin/index\\.html\\?overlay=1\$"
# Plain bytes: WebView2 misreads custom responses that carry a content encoding.
expect "^resource $origin/index\\.html 200 Content-Type: text/html; charset=utf-8\\|Cache-Control: no-cache body [1-9]"
expect "^resource $origin/index\\.html\\?overlay=1 200 Content-Type: text/html; charset=utf-8\\|Cache-Control: no-cache body [1-9]"
expect_none '^resource .*Content-Encoding'
expect "^resource $origin/missing\\.js 404 .* body 0\$"
expect '^navigation https://example\.com/ cancel 1$'
expect "^navigation $origin/index\\.html cancel 0\$"
expect '^new window handled 1$'
expect_none '^post [a-z]+ \{"id":1,'
expect '^post main \{"id":2,"ok":true,"value":null\}$'
expect '^post main \{"error":"command Client_Log not found","id":3,"ok":false\}$'
for label in main overlay; do
    expect "^post $label \\{\"event\":\"subtitle:update\",\"payload\":\\{\"n\":1\\}\\}\$"
done
expect '^post main \{"id":4,"ok":true,"value":false\}$'
expect '^post main \{"id":5,"ok":true,"value":null\}$'
expect '^main visible after hide 0$'
expect '^post main \{"error":"operation setAlwaysOnTop not allowed","id":6,"ok":false\}$'
expect '^tray window found$'
expect '^main visible after tray click 1$'
for label in main overlay; do
    expect "^post $label \\{\"event\":\"tray:open-settings\",\"payload\":null\\}\$"
done
# A close request, the system's (Alt+F4) or the page's, only hides a window.
expect '^overlay after system close exists 1 visible 0$'
expect '^post overlay \{"id":7,"ok":true,"value":null\}$'
expect '^post main \{"id":8,"ok":true,"value":null\}$'
expect '^overlay window exists 1 visible 0$'
expect '^main window exists 1 visible 0$'
expect '^post main \{"id":9,"ok":true,"value":null\}$'
if [ -n "$client_library" ]; then
    # Closing the message window is how the installer asks a running copy to quit.
    expect '^message window found$'
else
    expect '^done$'
    expect '^menu window found$'
    expect '^menu returned$'
fi
expect_none '^gave up'

# The page's log line went to the diagnostic log in LocalAppData.
marker=$(sed -n 's/^marker //p' "$transcript" 2>/dev/null | head -n 1)
if [ -n "$marker" ] && grep -Fq "] UI $marker" "$diagnostic_log"; then
    passed=$((passed + 1))
else
    echo "FAIL: the page's client_log line is not in the diagnostic log"
    failed=$((failed + 1))
fi
if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
else
    echo "FAIL: exit status $status; stderr: $(cat "$folder/stderr.txt")"
    failed=$((failed + 1))
fi

if [ -n "$client_library" ]; then
    if grep -Eq '\] WebView2: WebView2 runtime 130\.0\.2849\.80 at .*\\130\.0\.2849\.80$' "$diagnostic_log"; then
        passed=$((passed + 1))
    else
        echo "FAIL: the diagnostic log does not name runtime 130.0.2849.80 as the one in use"
        failed=$((failed + 1))
    fi

    # No usable runtime left: the fatal text in a message box titled with the product's name,
    # which the program waits on, and in the diagnostic log and on stderr, with status 101.
    rm "$runtimes/130.0.2849.80/EBWebView/x64/EmbeddedBrowserWebView.dll"
    wine "$folder/Parlivo.exe" >"$folder/stdout.txt" 2>"$folder/stderr.txt" &
    fatal_pid=$!
    box=""
    for _ in $(seq 1 300); do
        box=$(xdotool search --name '^Parlivo$' 2>/dev/null | head -n 1 || true)
        [ -n "$box" ] && break
        sleep 0.1
    done
    sleep 1
    if [ -n "$box" ] && kill -0 "$fatal_pid" 2>/dev/null; then
        passed=$((passed + 1))
    else
        echo "FAIL: no message box while the program waits"
        failed=$((failed + 1))
    fi
    # taskkill without /F asks the program's windows to close, which dismisses the box.
    wine taskkill.exe /IM Parlivo.exe >/dev/null 2>&1 || true
    set +e
    for _ in $(seq 1 100); do
        kill -0 "$fatal_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$fatal_pid" 2>/dev/null
    wait "$fatal_pid"
    status=$?
    set -e
    fatal='Parlivo运行失败: the Microsoft Edge WebView2 Runtime is not installed'
    if [ "$status" -eq 101 ] && tr -d '\r' <"$folder/stderr.txt" | grep -Fxq "$fatal" &&
        grep -Fq "] $fatal" "$diagnostic_log"; then
        passed=$((passed + 1))
    else
        echo "FAIL: no usable runtime: status $status; stderr: $(cat "$folder/stderr.txt")"
        failed=$((failed + 1))
    fi
    rm -rf "$local_app_data/ParlivoTestRuntime"
    if [ "$failed" -gt 0 ]; then
        echo "--- transcript"
        cat "$transcript" 2>/dev/null || echo "(none)"
    fi
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
fi

# Started with the user's session: the same pages, the main window hidden from the start.
mv "$transcript" "$transcript.first"
set +e
timeout 120 wine "$folder/Parlivo.exe" --autostart >"$folder/stdout.txt" 2>"$folder/stderr.txt"
status=$?
set -e
expect '^main visible at start 0$'
expect '^tray window found$'
expect '^main visible after tray click 1$'
if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
else
    echo "FAIL: --autostart: exit status $status; stderr: $(cat "$folder/stderr.txt")"
    failed=$((failed + 1))
fi

if [ "$failed" -gt 0 ]; then
    echo "--- transcript of the first run"
    cat "$transcript.first" 2>/dev/null || echo "(none)"
    echo "--- transcript"
    cat "$transcript" 2>/dev/null || echo "(none)"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
