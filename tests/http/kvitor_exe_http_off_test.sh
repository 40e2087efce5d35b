#!/usr/bin/env bash
# kvitor.exe under wine whose HTTP port another program holds: it does not
# serve, tells the operator ("HTTP-інтерфейс не працює" with the reason in
# words, "Address already in use", on the main window's status line, which
# "Параметри" in the tray menu opens),
# and says so in kvitor.log beside "error.log", with its start, never the
# token or the operator password. Jobs from the job file go on.
#
#   kvitor_exe_http_off_test.sh FPSIM KVITOR.EXE KASALINK.DLL
set -euo pipefail
fpsim=$1 exe=$2 dll=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../shell_win32/gui-env.sh
source "$here/../shell_win32/gui-env.sh"
command -v python3 >/dev/null || { echo "python3 is not installed: skipped"; exit 77; }

main_caption="Driver for Datex FP-3530T"
gui_start_display
gui_start_printer "$fpsim" --tape "$gui_dir/tape.txt" --events "$gui_dir/events.jsonl" --state "$gui_dir/state.txt"
gui_folder "$exe" "$dll"

# Another program on the port, listening before kvitor starts.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
time.sleep(3600)
' >"$gui_dir/holder.port" &
holder_pid=$!
trap 'kill $holder_pid 2>/dev/null; gui_cleanup' EXIT
for _ in $(seq 100); do [ -s "$gui_dir/holder.port" ] && break; sleep 0.05; done
port=$(head -n 1 "$gui_dir/holder.port")
[ -n "$port" ] || gui_fail "the port holder did not start"

printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=%sout.txt\r\nWIN=1\r\n[HTTP]\r\nON=1\r\nPORT=%s\r\n' "$gui_app_win" "$port" \
  >"$gui_app/kvitor.ini"
gui_start_kvitor
gui_probe wait-tray 90 || gui_fail "no tray icon"
gui_probe tray-menu || gui_fail "the tray menu did not open"
gui_probe choose 9 || gui_fail "could not choose \"Параметри\""
gui_probe wait-text-in "$main_caption" "HTTP-інтерфейс не працює: 127.0.0.1:$port: Address already in use !!!" 30 ||
  gui_fail "the status line does not say that the HTTP interface does not serve: $(gui_probe texts "$main_caption")"

# A job from the file all the same.
printf 'G;\xc0;\xc2\xb2\xca\xcd\xc0;1;2.00;0;0;702\r\nI;\xc3\xce\xd2\xb2\xc2\xca\xc0;P;0;\r\n' >"$gui_app/out.tmp"
mv "$gui_app/out.tmp" "$gui_app/out.txt"
for _ in $(seq 300); do [ -e "$gui_app/out.txt" ] || break; sleep 0.2; done
[ ! -e "$gui_app/out.txt" ] || gui_fail "the job file was not taken"
grep -q "ВІКНА" "$gui_dir/tape.txt" || gui_fail "the receipt is not on the tape"

log=$gui_app/kvitor.log
[ -s "$log" ] || gui_fail "no kvitor.log beside error.log"
grep -q "the HTTP interface is off: 127.0.0.1:$port: Address already in use" "$log" || gui_fail "kvitor.log does not say why the HTTP interface does not serve: $(cat "$log")"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' "$log" || gui_fail "kvitor.log's lines carry no time"
token=$(tr -d '\r\n' <"$gui_app/kvitor.token" 2>/dev/null || true)
[ -z "$token" ] || ! grep -qF "$token" "$log" || gui_fail "the token is in kvitor.log"
# (The port's number may hold the password's digits by chance: it is left out.)
! grep -qF 5286 <(sed "s/127\.0\.0\.1:$port//g" "$log") || gui_fail "the operator password is in kvitor.log"
echo "kvitor.exe http off: told on the status line and in kvitor.log: $(tr -d '\r' <"$log" | head -n 1)"
echo "kvitor.exe http off: passed"
