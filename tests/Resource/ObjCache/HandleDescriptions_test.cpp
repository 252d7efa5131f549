// The descriptions of handles, locking handles and cache records: flags, members and operations
// in their installation order, lock counts kept balanced by the object functions and by reads,
// the computed handle values of operation 48, and the record's script and text operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Heap.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/Flags.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

// A resource type whose handle descriptions no other test looks up, so their operation lists
// are still in installation order (lookups move what they find to the front).
struct DescribedTarget {
    static constexpr const char kMetaTypeName[] = "class HandleDescribedTarget";
};

std::vector<int> InstallationOrder(MetaClassDescription *d) {
    std::vector<int> ids;
    for (MetaOperationDescription *r = d->mMetaOperationsList; r != nullptr; r = r->mpNext)
        ids.insert(ids.begin(), r->id); // each installation goes to the head
    return ids;
}

uint32_t ClassFlags(MetaClassDescription *d) { return d->mFlags & ~uint32_t(eMetaClassInitialized); }

class HandleDescriptionsTest : public ResourceFixture {};

TEST_F(HandleDescriptionsTest, HandlesCarryTheirFlagsTheirBaseAndTheirOperationsInOrder) {
    MetaClassDescription *handle = GetMetaClassDescription<Handle<DescribedTarget>>();
    EXPECT_EQ(ClassFlags(handle), 0x20004u);
    ASSERT_NE(handle->mpFirstMember, nullptr);
    EXPECT_STREQ(handle->mpFirstMember->mpName, "Baseclass_HandleBase");
    EXPECT_EQ(handle->mpFirstMember->mFlags & ~uint32_t(eMetaMemberTypeResolved), uint32_t(eMetaMemberBaseClass));
    EXPECT_EQ(handle->mpFirstMember->mpNextMember, nullptr);
    EXPECT_EQ(InstallationOrder(handle), (std::vector<int>{20, 15, 9, 6, 13, 24, 48, 10}));
    EXPECT_EQ(handle->GetTypeName(), String("Handle<HandleDescribedTarget>"));

    // A locking handle is not a handle type: flag 0x4 only, no members.
    MetaClassDescription *lock = GetMetaClassDescription<HandleLock<DescribedTarget>>();
    EXPECT_EQ(ClassFlags(lock), 0x4u);
    EXPECT_EQ(lock->mpFirstMember, nullptr);
    EXPECT_EQ(InstallationOrder(lock), (std::vector<int>{20, 10, 6, 15, 9, 23}));

    // Handle descriptions share one version checksum, whatever their target.
    EXPECT_EQ(GetSerializedVersionInfo(handle)->mVersionCrc,
              GetSerializedVersionInfo(GetMetaClassDescription<Handle<TestResource>>())->mVersionCrc);
}

TEST_F(HandleDescriptionsTest, LockingHandlesKeepTheLockCountBalanced) {
    HandleBase target = Cache().RetrieveObject("locked.tres", nullptr);
    HandleObjectInfo *record = target.GetHandleObjectInfo();
    const int32_t handles = record->mHandleCount;
    MetaClassDescription *desc = GetMetaClassDescription<HandleLock<TestResource>>();
    {
        HandleLock<TestResource> lock(target);
        EXPECT_EQ(record->mLockCount, 1);
        // Copies made and destroyed through the description take and give back their lock.
        void *copy = Heap::Alloc(desc->mClassSize);
        desc->CopyConstruct(copy, &lock);
        EXPECT_EQ(record->mLockCount, 2);
        desc->Destroy(copy);
        Heap::Free(copy);
        EXPECT_EQ(record->mLockCount, 1);
        void *made = desc->New();
        EXPECT_TRUE(static_cast<HandleBase *>(made)->IsNull());
        String name("locked.tres");
        EXPECT_EQ(PerformMetaOperation(made, desc, nullptr, eMetaOpFromString, &name), eMetaOpSucceed);
        EXPECT_EQ(record->mLockCount, 2);
        desc->Delete(made);
        EXPECT_EQ(record->mLockCount, 1);

        // Reading a stored name moves the lock to the record read, and back.
        HandleLock<TestResource> read;
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\lock.bin", MetaStream::eMetaStream_Write));
            String stored("locked.tres");
            stream.SerializeString(stored);
            ASSERT_TRUE(stream.Close());
        }
        MetaStream stream;
        ASSERT_TRUE(stream.Open("lock.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&read, desc, nullptr, &stream), eMetaOpSucceed);
        EXPECT_EQ(read.GetHandleObjectInfo(), record);
        EXPECT_EQ(record->mLockCount, 2);
        read.Clear();
        EXPECT_EQ(record->mLockCount, 1);
    }
    EXPECT_EQ(record->mLockCount, 0);
    EXPECT_EQ(record->mHandleCount, handles);
}

TEST_F(HandleDescriptionsTest, ComputedHandleValuesCountAboveTheThresholdAndTakeTheirTarget) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<TestResource>>();
    ComputedValueBase *made = nullptr;
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpCreateComputedValue, &made), eMetaOpSucceed);
    auto *value = dynamic_cast<ComputedValueDerived<Handle<TestResource>> *>(made);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->mValue.IsNull());
    EXPECT_TRUE(value->mAdditiveValue.IsNull());
    EXPECT_EQ(value->mContribution, 0.0f);
    EXPECT_EQ(value->mBlendFactor, 1.0f);
    EXPECT_FALSE(value->HasContribution());
    value->mContribution = 0.000001f;
    EXPECT_FALSE(value->HasContribution());
    value->mContribution = 0.0000011f;
    EXPECT_TRUE(value->HasContribution());

    HandleBase target = Cache().RetrieveObject("computed.tres", nullptr);
    HandleObjectInfo *record = target.GetHandleObjectInfo();
    const int32_t handles = record->mHandleCount;
    *static_cast<Handle<TestResource> *>(value->GetValue()) = target;
    EXPECT_EQ(record->mHandleCount, handles + 1);
    value->mContribution = 0.0f;
    Handle<TestResource> out;
    value->ApplyTo(&out, 1.0f); // a handle is taken whatever the contribution
    EXPECT_EQ(out.GetHandleObjectInfo(), record);
    delete made;
    EXPECT_EQ(record->mHandleCount, handles + 1); // only `out` holds it now
}

TEST_F(HandleDescriptionsTest, CacheRecordsShowTheirNameCountsAndFlagsToScripts) {
    MetaClassDescription *desc = GetMetaClassDescription<HandleObjectInfo>();
    EXPECT_EQ(ClassFlags(desc), 0u);
    std::vector<std::string> members;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        members.emplace_back(std::string(m->mpName) + ":" + m->GetMemberType()->GetTypeName().c_str());
    EXPECT_EQ(members, (std::vector<std::string>{"mObjectName:String", "mFlags:Flags", "mHandleCount:int",
                                                 "mLockCount:int"}));
    EXPECT_EQ(desc->New(), nullptr); // only the cache makes records

    HandleBase target = Cache().RetrieveObject("shown.tres", nullptr);
    HandleObjectInfo *record = target.GetHandleObjectInfo();
    String text;
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpGetObjectName, &text), eMetaOpSucceed);
    EXPECT_EQ(text, String("Cached Object: shown.tres"));
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpToString, &text), eMetaOpSucceed);
    EXPECT_EQ(text, String("shown.tres"));
    // The flag word read through its member is the record's own.
    MetaMemberDescription *flags = desc->GetMemberDescription("mFlags");
    EXPECT_EQ(reinterpret_cast<Flags *>(reinterpret_cast<char *>(record) + flags->mOffset)->mFlags, record->mFlags);

    // A script that takes and drops a reference leaves the count as it was.
    const int32_t handles = record->mHandleCount;
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpScriptLock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(record->mHandleCount, handles + 1);
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpScriptUnlock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(record->mHandleCount, handles);
}

} // namespace
