#!/usr/bin/env python3
"""Draws the program icon: the window icon (assets/icon.png, 128 x 128 RGBA PNG) and the
desktop theme icons.

The artwork is a rounded square in a dark blue gradient with four log lines; the third line is
a search hit in amber. It is drawn on a 128-unit canvas and rendered at any size; shapes are
anti-aliased by supersampling. Standard library only.

    python3 tools/make_icon.py [--size N] [--svg] [output path]
    python3 tools/make_icon.py --hicolor assets/hicolor

--hicolor writes <dir>/<N>x<N>/apps/trelvik.png for every size in HICOLOR_SIZES and
<dir>/scalable/apps/trelvik.svg, the layout of the desktop icon theme.
"""
import argparse
import os
import struct
import sys
import zlib

ART = 128  # canvas units of the artwork
DEFAULT_SIZE = 128
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)

TOP = (46, 78, 126)
BOTTOM = (24, 38, 64)
LINE = (232, 238, 247)
STAMP = (120, 160, 210)
HIT = (242, 169, 59)

# The background square and its corner radius.
BOX = (4, 4, 124, 124)
BOX_RADIUS = 26
# (x, y, width) of each log line; all are 9 high with round ends.
LINES = [(40, 33, 64, LINE), (40, 51, 48, LINE), (40, 69, 60, HIT), (40, 87, 36, LINE)]
STAMP_X = 24
STAMP_WIDTH = 10
LINE_HEIGHT = 9


def in_rounded_rect(px, py, x0, y0, x1, y1, radius):
    cx = min(max(px, x0 + radius), x1 - radius)
    cy = min(max(py, y0 + radius), y1 - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def shade(px, py):
    """Colour of one sample point in canvas units, None outside the icon."""
    if not in_rounded_rect(px, py, *BOX, BOX_RADIUS):
        return None
    t = (py - BOX[1]) / (BOX[3] - BOX[1])
    color = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
    for x, y, width, line_color in LINES:
        r = LINE_HEIGHT / 2
        if in_rounded_rect(px, py, x, y, x + width, y + LINE_HEIGHT, r):
            return line_color
        if in_rounded_rect(px, py, STAMP_X, y, STAMP_X + STAMP_WIDTH, y + LINE_HEIGHT, r):
            return STAMP
    return color


def samples_per_axis(size):
    """At least 4, and enough that samples stay at most a quarter canvas unit apart."""
    return max(4, -(-4 * ART // size))


def render(size):
    samples = samples_per_axis(size)
    step = 1 / samples
    scale = ART / size
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type: none
        for x in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shade((x + (sx + 0.5) * step) * scale, (y + (sy + 0.5) * step) * scale)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        acc[i] += c[i]
            if covered == 0:
                row += bytes(4)
                continue
            row += bytes(round(v / covered) for v in acc)
            row.append(round(255 * covered / samples ** 2))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    return data + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b"")


def hex_color(color):
    return "#%02x%02x%02x" % color


def svg():
    """The same artwork as vector shapes."""
    x0, y0, x1, y1 = BOX
    r = LINE_HEIGHT / 2
    shapes = [
        f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{BOX_RADIUS}" '
        f'fill="url(#bg)"/>'
    ]
    for x, y, width, color in LINES:
        shapes.append(f'<rect x="{STAMP_X}" y="{y}" width="{STAMP_WIDTH}" height="{LINE_HEIGHT}" '
                      f'rx="{r}" fill="{hex_color(STAMP)}"/>')
        shapes.append(f'<rect x="{x}" y="{y}" width="{width}" height="{LINE_HEIGHT}" '
                      f'rx="{r}" fill="{hex_color(color)}"/>')
    body = "\n  ".join(shapes)
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{ART}" height="{ART}" '
        f'viewBox="0 0 {ART} {ART}">\n'
        f'  <defs>\n'
        f'    <linearGradient id="bg" gradientUnits="userSpaceOnUse" x1="0" y1="{y0}" x2="0" y2="{y1}">\n'
        f'      <stop offset="0" stop-color="{hex_color(TOP)}"/>\n'
        f'      <stop offset="1" stop-color="{hex_color(BOTTOM)}"/>\n'
        f'    </linearGradient>\n'
        f'  </defs>\n'
        f'  {body}\n'
        f'</svg>\n'
    ).encode()


def write(path, data):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_hicolor(root):
    for size in HICOLOR_SIZES:
        write(os.path.join(root, f"{size}x{size}", "apps", "trelvik.png"), png(size))
    write(os.path.join(root, "scalable", "apps", "trelvik.svg"), svg())


def main():
    parser = argparse.ArgumentParser(description="Draws the Trelvik icon.")
    parser.add_argument("output", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), "..", "assets", "icon.png"))
    parser.add_argument("--size", type=int, default=DEFAULT_SIZE, help="edge in pixels of the PNG")
    parser.add_argument("--svg", action="store_true", help="write the vector form instead of a PNG")
    parser.add_argument("--hicolor", metavar="DIR", help="write every theme size under DIR")
    args = parser.parse_args()
    if args.size < 1 or args.size > 4096:
        parser.error(f"--size must be between 1 and 4096, not {args.size}")
    if args.hicolor:
        write_hicolor(args.hicolor)
        return 0
    write(args.output, svg() if args.svg else png(args.size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
