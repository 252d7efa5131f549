// ScriptManager: the owner of the one script state. It builds the state with everything the
// scripts expect (standard libraries, the engine's function lists, `print`, `error` and `_ALERT`
// writing to the console, interned keys, built-in chunks, three metatables), gives its blocks a
// 5 MB pool with time-boxed collections when memory runs low, loads enciphered script files
// through the file system, runs the engine's calls into scripts, and runs script threads that
// sleep and wake across frames. It also holds the bridge's vocabulary: reading engine values
// from script arguments and pushing them back (ScriptValues.cpp), engine objects as tables
// (ScriptObject), and script functions as engine callbacks (LUAFunction).
//
// References: every value the engine keeps in the state is stored with luaL_ref in the main
// state's globals table (not the registry); a reference of 0 or -1 means none.
//
// Where the straightforward behaviour would be unsafe, the manager does this instead:
// - Every entry from the engine into scripts (set-up, loading, commands, calls, thread resumes,
//   collections, callbacks) runs inside one protected call: an error raised with no protected
//   call active would otherwise return into engine code on a stack reset under it. What such a
//   call leaves on the stack goes with it.
// - Engine-object tables are recognised with raw reads of "__ScriptObject" (a table kept after
//   its object died would otherwise re-enter "__index" until the C-call limit), and only a live
//   object's userdata made by the bridge counts as one.
// - Two Symbol tables compare their stored Symbols (read as text, the second is always empty).
// - Walks over the thread list survive woken threads killing and deleting others.
// - A coroutine that is running (or resuming another) is never resumed by a wake; the thread
//   goes on instead of being marked dead while it runs.
// - A reset of the state asked for while a script runs waits for the next update.
// - A forced collection goes on past finalisers that raise.
// - Once a quit came (StopScripts, or a quit signal) no script code runs, so that a thread or a
//   callback woken by the teardown cannot change what the player keeps.
//
// Invariants: all of this runs on the main thread; no state exists between Shutdown and the
// next Initialize, and a new state inherits no thread, script object, reference or global of
// the old one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Range.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObjectPtr.h"

class Agent;
class ConsoleBase;
class MetaClassDescription;
class PlaybackController;
class PropertySet;
class Scene;
class ScriptMemory;
struct Color;
struct Polar;
struct Quaternion;
struct Vector2;
struct Vector3;

// One engine function that scripts call, and a list of them (one per source file of script
// functions). Registering a list makes each function a global under its name.
struct ScriptFunctionRecord {
    const char *mpName;
    lua_CFunction mpFunction;
};

struct ScriptFunctionList {
    const ScriptFunctionRecord *mpRecords;
    int32_t mCount;
};

// An input event as the input mappings hand it to a script function.
struct ScriptInputEvent {
    int32_t mCode = 0;       // input code
    int32_t mType = 0;       // event kind: 0 begin, 1 end
    float mX = 0.0f;         // normalised position
    float mY = 0.0f;
    Agent *mpAgent = nullptr; // the agent under the pointer, or null
    int32_t mController = 0;
};

// How a call of a script function at a stack index went (ScriptManager::CallFunctionAt).
struct ScriptCallResult {
    ScriptObject *mpThread = nullptr; // the started thread (not counted), threaded calls only
    const char *mpError = nullptr;    // the error text left on the stack, direct calls only
};

class ScriptManager {
public:
    // Indices of the interned keys, in the order their references are made.
    enum Key : int {
        eKeyScriptObject,
        eKeyX,
        eKeyY,
        eKeyZ,
        eKeyW,
        eKeyR,
        eKeyG,
        eKeyB,
        eKeyA,
        eKeyCode,
        eKeyType,
        eKeyController,
        eKeyAgent,
        eKeyAgentName,
        eKeyYaw,
        eKeyPitch,
        eKeyMin,
        eKeyMax,
        eKeyCount
    };

    // ---- State set-up, registration and shutdown ---------------------------------------------

    // Builds a fresh state (after a full Shutdown): libraries, the engine's globals and function
    // lists, keys, built-in chunks, metatables, "loaded" and "sceneOpenedFromTool", then the
    // system file of the preferences.
    static void Initialize();
    // Closes the state and everything tied to it (other subsystems' references first).
    static void Shutdown();
    // The main state, or null.
    static lua_State *GetState();

    // Adds a list to those registered at every set-up (in the order added; a list added twice
    // counts once). The script function library adds its lists at start-up.
    static void AddFunctionList(const ScriptFunctionList *list);
    static void RemoveFunctionList(const ScriptFunctionList *list);
    // Makes each function of the list a global of the main state under its name.
    static void RegisterFunctionList(const ScriptFunctionList &list);

    static int GetKeyRef(Key key);
    static int GetXKeyRef() { return GetKeyRef(eKeyX); }
    static int GetYKeyRef() { return GetKeyRef(eKeyY); }
    static int GetZKeyRef() { return GetKeyRef(eKeyZ); }
    // Pushes an interned key onto L (from the main state, moved across when L is another thread).
    static void PushKey(lua_State *L, Key key);
    static void PushScriptObjectKey(lua_State *L) { PushKey(L, eKeyScriptObject); }
    // Whether the value at index is a table whose "__ScriptObject" field (read raw) is a userdata.
    static bool IsScriptObjectTable(lua_State *L, int index);
    // Gives a reference of the globals table back (negative ones are ignored).
    static void ReleaseReference(int ref);
    // Pushes the value of a reference onto L (from the main state).
    static void PushReference(lua_State *L, int ref);

    // {x, y}, {min, max} and "dlg_id: " + the id in unsigned decimal; each answers the index of
    // the pushed value (0, pushing nothing, for the two tables in string-result mode).
    static int PushVector2(lua_State *L, const Vector2 &value);
    static int PushRange(lua_State *L, const TRange<float> &value);
    static int PushDlgObjID(lua_State *L, uint64_t id);
    // Moves the top n values of `from` to `to` (room for n + 1 made first).
    static void MoveValues(lua_State *from, lua_State *to, int n);
    static void DeleteScriptObject(ScriptObject *object);

    // The globals "_ALERT" and "error", "print", and the panic function.
    static int Alert(lua_State *L);
    static int Print(lua_State *L);
    static int Panic(lua_State *L);

    // ---- Script memory ---------------------------------------------------------------------

    // The state's allocation function (its user pointer is ignored).
    static void *Allocate(void *ud, void *block, size_t oldSize, size_t newSize);
    static void Free(void *block);
    static bool IsMemoryLow();
    // A partial collection when memory is low: at most one run per third of a second, each at
    // most 1/30 s of collector steps, with its four report lines at level 1.
    static void CollectIfMemoryLow();
    // A full collection with the line "Forcing full Lua garbage collection...\n" (level 2).
    static void CollectGarbage();
    // What other subsystems call: 0 the timed low-memory check, 100 suspend the checks and
    // collections, 200 resume them and run one collector step, 300 the timed check even while
    // suspended; any other code forces a full collection. While suspended, only 200 and 300 act.
    static void CheckMemory(int code);
    static bool IsCollectionSuspended();
    static ScriptMemory &GetMemory();
    static void *AllocScriptObjectBlock();
    static void FreeScriptObjectBlock(void *block);
    // The clock of the collection limits, in seconds (the processor's cycle counter when null);
    // tests inject theirs. Setting it stamps the last collection with its reading.
    using SecondsClock = double (*)();
    static void SetCollectionClock(SecondsClock clock);

    // ---- Script loading --------------------------------------------------------------------

    // The engine's luaL_loadfile: reads the name's enciphered twin ("lenc" after the last '.')
    // and deciphers its whole 8-byte blocks; when the twin is missing, the plain file is read
    // as it is. 0 with the chunk pushed, LUA_ERRFILE with "cannot read %s: %s", or the status of
    // lua_load with its message.
    static int LoadScriptFile(lua_State *L, const char *name);
    // The name with its extension replaced by (or, without one, extended with) "lenc".
    static String GetEncipheredName(const String &name);
    static bool HasEncipheredScript(const String &name);
    // Loads and runs a script in the main state; true on success.
    static bool DoLoad(const String &name);
    static void SetStartScript(const String &name, bool loaded);
    static const String &GetStartScript();
    static void LoadProjectScript();
    static void RunSystemFile();
    static const String &GetCurrentScriptName();
    static void SetCurrentScriptName(const String &name);
    // The OnSetupAgent references, one per loaded file (-1 where the file defined none).
    static const DCArray<int> &GetAgentSetupCallbacks();
    // Appends a reference in the globals table to the value at the index of L (nil's reference,
    // -1, when there is none there); the agent set-up walk calls every entry but -1.
    static void AddAgentSetupCallback(lua_State *L, int index);

    // ---- Calling scripts from the engine ---------------------------------------------------

    static bool IsThreadedScriptCalls();
    static void SetThreadedScriptCalls(bool threaded);
    static bool IsFunction(const String &name);
    // A reference to the global; 0 without a state, a name or a value.
    static int GetFunctionReference(const String &name);
    // Pushes the global (raw lookup) and stores its index; false (with a line on "ScriptError")
    // when it is not a function. The value stays pushed either way.
    static bool FindGlobalFunction(lua_State *L, const char *name, int &index);
    static void CallGlobalFunction(const String &name);
    static void CallGlobalFunction(const String &name, const Ptr<ScriptObject> &first, const Ptr<ScriptObject> &second);
    static void CallGlobalFunctionNoThread(const String &name);
    // The global called with the tables of up to two objects (null ones are left out), taken as
    // plain addresses: the call may delete them (a script deleting the agent one stands for), so
    // nothing holds them across it.
    static void CallGlobalFunctionOnObjects(const String &name, ScriptObject *first, ScriptObject *second);
    // The global called with one text (as a thread while threaded calls are on).
    static void CallGlobalFunction(const String &name, const String &argument);
    static void CallReference(int ref, const String &argument);
    static void CallReference(int ref, const String &first, const String &second);
    static void CallReferenceNoThread(int ref, const String &argument);
    // The referenced function run to completion with the object's table (nothing pushed for no
    // object); a failure's message is dropped. The object is taken as a plain address: the call
    // may delete it (a script deleting the agent it stands for), so nothing holds it across.
    static void CallReferenceNoThread(int ref, ScriptObject *argument);
    // lua_pcall of the function at index with the values above it, all results left on L.
    static int CallNoThread(lua_State *L, int index);
    // Calls the function at `index` of L with the values above it: as a new thread while
    // threaded calls are on, else protected to completion (results, or the message, left on L).
    static ScriptCallResult CallFunctionAt(lua_State *L, int index);
    // The input-mapping calls: a referenced function with a new event table, and a method of a
    // referenced handler table with the table and a new event table.
    static void CallInputFunction(int functionRef, const ScriptInputEvent &event);
    static void CallInputHandlerMethod(const ScriptInputEvent &event, int tableRef, const String &method);
    // Pushes a new input event table onto L; answers its index.
    static int PushInputEvent(lua_State *L, const ScriptInputEvent &event);
    // Runs a line of script text as a thread; one text per value it returned or yielded (or
    // its error message), or the single entry "FAILED" when it does not compile.
    static DCArray<String> ExecuteCommand(const String &command);
    static bool IsStringArg(lua_State *L, int index);
    static const char *ToStringArg(lua_State *L, int index);
    // A number argument as a whole number, its fraction dropped (5.9 gives 5); beyond the 32-bit
    // range it saturates and NaN (or a non-number) gives 0, so a wild script value cannot reach an
    // undefined conversion.
    static int32_t ToTruncatedIntArg(lua_State *L, int index);
    // The location text in front of script error messages: "source:line" of the first calling
    // level that is not the thread start-up, else "K7 Call Thread\n".
    static void GetThreadDescription(String &out, lua_State *L);
    static String GetThreadDescription(lua_State *L);
    // The console set to "ScriptOutput" / "ScriptError" at `level` for the next write.
    static ConsoleBase &ScriptOutput(int level);
    static ConsoleBase &ScriptError(int level);

    // ---- Script threads --------------------------------------------------------------------

    static Ptr<ScriptObject> CreateThread(lua_State *L, int functionIndex);
    static Ptr<ScriptObject> StartThread(lua_State *L, int functionIndex);
    static Ptr<ScriptObject> StartThreadFromString(const String &text);
    static void ResumeThread(ScriptObject *thread, int valueCount);
    static int Yield(lua_State *L);
    static void SleepThread(ScriptObject *thread);
    static void SleepThreadFor(ScriptObject *thread, float seconds);
    static void SleepThreadOnController(ScriptObject *thread, PlaybackController *controller);
    static void SleepThreadOnDialog(ScriptObject *thread, int32_t dialogInstanceID, int32_t dlgInstanceID);
    static void SleepAllThreads();
    static void WakeThread(ScriptObject *thread, int valueCount);
    static void WakeAllThreads();
    static void CollectDeadThreads();
    static void DeleteThread(ScriptObject *thread);
    static void ReleaseScriptObject(ScriptObject *object);
    // Per frame (frames with a positive frame time): the memory check, the pending start
    // script, then every thread: timed sleepers lose `frameTime` seconds, executing ones resume.
    static void Update(float frameTime);
    // The thread being run and its coroutine (both null outside a resume).
    static ScriptObject *GetCurrentThread();
    static lua_State *GetCurrentLuaThread();
    // Deletes every plain script object, then every thread (marked dead first).
    static void DeleteAllScriptObjects();

    // ---- Stopping the scripts at a quit ------------------------------------------------------
    // Once a quit came, the game's scripts must not run on: a thread woken by the teardown (a
    // chore, controller or dialog that the shutdown ends) or a callback it fires could otherwise
    // change what the player keeps (the preferences saved at the end, saves, the registry).
    // StopScripts marks every script thread dead, lets go of what each waits on, and keeps every
    // script from running until the state is closed: no thread starts or resumes, and no engine
    // call, callback, command, update or script load runs script code (each does nothing). A quit
    // signal (PlatformQuitSignals) stops them from the moment it comes, before the main thread
    // takes the quit. Closing the state ends the stop.
    static void StopScripts();
    static bool AreScriptsStopped();
    // Whether script code may run now: not once the scripts were stopped or a quit signal came,
    // except during the last call.
    static bool MayRunScripts();
    // The engine's last call into the scripts (their shutdown callback) runs while this lives,
    // stopped or not; once the scripts were stopped, every thread the call left is stopped too
    // when it ends.
    class LastCallScope {
    public:
        LastCallScope();
        ~LastCallScope();
        LastCallScope(const LastCallScope &) = delete;
        LastCallScope &operator=(const LastCallScope &) = delete;
    };

    // ---- Engine objects ----------------------------------------------------------------------

    static Ptr<ScriptObject> CreateScriptObject(void *object, MetaClassDescription *type);
    static Ptr<ScriptObject> FindScriptObject(void *object);
    static Ptr<ScriptObject> GetScriptObject(void *object, MetaClassDescription *type);
    static Ptr<ScriptObject> GetAgentScriptObject(Agent *agent, int type);
    // The script object of a handle's resource record (typed `type`); none for the null handle.
    static Ptr<ScriptObject> GetScriptObjectForHandle(const HandleBase &handle, int type);
    // Pushes that object's table; answers its index, or 0 (pushing nothing) without an object.
    static int PushHandleScriptObject(lua_State *L, const HandleBase &handle, int type);
    // Pushes the table of a resource record's script object when its resource can be had (the
    // loaded object, or one loaded on request); nil otherwise, so one value is always pushed.
    static void PushRecordTable(lua_State *L, HandleObjectInfo *record);
    // The "__gc" of released script objects' userdata.
    static int GarbageCollectScriptObject(lua_State *L);
    // The map of bound engine objects (entries are added and erased by ScriptObject).
    static void MapObject(void *object, ScriptObject *scriptObject);
    // Erases the entry only while it still names `scriptObject`.
    static void UnmapObject(void *object, ScriptObject *scriptObject);
    static int32_t GetMappedObjectCount();

    // ---- Values ------------------------------------------------------------------------------

    // The script object of an engine-object argument, or none (with a message unless the value
    // is nil, or it is a table without "__ScriptObject" and `quiet` is set).
    static Ptr<ScriptObject> GetScriptObjectArg(lua_State *L, int index, bool quiet = false);
    // The agent an argument names (by name or number text, any letter case) or is (its engine
    // object, or a resource record holding one); null, with the engine-object messages for a
    // value that is neither. Agents live above this library: the script function library, which
    // is the only caller, defines it (ScriptAPI/World/AgentArgs.cpp).
    static Ptr<Agent> GetAgentArg(lua_State *L, int index);
    // The readers leave the output unchanged (with a message) when the argument has no usable
    // form; missing fields read as 0.
    static void GetColorArg(lua_State *L, int index, Color &out);
    static void GetVector2Arg(lua_State *L, int index, Vector2 &out);
    static void GetVector3Arg(lua_State *L, int index, Vector3 &out);
    static void GetQuaternionArg(lua_State *L, int index, Quaternion &out);
    static void GetPolarArg(lua_State *L, int index, Polar &out);
    static void GetRangeArg(lua_State *L, int index, TRange<float> &out);
    static Symbol GetSymbolArg(lua_State *L, int index);
    // A graph-dialog node given by name or as "dlg_id: " + its id.
    static void GetDlgObjIDOrNameArg(lua_State *L, int index, uint64_t &id, Symbol &name);
    static int PushColor(lua_State *L, const Color &value);
    static int PushVector3(lua_State *L, const Vector3 &value);
    static int PushQuaternion(lua_State *L, const Quaternion &value);
    static int PushPolar(lua_State *L, const Polar &value);
    // One script value for any typed engine value (nil for a null value or type).
    static void PushValue(lua_State *L, const void *value, MetaClassDescription *type);
    static void PushSymbol(lua_State *L, const Symbol *symbol);
    static Ptr<ScriptObject> GetContainerScriptObject(void *object, MetaClassDescription *type);
    // The "__eq" of "SymbolMetaTable".
    static int SymbolEquals(lua_State *L);
    // While on, values are pushed as text (the launcher's command evaluation).
    static bool IsStringResultMode();
    static void SetStringResultMode(bool on);

    // ---- Resources as arguments ----------------------------------------------------------------

    // The cache's record of a name (and type; none: the cache picks it by the extension).
    static HandleBase GetHandleByName(const String &name, MetaClassDescription *type);
    // A resource given by name or by its table. A name gets `extension` (the type's default
    // when not given, none for null) in place of its own; a table yields its record when that
    // holds a resource of the type, else the null handle.
    static HandleBase GetResourceHandleArg(lua_State *L, int index, MetaClassDescription *type, const char *extension);
    template <class T> static Handle<T> GetResourceHandleArg(lua_State *L, int index) {
        MetaClassDescription *type = GetMetaClassDescription<T>();
        return Handle<T>(GetResourceHandleArg(L, index, type, GetDefaultExtension(type).c_str()));
    }
    template <class T> static Handle<T> GetResourceHandleArg(lua_State *L, int index, const char *extension) {
        return Handle<T>(GetResourceHandleArg(L, index, GetMetaClassDescription<T>(), extension));
    }
    // Any resource: by name (the type from its extension) or by table.
    static Ptr<HandleObjectInfo> GetResourceInfoArg(lua_State *L, int index);
    static HandleBase GetHandleArg(lua_State *L, int index);
    // A scene given by name, by its resource table or by one of its agents' tables; null when
    // none can be had.
    static Scene *GetSceneArg(lua_State *L, int index);
    // A resource type's default extension: the first word of its description's extension.
    static String GetDefaultExtension(MetaClassDescription *type);

    // The metatables made at set-up, pushed by reference.
    enum MetaTable : int { eMetaTablePropertySet, eMetaTableSymbol, eMetaTableGarbageCollected, eMetaTableCount };
    static void PushMetaTable(lua_State *L, MetaTable table);
    static const char *GetMetaTableName(MetaTable table);
    // ---- Property sets -------------------------------------------------------------------------

    // The "__index" and "__newindex" of "PropertySetMetaTable": a field is the key of the same
    // name (its Symbol), read from the set or its parents, written with the conversions of
    // SetPropertyFromLua; nothing is ever stored in the table itself.
    static int PropertySetIndex(lua_State *L);
    static int PropertySetNewIndex(lua_State *L);
    // Pushes one key's value (nil for a missing key; a key without a value is reported when
    // asked). Answers the number of values pushed (Vector2 and range values push none in
    // string-result mode).
    static int PushPropertyKeyValue(lua_State *L, PropertySet *set, const Symbol &key, bool reportMissing);
    // The same through a handle (the set loaded when needed); nil without a set.
    static int ScriptPushPropertyValue(lua_State *L, const Handle<PropertySet> &handle, const Symbol &key, bool reportMissing);
    // Stores the script value at `index` under an existing key of the set, converted to the
    // key's type; keys that exist nowhere are reported, never created.
    static void SetPropertyFromLua(lua_State *L, PropertySet *set, const Symbol &key, int index);
    static void SetPropertyFromScript(lua_State *L, const Handle<PropertySet> &handle, const Symbol &key, int index);

    ScriptManager() = delete;
};

// Blocks the "ScriptObject" pool can still hand out without growing.
int32_t LuaGetRemainingPoolObjects();
