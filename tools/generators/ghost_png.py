#!/usr/bin/env python3
"""Draws the courtyard ghost's texture: 32 x 32 of a pale blue-white (220, 232, 250) with two dark
oval eyes and a round open mouth (60, 64, 96), opaque, written as an 8-bit RGBA PNG with the
standard library only (the ghost's see-through look comes from its mesh's vertex alpha, not from
the texture). Usage: ghost_png.py OUTPUT.png"""
import sys

from crate_png import png

SIZE = 32
PALE = (220, 232, 250, 255)
DARK = (60, 64, 96, 255)


def pixel(x, y):
    # Eyes: ovals 3 wide and 5 high about (10.5, 10) and (21.5, 10); the mouth a disc of radius
    # 3 about (16, 20). Texel centres at (x + 0.5, y + 0.5).
    px, py = x + 0.5, y + 0.5
    for ex in (10.5, 21.5):
        if ((px - ex) / 1.6) ** 2 + ((py - 10.0) / 2.6) ** 2 <= 1.0:
            return DARK
    if (px - 16.0) ** 2 + (py - 20.0) ** 2 <= 9.0:
        return DARK
    return PALE


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))
