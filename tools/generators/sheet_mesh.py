#!/usr/bin/env python3
"""Writes the mesh-tool source of a sheet: an upright rectangle in the plane z = 0, facing +Z,
divided into a grid of squares, from a short recipe. Usage: sheet_mesh.py RECIPE.sheet.txt
OUTPUT.mesh.txt

Recipe lines ('#' starts a comment):
  name NAME                          the mesh's name (copied)
  texture NAME                       the texture the sheet shows once, whole (copied)
  sheet WIDTH HEIGHT COLUMNS ROWS    the sheet: WIDTH along X about x = 0, HEIGHT up from y = 0,
                                     COLUMNS x ROWS squares
  alpha A                            every vertex's alpha (0 to 1); without it the mesh has no
                                     vertex alpha stream
  mode MODE                          the triangle set's alpha mode (default Normal)
The vertices run row by row from the top left (row r at y = HEIGHT (1 - r / ROWS), column c at
x = WIDTH (c / COLUMNS - 1/2)), each with the normal (0, 0, 1) and the texture coordinate
(c / COLUMNS, r / ROWS) (V downwards); each square is two triangles that run counter-clockwise
seen from +Z, all in one triangle set."""
import sys


def read_recipe(path):
    recipe = {"mode": "Normal"}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key in ("name", "texture", "mode") and len(args) == 1:
                recipe[key] = args[0]
            elif key == "sheet" and len(args) == 4:
                recipe["sheet"] = (float(args[0]), float(args[1]), int(args[2]), int(args[3]))
            elif key == "alpha" and len(args) == 1 and 0.0 <= float(args[0]) <= 1.0:
                recipe["alpha"] = float(args[0])
            else:
                raise SystemExit("%s:%d: cannot use \"%s\"" % (path, number, line.strip()))
    if "sheet" not in recipe or recipe["sheet"][2] < 1 or recipe["sheet"][3] < 1:
        raise SystemExit("%s: a sheet needs a size and at least one square" % path)
    return recipe


def source(recipe):
    width, height, columns, rows = recipe["sheet"]
    out = ["# Written by tools/generators/sheet_mesh.py from its recipe."]
    if "name" in recipe:
        out.append("name " + recipe["name"])
    if "texture" in recipe:
        out.append("texture " + recipe["texture"])
    for r in range(rows + 1):
        for c in range(columns + 1):
            x = width * (c / columns - 0.5)
            y = height * (1.0 - r / rows)
            out.append("vertex %.6g %.6g 0  0 0 1  %.6g %.6g" % (x, y, c / columns, r / rows))
            if "alpha" in recipe:
                out.append("alpha %.6g" % recipe["alpha"])
    out.append("set %d %s" % (0 if "texture" in recipe else -1, recipe["mode"]))
    for r in range(rows):
        for c in range(columns):
            top_left = r * (columns + 1) + c
            bottom_left = top_left + columns + 1
            # Seen from +Z with y up: top left, bottom left, bottom right, then top left, bottom
            # right, top right run counter-clockwise.
            out.append("tri %d %d %d" % (top_left, bottom_left, bottom_left + 1))
            out.append("tri %d %d %d" % (top_left, bottom_left + 1, top_left + 1))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[2], "w") as f:
        f.write(source(read_recipe(sys.argv[1])))
