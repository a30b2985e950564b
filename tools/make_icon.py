#!/usr/bin/env python3
"""Draws the window icon (assets/icon.png): a 128 x 128 RGBA PNG.

The artwork is a rounded square in a dark blue gradient with four log lines; the third line is
a search hit in amber. Standard library only; shapes are anti-aliased by 4 x 4 supersampling.

    python3 tools/make_icon.py [output path]
"""
import os
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # per axis

TOP = (46, 78, 126)
BOTTOM = (24, 38, 64)
LINE = (232, 238, 247)
STAMP = (120, 160, 210)
HIT = (242, 169, 59)

# (x, y, width) of each log line; all are 9 high with round ends.
LINES = [(40, 33, 64, LINE), (40, 51, 48, LINE), (40, 69, 60, HIT), (40, 87, 36, LINE)]
STAMP_X = 24
LINE_HEIGHT = 9


def in_rounded_rect(px, py, x0, y0, x1, y1, radius):
    cx = min(max(px, x0 + radius), x1 - radius)
    cy = min(max(py, y0 + radius), y1 - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def shade(px, py):
    """Colour and coverage of one sample point."""
    if not in_rounded_rect(px, py, 4, 4, 124, 124, 26):
        return None
    t = (py - 4) / 120
    color = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
    for x, y, width, line_color in LINES:
        r = LINE_HEIGHT / 2
        if in_rounded_rect(px, py, x, y, x + width, y + LINE_HEIGHT, r):
            return line_color
        if in_rounded_rect(px, py, STAMP_X, y, STAMP_X + 10, y + LINE_HEIGHT, r):
            return STAMP
    return color


def render():
    rows = []
    step = 1 / SAMPLES
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(x + (sx + 0.5) * step, y + (sy + 0.5) * step)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        acc[i] += c[i]
            if covered == 0:
                row += bytes(4)
                continue
            row += bytes(round(v / covered) for v in acc)
            row.append(round(255 * covered / SAMPLES ** 2))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "assets", "icon.png")
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
