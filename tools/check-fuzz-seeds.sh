#!/usr/bin/env bash
# Fails when the committed seed corpus (fuzz/corpus) is not what the fuzz-seeds tool makes of the
# committed sources: the tool runs over a scratch copy of the corpus, beside links to the rest of
# the source tree, and every file must come out as it went in. So a seed made from a source that
# changed since, a seed that depends on when or where the tool ran, and a regression input that the
# tool's clean-up removed all fail it.
#
#     tools/check-fuzz-seeds.sh FUZZ_SEEDS_BINARY [ROOT]
#
# ROOT is the source tree (default: the repository this script is in). After a change that moves
# seeds, `build/ci/tools/fuzz-seeds .` from the top folder rewrites them; commit the corpus.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: check-fuzz-seeds.sh FUZZ_SEEDS_BINARY [ROOT]" >&2
  exit 2
fi
tool="$1"
root="$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for entry in "$root"/*; do
  name="${entry##*/}"
  case "$name" in fuzz|build) continue ;; esac
  ln -s "$entry" "$scratch/$name"
done
mkdir "$scratch/fuzz"
cp -R "$root/fuzz/corpus" "$scratch/fuzz/corpus"
if ! "$tool" "$scratch" >"$scratch/tool.log" 2>&1; then
  cat "$scratch/tool.log" >&2
  echo "check-fuzz-seeds: the tool failed" >&2
  exit 1
fi
if ! (cd "$scratch" && diff -rq "$root/fuzz/corpus" fuzz/corpus) >"$scratch/diff.txt"; then
  sed -e "s|$root/fuzz/corpus|committed|g" -e "s| fuzz/corpus| made|g" "$scratch/diff.txt" >&2
  echo "check-fuzz-seeds: $(wc -l <"$scratch/diff.txt") seed files differ from what the tool makes" \
       "(run build/ci/tools/fuzz-seeds . and commit fuzz/corpus)" >&2
  exit 1
fi
echo "check-fuzz-seeds: $(find "$root/fuzz/corpus" -type f | wc -l) seed files, as the tool makes them"
