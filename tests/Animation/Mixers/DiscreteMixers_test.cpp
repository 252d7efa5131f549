// The level walk with the discrete types: integers (truncated), the picks (bool, String,
// AnimOrChore), phoneme keys (the lowest level wins) and resource handles (the highest level
// wins); handle counts are all given back after each read.
#include <gtest/gtest.h>

#include <limits>

#include "Animation/Playback/Animation.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Sound/SoundData.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"

using namespace mixer_test;

namespace {

class DiscreteMixers : public MixerFixture {
protected:
    // The handles in mHeld are dropped before the sweep of unused records; a record still held at
    // that point would not count as unused and would stay behind for the next test.
    void TearDown() override {
        MixerFixture::TearDown();
        mHeld.clear();
        HandleObjectInfo::FreeUnusedRecords();
    }
    // A handle of a record of that name (held by the fixture).
    template <class X> Handle<X> Named(const char *name) {
        HandleObjectInfo *record = HandleObjectInfo::Create(String(name), GetMetaClassDescription<X>(), nullptr);
        EXPECT_NE(record, nullptr);
        Handle<X> h(record);
        mHeld.emplace_back(h);
        return h;
    }
    // Held as HandleBase so that handles of different resource types can share one list.
    std::vector<HandleBase> mHeld;
};

// The weight and priority of one record, shared by the case tables of the integer and boolean
// tests.
struct Level {
    float live;
    int32_t priority;
};

TEST_F(DiscreteMixers, IntegersTruncateTowardZero) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, Level>> entries;
        int value;
        float contribution;
    };
    // The limits test the width of the arithmetic. Two kMax in one level add up past the range of
    // int, and kMax - kMin is 2^32 - 1, which does not fit either. A float would not do: it rounds
    // kMax up to 2^31, which is out of range when converted back.
    const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const Case cases[] = {
        {"10 at 0.25 over 0", {{10, {0.25f, 10}}, {0, {1.0f, 5}}}, 2, 1.0f},
        {"-10 at 0.25 over 0", {{-10, {0.25f, 10}}, {0, {1.0f, 5}}}, -2, 1.0f},
        {"1 and 2 in one level", {{1, {1.0f, 3}}, {2, {1.0f, 3}}}, 1, 1.0f},
        {"one value at 0.4", {{7, {0.4f, 3}}}, 7, 0.4f},
        {"the int limits do not overflow", {{kMax, {1.0f, 3}}, {kMax, {1.0f, 3}}}, kMax, 1.0f},
        {"from the lowest int up to the highest", {{kMax, {1.0f, 9}}, {kMin, {1.0f, 3}}}, kMax, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnimationMixer<int> *m = NewMixer<int>();
        for (const auto &[value, level] : c.entries)
            Add(m, Plain(value), level.live, level.priority);
        const ComputedValue<int> out = Read(m);
        EXPECT_EQ(out.mValue, c.value);
        EXPECT_EQ(out.mContribution, c.contribution);
        // No row has an additive record, and the additive output must still be written as 0.
        EXPECT_EQ(out.mAdditiveValue, 0);
    }
}

// Booleans cannot be averaged, so one side is picked whole. Between levels the higher one wins
// when its share of the largest weight is at least one half: 0.4 / 1.0 loses and 0.5 / 1.0 wins.
// Within a level the last record of the list wins whatever its weight, so false at 0.1 beats true
// at 1.0 when it comes last.
TEST_F(DiscreteMixers, BooleansPickTheHigherLevelFromHalfTheLargestWeight) {
    struct Case {
        const char *what;
        std::vector<std::pair<bool, Level>> entries;
        bool value;
    };
    const Case cases[] = {
        {"true at 0.4 over false", {{true, {0.4f, 10}}, {false, {1.0f, 5}}}, false},
        {"true at 0.5 over false", {{true, {0.5f, 10}}, {false, {1.0f, 5}}}, true},
        {"true then false in one level", {{true, {1.0f, 3}}, {false, {0.1f, 3}}}, false},
        {"false then true in one level", {{false, {0.1f, 3}}, {true, {1.0f, 3}}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnimationMixer<bool> *m = NewMixer<bool>();
        // Among equals the record added first ends the active list: add in reverse list order.
        for (auto it = c.entries.rbegin(); it != c.entries.rend(); ++it)
            Add(m, Plain(it->first), it->second.live, it->second.priority);
        const ComputedValue<bool> out = Read(m);
        EXPECT_EQ(out.mValue, c.value);
        EXPECT_FALSE(out.mAdditiveValue);
    }
}

// The long text wins because 0.6 of the largest weight is over one half. Text has no sum, so the
// additive record at 20 affects neither the value nor the additive output.
TEST_F(DiscreteMixers, StringsPickAndTheirAdditiveIsAlwaysEmpty) {
    AnimationMixer<String> *m = NewMixer<String>();
    Add(m, Plain(String("a text longer than the inline buffer of a string")), 0.6f, 10);
    Add(m, Plain(String("low")), 1.0f, 5);
    Add(m, Plain(String("added"), true), 1.0f, 20);
    ComputedValue<String> out;
    // A leftover from an earlier use of the same output; the read has to replace it with the empty
    // string, not merely leave it alone.
    out.mAdditiveValue = String("stale");
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(out.mValue, String("a text longer than the inline buffer of a string"));
    EXPECT_EQ(out.mAdditiveValue, String());
    EXPECT_EQ(out.mContribution, 1.0f);
}

// Keys are not picked by weight as booleans and strings are: under that rule a, with 0.6 of the
// largest weight, would win. Here each lower level that is collected replaces the one above, so b
// is the answer.
TEST_F(DiscreteMixers, PhonemeKeysTakeTheLowestCollectedLevel) {
    const PhonemeKey a(Symbol("A"), 0.1f, 0.2f, 0.3f, 1.0f), b(Symbol("B"), 0.0f, 0.5f, 0.0f, 0.8f);
    AnimationMixer<PhonemeKey> *m = NewMixer<PhonemeKey>();
    Add(m, Plain(a), 0.6f, 10);
    Add(m, Plain(b), 1.0f, 5);
    const ComputedValue<PhonemeKey> out = Read(m);
    EXPECT_EQ(out.mValue, b);
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_EQ(out.mAdditiveValue, PhonemeKey::GetDefault());

    // A full top level ends the walk: its last collected key.
    AnimationMixer<PhonemeKey> *full = NewMixer<PhonemeKey>();
    Add(full, Plain(b), 1.0f, 5);
    Add(full, Plain(a), 1.0f, 10);
    Add(full, Plain(b), 1.0f, 10);
    // The answer a shows two things at once. Within the level at 10 the list runs b, a, and the
    // last one counts; and the b at 5 is not reached, or it would have replaced a.
    EXPECT_EQ(Read(full).mValue, a);
}

// Collecting a value may copy its handles into scratch storage, and each such copy raises the
// count of its record. The copies must be destroyed by the end of the read, or the resource would
// stay in use for good.
TEST_F(DiscreteMixers, AnimOrChoreValuesPickAndLeaveEveryCountAsItWas) {
    AnimOrChore walk, run;
    walk.mhAnim = Named<Animation>("walk.anm");
    run.mhAnim = Named<Animation>("run.anm");
    HandleObjectInfo *walkRecord = walk.mhAnim.GetHandleObjectInfo();
    HandleObjectInfo *runRecord = run.mhAnim.GetHandleObjectInfo();
    // The counts before any value is made. The last two checks compare against them to prove that
    // the values really hold handles, without which equal counts later would mean nothing.
    const int32_t walkCount = walkRecord->mHandleCount, runCount = runRecord->mHandleCount;
    AnimationMixer<AnimOrChore> *m = NewMixer<AnimOrChore>();
    Add(m, Plain(walk), 0.5f, 10);
    Add(m, Plain(run), 1.0f, 5);
    Add(m, Plain(run, true), 1.0f, 20);
    // A second baseline, with the values of the mixer in place; the read is measured against this
    // one.
    const int32_t walkHeld = walkRecord->mHandleCount, runHeld = runRecord->mHandleCount;
    {
        // walk has exactly half of the largest weight, which is enough for the pick. The block
        // ends the life of out before the counts are compared again.
        const ComputedValue<AnimOrChore> out = Read(m);
        EXPECT_EQ(out.mValue.mhAnim.GetHandleObjectInfo(), walkRecord);
        EXPECT_TRUE(out.mAdditiveValue.mhAnim.IsNull());
        EXPECT_TRUE(out.mAdditiveValue.mhChore.IsNull());
        EXPECT_EQ(walkRecord->mHandleCount, walkHeld + 1) << "only out holds one more";
        // run was collected both as a plain and as an additive record, but ends up in neither
        // output, so its count has not moved.
        EXPECT_EQ(runRecord->mHandleCount, runHeld);
    }
    EXPECT_EQ(walkRecord->mHandleCount, walkHeld);
    EXPECT_GT(walkHeld, walkCount);
    EXPECT_GT(runHeld, runCount);
}

// A handle goes to the highest level that is collected at all. At 0.1 the upper level would lose a
// pick by half the largest weight, yet it still wins here. The contribution is the largest one,
// 1.0, although it comes from the level that lost.
TEST_F(DiscreteMixers, HandlesTakeTheHighestCollectedLevelWhateverItsWeight) {
    Handle<SoundData> high = Named<SoundData>("high.wav"), low = Named<SoundData>("low.wav");
    for (float upper : {0.3f, 0.1f}) {
        SCOPED_TRACE(upper);
        AnimationMixer<Handle<SoundData>> *m = NewMixer<Handle<SoundData>>();
        Add(m, Plain(high), upper, 10);
        Add(m, Plain(low), 1.0f, 5);
        // Read anew in each pass, since the values made for the pass before add to the counts.
        const int32_t highCount = high.GetHandleObjectInfo()->mHandleCount;
        const int32_t lowCount = low.GetHandleObjectInfo()->mHandleCount;
        {
            const ComputedValue<Handle<SoundData>> out = Read(m);
            EXPECT_EQ(out.mValue.GetHandleObjectInfo(), high.GetHandleObjectInfo());
            EXPECT_EQ(out.mContribution, 1.0f);
            EXPECT_EQ(out.mBlendFactor, 1.0f);
            EXPECT_TRUE(out.mAdditiveValue.IsNull());
        }
        EXPECT_EQ(high.GetHandleObjectInfo()->mHandleCount, highCount);
        EXPECT_EQ(low.GetHandleObjectInfo()->mHandleCount, lowCount);
    }
}

// Among equal priorities the record added first is last in the list, and the last one wins. The
// value and the contribution therefore come from different records: the handle of the one at 0.2,
// and the weight 0.7 of the other.
TEST_F(DiscreteMixers, InOneLevelTheHandleAddedFirstWinsWithTheLargerWeight) {
    Handle<SoundData> first = Named<SoundData>("first.wav"), second = Named<SoundData>("second.wav");
    AnimationMixer<Handle<SoundData>> *m = NewMixer<Handle<SoundData>>();
    Add(m, Plain(first), 0.2f, 3);
    Add(m, Plain(second), 0.7f, 3);
    const ComputedValue<Handle<SoundData>> out = Read(m);
    EXPECT_EQ(out.mValue.GetHandleObjectInfo(), first.GetHandleObjectInfo());
    EXPECT_EQ(out.mContribution, 0.7f);
}

// Two ways to collect nothing: the ignored value is passed over without being computed, while the
// faint one is computed and then dropped, since 1.0 * 0.00001 does not exceed the threshold.
TEST_F(DiscreteMixers, AnIgnoredHandleValueIsNeverComputedAndNothingCollectedLeavesTheValue) {
    Handle<SoundData> mine = Named<SoundData>("mine.wav"), other = Named<SoundData>("other.wav");
    AnimationMixer<Handle<SoundData>> *m = NewMixer<Handle<SoundData>>();
    FixedValue<Handle<SoundData>> *ignored = Own<FixedValue<Handle<SoundData>>>(other);
    ignored->mFlags |= AnimationValueInterfaceBase::kFlagIgnored;
    FixedValue<Handle<SoundData>> *faint = Own<FixedValue<Handle<SoundData>>>(other, 0.00001f);
    Add(m, ignored, 1.0f, 9);
    Add(m, faint, 1.0f, 4);
    ComputedValue<Handle<SoundData>> out;
    out.mValue = mine;
    // Set to a real handle to show that the additive output is cleared even when nothing is
    // collected, while the plain value keeps the handle of the caller.
    out.mAdditiveValue = other;
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(ignored->mCalls, 0);
    EXPECT_EQ(faint->mCalls, 1);
    EXPECT_EQ(out.mValue.GetHandleObjectInfo(), mine.GetHandleObjectInfo());
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_TRUE(out.mAdditiveValue.IsNull());
}

// Both records name the same resource, so the handle alone cannot tell which was taken. The
// contribution does: it stays 0.4, where adding the two would give 0.8.
TEST_F(DiscreteMixers, TheSameResourceAtTwoPrioritiesIsTakenFromTheHigherOnly) {
    Handle<SoundData> same = Named<SoundData>("same.wav");
    AnimationMixer<Handle<SoundData>> *m = NewMixer<Handle<SoundData>>();
    Add(m, Plain(same), 0.4f, 7);
    Add(m, Plain(same), 0.4f, 2);
    const ComputedValue<Handle<SoundData>> out = Read(m);
    EXPECT_EQ(out.mValue.GetHandleObjectInfo(), same.GetHandleObjectInfo());
    EXPECT_EQ(out.mContribution, 0.4f) << "weights of one resource are not added up";
}

} // namespace
