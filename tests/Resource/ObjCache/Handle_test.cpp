// Handles: counts and locks, the placeholder, equality and order, and the handle descriptions'
// operations (stored form, text, conversions, object state, dependent loads).
#include <gtest/gtest.h>

#include "Core/CRC.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

// The tests read the record behind a handle directly, through mHandleCount, mLockCount and
// mpObject, because copying, assigning and clearing handles show up there. Handles obtained by
// name come from RetrieveObject on the fixture's cache, while HandleObjectInfo::Create builds
// records around it. The description tests reach the same behaviour through PerformMetaOperation,
// which picks the handle type by the description passed in.
class HandleTest : public ResourceFixture {};

TEST_F(HandleTest, CopyingOntoItselfNeverLetsTheCountTouchZero) {
    HandleBase handle = Cache().RetrieveObject("self.tres", nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // A baseline, not a fixed number: the later checks are relative to it, so they hold whatever
    // other references the record has.
    const int32_t count = record->mHandleCount;
    const int32_t zeros = HandleObjectInfo::GetZeroCountRecords();
    HandleBase &alias = handle;
    handle = alias;
    // Setting the record the handle already has must change nothing. A release followed by a new
    // reference would leave mHandleCount equal again, so the zero-count figure is compared beside
    // it.
    handle.SetObjectInfo(record);
    EXPECT_EQ(record->mHandleCount, count);
    EXPECT_EQ(HandleObjectInfo::GetZeroCountRecords(), zeros);
    {
        HandleBase copy(handle);
        EXPECT_EQ(record->mHandleCount, count + 1);
    }
    EXPECT_EQ(record->mHandleCount, count);
    handle.Clear();
    EXPECT_TRUE(handle.IsNull());
    // The record is read through the raw pointer, which holds no count, so this relies on Clear
    // dropping one reference without freeing the record on the spot.
    EXPECT_EQ(record->mHandleCount, count - 1);
}

TEST_F(HandleTest, ThePlaceholderIsNotNullButHasNoObject) {
    // An extension with no known type gives the shared placeholder record instead of a null
    // handle, so IsNull alone does not tell a caller that the name was usable.
    HandleBase unknown = Cache().RetrieveObject("thing.unknownext", nullptr);
    EXPECT_FALSE(unknown.IsNull());
    EXPECT_EQ(unknown.GetHandleObjectInfo(), Cache().GetPlaceholder());
    // Emptied here so that output from the retrieval above cannot be mistaken for output of
    // GetObject.
    mConsole.Clear();
    EXPECT_EQ(unknown.GetObject(), nullptr);
    EXPECT_TRUE(mConsole.Get().empty()); // no load is tried
    EXPECT_FALSE(unknown.IsReady());
    EXPECT_TRUE(unknown.IsFailed());
    EXPECT_EQ(unknown.GetObjectName(), "");
    EXPECT_EQ(kNullHandle.GetObject(), nullptr);
    EXPECT_FALSE(kNullHandle.IsReady());
    // Null and placeholder differ here: neither is ready, but the placeholder counts as failed and
    // the null handle does not.
    EXPECT_FALSE(kNullHandle.IsFailed());
}

TEST_F(HandleTest, EqualityComparesObjectsWhenBothHaveThemElseRecords) {
    TestResource shared;
    HandleObjectInfo *a = HandleObjectInfo::Create("a.tres", GetMetaClassDescription<TestResource>(), &shared);
    // Two separate records point at one object, so the handles compare equal although their
    // records differ.
    HandleObjectInfo *b = HandleObjectInfo::Create("b.tres", GetMetaClassDescription<TestResource>(), &shared);
    HandleBase ha(a), hb(b);
    EXPECT_TRUE(ha == hb);
    // With one side lacking an object the comparison falls back to the records, and a and b are
    // different records.
    b->mpObject = nullptr;
    EXPECT_FALSE(ha == hb);
    EXPECT_TRUE(ha == HandleBase(a));
    EXPECT_TRUE(kNullHandle == HandleBase());
    EXPECT_FALSE(kNullHandle == ha);
    // The object is a local, so the record must let go of it before it goes out of scope; b was
    // detached above.
    a->mpObject = nullptr;
}

TEST_F(HandleTest, NullOrdersBeforeEveryNamedHandle) {
    HandleBase a = Cache().RetrieveObject("a.tres", nullptr);
    HandleBase b = Cache().RetrieveObject("b.tres", nullptr);
    EXPECT_TRUE(kNullHandle < a);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b >= a);
    // In text order "a.tres" comes before "ab", as '.' (0x2E) is below 'b' (0x62). The next check
    // shows the order is strict: an equal name is not less.
    EXPECT_TRUE(a < String("ab"));
    EXPECT_FALSE(a < String("a.tres"));
}

TEST_F(HandleTest, TextConvertsToAndFromHandles) {
    MetaClassDescription *desc = GetMetaClassDescription<HandleBase>();
    HandleBase handle = Cache().RetrieveObject("t.tres", nullptr);
    // The leading space is part of the text that clears a handle. The handle starts out named, so
    // being null afterwards is the operation's doing.
    String empty(" (empty)");
    EXPECT_EQ(PerformMetaOperation(&handle, desc, nullptr, eMetaOpFromString, &empty), eMetaOpSucceed);
    EXPECT_TRUE(handle.IsNull());
    // Names are folded to lower case on the way in, so the text read back differs from the text
    // given.
    String name("T.TRES");
    PerformMetaOperation(&handle, desc, nullptr, eMetaOpFromString, &name);
    EXPECT_EQ(handle.GetObjectName(), "t.tres");
    String out;
    PerformMetaOperation(&handle, desc, nullptr, eMetaOpGetObjectName, &out);
    EXPECT_EQ(out, "t.tres");

    // A null HandleLock prints as the empty text, not " (empty)".
    MetaClassDescription *lockDesc = GetMetaClassDescription<HandleLock<TestResource>>();
    HandleLock<TestResource> lock;
    // Filled beforehand so that an operation which left the output untouched would fail the check.
    out = "stale";
    EXPECT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpToString, &out), eMetaOpSucceed);
    EXPECT_EQ(out, "");
    String lockName("L.tres");
    PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpFromString, &lockName);
    EXPECT_EQ(lock.GetObjectName(), "l.tres");
    EXPECT_EQ(lock.GetHandleObjectInfo()->mLockCount, 1);
}

TEST_F(HandleTest, AHandleLockHoldsOneLockWhileItHoldsTheRecord) {
    HandleBase a = Cache().RetrieveObject("la.tres", nullptr);
    HandleBase b = Cache().RetrieveObject("lb.tres", nullptr);
    HandleObjectInfo *ra = a.GetHandleObjectInfo(), *rb = b.GetHandleObjectInfo();
    {
        // Plain handles take no lock, so a and b keep the records reachable without affecting the
        // figures. The lock count of ra goes 1, 2 with the copy, 1 when the copy moves to b, and 0
        // after Clear; rb goes to 1 and returns to 0 when copy is destroyed at the end of the
        // scope.
        HandleLock<TestResource> lock(a);
        EXPECT_EQ(ra->mLockCount, 1);
        HandleLock<TestResource> copy(lock);
        EXPECT_EQ(ra->mLockCount, 2);
        copy = b;
        EXPECT_EQ(ra->mLockCount, 1);
        EXPECT_EQ(rb->mLockCount, 1);
        const auto &copyItself = copy; // through a reference: the compiler sees no self-assignment to warn of
        copy = copyItself; // onto itself
        EXPECT_EQ(rb->mLockCount, 1);
        lock.Clear();
        EXPECT_EQ(ra->mLockCount, 0);
    }
    EXPECT_EQ(rb->mLockCount, 0);
}

TEST_F(HandleTest, TheStoredFormIsTheResourceName) {
    metastream_test::MemoryFileSystem &fs = mFs;
    Handle<TestResource> handle = Cache().RetrieveObject("Stored.tres", nullptr);
    std::string body = metastream_test::PlainBody(fs, handle);
    // A four-byte little-endian length, 11, then the 11 characters in lower case: 15 bytes. The
    // size is passed explicitly because the literal contains zero bytes, which would otherwise end
    // the string early.
    EXPECT_EQ(body, std::string("\x0b\0\0\0stored.tres", 15));

    // A record the cache does not manage is written as the empty name.
    TestResource object;
    HandleObjectInfo *loose = HandleObjectInfo::Create("loose.tres", GetMetaClassDescription<TestResource>(), &object);
    Handle<TestResource> looseHandle{HandleBase(loose)};
    EXPECT_EQ(metastream_test::PlainBody(fs, looseHandle), std::string("\0\0\0\0", 4));
    loose->mpObject = nullptr;

    // Reading a name sets the handle; reading the empty name leaves it as it was.
    Handle<TestResource> read;
    EXPECT_EQ(metastream_test::ReadPlainBody(fs, std::string("\x06\0\0\0r.tres", 10), read), eMetaOpSucceed);
    EXPECT_EQ(read.GetObjectName(), "r.tres");
    EXPECT_EQ(metastream_test::ReadPlainBody(fs, std::string("\0\0\0\0", 4), read), eMetaOpSucceed);
    EXPECT_EQ(read.GetObjectName(), "r.tres");
    // A name the type does not match gives the placeholder.
    Handle<int> wrongType;
    // The read still succeeds, so a caller learns of the mismatch from the handle and not from the
    // result.
    EXPECT_EQ(metastream_test::ReadPlainBody(fs, std::string("\x06\0\0\0r.tres", 10), wrongType), eMetaOpSucceed);
    EXPECT_EQ(wrongType.GetHandleObjectInfo(), Cache().GetPlaceholder());
    // A length beyond the stream fails without touching the handle.
    bool failed = false;
    // The length claims 65535 characters where 6 remain. Both the result and the stream's failure
    // flag report it.
    EXPECT_EQ(metastream_test::ReadPlainBody(fs, std::string("\xff\xff\0\0r.tres", 10), read, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(read.GetObjectName(), "r.tres");
}

TEST_F(HandleTest, ReadingAHandleLockLocksTheRecordItReads) {
    HandleLock<TestResource> lock;
    EXPECT_EQ(metastream_test::ReadPlainBody(mFs, std::string("\x06\0\0\0k.tres", 10), lock), eMetaOpSucceed);
    ASSERT_FALSE(lock.IsNull());
    EXPECT_EQ(lock.GetHandleObjectInfo()->mLockCount, 1);
    // Kept so that the first record can still be examined after the second read replaces it: its
    // lock must be released (1 to 0) as the new record gains one.
    HandleObjectInfo *first = lock.GetHandleObjectInfo();
    EXPECT_EQ(metastream_test::ReadPlainBody(mFs, std::string("\x06\0\0\0m.tres", 10), lock), eMetaOpSucceed);
    EXPECT_EQ(first->mLockCount, 0);
    EXPECT_EQ(lock.GetHandleObjectInfo()->mLockCount, 1);
}

TEST_F(HandleTest, HandleDescriptionsCarryTheHandleFlagAndTheirBase) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<TestResource>>();
    EXPECT_EQ(desc->GetTypeName(), "Handle<TestResource>");
    // Both bits must be set; the mask lets the description carry other flags too.
    EXPECT_EQ(desc->mFlags & 0x20004u, 0x20004u);
    ASSERT_NE(desc->mpFirstMember, nullptr);
    EXPECT_STREQ(desc->mpFirstMember->mpName, "Baseclass_HandleBase");
    EXPECT_EQ(desc->mpFirstMember->mFlags & eMetaMemberBaseClass, eMetaMemberBaseClass);
    EXPECT_EQ(desc->mpFirstMember->GetMemberType(), GetMetaClassDescription<HandleBase>());
    EXPECT_EQ(GetMetaClassDescription<HandleLock<TestResource>>()->GetTypeName(), "HandleLock<TestResource>");

    // The object functions make null handles and counted copies.
    HandleBase source = Cache().RetrieveObject("of.tres", nullptr);
    const int32_t count = source.GetHandleObjectInfo()->mHandleCount;
    alignas(HandleBase) unsigned char storage[sizeof(Handle<TestResource>)];
    // The copy is built in raw storage, where no destructor runs by itself. Each construction
    // therefore needs its own Destroy before the storage is reused or leaves scope, or the record
    // would keep an extra count.
    desc->CopyConstruct(storage, &source);
    EXPECT_EQ(source.GetHandleObjectInfo()->mHandleCount, count + 1);
    desc->Destroy(storage);
    EXPECT_EQ(source.GetHandleObjectInfo()->mHandleCount, count);
    desc->Construct(storage);
    EXPECT_TRUE(reinterpret_cast<HandleBase *>(storage)->IsNull());
    desc->Destroy(storage);
}

TEST_F(HandleTest, ConversionsBetweenHandleTypesAndFromText) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<TestResource>>();
    Handle<TestResource> target;
    String name("conv.tres");
    // The source travels with its own description, which is how the operation can tell text from
    // another handle type.
    MetaOpConvertFromData fromText{&name, GetMetaClassDescription<String>()};
    EXPECT_EQ(PerformMetaOperation(&target, desc, nullptr, eMetaOpConvertFrom, &fromText), eMetaOpSucceed);
    EXPECT_EQ(target.GetObjectName(), "conv.tres");

    HandleLock<TestResource> lock;
    MetaOpConvertFromData fromHandle{&target, desc};
    EXPECT_EQ(PerformMetaOperation(&lock, GetMetaClassDescription<HandleLock<TestResource>>(), nullptr,
                                   eMetaOpConvertFrom, &fromHandle),
              eMetaOpSucceed);
    EXPECT_EQ(lock.GetHandleObjectInfo(), target.GetHandleObjectInfo());
    // The lock handle shares the record with target, and the single lock is its own, since target
    // is a plain handle.
    EXPECT_EQ(lock.GetHandleObjectInfo()->mLockCount, 1);

    // The untyped handle takes any handle's record as it is.
    HandleBase base;
    EXPECT_EQ(PerformMetaOperation(&base, GetMetaClassDescription<HandleBase>(), nullptr, eMetaOpConvertFrom, &fromHandle),
              eMetaOpSucceed);
    EXPECT_EQ(base.GetHandleObjectInfo(), target.GetHandleObjectInfo());
}

TEST_F(HandleTest, ObjectStateFoldsTheNameAndEquivalenceComparesHandles) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<TestResource>>();
    Handle<TestResource> handle = Cache().RetrieveObject("state.tres", nullptr);
    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&handle, desc, nullptr, eMetaOpObjectState, &state), eMetaOpSucceed);
    // The state of a handle is the CRC of its 10-character lower-case name, started from 0. A null
    // handle has no name to add and leaves 0.
    EXPECT_EQ(state.mCrc, CRC32(0, "state.tres", 10));
    MetaOpObjectStateData none;
    Handle<TestResource> null;
    PerformMetaOperation(&null, desc, nullptr, eMetaOpObjectState, &none);
    EXPECT_EQ(none.mCrc, 0u);

    Handle<TestResource> same = Cache().RetrieveObject("STATE.tres", nullptr);
    // Starts as false, so the true result has to come from the operation. The upper-case spelling
    // resolves to the same resource.
    MetaOpEquivalenceData eq{false, &same};
    PerformMetaOperation(&handle, desc, nullptr, eMetaOpEquivalence, &eq);
    EXPECT_TRUE(eq.mbEqual);
}

TEST_F(HandleTest, LoadingDependantResourcesLoadsAndLocksOnlyWhileItRuns) {
    ASSERT_TRUE(WriteResource("dep.tres", 4, "dep"));
    Handle<TestResource> handle = Cache().RetrieveObject("dep.tres", nullptr);
    MetaClassDescription *desc = GetMetaClassDescription<Handle<TestResource>>();
    // Any result but failure is accepted; the checks below establish that the load took place.
    EXPECT_NE(PerformMetaOperation(&handle, desc, nullptr, eMetaOpLoadDependantResources, nullptr), eMetaOpFail);
    EXPECT_TRUE(handle.GetHandleObjectInfo()->IsLoaded());
    EXPECT_EQ(handle.GetHandleObjectInfo()->mLockCount, 0);
    // One lock and one unlock on the object, with the record's lock count back at 0, show that the
    // lock was held and then released within the operation.
    EXPECT_EQ(handle.GetObject()->mLocks, 1);
    EXPECT_EQ(handle.GetObject()->mUnlocks, 1);
    Handle<TestResource> missing = Cache().RetrieveObject("nodep.tres", nullptr);
    // Nothing was written under this name, so the handle is not null but its load fails; a null
    // handle fails in the same way.
    EXPECT_EQ(PerformMetaOperation(&missing, desc, nullptr, eMetaOpLoadDependantResources, nullptr), eMetaOpFail);
    Handle<TestResource> null;
    EXPECT_EQ(PerformMetaOperation(&null, desc, nullptr, eMetaOpLoadDependantResources, nullptr), eMetaOpFail);
}

TEST(HandleWithoutCache, SetByNameGivesTheNullHandle) {
    // This test uses no fixture, so no cache should exist; if one did, the name could resolve and
    // the check below would prove nothing.
    ASSERT_EQ(ObjCacheMgr::GetInstance(), nullptr);
    Handle<TestResource> handle("anything.tres");
    EXPECT_TRUE(handle.IsNull());
}

} // namespace
