// Tables: the kept border of the array part against the plain search, through every way a script
// or the host changes array cells (stores of values and nils, constructors, the table library,
// raw stores, rehashes that grow, shrink or move keys between the parts, the collector clearing
// weak values), and the sizes the parts take.
#include <string>

#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/LuaTable.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

// check(t) compares the length with the kept border against the search alone and checks the
// kept border against the cells; it counts every disagreement and returns the length.
struct BorderChecks {
    long checked = 0;
    long failures = 0;
    std::string first;
};

int CheckBorder(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    auto* checks = static_cast<BorderChecks*>(lua_touserdata(L, lua_upvalueindex(1)));
    LuaTable* t = static_cast<LuaTable*>(const_cast<void*>(lua_topointer(L, 1)));
    int kept = static_cast<int>(lua_objlen(L, 1));
    int searched = LuaTableLengthBySearch(t);
    bool holds = LuaTableBorderHolds(t);
    checks->checked++;
    if (kept != searched || !holds) {
        if (checks->failures++ == 0) {
            const char* where = luaL_optstring(L, 2, "");
            checks->first = std::string(where) + ": length " + std::to_string(kept) + ", search " +
                            std::to_string(searched) + (holds ? "" : ", kept border wrong") +
                            ", array size " + std::to_string(t->sizearray);
        }
    }
    lua_pushinteger(L, kept);
    return 1;
}

// sizes(t) answers the array size and the node count (0 for the shared empty part).
int TableSizes(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const LuaTable* t = static_cast<const LuaTable*>(lua_topointer(L, 1));
    lua_pushinteger(L, t->sizearray);
    lua_pushinteger(L, LuaTableHasDummyNode(t) ? 0 : LuaTableNodeCount(t));
    return 2;
}

class RuntimeBorders : public runtime_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        lua_pushlightuserdata(L, &checks);
        lua_pushcclosure(L, CheckBorder, 1);
        lua_setglobal(L, "check");
        lua_pushcfunction(L, TableSizes);
        lua_setglobal(L, "sizes");
    }
    void ExpectNoDisagreement() {
        EXPECT_EQ(checks.failures, 0) << checks.first;
    }
    BorderChecks checks;
};

// Each chunk changes tables step by step and calls check after every step; the results it
// returns are the lengths stock Lua 5.1 gives for the same steps (its length search on the same
// sizes), so the kept border must also give the same answers, holes included.
TEST_F(RuntimeBorders, KeptBorderAgreesWithTheSearchOnEveryWayCellsChange) {
    const ChunkCase cases[] = {
        // Appends by the script, by table.insert and by rawset; removal from the end.
        {"local t = {} for i = 1, 40 do t[#t + 1] = i check(t) end "
         "for i = 1, 40 do t[#t] = nil check(t) end return #t, check(t, 'empty')",
         "0|0"},
        {"local t = {} for i = 1, 33 do table.insert(t, i) check(t) end "
         "local s = 0 while #t > 0 do s = s + table.remove(t) check(t) end return s, #t",
         "561|0"},
        {"local t = {} for i = 1, 20 do rawset(t, i, i) check(t) end "
         "rawset(t, 20, nil) check(t) rawset(t, 5, nil) return check(t), #t",
         "19|19"},
        // Holes: a nil in the middle, values past a gap, the border in the hash part.
        {"local t = {} for i = 1, 16 do t[i] = i end t[8] = nil return check(t), #t", "16|16"},
        {"local t = {} for i = 1, 16 do t[i] = i end t[16] = nil t[8] = nil return check(t), #t", "7|7"},
        {"local t = {1, 2, 3, nil, 5, nil} return check(t), #t", "3|3"},
        {"local t = {nil, nil, 3} return check(t), #t", "3|3"},
        {"local t = {nil, 2} t[2] = nil check(t) t[1] = 1 return check(t), #t", "1|1"},
        {"local t = {} t[1] = 1 t[2] = 2 t[4] = 4 return check(t), #t", "4|4"},
        {"local t = {} for i = 1, 8 do t[i] = i end t.x = 1 t[9] = 9 t[10] = 10 check(t) "
         "t[11] = 11 return check(t), #t",
         "11|11"},
        // Filling backwards and from the middle.
        {"local t = {} for i = 10, 1, -1 do t[i] = i check(t) end return check(t), #t", "10|10"},
        {"local t = {} for i = 1, 64 do t[i] = true end for i = 1, 64, 2 do t[i] = nil check(t) end "
         "for i = 1, 64, 2 do t[i] = i check(t) end return check(t)",
         "64"},
        // table.insert and table.remove in the middle move cells one by one.
        {"local t = {} for i = 1, 10 do table.insert(t, 1, i) check(t) end "
         "table.insert(t, 4, 'x') check(t) table.remove(t, 1) check(t) table.remove(t, 5) "
         "return check(t), table.concat(t, ',')",
         "9|9,8,x,7,5,4,3,2,1"},
        {"local t = {1, 2, 3} table.insert(t, 6, 'far') check(t) return check(t), t[6]", "3|far"},
        // Constructors with more than one batch of values, and with nils in them.
        {"local t = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, "
         "23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, "
         "46, 47, 48, 49, 50, 51, 52, 53, 54, 55} return check(t)",
         "55"},
        {"local function f() return 1, nil, 3 end local t = {f()} check(t) local u = {f(), f()} "
         "return check(t), check(u)",
         "3|4"},
        {"local n = nil local t = {1, 2, n, 4, 5, 6, 7, 8} check(t) t[3] = 3 return check(t)", "8"},
        // Rehashes: integer keys waiting in the hash part move to the array part; most of the array
        // part emptied and the rehash shrinks it; keys beyond the array part.
        {"local t = {a = 1, b = 2, c = 3} for i = 1, 3 do t[i] = i check(t) end t.d = 4 check(t) "
         "for i = 4, 20 do t[i] = i check(t) end return check(t)",
         "20"},
        {"local t = {x = 1} t[3] = 3 t[2] = 2 t[1] = 1 check(t) for i = 1, 10 do t['k' .. i] = i end "
         "return check(t)",
         "3"},
        {"local t = {} for i = 1, 64 do t[i] = i end for i = 3, 64 do t[i] = nil end check(t) "
         "for i = 1, 30 do t['k' .. i] = i check(t) end return check(t), #t",
         "2|2"},
        {"local t = {} for i = 1, 32 do t[i] = i end for i = 1, 31 do t[i] = nil end check(t) "
         "for i = 1, 40 do t['k' .. i] = i check(t) end return check(t)",
         "0"},
        {"local t = {} for i = 1, 8 do t[i] = i end t[100] = 1 t[101] = 2 t[9] = 9 check(t) "
         "for i = 10, 40 do t[i] = i check(t) end return check(t)",
         "40"},
        // Stores of nil to absent keys still create nodes and may rehash.
        {"local t = {1, 2, 3} for i = 10, 40 do t[i] = nil check(t) end t[4] = 4 return check(t)", "4"},
        // A "__newindex" handler: stores into absent keys go through it, stores into present keys
        // do not.
        {"local log = {} local t = setmetatable({1, 2}, {__newindex = function(t, k, v) log[#log + 1] = k "
         "rawset(t, k, v) end}) t[3] = 3 check(t) t[2] = nil check(t) t[2] = 2 check(t) "
         "return check(t), #log",
         "3|2"},
        // The arguments table of old-style varargs.
        {"local function f(...) local a = arg check(a) return check(a), a.n end "
         "return f(1, 2, 3), f(1, nil, 3), f()",
         "3|3|0|0"},
        // The lines table of the debug library.
        {"local function f()\nlocal a = 1\nlocal b = 2\nreturn a + b\nend\n"
         "local lines = debug.getinfo(f, 'L').activelines check(lines) return lines[3], lines[4]",
         "true|true"},
        // table.sort rewrites every cell.
        {"local t = {5, 3, 8, 1, 9, 2} table.sort(t) check(t) return check(t), table.concat(t, ',')",
         "6|1,2,3,5,8,9"},
    };
    EXPECT_CHUNK_CASES(cases);
    ExpectNoDisagreement();
    EXPECT_GT(checks.checked, 400);
}

// The collector clears white values from weak-valued tables: cells before the border become nil
// without any store by the script.
TEST_F(RuntimeBorders, CollectorClearingWeakValuesKeepsTheBorderExact) {
    const ChunkCase cases[] = {
        {"local keep = {} local t = setmetatable({}, {__mode = 'v'}) for i = 1, 20 do local v = {} "
         "if i % 3 == 0 then keep[#keep + 1] = v end t[i] = v end check(t) collectgarbage() "
         "return check(t, 'after'), t[3] ~= nil, t[1] == nil",
         "0|true|true"},
        {"local keep = {} local t = setmetatable({}, {__mode = 'v'}) for i = 1, 20 do local v = {} "
         "if i <= 12 then keep[i] = v end t[i] = v end collectgarbage() check(t) t[13] = 13 "
         "return check(t), #keep",
         "13|12"},
        {"local keep = {} local t = setmetatable({}, {__mode = 'v'}) for i = 1, 16 do local v = {} "
         "if i ~= 5 then keep[#keep + 1] = v end t[i] = v end collectgarbage() "
         "return check(t), t[4] ~= nil, t[6] ~= nil",
         "16|true|true"},
        {"local t = setmetatable({}, {__mode = 'v'}) for i = 1, 10 do t[i] = {} end collectgarbage() "
         "check(t) for i = 1, 10 do t[i] = i check(t) end return check(t)",
         "10"},
    };
    EXPECT_CHUNK_CASES(cases);
    ExpectNoDisagreement();
}

// Host stores through the raw calls, with nil among them.
TEST_F(RuntimeBorders, RawHostStoresKeepTheBorderExact) {
    lua_newtable(L);
    LuaTable* t = static_cast<LuaTable*>(const_cast<void*>(lua_topointer(L, -1)));
    const int keys[] = {1, 2, 3, 5, 4, 8, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (int k : keys) {
        lua_pushinteger(L, k);
        lua_rawseti(L, -2, k);
        EXPECT_EQ(static_cast<int>(lua_objlen(L, -1)), LuaTableLengthBySearch(t)) << "after key " << k;
        EXPECT_TRUE(LuaTableBorderHolds(t)) << "after key " << k;
    }
    EXPECT_EQ(lua_objlen(L, -1), 17u);
    const int cleared[] = {17, 16, 3, 15, 1, 2, 14};
    for (int k : cleared) {
        lua_pushnil(L);
        lua_rawseti(L, -2, k);
        EXPECT_EQ(static_cast<int>(lua_objlen(L, -1)), LuaTableLengthBySearch(t)) << "after clearing " << k;
        EXPECT_TRUE(LuaTableBorderHolds(t)) << "after clearing " << k;
    }
    for (int k = 1; k <= 20; k++) {
        lua_pushinteger(L, k);
        lua_pushinteger(L, k * 10);
        lua_rawset(L, -3);
        EXPECT_EQ(static_cast<int>(lua_objlen(L, -1)), LuaTableLengthBySearch(t)) << "after rawset " << k;
        EXPECT_TRUE(LuaTableBorderHolds(t)) << "after rawset " << k;
    }
    EXPECT_EQ(lua_objlen(L, -1), 20u);
    lua_pop(L, 1);
}

// Random stores of values and nils, appends, inserts and removals over small tables with string
// keys mixed in (forcing rehashes of every kind), checked after every step.
TEST_F(RuntimeBorders, RandomChangesKeepTheBorderExact) {
    const char* const chunk =
        "local seed = ... "
        "local function rnd(n) seed = (seed * 1103515245 + 12345) % 2147483648 "
        "  return math.floor(seed / 65536) % n end "
        "local total = 0 "
        "for round = 1, 40 do "
        "  local t = {} "
        "  if round % 4 == 1 then t = {1, 2, 3, 4, 5, 6, 7, 8} end "
        "  if round % 4 == 2 then t = setmetatable({}, {__newindex = rawset}) end "
        "  for step = 1, 400 do "
        "    local op = rnd(10) "
        "    local k = rnd(40) + 1 "
        "    if op == 0 then t[k] = nil "
        "    elseif op == 1 then t[k] = k "
        "    elseif op == 2 then t[#t + 1] = step "
        "    elseif op == 3 then if #t > 0 then t[#t] = nil end "
        "    elseif op == 4 then table.insert(t, step) "
        "    elseif op == 5 then table.remove(t) "
        "    elseif op == 6 then if k <= #t + 1 then table.insert(t, k, step) end "
        "    elseif op == 7 then if #t > 0 then table.remove(t, rnd(#t) + 1) end "
        "    elseif op == 8 then t['s' .. rnd(12)] = (rnd(2) == 0) and step or nil "
        "    else rawset(t, k, (rnd(3) > 0) and k or nil) end "
        "    total = total + check(t, 'round ' .. round .. ' step ' .. step .. ' op ' .. op) "
        "  end "
        "end "
        "return total";
    for (int seed : {1, 7, 2024}) {
        int base = lua_gettop(L);
        ASSERT_EQ(luaL_loadstring(L, chunk), 0);
        lua_pushinteger(L, seed);
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
        EXPECT_GT(lua_tointeger(L, -1), 0);
        lua_settop(L, base);
    }
    ExpectNoDisagreement();
    EXPECT_EQ(checks.checked, 3 * 40 * 400);
}

// Objects made with a few fields keep their nodes with the record: the parts take the sizes the
// constructor asks for, rehashes move the nodes out and back in, and collecting the objects
// gives back every byte.
TEST_F(RuntimeBorders, SmallHashPartsGrowShrinkAndFreeCleanly) {
    const ChunkCase sizesCases[] = {
        {"return sizes({x = 1})", "0|1"},
        {"return sizes({x = 1, y = 2})", "0|2"},
        {"return sizes({x = 1, y = 2, z = 3})", "0|4"},
        {"return sizes({x = 1, y = 2, z = 3, w = 4, v = 5})", "0|8"},
        {"return sizes({1, 2, x = 1, y = 2})", "2|2"},
        // A rehash to the same size (a nil value makes room) and growth past the made size.
        {"local t = {x = 1, y = 2, z = 3, w = 4} t.x = nil t.v = 5 t.y = nil t.u = 6 "
         "local a, h = sizes(t) return a, h, t.u + t.v + t.w + t.z",
         "0|4|18"},
        {"local t = {x = 1, y = 2} t.z = 3 local a, h = sizes(t) return a, h, t.x + t.y + t.z", "0|4|6"},
    };
    for (const ChunkCase& c : sizesCases) EXPECT_EQ(Run(c.code), c.expected) << "chunk: " << c.code;
    const char* const churn =
        "local keep, sum = {}, 0 "
        "for i = 1, 3000 do "
        "  local o = (i % 4 == 0) and {x = i} or (i % 4 == 1) and {x = i, y = 1} "
        "    or (i % 4 == 2) and {x = i, y = 1, z = 2} or {1, 2, x = i, y = 1, z = 2, w = 3} "
        "  if i % 5 == 0 then for j = 1, 9 do o['f' .. j] = j end end "
        "  if i % 10 == 0 then for j = 1, 9 do o['f' .. j] = nil end "
        "    for j = 1, 20 do o['n' .. j] = j o['n' .. j] = nil end o.back = 1 end "
        "  if i % 7 == 0 then keep[#keep + 1] = o end "
        "  for _, v in pairs(o) do sum = sum + v end "
        "end "
        "for _, o in ipairs(keep) do sum = sum + o.x end "
        "return sum";
    std::string first = Run(churn);
    EXPECT_EQ(first, "5167692");
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    size_t baseline = LuaG(L)->totalbytes;
    EXPECT_EQ(Run(churn), first);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(LuaG(L)->totalbytes, baseline);
    ExpectNoDisagreement();
}

// next() steps from a key of the array part straight to the next cell; keys that only look like
// cells (outside the part, not integral, absent) take the general lookup and its error.
TEST_F(RuntimeBorders, NextFromArrayKeysAgreesWithTheGeneralLookup) {
    const ChunkCase cases[] = {
        {"local t = {10, 20, nil, 40, s = 's'} return next(t, 1), next(t, 2), next(t, 4), next(t, 's')",
         "2|4|s|nil"},
        {"local t = {10, 20, nil, 40} return next(t, 2.0), next(t, 3), next(t, 4)", "4|4|nil"},
        {"local t = {10, 20} return pcall(next, t, 2.5)", "false|invalid key to 'next'"},
        {"local t = {10, 20} return pcall(next, t, 0)", "false|invalid key to 'next'"},
        {"local t = {10, 20} return pcall(next, t, -1)", "false|invalid key to 'next'"},
        {"local t = {10, 20} return pcall(next, t, 3)", "false|invalid key to 'next'"},
        {"local t = {10, 20} return pcall(next, t, 2^31)", "false|invalid key to 'next'"},
        {"local t = {10, 20} return pcall(next, t, 0/0)", "false|invalid key to 'next'"},
        {"local t = {10, 20} t[7] = 70 return next(t, 2), next(t, 7)", "7|nil"},
        {"local t = {} for i = 1, 20 do t[i] = i * i end local n, s = 0, 0 "
         "for k, v in pairs(t) do n = n + 1 s = s + k * v end return n, s",
         "20|44100"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// A rehash counts the array part's values per slice from the kept border when it is known, by
// reading the cells otherwise: the same contents must get the same sizes and the same traversal
// order either way. The second table of each pair holds the same values but lost its kept border
// (a hole punched and filled again).
TEST_F(RuntimeBorders, RehashSizesAreTheSameWithAndWithoutAKeptBorder) {
    const char* const chunk =
        "local function build(n, punch) "
        "  local t = {} for i = 1, n do t[i] = i end "
        "  if punch and n >= 3 then t[2] = nil check(t) t[2] = 2 end "
        "  return t end "
        "local function order(t) local o = {} for k in pairs(t) do o[#o + 1] = tostring(k) end "
        "  return table.concat(o, ' ') end "
        "local growths = { "
        "  function(t, n) for i = 1, 9 do t['s' .. i] = i end end, "
        "  function(t, n) for i = n + 1, n + 5 do t[i] = i end end, "
        "  function(t, n) t[2 * n + 3] = 1 t[n + 1] = 1 t.x = 1 t.y = 2 t.z = 3 end, "
        "  function(t, n) for i = 1, n, 2 do t[i] = nil end for i = 1, 6 do t['r' .. i] = i end end, "
        "} "
        "local bad, cases = 0, 0 "
        "for _, n in ipairs({0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 128, 129}) do "
        "  for g, grow in ipairs(growths) do "
        "    local a, b = build(n, false), build(n, true) "
        "    grow(a, n) grow(b, n) "
        "    local sa1, sa2 = sizes(a) local sb1, sb2 = sizes(b) "
        "    cases = cases + 1 "
        "    if sa1 ~= sb1 or sa2 ~= sb2 or order(a) ~= order(b) or check(a) ~= check(b) then "
        "      bad = bad + 1 "
        "      print('differ', n, g, sa1, sa2, sb1, sb2) end "
        "  end "
        "end "
        "return bad, cases";
    EXPECT_EQ(Run(chunk), "0|84");
    ExpectNoDisagreement();
}

// The sizes the parts take follow the rule the traversal order and the lengths of tables with
// holes depend on: the array part is the largest power of two more than half full of integer
// keys at the rehash, the hash part the next power of two holding the rest.
TEST_F(RuntimeBorders, PartsTakeTheSizesOfTheRehashRule) {
    const ChunkCase cases[] = {
        // 100 appends: rehashes at 1, 2, 3, 5, 9, 17, 33, 65: the array part doubles.
        {"local t = {} for i = 1, 100 do t[i] = i end return sizes(t)", "128|0"},
        {"local t = {} for i = 1, 5 do t[i] = i end return sizes(t)", "8|0"},
        // The constructor makes 3 cells and 4 nodes; the fourth string key still fits, the fifth
        // rehashes with 3 integer keys (array 4, more than half full) and 5 others (hash 8).
        {"local t = {1, 2, 3, a = 1, b = 2, c = 3} t.d = 4 return sizes(t)", "3|4"},
        {"local t = {1, 2, 3, a = 1, b = 2, c = 3} t.d = 4 t.e = 5 return sizes(t)", "4|8"},
        // Keys 1, 2 and 100: 100 stays in the hash part.
        {"local t = {} t[1] = 1 t[2] = 2 t[100] = 3 return sizes(t)", "2|1"},
        // An emptied array part shrinks at the next rehash.
        {"local t = {} for i = 1, 64 do t[i] = i end for i = 3, 64 do t[i] = nil end "
         "for i = 1, 30 do t['k' .. i] = i end return sizes(t)",
         "2|32"},
        // A run that lost its kept border counts the same.
        {"local t = {} for i = 1, 40 do t[i] = i end t[5] = nil t[5] = 5 t.x = 1 t[41] = 1 "
         "return sizes(t)",
         "64|1"},
    };
    EXPECT_CHUNK_CASES(cases);
}

} // namespace
