#!/usr/bin/env bash
# Runs the engine on the demo game: installs what is missing, builds the engine and the demo
# game's data (optimised, in build/demo), and starts the engine in the demo game's folder. With
# a display the game opens its window; without one it runs headless on SDL's off-screen video
# driver. It runs until the window is closed or Ctrl+C (SIGINT) or SIGTERM arrives; the exit
# status is the engine's (1 after a game run). Extra arguments go to the engine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-packages.sh"
export CCACHE_BASEDIR="$root"
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF -DENGINE_BENCH=OFF >/dev/null
cmake --build "$build" --target krv demo-data -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
  echo "No display: the engine runs headless. Stop it with Ctrl+C."
else
  # A new player's preferences ask for full screen; a safe start makes them with "Windowed" on,
  # so the demo opens in a window (Alt+Enter switches).
  export KRV_SAFE_START="${KRV_SAFE_START:-1}"
fi
cd "$build/demo-game"
exec "$build/krv" "$@"
