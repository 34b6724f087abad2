#!/usr/bin/env bash
# Runs the real Parlivo.exe under Wine on a virtual display with a stand-in WebView2 loader beside
# it (fake_webview2/), which plays the two pages and logs what the shell did:
#   with-display gui-fake-runtime.sh FOLDER     (FOLDER holds Parlivo.exe and the stand-in)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$1
: "${PARLIVO_WINEPREFIX:?set PARLIVO_WINEPREFIX to a prefix for this test}"
: "${DISPLAY:?run under a display}"
transcript=$folder/fake-webview2.log
rm -f "$transcript"

# wine-run prepares the prefix; the program itself needs the display, which wine-run hides. A
# Wine session started without a display keeps a desktop without one, so the program starts only
# once that session has ended.
"$here/../../cmake/wine-run" cmd.exe /c exit >/dev/null 2>&1
export WINEPREFIX=$PARLIVO_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -w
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
expect '^environment browser-folder \(none\) user-data .*\\com\.parlivo\.desktop\\WebView2$'
for label in main overlay; do
    expect "^script if\\(location\\.origin===\"$origin\"\\)\\{window\\.__PARLIVO__=Object\\.freeze\\(\\{label:\"$label\"\\}\\);\\}\$"
done
expect "^filter $origin/\\* 0\$"
expect '^background alpha 0$'
expect '^setting IsStatusBarEnabled 0$'
expect "^navigate main $origin/index\\.html\$"
expect "^navigate overlay $origin/index\\.html\\?overlay=1\$"
expect "^resource $origin/index\\.html 200 Content-Type: text/html; charset=utf-8\\|Content-Encoding: br\\|Cache-Control: no-cache body [1-9]"
expect "^resource $origin/index\\.html\\?overlay=1 200 .*Content-Encoding: br.* body [1-9]"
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
expect '^post overlay \{"id":7,"ok":true,"value":null\}$'
expect '^post main \{"id":8,"ok":true,"value":null\}$'
expect '^overlay window exists 0$'
expect '^main window exists 1 visible 0$'
expect '^post main \{"error":"window not found: overlay","id":9,"ok":false\}$'
expect '^done$'
expect '^menu window found$'
expect '^menu returned$'
expect_none '^gave up'

# The page's log line went to the diagnostic log in LocalAppData.
marker=$(sed -n 's/^marker //p' "$transcript" 2>/dev/null | head -n 1)
local_app_data=$(winepath -u "$(wine cmd.exe /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r' | tail -n 1)")
if [ -n "$marker" ] && grep -Fq "] UI $marker" "$local_app_data/com.parlivo.desktop/logs/parlivo-desktop.log"; then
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
