// Playback controllers seen from scripts: the leak check when a controller's script table is
// collected, a destroyed controller leaving its script object, and script threads waiting on a
// controller: woken by every kind of ending (also those that run no end callbacks), waiting
// again or killing the controller from inside the run that woke them.
#include "tests/Script/ScriptManagerFixture.h"

#include <map>
#include <string>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"

using namespace script_test;

namespace {

using PC = PlaybackController;

// Holds plain pointers that count nothing: the fixture's mHeld keeps the controllers alive, so
// whoever clears mHeld must clear this map too or a script could look up a deleted controller.
std::map<std::string, PC *> &Named() {
    static std::map<std::string, PC *> sNamed;
    return sNamed;
}

// The object's description is compared before the cast because mpObject carries no type of its
// own. The result is also null for a table whose controller has been destroyed, which
// ControllerLength turns into nil.
PC *ControllerArg(lua_State *L, int index) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, true);
    if (!object || object->mpObjectDescription != GetMetaClassDescription<PC>())
        return nullptr;
    return static_cast<PC *>(object->mpObject);
}

int PushController(lua_State *L) {
    auto it = Named().find(lua_tostring(L, 1));
    // The lookup has to come first: the name's characters belong to the Lua string on the stack,
    // which may be collected once it is popped.
    lua_settop(L, 0);
    if (it == Named().end())
        lua_pushnil(L);
    else
        ScriptManager::PushValue(L, it->second, GetMetaClassDescription<PC>());
    return 1;
}

// The sleep is registered before the yield, and Yield's result must be the function's return value
// for Lua to suspend the thread.
int WaitForController(lua_State *L) {
    ScriptManager::SleepThreadOnController(ScriptManager::GetCurrentThread(), ControllerArg(L, 1));
    return ScriptManager::Yield(L);
}

// Waits on a controller named by text: the thread's stack then holds no table of it.
int WaitForNamed(lua_State *L) {
    auto it = Named().find(lua_tostring(L, 1));
    ScriptManager::SleepThreadOnController(ScriptManager::GetCurrentThread(),
                                           it != Named().end() ? it->second : nullptr);
    return ScriptManager::Yield(L);
}

int KillController(lua_State *L) {
    if (PC *c = ControllerArg(L, 1))
        c->Kill();
    return 0;
}

// Answers nil for a table without a controller, so a script can tell a dead binding from a length.
int ControllerLength(lua_State *L) {
    PC *c = ControllerArg(L, 1);
    if (c == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, c->GetLength());
    return 1;
}

const ScriptFunctionRecord kRecords[] = {
    {"ControllerLength", &ControllerLength},
    {"PushController", &PushController},
    {"WaitForController", &WaitForController},
    {"WaitForNamed", &WaitForNamed},
    {"KillController", &KillController},
};
const ScriptFunctionList kList = {kRecords, static_cast<int32_t>(std::size(kRecords))};

class ControllerScript : public ScriptManagerTest {
protected:
    // The script functions are registered after the base fixture has set up the script side; the
    // list of controllers is emptied so that the counts in the tests start at 0.
    void SetUp() override {
        ScriptManagerTest::SetUp();
        InstallAnimationSubsystem();
        ScriptManager::RegisterFunctionList(kList);
        Named().clear();
        PC::KillAll();
        ASSERT_EQ(PC::GetCount(), 0);
    }
    // References go before KillAll so that the count can reach 0, and the base fixture comes down
    // last because ending a controller may still wake script threads.
    void TearDown() override {
        Named().clear();
        mHeld.clear();
        PC::KillAll();
        EXPECT_EQ(PC::GetCount(), 0);
        ScriptManagerTest::TearDown();
    }

    // A held controller of that length, played, known to scripts by its name.
    PC *Make(const std::string &name, float length, uint32_t flags = 0) {
        // The copy in mHeld keeps the returned plain pointer valid after this local one goes.
        // Reusing a name redirects only the map entry; the earlier controller stays held until
        // mHeld is cleared.
        Ptr<PC> c(PC::New());
        c->SetLength(length);
        c->SetFlags(flags);
        c->Play();
        Named()[name] = c.get();
        mHeld.push_back(c);
        return c.get();
    }

    // Keeps only level 2 lines without a channel, so tests can compare the whole list exactly
    // while other output passes by.
    std::vector<std::string> Level2() {
        std::vector<std::string> lines;
        for (const LoggedLine &line : AllLines())
            if (line.level == 2 && line.channel.empty())
                lines.push_back(line.text);
        return lines;
    }

    // One reference per Make call; the reference counts of 1 that the tests expect are this one.
    std::vector<Ptr<PC>> mHeld;
};

// One state of a controller at the moment its table is collected, and whether the leak check
// should stop it.
struct LeakCase {
    const char *what;
    uint32_t flags;
    bool pause;    // played paused
    bool fadeOut;  // fading out
    bool finished; // ended before
    bool leaked;
};

// Only a controller that would never end counts as leaked: looping without drift, or paused, and
// neither fading out nor finished.
TEST_F(ControllerScript, ACollectedScriptTableStopsAControllerThatWouldPlayForever) {
    const LeakCase cases[] = {
        {"looping", PC::eLooping, false, false, false, true},
        {"paused", 0, true, false, false, true},
        {"drifting", PC::eLooping | PC::eDrift, false, false, false, false},
        {"fading out", PC::eLooping, false, true, false, false},
        {"finished", PC::eLooping, false, false, true, false},
        {"ending by itself", 0, false, false, false, false},
    };
    for (const LeakCase &lc : cases) {
        SCOPED_TRACE(lc.what);
        mLog.Clear();
        PC *c = Make("c", 2.0f, lc.flags);
        if (lc.pause)
            c->Pause();
        if (lc.fadeOut)
            c->FadeOut(1.0f, PC::eFadeLinear);
        if (lc.finished)
            c->DoPlaybackEnd();
        // Taken before the push, so equality afterwards shows that binding and collecting left no
        // trace in the flags.
        const uint32_t before = c->GetFlags();
        EXPECT_EQ(Run("c = PushController('c')"), "");
        EXPECT_TRUE(c->TestFlags(PC::eScriptBound));
        // Dropping the global only makes the table garbage; the explicit collection makes the leak
        // check run before the next line looks.
        EXPECT_EQ(Run("c = nil collectgarbage()"), "");
        EXPECT_FALSE(c->TestFlags(PC::eScriptBound));
        if (lc.leaked) {
            EXPECT_EQ(Level2(), (std::vector<std::string>{"Possibly leaked playback controller"}));
            EXPECT_TRUE(c->TestFlags(PC::eFinished));
            EXPECT_FALSE(c->TestFlags(PC::ePlaying | PC::eActive));
        } else {
            EXPECT_TRUE(Level2().empty());
            EXPECT_EQ(c->GetFlags(), before);
        }
    }
}

TEST_F(ControllerScript, OnlyTheLastTableToGoReleasesTheBinding) {
    PC *c = Make("c", 2.0f, PC::eLooping);
    // Every push hands a table of its own to Lua.
    EXPECT_EQ(Run("a = PushController('c') b = PushController('c') same = rawequal(a, b)"), "");
    EXPECT_EQ(Global("same"), "false");
    // One of two tables goes, so the binding must stay and nothing may be logged.
    EXPECT_EQ(Run("a = nil collectgarbage()"), "");
    EXPECT_TRUE(c->TestFlags(PC::eScriptBound | PC::ePlaying));
    EXPECT_TRUE(c->TestFlags(PC::ePlaying)) << "a script can still stop it";
    EXPECT_TRUE(Level2().empty());
    EXPECT_EQ(Run("b = nil collectgarbage()"), "");
    EXPECT_FALSE(c->TestFlags(PC::eScriptBound));
    EXPECT_EQ(Level2(), (std::vector<std::string>{"Possibly leaked playback controller"}));
}

TEST_F(ControllerScript, ADestroyedControllerLeavesItsTablesQuietly) {
    Make("c", 2.0f, PC::eLooping);
    EXPECT_EQ(Run("kept = PushController('c') other = PushController('c') length = ControllerLength(kept)"), "");
    EXPECT_EQ(Global("length"), "2");
    // Script tables do not count as holders: with mHeld empty, the next update deletes the
    // controller although it is looping and two tables still refer to it.
    mHeld.clear(); // nobody counts it any more
    Named().clear();
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 0);
    // The tables are still there, bound to nothing.
    EXPECT_EQ(Run("length = ControllerLength(kept) otherLength = ControllerLength(other)"), "");
    EXPECT_EQ(Global("length"), "nil");
    EXPECT_EQ(Global("otherLength"), "nil");
    EXPECT_TRUE(Level2().empty()) << "a controller that is gone leaks nothing";
    // Collecting tables whose controller is already gone must run without a script error.
    EXPECT_EQ(Run("kept = nil other = nil collectgarbage()"), "");
}

TEST_F(ControllerScript, EveryKindOfEndingWakesTheThreadsWaitingOnTheController) {
    const char *endings[] = {"kill", "fade out", "leak check", "end of timeline", "kill all"};
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        mLog.Clear();
        // Only the leak check needs a looping controller, since one that ends by itself is not
        // reported when its table goes.
        PC *c = Make("c", 0.25f, std::string(ending) == "leak check" ? uint32_t(PC::eLooping) : 0u);
        // The thread waits by name so that the global c is the only table; otherwise clearing c
        // would not trigger the leak check.
        EXPECT_EQ(Command("woke = 0 c = PushController('c') "
                          "ThreadStart(function() WaitForNamed('c') woke = woke + 1 end)"),
                  "");
        EXPECT_EQ(Global("woke"), "0");
        EXPECT_EQ(c->GetRefCount(), 2) << "the test and the waiting thread";
        const std::string e = ending;
        if (e == "kill") {
            c->Kill();
        } else if (e == "fade out") {
            // A fade of zero length ends the controller within the call, with no update needed.
            c->FadeOut(0.0f, PC::eFadeLinear);
        } else if (e == "leak check") {
            EXPECT_EQ(Run("c = nil collectgarbage()"), "");
            EXPECT_EQ(Level2(), (std::vector<std::string>{"Possibly leaked playback controller"}));
        } else if (e == "end of timeline") {
            // With length 0.25 and steps of 0.125, the first update only starts the controller and
            // the third brings it to 0.25; the end itself runs in the fifth.
            for (int frame = 0; frame < 4; ++frame)
                PC::UpdateAll(0.125f, 0.125f);
            EXPECT_EQ(Global("woke"), "0") << "the end is reached, not yet run";
            PC::UpdateAll(0.125f, 0.125f);
        } else {
            PC::KillAll();
        }
        EXPECT_EQ(Global("woke"), "1");
        EXPECT_TRUE(c->TestFlags(PC::eFinished));
        // The count drops from 2 to 1 because the woken thread gives up its reference; mHeld still
        // keeps c readable here.
        EXPECT_EQ(c->GetRefCount(), 1) << "the thread let go";
        EXPECT_EQ(Run("c = nil collectgarbage()"), "");
        // Drops the finished controller and sweeps it, so the next ending starts with a fresh one
        // under the same name.
        Named().clear();
        mHeld.clear();
        PC::UpdateAllNoTime();
    }
}

TEST_F(ControllerScript, AThreadWokenByTheEndMayWaitAgainOrKillTheController) {
    PC *c = Make("c", 5.0f);
    // The first thread waits twice; the second kills the controller when woken; the third only
    // counts. All wake from the one end run, each once.
    EXPECT_EQ(Command("c = PushController('c') steps = '' "
                  "ThreadStart(function() WaitForController(c) steps = steps .. 'a1 ' WaitForController(c) "
                  "steps = steps .. 'a2 ' end) "
                  "ThreadStart(function() WaitForController(c) steps = steps .. 'b ' KillController(c) end) "
                  "ThreadStart(function() WaitForController(c) steps = steps .. 'c ' end)"),
              "");
    // One end callback for each waiting thread.
    EXPECT_EQ(c->mEndCallbacks.GetCount(), 3);
    // In this single run the first thread logs a1 and waits again, the second calls Kill from
    // inside the run, and the third still gets its turn. Neither the nested Kill nor the running
    // list may wake the renewed wait, so a2 is absent.
    c->Kill();
    EXPECT_EQ(Global("steps"), "a1 b c ");
    EXPECT_EQ(c->mEndCallbacks.GetCount(), 1) << "the renewed wait of the first thread";
    EXPECT_EQ(c->GetRefCount(), 2);
    // Killing an already finished controller still runs the callbacks added since, which wakes the
    // first thread's second wait and releases its reference.
    c->Kill();
    EXPECT_EQ(Global("steps"), "a1 b c a2 ");
    EXPECT_TRUE(c->mEndCallbacks.IsEmpty());
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_EQ(Run("c = nil collectgarbage()"), "");
}

} // namespace
