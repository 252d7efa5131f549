#!/usr/bin/env bash
# Runs every script benchmark in bench/scripts/ under our script-host and under its two anchors,
# stock lua5.1 and LuaJIT's interpreter (`luajit -joff`, its compiler off), and prints per
# benchmark the best wall time of each, the ratios ours/lua5.1 and ours/luajit, and whether our
# output is right. Runs are interleaved (ours, lua5.1, luajit, then again), so a slow phase of the
# machine hits all three alike; the best of RUNS counts.
#
# Our output must equal stock lua5.1's. Where our numbers (32-bit floats) must print differently,
# the script's expected output is kept beside it as NAME.expected and ours must equal that file.
# LuaJIT's output is only checked against stock's and a mismatch is reported, not failed on.
#
# The first row, "start-up", runs an empty script: what starting each interpreter costs, which
# every other row includes as well.
#
# Goals: ours/luajit at most 1.0 (marked "above goal" otherwise) and ours/lua5.1 at most 1.0.
# Exit code 1 when an output is wrong, a run fails, or ours is slower than stock lua5.1.
#
# Usage: bench/run-script-bench.sh [HOST] [RUNS]
#   HOST  our host executable (default: $SCRIPT_HOST, else build/script-bench/tools/script-host,
#         configured with -DCMAKE_BUILD_TYPE=Release when missing and brought up to date here)
#   RUNS  runs per benchmark and interpreter; the best time counts (default 5)
# Environment: STOCK_LUA (default /usr/bin/lua5.1), LUAJIT (default /usr/bin/luajit; absent means
# the column is left out), BENCH_SCRIPTS (a space-separated list of scripts to run instead of all).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
stock="${STOCK_LUA:-/usr/bin/lua5.1}"
luajit="${LUAJIT:-/usr/bin/luajit}"
host="${1:-${SCRIPT_HOST:-}}"
runs="${2:-5}"

if [[ ! -x "$stock" ]]; then
  echo "stock interpreter $stock not found (apt-get install lua5.1)" >&2
  exit 2
fi
have_jit=1
if [[ ! -x "$luajit" ]]; then
  echo "note: $luajit not found (apt-get install luajit): the LuaJIT interpreter column is left out" >&2
  have_jit=0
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

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs "$@" once; prints its wall time in seconds, or "nan" when it fails. Its standard output
# goes to $work/out.<side> when that file does not exist yet (the first run is the checked one).
timed_run() {
  local side=$1
  shift
  local out="/dev/null"
  [[ -e "$work/out.$side" ]] || out="$work/out.$side"
  local start=$EPOCHREALTIME
  if ! "$@" >"$out" 2>"$work/err"; then
    echo "FAILED: $* ($(head -c 300 "$work/err"))" >&2
    echo "nan"
    return
  fi
  local end=$EPOCHREALTIME
  echo "$end - $start" | bc -l
}

min() {
  if [[ "$1" == "nan" || "$2" == "nan" ]]; then echo "nan"
  elif [[ -z "$1" ]] || (($(echo "$2 < $1" | bc -l))); then echo "$2"
  else echo "$1"; fi
}

status=0
sides=(ours stock)
((have_jit)) && sides+=(jit)
log_sum_stock=0
log_sum_jit=0
count=0
printf "%-14s %9s %9s %9s %8s %8s  %s\n" "benchmark" "ours (s)" "lua5.1" "luajit" "/lua5.1" "/luajit" "output"
printf "%-14s %9s %9s %9s %8s %8s  %s\n" "--------------" "---------" "---------" "---------" "--------" "--------" "------"
: >"$work/start-up.lua"
scripts=("$work/start-up.lua" ${BENCH_SCRIPTS:-"$root"/bench/scripts/*.lua})
for script in "${scripts[@]}"; do
  name="$(basename "$script" .lua)"
  rm -f "$work"/out.*
  best_ours="" best_stock="" best_jit=""
  for ((r = 0; r < runs; r++)); do
    best_ours=$(min "$best_ours" "$(timed_run ours "$host" "$script")")
    best_stock=$(min "$best_stock" "$(timed_run stock "$stock" "$script")")
    if ((have_jit)); then best_jit=$(min "$best_jit" "$(timed_run jit "$luajit" -joff "$script")"); fi
  done

  # Output check.
  check="same as lua5.1"
  expected="${script%.lua}.expected"
  if [[ ! -e "$work/out.ours" || ! -e "$work/out.stock" ]]; then
    check="no output (run failed)"
    status=1
  elif ! cmp -s "$work/out.ours" "$work/out.stock"; then
    if [[ -f "$expected" ]] && cmp -s "$work/out.ours" "$expected"; then
      check="as $(basename "$expected") (floats differ)"
    else
      check="WRONG: $(head -c 80 "$work/out.ours" | tr '\n\t' '  ')"
      status=1
    fi
  elif [[ -f "$expected" ]]; then
    check="same as lua5.1, but $(basename "$expected") exists"
  fi
  if ((have_jit)) && [[ -e "$work/out.jit" ]] && ! cmp -s "$work/out.jit" "$work/out.stock"; then
    check="$check; luajit printed other text"
  fi

  if [[ "$best_ours" == "nan" || "$best_stock" == "nan" || "$best_jit" == "nan" ]]; then
    printf "%-14s %9s %9s %9s %8s %8s  %s\n" "$name" "$best_ours" "$best_stock" "${best_jit:--}" "error" "error" "$check"
    status=1
    continue
  fi
  # The geometric mean is of the scripts; start-up is in each of them already.
  in_mean=1
  [[ "$script" == "$work/start-up.lua" ]] && in_mean=0
  r_stock=$(echo "$best_ours / $best_stock" | bc -l)
  ((in_mean)) && log_sum_stock=$(echo "$log_sum_stock + l($r_stock)" | bc -l)
  marks=""
  if (($(echo "$r_stock > 1.0" | bc -l))); then marks="  SLOWER THAN LUA5.1"; status=1; fi
  if ((have_jit)); then
    r_jit=$(echo "$best_ours / $best_jit" | bc -l)
    ((in_mean)) && log_sum_jit=$(echo "$log_sum_jit + l($r_jit)" | bc -l)
    if (($(echo "$r_jit > 1.0" | bc -l))); then marks="$marks  above goal"; fi
    printf "%-14s %9.3f %9.3f %9.3f %7.2fx %7.2fx  %s%s\n" "$name" "$best_ours" "$best_stock" "$best_jit" \
      "$r_stock" "$r_jit" "$check" "$marks"
  else
    printf "%-14s %9.3f %9.3f %9s %7.2fx %8s  %s%s\n" "$name" "$best_ours" "$best_stock" "-" "$r_stock" "-" \
      "$check" "$marks"
  fi
  count=$((count + in_mean))
done
if ((count > 0)); then
  g_stock=$(echo "e($log_sum_stock / $count)" | bc -l)
  if ((have_jit)); then
    g_jit=$(echo "e($log_sum_jit / $count)" | bc -l)
    printf "%-14s %9s %9s %9s %7.2fx %7.2fx  %s\n" "geometric mean" "" "" "" "$g_stock" "$g_jit" "(best of $runs, interleaved)"
  else
    printf "%-14s %9s %9s %9s %7.2fx %8s  %s\n" "geometric mean" "" "" "" "$g_stock" "-" "(best of $runs, interleaved)"
  fi
fi
exit $status
