#!/usr/bin/env bash
# Runs one Windows test program under wine in the project's wine prefix,
# optionally with a printer on a COM port:
#
#   run-wine.sh [--printer PROGRAM ARGS... --] TEST.exe [TEST ARGS...]
#
# The printer program (the scripted responder, or fpsim) is started natively;
# the first line it prints is the slave path of its pseudo-terminal. A free
# COM number is then taken by linking $WINEPREFIX/dosdevices/comN to that
# path (creating the link is atomic, so tests running side by side never
# share a port), and the test learns N from KASALINK_TEST_PORT. The token
# {dir} in the printer's arguments becomes a fresh directory of this run,
# also handed to the test as KASALINK_TEST_DIR (a Unix path). Exits with 77
# (a skipped test to ctest) when the printer program does not exist.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$here/../../scripts/wine-env.sh"

printer=()
if [ "${1:-}" = "--printer" ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do printer+=("$1"); shift; done
  [ $# -gt 0 ] || { echo "run-wine.sh: --printer needs a closing --" >&2; exit 2; }
  shift
fi
[ $# -gt 0 ] || { echo "usage: run-wine.sh [--printer PROGRAM ARGS... --] TEST.exe [ARGS...]" >&2; exit 2; }

# Start the prefix's wineserver here unless it runs already, with its output
# discarded: it may take a printer's pseudo-terminal as its controlling
# terminal, and then answers the hang-up at the printer's exit by dumping
# its whole object table on its standard error.
wineserver </dev/null >/dev/null 2>&1 || true

dir=$(mktemp -d "${TMPDIR:-/tmp}/kasalink-wine.XXXXXX")
printer_pid=""
port_link=""
cleanup() {
  if [ -n "$printer_pid" ]; then
    kill "$printer_pid" 2>/dev/null || true
    wait "$printer_pid" 2>/dev/null || true
  fi
  [ -z "$port_link" ] || rm -f "$port_link"
  rm -rf "$dir"
}
trap cleanup EXIT

if [ ${#printer[@]} -gt 0 ]; then
  if [ ! -x "${printer[0]}" ]; then
    echo "skipped: the printer program '${printer[0]}' is not built (for fpsim, configure with -DKVITOR_NATIVE_BUILD_DIR=build/native after building it there)"
    exit 77
  fi
  printer=("${printer[@]//\{dir\}/$dir}")
  "${printer[@]}" >"$dir/printer.out" 2>"$dir/printer.err" &
  printer_pid=$!
  slave=""
  for _ in $(seq 1 300); do
    if [ "$(wc -l <"$dir/printer.out")" -ge 1 ]; then
      slave=$(head -n 1 "$dir/printer.out")
      break
    fi
    kill -0 "$printer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -c "$slave" ]; then
    echo "run-wine.sh: the printer did not report a pseudo-terminal: '$slave'" >&2
    cat "$dir/printer.err" >&2
    exit 1
  fi

  devices="$WINEPREFIX/dosdevices"
  # Links left behind by an interrupted run point at terminals that are gone.
  for old in "$devices"/com*; do
    if [ -L "$old" ] && [[ "$(readlink "$old")" == /dev/pts/* ]] && [ ! -e "$old" ]; then
      rm -f "$old"
    fi
  done
  for n in $(seq 10 250); do
    if ln -s "$slave" "$devices/com$n" 2>/dev/null; then
      port_link="$devices/com$n"
      export KASALINK_TEST_PORT=$n
      break
    fi
  done
  [ -n "$port_link" ] || { echo "run-wine.sh: no free COM port number in $devices" >&2; exit 1; }
fi

export KASALINK_TEST_DIR="$dir"
status=0
wine "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$dir/printer.err" ]; then
  echo "---- printer's messages" >&2
  cat "$dir/printer.err" >&2
fi
exit "$status"
