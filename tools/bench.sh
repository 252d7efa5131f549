#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark of bench/, printing their table, then every
# figure that names an anchor (label "vs NAME", see bench/BenchAnchor.h) beside that anchor with
# the ratio of their times, so one run shows where we stand against the best tool for each job.
# Extra arguments go to the benchmark executable (for example --benchmark_filter=Symbol); JOBS caps
# the build's parallelism (default: every processor).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-packages.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target engine_bench demo-data -j "${JOBS:-$(nproc)}"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$root/build/release/bench/engine_bench" --benchmark_counters_tabular=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@"
echo
echo "== Against the anchors"
python3 "$root/tools/bench-anchors.py" "$results"
