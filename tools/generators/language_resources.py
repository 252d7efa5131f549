#!/usr/bin/env python3
"""Language resources written independently from the stored layouts' tables: classic language
databases ("langdb"), and the newer language databases ("landb"), language registers ("lanreg")
and lookup maps ("llm").

The bodies are the bytes after a stream's magic and class table (a reader wraps them in the plain
stream envelope). They are full-form streams: structured members sit in blocks (an int32 size
word counting itself, then the data); numbers, bools ('1' or '0') and Flags are bare; a String is
an int32 length and its bytes. Containers hold an int32 count and their elements, each unblocked.

--- "langdb" body -------------------------------------------------------------------------------
A block with the lines' map: int32 count, then per line in ascending key order the int32 key and
the line: int32 id, block(prefix), block(text), block(animation name), block(voice name), bool
shared, bool allow sharing, bool no animation, uint32 flags (1 Synthesized, 2 Lipsync ignore text,
4 Hide Subtitles, 8 Is Voiced, 16 Is Silent). The lip-sync animation pointer adds nothing.

--- "landb" body (newer language database) ----------------------------------------------------
Both id bases, each a block of one int32: the database id, then the next local id. A block with
the records' map: int32 count, then per record in ascending id order the uint32 key and the
record: uint32 id, uint32 alias id, the animation's name as block(String), the
voice's name as block(String), a block with the variants (int32 count, then per variant
block(prefix), block(text), block(uint32 localisation)), float length override, the resolved
variant as a block of the same three blocks, uint32 flags. Then a block with the registry: a
block with the name-to-index map (int32 count, per entry in ascending name order the bare String
and int32), a block with the index-to-name map (int32 count, per entry in ascending index order
int32 and bare String). Then uint32 flags, uint32 project id, and a block with the expanded pairs
(int32 count, per pair uint32 project id, int32 database id).

--- "note" body --------------------------------------------------------------------------------
Both id bases, each a block of one int32: the generator's next id, then the note's own id; the
name as block(String); an int32 entry count; then per entry (no block around it): block(int32
id), block(author), a block with the date's nine fields (seconds, minutes, hours, day of month,
month from 0, years since 1900, day of week: one byte each; day of year: uint16; daylight-saving
flag: one byte), block(category), block(text).

--- note collection body --------------------------------------------------------------------------
The generator: a block of one int32, the next id; an int32 note count; then the notes in
ascending id order, each a "note" body as above.

--- "lanreg" body ---------------------------------------------------------------------------------
The generator base: a block of one int32, the next unique id.

--- "llm" body ------------------------------------------------------------------------------------
A block with the entries: int32 count, then per entry uint32 min, uint32 max, a block with the
further ids (int32 count, then uint32 each in ascending order), the dialog's name as
block(String).

Usage:
  language_resources.py cases OUTPUT_DIR       the tests' bodies: NAME.langdb.body per case (see
                                               CASES) and cases.txt (one line per case: the name,
                                               then per line key, id, prefix, text, animation,
                                               voice, shared, allow, no-anim, flags, tab-separated;
                                               texts with '\\t' or '\\n' escaped)
                                               and the newer forms: records.landb.body,
                                               dupkey.landb.body (two records under one key,
                                               the second wins), register.lanreg.body and
                                               map.llm.body (see NEWER_CASES)
                                               and the notes: NAME.note.body per NOTE_CASES
                                               entry and collection.notes.body
                                               (NOTE_COLLECTION)
  language_resources.py landb-demo RECIPE_DIR OUTPUT_DIR
                                               every RECIPE_DIR/NAME.landb.txt (see
                                               parse_landb_recipe) as OUTPUT_DIR/NAME_english.landb.body,
                                               NAME_german.landb.body and
                                               LanguageLookup.llm.body
  language_resources.py newer-seeds LANDB_DIR LLM_DIR [RECIPE_DIR]
                                               the newer cases' bodies (and the recipes') as
                                               seeds of the fuzz targets landb_file and
                                               llm_file: "generated-NAME" each, the body behind
                                               the bytes 0 and 1
  language_resources.py langdb-demo RECIPE_DIR OUTPUT_DIR
                                               every RECIPE_DIR/NAME.langdb.txt (see parse_recipe)
                                               as OUTPUT_DIR/NAME.langdb.body
  language_resources.py note-seeds OUTPUT_DIR
                                               the note cases' bodies as seeds of the fuzz target
                                               note_file: "generated-NAME" each, the body behind
                                               the bytes 0 and 1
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


# --- The newer forms --------------------------------------------------------------------------------

def f32(value):
    return struct.pack('<f', value)


def make_id(project, database, local):
    return (((project << 9) | database) << 12 | local) & 0xFFFFFFFF


# The language indices of the localisation word (bits 0-7) and its localisation bits (8 + index).
LANGUAGES = {'english': 1, 'german': 2, 'french': 3}


def localize(language, *indices):
    word = LANGUAGES[language] if language else 0
    for index in indices:
        word |= 1 << (8 + index)
    return word


class Variant:
    def __init__(self, prefix=b'', words=b'', info=0):
        self.prefix = prefix
        self.words = words
        self.info = info

    def body(self):
        return block(text(self.prefix)) + block(text(self.words)) + block(u32(self.info))


class Record:
    def __init__(self, ident, alias=0, animation=b'', voice=b'', variants=(), length=0.0,
                 resolved=None, flags=0, key=None):
        self.key = ident if key is None else key
        self.ident = ident
        self.alias = alias
        self.animation = animation
        self.voice = voice
        self.variants = list(variants)
        self.length = length
        self.resolved = resolved if resolved is not None else Variant()
        self.flags = flags

    def body(self):
        variants = i32(len(self.variants)) + b''.join(v.body() for v in self.variants)
        return (u32(self.ident) + u32(self.alias) + block(text(self.animation)) + block(text(self.voice)) +
                block(variants) + f32(self.length) + block(self.resolved.body()) + u32(self.flags))


def landb_body(records, registry=(), flags=0, project=0, pairs=(), unique=-1, next_unique=1, keep_order=False):
    """records: Record list written in ascending key order (keep_order: as given, for the
    duplicate-key case); registry: (name, index) pairs; pairs: (project, database) pairs."""
    ordered = list(records) if keep_order else sorted(records, key=lambda r: r.key)
    data = i32(len(ordered)) + b''.join(u32(r.key) + r.body() for r in ordered)
    by_name = sorted(registry, key=lambda entry: entry[0].encode('latin-1'))
    by_index = sorted(registry, key=lambda entry: entry[1])
    forward = i32(len(by_name)) + b''.join(text(name) + i32(index) for name, index in by_name)
    reverse = i32(len(by_index)) + b''.join(i32(index) + text(name) for name, index in by_index)
    ranges = i32(len(pairs)) + b''.join(u32(p) + i32(d) for p, d in pairs)
    return (block(i32(unique)) + block(i32(next_unique)) + block(data) + block(block(forward) + block(reverse)) +
            u32(flags) + u32(project) + block(ranges))


def lanreg_body(next_unique):
    return block(i32(next_unique))


def llm_body(entries):
    """entries: (min, max, further ids, dialog name) in array order."""
    data = i32(len(entries))
    for low, high, further, dialog in entries:
        ids = sorted(set(further))
        data += u32(low) + u32(high) + block(i32(len(ids)) + b''.join(u32(i) for i in ids)) + block(text(dialog))
    return block(data)


# The cases the tests compare with (the test assembles the same bytes from the layout itself).
NEWER_CASES = {
    # Three records: two variants (plain English, English with localisation 0) and an alias; the
    # resolved flag 0x40 with a resolved variant; a silent line with a length override.
    'records.landb': landb_body(
        [Record(make_id(1, 2, 3), alias=make_id(1, 2, 5), animation=b'hero_3.anm', voice=b'hero_3.wav',
                variants=[Variant(b'HERO', b'Hello there.', localize('english')),
                          Variant(b'HERO', b'Hello there, uncut.', localize('english', 0))], flags=8),
         Record(make_id(1, 2, 4), variants=[Variant(b'KEEPER', b'Ignored.', localize('german'))],
                resolved=Variant(b'KEEPER', b'Resolved.', localize('german')), flags=0x40),
         Record(make_id(1, 2, 5), variants=[Variant(b'', b'{silent 2.5}', localize('english'))],
                length=2.5, flags=16)],
        registry=[('uncut', 0), ('voiceover', 1)], flags=1, project=1, pairs=[(1, 3), (2, 7)], unique=2,
        next_unique=6),
    # Two records under one key: reading keeps the later.
    'dupkey.landb': landb_body(
        [Record(make_id(1, 2, 9), variants=[Variant(b'A', b'First.', localize('english'))]),
         Record(make_id(1, 2, 9), variants=[Variant(b'B', b'Second.', localize('english'))])],
        keep_order=True, project=1, unique=2),
    'register.lanreg': lanreg_body(7),
    # Two entries: a range with further ids given out of order (written ascending), and a second.
    'map.llm': llm_body([(make_id(1, 2, 1), make_id(1, 2, 4095), [make_id(4, 3, 5), make_id(4, 3, 1)],
                          b'env_intro.dlog'),
                         (make_id(1, 3, 1), make_id(1, 3, 16), [], b'courtyard_talk.dlog')]),
}


def write_newer_cases(folder):
    for name, body in NEWER_CASES.items():
        with open(os.path.join(folder, name + '.body'), 'wb') as out:
            out.write(body)


def parse_landb_recipe(path):
    """A recipe of one dialog's lines: "project N", "database N" and "dialog NAME" lines, then one
    line per record, tab-separated: local id, prefix, English text, German text, and optionally
    the German text for the open localisation "uncut", the record's voice and its lip-sync
    animation (both languages speak with the same). Lines starting with '#' and empty lines
    are skipped. Texts are stored as Latin-1 bytes."""
    settings = {'project': 1, 'database': 1, 'dialog': None}
    lines = []
    with open(path, encoding='utf-8') as recipe:
        for raw in recipe:
            raw = raw.rstrip('\n')
            if not raw.strip() or raw.lstrip().startswith('#'):
                continue
            words = raw.split(None, 1)
            if words[0] in ('project', 'database'):
                settings[words[0]] = int(words[1])
                continue
            if words[0] == 'dialog':
                settings['dialog'] = words[1].strip()
                continue
            fields = raw.split('\t')
            while len(fields) < 7:
                fields.append('')
            lines.append((int(fields[0]), fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]))
    if settings['dialog'] is None:
        raise SystemExit('%s: no "dialog" line' % path)
    if len({line[0] for line in lines}) != len(lines):
        raise SystemExit('%s: a local id appears twice' % path)
    return settings, lines


def demo_databases(settings, lines):
    """The English and German databases and the lookup map of one recipe."""
    project, database = settings['project'], settings['database']
    enc = lambda t: t.encode('latin-1')
    english, german = [], []
    for local, prefix, en, de, uncut, voice, animation in lines:
        ident = make_id(project, database, local)
        sound = dict(voice=enc(voice), animation=enc(animation))
        english.append(Record(ident, variants=[Variant(enc(prefix), enc(en), localize('english'))], **sound))
        variants = [Variant(enc(prefix), enc(de), localize('german'))]
        if uncut:
            variants.append(Variant(enc(prefix), enc(uncut), localize('german', 0)))
        german.append(Record(ident, variants=variants, **sound))
    next_unique = max(local for local, *_ in lines) + 1 if lines else 1
    english_body = landb_body(english, project=project, unique=database, next_unique=next_unique)
    german_body = landb_body(german, registry=[('uncut', 0)], project=project, unique=database,
                             next_unique=next_unique)
    ids = [make_id(project, database, local) for local, *_ in lines]
    return english_body, german_body, (min(ids), max(ids), ids, enc(settings['dialog']))


def write_landb_demo(recipes, folder):
    os.makedirs(folder, exist_ok=True)
    entries = []
    for name in sorted(os.listdir(recipes)):
        if not name.endswith('.landb.txt'):
            continue
        settings, lines = parse_landb_recipe(os.path.join(recipes, name))
        english, german, entry = demo_databases(settings, lines)
        stem = name[:-len('.landb.txt')]
        for language, body in (('english', english), ('german', german)):
            with open(os.path.join(folder, '%s_%s.landb.body' % (stem, language)), 'wb') as out:
                out.write(body)
        entries.append(entry)
    with open(os.path.join(folder, 'LanguageLookup.llm.body'), 'wb') as out:
        out.write(llm_body(entries))


def write_newer_seeds(landb_folder, llm_folder, recipes):
    """Fuzz seeds of the newer forms: the landb_file seeds into one folder, the llm_file seeds
    into the other, "generated-NAME" each, the body behind the two bytes 0 and 1."""
    seeds = {landb_folder: {}, llm_folder: {}}
    for name, body in NEWER_CASES.items():
        if name.endswith('.landb'):
            seeds[landb_folder][name.split('.')[0]] = body
        elif name.endswith('.llm'):
            seeds[llm_folder][name.split('.')[0]] = body
    if recipes is not None:
        for name in sorted(os.listdir(recipes)):
            if name.endswith('.landb.txt'):
                english, german, entry = demo_databases(*parse_landb_recipe(os.path.join(recipes, name)))
                stem = name[:-len('.landb.txt')]
                seeds[landb_folder]['demo_%s_english' % stem] = english
                seeds[landb_folder]['demo_%s_german' % stem] = german
                seeds[llm_folder]['demo_%s' % stem] = llm_body([entry])
    for folder, bodies in seeds.items():
        os.makedirs(folder, exist_ok=True)
        for name, body in bodies.items():
            with open(os.path.join(folder, 'generated-' + name), 'wb') as out:
                out.write(b'\x00\x01' + body)


class NoteEntry:
    def __init__(self, ident, author=b'', stamp=(0, 0, 0, 1, 0, 100, 0, 0, 0), category=b'', words=b''):
        self.ident = ident
        self.author = author
        self.stamp = stamp
        self.category = category
        self.words = words

    def body(self):
        sec, minute, hour, mday, mon, year, wday, yday, isdst = self.stamp
        date = struct.pack('<7BHB', sec, minute, hour, mday, mon, year, wday, yday, isdst)
        return (block(i32(self.ident)) + block(text(self.author)) + block(date) + block(text(self.category)) +
                block(text(self.words)))


def note_body(next_id, own_id, name, entries):
    data = block(i32(next_id)) + block(i32(own_id)) + block(text(name)) + i32(len(entries))
    for entry in entries:
        data += entry.body()
    return data


def collection_body(next_id, notes):
    """notes: (next id, own id, name, entries) tuples, written in ascending own-id order."""
    ordered = sorted(notes, key=lambda note: note[1])
    data = block(i32(next_id)) + i32(len(ordered))
    for note in ordered:
        data += note_body(*note)
    return data


# (next id, own id, name, entries). "greeting" holds two entries with every field used and a date
# of 14 December 2026, 09:05:30, a Monday, day 347 of the year, no daylight saving; "empty" none.
NOTE_CASES = {
    'greeting': (3, 4, b'greeting', [
        NoteEntry(1, b'lead', (30, 5, 9, 14, 11, 126, 1, 347, 0), b'todo', b'Shorter, please.'),
        NoteEntry(2, b'writer', (59, 59, 23, 31, 11, 126, 4, 364, 1), b'lore', b'Gr\xfc\xdf dich stays.'),
    ]),
    'empty': (1, -1, b'', []),
}
# Notes 2 and 5 of a collection whose next id is 6.
NOTE_COLLECTION = (6, [
    (2, 5, b'second', [NoteEntry(1, b'lead', (0, 0, 12, 1, 0, 126, 4, 0, 0), b'lore', b'Five.')]),
    (3, 2, b'first', [NoteEntry(1, b'a', (1, 2, 3, 4, 5, 126, 6, 120, 0), b'todo', b'Two.'),
                      NoteEntry(2, b'b', (1, 2, 3, 4, 5, 126, 6, 120, 0), b'', b'')]),
])


def write_note_cases(folder):
    os.makedirs(folder, exist_ok=True)
    for name, note in NOTE_CASES.items():
        with open(os.path.join(folder, name + '.note.body'), 'wb') as out:
            out.write(note_body(*note))
    with open(os.path.join(folder, 'collection.notes.body'), 'wb') as out:
        out.write(collection_body(*NOTE_COLLECTION))


def write_note_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    for name, note in NOTE_CASES.items():
        with open(os.path.join(folder, 'generated-' + name), 'wb') as out:
            out.write(b'\x00\x01' + note_body(*note))


def main(argv):
    if len(argv) == 3 and argv[1] == 'cases':
        write_cases(argv[2])
        write_newer_cases(argv[2])
        write_note_cases(argv[2])
    elif len(argv) == 3 and argv[1] == 'note-seeds':
        write_note_seeds(argv[2])
    elif len(argv) == 4 and argv[1] == 'landb-demo':
        write_landb_demo(argv[2], argv[3])
    elif len(argv) in (4, 5) and argv[1] == 'newer-seeds':
        write_newer_seeds(argv[2], argv[3], argv[4] if len(argv) == 5 else None)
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
