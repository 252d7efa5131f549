// Module and game-logic property sets: module handles by name, attach decisions by inheritance
// and the attach order, the run-time game-logic set with its parent from the preferences, and
// its clearing and release.
#include <gtest/gtest.h>

#include <vector>

#include "tests/Resource/Rules/RulesTestSupport.h"

using namespace rules_test;

namespace {

std::vector<int> &AttachLog() {
    static std::vector<int> sLog;
    return sLog;
}
template <int N> void RecordAttach(Agent *agent, const Handle<PropertySet> &module) {
    if (AgentInheritsModule(agent, module))
        AttachLog().push_back(N);
}

class GameLogicTest : public RulesFixture {
protected:
    void TearDown() override {
        for (int i = 0; i < kAgentModuleCount; ++i)
            SetAgentModuleAttach(static_cast<AgentModule>(i), nullptr);
        AttachLog().clear();
        RulesFixture::TearDown();
    }
};

TEST_F(GameLogicTest, ModuleHandlesAreSetByNameInTheirOrder) {
    EXPECT_TRUE(GetModulePropertySet(AgentModule::eLight).IsNull());
    InitModulePropertySets();
    const char *names[] = {"module_scene.prop",       "module_light.prop",     "module_camera.prop",
                           "module_selectable.prop",  "module_skeleton.prop",  "module_renderable.prop",
                           "module_path_to.prop",     "module_nav_cam.prop",   "module_text.prop",
                           "module_rollover.prop",    "module_trigger.prop",   "module_dialog.prop",
                           "module_footsteps.prop",   "module_walk_animator.prop", "module_style.prop",
                           "module_cursor.prop",      "module_lipsync.prop",   "module_movieplayer.prop",
                           "module_after_effect.prop", "module_viewport.prop"};
    for (int i = 0; i < kAgentModuleCount; ++i) {
        const Handle<PropertySet> &handle = GetModulePropertySet(static_cast<AgentModule>(i));
        EXPECT_STREQ(GetModulePropertySetName(static_cast<AgentModule>(i)), names[i]);
        EXPECT_EQ(handle.GetObjectName(), String(names[i]));
        EXPECT_EQ(handle.GetTypeDescription(), GetMetaClassDescription<PropertySet>());
    }
    ReleaseModulePropertySets();
    for (int i = 0; i < kAgentModuleCount; ++i)
        EXPECT_TRUE(GetModulePropertySet(static_cast<AgentModule>(i)).IsNull());
}

// A module is switched on for an agent when its set inherits the module's set, directly or
// through another parent; the cursor module is never attached and the after-effect module last.
TEST_F(GameLogicTest, ModulesAttachByInheritanceInTheirOrder) {
    Handle<PropertySet> light = Runtime("module_light.prop");
    Handle<PropertySet> text = Runtime("module_text.prop");
    Runtime("module_cursor.prop");
    Handle<PropertySet> effect = Runtime("module_after_effect.prop");
    Handle<PropertySet> viewport = Runtime("module_viewport.prop");
    Handle<PropertySet> lamp = Runtime("lamp_base.prop");
    lamp->AddParent(light, false);
    Handle<PropertySet> agentSet = Runtime("agent_lamp.prop");
    agentSet->AddParent(lamp, false);
    agentSet->AddParent(effect, false);
    agentSet->AddParent(viewport, false);
    InitModulePropertySets();
    agentSet->AddParent(GetModulePropertySet(AgentModule::eCursor), false);
    Handle<PropertySet> plainSet = Runtime("agent_plain.prop");
    mAgents.mByAgent[FakeAgent(1)] = agentSet;
    mAgents.mByAgent[FakeAgent(2)] = plainSet;

    SetAgentModuleAttach(AgentModule::eLight, &RecordAttach<2>);
    SetAgentModuleAttach(AgentModule::eText, &RecordAttach<9>);
    SetAgentModuleAttach(AgentModule::eCursor, &RecordAttach<16>);
    SetAgentModuleAttach(AgentModule::eAfterEffect, &RecordAttach<19>);
    SetAgentModuleAttach(AgentModule::eViewport, &RecordAttach<20>);

    AttachAgentModules(FakeAgent(1));
    EXPECT_EQ(AttachLog(), (std::vector<int>{2, 20, 19}));
    EXPECT_TRUE(AgentInheritsModule(FakeAgent(1), GetModulePropertySet(AgentModule::eCursor)));
    EXPECT_FALSE(AgentInheritsModule(FakeAgent(1), GetModulePropertySet(AgentModule::eText)));
    AttachLog().clear();
    AttachAgentModules(FakeAgent(2));
    EXPECT_TRUE(AttachLog().empty());
    AttachAgentModules(FakeAgent(3)); // an agent without a set gets nothing
    EXPECT_TRUE(AttachLog().empty());
    EXPECT_FALSE(AgentInheritsModule(nullptr, light));
}

TEST_F(GameLogicTest, TheRunTimeSetInheritsFromTheSetThePreferencesName) {
    Handle<PropertySet> prefs = Runtime("prefs.prop");
    mApp.mpPrefs = &prefs;
    Handle<PropertySet> base = Runtime("base_logic.prop");
    base->SetKeyValue<int>(Key("Gold"), 3);
    prefs->SetKeyValue<String>(Key("Default Game Logic Properties"), String("base_logic.prop"));
    InitGameLogicProperties();
    Handle<PropertySet> &logic = GetGameLogicProperties();
    EXPECT_EQ(logic.GetObjectName(), String("runtime_game_logic.prop"));
    ASSERT_NE(logic.GetObject(), nullptr);
    EXPECT_TRUE(logic->IsMyParent(base, false));
    int gold = 0;
    EXPECT_TRUE(logic->GetKeyValue<int>(Key("Gold"), gold, 1));
    EXPECT_EQ(gold, 3);
    EXPECT_TRUE(logic.GetHandleObjectInfo()->IsNonPurgeable());

    // The same parent again changes nothing: the set's own keys stay.
    logic->SetKeyValue<int>(Key("Local"), 1);
    SetGameLogicParent(base);
    EXPECT_TRUE(logic->ExistKey(Key("Local"), false));
    // Another parent clears the set first and becomes its only parent.
    Handle<PropertySet> other = Runtime("other_logic.prop");
    SetGameLogicParent(other);
    EXPECT_FALSE(logic->ExistKey(Key("Local"), false));
    EXPECT_FALSE(logic->IsMyParent(base, false));
    EXPECT_TRUE(logic->IsMyParent(other, false));

    ClearGameLogic();
    EXPECT_TRUE(logic->mParentList.IsEmpty());
    mApp.mpPrefs = nullptr;
}

TEST_F(GameLogicTest, AnEmptyPreferenceLeavesTheSetWithoutParentAndCreatesTheKey) {
    Handle<PropertySet> prefs = Runtime("prefs.prop");
    mApp.mpPrefs = &prefs;
    EXPECT_EQ(GetGameLogicPropertiesName(), String());
    String stored("x");
    EXPECT_TRUE(prefs->GetKeyValue<String>(Key("Default Game Logic Properties"), stored, 0));
    EXPECT_EQ(stored, String());
    InitGameLogicProperties();
    EXPECT_TRUE(GetGameLogicProperties()->mParentList.IsEmpty());
    mApp.mpPrefs = nullptr;
    // Without preferences the name is empty and nothing is created.
    EXPECT_EQ(GetGameLogicPropertiesName(), String());
}

// Without the game's data the key is missing only for lack of it: it is not made (the player's
// preferences would keep it and hide the game's value later), and the name is empty all the same.
// A name the preferences hold is answered either way.
TEST_F(GameLogicTest, WithoutTheGamesDataNoEmptyKeyIsCreated) {
    Handle<PropertySet> prefs = Runtime("prefs.prop");
    mApp.mpPrefs = &prefs;
    mApp.mbGameData = false;
    EXPECT_EQ(GetGameLogicPropertiesName(), String());
    EXPECT_FALSE(prefs->ExistKey(Key("Default Game Logic Properties"), true));
    InitGameLogicProperties();
    EXPECT_TRUE(GetGameLogicProperties()->mParentList.IsEmpty());
    EXPECT_FALSE(prefs->ExistKey(Key("Default Game Logic Properties"), true));
    prefs->SetKeyValue<String>(Key("Default Game Logic Properties"), String("base_logic.prop"));
    EXPECT_EQ(GetGameLogicPropertiesName(), String("base_logic.prop"));
    mApp.mbGameData = true;
    mApp.mpPrefs = nullptr;
}

TEST_F(GameLogicTest, TheGameLogicCanBeAnAgentsSetAndIsReleasedAtShutdown) {
    Handle<PropertySet> agentSet = Runtime("agent_guybrush.prop");
    mAgents.mByAgent[FakeAgent(4)] = agentSet;
    SetGameLogicFromAgent(nullptr); // no agent: unchanged
    EXPECT_EQ(GetGameLogicProperties().GetObjectName(), String("runtime_game_logic.prop"));
    SetGameLogicFromAgent(FakeAgent(4));
    EXPECT_EQ(GetGameLogicProperties().GetHandleObjectInfo(), agentSet.GetHandleObjectInfo());
    ReleaseGameLogicProperties();
    EXPECT_TRUE(GetGameLogicProperties().IsNull());
}

} // namespace
