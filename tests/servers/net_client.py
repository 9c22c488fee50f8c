#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A network client of Kestrum's command server (standard library only).

  net_client.py download HOST PORT "COMMAND" OUTDIR [TRACK]
      sends "$Kestrum COMMAND", prints every message the server sends (one
      line each, line feeds as \\n), answers a TrackList with /track=TRACK
      (default 1) and writes a "$Kestrum File" into OUTDIR.
  net_client.py ask HOST PORT "COMMAND"
      sends "$Kestrum COMMAND" and prints the first answer.
  net_client.py flood HOST PORT N
      opens N connections at once; prints how many were refused.
  net_client.py garbage HOST PORT
      sends 1 MB without an end; prints "closed" when the server drops it.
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


def download(host, port, command, outdir, track="1"):
    with socket.create_connection((host, int(port)), timeout=60) as s:
        send(s, command)
        for m in messages(s):
            if m.startswith("$Kestrum File "):
                name, content = m[len("$Kestrum File "):].split("\n", 1)
                with open(os.path.join(outdir, os.path.basename(name)), "wb") as f:
                    f.write(content.encode("latin-1"))
                print("FILE " + name, flush=True)
                continue
            print(m.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
            if m.startswith("$Kestrum TrackList"):
                send(s, "/track=" + track)
    print("CLOSED", flush=True)


def ask(host, port, command):
    with socket.create_connection((host, int(port)), timeout=20) as s:
        send(s, command)
        for m in messages(s):
            print(m.replace("\r", "\\r").replace("\n", "\\n"), flush=True)
            return
        print("CLOSED", flush=True)


def flood(host, port, n):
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


def garbage(host, port):
    with socket.create_connection((host, int(port)), timeout=10) as s:
        try:
            s.sendall(b"x" * (1024 * 1024))
        except (ConnectionResetError, BrokenPipeError):
            print("closed after 0.0 s", flush=True)
            return
        wait_closed(s, 10)


def silent(host, port):
    with socket.create_connection((host, int(port)), timeout=10) as s:
        wait_closed(s, 10)


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    {"download": download, "ask": ask, "flood": flood, "garbage": garbage, "silent": silent}[mode](*args)
