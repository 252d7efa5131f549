#!/usr/bin/env bash
# Runs the engine on the demo game: installs what is missing, builds the engine and the demo
# game's data (optimised, in build/demo), and starts the engine in the demo game's folder. Extra
# arguments go to the engine as its command line, which it keeps for the start only (the game
# always starts with its boot script; the engine says so on its console).
#
# Where a display can be opened the game opens its window; where none can (no DISPLAY, or one
# whose server is gone or refuses), the engine finds out by itself and runs headless on the
# off-screen video of SDL and Qt, with a line on its console. The demo opens in a window for a
# new player through its own install values ("Windowed" in demo/install.reg); after that the
# player's preferences decide, and are kept from run to run (Alt+Enter switches and is
# remembered). It runs until the window is closed or Ctrl+C (SIGINT) or SIGTERM arrives; the exit
# status is the engine's (1 after a game run).
#
# Before the game the launcher's page shows (where there is a display; KRV_NO_LAUNCHER=1 skips
# it): its "Get extras" fetches demo-game/extras/extras.qvarch from a server of its own that this
# script starts on 127.0.0.1 (tools/extras-server.py, on a free port, ending with the engine) and
# names in the page's "Launcher/extras.js".
#
# KRV_DEMO_BUILD=FOLDER runs the engine and the demo game of that existing build tree instead,
# with nothing installed or built (the tests run this script on their own build).
#
# The demo runs the graph dialog system: the engine starts in demo-game/graph-dialogs, a small data
# folder holding the switch "dialog_system_info.prop" ("Dialog System Version" 2) and a "Pack"
# that leads to the game's; the engine's start folder is one the file system searches. With
# --classic-dialogs (a first argument, not passed on) the engine starts in demo-game itself,
# without the switch, so the graph dialogs stay off and the classic dialogs run.
#
# --help or -h (a first argument, or the one after --classic-dialogs) prints the usage below and
# ends, with nothing installed, built or started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() {
  cat <<'USAGE'
Usage: bash tools/run-demo.sh [--classic-dialogs] [ENGINE ARGUMENT...]
       bash tools/run-demo.sh --help

Installs what is missing, builds the engine and the demo game in build/demo (each step's output
in build/demo-logs/), then plays the demo game until its window closes or Ctrl+C.

  --classic-dialogs   the classic dialog system instead of the graph dialogs (first argument)
  -h, --help          this text; nothing is installed, built or started
  ENGINE ARGUMENT     passed on to the engine as its command line

Environment:
  KRV_DEMO_BUILD=FOLDER   run the engine and the demo game of that existing build tree (an
                          absolute path); nothing is installed or built
  KRV_NO_LAUNCHER=1       straight into the game, without the launcher's page
  KRV_AUDIO_WAV=FILE      the sound mix goes to that WAV file where there is no sound device
USAGE
}
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
start_folder="graph-dialogs"
if [ "${1:-}" = "--classic-dialogs" ]; then
  start_folder=""
  shift
  case "${1:-}" in -h | --help) usage; exit 0 ;; esac
fi
if [ -n "${KRV_DEMO_BUILD:-}" ]; then
  build="$KRV_DEMO_BUILD"
else
  export CCACHE_BASEDIR="$root"
  build="$root/build/demo"
  logs="$root/build/demo-logs"
  mkdir -p "$logs"
  if [ ! -f "$build/build.ninja" ]; then
    echo "First run: installs the missing Debian packages (as root or through sudo), then builds the"
    echo "engine and the demo game's data in build/demo. This takes several minutes; later runs start"
    echo "at once. Each step's whole output goes to $logs/."
  fi
  # step NAME LOG COMMAND...: runs one step with its output in LOG, prints the step's time, and on a
  # failure names the step and its log and ends the script.
  step() {
    local name="$1" log="$2" started=$SECONDS rc=0
    shift 2
    "$@" || rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "run-demo: the $name step failed (status $rc); its whole output is in $log" >&2
      exit "$rc"
    fi
    printf '%-10s done in %ds\n' "$name" $((SECONDS - started))
  }
  # ninja's progress ("[done/total] what"): on a terminal one line that counts, elsewhere a line
  # for every tenth of the work; the whole output goes to the log. Read by the shell, which takes
  # each line as it comes (awk, mawk at least, reads a pipe in blocks and would hold the counter's
  # lines until the build ends), and printed at once.
  progress() {
    local what="$2" tty=0
    [ -t 1 ] && tty=1
    tee "$1" | {
      local line steps all shown=0 counted=0
      while IFS= read -r line; do
        [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
        steps=$((10#${BASH_REMATCH[1]}))
        all=$((10#${BASH_REMATCH[2]}))
        counted=1
        if [ "$tty" = 1 ]; then
          printf '\r  %s: %d of %d steps' "$what" "$steps" "$all"
        elif [ "$all" -gt 0 ] && [ $((steps * 10 / all)) -gt "$shown" ]; then
          shown=$((steps * 10 / all))
          printf '  %s: %d of %d steps\n' "$what" "$steps" "$all"
        fi
      done
      if [ "$tty" = 1 ] && [ "$counted" = 1 ]; then printf '\n'; fi
    }
  }
  quietly() { local log="$1"; shift; "$@" >"$log" 2>&1; }
  ninja_step() {
    local what="$1" log="$2"
    shift 2
    ninja -C "$build" -j "$(nproc)" "$@" 2>&1 | progress "$log" "$what"
  }
  step packages "$logs/packages.log" env INSTALL_LOG="$logs/packages.log" "$root/tools/install-packages.sh"
  # Configured once; after that ninja runs cmake again by itself when a build file changes, and
  # a build that is current costs ninja a glance at the file times.
  if [ ! -f "$build/build.ninja" ]; then
    step configure "$logs/configure.log" quietly "$logs/configure.log" cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF
  fi
  step build "$logs/build.log" ninja_step "building the engine" "$logs/build.log" krv
  step pack "$logs/pack.log" ninja_step "packing the demo game" "$logs/pack.log" demo-data
fi
launcher="$build/demo-game/Pack/default/Launcher"
if [ -d "$launcher" ] && [ -f "$build/demo-game/extras/extras.qvarch" ]; then
  port_file="$(mktemp)"
  python3 "$root/tools/extras-server.py" --root "$build/demo-game/extras" --port-file "$port_file" \
    --watch-pid $$ >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.1; done
  if [ -s "$port_file" ]; then
    echo "var extrasUrl = \"http://127.0.0.1:$(cat "$port_file")/extras.qvarch\";" >"$launcher/extras.js"
  fi
  rm -f "$port_file"
fi
cd "$build/demo-game/$start_folder"
[ -n "${KRV_DEMO_BUILD:-}" ] || echo "start      the engine, in $build/demo-game/$start_folder"
exec "$build/krv" "$@"
