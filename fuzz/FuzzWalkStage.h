// What the animation and chore targets share to walk the fuzzed resource: a stage scene in the
// memory folder whose hero carries a two-joint skeleton and a walk animator ("walk_stage.scene",
// "walk_hero.prop", the walk-animator module's file from its own writer), and a walk of 20 frames
// of 125 ms in which the fuzzed resource is the hero's forward, idle and eye animation (an
// animation is also played on the hero with every route open, so its mover values move it) while
// the hero is carried forward, turned, and once put somewhere not finite. Afterwards the stage is
// closed: no agent, walk animator or mover is left.
#pragma once

#include <cmath>
#include <limits>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Timer.h"
#include "FuzzSceneFiles.h"
#include "Movement/Mover.h"
#include "Movement/WalkAnimator.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

namespace FuzzWalkStage {

using FuzzSceneFiles::Check;

// Writes the stage's files into the memory folder (the module sets are read by name later).
inline void Write(ObjCacheMgr &cache) {
    {
        PropertySet module;
        WalkAnimator::FillModulePropertySet(module);
        FuzzSceneFiles::WriteFile(WalkAnimator::kModuleFileName, module);
    }
    {
        PropertySet module;
        FuzzSceneFiles::WriteFile("module_skeleton.prop", module);
    }
    {
        Skeleton skeleton;
        skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
        Skeleton::Entry spine{Symbol("spine")};
        spine.mParentIndex = 0;
        spine.mParentName = Symbol("root");
        spine.mLocalPos = Vector3(0, 1, 0);
        skeleton.mEntries.Add(spine);
        FuzzSceneFiles::WriteFile("walk_stage.skl", skeleton);
    }
    Handle<PropertySet> walkModule(cache.RetrieveObject(WalkAnimator::kModuleFileName, nullptr));
    Handle<PropertySet> skeletonModule(cache.RetrieveObject("module_skeleton.prop", nullptr));
    {
        PropertySet hero;
        hero.AddParent(skeletonModule, false);
        hero.AddParent(walkModule, false);
        hero.SetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), Handle<Skeleton>(String("walk_stage.skl")));
        hero.SetKeyValue<float>(Symbol("Walk Animation - Fade In Time"), 0.25f);
        FuzzSceneFiles::WriteFile("walk_hero.prop", hero);
    }
    Handle<PropertySet> hero(cache.RetrieveObject("walk_hero.prop", nullptr));
    {
        Scene scene;
        scene.mName = "walk_stage.scene";
        scene.AddAgent(String("hero"), hero);
        FuzzSceneFiles::WriteFile("walk_stage.scene", scene);
    }
    walkModule.Clear();
    skeletonModule.Clear();
    hero.Clear();
    FuzzSceneFiles::ReleaseCache(cache);
}

// The walk (see the top). `resource` names the fuzzed file; `animation` is it when it is an
// animation that loaded (played on the hero as well), else null. The module sets must be set.
inline void Walk(ObjCacheMgr &cache, const char *resource, Animation *animation, uint32_t &clockMs) {
    Handle<Scene> stage(cache.RetrieveObject("walk_stage.scene", GetMetaClassDescription<Scene>()));
    Scene *scene = stage.GetObject();
    Check(scene != nullptr);
    scene->Initialize();
    Agent::SetupPendingAgents();
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    Check(hero != nullptr && hero->mpNode);
    WalkAnimator *walker = hero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
    Check(walker != nullptr);
    AnimOrChore value;
    value.SetByName(String(resource));
    PropertySet *props = hero->GetProperties();
    Check(props != nullptr);
    props->SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Forward"), value);
    props->SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Idle"), value);
    props->SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Eyes"), value);
    PropertySet::ProcessModifiedSets();
    {
        Ptr<PlaybackController> played;
        if (animation != nullptr) {
            played = PlaybackController::New();
            Check(played != nullptr);
            played->SetLength(animation->mLength);
            played->SetFlags(PlaybackController::eLooping);
            AnimationManager::GetOrCreate(hero)->ApplyAnimation(played.get(), animation, ~0u, 0, 0);
            played->Play();
        }
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        for (int frame = 0; frame < 20; ++frame) {
            Node *node = hero->mpNode.get();
            if (frame == 12) {
                node->mLocal.mTrans = Vector3(std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
            } else {
                const float turn = 0.1f * float(frame % 5);
                node->mLocal.mRot = Quaternion(0.0f, std::sin(turn), 0.0f, std::cos(turn));
                node->mLocal.mTrans = Vector3(0.0f, 0.0f, frame < 8 ? 0.15f * float(frame) : 1.0f);
            }
            node->InvalidateGlobalTransform();
            if (frame == 9)
                walker->IgnoreMovementThisFrame();
            clockMs += 125;
            FrameTimer::Get().Update();
            PlaybackController::UpdateAll(0.125f, 0.125f);
            PropertySet::ProcessModifiedSets();
            ChoreInst::UpdateAll();
            AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
            Mover::UpdateAll(0.125f);
            WalkAnimator::UpdateAll(0.125f);
            if (skeleton != nullptr)
                skeleton->Update();
            if (PlaybackController *forward = walker->GetForwardController()) {
                Check(!(forward->GetEffectiveContribution() < 0.0f) && !(forward->GetEffectiveContribution() > 1.0f));
                Check(!std::isnan(forward->GetCurrentTime()));
            }
            walker->GetForwardAnimVelocity();
        }
        if (played != nullptr)
            played->Kill();
    }
    PlaybackController::UpdateAllNoTime();
    Scene::ShutdownAll();
    Check(Agent::GetAgentList().IsEmpty());
    Check(WalkAnimator::GetList().IsEmpty());
    Check(Mover::GetList().IsEmpty());
    PlaybackController::UpdateAllNoTime();
}

} // namespace FuzzWalkStage
