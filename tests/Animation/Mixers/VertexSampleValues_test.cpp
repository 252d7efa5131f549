// Vertex-sample values and buffers in files: the stored form (count, stride, sample bytes),
// saving un-shares a buffer and gives a value without one an empty buffer of its own, reads of
// no samples, of strides other than 12 and of counts past the stream; operation 7 making the
// value type's mixer; the descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/Mixers/VertexSampleMixer.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/DrainedPool.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace metastream_test;

namespace {

K7PositionSample Samples(std::initializer_list<Vector3> points) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(int32_t(points.size()));
    int32_t i = 0;
    for (const Vector3 &p : points)
        record->SetVector(i++, p);
    return K7PositionSample(record);
}

// Reads a value from a plain stream whose class table lists the buffer's description (its
// members move through the member walk); answers the result.
template <class V> int ReadBody(MemoryFileSystem &fs, const std::string &body, V &value, bool *failed = nullptr) {
    fs.mDirectory.Put("body.bin", GenerateStream(AllMagicForms()[1],
                                                 ClassesOf({GetMetaClassDescription<K7VertexSampleDataBase>()}), body));
    MetaStream stream;
    if (!stream.Open("body.bin", MetaStream::eMetaStream_Read))
        return -1;
    const int result = PerformMetaSerialize(&value, &stream);
    if (failed != nullptr)
        *failed = stream.HasFailed();
    return result;
}

std::string Word(uint32_t w) {
    std::string out;
    AppendU32(out, w);
    return out;
}

TEST(VertexSampleValues, SavingAValueWithoutBufferWritesAnEmptyBufferThatTheValueThenOwns) {
    MemoryFileSystem fs;
    K7PositionSample value;
    EXPECT_EQ(PlainBody(fs, value), Word(0) + Word(12));
    ASSERT_TRUE(value.HasSampleData());
    EXPECT_EQ(value.GetSampleData()->GetNumVerts(), 0);
    EXPECT_EQ(value.GetSampleData()->GetVertSize(), 12);
    EXPECT_EQ(value.GetSampleData()->GetRefCount(), 1);
}

TEST(VertexSampleValues, SavingASharedBufferGivesTheValueAPrivateCopyFirst) {
    MemoryFileSystem fs;
    const K7PositionSample other = Samples({Vector3(1, 2, 3), Vector3(4, 5, 6)});
    K7PositionSample value = other;
    K7VertexSampleDataBase *shared = other.GetSampleData();
    ASSERT_EQ(shared->GetRefCount(), 2);
    const std::string body = PlainBody(fs, value);
    const float samples[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(body, Word(2) + Word(12) + std::string(reinterpret_cast<const char *>(samples), 24));
    EXPECT_NE(value.GetSampleData(), shared);
    EXPECT_EQ(other.GetSampleData(), shared);
    EXPECT_EQ(shared->GetRefCount(), 1);
    // Read back into a fresh value: the same samples.
    K7PositionSample read;
    bool failed = true;
    EXPECT_EQ(ReadBody(fs, body, read, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    ASSERT_TRUE(read.HasSampleData());
    EXPECT_EQ(read.GetSampleData()->GetNumVerts(), 2);
    EXPECT_EQ(read.GetSampleData()->GetVector(1), Vector3(4, 5, 6));
}

TEST(VertexSampleValues, ReadsTakeNoBytesForNoSamplesAndRefuseOddStridesAndShortStreams) {
    MemoryFileSystem fs;
    {
        // No samples: the next bytes stay in the stream.
        fs.mDirectory.Put("s.bin", GenerateStream(AllMagicForms()[1], ClassesOf({GetMetaClassDescription<K7VertexSampleDataBase>()}),
                                                  Word(0) + Word(12) + "tail"));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("s.bin", MetaStream::eMetaStream_Read));
        K7NormalSample value = K7NormalSample(Samples({Vector3(9, 9, 9)}).GetSampleData());
        EXPECT_EQ(PerformMetaSerialize(&value, GetMetaClassDescription<K7NormalSample>(), nullptr, &stream), eMetaOpSucceed);
        EXPECT_EQ(value.GetSampleData()->GetNumVerts(), 0);
        char tail[4];
        EXPECT_EQ(stream.ReadBytes(tail, 4), 4u);
    }
    struct Refused {
        const char *what;
        std::string body;
    };
    const Refused cases[] = {
        {"a stride of 16", Word(1) + Word(16) + std::string(16, '\0')},
        {"a negative count", Word(0xFFFFFFFFu) + Word(12)},
        {"a count past the stream", Word(1000) + Word(12) + std::string(24, '\0')},
        {"samples cut short", Word(2) + Word(12) + std::string(23, '\0')},
        {"members cut short", Word(2) + std::string(2, '\0')},
    };
    for (const Refused &r : cases) {
        SCOPED_TRACE(r.what);
        K7PositionSample value = Samples({Vector3(7, 7, 7)});
        EXPECT_EQ(ReadBody(fs, r.body, value), eMetaOpFail);
        ASSERT_TRUE(value.HasSampleData());
        EXPECT_EQ(value.GetSampleData()->GetNumVerts(), 0);
        EXPECT_EQ(value.GetSampleData()->GetVertSize(), 12);
    }
}

TEST(VertexSampleValues, OperationSevenMakesTheMixerOrNoneOnRequestAndFailsWithoutMemory) {
    for (MetaClassDescription *type : {GetMetaClassDescription<K7PositionSample>(), GetMetaClassDescription<K7NormalSample>()}) {
        SCOPED_TRACE(type->GetTypeName().c_str());
        MetaOpCreateAnimMixerData request;
        request.mRequest = 1;
        request.mpResult = reinterpret_cast<AnimationMixerBase *>(&request);
        EXPECT_EQ(PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, &request), eMetaOpSucceed);
        EXPECT_EQ(request.mpResult, nullptr);
        request.mRequest = 0;
        EXPECT_EQ(PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, &request), eMetaOpSucceed);
        ASSERT_NE(request.mpResult, nullptr);
        EXPECT_EQ(request.mpResult->GetMixer(), request.mpResult);
        EXPECT_EQ(request.mpResult->GetValueClassDescription(), type);
        // An empty mixer leaves the samples and answers no weight.
        ComputedValue<K7PositionSample> out;
        out.mContribution = 0.5f;
        request.mpResult->ComputeValue(&out, 0.0f, 1.0f);
        EXPECT_EQ(out.mContribution, 0.0f);
        delete request.mpResult;
    }
    EXPECT_EQ(GetMetaClassDescription<AnimationMixer<K7NormalSample>>()->GetTypeName(),
              String("AnimationMixer<K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>>"));

    // With the pool drained and the heap refusing, no mixer and a failure.
    MemoryPool *pool = AnimationMixer<K7PositionSample>::GetPool();
    ASSERT_NE(pool, nullptr);
    MetaOpCreateAnimMixerData request;
    int result = eMetaOpSucceed;
    {
        const DrainedPool drained(*pool);
        result = PerformMetaOperation(nullptr, GetMetaClassDescription<K7PositionSample>(), nullptr,
                                      eMetaOpCreateAnimMixer, &request);
    }
    EXPECT_EQ(result, eMetaOpFail);
    EXPECT_EQ(request.mpResult, nullptr);
}

TEST(VertexSampleValues, DescriptionsOfTheBufferAndTheValues) {
    MetaClassDescription *buffer = GetMetaClassDescription<K7VertexSampleDataBase>();
    ASSERT_NE(buffer->mpFirstMember, nullptr);
    EXPECT_STREQ(buffer->mpFirstMember->mpName, "mNumVerts");
    ASSERT_NE(buffer->mpFirstMember->mpNextMember, nullptr);
    EXPECT_STREQ(buffer->mpFirstMember->mpNextMember->mpName, "mVertSize");
    EXPECT_EQ(buffer->mpFirstMember->mpNextMember->mpNextMember, nullptr);
    EXPECT_EQ(buffer->New(), nullptr);
    EXPECT_NE(buffer->GetOperation(eMetaOpSerialize), nullptr);
    for (MetaClassDescription *value : {GetMetaClassDescription<K7PositionSample>(), GetMetaClassDescription<K7NormalSample>()}) {
        EXPECT_EQ(value->mpFirstMember, nullptr);
        EXPECT_NE(value->GetOperation(eMetaOpSerialize), nullptr);
        EXPECT_NE(value->GetOperation(eMetaOpCreateAnimMixer), nullptr);
        EXPECT_EQ(value->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
    }
}

// Values compare by their samples: two buffers with equal samples are equal wherever they live
// (a value read back from a stream holds a buffer of its own), and a value without a buffer
// equals an empty one. (A keyframed track's samples of vertex values compare through it.)
TEST(VertexSampleValues, ValuesCompareByTheirSamplesNotByWhereTheBuffersLive) {
    K7PositionSample a = Samples({Vector3(1, 2, 3), Vector3(4, 5, 6)});
    K7PositionSample b = Samples({Vector3(1, 2, 3), Vector3(4, 5, 6)});
    K7PositionSample other = Samples({Vector3(1, 2, 3), Vector3(4, 5, 7)});
    K7PositionSample shorter = Samples({Vector3(1, 2, 3)});
    K7PositionSample none;
    K7PositionSample empty = Samples({});
    ASSERT_NE(a.GetSampleData(), b.GetSampleData());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == other);
    EXPECT_FALSE(a == shorter);
    EXPECT_TRUE(none == empty);
    EXPECT_FALSE(none == a);
}

} // namespace
