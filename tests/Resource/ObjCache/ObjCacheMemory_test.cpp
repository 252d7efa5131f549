// The object cache's memory management with an injected memory budget and clock: when heap and
// video-memory reclaims run, what they unload (oldest first, then largest), their messages and
// bounds; and the load heartbeat with its loading call.
#include <gtest/gtest.h>

#include "Core/Allocator.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace resource_test;

namespace {

constexpr uint64_t kUnit = 10 * kMiB; // what one live test resource costs in these tests

// Heap in use follows the live test resources, so unloading one frees a unit.
class LiveMemoryProbe : public TestMemoryProbe {
public:
    uint64_t GetHeapBytesInUse() override { return mInUse + uint64_t(TestResource::Live()) * kUnit; }
};

// Video memory in use follows the live test resources too.
class LiveVramHooks : public TestRenderHooks {
public:
    int32_t GetVramInUse() override { return mInUse + TestResource::Live() * int32_t(8 * kMiB); }
};

class MemoryTest : public ResourceFixture {
protected:
    void SetUp() override {
        ResourceFixture::SetUp();
        ResourceMemoryProbe::Install(&mLive);
        mBaseLive = TestResource::Live();
    }
    // Sets heap in use so that `freeBytes` are free with the resources alive now.
    void SetFree(int64_t freeBytes) {
        mLive.mInUse = mLive.mBudget - uint64_t(freeBytes) - uint64_t(TestResource::Live()) * kUnit;
    }
    // A loaded, cache-managed resource last used in `frame`.
    HandleObjectInfo *Resource(const std::string &name, int32_t frame, uint16_t heapKB = 1, uint16_t vramKB = 0) {
        HandleBase handle = Cache().AddCachedObject(name.c_str(), new TestResource(), GetMetaClassDescription<TestResource>());
        HandleObjectInfo *record = handle.GetHandleObjectInfo();
        record->mLastUsedFrame = frame;
        record->mHeapSizeKB = heapKB;
        record->mVramSizeKB = vramKB;
        mHeld.push_back(handle);
        return record;
    }
    std::vector<std::string> UnloadOrder() {
        std::vector<std::string> names;
        const std::string prefix = "HandleObjectInfo::Unload : Unloading: ";
        for (const LoggedLine &line : mConsole.Get())
            if (line.text.compare(0, prefix.size(), prefix) == 0)
                names.push_back(line.text.substr(prefix.size(), line.text.find(' ', prefix.size()) - prefix.size()));
        return names;
    }
    LiveMemoryProbe mLive;
    std::vector<HandleBase> mHeld;
    int mBaseLive = 0;
};

TEST_F(MemoryTest, HeapReclaimRunsBelow32MiBFreeAtMostOnceEvery10Seconds) {
    mLive.mNow = 1000.0;
    SetFree(32 * kMiB);
    Cache().ManageMemory(); // the first call starts the clock of both reclaims
    mLive.mNow += 60.0;
    Cache().ManageMemory(); // exactly 32 MiB free: nothing
    EXPECT_TRUE(mScript.mCheckMemoryCodes.empty());
    EXPECT_EQ(CountLines("ObjCacheMgr::ManageMemory: Freeing memory on frame 100..."), 0);

    SetFree(32 * kMiB - 1);
    Cache().ManageMemory();
    EXPECT_EQ(mScript.mCheckMemoryCodes, std::vector<int32_t>{1}); // a full script collection first
    EXPECT_EQ(CountLines("ObjCacheMgr::ManageMemory: Freeing memory on frame 100...", "", 0), 1);
    // Nothing can be unloaded: one attempt, then the loop gives up.
    EXPECT_EQ(CountLines("Reclaimed 0 bytes from heap -1 (67108864 bytes requested) : ", "", 0), 1);
    EXPECT_EQ(CountLines("Failed to reclaim requested memory!", "", 0), 1);
    EXPECT_EQ(CountLines("Failed in attempt to reclaim memory.", "", 0), 1);

    mLive.mNow += 10.0; // not more than 10 s since the last reclaim
    Cache().ManageMemory();
    EXPECT_EQ(mScript.mCheckMemoryCodes.size(), 1u);
    mLive.mNow += 0.001;
    Cache().ManageMemory();
    EXPECT_EQ(mScript.mCheckMemoryCodes.size(), 2u);
}

TEST_F(MemoryTest, AReclaimUnloadsTheOldestThenTheLargestAndSparesWhatMustStay) {
    Resource("r0.tres", 10);
    Resource("locked.tres", 5)->ModifyLockCount(1);
    Resource("protected.tres", 5)->SetNonPurgeable(true);
    Resource("drawn.tres", 5)->mLastRenderedFrame = 50; // the current render frame
    Resource("r4.tres", 20);
    Resource("r5.tres", 30);
    Resource("r6.tres", 40);
    Resource("small.tres", 60, 1);
    Resource("large.tres", 60, 9);
    Resource("recent.tres", 99); // used in the previous frame
    mLive.mNow = 1000.0;
    Cache().ManageMemory();
    mLive.mNow = 1020.0;
    SetFree(20 * kMiB);
    mConsole.Clear();
    Cache().ManageMemory();
    // Six candidates free 60 MiB of the 64 asked for: one reclaim that misses its target, after
    // which more than 64 MiB are free and the loop ends.
    EXPECT_EQ(UnloadOrder(), (std::vector<std::string>{"r0.tres", "r4.tres", "r5.tres", "r6.tres", "large.tres", "small.tres"}));
    EXPECT_EQ(CountLines("Reclaimed 62914560 bytes from heap -1 (67108864 bytes requested) : "), 1);
    EXPECT_EQ(CountLines("Failed to reclaim requested memory!"), 1);
    EXPECT_EQ(CountLines("Failed in attempt to reclaim memory."), 0);
    EXPECT_EQ(CountLines("HandleObjectInfo::Unload : Unloading: r0.tres (90 frames old.)"), 1);
    for (const char *kept : {"locked.tres", "protected.tres", "drawn.tres", "recent.tres"})
        EXPECT_TRUE(Cache().FindCachedObjectOrEmpty(kept).GetHandleObjectInfo()->IsLoaded()) << kept;
    EXPECT_EQ(mMovies.mReleases, 1);
    EXPECT_EQ(mRender.mReleaseRequests, std::vector<uint32_t>{67108864u}); // no video-memory budget
    Cache().FindCachedObjectOrEmpty("locked.tres").GetHandleObjectInfo()->ModifyLockCount(-1);
}

TEST_F(MemoryTest, AReclaimThatReachesItsTargetExactlyAnswersFalseWithoutAFailureLine) {
    for (int i = 0; i < 4; ++i)
        Resource(std::string("t").append(std::to_string(i)).append(".tres"), 10 + i);
    mConsole.Clear();
    EXPECT_FALSE(Cache().ReclaimHeap(2 * kUnit, 7, nullptr, false));
    EXPECT_EQ(UnloadOrder(), (std::vector<std::string>{"t0.tres", "t1.tres"}));
    EXPECT_EQ(CountLines("Reclaimed 20971520 bytes from heap 7 (20971520 bytes requested) : "), 1);
    EXPECT_EQ(CountLines("Failed to reclaim requested memory!"), 0);
    EXPECT_TRUE(Cache().ReclaimHeap(kUnit + 1, 7, nullptr, false)); // two more: below the target
    // A type given limits the sweep to that type.
    Resource("typed.tres", 1);
    EXPECT_FALSE(Cache().ReclaimHeap(kUnit, 0, GetMetaClassDescription<int>(), false));
    EXPECT_TRUE(Cache().FindCachedObjectOrEmpty("typed.tres").GetHandleObjectInfo()->IsLoaded());
    // Recent records go only when asked.
    Resource("now.tres", 100);
    EXPECT_TRUE(Cache().ReclaimHeap(kUnit - 1, 0, nullptr, true));
}

TEST_F(MemoryTest, AnUnloadedRecordThatOnlyTheCacheHoldsIsFlushed) {
    Resource("alone.tres", 10);
    mHeld.clear(); // only the cache holds it now
    Cache().ReclaimHeap(kUnit, 0, nullptr, false);
    EXPECT_FALSE(Cache().FindCachedObject("alone.tres"));
}

TEST_F(MemoryTest, TheReclaimLoopStopsAfter30Tries) {
    // Every reclaim frees a little (the movie player gives back 1 MiB) and never reaches 64 MiB
    // free, so only the bound of 30 tries ends the loop.
    class DrippingMovies : public TestMovieHooks {
    public:
        void ReleaseFinishedMovies() override {
            TestMovieHooks::ReleaseFinishedMovies();
            mpProbe->mInUse -= kMiB;
        }
        LiveMemoryProbe *mpProbe = nullptr;
    } movies;
    movies.mpProbe = &mLive;
    ResourceMovieHooks::Install(&movies);
    mLive.mNow = 1000.0;
    Cache().ManageMemory();
    mLive.mNow = 1020.0;
    SetFree(0);
    mConsole.Clear();
    Cache().ManageMemory();
    EXPECT_EQ(movies.mReleases, 30);
    EXPECT_EQ(CountLines("Failed to reclaim requested memory!"), 30);
    EXPECT_EQ(CountLines("Failed in attempt to reclaim memory."), 0);
    ResourceMovieHooks::Install(&mMovies);
}

TEST_F(MemoryTest, VideoMemoryReclaimRunsBelow14MiBAndFreesTo32MiB) {
    LiveVramHooks vram;
    vram.mBudget = int32_t(256 * kMiB);
    ResourceRenderHooks::Install(&vram);
    SetFree(400 * kMiB); // plenty of heap
    for (int i = 0; i < 6; ++i)
        Resource(std::string("v").append(std::to_string(i)).append(".tres"), 10 + i, 1, 100);
    Resource("heaponly.tres", 1, 1, 0);
    auto setFreeVram = [&](int64_t freeBytes) {
        vram.mInUse = int32_t(vram.mBudget - freeBytes - TestResource::Live() * int32_t(8 * kMiB));
    };
    mLive.mNow = 1000.0;
    Cache().ManageMemory();
    mLive.mNow = 1011.0;
    setFreeVram(14 * kMiB); // exactly 14 MiB: nothing
    Cache().ManageMemory();
    EXPECT_EQ(CountLines("ObjCacheMgr::ManageMemory: Freeing vram on frame 100..."), 0);
    setFreeVram(10 * kMiB);
    mConsole.Clear();
    Cache().ManageMemory();
    EXPECT_EQ(CountLines("ObjCacheMgr::ManageMemory: Freeing vram on frame 100..."), 1);
    // A try asks for 32 MiB: four 8 MiB resources, oldest first, reach that exactly (no failure
    // line), after which 42 MiB are free; the heap-only resource stays.
    EXPECT_EQ(UnloadOrder(), (std::vector<std::string>{"v0.tres", "v1.tres", "v2.tres", "v3.tres"}));
    EXPECT_EQ(CountLines("Reclaimed 33554432 bytes of vram (33554432 bytes requested) : "), 1);
    EXPECT_EQ(CountLines("Failed to reclaim requested vram!"), 0);
    EXPECT_EQ(vram.mReleaseRequests, std::vector<uint32_t>{33554432u});
    EXPECT_TRUE(Cache().FindCachedObjectOrEmpty("heaponly.tres").GetHandleObjectInfo()->IsLoaded());
    EXPECT_TRUE(mScript.mCheckMemoryCodes.empty());
    ResourceRenderHooks::Install(&mRender);
}

TEST_F(MemoryTest, ManageMemoryDoesNothingWhenCalledFromInsideItself) {
    mLive.mNow = 1000.0;
    Cache().ManageMemory();
    mLive.mNow = 1100.0;
    SetFree(0);
    mScript.mOnCommand = nullptr;
    int nested = 0;
    class NestingScript : public TestScriptHooks {
    public:
        void CheckMemory(int32_t code) override {
            TestScriptHooks::CheckMemory(code);
            ObjCacheMgr::GetInstance()->ManageMemory();
            ++*mpNested;
        }
        int *mpNested = nullptr;
    } script;
    script.mpNested = &nested;
    ResourceScriptHooks::Install(&script);
    Cache().ManageMemory();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(script.mCheckMemoryCodes.size(), 1u);
    EXPECT_EQ(CountLines("ObjCacheMgr::ManageMemory: Freeing memory on frame 100..."), 1);
    ResourceScriptHooks::Install(&mScript);
}

TEST_F(MemoryTest, UpdateFreesRecordsNobodyHolds) {
    HandleObjectInfo *record = HandleObjectInfo::Create("loose", nullptr, nullptr);
    HandleBase(record).Clear();
    EXPECT_TRUE(HandleObjectInfo::GetRecordList().Contains(record));
    Cache().Update();
    EXPECT_FALSE(HandleObjectInfo::GetRecordList().Contains(record));
}

// --- Status text -----------------------------------------------------------------------------------

class StatusTextTest : public ResourceFixture {};

TEST_F(StatusTextTest, TheLineHoldsTheFiguresOfTheLastUpdate) {
    EXPECT_STREQ(Cache().GetStatusText(), "") << "nothing before the first rendered frame";
    struct Case {
        uint64_t heapInUse;
        uint64_t heapBudget;
        int32_t vramBudget;
        int32_t vramInUse;
        const char *line;
    };
    const Case cases[] = {
        // Without a video-memory budget, video memory counts as heap.
        {100 * kMiB, 512 * kMiB, 0, 0, "Cache: 0 resources, heap 102400 KB used, 421888 KB free"},
        {100 * kMiB, 512 * kMiB, 0, int32_t(2 * kMiB), "Cache: 0 resources, heap 104448 KB used, 419840 KB free"},
        {100 * kMiB, 512 * kMiB, int32_t(64 * kMiB), int32_t(20 * kMiB),
         "Cache: 0 resources, heap 102400 KB used, 421888 KB free, vram 20480 KB used, 45056 KB free"},
        // Over the budget the free figure is negative; part kilobytes round towards zero.
        {600 * kMiB + 1023, 512 * kMiB, 0, 0, "Cache: 0 resources, heap 614400 KB used, -90112 KB free"},
    };
    for (const Case &c : cases) {
        mProbe.mInUse = c.heapInUse;
        mProbe.mBudget = c.heapBudget;
        mRender.mBudget = c.vramBudget;
        mRender.mInUse = c.vramInUse;
        Cache().UpdateStatusText();
        EXPECT_STREQ(Cache().GetStatusText(), c.line);
    }
    mRender.mBudget = 0;
    mRender.mInUse = 0;
    mProbe.mInUse = 100 * kMiB;
    mProbe.mBudget = 512 * kMiB;
    HandleBase a = Cache().AddCachedObject("a.tres", new TestResource(), GetMetaClassDescription<TestResource>());
    HandleBase b = Cache().AddCachedObject("b.tres", nullptr, GetMetaClassDescription<TestResource>());
    mProbe.mInUse = 200 * kMiB;
    EXPECT_STREQ(Cache().GetStatusText(), "Cache: 0 resources, heap 614400 KB used, -90112 KB free")
        << "the line keeps the figures of the last update until the next";
    Cache().UpdateStatusText();
    EXPECT_STREQ(Cache().GetStatusText(), "Cache: 2 resources, heap 204800 KB used, 319488 KB free");
}

// --- Load heartbeat and loading call ------------------------------------------------------------

class LoadingCallTest : public ResourceFixture {};

TEST_F(LoadingCallTest, TheHeartbeatWaitsForTheDeviceThenRunsCallbacksAndTheCall) {
    static int sBeats = 0;
    sBeats = 0;
    Cache().AddBeforeLoadCallback(new Function1<int>(+[](int *value) {
        EXPECT_EQ(*value, 0);
        ++sBeats;
    }));
    mProbe.mNow = 1000.0;
    Cache().OnGameResumed();
    Cache().SetLoadingCall("ShowLoading()");
    EXPECT_EQ(mApp.GetRenderSkipCount(), 4);
    mProbe.mNow = 1001.0;
    Cache().CheckLoadBudget();
    EXPECT_EQ(sBeats, 0); // no device yet
    EXPECT_TRUE(mScript.mCommands.empty());

    mRender.mbDeviceReady = true;
    mApp.SetRenderSkipCount(2);
    mScript.mOnCommand = [this] { mApp.SetRenderSkipCount(0); };
    Cache().CheckLoadBudget();
    EXPECT_EQ(sBeats, 1);
    EXPECT_EQ(mScript.mCommands, std::vector<std::string>{"ShowLoading()"});
    EXPECT_EQ(mScript.mSwitchDuringCommand, std::vector<bool>{false});
    EXPECT_TRUE(mScript.GetCommandLineSwitch()); // restored
    EXPECT_EQ(mApp.GetRenderSkipCount(), 4);     // the largest of before (2), 4 and after (0)

    mProbe.mNow += 0.15; // at most once every 0.15 s
    Cache().CheckLoadBudget();
    EXPECT_EQ(mScript.mCommands.size(), 1u);
    mProbe.mNow += 0.01;
    Cache().CheckLoadBudget();
    EXPECT_EQ(mScript.mCommands.size(), 2u);
    EXPECT_EQ(sBeats, 3);
}

TEST_F(LoadingCallTest, ACallSetRecentlyLongAfterAResumeWaits) {
    mRender.mbDeviceReady = true;
    mProbe.mNow = 1000.0;
    Cache().OnGameResumed();
    mProbe.mNow = 1020.0; // more than 10 s since the game resumed
    Cache().SetLoadingCall("Call()");
    mProbe.mNow = 1022.0; // set less than 3 s ago
    Cache().CheckLoadBudget();
    EXPECT_TRUE(mScript.mCommands.empty());
    mProbe.mNow = 1023.5;
    Cache().CheckLoadBudget();
    EXPECT_EQ(mScript.mCommands.size(), 1u);
    // A locked scratch arena holds it back as well.
    mProbe.mNow = 1030.0;
    ThreadScratch::Current().Lock();
    Cache().CheckLoadBudget();
    ThreadScratch::Current().Unlock();
    EXPECT_EQ(mScript.mCommands.size(), 1u);
}

TEST_F(LoadingCallTest, TheLoadingCallNeverRunsInsideItself) {
    mRender.mbDeviceReady = true;
    Cache().SetLoadingCall("Again()");
    mProbe.mNow += 5.0;
    mScript.mOnCommand = [this] {
        mProbe.mNow += 1.0;
        Cache().CheckLoadBudget();
    };
    Cache().CheckLoadBudget();
    EXPECT_EQ(mScript.mCommands.size(), 1u);
}

TEST_F(LoadingCallTest, AnEmptyCallClearsOnTheThirdUpdateAfterIt) {
    Cache().SetLoadingCall("Active()");
    Cache().SetLoadingCall("");
    EXPECT_EQ(Cache().GetLoadingCall(), "Active()");
    Cache().UpdateLoadingCall();
    Cache().UpdateLoadingCall();
    EXPECT_EQ(Cache().GetLoadingCall(), "Active()");
    Cache().UpdateLoadingCall();
    EXPECT_EQ(Cache().GetLoadingCall(), "");
    // A new call set while a clear is pending replaces the pending one and applies at once.
    Cache().SetLoadingCall("First()");
    Cache().SetLoadingCall("");
    Cache().SetLoadingCall("Second()");
    Cache().UpdateLoadingCall();
    EXPECT_EQ(Cache().GetLoadingCall(), "Second()");
    Cache().ClearLoadingCall();
    EXPECT_EQ(Cache().GetLoadingCall(), "");
}

TEST_F(LoadingCallTest, EveryLoadBeatsTheHeartbeatForTheLoadAndForEachObjectRead) {
    static int sBeats = 0;
    sBeats = 0;
    mRender.mbDeviceReady = true;
    Cache().AddBeforeLoadCallback(new Function1<int>(+[](int *) { ++sBeats; }));
    ASSERT_TRUE(WriteResource("beat.tres", 1, "beat"));
    sBeats = 0;
    Handle<TestResource> handle = Cache().RetrieveObject("beat.tres", nullptr);
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(sBeats, 2);
    EXPECT_FALSE(Cache().RemoveBeforeLoadCallback(Function1<int>(+[](int *) {})));
}

} // namespace
