#!/usr/bin/env bash
# Builds the whole tree (the engine, its tools, the unit tests and the benchmarks) with g++ in
# Release and fails when the compiler printed any warning, listing them by kind and by the place in
# our code they come from. g++'s optimiser at -O3 sees through the most inlining, so this build
# finds what CI's clang tree does not (g++ 12's string overflow and overlap warnings, dangling
# else, values used unset or after delete); CI does not run it, a second whole build does not fit
# its time. Run it before a change that adds code is merged; 0 warnings is the rule.
#
# The tree is build/warnings (BUILD_DIR to choose another). Every run rebuilds from clean: ccache
# replays a cached unit's warnings, so over a warm cache a run costs the units that changed and the
# links. JOBS caps the build's parallelism (default: every processor). The whole log is kept beside
# the tree (BUILD_DIR.log). RUN_TESTS=1 then runs every unit test in the tree, in random order with
# the seed printed (TEST_SEED=N repeats an order), as docs/testing.md says.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/test-trees.sh"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
tree="${BUILD_DIR:-$root/build/warnings}"
log="$tree.log"
"$root/tools/install-packages.sh"
configure_warnings_tree "$root" "$tree"
# The build's own status counts too: a unit that does not compile is no clean build.
rc=0
cmake --build "$tree" -j "${JOBS:-$(nproc)}" --clean-first >"$log" 2>&1 || rc=$?
count=$(grep -c 'warning:' "$log" || true)
if [ "$count" -gt 0 ]; then
  echo "g++ printed $count warnings ($log), by kind:"
  grep -o 'warning: .*\[-W[^]]*\]$' "$log" | sed 's/.*\[\(-W[^]]*\)\]$/\1/' | sort | uniq -c | sort -rn
  echo "and by place (the warning's own line, or the line of ours it was inlined into):"
  # A warning inside a system header names our lines in the "inlined from ... at FILE:LINE" lines
  # before it, innermost first; the first of ours is where our code called in.
  awk -v root="$root/" '
    /^\[[0-9]+\/[0-9]+\]/ { ours = ""; next }
    / warning: .*\[-W[^]]*\]$/ {
      kind = $0; sub(/.*\[/, "", kind); sub(/\]$/, "", kind)
      place = $1; sub(/:[0-9]+:$/, "", place)
      if (place ~ /^\/usr\// && ours != "") place = ours
      while (sub(/^\.\.\//, "", place)) {}
      sub("^" root, "", place)
      print kind " " place
      ours = ""; next
    }
    match($0, / at [^ :]+:[0-9]+/) {
      at = substr($0, RSTART + 4, RLENGTH - 4)
      if (at !~ /^\/usr\// && ours == "") ours = at
    }' "$log" | sort | uniq -c
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  echo "the build failed (status $rc) without a warning; its whole output is in $log" >&2
  exit "$rc"
fi
echo "g++ printed no warning ($log)"
if [ "${RUN_TESTS:-0}" = 1 ]; then
  seed="${TEST_SEED:-$(( RANDOM % 100000 + 1 ))}"
  echo "Unit tests in random order: TEST_SEED=$seed"
  cd "$tree" && GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" ctest --output-on-failure -j "${JOBS:-$(nproc)}" -LE fuzz
fi
