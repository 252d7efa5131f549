#!/usr/bin/env python3
"""Word dictionary files for the dictionary script functions, written from word lists.

The stored form: a 4-byte header (read and ignored), then one record per word: a length byte
and that many bytes, up to the end of the file; no count, no checksum. Only records of 3 to 6
bytes give words (the bytes up to the first zero byte, upper-cased for 'a'..'z' only); every other
record is skipped.

Usage:
  word_dictionary.py write OUT.dic WORD...       one record per word, as given
  word_dictionary.py list OUT.dic WORDLIST.txt   one record per line of the list (blank lines and
                                                 lines starting with '#' left out)
  word_dictionary.py seeds FOLDER                the fuzz target's seed files: whole dictionaries,
                                                 and the broken forms a reader must survive
"""
import os
import sys

HEADER = b"DIC1"


def record(word):
    data = word if isinstance(word, bytes) else word.encode("latin-1")
    if len(data) > 255:
        raise ValueError("a record holds at most 255 bytes")
    return bytes([len(data)]) + data


def dictionary(words, header=HEADER):
    return header + b"".join(record(w) for w in words)


def write(path, data):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


# The seeds of the fuzz target: the input is the file's bytes, then optionally the marker
# b"\nTEXT" and the texts to match, one a line, each behind its minimum-length byte.
def probes(*pairs):
    return b"\nTEXT" + b"".join(bytes([m & 0xFF]) + t.encode("latin-1") + b"\n" for m, t in pairs)


def seeds(folder):
    animals = ["cat", "cats", "dog", "DOGS", "owl", "eel", "gate", "keeper"]
    cases = {
        "animals": dictionary(animals) + probes((3, "the cats"), (5, "cat"), (1, "xx dogs")),
        "mixed_lengths": dictionary(["ab", "abc", "abcdefg", "", "abcdef", "x" * 127]) + probes((2, "zabcdefz")),
        "zero_inside": dictionary([b"ab\0xyz", b"\0\0\0", b"q\0r"]) + probes((0, "ab"), (0xFF, "qab")),
        "long_records": dictionary([b"a" * 200, b"\x03CAT" + b"q" * 126, "dog", b"b" * 255, "eel"]),
        "accents": dictionary([b"\xe9t\xe9", b"\xff\xfe\xfd"]) + probes((3, "\xe9t\xe9 x")),
        "cut_record": dictionary(["dog"]) + b"\x05CA",
        "cut_long_record": dictionary(["dog"]) + b"\xf0eel",
        "header_only": HEADER,
        "cut_header": b"DI",
        "spaces": dictionary([" ab", "a b", "ab "]) + probes((1, " ab"), (3, "xa b"), (1, "ab  ")),
    }
    for name, data in cases.items():
        write(os.path.join(folder, name), data)


def main(argv):
    if len(argv) >= 3 and argv[1] == "write":
        write(argv[2], dictionary(argv[3:]))
    elif len(argv) == 4 and argv[1] == "list":
        with open(argv[3], encoding="latin-1") as source:
            words = [line.strip() for line in source if line.strip() and not line.startswith("#")]
        write(argv[2], dictionary(words))
    elif len(argv) == 3 and argv[1] == "seeds":
        seeds(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
