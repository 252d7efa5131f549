// Base and coroutine libraries: conversions, varargs, protected calls, metatables, environments,
// loading chunks, the collector interface and coroutine status and errors.
#include "Lib_Support.h"

namespace {

// In the expected strings, results are joined with "|", an error that leaves the script reads
// "error: " plus the message, and one caught by pcall reads "false|" plus the message. Functions
// that pcall calls directly are named '?', because no Lua instruction made the call and there is
// no name to take from it.
class LibBase : public LibTest {};

TEST_F(LibBase, ToNumberAndToString) {
    // With a base, digits run up to z: 'zz' in base 36 is 35 * 36 + 35 = 1295, while '8' is no
    // digit in base 8 and gives nil. Spaces around the digits are allowed, an empty string is not
    // a number, and the base must lie between 2 and 36. Without a base, 'inf', 'nan' and
    // hexadecimal exponents are refused, though the C library's strtod would take them. 'ffffffff'
    // is 4294967295, which a float can only hold as 4294967296.
    const ScriptCase cases[] = {
        {"return tonumber('ff', 16), tonumber('8', 8), tonumber('1e1')", "255|nil|10"},
        {"return tonumber('  12  '), tonumber('12a'), tonumber('0x1A')", "12|nil|26"},
        {"return tonumber('zz', 36), tonumber(' 11 ', 2), tonumber('', 16)", "1295|3|nil"},
        {"return tonumber('ffffffff', 16)", "4294967296"},  // 32-bit strtoul, rounded to float
        {"return tonumber('inf'), tonumber('nan'), tonumber('0x1p4')", "nil|nil|nil"},
        {"return tonumber('1', 1)", "error: test:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"return tostring(0.1), tostring(1/3)", "0.10000000149012|0.33333334326744"},
        {"return tostring(16777217), tostring(1e20)", "16777216|1.0000000200409e+020"},
        {"return tostring(nil), tostring(true), tostring(false)", "nil|true|false"},
        // The caller's number stays a number; the text is the same string concatenation makes.
        {"local x = 42 local s = tostring(x) return type(x), type(s), s, s == x .. '', #tostring(-0.5), tostring(x) .. tostring(x)",
         "number|string|42|true|4|4242"},
        {"return tostring(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj"},
        {"return (tostring({}):match('^table: '))", "table: "},
        {"return type(1), type('s'), type(nil), type({}), type(print)", "number|string|nil|table|function"},
        {"return _VERSION", "Lua 5.1"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, SelectUnpackAndTraversal) {
    // select('#') counts nils too. A negative index counts from the end: -1 is the last value, but
    // -3 with a single value falls before the first and is an error, as is 0. unpack with the
    // range 1 to 0 gives nothing, and a range too large for the stack is refused with an error.
    // ipairs stops at the first nil, so the sum is 1 * 5 + 2 * 6 = 17 and the 8 is not reached.
    // rawget passes by __index.
    const ScriptCase cases[] = {
        {"return select('#', nil, nil)", "2"},
        {"return select(-1, 'a', 'b')", "b"},
        {"return select(2, 'a', 'b', 'c')", "b|c"},
        {"return select(0, 'a')", "error: test:1: bad argument #1 to 'select' (index out of range)"},
        {"return select(-3, 'a')", "error: test:1: bad argument #1 to 'select' (index out of range)"},
        {"return unpack({1, 2, 3})", "1|2|3"},
        {"return unpack({1, 2, 3}, 2, 3)", "2|3"},
        {"return select('#', unpack({}, 1, 0))", "0"},
        {"return unpack({}, 1, 1e7)", "error: test:1: too many results to unpack"},
        {"local n = 0 for _ in pairs({a = 1, b = 2, 3}) do n = n + 1 end return n", "3"},
        {"local s = 0 for i, v in ipairs({5, 6, nil, 8}) do s = s + i * v end return s", "17"},
        {"return next({})", "nil"},
        {"return rawequal('a', 'a'), rawequal({}, {})", "true|false"},
        {"local t = setmetatable({}, {__index = function() return 1 end}) return t.x, rawget(t, 'x')", "1|nil"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, ErrorsAndProtectedCalls) {
    // error puts the position of the function that called it in front of a string message. Called
    // straight from pcall the caller is a C function, which has no line, so 'm' stays bare; inside
    // a Lua function it becomes 'test:1: m'. The xpcall handler gets the message with the position
    // already added, hence 'h:test:1: x'. assert adds no position and, on success, returns all its
    // arguments. Comparing pcall's result with false keeps only its first value, so the error
    // table itself is not rendered.
    const ScriptCase cases[] = {
        {"return pcall(error, 'm')", "false|m"},
        {"return pcall(error, 'm', 0)", "false|m"},
        {"return pcall(function() error('m') end)", "false|test:1: m"},
        {"return pcall(function() error('m', 2) end)", "false|m"},  // level 2 is pcall, a C function
        {"return pcall(function() error({}) end) == false", "true"},
        {"return pcall(function() return 1, 2 end)", "true|1|2"},
        {"return xpcall(function() error('x') end, function(m) return 'h:' .. m end)", "false|h:test:1: x"},
        {"return pcall(assert, false)", "false|assertion failed!"},
        {"return pcall(assert, nil, 'why')", "false|why"},
        {"return assert(1, 2)", "1|2"},
        {"return pcall(pcall)", "false|bad argument #1 to '?' (value expected)"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, MetatablesAndEnvironments) {
    // A __metatable field does two things: getmetatable returns its value in place of the real
    // metatable, and setmetatable refuses to replace it. All strings share one metatable, whose
    // __index is the string library. setfenv gives a loaded function its own globals, so x is read
    // from {x = 7}; a C function such as print reports the global table but cannot be given
    // another. Level 50 lies beyond the depth of the call stack.
    const ScriptCase cases[] = {
        {"local t = setmetatable({}, {__metatable = 'no'}) return getmetatable(t)", "no"},
        {"local t = setmetatable({}, {__metatable = 'no'}) return pcall(setmetatable, t, {})",
         "false|cannot change a protected metatable"},
        {"return pcall(setmetatable, {}, 1)", "false|bad argument #2 to '?' (nil or table expected)"},
        {"return getmetatable('x').__index == string", "true"},
        {"return getfenv(1) == _G, getfenv(print) == _G", "true|true"},
        {"local f = loadstring('return x') setfenv(f, {x = 7}) return f()", "7"},
        {"return pcall(getfenv, -1)", "false|bad argument #1 to '?' (level must be non-negative)"},
        {"return pcall(setfenv, print, {})", "false|'setfenv' cannot change environment of given object"},
        {"return pcall(getfenv, 50)", "false|bad argument #1 to '?' (invalid level)"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, LoadingChunks) {
    // Without a name, the chunk is named after its own text, as in [string "x ="]; a name starting
    // with "=" is used as it stands. load calls its reader until it returns nil, here on the
    // fourth call, and joins the pieces: '4' and '2' become the single numeral 42, so a token may
    // cross pieces. Load failures, a reader returning a non-string included, come back as nil and
    // a message, whereas dofile raises them.
    const ScriptCase cases[] = {
        {"return loadstring('return 1 + 1')()", "2"},
        {"local f, e = loadstring('x =') return f, e", "nil|[string \"x =\"]:1: unexpected symbol near '<eof>'"},
        {"local f, e = loadstring('x =', '=name') return e", "name:1: unexpected symbol near '<eof>'"},
        {"local parts = {'return ', '4', '2'} local i = 0 "
         "return load(function() i = i + 1 return parts[i] end)()",
         "42"},
        {"return load(function() return {} end)", "nil|test:1: reader function must return a string"},
        {"local f, e = loadfile('/nonexistent/file.lua') return f, (e:match('^cannot open'))", "nil|cannot open"},
        {"return pcall(dofile, '/nonexistent/file.lua')", "false|cannot open /nonexistent/file.lua: No such file or directory"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, CollectorInterface) {
    // Memory use and the collector's progress vary between runs, so count and step are checked by
    // type and sign rather than by value. count is in kilobytes and may have a fraction; gcinfo
    // gives whole kilobytes, hence the floor.
    const ScriptCase cases[] = {
        {"return collectgarbage()", "0"},
        {"return collectgarbage('collect')", "0"},
        {"return type(collectgarbage('count')), collectgarbage('count') > 0", "number|true"},
        {"return type(collectgarbage('step'))", "boolean"},
        {"return pcall(collectgarbage, 'bogus')", "false|bad argument #1 to '?' (invalid option 'bogus')"},
        {"return gcinfo() == math.floor(collectgarbage('count'))", "true"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, NewProxy) {
    // The argument decides the metatable: none leaves the proxy without one, true makes a new one,
    // and an existing proxy shares its own with the new proxy. Other values, such as a table, are
    // refused.
    const ScriptCase cases[] = {
        {"return type(newproxy()), getmetatable(newproxy())", "userdata|nil"},
        {"local p = newproxy(true) return type(getmetatable(p))", "table"},
        {"local p = newproxy(true) local q = newproxy(p) return getmetatable(p) == getmetatable(q)", "true"},
        {"return pcall(newproxy, {})", "false|bad argument #1 to '?' (boolean or proxy expected)"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibBase, Coroutines) {
    // In the first case resume(co, 1) starts the body with a = 1 and yields 2; resume(co, 5) makes
    // yield return 5, so the body ends with 10 and the coroutine is dead. Each resume puts true or
    // false in front, which is why index 2 is read, and why the nested case shows two trues. There
    // a has resumed b and waits for it, so its status is normal. resume returns an error as a
    // value, while a wrapped function raises it. A yield inside an __index function fails, as it
    // would have to cross a C call.
    const ScriptCase cases[] = {
        {"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "local r1 = {coroutine.resume(co, 1)} local r2 = {coroutine.resume(co, 5)} "
         "return r1[2], r2[2], coroutine.status(co)",
         "2|10|dead"},
        {"local co = coroutine.create(function() end) return coroutine.status(co)", "suspended"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
         "false|cannot resume dead coroutine"},
        {"local co co = coroutine.create(function() return coroutine.status(co), coroutine.running() == co end) "
         "return coroutine.resume(co)",
         "true|running|true"},
        {"local a a = coroutine.create(function() local b = coroutine.create(function() return coroutine.status(a) end) "
         "return coroutine.resume(b) end) return coroutine.resume(a)",
         "true|true|normal"},
        {"return coroutine.running()", "nil"},
        {"return pcall(coroutine.create, print)", "false|bad argument #1 to '?' (Lua function expected)"},
        {"local co = coroutine.create(function() error('in co') end) return coroutine.resume(co)", "false|test:1: in co"},
        {"local w = coroutine.wrap(function() error('w') end) return pcall(w)", "false|test:1: w"},
        {"local g = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) return g(), g(), g()", "1|2|3"},
        {"return pcall(coroutine.resume, 1)", "false|bad argument #1 to '?' (coroutine expected)"},
        {"local co = coroutine.create(function() local t = setmetatable({}, {__index = function() coroutine.yield() end}) "
         "return t.x end) return coroutine.resume(co)",
         "false|attempt to yield across metamethod/C-call boundary"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

} // namespace

namespace {

// setmetatable on a table without a metatable is performed by the machine itself; every other
// form goes to the library function. Both must behave as the function does.
TEST_F(LibBase, SetmetatableBehavesAlikeOnEveryPath) {
    // Calls on a plain new table can take the machine's own path; a table that already has a
    // metatable, or a bad argument, needs the function. The result count matters as much as the
    // value: one result even in a tail call, so b is nil. The same failure is tried through pcall
    // directly and from a Lua function, where the message gains the position and the name
    // 'setmetatable' instead of '?'.
    const ScriptCase cases[] = {
        {"local mt = {} local t = {} local r = setmetatable(t, mt) return r == t, getmetatable(t) == mt", "true|true"},
        {"local t = setmetatable({}, {__index = {k = 'v'}}) return t.k", "v"},
        {"return select('#', setmetatable({}, {}))", "1"},
        {"local function f() return setmetatable({}, {}) end local a, b = f() return type(a), b", "table|nil"},
        {"local t = setmetatable({}, {__metatable = 'locked'}) return pcall(setmetatable, t, {})",
         "false|cannot change a protected metatable"},
        {"local t = setmetatable({}, {__metatable = 'locked'}) "
         "return pcall(function() return setmetatable(t, {}) end)",
         "false|test:1: cannot change a protected metatable"},
        {"return pcall(function() return setmetatable(1, {}) end)",
         "false|test:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"return pcall(function() return setmetatable({}, 1) end)",
         "false|test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"local t = setmetatable({}, {}) setmetatable(t, nil) return getmetatable(t)", "nil"},
        {"local a = {} local b = {} local t = setmetatable({}, a) setmetatable(t, b) return getmetatable(t) == b", "true"},
        {"local t = {} return setmetatable(t, {}, 'extra') == t", "true"},
    };
    // The cases run before the script below changes the collector's pause and step size, which
    // stay set for the state. That script overwrites 500 slots in turn, so the objects left hold v
    // = 19501 to 20000, and their sum is 500 * (19501 + 20000) / 2 = 9875250.
    EXPECT_SCRIPT_CASES(cases);
    // Objects made while the collector runs keep their metatables (the store's barrier).
    EXPECT_EQ(Run("collectgarbage('setpause', 100) collectgarbage('setstepmul', 1000) "
                  "local class = {__index = {get = function(self) return self.v end}} "
                  "local keep = {} for i = 1, 20000 do keep[i % 500 + 1] = setmetatable({v = i}, class) "
                  "if i % 97 == 0 then collectgarbage('step') end end "
                  "collectgarbage() local s = 0 for i = 1, 500 do s = s + keep[i]:get() end return s"),
              "9875250");
}

} // namespace

namespace {

// A generic for over pairs, next or ipairs on a table steps without calling the iterator; the
// loop must see exactly what the iterator functions give, in order, errors included.
TEST_F(LibBase, GenericForStepsLikeTheIteratorFunctions) {
    // The first case builds the same text by a loop over pairs and by explicit next calls. Loop
    // variables past the second must become nil, not keep old stack contents. Clearing the current
    // key during a traversal is allowed, and ipairs reads each element when it gets there, so
    // removing t[3] at i == 2 ends the loop after 2 steps. ipairs ignores __index, so the table
    // with only a metamethod gives 0 steps. In the last case ipairs({1, 2}) is cut to its first
    // result, the iterator, which then walks {7, 8} and gives 1728.
    const ScriptCase cases[] = {
        {"local t = {10, 20, 30, x = 1} local s = '' for k, v in pairs(t) do s = s .. tostring(k) .. '=' .. v .. ';' end "
         "local r = '' local k, v = next(t) while k do r = r .. tostring(k) .. '=' .. v .. ';' k, v = next(t, k) end "
         "return s == r, s",
         "true|1=10;2=20;3=30;x=1;"},
        {"local n = 0 for k in pairs({a = 1, b = 2}) do n = n + 1 end return n", "2"},
        {"local t = {1, 2} local s = '' for k, v, extra in pairs(t) do s = s .. k .. v .. tostring(extra) end return s",
         "11nil22nil"},
        {"local s = '' for k, v in next, {5, 6} do s = s .. k .. v end return s", "1526"},
        {"local s = '' for i, v in ipairs({1, 2, nil, 4}) do s = s .. i .. v end return s", "1122"},
        {"local s = '' for i in ipairs({'a', 'b'}) do s = s .. i end return s", "12"},
        {"local s = '' for i, v, extra in ipairs({'a'}) do s = s .. i .. v .. tostring(extra) end return s", "1anil"},
        {"local t = {a = 1, b = 2, c = 3} for k in pairs(t) do t[k] = nil end return next(t)", "nil"},
        {"local t = {1, 2, 3} local n = 0 for i, v in ipairs(t) do n = n + 1 if i == 2 then t[3] = nil end end return n", "2"},
        {"return pcall(function() for k in pairs({}) do end local t = {a = 1} for k in next, t, 'zz' do end end)",
         "false|invalid key to 'next'"},
        {"return pcall(function() for k in next, 5 do end end)", "false|test:1: bad argument #1 to '(for generator)' (table expected, got number)"},
        {"local t = setmetatable({}, {__index = function() return 'x' end}) local n = 0 for i in ipairs(t) do n = n + 1 end return n", "0"},
        {"local s = '' for i, v in ipairs({1, 2}), {7, 8}, 0 do s = s .. i .. v end return s", "1728"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

} // namespace
