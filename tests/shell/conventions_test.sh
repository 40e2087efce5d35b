#!/usr/bin/env bash
# kvitor --version and --help answer without starting anything: no Qt (no
# display is given, so a start would fail), no port (the virtual printer
# hears nothing), no file (the leftover job file stays, no "kvitor.secret",
# no "error.log"). Any other argument starts kvitor as always.
# Usage: conventions_test.sh KVITOR LIBKASALINK FPSIM VERSION
set -euo pipefail
kvitor=$1 lib=$2 fpsim=$3 version=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
fpsim_pid=""
cleanup() {
  [ -n "$fpsim_pid" ] && kill "$fpsim_pid" 2>/dev/null && wait "$fpsim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$fpsim" --baud 0 --link "$work/tty" --events "$work/events.jsonl" >/dev/null 2>&1 &
fpsim_pid=$!
for _ in $(seq 100); do [ -L "$work/tty" ] && break; sleep 0.05; done
[ -L "$work/tty" ] || { echo "FAIL: fpsim did not start" >&2; exit 1; }

app=$work/app
mkdir -p "$app" "$work/run"
chmod 700 "$work/run"
cp "$kvitor" "$lib" "$app/"
printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\n' "$work/tty" "$app/out.txt" >"$app/kvitor.ini"
printf 'X\r\n' >"$app/out.txt"

ask() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/run" timeout 20 "$app/kvitor" "$@"; }
out=$(ask --version) || fail "--version exits with $?"
[ "$out" = "kvitor $version" ] || fail "--version prints '$out', not 'kvitor $version'"
help=$(ask --help) || fail "--help exits with $?"
grep -q '^Usage: kvitor ' <<<"$help" || fail "--help prints no usage: $help"
grep -qF "in $app/" <<<"$help" || fail "--help does not name the folder of kvitor.ini ($app/)"
out=$(ask -h) || fail "-h exits with $?"
[ "$out" = "$help" ] || fail "-h and --help differ"

[ -e "$app/out.txt" ] || fail "the leftover job file was deleted: kvitor started"
for f in kvitor.secret error.log; do [ ! -e "$app/$f" ] || fail "$f was made: kvitor started"; done
[ ! -s "$work/events.jsonl" ] || fail "the printer was asked: $(cat "$work/events.jsonl")"

[ "$failures" -eq 0 ] || exit 1
echo "kvitor --version and --help: answered, nothing started"
