#!/usr/bin/env bash
# Runs every fuzz target for a given time, on all cores, for runs longer than CI's.
#   tools/fuzz-all.sh [SECONDS_PER_TARGET [CORES [TARGET...]]]
# SECONDS_PER_TARGET defaults to 600, CORES to every core of the machine, TARGET to all of fuzz/.
# Targets run side by side, as many at a time as there are cores; when there are more cores than
# targets, each target gets several libFuzzer workers (-fork). Every target starts from its seed
# corpus (fuzz/corpus/NAME) plus what earlier long runs found (build/fuzz-long/corpus/NAME, kept
# between runs); what a run finds goes there, never into the repository. Crashes, leaks and
# timeouts of this run are kept in build/fuzz-long/artifacts/NAME/ and make the script fail
# (inputs that merely ran slowly are kept there too, and only counted).
# Every target runs with a resident-memory limit of RSS_LIMIT_MB (default 512 MB; a single
# allocation above it counts as a finding too), and the summary prints each target's peak resident
# memory.
# Builds the fuzz targets of tools/test.sh's tree (build/ci, or FUZZ_BUILD when set) first: clang
# with AddressSanitizer and UndefinedBehaviorSanitizer, so a finding is either.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
cores="${2:-$(nproc)}"
shift $(( $# > 2 ? 2 : $# ))
rss_limit="${RSS_LIMIT_MB:-512}"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
build="${FUZZ_BUILD:-$root/build/ci}"
source "$root/tools/test-trees.sh"
configure_ci_tree "$root" "$build"
cmake --build "$build" -j "$cores" --target fuzz-targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
count=${#targets[@]}
at_once=$(( cores < count ? cores : count ))
workers=$(( cores / count > 1 ? cores / count : 1 ))
long="$root/build/fuzz-long"
rm -rf "$long/artifacts"
echo "== ${count} targets, ${seconds} s each, ${at_once} at a time, ${workers} worker(s) each, ${rss_limit} MB each"

run_one() {
  local name="$1"
  local corpus="$long/corpus/$name" artifacts="$long/artifacts/$name" log="$long/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local max_len=()
  # The same input limits as CTest's runs (fuzz/CMakeLists.txt).
  case "$name" in
    meta_stream) max_len=(-max_len=140000) ;;
    vox_file | aud_file) max_len=(-max_len=20000) ;;
  esac
  local fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb="$rss_limit" -timeout=60 "${max_len[@]}" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${fork[@]}" "$corpus" "${seeds[@]}" \
    >"$log" 2>&1 || true
  local found slow
  found=$(find "$artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$artifacts" -type f -name 'slow-unit-*' | wc -l)
  local execs
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1 || true)
  [ -z "$execs" ] && execs=$(grep -Eo '#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  local cov
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 || true)
  # The largest resident size any worker reported: its status lines ("rss: 123Mb"), its final
  # statistics and the size an out-of-memory report names ("used: 600Mb").
  local peak
  peak=$( { grep -Eo '(rss|used): [0-9]+Mb' "$log" | grep -Eo '[0-9]+'
            grep -Eo 'stat::peak_rss_mb: *[0-9]+' "$log" | grep -Eo '[0-9]+$'; } | sort -n | tail -1 || true)
  printf '%-22s %12s runs  %-10s  peak %5s MB  %s finding(s), %s slow input(s)\n' \
    "$name" "${execs:-?}" "${cov:-}" "${peak:-?}" "$found" "$slow"
}

pids=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do
    sleep 1
  done
done
wait "${pids[@]}"

# Slow inputs (over 10 s) are kept to look at, but fail nothing.
findings=$(find "$long/artifacts" -type f ! -name 'slow-unit-*' 2>/dev/null | wc -l)
if [ "$findings" -gt 0 ]; then
  echo "== findings kept in $long/artifacts:"
  find "$long/artifacts" -type f ! -name 'slow-unit-*'
  exit 1
fi
echo "== nothing found"
