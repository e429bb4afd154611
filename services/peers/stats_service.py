#!/usr/bin/python3
"""The statistics services for the tests, on loopback only.

Serves what the program's statistics client talks to, and checks what the real services check:

  GET  /api                          the server time: {"code":1,"time":T} (or the configured answer)
  POST /api/qrtsoft/softInstallData  the install-data form: its fields must be exactly
                                     product_id, type, os_bit, partner_id, version, uid, os, adid,
                                     t, sign in this order, t a time this service gave out, and
                                     sign the MD5 hex of product_id followed by t
  POST /action.ashx                  the raw body is base64 of AES-128-ECB/PKCS#7 under the body
                                     key; it is decrypted (python3-cryptography) and recorded
  POST /errorfile.ashx?aid=&v=&os=   multipart/form-data with a part "file"; its bytes are recorded

    stats_service.py --body-key KEY [--config FILE] [--log FILE] [--ready FILE]
                     [--watch-pid PID] [--idle-timeout SECONDS]

Every request is recorded as one JSON line in --log: host, method, path, query, service, and per
service: "form" (the fields in order, decoded), "problems" (what the check found wrong) for the
install data; "plain" (the decrypted body text) or "problems" for an action; "file_b64",
"filename" and "parts" for an error file.

--config names a JSON file read at every request, so a test can change the answers as it goes:
  {"time": ANSWER, "install": ANSWER, "action": ANSWER, "errorfile": ANSWER}
where ANSWER is {"status": 200, "content_type": "text/plain", "body": "..."}; any part left out
keeps its default. {"hold_file": PATH} makes the time request wait until PATH exists (it creates
PATH + ".held" when it starts waiting). Defaults: time -> {"code":1,"time":"<now as YYYYMMDDhhmmss>"}; install -> "1"
when the form passes its checks, else "0"; action -> "1" when the body decrypts, else "0";
errorfile -> 200, text/html, "1".

It follows the life cycle of peer_runtime.py: {"pid":..,"port":..} in the --ready file, and it
stops by itself when the process --watch-pid is gone or after --idle-timeout seconds without a
request.
"""

import argparse
import base64
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

import peer_runtime

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

INSTALL_FIELDS = ["product_id", "type", "os_bit", "partner_id", "version", "uid", "os", "adid",
                  "t", "sign"]


class Answer:
    def __init__(self, status=200, content_type="text/plain", body=b""):
        self.status = status
        self.content_type = content_type
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")


def configured(config, name, default):
    given = config.get(name)
    if not isinstance(given, dict):
        return default
    return Answer(given.get("status", default.status),
                  given.get("content_type", default.content_type),
                  given.get("body", default.body))


class StatsService:
    """The four statistics routes; handle() returns an Answer, or None for other paths."""

    def __init__(self, body_key, config_path):
        self.key = body_key.encode("utf-8")
        self.config_path = config_path
        self.issued = set()
        self.lock = threading.Lock()

    def config(self):
        if not self.config_path or not os.path.exists(self.config_path):
            return {}
        with open(self.config_path, encoding="utf-8") as f:
            return json.load(f)

    def handle(self, method, path, query, headers, body, record):
        config = self.config()
        if method == "GET" and path == "/api":
            record["service"] = "time"
            self.hold(config)
            now = time.strftime("%Y%m%d%H%M%S", time.gmtime())
            default = Answer(body=json.dumps({"code": 1, "time": now}))
            answer = configured(config, "time", default)
            try:
                issued = json.loads(answer.body.decode("utf-8")).get("time")
            except (ValueError, AttributeError, RecursionError):
                issued = None  # an answer that is no JSON object gives out no time
            if isinstance(issued, str):
                with self.lock:
                    self.issued.add(issued)
            return answer
        if method == "POST" and path == "/api/qrtsoft/softInstallData":
            record["service"] = "install"
            problems = self.check_install(body, record)
            record["problems"] = problems
            return configured(config, "install", Answer(body="0" if problems else "1"))
        if method == "POST" and path == "/action.ashx":
            record["service"] = "action"
            problems = []
            try:
                cipher = base64.b64decode(body, validate=True)
                decryptor = Cipher(algorithms.AES(self.key), modes.ECB()).decryptor()
                padded = decryptor.update(cipher) + decryptor.finalize()
                unpadder = padding.PKCS7(128).unpadder()
                plain = unpadder.update(padded) + unpadder.finalize()
                record["plain"] = plain.decode("utf-8")
            except Exception as e:  # any failure to decode is what the test wants to see
                problems.append("body does not decrypt: %s" % e)
            record["problems"] = problems
            return configured(config, "action", Answer(body="0" if problems else "1"))
        if method == "POST" and path == "/errorfile.ashx":
            record["service"] = "errorfile"
            record["problems"] = self.read_upload(headers, body, record)
            return configured(config, "errorfile", Answer(content_type="text/html", body="1"))
        return None

    def hold(self, config):
        """With "hold_file" configured, the time request waits (at most a minute) until that
        file exists, after creating "<hold_file>.held", so a test can act while a sender is
        known to be busy."""
        hold_until(config.get("hold_file"))

    def check_install(self, body, record):
        problems = []
        try:
            text = body.decode("ascii")
        except UnicodeDecodeError:
            return ["body is not ASCII"]
        pairs = []
        for piece in text.split("&"):
            name, sep, value = piece.partition("=")
            if not sep:
                problems.append("field without '=': %r" % piece)
            pairs.append([urllib.parse.unquote_plus(name), urllib.parse.unquote_plus(value)])
        record["form"] = pairs
        names = [p[0] for p in pairs]
        if names != INSTALL_FIELDS:
            problems.append("fields %r" % names)
            return problems
        fields = dict(pairs)
        with self.lock:
            known = fields["t"] in self.issued
        if not known:
            problems.append("t %r was not given out" % fields["t"])
        expected = hashlib.md5((fields["product_id"] + fields["t"]).encode("utf-8")).hexdigest()
        if fields["sign"] != expected:
            problems.append("sign %r, expected %r" % (fields["sign"], expected))
        return problems

    def read_upload(self, headers, body, record):
        content_type = headers.get("Content-Type", "")
        if not content_type.lower().startswith("multipart/form-data"):
            return ["content type %r" % content_type]
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        if not message.is_multipart():
            return ["body is not multipart"]
        parts = []
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            parts.append(name)
            if name == "file":
                record["filename"] = part.get_filename()
                record["file_b64"] = base64.b64encode(part.get_payload(decode=True) or b"").decode()
        record["parts"] = parts
        return [] if "file" in parts else ["no part named file"]


def hold_until(hold_file):
    """Creates hold_file + ".held" and waits (at most a minute) until hold_file exists; nothing
    without a file name."""
    if not hold_file:
        return
    with open(hold_file + ".held", "w"):
        pass
    deadline = time.monotonic() + 60
    while not os.path.exists(hold_file) and time.monotonic() < deadline:
        time.sleep(0.02)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def make_handler(services, log_path):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.serve("GET")

        def do_POST(self):
            self.serve("POST")

        def serve(self, method):
            self.server.activity.touch()
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            url = urllib.parse.urlsplit(self.path)
            record = {"host": self.headers.get("Host", ""), "method": method, "path": url.path,
                      "query": url.query, "service": "none"}
            answer = None
            for service in services:
                answer = service.handle(method, url.path, url.query, self.headers, body, record)
                if answer is not None:
                    break
            if answer is None:
                answer = Answer(404, "text/plain", b"not found")
            record["status"] = answer.status
            if log_path:
                with log_lock, open(log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Content-Length", str(len(answer.body)))
            self.end_headers()
            self.wfile.write(answer.body)

    return Handler


def add_arguments(parser):
    peer_runtime.add_arguments(parser)
    parser.add_argument("--log")


def serve(services, args):
    """Listens on loopback and serves until the peer's life cycle ends."""
    peer_runtime.run(Server(("127.0.0.1", 0), make_handler(services, args.log)), args)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--body-key", required=True)
    parser.add_argument("--config")
    add_arguments(parser)
    args = parser.parse_args(argv)
    serve([StatsService(args.body_key, args.config)], args)


if __name__ == "__main__":
    main(sys.argv[1:])
