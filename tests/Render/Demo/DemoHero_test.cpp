// The demo's hero: the engine runs in this process on the demo's packed data until the courtyard
// opens; the hero, set up from "demo_hero.prop" (which inherits "module_skeleton.prop"), carries
// the posed skeleton of "hero.skl" (written by demo-pack from demo/skeletons/hero.skl.txt): ten
// joints in the file's order, found through the agent by name, placed where the text puts them.
#include <gtest/gtest.h>

#include <cmath>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Chores/SkeletonInstance.h"
#include "GameApp/SaveGame.h"
#include "Movement/MovementSubsystem.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Render/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

class DemoHero : public demo_test::DemoFixture {
protected:
    DemoHero() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void SetUp() override {
        DemoFixture::SetUp();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        SaveGame::InstallEngineEntries();
        InstallScriptFunctionLibrary();
    }
};

TEST_F(DemoHero, TheHeroCarriesItsSkeleton) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
    Scene *courtyard = nullptr;
    for (int frames = 0; frames < 6 && courtyard == nullptr; ++frames) {
        GameEngine::Loop();
        courtyard = Scene::FindOpenScene(String("courtyard.scene"));
    }
    ASSERT_NE(courtyard, nullptr);
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
    ASSERT_NE(skeleton, nullptr);
    const char *const joints[] = {"root",        "spine",      "head",       "jaw",         "arm_l_upper",
                                  "arm_l_fore",  "arm_l_hand", "arm_r_upper", "arm_r_fore", "arm_r_hand"};
    ASSERT_EQ(skeleton->GetNodeCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(skeleton->GetNode(i)->mNode->mName, Symbol(joints[i])) << joints[i];
        EXPECT_EQ(hero->FindNodeByName(Symbol(joints[i])), skeleton->GetNode(i)->mNode.get()) << joints[i];
    }
    // The hero stands at (1.5, 0, 0.5): the head is 1 + 0.5 up, the left hand 0.25 + 0.3 + 0.25
    // to +x and 1 + 0.4 up.
    const Vector3 head = hero->FindNodeByName(Symbol("head"))->GetGlobalPosition();
    EXPECT_NEAR(head.x, 1.5f, 1e-5f);
    EXPECT_NEAR(head.y, 1.5f, 1e-5f);
    EXPECT_NEAR(head.z, 0.5f, 1e-5f);
    const Vector3 hand = hero->FindNodeByName(Symbol("arm_l_hand"))->GetGlobalPosition();
    EXPECT_NEAR(hand.x, 1.5f + 0.8f, 1e-5f);
    EXPECT_NEAR(hand.y, 1.4f, 1e-5f);
    // The jaw's rest rotation: 20 degrees about x.
    const Quaternion jaw = skeleton->GetNode(3)->mNode->mLocal.mRot;
    EXPECT_NEAR(jaw.x, std::sin(20.0f * 3.14159265f / 360.0f), 1e-5f);
    EXPECT_NEAR(jaw.w, std::cos(20.0f * 3.14159265f / 360.0f), 1e-5f);
}

} // namespace
