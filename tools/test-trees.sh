# The two test trees, configured in one place for tools/test.sh and tools/fuzz-all.sh (sourced;
# defines functions only). Each function takes the repository root and the build folder.
#
# The sanitized tree: g++ with AddressSanitizer and UndefinedBehaviorSanitizer. -Og optimises
# what does not get in the way of the sanitizers' reports (and costs half the compile time of
# -O1); -g1 keeps the line tables that make every sanitizer stack trace name its file and line,
# without the variable and type information that only a debugger reads. The test files' own code
# is compiled with -O0: most of a test file's compile time is the code generator working through
# GoogleTest's expanded assertions, which -O0 does in about two thirds of the time, and the tests
# spend their time in the libraries, which stay at -Og. The benchmarks are built
# in the fuzz tree instead (they run only in an optimised tree; CI checks that they build).
configure_asan_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-Og -g1" -DCMAKE_CXX_FLAGS="-Og -g1" \
    -DENGINE_SANITIZE=ON -DENGINE_BENCH=OFF -DENGINE_TEST_COMPILE_OPTIONS=-O0 >/dev/null
}

# The fuzz tree: clang 14 with libFuzzer and AddressSanitizer, without debug information (a
# finding is kept as its input, to be replayed in a tree built for debugging); and the benchmarks,
# compiled and linked without optimisation, never run.
configure_fuzz_tree() {
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g0" -DCMAKE_CXX_FLAGS="-O1 -g0" \
    -DENGINE_FUZZ=ON >/dev/null
}
