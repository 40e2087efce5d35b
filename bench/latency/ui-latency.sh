#!/usr/bin/env bash
# How long the Linux kvitor's window takes to answer the operator while the
# printer is silent: the real program (Qt, on an Xvfb display of its own)
# against fpsim, driven with xdotool.
#
#   bench/latency/ui-latency.sh [--rounds N] [--kvitor KVITOR] [--kasalink LIBKASALINK] [--fpsim FPSIM]
#
# (build/native's programs and 5 rounds by default). Once kvitor has started
# against an answering printer, fpsim is switched off ("off" on its control
# FIFO) and a sale job is put into place: its first command finds the printer
# silent, the job waits and the engine looks at the printer again at every
# tick, each look five seconds of silence. Then, N rounds of:
#   menu:    a right-click in the main window (Xvfb has no notification
#            area; the window carries the tray's menu) until the menu is on
#            the screen; Esc;
#   dialog:  "Внесення / Вилучення" chosen with the keys until the dialog
#            "Застереження" is on the screen; Esc;
#   file:    a click on "Файл даних" until the file dialog is on the
#            screen; Esc.
# Each time is from the end of the xdotool command (its last input event
# sent; xdotool's own pauses between events are not counted) to the first
# look that finds the window on the screen (looks every few milliseconds). It prints each action's worst and median time and the
# worst of all; it never judges them. Exit status 77 when Xvfb, xdotool or
# a program is missing, 1 when an action got no window in 20 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=5
kvitor="$root/build/native/app/shell/kvitor"
kasalink="$root/build/native/link/libkasalink.so"
fpsim="$root/build/native/tools/fpsim/fpsim"
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --kvitor) kvitor=$2; shift 2 ;;
    --kasalink) kasalink=$2; shift 2 ;;
    --fpsim) fpsim=$2; shift 2 ;;
    *) echo "ui-latency.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "ui-latency.sh: $tool is not installed: skipped" >&2; exit 77; }
done
# shellcheck source=latency-env.sh
source "$root/bench/latency/latency-env.sh"
latency_need ui-latency.sh "$kvitor" "$kasalink" "$fpsim"

dir=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-ui-latency.XXXXXX")
xvfb_pid="" printer_pid="" kvitor_pid=""
cleanup() {
  for pid in "$kvitor_pid" "$printer_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  for pid in "$kvitor_pid" "$printer_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  done
  [ -n "${KVITOR_KEEP_TEST_DIR:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "ui-latency.sh: $*" >&2
  [ -s "$dir/app/stderr.txt" ] && tail -n 20 "$dir/app/stderr.txt" >&2
  exit 1
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A display of its own: Xvfb picks a free number and tells it on fd 3.
: >"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "ui-latency.sh: Xvfb did not start: skipped" >&2; exit 77; }
export DISPLAY=":$(head -n 1 "$dir/display")"

"$fpsim" --baud 0 --events "$dir/events.jsonl" --state "$dir/state.txt" --control "$dir/control" \
  >"$dir/fpsim.out" 2>"$dir/fpsim.err" &
printer_pid=$!
slave=""
for _ in $(seq 1 100); do
  [ -s "$dir/fpsim.out" ] && { slave=$(head -n 1 "$dir/fpsim.out"); break; }
  sleep 0.1
done
[ -c "$slave" ] || fail "fpsim did not report its pseudo-terminal"

# kvitor and its library in a folder of their own, "kvitor.ini" beside them.
mkdir -p "$dir/app" "$dir/run"
chmod 700 "$dir/run"
cp "$kvitor" "$dir/app/kvitor"
cp "$kasalink" "$dir/app/"
printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s/app/out.txt\r\nWIN=1\r\n' "$slave" "$dir" >"$dir/app/kvitor.ini"
(cd "$dir/app" && QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$dir/run" WAYLAND_DISPLAY= exec ./kvitor) \
  >"$dir/app/stdout.txt" 2>"$dir/app/stderr.txt" &
kvitor_pid=$!

windows() { xdotool search --onlyvisible --classname '^kvitor$' 2>/dev/null | wc -l; }
# The start-up step reads the tax rates (97) once the printer answered.
latency_wait_event '"cmd": 97' "$dir/events.jsonl" 30 || fail "kvitor did not start serving"
main=""
for _ in $(seq 1 100); do
  main=$(xdotool search --onlyvisible --name '^Driver for Datex FP-3530T' 2>/dev/null | head -n 1 || true)
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || fail "no main window"
sleep 1

# The printer falls silent, and a sale job waits for it.
latency_silent_printer "$dir/control" "$dir/app" "$dir/events.jsonl" 20 || fail "the job never reached the silent printer"

# Runs the action; the milliseconds until one more window of kvitor is up
# (with a caption: until a window with that caption is up).
measure() {
  local caption=$1 before begun start t
  shift
  before=$(windows)
  begun=$(now_ms)
  "$@"
  start=$(now_ms)
  while :; do
    t=$(now_ms)
    if [ -n "$caption" ]; then
      [ -n "$(xdotool search --onlyvisible --name "$caption" 2>/dev/null)" ] && break
    else
      [ "$(windows)" -gt "$before" ] && break
    fi
    [ $((t - start)) -lt 20000 ] || fail "no window 20 s after: $*"
  done
  echo "$((t - start)) $((t - begun))"
}
# Esc to the windows that are up besides the main one, until they are gone.
dismiss() {
  local target=$1 start w
  start=$(now_ms)
  while [ "$(windows)" -gt "$target" ]; do
    [ $(($(now_ms) - start)) -lt 20000 ] || fail "the window did not go on Esc"
    for w in $(xdotool search --onlyvisible --classname '^kvitor$' 2>/dev/null); do
      [ "$w" = "$main" ] && continue
      xdotool windowfocus "$w" key Escape 2>/dev/null || true
    done
    sleep 0.1
  done
}
menu() { xdotool mousemove --window "$main" 10 105 click 3; }
cash() { xdotool key Down Down Down Down Down Down Return; }
file() { xdotool mousemove --window "$main" 40 20 click 1; }

declare -A times=() whole=()
note() {
  times[$1]+=" ${2% *}"
  whole[$1]+=" ${2#* }"
}
for round in $(seq 1 "$rounds"); do
  base=$(windows)
  note menu "$(measure "" menu)"
  dismiss "$base"
  sleep 0.3
  measure "" menu >/dev/null
  note dialog "$(measure '^Застереження$' cash)"
  dismiss "$base"
  sleep 0.3
  note file "$(measure "" file)"
  dismiss "$base"
  sleep 0.$((RANDOM % 9 + 1)) # rounds fall at other points of the engine's looks
done

kill -0 "$kvitor_pid" 2>/dev/null || fail "kvitor ended during the run"
worst_all=0
printf 'Window latency while the printer is silent and a job waits for it, %s rounds (ms)\n' "$rounds"
printf '  %-7s %18s %30s\n' "" "after the input" "from the xdotool command's start"
for action in menu dialog file; do
  read -r worst median <<<"$(latency_worst_median "${times[$action]}")"
  read -r wworst wmedian <<<"$(latency_worst_median "${whole[$action]}")"
  printf '  %-7s worst %6d median %6d    worst %6d median %6d\n' "$action" "$worst" "$median" "$wworst" "$wmedian"
  [ "$worst" -le "$worst_all" ] || worst_all=$worst
done
printf 'worst %d ms after the input\n' "$worst_all"
