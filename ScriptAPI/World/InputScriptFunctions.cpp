// The input script functions: switching input mappers on and off, their handler tables, editing
// their mappings at run time, queueing input events, and a few direct questions about the
// keyboard, the mouse and the game controller.
//
// A mapper is given by its name (the extension becomes "imap") or by its resource table; one that
// cannot be loaded makes every function do nothing (InputMapperIsActive answers false), and only
// InputMapperAddHandler says so. Mapping indices are 0-based positions, read truncated toward
// zero; an index outside the mappings changes nothing.
//
// Where the plain behaviour would go wrong, the functions do this instead:
// - InputMapperAddHandler refuses a handler that is not a table (the dispatch looks the mapping's
//   name up in it as a method) with the message it gives for nil.
#include <iterator>

#include "Core/Console.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputCursors.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Platform.h"
#include "Platform/Window/PlatformWindow.h"
#include "Scene/Agent.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

using namespace script_args;

namespace {

// The codes a script may queue: keys, buttons, pointer and wheel events, sticks and trigger.
constexpr int32_t kInputScriptFirstQueuedCode = 1;
constexpr int32_t kInputScriptLastQueuedCode = eInputTriggerMove;
// The controller index of events queued by scripts.
constexpr int32_t kInputScriptQueuedController = 4;

// The mapper of the argument at `index`, loaded when needed; null when it cannot be.
InputMapper *InputScriptMapperArg(lua_State *L, int index) {
    const Handle<InputMapper> handle = ScriptManager::GetResourceHandleArg<InputMapper>(L, index);
    return handle.GetObject();
}

// InputMapperActivate(mapper [, active]): the state is true unless a second argument is given,
// which is then read as a boolean. Activation takes effect at the next dispatch; deactivation at
// once.
int InputMapperActivate(lua_State *L) {
    const int argc = Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    const bool active = argc >= 2 ? lua_toboolean(L, 2) != 0 : true;
    lua_settop(L, 0);
    if (mapper != nullptr)
        mapper->SetActive(active);
    return lua_gettop(L);
}

int InputMapperDeactivate(lua_State *L) {
    Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    lua_settop(L, 0);
    if (mapper != nullptr)
        mapper->SetActive(false);
    return lua_gettop(L);
}

// True from the activation on, though the mapper receives events only from the next dispatch.
int InputMapperIsActive(lua_State *L) {
    Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, mapper != nullptr && mapper->IsActive());
    return lua_gettop(L);
}

// The active list only: mappers still pending stay active.
// Takes no arguments and leaves the stack as it found it: arguments given anyway come back.
int InputMapperDeactivateAll(lua_State *L) {
    Begin(L);
    const LinkedList<InputMapper, 0> &active = InputMapper::GetActiveMappers();
    while (InputMapper *mapper = active.GetHead()) {
        mapper->SetActive(false);
        if (active.GetHead() == mapper)
            break; // never loop on a mapper the list still holds
    }
    return lua_gettop(L);
}

int InputMapperGetActiveMapperNames(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    lua_createtable(L, 0, 0);
    int index = 0;
    for (InputMapper *mapper = InputMapper::GetActiveMappers().GetHead(); mapper != nullptr;
         mapper = LinkedList<InputMapper, 0>::Next(mapper)) {
        lua_pushlstring(L, mapper->GetName().data(), mapper->GetName().size());
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

// The mapper owns the reference it is given; the first handler activates it. The same table
// added twice is held twice and hears every event twice.
int InputMapperAddHandler(lua_State *L) {
    const int argc = Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    const bool isTable = argc >= 2 && lua_istable(L, 2);
    int ref = LUA_REFNIL;
    if (argc >= 2) {
        lua_pushvalue(L, 2);
        ref = luaL_ref(L, LUA_GLOBALSINDEX);
    }
    lua_settop(L, 0);
    if (mapper == nullptr || !isTable || ref == LUA_REFNIL) {
        ScriptManager::ReleaseReference(ref);
        Error() << "Invalid table or input mapper\n";
        return lua_gettop(L);
    }
    mapper->AddHandler(ref);
    return lua_gettop(L);
}

// Removes one holding of the handler (the first reference whose value is the same value).
int InputMapperRemoveHandler(lua_State *L) {
    const int argc = Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    int found = 0;
    if (mapper != nullptr && argc >= 2) {
        for (int ref : mapper->GetHandlers()) {
            ScriptManager::PushReference(L, ref);
            const bool same = lua_rawequal(L, -1, 2) != 0;
            lua_pop(L, 1);
            if (same) {
                found = ref;
                break;
            }
        }
    }
    lua_settop(L, 0);
    if (found != 0)
        mapper->RemoveHandler(found);
    return lua_gettop(L);
}

int InputMapperClear(lua_State *L) {
    Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    lua_settop(L, 0);
    if (mapper != nullptr)
        while (mapper->GetMappingCount() > 0)
            mapper->DeleteEvent(mapper->GetMappingCount() - 1);
    return lua_gettop(L);
}

// InputMapperAddEvent(mapper [, code [, kind [, name [, override]]]]): each optional value is
// taken when the arguments reach it; with more than five arguments none is.
int InputMapperAddEvent(lua_State *L) {
    const int argc = Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    const bool optional = argc <= 5;
    const int32_t code = optional && argc >= 2 ? TruncatedInt(L, 2) : 0;
    const int32_t kind = optional && argc >= 3 ? TruncatedInt(L, 3) : 0;
    const String name = optional && argc >= 4 ? Text(L, 4) : String();
    const int32_t override = argc == 5 ? TruncatedInt(L, 5) : -1;
    lua_settop(L, 0);
    if (mapper != nullptr)
        mapper->AddEvent(code, kind, name, override);
    return lua_gettop(L);
}

// An index at or past the end removes the last mapping; a negative one nothing.
int InputMapperDeleteEvent(lua_State *L) {
    Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    int32_t index = TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (mapper == nullptr || index < 0 || mapper->GetMappingCount() == 0)
        return lua_gettop(L);
    if (index >= mapper->GetMappingCount())
        index = mapper->GetMappingCount() - 1;
    mapper->DeleteEvent(index);
    return lua_gettop(L);
}

// The shared shape of the four setters of one mapping's value: mapper, index, value.
template <class Set> int InputScriptSetMappingValue(lua_State *L, Set set) {
    Begin(L);
    InputMapper *mapper = InputScriptMapperArg(L, 1);
    const int32_t index = TruncatedInt(L, 2);
    if (mapper != nullptr && index >= 0 && index < mapper->GetMappingCount())
        set(*mapper, index);
    lua_settop(L, 0);
    return lua_gettop(L);
}

int InputMapperSetInput(lua_State *L) {
    return InputScriptSetMappingValue(L, [L](InputMapper &m, int32_t i) { m.SetInput(i, TruncatedInt(L, 3)); });
}

int InputMapperSetEvent(lua_State *L) {
    return InputScriptSetMappingValue(L, [L](InputMapper &m, int32_t i) { m.SetEvent(i, TruncatedInt(L, 3)); });
}

// The name is cut at its first "(": "OnPage(1)" stores "OnPage".
int InputMapperSetCallback(lua_State *L) {
    return InputScriptSetMappingValue(L, [L](InputMapper &m, int32_t i) {
        String name = Text(L, 3);
        const size_t bracket = name.find('(');
        if (bracket != String::npos)
            name.erase(bracket);
        m.SetCallback(i, name);
    });
}

int InputMapperSetControllerOverride(lua_State *L) {
    return InputScriptSetMappingValue(
        L, [L](InputMapper &m, int32_t i) { m.SetControllerOverride(i, TruncatedInt(L, 3)); });
}

// InputMapperQueueEvent(code, kind [, agent [, ignored]]): an event at cursor 0's place from
// controller 4, delivered by the next dispatch; codes outside 1..1026 are ignored.
int InputMapperQueueEvent(lua_State *L) {
    const int argc = Begin(L);
    const int32_t code = TruncatedInt(L, 1);
    const int32_t kind = TruncatedInt(L, 2);
    Ptr<Agent> agent = argc >= 3 ? ScriptManager::GetAgentArg(L, 3) : Ptr<Agent>();
    lua_settop(L, 0);
    if (code < kInputScriptFirstQueuedCode || code > kInputScriptLastQueuedCode)
        return lua_gettop(L);
    const Vector2 position = InputCursors::GetCursorObjectPosition(0);
    InputMapper::PostEvent(code, kind, position.x, position.y, agent.get(), kInputScriptQueuedController, nullptr);
    return lua_gettop(L);
}

int InputGetInputCodeName(lua_State *L) {
    Begin(L);
    const int32_t code = TruncatedInt(L, 1);
    lua_settop(L, 0);
    PushText(L, GetInputCodeName(code));
    return lua_gettop(L);
}

// A Windows virtual key (mouse buttons 1, 2 and 4 included) asked of the platform's key table.
int InputPCIsVKeyPressed(lua_State *L) {
    Begin(L);
    const int code = TranslateVirtualKey(TruncatedInt(L, 1));
    lua_settop(L, 0);
    Platform *platform = Platform::GetInstance();
    const bool down = platform != nullptr ? platform->IsKeyDown(code)
                                          : PlatformMessages::GetAsyncKeyState(TranslateInputCodeToVirtualKey(code));
    lua_pushboolean(L, down);
    return lua_gettop(L);
}

// The desktop delivers button events already in the user's order (the display server applies a
// swapped mapping before the window system sees the press), so the engine never swaps them.
int InputPCMouseButtonsAreSwapped(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    lua_pushboolean(L, false);
    return lua_gettop(L);
}

int IsJoystickXbox(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    lua_pushboolean(L, GameController::IsGamepadXbox());
    return lua_gettop(L);
}

// No motion controller and no rumble on this platform: the arguments are read and dropped.
int InputEnableNunchuk(lua_State *L) {
    Begin(L);
    (void)Truth(L, 1);
    lua_settop(L, 0);
    return lua_gettop(L);
}

int InputSetVibration(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    (void)Truth(L, 2);
    (void)Number(L, 3);
    lua_settop(L, 0);
    return lua_gettop(L);
}

const ScriptFunctionRecord kInputFunctions[] = {
    {"InputGetInputCodeName", &InputGetInputCodeName},
    {"IsJoystickXbox", &IsJoystickXbox},
    {"InputMapperIsActive", &InputMapperIsActive},
    {"InputMapperGetActiveMapperNames", &InputMapperGetActiveMapperNames},
    {"InputMapperActivate", &InputMapperActivate},
    {"InputMapperDeactivate", &InputMapperDeactivate},
    {"InputMapperDeactivateAll", &InputMapperDeactivateAll},
    {"InputMapperAddHandler", &InputMapperAddHandler},
    {"InputMapperRemoveHandler", &InputMapperRemoveHandler},
    {"InputMapperClear", &InputMapperClear},
    {"InputMapperAddEvent", &InputMapperAddEvent},
    {"InputMapperDeleteEvent", &InputMapperDeleteEvent},
    {"InputMapperSetInput", &InputMapperSetInput},
    {"InputMapperSetEvent", &InputMapperSetEvent},
    {"InputMapperSetCallback", &InputMapperSetCallback},
    {"InputMapperSetControllerOverride", &InputMapperSetControllerOverride},
    {"InputMapperQueueEvent", &InputMapperQueueEvent},
    {"InputPCIsVKeyPressed", &InputPCIsVKeyPressed},
    {"InputPCMouseButtonsAreSwapped", &InputPCMouseButtonsAreSwapped},
    {"InputEnableNunchuk", &InputEnableNunchuk},
    {"InputSetVibration", &InputSetVibration},
};

} // namespace

const ScriptFunctionList &GetInputScriptFunctions() {
    static const ScriptFunctionList sList = {kInputFunctions, static_cast<int32_t>(std::size(kInputFunctions))};
    return sList;
}
