#!/usr/bin/env python3
"""Expected answers of keyframed tracks, computed in NumPy float32 from the evaluation rules.

For a four-key track of every value type and each of the 25 pairs of tangent modes (A, B) (the
keys carry the modes A, B, A, B, so the pair meets the start, the middle and the end of the
track, and its reverse the middle), evaluated before, at, inside and after the keys, this writes:
  - the float, Vector3, Color, vertex-position and vertex-normal answers as float32 bit patterns,
    int and bool answers as numbers;
  - for texts, handles and phoneme keys the index of the key whose value is the answer (or -1 for
    the default phoneme key);
  - for rotations the shape of the answer (a key, a straight segment with its u, or a curve with
    its outer points and u), from which the test builds the rotation with glm.
Everything is single precision in the order the rules give it; nothing here looks at the engine's
code. Usage: keyframed_curves.py OUTPUT.inc
"""

import sys

import numpy as np

F = np.float32
UNKNOWN, STEPPED, KNOT, SMOOTH, FLAT = 0, 1, 2, 3, 4
MODES = [UNKNOWN, STEPPED, KNOT, SMOOTH, FLAT]
DEFAULT = -1

rng = np.random.RandomState(20240532)

KEY_TIMES = [F(0.25), F(0.75), F(1.5), F(2.125)]
KEY_COUNT = len(KEY_TIMES)
VERTS = 3


def recips(times):
    """1 / gap when the gap is above 0.0001, else 0; the last key 1.0."""
    out = []
    for i in range(len(times)):
        if i + 1 < len(times):
            gap = F(times[i + 1] - times[i])
            out.append(F(F(1.0) / gap) if gap > F(0.0001) else F(0.0))
        else:
            out.append(F(1.0))
    return out


RECIPS = recips(KEY_TIMES)


def eval_times():
    t = [F(-1.0), F(0.0), KEY_TIMES[0]]
    for i in range(KEY_COUNT - 1):
        lo, hi = KEY_TIMES[i], KEY_TIMES[i + 1]
        for frac in (0.1, 0.5):
            t.append(F(lo + F(frac) * (hi - lo)))
        t.append(F(rng.uniform(float(lo), float(hi))))
        t.append(F(np.nextafter(hi, F(-10.0))))
        t.append(hi)
    t += [F(3.0), F(100.0)]
    return t


EVAL = eval_times()


def coefficients(p0, p1, p2, p3):
    """a, b, c of the Catmull-Rom cubic (d is p1), float32, in the order of the rule."""
    a = F(F(F(F(F(-0.5) * p0) + F(F(1.5) * p1)) - F(F(1.5) * p2)) + F(F(0.5) * p3))
    b = F(F(F(p0 - F(F(2.5) * p1)) + F(F(2.0) * p2)) - F(F(0.5) * p3))
    c = F(F(F(-0.5) * p0) + F(F(0.5) * p2))
    return a, b, c


def cubic(a, b, c, d, u):
    """((a u + b) u + c) u + d with u clamped to [0, 1], float32."""
    u = F(0.0) if u < F(0.0) else F(1.0) if u > F(1.0) else u
    return F(F(F(F(F(F(a * u) + b) * u) + c) * u) + d)


class Scalar:
    """float: Line and the Catmull-Rom cubic."""

    @staticmethod
    def line(p, q, t):
        return F(p + F(F(q - p) * t))

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        a, b, c = coefficients(p0, p1, p2, p3)
        return cubic(a, b, c, p1, u)


class Lanes:
    """Vectors and colours: every lane as a float."""

    @staticmethod
    def line(p, q, t):
        return tuple(Scalar.line(a, b, t) for a, b in zip(p, q))

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return tuple(Scalar.curve(a, b, c, d, u) for a, b, c, d in zip(p0, p1, p2, p3))


def trunc_int(v):
    v = float(v)
    if v != v:
        return 0
    return int(np.trunc(v))


class Int:
    @staticmethod
    def line(p, q, t):
        return p + trunc_int(F(F(q - p) * t))

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        a, b, c = (trunc_int(v) for v in coefficients(F(p0), F(p1), F(p2), F(p3)))
        return trunc_int(cubic(F(a), F(b), F(c), F(p1), u))


class Bool:
    @staticmethod
    def line(p, q, t):
        return p if t < F(0.5) else q

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        f = [F(1.0) if v else F(0.0) for v in (p0, p1, p2, p3)]
        a, b, c = (F(1.0) if v != F(0.0) else F(0.0) for v in coefficients(*f))
        return cubic(a, b, c, f[1], u) != F(0.0)


class Switch:
    """Texts, script enumerations, animation-or-chore: key indices, switching halfway."""

    @staticmethod
    def line(p, q, t):
        return q if t >= F(0.5) else p

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return p1 if u < F(0.5) else p2


class HandleRule:
    @staticmethod
    def line(p, q, t):
        return q

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return p3


class Phoneme:
    @staticmethod
    def line(p, q, t):
        return p

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return DEFAULT


def lerp_samples(v, w, t):
    """v + t (w - v) per component, each step rounded; v grows to w's count first."""
    v = [list(s) for s in v] + [[F(0.0)] * 3 for _ in range(len(w) - len(v))]
    for i in range(len(w)):
        for c in range(3):
            d = F(w[i][c] - v[i][c])
            v[i][c] = F(v[i][c] + F(t * d))
    return [tuple(s) for s in v]


def normalize_samples(v):
    out = []
    for s in v:
        length = F(np.sqrt(F(F(F(s[0] * s[0]) + F(s[1] * s[1])) + F(s[2] * s[2]))))
        if length >= F(1e-20):
            inv = F(F(1.0) / length)
            s = tuple(F(x * inv) for x in s)
        out.append(tuple(s))
    return out


class Positions:
    @staticmethod
    def line(p, q, t):
        return lerp_samples(p, q, t)

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return p0


class Normals(Positions):
    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return normalize_samples(p0)


class Shape:
    """Rotations: the structure of the answer, built with glm in the test."""

    @staticmethod
    def line(p, q, t):
        return ("line", p, q, t)

    @staticmethod
    def curve(p0, p1, p2, p3, u):
        return ("curve", p0, p1, p2, p3, u)


def evaluate(values, modes, x, rule, times=None, weight=None):
    """The track's answer at x: bisection, then hold, line or curve by the modes. The keys lie at
    `times` (KEY_TIMES by default); weight(lo, x) is the position u of x after key lo (by default
    (x - t[lo]) times the stored reciprocal of the gap)."""
    n = len(values)
    s = KEY_TIMES if times is None else times
    if s[0] > x or n == 1:
        return values[0]
    if x >= s[n - 1]:
        return values[n - 1]
    lo, hi = 0, n - 1
    while hi - lo > 1:
        m = (lo + hi) // 2
        if s[m] <= x:
            lo = m
        else:
            hi = m
    u = F(F(x - s[lo]) * RECIPS[lo]) if weight is None else weight(lo, x)
    a, b = modes[lo], modes[hi]
    p1, p2 = values[lo], values[hi]
    if a == KNOT and b == KNOT:
        return rule.line(p1, p2, u)
    if a == STEPPED:
        return p1
    if a == FLAT:
        p0 = p2
    elif a == SMOOTH:
        p0 = values[lo - 1] if lo >= 1 else p1
    else:
        p0 = rule.line(p2, p1, F(2.0))
    if b == FLAT:
        p3 = p1
    elif b == SMOOTH:
        p3 = values[hi + 1] if hi + 1 < n else p2
    else:
        p3 = rule.line(p1, p2, F(2.0))
    return rule.curve(p0, p1, p2, p3, u)


def bits(v):
    return "0x%08Xu" % int(np.array([v], dtype=np.float32).view(np.uint32)[0])


def flat(rows):
    return ", ".join(rows)


def main():
    out_path = sys.argv[1]
    floats = [F(v) for v in rng.uniform(-10, 10, KEY_COUNT)]
    vectors = [tuple(F(v) for v in rng.uniform(-10, 10, 3)) for _ in range(KEY_COUNT)]
    colors = [tuple(F(v) for v in rng.uniform(0, 1, 4)) for _ in range(KEY_COUNT)]
    translations = [tuple(F(v) for v in rng.uniform(-5, 5, 3)) for _ in range(KEY_COUNT)]
    ints = [int(v) for v in rng.randint(-100, 101, KEY_COUNT)]
    bools = [True, False, False, True]
    rotations = []
    for _ in range(KEY_COUNT):
        q = rng.normal(size=4)
        q /= np.linalg.norm(q)
        rotations.append(tuple(F(v) for v in q))  # x, y, z, w
    positions = [[tuple(F(v) for v in rng.uniform(-3, 3, 3)) for _ in range(VERTS)] for _ in range(KEY_COUNT)]
    normals = [[tuple(F(v) for v in rng.uniform(-1, 1, 3)) for _ in range(VERTS)] for _ in range(KEY_COUNT)]
    indices = list(range(KEY_COUNT))

    pairs = [(a, b) for a in MODES for b in MODES]
    lines = []
    w = lines.append
    w("// Generated by tools/generators/keyframed_curves.py: expected answers of four-key tracks of every")
    w("// value type for the 25 tangent-mode pairs, computed in NumPy float32. Do not edit.")
    w("namespace keyframed_curves {")
    w("constexpr int kKeyCount = %d;" % KEY_COUNT)
    w("constexpr int kVerts = %d;" % VERTS)
    w("constexpr int kPairCount = %d;" % len(pairs))
    w("constexpr int kTimeCount = %d;" % len(EVAL))
    w("constexpr int kDefault = %d;" % DEFAULT)
    w("constexpr uint32_t kKeyTimes[kKeyCount] = {%s};" % flat(bits(t) for t in KEY_TIMES))
    w("constexpr uint32_t kTimes[kTimeCount] = {%s};" % flat(bits(t) for t in EVAL))
    w("constexpr int kPairs[kPairCount][2] = {%s};" % flat("{%d, %d}" % p for p in pairs))
    w("constexpr uint32_t kFloatKeys[kKeyCount] = {%s};" % flat(bits(v) for v in floats))
    w("constexpr uint32_t kVectorKeys[kKeyCount][3] = {%s};" % flat("{%s}" % flat(bits(c) for c in v) for v in vectors))
    w("constexpr uint32_t kColorKeys[kKeyCount][4] = {%s};" % flat("{%s}" % flat(bits(c) for c in v) for v in colors))
    w("constexpr uint32_t kTranslationKeys[kKeyCount][3] = {%s};" % flat("{%s}" % flat(bits(c) for c in v) for v in translations))
    w("constexpr uint32_t kRotationKeys[kKeyCount][4] = {%s};" % flat("{%s}" % flat(bits(c) for c in v) for v in rotations))
    w("constexpr int kIntKeys[kKeyCount] = {%s};" % flat(str(v) for v in ints))
    w("constexpr bool kBoolKeys[kKeyCount] = {%s};" % flat("true" if v else "false" for v in bools))
    w("constexpr uint32_t kPositionKeys[kKeyCount][kVerts][3] = {%s};" %
      flat("{%s}" % flat("{%s}" % flat(bits(c) for c in s) for s in k) for k in positions))
    w("constexpr uint32_t kNormalKeys[kKeyCount][kVerts][3] = {%s};" %
      flat("{%s}" % flat("{%s}" % flat(bits(c) for c in s) for s in k) for k in normals))

    # A rotation shape: kind 0 key (a), kind 1 line (a, b, u), kind 2 curve (outer points c0, c3,
    # the inner keys a, b, u); an outer point is a key k (>= 0) or the reflection -1 - (from * 8 +
    # to), that is Line(key from, key to, 2).
    def outer(p):
        if isinstance(p, tuple):
            _, frm, to, _t = p
            return -1 - (frm * 8 + to)
        return p

    exp = {k: [] for k in ("float", "vector", "color", "trans", "int", "bool", "switch", "handle", "phoneme",
                           "positions", "normals", "shape")}
    for a, b in pairs:
        modes = [a, b, a, b]
        row = {k: [] for k in exp}
        for x in EVAL:
            row["float"].append(bits(evaluate(floats, modes, x, Scalar)))
            row["vector"].append("{%s}" % flat(bits(c) for c in evaluate(vectors, modes, x, Lanes)))
            row["color"].append("{%s}" % flat(bits(c) for c in evaluate(colors, modes, x, Lanes)))
            row["trans"].append("{%s}" % flat(bits(c) for c in evaluate(translations, modes, x, Lanes)))
            row["int"].append(str(evaluate(ints, modes, x, Int)))
            row["bool"].append("true" if evaluate(bools, modes, x, Bool) else "false")
            row["switch"].append(str(evaluate(indices, modes, x, Switch)))
            row["handle"].append(str(evaluate(indices, modes, x, HandleRule)))
            row["phoneme"].append(str(evaluate(indices, modes, x, Phoneme)))
            row["positions"].append("{%s}" % flat("{%s}" % flat(bits(c) for c in s)
                                                  for s in evaluate(positions, modes, x, Positions)))
            row["normals"].append("{%s}" % flat("{%s}" % flat(bits(c) for c in s)
                                                for s in evaluate(normals, modes, x, Normals)))
            shape = evaluate(indices, modes, x, Shape)
            if isinstance(shape, int):
                row["shape"].append("{0, %d, 0, 0, 0, 0u}" % shape)
            elif shape[0] == "line":
                row["shape"].append("{1, %d, %d, 0, 0, %s}" % (shape[1], shape[2], bits(shape[3])))
            else:
                _, p0, p1, p2, p3, u = shape
                row["shape"].append("{2, %d, %d, %d, %d, %s}" % (p1, p2, outer(p0), outer(p3), bits(u)))
        for k in exp:
            exp[k].append("{%s}" % flat(row[k]))

    w("struct RotationShape {")
    w("    int mKind, mA, mB, mOuter0, mOuter3;")
    w("    uint32_t mU;")
    w("};")
    decl = [("float", "uint32_t kFloatExpected[kPairCount][kTimeCount]"),
            ("vector", "uint32_t kVectorExpected[kPairCount][kTimeCount][3]"),
            ("color", "uint32_t kColorExpected[kPairCount][kTimeCount][4]"),
            ("trans", "uint32_t kTranslationExpected[kPairCount][kTimeCount][3]"),
            ("int", "int kIntExpected[kPairCount][kTimeCount]"),
            ("bool", "bool kBoolExpected[kPairCount][kTimeCount]"),
            ("switch", "int kSwitchExpected[kPairCount][kTimeCount]"),
            ("handle", "int kHandleExpected[kPairCount][kTimeCount]"),
            ("phoneme", "int kPhonemeExpected[kPairCount][kTimeCount]"),
            ("positions", "uint32_t kPositionExpected[kPairCount][kTimeCount][kVerts][3]"),
            ("normals", "uint32_t kNormalExpected[kPairCount][kTimeCount][kVerts][3]"),
            ("shape", "RotationShape kRotationShapes[kPairCount][kTimeCount]")]
    for key, d in decl:
        w("constexpr %s = {%s};" % (d, ",\n    ".join(exp[key])))
    w("} // namespace keyframed_curves")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
