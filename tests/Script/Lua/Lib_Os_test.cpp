// OS library: dates in UTC, os.time rounding to floats, missing date fields, invalid date
// conversions, and the file-system helpers' failure triples.
#include "Lib_Support.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The tests pair small Lua chunks with the exact text that Run must return for them. The chunks of
// one test run in order in the one state its fixture opened, so a global set by an early case
// would reach the later ones; the chunks here keep to locals.
class LibOs : public LibTest {};

TEST_F(LibOs, DatesAndTimes) {
    // os.time shows the float spacing: present-day times lie above 2^30, where neighbouring floats
    // are 128 apart, so the remainder by 128 is 0. For '%X', 3723 is 1 * 3600 + 2 * 60 + 3, hence
    // 01:02:03.
    const ScriptCase cases[] = {
        {"local t = os.date('!*t', 0) return t.year, t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst",
         "1970|1|1|0|0|0|5|1|false"},
        {"return os.date('!%Y-%m-%d %H:%M:%S', 86400)", "1970-01-02 00:00:00"},
        {"return os.date('!%c', 0)", "01/01/70 00:00:00"},
        {"return os.date('!%x|%X', 3723)", "01/01/70|01:02:03"},
        {"return os.date('!100%%')", "100%"},
        {"return os.date('!abc%', 0)", "abc%"},  // a '%' at the very end is copied
        {"return os.time({year = 2011, month = 5, day = 21}) % 128, os.time() % 128", "0|0"},
        {"return pcall(os.time, {year = 2011, month = 5})", "false|field 'day' missing in date table"},
        {"return os.time({year = '2000', month = '1', day = '1', hour = 0}) == os.time({year = 2000, month = 1, day = 1, hour = 0})",
         "true"},
        {"return os.date('!*t', 1e30)", "nil"},
        {"return os.difftime(10, 4), os.difftime(5)", "6|5"},
        {"return type(os.clock())", "number"},
    };
    // Local dates must not depend on the machine's zone; the old zone comes back afterwards.
    const char* oldZone = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate what getenv returned; from here on
    // oldZone is tested for null but not read.
    const std::string saved = oldZone ? oldZone : "";
    setenv("TZ", "UTC", 1);
    // setenv changes just the environment; tzset makes the C library take up the new zone.
    tzset();
    // A failing EXPECT does not leave the test, so the zone is restored below in that case too.
    EXPECT_SCRIPT_CASES(cases);
    // A variable that was unset is removed again, because an empty TZ is not the same as no TZ.
    if (oldZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LibOs, InvalidDateConversionsRaise) {
    // The message quotes the '%' and the one character after it, so '%#c' is reported as '%#'. The
    // zero byte is written as a Lua escape, since a real one would end the C string.
    const ScriptCase cases[] = {
        {"return os.date('%Q')", "error: test:1: bad argument #1 to 'date' (invalid conversion specifier '%Q')"},
        {"return os.date('%E')", "error: test:1: bad argument #1 to 'date' (invalid conversion specifier '%E')"},
        {"return os.date('%#c')", "error: test:1: bad argument #1 to 'date' (invalid conversion specifier '%#')"},
        {"local ok, e = pcall(os.date, 'x%\\0y') return ok, e:find('invalid conversion specifier', 1, true) ~= nil",
         "false|true"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibOs, FileHelpersReturnFailureTriples) {
    // A failure gives nil, a message that starts with the path, and the error number, 2 for a
    // missing file; rename names its source path. The shell's 'exit 3' must arrive as 3, not as a
    // raw wait status.
    const ScriptCase cases[] = {
        {"return os.remove('/nonexistent/dir/x')", "nil|/nonexistent/dir/x: No such file or directory|2"},
        {"return os.rename('/nonexistent/a', '/nonexistent/b')", "nil|/nonexistent/a: No such file or directory|2"},
        {"local n = os.tmpname() local f = io.open(n, 'w') f:write('x') f:close() return os.remove(n), io.open(n) == nil",
         "true|true"},
        {"return os.getenv('SURELY_UNSET_VARIABLE_42')", "nil"},
        {"return os.execute('exit 3'), os.execute() ~= 0", "3|true"},
        {"return os.setlocale(), os.setlocale('C', 'numeric')", "C|C"},
        {"return pcall(os.setlocale, 'C', 'weather')", "false|bad argument #2 to '?' (invalid option 'weather')"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

} // namespace
