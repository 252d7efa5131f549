#!/usr/bin/env python3
"""Draws the demo's banner cloth: 64 x 64, four upright bands of 16 pixels across its width (U),
red, green, blue and yellow from left to right, with a dark hem of 4 pixels along the top and the
bottom; opaque, written as an 8-bit RGBA PNG with the standard library only. A scrolling U offset
of a quarter moves the picture by exactly one band. Usage: banner_png.py OUTPUT.png"""
import sys

from crate_png import png

SIZE = 64
BAND = 16
BANDS = ((210, 40, 40), (40, 170, 60), (40, 60, 200), (220, 200, 40))
HEM = (48, 36, 30)


def pixel(x, y):
    if y < 4 or y >= SIZE - 4:
        return HEM + (255,)
    return BANDS[x // BAND] + (255,)


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
