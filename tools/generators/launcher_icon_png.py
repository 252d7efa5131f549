#!/usr/bin/env python3
"""Draws the demo launcher's window icon: 32 x 32, a gold disc (radius 13 around the centre) on a
transparent ground with a dark-blue "play" triangle inside, written as an 8-bit RGBA PNG with the
standard library only. Usage: launcher_icon_png.py OUTPUT.png"""
import sys

from crate_png import png

SIZE = 32


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2.0
    if (x - cx) ** 2 + (y - cy) ** 2 > 13.0 ** 2:
        return (0, 0, 0, 0)
    # The triangle: from x 11 to 22, narrowing to its tip at the centre line.
    if 11 <= x <= 22 and abs(y - cy) <= (22 - x) * 0.5:
        return (20, 30, 90, 255)
    return (230, 180, 40, 255)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: launcher_icon_png.py OUTPUT.png")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
