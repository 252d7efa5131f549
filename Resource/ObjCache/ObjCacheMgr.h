// ObjCacheMgr: the one object cache of the process. It files every resource record under its
// lower-cased name in one of 256 buckets (the top 8 bits of the name's CRC-32), each an
// intrusive red-black tree ordered byte-wise by name; it hands out records by name, creating
// them on first request with the type of the file extension; it keeps the heap and video memory
// within their budgets by unloading resources that were not used recently, oldest and largest
// first; and it runs the load heartbeat that lets the game run a script call (the loading call)
// during long loads.
//
// Speed: a lookup is one pass over the asked name (a hash that folds case as it reads) and one
// probe of the name index, which answers the record filed under the name lower-cased without
// making a lowered copy; the bucket trees keep the order the cache shows (iteration,
// FindByObject, collected names) and are searched by no lookup. Memory checks run on every load and every frame but reclaim at most once per 10 s per
// kind; the loading call runs at most once per 0.15 s.
//
// Invariants: every filed record is cache-managed (0x2), sits in the tree of the bucket its
// flags name (and in the name index exactly while it sits in a tree), holds one handle count for the cache and is counted in the filed count; names are
// filed lower-cased (ASCII letters only); lookups never fail: whatever is not found or not typed
// answers the placeholder record (empty name, no type, no object, failed and non-purgeable,
// never filed). Re-entry from inside a load, a reclaim or the loading call is guarded by the
// nesting depth of ManageMemory and the loading call's busy flag. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/intrusive/set.hpp>

#include "Core/Containers/Function.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheNameIndex.h"

class ObjCacheMgr {
public:
    static constexpr int kBucketCount = 256;
    // ManageMemory's thresholds.
    static constexpr int64_t kHeapLowWater = 33554432;   // reclaim when less is free (32 MiB)
    static constexpr int64_t kHeapTarget = 67108864;     // free this much again (64 MiB)
    static constexpr int64_t kVramLowWater = 14680064;   // 14 MiB
    static constexpr int64_t kVramTarget = 33554432;     // 32 MiB
    static constexpr int kMaxReclaimTries = 30;
    static constexpr double kReclaimInterval = 10.0;     // seconds between reclaims of one kind
    static constexpr double kLoadingCallInterval = 0.15; // seconds between runs of the loading call

    // Becomes the process-wide cache and creates the placeholder record.
    ObjCacheMgr();
    // Flushes what can be flushed, unlinks every record from the global list and stops being
    // the process-wide cache.
    ~ObjCacheMgr();
    ObjCacheMgr(const ObjCacheMgr &) = delete;
    ObjCacheMgr &operator=(const ObjCacheMgr &) = delete;

    // The process-wide cache, or null when none exists.
    static ObjCacheMgr *GetInstance() { return spGlobalObjCache; }

    // --- Lookups ---------------------------------------------------------------------------
    // Find-or-create, the road of every handle made by name: the record of the name; a new one
    // (needs load, no object) when the name is not filed and a type is given or the name's
    // extension has one; otherwise, or when the filed record has another type, the placeholder.
    HandleBase RetrieveObject(const String &name, MetaClassDescription *pType);
    // A name exactly as a file stored it, for readers that must keep names differing only in
    // letter case apart (keys of maps keyed by handles): the filed record when the name is in
    // lower case already; otherwise the one stored-name record of exactly these bytes (found
    // or made; type as in RetrieveObject), which loads nothing and is freed like any record
    // once no handle holds it.
    HandleBase RetrieveStoredName(const String &name, MetaClassDescription *pType);
    // A stored-name record being freed leaves the table of stored names.
    void ForgetStoredName(HandleObjectInfo *record);
    HandleBase FindCachedObjectOrEmpty(const String &name);
    bool FindCachedObject(const String &name);
    HandleBase AddCachedObject(const String &name, void *pObject, MetaClassDescription *pType);
    // Adds an existing object under the name with its type's description; answers the record.
    template <class T> Ptr<HandleObjectInfo> AddCachedObject(const String &name, T *pObject) {
        HandleBase handle = AddCachedObject(name, pObject, GetMetaClassDescription<T>());
        return Ptr<HandleObjectInfo>(handle.GetHandleObjectInfo());
    }
    // Files a record: marks it cache-managed, loaded (with an object) or needs-load (without),
    // enters it in its bucket and counts it. The placeholder is answered unchanged, never filed.
    HandleBase FileRecord(HandleObjectInfo *record);
    // Unloads (unless failed, or cache-managed and not loaded), unfiles and uncounts a filed
    // record. Answers true.
    bool FlushCachedObject(HandleObjectInfo *record);
    // Takes the handle's record, clears the handle, then flushes the record.
    bool FlushHandle(HandleBase &handle);
    void RenameCachedObject(const String &oldName, const String &newName);
    // The first record (buckets 0 to 255, each in name order) that holds the object, else the
    // placeholder.
    HandleBase FindByObject(const void *pObject);
    void CollectResourceNames(Set<String> &names, const Set<String> *pExclude);
    // Iteration over filed records (save games): see the source for the first record's rule.
    HandleBase GetFirstObject();
    HandleBase GetNextObject();

    // Whether a record may be flushed: cache-managed, held by the cache alone, and either
    // without object or with one that is neither loading nor non-purgeable, not locked and not
    // drawn in the current render frame.
    bool IsFlushable(const HandleObjectInfo *record) const;

    // --- Memory management -----------------------------------------------------------------
    // Once per frame and before every load of a record that is neither loaded nor failed.
    void ManageMemory();
    bool ReclaimHeap(uint64_t bytes, int32_t heapSelector, MetaClassDescription *pType, bool includeRecent);
    bool ReclaimVram(uint64_t bytes, bool includeRecent);
    int UnloadAllUnloadable();
    int UnloadAllOfType(MetaClassDescription *pType);
    int FlushAll();
    void ReleaseAllNonPurgeable();
    // Once per frame: ManageMemory, then HandleObjectInfo::FreeUnusedRecords.
    void Update();

    // Memory as the reclaim decisions see it: heap bytes in use (plus video memory in use when
    // no video-memory budget is set), the heap budget minus that, video memory in use (0
    // without a budget) and the budget minus that.
    static int64_t GetMemoryInUse();
    static int64_t GetFreeMemory();
    static int64_t GetVramInUse();
    static int64_t GetFreeVram();

    // --- Status text -----------------------------------------------------------------------
    // Once per rendered frame: renews the cache's status line, the figures a debug display of
    // the cache shows as they were at that frame: "Cache: N resources, heap U KB used, F KB
    // free" and, when a video-memory budget is set, ", vram U KB used, F KB free". Writes into a
    // kept buffer: nothing is allocated.
    void UpdateStatusText();
    // The line of the last UpdateStatusText (empty before the first).
    const char *GetStatusText() const { return mStatusText; }

    // --- Load heartbeat and loading call ---------------------------------------------------
    // Runs once per object read and at every load: the before-load callbacks, then the loading
    // call when it is due.
    void CheckLoadBudget();
    void SetLoadingCall(const String &call);
    // Once per frame: applies a pending loading call.
    void UpdateLoadingCall();
    void ClearLoadingCall();
    // The application calls this when the game leaves its paused state: renews the stamp the
    // heartbeat measures from and both loading-call stamps.
    void OnGameResumed();
    const String &GetLoadingCall() const { return mLoadingCall; }

    // Before-load callbacks: each is invoked with the address of an int that starts at 0. The
    // cache owns the callbacks added (deletes them when removed or at destruction).
    void AddBeforeLoadCallback(FunctionBase *callback);
    bool RemoveBeforeLoadCallback(const FunctionBase &callback);

    // --- State -----------------------------------------------------------------------------
    HandleObjectInfo *GetPlaceholder() const { return mpPlaceholder.get(); }
    int32_t GetFiledCount() const { return mFiledCount; }

private:
    // A bucket: records ordered byte-wise by name (shorter first on a common prefix). The key is
    // the name's first eight bytes as one big-endian number, then the whole name: the number
    // orders like those bytes, so most steps of a search compare two numbers and never touch the
    // names' text. Filing inserts here; lookups go through the name index instead.
    struct NameKey {
        uint64_t mPrefix;
        std::string_view mText;
    };
    struct NameOf {
        using type = NameKey;
        NameKey operator()(const HandleObjectInfo &record) const {
            return NameKey{record.mNamePrefix, std::string_view(record.mObjectName.data(), record.mObjectName.size())};
        }
    };
    struct NameLess {
        bool operator()(const NameKey &a, const NameKey &b) const {
            if (a.mPrefix != b.mPrefix)
                return a.mPrefix < b.mPrefix;
            return a.mText < b.mText;
        }
    };
    using Bucket = boost::intrusive::set<
        HandleObjectInfo, boost::intrusive::base_hook<IntrusiveSetHook<TagObjCacheBucket>>,
        boost::intrusive::constant_time_size<false>, boost::intrusive::key_of_value<NameOf>,
        boost::intrusive::compare<NameLess>>;

    // The name lower-cased into the kept lookup buffer.
    const String &LowerName(const String &name);
    // The record filed under the name lower-cased (the name itself may hold capitals), else null.
    HandleObjectInfo *Find(const String &name) const { return mNames.Find(name.data(), name.size()); }
    // Creates and files a record under a name that is lower-cased already.
    HandleBase AddLowered(const String &loweredName, void *pObject, MetaClassDescription *pType);
    void Unfile(HandleObjectInfo *record);
    bool Refile(HandleObjectInfo *record);
    // Moves the iteration cursor off a record that is about to leave its bucket.
    void StepCursorOff(HandleObjectInfo *record);
    void RunLoadingCall();
    // Unloads (and flushes when it may) up to `candidates` records from the head of the record
    // list until `inUse()` is at or below `target`, then sweeps orphans and unheld records.
    void UnloadCandidates(int candidates, int64_t (*inUse)(), int64_t target);
    static bool IsSweepable(const HandleObjectInfo *record, MetaClassDescription *pType, int32_t renderFrame);
    HandleBase Placeholder() const { return HandleBase(mpPlaceholder.get()); }

    static ObjCacheMgr *spGlobalObjCache;

    LinkedList<FunctionBase, 0> mBeforeLoadCallbacks;
    int32_t mFiledCount = 0;
    Bucket mBuckets[kBucketCount];
    ObjCacheNameIndex mNames; // the records of the trees, found by name in any capitalisation
    // The stored-name records by their exact bytes; they hold no count (each leaves when freed).
    std::unordered_map<std::string, HandleObjectInfo *> mStoredNames;
    int32_t mIterBucket = 0;
    HandleObjectInfo *mpIterNode = nullptr;
    bool mbIterAtNext = false; // the cursor's record left; the cursor already names the next

    Ptr<HandleObjectInfo> mpPlaceholder;
    String mLookupName; // reused by every lookup, so lookups allocate nothing once warm

    int32_t mManageDepth = 0;
    bool mbReclaimStampsSet = false; // the stamps start at the first ManageMemory
    double mLastHeapReclaim = 0.0;
    double mLastVramReclaim = 0.0;
    double mResumeTime = 0.0;

    char mStatusText[160] = {};

    String mLoadingCall;
    String mPendingLoadingCall;
    bool mbLoadingCallPending = false;
    int32_t mClearCountdown = 2;
    double mLoadingCallSetTime = 0.0;
    double mLoadingCallRunTime = 0.0;
    bool mbLoadingCallBusy = false;
};
