#!/usr/bin/env bash
# Fails when a library includes a header of a library above it. Layers, lowest first:
# Platform, Core, Resource, Script, GameApp, then every other top-level source folder (the
# subsystems above the application). A subsystem folder may include any of the five below it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
layer() {
  case "$1" in
    Platform) echo 0 ;; Core) echo 1 ;; Resource) echo 2 ;; Script) echo 3 ;; GameApp) echo 4 ;;
    *) echo 5 ;;
  esac
}
status=0
for dir in */; do
  dir="${dir%/}"
  case "$dir" in build|tests|bench|fuzz|tools|cmake|demo|docs) continue ;; esac
  own=$(layer "$dir")
  while IFS=: read -r file line include; do
    target="${include#*\"}"
    target="${target%%/*}"
    [ -d "$target" ] || continue
    theirs=$(layer "$target")
    if [ "$theirs" -gt "$own" ]; then
      echo "$file:$line: $dir includes $target, which sits above it" >&2
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.inc' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
exit $status
