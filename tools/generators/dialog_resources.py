#!/usr/bin/env python3
"""Classic dialog resources ("dlg") written independently from the stored layouts' tables.

The bodies are the bytes after a stream's magic and class table (a reader wraps them in the plain
stream envelope). Full-form streams: structured members sit in blocks (an int32 size word counting
itself, then the data); int, unsigned long, bool ('1' or '0'), Flags and Symbols are bare. A
Symbol is its 8-byte CRC-64/ECMA-182 hash of the ASCII-lower-cased text followed by its tool text
(an empty String, the int32 0). A String is an int32 length and its bytes; a handle is
block(String name); a DArray<int> is block(int32 count + ids); a language proxy is
block(int32 record id); an enumeration wrapper block(int32).

--- "dlg" body ---------------------------------------------------------------------------------
int32 x7 counters (dialog, branch, item, exchange, line, text, chore), block(dialog ids),
block(solo item ids), block(text ids), int32 project id, block(resource path), uint32 task id;
six raw int32 counts (dialogs, branches, items, exchanges, lines, texts); then per kind in that
order: count raw int32 ids (ascending), then the count element bodies in the same order.

element base (Baseclass_DialogBase): block(int32 kind + uint32 mUID + handle(background chore) +
bool has-style-guides + block(dependent branch) + block(descriptive name) + uint32 flags + uint32
task id [+ the rule when flags bit 0x1] [+ int32 count and the style-guide references when
has-style-guides])
style-guide reference: handle(guide) + int32 class id + int32 group id + bool overridden +
int32 class index + block(int32 count + bools)
rule (default)  block(String "") + uint32 3 + block(group(1, 1)) + block(group(1, 2)) x2 +
                block(String ""); group(op, type) = int32 op + block(int32 0) + block(int32 0) +
                int32 op + int32 type + block(String "0")

dialog     base + block(name) + ids(branches)
branch     base + block(name) + ids(items) + int32 enter item + int32 exit item + ids(enter items)
           + ids(exit items) + block(enter script) + block(exit script) + bool persist
item       base + ids(exchanges) + block(name) + proxy(display text) + enum(playback mode) +
           block(enter script) + block(exit script) + int32 exit trigger + block(branch link) +
           bool spoken + bool fallback + int32 fallback input + bool reset on re-entry +
           bool auto acting + bool cutscene + handle(texture) + Symbol user data
exchange   base + block(int32 count + per element int32 id, int32 type) + block(branch link) +
           block(enter script) + block(exit script) + proxy(display text) + int32 exit trigger +
           handle(chore) + handle(texture) + block(note collection)
note collection  block(int32 next id) + int32 note count + per note (ascending id):
           block(int32 next entry id) + block(int32 own id) + block(name) + int32 entry count (0 here)
line       base + proxy(line text)
text       base + block(name) + proxy(text)

--- "tool_dialog.prop" body (a property set) ---------------------------------------------------
The six keys with their defaults: "Default Item Playback Mode" (an EnumPlaybackMode, 0),
"Default Branch Background Chore Persist Across Jumps" true, "Dialog - Postfix Solo Items" true,
"Dialog - Postfix Text Items" true, "Cut/Paste Between Editors Warning On" true,
"Suppress post-localization edit warning" false. A property set is int32 version 1, uint32 flags,
block(int32 parent count 0), then block(int32 group count; per group (value types in the order
they first appear among the keys taken in ascending order of their Symbol hash) the type's Symbol
(its name without "class "), int32 key count, per key its Symbol and the value: a bool '1'/'0',
the enumeration its int32).

Usage:
  dialog_resources.py cases OUTPUT_DIR      NAME.dlg.body for every case of cases()
  dialog_resources.py recipe RECIPE OUTPUT   one resource from a recipe text (see parse_recipe)
  dialog_resources.py demo FOLDER OUTPUT_DIR NAME.dlg.body for every NAME.dlg.txt of the folder
  dialog_resources.py seeds OUTPUT_DIR       the cases as seeds of the dlg_file fuzz target (two
                                             leading bytes 0 and 1: a body in the plain form)
"""

import os
import struct
import sys


def crc64(text):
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


def boolean(b):
    return b"1" if b else b"0"


def text(s):
    data = s.encode() if isinstance(s, str) else s
    return i32(len(data)) + data


def block(data):
    return i32(len(data) + 4) + data


def symbol(name):
    return (struct.pack("<Q", crc64(name)) if name else struct.pack("<Q", 0)) + i32(0)


def handle(name):
    return block(text(name))


def ids(values):
    return block(i32(len(values)) + b"".join(i32(v) for v in values))


def proxy(lang_id):
    return block(i32(lang_id))


def logic_group(op, kind):
    return i32(op) + block(i32(0)) + block(i32(0)) + i32(op) + i32(kind) + block(text("0"))


def default_rule():
    return (block(text("")) + u32(3) + block(logic_group(1, 1)) + block(logic_group(1, 2)) +
            block(logic_group(1, 2)) + block(text("")))


def style_ref(guide, class_id, group_id):
    return handle(guide) + i32(class_id) + i32(group_id) + boolean(False) + i32(-1) + block(i32(0))


KINDS = ("dialog", "branch", "item", "exchange", "line", "text")
KIND_CODE = {"line": 0, "exchange": 1, "item": 2, "branch": 3, "dialog": 4, "text": 5}


def base(e, kind):
    refs = e.get("style_refs")
    flags = e.get("flags", 0)
    data = (i32(KIND_CODE[kind]) + u32(e["uid"]) + handle(e.get("bg_chore", "")) + boolean(refs is not None) +
            block(text(e.get("dependent", ""))) + block(text(e.get("descriptive", ""))) + u32(flags) +
            u32(e.get("task", 0)))
    if flags & 0x1:
        data += e.get("rule_bytes", default_rule())
    if refs is not None:
        data += i32(len(refs)) + b"".join(style_ref(*r) for r in refs)
    return block(data)


def note_collection(next_id, notes):
    data = block(i32(next_id)) + i32(len(notes))
    for note_id, name in sorted(notes):
        data += block(i32(1)) + block(i32(note_id)) + block(text(name)) + i32(0)
    return block(data)


def body(kind, e):
    out = base(e, kind)
    if kind == "dialog":
        out += block(text(e.get("name", ""))) + ids(e.get("branches", []))
    elif kind == "branch":
        out += (block(text(e.get("name", ""))) + ids(e.get("items", [])) + i32(e.get("enter_id", 0)) +
                i32(e.get("exit_id", 0)) + ids(e.get("enter", [])) + ids(e.get("exit", [])) +
                block(text(e.get("enter_script", ""))) + block(text(e.get("exit_script", ""))) +
                boolean(e.get("persist", True)))
    elif kind == "item":
        out += (ids(e.get("exchanges", [])) + block(text(e.get("name", ""))) + proxy(e.get("disp", -1)) +
                block(i32(e.get("mode", 0))) + block(text(e.get("enter_script", ""))) +
                block(text(e.get("exit_script", ""))) + i32(e.get("exit_trigger", 0)) +
                block(text(e.get("link", ""))) + boolean(e.get("spoken", True)) + boolean(e.get("fallback", False)) +
                i32(e.get("fallback_input", 0)) + boolean(e.get("reset", False)) +
                boolean(e.get("auto_acting", True)) + boolean(e.get("cutscene", False)) +
                handle(e.get("texture", "")) + symbol(e.get("user", "")))
    elif kind == "exchange":
        elems = e.get("elems", [])
        out += (block(i32(len(elems)) + b"".join(i32(i) + i32(t) for i, t in elems)) +
                block(text(e.get("link", ""))) + block(text(e.get("enter_script", ""))) +
                block(text(e.get("exit_script", ""))) + proxy(e.get("disp", -1)) + i32(e.get("exit_trigger", 0)) +
                handle(e.get("chore", "")) + handle(e.get("texture", "")) +
                note_collection(e.get("next_note", 1), e.get("notes", [])))
    elif kind == "line":
        out += proxy(e.get("lang", -1))
    elif kind == "text":
        out += block(text(e.get("name", ""))) + proxy(e.get("lang", -1))
    return out


def resource(r):
    counters = r.get("counters", [1] * 7)
    out = b"".join(i32(c) for c in counters)
    out += ids(r.get("dialogs", [])) + ids(r.get("solo", [])) + ids(r.get("texts", []))
    out += i32(r.get("project", -1)) + block(text(r.get("path", ""))) + u32(r.get("task", 0))
    elements = r.get("elements", {})
    for kind in KINDS:
        out += i32(len(elements.get(kind, {})))
    for kind in KINDS:
        members = elements.get(kind, {})
        keys = sorted(members)
        out += b"".join(i32(k) for k in keys)
        out += b"".join(body(kind, members[k]) for k in keys)
    return out


def tool_prefs():
    keys = [("Default Item Playback Mode", "DialogItem::EnumPlaybackMode", i32(0)),
            ("Default Branch Background Chore Persist Across Jumps", "bool", boolean(True)),
            ("Dialog - Postfix Solo Items", "bool", boolean(True)),
            ("Dialog - Postfix Text Items", "bool", boolean(True)),
            ("Cut/Paste Between Editors Warning On", "bool", boolean(True)),
            ("Suppress post-localization edit warning", "bool", boolean(False))]
    groups = []
    for name, type_name, value in sorted(keys, key=lambda k: crc64(k[0])):
        for g in groups:
            if g[0] == type_name:
                g[1].append((name, value))
                break
        else:
            groups.append((type_name, [(name, value)]))
    inside = i32(len(groups))
    for type_name, members in groups:
        inside += symbol(type_name) + i32(len(members)) + b"".join(symbol(n) + v for n, v in members)
    return i32(1) + u32(0) + block(i32(0)) + block(inside)


# --- Cases -------------------------------------------------------------------------------------

def full_case():
    """Every kind: a dialog with two style-guide references and its "START" branch of an enter, a
    choice and an exit item; the choice has two exchanges in mode 4; the first exchange holds note,
    line, note with a chore and a texture; a solo item and a text."""
    return {
        "counters": [1, 1, 4, 3, 3, 1, 5],
        "dialogs": [1], "solo": [4], "texts": [1],
        "project": 7, "path": "dialogs/full", "task": 3,
        "elements": {
            "dialog": {1: {"uid": 1, "name": "greeting", "branches": [1], "task": 9,
                           "style_refs": [("keeper.style", 2, -1), ("hero.style", 1, 3)]}},
            "branch": {1: {"uid": 2, "name": "START", "items": [2], "enter": [1], "exit": [3],
                           "enter_script": "print('in')", "persist": False}},
            "item": {
                1: {"uid": 3, "name": "Enter 1", "exchanges": [1]},
                2: {"uid": 4, "name": "item 1", "exchanges": [2, 3], "mode": 4, "disp": 300,
                    "link": "farewell", "dependent": "START"},
                3: {"uid": 5, "name": "Exit 1", "exit_trigger": 2, "spoken": False, "cutscene": True,
                    "user": "tag", "texture": "door.d3dtx"},
                4: {"uid": 12, "name": "solo", "descriptive": "a solo item", "fallback": True,
                    "fallback_input": 5},
            },
            "exchange": {
                1: {"uid": 6, "elems": [(1, 2), (1, 1), (2, 2)], "chore": "talk.chore", "texture": "keeper.d3dtx",
                    "next_note": 3, "notes": [(1, "full.dlg"), (2, "full.dlg")], "exit_trigger": 1},
                2: {"uid": 7, "elems": [(2, 1)], "disp": 301},
                3: {"uid": 8, "elems": [(3, 1)]},
            },
            "line": {1: {"uid": 9, "lang": 101}, 2: {"uid": 10, "lang": 102}, 3: {"uid": 11, "lang": 103}},
            "text": {1: {"uid": 13, "name": "title", "lang": 200}},
        },
    }


def cases():
    older = {
        "dialogs": [1],
        "elements": {
            "dialog": {1: {"uid": 1, "name": "d", "branches": [1]}},
            "branch": {1: {"uid": 2, "name": "START", "enter_id": 7, "exit_id": 8, "exit": [8]}},
            "item": {7: {"uid": 3, "name": "Enter 1"}, 8: {"uid": 4, "name": "Exit 1"}},
        },
    }
    empty_rule = {
        "dialogs": [1],
        "elements": {"dialog": {1: {"uid": 1, "name": "ruled", "flags": 0x1}}},
    }
    unlisted = {
        "dialogs": [],
        "elements": {
            "dialog": {1: {"uid": 1, "name": "D", "branches": [1]}},
            "branch": {1: {"uid": 2, "name": "START", "items": [1]}},
            "item": {1: {"uid": 3, "name": "item 1", "exchanges": [1]}},
            "exchange": {1: {"uid": 4, "elems": [(1, 1)]}},
            "line": {1: {"uid": 5, "lang": 5}},
        },
    }
    return {"fresh": {}, "full": full_case(), "older_branch": older, "empty_rule": empty_rule,
            "unlisted_dialog": unlisted}


# --- Recipes -----------------------------------------------------------------------------------

def parse_recipe(path):
    """A recipe: one statement a line ('#' starts a comment).
         dialog NAME                  a top-level dialog (its branches follow)
         branch NAME                  a branch of the last dialog
         enter NAME | item NAME | exit NAME [trigger N]
                                      an item of the last branch's enter, choice or exit list
         line RECORD... [chore NAME]  an exchange of one line per language record id, in that
                                      order, in the last item, with the chore that plays it when
                                      named
    Ids and mUIDs are handed out in order of appearance from 1, kind by kind (mUIDs across all
    kinds); the counters are left at the last id of each kind (1 for an unused kind)."""
    r = {"dialogs": [], "elements": {k: {} for k in KINDS}}
    next_id = {k: 0 for k in KINDS}
    uid = [0]
    cur = {}

    def new(kind, element):
        next_id[kind] += 1
        uid[0] += 1
        element["uid"] = uid[0]
        r["elements"][kind][next_id[kind]] = element
        return next_id[kind]

    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            word, _, rest = line.partition(" ")
            if word == "dialog":
                cur["dialog"] = new("dialog", {"name": rest, "branches": []})
                r["dialogs"].append(cur["dialog"])
            elif word == "branch":
                cur["branch"] = new("branch", {"name": rest, "items": [], "enter": [], "exit": []})
                r["elements"]["dialog"][cur["dialog"]]["branches"].append(cur["branch"])
            elif word in ("enter", "item", "exit"):
                trigger = 0
                if " trigger " in rest:
                    rest, _, t = rest.rpartition(" trigger ")
                    trigger = int(t)
                cur["item"] = new("item", {"name": rest, "exchanges": [], "exit_trigger": trigger})
                key = {"enter": "enter", "item": "items", "exit": "exit"}[word]
                r["elements"]["branch"][cur["branch"]][key].append(cur["item"])
            elif word == "line":
                records, _, chore = rest.partition(" chore ")
                exchange = {"elems": [(new("line", {"lang": int(record)}), 1) for record in records.split()]}
                if chore.strip():
                    exchange["chore"] = chore.strip()
                exchange = new("exchange", exchange)
                r["elements"]["item"][cur["item"]]["exchanges"].append(exchange)
            else:
                raise SystemExit("unknown recipe statement: " + line)
    r["counters"] = [max(next_id[k], 1) for k in KINDS] + [1]
    r["elements"] = {k: v for k, v in r["elements"].items() if v}
    return r


def main(argv):
    if len(argv) == 3 and argv[1] == "cases":
        os.makedirs(argv[2], exist_ok=True)
        for name, case in cases().items():
            with open(os.path.join(argv[2], name + ".dlg.body"), "wb") as f:
                f.write(resource(case))
        with open(os.path.join(argv[2], "tool_dialog.prop.body"), "wb") as f:
            f.write(tool_prefs())
        return 0
    if len(argv) == 4 and argv[1] == "recipe":
        os.makedirs(os.path.dirname(os.path.abspath(argv[3])), exist_ok=True)
        with open(argv[3], "wb") as f:
            f.write(resource(parse_recipe(argv[2])))
        return 0
    if len(argv) == 4 and argv[1] == "demo":
        os.makedirs(argv[3], exist_ok=True)
        for name in sorted(os.listdir(argv[2])):
            if name.endswith(".dlg.txt"):
                with open(os.path.join(argv[3], name[:-len(".txt")] + ".body"), "wb") as f:
                    f.write(resource(parse_recipe(os.path.join(argv[2], name))))
        return 0
    if len(argv) == 3 and argv[1] == "seeds":
        os.makedirs(argv[2], exist_ok=True)
        for name, case in cases().items():
            with open(os.path.join(argv[2], "generated-" + name), "wb") as f:
                f.write(b"\x00\x01" + resource(case))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
