// The rules and game-logic script functions from scripts: a rules file written with the engine's
// writer switched off and on, a rule's actions run whatever its conditions, the rule reader's
// answer for values that are not rules, and the game-logic set's parent, agent and clearing.
#include <gtest/gtest.h>

#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Script/ScriptObject.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;

// Gives each test a game-logic set, made after the base fixture is ready and released before the
// base is torn down. Logic and LogicInt look at the set from C++ while the scripts reach it
// through GameLogicGet, so a test can write on one side and check on the other.
class RuleScripts : public DataScriptFixture {
protected:
    void SetUp() override {
        DataScriptFixture::SetUp();
        InitGameLogicProperties();
        ASSERT_NE(Logic(), nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        ClearGameLogic();
        ReleaseGameLogicProperties();
        DataScriptFixture::TearDown();
    }
    PropertySet *Logic() { return GetGameLogicProperties().GetObject(); }
    // Starts from -999, a number no test here stores, so a read that leaves value untouched cannot
    // pass for a real answer.
    int LogicInt(const char *key) {
        int value = -999;
        Logic()->GetKeyValue<int>(Symbol(key), value, 1);
        return value;
    }
    // The rule's script table in the global `name`.
    void Expose(Rule *rule, const char *name) {
        lua_State *L = ScriptManager::GetState();
        Ptr<ScriptObject> object = ScriptManager::GetScriptObject(rule, GetMetaClassDescription<Rule>());
        ASSERT_TRUE(object);
        object->PushTable(L, false);
        lua_setglobal(L, name);
    }
    // A rule shown to scripts must outlive the script state: the state's shutdown unlocks every
    // object it was shown, so a rule on a test's own stack would be written to after it is gone
    // (into whatever frame the shutdown itself then occupies).
    Rule mRule;
    static void Item(LogicGroup &group, const char *key, int value) {
        group.GetItem(String(), true)->SetKeyValue<int>(Symbol(key), value);
    }
};

TEST_F(RuleScripts, RulesSetActiveSwitchesTheResourceOffAndOn) {
    {
        Rules rules;
        rules.AddRule(String("door"));
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\quests.rules"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&rules, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    Handle<Rules> quests(mpCache->RetrieveObject(String("quests.rules"), nullptr));
    ASSERT_NE(quests.GetObject(), nullptr);
    // Bit 0 set means switched off. Starting from 0 makes the first check prove that the call set
    // the bit, and the three calls then take it through 1, 0 and 1. The resource is reached both
    // as 'quests' and with its extension.
    quests->mFlags.mFlags = 0;
    ASSERT_TRUE(Run("RulesSetActive('quests', false)"));
    EXPECT_EQ(quests->mFlags.mFlags & 1u, 1u);
    ASSERT_TRUE(Run("RulesSetActive('quests.rules', true)"));
    EXPECT_EQ(quests->mFlags.mFlags & 1u, 0u);
    ASSERT_TRUE(Run("RulesSetActive('quests')"));
    EXPECT_EQ(quests->mFlags.mFlags & 1u, 1u) << "a missing flag switches off";
}

TEST_F(RuleScripts, PerformActionsRunsAnActiveRulesActionsWhateverItsConditions) {
    // Door tells which branch ran: 0 for none, 1 for the actions, 2 for the else group. Keys
    // starts at 0 while the condition asks for 1, so the condition is false until Keys is raised
    // below.
    Logic()->SetKeyValue<int>(Symbol("Keys"), 0);
    Logic()->SetKeyValue<int>(Symbol("Door"), 0);
    Rule &rule = mRule;
    rule.mName = "door";
    Item(rule.mConditions, "Keys", 1); // does not hold
    Item(rule.mActions, "Door", 1);
    Item(rule.mElse, "Door", 2);
    rule.SetLogicProperties(GetGameLogicProperties());
    Expose(&rule, "door");
    ASSERT_TRUE(Run("a = RuleTestCondition(door) RulePerformActions(door)"));
    EXPECT_EQ(Global("a"), "false");
    EXPECT_EQ(LogicInt("Door"), 1);
    ASSERT_TRUE(Run("RuleExecute(door)"));
    EXPECT_EQ(LogicInt("Door"), 2) << "the conditions do not hold: the else branch";
    Logic()->SetKeyValue<int>(Symbol("Keys"), 1);
    ASSERT_TRUE(Run("b = RuleTestCondition(door) RuleExecute(door)"));
    EXPECT_EQ(Global("b"), "true");
    EXPECT_EQ(LogicInt("Door"), 1);
}

TEST_F(RuleScripts, AValueThatIsNotARuleHasNoConditionsThatHold) {
    MakeProp("crate.prop", {Value<int>("Weight", 2)});
    // None of the four arguments is a rule: nil, a property set, nil again and an empty table. Run
    // answering true shows that such values do not stop the script.
    ASSERT_TRUE(Run("a = RuleTestCondition(nil) b = RuleTestCondition(Load('crate.prop')) RuleExecute(nil) "
                    "RulePerformActions({})"));
    EXPECT_EQ(Global("a"), "false");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_TRUE(Logged("ScriptObject is not of requested type.")) << "a record of another type says so";
}

TEST_F(RuleScripts, GameLogicSetTwiceClearsTheKeysOnce) {
    MakeProp("gl.prop", {Value<int>("Gate", 4)});
    MakeProp("gl_base.prop", {Value<int>("Deep", 8)});
    MakeProp("gl_top.prop", {Value<int>("Top", 1)}, {"gl_base.prop"});
    ASSERT_TRUE(Run("GameLogicSet('gl') a = PropertyGet(GameLogicGet(), 'Gate')"));
    EXPECT_EQ(Global("a"), "4");
    // Mine is written to the set itself, not to gl.prop, so it survives only if the second call
    // with the same parent clears nothing.
    Logic()->SetKeyValue<int>(Symbol("Mine"), 3);
    ASSERT_TRUE(Run("GameLogicSet('gl') b = PropertyGet(GameLogicGet(), 'Mine')"));
    EXPECT_EQ(Global("b"), "3") << "already the parent: nothing cleared";
    // gl_base is the parent of gl_top. Were it to replace gl_top as the parent, Top would no
    // longer be found.
    ASSERT_TRUE(Run("GameLogicSet('gl_top') GameLogicSet('gl_base') c = PropertyGet(GameLogicGet(), 'Top')"));
    EXPECT_EQ(Global("c"), "1") << "an ancestor of the parent leaves the set as it is";
    // The test makes no file of this name, yet the call still empties the set: the list of globals
    // and the number of keys both come out as 0.
    ASSERT_TRUE(Run("GameLogicSet('nothing_here') d = #PropertyGetGlobals(GameLogicGet()) "
                    "e = PropertyNumKeys(GameLogicGet())"));
    EXPECT_EQ(Global("d"), "0");
    EXPECT_EQ(Global("e"), "0");
}

TEST_F(RuleScripts, GameLogicSetAgentThenGetGivesTheAgentsSetAndClearEmptiesIt) {
    WriteScene("yard.scene", [](Scene &scene) { scene.AddAgent(String("guard"), Handle<PropertySet>()); });
    ASSERT_NE(Open("yard.scene"), nullptr);
    Agent *guard = FindAgent("guard");
    ASSERT_NE(guard, nullptr);
    guard->GetProperties()->SetKeyValue<int>(Symbol("Alert"), 2);
    // The closing GameLogicSetAgent(nil) does not undo the first call: the pointer check below
    // still finds the guard's own set.
    ASSERT_TRUE(Run("GameLogicSetAgent('guard') a = PropertyGet(GameLogicGet(), 'Alert') GameLogicSetAgent(nil)"));
    EXPECT_EQ(Global("a"), "2");
    EXPECT_EQ(GetGameLogicProperties().GetObject(), guard->GetProperties());
    ASSERT_TRUE(Run("GameLogicClear() b = PropertyExists(GameLogicGet(), 'Alert')"));
    EXPECT_EQ(Global("b"), "false");
    // The handle was pointing at the guard's own set, so it is emptied here before TearDown clears
    // the game logic and the scene goes.
    GetGameLogicProperties().Clear();
}

} // namespace
