#!/usr/bin/env python3
"""Two textures' pixel grids and what the texture script functions answer on them, worked out
independently with NumPy from the rules of the pixel copy a texture keeps for scripts.

The rules followed:
  a grid        W x H pixels, row by row, each a 32-bit word 0xAARRGGBB
  reading       the pixel at column trunc(W u), row trunc(H v) (32-bit float products); a
                position outside the grid reads 0; the colour is (R, G, B, A) / 255
  overlap       for every pixel (column j, row i) of grid B, grid A's pixel at column
                trunc(offset.x + j scale) and row trunc(offset.y) + trunc(i scale) (32-bit float
                arithmetic), when inside A, counts when both alpha bytes are not 0

Output (one file, "texture_cases.txt"):
  grid NAME W H WORD...          (the words in hex, row by row)
  pixel NAME U V R G B A          (the bytes read at (u, v))
  overlap A B OX OY SCALE COUNT
"""
import os
import sys

import numpy as np


def make_grid(width, height, seed):
    """A grid whose alpha is 0 on a pattern of holes and varied elsewhere."""
    y, x = np.mgrid[0:height, 0:width]
    alpha = ((x * 37 + y * 91 + seed * 13) % 251).astype(np.uint32)
    alpha[(x * 3 + y * 5 + seed) % 4 == 0] = 0
    red = ((x * 29 + seed * 7) % 256).astype(np.uint32)
    green = ((y * 53 + seed * 11) % 256).astype(np.uint32)
    blue = ((x * y * 17 + seed) % 256).astype(np.uint32)
    return (alpha << 24) | (red << 16) | (green << 8) | blue


def trunc(value):
    return int(np.trunc(np.float64(value)))


def read_pixel(grid, u, v):
    height, width = grid.shape
    x = trunc(np.float32(width) * np.float32(u))
    y = trunc(np.float32(height) * np.float32(v))
    if x < 0 or y < 0 or x >= width or y >= height:
        return 0
    return int(grid[y, x])


def count_overlap(a, b, offset, scale):
    a_height, a_width = a.shape
    b_height, b_width = b.shape
    ox, oy, s = np.float32(offset[0]), np.float32(offset[1]), np.float32(scale)
    count = 0
    row_offset = trunc(oy)
    for i in range(b_height):
        y = trunc(np.float32(i) * s) + row_offset
        if y < 0 or y >= a_height:
            continue
        for j in range(b_width):
            x = trunc(np.float32(ox + np.float32(j) * s))
            if x < 0 or x >= a_width:
                continue
            if (int(a[y, x]) >> 24) != 0 and (int(b[i, j]) >> 24) != 0:
                count += 1
    return count


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: texture_grids.py OUTPUT_FOLDER")
    grids = {"big": make_grid(8, 6, 1), "small": make_grid(5, 3, 2)}
    pixels = [("big", 0.0, 0.0), ("big", 0.3, 0.5), ("big", 0.99, 0.99), ("big", 0.51, 0.2),
              ("big", 1.0, 0.5), ("big", 0.5, 1.0), ("big", -0.2, 0.0), ("small", 0.7, 0.4)]
    overlaps = [("big", "small", (0.0, 0.0), 1.0), ("big", "small", (2.0, 1.0), 1.0),
                ("big", "small", (2.5, 1.75), 1.5), ("big", "small", (-1.0, 0.0), 0.5),
                ("big", "small", (6.0, 4.0), 2.0), ("big", "small", (20.0, 0.0), 1.0),
                ("small", "big", (0.0, 0.0), 0.5), ("big", "big", (0.0, 0.0), 1.0)]
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(os.path.join(sys.argv[1], "texture_cases.txt"), "w") as f:
        for name, grid in grids.items():
            words = " ".join("%08X" % int(w) for w in grid.flatten())
            f.write("grid %s %d %d %s\n" % (name, grid.shape[1], grid.shape[0], words))
        for name, u, v in pixels:
            word = read_pixel(grids[name], u, v)
            f.write("pixel %s %r %r %d %d %d %d\n" % (name, u, v, (word >> 16) & 255, (word >> 8) & 255,
                                                       word & 255, (word >> 24) & 255))
        for a, b, offset, scale in overlaps:
            count = count_overlap(grids[a], grids[b], offset, scale)
            f.write("overlap %s %s %r %r %r %d\n" % (a, b, offset[0], offset[1], scale, count))


if __name__ == "__main__":
    main()
