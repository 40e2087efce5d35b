#!/usr/bin/python3
"""Generated requests, valid and invalid, to the real kvitor against fpsim
(Debian's python3-hypothesis), and every answer checked against
docs/openapi.json; besides, a key once answered with a job always names that
job, and a job withdrawn stays withdrawn (it never runs).

    openapi_property_test.py FPSIM KVITOR LIBKASALINK OPENAPI_JSON

KVITOR_API_EXAMPLES sets the number of generated requests (200 by default;
a long run: KVITOR_API_EXAMPLES=5000).
"""

import json
import os
import shutil
import sys
import time

from openapi_support import Document, Kvitor, Printer, arguments, send, work_folder

fpsim, kvitor_exe, kasalink, document_path = arguments()
doc = Document(document_path)
folder = work_folder()
# Hypothesis keeps nothing beside the sources or the build.
os.environ["HYPOTHESIS_STORAGE_DIRECTORY"] = os.path.join(folder, "hypothesis")

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

os.makedirs(os.path.join(folder, "printer"))
# The printer's own pace (19200 baud, its working times): jobs sent without
# waiting queue up, and some are withdrawn before they begin.
printer = Printer(fpsim, os.path.join(folder, "printer"), ["--baud", "19200"])
# Z lines run without the dialog here: nothing waits for an operator.
app = Kvitor(kvitor_exe, kasalink, printer, os.path.join(folder, "kvitor"), "ZUNATTENDED=1\r\n")
app.start()
TOKEN = app.token()
# A path the document describes that this build does not serve is left out.
_metrics = send(app.port, "GET", "/metrics", [("Authorization", "Bearer " + TOKEN)])
NOT_SERVED = {"/metrics"} if _metrics.status == 404 and _metrics.error() == "not_found" else set()
if NOT_SERVED:
    print("not served by this build, not checked: /metrics")

key_of_job = {}   # a key answered with a job: its number
withdrawn = set()  # the numbers of jobs withdrawn
last_sent = [0.0, 0.0]  # any request, a job (for the rate limits)

def job_of(lines):
    return json.dumps({"lines": lines}, ensure_ascii=False)


def nested(children):
    return st.lists(children, max_size=3) | st.dictionaries(st.text(max_size=5), children, max_size=3)


# Job lines: cheap ones the printer carries out, a sale, and lines the engine refuses.
line = st.one_of(
    st.builds("D;T{}".format, st.integers(0, 10 ** 6)),
    st.just("Q"),
    st.just("X"),
    st.just("Z"),
    # An article's name follows from its number: the same article is the same product.
    st.builds("G;\u0410;\u0422\u041e\u0412\u0410\u0420 {0};1;1.00;0;0;{0}".format, st.integers(500, 999)),
    st.just("I;;P;0;"),
    st.text(alphabet=st.characters(min_codepoint=32, max_codepoint=0x44F, blacklist_categories=("Cs",)),
            max_size=30),
)
job_json = st.builds(job_of, st.lists(line, min_size=1, max_size=4))
bad_json = st.one_of(st.just('{"lines": '), st.just("[]"), st.just('{"lines": [], "x": 1}'),
                     st.builds(json.dumps, st.recursive(st.none() | st.booleans() | st.integers() | st.text(max_size=5),
                                                        nested, max_leaves=6)))
body = st.one_of(job_json, bad_json, st.binary(max_size=40), st.just(""))

key = st.one_of(st.builds("gen-{}".format, st.integers(0, 40)),  # repeated now and then
                st.text(alphabet=st.characters(min_codepoint=33, max_codepoint=126), min_size=1, max_size=12),
                st.sampled_from(["", "a b", "x" * 201, "\u043a\u043b\u044e\u0447"]))
token = st.sampled_from(["right", "right", "right", "wrong", "basic", "none"])
content_type = st.sampled_from(["application/json", "application/json", "text/plain", "text/plain; charset=utf-8",
                                "text/plain; charset=windows-1251", "text/plain; charset=cp1125",
                                "application/json; charset=latin1", "application/xml", None])
origin = st.sampled_from([None, None, None, Kvitor.ORIGIN, "http://evil.example", "HTTP://TILL.EXAMPLE"])
host = st.sampled_from(["good", "good", "good", "good", "localhost", "evil", "none"])
wait = st.sampled_from([None, "0", "0", "1", "2", "121", "soon", "-1", ""])
job_number = st.one_of(st.integers(1, 60).map(str), st.sampled_from(["0", "x", "9007199254740993", "1.0", ""]))
target = st.one_of(
    st.sampled_from(["/", "/status", "/health", "/health/printer", "/openapi.json", "/metrics", "/jobs",
                     "/nothing", "/jobs/", "/health/", "/status/x"]),
    st.builds("/jobs/{}".format, job_number),
    st.builds("/jobs?key={}".format, st.sampled_from(["gen-1", "gen-2", "", "%zz", "a%2Fb", "gen-1&key=x"])),
)
method = st.sampled_from(["GET", "GET", "POST", "POST", "POST", "DELETE", "OPTIONS", "HEAD", "PUT", "PATCH"])


def pace(is_job):
    """Within the rates mostly (50 requests and 10 jobs a second), so that the
    generated requests reach what they are meant to; a 429 is checked too."""
    now = time.monotonic()
    gap = max(0.025 - (now - last_sent[0]), (0.11 - (now - last_sent[1])) if is_job else 0)
    if gap > 0:
        time.sleep(gap)
    last_sent[0] = time.monotonic()
    if is_job:
        last_sent[1] = last_sent[0]


failures = []


# A third of the requests a till would send (a job, its record asked,
# withdrawn), the rest anything at all.
valid_job = st.fixed_dictionaries({
    "method": st.just("POST"), "target": st.just("/jobs"), "token": st.just("right"),
    # Keys of a few sales sent again and again, and many new ones.
    "key": st.builds("gen-{}".format, st.integers(0, 20) | st.integers(21, 10 ** 6)),
    "content_type": st.just("application/json"),
    "origin": st.sampled_from([None, Kvitor.ORIGIN]), "host": st.sampled_from(["good", "localhost"]),
    "wait": st.sampled_from(["0", "0", "1"]), "body": job_json, "prefer": st.just(None),
    "withdraw": st.booleans()})
valid_read = st.fixed_dictionaries({
    "method": st.sampled_from(["GET", "GET", "DELETE", "HEAD"]),
    "target": st.one_of(st.builds("/jobs/{}".format, st.integers(1, 80)),
                        st.builds("/jobs?key=gen-{}".format, st.integers(0, 60))),
    "token": st.just("right"), "key": st.just(""), "content_type": st.just(None), "origin": st.just(None),
    "host": st.just("good"), "wait": st.just(None), "body": st.just(""), "prefer": st.just(None)})
anything = st.fixed_dictionaries({
    "method": method, "target": target, "token": token, "key": key, "content_type": content_type,
    "origin": origin, "host": host, "wait": wait, "body": body,
    "prefer": st.sampled_from([None, "wait=0", "wait=1", "wait=500", "respond-async"])})


@settings(max_examples=int(os.environ.get("KVITOR_API_EXAMPLES", "200")), deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(request=st.one_of(valid_job, valid_read, anything, anything))
def test_every_answer_is_documented(request):
    method, target, token, key = request["method"], request["target"], request["token"], request["key"]
    content_type, origin, host, wait = request["content_type"], request["origin"], request["host"], request["wait"]
    body, prefer = request["body"], request["prefer"]
    if target in NOT_SERVED:
        target = "/health"
    if method == "POST" and target == "/jobs" and wait is not None:
        target = "/jobs?wait=" + wait
    headers = []
    if token != "none":
        headers.append(("Authorization", {"right": "Bearer " + TOKEN, "wrong": "Bearer " + "0" * 64,
                                          "basic": "Basic " + TOKEN}[token]))
    if method == "POST":
        headers.append(("Idempotency-Key", key))
        if content_type:
            headers.append(("Content-Type", content_type))
        if prefer:
            headers.append(("Prefer", prefer))
    if origin:
        headers.append(("Origin", origin))
    if host != "none":
        headers.append(("Host", {"good": "127.0.0.1:%d", "localhost": "localhost:%d",
                                 "evil": "evil.example:%d"}[host] % app.port))
    payload = body.encode("utf-8") if isinstance(body, str) else body
    if method not in ("POST", "PUT", "PATCH"):
        payload = b""
    pace(method == "POST")
    answer = send(app.port, method, target, headers, payload, host=False)
    assert answer is not None, "%s %s: no answer" % (method, target)
    allowed = origin is not None and origin.lower() == Kvitor.ORIGIN
    problems, _ = doc.check(method, target, answer, allowed)
    assert not problems, problems
    # A key answered with a job names that job ever after.
    if method == "POST" and answer.status in (200, 202):
        record = answer.json()
        known = key_of_job.setdefault(key, record["job"])
        assert known == record["job"], "key %r: job %d, then %d" % (key, known, record["job"])
        assert record["key"] == key
        # Taken back at once: withdrawn while still queued, else it has begun.
        if request.get("withdraw") and record["state"] == "queued":
            pace(False)
            target = "/jobs/%d" % record["job"]
            taken = send(app.port, "DELETE", target, [("Authorization", "Bearer " + TOKEN)])
            problems, _ = doc.check("DELETE", target, taken)
            assert not problems, problems
            assert taken.status in (200, 409), taken
            if taken.status == 200:
                withdrawn.add(record["job"])
    if method == "DELETE" and answer.status == 200:
        record = answer.json()
        assert record["state"] == "withdrawn"
        withdrawn.add(record["job"])


try:
    test_every_answer_is_documented()
    # What was queued has run by now; a withdrawn job never did.
    time.sleep(2)
    for job in sorted(withdrawn):
        time.sleep(0.03)
        answer = send(app.port, "GET", "/jobs/%d" % job, [("Authorization", "Bearer " + TOKEN)])
        assert (answer.json() or {}).get("state") == "withdrawn", "job %d: %r" % (job, answer)
    answer = send(app.port, "GET", "/status", [("Authorization", "Bearer " + TOKEN)])
    problems, _ = doc.check("GET", "/status", answer)
    assert not problems, problems
    print("%d keys answered with a job, %d jobs withdrawn; every answer agreed with the document"
          % (len(key_of_job), len(withdrawn)))
finally:
    app.stop()
    printer.stop()
shutil.rmtree(folder, ignore_errors=True)
