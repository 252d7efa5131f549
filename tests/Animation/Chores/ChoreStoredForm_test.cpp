// The "chore" file: a new chore compared byte for byte with the body the generator writes from the
// format's tables and read back, new resources keeping their defaults, agent resources reading
// without a handle, embedded objects in records of their own (deleted once, by their record), and
// embedded resources whose object is gone.
#include <gtest/gtest.h>

#include "Animation/Chores/Chore.h"
#include "Animation/Values/KeyframedValue.h"
#include "tests/Animation/Chores/ChoreTestSupport.h"

using chore_test::ChoreFixture;
using chore_test::GeneratedBody;
using resource_test::TestResource;

namespace {

class ChoreStoredForm : public ChoreFixture {};

TEST_F(ChoreStoredForm, ANewChoreIsStoredAsTheGeneratorWritesIt) {
    Chore chore;
    EXPECT_EQ(chore.mFlags.mFlags, 0x4u);
    EXPECT_EQ(chore.mLength, 0.0f);
    const std::string expected = GeneratedBody("new");
    ASSERT_FALSE(expected.empty());
    const std::string body = WriteBody(chore);
    EXPECT_EQ(body, expected);
    // The dependency member's block holds the single byte '0'.
    EXPECT_EQ(body.substr(body.size() - 5), std::string("\x05\x00\x00\x00" "0", 5));

    Handle<Chore> back = LoadChore("new.chore", expected);
    ASSERT_NE(back.GetObject(), nullptr);
    EXPECT_EQ(back->GetNumResources(), 0);
    EXPECT_EQ(back->GetNumAgents(), 0);
    EXPECT_EQ(back->mDependencies.GetResourceNames(), nullptr);
    EXPECT_EQ(back->mFlags.mFlags, 0x4u);
}

TEST_F(ChoreStoredForm, ANewResourceKeepsItsDefaultsAndAgentResourcesReadWithoutAHandle) {
    Chore chore;
    chore.AddResource(new ChoreResource());
    auto *agentResource = new ChoreResource();
    agentResource->mResName = "hero.anm";
    agentResource->mhObject.SetByName(String("hero.anm"), GetMetaClassDescription<Animation>());
    agentResource->mbIsAgentResource = true;
    chore.AddResource(agentResource);
    Handle<Chore> back = RoundTrip(chore, "defaults.chore");
    ASSERT_NE(back.GetObject(), nullptr);
    ASSERT_EQ(back->GetNumResources(), 2);
    ChoreResource &fresh = *back->GetResource(0);
    EXPECT_EQ(fresh.mVersion, 1);
    EXPECT_EQ(fresh.mResLength, 2.0f);
    EXPECT_EQ(fresh.mPriority, 1);
    EXPECT_TRUE(fresh.mbEnabled);
    EXPECT_TRUE(fresh.mbViewEmptyGraphs);
    EXPECT_FALSE(fresh.mbViewGraphs);
    EXPECT_EQ(fresh.mResourceProperties.mPropertyFlags.mFlags & 0x4u, 0x4u);
    ChoreResource &agent = *back->GetResource(1);
    EXPECT_TRUE(agent.mbIsAgentResource);
    EXPECT_TRUE(agent.mhObject.IsNull());
}

TEST_F(ChoreStoredForm, EachEmbeddingResourceGetsARecordOfItsOwnAndTheRecordDeletesTheObjectOnce) {
    const int liveBefore = TestResource::Live();
    {
        Chore chore;
        for (int i = 0; i < 2; ++i) {
            auto *resource = new ChoreResource();
            resource->mResName = "prop.tres";
            resource->mbEmbedded = true;
            auto *object = new TestResource();
            object->mValue = 10 + i;
            HandleObjectInfo *record =
                HandleObjectInfo::Create(String("prop.tres"), GetMetaClassDescription<TestResource>(), object);
            record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
            resource->mhObject.SetObjectInfo(record);
            chore.AddResource(resource);
        }
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\embeds.chore"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
        EXPECT_EQ(TestResource::Live(), liveBefore + 2);
    }
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(TestResource::Live(), liveBefore); // the written chore's objects went with their records

    Handle<Chore> back;
    back.SetByName(String("embeds.chore"));
    ASSERT_NE(back.GetObject(), nullptr);
    HandleObjectInfo *first = back->GetResource(0)->mhObject.GetHandleObjectInfo();
    HandleObjectInfo *second = back->GetResource(1)->mhObject.GetHandleObjectInfo();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<TestResource *>(second->GetObjectPointer())->mValue, 11);
    EXPECT_FALSE(Cache().FindCachedObject("prop.tres")); // a handle made by name finds neither
    EXPECT_EQ(TestResource::Live(), liveBefore + 2);

    // A holder outliving the chore keeps its object; the last handle's going deletes it once.
    HandleBase keeper = back->GetResource(0)->GetHandle();
    Cache().FlushHandle(back);
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(TestResource::Live(), liveBefore + 1);
    EXPECT_EQ(static_cast<TestResource *>(keeper.GetObject())->mValue, 10);
    keeper.Clear();
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(TestResource::Live(), liveBefore);
}

TEST_F(ChoreStoredForm, AWrittenEmbeddedResourceWhoseObjectIsGoneIsStoredAsNotEmbedded) {
    Chore chore;
    auto *resource = new ChoreResource();
    resource->mResName = "gone.tres";
    resource->mbEmbedded = true; // but no object to embed
    chore.AddResource(resource);
    Handle<Chore> back = RoundTrip(chore, "gone.chore");
    ASSERT_NE(back.GetObject(), nullptr);
    EXPECT_FALSE(resource->mbEmbedded);
    EXPECT_FALSE(back->GetResource(0)->mbEmbedded);
}

} // namespace
