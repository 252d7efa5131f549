// Script objects: one table per engine object until it is released, release on every push for
// types that ask for it, the collector deleting released objects, tables that outlive their
// objects, binding operations and the map, list placement, type names, and userdata a script
// made itself.
#include "tests/Script/ScriptManagerFixture.h"

#include "Core/Reflection/MetaOperations.h"

using namespace script_test;

namespace {

// An engine type that counts its script binding operations.
struct Bindable {
    static constexpr const char kMetaTypeName[] = "class Bindable";
    // The counters are function-local statics, one set for the whole test process, so they carry
    // over from test to test until SetUp zeroes them.
    static int &Made() {
        static int made = 0;
        return made;
    }
    static int &Released() {
        static int released = 0;
        return released;
    }
    // Runs when a script object is bound to a Bindable, not on each push: pushing the same object
    // twice still counts one.
    static int OnMade(void *, MetaClassDescription *, MetaMemberDescription *, void *) {
        ++Made();
        return eMetaOpSucceed;
    }
    static int OnReleased(void *, MetaClassDescription *, MetaMemberDescription *, void *) {
        ++Released();
        return eMetaOpSucceed;
    }
    // The lock and unlock operations form a pair: the first runs when a binding starts, the second
    // when it ends, by rebinding, unbinding or destroying the script object.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        InstallMetaOperation<Bindable, eMetaOpScriptLock>(pDesc, &OnMade);
        InstallMetaOperation<Bindable, eMetaOpScriptUnlock>(pDesc, &OnReleased);
    }
    int mValue = 0;
};

// A type whose script objects are handed to Lua on every push.
struct Transient {
    static constexpr const char kMetaTypeName[] = "class Transient";
    // The flag sits on the class description, so it holds for the whole type: PushValue releases
    // each new script object to Lua at once and no map entry is left to find.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->mFlags |= ScriptObject::kClassFlagReleaseOnPush; }
    int mValue = 0;
};

// A stand-in agent type.
struct ScriptObjectTestAgent {
    static constexpr const char kMetaTypeName[] = "class ScriptObjectTestAgent";
    int mValue = 0;
};

// Global objects keep one address for all pushes, which matters because script objects are looked
// up by engine address.
Bindable gBindable;
Transient gTransient;

int PushBindable(lua_State *L) {
    ScriptManager::PushValue(L, &gBindable, GetMetaClassDescription<Bindable>());
    return 1;
}

int PushTransient(lua_State *L) {
    ScriptManager::PushValue(L, &gTransient, GetMetaClassDescription<Transient>());
    return 1;
}

// Script arguments are the value to resolve and an optional quiet flag. An absent second argument
// reads as false in lua_toboolean, so a call with one argument reports its errors. The script gets
// back only whether an object was found.
int ObjectArg(lua_State *L) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, lua_toboolean(L, 2) != 0);
    lua_pushboolean(L, object != nullptr);
    return 1;
}

const ScriptFunctionRecord kScriptObjectRecords[] = {
    {"PushBindable", &PushBindable}, {"PushTransient", &PushTransient}, {"ObjectArg", &ObjectArg}};
// The count is written by hand and must match the number of records above.
const ScriptFunctionList kScriptObjectList = {kScriptObjectRecords, 3};

class ScriptObjectTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        // The base set-up comes first because registering the function list needs a running
        // manager.
        ScriptManagerTest::SetUp();
        ScriptManager::RegisterFunctionList(kScriptObjectList);
        Bindable::Made() = 0;
        Bindable::Released() = 0;
    }
};

} // namespace

TEST_F(ScriptObjectTest, TheSameEngineObjectGivesTheSameTableUntilReleased) {
    EXPECT_EQ(Command("a = PushBindable() b = PushBindable() return rawequal(a, b)"), "true");
    // The sweep frees the finished thread of the command, which is itself a ScriptObject and would
    // otherwise be included in the sLiveCount baseline taken below.
    ScriptManager::CollectDeadThreads();
    Ptr<ScriptObject> object = ScriptManager::FindScriptObject(&gBindable);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->mpObject, &gBindable);
    EXPECT_EQ(Bindable::Made(), 1);
    EXPECT_EQ(object->GetTypeName(), "Bindable");
    EXPECT_TRUE(object->mFlags & ScriptObject::eFlagInObjectList);

    const int32_t live = ScriptObject::sLiveCount;
    object->ReleaseToLua(State(), false);
    EXPECT_TRUE(object->IsReleased());
    EXPECT_TRUE(object->mFlags & ScriptObject::eFlagInReleasedList);
    // The object has given up its reference to the table, so from here the table lives only as
    // long as scripts hold it, in this case through a and b.
    EXPECT_EQ(object->mTableRef, -1);
    object->ReleaseToLua(State(), false); // a second release changes nothing
    EXPECT_FALSE(ScriptManager::FindScriptObject(&gBindable));
    // The collector will delete this object further down, so the test must not still hold a
    // pointer to it by then.
    object = nullptr;
    // A new push makes a new object and a new table.
    EXPECT_EQ(Command("c = PushBindable() return rawequal(a, c)"), "false");
    ScriptManager::CollectDeadThreads();
    // The baseline already includes the first object, which is released but still alive through a
    // and b. The one extra is the new object behind c.
    EXPECT_EQ(ScriptObject::sLiveCount, live + 1);
    // Once the scripts let the old table go, the collector destroys its object.
    EXPECT_EQ(Run("a = nil b = nil collectgarbage()"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, live);
    // The old object's destruction released its binding; the newer object keeps its map entry.
    EXPECT_EQ(Bindable::Released(), 1);
    EXPECT_TRUE(ScriptManager::FindScriptObject(&gBindable));
}

TEST_F(ScriptObjectTest, TypesThatAskForItAreHandedToLuaOnEveryPush) {
    const int32_t live = ScriptObject::sLiveCount;
    // The first push has already released its object, so the second finds nothing mapped for
    // gTransient and builds another object with its own table.
    EXPECT_EQ(Command("a = PushTransient() b = PushTransient() return rawequal(a, b)"), "false");
    ScriptManager::CollectDeadThreads();
    EXPECT_EQ(ScriptObject::sLiveCount, live + 2);
    EXPECT_EQ(ScriptObject::sReleasedList.GetCount(), 2);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&gTransient));
    // Released objects can't be found by engine address any more, but their tables still resolve,
    // because the argument check goes through the table's userdata and not through the map.
    EXPECT_EQ(Command("return ObjectArg(a), ObjectArg(b)"), "true|true");
    ScriptManager::CollectDeadThreads();
    EXPECT_EQ(Run("a = nil b = nil collectgarbage()"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, live);
    EXPECT_EQ(ScriptObject::sReleasedList.GetCount(), 0);
}

TEST_F(ScriptObjectTest, ATableThatOutlivesItsObjectCarriesNoAddress) {
    EXPECT_EQ(Command("kept = PushBindable()"), "");
    Ptr<ScriptObject> object = ScriptManager::FindScriptObject(&gBindable);
    // Dropping the last Ptr doesn't delete a ScriptObject, so the raw pointer stays good for the
    // delete. The Ptr has to be cleared first, or it would later lower the count of a freed
    // object.
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw; // the engine object died; its owner deletes the script object
    EXPECT_EQ(Bindable::Released(), 1);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&gBindable));
    // A raw read skips metamethods, so nil here means the field itself was removed from the table.
    EXPECT_EQ(Command("return rawget(kept, '__ScriptObject')"), "nil");
    mLog.Clear();
    EXPECT_EQ(Command("return ObjectArg(kept)"), "false");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{
                                        "[string \"return ObjectArg(kept)\"]:1: Parameter at index 1 is not a valid K7 object! (no script object)"}));
    mLog.Clear();
    EXPECT_EQ(Command("return ObjectArg(kept, true)"), "false"); // quiet
    EXPECT_TRUE(AllLines().empty());
}

TEST_F(ScriptObjectTest, ArgumentsThatAreNotEngineObjectsGetTheirMessages) {
    // Each row pairs a script call with the end of its expected message. An explicit nil is
    // accepted silently as no object, while a missing argument is an error. The newproxy and
    // io.stdout rows hold real userdata, so being userdata isn't enough to pass. The last row
    // shows that a different table carrying a genuine userdata is accepted.
    const struct {
        const char *command;
        const char *message; // "" for none
    } cases[] = {
        {"return ObjectArg(nil)", ""},
        {"return ObjectArg()", "(no table)"},
        {"return ObjectArg(5)", "(no table)"},
        {"return ObjectArg('agent')", "(no table)"},
        {"return ObjectArg({})", "(no script object)"},
        {"return ObjectArg({__ScriptObject = 12})", "(script object not userdata)"},
        {"return ObjectArg({__ScriptObject = newproxy()})", "(no script object)"},
        {"return ObjectArg({__ScriptObject = io.stdout})", "(no script object)"},
        {"local t = PushBindable() local u = {__ScriptObject = rawget(t, '__ScriptObject')} return ObjectArg(u)", ""},
    };
    for (const auto &c : cases) {
        mLog.Clear();
        const std::string result = Command(c.command);
        const std::vector<std::string> errors = Lines("ScriptError");
        // Rows without a message check only for silence, since the boolean they return is not the
        // same for all of them.
        if (*c.message == '\0') {
            EXPECT_TRUE(errors.empty()) << c.command;
            continue;
        }
        EXPECT_EQ(result, "false") << c.command;
        ASSERT_EQ(errors.size(), 1u) << c.command;
        // Searches within the line because each report starts with a location that quotes the
        // command, which differs per row.
        EXPECT_NE(errors[0].find(std::string("Parameter at index 1 is not a valid K7 object! ") + c.message), std::string::npos)
            << errors[0];
    }
    // The debug library can strip an io file's metatable: its bytes still do not pass for ours.
    mLog.Clear();
    EXPECT_EQ(Command("local f = io.tmpfile() debug.setmetatable(f, nil) return ObjectArg({__ScriptObject = f})"), "false");
}

TEST_F(ScriptObjectTest, RebindingRunsTheBindingOperationsAndMovesTheMapEntry) {
    Bindable other;
    Ptr<ScriptObject> object = ScriptManager::GetScriptObject(&gBindable, GetMetaClassDescription<Bindable>());
    EXPECT_EQ(ScriptManager::GetScriptObject(&gBindable, GetMetaClassDescription<Bindable>()), object);
    EXPECT_EQ(Bindable::Made(), 1);
    // Rebinding ends the old binding and starts a new one, so Released goes from 0 to 1 and Made
    // from 1 to 2, while the script object itself stays the same.
    object->SetObject(&other, GetMetaClassDescription<Bindable>());
    EXPECT_EQ(Bindable::Released(), 1);
    EXPECT_EQ(Bindable::Made(), 2);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&gBindable));
    EXPECT_EQ(ScriptManager::FindScriptObject(&other), object);
    // Binding to null only ends the current binding: Released reaches 2, nothing new is made and
    // the map is left empty.
    object->SetObject(nullptr, nullptr);
    EXPECT_EQ(Bindable::Released(), 2);
    EXPECT_EQ(ScriptManager::GetMappedObjectCount(), 0);
    EXPECT_FALSE(ScriptManager::GetScriptObject(nullptr, GetMetaClassDescription<Bindable>()));
    EXPECT_FALSE(ScriptManager::FindScriptObject(nullptr));
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
}

TEST_F(ScriptObjectTest, AnAgentTableLosesItsPropertiesWhenUnbound) {
    // The manager takes the class of an agent from this hook, which lets a plain struct stand
    // behind the Agent pointer below.
    GetScriptHooks().mpGetAgentDescription = [] { return GetMetaClassDescription<ScriptObjectTestAgent>(); };
    ScriptObjectTestAgent agent;
    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(reinterpret_cast<Agent *>(&agent), ScriptObject::eTypeAgent);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->mType, ScriptObject::eTypeAgent);
    EXPECT_EQ(object->GetTypeName(), "ScriptObjectTestAgent");
    lua_State *L = State();
    // Leaves the table on top of the stack. The string then pushes it to index -2, lua_setfield
    // pops the string and lua_setglobal pops the table, so the stack ends balanced.
    object->PushTable(L, false);
    lua_pushstring(L, "props");
    lua_setfield(L, -2, "mProps");
    lua_setglobal(L, "agentTable");
    // The global still holds the table after this, so the nil read below comes from mProps being
    // cleared and not from the table going away.
    object->SetObject(nullptr, nullptr);
    EXPECT_EQ(Command("return agentTable.mProps"), "nil");
    EXPECT_FALSE(ScriptManager::GetAgentScriptObject(nullptr, ScriptObject::eTypeAgent));
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
}

TEST_F(ScriptObjectTest, TypesPlaceObjectsInTheirListsAndNameThemselves) {
    Ptr<ScriptObject> object = ScriptManager::CreateScriptObject(nullptr, nullptr);
    EXPECT_TRUE(ScriptObject::sObjectList.Contains(object.get()));
    // The rows run in order on one object, so order matters: Symbol expects the thread list only
    // because the sleeping thread row before it put the object there. Texture then moves it back
    // to the object list.
    const struct {
        int type;
        const char *name;
        uint32_t list;
    } cases[] = {
        {ScriptObject::eTypeExecutingThread, "ExecutingThread", ScriptObject::eFlagInThreadList},
        {ScriptObject::eTypeSleepingThread, "SleepingThread", ScriptObject::eFlagInThreadList},
        {ScriptObject::eTypeSymbol, "Symbol", ScriptObject::eFlagInThreadList}, // a Symbol stays where it is
        {ScriptObject::eTypeTexture, "", ScriptObject::eFlagInObjectList},
        {ScriptObject::eTypeDeadThread, "DeadThread", ScriptObject::eFlagInThreadList},
    };
    for (const auto &c : cases) {
        object->SetType(c.type);
        EXPECT_EQ(object->GetTypeName(), c.name) << c.type;
        // Masking to the list bits and comparing for equality also proves that the object has left
        // its previous list.
        EXPECT_EQ(object->mFlags & ScriptObject::eFlagListMask, c.list) << c.type;
    }
    // The three lists together hold exactly the live objects, so none is missing from them or
    // counted twice.
    EXPECT_EQ(ScriptObject::sObjectList.GetCount() + ScriptObject::sThreadList.GetCount() + ScriptObject::sReleasedList.GetCount(),
              ScriptObject::sLiveCount);
    ScriptObject::ReportWrongType(); // no script thread runs: silent
    EXPECT_TRUE(AllLines().empty());
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
}

TEST_F(ScriptObjectTest, AWrongTypeReportNamesTheRunningScriptLine) {
    static const ScriptFunctionRecord records[] = {{"WrongType", [](lua_State *) {
                                                        ScriptObject::ReportWrongType();
                                                        return 0;
                                                    }}};
    // Static storage keeps the records valid after the test body ends, however long the
    // registration refers to them.
    static const ScriptFunctionList list = {records, 1};
    ScriptManager::RegisterFunctionList(list);
    EXPECT_EQ(Command("WrongType()"), "");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"[string \"WrongType()\"]:1: ScriptObject is not of requested type."}));
}

TEST_F(ScriptObjectTest, ShutdownDeletesEveryObjectAndTheCollectorTheReleasedOnes) {
    // Sleep keeps the command's thread alive, so four objects exist: one Bindable, two Transients
    // and the sleeping thread.
    EXPECT_EQ(Command("a = PushBindable() b = PushTransient() c = PushTransient() Sleep(5)"), "");
    EXPECT_GT(ScriptObject::sLiveCount, 3);
    ScriptManager::Shutdown();
    EXPECT_EQ(ScriptObject::sLiveCount, 0);
    // Shutdown ends the binding of the object that was never released, and does so once.
    EXPECT_EQ(Bindable::Released(), 1);
    // Leaves the manager running again, as it was when the test began.
    ScriptManager::Initialize();
}
