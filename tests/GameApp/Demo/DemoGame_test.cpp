// The demo game's data as the build made it: its rules resource loads through the object cache
// from the demo's archive and acts on the game-logic set the demo's preferences name, its scenes
// load and open with their agents placed, shown and attached as their sources say, and its
// install values name the player's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Core/Reflection/IntrinsicOps.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

const std::string kBuild = ENGINE_BINARY_DIR;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoGame : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Rules compare and set values through the intrinsic operations.
        InitializeIntrinsicMetaOperations();
        GetMetaClassDescription<Rules>();
        GetMetaClassDescription<Scene>();
    }
    void TearDown() override {
        ReleaseGameLogicProperties();
        EngineFixture::TearDown();
    }

    // The demo as installed: its archive in "Pack/default/", its install values beside "krv".
    void InstallDemo() {
        std::string archive = ReadAll(kBuild + "/demo-game/Pack/default/demo.qvarch");
        ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
        MakeGameData();
        mTree.Write("start/Pack/default/demo.qvarch", archive);
        std::string install = ReadAll(kBuild + "/install.reg");
        ASSERT_FALSE(install.empty()) << "the build puts the demo's install values beside the engine";
        mTree.Write("bin/install.reg", install);
        MountAll();
    }

    bool LogicBool(const char *key) {
        bool value = false;
        EXPECT_TRUE(GetGameLogicProperties()->GetKeyValue<bool>(Symbol(key), value, 1)) << key;
        return value;
    }
};

TEST_F(DemoGame, TheRulesLoadFromTheArchiveAndOpenTheArchiveOnceTheKeyIsCarried) {
    InstallDemo();
    // The game-logic set starts from the set the demo's general preferences name.
    Handle<PropertySet> general(mpCache->RetrieveObject("prefs_general.prop", nullptr));
    ASSERT_NE(general.GetObject(), nullptr);
    String logicName;
    ASSERT_TRUE(general->GetKeyValue<String>(Symbol("Default Game Logic Properties"), logicName, 1));
    EXPECT_EQ(logicName, String("demo_logic.prop"));
    InitGameLogicProperties();
    Handle<PropertySet> defaults(mpCache->RetrieveObject(logicName, nullptr));
    ASSERT_NE(defaults.GetObject(), nullptr) << "the demo's archive holds the set";
    SetGameLogicParent(defaults);
    EXPECT_FALSE(LogicBool("Brass Key Carried"));
    EXPECT_FALSE(LogicBool("Archive Unlocked"));

    Handle<Rules> handle(mpCache->RetrieveObject("demo.rules", nullptr));
    Rules *rules = handle.GetObject();
    ASSERT_NE(rules, nullptr) << "a real rules resource, read by its type's own reader";
    Rule *rule = rules->FindRule(String("Open Archive"));
    ASSERT_NE(rule, nullptr);
    EXPECT_NE(rule->mFlags.mFlags & Rule::eRunOnce, 0u) << "\"once\"";
    LogicGroup::LogicItem *condition = rule->mConditions.FindItem(String("Game Logic"));
    ASSERT_NE(condition, nullptr);
    const Symbol carried("Brass Key Carried");
    ASSERT_NE(condition->mKeyComparisonList.GetValue(carried), nullptr);
    EXPECT_EQ(*condition->mKeyComparisonList.GetValue(carried), LogicGroup::eEqual);
    EXPECT_FALSE(*condition->mKeyNegateList.GetValue(carried));
    LogicGroup::LogicItem *action = rule->mActions.FindItem(String("Game Logic"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(*action->mKeyActionList.GetValue(Symbol("Archive Unlocked")), LogicGroup::eSet);
    EXPECT_TRUE(rule->mElse.IsEmpty());

    // Without the key nothing opens; with it the archive opens and the rule switches itself off.
    rules->ExecuteAll();
    EXPECT_FALSE(LogicBool("Archive Unlocked"));
    GetGameLogicProperties()->SetKeyValue<bool>(carried, true);
    rules->ExecuteAll();
    EXPECT_TRUE(LogicBool("Archive Unlocked"));
    EXPECT_TRUE(Logged("Executed Rule: \"Open Archive\""));
    EXPECT_FALSE(rule->IsActive());
}

TEST_F(DemoGame, TheCourtyardOpensWithItsOwnAgentsAndTheCast) {
    InstallDemo();
    Handle<PropertySet> module(mpCache->RetrieveObject("module_scene.prop", nullptr));
    ASSERT_NE(module.GetObject(), nullptr);
    EXPECT_NE(module->mPropertyFlags.mFlags & 0x8000, 0u) << "a module set carries the module flag";
    float timeScale = 0;
    EXPECT_TRUE(module->GetKeyValue<float>(Symbol("Scene Time Scale"), timeScale, 0));
    EXPECT_EQ(timeScale, 1.0f);

    Handle<Scene> handle(mpCache->RetrieveObject("courtyard.scene", nullptr));
    Scene *courtyard = handle.GetObject();
    ASSERT_NE(courtyard, nullptr) << "a real scene file, read by the scene's own reader";
    EXPECT_EQ(courtyard->mName, String("courtyard.scene"));
    ASSERT_EQ(courtyard->mReferencedScenes.GetSize(), 1);
    EXPECT_EQ(courtyard->mReferencedScenes[0].GetObjectName(), String("cast.scene"));
    EXPECT_TRUE(courtyard->FindAgentInfo(Symbol("courtyard.scene"))->mAgentSceneProps.IsMyParent(module, false));

    courtyard->Initialize();
    Agent *visitor = Agent::FindAgent(Symbol("visitor"));
    Agent *lamp = Agent::FindAgent(Symbol("lamp"));
    Agent *ghost = Agent::FindAgent(Symbol("ghost"));
    Agent *keeper = Agent::FindAgent(Symbol("keeper"));
    Agent *parrot = Agent::FindAgent(Symbol("parrot"));
    ASSERT_TRUE(visitor && lamp && ghost && keeper && parrot);
    EXPECT_EQ(lamp->mpNode->mpParent, visitor->mpNode.get());
    EXPECT_EQ(lamp->GetWorldPosition(), Vector3(0, 1.5f, 2));
    EXPECT_TRUE(ghost->mbHidden);
    EXPECT_FALSE(visitor->mbHidden);
    EXPECT_TRUE(keeper->mbReferenced);
    EXPECT_EQ(parrot->mpNode->mLocal.mRot, Quaternion(0, 0.7071068f, 0, 0.7071068f));
    String greeting;
    float speed = 0;
    EXPECT_TRUE(keeper->GetProperties()->GetKeyValue<String>(Symbol("Greeting"), greeting, 1));
    EXPECT_EQ(greeting, String("Welcome to the courtyard")) << "the cast's own key over the character set's";
    EXPECT_TRUE(visitor->GetProperties()->GetKeyValue<float>(Symbol("Walk Speed"), speed, 1));
    EXPECT_EQ(speed, 1.5f);
    Set<String> names;
    courtyard->GetAgentNames(names);
    EXPECT_EQ(names.GetSize(), 6);
    Scene::ShutdownAll();
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

TEST_F(DemoGame, TheInstallValuesNameThePlayersFolder) {
    InstallDemo();
    Ptr<FileSys_Directory> folder = mpPlatform->GetUserDirectory();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder->GetName().c_str()), mTree.Disk("docs/Quorvel Games/Quorvel Engine Demo/"));
    delete folder.get();
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/Quorvel Engine Demo"));
    EXPECT_FALSE(mTree.Exists("docs/Quorvel Games/Pack")) << "the rule's fallback, the working folder's name, is not used";
}

} // namespace
