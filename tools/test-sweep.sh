#!/usr/bin/env bash
# A sweep for tests that depend on their order or on the tests run before them:
#  1. every test executable of a built tree runs whole, once per seed, in random order
#     (--gtest_shuffle with that seed);
#  2. every single test runs alone in a process of its own (--gtest_filter of its full name).
# Runs are spread over JOBS processes at a time; each run has a time limit.
#
#   tools/test-sweep.sh [BUILD_DIR [SEEDS [JOBS]]]
#
# BUILD_DIR defaults to build/ci (tools/test.sh's tree, configured and built by it); SEEDS is a comma-separated list of shuffle seeds (default "1,2,3"); JOBS defaults to the
# number of processors. EXECUTABLES (names such as "Core_tests Types_tests") limits the sweep,
# LIMIT (seconds, default 2400: the engine executable's process tests take over 15 minutes
# together on a machine loaded four times over) bounds each run. MODES ("shuffle alone" by default)
# picks the kinds of run: "shuffle" for the whole executables in random order, "alone" for the
# single tests. OUT (default BUILD_DIR/sweep) is the folder of the results, so that a tree built
# elsewhere can be swept without writing into it. Every failing run's output is kept in OUT/logs/,
# and each run's status and seconds are listed in OUT/times.tsv (the slowest first in the summary);
# the script lists the failures and exits non-zero when there were any. RESUME=1 keeps OUT and skips
# the runs OUT/times.tsv already lists, so that a sweep stopped half-way goes on where it was.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/ci}" && pwd)"
seeds="${2:-1,2,3}"
jobs="${3:-$(nproc)}"
limit="${LIMIT:-2400}"
out="${OUT:-$build/sweep}"
modes="${MODES:-shuffle alone}"
resume="${RESUME:-0}"
# The sanitizer settings and the working folder of the CI run (tools/test.sh, CTest).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
[ "$resume" = 1 ] || rm -rf "$out"
mkdir -p "$out/logs"
out="$(cd "$out" && pwd)"
touch "$out/times.tsv"

executables=()
if [ -n "${EXECUTABLES:-}" ]; then
  for name in $EXECUTABLES; do executables+=("$build/tests/$name"); done
else
  for exe in "$build"/tests/*_tests; do
    [ -x "$exe" ] && executables+=("$exe")
  done
fi
[ ${#executables[@]} -gt 0 ] || { echo "no test executables under $build/tests" >&2; exit 2; }

# One run: the executable, then its arguments; passes when it exits with 0 within the limit.
# The log of a failing run is kept, named after the run.
run_one() {
  local exe="$1"; shift
  local tag
  tag="$(basename "$exe")_$(printf '%s' "$*" | tr -c 'A-Za-z0-9_.=-' '_')"
  # A file name has at most 255 bytes: a long one keeps its start and a checksum of the whole.
  [ ${#tag} -le 200 ] || tag="${tag:0:180}_$(printf '%s' "$tag" | cksum | cut -d' ' -f1)"
  local log="$out/logs/$tag.log" rc=0 started
  started=$(date +%s.%N)
  (cd "$(dirname "$exe")" && timeout -k 10 "$limit" "$exe" "$@") >"$log" 2>&1 || rc=$?
  local seconds
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  if [ "$rc" -eq 0 ]; then
    rm -f "$log"
  else
    echo "FAILED (status $rc): $(basename "$exe") $*" | tee -a "$out/failures.txt"
  fi
  # One line per finished run, written at once so that parallel runs do not interleave.
  printf '%s\t%s\t%s\t%s\n' "$rc" "$seconds" "$exe" "$(IFS=$'\t'; echo "$*")" >>"$out/times.tsv"
}
export -f run_one
export out limit

# The full names of an executable's tests, one a line ("Suite.Test", "Prefix/Suite.Test/0").
list_tests() {
  "$1" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  [^ ]/ { print suite $1 }'
}

# One run a line: the executable and its arguments, separated by tabs.
: >"$out/runs.txt"
total_shuffled=0
if [[ " $modes " == *" shuffle "* ]]; then
  for exe in "${executables[@]}"; do
    for seed in ${seeds//,/ }; do
      printf '%s\t--gtest_shuffle\t--gtest_random_seed=%s\n' "$exe" "$seed" >>"$out/runs.txt"
      total_shuffled=$(( total_shuffled + 1 ))
    done
  done
fi
total_alone=0
if [[ " $modes " == *" alone "* ]]; then
  for exe in "${executables[@]}"; do
    list="$out/$(basename "$exe").list"
    list_tests "$exe" >"$list"
    total_alone=$(( total_alone + $(wc -l <"$list") ))
    awk -v exe="$exe" '{ printf "%s\t--gtest_filter=%s\n", exe, $0 }' "$list" >>"$out/runs.txt"
  done
fi
# A resumed sweep leaves out the runs that have finished already, passed or failed.
if [ "$resume" = 1 ] && [ -s "$out/times.tsv" ]; then
  cut -f3- "$out/times.tsv" | sort -u >"$out/finished.txt"
  grep -vxF -f "$out/finished.txt" "$out/runs.txt" >"$out/runs.left" || true
  echo "== resuming: $(( $(wc -l <"$out/runs.txt") - $(wc -l <"$out/runs.left") )) runs finished before"
  mv "$out/runs.left" "$out/runs.txt"
fi

echo "== ${#executables[@]} executables: ${total_shuffled} shuffled runs (seeds ${seeds}), ${total_alone} tests alone; $(wc -l <"$out/runs.txt") runs, ${jobs} at a time (load $(cut -d' ' -f1-3 /proc/loadavg))"
start=$(date +%s)
xargs -d '\n' -P "$jobs" -n 1 bash -c 'IFS=$'"'"'\t'"'"' read -r -a run <<<"$1"; run_one "${run[@]}"' _ <"$out/runs.txt" || true
echo "== done in $(( $(date +%s) - start )) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "== the slowest runs (status, seconds, executable, arguments):"
sort -t$'\t' -k2,2 -rn "$out/times.tsv" | sed -n '1,10s/^/   /p'

if [ -s "$out/failures.txt" ]; then
  echo "== $(wc -l <"$out/failures.txt") failing runs; their output is in $out/logs/"
  exit 1
fi
echo "== every run passed"
