// Resource records: creation from their pool, counts, load, unload and save, the unload-candidate
// sweeps over the global record list, record freeing, the record's type description and the
// default of operation 44.
// Invariant: a record leaves the global list only when it is freed, and it is freed only with a
// handle count of 0; a load never hands out an object that its loader did not fully read.
#include "Resource/ObjCache/HandleObjectInfo.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "Core/CRC.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"

namespace {

int32_t CurrentFrame() { return ResourceAppHooks::Get().GetFrameIndex(); }

} // namespace

// --- Operation 44 -------------------------------------------------------------------------

int MetaOperation_ExistsDefault(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    // The answer travels in mbResult; the return value only says whether the request could be
    // handled. Exists reads mbResult alone, so a null request is the one case that answers
    // failure.
    auto *request = static_cast<MetaOpExistsData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    const String &name = request->mName;
    if (name.find_first_of("*?") != String::npos) {
        request->mbResult = false;
        return eMetaOpSucceed;
    }
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    // Without a file system the answer is a plain "does not exist", not a failed operation.
    request->mbResult = fileSystem != nullptr && fileSystem->ExistFile(name);
    return eMetaOpSucceed;
}

void InstallResourceMetaOperationDefaults() {
    static bool sInstalled = false;
    // Exists and Load both call this, so whichever runs first installs the default, and a default
    // set later by other code is not overwritten.
    if (sInstalled)
        return;
    sInstalled = true;
    SetMetaOperationDefault(eMetaOpExists, &MetaOperation_ExistsDefault);
}

// --- Creation and freeing -----------------------------------------------------------------

MemoryPool &HandleObjectInfo::GetPool() {
    // Never destroyed: handles released during static destruction still return their records.
    static MemoryPool *sPool = new MemoryPool("HandleObjectInfo", int32_t(sizeof(HandleObjectInfo)), 1024, 512);
    return *sPool;
}

LinkedList<HandleObjectInfo, 0> &HandleObjectInfo::GetRecordList() {
    // Allocated and never deleted for the same reason as the pool: a record returned during static
    // destruction still has to unlink itself from this list.
    static LinkedList<HandleObjectInfo, 0> *sList = new LinkedList<HandleObjectInfo, 0>();
    return *sList;
}

// These count events, not records: a record that drops to 0, is picked up and drops again adds
// two. The sweeps use them only to decide whether a walk of the list is worthwhile.
int32_t HandleObjectInfo::GetZeroCountRecords() { return sZeroCountRecords; }
int32_t HandleObjectInfo::GetSingleHandleRecords() { return sSingleHandleRecords; }

HandleObjectInfo::HandleObjectInfo(const String &name, MetaClassDescription *pDesc, void *pObject)
    : mObjectName(name), mpObject(pObject), mpObjectDescription(pDesc) {
    // The whole word is set here, so a new record starts with every state bit clear: not cached,
    // not loaded, not waiting for a load. A CRC of 0xA1B2C3D4 gives bucket 0xA1 and flags
    // 0xA1000000.
    mFlags = ComputeBucket(mObjectName) << eBucketShift;
    mNamePrefix = NamePrefix(mObjectName.View());
}

HandleObjectInfo *HandleObjectInfo::Create(const String &name, MetaClassDescription *pDesc, void *pObject) {
    void *memory = GetPool().Alloc("HandleObjectInfo");
    if (memory == nullptr)
        return nullptr;
    HandleObjectInfo *record = ::new (memory) HandleObjectInfo(name, pDesc, pObject);
    // The record starts with a handle count of 0, which the zero counter does not notice. Any
    // FreeUnusedRecords walk that does run will free it, so the caller must take a handle before a
    // sweep can happen.
    GetRecordList().AddTail(record);
    return record;
}

void HandleObjectInfo::ReturnToPool(HandleObjectInfo *record) {
    if (record == nullptr)
        return;
    // The list links are part of the record, so it is unlinked before the destructor runs and the
    // memory goes back last. The object pointer is not followed: an object still held is left to
    // its owner.
    GetRecordList().Remove(record);
    record->~HandleObjectInfo();
    GetPool().Free(record);
}

void HandleObjectInfo::Free(HandleObjectInfo *record) {
    // The hook unlinks itself from a bucket tree when destroyed; the name goes with the record.
    if (record != nullptr && record->IsStoredName())
        if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
            cache->ForgetStoredName(record);
    ReturnToPool(record);
}

uint32_t HandleObjectInfo::ComputeBucket(const String &name) { return CRC32(0, name.data(), name.size()) >> 24; }

uint16_t HandleObjectInfo::ToKilobytes(uint32_t bytes) {
    // Widened to 64 bits because adding 1023 to a size near 4 GiB would wrap to a tiny number. 1
    // byte gives 1 KB, 1024 give 1 and 1025 give 2; only 0 gives 0, which SortCandidates relies on
    // to recognise records without a cost.
    uint64_t kb = (static_cast<uint64_t>(bytes) + 1023) >> 10;
    return kb > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(kb);
}

// --- Counts -------------------------------------------------------------------------------

int32_t HandleObjectInfo::ModifyLockCount(int32_t delta) {
    const int32_t before = mLockCount;
    mLockCount += delta;
    // The object hears only of the first lock and the last unlock: 0 to 1 sends Lock, 1 to 2 and
    // back sends nothing, 1 to 0 sends Unlock. Without an object only the count moves, and
    // SetObject sends the Lock when a cached record receives one.
    if (mpObject != nullptr) {
        if (before == 0 && mLockCount > 0)
            PerformMetaOperation(mpObject, mpObjectDescription, nullptr, eMetaOpLock, nullptr);
        else if (before > 0 && mLockCount == 0)
            PerformMetaOperation(mpObject, mpObjectDescription, nullptr, eMetaOpUnlock, nullptr);
    }
    return mLockCount;
}

// --- Name, object, flags ------------------------------------------------------------------

void HandleObjectInfo::SetName(const String &name) {
    mObjectName = name;
    // The old bucket byte is masked out before the new one is combined in, and the 24 state bits
    // stay: flags 0x12004002 with new bucket 0x7F become 0x7F004002. The name is stored first
    // because both the bucket and the prefix are computed from it.
    mFlags = (mFlags & ~static_cast<uint32_t>(eBucketMask)) | (ComputeBucket(mObjectName) << eBucketShift);
    mNamePrefix = NamePrefix(mObjectName.View());
}

void HandleObjectInfo::SetObject(void *pObject) {
    // Setting the same object again does nothing, so it is not told about the record or locked a
    // second time.
    if (pObject == mpObject)
        return;
    if (pObject != nullptr && (mFlags & eCached) != 0) {
        // Both operations run while mpObject still holds the previous pointer. The record is
        // announced before the lock, so the object already knows its record when it is locked.
        PerformMetaOperation(pObject, mpObjectDescription, nullptr, eMetaOpSetHandleObjectInfo, this);
        if (mLockCount > 0)
            PerformMetaOperation(pObject, mpObjectDescription, nullptr, eMetaOpLock, nullptr);
    }
    mpObject = pObject;
}

void HandleObjectInfo::MarkNeedsLoad() {
    // Failed and loaded are cleared because Load returns early on either. A held object stays in
    // place until Load deletes it, and the cached, non-purgeable and bucket bits are untouched.
    mFlags &= ~static_cast<uint32_t>(eNeedsLoad | eFailed | eLoaded | eNeedsReload | eExists);
    mFlags |= eNeedsLoad;
}

void HandleObjectInfo::DeleteObject() {
    void *object = mpObject;
    // Cleared before the deletion, so code run by the object's destructor that looks back at the
    // record finds no half-destroyed object. The flags are left to the caller, which is why Load
    // and Unload set them beforehand.
    mpObject = nullptr;
    if (object != nullptr && mpObjectDescription != nullptr)
        mpObjectDescription->Delete(object);
}

// --- Exists, load, unload, save -----------------------------------------------------------

bool HandleObjectInfo::IsUsable() {
    if (mpObject != nullptr || HasFlags(eLoaded | eNeedsReload | eExists))
        return true;
    // This question can change the record: a negative answer from Exists sets the failed flag, so
    // later calls stop here without asking the file system, and Load refuses too until
    // MarkNeedsLoad or Reload.
    return !IsFailed() && Exists();
}

bool HandleObjectInfo::Exists() {
    // A record without a name is not marked failed; it simply has nothing to ask about.
    if (mObjectName.empty())
        return false;
    InstallResourceMetaOperationDefaults();
    MetaOpExistsData request;
    request.mName = mObjectName;
    // Asked of the type with no object, since none need be loaded. A type with its own operation
    // answers for itself; the others use the default installed above.
    PerformMetaOperation(nullptr, mpObjectDescription, nullptr, eMetaOpExists, &request);
    if (request.mbResult) {
        mFlags |= eExists;
        return true;
    }
    mFlags &= ~static_cast<uint32_t>(eExists);
    mFlags |= eFailed;
    return false;
}

namespace {
// Constant-initialised, so a load begun during static initialisation is not wiped out by a later
// constructor. Relaxed order is enough because no other data is published through the counter.
constinit std::atomic<uint64_t> sLoadCount{0};
} // namespace

uint64_t HandleObjectInfo::GetLoadCount() { return sLoadCount.load(std::memory_order_relaxed); }

bool HandleObjectInfo::Load(const String &overridePath) {
    if ((mFlags & eLoading) != 0)
        return false; // reached again while it loads: no object, no message
    if ((mFlags & eStoredName) != 0)
        return false; // a name only: the file is the filed record's
    // True here means only that there is nothing to load, not that an object is present: the
    // creator of an uncached record supplies it.
    if ((mFlags & eCached) == 0)
        return true;
    // The memory management below may sweep the cache; this record must outlive the load.
    Ptr<HandleObjectInfo> keep(this);
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    // Memory is reclaimed only when a real load is coming, not for a record already settled as
    // loaded or failed. The handle held above also keeps RemoveOrphanedRecords away, since that
    // flushes only records with exactly one handle.
    if ((mFlags & (eFailed | eLoaded)) == 0 && cache != nullptr)
        cache->ManageMemory();
    if ((mFlags & eFailed) != 0)
        return false;
    mLastUsedFrame = CurrentFrame();
    if ((mFlags & eLoaded) != 0)
        return true;

    // Set before the callbacks, the loading call and the loader, any of which may reach this
    // record again; the test at the top then turns them back. SortCandidates also passes over a
    // loading record.
    mFlags |= eLoading;
    sLoadCount.fetch_add(1, std::memory_order_relaxed);
    if (cache != nullptr)
        cache->CheckLoadBudget();
    mFlags &= ~static_cast<uint32_t>(eNeedsLoad | eFailed | eLoaded | eNeedsReload | eExists);
    // The previous object goes before the new one is read, so the two are never held together. If
    // the load then fails, the old object is not brought back.
    DeleteObject();

    InitializeSerializeMetaOperations();
    InstallResourceMetaOperationDefaults();
    MetaOpLoadData request;
    // The override changes only which file is read; the record keeps its name, bucket and place in
    // the cache.
    request.mFileName = overridePath.empty() ? mObjectName : overridePath;
    const int answer = PerformMetaOperation(nullptr, mpObjectDescription, nullptr, eMetaOpLoad, &request);
    // A loader that answered failure, or made no object, gives no object: whatever it read
    // part-way is deleted and the record is failed, never loaded.
    const bool loaded = request.mbResult && answer != eMetaOpFail && request.mpObject != nullptr;
    if (!loaded && request.mpObject != nullptr && mpObjectDescription != nullptr)
        mpObjectDescription->Delete(request.mpObject);

    if (loaded) {
        // Set before SetObject, so the operations it sends see a record that already counts as
        // loaded. SetObject also passes on any lock held on the record.
        mFlags |= eLoaded | eExists;
        SetObject(request.mpObject);
        if (!overridePath.empty()) {
            // The loader was given the other path, so the object is told the record's own name. It
            // gets a copy because the operation receives a writable pointer.
            String name = mObjectName;
            PerformMetaOperation(mpObject, mpObjectDescription, nullptr, eMetaOpSetObjectName, &name);
        }
        // A size that is unknown or negative becomes 0. With a video budget set, such a record is
        // never a heap unload candidate.
        SetHeapSize(request.mHeapBytes > 0 ? static_cast<uint32_t>(request.mHeapBytes) : 0);
        ConsoleOut(2, "Cache") << "Loaded: " << mObjectName << "\n";
    } else {
        // The need-load bits were cleared above, so ReachObject will not try again on each access.
        mFlags |= eFailed;
        ConsoleOut(1, "Cache") << "Failed to load: " << mObjectName << "\n";
    }
    mFlags &= ~static_cast<uint32_t>(eLoading);
    return loaded;
}

bool HandleObjectInfo::Reload(const String &overridePath) {
    // Without this, Load would return at once for a record that is loaded or failed.
    MarkNeedsLoad();
    Load(overridePath);
    return true;
}

bool HandleObjectInfo::Unload() {
    // A need-load bit also blocks a second unload, and a lock protects the object where a mere
    // handle does not.
    if (mpObject == nullptr || mLockCount > 0 || (mFlags & (eNeedsLoad | eFailed | eNonPurgeable)) != 0)
        return false;
    const int32_t frame = CurrentFrame();
    // Logged before the stamp below overwrites the age: last used on frame 120 and unloaded on 500
    // prints 380. The subtraction is done in 64 bits so it cannot overflow.
    ConsoleOut(2) << "HandleObjectInfo::Unload" << " : Unloading: " << mObjectName << " ("
                  << static_cast<int64_t>(frame) - mLastUsedFrame << " frames old.)\n";
    mFlags &= ~static_cast<uint32_t>(eLoaded);
    // Either bit makes ReachObject load the object again on its next access; the reload bit also
    // lets IsUsable answer true without touching the file system.
    mFlags |= eNeedsReload | eNeedsLoad;
    mLastUsedFrame = frame;
    DeleteObject();
    return true;
}

bool HandleObjectInfo::QuickSave() {
    Ptr<HandleObjectInfo> keep(this);
    // An unloaded record is read back first, because saving writes the object in memory.
    if ((mFlags & eFailed) != 0 || ((mFlags & eCached) != 0 && (mFlags & eLoaded) == 0))
        Load();
    // A copy, so that resolving the path leaves the record's name alone.
    String path = mObjectName;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || !fileSystem->ResolvePath(path)) {
        ConsoleOut(0, "FileSystem") << "HandleObjectInfo::QuickSave" << ": No file named \"" << mObjectName
                                    << "\" could be found!\n";
        return false;
    }
    ResourceAppHooks &app = ResourceAppHooks::Get();
    HandleBase *prefs = app.GetPrefs();
    // Preferences are recognised by record identity, not by name, and are written by the
    // application instead of the stream below.
    if (prefs != nullptr && prefs->GetHandleObjectInfo() == this) {
        // Said once the file is written: a save that failed (a full disk) has said why instead.
        const bool saved = app.SavePreferences(true);
        if (saved)
            ConsoleOut(0, "FileSystem") << "HandleObjectInfo::QuickSave" << ": Saved to \"" << path << "\".\n";
        return saved;
    }
    MetaStream stream;
    if (!stream.Open(path, MetaStream::eMetaStream_Write))
        return false;
    void *object = ReachObject();
    int result = object != nullptr ? PerformMetaSerialize(object, mpObjectDescription, nullptr, &stream) : eMetaOpFail;
    // An object that could not be written whole (or not at all) never replaces its file.
    if (result != eMetaOpSucceed)
        stream.SetFailed();
    return stream.Close();
}

// --- Sweeps -------------------------------------------------------------------------------

bool HandleObjectInfo::HeapOrder(const HandleObjectInfo *a, const HandleObjectInfo *b) {
    // std::sort needs a strict order, so equal records must compare false both ways. Recent
    // records sort first because SortCandidates reverses the result when it rebuilds the list.
    if (a->mLastUsedFrame != b->mLastUsedFrame)
        return a->mLastUsedFrame > b->mLastUsedFrame;
    return a->mHeapSizeKB < b->mHeapSizeKB;
}

bool HandleObjectInfo::VramOrder(const HandleObjectInfo *a, const HandleObjectInfo *b) {
    if (a->mLastUsedFrame != b->mLastUsedFrame)
        return a->mLastUsedFrame > b->mLastUsedFrame;
    return a->mVramSizeKB < b->mVramSizeKB;
}

bool HandleObjectInfo::CombinedOrder(const HandleObjectInfo *a, const HandleObjectInfo *b) {
    if (a->mLastUsedFrame != b->mLastUsedFrame)
        return a->mLastUsedFrame > b->mLastUsedFrame;
    // Two capped sizes can add up to 131070, so the sum is made in 32 bits.
    return uint32_t(a->mHeapSizeKB) + a->mVramSizeKB < uint32_t(b->mHeapSizeKB) + b->mVramSizeKB;
}

int HandleObjectInfo::SortCandidates(MetaClassDescription *pType, bool includeRecent, bool vramOrder) {
    ResourceAppHooks &app = ResourceAppHooks::Get();
    // Kept in 64 bits so the age cannot overflow. A never-used record has last-used frame -1 and
    // counts as old: on frame 5 its age is 6.
    const int64_t frame = app.GetFrameIndex();
    const int32_t renderFrame = app.GetRenderFrameIndex();
    const bool vramBudget = ResourceRenderHooks::Get().GetVramBudget() > 0;
    LinkedList<HandleObjectInfo, 0> &list = GetRecordList();
    std::vector<HandleObjectInfo *, StdAllocator<HandleObjectInfo *>> candidates;
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        // Fetched before the record may be unlinked, which would lose the way forward. Records
        // that are not candidates keep their relative order.
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        // Unless recent ones are included, the age must exceed 1: on frame 100 a record used on 99
        // stays and one used on 98 qualifies. Anything drawn on the current render frame stays in
        // either case. The video sweep ignores the type and wants a video cost.
        const bool candidate =
            (includeRecent || frame - record->mLastUsedFrame > 1) &&
            (vramOrder || pType == nullptr || record->mpObjectDescription == pType) &&
            (record->mFlags & (eLoading | eNonPurgeable)) == 0 && (record->mFlags & eCached) != 0 &&
            record->mLockCount <= 0 && record->mpObject != nullptr && record->mLastRenderedFrame != renderFrame &&
            (vramOrder ? record->mVramSizeKB != 0 : (!vramBudget || record->mHeapSizeKB != 0));
        if (candidate) {
            list.Remove(record);
            candidates.push_back(record);
        }
        record = next;
    }
    // The order follows the budget being relieved; without a video budget video memory is charged
    // to the heap, so the sum counts. Sizes 4 and 9 KB on frame 10 and any size on frame 7 sort as
    // 4, 9, frame 7, and the list then begins with frame 7, 9, 4.
    if (vramOrder)
        std::sort(candidates.begin(), candidates.end(), &VramOrder);
    else if (vramBudget)
        std::sort(candidates.begin(), candidates.end(), &HeapOrder);
    else
        std::sort(candidates.begin(), candidates.end(), &CombinedOrder);
    // Most recent first in the array, each pushed onto the head: the list begins with the oldest.
    for (HandleObjectInfo *record : candidates)
        list.AddHead(record);
    // UnloadCandidates takes this many records from the head of the list, so nothing may be put at
    // the head between the sort and that walk.
    return static_cast<int>(candidates.size());
}

int HandleObjectInfo::SortUnloadCandidates(MetaClassDescription *pType, bool includeRecent) {
    return SortCandidates(pType, includeRecent, false);
}

int HandleObjectInfo::SortVramUnloadCandidates(bool includeRecent) {
    return SortCandidates(nullptr, includeRecent, true);
}

int HandleObjectInfo::RemoveOrphanedRecords() {
    if (sSingleHandleRecords <= 0)
        return 0;
    // Reset before the walk, so records that drop to one handle while others are flushed trigger
    // the next sweep.
    sSingleHandleRecords = 0;
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return 0;
    int flushed = 0;
    LinkedList<HandleObjectInfo, 0> &list = GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        // A handle count of 1 on a cached record is the cache's own. This sweep only flushes;
        // UnloadCandidates calls FreeUnusedRecords after it to free what is left without a handle.
        if ((record->mFlags & eCached) != 0 && (record->mFlags & (eLoaded | eNonPurgeable)) == 0 &&
            record->mHandleCount == 1) {
            cache->FlushCachedObject(record);
            ++flushed;
        }
        record = next;
    }
    return flushed;
}

int HandleObjectInfo::FreeUnusedRecords() {
    if (sZeroCountRecords <= 0)
        return 0;
    // Reset first: deleting an object below may release handles it held, and a record that reaches
    // 0 behind the walk must still trigger another sweep.
    sZeroCountRecords = 0;
    int freed = 0;
    LinkedList<HandleObjectInfo, 0> &list = GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        if (record->mHandleCount == 0) {
            // A record the cache loaded and then let go (a flush that could not unload it)
            // still owns its object, which nothing can reach any more: it goes with the record
            // instead of leaking and keeping the address of a freed record.
            if (record->mpObject != nullptr && record->IsLoaded() && !record->IsCached() && record->mLockCount <= 0)
                record->DeleteObject();
            // An object pointer that did not meet the test above is left alone, since the creator
            // of an uncached record owns what it put there.
            Free(record);
            ++freed;
        }
        record = next;
    }
    return freed;
}

// --- Type description ---------------------------------------------------------------------

// The record is not standard-layout (it carries its list and tree links as bases), but it has no
// virtual functions or virtual bases, so offsetof gives the fields' real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

int RecordScriptLock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    // Despite its name, the script lock takes a handle, not a lock count: it keeps the record from
    // being freed, but Unload may still delete its object.
    static_cast<HandleObjectInfo *>(pObj)->ModifyHandleCount(1);
    return eMetaOpSucceed;
}

int RecordScriptUnlock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    // Reaching 0 here only counts the record; it stays valid until FreeUnusedRecords runs.
    static_cast<HandleObjectInfo *>(pObj)->ModifyHandleCount(-1);
    return eMetaOpSucceed;
}

int RecordToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = static_cast<HandleObjectInfo *>(pObj)->mObjectName;
    return eMetaOpSucceed;
}

int RecordGetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = "Cached Object: " + static_cast<HandleObjectInfo *>(pObj)->mObjectName;
    return eMetaOpSucceed;
}

} // namespace

void HandleObjectInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Records are made only by Create; generic code may not make or copy one.
    static const MetaObjectFunctions sNoFunctions{};
    // The description keeps this address, so the table is static; the members below are static for
    // the same reason.
    pDesc->mpVTable = &sNoFunctions;
    static MetaMemberDescription sName, sFlags, sHandleCount, sLockCount;
    sName.Init("mObjectName", int32_t(offsetof(HandleObjectInfo, mObjectName)), &GetMetaClassDescription<String>);
    // The flag word is described as a Flags (one 32-bit word), as scripts and tools see it.
    static_assert(sizeof(Flags) == sizeof(HandleObjectInfo::mFlags), "Flags is the flag word");
    // The offset is that of the whole word, so a script that writes it can also alter the bucket
    // byte, which must keep matching the name.
    sFlags.Init("mFlags", int32_t(offsetof(HandleObjectInfo, mFlags)), &GetMetaClassDescription<Flags>);
    sHandleCount.Init("mHandleCount", int32_t(offsetof(HandleObjectInfo, mHandleCount)), &GetMetaClassDescription<int>);
    sLockCount.Init("mLockCount", int32_t(offsetof(HandleObjectInfo, mLockCount)), &GetMetaClassDescription<int>);
    pDesc->AddMember(&sName);
    pDesc->AddMember(&sFlags);
    pDesc->AddMember(&sHandleCount);
    pDesc->AddMember(&sLockCount);
    InstallMetaOperation<HandleObjectInfo, eMetaOpScriptLock>(pDesc, &RecordScriptLock);
    InstallMetaOperation<HandleObjectInfo, eMetaOpScriptUnlock>(pDesc, &RecordScriptUnlock);
    InstallMetaOperation<HandleObjectInfo, eMetaOpToString>(pDesc, &RecordToString);
    InstallMetaOperation<HandleObjectInfo, eMetaOpGetObjectName>(pDesc, &RecordGetObjectName);
}
