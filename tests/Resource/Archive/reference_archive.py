#!/usr/bin/env python3
"""An independent writer of ".qvarch" archives, written from the format description alone.

It exists to check the engine's own builder byte for byte and to make the fixtures of older
header versions (1 to 7) that the engine can no longer write. Usage:

    reference_archive.py RECIPE.json OUT.qvarch

RECIPE.json holds: version (1..9), encrypted (flag word only: this writer never enciphers, the
test deciphers the engine's output instead), reserved_a, mode (1 plain, 2 deflate blocks),
block_kb, reserved_b, reserved_c, debug_stripped, track_stripped, table (null or a list of
[key, frequency] in leaf order), folders (paths as stored), files (in the order their bytes
are added: {"name": bare name, "source": path of the bytes}); optional: data_size (forces the
stored data size), raw_directory (hex of a directory body used instead of the made one).
"""
import json
import struct
import sys
import zlib


def deflate(data):
    # Level 9, raw (window bits -15), memory level 8, default strategy.
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 8)
    return c.compress(data) + c.flush()


def i32(v):
    return struct.pack('<i', v)


def build(recipe):
    version = recipe.get('version', 8)
    mode = recipe.get('mode', 1)
    block = recipe.get('block_kb', 64) * 1024

    # Data: the files back to back in the order given.
    plain = bytearray()
    entries = []
    for f in recipe['files']:
        with open(f['source'], 'rb') as h:
            data = h.read()
        entries.append((f['name'].lower().encode('latin-1'), len(plain), len(data)))
        plain += data

    block_sizes = []
    if mode == 2:
        stored = bytearray()
        for at in range(0, len(plain), block):
            piece = bytes(plain[at:at + block])
            piece += b'\0' * (block - len(piece))
            packed = deflate(piece)
            if len(packed) >= block:
                packed = piece
            block_sizes.append(len(packed))
            stored += packed
        data_section = bytes(stored)
        data_size = len(stored)
    else:
        data_section = bytes(plain)
        data_size = max([o + s for (_, o, s) in entries], default=0)
    data_size = recipe.get('data_size', data_size)

    # Directory body: folders and names in byte order, equal names in the order given.
    if 'raw_directory' in recipe:
        body = bytes.fromhex(recipe['raw_directory'])
    else:
        body = bytearray()
        folders = sorted(set(p.lower().encode('latin-1') for p in recipe.get('folders', [])))
        body += i32(len(folders))
        for p in folders:
            body += i32(len(p)) + p
        ordered = sorted(entries, key=lambda e: e[0])
        body += i32(len(ordered))
        for (name, offset, size) in ordered:
            body += i32(len(name)) + name + i32(0) + i32(offset) + i32(size)
        body = bytes(body)

    out = bytearray()
    out += i32(version)
    out += i32(1 if recipe.get('encrypted') else 0)
    if version >= 2:
        out += i32(recipe.get('reserved_a', 2))
    if version >= 3:
        out += i32(mode)
        out += i32(len(block_sizes))
        for s in block_sizes:
            out += i32(s)
        out += i32(data_size)
    if version >= 4:
        out += i32(recipe.get('reserved_b', 0))
        out += i32(recipe.get('reserved_c', 0))
    if version >= 5:
        out += i32(1 if recipe.get('debug_stripped') else 0)
        out += i32(1 if recipe.get('track_stripped') else 0)
    if version >= 7:
        out += i32(recipe.get('block_kb', 64))
    if version >= 8:
        table = recipe.get('table')
        if table is None:
            out += b'\0'
        else:
            out += b'\1' + i32(len(table))
            for key, frequency in table:
                out += struct.pack('<QI', key, frequency)
    out += i32(len(body))
    if version >= 6 and mode == 2:
        packed = deflate(body)
        out += i32(len(packed)) + packed
    else:
        out += body
    out += data_section
    return bytes(out)


def main():
    with open(sys.argv[1]) as h:
        recipe = json.load(h)
    with open(sys.argv[2], 'wb') as h:
        h.write(build(recipe))


if __name__ == '__main__':
    main()
