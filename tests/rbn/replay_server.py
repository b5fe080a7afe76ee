#!/usr/bin/env python3
"""A stand-in for the RBN telnet service on 127.0.0.1, for tests.

It prints one JSON event per line on stdout ({"event": "listening", "port": N} first), greets
each client with a login prompt ending in ":", reads the callsign line, answers with a line
holding ">", then streams "DX de" lines from a file and/or generated ones at a set rate.
Commands on stdin, one per line: "send TEXT" (a line to every client), "sendhex HEX" (raw
bytes), "drop" (close every client), "quit".
"""
import argparse
import asyncio
import json
import random
import sys


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def corpus_lines(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for row in f:
            if row.startswith("#"):
                continue
            line = row.split("\t", 1)[0].rstrip("\n")
            if line.strip():
                out.append(line)
    return out


def generated_lines(n, seed):
    rng = random.Random(seed)
    spotters = ["W3LPL", "K1TTT", "N4ZR", "DK9IP", "VK4CT", "OH6BG"]
    freqs = [1813.5, 3530, 7055, 10120, 14050, 18080, 21050, 24910, 28050, 50090]
    out = []
    for _ in range(n):
        call = "".join(rng.choice("KWN")) + str(rng.randrange(10)) + "".join(
            rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randrange(1, 4)))
        out.append("DX de %s-#: %8.1f  %-12s CW %3d dB %2d WPM CQ      %02d%02dZ" % (
            rng.choice(spotters), rng.choice(freqs) + rng.randrange(-10, 11) / 10, call,
            rng.randrange(40), rng.randrange(12, 41), rng.randrange(24), rng.randrange(60)))
    return out


class Server:
    def __init__(self, args):
        self.args = args
        self.clients = set()
        self.lines = []
        if args.lines:
            self.lines += corpus_lines(args.lines)
        if args.generate:
            self.lines += generated_lines(args.generate, args.seed)

    async def handle(self, reader, writer):
        peer = writer.get_extra_info("peername")
        emit(event="connect", peer=str(peer[0]))
        self.clients.add(writer)
        try:
            a = self.args
            if a.junk:
                writer.write(a.junk.encode().decode("unicode_escape").encode("latin-1"))
            if a.no_prompt:
                writer.write(b"Welcome to the test server\r\n")
                await writer.drain()
                await reader.read()  # until the client gives up
                return
            writer.write(b"\r\nPlease enter your call: ")
            await writer.drain()
            call = await reader.readline()
            emit(event="login", callsign=call.decode("latin-1"))
            if a.reject:
                return
            if a.no_gt:
                writer.write(b"\r\nHello, this server never says it is ready\r\n")
                await writer.drain()
                await reader.read()
                return
            greeting = b"\r\nHello %s, this is a test RBN server.\r\n" % call.strip()
            greeting += b"%s de TEST 12-Jan-2025 1234Z dxspider >\r\n" % call.strip()
            for extra in a.after_prompt:
                greeting += extra.encode() + b"\r\n"
            writer.write(greeting)
            await writer.drain()
            echo = asyncio.ensure_future(self.echo(reader))
            sent = 0
            delay = 1.0 / a.rate if a.rate > 0 else 0
            while self.lines and (a.repeat or sent < len(self.lines)):
                writer.write(self.lines[sent % len(self.lines)].encode() + b"\r\n")
                sent += 1
                if a.drop_after and sent >= a.drop_after:
                    await writer.drain()
                    emit(event="dropped", sent=sent)
                    return
                if delay:
                    await writer.drain()
                    await asyncio.sleep(delay)
                elif sent % 100 == 0:
                    await writer.drain()
            await writer.drain()
            emit(event="streamed", sent=sent)
            await echo  # hold the link open, quiet, until the client goes
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            self.clients.discard(writer)
            writer.close()
            emit(event="closed", peer=str(peer[0]))

    async def echo(self, reader):
        try:
            while True:
                data = await reader.read(4096)
                if not data:
                    return
                emit(event="recv", data=data.decode("latin-1"))
        except ConnectionError:
            pass

    async def commands(self):
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line or line.strip() == "quit":
                loop.stop()
                return
            cmd, _, rest = line.rstrip("\n").partition(" ")
            data = None
            if cmd == "send":
                data = rest.encode() + b"\r\n"
            elif cmd == "sendhex":
                data = bytes.fromhex(rest)
            elif cmd == "drop":
                for w in list(self.clients):
                    w.transport.abort()
            if data is not None:
                for w in list(self.clients):
                    w.write(data)
                    await w.drain()
            emit(event="done", cmd=cmd)


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", help="TSV or text file whose first column holds lines to stream")
    p.add_argument("--generate", type=int, default=0, help="generated DX de lines to add")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rate", type=float, default=0, help="lines per second (0: as fast as possible)")
    p.add_argument("--repeat", action="store_true", help="stream the lines again and again")
    p.add_argument("--drop-after", type=int, default=0, help="close the link after N lines")
    p.add_argument("--junk", default="", help="text sent before the prompt (Python escapes)")
    p.add_argument("--no-prompt", action="store_true", help="never send the ':' prompt")
    p.add_argument("--no-gt", action="store_true", help="never send the line holding '>'")
    p.add_argument("--reject", action="store_true", help="close the link after the callsign")
    p.add_argument("--after-prompt", action="append", default=[],
                   help="a line sent in the same write as the '>' line")
    p.add_argument("--ipv6", action="store_true", help="also listen on ::1")
    p.add_argument("--refuse", action="store_true",
                   help="report a port on which nothing listens")
    args = p.parse_args()
    server = Server(args)
    srv = await asyncio.start_server(server.handle, "127.0.0.1", 0)
    port = srv.sockets[0].getsockname()[1]
    if args.ipv6:
        await asyncio.start_server(server.handle, "::1", port)
    if args.refuse:
        srv.close()
        await srv.wait_closed()
    emit(event="listening", port=port)
    await server.commands()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except RuntimeError:
        pass  # the loop stopped on "quit" or the end of stdin
