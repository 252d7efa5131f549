#!/usr/bin/env python3
"""Acting resources written independently from the stored layouts' tables: actor-to-agent maps
("aam"), style guides ("style", the current form and the older one) and style-guide maps ("sgm"),
and the default acting preference file ("prefs_auto_acting.prop").

The bodies are the bytes after a stream's magic and class table (a reader wraps them in the plain
stream envelope). They are full-form streams: structured members sit in blocks (an int32 size
word counting itself, then the data); numbers, bools ('1' or '0'), Flags, ranges and Symbols are
bare; a String is an int32 length and its characters; a Symbol stored through its own serialiser
is its 8-byte hash (CRC-64/ECMA-182 of the lower-cased text) and an empty debug text (int32 0).
Containers hold an int32 count and their elements, each unblocked.

Usage:
  acting_resources.py cases OUTPUT_DIR          the tests' bodies: NAME.body per case (see CASES),
                                                cases.txt, and group_choices.txt (the weighted
                                                group choices after srand(1), see choose_group)
  acting_resources.py demo RECIPE_DIR OUTPUT_DIR
                                                every RECIPE_DIR/NAME.aam.txt and NAME.style.txt
                                                (see parse_aam_recipe, parse_style_recipe) as
                                                OUTPUT_DIR/NAME.aam.body and NAME.style.body
  acting_resources.py seeds OUTPUT.inc [RECIPE_DIR]
                                                C++ data for the fuzz-seeds tool: the test cases'
                                                bodies (and the recipes') by target

--- "prop" body (a property set) ---------------------------------------------------------------
int32 version 1, uint32 flags, a block with the parents (int32 count 0 and their names), then a
block with the keys: int32 group count; per group (value types in the order they first appear
among the keys taken in ascending order of their Symbol hash) the type's Symbol (of its cleaned
name: "int", "float", "bool", "String", "TRange<float>", "ResourceGroups"), int32 key count, and
per key its Symbol and the value in its type's own form: int32, float32, bool, String, two float32
(min, max), or ResourceGroups (a block with the map: int32 count, per entry in ascending byte
order the name String and the float32 weight).

--- "aam" ---------------------------------------------------------------------------------------
A block with the actors' set ("prop" body, flags 0x40; one String key per actor, keyed by the
actor name, valued by the agent name), then a block with the action actors: int32 count and the
Strings in ascending byte order.

--- "sgm" ---------------------------------------------------------------------------------------
A block with the map: int32 count, then per entry in ascending byte order of the key's resource
name the key's name and the value's name (Strings).

--- "style" -------------------------------------------------------------------------------------
Overrides (the base part of every acting level): uint32 0xBEEFF00D, uint32 flags (0x1: no set
follows), then, when flags are 0, a "prop" body (flags 0, no parents). The older form is the
"prop" body alone.
AnimOrChore: a block with a block holding the animation's name (when the name ends in ".anm") and
a block holding the chore's (when it ends in ".chore").
Guide: block(int32 next class id), block(overrides), int32 default class id, bool generates
look-ats, uint32 flags (0x1 in the current form), block(int32 count + the classes stored by
value: older form only), int32 default class index (-1); then, in the current form only, int32
class count and the classes.
Class: block(int32 next id), block(int32 id), block(overrides), block(name), block(int32 count +
alternate names), int32 default group id, uint32 flags (0x1), int32 palette count, the palettes,
int32 group count, the groups.
Palette: block(overrides), block(int32 id), block(name), block(int32 active during: 1 always,
2 talking, 3 listening), the ranges (min, max float32) time between actions, first-action delay,
spill-out before, spill-out after, int32 group id, uint32 flags (0x1), block(int32 end relative
to: 1 beginning, 2 end), int32 resource count, the resources.
Resource: block(overrides), AnimOrChore.
Group: block(int32 id), block(name), AnimOrChore idle, AnimOrChore talking idle, float32 weight,
AnimOrChore transition in, AnimOrChore transition out, float32 idle transition time override.
"""

import os
import struct
import sys

MARKER = 0xBEEFF00D


# --- Pieces ----------------------------------------------------------------------------------------

def crc64(text):
    """CRC-64/ECMA-182 (polynomial 0x42F0E1EBA9EA3693, initial 0, not reflected) of the lower-cased
    text (letters A-Z only are folded)."""
    crc = 0
    for byte in text.encode():
        if 0x41 <= byte <= 0x5A:
            byte += 0x20
        crc ^= byte << 56
        for _ in range(8):
            crc = ((crc << 1) ^ 0x42F0E1EBA9EA3693) & 0xFFFFFFFFFFFFFFFF if crc & (1 << 63) else (crc << 1) & 0xFFFFFFFFFFFFFFFF
    return crc


assert crc64("123456789") == 0x6C40DF5F0B497347


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def f32(v):
    return struct.pack("<f", v)


def boolean(b):
    return b"1" if b else b"0"


def text(s):
    data = s.encode()
    return i32(len(data)) + data


def symbol(name):
    return struct.pack("<Q", crc64(name)) + i32(0)


def block(data):
    return i32(len(data) + 4) + data


# --- Property sets -------------------------------------------------------------------------------

def value_int(v):
    return ("int", i32(v))


def value_float(v):
    return ("float", f32(v))


def value_bool(v):
    return ("bool", boolean(v))


def value_string(v):
    return ("String", text(v))


def value_range(lo, hi):
    return ("TRange<float>", f32(lo) + f32(hi))


def value_groups(groups=()):
    """groups: (name, weight) pairs."""
    entries = sorted(groups, key=lambda g: g[0].encode())
    return ("ResourceGroups", block(i32(len(entries)) + b"".join(text(n) + f32(w) for n, w in entries)))


def value_anim_or_chore(name=""):
    """A key holding an AnimOrChore: its two handles, each in its member block."""
    anim = name if name.endswith(".anm") else ""
    chore = name if name.endswith(".chore") else ""
    return ("AnimOrChore", block(text(anim)) + block(text(chore)))


def prop_body(keys, flags=0):
    """keys: (name, (type name, value bytes)) pairs."""
    ordered = sorted(keys, key=lambda k: crc64(k[0]))
    groups = []
    for name, (type_name, value) in ordered:
        for g in groups:
            if g[0] == type_name:
                g[1].append((name, value))
                break
        else:
            groups.append((type_name, [(name, value)]))
    inside = i32(len(groups))
    for type_name, members in groups:
        inside += symbol(type_name) + i32(len(members)) + b"".join(symbol(n) + v for n, v in members)
    return i32(1) + u32(flags) + block(i32(0)) + block(inside)


# The keys a new style guide holds when the preferences are loaded but give none of them.
GUIDE_DEFAULT_KEYS = [
    ("Priority", value_int(30)),
    ("Fade Time", value_float(0.25)),
    ("Pre-Delay", value_float(0.0)),
    ("Post-Delay", value_float(0.0)),
    ("Scale Range", value_range(1.0, 1.0)),
    ("Contribution Range", value_range(1.0, 1.0)),
    ("Resource Groups", value_groups()),
]

# "module_style.prop": the Style module's keys and defaults, with flag 0x8000 of the set.
MODULE_STYLE = [
    ("Style Idles On", value_bool(False)),
    ("Style Idle", value_string("")),
    ("Style Guide", value_string("")),
    ("Style Base Idle", value_anim_or_chore()),
] + [("User Idle %d" % n, value_string("")) for n in range(1, 6)]

# "prefs_auto_acting.prop": the default acting preference file.
AUTO_ACTING_PREFS = [
    ("Procedural Look At Base Priority", value_int(50)),
    ("Procedural Look Priority Increment", value_int(10)),
    ("Procedural Look At Fade Time", value_float(0.3)),
    ("Auto-acted Animation Fade Time Default", value_float(0.25)),
    ("Procedural Look At Strength", value_float(1.0)),
    ("Auto-acted Animation Pre-delay Default", value_float(0.0)),
    ("Auto-acted Animation Post-delay Default", value_float(0.0)),
    ("Auto-acted Animation Priority Default", value_int(30)),
    ("Auto-acted Animation Scale Range Default", value_range(1.0, 1.0)),
    ("Auto-acted Contribution Scale Range Default", value_range(1.0, 1.0)),
    ("Acting-Command Pause Default Length", value_float(2.0)),
    ("Default min delay for first talking gesture", value_float(0.0)),
    ("Default max delay for first talking gesture", value_float(1.0)),
    ("Default min delay for first listening gesture", value_float(0.0)),
    ("Default max delay for first listening gesture", value_float(1.0)),
    ("Default min delay for first always gesture", value_float(0.0)),
    ("Default max delay for first always gesture", value_float(1.0)),
    ("Validate embedded commands on entry", value_bool(True)),
    ("Style Idle Transition Time", value_float(0.5)),
    ("Style Idle Transition In Time Override", value_float(-1.0)),
    ("Style Idle Transition Out Time Override", value_float(-1.0)),
    ("Style Base Idle Transition Time", value_float(0.5)),
    ("Talking Idle Transition Time", value_float(0.1)),
    ("Validate Voice before Auto-acting", value_bool(True)),
    ("Style Guide Preview Agent", value_string("")),
    ("Style Guide Preview Lip Sync", value_string("")),
]


# --- "aam" and "sgm" -------------------------------------------------------------------------------

def aam_body(actors, action_actors):
    """actors: actor -> agent; action_actors: names."""
    keys = [(actor, value_string(agent)) for actor, agent in actors.items()]
    names = sorted(set(action_actors), key=lambda n: n.encode())
    return block(prop_body(keys, 0x40)) + block(i32(len(names)) + b"".join(text(n) for n in names))


def sgm_body(entries):
    """entries: guide name -> substitute name."""
    items = sorted(entries.items(), key=lambda kv: kv[0].encode())
    return block(i32(len(items)) + b"".join(text(k) + text(v) for k, v in items))


# --- "style" ---------------------------------------------------------------------------------------

def overrides(keys=(), older=False):
    """The base part of an acting level with the keys of its override set."""
    if older:
        return prop_body(list(keys))
    if not keys:
        return u32(MARKER) + u32(1)
    return u32(MARKER) + u32(0) + prop_body(list(keys))


def anim_or_chore(name=""):
    anim = name if name.endswith(".anm") else ""
    chore = name if name.endswith(".chore") else ""
    return block(block(text(anim)) + block(text(chore)))


def new_group(id, name, idle="", talking="", weight=1.0, transition_in="", transition_out="", override=-1.0):
    return dict(id=id, name=name, idle=idle, talking=talking, weight=weight, transition_in=transition_in,
                transition_out=transition_out, override=override)


def new_palette(id, group, name="please enter palette name", active=2, between=(2.0, 10.0), first=(0.0, 0.0),
                pre=(0.0, 0.0), post=(0.0, 0.0), end_rel=1, resources=(), keys=(), older_keys=False):
    """resources: (name, keys) pairs."""
    return dict(id=id, group=group, name=name, active=active, between=between, first=first, pre=pre, post=post,
                end_rel=end_rel, resources=list(resources), keys=list(keys), older_keys=older_keys)


def new_class(id, name, next_id, default_group, groups, palettes=(), alternates=(), keys=(), older_keys=False):
    return dict(id=id, name=name, next_id=next_id, default_group=default_group, groups=list(groups),
                palettes=list(palettes), alternates=list(alternates), keys=list(keys), older_keys=older_keys)


def group_body(g):
    return block(i32(g["id"])) + block(text(g["name"])) + anim_or_chore(g["idle"]) + anim_or_chore(g["talking"]) + \
        f32(g["weight"]) + anim_or_chore(g["transition_in"]) + anim_or_chore(g["transition_out"]) + \
        f32(g["override"])


def range_bytes(r):
    return f32(r[0]) + f32(r[1])


def palette_body(p):
    out = block(overrides(p["keys"], p["older_keys"])) + block(i32(p["id"])) + block(text(p["name"])) + \
        block(i32(p["active"])) + range_bytes(p["between"]) + range_bytes(p["first"]) + range_bytes(p["pre"]) + \
        range_bytes(p["post"]) + i32(p["group"]) + u32(1) + block(i32(p["end_rel"]))
    out += i32(len(p["resources"]))
    for name, keys in p["resources"]:
        out += block(overrides(keys)) + anim_or_chore(name)
    return out


def class_body(c):
    out = block(i32(c["next_id"])) + block(i32(c["id"])) + block(overrides(c["keys"], c["older_keys"])) + \
        block(text(c["name"])) + block(i32(len(c["alternates"])) + b"".join(text(a) for a in c["alternates"])) + \
        i32(c["default_group"]) + u32(1)
    out += i32(len(c["palettes"])) + b"".join(palette_body(p) for p in c["palettes"])
    out += i32(len(c["groups"])) + b"".join(group_body(g) for g in c["groups"])
    return out


def style_body(classes, next_id, default_id, keys=GUIDE_DEFAULT_KEYS, look_ats=True, older=False, default_index=-1):
    """The current form, or (older) the classes stored by value in the guide's member walk."""
    head = block(i32(next_id)) + block(overrides(keys)) + i32(default_id) + boolean(look_ats)
    bodies = b"".join(class_body(c) for c in classes)
    if older:
        return head + u32(0) + block(i32(len(classes)) + bodies) + i32(default_index)
    return head + u32(1) + block(i32(0)) + i32(default_index) + i32(len(classes)) + bodies


# --- The tests' cases ------------------------------------------------------------------------------
# Each case is described here from the layouts above; the tests build the same objects through
# the engine where its writer can make them, and read every case back.

def calm_class():
    """The class of the full guide: two groups, a palette of two gestures with overrides of its own."""
    groups = [new_group(1, "Default", idle="hero_idle.chore"),
              new_group(2, "alert", talking="hero_talk.anm", weight=3.0, transition_in="hero_in.anm",
                        transition_out="hero_out.chore", override=0.5)]
    palette = new_palette(3, 1, name="greetings", active=1, between=(1.5, 4.0), first=(0.25, 0.75),
                          pre=(0.1, 0.2), post=(0.3, 0.4), end_rel=2,
                          resources=[("hero_wave.anm", [("Priority", value_int(7))]), ("hero_greet.chore", [])],
                          keys=[("Fade Time", value_float(0.125))])
    return new_class(1, "calm", 4, 1, groups, [palette], alternates=["relaxed", "easy"],
                     keys=[("Fade Time", value_float(0.5)), ("Scale Range", value_range(0.5, 2.0))])


def angry_class(id=2):
    return new_class(id, "angry", 2, 1, [new_group(1, "Default")])


def full_guide():
    return style_body([calm_class(), angry_class()], next_id=3, default_id=2, look_ats=False)


def older_guide():
    """The older form: the classes by value, one class's overrides in the older form too."""
    calm = calm_class()
    angry = angry_class()
    angry["keys"] = [("Fade Time", value_float(0.75))]
    angry["older_keys"] = True
    return style_body([calm, angry], next_id=3, default_id=-1, older=True, default_index=1)


def repair_guide(kind):
    if kind == "class_ids":
        # Ids 0 and -1 stored; the stored next id is 5.
        return style_body([angry_class(0), angry_class(-1)], next_id=5, default_id=-1)
    if kind == "bad_index":
        return style_body([angry_class(1), angry_class(2)], next_id=3, default_id=2, default_index=5)
    if kind == "no_default":
        return style_body([angry_class(1), angry_class(2)], next_id=3, default_id=9)
    if kind == "no_groups":
        return style_body([new_class(1, "bare", 6, 1, [])], next_id=2, default_id=1)
    if kind == "palette_repairs":
        # A palette with id 0 whose group is gone, a group with id 0, no default group named.
        palettes = [new_palette(0, 11, name="lost")]
        groups = [new_group(3, "first"), new_group(0, "zero")]
        return style_body([new_class(1, "moody", 7, 9, groups, palettes)], next_id=2, default_id=1)
    raise ValueError(kind)


CASES = [
    ("aam_demo", lambda: aam_body({"HERO": "hero", "KEEPER": "keeper"}, ["NARRATOR"])),
    ("aam_empty", lambda: aam_body({}, [])),
    ("aam_case", lambda: aam_body({"Bob": "bob_agent"}, ["zed", "Alpha", "alpha"])),
    ("sgm_empty", lambda: sgm_body({})),
    ("sgm_two", lambda: sgm_body({"hero.style": "keeper.style", "alice.style": "alice_alt.style"})),
    # Keys that differ only in letter case are separate keys, in byte order.
    ("sgm_letter_case", lambda: sgm_body({"hero.style": "keeper.style", "Hero.style": "villain.style",
                                          "HERO.STYLE": "alt.style"})),
    ("style_new", lambda: style_body([], next_id=1, default_id=-1)),
    ("style_new_noprefs", lambda: style_body([], next_id=1, default_id=-1, keys=[
        ("Priority", value_int(0)), ("Fade Time", value_float(0.0)), ("Pre-Delay", value_float(0.0)),
        ("Post-Delay", value_float(0.0)), ("Scale Range", value_range(0.0, 0.0)),
        ("Contribution Range", value_range(0.0, 0.0)), ("Resource Groups", value_groups())])),
    ("style_full", full_guide),
    ("style_older", older_guide),
    ("style_repair_class_ids", lambda: repair_guide("class_ids")),
    ("style_repair_bad_index", lambda: repair_guide("bad_index")),
    ("style_repair_no_default", lambda: repair_guide("no_default")),
    ("style_repair_no_groups", lambda: repair_guide("no_groups")),
    ("style_repair_palettes", lambda: repair_guide("palette_repairs")),
    ("prefs_auto_acting", lambda: prop_body(AUTO_ACTING_PREFS)),
    ("module_style", lambda: prop_body(MODULE_STYLE, flags=0x8000)),
    ("overrides_empty", lambda: overrides()),
    ("groups_weights", lambda: prop_body([("Resource Groups", value_groups([("walk", 0.5), ("Idle", 2.0)]))])),
]


# --- Weighted group choices ------------------------------------------------------------------------
# The C runtime's generator: state = state * 214013 + 2531011 (mod 2^32), rand() = bits 16 to 30;
# srand(1) is the state at start. An acting palette class draws one of its palette groups in
# proportion to the groups' weights, everything in 32-bit floats: r = rand() / 32767, target =
# (sum of the weights) * r, and the first group whose running sum of weights exceeds target +
# 0.000001 is chosen. The margin gives a draw that lands exactly on a boundary to the later group;
# no group is chosen when no running sum gets above it (every weight 0, or the top draw, whose
# target is the whole sum).

def as_f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class MsRand:
    def __init__(self, seed=1):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def choose_group(weights, rng):
    total = as_f32(0.0)
    for w in weights:
        total = as_f32(total + as_f32(w))
    r = as_f32(as_f32(rng.next()) / as_f32(32767.0))
    target = as_f32(total * r)
    limit = as_f32(target + as_f32(0.000001))
    running = as_f32(0.0)
    for index, w in enumerate(weights):
        running = as_f32(running + as_f32(w))
        if running > limit:
            return index
    return -1


GROUP_CHOICE_WEIGHTS = (1.0, 3.0)
GROUP_CHOICE_DRAWS = 1000


def write_group_choices(path):
    """The weights, then the index chosen by each of the draws after srand(1)."""
    rng = MsRand(1)
    picks = [choose_group(GROUP_CHOICE_WEIGHTS, rng) for _ in range(GROUP_CHOICE_DRAWS)]
    with open(path, "w") as f:
        f.write(" ".join(repr(w) for w in GROUP_CHOICE_WEIGHTS) + "\n")
        f.write(" ".join(str(p) for p in picks) + "\n")


def write_cases(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    write_group_choices(os.path.join(out_dir, "group_choices.txt"))
    for name, make in CASES:
        with open(os.path.join(out_dir, name + ".body"), "wb") as f:
            f.write(make())
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(name for name, _ in CASES) + "\n")


# --- The demo's recipes ----------------------------------------------------------------------------

def parse_aam_recipe(path):
    """One statement a line ('#' starts a comment):
         actor ACTOR AGENT        the actor is played by the agent
         action NAME              an action actor
    """
    actors, action = {}, []
    for words in recipe_lines(path):
        if words[0] == "actor" and len(words) == 3:
            actors[words[1]] = words[2]
        elif words[0] == "action" and len(words) == 2:
            action.append(words[1])
        else:
            raise SystemExit("%s: bad statement %r" % (path, " ".join(words)))
    return actors, action


def parse_style_recipe(path):
    """One statement a line ('#' starts a comment); ids are handed out as the engine's
    generators would (classes from 1 in the guide; groups, then palettes, from 1 in each class):
         class NAME [default]                 a palette class (the first one is the default
                                              unless another says "default")
         alias NAME                           an alternate name of the class
         group NAME [KEY VALUE]...            a group of the class; keys: idle, talking, in,
                                              out (animation or chore names), weight, fade
         palette NAME [GROUP] [KEY VALUE]...  a palette of the class in the group (the default
                                              group when not given); keys: active (always,
                                              talking or listening), between MIN,MAX
         gesture NAME                         a resource of the last palette
    The first group of a class is its default group; a class without groups has "Default".
    """
    classes, default = [], None
    for words in recipe_lines(path):
        word, args = words[0], words[1:]
        if word == "class" and len(args) in (1, 2):
            classes.append(dict(name=args[0], alternates=[], groups=[], palettes=[]))
            if len(args) == 2 and args[1] == "default":
                default = len(classes) - 1
        elif word == "alias" and len(args) == 1 and classes:
            classes[-1]["alternates"].append(args[0])
        elif word == "group" and len(args) % 2 == 1 and classes:
            g = dict(name=args[0], idle="", talking="", weight=1.0, transition_in="", transition_out="",
                     override=-1.0)
            for key, value in zip(args[1::2], args[2::2]):
                field = {"idle": "idle", "talking": "talking", "in": "transition_in", "out": "transition_out",
                         "weight": "weight", "fade": "override"}.get(key)
                if field is None:
                    raise SystemExit("%s: unknown group key %r" % (path, key))
                g[field] = float(value) if field in ("weight", "override") else value
            classes[-1]["groups"].append(g)
        elif word == "palette" and args and classes:
            p = dict(name=args[0], group=None, active=2, between=(2.0, 10.0), resources=[])
            rest = args[1:]
            if len(rest) % 2 == 1:
                p["group"], rest = rest[0], rest[1:]
            for key, value in zip(rest[0::2], rest[1::2]):
                if key == "active":
                    p["active"] = {"always": 1, "talking": 2, "listening": 3}[value]
                elif key == "between":
                    lo, hi = value.split(",")
                    p["between"] = (float(lo), float(hi))
                else:
                    raise SystemExit("%s: unknown palette key %r" % (path, key))
            classes[-1]["palettes"].append(p)
        elif word == "gesture" and len(args) == 1 and classes and classes[-1]["palettes"]:
            classes[-1]["palettes"][-1]["resources"].append(args[0])
        else:
            raise SystemExit("%s: bad statement %r" % (path, " ".join(words)))
    built = []
    for index, c in enumerate(classes):
        groups = c["groups"] or [dict(name="Default", idle="", talking="", weight=1.0, transition_in="",
                                      transition_out="", override=-1.0)]
        next_id = 1
        group_records = []
        for g in groups:
            group_records.append(new_group(next_id, g["name"], g["idle"], g["talking"], g["weight"],
                                           g["transition_in"], g["transition_out"], g["override"]))
            next_id += 1
        palette_records = []
        for p in c["palettes"]:
            group_id = 1
            if p["group"] is not None:
                matches = [r["id"] for r in group_records if r["name"].lower() == p["group"].lower()]
                if not matches:
                    raise SystemExit("%s: palette %r names no group %r" % (path, p["name"], p["group"]))
                group_id = matches[0]
            palette_records.append(new_palette(next_id, group_id, name=p["name"], active=p["active"],
                                               between=p["between"], resources=[(r, []) for r in p["resources"]]))
            next_id += 1
        built.append(new_class(index + 1, c["name"], next_id, 1, group_records, palette_records, c["alternates"]))
    if not built:
        raise SystemExit("%s: no class" % path)
    default_id = (default if default is not None else 0) + 1
    return style_body(built, next_id=len(built) + 1, default_id=default_id)


def recipe_lines(path):
    with open(path) as f:
        for raw in f:
            words = raw.split("#", 1)[0].split()
            if words:
                yield words


def write_demo(recipe_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for entry in sorted(os.listdir(recipe_dir)):
        path = os.path.join(recipe_dir, entry)
        if entry.endswith(".aam.txt"):
            body = aam_body(*parse_aam_recipe(path))
        elif entry.endswith(".style.txt"):
            body = parse_style_recipe(path)
        else:
            continue
        with open(os.path.join(out_dir, entry[:-len(".txt")] + ".body"), "wb") as f:
            f.write(body)


# --- Fuzz seeds ----------------------------------------------------------------------------------

def write_seeds_inc(path, recipe_dir=None):
    """For each fuzz target the bodies it starts from: {target, name, bytes}."""
    seeds = []
    for name, make in CASES:
        target = {"aam": "aam_file", "sgm": "sgm_file", "sty": "style_file"}.get(name[:3])
        if target is not None:
            seeds.append((target, "generated-" + name, make()))
    if recipe_dir is not None:
        for entry in sorted(os.listdir(recipe_dir)):
            recipe = os.path.join(recipe_dir, entry)
            if entry.endswith(".aam.txt"):
                seeds.append(("aam_file", "generated-demo-" + entry[:-8], aam_body(*parse_aam_recipe(recipe))))
            elif entry.endswith(".style.txt"):
                seeds.append(("style_file", "generated-demo-" + entry[:-10], parse_style_recipe(recipe)))
    with open(path, "w") as f:
        f.write("// Written by tools/generators/acting_resources.py seeds: do not edit.\n")
        f.write("#pragma once\n#include <cstdint>\n#include <vector>\n\nnamespace acting_resources {\n\n")
        f.write("struct Seed {\n    const char *target;\n    const char *name;\n    std::vector<uint8_t> body;\n};\n\n")
        f.write("inline const std::vector<Seed> &Seeds() {\n    static const std::vector<Seed> kSeeds = {\n")
        for target, name, body in seeds:
            f.write('        {"%s", "%s", {' % (target, name))
            f.write(", ".join(str(b) for b in body))
            f.write("}},\n")
        f.write("    };\n    return kSeeds;\n}\n\n} // namespace acting_resources\n")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "cases":
        write_cases(args[1])
    elif len(args) == 3 and args[0] == "demo":
        write_demo(args[1], args[2])
    elif len(args) in (2, 3) and args[0] == "seeds":
        write_seeds_inc(args[1], args[2] if len(args) == 3 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
