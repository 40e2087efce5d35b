#!/usr/bin/env bash
# Screenshots of kvitor.exe's windows under wine, on a display of their own:
#
#   tests/shell_win32/screenshots.sh WINDOWS_BUILD NATIVE_BUILD [OUT_DIR]
#
# WINDOWS_BUILD holds kvitor.exe, kasalink.dll and kvitor_probe.exe (the
# mingw build), NATIVE_BUILD the virtual printer fpsim. The pictures go to
# OUT_DIR (docs/screenshots) as win32-*.png: the main window without a
# printer, in the settings state and after saving, the tray menu, each mode of the dialog
# and the about box. The windows are worked through the tray menu as the
# operator would, by kvitor_probe.exe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
out=${3:-$here/../../docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

export KVITOR_GUI_PREFIX=${KVITOR_GUI_PREFIX:-$win/screenshots-wineprefix}
export KVITOR_PROBE="$win/tests/shell_win32/kvitor_probe.exe"
export KVITOR_GUI_DESKTOP=800x600
# shellcheck source=gui-env.sh
source "$here/gui-env.sh"

main="Driver for Datex FP-3530T"
dialog="Застереження"
about="ОРЕЛАН"

# A window and a margin of the desktop around it.
shot_of() {
  local what=$1 file=$2 rect w h x y
  rect=$(gui_probe rect "$what" | tr -d '\r')
  IFS='x+' read -r w h x y <<<"$rect"
  sleep 0.7 # let the window finish painting
  gui_shot "$gui_dir/full.png"
  convert "$gui_dir/full.png" -crop "$((w + 16))x$((h + 16))+$((x - 8))+$((y - 8))" +repage "$out/$file"
  echo "wrote $out/$file"
}

gui_start_display
gui_folder "$win/app/shell/kvitor.exe" "$win/app/shell/kasalink.dll"
printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=c:\\out.txt\r\nWIN=1\r\nST=0\r\n' >"$gui_app/kvitor.ini"

# The printer switched off: the main window stays with its warning.
gui_start_printer "$native/tools/fpsim/fpsim" --fault off
gui_start_kvitor
gui_probe wait-text "$main" "Перевірте чи підключений ЕККА, нема звязку !!!" 90 || gui_fail "no warning"
shot_of "$main" win32-main-no-printer.png
gui_probe close "$main"
gui_probe wait-exit 30 || gui_fail "kvitor did not end"
WINEPREFIX="$KVITOR_GUI_PREFIX" wineserver -w
kill "$gui_printer_pid"
wait "$gui_printer_pid" 2>/dev/null || true

# The printer on the line: kvitor goes to the tray.
gui_start_printer "$native/tools/fpsim/fpsim" --tape "$gui_dir/tape.txt" --control "$gui_dir/control"
gui_start_kvitor
gui_probe wait-tray 90 || gui_fail "no tray icon"
gui_probe wait-form "$main" hidden 30 || gui_fail "the main window stayed"

# The notification area in the corner of the taskbar, the pointer resting
# on kvitor's icon so that its tip shows, twice the size.
tray_shot() {
  sleep "${2:-1}"
  gui_probe pointer 788 590 || true
  sleep 2
  gui_shot "$gui_dir/full.png"
  convert "$gui_dir/full.png" -gravity SouthEast -crop 300x90+0+0 +repage -filter point -resize 200% "$out/$1"
  gui_probe pointer 400 300 || true
  echo "wrote $out/$1"
}
tray_shot win32-tray-ready.png

menu() { # open the tray menu, choose item $1 (from the top, 0 first)
  gui_probe tray-menu || gui_fail "the tray menu did not open"
  gui_probe choose "$1" || gui_fail "item $1 of the tray menu"
}

gui_probe tray-menu || gui_fail "the tray menu did not open"
sleep 0.5
rect=$(gui_probe rect menu | tr -d '\r')
IFS='x+' read -r w h x y <<<"$rect"
gui_shot "$gui_dir/full.png"
# The menu and the notification area below it.
convert "$gui_dir/full.png" -crop "$((w + 80))x$((600 - y + 8))+$((x - 40))+$((y - 8))" +repage "$out/win32-tray-menu.png"
echo "wrote $out/win32-tray-menu.png"
gui_probe choose 2 # "-----------------": an item that does nothing

menu 4 # "Z - звіт"
gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog"
shot_of "$dialog" win32-dialog-z-report.png
gui_probe click "$dialog" "За період"
shot_of "$dialog" win32-dialog-z-period.png
gui_probe click "$dialog" "Ні"

menu 0 # "Корегування часу"
gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog"
shot_of "$dialog" win32-dialog-clock.png
gui_probe click "$dialog" "Ні"

menu 5 # "Внесення / Вилучення"
gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog"
gui_probe set-edit "$dialog" 1 "150,50" || true
shot_of "$dialog" win32-dialog-cash.png
gui_probe open-calculator "$dialog" || gui_fail "no calculator"
rect=$(gui_probe rect "$dialog" | tr -d '\r')
IFS='x+' read -r w h x y <<<"$rect"
crect=$(gui_probe rect calculator | tr -d '\r')
IFS='x+' read -r cw ch cx cy <<<"$crect"
sleep 0.7
gui_shot "$gui_dir/full.png"
bottom=$((cy + ch > y + h ? cy + ch : y + h))
convert "$gui_dir/full.png" -crop "$((w + 16))x$((bottom - y + 16))+$((x - 8))+$((y - 8))" +repage "$out/win32-dialog-cash-calculator.png"
echo "wrote $out/win32-dialog-cash-calculator.png"
gui_probe close-calculator || gui_fail "the calculator did not close"
# More than the printer takes: "Так" keeps the dialog and says why.
gui_probe set-edit "$dialog" 1 "99999999999" || true
gui_probe click "$dialog" "Так"
gui_probe wait-text "$dialog" "Сума понад 999 999 999,99: ЕККА її не прийме." 5 || gui_fail "the amount was not refused"
shot_of "$dialog" win32-dialog-cash-refused.png
gui_probe click "$dialog" "Ні"

menu 3 # "Звіти по актикулах"
gui_probe wait-form "$dialog" visible 10 || gui_fail "no dialog"
shot_of "$dialog" win32-dialog-articles.png
gui_probe click "$dialog" "Ні"

menu 8 # "Про програму"
gui_probe wait-form "$about" visible 10 || gui_fail "no about box"
shot_of "$about" win32-about.png
gui_probe close "$about"

menu 9 # "Параметри"
gui_probe wait-form "$main" visible 10 || gui_fail "no main window"
shot_of "$main" win32-main-settings.png
gui_probe press "$main" "Файл даних"
gui_probe wait-file-dialog 20 || gui_fail "no file dialog"
shot_of file-dialog win32-file-dialog.png
gui_probe cancel-file-dialog
gui_probe minimise "$main"
gui_probe wait-tray 10 || gui_fail "minimising did not go back to the tray"

# Out of paper: the X report that the printer refuses gets a balloon; the
# main window then shows the state now on the status line, the refused
# report with its time under it, and the state in the title.
echo "paper out" >"$gui_dir/control"
menu 6 # "Х - звіт"
tray_shot win32-tray-paper-out.png 1.5
menu 9 # "Параметри"
gui_probe wait-form "$main" visible 10 || gui_fail "no main window"
gui_probe wait-text-in "$main" "ЕККА відмовив: закінчився папір." 10 || gui_fail "the refusal is not told"
shot_of "$main" win32-main-event.png
echo "clear" >"$gui_dir/control"
gui_probe wait-text "$main" "Фіскальний реєстратор готовий до роботи." 15 || gui_fail "the paper-out stayed"

# A changed setting, saved: the status line asks for a restart.
gui_probe click "$main" "Код Windows"
gui_probe click "$main" "Зберегти настройки"
gui_probe wait-text "$main" "Після зміни параментів перезапустіть програму !!!" 10 || gui_fail "not saved"
shot_of "$main" win32-main-saved.png
grep -q '^WIN=0' "$gui_app/kvitor.ini" || gui_fail "WIN=0 was not saved"
gui_probe minimise "$main"
gui_probe wait-tray 10 || gui_fail "minimising did not go back to the tray"

# Switched off: the report is asked three times, and the tray says so.
echo "off" >"$gui_dir/control"
menu 6 # no answer: the report is asked three times, five seconds each
tray_shot win32-tray-no-link.png 16
echo "clear" >"$gui_dir/control"

menu 11 # "Вихід"
gui_probe wait-exit 30 || gui_fail "kvitor did not end"
echo "screenshots done"
