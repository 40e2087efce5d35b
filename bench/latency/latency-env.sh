# shellcheck shell=bash
# Sourced by the latency benchmarks (latency-wine.sh, ui-latency.sh,
# ui-latency-wine.sh): the steps their runs share.
#
#   latency_need SCRIPT FILE...       exit status 77 (skipped) when a file is missing
#   latency_wine_display WINDOWS-BUILD PREFIX-NAME
#                                     for kvitor.exe: a wine prefix of the
#                                     benchmark's own (made on first use;
#                                     KVITOR_LATENCY_PREFIX names another) and a
#                                     display of its own, through the GUI tests'
#                                     gui-env.sh (KVITOR_PROBE set before)
#   latency_wait_event PATTERN EVENTS SECONDS
#                                     fpsim's event log has a line with PATTERN;
#                                     status 1 when not within SECONDS
#   latency_silent_printer CONTROL FOLDER EVENTS SECONDS
#                                     the printer falls silent and a sale job is
#                                     put into place as FOLDER/out.txt; status 1
#                                     when the job did not meet the silent printer
#   latency_worst_median TIMES        "WORST MEDIAN" of a list of times
latency_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

latency_need() {
  local script=$1 f
  shift
  for f in "$@"; do
    [ -e "$f" ] || { echo "$script: $f is missing: build it first" >&2; exit 77; }
  done
}

latency_wine_display() {
  export KVITOR_GUI_PREFIX=${KVITOR_LATENCY_PREFIX:-$latency_root/$1/bench/latency/$2}
  mkdir -p "$(dirname "$KVITOR_GUI_PREFIX")"
  # shellcheck source=../../tests/shell_win32/gui-env.sh
  source "$latency_root/tests/shell_win32/gui-env.sh"
  gui_start_display
}

latency_wait_event() {
  local tenths=$(($3 * 10))
  for _ in $(seq 1 "$tenths"); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  grep -q "$1" "$2" 2>/dev/null
}

# The job's first command finds the printer silent; the job waits and the
# engine looks at the printer again at every tick.
latency_silent_printer() {
  echo off >"$1"
  printf 'G;\xC0;TOVAR;1;1.00;0;0;1\r\nI;CASH;P;1.00;\r\n' >"$2/out.tmp"
  mv "$2/out.tmp" "$2/out.txt"
  latency_wait_event '"outcome": "silent"' "$3" "$4"
}

latency_worst_median() {
  local sorted count
  sorted=$(tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n)
  count=$(wc -l <<<"$sorted")
  echo "$(tail -n 1 <<<"$sorted") $(sed -n "$(((count + 1) / 2))p" <<<"$sorted")"
}
