#!/usr/bin/env python3
"""A small HTTPS file server for tests, scriptable per path.

Serves --root over TLS on 127.0.0.1 at an ephemeral port and prints that port on the first line of
standard output. Before each request it re-reads --rules, a JSON object keyed by request path (the
query left out):
  {"status": 404}                      answer that status with an empty body
  {"status": 200, "body": "text"}      answer that status and body, as JSON
  {"redirect": "https://..."}          answer 302 with that Location
  {"length": N, "send": K}             announce N bytes, send K of them ("x"), then go silent but keep
                                       the connection open (a stalled transfer)
  {"length": N, "trickle": R}          announce N bytes and send them ("x") at R bytes a second
  {"file": true, "ranges": B, "cut": K, "etag": E}
                                       serve the file, honouring "Range: bytes=N-" with "If-Range" when B,
                                       with ETag E (made from the file otherwise); stop after K bytes of
                                       the body, closing the connection (a broken transfer)
Paths without a rule are served from --root as bytes. Every request is appended to --log as one JSON
line with its path and lower-cased headers. Stops by itself after --lifetime seconds, or as soon as the
process that started it is gone.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def log_message(self, *a):
            pass

        def do_GET(self):
            entry = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            try:
                with open(args.rules, encoding="utf-8") as f:
                    rules = json.load(f)
            except (OSError, ValueError):
                rules = {}
            rule = rules.get(self.path.split("?")[0])
            if rule is None:
                return super().do_GET()
            if rule.get("file"):
                return self.serve_file(rule)
            if "trickle" in rule:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(int(rule["length"])))
                self.end_headers()
                rate = float(rule["trickle"])
                for _ in range(int(rule["length"])):
                    if stop.wait(1.0 / rate):
                        return
                    try:
                        self.wfile.write(b"x")
                        self.wfile.flush()
                    except OSError:
                        return
                return
            if "length" in rule:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(int(rule["length"])))
                self.end_headers()
                self.wfile.write(b"x" * int(rule.get("send", 0)))
                self.wfile.flush()
                stop.wait()
                return
            if "redirect" in rule:
                self.send_response(302)
                self.send_header("Location", rule["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = int(rule.get("status", 200))
            body = rule.get("body", "").encode("utf-8")
            self.send_response(status)
            if body or status != 204:
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def serve_file(self, rule):
            path = os.path.join(args.root, self.path.split("?")[0].lstrip("/"))
            try:
                with open(path, "rb") as f:
                    data = f.read()
                stat = os.stat(path)
            except OSError:
                self.send_error(404)
                return
            etag = rule.get("etag") or f'"{stat.st_mtime_ns:x}-{len(data):x}"'
            start = 0
            wanted = self.headers.get("Range", "")
            condition = self.headers.get("If-Range")
            if rule.get("ranges") and wanted.startswith("bytes=") and wanted.endswith("-") and \
                    (condition is None or condition == etag):
                start = int(wanted[len("bytes="):-1])
            body = data[start:]
            if start:
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            else:
                self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", etag)
            if rule.get("ranges"):
                self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            cut = rule.get("cut")
            self.wfile.write(body if cut is None else body[:int(cut)])
            self.wfile.flush()
            if cut is not None:
                self.close_connection = True
                self.connection.shutdown(2)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    stop = threading.Event()
    threading.Timer(args.lifetime, server.shutdown).start()

    # A test that crashed must not leave the server behind, holding the test run's output open.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            stop.wait(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
