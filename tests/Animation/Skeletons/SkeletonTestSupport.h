// Test support for skeletons: the scene fixture (memory game folder, object cache, console
// recorder) with the skeleton module attached at agent set-up, skeletons built from the
// generator's joint tables or by hand, written with the engine's writer and loaded by name, and
// frames advanced on the engine's frame timer with a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/SymbolText.h"
#include "Core/Timer.h"
#include "anim_resources_skl.inc"
#include "tests/Scene/SceneTestSupport.h"

namespace skeleton_test {

// The engine's frame timer reads this clock while a test runs.
inline uint32_t &ClockMs() {
    static uint32_t ms = 0;
    return ms;
}
inline uint32_t ReadClock() { return ClockMs(); }

class SkeletonFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        SetAgentModuleAttach(AgentModule::eSkeleton, &SkeletonInstance::Attach);
        FrameTimer::Get().SetClock(&ReadClock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
    }
    void TearDown() override {
        SceneFixture::TearDown();
        SetAgentModuleAttach(AgentModule::eSkeleton, nullptr);
        FrameTimer::Get().SetClock(nullptr);
        FrameTimer::Get().SetSuspendedQuery(nullptr);
    }
    static bool NotSuspended() { return false; }

    // The next frame, `ms` milliseconds after the last one.
    static void NextFrame(uint32_t ms = 33) {
        ClockMs() += ms;
        FrameTimer::Get().Update();
    }

    // The generator's joints as skeleton entries.
    static Skeleton FromSample(const anim_resources::SklSample &sample) {
        Skeleton skeleton;
        for (const anim_resources::SklJoint &j : sample.joints) {
            Skeleton::Entry e;
            e.mJointName = Symbol(j.name);
            e.mParentName = Symbol(j.parent_name);
            e.mParentIndex = j.parent;
            e.mLocalPos = Vector3(j.pos[0], j.pos[1], j.pos[2]);
            e.mLocalQuat = Quaternion(j.quat[0], j.quat[1], j.quat[2], j.quat[3]);
            e.mRestXform.mRot = Quaternion(j.rest_rot[0], j.rest_rot[1], j.rest_rot[2], j.rest_rot[3]);
            e.mRestXform.mTrans = Vector3(j.rest_pos[0], j.rest_pos[1], j.rest_pos[2]);
            e.mGlobalTranslationScale = Vector3(j.global_scale[0], j.global_scale[1], j.global_scale[2]);
            e.mLocalTranslationScale = Vector3(j.local_scale[0], j.local_scale[1], j.local_scale[2]);
            e.mAnimTranslationScale = Vector3(j.anim_scale[0], j.anim_scale[1], j.anim_scale[2]);
            for (const anim_resources::SklGroup &g : j.groups)
                e.mResourceGroupMembership[String(g.key)] = g.weight;
            e.mConstraints.mBoneType = j.bone_type;
            e.mConstraints.mHingeAxis = Vector3(j.hinge_axis[0], j.hinge_axis[1], j.hinge_axis[2]);
            for (int a = 0; a < 3; ++a)
                e.mConstraints.mAxisRange[a] = TRange<float>(j.ranges[2 * a], j.ranges[2 * a + 1]);
            e.mFlags.mFlags = j.flags;
            skeleton.mEntries.Add(e);
        }
        return skeleton;
    }
    static const anim_resources::SklSample &Sample(const char *name) {
        for (const anim_resources::SklSample &s : anim_resources::SklSamples())
            if (std::string(s.name) == name)
                return s;
        ADD_FAILURE() << "no sample " << name;
        return anim_resources::SklSamples().front();
    }

    // Writes a skeleton with the engine's writer into the game folder, in the plain form.
    void WriteSkeleton(const std::string &name, Skeleton &skeleton) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        ASSERT_EQ(PerformMetaSerialize(&skeleton, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    // Puts a body behind a plain envelope (no class entries) into the game folder.
    void PutBody(const std::string &name, const std::string &body) {
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], {}, body));
    }
    Handle<Skeleton> SkeletonHandle(const std::string &name) {
        return Handle<Skeleton>(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<Skeleton>()));
    }

    // A prop that inherits the skeleton module and names the skeleton file.
    Handle<PropertySet> SkeletonProp(const std::string &prop, const std::string &skl) {
        if (!mbModuleMade) {
            MakeProp("module_skeleton.prop", {});
            mbModuleMade = true;
        }
        return MakeProp(prop, {Value("Skeleton File", SkeletonHandle(skl))}, {"module_skeleton.prop"});
    }

    bool mbModuleMade = false;
};

} // namespace skeleton_test
