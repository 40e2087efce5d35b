# shellcheck shell=bash
# Sourced by the kvitor-send test scripts: fail() and the count of failures,
# a work folder of the script's own, and the real fpsim and kvitor started in
# it. At the end kvitor is ended first (so it never sees its printer go),
# then fpsim, then whatever else the script left running in the background
# (outcomes_test.sh's stand-in), and the folder is removed.
#
#   start_fpsim FPSIM                fpsim on $work/printer/tty; its tape, event
#                                    log and control FIFO in $work/printer
#   start_kvitor KVITOR [MORE-INI]   kvitor from $work/bin with "kvitor.ini"
#                                    ($ini) beside it: the printer, the data file
#                                    $work/shop/out.txt, then MORE-INI (printf %b)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
fpsim_pid=""
kvitor_pid=""
rig_cleanup() {
  [ -n "$kvitor_pid" ] && kill "$kvitor_pid" 2>/dev/null && wait "$kvitor_pid" 2>/dev/null
  [ -n "$fpsim_pid" ] && kill "$fpsim_pid" 2>/dev/null && wait "$fpsim_pid" 2>/dev/null
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap rig_cleanup EXIT

start_fpsim() {
  mkdir -p "$work/printer"
  "$1" --link "$work/printer/tty" --zero-time --tape "$work/printer/tape.txt" \
    --events "$work/printer/events.jsonl" --control "$work/printer/control" >"$work/printer/out.txt" 2>"$work/printer/err.txt" &
  fpsim_pid=$!
  for _ in $(seq 100); do [ -L "$work/printer/tty" ] && break; sleep 0.1; done
  [ -L "$work/printer/tty" ] || { cat "$work/printer/err.txt" >&2; exit 1; }
}

# kvitor reads "kvitor.ini" beside itself.
start_kvitor() {
  mkdir -p "$work/bin" "$work/shop" "$work/home" "$work/run"
  chmod 700 "$work/run"
  cp "$1" "$work/bin/kvitor"
  ini=$work/bin/kvitor.ini
  printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\nWIN=1\r\nST=0\r\n%b' "$work/printer/tty" "$work/shop/out.txt" "${2:-}" >"$ini"
  (cd "$work" && HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen exec "$work/bin/kvitor") \
    >"$work/kvitor.out" 2>&1 &
  kvitor_pid=$!
}
