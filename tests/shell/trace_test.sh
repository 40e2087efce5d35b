#!/usr/bin/env bash
# The trace through the real kvitor against the virtual printer: off by
# default (no trace.log); with TRACE=1 in "kvitor.ini" one line for every
# request the printer received, with its SEQ and command in the printer's
# order, the operator password masked and never anywhere in the shop's
# folder.
# Usage: trace_test.sh KVITOR LIBKASALINK FPSIM
set -euo pipefail
kvitor=$1 lib=$2 fpsim=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
fpsim_pid="" kvitor_pid=""
cleanup() {
  [ -n "$kvitor_pid" ] && kill "$kvitor_pid" 2>/dev/null && wait "$kvitor_pid" 2>/dev/null
  [ -n "$fpsim_pid" ] && kill "$fpsim_pid" 2>/dev/null && wait "$fpsim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$fpsim" --zero-time --baud 0 --link "$work/tty" --events "$work/events.jsonl" --tape "$work/tape.txt" \
  --control "$work/control" \
  >/dev/null 2>"$work/fpsim.err" &
fpsim_pid=$!
for _ in $(seq 100); do [ -L "$work/tty" ] && break; sleep 0.05; done
[ -L "$work/tty" ] || { echo "FAIL: fpsim did not start" >&2; exit 1; }

app=$work/app
mkdir -p "$app" "$work/run"
chmod 700 "$work/run"
cp "$kvitor" "$lib" "$app/"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run
requests() { grep -c '"cmd"' "$work/events.jsonl" 2>/dev/null || true; }
run_kvitor() { # TRACE value; waits for the start-up step (command 97)
  printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\nWIN=1\r\nTRACE=%s\r\n' "$work/tty" "$app/out.txt" "$1" >"$app/kvitor.ini"
  (cd "$app" && exec ./kvitor) >"$app/out.log" 2>&1 &
  kvitor_pid=$!
  for _ in $(seq 300); do grep -Eq '"cmd": ?97' "$work/events.jsonl" 2>/dev/null && break; sleep 0.1; done
  grep -Eq '"cmd": ?97' "$work/events.jsonl" || { cat "$app/out.log" >&2; exit 1; }
}
stop_kvitor() { kill "$kvitor_pid"; wait "$kvitor_pid" 2>/dev/null || true; kvitor_pid=""; }

# Off unless asked for.
run_kvitor 0
stop_kvitor
[ ! -e "$app/trace.log" ] || fail "TRACE=0 made a trace.log"
: >"$work/events.jsonl"

run_kvitor 1
# One damaged reply: kvitor asks again with the same SEQ, and the trace shows both.
echo "damage 1" >"$work/control"
printf 'G;\xC0;\xCC\xCE\xCB\xCE\xCA\xCE 2.5%%;2;12.50;0;0;101\r\nS;1;0;0;0\r\nI;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;50.00;\r\nX\r\n' \
  >"$app/out.tmp"
mv "$app/out.tmp" "$app/out.txt"
for _ in $(seq 300); do [ -e "$app/out.txt" ] || break; sleep 0.1; done
[ ! -e "$app/out.txt" ] || fail "the job was not taken"
stop_kvitor

[ -s "$app/trace.log" ] || { fail "no trace.log beside error.log"; exit 1; }
# The printer's order of (SEQ, command) and the trace's are the same.
printer=$(grep -o '"seq": *[0-9]*, *"cmd": *[0-9]*' "$work/events.jsonl" | sed 's/"seq": *\([0-9]*\), *"cmd": *\([0-9]*\)/\1 \2/')
traced=$(sed -n 's/.* seq=0x\([0-9A-F]*\) cmd=\([0-9]*\) .*/\1 \2/p' "$app/trace.log" | while read -r h c; do echo "$((16#$h)) $c"; done)
# kvitor is stopped after the job, maybe with a status request on its way
# whose reply it never took: the printer may have heard one request more.
lines=$(wc -l <<<"$traced")
[ "$(head -n "$lines" <<<"$printer")" = "$traced" ] && [ "$(wc -l <<<"$printer")" -le $((lines + 1)) ] ||
  fail "trace and printer differ:$(diff <(echo "$printer") <(echo "$traced") | head -10)"
grep -q ' cmd=56 .*outcome=answered' "$app/trace.log" || fail "the receipt's close is not in the trace"
grep -q 'cmd=48 data="00001,\*\*\*\*,00001,I" outcome=answered' "$app/trace.log" || fail "no masked receipt opening"
grep -q 'cmd=69 data="\*\*\*\*,2"' "$app/trace.log" || fail "no masked X report"
grep -q 'МОЛОКО 2.5%' "$app/trace.log" || fail "the article's name is not readable"
damaged=$(tr -d '\r' <"$app/trace.log" | sed -n 's/.* seq=\(0x[0-9A-F]*\) cmd=\([0-9]*\) .* outcome=damaged$/\1 \2/p' | head -1)
[ -n "$damaged" ] || fail "no damaged reply in the trace"
grep -A1 " seq=${damaged% *} cmd=${damaged#* } .*outcome=damaged" "$app/trace.log" | tail -1 |
  grep -q " seq=${damaged% *} cmd=${damaged#* } .*outcome=answered" || fail "the repeat after the damaged reply is not traced with the same SEQ"
! grep -rq 5286 "$app" --exclude=kvitor --exclude='libkasalink*' --exclude=kvitor.secret || fail "the password is in the shop's folder: $(grep -rl 5286 "$app")"
[ "$failures" -eq 0 ] || { cat "$app/trace.log" >&2; exit 1; }
echo "trace: $(wc -l <"$app/trace.log") requests traced as the printer received them, the password masked"
