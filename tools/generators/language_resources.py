#!/usr/bin/env python3
"""Language resources written independently from the stored layouts' tables: classic language
databases ("langdb").

The bodies are the bytes after a stream's magic and class table (a reader wraps them in the plain
stream envelope). They are full-form streams: structured members sit in blocks (an int32 size
word counting itself, then the data); numbers, bools ('1' or '0') and Flags are bare; a String is
an int32 length and its bytes. Containers hold an int32 count and their elements, each unblocked.

--- "langdb" body -------------------------------------------------------------------------------
A block with the lines' map: int32 count, then per line in ascending key order the int32 key and
the line: int32 id, block(prefix), block(text), block(animation name), block(voice name), bool
shared, bool allow sharing, bool no animation, uint32 flags (1 Synthesized, 2 Lipsync ignore text,
4 Hide Subtitles, 8 Is Voiced, 16 Is Silent). The lip-sync animation pointer adds nothing.

Usage:
  language_resources.py cases OUTPUT_DIR       the tests' bodies: NAME.langdb.body per case (see
                                               CASES) and cases.txt (one line per case: the name,
                                               then per line key, id, prefix, text, animation,
                                               voice, shared, allow, no-anim, flags, tab-separated;
                                               texts with '\\t' or '\\n' escaped)
  language_resources.py langdb-demo RECIPE_DIR OUTPUT_DIR
                                               every RECIPE_DIR/NAME.langdb.txt (see parse_recipe)
                                               as OUTPUT_DIR/NAME.langdb.body
  language_resources.py seeds OUTPUT_DIR [RECIPE_DIR]
                                               the cases' bodies (and the recipes') as seeds of the
                                               fuzz target langdb_file: "generated-NAME" each, the
                                               body behind the two bytes 0 and 1 (fuzz input kind
                                               0, a body behind a well-formed class table in the
                                               engine's plain form)
"""

import os
import struct
import sys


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


class Line:
    def __init__(self, key, ident, prefix=b'', words=b'', animation=b'', voice=b'', shared=False,
                 allow=True, no_anim=False, flags=0):
        self.key = key
        self.ident = ident
        self.prefix = prefix
        self.words = words
        self.animation = animation
        self.voice = voice
        self.shared = shared
        self.allow = allow
        self.no_anim = no_anim
        self.flags = flags

    def body(self):
        return (i32(self.ident) + block(text(self.prefix)) + block(text(self.words)) +
                block(text(self.animation)) + block(text(self.voice)) + boolean(self.shared) +
                boolean(self.allow) + boolean(self.no_anim) + u32(self.flags))


def langdb_body(lines):
    """Lines with distinct keys, written in ascending key order."""
    ordered = sorted(lines, key=lambda line: line.key)
    data = i32(len(ordered))
    for line in ordered:
        data += i32(line.key) + line.body()
    return block(data)


# Every field and every flag bit used: ids 1, 2 and 7; bytes above 127 in a text.
CASES = {
    'three': [
        Line(1, 1, b'HERO', b'I am the hero. [aside] {silent 2.5}', b'hero_1.anm', b'hero_1.wav',
             shared=True, allow=False, no_anim=False, flags=1 | 16),
        Line(2, 2, b'KEEPER', b'Gr\xfc\xdf dich!', b'', b'keeper_2.wav', shared=False, allow=True,
             no_anim=True, flags=2 | 8),
        Line(7, 7, b'', b'A caption.', b'caption.anm', b'', shared=True, allow=True, no_anim=True,
             flags=4),
    ],
    # The key differs from the line's own id: the key finds it, the id names it.
    'keyed': [
        Line(9, 7, b'HERO', b'Found by key nine.'),
    ],
    'empty': [],
}


def escape(data):
    return data.decode('latin-1').replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')


def write_cases(folder):
    os.makedirs(folder, exist_ok=True)
    rows = []
    for name, lines in CASES.items():
        with open(os.path.join(folder, name + '.langdb.body'), 'wb') as out:
            out.write(langdb_body(lines))
        fields = [name]
        for line in sorted(lines, key=lambda l: l.key):
            fields += [str(line.key), str(line.ident), escape(line.prefix), escape(line.words),
                       escape(line.animation), escape(line.voice), str(int(line.shared)),
                       str(int(line.allow)), str(int(line.no_anim)), str(line.flags)]
        rows.append('\t'.join(fields))
    with open(os.path.join(folder, 'cases.txt'), 'w', encoding='latin-1') as out:
        out.write('\n'.join(rows) + '\n')


def parse_recipe(path):
    """A recipe: one line per record, tab-separated: id, prefix, text, then optionally the
    animation name, the voice name, shared (0/1), allow sharing (0/1, default 1), no animation
    (0/1) and the flags. Lines starting with '#' and empty lines are skipped. The file is UTF-8;
    the texts are stored as Latin-1 bytes."""
    lines = []
    with open(path, encoding='utf-8') as recipe:
        for raw in recipe:
            raw = raw.rstrip('\n')
            if not raw.strip() or raw.lstrip().startswith('#'):
                continue
            fields = raw.split('\t')
            while len(fields) < 9:
                fields.append('')
            ident = int(fields[0])
            lines.append(Line(ident, ident, fields[1].encode('latin-1'), fields[2].encode('latin-1'),
                              fields[3].encode('latin-1'), fields[4].encode('latin-1'),
                              fields[5] == '1', fields[6] != '0', fields[7] == '1',
                              int(fields[8]) if fields[8] else 0))
    keys = [line.key for line in lines]
    if len(keys) != len(set(keys)):
        raise SystemExit('%s: an id appears twice' % path)
    return lines


def write_demo(recipes, folder):
    os.makedirs(folder, exist_ok=True)
    for name in sorted(os.listdir(recipes)):
        if not name.endswith('.langdb.txt'):
            continue
        body = langdb_body(parse_recipe(os.path.join(recipes, name)))
        with open(os.path.join(folder, name[:-len('.txt')] + '.body'), 'wb') as out:
            out.write(body)


def write_seeds(folder, recipes):
    os.makedirs(folder, exist_ok=True)
    bodies = {name: langdb_body(lines) for name, lines in CASES.items()}
    if recipes is not None:
        for name in sorted(os.listdir(recipes)):
            if name.endswith('.langdb.txt'):
                bodies['demo_' + name[:-len('.langdb.txt')]] = langdb_body(parse_recipe(os.path.join(recipes, name)))
    for name, body in bodies.items():
        with open(os.path.join(folder, 'generated-' + name), 'wb') as out:
            out.write(b'\x00\x01' + body)


def main(argv):
    if len(argv) == 3 and argv[1] == 'cases':
        write_cases(argv[2])
    elif len(argv) == 4 and argv[1] == 'langdb-demo':
        write_demo(argv[2], argv[3])
    elif len(argv) in (3, 4) and argv[1] == 'seeds':
        write_seeds(argv[2], argv[3] if len(argv) == 4 else None)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
