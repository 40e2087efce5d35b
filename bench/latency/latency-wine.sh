#!/usr/bin/env bash
# kvitor_latency for kvitor.exe under wine, on a display of its own and in a
# wine prefix of its own (made on first use), against the native fpsim:
#
#   bench/latency/latency-wine.sh [NATIVE_BUILD] [WINDOWS_BUILD] [ROUNDS] [--verbose]
#
# (build/native, build/windows and 9 rounds by default). Prints what
# kvitor_latency prints; exit status 77 when Xvfb or a build is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=${1:-build/native}
windows=${2:-build/windows}
rounds=${3:-9}
bench="$native/bench/latency/kvitor_latency"
exe="$windows/app/shell/kvitor.exe"
dll="$windows/app/shell/kasalink.dll"
# shellcheck source=latency-env.sh
source "$root/bench/latency/latency-env.sh"
latency_need latency-wine.sh "$bench" "$exe" "$dll"
export KVITOR_PROBE=unused # the bench drives kvitor.exe through its data file only
latency_wine_display "$windows" wineprefix
"$bench" --rounds "$rounds" "${@:4}" --wine "$exe" "$dll"
