#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for tests, with a certificate of the tests' private CA.

It prints one JSON event per line on stdout ({"event": "listening", "port": N} first, then
{"event": "request", "path": ..., "query": ...} per request and {"event": "done"} per command)
and takes commands on stdin, one per line:
  route PATH STATUS FILE   answer GET PATH with STATUS and the bytes of FILE
  stall PATH SECONDS       wait that long before answering PATH
  sync                     only the done event: every request answered before it is reported
  quit
Unknown paths get 404.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
routes = {}  # path -> (status, body, stall seconds)


def emit(**event):
    with lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        emit(event="request", path=url.path, query=url.query,
             userAgent=self.headers.get("User-Agent", ""))
        with lock:
            status, body, stall = routes.get(url.path, (404, b"not found", 0))
        if stall:
            time.sleep(stall)
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
        except (ConnectionError, ssl.SSLError):
            pass

    def log_message(self, *args):
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit(event="listening", port=server.server_address[1])
    for line in sys.stdin:
        parts = line.split()
        if not parts or parts[0] == "quit":
            break
        with lock:
            if parts[0] == "route":
                old = routes.get(parts[1], (200, b"", 0))
                with open(parts[3], "rb") as f:
                    routes[parts[1]] = (int(parts[2]), f.read(), old[2])
            elif parts[0] == "stall":
                old = routes.get(parts[1], (404, b"not found", 0))
                routes[parts[1]] = (old[0], old[1], float(parts[2]))
        emit(event="done", cmd=parts[0])


if __name__ == "__main__":
    main()
