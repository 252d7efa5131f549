// The script function library's harness: a table of cases, each a Lua snippet run in a script
// thread on a headless world, the values the snippet returns (compared by kind and value, vectors
// within 1e-5) and the console lines at level 0 it must write (channel, level and text, byte for
// byte). The world is packed by demo-pack from tests/data/scriptapi/world/ as the demo's data is
// (the build copies nothing by hand): a room whose camera looks along +Z from (0, 0, -5), a second
// camera "cam_side" at (5, 0, 0), a parent turned a quarter about +Y at (3, 1, -2) with a child
// attached, plain agents, a class set "crate.prop", walk boxes "room_floor.wbox", an animation
// "bob.anm" (1.5 s, a keyed root joint) and a chore "wave.chore" (2 s) whose role "hero" plays it;
// the test game window has 801 x 600 client pixels and one cursor. Every library function is
// installed, as the engine installs them. Expected values are the documented examples, and glm's
// where they are geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Dialog/Classic/DialogInstance.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/SaveGame.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Mover.h"
#include "Movement/PathMover.h"
#include "Movement/PathTo.h"
#include "Movement/Physics.h"
#include "Movement/WalkAnimator.h"
#include "Movement/WalkBoxes.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Scene/Cursor.h"
#include "Scene/NavCam.h"
#include "Scene/Selectable.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Movement/WalkBoxTestSupport.h"
#include "tests/Scene/CameraTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"
#include "tests/ScriptAPI/World/PathScriptTestSupport.h"

namespace {

// One value a snippet returns.
struct Result {
    // The kind decides which field carries the value: number for eBool, eNumber and eTable, text
    // for eString, vector for eVector, and none for eNil. Read fills a Result from the Lua stack,
    // and the builders below make the expected ones in the same shape.
    enum Kind { eNil, eBool, eNumber, eString, eVector, eTable };
    Kind kind = eNil;
    double number = 0.0; // eBool: 0 or 1; eTable: its length
    std::string text;
    glm::vec3 vector{0.0f};
};
// An empty initializer gives eNil because that is the default of kind, with the number left at 0,
// which is what Same compares for two nils.
Result Nil() { return {}; }
Result Bool(bool b) { return {Result::eBool, b ? 1.0 : 0.0, "", glm::vec3(0.0f)}; }
Result Num(double n) { return {Result::eNumber, n, "", glm::vec3(0.0f)}; }
Result Str(const std::string &s) { return {Result::eString, 0.0, s, glm::vec3(0.0f)}; }
Result Vec(float x, float y, float z) { return {Result::eVector, 0.0, "", glm::vec3(x, y, z)}; }
// A table is reduced to its length, so two tables of equal length count as the same whatever they
// hold. A case that cares about the contents has to return the elements themselves.
Result Table(int length) { return {Result::eTable, static_cast<double>(length), "", glm::vec3(0.0f)}; }

// A console line as a case expects it. Err and Plain below build the two common forms, one on the
// "ScriptError" channel and one with an empty channel, both at level 0; a line on another channel
// is written out in full.
struct Line {
    std::string channel;
    int level;
    std::string text;
};
Line Err(const std::string &text) { return {"ScriptError", 0, text}; }
Line Plain(const std::string &text) { return {"", 0, text}; }

// The number of results has to match exactly, so an empty list and {Nil()} are different
// expectations: AgentIsValid(5) returns no value at all, while AgentIsValid('nobody') returns one
// nil. The list of lines is just as strict, and an empty one demands silence at level 0.
struct Case {
    const char *name;
    std::string snippet; // a chunk ending in "return ..."
    std::vector<Result> results;
    std::vector<Line> lines;
};

// Check drives a case: it clears the log, runs the snippet through RunInThread, which turns each
// returned value into a Result with Read, then compares the values with Same and the log with the
// expected lines. The world is set up once per test and not per case, so the cases of one test
// build on each other's changes and their order matters.
class ScriptHarness : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        PlaybackController::KillAll();
        // The odd width makes rounding visible. The middle of 801 is 400.5 and the centre pixel is
        // 400, and a normalised x of 0.25 is 200.25, which becomes pixel 200 and reads back as
        // 200/801.
        mpWindow->SetClientSize(801, 600);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        InstallScriptFunctionLibrary();
        // The library is installed before the state is initialized, so that its functions are
        // globals of the new state. The world files come next, since opening the room reads them.
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        CopyWorld();
        mpRoom = Open("room.scene");
        ASSERT_NE(mpRoom, nullptr);
        // The frame's set-up pass carries out the room's attach request.
        Agent::SetupPendingAgents();
        Agent *parent = FindAgent("parent");
        Agent *child = FindAgent("child");
        ASSERT_TRUE(parent != nullptr && child != nullptr);
        ASSERT_EQ(child->mpNode->mpParent, parent->mpNode.get()) << "the room attaches the child";
        // The cases count on "cam" being the room's camera from the start, both for what
        // SceneGetCamera returns and for every screen position and ray.
        mpRoom->SetCamera(CameraOf("cam"));
        // Deleting first makes the count independent of earlier tests. After Initialize there is a
        // cursor 0 and no cursor 1, which the cursor cases use as their first missing index.
        Cursor::DeleteAll();
        Cursor::Initialize();
        // Opening the room and setting it up may write lines of their own; a test that looks at
        // the log directly should not see them.
        mLog.Clear();
    }
    void TearDown() override {
        // The engine-wide state a case (or the calls with any arguments) may have changed.
        Cursor::DeleteAll();
        Cursor::SetMultipleEnabled(false);
        SaveGame::SetPendingLoad(String());
        GameEngine::SetRenderDelay(0);
        Scene::ClearPendingRequests();
        Physics::Manager::ClearStates(false);
        Physics::Manager::ClearDoneMovingCallbacks();
        WalkAnimator::ResetPriorities();
        RenderGlobalParams::SetShadowRenderingQuality(0);
        FrameTimer::Get().SetTimeScale(1.0f);
        // The five exits have different types, and the casts to their common base give the braced
        // list a single element type, without which the loop could not be formed. Each exit is put
        // back to one enable and no request.
        for (GameEngine::HardwareExit *exit :
             {static_cast<GameEngine::HardwareExit *>(GetHardwareExitReset()), static_cast<GameEngine::HardwareExit *>(GetHardwareExitPower()),
              static_cast<GameEngine::HardwareExit *>(GetHardwareExitChannel()),
              static_cast<GameEngine::HardwareExit *>(GetHardwareExitDataScreen()),
              static_cast<GameEngine::HardwareExit *>(GetHardwareExitManual())}) {
            exit->mEnableCount = 1;
            exit->mbRequested = false;
        }
        GameEngine::SetResetCodeWord(0);
        GameEngine::SetGameName("");
        GameEngine::SetFriendlyName("");
        GameEngine::SetProjectID(0);
        GameEngine::RegisterShutdownCallback(String());
        // Queued input goes unseen; an active mapper locks its record and holds handler tables.
        InputMapper::DiscardQueuedEvents();
        // This has to precede the shutdown of the script state, because the handler tables that
        // active mappers hold live in that state.
        InputMapper::ReleaseAll();
        InputMapper::ResetRolloverStatus();
        // The state is shut down before the controllers are killed and the lists removed, so no
        // script is left to run while they go. The base fixture comes last, as the calls above
        // still need its world.
        ScriptManager::Shutdown();
        PlaybackController::KillAll();
        for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
            for (const ScriptFunctionList *list : family.mLists)
                if (list != nullptr)
                    ScriptManager::RemoveFunctionList(list);
        CameraFixture::TearDown();
    }

    // The packed world's files into the memory folder (the module sets the camera fixture made
    // stay: the cache holds them already). Every test starts from the same bytes.
    void CopyWorld() {
        int copied = 0;
        // A failed assertion in this helper leaves the helper alone and not SetUp, which then goes
        // on to open the room and stops at its own check if the file is missing.
        for (const auto &entry : std::filesystem::directory_iterator(HARNESS_WORLD_DIR)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || mFs.mDirectory.Has(name))
                continue;
            // Binary mode matters, as a text-mode read may translate line ends on some platforms
            // and change the serialized bytes.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            mFs.mDirectory.Put(name, bytes.str());
            ++copied;
        }
        for (const char *name : {"room.scene", "crate.prop", "bob.anm", "wave.chore", "room_floor.wbox"})
            ASSERT_TRUE(mFs.mDirectory.Has(name)) << name << " is packed into " << HARNESS_WORLD_DIR;
        // This catches a run in which each file was skipped because the folder already had that
        // name. The test would then be using files other than the packed ones.
        ASSERT_GT(copied, 0);
    }

    // Serializes an object into the memory folder under an "M:\" path, the way the engine writes
    // its own files. Closing is part of the contract: callers open or load the file right
    // afterwards. The assertions return from this function alone, so a failed write is reported
    // while the caller goes on.
    template <class T> static void WriteObject(const char *path, T &object) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(path), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&object, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // Runs the snippet as a script thread (chunk name "harness") and reads what it returned from
    // the global table the wrapper fills.
    std::vector<Result> RunInThread(const std::string &snippet) {
        // The "=" makes Lua use the rest of the chunk name as it stands, so messages begin with
        // "harness:". The wrapper puts two lines in front of the snippet, which is why a fault in
        // a snippet's first line is expected as "harness:3".
        return script_test::RunInThread<Result>(ScriptManager::GetState(), snippet, "=harness", Read);
    }
    // The index has to be absolute. The table branch pushes fields and then uses the index again,
    // and a negative one would by then refer to a different slot.
    static Result Read(lua_State *L, int index) {
        switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            return Bool(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER:
            return Num(lua_tonumber(L, index));
        case LUA_TSTRING:
            return Str(lua_tostring(L, index));
        case LUA_TTABLE: {
            lua_getfield(L, index, "x");
            // A table counts as a vector when its x is a number, unless it is the table of an
            // engine object, which might carry such a field by chance. A plain table without x
            // falls through and is reduced to its length.
            const bool vector = lua_isnumber(L, -1) != 0 && !ScriptManager::IsScriptObjectTable(L, index);
            lua_pop(L, 1);
            if (vector) {
                float v[3];
                const char *fields[3] = {"x", "y", "z"};
                for (int i = 0; i < 3; ++i) {
                    lua_getfield(L, index, fields[i]);
                    // A missing component reads as 0, since Lua turns nil into 0 here. A returned
                    // {x = 4, y = 5} would thus compare equal to (4, 5, 0).
                    v[i] = static_cast<float>(lua_tonumber(L, -1));
                    lua_pop(L, 1);
                }
                return Vec(v[0], v[1], v[2]);
            }
            return Table(static_cast<int>(lua_objlen(L, index)));
        }
        // Functions, userdata and coroutines end up here together with nil, so a snippet that
        // returns one of them looks as if it had returned nil. Such a case should return type(...)
        // or a comparison instead.
        default:
            return Nil();
        }
    }
    // Used for failure messages. The length of a table is cast to int so that it prints as "table
    // of 3" and not with six decimals.
    static std::string Describe(const Result &r) {
        switch (r.kind) {
        case Result::eNil:
            return "nil";
        case Result::eBool:
            return r.number != 0.0 ? "true" : "false";
        case Result::eNumber:
            return std::to_string(r.number);
        case Result::eString:
            return "\"" + r.text + "\"";
        case Result::eVector:
            return "(" + std::to_string(r.vector.x) + ", " + std::to_string(r.vector.y) + ", " +
                   std::to_string(r.vector.z) + ")";
        case Result::eTable:
            return "table of " + std::to_string(static_cast<int>(r.number));
        }
        return "?";
    }
    static bool Same(const Result &a, const Result &b) {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Result::eNumber:
            // The tolerance is absolute up to 1 and relative above it, measured on the expected
            // value: 1e-5 for an expected 0, but 9e-4 for an expected 90. A NaN fails, as every
            // comparison with it is false.
            return std::fabs(a.number - b.number) <= 1e-5 * std::max(1.0, std::fabs(b.number));
        case Result::eString:
            return a.text == b.text;
        case Result::eVector:
            // Vectors get an absolute 1e-5 on each component whatever their size, so device
            // positions such as (801, 0, 0) must be practically exact.
            return glm::all(glm::lessThanEqual(glm::abs(a.vector - b.vector), glm::vec3(1e-5f)));
        default:
            // Nil, booleans and tables are compared through number: 0 for both nils, 0 or 1 for
            // booleans, the length for tables. These are whole numbers, so exact equality is
            // enough.
            return a.number == b.number;
        }
    }

    // An assertion that fails in here ends this case but not the test, so the remaining cases
    // still run, possibly on a world that this case left half changed. The trace carries the
    // case's name into every failure below it.
    void Check(const Case &c) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        const std::vector<Result> results = RunInThread(c.snippet);
        // The counts are compared first because the loop below indexes both lists with the same i.
        ASSERT_EQ(results.size(), c.results.size());
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_TRUE(Same(results[i], c.results[i]))
                << "result " << i + 1 << ": " << Describe(results[i]) << " against " << Describe(c.results[i]);
        std::vector<Line> written;
        // The lines shown at every threshold; the cache's and set-up's chatter lies above.
        for (const auto &line : mLog.Get())
            if (line.level == 0)
                written.push_back({line.channel, line.level, line.text});
        // Comparing the counts catches a line too many as well as one too few. The message shows
        // the first line written, which is usually enough to recognise an unexpected error.
        ASSERT_EQ(written.size(), c.lines.size()) << (written.empty() ? std::string() : written.front().text);
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].channel, c.lines[i].channel) << written[i].text;
            EXPECT_EQ(written[i].level, c.lines[i].level) << written[i].text;
            EXPECT_EQ(written[i].text, c.lines[i].text);
        }
    }

    Scene *mpRoom = nullptr;
};

TEST_F(ScriptHarness, Conventions) {
    // These cases fix how arguments are read across the library. A missing object argument is
    // reported while an explicit nil is accepted in silence. A boolean where a vector is wanted is
    // reported too, and the position becomes (0, 0, 0), not the (7, 7, 7) set just before.
    // Identity is tested with == and ~=, which in Lua compare tables by reference: one agent has
    // one table, a vector gets a new one per call.
    const Case cases[] = {
        {"a Vector3 as text", "AgentSetPos('plain', '1,2,3') return AgentGetPos('plain')", {Vec(1, 2, 3)}, {}},
        {"a table without z", "AgentSetPos('plain', {x = 4, y = 5}) return AgentGetPos('plain')", {Vec(4, 5, 0)}, {}},
        {"a boolean Vector3 keeps the start value",
         "AgentSetPos('plain', {x = 7, y = 7, z = 7}) AgentSetPos('plain', true) return AgentGetPos('plain')",
         {Vec(0, 0, 0)},
         {Err("harness:3 Vector3 parameter is not a string or lua table!")}},
        {"a missing object argument", "AgentAttach('plain')\nreturn AgentGetParent('plain')", {Nil()},
         {Err("harness:3: Parameter at index 2 is not a valid K7 object! (no table)")}},
        {"nil writes nothing", "AgentAttach('plain', nil) return AgentGetParent('plain')", {Nil()}, {}},
        {"one agent, one table", "return AgentFind('hero') == AgentFind('hero')", {Bool(true)}, {}},
        {"a Vector3 pushed twice is two tables", "return AgentGetPos('hero') ~= AgentGetPos('hero')", {Bool(true)}, {}},
        {"a name in any case finds the agent", "return AgentGetName('HERO')", {Str("hero")}, {}},
        {"a number names the agent by its text", "return AgentIsValid(5)", {}, {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, ChoresAndAnimations) {
    // Where a[1] or a[0] is returned, the length 0 together with "hero" shows that the list of
    // agents starts at index 0, which Lua's length operator does not count. Half of the two-second
    // chore is second 1. A missing animation has length 0 and leaves the stream's own line in the
    // log.
    const Case cases[] = {
        {"an animation's length", "return AnimationGetLength('bob'), AnimationGetLength('missing')", {Num(1.5), Num(0)},
         {Plain("MetaStream::Open: Unable to open \"missing.anm\".")}},
        {"a chore's length", "return ChoreGetLength('wave'), ChoreGetLength('wave.chore')", {Num(2), Num(2)}, {}},
        {"an animation played on an agent runs under a controller",
         "local c = PlayAnimation('hero', 'bob.anm') return type(c), ControllerIsPlaying(c)",
         {Str("table"), Bool(true)},
         {}},
        {"a chore played runs under a controller", "local c = ChorePlay('wave') return type(c), ControllerIsPlaying(c)",
         {Str("table"), Bool(true)},
         {}},
        {"an animation for no agent", "return PlayAnimation('nobody', 'bob.anm')", {Nil()}, {}},
        // The packed files' own values: bob.anm lasts 1.5 s, wave.chore 2 s and casts "hero".
        {"the played animation's controller lasts the animation",
         "local c = PlayAnimation('hero', 'bob') return ControllerGetLength(c), ControllerGetTime(c)",
         {Num(1.5), Num(0)},
         {}},
        {"the played chore's controller lasts the chore and names it",
         "local c = ChorePlay('wave') local a = ChoreGetAgents('wave')\n"
         "return ControllerGetLength(c), #a, a[1] or a[0]",
         {Num(2), Num(0), Str("hero")},
         {}},
        {"a controller set half way through the chore",
         "local c = ChorePlay('wave') ControllerSetTimePercent(c, 0.5) return ControllerGetTime(c)",
         {Num(1)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, AgentLifecycle) {
    // Several cases lean on earlier ones. The "door" made for the numbered copies is the source of
    // the plain copies, and it is attached to "parent" before the copy that must hang from
    // nothing. "plain" is hidden in the case for AgentRestore 0 and must still be hidden after -3,
    // until 7 brings the visibility back. In the last case the first message has no line end, so
    // the next message joins it and both arrive as one line.
    const Case cases[] = {
        {"AgentExists of a table", "return AgentExists({})", {Bool(false)},
         {Err("AgentExists: No agent name specified!")}},
        {"AgentExists of a name", "return AgentExists('crate'), AgentExists('nobody')", {Bool(true), Bool(false)}, {}},
        {"AgentIsValid of an unknown name", "return AgentIsValid('nobody'), AgentIsValid('hero')", {Nil(), Bool(true)}, {}},
        {"AgentGetName of an unknown name", "return AgentGetName('nobody')", {Str("")}, {}},
        {"AgentFind of an unknown name", "return AgentFind('x')", {Nil()}, {Err("Unable to find an agent named \"x\"")}},
        {"AgentFind without a name", "return AgentFind({})", {Nil()},
         {Plain("Warning, AgentFind called with a null agent name")}},
        {"AgentCreate with seven arguments",
         "local a = AgentCreate('box', 'crate.prop', {x = 1, y = 2, z = 3}, {x = 0, y = 0, z = 0}, 'room', true, false)\n"
         "return AgentGetPos(a), AgentIsHidden(a), AgentGetName(a)",
         {Vec(1, 2, 3), Bool(true), Str("box")},
         {}},
        {"AgentCreate with eight arguments ignores three to seven",
         "local a = AgentCreate('box8', 'crate.prop', {x = 1, y = 2, z = 3}, {x = 0, y = 90, z = 0}, 'room', true, false, 0)\n"
         "return AgentGetPos(a), AgentGetRot(a), AgentIsHidden(a)",
         {Vec(0, 0, 0), Vec(0, 0, 0), Bool(false)},
         {}},
        {"AgentCreate with a number as rotation keeps the identity",
         "local a = AgentCreate('boxr', 'crate.prop', {x = 0, y = 0, z = 0}, 45) return AgentGetRot(a)",
         {Vec(0, 0, 0)},
         {}},
        {"AgentCreate without a class set", "return AgentCreate('nothing', 'missing.prop')", {Nil()},
         {Plain("MetaStream::Open: Unable to open \"missing.prop\"."), Err("Unable to create agent \"nothing\"")}},
        {"copies with attachments count up from 1",
         "local d = AgentCreate('door', 'crate.prop', {x = 1, y = 2, z = 3})\n"
         "return AgentGetName(AgentDuplicate(nil, d, true)), AgentGetName(AgentDuplicate(nil, 'door', true))",
         {Str("door1"), Str("door2")},
         {}},
        {"a plain copy stands where the source stands and hangs from nothing",
         "AgentAttach('door', 'parent') local c = AgentDuplicate('doorcopy', 'door')\n"
         "return AgentGetWorldPos(c), AgentGetParent(c), AgentGetName(AgentGetParent('door'))",
         {Vec(1, 2, 3), Nil(), Str("parent")},
         {}},
        {"a plain copy without a name has the empty name",
         "return AgentGetName(AgentDuplicate(nil, 'door')), AgentGetName(AgentDuplicate(nil, 'door', false))",
         {Str(""), Str("")},
         {Plain("Scene \"room.scene\": an agent needs a name."), Err("Unable to create agent \"\""),
          Plain("Scene \"room.scene\": an agent needs a name."), Err("Unable to create agent \"\"")}},
        {"AgentRestore 0 restores the transform only",
         "AgentSetPos('plain', {x = 5, y = 0, z = 0}) AgentHide('plain', true) AgentRestore('plain', 0)\n"
         "return AgentGetPos('plain'), AgentIsHidden('plain')",
         {Vec(0, 0, 0), Bool(true)},
         {}},
        {"AgentRestore -3 restores the transform only",
         "AgentSetPos('plain', {x = 5, y = 0, z = 0}) AgentRestore('plain', -3) return AgentGetPos('plain'), "
         "AgentIsHidden('plain')",
         {Vec(0, 0, 0), Bool(true)},
         {}},
        {"AgentRestore 7 restores the visibility only",
         "AgentSetPos('plain', {x = 5, y = 0, z = 0}) AgentRestore('plain', 7) return AgentGetPos('plain'), "
         "AgentIsHidden('plain')",
         {Vec(5, 0, 0), Bool(false)},
         {}},
        {"AgentToActor hands its arguments back", "return AgentToActor('a', 2)", {Str("a"), Num(2)}, {}},
        {"AgentSetName without an agent writes no line end", "AgentSetName('nobody', 'x') AgentFind('y') return 1",
         {Num(1)},
         {Err("AgentSetName() -- agent is invalid or nil.Unable to find an agent named \"y\"")}},
    };
    for (const Case &c : cases)
        Check(c);
}

// The deletion itself waits for the scene's deletion step; the script callback then gets the
// agent's own table, through which it can still ask for the agent's name and whereabouts.
TEST_F(ScriptHarness, ADestroyCallbackIsHandedTheAgentBeingDestroyed) {
    // The callback stores what it hears in the global "heard", because the second snippet is a
    // separate chunk and cannot see this one's locals. At this point the agent still exists and
    // "heard" is nil.
    Check({"the callback is registered and the deletion queued",
           "local a = AgentCreate('doomed', 'crate.prop', {x = 4, y = 5, z = 6})\n"
           "AgentAddOnDestroyCallback(a, function(gone) heard = {AgentGetName(gone), AgentGetPos(gone), gone == a} end)\n"
           "AgentDestroy(a) return AgentExists('doomed'), heard",
           {Bool(true), Nil()},
           {}});
    // This is the step that deletes. Without it the second Check would find the agent alive and
    // index a nil "heard".
    mpRoom->DeletePendingAgents();
    Check({"the callback heard the agent", "return heard[1], heard[2], heard[3], AgentExists('doomed')",
           {Str("doomed"), Vec(4, 5, 6), Bool(true), Bool(false)},
           {}});
}

TEST_F(ScriptHarness, AgentHierarchyAndVisibility) {
    // Hiding "parent" with the third argument hides the child too, while showing it again without
    // that argument leaves the child hidden, so the second case depends on the first. Once "plain"
    // is attached, AgentGetChild gives it and not the older "child". An agent with no children
    // yields an empty table from AgentGetAttachments but nil from AgentGetChildren.
    const Case cases[] = {
        {"hide with attached agents", "AgentHide('parent', true, true) return AgentIsHidden('parent'), AgentIsHidden('child')",
         {Bool(true), Bool(true)},
         {}},
        {"hide the agent only", "AgentHide('parent', false) return AgentIsHidden('parent'), AgentIsHidden('child')",
         {Bool(false), Bool(true)},
         {}},
        {"the child's parent", "return AgentGetName(AgentGetParent('child')), AgentIsAncestor('child', 'parent')",
         {Str("parent"), Bool(true)},
         {}},
        {"an agent is not its own ancestor", "return AgentIsAncestor('parent', 'parent')", {Bool(false)}, {}},
        {"children and attachments", "return AgentHasChild('parent'), #AgentGetChildren('parent'), "
                                     "#AgentGetAttachments('parent'), #AgentGetAttachments('plain'), AgentGetChildren('plain')",
         {Bool(true), Num(1), Num(1), Num(0), Nil()},
         {}},
        {"attach keeps the world place by default",
         "AgentSetPos('plain', {x = 1, y = 0, z = 0}) AgentAttach('plain', 'parent')\n"
         "return AgentGetWorldPos('plain'), AgentGetName(AgentGetChild('parent'))",
         {Vec(1, 0, 0), Str("plain")},
         {}},
        {"detach", "AgentDetach('child') AgentDetach('plain') return AgentGetParent('child'), AgentHasChild('parent')",
         {Nil(), Bool(false)},
         {}},
        {"no bone of that name", "return AgentHasNode('parent', 'parent'), AgentHasNode('parent', '')",
         {Bool(false), Bool(false)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, AgentTransformsAndFacing) {
    // The world point of the child's local (1, 2, 3), from glm: parent at (3, 1, -2) turned a
    // quarter about +Y.
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // The quarter turn takes (1, 2, 3) to (3, 2, -1), so the point is (6, 3, -3). The child's own
    // position is set to zero in the snippet, which leaves the parent's place and turn as the
    // whole transform.
    const glm::vec3 world = glm::vec3(3, 1, -2) + turn * glm::vec3(1, 2, 3);
    // The signs are the point here. Local +X lies at yaw 90, and a point below gives a positive
    // pitch: one down and one ahead is 45. The parent's right vector of (0, 0, 1) is local -X
    // after the quarter turn, so right is the negative X side. The turn by AgentIncYRot starts
    // from the zero rotation that the yaw case set earlier, and the distance is the 3-4-5
    // triangle.
    const Case cases[] = {
        {"(30, 0, 45) reads back", "AgentSetRot('plain', {x = 30, y = 0, z = 45}) return AgentGetRot('plain')",
         {Vec(30, 0, 45)},
         {}},
        {"(30, 90, 0) reads back", "AgentSetRot('plain', {x = 30, y = 90, z = 0}) return AgentGetRot('plain')",
         {Vec(30, 90, 0)},
         {}},
        {"local to world", "AgentSetPos('child', {x = 0, y = 0, z = 0}) return AgentLocalToWorld('child', {x = 1, y = 2, z = 3})",
         {Vec(world.x, world.y, world.z)},
         {}},
        {"world to local of local to world",
         "return AgentWorldToLocal('child', AgentLocalToWorld('child', {x = 1, y = 2, z = 3}))", {Vec(1, 2, 3)}, {}},
        {"a point at local +X lies at yaw 90, pitch 0",
         "AgentSetRot('plain', {x = 0, y = 0, z = 0}) AgentSetPos('plain', {x = 0, y = 0, z = 0})\n"
         "return AgentGetAnglesTo('plain', {x = 1, y = 0, z = 0})",
         {Num(90), Num(0)},
         {}},
        {"a point below lies at a positive pitch", "return AgentGetAnglesTo('plain', {x = 0, y = -1, z = 1})",
         {Num(0), Num(45)},
         {}},
        {"forward and right", "return AgentGetForwardVec('parent'), AgentGetRightVec('parent')",
         {Vec(1, 0, 0), Vec(0, 0, 1)},
         {}},
        {"a quarter turn about Y", "AgentIncYRot('plain', 90) return AgentGetForwardVec('plain')", {Vec(1, 0, 0)}, {}},
        {"face a point", "AgentFacePos('plain', {x = 0, y = 0, z = -4}) return AgentGetForwardVec('plain', true)",
         {Vec(0, 0, -1)},
         {}},
        {"distance between agents",
         "AgentSetPos('plain', {x = 0, y = 0, z = 0}) AgentSetPos('hero', {x = 3, y = 4, z = 0})\n"
         "return AgentDistanceToAgent('plain', 'hero'), AgentDistanceToAgent('plain', 'nobody')",
         {Num(5), Num(0)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, AgentProperties) {
    // Weight is 2 in the class set. Writing 5 gives the agent a value of its own that hides the
    // inherited one, and the last case removes it again. That case returns a constant, because the
    // value is looked at after the property step below.
    const Case cases[] = {
        {"a created agent's class key", "local a = AgentCreate('weighed', 'crate.prop')\n"
                                        "return AgentGetProperty(a, 'Weight'), AgentHasProperty(a, 'Weight'), "
                                        "AgentHasProperty(a, 'Colour')",
         {Num(2), Bool(true), Bool(false)},
         {}},
        {"setting an inherited key keeps an own copy",
         "AgentSetProperty('weighed', 'Weight', 5) return AgentGetProperty('weighed', 'Weight')", {Num(5)}, {}},
        {"the class set is a parent", "return AgentIsParentProperty('weighed', 'crate.prop'), "
                                      "AgentIsParentProperty('hero', 'crate.prop')",
         {Bool(true), Bool(false)},
         {}},
        {"the scene properties are named after the agent and its scene",
         "return ResourceGetName(AgentGetSceneProperties('weighed')), ResourceGetName(AgentGetSceneProperties('hero'))",
         {Str("\"weighed:room.scene\" Scene Properties"), Str("\"hero:room.scene\" Scene Properties")},
         {}},
        {"removing the own values shows the class value again",
         "AgentRemovePropertyKeyValues('weighed', 'crate.prop') return 1", {Num(1)}, {}},
    };
    for (const Case &c : cases)
        Check(c);
    // Stands in for the property step a frame would run; the inherited 2 is read after it.
    PropertySet::ProcessModifiedSets();
    Check({"after the frame's property step", "return AgentGetProperty('weighed', 'Weight')", {Num(2)}, {}});
    // Removing an agent's keys by its own set would make source and destination the same set, and
    // this is refused with a message.
    Check({"the own set as source", "AgentRemovePropertyKeyValues('weighed', AgentGetProperties('weighed')) return 1",
           {Num(1)},
           {Err("Source and destination properties are the same!")}});
}

TEST_F(ScriptHarness, ScenesAndCameras) {
    // The third component of the screen position is the distance along the view: the camera stands
    // at z = -5, so a point at z = 10 is 15 away. The eight agents counted here are also the base
    // for the nine in the scene entry test. Asking whether a camera is settled gives true even for
    // an agent that does not exist.
    const Case cases[] = {
        {"the room's agents", "return #SceneGetAgents('room'), #SceneGetAgents('nowhere')", {Num(8), Num(0)},
         {Plain("MetaStream::Open: Unable to open \"nowhere.scene\".")}},
        {"the bottom scene and its camera", "return SceneFind('room') == SceneGetBottomScene(), "
                                            "AgentGetName(SceneGetCamera('room')), SceneIsActive('room')",
         {Bool(true), Str("cam"), Bool(true)},
         {}},
        {"hide and show", "SceneHide('room', true) local h = SceneIsHidden('room') SceneHide('room', false)\n"
                          "return h, SceneIsHidden('room'), SceneIsHidden('nowhere') == nil",
         {Bool(true), Bool(false), Bool(true)},
         {}},
        {"the scene agent", "return AgentGetName(SceneGetSceneAgent('room'))", {Str("room.scene")}, {}},
        {"a point straight ahead is the middle", "return CameraGetScreenPosFromWorldPos('cam', {x = 0, y = 0, z = 10})",
         {Vec(0.5f, 0.5f, 15.0f)},
         {}},
        {"a field of view", "CameraSetFOV('cam', 50) return CameraGetFOV('cam')", {Num(50)}, {}},
        {"no camera", "return CameraGetFOV('plain')", {Num(0)}, {Err("Agent \"plain\" is not a camera.")}},
        {"settled without a navigation camera", "return CameraGetSettled('cam'), CameraGetSettled('nobody')",
         {Bool(true), Bool(true)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, NavigationModesAreNamedExactly) {
    // A name that is matched stores mode 3, and this value is what the loop below must leave
    // alone.
    Check({"eOrbit", "CameraSetNavMode('cam', 'eOrbit') return 1", {Num(1)}, {}});
    NavCam::EnumMode mode;
    ASSERT_TRUE(FindAgent("cam")->GetProperties()->GetKeyValue<NavCam::EnumMode>(Symbol("NavCam - Mode"), mode, 0));
    EXPECT_EQ(mode.mVal, 3);
    // The first name differs in case alone, yet none of the three changes the stored mode, and
    // none writes a line. Starting from 3, a value different from a plain default, makes an
    // unwanted reset visible.
    for (const char *name : {"eorbit", "eScenePosition", "eDynamicConversationCamera"}) {
        Check({name, std::string("CameraSetNavMode('cam', '") + name + "') return 1", {Num(1)}, {}});
        ASSERT_TRUE(FindAgent("cam")->GetProperties()->GetKeyValue<NavCam::EnumMode>(Symbol("NavCam - Mode"), mode, 0));
        EXPECT_EQ(mode.mVal, 3) << name;
    }
    // The table stands where a number is wanted and reads as 0. Its x of 9 is not picked up, so
    // the offset is (0, 2, 3).
    Check({"the offset takes three numbers", "CameraSetNavTargetOffset('cam', {x = 9}, 2, 3) return 1", {Num(1)}, {}});
    Vector3 offset;
    ASSERT_TRUE(FindAgent("cam")->GetProperties()->GetKeyValue<Vector3>(Symbol("NavCam - Target Offset"), offset, 0));
    EXPECT_EQ(offset, Vector3(0, 2, 3));
}

TEST_F(ScriptHarness, Cursors) {
    // The ray through pixel (400, 300) of 801 x 600: half a pixel right of the axis, at the focal
    // length of a vertical field of view of 60 / 1.3333334 degrees.
    const float focal = 300.0f / std::tan(glm::radians(60.0f / 1.3333334f) * 0.5f);
    const glm::vec3 middle = glm::normalize(glm::vec3(0.5f, 0.0f, focal));
    // Positions are clamped to the window's size and not to its last pixel: x = 1.5 gives 801, y =
    // -2 gives 0. Indices are rounded with halves to even, so 0.5 is cursor 0 and 1.5 is cursor 2,
    // which does not exist. CursorGetPos and CursorIsEnabled then return no value at all, while
    // CursorHidden returns nil without a message.
    const Case cases[] = {
        {"a cursor that does not exist", "return CursorGetPos(1)", {}, {Err("Cursor 1 does not exist")}},
        {"hidden without a cursor is nil, silently", "return CursorHidden(3) == nil", {Bool(true)}, {}},
        {"hide, then hidden", "CursorHide(true) return CursorHidden()", {Bool(true)}, {}},
        {"beyond the edges", "CursorSetPos({x = 1.5, y = -2}) return CursorGetDevicePos()", {Vec(801, 0, 0)}, {}},
        {"the centre of 801 pixels", "CursorSetAtScreenCenter() return CursorGetDevicePos()", {Vec(400, 300, 0)}, {}},
        {"normalised", "CursorSetPos({x = 0.25, y = 0.5}) return CursorGetPos()", {Vec(200.0f / 801.0f, 0.5f, 0)}, {}},
        {"too many arguments", "CursorConfine(1, 2, 3) return 1", {Num(1)}, {Plain("Too many arguments:  3")}},
        {"one number confines nothing", "CursorConfine(1) return 1", {Num(1)}, {}},
        {"the index rounds to even", "return CursorIsEnabled(0.5), CursorIsEnabled(0.4)", {Bool(true), Bool(true)}, {}},
        {"the index rounds to even upwards", "return CursorIsEnabled(1.5)", {}, {Err("Cursor 2 does not exist")}},
        {"the origin of cursor rays", "return CursorGet3DOrigin()", {Vec(0, 0, -5)}, {}},
        {"a screen direction in a scene without a camera", "return ScreenPosToWorldDir({x = 0.5, y = 0.5}, 'nowhere')",
         {Vec(0, 0, 0)},
         {Plain("MetaStream::Open: Unable to open \"nowhere.scene\"."), Err("Invalid Scene")}},
        {"through the middle pixel", "return ScreenPosToWorldDir({x = 0.5, y = 0.5})",
         {Vec(middle.x, middle.y, middle.z)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, CamerasActivatePushAndPop) {
    Camera *main = CameraOf("cam");
    Camera *side = CameraOf("cam_side");
    ASSERT_TRUE(main != nullptr && side != nullptr);
    // The delay is engine-wide, so it starts from a known 0 for the check that activating a camera
    // raises it to 1.
    GameEngine::SetRenderDelay(0);
    Check({"activate", "CameraActivate('cam_side') return AgentGetName(SceneGetCamera('room'))", {Str("cam_side")}, {}});
    EXPECT_EQ(GameEngine::GetRenderDelay(), 1) << "the next frame is not drawn";
    // With 5 already set, activating again must not bring the delay down to 1: the call raises the
    // delay to at least 1 and leaves a larger one.
    GameEngine::SetRenderDelay(5);
    Check({"again", "CameraActivate('cam_side') return AgentGetName(SceneGetCamera('room'))", {Str("cam_side")}, {}});
    EXPECT_EQ(GameEngine::GetRenderDelay(), 5) << "a larger delay stays";
    GameEngine::SetRenderDelay(0);
    // The pushed camera takes over, and popping it brings back "cam_side", which was activated
    // before. The following pop names a camera that is no longer there and must leave "cam_side"
    // in place.
    Check({"push and pop", "CameraPush('cam') local pushed = AgentGetName(SceneGetCamera('room'))\n"
                           "CameraPop('cam') return pushed, AgentGetName(SceneGetCamera('room'))",
           {Str("cam"), Str("cam_side")},
           {}});
    Check({"popping a camera the layer lacks", "CameraPop('cam') return AgentGetName(SceneGetCamera('room'))",
           {Str("cam_side")},
           {}});
    Check({"not a camera", "CameraPush('hero') return 1", {Num(1)}, {Err("Agent \"hero\" is not a camera.")}});
}

TEST_F(ScriptHarness, SceneOpenRecordsTheRequestAndItsEntry) {
    struct Open {
        const char *call;
        const char *name;
        const char *command;
    };
    // Without a second argument the command is the scene's name without its ".scene", followed by
    // brackets; only that ending is cut, so "a.b.scene" gives "a.b()". A given function name gets
    // brackets unless it has its own, and further arguments are written into them, with text in
    // quotes. A number in place of the name leaves the command empty, but the scene is still
    // requested.
    const Open opens[] = {
        {"SceneOpen('Harbor')", "Harbor.scene", "Harbor()"},
        {"SceneOpen('a.b.scene')", "a.b.scene", "a.b()"},
        {"SceneOpen('Harbor', 'Enter')", "Harbor.scene", "Enter()"},
        {"SceneOpen('Harbor', 'Enter(1)')", "Harbor.scene", "Enter(1)"},
        {"SceneOpen('Harbor', 'Enter', 'y')", "Harbor.scene", "Enter(\"y\")"},
        {"SceneOpen('Harbor', 5)", "Harbor.scene", ""},
    };
    for (const Open &open : opens) {
        Check({open.call, std::string(open.call) + " return 1", {Num(1)}, {}});
        EXPECT_EQ(Scene::GetPendingOpenName(), String(open.name)) << open.call;
        EXPECT_EQ(Scene::GetPendingOpenCommand(), String(open.command)) << open.call;
        // Each row must start without a pending request, or a call that recorded nothing would
        // pass on the previous row's name.
        Scene::ClearPendingRequests();
    }
    // The hook hears the open pending before each request: none, then the first.
    Check({"two opens in a frame",
           "heard = {} function EngineOnScenePreOpen(name) heard[#heard + 1] = name end\n"
           "SceneOpen('first') SceneOpen('second') return heard[1], heard[2]",
           {Str(""), Str("first.scene")},
           {}});
    EXPECT_EQ(Scene::GetPendingOpenName(), String("second.scene")) << "only the second opens";
    Scene::ClearPendingRequests();
}

TEST_F(ScriptHarness, SceneCreateWritesAFileOnlyWithItsSceneAgentsProperties) {
    // The path is escaped twice, once for C++ and once for Lua, so the engine sees a single
    // backslash, as in the expected messages, which are escaped for C++ alone.
    Check({"a missing set", "return SceneCreate('M:\\\\new.scene', 'missing.prop')", {Bool(false)},
           {Plain("MetaStream::Open: Unable to open \"missing.prop\"."),
            Err("Unable to find scene agent properties; failed to create M:\\new.scene.")}});
    EXPECT_EQ(Load("new.scene"), nullptr) << "no file is written";
    mLog.Clear();
    Check({"a hidden scene", "return SceneCreate('M:\\\\made.scene', 'crate.prop', true)", {Bool(true)},
           {{"FileSystem", 0, "Created \"M:\\made.scene\"."}}});
    Scene *made = Load("made.scene");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsHidden());
    EXPECT_EQ(made->GetName(), String("made.scene"));
    // The entry searched for bears the scene's own name: it is the scene agent, whose properties
    // hold the settings of the scene.
    Scene::AgentInfo *own = made->FindAgentInfo(Symbol("made.scene"));
    ASSERT_NE(own, nullptr);
    // Starts as true, so the false expected below can come only from the stored key. The hidden
    // flag given to SceneCreate is kept in this inverted form.
    bool visible = true;
    EXPECT_TRUE(own->mAgentSceneProps.GetKeyValue<bool>(Symbol("Scene: Start Visibility"), visible, 0));
    EXPECT_FALSE(visible);
}

TEST_F(ScriptHarness, TheSceneAgentsKeysTakeWalkBoxesAndARenderPriority) {
    Check({"walk boxes and a priority",
           "SceneSetWalkBoxes('room', 'room_floor') SceneSetRenderPriority('room', 3.7) return 1",
           {Num(1)},
           {}});
    // Both calls write keys of the scene agent, and the scene takes them over in this step.
    // Reading the walk boxes or the priority before it would show the old values.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mpRoom->GetWalkBoxes().GetObjectName(), String("room_floor.wbox"));
    EXPECT_EQ(mpRoom->GetRenderPriority(), 3) << "truncated";
    // The packed floor is four by two unit cells around the origin: two triangles a cell.
    ASSERT_NE(mpRoom->GetWalkBoxes().GetObject(), nullptr);
    // Four by two cells with two triangles each make 16. The floor reaches from -2 to 2 in x, so
    // the check below finds x = 1.5 on it and x = 2.5 off it.
    EXPECT_EQ(mpRoom->GetWalkBoxes().GetObject()->mTris.GetSize(), 16);
    Check({"on and off the packed floor",
           "return WalkBoxesValidatePosition('room_floor', {x = 1.5, y = 0, z = -0.5}), "
           "WalkBoxesValidatePosition('room_floor', {x = 2.5, y = 0, z = 0})",
           {Bool(true), Bool(false)},
           {}});
    Check({"walk boxes that do not load change nothing", "SceneSetWalkBoxes('room', 'none') return 1", {Num(1)},
           {Plain("MetaStream::Open: Unable to open \"none.wbox\".")}});
    // The step is run again before looking, because a wrongly written key would change the scene
    // here and not at the call.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(mpRoom->GetWalkBoxes().GetObjectName(), String("room_floor.wbox"));
}

TEST_F(ScriptHarness, SceneEntriesAndStartStates) {
    // The first case moves the start position without moving the agent; the restore is what brings
    // the agent there. Capturing replaces that start position with (4, 0, 0), which the next
    // restore uses. The new entry raises the names from 8 to 9, yet no agent "extra" exists: an
    // entry added to the open scene does not make its agent at once.
    const Case cases[] = {
        {"a start position and its restore",
         "SceneSetAgentStartPosition('room', 'plain', 1, 2, 3) SceneRestoreAllAgents('room') return AgentGetPos('plain')",
         {Vec(1, 2, 3)},
         {}},
        {"capture and restore", "AgentSetPos('plain', {x = 4, y = 0, z = 0}) SceneCaptureAgentInfo('room', 'plain', 1)\n"
                                "AgentSetPos('plain', {x = 0, y = 0, z = 0}) AgentRestore('plain') return AgentGetPos('plain')",
         {Vec(4, 0, 0)},
         {}},
        {"a new entry", "SceneAddAgent('room', 'extra', 'crate.prop') local names = SceneGetAgentNames('room')\n"
                        "return #names, AgentExists('extra')",
         {Num(9), Bool(false)},
         {}},
        {"the entry's property set and its parents",
         "return SceneGetAgentSceneProps('room', 'extra') ~= nil, SceneGetAgentScenePropNames('room', 'extra')",
         {Bool(true), Str("crate.prop")},
         {}},
        {"no referenced scene", "return SceneGetReferencedScene('room'), SceneGetReferencedScene('room', -1)",
         {Nil(), Nil()},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// ---- Walk animator, walk boxes and moves ---------------------------------------------------------

TEST_F(ScriptHarness, AgentsWithoutAWalkAnimatorOrALookAtTarget) {
    // The empty line lists are part of the expectation: agents that lack a walk animator are
    // common, so neither the reads nor the writes report them. A missing agent also moves at 0.
    const Case cases[] = {
        {"no walk animator moves at 0", "return AgentGetForwardAnimVelocity('plain'), AgentGetForwardAnimVelocity('nobody')",
         {Num(0), Num(0)},
         {}},
        {"no look-at target node name", "return AgentGetLookAtPosition('plain')", {Nil()}, {}},
        {"a previous position for no walk animator", "AgentSetWalkAnimatorPrevPos('plain') "
                                                     "AgentSetWalkAnimatorPrevPos('plain', {x = 1, y = 2, z = 3}) return 1",
         {Num(1)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// A 4 x 2 floor of unit cells at y = 0: cell i of the first row spans x i..i+1, z 0..1, its
// triangle 2i the half where (x - i) + z < 1, its triangle 2i + 1 the other half.
TEST_F(ScriptHarness, WalkBoxTrianglesSwitchByTheirTruncatedIndex) {
    WalkBoxes floor;
    walkbox_test::AddGrid(floor, 4, 2, 1.0f, 0.0f);
    // Taken from the grid itself so that the case below can use the first index past the last
    // vertex, whatever the grid helper shares between cells.
    const int vertices = floor.mVerts.GetSize();
    WriteObject("M:\\floor.wbox", floor);
    // Index 2.9 is cut to 2, the first half of the second cell. The point (1.2, 0.3) has 0.2 + 0.3
    // = 0.5 and lies in it; (1.8, 0.7) has 0.8 + 0.7 = 1.5 and lies in triangle 3, which stays
    // enabled. With 16 triangles the last index is 15, so -1 and 16 are both outside. The disabled
    // triangle stays so until the case that enables all of them.
    const Case cases[] = {
        {"triangle 2.9 is triangle 2",
         "WalkBoxesDisableTri('floor', 2.9) return WalkBoxesValidatePosition('floor', {x = 1.2, y = 0, z = 0.3}), "
         "WalkBoxesValidatePosition('floor', {x = 1.8, y = 0, z = 0.7}), WalkBoxesValidatePosition('floor', {x = 0.2, y = 0, z = 0.3})",
         {Bool(false), Bool(true), Bool(true)},
         {}},
        {"-1 and the count change nothing",
         "WalkBoxesDisableTri('floor', -1) WalkBoxesDisableTri('floor', 16) return "
         "WalkBoxesValidatePosition('floor', {x = 0.2, y = 0, z = 0.3}), WalkBoxesValidatePosition('floor', {x = 3.8, y = 0, z = 1.8})",
         {Bool(true), Bool(true)},
         {}},
        {"enabled again", "WalkBoxesEnableAll('floor') return WalkBoxesValidatePosition('floor', {x = 1.2, y = 0, z = 0.3})",
         {Bool(true)},
         {}},
        {"the vertex count is no vertex",
         "WalkBoxesSetVertexPos('floor', " + std::to_string(vertices) + ", {x = 9, y = 9, z = 9}) "
         "return WalkBoxesValidatePosition('floor', {x = 3.5, y = 0, z = 1.5})",
         {Bool(true)},
         {}},
        {"no radius, no position", "return WalkBoxesPosOnWalkBoxes({x = 1, y = 3, z = 1})", {Vec(0, 0, 0)}, {}},
        {"walk boxes that do not exist", "return WalkBoxesGetClickPos('nowhere')", {Nil()},
         {Plain("MetaStream::Open: Unable to open \"nowhere.wbox\"."), Err("harness:3 failed execution.")}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, MovesEndWordsAndTheirCallbacks) {
    // The moves start in the order hero, crate, plain, and the ends are reported in reverse. Two
    // registrations of one function make two calls for each agent, hence six names. The second
    // case keeps those registrations, so its empty text really shows that stopping without the
    // argument calls nobody.
    const Case cases[] = {
        {"every agent's callbacks, newest first, a callback registered twice twice",
         "done = '' function Done(name) done = done .. name .. ';' end\n"
         "PhysicsSetDoneMovingCallback('Done') PhysicsSetDoneMovingCallback('Done')\n"
         "for _, n in ipairs({'hero', 'crate', 'plain'}) do\n"
         "  PhysicsMoveAgent(n, {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'never', 0) end\n"
         "PhysicsStopAllMovingAgents(true) return done",
         {Str("plain;plain;crate;crate;hero;hero;")},
         {}},
        {"stopped silently", "done = '' PhysicsMoveAgent('hero', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'TIME', 5)\n"
                             "PhysicsStopAllMovingAgents() return done",
         {Str("")},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
    // The end word in any case selects the timed end (mode 0); any other word the stopped end.
    Check({"end words", "PhysicsMoveAgent('hero', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'TIME', 2.5)\n"
                        "PhysicsMoveAgent('crate', {x = 1, y = 0, z = 0}, {x = 0, y = 0, z = 0}, true, 'tiem', 2.5) return 1",
           {Num(1)},
           {}});
    // The moves are still running at this point, so their states can be looked up by agent and
    // show what the words were turned into. The misspelt "tiem" lands in mode 1 without any
    // message.
    Physics::State *timed = Physics::Manager::GetState(FindAgent("hero"));
    Physics::State *stopped = Physics::Manager::GetState(FindAgent("crate"));
    ASSERT_TRUE(timed != nullptr && stopped != nullptr);
    EXPECT_EQ(timed->mEndMode, 0);
    EXPECT_FLOAT_EQ(timed->mTimeLimit, 2.5f);
    EXPECT_EQ(stopped->mEndMode, 1);
    // Eight arguments: the eighth asks for bouncing, at the default restitution of one half.
    Check({"eight arguments", "PhysicsMoveAgentThroughByTime('plain', {x = 2, y = 0, z = 0}, 1, true, true, 'stopped', 0, true) "
                              "return 1",
           {Num(1)},
           {}});
    Physics::State *bouncing = Physics::Manager::GetState(FindAgent("plain"));
    ASSERT_NE(bouncing, nullptr);
    EXPECT_TRUE(bouncing->mbBouncing);
    EXPECT_FLOAT_EQ(bouncing->mRestitution, 0.5f);
}

TEST_F(ScriptHarness, PathsOfAgentsThatDoNotWalk) {
    // The scale starts at 1, and the 0 is dropped, so the second reading is 1 again. A missing
    // agent reads as 0, a value no agent here can be given. The wait returns without yielding
    // because nothing is being walked; if it did yield, the snippet would not get to its return
    // value within this call.
    const Case cases[] = {
        {"a zero speed scale is ignored",
         "local a = PathAgentGetSpeedScale('plain') PathAgentSetSpeedScale('plain', 0) local b = PathAgentGetSpeedScale('plain')\n"
         "PathAgentSetSpeedScale('plain', 2.5) return a, b, PathAgentGetSpeedScale('plain'), PathAgentGetSpeedScale('nobody')",
         {Num(1), Num(1), Num(2.5), Num(0)},
         {}},
        {"nothing to walk, nothing left", "return PathAgentIsPathing('plain'), PathAgentGetPathDistanceRemaining('plain')",
         {Bool(false), Num(0)},
         {}},
        {"a wait on a still agent does not yield", "PathAgentWait('plain') return 'went on'", {Str("went on")}, {}},
        {"no walk boxes, no walk", "return PathAgentTo('plain', {x = 1, y = 0, z = 0.5})", {Nil()}, {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// ---- Paths of a walking agent ----------------------------------------------------------------------

// A second open scene "yard.scene" whose "walker" (a skeleton of two joints, the walk animator and
// the path-to module) stands on a strip of 12 x 1 walk boxes of side 1 written with the engine's
// writer, at (0.5, 0, 0.5); frames of 100 ms in the engine's order on an injected clock.
class PathHarness : public path_script_test::WalkingFixture<ScriptHarness> {
protected:
    void SetUp() override {
        // The base set-up comes first because it prepares the folder, the script state and the
        // room that everything below uses. The injected clock starts before the yard opens, so the
        // walk is timed by Step alone.
        ScriptHarness::SetUp();
        StartClock();
        Handle<PropertySet> walker = WriteWalker("walker.prop", "walker.skl");
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("yard.scene"), Handle<PropertySet>());
            scene.AddAgent(String("walker"), walker);
        });
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpWalker = FindAgent("walker");
        ASSERT_NE(mpWalker, nullptr);
        // The walker is placed by hand, so its cached world transform has to be invalidated.
        // Otherwise the first path could start from the place it had when the scene opened.
        mpWalker->mpNode->mLocal.mTrans = Vector3(0.5f, 0.0f, 0.5f);
        mpWalker->mpNode->InvalidateGlobalTransform();
        mLog.Clear();
    }
    void TearDown() override {
        // The scenes go down while the injected clock is still in place. The frame timer is then
        // replaced by a default one before the base tear-down, which uses that timer to reset the
        // time scale.
        Scene::ShutdownAll();
        FrameTimer::Get() = FrameTimer();
        ScriptHarness::TearDown();
    }
    // True while a path mover exists and is on a path. The mover is looked up without being made,
    // so an agent that has not yet been sent anywhere counts as not walking.
    bool Walking() {
        PathMover *mover = mpWalker->mpNode->GetObjData<PathMover>(Symbol(), false);
        return mover != nullptr && mover->IsPathing();
    }
    Agent *mpWalker = nullptr;
};

TEST_F(PathHarness, AWalksRemainingDistanceIsItsPathsLengthThenZeroAtTheEnd) {
    // Along the strip's middle the path is the straight line: 6 long (glm's distance).
    const glm::vec3 start(0.5f, 0.0f, 0.5f), goal(6.5f, 0.0f, 0.5f);
    const double length = glm::distance(start, goal);
    Check({"the walk starts with its whole length left",
           "PathAgentTo('walker', {x = 6.5, y = 0, z = 0.5}) "
           "return PathAgentIsPathing('walker'), PathAgentGetPathDistanceRemaining('walker')",
           {Bool(true), Num(length)},
           {}});
    int frames = 0;
    // The limit of 200 frames, or 20 seconds at 100 ms each, keeps a walk that does not arrive
    // from hanging the test. In that case the assertion after the loop fails.
    while (Walking() && frames < 200) {
        Step();
        ++frames;
    }
    EXPECT_GT(frames, 1) << "the walk takes frames";
    ASSERT_FALSE(Walking());
    // Arrival is exact to 1e-5, so the walk must finish on the goal itself and not merely within
    // one frame's step of it.
    Check({"at the end nothing is left",
           "return PathAgentIsPathing('walker'), PathAgentGetPathDistanceRemaining('walker'), AgentGetWorldPos('walker')",
           {Bool(false), Num(0), Vec(goal.x, goal.y, goal.z)},
           {}});
}

// ---- Text and rollovers --------------------------------------------------------------------------

// A second open scene "board.scene" holding the text agent "Sign1" (the text module) with the font
// "box.font": every letter 10 wide, the space 5, lines 20 high. Layouts are counted by hand from
// those advances.
class TextHarness : public ScriptHarness {
protected:
    void SetUp() override {
        ScriptHarness::SetUp();
        auto *font = new Font();
        font->mHeight = 20.0f;
        // Every glyph slot gets an entry in code order, so any character of a text finds its
        // advance at its own code. The texture rectangle is the same for all, as the layout tests
        // use nothing but widths and heights.
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            g.mGlyph = {0.0f, 0.1f, 0.0f, 0.1f};
            g.mWidth = code == ' ' ? 5.0f : 10.0f;
            g.mHeight = 20.0f;
            font->mGlyphInfo.Add(g);
        }
        mpCache->AddCachedObject(String("box.font"), font);
        // The order matters here. The attach hook must be in place before the scene opens for the
        // agent to get its text object, and the module set must be written before
        // InitModulePropertySets runs and before the scene entry asks for it.
        SetAgentModuleAttach(AgentModule::eText, &RenderObject_Text::Attach);
        ASSERT_TRUE(RenderObject_Text::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        WriteScene("board.scene", [&](Scene &scene) {
            scene.AddAgent(String("board.scene"), Handle<PropertySet>());
            Scene::AgentInfo *sign = scene.AddAgent(String("Sign1"), GetModulePropertySet(AgentModule::eText));
            // The font is set on the agent's scene properties and not on the shared module set, so
            // it stays with this one sign.
            sign->mAgentSceneProps.SetKeyValue<Handle<Font>>(Symbol("Text Font"), Handle<Font>(String("box.font")));
        });
        ASSERT_NE(Open("board.scene"), nullptr);
        PropertySet::ProcessModifiedSets();
        mpSign = FindAgent("Sign1");
        ASSERT_NE(mpSign, nullptr);
        mpText = mpSign->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
        ASSERT_NE(mpText, nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        // The scenes are shut down while the attach hook is still set; afterwards the hook is
        // cleared, because it would outlive this test.
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eText, nullptr);
        ScriptHarness::TearDown();
    }
    // A case, then the frame's property step that applies the keys it wrote.
    void CheckThenApply(const Case &c) {
        Check(c);
        PropertySet::ProcessModifiedSets();
    }
    Agent *mpSign = nullptr;
    RenderObject_Text *mpText = nullptr;
};

TEST_F(TextHarness, HeightsAreAbsoluteAndTheEmptyTextMeasuresTheCurrentOne) {
    // Heights are (line breaks - 1) x 20: "ab" has none (-20), four lines have three (40).
    CheckThenApply({"four lines", "TextSet('Sign1', 'a\\nb\\nc\\nd') return TextGetHeight('Sign1', 'ab')", {Num(20)}, {}});
    Check({"the current text", "return TextGetHeight('Sign1', ''), TextGetHeight('Sign1'), TextGetHeight('nobody')",
           {Num(40), Num(40), Num(0)},
           {}});
}

TEST_F(TextHarness, PagesAndLinesFollowTheFontsAdvances) {
    // Wrapped at 30: "aa" is 20 wide and " bb" 25 more, so every word starts a line of its own.
    CheckThenApply({"the text", "TextSet('Sign1', 'aa bb cc dd') TextSetWidth('Sign1', 0.3) return 1", {Num(1)}, {}});
    // The space that caused a break stays at the end of its line, so the first line is "aa " and
    // the last, with nothing after it, is "dd". The width 0.3 written above is the wrap at 30 in
    // font units.
    const Case cases[] = {
        {"four lines 20 high", "local l = TextGetLines('Sign1') return #l, l[1], l[4], TextGetNumLines('Sign1'), TextGetLineHeight('Sign1')",
         {Num(4), Str("aa "), Str("dd"), Num(4), Num(20)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
    // One line to a page turns the four lines into four pages, numbered 0 to 3. That makes 4 the
    // first page out of range in the cases below.
    mpSign->GetProperties()->SetKeyValue<int32_t>(Symbol("Text Max Lines To Display"), 1);
    PropertySet::ProcessModifiedSets();
    const Case pages[] = {
        {"one line a page", "return TextGetNumPages('Sign1'), TextGetCurPage('Sign1'), TextGetNumPages('nobody')",
         {Num(4), Num(0), Nil()},
         {}},
        {"the page count and -1 change nothing",
         "TextSetCurPage('Sign1', 4) local a = TextGetCurPage('Sign1') TextSetCurPage('Sign1', -1) return a, TextGetCurPage('Sign1')",
         {Num(0), Num(0)},
         {}},
        {"2.7 is page 2", "TextSetCurPage('Sign1', 2.7) return TextGetCurPage('Sign1')", {Num(2)}, {}},
    };
    for (const Case &c : pages)
        Check(c);
    // Setting the page shown does not lay the text out again.
    mpText->mbLayoutDirty = false;
    Check({"the current page again", "TextSetCurPage('Sign1', 2) return TextGetCurPage('Sign1')", {Num(2)}, {}});
    EXPECT_FALSE(mpText->mbLayoutDirty) << "no new layout";
    Check({"another page", "TextSetCurPage('Sign1', 3) return TextGetCurPage('Sign1')", {Num(3)}, {}});
    EXPECT_TRUE(mpText->mbLayoutDirty);
}

TEST_F(TextHarness, TheRenderObjectKeepsTheSecondPacingController) {
    Check({"two controllers", "first = TextCreatePlaybackController('Sign1') second = TextCreatePlaybackController('Sign1')\n"
                              "return first ~= second, TextCreatePlaybackController('nobody')",
           {Bool(true), Nil()},
           {}});
    // The name below is made from the agent's, which does not tell which of the two controllers
    // was kept. The test therefore renames both through their script tables and looks at this
    // pointer again: "second" means that the later one is held.
    PlaybackController *kept = mpText->GetPlaybackController();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->mName, Symbol("ScriptTextPBC_Sign1"));
    // The two globals are cleared in the same chunk, so the script state no longer holds either
    // controller through them.
    Check({"the second renamed", "ControllerSetName(second, 'second') ControllerSetName(first, 'first') first, second = nil, nil return 1",
           {Num(1)},
           {}});
    EXPECT_EQ(kept->mName, Symbol("second"));
}

TEST_F(TextHarness, RolloverCursorsAndColours) {
    // Gives the agent an own green text colour but no scene value for it. Switching the rollover
    // colour off has nothing to go back to then, and must leave this green in place.
    FindAgent("plain")->GetProperties()->SetKeyValue<Color>(Symbol("Text Color"), Color(0, 1, 0, 1));
    const Case cases[] = {
        {"a cursor beyond the last", "RolloverSetRolledOnCallback('Far', 3) return 1", {Num(1)},
         {Err("Cursor 3 does not exist")}},
        {"no scene value keeps the own key",
         "RolloverEnableTextColor('plain', false) local c = AgentGetProperty('plain', 'Text Color') return c.r, c.g",
         {Num(0), Num(1)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
    // Walks the cursors until Get returns null and makes sure that the name meant for the missing
    // cursor 3 was not stored on another one.
    for (int i = 0; Cursor::Get(i) != nullptr; ++i)
        EXPECT_NE(Cursor::Get(i)->mRolledOnCallback, String("Far")) << i;
}

// ---- Subtitles -----------------------------------------------------------------------------------

// The language database "english.langdb" (our writer) with line 2 "[softly] Hello, {nod} visitor!
// [aside] Welcome." spoken by HERO; subtitles of that line shown on controllers of their own.
class SubtitleHarness : public ScriptHarness {
protected:
    void SetUp() override {
        ScriptHarness::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        LanguageDatabase database;
        // The map key and the id set on the line are both 2; the subtitles ask for the line as
        // "2.langres", so the two have to agree.
        LanguageResource &line = database.mLanguageResources[2];
        line.SetId(2);
        line.mPrefix = "HERO";
        line.mText = "[softly] Hello, {nod} visitor! [aside] Welcome.";
        WriteObject("M:\\english.langdb", database);
        // The database is made current by file name, so the file must already be written. The
        // preferences were created above because the stripping of comments is read from them.
        LanguageDatabase::SetCurrent(String("english.langdb"));
        mLog.Clear();
    }
    void TearDown() override {
        // The subtitles were made with new and belong to this fixture. They are deleted before the
        // controllers they are shown on are released, and the callback lists, the database and the
        // preferences follow, as each of them is shared beyond this test.
        for (Subtitle *s : mOwned)
            delete s;
        mOwned.clear();
        mControllers.clear();
        PlaybackController::KillAll();
        Subtitle::ClearAllCallbackLists();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        ScriptHarness::TearDown();
    }
    // A subtitle of line 2 on a new playing controller of that length.
    Subtitle *Show(float length, int32_t dialogInstance = -1) {
        Ptr<PlaybackController> c = PlaybackController::New();
        c->SetLength(length);
        if (dialogInstance != -1) {
            auto *id = new DialogInstance::InstanceID();
            id->mID = dialogInstance;
            c->AddObjData<DialogInstance::InstanceID>(id, Symbol("dialog_instance"));
        }
        mControllers.push_back(c);
        auto *s = new Subtitle();
        s->Display(c.get(), HandleLock<LanguageResource>(String("2.langres")));
        mOwned.push_back(s);
        // Playing starts after the subtitle has been put on its controller, so the subtitle is
        // there from the controller's first update on.
        c->Play();
        return s;
    }
    // One frame of 50 ms as far as subtitles are concerned: the controllers advance first, then
    // the periodic objects update. Tests show their subtitles, run one frame, and look at the
    // outcome afterwards.
    static void Frame() {
        PlaybackController::UpdateAll(0.05f, 0.05f);
        Periodic::UpdateAll();
    }
    // The id as text, ready to be spliced into a Lua snippet as a number.
    static std::string Id(const Subtitle *s) { return std::to_string(s->miID); }
    std::vector<Subtitle *> mOwned;
    std::vector<Ptr<PlaybackController>> mControllers;
};

TEST_F(SubtitleHarness, TheLastCreateCallbackIsTheOneCalled) {
    Check({"two callbacks", "heard = '' function First(id) heard = heard .. 'first;' end "
                            "function Second(id) heard = heard .. 'second;' end\n"
                            "SubtitleSetCreateCallback('First') SubtitleSetCreateCallback('Second') return 1",
           {Num(1)},
           {}});
    Show(5.0f);
    // The callback is heard of after this frame; the check that follows finds "second;" alone, so
    // the later registration replaced the first and was not added to it.
    Frame();
    Check({"the second", "return heard", {Str("second;")}, {}});
}

TEST_F(SubtitleHarness, TextsCommentsAndTheDialogInstance) {
    const std::string plain = Id(Show(4.0f));
    const std::string seven = Id(Show(4.0f, 7));
    Frame();
    // Square brackets are comments: they leave the text and come back as a list, here "softly,
    // aside". The braces around "nod" are removed as well but not listed. The spaces around
    // removed parts are closed up, so a single space stands between "Hello," and "visitor!".
    const Case cases[] = {
        {"stripped", "return SubtitleGetText(" + plain + "), SubtitleGetTextComments(" + plain + "), SubtitleGetPrefix(" + plain + ")",
         {Str("Hello, visitor! Welcome."), Str("softly, aside"), Str("HERO")},
         {}},
        {"no dialog instance is nil", "return SubtitleGetDlgInstanceID(" + plain + "), SubtitleGetDlgInstanceID(" + seven + ")",
         {Nil(), Num(7)},
         {}},
        {"Render hands its arguments back", "return Render(1, 2)", {Num(1), Num(2)}, {}},
    };
    for (const Case &c : cases)
        Check(c);
    // Switching the preference off changes what is returned for a subtitle already on show, so the
    // text is stripped when asked for. The list of comments stays the same either way.
    GameEngine::GetPrefsSet()->SetKeyValue<bool>(Symbol("Strip director's comments"), false);
    Check({"kept", "return SubtitleGetText(" + plain + "), SubtitleGetTextComments(" + plain + ")",
           {Str("[softly] Hello, {nod} visitor! [aside] Welcome."), Str("softly, aside")},
           {}});
}

TEST_F(SubtitleHarness, AnEarlyEndMarksTheOlderOfTwoEqualLinesNeverAFadedOne) {
    // The faded line is both the oldest and the shortest, so it would be picked if it were
    // considered at all. Its contribution of 0 takes it out, and of the two equal lines that are
    // left the older one is marked.
    Subtitle *faded = Show(1.0f);
    Subtitle *older = Show(3.0f);
    Subtitle *newer = Show(3.0f);
    faded->GetControllerPtr()->SetContribution(0.0f);
    Frame();
    Check({"advanced", "AdvanceActiveSubtitles() return 1", {Num(1)}, {}});
    EXPECT_TRUE(older->mbDone);
    EXPECT_FALSE(newer->mbDone);
    EXPECT_FALSE(faded->mbDone);
}

// ---- Input and input mappers ---------------------------------------------------------------------

class InputHarness : public ScriptHarness {
protected:
    void SetUp() override {
        ScriptHarness::SetUp();
        // "keys.imap", written with the engine's writer: space down calls OnKey.
        InputMapper keys;
        // The arguments are the code, the kind of event, the function and the controller override,
        // where -1 means none. MappingText shows them in the same order.
        keys.AddEvent(32, 0, String("OnKey"), -1);
        WriteObject("M:\\keys.imap", keys);
        InputMapper::SetInputEnabled(true);
        // OnKey adds one entry per event to the global "heard", as code/type/controller/agent
        // followed by a semicolon. The order and number of calls can then be read from one string,
        // and an event without an agent shows an empty last part.
        Check({"the listeners",
               "heard = '' function OnKey(e) heard = heard .. e.code .. '/' .. e.type .. '/' .. e.controller .. '/' .. "
               "e.agentName .. ';' end return 1",
               {Num(1)},
               {}});
    }
    // Fetches the mapper from the cache by name, so it is the same object that the scripts edit
    // and changes made by a snippet show at once.
    InputMapper *Keys() {
        return Handle<InputMapper>(mpCache->RetrieveObject(String("keys.imap"), nullptr)).GetObject();
    }
    // One mapping as "code/kind/name/override".
    std::string MappingText(int index) {
        // An index outside the list yields null and is shown as "none", which lets a failing
        // comparison print something useful instead of crashing.
        const InputMapper::EventMapping *m = Keys()->GetMapping(index);
        if (m == nullptr)
            return "none";
        return std::to_string(m->mInputCode) + "/" + std::to_string(m->mEvent) + "/" + m->mScriptFunction.c_str() +
               "/" + std::to_string(m->mControllerIndexOverride);
    }
};

TEST_F(InputHarness, AnActivatedMapperIsActiveAtOnceAndListedFromTheNextDispatch) {
    // Activation is queued until the next dispatch. InputMapperIsActive already counts the queued
    // mapper, but the list of names does not yet, hence true beside 0.
    Check({"activated", "InputMapperActivate('keys') return InputMapperIsActive('keys'), #InputMapperGetActiveMapperNames()",
           {Bool(true), Num(0)},
           {}});
    InputMapper::DispatchEvents();
    Check({"listed after the dispatch", "local n = InputMapperGetActiveMapperNames() return #n, n[1]",
           {Num(1), Str("keys.imap")},
           {}});
    // Deactivating takes the mapper out of the list at once, without waiting for a dispatch.
    Check({"deactivated", "InputMapperDeactivate('keys') return InputMapperIsActive('keys'), #InputMapperGetActiveMapperNames()",
           {Bool(false), Num(0)},
           {}});
    // Here the mapper is still queued when the second call passes false, which shows that a single
    // deactivation also withdraws a queued activation.
    Check({"false as second argument", "InputMapperActivate('keys') InputMapperActivate('keys', false) return InputMapperIsActive('keys')",
           {Bool(false)},
           {}});
    InputMapper::DispatchEvents();
    Check({"all of the active list", "InputMapperActivate('keys') return InputMapperIsActive('keys')", {Bool(true)}, {}});
    // Moves the mapper from the queue into the active list, which is what InputMapperDeactivateAll
    // empties. The next two checks show the difference: a listed mapper goes, one still queued
    // stays.
    InputMapper::DispatchEvents();
    Check({"deactivating all", "InputMapperDeactivateAll() return InputMapperIsActive('keys')", {Bool(false)}, {}});
    Check({"a pending mapper stays active", "InputMapperActivate('keys') InputMapperDeactivateAll() return InputMapperIsActive('keys')",
           {Bool(true)},
           {}});
    Check({"deactivating all takes no arguments: those given come back",
           "InputMapperActivate('keys') return InputMapperDeactivateAll('a', 3)", {Str("a"), Num(3)}, {}});
    Check({"a mapper that does not load", "return InputMapperIsActive('nothing')", {Bool(false)},
           {Plain("MetaStream::Open: Unable to open \"nothing.imap\".")}});
}

TEST_F(InputHarness, MappingsAreEditedByIndex) {
    Check({"a bare mapping", "InputMapperClear('keys') InputMapperAddEvent('keys') return 1", {Num(1)}, {}});
    ASSERT_EQ(Keys()->GetMappingCount(), 1);
    EXPECT_EQ(MappingText(0), "0/0//-1");
    // The count of arguments includes the mapper's name. Five give a full mapping, six are too
    // many and give a bare one, and four leave the override at -1. With the bare mapping from
    // before, the list is then: bare, 32, bare, 34.
    Check({"five arguments, then six, then four",
           "InputMapperAddEvent('keys', 32, 1, 'OnKey', 2) InputMapperAddEvent('keys', 33, 1, 'X', 2, 'extra')\n"
           "InputMapperAddEvent('keys', 34, 1, 'Y') return 1",
           {Num(1)},
           {}});
    ASSERT_EQ(Keys()->GetMappingCount(), 4);
    EXPECT_EQ(MappingText(1), "32/1/OnKey/2");
    EXPECT_EQ(MappingText(2), "0/0//-1") << "more than five arguments take none of them";
    EXPECT_EQ(MappingText(3), "34/1/Y/-1");
    // Traced through: removing index 0 leaves 32, bare, 34; index 10 lies past the end and removes
    // the last, leaving 32, bare; index -1 removes nothing. Two mappings remain.
    Check({"an index past the end removes the last", "InputMapperDeleteEvent('keys', 0) InputMapperDeleteEvent('keys', 10) "
                                                      "InputMapperDeleteEvent('keys', -1) return 1",
           {Num(1)},
           {}});
    ASSERT_EQ(Keys()->GetMappingCount(), 2);
    EXPECT_EQ(MappingText(0), "32/1/OnKey/2");
    EXPECT_EQ(MappingText(1), "0/0//-1");
    // The name ends at the first opening bracket, so "f(1)" becomes "f" and "g(h(2))" becomes "g".
    // The index 1.9 is cut to 1.
    Check({"the name is cut at its first bracket",
           "InputMapperSetCallback('keys', 0, 'f(1)') InputMapperSetCallback('keys', 1.9, 'g(h(2))') return 1",
           {Num(1)},
           {}});
    EXPECT_EQ(MappingText(0), "32/1/f/2");
    EXPECT_EQ(MappingText(1), "0/0/g/-1");
    // With two mappings the valid indices are 0 and 1. The first line of calls changes mapping 1,
    // and the rest aim at 2 and -1 and must leave both as they are; unlike the deletion, the
    // setters do not fall back to the last mapping.
    Check({"setters in range and out of it",
           "InputMapperSetInput('keys', 1, 65) InputMapperSetEvent('keys', 1, 1) InputMapperSetControllerOverride('keys', 1, 3)\n"
           "InputMapperSetInput('keys', 2, 99) InputMapperSetEvent('keys', -1, 7) InputMapperSetControllerOverride('keys', 2, 9)\n"
           "InputMapperSetCallback('keys', 2, 'z') return 1",
           {Num(1)},
           {}});
    EXPECT_EQ(MappingText(0), "32/1/f/2");
    EXPECT_EQ(MappingText(1), "65/1/g/3");
    // Deleting from an empty list is accepted quietly and the count stays at 0.
    Check({"cleared", "InputMapperClear('keys') InputMapperDeleteEvent('keys', 0) return 1", {Num(1)}, {}});
    EXPECT_EQ(Keys()->GetMappingCount(), 0);
}

TEST_F(InputHarness, QueuedEventsReachTheMappedFunctionsAtTheNextDispatch) {
    // The three codes lie below, far above and just above the range. The upper end itself, 1026,
    // is queued further down, where it has no mapping and is therefore not heard.
    Check({"codes outside 1..1026 queue nothing",
           "InputMapperQueueEvent(0, 0) InputMapperQueueEvent(2000, 0) InputMapperQueueEvent(1027, 0) return 1",
           {Num(1)},
           {}});
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    Check({"space queued", "InputMapperActivate('keys') InputMapperQueueEvent(32, 0, 'hero') return heard", {Str("")}, {}});
    ASSERT_EQ(InputMapper::GetQueuedEventCount(), 1);
    // An event queued from a script carries controller 4, unless the mapping overrides it. The
    // same number returns in the text heard below.
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mController, 4);
    InputMapper::DispatchEvents();
    Check({"heard with controller 4", "return heard", {Str("32/0/4/hero;")}, {}});
    // Of these three events just the first is heard: the mapping covers kind 0 of code 32, so the
    // kind 1 event and code 1026 find no function. The new entry has controller 2 from the
    // override and an empty agent name.
    Check({"an override", "InputMapperSetControllerOverride('keys', 0, 2) InputMapperQueueEvent(32, 0) "
                          "InputMapperQueueEvent(32, 1) InputMapperQueueEvent(1026, 0) return 1",
           {Num(1)},
           {}});
    InputMapper::DispatchEvents();
    Check({"the override replaces the controller", "return heard", {Str("32/0/4/hero;32/0/2/;")}, {}});
}

TEST_F(InputHarness, AHandlerAddedTwiceHearsEachEventTwice) {
    Check({"added twice", "h = {n = 0} function h:OnKey(e) self.n = self.n + e.controller end\n"
                          "InputMapperAddHandler('keys', h) InputMapperAddHandler('keys', h) return InputMapperIsActive('keys')",
           {Bool(true)},
           {}});
    // Adding a handler also activates the mapper, but as a queued activation, so a dispatch is
    // needed before events are queued for it.
    InputMapper::DispatchEvents();
    Check({"queued", "InputMapperQueueEvent(32, 0) return 1", {Num(1)}, {}});
    InputMapper::DispatchEvents();
    // Each call adds the controller number 4, so two calls make 8, and the single call after one
    // removal makes 12. The empty "heard" shows that handlers take the place of the global
    // function.
    Check({"twice, and the global function not at all", "return h.n, heard", {Num(8), Str("")}, {}});
    Check({"one removal leaves one", "InputMapperRemoveHandler('keys', h) InputMapperQueueEvent(32, 0) return InputMapperIsActive('keys')",
           {Bool(true)},
           {}});
    InputMapper::DispatchEvents();
    Check({"once", "return h.n", {Num(12)}, {}});
    Check({"another table removes nothing", "InputMapperRemoveHandler('keys', {}) return InputMapperIsActive('keys')",
           {Bool(true)},
           {}});
    Check({"the last removal deactivates", "InputMapperRemoveHandler('keys', h) return InputMapperIsActive('keys')",
           {Bool(false)},
           {}});
    // A nil, a number and a missing argument each get their own message, and none of them
    // activates the mapper, although the mapper itself is valid.
    Check({"nil, a number and a missing mapper are refused",
           "InputMapperAddHandler('keys', nil) InputMapperAddHandler('keys', 5) InputMapperAddHandler('keys')\n"
           "return InputMapperIsActive('keys')",
           {Bool(false)},
           {Err("Invalid table or input mapper"), Err("Invalid table or input mapper"),
            Err("Invalid table or input mapper")}});
    Check({"a mapper that does not load", "InputMapperAddHandler('nothing', {}) return 1", {Num(1)},
           {Plain("MetaStream::Open: Unable to open \"nothing.imap\"."), Err("Invalid table or input mapper")}});
}

// The function named with "<AGENT>" is looked up for each event's own agent.
TEST_F(InputHarness, AnAgentsNameInTheFunctionNameIsResolvedForEachEvent) {
    Check({"one function per agent",
           "met = '' function OnheroKey(e) met = met .. 'hero;' end function OncrateKey(e) met = met .. 'crate;' end\n"
           "InputMapperClear('keys') InputMapperAddEvent('keys', 65, 0, 'On<AGENT>Key') InputMapperActivate('keys') return 1",
           {Num(1)},
           {}});
    // Brings the mapper into the active list before any event is queued, so that the events below
    // meet it.
    InputMapper::DispatchEvents();
    Check({"two agents", "InputMapperQueueEvent(65, 0, 'hero') InputMapperQueueEvent(65, 0, 'crate') "
                         "InputMapperQueueEvent(65, 0, 'hero') return 1",
           {Num(1)},
           {}});
    // One mapping serves all three events. Had the name been resolved once and kept, the crate's
    // event would have called the hero's function; returning to the hero at the end shows the same
    // for the other direction.
    InputMapper::DispatchEvents();
    Check({"each its own", "return met", {Str("hero;crate;hero;")}, {}});
}

// The pick hook below is a lambda without captures, so what it answers has to live outside the
// test body. The test changes this between dispatches to move the pointer on and off an agent.
Agent *gInputHarnessPicked = nullptr;

TEST_F(InputHarness, RolloverEventsComeAsCode800BeginThenEnd) {
    // The hooks are process-wide. The previous ones are copied here and put back before the final
    // check, and no assertion stands in between that could leave the test with the replacement
    // still installed.
    GameWindowServices saved = GameWindowHooks::Get();
    GameWindowServices services = saved;
    services.mPickAgent = [](int, int, bool) { return gInputHarnessPicked; };
    GameWindowHooks::Install(services);
    Check({"the rollover mappings", "InputMapperClear('keys') InputMapperAddEvent('keys', 800, 0, 'OnKey')\n"
                                    "InputMapperAddEvent('keys', 800, 1, 'OnKey') InputMapperActivate('keys') return 1",
           {Num(1)},
           {}});
    // The first dispatch finds nothing under the pointer and merely brings the mapper into the
    // active list. The next sees the hero and sends the begin event.
    InputMapper::DispatchEvents();
    gInputHarnessPicked = FindAgent("hero");
    InputMapper::DispatchEvents();
    gInputHarnessPicked = nullptr;
    // The pick is now null, yet the end event still names the hero: it is sent for the agent that
    // was left. Both events carry -1 as controller, not the 4 of events queued by scripts.
    InputMapper::DispatchEvents();
    GameWindowHooks::Install(saved);
    Check({"enter, then leave", "return heard", {Str("800/0/-1/hero;800/1/-1/hero;")}, {}});
}

TEST_F(InputHarness, CodeNamesKeysAndDevices) {
    // Code 0 has a name, "None", while a code missing from the table and a negative one get the
    // same placeholder text. The vibration call returns nothing at all even though it is given
    // arguments, unlike functions such as Render that hand theirs back.
    const Case cases[] = {
        {"names from the code table",
         "return InputGetInputCodeName(65), InputGetInputCodeName(0), InputGetInputCodeName(41), InputGetInputCodeName(-5)",
         {Str("A"), Str("None"), Str(" - UNKNOWN - "), Str(" - UNKNOWN - ")},
         {}},
        {"no key is down", "return InputPCIsVKeyPressed(65), InputPCIsVKeyPressed(1), InputPCIsVKeyPressed()",
         {Bool(false), Bool(false), Bool(false)},
         {}},
        {"no swap, no pad", "return InputPCMouseButtonsAreSwapped(), IsJoystickXbox()", {Bool(false), Bool(false)}, {}},
        {"nunchuk and vibration do nothing", "InputEnableNunchuk(true) return InputSetVibration(1, true, 2)", {}, {}},
    };
    for (const Case &c : cases)
        Check(c);
}

// ---- Faults built soundly ------------------------------------------------------------------------

// Gives an agent a selection box (a selectable module made on its node).
void GiveBox(Agent *agent, const Vector3 &min, const Vector3 &max) {
    // Passing true makes the module when the node has none and returns the present one otherwise,
    // so calling this again for the same agent replaces its box. The containment test relies on
    // that to widen the outer one.
    Selectable *selectable = agent->mpNode->GetObjData<Selectable>(Symbol(), true);
    ASSERT_NE(selectable, nullptr);
    selectable->mpAgent = agent;
    selectable->mBoundingBox.mMin = min;
    selectable->mBoundingBox.mMax = max;
}
// Sets the local transform directly and invalidates the cached world transform, so the next query
// sees the new place. For an agent without a parent, as in these tests, local and world are the
// same.
void Place(Agent *agent, const Vector3 &position, const Quaternion &rotation) {
    agent->mpNode->mLocal.mTrans = position;
    agent->mpNode->mLocal.mRot = rotation;
    agent->mpNode->InvalidateGlobalTransform();
}

TEST_F(ScriptHarness, SelectionBoxesOnTheScreen) {
    GiveBox(FindAgent("plain"), Vector3(-1, -2, -3), Vector3(1, 2, 3));
    Place(FindAgent("plain"), Vector3(0, 0, 5), Quaternion::Identity());
    // Each bit of the corner index picks the minimum on one axis: 0 has no bit set and gives the
    // maximum corner, 7 has all three and gives the minimum, 2 gives the minimum in y. The box is
    // symmetric, so its local centre is the origin and its world centre the agent's place at (0,
    // 0, 5). That place is 10 in front of the camera at z = -5, hence the third screen component.
    const Case cases[] = {
        {"corner 0 is the maximum", "return AgentGetCorner('plain', 0)", {Vec(1, 2, 3)}, {}},
        {"corner 7 is the minimum", "return AgentGetCorner('plain', 7)", {Vec(-1, -2, -3)}, {}},
        {"corner 2.9 is bit 0x2: minimum y", "return AgentGetCorner('plain', 2.9)", {Vec(1, -2, 3)}, {}},
        {"no box", "return AgentGetCorner('hero', 1), AgentGetCorner('nobody', 1)", {Vec(0, 0, 0), Nil()}, {}},
        {"the centre, local and in the world",
         "return AgentGetSelectionCenter('plain'), AgentGetSelectionCenter('plain', true), "
         "AgentGetSelectionCenter('plain', true, 1)",
         {Vec(0, 0, 0), Vec(0, 0, 5), Vec(0, 0, 0)},
         {}},
        {"in front of the camera", "return AgentIsOnScreen('plain'), AgentIsOnScreen('hero')", {Bool(true), Bool(false)},
         {}},
        {"the camera of an agent", "return AgentGetName(AgentGetCamera('plain'))", {Str("cam")}, {}},
        {"straight ahead on the screen", "return AgentGetScreenPos('plain')", {Vec(0.5f, 0.5f, 10)}, {}},
        {"the cursor's ray agrees with the screen's",
         "CursorSetPos({x = 0.5, y = 0.5}) local a, b = CursorGet3DDirection(), ScreenPosToWorldDir({x = 0.5, y = 0.5})\n"
         "return a.x == b.x and a.y == b.y and a.z == b.z",
         {Bool(true)},
         {}},
    };
    for (const Case &c : cases)
        Check(c);
}

TEST_F(ScriptHarness, BoxesThatMeetOnlyWithAFarCornerCollide) {
    // Box (-1, 0, 0)-(0, 1, 1) at the origin, and the same box turned half round Y at
    // (-1.95, 0.95, 1.95): it spans x -1.95..-0.95, y 0.95..1.95, z 0.95..1.95, so the two share
    // the small cube next to (-1, 1, 1). The positions lie sqrt(8.5075) = 2.917 apart, more than
    // the two stored corners' lengths (sqrt 2 each) but less than the far corners' (sqrt 3 each).
    Agent *a = FindAgent("plain");
    Agent *b = FindAgent("hero");
    GiveBox(a, Vector3(-1, 0, 0), Vector3(0, 1, 1));
    GiveBox(b, Vector3(-1, 0, 0), Vector3(0, 1, 1));
    // The components are given as x, y, z, w. With w = 0 and y = 1 this negates x and z, so the
    // box becomes (0, 0, -1) to (1, 1, 0) before it is moved.
    const Quaternion halfTurn(0.0f, 1.0f, 0.0f, 0.0f);
    Place(a, Vector3(0, 0, 0), Quaternion::Identity());
    Place(b, Vector3(-1.95f, 0.95f, 1.95f), halfTurn);
    // Asked in both directions, because the answer must not depend on which of the two boxes is
    // the turned one.
    Check({"overlapping", "return AgentCollide('plain', 'hero'), AgentCollide('hero', 'plain')",
           {Bool(true), Bool(true)},
           {}});
    // The second box now starts at 1.05 in y and z and ends at -1.05 in x, while the first ends at
    // 1, 1 and -1. The gap is small enough that a test by radius alone would still report a hit.
    Place(b, Vector3(-2.05f, 1.05f, 2.05f), halfTurn);
    Check({"apart by 0.05 on each axis", "return AgentCollide('plain', 'hero')", {Bool(false)}, {}});
    Check({"without a box", "return AgentCollide('plain', 'crate')", {Bool(false)}, {}});
}

TEST_F(ScriptHarness, ContainmentTestsEveryCornerOfATurnedBox) {
    // A rod (-1, -0.1, -0.1)-(1, 0.1, 0.1) turned 45 degrees about Y reaches x and z of
    // +-(0.7071 + 0.0707) = +-0.7778 with its corners; the box spanned by its two stored corners
    // alone reaches z only +-0.6364.
    Agent *outer = FindAgent("plain");
    Agent *rod = FindAgent("hero");
    // The outer half depth of 0.7 is chosen to lie between 0.6364 and 0.7778. A test of the two
    // stored corners would accept the rod, and a test of all its corners must refuse it. The width
    // of 0.8 is enough either way.
    GiveBox(outer, Vector3(-0.8f, -1, -0.7f), Vector3(0.8f, 1, 0.7f));
    GiveBox(rod, Vector3(-1, -0.1f, -0.1f), Vector3(1, 0.1f, 0.1f));
    Place(outer, Vector3(0, 0, 0), Quaternion::Identity());
    const glm::quat turn = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
    // glm's own constructor takes w first, while this one takes it last, so the components are
    // passed by name to keep them in order.
    Place(rod, Vector3(0, 0, 0), Quaternion(turn.x, turn.y, turn.z, turn.w));
    Check({"the turned rod pokes out", "return AgentContaining('plain', 'hero')", {Bool(false)}, {}});
    // Half depth 0.8 now exceeds 0.7778 and the rod fits. The reverse question stays false, as the
    // thin rod cannot hold the box.
    GiveBox(outer, Vector3(-0.8f, -1, -0.8f), Vector3(0.8f, 1, 0.8f));
    Check({"a wider box holds it", "return AgentContaining('plain', 'hero'), AgentContaining('hero', 'plain')",
           {Bool(true), Bool(false)},
           {}});
}

TEST_F(ScriptHarness, ACopiedAttachmentHangsFromTheCopy) {
    // The copy is "door1" and its knob "knob1", each counted up from its source. The copied knob
    // keeps the world place (1, 1, 0) and hangs from the copied door. The original still has one
    // child, so nothing was moved over or attached to it a second time.
    Check({"a door with a knob",
           "AgentCreate('door', 'crate.prop', {x = 1, y = 0, z = 0}) AgentCreate('knob', 'crate.prop', {x = 1, y = 1, z = 0})\n"
           "AgentAttach('knob', 'door')\n"
           "local copy = AgentDuplicate(nil, 'door', true)\n"
           "return AgentGetName(copy), AgentGetName(AgentGetParent('knob1')), AgentGetWorldPos('knob1'), "
           "#AgentGetChildren('door'), #AgentGetChildren('door1')",
           {Str("door1"), Str("door1"), Vec(1, 1, 0), Num(1), Num(1)},
           {}});
}

TEST_F(ScriptHarness, EveryOpenSceneGivesItsOwnName) {
    // The room from SetUp is still open, so this second scene makes two. With a single scene, a
    // function that repeated one name for every scene would go unnoticed.
    WriteScene("yard.scene", [](Scene &scene) { scene.AddAgent(String("yard.scene"), Handle<PropertySet>()); });
    ASSERT_NE(Open("yard.scene"), nullptr);
    // The argument makes no difference to the set of names. The snippet sorts the list first, so
    // the test does not depend on the order in which the scenes are given.
    for (const char *argument : {"", "true", "false"}) {
        Check({argument,
               std::string("local n = SceneGetActiveSceneNames(") + argument + ")\n"
               "table.sort(n) return #n, n[1], n[2]",
               {Num(2), Str("room.scene"), Str("yard.scene")},
               {}});
    }
}

TEST_F(ScriptHarness, AWaitOutsideAScriptThreadReturnsAtOnce) {
    Ptr<PlaybackController> controller(PlaybackController::New());
    ASSERT_TRUE(controller);
    // The length of 10 keeps the controller from ending on its own during the test, so waking the
    // thread can be put down to the Kill below.
    controller->SetLength(10.0f);
    controller->Play();
    lua_State *L = ScriptManager::GetState();
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    lua_setglobal(L, "c");
    // Outside any thread, then inside a thread's protected call: no yield, no script error.
    EXPECT_EQ(script_test::RunChunk(L, "ControllerWait(c) waited = 1"), "");
    // In this version of Lua a coroutine cannot yield across pcall, which is a C function. The
    // wait has to notice this and return without yielding; an attempt would make pcall report
    // false and an error message.
    Check({"inside a protected call", "local ok, message = pcall(ControllerWait, c) return ok, message", {Bool(true), Nil()}, {}});
    // In the thread itself the wait sleeps the thread until the controller ends.
    lua_settop(L, 0);
    const std::string chunk = "ControllerWait(c) woke = true";
    // The compiled chunk is left on top of the stack, and StartThread is given its index. It is
    // started directly and not through Check, because here the thread is meant to stay suspended.
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=wait"), 0);
    Ptr<ScriptObject> thread = ScriptManager::StartThread(L, lua_gettop(L));
    lua_settop(L, 0);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->mType, ScriptObject::eTypeSleepingThread);
    // Still nil, which shows that the thread stopped inside the wait and did not run on to the
    // assignment.
    EXPECT_EQ(script_test::GlobalText(L, "woke"), "nil");
    controller->Kill();
    // Killing the controller does not run the thread by itself; the script manager resumes it in
    // its update once the wait is over.
    ScriptManager::Update(0.1f);
    EXPECT_EQ(script_test::GlobalText(L, "woke"), "true");
    // The thread, the script global and the controller pointer are released here, while the script
    // state still exists, so nothing from this test holds on to them during tear-down.
    thread = nullptr;
    lua_pushnil(L);
    lua_setglobal(L, "c");
    controller = nullptr;
}

// ---- Any arguments -------------------------------------------------------------------------------

// Every registered function, called 60 times with 0 to 9 arguments of every kind (nil, booleans,
// NaN, infinities, 2^31, -0.5, empty and 4 KB texts, agent and scene names, vector text and
// tables, the tables of an agent, a scene and a controller, a resource handle of another type, a
// table whose "__ScriptObject" is a number, a plain table, a function and a coroutine), outside a
// script thread and inside one, each call protected: no call may raise a script error, crash or
// leak. Functions that write files under names the arguments choose are left out.
TEST_F(ScriptHarness, EveryFunctionSurvivesAnyArguments) {
    lua_State *L = ScriptManager::GetState();
    // The values are functions, so every use gets a fresh one and nil can be an entry. The seed
    // fixes both the number of arguments and their choice, so a failure repeats exactly. For a
    // nine-letter name the first seed is 1 * 13 + 9 = 22: two arguments, s goes to 689 and 429,
    // and with 23 values these pick entries 23 and 16, the number 3 and the room. The explicit
    // bounds given to unpack keep nils in the middle and at the end.
    const char *prelude = R"(
        local values = {
            function() return nil end, function() return true end, function() return false end,
            function() return 0 / 0 end, function() return 1 / 0 end, function() return -1 / 0 end,
            function() return 2 ^ 31 end, function() return -0.5 end, function() return '' end,
            function() return string.rep('x', 4096) end, function() return 'hero' end,
            function() return 'room' end, function() return '1,2,3' end,
            function() return {x = 1, y = 2, z = 3, w = 1} end, function() return AgentFind('child') end,
            function() return SceneFind('room') end, function() return controller end,
            function() return AgentGetProperties('hero') end, function() return {__ScriptObject = 5} end,
            function() return {} end, function() return print end,
            function() return coroutine.create(function() end) end, function() return 3 end,
        }
        failures = {}
        function Probe(name, seed)
            local f = _G[name]
            local s = seed
            local n = s % 10
            local args = {}
            for i = 1, n do
                s = (s * 31 + 7) % 997
                args[i] = values[s % #values + 1]()
            end
            local ok, message = pcall(f, unpack(args, 1, n))
            if not ok then failures[#failures + 1] = name .. ': ' .. tostring(message) end
        end
        function ProbeAll(names)
            for _, name in ipairs(names) do
                for seed = 1, 60 do Probe(name, seed * 13 + #name) end
            end
        end
    )";
    ASSERT_EQ(script_test::RunChunk(L, prelude), "");
    // The prelude reads the global "controller" when a value is made and not when it is loaded, so
    // setting it afterwards is early enough, as long as it happens before the first probe.
    Ptr<PlaybackController> controller(PlaybackController::New());
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    lua_setglobal(L, "controller");

    // The names are joined into the text of a Lua table. The comma after the last one is allowed
    // by Lua, so no special case is needed.
    std::string names = "names = {";
    int count = 0;
    // The list comes from the registration itself, so a function added to the library is probed
    // without any change here. One that writes to files or reaches outside the process must be
    // added to the exclusions below.
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            for (int i = 0; list != nullptr && i < list->mCount; ++i) {
                const std::string name = list->mpRecords[i].mpName;
                if (name == "SceneCreate" || name == "SaveGame" || name == "SceneRemoveAll")
                    continue;
                // What reaches outside the process: programs, the user's registry, the window, the
                // input queue, the application loop and the next script state.
                if (name == "Execute" || name == "RegistrySetValue" || name == "PlatformGlobalData_Set" ||
                    name == "EngineQuit" || name == "MouseClick" || name == "FullScreen" || name == "LoadScript")
                    continue;
                names += "'" + name + "', ";
                ++count;
            }
    ASSERT_EQ(script_test::RunChunk(L, names + "}"), "");
    // Guards against an empty or nearly empty list, with which the probes would pass without
    // having called anything.
    EXPECT_GT(count, 200);

    ASSERT_EQ(script_test::RunChunk(L, "ProbeAll(names)"), "");
    // The first failure alone is copied into a global, since GlobalText reads a global by name and
    // not an element of a table. It carries the function's name and Lua's message.
    ASSERT_EQ(script_test::RunChunk(L, "first = failures[1] or 'none'"), "");
    EXPECT_EQ(script_test::GlobalText(L, "first"), "none") << "outside a thread";

    // The list is emptied so that the second pass reports its own failures. "done" is set after
    // all probes, and must be true as soon as the thread has been started.
    ASSERT_EQ(script_test::RunChunk(L, "failures = {} done = false"), "");
    // Every probe runs inside pcall, where a yield is impossible, so the whole chunk has to finish
    // within this call. A function that tried to yield would show up as a failure and not as a
    // sleeping thread.
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("ProbeAll(names) done = true");
    EXPECT_EQ(script_test::GlobalText(L, "done"), "true") << "no probe yields the thread";
    ASSERT_EQ(script_test::RunChunk(L, "first = failures[1] or 'none'"), "");
    EXPECT_EQ(script_test::GlobalText(L, "first"), "none") << "inside a thread";
    thread = nullptr;
    lua_pushnil(L);
    lua_setglobal(L, "controller");
    controller = nullptr;
    // The probes include functions that request scenes to be opened. Such requests are dropped
    // here, so that no later step acts on a name made of random arguments.
    Scene::ClearPendingRequests();
}

} // namespace
