#!/usr/bin/env python3
"""Writes the mesh-tool source of a character's body: boxes, each bound wholly to one joint of the
body's palette, from a short recipe. Usage: body_mesh.py RECIPE.body.txt OUTPUT.mesh.txt

Recipe lines ('#' starts a comment):
  name NAME                         the mesh's name (copied)
  texture NAME                      the texture every face shows whole (copied)
  palette JOINT...                  the bone palette (copied); boxes name their joint from it
  box JOINT X0 Y0 Z0 X1 Y1 Z1       a box with these opposite corners, its faces square to the axes
  bar JOINT X0 Y0 Z0 X1 Y1 Z1 SIDE  a square bar SIDE thick from the first point to the second (a
                                    limb held at an angle)
Positions are in the skeleton's rest pose. Every box becomes six faces of four vertices (position,
outward normal, texture coordinate: the face's whole texture), each vertex bound to its joint with
weight 1, and two triangles a face that run counter-clockwise seen from outside, all in one
triangle set of the palette."""
import math
import sys


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def add(a, b):
    return [a[i] + b[i] for i in range(3)]


def scale(a, s):
    return [x * s for x in a]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def normalized(a):
    length = math.sqrt(sum(x * x for x in a))
    return [x / length for x in a]


def faces(centre, axes, half):
    """The six faces of the box with this centre, right-handed unit axes and half extents: for
    each, its outward normal and four corners counter-clockwise seen from outside."""
    out = []
    for i in range(3):
        u, v = (i + 1) % 3, (i + 2) % 3  # axes[u] x axes[v] = axes[i]
        for sign in (1.0, -1.0):
            normal = scale(axes[i], sign)
            # On the negative side the face turns round: (v, u) keeps it counter-clockwise.
            a, b = (u, v) if sign > 0 else (v, u)
            middle = add(centre, scale(normal, half[i]))
            corners = []
            for sa, sb in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                corners.append(add(middle, add(scale(axes[a], sa * half[a]), scale(axes[b], sb * half[b]))))
            out.append((normal, corners))
    return out


def box_faces(low, high):
    centre = [(low[i] + high[i]) / 2.0 for i in range(3)]
    half = [abs(high[i] - low[i]) / 2.0 for i in range(3)]
    return faces(centre, ([1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]), half)


def bar_faces(start, end, side):
    along = sub(end, start)
    length = math.sqrt(sum(x * x for x in along))
    axis = normalized(along)
    # A side axis square to the bar, level where the bar is not upright.
    other = [0.0, 1.0, 0.0] if abs(axis[1]) < 0.9 else [1.0, 0.0, 0.0]
    first = normalized(cross(axis, other))
    third = cross(first, axis)  # first x axis = third: right-handed (first, axis, third)
    centre = scale(add(start, end), 0.5)
    return faces(centre, (first, axis, third), (side / 2.0, length / 2.0, side / 2.0))


def number(value):
    text = "%.6f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def build(recipe):
    header, palette, boxes = [], [], []
    for number_, raw in enumerate(recipe.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] in ("name", "texture"):
            header.append(line)
        elif words[0] == "palette":
            palette = words[1:]
            header.append(line)
        elif words[0] in ("box", "bar"):
            if words[1] not in palette:
                raise ValueError("line %d: %s is not in the palette" % (number_, words[1]))
            values = [float(w) for w in words[2:]]
            if words[0] == "box" and len(values) == 6:
                boxes.append((palette.index(words[1]), box_faces(values[0:3], values[3:6])))
            elif words[0] == "bar" and len(values) == 7:
                boxes.append((palette.index(words[1]), bar_faces(values[0:3], values[3:6], values[6])))
            else:
                raise ValueError("line %d: wrong number of values" % number_)
        else:
            raise ValueError("line %d: unknown statement %s" % (number_, words[0]))
    lines = ["# Written by tools/generators/body_mesh.py; the recipe is the source."] + header
    triangles = []
    uv = ((0, 1), (1, 1), (1, 0), (0, 0))
    for joint, box in boxes:
        for normal, corners in box:
            first = len(triangles) // 2 * 4
            for corner, (u, v) in zip(corners, uv):
                lines.append("vertex %s  %s  %d %d" % (" ".join(number(c) for c in corner),
                                                      " ".join(number(n) for n in normal), u, v))
                lines.append("skin %d 0 0 0  1 0 0" % joint)
            triangles.append((first, first + 1, first + 2))
            triangles.append((first, first + 2, first + 3))
    lines.append("set 0 Normal 0")
    lines.extend("tri %d %d %d" % t for t in triangles)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: body_mesh.py RECIPE.body.txt OUTPUT.mesh.txt")
    with open(sys.argv[1]) as source:
        text = build(source.read())
    with open(sys.argv[2], "w") as out:
        out.write(text)
