#!/usr/bin/python3
"""The outside DLL download site, as a local test peer (loopback only).

One HTML page per DLL name lists the files offered for it, each in a block with the site's
markers (version, bitness and size paragraphs, and a link to a download page); each download
page holds the file's direct address in the script variable downloadUrl, written with "&amp;"
between its query parameters as the real pages do. Served by the scripted server
(http_server.py), which records every request in its log.

    dll_site.py --site FILE [--cert PEM --key KEY] [--log FILE] [--ready FILE]
                [--idle-timeout SECONDS] [--watch-pid PID]

Site (JSON):
  {"dlls": {NAME: {"first_answer": "error" (optional: the first request for the page gets an
                                           error page without any file block),
                   "files": [FILE, ...]}}}
  FILE: {"version": "1.0.0.1", "bitness": "32" | "64" | "",  "size": "12 KB",
         "link": false            (the block has no download link)
                 | "PATH"         (the link as written; default "/download/NAME/N/"),
         "address": "TEXT"        (the download page's address; "{base}" stands for the
                                   scheme and host the request came to, "{host}" for the
                                   host alone; default
                                   "{base}/files/NAME/N/NAME.zip?v=VERSION&amp;b=BITNESS"),
         "no_address": true       (the download page lacks the variable),
         "file": "HOST PATH"      (served at the default address; else a short text)}
NAME is used as given in the page's path, "/NAME.html" (the program asks in lower case).
"""

import json
import os
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_server  # noqa: E402


def page_for(name, files):
    blocks = []
    for n, f in enumerate(files):
        link = f.get("link", "/download/%s/%d/" % (name, n))
        anchor = ('<a href="%s" data-ga-action="download">Download</a>' % link
                  if link is not False else '<span class="unavailable">Not available</span>')
        blocks.append(
            '<section class="file-info-grid" data-file="%d">\n'
            '  <div class="left-pane"><h3>%s</h3></div>\n'
            '  <div class="right-pane">\n'
            '    <p>%s</p>\n    <p>%s</p>\n    <p>%s</p>\n'
            '    %s\n'
            '  </div>\n'
            '</section>\n' % (n, name, f.get("version", ""), f.get("bitness", ""),
                              f.get("size", ""), anchor))
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title></head>\n'
            '<body>\n<h1>%s</h1>\n%s</body></html>\n' % (name, name, "".join(blocks)))


def routes_for(site):
    routes = {}
    for name, dll in site.get("dlls", {}).items():
        files = dll.get("files", [])
        page = {"body": page_for(name, files),
                "headers": [["Content-Type", "text/html; charset=utf-8"]]}
        if dll.get("first_answer") == "error":
            error = {"status": 503, "body": "<html><body>Service busy</body></html>"}
            routes["/%s.html" % name] = {"sequence": [error, page]}
        else:
            routes["/%s.html" % name] = page
        for n, f in enumerate(files):
            file_path = "/files/%s/%d/%s.zip" % (name, n, name)
            address = f.get("address", "{base}%s?v=%s&amp;b=%s" % (
                file_path, f.get("version", ""), f.get("bitness", "")))
            script = ("" if f.get("no_address") else
                      '<script>var downloadUrl = "%s";</script>' % address)
            routes["/download/%s/%d/" % (name, n)] = {
                "body": "<html><body><p>Your download starts shortly.</p>%s</body></html>"
                        % script}
            routes[file_path] = ({"file": f["file"]} if f.get("file") else
                                 {"body": "file %d of %s" % (n, name)})
    return routes


class SiteServer(http_server.Server):
    """Writes the scheme and host of each request where a page says {base}, the host (with its
    port) where it says {host}."""

    local = threading.local()

    def __init__(self, args):
        # The routes file is read once, here: it goes at once, so a peer that is stopped (and
        # not waited for) leaves nothing of it behind.
        try:
            super().__init__(args)
        finally:
            os.unlink(args.script)

    def answer(self, conn, req):
        SiteServer.local.req = req
        return super().answer(conn, req)

    def pick(self, target):
        ans = super().pick(target)
        req = getattr(SiteServer.local, "req", None)
        body = ans.get("body", "") if ans else ""
        if req and ("{base}" in body or "{host}" in body):
            host = next((v for k, v in req["headers"] if k.lower() == "host"), "")
            base = ("https://" if req["tls"] else "http://") + host
            ans = dict(ans, body=body.replace("{base}", base).replace("{host}", host))
        return ans


def main(argv):
    if "--site" not in argv:
        sys.stderr.write("usage: dll_site.py --site FILE [http_server.py options]\n")
        return 2
    i = argv.index("--site")
    with open(argv[i + 1], "rb") as f:
        site = json.loads(f.read().decode("utf-8"))
    rest = argv[:i] + argv[i + 2:]
    # A stop that comes before the server has taken over SIGTERM still removes the routes file.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    fd, script = tempfile.mkstemp(prefix="dll_site.", suffix=".json")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"routes": routes_for(site)}, f)
        http_server.Server = SiteServer
        return http_server.main(["--script", script] + rest)
    finally:
        if os.path.exists(script):
            os.unlink(script)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
