#!/usr/bin/env bash
# Runs a test program against a private, unlocked gnome-keyring-daemon on a private D-Bus session
# bus, then once more with no session bus at all. Exit status 77 means a tool is missing.
set -euo pipefail

for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (apt-get install dbus-bin gnome-keyring libsecret-tools)"
        exit 77
    fi
done

if [ -z "${PARLIVO_KEYRING_SESSION:-}" ]; then
    # First without any reachable secret service.
    env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/parlivo-bus \
        PARLIVO_EXPECT_NO_SECRET_SERVICE=1 "$@" --gtest_filter='SecretServiceUnreachable.*'
    export PARLIVO_KEYRING_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/parlivo-keyring.XXXXXX")
daemon=""
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Without a display the daemon cannot prompt; the unlock password creates and opens the login
# collection instead.
unset DISPLAY WAYLAND_DISPLAY
printf 'parlivo-test-unlock' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$home/daemon.log" 2>&1 &
daemon=$!

for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done

PARLIVO_KEYRING_READY=1 "$@"
