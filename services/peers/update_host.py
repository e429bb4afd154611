#!/usr/bin/python3
"""The update host for the tests, on loopback only, optionally with the statistics services.

Serves the update files from a folder: a GET of /ravendel/cd.cab answers FILES/ravendel/cd.cab,
and so on for every path below /ravendel/. The test writes (and rewrites) the files there:
cd.cab, update/patchversion.htm, update/patch.dll.cab, update/newversion.htm,
update/extdata.cab. A missing file answers 404. Every answer carries its Content-Length.

    update_host.py --files DIR [--body-key KEY [--config FILE]] [--log FILE] [--ready FILE]
                   [--watch-pid PID] [--idle-timeout SECONDS]

With --body-key the same port also serves the statistics routes of stats_service.py, so that the
one request log shows every request of an update check in the order it was made (the machine
sends all port-80 traffic to one loopback port). Each request is one JSON line in --log (host,
method, path, query, service "file" or the statistics service, status); the counts per path
come from there.

With --config, {"hold_paths": {PATH: HOLD_FILE, ...}} in that file (read at every request) makes
a GET of PATH wait (at most a minute) until HOLD_FILE exists, after creating HOLD_FILE + ".held",
so a test can act while the program waits for that answer.
"""

import argparse
import json
import os
import sys

import stats_service


class UpdateFiles:
    def __init__(self, folder, config_path=None):
        self.folder = os.path.realpath(folder)
        self.config_path = config_path

    def hold(self, path):
        if not self.config_path or not os.path.exists(self.config_path):
            return
        with open(self.config_path, encoding="utf-8") as f:
            stats_service.hold_until(json.load(f).get("hold_paths", {}).get(path))

    def handle(self, method, path, query, headers, body, record):
        if method != "GET" or not path.startswith("/ravendel/"):
            return None
        record["service"] = "file"
        self.hold(path)
        target = os.path.realpath(os.path.join(self.folder, path.lstrip("/")))
        if not target.startswith(self.folder + os.sep) or not os.path.isfile(target):
            return stats_service.Answer(404, "text/plain", b"not found")
        with open(target, "rb") as f:
            data = f.read()
        return stats_service.Answer(200, "application/octet-stream", data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True)
    parser.add_argument("--body-key")
    parser.add_argument("--config")
    stats_service.add_arguments(parser)
    args = parser.parse_args(argv)
    services = [UpdateFiles(args.files, args.config)]
    if args.body_key:
        services.append(stats_service.StatsService(args.body_key, args.config))
    stats_service.serve(services, args)


if __name__ == "__main__":
    main(sys.argv[1:])
