// ScriptObject: the engine side of one thing scripts can see (an engine object, a resource, a
// Symbol value, a script thread); its script side is one Lua table whose field "__ScriptObject"
// holds a userdata with the object's address. A process-wide map from engine object to script
// object gives one engine object the same table for as long as the engine holds it. Releasing
// the table to Lua (ReleaseToLua) hands the object's life to the collector: the userdata gets
// the metatable whose "__gc" deletes the object.
//
// Invariants: an object sits in exactly one of the three lists (plain objects, threads,
// released), and its list flag says which; a bound object is in the map until it is unbound,
// released or destroyed; the table reference (mTableRef) is -1 once released; the use count
// never deletes anything; a destroyed object's table (when the engine still held it) no longer
// carries its address.
#pragma once

#include <cstdint>

#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptObjectPtr.h"

struct lua_State;
class MetaClassDescription;
class PlaybackController;

class ScriptObject : public ListNode<ScriptObject, 0>, public WeakPointerID, public PooledObject<ScriptObject> {
public:
    static constexpr const char kMetaTypeName[] = "class ScriptObject";
    // Blocks from the fixed-size pool "ScriptObject" (made with new (std::nothrow): null when
    // there is no memory).
    static constexpr const char kPoolName[] = "ScriptObject";
    static constexpr int32_t kPoolInitial = 256, kPoolGrowth = 256;

    // What the object stands for (mType).
    enum Type : int32_t {
        eTypeObject = 1,
        eTypeSleepingThread = 2,
        eTypeExecutingThread = 3,
        eTypeDeadThread = 4,
        eTypeSymbol = 5,
        eTypeAgent = 6,
        eTypePropertySet = 7,
        eTypeChore = 8,
        eTypeScene = 9,
        eTypeTexture = 10,
        eTypeDlg = 11,
    };
    enum Flag : uint32_t {
        eFlagTimedSleep = 0x1,
        eFlagReleased = 0x2, // the engine holds no table reference; Lua owns the table
        eFlagNoSleep = 0x80,
        eFlagInObjectList = 0x100,
        eFlagInThreadList = 0x200,
        eFlagInReleasedList = 0x400,
        eFlagListMask = 0x700,
    };
    // Types whose script objects are handed to Lua on every push carry this class flag.
    static constexpr uint32_t kClassFlagReleaseOnPush = 0x800;

    ScriptObject();
    ~ScriptObject() override;
    ScriptObject(const ScriptObject &) = delete;
    ScriptObject &operator=(const ScriptObject &) = delete;

    void ModifyRefCount(int delta) { mRefCount += delta; }

    // Rebinds to another engine object (script binding released on the old one, made on the
    // new one; the map follows).
    void SetObject(void *object, MetaClassDescription *type);
    // Makes this a Symbol object: type 5 and the "SymbolMetaTable" metatable on its table.
    void SetSymbol(const Symbol &symbol);
    // (Re)creates the table on the main state.
    void CreateTable();
    // Pushes the table onto L (creating it first when needed); answers lua_gettop(L). Unless
    // `keep`, a bound object whose type hands script objects to Lua on every push is released.
    int PushTable(lua_State *L, bool keep);
    // Hands the table to Lua (once); the table is on top of L when `tableOnTop`.
    void ReleaseToLua(lua_State *L, bool tableOnTop);
    // Changes the type; entering the dead-thread type drops every wait.
    void SetType(int32_t type);
    // Moves the object to the list its type and release flag ask for.
    void UpdateList();
    String GetTypeName() const;
    String GetDebugName() const { return String(); }
    // While a script thread runs: its location + ": ScriptObject is not of requested type.\n"
    // on "ScriptError"; nothing otherwise.
    static void ReportWrongType();

    // Waits of script threads.
    void SetSleepTime(float seconds);
    void WaitForDialogInstance(int32_t instanceID);
    void WaitForDlgInstance(int32_t instanceID);
    // Each wakes the thread; three functions so that each wait's listener is told apart.
    void OnControllerComplete();
    void OnDialogInstanceComplete(int instanceID);
    void OnDlgInstanceComplete(int instanceID);
    // Removes the controller wait (listener and held controller), then the dialog waits whose
    // instances still run (their ids become -1).
    void DropControllerWait();
    void DropDialogWaits();

    bool IsReleased() const { return (mFlags & eFlagReleased) != 0; }
    bool IsThread() const { return mType >= eTypeSleepingThread && mType <= eTypeDeadThread; }
    // Whether `candidate` is the address of a live script object (used to trust a userdata).
    static bool IsLiveObject(const void *candidate);

    int32_t mRefCount = 0;
    int32_t mTableRef = -1;
    int32_t mThreadRef = -1;
    int32_t mType = eTypeObject;
    PlaybackController *mpWaitController = nullptr; // counted through the controller hook
    int32_t miWaitDlgInstanceID = -1;
    int32_t miWaitDialogInstanceID = -1;
    float mSleepTime = 0.0f;
    void *mpObject = nullptr;
    MetaClassDescription *mpObjectDescription = nullptr;
    Symbol mSymbol;
    int32_t miThreadFunctionIndex = 0;
    int32_t miThreadArgCount = 0;
    uint32_t mFlags = eFlagInObjectList;
    int32_t miSleepCount = 0;
    // A property set's object: the set its record held when a script last read or wrote a key
    // through its table, and the key generation then (PropertySet::GetKeyGeneration). Trusted
    // only while the generation is unchanged and the record still holds that set; dropped when
    // the object is bound to another engine object.
    PropertySet *mpCachedSet = nullptr;
    uint64_t mCachedSetGeneration = 0;

    // A walk over one of the lists that survives the removal (or deletion) of any object while
    // it runs: the object about to be visited is kept here, and an object leaving its list hands
    // the place to its successor.
    class ListWalk {
    public:
        explicit ListWalk(ScriptObject *first);
        ~ListWalk();
        ListWalk(const ListWalk &) = delete;
        ListWalk &operator=(const ListWalk &) = delete;
        // The object to visit now (null at the end).
        ScriptObject *Current() const { return mpCurrent; }
        // Moves on from `visited`; when it already left its list the walk stands on its
        // successor and does not move.
        void Advance(ScriptObject *visited);

    private:
        friend class ScriptObject;
        ScriptObject *mpCurrent;
        ListWalk *mpOuter;
    };

    static LinkedList<ScriptObject, 0> sObjectList;
    static LinkedList<ScriptObject, 0> sThreadList;
    static LinkedList<ScriptObject, 0> sReleasedList;
    static int32_t sLiveCount;

private:
    void LeaveList();
    // Drops one dialog wait: the id becomes -1 and the listener leaves the instance (when it
    // still runs).
    void DropDialogWait(int32_t &instanceID, LinkedList<FunctionBase, 0> *(*findListeners)(int32_t), void (ScriptObject::*onComplete)(int));
    uint32_t mMagic;
    static ListWalk *spWalks;
};

// The listener a thread waiting for a controller puts into the controller's end list: wakes the
// thread; equal to another when both are this class and wake the same thread.
class ScriptControllerWaitListener : public FunctionBase {
public:
    explicit ScriptControllerWaitListener(ScriptObject *thread);
    bool IsEqual(const FunctionBase &other) const override;
    void *GetObject() const override { return mThread.get(); }
    void Call(void *value, void *unused = nullptr) override;

    static void *operator new(size_t size);
    static void operator delete(void *block, size_t size);

private:
    Ptr<ScriptObject> mThread;
};

// The listener of a thread waiting for a dialog instance's end.
using ScriptDialogWaitListener = Method1<ScriptObject, int, Ptr<ScriptObject>>;
