// Phoneme tracks assembled field by field: each key reaches the mixer once (the format's own
// sequence of times), a first evaluation late in the track, the answers of fields of width 0,
// the phoneme table, rewinds, and phoneme indices outside the table.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Values/CompressedPhonemeKeys.h"
#include "tests/Animation/Values/TrackTestSupport.h"
#include "tests/Core/Reflection/ConsoleCapture.h"

using namespace track_test;

namespace {

// Key times 0 s and 1 s (a second-order block of width 0, then a first-order block adding the
// time table's 1.0 s).
std::string TimesZeroAndOne() {
    BitWriter w;
    w.Put(2, 3).Put(0, 3).Put(0, 4).Put(5, 3);
    w.Put(1, 1).Put(0, 2).Put(1, 1);
    w.Put(0, 1).Put(2, 2).Put(1, 1).Put(3, 2);
    return w.Bytes();
}

// Two keys in one block of raw scale 0.5: phonemes `first` and `second` (4-bit indices), fade-in
// fields of 2 bits (3 and 1), the other fields of width 0.
std::string TwoKeys(uint32_t first, uint32_t second) {
    BitWriter w;
    w.Put(2, 14).Put(2, 3).Put(0, 3).Put(0, 3).Put(0, 3).Put(1, 3).Put(4, 3);
    w.Put(2, 2).Put(2, 2).Float(0.5f); // widths 2 and 0 (the three others have 0 bits), length 2
    w.Put(first, 4).Put(3, 2);
    w.Put(second, 4).Put(1, 2);
    return w.Bytes();
}

class CompressedPhonemes : public ::testing::Test {
protected:
    // Reads a track; answers its result.
    int Load(CompressedPhonemeKeys &track, const std::string &keys) {
        const std::string times = TimesZeroAndOne();
        mReaders.push_back(std::make_unique<Reader>(Envelope(keys) + Envelope(times),
                                                    uint32_t(((keys.size() + 3) & ~size_t(3)) + 4), std::vector<MetaClassDescription *>{},
                                                    &mFs.mDirectory));
        return mReaders.back()->Read(track);
    }
    // The key handed out at x, or the sentinel when the track is silent.
    static PhonemeKey At(CompressedPhonemeKeys &track, float x, float *contribution = nullptr) {
        ComputedValue<PhonemeKey> out;
        out.mValue = Sentinel();
        out.mContribution = -1.0f;
        track.ComputeValue(&out, x, 1.0f);
        if (contribution != nullptr)
            *contribution = out.mContribution;
        return out.mValue;
    }
    static PhonemeKey Sentinel() { return PhonemeKey(Symbol("sentinel"), -1.0f, -1.0f, -1.0f, -1.0f); }

    metastream_test::MemoryFileSystem mFs;
    std::vector<std::unique_ptr<Reader>> mReaders;
};

TEST_F(CompressedPhonemes, EachKeyReachesTheMixerOnce) {
    CompressedPhonemeKeys track;
    ASSERT_EQ(Load(track, TwoKeys(0, 5)), eMetaOpSucceed);
    EXPECT_EQ(track.GetKeyCount(), 2u);
    // Key 0 at 0.0; silent at 0.5 and 1.0 (1.0 ends the interval before key 1); key 1 at 1.5;
    // silent at 3.0.
    float contribution = 0.0f;
    EXPECT_EQ(At(track, 0.0f, &contribution).mPhoneme, Symbol("AA"));
    EXPECT_EQ(contribution, 1.0f);
    EXPECT_TRUE(At(track, 0.5f, &contribution) == Sentinel());
    EXPECT_EQ(contribution, -1.0f);
    EXPECT_TRUE(At(track, 1.0f) == Sentinel());
    EXPECT_EQ(At(track, 1.5f).mPhoneme, Symbol("MM"));
    EXPECT_TRUE(At(track, 3.0f) == Sentinel());
    // A jump back rewinds: key 0 is handed out again.
    EXPECT_EQ(At(track, 0.25f).mPhoneme, Symbol("AA"));
}

TEST_F(CompressedPhonemes, AFirstEvaluationLateInTheTrackHandsOutOnlyTheLastKeyReached) {
    CompressedPhonemeKeys track;
    ASSERT_EQ(Load(track, TwoKeys(2, 11)), eMetaOpSucceed);
    const PhonemeKey key = At(track, 2.0f);
    EXPECT_EQ(key.mPhoneme, Symbol("Default"));
    EXPECT_TRUE(At(track, 2.5f) == Sentinel());
    // The additive form writes the additive value with weight 0.
    CompressedPhonemeKeys additive;
    ASSERT_EQ(Load(additive, TwoKeys(2, 11)), eMetaOpSucceed);
    additive.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<PhonemeKey> out;
    out.mValue = Sentinel();
    additive.ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(out.mAdditiveValue.mPhoneme, Symbol("I"));
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_TRUE(out.mValue == Sentinel());
}

TEST_F(CompressedPhonemes, FieldsOfWidthZeroGiveTheScaleNoHoldTheScaleAndFullWeight) {
    CompressedPhonemeKeys track;
    ASSERT_EQ(Load(track, TwoKeys(0, 1)), eMetaOpSucceed);
    const PhonemeKey first = At(track, 0.0f);
    // Fade-in: 0.5 x 3/3; the rest of width 0.
    EXPECT_EQ(first.mFadeInTime, 0.5f);
    EXPECT_EQ(first.mHoldTime, 0.0f);
    EXPECT_EQ(first.mFadeOutTime, 0.5f);
    EXPECT_EQ(first.mTargetContribution, 1.0f);
    const PhonemeKey second = At(track, 1.5f);
    EXPECT_EQ(second.mFadeInTime, float(0.5 * (1.0 / 3.0)));
}

TEST_F(CompressedPhonemes, ThePhonemeTableHasThirteenNames) {
    const char *const names[] = {"AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default", "Neutral"};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(CompressedPhonemeKeys::GetPhonemeSymbol(i), Symbol(names[i])) << i;
    EXPECT_EQ(CompressedPhonemeKeys::GetPhonemeSymbol(13), Symbol());
    EXPECT_EQ(CompressedPhonemeKeys::GetPhonemeSymbol(-1), Symbol());
}

TEST_F(CompressedPhonemes, AnIndexOutsideTheTableLeavesATrackWithoutKeys) {
    for (uint32_t index : {13u, 15u}) {
        ConsoleCapture console;
        CompressedPhonemeKeys track;
        EXPECT_EQ(Load(track, TwoKeys(3, index)), eMetaOpFail);
        EXPECT_EQ(track.GetKeyCount(), 0u);
        ASSERT_EQ(console.Get().size(), 1u);
        EXPECT_NE(console.Get()[0].find("CompressedPhonemeKeys"), std::string::npos);
        ComputedValue<PhonemeKey> out;
        out.mContribution = 0.5f;
        track.ComputeValue(&out, 0.0f, 1.0f);
        EXPECT_TRUE(out.mValue == PhonemeKey::GetDefault());
        EXPECT_EQ(out.mContribution, 0.0f);
    }
}

TEST_F(CompressedPhonemes, CutStreamsAndScalesThatAreNoNumbersAreRefused) {
    const std::string keys = TwoKeys(0, 1);
    for (size_t n = 0; n < keys.size(); ++n) {
        CompressedPhonemeKeys track;
        EXPECT_EQ(Load(track, keys.substr(0, n)), eMetaOpFail) << n;
        EXPECT_EQ(track.GetKeyCount(), 0u);
    }
    BitWriter w;
    w.Put(1, 14).Put(0, 3).Put(0, 3).Put(0, 3).Put(0, 3).Put(0, 3).Put(0, 3);
    w.Put(1, 1).Float(std::numeric_limits<float>::infinity());
    CompressedPhonemeKeys track;
    EXPECT_EQ(Load(track, w.Bytes()), eMetaOpFail);
}

} // namespace
