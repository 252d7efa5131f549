#!/usr/bin/env bash
# Fails when a source comment is a bare step number ("// 3.", "// 2-5.", "// 4. and 5.",
# "// 7:"): a number alone says nothing to a reader of the code; the comment says what the step
# does, or goes.
#
#     tools/check-comments.sh [ROOT]
#
# ROOT is the source tree to check (default: the repository this script is in).
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
shopt -s nullglob
dirs=()
for dir in */; do
  dir="${dir%/}"
  case "$dir" in build|docs) continue ;; esac
  dirs+=("$dir")
done
if [ "${#dirs[@]}" -eq 0 ]; then
  echo "check-comments: no source folders under $root" >&2
  exit 1
fi
status=0
grep -rnE --include='*.h' --include='*.cpp' --include='*.inc' \
     '//[[:space:]]*[0-9]+([-,][[:space:]]*[0-9]+)*(\.([[:space:]]+(and|to)[[:space:]]+[0-9]+\.)?|\.?:)[[:space:]]*$' \
     "${dirs[@]}" >&2 || status=$?
case "$status" in
  0) echo "bare step-number comments above: write what the step does, or remove the number" >&2
     exit 1 ;;
  1) exit 0 ;;
  *) echo "check-comments: grep could not read the sources under $root" >&2
     exit 1 ;;
esac
