// Differential test: runs every corpus script through our script-host and through the stock
// lua5.1 (a test oracle only) and compares their standard output line by line and their exit
// codes. The only lines allowed to differ are listed below, each with the reason; a listed
// difference that no longer occurs fails too, so the list stays exact.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tests only read this path: when it is not executable the whole comparison is skipped, not
// failed.
const char* const kStockLua = "/usr/bin/lua5.1";

struct KnownDifference {
    // File name with its extension, as in the test parameter; an entry applies to that one script.
    const char* script;
    // Compared with the whole line, so padding and tabs count. No line number is kept: an entry
    // covers each line of its script that shows the same pair of texts.
    const char* stock;  // the line stock lua5.1 prints
    const char* ours;   // the line our interpreter prints
    // For the reader only; the comparison does not look at it.
    const char* reason;
};

// Every difference is a consequence of the 32-bit float numbers, of a runtime behaviour this
// engine reproduces from the Windows C runtime, or of a library rule of this interpreter's own.
const KnownDifference kKnownDifferences[] = {
    {"floats.lua", "0.1", "0.10000000149012", "0.1 rounds to the float 0x3DCCCCCD; %.14g shows the widened value"},
    {"floats.lua", "0.33333333333333", "0.33333334326744", "1/3 is a float quotient"},
    {"floats.lua", "16777217", "16777216", "integers above 2^24 lose their low bit in a float"},
    {"floats.lua", "1e+20", "1.0000000200409e+020", "float 1e20 is inexact, and the Windows runtime prints three exponent digits"},
    {"floats.lua", "3.1415926535898", "3.1415927410126", "math.pi is the float nearest to pi (0x40490FDB)"},
    {"floats.lua", "0.3", "0.30000001192093", "float sum of two rounded floats"},
    {"floats.lua", "0.1000000000", "0.1000000015", "%.10f prints the float widened to double"},
    {"floats.lua", "1.000000e+20", "1.000000e+020", "three-digit exponents of the Windows runtime"},
    {"floats.lua", "1e-05", "1e-005", "three-digit exponents of the Windows runtime"},
    {"floats.lua", "123456789", "123456792", "nearest float to 123456789"},
    {"floats.lua", "11", "10", "for i=0,1,0.1 accumulates float steps and ends at 1.0000001 > 1"},
    {"floats.lua", "1.4142135623731", "1.4142135381699", "sqrt rounded to float"},
    {"floats.lua", "false", "true", "100000001 is not representable: it equals 100000000 as a float"},
    {"floats.lua", "64", "0", "os.time values near 1.3e9 are floats, multiples of 128 seconds"},
    {"floats.lua", "1e+300", "1.#INF", "1e300 overflows a float; the Windows runtime prints infinity as 1.#INF"},
    {"floats.lua", "3000000000", "-2147483648", "%d truncates to 32 bits: 3e9 has no 32-bit value (integer indefinite)"},
    {"floats.lua", "85", "1", "math.random uses the Windows runtime generator: seed 1 gives 41 first, and 41/32767*100 floors to 0"},
    {"strings_more.lua", "2|    0.1250|1.02e+03  |", "2|    0.1250|1.02e+003 |",
     "three-digit exponents of the Windows runtime (the padding shrinks by the extra digit)"},
    {"strings_more.lua", "1e+15\ttrue\t1\t2\t-2", "9.999999869911e+014\ttrue\t1\t2\t-2",
     "1e15 is not a float: the nearest is 999999986991104"},
    {"format.lua", "1.234500e+04", "1.234500e+004", "three-digit exponents of the Windows runtime"},
    {"debug_info.lua", "levels before the gap: 11\tafter: 10", "levels before the gap: 12\tafter: 10",
     "debug.traceback shows the first 12 levels before the gap; stock Lua 5.1 shows 11 when it starts at level 1"},
    {"format.lua", "false\tbad argument #2 to '?' (no value)",
     "false\tbad argument #2 to '?' (number expected, got no value)",
     "a missing format argument gets the conversion's own type error"},
};

// Binary mode keeps the bytes as the program wrote them. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The line ends are dropped and a final newline adds no empty line: "a\nb\n" and "a\nb" both give
// two lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs `program script` in `dir` with stdout captured to a file; stderr goes to a file too.
RunResult RunProgram(const std::string& program, const fs::path& script, const fs::path& outFile, const fs::path& errFile) {
    RunResult r;
    // The streams are redirected in the child alone, so the test's own output stays where it was;
    // the program started by execl inherits the redirected ones.
    pid_t pid = fork();
    if (pid == 0) {
        FILE* o = std::freopen(outFile.c_str(), "w", stdout);
        FILE* e = std::freopen(errFile.c_str(), "w", stderr);
        // _exit leaves without running exit handlers or flushing buffers copied from the test
        // process, which would otherwise print its pending output twice.
        if (o == nullptr || e == nullptr)
            _exit(126);
        setenv("TZ", "UTC", 1);  // dates and times must not depend on the machine's zone
        std::string scriptArg = script.string();
        execl(program.c_str(), program.c_str(), scriptArg.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, since on success it does not return.
        _exit(127);
    }
    int status = 0;
    // Waiting for the end first means the output file is complete when it is read below.
    waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as shells report it: signal 11 gives 139.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(outFile);
    return r;
}

fs::path HostPath() {
    return fs::path(ENGINE_BINARY_DIR) / "tools" / "script-host";
}

// Directory order is unspecified, so the paths are sorted to keep the test order the same from run
// to run.
std::vector<fs::path> CorpusScripts() {
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(fs::path(ENGINE_SOURCE_DIR) / "tests/Script/Lua/differential/corpus"))
        if (entry.path().extension() == ".lua")
            scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

// The parameter is a bare corpus file name such as "floats.lua"; the test builds the full path
// from it.
class LibDifferential : public ::testing::TestWithParam<std::string> {};

TEST_P(LibDifferential, OutputMatchesStockLuaExceptListedFloatDifferences) {
    if (access(kStockLua, X_OK) != 0)
        GTEST_SKIP() << "stock lua5.1 is not installed; the differential test needs it as an oracle";
    const fs::path host = HostPath();
    // Unlike the missing oracle above, a missing host fails the test, because it is part of this
    // build.
    ASSERT_EQ(access(host.c_str(), X_OK), 0) << "build the script host first: ninja script-host (" << host << ")";

    const std::string name = GetParam();
    const fs::path script = fs::path(ENGINE_SOURCE_DIR) / "tests/Script/Lua/differential/corpus" / name;
    // The process id keeps test processes running side by side out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("lua-differential-" + std::to_string(getpid()));
    fs::create_directories(work);
    RunResult stock = RunProgram(kStockLua, script, work / (name + ".stock.out"), work / (name + ".stock.err"));
    RunResult ours = RunProgram(host.string(), script, work / (name + ".ours.out"), work / (name + ".ours.err"));

    // The codes only have to agree: a script that ends with the same error code in both programs
    // passes this check.
    EXPECT_EQ(ours.exitCode, stock.exitCode) << "stderr: " << ReadFile(work / (name + ".ours.err"));
    std::vector<std::string> a = SplitLines(stock.out);
    std::vector<std::string> b = SplitLines(ours.out);
    // An expectation, not an assertion, so the lines both outputs have are still compared below
    // and show where they part.
    EXPECT_EQ(a.size(), b.size()) << "stock:\n" << stock.out << "\nours:\n" << ours.out << "\nstderr: " << ReadFile(work / (name + ".ours.err"));

    // One flag per table entry, those of other scripts included; the final loop picks out the
    // entries of this script.
    std::vector<bool> used(std::size(kKnownDifferences), false);
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
        if (a[i] == b[i])
            continue;
        bool listed = false;
        // The search goes on after a match, so every entry with the same pair is marked. In
        // floats.lua, stock "11" against our "10" marks the loop-count entry.
        for (size_t k = 0; k < std::size(kKnownDifferences); k++) {
            const KnownDifference& d = kKnownDifferences[k];
            if (name == d.script && a[i] == d.stock && b[i] == d.ours) {
                listed = true;
                used[k] = true;
            }
        }
        EXPECT_TRUE(listed) << name << " line " << (i + 1) << " differs\n  stock: " << a[i] << "\n  ours:  " << b[i];
    }
    for (size_t k = 0; k < std::size(kKnownDifferences); k++) {
        const KnownDifference& d = kKnownDifferences[k];
        // Equal lines are passed over above, so an entry with two equal texts could not be marked;
        // it is left out here.
        if (name == d.script && std::string(d.stock) != d.ours) {
            EXPECT_TRUE(used[k]) << "listed difference no longer occurs in " << name << ": " << d.stock << " / " << d.ours;
        }
    }
    // With an error code remove_all reports a failure there instead of throwing, so leftover files
    // do not fail the test.
    std::error_code ec;
    fs::remove_all(work, ec);
}

std::vector<std::string> CorpusNames() {
    std::vector<std::string> names;
    for (const fs::path& p : CorpusScripts())
        names.push_back(p.filename().string());
    return names;
}

std::string ParamName(const ::testing::TestParamInfo<std::string>& info) {
    // Cuts the four characters of ".lua", which CorpusScripts guarantees. Googletest wants unique
    // names of letters, digits and underscores: "a-b.lua" becomes "a_b", so a second script
    // "a_b.lua" would clash with it.
    std::string n = info.param.substr(0, info.param.size() - 4);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// The list is read from the directory when the tests are registered, so a new .lua file there
// becomes a test of its own without a change here.
INSTANTIATE_TEST_SUITE_P(Corpus, LibDifferential, ::testing::ValuesIn(CorpusNames()), ParamName);

} // namespace
