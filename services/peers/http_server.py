#!/usr/bin/python3
"""A scripted HTTP and HTTPS server for the tests, on loopback only.

It answers each request from a script of canned answers per path and records every request
(method, target, headers, body) as one JSON line in a log file, so a test can check both what
the program did with an answer and what it sent.

    http_server.py --script FILE [--cert PEM --key KEY] [--log FILE] [--ready FILE]
                   [--idle-timeout SECONDS] [--watch-pid PID]

Listens on 127.0.0.1, port 0 (plain HTTP, and HTTPS when a certificate is given). When ready
it writes one JSON line {"pid":..,"http":port,"https":port|null,"refused":port} to stdout and,
atomically, to the --ready file. "refused" is a loopback port that was free a moment ago, for
tests that need a server that refuses connections. The server stops by itself after
--idle-timeout seconds without traffic (default 60; 0 for none), when the process --watch-pid (default: the
parent) is gone, or on SIGTERM.

Script (JSON): {"routes": {PATH: ANSWER, ...}}. PATH is matched against the request target
with its query first, then without; "PREFIX*" matches any path that starts with PREFIX and "*"
matches everything. ANSWER is an object:
  status        status code (200); "reason" the phrase
  headers       [[name, value], ...] added to the answer
  body          text (UTF-8) | body_b64: bytes | body_size: N bytes of a fixed pattern |
                file: path of a file to send
  length        "auto" (Content-Length of the body, default) | "none" (no Content-Length, the
                body ends when the connection closes) | a number to announce instead
  chunked       true: Transfer-Encoding chunked, in pieces of chunk_bytes (4096)
  delay_ms      wait before answering at all
  hold_file     wait before answering until that file exists (at most a minute), after creating
                the file's name with ".held" appended, so a test can act while the answer waits
  piece_bytes, piece_delay_ms   send the body in pieces with a pause between them
  close_after   send only the first N body bytes, then close the connection
  stall_after   send only the first N body bytes, then send nothing more (until the client
                closes or stall_ms passes); stall_after 0 with "stall_headers": true stalls
                before the status line
  redirect      a Location: answers 302 (or "status") pointing there
  raw / raw_b64 bytes sent verbatim instead of a built answer, then the connection closes
  echo          true: the body is the JSON record of this request
  sequence      [ANSWER, ...]: the n-th request to this route gets the n-th answer (the last
                one repeats)
A request that matches no route gets 404 with the body "not found".
"""

import argparse
import base64
import ctypes
import json
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time

import peer_runtime

PATTERN = bytes((i * 7 + 13) % 251 for i in range(1 << 16))


def pattern_bytes(offset, n):
    """n bytes of the fixed body pattern starting at offset (byte i is PATTERN[i % 65536])."""
    out = bytearray()
    while n > 0:
        start = offset % len(PATTERN)
        take = min(n, len(PATTERN) - start)
        out += PATTERN[start:start + take]
        offset += take
        n -= take
    return bytes(out)


class Server:
    def __init__(self, args):
        with open(args.script, "rb") as f:
            self.script = json.loads(f.read().decode("utf-8") or "{}")
        self.routes = self.script.get("routes", {})
        self.log_path = args.log
        self.log_lock = threading.Lock()
        self.counts = {}
        self.count_lock = threading.Lock()
        self.idle_timeout = args.idle_timeout
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()
        self.tls = None
        if args.cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(args.cert, args.key)

    def touch(self):
        self.last_activity = time.monotonic()

    # --- routing -------------------------------------------------------------------------
    def pick(self, target):
        path = target.split("?", 1)[0]
        key = None
        for candidate in (target, path):
            if candidate in self.routes:
                key = candidate
                break
        if key is None:
            best = None
            for k in self.routes:
                if k.endswith("*") and path.startswith(k[:-1]):
                    if best is None or len(k) > len(best):
                        best = k
            key = best
        if key is None:
            return None
        answer = self.routes[key]
        if "sequence" in answer:
            with self.count_lock:
                n = self.counts.get(key, 0)
                self.counts[key] = n + 1
            seq = answer["sequence"]
            answer = seq[min(n, len(seq) - 1)]
        return answer

    def record(self, rec):
        if not self.log_path:
            return
        line = json.dumps(rec) + "\n"
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    # --- connections ---------------------------------------------------------------------
    def serve_connection(self, conn, port, is_tls):
        try:
            conn.settimeout(self.idle_timeout if self.idle_timeout > 0 else None)
            if is_tls:
                try:
                    conn = self.tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    return
            while True:
                req = self.read_request(conn)
                if req is None:
                    return
                req["tls"] = is_tls
                req["port"] = port
                self.record(req)
                keep = self.answer(conn, req)
                if not keep:
                    return
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def read_request(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            self.touch()
            data += chunk
            if len(data) > 1 << 20:
                return None
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) < 3:
            return None
        method, target, version = parts[0], parts[1], parts[2]
        headers = []
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers.append([k.strip(), v.strip()])
        hmap = {k.lower(): v for k, v in headers}
        body = rest
        if "content-length" in hmap:
            need = int(hmap["content-length"])
            while len(body) < need:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                self.touch()
                body += chunk
            body = body[:need]
        elif hmap.get("transfer-encoding", "").lower() == "chunked":
            body = self.read_chunked(conn, body)
        path = target
        if target.startswith("http://") or target.startswith("https://"):
            after = target.split("://", 1)[1]
            path = "/" + after.split("/", 1)[1] if "/" in after else "/"
        return {"method": method, "target": target, "path": path.split("?", 1)[0],
                "query": path.split("?", 1)[1] if "?" in path else "",
                "version": version, "headers": headers,
                "body_b64": base64.b64encode(body).decode("ascii"),
                "body": body.decode("utf-8", "replace"),
                "_keep": hmap.get("connection", "").lower() != "close"
                and version == "HTTP/1.1", "_route": path}

    def read_chunked(self, conn, buf):
        out = b""
        while True:
            while b"\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    return out
                buf += chunk
            size_line, buf = buf.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            while len(buf) < size + 2:
                chunk = conn.recv(65536)
                if not chunk:
                    return out + buf
                buf += chunk
            if size == 0:
                return out
            out += buf[:size]
            buf = buf[size + 2:]

    def send(self, conn, data):
        view = memoryview(data)
        while view:
            n = conn.send(view)
            view = view[n:]
            self.touch()

    def answer(self, conn, req):
        route = req.pop("_route")
        keep = req.pop("_keep")
        ans = self.pick(route)
        if ans is None:
            ans = {"status": 404, "body": "not found"}
        if ans.get("delay_ms"):
            self.sleep(ans["delay_ms"] / 1000.0)
        if ans.get("hold_file"):
            hold = ans["hold_file"]
            with open(hold + ".held", "w"):
                pass
            deadline = time.monotonic() + 60
            while not os.path.exists(hold) and time.monotonic() < deadline:
                self.sleep(0.02)
        if "raw" in ans or "raw_b64" in ans:
            raw = base64.b64decode(ans["raw_b64"]) if "raw_b64" in ans else \
                ans["raw"].encode("utf-8")
            self.send(conn, raw)
            return False
        if ans.get("stall_headers"):
            self.stall(conn, ans)
            return False
        status = ans.get("status", 302 if "redirect" in ans else 200)
        reason = ans.get("reason", {200: "OK", 301: "Moved Permanently", 302: "Found",
                                    304: "Not Modified", 404: "Not Found",
                                    500: "Internal Server Error"}.get(status, "Status"))
        headers = [list(h) for h in ans.get("headers", [])]
        if "redirect" in ans:
            headers.append(["Location", ans["redirect"]])
        # The body: bytes in memory, or a file streamed from disk.
        file_path = ans.get("file")
        if file_path:
            size = os.path.getsize(file_path)
            body = None
        elif "body_size" in ans:
            size = int(ans["body_size"])
            body = None
        else:
            if ans.get("echo"):
                body = json.dumps(req).encode("utf-8")
            elif "body_b64" in ans:
                body = base64.b64decode(ans["body_b64"])
            else:
                body = ans.get("body", "").encode("utf-8")
            size = len(body)
        chunked = bool(ans.get("chunked"))
        length = ans.get("length", "auto")
        if chunked:
            headers.append(["Transfer-Encoding", "chunked"])
        elif length == "auto":
            headers.append(["Content-Length", str(size)])
        elif length != "none":
            headers.append(["Content-Length", str(int(length))])
        close_conn = (not keep or length == "none" or "close_after" in ans
                      or "stall_after" in ans)
        headers.append(["Connection", "close" if close_conn else "keep-alive"])
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
        self.send(conn, head.encode("latin-1"))
        if req["method"] == "HEAD" or status in (204, 304):
            return not close_conn
        limit = size
        for key in ("close_after", "stall_after"):
            if key in ans:
                limit = min(limit, int(ans[key]))
        self.send_body(conn, ans, body, file_path, limit, chunked)
        if "stall_after" in ans:
            self.stall(conn, ans)
            return False
        return not close_conn

    def send_body(self, conn, ans, body, file_path, limit, chunked):
        piece = int(ans.get("piece_bytes", 0)) or (1 << 20)
        piece_delay = ans.get("piece_delay_ms", 0) / 1000.0
        chunk_bytes = int(ans.get("chunk_bytes", 4096))
        if chunked:
            piece = min(piece, chunk_bytes)
        f = open(file_path, "rb") if file_path else None
        if (f is not None and not chunked and not piece_delay and "piece_bytes" not in ans
                and not isinstance(conn, ssl.SSLSocket)):
            # A plain file body goes out through the kernel, so the server is never the
            # slow end of a throughput measurement.
            try:
                conn.sendfile(f, 0, limit)
                self.touch()
            finally:
                f.close()
            return
        try:
            sent = 0
            while sent < limit:
                n = min(piece, limit - sent)
                if f is not None:
                    data = f.read(n)
                elif body is not None:
                    data = body[sent:sent + n]
                else:
                    data = pattern_bytes(sent, n)
                if not data:
                    break
                if chunked:
                    data = b"%x\r\n" % len(data) + data + b"\r\n"
                self.send(conn, data)
                sent += n
                if piece_delay and sent < limit:
                    self.sleep(piece_delay)
            if chunked and "close_after" not in ans and "stall_after" not in ans:
                self.send(conn, b"0\r\n\r\n")
        finally:
            if f is not None:
                f.close()

    def stall(self, conn, ans):
        """Holds the connection without sending, until the client goes or the time is up."""
        idle = self.idle_timeout if self.idle_timeout > 0 else float("inf")
        deadline = time.monotonic() + ans.get("stall_ms", idle * 1000) / 1000.0
        while time.monotonic() < deadline and not self.stopping.is_set():
            ready, _, _ = select.select([conn], [], [], 0.2)
            if ready:
                try:
                    if not conn.recv(65536):
                        return
                except (OSError, ssl.SSLError):
                    return
            self.touch()

    def sleep(self, seconds):
        end = time.monotonic() + seconds
        while not self.stopping.is_set():
            left = end - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.1))
            self.touch()


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(128)
    return s


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def die_with_parent():
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie still answers kill(0); its state says it is gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main(argv):
    p = argparse.ArgumentParser(description="Scripted HTTP/HTTPS test server (loopback).")
    p.add_argument("--script", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--log")
    p.add_argument("--ready")
    p.add_argument("--idle-timeout", type=float, default=60.0)
    p.add_argument("--watch-pid", type=int, default=0)
    args = p.parse_args(argv)

    watch = args.watch_pid or os.getppid()
    if not args.watch_pid:
        die_with_parent()
    server = Server(args)
    signal.signal(signal.SIGTERM, lambda *_: server.stopping.set())

    listeners = {}
    plain = listen()
    listeners[plain] = (plain.getsockname()[1], False)
    tls_port = None
    if server.tls:
        secure = listen()
        tls_port = secure.getsockname()[1]
        listeners[secure] = (tls_port, True)

    ready = json.dumps({"pid": os.getpid(), "http": plain.getsockname()[1],
                        "https": tls_port, "refused": free_port()})
    if args.ready:
        tmp = args.ready + ".tmp"
        with open(tmp, "w") as f:
            f.write(ready + "\n")
        os.rename(tmp, args.ready)
    sys.stdout.write(ready + "\n")
    sys.stdout.flush()

    while not server.stopping.is_set():
        ready_socks, _, _ = select.select(list(listeners), [], [], 0.25)
        for s in ready_socks:
            try:
                conn, _ = s.accept()
            except OSError:
                continue
            server.touch()
            port, is_tls = listeners[s]
            threading.Thread(target=server.serve_connection, args=(conn, port, is_tls),
                             daemon=True).start()
        if peer_runtime.idle_too_long(server.last_activity, server.idle_timeout):
            break
        if not pid_alive(watch):
            break
    server.stopping.set()
    for s in listeners:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
