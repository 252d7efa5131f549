// Debug library: getinfo of levels and functions, locals and upvalues, hooks and their masks,
// metatables for all values of a type, and tracebacks with the 12 + 10 level cut.
#include "Lib_Support.h"

#include <string>

namespace {

// Runs short Lua chunks and compares the text of their results, joined by '|', with what is
// expected. Library behaviour is listed as tables of chunks for EXPECT_SCRIPT_CASES, while the
// traceback test calls Run directly because it has to search and count the lines of long texts.
// Chunks that expect an error call through pcall, which turns it into 'false|message'; the message
// then names the function '?', as a function entered from pcall has no name at its call.
class LibDebug : public LibTest {};

// A call that is not last in a return list is cut to one value, so getlocal(1, 1) adds just 'a'
// while getlocal(1, 2) adds 'b' and 'two'. A level that does not exist gives nil from getinfo but
// an error from getlocal. select('#') tells no result at all from a single nil.
TEST_F(LibDebug, GetinfoAndLocals) {
    const ScriptCase cases[] = {
        {"return debug.getinfo(print).what, debug.getinfo(print).short_src", "C|[C]"},
        {"return debug.getinfo(1000)", "nil"},
        {"local i = debug.getinfo(1, 'Sl') return i.what, i.currentline, i.short_src", "main|1|test"},
        {"local function f() return debug.getinfo(1, 'n') end local i = f() return i.name, i.namewhat", "f|local"},
        {"return pcall(debug.getinfo, {})", "false|bad argument #1 to '?' (function or level expected)"},
        {"return pcall(debug.getinfo, 1, 'z')", "false|bad argument #2 to '?' (invalid option)"},
        {"local f = function() end return debug.getinfo(f, 'f').func == f", "true"},
        {"local function f() end local lines = debug.getinfo(f, 'L').activelines return type(lines)", "table"},
        {"local a, b = 1, 'two' return debug.getlocal(1, 1), debug.getlocal(1, 2)", "a|b|two"},
        {"local a = 1 debug.setlocal(1, 1, 42) return a", "42"},
        {"return pcall(debug.getlocal, 50, 1)", "false|bad argument #1 to '?' (level out of range)"},
        {"local up = 5 local function f() return up end return debug.getupvalue(f, 1)", "up|5"},
        {"local up = 5 local function f() return up end debug.setupvalue(f, 1, 9) return f()", "9"},
        {"return select('#', debug.getupvalue(print, 1))", "0"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibDebug, HooksAndMetatables) {
    const ScriptCase cases[] = {
        {"return debug.gethook()", "nil||0"},
        {"local n = 0 debug.sethook(function() n = n + 1 end, '', 1) local x = 1 + 2 debug.sethook() return n > 0",
         "true"},
        {"local function h() end debug.sethook(h, 'crl', 5) local f, m, c = debug.gethook() debug.sethook() "
         "return f == h, m, c",
         "true|crl|5"},
        {"local lines = {} debug.sethook(function(e, l) lines[#lines + 1] = e .. l end, 'l')\nlocal a = 1\n"
         "debug.sethook() return lines[1], lines[2]",
         "line2|line3"},
        {"debug.setmetatable(1, {__index = {twice = function(n) return n * 2 end}}) local r = (21):twice() "
         "debug.setmetatable(1, nil) return r",
         "42"},
        {"return pcall(debug.setmetatable, 1, 2)", "false|bad argument #2 to '?' (nil or table expected)"},
        {"local t = setmetatable({}, {__metatable = 'hidden'}) return type(debug.getmetatable(t))", "table"},
        {"return type(debug.getregistry())", "table"},
        {"local f = function() end debug.setfenv(f, {x = 1}) return debug.getfenv(f).x", "1"},
        {"return pcall(debug.setfenv, 1, {})", "false|'setfenv' cannot change environment of given object"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibDebug, TracebackCutsLongStacks) {
    EXPECT_EQ(Run("return debug.traceback('msg')"), "msg\nstack traceback:\n\ttest:1: in main chunk");
    // A message that is not a string comes back untouched, with no traceback added.
    EXPECT_EQ(Run("local t = {} return debug.traceback(t) == t"), "true");
    // 30 nested calls: the first 12 levels are shown (here levels 1 to 12, as traceback skips
    // itself), then the gap, then the last 10; stock Lua 5.1 shows only 11 before the gap
    std::string tb = Run("local function down(n) if n == 0 then return debug.traceback() end return (down(n - 1)) end "
                         "return down(30)");
    // Counts the lines that start with a tab, so the '...' line of a gap counts as one too and the
    // header does not.
    auto countLevels = [](const std::string& text) {
        size_t levels = 0;
        for (size_t at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at + 1))
            levels++;
        return levels;
    };
    // The parentheses around down(n - 1) keep it from being a tail call, so down(30) leaves 31
    // frames; the chunk's own tail call adds one level. Of these 32 levels 22 are shown, plus the
    // gap line: 23.
    EXPECT_EQ(countLevels(tb), 12u + 1u + 10u) << tb;
    EXPECT_NE(tb.find("\n\t...\n"), std::string::npos) << tb;
    EXPECT_EQ(tb.find("stack traceback:\n\ttest:1: in function 'down'"), 0u) << tb;
    // another thread's traceback starts at level 0: 12 levels before the gap
    std::string co = Run("local function down(n) if n == 0 then coroutine.yield() end return (down(n - 1)) end "
                         "local co = coroutine.create(down) coroutine.resume(co, 30) return debug.traceback(co)");
    // Again 32 levels: yield at level 0 and 31 calls of down, with no tail call beneath them.
    EXPECT_EQ(countLevels(co), 12u + 1u + 10u) << co;
    // a short stack is shown whole
    std::string shortTb = Run("local function down(n) if n == 0 then return debug.traceback() end return (down(n - 1)) end "
                              "return down(15)");
    // A cut needs more than 12 + 10 levels, and down(15) stays below that.
    EXPECT_EQ(shortTb.find("..."), std::string::npos) << shortTb;
    EXPECT_EQ(countLevels(shortTb), 17u) << shortTb;  // 16 calls of down and the tail call
    // a thread's traceback starts at its level 0
    EXPECT_EQ(Run("local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
                  "return debug.traceback(co)"),
              "stack traceback:\n\t[C]: in function 'yield'\n\ttest:1: in function <test:1>");
}

} // namespace
