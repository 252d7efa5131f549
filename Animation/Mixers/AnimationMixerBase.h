// AnimationMixerBase: the animated value that stands for an animated property when several
// controllers play values on it at once. It keeps each contributing value with its controller as
// an AnimationMixerValueInfo record in one of two lists: mActiveValues, the records that counted
// at the last refresh, in descending controller priority (among equals the later insertion goes
// first), and mInactiveValues, the rest. The typed mixers (AnimationMixer<T>, AnimationMixer.h)
// add only the computation of the combined value; they run Refresh first when the mixer is
// dirty (0x8000).
//
// Terms: a record's weight is its controller's mLiveContribution times its mValueContribution;
// it counts when the weight is at least 0.00001 (a weight that is not a number never counts); it
// is blending when its value is additive (0x10000) or its controller's mAdditiveMix is below 1.
//
// The lists are kept incrementally: an added counting record is inserted at its place, a
// controller's change of live contribution, priority or additive mix reaches the records through
// the controller's mixer-listener list and only marks the mixer and every mixer above it dirty
// (a priority change also parks the record in the inactive list); Refresh puts everything right
// in two linear walks. No sort ever runs.
//
// Mixers nest: a mixer added as a value of another knows it as mpParentMixer (a plain pointer)
// and passes dirtiness up; adding a mixer below itself (or itself) is refused, so the parent
// chain never loops.
//
// Invariants after a refresh: every record of mActiveValues counts, every record of
// mInactiveValues does not; mActiveValues is in descending priority; mMinBlendPriority is the
// least priority of the active blending records (kNoBlendPriority when none) and 0x10000 is set
// exactly when there is one; 0x8000 is clear. Between refreshes the lists may be stale, but then
// 0x8000 is set here and on every mixer above. Every record sits in exactly one list of its mixer
// and in its controller's mMixerListeners; only the mixer releases records.
//
// Objects: every typed mixer has the size of this class and comes from one shared fixed-size pool
// (the first ladder pool that fits, found once, tag "AnimationMixer"); records come from the pool
// "AnimationMixerValueInfo". Main thread only; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Resource/PropertySet/PropertySet.h"

class AnimationMixerBase;
class MemoryPool;

// One contributing value in one mixer: on the mixer's lists through its first links, on the
// controller's mixer-listener list through the second.
class AnimationMixerValueInfo : public ListNode<AnimationMixerValueInfo, 0>,
                                public PlaybackControllerListener,
                                public PooledObject<AnimationMixerValueInfo> {
public:
    static constexpr const char kPoolName[] = "AnimationMixerValueInfo";
    static constexpr int32_t kPoolInitial = 16384, kPoolGrowth = 2048;

    // The least weight that counts.
    static constexpr float kCountingWeight = 0.00001f;

    AnimationMixerValueInfo() = default;
    ~AnimationMixerValueInfo() override = default;

    static bool CountsAt(float weight) { return weight >= kCountingWeight; }
    float GetWeight() const { return mLiveContribution * mValueContribution; }
    bool Counts() const { return CountsAt(GetWeight()); }
    bool IsBlendingAt(float additiveMix) const {
        return (mpValue->mFlags & AnimationValueInterfaceBase::kFlagAdditive) != 0 || additiveMix < 1.0f;
    }
    bool IsBlending() const { return IsBlendingAt(mAdditiveMix); }
    int32_t GetPriority() const { return mPriority; }
    // Takes the controller's live contribution, priority and additive mix (when it is added).
    void CopyControllerState() {
        mLiveContribution = mpController->GetLiveContribution();
        mPriority = mpController->GetPriority();
        mAdditiveMix = mpController->mAdditiveMix;
    }

    // The controller's notifications (after it stored the new value).
    void ContributionChanged(float oldValue, float newValue) override;
    void PriorityChanged(int32_t oldValue, int32_t newValue) override;
    void AdditiveMixChanged(float oldValue, float newValue) override;

    AnimationMixerBase *mpMixer = nullptr;
    Ptr<PlaybackController> mpController;
    AnimationValueInterfaceBase *mpValue = nullptr;
    float mValueContribution = 0.0f;
    // The controller's mLiveContribution, mPriority and mAdditiveMix, kept equal to them by its
    // notifications: a mixer's walk reads them from the record it already holds instead of from
    // a controller hundreds of bytes away.
    float mLiveContribution = 0.0f;
    int32_t mPriority = 0;
    float mAdditiveMix = 1.0f;
    // Which of the mixer's lists holds the record (spares the search a priority change needs).
    bool mbInActiveList = false;
};

class AnimationMixerBase : public AnimationValueInterfaceBase {
public:
    using ValueList = LinkedList<AnimationMixerValueInfo, 0>;

    // mMinBlendPriority when no active record blends.
    static constexpr int32_t kNoBlendPriority = 9999999;

    AnimationMixerBase() = default;
    // A copy takes the name and the flags, never the records (they belong to one mixer and one
    // controller list): it starts empty, in no parent, with nothing blending and nothing to refresh.
    AnimationMixerBase(const AnimationMixerBase &other);
    AnimationMixerBase &operator=(const AnimationMixerBase &) = delete;
    // Releases every active record, then every inactive one, then leaves the parent (whose
    // records of this mixer go too, so none is left pointing at a destroyed mixer).
    ~AnimationMixerBase() override;

    AnimationMixerBase *GetMixer() override { return this; }
    // Adds one record for the value as played by the controller (the range is released unread).
    // Refused, changing nothing, for a null controller or value, for this mixer or a mixer above
    // it as the value (a loop), and when the record pool has no block (a value the mixer would
    // own is deleted then, since nobody else holds it).
    void AddValue(PlaybackController *controller, Ptr<AnimationValueInterfaceBase> value, float contribution,
                  AnimationValueAddRange range) override;
    // Releases every record of the controller; dirties the mixer when one of them counted and blended.
    void RemoveValues(PlaybackController *controller) override;

    // Re-sorts the lists, recomputes mMinBlendPriority and 0x10000, clears 0x8000 (see the top).
    void Refresh();
    // Sets 0x8000 here and on every mixer above.
    void MarkDirty();
    // Puts a record into mActiveValues before the first record of lower or equal priority.
    void InsertActive(AnimationMixerValueInfo *record);

    const ValueList &GetActiveValues() const { return mActiveValues; }
    const ValueList &GetInactiveValues() const { return mInactiveValues; }
    AnimationMixerBase *GetParentMixer() const { return mpParentMixer; }
    int32_t GetMinBlendPriority() const { return mMinBlendPriority; }
    bool IsDirty() const { return (mFlags & kFlagMixerDirty) != 0; }

    // Blocks of every typed mixer: the shared pool (the heap when no ladder pool fits).
    static void *operator new(size_t size, const std::nothrow_t &) noexcept;
    static void *operator new(size_t, void *where) noexcept { return where; }
    static void operator delete(void *block);
    static void operator delete(void *, void *) noexcept {}
    // The pool every typed mixer comes from, found once.
    static MemoryPool *GetPool();

protected:
    // Whether `mixer` is this one or one above it.
    bool IsSelfOrAncestor(const AnimationMixerBase *mixer) const;

private:
    friend class AnimationMixerValueInfo;

    // Unlinks the record from its list and its controller, deletes an owned value (or leaves a
    // mixer value without parent) and gives the record back.
    void Release(AnimationMixerValueInfo *record);
    // Moves a counting record from wherever it was into the active list, refreshing a dirty mixer
    // value first; notes whether it blends.
    void Activate(AnimationMixerValueInfo *record, bool &blendingFound, int32_t &minPriority);
    void MarkParentsDirty();
    // Releases the records of a value that is going away by itself (never deletes it).
    void ForgetValue(AnimationValueInterfaceBase *value);

    ValueList mInactiveValues;
    ValueList mActiveValues;
    AnimationMixerBase *mpParentMixer = nullptr;
    int32_t mMinBlendPriority = kNoBlendPriority;
};

// The user data of operation 7.
struct MetaOpCreateAnimMixerData {
    uint32_t mRequest = 0;
    AnimationMixerBase *mpResult = nullptr;
};

// The mixer of values of type T.
template <class T> class AnimationMixer;
