// First-generation compressed keys: where each array lives in the key block (values, 4N bytes of
// times, ceil(N / 4) tangent bytes, each rounded up to 4), the base's key times, tracks without
// keys, the tangent codes, the vertex-sample rule for a key without buffer, copies that free only
// what they own, and counts or streams the block or the stream cannot hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Animation/Values/CompressedKeys.h"
#include "Core/Heap.h"
#include "tests/Animation/Values/TrackTestSupport.h"
#include "tests/Core/Reflection/ConsoleCapture.h"

using namespace track_test;

namespace {

// N Vector3 keys (k, 2k, 3k) at times 0.5 k with the given tangent codes.
std::string VectorKeys(uint32_t n, const std::vector<uint8_t> &codes = {}) {
    std::string out = U16(n);
    for (uint32_t k = 0; k < n; ++k)
        out += F32(float(k)) + F32(2.0f * float(k)) + F32(3.0f * float(k)) + F32(0.5f * float(k));
    std::string tangents((n + 3) / 4, '\0');
    for (uint32_t k = 0; k < n && k < codes.size(); ++k)
        tangents[k / 4] = char(uint8_t(tangents[k / 4]) | codes[k] << (2 * (k % 4)));
    return out + tangents;
}

// N texts "t0", "t1", ... at times k.
std::string TextKeys(uint32_t n) {
    std::string out = U16(n);
    for (uint32_t k = 0; k < n; ++k) {
        const std::string text = std::string("t").append(std::to_string(k));
        out += U32(uint32_t(text.size())) + text + F32(float(k));
    }
    return out + std::string((n + 3) / 4, '\x55'); // knots
}

class FirstGenerationKeys : public ::testing::Test {
protected:
    template <class T> int Load(CompressedKeys<T> &track, const std::string &stored, uint32_t block, uint32_t *used = nullptr) {
        mReaders.push_back(std::make_unique<Reader>(stored, block, std::vector<MetaClassDescription *>{}, &mFs.mDirectory));
        return mReaders.back()->Read(track, used);
    }
    uint8_t *Block() { return mReaders.back()->Block(); }

    metastream_test::MemoryFileSystem mFs;
    std::vector<std::unique_ptr<Reader>> mReaders;
};

TEST_F(FirstGenerationKeys, ATrackTakesItsValuesTimesAndTangentBytesEachRoundedUpToFour) {
    struct Row {
        uint32_t n, tangentBytes;
    };
    for (const Row r : {Row{1, 1}, Row{4, 1}, Row{5, 2}, Row{8, 2}, Row{9, 3}}) {
        SCOPED_TRACE(r.n);
        CompressedKeys<Vector3> track;
        const uint32_t values = 12 * r.n, times = 4 * r.n, tangents = (r.tangentBytes + 3) & ~3u;
        uint32_t used = 0;
        ASSERT_EQ(Load(track, VectorKeys(r.n), values + times + tangents + 8, &used), eMetaOpSucceed);
        EXPECT_EQ(used, values + times + tangents);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(track.GetValues()), Block());
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(track.GetTimes()), Block() + values);
        EXPECT_EQ(track.GetTangentBits(), Block() + values + times);
        EXPECT_EQ(track.GetOwnership(), 0u);
        EXPECT_EQ(track.GetValues()[r.n - 1], Vector3(float(r.n - 1), 2.0f * float(r.n - 1), 3.0f * float(r.n - 1)));
    }
    // Booleans take one byte each; texts live on the heap and the block holds times and codes.
    CompressedKeys<bool> flags;
    uint32_t used = 0;
    ASSERT_EQ(Load(flags, U16(5) + "1" + F32(0) + "0" + F32(1) + "1" + F32(2) + "1" + F32(3) + "0" + F32(4) + "\x55\x01",
                   64, &used),
              eMetaOpSucceed);
    EXPECT_EQ(used, 8u + 20u + 4u);
    CompressedKeys<String> texts;
    ASSERT_EQ(Load(texts, TextKeys(3), 64, &used), eMetaOpSucceed);
    EXPECT_EQ(used, 12u + 4u);
    EXPECT_EQ(texts.GetOwnership(), CompressedKeys<String>::kOwnsValues);
    EXPECT_EQ(texts.GetValues()[2], String("t2"));
}

TEST_F(FirstGenerationKeys, KeyTimesAreTheBasesAndTracksWithoutKeysAnswerTheirEmptyValue) {
    CompressedKeys<Quaternion> rotation;
    ASSERT_EQ(Load(rotation, U16(0), 0), eMetaOpSucceed);
    EXPECT_EQ(rotation.GetMinKeyTime(), 10000.0f);
    EXPECT_EQ(rotation.GetMaxKeyTime(), 0.0f);
    EXPECT_FALSE(rotation.IsEmpty());
    ComputedValue<Quaternion> out;
    rotation.ComputeValue(&out, 1.0f, 1.0f);
    EXPECT_EQ(out.mValue, Quaternion(0, 0, 0, 0));
    EXPECT_EQ(out.mContribution, 0.0f);
    rotation.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    out.mValue = Quaternion(1, 1, 1, 1);
    rotation.ComputeValue(&out, 1.0f, 1.0f);
    EXPECT_EQ(out.mAdditiveValue, Quaternion::Identity());
    EXPECT_EQ(out.mValue, Quaternion(1, 1, 1, 1));
    EXPECT_EQ(out.mContribution, 0.0f);
}

TEST_F(FirstGenerationKeys, TangentCodesAreTwoBitsPerKeyLowestFirst) {
    // Codes 0 1 2 3 | 3 2: key k's mode is its code + 1.
    CompressedKeys<Vector3> track;
    ASSERT_EQ(Load(track, VectorKeys(6, {0, 1, 2, 3, 3, 2}), 128), eMetaOpSucceed);
    const int32_t expected[6] = {eTangentStepped, eTangentKnot, eTangentSmooth, eTangentFlat, eTangentFlat, eTangentSmooth};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(track.TangentMode(k), expected[k]) << k;
    // Key 0 is stepped: its value holds to key 1's time; keys 1 and 2 are knot then smooth: a
    // curve; at and after the last key the last value exactly.
    ComputedValue<Vector3> out;
    track.ComputeValue(&out, 0.49f, 1.0f);
    EXPECT_EQ(out.mValue, Vector3(0, 0, 0));
    track.ComputeValue(&out, 2.5f, 1.0f);
    EXPECT_EQ(out.mValue, Vector3(5, 10, 15));
    track.ComputeValue(&out, 99.0f, 1.0f);
    EXPECT_EQ(out.mValue, Vector3(5, 10, 15));
    EXPECT_EQ(out.mContribution, 1.0f);
}

TEST(FirstGenerationKeyRules, APositionKeyWithoutBufferBlendsFromZeroAndGivesTheUpperBufferItselfAtTheEnd) {
    using Rules = AnimatedValueRules<K7PositionSample>;
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    ASSERT_NE(record, nullptr);
    record->Resize(2);
    record->SetVector(0, Vector3(2, 4, 8));
    record->SetVector(1, Vector3(-2, 0, 1));
    const K7PositionSample upper(record);
    const K7PositionSample none;
    const K7PositionSample quarter = Rules::Line(none, upper, 0.25f);
    ASSERT_TRUE(quarter.HasSampleData());
    EXPECT_NE(quarter.GetSampleData(), record);
    EXPECT_EQ(quarter.GetSampleData()->GetVector(0), Vector3(0.5f, 1, 2));
    EXPECT_EQ(quarter.GetSampleData()->GetVector(1), Vector3(-0.5f, 0, 0.25f));
    EXPECT_EQ(Rules::Line(none, upper, 0.999999f).GetSampleData()->GetVector(0).x, 0.999999f * 2.0f);
    EXPECT_EQ(Rules::Line(none, upper, 0.9999995f).GetSampleData(), record);
    // The keys themselves are never written.
    EXPECT_EQ(record->GetVector(0), Vector3(2, 4, 8));
}

TEST_F(FirstGenerationKeys, ACopyOwnsCopiesOfWhatItsSourceOwnsAndSharesTheBlock) {
    auto texts = std::make_unique<CompressedKeys<String>>();
    ASSERT_EQ(Load(*texts, TextKeys(5), 64), eMetaOpSucceed);
    MetaClassDescription *description = GetMetaClassDescription<CompressedKeys<String>>();
    auto *copy = static_cast<CompressedKeys<String> *>(description->New());
    ASSERT_NE(copy, nullptr);
    description->Destroy(copy);
    description->CopyConstruct(copy, texts.get());
    EXPECT_NE(copy->GetValues(), texts->GetValues());
    EXPECT_EQ(copy->GetTimes(), texts->GetTimes());
    EXPECT_EQ(copy->GetTangentBits(), texts->GetTangentBits());
    EXPECT_EQ(copy->GetOwnership(), CompressedKeys<String>::kOwnsValues);
    // The source goes first; the copy still answers (each freed only its own values).
    texts.reset();
    ComputedValue<String> out;
    copy->ComputeValue(&out, 3.6f, 1.0f);
    EXPECT_EQ(out.mValue, String("t4"));
    description->Delete(copy);

    CompressedKeys<Vector3> plain;
    ASSERT_EQ(Load(plain, VectorKeys(3), 64), eMetaOpSucceed);
    const CompressedKeys<Vector3> plainCopy(plain);
    EXPECT_EQ(plainCopy.GetValues(), plain.GetValues());
    EXPECT_EQ(plainCopy.GetOwnership(), 0u);
}

TEST_F(FirstGenerationKeys, CountsPastTheStreamOrTheBlockAndCutStreamsLeaveNoKeys) {
    struct Damage {
        const char *what;
        std::string stored;
        uint32_t block;
    };
    // 65,535 keys promised in a small stream and a small block.
    const Damage cases[] = {
        {"65535 keys", U16(65535) + VectorKeys(2).substr(2), 64},
        {"a block too small for the values", VectorKeys(4), 40},
        {"a block too small for the tangent bytes", VectorKeys(4), 64},
        {"no block", VectorKeys(2), 0},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.what);
        ConsoleCapture console;
        CompressedKeys<Vector3> track;
        EXPECT_EQ(Load(track, d.stored, d.block), eMetaOpFail);
        EXPECT_EQ(track.GetNumKeys(), 0u);
        int naming = 0;
        for (const std::string &line : console.Get())
            naming += line.find("CompressedKeys<Vector3>") != std::string::npos ? 1 : 0;
        EXPECT_EQ(naming, 1);
    }
    // A text track of 65,535 keys makes no heap array for them.
    {
        const uint64_t before = Heap::GetThreadCallCount();
        CompressedKeys<String> texts;
        EXPECT_EQ(Load(texts, U16(65535) + TextKeys(2).substr(2), 1 << 20), eMetaOpFail);
        EXPECT_LT(Heap::GetThreadCallCount() - before, 50u);
    }
    const std::string whole = TextKeys(4);
    for (size_t n = 0; n < whole.size(); ++n) {
        CompressedKeys<String> texts;
        EXPECT_EQ(Load(texts, whole.substr(0, n), 64), eMetaOpFail) << n;
        EXPECT_EQ(texts.GetNumKeys(), 0u);
        ComputedValue<String> out;
        texts.ComputeValue(&out, 1.0f, 1.0f);
        EXPECT_EQ(out.mContribution, 0.0f);
    }
}

} // namespace
