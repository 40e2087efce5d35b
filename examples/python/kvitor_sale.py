#!/usr/bin/env python3
"""Sends one sale to kvitor over HTTP and prints what became of it.

Standard library only (Python 3.7 and later):

    python3 kvitor_sale.py --token-file ~/.config/kvitor/kvitor.token \\
        till1-000123 "G;А;ХЛІБ;1;4.20;0;0;102" "I;ГОТІВКА;P;0;"

The first argument is the sale's key: the till makes it from its own number
of the sale (till1-000123), so the same sale always goes under the same key
and a new sale under a new one. The rest are the job's lines.

Exit status, as kvitor-send's: 0 carried out; 1 not carried out (nothing of
it printed: mend the cause, then it is a new sale with a new key); 2 this
program's own failure (usage, no token); 3 not over in time (kvitor was not
reached, or the job is still waiting: run it again with the same key later,
which never prints twice); 4 partly carried out or uncertain (never send it
again; look at the printer's tape first).
"""

import argparse
import http.client
import json
import socket
import sys
import time
import urllib.error
import urllib.request

CARRIED_OUT, NOT_CARRIED_OUT, OWN_FAILURE, NOT_OVER, PARTLY_OR_UNCERTAIN = 0, 1, 2, 3, 4


def ask(url, token, key=None, body=None, timeout=35.0):
    """One request. Returns (status, headers, parsed JSON), or raises OSError
    (a time-out, a refused or dropped connection) when no answer came."""
    headers = {"Authorization": "Bearer " + token}
    data = None
    if body is not None:
        headers["Idempotency-Key"] = key
        headers["Content-Type"] = "application/json"
        data = json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, headers=headers, method="POST" if data else "GET")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.headers, json.loads(answer.read().decode("utf-8"))
    except urllib.error.HTTPError as refused:
        # 4xx and 5xx: kvitor's own answer, with a JSON body (error, message).
        text = refused.read().decode("utf-8", "replace")
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = {"error": "http_" + str(refused.code), "message": text}
        return refused.code, refused.headers, parsed
    except (urllib.error.URLError, http.client.HTTPException, socket.timeout, ConnectionError, ValueError) as lost:
        # ValueError: an answer cut short (not whole JSON) is no answer either.
        raise OSError(str(getattr(lost, "reason", lost))) from lost


def seconds_after(headers, default=1.0):
    try:
        return max(0.0, min(60.0, float(headers.get("Retry-After", default))))
    except (TypeError, ValueError):
        return default


def tell(record):
    """Prints the outcome of a finished job; returns the exit status."""
    outcome = record["outcome"]
    number = outcome.get("receipt_number")
    receipt = "receipt %07d printed" % number if outcome["printed"] and number is not None else \
        "receipt printed" if outcome["printed"] else "no receipt printed"
    replay = " (told again: the key was known)" if record.get("replayed") else ""
    print("job %d, key %s: %s, %s%s" % (record["job"], record["key"], outcome["verdict"], receipt, replay))
    if outcome.get("reason"):
        print("  " + outcome["reason"])
    for line in outcome.get("log", []):
        print("  " + line)
    verdict = outcome["verdict"]
    if verdict == "carried_out":
        return CARRIED_OUT
    if verdict == "not_carried_out":
        print("not carried out: mend the cause; sending it again is a new sale with a new key")
        return NOT_CARRIED_OUT
    print("never send this sale again: look at the printer's tape first" if outcome["carried_out"] or
          verdict == "uncertain" else "not over")
    return PARTLY_OR_UNCERTAIN


def main():
    parser = argparse.ArgumentParser(description="Send one sale to kvitor over HTTP.")
    parser.add_argument("--url", default="http://127.0.0.1:8780", help="kvitor's address")
    parser.add_argument("--token-file", required=True, help="kvitor.token beside kvitor.ini")
    parser.add_argument("--wait", type=int, default=30, help="seconds kvitor holds the request for the outcome")
    parser.add_argument("--timeout", type=float, help="seconds without an answer before asking again "
                        "(default: wait + 5)")
    parser.add_argument("--give-up", type=float, default=120, help="seconds of trying before exit status 3")
    parser.add_argument("key", help="the sale's Idempotency-Key, made from the till's own number of the sale")
    parser.add_argument("lines", nargs="+", help="the job's lines")
    args = parser.parse_args()
    try:
        with open(args.token_file, encoding="ascii") as f:
            token = f.read().strip()
    except OSError as e:
        print("cannot read the token: %s" % e, file=sys.stderr)
        return OWN_FAILURE
    timeout = args.timeout if args.timeout else args.wait + 5
    base = args.url.rstrip("/")
    give_up = time.monotonic() + args.give_up
    sale = {"lines": args.lines}

    # The one rule: this sale goes under this key on every attempt. After a
    # time-out or a lost connection the first attempt may well have printed
    # (kvitor took it, the answer did not come back); kvitor knows the key
    # and answers the first job's outcome instead of printing again. A new
    # key would make it a second sale: a second receipt. So a new key is
    # made only for a new sale, never here.
    location = None
    while time.monotonic() < give_up:
        try:
            if location is None:
                status, headers, record = ask("%s/jobs?wait=%d" % (base, args.wait), token, args.key, sale, timeout)
            else:
                status, headers, record = ask(base + location, token, timeout=timeout)
        except OSError as lost:
            # No answer: it may or may not have been taken. Ask again the
            # same way (the same key, or the job's own address).
            print("no answer (%s): asking again under the same key" % lost)
            time.sleep(1)
            continue
        if status == 200:
            return tell(record)
        if status == 202:
            # Taken and not over (the printer is busy or silent, the
            # operator is asked): ask the job's address, never send it again.
            location = headers.get("Location") or record.get("location")
            waiting = record.get("waiting_for")
            print("job %d %s%s" % (record["job"], record["state"], ", waiting for the " + waiting if waiting else ""))
            time.sleep(seconds_after(headers))
            continue
        if status in (429, 503):
            # Not taken now (kvitor busy, its queue full, rate limited, its
            # key journal not writable): nothing was printed; the same key
            # again after Retry-After (1 s when it gives none).
            print("kvitor says %d %s: asking again under the same key in %g s"
                  % (status, record.get("error"), seconds_after(headers)))
            time.sleep(seconds_after(headers))
            continue
        # Any other refusal: nothing reached the printer (a bad token, a bad
        # line, the key used for another job); trying again would not help.
        print("refused (%d %s): %s" % (status, record.get("error"), record.get("message")))
        return OWN_FAILURE if status == 401 else NOT_CARRIED_OUT
    print("no outcome in time: run this again with the same key %s later (it never prints twice)" % args.key)
    return NOT_OVER


if __name__ == "__main__":
    sys.exit(main())
