"""Draws the application's icons: a round badge with a white bar, in colour and dimmed.

Usage: make_icons.py FOLDER   (writes icon.png and icon-dim.png, 256x256)
"""
import struct
import sys
import zlib

SIZE = 256


def png(pixels):
    """A PNG of SIZE x SIZE RGBA pixels given row by row."""
    raw = b"".join(b"\0" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def badge(colour):
    rows = []
    centre, radius = SIZE / 2, SIZE / 2 - 8
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x + 0.5 - centre, y + 0.5 - centre
            inside = dx * dx + dy * dy <= radius * radius
            # A "T": a bar across the top and a stem down the middle.
            bar = 72 <= y < 104 and 64 <= x < 192
            stem = 104 <= y < 196 and 112 <= x < 144
            if not inside:
                row += (0, 0, 0, 0)
            elif bar or stem:
                row += (255, 255, 255, 255)
            else:
                row += (*colour, 255)
        rows.append(row)
    return png(rows)


def main():
    folder = sys.argv[1]
    with open(folder + "/icon.png", "wb") as f:
        f.write(badge((52, 101, 164)))
    with open(folder + "/icon-dim.png", "wb") as f:
        f.write(badge((136, 138, 133)))


main()
