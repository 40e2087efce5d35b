"""The real kvitor against fpsim, driven over raw HTTP, and every answer judged
by docs/openapi.json: the test's side of "the server and the document agree".

Used by openapi_responses_test.py (every documented answer produced) and
openapi_property_test.py (generated requests). Standard library and Debian's
python3-jsonschema only.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import jsonschema

# Answers the server itself gives before a request reaches the interface:
# they carry no CORS or Cache-Control headers.
SERVER_ERRORS = {"bad_request", "too_large", "headers_too_large", "busy"}


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # names in lower case
        self.body = body        # bytes

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None

    def error(self):
        j = self.json()
        return j.get("error") if isinstance(j, dict) else None

    def __repr__(self):
        return "%d %r %r" % (self.status, self.headers, self.body[:400])


def send_raw(port, data, method="GET", timeout=30):
    """Sends bytes as they are on a new connection; the answer, or None when
    the connection was cut without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return read_answer(s, method)


def read_answer(s, method):
    r = http.client.HTTPResponse(s, method=method)
    try:
        r.begin()
        body = r.read()
    except (http.client.HTTPException, OSError):
        return None
    return Answer(r.status, {k.lower(): v for k, v in r.getheaders()}, body)


def request_bytes(port, method, target, headers=(), body=b"", host=True, length=None):
    """A request; headers as (name, value) pairs, repeated as given."""
    lines = ["%s %s HTTP/1.1" % (method, target)]
    if host:
        lines.append("Host: 127.0.0.1:%d" % port)
    for name, value in headers:
        lines.append("%s: %s" % (name, value))
    if isinstance(body, str):
        body = body.encode("utf-8")
    if length is None and (body or method in ("POST", "PUT", "PATCH")):
        length = len(body)
    if length is not None:
        lines.append("Content-Length: %d" % length)
    lines.append("Connection: close")
    # A header of bytes above 0x7F goes out as UTF-8, as a careless client sends it.
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body


def send(port, method, target, headers=(), body=b"", host=True):
    return send_raw(port, request_bytes(port, method, target, headers, body, host), method)


class Document:
    """docs/openapi.json: which answer a request may get, and the check of one."""

    METHODS = ("get", "post", "delete", "options")

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.doc = json.load(f)
        self.resolver = jsonschema.RefResolver.from_schema(self.doc)
        self.check_itself()

    def check_itself(self):
        """What an OpenAPI 3.1 reader relies on and no answer would show: every
        $ref resolves, every schema is a JSON Schema, operation ids are
        unique, every response has its description."""
        def walk(node, where):
            if isinstance(node, dict):
                if "$ref" in node:
                    self.resolver.resolve(node["$ref"])  # raises for a dangling one
                for k, v in node.items():
                    if k == "schema" or (where.endswith("/schemas") and isinstance(v, dict)):
                        jsonschema.Draft202012Validator.check_schema(v)
                    walk(v, where + "/" + k)
            elif isinstance(node, list):
                for v in node:
                    walk(v, where)
        walk(self.doc, "")
        ids = [op["operationId"] for item in self.doc["paths"].values() for m, op in item.items()
               if m in self.METHODS]
        assert len(ids) == len(set(ids)), "operation ids repeated: %r" % ids
        for template, item in self.doc["paths"].items():
            for m in self.METHODS:
                for status, response in item.get(m, {}).get("responses", {}).items():
                    assert "description" in self.deref(response), "%s %s %s: no description" % (template, m, status)
        assert self.doc["openapi"].startswith("3.1"), self.doc["openapi"]

    def deref(self, obj):
        while isinstance(obj, dict) and "$ref" in obj and len(obj) == 1:
            _, obj = self.resolver.resolve(obj["$ref"])
        return obj

    def template(self, target):
        """The documented path a target falls under, or "*" (any other path)."""
        path = target.split("?", 1)[0]
        if path in self.doc["paths"]:
            return path
        # Anything after /jobs/ is taken for a job's number (404 when it is none).
        if re.fullmatch(r"/jobs/[^/]*", path):
            return "/jobs/{job}"
        return "*"

    def operation_key(self, template, method):
        """(template, method) as the coverage counts it: "other" for a method
        the path does not list."""
        if template == "*":
            return ("*", "any")
        m = "get" if method.upper() == "HEAD" else method.lower()
        return (template, m if m in self.doc["paths"][template] else "other")

    def responses_of(self, key):
        template, method = key
        if template == "*":
            return self.doc["x-kvitor-other-paths"]["responses"]
        item = self.doc["paths"][template]
        if method == "other":
            return item["x-kvitor-other-methods"]
        return item[method]["responses"]

    def documented(self):
        """Every (template, method, status) the document promises."""
        out = set()
        for template, item in self.doc["paths"].items():
            for method in self.METHODS:
                if method in item:
                    out |= {(template, method, int(s)) for s in item[method]["responses"]}
            out |= {(template, "other", int(s)) for s in item["x-kvitor-other-methods"]}
        out |= {("*", "any", int(s)) for s in self.doc["x-kvitor-other-paths"]["responses"]}
        return out

    def check(self, method, target, answer, origin_allowed=False):
        """Problems of an answer against the document (empty: it agrees), and
        the (template, method, status) it counts for."""
        key = self.operation_key(self.template(target), method)
        seen = key + (answer.status,)
        responses = self.responses_of(key)
        problems = []
        response = self.deref(responses.get(str(answer.status)))
        if response is None:
            return ["%s %s: status %d is not documented for %s %s" % (method, target, answer.status, *key)], seen
        for name, header in response.get("headers", {}).items():
            header = self.deref(header)
            value = answer.headers.get(name.lower())
            if value is None:
                if header.get("required"):
                    problems.append("%s %s %d: no %s header" % (method, target, answer.status, name))
                continue
            schema = header.get("schema", {})
            if schema.get("type") == "integer":
                if not re.fullmatch(r"[0-9]+", value):
                    problems.append("%s %s %d: %s is %r, not a whole number" % (method, target, answer.status, name, value))
                    continue
                value = int(value)
            problems += self.schema_problems(schema, value, "%s %s %d header %s" % (method, target, answer.status, name))
        content = response.get("content")
        if method.upper() == "HEAD" or answer.status == 204:
            if answer.body:
                problems.append("%s %s %d: a body where none is sent" % (method, target, answer.status))
        elif content is None:
            if answer.body:
                problems.append("%s %s %d: a body where the document has none" % (method, target, answer.status))
        else:
            media = answer.headers.get("content-type", "").split(";")[0].strip()
            if media not in content:
                problems.append("%s %s %d: content type %r, documented %s"
                                % (method, target, answer.status, media, sorted(content)))
            elif media == "application/json":
                body = answer.json()
                if body is None:
                    problems.append("%s %s %d: the body is not JSON: %r" % (method, target, answer.status, answer.body[:200]))
                else:
                    problems += self.schema_problems(content[media]["schema"], body,
                                                     "%s %s %d" % (method, target, answer.status))
        # The interface's answers (not the server's own refusals) carry CORS
        # for an allowed origin.
        if origin_allowed and answer.error() not in SERVER_ERRORS:
            if "access-control-allow-origin" not in answer.headers:
                problems.append("%s %s %d: no Access-Control-Allow-Origin for an allowed origin"
                                % (method, target, answer.status))
        if answer.error() not in SERVER_ERRORS and answer.headers.get("cache-control") != "no-store":
            problems.append("%s %s %d: Cache-Control is not no-store" % (method, target, answer.status))
        return problems, seen

    def schema_problems(self, schema, value, where):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        return ["%s: %s at %s" % (where, e.message, "/".join(str(p) for p in e.absolute_path))
                for e in validator.iter_errors(value)]


class Printer:
    """fpsim as a separate process on a pseudo-terminal, as fast as it goes."""

    def __init__(self, fpsim, folder, timing=()):
        """timing: fpsim's options of speed; by default as fast as it goes."""
        self.folder = folder
        self.control_path = os.path.join(folder, "control")
        self.tape = os.path.join(folder, "tape.txt")
        self.process = subprocess.Popen(
            [fpsim] + list(timing or ["--baud", "0", "--zero-time"]) + ["--tape", self.tape, "--events",
             os.path.join(folder, "events.jsonl"), "--state", os.path.join(folder, "state.txt"),
             "--control", self.control_path],
            stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "fpsim-stderr.txt"), "wb"))
        self.slave = self.process.stdout.readline().decode().strip()
        if not self.slave.startswith("/"):
            raise RuntimeError("fpsim gave no pseudo-terminal: %r" % self.slave)

    def control(self, rule):
        fd = os.open(self.control_path, os.O_WRONLY)
        try:
            os.write(fd, (rule + "\n").encode())
        finally:
            os.close(fd)
        time.sleep(0.2)

    def tape_text(self):
        try:
            with open(self.tape, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Kvitor:
    """The real Linux kvitor in a folder of its own, with the HTTP interface on."""

    ORIGIN = "http://till.example"

    def __init__(self, kvitor, kasalink, printer, folder, extra_ini=""):
        self.folder = folder
        self.port = free_port()
        os.makedirs(os.path.join(folder, "run"), mode=0o700)
        shutil.copy(kvitor, os.path.join(folder, "kvitor"))
        shutil.copy(kasalink, os.path.join(folder, os.path.basename(kasalink)))
        with open(os.path.join(folder, "kvitor.ini"), "w", newline="") as f:
            f.write("[INIT]\r\nPORT=%s\r\nDATAFILE=%s\r\nWIN=1\r\n%s[HTTP]\r\nON=1\r\nPORT=%d\r\nORIGINS=%s\r\n"
                    % (printer.slave, os.path.join(folder, "out.txt"), extra_ini, self.port, self.ORIGIN))
        self.process = None

    def start(self, printer_ready=True, timeout=60):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=os.path.join(self.folder, "run"))
        out = open(os.path.join(self.folder, "output.txt"), "ab")
        self.process = subprocess.Popen([os.path.join(self.folder, "kvitor")], cwd=self.folder, env=env,
                                        stdout=out, stderr=out)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                a = send(self.port, "GET", "/status")
                if a is not None and a.status == 200 and (a.json() or {}).get("printer_ready") == printer_ready:
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("kvitor did not come up: " + self.output())

    def stop(self, sig=signal.SIGTERM):
        if self.process is None:
            return
        self.process.send_signal(sig)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def output(self):
        try:
            with open(os.path.join(self.folder, "output.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def token(self):
        with open(os.path.join(self.folder, "kvitor.token")) as f:
            return f.read().strip()

    def auth(self):
        return ("Authorization", "Bearer " + self.token())


def arguments():
    """fpsim, kvitor, libkasalink and the document, from the command line."""
    if len(sys.argv) < 5:
        sys.exit("usage: %s FPSIM KVITOR LIBKASALINK OPENAPI_JSON" % sys.argv[0])
    return sys.argv[1:5]


def work_folder():
    return tempfile.mkdtemp(prefix="kvitor-openapi-")
