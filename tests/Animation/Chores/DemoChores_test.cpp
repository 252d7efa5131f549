// The demo game's chores, as the demo's build makes them (the generator's bodies from the
// recipes of demo/chores/, wrapped by demo-pack), loaded by name through the object cache from
// the demo's staging folder: their agents, lengths, blocks, control curves and embedded
// animations, and the greeting loading the idle as its dependency.
#include <gtest/gtest.h>

#include "Animation/Chores/Chore.h"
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
    EXPECT_EQ(greet->mLength, 3.0f);
    ASSERT_EQ(greet->GetNumAgents(), 1);
    ChoreAgent &hero = *greet->GetChoreAgent(0);
    EXPECT_EQ(hero.GetAgentName(), String("hero"));
    ASSERT_EQ(hero.GetNumResources(), 2);
    ASSERT_EQ(greet->GetNumResources(), 2);
    ChoreResource &wave = *greet->GetResource(0);
    ChoreResource &breathe = *greet->GetResource(1);
    EXPECT_EQ(wave.mResName, String("hero_wave.anm"));
    EXPECT_EQ(wave.mPriority, 5);
    EXPECT_EQ(CurveEnd(wave, "contribution"), 2.5f);
    ASSERT_EQ(breathe.mBlocks.GetSize(), 2);
    EXPECT_EQ(breathe.mBlocks[1].mStartTime, 1.0f);
    EXPECT_EQ(breathe.mBlocks[1].mScale, 0.5f);
    EXPECT_EQ(CurveEnd(breathe, "time"), 3.0f);
    // The length rule: the last block of each resource (2.5 and 3.0) and the curves (up to 3.0).
    greet->SetLength(0.0f);
    EXPECT_EQ(greet->mLength, 3.0f);
}

} // namespace
