// The small value types through their descriptions: flags and members, default objects made
// by the object functions, stored bytes (written out by hand from the layouts), which of them
// sit in a block when they are members, and the text forms of Transform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Containers/SArray.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace metastream_test;

namespace {

// Checks the small value types through their class descriptions, from flags, member order and
// sizes to default objects and stored bytes. F32 and I32 copy the four raw bytes of a value, and
// the tests join such pieces into the exact body a type should write. The fixture holds the file
// system that those bodies and the full round trips go through, so each test gets fresh storage.
// ValueHolder is a record made for these tests, which shows how a type is stored once it is a
// member of another.
std::string F32(float v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// Does not check member types, since the types here also hold integers and nested values.
std::vector<std::string> ValueDescriptionsMemberNames(MetaClassDescription *desc) {
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    return names;
}

uint32_t ValueDescriptionsClassFlags(MetaClassDescription *desc) { return desc->mFlags & ~uint32_t(eMetaClassInitialized); }

// A record holding one of each value type, to see which of them the member walk blocks.
struct ValueHolder {
    static constexpr const char kMetaTypeName[] = "class ValueTestHolder";
    Sphere mSphere;
    Rect mRect;
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // The member chain is linked through these records, so they must outlive this call; as
        // locals on the stack they would leave it dangling.
        static MetaMemberDescription sSphere, sRect;
        // The order of these calls sets the order of the chain and with it the stored order:
        // sphere first, then rectangle.
        MetaBuilder<ValueHolder>(pDesc)
            .Member<Sphere>(sSphere, "mSphere", offsetof(ValueHolder, mSphere))
            .Member<Rect>(sRect, "mRect", offsetof(ValueHolder, mRect));
    }
};

class ValueDescriptionsTest : public ::testing::Test {
protected:
    // Writes a whole stream file (class table included) and reads it into `out`.
    template <class T> bool RoundTrip(T &value, T &out) {
        {
            // The inner scope destroys the writing stream before the same file is opened for
            // reading.
            MetaStream stream;
            // The steps run left to right and stop at the first failure. The file is written under
            // a path with a prefix and read back by its bare name, so both must lead to the same
            // file.
            if (!stream.Open("M:\\value.bin", MetaStream::eMetaStream_Write) ||
                PerformMetaSerialize(&value, &stream) != eMetaOpSucceed || !stream.Close())
                return false;
        }
        MetaStream stream;
        return stream.Open("value.bin", MetaStream::eMetaStream_Read) &&
               PerformMetaSerialize(&out, &stream) == eMetaOpSucceed && !stream.HasFailed();
    }

    // Declared first, so it is constructed before mFs and destroyed after it.
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(ValueDescriptionsTest, FlagsAndMembersInChainOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        MetaClassDescription *desc;
        uint32_t flags;
        Names members;
        uint32_t size;
        const char *name;
    };
    // Sizes follow from the layouts: Transform is four plus three floats, 28 bytes, and an array
    // of three ranges is 3 * 8 = 24. BinaryBuffer uses sizeof because it holds a pointer, whose
    // size depends on the platform, and its member list names the size but not the data. Type
    // names contain no spaces, hence "unsignedlong".
    const Case cases[] = {
        {GetMetaClassDescription<Transform>(), 0x0, {"mRot", "mTrans"}, 28, "Transform"},
        {GetMetaClassDescription<Rect>(), 0x2, {"left", "right", "top", "bottom"}, 16, "Rect"},
        {GetMetaClassDescription<BoundingBox>(), 0x2, {"mMin", "mMax"}, 24, "BoundingBox"},
        {GetMetaClassDescription<Sphere>(), 0x0, {"mCenter", "mRadius"}, 16, "Sphere"},
        {GetMetaClassDescription<TRange<float>>(), 0x6, {"min", "max"}, 8, "TRange<float>"},
        {GetMetaClassDescription<TRange<ULong32>>(), 0x6, {"min", "max"}, 8, "TRange<unsignedlong>"},
        {GetMetaClassDescription<EnumBase>(), 0x21, {}, 1, "EnumBase"},
        {GetMetaClassDescription<BinaryBuffer>(), 0x0, {"mDataSize"}, sizeof(BinaryBuffer), "BinaryBuffer"},
        {GetMetaClassDescription<SArray<int, 3>>(), 0x0, {}, 12, "SArray<int,3>"},
        {GetMetaClassDescription<SArray<TRange<float>, 3>>(), 0x0, {}, 24, "SArray<TRange<float>,3>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ValueDescriptionsClassFlags(c.desc), c.flags) << c.name;
        EXPECT_EQ(ValueDescriptionsMemberNames(c.desc), c.members) << c.name;
        EXPECT_EQ(c.desc->mClassSize, c.size) << c.name;
        EXPECT_EQ(c.desc->GetTypeName(), String(c.name));
        EXPECT_EQ(c.desc->mpExt, nullptr) << c.name;
        // Besides the type-resolved bit, which is masked out, no member may carry a flag.
        for (MetaMemberDescription *m = c.desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
            EXPECT_EQ(m->mFlags & ~uint32_t(eMetaMemberTypeResolved), 0u) << c.name << " " << m->mpName;
    }
    // The fixed arrays have exactly one operation, their serialiser.
    MetaClassDescription *sarray = GetMetaClassDescription<SArray<float, 4>>();
    // Asserted because the next lines dereference the pointer.
    ASSERT_NE(sarray->mMetaOperationsList, nullptr);
    EXPECT_EQ(sarray->mMetaOperationsList->id, eMetaOpSerialize);
    EXPECT_EQ(sarray->mMetaOperationsList->mpNext, nullptr);
}

TEST_F(ValueDescriptionsTest, NewObjectsHoldTheDefaults) {
    auto *color = static_cast<Color *>(GetMetaClassDescription<Color>()->New());
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(*color, Color(0, 0, 0, 1)); // opaque black
    GetMetaClassDescription<Color>()->Delete(color);

    auto *transform = static_cast<Transform *>(GetMetaClassDescription<Transform>()->New());
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->mRot, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(transform->mTrans, Vector3(0, 0, 0));
    GetMetaClassDescription<Transform>()->Delete(transform);

    alignas(8) unsigned char place[sizeof(Sphere)];
    // Fills the storage with a nonzero pattern, so a radius of 0 can only come from Construct and
    // not from memory that happened to be clear.
    std::memset(place, 0xAB, sizeof place);
    GetMetaClassDescription<Sphere>()->Construct(place);
    EXPECT_EQ(reinterpret_cast<Sphere *>(place)->mRadius, 0.0f);
    // A null place is left alone.
    GetMetaClassDescription<Sphere>()->Construct(nullptr);
    // Here place is the source and still holds the sphere built above; the null destination makes
    // the call do nothing.
    GetMetaClassDescription<Sphere>()->CopyConstruct(nullptr, place);
}

TEST_F(ValueDescriptionsTest, StoredBytesOfTheMemberWalk) {
    Color color(0.25f, 0.5f, 0.75f, 1.0f);
    // The body is just the members in chain order, with no count, size or padding between them.
    EXPECT_EQ(PlainBody(mFs, color), F32(0.25f) + F32(0.5f) + F32(0.75f) + F32(1.0f));
    Rect rect{1, 2, 3, 4};
    EXPECT_EQ(PlainBody(mFs, rect), I32(1) + I32(2) + I32(3) + I32(4)); // left, right, top, bottom
    BoundingBox box{Vector3(1, 2, 3), Vector3(4, 5, 6)};
    EXPECT_EQ(PlainBody(mFs, box), F32(1) + F32(2) + F32(3) + F32(4) + F32(5) + F32(6));
    TRange<float> range(-1.0f, 2.0f);
    EXPECT_EQ(PlainBody(mFs, range), F32(-1) + F32(2));
    Sphere sphere{Vector3(1, 2, 3), 9.0f};
    // Written on its own, a sphere is 16 bare bytes. As a member it gets a size in front, as the
    // ValueHolder bytes further down show.
    EXPECT_EQ(PlainBody(mFs, sphere), F32(1) + F32(2) + F32(3) + F32(9));
    Transform transform{Quaternion(0.1f, 0.2f, 0.3f, 0.4f), Vector3(7, 8, 9)};
    EXPECT_EQ(PlainBody(mFs, transform),
              F32(0.1f) + F32(0.2f) + F32(0.3f) + F32(0.4f) + F32(7) + F32(8) + F32(9));
    SArray<int, 3> triple;
    triple[0] = 5, triple[1] = 6, triple[2] = 7;
    // The length is part of the type, so reader and writer must agree on it; nothing in the data
    // tells them apart.
    EXPECT_EQ(PlainBody(mFs, triple), I32(5) + I32(6) + I32(7)); // no count

    // Read back what was written.
    Transform readTransform;
    EXPECT_TRUE(RoundTrip(transform, readTransform));
    EXPECT_EQ(readTransform.mRot, transform.mRot);
    EXPECT_EQ(readTransform.mTrans, transform.mTrans);
    Rect readRect;
    EXPECT_TRUE(RoundTrip(rect, readRect));
    EXPECT_EQ(readRect, rect);
    SArray<int, 3> readTriple;
    bool failed = false;
    // Two integers are supplied for three elements. Running out of data must both return failure
    // and mark the stream as failed.
    EXPECT_EQ(ReadPlainBody(mFs, I32(5) + I32(6), readTriple, &failed), eMetaOpFail); // one short
    EXPECT_TRUE(failed);
}

TEST_F(ValueDescriptionsTest, OnlyPlainRecordsGoWithoutABlockAsMembers) {
    struct Case {
        MetaClassDescription *desc;
        bool blocked;
    };
    // The unblocked types are those whose class flags include 0x2 (Color and Vector3 have 0x6,
    // Rect has 0x2). Sphere, Transform, BinaryBuffer and the arrays have flags 0 and get a block,
    // even where their contents are just floats. Changing such a flag therefore changes the stored
    // format of every record that holds the type.
    const Case cases[] = {
        {GetMetaClassDescription<Color>(), false},       {GetMetaClassDescription<Vector3>(), false},
        {GetMetaClassDescription<Rect>(), false},        {GetMetaClassDescription<BoundingBox>(), false},
        {GetMetaClassDescription<TRange<float>>(), false}, {GetMetaClassDescription<Sphere>(), true},
        {GetMetaClassDescription<Transform>(), true},    {GetMetaClassDescription<BinaryBuffer>(), true},
        {GetMetaClassDescription<SArray<int, 3>>(), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetSerializedVersionInfo(c.desc)->mbBlocked, c.blocked) << c.desc->GetTypeName().c_str();

    // The record's bytes: the sphere in a block (its size counts its own four bytes), the
    // rectangle bare.
    ValueHolder holder;
    holder.mSphere = Sphere{Vector3(1, 2, 3), 4};
    holder.mRect = Rect{5, 6, 7, 8};
    std::string sphere = F32(1) + F32(2) + F32(3) + F32(4);
    // The size is 4 + 16 = 20, followed by the 16 bytes of the sphere and the four integers of the
    // rectangle, 36 bytes in total.
    EXPECT_EQ(PlainBody(mFs, holder), I32(4 + 16) + sphere + I32(5) + I32(6) + I32(7) + I32(8));
}

TEST_F(ValueDescriptionsTest, TransformHasNoTextForm) {
    Transform transform{Quaternion(0.1f, 0.2f, 0.3f, 0.4f), Vector3(7, 8, 9)};
    String text("unchanged");
    // The operation reports success without writing anything, so a caller cannot use the return
    // code to learn whether a text form exists.
    EXPECT_EQ(PerformMetaOperation(&transform, GetMetaClassDescription<Transform>(), nullptr, eMetaOpToString, &text),
              eMetaOpSucceed);
    EXPECT_EQ(text, String("unchanged"));
    String source("1,2,3");
    EXPECT_EQ(PerformMetaOperation(&transform, GetMetaClassDescription<Transform>(), nullptr, eMetaOpFromString,
                                   &source),
              eMetaOpSucceed);
    // Parsing behaves the same way: it succeeds and leaves both the translation and the rotation
    // as they were.
    EXPECT_EQ(transform.mTrans, Vector3(7, 8, 9));
    EXPECT_EQ(transform.mRot, Quaternion(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST_F(ValueDescriptionsTest, ColourTextRepeatsTheLastChannel) {
    Color color;
    String text("0.5");
    EXPECT_EQ(PerformMetaOperation(&color, GetMetaClassDescription<Color>(), nullptr, eMetaOpFromString, &text),
              eMetaOpSucceed);
    // Alpha is filled as well, so a single number replaces the default opacity of 1 with 0.5.
    EXPECT_EQ(color, Color(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST_F(ValueDescriptionsTest, BinaryBufferCopiesAreIndependent) {
    BinaryBuffer source;
    // The size is given explicitly and excludes the terminating zero of the literal.
    ASSERT_TRUE(source.SetData(5, "abcde"));
    MetaClassDescription *desc = GetMetaClassDescription<BinaryBuffer>();
    // Raw storage with the right alignment, because CopyConstruct builds the object in place and
    // does not allocate it.
    alignas(BinaryBuffer) unsigned char place[sizeof(BinaryBuffer)];
    desc->CopyConstruct(place, &source);
    auto *copy = reinterpret_cast<BinaryBuffer *>(place);
    ASSERT_EQ(copy->mDataSize, 5);
    // The copy must have its own bytes. With a shared pointer, destroying the copy would release
    // the data that source still uses.
    EXPECT_NE(copy->mpData, source.mpData);
    // Destroy ends the object but leaves its storage alone, which is needed here because the
    // storage is a local array. Delete belongs with objects made by New.
    desc->Destroy(copy);
    EXPECT_EQ(std::memcmp(source.mpData, "abcde", 5), 0);

    BinaryBuffer read;
    // The stored form is a four-byte size followed by that many raw bytes.
    EXPECT_EQ(ReadPlainBody(mFs, I32(5) + "vwxyz", read), eMetaOpSucceed);
    ASSERT_EQ(read.mDataSize, 5);
    EXPECT_EQ(std::memcmp(read.mpData, "vwxyz", 5), 0);
    // Reads into the buffer that still holds five bytes. A stored size of 0 must drop them and
    // leave a null pointer, not just reset the count.
    EXPECT_EQ(ReadPlainBody(mFs, I32(0), read), eMetaOpSucceed);
    EXPECT_EQ(read.mDataSize, 0);
    EXPECT_EQ(read.mpData, nullptr);
}

} // namespace
