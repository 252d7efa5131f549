#!/usr/bin/env bash
# Runs every script benchmark in bench/scripts/ under our script-host and under stock lua5.1,
# side by side, and prints the best-of-N wall times and the ratio ours/stock per benchmark.
# Goal: every ratio at most 1.0; a ratio above 1.2 fails (exit code 1).
#
# Usage: bench/run-script-bench.sh [HOST] [RUNS]
#   HOST  our host executable (default: $SCRIPT_HOST, else build/script-bench/tools/script-host,
#         configured with -DCMAKE_BUILD_TYPE=Release when missing and brought up to date here)
#   RUNS  runs per benchmark and interpreter; the best time counts (default 5)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
stock="${STOCK_LUA:-/usr/bin/lua5.1}"
host="${1:-${SCRIPT_HOST:-}}"
runs="${2:-5}"

if [[ ! -x "$stock" ]]; then
  echo "stock interpreter $stock not found (apt-get install lua5.1)" >&2
  exit 2
fi
if [[ -z "$host" ]]; then
  host="$root/build/script-bench/tools/script-host"
  if [[ ! -f "$root/build/script-bench/build.ninja" ]]; then
    cmake -S "$root" -B "$root/build/script-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  # Always rebuild: a stale host would time an older interpreter.
  if ! build_log=$(ninja -C "$root/build/script-bench" -j4 script-host 2>&1); then
    echo "$build_log" >&2
    echo "building the script host failed" >&2
    exit 2
  fi
fi
if [[ ! -x "$host" ]]; then
  echo "our host $host not found" >&2
  exit 2
fi

# Best wall time in seconds of running "$@" $runs times (output discarded).
best_time() {
  local best=""
  for ((i = 0; i < runs; i++)); do
    local start end t
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>/tmp/script-bench-err.$$; then
      echo "FAILED: $* ($(head -c 300 /tmp/script-bench-err.$$))" >&2
      rm -f /tmp/script-bench-err.$$
      echo "nan"
      return
    fi
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [[ -z "$best" ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  rm -f /tmp/script-bench-err.$$
  printf "%.3f" "$best"
}

status=0
printf "%-20s %10s %10s %8s\n" "benchmark" "ours (s)" "lua5.1 (s)" "ratio"
printf "%-20s %10s %10s %8s\n" "--------------------" "----------" "----------" "--------"
for script in "$root"/bench/scripts/*.lua; do
  name="$(basename "$script" .lua)"
  ours=$(best_time "$host" "$script")
  theirs=$(best_time "$stock" "$script")
  if [[ "$ours" == "nan" || "$theirs" == "nan" ]]; then
    printf "%-20s %10s %10s %8s\n" "$name" "$ours" "$theirs" "error"
    status=1
    continue
  fi
  ratio=$(echo "scale=3; $ours / $theirs" | bc -l)
  mark=""
  if (($(echo "$ratio > 1.2" | bc -l))); then mark="  FAIL"; status=1
  elif (($(echo "$ratio > 1.0" | bc -l))); then mark="  slower"; fi
  printf "%-20s %10s %10s %8.2f%s\n" "$name" "$ours" "$theirs" "$ratio" "$mark"
done
exit $status
