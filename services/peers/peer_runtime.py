"""Shared life cycle of the loopback service peers (the S3 store, the CDN store, the maker's
services), in the same protocol as the other peers of services/peers: bind port 0 on 127.0.0.1,
write {"pid": ..., "port": ...} atomically to --ready, and stop by themselves when the process
--watch-pid is gone or after --idle-timeout seconds without a request (0: no idle time-out; the
peer then lives as long as the watched process, as the services of a demo session must).
"""
import json
import os
import socket
import ssl
import threading
import time


def add_arguments(parser):
    parser.add_argument("--ready", required=True)
    parser.add_argument("--watch-pid", type=int, default=0)
    parser.add_argument("--idle-timeout", type=float, default=120.0)
    parser.add_argument("--cert", help="PEM certificate chain; serves HTTPS when given")
    parser.add_argument("--key", help="PEM private key of --cert")


def client_context(cafile):
    """TLS context for the peer's own outgoing calls: verifies against the test CA."""
    ctx = ssl.create_default_context(cafile=cafile) if cafile else ssl.create_default_context()
    return ctx


def _alive(pid):
    if pid <= 0:
        return True
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class Activity:
    """Marks the time of the last request, for the idle time-out."""

    def __init__(self):
        self.last = time.monotonic()

    def touch(self):
        self.last = time.monotonic()


def idle_too_long(last_activity, idle_timeout):
    """Whether a peer idle since `last_activity` (monotonic) has passed its idle time-out (0: none)."""
    return idle_timeout > 0 and time.monotonic() - last_activity > idle_timeout


def run(server, args):
    """Publishes the port, then serves until a stop condition holds."""
    # Answers go out at once, as from a real server (no small-write delay against delayed ACKs);
    # accepted connections inherit the option.
    server.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.activity = Activity()
    ready = json.dumps({"pid": os.getpid(), "port": server.server_address[1]})
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(ready + "\n")
    os.replace(tmp, args.ready)

    def watch():
        while _alive(args.watch_pid) and not idle_too_long(server.activity.last, args.idle_timeout):
            time.sleep(0.2)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()


def load_hosts_file(path):
    """Name -> address map from a Windows hosts file ("address name [name...]" lines)."""
    hosts = {}
    if not path:
        return hosts
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) >= 2:
                for name in line[1:]:
                    hosts.setdefault(name.lower(), line[0])
    return hosts
