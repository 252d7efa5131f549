#!/usr/bin/env python3
"""Writes the skinned vertex shaders of demo/effects (shader model 3.0 assembly).

A skinned vertex blends its position (and normal) over up to four bones of the palette by its
blend weights (stream 3: the first three; the fourth is what they leave of 1) and blend indices
(stream 4: four bytes fetched as a colour, so byte 0 arrives in .z; x 255.001953 gives the bytes
back). The palette is sSkinningMatrices: 18 bone matrices, four rows each, from c8 (a position is
a row vector). Shaders translated for OpenGL cannot index constants without a constant table, so
the blend is unrolled over the 18 bones: bone j takes the sum of the weights whose index is j.

    python3 tools/generators/skin_shaders.py demo/effects
"""
import sys
from pathlib import Path

BONES = 18
FIRST = 8  # first register of the palette


def shader(lit):
    # Inputs: v0 position, v1 texture coordinate, (v2 normal,) then blend weights and indices.
    weights, indices = ("v3", "v4") if lit else ("v2", "v3")
    out = []
    if lit:
        out += ["; Skinned and lit in object space: positions (stream 0) and normals (stream 2) blended over",
                "; up to four bones (weights stream 3, indices stream 4, bone rows from c8, unrolled over the",
                "; palette's 18 bones: tools/generators/skin_shaders.py writes this file); the blended",
                "; position by the world-view-projection matrix (rows c0..c3). The texture coordinate, the",
                "; blended position and the blended normal go on to lit.ps3.asm, which lights in object space;",
                "; the vertex alpha (stream 5) goes on as it is, for the pixel's alpha."]
    else:
        out += ["; Skinned positions: each vertex blended over up to four bones of the palette (weights stream",
                "; 3, indices stream 4, bone rows from c8, unrolled over the palette's 18 bones:",
                "; tools/generators/skin_shaders.py writes this file); then the world-view-projection matrix",
                "; (rows c0..c3); the texture coordinate goes through."]
    out += ["vs_3_0",
            "def c4, 255.001953, 1, 0, 0.5",
            "dcl_position v0",
            "dcl_texcoord0 v1"]
    if lit:
        out.append("dcl_normal v2")
    out += ["dcl_blendweight " + weights,
            "dcl_blendindices " + indices]
    if lit:
        out.append("dcl_texcoord1 v5")
    out += ["dcl_position o0",
            "dcl_texcoord0 o1"]
    if lit:
        out += ["dcl_texcoord1 o2", "dcl_texcoord2 o3", "dcl_texcoord3 o4"]
    out += [
        "; r4: the four weights; r7: the four indices less the bone number",
        "mov r4.xyz, " + weights + ".xyz",
        "dp3 r4.w, " + weights + ", c4.y",
        "add r4.w, c4.y, -r4.w",
        "mul r7, " + indices + ".zyxw, c4.x",
        "mov r1, c4.z",
    ]
    if lit:
        out.append("mov r5, c4.z")
    for j in range(BONES):
        row = FIRST + 4 * j
        out += [
            "; bone %d" % j,
            "abs r8, r7",
            "slt r8, r8, c4.w",
            "dp4 r9.x, r8, r4",
            "mul r2, v0.x, c%d" % row,
            "mad r2, v0.y, c%d, r2" % (row + 1),
            "mad r2, v0.z, c%d, r2" % (row + 2),
            "add r2, r2, c%d" % (row + 3),
            "mad r1, r2, r9.x, r1",
        ]
        if lit:
            out += [
                "mul r6.xyz, v2.x, c%d" % row,
                "mad r6.xyz, v2.y, c%d, r6" % (row + 1),
                "mad r6.xyz, v2.z, c%d, r6" % (row + 2),
                "mad r5.xyz, r6, r9.x, r5",
            ]
        if j + 1 < BONES:
            out.append("add r7, r7, -c4.y")
    out += ["mul r0, r1.x, c0",
            "mad r0, r1.y, c1, r0",
            "mad r0, r1.z, c2, r0",
            "add o0, r0, c3",
            "mov o1, v1"]
    if lit:
        out += ["mov o2, r1", "mov o3.xyz, r5", "mov o3.w, c4.z", "mov o4, v5"]
    return "\n".join(out) + "\n"


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else "demo/effects")
    (folder / "skin.vs3.asm").write_text(shader(False))
    (folder / "skin_lit.vs3.asm").write_text(shader(True))


if __name__ == "__main__":
    main()
