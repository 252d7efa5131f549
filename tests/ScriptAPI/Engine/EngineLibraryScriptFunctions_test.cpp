// The engine family's script functions in a script state over a headless room: vector and
// quaternion math (glm is the oracle), script threads driven frame by frame, the clocks and the
// runtime's random numbers (a ten-line reference generator is the oracle), the script utilities,
// the registry and install values in a temporary registry, the game's identity and reset bits,
// and the developer, SQL and symbol functions. Each case is a snippet run as a script thread, the
// values it returns and the console lines at level 0 it writes.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Scene/Selectable.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/Platform/TestLocales.h"
#include "tests/Scene/CameraTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

// The runtime's generator as its documentation gives it.
struct ReferenceRandom {
    // Seed 1 is what the C runtime starts from when no seed was set. The unsigned type makes the
    // multiplication wrap at 32 bits, which the sequence depends on.
    uint32_t state = 1;
    int Next() {
        // From state 1 this gives 214013 + 2531011 = 2745024. Shifted right by 16 bits that is 41,
        // the first number drawn.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// One script value in a form that can be compared and printed. The kind says which of the other
// fields count; NaN has a kind of its own because it is not equal to itself and would fail a
// comparison by value.
struct Result {
    enum Kind { eNil, eBool, eNumber, eString, eVector, eQuat, eNaN };
    Kind kind = eNil;
    double number = 0.0;
    std::string text;
    glm::vec4 v{0.0f};
};
Result Nil() { return {}; }
// The truth value goes into number as 1 or 0, where the default branch of Same compares it.
Result Bool(bool b) { return {Result::eBool, b ? 1.0 : 0.0, "", glm::vec4(0.0f)}; }
Result Num(double n) { return {Result::eNumber, n, "", glm::vec4(0.0f)}; }
Result NaN() { return {Result::eNaN, 0.0, "", glm::vec4(0.0f)}; }
Result Str(const std::string &s) { return {Result::eString, 0.0, s, glm::vec4(0.0f)}; }
// The fourth component is 0, the same value Read leaves for a table without w, so comparing four
// components is right for vectors as well.
Result Vec(const glm::vec3 &v) { return {Result::eVector, 0.0, "", glm::vec4(v, 0.0f)}; }
Result Vec(float x, float y, float z) { return Vec(glm::vec3(x, y, z)); }
// Stored in x, y, z, w order to match the field order in Read, whatever order glm keeps
// internally.
Result Quat(const glm::quat &q) { return {Result::eQuat, 0.0, "", glm::vec4(q.x, q.y, q.z, q.w)}; }

// One console line. The helpers below fill in the channel: script errors, script output, or none
// for lines the engine writes without a channel.
struct Line {
    std::string channel;
    std::string text;
};
Line Err(const std::string &text) { return {"ScriptError", text}; }
Line Out(const std::string &text) { return {"ScriptOutput", text}; }
Line Plain(const std::string &text) { return {"", text}; }

// One table row: a snippet, the values it must return in order, and exactly the level-0 lines it
// must write. An empty list of lines therefore demands silence.
struct Case {
    const char *name;
    std::string snippet;
    std::vector<Result> results;
    std::vector<Line> lines;
};

// Fixture with the full function library in a script state, a small open room and a temporary
// registry. Most tests hand rows to CheckAll; those about threads and frames drive
// ScriptManager::Update themselves and read globals.
class EngineLibraryScripts : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        // The library is installed before Initialize and taken out after Shutdown in TearDown, so
        // the lists are in place for the whole life of the script state.
        InstallScriptFunctionLibrary();
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        // Both agents are in the room, but just "box" is given selection bounds below. "plain"
        // serves as the agent without them in the ray test.
        WriteRoom({{"cam", Vector3(0, 0, -5)}}, {}, {"box", "plain"});
        ASSERT_NE(Open("room.scene"), nullptr);
        Agent *box = FindAgent("box");
        ASSERT_NE(box, nullptr);
        Selectable *selectable = box->mpNode->GetObjData<Selectable>(Symbol(), true);
        ASSERT_NE(selectable, nullptr);
        // A cube from -1 to 1 on each axis. The fractions expected in the ray test are worked out
        // from these faces.
        selectable->mBoundingBox.mMin = Vector3(-1, -1, -1);
        selectable->mBoundingBox.mMax = Vector3(1, 1, 1);
        // Both registry roots are pointed into the temporary tree, so the scripts read and write
        // files there and not the values of the machine running the test.
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, mRegistry.Disk("user"));
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mRegistry.Disk("install.reg"));
        // The lines written while the room was set up are dropped; tests that call Written without
        // clearing first count from here.
        mLog.Clear();
    }
    // Undoes what lives outside the fixture: registry locations, time scale and shutdown callback.
    // The function lists are removed after the script state is shut down, and empty places in a
    // family's table are skipped.
    void TearDown() override {
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, "");
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        FrameTimer::Get().SetTimeScale(1.0f);
        GameEngine::RegisterShutdownCallback(String());
        ScriptManager::Shutdown();
        for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
            for (const ScriptFunctionList *list : family.mLists)
                if (list != nullptr)
                    ScriptManager::RemoveFunctionList(list);
        CameraFixture::TearDown();
    }

    lua_State *State() { return ScriptManager::GetState(); }
    // Gives the error text, or an empty text when the chunk ran through, which is why callers
    // compare the answer with "". Messages from such chunks begin with "test:" and the line.
    std::string Run(const std::string &code) { return script_test::RunChunk(State(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(State(), name); }

    // Runs the snippet on a thread of its own, so functions that need a current thread work. The
    // first line of a snippet is reported as "lib:3", which the expected messages have to follow.
    std::vector<Result> RunInThread(const std::string &snippet) {
        return script_test::RunInThread<Result>(State(), snippet, "=lib", Read);
    }
    // Decides by the value's real type and not by what Lua could convert it to, so the text "12"
    // stays a text and does not pass for the number 12. Types without a case, such as functions,
    // read as nil.
    static Result Read(lua_State *L, int index) {
        switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            return Bool(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER: {
            const double n = lua_tonumber(L, index);
            return std::isnan(n) ? NaN() : Num(n);
        }
        case LUA_TSTRING:
            return Str(lua_tostring(L, index));
        case LUA_TTABLE: {
            float v[4] = {0, 0, 0, 0};
            const char *fields[4] = {"x", "y", "z", "w"};
            // A table counts as a quaternion when its w is a number, otherwise as a vector.
            bool hasW = false;
            for (int i = 0; i < 4; ++i) {
                lua_getfield(L, index, fields[i]);
                if (i == 3)
                    hasW = lua_isnumber(L, -1) != 0;
                // A missing field reads as 0, so {x = 7, y = 8} becomes (7, 8, 0). An empty table
                // is therefore the same as the zero vector here.
                v[i] = static_cast<float>(lua_tonumber(L, -1));
                // Each field is popped before the next is fetched, so the stack is back at its old
                // height after the loop and the caller's other results keep their places.
                lua_pop(L, 1);
            }
            Result r{hasW ? Result::eQuat : Result::eVector, 0.0, "", glm::vec4(v[0], v[1], v[2], v[3])};
            return r;
        }
        default:
            return Nil();
        }
    }
    // Used for failure messages only. Vectors and quaternions share the last form, with all four
    // components.
    static std::string Describe(const Result &r) {
        switch (r.kind) {
        case Result::eNil: return "nil";
        case Result::eBool: return r.number != 0.0 ? "true" : "false";
        case Result::eNumber: return std::to_string(r.number);
        case Result::eNaN: return "NaN";
        case Result::eString: return "\"" + r.text + "\"";
        default:
            return "(" + std::to_string(r.v.x) + ", " + std::to_string(r.v.y) + ", " + std::to_string(r.v.z) + ", " +
                   std::to_string(r.v.w) + ")";
        }
    }
    // The second argument is the expected value, since the tolerance for numbers is taken from it.
    // The kinds must agree first, so false does not equal 0 and nil does not equal an empty text.
    static bool Same(const Result &a, const Result &b) {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        // The tolerance is 0.00001 for values up to 1 and grows with larger ones: for 32769 it is
        // about 0.33, still too small to confuse neighbouring whole numbers.
        case Result::eNumber: return std::fabs(a.number - b.number) <= 1e-5 * std::max(1.0, std::fabs(b.number));
        case Result::eString: return a.text == b.text;
        case Result::eVector:
        // An absolute tolerance for each component. The quaternions q and -q turn alike but are
        // different here, so a sign that flips fails a row.
        case Result::eQuat: return glm::all(glm::lessThanEqual(glm::abs(a.v - b.v), glm::vec4(1e-5f)));
        default: return a.number == b.number;
        }
    }
    // Keeps the lines of level 0 in the order written. Lines at other levels, such as the one
    // GarbageCollect is searched for, may not show up here.
    std::vector<Line> Written() {
        std::vector<Line> written;
        for (const auto &line : mLog.Get())
            if (line.level == 0)
                written.push_back({line.channel, line.text});
        return written;
    }
    // Runs one row: clears the log, runs the snippet, then compares values and lines. A wrong
    // count ends this row before anything is indexed, but CheckAll still goes on to the next one.
    void Check(const Case &c) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        const std::vector<Result> results = RunInThread(c.snippet);
        ASSERT_EQ(results.size(), c.results.size());
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_TRUE(Same(results[i], c.results[i]))
                << "result " << i + 1 << ": " << Describe(results[i]) << " against " << Describe(c.results[i]);
        const std::vector<Line> written = Written();
        // The first line written is shown on a mismatch, since an unexpected error text usually
        // tells why the count is off.
        ASSERT_EQ(written.size(), c.lines.size()) << (written.empty() ? std::string() : written.front().text);
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].channel, c.lines[i].channel) << written[i].text;
            EXPECT_EQ(written[i].text, c.lines[i].text);
        }
    }
    // The rows share one script state and one registry, so what a row stores is still there for
    // the rows after it. Their order can matter.
    void CheckAll(const std::vector<Case> &cases) {
        for (const Case &c : cases)
            Check(c);
    }

    // Holds the registry files and the small programs the Execute test starts.
    platform_test::TempTree mRegistry;
};

// Takes x, y, z, w as the script tables have them. The glm constructor wants w first, and mixing
// up the two orders would still compile.
glm::quat Q(float x, float y, float z, float w) { return glm::quat(w, x, y, z); }

// Checks vector math against glm or values worked out by hand. Angles between directions are in
// radians, while MathGetEulars answers in degrees: straight up is a pitch of -90.
TEST_F(EngineLibraryScripts, VectorsFollowGlm) {
    // These components are exact in binary, so the numbers Lua reads from the texts below are the
    // very values glm works with.
    const glm::vec3 a(1.5f, -2.0f, 0.25f), b(-0.5f, 3.0f, 2.0f);
    const std::string A = "{x = 1.5, y = -2, z = 0.25}", B = "{x = -0.5, y = 3, z = 2}";
    // Some rows by hand: (3, 0, 4) has length 5, so normalizing to 10 doubles it to (6, 0, 8).
    // VectorClamp uses a minimum with exactly three arguments; with a fourth, the length 5 stays.
    // Projecting onto the zero vector, or measuring to a line whose ends coincide, divides zero by
    // zero and gives NaN. A ray parallel to its plane answers with the zero vector, which
    // MathDoRayAndPlaneIntersect tells apart from a hit at the origin.
    CheckAll({
        {"Vector without arguments", "return Vector()", {Vec(0, 0, 0)}, {}},
        {"Vector of two numbers", "return Vector(1, 2)", {Vec(1, 2, 0)}, {}},
        {"Vector of a text", "return Vector('1,2,3')", {Vec(1, 2, 3)}, {}},
        {"Vector of three numbers", "return Vector(4, 5, 6)", {Vec(4, 5, 6)}, {}},
        {"Vector of four hands them back", "return Vector(1, 2, 3, 4)", {Num(1), Num(2), Num(3), Num(4)}, {}},
        {"VectorAdd", "return VectorAdd(" + A + ", " + B + ")", {Vec(a + b)}, {}},
        {"VectorSubtract", "return VectorSubtract(" + A + ", " + B + ")", {Vec(a - b)}, {}},
        {"VectorScale", "return VectorScale(" + A + ", -3)", {Vec(a * -3.0f)}, {}},
        {"VectorNegate", "return VectorNegate(" + A + ")", {Vec(-a)}, {}},
        {"VectorCross", "return VectorCross(" + A + ", " + B + ")", {Vec(glm::cross(a, b))}, {}},
        {"VectorDot", "return VectorDot(" + A + ", " + B + ")", {Num(glm::dot(a, b))}, {}},
        {"VectorLength", "return VectorLength(" + A + "), VectorLengthSq(" + A + ")",
         {Num(glm::length(a)), Num(glm::dot(a, a))}, {}},
        {"VectorDistance", "return VectorDistance(" + A + ", " + B + "), VectorDistanceSq(" + A + ", " + B + ")",
         {Num(glm::distance(a, b)), Num(glm::dot(a - b, a - b))}, {}},
        {"VectorCompare", "return VectorCompare(" + A + ", " + A + "), VectorCompare(" + A + ", " + B + ")",
         {Bool(true), Bool(false)}, {}},
        {"VectorNormalize to ten", "return VectorNormalize({x = 3, y = 0, z = 4}, 10)", {Vec(6, 0, 8)}, {}},
        {"VectorNormalize to one", "return VectorNormalize(" + B + ")", {Vec(glm::normalize(b))}, {}},
        {"VectorNormalize of zero", "return VectorNormalize({x = 0, y = 0, z = 0})", {Vec(0, 0, 0)}, {}},
        {"VectorSetLength", "return VectorSetLength(" + A + ", 2)", {Vec(glm::normalize(a) * 2.0f)}, {}},
        {"VectorClamp to the max", "return VectorClamp({x = 0, y = 0, z = 5}, 2)", {Vec(0, 0, 2)}, {}},
        {"VectorClamp up to the min", "return VectorClamp({x = 0, y = 0, z = 5}, 10, 8)", {Vec(0, 0, 8)}, {}},
        {"VectorClamp takes the min only from three arguments",
         "return VectorClamp({x = 0, y = 0, z = 5}, 10, 8, 0)", {Vec(0, 0, 5)}, {}},
        {"VectorProject", "return VectorProject(" + A + ", " + B + ")", {Vec(b * (glm::dot(b, a) / glm::dot(b, b)))}, {}},
        {"VectorProject onto zero is NaN", "local p = VectorProject(" + A + ", {x = 0, y = 0, z = 0}) return p.x",
         {NaN()}, {}},
        {"VectorIsFinite", "return VectorIsFinite({x = 1/0, y = 0, z = 0}), VectorIsFinite({x = 0/0, y = 0, z = 0})",
         {Bool(true), Bool(false)}, {}},
        {"yaw delta", "return VectorGetYawDelta({x = 0, y = 0, z = 1}, {x = 1, y = 0, z = 0})",
         {Num(glm::half_pi<float>())}, {}},
        {"pitch delta", "return VectorGetPitchDelta({x = 0, y = 0, z = 1}, {x = 0, y = 1, z = 0})",
         {Num(-glm::half_pi<float>())}, {}},
        {"roll delta", "return VectorGetRollDelta({x = 1, y = 0, z = 0}, {x = 0, y = 1, z = 0})",
         {Num(glm::half_pi<float>())}, {}},
        {"MathPointLineDistance", "return MathPointLineDistance({x = 0, y = 3, z = 0}, {x = -1, y = 0, z = 0}, {x = 5, y = 0, z = 0})",
         {Num(3)}, {}},
        {"MathPointLineDistance with a = b is NaN", "return MathPointLineDistance(" + A + ", " + B + ", " + B + ")",
         {NaN()}, {}},
        {"MathRayPlaneIntersect", "return MathRayPlaneIntersect({x = 0, y = 5, z = 0}, {x = 0, y = -1, z = 0}, {x = 0, y = 1, z = 0}, {x = 0, y = 1, z = 0})",
         {Vec(0, 1, 0)}, {}},
        {"MathRayPlaneIntersect parallel", "return MathRayPlaneIntersect(" + A + ", {x = 1, y = 0, z = 0}, " + B + ", {x = 0, y = 1, z = 0}), "
         "MathDoRayAndPlaneIntersect(" + A + ", {x = 1, y = 0, z = 0}, " + B + ", {x = 0, y = 1, z = 0})",
         {Vec(0, 0, 0), Bool(false)}, {}},
        {"MathGetEulars straight up", "return MathGetEulars({x = 0, y = 1, z = 0})", {Vec(-90, 0, 0)}, {}},
        {"MathGetEulars to the right", "return MathGetEulars({x = 1, y = 0, z = 0})", {Vec(0, 90, 0)}, {}},
    });
}

// Quaternion takes its angle and QuaternionGetEuler gives its angles in radians, while
// MathRotateAroundAxis takes degrees. The rows rely on that difference.
TEST_F(EngineLibraryScripts, QuaternionsFollowGlm) {
    // The squares of both lists add up to 0.9, so neither is a unit quaternion before it is
    // normalized. Afterwards the dot product of q and r is 0.5.
    const glm::quat q = glm::normalize(Q(0.1f, 0.7f, -0.2f, 0.6f));
    const glm::quat r = glm::normalize(Q(-0.4f, 0.1f, 0.3f, 0.8f));
    // Writes a quaternion as a Lua table. std::to_string gives six digits after the point, so the
    // script receives slightly rounded components.
    auto text = [](const glm::quat &x) {
        return "{x = " + std::to_string(x.x) + ", y = " + std::to_string(x.y) + ", z = " + std::to_string(x.z) +
               ", w = " + std::to_string(x.w) + "}";
    };
    // The values as Lua reads the six-digit texts.
    const glm::quat qs = Q(std::stof(std::to_string(q.x)), std::stof(std::to_string(q.y)), std::stof(std::to_string(q.z)),
                           std::stof(std::to_string(q.w)));
    // The expected values are computed from the rounded components and not from q and r, so the
    // rounding of the texts is not charged to the functions under test.
    const glm::quat rs = Q(std::stof(std::to_string(r.x)), std::stof(std::to_string(r.y)), std::stof(std::to_string(r.z)),
                           std::stof(std::to_string(r.w)));
    // The script passes the axis as (1, 2, 2), whose length is 3, and the expected turn uses the
    // unit axis. The function therefore has to normalize the axis itself.
    const glm::vec3 axis = glm::normalize(glm::vec3(1, 2, 2));
    // For the short way r is passed negated, which makes the dot product -0.5. Slerp has to flip
    // one side to reach the same result as the unnegated pair. A call with three arguments matches
    // no form of Quaternion, and its arguments come back as results.
    CheckAll({
        {"Quaternion()", "return Quaternion()", {Quat(Q(0, 0, 0, 1))}, {}},
        {"Quaternion of the forward direction", "return Quaternion({x = 0, y = 0, z = 1})", {Quat(Q(0, 0, 0, 1))}, {}},
        {"Quaternion of zero", "return Quaternion({x = 0, y = 0, z = 0})", {Quat(Q(0, 0, 0, 1))}, {}},
        {"Quaternion of a direction turns forward onto it",
         "return QuaternionGetForward(Quaternion({x = 1, y = 0, z = 0}))", {Vec(1, 0, 0)}, {}},
        {"Quaternion about an axis", "return Quaternion({x = 1, y = 2, z = 2}, 0.8)", {Quat(glm::angleAxis(0.8f, axis))}, {}},
        {"QuaternionGetForward of the identity", "return QuaternionGetForward(Quaternion())", {Vec(0, 0, 1)}, {}},
        {"QuaternionGetForward", "return QuaternionGetForward(" + text(q) + ")", {Vec(glm::rotate(qs, glm::vec3(0, 0, 1)))}, {}},
        {"QuaternionComposite", "return QuaternionComposite(" + text(q) + ", " + text(r) + ")", {Quat(qs * rs)}, {}},
        {"QuaternionSlerp", "return QuaternionSlerp(" + text(q) + ", " + text(r) + ", 0.3)", {Quat(glm::slerp(qs, rs, 0.3f))}, {}},
        {"QuaternionSlerp the short way", "return QuaternionSlerp(" + text(q) + ", " + text(-r) + ", 0.6)",
         {Quat(glm::slerp(qs, rs, 0.6f))}, {}},
        {"QuaternionSlerp of equal ones", "return QuaternionSlerp(" + text(q) + ", " + text(q) + ", 0.25)", {Quat(qs)}, {}},
        {"QuaternionGetEuler about Y", "return QuaternionGetEuler(Quaternion({x = 0, y = 1, z = 0}, 0.5))",
         {Vec(0, 0.5f, 0)}, {}},
        {"MathRotateAroundAxis", "return MathRotateAroundAxis({x = 1, y = 0, z = 0}, {x = 0, y = 1, z = 0}, 90)",
         {Vec(glm::rotate(glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)), glm::vec3(1, 0, 0)))}, {}},
        {"Quaternion with three arguments hands them back", "return Quaternion(1, 2, 3)", {Num(1), Num(2), Num(3)}, {}},
    });
}

TEST_F(EngineLibraryScripts, InPlaceFunctionsWriteTheirTableAndRefuseAnythingElse) {
    // The results are written into the caller's own table, which is why the rows return v
    // afterwards. select('#', ...) tells no result from one nil: VectorAddInPlace gives none,
    // VectorSetLengthInPlace gives one. A text would do for a function that only reads a vector,
    // but here there is no table to write to, so it is refused with one line and no Lua error.
    CheckAll({
        {"VectorAddInPlace changes its table",
         "local v = {x = 1, y = 2, z = 3} local n = select('#', VectorAddInPlace(v, {x = 1, y = 1, z = 1})) return v, n",
         {Vec(2, 3, 4), Num(0)}, {}},
        {"VectorNormalizeInPlace", "local v = {x = 0, y = 3, z = 4} VectorNormalizeInPlace(v) return v",
         {Vec(0, 0.6f, 0.8f)}, {}},
        {"VectorSetLengthInPlace gives one nil", "local v = {x = 0, y = 3, z = 4} return VectorSetLengthInPlace(v, 10), v",
         {Nil(), Vec(0, 6, 8)}, {}},
        {"VectorClampInPlace", "local v = {x = 0, y = 0, z = 5} VectorClampInPlace(v, 2) return v", {Vec(0, 0, 2)}, {}},
        {"VectorSet", "local v = {} VectorSet(v, 7, 8) return v", {Vec(7, 8, 0)}, {}},
        {"a text is refused with the converter's message",
         "local n = select('#', VectorAddInPlace('1,2,3', {x = 1, y = 1, z = 1})) return n", {Num(0)},
         {Err("lib:3 Vector3 parameter is not a string or lua table!")}},
        {"a number is refused too", "VectorNegateInPlace(5) return 1", {Num(1)},
         {Err("lib:3 Vector3 parameter is not a string or lua table!")}},
    });
}

// The second vector is the whole way to go, not a direction of length one, and the answer is the
// fraction of it covered.
TEST_F(EngineLibraryScripts, MathRayAgentIntersectTestsTheSegmentAgainstTheSelectionBox) {
    // Crossing goes from x = -5 by 10 and meets the face at -1 after 4, so 0.4. The diagonal needs
    // 2 of 6, so 1/3. A segment that starts inside gives 0, and one that stops inside gives 1 even
    // though it passed the face at 0.8. A miss and an agent without bounds both give nil.
    CheckAll({
        {"from inside", "return MathRayAgentIntersect({x = 0, y = 0, z = 0}, {x = 5, y = 0, z = 0}, 'box')", {Num(0)}, {}},
        {"ending inside", "return MathRayAgentIntersect({x = -5, y = 0, z = 0}, {x = 5, y = 0, z = 0}, 'box')", {Num(1)}, {}},
        {"passing beside", "return MathRayAgentIntersect({x = -5, y = 3, z = 0}, {x = 10, y = 0, z = 0}, 'box')", {Nil()}, {}},
        {"crossing", "return MathRayAgentIntersect({x = -5, y = 0, z = 0}, {x = 10, y = 0, z = 0}, 'box')", {Num(0.4)}, {}},
        {"crossing a corner region", "return MathRayAgentIntersect({x = -3, y = -3, z = 0}, {x = 6, y = 6, z = 0}, 'box')",
         {Num(1.0 / 3.0)}, {}},
        {"an agent without a selection box", "return MathRayAgentIntersect({x = 0, y = 0, z = 0}, {x = 1, y = 0, z = 0}, 'plain')",
         {Nil()}, {}},
    });
}

TEST_F(EngineLibraryScripts, SleepResumesOnceASecondOfFrameTimeIsGathered) {
    // t is a global, so the thread object can still be asked for its type after the thread has
    // ended.
    ASSERT_EQ(Run("done = false t = ThreadStart(function() Sleep(1) done = true end)"), "");
    // Two frames of 0.4 gather 0.8 seconds, short of the one asked for. The third brings 1.2 and
    // resumes the thread.
    for (int frame = 0; frame < 2; ++frame) {
        ScriptManager::Update(0.4f);
        EXPECT_EQ(Global("done"), "false") << frame;
    }
    ScriptManager::Update(0.4f);
    EXPECT_EQ(Global("done"), "true");
    EXPECT_EQ(Run("r = TypeName(t)"), "");
    // The object outlives its thread and reports the new state, so a script may keep and test a
    // thread that has finished.
    EXPECT_EQ(Global("r"), "DeadThread");
}

TEST_F(EngineLibraryScripts, AWakeDuringATimedSleepEndsTheTimingToo) {
    // ThreadSleep on the current thread only marks it; the thread runs on until Yield. This second
    // sleep has no time limit, so anything left over from Sleep(10) could wrongly end it.
    ASSERT_EQ(Run("step = 0 t = ThreadStart(function() Sleep(10) step = 1 ThreadSleep(GetCurrentThread()) Yield() step = 2 end)"), "");
    ASSERT_EQ(Run("ThreadWake(t)"), "");
    // The wake cuts the ten seconds short and runs the thread at once, up to its next wait,
    // without an update.
    EXPECT_EQ(Global("step"), "1");
    // The untimed sleep lasts until a wake, however many frames pass.
    for (int frame = 0; frame < 3; ++frame)
        ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("step"), "1");
    ASSERT_EQ(Run("ThreadWake(t)"), "");
    EXPECT_EQ(Global("step"), "2");
}

TEST_F(EngineLibraryScripts, ThreadsSleepWakeAndDie) {
    // Sleeps are counted: after two of them the first wake leaves the thread asleep, and the
    // second brings it back to zero and resumes it inside the call.
    ASSERT_EQ(Run("woke = false t = ThreadStart(function() Yield() woke = true end)\n"
                  "ThreadSleep(t) ThreadSleep(t) ThreadWake(t) a = ThreadIsSleeping(t) ThreadWake(t) b = woke"),
              "");
    EXPECT_EQ(Global("a"), "true") << "two sleeps need two wakes";
    EXPECT_EQ(Global("b"), "true") << "the second wake resumes it at once";
    // The function has no wait in it, so the thread has run to its end before ThreadStart returns.
    ASSERT_EQ(Run("d = ThreadStart(function() x = 1 end) c = ThreadIsRunning(d) e = TypeName(d)"), "");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("e"), "DeadThread");
    // ThreadIsRunning looks through its arguments for a running thread, but a nil in first place
    // settles the answer as false even though s is running.
    ASSERT_EQ(Run("s = ThreadStart(function() Yield() Yield() end) f = ThreadIsRunning(nil, s) g = ThreadIsRunning(d, s)"), "");
    EXPECT_EQ(Global("f"), "false") << "nil as argument 1";
    EXPECT_EQ(Global("g"), "true") << "any running argument";
    // Killing the current thread lets it run to its next yield only.
    ASSERT_EQ(Run("k1 = nil k2 = nil k = ThreadStart(function() ThreadKill(GetCurrentThread()) k1 = 1 Yield() k2 = 1 end)"), "");
    EXPECT_EQ(Global("k1"), "1");
    ScriptManager::Update(0.1f);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("k2"), "nil");
    ASSERT_EQ(Run("ThreadKill(k, true)"), "") << "a dead thread killed again";
}

TEST_F(EngineLibraryScripts, ThreadCountsAndMessages) {
    // The count before is subtracted because the state may hold other threads already; the
    // difference is what the sleeping one adds.
    ASSERT_EQ(Run("base = GetNumExecutingThreads()\n"
                  "p = ThreadStart(function() Yield() end) ThreadSleep(p)\n"
                  "n = GetNumExecutingThreads() - base"),
              "");
    EXPECT_EQ(Global("n"), "1") << "a sleeper counts";
    mLog.Clear();
    // Three wrong arguments: no function, a plain table, and an engine object that is not a
    // thread. Each writes one line and the chunk runs on, so Run still answers with an empty text.
    ASSERT_EQ(Run("ThreadStart(5) ThreadKill(Vector(1,2,3)) ThreadKill(AgentFind('box'))"), "");
    const std::vector<Line> lines = Written();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Parameter is not a function!");
    EXPECT_EQ(lines[0].channel, "ScriptError");
    EXPECT_EQ(lines[1].text, "test:1: Parameter at index 1 is not a valid K7 object! (no script object)")
        << "a plain table is no engine object";
    EXPECT_EQ(lines[2].text, "Parameter is not a thread!");
    EXPECT_EQ(lines[2].channel, "ScriptError");
}

// The thread functions that take no arguments leave the stack alone: arguments given anyway come
// back ahead of the result, as the library's conventions have it.
TEST_F(EngineLibraryScripts, ThreadFunctionsWithoutArgumentsHandBackWhatTheyAreGiven) {
    // The handed-back arguments come first, so a result has to be picked by position:
    // GetNumExecutingThreads('x', 2) gives 'x', 2 and then the count. ThreadSleepAll marks the
    // calling thread as well, yet it runs on, because it does not yield before ThreadWakeAll takes
    // the mark away.
    CheckAll({
        {"GetNumExecutingThreads", "local n = GetNumExecutingThreads() local a, b, m = GetNumExecutingThreads('x', 2) return a, b, m == n",
         {Str("x"), Num(2), Bool(true)}, {}},
        {"GetCurrentThread", "local a, t = GetCurrentThread(7) return a, t == GetCurrentThread(), TypeName(t)",
         {Num(7), Bool(true), Str("ExecutingThread")}, {}},
        {"ThreadSleepAll and ThreadWakeAll",
         "local a = {ThreadSleepAll('s', 1)} local asleep = TypeName(GetCurrentThread()) local b = {ThreadWakeAll('w')}\n"
         "return #a, a[1], a[2], asleep, #b, b[1], TypeName(GetCurrentThread())",
         {Num(2), Str("s"), Num(1), Str("SleepingThread"), Num(1), Str("w"), Str("ExecutingThread")}, {}},
        {"without arguments only the result", "return select('#', GetNumExecutingThreads()), select('#', GetCurrentThread()), "
                                              "select('#', ThreadSleepAll()), select('#', ThreadWakeAll())",
         {Num(1), Num(1), Num(0), Num(0)}, {}},
    });
}

TEST_F(EngineLibraryScripts, AThreadNotAllowedToSleepWarnsAndStillWaits) {
    // ThreadAllowSleep without a second argument takes the permission away. The first wait comes
    // at once, so its warning is already in the log when Run returns.
    ASSERT_EQ(Run("w = 0 t = ThreadStart(function() ThreadAllowSleep(GetCurrentThread()) Yield() w = 1 Sleep(0) w = 2 end)"),
              "");
    std::vector<Line> lines = Written();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "test:1This thread is not allowed to sleep!");
    EXPECT_EQ(Global("w"), "0") << "the yield still happened";
    // Cleared so that the next count belongs to Sleep(0) alone. That call warns once and still
    // costs one frame: w reaches 2 at the following update.
    mLog.Clear();
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("w"), "1") << "the sleep still happened";
    EXPECT_EQ(Written().size(), 1u);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("w"), "2");
}

TEST_F(EngineLibraryScripts, TimeScaleIsClampedAndANaNStopsTime) {
    struct Row {
        const char *call;
        float stored;
    };
    // Scales are held between 0 and 10. NaN compares false with both limits, so it needs care of
    // its own and must end up as 0, not stored as it is.
    for (const Row &row : {Row{"SetTimeScale(25)", 10.0f}, Row{"SetTimeScale(-1)", 0.0f}, Row{"SetTimeScale(0/0)", 0.0f},
                           Row{"SetTimeScale(2.5)", 2.5f}}) {
        ASSERT_EQ(Run(row.call), "");
        EXPECT_EQ(FrameTimer::Get().GetTimeScale(), row.stored) << row.call;
    }
    // The last row left the scale at 2.5, so it is put to 0 again before the clock is moved.
    ASSERT_EQ(Run("SetTimeScale(-1)"), "");
    // Static, so the lambda can read it without a capture and still be passed as a plain function.
    static uint32_t sNow = 1000;
    FrameTimer::Get().SetClock([]() { return sNow; });
    // The clock does move on by 50; a frame time of 0 must therefore come from the scale and not
    // from a clock standing still.
    sNow += 50;
    FrameTimer::Get().Update();
    EXPECT_EQ(FrameTimer::Get().GetFrameTime(), 0.0f);
    // Takes the injected clock out again, since the timer is shared with the tests that follow.
    FrameTimer::Get().SetClock(nullptr);
    CheckAll({{"the frame numbers agree", "return GetFrameNumber() == EngineGetFrameNumber()", {Bool(true)}, {}}});
}

TEST_F(EngineLibraryScripts, RandomNumbersAreTheRuntimesGenerator) {
    // Tests the script's numbers against the reference generator, draw by draw. Both sides must
    // take the same count of draws after seeding, or the rows drift apart.
    ReferenceRandom reference;
    std::vector<Result> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back(Num(reference.Next()));
    // The first draws of seed 1 as the runtime documents them.
    EXPECT_EQ(draws[0].number, 41);
    EXPECT_EQ(draws[1].number, 18467);
    EXPECT_EQ(draws[4].number, 19169);
    // RandomFloat over 0 to 32767 scales a draw by its own largest value, so rounding to the
    // nearest whole number gives the raw draw back, for example 41.
    const std::string five = "local function d() return math.floor(RandomFloat(0, 32767) + 0.5) end return d(), d(), d(), d(), d()";
    Check({"seed 1 draws", "RandomSeed(1) " + five, draws, {}});

    ReferenceRandom seven{7};
    std::vector<Result> ints;
    for (int i = 0; i < 6; ++i) {
        // A draw runs from 0 to 32767, so r can be exactly 1. It is narrowed to float here because
        // the rounding decides which whole number comes out.
        const float r = static_cast<float>(seven.Next() / 32767.0);
        // The ends are given in reverse order as (5, 1), so the range starts at 1. With seed 7 the
        // first draw is 61, r is about 0.0019 and the value is 1.
        const int v = static_cast<int>(1.0f + (5.0f + 1.0f - 1.0f) * r);
        // With r = 1 the formula gives 6, one past the range, and this cuts it to 5.
        ints.push_back(Num(std::min(5, v)));
    }
    // The draws are collected in a loop first, so their order is fixed, and unpack then returns
    // them as six results.
    const std::string six = "local a = {} for i = 1, 6 do a[i] = RandomInt(5, 1) end return unpack(a)";
    Check({"RandomInt(5, 1) after seed 7", "RandomSeed(7) " + six, ints, {}});
    // The same seed a second time must give the same six numbers, whatever was drawn in between.
    Check({"seed 7 again repeats", "RandomSeed(7) " + six, ints, {}});
    // These rows do not depend on a seed: equal ends leave one possible value, and reversed ends
    // must still keep to 1 through 5 in whole numbers.
    CheckAll({
        {"RandomInt(3, 3)", "for i = 1, 50 do if RandomInt(3, 3) ~= 3 then return false end end return true", {Bool(true)}, {}},
        {"RandomFloat(2, 2)", "return RandomFloat(2, 2)", {Num(2)}, {}},
        {"RandomInt within its ends",
         "for i = 1, 500 do local v = RandomInt(5, 1) if v < 1 or v > 5 or v ~= math.floor(v) then return false end end return true",
         {Bool(true)}, {}},
    });
}

TEST_F(EngineLibraryScripts, EngineFactsClocksAndServices) {
    // PerfElapsed adds its result behind the argument it was given. The time itself differs from
    // run to run, so just its type and sign are checked.
    CheckAll({
        {"platform", "return IsEnginePC(), IsEngineWii(), IsEngineMac(), IsEngineAndroid()",
         {Bool(true), Bool(false), Bool(false), Bool(false)}, {}},
        {"project name", "return GetProjectName()", {Str("")}, {}},
        {"PerfElapsed keeps its arguments", "local a, s = PerfElapsed(42) return a, type(s), s >= 0", {Num(42), Str("number"), Bool(true)}, {}},
        {"PerfReset keeps its arguments", "return PerfReset('x')", {Str("x")}, {}},
        {"regions are not available", "return RegionGetGeo(), RegionGetLocale()", {Num(-1), Num(-1)}, {}},
    });
    mLog.Clear();
    ASSERT_EQ(Run("GarbageCollect()"), "");
    bool collected = false;
    // Searches lines of any level, because this message need not be written at level 0 where
    // Written would see it.
    for (const auto &line : mLog.Get())
        collected = collected || line.text == "Forcing full Lua garbage collection...";
    EXPECT_TRUE(collected);
    // The fraction is cut off and not rounded: 7.9 becomes project 7. The id is set back to 0
    // afterwards, as it is not part of the fixture.
    ASSERT_EQ(Run("ProjectSetID(7.9)"), "");
    EXPECT_EQ(GameEngine::GetProjectID(), 7);
    GameEngine::SetProjectID(0);
}

TEST_F(EngineLibraryScripts, ScriptUtilities) {
    // The line end in the middle must stay, while the two at the end are dropped together with the
    // empty line between them.
    mFs.mDirectory.Put("notes.txt", "first line\r\nlast\r\n\r\n");
    mFs.mDirectory.Put("empty.txt", "");
    lua_State *L = State();
    const Symbol symbol("Hero");
    // A symbol object is handed to the scripts as the global "sym"; lua_setglobal pops the pushed
    // value, so the stack is left as it was.
    ScriptManager::PushSymbol(L, &symbol);
    lua_setglobal(L, "sym");
    // DoString answers in texts, so 1 comes back as '1', and text that does not compile gives
    // 'FAILED' plus a line. The long sum has 32768 ones and one more, hence 32769. StringPath and
    // StringFilename split at the last backslash and take the slash for part of the name. An empty
    // file and a missing one give the same empty text, so a script cannot tell them apart here.
    CheckAll({
        {"DoString gives its values as texts", "return DoString('return 1,2')", {Str("1"), Str("2")}, {}},
        {"DoString of text that does not compile", "return DoString('return (')", {Str("FAILED")},
         {Out("Command \"return (\" failed to compile.")}},
        // A run-time error comes back as its message, one string; the engine's error() is no
        // run-time error: it writes its text on "ScriptError" and the text runs on.
        {"DoString of text that fails when it runs", "return DoString('local t = nil return t.x')",
         {Str("[string \"local t = nil return t.x\"]:1: attempt to index local 't' (a nil value)")}, {}},
        {"DoString of a failed assert and a call of nothing",
         "return DoString('assert(false, \\'no door\\')'), DoString('Nowhere()')",
         {Str("[string \"assert(false, 'no door')\"]:1: no door"),
          Str("[string \"Nowhere()\"]:1: attempt to call global 'Nowhere' (a nil value)")}, {}},
        {"DoString of error() runs on", "return DoString('error(\\'stop\\') return 5')", {Str("5")}, {Err("stop")}},
        {"DoString of 64 KB", "local t = 'return ' .. string.rep('1+', 32768) .. '1' return DoString(t)", {Str("32769")}, {}},
        {"TypeName", "return TypeName(sym), TypeName({}), TypeName(1), TypeName('a'), TypeName(nil), TypeName(print)",
         {Str("Symbol"), Str("table"), Str("number"), Str("string"), Str("nil"), Str("function")}, {}},
        {"TypeName of a thread", "return TypeName(GetCurrentThread())", {Str("ExecutingThread")}, {}},
        {"Print of BREAK", "Print('BREAK') return 1", {Num(1)}, {Err("USER BREAK"), Out("BREAK")}},
        {"Print as an error", "Print('bad', 0, true) return 1", {Num(1)}, {Err("bad")}},
        {"Print with four arguments", "Print('four', 3, true, 9) return 1", {Num(1)}, {Out("four")}},
        {"Print of a table writes nothing", "Print({}) return 1", {Num(1)}, {}},
        {"StringFilename and StringPath", "return StringFilename('a\\\\b/c'), StringPath('a\\\\b/c'), StringPath('name'), StringFilename('name')",
         {Str("b/c"), Str("a\\"), Str(""), Str("name")}, {}},
        {"symbols", "return SymbolStringCompare(sym, 'HERO'), SymbolCompare(sym, 'hero'), SymbolToString(sym)",
         {Bool(true), Bool(true), Str("")}, {}},
        {"GetTextFileContents drops the line ends", "return GetTextFileContents('notes.txt')", {Str("first line\r\nlast")}, {}},
        {"GetTextFileContents of nothing", "return GetTextFileContents('empty.txt'), GetTextFileContents('missing.txt')",
         {Str(""), Str("")}, {}},
        {"script name keeps its arguments", "ScriptManagerSetCurrentScriptName('boot.lua') return ScriptManagerGetCurrentScriptName(5)",
         {Num(5), Str("boot.lua")}, {}},
        {"IsScriptObject", "return IsScriptObject(sym), IsScriptObject({})", {Bool(true), Bool(false)}, {}},
        {"ValidateK7Object", "return ValidateK7Object(sym), ValidateK7Object(nil)", {Bool(true), Bool(false)}, {}},
    });
}

TEST_F(EngineLibraryScripts, ScriptEnumerationsAreDefinedOnce) {
    // The second call uses the same name with another value. It must be ignored as a whole: Angry
    // neither replaces the list nor is added to it.
    ASSERT_EQ(Run("ScriptEnumSetValues('MoodOfTheLibraryTest', 'Happy', 'Sad') ScriptEnumSetValues('MoodOfTheLibraryTest', 'Angry')"),
              "");
    // The type is registered under the script's name with "ScriptEnum:" in front, so it does not
    // meet an engine type of the same name.
    MetaClassDescription *description = MetaClassDescription::FindByHash(Symbol("ScriptEnum:MoodOfTheLibraryTest"));
    ASSERT_NE(description, nullptr);
    ASSERT_NE(description->mpFirstMember, nullptr);
    EXPECT_STREQ(description->mpFirstMember->mpName, "mCurValue");
    std::vector<std::string> values;
    // The values hang on the type's one member as a linked list and are expected in the order the
    // script gave them.
    for (MetaEnumDescription *e = description->mpFirstMember->mpEnumDescriptions; e != nullptr; e = e->mpNext)
        values.push_back(e->mpEnumName);
    EXPECT_EQ(values, (std::vector<std::string>{"Happy", "Sad"}));
}

TEST_F(EngineLibraryScripts, RegistryValuesConvertAndLongOnesAreRefused) {
    // RegistryGetValue picks the type from what is stored: '-3' comes back as a number, while
    // '12a' is no number as a whole and stays a text. A missing value and an empty text both read
    // as 0. A value of 255 characters is the longest that fits; a longer one writes a line and
    // leaves the earlier value in place. The global data functions reach the same values but hand
    // back texts, so 12 returns as '12'.
    CheckAll({
        {"values convert",
         "RegistrySetValue('Demo', 'a', 12) RegistrySetValue('Demo', 'b', '-3') RegistrySetValue('Demo', 'c', 1.5)\n"
         "RegistrySetValue('Demo', 'd', '12a') RegistrySetValue('Demo', 'e', true)\n"
         "return RegistryGetValue('Demo', 'a'), RegistryGetValue('Demo', 'b'), RegistryGetValue('Demo', 'c'),\n"
         "RegistryGetValue('Demo', 'd'), RegistryGetValue('Demo', 'e'), RegistryGetValue('Demo', 'missing')",
         {Num(12), Num(-3), Num(1.5), Str("12a"), Bool(true), Num(0)}, {}},
        {"a table stores the empty text", "RegistrySetValue('Demo', 'f', {}) return RegistryGetValue('Demo', 'f')", {Num(0)}, {}},
        {"RegistryKeyExists is always false", "return RegistryKeyExists('Demo')", {Bool(false)}, {}},
        {"300 characters are refused",
         "RegistrySetValue('Demo', 'long', 'kept') RegistrySetValue('Demo', 'long', string.rep('x', 300)) return RegistryGetValue('Demo', 'long')",
         {Str("kept")},
         {Err("RegistrySetValue: the value of \"long\" has 300 characters, more than the 255 a registry value holds; nothing is stored.")}},
        {"255 characters fit", "RegistrySetValue('Demo', 'fit', string.rep('y', 255)) return #RegistryGetValue('Demo', 'fit')",
         {Num(255)}, {}},
        {"global data keeps texts and numbers' texts",
         "local a = PlatformGlobalData_Set('Demo', 'g1', 'hello') local b = PlatformGlobalData_Set('Demo', 'g2', 12)\n"
         "return a, b, PlatformGlobalData_Get('Demo', 'g1'), PlatformGlobalData_Get('Demo', 'g2'), PlatformGlobalData_Get('Demo', 'none')",
         {Bool(true), Bool(true), Str("hello"), Str("12"), Str("")}, {}},
        {"global data of a table or a boolean is refused",
         "PlatformGlobalData_Set('Demo', 'g3', 'kept')\n"
         "return PlatformGlobalData_Set('Demo', 'g3', {}), PlatformGlobalData_Set('Demo', 'g3', true), PlatformGlobalData_Get('Demo', 'g3')",
         {Bool(false), Bool(false), Str("kept")}, {}},
        {"global data reads what RegistrySetValue wrote, as text",
         "RegistrySetValue('Demo', 'g4', true) return PlatformGlobalData_Get('Demo', 'g4')", {Str("true")}, {}},
        {"global data of 300 characters is refused",
         "PlatformGlobalData_Set('Demo', 'g5', 'kept') return PlatformGlobalData_Set('Demo', 'g5', string.rep('x', 300)), PlatformGlobalData_Get('Demo', 'g5')",
         {Bool(false), Str("kept")},
         {Err("PlatformGlobalData_Set: the value of \"g5\" has 300 characters, more than the 255 a registry value holds; nothing is stored.")}},
    });
    // A value longer than the read buffer (written by something else) reads as missing.
    ASSERT_EQ(PlatformRegistry::WriteString(PlatformRegistry::Root::eCurrentUser, "Software\\Quorvel Games\\Demo\\", "huge",
                                            std::string(1500, 'z')),
              PlatformRegistry::Result::eOk);
    // The long value was written past the script functions, which would have refused it. It reads
    // as 0, the same answer a missing value gives.
    ASSERT_EQ(Run("h = RegistryGetValue('Demo', 'huge')"), "");
    EXPECT_EQ(Global("h"), "0");
}

// A fraction comes back whole under a player's locale whose decimal separator is a comma.
TEST_F(EngineLibraryScripts, RegistryFractionsComeBackWholeUnderADecimalCommaLocale) {
    std::string problem;
    // Makes sure that the German locale exists before the test depends on it. If that fails, the
    // test fails with the reason, because under the default locale it would pass without checking
    // anything.
    const std::string locales = locale_test::EnsureLocales({"de_DE.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    // A program may switch its whole locale or just the number format, and either one changes the
    // decimal separator in the C library's conversions.
    for (int category : {LC_ALL, LC_NUMERIC}) {
        SCOPED_TRACE(category == LC_ALL ? "all of the locale" : "its numbers alone");
        // One object for each pass of the loop, so the locale is in force exactly while the row
        // below runs.
        locale_test::ProcessLocale locale(category, "de_DE.UTF-8", locales);
        ASSERT_TRUE(locale.IsSet());
        // With a decimal comma the C library would write 0.625 as "0,625" and stop reading "0.625"
        // at the point. The fractions are exact in binary, so a wrong result comes from the text
        // and not from rounding.
        CheckAll({
            {"fractions",
             "RegistrySetValue('Demo', 'p', 0.625) RegistrySetValue('Demo', 'q', -2.5) RegistrySetValue('Demo', 'r', 0.75)\n"
             "return RegistryGetValue('Demo', 'p'), RegistryGetValue('Demo', 'q'), RegistryGetValue('Demo', 'r')",
             {Num(0.625), Num(-2.5), Num(0.75)}, {}},
        });
    }
}

TEST_F(EngineLibraryScripts, InstallValuesComeFromTheMachineTree) {
    // SetUp has already named this file as the machine root. The paths go through EscapeValue
    // because they contain backslashes, and the line that starts with "=" sets the value without a
    // name, where Windows keeps an application's path.
    mRegistry.Write("install.reg", "[Software\\Quorvel Games\\krv]\n"
                                   "Install Location=" + PlatformRegistry::EscapeValue("C:\\Games\\krv\\krv.exe") + "\n"
                                   "Language=english\n"
                                   "Manual=\n"
                                   "[Software\\Quorvel Games\\bare]\n"
                                   "Install Location=nowhere\n"
                                   "[Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\krv.exe]\n"
                                   "=" + PlatformRegistry::EscapeValue("C:\\Games\\krv\\krv.exe") + "\n");
    // The stored location names the program, and the answer is cut behind its last backslash:
    // C:\Games\krv\krv.exe gives C:\Games\krv\. A location without one has no folder and gives
    // nil. The empty Manual and the missing Readme both give nil as well.
    CheckAll({
        {"the install folder", "return InstallGetPath('krv')", {Str("C:\\Games\\krv\\")}, {}},
        {"a location without a slash", "return InstallGetPath('bare')", {Nil()}, {}},
        {"values as stored", "return InstallGetLanguage('krv'), InstallGetManual('krv'), InstallGetReadme('krv'), InstallGetUninstaller('none')",
         {Str("english"), Nil(), Nil(), Nil()}, {}},
        {"the application path", "return GetInstallPath('krv.exe'), GetInstallPath('other.exe')", {Str("C:\\Games\\krv\\"), Nil()}, {}},
    });
}

TEST_F(EngineLibraryScripts, ExecuteReportsAFailureWithTheSystemsError) {
    mLog.Clear();
    // Neither the program nor the working folder exists, so the start must fail. The script gets
    // -1, while the log keeps the raw result 0.
    ASSERT_EQ(Run("r = Execute('" + mRegistry.Disk("missing-program") + "', '', 'open', '/nonexistent-folder-of-the-test')"), "");
    EXPECT_EQ(Global("r"), "-1");
    const std::vector<Line> lines = Written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "ShellExecute() Result: 0");
    // Just the beginning is compared, because the error number and its text depend on the system.
    EXPECT_EQ(lines[1].text.rfind("WINDOWS ERROR: (", 0), 0u) << lines[1].text;
    mRegistry.Write("ok.sh", "#!/bin/sh\nexit 0\n");
    // A freshly written file is not executable; without this the start would fail like the one
    // before.
    ASSERT_EQ(chmod(mRegistry.Disk("ok.sh").c_str(), 0755), 0);
    ASSERT_EQ(Run("r = Execute('" + mRegistry.Disk("ok.sh") + "', 'a b')"), "");
    // The answer follows ShellExecute, where values above 32 mean success and lower ones are
    // errors.
    EXPECT_GT(std::stoi(Global("r")), 32);
}

TEST_F(EngineLibraryScripts, IdentityNamesResetCodeAndExits) {
    // Name, friendly name and reset word belong to the engine and not to the fixture. They are
    // emptied here so the rows start from known values, and again at the end.
    GameEngine::SetGameName("");
    GameEngine::SetFriendlyName("");
    GameEngine::SetResetCodeWord(0);
    // The friendly name answers with the game's name until it is set itself. Names hold up to 511
    // characters, so 512 is the first length refused, and the message quotes the first 40. Bit 8
    // is outside the user bits and setting it changes nothing. The rows build on each other: 'krv'
    // and 'Kraven' have to survive the refused names.
    CheckAll({
        {"names", "GameSetName('krv') local f = GameGetFriendlyName() GameSetFriendlyName('Kraven') return GameGetName(), f, GameGetFriendlyName()",
         {Str("krv"), Str("krv"), Str("Kraven")}, {}},
        {"a name of 600 bytes is refused", "GameSetName(string.rep('n', 600)) return GameGetName()", {Str("krv")},
         {Plain("The text \"" + std::string(40, 'n') + "...\" (600 characters) is too long for a name of at most 511 characters; "
                "the name is unchanged.")}},
        {"a friendly name of 512 bytes is refused too", "GameSetFriendlyName(string.rep('f', 512)) return GameGetFriendlyName()",
         {Str("Kraven")},
         {Plain("The text \"" + std::string(40, 'f') + "...\" (512 characters) is too long for a name of at most 511 characters; "
                "the name is unchanged.")}},
        {"reset bits", "SetResetUserBit(3, true) SetResetUserBit(8, true) return GetResetUserBit(3), GetResetUserBit(8), GetResetUserBit(2)",
         {Bool(true), Bool(false), Bool(false)}, {}},
        {"reset code", "local a = GetResetCode() ResetSystemHardware() return a, GetResetCode()", {Num(1), Num(2)}, {}},
        {"SQLConnect keeps its arguments", "return SQLConnect(1)", {Num(1), Bool(false)}, {}},
        {"SQLConnect()", "return SQLConnect()", {Bool(false)}, {}},
        {"tools", "return IsEditorMode(), IsToolBuild(), GameMode(1, 2)", {Bool(false), Bool(false), Num(1), Num(2)}, {}},
        {"TrackK7Object of a number", "TrackK7Object(5) TrackK7Object(nil) return 1", {Num(1)},
         {Err("lib:3: Parameter at index 1 is not a valid K7 object! (no table)")}},
        {"SetSubProject of nothing known", "SetSubProject('nowhere') return 1", {Num(1)}, {Plain("SubProject is nowhere")}},
    });
    // The sub-project sits in the lowest four bits. An unknown name is still announced, but leaves
    // them at 0.
    EXPECT_EQ(GameEngine::GetResetCode() & 0x0F, 0u) << "the sub-project stays unset";
    // The request comes from the ResetSystemHardware row above. It is taken back in the next step
    // so it does not reach another test.
    EXPECT_TRUE(GetHardwareExitReset()->IsRequested());
    GetHardwareExitReset()->mbRequested = false;
    // Setting the reset kind to 0 must not touch the user bits; bit 3 was set by a row above.
    GameEngine::SetResetCode(0, true);
    EXPECT_TRUE(GameEngine::GetResetUserBit(3)) << "the user bits outlive the reset kind";
    // Both exits start out enabled with a count of one, so the balance below begins from a known
    // point.
    GetHardwareExitReset()->mEnableCount = 1;
    GetHardwareExitManual()->mEnableCount = 1;
    // Suspending is counted: after two suspends one release is not enough, and the exits come back
    // with the second.
    ASSERT_EQ(Run("SuspendSystemExits(true) SuspendSystemExits(true) SuspendSystemExits(false)"), "");
    EXPECT_FALSE(GetHardwareExitReset()->IsEnabled());
    ASSERT_EQ(Run("SuspendSystemExits(false)"), "");
    EXPECT_TRUE(GetHardwareExitReset()->IsEnabled());
    EXPECT_TRUE(GetHardwareExitManual()->IsEnabled());
    GameEngine::SetResetCodeWord(0);
    GameEngine::SetGameName("");
    GameEngine::SetFriendlyName("");
}

TEST_F(EngineLibraryScripts, TheUsersLanguageIsNamedInEnglishFromTheLocale) {
    const char *saved = std::getenv("LC_ALL");
    // Copied at once, because the text getenv points to may change or go away with the first
    // setenv. Afterwards the pointer is compared with null only.
    const std::string keep = saved != nullptr ? saved : "";
    struct Row {
        const char *locale;
        Result name;
    };
    // The language is taken from the part before the underscore, with or without a character set
    // behind it. "C" and an unknown language both fall back to English.
    for (const Row &row : {Row{"de_DE.UTF-8", Str("German")}, Row{"fr_CA", Str("French")}, Row{"en_GB.UTF-8", Str("English")},
                           Row{"C", Str("English")}, Row{"xx_YY", Str("English")}}) {
        // LC_ALL goes before the other locale variables, so whatever else is set on the test
        // machine has no say.
        setenv("LC_ALL", row.locale, 1);
        Check({row.locale, "return GetUserSystemLanguage()", {row.name}, {}});
    }
    // A variable that was not set is removed again and not left empty, since later code could tell
    // the two apart.
    if (saved != nullptr)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
    // Without the tracking library nothing happens and nothing is written.
    Check({"tracking without its library", "QMRSendTracking('started') QMRSendTracking('ended', '1.0', true) return 1", {Num(1)}, {}});
}

TEST_F(EngineLibraryScripts, SetSubProjectTakesTheFirstFifteenEntriesOnly) {
    platform_test::TempTree tree;
    // Seventeen folders are two more than four bits can number from 1 to 15, with 0 standing for
    // no sub-project.
    for (int i = 1; i <= 17; ++i)
        tree.MakeFolder("work/entry" + std::to_string(i));
    // Owned by the test: the file system gets the pointer as its project root and must let go of
    // it before the delete at the end.
    DirectoryWin32 *work = new DirectoryWin32();
    work->Initialize(String((tree.Disk("work") + "/").c_str()), false, 0);
    mFs.mFileSystem.SetRootDirectory(FileStore::eRootProject, work);
    // A folder search need not come in name order, so the test records the order found here and
    // picks names by position, as entry3 may well not be third.
    std::vector<std::string> order;
    for (String entry = work->FindFirstFile("*"); !entry.empty(); entry = work->FindNextFile("*")) {
        std::string path = entry.c_str();
        // Folder entries can end in a slash. It is taken off first, because otherwise the part
        // behind the last slash would be empty.
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        order.push_back(path.substr(path.find_last_of("/\\") + 1));
    }
    // Ends the test's own search before SetSubProject searches the same directory object.
    work->EndFind();
    ASSERT_EQ(order.size(), 17u);
    // Sets a reset kind above the low four bits, so the test can see whether choosing a
    // sub-project disturbs it.
    GameEngine::SetResetCodeWord(0x10);
    mLog.Clear();
    // Index 2 is the third entry, so the low bits become 3 and the code goes from 0x10 to 0x13.
    ASSERT_EQ(Run("SetSubProject('" + order[2] + "')"), "");
    EXPECT_EQ(GameEngine::GetResetCode(), 0x13u);
    // Index 15 is entry 16, or 0x10, which does not fit into four bits. It is refused and the
    // earlier choice stays.
    ASSERT_EQ(Run("SetSubProject('" + order[15] + "')"), "");
    EXPECT_EQ(GameEngine::GetResetCode(), 0x13u) << "entry 16 would spill into the reset kind";
    const std::vector<Line> lines = Written();
    // Both calls announce their name, and the refused one adds a line about the limit.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "SubProject is " + order[2]);
    EXPECT_EQ(lines[1].text, "SubProject is " + order[15]);
    EXPECT_NE(lines[2].text.find("only the first 15 entries"), std::string::npos) << lines[2].text;
    // The root is cleared before the directory is deleted, or the file system would be left with a
    // dangling pointer for TearDown.
    mFs.mFileSystem.SetRootDirectory(FileStore::eRootProject, nullptr);
    delete work;
    GameEngine::SetResetCodeWord(0);
}

} // namespace
