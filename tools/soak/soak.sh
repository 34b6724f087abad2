#!/usr/bin/env bash
# Capture for a long time through the command runner, with a tone playing into the default
# output of a private PulseAudio server (a null sink), and print what arrived.
#
#   soak.sh MINUTES RUNNER
#
# RUNNER is parlivo-invoke; it runs start_system_audio and prints every event for the whole time.
set -euo pipefail
minutes=$1 runner=$2
here=$(cd "$(dirname "$0")" && pwd)

dir=$(mktemp -d "${TMPDIR:-/tmp}/parlivo-soak.XXXXXX")
mkdir -m 700 -p "$dir/run" "$dir/home" "$dir/data"
export XDG_RUNTIME_DIR=$dir/run
export PULSE_SERVER=unix:$dir/run/pulse/native
export XDG_DATA_HOME=$dir/data

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT

# The tone reaches the null sink through a loopback, so it plays for as long as the server runs.
env "HOME=$dir/home" pulseaudio --daemonize=no --use-pid-file=no --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=soak" \
    --load="module-sine-source source_name=tone frequency=440" \
    --load="module-loopback source=tone sink=soak latency_msec=30" \
    --load=module-native-protocol-unix --log-target="file:$dir/pulseaudio.log" &
pids+=($!)
for _ in $(seq 100); do
    env "HOME=$dir/home" pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
env "HOME=$dir/home" pactl info >/dev/null
env "HOME=$dir/home" pactl set-default-sink soak
# The sink's first delivery to a recording stream takes up to 2 s; wait it out here.
env "HOME=$dir/home" timeout 10 parec --raw --device=@DEFAULT_MONITOR@ 2>/dev/null |
    head -c 9600 >/dev/null || true

python3 "$here/count-frames" --minutes "$minutes" \
    --log "$XDG_DATA_HOME/com.parlivo.desktop/logs/parlivo-desktop.log" -- \
    "$runner" start_system_audio
