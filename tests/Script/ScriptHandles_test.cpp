// Resources in scripts: names and tables as resource arguments reaching the object cache,
// handle and animation-or-chore values pushed as their resource's table, scenes by name, table
// or agent, an agent's "mProps", and what the object cache asks of the script runtime.
#include "tests/Script/ScriptManagerFixture.h"

#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"

using namespace script_test;

// Passes names, tables and agents from Lua chunks to small C functions, which read them through
// ScriptManager and push back what they got, so most cases come down to comparing strings. An
// ObjCacheMgr starts with a texture, a chore and a scene, and names are resolved against it with
// the extension each type declares. Scene stays outside the anonymous namespace because
// GetSceneArg returns the global type of that name. Agent data reaches the runtime through hooks
// that a test sets. Teardown has a fixed order: script runtime, handles, cache, unused records.
class Scene {
public:
    static constexpr const char kMetaTypeName[] = "class Scene";
    // This extension is what lets a bare 'room' find room.scene.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->SetExtension("scene"); }
    int mValue = 0;
};

namespace {

// Its extension replaces the one in 'wall.png' and completes 'wall', so both lead to wall.tex.
struct TestTexture {
    static constexpr const char kMetaTypeName[] = "class TestTexture";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->SetExtension("tex"); }
    int mValue = 0;
};

// A second resource type, so that a table of one type can be offered where the other is asked for.
struct TestChore {
    static constexpr const char kMetaTypeName[] = "class TestChore";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->SetExtension("chore"); }
    int mValue = 0;
};

// An animation-or-chore value as the animation subsystem describes it: two handle members.
struct AnimOrChore {
    static constexpr const char kMetaTypeName[] = "class AnimOrChore";
    Handle<TestTexture> mhAnim;
    Handle<TestChore> mhChore;
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // Static because the description is handed their addresses and outlives this call.
        static MetaMemberDescription sAnim, sChore;
        // PushValue gets a bare address and a description, so these offsets are its way to the two
        // handles.
        sAnim.Init("mhAnim", offsetof(AnimOrChore, mhAnim), &GetMetaClassDescription<Handle<TestTexture>>);
        sChore.Init("mhChore", offsetof(AnimOrChore, mhChore), &GetMetaClassDescription<Handle<TestChore>>);
        pDesc->AddMember(&sAnim);
        pDesc->AddMember(&sChore);
    }
};

// Not related to Agent by type: tests cast its address to Agent * and the hooks cast it back
// before they read a field. Nothing may use that pointer as a real Agent.
struct TestAgent {
    static constexpr const char kMetaTypeName[] = "class TestAgent";
    Scene *mpScene = nullptr;
    HandleBase mProps;
};

// The cache owns its objects (it deletes them when it goes): made on the heap per test.
Scene *gpScene = nullptr;

// Script functions: the handle a resource argument gives, by the record's name.
int TextureArg(lua_State *L) {
    // With no extension argument, the type's own extension applies.
    Handle<TestTexture> handle = ScriptManager::GetResourceHandleArg<TestTexture>(L, 1);
    // A null handle gets a marker of its own, while a record whose object does not exist still
    // shows its name.
    lua_pushstring(L, handle.IsNull() ? "<null>" : handle.GetObjectName().c_str());
    return 1;
}
int TextureArgNoExtension(lua_State *L) {
    Handle<TestTexture> handle = ScriptManager::GetResourceHandleArg<TestTexture>(L, 1, nullptr);
    lua_pushstring(L, handle.IsNull() ? "<null>" : handle.GetObjectName().c_str());
    return 1;
}
int AnyArg(lua_State *L) {
    // No type is asked for, so the name's extension or the table's record has to supply it.
    Ptr<HandleObjectInfo> record = ScriptManager::GetResourceInfoArg(L, 1);
    lua_pushstring(L, record ? record->GetName().c_str() : "<none>");
    // Together the two results tell three outcomes apart: no record, a record without a type, and
    // a record with one.
    lua_pushstring(L, record && record->GetType() != nullptr ? record->GetType()->GetTypeName().c_str() : "<no type>");
    return 2;
}
int SceneArg(lua_State *L) {
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    // The first flag means the very scene in the cache and the second means null, so a wrong scene
    // would show as false|false.
    lua_pushboolean(L, scene != nullptr && scene == gpScene);
    lua_pushboolean(L, scene == nullptr);
    return 2;
}
int PushTextureHandle(lua_State *L) {
    Handle<TestTexture> handle(String(lua_tostring(L, 1)));
    ScriptManager::PushValue(L, &handle, GetMetaClassDescription<Handle<TestTexture>>());
    return 1;
}
int PushAnimOrChore(lua_State *L) {
    AnimOrChore value;
    // For nil the handle stays unset, which is how tests leave out one half. lua_isstring is also
    // true for numbers.
    if (lua_isstring(L, 1))
        value.mhAnim.SetByName(String(lua_tostring(L, 1)));
    if (lua_isstring(L, 2))
        value.mhChore.SetByName(String(lua_tostring(L, 2)));
    ScriptManager::PushValue(L, &value, GetMetaClassDescription<AnimOrChore>());
    return 1;
}
int TypeName(lua_State *L) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, false);
    lua_pushstring(L, object ? object->GetTypeName().c_str() : "<none>");
    return 1;
}

const ScriptFunctionRecord kRecords[] = {
    {"TextureArg", &TextureArg},   {"TextureArgNoExtension", &TextureArgNoExtension},
    {"AnyArg", &AnyArg},           {"SceneArg", &SceneArg},
    {"PushTextureHandle", &PushTextureHandle}, {"PushAnimOrChore", &PushAnimOrChore},
    {"TypeName", &TypeName},
};
// The count comes from the array itself, so it cannot drift when a record is added.
const ScriptFunctionList kList = {kRecords, static_cast<int32_t>(std::size(kRecords))};

class ScriptHandlesTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        // The base goes first, because registering functions needs the runtime it brings up.
        ScriptManagerTest::SetUp();
        ScriptManager::RegisterFunctionList(kList);
        // Described up front, since AnyArg names no type and has to find TestTexture from the
        // extension in 'wall.tex'.
        GetMetaClassDescription<TestTexture>();
        GetMetaClassDescription<TestChore>();
        GetMetaClassDescription<Scene>();
        mpCache = new ObjCacheMgr();
        gpScene = new Scene();
        // The order matters: tests take mHandles[0] as the texture and mHandles[1] as the chore.
        mHandles.push_back(mpCache->AddCachedObject("wall.tex", new TestTexture(), GetMetaClassDescription<TestTexture>()));
        mHandles.push_back(mpCache->AddCachedObject("dance.chore", new TestChore(), GetMetaClassDescription<TestChore>()));
        mHandles.push_back(mpCache->AddCachedObject("room.scene", gpScene, GetMetaClassDescription<Scene>()));
    }
    void TearDown() override {
        // Tables of records go first: their script objects hold the records' bindings.
        ScriptManager::Shutdown();
        // The handles let go of their records before the cache is deleted, and the unused records
        // are freed after both. gpScene is invalid once the cache has gone.
        mHandles.clear();
        delete mpCache;
        HandleObjectInfo::FreeUnusedRecords();
        ScriptManagerTest::TearDown();
    }
    ObjCacheMgr *mpCache = nullptr;
    std::vector<HandleBase> mHandles;
};

} // namespace

TEST_F(ScriptHandlesTest, NamesReachTheCacheWithTheTypesOwnExtension) {
    // 'wall.png' has its extension swapped, 'wall' gains one, and 'WALL.TEX' matches without
    // regard to case.
    EXPECT_EQ(Command("return TextureArg('wall.png'), TextureArg('wall'), TextureArg('WALL.TEX'), TextureArgNoExtension('wall.tex')"),
              "wall.tex|wall.tex|wall.tex|wall.tex");
    EXPECT_EQ(Command("return TextureArg('new.png')"), "new.tex"); // a record is made on request
    EXPECT_TRUE(mpCache->FindCachedObject("new.tex"));
    // The number is read as the text "12" and then completed like a name.
    EXPECT_EQ(Command("return TextureArg(12)"), "12.tex");
    // The same name twice gives the same record.
    lua_State *L = State();
    lua_pushstring(L, "same.png");
    const HandleBase a = ScriptManager::GetResourceHandleArg(L, 1, GetMetaClassDescription<TestTexture>(), "tex");
    const HandleBase b = ScriptManager::GetResourceHandleArg(L, 1, GetMetaClassDescription<TestTexture>(), "tex");
    lua_settop(L, 0);
    // Equal names would not be enough: the pointers have to match, or two records would stand for
    // one resource.
    EXPECT_EQ(a.GetHandleObjectInfo(), b.GetHandleObjectInfo());
    EXPECT_EQ(ScriptManager::GetDefaultExtension(GetMetaClassDescription<TestTexture>()), "tex");
}

TEST_F(ScriptHandlesTest, TablesGiveTheirRecordOnlyForTheAskedType) {
    // wall and chore stay in Lua globals from one command to the next, so the later lines reuse
    // the same tables.
    EXPECT_EQ(Command("wall = PushTextureHandle('wall.tex') return TypeName(wall), TextureArg(wall)"),
              "Handle<TestTexture>|wall.tex");
    EXPECT_EQ(Command("return rawequal(wall, PushTextureHandle('wall.tex'))"), "true");
    // The table does hold a record, but a chore's where a texture is asked for, so the handle
    // comes back null and not mistyped.
    EXPECT_EQ(Command("chore = PushAnimOrChore(nil, 'dance.chore') return TypeName(chore), TextureArg(chore)"),
              "Handle<TestChore>|<null>");
    EXPECT_EQ(Command("return TextureArg({}), TextureArg(nil), TextureArg(true)"), "<null>|<null>|<null>");
    // The same table is accepted once no particular type is asked for.
    EXPECT_EQ(Command("return AnyArg(chore)"), "dance.chore|TestChore");
    EXPECT_EQ(Command("return AnyArg('wall.tex')"), "wall.tex|TestTexture");
    // An extension of no type: the cache decides (its placeholder: no name, no type).
    EXPECT_EQ(Command("return AnyArg('notes.xyz')"), "|<no type>");
    EXPECT_EQ(Command("return AnyArg(5)"), "|<no type>");
    // A plain table gives no record at all, unlike the text and the number above, which get the
    // placeholder.
    EXPECT_EQ(Command("return AnyArg({})"), "<none>|<no type>");
}

TEST_F(ScriptHandlesTest, HandleValuesPushTheirResourceOrNil) {
    // missing.tex has no object behind it, so pushing it gives nil, although the same sort of name
    // read as an argument still yields a handle.
    EXPECT_EQ(Command("return type(PushTextureHandle('wall.tex')), PushTextureHandle('missing.tex')"), "table|nil");
    // With both set, the chore wins if its object exists; the next case shows the fallback to the
    // animation handle.
    EXPECT_EQ(Command("return TypeName(PushAnimOrChore('wall.tex', 'dance.chore'))"), "Handle<TestChore>");
    EXPECT_EQ(Command("return TypeName(PushAnimOrChore('wall.tex', 'missing.chore'))"), "Handle<TestTexture>");
    EXPECT_EQ(Command("return PushAnimOrChore('gone.tex', nil), PushAnimOrChore(nil, nil)"), "nil|nil");
    // A resource table lives as long as the record's script object: one table per record.
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectForHandle(mHandles[0], ScriptObject::eTypeTexture);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->mType, ScriptObject::eTypeTexture);
    lua_State *L = State();
    EXPECT_EQ(ScriptManager::PushHandleScriptObject(L, mHandles[0], ScriptObject::eTypeTexture), 1);
    // An empty handle returns 0 and must leave the stack as it was: lua_setglobal takes the top
    // value, and a stray nil there would land in fromEngine in place of the texture's table.
    EXPECT_EQ(ScriptManager::PushHandleScriptObject(L, HandleBase(), ScriptObject::eTypeTexture), 0);
    lua_setglobal(L, "fromEngine");
    EXPECT_EQ(Command("return rawequal(fromEngine, PushTextureHandle('wall.tex'))"), "true");
}

TEST_F(ScriptHandlesTest, ScenesComeByNameByTheirTableOrByAnAgent) {
    EXPECT_EQ(Command("return SceneArg('room')"), "true|false");
    EXPECT_EQ(Command("return SceneArg('room.scene')"), "true|false");
    EXPECT_EQ(Command("return SceneArg(nil)"), "false|true");
    EXPECT_EQ(Command("return SceneArg('nowhere')"), "false|true");
    // A table of another resource type gives null, so a texture is never handed out as a scene.
    EXPECT_EQ(Command("return SceneArg(PushTextureHandle('wall.tex'))"), "false|true");
    EXPECT_EQ(Command("return SceneArg({})"), "false|true");

    ScriptHooks &hooks = GetScriptHooks();
    hooks.mpGetAgentDescription = [] { return GetMetaClassDescription<TestAgent>(); };
    // Undoes the cast made for GetAgentScriptObject below, so the memory is read as the type it
    // really has.
    hooks.mpGetAgentScene = [](Agent *agent) { return reinterpret_cast<TestAgent *>(agent)->mpScene; };
    TestAgent agent;
    agent.mpScene = gpScene;
    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(reinterpret_cast<Agent *>(&agent), ScriptObject::eTypeAgent);
    object->PushTable(State(), false);
    lua_setglobal(State(), "agent");
    // The agent's table leads to its scene through mpGetAgentScene, which returns the cached
    // gpScene.
    EXPECT_EQ(Command("return SceneArg(agent)"), "true|false");
    // Deleted while agent is still alive, as the script object was made for its address.
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
}

TEST_F(ScriptHandlesTest, AnAgentTableCarriesItsPropertySetTableAsMProps) {
    ScriptHooks &hooks = GetScriptHooks();
    hooks.mpGetAgentDescription = [] { return GetMetaClassDescription<TestAgent>(); };
    hooks.mpGetAgentProperties = [](Agent *agent) { return reinterpret_cast<TestAgent *>(agent)->mProps; };
    TestAgent withProps, without;
    // A chore record serves as the property set: the runtime takes the handle the hook returns
    // without insisting on a type.
    withProps.mProps = mHandles[1];
    // One agent has a property handle and the other an empty one, to compare mProps present and
    // absent.
    for (TestAgent *agent : {&withProps, &without}) {
        Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(reinterpret_cast<Agent *>(agent), ScriptObject::eTypeAgent);
        object->PushTable(State(), false);
        lua_setglobal(State(), agent == &withProps ? "a" : "b");
    }
    // The metatable follows from the use as mProps, not from the resource type: even a chore's
    // table gets the one the registry keeps as PropertySetMetaTable.
    EXPECT_EQ(Command("return TypeName(a.mProps), getmetatable(a.mProps) == debug.getregistry().PropertySetMetaTable, b.mProps"),
              "Handle<TestChore>|true|nil");
    for (TestAgent *agent : {&withProps, &without}) {
        // The Ptr from the first loop is gone but the object is not; it is found again by the
        // agent's address.
        Ptr<ScriptObject> object = ScriptManager::FindScriptObject(agent);
        ScriptObject *raw = object.get();
        object = nullptr;
        delete raw;
    }
    // Lua still holds the table in a, yet deleting the script object has taken mProps away.
    EXPECT_EQ(Command("return a.mProps"), "nil");
}

TEST_F(ScriptHandlesTest, TheObjectCacheReachesTheRuntimeThroughItsHooks) {
    ResourceScriptHooks &hooks = ResourceScriptHooks::Get();
    DCArray<String> results;
    hooks.ExecuteCommand("return 6 * 7", results);
    ASSERT_EQ(results.GetNumElements(), 1);
    // GetElement gives an untyped pointer, so the cast has to match the array's element type. 6 *
    // 7 arrives as text, not as a number.
    EXPECT_EQ(*static_cast<String *>(results.GetElement(0)), "42");
    // The switch is the threaded-calls setting under another name: set through the hook, it reads
    // the same from both sides.
    hooks.SetCommandLineSwitch(false);
    EXPECT_FALSE(ScriptManager::IsThreadedScriptCalls());
    EXPECT_FALSE(hooks.GetCommandLineSwitch());
    hooks.SetCommandLineSwitch(true);
    EXPECT_TRUE(ScriptManager::IsThreadedScriptCalls());
    hooks.CheckMemory(1);
    // A collection leaves no result to compare, so the log line is what shows that the hook got
    // through.
    EXPECT_EQ(Lines(""), (std::vector<std::string>{"Forcing full Lua garbage collection..."}));
}
