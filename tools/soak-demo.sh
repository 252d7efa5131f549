#!/usr/bin/env bash
# Leaves several copies of the demo alone side by side for a while, each under an X server of its
# own, beside a real load (a parallel build of the engine in a scratch tree), and reports which
# froze and which died. Faults that only a busy machine shows (a thread stopped at the wrong
# moment) come out here; it takes minutes, so it is not part of CI.
#
# Each copy runs the way such faults were seen: no window manager, no sound device
# (SDL_AUDIODRIVER=dummy), no launcher, one software-rasteriser thread asked for
# (LP_NUM_THREADS=1) and freed memory filled with 0xA5 by the C library (MALLOC_PERTURB_=165), so
# that a write into freed memory shows as a freeze or a crash instead of passing unseen. Each has
# a home, configuration and runtime folder of its own (the one-copy lock is per runtime folder).
#
# A copy froze when its console has printed nothing for --silence seconds (the idle demo prints a
# line every few seconds); where gdb is installed the stacks of all its threads are written to
# stacks-N.txt in the work folder, then it is ended with SIGABRT and counted. A copy that ends by itself before the time is up died: its signal or status is
# reported. Everything is stopped at the end; the console logs stay in the work folder printed
# at the end. Exit status: 0 when no copy froze or died, 1 when one did, 2 on a usage error.
#
# Needs a built demo (tools/run-demo.sh, or --build) and Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'USAGE'
Usage: bash tools/soak-demo.sh [--runs N] [--minutes M] [--silence S] [--build FOLDER] [--no-load]

Runs N copies of the demo (default 4) for M minutes (default 12) beside a parallel build, and
reports the copies that froze (no console output for S seconds, default 60) or died.

  --build FOLDER   the demo's build tree (default build/demo, as tools/run-demo.sh makes it)
  --no-load        no parallel build beside the copies
  -h, --help       this text
USAGE
}

runs=4
minutes=12
silence=60
build="$root/build/demo"
load=1
while [ $# -gt 0 ]; do
  case "$1" in
  --runs) runs="${2:?}"; shift 2 ;;
  --minutes) minutes="${2:?}"; shift 2 ;;
  --silence) silence="${2:?}"; shift 2 ;;
  --build) build="$(cd "${2:?}" && pwd)"; shift 2 ;;
  --no-load) load=0; shift ;;
  -h | --help) usage; exit 0 ;;
  *) echo "soak-demo: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done
for number in "$runs" "$minutes" "$silence"; do
  case "$number" in '' | *[!0-9]* | 0) echo "soak-demo: \"$number\" is not a positive whole number" >&2; exit 2 ;; esac
done
if [ ! -x "$build/krv" ] || [ ! -d "$build/demo-game/graph-dialogs" ]; then
  echo "soak-demo: no built demo in $build (run tools/run-demo.sh first, or give --build)" >&2
  exit 2
fi
command -v Xvfb >/dev/null || { echo "soak-demo: Xvfb is not installed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/soak-demo.XXXXXX")"
pids=()
servers=()
load_pid=""
stop_all() {
  for pid in "${pids[@]}" "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$load_pid" ]; then kill -- "-$load_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work/load-tree"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The load: the engine built again and again in a scratch tree, without the compiler cache, with
# a job per processor. Its own process group, so that stopping it stops its compilers too.
if [ "$load" = 1 ]; then
  setsid bash -c '
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF >/dev/null 2>&1 || exit 1
    while :; do CCACHE_DISABLE=1 ninja -C "$2" -j "$(nproc)" krv >/dev/null 2>&1; ninja -C "$2" clean >/dev/null 2>&1; done
  ' soak-load "$root" "$work/load-tree" &
  load_pid=$!
fi

started=$(date +%s)
for i in $(seq "$runs"); do
  # The server picks a display number no other server holds and writes it to descriptor 3: two
  # copies (or two soaks) never share a display, where one window would take the other's focus
  # and leave that game waiting in the background.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display-$i" >"$work/xvfb-$i.log" 2>&1 &
  servers+=($!)
  display=""
  for _ in $(seq 100); do
    display=$(tr -dc '0-9' <"$work/display-$i")
    [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  if [ -z "$display" ]; then
    echo "soak-demo: Xvfb did not start (see $work/xvfb-$i.log)" >&2
    exit 2
  fi
  home="$work/home-$i"
  mkdir -p "$home/.config" "$home/runtime"
  chmod 700 "$home/runtime"
  (
    cd "$build/demo-game/graph-dialogs"
    exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" \
      DISPLAY=":$display" SDL_AUDIODRIVER=dummy KRV_NO_LAUNCHER=1 LP_NUM_THREADS=1 MALLOC_PERTURB_=165 \
      "$build/krv" >"$work/console-$i.log" 2>&1
  ) &
  pids+=($!)
done

declare -A verdict size seen
for i in $(seq "$runs"); do size[$i]=0; seen[$i]=$started; done
deadline=$((started + minutes * 60))
echo "soak-demo: $runs copies for $minutes min$([ "$load" = 1 ] && echo ' beside a parallel build'); logs in $work"
while [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 5
  now=$(date +%s)
  for i in $(seq "$runs"); do
    [ -z "${verdict[$i]:-}" ] || continue
    pid=${pids[$((i - 1))]}
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      if [ "$status" -gt 128 ]; then
        verdict[$i]="died of signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?')) after $((now - started)) s"
      else
        verdict[$i]="ended with status $status after $((now - started)) s"
      fi
      echo "  copy $i ${verdict[$i]}"
      continue
    fi
    current=$(stat -c %s "$work/console-$i.log" 2>/dev/null || echo 0)
    if [ "$current" != "${size[$i]}" ]; then
      size[$i]=$current
      seen[$i]=$now
    elif [ $((now - seen[$i])) -ge "$silence" ]; then
      verdict[$i]="froze after $((seen[$i] - started)) s (no console output for $silence s)"
      echo "  copy $i ${verdict[$i]}"
      # The copy's engine is the subshell's program (exec), so $pid is the engine itself.
      if command -v gdb >/dev/null; then
        timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" >"$work/stacks-$i.txt" 2>&1 || true
      fi
      kill -ABRT "$pid" 2>/dev/null || true
      sleep 2
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
done
load_average=$(cut -d' ' -f1-3 /proc/loadavg)

frozen=0
died=0
for i in $(seq "$runs"); do
  case "${verdict[$i]:-}" in
  '') echo "  copy $i ran $minutes min, no fault" ;;
  froze*) frozen=$((frozen + 1)) ;;
  *) died=$((died + 1)) ;;
  esac
done
echo "soak-demo: $runs copies, $minutes min: $frozen froze, $died died (load average at the end: $load_average)"
echo "soak-demo: console logs in $work"
[ $((frozen + died)) -eq 0 ]
