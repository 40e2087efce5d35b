# Sourced by the GUI tests of kvitor.exe and by the screenshot script: a
# display, a wine prefix of their own, the virtual printer on COM1, and
# kvitor.exe started from a folder of its own as a user would start it.
#
#   KVITOR_GUI_PREFIX  the wine prefix (made on first use); it must not be
#                      shared with tests that run at the same time, because
#                      kvitor drives COM1 or COM2 only and every wine program
#                      of one prefix shares one desktop.
#
# Functions: gui_start_display, gui_start_printer FPSIM ARGS..., gui_folder
# EXE DLL, gui_start_kvitor, gui_probe ARGS..., gui_shot FILE, gui_cleanup.
# Exit code 77 (skipped) when Xvfb or fpsim is not there.

gui_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
gui_root=$(cd "$gui_here/../.." && pwd)
: "${KVITOR_GUI_PREFIX:?KVITOR_GUI_PREFIX must name the wine prefix of the GUI runs}"
: "${KVITOR_PROBE:?KVITOR_PROBE must name kvitor_probe.exe}"
gui_desktop_size=${KVITOR_GUI_DESKTOP:-800x600}

gui_dir=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-gui.XXXXXX")
gui_xvfb_pid=""
gui_printer_pid=""
gui_kvitor_pid=""
gui_port_link=""

gui_cleanup() {
  if [ -n "$gui_kvitor_pid" ] && kill -0 "$gui_kvitor_pid" 2>/dev/null; then
    kill "$gui_kvitor_pid" 2>/dev/null || true
  fi
  # Ends every wine process of this prefix (kvitor.exe, the desktop).
  WINEPREFIX="$KVITOR_GUI_PREFIX" wineserver -k 2>/dev/null || true
  [ -z "$gui_kvitor_pid" ] || wait "$gui_kvitor_pid" 2>/dev/null || true
  if [ -n "$gui_printer_pid" ]; then
    kill "$gui_printer_pid" 2>/dev/null || true
    wait "$gui_printer_pid" 2>/dev/null || true
  fi
  [ -z "$gui_port_link" ] || rm -f "$gui_port_link"
  if [ -n "$gui_xvfb_pid" ]; then
    kill "$gui_xvfb_pid" 2>/dev/null || true
    wait "$gui_xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "${KVITOR_GUI_KEEP:-}" ]; then
    echo "gui-env: kept $gui_dir" >&2
  else
    rm -rf "$gui_dir"
  fi
}
trap gui_cleanup EXIT

gui_fail() {
  echo "FAILED: $*" >&2
  for f in "$gui_dir"/printer.err "$gui_dir"/kvitor.out; do
    [ -s "$f" ] && { echo "---- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# A display of our own: Xvfb picks a free number and tells it on fd 3.
gui_start_display() {
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" >&2; exit 77; }
  : >"$gui_dir/display"
  Xvfb -displayfd 3 -screen 0 "${gui_desktop_size}x24" -nolisten tcp -noreset \
    3>"$gui_dir/display" >"$gui_dir/xvfb.log" 2>&1 &
  gui_xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$gui_dir/display" ] && break
    sleep 0.1
  done
  [ -s "$gui_dir/display" ] || gui_fail "Xvfb did not start: $(cat "$gui_dir/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$gui_dir/display")"

  export KVITOR_WINEPREFIX="$KVITOR_GUI_PREFIX"
  # shellcheck source=../../scripts/wine-env.sh
  source "$gui_root/scripts/wine-env.sh"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kvitor-gui-ready" ]; then
      # wine's own fonts (fonts-wine) where the font mapper looks: MS Sans
      # Serif with its Cyrillic face, Tahoma, Marlett for the caption buttons.
      if [ -d /usr/share/wine/fonts ]; then
        cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
      fi
      # Every program of the prefix on one virtual desktop: it draws the
      # window frames itself (there is no window manager) and holds the
      # notification area.
      wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$gui_desktop_size" /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kvitor-gui-ready"
    fi
  ) 9>"$WINEPREFIX.gui.lock"
}

# The virtual printer on a pseudo-terminal, mapped to COM1 of the prefix.
gui_start_printer() {
  local fpsim=$1
  shift
  [ -x "$fpsim" ] || { echo "fpsim not found at '$fpsim' (configure with -DKVITOR_NATIVE_BUILD_DIR=<native build>): skipped" >&2; exit 77; }
  gui_printers=$((${gui_printers:-0} + 1))
  local out="$gui_dir/printer.$gui_printers.out"
  "$fpsim" "$@" >"$out" 2>"$gui_dir/printer.err" &
  gui_printer_pid=$!
  local slave=""
  for _ in $(seq 1 100); do
    if [ -s "$out" ]; then
      slave=$(head -n 1 "$out")
      break
    fi
    sleep 0.1
  done
  [ -c "$slave" ] || gui_fail "fpsim did not report its pseudo-terminal"
  gui_map_com1 "$slave"
}

# wine's mount manager makes $WINEPREFIX/dosdevices/com1 point at the first
# serial device when the prefix starts, unless the Ports key names another.
gui_map_com1() {
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$1" /f >/dev/null 2>&1
  gui_port_link="$WINEPREFIX/dosdevices/com1"
  rm -f "$gui_port_link"
  ln -s "$1" "$gui_port_link"
}

# kvitor.exe and kasalink.dll copied into a folder of their own, as on the
# shop's PC; "kvitor.ini" goes beside them.
gui_folder() {
  mkdir -p "$gui_dir/app"
  cp "$1" "$2" "$gui_dir/app/"
  gui_app="$gui_dir/app"
  # The folder as kvitor.exe sees it: drive Z: is the Unix root.
  gui_app_win="Z:$(echo "$gui_app" | tr '/' '\\')\\"
}

gui_start_kvitor() {
  (cd "$gui_app" && exec wine kvitor.exe) >"$gui_dir/kvitor.out" 2>&1 &
  gui_kvitor_pid=$!
}

gui_probe() {
  wine "$KVITOR_PROBE" "$@"
}

gui_shot() {
  import -display "$DISPLAY" -window root "$1"
}
