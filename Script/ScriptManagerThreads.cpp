// Script threads: coroutines wrapped in script objects that start at once, sleep (for a time,
// on a controller, on a dialog, until woken) and resume across frames; the dead-thread sweep;
// the scripts stopped by a quit; and the manager's per-frame update.
// Invariants: a thread object is in the thread list from its creation until it is deleted or
// released; its sleep count is the number of wakes it still needs; the current thread is set
// (and counted) only while its coroutine runs, and is put back on every path.
#include "Core/Console.h"
#include "Platform/System/QuitSignals.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

lua_State *CoroutineOf(const ScriptObject *thread) {
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr || thread->mThreadRef <= 0)
        return nullptr;
    lua_rawgeti(M, LUA_GLOBALSINDEX, thread->mThreadRef);
    lua_State *coroutine = lua_tothread(M, -1);
    lua_pop(M, 1);
    return coroutine;
}

// Whether a coroutine is running or waits for one it resumed: resuming it again cannot work.
bool IsActive(lua_State *coroutine) {
    lua_Debug ar;
    return lua_status(coroutine) == 0 && lua_getstack(coroutine, 0, &ar) != 0;
}

} // namespace

// ---- The current thread ------------------------------------------------------------------------

void ScriptInternal::SetCurrentThread(ScriptObject *thread, lua_State *coroutine) {
    ManagerData &data = Data();
    if (thread != nullptr)
        thread->ModifyRefCount(1);
    ScriptObject *old = data.mpCurrentThread;
    data.mpCurrentThread = thread;
    data.mpCurrentLuaThread = coroutine;
    if (old != nullptr)
        old->ModifyRefCount(-1);
}

ScriptInternal::CurrentThreadScope::CurrentThreadScope()
    : mpSavedThread(Data().mpCurrentThread), mpSavedLuaThread(Data().mpCurrentLuaThread) {
    if (mpSavedThread != nullptr)
        mpSavedThread->ModifyRefCount(1);
}

ScriptInternal::CurrentThreadScope::~CurrentThreadScope() {
    SetCurrentThread(mpSavedThread, mpSavedLuaThread);
    if (mpSavedThread != nullptr)
        mpSavedThread->ModifyRefCount(-1);
}

ScriptObject *ScriptManager::GetCurrentThread() { return ScriptInternal::Data().mpCurrentThread; }

lua_State *ScriptManager::GetCurrentLuaThread() { return ScriptInternal::Data().mpCurrentLuaThread; }

// ---- Creating, starting and resuming -----------------------------------------------------------

Ptr<ScriptObject> ScriptManager::CreateThread(lua_State *L, int functionIndex) {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    lua_State *M = GetState();
    if (M == nullptr)
        return nullptr;
    const int top = lua_gettop(L);
    if (functionIndex < 1 || functionIndex > top)
        return nullptr;
    lua_checkstack(L, top - functionIndex + 4);
    PushReference(L, data.mCreateCoroutineRef);
    lua_pushvalue(L, functionIndex);
    // Only a script function becomes a coroutine; anything else leaves the stack as it was.
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0 || !lua_isthread(L, -1)) {
        lua_settop(L, top);
        return nullptr;
    }
    lua_State *coroutine = lua_tothread(L, -1);
    Ptr<ScriptObject> thread(new (std::nothrow) ScriptObject());
    if (!thread) {
        lua_settop(L, top);
        return nullptr;
    }
    thread->SetType(ScriptObject::eTypeExecutingThread);
    thread->miThreadFunctionIndex = functionIndex;
    thread->miThreadArgCount = top - functionIndex;
    lua_pushvalue(L, -1);
    MoveValues(L, M, 1);
    thread->mThreadRef = luaL_ref(M, LUA_GLOBALSINDEX);

    PushReference(L, data.mCoroutineResumeRef);
    lua_pushvalue(L, -2);
    ScriptInternal::SetCurrentThread(thread.get(), coroutine);
    for (int i = functionIndex + 1; i <= top; ++i)
        lua_pushvalue(L, i);
    // From functionIndex on: coroutine.resume, the coroutine, the arguments.
    for (int i = 0; i < top - functionIndex + 2; ++i)
        lua_remove(L, functionIndex);
    return thread;
}

Ptr<ScriptObject> ScriptManager::StartThread(lua_State *L, int functionIndex) {
    if (!MayRunScripts())
        return nullptr;
    ScriptInternal::CurrentThreadScope keep;
    Ptr<ScriptObject> thread = CreateThread(L, functionIndex);
    if (!thread)
        return nullptr;
    lua_State *coroutine = GetCurrentLuaThread();
    const int status = lua_pcall(L, thread->miThreadArgCount + 1, LUA_MULTRET, 0);
    if (lua_status(coroutine) != LUA_YIELD)
        thread->SetType(ScriptObject::eTypeDeadThread);
    if (status == 0)
        lua_remove(L, functionIndex); // the success flag of coroutine.resume
    return thread;
}

Ptr<ScriptObject> ScriptManager::StartThreadFromString(const String &text) {
    Ptr<ScriptObject> thread;
    lua_State *M = GetState();
    if (M != nullptr && MayRunScripts())
        ScriptInternal::RunProtected(M, [&](lua_State *L) {
            lua_getfield(L, LUA_GLOBALSINDEX, "loadstring");
            lua_pushlstring(L, text.data(), text.size());
            lua_pcall(L, 1, 1, 0);
            if (lua_isfunction(L, -1))
                thread = StartThread(L, lua_gettop(L));
        });
    return thread;
}

void ScriptManager::ResumeThread(ScriptObject *thread, int valueCount) {
    lua_State *M = GetState();
    if (M == nullptr || thread == nullptr || !MayRunScripts())
        return;
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    const int top = lua_gettop(M);
    const int n = valueCount < 0 ? 0 : (valueCount > top ? top : valueCount);
    CollectIfMemoryLow();
    lua_State *coroutine = CoroutineOf(thread);
    if (coroutine == nullptr) {
        thread->SetType(ScriptObject::eTypeDeadThread);
        return;
    }
    if (IsActive(coroutine))
        return; // running, or waiting for a coroutine it resumed: it goes on by itself
    // Only reads and copies happen before the protected call itself, so nothing here can raise.
    if (!lua_checkstack(M, n + 3))
        return;
    Ptr<ScriptObject> hold(thread);
    {
        ScriptInternal::ScriptRunScope running;
        ScriptInternal::CurrentThreadScope keep;
        PushReference(M, data.mResumeCoroutineRef);
        PushReference(M, thread->mThreadRef);
        for (int i = top - n + 1; i <= top; ++i)
            lua_pushvalue(M, i);
        ScriptInternal::SetCurrentThread(thread, coroutine);
        lua_pcall(M, n + 1, LUA_MULTRET, 0);
        if (lua_status(coroutine) != LUA_YIELD)
            thread->SetType(ScriptObject::eTypeDeadThread);
    }
    lua_settop(M, top);
}

int ScriptManager::Yield(lua_State *L) { return lua_yield(L, 0); }

// ---- Sleeping and waking -----------------------------------------------------------------------

void ScriptManager::SleepThread(ScriptObject *thread) {
    if (thread == nullptr)
        return;
    if (thread->mFlags & ScriptObject::eFlagNoSleep) {
        lua_State *running = GetCurrentLuaThread();
        String location;
        if (running != nullptr)
            GetThreadDescription(location, running);
        ScriptError(0) << location << "This thread is not allowed to sleep!\n";
    }
    const bool executing = thread->mType == ScriptObject::eTypeExecutingThread;
    if (!executing && thread->mType != ScriptObject::eTypeSleepingThread)
        return;
    if (executing || !(thread->mFlags & ScriptObject::eFlagTimedSleep))
        thread->mSleepTime = 0.0f;
    ++thread->miSleepCount;
    thread->SetType(ScriptObject::eTypeSleepingThread);
}

void ScriptManager::SleepThreadFor(ScriptObject *thread, float seconds) {
    if (thread == nullptr)
        return;
    SleepThread(thread);
    thread->SetSleepTime(seconds);
}

void ScriptManager::SleepThreadOnController(ScriptObject *thread, PlaybackController *controller) {
    if (thread == nullptr)
        return;
    SleepThread(thread);
    if (controller == nullptr)
        return;
    const ScriptHooks &hooks = GetScriptHooks();
    if (hooks.mpControllerModifyRefCount != nullptr)
        hooks.mpControllerModifyRefCount(controller, 1);
    PlaybackController *previous = thread->mpWaitController;
    thread->mpWaitController = controller;
    // The previous controller is only released: its listener stays in its list.
    if (previous != nullptr && hooks.mpControllerModifyRefCount != nullptr)
        hooks.mpControllerModifyRefCount(previous, -1);
    if (hooks.mpGetControllerEndListeners != nullptr)
        if (ScriptListenerList *listeners = hooks.mpGetControllerEndListeners(controller))
            listeners->AddTail(new ScriptControllerWaitListener(thread));
}

void ScriptManager::SleepThreadOnDialog(ScriptObject *thread, int32_t dialogInstanceID, int32_t dlgInstanceID) {
    if (thread == nullptr || (dialogInstanceID == -1 && dlgInstanceID == -1))
        return;
    // An instance that does not run (it ended already, or never started) never ends again: a
    // thread put to sleep on it would sleep for good. It is left running, so a waiting function
    // that yields next goes on in the next frame, as it does when the start failed.
    const ScriptHooks &hooks = GetScriptHooks();
    const bool graph = dialogInstanceID == -1;
    ScriptListenerList *(*findListeners)(int32_t) =
        graph ? hooks.mpGetDlgInstanceEndListeners : hooks.mpGetDialogInstanceEndListeners;
    if (findListeners == nullptr || findListeners(graph ? dlgInstanceID : dialogInstanceID) == nullptr)
        return;
    SleepThread(thread);
    if (dialogInstanceID == -1)
        thread->WaitForDlgInstance(dlgInstanceID);
    else
        thread->WaitForDialogInstance(dialogInstanceID);
}

void ScriptManager::SleepAllThreads() {
    for (ScriptObject *thread = ScriptObject::sThreadList.GetHead(); thread != nullptr;
         thread = LinkedList<ScriptObject, 0>::Next(thread))
        SleepThread(thread);
}

void ScriptManager::WakeThread(ScriptObject *thread, int valueCount) {
    if (thread == nullptr || thread->mType != ScriptObject::eTypeSleepingThread)
        return;
    if (--thread->miSleepCount != 0)
        return;
    // A wake that ends a timed sleep early ends the timing too: a flag left behind would cut the
    // thread's next untimed sleep to one frame.
    thread->mFlags &= ~ScriptObject::eFlagTimedSleep;
    thread->mSleepTime = 0.0f;
    thread->DropControllerWait();
    thread->DropDialogWaits();
    thread->SetType(ScriptObject::eTypeExecutingThread);
    ResumeThread(thread, valueCount);
}

void ScriptManager::WakeAllThreads() {
    // A woken thread may kill and delete others: the walk survives it.
    ScriptObject::ListWalk walk(ScriptObject::sThreadList.GetHead());
    while (ScriptObject *thread = walk.Current()) {
        WakeThread(thread, 0);
        walk.Advance(thread);
    }
}

// ---- Dead threads --------------------------------------------------------------------------------

void ScriptManager::CollectDeadThreads() {
    ScriptObject::ListWalk walk(ScriptObject::sThreadList.GetHead());
    while (ScriptObject *thread = walk.Current()) {
        if (thread->mType == ScriptObject::eTypeDeadThread) {
            if (thread->mRefCount != 0)
                ConsoleOut(0) << "Dead thread still referenced! Refs: " << thread->mRefCount << " id: "
                              << thread->GetDebugName() << "\n";
            else
                DeleteThread(thread);
        }
        walk.Advance(thread);
    }
    CollectIfMemoryLow();
}

void ScriptManager::DeleteThread(ScriptObject *thread) {
    if (thread == nullptr)
        return;
    if (thread->mThreadRef != -1) {
        ReleaseReference(thread->mThreadRef);
        thread->mThreadRef = -1;
    }
    thread->DropControllerWait();
    thread->DropDialogWaits();
    ReleaseScriptObject(thread);
}

void ScriptManager::ReleaseScriptObject(ScriptObject *object) {
    if (object == nullptr)
        return;
    lua_State *M = GetState();
    if (object->mTableRef == -1 || M == nullptr) {
        if (!object->IsReleased())
            delete object;
        return;
    }
    object->PushTable(M, true);
    object->ReleaseToLua(M, true);
    lua_pop(M, 1);
}

// ---- Stopping the scripts at a quit ----------------------------------------------------------------

namespace {

// Every thread dead (which lets go of its waits), so that nothing the teardown ends can wake it;
// the dead-thread sweep or the state's shutdown deletes them. A released wait may delete what it
// held: the walk survives that.
void EndAllThreads() {
    ScriptObject::ListWalk walk(ScriptObject::sThreadList.GetHead());
    while (ScriptObject *thread = walk.Current()) {
        thread->SetType(ScriptObject::eTypeDeadThread);
        walk.Advance(thread);
    }
}

} // namespace

void ScriptManager::StopScripts() {
    ScriptInternal::Data().mbScriptsStopped = true;
    EndAllThreads();
}

bool ScriptManager::AreScriptsStopped() { return ScriptInternal::Data().mbScriptsStopped; }

bool ScriptManager::MayRunScripts() {
    const ScriptInternal::ManagerData &data = ScriptInternal::Data();
    return data.mLastCallDepth > 0 || (!data.mbScriptsStopped && !PlatformQuitSignals::IsRequested());
}

ScriptManager::LastCallScope::LastCallScope() { ++ScriptInternal::Data().mLastCallDepth; }

ScriptManager::LastCallScope::~LastCallScope() {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    if (--data.mLastCallDepth == 0 && !MayRunScripts())
        EndAllThreads();
}

// ---- The per-frame update ------------------------------------------------------------------------

void ScriptManager::Update(float frameTime) {
    if (!MayRunScripts())
        return;
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    if (GetState() != nullptr)
        CollectIfMemoryLow();
    const bool resetRequested = data.mbResetPending;
    data.mbResetPending = false;
    if (!data.mPendingStartScript.empty()) {
        const String script = data.mPendingStartScript;
        data.mPendingStartScript.clear();
        Initialize();
        DoLoad(script);
    } else if (GetState() == nullptr || resetRequested) {
        Initialize();
    }
    // Each next thread is read after its predecessor was handled, so threads started during the
    // walk run in the same frame; a thread that leaves the list meanwhile hands on its place.
    ScriptObject::ListWalk walk(ScriptObject::sThreadList.GetHead());
    while (ScriptObject *thread = walk.Current()) {
        if (thread->mType == ScriptObject::eTypeSleepingThread && (thread->mFlags & ScriptObject::eFlagTimedSleep)) {
            thread->mSleepTime -= frameTime;
            if (thread->mSleepTime <= 0.0f) {
                thread->mSleepTime = 0.0f;
                thread->mFlags &= ~ScriptObject::eFlagTimedSleep;
                WakeThread(thread, 0);
            }
        } else if (thread->mType == ScriptObject::eTypeExecutingThread) {
            ResumeThread(thread, 0);
        }
        walk.Advance(thread);
    }
    CollectDeadThreads();
}
