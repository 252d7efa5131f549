// The virtual machine: the seven empty codes, hooks, loops, runtime error messages with variable
// names, metamethod rules (mixed-type "__eq", handler chains) and SETLIST with an extra word.
#include <vector>

#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaOpcodes.h"
#include "Script/Lua/LuaState.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

// Runs short Lua sources and compares their results, joined by bars, with expected text; failing
// sources run under pcall, so the error message is part of that text. One test works below the
// source level: it compiles a function, counts its instructions through a hook, rewrites the
// prototype in place and runs it again. That path shares one global counter, which has to be
// zeroed before each counted run, and the rewritten code has to be prepared again before the
// machine may run it. Another test calls the C API directly to check equality from outside a
// script.
class RuntimeMachine : public runtime_test::RuntimeTest {};

// Global because the hook is a plain C function with no user pointer to carry a counter. The test
// zeroes it before each counted run.
int gCountEvents = 0;
void CountHook(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) gCountEvents++;
}

// Inserts `op` (an empty code) after every instruction of a straight-line prototype.
void InterleaveEmptyCodes(lua_State* L, LuaPrototype* p, int op) {
    // The old length is kept here because sizecode changes below. Only straight-line code may be
    // passed in: jumps are relative, so inserted instructions would shift their targets.
    int n = p->sizecode;
    std::vector<LuaInstruction> code;
    std::vector<int> lines;
    for (int i = 0; i < n; i++) {
        code.push_back(p->code[i]);
        lines.push_back(p->lineinfo[i]);
        // Nothing follows the last instruction, so n instructions become 2n - 1; five, for
        // example, become nine.
        if (i + 1 < n) {
            // The operands are arbitrary nonzero values. An empty code has to ignore them, or the
            // computed result could change.
            code.push_back(LuaCreateABC(op, 7, 200, 300));
            // The inserted code takes the line of the instruction before it, which keeps lineinfo
            // parallel to code, one entry per instruction.
            lines.push_back(p->lineinfo[i]);
        }
    }
    // Both reallocations need the old sizes to account for the memory correctly, so the size
    // fields are updated only after them.
    p->code = LuaReallocVector<LuaInstruction>(L, p->code, p->sizecode, static_cast<int>(code.size()));
    p->lineinfo = LuaReallocVector<int>(L, p->lineinfo, p->sizelineinfo, static_cast<int>(lines.size()));
    p->sizecode = p->sizelineinfo = static_cast<int>(code.size());
    for (size_t i = 0; i < code.size(); i++) {
        p->code[i] = code[i];
        p->lineinfo[i] = lines[i];
    }
    LuaPrepareCode(L, p); // the machine runs the decoded form of the new code
}

// Each opcode gets a plain run and an interleaved run of the same function. The result must stay
// the same while the instruction count grows by exactly the empty codes executed.
TEST_F(RuntimeMachine, EmptyCodesDoNothingButCountForHooks) {
    const char* source = "local a = 1 local b = a + 2 local c = b * 3 return c";
    for (int op : {0, 8, 13, 15, 26, 35, 41, 50, 63}) {
        // Compiling again in each pass gives a fresh prototype, so empty codes from an earlier
        // pass do not pile up.
        ASSERT_EQ(luaL_loadstring(L, source), 0);
        // Count the instructions of the plain function first.
        lua_pushvalue(L, -1);
        gCountEvents = 0;
        // A count of 1 makes the hook fire for every instruction. It is removed right after the
        // call so that nothing else is counted.
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        lua_sethook(L, nullptr, 0, 0);
        // lua_pcall consumed the pushed copy and left one result. Dropping that result puts the
        // original function back on top, where the prototype is fetched from below.
        lua_pop(L, 1);
        int plain = gCountEvents;
        LuaPrototype* p = LuaAsScript((L->top - 1)->Closure())->p;
        InterleaveEmptyCodes(L, p, op);
        gCountEvents = 0;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << op;
        lua_sethook(L, nullptr, 0, 0);
        // The source computes a = 1, b = 1 + 2 = 3 and c = 3 * 3 = 9.
        EXPECT_EQ(lua_tointeger(L, -1), 9) << op;
        // The return ends the run, so an empty code placed after it is never reached. Four
        // executed instructions have three gaps between them and give 4 + 3 = 7 events, which is 2
        // * 4 - 1.
        EXPECT_EQ(gCountEvents, 2 * plain - 1) << op;
        lua_pop(L, 1);
    }
}

TEST_F(RuntimeMachine, NumericLoopsUseSinglePrecision) {
    // Adding 0.1 ten times in single precision gives slightly more than 1, so the loop from 0 to 1
    // makes ten passes; in double precision the sum stays just below 1 and an eleventh would run.
    // A zero step uses the descending test, limit <= index: 1 to 2 makes no pass, while 2 to 1
    // would never end without the break at 50.
    const ChunkCase cases[] = {
        {"local s = '' for i = 1, 3 do s = s .. i end return s", "123"},
        {"local n, last = 0 for i = 0, 1, 0.1 do n = n + 1 last = i end return n, last", "10|0.90000009536743"},
        {"local n = 0 for i = 1, 0 do n = n + 1 end return n", "0"},
        {"local n = 0 for i = 1, 2, 0 do n = n + 1 end return n", "0"},
        {"local n = 0 for i = 2, 1, 0 do n = n + 1 if n == 50 then break end end return n", "50"},
        {"local s = 0 for i = '1', '3' do s = s + i end return s", "6"},
        {"return pcall(function() for i = {}, 2 do end end)", "false|test:1: 'for' initial value must be a number"},
        {"return pcall(function() for i = 1, 'x' do end end)", "false|test:1: 'for' limit must be a number"},
        {"return pcall(function() for i = 1, 2, nil do end end)", "false|test:1: 'for' step must be a number"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeMachine, TypeErrorsNameTheirVariables) {
    // The name in a message comes from how the failing value was loaded: global, local, upvalue,
    // field or method. A temporary such as (1 + 1) has no name, so only its type appears. In the
    // 'nope' case indexing the string succeeds through the string metatable, and it is the call of
    // the nil result that fails.
    const ChunkCase cases[] = {
        {"return pcall(function() f() end)", "false|test:1: attempt to call global 'f' (a nil value)"},
        {"return pcall(function() local t t.x = 1 end)", "false|test:1: attempt to index local 't' (a nil value)"},
        {"return pcall(function() local t = {} t.x() end)", "false|test:1: attempt to call field 'x' (a nil value)"},
        {"return pcall(function() local t = {} t:m() end)", "false|test:1: attempt to call method 'm' (a nil value)"},
        {"return pcall(function() (nil)() end)", "false|test:1: attempt to call a nil value"},
        // a method call on a non-table names the variable that held it, like plain indexing
        {"return pcall(function() local a = {b = 1} a.b:c() end)", "false|test:1: attempt to index field 'b' (a number value)"},
        {"return pcall(function() local a = 1 a:c() end)", "false|test:1: attempt to index local 'a' (a number value)"},
        {"g = true return pcall(function() g:c() end)", "false|test:1: attempt to index global 'g' (a boolean value)"},
        {"local u = 1 return pcall(function() u:c() end)", "false|test:1: attempt to index upvalue 'u' (a number value)"},
        {"local a = {b = {}} return pcall(function() a.b.c:d() end)", "false|test:1: attempt to index field 'c' (a nil value)"},
        {"return pcall(function() ('x'):rep(2):nope() end)", "false|test:1: attempt to call method 'nope' (a nil value)"},
        {"return pcall(function() (1 + 1):c() end)", "false|test:1: attempt to index a number value"},
        {"local u return pcall(function() return u.x end)", "false|test:1: attempt to index upvalue 'u' (a nil value)"},
        {"return pcall(function() return 1 < 'x' end)", "false|test:1: attempt to compare number with string"},
        {"return pcall(function() return {} < {} end)", "false|test:1: attempt to compare two table values"},
        {"return pcall(function() return 'a' < coroutine.create(function() end) end)",
         "false|test:1: attempt to compare string with thread"},
        {"return pcall(function() local a = {} return a .. 'x' end)", "false|test:1: attempt to concatenate local 'a' (a table value)"},
        {"return pcall(function() local a = 'x' return a + 1 end)", "false|test:1: attempt to perform arithmetic on local 'a' (a string value)"},
        {"return pcall(function() return #nil end)", "false|test:1: attempt to get length of a nil value"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// Number constants are operands of arithmetic, comparisons, equality, loads and indexing on
// either side: strings convert, handlers see the constant's value, errors name the register.
TEST_F(RuntimeMachine, NumberConstantOperandsBehaveAsValues) {
    // When the handler returns its second operand, 7 - t yields the table itself, whose text ends
    // in an address that varies. In the "__eq" case t ~= 1 also calls the handler and negates its
    // answer, hence three calls and a final false.
    const ChunkCase cases[] = {
        {"local s = '10' return s + 1, 1 - s, s * 2, 3 / s, s % 3, 2 ^ s", "11|-9|20|0.30000001192093|1|1024"},
        {"local mt = {__add = function(a, b) return type(a) .. '+' .. type(b) end, "
         "__lt = function(a, b) return true end, __le = function(a, b) return false end} "
         "local t = setmetatable({}, mt) return t + 1, 1 + t",
         "table+number|number+table"},
        {"local t = setmetatable({}, {__sub = function(a, b) return b end}) return t - 5, 7 - t", "5|table: "},
        {"return pcall(function() local t = {} return t + 1 end)", "false|test:1: attempt to perform arithmetic on local 't' (a table value)"},
        {"return pcall(function() local t = {} return 2 * t end)", "false|test:1: attempt to perform arithmetic on local 't' (a table value)"},
        {"return pcall(function() local t = {} return t < 1 end)", "false|test:1: attempt to compare table with number"},
        {"return pcall(function() local t = {} return 1 <= t end)", "false|test:1: attempt to compare number with table"},
        {"return pcall(function() local s = 'a' return s < 1 end)", "false|test:1: attempt to compare string with number"},
        {"local x = 3 return x < 4, x <= 3, 4 < x, 3 <= x, x > 2, x >= 4", "true|true|false|true|true|false"},
        {"local n = 0/0 return n < 1, 1 < n, n <= 1, n == 0/0, n ~= 1", "false|false|false|false|true"},
        {"local calls = 0 local t = setmetatable({}, {__eq = function(a, b) calls = calls + 1 return b == 1 end}) "
         "return t == 1, t == 2, t ~= 1, calls",
         "true|false|false|3"},
        {"local u = newproxy and newproxy() or 'x' return u == 1, 'x' == 1, nil == 0, false == 0", "false|false|false|false"},
        {"local a, b, c = 1.5, -0, 1e20 return a, b, c", "1.5|-0|1.0000000200409e+020"},
        {"local t = {10, 20, [1.5] = 'h'} return t[1], t[2], t[3], t[1.5], t[-1]", "10|20|nil|h|nil"},
        {"local t = setmetatable({}, {__index = function(t, k) return k * 2 end}) return t[21]", "42"},
        {"return pcall(function() local s = nil return s[1] end)", "false|test:1: attempt to index local 's' (a nil value)"},
        {"local s = 'abc' return s[1]", "nil"},
    };
    for (const ChunkCase& c : cases) {
        std::string result = Run(c.code);
        // An expected text ending in "table: " is compared as a prefix only, leaving the address
        // free. The size test comes first because size() - 7 would wrap around on shorter texts
        // and make compare throw. For "5|table: ", nine characters long, the comparison starts at
        // position 2.
        if (std::string(c.expected).size() >= 7 && std::string(c.expected).compare(std::string(c.expected).size() - 7, 7, "table: ") == 0)
            EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.code << " -> " << result;
        else
            EXPECT_EQ(result, c.expected) << c.code;
    }
}

TEST_F(RuntimeMachine, MixedTypeEqualityNeedsTheTableOnTheLeft) {
    // Two calls for three comparisons show that 'sym' == t is false without asking the handler.
    EXPECT_EQ(Run("local calls = 0 local t = setmetatable({}, {__eq = function(a, b) calls = calls + 1 return b == 'sym' end}) "
                  "return t == 'sym', 'sym' == t, t == 'other', calls"),
              "true|false|false|2");
    lua_newtable(L);
    lua_newtable(L);
    // This handler answers true whatever it is given, so a 0 from lua_equal below means that it
    // was not consulted.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_pushboolean(S, 1);
        return 1;
    });
    // lua_setfield pops the function and lua_setmetatable pops the metatable, leaving the table
    // alone. Once 5 is pushed, the table is at -2 and the number at -1.
    lua_setfield(L, -2, "__eq");
    lua_setmetatable(L, -2);
    lua_pushinteger(L, 5);
    EXPECT_EQ(lua_equal(L, -2, -1), 1);
    EXPECT_EQ(lua_equal(L, -1, -2), 0);
    // An index that holds no value compares as unequal instead of raising an error.
    EXPECT_EQ(lua_equal(L, -1, 100), 0);
    lua_pop(L, 2);
}

TEST_F(RuntimeMachine, HandlerChains) {
    // The lookup limit counts steps, not cycles: 100 linked tables above a plain one fail just
    // like a table that is its own handler, while 50 pass. A nil key raises its error even though
    // "__newindex" is present. Length ignores "__len" on a table but honours it on a userdata.
    // With only "__lt" defined, a <= b is answered as not (b < a), so a handler that returns true
    // makes it false.
    const ChunkCase cases[] = {
        {"local t = {} for i = 1, 50 do t = setmetatable({}, {__index = t}) end return pcall(function() return t.x end)",
         "true|nil"},
        {"local t = {} for i = 1, 100 do t = setmetatable({}, {__index = t}) end return pcall(function() return t.x end)",
         "false|test:1: loop in gettable"},
        {"local t = setmetatable({}, {}) getmetatable(t).__index = t return pcall(function() return t.x end)",
         "false|test:1: loop in gettable"},
        {"local t = setmetatable({}, {}) getmetatable(t).__newindex = t return pcall(function() t.x = 1 end)",
         "false|test:1: loop in settable"},
        {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end}) "
         "t.a = 1 return rawget(t, 'a'), log[1], pcall(function() t[nil] = 1 end)",
         "nil|a|false|test:1: table index is nil"},
        {"local v = setmetatable({}, {__add = function(a, b) return 'added' end, __concat = function() return 'cat' end, "
         "__unm = function() return 'neg' end, __len = function() return 'len' end}) "
         "local p = newproxy(true) getmetatable(p).__len = function() return 'len' end "
         "return v + 1, 1 + v, v .. 'x', -v, #v, #p",
         "added|added|cat|neg|0|len"},
        {"local a = setmetatable({}, {__lt = function() return true end}) local b = setmetatable({}, getmetatable(a)) "
         "return a < b, a <= b, a > b",
         "true|false|true"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeMachine, ClosuresShareUpvalues) {
    // Both closures refer to the same n, so two calls of inc are visible through get.
    EXPECT_EQ(Run("local function pair() local n = 0 return function() n = n + 1 return n end, function() return n end end "
                  "local inc, get = pair() inc() inc() return get()"),
              "2");
    // Each pass of the loop has its own i; a shared variable would make all three closures return
    // the same number.
    EXPECT_EQ(Run("local fs = {} for i = 1, 3 do fs[i] = function() return i end end return fs[1](), fs[2](), fs[3]()"),
              "1|2|3");
    EXPECT_EQ(Run("local function f(...) local a, b = ... return select('#', ...), a, b end return f(1, nil, 3)"),
              "3|1|nil");
}

// Items 25550 and 25551 sit on either side of the switch to the extra word: the first ends block
// 511, the second begins block 512. Running that word as an instruction, or misreading it as a
// block number, would lose or misplace the later items.
TEST_F(RuntimeMachine, SetListWithExtraWordSkipsIt) {
    // 120 list items need blocks 1, 2 and 3; a table with more than 511 * 50 items needs C = 0.
    EXPECT_EQ(Run("local s = 'return {' for i = 1, 26000 do s = s .. i .. ',' end s = s .. '}' "
                  "local t = loadstring(s)() return #t, t[1], t[25550], t[25551], t[26000]"),
              "26000|1|25550|25551|26000");
}

TEST_F(RuntimeMachine, ConcatenationConvertsNumbers) {
    // Returning a after the concatenation checks that converting the operands left the local's
    // value intact.
    EXPECT_EQ(Run("local a, b = 1, 2.5 return a .. b .. 'x' .. 1e20, a"), "12.5x1.0000000200409e+020|1");
    EXPECT_EQ(Run("return 'x' .. ''"), "x");
    EXPECT_EQ(Run("return 1 .. ''"), "1");
}

TEST_F(RuntimeMachine, LineHookSeesEveryNewLine) {
    EXPECT_EQ(Run("local lines = {} debug.sethook(function(e, l) lines[#lines + 1] = l end, 'l') "
                  "local x = 1\nx = x + 1\nx = x + 1\n debug.sethook() return table.concat(lines, ',')"),
              "2,3,4");
}

} // namespace
