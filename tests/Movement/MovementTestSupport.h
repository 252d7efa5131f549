// Test support for the movement modules: a memory-folder scene "yard" with its own agent and a
// hero of a three-joint skeleton whose property set inherits the skeleton, walk-animator and
// path-to modules (the module files written by the modules' own writers), the animations that
// tools/generators/anim_resources.py wrote from tests/data/movement/ (with the keys the engine
// must play, read here on their own), and frames of 125 ms on an injected clock in the engine's
// order (controllers, chores, animation managers, movers, walk animators).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Movement/Mover.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/PathTo.h"
#include "Movement/WalkAnimator.h"
#include "tests/Animation/Skeletons/ThreeJointSkeleton.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"

namespace movement_test {

constexpr uint32_t kFrameMs = 125;
constexpr float kFrame = 0.125f;

// The engine's frame timer reads this clock while a test runs.
inline uint32_t &ClockMs() {
    static uint32_t ms = 0;
    return ms;
}
inline uint32_t ReadClock() { return ClockMs(); }

// One value's keys as the generator wrote them: times, rotations (x, y, z, w), translations.
struct GeneratedKeys {
    std::vector<float> times;
    std::vector<Quaternion> rotations;
    std::vector<Vector3> translations;
    // The translation at `time`, mixed straight between the keys around it (the keys are knots).
    Vector3 TranslationAt(float time) const {
        size_t k = 0;
        while (k + 2 < times.size() && times[k + 1] <= time)
            ++k;
        const float u = (time - times[k]) / (times[k + 1] - times[k]);
        return translations[k] + (translations[k + 1] - translations[k]) * u;
    }
};
struct GeneratedAnimation {
    float length = 0.0f;
    std::map<std::string, GeneratedKeys> values; // joints by name; "relative", "absolute"
};

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The generator's keys of one of the movement tests' animations.
inline GeneratedAnimation ReadKeys(const std::string &name) {
    GeneratedAnimation anim;
    std::istringstream in(ReadAll(std::string(MOVEMENT_ANIMS_DIR) + "/" + name + ".keys"));
    std::string line;
    GeneratedKeys *current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "animation") {
            std::string unused;
            words >> unused >> anim.length;
        } else if (word == "joint") {
            std::string joint;
            words >> joint;
            current = &anim.values[joint];
        } else if (word == "relative" || word == "absolute") {
            current = &anim.values[word];
        } else if (word == "key" && current != nullptr) {
            float t, q[4], p[3];
            words >> t >> q[0] >> q[1] >> q[2] >> q[3] >> p[0] >> p[1] >> p[2];
            current->times.push_back(t);
            current->rotations.emplace_back(q[0], q[1], q[2], q[3]);
            current->translations.emplace_back(p[0], p[1], p[2]);
        }
    }
    EXPECT_GT(anim.length, 0.0f) << "the generator wrote " << name << ".keys";
    return anim;
}

class MovementFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallMovementSubsystem();
        SetAgentModuleAttach(AgentModule::eSkeleton, &SkeletonInstance::Attach);
        // A fresh frame timer: no frame with time has run yet (the stop-motion hold's test).
        ClockMs() = 1000;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
        PlaybackController::KillAll();
        WalkAnimator::ResetPriorities();
        // The generator's animations, each behind the class table of an animation's records.
        for (const char *name : {"walk_forward.anm", "walk_sideways.anm", "walk_posed.anm", "idle.anm",
                                 "idle_other.anm", "face.anm", "eyes.anm", "talk.anm", "mover_relative.anm",
                                 "mover_absolute.anm", "mover_absolute_other.anm"}) {
            const std::string body = ReadAll(std::string(MOVEMENT_ANIMS_DIR) + "/" + name + ".body");
            ASSERT_FALSE(body.empty()) << name;
            mFs.mDirectory.Put(name, chore_body::WrapBody(body, chore_body::AnimationTypes()));
        }
        // The module files, from the modules' own writers.
        WriteModuleFile(WalkAnimator::kModuleFileName, &WalkAnimator::FillModulePropertySet);
        WriteModuleFile(PathTo::kModuleFileName, &PathTo::FillModulePropertySet);
        mSceneModule = MakeProp("module_scene.prop", {});
        MakeProp("module_skeleton.prop", {});
        skeleton_test::WriteThreeJointSkeleton(String("M:\\walker.skl"));
        mLog.Clear();
    }
    void TearDown() override {
        mpYard = nullptr;
        mpHero = nullptr;
        mpWalker = nullptr;
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        mHeroProp.Clear();
        mSceneModule.Clear();
        WalkAnimator::ResetPriorities();
        SetAgentModuleAttach(AgentModule::eSkeleton, nullptr);
        SetAgentModuleAttach(AgentModule::ePathTo, nullptr);
        SetAgentModuleAttach(AgentModule::eWalkAnimator, nullptr);
        FrameTimer::Get() = FrameTimer();
        SceneFixture::TearDown();
        EXPECT_TRUE(WalkAnimator::GetList().IsEmpty()) << "every walk animator went with its agent";
        EXPECT_TRUE(Mover::GetList().IsEmpty()) << "every mover went with its agent";
    }
    static bool NotSuspended() { return false; }

    void WriteModuleFile(const char *name, void (*fill)(PropertySet &)) {
        PropertySet set;
        fill(set);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // Writes the hero's set (the skeleton, walk-animator and path-to modules among its parents,
    // with the given keys) and a yard scene (its own agent, named like it, and the hero), opens
    // it and finds the hero and its walk animator. Each call writes files of new names: the cache
    // keeps what an earlier call loaded.
    void OpenYard(const std::vector<Key> &heroKeys,
                  std::initializer_list<const char *> parents = {"module_skeleton.prop", WalkAnimator::kModuleFileName,
                                                                 PathTo::kModuleFileName}) {
        ++mYards;
        const std::string prop = "walker" + std::to_string(mYards) + ".prop";
        mYardName = "yard" + std::to_string(mYards) + ".scene";
        std::vector<Key> keys(heroKeys);
        keys.push_back(Value("Skeleton File", Handle<Skeleton>(String("walker.skl"))));
        {
            PropertySet set;
            for (const char *parent : parents)
                set.AddParent(Handle<PropertySet>(mpCache->RetrieveObject(parent, nullptr)), false);
            for (const Key &key : keys)
                key.mSet(set, Symbol(key.mName));
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String(("M:\\" + prop).c_str()), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        mHeroProp = Handle<PropertySet>(mpCache->RetrieveObject(String(prop.c_str()), nullptr));
        WriteScene(mYardName, [this](Scene &scene) {
            scene.AddAgent(String(mYardName.c_str()), mSceneModule);
            scene.AddAgent(String("hero"), mHeroProp);
        });
        ASSERT_NE(Open(mYardName), nullptr);
        mpYard = FindAgent(mYardName.c_str());
        mpHero = FindAgent("hero");
        ASSERT_NE(mpYard, nullptr);
        ASSERT_NE(mpHero, nullptr);
        mpWalker = mpHero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
    }

    // A chore filed in the cache (the cache owns it) whose one role, `role`, plays the animation.
    Chore *FileChore(const char *name, const char *animation, float length, const char *role = "default") {
        auto *resource = new ChoreResource();
        resource->mResName = animation;
        resource->mResLength = length;
        resource->mPriority = 1;
        resource->mhObject.SetByName(String(animation));
        auto *agent = new ChoreAgent();
        agent->mAgentName = role;
        agent->mResources.Add(0);
        auto *chore = new Chore();
        chore->mName = name;
        chore->mLength = length;
        chore->AddResource(resource);
        chore->AddAgent(agent);
        mpCache->AddCachedObject<Chore>(String(name), chore);
        return chore;
    }

    template <class T> void SetHeroKey(const char *key, const T &value) {
        mpHero->GetProperties()->SetKeyValue<T>(Symbol(key), value);
        PropertySet::ProcessModifiedSets();
    }
    static AnimOrChore Named(const char *name) {
        AnimOrChore value;
        value.SetByName(String(name));
        return value;
    }

    // Places the hero's node (its parent is the scene root) and makes the world transform current.
    void PlaceHero(const Vector3 &position, const Quaternion &rotation = Quaternion::Identity()) {
        mpHero->mpNode->mLocal.mTrans = position;
        mpHero->mpNode->mLocal.mRot = rotation;
        mpHero->mpNode->InvalidateGlobalTransform();
    }
    Vector3 HeroPosition() { return mpHero->mpNode->GetGlobalPosition(); }

    // One frame of `ms` (125 by default) in the engine's order: controllers, modified sets,
    // chores, animation managers, movers, then, when asked, the Periodic walk (where path movers
    // step), then walk animators. Answers the frame's time.
    static float Frame(uint32_t ms = kFrameMs, bool periodicWalk = false) {
        ClockMs() += ms;
        FrameTimer::Get().Update();
        const float dt = FrameTimer::Get().GetFrameTime();
        PlaybackController::UpdateAll(dt, dt);
        PropertySet::ProcessModifiedSets();
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Mover::UpdateAll(dt);
        if (periodicWalk)
            Periodic::UpdateAll();
        WalkAnimator::UpdateAll(dt);
        return dt;
    }

    PlaybackController *Forward() const { return mpWalker != nullptr ? mpWalker->GetForwardController() : nullptr; }

    Handle<PropertySet> mSceneModule, mHeroProp;
    int mYards = 0;
    std::string mYardName;
    Agent *mpYard = nullptr;
    Agent *mpHero = nullptr;
    WalkAnimator *mpWalker = nullptr;
};

} // namespace movement_test
