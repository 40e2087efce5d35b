#!/usr/bin/env bash
# Measures the figures of docs/figures.md and prints them as a Markdown table:
# the link and engine benchmarks (time over wire time, commands per receipt),
# the running kvitor's time from a job's rename into place to its deletion
# (Linux, and kvitor.exe under wine when build/windows has it), the fault
# soak in its CI mode, the full fault-point sweep and its wider model (lines
# after the receipt, kvitor's own files, two faults, a seeded random run of
# RANDOM_JOBS=500 jobs of RANDOM_SEED=1), the soak and the sweeps again with
# FAST=1, the fuzzing executions,
# and kvitor's memory, descriptors and idle cost over a run of clean jobs.
#
#   scripts/figures.sh            (LOAD_JOBS=1000 FUZZ_SECONDS=20 SOAK_JOBS=60 SWEEP_PARALLEL=4 by default;
#                                  FIGURES_OUT=DIR keeps the benchmarks' own outputs)
#
# Builds build/native (and build/fuzz for the fuzzers) when needed. Takes
# about 65 minutes with 1000 load jobs (the sweeps about 30 of them); LOAD_JOBS=100
# gives a quick look.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${FIGURES_BUILD_DIR:-build/native}
load_jobs=${LOAD_JOBS:-1000}
soak_jobs=${SOAK_JOBS:-60}
fuzz_seconds=${FUZZ_SECONDS:-20}
# FIGURES_OUT=DIR keeps each benchmark's own output there; else a folder
# that goes when the script ends.
if [ -n "${FIGURES_OUT:-}" ]; then
  out=$FIGURES_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-figures.XXXXXX")
  trap 'rm -rf "$out"' EXIT
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVITOR_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "${FIGURES_JOBS:-6}" >/dev/null

note() { printf '%s\n' "$*" >&2; }
field() { sed -n "$1" "$2" | head -1; }

note "link benchmark"
"$build/bench/link/link_bench" >"$out/link.txt" 2>&1 || true
note "engine benchmark"
"$build/bench/engine/engine_bench" >"$out/engine.txt" 2>&1 || true
"$build/bench/engine/engine_bench" --fast >"$out/engine-fast.txt" 2>&1 || true
note "job latency, Linux kvitor"
"$build/bench/latency/kvitor_latency" --rounds "${LATENCY_ROUNDS:-9}" --both --sizes 1,10,99 >"$out/latency.txt" 2>&1 || true
note "window latency while the printer is silent, Linux kvitor"
bash bench/latency/ui-latency.sh --rounds "${LATENCY_ROUNDS:-9}" --kvitor "$build/app/shell/kvitor" \
  --kasalink "$build/link/libkasalink.so" --fpsim "$build/tools/fpsim/fpsim" >"$out/ui-latency.txt" 2>&1 || true
windows_build=${FIGURES_WINDOWS_BUILD:-build/windows}
if [ -f "$windows_build/app/shell/kvitor.exe" ]; then
  note "window latency while the printer is silent, kvitor.exe under wine"
  bash bench/latency/ui-latency-wine.sh "$build" "$windows_build" 5 >"$out/ui-latency-wine.txt" 2>&1 || true
  note "job latency, kvitor.exe under wine"
  bash bench/latency/latency-wine.sh "$build" "$windows_build" "${LATENCY_ROUNDS:-9}" --both --sizes 1,10,99 >"$out/latency-wine.txt" 2>&1 || true
else
  echo "no $windows_build/app/shell/kvitor.exe" >"$out/latency-wine.txt"
  echo "no $windows_build/app/shell/kvitor.exe" >"$out/ui-latency-wine.txt"
fi
note "fault soak, $soak_jobs jobs"
soak_status=0
"$build/tests/soak/kvitor_soak" --jobs "$soak_jobs" >"$out/soak.txt" 2>&1 || soak_status=$?
note "fault-point sweep, every fault at every request of a receipt job"
sweep_status=0
"$build/tests/sweep/kvitor_sweep" --full --parallel "${SWEEP_PARALLEL:-4}" >"$out/sweep.txt" 2>&1 || sweep_status=$?
note "fault sweep, wider model: lines after the receipt, kvitor's own files, two faults in one job"
model_status=0
"$build/tests/sweep/kvitor_sweep" --after --files --double --full --parallel "${SWEEP_PARALLEL:-4}" --explain >"$out/sweep-model.txt" 2>&1 || model_status=$?
random_seed=${RANDOM_SEED:-1}
random_jobs=${RANDOM_JOBS:-500}
note "random fault run, $random_jobs jobs of seed $random_seed"
random_status=0
"$build/tests/sweep/kvitor_sweep" --random --seed "$random_seed" --jobs "$random_jobs" --parallel "${SWEEP_PARALLEL:-4}" --explain >"$out/sweep-random.txt" 2>&1 || random_status=$?
note "the same soak and sweeps with FAST=1"
fast_status=0
"$build/tests/soak/kvitor_soak" --jobs "$soak_jobs" --fast >"$out/soak-fast.txt" 2>&1 || fast_status=$?
"$build/tests/sweep/kvitor_sweep" --full --fast --parallel "${SWEEP_PARALLEL:-4}" >"$out/sweep-fast.txt" 2>&1 || fast_status=$?
"$build/tests/sweep/kvitor_sweep" --after --files --double --full --fast --parallel "${SWEEP_PARALLEL:-4}" >"$out/sweep-model-fast.txt" 2>&1 || fast_status=$?
"$build/tests/sweep/kvitor_sweep" --random --seed "$random_seed" --jobs "$random_jobs" --fast --parallel "${SWEEP_PARALLEL:-4}" >"$out/sweep-random-fast.txt" 2>&1 || fast_status=$?
note "fuzzing, $fuzz_seconds s a target"
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build/fuzz} bash scripts/fuzz-short.sh "$fuzz_seconds" >"$out/fuzz.txt" 2>&1 || true
note "load, $load_jobs clean jobs"
load_status=0
"$build/bench/load/kvitor_load" --jobs "$load_jobs" --idle-seconds 10 >"$out/load.txt" 2>&1 || load_status=$?

link_ratio=$(field 's/^link_bench: ratio \([0-9.]*\).*/\1/p' "$out/link.txt")
engine_ratio=$(field 's/^ *ratio *\([0-9.]*\).*/\1/p' "$out/engine.txt")
engine_cmds=$(field 's/^ *commands *\([0-9.]*\) per receipt.*/\1/p' "$out/engine.txt")
engine_fast_cmds=$(field 's/^ *commands *\([0-9.]*\) per receipt.*/\1/p' "$out/engine-fast.txt")
# "  wire 10 articles: ratio 1.031 (...); 1.312 s from rename to deletion, wire 1.272 s, 62 commands, 2442 bytes
# [, printer's work 1.540 s, alone 1.861]" in the section " default" or " FAST=1": one of its values.
lat() {
  awk -v mode="$2" -v kind="$3" -v size="$4" -v what="$5" '
    /^ (default|FAST=1)$/ { section = substr($0, 2); next }
    section == mode && $1 == kind && $2 == size {
      for (i = 2; i <= NF; i++) {
        if (what == "ratio" && $(i-1) == "ratio") { print $i; exit }
        if (what == "alone" && $(i-1) == "alone") { print $i; exit }
        if (what == "commands" && $i == "commands,") { print $(i-1); exit }
        if (what == "bytes" && $i ~ /^bytes/) { print $(i-1); exit }
      }
    }' "$1"
}
# "1 / 10 / 99 articles" of one value, default; FAST=1.
lat_sizes() { echo "$(lat "$1" "$2" "$3" 1 "$4") / $(lat "$1" "$2" "$3" 10 "$4") / $(lat "$1" "$2" "$3" 99 "$4")"; }
lat_row() { echo "$(lat_sizes "$1" default "$2" "$3"); FAST=1: $(lat_sizes "$1" FAST=1 "$2" "$3")"; }
# "menu / dialog / file" worst times after the input, in ms
ui_worst() { for a in menu dialog file; do sed -n "s/^ *$a *worst *\([0-9]*\).*/\1/p" "$1" | head -1; done | paste -sd/ | sed 's|/| / |g'; }
soak_row=$(grep -E '^\| [0-9]+ \|' "$out/soak.txt" | tail -1)
soak_faults=$(field 's/^faults seen on the line: *//p' "$out/soak.txt")
sweep_row=$(grep -aE '^\| [0-9]+ \|' "$out/sweep.txt" | tail -1)
sweep_requests=$(field 's/^receipt job: \([0-9]*\) requests.*/\1/p' "$out/sweep.txt")
sweep_time=$(field 's/^[0-9]* cases ([0-9]* could not run) in \([0-9]*\) s, \([0-9]*\) side by side, printer off for \([0-9]*\) s (brief: \([0-9]*\) s).*/\1 s, \2 cases side by side, printer off for \3 s (brief: \4 s)/p' "$out/sweep.txt")
row_of() { grep -aE '^\| [0-9]+ \|' "$1" | tail -1 | sed 's/^| //; s/ |$//; s/ | / \/ /g'; }
time_of() { field 's/^[0-9]* cases and [0-9]* random jobs ([0-9]* could not run) in \([0-9]*\) s, \([0-9]*\) side by side.*/\1 s, \2 side by side/p' "$1"; }
not_started() { field 's/^kvitor did not start again in \([0-9]*\) cases.*/\1/p' "$1"; }
fuzz_row=$(awk '/^target +executions/{on=1; next} on && NF>=4 {printf "%s%s %s", sep, $1, $2; sep=", "}' "$out/fuzz.txt")
fuzz_ok=$(awk '/^target +executions/{on=1; next} on && NF>=4 && $4!="passed" {bad=1} END{print bad?"a target broke":"no crash, no broken property"}' "$out/fuzz.txt")
load_value() { grep -F "| $1" "$out/load.txt" | head -1 | awk -F'|' '{gsub(/^ +| +$/, "", $3); print $3}'; }

cat <<TABLE
| Figure | Value | Command |
|---|---|---|
| Link: exchange time over wire time, 20 commands at 19200 baud | ${link_ratio:-?} | \`$build/bench/link/link_bench\` |
| Engine: receipt time over wire time (10 articles, S line, 2 I lines) | ${engine_ratio:-?} | \`$build/bench/engine/engine_bench\` |
| Commands per receipt (same receipt), default; FAST=1 (mean of 5 rounds, the first programming the articles) | ${engine_cmds:-?}; FAST=1: ${engine_fast_cmds:-?} | \`$build/bench/engine/engine_bench [--fast]\` |
| Receipt paid in cash, each article at a new price: commands, 1 / 10 / 99 articles, default; FAST=1 | $(lat_row "$out/latency.txt" wire commands) | \`$build/bench/latency/kvitor_latency --both --sizes 1,10,99\` |
| The same: bytes on the wire both ways | $(lat_row "$out/latency.txt" wire bytes) | (same run) |
| Job from its rename into place to its deletion over wire time, 1 / 10 / 99 articles (Linux kvitor, printer answering at once) | $(lat_row "$out/latency.txt" wire ratio) | (same run) |
| The same over wire time plus the printer's working time (fpsim's model) | $(lat_row "$out/latency.txt" work ratio) | (same run) |
| The same over the printer's working time alone | $(lat_row "$out/latency.txt" work alone) | (same run) |
| Job over wire time, 1 / 10 / 99 articles, kvitor.exe under wine | $(lat_row "$out/latency-wine.txt" wire ratio) | \`bench/latency/latency-wine.sh\` |
| The same over wire plus working time, kvitor.exe under wine | $(lat_row "$out/latency-wine.txt" work ratio) | (same run) |
| The same over the printer's working time alone, kvitor.exe under wine | $(lat_row "$out/latency-wine.txt" work alone) | (same run) |
| Window's answer while the printer is silent and a job waits: worst ms from the input to the tray menu / the cash dialog / the file dialog on the screen (Linux kvitor, ${LATENCY_ROUNDS:-9} rounds) | $(ui_worst "$out/ui-latency.txt") | \`bench/latency/ui-latency.sh\` |
| The same for kvitor.exe under wine, 5 rounds, timed inside wine | $(ui_worst "$out/ui-latency-wine.txt") | \`bench/latency/ui-latency-wine.sh\` |
| Fault soak: jobs / correct / refused or failed with a line in error.log / printed twice / lost without a word / wrong without a word / printed but told failed | $(echo "$soak_row" | sed 's/^| //; s/ |$//; s/ | / \/ /g') | \`$build/tests/soak/kvitor_soak --jobs $soak_jobs\` |
| Fault soak: faults struck | ${soak_faults:-?} | (same run) |
| Fault sweep: cases / printed once and told / not printed and told / printed twice / lost unsaid / told wrongly | $(echo "$sweep_row" | sed 's/^| //; s/ |$//; s/ | / \/ /g') | \`$build/tests/sweep/kvitor_sweep --full\` |
| Fault sweep: what was struck | a receipt job of ${sweep_requests:-?} requests (2 articles, subtotal, 2 payments, close), at each request the printer silent (long and brief), its reply lost, a power cut (long and brief), kvitor killed; ${sweep_time:-?} | (same run) |
| Fault sweep, wider model: cases / printed once and told / not printed and told / printed twice / lost unsaid / told wrongly | $(row_of "$out/sweep-model.txt") | \`$build/tests/sweep/kvitor_sweep --after --files --double --full\` |
| Fault sweep, wider model: what was struck | jobs with O (cash in), C (copy), E (drawer) after the receipt and a D + X job, a power cut (long, brief) at every request after the receipt and kvitor killed before each; kvitor.journal a folder, read-only or on a full device, error.log a folder or read-only, alone and with a kill at the first payment and at the close; a lost reply then a power cut, a kill then a printer silent at the restart, at every request of the receipt job; $(time_of "$out/sweep-model.txt"); kvitor did not start again in $(not_started "$out/sweep-model.txt" || true) cases | (same run) |
| Random fault run: jobs / printed once and told / not printed and told / printed twice / lost unsaid / told wrongly | $(row_of "$out/sweep-random.txt") | \`$build/tests/sweep/kvitor_sweep --random --seed $random_seed --jobs $random_jobs\` |
| Random fault run: what was struck | jobs of six kinds (receipt, + cash in, + cash out, + copy, + drawer, D + X), 40% clean, 40% one fault (silent long and brief, lost reply, power cut long and brief, kill, a kill with the printer silent at the restart), 10% two faults, 10% a file fault (with a kill in 6 of 10); $(time_of "$out/sweep-random.txt"); kvitor did not start again in $(not_started "$out/sweep-random.txt" || true) jobs | (same run) |
| \`FAST=1\` fault soak, the same columns | $(row_of "$out/soak-fast.txt") | \`$build/tests/soak/kvitor_soak --jobs $soak_jobs --fast\` |
| \`FAST=1\` fault sweep (its articles known from a clean receipt before), the same columns | $(row_of "$out/sweep-fast.txt") | \`$build/tests/sweep/kvitor_sweep --full --fast\` |
| \`FAST=1\` fault sweep, wider model, the same columns | $(row_of "$out/sweep-model-fast.txt") | \`$build/tests/sweep/kvitor_sweep --after --files --double --full --fast\` |
| \`FAST=1\` random fault run, the same columns | $(row_of "$out/sweep-random-fast.txt") | \`$build/tests/sweep/kvitor_sweep --random --seed $random_seed --jobs $random_jobs --fast\` |
| Fuzzing executions in ${fuzz_seconds} s a target ($fuzz_ok) | ${fuzz_row:-?} | \`scripts/fuzz-short.sh $fuzz_seconds\` |
| Load: clean jobs carried out exactly as asked | $(load_value "clean jobs") ($(field 's/^[0-9]* jobs in [0-9]* s (\([0-9.]* s a job\).*/\1/p' "$out/load.txt")) | \`$build/bench/load/kvitor_load --jobs $load_jobs\` |
| Load: kvitor resident memory after 10 jobs / after $load_jobs (kB) | $(load_value "resident memory") | (same run) |
| Load: open file descriptors after 10 jobs / after $load_jobs | $(load_value "open file descriptors") | (same run) |
| Idle: data file look-ups a second | $(load_value "idle: data file look-ups") | (same run, strace -c -f over 10 s) |
| Idle: system calls a second, all threads | $(load_value "idle: system calls a second") | (same run) |
| Idle: CPU time, % of one core | $(load_value "idle: CPU time") | (same run, /proc/PID/stat) |
TABLE
[ "$soak_status" -eq 0 ] && [ "$fast_status" -eq 0 ] && [ "$sweep_status" -eq 0 ] && [ "$model_status" -eq 0 ] && [ "$random_status" -eq 0 ] && [ "$load_status" -eq 0 ]
