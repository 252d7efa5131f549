// The package library: require with two searchers (preloaded modules, then the script file
// named exactly like the module, read through luaL_loadfile), module and package.seeall, and
// loadlib for native libraries through the platform's library loader.
// Invariant: while a module loads, package.loaded[name] holds a private sentinel, so a module
// that requires itself is reported as a loop instead of recursing without end.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

constexpr const char* kLibHandleMeta = "_LOADLIB";
constexpr const char* kDefaultPath = ".\\?.lua;!\\lua\\?.lua;!\\lua\\?\\init.lua;!\\?.lua;!\\?\\init.lua";
constexpr const char* kDefaultCPath = ".\\?.dll;!\\?.dll;!\\loadall.dll";
// Directory separator, path separator, name mark, executable-folder mark, ignore mark.
constexpr const char kConfig[] = "\\\n;\n?\n!\n-";

// Its address marks a module that is being loaded.
const char kLoadingSentinel = 0;

// ---------------------------------------------------------------------------------------------
// Native libraries

enum LoadLibFailure { kLoadOk = 0, kLoadOpen = 1, kLoadInit = 2 };

void PushSystemError(lua_State* L) {
    const char* msg = dlerror();
    if (msg != nullptr)
        lua_pushstring(L, msg);
    else
        lua_pushfstring(L, "system error %d\n", errno);
}

// The registry slot of one library path: a userdata holding its handle (null until loaded).
void** LibraryHandleSlot(lua_State* L, const char* path) {
    lua_pushfstring(L, "LOADLIB: %s", path);
    lua_gettable(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1))
        return static_cast<void**>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    void** slot = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *slot = nullptr;
    luaL_getmetatable(L, kLibHandleMeta);
    lua_setmetatable(L, -2);
    lua_pushfstring(L, "LOADLIB: %s", path);
    lua_pushvalue(L, -2);
    lua_settable(L, LUA_REGISTRYINDEX);
    return slot;
}

int LibraryHandleGc(lua_State* L) {
    void** slot = static_cast<void**>(luaL_checkudata(L, 1, kLibHandleMeta));
    if (*slot != nullptr)
        dlclose(*slot);
    *slot = nullptr;
    return 0;
}

LoadLibFailure LoadNativeFunction(lua_State* L, const char* path, const char* sym) {
    void** slot = LibraryHandleSlot(L, path);
    if (*slot == nullptr)
        *slot = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*slot == nullptr) {
        PushSystemError(L);
        return kLoadOpen;
    }
    void* f = dlsym(*slot, sym);
    if (f == nullptr) {
        PushSystemError(L);
        return kLoadInit;
    }
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(f));
    return kLoadOk;
}

int PackageLoadLib(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* init = luaL_checkstring(L, 2);
    LoadLibFailure stat = LoadNativeFunction(L, path, init);
    if (stat == kLoadOk)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, stat == kLoadOpen ? "open" : "init");
    return 3;  // nil, message, where it failed
}

// ---------------------------------------------------------------------------------------------
// Searchers

int SearchPreload(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "preload");
    if (!lua_istable(L, -1))
        luaL_error(L, "'package.preload' must be a table");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1))
        lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

// The script named exactly like the module; a file that cannot be read is an error, never a
// "not found" message, so require names the file it tried.
int SearchScriptFile(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = name;
    if (luaL_loadfile(L, filename) != 0)
        luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename, lua_tostring(L, -1));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// require and module

int PackageRequire(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // index 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) {
        if (lua_touserdata(L, -1) == &kLoadingSentinel)
            luaL_error(L, "loop or previous error loading module '%s'", name);
        return 1;  // already loaded
    }
    lua_getfield(L, LUA_ENVIRONINDEX, "loaders");
    if (!lua_istable(L, -1))
        luaL_error(L, "'package.loaders' must be a table");
    lua_pushliteral(L, "");  // the searchers' messages
    for (int i = 1;; i++) {
        lua_rawgeti(L, -2, i);
        if (lua_isnil(L, -1))
            luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, -2));
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isfunction(L, -1))
            break;
        if (lua_isstring(L, -1))
            lua_concat(L, 2);
        else
            lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kLoadingSentinel));
    lua_setfield(L, 2, name);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (!lua_isnil(L, -1))
        lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_touserdata(L, -1) == &kLoadingSentinel) {  // it set nothing: mark it loaded
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

void SetCallerEnvironment(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
        luaL_error(L, "'module' not called from a Lua function");
    lua_pushvalue(L, -2);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

void ApplyModuleOptions(lua_State* L, int n) {
    for (int i = 2; i <= n; i++) {
        lua_pushvalue(L, i);   // the option function
        lua_pushvalue(L, -2);  // the module
        lua_call(L, 1, 0);
    }
}

void InitModule(lua_State* L, const char* modname) {
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_M");
    lua_pushstring(L, modname);
    lua_setfield(L, -2, "_NAME");
    const char* dot = std::strrchr(modname, '.');
    dot = (dot == nullptr) ? modname : dot + 1;
    lua_pushlstring(L, modname, static_cast<size_t>(dot - modname));
    lua_setfield(L, -2, "_PACKAGE");
}

int PackageModule(lua_State* L) {
    const char* modname = luaL_checkstring(L, 1);
    int loaded = lua_gettop(L) + 1;
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, loaded, modname);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        if (luaL_findtable(L, LUA_GLOBALSINDEX, modname, 1) != nullptr)
            return luaL_error(L, "name conflict for module '%s'", modname);
        lua_pushvalue(L, -1);
        lua_setfield(L, loaded, modname);
    }
    lua_getfield(L, -1, "_NAME");
    if (!lua_isnil(L, -1)) {
        lua_pop(L, 1);  // already initialised
    } else {
        lua_pop(L, 1);
        InitModule(L, modname);
    }
    lua_pushvalue(L, -1);
    SetCallerEnvironment(L);
    ApplyModuleOptions(L, loaded - 1);
    return 0;
}

int PackageSeeAll(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    if (!lua_getmetatable(L, 1)) {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, 1);
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Paths

// The folder of the running executable, without a trailing separator.
bool ExecutableFolder(std::string& out) {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char* cut = std::strrchr(buffer, '/');
    const char* back = std::strrchr(buffer, '\\');
    if (back != nullptr && (cut == nullptr || back > cut))
        cut = back;
    if (cut == nullptr)
        return false;
    out.assign(buffer, static_cast<size_t>(cut - buffer));
    return true;
}

void SetPath(lua_State* L, const char* fieldname, const char* envname, const char* def) {
    const char* path = std::getenv(envname);
    if (path == nullptr) {
        lua_pushstring(L, def);
    } else {
        // ";;" in the variable stands for the default path
        luaL_gsub(L, path, ";;", lua_pushfstring(L, ";%s;", def));
        lua_remove(L, -2);
    }
    std::string folder;
    if (std::strchr(lua_tostring(L, -1), '!') != nullptr) {
        if (!ExecutableFolder(folder))
            luaL_error(L, "unable to get ModuleFileName");
        luaL_gsub(L, lua_tostring(L, -1), "!", folder.c_str());
        lua_remove(L, -2);
    }
    lua_setfield(L, -2, fieldname);
}

const luaL_Reg kPackageFunctions[] = {
    {"loadlib", PackageLoadLib},
    {"seeall", PackageSeeAll},
    {nullptr, nullptr},
};

const luaL_Reg kGlobalFunctions[] = {
    {"module", PackageModule},
    {"require", PackageRequire},
    {nullptr, nullptr},
};

const lua_CFunction kSearchers[] = {SearchPreload, SearchScriptFile, nullptr};

} // namespace

int luaopen_package(lua_State* L) {
    luaL_newmetatable(L, kLibHandleMeta);
    lua_pushcfunction(L, LibraryHandleGc);
    lua_setfield(L, -2, "__gc");
    luaL_register(L, LUA_LOADLIBNAME, kPackageFunctions);
    lua_getfield(L, -1, "loadlib");
    lua_setfield(L, LUA_GLOBALSINDEX, "loadlib");
    // The package table is the environment of the library's functions made from here on.
    lua_pushvalue(L, -1);
    lua_replace(L, LUA_ENVIRONINDEX);
    lua_createtable(L, 2, 0);
    for (int i = 0; kSearchers[i] != nullptr; i++) {
        lua_pushcfunction(L, kSearchers[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "loaders");
    SetPath(L, "path", "LUA_PATH", kDefaultPath);
    SetPath(L, "cpath", "LUA_CPATH", kDefaultCPath);
    lua_pushlstring(L, kConfig, sizeof(kConfig) - 1);
    lua_setfield(L, -2, "config");
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
    lua_setfield(L, -2, "loaded");
    lua_newtable(L);
    lua_setfield(L, -2, "preload");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kGlobalFunctions);
    lua_pop(L, 1);
    return 1;
}
