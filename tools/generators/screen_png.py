#!/usr/bin/env python3
"""Draws the courtyard screen's own texture, what the screen shows before its movie's first frame:
16 x 16 of a flat dark grey (40, 40, 44), opaque, written as an 8-bit RGBA PNG with the standard
library only. Usage: screen_png.py OUTPUT.png"""
import sys

from crate_png import png

SIZE = 16
GREY = (40, 40, 44, 255)

if __name__ == "__main__":
    rows = [[GREY for _ in range(SIZE)] for _ in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
