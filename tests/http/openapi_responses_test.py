#!/usr/bin/python3
"""Every answer docs/openapi.json documents (path, method, status) is produced
here by the real kvitor against fpsim, and every answer seen is checked
against the document. Fails naming what the document promises and no request
produced, and every answer that does not agree with it.

    openapi_responses_test.py FPSIM KVITOR LIBKASALINK OPENAPI_JSON
"""

import json
import os
import shutil
import socket
import sys
import time

from openapi_support import (Document, Kvitor, Printer, arguments, read_answer, request_bytes, send, send_raw,
                             work_folder)

fpsim, kvitor_exe, kasalink, document_path = arguments()
doc = Document(document_path)
folder = work_folder()
os.makedirs(os.path.join(folder, "printer"))
printer = Printer(fpsim, os.path.join(folder, "printer"))
app = Kvitor(kvitor_exe, kasalink, printer, os.path.join(folder, "kvitor"))
problems = []
seen = set()
not_served = set()  # documented paths this build does not serve


def judge(method, target, answer, origin_allowed=False, expect=None, error=None):
    """Checks an answer against the document and, when given, the status and
    error code this request is meant to produce."""
    if answer is None:
        problems.append("%s %s: no answer" % (method, target))
        return None
    found, key = doc.check(method, target, answer, origin_allowed)
    problems.extend(found)
    seen.add(key)
    if expect is not None and answer.status != expect:
        problems.append("%s %s: %d, meant to be %d: %r" % (method, target, answer.status, expect, answer))
    if error is not None and answer.error() != error:
        problems.append("%s %s: error %r, meant to be %r" % (method, target, answer.error(), error))
    return answer


def ask(method, target, headers=(), body=b"", token=True, **expected):
    h = list(headers)
    if token:
        h.append(app.auth())
    origin = dict((n.lower(), v) for n, v in h).get("origin")
    return judge(method, target, send(app.port, method, target, h, body), origin == Kvitor.ORIGIN, **expected)


def post_job(key, lines, wait=30, **expected):
    time.sleep(0.11)  # within 10 jobs a second
    return ask("POST", "/jobs?wait=%d" % wait, [("Idempotency-Key", key), ("Content-Type", "application/json")],
               json.dumps({"lines": lines}), **expected)


# What each documented operation is sent as, for the refusals every request can get.
TARGETS = [("/", "GET"), ("/status", "GET"), ("/health", "GET"), ("/health/printer", "GET"),
           ("/openapi.json", "GET"), ("/metrics", "GET"), ("/jobs?key=k", "GET"), ("/jobs", "POST"),
           ("/jobs/1", "GET"), ("/jobs/1", "DELETE")]
TARGETS += [(t, "OPTIONS") for t in ["/", "/status", "/health", "/health/printer", "/openapi.json", "/metrics",
                                     "/jobs", "/jobs/1"]]
TARGETS += [(t, "PUT") for t in ["/", "/status", "/health", "/health/printer", "/openapi.json", "/metrics",
                                 "/jobs", "/jobs/1"]]
TARGETS += [("/nothing/here", "GET")]


def refusals_of_every_request():
    port = app.port
    for target, method in TARGETS:
        ask(method, target, [("Host", "127.0.0.1:%d" % port)], expect=400, error="repeated_header")
        judge(method, target, send_raw(port, request_bytes(port, method, target, [("Content-Length", "x")]), method),
              expect=400, error="bad_request")
        judge(method, target, send(port, method, target, [("Host", "evil.example:%d" % port)], host=False),
              expect=403, error="bad_host")
        ask(method, target, [("Origin", "http://evil.example")], expect=403, error="origin_not_allowed")
        ask(method, target, body=b"x" * (64 * 1024 + 1), expect=413, error="too_large")
        ask(method, target, [("X-Filler", "y" * 9000)], expect=431, error="headers_too_large")
    # The bucket of requests without the token emptied, each gets 429.
    for target, method in TARGETS:
        for _ in range(300):
            a = send(port, method, target)
            if a is not None and a.status == 429:
                break
        judge(method, target, a, expect=429, error="rate_limited")
    time.sleep(2.5)  # the bucket full again
    # 16 connections of the till's held open: every new one gets 503.
    held = []
    for _ in range(16):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(("GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                   % (port, app.token())).encode())
        a = read_answer(s, "GET")
        if a is None or a.status != 200:
            problems.append("a connection of the till's was not served: %r" % a)
        held.append(s)
    for target, method in TARGETS:
        judge(method, target, send(port, method, target), expect=503, error="busy")
    for s in held:
        s.close()
    time.sleep(0.5)


def answers_of_each_path():
    served = send(app.port, "GET", "/metrics", [app.auth()])
    if served is not None and served.status == 404 and served.error() == "not_found":
        not_served.add("/metrics")
    else:
        ask("GET", "/metrics", expect=200)
        ask("GET", "/metrics", token=False)  # 401, or 200 when a setting opens it
    for target in ["/", "/status", "/health", "/health/printer", "/openapi.json"]:
        ask("GET", target, token=False, expect=200)
        ask("HEAD", target, token=False, expect=200)
    ask("GET", "/status", expect=200)
    for target in ["/", "/status", "/health", "/health/printer", "/openapi.json", "/metrics", "/jobs", "/jobs/1"]:
        ask("OPTIONS", target, [("Origin", Kvitor.ORIGIN), ("Access-Control-Request-Method", "POST")],
            token=False, expect=204)
        if target not in not_served:
            ask("PUT", target, expect=405, error="method_not_allowed")
    ask("GET", "/nothing/here", expect=404, error="not_found")
    ask("OPTIONS", "/nothing/here", [("Origin", Kvitor.ORIGIN)], token=False, expect=204)


def jobs():
    # A job that is over: 200, by its number and by its key.
    done = post_job("shown", ["D;OPENAPI"], expect=200)
    done_id = done.json()["job"] if done and done.json() else 1
    ask("GET", "/jobs/%d" % done_id, expect=200)
    ask("GET", "/jobs?key=shown", expect=200)
    # Refused jobs.
    auth_json = [("Idempotency-Key", "r-1"), ("Content-Type", "application/json")]
    for headers, body, status, error in [
            ([("Content-Type", "application/json")], '{"lines": ["Q"]}', 400, "bad_idempotency_key"),
            (auth_json, '{"lines": ', 400, "bad_json"),
            (auth_json, '{"lines": ["Q"], "copies": 2}', 400, "unknown_field"),
            (auth_json, '{}', 400, "missing_lines"),
            (auth_json, '{"lines": [5]}', 400, "bad_line"),
            (auth_json, '{"lines": []}', 400, "empty_job"),
            ([("Idempotency-Key", "r-1"), ("Content-Type", "application/xml")], "<job/>", 415, "bad_content_type"),
            ([("Idempotency-Key", "r-1"), ("Content-Type", "application/json; charset=latin1")], '{"lines": ["Q"]}',
             415, "bad_charset"),
            (auth_json, '{"lines": ["D;\u2615"]}', 422, "bad_character"),
            ([("Idempotency-Key", "shown"), ("Content-Type", "application/json")], '{"lines": ["Q"]}', 422,
             "key_reused")]:
        time.sleep(0.11)
        ask("POST", "/jobs?wait=0", headers, body, expect=status, error=error)
    ask("POST", "/jobs?wait=500", auth_json, '{"lines": ["Q"]}', expect=400, error="bad_wait")
    ask("POST", "/jobs", auth_json, '{"lines": ["Q"]}', token=False, expect=401, error="bad_token")
    ask("GET", "/jobs?key=k", token=False, expect=401, error="bad_token")
    ask("GET", "/jobs?key=nobody", expect=404, error="no_such_job")
    ask("GET", "/jobs", expect=400, error="bad_idempotency_key")
    ask("GET", "/jobs/1", token=False, expect=401, error="bad_token")
    ask("GET", "/jobs/999999", expect=404, error="no_such_job")
    ask("DELETE", "/jobs/1", token=False, expect=401, error="bad_token")
    ask("DELETE", "/jobs/999999", expect=404, error="no_such_job")
    ask("DELETE", "/jobs/%d" % done_id, expect=409, error="job_done")

    # A Z report's dialog that nobody answers holds the jobs behind it.
    z = post_job("z-report", ["Z"], wait=0, expect=202)
    z_id = z.json()["job"]
    for _ in range(300):  # until the engine has it and its dialog is open
        time.sleep(0.1)
        record = send(app.port, "GET", "/jobs/%d" % z_id, [app.auth()]).json() or {}
        if record.get("waiting_for") == "operator":
            break
    else:
        problems.append("the Z job never waited for the operator: %r" % record)
    ask("GET", "/jobs/%d" % z_id, expect=202)
    ask("GET", "/jobs?key=z-report", expect=202)
    ask("DELETE", "/jobs/%d" % z_id, expect=409, error="job_started")
    behind = post_job("behind", ["D;BEHIND"], wait=0, expect=202).json()["job"]
    withdrawn = ask("DELETE", "/jobs/%d" % behind, expect=200)
    if withdrawn and withdrawn.json().get("state") != "withdrawn":
        problems.append("DELETE of a queued job: %r" % withdrawn)
    ask("POST", "/jobs?wait=0", [("Idempotency-Key", "behind"), ("Content-Type", "application/json")],
        json.dumps({"lines": ["D;BEHIND"]}), expect=200)
    kept = post_job("kept", ["D;KEPT"], wait=0, expect=202).json()["job"]

    # The key journal a folder of that name: nothing taken, nothing withdrawn.
    journal = os.path.join(app.folder, "kvitor-http.jsonl")
    os.rename(journal, journal + ".aside")
    os.mkdir(journal)
    ask("DELETE", "/jobs/%d" % kept, expect=503, error="key_journal_failed")
    post_job("unwritten", ["D;UNWRITTEN"], wait=0, expect=503, error="key_journal_failed")
    os.rmdir(journal)
    os.rename(journal + ".aside", journal)
    ask("DELETE", "/jobs/%d" % kept, expect=200)

    # The queue full behind the dialog.
    for n in range(40):
        a = post_job("fill-%d" % n, ["D;FILL"], wait=0)
        if a is not None and a.status == 503:
            judge("POST", "/jobs?wait=0", a, error="queue_full")
            break
    else:
        problems.append("40 jobs queued behind the dialog and no queue_full")


def restart_without_printer():
    # kvitor stopped; the printer off when it starts again: not ready.
    app.stop()
    printer.control("off")
    app.start(printer_ready=False)
    ask("GET", "/health", expect=200)
    ask("GET", "/health/printer", expect=503)
    post_job("new-sale", ["D;NEW"], wait=0, expect=503, error="printer_not_ready")
    # The withdrawn key is still withdrawn after the restart.
    again = ask("POST", "/jobs?wait=0", [("Idempotency-Key", "behind"), ("Content-Type", "application/json")],
                json.dumps({"lines": ["D;BEHIND"]}), expect=200)
    if again and again.json().get("state") != "withdrawn":
        problems.append("the withdrawn key after a restart: %r" % again)
    if "BEHIND" in printer.tape_text() or "KEPT" in printer.tape_text():
        problems.append("a withdrawn job reached the printer")


try:
    app.start()
    answers_of_each_path()
    refusals_of_every_request()
    jobs()
    restart_without_printer()
finally:
    app.stop()
    printer.stop()

missing = doc.documented() - seen
for path in not_served:
    skipped = {k for k in missing if k[0] == path}
    if skipped:
        print("not served by this build, not checked: %s" % ", ".join("%s %s %d" % k for k in sorted(skipped)))
    missing -= skipped
for p in problems:
    print("DISAGREES: " + p)
for k in sorted(missing):
    print("NEVER PRODUCED: %s %s %d" % k)
print("%d documented answers, %d produced, %d problems" % (len(doc.documented()), len(seen), len(problems) + len(missing)))
if problems or missing:
    print("kept for a look: " + folder)
    sys.exit(1)
shutil.rmtree(folder, ignore_errors=True)
