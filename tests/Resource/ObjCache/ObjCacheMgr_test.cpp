// The object cache: finding and filing by name, flushing, renaming, iteration and the sweeps
// that unload everything that may go.
#include <gtest/gtest.h>

#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

// These tests drive the cache through the fixture's Cache() and judge the outcome by record
// pointer, flags and filed count. Two requests reached the same resource when their handles return
// the same record, and the shared placeholder record is the answer for a name that is refused or
// not found. Which handles a test keeps matters, since a record held only by the cache may be
// flushed by a sweep while one with a handle stays filed. Filed counts are compared with a value
// read earlier in the same test. A test that deletes the cache puts a new one in mpCache before it
// ends.
class CacheTest : public ResourceFixture {};

TEST_F(CacheTest, AnyCapitalisationGivesTheSameRecordNamedInSmallLetters) {
    HandleBase a = Cache().RetrieveObject("Module_Camera.TRES", nullptr);
    HandleBase b = Cache().RetrieveObject("module_camera.tres", nullptr);
    // The type given here is the one the extension already stands for, so it must not lead to a
    // second record.
    HandleBase c = Cache().RetrieveObject("MODULE_CAMERA.TRES", GetMetaClassDescription<TestResource>());
    EXPECT_EQ(a.GetHandleObjectInfo(), b.GetHandleObjectInfo());
    EXPECT_EQ(a.GetHandleObjectInfo(), c.GetHandleObjectInfo());
    EXPECT_EQ(a.GetObjectName(), "module_camera.tres");
    EXPECT_TRUE(Cache().FindCachedObject("MODULE_camera.tres"));
    // The record was made from "Module_Camera.TRES", so this holds only if the bucket comes from
    // the lower-cased name and not from the spelling that was asked for.
    EXPECT_EQ(a.GetHandleObjectInfo()->GetBucket(), HandleObjectInfo::ComputeBucket("module_camera.tres"));
    // Bytes from 0x80 up are not case-folded.
    HandleBase high = Cache().RetrieveObject("\xC4X.tres", nullptr);
    // The X becomes x while the 0xC4 byte in front of it is unchanged. Neither X nor x is a hex
    // digit, so the escape ends after C4 in both literals.
    EXPECT_EQ(high.GetObjectName(), "\xC4x.tres");
}

TEST_F(CacheTest, UnknownExtensionsAndEmptyNamesGiveThePlaceholderAndFileNothing) {
    const int32_t filed = Cache().GetFiledCount();
    EXPECT_EQ(Cache().RetrieveObject("a.noext", nullptr).GetHandleObjectInfo(), Cache().GetPlaceholder());
    EXPECT_EQ(Cache().RetrieveObject("noextension", nullptr).GetHandleObjectInfo(), Cache().GetPlaceholder());
    // An empty name is refused even with a type, unlike "a.noext" below, which a type is enough to
    // file.
    EXPECT_EQ(Cache().RetrieveObject("", GetMetaClassDescription<TestResource>()).GetHandleObjectInfo(),
              Cache().GetPlaceholder());
    EXPECT_EQ(Cache().GetFiledCount(), filed);
    EXPECT_FALSE(Cache().FindCachedObject("a.noext"));
    // A name with an unknown extension is filed when a type is given.
    HandleBase typed = Cache().RetrieveObject("a.noext", GetMetaClassDescription<TestResource>());
    EXPECT_NE(typed.GetHandleObjectInfo(), Cache().GetPlaceholder());
    // Exactly one more than at the start: the three refused requests added nothing, and the typed
    // request added its own record.
    EXPECT_EQ(Cache().GetFiledCount(), filed + 1);
}

TEST_F(CacheTest, AFiledNameAskedForWithAnotherTypeGivesThePlaceholder) {
    HandleBase filed = Cache().RetrieveObject("typed.tres", nullptr);
    // Taken before the mismatched request, to show that a refusal leaves the filed record's flags
    // as they were.
    const uint32_t flags = filed.GetHandleObjectInfo()->mFlags;
    // int serves as a type that differs from the one the .tres extension gave the filed record.
    HandleBase other = Cache().RetrieveObject("typed.tres", GetMetaClassDescription<int>());
    EXPECT_EQ(other.GetHandleObjectInfo(), Cache().GetPlaceholder());
    EXPECT_EQ(filed.GetHandleObjectInfo()->mFlags, flags);
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("TYPED.tres").GetHandleObjectInfo(), filed.GetHandleObjectInfo());
    // A miss gives a handle to the placeholder, so callers compare with GetPlaceholder() and do
    // not test for a null record.
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("untyped.tres").GetHandleObjectInfo(), Cache().GetPlaceholder());
}

TEST_F(CacheTest, FilingCountsTheRecordAndMarksItsState) {
    HandleBase empty = Cache().RetrieveObject("e.tres", nullptr);
    HandleObjectInfo *record = empty.GetHandleObjectInfo();
    EXPECT_EQ(record->mHandleCount, 2); // the cache and this handle
    // The mask keeps the low 24 bits, so whatever is set in the top byte does not affect the
    // comparison.
    EXPECT_EQ(record->mFlags & 0xFFFFFF, HandleObjectInfo::eCached | HandleObjectInfo::eNeedsLoad);
    auto *object = new TestResource();
    HandleBase full = Cache().AddCachedObject("Full.TRES", object, GetMetaClassDescription<TestResource>());
    EXPECT_EQ(full.GetObjectName(), "full.tres");
    // An object was supplied, so the record starts as loaded and has no load pending, where the
    // empty record above has eNeedsLoad instead.
    EXPECT_EQ(full.GetHandleObjectInfo()->mFlags & 0xFFFFFF, HandleObjectInfo::eCached | HandleObjectInfo::eLoaded);
    // Filing also sets the link back from the object to its record.
    EXPECT_EQ(object->mpRecord, full.GetHandleObjectInfo());
    EXPECT_TRUE(full.IsReady());
    // The placeholder is never filed.
    const int32_t filed = Cache().GetFiledCount();
    // Filing the placeholder must do nothing: it stands for "not found", so it may not turn up as
    // a filed record itself.
    Cache().FileRecord(Cache().GetPlaceholder());
    EXPECT_EQ(Cache().GetFiledCount(), filed);
    EXPECT_FALSE(Cache().GetPlaceholder()->IsCached());
}

TEST_F(CacheTest, FlushingUnloadsUnfilesAndUncounts) {
    ASSERT_TRUE(WriteResource("f.tres", 1, "f"));
    HandleBase handle = Cache().RetrieveObject("f.tres", nullptr);
    // RetrieveObject only files a record that still needs its load; GetObject is what reads the
    // file written above.
    ASSERT_NE(handle.GetObject(), nullptr);
    // Kept as a bare pointer because FlushHandle clears the handle. It holds no count, so the
    // record may be gone after the flush.
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    const int32_t filed = Cache().GetFiledCount();
    const int live = TestResource::Live();
    mConsole.Clear();
    EXPECT_TRUE(Cache().FlushHandle(handle));
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(CountLines("ObjCacheMgr::FlushCachedObject: Flushing \"f.tres\"", "", 2), 1);
    EXPECT_EQ(TestResource::Live(), live - 1);
    EXPECT_EQ(Cache().GetFiledCount(), filed - 1);
    EXPECT_FALSE(Cache().FindCachedObject("f.tres"));
    // The list is asked about the pointer value first, and && reads the record only if it is still
    // listed, so a freed record is never dereferenced.
    EXPECT_FALSE(HandleObjectInfo::GetRecordList().Contains(record) && record->IsCached());
    // Asking again makes a new record that loads again.
    HandleBase again = Cache().RetrieveObject("f.tres", nullptr);
    EXPECT_NE(again.GetObject(), nullptr);
}

TEST_F(CacheTest, RenamingRefilesUnderTheNewName) {
    HandleBase handle = Cache().RetrieveObject("old.tres", nullptr);
    Cache().RenameCachedObject("OLD.tres", "New.TRES");
    EXPECT_FALSE(Cache().FindCachedObject("old.tres"));
    // The record itself moves to the new name, so handles taken before the rename stay valid and
    // see the new name.
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("new.tres").GetHandleObjectInfo(), handle.GetHandleObjectInfo());
    EXPECT_EQ(handle.GetObjectName(), "new.tres");
    // Lookups go by bucket, so a record left in the bucket of its old name would not be found
    // under the new one.
    EXPECT_EQ(handle.GetHandleObjectInfo()->GetBucket(), HandleObjectInfo::ComputeBucket("new.tres"));
    EXPECT_TRUE(handle.GetHandleObjectInfo()->IsCached());
    Cache().RenameCachedObject("absent.tres", "whatever.tres"); // nothing happens
    EXPECT_FALSE(Cache().FindCachedObject("whatever.tres"));
}

TEST_F(CacheTest, FindByObjectAndCollectingNames) {
    auto *object = new TestResource();
    HandleBase full = Cache().AddCachedObject("obj.tres", object, GetMetaClassDescription<TestResource>());
    HandleBase other = Cache().RetrieveObject("other.tres", nullptr);
    EXPECT_EQ(Cache().FindByObject(object).GetHandleObjectInfo(), full.GetHandleObjectInfo());
    TestResource stranger;
    EXPECT_EQ(Cache().FindByObject(&stranger).GetHandleObjectInfo(), Cache().GetPlaceholder());

    Set<String> names;
    Set<String> exclude;
    exclude.Insert("other.tres");
    // The second argument names what to leave out; the null passed further down leaves out
    // nothing.
    Cache().CollectResourceNames(names, &exclude);
    EXPECT_TRUE(names.Contains("obj.tres"));
    EXPECT_FALSE(names.Contains("other.tres"));
    // The set is not emptied between the calls: names are added to what it already holds.
    Cache().CollectResourceNames(names, nullptr);
    EXPECT_TRUE(names.Contains("other.tres"));
}

TEST_F(CacheTest, IterationVisitsBucketsInOrderAndSurvivesAFlush) {
    std::vector<HandleBase> held;
    for (const char *name : {"i1.tres", "i2.tres", "i3.tres", "i4.tres", "i5.tres", "i6.tres"})
        held.push_back(Cache().RetrieveObject(name, nullptr));
    std::vector<std::string> seen;
    // The position is kept inside the cache and not in the handle, so GetNextObject continues from
    // the last GetFirstObject. The placeholder marks the end.
    for (HandleBase h = Cache().GetFirstObject(); h.GetHandleObjectInfo() != Cache().GetPlaceholder();
         h = Cache().GetNextObject())
        seen.emplace_back(h.GetObjectName().c_str());
    ASSERT_EQ(seen.size(), held.size());
    for (size_t i = 1; i < seen.size(); ++i) {
        // Records come by ascending bucket and, within one bucket, by name, so the order does not
        // depend on the order of filing.
        uint32_t b0 = HandleObjectInfo::ComputeBucket(seen[i - 1].c_str()), b1 = HandleObjectInfo::ComputeBucket(seen[i].c_str());
        EXPECT_TRUE(b0 < b1 || (b0 == b1 && seen[i - 1] < seen[i])) << seen[i - 1] << " " << seen[i];
    }
    // Flushing the record under the cursor moves the cursor on to the next one.
    HandleBase first = Cache().GetFirstObject();
    // The cursor now stands on seen[1], the record that is flushed next.
    HandleBase second = Cache().GetNextObject();
    Cache().FlushCachedObject(second.GetHandleObjectInfo());
    HandleBase third = Cache().GetNextObject();
    // The flush already moved the cursor from seen[1] to seen[2], so this call must return seen[2]
    // and not step past it to seen[3].
    EXPECT_EQ(third.GetObjectName(), seen[2].c_str());
    // The adjustment made by the flush counts for one call only; the next call has to advance, or
    // the loop would visit seen[2] twice.
    EXPECT_NE(Cache().GetNextObject().GetObjectName(), seen[2].c_str());
}

TEST_F(CacheTest, IterationPassesOverABucketWhoseFirstRecordFailed) {
    HandleBase only = Cache().RetrieveObject("lonely.tres", nullptr);
    // The flag is set by hand, so the test depends on no failing load. This is the only record the
    // test files, so passing over its bucket leaves nothing to visit.
    only.GetHandleObjectInfo()->mFlags |= HandleObjectInfo::eFailed;
    EXPECT_EQ(Cache().GetFirstObject().GetHandleObjectInfo(), Cache().GetPlaceholder());
    EXPECT_EQ(Cache().GetNextObject().GetHandleObjectInfo(), Cache().GetPlaceholder());
}

TEST_F(CacheTest, UnloadAllUnloadableFlushesWhatOnlyTheCacheHoldsAndUnloadsTheRest) {
    for (const char *name : {"a.tres", "b.tres", "c.tres"})
        ASSERT_TRUE(WriteResource(name, 1, name));
    HandleBase held = Cache().RetrieveObject("a.tres", nullptr);
    ASSERT_NE(held.GetObject(), nullptr);
    ASSERT_NE(Cache().RetrieveObject("b.tres", nullptr).GetObject(), nullptr); // only the cache holds it
    HandleBase locked = Cache().RetrieveObject("c.tres", nullptr);
    ASSERT_NE(locked.GetObject(), nullptr);
    // A lock keeps the object loaded through both sweeps below.
    locked.GetHandleObjectInfo()->ModifyLockCount(1);
    mConsole.Clear();
    // The two are a.tres, unloaded but still filed because a handle holds it, and b.tres, flushed
    // altogether. The locked c.tres is not counted.
    EXPECT_EQ(Cache().UnloadAllUnloadable(), 2);
    EXPECT_EQ(CountLines("ObjCacheMgr::UnloadAllUnloadable : Unloaded 2 objects", "", 2), 1);
    EXPECT_FALSE(held.GetHandleObjectInfo()->IsLoaded());
    EXPECT_TRUE(Cache().FindCachedObject("a.tres"));
    EXPECT_FALSE(Cache().FindCachedObject("b.tres"));
    EXPECT_TRUE(locked.GetHandleObjectInfo()->IsLoaded());
    // Nothing is left to unload: a.tres is already unloaded, b.tres is gone and c.tres is still
    // locked.
    EXPECT_EQ(Cache().UnloadAllOfType(GetMetaClassDescription<TestResource>()), 0);
    EXPECT_EQ(CountLines("ObjCacheMgr::UnloadAllOfType : Unloaded 0 objects"), 1);
    locked.GetHandleObjectInfo()->ModifyLockCount(-1);
}

TEST_F(CacheTest, FlushAllEmptiesTheCacheOfEverythingItMayLetGo) {
    for (const char *name : {"p.tres", "q.tres"})
        ASSERT_TRUE(WriteResource(name, 1, name));
    ASSERT_NE(Cache().RetrieveObject("p.tres", nullptr).GetObject(), nullptr);
    HandleBase held = Cache().RetrieveObject("q.tres", nullptr);
    ASSERT_NE(held.GetObject(), nullptr);
    // The temporary handle dies at the end of this statement, leaving a record that only the cache
    // holds and that never had an object.
    Cache().RetrieveObject("never_loaded.tres", nullptr);
    HandleBase protectedHandle = Cache().RetrieveObject("kept.tres", nullptr);
    protectedHandle.GetHandleObjectInfo()->SetNonPurgeable(true);
    Cache().FlushAll();
    EXPECT_FALSE(Cache().FindCachedObject("p.tres"));
    EXPECT_FALSE(Cache().FindCachedObject("never_loaded.tres"));
    EXPECT_TRUE(Cache().FindCachedObject("q.tres")); // a handle still holds it
    // Being held protects the record, not its object: q.tres stays filed but loses what it had
    // loaded.
    EXPECT_FALSE(held.GetHandleObjectInfo()->IsLoaded());
    EXPECT_TRUE(Cache().FindCachedObject("kept.tres"));
    Cache().ReleaseAllNonPurgeable();
    EXPECT_FALSE(protectedHandle.GetHandleObjectInfo()->IsNonPurgeable());
}

TEST_F(CacheTest, FlushAllEndsWhenARecordRefusesToUnload) {
    // An object set on a record that still needs its load cannot be unloaded.
    HandleBase handle = Cache().RetrieveObject("stuck.tres", nullptr);
    auto *object = new TestResource();
    // SetObject leaves the pending load flag in place, and that combination is what makes the
    // unload refuse.
    handle.GetHandleObjectInfo()->SetObject(object);
    EXPECT_EQ(Cache().UnloadAllUnloadable(), 0);
    // Reaching the next line is part of the test: FlushAll must stop when a pass makes no
    // progress, instead of retrying the record for ever.
    Cache().FlushAll();
    EXPECT_EQ(handle.GetHandleObjectInfo()->mpObject, object);
    // The pointer is cleared before the delete so that the record, which outlives this line, does
    // not keep the address of a freed object.
    handle.GetHandleObjectInfo()->mpObject = nullptr;
    delete object;
}

TEST_F(CacheTest, DestroyingTheCacheLeavesHeldHandlesUsable) {
    ASSERT_TRUE(WriteResource("late.tres", 1, "late"));
    Handle<TestResource> held = Cache().RetrieveObject("late.tres", nullptr);
    ASSERT_NE(held.GetObject(), nullptr);
    const int32_t renderFrame = mApp.GetRenderFrameIndex();
    delete mpCache;
    mpCache = nullptr;
    // Destroying the cache moves the render frame index on by exactly one.
    EXPECT_EQ(mApp.GetRenderFrameIndex(), renderFrame + 1);
    EXPECT_EQ(ObjCacheMgr::GetInstance(), nullptr);
    EXPECT_EQ(held.GetObject(), nullptr); // unloaded by the final flush, no cache to load it again
    // The last handle to the old cache's record is dropped before a new cache is made.
    held.Clear();
    mpCache = new ObjCacheMgr();
}

// A name as a file stored it: in lower case it is the filed record; in any other spelling it is
// one record per exact spelling that loads nothing, is filed nowhere and goes when unheld.
TEST_F(CacheTest, StoredNamesKeepTheirSpelling) {
    // The file exists, so when "Kept.tres" loads nothing below, the spelling is the reason and not
    // a missing file.
    ASSERT_TRUE(WriteResource("kept.tres", 1, "kept"));
    const int32_t filed = Cache().GetFiledCount();
    HandleBase lower = Cache().RetrieveStoredName("kept.tres", nullptr);
    EXPECT_EQ(lower.GetHandleObjectInfo(), Cache().RetrieveObject("KEPT.tres", nullptr).GetHandleObjectInfo());
    // Two requests, by stored name and by ordinary lookup, filed one record between them.
    EXPECT_EQ(Cache().GetFiledCount(), filed + 1);

    Handle<TestResource> upper = Cache().RetrieveStoredName("Kept.tres", nullptr);
    HandleObjectInfo *record = upper.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record, Cache().GetPlaceholder());
    EXPECT_NE(record, lower.GetHandleObjectInfo());
    EXPECT_EQ(upper.GetObjectName(), "Kept.tres");
    EXPECT_EQ(record->GetType(), GetMetaClassDescription<TestResource>());
    // The record is marked failed from the start and lacks both eCached and eNeedsLoad, so it is
    // neither filed nor waiting for a load.
    EXPECT_EQ(record->mFlags & 0xFFFFFF, HandleObjectInfo::eStoredName | HandleObjectInfo::eFailed);
    EXPECT_EQ(Cache().GetFiledCount(), filed + 1) << "filed nowhere";
    EXPECT_EQ(Cache().FindCachedObjectOrEmpty("Kept.tres").GetHandleObjectInfo(), lower.GetHandleObjectInfo())
        << "lookups find the filed record";
    // The same bytes give the same record; other bytes another; another type the placeholder.
    EXPECT_EQ(Cache().RetrieveStoredName("Kept.tres", GetMetaClassDescription<TestResource>()).GetHandleObjectInfo(), record);
    EXPECT_NE(Cache().RetrieveStoredName("KEPT.tres", nullptr).GetHandleObjectInfo(), record);
    EXPECT_EQ(Cache().RetrieveStoredName("Kept.tres", GetMetaClassDescription<int>()).GetHandleObjectInfo(),
              Cache().GetPlaceholder());
    EXPECT_EQ(Cache().RetrieveStoredName("Odd.noext", nullptr).GetHandleObjectInfo(), Cache().GetPlaceholder());
    // It loads nothing, not even the file its name finds.
    EXPECT_EQ(upper.GetObject(), nullptr);
    // Calling Load directly is refused as well, not just the load that GetObject would start.
    EXPECT_FALSE(record->Load());
    EXPECT_FALSE(upper.IsReady());
    EXPECT_NE(lower.GetObject(), nullptr);
    // Ordered and compared by its name.
    EXPECT_TRUE(upper < lower);
    // The names differ in their first byte alone, K (0x4B) against k (0x6B), which puts the stored
    // spelling first and keeps the two handles unequal.
    EXPECT_FALSE(upper == lower);

    // Unheld, it goes, and the spelling makes a new record next time.
    upper.Clear();
    Cache().RetrieveStoredName("KEPT.tres", nullptr); // a temporary, unheld at once
    HandleObjectInfo::FreeUnusedRecords();
    HandleBase again = Cache().RetrieveStoredName("Kept.tres", nullptr);
    EXPECT_EQ(again.GetObjectName(), "Kept.tres");
    // Only this handle counts. A filed record would show 2, because the cache holds one count
    // itself.
    EXPECT_EQ(again.GetHandleObjectInfo()->mHandleCount, 1);
}

// A caller that keeps a record it found may skip the next lookup only while the filing number
// stands: it must move whenever a filed record leaves its bucket or the cache itself changes,
// and stand still through lookups, loads, unloads and new records.
TEST_F(CacheTest, TheFilingGenerationMovesWhenAFiledRecordMayHaveLeft) {
    ASSERT_TRUE(WriteResource("kept.tres", 1, "kept"));
    ASSERT_TRUE(WriteResource("gone.tres", 2, "gone"));
    HandleBase kept = Cache().RetrieveObject("kept.tres", nullptr);
    HandleBase gone = Cache().RetrieveObject("gone.tres", nullptr);
    HandleBase moved = Cache().RetrieveObject("moved.tres", nullptr);
    uint64_t generation = HandleObjectInfo::GetFilingGeneration();
    // Each call compares with the number seen by the previous call and then remembers the new one,
    // so it reports only on the steps in between. The step text goes into the failure message.
    const auto moves = [&generation](const char *step) {
        const uint64_t now = HandleObjectInfo::GetFilingGeneration();
        const bool moved = now != generation;
        generation = now;
        return ::testing::AssertionResult(moved) << step;
    };
    // Nothing leaves.
    ASSERT_NE(kept.GetObject(), nullptr);
    Cache().RetrieveObject("KEPT.tres", nullptr);
    Cache().RetrieveObject("fresh.tres", nullptr);
    EXPECT_TRUE(Cache().FindCachedObject("gone.tres"));
    // Unloading drops the object but leaves the record in its bucket, so a caller's kept pointer
    // is still the right answer.
    EXPECT_TRUE(kept.GetHandleObjectInfo()->Unload());
    Cache().RenameCachedObject("absent.tres", "whatever.tres");
    EXPECT_FALSE(moves("lookups, loads, an unload and a rename of nothing"));
    // A record leaves its bucket.
    EXPECT_TRUE(Cache().FlushHandle(gone));
    EXPECT_TRUE(moves("a flush"));
    Cache().RenameCachedObject("moved.tres", "elsewhere.tres");
    EXPECT_TRUE(moves("a rename"));
    // At least fresh.tres leaves here, since no handle was kept for it.
    Cache().FlushAll();
    EXPECT_TRUE(moves("flushing everything"));
    Cache().FlushAll();
    // The number follows records that leave, not calls to FlushAll, so a second flush with nothing
    // to remove must not change it.
    EXPECT_FALSE(moves("flushing an empty cache"));
    // The cache itself goes and comes.
    delete mpCache;
    mpCache = nullptr;
    // The number is read without a cache, so a caller can still tell that the record it kept came
    // from a cache that is gone.
    EXPECT_TRUE(moves("destroying the cache"));
    mpCache = new ObjCacheMgr();
    // Making a cache counts as a change too, so a record remembered from before is looked up
    // afresh.
    EXPECT_TRUE(moves("making a cache"));
}

} // namespace
