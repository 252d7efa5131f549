#!/usr/bin/env python3
"""Draws the libraries and who includes whom, from the sources' include lines.

    tools/include-graph.py [--out FOLDER] [--check]

Every top-level source folder is one library. Each `#include "Folder/..."` line of a library's
.h, .cpp and .inc files that names another library's folder is one include of that library; the
drawing has an arrow from the includer to the included, labelled with the number of such lines.
Two drawings: architecture, the layers as rows, lowest at the bottom (Platform, Core, Resource,
Script, GameApp, then the engine tier, the subsystems above the application that call each other
directly, drawn as one box, then what sits on the tier: the script function library, the
launcher, the type registration and the executable), where the tier's includes of a lower library
and a library's includes of the tier are summed into one arrow; and tier, the includes among the
tier's members.

It writes FOLDER/NAME.dot (default docs/images) and renders FOLDER/NAME.svg with Graphviz's `dot`
(Debian package graphviz, which only this script needs: the drawings are committed); --check
only compares the .dot files it would write with those there and fails when they differ, showing
the lines that differ (CTest include_graph).
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOT_LIBRARIES = {"build", "tests", "bench", "fuzz", "tools", "cmake", "demo", "docs"}
# Lowest first; every folder not named here belongs to the engine tier unless it is on top of it.
LOWER_LAYERS = ["Platform", "Core", "Resource", "Script", "GameApp"]
ON_TOP = ["ScriptAPI", "Launcher", "Types", "Game"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')


def libraries():
    return sorted(d for d in os.listdir(ROOT)
                  if os.path.isdir(os.path.join(ROOT, d)) and not d.startswith(".")
                  and d not in NOT_LIBRARIES)


def count_includes(libs):
    counts = {}
    known = set(libs)
    for lib in libs:
        for folder, _, files in os.walk(os.path.join(ROOT, lib)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m and m.group(1) in known and m.group(1) != lib:
                            key = (lib, m.group(1))
                            counts[key] = counts.get(key, 0) + 1
    return counts


HEADER = ["// Written by tools/include-graph.py from the sources' include lines; do not edit."]
STYLE = ['  node [shape=box, style="rounded,filled", fillcolor="#eef3fa", fontname="DejaVu Sans", fontsize=11];',
         '  edge [color="#6b7b8c", fontname="DejaVu Sans", fontsize=9, fontcolor="#445566", arrowsize=0.6];']


def edge(src, dst, n):
    return f'  {src} -> {dst} [label="{n}", penwidth={0.6 + min(2.4, n / 150.0):.2f}];'


def layers_dot(libs, counts):
    """The layers, with the tier as one box: its includes of a lower library, and a library's
    includes of the tier, summed into one arrow."""
    tier = [lib for lib in libs if lib not in LOWER_LAYERS and lib not in ON_TOP]
    top = [lib for lib in ON_TOP if lib in libs]
    lower = [lib for lib in LOWER_LAYERS if lib in libs]
    edges = {}
    for (src, dst), n in counts.items():
        a = "Tier" if src in tier else src
        b = "Tier" if dst in tier else dst
        if a != b:
            edges[(a, b)] = edges.get((a, b), 0) + n
    members = "\\n".join(", ".join(tier[i:i + 4]) for i in range(0, len(tier), 4))
    out = HEADER + ["digraph layers {",
                    '  graph [rankdir=TB, fontname="DejaVu Sans", fontsize=12, nodesep=0.35, ranksep=0.5, '
                    'labelloc=t, label="Libraries by layer (arrow: includer to included; number: include lines)"];'] + STYLE
    for lib in lower:
        out.append(f'  {lib} [fillcolor="#dde8d4"];')
    for lib in top:
        out.append(f'  {lib} [fillcolor="#f6ead2"];')
    out.append(f'  Tier [label="engine tier (EngineTier)\\n{members}", style="rounded,filled,dashed", fillcolor="#eef3fa"];')
    if top:
        out.append("  { rank=same; " + "; ".join(top) + "; }")
    chain = ["Tier"] + list(reversed(lower))
    # One row per layer even where no include joins two neighbours.
    for above, below in zip(chain, chain[1:]):
        out.append(f"  {above} -> {below} [style=invis, weight=10];")
    for (src, dst), n in sorted(edges.items()):
        out.append(edge(src, dst, n))
    out.append("}")
    return "\n".join(out) + "\n"


def tier_dot(libs, counts):
    """The includes among the tier's members."""
    tier = [lib for lib in libs if lib not in LOWER_LAYERS and lib not in ON_TOP]
    out = HEADER + ["digraph tier {",
                    '  graph [layout=circo, mindist=1.6, fontname="DejaVu Sans", fontsize=12, nodesep=0.3, ranksep=0.7, '
                    'labelloc=t, label="Inside the engine tier (arrow: includer to included; number: include lines)"];'] + STYLE
    for lib in tier:
        out.append(f"  {lib};")
    for (src, dst), n in sorted(counts.items()):
        if src in tier and dst in tier:
            out.append(edge(src, dst, n))
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "images"),
                        help="folder of the drawings (default docs/images)")
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed .dot files instead of writing")
    args = parser.parse_args()
    libs = libraries()
    counts = count_includes(libs)
    drawings = {"architecture": layers_dot(libs, counts), "tier": tier_dot(libs, counts)}
    if args.check:
        stale = 0
        for name, text in drawings.items():
            path = os.path.join(args.out, name + ".dot")
            try:
                with open(path, encoding="utf-8") as f:
                    committed = f.read()
            except OSError:
                committed = ""
            if committed == text:
                continue
            stale += 1
            print(f"{path} is out of date: run tools/include-graph.py", file=sys.stderr)
            # The arrows that changed, so that a reader sees which includes moved.
            sys.stderr.writelines(difflib.unified_diff(committed.splitlines(keepends=True),
                                                       text.splitlines(keepends=True),
                                                       "committed", "sources", n=0))
        return 1 if stale else 0
    os.makedirs(args.out, exist_ok=True)
    for name, text in drawings.items():
        dot = os.path.join(args.out, name + ".dot")
        svg = os.path.join(args.out, name + ".svg")
        with open(dot, "w", encoding="utf-8") as f:
            f.write(text)
        try:
            subprocess.run(["dot", "-Tsvg", "-o", svg, dot], check=True)
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"include-graph: could not render {svg} with Graphviz's dot ({error}); "
                  "install the Debian package graphviz", file=sys.stderr)
            return 1
        print(f"wrote {dot} and {svg}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
