#!/usr/bin/env bash
# Installs what is missing, builds both test trees and runs every test:
#  1. g++ with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests;
#  2. clang 14 with libFuzzer: each fuzz target for a short run.
# Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-packages.sh"

# JOBS caps the build and test parallelism (default: every processor).
jobs="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0

echo "== Unit tests (g++, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build/ci-asan" -G Ninja \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DENGINE_SANITIZE=ON >/dev/null
cmake --build "$root/build/ci-asan" -j "$jobs"
# In random order, with the seed printed: TEST_SEED=N repeats the order of a run.
seed="${TEST_SEED:-$(( RANDOM % 100000 + 1 ))}"
echo "== Unit tests in random order: TEST_SEED=$seed"
(cd "$root/build/ci-asan" && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" ctest --output-on-failure -j "$jobs") || status=1

echo "== Fuzz targets (clang 14, libFuzzer + AddressSanitizer)"
cmake -S "$root" -B "$root/build/ci-fuzz" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DENGINE_FUZZ=ON >/dev/null
cmake --build "$root/build/ci-fuzz" -j "$jobs"
(cd "$root/build/ci-fuzz" && ctest --output-on-failure -j "$jobs") || status=1

exit $status
