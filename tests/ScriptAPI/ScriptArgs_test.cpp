// The library's shared readers: the integer reader (a script number rounded to the nearest int,
// halves to the even neighbour, and a number the int range cannot hold, or NaN, read without an
// undefined conversion) and the engine-object reader every family's object argument goes through.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

struct RoundedCase {
    lua_Number number;
    int32_t expected;
};

TEST(ScriptArgs, RoundedIntRoundsHalvesToEvenAndClampsToTheIntRange) {
    const RoundedCase cases[] = {
        {0.0f, 0},
        {0.4f, 0},
        {0.5f, 0},   // half: the even neighbour
        {1.5f, 2},
        {2.5f, 2},
        {-2.5f, -2},
        {-3.5f, -4},
        {7.6f, 8},
        {-7.6f, -8},
        {16777216.0f, 16777216},
        {2147483648.0f, INT32_MAX},   // 2^31: one past the range
        {-2147483648.0f, INT32_MIN},  // -2^31: the range's lower end itself
        {3.0e9f, INT32_MAX},
        {-3.0e9f, INT32_MIN},
        {1.0e30f, INT32_MAX},
        {-1.0e30f, INT32_MIN},
        {std::numeric_limits<lua_Number>::infinity(), INT32_MAX},
        {-std::numeric_limits<lua_Number>::infinity(), INT32_MIN},
        {std::numeric_limits<lua_Number>::quiet_NaN(), 0},
    };
    lua_State *L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    for (const RoundedCase &c : cases) {
        lua_settop(L, 0);
        lua_pushnumber(L, c.number);
        EXPECT_EQ(script_args::RoundedInt(L, 1), c.expected) << "number " << c.number;
    }
    lua_close(L);
}

// The object the reader gives for argument 1 (read quietly when argument 2 is true), as a light
// userdata; nil for none.
template <class T> int ReadObjectArg(lua_State *L) {
    void *object = script_args::ObjectArg<T>(L, 1, lua_toboolean(L, 2) != 0);
    lua_settop(L, 0);
    if (object != nullptr)
        lua_pushlightuserdata(L, object);
    else
        lua_pushnil(L);
    return 1;
}

class ObjectArgs : public data_script_test::DataScriptFixture {};

// An object's own table and a record of the asked type give the object (the record's loaded on
// request); a record of another type gives none and says so; what is no engine object gives none,
// with the script-object reader's message unless read quietly.
TEST_F(ObjectArgs, AnObjectOrARecordOfItsTypeGivesTheObject) {
    lua_State *L = ScriptManager::GetState();
    lua_register(L, "AsController", &ReadObjectArg<PlaybackController>);
    lua_register(L, "AsSet", &ReadObjectArg<PropertySet>);
    Ptr<PlaybackController> controller(PlaybackController::New());
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    lua_setglobal(L, "controller");
    HandleObjectInfo *record = MakeProp("crate.prop", {Value<int>("Weight", 2)}).GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(Run("crate = Load('crate.prop')"));
    ASSERT_EQ(record->GetObjectPointer(), nullptr) << "not loaded before the reader asks";

    enum Gives { eNothing, eController, eCrate };
    struct Case {
        const char *call;
        Gives gives;
        const char *message; // a part of the one console line, or null for none
    };
    const Case cases[] = {
        {"AsController(controller)", eController, nullptr},
        {"AsSet(crate)", eCrate, nullptr},
        {"AsController(crate)", eNothing, "ScriptObject is not of requested type."},
        {"AsSet(controller)", eNothing, nullptr},
        {"AsController(nil)", eNothing, nullptr},
        {"AsController({})", eNothing, "Parameter at index 1 is not a valid K7 object! (no script object)"},
        {"AsController({}, true)", eNothing, nullptr},
    };
    for (const Case &c : cases) {
        mLog.Clear();
        ASSERT_TRUE(Run(std::string("got = ") + c.call)) << c.call;
        lua_getglobal(L, "got");
        void *got = lua_touserdata(L, -1);
        lua_pop(L, 1);
        void *expected = c.gives == eController ? static_cast<void *>(controller.get())
                         : c.gives == eCrate    ? record->GetObjectPointer()
                                                : nullptr;
        if (c.gives == eCrate) {
            EXPECT_NE(expected, nullptr) << "the record's set, loaded by the reader";
        }
        EXPECT_EQ(got, expected) << c.call;
        const std::vector<data_script_test::Line> lines = Lines();
        if (c.message == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.call << ": " << Texts();
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.call << ": " << Texts();
            EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << c.call << ": " << lines[0].text;
        }
    }
}

} // namespace
