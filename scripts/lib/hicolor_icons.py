"""Writes the icon theme's sizes of an application icon, scaled down from the bundle's own.

Usage: hicolor_icons.py ICON_PNG SHARE_DIR NAME
  writes SHARE_DIR/icons/hicolor/NxN/apps/NAME.png for each size up to the icon's own
  (an 8-bit RGBA PNG, as make_icons.py draws it)
"""
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def read_png(path):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA, non-interlaced PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("hicolor_icons.py: not a PNG: " + path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit("hicolor_icons.py: only 8-bit RGBA PNGs without interlacing: " + path)
    raw, stride, rows = zlib.decompress(idat), width * 4, []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row)
        previous = row
    return width, height, rows


def write_png(path, size, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def scale(width, rows, size):
    """The square icon `rows` averaged down to size x size, colours weighted by their alpha."""
    out = []
    for y in range(size):
        y0, y1 = y * width // size, max((y + 1) * width // size, y * width // size + 1)
        row = bytearray()
        for x in range(size):
            x0, x1 = x * width // size, max((x + 1) * width // size, x * width // size + 1)
            r = g = b = a = 0
            for sy in range(y0, y1):
                line = rows[sy]
                for sx in range(x0, x1):
                    alpha = line[sx * 4 + 3]
                    r += line[sx * 4] * alpha
                    g += line[sx * 4 + 1] * alpha
                    b += line[sx * 4 + 2] * alpha
                    a += alpha
            count = (y1 - y0) * (x1 - x0)
            if a == 0:
                row += bytes(4)
            else:
                row += bytes((r // a, g // a, b // a, (a + count // 2) // count))
        out.append(row)
    return out


def main():
    icon, share, name = sys.argv[1:4]
    width, height, rows = read_png(icon)
    if width != height:
        sys.exit("hicolor_icons.py: the icon is not square: " + icon)
    for size in SIZES:
        if size > width:
            continue
        folder = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, name + ".png"), size,
                  rows if size == width else scale(width, rows, size))


main()
