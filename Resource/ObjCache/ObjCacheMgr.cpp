// The object cache: filing and finding records by name, flushing and renaming, iteration, the
// sweeps that unload and flush, and the cache's life. Memory management and the load heartbeat
// are in ObjCacheMemory.cpp.
// Invariant: a record carries 0x2 exactly while the cache counts it (filed count and one
// handle count); the iteration cursor never names a record outside its bucket.
#include "Resource/ObjCache/ObjCacheMgr.h"

#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ResourceHooks.h"

// Set by the constructor and cleared by the destructor, so it is null outside a cache's life and
// users of GetInstance must test it.
ObjCacheMgr *ObjCacheMgr::spGlobalObjCache = nullptr;

namespace {

// The meta streams' load heartbeat: the default serialiser beats it once per object read.
void LoadHeartbeat() {
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->CheckLoadBudget();
}

} // namespace

ObjCacheMgr::ObjCacheMgr() {
    spGlobalObjCache = this;
    // Filing state starts afresh with a new cache. The counter also moves in Unfile and twice in
    // the destructor, while filing a record leaves it alone.
    ++HandleObjectInfo::sFilingGeneration;
    InitializeSerializeMetaOperations();
    InstallResourceMetaOperationDefaults();
    SetMetaLoadHeartbeat(&LoadHeartbeat);
    // Made with Create and kept by mpPlaceholder alone. It skips FileRecord, so it sits in no
    // bucket, lacks 0x2 and is missing from mFiledCount.
    HandleObjectInfo *placeholder = HandleObjectInfo::Create(String(), nullptr, nullptr);
    if (placeholder != nullptr)
        placeholder->mFlags |= HandleObjectInfo::eFailed | HandleObjectInfo::eNonPurgeable;
    mpPlaceholder = placeholder;
    // All three stamps start at the same moment, so the first intervals are measured from
    // construction and not from zero.
    const double now = ResourceMemoryProbe::Get().GetSeconds();
    mResumeTime = now;
    mLoadingCallSetTime = now;
    mLoadingCallRunTime = now;
}

ObjCacheMgr::~ObjCacheMgr() {
    ++HandleObjectInfo::sFilingGeneration;
    // Nothing counts as drawn now.
    ResourceAppHooks::Get().AdvanceRenderFrameIndex();
    // The flag is cleared while mpPlaceholder still holds the record; after the reset the raw
    // pointer may no longer be used.
    if (HandleObjectInfo *placeholder = mpPlaceholder.get())
        placeholder->SetNonPurgeable(false);
    mpPlaceholder.reset();
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    // Failed records go first, because IsSweepable passes over any record without an object. The
    // successor is read before the flush, since flushing can give up the cache's hold on the
    // record.
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        if (record->IsCached() && record->IsFailed() && !record->IsNonPurgeable())
            FlushCachedObject(record);
        record = next;
    }
    // Must precede FlushAll: both of its passes skip non-purgeable records, so pinned ones would
    // otherwise stay loaded.
    ReleaseAllNonPurgeable();
    FlushAll();
    // Records still held by handles outlive the cache; they leave the list, not the memory, and
    // are no longer filed anywhere (so they load nothing more).
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr; record = LinkedList<HandleObjectInfo, 0>::Next(record))
        record->SetCached(false);
    list.RemoveAll();
    for (Bucket &bucket : mBuckets)
        bucket.clear();
    mNames.Clear();
    mStoredNames.clear();
    // The buckets were cleared wholesale without going through Unfile, so the generation is moved
    // on by hand here.
    ++HandleObjectInfo::sFilingGeneration;
    mBeforeLoadCallbacks.DeleteAll();
    // If another cache has been constructed since, it owns the global pointer and the heartbeat,
    // and both are left alone.
    if (spGlobalObjCache == this) {
        spGlobalObjCache = nullptr;
        SetMetaLoadHeartbeat(nullptr);
    }
}

// --- Lookups ------------------------------------------------------------------------------

const String &ObjCacheMgr::LowerName(const String &name) {
    // The result is a reference to the one shared buffer, overwritten by the next call with
    // another name. Passing that buffer back in is allowed and skips the copy onto itself.
    if (&name != &mLookupName)
        mLookupName.assign(name.data(), name.size());
    mLookupName.ToLower();
    return mLookupName;
}

HandleBase ObjCacheMgr::RetrieveObject(const String &name, MetaClassDescription *pType) {
    if (name.empty())
        return Placeholder();
    // Find folds case itself, so a hit needs no lowered copy. A record of another type stays filed
    // and the caller gets the placeholder; no second record is made under that name.
    if (HandleObjectInfo *record = Find(name)) {
        if (pType != nullptr && pType != record->mpObjectDescription)
            return Placeholder();
        return HandleBase(record);
    }
    const String &lowered = LowerName(name);
    if (pType == nullptr) {
        // Taken from the lowered name, so "Hero.ABC" and "hero.abc" look up the same type.
        String extension = lowered.Extension();
        pType = MetaClassDescription::FindByExtension(extension.c_str());
        if (pType == nullptr)
            return Placeholder();
    }
    return AddLowered(lowered, nullptr, pType);
}

HandleBase ObjCacheMgr::RetrieveStoredName(const String &name, MetaClassDescription *pType) {
    // A name without capitals has just one spelling to keep, so it shares the ordinary filed
    // record.
    if (name.empty() || LowerName(name) == name)
        return RetrieveObject(name, pType);
    if (pType == nullptr) {
        pType = MetaClassDescription::FindByExtension(LowerName(name).Extension().c_str());
        if (pType == nullptr)
            return Placeholder();
    }
    // The key keeps the exact bytes: "Hero.abc" and "HERO.abc" get two records here, where
    // RetrieveObject would answer one for both.
    const std::string key(name.data(), name.size());
    auto found = mStoredNames.find(key);
    if (found != mStoredNames.end())
        return found->second->mpObjectDescription == pType ? HandleBase(found->second) : Placeholder();
    HandleObjectInfo *record = HandleObjectInfo::Create(name, pType, nullptr);
    if (record == nullptr)
        return Placeholder();
    // FileRecord is bypassed, so the record has no 0x2, no handle count from the cache and no
    // place in the buckets. The table keeps a bare pointer, which is why ForgetStoredName has to
    // run before the record's memory goes.
    record->mFlags |= HandleObjectInfo::eStoredName | HandleObjectInfo::eFailed;
    mStoredNames.emplace(key, record);
    return HandleBase(record);
}

void ObjCacheMgr::ForgetStoredName(HandleObjectInfo *record) {
    auto found = mStoredNames.find(std::string(record->mObjectName.data(), record->mObjectName.size()));
    // The entry is erased only if it points at this very record; another record with the same name
    // keeps its entry.
    if (found != mStoredNames.end() && found->second == record)
        mStoredNames.erase(found);
}

// Unlike RetrieveObject, a miss creates nothing.
HandleBase ObjCacheMgr::FindCachedObjectOrEmpty(const String &name) {
    HandleObjectInfo *record = Find(name);
    return record != nullptr ? HandleBase(record) : Placeholder();
}

bool ObjCacheMgr::FindCachedObject(const String &name) { return Find(name) != nullptr; }

HandleBase ObjCacheMgr::AddCachedObject(const String &name, void *pObject, MetaClassDescription *pType) {
    // No lookup comes first: a new record is created even when the name is already filed.
    return AddLowered(LowerName(name), pObject, pType);
}

HandleBase ObjCacheMgr::AddLowered(const String &loweredName, void *pObject, MetaClassDescription *pType) {
    HandleObjectInfo *record = HandleObjectInfo::Create(loweredName, pType, pObject);
    if (record == nullptr)
        return Placeholder();
    return FileRecord(record);
}

HandleBase ObjCacheMgr::FileRecord(HandleObjectInfo *record) {
    if (record == nullptr || record == mpPlaceholder.get())
        return HandleBase(record);
    record->mFlags |= HandleObjectInfo::eCached;
    if (record->mpObject != nullptr) {
        record->mFlags |= HandleObjectInfo::eLoaded;
        // The object is told which record holds it before that record can be found by name.
        PerformMetaOperation(record->mpObject, record->mpObjectDescription, nullptr, eMetaOpSetHandleObjectInfo,
                             record);
    } else {
        record->mFlags |= HandleObjectInfo::eNeedsLoad;
    }
    // An equal name already filed leaves the tree as it is.
    Refile(record);
    // Counted whether or not Refile found room in the tree. FlushCachedObject takes back one
    // handle count and one filed count for any record with 0x2, so the two stay balanced.
    record->ModifyHandleCount(1);
    ++mFiledCount;
    return HandleBase(record);
}

bool ObjCacheMgr::Refile(HandleObjectInfo *record) {
    if (record->is_linked())
        return false;
    // The index is filled only after the tree accepted the record, so a refused duplicate enters
    // neither and lookups go on answering the earlier record.
    if (!mBuckets[record->GetBucket()].insert(*record).second)
        return false;
    mNames.Insert(record);
    return true;
}

void ObjCacheMgr::Unfile(HandleObjectInfo *record) {
    // A record refused as a duplicate is cached but in no tree, so there is nothing to erase.
    if (!record->is_linked())
        return;
    ++HandleObjectInfo::sFilingGeneration;
    // Must come before the erase, because the step to the successor starts from the record's own
    // place in the tree.
    StepCursorOff(record);
    // The bucket comes from the record itself, so its name has to be unchanged since it was filed.
    Bucket &bucket = mBuckets[record->GetBucket()];
    bucket.erase(bucket.iterator_to(*record));
    mNames.Erase(record);
}

bool ObjCacheMgr::FlushCachedObject(HandleObjectInfo *record) {
    if (record == nullptr || record == mpPlaceholder.get())
        return true;
    ConsoleOut(2) << "ObjCacheMgr::FlushCachedObject" << ": Flushing \"" << record->mObjectName << "\"\n";
    // Only a record the cache counts is uncounted, so a stray call cannot break the counts.
    if (!record->IsCached())
        return true;
    // Holds the record to the end of the function; dropping the cache's handle count below could
    // otherwise leave it with no holder while still in use.
    Ptr<HandleObjectInfo> keep(record);
    // Unloads only a record that is loaded and not failed; the others are just unfiled and
    // uncounted.
    if (!(record->IsFailed() || !record->IsLoaded()))
        record->Unload();
    record->SetCached(false);
    Unfile(record);
    --mFiledCount;
    record->ModifyHandleCount(-1);
    return true;
}

bool ObjCacheMgr::FlushHandle(HandleBase &handle) {
    // Taken before the clear, which would lose the pointer. Clearing before the flush means this
    // handle no longer holds the record when it is unloaded.
    Ptr<HandleObjectInfo> record(handle.GetHandleObjectInfo());
    handle.Clear();
    return FlushCachedObject(record.get());
}

void ObjCacheMgr::RenameCachedObject(const String &oldName, const String &newName) {
    String newLowered = newName;
    newLowered.ToLower();
    HandleObjectInfo *record = Find(oldName);
    if (record == nullptr)
        return;
    // Unfile first: the tree is ordered by name and the bucket depends on it, so renaming a linked
    // record would leave it in the wrong place. The filed count and the cache's handle count stay
    // as they are, since a rename neither adds nor removes a record.
    Unfile(record);
    record->SetCached(false);
    record->SetName(newLowered);
    record->SetCached(true);
    Refile(record);
}

HandleBase ObjCacheMgr::FindByObject(const void *pObject) {
    // Records not yet loaded have a null object, so a null argument would match the first of them.
    // The search walks every bucket and its cost grows with the number of filed records.
    if (pObject != nullptr) {
        for (Bucket &bucket : mBuckets)
            for (HandleObjectInfo &record : bucket)
                if (record.mpObject == pObject)
                    return HandleBase(&record);
    }
    return Placeholder();
}

// Names come out in their filed, lower-cased form and are compared with pExclude in that form. A
// null pExclude filters nothing.
void ObjCacheMgr::CollectResourceNames(Set<String> &names, const Set<String> *pExclude) {
    for (Bucket &bucket : mBuckets)
        for (HandleObjectInfo &record : bucket)
            if (pExclude == nullptr || !pExclude->Contains(record.mObjectName))
                names.Insert(record.mObjectName);
}

// --- Iteration ----------------------------------------------------------------------------

HandleBase ObjCacheMgr::GetFirstObject() {
    // Drops any step left pending by an earlier iteration, so the next GetNextObject moves on from
    // the record answered here.
    mbIterAtNext = false;
    for (int32_t b = 0; b < kBucketCount; ++b) {
        Bucket &bucket = mBuckets[b];
        // A bucket whose smallest record is failed is passed over whole.
        if (bucket.empty() || bucket.begin()->IsFailed())
            continue;
        mIterBucket = b;
        mpIterNode = &*bucket.begin();
        return HandleBase(mpIterNode);
    }
    mpIterNode = nullptr;
    return Placeholder();
}

HandleBase ObjCacheMgr::GetNextObject() {
    // The record answered last has been unfiled and the cursor already stands on its successor.
    // With A, B, C and the cursor on B, flushing B moves it to C; this call then answers C without
    // stepping past it.
    if (mbIterAtNext) {
        mbIterAtNext = false;
        return mpIterNode != nullptr ? HandleBase(mpIterNode) : Placeholder();
    }
    if (mpIterNode == nullptr)
        return Placeholder();
    // The same step serves ordinary advancing. It marks the cursor as already moved, so the mark
    // is cleared again before answering. Failed records are not skipped here, unlike at the start
    // of a bucket in GetFirstObject.
    StepCursorOff(mpIterNode);
    mbIterAtNext = false;
    return mpIterNode != nullptr ? HandleBase(mpIterNode) : Placeholder();
}

void ObjCacheMgr::StepCursorOff(HandleObjectInfo *record) {
    if (record != mpIterNode || record == nullptr)
        return;
    // Needs the record still linked in bucket mIterBucket. At the end of that bucket the search
    // goes on through the later ones, and a null cursor means the iteration is over.
    Bucket::iterator next = ++mBuckets[mIterBucket].iterator_to(*record);
    mbIterAtNext = true;
    if (next != mBuckets[mIterBucket].end()) {
        mpIterNode = &*next;
        return;
    }
    for (int32_t b = mIterBucket + 1; b < kBucketCount; ++b) {
        if (!mBuckets[b].empty()) {
            mIterBucket = b;
            mpIterNode = &*mBuckets[b].begin();
            return;
        }
    }
    mpIterNode = nullptr;
}

// --- Sweeps -------------------------------------------------------------------------------

bool ObjCacheMgr::IsFlushable(const HandleObjectInfo *record) const {
    // The single handle count is the cache's own, so 1 means nobody outside holds the record.
    if (record == nullptr || !record->IsCached() || record->mHandleCount != 1)
        return false;
    // Without an object the lock, non-purgeable and drawn-frame tests do not apply.
    if (record->mpObject == nullptr)
        return true;
    return (record->mFlags & (HandleObjectInfo::eLoading | HandleObjectInfo::eNonPurgeable)) == 0 &&
           record->mLockCount <= 0 && record->mLastRenderedFrame != ResourceAppHooks::Get().GetRenderFrameIndex();
}

bool ObjCacheMgr::IsSweepable(const HandleObjectInfo *record, MetaClassDescription *pType, int32_t renderFrame) {
    // Unlike IsFlushable, the handle count is not tested, so records held elsewhere qualify too;
    // UnloadAllOfType unloads those in place and keeps them filed. An object is required.
    return (record->mFlags & (HandleObjectInfo::eLoading | HandleObjectInfo::eNonPurgeable)) == 0 &&
           record->IsCached() && record->mLockCount <= 0 && record->mpObject != nullptr &&
           record->mLastRenderedFrame != renderFrame && (pType == nullptr || record->mpObjectDescription == pType);
}

int ObjCacheMgr::UnloadAllOfType(MetaClassDescription *pType) {
    const int32_t renderFrame = ResourceAppHooks::Get().GetRenderFrameIndex();
    int count = 0;
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        // Read before the record is touched, as flushing may release it.
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        if (IsSweepable(record, pType, renderFrame)) {
            // Counted only when something changed: a record that refuses to unload (its object
            // was set while it still needs a load) would otherwise keep FlushAll going forever.
            if (record->mHandleCount == 1)
                count += FlushCachedObject(record) ? 1 : 0;
            else
                count += record->Unload() ? 1 : 0;
        }
        record = next;
    }
    ConsoleOut(2) << (pType != nullptr ? "ObjCacheMgr::UnloadAllOfType" : "ObjCacheMgr::UnloadAllUnloadable")
                  << " : Unloaded " << count << " objects\n";
    return count;
}

// A null type matches every type in IsSweepable.
int ObjCacheMgr::UnloadAllUnloadable() { return UnloadAllOfType(nullptr); }

int ObjCacheMgr::FlushAll() {
    // Repeated because unloading one object can release handles it held on others, which only then
    // drop to the cache's single count. It ends at the first pass that changes nothing.
    while (UnloadAllUnloadable() > 0) {
    }
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr;) {
        HandleObjectInfo *next = LinkedList<HandleObjectInfo, 0>::Next(record);
        const bool loadedWhole = record->IsLoaded() && !record->IsFailed();
        // These records have other holders, while IsFlushable asks for a handle count of exactly
        // 1. So a flush happens here only if the heartbeat's callbacks or loading call let the
        // other handles go.
        if (record->IsCached() && !record->IsNonPurgeable() && !loadedWhole && record->mHandleCount != 1) {
            CheckLoadBudget();
            if (IsFlushable(record)) {
                FlushCachedObject(record);
                next = list.GetHead(); // the heartbeat may have changed anything: start again
            }
        }
        record = next;
    }
    // The answer is the number reported for orphaned records; objects unloaded by the passes above
    // are not in it.
    int flushed = HandleObjectInfo::RemoveOrphanedRecords();
    HandleObjectInfo::FreeUnusedRecords();
    return flushed;
}

void ObjCacheMgr::ReleaseAllNonPurgeable() {
    LinkedList<HandleObjectInfo, 0> &list = HandleObjectInfo::GetRecordList();
    for (HandleObjectInfo *record = list.GetHead(); record != nullptr; record = LinkedList<HandleObjectInfo, 0>::Next(record))
        if (record->IsCached())
            record->SetNonPurgeable(false);
}

void ObjCacheMgr::Update() {
    // Runs first so that records it lets go can be freed in the same frame.
    ManageMemory();
    HandleObjectInfo::FreeUnusedRecords();
}

// --- Before-load callbacks ----------------------------------------------------------------

void ObjCacheMgr::AddBeforeLoadCallback(FunctionBase *callback) {
    if (callback != nullptr)
        mBeforeLoadCallbacks.AddTail(callback);
}

bool ObjCacheMgr::RemoveBeforeLoadCallback(const FunctionBase &callback) {
    for (FunctionBase *f = mBeforeLoadCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f)) {
        // Matched by equality, so a temporary equal to the registered callback will do. Only the
        // first match is removed.
        if (f->IsEqual(callback)) {
            mBeforeLoadCallbacks.Remove(f);
            // If the caller passed the registered object itself, it is unlinked but not deleted,
            // and the caller owns it again; deleting it would leave the caller's reference
            // dangling.
            if (f != &callback)
                delete f;
            return true;
        }
    }
    return false;
}
