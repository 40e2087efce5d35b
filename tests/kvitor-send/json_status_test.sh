#!/usr/bin/env bash
# kvitor-send --json and --status against the real kvitor (its HTTP
# interface on) and fpsim. Every job is sent twice, once by kvitor-send as a
# job file and once over HTTP: kvitor-send's JSON outcome must say what the
# HTTP answer says (verdict, carried_out, printed, receipt, interrupted,
# failing line, a receipt number or none, the log's lines apart from the
# receipt's number), fit the outcome schema of docs/http.md, and come with
# the exit status kvitor-send always gave. --status tells the printer's state
# as kvitor's /status does (paper out while it is out) and the last outcome
# in kvitor.journal; without [HTTP] ON=1 it says the state is not known. A
# job kvitor does not take is "queued", with exit 3.
#
# Usage: json_status_test.sh KVITOR KVITOR-SEND FPSIM SOURCE-DIR
set -euo pipefail
kvitor=$1
send=$2
fpsim=$3
src=$4
# shellcheck source=test_rig.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_rig.sh"
mkdir -p "$work/jobs"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_fpsim "$fpsim"
start_kvitor "$kvitor" "[HTTP]\r\nON=1\r\nPORT=$port\r\n"
for _ in $(seq 300); do
  curl -s "http://127.0.0.1:$port/status" 2>/dev/null | grep -q '"printer_ready": true' && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$port/status" | grep -q '"printer_ready": true' || { cat "$work/kvitor.out" >&2; exit 1; }
token=$(cat "$work/bin/kvitor.token")

# Before any job: the printer's state, and no last job.
out=$("$send" --ini "$ini" --status)
grep -q "^printer (127.0.0.1:$port/status):" <<<"$out" || fail "--status names no /status: $out"
grep -q "the printer answers" <<<"$out" || fail "--status: no link words: $out"
grep -q "^last job: none" <<<"$out" || fail "--status before any job: $out"

# The outcome schema of docs/http.md: the `outcome` of a job's record.
python3 - "$src/docs/http.md" "$work/outcome-schema.json" <<'PY'
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
schema = json.loads(re.search(r"```json\n(.*?)```", text, re.S).group(1))
outcome = [s for s in schema["properties"]["outcome"]["oneOf"] if s.get("type") == "object"][0]
json.dump(outcome, open(sys.argv[2], "w"))
PY

# Row: the printer's fault before (- none) | the job | kvitor-send's exit status
n=0
while IFS='|' read -r rule lines want; do
  n=$((n + 1))
  [ "$rule" = - ] || echo "$rule" >"$work/printer/control"
  printf '%b' "$lines" >"$work/jobs/$n.txt"
  set +e
  "$send" --ini "$ini" --json --timeout 120 "$work/jobs/$n.txt" >"$work/jobs/$n.send.json" 2>"$work/jobs/$n.words"
  got=$?
  set -e
  [ "$got" = "$want" ] || fail "job $n '$lines': exit $got, not $want: $(cat "$work/jobs/$n.words")"
  curl -s -X POST "http://127.0.0.1:$port/jobs?wait=120" -H "Authorization: Bearer $token" \
    -H "Idempotency-Key: json-status-$n" -H 'Content-Type: text/plain' \
    --data-binary @"$work/jobs/$n.txt" >"$work/jobs/$n.http.json"
  [ -z "${VERBOSE:-}" ] || cat "$work/jobs/$n.send.json" "$work/jobs/$n.http.json"
  if ! said=$(python3 - "$work/jobs/$n.send.json" "$work/jobs/$n.http.json" "$work/outcome-schema.json" 2>&1 <<'PY'
import json, re, sys
import jsonschema
sent = json.load(open(sys.argv[1]))
http = json.load(open(sys.argv[2]))
schema = json.load(open(sys.argv[3]))
problems = []
if sent.get("state") != "done" or sent.get("waiting_for") is not None:
    problems.append("state %r, waiting_for %r" % (sent.get("state"), sent.get("waiting_for")))
try:
    jsonschema.validate(sent["outcome"], schema)
except jsonschema.ValidationError as e:
    problems.append("not the schema's: " + e.message)
a, b = sent["outcome"], http["outcome"]
for field in ["verdict", "carried_out", "printed", "receipt", "interrupted", "failing_line"]:
    if a.get(field) != b.get(field):
        problems.append("%s: kvitor-send %r, HTTP %r" % (field, a.get(field), b.get(field)))
if (a["receipt_number"] is None) != (b["receipt_number"] is None):
    problems.append("receipt_number: kvitor-send %r, HTTP %r" % (a["receipt_number"], b["receipt_number"]))
number = lambda lines: [re.sub(r"^(PRINTED=)?\d+$", r"\1N", l) for l in lines]
if number(a["log"]) != number(b["log"]):
    problems.append("log: kvitor-send %r, HTTP %r" % (a["log"], b["log"]))
if problems:
    print("; ".join(problems))
    sys.exit(1)
print(a["verdict"])
PY
  ); then
    fail "job $n '$lines' with '$rule': $said"
  fi
  if [ "$rule" = "paper out" ]; then
    # While it lasts, --status tells it, and the last outcome is the HTTP job's.
    "$send" --ini "$ini" --status --json >"$work/status.json"
    python3 - "$work/status.json" <<'PY' || fail "--status --json with the paper out: $(cat "$work/status.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["printer"]["paper"]["out"] is True, s["printer"]
assert s["printer_problem"] is None
assert s["last_job"]["job"] == "http-key:json-status-3", s["last_job"]
assert s["last_job"]["outcome"]["verdict"] == "not_carried_out", s["last_job"]
PY
    out=$("$send" --ini "$ini" --status)
    grep -q "^  out of paper" <<<"$out" || fail "--status with the paper out: $out"
    grep -q "^  not carried out" <<<"$out" || fail "--status: the last outcome: $out"
  fi
  echo "paper in" >"$work/printer/control"
done <<'ROWS'
-|G;\xC0;JSON;1;1.00;0;0;9101\r\nI;;P;1.00;\r\n|0
paper low|G;\xC0;JSON;1;1.00;0;0;9101\r\nI;;P;1.00;\r\n|0
paper out|G;\xC0;JSON;1;1.00;0;0;9101\r\nI;;P;1.00;\r\n|1
-|G;\xC0;JSON;1;x;0;0;9101\r\n|1
-|HELLO\r\n|1
-|Q\r\n|0
ROWS
# Each sale printed once by each way it came: two of the six jobs print, twice.
sales=$(grep -c '^=== BEGIN SALE' "$work/printer/tape.txt" || true)
[ "$sales" = 4 ] || fail "$sales sales on the tape, not 4"

# kvitor.ini without the HTTP interface: the printer's state is not known.
printf '[INIT]\r\nDATAFILE=%s\r\n' "$work/shop/out.txt" >"$work/no-http.ini"
"$send" --ini "$work/no-http.ini" --status --json >"$work/status.json"
python3 - "$work/status.json" <<'PY' || fail "--status without HTTP: $(cat "$work/status.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["printer"] is None and "[HTTP] ON=1" in s["printer_problem"], s
assert s["last_job"]["outcome"]["verdict"] == "carried_out", s["last_job"]
PY

# kvitor gone: the job is not taken, stays as the data file, and says so.
kill "$kvitor_pid"; wait "$kvitor_pid" 2>/dev/null || true; kvitor_pid=""
set +e
"$send" --ini "$ini" --json --timeout 1 "$work/jobs/1.txt" >"$work/queued.json" 2>/dev/null
got=$?
set -e
[ "$got" = 3 ] || fail "kvitor gone: exit $got, not 3"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s=={"state":"queued","waiting_for":None,"outcome":None}, s' \
  "$work/queued.json" || fail "kvitor gone: $(cat "$work/queued.json")"
rm -f "$work/shop/out.txt"

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "kvitor-send --json and --status: every job told as the HTTP answer tells it"
