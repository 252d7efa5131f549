// The object cache's memory management and load heartbeat: the per-frame and per-load check of
// heap and video memory, the reclaims that unload the oldest and largest resources, the loading
// call that a script can have run while long loads are in progress, and the status line of the
// cache's figures, renewed once per rendered frame.
// Invariants: a reclaim of one kind runs at most once per 10 s (its stamp is renewed only when
// it ran) and tries at most 30 times; memory figures are read through the installed probe and
// render hooks only, so a test can drive every threshold; a nested ManageMemory (from inside a
// load, a reclaim or the loading call) does nothing; the loading call never runs inside itself.
#include <algorithm>
#include <cstdio>

#include "Core/Allocator.h"
#include "Core/Console.h"
#include "Core/MemoryPool.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"

// --- Memory figures -----------------------------------------------------------------------

int64_t ObjCacheMgr::GetMemoryInUse() {
    int64_t used = static_cast<int64_t>(ResourceMemoryProbe::Get().GetHeapBytesInUse());
    ResourceRenderHooks &render = ResourceRenderHooks::Get();
    // Without a video-memory budget, video memory is paid for out of the heap budget.
    if (render.GetVramBudget() <= 0)
        used += render.GetVramInUse();
    return used;
}

int64_t ObjCacheMgr::GetFreeMemory() {
    return static_cast<int64_t>(ResourceMemoryProbe::Get().GetHeapBudget()) - GetMemoryInUse();
}

int64_t ObjCacheMgr::GetVramInUse() {
    ResourceRenderHooks &render = ResourceRenderHooks::Get();
    return render.GetVramBudget() > 0 ? render.GetVramInUse() : 0;
}

int64_t ObjCacheMgr::GetFreeVram() { return ResourceRenderHooks::Get().GetVramBudget() - GetVramInUse(); }

// --- ManageMemory -------------------------------------------------------------------------

void ObjCacheMgr::ManageMemory() {
    // Hot path: runs before every load and once per frame; with memory to spare it reads two
    // figures and the clock and leaves.
    if (++mManageDepth > 1) {
        --mManageDepth;
        return;
    }
    ResourceMemoryProbe &probe = ResourceMemoryProbe::Get();
    double now = probe.GetSeconds();
    if (!mbReclaimStampsSet) {
        mbReclaimStampsSet = true;
        mLastHeapReclaim = now;
        mLastVramReclaim = now;
    }

    if (GetFreeMemory() < kHeapLowWater && now - mLastHeapReclaim > kReclaimInterval) {
        ResourceScriptHooks::Get().CheckMemory(1);
        ConsoleOut(0) << "ObjCacheMgr::ManageMemory" << ": Freeing memory on frame "
                      << ResourceAppHooks::Get().GetFrameIndex() << "...\n";
        for (int tries = 0; tries < kMaxReclaimTries && GetFreeMemory() < kHeapTarget; ++tries) {
            const uint64_t before = static_cast<uint64_t>(GetMemoryInUse());
            // Unsigned on purpose: with less than 64 MiB in use the target wraps above it and
            // the loop ends.
            const uint64_t target = before - static_cast<uint64_t>(kHeapTarget);
            const uint64_t used = static_cast<uint64_t>(GetMemoryInUse());
            if (used <= target)
                break;
            if (ReclaimHeap(used - target, -1, nullptr, false))
                break;
            if (static_cast<uint64_t>(GetMemoryInUse()) == before) {
                ConsoleOut(0) << "Failed in attempt to reclaim memory.\n";
                break;
            }
        }
        mLastHeapReclaim = probe.GetSeconds();
    }

    ResourceRenderHooks &render = ResourceRenderHooks::Get();
    if (render.GetVramBudget() > 0 && GetFreeVram() < kVramLowWater && now - mLastVramReclaim > kReclaimInterval) {
        ConsoleOut(0) << "ObjCacheMgr::ManageMemory" << ": Freeing vram on frame "
                      << ResourceAppHooks::Get().GetFrameIndex() << "...\n";
        for (int tries = 0; tries < kMaxReclaimTries && GetFreeVram() < kVramTarget; ++tries) {
            const uint64_t before = static_cast<uint64_t>(GetVramInUse());
            const uint64_t target = before - static_cast<uint64_t>(kVramTarget);
            const uint64_t used = static_cast<uint64_t>(GetVramInUse());
            if (render.GetVramBudget() <= 0 || used <= target)
                break;
            if (ReclaimVram(used - target, false))
                break;
            if (static_cast<uint64_t>(GetVramInUse()) == before) {
                ConsoleOut(0) << "Failed in attempt to reclaim VRAM.\n";
                break;
            }
        }
        mLastVramReclaim = probe.GetSeconds();
    }

    HandleObjectInfo::RemoveOrphanedRecords();
    --mManageDepth;
}

// --- Reclaims -----------------------------------------------------------------------------

void ObjCacheMgr::UnloadCandidates(int candidates, int64_t (*inUse)(), int64_t target) {
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr && candidates-- > 0;) {
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        record->Unload();
        if (IsFlushable(record))
            FlushCachedObject(record);
        if (inUse() <= target)
            break;
        record = next;
    }
    HandleObjectInfo::RemoveOrphanedRecords();
    HandleObjectInfo::FreeUnusedRecords();
}

bool ObjCacheMgr::ReclaimHeap(uint64_t bytes, int32_t heapSelector, MetaClassDescription *pType, bool includeRecent) {
    ResourceMovieHooks::Get().ReleaseFinishedMovies();
    MemoryPool::TrimAll();
    ResourceRenderHooks &render = ResourceRenderHooks::Get();
    if (render.GetVramBudget() <= 0)
        render.RequestRelease(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
    const int64_t start = GetMemoryInUse();
    const int64_t target = start - static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(start, 0)), bytes));
    UnloadCandidates(HandleObjectInfo::SortUnloadCandidates(pType, includeRecent), &GetMemoryInUse, target);
    const int64_t now = GetMemoryInUse();
    ConsoleOut(0) << "Reclaimed " << start - now << " bytes from heap " << heapSelector << " (" << bytes
                  << " bytes requested) : " << "\n";
    if (now > target)
        ConsoleOut(0) << "Failed to reclaim requested memory!\n";
    return now < target;
}

bool ObjCacheMgr::ReclaimVram(uint64_t bytes, bool includeRecent) {
    ResourceRenderHooks &render = ResourceRenderHooks::Get();
    const int64_t start = GetVramInUse();
    const int64_t target = std::max<int64_t>(start - static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)), 0);
    render.RequestRelease(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
    UnloadCandidates(HandleObjectInfo::SortVramUnloadCandidates(includeRecent), &GetVramInUse, target);
    const int64_t now = GetVramInUse();
    ConsoleOut(0) << "Reclaimed " << start - now << " bytes of vram (" << bytes << " bytes requested) : " << "\n";
    if (now > target)
        ConsoleOut(0) << "Failed to reclaim requested vram!\n";
    return now < target;
}

// --- Load heartbeat and loading call ------------------------------------------------------

void ObjCacheMgr::CheckLoadBudget() {
    if (!ResourceRenderHooks::Get().IsDeviceReady())
        return;
    for (FunctionBase *callback = mBeforeLoadCallbacks.GetHead(); callback != nullptr;) {
        FunctionBase *next = LinkedList<FunctionBase, 0>::Next(callback);
        int value = 0;
        callback->Call(&value);
        callback = next;
    }
    if (mLoadingCall.empty() || ThreadScratch::Current().IsLocked())
        return;
    const double now = ResourceMemoryProbe::Get().GetSeconds();
    const double sinceResume = now - mResumeTime;
    const double sinceSet = now - mLoadingCallSetTime;
    if (sinceResume > 10.0 && sinceSet < 3.0)
        return;
    RunLoadingCall();
}

void ObjCacheMgr::RunLoadingCall() {
    if (mbLoadingCallBusy)
        return;
    ResourceMemoryProbe &probe = ResourceMemoryProbe::Get();
    const double sinceRun = probe.GetSeconds() - mLoadingCallRunTime;
    if (sinceRun >= 0.0 && sinceRun <= kLoadingCallInterval)
        return;
    mbLoadingCallBusy = true;
    ResourceAppHooks &app = ResourceAppHooks::Get();
    ResourceScriptHooks &script = ResourceScriptHooks::Get();
    const int32_t skipBefore = app.GetRenderSkipCount();
    const bool switchBefore = script.GetCommandLineSwitch();
    app.SetRenderSkipCount(0);
    script.SetCommandLineSwitch(false);
    String line = mLoadingCall; // the call may change the loading call while it runs
    DCArray<String> results;
    script.ExecuteCommand(line, results);
    script.SetCommandLineSwitch(switchBefore);
    app.SetRenderSkipCount(std::max({skipBefore, int32_t(4), app.GetRenderSkipCount()}));
    mLoadingCallRunTime = probe.GetSeconds();
    mbLoadingCallBusy = false;
}

void ObjCacheMgr::SetLoadingCall(const String &call) {
    const double now = ResourceMemoryProbe::Get().GetSeconds();
    mLoadingCallSetTime = now;
    mLoadingCallRunTime = now;
    if (!mLoadingCall.empty() && call.empty()) {
        mPendingLoadingCall.clear();
        mbLoadingCallPending = true;
        return;
    }
    if (mbLoadingCallPending)
        mPendingLoadingCall = call;
    else
        mLoadingCall = call;
    ResourceAppHooks &app = ResourceAppHooks::Get();
    app.SetRenderSkipCount(std::max(app.GetRenderSkipCount(), int32_t(4)));
}

void ObjCacheMgr::UpdateLoadingCall() {
    if (!mbLoadingCallPending)
        return;
    // A pending clear waits two frames, so a call that is cleared and set again at once (one
    // load handing over to the next) keeps running.
    if (mPendingLoadingCall.empty() && mClearCountdown-- > 0)
        return;
    mLoadingCall = mPendingLoadingCall;
    mPendingLoadingCall.clear();
    mbLoadingCallPending = false;
    mClearCountdown = 2;
}

void ObjCacheMgr::UpdateStatusText() {
    // Kilobytes rounded towards zero; a shortage beyond the budget shows as a negative free figure.
    const long long filed = mFiledCount;
    int written = std::snprintf(mStatusText, sizeof(mStatusText), "Cache: %lld resources, heap %lld KB used, %lld KB free",
                                filed, static_cast<long long>(GetMemoryInUse() / 1024),
                                static_cast<long long>(GetFreeMemory() / 1024));
    if (ResourceRenderHooks::Get().GetVramBudget() > 0 && written > 0 && static_cast<size_t>(written) < sizeof(mStatusText))
        std::snprintf(mStatusText + written, sizeof(mStatusText) - static_cast<size_t>(written),
                      ", vram %lld KB used, %lld KB free", static_cast<long long>(GetVramInUse() / 1024),
                      static_cast<long long>(GetFreeVram() / 1024));
}

void ObjCacheMgr::ClearLoadingCall() {
    mLoadingCall.clear();
    mPendingLoadingCall.clear();
    mbLoadingCallPending = false;
}

void ObjCacheMgr::OnGameResumed() {
    const double now = ResourceMemoryProbe::Get().GetSeconds();
    mResumeTime = now;
    mLoadingCallSetTime = now;
    mLoadingCallRunTime = now;
}
