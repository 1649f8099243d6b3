#!/usr/bin/env python3
"""Draws the Quenwick application icon and writes it as a Windows .ico file.

The artwork is ours: a rounded square with a teal-to-indigo gradient carrying a white speech
ring whose tail points to the lower right. Every size is drawn from the same shapes (signed
distance functions with one-pixel anti-aliasing), as a 32-bit image with alpha. Images from
48 pixels up are stored as PNG (8-bit RGBA, compressed: Windows reads PNG icon images since
Vista), the smaller ones as uncompressed 32-bit DIBs, which every consumer of icons reads. The
output is the same bytes on every run.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 96, 128, 256)
# The smallest size stored as PNG.
PNG_FROM = 48

TOP = (0x1F, 0x8A, 0x9B)
BOTTOM = (0x3B, 0x3F, 0x9E)
RING = (0xFF, 0xFF, 0xFF)


def rounded_square(x, y, half, radius):
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def ring(x, y, radius, width):
    return abs(math.hypot(x, y) - radius) - width / 2


def tail(x, y, size):
    # The stroke across the ring that makes it a Q.
    ax, ay, bx, by = 0.09 * size, 0.09 * size, 0.28 * size, 0.28 * size
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - 0.055 * size


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def render(size):
    """Rows from top to bottom, each pixel (b, g, r, a)."""
    rows = []
    half = size / 2
    for py in range(size):
        row = []
        for px in range(size):
            x, y = px + 0.5 - half, py + 0.5 - half
            background = coverage(rounded_square(x, y, half - 0.02 * size, 0.22 * size))
            mark = coverage(min(ring(x, y, 0.24 * size, 0.11 * size), tail(x, y, size)))
            t = py / max(size - 1, 1)
            base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
            colour = [base[i] + (RING[i] - base[i]) * mark for i in range(3)]
            alpha = max(background, mark)
            r, g, b = (int(round(c)) for c in colour)
            row.append((b, g, r, int(round(alpha * 255))))
        rows.append(row)
    return rows


def dib(size, rows):
    """A BITMAPINFOHEADER image: bottom-up BGRA pixels, then the 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= PNG_FROM else dib(size, rows)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
