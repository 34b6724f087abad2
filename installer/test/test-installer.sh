#!/usr/bin/env bash
# Installs and uninstalls Parlivo under Wine, silently, in a prefix of its own:
#   test-installer.sh PARLIVO.EXE SETUP.EXE SETUP-WITH-STAND-IN.EXE STAND-IN-RUNNING.EXE
# 1. Without a WebView2 runtime, the installer built with a stand-in bootstrapper installs the
#    program, its Start-menu entry and its uninstaller, and starts the bootstrapper silently.
# 2. When the bootstrapper fails, the program is still installed and the installer's exit status
#    says that the runtime is not.
# 3. With a runtime registered, the product's installer installs without starting any bootstrapper
#    (so nothing is downloaded).
# 4. A running copy (a stand-in owning the program's message window) is asked to quit, and has
#    quit, before installing over it and before uninstalling.
# 5. On a Windows older than 10 version 1607 nothing is installed.
# Each time the uninstaller then removes what was installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run
program=$1
setup=$2
setup_with_stand_in=$3
stand_in_running=$4
: "${PARLIVO_WINEPREFIX:?set PARLIVO_WINEPREFIX to a prefix for this test}"
runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.parlivo.desktop'

passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        failed=$((failed + 1))
        # What was there, for the log.
        ls -la "$install_dir" 2>&1 | sed 's/^/     /' || true
        ls -la "$shortcut" 2>&1 | sed 's/^/     /' || true
        "$wine_run" reg.exe query "$uninstall_key" 2>&1 | tr -d '\r' | sed 's/^/     /' || true
        if [ -f "$stand_in_record" ]; then sed 's/^/     bootstrapper: /' "$stand_in_record"; fi
    fi
}

windows_var() {
    "$wine_run" cmd.exe /c "echo %$1%" 2>/dev/null | tr -d '\r' | tail -n 1
}
to_unix() {
    WINEPREFIX=$PARLIVO_WINEPREFIX winepath -u "$1" 2>/dev/null
}
reg() {
    "$wine_run" reg.exe "$@" >/dev/null 2>&1
}

# A new prefix may report an older Windows than the installer accepts: say Windows 10 first.
"$wine_run" winecfg.exe /v win10 >/dev/null 2>&1
local_app_data_win=$(windows_var LOCALAPPDATA)
install_dir_win="$local_app_data_win\\Programs\\Parlivo"
install_dir=$(to_unix "$install_dir_win")
stand_in_record="$(to_unix "$local_app_data_win")/parlivo-bootstrapper-args.txt"
stand_in_fails="$(to_unix "$local_app_data_win")/parlivo-bootstrapper-fails.txt"
running_record="$(to_unix "$local_app_data_win")/parlivo-running.txt"
shortcut="$(to_unix "$(windows_var APPDATA)")/Microsoft/Windows/Start Menu/Programs/Parlivo.lnk"

reset() {
    reg delete "$uninstall_key" /f || true
    reg delete "$runtime_key" /f || true
    rm -rf "$install_dir" "$stand_in_record" "$stand_in_fails" "$running_record" "$shortcut"
}

# Exit status of a command, without ending the script.
status_of() {
    set +e
    "$@" >/dev/null 2>&1
    local status=$?
    set -e
    echo "$status"
}

# Starts the stand-in for a running copy from the program's place and waits until it runs.
start_running_copy() {
    rm -f "$running_record"
    cp "$stand_in_running" "$install_dir/Parlivo.exe"
    "$wine_run" "$install_dir/Parlivo.exe" >/dev/null 2>&1 &
    running_pid=$!
    for _ in $(seq 1 300); do
        grep -q running "$running_record" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

running_copy_closed() {
    for _ in $(seq 1 100); do
        kill -0 "$running_pid" 2>/dev/null || break
        sleep 0.1
    done
    ! kill -0 "$running_pid" 2>/dev/null && grep -q closed "$running_record"
}

installed_as_expected() {
    cmp -s "$program" "$install_dir/Parlivo.exe" && [ -f "$install_dir/uninstall.exe" ] &&
        [ -f "$shortcut" ] &&
        "$wine_run" reg.exe query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q '1\.0\.0'
}

uninstalled() {
    # _?= runs the uninstaller in place and waits for it.
    "$wine_run" "$install_dir/uninstall.exe" /S "_?=$install_dir_win" >/dev/null 2>&1 || return 1
    [ ! -e "$install_dir/Parlivo.exe" ] && [ ! -e "$shortcut" ] &&
        ! "$wine_run" reg.exe query "$uninstall_key" >/dev/null 2>&1
}

stand_in_ran_silently() {
    [ -f "$stand_in_record" ] && grep -q '/silent /install' "$stand_in_record"
}

reset
check "setup with stand-in bootstrapper exits 0" "$wine_run" "$setup_with_stand_in" /S
check "program, uninstaller, Start-menu entry and uninstall entry installed" installed_as_expected
check "missing runtime: bootstrapper started with /silent /install" stand_in_ran_silently
check "uninstaller removes program, Start-menu entry and uninstall entry" uninstalled

reset
echo 1603 >"$stand_in_fails"
check "bootstrapper fails: setup exits 2" test "$(status_of "$wine_run" "$setup_with_stand_in" /S)" -eq 2
check "bootstrapper fails: the program is installed all the same" installed_as_expected
check "bootstrapper fails: it was started with /silent /install" stand_in_ran_silently
check "uninstaller removes program, Start-menu entry and uninstall entry" uninstalled

reset
reg add "$runtime_key" /v pv /t REG_SZ /d 120.0.2210.91 /f
check "product setup exits 0" "$wine_run" "$setup" /S
check "program, uninstaller, Start-menu entry and uninstall entry installed" installed_as_expected
check "runtime present: no bootstrapper started" test ! -e "$stand_in_record"
check "a running copy starts" start_running_copy
check "setup over a running copy exits 0" "$wine_run" "$setup" /S
check "setup asked the running copy to quit and it has" running_copy_closed
check "the program is installed over the running copy" installed_as_expected
check "a running copy starts" start_running_copy
check "uninstaller removes program, Start-menu entry and uninstall entry while a copy runs" uninstalled
check "uninstaller asked the running copy to quit and it has" running_copy_closed

reset
reg add "$runtime_key" /v pv /t REG_SZ /d 120.0.2210.91 /f
"$wine_run" winecfg.exe /v win81 >/dev/null 2>&1
check "Windows 8.1: setup exits 3" test "$(status_of "$wine_run" "$setup" /S)" -eq 3
"$wine_run" winecfg.exe /v win10 >/dev/null 2>&1
check "Windows 8.1: nothing installed" test ! -e "$install_dir/Parlivo.exe"
reset

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
