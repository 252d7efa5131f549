// Property-set change callbacks: registration, the flagging of changed keys through the sets
// that inherit them, the dirty list and its dispatch in at most 10 passes per set, and the
// per-thread post-load queue that attaches sets to their parents after the outermost load.
//
// Callbacks may do anything while they run (set keys, remove themselves or other callbacks,
// destroy their set). So a dispatch invokes callbacks from a snapshot of the list it walks and
// checks that each is still registered before calling it; removed callbacks and entries are
// unlinked at once but deleted only when the outermost dispatch ends; and each running dispatch
// keeps a frame that the set's destructor marks, after which the dispatch does not touch the
// set again.
#include <new>

#include "Core/TlsPtr.h"
#include "Resource/PropertySet/PropertySet.h"

// One running dispatch of a set. It holds the set's dispatch mark (`entered` is false when the
// set was being dispatched already) and learns when a callback destroyed the set.
struct PropertySet::DispatchFrame {
    PropertySet *mpSet;
    bool mbSetGone = false;
    bool entered;
    DispatchFrame *mpOuter;

    explicit DispatchFrame(PropertySet *set);
    ~DispatchFrame();
    DispatchFrame(const DispatchFrame &) = delete;
    DispatchFrame &operator=(const DispatchFrame &) = delete;
};

namespace {

// The dispatches running now, innermost first (main thread).
PropertySet::DispatchFrame *spFrames = nullptr;

// Callbacks and entries removed while a dispatch runs; deleted when the outermost one ends.
struct Deferred {
    LinkedList<FunctionBase, 0> mCallbacks;
    DArray<PropertySet::KeyCallbacks *> mEntries;
};
Deferred &DeferredDeletions() {
    static Deferred *sDeferred = new Deferred();
    return *sDeferred;
}

void DisposeCallback(FunctionBase *callback) {
    if (spFrames != nullptr) {
        DeferredDeletions().mCallbacks.AddTail(callback);
        return;
    }
    if (!callback->IsNotOwned())
        delete callback;
}

void DisposeEntry(PropertySet::KeyCallbacks *entry) {
    while (FunctionBase *callback = entry->mCallbacks.RemoveHead())
        DisposeCallback(callback);
    if (spFrames != nullptr)
        DeferredDeletions().mEntries.Add(entry);
    else
        delete entry;
}

void FlushDeferredDeletions() {
    Deferred &deferred = DeferredDeletions();
    deferred.mCallbacks.DeleteAll();
    for (PropertySet::KeyCallbacks *entry : deferred.mEntries)
        delete entry;
    deferred.mEntries.Clear();
}

// A copy of a short list, kept on the stack (the heap only past 16 entries): the dispatch walks
// copies of the lists it runs, and most sets have few entries and few callbacks per key.
// Hot path: one copy per pass and per entry, specialised on purpose to allocate nothing.
template <class T> class Snapshot {
public:
    void Clear() {
        mCount = 0;
        mMore.Clear();
    }
    void Add(T value) {
        if (mCount < kInline)
            mInline[mCount] = value;
        else
            mMore.Add(value);
        ++mCount;
    }
    int32_t GetSize() const { return mCount; }
    T operator[](int32_t i) const { return i < kInline ? mInline[i] : mMore[i - kInline]; }

private:
    static constexpr int32_t kInline = 16;
    T mInline[kInline];
    DArray<T> mMore;
    int32_t mCount = 0;
};

// Calls one callback with a value (null and null for a key without value). A callback made for
// one argument type is never handed a value of another: it would read it as the wrong type.
void Invoke(FunctionBase *callback, PropertySet::KeyInfo *info) {
    void *value = info != nullptr ? info->mValue.GetData() : nullptr;
    MetaClassDescription *type = info != nullptr ? info->mValue.GetDescription() : nullptr;
    MetaClassDescription *wanted = callback->GetArgumentClassDescription();
    if (wanted != nullptr && value != nullptr && wanted != type)
        return;
    callback->Call(value, type);
}

} // namespace

PropertySet::DispatchFrame::DispatchFrame(PropertySet *set)
    : mpSet(set), entered(!set->mbDispatching), mpOuter(spFrames) {
    spFrames = this;
    if (entered)
        set->mbDispatching = true;
}

PropertySet::DispatchFrame::~DispatchFrame() {
    if (entered && !mbSetGone)
        mpSet->mbDispatching = false;
    spFrames = mpOuter;
    if (spFrames == nullptr)
        FlushDeferredDeletions();
}

void PropertySet::LeaveDispatches() {
    for (DispatchFrame *frame = spFrames; frame != nullptr; frame = frame->mpOuter)
        if (frame->mpSet == this)
            frame->mbSetGone = true;
}

// --- Registration -------------------------------------------------------------------------

PropertySet::KeyCallbacks *PropertySet::FindCallbacks(const Symbol &key) {
    for (KeyCallbacks *entry = mKeyCallbacks.GetHead(); entry != nullptr; entry = LinkedList<KeyCallbacks, 0>::Next(entry))
        if (entry->mKey == key)
            return entry;
    return nullptr;
}

bool PropertySet::AddKeyCallback(const Symbol &key, FunctionBase *callback) {
    if (callback == nullptr)
        return false;
    KeyCallbacks *entry = FindCallbacks(key);
    if (entry == nullptr) {
        entry = new KeyCallbacks();
        entry->mKey = key;
        mKeyCallbacks.AddTail(entry);
    }
    entry->mCallbacks.AddTail(callback);
    return true;
}

void PropertySet::DropEntry(KeyCallbacks *entry) {
    mKeyCallbacks.Remove(entry);
    DisposeEntry(entry);
}

bool PropertySet::RemoveKeyCallback(const Symbol &key, const FunctionBase &callback) {
    KeyCallbacks *entry = FindCallbacks(key);
    if (entry == nullptr)
        return false;
    for (FunctionBase *f = entry->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f)) {
        if (callback.IsEqual(*f)) {
            entry->mCallbacks.Remove(f);
            DisposeCallback(f);
            if (entry->mCallbacks.IsEmpty())
                DropEntry(entry);
            return true;
        }
    }
    return false;
}

void PropertySet::RemoveAllCallbacks(const void *owner) {
    for (KeyCallbacks *entry = mKeyCallbacks.GetHead(); entry != nullptr;) {
        KeyCallbacks *nextEntry = LinkedList<KeyCallbacks, 0>::Next(entry);
        for (FunctionBase *f = entry->mCallbacks.GetHead(); f != nullptr;) {
            FunctionBase *next = LinkedList<FunctionBase, 0>::Next(f);
            if (f->GetObject() == owner) {
                entry->mCallbacks.Remove(f);
                DisposeCallback(f);
            }
            f = next;
        }
        if (entry->mCallbacks.IsEmpty())
            DropEntry(entry);
        entry = nextEntry;
    }
}

bool PropertySet::HasKeyCallback(const Symbol &key, const FunctionBase *callback) {
    KeyCallbacks *entry = FindCallbacks(key);
    if (entry == nullptr)
        return false;
    return callback == nullptr || entry->mCallbacks.Contains(callback);
}

void PropertySet::DeleteAllCallbacks() {
    while (KeyCallbacks *entry = mKeyCallbacks.RemoveHead())
        DisposeEntry(entry);
}

// --- Flagging changes ---------------------------------------------------------------------

LinkedList<PropertySet, 0> &PropertySet::GetDirtyList() {
    static LinkedList<PropertySet, 0> *sList = new LinkedList<PropertySet, 0>();
    return *sList;
}

void PropertySet::MarkModified(uint32_t markers) {
    if ((mChangeMarkers & eMarkQueued) == 0) {
        mChangeMarkers |= eMarkQueued;
        GetDirtyList().AddTail(this);
    }
    mChangeMarkers |= markers;
}

void PropertySet::NotifyKeyChanged(PropertySet *origin, const Symbol &key) {
    // A nearer definition hides the change from this set (and from its children).
    if (this != origin && FindKeyOwner(key, nullptr) != origin)
        return;
    if (KeyCallbacks *entry = FindCallbacks(key)) {
        const bool wasDirty = (entry->mFlags & KeyCallbacks::eDirty) != 0;
        entry->mFlags |= KeyCallbacks::eDirty;
        // Queued even when the entry was flagged already: an entry that stayed flagged after a
        // dispatch (its key was gone) must run once the key is back.
        MarkModified(eMarkCallbackKeyChanged);
        if (wasDirty)
            return; // its children were told when it became dirty
    }
    SearchMark mark(this, &PropertySet::mbNotifying);
    if (!mark.entered)
        return;
    for (PropertySet *child : mChildren)
        child->NotifyKeyChanged(origin, key);
}

// --- Dispatch -----------------------------------------------------------------------------

void PropertySet::RemovePendingKeys() {
    DArray<Symbol> freed;
    for (KeyInfo &info : mKeyMap)
        if ((info.mFlags & KeyInfo::eRemovalPending) != 0)
            freed.Add(info.mKeyName);
    for (const Symbol &key : freed) {
        if (KeyInfo *info = mKeyMap.Find(key))
            FreeKey(info);
        NotifyKeyChanged(this, key);
    }
}

bool PropertySet::RunPasses(DispatchFrame &frame, bool allFirst, int mode, const void *owner, bool skipNoFull) {
    Snapshot<KeyCallbacks *> entries;
    Snapshot<FunctionBase *> callbacks;
    for (int pass = 0; pass < kMaxDispatchPasses; ++pass) {
        bool invoked = false;
        // A pass runs the entries that are dirty when it starts (every entry in a first pass
        // that runs all): an entry a callback flags runs in the next pass.
        entries.Clear();
        for (KeyCallbacks *e = mKeyCallbacks.GetHead(); e != nullptr; e = LinkedList<KeyCallbacks, 0>::Next(e))
            if ((allFirst && pass == 0) || (e->mFlags & KeyCallbacks::eDirty) != 0)
                entries.Add(e);
        for (int32_t e = 0; e < entries.GetSize(); ++e) {
            KeyCallbacks *entry = entries[e];
            if (frame.mbSetGone)
                return false;
            if (!mKeyCallbacks.Contains(entry))
                continue; // dropped by an earlier callback
            callbacks.Clear();
            for (FunctionBase *f = entry->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
                if (owner == nullptr || f->GetObject() == owner)
                    callbacks.Add(f);
            for (int32_t c = 0; c < callbacks.GetSize(); ++c) {
                FunctionBase *callback = callbacks[c];
                if (frame.mbSetGone)
                    return false;
                if (!mKeyCallbacks.Contains(entry) || !entry->mCallbacks.Contains(callback))
                    continue;
                // Looked up before every call: an earlier callback may have changed the key.
                KeyInfo *info = GetKeyInfo(entry->mKey, false, mode == 1);
                if (info == nullptr || (skipNoFull && (info->mFlags & KeyInfo::eNoFullCallbacks) != 0))
                    continue;
                entry->mFlags &= ~KeyCallbacks::eDirty; // before the call, so a callback can flag it again
                Invoke(callback, info);
                invoked = true;
            }
        }
        if (frame.mbSetGone)
            return false;
        if (!invoked)
            break;
    }
    return true;
}

void PropertySet::ProcessModified(bool withChildren) {
    DispatchFrame frame(this);
    if (!frame.entered)
        return;
    if ((mChangeMarkers & eMarkRemovalsPending) != 0)
        RemovePendingKeys();
    if (!RunPasses(frame, false, 1, nullptr, false))
        return;
    if ((mChangeMarkers & eMarkQueued) != 0)
        GetDirtyList().Remove(this);
    if (withChildren) {
        DArray<PropertySet *> children(mChildren);
        for (PropertySet *child : children) {
            if (frame.mbSetGone)
                return;
            if (!HasChild(child))
                continue;
            child->mChangeMarkers |= mChangeMarkers;
            child->ProcessModified(true);
        }
        if (frame.mbSetGone)
            return;
    }
    mChangeMarkers &= ~static_cast<uint32_t>(eMarkQueued | eMarkKeysAdded | eMarkRemovalsPending);
}

void PropertySet::ProcessModifiedSets() {
    LinkedList<PropertySet, 0> &list = GetDirtyList();
    while (PropertySet *set = list.GetHead()) {
        set->ProcessModified(false);
        // A set that could not be dispatched (it is inside a dispatch of its own) still leaves.
        if (list.GetHead() == set) {
            list.Remove(set);
            set->mChangeMarkers &= ~static_cast<uint32_t>(eMarkQueued);
        }
    }
}

void PropertySet::CallAllCallbacks(int mode) {
    DispatchFrame frame(this);
    if (frame.entered)
        RunPasses(frame, true, mode, nullptr, true);
}

void PropertySet::CallCallbacksOf(const void *owner, int mode) {
    DispatchFrame frame(this);
    if (frame.entered)
        RunPasses(frame, true, mode, owner, false);
}

// --- Post-load queue ----------------------------------------------------------------------

namespace {

struct PropertySetPostLoadQueue {
    int32_t mDepth = 0;
    DArray<PropertySet *> mSets; // null where a queued set was destroyed
};

TlsPtr<PropertySetPostLoadQueue> &PostLoadQueue() {
    static TlsPtr<PropertySetPostLoadQueue> *sQueue = new TlsPtr<PropertySetPostLoadQueue>();
    return *sQueue;
}

} // namespace

void PropertySet::BeginPostLoad() { ++PostLoadQueue()->mDepth; }

int32_t PropertySet::GetPostLoadDepth() { return PostLoadQueue()->mDepth; }

void PropertySet::EndPostLoad() {
    PropertySetPostLoadQueue &queue = *PostLoadQueue();
    if (queue.mDepth == 1) {
        // Sets queued while this walk attaches others are attached in the same walk.
        for (int32_t i = 0; i < queue.mSets.GetSize(); ++i)
            if (PropertySet *set = queue.mSets[i])
                set->AttachToParents();
        for (int32_t i = 0; i < queue.mSets.GetSize(); ++i) {
            PropertySet *set = queue.mSets[i];
            if (set == nullptr)
                continue;
            if ((set->mPropertyFlags.mFlags & ePostLoadLocked) != 0 && set->mpOwnRecord != nullptr)
                set->mpOwnRecord->ModifyLockCount(-1);
            set->mPropertyFlags.mFlags &= ~static_cast<uint32_t>(ePostLoadQueued | ePostLoadLocked);
        }
        queue.mSets.Clear();
    }
    if (queue.mDepth > 0)
        --queue.mDepth;
}

void PropertySet::LeavePostLoadQueue() {
    if ((mPropertyFlags.mFlags & ePostLoadQueued) == 0)
        return;
    mPropertyFlags.mFlags &= ~static_cast<uint32_t>(ePostLoadQueued);
    if (PropertySetPostLoadQueue *queue = PostLoadQueue().Peek())
        for (PropertySet *&set : queue->mSets)
            if (set == this)
                set = nullptr;
    if ((mPropertyFlags.mFlags & ePostLoadLocked) != 0 && mpOwnRecord != nullptr)
        mpOwnRecord->ModifyLockCount(-1);
    mPropertyFlags.mFlags &= ~static_cast<uint32_t>(ePostLoadLocked);
}

void PropertySet::AttachOrQueueAfterRead() {
    PropertySetPostLoadQueue &queue = *PostLoadQueue();
    if (queue.mDepth == 0) {
        AttachToParents();
        return;
    }
    if ((mPropertyFlags.mFlags & ePostLoadQueued) != 0)
        return;
    mPropertyFlags.mFlags |= ePostLoadQueued;
    queue.mSets.Add(this);
}
