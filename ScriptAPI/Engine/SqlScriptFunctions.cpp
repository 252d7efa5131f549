// The SQL script functions: the authors' tools kept dialog text in a local database; the game has
// none, so connecting always fails and the rest do nothing. SQLConnect and SQLDisconnect keep
// the stack, so their arguments come back first (and SQLConnect's false after them).
#include <iterator>

#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

int SqlConnect(lua_State *L) {
    script_args::Begin(L);
    lua_pushboolean(L, 0);
    return lua_gettop(L);
}

int SqlDisconnect(lua_State *L) { return lua_gettop(L); }

int SqlNothing(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int SqlSetProjectName(lua_State *L) {
    (void)script_args::Text(L, 1);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kSqlFunctions[] = {
    {"SQLConnect", &SqlConnect},
    {"SQLDisconnect", &SqlDisconnect},
    {"SQLSetProjectName", &SqlSetProjectName},
    {"SQLSetLanguage", &SqlNothing},
};

} // namespace

const ScriptFunctionList &GetSqlScriptFunctions() {
    static const ScriptFunctionList sList = {kSqlFunctions, static_cast<int32_t>(std::size(kSqlFunctions))};
    return sList;
}
