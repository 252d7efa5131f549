// Playback controllers: the global list, the tree, playing, fades, the frame pass, the leak check
// and the description.
#include "Animation/Playback/PlaybackController.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Scene.h"
#include "Script/ScriptObject.h"

namespace {

// Passes and callback runs in progress. While above 0 nothing deletes a controller, so walks of
// the global list and of a controller's callback lists never meet a freed one.
int32_t sBusyDepth = 0;

struct BusyScope {
    BusyScope() { ++sBusyDepth; }
    ~BusyScope() { --sBusyDepth; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
};

// A place holder a callback run keeps in the list it walks: one right after the callback being
// called (the walk goes on from it, whatever the callback removed) and one after the last
// callback of the run (callbacks appended meanwhile lie beyond it). Equal to nothing, so no
// removal by equality takes it; not owned, so clearing the list never deletes it.
class RunMarker final : public FunctionBase {
public:
    RunMarker() { SetNotOwned(true); }
    bool IsEqual(const FunctionBase &) const override { return false; }
};

// Two values of a setter are the same when equal or both not a number (a setter that receives
// what it holds does nothing).
bool Same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A weight that is not a number counts as nothing.
float Weight(float value) { return std::isnan(value) ? 0.0f : value; }

float Clamp(float value, float low, float high) {
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

int32_t AddLoops(int32_t loops, double more) {
    const double sum = static_cast<double>(loops) + more;
    if (sum >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(sum);
}

// Eased fade: the Catmull-Rom segment through the control values 0, 0, 1, 1.
float EasedFade(float u) { return -u * u * u + 1.5f * u * u + 0.5f * u; }

} // namespace

void PtrModifyRefCount(PlaybackController *controller, int delta) { controller->mpState->mRefCount += delta; }

// ---- Life -------------------------------------------------------------------------------------

LinkedList<PlaybackController, 0> &PlaybackController::GetList() {
    // Kept for the whole process: controllers destroyed during static destruction still leave it.
    static auto *sList = new LinkedList<PlaybackController, 0>();
    return *sList;
}

// ---- The dense array of states ----------------------------------------------------------------

// The states of every controller, in the order the controllers were made (the global list's
// order), in blocks that never move: a state keeps its address while controllers come and go, so
// a walk of the array (and a reference a controller's code holds) stays valid whatever callbacks
// make or destroy meanwhile. A destroyed controller's state only loses its owner; Pack closes
// the gaps, moving states down in order, and runs only between frame passes.
class PlaybackControllerStates {
public:
    static constexpr int32_t kBlockShift = 10;
    static constexpr int32_t kBlockSize = 1 << kBlockShift;

    static PlaybackControllerStates &Get() {
        // Kept for the whole process, like the global list.
        static auto *sStates = new PlaybackControllerStates();
        return *sStates;
    }

    int32_t GetCount() const { return mCount; }
    int32_t GetEmptyCount() const { return mEmpty; }
    PlaybackControllerState &At(int32_t index) { return mpBlocks[index >> kBlockShift][index & (kBlockSize - 1)]; }

    // Whether one more state has room (a block is allocated when the last one is full).
    bool Reserve() {
        if (mCount < mBlockCount * kBlockSize)
            return true;
        if (mBlockCount == mBlockCapacity) {
            const int32_t capacity = mBlockCapacity > 0 ? 2 * mBlockCapacity : 8;
            auto **grown = static_cast<PlaybackControllerState **>(
                Heap::Alloc(sizeof(PlaybackControllerState *) * size_t(capacity)));
            if (grown == nullptr)
                return false;
            for (int32_t i = 0; i < mBlockCount; ++i)
                grown[i] = mpBlocks[i];
            Heap::Free(mpBlocks);
            mpBlocks = grown;
            mBlockCapacity = capacity;
        }
        void *block = Heap::Alloc(sizeof(PlaybackControllerState) * size_t(kBlockSize));
        if (block == nullptr)
            return false;
        mpBlocks[mBlockCount++] = static_cast<PlaybackControllerState *>(block);
        return true;
    }

    // A fresh state owned by `owner`, at the end of the array.
    PlaybackControllerState *Add(PlaybackController *owner) {
        if (!Reserve()) {
            ConsoleOut(0) << "PlaybackController: no memory for a controller's state\n";
            std::abort();
        }
        auto *state = new (&At(mCount++)) PlaybackControllerState();
        state->mpOwner = owner;
        state->mpRoot = owner;
        return state;
    }

    void Remove(PlaybackControllerState *state) {
        state->mpOwner = nullptr;
        ++mEmpty;
    }

    // Closes the gaps the destroyed controllers left, keeping the order.
    void Pack() {
        int32_t to = 0;
        for (int32_t from = 0; from < mCount; ++from) {
            PlaybackControllerState &state = At(from);
            if (state.mpOwner == nullptr)
                continue;
            if (to != from) {
                PlaybackControllerState &moved = At(to);
                moved = state;
                moved.mpOwner->MoveState(&moved);
            }
            ++to;
        }
        mCount = to;
        mEmpty = 0;
    }

private:
    PlaybackControllerState **mpBlocks = nullptr;
    int32_t mBlockCount = 0;
    int32_t mBlockCapacity = 0;
    int32_t mCount = 0; // states in use, owned or empty
    int32_t mEmpty = 0; // states whose controller is gone
};

PlaybackController::PlaybackController() : mpState(PlaybackControllerStates::Get().Add(this)) {
    GetList().AddTail(this);
}

PlaybackController::PlaybackController(const PlaybackController &other)
    : ListNode<PlaybackController, 0>(), ObjOwner(), mpState(PlaybackControllerStates::Get().Add(this)),
      mPriority(other.mPriority), mAdditiveMix(other.mAdditiveMix), mName(other.mName) {
    // What configures playback stays; what says where playback is does not.
    constexpr uint32_t kKept = eNoPose | eNoAdvance | eLooping | eVoice | eRealTime | eMusic | eEndPause | eDrift |
                               eAmbient | eGeneratedChore;
    PlaybackControllerState &state = *mpState;
    const PlaybackControllerState &from = *other.mpState;
    state.mLength = from.mLength;
    state.mTime = from.mTime;
    state.mTimeScale = from.mTimeScale;
    state.mContribution = from.mContribution;
    state.mLoops = from.mLoops;
    state.mFlags.mFlags = from.mFlags.mFlags & kKept;
    state.mCurrentTime = state.mTime;
    state.mEffectiveContribution = Weight(state.mContribution);
    GetList().AddTail(this);
}

PlaybackController::~PlaybackController() {
    mbDestroying = true;
    // Children hold their parent, so a controller the frame pass deletes has none; one deleted
    // through its description may, and they must not keep its address.
    while (PlaybackController *child = mpFirstChild.get())
        child->DetachFromParent(this);
    if (mpParent)
        DetachFromParent(mpParent.get());
    GetList().Remove(this);
    if (mScriptBindings > 0 || mpState->mFlags.Test(eScriptBound))
        UnbindScriptObjects();
    ReleaseHeldHandles();
    DeleteObjData();
    mFadeCallbacks.DeleteAll();
    mPlayStateCallbacks.DeleteAll();
    mStopCallbacks.DeleteAll();
    mEndCallbacks.DeleteAll();
    while (PlaybackControllerListener *listener = mMixerListeners.GetHead())
        RemoveMixerListener(listener);
    mpNextSibling = nullptr;
    mpFirstChild = nullptr;
    mpParent = nullptr;
    mTimeScaleScene.reset();
    Heap::Free(mpHeldHandles);
    mpHeldHandles = nullptr;
    mHeldHandleCapacity = 0;
    PlaybackControllerStates::Get().Remove(mpState);
}

void PlaybackController::MoveState(PlaybackControllerState *state) {
    mpState = state;
    for (PlaybackControllerListener *l = mMixerListeners.GetHead(); l != nullptr; l = ListenerList::Next(l))
        l->mpControllerState = state;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->mpState->mpParentState = state;
}

PlaybackController *PlaybackController::New() {
    // The state's room first: a controller never exists without one.
    if (!PlaybackControllerStates::Get().Reserve())
        return nullptr;
    return new (std::nothrow) PlaybackController();
}

// ---- Time -------------------------------------------------------------------------------------

// The frame pass's wraps and ends come here with the state they already hold.
[[gnu::always_inline]] inline void PlaybackController::StoreTime(PlaybackControllerState &state, float time) {
    if (time > state.mLength && !state.mFlags.Test(eLooping))
        time = state.mLength;
    // Only a looping time passes the end; a negative one counts from the end.
    if (time > state.mLength || time < 0.0f) {
        time = std::fmod(time, state.mLength);
        if (time < 0.0f)
            time += state.mLength;
    }
    if (state.mLength > 0.0f && !std::isnan(time))
        time = Clamp(time, 0.0f, state.mLength);
    state.mTime = time;
    if (!std::isfinite(state.mTime)) {
        // A zero length folds into NaN; a time that is not a number arrives as one.
        ConsoleOut(0) << "Bad time in PlaybackController\n";
        state.mTime = 0.0f;
    }
    // The current time follows (as SetCurrentTime makes it), on the state.
    if (!state.mFlags.Test(eSyncToParentTime) && !Same(state.mTime, state.mCurrentTime)) {
        state.mCurrentTime = state.mTime;
        if (state.mSyncedChildren > 0)
            PassTimeToChildren();
    }
}

void PlaybackController::SetTime(float time) { StoreTime(*mpState, time); }

void PlaybackController::SetCurrentTime(float time) {
    if (Same(time, mpState->mCurrentTime))
        return;
    mpState->mCurrentTime = time;
    if (mpState->mSyncedChildren > 0)
        PassTimeToChildren();
}

void PlaybackController::PassTimeToChildren() {
    // The count may be high (a child whose bit was cleared directly): the walk puts it right.
    int32_t synced = 0;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get()) {
        if (child->mpState->mFlags.Test(eSyncToParentTime)) {
            ++synced;
            child->SetCurrentTime(mpState->mCurrentTime);
        }
    }
    mpState->mSyncedChildren = synced;
}

void PlaybackController::SetSyncToParentTime() {
    if (mpParent && !mpState->mFlags.Test(eSyncToParentTime))
        ++mpParent->mpState->mSyncedChildren;
    mpState->mFlags.Set(eSyncToParentTime);
    if (mpParent)
        SetCurrentTime(mpParent->mpState->mCurrentTime);
}

// ---- Contribution, priority, additive mix -----------------------------------------------------

// Tells every mixer listener of one change, in list order.
template <class T>
[[gnu::always_inline]] inline void PlaybackController::TellListeners(void (PlaybackControllerListener::*change)(T, T),
                                                                     T oldValue, T newValue) {
    for (PlaybackControllerListener *l = mMixerListeners.GetHead(); l != nullptr;) {
        PlaybackControllerListener *next = ListenerList::Next(l);
        (l->*change)(oldValue, newValue);
        l = next;
    }
}

// One step of the hot pushes below, inlined into each.
[[gnu::always_inline]] inline void PlaybackController::StoreLiveContribution(float contribution) {
    const float old = mpState->mLiveContribution;
    mpState->mLiveContribution = contribution;
    TellListeners(&PlaybackControllerListener::ContributionChanged, old, contribution);
}

// The fade's hot path: the parent's weight from its state, and the controller itself (its
// children, its listeners) reached only when the counts on the state say it has any.
[[gnu::always_inline]] inline void PlaybackController::StoreContribution(PlaybackControllerState &state,
                                                                          float contribution) {
    state.mContribution = Weight(contribution);
    const float parent = state.mpParentState != nullptr ? state.mpParentState->mEffectiveContribution : 1.0f;
    const float effective = Weight(state.mContribution * parent);
    if (state.mChildCount > 0 || state.mListenerCount > 0) {
        SetEffectiveContribution(effective, true);
        return;
    }
    if (effective == state.mEffectiveContribution)
        return;
    state.mEffectiveContribution = effective;
    if (state.mFlags.Test(eActive) && effective != state.mLiveContribution)
        state.mLiveContribution = effective;
}

void PlaybackController::SetContribution(float contribution) { StoreContribution(*mpState, contribution); }

// Hot when a fade or a script moves a tree: every value here has been through Weight, so the
// plain comparisons see no NaN.
void PlaybackController::SetEffectiveContribution(float contribution, bool updateLive) {
    contribution = Weight(contribution);
    if (contribution == mpState->mEffectiveContribution)
        return;
    mpState->mEffectiveContribution = contribution;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->SetEffectiveContribution(contribution * child->mpState->mContribution, updateLive);
    if (updateLive && mpState->mFlags.Test(eActive) && contribution != mpState->mLiveContribution)
        StoreLiveContribution(contribution);
}

void PlaybackController::SetLiveContribution(float contribution) {
    if (!Same(contribution, mpState->mLiveContribution))
        StoreLiveContribution(contribution);
}

void PlaybackController::SetPriority(int32_t priority) {
    if (priority == mPriority)
        return;
    const int32_t old = mPriority;
    mPriority = priority;
    TellListeners(&PlaybackControllerListener::PriorityChanged, old, priority);
}

void PlaybackController::SetAdditiveMix(float mix) {
    if (Same(mix, mAdditiveMix))
        return;
    const float old = mAdditiveMix;
    mAdditiveMix = mix;
    TellListeners(&PlaybackControllerListener::AdditiveMixChanged, old, mix);
}

void PlaybackController::SetActive(bool active, bool force) {
    if (!force && mpState->mFlags.Test(eActive) == active)
        return;
    if (active)
        mpState->mFlags.Set(eActive);
    else
        mpState->mFlags.Clear(eActive);
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->SetActive(active, force);
    SetLiveContribution(active ? mpState->mEffectiveContribution : 0.0f);
}

// ---- Playing ----------------------------------------------------------------------------------

void PlaybackController::StartPlaying(uint32_t finalFlags) {
    // A child carried by its active parent plays already: it only takes the final flags.
    if (!mpState->mFlags.Test(eActive)) {
        mpState->mFlags.Set(ePlaying);
        if (!mpParent)
            SetActive(true, false); // inactive until now: the whole subtree follows
        RunCallbacks(mPlayStateCallbacks, eRunPlayState);
    }
    mpState->mFlags.Set(eJustStarted | finalFlags);
    if ((finalFlags & ePaused) == 0)
        mpState->mFlags.Clear(ePaused);
}

void PlaybackController::Play() { StartPlaying(0); }

void PlaybackController::Pause() { StartPlaying(ePaused); }

void PlaybackController::Deactivate() {
    mpState->mFlags.Clear(ePlaying);
    if (!mpParent)
        SetActive(false, false); // only reached while active
    RunCallbacks(mPlayStateCallbacks, eRunPlayState);
}

void PlaybackController::Stop() {
    mpState->mFlags.Clear(eJustStarted | ePaused);
    // An inactive controller keeps its ePlaying; an active child keeps eActive (its parent's).
    if (mpState->mFlags.Test(eActive))
        Deactivate();
}

void PlaybackController::SetPlaying(bool playing) {
    if (playing)
        mpState->mFlags.Set(ePlaying);
    else
        mpState->mFlags.Clear(ePlaying);
    if (!mpParent)
        SetActive(playing, false);
    RunCallbacks(mPlayStateCallbacks, eRunPlayState);
}

void PlaybackController::EndWithOwner(PlaybackController *) { DoPlaybackEnd(); }

void PlaybackController::PlayWhileOwnerActive(PlaybackController *owner) {
    if (owner != nullptr)
        SetPlaying(owner->mpState->mFlags.Test(eActive));
}

void PlaybackController::SetPlayingIfChanged(bool playing) {
    if (mpState->mFlags.Test(eActive) != playing)
        SetPlaying(playing);
}

void PlaybackController::EndPlayback(bool endCallbacksRan) {
    if (mpState->mFlags.Test(eActive))
        Deactivate();
    RunCallbacks(mStopCallbacks, eRunStop);
    mpState->mFlags.Set(eFinished);
    // Script threads wait on the end list; an ending that did not run it must still wake them.
    if (!endCallbacksRan)
        RunCallbacks(mEndCallbacks, eRunEnd, true);
}

void PlaybackController::DoPlaybackEnd() { EndPlayback(false); }

void PlaybackController::Kill() {
    RunCallbacks(mEndCallbacks, eRunEnd);
    EndPlayback(true);
}

// ---- Callback lists ---------------------------------------------------------------------------

void PlaybackController::RunCallbacks(CallbackList &list, uint8_t bit, bool waitersOnly) {
    // A run of this list is under way further up: it reaches every callback once.
    if ((mRunningLists & bit) != 0 || list.IsEmpty())
        return;
    BusyScope busy;
    mRunningLists |= bit;
    MetaClassDescription *description = GetMetaClassDescription<PlaybackController>();
    RunMarker cursor, end;
    list.AddTail(&end);
    FunctionBase *entry = list.GetHead();
    while (entry != nullptr && entry != &end) {
        list.Insert(CallbackList::Next(entry), &cursor);
        if (!waitersOnly || dynamic_cast<ScriptControllerWaitListener *>(entry) != nullptr)
            entry->Call(this, description);
        entry = CallbackList::Next(&cursor);
        list.Remove(&cursor);
    }
    list.Remove(&end);
    mRunningLists &= static_cast<uint8_t>(~bit);
}

// ---- Fades ------------------------------------------------------------------------------------

void PlaybackController::FadeTo(float duration, float from, float to, bool pauseAtEnd, int32_t curve) {
    from = Weight(from);
    to = Weight(to);
    if (to != from && duration > 0.0f) {
        mpState->mFadeStartTime = mpState->mCurrentTime;
        mpState->mFadeDuration = duration;
        mpState->mFadeFrom = from;
        mpState->mFadeTo = to;
        mpState->mFadeCurve = curve;
        SetContribution(from);
        mpState->mFlags.Set(eFadeActive);
        if (pauseAtEnd)
            mpState->mFlags.Set(ePauseAtFadeEnd);
        return;
    }
    SetContribution(to);
    mpState->mFlags.Clear(eFadingIn | eFadingOut | eFadeActive | ePauseAtFadeEnd);
    if (pauseAtEnd)
        Pause();
}

void PlaybackController::FadeIn(float duration, int32_t curve) {
    if (duration > 0.0f) {
        mpState->mFlags.Clear(eFadingOut | eFadeActive | ePauseAtFadeEnd);
        mpState->mFlags.Set(eFadingIn);
        FadeTo(duration, 0.0f, mpState->mEffectiveContribution, false, curve);
    }
    Play();
}

void PlaybackController::FadeOut(float duration, int32_t curve) {
    if (mpState->mEffectiveContribution > 0.0f && duration > 0.0f) {
        mpState->mFlags.Clear(eFadingIn | eFadeActive | ePauseAtFadeEnd);
        mpState->mFlags.Set(eFadingOut);
        FadeTo(duration, mpState->mEffectiveContribution, 0.0f, false, curve);
        return;
    }
    Stop();
    DoPlaybackEnd();
}

void FadeControllers(PlaybackController *outgoing, PlaybackController *incoming, float duration, float target,
                     int32_t k) {
    if (std::fabs(target + 1.0f) <= 0.000001f)
        target = outgoing != nullptr ? outgoing->GetEffectiveContribution() : 1.0f;
    if (outgoing != nullptr)
        outgoing->FadeOut(duration, k);
    if (incoming != nullptr)
        incoming->FadeTo(duration, incoming->GetEffectiveContribution(), target, k != 0, PlaybackController::eFadeLinear);
}

// ---- The tree ---------------------------------------------------------------------------------

void PlaybackController::SetRoot(PlaybackController *root) {
    mpState->mpRoot = root;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->SetRoot(root);
}

bool PlaybackController::IsSelfOrAncestor(const PlaybackController *other) const {
    for (const PlaybackController *c = this; c != nullptr; c = c->mpParent.get())
        if (c == other)
            return true;
    return false;
}

void PlaybackController::SetParent(PlaybackController *parent) {
    if (parent != nullptr && parent->IsSelfOrAncestor(this)) {
        // The root and activation walks would never end.
        ConsoleOut(0) << "PlaybackController: a controller cannot be placed under itself or its own child\n";
        return;
    }
    if (mpParent)
        DetachFromParent(mpParent.get());
    mpParent = parent;
    if (parent == nullptr)
        return;
    parent->mStopCallbacks.AddTail(
        new Method1<PlaybackController, PlaybackController, Ptr<PlaybackController>>(this, &PlaybackController::DetachFromParent));
    mpNextSibling = parent->mpFirstChild;
    parent->mpFirstChild = this;
    mpState->mpParentState = parent->mpState;
    ++parent->mpState->mChildCount;
    SetRoot(parent->mpState->mpRoot);
    if (mpState->mFlags.Test(eSyncToParentTime)) {
        ++parent->mpState->mSyncedChildren;
        SetCurrentTime(parent->mpState->mCurrentTime);
    }
    SetEffectiveContribution(mpState->mContribution * parent->mpState->mEffectiveContribution, false);
    SetActive(parent->mpState->mFlags.Test(eActive), true);
}

void PlaybackController::DetachFromParent(PlaybackController *parent) {
    if (parent == nullptr || mpParent.get() != parent)
        return;
    // Holds this controller while its links go: the detach callback and the parent's child
    // link are counts on it.
    Ptr<PlaybackController> self(this);
    DeleteEqualCallback(parent->mStopCallbacks,
                        Method1<PlaybackController, PlaybackController, Ptr<PlaybackController>>(
                            this, &PlaybackController::DetachFromParent));
    if (parent->mpFirstChild.get() == this) {
        parent->mpFirstChild = mpNextSibling;
    } else {
        for (PlaybackController *c = parent->mpFirstChild.get(); c != nullptr; c = c->mpNextSibling.get()) {
            if (c->mpNextSibling.get() == this) {
                c->mpNextSibling = mpNextSibling;
                break;
            }
        }
    }
    mpNextSibling = nullptr;
    mpParent = nullptr;
    mpState->mpParentState = nullptr;
    --parent->mpState->mChildCount;
    SetRoot(this);
    if (mpState->mFlags.Test(eSyncToParentTime)) {
        if (parent->mpState->mSyncedChildren > 0)
            --parent->mpState->mSyncedChildren;
        SetCurrentTime(mpState->mTime);
    }
    SetEffectiveContribution(mpState->mContribution, false);
    SetActive(mpState->mFlags.Test(ePlaying), true);
}

Ptr<PlaybackController> PlaybackController::GetRootController() {
    return Ptr<PlaybackController>(mpState->mpRoot);
}

bool PlaybackController::IsRootPaused() const {
    return mpState->mpRoot->mpState->mFlags.Test(ePaused);
}

// ---- Time scale -------------------------------------------------------------------------------

void PlaybackController::SetTimeScaleOwner(Scene *scene) {
    mpState->mpRoot->mTimeScaleScene = scene;
}

Scene *PlaybackController::GetTimeScaleOwner() {
    return mpState->mpRoot->mTimeScaleScene.get();
}

float PlaybackController::GetScaledTimeScale() const {
    const Scene *scene = mTimeScaleScene.get();
    return scene != nullptr ? mpState->mTimeScale * scene->mTimeScale : mpState->mTimeScale;
}

// ---- Held resources ---------------------------------------------------------------------------

void PlaybackController::AddHeldHandle(HandleObjectInfo *record) {
    if (record == nullptr)
        return;
    if (mHeldHandleCount == mHeldHandleCapacity) {
        const int32_t capacity = mHeldHandleCapacity + (mHeldHandleCapacity > 10 ? mHeldHandleCapacity : 10);
        auto **grown = static_cast<HandleObjectInfo **>(Heap::Alloc(sizeof(HandleObjectInfo *) * size_t(capacity)));
        if (grown == nullptr)
            return; // no memory: the resource is simply not held
        for (int32_t i = 0; i < mHeldHandleCount; ++i)
            grown[i] = mpHeldHandles[i];
        Heap::Free(mpHeldHandles);
        mpHeldHandles = grown;
        mHeldHandleCapacity = capacity;
    }
    // A lock keeps the object loaded; the handle count keeps the record itself.
    record->ModifyHandleCount(1);
    record->ModifyLockCount(1);
    mpHeldHandles[mHeldHandleCount++] = record;
}

void PlaybackController::ReleaseHeldHandles() {
    // Emptied first: an unlock that reaches back into the controller finds nothing to repeat.
    HandleObjectInfo **records = mpHeldHandles;
    const int32_t count = mHeldHandleCount;
    mHeldHandleCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        records[i]->ModifyLockCount(-1);
        records[i]->ModifyHandleCount(-1);
    }
}

// ---- Fades on the frame ------------------------------------------------------------------------

[[gnu::always_inline]] inline void PlaybackController::FadeStep(PlaybackControllerState &state, float time,
                                                                  float gameStep) {
    const bool rising = state.mFadeFrom < state.mFadeTo;
    float value;
    if (state.mFadeCurve == eFadeEased) {
        const float u = Clamp((time - state.mFadeStartTime) / state.mFadeDuration, 0.0f, 1.0f);
        value = state.mFadeFrom + EasedFade(std::isnan(u) ? 0.0f : u) * (state.mFadeTo - state.mFadeFrom);
    } else {
        // The linear fade always moves by the unscaled game step.
        value = state.mEffectiveContribution + gameStep * (state.mFadeTo - state.mFadeFrom) / state.mFadeDuration;
    }
    StoreContribution(state, Clamp(Weight(value), 0.0f, 1.0f));
    const bool done = rising ? state.mEffectiveContribution >= state.mFadeTo : state.mEffectiveContribution <= state.mFadeTo;
    if (done)
        FinishFade(rising);
}

void PlaybackController::FinishFade(bool rising) {
    if (rising) {
        mpState->mFlags.Clear(eFadingIn | eFadingOut | eFadeActive);
        SetContribution(mpState->mFadeTo);
        if (mpState->mFlags.Test(ePauseAtFadeEnd)) {
            mpState->mFlags.Clear(ePauseAtFadeEnd);
            Pause();
        }
    } else {
        SetContribution(mpState->mFadeTo);
        mpState->mFlags.Clear(eFadeActive);
        if (mpState->mFlags.Test(eFadingOut)) {
            mpState->mFlags.Clear(eFadingOut);
            mpState->mFlags.Set(eEndReached);
        } else if (mpState->mFlags.Test(ePauseAtFadeEnd)) {
            Pause();
        }
        mpState->mFlags.Clear(ePauseAtFadeEnd);
    }
    RunCallbacks(mFadeCallbacks, eRunFade);
    mpState->mFadeStartTime = 0.0f;
    mpState->mFadeDuration = 0.0f;
    mpState->mFadeFrom = 0.0f;
    mpState->mFadeTo = 0.0f;
}

// ---- Advancing --------------------------------------------------------------------------------

// The frame's hot path: a playing controller whose new time stays inside its timeline is only
// moved (what SetTime does with such a time); fades, wraps, ends and refused times take the
// general steps.
[[gnu::always_inline]] inline void PlaybackController::AdvanceInline(PlaybackControllerState &state, float gameStep,
                                                                      float realStep) {
    const uint32_t flags = state.mFlags.mFlags;
    if ((flags & (ePlaying | ePaused | eNoAdvance)) != ePlaying)
        return;
    if (!(state.mLength >= 0.0001f)) {
        ConsoleOut(0) << "Playback Controller has zero length!\n";
        Kill();
        return;
    }
    float sceneScale = 1.0f;
    if (const Scene *scene = state.mpRoot->mTimeScaleScene.get())
        sceneScale = scene->mTimeScale;
    const float step = (flags & eRealTime) != 0 ? realStep : gameStep;
    const float time = state.mCurrentTime + step * state.mTimeScale * sceneScale;
    if ((flags & eFadeActive) != 0)
        FadeStep(state, time, gameStep);
    // The state stays where it is whatever the fade's callbacks do (see the dense array).
    if (time >= 0.0f && time <= state.mLength) {
        state.mTime = time;
        if (!state.mFlags.Test(eSyncToParentTime) && time != state.mCurrentTime) {
            state.mCurrentTime = time;
            if (state.mSyncedChildren > 0)
                PassTimeToChildren();
        }
        return;
    }
    PositionStep(state, time);
}

void PlaybackController::Advance(float gameStep, float realStep) { AdvanceInline(*mpState, gameStep, realStep); }

void PlaybackController::PositionStep(PlaybackControllerState &state, float time) {
    if (time >= 0.0f && time <= state.mLength) {
        StoreTime(state, time);
        return;
    }
    if (state.mFlags.Test(eLooping)) {
        // The wrap folds in one step: as many whole lengths as the time is past an end, however
        // many that is (the loop count saturates). A time that is not finite goes to SetTime,
        // which refuses it.
        if (std::isfinite(time)) {
            double folded = 0.0; // lengths removed, signed like the wrap
            if (state.mTimeScale > 0.0f && time > state.mLength) {
                float rest = std::fmod(time, state.mLength);
                if (rest == 0.0f)
                    rest = state.mLength; // a whole number of lengths stops at the end, not at 0
                folded = std::nearbyint((static_cast<double>(time) - rest) / state.mLength);
                state.mLoops = AddLoops(state.mLoops, folded);
                state.mFadeStartTime -= static_cast<float>(folded * state.mLength);
                time = rest;
            } else if (state.mTimeScale <= 0.0f && time < 0.0f) {
                float rest = std::fmod(time, state.mLength);
                if (rest < 0.0f)
                    rest += state.mLength;
                folded = std::nearbyint((static_cast<double>(rest) - time) / state.mLength);
                state.mLoops = AddLoops(state.mLoops, folded);
                state.mFadeStartTime += static_cast<float>(folded * state.mLength);
                time = rest;
            }
        }
        StoreTime(state, time);
        return;
    }
    if (time > state.mLength) {
        StoreTime(state, state.mLength);
        state.mFlags.Set(eEndReached);
        if (state.mFlags.Test(eEndPause))
            state.mFlags.Set(ePaused);
    } else if (time < 0.0f) {
        StoreTime(state, 0.0f);
        state.mFlags.Set(eEndReached);
    } else {
        StoreTime(state, time); // not a number: refused there
    }
}

// ---- The frame pass ---------------------------------------------------------------------------

void PlaybackController::UpdateAll(float gameStep, float realStep) {
    // From inside a pass or a callback: the running pass (or the next frame) does the work.
    if (sBusyDepth > 0)
        return;
    PlaybackControllerStates &states = PlaybackControllerStates::Get();
    {
        BusyScope busy;
        // Controllers made during the pass are handled from the next frame on (a controller played
        // now must keep its first frame); they are only swept here. Their states lie past
        // `handled`; the count is read again at every step so that the sweep reaches them.
        const int32_t handled = states.GetCount();
        int32_t deleted = 0;
        for (int32_t i = 0; i < states.GetCount(); ++i) {
            PlaybackControllerState &state = states.At(i);
            PlaybackController *c = state.mpOwner;
            if (c == nullptr)
                continue; // destroyed earlier, by this pass or by a callback
            const float step = state.mFlags.Test(eRealTime) ? realStep : gameStep;
            if (i < handled && step > 0.0f) {
                if (state.mFlags.Test(eJustStarted)) {
                    state.mFlags.Clear(eJustStarted);
                } else if (state.mFlags.Test(eEndReached)) {
                    c->FinishEndReached();
                } else {
                    // The state the pass holds: a controller that only moves its clock is
                    // never visited itself.
                    c->AdvanceInline(state, gameStep, realStep);
                }
                // A callback may have destroyed it (its state is then empty).
                c = state.mpOwner;
                if (c == nullptr)
                    continue;
            }
            if (state.mRefCount == 0) {
                delete c;
                ++deleted;
            }
        }
        Sweep(deleted);
    }
    // The gaps are closed once they make up an eighth of the array.
    if (states.GetEmptyCount() > 0 && states.GetEmptyCount() * 8 >= states.GetCount())
        states.Pack();
}

void PlaybackController::FinishEndReached() {
    RunCallbacks(mEndCallbacks, eRunEnd);
    mpState->mFlags.Clear(eEndReached);
    if (!mpState->mFlags.Test(ePaused)) {
        EndPlayback(true);
        return;
    }
    // End pause: it stops where it is, without its stop callbacks.
    if (mpState->mFlags.Test(eActive))
        Deactivate();
    mpState->mFlags.mFlags = eFinished | (mpState->mFlags.mFlags & eScriptBound);
    // Without eActive nothing is live (a child under an active parent kept it).
    if (mpState->mLiveContribution != 0.0f)
        StoreLiveContribution(0.0f);
}

void PlaybackController::Sweep(int32_t deleted) {
    // Deleting a controller can bring other counts to 0 (a child its parent, an attachment the
    // controllers it held).
    PlaybackControllerStates &states = PlaybackControllerStates::Get();
    while (deleted > 0) {
        deleted = 0;
        for (int32_t i = 0; i < states.GetCount(); ++i) {
            PlaybackControllerState &state = states.At(i);
            if (state.mpOwner != nullptr && state.mRefCount == 0) {
                delete state.mpOwner;
                ++deleted;
            }
        }
    }
}

void PlaybackController::UpdateAllNoTime() { UpdateAll(0.0f, 0.0f); }

void PlaybackController::KillAll() {
    {
        BusyScope busy;
        LinkedList<PlaybackController, 0> &list = GetList();
        // Controllers made by the callbacks of this walk are not killed by it.
        PlaybackController *last = list.GetTail();
        for (PlaybackController *c = list.GetHead(); c != nullptr;) {
            PlaybackController *next = LinkedList<PlaybackController, 0>::Next(c);
            c->RunCallbacks(c->mEndCallbacks, eRunEnd);
            c->EndPlayback(true);
            if (c == last)
                break;
            c = next;
        }
    }
    UpdateAllNoTime();
}

void PlaybackController::MarkAllRootsTimeChanged() {
    for (PlaybackController *c = GetList().GetHead(); c != nullptr; c = LinkedList<PlaybackController, 0>::Next(c))
        c->mpState->mpRoot->mpState->mFlags.Set(eTimeSetByScript);
}

void PlaybackController::MarkSceneControllersTimeChanged(const Scene *scene) {
    if (scene == nullptr)
        return;
    for (PlaybackController *c = GetList().GetHead(); c != nullptr; c = LinkedList<PlaybackController, 0>::Next(c))
        if (c->GetTimeScaleOwner() == scene)
            c->mpState->mFlags.Set(eTimeSetByScript);
}

// ---- Script binding and description -----------------------------------------------------------

void PlaybackController::UnbindScriptObjects() {
    // Lua owns the tables of released script objects, so the object map no longer finds them:
    // every one that still points here must let go, or a script would reach a freed controller.
    for (LinkedList<ScriptObject, 0> *list : {&ScriptObject::sObjectList, &ScriptObject::sReleasedList}) {
        for (ScriptObject *object = list->GetHead(); object != nullptr;) {
            ScriptObject *next = LinkedList<ScriptObject, 0>::Next(object);
            if (object->mpObject == this)
                object->SetObject(nullptr, nullptr);
            object = next;
        }
    }
    mScriptBindings = 0;
    mpState->mFlags.Clear(eScriptBound);
}

int PlaybackController::MetaOperation_ScriptBindingMade(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                        void *) {
    auto *controller = static_cast<PlaybackController *>(pObj);
    if (controller == nullptr)
        return eMetaOpFail;
    ++controller->mScriptBindings;
    controller->mpState->mFlags.Set(eScriptBound);
    return eMetaOpSucceed;
}

int PlaybackController::MetaOperation_CheckLeak(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    auto *controller = static_cast<PlaybackController *>(pObj);
    if (controller == nullptr)
        return eMetaOpFail;
    // Another script object still refers to it: a script can still stop it.
    if (controller->mScriptBindings > 1) {
        --controller->mScriptBindings;
        return eMetaOpSucceed;
    }
    controller->mScriptBindings = 0;
    Flags &flags = controller->mpState->mFlags;
    flags.Clear(eScriptBound);
    // A controller being destroyed plays no more: its binding only goes.
    if (controller->mbDestroying)
        return eMetaOpSucceed;
    if (!flags.Test(eFinished) && flags.Test(ePlaying) && flags.Test(eLooping | ePaused) && !flags.Test(eFadingOut) &&
        !flags.Test(eDrift)) {
        ConsoleOut(2) << "Possibly leaked playback controller\n";
        controller->Stop();
        controller->DoPlaybackEnd();
    }
    return eMetaOpSucceed;
}

int PlaybackController::MetaOperation_GetName(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = String("Controller");
    return eMetaOpSucceed;
}

void PlaybackController::CopyStateToStored() {
    const PlaybackControllerState &state = *mpState;
    mStored.mRefCount = state.mRefCount;
    mStored.mLength = state.mLength;
    mStored.mTime = state.mTime;
    mStored.mTimeScale = state.mTimeScale;
    mStored.mContribution = state.mContribution;
    mStored.mFlags = state.mFlags;
    mStored.mLoops = state.mLoops;
}

void PlaybackController::CopyStoredToState() {
    // As the members were read: stored, nothing derived from them is worked out again.
    PlaybackControllerState &state = *mpState;
    state.mRefCount = mStored.mRefCount;
    state.mLength = mStored.mLength;
    state.mTime = mStored.mTime;
    state.mTimeScale = mStored.mTimeScale;
    state.mContribution = mStored.mContribution;
    state.mFlags = mStored.mFlags;
    state.mLoops = mStored.mLoops;
}

int PlaybackController::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                                void *pUserData) {
    auto *controller = static_cast<PlaybackController *>(pObj);
    if (controller == nullptr)
        return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // A read that stops early leaves the members it did not reach as they were.
    controller->CopyStateToStored();
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (stream != nullptr && stream->IsRead())
        controller->CopyStoredToState();
    return result;
}

int PlaybackController::MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc,
                                                  MetaMemberDescription *pContext, void *pUserData) {
    if (auto *controller = static_cast<PlaybackController *>(pObj))
        controller->CopyStateToStored();
    return MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData);
}

// The controller is not standard-layout (a virtual destructor and several bases), but its
// members sit at fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void PlaybackController::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sRefCount, sLength, sTime, sTimeScale, sContribution, sAdditiveMix, sFlags,
        sLoops, sPriority;
    constexpr size_t kStored = offsetof(PlaybackController, mStored);
    MetaBuilder<PlaybackController>(pDesc)
        .ClassFlags(eMetaClassScriptTable)
        .Operation<eMetaOpScriptLock>(&MetaOperation_ScriptBindingMade)
        .Operation<eMetaOpScriptUnlock>(&MetaOperation_CheckLeak)
        .Operation<eMetaOpGetObjectName>(&MetaOperation_GetName)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .Member<Symbol>(sName, "mName", int32_t(offsetof(PlaybackController, mName)))
        .Member<int32_t>(sRefCount, "mRefCount", int32_t(kStored + offsetof(StoredState, mRefCount)))
        .Member<float>(sLength, "mLength", int32_t(kStored + offsetof(StoredState, mLength)))
        .Member<float>(sTime, "mTime", int32_t(kStored + offsetof(StoredState, mTime)))
        .Member<float>(sTimeScale, "mTimeScale", int32_t(kStored + offsetof(StoredState, mTimeScale)))
        .Member<float>(sContribution, "mContribution", int32_t(kStored + offsetof(StoredState, mContribution)))
        .Member<float>(sAdditiveMix, "mAdditiveMix", int32_t(offsetof(PlaybackController, mAdditiveMix)))
        .Member<Flags>(sFlags, "mFlags", int32_t(kStored + offsetof(StoredState, mFlags)))
        .Member<int32_t>(sLoops, "mLoops", int32_t(kStored + offsetof(StoredState, mLoops)))
        .Member<int32_t>(sPriority, "mPriority", int32_t(offsetof(PlaybackController, mPriority)));
}
