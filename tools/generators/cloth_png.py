#!/usr/bin/env python3
"""Draws a cloth for the demo's characters: 64 x 64, a woven cloth of one colour (a two-pixel
twill of the colour and a shade a tenth darker) inside a hem of 3 pixels a quarter darker, so each
face of a body's boxes shows its edges; opaque, written as an 8-bit RGBA PNG with the standard
library only. Usage: cloth_png.py R G B OUTPUT.png (the cloth's colour, 0 to 255 each)"""
import sys

from crate_png import png

SIZE = 64
HEM = 3


def pixel(x, y, colour):
    if x < HEM or y < HEM or x >= SIZE - HEM or y >= SIZE - HEM:
        factor = 0.75
    elif ((x + y) // 2) % 2 == 0:
        factor = 0.9
    else:
        factor = 1.0
    return tuple(int(round(c * factor)) for c in colour) + (255,)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: cloth_png.py R G B OUTPUT.png")
    colour = tuple(int(v) for v in sys.argv[1:4])
    rows = [[pixel(x, y, colour) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[4], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
