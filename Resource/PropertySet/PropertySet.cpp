// Property sets: keys, parents and children, imports, records and run-time sets, and the typed
// access the engine's modules use.
// Invariant: every depth-first walk enters a set only through SearchMark, which refuses a set
// already on the walk's path, so no walk recurses without end; a set never adds a parent whose
// ancestry holds it.
#include "Resource/PropertySet/PropertySet.h"

#include <cstring>
#include <new>

#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

PropertySet *ReachSet(const HandleBase &handle) { return static_cast<PropertySet *>(handle.GetObject()); }

// Whether a value of the type is a plain scalar (int, float, bool), whose copy is its bytes and
// whose destruction does nothing.
bool IsPlainScalar(const MetaClassDescription *type) {
    static const MetaClassDescription *const kScalars[] = {GetMetaClassDescription<int>(), GetMetaClassDescription<float>(),
                                                           GetMetaClassDescription<bool>()};
    return type == kScalars[0] || type == kScalars[1] || type == kScalars[2];
}


} // namespace

// --- Life ---------------------------------------------------------------------------------

PropertySet::PropertySet(const PropertySet &source) : ListNode<PropertySet, 0>() {
    ImportKeysFrom(const_cast<PropertySet &>(source), false, false, Handle<PropertySet>());
}

PropertySet::~PropertySet() {
    DropKeyLookupCache();
    ++sKeyGeneration; // a set at this address later is another set
    LeaveDispatches();
    if ((mChangeMarkers & eMarkQueued) != 0)
        GetDirtyList().Remove(this);
    LeavePostLoadQueue();
    Clear();
    if ((mChangeMarkers & eMarkQueued) != 0) // a notification during Clear queued it again
        GetDirtyList().Remove(this);
    if (HandleObjectInfo *record = mpOwnRecord) {
        mpOwnRecord = nullptr;
        // The record no longer names a set that is gone.
        if (record->mpObject == this)
            record->mpObject = nullptr;
        if (mbHoldsRecordCount)
            record->ModifyHandleCount(-1);
    }
}

// --- Keys ---------------------------------------------------------------------------------

bool PropertySet::IsUsable(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr && record->IsUsable();
}

// --- The lookup cache of searches through parents ------------------------------------------
//
// Hot path of inherited reads. A set with parents lays out once the sets its depth-first walk
// reaches, in the order it reaches them (its path), and remembers per key asked for the record
// found (or none) and how many steps along the path the walk took. A remembered answer is the
// walk's answer while
// - the key generation is the one the path was laid out in (no set gained or lost a key, changed
//   its parents, was read or destroyed since);
// - every record on the steps taken still holds the set it held when the path was laid out (a
//   record may be unloaded, or given another set, without any set changing): checked on use;
// - no other walk toward the parents is under way (its marks would cut the walk short).
// A path is laid out only when every parent on it holds its set, so the walk it stands for never
// loads anything; otherwise the set walks until the generation changes. An answer stamps the
// records of the steps taken with the frame, as reaching them does.

struct PropertySet::KeyLookupCache {
    struct Step {
        HandleObjectInfo *mpRecord;
        PropertySet *mpSet;
    };
    struct Entry {
        uint64_t mKey;
        KeyInfo *mpInfo;
        int32_t mSteps; // steps of the path taken; kEmpty for a free slot
    };
    static constexpr int32_t kEmpty = -1;
    static constexpr int32_t kMaxPath = 64;
    static constexpr int32_t kFirstSlotBits = 4, kMaxSlotBits = 10;

    uint64_t mGeneration = 0;
    bool mbPathUsable = false;
    DArray<Step> mPath;
    Entry *mpSlots = nullptr;
    int32_t mSlotBits = 0;
    int32_t mSlotShift = 64; // 64 - mSlotBits
    int32_t mSlotMask = 0;   // (1 << mSlotBits) - 1
    int32_t mUsed = 0;

    ~KeyLookupCache() { delete[] mpSlots; }

    int32_t SlotOf(uint64_t key) const {
        // Fibonacci hashing: the top bits of the product mix every bit of the key.
        return static_cast<int32_t>((key * 0x9E3779B97F4A7C15ull) >> mSlotShift);
    }
    // Find and TakeSteps are the remembered search's whole work: always inlined, so that how the
    // library's files are batched for the compiler cannot put a call into it.
    [[gnu::always_inline]] Entry *Find(uint64_t key) {
        const int32_t mask = mSlotMask;
        for (int32_t slot = SlotOf(key);; slot = (slot + 1) & mask) {
            Entry &entry = mpSlots[slot];
            if (entry.mSteps == kEmpty)
                return nullptr;
            if (entry.mKey == key)
                return &entry;
        }
    }
    void MakeSlots(int32_t bits) {
        delete[] mpSlots;
        mSlotBits = bits;
        mSlotShift = 64 - bits;
        mSlotMask = (1 << bits) - 1;
        mpSlots = new Entry[size_t(1) << bits];
        ForgetAnswers();
    }
    void ForgetAnswers() {
        for (int32_t i = 0, n = 1 << mSlotBits; i < n; ++i)
            mpSlots[i].mSteps = kEmpty;
        mUsed = 0;
    }
    void Add(uint64_t key, KeyInfo *info, int32_t steps) {
        // At most half full, so every probe ends at a free slot.
        if (2 * (mUsed + 1) > (1 << mSlotBits)) {
            if (mSlotBits < kMaxSlotBits) {
                Entry *old = mpSlots;
                const int32_t oldCount = 1 << mSlotBits;
                mpSlots = nullptr;
                MakeSlots(mSlotBits + 1);
                for (int32_t i = 0; i < oldCount; ++i)
                    if (old[i].mSteps != kEmpty)
                        Place(old[i]);
                delete[] old;
            } else {
                ForgetAnswers();
            }
        }
        Place(Entry{key, info, steps});
    }
    void Place(const Entry &made) {
        const int32_t mask = mSlotMask;
        int32_t slot = SlotOf(made.mKey);
        while (mpSlots[slot].mSteps != kEmpty)
            slot = (slot + 1) & mask;
        mpSlots[slot] = made;
        ++mUsed;
    }
    // Appends the sets the walk from `set` reaches, in the order it reaches them: each parent,
    // then (unless the walk is already inside it) its own parents. False when the path cannot
    // stand for the walk: a parent that does not hold its set (the walk may load it), or a path
    // longer than the cache keeps.
    bool AppendWalk(PropertySet &set) {
        SearchMark mark(&set);
        if (!mark.entered)
            return true;
        for (Handle<PropertySet> &parent : set.mParentList) {
            HandleObjectInfo *record = parent.GetHandleObjectInfo();
            if (record == nullptr)
                continue; // not usable: the walk passes it by without touching anything
            auto *reached = static_cast<PropertySet *>(record->mpObject);
            if (reached == nullptr || mPath.GetSize() == kMaxPath)
                return false;
            if (!mPath.Add(Step{record, reached}) || !AppendWalk(*reached))
                return false;
        }
        return true;
    }
    // Checks the first `steps` steps and stamps their records with the frame; false when a
    // record no longer holds its set.
    [[gnu::always_inline]] bool TakeSteps(int32_t steps) {
        if (steps == 0)
            return true;
        const int32_t frame = ResourceAppHooks::Get().GetFrameIndex();
        for (const Step *step = &mPath[0], *end = step + steps; step != end; ++step) {
            HandleObjectInfo *record = step->mpRecord;
            if (record->mpObject != step->mpSet)
                return false;
            record->mLastUsedFrame = frame;
        }
        return true;
    }

    // The answer the set's cache remembers for the key in this generation, its steps checked and
    // stamped; false when there is none (the search must then run).
    [[gnu::always_inline]] static bool Remembered(PropertySet &set, const Symbol &key, KeyInfo *&found);
    // GetKeyInfo and FindTypedValue past a remembered answer. Never inlined into them, so that
    // their hot path keeps a short entry and exit: the search's many registers are saved only on
    // the way to it. (Members of the cache's class for its access to the set.)
    [[gnu::noinline]] static KeyInfo *SearchKeyInfo(PropertySet &set, const Symbol &key, bool create, bool searchParents);
    [[gnu::noinline]] static void *SearchTypedValue(PropertySet &set, const Symbol &key, MetaClassDescription *pType,
                                                    bool searchParents, bool stopAtLocal);
};

PropertySet::KeyLookupCache *PropertySet::LayOutKeyLookupPath() {
    KeyLookupCache *cache = mpKeyLookupCache;
    if (cache == nullptr) {
        cache = mpKeyLookupCache = new KeyLookupCache();
        cache->MakeSlots(KeyLookupCache::kFirstSlotBits);
    } else {
        cache->ForgetAnswers();
    }
    cache->mGeneration = sKeyGeneration;
    cache->mPath.Clear();
    cache->mbPathUsable = cache->AppendWalk(*this);
    return cache;
}

void PropertySet::DropKeyLookupCache() {
    delete mpKeyLookupCache;
    mpKeyLookupCache = nullptr;
}

bool PropertySet::FindUncachedKey(const Symbol &key, KeyInfo *&found) {
    KeyLookupCache *cache = mpKeyLookupCache;
    if (cache == nullptr || cache->mGeneration != sKeyGeneration)
        cache = LayOutKeyLookupPath();
    if (!cache->mbPathUsable)
        return false;
    if (KeyLookupCache::Entry *entry = cache->Find(key.mCrc64)) {
        // Remembered, but a record on its steps no longer holds its set: lay the path out
        // again at the next search.
        if (!cache->TakeSteps(entry->mSteps)) {
            cache->mGeneration = 0;
            return false;
        }
        found = entry->mpInfo;
        return true;
    }
    // Not asked for yet: go along the path as the walk would.
    KeyInfo *info = mKeyMap.Find(key);
    int32_t steps = 0;
    const int32_t length = cache->mPath.GetSize();
    while (info == nullptr && steps < length)
        info = cache->mPath[steps++].mpSet->mKeyMap.Find(key);
    if (!cache->TakeSteps(steps)) {
        cache->mGeneration = 0;
        return false;
    }
    cache->Add(key.mCrc64, info, steps);
    found = info;
    return true;
}

inline bool PropertySet::KeyLookupCache::Remembered(PropertySet &set, const Symbol &key, KeyInfo *&found) {
    // A path that cannot stand for the walk keeps no answers.
    KeyLookupCache *cache = set.mpKeyLookupCache;
    if (cache == nullptr || cache->mGeneration != sKeyGeneration || !set.CanUseKeyCache())
        return false;
    Entry *entry = cache->Find(key.mCrc64);
    if (entry == nullptr || !cache->TakeSteps(entry->mSteps))
        return false;
    found = entry->mpInfo;
    return true;
}

// Every caller is in this file, so the hot path is inlined into each.
inline bool PropertySet::FindCachedKey(const Symbol &key, KeyInfo *&found) {
    return KeyLookupCache::Remembered(*this, key, found) || FindUncachedKey(key, found);
}

PropertySet::KeyInfo *PropertySet::GetKeyInfo(const Symbol &key, bool create, bool searchParents) {
    KeyInfo *found;
    if (searchParents && !create) {
        if (KeyLookupCache::Remembered(*this, key, found))
            return found;
        if (mParentList.IsEmpty())
            return mKeyMap.Find(key); // the set's own key or none, as the search would answer
    }
    return KeyLookupCache::SearchKeyInfo(*this, key, create, searchParents);
}

PropertySet::KeyInfo *PropertySet::KeyLookupCache::SearchKeyInfo(PropertySet &set, const Symbol &key, bool create,
                                                                 bool searchParents) {
    if (searchParents && !create && set.CanUseKeyCache()) {
        KeyInfo *found = nullptr;
        if (set.FindCachedKey(key, found))
            return found;
    }
    if (KeyInfo *local = set.mKeyMap.Find(key))
        return local;
    if (create) {
        KeyInfo *info = new KeyInfo();
        if ((set.mPropertyFlags.mFlags & ePrivate) != 0)
            info->mFlags |= KeyInfo::eNoFullCallbacks;
        info->mKeyName = key;
        set.mKeyMap.Insert(*info);
        ++sKeyGeneration;
        set.NotifyKeyChanged(&set, key);
        return info;
    }
    if (!searchParents)
        return nullptr;
    // Hot path of inherited reads: one tree search per set on the way.
    KeyInfo *found = nullptr;
    set.VisitParents([&](Handle<PropertySet> &, PropertySet &parent) {
        return (found = parent.GetKeyInfo(key, false, true)) != nullptr;
    });
    return found;
}

bool PropertySet::ExistsInParents(const Symbol &key) {
    return VisitParents([&](Handle<PropertySet> &, PropertySet &set) { return set.ExistKey(key, true); });
}

void *PropertySet::GetKeyValuePtr(const Symbol &key, bool searchParents) {
    KeyInfo *info = GetKeyInfo(key, false, searchParents);
    return info != nullptr ? info->mValue.GetData() : nullptr;
}

MetaClassDescription *PropertySet::GetKeyMetaClassDescription(const Symbol &key) {
    KeyInfo *info = GetKeyInfo(key, false, true);
    return info != nullptr ? info->mValue.GetDescription() : nullptr;
}

void PropertySet::KeyInfo::SetValue(PropertySet *pSet, const void *pValue, MetaClassDescription *pType) {
    mFlags &= ~eRemovalPending;
    // A scalar replacing one of its own type is copied over it, as destroying the old value and
    // making the new one would leave it.
    if (pValue != nullptr && pType == mValue.GetDescription() && IsPlainScalar(pType))
        std::memmove(mValue.GetData(), pValue, pType->mClassSize);
    else
        mValue.SetData(pType, pValue);
    if (pSet == nullptr)
        return;
    HandleObjectInfo *record = pSet->mpOwnRecord;
    if (record != nullptr && record->IsCached() && !record->IsNonPurgeable()) {
        // A changed set must never be unloaded: its changes would be lost.
        ConsoleOut(2) << "\"" << record->mObjectName << "\" has been modified, marking it a non-purgable.\n";
        record->SetNonPurgeable(true);
    }
    pSet->NotifyKeyChanged(pSet, mKeyName);
}

void PropertySet::CreateKey(const Symbol &key, MetaClassDescription *pType) {
    KeyInfo *info = mKeyMap.Find(key);
    if (info == nullptr) {
        info = new KeyInfo();
        if ((mPropertyFlags.mFlags & ePrivate) != 0)
            info->mFlags |= KeyInfo::eNoFullCallbacks;
        info->mKeyName = key;
        info->SetValue(this, nullptr, pType);
        mKeyMap.Insert(*info);
        ++sKeyGeneration;
    } else {
        info->SetValue(this, nullptr, pType);
    }
    MarkModified(eMarkKeysAdded);
}

bool PropertySet::RemoveKey(const Symbol &key) {
    KeyInfo *info = mKeyMap.Find(key);
    if (info == nullptr)
        return false;
    info->mFlags |= KeyInfo::eRemovalPending;
    NotifyKeyChanged(this, key);
    MarkModified(eMarkRemovalsPending);
    return true;
}

bool PropertySet::CancelKeyRemoval(const Symbol &key) {
    KeyInfo *info = mKeyMap.Find(key);
    if (info == nullptr)
        return false;
    info->mFlags &= ~KeyInfo::eRemovalPending;
    return true;
}

void PropertySet::PromoteKeyToLocal(const Symbol &key) {
    if (mKeyMap.Find(key) != nullptr)
        return;
    KeyInfo *inherited = GetKeyInfo(key, false, true);
    if (inherited == nullptr)
        return;
    PropertyValue copy(inherited->mValue);
    KeyInfo *local = GetKeyInfo(key, true, false);
    local->SetValue(this, copy.GetData(), copy.GetDescription());
    MarkModified(eMarkKeysAdded);
}

void PropertySet::GetKeys(Set<Symbol> &keys, bool includeParents) {
    for (KeyInfo &info : mKeyMap)
        keys.Insert(info.mKeyName);
    if (includeParents)
        VisitParents([&](Handle<PropertySet> &, PropertySet &set) {
            set.GetKeys(keys, true);
            return false;
        });
}

bool PropertySet::HasKeysOf(PropertySet &other) {
    for (KeyInfo &info : other.mKeyMap)
        if (!ExistKey(info.mKeyName, true))
            return false;
    return true;
}

PropertySet *PropertySet::FindKeyOwner(const Symbol &key, HandleBase *pReachedBy) {
    if (mKeyMap.Find(key) != nullptr)
        return this;
    PropertySet *owner = nullptr;
    VisitParents([&](Handle<PropertySet> &parent, PropertySet &set) {
        owner = set.FindKeyOwner(key, pReachedBy);
        if (owner == &set && pReachedBy != nullptr)
            *pReachedBy = parent;
        return owner != nullptr;
    });
    return owner;
}

Handle<PropertySet> PropertySet::GetKeyOwnerHandle(const Symbol &key) {
    HandleBase reachedBy;
    PropertySet *owner = FindKeyOwner(key, &reachedBy);
    if (owner == nullptr)
        return Handle<PropertySet>();
    return owner == this ? GetHandle() : Handle<PropertySet>(reachedBy);
}

PropertySet *PropertySet::FindDefiningSet(const Symbol &key, HandleBase *pReachedBy) {
    PropertySet *defining = nullptr;
    // The first parent that has the key; when its own parents have it too, the search goes on
    // inside it.
    VisitParents([&](Handle<PropertySet> &parent, PropertySet &set) {
        if (!set.ExistKey(key, true))
            return false;
        if (set.ExistsInParents(key)) {
            defining = set.FindDefiningSet(key, pReachedBy);
        } else {
            defining = &set;
            if (pReachedBy != nullptr)
                *pReachedBy = parent;
        }
        return true;
    });
    if (defining != nullptr)
        return defining;
    return mKeyMap.Find(key) != nullptr ? this : nullptr;
}

Handle<PropertySet> PropertySet::GetKeyDefiningSet(const Symbol &key) {
    HandleBase reachedBy;
    PropertySet *set = FindDefiningSet(key, &reachedBy);
    if (set == nullptr)
        return Handle<PropertySet>();
    return set == this ? GetHandle() : Handle<PropertySet>(reachedBy);
}

int PropertySet::CountDefinedKeys() {
    int count = 0;
    for (KeyInfo &info : mKeyMap)
        if (FindDefiningSet(info.mKeyName, nullptr) == this)
            ++count;
    return count;
}

void PropertySet::RemoveRedundantKeys() {
    for (KeyInfo &info : mKeyMap) {
        if ((info.mFlags & KeyInfo::eKeep) != 0 || info.mValue.IsEmpty())
            continue;
        const bool redundant = VisitParents([&](Handle<PropertySet> &, PropertySet &set) {
            KeyInfo *inherited = set.GetKeyInfo(info.mKeyName, false, true);
            if (inherited == nullptr || inherited->mValue.GetDescription() != info.mValue.GetDescription())
                return false;
            MetaOpEquivalenceData equal{false, inherited->mValue.GetData()};
            PerformMetaOperation(info.mValue.GetData(), info.mValue.GetDescription(), nullptr, eMetaOpEquivalence,
                                 &equal);
            return equal.mbEqual;
        });
        if (redundant) {
            info.mFlags |= KeyInfo::eRemovalPending;
            NotifyKeyChanged(this, info.mKeyName);
            MarkModified(eMarkRemovalsPending);
        }
    }
}

void PropertySet::FreeKey(KeyInfo *key) {
    KeyMap::Unlink(*key);
    ++sKeyGeneration;
    delete key;
}

void PropertySet::ClearKeys(bool alsoCallbacks) {
    while (!mKeyMap.IsEmpty())
        FreeKey(&*mKeyMap.begin());
    if (alsoCallbacks)
        DeleteAllCallbacks();
}

void PropertySet::Clear() {
    ClearParents();
    DetachChildren();
    ClearKeys(true);
}

void PropertySet::ImportKeysFrom(PropertySet &source, bool recursive, bool addParents, const Handle<PropertySet> &filter) {
    SearchMark mark(&source, &PropertySet::mbImporting);
    if (!mark.entered)
        return;
    if ((source.mPropertyFlags.mFlags & ePrivate) == 0) {
        PropertySet *filterSet = filter.IsNull() ? nullptr : ReachSet(filter);
        for (KeyInfo &info : source.mKeyMap) {
            if (info.mValue.IsEmpty())
                continue;
            if (filterSet != nullptr && filterSet->ExistKey(info.mKeyName, true))
                continue;
            if (&source == this)
                continue; // a set's own keys are already its own
            PropertyValue copy(info.mValue);
            GetKeyInfo(info.mKeyName, true, false)->SetValue(this, copy.GetData(), copy.GetDescription());
        }
    }
    if (!recursive && !addParents)
        return;
    // A copy: adding parents to this set may change the source's list when they are the same.
    List<Handle<PropertySet>> parents(source.mParentList);
    for (Handle<PropertySet> &parent : parents) {
        PropertySet *set = ReachSet(parent);
        if (recursive && set != nullptr)
            ImportKeysFrom(*set, recursive, addParents, filter);
        if (addParents && !IsMyParent(parent, false) && !(parent == filter) &&
            !(set != nullptr && (set->mPropertyFlags.mFlags & ePrivate) != 0))
            AddParent(parent, false);
    }
}

// --- Typed access -------------------------------------------------------------------------

bool PropertySet::SetTypedValue(const Symbol &key, const void *pValue, MetaClassDescription *pType, bool replace) {
    if (!replace && ExistKey(key, true))
        return false;
    GetKeyInfo(key, true, false)->SetValue(this, pValue, pType);
    return true;
}

void *PropertySet::FindTypedValue(const Symbol &key, MetaClassDescription *pType, bool searchParents, bool stopAtLocal) {
    // The first key the walk finds is the answer when it holds the type (or when there is none);
    // one of another type sends the search on, the slow way.
    KeyInfo *found;
    if (searchParents && KeyLookupCache::Remembered(*this, key, found)) {
        if (found == nullptr)
            return nullptr;
        if (found->mValue.GetDescription() == pType)
            return found->mValue.GetData();
    }
    return KeyLookupCache::SearchTypedValue(*this, key, pType, searchParents, stopAtLocal);
}

void *PropertySet::KeyLookupCache::SearchTypedValue(PropertySet &set, const Symbol &key, MetaClassDescription *pType,
                                                    bool searchParents, bool stopAtLocal) {
    if (searchParents && set.CanUseKeyCache()) {
        KeyInfo *found = nullptr;
        if (set.FindCachedKey(key, found)) {
            if (found == nullptr)
                return nullptr;
            if (found->mValue.GetDescription() == pType)
                return found->mValue.GetData();
        }
    }
    if (KeyInfo *local = set.mKeyMap.Find(key)) {
        if (local->mValue.GetDescription() == pType)
            return local->mValue.GetData();
        if (stopAtLocal)
            return nullptr;
    }
    if (!searchParents)
        return nullptr;
    void *found = nullptr;
    set.VisitParents([&](Handle<PropertySet> &, PropertySet &parent) {
        return (found = parent.FindTypedValue(key, pType, true, false)) != nullptr;
    });
    return found;
}

// --- Parents and children -----------------------------------------------------------------

bool PropertySet::IsMyParent(const HandleBase &handle, bool recursive) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record != nullptr && record->mpObject == this)
        return true;
    for (Handle<PropertySet> &parent : mParentList)
        if (parent.Equals(handle))
            return true;
    return recursive &&
           VisitParents([&](Handle<PropertySet> &, PropertySet &set) { return set.IsMyParent(handle, true); });
}

bool PropertySet::HasAncestor(const PropertySet *set) {
    if (set == nullptr)
        return false;
    if (set == this)
        return true;
    // A handle to the set's own record reaches it even while the record does not hold it yet
    // (the set is still being loaded).
    if (set->mpOwnRecord != nullptr && !mbOnSearchPath)
        for (Handle<PropertySet> &parent : mParentList)
            if (parent.GetHandleObjectInfo() == set->mpOwnRecord)
                return true;
    return VisitParents([&](Handle<PropertySet> &, PropertySet &reached) { return reached.HasAncestor(set); });
}

void PropertySet::GetParents(Set<Handle<PropertySet>> &parents, bool recursive) {
    for (Handle<PropertySet> &parent : mParentList)
        parents.Insert(parent);
    if (recursive)
        VisitParents([&](Handle<PropertySet> &, PropertySet &set) {
            set.GetParents(parents, true);
            return false;
        });
}

bool PropertySet::AddParent(const Handle<PropertySet> &parent, bool notify) {
    HandleObjectInfo *record = parent.GetHandleObjectInfo();
    if (record == nullptr)
        return true;
    if (!record->IsUsable())
        return true;
    if (IsMyParent(parent, true))
        return false;
    // A parent that inherits from this set would close a cycle: every depth-first search
    // through it would come back here.
    Handle<PropertySet> held(parent); // the argument may live in a list this call changes
    PropertySet *set = ReachSet(held);
    if (set != nullptr && set->HasAncestor(this)) {
        ConsoleOut(0) << "PropertySet::AddParent: \"" << held.GetObjectName() << "\" inherits from \"" << GetName()
                      << "\"; it cannot also be its parent.\n";
        return false;
    }
    mParentList.PushBack(held);
    if (set != nullptr)
        set->AddChild(this, held.GetHandleObjectInfo());
    if (notify && set != nullptr) {
        MarkModified(eMarkKeysAdded);
        Set<Symbol> keys;
        set->GetKeys(keys, true);
        // The keys' values now come from their owners as seen from here: notify from there, so
        // the children that inherit through this set are told as well.
        for (const Symbol &key : keys) {
            PropertySet *owner = FindKeyOwner(key, nullptr);
            NotifyKeyChanged(owner != nullptr ? owner : this, key);
        }
    }
    return true;
}

void PropertySet::RemoveParent(const Handle<PropertySet> &parentArgument, int mode) {
    Handle<PropertySet> parent(parentArgument); // it may be an element of the list it leaves
    if (parent.IsNull() || !IsUsable(parent))
        return;
    PropertySet *set = ReachSet(parent);
    DArray<Symbol> defined;
    if (set != nullptr)
        for (KeyInfo &info : mKeyMap)
            if (FindDefiningSet(info.mKeyName, nullptr) == set)
                defined.Add(info.mKeyName);
    if (set != nullptr)
        set->RemoveChild(this);
    for (auto it = mParentList.begin(); it != mParentList.end();) {
        if (it->Equals(parent))
            it = mParentList.Erase(it);
        else
            ++it;
    }
    if (mode == 1 || mode == 2) {
        for (const Symbol &key : defined) {
            if (KeyInfo *info = mKeyMap.Find(key)) {
                info->mFlags |= KeyInfo::eRemovalPending;
                NotifyKeyChanged(this, key);
                MarkModified(eMarkRemovalsPending);
            }
        }
    }
    MarkModified(eMarkRemovalsPending | eMarkParentRemoved);
}

void PropertySet::ClearParents() {
    for (Handle<PropertySet> &parent : mParentList) {
        // Only a parent that holds its object can have this set as its child; none is loaded.
        HandleObjectInfo *record = parent.GetHandleObjectInfo();
        if (record != nullptr && record->mpObject != nullptr)
            static_cast<PropertySet *>(record->mpObject)->RemoveChild(this);
    }
    mParentList.Clear();
}

void PropertySet::DetachChildren() {
    if (mChildren.IsEmpty())
        return;
    // The children leave by this set's record and address, without reaching this set through a
    // handle: while a set is destroyed its record may already hold nothing, and reaching it
    // would load it again.
    DArray<PropertySet *> children(mChildren);
    for (PropertySet *child : children)
        if (HasChild(child))
            child->DetachFromParent(this, mpOwnRecord);
}

void PropertySet::DetachFromParent(PropertySet *parent, const HandleObjectInfo *parentRecord) {
    parent->RemoveChild(this);
    for (auto it = mParentList.begin(); it != mParentList.end();) {
        const HandleObjectInfo *record = it->GetHandleObjectInfo();
        if (record != nullptr && (record == parentRecord || record->mpObject == parent))
            it = mParentList.Erase(it);
        else
            ++it;
    }
    MarkModified(eMarkRemovalsPending | eMarkParentRemoved);
}

bool PropertySet::HasChild(const PropertySet *child) const {
    for (const PropertySet *c : mChildren)
        if (c == child)
            return true;
    return false;
}

void PropertySet::AddChild(PropertySet *child, HandleObjectInfo *childsParentRecord) {
    if (child == nullptr || HasChild(child))
        return;
    mChildren.Add(child);
    if (mpOwnRecord == nullptr && childsParentRecord != nullptr)
        SetHandleObjectInfo(childsParentRecord);
    // A set that others inherit from keeps its record locked, so it is never unloaded.
    if (mChildren.GetSize() == 1 && mpOwnRecord != nullptr)
        mpOwnRecord->ModifyLockCount(1);
}

void PropertySet::RemoveChild(PropertySet *child) {
    for (int32_t i = 0; i < mChildren.GetSize(); ++i) {
        if (mChildren[i] == child) {
            mChildren.RemoveAt(i);
            if (mChildren.IsEmpty() && mpOwnRecord != nullptr)
                mpOwnRecord->ModifyLockCount(-1);
            return;
        }
    }
}

void PropertySet::AttachToParents() {
    for (auto it = mParentList.begin(); it != mParentList.end();) {
        Handle<PropertySet> parent(*it);
        HandleObjectInfo *record = parent.GetHandleObjectInfo();
        // A file that names this set itself, or a parent that inherits from this set, would
        // make a cycle: that parent is dropped.
        bool cycle = record != nullptr && record == mpOwnRecord;
        PropertySet *set = cycle ? nullptr : ReachSet(parent);
        if (set != nullptr && set->HasAncestor(this))
            cycle = true;
        if (cycle) {
            ConsoleOut(0) << "PropertySet::AttachToParents: \"" << parent.GetObjectName() << "\" inherits from \""
                          << GetName() << "\"; it cannot also be its parent.\n";
            it = mParentList.Erase(it);
            continue;
        }
        if (set != nullptr)
            set->AddChild(this, record);
        ++it;
    }
}

// --- Records ------------------------------------------------------------------------------

const String &PropertySet::GetName() const {
    static const String sEmpty;
    return mpOwnRecord != nullptr ? mpOwnRecord->mObjectName : sEmpty;
}

void PropertySet::SetHandleObjectInfo(HandleObjectInfo *record) {
    if (record == nullptr || mpOwnRecord != nullptr)
        return;
    mpOwnRecord = record;
    // A record the cache does not manage lives as long as the set holds it.
    if (!record->IsCached()) {
        record->ModifyHandleCount(1);
        mbHoldsRecordCount = true;
    }
    if ((mPropertyFlags.mFlags & ePostLoadQueued) != 0 && (mPropertyFlags.mFlags & ePostLoadLocked) == 0) {
        mPropertyFlags.mFlags |= ePostLoadLocked;
        record->ModifyLockCount(1);
    }
}

Handle<PropertySet> PropertySet::GetHandle() {
    if (mpOwnRecord != nullptr)
        return Handle<PropertySet>(mpOwnRecord);
    if (!mChildren.IsEmpty()) {
        for (Handle<PropertySet> &parent : mChildren[0]->mParentList) {
            HandleObjectInfo *record = parent.GetHandleObjectInfo();
            if (record != nullptr && record->mpObject == this) {
                SetHandleObjectInfo(record);
                return Handle<PropertySet>(record);
            }
        }
    }
    Handle<PropertySet> made = GetHandleByName(this, String());
    SetHandleObjectInfo(made.GetHandleObjectInfo());
    return made;
}

Handle<PropertySet> PropertySet::GetHandleByName(PropertySet *set, const String &name) {
    HandleObjectInfo *record = HandleObjectInfo::Create(name, GetMetaClassDescription<PropertySet>(), set);
    return Handle<PropertySet>(record);
}

Handle<PropertySet> CreateRuntimePropertySet(const String &name) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return Handle<PropertySet>();
    Handle<PropertySet> found = cache->FindCachedObjectOrEmpty(name);
    HandleObjectInfo *record = found.GetHandleObjectInfo();
    const bool filed = record != nullptr && record != cache->GetPlaceholder();
    if (filed && PropertySet::IsUsable(found) && found.IsReady()) {
        record->SetNonPurgeable(true);
        return found;
    }
    if (filed && record->IsLoading()) {
        // Its file is being read right now; the set it is reading becomes the answer.
        record->SetNonPurgeable(true);
        return found;
    }
    auto *set = new PropertySet();
    set->mPropertyFlags.mFlags = PropertySet::eRuntime;
    if (filed) {
        // A filed record (usable, or failed: then it holds nothing) takes the new set, so the
        // name keeps one record and the file, if any, is not read.
        record->MarkNeedsLoad();
        record->mFlags &= ~static_cast<uint32_t>(HandleObjectInfo::eNeedsLoad);
        record->mFlags |= HandleObjectInfo::eLoaded;
        record->SetObject(set);
    } else {
        found = cache->AddCachedObject(name, set, GetMetaClassDescription<PropertySet>());
        record = found.GetHandleObjectInfo();
    }
    record->SetNonPurgeable(true);
    return found;
}
