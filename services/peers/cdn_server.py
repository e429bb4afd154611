#!/usr/bin/python3
"""A local CDN store for tests: private downloads, the region query and form uploads with callbacks.

It checks what the real store checks:
  GET /<key>?e=<deadline>&token=<ak>:<sign>   the download token is the HMAC-SHA1 of the exact URL
      up to the token (scheme, Host header, path and "?e=..." as received) under the secret key;
      the deadline must lie in the future. 401 for a bad token, 403 when expired, 404 when the
      object is missing.
  GET /v2/query?ak=..&bucket=..               the upload host of the bucket's region ("up.acc.main"),
      this server under --upload-host.
  POST / (multipart: token, key, file)        the upload token's HMAC over the encoded policy, its
      deadline and scope; the object is stored under <root>/<bucket>/<key>. With a callbackUrl the
      store fills the callback body's $(...) variables, POSTs it (callbackBodyType; a JSON type
      must give valid JSON) with a "QBox <ak>:<sign>" Authorization, and answers 200 with the
      callback's answer, or 579 when the callback failed. Without one it answers the filled
      returnBody.
  POST /_callback, /_callback_fail            a stand-in callback receiver (200 / 500).
Every request and callback is appended to --log as a JSON line.
"""
import argparse
import base64
import email.parser
import email.policy
import hashlib
import hmac
import http.client
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_runtime  # noqa: E402


def urlsafe_b64(data):
    return base64.urlsafe_b64encode(data).decode()


def sign(secret, data):
    return urlsafe_b64(hmac.new(secret.encode(), data if isinstance(data, bytes) else data.encode(),
                                hashlib.sha1).digest())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cdn-fake"

    def log_message(self, *args):
        pass

    def _log(self, entry):
        with self.server.log_lock, open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def _answer(self, status, obj=None, body=None, content_type="application/json"):
        if body is None:
            body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _read_body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self):
        self.server.activity.touch()
        parts = urlsplit(self.path)
        if parts.path == "/v2/query":
            q = parse_qs(parts.query)
            ok = q.get("ak") == [self.server.ak] and q.get("bucket") == [self.server.bucket]
            self._log({"kind": "query", "query": parts.query, "ok": ok})
            if not ok:
                return self._answer(400, {"error": "unknown access key or bucket"})
            host = self.server.upload_host + ":" + str(self.server.server_address[1])
            return self._answer(200, {"ttl": 86400, "up": {"acc": {"main": [host]}, "src": {"main": [host]}}})
        entry = {"kind": "download", "path": self.path}
        status, message = self._check_download(parts)
        entry["status"] = status
        self._log(entry)
        if status != 200:
            return self._answer(status, {"error": message})
        target = os.path.join(self.server.root, self.server.bucket, unquote(parts.path).lstrip("/"))
        if not os.path.isfile(target):
            return self._answer(404, {"error": "Document not found"})
        with open(target, "rb") as f:
            data = f.read()
        self._answer(200, body=data, content_type="application/octet-stream")

    def _check_download(self, parts):
        raw = self.path
        cut = raw.rfind("&token=")
        if cut < 0:
            return 401, "download token not specified"
        url = "https://" + self.headers.get("Host", "") + raw[:cut]
        token = unquote(raw[cut + len("&token="):])
        ak, _, given = token.partition(":")
        if ak != self.server.ak or not hmac.compare_digest(given, sign(self.server.sk, url)):
            return 401, "bad token"
        q = parse_qs(parts.query)
        try:
            deadline = int(q["e"][0])
        except (KeyError, ValueError):
            return 401, "bad token"
        if deadline < time.time():
            return 403, "token out of date"
        return 200, ""

    def do_POST(self):
        self.server.activity.touch()
        body = self._read_body()
        if self.path in ("/_callback", "/_callback_fail"):
            self._log({"kind": "callback-received", "path": self.path, "body": body.decode("utf-8", "replace"),
                       "content_type": self.headers.get("Content-Type"),
                       "authorization": self.headers.get("Authorization")})
            if self.path == "/_callback_fail":
                return self._answer(500, {"error": "callback service failed"})
            return self._answer(200, {"success": True})
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
        fields, file_data, file_name = {}, None, None
        if msg.is_multipart():
            for part in msg.iter_parts():
                name = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True) or b""
                if name == "file":
                    file_data, file_name = data, part.get_filename()
                elif name:
                    fields[name] = data.decode("utf-8", "replace")
        entry = {"kind": "upload", "fields": fields, "file_name": file_name,
                 "file_size": None if file_data is None else len(file_data)}
        status, answer = self._upload(fields, file_data, file_name, entry)
        entry["status"] = status
        self._log(entry)
        self._answer(status, body=answer if isinstance(answer, bytes) else json.dumps(answer).encode())

    def _upload(self, fields, data, file_name, entry):
        token = fields.get("token", "")
        pieces = token.split(":")
        if len(pieces) != 3:
            return 401, {"error": "bad token"}
        ak, given, encoded = pieces
        if ak != self.server.ak or not hmac.compare_digest(given, sign(self.server.sk, encoded)):
            return 401, {"error": "bad token"}
        try:
            policy = json.loads(base64.urlsafe_b64decode(encoded.encode()))
        except ValueError:
            return 401, {"error": "bad token"}
        entry["policy"] = policy
        if not isinstance(policy.get("deadline"), int) or policy["deadline"] < time.time():
            return 401, {"error": "token out of date"}
        bucket, _, scope_key = str(policy.get("scope", "")).partition(":")
        if bucket != self.server.bucket:
            return 631, {"error": "no such bucket"}
        key = fields.get("key")
        if data is None or key is None:
            return 400, {"error": "file or key missing"}
        if scope_key and key != scope_key:
            return 403, {"error": "key doesn't match with scope"}
        base, ext = os.path.splitext(file_name or "")
        values = {"key": key, "fname": file_name or "", "fprefix": base, "ext": ext, "fsize": str(len(data)),
                  "bucket": bucket, "etag": urlsafe_b64(hashlib.sha1(data).digest())}

        def fill(template, json_escape):
            out = template
            for name, value in values.items():
                out = out.replace("$(%s)" % name, json.dumps(value)[1:-1] if json_escape else value)
            return out

        target = os.path.join(self.server.root, bucket, key)
        if not os.path.realpath(target).startswith(os.path.realpath(os.path.join(self.server.root, bucket)) + os.sep):
            return 400, {"error": "bad key"}
        callback_url = policy.get("callbackUrl")
        if callback_url:
            body_type = policy.get("callbackBodyType") or "application/x-www-form-urlencoded"
            is_json = body_type.startswith("application/json")
            callback_body = fill(policy.get("callbackBody", ""), is_json)
            if is_json:
                try:
                    json.loads(callback_body)
                except ValueError:
                    return 400, {"error": "callbackBody is not valid json"}
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        if not callback_url:
            return 200, fill(policy.get("returnBody", ""), True).encode() or json.dumps(
                {"hash": values["etag"], "key": key}).encode()
        entry["callback_body"] = callback_body
        status, answer = self._callback(callback_url, callback_body, body_type)
        entry["callback_status"] = status
        if status != 200:
            return 579, {"error": "callback failed", "callback_status": status}
        return 200, answer

    def _callback(self, url, body, body_type):
        parts = urlsplit(url)
        path = parts.path + ("?" + parts.query if parts.query else "")
        auth = "QBox %s:%s" % (self.server.ak, sign(self.server.sk, path + "\n" + body))
        host = parts.hostname
        address = self.server.hosts.get(host.lower(), host)
        try:
            port = parts.port or (443 if parts.scheme == "https" else 80)
            sock = socket.create_connection((address, port), timeout=10)
            if parts.scheme == "https":
                sock = peer_runtime.client_context(self.server.cafile).wrap_socket(sock, server_hostname=host)
                conn = http.client.HTTPSConnection(host, port, timeout=10)
            else:
                conn = http.client.HTTPConnection(host, port, timeout=10)
            conn.sock = sock
            conn.request("POST", path, body=body.encode(), headers={
                "Content-Type": body_type, "Authorization": auth,
                "Host": parts.netloc})
            resp = conn.getresponse()
            return resp.status, resp.read()
        except (OSError, http.client.HTTPException) as err:
            return 0, str(err).encode()


def main():
    parser = argparse.ArgumentParser()
    peer_runtime.add_arguments(parser)
    parser.add_argument("--root", required=True)
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--upload-host", required=True, help="name the region query gives for uploads")
    parser.add_argument("--cafile", help="CA the callback's certificate is verified against")
    parser.add_argument("--hosts-file", help="hosts file that resolves the callback's host")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root, server.ak, server.sk, server.bucket = args.root, args.access_key, args.secret_key, args.bucket
    server.upload_host, server.cafile, server.log_path = args.upload_host, args.cafile, args.log
    server.hosts = peer_runtime.load_hosts_file(args.hosts_file)
    server.log_lock = threading.Lock()
    os.makedirs(os.path.join(args.root, args.bucket), exist_ok=True)
    peer_runtime.run(server, args)


if __name__ == "__main__":
    main()
