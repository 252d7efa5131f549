#!/usr/bin/env python3
"""Animation resources written independently from the format's tables, with the answers the
engine must give for them.

Each resource kind has its own section below and its own subcommand; the bodies are the bytes
after a stream's magic and class table (a test wraps them in the plain stream envelope). The
files this generator describes are full-form streams: blocks carry their size words and every
Symbol stored through its own serialiser is followed by its (empty) debug text.

Usage:
  anim_resources.py anm OUTPUT.txt       "anm" animations, versions 0 to 4 (see anm_cases)
  anim_resources.py anm --seeds DIR      seed inputs of the anm_file fuzz target
                                         (fuzz/corpus/anm_file), the demo's animations among them
  anim_resources.py skl OUTPUT.inc       C++ test data: the sample skeletons' joints and bodies
  anim_resources.py skl --seeds DIR      whole plain "skl" files (no class entries)

"skl" (skeletons): one block holding the entries: the int32 count, then per joint its name and
parent name (Symbols), the int32 parent index, the local position (3 floats) and rotation (x, y,
z, w), a block with the rest transform (rotation then position), the global, local and animation
translation scales (3 floats each), a block with the resource-group weights (int32 count, then
per entry in ascending key order the key as int32 length and bytes and the float weight), a block
with the joint limits (int32 bone type, the hinge axis, then a block with the three axis ranges
as min, max floats) and the int32 flags. The bone length is never stored.
  anim_resources.py chore OUTPUT_DIR     "chore" bodies of the tests (see CHORE_CASES): NAME.body
                                         per case and cases.txt
  anim_resources.py chore-demo RECIPE_DIR OUTPUT_DIR
                                         every RECIPE_DIR/NAME.chore.txt (see parse_recipe) as
                                         OUTPUT_DIR/NAME.chore.body
  anim_resources.py chore-seeds OUTPUT_DIR [RECIPE_DIR]
                                         seeds of the chore_file fuzz target: the byte 1 (the
                                         input is a body), then a test chore's or a recipe's body
  anim_resources.py ptable OUTPUT_DIR    "ptable" bodies of the tests (see PTABLE_CASES): NAME.body
  anim_resources.py ptable-demo RECIPE_DIR OUTPUT_DIR
                                         every RECIPE_DIR/NAME.ptable.txt (see parse_ptable_recipe)
                                         as OUTPUT_DIR/NAME.ptable.body
  anim_resources.py ptable-seeds OUTPUT_DIR [RECIPE_DIR]
                                         seeds of the ptable_file fuzz target: the test tables and
                                         the recipes' tables as bodies and as whole plain files
  anim_resources.py anm-demo RECIPE_DIR OUTPUT_DIR
                                         every RECIPE_DIR/NAME.anm.txt (see parse_anm_recipe) as
                                         OUTPUT_DIR/NAME.anm.body, with its keys as the engine
                                         must play them in OUTPUT_DIR/NAME.anm.keys
"""

import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anim_tracks as tracks  # noqa: E402

F = np.float32
hexf = tracks.hexf
crc64 = tracks.crc64


# --- Stream pieces shared by every resource kind ---------------------------------------------------

def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u16(v):
    return struct.pack("<H", v)


def f32(v):
    return struct.pack("<f", F(v))


def symbol_member(key):
    """A Symbol through its own serialiser: the 8-byte hash, then the empty debug text."""
    return struct.pack("<Q", key) + i32(0)


def block(data):
    """A block: its size word (counting itself), then the data."""
    return i32(len(data) + 4) + data


class Huffman:
    """The key table of an archive: leaves in the order keys are first added go into a working set
    ordered by frequency (an equal frequency goes after the entries already there); the first two
    entries join (the first on the left) into an inner node inserted the same way, until one root
    remains. Bit d of a code is the branch at depth d (0 left, 1 right); a single leaf has an
    empty code."""

    def __init__(self, keys_and_counts):
        self.leaves = []
        seen = {}
        for key, count in keys_and_counts:
            if key in seen:
                self.leaves[seen[key]][1] += count
            else:
                seen[key] = len(self.leaves)
                self.leaves.append([key, count])
        work = []

        def insert(node):
            i = 0
            while i < len(work) and work[i][0] <= node[0]:
                i += 1
            work.insert(i, node)

        for key, count in self.leaves:
            insert((count, ("leaf", key)))
        while len(work) > 1:
            a = work.pop(0)
            b = work.pop(0)
            insert((a[0] + b[0], ("inner", a[1], b[1])))
        self.codes = {}

        def walk(node, bits):
            if node[0] == "leaf":
                self.codes[node[1]] = bits
            else:
                walk(node[1], bits + [0])
                walk(node[2], bits + [1])

        if work:
            walk(work[0][1], [])

    def encode(self, keys):
        w = tracks.BitWriter()
        for key in keys:
            for bit in self.codes[key]:
                w.put(bit, 1)
        return w.data()


# === The "anm" animation ==============================================================================
#
# Members: version (int32), flags (uint32), name (Symbol), length (float32), additive mask
# (float32); then a block: int32 C, and in a file:
#   version 4: int32 S, int32 G, G x {8-byte type hash, u16 n, u16 v}, the values group by group
#              (their compressed keys take pieces of the S-byte key buffer);
#   versions 0-3: int32 G, then per group the type (version 0: a String; else an 8-byte hash),
#              int32 n and n values;
#   version >= 3: C flag words; version >= 2: u16 L, then L bytes of coded names or C 8-byte names.

ANM_VERSION = 4

# Values that read only from the stream: their constant and its stored bytes.
CONSTANT_TYPES = {
    "SingleValue<float>": (1, lambda rng: (F(rng.uniform(-10, 10)),), lambda v: f32(v[0])),
    "SingleValue<Vector3>": (3, lambda rng: tuple(F(x) for x in rng.uniform(-5, 5, 3)),
                             lambda v: b"".join(f32(x) for x in v)),
}

# Bit-packed tracks: their type name and key rules.
TRACK_TYPES = {
    "CompressedVector3Keys2": tracks.VectorKeys,
    "CompressedQuaternionKeys2": tracks.RotationKeys,
    "CompressedTransformKeys": tracks.TransformKeys,
}

FLAG_ADDITIVE = 0x10000
# Bits of a stored flag word that the reader drops: mixer ownership and refresh belong to mixers,
# and a value an animation made from its file is always the animation's own (0x20000 would leave
# it to nobody).
FLAGS_NEVER_STORED = 0x4000 | 0x8000 | 0x20000


class AnmValue:
    """One value of an animation: its type, stored bytes, key-buffer bytes, flag word and name as
    stored, and its answers."""

    def __init__(self, type_name, stored, key_bytes, flags, name, evals):
        self.type_name, self.stored, self.key_bytes = type_name, stored, key_bytes
        self.flags, self.name, self.evals = flags, name, evals


def anm_flag_word(rng, additive):
    kind = int(rng.choice([0, 3, 4, 16, 64, 0x80, 0xFF]))
    word = kind << 24 | (FLAG_ADDITIVE if additive else 0)
    for bit in (0x1, 0x20, 0x200, 0x1000, 0x4000, 0x8000, 0x20000):
        if rng.rand() < 0.2:
            word |= bit
    return word


def anm_constant_value(rng, type_name, index, allow_additive=True):
    lanes, make, store = CONSTANT_TYPES[type_name]
    v = make(rng)
    additive = allow_additive and rng.rand() < 0.3
    flags = anm_flag_word(rng, additive)
    # A constant answers its value with weight 1, or as its additive value with weight 0.
    evals = [(F(rng.uniform(-2, 5)), F(0.0) if additive else F(1.0), v) for _ in range(3)]
    return AnmValue(type_name, store(v), 0, flags, crc64("const_%d" % index), evals)


def anm_track_value(rng, type_name, index, allow_additive=True):
    kind = TRACK_TYPES[type_name]
    stored, key_bytes, times, keys, modes = tracks.make_key_track(rng, kind)
    additive = allow_additive and rng.rand() < 0.3
    flags = anm_flag_word(rng, additive)
    evals = []
    for x in tracks.eval_times(rng, times.times):
        if not keys:
            value, contribution = kind.empty(additive), F(0.0)
        else:
            b, t0, t1 = times.find_interval(x)
            value = tracks.key_track_value(kind, keys, modes, b, tracks.weight(x, t0, t1))
            contribution = F(0.0) if additive else F(1.0)
        evals.append((x, contribution, value))
    return AnmValue(type_name, stored, key_bytes, flags, crc64("Bone_%d" % index), evals)


def anm_header(version, flags, name, length, additive_mask):
    return i32(version) + u32(flags) + symbol_member(name) + f32(length) + f32(additive_mask)


def anm_groups(values):
    """Values of one type side by side, groups in the order their types first appear."""
    order, groups = [], {}
    for v in values:
        if v.type_name not in groups:
            order.append(v.type_name)
            groups[v.type_name] = []
        groups[v.type_name].append(v)
    return [(name, groups[name]) for name in order]


def anm_body(version, header, values, names="plain", table=None, extra_count=None):
    """The body of a file of `version` holding `values` (grouped by type; a version-4 file may not
    reorder them, so callers pass them grouped). names: "plain" 8-byte names, "coded" with `table`."""
    count = len(values) if extra_count is None else extra_count
    data = i32(count)
    groups = anm_groups(values)
    if version >= 4:
        data += i32(sum(v.key_bytes for v in values)) + i32(len(groups))
        for name, members in groups:
            data += struct.pack("<QHH", crc64(name), len(members), 7)
        for name, members in groups:
            data += b"".join(v.stored for v in members)
    else:
        data += i32(len(groups))
        for name, members in groups:
            data += tracks.text_bytes(name) if version == 0 else struct.pack("<Q", crc64(name))
            data += i32(len(members)) + b"".join(v.stored for v in members)
    if version >= 3:
        data += b"".join(u32(v.flags) for v in values)
        data += b"".join(u32(0x3 << 24) for _ in range(count - len(values)))
    if version >= 2:
        keys = [v.name for v in values] + [crc64("extra_%d" % i) for i in range(count - len(values))]
        if names == "coded":
            coded = table.encode(keys)
            data += u16(len(coded)) + coded
        else:
            data += u16(0) + b"".join(struct.pack("<Q", k) for k in keys)
    return header + block(data)


def anm_case_lines(label, version, header_fields, body, values, expect_flags=True, expect_names=True,
                   table=None, fails=False):
    flags, name, length, additive_mask = header_fields
    lines = ["case %s" % label, "version %d" % version, "body " + body.hex(),
             "header %08x %016x %s %s" % (flags, name, hexf(length), hexf(additive_mask))]
    if table is not None:
        lines.append("table " + " ".join("%016x:%d" % (k, c) for k, c in table.leaves))
    if fails:
        lines.append("fails 1")
        return lines
    lines.append("values %d" % len(values))
    for i, v in enumerate(values):
        # Without stored flag words a value keeps the flags of a new value: none.
        stored_flags = (v.flags & ~FLAGS_NEVER_STORED) if expect_flags else 0
        lines.append("value %d %016x %016x %08x" % (i, crc64(v.type_name), v.name if expect_names else 0,
                                                     stored_flags))
        additive = 1 if stored_flags & FLAG_ADDITIVE else 0
        for x, contribution, value in v.evals:
            lines.append("eval %d %d %s %s %s" % (i, additive, hexf(x), hexf(contribution),
                                                 " ".join(hexf(c) for c in value)))
    return lines


def anm_random_values(rng, version, n):
    values = []
    kinds = list(CONSTANT_TYPES) + (list(TRACK_TYPES) if version >= 4 else [])
    # Grouped by type, in a random order of types.
    chosen = [kinds[int(rng.randint(0, len(kinds)))] for _ in range(n)]
    for type_name in sorted(set(chosen), key=lambda t: kinds.index(t) * 7 % 5):
        for _ in range(chosen.count(type_name)):
            i = len(values)
            make = anm_track_value if type_name in TRACK_TYPES else anm_constant_value
            values.append(make(rng, type_name, i, allow_additive=version >= 3))
    return values


def anm_read_case(rng, label, version, names="plain"):
    n = int(rng.randint(1, 9))
    values = anm_random_values(rng, version, n)
    header_fields = (int(rng.randint(0, 1 << 16)), crc64(label), F(rng.uniform(0.5, 9)), F(rng.uniform(0, 1)))
    table = None
    if names == "coded":
        # The archive's table knows these names and a few others, with made-up frequencies.
        pool = [(v.name, int(rng.randint(1, 50))) for v in values]
        # At least two leaves: a one-leaf table codes every name in no bits, which a file cannot
        # tell from plain names (L = 0).
        pool += [(crc64("other_%d" % i), int(rng.randint(1, 50))) for i in range(int(rng.randint(1, 6)))]
        table = Huffman(pool)
    body = anm_body(version, anm_header(version, *header_fields), values, names, table)
    # Versions below 2 keep the names and flags the values' own reading leaves (none here).
    return anm_case_lines(label, version, header_fields, body, values, expect_flags=version >= 3,
                          expect_names=version >= 2, table=table)


def anm_written_case(rng, label):
    """An animation as our writer must store it: version 4, its members, a block of its count."""
    header_fields = (int(rng.randint(0, 1 << 31)), crc64(label) if rng.rand() < 0.8 else 0,
                     F(rng.uniform(0, 20)), F(rng.uniform(-1, 1)))
    count = int(rng.randint(0, 12))
    body = anm_header(ANM_VERSION, *header_fields) + block(i32(count))
    flags, name, length, additive_mask = header_fields
    return ["case %s" % label, "written %d" % count, "body " + body.hex(),
            "header %08x %016x %s %s" % (flags, name, hexf(length), hexf(additive_mask))]


def anm_edge_cases(rng):
    cases = []
    # Version 4 with no buffer and no groups: no values, no block, no buffer.
    hdr = (0, crc64("empty"), F(1.0), F(0.0))
    body = anm_header(4, *hdr) + block(i32(0) + i32(0) + i32(0))
    cases.append(anm_case_lines("anm_edge_empty", 4, hdr, body, []))
    # A name of 0: the reader names the animation after its file.
    hdr = (0, 0, F(2.0), F(0.0))
    values = [anm_constant_value(rng, "SingleValue<float>", 0)]
    cases.append(anm_case_lines("anm_edge_unnamed", 3, hdr, anm_body(3, anm_header(3, *hdr), values), values,
                                expect_names=True))
    # Damaged files: an unknown group type, values past the key buffer, names coded without a table.
    hdr = (0, crc64("bad"), F(1.0), F(0.0))
    unknown = i32(1) + i32(0) + i32(1) + struct.pack("<QHH", crc64("NoSuchValueType"), 1, 0) + f32(1.0)
    cases.append(anm_case_lines("anm_bad_type", 4, hdr, anm_header(4, *hdr) + block(unknown), [], fails=True))
    track = anm_track_value(rng, "CompressedVector3Keys2", 0)
    while track.key_bytes < 8:
        track = anm_track_value(rng, "CompressedVector3Keys2", 0)
    short = (i32(1) + i32(track.key_bytes - 4) + i32(1) +
             struct.pack("<QHH", crc64(track.type_name), 1, 0) + track.stored + u32(0) + u16(0) + struct.pack("<Q", 1))
    cases.append(anm_case_lines("anm_bad_buffer", 4, hdr, anm_header(4, *hdr) + block(short), [], fails=True))
    values = [anm_constant_value(rng, "SingleValue<float>", 0)]
    table = Huffman([(values[0].name, 3), (crc64("x"), 1)])
    body = anm_body(2, anm_header(2, *hdr), values, "coded", table)
    cases.append(anm_case_lines("anm_bad_notable", 2, hdr, body, [], fails=True))
    return cases


def anm_cases():
    rng = np.random.RandomState(20261213)
    cases = []
    for i in range(12):
        cases.append(anm_written_case(rng, "anm_written_%d" % i))
    for version in range(5):
        for i in range(12):
            cases.append(anm_read_case(rng, "anm_v%d_%d" % (version, i), version))
    for version in (2, 3, 4):
        for i in range(6):
            cases.append(anm_read_case(rng, "anm_coded_v%d_%d" % (version, i), version, "coded"))
    cases += anm_edge_cases(rng)
    return cases


def anm_write_seeds(folder):
    """Seeds of the anm_file fuzz target: a flags byte (0: the full form) and a body, which the
    target puts in the plain stream envelope with the class table of an animation, for a few read
    cases of each kind that need no key table."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith(("found-", "regression-")):
            os.remove(os.path.join(folder, name))
    made = 0
    for case in anm_cases():
        label = case[0].split()[1]
        fields = dict(line.split(" ", 1) for line in case[1:] if " " in line)
        index = label.rsplit("_", 1)[1]
        if "table" in fields or "body" not in fields or (index.isdigit() and int(index) >= 3):
            continue
        body = bytes.fromhex(fields["body"])
        with open(os.path.join(folder, label), "wb") as f:
            f.write(b"\x00" + body)
        made += 1
    # The demo's animations (keyframed Transform values) from their recipes beside the sources.
    recipes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "animations")
    if os.path.isdir(recipes):
        for entry in sorted(os.listdir(recipes)):
            if entry.endswith(".anm.txt"):
                body = demo_animation_body(parse_anm_recipe(os.path.join(recipes, entry)))
                with open(os.path.join(folder, "demo_" + entry[:-len(".anm.txt")]), "wb") as f:
                    f.write(b"\x00" + body)
                made += 1
    return made


def anm_main(args):
    if len(args) == 2 and args[0] == "--seeds":
        anm_write_seeds(args[1])
    elif len(args) == 1:
        out = ["# Generated by tools/generators/anim_resources.py anm: animations and their answers. Do not edit."]
        for case in anm_cases():
            out += case
            out.append("end")
        with open(args[0], "w") as f:
            f.write("\n".join(out) + "\n")
    else:
        sys.exit(__doc__)


# === "skl" ====================================================================================
PI = 3.1415927


def joint(name, parent_name, parent_index, pos, quat, rest_rot=(0, 0, 0, 1), rest_pos=(0, 0, 0),
          global_scale=(1, 1, 1), local_scale=(1, 1, 1), anim_scale=(1, 1, 1), groups=(),
          bone_type=1, hinge_axis=(0, 1, 0), ranges=((-PI, PI),) * 3, flags=0):
    return dict(name=name, parent_name=parent_name, parent=parent_index, pos=pos, quat=quat,
                rest_rot=rest_rot, rest_pos=rest_pos, global_scale=global_scale,
                local_scale=local_scale, anim_scale=anim_scale, groups=list(groups),
                bone_type=bone_type, hinge_axis=hinge_axis, ranges=ranges, flags=flags)


def skl_f32(*values):
    return b"".join(f32(v) for v in values)


def skl_symbol(text):
    return symbol_member(crc64(text))


def skl_body(joints):
    entries = struct.pack("<i", len(joints))
    for j in joints:
        e = skl_symbol(j["name"]) + skl_symbol(j["parent_name"]) + struct.pack("<i", j["parent"])
        e += skl_f32(*j["pos"]) + skl_f32(*j["quat"])
        e += block(skl_f32(*j["rest_rot"]) + skl_f32(*j["rest_pos"]))
        e += skl_f32(*j["global_scale"]) + skl_f32(*j["local_scale"]) + skl_f32(*j["anim_scale"])
        groups = struct.pack("<i", len(j["groups"]))
        for key, weight in sorted(j["groups"], key=lambda kv: kv[0].encode("latin-1")):
            groups += struct.pack("<i", len(key)) + key.encode("latin-1") + f32(weight)
        e += block(groups)
        ranges = b"".join(skl_f32(lo, hi) for lo, hi in j["ranges"])
        e += block(struct.pack("<i", j["bone_type"]) + skl_f32(*j["hinge_axis"]) + block(ranges))
        e += struct.pack("<I", j["flags"])
        entries += e
    return block(entries)


def _axis_angle(axis, angle):
    n = math.sqrt(sum(a * a for a in axis))
    s = math.sin(angle * 0.5) / n
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle * 0.5))


def skl_samples():
    """The sample skeletons: name -> joints."""
    two_bones = [
        joint("hip", "", -1, (0.0, 1.0, 0.0), (0.0, 0.0, 0.0, 1.0), rest_pos=(0.0, 1.0, 0.0),
              groups=[("legs", 1.0), ("Body", 0.5)], flags=1),
        joint("knee", "hip", 0, (0.25, -0.5, 0.125), _axis_angle((1, 0, 0), 0.5),
              rest_rot=_axis_angle((1, 0, 0), 0.5), rest_pos=(0.25, 0.5, 0.125),
              anim_scale=(2.0, 1.0, 1.0), bone_type=0, hinge_axis=(1, 0, 0),
              ranges=((-1.5, 0.25), (0.0, 0.0), (-0.5, 0.5))),
    ]
    empty = []
    return {"two_bones": two_bones, "empty": empty}


def _cpp_float(v):
    text = "%.9g" % float(struct.unpack("<f", struct.pack("<f", v))[0])
    if not any(c in text for c in ".e"):
        text += ".0"
    return text + "f"


def _cpp_floats(values):
    return "{" + ", ".join(_cpp_float(v) for v in values) + "}"


def write_skl_inc(path):
    out = ["// Written by tools/generators/anim_resources.py skl: do not edit.",
           "#pragma once", "#include <cstdint>", "#include <vector>", "",
           "namespace anim_resources {", "",
           "struct SklGroup { const char *key; float weight; };",
           "struct SklJoint {",
           "    const char *name; const char *parent_name; int32_t parent;",
           "    float pos[3]; float quat[4]; float rest_rot[4]; float rest_pos[3];",
           "    float global_scale[3]; float local_scale[3]; float anim_scale[3];",
           "    std::vector<SklGroup> groups; int32_t bone_type; float hinge_axis[3]; float ranges[6];",
           "    uint32_t flags;",
           "};",
           "struct SklSample { const char *name; std::vector<SklJoint> joints; std::vector<uint8_t> body; };",
           "", "inline const std::vector<SklSample> &SklSamples() {",
           "    static const std::vector<SklSample> samples = {"]
    for name, joints in skl_samples().items():
        out.append("        {\"%s\", {" % name)
        for j in joints:
            groups = ", ".join("{\"%s\", %s}" % (k, _cpp_float(w)) for k, w in j["groups"])
            ranges = [v for r in j["ranges"] for v in r]
            out.append("            {\"%s\", \"%s\", %d, %s, %s, %s, %s, %s, %s, %s, {%s}, %d, %s, %s, %du}," % (
                j["name"], j["parent_name"], j["parent"], _cpp_floats(j["pos"]), _cpp_floats(j["quat"]),
                _cpp_floats(j["rest_rot"]), _cpp_floats(j["rest_pos"]), _cpp_floats(j["global_scale"]),
                _cpp_floats(j["local_scale"]), _cpp_floats(j["anim_scale"]), groups, j["bone_type"],
                _cpp_floats(j["hinge_axis"]), _cpp_floats(ranges), j["flags"]))
        body = skl_body(joints)
        out.append("        }, {" + ", ".join(str(b) for b in body) + "}},")
    out += ["    };", "    return samples;", "}", "", "} // namespace anim_resources", ""]
    with open(path, "w") as f:
        f.write("\n".join(out))


def skl_plain_file(body):
    """A whole stream file in the plain form: the magic "ERTM", no class entries, the body."""
    return struct.pack("<II", 0x4D545245, 0) + body


def write_skl_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    for name, joints in skl_samples().items():
        with open(os.path.join(folder, "skl_" + name), "wb") as f:
            f.write(skl_plain_file(skl_body(joints)))


def skl_main(args):
    if len(args) == 2 and args[0] == "--seeds":
        write_skl_seeds(args[1])
    elif len(args) == 1:
        write_skl_inc(args[0])
    else:
        sys.exit(__doc__)


# === Chores ============================================================================================
#
# A chore body: its members (the name, flags, length, the two counts, the editor properties, the
# scene file, the render delay, the synchronisation Symbol and the dependency list), then each
# resource (its members in the serialised order, the status last, then an embedded object's two
# type hashes, 8 bytes each or type-name texts in version 0, and the object) and each agent
# (name, flags, resource indices, attachment, binding). Strings are an int32 length and the
# characters, bools the character '1' or '0'; structured members sit in blocks, numbers, bools,
# Flags, Symbols, Vector3 and Quaternion members are bare.

def text(s):
    return tracks.text_bytes(s)


def boolean(b):
    return b"1" if b else b"0"


def symbol(name_or_hash):
    """A Symbol through its own serialiser, from its text or its hash."""
    return symbol_member(crc64(name_or_hash) if isinstance(name_or_hash, str) else name_or_hash)


# --- Property sets ("prop" body) ---------------------------------------------------------------

def prop_body(flags=0, float_keys=(), typed_keys=()):
    """Version 1, the flags, no parents (a block with count 0), then the keys' block: the keys in
    ascending Symbol order, grouped by value type in the order the types first appear, each group
    its type's Symbol and key count, each key its Symbol and its value in the type's own form.
    float_keys are (name, value); typed_keys (name, type name, value bytes)."""
    entries = [(name, "float", f32(value)) for name, value in float_keys] + list(typed_keys)
    entries.sort(key=lambda e: crc64(e[0]))
    groups = []
    for name, type_name, value in entries:
        for g in groups:
            if g[0] == type_name:
                g[1].append((name, value))
                break
        else:
            groups.append((type_name, [(name, value)]))
    keys = i32(len(groups))
    for type_name, members in groups:
        keys += symbol(type_name) + i32(len(members)) + b"".join(symbol(name) + value for name, value in members)
    return i32(1) + u32(flags) + block(i32(0)) + block(keys)


# --- Animations ("anm" body) -------------------------------------------------------------------

KEYFRAMED_FLOAT = "KeyframedValue<float>"
TANGENT_KNOT = 2


def keyframed_float(name, keys, flags=0):
    """A keyframed float value: its name and flags in the two blocks of its value parts, the
    minimum and maximum bare, the samples' block (time, interpolate, tangent mode, value)."""
    values = [v for _, v in keys]
    lo, hi = (min(values), max(values)) if values else (0.0, 0.0)
    samples = b"".join(f32(t) + boolean(True) + i32(TANGENT_KNOT) + f32(v) for t, v in keys)
    return block(block(symbol(name) + i32(flags))) + f32(lo) + f32(hi) + block(i32(len(keys)) + samples)


KEYFRAMED_PHONEME = "KeyframedValue<PhonemeKey>"
FLAG_PROPERTY = 0x20
TANGENT_STEPPED = 1
NEUTRAL_KEY = ("Neutral", 0.0, 0.0, 0.0, 1.0)


def phoneme_key_bytes(key):
    """A phoneme key in its block: the phoneme (a Symbol), fade-in, hold, fade-out and target."""
    phoneme, fade_in, hold, fade_out, target = key
    return block(symbol(phoneme) + f32(fade_in) + f32(hold) + f32(fade_out) + f32(target))


def keyframed_phoneme(name, keys):
    """A keyframed phoneme-key value, an agent property (flag 0x20) named like the property: the
    two value-part blocks, the minimum and maximum (keys have no order: the neutral key both),
    then the samples, each held until the next (stepped, no interpolation). keys: (time, key)."""
    samples = b"".join(f32(t) + boolean(False) + i32(TANGENT_STEPPED) + phoneme_key_bytes(k) for t, k in keys)
    return (block(block(symbol(name) + i32(FLAG_PROPERTY))) + phoneme_key_bytes(NEUTRAL_KEY) +
            phoneme_key_bytes(NEUTRAL_KEY) + block(i32(len(keys)) + samples))


KEYFRAMED_STRING = "KeyframedValue<String>"
FLAG_STYLE = 0x1000
STYLE_KEYS = {"idle": "Style Idle", "guide": "Style Guide"}


def keyframed_text(name, keys):
    """A keyframed text value that writes the agent property `name` and is offered to the agent's
    style module (flags 0x20 and 0x1000): the two value-part blocks, the minimum and maximum (the
    first key's text both), then the samples, each held until the next (stepped); a text sits in a
    block of its own wherever it appears. keys: (time, text)."""
    first = keys[0][1] if keys else ""
    samples = b"".join(f32(t) + boolean(False) + i32(TANGENT_STEPPED) + block(text(v)) for t, v in keys)
    return (block(block(symbol(name) + i32(FLAG_PROPERTY | FLAG_STYLE))) + block(text(first)) + block(text(first)) +
            block(i32(len(keys)) + samples))


def joint_flags(joint):
    """A joint pose's flag word: the bone kind, and 0x200 when the track is homogenized (a joint is
    (name, keys) or (name, keys, homogenized))."""
    return KIND_BONE | (FLAG_HOMOGENIZED if len(joint) > 2 and joint[2] else 0)


def animation_body(anim, full):
    """The animation: version, flags, name, length, additive mask, then one block. The writer's
    form (full=False) stores only the value count; the full form (version 4) stores the key
    buffer size (0), the value groups (the keyframed floats: curves, then texture parameters; then
    the keyframed joint poses; then the keyframed phoneme keys), the values, their flag words (a
    texture parameter's kind, 17 to 29, and a joint pose's, the bone kind 3, in the top byte, with
    0x200 when it is homogenized; a phoneme track's 0x20, an agent property value) and their names as plain 8-byte Symbols (a
    texture parameter is named by its texture, a phoneme track by the property it writes)."""
    curves = anim.get("curves", [])
    textures = anim.get("textures", [])
    joints = anim.get("joints", [])
    phonemes = anim.get("phonemes", [])
    styles = anim.get("styles", [])
    name = anim.get("name", 0)
    head = anm_header(4, anim.get("flags", 0), crc64(name) if isinstance(name, str) else name,
                      anim.get("length", 0.0), anim.get("additive", 0.0))
    count = len(curves) + len(textures) + len(joints) + len(phonemes) + len(styles) if full \
        else anim.get("count", len(curves))
    inside = i32(count)
    if full:
        inside += i32(0)  # no key buffer
        texture_flags = [kind << 24 for _, kind, _ in textures]
        floats = [keyframed_float(n, keys) for n, keys in curves] + \
            [keyframed_float(n, keys, f) for (n, _, keys), f in zip(textures, texture_flags)]
        groups = [(KEYFRAMED_FLOAT, floats),
                  (KEYFRAMED_TRANSFORM, [keyframed_transform(j[0], j[1], joint_flags(j)) for j in joints]),
                  (KEYFRAMED_PHONEME, [keyframed_phoneme(n, keys) for n, keys in phonemes]),
                  (KEYFRAMED_STRING, [keyframed_text(n, keys) for n, keys in styles])]
        groups = [(type_name, members) for type_name, members in groups if members]
        inside += i32(len(groups))
        for type_name, members in groups:
            inside += struct.pack("<QHH", crc64(type_name), len(members), 7)
        for _, members in groups:
            inside += b"".join(members)
        inside += b"".join(u32(0) for _ in curves) + b"".join(u32(f) for f in texture_flags) + \
            b"".join(u32(joint_flags(j)) for j in joints) + b"".join(u32(FLAG_PROPERTY) for _ in phonemes) + \
            b"".join(u32(FLAG_PROPERTY | FLAG_STYLE) for _ in styles)
        names = [n for n, _ in curves] + [n for n, _, _ in textures] + [j[0] for j in joints] + \
            [n for n, _ in phonemes] + [n for n, _ in styles]
        inside += u16(0) + b"".join(struct.pack("<Q", crc64(n)) for n in names)
    return head + block(inside)


# --- Chores ("chore" body) ---------------------------------------------------------------------

def new_resource(**fields):
    r = dict(version=1, name="", length=2.0, priority=1, flags=0, group="", handle="", anim={}, blocks=[],
             no_pose=False, embedded=None, enabled=True, agent_resource=False, view_graphs=False,
             view_empty_graphs=True, view_properties=False, view_groups=False, properties=(), typed_properties=(),
             groups=(), status=0)
    r.update(fields)
    return r


def new_agent(**fields):
    a = dict(name="", flags=0, resources=[], do_attach=False, attach_to="", attach_node="", pos=(0.0, 0.0, 0.0),
             quat=(0.0, 0.0, 0.0, 1.0), preserve=True, leave=False, actor="", agent="")
    a.update(fields)
    return a


def new_chore(**fields):
    c = dict(name="", flags=0x4, length=0.0, editor_props=(), scene_file="", render_delay=0, synchronized="",
             dependencies=None, resources=[], agents=[])
    c.update(fields)
    return c


def resource_body(r, full):
    """A chore resource: its members in the serialised order (the status last), then the
    embedded object (its concrete type and the handle's type, 8-byte hashes or, in version 0,
    type names, and the object in its own form)."""
    blocks = b"".join(f32(b[0]) + f32(b[1]) + boolean(b[2]) + f32(b[3]) for b in r["blocks"])
    groups = b"".join(text(k) + f32(v) for k, v in sorted(r["groups"]))
    out = i32(r["version"]) + block(text(r["name"])) + f32(r["length"]) + i32(r["priority"]) + u32(r["flags"]) + \
        block(text(r["group"])) + block(text(r["handle"])) + block(animation_body(r["anim"], full)) + \
        block(i32(len(r["blocks"])) + blocks)
    for key in ("no_pose", "embedded", "enabled", "agent_resource", "view_graphs", "view_empty_graphs",
                "view_properties", "view_groups"):
        value = r[key] is not None if key == "embedded" else r[key]
        out += boolean(value)
    out += block(prop_body(0x4, r["properties"], r["typed_properties"])) + block(i32(len(r["groups"])) + groups) + \
        i32(r["status"])
    if r["embedded"] is not None:
        concrete, handle_type, obj = r["embedded"]
        if r["version"] == 0:
            out += text(concrete) + text(handle_type)
        else:
            out += struct.pack("<Q", crc64(concrete)) + struct.pack("<Q", crc64(handle_type))
        out += obj
    return out


def agent_body(a):
    attachment = boolean(a["do_attach"]) + block(text(a["attach_to"])) + block(text(a["attach_node"])) + \
        b"".join(f32(v) for v in a["pos"]) + b"".join(f32(v) for v in a["quat"]) + boolean(a["preserve"]) + \
        boolean(a["leave"])
    binding = symbol(a["actor"]) + symbol(a["agent"])
    return block(text(a["name"])) + u32(a["flags"]) + block(i32(len(a["resources"])) +
                                                             b"".join(i32(i) for i in a["resources"])) + \
        block(attachment) + block(binding)


def dependencies_body(names):
    """'0' without a list; '1', the Symbol of "DCArray<String>" and the list otherwise."""
    if names is None:
        return b"0"
    return b"1" + symbol("DCArray<String>") + i32(len(names)) + b"".join(text(n) for n in names)


def chore_body(c, full=False):
    out = block(text(c["name"])) + u32(c["flags"]) + f32(c["length"]) + i32(len(c["resources"])) + \
        i32(len(c["agents"])) + block(prop_body(0, c["editor_props"])) + block(text(c["scene_file"])) + \
        i32(c["render_delay"]) + symbol(c["synchronized"]) + block(dependencies_body(c["dependencies"]))
    for r in c["resources"]:
        out += resource_body(r, full)
    for a in c["agents"]:
        out += agent_body(a)
    return out


# --- The test chores ---------------------------------------------------------------------------

def two_resource_chore(version=1, full=False):
    """Two resources (the first an embedded animation), two agents, two dependencies."""
    curves = [("time", [(0.0, 0.0), (1.5, 1.5)]), ("contribution", [(0.0, 0.0), (0.5, 1.0), (1.5, 1.0)])] \
        if full else []
    embedded_anim = dict(name="wave.anm", length=1.5, curves=[])
    wave = new_resource(version=version, name="wave.anm", length=1.5, priority=5, flags=0x1, group="body",
                        anim=dict(name=0, length=0.0, curves=curves), blocks=[(0.0, 1.5, False, 1.0)],
                        embedded=("Animation", "Animation", animation_body(embedded_anim, full)),
                        properties=(("Look Weight", 0.5),), groups=(("arms", 0.25), ("body", 1.0)), status=2)
    walk = new_resource(version=version, name="walk.anm", length=3.0, priority=2, group="voice",
                        anim=dict(name=0, length=0.0, curves=curves),
                        blocks=[(1.5, 3.0, True, 2.0)], no_pose=True, view_graphs=True, view_properties=True)
    hero = new_agent(name="Hero", flags=0x2, resources=[0, 1], do_attach=True, attach_to="cart",
                     attach_node="seat", pos=(1.0, 2.0, 3.0), quat=(0.0, 0.70710677, 0.0, 0.70710677),
                     preserve=False, leave=True, actor="hero_actor", agent="hero_agent")
    guard = new_agent(name="guard", resources=[1], actor="guard_actor", agent="guard_agent")
    return new_chore(name="two.chore", flags=0x4 | 0x2, length=3.0, scene_file="yard.scene", render_delay=2,
                     synchronized="line_17", dependencies=["dep_a.tres", "dep_b.tres"],
                     resources=[wave, walk], agents=[hero, guard], editor_props=(("Zoom", 2.0),))


def ik_chore():
    """Two resources embedding the two inverse-kinematics kinds, played by "hero": "reach" (an
    InverseKinematics, filed under its base type, following the hand of "reach.anm" over two bones
    and matching its rotation) and "hold" (an InverseKinematicsAttach keeping the hand on the node
    "handle" of the agent "lamp" over three bones). The first stores its target animation's name
    (a handle in a block; the base part stores nothing), the second nothing at all; their settings
    are Symbol, int and bool keys of the resources' property sets."""
    reach = new_resource(name="reach", length=1.0, priority=5,
                         embedded=("InverseKinematics", "InverseKinematicsBase", block(text("reach.anm"))),
                         typed_properties=(("Target Node", "Symbol", symbol("hand")), ("Chain Length", "int", i32(2)),
                                           ("Match Rotation", "bool", boolean(True))))
    hold = new_resource(name="hold", length=1.0, priority=6,
                        embedded=("InverseKinematicsAttach", "InverseKinematicsAttach", b""),
                        typed_properties=(("Target Node", "Symbol", symbol("hand")), ("Chain Length", "int", i32(3)),
                                          ("Attach Agent", "Symbol", symbol("lamp")),
                                          ("Attach Node", "Symbol", symbol("handle"))))
    hero = new_agent(name="hero", resources=[0, 1])
    return new_chore(name="ik.chore", length=1.0, resources=[reach, hold], agents=[hero])


# The procedural animations as they sit inside a chore. A look-at is stored as an animation
# (version 4, no key buffer) holding one value of the type "Procedural_LookAt_Value", which stores
# nothing of its own: only its group entry, its flag word (a bone value: kind 3) and its name (the
# host's private node). The eyes store nothing at all.
LOOK_AT_VALUE = "Procedural_LookAt_Value"
# A look-at's constraint list as a property: a count, then per constraint its six floats (the
# left-right maximum and minimum, the up maximum and minimum, the two fixed offsets).
LOOK_AT_CONSTRAINTS = "DCArray<Procedural_LookAt::Constraint>"


def look_at_body(name, value_name, length=1.0):
    head = anm_header(4, 0, crc64(name), length, 0.0)
    inside = i32(1) + i32(0) + i32(1) + struct.pack("<QHH", crc64(LOOK_AT_VALUE), 1, 0)
    inside += u32(KIND_BONE) + u16(0) + struct.pack("<Q", crc64(value_name))
    return head + block(inside)


def procedural_chore():
    """Two resources on the role "hero": an embedded look-at of the head at the visitor and
    embedded eyes."""
    look = new_resource(name="gaze.look", length=2.0, priority=5, anim=dict(name=0, length=0.0, curves=[]),
                        blocks=[(0.0, 2.0, False, 1.0)],
                        embedded=("Procedural_LookAt", "Animation", look_at_body("gaze", "head:procedural look")))
    eyes = new_resource(name="eyes.look", length=2.0, priority=5, anim=dict(name=0, length=0.0, curves=[]),
                        blocks=[(0.0, 2.0, False, 1.0)], embedded=("ProceduralEyes", "Animation", b""))
    hero = new_agent(name="hero", resources=[0, 1])
    return new_chore(name="procedural.chore", length=2.0, resources=[look, eyes], agents=[hero])


CHORE_CASES = [
    # name, form, chore
    ("ik", "writer", ik_chore),
    ("new", "writer", lambda: new_chore()),
    ("two", "writer", lambda: two_resource_chore()),
    ("two_full", "full", lambda: two_resource_chore(full=True)),
    ("two_v0", "writer", lambda: two_resource_chore(version=0)),
    ("procedural", "full", procedural_chore),
]


def write_chore_cases(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "cases.txt"), "w") as listing:
        for name, form, make in CHORE_CASES:
            body = chore_body(make(), full=(form == "full"))
            with open(os.path.join(out_dir, name + ".body"), "wb") as f:
                f.write(body)
            listing.write("%s %s %d\n" % (name, form, len(body)))


# --- Demo recipes ------------------------------------------------------------------------------

def parse_recipe(path):
    """A recipe, one statement a line ('#' starts a comment):
         chore NAME FLAGS LENGTH            the chore (flags as a number, 0x allowed)
         depends NAME...                    its dependency list
         resource NAME LENGTH PRIORITY      a resource, then its lines:
           flags FLAGS                      the resource's flag word (0x allowed): 0x100 its
                                            line begins a sequence of lines, 0x200 ends one
           block START END [loop] [SCALE]   a time block
           curve VALUE T:V T:V ...          a control curve of keyframed float keys
           embed                            the animation NAME is stored inside the chore
           joint JOINT X Y Z AX AY AZ T:DEG ...
                                            (embedded animations) a keyframed pose of JOINT:
                                            translation (X, Y, Z), and at each time T the
                                            rotation by DEG degrees about the axis (AX, AY, AZ)
           phoneme PROPERTY T NAME FADE_IN HOLD FADE_OUT TARGET
                                            (embedded animations) a key of the keyframed phoneme
                                            track that writes the agent property PROPERTY
                                            ("Phoneme"): from time T on, the phoneme NAME with
                                            its envelope times and target contribution
           texture TEXTURE KIND T:V ...     (embedded animations) a keyframed texture parameter
                                            of the mesh texture TEXTURE ("banner.d3dtx"): KIND
                                            17 to 29 (17 the U offset, 18 the V offset), V at
                                            each time T, straight between keys
           homogenized JOINT                (embedded animations) JOINT's pose is stored
                                            homogenized (flag 0x200): its translation, which
                                            is the bone from the parent joint, relative to the
                                            bone's length, so the track mixes with the
                                            normalised values of inverse kinematics (the
                                            skeleton's homogenizing rotation is the identity
                                            when its animation translation scale is 1)
           ikattach END CHAIN AGENT NODE    the resource is an embedded
                                            InverseKinematicsAttach: the chain of CHAIN bones
                                            ending at the joint END keeps END's origin on the
                                            node NODE of the agent AGENT ("default" for the
                                            agent's own node)
           lookat AGENT HOST MAX_LR MIN_LR MAX_UP MIN_UP [OX OY OZ]
                                            the resource is an embedded look-at turning the
                                            node HOST (through its private node) toward the
                                            agent AGENT, offset by (OX, OY, OZ) in the target's
                                            axes, within one constraint (degrees)
         agent NAME RESOURCE_INDEX...       a chore agent and the resources it plays
    """
    chore = None
    current = None
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            word, args = line[0], line[1:]
            if word == "chore":
                chore = new_chore(name=args[0], flags=int(args[1], 0), length=float(args[2]))
            elif word == "depends":
                chore["dependencies"] = list(args)
            elif word == "resource":
                current = new_resource(name=args[0], length=float(args[1]), priority=int(args[2]),
                                       anim=dict(name=0, length=0.0, curves=[]))
                chore["resources"].append(current)
            elif word == "flags":
                current["flags"] = int(args[0], 0)
            elif word == "block":
                loop = "loop" in args[2:]
                rest = [a for a in args[2:] if a != "loop"]
                current["blocks"].append((float(args[0]), float(args[1]), loop, float(rest[0]) if rest else 1.0))
            elif word == "curve":
                keys = [tuple(float(x) for x in k.split(":")) for k in args[1:]]
                current["anim"]["curves"].append((args[0], keys))
            elif word == "embed":
                current["embed_joints"] = []
                current["embed_textures"] = []
                current["embed_phonemes"] = []
            elif word == "phoneme":
                if len(args) != 7:
                    raise SystemExit("%s: a phoneme key is PROPERTY T NAME FADE_IN HOLD FADE_OUT TARGET" % path)
                tracks_of = current["embed_phonemes"]
                if not tracks_of or tracks_of[-1][0] != args[0]:
                    tracks_of.append((args[0], []))
                key = (args[2],) + tuple(float(x) for x in args[3:7])
                tracks_of[-1][1].append((float(args[1]), key))
            elif word == "texture":
                kind = int(args[1], 0)
                if not 17 <= kind <= 29:
                    raise SystemExit("%s: a texture parameter's kind is 17 to 29" % path)
                keys = [tuple(float(x) for x in k.split(":")) for k in args[2:]]
                current["embed_textures"].append((args[0], kind, keys))
            elif word == "joint":
                trans = tuple(float(x) for x in args[1:4])
                axis = tuple(float(x) for x in args[4:7])
                keys = []
                for k in args[7:]:
                    t, deg = (float(x) for x in k.split(":"))
                    keys.append((t, axis_angle_quat(axis, deg), trans))
                current["embed_joints"].append((args[0], keys))
            elif word == "homogenized":
                current.setdefault("embed_homogenized", set()).update(args)
            elif word == "ikattach":
                if len(args) != 4:
                    raise SystemExit("%s: an attach is END CHAIN_LENGTH AGENT NODE" % path)
                current["embedded"] = ("InverseKinematicsAttach", "InverseKinematicsAttach", b"")
                current["typed_properties"] = (
                    ("Target Node", "Symbol", symbol(args[0])), ("Chain Length", "int", i32(int(args[1]))),
                    ("Attach Agent", "Symbol", symbol(args[2])), ("Attach Node", "Symbol", symbol(args[3])))
            elif word == "lookat":
                if len(args) not in (6, 9):
                    raise SystemExit("%s: a look-at is AGENT HOST MAX_LR MIN_LR MAX_UP MIN_UP [OX OY OZ]" % path)
                limits = [float(x) for x in args[2:6]]
                offset = [float(x) for x in args[6:9]] or [0.0, 0.0, 0.0]
                current["embedded"] = ("Procedural_LookAt", "Animation",
                                       look_at_body(current["name"], args[1] + ":procedural look", current["length"]))
                current["typed_properties"] = (
                    ("Target Agent", "String", text(args[0])),
                    ("Host Agent Node", "String", text(args[1])),
                    ("Target Agent Node Offset", "Vector3", b"".join(f32(v) for v in offset)),
                    ("Constraints", LOOK_AT_CONSTRAINTS, i32(1) + b"".join(f32(v) for v in limits + [0.0, 0.0])))
            elif word == "agent":
                chore["agents"].append(new_agent(name=args[0], resources=[int(i) for i in args[1:]]))
            else:
                raise SystemExit("%s: unknown statement %r" % (path, word))
    if chore is None:
        raise SystemExit("%s: no chore statement" % path)
    for r in chore["resources"]:
        joints = r.pop("embed_joints", None)
        textures = r.pop("embed_textures", [])
        phonemes = r.pop("embed_phonemes", [])
        homogenized = r.pop("embed_homogenized", set())
        if joints is not None:
            unknown = homogenized - {name for name, _ in joints}
            if unknown:
                raise SystemExit("%s: no joint %s to homogenize" % (path, ", ".join(sorted(unknown))))
            joints = [(name, homogenized_keys(keys), True) if name in homogenized else (name, keys)
                      for name, keys in joints]
            r["embedded"] = ("Animation", "Animation",
                             animation_body(dict(name=r["name"], length=r["length"], joints=joints,
                                                 textures=textures, phonemes=phonemes), True))
    return chore


def homogenized_keys(keys):
    """The keys of a homogenized joint pose: each translation (the bone) divided by its length."""
    out = []
    for t, rot, pos in keys:
        length = math.sqrt(sum(float(v) * float(v) for v in pos))
        out.append((t, rot, tuple(F(float(v) / length) for v in pos) if length > 0.000001 else pos))
    return out


def write_demo_chores(recipe_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for entry in sorted(os.listdir(recipe_dir)):
        if not entry.endswith(".chore.txt"):
            continue
        chore = parse_recipe(os.path.join(recipe_dir, entry))
        with open(os.path.join(out_dir, entry[:-len(".txt")] + ".body"), "wb") as f:
            f.write(chore_body(chore, full=True))


def write_chore_seeds(out_dir, recipe_dir=None):
    os.makedirs(out_dir, exist_ok=True)
    seeds = [(name, chore_body(make(), full=(form == "full"))) for name, form, make in CHORE_CASES]
    if recipe_dir is not None:
        for entry in sorted(os.listdir(recipe_dir)):
            if entry.endswith(".chore.txt"):
                seeds.append(("demo_" + entry[:-len(".chore.txt")],
                              chore_body(parse_recipe(os.path.join(recipe_dir, entry)), full=True)))
    for name, body in seeds:
        with open(os.path.join(out_dir, "generated-" + name), "wb") as f:
            f.write(b"\x01" + body)


def chore_main(args):
    if len(args) == 1:
        write_chore_cases(args[0])
    else:
        sys.exit(__doc__)


def chore_demo_main(args):
    if len(args) == 2:
        write_demo_chores(args[0], args[1])
    else:
        sys.exit(__doc__)


def chore_seeds_main(args):
    if len(args) in (1, 2):
        write_chore_seeds(args[0], args[1] if len(args) == 2 else None)
    else:
        sys.exit(__doc__)


# --- The demo's animations ------------------------------------------------------------------------
#
# A demo animation is a version-4 file of keyframed Transform values, one per joint, every key a
# knot (straight lines between keys: the rotation slerped, the translation mixed). A Transform is
# not plain data, so the minimum, the maximum and every key's value sit in blocks of their own.

KEYFRAMED_TRANSFORM = "KeyframedValue<Transform>"
KIND_BONE = 3 << 24
KIND_MOVER = 4 << 24
FLAG_HOMOGENIZED = 0x200
# The mover values' names: a pose the node is pulled to, and a velocity in the node's own frame.
MOVER_VALUES = {"absolute": "absoluteNode", "relative": "relativeNode"}


def axis_angle_quat(axis, degrees):
    """(x, y, z, w) of the rotation by `degrees` about `axis` (normalised), in float32."""
    a = np.array(axis, dtype=np.float64)
    a = a / np.linalg.norm(a)
    half = math.radians(degrees) * 0.5
    return tuple(F(v) for v in (*(a * math.sin(half)), math.cos(half)))


def transform_bytes(rot, pos):
    """A Transform in its block: the rotation (x, y, z, w), then the translation."""
    return block(b"".join(f32(v) for v in rot) + b"".join(f32(v) for v in pos))


def keyframed_transform(name, keys, flags):
    """keys: (time, rotation, translation) in time order."""
    lanes = [list(rot) + list(pos) for _, rot, pos in keys]
    lo = [min(col) for col in zip(*lanes)]
    hi = [max(col) for col in zip(*lanes)]
    samples = b"".join(f32(t) + boolean(True) + i32(TANGENT_KNOT) + transform_bytes(rot, pos) for t, rot, pos in keys)
    return (block(block(symbol(name) + i32(flags))) + transform_bytes(lo[:4], lo[4:]) +
            transform_bytes(hi[:4], hi[4:]) + block(i32(len(keys)) + samples))


def parse_anm_recipe(path):
    """A recipe, one statement a line ('#' starts a comment):
         animation NAME LENGTH                        the animation (its name, length in seconds)
         joint NAME [homogenized]                     a joint's value (bone kind), then its keys:
           key TIME AXIS_X AXIS_Y AXIS_Z DEGREES X Y Z  the joint's rotation (about the axis) and
                                                      translation at TIME
         relative                                     a Transform value named "relativeNode" of
                                                      the mover kind (a velocity in the agent's
                                                      own frame), then its keys as a joint's
         absolute                                     the same named "absoluteNode" (a pose the
                                                      agent's node is pulled to)
         phoneme PROPERTY T NAME FADE_IN HOLD FADE_OUT TARGET
                                                      a key of a keyframed phoneme track that
                                                      writes the agent property PROPERTY (a spoken
                                                      line's lip sync; such an animation holds
                                                      phoneme tracks only)
         style KEY T TEXT                             a key of a keyframed text track that writes
                                                      the agent property "Style Idle" (KEY idle)
                                                      or "Style Guide" (KEY guide) and is offered
                                                      to the agent's style module: TEXT (no
                                                      spaces) from time T on (a mood animation
                                                      holds such tracks and phoneme tracks only)
    """
    anim = None
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            word, args = line[0], line[1:]
            if word == "animation":
                anim = dict(name=args[0], length=float(args[1]), joints=[], phonemes=[], styles=[])
            elif word == "style":
                if len(args) != 3 or args[0] not in STYLE_KEYS:
                    raise SystemExit("%s: a style key is idle|guide T TEXT" % path)
                tracks = anim["styles"]
                if not tracks or tracks[-1][0] != STYLE_KEYS[args[0]]:
                    tracks.append((STYLE_KEYS[args[0]], []))
                tracks[-1][1].append((float(args[1]), args[2]))
            elif word == "phoneme":
                if len(args) != 7:
                    raise SystemExit("%s: a phoneme key is PROPERTY T NAME FADE_IN HOLD FADE_OUT TARGET" % path)
                tracks = anim["phonemes"]
                if not tracks or tracks[-1][0] != args[0]:
                    tracks.append((args[0], []))
                tracks[-1][1].append((float(args[1]), (args[2],) + tuple(float(x) for x in args[3:7])))
            elif word == "joint":
                anim["joints"].append(dict(name=args[0], homogenized="homogenized" in args[1:], mover=False, keys=[]))
            elif word in MOVER_VALUES and not args:
                anim["joints"].append(dict(name=MOVER_VALUES[word], homogenized=False, mover=True, keys=[]))
            elif word == "key":
                v = [float(x) for x in args]
                keys = anim["joints"][-1]["keys"]
                if len(v) != 8 or (keys and v[0] <= keys[-1][0]):
                    raise SystemExit("%s: a key is TIME AXIS DEGREES X Y Z, times ascending" % path)
                keys.append((F(v[0]), axis_angle_quat(v[1:4], v[4]), tuple(F(x) for x in v[5:8])))
            else:
                raise SystemExit("%s: unknown statement %r" % (path, word))
    if anim is None:
        raise SystemExit("%s: no animation statement" % path)
    if (anim["phonemes"] or anim["styles"]) and anim["joints"]:
        raise SystemExit("%s: a lip-sync or mood animation holds phoneme and style tracks only" % path)
    return anim


def value_flags(value):
    """The flag word: the mover kind for mover values, else the bone kind (and the homogenized
    flag)."""
    if value["mover"]:
        return KIND_MOVER
    return KIND_BONE | (FLAG_HOMOGENIZED if value["homogenized"] else 0)


def demo_animation_body(anim):
    """The whole version-4 body: one group of keyframed Transform values, no key buffer, the kind
    (and the homogenized flag) in each flag word, plain 8-byte names."""
    joints = anim["joints"]
    flags = [value_flags(j) for j in joints]
    head = anm_header(4, 0, crc64(anim["name"]), anim["length"], 0.0)
    inside = i32(len(joints)) + i32(0) + i32(1) + struct.pack("<QHH", crc64(KEYFRAMED_TRANSFORM), len(joints), 7)
    inside += b"".join(keyframed_transform(j["name"], j["keys"], f) for j, f in zip(joints, flags))
    inside += b"".join(u32(f) for f in flags)
    inside += u16(0) + b"".join(struct.pack("<Q", crc64(j["name"])) for j in joints)
    return head + block(inside)


def demo_animation_keys(anim):
    """The keys as the engine must play them, for the tests: the animation's length, then per value
    its keys as float32 numbers printed to round-trip exactly ("joint NAME HOMOGENIZED" for a
    joint, "relative" or "absolute" for a mover value)."""
    def g(v):
        return "%.9g" % F(v)
    words = {name: word for word, name in MOVER_VALUES.items()}
    lines = ["# Generated by tools/generators/anim_resources.py anm-demo. Do not edit.",
             "animation %s %s" % (anim["name"], g(anim["length"]))]
    for j in anim["joints"]:
        if j["mover"]:
            lines.append(words[j["name"]])
        else:
            lines.append("joint %s %d" % (j["name"], 1 if j["homogenized"] else 0))
        for t, rot, pos in j["keys"]:
            lines.append("key %s %s %s" % (g(t), " ".join(g(v) for v in rot), " ".join(g(v) for v in pos)))
    return "\n".join(lines) + "\n"


def write_demo_animations(recipe_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for entry in sorted(os.listdir(recipe_dir)):
        if not entry.endswith(".anm.txt"):
            continue
        anim = parse_anm_recipe(os.path.join(recipe_dir, entry))
        stem = entry[:-len(".txt")]
        with open(os.path.join(out_dir, stem + ".body"), "wb") as f:
            if anim["phonemes"] or anim["styles"]:
                f.write(animation_body(dict(name=anim["name"], length=anim["length"], phonemes=anim["phonemes"],
                                            styles=anim["styles"]), True))
            else:
                f.write(demo_animation_body(anim))
        with open(os.path.join(out_dir, stem + ".keys"), "w") as f:
            f.write(demo_animation_keys(anim))


def anm_demo_main(args):
    if len(args) == 2:
        write_demo_animations(args[0], args[1])
    else:
        sys.exit(__doc__)


# === Phoneme tables ======================================================================================
#
# A "ptable" body: the table's name (a String in a block), then a block with the map of entries:
# the int32 count, then per entry in ascending order of the phoneme's Symbol hash the phoneme (a
# Symbol) and the entry: its animation-or-chore value in a block (the animation's handle, then
# the chore's, each a name String in a block; the empty name for none) and the bare int32
# relative priority. A new table holds the twelve default phonemes, each naming nothing.

DEFAULT_PHONEMES = ["AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default"]


def anim_or_chore_body(resource):
    """By the name's extension: an animation ("anm"), a chore ("chore"), else nothing."""
    anim = resource if resource.endswith(".anm") else ""
    chore = resource if resource.endswith(".chore") else ""
    return block(block(text(anim)) + block(text(chore)))


def ptable_body(name, entries):
    """entries: phoneme -> (resource name, relative priority), over the default phonemes."""
    table = {p: ("", 0) for p in DEFAULT_PHONEMES}
    table.update(entries)
    items = sorted(table.items(), key=lambda kv: crc64(kv[0]))
    inside = i32(len(items)) + b"".join(symbol(p) + anim_or_chore_body(r) + i32(prio) for p, (r, prio) in items)
    return block(text(name)) + block(inside)


PTABLE_CASES = [
    # name, table name, entries (the tests build the same tables through the engine)
    ("new", "", {}),
    ("mouth", "mouth.ptable", {"AA": ("mouth_aa.anm", 3), "MM": ("mouth_mm.chore", -2),
                               "Neutral": ("mouth_rest.anm", 0), "EE": ("", 7)}),
]


def write_ptable_cases(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, table_name, entries in PTABLE_CASES:
        with open(os.path.join(out_dir, name + ".body"), "wb") as f:
            f.write(ptable_body(table_name, entries))
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(name for name, _, _ in PTABLE_CASES) + "\n")


def parse_ptable_recipe(path):
    """A recipe, one statement a line ('#' starts a comment):
         table NAME                              the table's name
         phoneme PHONEME RESOURCE [PRIORITY]     the phoneme plays RESOURCE (".anm" or ".chore")
    """
    name, entries = None, {}
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            word, args = line[0], line[1:]
            if word == "table" and len(args) == 1:
                name = args[0]
            elif word == "phoneme" and len(args) in (2, 3):
                entries[args[0]] = (args[1], int(args[2]) if len(args) == 3 else 0)
            else:
                raise SystemExit("%s: bad statement %r" % (path, raw.strip()))
    if name is None:
        raise SystemExit("%s: no table statement" % path)
    return name, entries


def write_demo_ptables(recipe_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for entry in sorted(os.listdir(recipe_dir)):
        if entry.endswith(".ptable.txt"):
            name, entries = parse_ptable_recipe(os.path.join(recipe_dir, entry))
            with open(os.path.join(out_dir, entry[:-len(".txt")] + ".body"), "wb") as f:
                f.write(ptable_body(name, entries))


def write_ptable_seeds(out_dir, recipe_dir=None):
    """Inputs of the ptable_file fuzz target: each table as a body behind the target's class table
    (first bytes 0, then 1 for the plain form) and as a whole plain file (1, then 0)."""
    os.makedirs(out_dir, exist_ok=True)
    seeds = [(name, ptable_body(table_name, entries)) for name, table_name, entries in PTABLE_CASES]
    if recipe_dir is not None:
        for entry in sorted(os.listdir(recipe_dir)):
            if entry.endswith(".ptable.txt"):
                seeds.append(("demo_" + entry[:-len(".ptable.txt")],
                              ptable_body(*parse_ptable_recipe(os.path.join(recipe_dir, entry)))))
    for name, body in seeds:
        with open(os.path.join(out_dir, "generated-" + name), "wb") as f:
            f.write(b"\x00\x01" + body)
        with open(os.path.join(out_dir, "generated-file-" + name), "wb") as f:
            f.write(b"\x01\x00" + skl_plain_file(body))


def ptable_main(args):
    if len(args) == 1:
        write_ptable_cases(args[0])
    else:
        sys.exit(__doc__)


def ptable_demo_main(args):
    if len(args) == 2:
        write_demo_ptables(args[0], args[1])
    else:
        sys.exit(__doc__)


def ptable_seeds_main(args):
    if len(args) in (1, 2):
        write_ptable_seeds(args[0], args[1] if len(args) == 2 else None)
    else:
        sys.exit(__doc__)


# === Command line ======================================================================================

COMMANDS = {"anm": anm_main, "skl": skl_main, "chore": chore_main, "chore-demo": chore_demo_main, "chore-seeds": chore_seeds_main,
            "anm-demo": anm_demo_main, "ptable": ptable_main, "ptable-demo": ptable_demo_main,
            "ptable-seeds": ptable_seeds_main}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
