// Values between the engine and scripts: the readers' shapes and fixed messages, the pushers in
// both modes, PushValue over the value types, Symbol tables and their equality, dialog ids.
#include "tests/Script/ScriptManagerFixture.h"

#include <string>

#include "Core/Containers/DCArray.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "tests/Script/ScriptEchoFunctions.h"

using namespace script_test;
using namespace script_test::echo;

namespace {

// Runs small Lua chunks against native functions to pin down how script values cross into C++ and
// back. The helpers read their arguments through ScriptManager and push back text, flags or values
// that a chunk can compare; 64-bit hashes and dialog ids travel as text because a Lua
// floating-point number cannot hold 64 bits exactly. The record table makes the helpers callable
// by name, the fixture registers it and defines the Lua function show, and the tests compare
// returned text and logged lines. String result mode is shared by the whole manager, so the test
// that turns it on also turns it off.
int SymbolHash(lua_State *L) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(ScriptManager::GetSymbolArg(L, 1).GetCRC()));
    lua_pushstring(L, text);
    return 1;
}
// Both outputs start with marker values, 77 and "untouched", so the three results show which one
// the reader wrote: the id as text, whether the name was left alone, and whether the name now
// equals the argument's text.
int DialogNode(lua_State *L) {
    uint64_t id = 77;
    Symbol name("untouched");
    ScriptManager::GetDlgObjIDOrNameArg(L, 1, id, name);
    ScriptManager::PushDlgObjID(L, id);
    lua_pushboolean(L, name == Symbol("untouched"));
    lua_pushboolean(L, name == Symbol(lua_isstring(L, 1) ? lua_tostring(L, 1) : ""));
    return 3;
}

// Pushes one value of each PushValue row.
int PushAll(lua_State *L) {
    static const int i = -7;
    static const float f = 0.5f;
    static const bool b = true;
    static const String s = "text";
    static const Vector3 v3(1, 2, 3);
    static const Color c(1, 0.5f, 0.25f, 0);
    static Polar p;
    static const Vector2 v2(4, 5);
    // The height is taken before pushing, so the returned count covers what PushValue really
    // pushed and not the arguments. It is 10 in table mode and 9 in string mode, where Vector2
    // adds nothing.
    const int top = lua_gettop(L);
    ScriptManager::PushValue(L, &i, GetMetaClassDescription<int>());
    ScriptManager::PushValue(L, &f, GetMetaClassDescription<float>());
    ScriptManager::PushValue(L, &b, GetMetaClassDescription<bool>());
    ScriptManager::PushValue(L, &s, GetMetaClassDescription<String>());
    ScriptManager::PushValue(L, &v3, GetMetaClassDescription<Vector3>());
    ScriptManager::PushValue(L, &c, GetMetaClassDescription<Color>());
    ScriptManager::PushValue(L, &p, GetMetaClassDescription<Polar>());
    ScriptManager::PushValue(L, &v2, GetMetaClassDescription<Vector2>());
    // A null value and a null description are both legal input; each pushes nil, so later results
    // keep their positions.
    ScriptManager::PushValue(L, nullptr, GetMetaClassDescription<int>());
    ScriptManager::PushValue(L, &i, nullptr);
    return lua_gettop(L) - top;
}

int PushContainer(lua_State *L) {
    static DCArray<int> numbers;
    ScriptManager::PushValue(L, &numbers, GetMetaClassDescription<DCArray<int>>());
    // Reads back the value just pushed at the top of the stack, to learn which type name the
    // script object carries. The array is static, so it outlives script objects still waiting for
    // the collector.
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, lua_gettop(L), false);
    lua_pushstring(L, object ? object->GetTypeName().c_str() : "none");
    return 2;
}

// The whole number a script argument gives, as text (a float result could not show saturation).
int TruncatedInt(lua_State *L) {
    lua_pushstring(L, std::to_string(ScriptManager::ToTruncatedIntArg(L, 1)).c_str());
    return 1;
}

const ScriptFunctionRecord kScriptValuesRecords[] = {
    {"EchoColor", &EchoColor},     {"EchoVector2", &EchoVector2}, {"EchoVector3", &EchoVector3},
    {"EchoQuaternion", &EchoQuaternion}, {"EchoPolar", &EchoPolar}, {"EchoRange", &EchoRange},
    {"EchoSymbol", &EchoSymbol},   {"SymbolHash", &SymbolHash},   {"DialogNode", &DialogNode},
    {"PushAll", &PushAll},         {"PushContainer", &PushContainer}, {"TruncatedInt", &TruncatedInt},
};
// The count comes from the array itself, so a row added above is registered without another edit.
const ScriptFunctionList kScriptValuesList = {kScriptValuesRecords, static_cast<int32_t>(std::size(kScriptValuesRecords))};

// Turns a result into text that can be compared. pairs gives no fixed order, so the keys are
// sorted first: {r = 1, g = 0.5} becomes "{g=0.5,r=1}". The keys of one table must be comparable
// with each other, or table.sort raises an error.
const char *const kShow = "function show(t) if type(t) ~= 'table' then return tostring(t) end "
                          "local keys = {} for k in pairs(t) do keys[#keys + 1] = k end table.sort(keys) "
                          "local out = {} for _, k in ipairs(keys) do out[#out + 1] = k .. '=' .. tostring(t[k]) end "
                          "return '{' .. table.concat(out, ',') .. '}' end";

class ScriptValuesTest : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        ScriptManager::RegisterFunctionList(kScriptValuesList);
        // Stops the test when the chunk reports an error, since the commands below depend on show.
        ASSERT_EQ(Run(kShow), "");
    }
};

} // namespace

// A field that is absent or not numeric reads as 0, unknown fields are ignored, and numeric text
// such as '7' counts as 7. One number fills all three Vector3 components, and the last row shows
// that fields are looked up through __index.
TEST_F(ScriptValuesTest, TablesConvertBothWaysWithMissingFieldsAsZero) {
    const struct {
        const char *command;
        const char *result;
    } cases[] = {
        {"return show(EchoColor({r = 1, g = 0.5}))", "{a=0,b=0,g=0.5,r=1}"},
        {"return show(EchoColor({r = 1, g = 0.5, b = 'x', extra = 4}))", "{a=0,b=0,g=0.5,r=1}"},
        {"return show(EchoVector2({x = 3, y = -4}))", "{x=3,y=-4}"},
        {"return show(EchoVector3({x = 1, y = 2, z = 3}))", "{x=1,y=2,z=3}"},
        {"return show(EchoVector3('1,2,3'))", "{x=1,y=2,z=3}"},
        {"return show(EchoVector3(5))", "{x=5,y=5,z=5}"},
        {"return show(EchoVector3({x = '7'}))", "{x=7,y=0,z=0}"},
        {"return show(EchoQuaternion('0,0,0,1'))", "{w=1,x=0,y=0,z=0}"},
        {"return show(EchoQuaternion({w = 1}))", "{w=1,x=0,y=0,z=0}"},
        {"return show(EchoPolar({r = 2, yaw = 0.5, pitch = -1}))", "{pitch=-1,r=2,yaw=0.5}"},
        {"return show(EchoRange({min = -1, max = 1}))", "{max=1,min=-1}"},
        {"return show(EchoVector3(setmetatable({}, {__index = function(t, k) return 6 end})))", "{x=6,y=6,z=6}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Command(c.command), c.result) << c.command;
    // Filling in missing fields is normal input, so none of these rows may log a message.
    EXPECT_TRUE(AllLines().empty());
}

// Converting NaN or an out-of-range floating-point value to int is undefined in C++, so these rows
// fix the results: NaN gives 0, while 1e20 and infinity stop at the int limit of their sign.
// Fractions drop toward zero, so -5.9 gives -5 and not -6.
TEST_F(ScriptValuesTest, WholeNumberArgumentsDropTheFractionAndSaturate) {
    const struct {
        const char *command;
        const char *result;
    } cases[] = {
        {"return TruncatedInt(5.9)", "5"},
        {"return TruncatedInt(-5.9)", "-5"},
        {"return TruncatedInt('100')", "100"},
        {"return TruncatedInt(0/0)", "0"},
        {"return TruncatedInt('many')", "0"},
        {"return TruncatedInt(nil)", "0"},
        {"return TruncatedInt(1e20)", "2147483647"},
        {"return TruncatedInt(1/0)", "2147483647"},
        {"return TruncatedInt(-1e20)", "-2147483648"},
        {"return TruncatedInt(-1/0)", "-2147483648"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Command(c.command), c.result) << c.command;
}

// A 9 in every field means the reader left its output as it was. The leading space or colon in a
// message belongs to the message, because the location is joined to it without a separator.
TEST_F(ScriptValuesTest, RejectedArgumentsKeepTheOutputAndWriteTheFixedMessages) {
    const struct {
        const char *command;
        const char *result;
        const char *message;
    } cases[] = {
        {"return show(EchoColor(1))", "{a=9,b=9,g=9,r=9}", " Color parameter is not a lua table!"},
        {"return show(EchoColor())", "{a=9,b=9,g=9,r=9}", " Color parameter is not a lua table!"},
        {"return show(EchoVector2('1,2'))", "{x=9,y=9}", " Vector2 parameter is not a lua table!"},
        {"return show(EchoVector3(true))", "{x=9,y=9,z=9}", " Vector3 parameter is not a string or lua table!"},
        {"return show(EchoVector3(nil))", "{x=9,y=9,z=9}", " Vector3 parameter is not a string or lua table!"},
        {"return show(EchoQuaternion(print))", "{w=9,x=9,y=9,z=9}", " Quaternion parameter is not a string or lua table!"},
        {"return show(EchoPolar('1'))", "{pitch=9,r=9,yaw=9}", " Polar parameter is not a lua table!"},
        {"return show(EchoRange(4))", "{max=9,min=9}", " Range parameter is not a lua table!"},
        {"return SymbolHash({})", "0000000000000000", ":Invalid Symbol"},
        {"return SymbolHash(nil)", "0000000000000000", ":Invalid Symbol"},
    };
    for (const auto &c : cases) {
        // Emptied for each row, so a message from an earlier row cannot satisfy this one.
        mLog.Clear();
        EXPECT_EQ(Command(c.command), c.result) << c.command;
        const std::vector<std::string> errors = Lines("ScriptError");
        // Must stop here when nothing was logged, because back() on an empty vector is undefined.
        // The expected location quotes the whole command, so rows have to be short and on one
        // line: Lua shortens longer chunk names.
        ASSERT_FALSE(errors.empty()) << c.command;
        // The location text, then the message with nothing between.
        EXPECT_EQ(errors.back(), std::string("[string \"") + c.command + "\"]:1" + c.message) << c.command;
    }
}

// Hashing ignores case and takes a number by its text, so 12 matches '12'. Stock Lua finds a table
// and a string unequal without calling a metamethod, so the true for 'ELAINE' needs an interpreter
// that treats mixed types differently.
TEST_F(ScriptValuesTest, SymbolsArriveAsTextOrSymbolTablesAndCompareByHash) {
    EXPECT_EQ(Command("return SymbolHash('Guybrush') == SymbolHash('GUYBRUSH'), SymbolHash(12) == SymbolHash('12')"), "true|true");
    EXPECT_EQ(Command("local a, b = EchoSymbol('Elaine'), EchoSymbol('elaine') return rawequal(a, b), a == 'ELAINE', a == 'Herman'"),
              "false|true|false");
    // Two Symbol tables compare their stored Symbols.
    EXPECT_EQ(Command("return EchoSymbol('Elaine') == EchoSymbol('Elaine'), EchoSymbol('Elaine') == EchoSymbol('LeChuck')"),
              "true|false");
    // Another table (without the metamethod) is never equal; other values count by their text.
    EXPECT_EQ(Command("return EchoSymbol('') == EchoSymbol(''), EchoSymbol('') == {}, EchoSymbol('5') == 5"), "true|false|true");
    // A Symbol table given back as an argument yields the same hash as the text it was made from.
    EXPECT_EQ(Command("return SymbolHash(EchoSymbol('Stan')) == SymbolHash('Stan')"), "true");
    EXPECT_TRUE(AllLines().empty());
    // Symbol tables belong to Lua: the collector deletes their objects.
    ScriptManager::CollectDeadThreads();
    // Runs after the dead threads are dropped, since a thread that is still referenced keeps the
    // values on its stack alive.
    EXPECT_EQ(Run("collectgarbage()"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, 0);
}

TEST_F(ScriptValuesTest, DialogIdsTravelAsTextAndNamesAsSymbols) {
    EXPECT_EQ(Command("return DialogNode('dlg_id: 12345')"), "dlg_id: 12345|true|false");
    // Extra spaces after the prefix are skipped, and this largest 64-bit value survives unchanged;
    // the longer number in the next check saturates to it.
    EXPECT_EQ(Command("return DialogNode('dlg_id:  18446744073709551615')"), "dlg_id: 18446744073709551615|true|false");
    EXPECT_EQ(Command("return DialogNode('dlg_id: 99999999999999999999999')"), "dlg_id: 18446744073709551615|true|false");
    // A repeated prefix is skipped too, and reading stops at the first character that is not a
    // digit, so "42x7" gives 42. With no digits at all, as in the next check, the id is 0.
    EXPECT_EQ(Command("return DialogNode('dlg_id: dlg_id: 42x7')"), "dlg_id: 42|true|false");
    EXPECT_EQ(Command("return DialogNode('dlg_id: ')"), "dlg_id: 0|true|false");
    EXPECT_EQ(Command("return DialogNode('Greeting')"), "dlg_id: 77|false|true");
    // The prefix has to start the text; one leading space turns the whole argument into a name and
    // leaves the id at 77.
    EXPECT_EQ(Command("return DialogNode(' dlg_id: 5')"), "dlg_id: 77|false|true");
    EXPECT_EQ(Command("return DialogNode({})"), "dlg_id: 77|false|true");
}

TEST_F(ScriptValuesTest, PushValueGivesEachTypeItsShapeInBothModes) {
    // Loops to a fixed 10 because the last two values are nil and # would not count them.
    EXPECT_EQ(Command("local t = {PushAll()} local out = {} for i = 1, 10 do out[i] = show(t[i]) end return table.concat(out, ' ')"),
              "-7 0.5 true text {x=1,y=2,z=3} {a=0,b=0.25,g=0.5,r=1} {pitch=0,r=1,yaw=0} {x=4,y=5} nil nil");
    // The checks up to the reset are EXPECTs, so a failure still reaches the line that restores
    // table mode.
    ScriptManager::SetStringResultMode(true);
    // Polar has no text form: ""; Vector2 pushes nothing at all.
    EXPECT_EQ(Command("local t = {PushAll()} local out = {} for i = 1, #t do out[i] = '<' .. show(t[i]) .. '>' end "
                      "return select('#', PushAll()), table.concat(out)"),
              "9|<-7><0.500000><true><text><1.000000,2.000000,3.000000><1.000000,0.500000,0.250000,0.000000><>");
    // In string mode Range and Vector2 give no result at all, not even nil, which select('#') can
    // tell apart.
    EXPECT_EQ(Command("return select('#', EchoRange({min = 1})), select('#', EchoVector2({x = 1}))"), "0|0");
    ScriptManager::SetStringResultMode(false);
}

// Pushing the same array twice makes two separate tables, and the object reports the general
// container type rather than the array's own.
TEST_F(ScriptValuesTest, ContainersArePushedAsTheirOwnScriptObjects) {
    EXPECT_EQ(Command("local a, name = PushContainer() local b = PushContainer() return type(a), name, rawequal(a, b)"),
              "table|ContainerInterface|false");
    ScriptManager::CollectDeadThreads();
    EXPECT_EQ(Run("collectgarbage()"), "");
    EXPECT_EQ(ScriptObject::sLiveCount, 0);
}
