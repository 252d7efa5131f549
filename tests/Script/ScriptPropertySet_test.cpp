// Property sets in scripts: reading keys (own and inherited) through a set's table, writing them
// with the conversion table, keys that exist nowhere, tables that outlived their objects, and
// property-key callbacks: called on change with the key and the fresh value, equal by function,
// key and set, and dropped (with the set's copies) by InvalidateAll.
#include "tests/Script/ScriptManagerFixture.h"

#include <functional>
#include <string>

#include "Core/Reflection/MetaRegistration.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

using namespace script_test;

namespace {

struct Described {
    static constexpr const char kMetaTypeName[] = "class Described";
    static int Text(void *, MetaClassDescription *, MetaMemberDescription *, void *out) {
        *static_cast<String *>(out) = "described text";
        return eMetaOpSucceed;
    }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        InstallMetaOperation<Described, eMetaOpToString>(pDesc, &Text);
    }
    int mValue = 0;
};

struct Mute {
    static constexpr const char kMetaTypeName[] = "class Mute";
    int mValue = 0;
};

Described gDescribed;
Mute gMute;

int PushDescribed(lua_State *L) {
    ScriptManager::PushValue(L, &gDescribed, GetMetaClassDescription<Described>());
    return 1;
}
int PushMute(lua_State *L) {
    ScriptManager::PushValue(L, &gMute, GetMetaClassDescription<Mute>());
    return 1;
}

Handle<PropertySet> *gpChild = nullptr;

// PropertyGet / PropertySet as the script function library has them (through the handle).
int PropertyGet(lua_State *L) {
    return ScriptManager::ScriptPushPropertyValue(L, *gpChild, ScriptManager::GetSymbolArg(L, 1), true);
}
int PropertySetValue(lua_State *L) {
    ScriptManager::SetPropertyFromScript(L, *gpChild, ScriptManager::GetSymbolArg(L, 1), 2);
    return 0;
}
// Registers the function at 2 on the key named at 1 of the child set.
int PropertyAddKeyCallback(lua_State *L) {
    PropertySet *set = gpChild->GetObject();
    const Symbol key = ScriptManager::GetSymbolArg(L, 1);
    auto *callback = new LUAPropertyKeyCallback();
    callback->SetFunctionFromStack(L, 2);
    callback->SetKey(key, set, set->GetKeyMetaClassDescription(key));
    set->AddKeyCallback(key, callback);
    return 0;
}

const ScriptFunctionRecord kScriptPropertySetRecords[] = {
    {"PushDescribed", &PushDescribed}, {"PushMute", &PushMute},       {"PropertyGet", &PropertyGet},
    {"PropertySet", &PropertySetValue}, {"PropertyAddKeyCallback", &PropertyAddKeyCallback},
};
const ScriptFunctionList kScriptPropertySetList = {kScriptPropertySetRecords, static_cast<int32_t>(std::size(kScriptPropertySetRecords))};

class ScriptPropertySetTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        // The builtins' parse and print operations.
        const MetaSubsystemRegistration core[] = {&InitializeCoreMetaClassDescriptions};
        RunMetaRegistrations(core);
        ScriptManager::RegisterFunctionList(kScriptPropertySetList);
        GetMetaClassDescription<PropertySet>();
        mpCache = new ObjCacheMgr();
        mParent = CreateRuntimePropertySet("parent.prop");
        mChild = CreateRuntimePropertySet("child.prop");
        gpChild = &mChild;
        PropertySet &parent = *mParent.GetObject();
        PropertySet &child = *mChild.GetObject();
        child.AddParent(mParent, false);
        const int count = 3;
        const float speed = 1.5f;
        const String name = "Guybrush";
        const Vector3 pos(1, 2, 3);
        const Color tint(1, 1, 1, 1);
        child.SetKeyValue(Symbol("count"), &count, true);
        child.SetKeyValue(Symbol("speed"), &speed, true);
        child.SetKeyValue(Symbol("name"), &name, true);
        child.SetKeyValue(Symbol("pos"), &pos, true);
        child.SetKeyValue(Symbol("tint"), &tint, true);
        child.CreateKey(Symbol("empty"), nullptr);
        const Vector3 inherited(7, 8, 9);
        const int level = 10;
        parent.SetKeyValue(Symbol("inherited"), &inherited, true);
        parent.SetKeyValue(Symbol("level"), &level, true);
        PropertySet::ProcessModifiedSets();
        lua_State *L = State();
        ASSERT_EQ(ScriptManager::PushHandleScriptObject(L, mChild, ScriptObject::eTypePropertySet), 1);
        lua_setglobal(L, "props");
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        PropertySet::ProcessModifiedSets();
        gpChild = nullptr;
        mChild.Clear();
        mParent.Clear();
        delete mpCache;
        HandleObjectInfo::FreeUnusedRecords();
        ScriptManagerTest::TearDown();
    }
    PropertySet &Child() { return *mChild.GetObject(); }
    template <class T> T Value(const char *key) {
        T value{};
        EXPECT_TRUE(Child().GetKeyValue(Symbol(key), value, 0)) << key;
        return value;
    }
    MetaClassDescription *TypeOf(const char *key) { return Child().GetKeyMetaClassDescription(Symbol(key)); }

    ObjCacheMgr *mpCache = nullptr;
    Handle<PropertySet> mParent, mChild;
};

} // namespace

TEST_F(ScriptPropertySetTest, FieldsReadTheKeysOfTheSetAndItsParents) {
    EXPECT_EQ(Command("return getmetatable(props) == debug.getregistry().PropertySetMetaTable"), "true");
    EXPECT_EQ(Command("return props.count, props.speed, props.name, props.pos.z, props.tint.a, props.inherited.y, props.level"),
              "3|1.5|Guybrush|3|1|8|10");
    EXPECT_EQ(Command("return props.COUNT, props.nothing, props[''], rawget(props, 'count')"), "3|nil|nil|nil");
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(Command("return props.empty"), "nil");
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"[string \"return props.empty\"]:1:Property Value Key \"\" was not found."}));
    // Through a handle, as the script functions reach sets.
    EXPECT_EQ(Command("return PropertyGet('count'), PropertyGet('level'), PropertyGet('nothing')"), "3|10|nil");
}

TEST_F(ScriptPropertySetTest, WritesConvertToTheKeysType) {
    EXPECT_EQ(Command("props.count = 2.9 props.speed = 2.9 props.name = 2.9"), "");
    EXPECT_EQ(Value<int>("count"), 2);
    EXPECT_FLOAT_EQ(Value<float>("speed"), 2.9f);
    EXPECT_EQ(Value<String>("name"), "2.9000000953674");
    EXPECT_EQ(Command("props.count = '12' props.speed = true"), "");
    EXPECT_EQ(Value<int>("count"), 12);
    EXPECT_EQ(TypeOf("speed"), GetMetaClassDescription<bool>()); // the key became a bool key
    EXPECT_TRUE(Value<bool>("speed"));
    const struct {
        const char *value;
        int32_t stored;
    } ints[] = {{"-5.7", -5}, {"1e20", INT32_MIN}, {"-1e20", INT32_MIN}, {"0/0", INT32_MIN}, {"2147483520", 2147483520}};
    for (const auto &c : ints) {
        EXPECT_EQ(Command(std::string("props.count = ") + c.value), "") << c.value;
        EXPECT_EQ(Value<int>("count"), c.stored) << c.value;
    }
    // Text that is not a number goes through the key type's parse operation.
    EXPECT_EQ(Command("props.pos = '4,5,6' props.name = 'Elaine'"), "");
    EXPECT_EQ(Value<Vector3>("pos"), Vector3(4, 5, 6));
    EXPECT_EQ(Value<String>("name"), "Elaine");
    // Tables fill value types field by field; missing fields are 0.
    EXPECT_EQ(Command("props.tint = {r = 1} props.pos = {x = -1, y = -2}"), "");
    EXPECT_EQ(Value<Color>("tint"), Color(1, 0, 0, 0));
    EXPECT_EQ(Value<Vector3>("pos"), Vector3(-1, -2, 0));
    // Values that have no place in a key change nothing.
    EXPECT_EQ(Command("props.count = nil props.count = print props.count = coroutine.create(function() end) props.pos = 5"), "");
    EXPECT_EQ(Value<int>("count"), 2147483520);
    EXPECT_EQ(Value<Vector3>("pos"), Vector3(-1, -2, 0));
    EXPECT_EQ(Command("return rawget(props, 'count')"), "nil"); // nothing is stored in the table
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(Command("PropertySet('count', 77)"), "");
    EXPECT_EQ(Value<int>("count"), 77);
}

TEST_F(ScriptPropertySetTest, TextForAnInheritedKeyCopiesItIntoTheSetFirst) {
    EXPECT_FALSE(Child().ExistKey(Symbol("inherited"), false));
    EXPECT_EQ(Command("props.inherited = '0,0,1'"), "");
    EXPECT_TRUE(Child().ExistKey(Symbol("inherited"), false));
    EXPECT_EQ(Value<Vector3>("inherited"), Vector3(0, 0, 1));
    Vector3 parents;
    EXPECT_TRUE(mParent.GetObject()->GetKeyValue(Symbol("inherited"), parents, 0));
    EXPECT_EQ(parents, Vector3(7, 8, 9));
    // A number for an inherited int key sets it in the set itself.
    EXPECT_EQ(Command("props.level = 11"), "");
    EXPECT_EQ(Value<int>("level"), 11);
}

TEST_F(ScriptPropertySetTest, KeysThatExistNowhereAreReportedAndNeverCreated) {
    EXPECT_EQ(Command("props.unknown = 1"), "");
    EXPECT_FALSE(Child().ExistKey(Symbol("unknown"), true));
    const std::vector<LoggedLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Key \"\" not found in property set");
    EXPECT_EQ(lines[0].channel, "");
    mLog.Clear();
    GetScriptHooks().mpHasCommandString = [] { return true; };
    EXPECT_EQ(Command("props.unknown = 1 props[''] = 2"), "");
    EXPECT_TRUE(AllLines().empty());
}

TEST_F(ScriptPropertySetTest, TablesOfTheWrongKindGetTheUnsupportedMessage) {
    EXPECT_EQ(Command("props.name = PushDescribed()"), "");
    EXPECT_EQ(Value<String>("name"), "described text");
    const struct {
        const char *command;
    } cases[] = {{"props.name = PushMute()"}, {"props.name = {}"}, {"props.count = {1}"}, {"props.speed = {x = 1}"}};
    for (const auto &c : cases) {
        mLog.Clear();
        EXPECT_EQ(Command(c.command), "") << c.command;
        const std::vector<std::string> errors = Lines("ScriptError");
        ASSERT_FALSE(errors.empty()) << c.command;
        EXPECT_EQ(errors.back(), std::string("[string \"") + c.command + "\"]:1 Property value not a supported type!");
    }
    EXPECT_EQ(Value<String>("name"), "described text");
    EXPECT_EQ(Value<int>("count"), 3);
}

TEST_F(ScriptPropertySetTest, SetsChangedByScriptsAreMarkedUnlessRuntimeOrExcluded) {
    EXPECT_EQ(Command("props.count = 4"), "");
    EXPECT_EQ(Child().mPropertyFlags.mFlags & 0x100u, 0u); // a run-time set
    Child().mPropertyFlags.mFlags = 0;
    EXPECT_EQ(Command("props.count = 5"), "");
    EXPECT_EQ(Child().mPropertyFlags.mFlags & 0x100u, 0x100u);
    Child().mPropertyFlags.mFlags = 0x200;
    EXPECT_EQ(Command("props.count = 6"), "");
    EXPECT_EQ(Child().mPropertyFlags.mFlags, 0x200u);
}

TEST_F(ScriptPropertySetTest, ATableKeptAfterItsObjectDiedReadsNilWithoutRecursing) {
    Ptr<ScriptObject> object = ScriptManager::FindScriptObject(mChild.GetHandleObjectInfo());
    ASSERT_TRUE(object);
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
    EXPECT_EQ(Command("return props.count"), "nil");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{
                                        "[string \"return props.count\"]:1: Parameter at index 1 is not a valid K7 object! (no script object)"}));
    mLog.Clear();
    EXPECT_EQ(Command("props.count = 9"), "");
    EXPECT_EQ(Value<int>("count"), 3);
    // The metatable on a table of another kind of object, or on a plain table.
    EXPECT_EQ(Command("local t = setmetatable({}, debug.getregistry().PropertySetMetaTable) t.x = 1 return t.x"), "nil");
    for (const std::string &line : Lines("ScriptError"))
        EXPECT_EQ(line.find("stack overflow"), std::string::npos) << line;
}

TEST_F(ScriptPropertySetTest, AKeptObjectFieldFollowsItsObjectsDeathAndTheReuseOfItsBlock) {
    // The set's object field kept by a script and worn by another table with the set's
    // metatable: read three times a round, so the later reads go the quick way.
    const std::string wear = "local t = setmetatable({}, getmetatable(props)) rawset(t, '__ScriptObject', kept) ";
    const std::string read = wear + "local v for i = 1, 3 do v = t.count end return v";
    EXPECT_EQ(Command("kept = rawget(props, '__ScriptObject')"), "");
    EXPECT_EQ(Command(read), "3");
    // Its object destroyed: no read or write reaches the set any more (the full reader passes a
    // dead object's field over without a word).
    Ptr<ScriptObject> object = ScriptManager::FindScriptObject(mChild.GetHandleObjectInfo());
    ASSERT_TRUE(object);
    const ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
    mLog.Clear();
    EXPECT_EQ(Command(read), "nil");
    EXPECT_TRUE(Lines("ScriptError").empty());
    EXPECT_EQ(Command(wear + "t.count = 99"), "");
    EXPECT_EQ(Value<int>("count"), 3);
    // Another set's object made now: when it takes the dead object's block, the kept field names
    // it (as the pool says), else still nothing.
    Handle<PropertySet> other = CreateRuntimePropertySet("other.prop");
    other->SetKeyValue<int>(Symbol("count"), 77);
    lua_State *L = State();
    ASSERT_EQ(ScriptManager::PushHandleScriptObject(L, other, ScriptObject::eTypePropertySet), 1);
    lua_setglobal(L, "otherprops");
    const bool reused = ScriptManager::FindScriptObject(other.GetHandleObjectInfo()).get() == raw;
    EXPECT_EQ(Command("return otherprops.count"), "77");
    EXPECT_EQ(Command(read), reused ? "77" : "nil");
    EXPECT_EQ(Value<int>("count"), 3);
    EXPECT_EQ(Command("otherprops = nil"), "");
}

TEST_F(ScriptPropertySetTest, KeyCallbacksRunOnChangeWithTheKeyAndTheFreshValue) {
    EXPECT_EQ(Command("seen = {} PropertyAddKeyCallback('count', function(k, v) seen[#seen + 1] = tostring(k == 'count') .. ':' .. tostring(v) end)"),
              "");
    EXPECT_EQ(LUAFunction::GetCount(), 1);
    EXPECT_EQ(Command("props.count = 8"), "");
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Command("return table.concat(seen, ',')"), "true:8");
    // Fired after its key was removed from the set, a callback gets the key and nil.
    EXPECT_EQ(Run("function Late(k, v) late = tostring(k == 'speed') .. ':' .. tostring(v) end"), "");
    lua_State *L = State();
    lua_getglobal(L, "Late");
    LUAPropertyKeyCallback late;
    late.SetFunctionFromStack(L, 1);
    lua_settop(L, 0);
    late.SetKey(Symbol("speed"), &Child(), GetMetaClassDescription<float>());
    late.Call(nullptr, nullptr);
    EXPECT_EQ(Global("late"), "true:1.5");
    Child().RemoveKey(Symbol("speed"));
    PropertySet::ProcessModifiedSets();
    late.Call(nullptr, nullptr);
    EXPECT_EQ(Global("late"), "true:nil");
}

TEST_F(ScriptPropertySetTest, KeyCallbacksCompareByFunctionKeyAndSet) {
    lua_State *L = State();
    EXPECT_EQ(Run("function F() end function G() end"), "");
    lua_getglobal(L, "F");
    LUAPropertyKeyCallback a, b, c, d;
    a.SetFunctionFromStack(L, 1);
    b.SetFunctionFromStack(L, 1);
    const int32_t first = c.SetFunctionFromStack(L, 1);
    EXPECT_EQ(c.SetFunctionFromStack(L, 1), first); // the earlier reference went back first
    d.SetFunctionFromStack(L, 1);
    lua_settop(L, 0);
    a.SetKey(Symbol("count"), &Child(), GetMetaClassDescription<int>());
    b.SetKey(Symbol("count"), &Child(), GetMetaClassDescription<int>());
    c.SetKey(Symbol("speed"), &Child(), GetMetaClassDescription<float>());
    d.SetKey(Symbol("count"), mParent.GetObject(), GetMetaClassDescription<int>());
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.IsEqual(c));
    EXPECT_FALSE(a.IsEqual(d));
    LUAFunction plain("F");
    EXPECT_FALSE(a.IsEqual(plain));
    EXPECT_FALSE(plain.IsEqual(a));
    EXPECT_EQ(a.GetArgumentClassDescription(), GetMetaClassDescription<int>());
    // Releasing a callback that no set holds only drops its reference.
    a.SetKey(Symbol("count"), nullptr, nullptr);
    a.ReleaseReference();
    EXPECT_EQ(a.GetReference(), -1);
}

TEST_F(ScriptPropertySetTest, InvalidateAllDropsKeyCallbacksAndTheSetsCopies) {
    EXPECT_EQ(Command("fired = 0 local f = function() fired = fired + 1 end\n"
                      "PropertyAddKeyCallback('count', f) PropertyAddKeyCallback('count', f) PropertyAddKeyCallback('speed', f)\n"
                      "PropertyAddKeyCallback('name', function() props.count = 100 end)"),
              "");
    EXPECT_EQ(LUAFunction::GetCount(), 4);
    LUAFunction::InvalidateAll(); // each release removes (and deletes) an equal callback of the set
    EXPECT_EQ(LUAFunction::GetCount(), 0);
    EXPECT_EQ(Command("props.count = 1 props.speed = 1 props.name = 'x'"), "");
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("fired"), "0");
}

TEST_F(ScriptPropertySetTest, ACallbackMayRemoveItselfWhileItRuns) {
    static const ScriptFunctionRecord records[] = {{"RemoveCountCallbacks", [](lua_State *) {
                                                        LUAFunction::InvalidateAll();
                                                        return 0;
                                                    }}};
    static const ScriptFunctionList list = {records, 1};
    ScriptManager::RegisterFunctionList(list);
    ScriptManager::SetThreadedScriptCalls(false);
    EXPECT_EQ(Command("calls = 0 PropertyAddKeyCallback('count', function() calls = calls + 1 RemoveCountCallbacks() end)"), "");
    EXPECT_EQ(Command("props.count = 1"), "");
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Command("props.count = 2"), "");
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("calls"), "1");
    EXPECT_EQ(LUAFunction::GetCount(), 0);
}

TEST_F(ScriptPropertySetTest, KeyNamesOfEveryLengthFindTheirKeysEveryTime) {
    // Names of 1 to 60 letters (A is "b", "cc", "ddd", ...), made afresh by the script on every
    // round and collected in between, so a name's string may come back at another's address.
    std::string expected;
    for (int n = 1; n <= 60; ++n) {
        const std::string name(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
        Child().SetKeyValue<int>(Symbol(name.c_str()), n * 10);
        if (n > 1)
            expected += ',';
        expected += std::to_string(n * 10);
    }
    Child().SetKeyValue<int>(Symbol("7"), 77);
    const std::string read = "local out = {}\n"
                             "for n = 1, 60 do out[n] = props[string.rep(string.char(97 + n % 26), n)] end\n"
                             "collectgarbage('collect')\n"
                             "return table.concat(out, ',')";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Command(read), expected) << "round " << round;
        // The same names in capitals are the same keys.
        EXPECT_EQ(Command("local out = {} for n = 1, 60 do out[n] = props[string.rep(string.char(65 + n % 26), n)] end "
                          "return table.concat(out, ',')"),
                  expected);
        // A number names the key of its text.
        EXPECT_EQ(Command("return props[7], props['7'], props[7.5]"), "77|77|nil");
    }
    // Writes through names made afresh land in the right keys.
    EXPECT_EQ(Command("for n = 1, 60 do local k = string.rep(string.char(97 + n % 26), n) props[k] = n + 1000 "
                      "collectgarbage('step') end"),
              "");
    for (int n = 1; n <= 60; ++n) {
        const std::string name(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
        int value = 0;
        EXPECT_TRUE(Child().GetKeyValue(Symbol(name.c_str()), value, 0)) << name;
        EXPECT_EQ(value, n + 1000) << name;
    }
    EXPECT_TRUE(AllLines().empty());
}

TEST_F(ScriptPropertySetTest, RepeatedReadsSeeEveryChangeOfTheSetAndItsParents) {
    // Each read runs three times in a loop (so the later ones go the remembered way), before and
    // after the change; a write after the change must land in the set the record holds then.
    HandleObjectInfo *record = mChild.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    Handle<PropertySet> extra = CreateRuntimePropertySet("extra.prop");
    extra->SetKeyValue<int>(Symbol("extra"), 5);
    // The set the record is given later, made (its keys and all) before the reads begin.
    auto *fresh = new PropertySet();
    fresh->mPropertyFlags.mFlags = PropertySet::eRuntime;
    fresh->SetKeyValue<int>(Symbol("count"), 42);
    PropertySet *replaced = nullptr;
    const struct {
        const char *change;
        const char *key;
        const char *before, *after;
        std::function<void()> apply;
    } cases[] = {
        {"a key of the set's own shadows its parent's", "level", "10", "20",
         [&] { Child().SetKeyValue<int>(Symbol("level"), 20); }},
        {"the set's own key removed uncovers its parent's", "level", "20", "10",
         [&] { Child().RemoveKey(Symbol("level")); }},
        {"the engine changes a value in place", "count", "3", "30", [&] { Child().SetKeyValue<int>(Symbol("count"), 30); }},
        {"a parent added", "extra", "nil", "5", [&] { Child().AddParent(extra, false); }},
        {"a key added to a parent", "late", "nil", "6", [&] { extra->SetKeyValue<int>(Symbol("late"), 6); }},
        {"a key removed from a parent", "extra", "5", "nil", [&] { extra->RemoveKey(Symbol("extra")); }},
        {"a parent removed", "level", "10", "nil", [&] { Child().RemoveParent(mParent, 0); }},
        {"the record holds another set (the old one still alive)", "count", "30", "42",
         [&] {
             replaced = static_cast<PropertySet *>(record->mpObject);
             record->SetObject(fresh);
         }},
        {"the old set destroyed", "count", "42", "42", [&] { delete replaced; }},
        {"the set destroyed", "count", "42", "nil", [&] { delete static_cast<PropertySet *>(record->mpObject); }},
    };
    for (const auto &c : cases) {
        const std::string read = std::string("local v for i = 1, 3 do v = props.") + c.key + " end return v";
        EXPECT_EQ(Command(read), c.before) << c.change;
        c.apply();
        PropertySet::ProcessModifiedSets();
        EXPECT_EQ(Command(read), c.after) << c.change;
        if (record->mpObject != nullptr && std::string(c.key) == "count") {
            EXPECT_EQ(Command("for i = 1, 3 do props.count = props.count + 1 end"), "") << c.change;
            EXPECT_EQ(Value<int>("count"), std::stoi(c.after) + 3) << c.change;
            EXPECT_EQ(Command("props.count = props.count - 3"), "") << c.change;
        }
    }
}

TEST_F(ScriptPropertySetTest, HostileKeysAndTablesGetTheUsualAnswers) {
    // Keys that are no names: nil on reading, nothing stored and nothing said on writing.
    for (const char *key : {"true", "false", "{}", "print", "nil"}) {
        mLog.Clear();
        EXPECT_EQ(Command(std::string("return props[") + key + "]"), "nil") << key;
        EXPECT_EQ(Command(std::string("local k = ") + key + " if k ~= nil then props[k] = 5 end"), "") << key;
        EXPECT_TRUE(AllLines().empty()) << key;
    }
    EXPECT_EQ(Value<int>("count"), 3);
    // Tables wearing the set's metatable whose object field is not a live set's: the full reader
    // names what is wrong, and nothing reaches the set.
    const struct {
        const char *field;
        const char *read, *error;
    } impostors[] = {
        {"nil", "nil", "(no script object)"},
        {"5", "nil", "(script object not userdata)"},
        {"'count'", "nil", "(script object not userdata)"},
        {"newproxy(true)", "nil", "(no script object)"},
        {"newproxy(false)", "nil", "(no script object)"},
        {"rawget(PushDescribed(), '__ScriptObject')", "nil", nullptr}, // a live object, but no set
        {"rawget(props, '__ScriptObject')", "3", nullptr},             // the set's own object
    };
    for (const auto &c : impostors) {
        mLog.Clear();
        const std::string make = std::string("local t = setmetatable({}, getmetatable(props)) rawset(t, '__ScriptObject', ") +
                                 c.field + ") ";
        EXPECT_EQ(Command(make + "local v for i = 1, 3 do v = t.count end return v"), c.read) << c.field;
        const std::vector<std::string> errors = Lines("ScriptError");
        if (c.error == nullptr) {
            EXPECT_TRUE(errors.empty()) << c.field;
        } else {
            ASSERT_EQ(errors.size(), 3u) << c.field;
            EXPECT_NE(errors[0].find(std::string("Parameter at index 1 is not a valid K7 object! ") + c.error), std::string::npos)
                << errors[0];
        }
        if (c.error != nullptr || std::string(c.read) == "nil") {
            EXPECT_EQ(Command(make + "t.count = 99"), "") << c.field;
            EXPECT_EQ(Value<int>("count"), 3) << c.field;
        }
    }
}
