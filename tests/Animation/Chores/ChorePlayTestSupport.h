// Test support for playing chores: a memory-folder scene "courtyard" of three agents (its own
// agent "courtyard" with the scene module, "hero" with a three-joint skeleton, "sidekick" plain),
// chores and animations made in memory and filed in the object cache (the cache owns them, so
// handles, locks and preloads behave as for loaded files), constant and keyframed values, and
// frames of 125 ms in the engine's order (controllers, then chores, then animation managers).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/SingleValue.h"
#include "Core/MemoryPool.h"
#include "GameApp/GameEngine.h"
#include "Movement/Mover.h"
#include "tests/Animation/Skeletons/SkeletonTestSupport.h"

namespace chore_play_test {

// Value kinds (the top byte of a value's flag word).
constexpr uint32_t kBoneKind = 3u << 24;
constexpr uint32_t kMoverKind = 4u << 24;
constexpr uint32_t kControlKind = 7u << 24;
constexpr float kFrame = 0.125f;

class ChorePlayFixture : public skeleton_test::SkeletonFixture {
protected:
    void SetUp() override {
        SkeletonFixture::SetUp();
        PlaybackController::KillAll();
        GameEngine::SetChoreFilterIncludingNonSkeleton(true);
        Chore::SetAgentRemap(nullptr);
        GameEngine::SetRenderDelay(0);
        mSceneModule = MakeProp("module_scene.prop", {});
        Skeleton skeleton;
        skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
        Skeleton::Entry spine{Symbol("spine")};
        spine.mParentIndex = 0;
        spine.mParentName = Symbol("root");
        spine.mLocalPos = Vector3(0, 1, 0);
        spine.mResourceGroupMembership[String("X")] = 1.0f; // in neither group the tests weigh
        skeleton.mEntries.Add(spine);
        Skeleton::Entry arm{Symbol("arm")};
        arm.mParentIndex = 1;
        arm.mParentName = Symbol("spine");
        arm.mLocalPos = Vector3(0.5f, 0.5f, 0);
        arm.mResourceGroupMembership[String("U")] = 1.0f;
        arm.mResourceGroupMembership[String("L")] = 0.2f;
        skeleton.mEntries.Add(arm);
        WriteSkeleton("hero.skl", skeleton);
        mHeroProp = SkeletonProp("hero.prop", "hero.skl");
        mPlainProp = MakeProp("plain.prop", {});
        WriteCourtyard();
        ASSERT_NE(Open("courtyard.scene"), nullptr);
        mpHero = FindAgent("hero");
        mpSidekick = FindAgent("sidekick");
        mpOwn = FindAgent("courtyard");
        ASSERT_NE(mpHero, nullptr);
        ASSERT_NE(mpSidekick, nullptr);
        ASSERT_NE(mpOwn, nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        Chore::SetAgentRemap(nullptr);
        GameEngine::SetRenderDelay(0);
        mHeroProp.Clear();
        mPlainProp.Clear();
        mSceneModule.Clear();
        SkeletonFixture::TearDown();
    }

    // The scene file: its own agent "courtyard", "hero" (skinned) and "sidekick".
    void WriteCourtyard() {
        Scene scene;
        scene.mName = "courtyard";
        scene.AddAgent(String("courtyard"), mSceneModule);
        scene.AddAgent(String("hero"), mHeroProp);
        scene.AddAgent(String("sidekick"), mPlainProp);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\courtyard.scene"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&scene, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // ---- Values and animations -----------------------------------------------------------------

    template <class T> static SingleValue<T> *Constant(const char *name, const T &value, uint32_t flags) {
        auto *v = new SingleValue<T>(value);
        v->mName = Symbol(name);
        v->mFlags = flags;
        return v;
    }
    // A float curve through the keys, straight between them.
    static KeyframedValue<float> *Curve(const char *name, std::initializer_list<std::pair<float, float>> keys,
                                        uint32_t flags = kControlKind) {
        auto *curve = new KeyframedValue<float>();
        curve->mName = Symbol(name);
        curve->mFlags = flags;
        for (const auto &[time, value] : keys) {
            auto *s = curve->mSamples.Emplace();
            s->mTime = time;
            s->mValue = value;
            s->mTangentMode = eTangentKnot;
        }
        curve->UpdateReciprocals();
        return curve;
    }
    // A bone rotation track (two keys, straight between them).
    static KeyframedValue<Transform> *BoneTrack(const char *joint, const Quaternion &from, const Quaternion &to,
                                                float length) {
        auto *track = new KeyframedValue<Transform>();
        track->mName = Symbol(joint);
        track->mFlags = kBoneKind;
        int i = 0;
        for (const Quaternion &q : {from, to}) {
            auto *s = track->mSamples.Emplace();
            s->mTime = i++ * length;
            s->mValue.mRot = q;
            s->mTangentMode = eTangentKnot;
        }
        track->UpdateReciprocals();
        return track;
    }
    // An animation filed in the cache under `name` (the cache owns it and its values).
    Animation *FileAnimation(const char *name, float length, std::initializer_list<AnimationValueInterfaceBase *> values) {
        auto *anim = new Animation();
        anim->mName = Symbol(name);
        anim->mLength = length;
        for (AnimationValueInterfaceBase *v : values)
            anim->mValues.Add(Ptr<AnimationValueInterfaceBase>(v));
        Repoint(mpCache->AddCachedObject<Animation>(String(name), anim).get());
        return anim;
    }

    // ---- Chores ----------------------------------------------------------------------------------

    // A resource playing the object named `object` (none for ""), with its length and priority.
    ChoreResource *Resource(const char *object, float length = 2.0f, int32_t priority = 1) {
        auto *r = new ChoreResource();
        mResources.push_back(r);
        r->mResName = object;
        r->mResLength = length;
        r->mPriority = priority;
        if (object[0] != '\0')
            r->mhObject.SetByName(String(object));
        return r;
    }
    // A role named `name` playing the given resource indices.
    static ChoreAgent *Role(const char *name, std::initializer_list<int> resources) {
        auto *a = new ChoreAgent();
        a->mAgentName = name;
        for (int i : resources)
            a->mResources.Add(i);
        return a;
    }
    // A chore filed in the cache (the cache owns it).
    Chore *FileChore(const char *name, float length, std::initializer_list<ChoreResource *> resources,
                     std::initializer_list<ChoreAgent *> roles, uint32_t flags = 0) {
        auto *chore = new Chore();
        chore->mName = name;
        chore->mLength = length;
        chore->mFlags.mFlags = flags;
        for (ChoreResource *r : resources)
            chore->AddResource(r);
        for (ChoreAgent *a : roles)
            chore->AddAgent(a);
        Repoint(mpCache->AddCachedObject<Chore>(String(name), chore).get());
        return chore;
    }
    // Resources made before the object they name was filed point at a record of their own that
    // would load a file: they are pointed at the filed object instead.
    void Repoint(HandleObjectInfo *filed) {
        for (ChoreResource *r : mResources) {
            HandleObjectInfo *record = r->mhObject.GetHandleObjectInfo();
            if (record != nullptr && record != filed && record->mpObject == nullptr &&
                record->GetName() == filed->GetName())
                r->mhObject = HandleBase(filed);
        }
    }
    // A new controller of the test's, held while the returned pointer lives.
    static Ptr<PlaybackController> NewController() { return Ptr<PlaybackController>(PlaybackController::New()); }

    // Builds a playing copy on a new controller (not yet played).
    ChoreInst *Start(Chore *chore, Ptr<PlaybackController> &controller, int32_t priority = 100,
                     const Map<String, String> *remap = nullptr) {
        controller = NewController();
        return chore->CreateInstance(priority, remap, controller);
    }

    // One 125 ms frame in the engine's order.
    static void Frame() {
        PlaybackController::UpdateAll(kFrame, kFrame);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Mover::UpdateAll(kFrame);
    }

    // Blocks in use in a named pool (0 when the pool was never made).
    static size_t PoolBytes(const char *name) {
        for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
            if (std::string(p->GetName()) == name)
                return p->GetBytesInUse();
        return 0;
    }

    static PlaybackController *ChildNamed(PlaybackController *parent, const char *name) {
        for (PlaybackController *c = parent->mpFirstChild.get(); c != nullptr; c = c->mpNextSibling.get())
            if (c->mName == Symbol(name))
                return c;
        return nullptr;
    }
    static int ChildCount(PlaybackController *parent) {
        int n = 0;
        for (PlaybackController *c = parent->mpFirstChild.get(); c != nullptr; c = c->mpNextSibling.get())
            ++n;
        return n;
    }

    std::vector<ChoreResource *> mResources; // every resource the test made (the chores own them)
    Handle<PropertySet> mSceneModule, mHeroProp, mPlainProp;
    Agent *mpHero = nullptr;
    Agent *mpSidekick = nullptr;
    Agent *mpOwn = nullptr;
};

} // namespace chore_play_test
