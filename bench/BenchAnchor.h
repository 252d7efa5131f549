// The anchor convention of the benchmarks: a benchmark that has a yardstick (the best tool for
// the same job, measured in the same run: zlib, malloc, a hand-written decoder, a hash map) names
// it in its label as "vs NAME", NAME being the anchor's full benchmark name as printed (with its
// arguments, e.g. "BM_MallocRing/192"). tools/bench.sh then prints each such figure beside its
// anchor with the ratio of their times (below 1: we are faster). Both must do the same work per
// iteration, so that their times compare directly.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

inline void SetAnchor(benchmark::State &state, const std::string &anchorName) { state.SetLabel("vs " + anchorName); }
