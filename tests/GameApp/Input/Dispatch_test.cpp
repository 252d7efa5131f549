// The per-frame dispatch: delivery order, the input switch, mappers joining, rollover, "<AGENT>"
// names, handlers, controller overrides, native callbacks, events posted during a dispatch, and
// the hand-over of the game window's events.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/InputSystem.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "GameApp/Window/InputEvents.h"
#include "Platform/Input/GameControllers.h"
#include "Platform/Input/RawMice.h"
#include "tests/GameApp/Input/InputTestSupport.h"
#include "tests/Script/ScriptManagerFixture.h"

using namespace input_test;

namespace {

// Script functions that reach into the input code from a handler.
InputMapper *gLate = nullptr;
// Called from a script handler in the middle of a dispatch. The test must point gLate at a living
// mapper first. The returned 0 tells Lua that there are no results.
int ActivateLate(lua_State *) {
    gLate->SetActive(true);
    return 0;
}
int DeactivateLate(lua_State *) {
    gLate->SetActive(false);
    return 0;
}
// Posts without a filter, agent or controller, so any active mapper that maps code 66 with kind 0
// can receive it.
int QueueB(lua_State *) {
    InputMapper::PostEvent(66, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    return 0;
}
// Removes a handler, then takes a new reference to the global "intruder", which reuses the
// released slot: a walk that called released references would reach the intruder.
int gDroppedRef = 0;
// Kept so that the test can prove the slot really was reused. With a different number, the silence
// of the intruder would prove nothing.
int gIntruderRef = 0;
// The order matters: the removal has to free the slot before luaL_ref asks for one. luaL_ref pops
// the function's table and stores it among the globals, where the handler references also live.
int DropHandler(lua_State *L) {
    gLate->RemoveHandler(gDroppedRef);
    lua_getglobal(L, "intruder");
    gIntruderRef = luaL_ref(L, LUA_GLOBALSINDEX);
    return 0;
}
const ScriptFunctionRecord kOpenRecords[] = {{"ActivateLate", &ActivateLate},
                                             {"DeactivateLate", &DeactivateLate},
                                             {"QueueB", &QueueB},
                                             {"DropHandler", &DropHandler}};
// The number must match the entries in kOpenRecords, since the list carries no end mark.
const ScriptFunctionList kOpenList = {kOpenRecords, 4};

std::vector<std::string> gNative;
// Records "key/type", for example "66/0" for a press of code 66. It writes to its own list, apart
// from the script log.
void NoteNative(const InputMapper::RawEvent &event) {
    gNative.push_back(std::to_string(event.mKey) + "/" + std::to_string(event.mType));
}

class DispatchTest : public script_test::ScriptManagerTest {
protected:
    void SetUp() override {
        // The base fixture comes first because the Run call below needs its script state.
        script_test::ScriptManagerTest::SetUp();
        // The tests read the log straight after DispatchEvents, so the handlers must have run to
        // their end by then.
        ScriptManager::SetThreadedScriptCalls(false);
        InputMapper::SetInputEnabled(true);
        InputMapper::DiscardQueuedEvents();
        // The remembered agent under the pointer is static too. Left over from another test, it
        // could produce an end event that this one never caused.
        InputMapper::ResetRolloverStatus();
        InstallAgentHooks();
        gNative.clear();
        // Every handler notes what it got: name:code/type/controller/agentName/x/y.
        ASSERT_EQ(Run(R"(
            log = {}
            function Note(tag, e)
                log[#log + 1] = tag .. ':' .. e.code .. '/' .. e.type .. '/' .. e.controller .. '/' ..
                                e.agentName .. '/' .. e.x .. '/' .. e.y
            end
            function OnA(e) Note('A', e) end
            function OnB(e) Note('B', e) end
            function OnC(e) Note('C', e) end
        )"),
                  "");
    }
    void TearDown() override {
        // Mappers and their script references are let go while the script state still exists. The
        // base fixture's TearDown therefore runs last.
        InputMapper::ReleaseAll();
        InputMapper::DiscardQueuedEvents();
        InputMapper::ResetRolloverStatus();
        mWindow.reset();
        UninstallAgentHooks();
        // Has to come after the window is destroyed, because the window's modes also change the
        // input switch.
        InputMapper::SetInputEnabled(true);
        script_test::ScriptManagerTest::TearDown();
    }

    // Reading also clears the log, so an expectation covers just what was delivered since the
    // previous read.
    std::string Log() { return Command("local s = table.concat(log, ',') log = {} return s"); }
    // Tags only (the part before ':').
    std::string Tags() {
        // Used where order and receivers matter but not the event's fields. It clears the log just
        // as Log does, so calling both after one dispatch leaves the second one empty.
        return Command("local t = {} for i, s in ipairs(log) do t[i] = s:match('^[^:]*') end log = {} "
                       "return table.concat(t, ',')");
    }
    // Made on first use, so tests that don't ask for a window run without one and get no rollover
    // events.
    FakeWindow &Window() {
        if (!mWindow)
            mWindow = std::make_unique<FakeWindow>();
        return *mWindow;
    }
    // A mapper that maps (code, kind) to `function`, activated and joined.
    void Map(InputMapper &mapper, int code, int kind, const char *function) {
        // The -1 keeps the controller index of the event itself. Activation is left to the test,
        // because its order decides the order of delivery.
        mapper.AddEvent(code, kind, String(function), -1);
    }

    std::unique_ptr<FakeWindow> mWindow;
};

TEST_F(DispatchTest, EveryActiveMapperGetsEachEventInActivationOrderAndEveryMatchingMapping) {
    InputMapper first, second;
    // The second mapper gets its mapping first but is activated last, so the expected A, C, B
    // shows that activation order counts between mappers and mapping order within one.
    Map(second, 768, 0, "OnB");
    Map(first, 768, 0, "OnA");
    Map(first, 768, 1, "OnC"); // other kind: not for a press
    Map(first, 768, 0, "OnC");
    first.SetActive(true);
    second.SetActive(true);
    InputMapper::PostEvent(768, 0, 0.25f, 0.5f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Log(), "A:768/0/-1//0.25/0.5,C:768/0/-1//0.25/0.5,B:768/0/-1//0.25/0.5");
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    // The queue was emptied by the dispatch above, so a second pass finds nothing to deliver.
    InputMapper::DispatchEvents(); // an event is delivered once
    EXPECT_EQ(Log(), "");
}

// Turning input off blocks new posts, but what was queued earlier stays until the next dispatch
// throws it away. That dispatch does not let waiting mappers join either.
TEST_F(DispatchTest, WithInputOffTheQueueIsDroppedUnseenAndPendingMappersWait) {
    InputMapper mapper;
    Map(mapper, 65, 0, "OnA");
    mapper.SetActive(true);
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::SetInputEnabled(false);
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr); // not even queued
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 1);
    InputMapper::DispatchEvents();
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    EXPECT_TRUE(mapper.IsPending());
    InputMapper::SetInputEnabled(true);
    // The mapper joins now, with input on again. The log stays empty because the event from before
    // the switch was already dropped.
    InputMapper::DispatchEvents();
    EXPECT_FALSE(mapper.IsPending());
    EXPECT_EQ(Log(), "");
}

TEST_F(DispatchTest, AMapperActivatedByAScriptJoinsAtTheNextDispatch) {
    InputMapper opener, late;
    Map(opener, 65, 0, "Open");
    Map(late, 65, 0, "OnB");
    opener.SetActive(true);
    // Must be set before the dispatch, as the script function dereferences it without a check.
    gLate = &late;
    ScriptManager::RegisterFunctionList(kOpenList);
    ASSERT_EQ(Run("function Open(e) Note('Open', e) ActivateLate() end"), "");
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    // The second event of the same pass comes after the activation, yet it does not reach the late
    // mapper: joining happens between dispatches, not between events.
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "Open,Open"); // still pending while this dispatch runs
    EXPECT_TRUE(late.IsPending());
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "Open,B");
}

// The handler for 65 queues 66 while the queue is being walked. The walk therefore has to notice
// entries added behind it, and a count taken once at the start would leave 66 for the next frame.
TEST_F(DispatchTest, EventsPostedDuringTheDispatchAreDeliveredInTheSamePass) {
    InputMapper mapper;
    Map(mapper, 65, 0, "Repost");
    Map(mapper, 66, 0, "OnB");
    mapper.SetActive(true);
    ScriptManager::RegisterFunctionList(kOpenList);
    ASSERT_EQ(Run("function Repost(e) Note('R', e) QueueB() end"), "");
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "R,B");
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
}

// The mapper switched off is the middle one of three. That checks both that it is skipped and that
// the one after it is still reached although the set of active mappers changed during the walk.
TEST_F(DispatchTest, AMapperDeactivatedByAnEarlierMapperIsNotCalledForThatEvent) {
    InputMapper first, second, third;
    Map(first, 65, 0, "Close");
    Map(second, 65, 0, "OnB");
    Map(third, 65, 0, "OnC");
    for (InputMapper *m : {&first, &second, &third})
        m->SetActive(true);
    gLate = &second;
    ScriptManager::RegisterFunctionList(kOpenList);
    ASSERT_EQ(Run("function Close(e) Note('Close', e) DeactivateLate() end"), "");
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "Close,C");
}

TEST_F(DispatchTest, AFilteredEventReachesItsMapperOnly) {
    InputMapper a, b;
    Map(a, 65, 0, "OnA");
    Map(b, 65, 0, "OnB");
    a.SetActive(true);
    b.SetActive(true);
    // The last argument limits the event to one mapper. A null there, as in most of these tests,
    // offers it to all active ones.
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, &b);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "B");
}

TEST_F(DispatchTest, TheMappingsControllerOverrideReplacesTheEventsIndex) {
    InputMapper mapper;
    // The event below carries controller 2. This mapping reports 5 in its place, while the -1 of
    // the next mapping lets the 2 through.
    mapper.AddEvent(784, 0, String("OnA"), 5);
    mapper.AddEvent(784, 0, String("OnB"), -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(784, 0, 0.5f, 0.5f, nullptr, 2, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Log(), "A:784/0/5//0.5/0.5,B:784/0/2//0.5/0.5");
}

TEST_F(DispatchTest, HandlerTablesGetTheMethodWithThemselvesAndTheEvent) {
    ASSERT_EQ(Run(R"(
        h1 = { tag = 'h1', OnKey = function(self, e) Note(self.tag, e) end }
        h2 = { tag = 'h2', OnKey = function(self, e) Note(self.tag, e) end }
    )"),
              "");
    InputMapper mapper;
    // With handlers present the text names a method to look for in each handler table. The form
    // with "()" works here, and the next test uses the plain name.
    mapper.AddEvent(65, 1, String("OnKey()"), -1);
    mapper.SetCallback(0, String("OnKey()"));
    lua_State *L = State();
    lua_getglobal(L, "h1");
    // luaL_ref pops the table and returns a number for it. AddHandler works with that number, not
    // with the table.
    const int ref1 = luaL_ref(L, LUA_GLOBALSINDEX);
    lua_getglobal(L, "h2");
    const int ref2 = luaL_ref(L, LUA_GLOBALSINDEX);
    // Added in reverse on purpose: delivery follows the size of the references, not the order in
    // which the handlers were added.
    mapper.AddHandler(ref2);
    mapper.AddHandler(ref1);
    // Adding a handler is enough to activate the mapper. No SetActive call was made.
    EXPECT_TRUE(mapper.IsActive());
    InputMapper::PostEvent(65, 1, 0.0f, 0.0f, nullptr, 1, nullptr);
    InputMapper::DispatchEvents();
    // Ascending reference order; no global function is looked up for a mapper with handlers.
    EXPECT_EQ(Log(), ref1 < ref2 ? "h1:65/1/1//0/0,h2:65/1/1//0/0" : "h2:65/1/1//0/0,h1:65/1/1//0/0");
    // The cached reference is for global functions. It stays 0 here because the methods are found
    // through the handler tables.
    EXPECT_EQ(mapper.GetMapping(0)->mFunctionRef, 0);
}

TEST_F(DispatchTest, AHandlerRemovedByAnEarlierHandlerIsNotCalled) {
    ASSERT_EQ(Run(R"(
        first = { OnKey = function(self, e) Note('first', e) DropHandler() end }
        second = { OnKey = function(self, e) Note('second', e) end }
        intruder = { OnKey = function(self, e) Note('intruder', e) end }
    )"),
              "");
    ScriptManager::RegisterFunctionList(kOpenList);
    InputMapper mapper;
    mapper.AddEvent(65, 0, String("OnKey"), -1);
    lua_State *L = State();
    lua_getglobal(L, "first");
    const int first = luaL_ref(L, LUA_GLOBALSINDEX);
    lua_getglobal(L, "second");
    gDroppedRef = luaL_ref(L, LUA_GLOBALSINDEX); // made later: called after the first
    // The test depends on the dropping handler running first. Handlers are called in ascending
    // reference order, so the reference to be dropped must be the larger one.
    ASSERT_LT(first, gDroppedRef);
    mapper.AddHandler(first);
    mapper.AddHandler(gDroppedRef);
    gLate = &mapper;
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    // Without this check the test could pass for the wrong reason. Equal numbers mean that calling
    // the old reference would have run the intruder.
    EXPECT_EQ(gIntruderRef, gDroppedRef); // the slot was reused
    EXPECT_EQ(Tags(), "first");
    EXPECT_EQ(mapper.GetHandlers().GetSize(), 1);
}

TEST_F(DispatchTest, TheScriptShutdownStepDropsCachedFunctionReferences) {
    InputMapper mapper;
    Map(mapper, 65, 0, "OnA");
    mapper.SetActive(true);
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    // The first dispatch looked up OnA and kept a reference to it. Without a cached one, the reset
    // checked below would show nothing.
    ASSERT_GT(mapper.GetMapping(0)->mFunctionRef, 0);
    InputMapper::ReleaseAllHandlerReferences();
    // A reference of the old state must never be called in the next one.
    EXPECT_EQ(mapper.GetMapping(0)->mFunctionRef, 0);
    // Only the references are dropped. The mapper stays active and keeps its mapping, so the
    // function can be looked up by name again.
    EXPECT_TRUE(mapper.IsActive());
}

TEST_F(DispatchTest, NativeCallbacksFollowTheScriptFunction) {
    InputMapper mapper;
    mapper.AddEvent(66, 0, String("OnB"), -1);
    // Adds the native callback to mapping 0, which already has the script function OnB. The
    // mapping added next has a native callback alone.
    mapper.AddEventCallback(0, &NoteNative);
    mapper.AddEvent(66, 0, &NoteNative, -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(66, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::PostEvent(67, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "B");
    // One "66/0" comes from each of the two mappings. Code 67 matches neither, so it adds no
    // entry.
    EXPECT_EQ(gNative, (std::vector<std::string>{"66/0", "66/0"}));
}

TEST_F(DispatchTest, AgentNamesReplaceThePlaceholderWithSpacesAsUnderscores) {
    FakeAgent door("Front Door");
    ASSERT_EQ(Run("function Use_Front_Door(e) Note('Door', e) end"), "");
    InputMapper mapper;
    // For "Front Door" this becomes Use_Front_Door. Only the looked-up name is changed, and the
    // event's agentName still has its space.
    mapper.AddEvent(768, 1, String("Use_<AGENT>"), -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(768, 1, 0.0f, 0.0f, door.AsAgent(), -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Log(), "Door:768/1/-1/Front Door/0/0");
}

// Each event's agent names its own function: a reference cached from the first event's name
// would call the first agent's function for every later agent.
TEST_F(DispatchTest, ANameWithTheAgentIsLookedUpForEachEventAndNeverCached) {
    FakeAgent a("A"), b("B");
    ASSERT_EQ(Run("function Look_A(e) Note('LookA', e) end function Look_B(e) Note('LookB', e) end"), "");
    InputMapper mapper;
    mapper.AddEvent(768, 0, String("Look_<AGENT>"), -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(768, 0, 0.0f, 0.0f, a.AsAgent(), -1, nullptr);
    InputMapper::PostEvent(768, 0, 0.0f, 0.0f, b.AsAgent(), -1, nullptr);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "LookA,LookB");
    // Stays 0 even after both lookups succeeded, unlike a mapping with a fixed name, which keeps
    // its reference after the first call.
    EXPECT_EQ(mapper.GetMapping(0)->mFunctionRef, 0);
}

TEST_F(DispatchTest, AnAgentDeletedBeforeTheDispatchLeavesThePlaceholderAndNoName) {
    auto agent = std::make_unique<FakeAgent>("Gone");
    ASSERT_EQ(Run("function Look_Gone(e) Note('Named', e) end"), "");
    // A global under the literal name: the lookup finds it only without an agent.
    lua_State *L = State();
    // The literal name is no valid identifier, so it can't be written as a function statement.
    // Name and compiled chunk are pushed and stored by lua_settable, and the chunk reads the event
    // from its varargs.
    lua_pushstring(L, "Look_<AGENT>");
    ASSERT_EQ(luaL_loadstring(L, "local e = ... Note('Literal', e)"), 0);
    lua_settable(L, LUA_GLOBALSINDEX);
    InputMapper mapper;
    mapper.AddEvent(768, 0, String("Look_<AGENT>"), -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(768, 0, 0.0f, 0.0f, agent->AsAgent(), -1, nullptr);
    // Deleted after the post but before the dispatch. The queued event must notice this: the name
    // can't be filled in, agentName is empty, and Look_Gone is not called.
    agent.reset();
    InputMapper::DispatchEvents();
    EXPECT_EQ(Log(), "Literal:768/0/-1//0/0");
}

TEST_F(DispatchTest, APlaceholderWithoutAgentIsLookedUpAgainAtEveryEvent) {
    InputMapper mapper;
    mapper.AddEvent(768, 0, String("Look_<AGENT>"), -1);
    mapper.SetActive(true);
    for (int frame = 0; frame < 2; ++frame) {
        // Cleared per frame so that each round must produce its own message. If the failed lookup
        // were remembered, the second round would log nothing.
        mLog.Clear();
        InputMapper::PostEvent(768, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
        InputMapper::DispatchEvents();
        EXPECT_EQ(mapper.GetMapping(0)->mFunctionRef, 0);
        EXPECT_EQ(Lines("ScriptOutput"), std::vector<std::string>{"Lua Function Look_<AGENT> can not be found!"});
    }
}

// ---- Rollover ---------------------------------------------------------------------------------

class RolloverTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        FakeWindow &window = Window();
        // The pointer starts at (10, 10), outside both regions, so the dispatch at the end of
        // SetUp joins the watcher without posting a begin.
        window.mCursorX = 10;
        window.mCursorY = 10;
        // The regions meet at x = 200, so moving from x = 150 to x = 250 goes from one agent to
        // the other with nothing in between.
        PickRegions() = {{WindowRect{100, 100, 200, 200}, &mA}, {WindowRect{200, 100, 300, 200}, &mB}};
        ASSERT_EQ(Run("function Over(e) Note('Over', e) end function Out(e) Note('Out', e) end"), "");
        Map(mWatcher, 800, 0, "Over");
        Map(mWatcher, 800, 1, "Out");
        mWatcher.SetActive(true);
        InputMapper::DispatchEvents();
    }
    // One call is one frame. The pointer is compared with the remembered agent during the
    // dispatch, so setting the position alone posts nothing.
    void MoveTo(int x, int y) {
        Window().mCursorX = x;
        Window().mCursorY = y;
        InputMapper::DispatchEvents();
    }
    FakeAgent mA{"Agent A"};
    FakeAgent mB{"Agent B"};
    InputMapper mWatcher;
};

TEST_F(RolloverTest, RestingOnAnAgentGivesOneBeginAndMovingOnGivesEndThenBegin) {
    EXPECT_EQ(Log(), "");
    MoveTo(150, 150);
    MoveTo(151, 151);
    MoveTo(150, 150);
    // The position is normalised by the window size: 150 / 800 = 0.1875 and 150 / 600 = 0.25. The
    // two later moves within the same region add nothing.
    EXPECT_EQ(Log(), "Over:800/0/-1/Agent A/0.1875/0.25");
    MoveTo(250, 150);
    // The end names the agent that was left but carries the new position, 250 / 800 = 0.3125. It
    // comes before the begin, so a script never sees two agents entered at once.
    EXPECT_EQ(Log(), "Out:800/1/-1/Agent A/0.3125/0.25,Over:800/0/-1/Agent B/0.3125/0.25");
    MoveTo(5, 5);
    EXPECT_EQ(Tags(), "Out");
    MoveTo(6, 6);
    EXPECT_EQ(Tags(), "");
}

TEST_F(RolloverTest, AJoiningMapperAloneLearnsTheAgentUnderThePointer) {
    MoveTo(150, 150);
    EXPECT_EQ(Tags(), "Over");
    ASSERT_EQ(Run("function Joined(e) Note('Joined', e) end"), "");
    InputMapper joining;
    Map(joining, 800, 0, "Joined");
    // The pointer already rests on Agent A, so no change will announce it. The newcomer gets a
    // begin of its own when it joins, or it would not know the agent until the pointer left and
    // returned.
    joining.SetActive(true);
    InputMapper::DispatchEvents();
    EXPECT_EQ(Log(), "Joined:800/0/-1/Agent A/0.1875/0.25"); // the watcher does not hear it again
}

TEST_F(RolloverTest, AnAgentThatGoesAwayEndsWithoutAName) {
    auto gone = std::make_unique<FakeAgent>("Gone");
    PickRegions().push_back({WindowRect{400, 400, 500, 500}, gone.get()});
    MoveTo(450, 450);
    EXPECT_EQ(Tags(), "Over");
    // The region goes before the agent, because it holds a plain pointer that a later pick could
    // otherwise return.
    PickRegions().pop_back();
    gone.reset();
    MoveTo(5, 5); // the old agent is dead: nothing to end
    EXPECT_EQ(Tags(), "");
    MoveTo(150, 150);
    EXPECT_EQ(Tags(), "Over");
    // Forgets Agent A without an end event. The move away below is then a move from nothing to
    // nothing.
    InputMapper::ResetRolloverStatus(); // forgotten without a word
    MoveTo(5, 5);
    EXPECT_EQ(Tags(), "");
}

TEST_F(RolloverTest, WithoutAWindowThereIsNoRollover) {
    mWindow.reset();
    InputMapper::SetInputEnabled(true); // the window's modes took the switch with them
    // The region covers every position these tests use, so an attempted pick would find an agent.
    // The silence comes from the missing window.
    PickRegions() = {{WindowRect{0, 0, 1000, 1000}, &mA}};
    InputMapper::DispatchEvents();
    EXPECT_EQ(Tags(), "");
}

// ---- The window's events ----------------------------------------------------------------------

class NoControllers : public GameControllerSystem {
public:
    // With no controller listed, the input system can start without any hardware, and the tested
    // events come from the window alone.
    std::vector<GameControllerInstance> Enumerate() override { return {}; }
    std::unique_ptr<GameControllerDevice> Open(const GameControllerInstance &) override { return nullptr; }
};
class NoMice : public RawMouseSource {
public:
    const char *GetKind() const override { return "none"; }
    // Leaves the caller's list untouched, so no mouse input mixes with the posted events.
    void Read(std::vector<RawMouseInput> &) override {}
};

TEST_F(DispatchTest, TheWindowsEventsReachTheQueueOnceTheInputStarts) {
    // Without a handler, a posted event is kept in the window's own queue. This puts the test in
    // the state before the input has started.
    InputEvents::SetHandler(nullptr, nullptr);
    InputEvents::ClearQueue();
    InputEvents::Post(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr); // before: waits in the window's queue
    // Starting takes over the window's events, including the one already waiting. The 65 therefore
    // stands ahead of the 66 posted afterwards.
    InputSystem::Initialize(std::make_unique<NoControllers>(), std::make_unique<NoMice>());
    InputEvents::Post(66, 1, 0.0f, 0.0f, nullptr, -1, nullptr);
    EXPECT_EQ(QueuedPairs(), (Pairs{{65, 0}, {66, 1}}));
    // The waiting event was moved, not copied. Left behind as well, it could be delivered twice.
    EXPECT_EQ(InputEvents::GetQueuedCount(), 0u);
    EXPECT_EQ(GetScriptHooks().mpReleaseInputMapperReferences, &InputMapper::ReleaseAllHandlerReferences);
    EXPECT_TRUE(GetPlatformInputMapper());
    // Shutdown undoes what Initialize set up: it empties the queue, removes the platform mapper
    // and clears the script hook, so a later script shutdown does not call into stopped input
    // code.
    InputSystem::Shutdown();
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    EXPECT_FALSE(GetPlatformInputMapper());
    EXPECT_EQ(GetScriptHooks().mpReleaseInputMapperReferences, nullptr);
}

} // namespace
