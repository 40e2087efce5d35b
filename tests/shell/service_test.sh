#!/usr/bin/env bash
# kvitor's system service as systemd would start it, where no systemd runs:
# the units verify clean (systemd-analyze verify), and kvitor is run with the
# system unit's own ExecStart line, its folders made as its tmpfiles.d file
# says, its settings file as the package ships it (the port and the paths
# pointed at a folder of the test's own), and the environment systemd gives
# a service: no display, no QT_QPA_PLATFORM, NOTIFY_SOCKET, the unit's
# umask, the working folder /. Against the virtual printer it must tell
# READY=1, print a job from the job file and tell it in error.log, decline a
# job's Z line (nobody answers the dialog), refuse a second kvitor on its
# port (the desktop's, and the user unit's) and say so, keep the password
# and the token out of its messages, and on SIGTERM tell STOPPING=1 and end
# with 0.
# Usage: service_test.sh KVITOR LIBKASALINK FPSIM SYSTEM_UNIT USER_UNIT TMPFILES SERVICE_INI
set -euo pipefail
kvitor=$1 lib=$2 fpsim=$3 system_unit=$4 user_unit=$5 tmpfiles=$6 service_ini=$7
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v python3 >/dev/null || { echo "python3 is not installed: skipped"; exit 77; }
work=$(mktemp -d)
fpsim_pid="" kvitor_pid="" listener_pid="" desktop_pid=""
cleanup() {
  set +e
  for p in $desktop_pid $kvitor_pid $listener_pid $fpsim_pid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The units, as shipped but for the program's path, verify without a word.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units/system" "$work/units/user" "$work/units/run"
  chmod 700 "$work/units/run"
  for kind in system user; do
    unit=$system_unit
    [ $kind = user ] && unit=$user_unit
    sed "s|^ExecStart=[^ ]*/kvitor|ExecStart=$kvitor|" "$unit" >"$work/units/$kind/kvitor.service"
    flag=""
    [ $kind = user ] && flag=--user
    out=$(XDG_RUNTIME_DIR=$work/units/run systemd-analyze $flag verify --man=no \
          "$work/units/$kind/kvitor.service" 2>&1) || fail "systemd-analyze verify of the $kind unit failed: $out"
    [ -z "$out" ] || fail "systemd-analyze verify of the $kind unit says: $out"
  done
else
  fail "systemd-analyze is not installed (Debian's systemd): the units are not verified"
fi

"$fpsim" --baud 0 --link "$work/tty" --events "$work/events.jsonl" --tape "$work/tape.txt" \
  >/dev/null 2>"$work/fpsim.err" &
fpsim_pid=$!
for _ in $(seq 100); do [ -L "$work/tty" ] && break; sleep 0.05; done
[ -L "$work/tty" ] || { echo "FAIL: fpsim did not start" >&2; exit 1; }

# The unit's command line, every absolute path in it moved below $root.
root=$work/root
exec_line=$(sed -n 's/^ExecStart=//p' "$system_unit")
read -r -a words <<<"$exec_line"
[ "${words[1]:-}" = --headless ] || fail "the system unit does not start kvitor --headless: $exec_line"
args=()
config="" state=""
for ((i = 1; i < ${#words[@]}; i++)); do
  w=${words[$i]}
  [ "${w:0:1}" = / ] && w=$root$w
  [ "${words[$((i - 1))]}" = --config ] && config=$w
  [ "${words[$((i - 1))]}" = --data-dir ] && state=$w
  args+=("$w")
done
[ -n "$config" ] && [ -n "$state" ] || { echo "FAIL: no --config and --data-dir in $exec_line" >&2; exit 1; }
program=$root${words[0]}
mkdir -p "$(dirname "$program")" "$(dirname "$config")"
cp "$kvitor" "$program"
cp "$lib" "$(dirname "$program")/"
while read -r type path mode _; do
  [ "$type" = d ] || continue
  mkdir -p "$root$path"
  chmod "$mode" "$root$path"
done <"$tmpfiles"
umask_value=$(sed -n 's/^UMask=//p' "$system_unit")
[ -n "$umask_value" ] || umask_value=0022

# The shipped settings, the printer's port and the job file's folder the test's.
datafile=$(sed -n 's/^DATAFILE=//p' "$service_ini" | tr -d '\r')
[ -d "$root$(dirname "$datafile")" ] || fail "DATAFILE=$datafile is not in a folder the tmpfiles.d file makes"
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -e "s|^PORT=/dev/.*|PORT=$work/tty|" -e "s|^DATAFILE=|DATAFILE=$root|" -e "s|^ON=0|ON=1|" \
    -e "s|^PORT=8780|PORT=$http_port|" "$service_ini" >"$config"
jobfile=$root$datafile
shop=$(dirname "$jobfile")

# A command line or settings file that waiting will not mend: exit code 2
# (the unit does not restart it), the reason said, the printer never asked.
while IFS='|' read -r line words; do
  read -r -a bad <<<"${line//@config@/$config}"
  code=0
  (cd / && exec env -i PATH=/usr/bin:/bin HOME="$state" "$program" "${bad[@]}") >/dev/null 2>"$work/bad.err" || code=$?
  [ "$code" = 2 ] || fail "kvitor $line exited with $code, not 2"
  grep -qF "kvitor: $words" "$work/bad.err" || fail "kvitor $line does not say '$words': $(cat "$work/bad.err")"
done <<ROWS
--headless --config $work/missing.ini --data-dir $state|no settings file $work/missing.ini to read
--headless --config @config@ --data-dir $work/missing|no data folder $work/missing to work in
--headless --config @config@ --data-dir|--data-dir needs a folder
--headless --config|--config needs the settings file
ROWS
[ ! -s "$work/events.jsonl" ] || fail "a kvitor that could not start asked the printer"

# systemd's end of the notification socket.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
with open(sys.argv[2], "ab", buffering=0) as f:
    while True:
        f.write(s.recv(4096) + b"\n")
' "$work/notify" "$work/notify.log" &
listener_pid=$!
for _ in $(seq 100); do [ -S "$work/notify" ] && break; sleep 0.05; done
[ -S "$work/notify" ] || { echo "FAIL: the notification socket was not made" >&2; exit 1; }

service_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="$state" USER="$(id -un)"
             LOGNAME="$(id -un)" SHELL=/usr/sbin/nologin NOTIFY_SOCKET="$work/notify" INVOCATION_ID=0123456789abcdef)
(cd / && umask "$umask_value" && exec "${service_env[@]}" "$program" "${args[@]}") \
  >"$work/service.out" 2>"$work/service.err" &
kvitor_pid=$!
for _ in $(seq 600); do grep -q '^READY=1' "$work/notify.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^READY=1' "$work/notify.log" 2>/dev/null || { cat "$work/service.err" >&2; echo "FAIL: no READY=1" >&2; exit 1; }
grep -q "^STATUS=Фіскальний реєстратор готовий до роботи." "$work/notify.log" ||
  fail "READY=1 came without the ready status: $(cat "$work/notify.log")"
grep -q "the HTTP interface serves on 127.0.0.1:$http_port" "$work/service.err" ||
  fail "the log does not say the HTTP interface serves: $(cat "$work/service.err")"
command -v curl >/dev/null && { curl -s "http://127.0.0.1:$http_port/status" | grep -Eq '"printer_ready": ?true' ||
  fail "GET /status does not show the printer ready"; }

# A job from the sales program: taken, printed, told.
job() {
  printf "$1" >"$shop/out.tmp"
  mv "$shop/out.tmp" "$jobfile"
  for _ in $(seq 300); do [ -e "$jobfile" ] || break; sleep 0.1; done
  [ ! -e "$jobfile" ] || fail "the job file was not taken"
  for _ in $(seq 100); do [ -s "$shop/error.log" ] && break; sleep 0.1; done
}
job 'G;\xC0;\xD1\xCB\xD3\xC6\xC1\xC0;1;3.00;0;0;301\r\nI;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;0;\r\n' # СЛУЖБА, ГОТІВКА
grep -q '^PRINTED=' "$shop/error.log" || fail "the job was not printed: $(cat "$shop/error.log")"
grep -q 'СЛУЖБА' "$work/tape.txt" || fail "the receipt is not on the tape"
grep -q 'Чек .* надруковано' "$work/service.err" || fail "the log does not tell the printed receipt"

# A job's Z line: nobody answers the dialog, so it is declined.
job 'Z\r\n'
for _ in $(seq 100); do grep -q '^DECLINED=1' "$shop/error.log" && break; sleep 0.1; done
grep -q '^DECLINED=1' "$shop/error.log" || fail "the Z line was not declined: $(cat "$shop/error.log")"
grep -q '^FAILED=1' "$shop/error.log" || fail "the declined Z line is not told FAILED=1"
! grep -Eq '"cmd": ?69' "$work/events.jsonl" || fail "the Z report was sent to the printer"
grep -q 'nobody answers in the service, answered «Ні»' "$work/service.err" || fail "the log does not say the dialog was declined"

# A second kvitor for the same port: the desktop's (offscreen here), and
# the user unit's command line; each is refused and says so.
bin=$(dirname "$program")
printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\n' "$work/tty" "$jobfile" >"$bin/kvitor.ini"
mkdir -p "$work/run" && chmod 700 "$work/run"
(cd "$bin" && exec env -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" ./kvitor) \
  >/dev/null 2>"$work/desktop.err" &
desktop_pid=$!
for _ in $(seq 200); do grep -q 'Порт уже зайнятий' "$work/desktop.err" && break; sleep 0.1; done
grep -q 'Порт уже зайнятий іншою копією програми !!!' "$work/desktop.err" ||
  fail "the desktop's kvitor was not refused: $(cat "$work/desktop.err")"
kill "$desktop_pid"; wait "$desktop_pid" 2>/dev/null || true; desktop_pid=""
user_exec=$(sed -n 's/^ExecStart=//p' "$user_unit")
read -r -a user_words <<<"$user_exec"
code=0
(cd / && exec env -i PATH=/usr/bin:/bin HOME="$work/home" NOTIFY_SOCKET="$work/notify" "$program" "${user_words[@]:1}") \
  >/dev/null 2>"$work/user.err" || code=$?
[ "$code" = 3 ] || fail "the user unit's kvitor beside the service exited with $code, not 3"
grep -q 'Порт уже зайнятий іншою копією програми !!!' "$work/user.err" ||
  fail "the user unit's kvitor does not say why: $(cat "$work/user.err")"
[ "$(grep -c '^READY=1' "$work/notify.log")" = 1 ] || fail "the refused kvitor told READY=1"

# Neither the password nor the token is in anything kvitor said.
token=$(tr -d '\r\n' <"$state/kvitor.token")
[ ${#token} = 64 ] || fail "no token in $state/kvitor.token"
for f in service.err service.out desktop.err user.err notify.log; do
  ! grep -qF "$token" "$work/$f" || fail "the token is in $f"
  # (The HTTP port's number may hold the password's digits by chance: it is left out.)
  ! grep -qF 5286 <(sed "s/127\.0\.0\.1:$http_port//g" "$work/$f") || fail "the operator password is in $f"
done

kill -TERM "$kvitor_pid"
code=0
wait "$kvitor_pid" || code=$?
kvitor_pid=""
[ "$code" = 0 ] || fail "SIGTERM: kvitor exited with $code"
grep -q '^STOPPING=1' "$work/notify.log" || fail "no STOPPING=1 on SIGTERM"
grep -q 'kvitor: stopped' "$work/service.err" || fail "the log does not say kvitor stopped"

[ "$(stat -c %a "$state/kvitor.secret")" = 600 ] || fail "kvitor.secret is not the service user's only"
[ "$failures" -eq 0 ] || { echo "--- kvitor said:" >&2; cat "$work/service.err" >&2; exit 1; }
echo "kvitor --headless as the system unit starts it: ready, a job printed, the Z line declined, a second kvitor refused, stopped"
