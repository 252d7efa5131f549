// The os library: clock, date, difftime, execute, exit, getenv, remove, rename, setlocale, time,
// tmpname, on 64-bit time values whose script numbers are 32-bit floats (so os.time() is a
// multiple of 128 seconds today). os.date accepts the conversions of the Windows runtime's
// strftime and prints %c, %x and %X in its "C" locale form; any other conversion is an error.
// Invariant: no value from a script reaches strftime or mktime unchecked: every conversion
// character is validated and every date field is range-checked before the C call.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Platform/CRT/ShellCommand.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

int PushFileResult(lua_State* L, bool ok, const char* filename) {
    int en = errno;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", filename, std::strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

int OsExecute(lua_State* L) {
    const char* command = luaL_optstring(L, 1, nullptr);
    // Started as system() would, but able to end on SIGINT, SIGTERM and SIGHUP though the caller blocks them.
    int status = ShellCommand::Run(command);
    // The Windows runtime reports the command's exit code, not a wait status.
    if (command != nullptr && status != -1 && WIFEXITED(status))
        status = WEXITSTATUS(status);
    lua_pushinteger(L, status);
    return 1;
}

int OsRemove(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    return PushFileResult(L, std::remove(filename) == 0, filename);
}

int OsRename(lua_State* L) {
    const char* fromname = luaL_checkstring(L, 1);
    const char* toname = luaL_checkstring(L, 2);
    return PushFileResult(L, std::rename(fromname, toname) == 0, fromname);
}

int OsTmpname(lua_State* L) {
    char name[] = "/tmp/lua_XXXXXX";
    int fd = mkstemp(name);
    if (fd == -1)
        return luaL_error(L, "unable to generate a unique filename");
    close(fd);
    lua_pushstring(L, name);
    return 1;
}

int OsGetenv(lua_State* L) {
    lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));  // null pushes nil
    return 1;
}

int OsClock(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(WinCRT::Clock() / 1000.0));
    return 1;
}

// A script number as a 64-bit time value; false when it has none.
bool ToTime(lua_Number n, time_t* out) {
    double d = std::trunc(static_cast<double>(n));
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    *out = static_cast<time_t>(d);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dates

void SetField(lua_State* L, const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void SetBoolField(lua_State* L, const char* key, int value) {
    if (value < 0)  // the C library does not know
        return;
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

// The conversions the Windows runtime's strftime knows.
constexpr const char* kDateConversions = "aAbBcdHIjmMpSUwWxXyYzZ%";

// Appends one "%c" conversion of t to the buffer, as the Windows runtime prints it.
void AddDateConversion(luaL_Buffer* b, char conversion, const struct tm* t) {
    char out[200];
    size_t n;
    switch (conversion) {
    case 'c':  // the "C" locale's date and time: 01/31/11 13:45:00
        n = std::strftime(out, sizeof out, "%m/%d/%y %H:%M:%S", t);
        break;
    case 'x':
        n = std::strftime(out, sizeof out, "%m/%d/%y", t);
        break;
    case 'X':
        n = std::strftime(out, sizeof out, "%H:%M:%S", t);
        break;
    case 'z':  // the Windows runtime writes the zone name for both
        n = std::strftime(out, sizeof out, "%Z", t);
        break;
    default: {
        const char format[3] = {'%', conversion, '\0'};
        n = std::strftime(out, sizeof out, format, t);
        break;
    }
    }
    luaL_addlstring(b, out, n);
}

int OsDate(lua_State* L) {
    size_t flen;
    const char* s = luaL_optlstring(L, 1, "%c", &flen);
    const char* end = s + flen;
    time_t t;
    if (lua_isnoneornil(L, 2)) {
        t = std::time(nullptr);
    } else if (!ToTime(luaL_checknumber(L, 2), &t)) {
        lua_pushnil(L);
        return 1;
    }
    struct tm storage;
    struct tm* stm;
    if (*s == '!') {  // UTC
        stm = gmtime_r(&t, &storage);
        s++;
    } else {
        stm = localtime_r(&t, &storage);
    }
    if (stm == nullptr) {  // a time the C library cannot convert
        lua_pushnil(L);
        return 1;
    }
    if (std::strcmp(s, "*t") == 0) {
        lua_createtable(L, 0, 9);
        SetField(L, "sec", stm->tm_sec);
        SetField(L, "min", stm->tm_min);
        SetField(L, "hour", stm->tm_hour);
        SetField(L, "day", stm->tm_mday);
        SetField(L, "month", stm->tm_mon + 1);
        SetField(L, "year", stm->tm_year + 1900);
        SetField(L, "wday", stm->tm_wday + 1);
        SetField(L, "yday", stm->tm_yday + 1);
        SetBoolField(L, "isdst", stm->tm_isdst);
        return 1;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; s < end; s++) {
        if (*s != '%' || s + 1 == end) {
            luaL_addchar(&b, *s);
            continue;
        }
        s++;
        if (*s == '\0' || std::strchr(kDateConversions, *s) == nullptr)
            return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%c'", *s));
        AddDateConversion(&b, *s, stm);
    }
    luaL_pushresult(&b);
    return 1;
}

// A date-table field as an int; d < 0 makes the field required.
int DateField(lua_State* L, const char* key, int d) {
    lua_getfield(L, -1, key);
    int res;
    if (lua_isnumber(L, -1)) {
        res = static_cast<int>(lua_tointeger(L, -1));
    } else {
        if (d < 0)
            return luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    }
    lua_pop(L, 1);
    return res;
}

int DateBoolField(lua_State* L, const char* key) {
    lua_getfield(L, -1, key);
    int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

int OsTime(lua_State* L) {
    time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        struct tm ts = {};
        ts.tm_sec = DateField(L, "sec", 0);
        ts.tm_min = DateField(L, "min", 0);
        ts.tm_hour = DateField(L, "hour", 12);
        ts.tm_mday = DateField(L, "day", -1);
        long long month = static_cast<long long>(DateField(L, "month", -1)) - 1;
        long long year = static_cast<long long>(DateField(L, "year", -1)) - 1900;
        ts.tm_isdst = DateBoolField(L, "isdst");
        if (month < INT32_MIN || year < INT32_MIN) {  // no such date
            lua_pushnil(L);
            return 1;
        }
        ts.tm_mon = static_cast<int>(month);
        ts.tm_year = static_cast<int>(year);
        t = std::mktime(&ts);
    }
    if (t == static_cast<time_t>(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, static_cast<lua_Number>(t));
    return 1;
}

int OsDifftime(lua_State* L) {
    time_t t1, t2;
    if (!ToTime(luaL_checknumber(L, 1), &t1) || !ToTime(luaL_optnumber(L, 2, 0), &t2)) {
        lua_pushnumber(L, NAN);
        return 1;
    }
    lua_pushnumber(L, static_cast<lua_Number>(std::difftime(t1, t2)));
    return 1;
}

int OsSetlocale(lua_State* L) {
    static const int kCategories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const kCategoryNames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* l = luaL_optstring(L, 1, nullptr);
    int op = luaL_checkoption(L, 2, "all", kCategoryNames);
    lua_pushstring(L, std::setlocale(kCategories[op], l));
    return 1;
}

int OsExit(lua_State* L) {
    std::exit(luaL_optint(L, 1, EXIT_SUCCESS));
}

const luaL_Reg kOsFunctions[] = {
    {"clock", OsClock},
    {"date", OsDate},
    {"difftime", OsDifftime},
    {"execute", OsExecute},
    {"exit", OsExit},
    {"getenv", OsGetenv},
    {"remove", OsRemove},
    {"rename", OsRename},
    {"setlocale", OsSetlocale},
    {"time", OsTime},
    {"tmpname", OsTmpname},
    {nullptr, nullptr},
};

} // namespace

int luaopen_os(lua_State* L) {
    luaL_register(L, LUA_OSLIBNAME, kOsFunctions);
    return 1;
}
