#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small IGC validation service for the tests, on 127.0.0.1.

The first path segment chooses the answer, so one server plays every case:
  /passed/...   checks the multipart form and answers PASSED / IGC_PASSED
  /failed/...   {"result":"FAILED","status":"IGC_FAILED"}
  /error500/... HTTP 500
  /garbage/...  a reply that is not a JSON object
  /empty/...    an empty reply
  /slow/...     answers after 20 s (longer than the client waits in tests)
  /huge/...     streams 100 MB
Prints "PORT <n>" on its first line once it listens.
"""
import argparse
import http.server
import json
import socketserver
import sys
import time

BOUNDARY = b"BoundaryForKestrumOnlineIgcValidation"


def form_ok(headers, body):
    ctype = headers.get("Content-Type", "")
    if ctype != "multipart/form-data; boundary=" + BOUNDARY.decode():
        return False
    head = b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"igcfile\"; filename=\""
    if not body.startswith(head) or not body.endswith(b"\r\n--" + BOUNDARY + b"--\r\n"):
        return False
    rest = body[len(head):]
    name_end = rest.find(b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    if name_end <= 0:
        return False
    content = rest[name_end + len(b"\"\r\nContent-Type: application/octet-stream\r\n\r\n"):-len(b"\r\n--" + BOUNDARY + b"--\r\n")]
    return content.startswith(b"A")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, ctype="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        case = self.path.strip("/").split("/")[0]
        if case == "passed":
            if form_ok(self.headers, body):
                self.reply(200, json.dumps({"result": "PASSED", "status": "IGC_PASSED", "msg": "ok", "n": [1, {"a": None}]}).encode())
            else:
                self.reply(200, json.dumps({"result": "FAILED", "status": "BAD_FORM"}).encode())
        elif case == "failed":
            self.reply(200, b'{"result":"FAILED","status":"IGC_FAILED"}')
        elif case == "error500":
            self.reply(500, b"Internal Server Error", "text/plain")
        elif case == "garbage":
            self.reply(200, b"<html>not an answer</html>", "text/html")
        elif case == "empty":
            self.reply(200, b"")
        elif case == "slow":
            time.sleep(20)
            self.reply(200, b'{"result":"PASSED","status":"IGC_PASSED"}')
        elif case == "huge":
            total = 100 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(total))
            self.end_headers()
            chunk = b" " * 65536
            try:
                for _ in range(total // len(chunk)):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.reply(404, b"no such case", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    srv = Server(("127.0.0.1", args.port), Handler)
    print("PORT", srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
