#!/usr/bin/env bash
# Start-up time: from process start to the main window showing the rendered page, measured by
# polling the window's pixels (about 30 ms resolution). Prints each run and the median.
#   tools/measure/startup.sh [APP] [RUNS]     (starts its own virtual display when needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
app=${1:-$here/build/linux-release/src/parlivo-desktop}
runs=${2:-5}
if [ -z "${PARLIVO_MEASURE_INNER:-}" ]; then
    PARLIVO_MEASURE_INNER=1 exec "$here/tests/tools/with-display" --compositor "$0" "$app" "$runs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data
title="Parlivo · 语音识别＋翻译"
times=()
for run in $(seq "$runs"); do
    start=$(date +%s%N)
    "$app" >/dev/null 2>&1 &
    pid=$!
    ms=""
    for _ in $(seq 600); do
        id=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ] && import -window "$id" -depth 8 "$work/shot.png" 2>/dev/null &&
            [ "$(identify -format '%k' "$work/shot.png")" -gt 8 ]; then
            ms=$((($(date +%s%N) - start) / 1000000))
            break
        fi
        sleep 0.02
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    [ -z "$ms" ] && { echo "run $run: the page never appeared" >&2; exit 1; }
    echo "run $run: ${ms} ms"
    times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}')
echo "start-up to first page shown: median ${median} ms over $runs runs (second and later runs have a warm disk cache)"
