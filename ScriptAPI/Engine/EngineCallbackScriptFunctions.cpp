// The engine callback and cache script functions: scripts add functions that every agent set-up
// calls, read the frame number, and empty the object cache.
#include <iterator>

#include "Core/Timer.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// A reference to the last argument (nil's, which is never called, when there is none).
int CallbackEngineAddOnAgentSetupCallback(lua_State *L) {
    const int argc = script_args::Begin(L);
    ScriptManager::AddAgentSetupCallback(L, argc);
    lua_settop(L, 0);
    return 0;
}

int CallbackEngineGetFrameNumber(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<float>(static_cast<uint32_t>(FrameTimer::Get().GetFrameNumber())));
    return 1;
}

// Keeps the stack: its arguments come back.
int CallbackEngineFlushCache(lua_State *L) {
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->FlushAll();
    return lua_gettop(L);
}

const ScriptFunctionRecord kEngineCallbackFunctions[] = {
    {"EngineAddOnAgentSetupCallback", &CallbackEngineAddOnAgentSetupCallback},
    {"EngineGetFrameNumber", &CallbackEngineGetFrameNumber},
    {"EngineFlushCache", &CallbackEngineFlushCache},
};

} // namespace

const ScriptFunctionList &GetEngineCallbackScriptFunctions() {
    static const ScriptFunctionList sList = {kEngineCallbackFunctions,
                                             static_cast<int32_t>(std::size(kEngineCallbackFunctions))};
    return sList;
}
