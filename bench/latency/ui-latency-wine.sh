#!/usr/bin/env bash
# ui-latency.sh for kvitor.exe under wine: how long its windows take to
# answer while the printer is silent and a job waits for it, on a display and
# in a wine prefix of their own, against the native fpsim.
#
#   bench/latency/ui-latency-wine.sh [NATIVE_BUILD] [WINDOWS_BUILD] [ROUNDS]
#
# (build/native, build/windows and 5 rounds by default). The times are taken
# inside wine by kvitor_probe.exe (time-tray-menu, time-choose, time-press):
# from the input it posts (a right-click on the tray icon; Return on
# "Внесення / Вилучення"; a click on "Файл даних") to the first look (every
# millisecond or so) that finds the menu, the dialog "Застереження" or the
# file dialog. Prints each action's worst and median time; never judges them.
# KVITOR_EXE and KASALINK_DLL name another kvitor.exe and its library (an
# earlier build, for a figure before a change). Exit status 77 when Xvfb or
# a build is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=${1:-build/native}
windows=${2:-build/windows}
rounds=${3:-5}
fpsim="$native/tools/fpsim/fpsim"
exe=${KVITOR_EXE:-$windows/app/shell/kvitor.exe}
dll=${KASALINK_DLL:-$windows/app/shell/kasalink.dll}
probe="$windows/tests/shell_win32/kvitor_probe.exe"
# shellcheck source=latency-env.sh
source "$root/bench/latency/latency-env.sh"
latency_need ui-latency-wine.sh "$fpsim" "$exe" "$dll" "$probe"
export KVITOR_PROBE=$probe
latency_wine_display "$windows" ui-wineprefix
gui_start_printer "$fpsim" --baud 0 --events "$gui_dir/events.jsonl" --state "$gui_dir/state.txt" \
  --control "$gui_dir/control"
gui_folder "$exe" "$dll"
printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=%sout.txt\r\nWIN=1\r\n' "$gui_app_win" >"$gui_app/kvitor.ini"
gui_start_kvitor
gui_probe wait-tray 90 || gui_fail "no tray icon"
latency_wait_event '"cmd": 97' "$gui_dir/events.jsonl" 30 || true
sleep 2

# The printer falls silent, and a sale job waits for it.
latency_silent_printer "$gui_dir/control" "$gui_app" "$gui_dir/events.jsonl" 30 ||
  gui_fail "the job never reached the silent printer"

# A time, or 20000 when the window did not come in 20 s (or kvitor did not
# answer the probe's look for the button).
timed() { gui_probe "$@" | tr -d '\r' | grep -E '^[0-9]+$' || echo 20000; }
# A step between the rounds, tried again while kvitor does not answer.
step() {
  for _ in $(seq 1 30); do gui_probe "$@" && return 0; sleep 1; done
  gui_fail "gave up: $*"
}
menu="" dialog="" file=""
for _ in $(seq 1 "$rounds"); do
  menu+=" $(timed time-tray-menu)"
  step close-menu
  sleep 0.3
  step tray-menu
  dialog+=" $(timed time-choose 5 "Застереження")"
  step click "Застереження" "Ні"
  sleep 0.$((RANDOM % 9 + 1))
done
figures() {
  local worst median
  read -r worst median <<<"$(latency_worst_median "$1")"
  echo "worst $worst median $median"
}
printf 'kvitor.exe under wine: window latency while the printer is silent and a job waits for it, %s rounds (ms)\n' "$rounds"
printf '  menu    %s\n  dialog  %s\n' "$(figures "$menu")" "$(figures "$dialog")"
# The file dialog from the main window ("Параметри" brings it up).
main_caption="Driver for Datex FP-3530T"
step tray-menu
step choose 9
step wait-form "$main_caption" visible 10
for _ in $(seq 1 "$rounds"); do
  file+=" $(timed time-press "$main_caption" "Файл даних")"
  gui_probe wait-file-dialog 20 || { echo "  file    not measured: the file dialog did not open in 20 s"; exit 0; }
  step cancel-file-dialog
  sleep 0.$((RANDOM % 9 + 1))
done

printf '  file    %s\n' "$(figures "$file")"
