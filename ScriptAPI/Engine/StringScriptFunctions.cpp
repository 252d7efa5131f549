// The symbol and string script functions: the folder and file-name parts of a path (a backslash
// wins over a later forward slash) and comparisons of symbols, which compare without regard to
// letter case as every symbol does.
#include <iterator>

#include "Core/Symbol.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

int StringPath(lua_State *L) {
    const String path = script_args::Text(L, 1);
    lua_settop(L, 0);
    script_args::PushText(L, path.Directory());
    return 1;
}

int StringFilename(lua_State *L) {
    const String path = script_args::Text(L, 1);
    lua_settop(L, 0);
    script_args::PushText(L, path.FileName());
    return 1;
}

int StringSymbolStringCompare(lua_State *L) {
    script_args::Begin(L);
    const Symbol symbol = ScriptManager::GetSymbolArg(L, 1);
    const Symbol text(script_args::Text(L, 2));
    lua_settop(L, 0);
    lua_pushboolean(L, symbol == text ? 1 : 0);
    return 1;
}

int StringSymbolCompare(lua_State *L) {
    script_args::Begin(L);
    const Symbol a = ScriptManager::GetSymbolArg(L, 1);
    const Symbol b = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, a == b ? 1 : 0);
    return 1;
}

const ScriptFunctionRecord kStringFunctions[] = {
    {"StringPath", &StringPath},
    {"StringFilename", &StringFilename},
    {"SymbolStringCompare", &StringSymbolStringCompare},
    {"SymbolCompare", &StringSymbolCompare},
};

} // namespace

const ScriptFunctionList &GetStringScriptFunctions() {
    static const ScriptFunctionList sList = {kStringFunctions, static_cast<int32_t>(std::size(kStringFunctions))};
    return sList;
}
