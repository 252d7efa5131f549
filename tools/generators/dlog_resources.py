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
object props owner              block(block(uint32 flags [+ the "prop" sets; none here]))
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

The node and child kinds here are the tests' own (described with the base part alone, or with one
child set): "TestDlgNodeLeaf" (body: node base), "TestDlgNodeBranch" (body: node base, then
block(block(child set)) of its "TestDlgChildSet" member), "TestDlgChild" (body: child base),
"TestDlgCondition" (body: block(owner), its base part).

"dss" body: block(user map) + block(production map); a map is int32 count and per definition
block(int32 id) + int32 category + int32 version + block(property-set name String).

Usage:
  dlog_resources.py cases OUTPUT_DIR
      NAME.dlog.body (and NAME.nodebug.dlog.body) per case of cases() and NAME.dss.body per case
      of settings_cases(), and conditions.body (a condition set of two conditions).
  dlog_resources.py recipe RECIPE OUTPUT
      one dialog from a recipe text (see parse_recipe) as a body.
  dlog_resources.py seeds OUTPUT_DIR
      the cases' bodies as seeds of the fuzz targets dlog_file and dss_file, in OUTPUT_DIR/TARGET:
      "generated-NAME" each, the body behind the two bytes 0 and 1 (a body behind a well-formed
      class table; 8 and 1 for the dialogs without debug strings).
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

    def visibility(self, dies=False, flags=0, type_flags=0, evals=-999, script=''):
        body = boolean(dies) + u32(flags) + block(u32(type_flags) + i32(evals)) + block(text(script))
        return block(block(body))

    def props(self, flags=0):
        return block(block(u32(flags)))

    def node_base(self, n):
        return block(self.owner(n.ident) + self.visibility(**n.visibility) + self.props() + self.task(n.task) +
                     self.link(n.prev, n.cc) + self.link(n.next, n.cc) + self.symbol(n.name) + u32(n.flags) +
                     i32(n.cc))

    def child_base(self, c):
        return block(self.chain_head(c.ident, c.link) + self.symbol(c.name) + self.visibility(**c.visibility) +
                     self.props())

    def tagged_list(self, items, body):
        out = i32(len(items))
        for item in items:
            out += self.symbol(item.kind) + body(item)
        return out

    def child_body(self, c):
        return self.child_base(c)

    def node_body(self, n):
        out = self.node_base(n)
        if n.kind == "TestDlgNodeBranch":
            out += block(block(self.tagged_list(n.children, self.child_body)))
        return out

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
    def __init__(self, ident, link=NULL_ID_TEXT, name='', kind="TestDlgChild", visibility=None):
        self.ident, self.link, self.name, self.kind = ident, link, name, kind
        self.visibility = visibility or {}


class Node:
    def __init__(self, kind, ident, prev=NULL_ID_TEXT, next=NULL_ID_TEXT, name='', flags=0, cc=1, task=0,
                 children=None, visibility=None):
        self.kind, self.ident, self.prev, self.next, self.name = kind, ident, prev, next, name
        self.flags, self.cc, self.task = flags, cc, task
        self.children = children or []
        self.visibility = visibility or {}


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
    return out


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
        folder ID NAME
        chain CHILD-ID FIRST-NODE-ID                    (a folder child of the last folder)
        leaf ID NAME PREV NEXT FIRST(0|1)
        branch ID NAME PREV NEXT FIRST(0|1)
        child ID NAME LINK                              (a child of the last branch)
    Ids and names are Symbol texts; '-' is the null id (or the empty name)."""
    dialog = None
    last_folder = last_branch = None
    with open(path) as recipe:
        for raw in recipe:
            words = raw.split('#', 1)[0].split()
            if not words:
                continue
            word = lambda i: NULL_ID_TEXT if words[i] == '-' else words[i]
            name = lambda i: '' if words[i] == '-' else words[i]
            if words[0] == 'dialog':
                dialog = Dialog(words[1], words[2])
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
        for target in ('dlog_file', 'dss_file'):
            os.makedirs(os.path.join(out_dir, target), exist_ok=True)
        for name, dialog in cases().items():
            for debug, suffix in ((True, ''), (False, '-nodebug')):
                # Input byte 0: kind 0 (a body behind the class table), bit 3 for a folder whose
                # files keep no debug strings; byte 1: the plain form.
                with open(os.path.join(out_dir, 'dlog_file', 'generated-' + name + suffix), 'wb') as f:
                    f.write(bytes([0 if debug else 8, 1]) + Form(debug).dlog(dialog))
        for name, body in settings_cases(Form(True)).items():
            with open(os.path.join(out_dir, 'dss_file', 'generated-' + name), 'wb') as f:
                f.write(b'\x00\x01' + body)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
