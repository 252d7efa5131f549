#!/usr/bin/env bash
# Fails when a library includes a header of a library above it. Layers, lowest first:
# Platform, Core, Resource, Script, GameApp, the render device (Render/Device, the graphics layer
# under scene rendering), then every other top-level source folder (the subsystems above the
# application), which may include any of the layers below them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
dirs=()
for dir in */; do
  dir="${dir%/}"
  case "$dir" in build|tests|bench|fuzz|tools|cmake|demo|docs) continue ;; esac
  dirs+=("$dir")
done
grep -rn --include='*.h' --include='*.cpp' --include='*.inc' \
     '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "${dirs[@]}" |
awk -v known="$(printf '%s ' "${dirs[@]}")" '
  # The layer of a path: its top folder, or the render device for Render/Device/.
  function layer(path,    d) {
    if (path ~ /^Render\/Device\//) return 5
    d = path; sub(/\/.*/, "", d)
    if (d == "Platform") return 0; if (d == "Core") return 1; if (d == "Resource") return 2
    if (d == "Script") return 3; if (d == "GameApp") return 4; return 6
  }
  # A folder of Render/ by its two names, any other by its top one.
  function name(path,    p) {
    if (path ~ /^Render\/[^\/]+\//) { split(path, p, "/"); return p[1] "/" p[2] }
    return substr(path, 1, index(path, "/") - 1)
  }
  BEGIN { n = split(known, k, " "); for (i = 1; i <= n; i++) isdir[k[i]] = 1 }
  {
    split($0, at, ":"); file = at[1]; line = at[2]
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    top = inc; sub(/\/.*/, "", top)
    if (!(top in isdir)) next
    if (layer(inc) > layer(file)) { printf "%s:%s: %s includes %s, which sits above it\n", file, line, name(file), name(inc); bad = 1 }
  }
  END { exit bad }' >&2
