#!/usr/bin/env python3
"""Writes small uncompressed OpenEXR files whose colour lies in different channels, which both the
OpenEXR library and the Windows tool's plain reader can read: the same picture as plain R, G, B, A;
as one layer beside another channel; as grey and as luminance alone; in the first part of a
multipart file; beside a subsampled channel; and files no colour can be taken from (Z alone, a
subsampled colour channel). Usage: make-exr-fixtures.py FOLDER [WIDTH HEIGHT]"""
import os
import struct
import sys

FLOAT, HALF = 2, 1


def attribute(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value


def header(channels, width, height, part=None):
    """channels: (name, type, x sampling, y sampling), in name order."""
    chlist = b"".join(n.encode() + b"\0" + struct.pack("<i4xii", t, xs, ys) for n, t, xs, ys in channels) + b"\0"
    box = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    out = attribute("channels", "chlist", chlist)
    out += attribute("compression", "compression", b"\0")
    out += attribute("dataWindow", "box2i", box)
    out += attribute("displayWindow", "box2i", box)
    out += attribute("lineOrder", "lineOrder", b"\0")
    out += attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    out += attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0))
    out += attribute("screenWindowWidth", "float", struct.pack("<f", 1.0))
    if part is not None:
        out += attribute("chunkCount", "int", struct.pack("<i", height))
        out += attribute("name", "string", part.encode())
        out += attribute("type", "string", b"scanlineimage")
    return out + b"\0"


def lines(channels, values, width, height, part=None):
    """The scan-line blocks; values(name, x, y) gives a channel's value."""
    blocks = []
    for y in range(height):
        data = b""
        for n, t, xs, ys in channels:
            if y % ys:
                continue
            data += b"".join(struct.pack("<f" if t == FLOAT else "<e", values(n, x, y)) for x in range(0, width, xs))
        prefix = b"" if part is None else struct.pack("<i", part)
        blocks.append(prefix + struct.pack("<ii", y, len(data)) + data)
    return blocks


def image(parts, width, height):
    """parts: a list of channel lists with their value functions; more than one makes a multipart file."""
    multi = len(parts) > 1
    out = struct.pack("<II", 20000630, 2 | (0x1000 if multi else 0))
    for i, (channels, _) in enumerate(parts):
        out += header(channels, width, height, "part%d" % i if multi else None)
    if multi:
        out += b"\0"
    blocks = [lines(c, v, width, height, i if multi else None) for i, (c, v) in enumerate(parts)]
    at = len(out) + 8 * sum(len(b) for b in blocks)
    for part in blocks:
        for block in part:
            out += struct.pack("<Q", at)
            at += len(block)
    return out + b"".join(b"".join(part) for part in blocks)


def colour(x, y, c):
    """The picture: every pixel differs; alpha below 1 so a lost alpha shows."""
    return [((x * 37) % 97) / 96.0, ((y * 53) % 89) / 88.0, ((x * 13 + y * 29) % 83) / 82.0, 0.75][c]


def rgba(prefix=""):
    names = [prefix + n for n in "RGBA"]
    return lambda n, x, y: colour(x, y, names.index(n)) if n in names else 0.5


def grey(n, x, y):
    return colour(x, y, 0)


def channels(names, kind=FLOAT, sampling=None):
    sampling = sampling or {}
    return sorted((n, kind, *sampling.get(n, (1, 1))) for n in names)


def main():
    folder = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (48, 28)
    os.makedirs(folder, exist_ok=True)
    files = {
        "plain.exr": [(channels("RGBA"), rgba())],
        "layered.exr": [(channels(["beauty.R", "beauty.G", "beauty.B", "beauty.A"]) + [("depth.Z", HALF, 1, 1)],
                         rgba("beauty."))],
        "grey.exr": [(channels("RGB"), grey)],
        "y.exr": [(channels("Y"), grey)],
        "multipart.exr": [(channels("RGBA"), rgba()), (channels("Z"), grey)],
        "beside-subsampled.exr": [(channels(["R", "G", "B", "A", "mask"], sampling={"mask": (2, 2)}), rgba())],
        "z.exr": [(channels("Z"), grey)],
        "subsampled.exr": [(channels("RGB", sampling={"B": (2, 2)}), rgba())],
    }
    for name, parts in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(image(parts, width, height))


if __name__ == "__main__":
    main()
