// The script state: set-up in its fixed order, function registration, shutdown with the other
// subsystems' references dropped first, the interned keys and metatables, and the engine's
// `print`, `error`/`_ALERT` and panic function.
#include "Script/ScriptManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Core/Console.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Platform/Window/PlatformWindow.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptMemory.h"
#include "Script/ScriptObject.h"

namespace {

// Indexed by ScriptManager::Key: BuildState stores the reference and the string of entry i under
// key i, and PushKey may push the text straight from here. An entry moved without the enumeration
// would make scripts read and write the wrong field.
const char *const kKeyNames[ScriptManager::eKeyCount] = {
    "__ScriptObject", "x", "y", "z", "w", "r", "g", "b", "a", "code",
    "type", "controller", "agent", "agentName", "yaw", "pitch", "min", "max",
};

// Indexed by ScriptManager::MetaTable. The rows of metaFunctions, fieldHandlers and metaFields in
// BuildState follow the same order, so a new metatable needs a row in each of them.
const char *const kMetaTableNames[ScriptManager::eMetaTableCount] = {
    "PropertySetMetaTable",
    "SymbolMetaTable",
    "GarbageCollectedScriptObjectMetaTable",
};

// The chunks every state runs at set-up. The runs of spaces are part of the texts.
const char *const kBuiltInChunks[] = {
    "function qvCreateCoroutine( func )      \n"
    "  return coroutine.create( func );       \n"
    "end",
    "function qvResumeCoroutine( func, ... ) \n"
    "  return coroutine.resume( func, ... );  \n"
    "end",
    "_qvbCollectGlobals = true;",
    "function qvSetErrorOnGlobalCreation()                                      \n"
    "   _qvbCollectGlobals = false;                                             \n"
    "end",
    "function qvDoSystemFile( file )                                            \n"
    "   _qvbCollectGlobals = true;                                              \n"
    "   dofile( file );                                                          \n"
    "end",
    "function qvFixupLua50Script( t )                                           \n"
    "    t = string.gsub(t, \"%f[%w]for ([ %w,_]+) in +([%w_.]+) +do%f[%W]\", \"for %1 in pairs( %2 ) do\");\n"
    "    return t;                                                              \n"
    "end",
};

// Only forgets the numbers and pointers; it releases nothing in Lua. With a state open, the
// references must go through ReleaseReference first, as Shutdown does. The value -1 matters
// because the arrays would otherwise start at 0, while "none" is -1.
void ResetReferences(ScriptInternal::ManagerData &data) {
    std::fill(std::begin(data.mKeyRefs), std::end(data.mKeyRefs), -1);
    std::fill(std::begin(data.mpKeyStrings), std::end(data.mpKeyStrings), nullptr);
    std::fill(std::begin(data.mMetaTableRefs), std::end(data.mMetaTableRefs), -1);
    data.mCoroutineResumeRef = -1;
    data.mCreateCoroutineRef = -1;
    data.mResumeCoroutineRef = -1;
}

// Steps 4 to 16 of the set-up, run protected on the new state.
void BuildState(lua_State *L) {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    luaL_openlibs(L);
    // loadfile, dofile and require read scripts exactly like the engine does.
    luaL_setfileloader(L, &ScriptManager::LoadScriptFile);

    // These three globals must be set after luaL_openlibs, which would otherwise put the library's
    // own print and error back. Since Alert returns normally, a script that calls error(...)
    // writes its text and carries on with the next statement instead of unwinding.
    lua_pushcclosure(L, &ScriptManager::Alert, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "_ALERT");
    lua_pushcclosure(L, &ScriptManager::Print, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    lua_pushcclosure(L, &ScriptManager::Alert, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "error");

    // Registered after the libraries and the three globals above, so a record with the same name
    // replaces what is there; between two lists the one added later wins.
    for (const ScriptFunctionList *list : data.mFunctionLists)
        ScriptManager::RegisterFunctionList(*list);

    for (int key = 0; key < ScriptManager::eKeyCount; ++key) {
        lua_pushstring(L, kKeyNames[key]);
        LuaString *text = LuaStringAt(L, -1);
        // PushKey hands out this raw pointer later without going through a reference, so the
        // collector must not free the string even if a script overwrites its slot in the globals
        // table.
        LuaStringFix(text);
        data.mpKeyStrings[key] = text;
        // luaL_ref pops the string and stores it under an integer key of the globals table, so the
        // loop leaves the stack at the height it found.
        data.mKeyRefs[key] = luaL_ref(L, LUA_GLOBALSINDEX);
    }
    // The look-up leaves the coroutine table with the resume function above it; luaL_ref takes the
    // function only. The table stays at the bottom of the stack until the lua_settop(L, 0) further
    // down.
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_pushstring(L, "resume");
    lua_gettable(L, -2);
    data.mCoroutineResumeRef = luaL_ref(L, LUA_GLOBALSINDEX);

    // A chunk that fails to compile or run is skipped without a message.
    for (const char *chunk : kBuiltInChunks) {
        const int top = lua_gettop(L);
        if (luaL_loadstring(L, chunk) == 0)
            lua_pcall(L, 0, LUA_MULTRET, 0);
        // Drops whatever the chunk returned, or the error message of a failed load or run, so the
        // next chunk starts from the same height.
        lua_settop(L, top);
    }

    const lua_CFunction metaFunctions[ScriptManager::eMetaTableCount][2] = {
        {&ScriptManager::PropertySetIndex, &ScriptManager::PropertySetNewIndex},
        {&ScriptManager::SymbolEquals, nullptr},
        {&ScriptManager::GarbageCollectScriptObject, nullptr},
    };
    // A property set's key read or write of the usual kind skips the call of its metamethod.
    const LuaFieldHandler fieldHandlers[ScriptManager::eMetaTableCount][2] = {
        {&ScriptInternal::ReadPropertySetField, &ScriptInternal::WritePropertySetField},
        {nullptr, nullptr},
        {nullptr, nullptr},
    };
    // A null name ends a row early: "__index" and "__newindex" give the first table two rounds of
    // the inner loop, while the "__eq" and "__gc" rows give one each.
    const char *const metaFields[ScriptManager::eMetaTableCount][2] = {
        {"__index", "__newindex"}, {"__eq", nullptr}, {"__gc", nullptr}};
    for (int table = 0; table < ScriptManager::eMetaTableCount; ++table) {
        // luaL_newmetatable also files the table in the registry under its name, so it can be
        // found both by name and by the reference taken below.
        luaL_newmetatable(L, kMetaTableNames[table]);
        for (int field = 0; field < 2 && metaFields[table][field] != nullptr; ++field) {
            lua_pushstring(L, metaFields[table][field]);
            lua_pushcclosure(L, metaFunctions[table][field], 0);
            // The handler belongs to the closure on top of the stack, so it has to be attached
            // before lua_settable pops that closure into the metatable. Rows without a shortcut
            // pass null.
            LuaSetFieldHandler(L, -1, fieldHandlers[table][field]);
            lua_settable(L, -3);
        }
        data.mMetaTableRefs[table] = luaL_ref(L, LUA_GLOBALSINDEX);
    }
    lua_settop(L, 0);

    // Possible only after the built-in chunks have run, since they define these functions. If its
    // chunk failed, the global is nil and luaL_ref answers -1, the same value that means "no
    // reference".
    lua_getfield(L, LUA_GLOBALSINDEX, "qvCreateCoroutine");
    data.mCreateCoroutineRef = luaL_ref(L, LUA_GLOBALSINDEX);
    lua_getfield(L, LUA_GLOBALSINDEX, "qvResumeCoroutine");
    data.mResumeCoroutineRef = luaL_ref(L, LUA_GLOBALSINDEX);

    ScriptInternal::SetCurrentThread(nullptr, nullptr);

    // The flag is set ahead of time for the next state and used once: it becomes the global
    // "loaded" here and is cleared, so a later set-up starts with false unless it is set again.
    lua_pushboolean(L, data.mbPendingLoaded ? 1 : 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "loaded");
    data.mbPendingLoaded = false;
    lua_pushboolean(L, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "sceneOpenedFromTool");
    // Whether a player sees the game (a window on a display) or it runs headless: a game paces
    // what waits for its player by it.
    lua_pushboolean(L, PlatformVideo::HasDisplay() ? 1 : 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "hasDisplay");
}

} // namespace

// ---- What the object cache asks of the script runtime ------------------------------------------

namespace {

// The object cache reaches the runtime through the resource layer's interface: its full
// collection before it frees heap memory, the one command line it runs, and the switch it turns
// off around that command (threaded script calls).
class ScriptRuntimeResourceHooks : public ResourceScriptHooks {
public:
    void CheckMemory(int32_t code) override { ScriptManager::CheckMemory(code); }
    void ExecuteCommand(const String &line, DCArray<String> &results) override {
        // Replaces what the caller's array held; results are not appended to it.
        results = ScriptManager::ExecuteCommand(line);
    }
    bool GetCommandLineSwitch() override { return ScriptManager::IsThreadedScriptCalls(); }
    void SetCommandLineSwitch(bool on) override { ScriptManager::SetThreadedScriptCalls(on); }
};

// The constant exists only so that its initialiser runs the installation during static
// initialisation, without anyone having to call it.
[[maybe_unused]] const bool kResourceHooksInstalled = [] {
    // Never destroyed: the cache may ask during static destruction.
    ResourceScriptHooks::Install(new ScriptRuntimeResourceHooks());
    return true;
}();

} // namespace

// ---- Process-wide data ------------------------------------------------------------------------

ScriptInternal::ManagerData &ScriptInternal::Data() {
    // Built on first use, so static initialisers of other source files can call in (for instance
    // to add a function list) whatever order they run in. Only the pointer is static, so no
    // destructor runs at exit.
    static ManagerData *spData = [] {
        auto *data = new ManagerData();
        ResetReferences(*data);
        return data;
    }();
    return *spData;
}

ScriptHooks &GetScriptHooks() {
    // The table holds plain pointers and has no destructor work, so it too stays usable during
    // static destruction.
    static ScriptHooks sHooks;
    return sHooks;
}

// ---- Set-up and shutdown ----------------------------------------------------------------------

lua_State *ScriptManager::GetState() { return ScriptInternal::Data().mpState; }

// Serves both as first start and as restart: an open state is shut down, then a new one is
// created, filled by BuildState, and given the system file to run.
void ScriptManager::Initialize() {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    if (data.mScriptDepth > 0) {
        // Called from inside a running script: the state cannot go away under it.
        data.mbResetPending = true;
        return;
    }
    // The depth is 0 here, so this call really closes the old state instead of postponing itself.
    Shutdown();
    GetMemory().EnsurePool();
    lua_State *L = lua_newstate(&ScriptManager::Allocate, nullptr);
    // Set before BuildState runs, because RegisterFunctionList takes its state from GetState and
    // would register nothing while this is null. After a failed creation it stores null, which the
    // helpers below test for.
    data.mpState = L;
    if (L == nullptr) {
        ConsoleOut(0) << "ScriptManager::Initialize: not enough memory for a script state\n";
        return;
    }
    lua_atpanic(L, &ScriptManager::Panic);
    String error;
    // An error in BuildState ends the set-up at that step and is written out, but the state stays
    // in place with what was set so far, and the system file is still run on it.
    if (ScriptInternal::RunProtected(L, &BuildState, &error) != 0)
        ConsoleOut(0) << "ScriptManager::Initialize: " << error << "\n";
    lua_settop(L, 0);
    RunSystemFile();
}

void ScriptManager::DeleteAllScriptObjects() {
    // Takes the head afresh each time rather than walking the list, since deleting one object may
    // remove others along with it.
    while (ScriptObject *object = ScriptObject::sObjectList.GetHead())
        delete object; // each leaves the list
    while (ScriptObject *thread = ScriptObject::sThreadList.GetHead()) {
        // Marked dead before DeleteThread sees it, so by then the thread no longer carries the
        // type of one that could run.
        thread->SetType(ScriptObject::eTypeDeadThread);
        DeleteThread(thread);
        // A thread that could not leave the list (it keeps a table the state cannot release)
        // must not stop the loop.
        if (ScriptObject::sThreadList.GetHead() == thread)
            delete thread;
    }
    if (auto update = GetScriptHooks().mpUpdateControllersNoTime)
        update();
}

// The order is the point: users of script references let go first, then script objects and threads
// are deleted, then the manager's own references are released, and only then does the state close.
// With no state open, as on a first start, the hooks still run and the closing block is skipped.
void ScriptManager::Shutdown() {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    const ScriptHooks &hooks = GetScriptHooks();
    if (data.mScriptDepth > 0) {
        data.mbResetPending = true;
        return;
    }
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->ClearLoadingCall();
    if (hooks.mpReleaseAllSubtitles != nullptr)
        hooks.mpReleaseAllSubtitles();
    if (hooks.mpClearDialogUIScriptCallback != nullptr)
        hooks.mpClearDialogUIScriptCallback();
    // A script call, so it has to come while the state is open, and before the mappers lose the
    // script functions they refer to.
    ExecuteCommand("InputMapperDeactivateAll()");
    if (hooks.mpReleaseInputMapperReferences != nullptr)
        hooks.mpReleaseInputMapperReferences();
    LUAFunction::InvalidateAll();
    if (hooks.mpClearSubtitleCallbackLists != nullptr)
        hooks.mpClearSubtitleCallbackLists();
    if (hooks.mpClearCursorScriptCallbacks != nullptr)
        hooks.mpClearCursorScriptCallbacks();
    // Done before lua_close, so that objects and threads which hold tables can still release them
    // in a live state.
    DeleteAllScriptObjects();

    if (lua_State *L = data.mpState) {
        // ReleaseReference finds its state through GetState, so these loops must run before
        // mpState is cleared; afterwards they would do nothing.
        for (int &ref : data.mKeyRefs)
            ReleaseReference(ref);
        for (int &ref : data.mMetaTableRefs)
            ReleaseReference(ref);
        ReleaseReference(data.mCoroutineResumeRef);
        ReleaseReference(data.mCreateCoroutineRef);
        ReleaseReference(data.mResumeCoroutineRef);
        for (int i = 0; i < data.mAgentSetupCallbacks.GetNumElements(); ++i)
            ReleaseReference(*static_cast<int *>(data.mAgentSetupCallbacks.GetElement(i)));
        data.mAgentSetupCallbacks.ClearElements();
        // The released numbers mean nothing in the next state, and lua_close frees the key
        // strings, so the cached pointers must not outlive this block.
        ResetReferences(data);
        ScriptInternal::SetCurrentThread(nullptr, nullptr);
        // Closing runs the remaining "__gc" metamethods, among them GarbageCollectScriptObject.
        // mpState is cleared only afterwards, so that they still find the state through GetState.
        lua_close(L);
    }
    data.mpState = nullptr;
    // Objects released to the collector that the closing state did not finalise.
    while (ScriptObject *object = ScriptObject::sReleasedList.GetHead())
        delete object;
    // A second pass after the one in DeleteAllScriptObjects, this time with the state closed and
    // the released objects gone.
    if (hooks.mpUpdateControllersNoTime != nullptr)
        hooks.mpUpdateControllersNoTime();
    // The stopped scripts went with their state: a new state's scripts run.
    data.mbScriptsStopped = false;
}

// ---- Registration ------------------------------------------------------------------------------

void ScriptManager::AddFunctionList(const ScriptFunctionList *list) {
    // Only the pointer is kept, so the list must stay alive until it is removed. Null and a list
    // already present are ignored. Adding does not touch an open state: the functions appear at
    // the next set-up, or at once through RegisterFunctionList.
    auto &lists = ScriptInternal::Data().mFunctionLists;
    if (list != nullptr && std::find(lists.begin(), lists.end(), list) == lists.end())
        lists.push_back(list);
}

void ScriptManager::RemoveFunctionList(const ScriptFunctionList *list) {
    auto &lists = ScriptInternal::Data().mFunctionLists;
    // Affects later set-ups only; functions already registered in the open state remain callable
    // there.
    lists.erase(std::remove(lists.begin(), lists.end(), list), lists.end());
}

void ScriptManager::RegisterFunctionList(const ScriptFunctionList &list) {
    lua_State *L = GetState();
    if (L == nullptr || list.mpRecords == nullptr)
        return;
    for (int32_t i = 0; i < list.mCount; ++i) {
        const ScriptFunctionRecord &record = list.mpRecords[i];
        // An incomplete record is passed over and the rest of the list is still registered.
        if (record.mpName == nullptr || record.mpFunction == nullptr)
            continue;
        lua_pushcclosure(L, record.mpFunction, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, record.mpName);
    }
}

// ---- Keys, references and metatables -------------------------------------------------------------

int ScriptManager::GetKeyRef(Key key) {
    return key >= 0 && key < eKeyCount ? ScriptInternal::Data().mKeyRefs[key] : -1;
}

// References are taken in the main state's globals table, and a coroutine can have a globals table
// of its own. The value is therefore read on M and moved to L, which must belong to the same Lua
// universe. An absent reference such as -1 normally pushes nil, so the stack grows by one either
// way.
void ScriptManager::PushReference(lua_State *L, int ref) {
    lua_State *M = GetState();
    if (M == nullptr || L == M) {
        lua_rawgeti(L, LUA_GLOBALSINDEX, ref);
        return;
    }
    lua_checkstack(M, 2);
    lua_rawgeti(M, LUA_GLOBALSINDEX, ref);
    lua_checkstack(L, 2);
    lua_xmove(M, L, 1);
}

void ScriptManager::PushKey(lua_State *L, Key key) {
    // The key's string itself, the value the reference holds, without a look-up in the globals
    // table or of its text (every vector pushed names three keys, every object argument one).
    const ScriptInternal::ManagerData &data = ScriptInternal::Data();
    // The cached string may be pushed only onto a thread that shares the main state's global data,
    // as strings belong to one universe. Otherwise the text is pushed by name if the reference is
    // valid, and a key out of range ends as reference -1.
    if (key >= 0 && key < eKeyCount && data.mpKeyStrings[key] != nullptr && data.mpState != nullptr &&
        LuaG(L) == LuaG(data.mpState))
        LuaPushString(L, data.mpKeyStrings[key]);
    else if (key >= 0 && key < eKeyCount && GetKeyRef(key) > 0)
        lua_pushstring(L, kKeyNames[key]);
    else
        PushReference(L, GetKeyRef(key));
}

void ScriptManager::PushMetaTable(lua_State *L, MetaTable table) {
    // A value out of range turns into reference -1 rather than reading past the array.
    PushReference(L, table >= 0 && table < eMetaTableCount ? ScriptInternal::Data().mMetaTableRefs[table] : -1);
}

const char *ScriptManager::GetMetaTableName(MetaTable table) {
    return table >= 0 && table < eMetaTableCount ? kMetaTableNames[table] : "";
}

void ScriptManager::ReleaseReference(int ref) {
    lua_State *L = GetState();
    // Valid references are positive, so both -1 and 0 are passed over. Lua may give a released
    // number out again, so the caller must forget it: releasing it twice could free someone else's
    // value.
    if (L != nullptr && ref > 0)
        luaL_unref(L, LUA_GLOBALSINDEX, ref);
}

bool ScriptManager::IsScriptObjectTable(lua_State *L, int index) {
    if (!lua_istable(L, index))
        return false;
    // The pushes below shift negative indices, so the index is made absolute first: with 5 values
    // on the stack, -2 becomes 5 - 2 + 1 = 4. Positive indices and pseudo-indices such as the
    // globals table do not shift and are kept.
    const int table = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
    lua_checkstack(L, 2);
    PushScriptObjectKey(L);
    // A raw read, so that a table with an "__index" metamethod neither runs script code here nor
    // passes for an object through an inherited key.
    lua_rawget(L, table);
    // Tests only that some userdata sits under the key, not that it still stands for a live
    // object; callers that need the object must fetch it and check for null, as Print does.
    const bool isUserdata = lua_isuserdata(L, -1) != 0;
    lua_pop(L, 1);
    return isUserdata;
}

void ScriptManager::MoveValues(lua_State *from, lua_State *to, int n) {
    // Moving within one thread would be pointless, as the values are already in place. Otherwise
    // `from` must hold at least n values; they are popped there and keep their order on `to`.
    if (from == to || n <= 0)
        return;
    lua_checkstack(to, n + 1);
    lua_xmove(from, to, n);
}

// ---- Value tables ------------------------------------------------------------------------------

namespace {

// A new table with float fields set from the key references, in order; answers its index.
int PushFloatTable(lua_State *L, std::initializer_list<std::pair<ScriptManager::Key, float>> fields) {
    // The table, a key and its number take three slots at most, because each lua_rawset pops its
    // pair; the number of fields does not matter.
    lua_checkstack(L, 4);
    lua_createtable(L, 0, 0);
    for (const auto &[key, value] : fields) {
        ScriptManager::PushKey(L, key);
        lua_pushnumber(L, value);
        lua_rawset(L, -3);
    }
    return lua_gettop(L);
}

} // namespace

int ScriptManager::PushVector2(lua_State *L, const Vector2 &value) {
    // In string result mode nothing is pushed and the answer is 0, which is no valid stack index,
    // so a caller must test for it before using the result.
    if (IsStringResultMode())
        return 0;
    return PushFloatTable(L, {{eKeyX, value.x}, {eKeyY, value.y}});
}

int ScriptManager::PushRange(lua_State *L, const TRange<float> &value) {
    // The same contract as PushVector2: 0 means that nothing was pushed.
    if (IsStringResultMode())
        return 0;
    return PushFloatTable(L, {{eKeyMin, value.min}, {eKeyMax, value.max}});
}

int ScriptManager::PushDlgObjID(lua_State *L, uint64_t id) {
    // Large enough for the longest result: 8 characters of prefix, up to 20 digits for a 64-bit
    // number and the closing zero make 29. The id travels as text because a Lua number held as a
    // double cannot represent each 64-bit value exactly.
    char text[32];
    std::snprintf(text, sizeof text, "dlg_id: %" PRIu64, id);
    lua_pushstring(L, text);
    return lua_gettop(L);
}

// ---- print, error and the panic function -----------------------------------------------------------

int ScriptManager::Alert(lua_State *L) {
    const int top = lua_gettop(L);
    for (int i = 1; i <= top; ++i) {
        // Looks at the actual type, so numbers are skipped too, although Lua would convert them.
        // Each string gets a line of its own, written by length so that embedded zeros survive.
        if (lua_type(L, i) != LUA_TSTRING)
            continue;
        size_t length = 0;
        const char *text = lua_tolstring(L, i, &length);
        ConsoleBase &console = ScriptError(0);
        console.Write(text, length);
        console << "\n";
    }
    return 0;
}

namespace {

// The display name of an engine object: its type's name operation, else "K7 Object".
String DisplayName(const ScriptObject &object) {
    String name;
    PerformMetaOperation(object.mpObject, object.mpObjectDescription, nullptr, eMetaOpGetObjectName, &name);
    if (name.empty())
        name = "K7 Object";
    return name;
}

} // namespace

int ScriptManager::Print(lua_State *L) {
    const int top = lua_gettop(L);
    String line;
    lua_checkstack(L, 4);
    // Looked up on each call, so a script that replaces the global tostring changes what print
    // writes.
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    const int tostring = lua_gettop(L);
    for (int i = 1; i <= top; ++i) {
        // Engine objects are named here because tostring would see only an ordinary table. One
        // whose object can no longer be had adds nothing to the line.
        if (IsScriptObjectTable(L, i)) {
            Ptr<ScriptObject> object = GetScriptObjectArg(L, i, false);
            if (!object)
                continue;
            if (object->mType == ScriptObject::eTypeSymbol)
                line += String("symbol: \"") + Symbol::EmptyString() + String("\"");
            else
                line += String("\"") + DisplayName(*object) + String("\"");
            continue;
        }
        // Called protected: a tostring that raises an error or answers something other than a
        // string adds nothing, and the remaining arguments are still written. No separator is put
        // in between, so print("a", 1, nil) writes "a1nil".
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char *text = lua_tolstring(L, -1, &length);
            line.append(text, length);
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    ConsoleBase &console = ScriptOutput(0);
    console.Write(line.data(), line.size());
    console << "\n";
    return 0;
}

int ScriptManager::Panic(lua_State *L) {
    const int type = lua_type(L, -1);
    // Only strings and numbers have a text to show; for an error value of another type, such as a
    // table or nil, the fixed message is written alone.
    const char *text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : nullptr;
    ConsoleOut(0) << "PANIC: unprotected error in call to Lua API" << (text != nullptr ? text : "") << "\n";
    return 0;
}

ConsoleBase &ScriptManager::ScriptOutput(int level) { return ConsoleOut(level, "ScriptOutput"); }

ConsoleBase &ScriptManager::ScriptError(int level) { return ConsoleOut(level, "ScriptError"); }
