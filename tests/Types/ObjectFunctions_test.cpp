// Every registered type through its object functions and its stored form: a default object is
// made, copied, destroyed and deleted without a leak or a double free, and survives a trip
// through a stream; abstract types make nothing; null places are left alone.
#include <gtest/gtest.h>

#include <string>

#include "Core/Heap.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;
using namespace metastream_test;

namespace {

class ObjectFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

bool InstallsEquivalence(MetaClassDescription *d) { return d->GetOperation(eMetaOpEquivalence) != nullptr; }

bool ObjectFunctionsEquivalent(void *a, const void *b, MetaClassDescription *d) {
    MetaOpEquivalenceData data;
    data.mpOther = b;
    PerformMetaOperation(a, d, nullptr, eMetaOpEquivalence, &data);
    return data.mbEqual;
}

// The effect's entry classes that no object is made of: their New answers null on purpose. They
// are listed once a test reaches their descriptions (the registration does not).
bool MakesNothingByDesign(const std::string &name) {
    return name == "K7EffectBinaryData" || name == "K7EffectBinaryDataCg";
}

TEST_F(ObjectFunctionsTest, EveryRegisteredTypeIsMadeCopiedAndDestroyed) {
    int made = 0;
    for (MetaClassDescription *d : ListedDescriptions()) {
        if (!CanMake(d))
            continue;
        const std::string name = d->GetTypeName().c_str();
        void *object = d->New();
        if (MakesNothingByDesign(name)) {
            EXPECT_EQ(object, nullptr) << name;
            continue;
        }
        ASSERT_NE(object, nullptr) << name;
        ++made;
        if (d->mpVTable->CopyConstruct != nullptr) {
            void *copy = Heap::Alloc(d->mClassSize);
            ASSERT_NE(copy, nullptr);
            d->CopyConstruct(copy, object);
            if (InstallsEquivalence(d)) {
                EXPECT_TRUE(ObjectFunctionsEquivalent(copy, object, d)) << name;
            }
            d->Destroy(copy);
            Heap::Free(copy);
        }
        // A place that is null is left alone.
        d->Construct(nullptr);
        d->CopyConstruct(nullptr, object);
        d->Destroy(nullptr);
        d->Delete(object);
    }
    EXPECT_GT(made, 60);
}

TEST_F(ObjectFunctionsTest, EveryStoredTypeSurvivesAStreamTrip) {
    for (MetaClassDescription *d : ListedDescriptions()) {
        if (!CanMake(d) || !IsStored(d))
            continue;
        const std::string name = d->GetTypeName().c_str();
        // Whether these are listed depends on which tests ran first; they make no object to send.
        if (MakesNothingByDesign(name))
            continue;
        SCOPED_TRACE(name);
        void *original = d->New();
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\trip.bin", MetaStream::eMetaStream_Write));
            EXPECT_NE(PerformMetaSerialize(original, d, nullptr, &stream), eMetaOpFail);
            ASSERT_TRUE(stream.Close());
        }
        void *read = d->New();
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open("trip.bin", MetaStream::eMetaStream_Read));
            EXPECT_NE(PerformMetaSerialize(read, d, nullptr, &stream), eMetaOpFail);
            EXPECT_FALSE(stream.HasFailed());
            EXPECT_EQ(stream.GetBytesLeft(), 0u);
        }
        if (InstallsEquivalence(d)) {
            EXPECT_TRUE(ObjectFunctionsEquivalent(read, original, d));
        }
        d->Delete(read);
        d->Delete(original);
    }
}

TEST_F(ObjectFunctionsTest, AbstractTypesMakeNothing) {
    MetaClassDescription *base = GetMetaClassDescription<ContainerInterface>();
    EXPECT_EQ(base->New(), nullptr);
    alignas(16) unsigned char place[64] = {};
    base->Construct(place); // nothing to construct
    for (unsigned char byte : place)
        EXPECT_EQ(byte, 0);
    // Pointers inside described records have no object functions at all.
    MetaClassDescription *pointer = GetMetaClassDescription<Ptr<PtrBase>>();
    EXPECT_EQ(pointer->mpVTable, nullptr);
    EXPECT_EQ(pointer->New(), nullptr);
}

} // namespace
