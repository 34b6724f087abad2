#!/usr/bin/env bash
# Runs the cross-built programs under Wine (private prefix, no display) and checks what they do.
#   wine-runs.sh client-log PARLIVO-INVOKE.EXE
#   wine-runs.sh missing-runtime PARLIVO.EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run
check=$1
program=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The prefix's LocalAppData folder as a Linux path.
local_app_data() {
    local windows_path
    windows_path=$("$wine_run" cmd.exe /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r' | tail -n 1)
    WINEPREFIX=${PARLIVO_WINEPREFIX:-$here/../../build/wineprefix} winepath -u "$windows_path" 2>/dev/null
}

case "$check" in
client-log)
    message="wine run $(date +%s%N) $$"
    set +e
    out=$("$wine_run" "$program" client_log "{\"message\":\"$message\"}" 2>/tmp/parlivo-invoke-err.$$)
    status=$?
    set -e
    err=$(cat /tmp/parlivo-invoke-err.$$)
    rm -f /tmp/parlivo-invoke-err.$$
    [ "$status" -eq 0 ] || fail "client_log exited $status: $out $err"
    [ "$(printf '%s' "$out" | tr -d '\r')" = "null" ] || fail "client_log answered '$out'"
    log="$(local_app_data)/com.parlivo.desktop/logs/parlivo-desktop.log"
    [ -f "$log" ] || fail "no log file at $log"
    grep -Eq "^\[[0-9]+\] UI $message\$" "$log" || fail "the line 'UI $message' is not in $log"
    echo "ok: client_log wrote '[time] UI $message' to $log"
    ;;
missing-runtime)
    set +e
    # No message box: nobody is there to close it (the box itself is checked on a display).
    out=$(PARLIVO_NO_ERROR_BOX=1 "$wine_run" "$program" 2>/tmp/parlivo-gui-err.$$)
    status=$?
    set -e
    err=$(tr -d '\r' </tmp/parlivo-gui-err.$$)
    rm -f /tmp/parlivo-gui-err.$$
    expected="Parlivo运行失败: the Microsoft Edge WebView2 Runtime is not installed"
    [ "$status" -eq 101 ] || fail "exit status $status, expected 101 (stderr: $err)"
    printf '%s\n' "$err" | grep -Fxq "$expected" || fail "stderr was: $err"
    [ -z "$out" ] || fail "unexpected standard output: $out"
    log="$(local_app_data)/com.parlivo.desktop/logs/parlivo-desktop.log"
    grep -Fq "] $expected" "$log" 2>/dev/null || fail "the fatal text is not in $log"
    echo "ok: exit status 101 with '$expected', also in the diagnostic log"
    ;;
*)
    echo "usage: wine-runs.sh client-log|missing-runtime PROGRAM" >&2
    exit 2
    ;;
esac
