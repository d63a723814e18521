#!/usr/bin/env python3
"""Compares the float frames of two folders of OpenEXR files (scan-line files, float or half
channels, without compression or with ZIP/ZIPS), frame by frame and channel by channel.
Prints the largest difference; exits 1 unless every frame is in both folders and equal within
--tolerance (default 0: bit for bit)."""
import argparse
import os
import struct
import sys
import zlib

LINES_PER_BLOCK = {0: 1, 2: 1, 3: 16}


def read_exr(path):
    with open(path, "rb") as f:
        data = f.read()
    if struct.unpack_from("<I", data, 0)[0] != 20000630:
        raise ValueError("%s: not an OpenEXR file" % path)
    at = 8
    header = {}

    def name():
        nonlocal at
        end = data.index(b"\0", at)
        s = data[at:end].decode("ascii")
        at = end + 1
        return s

    while True:
        attr = name()
        if not attr:
            break
        name()
        size = struct.unpack_from("<i", data, at)[0]
        header[attr] = data[at + 4:at + 4 + size]
        at += 4 + size
    channels = []
    c = header["channels"]
    i = 0
    while c[i] != 0:
        end = c.index(b"\0", i)
        channels.append((c[i:end].decode("ascii"), struct.unpack_from("<i", c, end + 1)[0]))
        i = end + 17
    compression = header["compression"][0]
    if compression not in LINES_PER_BLOCK:
        raise ValueError("%s: compression %d is not read here" % (path, compression))
    x0, y0, x1, y1 = struct.unpack("<4i", header["dataWindow"])
    width, height = x1 - x0 + 1, y1 - y0 + 1
    per_block = LINES_PER_BLOCK[compression]
    blocks = (height + per_block - 1) // per_block
    offsets = struct.unpack_from("<%dQ" % blocks, data, at)
    planes = {n: [] for n, _ in channels}
    for offset in offsets:
        y, size = struct.unpack_from("<ii", data, offset)
        raw = data[offset + 8:offset + 8 + size]
        lines = min(per_block, y1 - y + 1)
        expected = sum(width * (4 if t == 2 else 2) for _, t in channels) * lines
        if compression and size < expected:
            raw = unzip(raw)
        pos = 0
        for _ in range(lines):
            for n, t in channels:
                fmt, step = ("<%df" % width, 4) if t == 2 else ("<%de" % width, 2)
                planes[n].extend(struct.unpack_from(fmt, raw, pos))
                pos += step * width
    return width, height, planes


def unzip(raw):
    t = bytearray(zlib.decompress(raw))
    for i in range(1, len(t)):
        t[i] = (t[i - 1] + t[i] - 128) & 0xFF
    half = (len(t) + 1) // 2
    out = bytearray(len(t))
    out[0::2] = t[:half]
    out[1::2] = t[half:]
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--tolerance", type=float, default=0.0)
    args = parser.parse_args()
    names = sorted(n for n in os.listdir(args.first) if n.endswith(".exr"))
    other = sorted(n for n in os.listdir(args.second) if n.endswith(".exr"))
    if not names or names != other:
        print("compare-exr: the folders hold different frames: %s / %s" % (names, other))
        return 1
    worst = 0.0
    for n in names:
        a, b = read_exr(os.path.join(args.first, n)), read_exr(os.path.join(args.second, n))
        if a[:2] != b[:2] or sorted(a[2]) != sorted(b[2]):
            print("compare-exr: %s differs in size or channels" % n)
            return 1
        for c in a[2]:
            diff = max(abs(x - y) for x, y in zip(a[2][c], b[2][c]))
            worst = max(worst, diff)
    print("compare-exr: %d frames, largest difference %g" % (len(names), worst))
    return 0 if worst <= args.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
