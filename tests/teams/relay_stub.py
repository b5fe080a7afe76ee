#!/usr/bin/env python3
"""A stand-in for the team relay on 127.0.0.1, for tests.

It speaks the relay's websocket protocol on any path: hello, create and join with team codes
and tokens, welcome, event sessions with epochs, sync replay ending in synced, numbered
records, roster and presence, chat and direct messages (live or as records), evict, leave,
and pong. GET .../health answers 200 (or the "health" knob's status).

Tests steer it over plain HTTP GETs:
  /ctl/knobs?refuse=N&drop_after=N&nopong=1&nowelcome=1&join_error=CODE&health=STATUS
      refuse: refuse the next N websocket upgrades with 503 (-1: every one)
      drop_after: close each new connection after it was sent N frames (-1: never)
  /ctl/send?frame=TEXT        send TEXT as is to every open connection
  /ctl/big?bytes=N            send a chat frame of N bytes to every open connection
  /ctl/roster?n=N             send a roster of N made-up members to every open connection
  /ctl/session?label=L&start=S&end=E[&epoch=X][&team=CODE]
                              start an event session (new epoch) and announce it
  /ctl/record?frame=JSON[&team=CODE]
                              append a numbered record (seq, epoch, ts filled in) and send it
  /ctl/drop                   close every open connection without a websocket close
  /ctl/log?from=N[&type=T][&wait=MS]
                              events from index N; with type, waits up to MS for a frame of
                              that type from a client at or after N
  /ctl/state                  teams, members and tokens

With --tls-dir DIR it serves wss:// with a new self-signed certificate for "localhost" only,
written to DIR/cert.pem. It prints "PORT <n>" once listening and exits when stdin closes.
"""

import argparse
import asyncio
import datetime
import http
import json
import os
import secrets
import ssl
import string
import sys
import urllib.parse

import websockets
from websockets.exceptions import ConnectionClosed

knobs = {"refuse": 0, "drop_after": -1, "nopong": False, "nowelcome": False, "join_error": "", "health": 200}
events = []
events_changed = None  # asyncio.Condition
conns = {}  # id -> Conn
teams = {}  # code -> Team
next_conn = 0
last_team = None


def now_ts():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def new_code():
    while True:
        code = "".join(secrets.choice(string.ascii_uppercase + string.digits) for _ in range(6))
        if code not in teams:
            return code


class Team:
    def __init__(self, code, name, station):
        self.code = code
        self.name = name
        self.station = station
        self.tokens = {}  # call -> token
        self.members = {}  # call -> {"call", "nr", "name"}
        self.session = None
        self.records = []
        self.epochs = 0

    def conns(self):
        return [c for c in conns.values() if c.team is self and c.welcomed]

    def roster(self):
        online = {c.call for c in self.conns()}
        return [dict(m, online=m["call"] in online) for m in sorted(self.members.values(), key=lambda m: m["call"])]


class Conn:
    def __init__(self, cid, ws):
        self.id = cid
        self.ws = ws
        self.sent = 0
        self.drop_after = knobs["drop_after"]
        self.call = ""
        self.nr = 0
        self.name = ""
        self.team = None
        self.welcomed = False

    async def send(self, obj):
        text = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
        try:
            await self.ws.send(text)
        except ConnectionClosed:
            return
        self.sent += 1
        if self.drop_after >= 0 and self.sent >= self.drop_after:
            self.ws.transport.close()

    def ref(self):
        return {"call": self.call, "nr": self.nr}


async def log(event):
    async with events_changed:
        events.append(event)
        events_changed.notify_all()


async def broadcast(team, obj):
    for c in team.conns():
        await c.send(obj)


async def add_record(team, frame):
    team.session["seq"] += 1
    rec = dict(frame)
    rec["seq"] = team.session["seq"]
    rec["epoch"] = team.session["epoch"]
    rec.setdefault("ts", now_ts())
    team.records.append(rec)
    await broadcast(team, rec)


async def start_session(team, event, epoch=None):
    team.epochs += 1
    team.session = {"event": event, "epoch": epoch or f"e{team.epochs}-{secrets.token_hex(3)}", "seq": 0,
                    "expires": "2099-01-01T00:00:00Z"}
    team.records = []
    await broadcast(team, {"t": "session", "session": team.session})


async def welcome(conn, team, token):
    global last_team
    last_team = team
    conn.team = team
    conn.welcomed = True
    if knobs["nowelcome"]:
        return
    frame = {"t": "welcome", "team": team.name, "station": team.station, "code": team.code}
    if token:
        frame["token"] = token
    frame["members"] = team.roster()
    if team.session:
        frame["session"] = team.session
    await conn.send(frame)
    for other in team.conns():
        if other is not conn:
            await other.send({"t": "roster", "members": team.roster()})


async def error(conn, code, msg, to=None):
    frame = {"t": "error", "code": code, "msg": msg}
    if to:
        frame["to"] = to
    await conn.send(frame)


async def handle(conn, f):
    t = f.get("t")
    team = conn.team
    if t == "hello":
        conn.call, conn.nr, conn.name = f.get("call", ""), f.get("nr", 0), f.get("name", "")
    elif t == "create":
        team = Team(new_code(), f.get("team", ""), f.get("station", ""))
        teams[team.code] = team
        token = secrets.token_hex(8)
        team.tokens[conn.call] = token
        team.members[conn.call] = {"call": conn.call, "nr": conn.nr, "name": conn.name}
        await welcome(conn, team, token)
    elif t == "join":
        if knobs["join_error"]:
            await error(conn, knobs["join_error"], "refused on request")
            return
        team = teams.get(f.get("code", ""))
        if team is None:
            await error(conn, "bad-code", "no team with this code")
            return
        token = f.get("token", "")
        if token:
            if team.tokens.get(conn.call) != token:
                await error(conn, "bad-token", "token not valid")
                return
            await welcome(conn, team, "")
        else:
            token = secrets.token_hex(8)
            team.tokens[conn.call] = token
            team.members[conn.call] = {"call": conn.call, "nr": conn.nr, "name": conn.name}
            await welcome(conn, team, token)
            if team.session:
                await add_record(team, {"t": "joined", "from": conn.ref()})
    elif not conn.welcomed:
        await error(conn, "bad-payload", "hello and create or join first")
    elif t == "ping":
        if not knobs["nopong"]:
            await conn.send({"t": "pong"})
    elif t == "activate":
        event = f.get("event")
        if team.session and team.session["event"] == event:
            await error(conn, "session-active", "already running")
        else:
            await start_session(team, event)
    elif t == "sync":
        if not team.session:
            return
        after = f.get("after", 0) if f.get("epoch") == team.session["epoch"] else 0
        for rec in team.records:
            if rec["seq"] > after:
                await conn.send(rec)
        await conn.send({"t": "synced", "epoch": team.session["epoch"], "seq": team.session["seq"]})
    elif t in ("status", "qso-add", "qso-edit", "qso-delete"):
        if not team.session:
            await error(conn, "no-session", "no event session")
            return
        rec = {k: v for k, v in f.items() if k != "t"}
        rec["t"] = t
        rec["from"] = conn.ref()
        await add_record(team, rec)
    elif t == "chat":
        if team.session:
            await add_record(team, {"t": "chat", "from": conn.ref(), "text": f.get("text", "")})
        else:
            await broadcast(team, {"t": "chat", "from": conn.ref(), "text": f.get("text", ""), "ts": now_ts()})
    elif t == "dm":
        to = f.get("to", "")
        targets = [c for c in team.conns() if c.call == to]
        if not targets:
            await error(conn, "not-connected", f"{to} is not connected", to)
            return
        frame = {"t": "dm", "from": conn.ref(), "to": to, "text": f.get("text", "")}
        if team.session:
            await add_record(team, frame)
            return
        frame["ts"] = now_ts()
        for c in targets + [conn]:
            await c.send(frame)
    elif t == "evict":
        call = f.get("call", "")
        team.tokens.pop(call, None)
        team.members.pop(call, None)
        for c in team.conns():
            if c.call == call:
                await error(c, "evicted", f"removed by {conn.call}")
                c.welcomed = False
                await c.ws.close()
        await broadcast(team, {"t": "roster", "members": team.roster()})
    elif t == "leave":
        team.tokens.pop(conn.call, None)
        team.members.pop(conn.call, None)
        conn.welcomed = False
        if team.session:
            await add_record(team, {"t": "left", "from": conn.ref()})
        await broadcast(team, {"t": "roster", "members": team.roster()})
        await conn.ws.close()
    else:
        await error(conn, "bad-payload", f"unknown frame type {t!r}")


async def ws_handler(ws):
    global next_conn
    next_conn += 1
    conn = Conn(next_conn, ws)
    conns[conn.id] = conn
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(ws.path).query)
    await log({"ev": "open", "conn": conn.id, "path": ws.path, "query": {k: v[-1] for k, v in query.items()}})
    try:
        async for message in ws:
            try:
                frame = json.loads(message)
            except ValueError:
                frame = None
            await log({"ev": "recv", "conn": conn.id, "frame": frame, "text": message if frame is None else None})
            if isinstance(frame, dict):
                await handle(conn, frame)
            else:
                await error(conn, "bad-payload", "not a JSON object")
    except ConnectionClosed:
        pass
    finally:
        conns.pop(conn.id, None)
        team = conn.team
        if team and conn.welcomed:
            conn.welcomed = False
            await broadcast(team, {"t": "roster", "members": team.roster()})
        await log({"ev": "close", "conn": conn.id})


def reply(obj, status=http.HTTPStatus.OK):
    return status, [("Content-Type", "application/json")], (json.dumps(obj) + "\n").encode()


def pick_team(q):
    code = q.get("team")
    return teams.get(code) if code else last_team


async def control(path, q):
    if path == "/ctl/knobs":
        for k, v in q.items():
            if k in ("refuse", "drop_after", "health"):
                knobs[k] = int(v)
            elif k in ("nopong", "nowelcome"):
                knobs[k] = v == "1"
            elif k == "join_error":
                knobs[k] = v
        return reply(knobs)
    if path == "/ctl/send":
        for c in list(conns.values()):
            await c.send(q.get("frame", ""))
        return reply({"sent": len(conns)})
    if path == "/ctl/big":
        n = int(q.get("bytes", "0"))
        head, tail = '{"t":"chat","from":{"call":"BIG","nr":1},"text":"', '"}'
        frame = head + "x" * max(0, n - len(head) - len(tail)) + tail
        for c in list(conns.values()):
            await c.send(frame)
        return reply({"sent": len(conns), "bytes": len(frame)})
    if path == "/ctl/roster":
        members = [{"call": f"X{i}X", "nr": i, "name": "Member"} for i in range(int(q.get("n", "0")))]
        frame = json.dumps({"t": "roster", "members": members}, separators=(",", ":"))
        for c in list(conns.values()):
            await c.send(frame)
        return reply({"sent": len(conns), "bytes": len(frame)})
    if path == "/ctl/session":
        team = pick_team(q)
        if team is None:
            return reply({"error": "no team"}, http.HTTPStatus.NOT_FOUND)
        event = {"label": q.get("label", "ZAV"), "start": q.get("start", "2025-01-04T20:00:00Z"),
                 "end": q.get("end", "2025-01-04T21:00:00Z")}
        await start_session(team, event, q.get("epoch"))
        return reply(team.session)
    if path == "/ctl/record":
        team = pick_team(q)
        if team is None or team.session is None:
            return reply({"error": "no session"}, http.HTTPStatus.NOT_FOUND)
        await add_record(team, json.loads(q["frame"]))
        return reply(team.session)
    if path == "/ctl/drop":
        n = len(conns)
        for c in list(conns.values()):
            c.ws.transport.close()
        return reply({"dropped": n})
    if path == "/ctl/log":
        start = int(q.get("from", "0"))
        want = q.get("type")
        wait = int(q.get("wait", "0")) / 1000.0

        def found():
            return any(e["ev"] == "recv" and isinstance(e["frame"], dict) and e["frame"].get("t") == want
                       for e in events[start:])

        if want and wait > 0:
            async with events_changed:
                try:
                    await asyncio.wait_for(events_changed.wait_for(found), wait)
                except asyncio.TimeoutError:
                    pass
        return reply({"events": events[start:], "next": len(events)})
    if path == "/ctl/state":
        return reply({code: {"name": t.name, "station": t.station, "tokens": t.tokens,
                             "members": sorted(t.members), "session": t.session}
                      for code, t in teams.items()})
    return reply({"error": "unknown control path"}, http.HTTPStatus.NOT_FOUND)


async def process_request(path, headers):
    parts = urllib.parse.urlsplit(path)
    q = {k: v[-1] for k, v in urllib.parse.parse_qs(parts.query, keep_blank_values=True).items()}
    if parts.path.endswith("/health"):
        status = knobs["health"]
        return http.HTTPStatus(status), [("Content-Type", "text/plain")], b"ok\n" if status == 200 else b"unhealthy\n"
    if parts.path.startswith("/ctl/"):
        return await control(parts.path, q)
    if knobs["refuse"] != 0:
        if knobs["refuse"] > 0:
            knobs["refuse"] -= 1
        await log({"ev": "refused", "path": path})
        return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"refused\n"
    return None


def make_tls(directory):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(start)
            .not_valid_after(start + datetime.timedelta(days=7))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(directory, "cert.pem")
    key_path = os.path.join(directory, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    return ctx


async def main():
    global events_changed
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir")
    args = parser.parse_args()
    events_changed = asyncio.Condition()
    tls = make_tls(args.tls_dir) if args.tls_dir else None
    async with websockets.serve(ws_handler, "127.0.0.1", 0, process_request=process_request, ssl=tls,
                                compression=None, ping_interval=None, max_size=1 << 20) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        loop = asyncio.get_running_loop()
        stdin_closed = loop.create_future()

        def on_stdin():
            if not os.read(sys.stdin.fileno(), 4096) and not stdin_closed.done():
                stdin_closed.set_result(None)

        loop.add_reader(sys.stdin.fileno(), on_stdin)
        await stdin_closed


if __name__ == "__main__":
    asyncio.run(main())
