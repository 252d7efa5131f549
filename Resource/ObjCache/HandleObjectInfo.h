// HandleObjectInfo: the one record that stands for a named resource for the life of the
// program: its name, its type, the loaded object (when loaded), its state flags, when it was
// last used and drawn, how many handles and locks hold it, and what its object costs in heap
// and video memory. Handles point at records; the object cache (ObjCacheMgr) finds, files and
// sweeps them. This file also holds the record's load, unload and save, and the sweeps over the
// global record list that rank unload candidates and free records nobody holds.
//
// States, as the flags encode them: filed without object (needs load, 0x1000) -> loading
// (0x10000) -> loaded (0x4000 with 0x20000) or failed (0x2000); loaded -> unloaded (0x9000,
// object deleted) -> loading again on the next access; failed stays failed until MarkNeedsLoad
// or Reload. A record that is not cache-managed (0x2 clear) never loads: its creator sets and
// clears its object.
//
// Invariants: every record lives in the global record list from Create until it is freed
// (FreeUnusedRecords, once its handle count is 0); bits 24-31 of mFlags always hold the bucket
// of mObjectName (CRC-32 >> 24); a record is freed only when no handle holds it, and a record
// that the cache loaded and then let go with its object still inside deletes that object when
// it is freed (nothing else can reach it), so no object outlives its record. Main thread only;
// counts are plain integers.
#pragma once

#include <cstdint>
#include <string_view>

#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/ResourceHooks.h"

class MemoryPool;

// The tag of the object cache's bucket trees (one tree hook per record).
struct TagObjCacheBucket {
    static constexpr const char kMetaTypeName[] = "struct TagObjCacheBucket";
};

// The user data of operation 44: does the named resource of the type exist.
struct MetaOpExistsData {
    String mName;
    bool mbResult = false;
};

// The default of operation 44 (a type without its own): a name with '*' or '?' does not exist;
// any other exists when the file system finds a file of that name. Writes the answer into the
// request and answers 1.
int MetaOperation_ExistsDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                void *pUserData);
// Installs the default above as the default of operation 44 (once; later calls do nothing).
void InstallResourceMetaOperationDefaults();

class HandleObjectInfo : public ListNode<HandleObjectInfo, 0>, public IntrusiveSetHook<TagObjCacheBucket> {
public:
    enum Flag : uint32_t {
        eNonPurgeable = 0x1,  // never unloaded or flushed by the cache's sweeps
        eCached = 0x2,        // filed in the cache and backed by a file
        eNeedsLoad = 0x1000,  // filed without an object, or marked by MarkNeedsLoad
        eFailed = 0x2000,     // the load failed or the resource does not exist; never retried
        eLoaded = 0x4000,
        eNeedsReload = 0x8000, // set with 0x1000 by Unload
        eLoading = 0x10000,
        eExists = 0x20000,
        // Stands for a name exactly as a file stored it, where the cache files the name in lower
        // case: it loads nothing (failed from the start), is filed nowhere and writes its name.
        eStoredName = 0x40000,
        eAnyNeedsLoad = eNeedsLoad | eNeedsReload,
        eBucketShift = 24,
        eBucketMask = 0xFF000000u,
    };

    static constexpr const char kMetaTypeName[] = "class HandleObjectInfo";

    // --- Fields (in-memory order as the record keeps them) ---------------------------------
    String mObjectName;
    void *mpObject = nullptr;
    MetaClassDescription *mpObjectDescription = nullptr;
    uint32_t mFlags = 0;
    int32_t mLastUsedFrame = -1;
    int32_t mLastRenderedFrame = -1;
    int32_t mHandleCount = 0;
    int32_t mLockCount = 0;
    uint16_t mHeapSizeKB = 0;
    uint16_t mVramSizeKB = 0;
    // The name's first eight bytes as a big-endian number (zero-padded): the cache's bucket
    // trees compare it before the names. Kept with the name.
    uint64_t mNamePrefix = 0;

    // --- Creation and freeing --------------------------------------------------------------
    // A record from the pool "HandleObjectInfo" with (name, type, object), flags 0 plus the
    // name's bucket, last-used frame -1, counts and sizes 0, appended at the tail of the global
    // list. Null only when there is no memory for it.
    static HandleObjectInfo *Create(const String &name, MetaClassDescription *pDesc, void *pObject);
    // Returns a record that was never handed out (a creation that failed half-way) to its pool.
    static void ReturnToPool(HandleObjectInfo *record);

    // --- Counts and sizes ------------------------------------------------------------------
    // Every handle copy comes here, so it stays inline.
    int32_t ModifyHandleCount(int32_t delta) {
        mHandleCount += delta;
        if (mHandleCount == 0)
            ++sZeroCountRecords;
        if (delta < 0 && mHandleCount == 1 && (mFlags & eCached) != 0 && (mFlags & (eLoaded | eNonPurgeable)) == 0)
            ++sSingleHandleRecords;
        return mHandleCount;
    }
    int32_t ModifyLockCount(int32_t delta);
    void SetHeapSize(uint32_t bytes) { mHeapSizeKB = ToKilobytes(bytes); }
    void SetVramSize(uint32_t bytes) { mVramSizeKB = ToKilobytes(bytes); }
    // Bytes to KB: (bytes + 1023) >> 10, at most 65535.
    static uint16_t ToKilobytes(uint32_t bytes);

    // --- Name, type, object, flags ---------------------------------------------------------
    const String &GetName() const { return mObjectName; }
    MetaClassDescription *GetType() const { return mpObjectDescription; }
    void *GetObjectPointer() const { return mpObject; }
    // Stores the name and recomputes the bucket byte; the caller refiles the record.
    void SetName(const String &name);
    // See the source: tells a cache-managed record's new object about the record (operation 0)
    // and locks it when the record is locked; the old object is neither unlocked nor deleted.
    void SetObject(void *pObject);
    void SetNonPurgeable(bool on) { SetFlag(eNonPurgeable, on); }
    void SetCached(bool on) { SetFlag(eCached, on); }
    void MarkNeedsLoad();
    bool HasFlags(uint32_t bits) const { return (mFlags & bits) != 0; }
    bool IsCached() const { return (mFlags & eCached) != 0; }
    bool IsFailed() const { return (mFlags & eFailed) != 0; }
    bool IsLoaded() const { return (mFlags & eLoaded) != 0; }
    bool IsLoading() const { return (mFlags & eLoading) != 0; }
    bool IsNonPurgeable() const { return (mFlags & eNonPurgeable) != 0; }
    bool IsStoredName() const { return (mFlags & eStoredName) != 0; }
    uint32_t GetBucket() const { return mFlags >> eBucketShift; }
    // The bucket of a name as stored: the top 8 bits of its CRC-32 (no case folding here; the
    // cache lower-cases names before they reach it).
    static uint32_t ComputeBucket(const String &name);
    static uint64_t NamePrefix(std::string_view name) {
        uint64_t prefix = 0;
        for (size_t i = 0; i < 8; ++i)
            prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        return prefix;
    }

    // --- Load, unload, save ----------------------------------------------------------------
    bool Exists();
    // Whether the record names an object that is there or can be had: it holds the object, is
    // loaded, waits for a reload or is known to exist; otherwise it is not marked failed and its
    // file is there. Loads nothing.
    bool IsUsable();
    // The one load path of every resource; `overridePath` (may be empty) reads another file
    // while the record keeps its own name.
    bool Load(const String &overridePath = String());
    // MarkNeedsLoad, then Load; answers true whatever the load gave.
    bool Reload(const String &overridePath = String());
    // How many loads of a resource from its file this process has begun (on any thread), each
    // counted as it starts whatever it gives: a stretch of frames that leaves it unchanged loaded
    // nothing (the benchmarks tell a warm frame from one that loads with it).
    static uint64_t GetLoadCount();
    bool Unload();
    // Writes a changed resource back over its file.
    bool QuickSave();
    // Reaches the object as a handle does: stamps the frame, answers the object when held,
    // loads it when a need-load bit is set (never for the placeholder's empty name).
    // Hot path: every property read through a parent comes here, so it stays inline.
    void *ReachObject() {
        mLastUsedFrame = ResourceAppHooks::Get().GetFrameIndex();
        if (mpObject != nullptr)
            return mpObject;
        if (mObjectName.empty())
            return nullptr;
        if ((mFlags & eAnyNeedsLoad) != 0)
            Load();
        return mpObject;
    }

    // --- Sweeps over the global record list ------------------------------------------------
    // Moves the unload candidates to the head of the list, oldest (and then largest) first;
    // answers their number.
    static int SortUnloadCandidates(MetaClassDescription *pType, bool includeRecent);
    static int SortVramUnloadCandidates(bool includeRecent);
    // Flushes from the cache every record that only the cache holds and that is neither
    // loaded nor non-purgeable, when a record dropped to that state since the last sweep.
    static int RemoveOrphanedRecords();
    // Frees every record whose handle count is 0, when one reached 0 since the last sweep.
    static int FreeUnusedRecords();

    // The unload-candidate orders: a record comes first when its last-used frame is greater;
    // on equal frames the smaller size (heap KB, video KB, or their sum) comes first.
    static bool HeapOrder(const HandleObjectInfo *a, const HandleObjectInfo *b);
    static bool VramOrder(const HandleObjectInfo *a, const HandleObjectInfo *b);
    static bool CombinedOrder(const HandleObjectInfo *a, const HandleObjectInfo *b);

    // A number that changes whenever a filed record may have left its bucket (flushed, renamed,
    // or its cache destroyed) and whenever a cache is made: a caller that keeps a record it found
    // filed may use it without another lookup while this number stays the same (a filed record
    // holds the cache's handle count, so it is not freed).
    static uint64_t GetFilingGeneration() { return sFilingGeneration; }

    // The global record list (every record created and not yet freed, new ones at the tail).
    static LinkedList<HandleObjectInfo, 0> &GetRecordList();
    // The two counters that drive the sweeps (tests read them).
    static int32_t GetZeroCountRecords();
    static int32_t GetSingleHandleRecords();

    // The bucket trees reach a record's key through this.
    const String &GetIntrusiveSetKey(TagObjCacheBucket) const { return mObjectName; }

    // Members "mObjectName", "mFlags", "mHandleCount", "mLockCount"; operations 18, 19, 23, 24.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    friend class ObjCacheMgr;
    HandleObjectInfo(const String &name, MetaClassDescription *pDesc, void *pObject);
    ~HandleObjectInfo() = default;
    HandleObjectInfo(const HandleObjectInfo &) = delete;
    HandleObjectInfo &operator=(const HandleObjectInfo &) = delete;

    // Records whose handle count reached 0, and cache-managed records that dropped back to one
    // handle while neither loaded nor non-purgeable, since the last sweep of each kind.
    static inline int32_t sZeroCountRecords = 0;
    static inline int32_t sSingleHandleRecords = 0;
    // Advanced by the object cache (see GetFilingGeneration).
    static inline uint64_t sFilingGeneration = 0;

    void SetFlag(uint32_t bits, bool on) { mFlags = on ? (mFlags | bits) : (mFlags & ~bits); }
    // Deletes the held object through its type (the field is cleared first).
    void DeleteObject();
    static MemoryPool &GetPool();
    static int SortCandidates(MetaClassDescription *pType, bool includeRecent, bool vramOrder);
    static void Free(HandleObjectInfo *record);
};

// The count hook of Ptr<HandleObjectInfo>: a pointer to a record holds one handle count.
inline void PtrModifyRefCount(HandleObjectInfo *record, int delta) { record->ModifyHandleCount(delta); }
