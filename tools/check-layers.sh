#!/usr/bin/env bash
# Fails when a library includes a header of a library above it. Layers, lowest first:
# Platform, Core, Resource, Script, GameApp, the render device (Render/Device, the graphics layer
# under scene rendering), the engine tier (every top-level source folder not named here: the
# subsystems above the application, which include each other freely), and on the tier ScriptAPI,
# Launcher, Types and Game, which may include everything below them and each other.
#
#     tools/check-layers.sh [ROOT]
#
# ROOT is the source tree to check (default: the repository this script is in).
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
shopt -s nullglob
dirs=()
for dir in */; do
  dir="${dir%/}"
  case "$dir" in build|tests|bench|fuzz|tools|cmake|demo|docs) continue ;; esac
  dirs+=("$dir")
done
if [ "${#dirs[@]}" -eq 0 ]; then
  echo "check-layers: no source folders under $root" >&2
  exit 1
fi
# Every include that names a folder, in either form: the repository's top folder is an include
# folder, so <Core/String.h> reaches the same header as "Core/String.h". A name is resolved as the
# compiler does: a quoted one first beside the including file, then from the top folder; an angle
# one from the top folder. ".." parts are followed (through existing folders only, as the file
# system does), so "Dialog/../ScriptAPI/ScriptArgs.h" counts as ScriptAPI's. Names that lead out of
# the tree or into no folder of it (system and library headers) are passed over.
# Sorted by file and line, so the report reads the same on every file system.
{ grep -rn --include='*.h' --include='*.cpp' --include='*.inc' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^<>"/]*/' "${dirs[@]}" || [ $? -eq 1 ]; } |
LC_ALL=C sort -t: -k1,1 -k2,2n |
awk -v known="$(printf '%s ' "${dirs[@]}")" '
  # The layer of a path: its top folder, or the render device for Render/Device/.
  function layer(path,    d) {
    if (path ~ /^Render\/Device\//) return 5
    d = path; sub(/\/.*/, "", d)
    if (d == "Platform") return 0; if (d == "Core") return 1; if (d == "Resource") return 2
    if (d == "Script") return 3; if (d == "GameApp") return 4
    if (d == "ScriptAPI" || d == "Launcher" || d == "Types" || d == "Game") return 7
    return 6
  }
  # A folder of Render/ by its two names, any other by its top one.
  function name(path,    p) {
    if (path ~ /^Render\/[^\/]+\//) { split(path, p, "/"); return p[1] "/" p[2] }
    return substr(path, 1, index(path, "/") - 1)
  }
  # A path relative to the top folder without "." and ".." parts; "" when it leaves the tree or
  # when ".." follows a folder that does not exist.
  function resolve(path,    part, n, i, j, kept, m, out) {
    n = split(path, part, "/"); m = 0
    for (i = 1; i <= n; i++) {
      if (part[i] == "" || part[i] == ".") continue
      if (part[i] == "..") {
        if (m == 0) return ""
        out = kept[1]; for (j = 2; j <= m; j++) out = out "/" kept[j]
        if (!(out in isfolder)) return ""
        m--
      } else kept[++m] = part[i]
    }
    if (m == 0) return ""
    out = kept[1]; for (j = 2; j <= m; j++) out = out "/" kept[j]
    return out
  }
  BEGIN {
    n = split(known, k, " ")
    for (i = 1; i <= n; i++) isdir[k[i]] = 1
    # The folders of the tree and every file under them, for ".." and the search beside a file.
    while ((cmd = "find " known " -type d") | getline f) isfolder[f] = 1
    close(cmd)
    while ((cmd = "find " known " -type f") | getline f) isfile[f] = 1
    close(cmd)
  }
  {
    split($0, at, ":"); file = at[1]; line = at[2]
    text = substr($0, length(file) + length(line) + 3)
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
    quoted = substr(text, 1, 1) == "\""
    inc = substr(text, 2); sub(/[">].*/, "", inc)
    path = ""
    if (quoted) {
      here = file; sub(/\/[^\/]*$/, "", here)
      path = resolve(here "/" inc)
      if (!(path in isfile)) path = ""
    }
    if (path == "") path = resolve(inc)
    if (path == "") next
    top = path; sub(/\/.*/, "", top)
    if (!(top in isdir)) next
    if (layer(path) <= layer(file)) next
    if (layer(path) == 7)
      printf "%s:%s: %s includes %s, which sits on the engine tier (ScriptAPI, Launcher, Types and Game are on top of every library)\n", file, line, name(file), name(path)
    else
      printf "%s:%s: %s includes %s, which sits above it\n", file, line, name(file), name(path)
    bad = 1
  }
  END { exit bad }' >&2
