#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a long IGC file for measuring: the B records of a real flight
repeated, each repetition going on one second after the last fix of the
one before (times wrap at midnight, which the reader counts as the next
day), until the file reaches the wanted size.
    scripts/repeat-igc.py ../shared/flights/out-and-return-record.igc /tmp/big.igc 200
"""
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: repeat-igc.py FLIGHT.igc OUT.igc MEGABYTES")
    src, out, mb = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(src, "rb") as f:
        lines = f.read().splitlines()
    head = [l for l in lines if not l.startswith(b"B") and not l.startswith(b"G")]
    fixes = [l for l in lines if l.startswith(b"B") and len(l) >= 35]
    if not fixes:
        sys.exit(src + ": no B records")
    # Each fix keeps its step from the one before; the first of a
    # repetition comes one second after the last of the previous one.
    tods = [int(l[1:3]) * 3600 + int(l[3:5]) * 60 + int(l[5:7]) for l in fixes]
    steps = [1] + [max(0, (b - a) % 86400) for a, b in zip(tods, tods[1:])]
    limit = int(mb * 1_000_000)
    size, t = 0, tods[0]
    with open(out, "wb") as f:
        for l in head:
            f.write(l + b"\r\n")
        while size < limit:
            for l, step in zip(fixes, steps):
                t = (t + step) % 86400
                rec = b"B%02d%02d%02d" % (t // 3600, t // 60 % 60, t % 60) + l[7:] + b"\r\n"
                f.write(rec)
                size += len(rec)
                if size >= limit:
                    break
    print(out, size, "bytes")


if __name__ == "__main__":
    main()
