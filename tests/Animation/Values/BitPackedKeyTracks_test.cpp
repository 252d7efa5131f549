// Vector, rotation and transform tracks assembled field by field: the format's own examples
// (widths 4, 4, 0 decoding 15 and 0 to (1, -1, 0); scale codes and raw scales; zero widths;
// second-order blocks), the tangent modes between two keys, rewinds and repeated times, additive
// answers, copies, descriptions, and damaged streams, which leave a track without keys and one
// console line.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "Animation/Values/BitPackedKeyTracks.h"
#include "tests/Animation/Values/TrackTestSupport.h"
#include "tests/Core/Reflection/ConsoleCapture.h"

using namespace track_test;

namespace {

// Key times every whole second from 0: a second-order block of width 0 holding key 0 (at
// -1/30 + 1/30), then first-order blocks adding 1.0 s (the time table's 1.0, a scale code of 0
// bits) per key.
std::string WholeSecondTimes(uint32_t count) {
    BitWriter w;
    w.Put(2, 3).Put(0, 3).Put(0, 4).Put(5, 3); // width bits 2, length bits 1, scale bits 0, table 5
    w.Put(1, 1).Put(0, 2).Put(1, 1);          // key 0
    for (uint32_t k = 1; k < count; ++k)
        w.Put(0, 1).Put(2, 2).Put(1, 1).Put(3, 2);
    return w.Bytes();
}

// A key-data stream of F components: the header, then blocks written by the caller.
struct KeyStream {
    BitWriter w;
    std::vector<uint32_t> mWidthBits;
    uint32_t mScaleBits, mLengthBits;
    bool mbModes;

    KeyStream(uint32_t count, std::vector<uint32_t> widthBits, uint32_t scaleBits, uint32_t table, uint32_t lengthBits,
              uint32_t mode, bool modes)
        : mWidthBits(widthBits), mScaleBits(scaleBits), mLengthBits(lengthBits), mbModes(modes) {
        w.Put(count, 14);
        for (uint32_t b : widthBits)
            w.Put(b, 3);
        w.Put(scaleBits, 4).Put(table, 4).Put(lengthBits - 1, 3).Put(mode, 2).Put(modes ? 1 : 0, 1);
    }
    // A block header with a scale code (written only when a width is not 0).
    KeyStream &Block(bool second, std::vector<uint32_t> widths, uint32_t length, uint32_t code, uint32_t mode = 0) {
        w.Put(second ? 1 : 0, 1);
        bool any = false;
        for (size_t i = 0; i < widths.size(); ++i) {
            w.Put(widths[i], mWidthBits[i]);
            any = any || widths[i] != 0;
        }
        w.Put(length, mLengthBits);
        if (any)
            w.Put(code, mScaleBits);
        if (mbModes)
            w.Put(mode, 2);
        return *this;
    }
    KeyStream &BlockRaw(bool second, std::vector<uint32_t> widths, uint32_t length, float scale) {
        w.Put(second ? 1 : 0, 1);
        for (size_t i = 0; i < widths.size(); ++i)
            w.Put(widths[i], mWidthBits[i]);
        w.Put(length, mLengthBits);
        w.Float(scale);
        return *this;
    }
    KeyStream &Key(std::vector<std::pair<uint32_t, uint32_t>> fields) {
        for (auto [value, width] : fields)
            w.Put(value, width);
        return *this;
    }
};

std::string Stored(const std::string &keys, uint32_t count) {
    return Envelope(keys) + Envelope(WholeSecondTimes(count));
}
uint32_t BlockFor(const std::string &keys, uint32_t count) {
    return uint32_t(((keys.size() + 3) & ~size_t(3)) + ((WholeSecondTimes(count).size() + 3) & ~size_t(3)));
}

template <class Track> struct Loaded {
    Loaded(const std::string &keys, uint32_t count, metastream_test::MemoryDirectory *folder = nullptr)
        : mReader(Stored(keys, count), BlockFor(keys, count), {}, folder) {
        mResult = mReader.Read(mTrack);
        EXPECT_EQ(mResult, eMetaOpSucceed);
    }
    template <class K> ComputedValue<K> At(float x) {
        ComputedValue<K> out;
        mTrack.ComputeValue(&out, x, 1.0f);
        return out;
    }
    Reader mReader;
    Track mTrack;
    int mResult = 0;
};

// One memory folder for every stream a test reads.
class BitPackedKeyTracks : public ::testing::Test {
protected:
    metastream_test::MemoryDirectory *Folder() { return &mFs.mDirectory; }
    metastream_test::MemoryFileSystem mFs;
};

TEST_F(BitPackedKeyTracks, Widths440AtScaleOneDecode15And0ToOneMinusOneZero) {
    // Width fields of 3, 3 and 0 bits; table 5 of the vector table (1.0) with a code of 0 bits.
    KeyStream s(1, {3, 3, 0}, 0, 5, 1, 1, false);
    s.Block(false, {4, 4, 0}, 1, 0).Key({{15, 4}, {0, 4}});
    Loaded<CompressedVector3Keys2> track(s.w.Bytes(), 1, Folder());
    // One key answers at every time, before and after it too.
    for (float x : {-3.0f, 0.0f, 0.5f, 9.0f}) {
        const ComputedValue<Vector3> out = track.At<Vector3>(x);
        EXPECT_EQ(out.mValue, Vector3(1.0f, -1.0f, 0.0f)) << x;
        EXPECT_EQ(out.mContribution, 1.0f);
    }
}

TEST_F(BitPackedKeyTracks, ScaleCodesRawScalesAndZeroWidths) {
    struct Row {
        uint32_t scaleBits, table, code;
        bool raw;
        float rawScale;
        float expected;
    };
    const Row rows[] = {
        {4, 5, 5, false, 0.0f, float(5.0 / 15.0)}, // 1.0 x 5 / 15
        {4, 5, 15, false, 0.0f, 1.0f},             // all ones: the table value itself
        {4, 14, 15, false, 0.0f, 10.0f},
        {4, 15, 0, true, 0.75f, 0.75f},            // index 15: a raw float
    };
    for (const Row &r : rows) {
        KeyStream s(1, {1, 0, 0}, r.scaleBits, r.table, 1, 1, false);
        if (r.raw)
            s.BlockRaw(false, {1, 0, 0}, 1, r.rawScale);
        else
            s.Block(false, {1, 0, 0}, 1, r.code);
        s.Key({{1, 1}}); // the top code: +scale
        Loaded<CompressedVector3Keys2> track(s.w.Bytes(), 1, Folder());
        EXPECT_EQ(track.At<Vector3>(0.0f).mValue, Vector3(r.expected, 0.0f, 0.0f)) << r.table << " " << r.code;
    }
    // All width fields of 0 bits: every key is the zero vector.
    KeyStream zero(3, {0, 0, 0}, 4, 5, 1, 1, false);
    zero.Block(false, {0, 0, 0}, 0, 0).Block(false, {0, 0, 0}, 0, 0).Block(false, {0, 0, 0}, 0, 0);
    Loaded<CompressedVector3Keys2> track(zero.w.Bytes(), 3, Folder());
    for (float x : {0.0f, 0.5f, 1.5f, 7.0f})
        EXPECT_EQ(track.At<Vector3>(x).mValue, Vector3(0, 0, 0));
}

TEST_F(BitPackedKeyTracks, ASecondOrderComponentOfWidthZeroKeepsItsSpeed) {
    // Block 1 (second order): x +1.0 per key; block 2 (second order, width 0): the delta stays.
    KeyStream s(3, {2, 0, 0}, 0, 5, 2, 1, false);
    s.Block(true, {2, 0, 0}, 1, 0).Key({{3, 2}});
    s.Block(true, {0, 0, 0}, 2, 0);
    Loaded<CompressedVector3Keys2> track(s.w.Bytes(), 3, Folder());
    EXPECT_EQ(track.At<Vector3>(0.0f).mValue.x, 1.0f);
    EXPECT_EQ(track.At<Vector3>(1.0f).mValue.x, 2.0f);
    EXPECT_EQ(track.At<Vector3>(2.0f).mValue.x, 3.0f);
}

// Two keys at 0 s and 1 s, each in a block of its own with the given mode code: (0, 0, 0) (all
// widths 0), then (1, 1, -1) (width-3 fields 7, 7 and 0 at scale 1.0).
std::string TwoVectorKeys(uint32_t firstMode, uint32_t secondMode) {
    KeyStream s(2, {3, 3, 3}, 0, 5, 1, 0, true);
    s.Block(false, {0, 0, 0}, 1, 0, firstMode);
    s.Block(false, {3, 3, 3}, 1, 0, secondMode);
    s.Key({{7, 3}, {7, 3}, {0, 3}});
    return s.w.Bytes();
}

TEST_F(BitPackedKeyTracks, TwoKnotsGiveTheStraightLineAndAHeldKeyHolds) {
    {
        Loaded<CompressedVector3Keys2> knots(TwoVectorKeys(1, 1), 2, Folder());
        EXPECT_EQ(knots.At<Vector3>(0.5f).mValue, Vector3(0.5f, 0.5f, -0.5f));
        EXPECT_EQ(knots.At<Vector3>(0.25f).mValue, Vector3(0.25f, 0.25f, -0.25f));
    }
    // Mode code 0 (stepped) on the lower key holds it until the next key's time (which ends the
    // interval before it), whatever the upper key's mode.
    for (uint32_t upper : {0u, 1u, 2u, 3u}) {
        Loaded<CompressedVector3Keys2> held(TwoVectorKeys(0, upper), 2, Folder());
        EXPECT_EQ(held.At<Vector3>(0.99f).mValue, Vector3(0, 0, 0)) << upper;
        EXPECT_EQ(held.At<Vector3>(1.0f).mValue, Vector3(0, 0, 0)) << upper;
    }
    Loaded<CompressedVector3Keys2> heldAtEnd(TwoVectorKeys(0, 0), 2, Folder());
    EXPECT_EQ(heldAtEnd.At<Vector3>(1.5f).mValue, Vector3(1, 1, -1));
    // Flat on both keys: a curve with zero slope at both ends, so halfway is the midpoint and a
    // quarter lies below the straight line's quarter.
    Loaded<CompressedVector3Keys2> flat(TwoVectorKeys(3, 3), 2, Folder());
    EXPECT_EQ(flat.At<Vector3>(0.5f).mValue.x, 0.5f);
    EXPECT_LT(flat.At<Vector3>(0.25f).mValue.x, 0.25f);
}

TEST_F(BitPackedKeyTracks, TwoKnotRotationsHalfwayGiveTheHalfSlerp) {
    // Key 0: the identity (widths 0); key 1: identity + (0, 0, 1, 0) x scale 1.0 of the rotation
    // table (index 6), normalised: 90 degrees about z.
    KeyStream s(2, {1, 1, 1, 1}, 0, 6, 1, 1, false);
    s.Block(false, {0, 0, 0, 0}, 1, 0);
    s.Block(false, {0, 0, 1, 0}, 1, 0).Key({{1, 1}});
    Loaded<CompressedQuaternionKeys2> track(s.w.Bytes(), 2, Folder());
    const Quaternion key1 = track.At<Quaternion>(1.0f).mValue;
    EXPECT_FLOAT_EQ(key1.z, 0.70710677f);
    EXPECT_FLOAT_EQ(key1.w, 0.70710677f);
    const Quaternion half = track.At<Quaternion>(0.5f).mValue;
    const glm::quat expected = glm::slerp(glm::quat(1, 0, 0, 0), glm::quat(key1.w, key1.x, key1.y, key1.z), 0.5f);
    EXPECT_NEAR(half.x, expected.x, 1e-6);
    EXPECT_NEAR(half.y, expected.y, 1e-6);
    EXPECT_NEAR(half.z, expected.z, 1e-6);
    EXPECT_NEAR(half.w, expected.w, 1e-6);
}

// Eight smooth keys of varied fields in blocks of three, first and second order; every bit of
// the stream is needed.
std::string SmoothKeys() {
    KeyStream s(8, {3, 3, 3}, 4, 9, 2, 2, false);
    for (int b = 0, k = 0; b < 3; ++b) {
        s.Block(b == 1, {3, 2, 1}, 3, uint32_t(5 + 3 * b));
        for (int i = 0; i < 3 && k < 8; ++i, ++k)
            s.Key({{uint32_t((i * 5 + b) % 8), 3}, {uint32_t((i + b) % 4), 2}, {uint32_t(i % 2), 1}});
    }
    return s.w.Bytes();
}

TEST_F(BitPackedKeyTracks, AnEarlierTimeRewindsToTheAnswerOfAFreshTrackAndARepeatDecodesNothing) {
    Loaded<CompressedVector3Keys2> fresh(SmoothKeys(), 8, Folder());
    Loaded<CompressedVector3Keys2> played(SmoothKeys(), 8, Folder());
    played.At<Vector3>(2.0f);
    played.At<Vector3>(6.5f);
    const Vector3 a = played.At<Vector3>(0.5f).mValue;
    const Vector3 b = fresh.At<Vector3>(0.5f).mValue;
    EXPECT_EQ(a, b);
    const uint64_t decoded = played.mTrack.GetDecodeCount();
    EXPECT_EQ(played.At<Vector3>(0.5f).mValue, a);
    EXPECT_EQ(played.mTrack.GetDecodeCount(), decoded);
    // Forward, each call decodes only the keys passed.
    played.At<Vector3>(1.5f);
    EXPECT_EQ(played.mTrack.GetDecodeCount(), decoded + 1);
}

TEST_F(BitPackedKeyTracks, AdditiveTracksWriteOnlyTheAdditiveValueWithWeightZero) {
    Loaded<CompressedVector3Keys2> track(SmoothKeys(), 8, Folder());
    const Vector3 absolute = track.At<Vector3>(3.25f).mValue;
    track.mTrack.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<Vector3> out;
    out.mValue = Vector3(7, 7, 7);
    out.mBlendFactor = 0.5f;
    track.mTrack.ComputeValue(&out, 3.25f, 1.0f);
    EXPECT_EQ(out.mAdditiveValue, absolute);
    EXPECT_EQ(out.mValue, Vector3(7, 7, 7));
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(out.mBlendFactor, 0.5f);

    KeyStream t(1, {0, 0, 0, 0, 0, 0, 0}, 0, 6, 1, 1, false);
    t.Block(false, {0, 0, 0, 0, 0, 0, 0}, 1, 0);
    Loaded<CompressedTransformKeys> pose(t.w.Bytes(), 1, Folder());
    pose.mTrack.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<Transform> record;
    record.mContribution = record.mRotationContribution = 0.5f;
    pose.mTrack.ComputeValue(&record, 0.0f, 1.0f);
    EXPECT_EQ(record.mContribution, 0.0f);
    EXPECT_EQ(record.mRotationContribution, 0.0f);
    EXPECT_EQ(record.mAdditiveValue.mRot, Quaternion::Identity());
}

TEST_F(BitPackedKeyTracks, TracksWithoutKeysAnswerTheirEmptyValueWithWeightZero) {
    KeyStream v(0, {3, 3, 3}, 0, 5, 1, 1, false);
    Loaded<CompressedVector3Keys2> vector(v.w.Bytes(), 0, Folder());
    EXPECT_EQ(vector.At<Vector3>(1.0f).mValue, Vector3(0, 0, 0));
    EXPECT_EQ(vector.At<Vector3>(1.0f).mContribution, 0.0f);
    KeyStream q(0, {3, 3, 3, 3}, 0, 5, 1, 1, false);
    Loaded<CompressedQuaternionKeys2> rotation(q.w.Bytes(), 0, Folder());
    EXPECT_EQ(rotation.At<Quaternion>(1.0f).mValue, Quaternion::Identity());
    KeyStream t(0, {3, 3, 3, 3, 3, 3, 3}, 0, 5, 1, 1, false);
    Loaded<CompressedTransformKeys> pose(t.w.Bytes(), 0, Folder());
    const ComputedValue<Transform> absolute = pose.At<Transform>(1.0f);
    EXPECT_EQ(absolute.mValue.mRot, Quaternion(0, 0, 0, 0));
    EXPECT_EQ(absolute.mContribution, 0.0f);
    EXPECT_EQ(absolute.mRotationContribution, 0.0f);
    pose.mTrack.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    EXPECT_EQ(pose.At<Transform>(1.0f).mAdditiveValue.mRot, Quaternion::Identity());
}

TEST_F(BitPackedKeyTracks, ACopyDecodesLikeItsSourceAndFreesNothing) {
    Loaded<CompressedVector3Keys2> source(SmoothKeys(), 8, Folder());
    source.At<Vector3>(4.5f);
    MetaClassDescription *description = GetMetaClassDescription<CompressedVector3Keys2>();
    auto *copy = static_cast<CompressedVector3Keys2 *>(description->New());
    ASSERT_NE(copy, nullptr);
    description->Destroy(copy);
    description->CopyConstruct(copy, &source.mTrack);
    for (float x : {4.75f, 5.5f, 1.0f, 7.5f, 0.0f}) {
        ComputedValue<Vector3> a, b;
        copy->ComputeValue(&a, x, 1.0f);
        source.mTrack.ComputeValue(&b, x, 1.0f);
        EXPECT_EQ(a.mValue, b.mValue) << x;
    }
    description->Delete(copy);
    // The source's streams are intact.
    EXPECT_EQ(source.At<Vector3>(3.0f).mValue, source.At<Vector3>(3.0f).mValue);
    EXPECT_EQ(source.mTrack.GetKeyCount(), 8u);
}

TEST_F(BitPackedKeyTracks, DescriptionsHoldOnlyTheBaseAndNoOperations) {
    for (MetaClassDescription *d :
         {GetMetaClassDescription<CompressedVector3Keys2>(), GetMetaClassDescription<CompressedQuaternionKeys2>(),
          GetMetaClassDescription<CompressedTransformKeys>()}) {
        SCOPED_TRACE(d->GetTypeName().c_str());
        EXPECT_EQ(d->mpExt, nullptr);
        EXPECT_EQ(d->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
        EXPECT_EQ(d->mMetaOperationsList, nullptr);
        ASSERT_NE(d->mpFirstMember, nullptr);
        EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_AnimationValueInterfaceBase");
        EXPECT_EQ(d->mpFirstMember->mFlags & eMetaMemberBaseClass, uint32_t(eMetaMemberBaseClass));
        EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);
    }
    EXPECT_EQ(GetMetaClassDescription<CompressedTransformKeys>()->GetTypeName(), String("CompressedTransformKeys"));
    CompressedQuaternionKeys2 rotation;
    EXPECT_EQ(rotation.GetValueClassDescription(), GetMetaClassDescription<Quaternion>());
    EXPECT_EQ(rotation.GetMinKeyTime(), 10000.0f);
    EXPECT_EQ(rotation.GetMaxKeyTime(), 0.0f);
}

// --- Damaged streams -----------------------------------------------------------------------------

template <class Track>
void ExpectRefused(const std::string &stored, uint32_t block, const char *what, metastream_test::MemoryDirectory *folder) {
    SCOPED_TRACE(what);
    ConsoleCapture console;
    Reader reader(stored, block, {}, folder);
    Track track;
    EXPECT_EQ(reader.Read(track), eMetaOpFail);
    EXPECT_EQ(track.GetKeyCount(), 0u);
    // One line names the track (the stream may have said that it ended early).
    int naming = 0;
    for (const std::string &line : console.Get())
        naming += line.find(GetMetaClassDescription<Track>()->GetTypeName().c_str()) != std::string::npos ? 1 : 0;
    EXPECT_EQ(naming, 1);
    ComputedValue<typename Track::Key> out;
    track.ComputeValue(&out, 0.5f, 1.0f);
    EXPECT_EQ(out.mContribution, 0.0f);
}

TEST_F(BitPackedKeyTracks, StreamsCutAtAnyByteLeaveATrackWithoutKeys) {
    const std::string keys = SmoothKeys();
    const std::string times = WholeSecondTimes(8);
    for (size_t n = 0; n < keys.size(); ++n)
        ExpectRefused<CompressedVector3Keys2>(Envelope(keys.substr(0, n)) + Envelope(times), 64,
                                              ("key data of " + std::to_string(n) + " bytes").c_str(), Folder());
    for (size_t n = 0; n < times.size(); ++n)
        ExpectRefused<CompressedVector3Keys2>(Envelope(keys) + Envelope(times.substr(0, n)), 64,
                                              ("key times of " + std::to_string(n) + " bytes").c_str(), Folder());
    // The meta stream itself ends early.
    const std::string whole = Stored(keys, 8);
    for (size_t n = 0; n < whole.size(); n += 3)
        ExpectRefused<CompressedVector3Keys2>(whole.substr(0, n), 64, ("stream of " + std::to_string(n)).c_str(), Folder());
}

TEST_F(BitPackedKeyTracks, WideFieldsScalesThatAreNoNumbersAndCountsPastTheStreamAreRefused) {
    for (uint32_t width : {32u, 100u, 127u}) {
        KeyStream s(1, {7, 0, 0}, 0, 5, 1, 1, false);
        s.Block(false, {width, 0, 0}, 1, 0).Key({{0, 32}, {0, 32}, {0, 32}, {0, 32}});
        ExpectRefused<CompressedVector3Keys2>(Stored(s.w.Bytes(), 1), 64, "a wide field", Folder());
    }
    for (float scale : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        KeyStream s(1, {1, 1, 1, 1}, 0, 15, 1, 1, false);
        s.BlockRaw(false, {1, 0, 0, 0}, 1, scale).Key({{1, 1}});
        ExpectRefused<CompressedQuaternionKeys2>(Stored(s.w.Bytes(), 1), 64, "a raw scale", Folder());
    }
    // 16,383 keys promised, three stored.
    KeyStream s(16383, {1, 1, 1}, 0, 5, 1, 1, false);
    s.Block(false, {1, 1, 1}, 1, 0).Key({{1, 1}, {1, 1}, {1, 1}});
    ExpectRefused<CompressedVector3Keys2>(Envelope(s.w.Bytes()) + Envelope(WholeSecondTimes(3)), 64, "a count", Folder());
    // The key block is too small for the streams.
    KeyStream small(1, {0, 0, 0}, 0, 5, 1, 1, false);
    small.Block(false, {0, 0, 0}, 1, 0);
    ExpectRefused<CompressedVector3Keys2>(Stored(small.w.Bytes(), 1), 4, "a small block", Folder());
}

} // namespace
