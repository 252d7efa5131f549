#!/usr/bin/env bash
# The window benchmarks (message pump cost, processor time of an inactive window waiting 5 s)
# on a real X11 window under Xvfb, and without a display on SDL's off-screen driver.
# Builds the optimised tree first. Extra arguments go to the benchmark executable.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-packages.sh"
export CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target engine_bench -j "$(nproc)"
bench="$root/build/release/bench/engine_bench"
filter='--benchmark_filter=PeekEmptyQueue|InactiveWindowIdle'

echo "== Off-screen driver (no display)"
env -u DISPLAY -u WAYLAND_DISPLAY "$bench" "$filter" --benchmark_counters_tabular=true "$@"

if command -v Xvfb >/dev/null; then
  echo "== X11 under Xvfb"
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$number_file"' EXIT
  # Xvfb writes its display number once it accepts clients.
  for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
  display="$(head -n1 "$number_file")"
  DISPLAY=":$display" SDL_VIDEODRIVER=x11 "$bench" "$filter" --benchmark_counters_tabular=true "$@"
else
  echo "Xvfb is not installed; the X11 run is skipped."
fi
