// The script thread functions: scripts start, put to sleep, wake, test and end their own
// cooperative threads, wait a number of seconds and give up the rest of a frame. A thread is seen
// in Lua as the table of its engine object, whose mode is executing, sleeping or dead.
//
// Threads given as arguments are read as engine objects: nil is none without a message, other
// non-tables write the reader's message, and an object that is not a thread is neither put to
// sleep nor woken. The functions that take no arguments (GetNumExecutingThreads,
// GetCurrentThread, ThreadSleepAll, ThreadWakeAll, and Yield outside a thread) leave the stack as
// they found it: arguments given anyway come back ahead of their result. Sleep and Yield yield only the running thread's own coroutine outside any
// nested call; anywhere else (no thread, a protected call, a metamethod) they return at once
// rather than raise a script error.
#include <iterator>

#include "Core/Console.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

Ptr<ScriptObject> ThreadObjectArg(lua_State *L, int index) { return ScriptManager::GetScriptObjectArg(L, index, false); }

// Whether L is the running thread's coroutine at its own level, where a yield is allowed.
bool ThreadCanYield(lua_State *L) {
    return ScriptManager::GetCurrentThread() != nullptr && L == ScriptManager::GetCurrentLuaThread() &&
           L->nCcalls <= L->baseCcalls;
}

void ThreadWarnIfNoSleep(lua_State *L, ScriptObject *thread) {
    if (thread->mFlags & ScriptObject::eFlagNoSleep)
        script_args::Error() << script_args::Location(L) << "This thread is not allowed to sleep!\n";
}

int ThreadStart(lua_State *L) {
    script_args::Begin(L);
    if (!lua_isfunction(L, 1)) {
        script_args::Error() << "Parameter is not a function!\n";
        lua_settop(L, 0);
        return 0;
    }
    Ptr<ScriptObject> thread = ScriptManager::StartThread(L, 1);
    lua_settop(L, 0);
    lua_checkstack(L, 2);
    if (thread)
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return 1;
}

int ThreadKill(lua_State *L) {
    const int argc = script_args::Begin(L);
    const bool collect = argc == 2 && script_args::Truth(L, 2);
    if (!lua_isnil(L, 1)) {
        Ptr<ScriptObject> object = ThreadObjectArg(L, 1);
        if (object && object->IsThread()) {
            object->DropControllerWait();
            object->DropDialogWaits();
            object->SetType(ScriptObject::eTypeDeadThread);
        } else if (object) {
            script_args::Error() << "Parameter is not a thread!\n";
        }
    }
    lua_settop(L, 0);
    if (collect)
        ScriptManager::CollectDeadThreads();
    return 0;
}

int ThreadSleep(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ThreadObjectArg(L, 1);
    lua_settop(L, 0);
    ScriptManager::SleepThread(object.get());
    return 0;
}

int ThreadWake(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ThreadObjectArg(L, 1);
    lua_settop(L, 0);
    ScriptManager::WakeThread(object.get(), 0);
    return 0;
}

int ThreadSleepAll(lua_State *L) {
    ScriptManager::SleepAllThreads();
    return lua_gettop(L);
}

int ThreadWakeAll(lua_State *L) {
    lua_checkstack(L, 2);
    ScriptManager::WakeAllThreads();
    return lua_gettop(L);
}

int ThreadIsRunning(lua_State *L) {
    const int argc = script_args::Begin(L);
    bool running = false;
    if (!lua_isnil(L, 1)) {
        for (int index = 1; index <= argc && !running; ++index) {
            Ptr<ScriptObject> object = ThreadObjectArg(L, index);
            running = object && (object->mType == ScriptObject::eTypeExecutingThread ||
                                 object->mType == ScriptObject::eTypeSleepingThread);
        }
    }
    lua_settop(L, 0);
    lua_pushboolean(L, running ? 1 : 0);
    return 1;
}

int ThreadIsSleeping(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ThreadObjectArg(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, object && object->mType == ScriptObject::eTypeSleepingThread ? 1 : 0);
    return 1;
}

int ThreadAllowSleep(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ThreadObjectArg(L, 1);
    const bool allow = script_args::Truth(L, 2);
    lua_settop(L, 0);
    if (object) {
        if (allow)
            object->mFlags &= ~ScriptObject::eFlagNoSleep;
        else
            object->mFlags |= ScriptObject::eFlagNoSleep;
    }
    return 0;
}

int ThreadGetCurrent(lua_State *L) {
    lua_checkstack(L, 2);
    if (ScriptObject *thread = ScriptManager::GetCurrentThread())
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

int ThreadGetNumExecuting(lua_State *L) {
    lua_checkstack(L, 2);
    lua_pushnumber(L, static_cast<float>(ScriptObject::sThreadList.GetCount()));
    return lua_gettop(L);
}

int ThreadSleepFor(lua_State *L) {
    script_args::Begin(L);
    const float seconds = script_args::Number(L, 1);
    lua_settop(L, 0);
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    if (thread == nullptr)
        return 0;
    ScriptManager::SleepThreadFor(thread, seconds);
    // Asleep already; where no yield is allowed the thread stops at its next one.
    return ThreadCanYield(L) ? ScriptManager::Yield(L) : 0;
}

int ThreadYield(lua_State *L) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    if (thread == nullptr || !ThreadCanYield(L))
        return lua_gettop(L);
    ThreadWarnIfNoSleep(L, thread);
    lua_settop(L, 0);
    return ScriptManager::Yield(L);
}

const ScriptFunctionRecord kThreadFunctions[] = {
    {"ThreadStart", &ThreadStart},
    {"GetNumExecutingThreads", &ThreadGetNumExecuting},
    {"GetCurrentThread", &ThreadGetCurrent},
    {"Yield", &ThreadYield},
    {"Sleep", &ThreadSleepFor},
    {"ThreadSleep", &ThreadSleep},
    {"ThreadWake", &ThreadWake},
    {"ThreadSleepAll", &ThreadSleepAll},
    {"ThreadWakeAll", &ThreadWakeAll},
    {"ThreadKill", &ThreadKill},
    {"ThreadIsRunning", &ThreadIsRunning},
    {"ThreadIsSleeping", &ThreadIsSleeping},
    {"ThreadAllowSleep", &ThreadAllowSleep},
};

} // namespace

const ScriptFunctionList &GetThreadScriptFunctions() {
    static const ScriptFunctionList sList = {kThreadFunctions, static_cast<int32_t>(std::size(kThreadFunctions))};
    return sList;
}
