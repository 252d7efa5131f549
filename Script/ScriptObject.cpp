// Script objects: construction from the pool, binding and the object map, the table and its
// release to Lua, the three lists, thread waits, and the engine-object lookups of the manager.
#include "Script/ScriptObject.h"

#include "Core/Console.h"
#include "Core/Containers/Map.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"

// Ties engine objects, Symbols and script threads to Lua tables and settles when each tie ends. A
// lookup by engine address tries the object map first and builds and binds a new object on a miss;
// PushTable makes the Lua table if there is none yet. From there an object ends either by a direct
// delete or through ReleaseToLua, after which the collector's call reaches
// GarbageCollectScriptObject. Both ways run the destructor, which leaves the list, unbinds, clears
// the table's address field and drops the waits. The lists, the walk chain and the map are
// process-wide, and nothing here locks them.
LinkedList<ScriptObject, 0> ScriptObject::sObjectList;
LinkedList<ScriptObject, 0> ScriptObject::sThreadList;
LinkedList<ScriptObject, 0> ScriptObject::sReleasedList;
int32_t ScriptObject::sLiveCount = 0;
ScriptObject::ListWalk *ScriptObject::spWalks = nullptr;

namespace {

// Written by the constructor and zeroed by the destructor, so IsLiveObject can tell a live object
// from a destroyed one whose pool memory remains.
constexpr uint32_t kLiveMagic = 0x5C0B1EC7;

// The one map from an engine object's address to its script object.
using ObjectMap = Map<void *, ScriptObject *>;

// Never destroyed: script objects may be unbound during static destruction.
ObjectMap &TheObjectMap() {
    static ObjectMap *spMap = new ObjectMap();
    return *spMap;
}

// Compares description addresses, so a type derived from the agent type does not count. Without
// the hook no type is an agent.
bool IsAgentDescription(MetaClassDescription *type) {
    auto getter = GetScriptHooks().mpGetAgentDescription;
    return type != nullptr && getter != nullptr && getter() == type;
}

// Runs a script-binding operation (18 made, 19 released) on a bound object; a type without
// the operation counts as not handled.
void RunBindingOperation(void *object, MetaClassDescription *type, int id) {
    if (object != nullptr && type != nullptr)
        PerformMetaOperation(object, type, nullptr, id, nullptr);
}

} // namespace

// ---- Construction ----------------------------------------------------------------------------

void PtrModifyRefCount(ScriptObject *object, int delta) { object->ModifyRefCount(delta); }

// Adding to the object list here matches the initial mFlags, eFlagInObjectList. The flag and the
// actual list must agree, since LeaveList picks the list to remove from by the flag alone.
ScriptObject::ScriptObject() : mMagic(kLiveMagic) {
    sObjectList.AddTail(this);
    ++sLiveCount;
}

// Takes the object apart in a fixed order: out of its list, thread reference, engine binding,
// table, waits, and the magic last. Each reference is compared with -1 first, so an object already
// released to Lua skips the table part.
ScriptObject::~ScriptObject() {
    --sLiveCount;
    LeaveList();
    if (mThreadRef != -1) {
        ScriptManager::ReleaseReference(mThreadRef);
        mThreadRef = -1;
    }
    // Must come before the table reference goes: for an agent, SetObject still reaches the table
    // through mTableRef to clear its "mProps" field.
    SetObject(nullptr, nullptr);
    if (mTableRef != -1) {
        // A table that outlives its object must not carry its address any more.
        if (lua_State *M = ScriptManager::GetState()) {
            // Three slots: the table, the key and the nil.
            lua_checkstack(M, 3);
            lua_rawgeti(M, LUA_GLOBALSINDEX, mTableRef);
            if (lua_istable(M, -1)) {
                ScriptManager::PushScriptObjectKey(M);
                lua_pushnil(M);
                lua_rawset(M, -3);
            }
            lua_pop(M, 1);
        }
        ScriptManager::ReleaseReference(mTableRef);
        mTableRef = -1;
    }
    DropControllerWait();
    DropDialogWaits();
    mMagic = 0;
    ++ScriptInternal::sDestroyedObjects;
}

// The order of the tests matters. The address may be any value found in a userdata, so mMagic is
// read only once the address is aligned and the pool owns it; before that the read could touch
// foreign memory.
bool ScriptObject::IsLiveObject(const void *candidate) {
    if (candidate == nullptr || reinterpret_cast<uintptr_t>(candidate) % alignof(ScriptObject) != 0)
        return false;
    if (!PooledObject<ScriptObject>::Pool().Owns(candidate))
        return false;
    return static_cast<const ScriptObject *>(candidate)->mMagic == kLiveMagic;
}

// ---- Lists -----------------------------------------------------------------------------------

ScriptObject::ListWalk::ListWalk(ScriptObject *first) : mpCurrent(first), mpOuter(spWalks) { spWalks = this; }

// Restores the outer walk without a check, so walks must end in the reverse order of their start,
// as nested scopes do.
ScriptObject::ListWalk::~ListWalk() { spWalks = mpOuter; }

// With a list A, B, C and A being visited: if A stays, the walk still stands on A and moves to B
// here. If A left its list during the visit, LeaveList already put the walk on B, so the
// comparison fails and B is not skipped. In that case `visited` is only compared, never followed,
// so it may be deleted by then.
void ScriptObject::ListWalk::Advance(ScriptObject *visited) {
    if (mpCurrent == visited && visited != nullptr)
        mpCurrent = LinkedList<ScriptObject, 0>::Next(visited);
}

void ScriptObject::LeaveList() {
    if (mFlags & eFlagListMask) {
        // Read while the object is still linked; after Remove its link no longer leads to the
        // successor. It is null for the last object, which ends a walk standing there.
        ScriptObject *next = LinkedList<ScriptObject, 0>::Next(this);
        // The whole chain is searched, because nested walks can stand on the same object.
        for (ListWalk *walk = spWalks; walk != nullptr; walk = walk->mpOuter)
            if (walk->mpCurrent == this)
                walk->mpCurrent = next;
    }
    if (mFlags & eFlagInObjectList)
        sObjectList.Remove(this);
    else if (mFlags & eFlagInThreadList)
        sThreadList.Remove(this);
    else if (mFlags & eFlagInReleasedList)
        sReleasedList.Remove(this);
    mFlags &= ~eFlagListMask;
}

// An object already in the right list keeps its place, and walks are not disturbed. A move goes
// through LeaveList first, since the one list node can be linked into one list at a time. The
// release flag outranks the type: a released thread belongs in the released list. A Symbol matches
// neither type branch and stays where it is, which for a new object is the object list.
void ScriptObject::UpdateList() {
    if (mFlags & eFlagReleased) {
        if (!(mFlags & eFlagInReleasedList)) {
            LeaveList();
            sReleasedList.AddTail(this);
            mFlags |= eFlagInReleasedList;
        }
        return;
    }
    if (mType == eTypeObject || (mType >= eTypeAgent && mType <= eTypeDlg)) {
        if (!(mFlags & eFlagInObjectList)) {
            LeaveList();
            sObjectList.AddTail(this);
            mFlags |= eFlagInObjectList;
        }
    } else if (mType != eTypeSymbol) {
        if (!(mFlags & eFlagInThreadList)) {
            LeaveList();
            sThreadList.AddTail(this);
            mFlags |= eFlagInThreadList;
        }
    }
}

void ScriptObject::SetType(int32_t type) {
    if (type == mType)
        return;
    // Set before UpdateList, which chooses the list from mType. Going from 2 to 3 keeps the
    // object's place among the threads; going from 1 to 2 moves it to the tail of the thread list.
    mType = type;
    if (type == eTypeDeadThread) {
        DropControllerWait();
        DropDialogWaits();
    }
    UpdateList();
}

// The thread and Symbol types answer from mType alone, whatever is bound. The others are named by
// their engine object: a resource as "Handle<...>" around its resource type, anything else by its
// description, and an empty string when there is none.
String ScriptObject::GetTypeName() const {
    switch (mType) {
    case eTypeSleepingThread: return "SleepingThread";
    case eTypeExecutingThread: return "ExecutingThread";
    case eTypeDeadThread: return "DeadThread";
    case eTypeSymbol: return "Symbol";
    default: break;
    }
    if (mpObjectDescription == nullptr)
        return String();
    String resource;
    if (ScriptInternal::GetResourceTypeName(mpObject, mpObjectDescription, resource))
        return "Handle<" + resource + ">";
    return mpObjectDescription->GetTypeName();
}

void ScriptObject::ReportWrongType() {
    lua_State *thread = ScriptManager::GetCurrentLuaThread();
    if (thread == nullptr)
        return;
    ScriptManager::ScriptError(0) << ScriptManager::GetThreadDescription(thread)
                                  << ": ScriptObject is not of requested type.\n";
}

// ---- Binding ---------------------------------------------------------------------------------

void ScriptObject::SetObject(void *object, MetaClassDescription *type) {
    if (mpObject != nullptr) {
        // The agent's table may outlive the binding in a script's hands, so its "mProps" entry is
        // removed with the agent. A released object has no reference left to reach the table by,
        // and skips this.
        if (mTableRef != -1 && IsAgentDescription(mpObjectDescription)) {
            if (lua_State *M = ScriptManager::GetState()) {
                lua_checkstack(M, 3);
                lua_rawgeti(M, LUA_GLOBALSINDEX, mTableRef);
                if (lua_istable(M, -1)) {
                    lua_pushstring(M, "mProps");
                    lua_pushnil(M);
                    lua_rawset(M, -3);
                }
                lua_pop(M, 1);
            }
        }
        RunBindingOperation(mpObject, mpObjectDescription, eMetaOpScriptUnlock);
        ScriptManager::UnmapObject(mpObject, this);
    }
    mpObject = object;
    mpObjectDescription = type;
    // The cached set belonged to the previous engine object's record and says nothing about the
    // new one.
    mpCachedSet = nullptr;
    mCachedSetGeneration = 0;
    if (object != nullptr) {
        RunBindingOperation(object, type, eMetaOpScriptLock);
        ScriptManager::MapObject(object, this);
    }
}

// The symbol is stored even when there is no Lua state; only the table and its metatable are then
// left out.
void ScriptObject::SetSymbol(const Symbol &symbol) {
    SetType(eTypeSymbol);
    mSymbol = symbol;
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr)
        return;
    PushTable(M, false);
    ScriptManager::PushMetaTable(M, ScriptManager::eMetaTableSymbol);
    lua_setmetatable(M, -2);
    lua_pop(M, 1);
}

// ---- The table -------------------------------------------------------------------------------

void ScriptObject::CreateTable() {
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr)
        return;
    // Drops the reference to an earlier table, so a second call does not leave that table anchored
    // for good.
    if (mTableRef != -1) {
        ScriptManager::ReleaseReference(mTableRef);
        mTableRef = -1;
    }
    lua_checkstack(M, 10);
    lua_createtable(M, 0, 0);
    ScriptManager::PushScriptObjectKey(M);
    *static_cast<ScriptObject **>(lua_newuserdata(M, sizeof(ScriptObject *))) = this;
    lua_rawset(M, -3);
    ScriptInternal::DecorateTable(M, this);
    // luaL_ref pops the table and anchors it under an integer key of the globals table, which is
    // why the reads of mTableRef go through LUA_GLOBALSINDEX.
    mTableRef = luaL_ref(M, LUA_GLOBALSINDEX);
}

int ScriptObject::PushTable(lua_State *L, bool keep) {
    lua_State *M = ScriptManager::GetState();
    if (M == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    if (mTableRef == -1)
        CreateTable();
    lua_checkstack(M, 2);
    lua_rawgeti(M, LUA_GLOBALSINDEX, mTableRef);
    // The table is fetched on the main state and then moved, so the main state's stack ends at its
    // former height and L gains one value.
    if (L != M) {
        lua_checkstack(L, 2);
        lua_xmove(M, L, 1);
    }
    // ReleaseToLua gives up the engine's reference, but the copy on top of L keeps the table alive
    // for the caller.
    if (!keep && mTableRef != -1 && mpObject != nullptr && mpObjectDescription != nullptr &&
        (mpObjectDescription->mFlags & kClassFlagReleaseOnPush) != 0)
        ReleaseToLua(L, true);
    return lua_gettop(L);
}

void ScriptObject::ReleaseToLua(lua_State *L, bool tableOnTop) {
    if (mFlags & eFlagReleased) {
        UpdateList();
        return;
    }
    if (mTableRef != -1) {
        lua_checkstack(L, 4);
        if (!tableOnTop)
            ScriptManager::PushReference(L, mTableRef);
        // The nil stands in for the missing field, so the pop below removes the same number of
        // values on both paths.
        if (!lua_istable(L, -1))
            lua_pushnil(L);
        else {
            ScriptManager::PushScriptObjectKey(L);
            lua_rawget(L, -2);
        }
        // Only our own userdata gets the collector's metatable: a script may have replaced the
        // field, and a metatable set on another value would reach every value of its type.
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) == sizeof(ScriptObject *) &&
            *static_cast<ScriptObject **>(lua_touserdata(L, -1)) == this) {
            ScriptManager::PushMetaTable(L, ScriptManager::eMetaTableGarbageCollected);
            lua_setmetatable(L, -2);
        }
        // With the table supplied by the caller only the field's value goes and the table stays;
        // otherwise the table pushed here goes too, making two.
        lua_pop(L, tableOnTop ? 1 : 2);
    }
    // The flag must be set before UpdateList, which reads it to choose the released list. mpObject
    // stays set although the map entry goes, so the destructor can still run the unlock operation
    // on it.
    mFlags |= eFlagReleased;
    if (mpObject != nullptr)
        ScriptManager::UnmapObject(mpObject, this);
    UpdateList();
    if (mTableRef != -1) {
        ScriptManager::ReleaseReference(mTableRef);
        mTableRef = -1;
    }
}

// ---- Waits -----------------------------------------------------------------------------------

void ScriptObject::SetSleepTime(float seconds) {
    mFlags |= eFlagTimedSleep;
    mSleepTime = seconds;
}

// The id is kept even when no listener list is found; the thread then has no listener here to wake
// it, and DropDialogWaits later just resets the id.
void ScriptObject::WaitForDialogInstance(int32_t instanceID) {
    miWaitDialogInstanceID = instanceID;
    auto find = GetScriptHooks().mpGetDialogInstanceEndListeners;
    if (ScriptListenerList *listeners = find != nullptr ? find(instanceID) : nullptr)
        listeners->AddTail(new ScriptDialogWaitListener(this, &ScriptObject::OnDialogInstanceComplete));
}

void ScriptObject::WaitForDlgInstance(int32_t instanceID) {
    miWaitDlgInstanceID = instanceID;
    auto find = GetScriptHooks().mpGetDlgInstanceEndListeners;
    if (ScriptListenerList *listeners = find != nullptr ? find(instanceID) : nullptr)
        listeners->AddTail(new ScriptDialogWaitListener(this, &ScriptObject::OnDlgInstanceComplete));
}

void ScriptObject::OnControllerComplete() { ScriptManager::WakeThread(this, 0); }

void ScriptObject::OnDialogInstanceComplete(int) { ScriptManager::WakeThread(this, 0); }

void ScriptObject::OnDlgInstanceComplete(int instanceID) {
    (void)instanceID; // the graph instance's id is not needed to wake the thread
    ScriptManager::WakeThread(this, 0);
}

// Clears the member before calling any hook, so a nested call finds nothing left to drop. The
// count is given back last, which keeps the controller held while its listener list is in use.
void ScriptObject::DropControllerWait() {
    if (mpWaitController == nullptr)
        return;
    PlaybackController *controller = mpWaitController;
    mpWaitController = nullptr;
    const ScriptHooks &hooks = GetScriptHooks();
    if (hooks.mpGetControllerEndListeners != nullptr) {
        // The temporary listener is only a pattern for IsEqual. Its Ptr raises and lowers
        // mRefCount, which deletes nothing, so this also works from the destructor.
        if (ScriptListenerList *listeners = hooks.mpGetControllerEndListeners(controller))
            DeleteEqualCallback(*listeners, ScriptControllerWaitListener(this));
    }
    if (hooks.mpControllerModifyRefCount != nullptr)
        hooks.mpControllerModifyRefCount(controller, -1);
}

void ScriptObject::DropDialogWaits() {
    const ScriptHooks &hooks = GetScriptHooks();
    DropDialogWait(miWaitDialogInstanceID, hooks.mpGetDialogInstanceEndListeners, &ScriptObject::OnDialogInstanceComplete);
    DropDialogWait(miWaitDlgInstanceID, hooks.mpGetDlgInstanceEndListeners, &ScriptObject::OnDlgInstanceComplete);
}

// Works on a copy of the id, as `instanceID` refers to the member that is reset first.
// `onComplete` must be the function the wait was registered with, or the listener would not
// compare equal.
void ScriptObject::DropDialogWait(int32_t &instanceID, ScriptListenerList *(*findListeners)(int32_t),
                                  void (ScriptObject::*onComplete)(int)) {
    if (instanceID == -1)
        return;
    const int32_t id = instanceID;
    instanceID = -1;
    if (ScriptListenerList *listeners = findListeners != nullptr ? findListeners(id) : nullptr)
        DeleteEqualCallback(*listeners, ScriptDialogWaitListener(this, onComplete));
}

// ---- The controller listener -----------------------------------------------------------------

ScriptControllerWaitListener::ScriptControllerWaitListener(ScriptObject *thread) : mThread(thread) {
    mCallKind = eCallbackMethodPointer;
}

bool ScriptControllerWaitListener::IsEqual(const FunctionBase &other) const {
    const auto *same = dynamic_cast<const ScriptControllerWaitListener *>(&other);
    return same != nullptr && same->mThread.get() == mThread.get();
}

void ScriptControllerWaitListener::Call(void *, void *) {
    // The wake may remove (and delete) this listener: hold the thread, touch nothing after.
    Ptr<ScriptObject> thread = mThread;
    if (thread)
        thread->OnControllerComplete();
}

void *ScriptControllerWaitListener::operator new(size_t size) {
    static void *spPool = CallbackStorage::FindPool(sizeof(ScriptControllerWaitListener));
    return CallbackStorage::Alloc(size == sizeof(ScriptControllerWaitListener) ? spPool : nullptr, size, "Method1");
}

// Must make the same size test as operator new, so that a block returns to the pool it came from,
// or to none.
void ScriptControllerWaitListener::operator delete(void *block, size_t size) {
    static void *spPool = CallbackStorage::FindPool(sizeof(ScriptControllerWaitListener));
    CallbackStorage::Free(size == sizeof(ScriptControllerWaitListener) ? spPool : nullptr, block, size);
}

// ---- The manager's engine-object lookups -------------------------------------------------------

void ScriptManager::MapObject(void *object, ScriptObject *scriptObject) { TheObjectMap()[object] = scriptObject; }

// Uses Find rather than operator[], which would add an entry for an address that is not mapped.
void ScriptManager::UnmapObject(void *object, ScriptObject *scriptObject) {
    ObjectMap &map = TheObjectMap();
    auto it = map.Find(object);
    // A released object's engine object may since have a newer script object: leave its entry.
    if (it != map.end() && it->second == scriptObject)
        map.Erase(it);
}

int32_t ScriptManager::GetMappedObjectCount() { return TheObjectMap().GetSize(); }

// Returns null when the pool has no memory. The object starts as eTypeObject and is mapped by
// SetObject; its Lua table is not made here.
Ptr<ScriptObject> ScriptManager::CreateScriptObject(void *object, MetaClassDescription *type) {
    ScriptObject *created = new (std::nothrow) ScriptObject();
    if (created == nullptr)
        return nullptr;
    Ptr<ScriptObject> result(created);
    created->SetObject(object, type);
    return result;
}

Ptr<ScriptObject> ScriptManager::FindScriptObject(void *object) {
    if (object == nullptr)
        return nullptr;
    ObjectMap &map = TheObjectMap();
    auto it = map.Find(object);
    return it != map.end() ? Ptr<ScriptObject>(it->second) : Ptr<ScriptObject>();
}

// `type` counts only when a new object is made; an object already mapped keeps the description it
// was bound with.
Ptr<ScriptObject> ScriptManager::GetScriptObject(void *object, MetaClassDescription *type) {
    if (object == nullptr)
        return nullptr;
    Ptr<ScriptObject> found = FindScriptObject(object);
    return found ? found : CreateScriptObject(object, type);
}

// Sets the type on a found object as well, so a later call with another `type` changes the shared
// object and may move it to another list.
Ptr<ScriptObject> ScriptManager::GetAgentScriptObject(Agent *agent, int type) {
    auto getter = GetScriptHooks().mpGetAgentDescription;
    if (agent == nullptr || getter == nullptr)
        return nullptr;
    Ptr<ScriptObject> object = GetScriptObject(agent, getter());
    if (object)
        object->SetType(type);
    return object;
}

// Expects the userdata on top of the stack and pops it. The size test keeps it from reading a
// pointer out of a userdata of another size.
int ScriptManager::GarbageCollectScriptObject(lua_State *L) {
    if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) == sizeof(ScriptObject *)) {
        auto *slot = static_cast<ScriptObject **>(lua_touserdata(L, -1));
        ScriptObject *object = *slot;
        *slot = nullptr; // a second finalisation finds nothing to delete
        // The engine may have destroyed the object first, so the stored address is checked before
        // the delete.
        if (ScriptObject::IsLiveObject(object))
            delete object;
    }
    lua_pop(L, 1);
    return 0;
}

void ScriptManager::DeleteScriptObject(ScriptObject *object) { delete object; }
