// The io library: files as full userdata ("FILE*" metatable) holding the C library's FILE
// pointer, the default input and output files, line iterators, and read/write with the
// formats of the reference manual. Numbers are written with "%.14g" through the Windows runtime
// formatter and read as decimal numbers only.
// Invariant: a handle's pointer is null exactly when it is closed, and every operation checks it
// before touching the file; a handle's environment holds the function that closes it, so the
// standard files can refuse to be closed.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/CRT/ShellCommand.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

constexpr int kDefaultInput = 1;
constexpr int kDefaultOutput = 2;
const char* const kDefaultNames[] = {"input", "output"};

int PushResult(lua_State* L, bool ok, const char* filename) {
    int en = errno;  // before any call that may change it
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (filename)
        lua_pushfstring(L, "%s: %s", filename, std::strerror(en));
    else
        lua_pushfstring(L, "%s", std::strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

void FileError(lua_State* L, int arg, const char* filename) {
    lua_pushfstring(L, "%s: %s", filename, std::strerror(errno));
    luaL_argerror(L, arg, lua_tostring(L, -1));
}

FILE** HandleSlot(lua_State* L, int i) {
    return static_cast<FILE**>(luaL_checkudata(L, i, LUA_FILEHANDLE));
}

// The open file of argument 1.
FILE* OpenFileArg(lua_State* L) {
    FILE** f = HandleSlot(L, 1);
    if (*f == nullptr)
        luaL_error(L, "attempt to use a closed file");
    return *f;
}

// A new closed handle on the stack; the caller opens it. Created before the file is opened so
// the collector closes the file even if an error follows.
FILE** NewHandle(lua_State* L) {
    FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *pf = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    return pf;
}

// Fopen modes: r, w or a, then any of '+', 'b', 't' once each. Other modes fail cleanly
// instead of reaching the C library.
bool ValidMode(const char* mode) {
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')
        return false;
    bool plus = false, binary = false;
    for (const char* p = mode + 1; *p; p++) {
        if (*p == '+' && !plus)
            plus = true;
        else if ((*p == 'b' || *p == 't') && !binary)
            binary = true;
        else
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Closing

int CloseStandardFile(lua_State* L) {
    lua_pushnil(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

int ClosePipe(lua_State* L) {
    FILE** p = HandleSlot(L, 1);
    bool ok = ShellCommand::ClosePipe(*p) != -1;
    *p = nullptr;
    return PushResult(L, ok, nullptr);
}

int CloseFile(lua_State* L) {
    FILE** p = HandleSlot(L, 1);
    bool ok = std::fclose(*p) == 0;
    *p = nullptr;
    return PushResult(L, ok, nullptr);
}

// Closes the handle at 1 with the close function of its environment.
int CloseThroughEnvironment(lua_State* L) {
    lua_getfenv(L, 1);
    lua_getfield(L, -1, "__close");
    lua_CFunction close = lua_tocfunction(L, -1);
    if (close == nullptr)
        return luaL_error(L, "attempt to use a closed file");
    return close(L);
}

int IoClose(lua_State* L) {
    if (lua_isnone(L, 1))
        lua_rawgeti(L, LUA_ENVIRONINDEX, kDefaultOutput);
    OpenFileArg(L);
    return CloseThroughEnvironment(L);
}

int HandleGc(lua_State* L) {
    FILE* f = *HandleSlot(L, 1);
    if (f != nullptr)  // a closed handle is left alone
        CloseThroughEnvironment(L);
    return 0;
}

int HandleToString(lua_State* L) {
    FILE* f = *HandleSlot(L, 1);
    if (f == nullptr)
        lua_pushliteral(L, "file (closed)");
    else
        lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Opening and default files

int IoOpen(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** pf = NewHandle(L);
    if (!ValidMode(mode)) {
        errno = EINVAL;
        return PushResult(L, false, filename);
    }
    *pf = std::fopen(filename, mode);
    return (*pf == nullptr) ? PushResult(L, false, filename) : 1;
}

int IoPopen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** pf = NewHandle(L);
    if ((mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0') {
        errno = EINVAL;
        return PushResult(L, false, command);
    }
    std::fflush(nullptr);
    // As popen(), but the command can end on SIGINT, SIGTERM and SIGHUP though the caller blocks them.
    *pf = ShellCommand::OpenPipe(command, mode);
    return (*pf == nullptr) ? PushResult(L, false, command) : 1;
}

int IoTmpfile(lua_State* L) {
    FILE** pf = NewHandle(L);
    *pf = std::tmpfile();
    return (*pf == nullptr) ? PushResult(L, false, nullptr) : 1;
}

// The default file `which`; raises when it is closed.
FILE* DefaultFile(lua_State* L, int which) {
    lua_rawgeti(L, LUA_ENVIRONINDEX, which);
    FILE* f = *static_cast<FILE**>(lua_touserdata(L, -1));
    if (f == nullptr)
        luaL_error(L, "standard %s file is closed", kDefaultNames[which - 1]);
    return f;
}

int SelectDefaultFile(lua_State* L, int which, const char* mode) {
    if (!lua_isnoneornil(L, 1)) {
        const char* filename = lua_tostring(L, 1);
        if (filename) {
            FILE** pf = NewHandle(L);
            *pf = std::fopen(filename, mode);
            if (*pf == nullptr)
                FileError(L, 1, filename);
        } else {
            OpenFileArg(L);  // a handle: must be open
            lua_pushvalue(L, 1);
        }
        lua_rawseti(L, LUA_ENVIRONINDEX, which);
    }
    lua_rawgeti(L, LUA_ENVIRONINDEX, which);
    return 1;
}

int IoInput(lua_State* L) {
    return SelectDefaultFile(L, kDefaultInput, "r");
}

int IoOutput(lua_State* L) {
    return SelectDefaultFile(L, kDefaultOutput, "w");
}

// ---------------------------------------------------------------------------------------------
// Reading

// Reads a decimal number: the longest prefix of the strtod syntax, then the Windows runtime's
// conversion (no hex, no "inf"/"nan" words).
bool ReadNumber(lua_State* L, FILE* f) {
    int c;
    do {
        c = std::getc(f);
    } while (c != EOF && std::isspace(c));
    std::string text;
    auto take = [&]() {
        text.push_back(static_cast<char>(c));
        c = std::getc(f);
    };
    auto digits = [&]() {
        int n = 0;
        while (c != EOF && std::isdigit(c) && text.size() < 200) {
            take();
            n++;
        }
        return n;
    };
    if (c == '+' || c == '-')
        take();
    int count = digits();
    if (c == '.') {
        take();
        count += digits();
    }
    if (count > 0 && (c == 'e' || c == 'E')) {
        take();
        if (c == '+' || c == '-')
            take();
        digits();
    }
    if (c != EOF)
        std::ungetc(c, f);
    if (count == 0) {
        lua_pushnil(L);
        return false;
    }
    char* end;
    double d = WinCRT::StrToD(text.c_str(), &end);
    lua_pushnumber(L, static_cast<lua_Number>(d));
    return true;
}

bool TestEof(lua_State* L, FILE* f) {
    int c = std::getc(f);
    std::ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

bool ReadLine(lua_State* L, FILE* f) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        char* p = luaL_prepbuffer(&b);
        if (std::fgets(p, LUAL_BUFFERSIZE, f) == nullptr) {  // end of file
            luaL_pushresult(&b);
            return lua_objlen(L, -1) > 0;  // true when something was read
        }
        size_t l = std::strlen(p);
        if (l == 0 || p[l - 1] != '\n') {
            luaL_addsize(&b, l);
        } else {
            luaL_addsize(&b, l - 1);  // without the line end
            luaL_pushresult(&b);
            return true;
        }
    }
}

bool ReadChars(lua_State* L, FILE* f, size_t n) {
    size_t rlen = LUAL_BUFFERSIZE;
    size_t nr;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    do {
        char* p = luaL_prepbuffer(&b);
        if (rlen > n)
            rlen = n;
        nr = std::fread(p, 1, rlen, f);
        luaL_addsize(&b, nr);
        n -= nr;
    } while (n > 0 && nr == rlen);
    luaL_pushresult(&b);
    return n == 0 || lua_objlen(L, -1) > 0;
}

int ReadFormats(lua_State* L, FILE* f, int first) {
    int nargs = lua_gettop(L) - 1;
    std::clearerr(f);
    bool success;
    int n;
    if (nargs == 0) {  // no format: one line
        success = ReadLine(L, f);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        success = true;
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                lua_Integer l = lua_tointeger(L, n);
                if (l <= 0)
                    success = TestEof(L, f);
                else
                    success = ReadChars(L, f, static_cast<size_t>(l));
            } else {
                const char* p = lua_tostring(L, n);
                luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
                switch (p[1]) {
                case 'n':
                    success = ReadNumber(L, f);
                    break;
                case 'l':
                    success = ReadLine(L, f);
                    break;
                case 'a':
                    ReadChars(L, f, ~static_cast<size_t>(0));
                    success = true;  // always succeeds
                    break;
                default:
                    return luaL_argerror(L, n, "invalid format");
                }
            }
        }
    }
    if (std::ferror(f))
        return PushResult(L, false, nullptr);
    if (!success) {
        lua_pop(L, 1);
        lua_pushnil(L);  // the failed format gives nil
    }
    return n - first;
}

int IoRead(lua_State* L) {
    return ReadFormats(L, DefaultFile(L, kDefaultInput), 1);
}

int HandleRead(lua_State* L) {
    return ReadFormats(L, OpenFileArg(L), 2);
}

int LinesStep(lua_State* L) {
    FILE* f = *static_cast<FILE**>(lua_touserdata(L, lua_upvalueindex(1)));
    if (f == nullptr)
        return luaL_error(L, "file is already closed");
    bool success = ReadLine(L, f);
    if (std::ferror(f))
        return luaL_error(L, "%s", std::strerror(errno));
    if (success)
        return 1;
    if (lua_toboolean(L, lua_upvalueindex(2))) {  // the iterator owns the file
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        CloseThroughEnvironment(L);
    }
    return 0;
}

void PushLinesIterator(lua_State* L, int idx, bool toclose) {
    lua_pushvalue(L, idx);
    lua_pushboolean(L, toclose);
    lua_pushcclosure(L, LinesStep, 2);
}

int HandleLines(lua_State* L) {
    OpenFileArg(L);
    PushLinesIterator(L, 1, false);
    return 1;
}

int IoLines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_rawgeti(L, LUA_ENVIRONINDEX, kDefaultInput);
        return HandleLines(L);
    }
    const char* filename = luaL_checkstring(L, 1);
    FILE** pf = NewHandle(L);
    *pf = std::fopen(filename, "r");
    if (*pf == nullptr)
        FileError(L, 1, filename);
    PushLinesIterator(L, lua_gettop(L), true);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Writing and the rest

int WriteValues(lua_State* L, FILE* f, int arg) {
    int nargs = lua_gettop(L) - 1;
    bool status = true;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            std::string text = WinCRT::FormatNumber("%.14g", static_cast<double>(lua_tonumber(L, arg)));
            status = status && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        } else {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            status = status && std::fwrite(s, 1, l, f) == l;
        }
    }
    return PushResult(L, status, nullptr);
}

int IoWrite(lua_State* L) {
    return WriteValues(L, DefaultFile(L, kDefaultOutput), 1);
}

int HandleWrite(lua_State* L) {
    return WriteValues(L, OpenFileArg(L), 2);
}

int HandleSeek(lua_State* L) {
    static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char* const kModeNames[] = {"set", "cur", "end", nullptr};
    FILE* f = OpenFileArg(L);
    int op = luaL_checkoption(L, 2, "cur", kModeNames);
    long offset = luaL_optlong(L, 3, 0);
    if (std::fseek(f, offset, kModes[op]) != 0)
        return PushResult(L, false, nullptr);
    long pos = std::ftell(f);
    lua_pushnumber(L, static_cast<lua_Number>(pos));
    return 1;
}

int HandleSetvbuf(lua_State* L) {
    static const int kModes[] = {_IONBF, _IOFBF, _IOLBF};
    static const char* const kModeNames[] = {"no", "full", "line", nullptr};
    FILE* f = OpenFileArg(L);
    int op = luaL_checkoption(L, 2, nullptr, kModeNames);
    lua_Integer sz = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    luaL_argcheck(L, sz >= 0, 3, "invalid buffer size");
    int res = std::setvbuf(f, nullptr, kModes[op], static_cast<size_t>(sz));
    return PushResult(L, res == 0, nullptr);
}

int IoFlush(lua_State* L) {
    return PushResult(L, std::fflush(DefaultFile(L, kDefaultOutput)) == 0, nullptr);
}

int HandleFlush(lua_State* L) {
    return PushResult(L, std::fflush(OpenFileArg(L)) == 0, nullptr);
}

int IoType(lua_State* L) {
    luaL_checkany(L, 1);
    void* ud = lua_touserdata(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
    if (ud == nullptr || !lua_getmetatable(L, 1) || !lua_rawequal(L, -2, -1))
        lua_pushnil(L);  // not a file
    else if (*static_cast<FILE**>(ud) == nullptr)
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

const luaL_Reg kIoFunctions[] = {
    {"close", IoClose},
    {"flush", IoFlush},
    {"input", IoInput},
    {"lines", IoLines},
    {"open", IoOpen},
    {"output", IoOutput},
    {"popen", IoPopen},
    {"read", IoRead},
    {"tmpfile", IoTmpfile},
    {"type", IoType},
    {"write", IoWrite},
    {nullptr, nullptr},
};

const luaL_Reg kHandleMethods[] = {
    {"close", IoClose},
    {"flush", HandleFlush},
    {"lines", HandleLines},
    {"read", HandleRead},
    {"seek", HandleSeek},
    {"setvbuf", HandleSetvbuf},
    {"write", HandleWrite},
    {"__gc", HandleGc},
    {"__tostring", HandleToString},
    {nullptr, nullptr},
};

// An environment table whose "__close" is the given function.
void NewCloseEnvironment(lua_State* L, lua_CFunction close) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, close);
    lua_setfield(L, -2, "__close");
}

// Makes io.<name> for a standard file, with the environment on top of the stack.
void CreateStandardFile(lua_State* L, FILE* f, int which, const char* name) {
    *NewHandle(L) = f;
    if (which > 0) {
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_ENVIRONINDEX, which);
    }
    lua_pushvalue(L, -2);  // the environment
    lua_setfenv(L, -2);
    lua_setfield(L, -3, name);
}

} // namespace

int luaopen_io(lua_State* L) {
    luaL_newmetatable(L, LUA_FILEHANDLE);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kHandleMethods);
    lua_pop(L, 1);
    // Files made by io functions close with fclose, through this environment.
    NewCloseEnvironment(L, CloseFile);
    lua_replace(L, LUA_ENVIRONINDEX);
    luaL_register(L, LUA_IOLIBNAME, kIoFunctions);
    NewCloseEnvironment(L, CloseStandardFile);
    CreateStandardFile(L, stdin, kDefaultInput, "stdin");
    CreateStandardFile(L, stdout, kDefaultOutput, "stdout");
    CreateStandardFile(L, stderr, 0, "stderr");
    lua_pop(L, 1);
    // io.popen's files close with pclose.
    lua_getfield(L, -1, "popen");
    NewCloseEnvironment(L, ClosePipe);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
    return 1;
}
