#!/usr/bin/env bash
# kvitor.exe under wine with its HTTP interface on: it makes its token,
# serves GET /status on the loopback port of "kvitor.ini", and carries out a
# job sent with POST /jobs on the virtual printer on COM1; the same key sent
# again prints nothing more. GET /metrics counts the job, and kvitor-send.exe
# --status reads the printer's state over the same interface (Winsock) and
# the job's outcome from kvitor.journal. Prints the time from request to answer.
#
#   kvitor_exe_http_test.sh FPSIM KVITOR.EXE KASALINK.DLL KVITOR-SEND.EXE
set -euo pipefail
fpsim=$1 exe=$2 dll=$3 send=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../shell_win32/gui-env.sh
source "$here/../shell_win32/gui-env.sh"
command -v curl >/dev/null || { echo "curl is not installed: skipped"; exit 77; }

gui_start_display
gui_start_printer "$fpsim" --tape "$gui_dir/tape.txt" --events "$gui_dir/events.jsonl" --state "$gui_dir/state.txt"
gui_folder "$exe" "$dll"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=%sout.txt\r\nWIN=1\r\n[HTTP]\r\nON=1\r\nPORT=%s\r\n' "$gui_app_win" "$port" \
  >"$gui_app/kvitor.ini"
gui_start_kvitor

base="http://127.0.0.1:$port"
for _ in $(seq 1 900); do
  curl -s "$base/status" 2>/dev/null | grep '"printer_ready": true' >/dev/null && break
  sleep 0.2
done
curl -s "$base/status" | grep '"printer_ready": true' >/dev/null || gui_fail "GET /status did not show the printer ready"
[ -s "$gui_app/kvitor.token" ] || gui_fail "no kvitor.token"
token=$(tr -d '\r\n' <"$gui_app/kvitor.token")
[ ${#token} = 64 ] || gui_fail "the token is not 64 hex digits"

job='{"lines": ["G;А;ВІКНА;1;7.00;0;0;701", "I;ГОТІВКА;P;0;"]}'
post() {
  curl -s -o "$gui_dir/answer.json" -w '%{http_code} %{time_total}\n' -X POST "$base/jobs?wait=60" \
    -H "Authorization: Bearer $token" -H "Idempotency-Key: $1" -H 'Content-Type: application/json' --data "$job"
}
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/jobs" -H 'Idempotency-Key: x' \
      -H 'Content-Type: application/json' --data "$job")" = 401 ] || gui_fail "a job without the token was not refused"
read -r code seconds < <(post win-1)
[ "$code" = 200 ] || gui_fail "POST /jobs answered $code: $(cat "$gui_dir/answer.json")"
grep -q '"carried_out": true' "$gui_dir/answer.json" || gui_fail "not carried out: $(cat "$gui_dir/answer.json")"
grep -q '"receipt_number": [0-9]' "$gui_dir/answer.json" || gui_fail "no receipt number: $(cat "$gui_dir/answer.json")"
grep -q "ВІКНА" "$gui_dir/tape.txt" || gui_fail "the receipt is not on the tape"
read -r code _ < <(post win-1)
[ "$code" = 200 ] || gui_fail "the repeated key answered $code"
grep -q '"replayed": true' "$gui_dir/answer.json" || gui_fail "the repeated key was not answered from the journal"
[ "$(grep -c "ВІКНА" "$gui_dir/tape.txt")" = 1 ] || gui_fail "the repeated key printed again"

metrics=$(curl -s "$base/metrics" -H "Authorization: Bearer $token")
grep -Eq '^kvitor_jobs_total\{till="[^"]*",source="http",verdict="carried_out"\} 1$' <<<"$metrics" ||
  gui_fail "GET /metrics does not count the job: $metrics"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/metrics")" = 401 ] || gui_fail "GET /metrics without the token was not refused"

status=$(cd "$gui_app" && wine "$send" --ini "${gui_app_win}kvitor.ini" --data-file "${gui_app_win}out.txt" --status --json 2>&1 | tr -d '\r') ||
  gui_fail "kvitor-send.exe --status failed: $status"
grep -q '"printer": {' <<<"$status" || gui_fail "kvitor-send.exe --status did not read the printer's state: $status"
grep -q '"last_job": {.*"verdict": "carried_out"' <<<"$status" ||
  gui_fail "kvitor-send.exe --status did not tell the job's outcome: $status"
echo "kvitor.exe http: a one-article receipt answered in ${seconds} s"
echo "kvitor.exe http: passed"
