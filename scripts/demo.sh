#!/usr/bin/env bash
# The demo: builds kvitor and the virtual printer, starts the printer on a
# pseudo-terminal and kvitor against it in a folder of its own, drops the
# example job of the data file's description beside it, waits until kvitor
# has carried it out, and shows the printed tape and "error.log".
#
#   bash scripts/demo.sh            # installs the Debian packages, builds, runs
#   KVITOR_DEMO_SKIP_DEPS=1 bash scripts/demo.sh   # on a machine already set up
#   KVITOR_JOBS=4 bash scripts/demo.sh              # at most 4 compilers at once (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

if [ -z "${KVITOR_DEMO_SKIP_DEPS:-}" ]; then
  say "Installing the Debian packages (scripts/install-deps.sh)"
  bash scripts/install-deps.sh
fi

say "Building kvitor, libkasalink.so and fpsim (build/native)"
mkdir -p build
if ! { cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build/native -j "${KVITOR_JOBS:-$(nproc)}" --target kvitor kasalink fpsim; } >build/demo-build.log 2>&1; then
  tail -40 build/demo-build.log >&2
  echo "demo: the build failed (whole log: build/demo-build.log)" >&2
  exit 1
fi
echo "built (log: build/demo-build.log)"

bin=build/native
kvitor_exe=$bin/app/shell/kvitor
fpsim_exe=$bin/tools/fpsim/fpsim
kasalink_lib=$bin/link/libkasalink.so
for f in "$kvitor_exe" "$fpsim_exe" "$kasalink_lib"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "demo: $f was not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-demo-XXXXXX")
printer_dir=$work/printer
app=$work/kvitor
mkdir -p "$printer_dir" "$app"
fpsim_pid=""
kvitor_pid=""
stop_all() {
  # Only the two processes this script started, by their ids.
  [ -n "$kvitor_pid" ] && kill "$kvitor_pid" 2>/dev/null && wait "$kvitor_pid" 2>/dev/null || true
  [ -n "$fpsim_pid" ] && kill "$fpsim_pid" 2>/dev/null && wait "$fpsim_pid" 2>/dev/null || true
}
trap stop_all EXIT

say "Starting the virtual printer on a pseudo-terminal"
"$fpsim_exe" --link "$printer_dir/tty" --tape "$printer_dir/tape.txt" --events "$printer_dir/events.jsonl" \
  --state "$printer_dir/state.txt" >"$printer_dir/stdout.txt" 2>"$printer_dir/stderr.txt" &
fpsim_pid=$!
for _ in $(seq 100); do [ -L "$printer_dir/tty" ] && break; sleep 0.1; done
[ -L "$printer_dir/tty" ] || { echo "demo: fpsim did not start:" >&2; cat "$printer_dir/stderr.txt" >&2; exit 1; }
echo "printer: $printer_dir/tty -> $(readlink "$printer_dir/tty")"

say "Starting kvitor in $app"
cp "$kvitor_exe" "$kasalink_lib" "$app/"
job=$app/out.txt
printf '[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\nWIN=1\r\nST=0\r\n' "$printer_dir/tty" "$job" >"$app/kvitor.ini"
(umask 077 && printf '5286\n' >"$app/kvitor.secret")
cat "$app/kvitor.ini" | tr -d '\r'
echo "kvitor.secret: the operator password, mode $(stat -c %a "$app/kvitor.secret")"
if [ -z "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "(no DISPLAY: the offscreen platform; kvitor's windows are not seen)"
fi
runtime=$work/run
mkdir -p -m 700 "$runtime"
(cd "$app" && XDG_RUNTIME_DIR=$runtime exec ./kvitor >"$app/stdout.txt" 2>"$app/stderr.txt") &
kvitor_pid=$!

# The start-up check (command 90) and, a second later, the start-up step
# that reads the tax rates (97) and hides kvitor in the tray.
for _ in $(seq 200); do grep -Eq '"cmd": ?97' "$printer_dir/events.jsonl" 2>/dev/null && break; sleep 0.1; done
if ! grep -Eq '"cmd": ?97' "$printer_dir/events.jsonl" 2>/dev/null; then
  echo "demo: kvitor did not find the printer:" >&2
  cat "$app/stderr.txt" >&2
  exit 1
fi
echo "kvitor found the printer and is in the tray, polling $job"

say "Dropping the example job (code page 1251, CR LF)"
example='G;А;МОЛОКО 2.5%;2;12.50;0;0;101
G;Б;ХЛІБ;1;4.20;0;-10;102
S;1;0;0;0
I;ГОТІВКА;P;50.00;
E'
echo "$example"
# Written under another name and renamed, as a sales program must.
printf '%s\n' "$example" | sed 's/$/\r/' | iconv -f UTF-8 -t CP1251 >"$job.tmp"
mv "$job.tmp" "$job"

for _ in $(seq 600); do [ -e "$job" ] || break; sleep 0.1; done
if [ -e "$job" ]; then
  echo "demo: the job was not carried out within 60 s" >&2
  cat "$app/stderr.txt" >&2
  exit 1
fi
echo "kvitor carried out the job and deleted $job"

say "The printed tape"
cat "$printer_dir/tape.txt"

say "error.log (the job's outcome, for the sales program)"
iconv -f CP1251 -t UTF-8 "$app/error.log" 2>/dev/null | tr -d '\r' || cat "$app/error.log"
echo

stop_all
trap - EXIT
say "Done. Everything is kept in $work"
