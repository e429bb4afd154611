"""Shared life cycle of the loopback test peers.

A peer binds port 0 on 127.0.0.1, writes the port it got to --port-file (atomically), and stops
by itself: when --stop-file appears, when the process --parent-pid is gone, or after --lifetime
seconds, whichever comes first.
"""
import os
import ssl
import threading
import time


def add_arguments(parser):
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--stop-file")
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--cert", help="PEM certificate chain; serves HTTPS when given")
    parser.add_argument("--key", help="PEM private key of --cert")


def wrap_tls(server, args):
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)


def _parent_alive(pid):
    if pid <= 0:
        return True
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def run(server, args):
    """Serves until a stop condition holds, after publishing the port."""
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)

    def watch():
        deadline = time.monotonic() + args.lifetime
        while time.monotonic() < deadline:
            if args.stop_file and os.path.exists(args.stop_file):
                break
            if not _parent_alive(args.parent_pid):
                break
            time.sleep(0.1)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    try:
        os.remove(args.port_file)
    except OSError:
        pass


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
