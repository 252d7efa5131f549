#!/usr/bin/env python3
"""Compressed animation tracks written and decoded independently, in NumPy float32.

Writes random but well-formed streams of every compressed track kind of animations, as a file
would store them, together with the answers the decoding rules give for them, so that the engine's
readers can be compared with them bit for bit. Everything here follows the format's tables:

  - bit streams are written least significant bit first (bit p is bit p mod 8 of byte p / 8);
  - a stream sits in an envelope: a length byte, 255 escaping to a 16-bit length, then the bytes;
  - block scales come from the Vector3, Quaternion, Transform and key-time range tables, or are
    raw floats; codes are made with QuantizeScale and QuantizeRange;
  - key-time streams, the vector, rotation, transform and phoneme key streams, the vertex frames
    and the four compressed vertex-buffer elements, with every header and block header;
  - the first-generation stored form of all seventeen value types (count, value and time per
    key, then the 2-bit tangent codes).

The answers are a float32 model of the decoders' arithmetic: the dequantisation rules in double
precision rounded once to float32, everything else in single precision in the order the rules
give it. Sine, cosine and arc cosine are the C library's single-precision functions (sinf, cosf,
acosf, as the engine calls them); square roots, sums and products are NumPy float32 operations.
The interpolation rules of the keyframed values (the Catmull-Rom cubic, the integer and boolean
curves, the vertex-sample blends) come from the sibling generator keyframed_curves.py.

Usage:
  anim_tracks.py OUTPUT.txt        the test data: one case per stream (see write_case)
  anim_tracks.py --seeds DIR       seed inputs of the compressed_tracks fuzz target
"""

import ctypes
import ctypes.util
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keyframed_curves import Bool, Int, Lanes, Scalar, lerp_samples, normalize_samples  # noqa: E402
from keyframed_curves import evaluate as keyframed_evaluate  # noqa: E402

F = np.float32
np.seterr(all="ignore")

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("sinf", "cosf", "acosf"):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float]


def sinf(x):
    return F(_libm.sinf(float(x)))


def cosf(x):
    return F(_libm.cosf(float(x)))


def acosf(x):
    return F(_libm.acosf(float(x)))


def bits_of(v):
    return int(np.array([v], dtype=np.float32).view(np.uint32)[0])


def hexf(v):
    return "%08x" % bits_of(F(v))


# --- Bit writer and envelope -------------------------------------------------------------------

class BitWriter:
    """Fields appended least significant bit first; a field of width 0 writes nothing."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, width):
        assert 0 <= width <= 32 and 0 <= value < (1 << width), (value, width)
        self.value |= value << self.count
        self.count += width

    def put_float(self, f):
        self.put(bits_of(F(f)), 32)

    def data(self):
        n = (self.count + 7) // 8
        return self.value.to_bytes(n, "little") if n else b""


def envelope(data, escape=False):
    """Length byte (255 escapes to a 16-bit length), then the bytes."""
    n = len(data)
    assert n <= 65535
    if n >= 255 or escape:
        return bytes([255]) + struct.pack("<H", n) + data
    return bytes([n]) + data


def piece(n):
    """A piece of the key block: n bytes rounded up to a multiple of 4."""
    return (n + 3) & ~3


# --- Quantisation ------------------------------------------------------------------------------

def field_max(n):
    return (1 << n) - 1


def quantize_scale(v, n, mx):
    """The smallest code at or above the truncated guess whose value is at least v."""
    m = field_max(n)
    i = 0 if mx == 0 else min(int(np.trunc(float(v) / float(mx) * m)), m)
    i = max(i, 0)
    while i < m and float(v) > float(mx) * i / m:
        i += 1
    return i


def quantize_range(v, n, lo, hi):
    m = field_max(n)
    i = 0 if hi == lo else min(int(np.trunc((float(v) - float(lo)) / (float(hi) - float(lo)) * m)), m)
    i = max(i, 0)
    while i < m and float(v) > float(lo) + (float(hi) - float(lo)) * i / m:
        i += 1
    return i


def deq_symmetric(q, n, s):
    """-s + 2s (q / m): the factors as floats, the quotient first, in double, rounded once."""
    if n == 0:
        return F(0.0)
    m = field_max(n)
    return F(float(F(-s)) + float(F(F(2.0) * F(s))) * ((q & m) / m))


def deq_scale(q, n, mx):
    m = field_max(n)
    q &= m
    if q == m:
        return F(mx)
    if q == 0:
        return F(0.0)
    r = F((q * float(mx)) / m)
    if r < F(0.0):
        r = F(0.0)
    if r > F(mx):
        r = F(mx)
    return r


def deq_range(q, n, lo, hi):
    m = field_max(n)
    q &= m
    if q == m:
        return F(hi)
    if q == 0:
        return F(lo)
    span = F(F(hi) - F(lo))
    r = F(float(lo) + (float(span) * q) / m)
    if r < F(lo):
        r = F(lo)
    if r > F(hi):
        r = F(hi)
    return r


def deq_time(q, n, s, second):
    if n < 1:
        return F(0.0)
    if second:
        return deq_symmetric(q, n, s)
    m = field_max(n)
    return F(float(F(s)) * ((q & m) / m))


# The range tables.
VECTOR3_RANGES = [F(v) for v in (0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0)]
QUATERNION_RANGES = [F(v) for v in (0.01, 0.05, 0.1, 0.5, 0.7, 0.8, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0)]
TRANSFORM_RANGES = [F(v) for v in (0.01, 0.05, 0.1, 0.5, 0.7, 0.8, 1.0, 1.5, 2.0, 3.0, 4.0, 5.5, 7.0, 8.5, 10.0)]
TIME_RANGES = [F(1 / 10), F(1 / 6), F(1 / 3), F(0.5), F(2 / 3), F(1.0), F(2.0)]
FRAME = F(1 / 30)


# --- Single-precision geometry -----------------------------------------------------------------

def q_dot(a, b):
    return F(F(F(F(a[0] * b[0]) + F(a[1] * b[1])) + F(a[2] * b[2])) + F(a[3] * b[3]))


def q_normalize(q):
    length = F(np.sqrt(q_dot(q, q)))
    if length < F(1e-20):
        return (F(0), F(0), F(0), F(1))
    inv = F(F(1.0) / length)
    return tuple(F(c * inv) for c in q)


def slerp(a, b, t):
    """Shorter arc; weights by sines unless 1 - dot is 1e-6 or less; not normalised."""
    t = F(t)
    d = q_dot(a, b)
    if d < F(0.0):
        b = tuple(F(-c) for c in b)
        d = F(-d)
    if F(F(1.0) - d) > F(1e-6):
        w = acosf(d)
        s = sinf(w)
        wa = F(sinf(F(F(F(1.0) - t) * w)) / s)
        wb = F(sinf(F(t * w)) / s)
    else:
        wa = F(F(1.0) - t)
        wb = t
    return tuple(F(F(wa * x) + F(wb * y)) for x, y in zip(a, b))


def quaternion_spline(q0, q1, q2, q3, u):
    """The spherical Catmull-Rom curve at u clamped to [0, 1], not normalised."""
    u = F(0.0) if not u > F(0.0) else F(1.0) if not u < F(1.0) else F(u)
    a1 = slerp(q0, q1, F(u + F(1.0)))
    a2 = slerp(q1, q2, u)
    a3 = slerp(q2, q3, F(u - F(1.0)))
    b1 = slerp(a1, a2, F(F(u + F(1.0)) / F(2.0)))
    b2 = slerp(a2, a3, F(u / F(2.0)))
    return slerp(b1, b2, u)


def unit_of_angles(theta, phi):
    """(cos theta sin phi, sin theta sin phi, cos phi)."""
    sp = sinf(phi)
    return (F(cosf(theta) * sp), F(sinf(theta) * sp), cosf(phi))


def v_normalize(v):
    length = F(np.sqrt(F(F(F(v[0] * v[0]) + F(v[1] * v[1])) + F(v[2] * v[2]))))
    if length < F(1e-20):
        return tuple(v)
    inv = F(F(1.0) / length)
    return tuple(F(c * inv) for c in v)


# --- Key rules of the bit-packed tracks ----------------------------------------------------------

class VectorKeys:
    fields = 3
    ranges = VECTOR3_RANGES
    count_bits_total = 37

    @staticmethod
    def start():
        return (F(0), F(0), F(0))

    @staticmethod
    def add(key, d):
        return tuple(F(k + x) for k, x in zip(key, d))

    @staticmethod
    def line(p, q, t):
        return Lanes.line(p, q, t)

    @staticmethod
    def reflect(p, q):
        return tuple(F(F(F(2.0) * a) - b) for a, b in zip(p, q))

    @staticmethod
    def curve(p0, p1, p2, p3, t):
        return Lanes.curve(p0, p1, p2, p3, t)

    @staticmethod
    def empty(additive):
        return (F(0), F(0), F(0))


class RotationKeys:
    fields = 4
    ranges = QUATERNION_RANGES

    @staticmethod
    def start():
        return (F(0), F(0), F(0), F(1))

    @staticmethod
    def add(key, d):
        return q_normalize(tuple(F(k + x) for k, x in zip(key, d)))

    @staticmethod
    def line(p, q, t):
        return slerp(p, q, t)

    @staticmethod
    def reflect(p, q):
        return slerp(q, p, F(2.0))

    @staticmethod
    def curve(p0, p1, p2, p3, t):
        return q_normalize(quaternion_spline(p0, p1, p2, p3, t))

    @staticmethod
    def empty(additive):
        return (F(0), F(0), F(0), F(1))


class TransformKeys:
    """Rotation x, y, z, w then translation x, y, z."""
    fields = 7
    ranges = TRANSFORM_RANGES

    @staticmethod
    def start():
        return RotationKeys.start() + VectorKeys.start()

    @staticmethod
    def add(key, d):
        return RotationKeys.add(key[:4], d[:4]) + VectorKeys.add(key[4:], d[4:])

    @staticmethod
    def line(p, q, t):
        return slerp(p[:4], q[:4], t) + VectorKeys.line(p[4:], q[4:], t)

    @staticmethod
    def reflect(p, q):
        return RotationKeys.reflect(p[:4], q[:4]) + VectorKeys.reflect(p[4:], q[4:])

    @staticmethod
    def curve(p0, p1, p2, p3, t):
        return (RotationKeys.curve(p0[:4], p1[:4], p2[:4], p3[:4], t) +
                VectorKeys.curve(p0[4:], p1[4:], p2[4:], p3[4:], t))

    @staticmethod
    def empty(additive):
        return ((F(0), F(0), F(0), F(1)) if additive else (F(0), F(0), F(0), F(0))) + (F(0), F(0), F(0))


STEPPED, KNOT, SMOOTH, FLAT = 1, 2, 3, 4


# --- Key-time streams --------------------------------------------------------------------------

class KeyTimes:
    """A key-time stream: its bytes, the key times it decodes to, and the interval search."""

    def __init__(self, times, data):
        self.times = times
        self.data = data
        self.count = len(times)
        self.reset()
        self.advance(1)
        self.prev = self.cur

    def reset(self):
        self.index = -1
        self.cur = F(-FRAME)
        self.prev = F(-FRAME)

    def advance(self, count):
        self.index += 1
        if self.index >= count or self.index >= len(self.times):
            return
        self.cur = self.times[self.index]

    def find_interval(self, x):
        count = self.count
        if self.prev > x:
            if self.index > 0:
                self.reset()
                self.advance(count)
                self.prev = self.cur
            if not x > self.prev:
                return 0, self.prev, self.cur
        while self.index < count and (x < self.prev or x > self.cur):
            self.prev = self.cur
            self.advance(count)
        return max(self.index - 1, 0), self.prev, self.cur


def weight(x, t0, t1):
    d = F(x - t0)
    t = d if d > F(0.0) else F(0.0)
    if t0 != t1:
        t = F(t / F(t1 - t0))
    elif t > F(1.0):
        t = F(1.0)
    return t


def make_time_stream(rng, count, allow_long_blocks=False):
    """A random key-time stream of `count` keys: (KeyTimes, stream bytes)."""
    w = BitWriter()
    width_bits = int(rng.randint(0, 6))
    length_bits = int(rng.randint(1, 9))
    scale_bits = int(rng.randint(0, 5))
    table = int(rng.randint(0, 8))
    w.put(width_bits, 3)
    w.put(length_bits - 1, 3)
    w.put(scale_bits, 4)
    w.put(table, 3)
    times = []
    step = FRAME
    cur = F(-FRAME)
    scale = F(0.0)
    k = 0
    while k < count:
        second = rng.rand() < 0.3
        width = int(rng.randint(0, min(field_max(width_bits), 16) + 1))
        top = field_max(length_bits)
        length = int(rng.randint(0, top + 1))
        if allow_long_blocks and rng.rand() < 0.5:
            length = 0
        w.put(1 if second else 0, 1)
        w.put(width, width_bits)
        w.put(length, length_bits)
        if width != 0:
            if table == 7:
                scale = F(rng.uniform(0.005, 0.1) if second else rng.uniform(0.01, 0.5))
                w.put_float(scale)
            else:
                code = int(rng.randint(0, field_max(scale_bits) + 1))
                if rng.rand() < 0.5:
                    code = quantize_scale(F(rng.uniform(0.0, float(TIME_RANGES[table]))), scale_bits, TIME_RANGES[table])
                w.put(code, scale_bits)
                scale = deq_scale(code, scale_bits, TIME_RANGES[table])
        values = 256 if length == 0 else length
        for _ in range(min(values, count - k)):
            m = field_max(width)
            if second:
                # Mostly near the middle: steps change slowly.
                q = int(np.clip(rng.normal(m / 2, max(m / 6, 0.5)), 0, m)) if width else 0
            else:
                q = int(rng.randint(0, m + 1)) if width else 0
            w.put(q, width)
            v = deq_time(q, width, scale, second)
            step = F(step + v) if second else v
            cur = F(cur + step)
            times.append(cur)
            k += 1
    data = w.data()
    return KeyTimes(times, data), data


def eval_times(rng, times):
    """Forward (each time twice), then backward, then random order."""
    if times:
        lo, hi = float(min(times)), float(max(times))
    else:
        lo, hi = 0.0, 1.0
    pts = [F(lo - 0.5), F(lo)]
    for i, t in enumerate(times):
        pts.append(t)
        if i + 1 < len(times):
            a, b = float(t), float(times[i + 1])
            pts.append(F(a + (b - a) * 0.5))
            pts.append(F(rng.uniform(min(a, b), max(a, b) + 1e-6)))
    pts += [F(hi), F(hi + 0.25), F(hi + 3.0)]
    forward = sorted(pts)
    sequence = []
    for p in forward:
        sequence += [p, p]
    back = forward[::-1][: max(3, len(forward) // 2)]
    sequence += back
    sequence += [F(v) for v in rng.uniform(lo - 0.3, hi + 0.3, 6)]
    return sequence


# --- Vector, rotation and transform tracks ------------------------------------------------------

def make_key_track(rng, kind):
    """A random bit-packed key track of kind VectorKeys, RotationKeys or TransformKeys: its stored
    bytes (key data and key times), block size, key times, keys and their modes."""
    nf = kind.fields
    count = int(rng.choice([0, 1, 2, 3] + list(range(4, 41))))
    w = BitWriter()
    wb = [int(rng.randint(0, 6)) for _ in range(nf)]
    scale_bits = int(rng.randint(0, 5))
    table = int(rng.randint(0, 16))
    length_bits = int(rng.randint(1, 9))
    init_mode = int(rng.randint(0, 4))
    per_block = rng.rand() < 0.5
    w.put(count, 14)
    for b in wb:
        w.put(b, 3)
    w.put(scale_bits, 4)
    w.put(table, 4)
    w.put(length_bits - 1, 3)
    w.put(init_mode, 2)
    w.put(1 if per_block else 0, 1)
    keys, modes = [], []
    key = kind.start()
    delta = [F(0)] * nf
    mode = init_mode
    k = 0
    while k < count:
        second = rng.rand() < 0.3
        widths = [int(rng.randint(0, min(field_max(b), 16) + 1)) for b in wb]
        if rng.rand() < 0.1:
            widths = [0] * nf
        length = int(rng.randint(0, field_max(length_bits) + 1))
        w.put(1 if second else 0, 1)
        for width, b in zip(widths, wb):
            w.put(width, b)
        w.put(length, length_bits)
        if any(widths):
            if table == 15:
                scale = F(rng.uniform(0.0, 0.6 if kind is RotationKeys else 3.0))
                w.put_float(scale)
            else:
                code = int(rng.randint(0, field_max(scale_bits) + 1))
                if rng.rand() < 0.5:
                    code = quantize_scale(F(rng.uniform(0.0, float(kind.ranges[table]))), scale_bits, kind.ranges[table])
                w.put(code, scale_bits)
                scale = deq_scale(code, scale_bits, kind.ranges[table])
        else:
            scale = F(0.0)
        if per_block:
            mode = int(rng.randint(0, 4))
            w.put(mode, 2)
        for _ in range(min(max(length, 1), count - k)):
            v = []
            for width in widths:
                q = int(rng.randint(0, field_max(width) + 1)) if width else 0
                if width and rng.rand() < 0.3:
                    q = quantize_range(F(rng.uniform(-float(scale), float(scale))), width, -scale, scale)
                w.put(q, width)
                v.append(deq_symmetric(q, width, scale))
            delta = [F(d + x) for d, x in zip(delta, v)] if second else v
            key = kind.add(key, delta)
            keys.append(key)
            modes.append(mode + 1)
            k += 1
    data = w.data()
    times, time_data = make_time_stream(rng, count)
    stored = envelope(data, escape=rng.rand() < 0.1) + envelope(time_data, escape=rng.rand() < 0.1)
    return stored, piece(len(data)) + piece(len(time_data)), times, keys, modes


def key_track_value(kind, keys, modes, b, t):
    """The value of a bit-packed track between key b and b + 1 at weight t (the ring's keys)."""
    n = len(keys)

    def key(i):
        return keys[min(max(i, 0), n - 1)]

    def mode(i):
        return modes[min(max(i, 0), n - 1)]

    p1, p2 = key(b), key(b + 1)
    lower, upper = mode(b), mode(b + 1)
    if upper == KNOT and lower == KNOT:
        return kind.line(p1, p2, t)
    if lower == STEPPED:
        return p1
    p0 = p2 if lower == FLAT else key(b - 1) if lower == SMOOTH else kind.reflect(p1, p2)
    p3 = p1 if upper == FLAT else key(b + 2) if upper == SMOOTH else kind.reflect(p2, p1)
    return kind.curve(p0, p1, p2, p3, t)


def key_track_case(rng, kind, name):
    stored, block, times, keys, modes = make_key_track(rng, kind)
    additive = rng.rand() < 0.25
    lines = ["case %s" % name, "additive %d" % additive, "stream " + stored.hex(), "block %d" % block]
    for x in eval_times(rng, times.times):
        if not keys:
            value, contribution = kind.empty(additive), F(0.0)
        else:
            b, t0, t1 = times.find_interval(x)
            value = key_track_value(kind, keys, modes, b, weight(x, t0, t1))
            contribution = F(0.0) if additive else F(1.0)
        lines.append("eval %s %s %s" % (hexf(x), hexf(contribution), " ".join(hexf(c) for c in value)))
    return lines


def times_case(rng, name):
    count = int(rng.choice([1, 2, 5, 30, 257, 300, 600]))
    times, data = make_time_stream(rng, count, allow_long_blocks=True)
    lines = ["case %s" % name, "count %d" % count, "stream " + envelope(data).hex(), "block %d" % piece(len(data))]
    for x in eval_times(rng, times.times[:80]) + [F(float(times.times[-1]) + 1.0)]:
        b, t0, t1 = times.find_interval(x)
        lines.append("eval %s %d %s %s" % (hexf(x), b, hexf(t0), hexf(t1)))
    return lines


# --- Phoneme tracks ----------------------------------------------------------------------------

PHONEMES = ["AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default", "Neutral"]


def phoneme_case(rng, name):
    count = int(rng.choice([0, 1, 2] + list(range(3, 21))))
    wb = [int(rng.randint(0, 6)) for _ in range(4)]
    length_bits = int(rng.randint(1, 9))
    index_width = int(rng.choice([4, 4, 4, 0, 1, 2, 3]))
    w = BitWriter()
    w.put(count, 14)
    for b in wb:
        w.put(b, 3)
    w.put(length_bits - 1, 3)
    w.put(index_width, 3)
    keys = []
    k = 0
    while k < count:
        widths = [int(rng.randint(0, min(field_max(b), 16) + 1)) for b in wb]
        length = int(rng.randint(0, field_max(length_bits) + 1))
        scale = F(rng.uniform(0.05, 1.5))
        for width, b in zip(widths, wb):
            w.put(width, b)
        w.put(length, length_bits)
        w.put_float(scale)
        for _ in range(min(max(length, 1), count - k)):
            index = int(rng.randint(0, min(13, 1 << index_width)))
            w.put(index, index_width)
            q = []
            for width in widths:
                value = int(rng.randint(0, field_max(width) + 1)) if width else 0
                w.put(value, width)
                q.append(value)

            def part(i, empty):
                if widths[i] == 0:
                    return empty
                return F(float(scale) * (q[i] / field_max(widths[i])))

            contribution = F(1.0) if widths[3] == 0 else F(q[3] / field_max(widths[3]))
            keys.append((index, part(0, scale), part(1, F(0.0)), part(2, scale), contribution))
            k += 1
    data = w.data()
    times, time_data = make_time_stream(rng, count)
    additive = rng.rand() < 0.25
    lines = ["case %s" % name, "additive %d" % additive,
             "stream " + (envelope(data) + envelope(time_data)).hex(),
             "block %d" % (piece(len(data)) + piece(len(time_data)))]
    decoded = -1
    for x in eval_times(rng, times.times):
        handed = None
        if count:
            b, _, _ = times.find_interval(x)
            if decoded > b:
                decoded = -1
            while decoded < b:
                decoded += 1
                handed = keys[decoded]
        if count == 0:
            lines.append("eval %s empty" % hexf(x))
        elif handed is None:
            lines.append("eval %s silent" % hexf(x))
        else:
            lines.append("eval %s %s %d %s" % (hexf(x), hexf(F(0.0) if additive else F(1.0)), handed[0],
                                               " ".join(hexf(v) for v in handed[1:])))
    return lines


# --- Vertex frames -----------------------------------------------------------------------------

def put_frame_blocks(rng, w, count, nf, scale_bits, wb, run_bits, lo, hi, vertex):
    """Blocks of a frame or element covering `count` vertices; vertex(i, widths, scale) writes one
    vertex and returns nothing. Runs of 0 vertices appear now and then."""
    i = 0
    guard = 0
    while i < count:
        coded = rng.rand() < 0.5
        w.put(1 if coded else 0, 1)
        if coded:
            code = int(rng.randint(0, field_max(scale_bits) + 1))
            if rng.rand() < 0.5:
                code = quantize_range(F(rng.uniform(float(lo), float(hi))), scale_bits, lo, hi)
            w.put(code, scale_bits)
            scale = deq_range(code, scale_bits, lo, hi)
        else:
            scale = F(rng.uniform(0.0, 0.5))
            w.put_float(scale)
        widths = [int(rng.randint(0, min(field_max(b), 16) + 1)) for b in wb]
        for width, b in zip(widths, wb):
            w.put(width, b)
        top = min(field_max(run_bits), count - i)
        run = 0 if (rng.rand() < 0.15 and guard < 3) else int(rng.randint(1 if top >= 1 else 0, top + 1))
        guard += 1
        w.put(run, run_bits)
        for _ in range(run):
            vertex(i, widths, scale)
            i += 1


def fields(rng, w, widths, scale):
    out = []
    for width in widths:
        q = int(rng.randint(0, field_max(width) + 1)) if width else 0
        w.put(q, width)
        out.append(deq_symmetric(q, width, scale))
    return out


def frame_header(rng, w, nf, count):
    scale_bits = int(rng.randint(0, 5))
    wb = [int(rng.randint(0, 6)) for _ in range(nf)]
    run_bits = int(rng.randint(1, 5)) if count else int(rng.randint(0, 5))
    lo, hi = F(rng.uniform(0.0, 0.1)), F(rng.uniform(0.2, 0.6))
    w.put(scale_bits, 4)
    for b in wb:
        w.put(b, 3)
    w.put(run_bits, 4)
    w.put_float(lo)
    w.put_float(hi)
    return scale_bits, wb, run_bits, lo, hi


def position_frame(rng, w, count):
    header = frame_header(rng, w, 3, count)
    out = [None] * count
    running = [F(0), F(0), F(0)]

    def vertex(i, widths, scale):
        repeat = rng.rand() < 0.3
        w.put(1 if repeat else 0, 1)
        if not repeat:
            d = fields(rng, w, widths, scale)
            running[:] = [F(r + x) for r, x in zip(running, d)]
        out[i] = tuple(running)

    put_frame_blocks(rng, w, count, 3, *header, vertex)
    return out


def normal_frame(rng, w, count):
    header = frame_header(rng, w, 2, count)
    out = [None] * count
    angles = [F(0), F(0)]

    def vertex(i, widths, scale):
        d = fields(rng, w, widths, scale)
        angles[:] = [F(a + x) for a, x in zip(angles, d)]
        out[i] = unit_of_angles(angles[0], angles[1])

    put_frame_blocks(rng, w, count, 2, *header, vertex)
    return out


def position_delta_frame(rng, w, source):
    count = len(source)
    header = frame_header(rng, w, 3, count)
    out = [None] * count
    state = {"source": (F(0), F(0), F(0)), "output": (F(0), F(0), F(0))}

    def vertex(i, widths, scale):
        s = source[i]
        last = state["source"]
        dx, dy, dz = F(s[0] - last[0]), F(s[1] - last[1]), F(s[2] - last[2])
        if F(F(F(dx * dx) + F(dy * dy)) + F(dz * dz)) < F(1e-8):
            out[i] = state["output"]
            return
        d = fields(rng, w, widths, scale)
        state["output"] = tuple(F(a + b) for a, b in zip(s, d))
        state["source"] = s
        out[i] = state["output"]

    put_frame_blocks(rng, w, count, 3, *header, vertex)
    return out


def normal_delta_frame(rng, w, source):
    count = len(source)
    header = frame_header(rng, w, 3, count)
    out = [None] * count

    def vertex(i, widths, scale):
        d = fields(rng, w, widths, scale)
        out[i] = v_normalize(tuple(F(a + b) for a, b in zip(source[i], d)))

    put_frame_blocks(rng, w, count, 3, *header, vertex)
    return out


def vertex_case(rng, normals, name):
    frames_n = int(rng.choice([0, 1, 2, 3, 4, 5, 6]))
    verts = int(rng.choice([0, 1, 2, 3, 5, 7]))
    w = BitWriter()
    frames = []
    if frames_n:
        frames.append(normal_frame(rng, w, verts) if normals else position_frame(rng, w, verts))
        for _ in range(1, frames_n):
            frames.append(normal_delta_frame(rng, w, frames[-1]) if normals else
                          position_delta_frame(rng, w, frames[-1]))
    data = w.data()
    times, time_data = make_time_stream(rng, frames_n)
    stored = struct.pack("<H", len(data)) + data + struct.pack("<HH", frames_n, verts) + envelope(time_data)
    lines = ["case %s" % name, "stream " + stored.hex(), "block %d" % (piece(len(data)) + piece(len(time_data)))]
    for x in eval_times(rng, times.times):
        if not frames:
            lines.append("eval %s empty" % hexf(x))
            continue
        a, t0, t1 = times.find_interval(x)
        if a + 1 < frames_n:
            samples = lerp_samples(frames[a], frames[a + 1], weight(x, t0, t1))
        else:
            samples = frames[-1]
        words = " ".join(hexf(c) for s in samples for c in s)
        lines.append("eval %s %s %d %s" % (hexf(x), hexf(F(1.0)), len(samples), words))
    return lines


# --- Compressed vertex-buffer elements ------------------------------------------------------------

def element_header(rng, count):
    scale_bits = int(rng.randint(0, 5))
    wb = [int(rng.randint(0, 6)) for _ in range(2)]
    run_bits = int(rng.randint(1, 5)) if count > 1 else int(rng.randint(0, 5))
    lo, hi = F(rng.uniform(0.0, 0.05)), F(rng.uniform(0.1, 0.4))
    return scale_bits, wb, run_bits, lo, hi


def element_case(rng, kind, name):
    count = int(rng.choice([0, 1, 2, 3, 6, 9, 17]))
    w = BitWriter()
    out = []
    extra = []
    if kind == "positions":
        out = position_frame(rng, w, count)
        data = w.data()
        stored = struct.pack("<I", len(data)) + data
        stride = int(rng.choice([12, 16, 24]))
    else:
        header = element_header(rng, count)
        scale_bits, wb, run_bits, lo, hi = header
        if kind == "normals":
            first = (F(rng.uniform(-3, 3)), F(rng.uniform(0, 3)))
            refs = [(F(rng.uniform(-3, 3)), F(rng.uniform(0, 3))) for _ in range(count)]
            extra.append("refs " + " ".join(hexf(c) for r in refs for c in r))
            angles = list(first)
            if count:
                out.append(unit_of_angles(*angles))

            def vertex(i, widths, scale):
                continues = rng.rand() < 0.5
                w.put(1 if continues else 0, 1)
                d = fields(rng, w, widths, scale)
                base = angles if continues else refs[i]
                angles[:] = [F(a + x) for a, x in zip(base, d)]
                out.append(unit_of_angles(*angles))
            stride = int(rng.choice([12, 16]))
        elif kind == "weights":
            first = (F(rng.uniform(0, 0.6)), F(rng.uniform(0, 0.4)))
            wts = [first[0], first[1]]
            if count:
                out.append((wts[0], wts[1], F(F(F(1.0) - wts[0]) - wts[1])))

            def vertex(i, widths, scale):
                repeat = rng.rand() < 0.3
                w.put(1 if repeat else 0, 1)
                if not repeat:
                    d = fields(rng, w, widths, scale)
                    wts[:] = [F(a + x) for a, x in zip(wts, d)]
                out.append((wts[0], wts[1], F(F(F(1.0) - wts[0]) - wts[1])))
            stride = int(rng.choice([12, 20]))
        else:
            first = (F(rng.uniform(0, 1)), F(rng.uniform(0, 1)))
            uv = [first[0], first[1]]
            if count:
                out.append(tuple(uv))

            def vertex(i, widths, scale):
                d = fields(rng, w, widths, scale)
                uv[:] = [F(a + x) for a, x in zip(uv, d)]
                out.append(tuple(uv))
            stride = int(rng.choice([8, 12]))
        put_frame_blocks(rng, w, max(count - 1, 0), 2, scale_bits, wb, run_bits, lo, hi,
                         lambda i, widths, scale: vertex(i + 1, widths, scale))
        data = w.data()
        stored = (bytes([scale_bits, wb[0], wb[1], run_bits]) + struct.pack("<4f", lo, hi, first[0], first[1]) +
                  struct.pack("<I", len(data)) + data)
    lines = ["case %s" % name, "count %d" % count, "stride %d" % stride, "stream " + stored.hex()] + extra
    lines.append("expect " + " ".join(hexf(c) for v in out for c in v))
    return lines


# --- First-generation keys -----------------------------------------------------------------------

def crc64(text):
    """CRC-64/ECMA-182 (polynomial 0x42F0E1EBA9EA3693, initial 0, not reflected) of the lower-cased text."""
    crc = 0
    for byte in text.lower().encode():
        crc ^= byte << 56
        for _ in range(8):
            crc = ((crc << 1) ^ 0x42F0E1EBA9EA3693 if crc & (1 << 63) else crc << 1) & 0xFFFFFFFFFFFFFFFF
    return crc


assert crc64("123456789") == 0x6C40DF5F0B497347


def text_bytes(s):
    return struct.pack("<i", len(s)) + s.encode()


class FirstGen:
    """One value type of first-generation keys: how a value is stored, its rules, how an answer is
    written to the test data."""

    def __init__(self, name, make, store, line, curve, empty, answer, describe=None):
        self.name, self.make, self.store = name, make, store
        self.line, self.curve, self.empty, self.answer = line, curve, empty, answer
        # For the types whose answers are key indices: key k's value as the test checks it.
        self.describe = describe


def lanes_answer(v):
    return " ".join(hexf(c) for c in v)


def index_rules():
    """Texts, enumerations, animation-or-chore choices: answers are key indices."""
    return (lambda p, q, t: q if t >= F(0.5) else p, lambda p0, p1, p2, p3, u: p1 if u < F(0.5) else p2)


def first_gen_types():
    rot = lambda rng: q_normalize(tuple(F(v) for v in rng.normal(size=4)))  # noqa: E731
    vec = lambda rng: tuple(F(v) for v in rng.uniform(-5, 5, 3))  # noqa: E731
    switch_line, switch_curve = index_rules()
    handle_line = lambda p, q, t: q  # noqa: E731
    handle_curve = lambda p0, p1, p2, p3, u: p3  # noqa: E731
    sample_line = lerp_samples_rule
    types = [
        FirstGen("bool", lambda rng, k: bool(rng.rand() < 0.5), lambda v, k: b"1" if v else b"0",
                 Bool.line, Bool.curve, lambda a: False, lambda v: "1" if v else "0"),
        FirstGen("int", lambda rng, k: int(rng.randint(-1000, 1001)), lambda v, k: struct.pack("<i", v),
                 Int.line, Int.curve, lambda a: 0, lambda v: "%08x" % (v & 0xFFFFFFFF)),
        FirstGen("float", lambda rng, k: F(rng.uniform(-10, 10)), lambda v, k: struct.pack("<f", v),
                 Scalar.line, Scalar.curve, lambda a: F(0), lambda v: hexf(v)),
        FirstGen("Vector3", lambda rng, k: vec(rng), lambda v, k: struct.pack("<3f", *v),
                 Lanes.line, Lanes.curve, lambda a: (F(0),) * 3, lanes_answer),
        FirstGen("Color", lambda rng, k: tuple(F(v) for v in rng.uniform(0, 1, 4)), lambda v, k: struct.pack("<4f", *v),
                 Lanes.line, Lanes.curve, lambda a: (F(0),) * 4, lanes_answer),
        FirstGen("Quaternion", lambda rng, k: rot(rng), lambda v, k: struct.pack("<4f", *v),
                 RotationKeys.line, RotationKeys.curve,
                 lambda a: (F(0), F(0), F(0), F(1)) if a else (F(0),) * 4, lanes_answer),
        FirstGen("Transform", lambda rng, k: rot(rng) + vec(rng), lambda v, k: struct.pack("<7f", *v),
                 TransformKeys.line, TransformKeys.curve, TransformKeys.empty, lanes_answer),
        FirstGen("PhonemeKey", lambda rng, k: k, lambda v, k: phoneme_value_bytes(k),
                 lambda p, q, t: p, lambda p0, p1, p2, p3, u: -1, lambda a: -1, lambda v: str(v),
                 describe_phoneme),
        FirstGen("String", lambda rng, k: k, lambda v, k: text_bytes("text_%d" % k),
                 switch_line, switch_curve, lambda a: -1, lambda v: str(v), lambda k: "text_%d" % k),
        FirstGen("ScriptEnum", lambda rng, k: k, lambda v, k: text_bytes("eValue%d" % k),
                 switch_line, switch_curve, lambda a: -1, lambda v: str(v), lambda k: "eValue%d" % k),
        FirstGen("AnimOrChore", lambda rng, k: k, lambda v, k: anim_or_chore_bytes(k),
                 switch_line, switch_curve, lambda a: -1, lambda v: str(v),
                 lambda k: ("key%d.anm -" if k % 2 == 0 else "- key%d.chore") % k),
        FirstGen("Handle_D3DMesh", lambda rng, k: k, lambda v, k: text_bytes("key%d.d3dmesh" % k),
                 handle_line, handle_curve, lambda a: -1, lambda v: str(v), lambda k: "key%d.d3dmesh" % k),
        FirstGen("Handle_PhonemeTable", lambda rng, k: k, lambda v, k: text_bytes("key%d.ptable" % k),
                 handle_line, handle_curve, lambda a: -1, lambda v: str(v), lambda k: "key%d.ptable" % k),
        FirstGen("Handle_SoundData", lambda rng, k: k, lambda v, k: text_bytes("key%d.wav" % k),
                 handle_line, handle_curve, lambda a: -1, lambda v: str(v), lambda k: "key%d.wav" % k),
        FirstGen("Handle_K7Texture", lambda rng, k: k, lambda v, k: text_bytes("key%d.d3dtx" % k),
                 handle_line, handle_curve, lambda a: -1, lambda v: str(v), lambda k: "key%d.d3dtx" % k),
        FirstGen("K7PositionSample", make_samples, store_samples, sample_line, lambda p0, p1, p2, p3, u: p0,
                 lambda a: None, samples_answer),
        FirstGen("K7NormalSample", make_samples, store_samples, sample_line,
                 lambda p0, p1, p2, p3, u: None if p0 is None else normalize_samples(p0),
                 lambda a: None, samples_answer),
    ]
    return types


def describe_phoneme(k):
    name, fade_in, hold, fade_out, target = phoneme_first_gen_key(k)
    return "%016x %s" % (crc64(name), " ".join(hexf(v) for v in (fade_in, hold, fade_out, target)))


def phoneme_value_bytes(k):
    """A PhonemeKey through its member walk without debug strings: the Symbol's 8 bytes, then the
    four floats."""
    name, fade_in, hold, fade_out, target = phoneme_first_gen_key(k)
    return struct.pack("<Q4f", crc64(name), fade_in, hold, fade_out, target)


def phoneme_first_gen_key(k):
    return (PHONEMES[k % 13], F(0.1 * (k + 1)), F(0.05 * k), F(0.2 + 0.01 * k), F(1.0 - 0.03 * k))


def anim_or_chore_bytes(k):
    """mhAnim then mhChore, each a handle's name (even keys name animations, odd ones chores)."""
    if k % 2 == 0:
        return text_bytes("key%d.anm" % k) + text_bytes("")
    return text_bytes("") + text_bytes("key%d.chore" % k)


def make_samples(rng, k):
    if rng.rand() < 0.15:
        return []
    n = int(rng.randint(1, 4))
    return [tuple(F(v) for v in rng.uniform(-2, 2, 3)) for _ in range(n)]


def store_samples(v, k):
    return struct.pack("<ii", len(v), 12) + b"".join(struct.pack("<3f", *s) for s in v)


def lerp_samples_rule(p, q, t):
    """The first buffer, grown to the second's count, blended toward it; a second buffer without
    samples changes nothing. (A key read from a file always has a buffer, so the rule for a first
    key without one never applies here.)"""
    if not q:
        return p
    return lerp_samples(p, q, t)


def samples_answer(v):
    if v is None:
        return "none"
    return "%d %s" % (len(v), " ".join(hexf(c) for s in v for c in s))


def first_gen_times(rng, n):
    times = []
    t = F(rng.uniform(-1, 1))
    for _ in range(n):
        times.append(t)
        r = rng.rand()
        gap = 0.0 if r < 0.1 else 0.00005 if r < 0.2 else rng.uniform(0.05, 0.8)
        t = F(t + F(gap))
    return times


def first_gen_value(ty, values, times, modes, x):
    """The keyframed rules, with u = (x - t[lo]) x (1 / gap), or 0 for keys closer than 0.0001 s."""

    def weight(lo, at):
        d = F(times[lo + 1] - times[lo])
        return F(F(at - times[lo]) * F(F(1.0) / d)) if d > F(0.0001) else F(0.0)

    return keyframed_evaluate(values, modes, x, ty, times, weight)


def first_gen_case(rng, ty, name):
    n = int(rng.choice([0, 1, 2, 3, 4, 5, 8, 12]))
    values = [ty.make(rng, k) for k in range(n)]
    times = first_gen_times(rng, n)
    codes = [int(rng.randint(0, 4)) for _ in range(n)]
    tangent = bytearray((n + 3) // 4)
    for k, c in enumerate(codes):
        tangent[k // 4] |= c << (2 * (k % 4))
    stored = struct.pack("<H", n)
    for k in range(n):
        stored += ty.store(values[k], k) + struct.pack("<f", times[k])
    stored += bytes(tangent)
    plain_sizes = {"bool": 1, "int": 4, "float": 4, "Vector3": 12, "Color": 16, "Quaternion": 16, "Transform": 28}
    block = (piece(n * plain_sizes[ty.name]) if ty.name in plain_sizes and n else 0) + piece(4 * n) + piece(len(tangent))
    additive = rng.rand() < 0.25
    lines = ["case %s" % name, "additive %d" % additive, "stream " + stored.hex(), "block %d" % block]
    if ty.describe is not None:
        lines += ["value %d %s" % (k, ty.describe(k)) for k in range(n)]
    xs = eval_times(rng, times) if n else [F(0.0), F(1.0)]
    modes = [c + 1 for c in codes]
    for x in xs:
        if n == 0:
            value, contribution = ty.empty(additive), F(0.0)
        else:
            value = first_gen_value(ty, values, times, modes, x)
            contribution = F(0.0) if additive else F(1.0)
        lines.append("eval %s %s %s" % (hexf(x), hexf(contribution), ty.answer(value)))
    return lines


# --- Output -------------------------------------------------------------------------------------

def test_cases():
    rng = np.random.RandomState(20240534)
    cases = []
    for i in range(40):
        cases.append(times_case(rng, "times_%d" % i))
    for kind, label in ((VectorKeys, "vector3"), (RotationKeys, "quaternion"), (TransformKeys, "transform")):
        for i in range(60):
            cases.append(key_track_case(rng, kind, "%s_%d" % (label, i)))
    for i in range(60):
        cases.append(phoneme_case(rng, "phoneme_%d" % i))
    for normals, label in ((False, "vposition"), (True, "vnormal")):
        for i in range(60):
            cases.append(vertex_case(rng, normals, "%s_%d" % (label, i)))
    for kind in ("positions", "normals", "weights", "texcoords"):
        for i in range(50):
            cases.append(element_case(rng, kind, "e%s_%d" % (kind, i)))
    for ty in first_gen_types():
        for i in range(50):
            cases.append(first_gen_case(rng, ty, "fg_%s_%d" % (ty.name, i)))
    return cases


def write_tests(path):
    out = ["# Generated by tools/generators/anim_tracks.py: compressed animation tracks and the answers",
           "# the decoding rules give for them (NumPy float32). Do not edit."]
    for case in test_cases():
        out += case
        out.append("end")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def write_seeds(folder):
    """Seeds of the compressed_tracks fuzz target: [0] the track kind (bit 7: the stream sits in a
    folder whose files carry neither block sizes nor debug strings, the form of every stream here;
    the bit-packed tracks and the elements, which hold no member walks, are also given as plain
    files), [1..4] the key block's size (little-endian), or for an element its vertex count (bits
    0-15) and stride (bits 16-23), then the stored bytes."""
    kinds = {"vector3": 0, "quaternion": 1, "transform": 2, "phoneme": 3, "vposition": 4, "vnormal": 5}
    first_gen = [t.name for t in first_gen_types()]
    elements = {"epositions": 0, "enormals": 1, "eweights": 2, "etexcoords": 3}
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith(("found-", "regression-")):
            os.remove(os.path.join(folder, name))
    made = 0
    for case in test_cases():
        label = case[0].split()[1]
        kind_name, index = label.rsplit("_", 1)
        if int(index) >= 8:
            continue
        fields = dict(line.split(" ", 1) for line in case[1:] if " " in line)
        if kind_name in kinds:
            kind = kinds[kind_name] | (0x80 if int(index) % 2 else 0)
        elif kind_name.startswith("fg_") and kind_name[3:] in first_gen:
            kind = (6 + first_gen.index(kind_name[3:])) | 0x80
        elif kind_name in elements:
            kind = (6 + len(first_gen) + elements[kind_name]) | (0x80 if int(index) % 2 else 0)
        else:
            continue
        stored = bytes.fromhex(fields["stream"])
        if kind_name in elements:
            block = int(fields["count"]) | int(fields["stride"]) << 16
        else:
            block = int(fields["block"])
        with open(os.path.join(folder, label), "wb") as f:
            f.write(bytes([kind]) + struct.pack("<I", block) + stored)
        made += 1
    return made


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
    elif len(sys.argv) == 2:
        write_tests(sys.argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
