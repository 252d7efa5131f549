# The test trees, configured in one place for tools/test.sh, tools/fuzz-all.sh and developers
# (sourced; defines functions only). Each function takes the repository root and the build folder.
#
# CI's tree: clang 14 with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# in every unit, so that one build of the libraries serves the unit tests, the fuzz targets (which
# alone link libFuzzer) and the benchmarks (compiled and linked only, without optimisation or
# instrumentation of their own). Building the libraries once instead of once per compiler saves a
# whole library build. -O1 optimises what does not get in the way of the sanitizers' reports;
# -gline-tables-only keeps the line tables that make every sanitizer stack trace name its file and
# line, without the variable and type information that only a debugger reads. The test files' own
# code is compiled with -O0: most of a test file's compile time is the code generator working
# through GoogleTest's expanded assertions, and the tests spend their time in the libraries.
configure_ci_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
    -DENGINE_SANITIZE=ON -DENGINE_FUZZ=ON -DENGINE_TEST_COMPILE_OPTIONS=-O0 >/dev/null
}

# A developer's sanitized tree with g++ (the unit tests, the engine and its tools): the same
# sanitizers, gcc's warnings. -Og costs half the compile time of -O1; -g1 is gcc's line tables.
configure_asan_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-Og -g1" -DCMAKE_CXX_FLAGS="-Og -g1" \
    -DENGINE_SANITIZE=ON -DENGINE_BENCH=OFF -DENGINE_TEST_COMPILE_OPTIONS=-O0 >/dev/null
}

# A fuzz tree alone: clang 14 with libFuzzer and AddressSanitizer, without debug information (a
# finding is kept as its input, to be replayed in a tree built for debugging), and the benchmarks.
configure_fuzz_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g0" -DCMAKE_CXX_FLAGS="-O1 -g0" \
    -DENGINE_FUZZ=ON >/dev/null
}

# The warnings tree (tools/check-warnings.sh): g++ 12 in Release, the whole tree (the engine, its
# tools, the unit tests and the benchmarks) with the build's own warnings and nothing else.
configure_warnings_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 -DCMAKE_BUILD_TYPE=Release \
    -DENGINE_TESTS=ON -DENGINE_BENCH=ON >/dev/null
}
