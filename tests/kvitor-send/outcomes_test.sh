#!/usr/bin/env bash
# kvitor-send against a stand-in for kvitor: for each row the stand-in waits
# for the job file, leaves the row's "error.log" and the job's record in
# "kvitor.journal", and deletes the job; then kvitor-send's exit status, its
# verdict and the receipt number it tells are compared with the row's: the
# job's own record decides where the log tells another job's outcome.
# Also: the job arrives whole under the data file's name, a job nobody takes
# ends with 3 and stays, a job waiting already is not replaced.
# Usage: outcomes_test.sh KVITOR-SEND JOURNAL-LINE
set -euo pipefail
send=$1
line=$2
# shellcheck source=test_rig.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_rig.sh"
taker=""
printf 'G;\xC0;MILK;1;1.00;0;0;1\r\nI;;P;1.00;\r\n' >"$work/job.txt"

# The stand-in: takes the job once it is there, leaves the log and appends
# the job's journal record (written by the engine's own code), deletes the job.
# Record "-": none; "OTHER": a record of another file's job.
take() { # LOG-TEXT RECORD RECEIPT FAILURE ENDING
  for _ in $(seq 200); do [ -e "$work/out.txt" ] && break; sleep 0.05; done
  cp "$work/out.txt" "$work/taken.txt"
  printf '%b' "$1" >"$work/error.log"
  case $2 in
    -) ;;
    OTHER) "$line" "$work/other.txt" PRINTED 0000099 >>"$work/kvitor.journal" ;;
    *) "$line" "$work/out.txt" "$2" "$3" "$4" "$5" >>"$work/kvitor.journal" ;;
  esac
  rm -f "$work/out.txt"
}
printf 'G;\xC0;BREAD;1;2.00;0;0;2\r\nI;;P;2.00;\r\n' >"$work/other.txt"

# Row: the log kvitor leaves | the job's journal record: kind | receipt |
# failure | ending | exit status | a word of the verdict
while IFS='|' read -r log record receipt failure ending want verdict; do
  take "$log" "$record" "$receipt" "$failure" "$ending" &
  taker=$!
  set +e
  out=$("$send" --data-file "$work/out.txt" --timeout 20 "$work/job.txt")
  got=$?
  set -e
  wait "$taker" || true
  taker=""
  [ "$got" = "$want" ] || fail "log '$log', record '$record': exit $got, not $want: $out"
  grep -q "^$verdict" <<<"$out" || fail "log '$log', record '$record': no verdict '$verdict': $out"
  if [ -n "$receipt" ]; then
    grep -q "^this job's record in kvitor.journal: PRINTED $receipt" <<<"$out" ||
      fail "log '$log': the job's receipt $receipt is not told: $out"
  fi
  cmp -s "$work/job.txt" "$work/taken.txt" || fail "log '$log': the job taken is not the job sent"
done <<'ROWS'
|DONE||||0|carried out
S4,1=1\r\nS4,2=1\r\n|DONE||||0|carried out
S2,1=1\r\nS4,1=1\r\n|DONE||||0|carried out, with a warning
1234567\r\n|DONE||||0|carried out
S0,5=1\r\nS2,0=1\r\n|DONE||||0|carried out, with a warning
S2,3=1\r\n|DONE||||0|carried out, with a warning
FAILED=1\r\nS0,5=1\r\nS2,0=1\r\n|FAILED||1:S0,5 S2,0 CMD 106||1|not carried out
NOPORT=1\r\n|FAILED||1:NOPORT 1||1|not carried out
BADNUMBER=2,5\r\n|NOTPRINTED||2:BADNUMBER 5||1|not carried out
BADTEXT=2,3\r\n|NOTPRINTED||2:BADTEXT 3||1|not carried out
NOJOB=1\r\n|FAILED||0:NOJOB||1|not carried out
L26=1\r\nSTOP=56\r\n|FAILED||1:L26 STOP 56||4|uncertain
L24=1\r\n|FAILED||1:L24 STOP 56||4|uncertain
TOOLARGE=16777216\r\n|FAILED||0:TOOLARGE 16777216||1|not carried out
BADLINE=3\r\n|NOTPRINTED||3:BADLINE||1|not carried out
TOOMANYLINES=100\r\n|NOTPRINTED||100:TOOMANYLINES||1|not carried out
NOTPRINTED=1\r\nFAILED=2\r\nREFUSED=107\r\n|NOTPRINTED||2:REFUSED 107||1|not carried out
PRINTED=0000042\r\nS2,1=1\r\n|PRINTED|0000042|||0|carried out, with a warning
PRINTED=0000042\r\nFAILED=5\r\nS1,1=1\r\n|PRINTED|0000042|5:S1,1 CMD 106||4|partly carried out
NOTPRINTED=1\r\nFAILED=3\r\nL26=1\r\nSTOP=53\r\n|NOTPRINTED||3:L26 STOP 53||1|not carried out
INTERRUPTED=1\r\nNOTPRINTED=1\r\n|NOTPRINTED|||INTERRUPTED|1|not carried out
INTERRUPTED=1\r\nPRINTED=0000043\r\n|PRINTED|0000043||INTERRUPTED|0|carried out
LEFTOVER=1\r\n|LEFTOVER||||1|not carried out
L26=1\r\nWAITING=1\r\n|CLOSING||||3|not over
LOGFAILED=1\r\n|BEGUN||||3|not over
OPERATOR=1\r\n|BEGUN||||3|not over: the job's Z report waits for the operator
PRINTED=0000044\r\nOPERATOR=1\r\n|CLOSING||||3|not over
FAILED=2\r\nDECLINED=1\r\n|FAILED||2:DECLINED||1|not carried out
PRINTED=0000044\r\nFAILED=4\r\nDECLINED=1\r\n|PRINTED|0000044|4:DECLINED||4|partly carried out
PRINTED=0000044\r\nFAILED=4\r\nCHANGED=1\r\n|PRINTED|0000044|4:CHANGED||4|partly carried out
INTERRUPTED=1\r\nFAILED=1\r\nUNFINISHED=1\r\n|FAILED||1:UNFINISHED|INTERRUPTED|4|uncertain
INTERRUPTED=1\r\nPRINTED=0000043\r\nFAILED=6\r\nUNFINISHED=1\r\n|PRINTED|0000043|6:UNFINISHED|INTERRUPTED|4|partly carried out
PRINTED=0000044\r\nS2,0=1\r\n|PRINTED|0000044|||0|carried out, with a warning
PRINTED=0000044\r\nNOTDELETED=1\r\n|PRINTED|0000044|||0|carried out, with a warning
ABANDONED=PRINTED 0000041\r\nPRINTED=0000042\r\n|PRINTED|0000042|||0|carried out
ABANDONED=NOTPRINTED 1:L26 STOP 52\r\nNOTPRINTED=1\r\nFAILED=2\r\nREFUSED=107\r\n|NOTPRINTED||2:REFUSED 107||1|not carried out
ABANDONED=PRINTED 0000041 5:S2,0 CMD 53\r\nABANDONED=NOTPRINTED\r\nL26=1\r\nSTOP=56\r\n|FAILED||1:L26 STOP 56||4|uncertain
ABANDONED=PRINTED 0000041\r\nOPERATOR=1\r\n|BEGUN||||3|not over: the job's Z report waits for the operator
NOTPRINTED=1\r\nFAILED=2\r\nARTICLE=102,NAME,TAXGROUP\r\n|NOTPRINTED||2:ARTICLE 102 NAME TAXGROUP||1|not carried out
SOMETHING=NEW\r\n|DONE||||4|outcome not understood
S3,7=1\r\n|DONE||||4|outcome not understood
PRINTED=0000050\r\n|PRINTED|0000042|||0|carried out
PRINTED=0000050\r\n|NOTPRINTED||1:S2,0 CMD 48||1|not carried out
NOTPRINTED=1\r\nFAILED=1\r\nS2,0=1\r\n|PRINTED|0000051|||0|carried out
|NOTPRINTED||1:L26 STOP 48||1|not carried out
PRINTED=0000042\r\n|-||||4|outcome not proven
PRINTED=0000042\r\n|OTHER||||4|outcome not proven
ROWS
# Another job's log beside this job's record is told as such.
take 'PRINTED=0000050\r\n' PRINTED 0000042 "" "" &
taker=$!
out=$("$send" --data-file "$work/out.txt" --timeout 20 "$work/job.txt") || true
wait "$taker" || true
taker=""
grep -q "does not tell this job's outcome" <<<"$out" || fail "another job's log is not told as such: $out"
grep -q "PRINTED=0000050" <<<"$out" && fail "another job's receipt is told as this job's: $out"
# The record is found however the path is spelt (kvitor.ini's DATAFILE and --data-file may differ).
take 'PRINTED=0000045\r\n' PRINTED 0000045 "" "" &
taker=$!
set +e
out=$("$send" --data-file "$work/./out.txt" --timeout 20 "$work/job.txt")
got=$?
set -e
wait "$taker" || true
taker=""
[ "$got" = 0 ] || fail "the data file spelt otherwise: exit $got, not 0: $out"
compgen -G "$work/out.txt.kvitor-send.*" >/dev/null && fail "a temporary file was left behind"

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
# --utf8: the job goes with the UTF-8 byte-order mark, added once.
rm -f "$work/out.txt"
printf 'G;\xd0\x90;\xd0\x9c\xd0\x9e\xd0\x9b\xd0\x9e\xd0\x9a\xd0\x9e;1;1.00;0;0;1\r\n' >"$work/utf8.txt"
printf '\xef\xbb\xbf' | cat - "$work/utf8.txt" >"$work/marked.txt"
for job in utf8.txt marked.txt; do
  take 'PRINTED=0000045\r\n' PRINTED 0000045 '' '' &
  taker=$!
  set +e
  out=$("$send" --data-file "$work/out.txt" --timeout 20 --utf8 "$work/$job")
  got=$?
  set -e
  wait "$taker" || true
  taker=""
  [ "$got" = 0 ] || fail "--utf8 $job: exit $got, not 0: $out"
  cmp -s "$work/marked.txt" "$work/taken.txt" || fail "--utf8 $job: the job taken is not the job with one mark"
done
# A job still waiting is not replaced.
printf 'X\r\n' >"$work/out.txt"
set +e
"$send" --data-file "$work/out.txt" --timeout 1 "$work/job.txt" >/dev/null
got=$?
set -e
[ "$got" = 3 ] || fail "with a job waiting: exit $got, not 3"
[ "$(cat "$work/out.txt")" = $'X\r' ] || fail "the waiting job was replaced"
"$send" >/dev/null 2>&1 && fail "no job file: exit 0"

# Where the data file is, without --data-file: DATAFILE of the kvitor.ini
# beside kvitor-send, else in $XDG_CONFIG_HOME/kvitor/ or ~/.config/kvitor/.
# Without one that names a whole path, kvitor-send says where it looked and
# refuses, leaving nothing behind (kvitor's default c:\out.txt is no path here).
rm -f "$work/out.txt"
lone=$work/lone
mkdir -p "$lone/home" "$lone/cwd" "$lone/config/kvitor"
cp "$send" "$lone/kvitor-send"
# Row: kvitor.ini beside kvitor-send | in ~/.config/kvitor/ | exit | words on stderr
while IFS='|' read -r beside home want words; do
  rm -f "$lone/kvitor.ini" "$lone/home/.config/kvitor/kvitor.ini"
  [ -z "$beside" ] || printf '%b' "$beside" >"$lone/kvitor.ini"
  if [ -n "$home" ]; then mkdir -p "$lone/home/.config/kvitor"; printf '%b' "$home" >"$lone/home/.config/kvitor/kvitor.ini"; fi
  set +e
  err=$(cd "$lone/cwd" && env -u XDG_CONFIG_HOME HOME="$lone/home" "$lone/kvitor-send" --timeout 1 "$work/job.txt" 2>&1 >/dev/null)
  got=$?
  set -e
  [ "$got" = "$want" ] || fail "kvitor.ini '$beside' / '$home': exit $got, not $want: $err"
  grep -qF "$words" <<<"$err" || fail "kvitor.ini '$beside' / '$home': does not say '$words': $err"
  [ -z "$(ls -A "$lone/cwd")" ] || fail "kvitor.ini '$beside' / '$home': left $(ls -A "$lone/cwd") in the current folder"
done <<ROWS
||2|looked for:
||2|$lone/kvitor.ini
||2|$lone/home/.config/kvitor/kvitor.ini
[INIT]\r\nPORT=1\r\n||2|$lone/kvitor.ini has no DATAFILE
|[INIT]\r\nDATAFILE=out.txt\r\n|2|DATAFILE=out.txt in $lone/home/.config/kvitor/kvitor.ini is not a whole path
[INIT]\r\nDATAFILE=\r\n||2|DATAFILE= in $lone/kvitor.ini is not a whole path
ROWS
# The first kvitor.ini that names the data file is the one taken: here the
# one in \$XDG_CONFIG_HOME/kvitor/, kvitor's own, after one without DATAFILE.
printf '[INIT]\r\nPORT=1\r\n' >"$lone/kvitor.ini"
printf '[INIT]\r\nDATAFILE=%s\r\n' "$work/out.txt" >"$lone/config/kvitor/kvitor.ini"
take 'PRINTED=0000046\r\n' PRINTED 0000046 "" "" &
taker=$!
set +e
out=$(cd "$lone/cwd" && XDG_CONFIG_HOME="$lone/config" "$lone/kvitor-send" --timeout 20 "$work/job.txt" 2>&1)
got=$?
set -e
wait "$taker" || true
taker=""
[ "$got" = 0 ] || fail "DATAFILE from \$XDG_CONFIG_HOME/kvitor/kvitor.ini: exit $got, not 0: $out"

[ "$failures" -eq 0 ] || exit 1
echo "kvitor-send: every outcome read as it must be"
