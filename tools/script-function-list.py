#!/usr/bin/env python3
"""Writes the script function library's registration lists as a plain table: one line per
global function, "<family number>\t<family>\t<name>", in the order of registration.

Usage: script-function-list.py <text holding the registration lists> <output file>

The lists are read from the numbered lines "N. Family (count): `Name`, `Name`, ..." of the
section that fixes them. The tool fails when a family's stated count differs from the names it
lists, when a name occurs twice, or when the families are not numbered 1, 2, 3, ... in order."""
import re
import sys

HEADING = re.compile(r"^#+ .*registration lists\s*$")
FAMILY = re.compile(r"^(\d+)\. (.+?) \((\d+)\): (.*)$")


def read_lists(text):
    families = []
    inside = False
    for line in text.splitlines():
        if line.startswith("#"):
            if inside and families:
                break
            inside = bool(HEADING.match(line))
            continue
        if not inside:
            continue
        match = FAMILY.match(line.strip())
        if not match:
            continue
        number, family, count, rest = int(match.group(1)), match.group(2), int(match.group(3)), match.group(4)
        names = re.findall(r"`([^`]+)`", rest)
        if len(names) != count:
            sys.exit(f"family {number} ({family}) states {count} functions but lists {len(names)}")
        if number != len(families) + 1:
            sys.exit(f"family {number} ({family}) is out of order")
        families.append((number, family, names))
    return families


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        families = read_lists(source.read())
    if not families:
        sys.exit("no registration lists found")
    seen = set()
    lines = []
    for number, family, names in families:
        for name in names:
            if name in seen:
                sys.exit(f"{name} is listed twice")
            seen.add(name)
            lines.append(f"{number}\t{family}\t{name}\n")
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.writelines(lines)
    print(f"{len(lines)} functions in {len(families)} families")


if __name__ == "__main__":
    main()
