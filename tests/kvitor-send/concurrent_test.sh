#!/usr/bin/env bash
# Several sales programs at once: in every round, N runs of kvitor-send are
# started together against one real kvitor and fpsim, each with a job of its
# own (an article named for its round and run). Judged by the printer's tape
# and by what each run told: every job printed exactly once, in a receipt of
# its own, and each run exited 0 telling that receipt's number as its job's.
# Rounds of two runs at once, then rounds of four; before them, one job of
# each kind alone, told by its own journal record and its own log.
#
# Usage: concurrent_test.sh KVITOR KVITOR-SEND FPSIM [--short | --full]
#   --short (CI): 3 rounds of each; --full: 20 rounds of each (ROUNDS=n: n)
set -euo pipefail
kvitor=$1
send=$2
fpsim=$3
rounds=${ROUNDS:-20}
[ "${4:-}" = --short ] && rounds=${ROUNDS:-3}
# shellcheck source=test_rig.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_rig.sh"
mkdir -p "$work/runs"
start_fpsim "$fpsim"
start_kvitor "$kvitor"
for _ in $(seq 300); do grep -Eq '"cmd": ?97' "$work/printer/events.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -Eq '"cmd": ?97' "$work/printer/events.jsonl" || { cat "$work/kvitor.out" >&2; exit 1; }
sleep 1.5 # the first tick follows the tax rates

# First one job of each kind alone: the log the real kvitor leaves tells what
# the job's own journal record tells (kvitor-send would say otherwise).
# Row: the printer's state | the job | exit status | a word of the verdict
while IFS='|' read -r rule lines want verdict; do
  [ "$rule" = - ] || echo "$rule" >"$work/printer/control"
  printf '%b' "$lines" >"$work/runs/alone.txt"
  set +e
  out=$("$send" --data-file "$work/shop/out.txt" --timeout 60 "$work/runs/alone.txt" 2>&1)
  got=$?
  set -e
  [ -z "${VERBOSE:-}" ] || printf '%s\n' "$out"
  [ "$got" = "$want" ] || fail "alone, '$lines' with '$rule': exit $got, not $want: $out"
  grep -q "^$verdict" <<<"$out" || fail "alone, '$lines' with '$rule': no verdict '$verdict': $out"
  grep -q "^this job's record in kvitor.journal: " <<<"$out" || fail "alone, '$lines': no record told: $out"
  grep -q "does not tell this job's outcome" <<<"$out" && fail "alone, '$lines': its own log is not known: $out"
  echo "paper in" >"$work/printer/control"
done <<'ROWS'
-|G;\xC0;ALONE;1;1.00;0;0;9001\r\nI;;P;1.00;\r\nQ\r\n|0|carried out
paper low|G;\xC0;ALONE;1;1.00;0;0;9001\r\nI;;P;1.00;\r\n|0|carried out, with a warning
paper out|G;\xC0;ALONE;1;1.00;0;0;9001\r\nI;;P;1.00;\r\n|1|not carried out
-|G;\xC0;ALONE;1;x;0;0;9001\r\n|1|not carried out
-|E\r\n|0|carried out
-|X\r\n|0|carried out
-|HELLO\r\n|1|not carried out
ROWS
tape_before=$(grep -c '^=== BEGIN SALE' "$work/printer/tape.txt" || true)

jobs_sent=0
for at_once in 2 4; do
  for round in $(seq "$rounds"); do
    tag=$(printf 'N%d R%02d' "$at_once" "$round")
    pids=()
    for run in $(seq "$at_once"); do
      name="$tag J$run"
      job="$work/runs/$at_once-$round-$run"
      # An article number of its own: a printer that has the article keeps
      # its name, and the tape must show which job it was.
      printf 'G;\xC0;%s;1;1.00;0;0;%d\r\nI;;P;1.00;\r\n' "$name" $((at_once * 1000 + round * 10 + run)) >"$job.txt"
      ( set +e; "$send" --data-file "$work/shop/out.txt" --timeout 120 "$job.txt" >"$job.out" 2>&1
        echo $? >"$job.rc" ) &
      pids+=($!)
    done
    wait "${pids[@]}"
    for run in $(seq "$at_once"); do
      name="$tag J$run"
      job="$work/runs/$at_once-$round-$run"
      jobs_sent=$((jobs_sent + 1))
      # The receipts on the tape that hold this job's article.
      receipts=$(awk -v name="$name " '
        /^=== BEGIN SALE / { number = $4 }
        /^=== END / { number = "" }
        number != "" && index($0, name) == 1 { print number }' "$work/printer/tape.txt")
      count=$(grep -c . <<<"$receipts" || true)
      rc=$(cat "$job.rc")
      told=$(sed -n "s/^this job's record in kvitor.journal: PRINTED \([0-9]*\).*/\1/p" "$job.out")
      [ "$count" = 1 ] || fail "$name: printed $count times (receipts: ${receipts//$'\n'/ })"
      [ "$rc" = 0 ] || fail "$name: kvitor-send exited with $rc: $(cat "$job.out")"
      [ -n "$told" ] && [ "$told" = "$receipts" ] ||
        fail "$name: kvitor-send told receipt '${told}', the tape has it in '${receipts//$'\n'/ }': $(cat "$job.out")"
      grep -q "PRINTED=$told " "$job.out" || fail "$name: error.log's PRINTED=$told line is not told: $(cat "$job.out")"
    done
  done
done
sales=$(($(grep -c '^=== BEGIN SALE' "$work/printer/tape.txt" || true) - tape_before))
[ "$sales" = "$jobs_sent" ] || fail "$sales receipts on the tape for $jobs_sent jobs"
compgen -G "$work/shop/out.txt.kvitor-send.*" >/dev/null && fail "a temporary file was left behind"
[ -e "$work/shop/out.txt" ] && fail "a job is still waiting as the data file"
kill -0 "$kvitor_pid" 2>/dev/null || fail "kvitor ended: $(cat "$work/kvitor.out")"

[ "$failures" -eq 0 ] || { echo "kvitor-send at once: $failures failures over $jobs_sent jobs" >&2; exit 1; }
echo "kvitor-send at once: $rounds rounds of 2 and of 4 runs, $jobs_sent jobs, each printed once and told its own receipt"
