// The style and actor family: style idles, mood idles, and the mapping between actors and
// agents. Of these only the pass-through `AgentToActor` is built so far; the rest join this list
// as they are built (the library's name check holds them as open).
#include <iterator>

#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// Hands its arguments back as they came.
int AgentToActor(lua_State *L) { return lua_gettop(L); }

const ScriptFunctionRecord kStyleFunctions[] = {
    {"AgentToActor", &AgentToActor},
};

} // namespace

const ScriptFunctionList &GetStyleScriptFunctions() {
    static const ScriptFunctionList sList = {kStyleFunctions, static_cast<int32_t>(std::size(kStyleFunctions))};
    return sList;
}
