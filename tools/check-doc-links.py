#!/usr/bin/env python3
"""Fails on a relative link of README.md or docs/*.md that names no existing file.

    tools/check-doc-links.py [ROOT]

Reads every Markdown link `[text](target)` and image `![alt](target)` of README.md and of the
Markdown pages under docs/ (ROOT defaults to the repository). A target with a scheme (http:,
https:, mailto:) is not looked at; any other is a path relative to the page, which must name an
existing file or folder. A fragment (`page.md#heading`, or `#heading` alone) must name a heading of
that Markdown page, in the form the usual renderers make of it: lower case, spaces as hyphens,
punctuation other than hyphens and underscores dropped. Links inside code (indented blocks, fenced
blocks and backticks) are not links. Prints each broken link as FILE:LINE: TARGET (why) and exits
1 when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def pages(root):
    found = []
    readme = os.path.join(root, "README.md")
    if os.path.isfile(readme):
        found.append(readme)
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        found.extend(os.path.join(folder, name) for name in sorted(files) if name.endswith(".md"))
    return found


def prose_lines(path):
    """(line number, text) of the lines outside code blocks, with inline code blanked."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = indented_block = False
    previous_blank = True
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("```") or stripped.startswith("~~~"):
            fenced = not fenced
            continue
        if fenced:
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        # An indented block begins after a blank line and goes on while its lines stay indented
        # or blank.
        if indented_block and (indented or not stripped):
            continue
        indented_block = indented and previous_blank
        previous_blank = not stripped
        if indented_block:
            continue
        yield number, re.sub(r"`[^`]*`", "", line)


def anchor(title):
    text = re.sub(r"`", "", title).strip().lower()
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        names = set()
        for _, line in prose_lines(path):
            m = HEADING.match(line)
            if m:
                base = anchor(m.group(2))
                name, n = base, 1
                while name in names:
                    name = f"{base}-{n}"
                    n += 1
                names.add(name)
        cache[path] = names
    return cache[path]


def check(root):
    broken = []
    for page in pages(root):
        for number, line in prose_lines(page):
            for m in LINK.finditer(line):
                target = m.group(1)
                if SCHEME.match(target):
                    continue
                file_part, _, fragment = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
                rel = os.path.relpath(page, root)
                if not os.path.exists(where):
                    broken.append(f"{rel}:{number}: {target} (no such file)")
                elif fragment and where.endswith(".md") and fragment.lower() not in anchors(where):
                    broken.append(f"{rel}:{number}: {target} (no heading #{fragment} in {os.path.relpath(where, root)})")
    return broken


def main():
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    checked = pages(root)
    if not checked:
        print(f"check-doc-links: no README.md or docs/ under {root}", file=sys.stderr)
        return 1
    broken = check(root)
    for line in broken:
        print(line)
    print(f"check-doc-links: {len(checked)} pages, {len(broken)} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
