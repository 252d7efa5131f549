// The script-enum mixer: one enumerator is picked, never blended. The last kept value of a level
// gives the level's value and its largest weight the level's weight; a higher level overrides a
// lower one from half the strongest level weight; entries of 0.00001 or less drop; ignored
// values and (with 0x40000) values under a paused root never count; a saturated plain level ends
// the walk. Expected values follow from those rules, worked out by hand per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/Values/ScriptEnum.h"
#include "Core/Allocator.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"

using namespace mixer_test;

namespace {

using EnumValue = FixedValue<ScriptEnum>;

class ScriptEnumMixer : public MixerFixture {
protected:
    EnumValue *Enum(const char *name, float contribution = 1.0f) {
        return Own<EnumValue>(ScriptEnum(String(name)), contribution);
    }
    static std::string Name(const ComputedValue<ScriptEnum> &out) { return out.mValue.mCurValue.c_str(); }
    // The output record as a caller prepares it, with a value the mixer must leave alone when
    // nothing counts.
    static ComputedValue<ScriptEnum> Prepared() {
        ComputedValue<ScriptEnum> out;
        out.mValue = ScriptEnum(String("before"));
        out.mBlendFactor = 0.25f;
        return out;
    }
    static ComputedValue<ScriptEnum> Mix(AnimationMixer<ScriptEnum> *m) {
        ComputedValue<ScriptEnum> out = Prepared();
        m->ComputeValue(&out, 0.0f, 1.0f);
        return out;
    }
};

TEST_F(ScriptEnumMixer, OneValueGivesItselfWithItsWeightAndTheBlendFactorOfItsMode) {
    // Blending mode (an additive mix below 1 makes the record blending): min(1, mix x factor).
    AnimationMixer<ScriptEnum> *blending = NewMixer<ScriptEnum>();
    EnumValue *a = Enum("walk");
    a->mbWriteBlendFactor = true;
    a->mBlendFactor = 0.8f;
    auto c = Add(blending, a, 1.0f, 3, 0.5f);
    ComputedValue<ScriptEnum> out = Mix(blending);
    EXPECT_EQ(Name(out), "walk");
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_EQ(out.mBlendFactor, 0.5f * 0.8f);
    EXPECT_TRUE(out.mAdditiveValue.mCurValue.empty());

    // A mix x factor above 1 is capped at 1.
    a->mBlendFactor = 4.0f;
    EXPECT_EQ(Mix(blending).mBlendFactor, 1.0f);

    // Plain mode: the blend factor is 1.
    AnimationMixer<ScriptEnum> *plain = NewMixer<ScriptEnum>();
    auto d = Add(plain, a, 1.0f, 3);
    out = Mix(plain);
    EXPECT_EQ(Name(out), "walk");
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_EQ(out.mBlendFactor, 1.0f);
}

TEST_F(ScriptEnumMixer, InsideALevelTheLastValueWinsWithTheLargestWeight) {
    AnimationMixer<ScriptEnum> *m = NewMixer<ScriptEnum>();
    EnumValue *light = Enum("light"), *heavy = Enum("heavy");
    // Among equal priorities the later addition goes first: "light" ends up last.
    auto c1 = Add(m, light, 0.2f, 5);
    auto c2 = Add(m, heavy, 0.9f, 5);
    m->Refresh();
    ASSERT_EQ(ActiveOrder(*m, {light, heavy}), (std::vector<int>{1, 0}));
    const ComputedValue<ScriptEnum> out = Mix(m);
    EXPECT_EQ(Name(out), "light");
    EXPECT_EQ(out.mContribution, 0.9f);
}

TEST_F(ScriptEnumMixer, AHigherLevelOverridesFromHalfTheStrongestWeight) {
    struct Case {
        float high;
        const char *winner;
    } cases[] = {{0.4f, "low"}, {0.6f, "high"}, {0.5f, "high"}, {0.49f, "low"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.high);
        AnimationMixer<ScriptEnum> *m = NewMixer<ScriptEnum>();
        auto c1 = Add(m, Enum("high"), k.high, 10);
        auto c2 = Add(m, Enum("low"), 1.0f, 5);
        const ComputedValue<ScriptEnum> out = Mix(m);
        EXPECT_EQ(Name(out), k.winner);
        EXPECT_EQ(out.mContribution, 1.0f); // the strongest level
        EXPECT_EQ(out.mBlendFactor, 1.0f);
    }
}

TEST_F(ScriptEnumMixer, ASaturatedPlainLevelEndsTheWalk) {
    AnimationMixer<ScriptEnum> *m = NewMixer<ScriptEnum>();
    EnumValue *top = Enum("top"), *below = Enum("below");
    auto c1 = Add(m, top, 1.0f, 10);
    auto c2 = Add(m, below, 1.0f, 5);
    const ComputedValue<ScriptEnum> out = Mix(m);
    EXPECT_EQ(Name(out), "top");
    EXPECT_EQ(top->mCalls, 1);
    EXPECT_EQ(below->mCalls, 0);
    // Just below saturation the walk goes on.
    c1->SetContribution(0.99998f);
    Mix(m);
    EXPECT_EQ(below->mCalls, 1);
}

TEST_F(ScriptEnumMixer, WeakIgnoredAndPausedValuesDoNotCount) {
    // An entry whose weight is 0.00001 or less drops; when all drop, the value stays.
    AnimationMixer<ScriptEnum> *weak = NewMixer<ScriptEnum>();
    auto c1 = Add(weak, Enum("faint", 0.00001f), 1.0f, 5);
    ComputedValue<ScriptEnum> out = Mix(weak);
    EXPECT_EQ(Name(out), "before");
    EXPECT_EQ(out.mContribution, 0.0f);
    auto c2 = Add(weak, Enum("there", 0.00002f), 1.0f, 5);
    out = Mix(weak);
    EXPECT_EQ(Name(out), "there");
    EXPECT_EQ(out.mContribution, 0.00002f);

    // A value flagged 0x1 is never asked.
    AnimationMixer<ScriptEnum> *ignored = NewMixer<ScriptEnum>();
    EnumValue *off = Enum("off");
    off->mFlags |= AnimationValueInterfaceBase::kFlagIgnored;
    auto c3 = Add(ignored, off, 1.0f, 5);
    out = Mix(ignored);
    EXPECT_EQ(Name(out), "before");
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(off->mCalls, 0);

    // A paused root: skipped only by a mixer flagged 0x40000.
    AnimationMixer<ScriptEnum> *skipping = NewMixer<ScriptEnum>();
    EnumValue *held = Enum("held");
    auto c4 = Add(skipping, held, 1.0f, 5);
    c4->Pause();
    ASSERT_TRUE(c4->IsRootPaused());
    EXPECT_EQ(Name(Mix(skipping)), "held");
    skipping->mFlags |= AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
    out = Mix(skipping);
    EXPECT_EQ(Name(out), "before");
    EXPECT_EQ(out.mContribution, 0.0f);

    // No active value: only the contribution is written.
    AnimationMixer<ScriptEnum> *empty = NewMixer<ScriptEnum>();
    out = Mix(empty);
    EXPECT_EQ(Name(out), "before");
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(out.mBlendFactor, 0.25f);
}

TEST_F(ScriptEnumMixer, ManyValuesLeaveTheScratchArenaWhereItWas) {
    for (int count : {64, 2000}) {
        SCOPED_TRACE(count);
        AnimationMixer<ScriptEnum> *m = NewMixer<ScriptEnum>();
        std::vector<Ptr<PlaybackController>> controllers;
        // One level: the last in the active list (the first added) wins.
        for (int i = 0; i < count; ++i)
            controllers.push_back(Add(m, Enum(std::string("v").append(std::to_string(i)).c_str()), 0.5f, 7));
        ThreadScratch &scratch = ThreadScratch::Current();
        const int32_t small = scratch.GetSmallUsed();
        const ComputedValue<ScriptEnum> out = Mix(m);
        EXPECT_EQ(scratch.GetSmallUsed(), small);
        EXPECT_EQ(Name(out), "v0");
        EXPECT_EQ(out.mContribution, 0.5f);
    }
}

} // namespace
