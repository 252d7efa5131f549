#!/usr/bin/env python3
"""Stored forms of animation resources, written independently from the format's tables.

Each subcommand writes bodies of meta-stream files (what follows the magic and the class table),
built field by field from the layout tables of the resource, never from the engine's writers, so
that the engine's readers and writers can be compared with a second opinion:

  anim_resources.py chore OUTPUT_DIR
      the test chores (see CHORE_CASES): "NAME.body" per case, the body in the form named by
      the case ("writer": what the engine's writer makes, animations with their members and value
      count only; "full": control animations carrying keyframed curves; "v0": the older form of
      embedded type names), and "cases.txt" describing what each reads back as.
  anim_resources.py chore-demo RECIPE_DIR OUTPUT_DIR
      every RECIPE_DIR/NAME.chore.txt (see parse_recipe) as OUTPUT_DIR/NAME.chore.body.
  anim_resources.py chore-seeds OUTPUT_DIR [RECIPE_DIR]
      the test chores and the demo's recipes as seeds of the chore_file fuzz target: the byte 1
      (the input is a body) and the body.

The layout rules used here (integers and floats 32-bit little-endian):
  - a String is an int32 length and its characters; a bool the character '1' or '0';
  - a Symbol written through its own serialiser is its 8-byte CRC-64 (ECMA-182, most significant
    bit first, start 0, no final inversion, over the lower-cased text) followed by an empty tool
    text (an int32 0); the two type hashes before an embedded object are bare 8 bytes;
  - structured members sit in a block: an int32 size counting itself, then the member; numbers,
    bools, Flags, Symbols, Vector3 and Quaternion members are written bare.
"""

import os
import struct
import sys

# --- Primitive pieces --------------------------------------------------------------------------

_CRC64_POLY = 0x42F0E1EBA9EA3693


def crc64(text):
    """CRC-64/ECMA-182 of the lower-cased text, bit by bit."""
    crc = 0
    for byte in text.lower().encode("latin-1"):
        crc ^= byte << 56
        for _ in range(8):
            if crc & (1 << 63):
                crc = ((crc << 1) ^ _CRC64_POLY) & 0xFFFFFFFFFFFFFFFF
            else:
                crc = (crc << 1) & 0xFFFFFFFFFFFFFFFF
    return crc


assert crc64("123456789") == 0x6C40DF5F0B497347


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def u16(v):
    return struct.pack("<H", v)


def u64(v):
    return struct.pack("<Q", v)


def f32(v):
    return struct.pack("<f", v)


def text(s):
    data = s.encode("latin-1")
    return i32(len(data)) + data


def boolean(b):
    return b"1" if b else b"0"


def block(inside):
    return u32(len(inside) + 4) + inside


def symbol(name_or_hash):
    """A Symbol through its own serialiser: hash, then the empty tool text."""
    h = crc64(name_or_hash) if isinstance(name_or_hash, str) else name_or_hash
    return u64(h) + u32(0)


# --- Property sets ("prop" body) ---------------------------------------------------------------

def prop_body(flags=0, float_keys=()):
    """Version 1, the flags, no parents (a block with count 0), then the keys' block: the groups
    by value type (here one group of float keys when there are any), each key its Symbol and its
    value."""
    keys = b""
    if float_keys:
        keys = i32(1) + symbol("float") + i32(len(float_keys))
        for name, value in sorted(float_keys, key=lambda kv: crc64(kv[0])):
            keys += symbol(name) + f32(value)
    else:
        keys = i32(0)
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


def animation_body(anim, full):
    """The animation: version, flags, name, length, additive mask, then one block. The writer's
    form (full=False) stores only the value count; the full form (version 4) stores the key
    buffer size (0), one group of keyframed float values, the values, their flag words and their
    names as plain 8-byte Symbols."""
    curves = anim.get("curves", [])
    head = i32(4) + u32(anim.get("flags", 0)) + symbol(anim.get("name", 0)) + f32(anim.get("length", 0.0)) + \
        f32(anim.get("additive", 0.0))
    count = len(curves) if full else anim.get("count", len(curves))
    inside = i32(count)
    if full:
        inside += i32(0)  # no key buffer
        if curves:
            inside += i32(1) + u64(crc64(KEYFRAMED_FLOAT)) + u16(len(curves)) + u16(0)
            for name, keys in curves:
                inside += keyframed_float(name, keys)
        else:
            inside += i32(0)
        inside += b"".join(u32(0) for _ in curves)  # flag words
        inside += u16(0) + b"".join(u64(crc64(name)) for name, _ in curves)
    return head + block(inside)


# --- Chores ("chore" body) ---------------------------------------------------------------------

def new_resource(**fields):
    r = dict(version=1, name="", length=2.0, priority=1, flags=0, group="", handle="", anim={}, blocks=[],
             no_pose=False, embedded=None, enabled=True, agent_resource=False, view_graphs=False,
             view_empty_graphs=True, view_properties=False, view_groups=False, properties=(), groups=(),
             status=0)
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
    out += block(prop_body(0x4, r["properties"])) + block(i32(len(r["groups"])) + groups) + i32(r["status"])
    if r["embedded"] is not None:
        concrete, handle_type, obj = r["embedded"]
        if r["version"] == 0:
            out += text(concrete) + text(handle_type)
        else:
            out += u64(crc64(concrete)) + u64(crc64(handle_type))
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


CHORE_CASES = [
    # name, form, chore
    ("new", "writer", lambda: new_chore()),
    ("two", "writer", lambda: two_resource_chore()),
    ("two_full", "full", lambda: two_resource_chore(full=True)),
    ("two_v0", "writer", lambda: two_resource_chore(version=0)),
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
           block START END [loop] [SCALE]   a time block
           curve VALUE T:V T:V ...          a control curve of keyframed float keys
           embed                            the animation NAME is stored inside the chore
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
            elif word == "block":
                loop = "loop" in args[2:]
                rest = [a for a in args[2:] if a != "loop"]
                current["blocks"].append((float(args[0]), float(args[1]), loop, float(rest[0]) if rest else 1.0))
            elif word == "curve":
                keys = [tuple(float(x) for x in k.split(":")) for k in args[1:]]
                current["anim"]["curves"].append((args[0], keys))
            elif word == "embed":
                current["embedded"] = ("Animation", "Animation",
                                       animation_body(dict(name=current["name"], length=current["length"]), True))
            elif word == "agent":
                chore["agents"].append(new_agent(name=args[0], resources=[int(i) for i in args[1:]]))
            else:
                raise SystemExit("%s: unknown statement %r" % (path, word))
    if chore is None:
        raise SystemExit("%s: no chore statement" % path)
    return chore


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


def main(argv):
    if len(argv) >= 3 and argv[1] == "chore":
        write_chore_cases(argv[2])
    elif len(argv) >= 4 and argv[1] == "chore-demo":
        write_demo_chores(argv[2], argv[3])
    elif len(argv) >= 3 and argv[1] == "chore-seeds":
        write_chore_seeds(argv[2], argv[3] if len(argv) >= 4 else None)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
