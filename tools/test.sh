#!/usr/bin/env bash
# Installs what is missing, builds the one test tree (clang 14 with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage: tools/test-trees.sh) and runs every test:
#  1. the unit tests;
#  2. each fuzz target for a short run.
# Exits non-zero on any failure. Each phase prints its wall time and the processor time (user +
# system) of everything it ran, and the summary at the end lists them all: on a busy machine the
# processor time is what a quiet machine with that many cores would take.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/test-trees.sh"

# JOBS caps the build and test parallelism (default: every processor).
jobs="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
summary=()

# Sets cpu_now to the processor time of this shell's finished children, in hundredths of a
# second (`times` must run in this shell itself, not in a subshell of its own).
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
read_children_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                           printf "%d\n", t * 100 }' "$times_file")
}

# phase NAME COMMAND...: runs the command as one phase, timed; a failing phase marks the run
# failed and answers false.
phase() {
  local name="$1" started cpu_before rc=0
  shift
  echo "== $name"
  started=$(date +%s)
  read_children_cpu
  cpu_before=$cpu_now
  "$@" || rc=$?
  read_children_cpu
  local wall=$(( $(date +%s) - started )) cpu=$(( (cpu_now - cpu_before) / 100 )) line
  line=$(printf '%-44s %3dm%02ds wall %4dm%02ds processor' "$name" $((wall / 60)) $((wall % 60)) \
         $((cpu / 60)) $((cpu % 60)))
  [ "$rc" -eq 0 ] || { line="$line  FAILED ($rc)"; status=1; }
  echo "== $line"
  summary+=("$line")
  return "$rc"
}

tree="$root/build/ci"
build_tree() { configure_ci_tree "$root" "$tree" && cmake --build "$tree" -j "$jobs"; }
# The unit tests run in random order, with the seed printed: TEST_SEED=N repeats the order of a run.
seed="${TEST_SEED:-$(( RANDOM % 100000 + 1 ))}"
test_units() {
  echo "== Unit tests in random order: TEST_SEED=$seed"
  (cd "$tree" && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" ctest --output-on-failure -j "$jobs" -LE fuzz)
}
run_fuzz() { (cd "$tree" && ctest --output-on-failure -j "$jobs" -L fuzz); }

phase "Install missing packages" "$root/tools/install-packages.sh"
# A tree that does not build has no tests to run; a failing unit test does not stop the fuzz runs.
if phase "Build the test tree (clang 14)" build_tree; then
  phase "Unit tests (AddressSanitizer + UBSan)" test_units || true
  phase "Fuzz runs (libFuzzer, ASan + UBSan)" run_fuzz || true
fi

echo "== Summary ($jobs jobs)"
printf '   %s\n' "${summary[@]}"
exit $status
