#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An FTP server for the upload tests, on 127.0.0.1 (pyftpdlib).

User "pilot" with password "s3cret word" may write below ROOT (its
"flights" folder exists, "missing" does not). Uploads of a file named
"stop-midway.bin" make the server drop both connections as the transfer begins.
Prints "PORT <n>" on its first line once it listens.
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    def ftp_STOR(self, file, mode="w"):
        if os.path.basename(file) == "stop-midway.bin":
            # Gone as the transfer begins: the client is left with data it
            # cannot deliver and no final reply, however fast the line is.
            self.respond("150 File status okay. About to open data connection.")
            self.drop_everything()
            return None
        return super().ftp_STOR(file, mode)

    def drop_everything(self):
        if self.data_channel is not None:
            self.data_channel.close()
        self.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", required=True)
    args = ap.parse_args()
    os.makedirs(os.path.join(args.root, "flights"), exist_ok=True)
    auth = DummyAuthorizer()
    auth.add_user("pilot", "s3cret word", args.root, perm="elradfmw")
    Handler.authorizer = auth
    Handler.passive_ports = None
    Handler.banner = "test server ready"
    srv = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT", srv.socket.getsockname()[1], flush=True)
    try:
        srv.serve_forever(handle_exit=True)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
