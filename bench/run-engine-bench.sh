#!/usr/bin/env bash
# The engine executable on the demo game, measured from outside (bench/engine_run.py): start to
# first frame, processor time per frame, processor use with an inactive window, memory after
# 10000 frames against 100. Builds the optimised engine and the demo data first. An optional
# argument sets the number of runs (default 5).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-packages.sh"
export CCACHE_BASEDIR="$root"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
cmake --build "$build" --target krv demo-data -j "$(nproc)"
python3 "$root/bench/engine_run.py" "$build/krv" "$build/demo-game" "${1:-5}"
