#!/usr/bin/env bash
# kvitor-send against a stand-in for kvitor: for each row the stand-in waits
# for the job file, leaves the row's "error.log" and deletes the job; then
# kvitor-send's exit status and its verdict are compared with the row's.
# Also: the job arrives whole under the data file's name, a job nobody takes
# ends with 3 and stays, a job waiting already is not replaced.
# Usage: outcomes_test.sh KVITOR-SEND
set -euo pipefail
send=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
taker=""
trap '[ -n "$taker" ] && kill "$taker" 2>/dev/null; rm -rf "$work"' EXIT
printf 'G;\xC0;MILK;1;1.00;0;0;1\r\nI;;P;1.00;\r\n' >"$work/job.txt"

# The stand-in: takes the job once it is there, leaves the log, deletes the job.
take() { # LOG-TEXT
  for _ in $(seq 200); do [ -e "$work/out.txt" ] && break; sleep 0.05; done
  cp "$work/out.txt" "$work/taken.txt"
  printf '%b' "$1" >"$work/error.log"
  rm -f "$work/out.txt"
}

# Row: the log kvitor leaves | exit status | a word of the verdict
while IFS='|' read -r log want verdict; do
  take "$log" &
  taker=$!
  set +e
  out=$("$send" --data-file "$work/out.txt" --timeout 20 "$work/job.txt")
  got=$?
  set -e
  wait "$taker" || true
  taker=""
  [ "$got" = "$want" ] || fail "log '$log': exit $got, not $want: $out"
  grep -q "^$verdict" <<<"$out" || fail "log '$log': no verdict '$verdict': $out"
  cmp -s "$work/job.txt" "$work/taken.txt" || fail "log '$log': the job taken is not the job sent"
done <<'ROWS'
|0|carried out
S4,1=1\r\nS4,2=1\r\n|0|carried out
S2,1=1\r\nS4,1=1\r\n|0|carried out, with a warning
1234567\r\n|0|carried out
S0,5=1\r\nS2,0=1\r\n|0|carried out, with a warning
S2,3=1\r\n|0|carried out, with a warning
FAILED=1\r\nS0,5=1\r\nS2,0=1\r\n|1|not carried out
NOPORT=1\r\n|1|not carried out
BADNUMBER=2,5\r\n|1|not carried out
NOJOB=1\r\n|1|not carried out
L26=1\r\nSTOP=56\r\n|4|uncertain
L24=1\r\n|4|uncertain
TOOLARGE=1\r\n|1|not carried out
BADLINE=3\r\n|1|not carried out
NOTPRINTED=1\r\nFAILED=2\r\nREFUSED=107\r\n|1|not carried out
NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=102,NAME,TAXGROUP\r\n|1|not carried out
PRINTED=0000042\r\nS2,1=1\r\n|0|carried out, with a warning
PRINTED=0000042\r\nFAILED=5\r\nS1,1=1\r\n|4|partly carried out
NOTPRINTED=1\r\nFAILED=3\r\nL26=1\r\nSTOP=53\r\n|1|not carried out
INTERRUPTED=1\r\nNOTPRINTED=1\r\n|1|not carried out
INTERRUPTED=1\r\nPRINTED=0000043\r\n|0|carried out
LEFTOVER=1\r\n|1|not carried out
L26=1\r\nWAITING=1\r\n|3|not over
LOGFAILED=1\r\n|3|not over
OPERATOR=1\r\n|3|not over: the job's Z report waits for the operator
PRINTED=0000044\r\nOPERATOR=1\r\n|3|not over
FAILED=2\r\nDECLINED=1\r\n|1|not carried out
PRINTED=0000044\r\nFAILED=4\r\nDECLINED=1\r\n|4|partly carried out
INTERRUPTED=1\r\nFAILED=1\r\nUNFINISHED=1\r\n|4|uncertain
INTERRUPTED=1\r\nPRINTED=0000043\r\nFAILED=6\r\nUNFINISHED=1\r\n|4|partly carried out
PRINTED=0000044\r\nS2,0=1\r\n|0|carried out, with a warning
PRINTED=0000044\r\nNOTDELETED=1\r\n|0|carried out, with a warning
SOMETHING=NEW\r\n|4|outcome not understood
S3,7=1\r\n|4|outcome not understood
ROWS
[ ! -e "$work/out.txt.kvitor-send.tmp" ] || fail "the temporary file was left behind"

# Nobody takes it: exit 3, and the job stays for kvitor.
set +e
out=$("$send" --data-file "$work/out.txt" --timeout 1 "$work/job.txt")
got=$?
set -e
[ "$got" = 3 ] || fail "a job nobody takes: exit $got, not 3: $out"
[ -e "$work/out.txt" ] || fail "a job nobody takes was withdrawn"
# kvitor began the job and waits for the printer: the file stays, the log says why.
rm -f "$work/out.txt"
( for _ in $(seq 200); do [ -e "$work/out.txt" ] && break; sleep 0.05; done
  printf 'L26=1\r\nWAITING=1\r\n' >"$work/error.log" ) &
taker=$!
set +e
out=$("$send" --data-file "$work/out.txt" --timeout 2 "$work/job.txt")
got=$?
set -e
wait "$taker" || true
taker=""
[ "$got" = 3 ] || fail "a job kvitor keeps waiting: exit $got, not 3: $out"
grep -q "^not over" <<<"$out" || fail "a job kvitor keeps waiting is not told as not over: $out"
[ -e "$work/out.txt" ] || fail "a waiting job was withdrawn"
# The job's Z report waits for the operator's answer: the file stays, the log says so.
rm -f "$work/out.txt"
( for _ in $(seq 200); do [ -e "$work/out.txt" ] && break; sleep 0.05; done
  printf 'OPERATOR=1\r\n' >"$work/error.log" ) &
taker=$!
set +e
out=$("$send" --data-file "$work/out.txt" --timeout 2 "$work/job.txt")
got=$?
set -e
wait "$taker" || true
taker=""
[ "$got" = 3 ] || fail "a job waiting for the operator: exit $got, not 3: $out"
grep -q "until the operator answers" <<<"$out" || fail "a job waiting for the operator is not told so: $out"
[ -e "$work/out.txt" ] || fail "a job waiting for the operator was withdrawn"
# A job still waiting is not replaced.
printf 'X\r\n' >"$work/out.txt"
set +e
"$send" --data-file "$work/out.txt" --timeout 1 "$work/job.txt" >/dev/null
got=$?
set -e
[ "$got" = 3 ] || fail "with a job waiting: exit $got, not 3"
[ "$(cat "$work/out.txt")" = $'X\r' ] || fail "the waiting job was replaced"
"$send" >/dev/null 2>&1 && fail "no job file: exit 0"

[ "$failures" -eq 0 ] || exit 1
echo "kvitor-send: every outcome read as it must be"
