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
for f in "$bench" "$exe" "$dll"; do
  [ -e "$f" ] || { echo "latency-wine.sh: $f is missing: build it first" >&2; exit 77; }
done
export KVITOR_GUI_PREFIX=${KVITOR_LATENCY_PREFIX:-$root/$windows/bench/latency/wineprefix}
export KVITOR_PROBE=unused # the bench drives kvitor.exe through its data file only
mkdir -p "$(dirname "$KVITOR_GUI_PREFIX")"
# shellcheck source=../../tests/shell_win32/gui-env.sh
source "$root/tests/shell_win32/gui-env.sh"
gui_start_display
"$bench" --rounds "$rounds" "${@:4}" --wine "$exe" "$dll"
