#!/usr/bin/env python3
"""Box fonts: bitmap fonts whose glyphs are solid rectangles, written from the font file's table.

    font_resources.py box-font OUT_PREFIX.bin OUT_PAGES.txt [--pages N] [--glyphs N]

OUT_PREFIX.bin is the body of a "font" file up to the page array: the name as a member block
(int32 size counting itself, then int32 length and the bytes),
the filtered flag (one byte, '0' or '1'), the line height, the second scale and the font scale
(float32 each), then the glyph array as a member block (int32 size counting itself, int32 count,
then per glyph the page as int32 and the cell left, right, top, bottom, the width and the height
as float32). Everything little-endian.

OUT_PAGES.txt describes the texture pages, which the reader makes with the engine's texture
writer: a line "page INDEX WIDTH HEIGHT" per page, then a line "box PAGE X0 Y0 X1 Y1" per glyph
image (texels x0 <= x < x1, y0 <= y < y1 are white and opaque, every other texel transparent
black), and a line "glyph CODE PAGE LEFT RIGHT TOP BOTTOM WIDTH HEIGHT" per glyph, so the reader can
check the records without parsing the prefix.

The box font: byte b is character b; the control bytes (0 to 31 and 127) are blank (left equal to
right); glyph 0 is the missing-glyph box; letters are 10 wide, the space 5, every glyph 20 high; the
line height is 20. Glyphs of bytes below 128 are on page 0, the others on the last page. Each page
is 256 x 256 texels, a grid of 16 x 8 cells of 16 x 32 texels; a glyph's image fills the top-left
width x height texels of its cell.
"""
import struct
import sys

PAGE_SIZE = 256
CELL_W, CELL_H = 16, 32
LETTER_W, SPACE_W, HEIGHT = 10, 5, 20


def glyphs(pages, count):
    records = []
    for code in range(count):
        blank = code != 0 and (code < 32 or code == 127)
        page = 0 if code < 128 else pages - 1
        slot = code % 128
        cx, cy = (slot % 16) * CELL_W, (slot // 16) * CELL_H
        width = SPACE_W if code == 32 else LETTER_W
        left, top = cx / PAGE_SIZE, cy / PAGE_SIZE
        if blank:
            # A blank glyph: no image of its own (its cell has no width).
            records.append((page, left, left, top, top, 0.0, 0.0, None))
            continue
        right, bottom = (cx + width) / PAGE_SIZE, (cy + HEIGHT) / PAGE_SIZE
        records.append((page, left, right, top, bottom, float(width), float(HEIGHT), (cx, cy, cx + width, cy + HEIGHT)))
    return records


def f32(value):
    return struct.pack("<f", value)


def write_box_font(prefix_path, pages_path, pages, count):
    records = glyphs(pages, count)
    name = b"box"
    # The name sits in a member block (int32 size counting itself), as every String member does.
    body = struct.pack("<i", len(name) + 8) + struct.pack("<i", len(name)) + name
    body += b"1"  # filtered
    body += f32(HEIGHT) + f32(0.5) + f32(1.0)
    array = struct.pack("<i", len(records))
    for page, left, right, top, bottom, width, height, _ in records:
        array += struct.pack("<i", page) + f32(left) + f32(right) + f32(top) + f32(bottom) + f32(width) + f32(height)
    body += struct.pack("<i", len(array) + 4) + array
    with open(prefix_path, "wb") as out:
        out.write(body)
    with open(pages_path, "w") as out:
        for p in range(pages):
            out.write(f"page {p} {PAGE_SIZE} {PAGE_SIZE}\n")
        for page, _, _, _, _, _, _, box in records:
            if box is not None:
                out.write(f"box {page} {box[0]} {box[1]} {box[2]} {box[3]}\n")
        for code, (page, left, right, top, bottom, width, height, _) in enumerate(records):
            out.write(f"glyph {code} {page} {left!r} {right!r} {top!r} {bottom!r} {width!r} {height!r}\n")


def main(argv):
    if len(argv) < 4 or argv[1] != "box-font":
        sys.stderr.write(__doc__)
        return 2
    pages, count = 2, 256
    rest = argv[4:]
    while rest:
        if rest[0] == "--pages" and len(rest) > 1:
            pages = int(rest[1])
        elif rest[0] == "--glyphs" and len(rest) > 1:
            count = int(rest[1])
        else:
            sys.stderr.write(__doc__)
            return 2
        rest = rest[2:]
    write_box_font(argv[2], argv[3], max(pages, 1), count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
