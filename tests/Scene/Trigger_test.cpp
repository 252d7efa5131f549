// Trigger modules: the module's defaults, entered and exited calls from the frame's step with the
// default names and named functions, hidden agents, disabled triggers, targets, and scripts that
// delete agents or close every scene from inside the step. A selectable module released by its
// node leaves every inside list.
#include <gtest/gtest.h>

#include "tests/Scene/PickTestSupport.h"

using namespace pick_test;

namespace {

class Triggers : public PickFixture {
protected:
    void SetUp() override {
        PickFixture::SetUp();
        StartScripts();
    }
    // A trigger "door" at the origin (the module's box: one unit wide, a quarter high) and the
    // things given.
    Scene *OpenDoor(std::vector<Thing> things, std::vector<Key> doorKeys = {}) {
        things.insert(things.begin(), Thing{"door", Vector3(0, 0, 0), {"module_trigger.prop"}, doorKeys});
        return OpenThings(things);
    }
    static void Frame() { Trigger::UpdateAll(); }
    static void MoveTo(const char *agent, const Vector3 &position) {
        Agent *a = FindAgent(agent);
        a->mpNode->mLocal.mTrans = position;
        a->mpNode->InvalidateGlobalTransform();
    }
};

TEST_F(Triggers, TheModuleSetGivesTheDefaultBoxAndIsNotGameSelectable) {
    OpenDoor({});
    Selectable *own = ModuleOf("door");
    ASSERT_NE(own, nullptr) << "a trigger agent is selectable through its module's parent";
    EXPECT_EQ(own->mBoundingBox.mMin, Vector3(-0.5f, 0, -0.5f));
    EXPECT_EQ(own->mBoundingBox.mMax, Vector3(0.5f, 0.25f, 0.5f));
    EXPECT_FALSE(own->mbGameSelectable);
    Trigger *trigger = TriggerOf("door");
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(trigger->mbEnabled);
    EXPECT_TRUE(trigger->mTargetName.empty());
}

TEST_F(Triggers, AnAgentInsideAtCreationEntersInTheFirstFrameByTheDefaultName) {
    ASSERT_EQ(Run("function guardEntereddoor() log('in') end function guardExiteddoor() log('out') end"), "");
    OpenDoor({{"guard", Vector3(0.3f, 0, 0)}});
    EXPECT_EQ(Calls(), "");
    Frame();
    EXPECT_EQ(Calls(), "in;");
    Frame();
    EXPECT_EQ(Calls(), "in;") << "still inside: no call";
    // Leaving: the boxes no longer overlap once 1 unit apart on x (half widths 0.5 + 0.5).
    MoveTo("guard", Vector3(1.2f, 0, 0));
    Frame();
    EXPECT_EQ(Calls(), "in;out;");
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
}

TEST_F(Triggers, HidingInsideExitsNextFrameAndShowingEntersAgain) {
    ASSERT_EQ(Run("function guardEntereddoor() log('in') end function guardExiteddoor() log('out') end"), "");
    OpenDoor({{"guard", Vector3(0, 0, 0)}});
    Frame();
    FindAgent("guard")->SetVisible(false);
    EXPECT_EQ(Calls(), "in;");
    Frame();
    EXPECT_EQ(Calls(), "in;out;");
    Frame();
    EXPECT_EQ(Calls(), "in;out;") << "hidden and outside: nothing";
    FindAgent("guard")->SetVisible(true);
    Frame();
    EXPECT_EQ(Calls(), "in;out;in;");
}

TEST_F(Triggers, ADisabledTriggerKeepsItsListAndCallsNothing) {
    ASSERT_EQ(Run("function guardEntereddoor() log('in') end function guardExiteddoor() log('out') end"), "");
    OpenDoor({{"guard", Vector3(0, 0, 0)}});
    Frame();
    SetKey("door", "Trigger Enabled", false);
    MoveTo("guard", Vector3(5, 0, 0));
    Frame();
    EXPECT_EQ(Calls(), "in;");
    ASSERT_EQ(TriggerOf("door")->mInside.size(), 1u) << "the list is kept";
    SetKey("door", "Trigger Enabled", true);
    Frame();
    EXPECT_EQ(Calls(), "in;out;") << "only the change against the kept list";
}

TEST_F(Triggers, NamedFunctionsGetTheCandidateThenTheTrigger) {
    OpenDoor({{"guard", Vector3(0, 0, 0)}},
             {Value<String>("Trigger Entered Callback", String("Came")),
              Value<String>("Trigger Exited Callback", String("Went"))});
    // Two distinct agent tables, the candidate's first; the exit gets two arguments too.
    ASSERT_EQ(Run("function Came(who, where) log('came ' .. tostring(who ~= where) .. ' ' .. tostring(where ~= nil)) end"), "");
    Frame();
    EXPECT_EQ(Calls(), "came true true;");
    MoveTo("guard", Vector3(3, 0, 0));
    ASSERT_EQ(Run("function Went(...) log('went ' .. select('#', ...)) end"), "");
    Frame();
    EXPECT_EQ(Calls(), "came true true;went 2;");
}

TEST_F(Triggers, WithATargetOnlyTheTargetCountsAndItsFunctionGetsTheTriggerAlone) {
    ASSERT_EQ(Run("function Came(...) log('came ' .. select('#', ...)) end function guardEntereddoor() log('guard') end "
                  "function thiefEntereddoor() log('thief') end"),
              "");
    OpenDoor({{"guard", Vector3(0, 0, 0)}, {"thief", Vector3(0.2f, 0, 0)}},
             {Value<String>("Trigger Target Name", String("thief")),
              Value<String>("Trigger Entered Callback", String("Came"))});
    Frame();
    EXPECT_EQ(Calls(), "came 1;");
    ASSERT_EQ(TriggerOf("door")->mInside.size(), 1u);
    EXPECT_EQ(TriggerOf("door")->mInside[0], ModuleOf("thief"));
    // A missing target, and the trigger's own agent as its target: nothing.
    SetKey("door", "Trigger Target Name", String("nobody"));
    Frame();
    SetKey("door", "Trigger Target Name", String("door"));
    Frame();
    EXPECT_EQ(Calls(), "came 1;");
}

TEST_F(Triggers, EmptyNamesWithoutTheDefaultFunctionCallNothingAndSayNothing) {
    OpenDoor({{"guard", Vector3(0, 0, 0)}});
    mLog.Clear();
    Frame();
    EXPECT_EQ(TriggerOf("door")->mInside.size(), 1u);
    EXPECT_TRUE(mLog.Get().empty()) << "no message for a missing function";
    // A named function that does not exist: nothing either.
    SetKey("door", "Trigger Exited Callback", String("Missing"));
    MoveTo("guard", Vector3(4, 0, 0));
    Frame();
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(Triggers, ATriggerNeverReportsItsOwnAgentNorAgentsOfOtherScenes) {
    ASSERT_EQ(Run("function doorEntereddoor() log('self') end function strangerEntereddoor() log('stranger') end"), "");
    OpenDoor({});
    WriteThings("next.scene", {{"stranger", Vector3(0, 0, 0)}}, {}, "cam2");
    Open("next.scene");
    Frame();
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
}

TEST_F(Triggers, ACallbackThatDeletesAgentsOrClosesTheScenesEndsTheWalkSafely) {
    // The first entry deletes the next candidate; the walk goes on with the others.
    ASSERT_EQ(Run("function aEntereddoor() log('a') DeleteAgentNamed('b') end "
                  "function bEntereddoor() log('b') end function cEntereddoor() log('c') end"),
              "");
    // Each new module goes to the head of the list: c, b, a are walked as a, b, c reversed.
    OpenDoor({{"c", Vector3(0, 0, 0.1f)}, {"b", Vector3(0, 0, 0.2f)}, {"a", Vector3(0, 0, 0.3f)}});
    Frame();
    EXPECT_EQ(Calls(), "a;c;");
    EXPECT_EQ(FindAgent("b"), nullptr);
    ClearCalls();

    // A callback that deletes its own trigger agent.
    ASSERT_EQ(Run("function cExiteddoor() log('c out') DeleteAgentNamed('door') end "
                  "function aExiteddoor() log('a out') end"),
              "");
    MoveTo("a", Vector3(5, 0, 0));
    MoveTo("c", Vector3(5, 0, 0));
    Frame();
    EXPECT_EQ(Calls(), "a out;c out;");
    EXPECT_TRUE(Trigger::GetList().IsEmpty());
    Scene::ShutdownAll();

    // A callback that closes every scene: triggers and selectables of the walk all go.
    ASSERT_EQ(Run("function xEntereddoor() log('x') CloseAllScenes() end function yEntereddoor() log('y') end"), "");
    ClearCalls();
    WriteThings("first.scene", {{"door", Vector3(0, 0, 0), {"module_trigger.prop"}}, {"y", Vector3(0, 0, 0)}, {"x", Vector3(0, 0, 0)}});
    Open("first.scene");
    WriteThings("second.scene", {{"gate", Vector3(0, 0, 0), {"module_trigger.prop"}}, {"z", Vector3(0, 0, 0)}}, {}, "cam2");
    Open("second.scene");
    Frame();
    EXPECT_EQ(Calls(), "x;");
    EXPECT_TRUE(Selectable::GetList().IsEmpty());
    EXPECT_TRUE(Trigger::GetList().IsEmpty());
}

TEST_F(Triggers, AModuleReleasedWithItsNodeLeavesEveryInsideList) {
    OpenDoor({{"guard", Vector3(0, 0, 0)}});
    Frame();
    ASSERT_EQ(TriggerOf("door")->mInside.size(), 1u);
    // Not through the agent's deletion: the node lets go of its module alone.
    EXPECT_TRUE(FindAgent("guard")->mpNode->RemoveObjData<Selectable>(Symbol()));
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
    Frame(); // would read the dead module
}

TEST_F(Triggers, ForgetAgentAndResetAllEmptyTheListsWithoutCalls) {
    ASSERT_EQ(Run("function guardExiteddoor() log('out') end"), "");
    OpenDoor({{"guard", Vector3(0, 0, 0)}});
    Frame();
    Trigger::ForgetAgent(FindAgent("guard"));
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
    Frame(); // enters again
    ASSERT_EQ(TriggerOf("door")->mInside.size(), 1u);
    Trigger::ResetAll();
    EXPECT_TRUE(TriggerOf("door")->mInside.empty());
    EXPECT_EQ(Calls(), "");
}

} // namespace
