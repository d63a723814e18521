#!/usr/bin/env python3
"""Compares the frames of two folders of OpenEXR files (scan-line files, float, half or uint
channels, without compression or with ZIP/ZIPS) bit for bit: a NaN or a -0 counts as a difference
like any other value. Exits 1, naming the first differing pixel and channel, unless every frame is
in both folders and equal."""
import argparse
import os
import struct
import sys
import zlib

LINES_PER_BLOCK = {0: 1, 2: 1, 3: 16}
# Pixel types: 0 uint, 1 half, 2 float. Each value is kept as its bit pattern.
BITS = {0: ("I", "I", 4), 1: ("H", "e", 2), 2: ("I", "f", 4)}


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
        expected = sum(width * BITS[t][2] for _, t in channels) * lines
        if compression and size < expected:
            raw = unzip(raw)
        pos = 0
        for _ in range(lines):
            for n, t in channels:
                planes[n].extend(struct.unpack_from("<%d%s" % (width, BITS[t][0]), raw, pos))
                pos += BITS[t][2] * width
    return (x0, y0, width, height), dict(channels), planes


def unzip(raw):
    t = bytearray(zlib.decompress(raw))
    for i in range(1, len(t)):
        t[i] = (t[i - 1] + t[i] - 128) & 0xFF
    half = (len(t) + 1) // 2
    out = bytearray(len(t))
    out[0::2] = t[:half]
    out[1::2] = t[half:]
    return bytes(out)


def value(bits, pixel_type):
    code, fmt, size = BITS[pixel_type]
    return "%r (0x%0*x)" % (struct.unpack("<" + fmt, struct.pack("<" + code, bits))[0], 2 * size, bits)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("first")
    parser.add_argument("second")
    args = parser.parse_args()
    names = sorted(n for n in os.listdir(args.first) if n.endswith(".exr"))
    other = sorted(n for n in os.listdir(args.second) if n.endswith(".exr"))
    if not names or names != other:
        print("compare-exr: the folders hold different frames: %s / %s" % (names, other))
        return 1
    for n in names:
        (window, types, a), (other_window, other_types, b) = (read_exr(os.path.join(d, n))
                                                              for d in (args.first, args.second))
        if window != other_window or types != other_types:
            print("compare-exr: %s differs in size or channels" % n)
            return 1
        # The first pixel in scan-line order, then the first of its channels, that differs.
        first = None
        for c in sorted(a):
            at = next((i for i, (x, y) in enumerate(zip(a[c], b[c])) if x != y), None)
            if at is not None and (first is None or at < first[0]):
                first = (at, c)
        if first is not None:
            at, c = first
            x0, y0, width, _ = window
            print("compare-exr: %s differs first at pixel (%d, %d), channel %s: %s / %s" %
                  (n, x0 + at % width, y0 + at // width, c, value(a[c][at], types[c]), value(b[c][at], types[c])))
            return 1
    print("compare-exr: %d frames equal bit for bit" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
