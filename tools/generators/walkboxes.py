#!/usr/bin/env python3
"""Walk-box ("wbox") bodies written independently from the stored layout's tables and the build
rules of the walk boxes, from meshes described in text.

A body is the bytes after a stream's magic and class table (demo-pack and the tests put the
envelope around it). Blocks carry their size words (counting themselves). The body, in order:
  block: mName (int32 length, characters)
  block: mTris: int32 count; per triangle mFlags, mNormal, mQuadBuddy (int32), mMaxRadius
         (float), block: mVerts (3 int32), block: mEdgeInfo (3 edges of mV1, mV2, mEdgeDest,
         mEdgeDestEdge, mEdgeDir as int32 and mMaxRadius as float), block: mVertOffsets
         (3 int32), block: mVertScales (3 floats)
  block: mVerts: int32 count; per vertex mFlags (int32), mPos (3 floats)
  block: mNormals: int32 count; 3 floats per vector
  block: mQuads: int32 count; per quad a block of 4 int32

Two forms:
  authored  what a tool stores before any build: the derived members hold sentinels (every index
            12345, every scale 7.0, one sentinel vector in mNormals, triangle radii 0), quads
            are kept; the engine rebuilds everything when it reads the file.
  built     the derived data as the build makes them, worked out here in double precision from
            the float positions and rounded to float once: face normals unit(u x w), edge
            directions, adjacency by vertex index (the last match in index order), corner
            offsets unit(o + w) with scales 1 / sin(acos(o . w) / 2), boundary corners where
            interior edges end on the mesh boundary, triangle radii 100000. Unit vectors are
            pooled: a vector is reused when a pooled one lies within float squared distance
            1.0000001e-6. Decisions of the engine that the rules leave open, followed here: an
            edge of a new triangle that never connects holds -1 in mEdgeDestEdge; a corner of no
            angle gets scale 0; where the two boundary edges at a vertex are collinear (their
            offset lines' sine below 1e-5) the shrunk corner is the point of A's offset line
            nearest the vertex; a boundary corner whose offset is not finite or shorter than
            1e-20 keeps its own corner data.

Mesh text (one command a line, '#' starts a comment):
  form authored|built     the form written (default built)
  name TEXT               mName (default empty)
  vert X Y Z [FLAGS]      a vertex (authored meshes)
  tri A B C [FLAGS [BUDDY [R0 R1 R2]]]
                          a triangle on vertices A, B, C with its flags, quad buddy (-1) and
                          edge radii (0)
  quad A B C D            a quad: the triangles (A, B, C) and (D, C, B)
  hole X0 Z0 X1 Z1        the next grid leaves out the cells whose centre lies inside
  grid X0 Z0 X1 Z1 NX NZ Y
                          vertices on a NX x NZ grid at height Y (row by row, z outer, x inner)
                          and one quad per cell that is no hole, turned so its normal is +y
  addtri X0 Y0 Z0 X1 Y1 Z1 X2 Y2 Z2 [nomerge]
                          a triangle added as WalkBoxes::AddTri adds it (built meshes)

Usage:
  walkboxes.py body MESH.txt OUTPUT.body      one mesh's body
  walkboxes.py demo MESH_DIR OUTPUT_DIR       every MESH_DIR/NAME.wbox.txt as OUTPUT_DIR/NAME.wbox.body
  walkboxes.py cases OUTPUT_DIR               the test meshes (see CASES): NAME.body, for
                                              authored ones NAME.built.body (the built data of
                                              the same mesh named NAME.wbox), and cases.txt
"""

import math
import os
import struct
import sys

SENTINEL_INDEX = 12345
SENTINEL_SCALE = 7.0
SAME_NORMAL2 = struct.unpack("<f", struct.pack("<f", 1.0000001e-6))[0]
SAME_VERT2 = struct.unpack("<f", struct.pack("<f", 1e-12))[0]
DEGENERATE_DOT = 0.99999
BOUNDARY_RADIUS = 0.01
PARALLEL_SINE2 = 1e-10

TRI_DEGENERATE = 0x40
EDGE_CONNECTED = 0x2


# --- Float and double arithmetic -------------------------------------------------------------------

def fl(x):
    """x rounded to float32 (a product, sum or difference of two floats computed in double and
    rounded once is the float result)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fl_or_zero(x):
    """x rounded to float32, or 0 where that is not a finite number."""
    try:
        return fl(x) if math.isfinite(x) else 0.0
    except OverflowError:
        return 0.0


def fvec(v):
    return (fl(v[0]), fl(v[1]), fl(v[2]))


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def length2(a):
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]


def length(a):
    return math.sqrt(length2(a))


def unit(a):
    n = length(a)
    return a if n < 1e-20 else (a[0] / n, a[1] / n, a[2] / n)


def fdist2(a, b):
    """Squared distance of two float vectors in float arithmetic."""
    dx, dy, dz = fl(a[0] - b[0]), fl(a[1] - b[1]), fl(a[2] - b[2])
    return fl(fl(fl(dx * dx) + fl(dy * dy)) + fl(dz * dz))


def closest_on_segment_clamped(a, u, q, b):
    e = dot(u, sub(q, a))
    len2 = length2(u)
    if e >= len2:
        return b
    if e <= 0.0:
        return a
    return add(a, mul(u, e / len2))


def closest_points_of_segments(p0, p1, q0, q1):
    """The point of segment p0-p1 nearest segment q0-q1, each parameter clamped to [0, 1]; for
    parallel segments the point of the first nearest q0."""
    u, v, w0 = sub(p1, p0), sub(q1, q0), sub(q0, p0)
    n = cross(u, v)
    n2 = length2(n)
    parallel = n2 == 0.0
    k = 0.0 if parallel else 1.0 / n2
    s = -1.0 if parallel else dot(cross(w0, v), n) * k
    if s >= 1.0:
        out = p1
    elif s > 0.0:
        out = add(p0, mul(u, s))
    else:
        out = p0
    t = -1.0 if parallel else dot(cross(w0, u), n) * k
    if not (0.0 < t < 1.0):
        q = q1 if t >= 1.0 else q0
        out = closest_on_segment_clamped(p0, u, q, p1)
    return out


# --- The mesh --------------------------------------------------------------------------------------

class Edge:
    def __init__(self):
        self.flags = 0
        self.v1 = 0
        self.v2 = 0
        self.dest = -1
        self.dest_edge = -1
        self.dir = -1
        self.radius = 0.0


class Tri:
    def __init__(self, verts, flags=0, buddy=-1, radii=(0.0, 0.0, 0.0)):
        self.flags = flags
        self.normal = -1
        self.buddy = buddy
        self.radius = 0.0
        self.verts = list(verts)
        self.edges = [Edge() for _ in range(3)]
        for k in range(3):
            self.edges[k].radius = radii[k]
        self.offsets = [0, 0, 0]
        self.scales = [0.0, 0.0, 0.0]


class Mesh:
    def __init__(self):
        self.name = ""
        self.form = "built"
        self.tris = []
        self.verts = []  # [flags, (x, y, z) as floats]
        self.normals = []
        self.quads = []
        self.holes = []
        self.add_tris = []  # (p0, p1, p2, nomerge) for the cases file

    # -- Adding as the engine adds ---------------------------------------------------------------
    def add_vert(self, p, no_merge):
        p = fvec(p)
        if not no_merge:
            for i, (_, q) in enumerate(self.verts):
                if fdist2(q, p) < SAME_VERT2:
                    return i
        self.verts.append([0, p])
        return len(self.verts) - 1

    def add_tri(self, p0, p1, p2, no_merge):
        verts = [self.add_vert(p, no_merge) for p in (p0, p1, p2)]
        self.tris.append(Tri(verts))
        return len(self.tris) - 1

    def convert_quads(self):
        """Each quad becomes two triangles, added with merging; the quad list empties."""
        bad_lines = []
        for q in self.quads:
            for order in ((0, 1, 2), (3, 2, 1)):
                pos = [self.verts[q[i]][1] for i in order]
                self.add_tri(pos[0], pos[1], pos[2], False)
                # The rebuild each addition runs reports every degenerate triangle so far.
                bad_lines += [t for t in range(len(self.tris)) if self.degenerate(t)]
        self.quads = []
        return bad_lines

    def pos(self, t, k):
        return self.verts[self.tris[t].verts[k % 3]][1]

    def degenerate(self, t):
        p0 = self.pos(t, 0)
        u, w = unit(sub(self.pos(t, 1), p0)), unit(sub(self.pos(t, 2), p0))
        return dot(u, w) >= DEGENERATE_DOT

    def add_normal(self, v):
        v = fvec(v)
        for i, n in enumerate(self.normals):
            if fdist2(n, v) < SAME_NORMAL2:
                return i
        self.normals.append(v)
        return len(self.normals) - 1

    # -- The build -------------------------------------------------------------------------------
    def build(self):
        self.normals = []
        lines = []
        tris = self.tris
        for t, tri in enumerate(tris):
            p0 = self.pos(t, 0)
            u, w = unit(sub(self.pos(t, 1), p0)), unit(sub(self.pos(t, 2), p0))
            tri.normal = self.add_normal(unit(cross(u, w)))
            if dot(u, w) >= DEGENERATE_DOT:
                lines.append(t)
                tri.flags |= TRI_DEGENERATE
            else:
                tri.flags &= ~TRI_DEGENERATE
            for k in range(3):
                tri.edges[k].dir = self.add_normal(unit(sub(self.pos(t, k + 1), self.pos(t, k))))
        # Adjacency: for each other triangle s in order, each edge k of t and each edge l of s.
        for t, tri in enumerate(tris):
            for e in tri.edges:
                e.flags &= ~EDGE_CONNECTED
                e.dest = -1
            for s, other in enumerate(tris):
                if s == t:
                    continue
                for k in range(3):
                    ab = {tri.verts[k], tri.verts[(k + 1) % 3]}
                    for l in range(3):
                        if ab == {other.verts[l], other.verts[(l + 1) % 3]}:
                            tri.edges[k].flags |= EDGE_CONNECTED
                            tri.edges[k].dest = s
                            tri.edges[k].dest_edge = l
        # Corners.
        for t, tri in enumerate(tris):
            for k in range(3):
                tri.edges[k].v1 = tri.verts[k]
                tri.edges[k].v2 = tri.verts[(k + 1) % 3]
                p = self.pos(t, k)
                o, w = unit(sub(self.pos(t, k + 1), p)), unit(sub(self.pos(t, k + 2), p))
                c = max(-1.0, min(1.0, dot(o, w)))
                angle = math.acos(c)
                tri.offsets[k] = self.add_normal(unit(add(o, w)))
                s = math.sin(angle / 2.0)
                tri.scales[k] = fl_or_zero(1.0 / s) if s != 0.0 else 0.0
        # Boundary corners, from the corner data above into copies.
        offsets = [list(tri.offsets) for tri in tris]
        scales = [list(tri.scales) for tri in tris]
        for t, tri in enumerate(tris):
            for k in range(3):
                for end in (0, 1):
                    found = self.boundary_edges(t, k, end == 1, BOUNDARY_RADIUS)
                    if found is None:
                        continue
                    a1, a2, b1, b2 = found
                    corner = (k + end) % 3
                    d = self.boundary_offset(self.pos(t, corner), a1, a2, b1, b2)
                    if d is None:
                        continue
                    offsets[t][corner] = self.add_normal(unit(d))
                    scales[t][corner] = fl(length(d) / BOUNDARY_RADIUS)
        for t, tri in enumerate(tris):
            tri.offsets = offsets[t]
            tri.scales = scales[t]
            tri.radius = 100000.0
        return lines

    def shrunk(self, t, k, r):
        tri = self.tris[t]
        return add(self.pos(t, k), mul(self.normals[tri.offsets[k]], tri.scales[k] * r))

    def corner_of(self, t, v):
        return self.tris[t].verts.index(v)

    def boundary_edges(self, t, k, at_v2, r):
        tri = self.tris[t]
        if not tri.edges[k].flags & EDGE_CONNECTED:
            return None
        v = tri.verts[(k + (1 if at_v2 else 0)) % 3]
        a = b = None
        for s, other in enumerate(self.tris):
            for l, e in enumerate(other.edges):
                if not e.flags & EDGE_CONNECTED and (e.v1 == v or e.v2 == v):
                    if a is None:
                        a = (s, l)
                    else:
                        b = (s, l)
                        break
        if a is None or b is None:
            return None

        def points(ref):
            e = self.tris[ref[0]].edges[ref[1]]
            other = e.v2 if e.v1 == v else e.v1
            return (self.shrunk(ref[0], self.corner_of(ref[0], v), r),
                    self.shrunk(ref[0], self.corner_of(ref[0], other), r))

        a1, a2 = points(a)
        b1, b2 = points(b)
        if a[0] == t:
            swap = False
        elif b[0] == t:
            swap = True
        else:
            q1 = r2 = self.verts[v][1]
            q2 = self.pos(t, k if at_v2 else k + 1)
            r1 = self.pos(t, k + 2)
            l0, l1 = a2, add(a2, mul(unit(sub(a1, a2)), 10000.0))
            x1 = closest_points_of_segments(q1, add(q1, mul(unit(sub(q2, q1)), 10000.0)), l0, l1)
            x2 = closest_points_of_segments(r2, add(r2, mul(unit(sub(r1, r2)), 10000.0)), l0, l1)
            dq, dr = length2(sub(x1, q1)), length2(sub(x2, r2))
            if not at_v2:
                swap = not (dq < 0.001 or (dr > 0.001 and length(sub(a2, x2)) < length(sub(a2, x1))))
            else:
                swap = not (dq >= 0.001 and dr > 0.001 and length(sub(a1, x2)) < length(sub(a1, x1)))
        if swap:
            a1, a2, b1, b2 = b1, b2, a1, a2
        return a1, a2, b1, b2

    @staticmethod
    def boundary_offset(corner, a1, a2, b1, b2):
        da, db = sub(a1, a2), sub(b1, b2)
        la, lb = length2(da), length2(db)
        if length2(cross(da, db)) <= PARALLEL_SINE2 * la * lb:
            if not la > 0.0:
                return None
            j = add(a2, mul(da, dot(sub(corner, a2), da) / la))
        else:
            j = closest_points_of_segments(a2, add(a2, mul(da, 1000.0)), b2, add(b2, mul(db, 1000.0)))
        d = sub(j, corner)
        if not all(math.isfinite(c) for c in d) or length(d) < 1e-20:
            return None
        return d

    # -- Writing ------------------------------------------------------------------------------------
    def body(self):
        authored = self.form == "authored"

        def i32(v):
            return struct.pack("<i", v)

        def f32(v):
            return struct.pack("<f", v)

        def block(data):
            return i32(len(data) + 4) + data

        name = self.name.encode("latin-1")
        out = block(i32(len(name)) + name)
        tris = i32(len(self.tris))
        for tri in self.tris:
            tris += struct.pack("<I", tri.flags)
            tris += i32(SENTINEL_INDEX if authored else tri.normal) + i32(tri.buddy)
            tris += f32(0.0 if authored else tri.radius)
            tris += block(b"".join(i32(v) for v in tri.verts))
            edges = b""
            for e in tri.edges:
                if authored:
                    edges += i32(SENTINEL_INDEX) * 3 + i32(e.dest_edge) + i32(SENTINEL_INDEX) + f32(e.radius)
                else:
                    edges += i32(e.v1) + i32(e.v2) + i32(e.dest) + i32(e.dest_edge) + i32(e.dir) + f32(e.radius)
            tris += block(edges)
            tris += block(b"".join(i32(SENTINEL_INDEX if authored else o) for o in tri.offsets))
            tris += block(b"".join(f32(SENTINEL_SCALE if authored else s) for s in tri.scales))
        out += block(tris)
        verts = i32(len(self.verts))
        for flags, p in self.verts:
            verts += struct.pack("<I", flags) + f32(p[0]) + f32(p[1]) + f32(p[2])
        out += block(verts)
        normals = [(SENTINEL_SCALE,) * 3] if authored else self.normals
        out += block(i32(len(normals)) + b"".join(f32(n[0]) + f32(n[1]) + f32(n[2]) for n in normals))
        quads = i32(len(self.quads)) + b"".join(block(b"".join(i32(v) for v in q)) for q in self.quads)
        out += block(quads)
        return out


def parse_mesh(text):
    mesh = Mesh()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        word, args = line[0], line[1:]
        try:
            if word == "form" and args[0] in ("authored", "built"):
                mesh.form = args[0]
            elif word == "name":
                mesh.name = " ".join(args)
            elif word == "vert":
                mesh.verts.append([int(args[3], 0) if len(args) > 3 else 0, fvec([float(a) for a in args[:3]])])
            elif word == "tri":
                flags = int(args[3], 0) if len(args) > 3 else 0
                buddy = int(args[4]) if len(args) > 4 else -1
                radii = tuple(fl(float(a)) for a in args[5:8]) if len(args) > 7 else (0.0, 0.0, 0.0)
                tri = Tri([int(a) for a in args[:3]], flags, buddy, radii)
                for e in tri.edges:
                    e.dest_edge = SENTINEL_INDEX  # kept by the engine where the edge connects to nothing
                mesh.tris.append(tri)
            elif word == "quad":
                mesh.quads.append([int(a) for a in args[:4]])
            elif word == "hole":
                mesh.holes.append([float(a) for a in args[:4]])
            elif word == "grid":
                x0, z0, x1, z1 = (float(a) for a in args[:4])
                nx, nz, y = int(args[4]), int(args[5]), float(args[6])
                first = len(mesh.verts)
                for j in range(nz + 1):
                    for i in range(nx + 1):
                        mesh.verts.append([0, fvec((x0 + (x1 - x0) * i / nx, y, z0 + (z1 - z0) * j / nz))])
                for j in range(nz):
                    for i in range(nx):
                        cx = x0 + (x1 - x0) * (i + 0.5) / nx
                        cz = z0 + (z1 - z0) * (j + 0.5) / nz
                        if any(h[0] <= cx <= h[2] and h[1] <= cz <= h[3] for h in mesh.holes):
                            continue
                        a = first + j * (nx + 1) + i
                        b, c, d = a + 1, a + nx + 1, a + nx + 2
                        # (a, c, b) and (d, b, c): u = +z, w = +x, so the normal is +y.
                        mesh.quads.append([a, c, b, d])
                mesh.holes = []
            elif word == "addtri":
                v = [float(a) for a in args[:9]]
                no_merge = len(args) > 9 and args[9] == "nomerge"
                mesh.add_tris.append((tuple(v[0:3]), tuple(v[3:6]), tuple(v[6:9]), no_merge))
                mesh.add_tri(v[0:3], v[3:6], v[6:9], no_merge)
            else:
                raise ValueError(word)
        except (IndexError, ValueError) as error:
            sys.exit("line %d: cannot read %r (%s)" % (number, raw, error))
    return mesh


def built_copy(text, name):
    """The mesh as the engine holds it after reading its authored form as `name`."""
    mesh = parse_mesh(text)
    bad = mesh.convert_quads()
    bad += mesh.build()
    mesh.name = name
    mesh.form = "built"
    return mesh, bad


# --- Test meshes -------------------------------------------------------------------------------------

def _jittered_grid_addtris(nx, nz, seed):
    """Triangles of a jittered grid, added one by one, the inner points moved a little."""
    state = seed

    def rnd():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return state / 0x7FFFFFFF - 0.5

    pts = {}
    for j in range(nz + 1):
        for i in range(nx + 1):
            jx = 0.0 if i in (0, nx) else 0.3 * rnd()
            jz = 0.0 if j in (0, nz) else 0.3 * rnd()
            pts[i, j] = (fl(i + jx), fl(0.1 * rnd()), fl(j + jz))
    lines = []
    for j in range(nz):
        for i in range(nx):
            a, b, c, d = pts[i, j], pts[i + 1, j], pts[i, j + 1], pts[i + 1, j + 1]
            for p in ((a, c, b), (d, b, c)):
                lines.append("addtri " + " ".join("%.9g" % x for q in p for x in q))
    return "\n".join(lines)


CASES = {
    # A fresh mesh: an empty name and four zero counts.
    "empty": "form built\n",
    # One equilateral triangle: every corner all-boundary, scale 2.
    "equilateral": "addtri 0 0 0  0.5 0 0.8660254  1 0 0\n",
    # A unit square of two triangles sharing the diagonal.
    "square": "addtri 0 0 0  0 0 1  1 0 0\naddtri 1 0 1  1 0 0  0 0 1\n",
    # The second triangle keeps its own vertices: nothing connects.
    "nomerge": "addtri 0 0 0  0 0 1  1 0 0\naddtri 1 0 1  1 0 0  0 0 1 nomerge\n",
    # One edge shared by three triangles: each names the last match.
    "three_share": ("addtri 0 0 0  0 0 1  1 0 0\naddtri 0 0 1  0 0 0  -1 0 0.5\n"
                    "addtri 0 0 0  0 0 1  -0.5 1 0.5\n"),
    # A degenerate triangle, one whose corner 0 lies between the others, and a fan around them.
    "degenerate": ("addtri 0 0 0  1 0 0  2 0 0\naddtri 1 0 0  0 0 0  2 0 0\n"
                   "addtri 0 0 0  0 0 1  1 0 0\naddtri 1 0 0  0 0 1  1 0 1\n"),
    # A slope and a step: tilted normals and a boundary at a corner of three triangles.
    "slope": ("addtri 0 0 0  0 0.5 1  1 0 0\naddtri 1 0 0  0 0.5 1  1 0.5 1\n"
              "addtri 1 0 0  1 0.5 1  2 0.25 0.5\n"),
    # A jittered 4 x 3 grid: interior edges ending on straight and bent boundaries.
    "jittered": _jittered_grid_addtris(4, 3, 7),
    # Authored: triangles with flags (one disabled, one selected and not pickable), a buddy and
    # edge radii, then two quads on the same vertices (merged, no new vertices).
    "authored_quads": """form authored
name ignored.wbox
vert 0 0 0
vert 1 0 0
vert 0 0 1
vert 1 0 1 1
vert 2 0 0
vert 2 0 1
tri 0 2 1 0x20 1 0.5 0.25 2.5
tri 3 1 2 0x801 0
quad 1 3 4 5
quad 4 5 1 3
""",
    # Authored: a degenerate triangle and two quads (five rebuilds, five reports of #0).
    "authored_degenerate": """form authored
vert 0 0 0
vert 1 0 0
vert 2 0 0
vert 0 0 1
vert 1 0 1
vert 0 0 2
vert 1 0 2
tri 0 1 2
quad 0 3 1 4
quad 3 5 4 6
""",
    # Authored: a grid of quads with a hole.
    "authored_grid": """form authored
hole 1 1 2 2
grid 0 0 4 3 4 3 0
""",
}


def write_cases(folder):
    os.makedirs(folder, exist_ok=True)
    index = ["# Written by tools/generators/walkboxes.py cases: do not edit."]
    for name, text in CASES.items():
        mesh = parse_mesh(text)
        if mesh.form == "authored":
            with open(os.path.join(folder, name + ".body"), "wb") as f:
                f.write(mesh.body())
            built, bad = built_copy(text, name + ".wbox")
            with open(os.path.join(folder, name + ".built.body"), "wb") as f:
                f.write(built.body())
            index.append("case %s authored %d %s" % (name, len(bad), " ".join(str(t) for t in bad)))
        else:
            mesh.build()
            with open(os.path.join(folder, name + ".body"), "wb") as f:
                f.write(mesh.body())
            index.append("case %s built %d" % (name, len(mesh.add_tris)))
            for p0, p1, p2, no_merge in mesh.add_tris:
                index.append("addtri " + " ".join(struct.pack("<f", c).hex() for p in (p0, p1, p2) for c in fvec(p))
                             + (" nomerge" if no_merge else ""))
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


def write_body(source, target):
    with open(source) as f:
        mesh = parse_mesh(f.read())
    if mesh.form == "built":
        mesh.build()
    with open(target, "wb") as f:
        f.write(mesh.body())


def main(args):
    if len(args) == 3 and args[0] == "body":
        write_body(args[1], args[2])
    elif len(args) == 3 and args[0] == "demo":
        os.makedirs(args[2], exist_ok=True)
        for name in sorted(os.listdir(args[1])):
            if name.endswith(".wbox.txt"):
                write_body(os.path.join(args[1], name), os.path.join(args[2], name[:-4] + ".body"))
    elif len(args) == 2 and args[0] == "cases":
        write_cases(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
