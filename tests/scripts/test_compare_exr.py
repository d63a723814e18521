#!/usr/bin/env python3
"""scripts/compare-exr.py on small frames written here: equal frames pass, and any changed bit
fails with the first differing pixel and channel, a NaN or a -0 as much as any other value."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "compare-exr.py")
WIDTH, HEIGHT = 3, 2


def attribute(name, kind, data):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(data)) + data


def write_exr(path, planes, pixel_type):
    """An uncompressed scan-line file; `planes` maps channel names to row-major values."""
    names = sorted(planes)
    channels = b"".join(n.encode() + b"\0" + struct.pack("<iB3xii", pixel_type, 0, 1, 1) for n in names) + b"\0"
    window = struct.pack("<4i", 0, 0, WIDTH - 1, HEIGHT - 1)
    header = (struct.pack("<ii", 20000630, 2) + attribute("channels", "chlist", channels) +
              attribute("compression", "compression", b"\0") + attribute("dataWindow", "box2i", window) +
              attribute("displayWindow", "box2i", window) + attribute("lineOrder", "lineOrder", b"\0") +
              attribute("pixelAspectRatio", "float", struct.pack("<f", 1)) +
              attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) +
              attribute("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0")
    fmt = "<%d%s" % (WIDTH, "f" if pixel_type == 2 else "e")
    blocks = []
    for y in range(HEIGHT):
        line = b"".join(struct.pack(fmt, *planes[n][y * WIDTH:(y + 1) * WIDTH]) for n in names)
        blocks.append(struct.pack("<ii", y, len(line)) + line)
    offsets, at = [], len(header) + 8 * HEIGHT
    for block in blocks:
        offsets.append(at)
        at += len(block)
    with open(path, "wb") as f:
        f.write(header + struct.pack("<%dQ" % HEIGHT, *offsets) + b"".join(blocks))


def frame():
    return {c: [0.25 * i + k for i in range(WIDTH * HEIGHT)] for k, c in enumerate("ABGR")}


class CompareExr(unittest.TestCase):
    def compare(self, first, second, pixel_type=2):
        with tempfile.TemporaryDirectory() as tmp:
            for name, frames in (("first", first), ("second", second)):
                os.mkdir(os.path.join(tmp, name))
                for i, planes in enumerate(frames):
                    write_exr(os.path.join(tmp, name, "frame_%d.exr" % i), planes, pixel_type)
            run = subprocess.run([sys.executable, SCRIPT, os.path.join(tmp, "first"), os.path.join(tmp, "second")],
                                 capture_output=True, text=True)
        return run.returncode, run.stdout.strip()

    def test_equal_frames_pass_bit_for_bit(self):
        for pixel_type in (1, 2):
            with self.subTest(pixel_type=pixel_type):
                nan = frame()
                nan["G"][4] = math.nan
                self.assertEqual(self.compare([frame(), nan], [frame(), nan], pixel_type),
                                 (0, "compare-exr: 2 frames equal bit for bit"))

    def test_one_changed_value_fails_naming_its_pixel_and_channel(self):
        # Pixel 4 of a 3 x 2 frame is (1, 1). G holds 2 + 0.25 * 4 = 3 there.
        next_float = struct.unpack("<f", struct.pack("<I", 0x40400001))[0]
        cases = [
            ("a NaN", 2, "G", math.nan, "3.0 (0x40400000) / nan (0x7fc00000)"),
            ("a -0", 2, "A", -0.0, "0.0 (0x00000000) / -0.0 (0x80000000)"),
            ("a NaN in half", 1, "G", math.nan, "3.0 (0x4200) / nan (0x7e00)"),
            ("a -0 in half", 1, "A", -0.0, "0.0 (0x0000) / -0.0 (0x8000)"),
            ("the next float", 2, "G", next_float, "3.0 (0x40400000) / %r (0x40400001)" % next_float),
        ]
        for what, pixel_type, channel, changed, values in cases:
            with self.subTest(what):
                base = frame()
                if channel == "A":
                    base["A"][4] = 0.0
                other = {c: list(v) for c, v in base.items()}
                other[channel][4] = changed
                code, text = self.compare([frame(), base], [frame(), other], pixel_type)
                self.assertEqual(code, 1)
                self.assertEqual(text, "compare-exr: frame_1.exr differs first at pixel (1, 1), channel %s: %s" %
                                 (channel, values))

    def test_the_first_difference_in_scan_line_order_is_reported(self):
        other = frame()
        other["A"][5] = 9.0
        other["R"][2] = 9.0
        other["G"][2] = 9.0
        code, text = self.compare([frame()], [other])
        self.assertEqual((code, text), (1, "compare-exr: frame_0.exr differs first at pixel (2, 0), channel G: "
                                           "2.5 (0x40200000) / 9.0 (0x41100000)"))

    def test_missing_frames_fail(self):
        code, text = self.compare([frame(), frame()], [frame()])
        self.assertEqual(code, 1)
        self.assertIn("the folders hold different frames", text)


if __name__ == "__main__":
    unittest.main()
