// IO library on temporary files: handles and their types, the standard files that refuse to
// close, read formats (numbers, lines, counts, the rest), write of float numbers, lines
// iterators, seek, closed-file errors and bad modes and formats.
#include "Lib_Support.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Checks the io functions against one real temporary file that is made afresh for each test and
// removed after it. Scripts reach the file through the global 'path', while WriteFile and ReadFile
// reach it from C++ through mPath, so one side can prepare or check what the other reads or
// writes. A script has to close its handle before ReadFile looks, since buffered text may not be
// in the file yet.
class LibIo : public LibTest {
protected:
    // The base set-up comes first because the path is stored in L. mkstemp fills in the X's in
    // place, so the name must be a writable array, and it also creates and opens the file; that
    // descriptor is closed at once as just the name is needed.
    void SetUp() override {
        LibTest::SetUp();
        char name[] = "/tmp/lua_io_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_NE(fd, -1);
        close(fd);
        mPath = name;
        lua_pushstring(L, mPath.c_str());
        lua_setglobal(L, "path");
    }
    void TearDown() override {
        std::remove(mPath.c_str());
        LibTest::TearDown();
    }
    // Replaces the whole content. The stream closes when the method returns, so a script run
    // afterwards sees all of the text.
    void WriteFile(const std::string& text) {
        std::ofstream out(mPath, std::ios::binary);
        out << text;
    }
    std::string ReadFile() {
        std::ifstream in(mPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string mPath;
};

// The text of an open handle varies, so only its start is matched. Closing a standard file answers
// nil and a message instead of raising an error.
TEST_F(LibIo, TypesAndStandardFiles) {
    const ScriptCase cases[] = {
        {"return io.type(io.stdout), io.type(42), io.type({})", "file|nil|nil"},
        {"return io.stdout:close()", "nil|cannot close standard file"},
        {"local f = io.open(path, 'w') f:close() return io.type(f), tostring(f)", "closed file|file (closed)"},
        {"return (tostring(io.stdout):match('^file %(') ~= nil)", "true"},
        {"return io.output() == io.stdout, io.input() == io.stdin", "true|true"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

// write answers true, not the file, so calls on its result cannot be chained. Numbers are floats
// printed with 14 significant digits, which shows 0.1 as 0.10000000149012, and exponents have
// three digits.
TEST_F(LibIo, WriteUsesFloatFormatting) {
    EXPECT_EQ(Run("local f = io.open(path, 'w') local r = f:write(0.1, ' ', 1, 2, ' ', 1e20, ' ', 'x') f:close() return r == f"),
              "false");
    EXPECT_EQ(ReadFile(), "0.10000000149012 12 1.0000000200409e+020 x");
    EXPECT_EQ(Run("local f = io.open(path, 'w') return f:write('a'), f:close()"), "true|true");
}

// The text is 40 bytes long, and 'abc' starts at offset 5, after '3.25' and its newline. At the
// end of the file '*a' gives an empty string, but '*l' and a count of 0 give nil; before the end,
// 0 gives an empty string. '*n' reads '0x10' as 0, so hexadecimal is not taken. The last line
// counts although no newline ends it.
TEST_F(LibIo, ReadFormats) {
    WriteFile("3.25\nabc\nline two\n12345678\n0x10 inf\nlast");
    const ScriptCase cases[] = {
        {"local f = io.open(path) local a = f:read('*n') local b = f:read('*n') f:close() return a, b", "3.25|nil"},
        {"local f = io.open(path) f:read('*l') local l1 = f:read() local l2 = f:read('*l') f:close() return l1, l2",
         "abc|line two"},
        {"local f = io.open(path) f:read('*l', '*l', '*l') local a, b = f:read(3, 0) f:close() return a, b", "123|"},
        {"local f = io.open(path) f:read('*l', '*l', '*l', '*l') local n = f:read('*n') f:close() return n", "0"},
        {"local f = io.open(path) local all = f:read('*a') local again = f:read('*a') local l = f:read('*l') "
         "local z = f:read(0) f:close() return #all, again == '', l, z",
         "40|true|nil|nil"},
        {"local f = io.open(path) local t = {} for l in f:lines() do t[#t + 1] = l end f:close() return #t, t[6]", "6|last"},
        {"local f = io.open(path) local ok, e = pcall(f.read, f, '*x') f:close() return ok, e",
         "false|bad argument #2 to '?' (invalid format)"},
        {"local f = io.open(path) local ok, e = pcall(f.read, f, {}) f:close() return ok, e",
         "false|bad argument #2 to '?' (invalid option)"},
        {"local f = io.open(path) local r = f:seek('set', 5) local s = f:read(3) local e = f:seek('end') f:close() return r, s, e",
         "5|abc|40"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

// Chunks that change the default input or output put the earlier one back, so later reads and
// writes do not meet a closed file. The order of the cases matters: the one that writes 'new1'
// empties the file, so it follows those that read 'a', 'b' and 'c'. io.lines raises an error for a
// file it cannot open, where io.open answers nil.
TEST_F(LibIo, LinesIteratorsAndDefaultFiles) {
    WriteFile("a\nb\nc\n");
    const ScriptCase cases[] = {
        {"local t = {} for l in io.lines(path) do t[#t + 1] = l end return table.concat(t)", "abc"},
        {"io.input(path) local r = io.read('*a') io.input():close() local ok, e = pcall(io.read) io.input(io.stdin) return #r, ok, e",
         "6|false|standard input file is closed"},
        {"local f = io.open(path) local it = f:lines() f:close() return pcall(it)", "false|file is already closed"},
        {"return pcall(io.lines, '/nonexistent/dir/f')",
         "false|bad argument #1 to '?' (/nonexistent/dir/f: No such file or directory)"},
        {"local old = io.output() io.output(path) io.write('new', 1) io.close() io.output(old) return io.open(path):read('*a')",
         "new1"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

// Using a closed handle raises an error, while a bad mode or a missing file makes io.open answer
// nil, a message and the error number.
TEST_F(LibIo, ClosedFilesAndBadModes) {
    const ScriptCase cases[] = {
        {"local f = io.open(path, 'w') f:close() return pcall(f.write, f, 'x')", "false|attempt to use a closed file"},
        {"local f = io.open(path, 'w') f:close() return pcall(f.close, f)", "false|attempt to use a closed file"},
        {"local f = io.open(path, 'w') f:close() return pcall(io.output, f)", "false|attempt to use a closed file"},
        {"return io.open(path, 'rw')", "nil|PATH: Invalid argument|22"},
        {"return io.open(path, 'z')", "nil|PATH: Invalid argument|22"},
        {"return io.open('/nonexistent/dir/f')", "nil|/nonexistent/dir/f: No such file or directory|2"},
        {"local f = io.open(path, 'w') return pcall(f.setvbuf, f, 'sometimes')",
         "false|bad argument #2 to '?' (invalid option 'sometimes')"},
        {"local f = io.open(path, 'w') return f:setvbuf('no'), f:setvbuf('full', 1024), f:close()", "true|true|true"},
    };
    // The temporary name differs from run to run, so the expected texts hold PATH in its place and
    // it is filled in here, before each comparison.
    for (const ScriptCase& c : cases) {
        std::string expected = c.expected;
        size_t at = expected.find("PATH");
        if (at != std::string::npos)
            expected.replace(at, 4, mPath);
        EXPECT_EQ(Run(c.code), expected) << "chunk: " << c.code;
    }
}

// The seek back to the start is needed before reading, as the write leaves the position behind
// 'data'. For popen the error message carries the command where io.open has the path.
TEST_F(LibIo, TmpfileAndPopen) {
    EXPECT_EQ(Run("local f = io.tmpfile() f:write('data') f:seek('set') local r = f:read('*a') f:close() return r"), "data");
    EXPECT_EQ(Run("local p = io.popen('echo piped') local r = p:read('*l') return r, p:close()"), "piped|true");
    EXPECT_EQ(Run("return io.popen('true', 'rw')"), "nil|true: Invalid argument|22");
}

} // namespace
