#!/usr/bin/env bash
# Runs one cross-built test program under Wine with the virtual display it was started on:
#   with-display gui-run.sh PROGRAM.exe      (PARLIVO_WINEPREFIX names a prefix for it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${PARLIVO_WINEPREFIX:?set PARLIVO_WINEPREFIX to a prefix for this test}"
: "${DISPLAY:?run under a display}"
"$here/../../cmake/wine-run" --prepare
export WINEPREFIX=$PARLIVO_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec timeout 120 wine "$@"
