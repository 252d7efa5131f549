// The demo game's chores, as the demo's build makes them (the generator's bodies from the
// recipes of demo/chores/, wrapped by demo-pack), loaded by name through the object cache from
// the demo's staging folder: their agents, lengths, blocks, control curves and embedded
// animations, the greeting's spoken line (a language record's track, its lip sync beside it), the greeting loading the idle as its dependency, its embedded look-at and its
// embedded inverse-kinematics attach. Also the hero's phoneme table
// (demo/lipsync/) and the jaw poses it names (demo/animations/), made the same way.
#include <gtest/gtest.h>

#include <cmath>

#include "Animation/Chores/Chore.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/ComputedValue.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "tests/Animation/Chores/ChoreTestSupport.h"

namespace {

class DemoChores : public chore_test::ChoreFixture {
protected:
    void SetUp() override {
        ChoreFixture::SetUp();
        mStage.Initialize(String(DEMO_STAGE_DIR "/"), false, 0);
        mFs.mFileSystem.AddDirectory(&mStage, false);
    }
    void TearDown() override {
        mFs.mFileSystem.RemoveDirectoryA(&mStage);
        ChoreFixture::TearDown();
    }

    // The greatest key time of a resource's control curve, or -1 when it has none of that name.
    static float CurveEnd(ChoreResource &resource, const char *name) {
        AnimationValueInterfaceBase *value = resource.FindControlValue(Symbol(name));
        return value != nullptr ? value->GetMaxKeyTime() : -1.0f;
    }

    DirectoryWin32 mStage;
};

TEST_F(DemoChores, TheIdleBreathesInALoopForFourSeconds) {
    Handle<Chore> idle;
    idle.SetByName(String("hero_idle.chore"));
    ASSERT_NE(idle.GetObject(), nullptr);
    EXPECT_EQ(idle->mFlags.mFlags, uint32_t(Chore::eLooping));
    EXPECT_EQ(idle->mLength, 4.0f);
    ASSERT_EQ(idle->GetNumAgents(), 1);
    EXPECT_EQ(idle->FindAgent("HERO"), 0);
    ASSERT_EQ(idle->GetNumResources(), 1);
    ChoreResource &breathe = *idle->GetResource(0);
    EXPECT_EQ(breathe.mResName, String("hero_breathe.anm"));
    ASSERT_EQ(breathe.mBlocks.GetSize(), 1);
    EXPECT_TRUE(breathe.mBlocks[0].mbLoopingBlock);
    EXPECT_EQ(breathe.mBlocks[0].mEndTime, 4.0f);
    EXPECT_EQ(CurveEnd(breathe, "time"), 4.0f);
    EXPECT_EQ(CurveEnd(breathe, "contribution"), 4.0f);
    EXPECT_TRUE(breathe.mbEmbedded);
    auto *animation = static_cast<Animation *>(breathe.mhObject.GetObject());
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->mLength, 4.0f);
    // The breath moves one joint, the spine: a bone value (kind 3 in the flags' top byte).
    ASSERT_EQ(animation->mValues.GetSize(), 1);
    EXPECT_EQ(animation->mValues[0]->mName, Symbol("spine"));
    EXPECT_EQ(animation->mValues[0]->mFlags >> 24, 3u);
    // Its key at 2 s, as the recipe gives it: 6 degrees about x at the spine's place (0, 1, 0).
    ComputedValue<Transform> pose;
    animation->mValues[0]->ComputeValue(&pose, 2.0f, 1.0f);
    const float half = 3.0f * 3.14159265f / 180.0f;
    EXPECT_NEAR(pose.mValue.mRot.x, std::sin(half), 1e-6f);
    EXPECT_NEAR(pose.mValue.mRot.y, 0.0f, 1e-6f);
    EXPECT_NEAR(pose.mValue.mRot.z, 0.0f, 1e-6f);
    EXPECT_NEAR(pose.mValue.mRot.w, std::cos(half), 1e-6f);
    EXPECT_EQ(pose.mValue.mTrans.y, 1.0f);
}

TEST_F(DemoChores, TheGreetingWavesOverASlowedBreathAndBringsTheIdleAlong) {
    mConsole.Clear();
    Handle<Chore> greet;
    greet.SetByName(String("hero_greet.chore"));
    ASSERT_NE(greet.GetObject(), nullptr);
    const int idleLine = LineIndex("Loaded: hero_idle.chore");
    ASSERT_GE(idleLine, 0);
    EXPECT_LT(idleLine, LineIndex("Loaded: hero_greet.chore"));
    EXPECT_EQ(greet->mFlags.mFlags, uint32_t(Chore::eFade));
    EXPECT_EQ(greet->mLength, 2.0f);
    ASSERT_EQ(greet->GetNumAgents(), 1);
    ChoreAgent &hero = *greet->GetChoreAgent(0);
    EXPECT_EQ(hero.GetAgentName(), String("hero"));
    // The wave, the breath, the spoken line, the look at the visitor and the hand on the lamp.
    ASSERT_EQ(hero.GetNumResources(), 5);
    ASSERT_EQ(greet->GetNumResources(), 5);
    ChoreResource &wave = *greet->GetResource(0);
    ChoreResource &breathe = *greet->GetResource(1);
    EXPECT_EQ(wave.mResName, String("hero_wave.anm"));
    EXPECT_EQ(wave.mPriority, 5);
    EXPECT_EQ(CurveEnd(wave, "contribution"), 2.0f);
    ASSERT_EQ(breathe.mBlocks.GetSize(), 2);
    EXPECT_EQ(breathe.mBlocks[1].mStartTime, 1.0f);
    EXPECT_EQ(breathe.mBlocks[1].mScale, 0.5f);
    EXPECT_EQ(CurveEnd(breathe, "time"), 2.0f);
    // The wave moves the right upper arm, the breath the spine.
    auto *waveAnimation = static_cast<Animation *>(wave.mhObject.GetObject());
    auto *breathAnimation = static_cast<Animation *>(breathe.mhObject.GetObject());
    ASSERT_NE(waveAnimation, nullptr);
    ASSERT_NE(breathAnimation, nullptr);
    ASSERT_EQ(waveAnimation->mValues.GetSize(), 1);
    EXPECT_EQ(waveAnimation->mValues[0]->mName, Symbol("arm_r_upper"));
    // The arm's track is homogenized (a bone value, 0x200): its translation, the recipe's
    // (-0.25, 0.4, 0), is stored relative to the bone's length.
    EXPECT_EQ(waveAnimation->mValues[0]->mFlags, (3u << 24) | 0x200u);
    ComputedValue<Transform> pose;
    waveAnimation->mValues[0]->ComputeValue(&pose, 1.0f, 1.0f);
    const double bone = std::sqrt(0.25 * 0.25 + 0.4 * 0.4);
    EXPECT_NEAR(pose.mValue.mTrans.x, -0.25 / bone, 1e-6);
    EXPECT_NEAR(pose.mValue.mTrans.y, 0.4 / bone, 1e-6);
    EXPECT_EQ(pose.mValue.mTrans.z, 0.0f);
    ASSERT_EQ(breathAnimation->mValues.GetSize(), 1);
    EXPECT_EQ(breathAnimation->mValues[0]->mName, Symbol("spine"));
    // The length rule: the last block of each resource (2.0 all) and the curves (up to 2.0).
    greet->SetLength(0.0f);
    EXPECT_EQ(greet->mLength, 2.0f);
}

TEST_F(DemoChores, TheGreetingSpeaksThroughAPhonemeTrackOfTheHerosProperty) {
    Handle<Chore> greet;
    greet.SetByName(String("hero_greet.chore"));
    ASSERT_NE(greet.GetObject(), nullptr);
    ASSERT_EQ(greet->GetNumResources(), 5);
    // The track plays line 2 of the current language database, whose lip sync is the phoneme
    // animation "hero_greet_line.anm" beside the chore.
    ChoreResource &line = *greet->GetResource(2);
    EXPECT_EQ(line.mResName, String("2.langres"));
    EXPECT_EQ(CurveEnd(line, "time"), 2.0f);
    EXPECT_EQ(CurveEnd(line, "contribution"), 2.0f);
    EXPECT_FALSE(line.mbEmbedded);
    Handle<Animation> lipSync;
    lipSync.SetByName(String("hero_greet_line.anm"));
    Animation *animation = lipSync.GetObject();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->mLength, 2.0f);
    // One value: the "Phoneme" property (flag 0x20, no kind in the top byte).
    ASSERT_EQ(animation->mValues.GetSize(), 1);
    AnimationValueInterfaceBase *track = animation->mValues[0].get();
    EXPECT_EQ(track->mName, Symbol("Phoneme"));
    EXPECT_EQ(track->mFlags, 0x20u);
    EXPECT_EQ(track->GetValueClassDescription(), GetMetaClassDescription<PhonemeKey>());
    // The recipe's keys, each held until the next.
    const struct {
        float time;
        PhonemeKey key;
    } cases[] = {
        {0.1f, PhonemeKey(Symbol("Neutral"), 0.0f, 0.0f, 0.0f, 1.0f)},
        {0.2f, PhonemeKey(Symbol("AA"), 0.1f, 0.2f, 0.1f, 0.9f)},
        {0.7f, PhonemeKey(Symbol("AA"), 0.1f, 0.2f, 0.1f, 0.9f)},
        {0.85f, PhonemeKey(Symbol("MM"), 0.1f, 0.1f, 0.1f, 0.8f)},
        {1.4f, PhonemeKey(Symbol("EE"), 0.1f, 0.2f, 0.1f, 0.7f)},
        {1.9f, PhonemeKey(Symbol("EE"), 0.1f, 0.2f, 0.1f, 0.7f)},
    };
    for (const auto &c : cases) {
        ComputedValue<PhonemeKey> got;
        track->ComputeValue(&got, c.time, 1.0f);
        EXPECT_EQ(got.mValue, c.key) << "at " << c.time;
    }
}

TEST_F(DemoChores, TheQuestionSpeaksThroughAnEmbeddedPhonemeTrackOfTheHerosProperty) {
    Handle<Chore> ask;
    ask.SetByName(String("hero_ask.chore"));
    ASSERT_NE(ask.GetObject(), nullptr);
    EXPECT_EQ(ask->mLength, 1.5f);
    ASSERT_EQ(ask->GetNumAgents(), 1);
    EXPECT_EQ(ask->FindAgent("HERO"), 0);
    ASSERT_EQ(ask->GetNumResources(), 2);
    // The spoken line's own track: the talk's record 4, (1 << 21) | (1 << 12) | 4, by name, for
    // the whole chore (its subtitle and its voice play on it).
    ChoreResource &spoken = *ask->GetResource(1);
    EXPECT_EQ(spoken.mResName, String("2101252.lang"));
    EXPECT_FALSE(spoken.mbEmbedded);
    EXPECT_EQ(CurveEnd(spoken, "time"), 1.5f);
    ASSERT_EQ(ask->GetChoreAgent(0)->GetNumResources(), 2);
    EXPECT_EQ(ask->GetChoreAgent(0)->GetResourceIndex(1), 1);
    ChoreResource &line = *ask->GetResource(0);
    EXPECT_EQ(line.mResName, String("hero_ask_line.anm"));
    EXPECT_TRUE(line.mbEmbedded);
    EXPECT_EQ(CurveEnd(line, "time"), 1.5f);
    EXPECT_EQ(CurveEnd(line, "contribution"), 1.5f);
    auto *animation = static_cast<Animation *>(line.mhObject.GetObject());
    ASSERT_NE(animation, nullptr);
    // One value: the "Phoneme" property (flag 0x20), its keys the recipe's, each held until the
    // next: the jaw opens on the open vowels and shuts on the hum.
    ASSERT_EQ(animation->mValues.GetSize(), 1);
    AnimationValueInterfaceBase *track = animation->mValues[0].get();
    EXPECT_EQ(track->mName, Symbol("Phoneme"));
    EXPECT_EQ(track->mFlags, 0x20u);
    ASSERT_EQ(track->GetValueClassDescription(), GetMetaClassDescription<PhonemeKey>());
    const struct {
        float time;
        PhonemeKey key;
    } cases[] = {
        {0.1f, PhonemeKey(Symbol("Neutral"), 0.0f, 0.0f, 0.0f, 1.0f)},
        {0.3f, PhonemeKey(Symbol("AA"), 0.1f, 0.2f, 0.1f, 0.9f)},
        {0.7f, PhonemeKey(Symbol("EE"), 0.1f, 0.1f, 0.1f, 0.8f)},
        {1.1f, PhonemeKey(Symbol("MM"), 0.1f, 0.1f, 0.1f, 0.8f)},
        {1.45f, PhonemeKey(Symbol("Neutral"), 0.1f, 0.0f, 0.1f, 1.0f)},
    };
    for (const auto &c : cases) {
        ComputedValue<PhonemeKey> got;
        track->ComputeValue(&got, c.time, 1.0f);
        EXPECT_EQ(got.mValue, c.key) << "at " << c.time;
    }
}

TEST_F(DemoChores, TheHerosPhonemeTableNamesAJawPoseForFourPhonemes) {
    Handle<PhonemeTable> table;
    table.SetByName(String("hero.ptable"));
    ASSERT_NE(table.GetObject(), nullptr);
    EXPECT_EQ(table->mName, String("hero.ptable"));
    // The twelve phonemes of a new table, four of them naming a pose.
    EXPECT_EQ(table->mAnimations.GetSize(), PhonemeTable::kDefaultPhonemeCount);
    const struct {
        const char *phoneme;
        const char *pose;
        float degrees;
    } poses[] = {{"AA", "jaw_aa.anm", 40.0f}, {"EE", "jaw_ee.anm", 30.0f}, {"MM", "jaw_mm.anm", 12.0f},
                 {"Default", "jaw_default.anm", 26.0f}};
    for (const auto &p : poses) {
        SCOPED_TRACE(p.phoneme);
        EXPECT_EQ(table->GetAnimationName(Symbol(p.phoneme)), String(p.pose));
        EXPECT_EQ(table->GetLength(Symbol(p.phoneme)), 1.0f);
        Handle<Animation> pose;
        pose.SetByName(String(p.pose));
        ASSERT_NE(pose.GetObject(), nullptr);
        ASSERT_EQ(pose->mValues.GetSize(), 1);
        EXPECT_EQ(pose->mValues[0]->mName, Symbol("jaw"));
        EXPECT_EQ(pose->mValues[0]->mFlags >> 24, 3u);
        // The pose at its middle: the angle about x at the jaw's place (0, 0.1, 0.1).
        ComputedValue<Transform> got;
        pose->mValues[0]->ComputeValue(&got, 0.5f, 1.0f);
        const float half = p.degrees * 3.14159265f / 360.0f;
        EXPECT_NEAR(got.mValue.mRot.x, std::sin(half), 1e-6f);
        EXPECT_NEAR(got.mValue.mRot.y, 0.0f, 1e-6f);
        EXPECT_NEAR(got.mValue.mRot.z, 0.0f, 1e-6f);
        EXPECT_NEAR(got.mValue.mRot.w, std::cos(half), 1e-6f);
        EXPECT_NEAR(got.mValue.mTrans.y, 0.1f, 1e-7f);
        EXPECT_NEAR(got.mValue.mTrans.z, 0.1f, 1e-7f);
    }
    for (const char *silent : {"I", "O", "U", "FV", "TH", "LL", "NN", "SH"})
        EXPECT_EQ(table->GetAnimationName(Symbol(silent)), String()) << silent;
}

TEST_F(DemoChores, TheGreetingTurnsTheHeadTowardTheVisitorThroughAnEmbeddedLookAt) {
    Handle<Chore> greet;
    greet.SetByName(String("hero_greet.chore"));
    ASSERT_NE(greet.GetObject(), nullptr);
    ASSERT_EQ(greet->GetNumResources(), 5);
    ChoreResource &look = *greet->GetResource(3);
    EXPECT_EQ(look.mResName, String("hero_look.look"));
    EXPECT_EQ(CurveEnd(look, "contribution"), 2.0f);
    ASSERT_TRUE(look.mbEmbedded);
    auto *lookAt = dynamic_cast<Procedural_LookAt *>(static_cast<Animation *>(look.mhObject.GetObject()));
    ASSERT_NE(lookAt, nullptr);
    // One value, a bone value named after the head's private node.
    ASSERT_NE(lookAt->GetValue(), nullptr);
    EXPECT_EQ(lookAt->GetValue()->mName, Symbol("head:procedural look"));
    EXPECT_EQ(lookAt->GetValue()->mFlags >> 24, 3u);
    // The settings are keys of the resource's own property set, as the recipe gives them.
    PropertySet &keys = look.mResourceProperties;
    const String *target = keys.GetKeyValuePtr<String>(Symbol("Target Agent"), false);
    const String *host = keys.GetKeyValuePtr<String>(Symbol("Host Agent Node"), false);
    const Vector3 *offset = keys.GetKeyValuePtr<Vector3>(Symbol("Target Agent Node Offset"), false);
    const auto *constraints = keys.GetKeyValuePtr<DCArray<Procedural_LookAt::Constraint>>(Symbol("Constraints"), false);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(offset, nullptr);
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(*target, String("visitor"));
    EXPECT_EQ(*host, String("head"));
    EXPECT_EQ(offset->x, 0.0f);
    EXPECT_EQ(offset->y, 1.2f);
    EXPECT_EQ(offset->z, 0.0f);
    ASSERT_EQ(constraints->GetSize(), 1);
    const Procedural_LookAt::Constraint &c = (*constraints)[0];
    EXPECT_EQ(c.mMaxLeftRight, 60.0f);
    EXPECT_EQ(c.mMinLeftRight, -60.0f);
    EXPECT_EQ(c.mMaxUp, 30.0f);
    EXPECT_EQ(c.mMinUp, -30.0f);
    EXPECT_EQ(c.mLeftRightFixedOffsset, 0.0f);
    EXPECT_EQ(c.mUpDownFixedOffsset, 0.0f);
}

TEST_F(DemoChores, TheGreetingRestsTheRightHandOnTheLampThroughAnEmbeddedAttach) {
    Handle<Chore> greet;
    greet.SetByName(String("hero_greet.chore"));
    ASSERT_NE(greet.GetObject(), nullptr);
    ASSERT_EQ(greet->GetNumResources(), 5);
    ChoreResource &hold = *greet->GetResource(4);
    EXPECT_EQ(hold.mResName, String("hero_hold.ik"));
    EXPECT_EQ(hold.mPriority, 6) << "over the wave's 5";
    EXPECT_EQ(CurveEnd(hold, "contribution"), 2.0f);
    ASSERT_TRUE(hold.mbEmbedded);
    HandleObjectInfo *info = hold.mhObject.GetHandleObjectInfo();
    ASSERT_NE(info, nullptr);
    auto *attach = static_cast<InverseKinematicsBase *>(info->GetObjectPointer());
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->GetObjectMetaClassDescription(), GetMetaClassDescription<InverseKinematicsAttach>());
    // The settings, keys of the resource's own property set as the recipe gives them.
    PropertySet &keys = hold.mResourceProperties;
    const Symbol *end = keys.GetKeyValuePtr<Symbol>(Symbol("Target Node"), false);
    const int *chain = keys.GetKeyValuePtr<int>(Symbol("Chain Length"), false);
    const Symbol *agent = keys.GetKeyValuePtr<Symbol>(Symbol("Attach Agent"), false);
    const Symbol *node = keys.GetKeyValuePtr<Symbol>(Symbol("Attach Node"), false);
    ASSERT_NE(end, nullptr);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*end, Symbol("arm_r_hand"));
    EXPECT_EQ(*chain, 3);
    EXPECT_EQ(*agent, Symbol("lamp"));
    EXPECT_EQ(*node, Symbol("default"));
    // The hold is off at the wave's peaks (0.5 s, 1.5 s) and full between 0.75 s and 1.25 s.
    AnimationValueInterfaceBase *contribution = hold.FindControlValue(Symbol("contribution"));
    ASSERT_NE(contribution, nullptr);
    const struct {
        float time, weight;
    } cases[] = {{0.25f, 0.0f}, {0.5f, 0.0f}, {0.625f, 0.5f}, {0.75f, 1.0f}, {1.0f, 1.0f},
                 {1.25f, 1.0f}, {1.375f, 0.5f}, {1.5f, 0.0f}, {1.75f, 0.0f}};
    for (const auto &c : cases) {
        ComputedValue<float> got;
        contribution->ComputeValue(&got, c.time, 1.0f);
        EXPECT_NEAR(got.mValue, c.weight, 1e-6f) << "at " << c.time;
    }
}

} // namespace
