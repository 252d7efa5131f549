#!/usr/bin/env python3
"""Draws the demo's crate texture: a 64 x 64 wooden crate face (planks with grain, a dark frame,
a diagonal brace and nail heads), opaque, written as an 8-bit RGBA PNG with the standard library
only. Usage: crate_png.py OUTPUT.png"""
import struct
import sys
import zlib

SIZE = 64


def wood(x, y, base):
    # Planks four rows of 16 pixels, each a little lighter or darker, with a grain of thin lines.
    plank = y // 16
    shade = (-10, 6, -4, 10)[plank]
    grain = 12 if (x * 3 + plank * 7 + (y % 16) * 5) % 23 == 0 else 0
    seam = -40 if y % 16 == 0 else 0
    return tuple(max(0, min(255, c + shade - grain + seam)) for c in base)


def pixel(x, y):
    light = (176, 122, 66)
    dark = (92, 58, 28)
    # The frame: six pixels round the edge.
    if x < 6 or y < 6 or x >= SIZE - 6 or y >= SIZE - 6:
        colour = wood(x, y, (140, 94, 48))
        if x in (0, SIZE - 1) or y in (0, SIZE - 1):
            colour = dark
    # The brace from bottom left to top right, seven pixels wide.
    elif abs((x + y) - (SIZE - 1)) <= 3:
        colour = wood(x, y, (150, 100, 52))
        if abs((x + y) - (SIZE - 1)) == 3:
            colour = dark
    else:
        colour = wood(x, y, light)
    # Nail heads in the frame's corners.
    for cx, cy in ((3, 3), (SIZE - 4, 3), (3, SIZE - 4), (SIZE - 4, SIZE - 4)):
        if (x - cx) ** 2 + (y - cy) ** 2 <= 2:
            colour = (70, 70, 76)
    return colour + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(sum(row, ())) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
