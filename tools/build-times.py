#!/usr/bin/env python3
"""Processor time of a build tree's steps by kind, from Ninja's log.

    tools/build-times.py BUILD_DIR [BUILD_DIR...]

Ninja records each step's start and end (milliseconds) in BUILD_DIR/.ninja_log; the sum of the
durations of a kind of step is the processor time that kind took (one step keeps one processor
busy), whatever the parallelism. Only the last run of each output counts, as Ninja keeps it. Run
it after a build from scratch with the compiler cache off (CCACHE_DISABLE=1) to compare builds.
"""
import os
import re
import sys

# The kinds of steps, the first matching pattern of the output's path wins.
KINDS = [
    ("precompiled headers", re.compile(r"cmake_pch\.[^/]*(gch|pch)$")),
    ("test units", re.compile(r"^tests/CMakeFiles/[A-Za-z]+_tests\.dir/.*\.o$")),
    ("test support", re.compile(r"^tests/CMakeFiles/.*\.o$")),
    ("fuzz targets", re.compile(r"^fuzz/CMakeFiles/.*\.o$")),
    ("benchmarks", re.compile(r"^bench/CMakeFiles/.*\.o$")),
    ("tools", re.compile(r"^tools/CMakeFiles/.*\.o$")),
    ("libraries", re.compile(r"^CMakeFiles/.*\.o$")),
    ("links", re.compile(r"(\.a|\.so|_tests|^fuzz/fuzz_\w+|/engine_bench|^krv|^tools/[\w-]+/[\w-]+)$")),
]


def kind_of(output):
    for name, pattern in KINDS:
        if pattern.search(output):
            return name
    return "generated data and other steps"


def read_log(path):
    """The last run of each output: {output: milliseconds}."""
    steps = {}
    with open(path) as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            raise SystemExit(f"{path}: not a Ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            steps[output] = end - start
    return steps


def main(args):
    if not args:
        raise SystemExit(__doc__)
    for build in args:
        steps = read_log(os.path.join(build, ".ninja_log"))
        totals, counts = {}, {}
        for output, ms in steps.items():
            kind = kind_of(output)
            totals[kind] = totals.get(kind, 0) + ms
            counts[kind] = counts.get(kind, 0) + 1
        print(f"{build}: {len(steps)} steps")
        for kind in sorted(totals, key=totals.get, reverse=True):
            print(f"  {kind:32} {counts[kind]:5} steps {totals[kind] / 60000:7.1f} min")
        print(f"  {'total':32} {len(steps):5} steps {sum(totals.values()) / 60000:7.1f} min")


if __name__ == "__main__":
    main(sys.argv[1:])
