#!/usr/bin/python3
"""A local S3-compatible object store for tests, and botocore as the independent signer.

Commands:
  serve    HTTPS server of path-style HEAD and GET /<bucket>/<key> over the folder --root
           (<root>/<bucket>/<key>). Every request's Signature V4 (Authorization header or
           presigned query) is recomputed with botocore from the request as received and refused
           with S3's status codes and XML error bodies when it does not match. Per-key delivery
           behaviour comes from <root>/.behaviour.json: {"<bucket>/<key>": {"mode": "drip" |
           "cut" | "stall" | "chunked", "chunk": bytes, "delay": seconds, "cut_at": bytes}}; "chunked"
           sends the body in HTTP chunks without a Content-Length; "stall" sends nothing more
           after cut_at bytes for "stall" seconds (30), or with "stall_headers": true nothing at
           all, then closes. Every request is appended to --log as one JSON line.
  sign     Reads a JSON list of cases on stdin and prints botocore's signed headers for each
           (frozen clock: the case's "time").
  presign  Prints a presigned GET URL made by botocore's client.
  selftest Proves the running server with a botocore client: a good request is served, a wrong
           secret and a missing key are refused as S3 refuses them.
"""
import argparse
import datetime
import hmac
import json
import os
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_runtime  # noqa: E402

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
MAX_SKEW = 15 * 60


class S3Error(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def canonical_path(raw_path):
    # S3 decodes the path once and signs the re-encoded key, so a client that sends "+" or a
    # space unescaped signs something else than S3 verifies.
    return quote(unquote(raw_path), safe="/~")


def canonical_params(query):
    pairs = []
    if query:
        for part in query.split("&"):
            name, _, value = part.partition("=")
            pairs.append((unquote(name), unquote(value)))
    return pairs


def verify(handler, keys, region):
    """Raises S3Error unless the request carries a valid Signature V4 of a known key."""
    parts = urlsplit(handler.path)
    params = canonical_params(parts.query)
    names = {k for k, _ in params}
    headers = {k.lower(): v for k, v in handler.headers.items()}
    presigned = "X-Amz-Signature" in names
    if presigned:
        q = dict(params)
        try:
            ak, date, cred_region, service, term = q["X-Amz-Credential"].split("/")
            amz_date, signed, sig = q["X-Amz-Date"], q["X-Amz-SignedHeaders"], q["X-Amz-Signature"]
            expires = int(q["X-Amz-Expires"])
        except (KeyError, ValueError):
            raise S3Error(400, "AuthorizationQueryParametersError", "Malformed presigned query.")
        if q.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256":
            raise S3Error(400, "AuthorizationQueryParametersError", "Unsupported algorithm.")
        params = [(k, v) for k, v in params if k != "X-Amz-Signature"]
    else:
        auth = headers.get("authorization")
        if not auth:
            raise S3Error(403, "AccessDenied", "Access Denied")
        if not auth.startswith("AWS4-HMAC-SHA256 "):
            raise S3Error(400, "InvalidArgument", "Unsupported Authorization Type")
        fields = {}
        for item in auth[len("AWS4-HMAC-SHA256 "):].split(","):
            k, _, v = item.strip().partition("=")
            fields[k] = v
        try:
            ak, date, cred_region, service, term = fields["Credential"].split("/")
            signed, sig = fields["SignedHeaders"], fields["Signature"]
        except (KeyError, ValueError):
            raise S3Error(400, "AuthorizationHeaderMalformed", "The authorization header is malformed.")
        amz_date = headers.get("x-amz-date", "")
        if "x-amz-content-sha256" not in headers:
            raise S3Error(400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256")
        if headers["x-amz-content-sha256"] not in (EMPTY_SHA256, "UNSIGNED-PAYLOAD"):
            raise S3Error(400, "XAmzContentSHA256Mismatch",
                          "The provided 'x-amz-content-sha256' header does not match what was computed.")
        expires = None
    if ak not in keys:
        raise S3Error(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records.")
    if term != "aws4_request" or service != "s3" or cred_region != region or date != amz_date[:8]:
        raise S3Error(400, "AuthorizationHeaderMalformed", "The authorization header is malformed; the region, "
                      "service or date of the credential is wrong.")
    signed_names = signed.split(";")
    if "host" not in signed_names or (not presigned and "x-amz-date" not in signed_names):
        raise S3Error(403, "AccessDenied", "Host and date must be signed.")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        raise S3Error(403, "AccessDenied", "X-Amz-Date is malformed.")
    now = time.time()
    if presigned:
        if now > when.timestamp() + expires:
            raise S3Error(403, "AccessDenied", "Request has expired")
    elif abs(now - when.timestamp()) > MAX_SKEW:
        raise S3Error(403, "RequestTimeTooSkewed",
                      "The difference between the request time and the current time is too large.")

    req_headers = {}
    for name in signed_names:
        if name not in headers:
            raise S3Error(403, "SignatureDoesNotMatch", "A signed header is missing.")
        req_headers[name] = headers[name]
    url = "https://" + headers.get("host", "") + canonical_path(parts.path)
    request = AWSRequest(method=handler.command, url=url, headers=req_headers)
    request.params = params
    request.context["timestamp"] = amz_date
    signer_cls = S3SigV4QueryAuth if presigned else S3SigV4Auth
    signer = signer_cls(Credentials(ak, keys[ak]), "s3", region)
    cr = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, cr), request)
    if not hmac.compare_digest(expected, sig):
        raise S3Error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match "
                      "the signature you provided. Check your key and signing method.")
    return unquote(parts.path)


def error_xml(code, message, resource):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<Resource>%s</Resource><RequestId>%s</RequestId></Error>'
            % (code, message, resource.replace("&", "&amp;").replace("<", "&lt;"), uuid.uuid4().hex)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "s3-fake"

    def log_message(self, *args):
        pass

    def _log(self, entry):
        if self.server.log_path:
            with self.server.log_lock, open(self.server.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def _error(self, err, resource):
        body = error_xml(err.code, err.message, resource)
        self.send_response(err.status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("x-amz-error-code", err.code)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _serve(self):
        self.server.activity.touch()
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        try:
            path = verify(self, self.server.keys, self.server.region)
            bucket, _, key = path.lstrip("/").partition("/")
            bucket_dir = os.path.join(self.server.root, bucket)
            if not bucket or not os.path.isdir(bucket_dir):
                raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist")
            target = os.path.realpath(os.path.join(bucket_dir, key))
            if not key or not target.startswith(os.path.realpath(bucket_dir) + os.sep) or not os.path.isfile(target):
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.")
        except S3Error as err:
            entry.update(status=err.status, code=err.code)
            self._log(entry)
            self._error(err, urlsplit(self.path).path)
            return
        size = os.path.getsize(target)
        entry.update(status=200)
        self._log(entry)
        behaviour = self.server.behaviour().get(bucket + "/" + key, {})
        if behaviour.get("mode") == "stall" and behaviour.get("stall_headers"):
            time.sleep(float(behaviour.get("stall", 30)))
            self.close_connection = True
            return
        chunked = behaviour.get("mode") == "chunked" and self.command == "GET"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("ETag", '"%x-%x"' % (size, int(os.path.getmtime(target))))
        self.send_header("Last-Modified", self.date_time_string(os.path.getmtime(target)))
        self.end_headers()
        if self.command == "HEAD":
            return
        self._send_body(target, size, behaviour)

    def _send_body(self, target, size, behaviour):
        mode = behaviour.get("mode")
        chunk = int(behaviour.get("chunk", 1 << 20))
        delay = float(behaviour.get("delay", 0.05))
        cut_at = int(behaviour.get("cut_at", size // 2))
        sent = 0
        with open(target, "rb") as f:
            while sent < size:
                if mode == "cut" and sent >= cut_at:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if mode == "stall" and sent >= cut_at:
                    time.sleep(float(behaviour.get("stall", 30)))
                    self.close_connection = True
                    return
                n = chunk
                if mode in ("cut", "stall"):
                    n = min(n, cut_at - sent) or chunk
                data = f.read(n)
                if not data:
                    break
                got = len(data)
                try:
                    if mode == "chunked":
                        data = b"%x\r\n%s\r\n" % (got, data)
                    self.wfile.write(data)
                    if mode == "drip":
                        self.wfile.flush()
                        time.sleep(delay)
                except (BrokenPipeError, ConnectionResetError):
                    return
                sent += got
        if mode == "chunked":
            self.wfile.write(b"0\r\n\r\n")

    do_GET = _serve
    do_HEAD = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def behaviour(self):
        try:
            with open(os.path.join(self.root, ".behaviour.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}


def cmd_serve(args):
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.region = args.region
    server.keys = {args.access_key: args.secret_key}
    server.log_path = args.log
    server.log_lock = threading.Lock()
    peer_runtime.run(server, args)


class _FrozenDatetime(datetime.datetime):
    frozen = None

    @classmethod
    def utcnow(cls):
        return cls.frozen


def cmd_sign(_args):
    import botocore.auth as auth_module

    results = []
    for case in json.load(sys.stdin):
        _FrozenDatetime.frozen = datetime.datetime.utcfromtimestamp(case["time"])
        saved = auth_module.datetime.datetime
        auth_module.datetime.datetime = _FrozenDatetime
        try:
            url = case["endpoint"] + "/" + case["bucket"] + "/" + quote(case["key"], safe="/~")
            request = AWSRequest(method=case["method"], url=url, headers={})
            signer = S3SigV4Auth(Credentials(case["access_key"], case["secret_key"], case.get("token") or None),
                                 "s3", case["region"])
            signer.add_auth(request)
        finally:
            auth_module.datetime.datetime = saved
        results.append({"path": urlsplit(request.url).path,
                        "headers": {k.lower(): v for k, v in request.headers.items()}})
    json.dump(results, sys.stdout)


def _client(args, secret=None):
    import botocore.session
    from botocore.config import Config

    session = botocore.session.get_session()
    return session.create_client(
        "s3", region_name=args.region, endpoint_url=args.endpoint, verify=args.ca or True,
        aws_access_key_id=args.access_key, aws_secret_access_key=secret or args.secret_key,
        config=Config(s3={"addressing_style": "path"}, signature_version="s3v4", retries={"max_attempts": 1}))


def _resolve_to_loopback(names):
    real = socket.getaddrinfo

    def fake(host, *rest, **kw):
        if host in names:
            host = "127.0.0.1"
        return real(host, *rest, **kw)

    socket.getaddrinfo = fake


def cmd_presign(args):
    print(_client(args).generate_presigned_url(
        "get_object", Params={"Bucket": args.bucket, "Key": args.key}, ExpiresIn=args.expires))


def cmd_selftest(args):
    from botocore.exceptions import ClientError

    _resolve_to_loopback({urlsplit(args.endpoint).hostname})
    client = _client(args)
    head = client.head_object(Bucket=args.bucket, Key=args.key)
    body = client.get_object(Bucket=args.bucket, Key=args.key)["Body"].read()
    assert head["ContentLength"] == len(body), "length mismatch"
    outcomes = {"get": len(body)}
    for name, call in (("wrong_secret", lambda: _client(args, "x" + args.secret_key).get_object(
                            Bucket=args.bucket, Key=args.key)),
                       ("missing_key", lambda: client.get_object(Bucket=args.bucket, Key=args.key + ".missing"))):
        try:
            call()
            outcomes[name] = "accepted"
        except ClientError as err:
            outcomes[name] = "%s %s" % (err.response["ResponseMetadata"]["HTTPStatusCode"],
                                        err.response["Error"]["Code"])
    print(json.dumps(outcomes))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve")
    peer_runtime.add_arguments(serve)
    serve.add_argument("--root", required=True)
    serve.add_argument("--access-key", required=True)
    serve.add_argument("--secret-key", required=True)
    serve.add_argument("--region", default="auto")
    serve.add_argument("--log")
    sub.add_parser("sign")
    for name in ("presign", "selftest"):
        p = sub.add_parser(name)
        p.add_argument("--endpoint", required=True)
        p.add_argument("--bucket", required=True)
        p.add_argument("--key", required=True)
        p.add_argument("--access-key", required=True)
        p.add_argument("--secret-key", required=True)
        p.add_argument("--region", default="auto")
        p.add_argument("--ca")
        p.add_argument("--expires", type=int, default=3600)
    args = parser.parse_args()
    {"serve": cmd_serve, "sign": cmd_sign, "presign": cmd_presign, "selftest": cmd_selftest}[args.command](args)


if __name__ == "__main__":
    main()
