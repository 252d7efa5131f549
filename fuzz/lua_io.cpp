// Fuzz target for the io library's reads of file data and for os.date: the input's data is put in
// a real file, which a fixed script reads with a program of read formats taken from the input
// ("*n", "*l", "*a", counts, read(0), several formats at once, seeks and file:lines()), checking
// after each step what every format promises; then it reads the whole file back with "*a" and
// with io.lines, and formats the input's time with the input's os.date format (and "*t"). One
// state serves the whole run (the script is fixed; only its arguments come from the input).
// Input: [n] then n bytes of read program, [m] then m bytes of date format, 4 bytes of time (a
// signed little-endian number of seconds), then the file's data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzDisk.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

const char kScript[] = R"(
local path, data, ops, fmt, when = ...
local size = #data
local f = assert(io.open(path, "rb"))
for i = 1, #ops do
  local op = ops:byte(i)
  local kind, arg = op % 8, math.floor(op / 8)
  if kind == 0 then
    local v = f:read("*n")
    check(v == nil or type(v) == "number", "*n gives a number or nil")
  elseif kind == 1 then
    local v = f:read("*l")
    check(v == nil or not v:find("\n", 1, true), "*l gives a line without its end")
  elseif kind == 2 then
    check(type(f:read("*a")) == "string", "*a gives a string")
  elseif kind == 3 then
    local v = f:read(arg)
    check(v == nil or (#v <= arg and (#v >= 1 or arg == 0)), "a count gives at most that many bytes")
  elseif kind == 4 then
    f:seek("set", arg * 7 % (size + 1))
  elseif kind == 5 then
    for line in f:lines() do check(not line:find("\n", 1, true), "lines give lines") end
  elseif kind == 6 then
    local a, b, c = f:read("*n", "*l", arg)
    check(a == nil or type(a) == "number", "*n among several")
  else
    local v = f:read(0)
    check(v == nil or v == "", "read(0) tells the end")
  end
  local at = f:seek("cur")
  check(at ~= nil and at >= 0 and at <= size, "the position stays inside the file")
end
f:seek("set", 0)
check(f:read("*a") == data, "*a from the start gives the whole file")
f:close()
if not data:find("\0", 1, true) then
  local lines = {}
  for line in io.lines(path) do lines[#lines + 1] = line end
  local joined = table.concat(lines, "\n")
  check(joined == data or joined .. "\n" == data, "io.lines gives every line")
end
local ok, text = pcall(os.date, fmt, when)
check(not ok or text == nil or type(text) == "string" or type(text) == "table", "os.date gives text or a table")
local t = os.date("!*t", when)
if t then
  check(t.month >= 1 and t.month <= 12 and t.day >= 1 and t.day <= 31, "date fields")
  check(t.hour >= 0 and t.hour <= 23 and t.min >= 0 and t.min <= 59 and t.sec >= 0 and t.sec <= 60, "time fields")
  check(t.yday >= 1 and t.yday <= 366 and t.wday >= 1 and t.wday <= 7, "day numbers")
  check(tonumber(os.date("!%Y", when)) == t.year, "%Y is the year")
  check(os.date("!%d", when) == string.format("%02d", t.day), "%d is the day")
end
)";

int Check(lua_State* L) {
    if (!lua_toboolean(L, 1)) {
        std::fprintf(stderr, "lua_io: broken promise: %s\n", luaL_optstring(L, 2, "?"));
        std::abort();
    }
    return 0;
}

// Takes a length byte and that many bytes; false when the input is too short.
bool Take(const uint8_t*& at, const uint8_t* end, std::string& out) {
    if (at == end) return false;
    const size_t n = *at++;
    if (static_cast<size_t>(end - at) < n) return false;
    out.assign(reinterpret_cast<const char*>(at), n);
    at += n;
    return true;
}

// One state for the whole run, with the script loaded once (its function kept in the
// registry); each input is one call, then a full collection.
lua_State* State() {
    static lua_State* L = [] {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        lua_pushcfunction(state, Check);
        lua_setglobal(state, "check");
        if (luaL_loadbuffer(state, kScript, sizeof(kScript) - 1, "=lua_io") != 0) __builtin_trap();
        lua_setfield(state, LUA_REGISTRYINDEX, "lua_io");
        return state;
    }();
    return L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    std::string ops, format;
    if (!Take(at, end, ops) || !Take(at, end, format) || end - at < 4) return 0;
    const int32_t when = static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                                              uint32_t(at[3]) << 24);
    at += 4;
    const std::string contents(reinterpret_cast<const char*>(at), static_cast<size_t>(end - at));
    FuzzDisk::Write("io.txt", contents);
    const std::string path = FuzzDisk::Folder() + "io.txt";

    lua_State* L = State();
    lua_getfield(L, LUA_REGISTRYINDEX, "lua_io");
    lua_pushlstring(L, path.data(), path.size());
    lua_pushlstring(L, contents.data(), contents.size());
    lua_pushlstring(L, ops.data(), ops.size());
    lua_pushlstring(L, format.data(), format.size());
    lua_pushnumber(L, static_cast<lua_Number>(when));
    if (lua_pcall(L, 5, 0, 0) != 0) {
        std::fprintf(stderr, "lua_io: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
