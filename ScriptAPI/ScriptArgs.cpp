// The shared readers, pushers, messages and wait of the script function library.
#include "ScriptAPI/ScriptArgs.h"

#include <cmath>

#include "Core/Console.h"
#include "Core/Math/Vector3.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Script/Lua/LuaState.h"
#include "Script/ScriptObject.h"

namespace script_args {

// Moves values between Lua stack slots and engine types, so a script function can read its
// arguments, clear the stack and push an answer. The readers leave the stack's height alone, so a
// caller must read every argument before clearing; AgentOnly and SceneOnly do both for a single
// argument. WaitOn can suspend the running coroutine, so a caller returns its result directly as
// its own.
int Begin(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    return argc;
}

float Number(lua_State *L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

int32_t TruncatedInt(lua_State *L, int index) { return ScriptManager::ToTruncatedIntArg(L, index); }

// Rounding comes first, so the conversion has no fraction left to cut: 2.5 gives 2, 3.5 gives 4
// and -1.5 gives -2.
int32_t RoundedInt(lua_State *L, int index) {
    // The default rounding mode rounds halves to the even neighbour; NaN gives 0 and numbers
    // beyond the int range its nearest end, as a truncated argument does.
    return WinCRT::TruncToInt32(std::nearbyint(static_cast<double>(lua_tonumber(L, index))));
}

bool Truth(lua_State *L, int index) { return lua_toboolean(L, index) != 0; }

bool IsText(lua_State *L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

String Text(lua_State *L, int index) {
    if (!IsText(L, index))
        return String();
    size_t length = 0;
    // Lua rewrites a number as a string in the slot itself, so a later lua_type there answers
    // LUA_TSTRING. The length goes along because Lua text may contain zero bytes.
    const char *text = lua_tolstring(L, index, &length);
    return text != nullptr ? String(text, length) : String();
}

void *ObjectArg(lua_State *L, int index, MetaClassDescription *type, bool quiet) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, quiet);
    if (!object || object->mpObject == nullptr)
        return nullptr;
    // Descriptions are compared by address, so only the exact type matches, not a base class.
    // Asking for HandleObjectInfo itself ends here with the record, not the object it stands for.
    if (object->mpObjectDescription == type)
        return object->mpObject;
    if (object->mpObjectDescription == GetMetaClassDescription<HandleObjectInfo>()) {
        auto *record = static_cast<HandleObjectInfo *>(object->mpObject);
        // Checked before ReachObject, so a record of another type is reported without its object
        // being requested.
        if (record->GetType() != type) {
            ScriptObject::ReportWrongType();
            return nullptr;
        }
        return record->ReachObject();
    }
    return nullptr;
}

Vector3 OptionalVector3(lua_State *L, int index, const Vector3 &start) {
    Vector3 v = start;
    if (!lua_isnoneornil(L, index))
        ScriptManager::GetVector3Arg(L, index, v);
    return v;
}

void PushText(lua_State *L, const String &text) { lua_pushlstring(L, text.data(), text.size()); }

void PushAgent(lua_State *L, Agent *agent) {
    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(agent, ScriptObject::eTypeAgent);
    if (object)
        object->PushTable(L, false);
    else
        lua_pushnil(L);
}

void PushScene(lua_State *L, Scene *scene) {
    // The null test must stay first, as the second operand dereferences the scene. A push count of
    // 0 also falls back to nil.
    if (scene == nullptr || ScriptManager::PushHandleScriptObject(L, scene->GetHandle(), ScriptObject::eTypeScene) == 0)
        lua_pushnil(L);
}

String Location(lua_State *L) { return ScriptManager::GetThreadDescription(L); }

ConsoleBase &Error() { return ScriptManager::ScriptError(0); }

int WaitOn(lua_State *L, PlaybackController *controller) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    // Only the running thread's own coroutine, outside any metamethod or protected call, can
    // yield; anywhere else the wait returns at once.
    if (thread == nullptr || controller == nullptr || L != ScriptManager::GetCurrentLuaThread() ||
        L->nCcalls > L->baseCcalls)
        return 0;
    // The sleep is set before the yield, while this function still has control and the thread is
    // still the current one.
    ScriptManager::SleepThreadOnController(thread, controller);
    return ScriptManager::Yield(L);
}

Ptr<Agent> AgentOnly(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    return agent;
}

Scene *SceneOnly(lua_State *L) {
    lua_checkstack(L, 2);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    return scene;
}

} // namespace script_args
