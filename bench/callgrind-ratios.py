#!/usr/bin/env python3
"""Instruction counts per iteration of benchmarks, and their ratios to their anchors.

Wall times move with the machine's load; instruction counts do not. Each benchmark matching the
filter (and the anchor it names in its "vs NAME" label, see bench/BenchAnchor.h) runs alone under
callgrind. The counters are zeroed when the timed loop starts (benchmark::State::StartKeepRunning)
and dumped when it ends (FinishKeepRunning), so the set-up before the loop and the work after it
are left out; the last dump is the run Google Benchmark reported, whose iteration count comes from
its JSON output. Printed: instructions per iteration of each, and ours over the anchor's.

Usage: bench/callgrind-ratios.py ENGINE_BENCH FILTER [MIN_TIME]
  ENGINE_BENCH  the benchmark executable (an optimised tree's bench/engine_bench)
  FILTER        a --benchmark_filter regular expression choosing the benchmarks to measure
  MIN_TIME      seconds of each measured run under callgrind (default 0.05)

With CALLGRIND_KEEP=DIR in the environment, each timed loop's profile is kept there as
NAME.callgrind (for callgrind_annotate).

A library that uses an instruction valgrind does not know stops the run with SIGILL as it loads
(libhwy's timer reads rdtscp as it starts); point LD_LIBRARY_PATH at a copy that avoids it.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def list_benchmarks(exe, pattern):
    out = subprocess.run([exe, "--benchmark_list_tests=true", "--benchmark_filter=" + pattern],
                         check=True, capture_output=True, text=True).stdout
    # A benchmark repeated by its own definition lists as NAME/repeats:N; anchors name it NAME.
    return [re.sub(r"/repeats:\d+$", "", line.strip()) for line in out.splitlines() if line.strip()]


def measure(exe, name, min_time):
    """(instructions per iteration, label) of the one benchmark called `name`."""
    with tempfile.TemporaryDirectory() as work:
        result = os.path.join(work, "result.json")
        prefix = os.path.join(work, "callgrind.out")
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + prefix + ".%p",
                   "--zero-before=benchmark::State::StartKeepRunning()",
                   "--dump-before=benchmark::State::FinishKeepRunning()",
                   exe, "--benchmark_filter=^" + re.escape(name) + "(/repeats:[0-9]+)?$",
                   "--benchmark_min_time=%g" % min_time,
                   "--benchmark_out=" + result, "--benchmark_out_format=json"]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs = [r for r in json.load(open(result))["benchmarks"] if r.get("run_type", "iteration") == "iteration"]
        if not runs:
            raise RuntimeError("%s did not run" % name)
        iterations = runs[-1]["iterations"]
        label = runs[-1].get("label", "")
        loops = []
        for path in glob.glob(prefix + ".*"):
            text = open(path, errors="replace").read()
            if re.search(r"^desc: Trigger: Program termination", text, re.M):
                continue  # the counts after the last loop
            total = re.search(r"^(?:summary|totals):\s*(\d+)", text, re.M)
            part = re.search(r"^part:\s*(\d+)", text, re.M)
            if total:
                loops.append((int(part.group(1)) if part else 0, int(total.group(1)), path))
        if not loops:
            raise RuntimeError("no dump of the timed loop of %s" % name)
        loops.sort()
        keep = os.environ.get("CALLGRIND_KEEP")
        if keep:
            # The timed loop's profile, for callgrind_annotate.
            os.makedirs(keep, exist_ok=True)
            shutil.copy(loops[-1][2], os.path.join(keep, re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".callgrind"))
        return loops[-1][1] / float(iterations), label


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    exe, pattern = sys.argv[1], sys.argv[2]
    min_time = float(sys.argv[3]) if len(sys.argv) > 3 else 0.05
    names = list_benchmarks(exe, pattern)
    figures = {}
    labels = {}
    pending = list(names)
    while pending:
        name = pending.pop(0)
        if name in figures:
            continue
        try:
            figures[name], labels[name] = measure(exe, name, min_time)
            print("%s: %.0f instructions per iteration" % (name, figures[name]), file=sys.stderr, flush=True)
        except (RuntimeError, subprocess.CalledProcessError) as error:
            print("%s: %s" % (name, error), file=sys.stderr)
            figures[name], labels[name] = None, ""
            continue
        if labels[name].startswith("vs "):
            anchor = labels[name][3:].strip()
            if anchor not in figures and anchor not in pending:
                pending.append(anchor)
    width = max(len(n) for n in figures)
    print("%-*s  %14s  %s" % (width, "benchmark", "Ir/iteration", "ratio to anchor"))
    for name in names:
        ours = figures.get(name)
        if ours is None:
            continue
        line = "%-*s  %14.0f" % (width, name, ours)
        if labels[name].startswith("vs "):
            anchor = labels[name][3:].strip()
            theirs = figures.get(anchor)
            if theirs:
                line += "  %.2fx %s (%.0f)" % (ours / theirs, anchor, theirs)
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
