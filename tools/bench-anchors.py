#!/usr/bin/env python3
"""Prints every benchmark that names an anchor beside that anchor, with the ratio of their times.

Reads Google Benchmark's JSON output (the file given, or standard input). A benchmark names its
anchor in its label as "vs NAME" (bench/BenchAnchor.h); NAME is the anchor's full benchmark name.
The ratio is our time over the anchor's: below 1 we are faster, above 1 slower. Losing figures are
marked so they stand out; a named anchor that did not run (filtered out) is reported as missing.
A benchmark run with repetitions is represented by its median.
"""
import json
import re
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def nanoseconds(run):
    return run["real_time"] * UNITS.get(run.get("time_unit", "ns"), 1.0)


def show(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def main():
    data = json.load(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin)
    # One figure per benchmark: its median when it was repeated, else its (first) run.
    runs = {}
    for r in data.get("benchmarks", []):
        name = re.sub(r"/repeats:\d+", "", r.get("run_name", r["name"]))
        if r.get("run_type") == "aggregate":
            if r.get("aggregate_name") == "median":
                runs[name] = r
        elif name not in runs:
            runs[name] = r
    times = {name: nanoseconds(r) for name, r in runs.items()}
    rows = []
    for name, r in runs.items():
        label = r.get("label", "")
        if not label.startswith("vs "):
            continue
        anchor = label[3:].strip()
        ours = nanoseconds(r)
        if anchor not in times:
            rows.append((name, show(ours), anchor, "-", "-", "anchor did not run"))
            continue
        ratio = ours / times[anchor] if times[anchor] > 0 else float("inf")
        verdict = "faster" if ratio < 1.0 else "SLOWER"
        rows.append((name, show(ours), anchor, show(times[anchor]), "%.2f" % ratio, verdict))
    if not rows:
        print("No benchmark named an anchor.")
        return
    header = ("benchmark", "time", "anchor", "anchor time", "ratio", "")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = "  ".join("%-*s" % (widths[i], header[i]) for i in range(len(header)))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join("%-*s" % (widths[i], row[i]) for i in range(len(row))))
    slower = sum(1 for row in rows if row[5] == "SLOWER")
    print("\n%d figures against their anchors: %d faster, %d slower." % (len(rows), len(rows) - slower, slower))


if __name__ == "__main__":
    main()
