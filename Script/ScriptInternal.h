// What the script layer's source files share among themselves and nobody else uses: the
// manager's process-wide data, the protected runner every engine entry goes through, and the
// resource-dependent parts of the object bridge.
// Invariant: the data record lives for the whole process (never destroyed), so script objects
// and callbacks destroyed during static destruction still find it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"

class HandleBase;
class HandleObjectInfo;
struct LuaString;
struct LuaTable;
struct LuaValue;
class MemoryPool;
class MetaClassDescription;
class ScriptObject;

namespace ScriptInternal {

struct ManagerData {
    lua_State *mpState = nullptr;
    // References in the main state's globals table (-1: none).
    int mKeyRefs[ScriptManager::eKeyCount] = {};
    // The key strings themselves, fixed in the main state (never collected) while it lives.
    LuaString *mpKeyStrings[ScriptManager::eKeyCount] = {};
    int mCoroutineResumeRef = -1;
    int mCreateCoroutineRef = -1;
    int mResumeCoroutineRef = -1;
    int mMetaTableRefs[ScriptManager::eMetaTableCount] = {};

    // The thread being run (counted while set) and its coroutine.
    ScriptObject *mpCurrentThread = nullptr;
    lua_State *mpCurrentLuaThread = nullptr;

    // Loading.
    String mPendingStartScript;
    bool mbPendingLoaded = false;
    String mCurrentScriptName;
    DCArray<int> mAgentSetupCallbacks;

    // Switches.
    bool mbThreadedScriptCalls = true;
    bool mbStringResultMode = false;
    bool mbCollectionSuspended = false;

    // Collection limits: the clock and the time of the last partial or forced collection.
    ScriptManager::SecondsClock mpClock = nullptr;
    double mLastCollection = 0.0;

    // Lists registered at every set-up, in the order added.
    std::vector<const ScriptFunctionList *, StdAllocator<const ScriptFunctionList *>> mFunctionLists;

    // How many engine entries into scripts are running (nested): the state is not reset under
    // them; a reset asked for meanwhile waits for the next update.
    int32_t mScriptDepth = 0;
    bool mbResetPending = false;

    // A quit stopped the scripts (ScriptManager::StopScripts) until the state closes; the
    // engine's last call into them (ScriptManager::LastCallScope) lifts the stop while it runs.
    bool mbScriptsStopped = false;
    int32_t mLastCallDepth = 0;
};

ManagerData &Data();

// How many script objects the process has destroyed: while it is unchanged, an address once found
// to be a live script object still is one (its block was neither given back nor reused).
inline uint64_t sDestroyedObjects = 0;

// Seconds now on the collection clock.
double Now();

// Runs `body(L)` inside one protected call on L: an error raised anywhere in it (a script's, a
// metamethod's, or running out of memory) unwinds to here instead of resetting L under the
// engine's feet. The body sees an empty stack of its own; whatever it leaves there, and the
// error message of a failure (copied to `error` when given), is dropped: L's top is as before.
// Answers the status (0 when the body finished).
class ScriptRunScope {
public:
    ScriptRunScope() { ++Data().mScriptDepth; }
    ~ScriptRunScope() { --Data().mScriptDepth; }
    ScriptRunScope(const ScriptRunScope &) = delete;
    ScriptRunScope &operator=(const ScriptRunScope &) = delete;
};

template <class F> int RunProtected(lua_State *L, F &&body, String *error = nullptr) {
    ScriptRunScope running;
    struct Context {
        std::remove_reference_t<F> *body;
    } context{&body};
    const int top = lua_gettop(L);
    const int status = lua_cpcall(
        L,
        [](lua_State *T) -> int {
            Context *c = static_cast<Context *>(lua_touserdata(T, 1));
            lua_settop(T, 0);
            (*c->body)(T);
            return 0;
        },
        &context);
    if (status != 0 && error != nullptr) {
        size_t length = 0;
        const char *message = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
        *error = message != nullptr ? String(message, length) : String();
    }
    lua_settop(L, top);
    return status;
}

// Keeps the current thread across a nested run and puts it back on every path (also when an
// error unwinds through the run).
class CurrentThreadScope {
public:
    CurrentThreadScope();
    ~CurrentThreadScope();
    CurrentThreadScope(const CurrentThreadScope &) = delete;
    CurrentThreadScope &operator=(const CurrentThreadScope &) = delete;

private:
    ScriptObject *mpSavedThread;
    lua_State *mpSavedLuaThread;
};
// Makes `thread` (counted) and its coroutine current.
void SetCurrentThread(ScriptObject *thread, lua_State *coroutine);

// The engine object a userdata at `index` stands for: a full userdata of one address that the
// bridge made (no metatable, or the collector's), holding a live script object; null otherwise.
// `isUserdata` tells whether the value was a userdata at all.
ScriptObject *ReadObjectUserdata(lua_State *L, int index, bool &isUserdata);

// Resource-dependent parts of the bridge (the resource records live in the resource layer).
// Whether a bound object is a resource record; its resource type's name then goes to `name`.
bool GetResourceTypeName(void *object, MetaClassDescription *type, String &name);
// Pushes the script value of a resource-holding value (a handle, an animation-or-chore value):
// its resource's table, or nil when the resource cannot be had. False, pushing nothing, for a
// value of any other type.
bool PushResourceValue(lua_State *L, const void *value, MetaClassDescription *type);
// The resource record a script object stands for, or null.
HandleObjectInfo *RecordOf(const ScriptObject *object);
// The handle member `name` of a described value (found through the type description), or null.
HandleBase *FindHandleMember(const void *value, MetaClassDescription *type, const char *name);
// Whether a description is the one of the type with this cleaned name (types described above the
// script layer are recognised by the hash of their name).
bool HasTypeName(const MetaClassDescription *type, const char *cleanName);
// Adds to a new table what its bound object asks for (an agent's "mProps", a property set's
// metatable); the table is on top of M.
void DecorateTable(lua_State *M, ScriptObject *object);

// The location text of L followed by `text`, written on "ScriptError" at level 0.
void ReportScriptError(lua_State *L, const char *text);

// The field handlers of "PropertySetMetaTable"'s "__index" and "__newindex" (LuaFieldHandler):
// a key read or write of the usual kind (a live set, a number or boolean value) done without
// calling the metamethod; false for everything else, which the metamethod then does.
bool ReadPropertySetField(lua_State *L, LuaTable *table, LuaString *key, LuaValue *value);
bool WritePropertySetField(lua_State *L, LuaTable *table, LuaString *key, LuaValue *value);

} // namespace ScriptInternal
