#!/usr/bin/env python3
"""Animation resource bodies written independently from the format's tables.

Each subcommand writes the stored body (what follows a stream's envelope) of one resource kind,
from the tables of the stored layouts and never from the engine's writers, so that tests can
compare our writers with it byte for byte and fuzz targets get well-formed seeds.

"skl" (skeletons): one block holding the entries: the int32 count, then per joint its name and
parent name (Symbols: the 8-byte CRC-64/ECMA-182 hash of the lower-cased text, then the empty
debug text, an int32 0, which streams with debug strings keep), the int32 parent index, the local position (3 floats)
and rotation (x, y, z, w), a block with the rest transform (rotation then position), the
global, local and animation translation scales (3 floats each), a block with the resource-group
weights (int32 count, then per entry in ascending key order the key as int32 length and bytes and
the float weight), a block with the joint limits (int32 bone type, the hinge axis, then a block
with the three axis ranges as min, max floats) and the int32 flags. A block is an int32 size that
counts itself, then its content. The bone length is never stored.

Usage:
  anim_resources.py skl OUTPUT.inc     C++ test data: the sample skeletons' joints and bodies
  anim_resources.py skl --seeds DIR    whole plain files ("ERTM", no class entries) for fuzzing
"""

import math
import os
import struct
import sys

# ---- Shared: names, blocks ---------------------------------------------------------------------

_CRC64_POLY = 0x42F0E1EBA9EA3693
_CRC64_TABLE = []
for _i in range(256):
    _c = _i << 56
    for _ in range(8):
        _c = ((_c << 1) ^ _CRC64_POLY) if _c & (1 << 63) else (_c << 1)
        _c &= (1 << 64) - 1
    _CRC64_TABLE.append(_c)


def symbol_field(text):
    """A Symbol as a stream with debug strings stores it: its hash and an empty debug text."""
    return struct.pack("<Qi", symbol(text), 0)


def symbol(text):
    """CRC-64/ECMA-182 (init 0, not reflected, no final xor) of the text with A-Z lower-cased."""
    crc = 0
    for b in text.encode("latin-1"):
        if 0x41 <= b <= 0x5A:
            b += 0x20
        crc = ((crc << 8) & ((1 << 64) - 1)) ^ _CRC64_TABLE[((crc >> 56) ^ b) & 0xFF]
    return crc


def block(content):
    return struct.pack("<i", len(content) + 4) + content


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def plain_file(body):
    """A whole stream file in the plain form: the magic "ERTM", no class entries, the body."""
    return struct.pack("<II", 0x4D545245, 0) + body


# ---- "skl" ---------------------------------------------------------------------------------------

PI = 3.1415927


def joint(name, parent_name, parent_index, pos, quat, rest_rot=(0, 0, 0, 1), rest_pos=(0, 0, 0),
          global_scale=(1, 1, 1), local_scale=(1, 1, 1), anim_scale=(1, 1, 1), groups=(),
          bone_type=1, hinge_axis=(0, 1, 0), ranges=((-PI, PI),) * 3, flags=0):
    return dict(name=name, parent_name=parent_name, parent=parent_index, pos=pos, quat=quat,
                rest_rot=rest_rot, rest_pos=rest_pos, global_scale=global_scale,
                local_scale=local_scale, anim_scale=anim_scale, groups=list(groups),
                bone_type=bone_type, hinge_axis=hinge_axis, ranges=ranges, flags=flags)


def skl_body(joints):
    entries = struct.pack("<i", len(joints))
    for j in joints:
        e = symbol_field(j["name"]) + symbol_field(j["parent_name"]) + struct.pack("<i", j["parent"])
        e += f32(*j["pos"]) + f32(*j["quat"])
        e += block(f32(*j["rest_rot"]) + f32(*j["rest_pos"]))
        e += f32(*j["global_scale"]) + f32(*j["local_scale"]) + f32(*j["anim_scale"])
        groups = struct.pack("<i", len(j["groups"]))
        for key, weight in sorted(j["groups"], key=lambda kv: kv[0].encode("latin-1")):
            groups += struct.pack("<i", len(key)) + key.encode("latin-1") + f32(weight)
        e += block(groups)
        ranges = b"".join(f32(lo, hi) for lo, hi in j["ranges"])
        e += block(struct.pack("<i", j["bone_type"]) + f32(*j["hinge_axis"]) + block(ranges))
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


def write_skl_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    for name, joints in skl_samples().items():
        with open(os.path.join(folder, "skl_" + name), "wb") as f:
            f.write(plain_file(skl_body(joints)))


def skl_main(args):
    if len(args) == 2 and args[0] == "--seeds":
        write_skl_seeds(args[1])
    elif len(args) == 1:
        write_skl_inc(args[0])
    else:
        sys.exit(__doc__)


# ---- Command line ----------------------------------------------------------------------------------

COMMANDS = {"skl": skl_main}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[argv[1]](argv[2:])


if __name__ == "__main__":
    main(sys.argv)
