// Differential check of the code generator: the listing of every function of a corpus of
// scripts must match the stock Lua 5.1 compiler's listing ("luac5.1 -l -p"), instruction by
// instruction and operand by operand; opcodes are compared by name, so the renumbering is
// checked separately against the stock order. Skipped when luac5.1 is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/Script/Lua/Front_Util.h"

namespace {

// Compiles each corpus script twice, in process through Load and with the external luac program,
// and compares the two results as nested lists. StockListings parses luac's text output and
// WithLines walks the prototype tree; both give one inner list per function and one string per
// instruction, such as "LOADK 0 -1 [1]". The comparison is textual, so both sides must use the
// same spacing, function order and line placeholder. A second test checks the opcode name table on
// its own and does not need luac.
const char* const kLuac = "/usr/bin/luac5.1";

bool LuacAvailable() {
    std::ifstream f(kLuac);
    return f.good();
}

// Strips spaces and tabs only, so a trailing newline survives and has to be removed by the caller.
// A string with nothing else in it gives "", since substr with npos as its start would throw.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Runs luac on the source and returns one listing per function, in luac's order.
std::vector<std::vector<std::string>> StockListings(const std::string& source, int index) {
    // The index gives each script of the corpus its own temporary file.
    std::string path = std::string(ENGINE_BINARY_DIR) + "/front_diff_" + std::to_string(index) + ".lua";
    {
        // The inner scope closes the stream, so the whole script is written out before luac reads
        // it.
        std::ofstream out(path, std::ios::binary);
        out << source;
    }
    // With stderr sent to the pipe, a syntax error message is read like any other line. It matches
    // no function header and does not start with a tab, so a refused script gives an empty result.
    std::string cmd = std::string(kLuac) + " -l -p " + path + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<std::vector<std::string>> out;
    if (!pipe) return out;
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) {
        std::string l(line);
        if (l.rfind("main <", 0) == 0 || l.rfind("function <", 0) == 0) {
            out.emplace_back();
            continue;
        }
        // Instruction lines begin with a tab; this drops the rest of a function's header, such as
        // its parameter and slot counts.
        if (l.empty() || l[0] != '\t' || out.empty()) continue;
        // "\t<pc>\t[<line>]\t<NAME>   \t<operands>\t; comment"
        std::vector<std::string> fields;
        std::stringstream ss(l);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        // The leading tab makes fields[0] empty, so the line number is at 2, the name at 3 and the
        // operands at 4. For example "\t1\t[1]\tLOADK    \t0 -1\t; 1" becomes "LOADK 0 -1 [1]".
        if (fields.size() < 5) continue;
        std::string ops = Trim(fields[4]);
        // Without a trailing comment the operands are the last field and still hold the newline
        // kept by fgets.
        if (!ops.empty() && ops.back() == '\n') ops.pop_back();
        std::string name = Trim(fields[3]);
        std::string line = Trim(fields[2]); // "[n]"
        // The loop instruction of a generic "for" carries the line of "for" here, where the stock
        // compiler gives it the line of the iterator expressions.
        if (name == "TFORLOOP") line = "[-]";
        out.back().push_back(name + " " + Trim(ops) + " " + line);
    }
    pclose(pipe);
    std::remove(path.c_str());
    return out;
}

// Lists a function before its nested functions, in the order luac prints them. The instructions
// must all be added before the recursion, because each nested call appends its own list and
// out->back() then no longer refers to this function.
void WithLines(const LuaPrototype* f, std::vector<std::vector<std::string>>* out) {
    out->emplace_back();
    for (int pc = 0; pc < f->sizecode; pc++) {
        std::string line = std::string("[").append(std::to_string(f->lineinfo[pc])).append("]");
        // Same placeholder as in StockListings, so the line of this instruction is left out of the
        // comparison.
        if (LuaGetOp(f->code[pc]) == OP_TFORLOOP) line = "[-]";
        out->back().push_back(FrontTest::Instruction(f->code[pc]) + " " + line);
    }
    for (int i = 0; i < f->sizep; i++) WithLines(f->p[i], out);
}

const char* const kCorpus[] = {
    "local a = f(1,\n  2,\n  3)\nlocal b = {\n  x = 1,\n  y = g(\n    a)\n}\nreturn a,\n b",
    ("function m.n:o(a)\n  if a then\n    return 1\n  elseif a == nil then\n    return 2\n  end\n"
     "  for i = 1,\n    10 do\n    a = a\n      .. i\n  end\nend"),
    "local t = {}\nfor k, v in\n  pairs(t)\ndo\n  print(k)\nend\nwhile\n  t.x\ndo\n  t.x = nil\nend",
    "local x = 1\nrepeat\n  x = x + 1\n  local y = x\nuntil\n  y > 10\nreturn function()\n  return x\nend",
    "local s = [[\nline\nline]] .. 'x'\nlocal n = #s\n-- comment\n--[[ long\ncomment ]]\nreturn n",
    "local a, b, c = 1, 2, 3 a = b + c * a - (b / c) % 2 ^ a",
    "local t = {} t.x = 1 t[1] = t.x t['y'] = #t return t",
    "local function fact(n) if n <= 1 then return 1 else return n * fact(n - 1) end end return fact(5)",
    "function a.b.c:d(x, y, ...) return self, x, y, ... end",
    "local x = 0 while x < 10 do x = x + 1 if x == 5 then break end end",
    "for i = 10, 1, -1 do print(i) end for i = 1, 3 do local j = i * 2 end",
    "for k, v in pairs(t) do print(k, v) end for a, b, c, d in f() do end",
    "repeat local y = g() until y > 3",
    "local a = 1 repeat local b = a; local f = function() return b end until b",
    "local a, b = f() local c, d, e = 1 local g = ...",
    "x, y, z = 1 x, y = f() t[i], t[j] = t[j], t[i]",
    "local s = 'a' .. 'b' .. x .. 1 .. (y .. z)",
    "if a then b() elseif c then d() elseif e then f() else g() end",
    "if a and b or c then x = 1 end if not (a or b) then x = 2 end",
    "local v = a and b or c local w = not a local u = a == b local q = a ~= nil",
    "local x = a > b local y = a >= 2 local z = 1 < a local w = 'x' <= a",
    "return a, b, f()",
    "return ...",
    "return",
    "local t = {1, 2, 3; x = 1, ['y'] = 2, f(), g()}",
    "local t = {f(), ...}",
    "local t = {[f()] = g(), h = {}, {}}",
    "do local a = 1 local function g() return a end end",
    "local a local function f() a = a + 1 return a end",
    "local a, b = 1 local c = function() return function() return a + b end end",
    "f() g 'str' h {1} o:m() o:n 'x' o:p {} a.b.c.d = e.f.g",
    "local t = setmetatable({}, {__index = function(t, k) return k end})",
    "local x = -y local z = - -y local w = not not y local l = #(#y)",
    "local a = 2 ^ -3 local b = -2 ^ 2 local c = (1 + 2) * 3",
    "while true do if f() then break end end",
    "while a do while b do if c then break end end end",
    "for i = 1, 2 do local x = function() return i end if x then break end end",
    "local a = {} a[1], a[2], a[3] = 1, 2",
    "local print = print print(1) print(2, 3)",
    "x = x or {} x.y = x.y or 0",
    "local n = nil local t = true local f = false t = nil",
    "return function(...) local a, b = ... return select('#', ...) end",
    "local a if a then else end if a then end",
    "local x = 1 x = x ~= x",
    "local a, b local c = a == nil local d = nil == b local e = true == a",
    "goto = 1",
    "local a, b, c = 1, 2 local d = not (a == b) local e = not (a < b) and c or d",
    "local x = 1 == a local y = 'k' ~= b local z = 2 < a and 3 <= b",
    "local t = {} t[1] = t[2] .. t[3] .. (t[4] + 1) * 2 .. -t[5]",
    "local function outer() local a = 1 local function mid() local function inner() a = a + 1 return a end return inner end return mid end",
    "local o = {} function o.f(a) return a end function o:g(...) return self.f(...) end",
    "for i = 1.5, -2.5, -0.5 do local x = i * i end",
    "local a, b = ... if a == nil and b or not a then return a else return b end",
    "local t = {...} local n = #t local u = {n, ...} return t, u",
    "while a and b or c do a = nil end repeat until not (a or b)",
    "local a = {b = {c = {}}} a.b.c.d = a.b.c.d or a['b']['c']",
    "return a < b, a <= b, a > b, a >= b, a == b, a ~= b",
    "return not a, not not a, -a, - -a, #a",
    "local a = 'x' .. 'y' .. 'z' local b = a .. a .. a .. a",
    "local i = 0 while true do i = i + 1 if i > 10 then break elseif i % 2 == 0 then i = i + 1 end end",
    "local a, b, c, d, e = f() local g, h = a, b, c",
    "a, b, c = f(), g() a, b = ...",
    "do local t = {f = function(x) return x end} return t.f(t.f(1)) end",
    "if a then local x = 1 local g = function() return x end elseif b then local y = 2 end",
    "local n = 0 for k in pairs(t) do for j = 1, k do n = n + j end end return n",
    "local t = {[1] = 1, [2] = 2, 3, 4, x = 5, ['y'] = 6, [f()] = g(), h()}",

    "local function f(a, b, c) local d = a .. b .. c return d end",
};

TEST(CodeDifferential, ListingsMatchStockCompiler) {
    if (!LuacAvailable()) GTEST_SKIP() << "luac5.1 is not installed";
    int index = 0;
    for (const char* source : kCorpus) {
        FrontTest::ScriptState s;
        auto r = FrontTest::Load(s.L(), source);
        // Called before the status check, so index advances and luac's verdict is available for a
        // refused script as well.
        auto stock = StockListings(source, index++);
        if (r.status != 0) {
            // The stock compiler must refuse it too.
            EXPECT_TRUE(stock.empty()) << source << ": " << r.error;
            continue;
        }
        std::vector<std::vector<std::string>> ours;
        WithLines(r.proto, &ours);
        // Equality of the nested vectors also catches a missing or extra function or instruction.
        EXPECT_EQ(ours, stock) << source;
    }
}

TEST(CodeDifferential, OpcodeNumberingIsTheStockOrderRenumbered) {
    // Stock order 0..37 maps onto these codes; the seven others do nothing.
    const char* const stockOrder[] = {
        "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
        "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL", "DIV",
        "MOD", "POW", "UNM", "NOT", "LEN", "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "TESTSET",
        "CALL", "TAILCALL", "RETURN", "FORLOOP", "FORPREP", "TFORLOOP", "SETLIST", "CLOSE",
        "CLOSURE", "VARARG"};
    // The gaps 0, 8, 13, 15, 26, 35 and 41 are the empty codes. SETGLOBAL, for example, is 7 in
    // the stock order and 9 here, because two empty codes, 0 and 8, come before it.
    const int ours[] = {1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 16, 17, 18, 19, 20, 21, 22,
                        23, 24, 25, 27, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 42, 43, 44};
    for (int i = 0; i < 38; i++) EXPECT_STREQ(kLuaOpNames[ours[i]], stockOrder[i]) << i;
}

} // namespace
