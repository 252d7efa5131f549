// The demo's hero: the engine runs in this process on the demo's packed data until the courtyard
// opens; the hero, set up from "demo_hero.prop" (which inherits "module_skeleton.prop"), carries
// the posed skeleton of "hero.skl" (written by demo-pack from demo/skeletons/hero.skl.txt):
// sixteen joints in the file's order, found through the agent by name, placed where the text puts
// them.
// The courtyard's entry function plays "hero_wave" on it, looping: at 125 ms frames the arm's
// joints turn as the keys that tools/generators/anim_resources.py wrote beside the animation,
// slerped by glm.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/SaveGame.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

using DemoHero = demo_test::DemoEngineFixture;

TEST_F(DemoHero, TheHeroCarriesItsSkeleton) {
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
    ASSERT_NE(skeleton, nullptr);
    const char *const joints[] = {"root",        "spine",       "head",       "jaw",         "arm_l_upper", "arm_l_fore",
                                  "arm_l_hand",  "arm_r_upper", "arm_r_fore", "arm_r_hand",  "leg_l_upper", "leg_l_lower",
                                  "foot_l",      "leg_r_upper", "leg_r_lower", "foot_r"};
    ASSERT_EQ(skeleton->GetNodeCount(), 16);
    for (int i = 0; i < 16; ++i) {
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
    // The feet stand on the ground below the hips: 1 up and 0.1 aside, then two bones of 0.5 down.
    for (const auto &[foot, x] : {std::pair<const char *, float>{"foot_l", 0.1f}, {"foot_r", -0.1f}}) {
        const Vector3 at = hero->FindNodeByName(Symbol(foot))->GetGlobalPosition();
        EXPECT_NEAR(at.x, 1.5f + x, 1e-5f) << foot;
        EXPECT_NEAR(at.y, 0.0f, 1e-5f) << foot;
        EXPECT_NEAR(at.z, 0.5f, 1e-5f) << foot;
    }
    // The jaw's rest rotation: 20 degrees about x.
    const Quaternion jaw = skeleton->GetNode(3)->mNode->mLocal.mRot;
    EXPECT_NEAR(jaw.x, std::sin(20.0f * 3.14159265f / 360.0f), 1e-5f);
    EXPECT_NEAR(jaw.w, std::cos(20.0f * 3.14159265f / 360.0f), 1e-5f);
}

using demo_test::JointKeys;
using demo_test::ReadGeneratedKeys;

TEST_F(DemoHero, TheHeroWavesItsLeftArmAsTheGeneratedKeysSlerpedByGlm) {
    float length = 0.0f;
    const std::map<std::string, JointKeys> keys =
        ReadGeneratedKeys(std::string(ENGINE_BINARY_DIR) + "/demo-chore-bodies/hero_wave.anm.keys", length);
    ASSERT_EQ(keys.size(), 2u) << "the generator writes the wave's keys beside its body";
    ASSERT_EQ(length, 2.0f);
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    engine_test::ClockStep() = 125;

    // Frames run until the wave (played again after the save game's restore) has passed 0.5 s,
    // 1.0 s and its end; at each of those times the arm is compared with the keys.
    std::map<float, int> checked;
    const PlaybackController *wave = nullptr;
    bool wrapped = false;
    float last = 0.0f;
    for (int frame = 0; frame < 80 && !(wrapped && checked.size() == 2); ++frame) {
        GameEngine::Loop();
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        AnimationManager *manager =
            hero != nullptr && hero->mpNode ? hero->mpNode->GetObjData<AnimationManager>(Symbol(), false) : nullptr;
        Ptr<PlaybackController> controller =
            manager != nullptr ? manager->FindController(Symbol("hero_wave.anm")) : Ptr<PlaybackController>();
        if (controller == nullptr)
            continue;
        if (controller.get() != wave) {
            // A new wave (the restore plays it again): its checks start over.
            wave = controller.get();
            checked.clear();
            wrapped = false;
            last = controller->GetTime();
            EXPECT_TRUE(controller->TestFlags(PlaybackController::eLooping));
            EXPECT_EQ(controller->GetLength(), length);
        }
        const float time = controller->GetTime();
        wrapped = wrapped || time < last;
        last = time;
        if (time != 0.5f && time != 1.0f)
            continue;
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        // The renderer poses the skeleton when it draws the hero; asked again in the same frame
        // it does not pose twice.
        skeleton->Update();
        for (const auto &[joint, track] : keys) {
            glm::quat rotation;
            glm::vec3 translation;
            track.At(time, rotation, translation);
            const Node *node = hero->FindNodeByName(Symbol(joint.c_str()));
            ASSERT_NE(node, nullptr) << joint;
            const Quaternion &q = node->mLocal.mRot;
            const float sign = q.x * rotation.x + q.y * rotation.y + q.z * rotation.z + q.w * rotation.w < 0 ? -1.0f : 1.0f;
            EXPECT_NEAR(q.x * sign, rotation.x, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(q.y * sign, rotation.y, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(q.z * sign, rotation.z, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(q.w * sign, rotation.w, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(node->mLocal.mTrans.x, translation.x, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(node->mLocal.mTrans.y, translation.y, 1e-5f) << joint << " at " << time;
            EXPECT_NEAR(node->mLocal.mTrans.z, translation.z, 1e-5f) << joint << " at " << time;
        }
        // The raised arm is not the rest pose: the upper arm has turned well away from it.
        EXPECT_GT(std::fabs(hero->FindNodeByName(Symbol("arm_l_upper"))->mLocal.mRot.z), 0.3f);
        ++checked[time];
    }
    EXPECT_EQ(checked.size(), 2u) << "the wave reached 0.5 s and 1.0 s on 125 ms frames";
    EXPECT_TRUE(wrapped) << "the wave loops past its end";
}

} // namespace
