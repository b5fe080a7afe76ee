#!/usr/bin/env python3
"""A stand-in of the club's award roster pages on 127.0.0.1 over HTTPS (a certificate of the
tests' private CA). It answers If-Modified-Since with 304 when the page is not newer, and
counts how many requests it serves at once.

Stdout: one JSON event per line: {"event": "listening", "port": N} first, then
{"event": "request", "path", "ims", "userAgent"} per request and {"event": "done", "cmd", ...}
after each command ("stats" adds "maxInFlight" and "count").
Stdin: one JSON command per line:
  {"cmd": "pages", "pages": [{"path", "status", "body", "lastModified", "fill"}, ...]}
                                     set pages ("fill": N serves N bytes of "x" as the body)
  {"cmd": "delay", "seconds": S}     every reply waits that long (to show concurrency)
  {"cmd": "stats"}                   report and reset the concurrency high-water mark
  {"cmd": "quit"}
Unknown paths get 404.
"""
import argparse
import email.utils
import http.server
import json
import ssl
import sys
import threading
import time

lock = threading.Lock()
pages = {}
state = {"delay": 0.0, "inflight": 0, "max": 0, "count": 0}


def emit(**event):
    with lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        ims = self.headers.get("If-Modified-Since")
        emit(event="request", path=self.path, ims=ims, userAgent=self.headers.get("User-Agent", ""))
        with lock:
            state["inflight"] += 1
            state["count"] += 1
            state["max"] = max(state["max"], state["inflight"])
            page = pages.get(self.path)
            delay = state["delay"]
        try:
            if delay:
                time.sleep(delay)
            if page is None:
                return self.reply(404, b"not found")
            lm = page.get("lastModified")
            if ims and lm:
                since = email.utils.parsedate_to_datetime(ims)
                if email.utils.parsedate_to_datetime(lm) <= since:
                    return self.reply(304, b"")
            headers = [("Last-Modified", lm)] if lm else []
            body = b"x" * page["fill"] if page.get("fill") else page.get("body", "").encode("utf-8")
            self.reply(page.get("status", 200), body, headers)
        finally:
            with lock:
                state["inflight"] -= 1

    def reply(self, status, body, headers=()):
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            if status != 304:
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if status != 304:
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
    server.request_queue_size = 64
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit(event="listening", port=server.server_address[1])
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        name = cmd.get("cmd")
        if name == "quit":
            break
        extra = {}
        with lock:
            if name == "pages":
                for page in cmd["pages"]:
                    pages[page["path"]] = page
            elif name == "delay":
                state["delay"] = float(cmd["seconds"])
            elif name == "stats":
                extra = {"maxInFlight": state["max"], "count": state["count"]}
                state["max"] = state["inflight"]
        emit(event="done", cmd=name, **extra)


if __name__ == "__main__":
    main()
