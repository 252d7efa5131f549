#!/usr/bin/env bash
# Fails when a source comment is a bare step number ("// 3.", "// 2-5.", "// 4. and 5."): a
# number alone says nothing to a reader of the code; the comment says what the step does, or
# goes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
dirs=()
for dir in */; do
  dir="${dir%/}"
  case "$dir" in build|docs) continue ;; esac
  dirs+=("$dir")
done
if grep -rnE --include='*.h' --include='*.cpp' --include='*.inc' \
     '//[[:space:]]*[0-9]+([-,][[:space:]]*[0-9]+)*\.(([[:space:]]+(and|to)[[:space:]]+[0-9]+\.)|:)?[[:space:]]*$' \
     "${dirs[@]}" >&2; then
  echo "bare step-number comments above: write what the step does, or remove the number" >&2
  exit 1
fi
