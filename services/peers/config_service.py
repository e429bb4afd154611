#!/usr/bin/python3
"""The maker's services for tests: server configuration, DLL failure report, CDN upload callback.

serve:
  GET  /v1.0/pay/config.php?lc=..&partner_id=..&product_id=..&version=..&s=..
  GET  /v1.0/analysis/dll/error.php?code=..&filename=..&os_bit=..&product_id=..&username=..
       &version=..&s=..&filepath=..
       Both check the query keys and their order, and that s is the MD5 (lower-case hex) of the
       query text before "&s=" followed by --sign-key. A request that fails a check gets
       {"result":0,"errMsg":...}.
  POST /v1.0/analysis/dll/callback.php
       The CDN store's callback; recorded.
  The answer of each route comes from <answers>/<config|error|callback>.json when present:
  {"status": 200, "body": "<raw answer text>", "delay": seconds} (raw, so tests can serve HTML, broken JSON or a
  leading blank); else {"result":1} ({"success":true} for the callback). Every request is
  appended to --log as a JSON line (route, query, checks).
encrypt KEY_B64 TEXT
  Prints the base64 of AES-128-ECB/PKCS#7 of TEXT's UTF-8 bytes (python3-cryptography), as the
  service encrypts configuration values. TEXT may hold "\\0" for a zero byte.
"""
import argparse
import base64
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_runtime  # noqa: E402

ROUTES = {
    "/v1.0/pay/config.php": ("config", ["lc", "partner_id", "product_id", "version", "s"]),
    "/v1.0/analysis/dll/error.php": ("error", ["code", "filename", "os_bit", "product_id", "username", "version",
                                               "s", "filepath"]),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "maker-services-fake"

    def log_message(self, *args):
        pass

    def _log(self, entry):
        with self.server.log_lock, open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def _send(self, status, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _canned(self, route, default):
        path = os.path.join(self.server.answers, route + ".json")
        try:
            with open(path, encoding="utf-8") as f:
                canned = json.load(f)
            time.sleep(float(canned.get("delay", 0)))
            return canned.get("status", 200), canned["body"]
        except (OSError, ValueError, KeyError):
            return 200, default

    def do_GET(self):
        self.server.activity.touch()
        parts = urlsplit(self.path)
        if parts.path not in ROUTES:
            return self._send(404, json.dumps({"result": 0, "errMsg": "no such service"}))
        route, keys = ROUTES[parts.path]
        query = parts.query
        names = [p.partition("=")[0] for p in query.split("&")] if query else []
        signed, _, _ = query.partition("&s=")
        given = dict(p.partition("=")[::2] for p in query.split("&")).get("s", "")
        expected = hashlib.md5((signed + self.server.sign_key).encode("latin-1", "replace")).hexdigest()
        entry = {"route": route, "query": query, "order_ok": names == keys, "signature_ok": given == expected}
        self._log(entry)
        if not entry["order_ok"]:
            return self._send(200, json.dumps({"result": 0, "errMsg": "parameters out of order"}))
        if not entry["signature_ok"]:
            return self._send(200, json.dumps({"result": 0, "errMsg": "bad signature"}))
        self._send(*self._canned(route, json.dumps({"result": 1})))

    def do_POST(self):
        self.server.activity.touch()
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if urlsplit(self.path).path != "/v1.0/analysis/dll/callback.php":
            return self._send(404, json.dumps({"result": 0}))
        self._log({"route": "callback", "body": body.decode("utf-8", "replace"),
                   "content_type": self.headers.get("Content-Type"),
                   "authorization": self.headers.get("Authorization", "")})
        self._send(*self._canned("callback", json.dumps({"success": True})))


def cmd_serve(args):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.sign_key = args.sign_key
    server.answers = args.answers
    server.log_path = args.log
    server.log_lock = threading.Lock()
    peer_runtime.run(server, args)


def cmd_encrypt(args):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    key = base64.b64decode(args.key_b64)
    data = args.text.replace("\\0", "\0").encode("utf-8")
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    print(base64.b64encode(enc.update(padded) + enc.finalize()).decode())


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve")
    peer_runtime.add_arguments(serve)
    serve.add_argument("--sign-key", required=True)
    serve.add_argument("--answers", required=True)
    serve.add_argument("--log", required=True)
    enc = sub.add_parser("encrypt")
    enc.add_argument("key_b64")
    enc.add_argument("text")
    args = parser.parse_args()
    {"serve": cmd_serve, "encrypt": cmd_encrypt}[args.command](args)


if __name__ == "__main__":
    main()
