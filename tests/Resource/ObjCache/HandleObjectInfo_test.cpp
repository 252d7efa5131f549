// Resource records: sizes, buckets, counts and locks, the load path with its messages and its
// failures, unload, save, and the sweeps over the global record list.
#include <gtest/gtest.h>

#include "Core/CRC.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

// Inherits mConsole, mApp and mRender, which the tests below use directly. The size, bucket and
// order tests need no fixture and are plain TESTs under other suite names, because GoogleTest does
// not let TEST and TEST_F share one suite name.
class RecordTest : public ResourceFixture {};

// The result is 16 bits wide, so the conversion has to clamp as well as round. A partial kilobyte
// counts as a whole one, so an object of a single byte is not reported as having no size.
TEST(HandleObjectInfoSizes, KilobytesRoundUpAndSaturate) {
    struct Case {
        uint32_t bytes;
        uint16_t kb;
    };
    // 1025 bytes round up to 2, and 100 MB would be 102400 KB, so it clamps to 65535. The product
    // 65535 * 1024 is the last size that fits exactly; one byte more would round to 65536 and wrap
    // to 0 in 16 bits. The largest input guards the rounding itself: adding 1023 to 0xFFFFFFFF in
    // 32 bits wraps to 1022, which would divide down to 0.
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{1024, 1}, Case{1025, 2}, Case{100 * 1024 * 1024, 65535},
                          Case{65535u * 1024u, 65535}, Case{65535u * 1024u + 1, 65535}, Case{0xFFFFFFFFu, 65535}})
        EXPECT_EQ(HandleObjectInfo::ToKilobytes(c.bytes), c.kb) << c.bytes;
}

TEST(HandleObjectInfoBuckets, BucketIsTheTopByteOfTheNamesCrc) {
    for (const char *name : {"module_camera.prop", "a", "", "x.prop", "UPPER.PROP"}) {
        String text(name);
        // Shifting a 32-bit CRC right by 24 leaves a bucket from 0 to 255. Since upper case is
        // hashed as it stands, a lookup that ignores case has to settle the case of the name
        // before it asks for the bucket.
        EXPECT_EQ(HandleObjectInfo::ComputeBucket(text), CRC32(0, name, text.size()) >> 24) << name;
    }
    // The hash itself folds no case.
    EXPECT_EQ(HandleObjectInfo::ComputeBucket(String("abc")), 0x35u); // CRC-32("abc") = 0x352441C2
}

TEST_F(RecordTest, CreateFillsTheRecordAndAppendsItToTheList) {
    TestResource object;
    HandleObjectInfo *record = HandleObjectInfo::Create("Name.tres", GetMetaClassDescription<TestResource>(), &object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(HandleObjectInfo::GetRecordList().GetTail(), record);
    // Compares the whole flag word, not just its top byte: a new record carries its bucket in bits
    // 24 to 31 and none of the state flags in the lower 24 bits.
    EXPECT_EQ(record->mFlags, HandleObjectInfo::ComputeBucket("Name.tres") << 24);
    EXPECT_EQ(record->mLastUsedFrame, -1);
    // Create takes no reference on behalf of its caller, so the record starts out unheld.
    EXPECT_EQ(record->mHandleCount, 0);
    EXPECT_EQ(record->mLockCount, 0);
    EXPECT_EQ(record->mpObject, &object);
    record->SetName("other.tres");
    // Renaming must refresh the bucket bits along with the name; otherwise the record would still
    // carry the bucket of "Name.tres".
    EXPECT_EQ(record->GetBucket(), HandleObjectInfo::ComputeBucket("other.tres"));
    // Nobody holds it: the next sweep frees it.
    HandleBase hold(record);
    hold.Clear();
    // At least one, not exactly one: the sweep runs over the global record list, which may hold
    // other records without handles.
    EXPECT_GE(HandleObjectInfo::FreeUnusedRecords(), 1);
    EXPECT_FALSE(HandleObjectInfo::GetRecordList().Contains(record));
}

TEST_F(RecordTest, LockOperationsRunOnTheFirstLockAndTheLastUnlockOnly) {
    TestResource object;
    HandleBase handle = Cache().AddCachedObject("locked.tres", &object, GetMetaClassDescription<TestResource>());
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    EXPECT_EQ(object.mpRecord, record); // operation 0 when filed with an object
    // Going from 0 to 2 in one step runs the lock operation once. What counts is leaving zero, not
    // the number of locks taken.
    record->ModifyLockCount(2);
    EXPECT_EQ(object.mLocks, 1);
    // 2 to 1 runs nothing; the next step, 1 to 0, runs the unlock operation.
    record->ModifyLockCount(-1);
    record->ModifyLockCount(-1);
    EXPECT_EQ(object.mUnlocks, 1);
    // Without an object neither runs.
    record->mpObject = nullptr;
    record->ModifyLockCount(1);
    record->ModifyLockCount(-1);
    EXPECT_EQ(object.mLocks, 1);
    EXPECT_EQ(object.mUnlocks, 1);
    // A locked record that receives an object locks it.
    record->ModifyLockCount(1);
    TestResource second;
    // The lock count is already 1 here, so SetObject has to run the lock operation for the
    // newcomer itself; no later change of the count would leave zero and do it. It also tells the
    // object its record, as filing does.
    record->SetObject(&second);
    EXPECT_EQ(second.mLocks, 1);
    EXPECT_EQ(second.mpRecord, record);
    record->ModifyLockCount(-1);
    // The cache still files this record when `second` goes out of scope, so the pointer is dropped
    // first. Otherwise the record would keep the address of a dead local.
    record->mpObject = nullptr;
}

TEST_F(RecordTest, LoadingByNameLogsLoadedOnTheCacheChannel) {
    ASSERT_TRUE(WriteResource("x.tres", 42, "hello"));
    mConsole.Clear();
    // The name is given in upper case and without a type, yet it yields the record "x.tres" and,
    // once loaded, a TestResource.
    Handle<TestResource> handle = Cache().RetrieveObject("X.TRES", nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    ASSERT_NE(record, Cache().GetPlaceholder());
    EXPECT_EQ(record->mObjectName, "x.tres");
    // Retrieving creates the record but reads no file. The load happens on the first GetObject,
    // which is why IsReady is still false here.
    EXPECT_TRUE(record->HasFlags(HandleObjectInfo::eNeedsLoad));
    EXPECT_FALSE(handle.IsReady());
    // The load counter is shared by the whole program and is not reset per test, so the checks
    // compare differences.
    const uint64_t loads = HandleObjectInfo::GetLoadCount();
    TestResource *object = handle.GetObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(HandleObjectInfo::GetLoadCount() - loads, 1u) << "one load begun";
    EXPECT_EQ(object->mValue, 42);
    EXPECT_EQ(object->mText, "hello");
    EXPECT_EQ(object->mpRecord, record);
    EXPECT_TRUE(handle.IsReady());
    // The mask strips the bucket in the top byte. Comparing the remaining 24 bits for equality
    // also proves that eNeedsLoad was cleared by the load.
    EXPECT_EQ(record->mFlags & 0xFFFFFF, HandleObjectInfo::eCached | HandleObjectInfo::eLoaded | HandleObjectInfo::eExists);
    // The current frame is 100 in these tests. The ages in the unload and sweep tests below are
    // counted from it.
    EXPECT_EQ(record->mLastUsedFrame, 100);
    EXPECT_GT(record->mHeapSizeKB, 0);
    EXPECT_EQ(CountLines("Loaded: x.tres", "Cache", 2), 1);
    // Reaching it again loads nothing.
    EXPECT_EQ(handle.GetObject(), object);
    EXPECT_EQ(CountLines("Loaded: x.tres"), 1);
    EXPECT_EQ(HandleObjectInfo::GetLoadCount() - loads, 1u);
}

TEST_F(RecordTest, AMissingFileFailsOnceAndIsNeverRetried) {
    mConsole.Clear();
    const uint64_t loads = HandleObjectInfo::GetLoadCount();
    Handle<TestResource> handle = Cache().RetrieveObject("missing.tres", nullptr);
    EXPECT_EQ(handle.GetObject(), nullptr);
    // The second access finds the failure recorded in the flags and returns null without starting
    // a load, so the counter moves by 1 and the message appears once.
    EXPECT_EQ(handle.GetObject(), nullptr);
    EXPECT_EQ(HandleObjectInfo::GetLoadCount() - loads, 1u) << "a load that failed counts, once";
    EXPECT_TRUE(handle.IsFailed());
    EXPECT_FALSE(handle.IsReady());
    EXPECT_EQ(CountLines("Failed to load: missing.tres", "Cache", 1), 1);
    // Calling Load directly does not get round the recorded failure either: it returns false and
    // logs nothing more.
    EXPECT_FALSE(handle.GetHandleObjectInfo()->Load());
    EXPECT_EQ(CountLines("Failed to load: missing.tres"), 1);
    // Only MarkNeedsLoad (or Reload) clears the failure: the file now exists.
    ASSERT_TRUE(WriteResource("missing.tres", 7, "late"));
    EXPECT_TRUE(handle.GetHandleObjectInfo()->Reload());
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle.GetObject()->mValue, 7);
}

TEST_F(RecordTest, AReadThatFailsPartWayIsFailedNotLoaded) {
    ASSERT_TRUE(WriteResource("whole.tres", 5, "a text long enough to be cut in the middle"));
    // The damaged files are cut from a valid one, so the first two begin as real streams and fail
    // only when the data runs out.
    std::string bytes = Dir().Get("whole.tres");
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Three points of failure: the last 12 bytes missing, only the first 6 bytes present, and 16
    // bytes that were never a stream.
    for (const Case &c : {Case{"cut.tres", bytes.substr(0, bytes.size() - 12)}, Case{"tiny.tres", bytes.substr(0, 6)},
                          Case{"notmeta.tres", std::string("garbage!garbage!")}}) {
        Dir().Put(c.name, c.bytes);
        mConsole.Clear();
        // Taken before the access, so an object created by the failing load and not destroyed
        // would show up as a difference of one.
        const int live = TestResource::Live();
        Handle<TestResource> handle = Cache().RetrieveObject(c.name, nullptr);
        EXPECT_EQ(handle.GetObject(), nullptr) << c.name;
        EXPECT_TRUE(handle.IsFailed()) << c.name;
        EXPECT_FALSE(handle.GetHandleObjectInfo()->IsLoaded()) << c.name;
        EXPECT_EQ(CountLines(std::string("Failed to load: ") + c.name, "Cache"), 1) << c.name;
        EXPECT_EQ(CountLines(std::string("Loaded: ") + c.name), 0) << c.name;
        EXPECT_EQ(TestResource::Live(), live) << c.name; // the half-read object is gone
    }
}

TEST_F(RecordTest, AnOverridePathReadsAnotherFileButKeepsTheName) {
    ASSERT_TRUE(WriteResource("other.tres", 9, "from elsewhere"));
    Handle<TestResource> handle = Cache().RetrieveObject("named.tres", nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // The path given to Load chooses only the bytes to read. The name passed to the object, the
    // record's name and the log line all stay "named.tres".
    EXPECT_TRUE(record->Load("other.tres"));
    // The object is already there, so this access starts no second load, and the "Loaded" line
    // below is counted once.
    TestResource *object = handle.GetObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->mValue, 9);
    EXPECT_EQ(object->mGivenName, "named.tres");
    EXPECT_EQ(record->mObjectName, "named.tres");
    EXPECT_EQ(CountLines("Loaded: named.tres"), 1);
}

// A type whose loader reaches its own record again while it loads.
struct ReentrantResource {
    static constexpr const char kMetaTypeName[] = "class ReentrantResource";
    // The load operation is a static function and cannot see the test's locals, so the record goes
    // in and the inner results come out through statics.
    static inline HandleObjectInfo *spRecord = nullptr;
    // Starts as true, so the test's check for false also proves that the loader ran.
    static inline bool sbInnerAnswer = true;
    static inline void *spInnerObject = nullptr;
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->SetExtension("reent");
        InstallMetaOperation<ReentrantResource, eMetaOpLoad>(pDesc, &Load);
    }
    static int Load(void *, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
        // Asks for the same record twice while its load is still running, once through Load and
        // once through a handle. Both must return at once; starting another load here would call
        // this function again without end.
        sbInnerAnswer = spRecord->Load();
        spInnerObject = HandleBase(spRecord).GetObject();
        auto *request = static_cast<MetaOpLoadData *>(pUserData);
        // The loader hands its result back through the request: the new object in mpObject and
        // success in mbResult.
        request->mpObject = pDesc->New();
        request->mbResult = true;
        return eMetaOpSucceed;
    }
};

TEST_F(RecordTest, AResourceReachedWhileItLoadsGetsNoObject) {
    HandleBase handle = Cache().RetrieveObject("self.reent", GetMetaClassDescription<ReentrantResource>());
    // Must be set before GetObject, because the loader dereferences it. Retrieving the record
    // above loads nothing, so there is still time.
    ReentrantResource::spRecord = handle.GetHandleObjectInfo();
    mConsole.Clear();
    EXPECT_NE(handle.GetObject(), nullptr);
    // The inner attempts are turned away without marking the record failed: the outer load still
    // delivers its object, and no failure is logged.
    EXPECT_FALSE(ReentrantResource::sbInnerAnswer);
    EXPECT_EQ(ReentrantResource::spInnerObject, nullptr);
    EXPECT_EQ(CountLines("Loaded: self.reent"), 1);
    EXPECT_EQ(CountLines("Failed to load: self.reent"), 0);
}

TEST_F(RecordTest, UnloadRefusesLockedFailedPurgeProtectedAndEmptyRecords) {
    ASSERT_TRUE(WriteResource("u.tres", 1, "u"));
    Handle<TestResource> handle = Cache().RetrieveObject("u.tres", nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    ASSERT_NE(handle.GetObject(), nullptr);
    mConsole.Clear();

    // Each obstacle is set up alone and removed again before the next, so every refusal has a
    // single cause. The refusals are silent, as the empty console confirms afterwards.
    record->ModifyLockCount(1);
    EXPECT_FALSE(record->Unload());
    record->ModifyLockCount(-1);
    record->SetNonPurgeable(true);
    EXPECT_FALSE(record->Unload());
    record->SetNonPurgeable(false);
    record->mFlags |= HandleObjectInfo::eFailed;
    EXPECT_FALSE(record->Unload());
    record->mFlags &= ~uint32_t(HandleObjectInfo::eFailed);
    EXPECT_TRUE(mConsole.Get().empty());

    // The message reports the current frame minus the last used one: 100 - 95 = 5 frames.
    record->mLastUsedFrame = 95;
    const int live = TestResource::Live();
    EXPECT_TRUE(record->Unload());
    EXPECT_EQ(TestResource::Live(), live - 1);
    EXPECT_EQ(CountLines("HandleObjectInfo::Unload : Unloading: u.tres (5 frames old.)", "", 2), 1);
    EXPECT_TRUE(record->HasFlags(HandleObjectInfo::eNeedsLoad));
    // eNeedsReload is set besides eNeedsLoad. IsUsable accepts it as a sign that the resource
    // exists, as the table in the next test shows.
    EXPECT_TRUE(record->HasFlags(HandleObjectInfo::eNeedsReload));
    EXPECT_FALSE(record->IsLoaded());
    // Unloading stamps the record with the current frame, replacing the 95 set above.
    EXPECT_EQ(record->mLastUsedFrame, 100);
    EXPECT_FALSE(record->Unload()); // nothing left to unload
    // The next access loads it again.
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle.GetObject()->mValue, 1);
}

TEST_F(RecordTest, AUsableRecordHoldsItsObjectIsKnownToExistOrNamesAFileThatIsThere) {
    ASSERT_TRUE(WriteResource("here.tres", 1, ""));
    struct Case {
        const char *mName;
        uint32_t mFlags; // set on a fresh record before the question
        bool mUsable;
    };
    // With no flags the answer depends on the file. eFailed overrules a file that is there, but
    // eExists overrules eFailed, as the last row shows. eLoaded and eNeedsReload each suffice
    // without a file.
    const Case cases[] = {
        {"here.tres", 0, true},
        {"here.tres", HandleObjectInfo::eFailed, false},
        {"gone.tres", 0, false},
        {"gone.tres", HandleObjectInfo::eLoaded, true},
        {"gone.tres", HandleObjectInfo::eNeedsReload, true},
        {"gone.tres", HandleObjectInfo::eExists, true},
        {"gone.tres", HandleObjectInfo::eExists | HandleObjectInfo::eFailed, true},
    };
    for (const Case &c : cases) {
        Handle<TestResource> handle = Cache().RetrieveObject(c.mName, nullptr);
        HandleObjectInfo *record = handle.GetHandleObjectInfo();
        ASSERT_NE(record, nullptr);
        const uint32_t kept = record->mFlags;
        // Clears the two flags that decide the answer, then adds those of the case. The bucket and
        // the other bits stay as the cache set them.
        record->mFlags = (kept & ~uint32_t(HandleObjectInfo::eFailed | HandleObjectInfo::eExists)) | c.mFlags;
        const int live = TestResource::Live();
        EXPECT_EQ(record->IsUsable(), c.mUsable) << c.mName << " flags " << c.mFlags;
        EXPECT_EQ(TestResource::Live(), live) << "the question loads nothing";
        EXPECT_EQ(record->mpObject, nullptr);
        // Several rows use the same name and may get the same record, so the flags of one row must
        // not leak into the next.
        record->mFlags = kept & ~uint32_t(HandleObjectInfo::eFailed | HandleObjectInfo::eExists);
    }
    // A record that holds its object is usable whatever its flags say.
    Handle<TestResource> held = Cache().RetrieveObject("here.tres", nullptr);
    ASSERT_NE(held.GetObject(), nullptr);
    // Sets the flag that made "here.tres" unusable in the table. With an object present it no
    // longer matters.
    held.GetHandleObjectInfo()->mFlags |= HandleObjectInfo::eFailed;
    EXPECT_TRUE(held.GetHandleObjectInfo()->IsUsable());
    held.GetHandleObjectInfo()->mFlags &= ~uint32_t(HandleObjectInfo::eFailed);
}

TEST_F(RecordTest, ExistsMarksAnAbsentResourceFailed) {
    ASSERT_TRUE(WriteResource("here.tres", 1, ""));
    // The temporary handle is gone after this statement. The pointer remains usable because the
    // cache holds its own reference to the record.
    HandleObjectInfo *here = Cache().RetrieveObject("here.tres", nullptr).GetHandleObjectInfo();
    EXPECT_TRUE(here->Exists());
    EXPECT_TRUE(here->HasFlags(HandleObjectInfo::eExists));
    Handle<TestResource> gone = Cache().RetrieveObject("gone.tres", nullptr);
    // Asking has a side effect: a negative answer marks the record failed, so later accesses give
    // up without a load and without a message.
    EXPECT_FALSE(gone.GetHandleObjectInfo()->Exists());
    EXPECT_TRUE(gone.IsFailed());
    mConsole.Clear();
    EXPECT_EQ(gone.GetObject(), nullptr); // no load is tried
    EXPECT_TRUE(mConsole.Get().empty());
    // Wildcards never exist.
    MetaOpExistsData request;
    request.mName = "here.*";
    // The default operation is called directly with null for object, type and member; the name in
    // the request is all it needs to answer.
    EXPECT_EQ(MetaOperation_ExistsDefault(nullptr, nullptr, nullptr, &request), eMetaOpSucceed);
    EXPECT_FALSE(request.mbResult);
    // The same request is reused, so mbResult has to change from false to true.
    request.mName = "here.tres";
    MetaOperation_ExistsDefault(nullptr, nullptr, nullptr, &request);
    EXPECT_TRUE(request.mbResult);
}

TEST_F(RecordTest, QuickSaveWritesTheChangedObjectBackOverItsFile) {
    ASSERT_TRUE(WriteResource("save.tres", 1, "before"));
    Handle<TestResource> handle = Cache().RetrieveObject("save.tres", nullptr);
    handle.GetObject()->mValue = 77;
    handle.GetObject()->mText = "after";
    mConsole.Clear();
    EXPECT_TRUE(handle.QuickSave());
    EXPECT_TRUE(mConsole.Get().empty());
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // Reads the file back in place of the edited object. Without this step the checks below would
    // see the values set in memory and pass even if nothing had been written.
    record->Reload();
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle.GetObject()->mValue, 77);
    EXPECT_EQ(handle.GetObject()->mText, "after");
}

TEST_F(RecordTest, QuickSaveOfAFileNoFolderHoldsFailsWithItsMessage) {
    // The object is filed straight from memory, so there is no file whose location a save could
    // reuse.
    Handle<TestResource> handle = Cache().AddCachedObject("nowhere.tres", new TestResource(),
                                                          GetMetaClassDescription<TestResource>());
    mConsole.Clear();
    EXPECT_FALSE(handle.QuickSave());
    EXPECT_EQ(CountLines("HandleObjectInfo::QuickSave: No file named \"nowhere.tres\" could be found!", "FileSystem", 0), 1);
    EXPECT_FALSE(Dir().Has("nowhere.tres"));
}

TEST_F(RecordTest, QuickSaveOfAResourceThatCannotBeReadKeepsTheOldFile) {
    Dir().Put("broken.tres", "not a stream at all");
    Handle<TestResource> handle = Cache().RetrieveObject("broken.tres", nullptr);
    // Nothing has been loaded yet, and the bytes on disk yield no object. The save therefore has
    // nothing to write and must fail before it touches the file.
    EXPECT_FALSE(handle.QuickSave());
    EXPECT_EQ(Dir().Get("broken.tres"), "not a stream at all");
}

TEST_F(RecordTest, QuickSaveOfThePreferencesGoesThroughTheApplication) {
    ASSERT_TRUE(WriteResource("prefs.tres", 3, "prefs"));
    Handle<TestResource> prefs = Cache().RetrieveObject("prefs.tres", nullptr);
    // The application compares against this handle to recognise its preferences. It points at a
    // local, so it is reset at the end of the test.
    mApp.mpPrefs = &prefs;
    mConsole.Clear();
    EXPECT_TRUE(prefs.QuickSave());
    EXPECT_EQ(mApp.mSaves, 1);
    EXPECT_TRUE(mApp.mbLastForce);
    EXPECT_EQ(CountLines("HandleObjectInfo::QuickSave: Saved to \"M:\\prefs.tres\".", "FileSystem", 0), 1);
    // A save that fails is not said to be done.
    mApp.mbSaveResult = false;
    // Drops the success line of the first save, which the count below would otherwise find.
    mConsole.Clear();
    EXPECT_FALSE(prefs.QuickSave());
    // The application was asked a second time; it is its false result that suppresses the message
    // and becomes the result of QuickSave.
    EXPECT_EQ(mApp.mSaves, 2);
    EXPECT_EQ(CountLines("HandleObjectInfo::QuickSave: Saved to \"M:\\prefs.tres\".", "FileSystem", 0), 0);
    mApp.mpPrefs = nullptr;
}

TEST_F(RecordTest, TheDescriptionListsTheRecordsFieldsAndNamesIt) {
    MetaClassDescription *desc = GetMetaClassDescription<HandleObjectInfo>();
    const char *names[] = {"mObjectName", "mFlags", "mHandleCount", "mLockCount"};
    MetaMemberDescription *member = desc->mpFirstMember;
    for (const char *name : names) {
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(member->mpName, name);
        member = member->mpNextMember;
    }
    // The list must end after the fourth name, so a member added to the description fails here
    // until it is added to the table too.
    EXPECT_EQ(member, nullptr);
    HandleBase handle = Cache().RetrieveObject("text.tres", nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    String text;
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpToString, &text), eMetaOpSucceed);
    EXPECT_EQ(text, "text.tres");
    EXPECT_EQ(PerformMetaOperation(record, desc, nullptr, eMetaOpGetObjectName, &text), eMetaOpSucceed);
    EXPECT_EQ(text, "Cached Object: text.tres");
    const int32_t before = record->mHandleCount;
    // Despite its name, the script lock takes a handle reference: mHandleCount goes up by one, and
    // the unlock gives it back.
    PerformMetaOperation(record, desc, nullptr, eMetaOpScriptLock, nullptr);
    EXPECT_EQ(record->mHandleCount, before + 1);
    PerformMetaOperation(record, desc, nullptr, eMetaOpScriptUnlock, nullptr);
    EXPECT_EQ(record->mHandleCount, before);
}

// --- Sweeps -----------------------------------------------------------------------------------

// Files a loaded object with the given last-used frame and sizes.
HandleObjectInfo *FileLoaded(ObjCacheMgr &cache, const char *name, int32_t lastUsed, uint16_t heapKB, uint16_t vramKB) {
    // The local handle ends with this function, but the cache's own reference keeps the record
    // alive, so the returned pointer stays usable while the record is filed.
    HandleBase handle = cache.AddCachedObject(name, new TestResource(), GetMetaClassDescription<TestResource>());
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    record->mLastUsedFrame = lastUsed;
    record->mHeapSizeKB = heapKB;
    record->mVramSizeKB = vramKB;
    return record;
}

TEST_F(RecordTest, SortingPutsTheOldestAndThenTheLargestCandidateFirst) {
    HandleObjectInfo *recent = FileLoaded(Cache(), "recent.tres", 99, 500, 0); // previous frame: not a candidate
    HandleObjectInfo *old_small = FileLoaded(Cache(), "old_small.tres", 10, 5, 0);
    HandleObjectInfo *old_large = FileLoaded(Cache(), "old_large.tres", 10, 50, 0);
    HandleObjectInfo *older = FileLoaded(Cache(), "older.tres", 3, 1, 0);
    HandleObjectInfo *locked = FileLoaded(Cache(), "locked.tres", 1, 900, 0);
    locked->ModifyLockCount(1);
    HandleObjectInfo *drawn = FileLoaded(Cache(), "drawn.tres", 1, 900, 0);
    // The last rendered frame alone keeps this record out. Like the locked and the protected one,
    // it has frame 1 and 900 KB and would otherwise come first.
    drawn->mLastRenderedFrame = 50;
    HandleObjectInfo *protectedRecord = FileLoaded(Cache(), "protected.tres", 1, 900, 0);
    protectedRecord->SetNonPurgeable(true);

    // Returns the number of candidates and leaves them at the head of the global list: frame 3
    // comes before frame 10, and within frame 10 the 50 KB record before the 5 KB one.
    EXPECT_EQ(HandleObjectInfo::SortUnloadCandidates(nullptr, false), 3);
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    HandleObjectInfo *first = list.GetHead();
    HandleObjectInfo *second = LinkedList<HandleObjectInfo, 0>::Next(first);
    HandleObjectInfo *third = LinkedList<HandleObjectInfo, 0>::Next(second);
    EXPECT_EQ(first, older);
    EXPECT_EQ(second, old_large);
    EXPECT_EQ(third, old_small);
    EXPECT_NE((LinkedList<HandleObjectInfo, 0>::Next(third)), recent);

    // The second argument admits records used in the previous frame, so `recent` makes it 4 of 7.
    // The locked, drawn and protected records stay out even then.
    EXPECT_EQ(HandleObjectInfo::SortUnloadCandidates(nullptr, true), 4); // the recent one too
    // The first argument restricts the candidates to one type, and no record holds an int.
    EXPECT_EQ(HandleObjectInfo::SortUnloadCandidates(GetMetaClassDescription<int>(), true), 0);
    locked->ModifyLockCount(-1);
}

TEST_F(RecordTest, TheVideoMemoryOrderCountsOnlyRecordsWithVideoMemory) {
    FileLoaded(Cache(), "heap_only.tres", 10, 100, 0);
    HandleObjectInfo *small = FileLoaded(Cache(), "vsmall.tres", 10, 0, 10);
    HandleObjectInfo *large = FileLoaded(Cache(), "vlarge.tres", 10, 0, 20);
    // Both candidates were last used in frame 10, so size decides and 20 KB goes before 10 KB.
    EXPECT_EQ(HandleObjectInfo::SortVramUnloadCandidates(false), 2);
    EXPECT_EQ(HandleObjectInfo::GetRecordList().GetHead(), large);
    EXPECT_EQ((LinkedList<HandleObjectInfo, 0>::Next(large)), small);
    // With a video-memory budget the heap order skips records without heap size.
    mRender.mBudget = 64 * 1024 * 1024;
    // Only heap_only.tres has a heap size. With the budget back at 0, all three records count
    // again.
    EXPECT_EQ(HandleObjectInfo::SortUnloadCandidates(nullptr, false), 1);
    mRender.mBudget = 0;
    EXPECT_EQ(HandleObjectInfo::SortUnloadCandidates(nullptr, false), 3);
}

TEST(HandleObjectInfoOrders, EqualFramesAndSizesAreEquivalent) {
    HandleObjectInfo *a = HandleObjectInfo::Create("a", nullptr, nullptr);
    HandleObjectInfo *b = HandleObjectInfo::Create("b", nullptr, nullptr);
    a->mLastUsedFrame = b->mLastUsedFrame = 7;
    a->mHeapSizeKB = b->mHeapSizeKB = 3;
    a->mVramSizeKB = 1;
    b->mVramSizeKB = 2;
    // False both ways makes the two records equivalent. A comparison that answered true both ways
    // would not be a valid sort order.
    EXPECT_FALSE(HandleObjectInfo::HeapOrder(a, b));
    EXPECT_FALSE(HandleObjectInfo::HeapOrder(b, a));
    // The comparisons put the smaller record first and, below, the more recently used one. That is
    // the reverse of what the sweeps leave at the head of the list, so keep both in step when
    // changing either.
    EXPECT_TRUE(HandleObjectInfo::VramOrder(a, b));
    EXPECT_TRUE(HandleObjectInfo::CombinedOrder(a, b));
    b->mLastUsedFrame = 8; // more recent first
    EXPECT_TRUE(HandleObjectInfo::HeapOrder(b, a));
    // No handle ever held these two records, so they are given back by hand.
    HandleObjectInfo::ReturnToPool(a);
    HandleObjectInfo::ReturnToPool(b);
}

TEST_F(RecordTest, OrphanedRecordsLeaveTheCacheAndUnheldRecordsAreFreed) {
    HandleObjectInfo *record = Cache().RetrieveObject("orphan.tres", nullptr).GetHandleObjectInfo();
    // The temporary handle is gone: only the cache holds the unloaded record.
    EXPECT_EQ(record->mHandleCount, 1);
    EXPECT_GT(HandleObjectInfo::GetSingleHandleRecords(), 0);
    const int32_t filed = Cache().GetFiledCount();
    // Removal takes two steps. This one takes the record out of the cache and so drops its last
    // reference; the record stays in the global list until FreeUnusedRecords runs.
    EXPECT_GE(HandleObjectInfo::RemoveOrphanedRecords(), 1);
    EXPECT_EQ(Cache().GetFiledCount(), filed - 1);
    EXPECT_FALSE(Cache().FindCachedObject("orphan.tres"));
    EXPECT_GE(HandleObjectInfo::FreeUnusedRecords(), 1);
    EXPECT_FALSE(HandleObjectInfo::GetRecordList().Contains(record));
    EXPECT_EQ(HandleObjectInfo::RemoveOrphanedRecords(), 0); // the counter was reset
}

TEST_F(RecordTest, AFreedRecordThatTheCacheLetGoTakesItsObjectAlong) {
    const int live = TestResource::Live();
    HandleBase handle = Cache().AddCachedObject("kept.tres", new TestResource(), GetMetaClassDescription<TestResource>());
    handle.GetHandleObjectInfo()->SetNonPurgeable(true);
    // Flushing still takes the record out of the cache, but the protection keeps its object alive,
    // now held only through `handle`.
    Cache().FlushCachedObject(handle.GetHandleObjectInfo()); // cannot unload a protected record
    EXPECT_EQ(TestResource::Live(), live + 1);
    handle.Clear();
    // With the last handle gone, the sweep frees the record and must destroy the object with it,
    // protected or not, since nothing else refers to it and it would leak.
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(TestResource::Live(), live);
}

} // namespace
