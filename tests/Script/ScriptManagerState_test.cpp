// The script state: interned keys in their order, `print`, `error` and `_ALERT` on the console,
// the three metatables, the built-in chunks, "loaded", re-initialisation, function lists and
// the panic function.
#include "tests/Script/ScriptManagerFixture.h"

#include "Core/Reflection/MetaOperations.h"

using namespace script_test;

namespace {

// An engine type without a display-name operation, and one with.
struct PlainThing {
    // `print` doesn't fall back on this type name: an object without a display-name operation
    // shows as "K7 Object".
    static constexpr const char kMetaTypeName[] = "class PlainThing";
    int mValue = 0;
};

// InitMetaClassDescription installs GetName under eMetaOpGetObjectName in the type's description.
// That is the only difference from PlainThing that `print` can see.
struct NamedThing {
    static constexpr const char kMetaTypeName[] = "class NamedThing";
    // The result goes through `out`, which has to point to a String; the return value only says
    // that the operation succeeded.
    static int GetName(void *, MetaClassDescription *, MetaMemberDescription *, void *out) {
        *static_cast<String *>(out) = "Guybrush";
        return eMetaOpSucceed;
    }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        InstallMetaOperation<NamedThing, eMetaOpGetObjectName>(pDesc, &GetName);
    }
    int mValue = 0;
};

int PushPlain(lua_State *L) {
    // Static, so the address handed to PushValue stays valid after the function returns to the
    // script.
    static PlainThing thing;
    ScriptManager::PushValue(L, &thing, GetMetaClassDescription<PlainThing>());
    return 1;
}

int PushNamed(lua_State *L) {
    static NamedThing thing;
    ScriptManager::PushValue(L, &thing, GetMetaClassDescription<NamedThing>());
    return 1;
}

int PushSymbolValue(lua_State *L) {
    const Symbol symbol("Elaine");
    ScriptManager::PushSymbol(L, &symbol);
    return 1;
}

const ScriptFunctionRecord kObjectRecords[] = {
    {"PushPlain", &PushPlain}, {"PushNamed", &PushNamed}, {"PushSymbolValue", &PushSymbolValue}};
// The count is written by hand and has to change together with kObjectRecords.
const ScriptFunctionList kObjectList = {kObjectRecords, 3};

} // namespace

TEST_F(ScriptManagerTest, InternedKeysAreReferencedInOrderFollowedByCoroutineResume) {
    // Indexed by ScriptManager::Key, so the order must be that of the enum and there must be an
    // entry for each value below eKeyCount. A key added to the enum needs its name added here.
    const char *const expected[] = {"__ScriptObject", "x", "y", "z", "w", "r", "g", "b", "a", "code",
                                    "type", "controller", "agent", "agentName", "yaw", "pitch", "min", "max"};
    lua_State *L = State();
    for (int key = 0; key < ScriptManager::eKeyCount; ++key) {
        const int ref = ScriptManager::GetKeyRef(static_cast<ScriptManager::Key>(key));
        // The first references of a fresh globals table: 1, 2, 3 ...
        EXPECT_EQ(ref, key + 1) << expected[key];
        // The references are integer keys of the globals table, not of the registry, which is why
        // the lookup uses LUA_GLOBALSINDEX.
        lua_rawgeti(L, LUA_GLOBALSINDEX, ref);
        EXPECT_STREQ(lua_tostring(L, -1), expected[key]);
        lua_pop(L, 1);
    }
    // `x` is key 1 and references start at 1, so its reference is 2; `y` and `z` follow.
    EXPECT_EQ(ScriptManager::GetXKeyRef(), 2);
    EXPECT_EQ(ScriptManager::GetYKeyRef(), 3);
    EXPECT_EQ(ScriptManager::GetZKeyRef(), 4);
    // The first reference after the keys holds the original coroutine.resume.
    lua_rawgeti(L, LUA_GLOBALSINDEX, ScriptManager::eKeyCount + 1);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");
    // At this point -1 is the `resume` field, -2 the coroutine table and -3 the referenced
    // function; all three are popped below.
    EXPECT_TRUE(lua_rawequal(L, -1, -3));
    lua_pop(L, 3);
}

TEST_F(ScriptManagerTest, PrintJoinsItsArgumentsIntoOneScriptOutputLine) {
    EXPECT_EQ(Run("print(1, 'a', true)"), "");
    // A call without arguments still writes a line, an empty one.
    EXPECT_EQ(Run("print()"), "");
    EXPECT_EQ(Run("print(nil, 0.1, {} ~= nil)"), "");
    const std::vector<LoggedLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "1atrue");
    EXPECT_EQ(lines[0].channel, "ScriptOutput");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[1].text, "");
    // 0.1 in single precision is about 0.100000001490116, and fourteen significant digits of that
    // give the text expected here. No separator is put between arguments.
    EXPECT_EQ(lines[2].text, "nil0.10000000149012true");
}

TEST_F(ScriptManagerTest, ErrorAndAlertWriteStringsOnScriptErrorAndReturn) {
    // In stock Lua `error` raises and the assignment after it would never run. Here it writes its
    // line and returns, so the chunk ends without an error message.
    EXPECT_EQ(Run("error('first problem') after = 1"), "");
    EXPECT_EQ(Global("after"), "1"); // the script went on
    EXPECT_EQ(Run("error(42)"), "");  // numbers do not count
    // Each string argument gets a line of its own and the 7 is skipped, which makes three
    // ScriptError lines in all.
    EXPECT_EQ(Run("_ALERT('a', 7, 'b')"), "");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"first problem", "a", "b"}));
    EXPECT_TRUE(Lines("ScriptOutput").empty());
    // assert and the interpreter's own errors still raise.
    EXPECT_NE(Run("assert(false, 'stop')").find("stop"), std::string::npos);
}

TEST_F(ScriptManagerTest, PrintShowsEngineObjectsByNameAndSymbols) {
    // Registers into the running state at once, whereas a list given to AddFunctionList reaches
    // scripts at the next Initialize.
    ScriptManager::RegisterFunctionList(kObjectList);
    EXPECT_EQ(Run("print('<', PushPlain(), PushNamed(), PushSymbolValue(), '>')"), "");
    // The pieces are "<", the fallback name, the name from GetName, the symbol's text and ">".
    // Object names are put in quotes, plain strings are not.
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"<\"K7 Object\"\"Guybrush\"symbol: \"\">"}));
    // A table that only looks like an object (its field is not ours) adds nothing.
    mLog.Clear();
    // newproxy() gives a userdata, so the field has a plausible type but holds no engine object.
    // The table is skipped and the brackets still print.
    EXPECT_EQ(Run("print('[', {__ScriptObject = newproxy()}, ']')"), "");
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"[]"}));
}

TEST_F(ScriptManagerTest, MetatablesExistByNameWithTheirFields) {
    lua_State *L = State();
    const struct {
        const char *name;
        const char *field;
    } cases[] = {{"PropertySetMetaTable", "__index"},
                 {"PropertySetMetaTable", "__newindex"},
                 {"SymbolMetaTable", "__eq"},
                 {"GarbageCollectedScriptObjectMetaTable", "__gc"}};
    for (const auto &c : cases) {
        // Finds the table by name in the registry; the pop at the end removes it together with the
        // field.
        luaL_getmetatable(L, c.name);
        ASSERT_TRUE(lua_istable(L, -1)) << c.name;
        lua_getfield(L, -1, c.field);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << c.name << " " << c.field;
        lua_pop(L, 2);
    }
}

TEST_F(ScriptManagerTest, BuiltInChunksDefineTheirGlobals) {
    EXPECT_EQ(Global("_qvbCollectGlobals"), "true");
    EXPECT_EQ(Run("qvSetErrorOnGlobalCreation()"), "");
    EXPECT_EQ(Global("_qvbCollectGlobals"), "false");
    // Lua 5.0 could loop over a table directly, while 5.1 needs an iterator. The fixup wraps a
    // bare name or a dotted one in pairs() and leaves the `ipairs(t)` call alone.
    EXPECT_EQ(Run("fixed = qvFixupLua50Script('for k, v in t do x() end for i in ipairs(t) do end for a in b.c do end')"), "");
    EXPECT_EQ(Global("fixed"), "for k, v in pairs( t ) do x() end for i in ipairs(t) do end for a in pairs( b.c ) do end");
    // The resume returns a success flag first, so 41 + 1 arrives in `r`, not in `ok`.
    EXPECT_EQ(Run("co = qvCreateCoroutine(function(a) return a + 1 end) ok, r = qvResumeCoroutine(co, 41)"), "");
    EXPECT_EQ(Global("r"), "42");
    EXPECT_EQ(Global("sceneOpenedFromTool"), "false");
    EXPECT_EQ(Global("loaded"), "false");
}

TEST_F(ScriptManagerTest, LoadedTakesThePendingValueOnceAndReInitialisationStartsClean) {
    // Counts its own runs within one state: 1 means that it ran once and in a state without an
    // older `booted`.
    WriteScript("_boot.lenc", "booted = (booted or 0) + 1");
    EXPECT_EQ(Run("leftover = 1"), "");
    // The command runs as a thread, since SetUp turns threaded calls on. Sleeping leaves it in the
    // thread list, where the new state must not find it.
    Command("Sleep(10)");
    ASSERT_EQ(ScriptObject::sThreadList.GetCount(), 1);
    ScriptManager::SetStartScript("_boot.lua", true);
    // The update makes the new state before it runs the script, so `leftover` and the sleeping
    // thread are gone while `booted` and `loaded` are set.
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("loaded"), "true");
    EXPECT_EQ(Global("booted"), "1");
    EXPECT_EQ(Global("leftover"), "nil");
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
    EXPECT_EQ(ScriptManager::GetCurrentScriptName(), "_boot.lua");
    ScriptManager::Initialize();
    // The true given to SetStartScript served one set-up only; this one falls back to false.
    EXPECT_EQ(Global("loaded"), "false");
    EXPECT_EQ(Global("booted"), "nil");
}

TEST_F(ScriptManagerTest, FunctionListsBecomeGlobalsAtEverySetUp) {
    static const ScriptFunctionRecord records[] = {{"EngineAnswer", [](lua_State *L) {
                                                        lua_pushinteger(L, 42);
                                                        return 1;
                                                    }}};
    // Static, so that the address given to AddFunctionList stays valid for the Initialize calls
    // that follow.
    static const ScriptFunctionList list = {records, 1};
    EXPECT_EQ(Command("return EngineAnswer"), "nil");
    ScriptManager::AddFunctionList(&list);
    // Adding the same list twice has no lasting effect: the single RemoveFunctionList below is
    // enough to make the function disappear.
    ScriptManager::AddFunctionList(&list);
    ScriptManager::Initialize();
    EXPECT_EQ(Command("return EngineAnswer()"), "42");
    ScriptManager::RemoveFunctionList(&list);
    // Removing the list affects the next set-up, so a new state is needed before the global is
    // nil.
    ScriptManager::Initialize();
    EXPECT_EQ(Command("return EngineAnswer"), "nil");
}

TEST_F(ScriptManagerTest, PanicReportsAnUnprotectedErrorAndReturns) {
    lua_State *L = State();
    // lua_error takes the value on top of the stack as the error; the panic text is joined to it
    // without a space.
    lua_pushstring(L, "oops");
    lua_error(L); // no protected call: the panic function runs and the call returns
    const std::vector<LoggedLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "PANIC: unprotected error in call to Lua APIoops");
    EXPECT_EQ(lines[0].channel, "");
    lua_settop(L, 0);
    EXPECT_EQ(Command("return 1 + 1"), "2"); // the state still works
}

TEST_F(ScriptManagerTest, ShutdownClosesTheStateAndCallsEverySubsystemStepOnce) {
    // The hooks take lambdas without captures, which can reach only variables of static storage.
    // The list is cleared first because it would survive a repeated run of the test.
    static std::vector<std::string> calls;
    calls.clear();
    ScriptHooks &hooks = GetScriptHooks();
    hooks.mpReleaseAllSubtitles = [] { calls.push_back("subtitles"); };
    hooks.mpClearDialogUIScriptCallback = [] { calls.push_back("dialogui"); };
    hooks.mpReleaseInputMapperReferences = [] { calls.push_back("mappers"); };
    hooks.mpClearSubtitleCallbackLists = [] { calls.push_back("subtitlelists"); };
    hooks.mpClearCursorScriptCallbacks = [] { calls.push_back("cursors"); };
    hooks.mpUpdateControllersNoTime = [] { calls.push_back("controllers"); };
    // Shutdown calls this script function by its global name, so it has to do so before it closes
    // the state. The printed line proves that the function ran.
    EXPECT_EQ(Run("function InputMapperDeactivateAll() deactivated = true print('deactivated') end"), "");
    ScriptManager::Shutdown();
    EXPECT_EQ(ScriptManager::GetState(), nullptr);
    // The order is part of the check. The controllers hook is called twice, so six hooks give
    // seven entries.
    EXPECT_EQ(calls, (std::vector<std::string>{"subtitles", "dialogui", "mappers", "subtitlelists",
                                               "cursors", "controllers", "controllers"}));
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"deactivated"}));
    // A second shutdown without a state only runs the bookkeeping.
    ScriptManager::Shutdown();
    // TearDown calls Shutdown yet again after this test, so the call has to work without a state.
    EXPECT_EQ(ScriptManager::GetState(), nullptr);
}
