// The mixer base: records, the two lists, refresh and the dirty marks.
#include "Animation/Mixers/AnimationMixerBase.h"

#include <algorithm>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"

// ---- Records ------------------------------------------------------------------------------------

void AnimationMixerValueInfo::ContributionChanged(float oldValue, float newValue) {
    // The new value is stored even when nothing is marked, so GetWeight is current between
    // refreshes. Only crossing the counting limit matters here: with mValueContribution 0.5, going
    // from 0 to 1 moves the weight from 0 to 0.5 and marks the mixer, while 0.4 to 0.8 counts on
    // both sides and marks nothing.
    mLiveContribution = newValue;
    // A product that is not a number fails both tests, so it never counts.
    if (CountsAt(oldValue * mValueContribution) != CountsAt(newValue * mValueContribution))
        mpMixer->MarkDirty();
}

void AnimationMixerValueInfo::PriorityChanged(int32_t, int32_t newValue) {
    mPriority = newValue;
    // The inactive list keeps no priority order, so a record already there needs only the stored
    // number.
    if (!Counts() || !mbInActiveList)
        return;
    // Parked until the next refresh puts it back at its new place.
    mpMixer->mActiveValues.Remove(this);
    mpMixer->mInactiveValues.AddTail(this);
    mbInActiveList = false;
    mpMixer->MarkDirty();
}

// An additive value blends at any mix, so for it this never marks. For other values only crossing
// 1 matters: 1.0 to 0.4 marks the mixer, 0.4 to 0.2 does not.
void AnimationMixerValueInfo::AdditiveMixChanged(float oldValue, float newValue) {
    mAdditiveMix = newValue;
    if (!Counts())
        return;
    if (IsBlendingAt(oldValue) != IsBlendingAt(newValue))
        mpMixer->MarkDirty();
}

// ---- Mixer --------------------------------------------------------------------------------------

AnimationMixerBase::AnimationMixerBase(const AnimationMixerBase &other) : AnimationValueInterfaceBase(other) {
    // The base copy brings both bits over, but they describe the source's records. The lists, the
    // parent and mMinBlendPriority take their in-class defaults.
    mFlags &= ~(kFlagMixerDirty | kFlagAdditive);
}

AnimationMixerBase::~AnimationMixerBase() {
    while (AnimationMixerValueInfo *record = mActiveValues.GetHead())
        Release(record);
    while (AnimationMixerValueInfo *record = mInactiveValues.GetHead())
        Release(record);
    // A mixer destroyed while it is still a value of another leaves no record behind there.
    if (mpParentMixer != nullptr)
        mpParentMixer->ForgetValue(this);
    mpParentMixer = nullptr;
}

// Runs from the destructor of the value itself, whose base part is still alive, so its flags can
// still be read. It leaves the value's mpParentMixer to the caller.
void AnimationMixerBase::ForgetValue(AnimationValueInterfaceBase *value) {
    bool dirty = false;
    for (ValueList *list : {&mActiveValues, &mInactiveValues})
        for (AnimationMixerValueInfo *record = list->GetHead(); record != nullptr;) {
            AnimationMixerValueInfo *next = ValueList::Next(record);
            if (record->mpValue == value) {
                // Must come before mpValue is cleared, since IsBlending reads the value's flags
                // through it.
                dirty = dirty || (record->mbInActiveList && record->Counts() && record->IsBlending());
                list->Remove(record);
                // The listener is taken off while the record still holds its reference to the
                // controller; the reset below may drop the last one.
                record->mpController->RemoveMixerListener(record);
                record->mpValue = nullptr;
                record->mpController.reset();
                delete record;
            }
            record = next;
        }
    if (dirty)
        MarkDirty();
}

void *AnimationMixerBase::operator new(size_t size, const std::nothrow_t &) noexcept {
    MemoryPool *pool = GetPool();
    if (pool != nullptr && size <= size_t(pool->GetBlockSize()))
        return pool->Alloc("AnimationMixer");
    return Heap::Alloc(size);
}

// No size arrives here, so the pool is asked whether the block is its own; this matches either
// path operator new may have taken.
void AnimationMixerBase::operator delete(void *block) {
    if (block == nullptr)
        return;
    MemoryPool *pool = GetPool();
    if (pool != nullptr && pool->Owns(block))
        pool->Free(block);
    else
        Heap::Free(block);
}

MemoryPool *AnimationMixerBase::GetPool() {
    // Every typed mixer adds no field, so one size serves them all.
    static MemoryPool *const sPool = MemoryPool::FindPoolForSize(sizeof(AnimationMixerBase));
    return sPool;
}

bool AnimationMixerBase::IsSelfOrAncestor(const AnimationMixerBase *mixer) const {
    for (const AnimationMixerBase *m = this; m != nullptr; m = m->mpParentMixer)
        if (m == mixer)
            return true;
    return false;
}

void AnimationMixerBase::AddValue(PlaybackController *controller, Ptr<AnimationValueInterfaceBase> value,
                                  float contribution, AnimationValueAddRange range) {
    // Done ahead of the early returns, so the reference is dropped on every path.
    range.mpReference.reset();
    AnimationValueInterfaceBase *added = value.get();
    if (controller == nullptr || added == nullptr)
        return;
    AnimationMixerBase *child = added->GetMixer();
    if (child != nullptr && IsSelfOrAncestor(child)) {
        // Its dirty marks and refreshes would run in a circle.
        ConsoleOut(0) << "AnimationMixer: a mixer cannot be added to itself or to a mixer below it\n";
        return;
    }
    auto *record = new (std::nothrow) AnimationMixerValueInfo();
    if (record == nullptr) {
        // No memory (the memory layer has said so): nothing is added. A message here could not
        // be had either.
        if ((added->mFlags & kFlagMixerOwned) != 0)
            delete added;
        return;
    }
    record->mpMixer = this;
    record->mpController = controller;
    record->mpValue = added;
    record->mValueContribution = contribution;
    // Needs mpController set, and must precede Counts and InsertActive, which work from the copied
    // numbers.
    record->CopyControllerState();

    if (record->Counts()) {
        InsertActive(record);
        if (record->IsBlending()) {
            // One added record can only lower the minimum, so no walk is needed: from
            // kNoBlendPriority, a record of priority 100 gives 100.
            mMinBlendPriority = std::min(mMinBlendPriority, record->GetPriority());
            // Mixers above see this one as a value and read its additive bit, so they are marked
            // only when the bit turns on, not for further blending records.
            if ((mFlags & kFlagAdditive) == 0) {
                mFlags |= kFlagAdditive;
                MarkParentsDirty();
            }
        }
    } else {
        mInactiveValues.AddTail(record);
    }
    controller->AddMixerListener(record);
    if (child != nullptr)
        child->mpParentMixer = this;
}

void AnimationMixerBase::RemoveValues(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    bool dirty = false;
    for (AnimationMixerValueInfo *record = mActiveValues.GetHead(); record != nullptr;) {
        // Taken first because Release deletes the record. The walk goes on after a match, as one
        // controller may have several records here.
        AnimationMixerValueInfo *next = ValueList::Next(record);
        if (record->mpController.get() == controller) {
            if (record->Counts() && record->IsBlending())
                dirty = true;
            Release(record);
        }
        record = next;
    }
    for (AnimationMixerValueInfo *record = mInactiveValues.GetHead(); record != nullptr;) {
        AnimationMixerValueInfo *next = ValueList::Next(record);
        if (record->mpController.get() == controller)
            Release(record);
        record = next;
    }
    if (dirty)
        MarkDirty();
}

// The record is unlinked before its value is deleted: an owned mixer's destructor calls back into
// ForgetValue on this mixer, which must not meet this record again.
void AnimationMixerBase::Release(AnimationMixerValueInfo *record) {
    (record->mbInActiveList ? mActiveValues : mInactiveValues).Remove(record);
    record->mpController->RemoveMixerListener(record);
    AnimationValueInterfaceBase *value = record->mpValue;
    record->mpValue = nullptr;
    if ((value->mFlags & kFlagMixerOwned) != 0) {
        delete value;
    } else if (AnimationMixerBase *child = value->GetMixer()) {
        // A mixer that is not owned lives on, so it must stop passing its dirty marks up to this
        // one.
        child->mpParentMixer = nullptr;
    }
    record->mpController.reset();
    delete record;
}

void AnimationMixerBase::InsertActive(AnimationMixerValueInfo *record) {
    const int32_t priority = record->GetPriority();
    AnimationMixerValueInfo *position = mActiveValues.GetHead();
    // The strict test stops at the first equal: adding 200 to 300, 200, 100 puts it between 300
    // and the old 200. A null position means no record has a lower or equal priority.
    while (position != nullptr && position->GetPriority() > priority)
        position = ValueList::Next(position);
    mActiveValues.Insert(position, record);
    record->mbInActiveList = true;
}

// The caller has already placed the record; no list of this mixer changes here. The child is
// refreshed before IsBlending is asked, because its refresh may flip the additive bit that test
// reads.
void AnimationMixerBase::Activate(AnimationMixerValueInfo *record, bool &blendingFound, int32_t &minPriority) {
    AnimationValueInterfaceBase *value = record->mpValue;
    // Only a mixer is refreshed: a plain value may carry 0x8000 from a file.
    if ((value->mFlags & kFlagMixerDirty) != 0)
        if (AnimationMixerBase *child = value->GetMixer())
            child->Refresh();
    if (record->IsBlending()) {
        blendingFound = true;
        minPriority = std::min(minPriority, record->GetPriority());
    }
}

void AnimationMixerBase::Refresh() {
    // Dropped records wait here so that the second walk, which empties the inactive list, does not
    // test them again.
    ValueList dropped;
    bool blendingFound = false;
    int32_t minPriority = kNoBlendPriority;

    for (AnimationMixerValueInfo *record = mActiveValues.GetHead(); record != nullptr;) {
        AnimationMixerValueInfo *next = ValueList::Next(record);
        if (!record->Counts()) {
            mActiveValues.Remove(record);
            record->mbInActiveList = false;
            dropped.AddTail(record);
        } else {
            Activate(record, blendingFound, minPriority);
        }
        record = next;
    }
    while (AnimationMixerValueInfo *record = mInactiveValues.RemoveHead()) {
        if (!record->Counts()) {
            dropped.AddTail(record);
        } else {
            InsertActive(record);
            Activate(record, blendingFound, minPriority);
        }
    }
    // The new inactive list: the records dropped from the active list, then those that stayed.
    while (AnimationMixerValueInfo *record = dropped.RemoveHead())
        mInactiveValues.AddTail(record);
    mMinBlendPriority = minPriority;

    // The bits are known to differ, so the exclusive or sets the right state. Mixers above are
    // marked only on such a change.
    if (blendingFound != ((mFlags & kFlagAdditive) != 0)) {
        mFlags ^= kFlagAdditive;
        MarkParentsDirty();
    }
    // Cleared last, because a child refreshed during the walks may have set this bit again through
    // MarkParentsDirty.
    mFlags &= ~kFlagMixerDirty;
}

void AnimationMixerBase::MarkDirty() {
    mFlags |= kFlagMixerDirty;
    MarkParentsDirty();
}

void AnimationMixerBase::MarkParentsDirty() {
    // The walk goes to the top even past mixers already marked; it ends because AddValue refuses
    // loops.
    for (AnimationMixerBase *m = mpParentMixer; m != nullptr; m = m->mpParentMixer)
        m->mFlags |= kFlagMixerDirty;
}
