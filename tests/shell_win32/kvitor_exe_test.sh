#!/usr/bin/env bash
# kvitor.exe under wine, started as a user would start it from its folder,
# with "kvitor.ini" beside it:
#
#   kvitor_exe_test.sh ready  FPSIM KVITOR.EXE KASALINK.DLL
#     the virtual printer on COM1: kvitor finds it, shows that on its status
#     line, goes to the tray, and carries out a job file dropped beside it;
#     a job file left over from before the start is deleted unread; the
#     operator password is kept protected in "kvitor.secret"; a second
#     kvitor for COM1 leaves the port alone; the tray menu's cash dialog
#     and X report reach the printer.
#   kvitor_exe_test.sh silent FPSIM KVITOR.EXE KASALINK.DLL
#     the printer on COM1 switched off: kvitor says so on its status line,
#     stays on the screen and never takes the job file.
#   kvitor_exe_test.sh unwritable FPSIM KVITOR.EXE KASALINK.DLL
#     "kvitor.ini" cannot be written: saving shows the error box "Unable to
#     write to <path>" and leaves the save button enabled.
#   kvitor_exe_test.sh wake FPSIM KVITOR_LONG_TICK.EXE KASALINK.DLL
#     kvitor.exe with an hour between ticks: job files renamed into place or
#     written in place are taken all the same, each once and in order,
#     because the file wakes the tick.
set -euo pipefail
mode=$1 fpsim=$2 exe=$3 dll=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=gui-env.sh
source "$here/gui-env.sh"

main_caption="Driver for Datex FP-3530T"
gui_start_display
if [ "$mode" != silent ]; then
  gui_start_printer "$fpsim" --tape "$gui_dir/tape.txt" --events "$gui_dir/events.jsonl" --state "$gui_dir/state.txt" \
    --control "$gui_dir/control"
else
  # The printer switched off: its line is there, nobody answers.
  gui_start_printer "$fpsim" --fault off --events "$gui_dir/events.jsonl"
fi

gui_folder "$exe" "$dll"
# One more COM port that the system has, for the port list: announced by a
# driver in SERIALCOMM (as a USB adapter's is), its device a link of the prefix.
if [ "$mode" = ready ]; then
  mkdir -p "$KVITOR_GUI_PREFIX/dosdevices" && ln -sfn /dev/null "$KVITOR_GUI_PREFIX/dosdevices/com7"
  WINEPREFIX="$KVITOR_GUI_PREFIX" wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VCP0' /t REG_SZ \
    /d COM7 /f >/dev/null 2>&1 || gui_fail "could not announce COM7"
fi
[ "$(basename "$exe")" = kvitor.exe ] || mv "$gui_app/$(basename "$exe")" "$gui_app/kvitor.exe"
if [ "$mode" = unwritable ]; then
  # A "kvitor.ini" that cannot be written (here: a folder of that name; the
  # tests run as root, whom a read-only file would not stop). Its keys read
  # as absent: COM1, c:\out.txt.
  mkdir "$gui_app/kvitor.ini"
  gui_start_kvitor
  gui_probe wait-tray 90 || gui_fail "no tray icon"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 9 || gui_fail "could not choose \"Параметри\""
  gui_probe wait-form "$main_caption" visible 10 || gui_fail "no main window"
  gui_probe click "$main_caption" "Код Windows"
  gui_probe enabled "$main_caption" "Зберегти настройки" || gui_fail "the save button stayed disabled"
  gui_probe press "$main_caption" "Зберегти настройки"
  gui_probe wait-message "Unable to write to ${gui_app_win}kvitor.ini" 20 || gui_fail "no error box"
  gui_probe enabled "$main_caption" "Зберегти настройки" || gui_fail "the save button was disabled after a failed save"
  gui_probe close "$main_caption"
  gui_probe wait-exit 30 || gui_fail "kvitor did not end"
  echo "kvitor.exe $mode: passed"
  exit 0
fi
printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=%sout.txt\r\nWIN=1\r\nST=0\r\n' "$gui_app_win" >"$gui_app/kvitor.ini"

# The example job of the data file, code page 1251, CR LF line ends.
job() {
  printf 'G;\xC0;\xCC\xCE\xCB\xCE\xCA\xCE 2.5%%;2;12.50;0;0;101\r\n'
  printf 'G;\xC1;\xD5\xCB\xB2\xC1;1;4.20;0;-10;102\r\n'
  printf 'S;1;0;0;0\r\n'
  printf 'I;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;50.00;\r\n'
  printf 'E\r\n'
}
# Left over from an earlier run: an article that must never be sold.
printf 'G;\xC0;\xC7\xC0\xCB\xC8\xD8\xCE\xCA;1;1.00;0;0;999\r\nI;;P;1.00;\r\n' >"$gui_app/out.txt"
# Written two hours before the start (a job written within STARTJOBAGE, 60 s,
# before it would be carried out).
touch -d '2 hours ago' "$gui_app/out.txt"

gui_start_kvitor
gui_probe wait-form "$main_caption" visible 90 || gui_fail "the main window did not show"
[ ! -e "$gui_app/out.txt" ] || gui_fail "the leftover data file was not deleted at start"

if [ "$mode" = ready ]; then
  # The ready text shows for about a second; it is checked again after "Параметри".
  gui_probe wait-form "$main_caption" hidden 30 || gui_fail "the main window did not go to the tray"
  gui_probe wait-tray 30 || gui_fail "no tray icon"
  # Explorer started again: the icon comes back by itself.
  gui_probe explorer-restart || gui_fail "could not take the tray icon away"
  gui_probe wait-tray 10 || gui_fail "the tray icon did not come back after TaskbarCreated"

  # A second kvitor for the same port leaves the port and the job file to
  # the first one, and says so.
  events_before=$(wc -l <"$gui_dir/events.jsonl")
  (cd "$gui_app" && exec wine kvitor.exe) >"$gui_dir/second.out" 2>&1 &
  second_pid=$!
  gui_probe wait-text "$main_caption" "Порт уже зайнятий іншою копією програми !!!" 60 ||
    gui_fail "the second kvitor does not say that the port is taken"
  sleep 2
  [ "$(wc -l <"$gui_dir/events.jsonl")" = "$events_before" ] || gui_fail "the second kvitor talked to the printer"
  gui_probe close "$main_caption"
  wait "$second_pid" || gui_fail "the second kvitor did not end cleanly"
  gui_probe wait-tray 5 || gui_fail "the first kvitor left the tray"

  # The sales program writes the job under another name and renames it.
  job >"$gui_app/out.tmp"
  mv "$gui_app/out.tmp" "$gui_app/out.txt"
  for _ in $(seq 1 600); do
    [ -e "$gui_app/out.txt" ] || break
    sleep 0.1
  done
  [ ! -e "$gui_app/out.txt" ] || gui_fail "the job file was not taken within a minute"
  [ -s "$gui_app/error.log" ] || gui_fail "no error.log beside the data file"
  tape=$(cat "$gui_dir/tape.txt")
  grep -q "МОЛОКО 2.5%" <<<"$tape" || gui_fail "the receipt is not on the tape: $tape"
  grep -q "ХЛІБ" <<<"$tape" || gui_fail "the second sale is not on the tape: $tape"
  ! grep -q "ЗАЛИШОК" <<<"$tape" || gui_fail "the leftover job was carried out"
  grep -q '"cmd": *53\|"cmd":53' "$gui_dir/events.jsonl" || gui_fail "no payment in fpsim's event log"

  # The operator password: protected, never in the clear.
  grep -q '^[0-9A-F]\{100,\}' "$gui_app/kvitor.secret" || gui_fail "no protected password in kvitor.secret"
  ! grep -q 5286 "$gui_app/kvitor.secret" "$gui_app/kvitor.ini" || gui_fail "the password is kept in the clear"
  ! grep -rq 5286 "$gui_app/error.log" || gui_fail "the password is in error.log"

  # The tray menu as the operator works it: a cash in through the dialog
  # (the amount typed with a decimal comma, then "Так"), carried out by the
  # next tick; then the X report, at once.
  dialog="Застереження"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 5 || gui_fail "could not choose \"Внесення / Вилучення\""
  gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the cash operation"
  gui_probe wait-text "$dialog" "(знак +) внесення, (знак -) вилучення готівки " 5 || gui_fail "not the cash mode"
  gui_probe set-edit "$dialog" 1 "150,5" || gui_fail "no amount field"
  gui_probe click "$dialog" "Так" || gui_fail "no button Так"
  gui_probe wait-form "$dialog" hidden 5 || gui_fail "the dialog stayed after Так"
  for _ in $(seq 1 100); do
    grep -q '"cmd": 70, "data": "+\?150.50"' "$gui_dir/events.jsonl" && break
    sleep 0.1
  done
  grep -q '"cmd": 70, "data": "+\?150.50"' "$gui_dir/events.jsonl" ||
    gui_fail "no cash in of 150.50: $(grep '"cmd": 70' "$gui_dir/events.jsonl")"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 6 || gui_fail "could not choose \"Х - звіт\""
  for _ in $(seq 1 100); do
    grep -q '"cmd": 69, "data": "[0-9]\{4\},2"' "$gui_dir/events.jsonl" && break
    sleep 0.1
  done
  grep -q '"cmd": 69, "data": "5286,2"' "$gui_dir/events.jsonl" || gui_fail "no X report with the operator password"



  # "Параметри": the main window again. A path typed by hand, then the file
  # dialog cancelled: the field shows the path read at start-up again.
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 9 || gui_fail "could not choose \"Параметри\""
  gui_probe wait-form "$main_caption" visible 10 || gui_fail "Параметри did not show the main window"
  gui_probe wait-text "$main_caption" "Фіскальний реєстратор готовий до роботи." 5 ||
    gui_fail "the status line does not say the printer is ready: $(gui_probe texts "$main_caption" | tr '\n' '|')"
  gui_probe set-edit "$main_caption" 0 'c:\typed\by hand.txt' || gui_fail "no DataFile field"
  gui_probe wait-text "$main_caption" 'c:\typed\by hand.txt' 5 || gui_fail "DataFile did not take the text"
  gui_probe press "$main_caption" "Файл даних" || gui_fail "no button Файл даних"
  gui_probe wait-file-dialog 20 || gui_fail "the file dialog did not open"
  gui_probe cancel-file-dialog || gui_fail "the file dialog did not close"
  gui_probe wait-text "$main_caption" "${gui_app_win}out.txt" 10 || gui_fail "Cancel did not put the saved path back"
  # Minimising the main window puts the program back into the tray.
  gui_probe minimise "$main_caption"
  gui_probe wait-form "$main_caption" hidden 10 || gui_fail "minimising did not hide the main window"
  gui_probe wait-tray 10 || gui_fail "minimising did not bring the tray icon back"

  # The amount field after the cash in of 150,50: a text that is no number,
  # 0, a fraction of a kopeck or more than the printer takes books nothing,
  # never the 150.50 again: the dialog stays with the reason until Esc; -20
  # is a cash out of 20.00.
  cash_count() { grep -c '"cmd": 70, "data": "[^"]' "$gui_dir/events.jsonl" || true; }
  for typed in "" "abc" "7xyz" "0x10" "1e3" "0" "0,001" "99999999999" "-20"; do
    before=$(cash_count)
    gui_probe tray-menu || gui_fail "the tray menu did not open"
    gui_probe choose 5 || gui_fail "could not choose \"Внесення / Вилучення\""
    gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the cash operation"
    gui_probe set-edit "$dialog" 1 "$typed" || gui_fail "no amount field"
    gui_probe click "$dialog" "Так" || gui_fail "no button Так"
    if [ "$typed" != "-20" ]; then
      sleep 0.5
      gui_probe wait-form "$dialog" visible 1 || gui_fail "the dialog closed on the amount '$typed'"
      gui_probe texts "$dialog" | grep -q '^Static shown .*ум' ||
        gui_fail "no reason for the amount '$typed': $(gui_probe texts "$dialog" | tr '\n' '|')"
      gui_probe key "$dialog" escape || gui_fail "no focused control for Esc"
    fi
    gui_probe wait-form "$dialog" hidden 5 || gui_fail "the dialog stayed after '$typed' (Так, or Esc)"
    if [ "$typed" = "-20" ]; then
      for _ in $(seq 1 100); do
        grep -q '"cmd": 70, "data": "-20.00"' "$gui_dir/events.jsonl" && break
        sleep 0.1
      done
    else
      sleep 2.5 # two ticks
    fi
    after=$(cash_count)
    if [ "$typed" = "-20" ]; then
      grep -q '"cmd": 70, "data": "-20.00"' "$gui_dir/events.jsonl" || gui_fail "no cash out of 20.00"
      [ "$after" = $((before + 1)) ] || gui_fail "-20 sent $((after - before)) cash operations"
    else
      [ "$after" = "$before" ] || gui_fail "the amount text '$typed' sent a cash operation: $(grep '"cmd": 70' "$gui_dir/events.jsonl" | tail -1)"
    fi
  done

  # The clock: slots blanked or out of range keep the dialog with the
  # reason, and "Ні" leaves the printer's clock alone. Typed as the operator
  # types: a blank over a digit, digits over digits.
  for keys in "0 |  " "3 |  " "6 |  " "1 | " "0 |25" "3 |61"; do
    caret=${keys%% |*} typed=${keys#*|}
    gui_probe tray-menu || gui_fail "the tray menu did not open"
    gui_probe choose 0 || gui_fail "could not choose \"Корегування часу\""
    gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the clock"
    gui_probe type "$dialog" 0 "$caret" "$typed" || gui_fail "no time field"
    gui_probe click "$dialog" "Так" || gui_fail "no button Так"
    gui_probe wait-text "$dialog" "Час введено не повністю або невірно: виправте його." 5 ||
      gui_fail "Так took the time typed '$typed' at $caret: $(gui_probe texts "$dialog" | tr '\n' '|')"
    gui_probe wait-form "$dialog" visible 1 || gui_fail "the dialog closed on a malformed time"
    gui_probe click "$dialog" "Ні" || gui_fail "no button Ні"
    gui_probe wait-form "$dialog" hidden 5 || gui_fail "the dialog stayed after Ні"
  done
  sleep 2
  ! grep -q '"cmd": 61' "$gui_dir/events.jsonl" || gui_fail "a malformed time reached the printer"
  # A whole time is taken: the hour typed over the preset one.
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 0 || gui_fail "could not choose \"Корегування часу\""
  gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the clock"
  gui_probe type "$dialog" 0 0 "0930" || gui_fail "no time field"
  gui_probe click "$dialog" "Так" || gui_fail "no button Так"
  gui_probe wait-form "$dialog" hidden 5 || gui_fail "a whole time was refused"
  for _ in $(seq 1 100); do
    grep -q '"cmd": 61' "$gui_dir/events.jsonl" && break
    sleep 0.1
  done
  grep -q '"cmd": 61, "data": "[0-9][0-9]-[0-9][0-9]-[0-9][0-9] 09:30:[0-5][0-9]"' "$gui_dir/events.jsonl" ||
    gui_fail "the clock was not set to 09:30: $(grep '"cmd": 61' "$gui_dir/events.jsonl")"

  # The Z report's dialog opens on "Ні": Space or Enter there, and Esc,
  # print nothing; Tab to "Так" and Enter print the report.
  z_count() { grep -c '"cmd": 69, "data": "[0-9]*,0"' "$gui_dir/events.jsonl" || true; }
  z_before=$(z_count)
  for key in space return escape; do
    gui_probe tray-menu || gui_fail "the tray menu did not open"
    gui_probe choose 4 || gui_fail "could not choose \"Z - звіт\""
    gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the Z report"
    [ "$(gui_probe focus "$dialog" | tr -d '\r')" = "Ні" ] ||
      gui_fail "the Z report's dialog opened with the focus on '$(gui_probe focus "$dialog")'"
    gui_probe key "$dialog" "$key" || gui_fail "could not press $key"
    gui_probe wait-form "$dialog" hidden 5 || gui_fail "$key did not close the Z report's dialog"
  done
  sleep 2.5 # two ticks
  [ "$(z_count)" = "$z_before" ] || gui_fail "a key's press as the dialog opened printed a Z report"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 4 || gui_fail "could not choose \"Z - звіт\""
  gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog for the Z report"
  gui_probe key "$dialog" tab && gui_probe key "$dialog" tab || gui_fail "could not press Tab"
  [ "$(gui_probe focus "$dialog" | tr -d '\r')" = "Так" ] || gui_fail "Tab did not reach Так: $(gui_probe focus "$dialog")"
  gui_probe key "$dialog" return || gui_fail "could not press Enter"
  gui_probe wait-form "$dialog" hidden 5 || gui_fail "Enter on Так did not close the dialog"
  for _ in $(seq 1 100); do
    [ "$(z_count)" -gt "$z_before" ] && break
    sleep 0.1
  done
  [ "$(z_count)" = $((z_before + 1)) ] || gui_fail "Enter on Так printed $(($(z_count) - z_before)) Z reports"

  # Out of paper: the X report that the printer refuses is told in
  # Ukrainian under the status line with its time (and in a balloon beside
  # the icon); once paper is in, the status line says ready again.
  x_reports=$(grep -c '"cmd": 69' "$gui_dir/events.jsonl" || true)
  echo "paper out" >"$gui_dir/control"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 6 || gui_fail "could not choose \"Х - звіт\""
  for _ in $(seq 1 100); do
    [ "$(grep -c '"cmd": 69' "$gui_dir/events.jsonl" || true)" -gt "$x_reports" ] && break
    sleep 0.1
  done
  sleep 0.5
  echo "clear" >"$gui_dir/control"
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose 9 || gui_fail "could not choose \"Параметри\""
  gui_probe wait-text-in "$main_caption" ": Х - звіт: ЕККА відмовив: закінчився папір." 10 ||
    gui_fail "the refused X report was not told: $(gui_probe texts "$main_caption" | tr '\n' '|')"
  gui_probe wait-text "$main_caption" "Фіскальний реєстратор готовий до роботи." 15 ||
    gui_fail "the status line kept the paper-out: $(gui_probe texts "$main_caption" | tr '\n' '|')"
  gui_probe title "$main_caption" | grep -q ' — помилка о [0-9][0-9]:[0-9][0-9]' ||
    gui_fail "the title does not carry the failure: $(gui_probe title "$main_caption")"
  # The port list: COM1 and COM2 first, then the ports the system has
  # (the harness gave the prefix a COM7).
  ports=$(gui_probe combo-items "$main_caption" | tr -d '\r')
  [ "$(sed -n 1p <<<"$ports" | cut -c1-4)" = COM1 ] && [ "$(sed -n 2p <<<"$ports" | cut -c1-4)" = COM2 ] ||
    gui_fail "the port list does not start with COM1, COM2: $ports"
  grep -q '^COM7' <<<"$ports" || gui_fail "COM7 of the system is not in the port list: $ports"
  gui_probe minimise "$main_caption"
  gui_probe wait-form "$main_caption" hidden 10 || gui_fail "minimising did not hide the main window"
elif [ "$mode" = wake ]; then
  # One article each, paid in cash; the article's name tells the jobs apart.
  small_job() { printf 'G;\xC0;ARTICLE %s;1;1.%s;0;0;%s\r\nI;;P;;\r\n' "$1" "$((10 + $1))" "$((200 + $1))"; }
  wait_taken() {
    for _ in $(seq 1 "$1"); do
      [ -e "$gui_app/out.txt" ] || return 0
      sleep 0.1
    done
    return 1
  }
  offered=()
  gui_probe wait-tray 30 || gui_fail "no tray icon"
  for _ in $(seq 1 300); do
    grep -q '"cmd": 97' "$gui_dir/events.jsonl" && break
    sleep 0.1
  done
  # Timer1 is switched on just after the tax rates: until then a wake does
  # nothing, so the first job is offered again until the program takes it.
  for attempt in $(seq 1 30); do
    offered[1]=$(date +%s%3N)
    small_job 1 >"$gui_app/out.tmp"
    mv "$gui_app/out.tmp" "$gui_app/out.txt"
    wait_taken 20 && break
    [ "$attempt" -lt 30 ] || gui_fail "the first job was never taken"
  done
  # Written in place: taken at once all the same.
  offered[2]=$(date +%s%3N)
  small_job 2 >"$gui_app/out.txt"
  wait_taken 600 || gui_fail "a job written in place was not taken"
  # Each one renamed into place as soon as the one before is gone.
  for n in 3 4 5; do
    offered[n]=$(date +%s%3N)
    small_job "$n" >"$gui_app/out.tmp"
    mv "$gui_app/out.tmp" "$gui_app/out.txt"
    wait_taken 600 || gui_fail "job $n was not taken"
  done
  tape=$(cat "$gui_dir/tape.txt")
  last=0
  for n in 1 2 3 4 5; do
    count=$(grep -c "^ARTICLE $n " <<<"$tape" || true)
    [ "$count" = 1 ] || gui_fail "ARTICLE $n printed $count times: $tape"
    line=$(grep -n "^ARTICLE $n " <<<"$tape" | cut -d: -f1)
    [ "$line" -gt "$last" ] || gui_fail "ARTICLE $n out of order: $tape"
    last=$line
  done
  # How soon each receipt was opened (shown, not judged: the hour-long tick
  # proves the wake).
  n=0
  while read -r iso; do
    n=$((n + 1))
    echo "job $n: receipt opened $(($(date -d "$iso" +%s%3N) - offered[n])) ms after the file was put into place"
  done < <(grep '"cmd": 48' "$gui_dir/events.jsonl" | sed 's/.*"time": "\([^"]*\)".*/\1/')
  [ "$n" = 5 ] || gui_fail "$n receipts opened for 5 jobs"
else
  gui_probe wait-text "$main_caption" "Перевірте чи підключений ЕККА, нема звязку !!!" 90 ||
    gui_fail "the status line does not say the printer is silent"
  job >"$gui_app/out.txt"
  sleep 4
  gui_probe wait-form "$main_caption" visible 1 || gui_fail "the main window left the screen"
  gui_probe wait-no-tray 1 || gui_fail "a tray icon without a printer"
  [ -e "$gui_app/out.txt" ] || gui_fail "the job file was taken without a printer"
fi

# Closing the main window ends the program.
gui_probe close "$main_caption"
gui_probe wait-exit 30 || gui_fail "kvitor did not end when its main window was closed"
echo "kvitor.exe $mode: passed"
