#!/usr/bin/env python3
"""The effect's logo: a 250 x 80 RGBA picture drawn here and written as a PNG.

    logo.py --out orvane_logo.png     draw the picture and write it
    logo.py --check orvane_logo.png   fail unless the file holds what this script draws

The picture: a dark rounded panel, a trail of blocks that fade and drift apart into red and blue
(the effect's look), and the name with the maker below it in a block letter face. Only the
standard library is used (zlib and struct write the PNG). The check compares the decoded pixel
rows and every other chunk, so another zlib build does not make it fail.
"""
import argparse
import struct
import sys
import zlib

WIDTH, HEIGHT = 250, 80

# 5 x 7 block letters, one string per row ('#' is ink).
GLYPHS = {
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
}


class Canvas:
    """Straight-alpha RGBA floats in 0..1, composited with 'over'."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, rgb, alpha):
        if alpha <= 0.0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        dst = self.px[y * self.width + x]
        out_a = alpha + dst[3] * (1.0 - alpha)
        for c in range(3):
            dst[c] = (rgb[c] * alpha + dst[c] * dst[3] * (1.0 - alpha)) / out_a
        dst[3] = out_a

    def rect(self, x0, y0, x1, y1, rgb, alpha=1.0):
        """A filled rectangle with exact coverage at fractional edges."""
        for y in range(max(0, int(y0)), min(self.height, int(y1) + 1)):
            cy = min(y1, y + 1) - max(y0, y)
            if cy <= 0:
                continue
            for x in range(max(0, int(x0)), min(self.width, int(x1) + 1)):
                cx = min(x1, x + 1) - max(x0, x)
                if cx > 0:
                    self.blend(x, y, rgb, alpha * cx * cy)

    def rounded_panel(self, radius, top, bottom, edge):
        """The whole canvas as a rounded panel with a vertical gradient and a thin lighter edge."""
        samples = 4
        for y in range(self.height):
            t = y / (self.height - 1)
            rgb = [top[c] + (bottom[c] - top[c]) * t for c in range(3)]
            for x in range(self.width):
                inside = rim = 0
                for sy in range(samples):
                    for sx in range(samples):
                        px = x + (sx + 0.5) / samples
                        py = y + (sy + 0.5) / samples
                        d = corner_distance(px, py, self.width, self.height, radius)
                        if d <= radius:
                            inside += 1
                            if d > radius - 1.0:
                                rim += 1
                if inside:
                    self.blend(x, y, rgb, inside / samples ** 2)
                    if rim:
                        self.blend(x, y, edge, 0.55 * rim / inside)


def corner_distance(px, py, width, height, radius):
    """Distance used for a rounded rectangle: inside when at most `radius`."""
    cx = min(max(px, radius), width - radius)
    cy = min(max(py, radius), height - radius)
    dx, dy = px - cx, py - cy
    if dx == 0 and dy == 0:
        # Away from the corners the rim is the band along the straight edges.
        return radius - min(px, py, width - px, height - py)
    return (dx * dx + dy * dy) ** 0.5


def text(canvas, string, x, y, cell, rgb, alpha=1.0, gap=1):
    for ch in string:
        rows = GLYPHS[ch]
        for r, row in enumerate(rows):
            for c, ink in enumerate(row):
                if ink == "#":
                    canvas.rect(x + c * cell, y + r * cell, x + (c + 1) * cell, y + (r + 1) * cell, rgb, alpha)
        x += (5 + gap) * cell


def text_width(string, cell, gap=1):
    return (len(string) * (5 + gap) - gap) * cell


def draw():
    cv = Canvas(WIDTH, HEIGHT)
    cv.rounded_panel(radius=12, top=(0.11, 0.12, 0.17), bottom=(0.06, 0.07, 0.10), edge=(0.30, 0.33, 0.44))

    # The trail: blocks from old (small, faint, split into red and blue) to new (solid).
    steps = 7
    for i in range(steps):
        k = i / (steps - 1)               # 0 oldest .. 1 newest
        size = 9 + 13 * k
        x = 10 + 9.5 * i
        y = 38 - size / 2 + 14 * (1 - k) * (1 - k)
        split = 4.0 * (1 - k)
        fade = 0.22 + 0.78 * k
        cv.rect(x - split, y, x - split + size, y + size, (1.0, 0.22, 0.30), 0.55 * fade)
        cv.rect(x + split, y, x + split + size, y + size, (0.20, 0.45, 1.0), 0.55 * fade)
        cv.rect(x, y, x + size, y + size, (0.93, 0.95, 1.0), fade)

    # The name with a slight chromatic offset, and the maker.
    name, cell = "ORVANE", 4
    nx = 96 + (140 - text_width(name, cell)) / 2
    text(cv, name, nx - 1.5, 14, cell, (1.0, 0.22, 0.30), 0.8)
    text(cv, name, nx + 1.5, 14, cell, (0.20, 0.45, 1.0), 0.8)
    text(cv, name, nx, 14, cell, (0.96, 0.97, 1.0))
    maker, small = "QUILLMERE", 1.5
    text(cv, maker, 96 + (140 - text_width(maker, small, 2)) / 2, 55, small, (0.62, 0.66, 0.78), 1.0, gap=2)
    cv.rect(nx, 48.5, nx + text_width(name, cell), 49.5, (0.30, 0.33, 0.44))
    return cv


def to_bytes(value):
    return max(0, min(255, int(round(value * 255.0))))


def scanlines(cv):
    """The PNG's uncompressed image data: filter byte 0 before each row of RGBA bytes."""
    out = bytearray()
    for y in range(cv.height):
        out.append(0)
        for x in range(cv.width):
            r, g, b, a = cv.px[y * cv.width + x]
            if a <= 0.0:
                out += b"\0\0\0\0"
            else:
                out += bytes((to_bytes(r), to_bytes(g), to_bytes(b), to_bytes(a)))
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


XMP = (
    '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
    '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Orvane</rdf:li></rdf:Alt></dc:title>'
    '<dc:creator><rdf:Seq><rdf:li>Quillmere</rdf:li></rdf:Seq></dc:creator>'
    "</rdf:Description></rdf:RDF></x:xmpmeta>"
    '<?xpacket end="w"?>'
)


def ancillary_chunks():
    """Gamma, chromaticities (sRGB primaries), Exif, physical size (72 dpi) and XMP."""
    gama = struct.pack(">I", 45455)
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    # A little-endian TIFF header and one IFD holding the image width and length.
    exif = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 2)
    exif += struct.pack("<HHII", 0x0100, 4, 1, WIDTH) + struct.pack("<HHII", 0x0101, 4, 1, HEIGHT)
    exif += struct.pack("<I", 0)
    phys = struct.pack(">IIB", 2835, 2835, 1)
    itxt = b"XML:com.adobe.xmp\0" + b"\0\0" + b"\0" + b"\0" + XMP.encode("utf-8")
    return [(b"gAMA", gama), (b"cHRM", chrm), (b"eXIf", exif), (b"pHYs", phys), (b"iTXt", itxt)]


def png_bytes(raw):
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)   # 8 bits, RGBA, not interlaced
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for kind, data in ancillary_chunks():
        out += chunk(kind, data)
    out += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    return out


def read_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        chunks.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def comparable(data):
    """Every chunk but IDAT as stored, and the image data decompressed."""
    chunks = read_chunks(data)
    others = [c for c in chunks if c[0] != b"IDAT"]
    pixels = zlib.decompress(b"".join(d for k, d in chunks if k == b"IDAT"))
    return others, pixels


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", help="write the PNG here")
    parser.add_argument("--check", help="fail unless this PNG holds the current picture")
    args = parser.parse_args()
    if not (args.out or args.check):
        parser.error("nothing to do")
    data = png_bytes(scanlines(draw()))
    if args.check:
        with open(args.check, "rb") as f:
            stored = f.read()
        try:
            same = comparable(stored) == comparable(data)
        except (ValueError, zlib.error, struct.error):
            same = False
        if not same:
            print("%s is out of date: run src/Resources/logo.py --out %s" % (args.check, args.check))
            return 1
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
