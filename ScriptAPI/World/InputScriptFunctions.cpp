// The input script functions: switching an input mapper on and off. A mapper is given by its
// name (the extension becomes "imap") or by its resource table; one that cannot be loaded makes
// the function do nothing.
#include <iterator>

#include "GameApp/InputMapper.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

// InputMapperActivate(mapper [, active]): the state is true unless a second argument is given,
// which is then read as a boolean. Activation takes effect at the next dispatch; deactivation at
// once.
int InputMapperActivate(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Handle<InputMapper> handle = ScriptManager::GetResourceHandleArg<InputMapper>(L, 1);
    const bool active = argc >= 2 ? lua_toboolean(L, 2) != 0 : true;
    lua_settop(L, 0);
    if (InputMapper *mapper = handle.GetObject())
        mapper->SetActive(active);
    return lua_gettop(L);
}

const ScriptFunctionRecord kInputFunctions[] = {
    {"InputMapperActivate", &InputMapperActivate},
};

} // namespace

const ScriptFunctionList &GetInputScriptFunctions() {
    static const ScriptFunctionList sList = {kInputFunctions, static_cast<int32_t>(std::size(kInputFunctions))};
    return sList;
}
