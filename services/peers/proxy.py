#!/usr/bin/python3
"""A small forwarding HTTP proxy for the tests, on loopback only.

Takes absolute-form requests ("GET http://host:port/path HTTP/1.1") and CONNECT tunnels, and
forwards them only to the destinations of its route table, so a test can make a server that
only the proxy can reach:

    proxy.py --route HOST:PORT=127.0.0.1:PORT [--route ...] [--log FILE] [--ready FILE]
             [--idle-timeout SECONDS] [--watch-pid PID]

A request to a destination without a route gets 502. Every request is recorded as one JSON
line ({"method", "target", "headers"}) in the log. When ready it writes
{"pid":..,"port":..} to stdout and to the --ready file. It stops by itself after the idle
time-out (default 60 s) or when the process --watch-pid is gone.
"""

import argparse
import json
import os
import select
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_server import pid_alive  # noqa: E402


class Proxy:
    def __init__(self, routes, log_path, idle_timeout):
        self.routes = routes
        self.log_path = log_path
        self.lock = threading.Lock()
        self.idle_timeout = idle_timeout
        self.last = time.monotonic()

    def touch(self):
        self.last = time.monotonic()

    def record(self, rec):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")

    def route(self, host, port):
        return self.routes.get("%s:%d" % (host.lower(), port))

    def serve(self, conn):
        upstream = None
        try:
            conn.settimeout(self.idle_timeout)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                self.touch()
                data += chunk
            head, rest = data.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            headers = [l.split(":", 1) for l in lines[1:] if ":" in l]
            headers = [[k.strip(), v.strip()] for k, v in headers]
            self.record({"method": method, "target": target, "headers": headers})
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                dest = self.route(host, int(port))
                if not dest:
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    return
                upstream = socket.create_connection(dest, timeout=self.idle_timeout)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                self.pipe(conn, upstream)
                return
            if not target.startswith("http://"):
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            after = target[len("http://"):]
            hostport, _, path = after.partition("/")
            host, _, port = hostport.partition(":")
            dest = self.route(host, int(port) if port else 80)
            if not dest:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection(dest, timeout=self.idle_timeout)
            out = "%s /%s %s\r\n" % (method, path, version)
            for k, v in headers:
                if k.lower() in ("proxy-connection", "connection", "keep-alive"):
                    continue
                out += "%s: %s\r\n" % (k, v)
            out += "Connection: close\r\n\r\n"
            upstream.sendall(out.encode("latin-1") + rest)
            self.pipe(conn, upstream)
        except (OSError, ValueError):
            pass
        finally:
            for s in (conn, upstream):
                if s is not None:
                    try:
                        s.close()
                    except OSError:
                        pass

    def pipe(self, a, b):
        socks = [a, b]
        while True:
            ready, _, _ = select.select(socks, [], [], self.idle_timeout)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                self.touch()
                (b if s is a else a).sendall(data)


def main(argv):
    p = argparse.ArgumentParser(description="Forwarding HTTP proxy for tests (loopback).")
    p.add_argument("--route", action="append", default=[])
    p.add_argument("--log")
    p.add_argument("--ready")
    p.add_argument("--idle-timeout", type=float, default=60.0)
    p.add_argument("--watch-pid", type=int, default=0)
    args = p.parse_args(argv)
    routes = {}
    for r in args.route:
        src, dst = r.split("=", 1)
        dhost, dport = dst.rsplit(":", 1)
        if dhost not in ("127.0.0.1", "localhost", "::1"):
            raise SystemExit("routes lead to loopback only")
        routes[src.lower()] = (dhost, int(dport))
    watch = args.watch_pid or os.getppid()
    proxy = Proxy(routes, args.log, args.idle_timeout)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    ready = json.dumps({"pid": os.getpid(), "port": listener.getsockname()[1]})
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write(ready + "\n")
        os.rename(args.ready + ".tmp", args.ready)
    print(ready, flush=True)
    while not stop.is_set():
        r, _, _ = select.select([listener], [], [], 0.25)
        if r:
            conn, _ = listener.accept()
            proxy.touch()
            threading.Thread(target=proxy.serve, args=(conn,), daemon=True).start()
        if time.monotonic() - proxy.last > proxy.idle_timeout or not pid_alive(watch):
            break
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
