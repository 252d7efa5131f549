// Test support for lip sync: the chore-play scene re-made as "stage" with a talking hero (the
// skeleton and lip-sync modules) and a sidekick without lip sync, phoneme tables filed in the
// object cache, keys set through the hero's properties, and 50 ms frames in the engine's order
// (controllers, chores, animation managers, then the periodic objects).
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "Animation/LipSync/LipSync.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Core/Containers/Periodic.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

namespace lipsync_test {

constexpr uint32_t kFrameMs = 50;
constexpr float kLipFrame = 0.05f;

// The envelope written from the three Catmull-Rom segments of the lip-sync keys' description,
// evaluated here independently of the module.
inline float ExpectedEnvelope(float t, float fadeIn, float hold, float fadeOut, float target) {
    const float total = fadeIn + hold + fadeOut;
    if (!(t < total))
        return 0.0f;
    float u, p[4];
    if (t < fadeIn) {
        u = t / fadeIn;
        p[0] = 0, p[1] = 0, p[2] = target, p[3] = target;
    } else if (t < fadeIn + hold) {
        u = (t - fadeIn) / hold;
        p[0] = 0, p[1] = target, p[2] = target, p[3] = 0;
    } else {
        u = (t - fadeIn - hold) / fadeOut;
        p[0] = target, p[1] = target, p[2] = 0, p[3] = 0;
    }
    u = std::fmin(1.0f, std::fmax(0.0f, u));
    // The Catmull-Rom basis applied to the four points.
    const float u2 = u * u, u3 = u2 * u;
    const float b0 = -0.5f * u3 + u2 - 0.5f * u;
    const float b1 = 1.5f * u3 - 2.5f * u2 + 1.0f;
    const float b2 = -1.5f * u3 + 2.0f * u2 + 0.5f * u;
    const float b3 = 0.5f * u3 - 0.5f * u2;
    return b0 * p[0] + b1 * p[1] + b2 * p[2] + b3 * p[3];
}

class LipSyncFixture : public chore_play_test::ChorePlayFixture {
protected:
    void SetUp() override {
        ChorePlayFixture::SetUp();
        SetAgentModuleAttach(AgentModule::eLipsync, &LipSync::Attach);
        // The courtyard's hero has no lip sync: the stage replaces it.
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        MakeProp(LipSync::kModuleFileName,
                 {Value("Phoneme", PhonemeKey()), Value("Phoneme Override", PhonemeKey()),
                  Value("Phoneme Table", Handle<PhonemeTable>()), Value("Phoneme Enable", true),
                  Value("Mouth Open", 0.25f)});
        mTalkerProp = MakeProp("talker.prop", {Value("Skeleton File", SkeletonHandle("hero.skl"))},
                               {"module_skeleton.prop", LipSync::kModuleFileName});
        WriteScene("stage.scene", [this](Scene &scene) {
            scene.AddAgent(String("stage"), mSceneModule);
            scene.AddAgent(String("hero"), mTalkerProp);
            scene.AddAgent(String("sidekick"), mPlainProp);
        });
        ASSERT_NE(Open("stage.scene"), nullptr);
        mpHero = FindAgent("hero");
        mpSidekick = FindAgent("sidekick");
        mpOwn = FindAgent("stage");
        ASSERT_NE(mpHero, nullptr);
        mpLipSync = mpHero->mpNode->GetObjData<LipSync>(Symbol(), false);
        ASSERT_NE(mpLipSync, nullptr);
        ClockMs() += 1000;
        FrameTimer::Get().Update();
    }
    void TearDown() override {
        mpLipSync = nullptr;
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        mTalkerProp.Clear();
        SetAgentModuleAttach(AgentModule::eLipsync, nullptr);
        ChorePlayFixture::TearDown();
    }

    static uint32_t &ClockMs() { return skeleton_test::ClockMs(); }

    // A table filed in the cache under `name` (the cache owns it).
    PhonemeTable *FileTable(const char *name) {
        auto *table = new PhonemeTable();
        table->mName = name;
        mpCache->AddCachedObject<PhonemeTable>(String(name), table);
        return table;
    }
    // A mouth animation: the arm (or another joint) turned by `degrees` about z, and the
    // property "Mouth Open" at 1.
    Animation *Mouth(const char *name, const char *joint, float degrees, float length = 1.0f) {
        const float half = degrees * 3.14159265f / 360.0f;
        Transform pose;
        pose.mRot = Quaternion(0, 0, std::sin(half), std::cos(half));
        return FileAnimation(name, length,
                             {Constant<Transform>(joint, pose, chore_play_test::kBoneKind),
                              Constant<float>("Mouth Open", 1.0f, 0x20)});
    }

    template <class T> void SetKey(const char *key, const T &value) {
        mpHero->GetProperties()->SetKeyValue<T>(Symbol(key), value);
        PropertySet::ProcessModifiedSets();
    }
    void Say(const char *phoneme, float fadeIn, float hold, float fadeOut, float target = 1.0f) {
        SetKey("Phoneme", PhonemeKey(Symbol(phoneme), fadeIn, hold, fadeOut, target));
    }
    void UseTable(const char *name) { SetKey("Phoneme Table", Handle<PhonemeTable>(String(name))); }

    // One frame of kFrameMs in the engine's order.
    static void LipFrame() {
        ClockMs() += kFrameMs;
        FrameTimer::Get().Update();
        const float dt = FrameTimer::Get().GetFrameTime();
        PlaybackController::UpdateAll(dt, dt);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Periodic::UpdateAll();
    }

    LipSync::TableEntry *Current() const { return mpLipSync->GetCurrentTable(); }
    LipSync::ActivePhoneme *Newest() const {
        return Current() != nullptr ? Current()->GetActive().GetTail() : nullptr;
    }
    Quaternion JointRotation(const char *joint) {
        SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
        EXPECT_NE(skeleton, nullptr);
        skeleton->Update();
        return skeleton->FindNode(Symbol(joint))->mNode->mLocal.mRot;
    }

    Handle<PropertySet> mTalkerProp;
    LipSync *mpLipSync = nullptr;
};

} // namespace lipsync_test
