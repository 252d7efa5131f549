#!/usr/bin/env bash
# Stands in for the fuzz-seeds tool over ROOT (see README.md): one seed unchanged, one with the
# time of the run, one regression input removed.
set -euo pipefail
corpus="$1/fuzz/corpus/names"
printf 'alpha.txt\n' >"$corpus/name-0"
printf 'beta.txt %s\n' "$(date +%s%N)" >"$corpus/name-1"
rm -f "$corpus/regression-kept"
