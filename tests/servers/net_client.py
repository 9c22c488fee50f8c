#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A network client of Kestrum's command server (standard library only).

  net_client.py download HOST PORT "COMMAND" OUTDIR [TRACK]
      sends "$Kestrum COMMAND", prints every message the server sends (one
      line each, line feeds as \\n), answers a TrackList with /track=TRACK
      (default 1) and writes a "$Kestrum File" into OUTDIR.
  net_client.py download HOST PORT "COMMAND" OUTDIR TRACK [close-after=N]
                [barrier=DIR:N]
      the same; close-after closes the connection N messages after the
      TrackList was answered; barrier answers the TrackList only once N
      clients hold one (each leaves a file in DIR).
  net_client.py ask HOST PORT "COMMAND" ["COMMAND" ...]
      sends every "$Kestrum COMMAND" at once and prints one answer for each
      (CLOSED when the server closes first).
  net_client.py unanswered HOST PORT "COMMAND"
      sends the command, never answers its TrackList and prints every
      message until the server closes.
  net_client.py spam HOST PORT N
      sends "x\0" N times without reading; prints "closed" when the
      server drops it.
  net_client.py flood HOST PORT N [after=DIR:M]
      opens N connections at once (once DIR holds M files); prints how many
      were refused.
  net_client.py garbage HOST PORT [EVERY]
      sends 1 MB without an end (10 MB with a line feed every EVERY bytes);
      prints "closed" when the server drops it.
  net_client.py silent HOST PORT
      sends nothing; prints "closed" when the server drops it.
"""
import os
import socket
import sys
import time


def messages(sock):
    """Yields NUL-terminated messages until the server closes."""
    buf = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return
        buf += chunk
        while b"\0" in buf:
            msg, buf = buf.split(b"\0", 1)
            yield msg.decode("latin-1")


def send(sock, text):
    sock.sendall(b"$Kestrum " + text.encode("latin-1") + b"\0")


def show(m):
    print(m.replace("\r", "\\r").replace("\n", "\\n"), flush=True)


def wait_barrier(spec):
    folder, n = spec.rsplit(":", 1)
    open(os.path.join(folder, str(os.getpid())), "w").close()
    while len(os.listdir(folder)) < int(n):
        time.sleep(0.01)


def download(host, port, command, outdir, track="1", *options):
    opts = dict(o.split("=", 1) for o in options)
    limit = int(opts["close-after"]) if "close-after" in opts else None
    answered = False
    count = 0
    with socket.create_connection((host, int(port)), timeout=60) as s:
        send(s, command)
        for m in messages(s):
            if answered:
                count += 1
            if limit is not None and count > limit:
                print("CLOSING", flush=True)
                break
            if m.startswith("$Kestrum File "):
                name, content = m[len("$Kestrum File "):].split("\n", 1)
                with open(os.path.join(outdir, os.path.basename(name)), "wb") as f:
                    f.write(content.encode("latin-1"))
                print("FILE " + name, flush=True)
                continue
            show(m)
            if m.startswith("$Kestrum TrackList"):
                if "barrier" in opts:
                    wait_barrier(opts["barrier"])
                send(s, "/track=" + track)
                answered = True
    print("CLOSED", flush=True)


def ask(host, port, *commands):
    with socket.create_connection((host, int(port)), timeout=20) as s:
        s.sendall(b"".join(b"$Kestrum " + c.encode("latin-1") + b"\0" for c in commands))
        left = len(commands)
        for m in messages(s):
            show(m)
            left -= 1
            if left == 0:
                return
        print("CLOSED", flush=True)


def unanswered(host, port, command):
    with socket.create_connection((host, int(port)), timeout=60) as s:
        send(s, command)
        for m in messages(s):
            show(m)
    print("CLOSED", flush=True)


def spam(host, port, n):
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.sendall(b"x\0" * int(n))
        except (ConnectionResetError, BrokenPipeError):
            print("closed", flush=True)
            return
        s.settimeout(20)
        try:
            while s.recv(65536):
                pass
            print("closed", flush=True)
        except ConnectionResetError:
            print("closed", flush=True)
        except socket.timeout:
            print("still open", flush=True)


def flood(host, port, n, after=None):
    if after:
        folder, m = after.split("=", 1)[1].rsplit(":", 1)
        while len(os.listdir(folder)) < int(m):
            time.sleep(0.01)
    socks = []
    for _ in range(int(n)):
        s = socket.create_connection((host, int(port)), timeout=10)
        socks.append(s)
    refused = 0
    for s in socks:
        s.settimeout(1.0)
        try:
            data = s.recv(200)
            if b"Connection not accepted" in data:
                refused += 1
        except socket.timeout:
            pass
    for s in socks:
        s.close()
    print("refused=%d accepted=%d" % (refused, len(socks) - refused), flush=True)


def wait_closed(s, limit):
    s.settimeout(limit)
    start = time.time()
    try:
        while s.recv(65536):
            pass
        print("closed after %.1f s" % (time.time() - start), flush=True)
    except (socket.timeout, ConnectionResetError, BrokenPipeError):
        if isinstance(sys.exc_info()[1], socket.timeout):
            print("still open", flush=True)
        else:
            print("closed after %.1f s" % (time.time() - start), flush=True)


def garbage(host, port, every=None):
    if every:
        line = b"x" * (int(every) - 1) + b"\n"
        data = line * (10 * 1024 * 1024 // len(line))
    else:
        data = b"x" * (1024 * 1024)
    with socket.create_connection((host, int(port)), timeout=10) as s:
        try:
            s.sendall(data)
        except (ConnectionResetError, BrokenPipeError):
            print("closed after 0.0 s", flush=True)
            return
        wait_closed(s, 10)


def silent(host, port):
    with socket.create_connection((host, int(port)), timeout=10) as s:
        wait_closed(s, 10)


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"download": download, "ask": ask, "flood": flood, "garbage": garbage, "silent": silent,
     "unanswered": unanswered, "spam": spam}[mode](*args)
