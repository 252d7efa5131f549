#!/usr/bin/env python3
"""Graph dialog resources written independently from the stored layouts' tables: the "dlog" body
of a graph dialog with its folders and nodes, and the "dss" body of the dialog-system settings.

The bodies are the bytes after a stream's magic and class table (a reader wraps them in the plain
stream envelope). Full-form streams: structured members sit in blocks (an int32 size word counting
itself, then the data); numbers, bools ('1' or '0'), Flags and Symbols are bare. A Symbol is its
8-byte CRC-64/ECMA-182 hash of the ASCII-lower-cased text, followed by its tool text (an empty
String, the int32 0) in a stream that keeps debug strings; the "nodebug" forms leave that out.
A String is an int32 length and its bytes.

--- pieces -----------------------------------------------------------------------------------
id (a DlgObjID member)          block(Symbol)
owner (Baseclass_DlgObjIDOwner) block(id)
task (Baseclass_TaskOwner)      block(uint32 task id)
link (DlgNodeLink member)       block(owner + int32 required chain-context type)
chain head                      block(owner + link)
downstream visibility           block(uint32 node-type flags + int32 evaluation bound)
visibility conditions           bool dies-off, uint32 flags, downstream, block(script String)
                                [+ the rule when bit 0x1; never written here]
visibility owner                block(block(visibility conditions))
object props owner              block(block(uint32 flags [+ the "prop" set of each flag bit 0x1, 0x2,
                                0x4; here only a choice's user set, bit 0x1, holding its display
                                text: int32 version 1 + uint32 flags 0 + block(int32 0 parents) +
                                block(int32 1 + Symbol("String") + int32 key count + per key in
                                ascending Symbol order its Symbol and String)]))
node base (Baseclass_DlgNode)   block(owner + visibility owner + props owner + task + link(prev)
                                + link(next) + Symbol name + uint32 flags + int32 chain context)
child base (Baseclass_DlgChild) block(chain head + Symbol name + visibility owner + props owner)
child set / condition set       int32 count, then per element its class Symbol and its body
folder                          owner + block(child set of folder children) + task + Symbol name
folder child body               child base
dependency loader               block('0') or block('1' + Symbol("DCArray<String>") + int32
                                count + each String)

"dlog" body: owner, task, block(name), int32 version, id(default folder), block(empty
language database: block(int32 -1) + block(int32 1) + block(int32 0) + block(block(int32 0) +
block(int32 0)) + uint32 flags 0 + uint32 project + block(int32 0)), uint32 project id, block(resource path), int32 chronology, uint32 flags,
dependency loader, int32 F, F folders, int32 N, N x (class Symbol + node body).

The tests' own kinds (described with the base part alone, or with one child set):
"TestDlgNodeLeaf" (body: node base), "TestDlgNodeBranch" (body: node base, then block(block(child
set)) of its "TestDlgChildSet" member), "TestDlgChild" (body: child base), "TestDlgCondition"
(body: block(owner), its base part).

The engine's kinds (each body is its members in the stored order; a child-set member is
block(block(child set)); an enumeration wrapper block(int32); a handle block(String)):
DlgNodeChore      handle(chore) + int32 priority + bool looping + node base
DlgNodeIdle       node base + handle(idle) + int32 time option + int32 style option + float time
                  + int32 style + int32 slot
DlgNodeScript     node base + block(String script) + bool blocking + bool on retire
DlgNodeLogic      node base + block(rule)
DlgNodeWait       node base + block(condition set)
DlgNodeJump       node base + link(target) + Symbol name + int32 target class + int32 behaviour
                  + handle(dialog)
DlgNodeExit/Start node base
DlgNodeCancelChoices node base + int32 cancel group
DlgNodeText       node base + block(uint32 language record id)
DlgNodeNotes      node base + block(String note)
DlgNodeChoices    node base + choices + pre-choices + post-choices (child-set members)
DlgNodeConditional node base + cases;  DlgNodeParallel node base + elements + block(criteria)
DlgNodeSequence   node base + elements + int32 playback + int32 lifetime + block(criteria)
criteria          4 enumeration wrappers (test, flags threshold, criteria threshold, default) +
                  uint32 class flags + block(int32 count + ascending ids)
DlgNodeExchange   handle(chore) + node base + block(int32 count + per entry int32 id, int32 type)
                  [+ the line block when the node base's flags have 0x2: block(int32 next id) +
                  block(int32 count + per line int32 key + block(int32 id) + block(uint32 record))]
DlgChoice         child base + block(condition set); DlgNodeSequence::Element child base + int32
                  repeat + int32 play position; the other children: child base
conditions        block(owner) [+ block(rule) for DlgConditionRule; + int32 duration class +
                  float seconds for DlgConditionTime]
rule (default)    block(String "") + uint32 3 + block(group(1, 1)) + block(group(1, 2)) x2 +
                  block(String ""); group(op, type) = int32 op + block(int32 0) + block(int32 0) +
                  int32 op + int32 type + block(String "0")

"dss" body: block(user map) + block(production map); a map is int32 count and per definition
block(int32 id) + int32 category + int32 version + block(property-set name String).

Usage:
  dlog_resources.py cases OUTPUT_DIR
      NAME.dlog.body (and NAME.nodebug.dlog.body) per case of cases() and NAME.dss.body per case
      of settings_cases(), and conditions.body (a condition set of two conditions).
  dlog_resources.py recipe RECIPE OUTPUT
      one dialog from a recipe text (see parse_recipe) as a body.
  dlog_resources.py seeds OUTPUT_DIR
      the cases' bodies as seeds of the fuzz targets dlog_file, dlog_run, dlog_query and dss_file, in OUTPUT_DIR/TARGET:
      "generated-NAME" each, the body behind the two bytes 0 and 1 (a body behind a well-formed
      class table; 8 and 1 for the dialogs without debug strings), and "generated-demo-NAME" for
      each recipe demo/dialogs/NAME.dlog.txt.
"""

import os
import struct
import sys


def crc64(text):
    data = text.encode('latin-1') if isinstance(text, str) else text
    crc = 0
    for byte in data:
        if 0x41 <= byte <= 0x5A:
            byte += 0x20
        crc ^= byte << 56
        for _ in range(8):
            crc = ((crc << 1) ^ 0x42F0E1EBA9EA3693) if crc & (1 << 63) else (crc << 1)
            crc &= 0xFFFFFFFFFFFFFFFF
    return crc


assert crc64("123456789") == 0x6C40DF5F0B497347


def u32(value):
    return struct.pack('<I', value & 0xFFFFFFFF)


def i32(value):
    return struct.pack('<i', value)


def block(data):
    return u32(len(data) + 4) + data


def text(value):
    data = value if isinstance(value, bytes) else value.encode('latin-1')
    return i32(len(data)) + data


def boolean(value):
    return b'1' if value else b'0'


NULL_ID_TEXT = "_*_**_TheEnd_**_*_"
GAME_LOGIC = "Game Logic"


class Form:
    """The stream form: with or without the tool text behind every Symbol."""

    def __init__(self, debug=True):
        self.debug = debug

    def symbol(self, value):
        value = crc64(value) if isinstance(value, str) else value
        return struct.pack('<Q', value) + (i32(0) if self.debug else b'')

    def ident(self, value):
        return block(self.symbol(value))

    def owner(self, value):
        return block(self.ident(value))

    def task(self, value=0):
        return block(u32(value))

    def link(self, target, cc=1):
        return block(self.owner(target) + i32(cc))

    def chain_head(self, ident, target, cc=1):
        return block(self.owner(ident) + self.link(target, cc))

    def visibility(self, dies=False, flags=0, type_flags=0, evals=-999, script='', rule=None):
        """rule: the keys a visibility rule tests (see rule()); its flag bit 0x1 is set and the
        rule follows the script, bound as a new visibility rule is (flags 0x5)."""
        if rule:
            flags |= 0x1
        body = boolean(dies) + u32(flags) + block(u32(type_flags) + i32(evals)) + block(text(script))
        if rule:
            body += self.rule(conditions=rule, flags=0x5)
        return block(block(body))

    def props(self, flags=0, user=None):
        """user: (key, String value) pairs of the owner's user set (flag bit 0x1): a property set of
        version 1, flags 0, no parents and the one type group "String", its keys in ascending
        Symbol order."""
        if not user:
            return block(block(u32(flags)))
        ordered = sorted(user, key=lambda k: crc64(k[0]))
        inside = i32(1) + self.symbol("String") + i32(len(ordered))
        inside += b''.join(self.symbol(key) + text(value) for key, value in ordered)
        return block(block(u32(flags | 0x1) + i32(1) + u32(0) + block(i32(0)) + block(inside)))

    def node_base(self, n):
        return block(self.owner(n.ident) + self.visibility(**n.visibility) + self.props() + self.task(n.task) +
                     self.link(n.prev, n.cc) + self.link(n.next, n.cc) + self.symbol(n.name) + u32(n.flags) +
                     i32(n.cc))

    def child_base(self, c):
        user = [("Choice Display Text", c.fields['display'])] if 'display' in c.fields else None
        return block(self.chain_head(c.ident, c.link) + self.symbol(c.name) + self.visibility(**c.visibility) +
                     self.props(user=user))

    def tagged_list(self, items, body):
        out = i32(len(items))
        for item in items:
            out += self.symbol(item.kind) + body(item)
        return out

    def child_body(self, c):
        out = self.child_base(c)
        if c.kind == "DlgChoice":
            out += block(self.conditions(c.fields.get('conditions', [])))
        elif c.kind == "DlgNodeSequence::Element":
            out += i32(c.fields.get('repeat', 2)) + i32(c.fields.get('position', 1))
        return out

    def handle(self, name):
        return block(text(name))

    def child_set(self, children):
        """A child-set member: its own block, then the block of its Baseclass_DlgChildSet."""
        return block(block(self.tagged_list(children, self.child_body)))

    def enum_wrapper(self, value):
        return block(i32(value))

    def criteria(self, c=None):
        c = c or {}
        ids = sorted(c.get('ids', []))
        body = (self.enum_wrapper(c.get('test', 1)) + self.enum_wrapper(c.get('flags_threshold', 1)) +
                self.enum_wrapper(c.get('criteria_threshold', 1)) + self.enum_wrapper(c.get('default', 2)) +
                u32(c.get('class_flags', 0)) + block(i32(len(ids)) + b''.join(i32(i) for i in ids)))
        return block(body)

    def logic_item(self, name, keys):
        """A logic item: its property-set part (version 1, flags 0, no parents, the bool keys in
        ascending Symbol order under the one type "bool"), its name, and empty negate, comparison
        and action maps (every key compared for equality, or set)."""
        ordered = sorted(keys, key=lambda k: crc64(k[0]))
        inside = i32(0)
        if ordered:
            inside = i32(1) + self.symbol("bool") + i32(len(ordered))
            inside += b''.join(self.symbol(key) + boolean(value) for key, value in ordered)
        props = i32(1) + u32(0) + block(i32(0)) + block(inside)
        return block(props) + block(text(name)) + block(i32(0)) + block(i32(0)) + block(i32(0))

    def logic_group(self, operator, kind, keys=()):
        """A logic group: operator, its items (none, or the one "Game Logic" item holding keys),
        no nested groups, group operator, type, name "0"."""
        items = i32(0)
        if keys:
            items = i32(1) + text(GAME_LOGIC) + self.logic_item(GAME_LOGIC, keys)
        return i32(operator) + block(items) + block(i32(0)) + i32(operator) + i32(kind) + block(text("0"))

    def rule(self, conditions=(), actions=(), flags=3):
        """A rule: empty name, its flags, a condition group (all, type 1), action and else groups
        (all, type 2), empty agent category. conditions and actions: (key, bool) pairs of the
        game-logic set, tested or set."""
        return (block(text("")) + u32(flags) + block(self.logic_group(1, 1, conditions)) +
                block(self.logic_group(1, 2, actions)) + block(self.logic_group(1, 2)) + block(text("")))

    def condition_body(self, cond):
        kind, ident = cond[0], cond[1]
        out = block(self.owner(ident))
        if kind == "DlgConditionRule":
            out += block(self.rule())
        elif kind == "DlgConditionTime":
            duration, seconds = cond[2], cond[3]
            out += i32(duration) + struct.pack('<f', seconds)
        return out

    def conditions(self, conds):
        out = i32(len(conds))
        for cond in conds:
            out += self.symbol(cond[0]) + self.condition_body(cond)
        return out

    def line_collection(self, next_id, lines):
        """The line block: the generator's next id, then the map of lines: count, then per line in
        ascending key order the key, the line's own id and its language record id."""
        body = i32(len(lines))
        for key, uid, lang in lines:
            body += i32(key) + block(i32(uid)) + block(u32(lang))
        return block(i32(next_id)) + block(body)

    def node_body(self, n):
        f = n.fields
        base = self.node_base(n)
        if n.kind == "TestDlgNodeBranch":
            return base + block(block(self.tagged_list(n.children, self.child_body)))
        if n.kind == "DlgNodeChore":
            return self.handle(f.get('chore', '')) + i32(f.get('priority', 100)) + boolean(f.get('looping')) + base
        if n.kind == "DlgNodeIdle":
            return (base + self.handle(f.get('idle', '')) + i32(f.get('option_time', 1)) +
                    i32(f.get('option_style', 1)) + struct.pack('<f', f.get('time', 0.25)) + i32(f.get('style', 4)) +
                    i32(f.get('slot', 1)))
        if n.kind == "DlgNodeScript":
            return (base + block(text(f.get('script', ''))) + boolean(f.get('blocking')) +
                    boolean(f.get('on_retire')))
        if n.kind == "DlgNodeLogic":
            return base + block(self.rule(actions=f.get('sets', ())))
        if n.kind == "DlgNodeWait":
            return base + block(self.conditions(f.get('conditions', [])))
        if n.kind == "DlgNodeJump":
            return (base + self.link(f.get('target', NULL_ID_TEXT), f.get('target_cc', 1)) +
                    self.symbol(f.get('jump_name', '')) + i32(f.get('target_class', 1)) + i32(f.get('behavior', 1)) +
                    self.handle(f.get('dlg', '')))
        if n.kind in ("DlgNodeExit", "DlgNodeStart"):
            return base
        if n.kind == "DlgNodeCancelChoices":
            return base + i32(f.get('group', 1))
        if n.kind == "DlgNodeText":
            return base + block(u32(f.get('lang', 0)))
        if n.kind == "DlgNodeNotes":
            return base + block(text(f.get('note', '')))
        if n.kind == "DlgNodeChoices":
            return (base + self.child_set(f.get('choices', [])) + self.child_set(f.get('pre', [])) +
                    self.child_set(f.get('post', [])))
        if n.kind == "DlgNodeConditional":
            return base + self.child_set(n.children)
        if n.kind == "DlgNodeSequence":
            return (base + self.child_set(n.children) + i32(f.get('playback', 1)) + i32(f.get('lifetime', 3)) +
                    self.criteria(f.get('criteria')))
        if n.kind == "DlgNodeParallel":
            return base + self.child_set(n.children) + self.criteria(f.get('criteria'))
        if n.kind == "DlgNodeExchange":
            entries = f.get('entries', [])
            out = self.handle(f.get('chore', '')) + base
            out += block(i32(len(entries)) + b''.join(i32(ident) + i32(kind) for ident, kind in entries))
            if 'lines' in f:
                out += self.line_collection(f.get('next_line_id', 1), f['lines'])
            return out
        return base

    def folder(self, f):
        return (self.owner(f.ident) + block(self.tagged_list(f.children, self.child_body)) + self.task(f.task) +
                self.symbol(f.name))

    def dependencies(self, names):
        if names is None:
            return block(b'0')
        body = b'1' + self.symbol("DCArray<String>") + i32(len(names))
        for name in names:
            body += text(name)
        return block(body)

    def condition_set(self, idents):
        out = i32(len(idents))
        for ident in idents:
            out += self.symbol("TestDlgCondition") + block(self.owner(ident))
        return out

    def langdb(self, project=0):
        """An empty embedded language database: the database id (-1) and next local id (1) of its
        two id bases, the empty record map, the empty registry (two empty maps), flags 0, the
        project id and no expanded id ranges."""
        return (block(i32(-1)) + block(i32(1)) + block(i32(0)) + block(block(i32(0)) + block(i32(0))) + u32(0) +
                u32(project) + block(i32(0)))

    def dlog(self, d):
        out = self.owner(d.ident) + self.task(d.task) + block(text(d.name)) + i32(d.version)
        out += self.ident(d.default_folder) + block(self.langdb(d.langdb_project)) + u32(d.project)
        out += block(text(d.path))
        out += i32(d.chronology) + u32(d.flags) + self.dependencies(d.dependencies)
        out += i32(len(d.folders))
        for f in d.folders:
            out += self.folder(f)
        out += i32(len(d.nodes))
        for n in d.nodes:
            out += self.symbol(n.kind) + self.node_body(n)
        return out


class Child:
    def __init__(self, ident, link=NULL_ID_TEXT, name='', kind="TestDlgChild", visibility=None, **fields):
        self.ident, self.link, self.name, self.kind = ident, link, name, kind
        self.visibility = visibility or {}
        self.fields = fields


class Node:
    def __init__(self, kind, ident, prev=NULL_ID_TEXT, next=NULL_ID_TEXT, name='', flags=0, cc=1, task=0,
                 children=None, visibility=None, **fields):
        self.kind, self.ident, self.prev, self.next, self.name = kind, ident, prev, next, name
        self.flags, self.cc, self.task = flags, cc, task
        self.children = children or []
        self.visibility = visibility or {}
        self.fields = fields


class Folder:
    def __init__(self, ident, name, children=None, task=0):
        self.ident, self.name, self.task = ident, name, task
        self.children = children or []


class Dialog:
    def __init__(self, name, ident, folders=(), nodes=(), flags=0, version=1, chronology=0, project=0, path='',
                 default_folder=NULL_ID_TEXT, dependencies=None, task=0, langdb_project=0):
        self.name, self.ident, self.flags, self.version = name, ident, flags, version
        self.chronology, self.project, self.path = chronology, project, path
        self.default_folder, self.dependencies, self.task = default_folder, dependencies, task
        self.folders, self.nodes = list(folders), list(nodes)
        self.langdb_project = langdb_project


FOLDER_CHILD = "DlgFolderChild"
LEAF = "TestDlgNodeLeaf"
BRANCH = "TestDlgNodeBranch"


def cases():
    """The tests' dialogs. Ids are the Symbols of the texts given here."""
    out = {}
    out['empty'] = Dialog("empty.dlog", "dlg-empty")
    # Two folders, the second empty; one chain of two leaves; stored fields off their defaults.
    out['two_folders'] = Dialog(
        "two_folders.dlog", "dlg-two", flags=0x11, version=3, chronology=7, project=0x1234, path="dialogs/two",
        default_folder="folder-a", dependencies=["intro.chore", "music.wav"], task=5,
        folders=[Folder("folder-a", "Main", [Child("fc-1", "n1", kind=FOLDER_CHILD, name="start")], task=9),
                 Folder("folder-b", "Empty")],
        nodes=[Node(LEAF, "n1", prev="fc-1", next="n2", name="first", flags=0x4, cc=2, task=3,
                    visibility=dict(dies=True, type_flags=0x8, evals=12, script="return true")),
               Node(LEAF, "n2", prev="n1", name="second", cc=3)])
    # Nesting: a folder chain whose first node is a branch; the branch's child starts a chain of
    # two leaves; after the branch one more leaf.
    out['nested'] = Dialog(
        "nested.dlog", "dlg-nested",
        folders=[Folder("folder-n", "Root", [Child("fc-n", "b1", kind=FOLDER_CHILD)])],
        nodes=[Node(BRANCH, "b1", prev="fc-n", next="l3", name="branch", flags=0x4,
                    children=[Child("c-1", "l1", name="choice-1"), Child("c-2", NULL_ID_TEXT, name="choice-2")]),
               Node(LEAF, "l1", prev="c-1", next="l2", name="inner", flags=0x4),
               Node(LEAF, "l2", prev="l1", name="inner"),
               Node(LEAF, "l3", prev="b1", name="after")])
    out['all_kinds'] = all_kinds_dialog()
    return out


def all_kinds_dialog():
    """Every node kind, every child kind (folder children too) and the three condition kinds,
    with stored fields off their defaults where a kind has any."""
    seq_element = "DlgNodeSequence::Element"
    nodes = [
        Node("DlgNodeStart", "k-start", prev="fc-k", next="k-choices", name="start", flags=0x4),
        Node("DlgNodeChoices", "k-choices", prev="k-start", name="pick", cc=2,
             choices=[Child("ch-1", "k-exch", name="first", kind="DlgChoice",
                            conditions=[("DlgConditionRule", "cond-r"), ("DlgConditionTime", "cond-t", 2, 2.5)]),
                      Child("ch-2", kind="DlgChoice")],
             pre=[Child("pre-1", kind="DlgChoicesChildPre")],
             post=[Child("post-1", kind="DlgChoicesChildPost")]),
        Node("DlgNodeExchange", "k-exch", prev="ch-1", next="k-chore", name="talk", flags=0x4 | 0x2, cc=2,
             chore="talk.chore", entries=[(1, 1), (2, 1), (7, 3)], next_line_id=3,
             lines=[(1, 1, 101), (2, 2, 102)]),
        Node("DlgNodeChore", "k-chore", prev="k-exch", next="k-idle", cc=2, chore="wave.chore", priority=42,
             looping=True),
        Node("DlgNodeIdle", "k-idle", prev="k-chore", next="k-script", cc=2, idle="idle.chore", option_time=2,
             option_style=1, time=0.5, style=3, slot=2),
        Node("DlgNodeScript", "k-script", prev="k-idle", next="k-logic", cc=2, script="print('hi')",
             blocking=True, on_retire=True),
        Node("DlgNodeLogic", "k-logic", prev="k-script", next="k-wait", cc=2),
        Node("DlgNodeWait", "k-wait", prev="k-logic", next="k-jump", cc=2,
             conditions=[("DlgConditionInput", "cond-i")]),
        Node("DlgNodeJump", "k-jump", prev="k-wait", next="k-exit", target="k-start", target_cc=2,
             jump_name="start", target_class=2, behavior=3, dlg="other.dlog"),
        Node("DlgNodeExit", "k-exit", prev="k-jump", cc=2),
        Node("DlgNodeCancelChoices", "k-cancel", cc=2, group=4),
        Node("DlgNodeText", "k-text", prev="case-1", flags=0x4, cc=3, lang=555),
        Node("DlgNodeNotes", "k-notes", note="for authors"),
        Node("DlgNodeConditional", "k-cond", children=[Child("case-1", "k-text", kind="DlgConditionalCase")]),
        Node("DlgNodeSequence", "k-seq", playback=2, lifetime=1,
             criteria=dict(test=2, flags_threshold=2, criteria_threshold=1, default=1, class_flags=0x51,
                           ids=[12, 1, 4]),
             children=[Child("el-1", kind=seq_element, repeat=1, position=3),
                       Child("el-2", kind=seq_element, repeat=9, position=2)]),
        Node("DlgNodeParallel", "k-par", children=[Child("pel-1", kind="DlgNodeParallel::PElement")]),
    ]
    return Dialog("all_kinds.dlog", "dlg-kinds",
                  folders=[Folder("folder-k", "Kinds", [Child("fc-k", "k-start", kind=FOLDER_CHILD)])],
                  nodes=nodes)


def settings_cases(form):
    """The dss bodies: (name, [(id, category, version, set name)] user, [...] production)."""
    def definitions(rows):
        out = i32(len(rows))
        for ident, category, version, name in rows:
            out += block(i32(ident)) + i32(category) + i32(version) + block(text(name))
        return out

    table = {
        'groups': ([(1, 2, 1, "old_nodes.prop"), (2, 2, 2, "conditional.prop"), (3, 12, 2, "text.prop"),
                    (4, 104, 2, "case.prop"), (5, 1000, 2, "all.prop"), (6, 1002, 2, "children.prop"),
                    (7, 1000, 2, "all.prop")],
                   [(3, 1001, 2, "production.prop")]),
        'empty': ([], []),
        'unset_id': ([(-1, 1000, 2, "all.prop"), (4, 1001, 2, "nodes.prop")], []),
    }
    return {name: block(definitions(user)) + block(definitions(production))
            for name, (user, production) in table.items()}


def parse_recipe(path):
    """A recipe: one statement per line, '#' starts a comment.
        dialog NAME ID
        languages                                       (the lines come from the per-language
                                                         databases: dialog flags bit 0x4)
        folder ID NAME
        chain CHILD-ID FIRST-NODE-ID                    (a folder child of the last folder)
        leaf ID NAME PREV NEXT FIRST(0|1)
        branch ID NAME PREV NEXT FIRST(0|1)
        child ID NAME LINK                              (a child of the last branch)
        node KIND ID NAME PREV NEXT FIRST(0|1)          (KIND: start, exit, exchange, choices, text,
                                                         logic, jump, conditional, wait; the chain-
                                                         context type is the factory's: 2 for
                                                         exchange, choices, exit, logic and wait, 3
                                                         for text, else 1)
        set VALUE KEY...                                (the last logic node's rule sets the
                                                         game-logic bool KEY, the rest of the line)
        jump NAME MODE                                  (the last jump node's target, the node named
                                                         NAME; MODE execute or return)
        case ID NAME LINK                               (a case of the last conditional node)
        visible VALUE KEY...                            (the last case's visibility rule tests KEY)
        chore NAME                                      (the last exchange's chore)
        line ID RECORD                                  (a line of the last exchange and its entry)
        choice ID NAME LINK                             (a choice of the last choices node)
        input ID                                        (an input condition of the last choice,
                                                         or of the last wait node read after it)
        display TEXT...                                 (the last choice's display text, the rest
                                                         of the line)
        text RECORD                                     (the last text node's language record)
    Ids and names are Symbol texts; '-' is the null id (or the empty name)."""
    kinds = {'start': ("DlgNodeStart", 1), 'exit': ("DlgNodeExit", 2), 'exchange': ("DlgNodeExchange", 2),
             'choices': ("DlgNodeChoices", 2), 'text': ("DlgNodeText", 3), 'logic': ("DlgNodeLogic", 2),
             'jump': ("DlgNodeJump", 1), 'conditional': ("DlgNodeConditional", 1), 'wait': ("DlgNodeWait", 2)}
    behaviours = {'execute': 1, 'return': 2}

    def key_value(words):
        if len(words) < 3 or words[1] not in ('true', 'false'):
            raise SystemExit("%s: %r needs true or false and a key" % (path, words[0]))
        return (' '.join(words[2:]), words[1] == 'true')
    dialog = None
    last_folder = last_branch = last_node = last_case = last_choice = None
    last_conditions = None  # the list an "input" statement adds to: the last choice's or wait node's
    with open(path) as recipe:
        for raw in recipe:
            words = raw.split('#', 1)[0].split()
            if not words:
                continue
            word = lambda i: NULL_ID_TEXT if words[i] == '-' else words[i]
            name = lambda i: '' if words[i] == '-' else words[i]
            if words[0] == 'dialog':
                dialog = Dialog(words[1], words[2])
            elif words[0] == 'languages' and len(words) == 1:
                dialog.flags |= 0x4
            elif words[0] == 'folder':
                last_folder = Folder(words[1], name(2))
                dialog.folders.append(last_folder)
            elif words[0] == 'chain':
                last_folder.children.append(Child(words[1], word(2), kind=FOLDER_CHILD))
            elif words[0] in ('leaf', 'branch'):
                node = Node(LEAF if words[0] == 'leaf' else BRANCH, words[1], prev=word(3), next=word(4),
                            name=name(2), flags=0x4 if words[5] == '1' else 0)
                dialog.nodes.append(node)
                if words[0] == 'branch':
                    last_branch = node
            elif words[0] == 'child':
                last_branch.children.append(Child(words[1], word(3), name=name(2)))
            elif words[0] == 'node' and words[1] in kinds:
                kind, cc = kinds[words[1]]
                last_node = Node(kind, words[2], prev=word(4), next=word(5), name=name(3),
                                 flags=0x4 if words[6] == '1' else 0, cc=cc)
                dialog.nodes.append(last_node)
                last_choice = None
                last_conditions = last_node.fields.setdefault('conditions', []) if kind == "DlgNodeWait" else None
            elif words[0] == 'chore':
                last_node.fields['chore'] = words[1]
            elif words[0] == 'line':
                ident, record = int(words[1]), int(words[2])
                f = last_node.fields
                f.setdefault('lines', []).append((ident, ident, record))
                f['lines'].sort()
                f.setdefault('entries', []).append((ident, 1))
                f['next_line_id'] = max(f.get('next_line_id', 1), ident + 1)
                last_node.flags |= 0x2
            elif words[0] == 'choice':
                last_choice = Child(words[1], word(3), name=name(2), kind="DlgChoice", conditions=[])
                last_node.fields.setdefault('choices', []).append(last_choice)
                last_conditions = last_choice.fields['conditions']
            elif words[0] == 'input' and len(words) == 2 and last_conditions is not None:
                last_conditions.append(("DlgConditionInput", words[1]))
            elif words[0] == 'display' and len(words) >= 2 and last_choice is not None:
                last_choice.fields['display'] = ' '.join(words[1:])
            elif words[0] == 'set' and last_node.kind == "DlgNodeLogic":
                last_node.fields.setdefault('sets', []).append(key_value(words))
            elif words[0] == 'jump' and last_node.kind == "DlgNodeJump" and words[2] in behaviours:
                last_node.fields.update(jump_name=words[1], target_class=1, behavior=behaviours[words[2]])
            elif words[0] == 'case' and last_node.kind == "DlgNodeConditional":
                last_case = Child(words[1], word(3), name=name(2), kind="DlgConditionalCase")
                last_node.children.append(last_case)
            elif words[0] == 'visible' and last_case is not None:
                last_case.visibility.setdefault('rule', []).append(key_value(words))
            elif words[0] == 'text':
                last_node.fields['lang'] = int(words[1])
            else:
                raise SystemExit("%s: unknown statement %r" % (path, words[0]))
    return dialog


def main(argv):
    if len(argv) >= 3 and argv[1] == 'cases':
        out_dir = argv[2]
        os.makedirs(out_dir, exist_ok=True)
        for name, dialog in cases().items():
            with open(os.path.join(out_dir, name + '.dlog.body'), 'wb') as f:
                f.write(Form(True).dlog(dialog))
            with open(os.path.join(out_dir, name + '.nodebug.dlog.body'), 'wb') as f:
                f.write(Form(False).dlog(dialog))
        for name, body in settings_cases(Form(True)).items():
            with open(os.path.join(out_dir, name + '.dss.body'), 'wb') as f:
                f.write(body)
        # A condition set of two conditions, for the condition-set tests.
        with open(os.path.join(out_dir, 'conditions.body'), 'wb') as f:
            f.write(Form(True).condition_set(["cond-1", "cond-2"]))
        return 0
    if len(argv) >= 4 and argv[1] == 'recipe':
        with open(argv[3], 'wb') as f:
            f.write(Form(True).dlog(parse_recipe(argv[2])))
        return 0
    if len(argv) >= 3 and argv[1] == 'seeds':
        out_dir = argv[2]
        for target in ('dlog_file', 'dlog_run', 'dlog_query', 'dss_file'):
            os.makedirs(os.path.join(out_dir, target), exist_ok=True)
        for name, dialog in cases().items():
            for debug, suffix in ((True, ''), (False, '-nodebug')):
                # Input byte 0: kind 0 (a body behind the class table), bit 3 for a folder whose
                # files keep no debug strings; byte 1: the plain form.
                for target in ('dlog_file', 'dlog_run', 'dlog_query'):
                    with open(os.path.join(out_dir, target, 'generated-' + name + suffix), 'wb') as f:
                        f.write(bytes([0 if debug else 8, 1]) + Form(debug).dlog(dialog))
        # The demo's dialog recipes too (rules with keys, jumps, cases with visibility rules).
        demo_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'demo', 'dialogs')
        for recipe in sorted(os.listdir(demo_dir)):
            if not recipe.endswith('.dlog.txt'):
                continue
            dialog = parse_recipe(os.path.join(demo_dir, recipe))
            for target in ('dlog_file', 'dlog_run'):
                with open(os.path.join(out_dir, target, 'generated-demo-' + recipe[:-len('.dlog.txt')]), 'wb') as f:
                    f.write(bytes([0, 1]) + Form(True).dlog(dialog))
        for name, body in settings_cases(Form(True)).items():
            with open(os.path.join(out_dir, 'dss_file', 'generated-' + name), 'wb') as f:
                f.write(b'\x00\x01' + body)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
