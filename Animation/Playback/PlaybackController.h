// PlaybackController: the clock and the volume knob of one playing thing (an animation, a chore
// and each of its resources, a sound or voice line, a subtitle, an idle, a lip-sync table). It
// holds a time inside a length, a time scale, a contribution with timed fades, a priority, an
// additive mix and a loop count, and tells listeners when it starts or stops playing, reaches
// its end, ends for good or finishes a fade. Mixers never ask it to evaluate anything: they read
// its current time, live contribution, priority and additive mix, and hear of every change of
// the last three through the records they keep on its mixer-listener list.
//
// Trees: a child multiplies its contribution by its parent's, may follow its parent's time
// (eSyncToParentTime) and is active while its parent is. A child holds its parent, the parent
// its first child, each child its next sibling, and the detach callback a child hangs on its
// parent's stop list holds the child: a tree stays alive until its parent's playback ends, and
// then every child goes on alone.
//
// Life: every controller sits in one global list (appended by its constructor). Holders keep
// Ptr<PlaybackController>, which counts mRefCount and never deletes; the frame pass UpdateAll
// advances every controller once and deletes every controller nobody counts, repeating its
// sweep until a pass deletes nothing. Nothing else deletes a controller, so callbacks always run
// on a live one. Objects come from the pool "PlaybackController".
//
// Soundness where the straightforward form is not safe:
// - a callback list run fetches nothing in advance: a callback may remove or delete itself or
//   any other callback of the list; each callback present when the run began runs at most once,
//   callbacks added meanwhile wait for the next run, and a run asked for while the same list is
//   running adds nothing (the running one reaches every callback);
// - a frame pass (UpdateAll, UpdateAllNoTime, KillAll's sweep) asked for from inside a pass or
//   a callback deletes nothing: deletion waits for the outer pass, or the next frame;
// - a looping time folds in one step whatever its size (the loop count grows by the number of
//   lengths folded, saturating), and a time that is not a number never reaches mTime;
// - a contribution that is not a number counts as 0; SetParent refuses a cycle;
// - DoPlaybackEnd wakes the script threads waiting on the controller when its end callbacks did
//   not run for this ending (a fade-out of length 0, the leak check, a chore ending its
//   resources), since waiters listen on the end list;
// - a held handle keeps its record counted as well as locked, so the cache cannot free it;
// - a copy takes the stored members only: stopped, in no tree, with no callbacks, listeners,
//   attachments or held handles;
// - every script push gives a table of its own; the binding (eScriptBound, the leak check) goes
//   with the last of them, and a controller that is destroyed first unbinds them all;
// - the frame pass handles the controllers that were there when it began: one made and played
//   by a callback of the pass keeps its first frame.
//
// Callbacks take the controller by address: Function1<PlaybackController> over a function of a
// PlaybackController *, or Method1<C, PlaybackController, Ptr<C>> over such a member function.
//
// Invariants: a controller is in the global list from construction to destruction; mLiveContribution
// is mEffectiveContribution while eActive is set and 0 otherwise; mEffectiveContribution is
// mContribution times the parent's mEffectiveContribution (no factor without a parent); the
// tree has no cycle. Main thread only; counts are plain integers.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/ObjOwner.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class FunctionBase;
class HandleObjectInfo;
class PlaybackController;
struct PlaybackControllerState;
class Scene;

// One record on a controller's mixer-listener list (the mixers' value records derive from it).
// The controller calls it after storing the new value, with the old and the new one, once per
// real change and in list order.
class PlaybackControllerListener : public ListNode<PlaybackControllerListener, 1> {
public:
    PlaybackControllerListener() = default;
    PlaybackControllerListener(const PlaybackControllerListener &) = delete;
    PlaybackControllerListener &operator=(const PlaybackControllerListener &) = delete;
    virtual ~PlaybackControllerListener() = default;

    // mLiveContribution changed.
    virtual void ContributionChanged(float oldValue, float newValue) = 0;
    // mPriority changed.
    virtual void PriorityChanged(int32_t oldValue, int32_t newValue) = 0;
    // mAdditiveMix changed.
    virtual void AdditiveMixChanged(float oldValue, float newValue) = 0;

    // The state of the controller whose list holds the listener (null off every list). The
    // controller points it anew whenever its state moves, so a listener reads the clock straight
    // from the dense array instead of through the controller.
    const PlaybackControllerState *GetControllerState() const { return mpControllerState; }

private:
    friend class PlaybackController;
    const PlaybackControllerState *mpControllerState = nullptr;
};

// What the frame pass reads and writes of one controller: the clock, the weights, the fade and
// the flags. The states of all controllers lie in one dense array, in the order the controllers
// were made, so that the pass walks memory in order instead of chasing controllers; each
// controller points at its own. A destroyed controller's state stays, empty (no owner), until
// the array closes its gaps after a frame pass.
struct PlaybackControllerState {
    PlaybackController *mpOwner = nullptr;
    // The topmost ancestor (the owner itself without a parent), kept by SetParent and
    // DetachFromParent; counts nothing (the chain of parents holds it).
    PlaybackController *mpRoot = nullptr;
    Flags mFlags;
    int32_t mRefCount = 0;
    float mLength = 0.0f;
    float mCurrentTime = 0.0f; // the time values are evaluated at
    float mTime = 0.0f;        // own position in [0, mLength]
    float mTimeScale = 1.0f;
    float mEffectiveContribution = 1.0f; // mContribution times the parent's effective one
    float mContribution = 1.0f;
    float mLiveContribution = 0.0f; // the effective one while active, else 0
    // Children that follow this controller's time, at least (kept by the tree operations).
    int32_t mSyncedChildren = 0;
    float mFadeStartTime = 0.0f; // moved back by every wrap of a looping controller
    float mFadeDuration = 0.0f;
    float mFadeFrom = 0.0f;
    float mFadeTo = 0.0f;
    int32_t mFadeCurve = 0;
    int32_t mLoops = 0;
    // The parent's state (null without a parent), its children and its mixer listeners, kept by
    // the tree and listener operations and when a state moves: a weight change on a controller
    // without children or listeners (a fading leaf, the usual case) is made on the states alone.
    const PlaybackControllerState *mpParentState = nullptr;
    int32_t mChildCount = 0;
    int32_t mListenerCount = 0;
};

class PlaybackController : public ListNode<PlaybackController, 0>,
                           public ObjOwner,
                           public PooledObject<PlaybackController> {
public:
    static constexpr const char kMetaTypeName[] = "class PlaybackController";
    static constexpr const char kPoolName[] = "PlaybackController";
    static constexpr int32_t kPoolInitial = 1024, kPoolGrowth = 128;

    using CallbackList = LinkedList<FunctionBase, 0>;
    using ListenerList = LinkedList<PlaybackControllerListener, 1>;

    // Bits of mFlags.
    enum Flag : uint32_t {
        eNoPose = 0x1,            // constant values of animations are not applied under it
        eNoAdvance = 0x2,         // never advanced (a chore resource's child follows its parent)
        eJustStarted = 0x4,       // played or paused: the next timed pass only clears this
        eEndReached = 0x8,        // an end of the timeline was hit: the next timed pass ends it
        ePlaying = 0x10,          // asked to play
        ePaused = 0x20,           // not advanced, still contributing
        eLooping = 0x40,          // wraps at the ends
        eSyncToParentTime = 0x80, // mCurrentTime follows the parent's (set by SetSyncToParentTime)
        eFadingIn = 0x100,
        eFadingOut = 0x200,      // its completion marks the end reached
        eFadeActive = 0x400,     // a contribution fade runs
        eScriptBound = 0x800,    // a script object refers to the controller
        eFinished = 0x1000,      // playback ended for good
        eVoice = 0x2000,         // sound categories, read by the sound system
        eRealTime = 0x8000,      // advances with the frame's real-time step
        eMusic = 0x10000,
        eEndPause = 0x20000,     // holds paused on the last frame of a non-looping timeline
        eDrift = 0x40000,        // never reported as leaked
        eAmbient = 0x80000,
        // Set by the script that sets a controller's time, on every root when the game resumes
        // and by the scene time scale; the sound system reads it on the root and clears it.
        eTimeSetByScript = 0x100000,
        eGeneratedChore = 0x400000, // the controller of a chore made at run time
        ePauseAtFadeEnd = 0x800000,
        eActive = 0x1000000,        // contributing: mLiveContribution is mEffectiveContribution
        eTimeSetByOwner = 0x2000000,
    };

    // Fade curves.
    enum FadeCurve : int32_t { eFadeLinear = 0, eFadeEased = 1 };

    // ---- Fields ----------------------------------------------------------------------------
    // The clock, the weights, the fade and the flags live in the controller's state, in the dense
    // array the frame pass walks (see PlaybackControllerState); they are read and written
    // through the accessors below. What a fade reads besides comes first here.
private:
    PlaybackControllerState *mpState; // never null; moves only between frame passes
    int32_t mPriority = 0;

public:
    Ptr<PlaybackController> mpParent;
    Ptr<PlaybackController> mpFirstChild;
    Ptr<PlaybackController> mpNextSibling;

private:
    WeakPtr<Scene> mTimeScaleScene; // the root's scales the whole tree's advance

public:
    ListenerList mMixerListeners;
    float mAdditiveMix = 1.0f;
    Symbol mName;
    // Resources kept loaded while the controller lives (one lock and one handle count each).
    int32_t mHeldHandleCount = 0;
    int32_t mHeldHandleCapacity = 0;
    HandleObjectInfo **mpHeldHandles = nullptr;
    CallbackList mEndCallbacks;       // the end of the timeline was reached, or Kill
    CallbackList mStopCallbacks;      // playback ended for good (children's detach callbacks)
    CallbackList mPlayStateCallbacks; // playing started or stopped
    CallbackList mFadeCallbacks;      // a fade reached its target

    // Stopped, length 0, time 0, time scale 1, contribution 1, live contribution 0, at the tail
    // of the global list, counted by nobody.
    PlaybackController();
    // Takes the stored members (the name, length, time, time scale, contribution, additive mix,
    // loops, priority and the flags that configure playback), stopped and in no tree.
    PlaybackController(const PlaybackController &other);
    PlaybackController &operator=(const PlaybackController &) = delete;
    // Detaches it, leaves the global list, unbinds its script object, gives back its held
    // handles, deletes its attachments and callbacks (not-owned ones are only unlinked).
    ~PlaybackController() override;

    // A constructed controller from the pool; null when there is no memory.
    static PlaybackController *New();

    // ---- Flags -----------------------------------------------------------------------------
    uint32_t GetFlags() const { return mpState->mFlags.mFlags; }
    // Whether any of `bits` is set.
    bool TestFlags(uint32_t bits) const { return mpState->mFlags.Test(bits); }
    void SetFlags(uint32_t bits) { mpState->mFlags.Set(bits); }
    void ClearFlags(uint32_t bits) { mpState->mFlags.Clear(bits); }
    // Replaces every bit at once.
    void AssignFlags(uint32_t flags) { mpState->mFlags.mFlags = flags; }

    // ---- Counting --------------------------------------------------------------------------
    int32_t GetRefCount() const { return mpState->mRefCount; }

    // ---- Names, length, time ---------------------------------------------------------------
    void SetName(const Symbol &name) { mName = name; }
    void SetLength(float length) { mpState->mLength = length; }
    float GetLength() const { return mpState->mLength; }
    // Own position in [0, length].
    float GetTime() const { return mpState->mTime; }
    // The time values are evaluated at (the parent's while synced to it).
    float GetCurrentTime() const { return mpState->mCurrentTime; }
    float GetTimeScale() const { return mpState->mTimeScale; }
    // Stores the time scale as it is (the next advance uses it).
    void SetTimeScale(float scale) { mpState->mTimeScale = scale; }
    // Wraps of a looping timeline so far.
    int32_t GetLoops() const { return mpState->mLoops; }
    void SetLoops(int32_t loops) { mpState->mLoops = loops; }
    // Folds, clamps and stores the time (see the source), then the current time follows.
    void SetTime(float time);
    void SetTimePercent(float fraction) { SetTime(fraction * mpState->mLength); }
    // When different: stores it and passes it to every time-synced child.
    void SetCurrentTime(float time);
    // Follows the parent's time from now on (copies it when there is a parent). The way to set
    // eSyncToParentTime: a parent passes its time only while it knows of such a child (a child
    // that joins its parent with the bit set counts too).
    void SetSyncToParentTime();

    // ---- Contribution, priority, additive mix ----------------------------------------------
    // Its own weight; the effective one is it times the parent's effective one; the live one is
    // the effective one while active, else 0.
    float GetContribution() const { return mpState->mContribution; }
    float GetEffectiveContribution() const { return mpState->mEffectiveContribution; }
    float GetLiveContribution() const { return mpState->mLiveContribution; }
    void SetContribution(float contribution);
    // When different: stores it, pushes it down the tree, and (updateLive, active) makes it live.
    void SetEffectiveContribution(float contribution, bool updateLive);
    void SetLiveContribution(float contribution);
    int32_t GetPriority() const { return mPriority; }
    void SetPriority(int32_t priority);
    void SetAdditiveMix(float mix);
    // Unless not forced and already so: sets eActive on it and its subtree, and the live
    // contributions follow.
    void SetActive(bool active, bool force);

    // ---- Playing ---------------------------------------------------------------------------
    void Play();
    void Pause();
    void Stop();
    void SetPlaying(bool playing);
    void SetPlayingIfChanged(bool playing);
    // Ends playback for good: stops an active controller, runs the stop callbacks, sets
    // eFinished; wakes the script threads waiting on it.
    void DoPlaybackEnd();
    // The end callbacks, then DoPlaybackEnd (without waking the waiters a second time).
    void Kill();
    // Callback bodies by which a chore steers its resources' controllers: the chore's playback
    // ended (this one ends too), and the chore's play state changed (this one plays exactly
    // while the chore is active).
    void EndWithOwner(PlaybackController *owner);
    void PlayWhileOwnerActive(PlaybackController *owner);

    // ---- Fades -----------------------------------------------------------------------------
    void FadeTo(float duration, float from, float to, bool pauseAtEnd, int32_t curve);
    // The running fade (all 0 once it finished).
    float GetFadeStartTime() const { return mpState->mFadeStartTime; }
    float GetFadeDuration() const { return mpState->mFadeDuration; }
    float GetFadeFrom() const { return mpState->mFadeFrom; }
    float GetFadeTo() const { return mpState->mFadeTo; }
    int32_t GetFadeCurve() const { return mpState->mFadeCurve; }
    void FadeIn(float duration, int32_t curve);
    void FadeOut(float duration, int32_t curve);

    // ---- The tree --------------------------------------------------------------------------
    // Moves it under `parent` (null: no parent). Refused with a console line when `parent` is
    // the controller itself or one of its descendants.
    void SetParent(PlaybackController *parent);
    // Leaves `parent` (the body of the detach callback too).
    void DetachFromParent(PlaybackController *parent);
    PlaybackController *GetParent() const { return mpParent.get(); }
    Ptr<PlaybackController> GetRootController();
    // ePaused of the topmost ancestor.
    bool IsRootPaused() const;
    // Whether `other` is this controller or one of its ancestors.
    bool IsSelfOrAncestor(const PlaybackController *other) const;

    // ---- Time scale ------------------------------------------------------------------------
    // Points the root's scene at `scene` (weakly).
    void SetTimeScaleOwner(Scene *scene);
    // The scene of the root's mTimeScaleScene, or null.
    Scene *GetTimeScaleOwner();
    // mTimeScale times the time scale of this controller's own scene (not the root's).
    float GetScaledTimeScale() const;

    // ---- Held resources and listeners ------------------------------------------------------
    void AddHeldHandle(HandleObjectInfo *record);
    void ReleaseHeldHandles();
    // A listener already on a list stays where it is.
    void AddMixerListener(PlaybackControllerListener *listener) {
        if (mMixerListeners.AddTail(listener)) {
            listener->mpControllerState = mpState;
            ++mpState->mListenerCount;
        }
    }
    void RemoveMixerListener(PlaybackControllerListener *listener) {
        if (mMixerListeners.Remove(listener)) {
            listener->mpControllerState = nullptr;
            --mpState->mListenerCount;
        }
    }

    // ---- The frame -------------------------------------------------------------------------
    // Moves the time (and a running fade) by one frame's step.
    void Advance(float gameStep, float realStep);
    // The frame pass over every controller (see the source).
    static void UpdateAll(float gameStep, float realStep);
    // Only deletes the controllers nobody counts.
    static void UpdateAllNoTime();
    // Kills every controller (end callbacks, then DoPlaybackEnd), then UpdateAllNoTime.
    static void KillAll();
    // Sets eTimeSetByScript on the root of every controller (the game resumed).
    static void MarkAllRootsTimeChanged();
    // Sets eTimeSetByScript on every controller whose time-scale owner (its root's scene) is
    // `scene` (the scene's time scale changed).
    static void MarkSceneControllersTimeChanged(const Scene *scene);

    static LinkedList<PlaybackController, 0> &GetList();
    static int32_t GetCount() { return GetList().GetCount(); }

    // ---- Script binding and description ----------------------------------------------------
    // Operation 18: sets eScriptBound (and counts the binding).
    static int MetaOperation_ScriptBindingMade(void *pObj, MetaClassDescription *pDesc,
                                               MetaMemberDescription *pContext, void *pUserData);
    // Operation 19: when the last script object lets go, clears eScriptBound and stops and ends
    // a controller that would otherwise play forever ("Possibly leaked playback controller",
    // level 2). A script object that is still bound keeps it as it is.
    static int MetaOperation_CheckLeak(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Operation 24: "Controller".
    static int MetaOperation_GetName(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                     void *pUserData);
    // Members "mName", "mRefCount", "mLength", "mTime", "mTimeScale", "mContribution",
    // "mAdditiveMix", "mFlags", "mLoops", "mPriority"; operations 18, 19 and 24; objects from
    // the pool. Every push to a script hands a table of its own to Lua (class flag 0x800), so a
    // script that lets a controller go lets the collector release the binding.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    friend void PtrModifyRefCount(PlaybackController *controller, int delta);
    friend class PlaybackControllerStates;

    // The stored members that live in the state, where the description finds them: the
    // serialize and object-state operations copy them from the state before the member walk and
    // (reading) back after it.
    struct StoredState {
        int32_t mRefCount = 0;
        float mLength = 0.0f;
        float mTime = 0.0f;
        float mTimeScale = 1.0f;
        float mContribution = 1.0f;
        Flags mFlags;
        int32_t mLoops = 0;
    };
    void CopyStateToStored();
    void CopyStoredToState();
    // Operation 20 and operation 15: the member walk over the stored copy.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);
    // The end of the timeline was reached: the frame pass's end callbacks and ending.
    void FinishEndReached();

    // Which of the four callback lists a run is busy with.
    enum CallbackListBit : uint8_t { eRunEnd = 0x1, eRunStop = 0x2, eRunPlayState = 0x4, eRunFade = 0x8 };

    void RunCallbacks(CallbackList &list, uint8_t bit, bool waitersOnly = false);
    // Stops an active controller (without its first step), runs the stop callbacks, sets
    // eFinished; wakes the script waiters unless the end callbacks just ran.
    void EndPlayback(bool endCallbacksRan);
    // Clears ePlaying, deactivates a root and its subtree, runs the play-state callbacks.
    void Deactivate();
    void StartPlaying(uint32_t finalFlags);
    void PassTimeToChildren();
    // Stores a new live contribution and tells the mixer listeners.
    void StoreLiveContribution(float contribution);
    template <class T> void TellListeners(void (PlaybackControllerListener::*change)(T, T), T oldValue, T newValue);
    void SetRoot(PlaybackController *root);
    // Points the controller and its mixer listeners at `state`, where its state now lies.
    void MoveState(PlaybackControllerState *state);
    // The body of Advance, inlined into the frame pass; `state` is the controller's own.
    void AdvanceInline(PlaybackControllerState &state, float gameStep, float realStep);
    // One frame of a running fade, inlined into the advance; `state` is the controller's own.
    // The weights move on the states alone unless the controller has children or listeners.
    void FadeStep(PlaybackControllerState &state, float time, float gameStep);
    // The end of a fade that reached its target: flags, pause or end, callbacks, cleared fade.
    void FinishFade(bool rising);
    // SetContribution's body on the controller's own state.
    void StoreContribution(PlaybackControllerState &state, float contribution);
    // The advance's step for a time outside the timeline (wraps and ends), on the controller's
    // own state.
    void PositionStep(PlaybackControllerState &state, float time);
    // SetTime's body on the controller's own state.
    void StoreTime(PlaybackControllerState &state, float time);
    // The passes of UpdateAll after the first: deletes uncounted controllers until none is left.
    static void Sweep(int32_t deleted);

    // Unbinds every script object bound to the controller (those Lua owns included).
    void UnbindScriptObjects();

    StoredState mStored;
    bool mbDestroying = false;
    uint8_t mRunningLists = 0;
    int32_t mScriptBindings = 0; // script objects bound to it (each push makes one)
};

// A cross-fade: the outgoing controller fades out (curve k) and the incoming one fades from its
// effective contribution to the target (linear, pausing at the end when k is not 0). A target of
// -1 means the outgoing controller's effective contribution (1 without one).
void FadeControllers(PlaybackController *outgoing, PlaybackController *incoming, float duration, float target,
                     int32_t k);
