#!/usr/bin/env python3
"""A stand-in of the QRZ XML data service on 127.0.0.1 over HTTPS (a certificate of the tests'
private CA, or any certificate given).

GET /xml/current/?username=U&password=P[&agent=A] logs in and answers a session key;
GET /xml/current/?s=KEY&callsign=C looks a call up. Replies follow the service's documented
format, encoded as ISO-8859-1 (the service's own choice) unless told to use UTF-8.

Stdout: one JSON event per line: {"event": "listening", "port": N} first, then
{"event": "request", "kind": "login"|"lookup"|"other", "path", "query", "params"} per request
and {"event": "done", "cmd": ...} after each command.
Stdin: one JSON command per line:
  {"cmd": "user", "username": U, "password": P}      accept this login
  {"cmd": "record", "call": C, "fields": {...}}        a station (call, fname, name, addr2, ...)
  {"cmd": "encoding", "name": "utf-8"|"iso-8859-1"}
  {"cmd": "expire"}                                    every session key given so far times out
  {"cmd": "fault", "on": "login"|"lookup"|"any", "count": N, ...}
      the next N such requests get instead: "status" (an HTTP status), "body" (raw text sent
      as UTF-8), "error" (a session error text; "{key}" in it stands for the request's session
      key), "nokey" (a login reply without key),
      "stall" (seconds before answering), "redirect" (a Location), "hold" (wait for release),
      "extra" (an unknown element added to the reply)
  {"cmd": "release"}                                   let held requests go
  {"cmd": "quit"}
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

lock = threading.Lock()
users = {}
records = {}
keys = set()
faults = []  # [on, remaining, spec]
state = {"encoding": "iso-8859-1", "next_key": 1, "releases": 0}
# Held requests wait for a release given after they arrived.
released = threading.Condition(lock)


def emit(**event):
    with lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def take_fault(kind):
    with lock:
        for f in faults:
            if f[1] > 0 and f[0] in (kind, "any"):
                f[1] -= 1
                return f[2]
    return None


def document(inner, extra=""):
    return ('<?xml version="1.0" encoding="%s" ?>\n'
            '<QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">\n%s%s</QRZDatabase>\n'
            % (state["encoding"], inner, extra))


def session(key="", error=""):
    parts = ["<Session>"]
    if key:
        parts.append("<Key>%s</Key><Count>1</Count><SubExp>Wed Jan 1 12:34:03 2031</SubExp>" % escape(key))
    if error:
        parts.append("<Error>%s</Error>" % escape(error))
    parts.append("<GMTime>Sun Aug 16 03:51:47 2026</GMTime></Session>\n")
    return "".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        kind = "other"
        if url.path == "/xml/current/":
            kind = "login" if "username" in params else ("lookup" if "s" in params else "other")
        with lock:
            seen = state["releases"]  # before the request is reported, so no release is missed
        emit(event="request", kind=kind, path=url.path, query=url.query, params=params)
        fault = take_fault(kind) or {}
        if fault.get("stall"):
            time.sleep(fault["stall"])
        if fault.get("hold"):
            with lock:
                released.wait_for(lambda: state["releases"] > seen)
        if "redirect" in fault:
            return self.reply(302, b"", [("Location", fault["redirect"])])
        if "status" in fault:
            return self.reply(fault["status"], b"<html>unavailable</html>")
        if "body" in fault:
            return self.reply(200, fault["body"].encode("utf-8"))
        extra = fault.get("extra", "")
        if kind == "login":
            text = self.login(params, fault)
        elif kind == "lookup":
            text = self.lookup(params, fault)
        else:
            return self.reply(404, b"not found")
        self.reply(200, document(text, extra).encode(state["encoding"], "xmlcharrefreplace"))

    def login(self, params, fault):
        if "error" in fault:
            return session(error=fault["error"])
        if fault.get("nokey"):
            return session()
        with lock:
            if users.get(params.get("username")) != params.get("password"):
                return session(error="Username/password incorrect")
            key = "key%d" % state["next_key"]
            state["next_key"] += 1
            keys.add(key)
        return session(key=key)

    def lookup(self, params, fault):
        key = params.get("s", "")
        if "error" in fault:
            return session(key=key, error=fault["error"].replace("{key}", key))
        with lock:
            if key not in keys:
                return session(error="Session Timeout")
            rec = records.get(params.get("callsign", ""))
        if fault.get("nocall") or rec is None:
            return session(key=key, error="" if fault.get("nocall") else "Not found: " + params.get("callsign", ""))
        fields = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in rec.items())
        return "<Callsign>%s</Callsign>\n" % fields + session(key=key)

    def reply(self, status, body, headers=()):
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            for k, v in headers:
                self.send_header(k, v)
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
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        name = cmd.get("cmd")
        if name == "quit":
            break
        with lock:
            if name == "user":
                users[cmd["username"]] = cmd["password"]
            elif name == "record":
                records[cmd["call"]] = cmd["fields"]
            elif name == "encoding":
                state["encoding"] = cmd["name"]
            elif name == "expire":
                keys.clear()
            elif name == "fault":
                faults.append([cmd.get("on", "any"), cmd.get("count", 1), cmd])
            if name == "release":
                state["releases"] += 1
                released.notify_all()
        emit(event="done", cmd=name)
    with lock:
        state["releases"] += 1
        released.notify_all()


if __name__ == "__main__":
    main()
