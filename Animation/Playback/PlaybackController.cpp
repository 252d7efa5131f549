// Playback controllers: the global list, the tree, playing, fades, the frame pass, the leak check
// and the description.
#include "Animation/Playback/PlaybackController.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/String.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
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

void PtrModifyRefCount(PlaybackController *controller, int delta) { controller->mRefCount += delta; }

// ---- Life -------------------------------------------------------------------------------------

LinkedList<PlaybackController, 0> &PlaybackController::GetList() {
    // Kept for the whole process: controllers destroyed during static destruction still leave it.
    static auto *sList = new LinkedList<PlaybackController, 0>();
    return *sList;
}

PlaybackController::PlaybackController() : mpRoot(this) { GetList().AddTail(this); }

PlaybackController::PlaybackController(const PlaybackController &other)
    : ListNode<PlaybackController, 0>(), ObjOwner(), mLength(other.mLength), mTime(other.mTime),
      mTimeScale(other.mTimeScale), mContribution(other.mContribution), mPriority(other.mPriority),
      mpRoot(this), mLoops(other.mLoops), mAdditiveMix(other.mAdditiveMix), mName(other.mName) {
    // What configures playback stays; what says where playback is does not.
    constexpr uint32_t kKept = eNoPose | eNoAdvance | eLooping | eVoice | eRealTime | eMusic | eEndPause | eDrift |
                               eAmbient | eGeneratedChore;
    mFlags.mFlags = other.mFlags.mFlags & kKept;
    mCurrentTime = mTime;
    mEffectiveContribution = Weight(mContribution);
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
    if (mScriptBindings > 0 || mFlags.Test(eScriptBound))
        UnbindScriptObjects();
    ReleaseHeldHandles();
    DeleteObjData();
    mFadeCallbacks.DeleteAll();
    mPlayStateCallbacks.DeleteAll();
    mStopCallbacks.DeleteAll();
    mEndCallbacks.DeleteAll();
    mMixerListeners.RemoveAll();
    mpNextSibling = nullptr;
    mpFirstChild = nullptr;
    mpParent = nullptr;
    mTimeScaleScene.reset();
    Heap::Free(mpHeldHandles);
    mpHeldHandles = nullptr;
    mHeldHandleCapacity = 0;
}

PlaybackController *PlaybackController::New() { return new (std::nothrow) PlaybackController(); }

// ---- Time -------------------------------------------------------------------------------------

void PlaybackController::SetTime(float time) {
    if (time > mLength && !mFlags.Test(eLooping))
        time = mLength;
    // Only a looping time passes the end; a negative one counts from the end.
    if (time > mLength || time < 0.0f) {
        time = std::fmod(time, mLength);
        if (time < 0.0f)
            time += mLength;
    }
    if (mLength > 0.0f && !std::isnan(time))
        time = Clamp(time, 0.0f, mLength);
    mTime = time;
    if (!std::isfinite(mTime)) {
        // A zero length folds into NaN; a time that is not a number arrives as one.
        ConsoleOut(0) << "Bad time in PlaybackController\n";
        mTime = 0.0f;
    }
    if (!mFlags.Test(eSyncToParentTime))
        SetCurrentTime(mTime);
}

void PlaybackController::SetCurrentTime(float time) {
    if (Same(time, mCurrentTime))
        return;
    mCurrentTime = time;
    if (mSyncedChildren > 0)
        PassTimeToChildren();
}

void PlaybackController::PassTimeToChildren() {
    // The count may be high (a child whose bit was cleared directly): the walk puts it right.
    int32_t synced = 0;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get()) {
        if (child->mFlags.Test(eSyncToParentTime)) {
            ++synced;
            child->SetCurrentTime(mCurrentTime);
        }
    }
    mSyncedChildren = synced;
}

void PlaybackController::SetSyncToParentTime() {
    if (mpParent && !mFlags.Test(eSyncToParentTime))
        ++mpParent->mSyncedChildren;
    mFlags.Set(eSyncToParentTime);
    if (mpParent)
        SetCurrentTime(mpParent->mCurrentTime);
}

// ---- Contribution, priority, additive mix -----------------------------------------------------

void PlaybackController::SetContribution(float contribution) {
    mContribution = Weight(contribution);
    const float parent = mpParent ? mpParent->mEffectiveContribution : 1.0f;
    SetEffectiveContribution(mContribution * parent, true);
}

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
    const float old = mLiveContribution;
    mLiveContribution = contribution;
    TellListeners(&PlaybackControllerListener::ContributionChanged, old, contribution);
}

// Hot when a fade or a script moves a tree: every value here has been through Weight, so the
// plain comparisons see no NaN.
void PlaybackController::SetEffectiveContribution(float contribution, bool updateLive) {
    contribution = Weight(contribution);
    if (contribution == mEffectiveContribution)
        return;
    mEffectiveContribution = contribution;
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->SetEffectiveContribution(contribution * child->mContribution, updateLive);
    if (updateLive && mFlags.Test(eActive) && contribution != mLiveContribution)
        StoreLiveContribution(contribution);
}

void PlaybackController::SetLiveContribution(float contribution) {
    if (!Same(contribution, mLiveContribution))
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
    if (!force && mFlags.Test(eActive) == active)
        return;
    if (active)
        mFlags.Set(eActive);
    else
        mFlags.Clear(eActive);
    for (PlaybackController *child = mpFirstChild.get(); child != nullptr; child = child->mpNextSibling.get())
        child->SetActive(active, force);
    SetLiveContribution(active ? mEffectiveContribution : 0.0f);
}

// ---- Playing ----------------------------------------------------------------------------------

void PlaybackController::StartPlaying(uint32_t finalFlags) {
    // A child carried by its active parent plays already: it only takes the final flags.
    if (!mFlags.Test(eActive)) {
        mFlags.Set(ePlaying);
        if (!mpParent)
            SetActive(true, false); // inactive until now: the whole subtree follows
        RunCallbacks(mPlayStateCallbacks, eRunPlayState);
    }
    mFlags.Set(eJustStarted | finalFlags);
    if ((finalFlags & ePaused) == 0)
        mFlags.Clear(ePaused);
}

void PlaybackController::Play() { StartPlaying(0); }

void PlaybackController::Pause() { StartPlaying(ePaused); }

void PlaybackController::Deactivate() {
    mFlags.Clear(ePlaying);
    if (!mpParent)
        SetActive(false, false); // only reached while active
    RunCallbacks(mPlayStateCallbacks, eRunPlayState);
}

void PlaybackController::Stop() {
    mFlags.Clear(eJustStarted | ePaused);
    // An inactive controller keeps its ePlaying; an active child keeps eActive (its parent's).
    if (mFlags.Test(eActive))
        Deactivate();
}

void PlaybackController::SetPlaying(bool playing) {
    if (playing)
        mFlags.Set(ePlaying);
    else
        mFlags.Clear(ePlaying);
    if (!mpParent)
        SetActive(playing, false);
    RunCallbacks(mPlayStateCallbacks, eRunPlayState);
}

void PlaybackController::EndWithOwner(PlaybackController *) { DoPlaybackEnd(); }

void PlaybackController::PlayWhileOwnerActive(PlaybackController *owner) {
    if (owner != nullptr)
        SetPlaying(owner->mFlags.Test(eActive));
}

void PlaybackController::SetPlayingIfChanged(bool playing) {
    if (mFlags.Test(eActive) != playing)
        SetPlaying(playing);
}

void PlaybackController::EndPlayback(bool endCallbacksRan) {
    if (mFlags.Test(eActive))
        Deactivate();
    RunCallbacks(mStopCallbacks, eRunStop);
    mFlags.Set(eFinished);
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
        mFadeStartTime = mCurrentTime;
        mFadeDuration = duration;
        mFadeFrom = from;
        mFadeTo = to;
        mFadeCurve = curve;
        SetContribution(from);
        mFlags.Set(eFadeActive);
        if (pauseAtEnd)
            mFlags.Set(ePauseAtFadeEnd);
        return;
    }
    SetContribution(to);
    mFlags.Clear(eFadingIn | eFadingOut | eFadeActive | ePauseAtFadeEnd);
    if (pauseAtEnd)
        Pause();
}

void PlaybackController::FadeIn(float duration, int32_t curve) {
    if (duration > 0.0f) {
        mFlags.Clear(eFadingOut | eFadeActive | ePauseAtFadeEnd);
        mFlags.Set(eFadingIn);
        FadeTo(duration, 0.0f, mEffectiveContribution, false, curve);
    }
    Play();
}

void PlaybackController::FadeOut(float duration, int32_t curve) {
    if (mEffectiveContribution > 0.0f && duration > 0.0f) {
        mFlags.Clear(eFadingIn | eFadeActive | ePauseAtFadeEnd);
        mFlags.Set(eFadingOut);
        FadeTo(duration, mEffectiveContribution, 0.0f, false, curve);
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
    mpRoot = root;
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
    SetRoot(parent->mpRoot);
    if (mFlags.Test(eSyncToParentTime)) {
        ++parent->mSyncedChildren;
        SetCurrentTime(parent->mCurrentTime);
    }
    SetEffectiveContribution(mContribution * parent->mEffectiveContribution, false);
    SetActive(parent->mFlags.Test(eActive), true);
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
    SetRoot(this);
    if (mFlags.Test(eSyncToParentTime)) {
        if (parent->mSyncedChildren > 0)
            --parent->mSyncedChildren;
        SetCurrentTime(mTime);
    }
    SetEffectiveContribution(mContribution, false);
    SetActive(mFlags.Test(ePlaying), true);
}

Ptr<PlaybackController> PlaybackController::GetRootController() {
    return Ptr<PlaybackController>(mpRoot);
}

bool PlaybackController::IsRootPaused() const {
    return mpRoot->mFlags.Test(ePaused);
}

// ---- Time scale -------------------------------------------------------------------------------

void PlaybackController::SetTimeScaleOwner(Scene *scene) {
    mpRoot->mTimeScaleScene = scene;
}

Scene *PlaybackController::GetTimeScaleOwner() {
    return mpRoot->mTimeScaleScene.get();
}

float PlaybackController::GetScaledTimeScale() const {
    const Scene *scene = mTimeScaleScene.get();
    return scene != nullptr ? mTimeScale * scene->mTimeScale : mTimeScale;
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

// ---- Advancing --------------------------------------------------------------------------------

// The frame's hot path: a playing controller whose new time stays inside its timeline is only
// moved (what SetTime does with such a time); fades, wraps, ends and refused times take the
// general steps.
[[gnu::always_inline]] inline void PlaybackController::AdvanceInline(float gameStep, float realStep) {
    const uint32_t flags = mFlags.mFlags;
    if ((flags & (ePlaying | ePaused | eNoAdvance)) != ePlaying)
        return;
    if (!(mLength >= 0.0001f)) {
        ConsoleOut(0) << "Playback Controller has zero length!\n";
        Kill();
        return;
    }
    float sceneScale = 1.0f;
    if (const Scene *scene = mpRoot->mTimeScaleScene.get())
        sceneScale = scene->mTimeScale;
    const float step = (flags & eRealTime) != 0 ? realStep : gameStep;
    const float time = mCurrentTime + step * mTimeScale * sceneScale;
    if ((flags & eFadeActive) != 0)
        FadeStep(time, gameStep);
    if (time >= 0.0f && time <= mLength) {
        mTime = time;
        if (!mFlags.Test(eSyncToParentTime) && time != mCurrentTime) {
            mCurrentTime = time;
            if (mSyncedChildren > 0)
                PassTimeToChildren();
        }
        return;
    }
    PositionStep(time);
}

void PlaybackController::Advance(float gameStep, float realStep) { AdvanceInline(gameStep, realStep); }

void PlaybackController::FadeStep(float time, float gameStep) {
    const bool rising = mFadeFrom < mFadeTo;
    float value;
    if (mFadeCurve == eFadeEased) {
        const float u = Clamp((time - mFadeStartTime) / mFadeDuration, 0.0f, 1.0f);
        value = mFadeFrom + EasedFade(std::isnan(u) ? 0.0f : u) * (mFadeTo - mFadeFrom);
    } else {
        // The linear fade always moves by the unscaled game step.
        value = mEffectiveContribution + gameStep * (mFadeTo - mFadeFrom) / mFadeDuration;
    }
    SetContribution(Clamp(Weight(value), 0.0f, 1.0f));
    const bool done = rising ? mEffectiveContribution >= mFadeTo : mEffectiveContribution <= mFadeTo;
    if (!done)
        return;
    if (rising) {
        mFlags.Clear(eFadingIn | eFadingOut | eFadeActive);
        SetContribution(mFadeTo);
        if (mFlags.Test(ePauseAtFadeEnd)) {
            mFlags.Clear(ePauseAtFadeEnd);
            Pause();
        }
    } else {
        SetContribution(mFadeTo);
        mFlags.Clear(eFadeActive);
        if (mFlags.Test(eFadingOut)) {
            mFlags.Clear(eFadingOut);
            mFlags.Set(eEndReached);
        } else if (mFlags.Test(ePauseAtFadeEnd)) {
            Pause();
        }
        mFlags.Clear(ePauseAtFadeEnd);
    }
    RunCallbacks(mFadeCallbacks, eRunFade);
    mFadeStartTime = 0.0f;
    mFadeDuration = 0.0f;
    mFadeFrom = 0.0f;
    mFadeTo = 0.0f;
}

void PlaybackController::PositionStep(float time) {
    if (time >= 0.0f && time <= mLength) {
        SetTime(time);
        return;
    }
    if (mFlags.Test(eLooping)) {
        // The wrap folds in one step: as many whole lengths as the time is past an end, however
        // many that is (the loop count saturates). A time that is not finite goes to SetTime,
        // which refuses it.
        if (std::isfinite(time)) {
            double folded = 0.0; // lengths removed, signed like the wrap
            if (mTimeScale > 0.0f && time > mLength) {
                float rest = std::fmod(time, mLength);
                if (rest == 0.0f)
                    rest = mLength; // a whole number of lengths stops at the end, not at 0
                folded = std::nearbyint((static_cast<double>(time) - rest) / mLength);
                mLoops = AddLoops(mLoops, folded);
                mFadeStartTime -= static_cast<float>(folded * mLength);
                time = rest;
            } else if (mTimeScale <= 0.0f && time < 0.0f) {
                float rest = std::fmod(time, mLength);
                if (rest < 0.0f)
                    rest += mLength;
                folded = std::nearbyint((static_cast<double>(rest) - time) / mLength);
                mLoops = AddLoops(mLoops, folded);
                mFadeStartTime += static_cast<float>(folded * mLength);
                time = rest;
            }
        }
        SetTime(time);
        return;
    }
    if (time > mLength) {
        SetTime(mLength);
        mFlags.Set(eEndReached);
        if (mFlags.Test(eEndPause))
            mFlags.Set(ePaused);
    } else if (time < 0.0f) {
        SetTime(0.0f);
        mFlags.Set(eEndReached);
    } else {
        SetTime(time); // not a number: refused there
    }
}

// ---- The frame pass ---------------------------------------------------------------------------

void PlaybackController::UpdateAll(float gameStep, float realStep) {
    // From inside a pass or a callback: the running pass (or the next frame) does the work.
    if (sBusyDepth > 0)
        return;
    BusyScope busy;
    LinkedList<PlaybackController, 0> &list = GetList();
    // Controllers made during the pass are handled from the next frame on (a controller played
    // now must keep its first frame); they are only swept here.
    PlaybackController *last = list.GetTail();
    bool handle = last != nullptr;
    int32_t deleted = 0;
    for (PlaybackController *c = list.GetHead(); c != nullptr;) {
        PlaybackController *next = LinkedList<PlaybackController, 0>::Next(c);
        // The walk's next stop is fetched while this one is handled (the hot fields span two
        // cache lines).
        if (next != nullptr) {
            __builtin_prefetch(&next->mFlags);
            __builtin_prefetch(&next->mTimeScaleScene);
        }
        const float step = c->mFlags.Test(eRealTime) ? realStep : gameStep;
        if (handle && step > 0.0f) {
            if (c->mFlags.Test(eJustStarted)) {
                c->mFlags.Clear(eJustStarted);
            } else if (c->mFlags.Test(eEndReached)) {
                c->RunCallbacks(c->mEndCallbacks, eRunEnd);
                c->mFlags.Clear(eEndReached);
                if (!c->mFlags.Test(ePaused)) {
                    c->EndPlayback(true);
                } else {
                    // End pause: it stops where it is, without its stop callbacks.
                    if (c->mFlags.Test(eActive))
                        c->Deactivate();
                    c->mFlags.mFlags = eFinished | (c->mFlags.mFlags & eScriptBound);
                    // Without eActive nothing is live (a child under an active parent kept it).
                    if (c->mLiveContribution != 0.0f)
                        c->StoreLiveContribution(0.0f);
                }
            } else {
                c->AdvanceInline(gameStep, realStep);
            }
        }
        if (c == last)
            handle = false;
        if (c->mRefCount == 0) {
            delete c;
            ++deleted;
        }
        c = next;
    }
    Sweep(deleted);
}

void PlaybackController::Sweep(int32_t deleted) {
    // Deleting a controller can bring other counts to 0 (a child its parent, an attachment the
    // controllers it held).
    while (deleted > 0) {
        deleted = 0;
        for (PlaybackController *c = GetList().GetHead(); c != nullptr;) {
            PlaybackController *next = LinkedList<PlaybackController, 0>::Next(c);
            if (c->mRefCount == 0) {
                delete c;
                ++deleted;
            }
            c = next;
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
        c->mpRoot->mFlags.Set(eTimeSetByScript);
}

void PlaybackController::MarkSceneControllersTimeChanged(const Scene *scene) {
    if (scene == nullptr)
        return;
    for (PlaybackController *c = GetList().GetHead(); c != nullptr; c = LinkedList<PlaybackController, 0>::Next(c))
        if (c->GetTimeScaleOwner() == scene)
            c->mFlags.Set(eTimeSetByScript);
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
    mFlags.Clear(eScriptBound);
}

int PlaybackController::MetaOperation_ScriptBindingMade(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                        void *) {
    auto *controller = static_cast<PlaybackController *>(pObj);
    if (controller == nullptr)
        return eMetaOpFail;
    ++controller->mScriptBindings;
    controller->mFlags.Set(eScriptBound);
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
    Flags &flags = controller->mFlags;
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

// The controller is not standard-layout (a virtual destructor and several bases), but its
// members sit at fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void PlaybackController::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sRefCount, sLength, sTime, sTimeScale, sContribution, sAdditiveMix, sFlags,
        sLoops, sPriority;
    MetaBuilder<PlaybackController>(pDesc)
        .ClassFlags(eMetaClassScriptTable)
        .Operation<eMetaOpScriptLock>(&MetaOperation_ScriptBindingMade)
        .Operation<eMetaOpScriptUnlock>(&MetaOperation_CheckLeak)
        .Operation<eMetaOpGetObjectName>(&MetaOperation_GetName)
        .Member<Symbol>(sName, "mName", int32_t(offsetof(PlaybackController, mName)))
        .Member<int32_t>(sRefCount, "mRefCount", int32_t(offsetof(PlaybackController, mRefCount)))
        .Member<float>(sLength, "mLength", int32_t(offsetof(PlaybackController, mLength)))
        .Member<float>(sTime, "mTime", int32_t(offsetof(PlaybackController, mTime)))
        .Member<float>(sTimeScale, "mTimeScale", int32_t(offsetof(PlaybackController, mTimeScale)))
        .Member<float>(sContribution, "mContribution", int32_t(offsetof(PlaybackController, mContribution)))
        .Member<float>(sAdditiveMix, "mAdditiveMix", int32_t(offsetof(PlaybackController, mAdditiveMix)))
        .Member<Flags>(sFlags, "mFlags", int32_t(offsetof(PlaybackController, mFlags)))
        .Member<int32_t>(sLoops, "mLoops", int32_t(offsetof(PlaybackController, mLoops)))
        .Member<int32_t>(sPriority, "mPriority", int32_t(offsetof(PlaybackController, mPriority)));
}
