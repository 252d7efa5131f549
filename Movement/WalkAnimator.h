// WalkAnimator: the agent module that keeps a character's body alive and walks it. An agent whose
// property set inherits "module_walk_animator.prop" gets one at set-up; it follows twenty keys of
// the agent's set through key callbacks and
//   - plays, all the time and looping, the idle, face-idle and eye slots (animations or chores
//     named by "Walk Animation - Idle", "... - Idle Face" and "... - Eyes"), each under a
//     controller of its own at random speeds and start times, and a talking idle faded in while
//     "Talking" is true;
//   - holds the forward (walk) animation of "Walk Animation - Forward" under a controller that
//     it never plays: once a frame (UpdateAll) it measures how far the agent moved in its own
//     frame and sets that controller's time at the rate that makes the animation's root motion
//     ("relativeNode") match the movement, fading it in while the agent moves and out while it
//     stands. The walk itself never moves the agent: its mover values are not bound;
//   - places the look-at target node ("LookHere") in the agent's skeleton, creates the eye
//     look-at and shadow agents once, locks the agent's walk boxes and hands the animation-name
//     prefixes to the agent's animation manager.
// Priorities: idle -1000, face idle -1001, talking idle 10000, the walk -599 and the eyes -598
// (-549 and -548 after UsePrioritiesVer2; controllers made before keep theirs).
//
// Soundness beyond the straightforward form:
// - the fields that come from keys start at the module file's defaults, so an agent whose set
//   lacks a key never reads an unset field;
// - a copy (the object functions' CopyConstruct) takes the settings only: it joins the global
//   list on its own, with no agent, no controller, no slot value, no listener and no lock (a
//   member-wise copy would carry stale list links and kill the source's controllers);
// - the keys are applied by this module itself (ApplyKeys), not through the set's dispatch, so
//   showing an agent from inside a dispatch of its own set (a script writing "Runtime: Visible")
//   still starts the slots skipped while it was hidden;
// - fade times that are zero, negative or not finite make the fade a jump (never a NaN); a
//   position or speed that is not finite counts as standing; a rate that is not finite or too
//   small plays the walk at normal speed; a forward controller that was ended by someone else is
//   no longer timed;
// - the random numbers come from the Windows runtime's generator (rand() / 32767 stays in [0, 1]).
//
// Ownership: the agent's node owns the module (an attachment under the empty name); the module
// counts its five controllers and owns its forward-animation listeners. The forward animation is
// the locked animation resource or the chore instance's agent instance, which lives as long as
// the forward controller the module holds.
// Invariants: every walk animator is in the global list from construction to destruction, in
// creation order; a slot's controller exists only while its value is locked in the slot's member.
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class Animation;
class AnimationValueInterfaceBase;

class WalkAnimator : public ListNode<WalkAnimator, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class WalkAnimator";
    static constexpr const char kModuleFileName[] = "module_walk_animator.prop";

    // Priorities of the slots' controllers and chore instances.
    static constexpr int32_t kIdlePriority = -1000;
    static constexpr int32_t kFaceIdlePriority = -1001;
    static constexpr int32_t kTalkPriority = 10000;
    static constexpr int32_t kStartWalkPriority = -599, kStartEyePriority = -598;
    static constexpr int32_t kVer2WalkPriority = -549, kVer2EyePriority = -548;
    // The two switch bits both priority calls set: the face-idle chore priority, the eye
    // controller's priority.
    static constexpr uint32_t kSwitchFaceIdleChore = 0x1, kSwitchEyeController = 0x2;
    // An agent moves above this speed (units per second); a rate is used above this size.
    static constexpr float kMovingSpeed = 0.0001f;
    static constexpr float kMinimumRate = 0.001f;

    // The slots (the talking idle is apart).
    enum Slot : int32_t { eIdleSlot, eFaceIdleSlot, eEyeSlot, eForwardSlot };

    // The initial values of the field table; the fields from keys take the module file's defaults.
    WalkAnimator();
    // The settings only (see the top).
    WalkAnimator(const WalkAnimator &other);
    WalkAnimator &operator=(const WalkAnimator &) = delete;
    // Leaves the list, kills the controllers, removes the key callbacks, unlocks the walk boxes
    // and the slot values, deletes the owned listeners.
    ~WalkAnimator();

    // The agent set-up: a new module for an agent whose set inherits the module set.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Moves the key callbacks to the agent (none for null), applies every key and takes the
    // node's world position and rotation as the previous ones.
    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // ---- The key callbacks ----------------------------------------------------------------------
    void SetIdleAnimation(const AnimOrChore &value) { SetSlot(eIdleSlot, value); }
    void SetFaceIdleAnimation(const AnimOrChore &value) { SetSlot(eFaceIdleSlot, value); }
    void SetEyeAnimation(const AnimOrChore &value) { SetSlot(eEyeSlot, value); }
    void SetForwardAnimation(const AnimOrChore &value) { SetSlot(eForwardSlot, value); }
    void SetTalkingIdle(const AnimOrChore &value);
    void SetTalking(bool talking);
    void SetBlendAnimations(bool blend) { mbBlendAnimations = blend; }
    void SetFadeInTime(float seconds) { mFadeInTime = seconds; }
    void SetFadeOutTime(float seconds) { mFadeOutTime = seconds; }
    void SetAnimationSet(const Set<String> &prefixes);
    void SetLookAtTargetNodePosition(const Vector3 &position);
    void SetWalkBoxes(const Handle<WalkBoxes> &walkBoxes);
    void SetShadowProperties(Handle<PropertySet> properties);
    void SetTurnDampen(const float &rate) { mTurnDampen = rate; }
    void SetIdleScaleRange(const TRange<float> &range) { mIdleScaleRange = range; }
    void SetIdleForceStart(const float &seconds) { mIdleForceStart = seconds; }
    void SetEyeLookAtProperties(Handle<PropertySet> properties);
    void SetUseForwardScaleMinClamp(bool use) { mbUseForwardScaleMinClamp = use; }
    void SetForwardScaleMinClamp(float clamp) { mForwardScaleMinClamp = clamp; }
    void SetWalkSpeedScale(float scale) { mWalkSpeedScale = scale; }

    // Every key of the agent's set (own or inherited) given to its callback, in registration
    // order; a key found nowhere, or holding another type, is passed over.
    void ApplyKeys();

    // ---- Visibility, controllers, agents ----------------------------------------------------------
    // The agent was hidden or shown: its shadow follows; hidden, the eye, idle and face-idle
    // controllers stop; shown, every key is applied again and those controllers play.
    void SetHidden(bool hidden);
    // Kills and drops the eye, idle, face-idle, forward and talk controllers.
    void KillControllers();
    // The agent named after the agent with "_shadow", or null.
    Agent *GetShadowAgent() const;
    // Starts the talking idle (not faded: see SetTalking); none when the value names nothing.
    void StartTalkingIdle(const AnimOrChore &value);

    // ---- Priorities --------------------------------------------------------------------------------
    static void UseCurrentPriorities();
    static void UsePrioritiesVer2();
    // Back to the start values, both switch bits clear (a fresh engine; tests).
    static void ResetPriorities();
    static int32_t GetWalkPriority();
    static int32_t GetEyePriority();
    static uint32_t GetPrioritySwitches();

    // ---- The module file ----------------------------------------------------------------------------
    // The module set's keys at their defaults in the file's order, with the module flag 0x8000.
    static void FillModulePropertySet(PropertySet &set);
    // Writes "module_walk_animator.prop" into the game data root's "Properties\\Modules\\",
    // writable for the write and read-only afterwards. False when it could not be written.
    static bool WriteDefaultProperties();

    // ---- The walk (once a frame) ---------------------------------------------------------------------
    // Every walk animator, head to tail (the frame's walk-animator step).
    static void UpdateAll(float frameTime);
    // One walk animator's walk update for a step above 0.
    void Update(float dt);
    // The next update treats the agent as standing (a chore placed it).
    void IgnoreMovementThisFrame() { mbIgnoreMovement = true; }
    // Makes every chore that takes over an agent's placement hold the agent's walk animator for
    // one update (IgnoreMovementThisFrame); part of the movement system's installation.
    static void InstallChoreHold();
    bool IsIgnoringMovement() const { return mbIgnoreMovement; }
    // true: the forward controller plays at full contribution (its active bit and contribution
    // are kept); false: both come back. Leaves the movement hold as it was.
    void HoldForwardController(bool hold);
    // The forward animation's root translation at the controller's time and full contribution,
    // times the walk speed scale; (0, 0, 0) without a "relativeNode" value. Leaves the controller
    // as it was.
    Vector3 GetForwardAnimVelocity();
    // The forward animation (the animation, or the chore's agent instance), or null.
    Animation *GetForwardAnimation() const { return mpForwardAnimation.get(); }

    // Told of every change of the forward animation, head to tail, with the address of a
    // Ptr<Animation> (null for none). The module owns what it is given unless marked not owned.
    void AddForwardAnimListener(FunctionBase *listener) { mForwardAnimListeners.AddTail(listener); }
    // Deletes the first listener equal to `listener`; answers whether there was one.
    bool RemoveForwardAnimListener(const FunctionBase &listener);

    static LinkedList<WalkAnimator, 0> &GetList();

    // ---- What the scripts and the path mover read ----------------------------------------------------
    PlaybackController *GetIdleController() const { return mpIdleController.get(); }
    PlaybackController *GetFaceIdleController() const { return mpFaceIdleController.get(); }
    PlaybackController *GetEyeController() const { return mpEyeController.get(); }
    PlaybackController *GetTalkController() const { return mpTalkController.get(); }
    PlaybackController *GetForwardController() const { return mpForwardController.get(); }
    PlaybackController *GetSlotController(Slot slot) const;
    const AnimOrChore &GetSlotValue(Slot slot) const;
    const AnimOrChore &GetTalkIdleValue() const { return mTalkIdleAnim; }
    AnimationValueInterfaceBase *GetForwardRelativeValue() const { return mpForwardRelativeValue; }
    const Handle<WalkBoxes> &GetWalkBoxes() const { return mhWalkBoxes; }
    const Vector3 &GetPrevPos() const { return mPrevPos; }
    void SetPrevPos(const Vector3 &position) { mPrevPos = position; }
    const Quaternion &GetPrevQuat() const { return mPrevQuat; }
    bool IsBlendingAnimations() const { return mbBlendAnimations; }
    float GetFadeInTime() const { return mFadeInTime; }
    float GetFadeOutTime() const { return mFadeOutTime; }
    float GetTurnDampen() const { return mTurnDampen; }
    const TRange<float> &GetIdleScaleRange() const { return mIdleScaleRange; }
    float GetIdleForceStart() const { return mIdleForceStart; }
    bool IsUsingForwardScaleMinClamp() const { return mbUseForwardScaleMinClamp; }
    float GetForwardScaleMinClamp() const { return mForwardScaleMinClamp; }
    float GetWalkSpeedScale() const { return mWalkSpeedScale; }
    int32_t GetForwardAnimListenerCount() const { return mForwardAnimListeners.GetCount(); }

    // Members "mpAgent", "mpIdleController", "mpFaceIdleController", "mpEyeController",
    // "mpTalkController", "mpForwardController", "mPrevPos", "mPrevQuat", "mIdleScaleRange",
    // "mIdleForceStart"; the object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // One slot key (see the source for its steps).
    void SetSlot(Slot slot, const AnimOrChore &value);
    // Plays the value on the agent under the controller: an animation through the agent's
    // animation manager with the kind mask, else a chore instance of the given priority with
    // "default" played by the agent. Answers the animation played (the animation, or the chore
    // instance's agent instance), or null.
    Animation *PlayValue(const AnimOrChore &value, PlaybackController *controller, uint32_t kindMask,
                         int32_t chorePriority);
    // Tells every forward-animation listener, head to tail.
    void TellForwardListeners();
    // The forward animation's root translation at the controller's current time.
    Vector3 ForwardRootTranslation() const;
    // The talking idle's fade time: the preference, 0.1 when absent.
    static float TalkingIdleTransitionTime();

    LinkedList<FunctionBase, 0> mForwardAnimListeners;
    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the module
    Ptr<PlaybackController> mpIdleController;
    Ptr<PlaybackController> mpFaceIdleController;
    Ptr<PlaybackController> mpEyeController;
    Ptr<PlaybackController> mpTalkController;
    AnimOrChore mIdleAnim;
    AnimOrChore mFaceIdleAnim;
    AnimOrChore mForwardAnim;
    AnimOrChore mEyeAnim;
    AnimOrChore mTalkIdleAnim;
    Ptr<Animation> mpForwardAnimation;
    Ptr<PlaybackController> mpForwardController;
    AnimationValueInterfaceBase *mpForwardRelativeValue = nullptr; // owned by the forward animation
    HandleLock<WalkBoxes> mhWalkBoxes; // the module's one lock on the walk boxes
    bool mbIgnoreMovement = false;
    Vector3 mPrevPos;
    Quaternion mPrevQuat = Quaternion::Identity();
    bool mbBlendAnimations = true;
    bool mbHeldActive = false;
    float mHeldContribution = 1.0f;
    // From keys: the module file's defaults until the first run of the callbacks.
    bool mbUseForwardScaleMinClamp = false;
    float mForwardScaleMinClamp = 1.0f;
    float mWalkSpeedScale = 1.0f;
    float mTurnDampen = 12.5f;
    TRange<float> mIdleScaleRange{0.0f, 0.0f};
    float mFadeInTime = 0.1f;
    float mFadeOutTime = 0.1f;
    float mIdleForceStart = -1.0f;
};
