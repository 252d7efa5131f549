// PathMover: the agent module that walks an agent along a path over walk boxes. A walk starts with
// PathToPos: the path mover finds a path (WalkBoxes::FindPath) and, frame by frame
// (PeriodicCall), advances a distance along it and places the agent there, turned toward the way
// ahead. It never writes the agent's node itself: it is an Animation whose one value, the
// constant Transform "absoluteNode" (value kind 4), it rewrites every frame and plays on its own
// agent under the path controller ("<agent> - Path mover controller", 1 s, looping, the walk
// priority); the agent's animation manager hands that value to the agent's Mover, which places
// the node in the next mover step. The speed comes from the walk animator's forward animation:
// the z of its "relativeNode" value, sampled under a looping controller of its own ("<agent> -
// Path mover forward velocity controller"); without one the speed is 1 unit a second. The turn
// rate is the walk animator's "Turn Dampen" (12.5 a second without one) times the unscaled frame
// time; the heading is horizontal.
//
// A walk ends (SetPath with no path) in the first frame in which the distance has reached the
// path's length or mMaxDistanceToTravel, on a new PathToPos, on a script's stop and in the
// destructor: the distance walked is added to the agent's "Distance Traveled", the path is freed
// and the path controller stopped and killed, which takes the value off the mover and wakes the
// script threads waiting on it.
//
// Soundness beyond the straightforward form:
// - the walk animator and the path-to module are looked up on the agent's node whenever they are
//   needed (never kept as addresses), so a module deleted before the path mover leaves nothing
//   dangling; the destructor takes its listener off the walk animator only while that lives;
// - walk boxes that pass the usability test but cannot be loaded count as none (no walk);
// - a target that is not a finite position starts no walk, and the distance stays in
//   [0, mMaxDistanceToTravel] whatever the scale (a scale or speed that is not finite moves
//   nothing); a position or rotation that would not be finite is never written;
// - a copy (the object functions' CopyConstruct) takes the settings (mbRun, mScale, mSpeed,
//   mMaxDistanceToTravel) and starts idle: no agent, path, controllers or listener, its own
//   "absoluteNode" value, its own place in the Periodic list.
//
// Ownership: the agent's node owns the path mover (an attachment under the empty name); the path
// mover owns its path, its "absoluteNode" value and its listener's removal. Main thread only.
#pragma once

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class Path;
class PathTo;
class WalkAnimator;

class PathMover : public Animation, public Periodic {
public:
    static constexpr const char kMetaTypeName[] = "class PathMover";

    // How far ahead along the path the facing looks.
    static constexpr float kLookAhead = 0.01f;
    // The turn rate (per second) of an agent without a walk animator.
    static constexpr float kDefaultTurnRate = 12.5f;
    // A horizontal direction longer than this sets the facing; one shorter than the second is not
    // normalised.
    static constexpr float kMinFacingLength = 0.01f;
    static constexpr float kMinNormalizeLength = 1e-20f;
    // The path controller's length (it loops).
    static constexpr float kControllerLength = 1.0f;
    // The name suffixes of the two controllers.
    static constexpr const char kControllerSuffix[] = " - Path mover controller";
    static constexpr const char kVelocityControllerSuffix[] = " - Path mover forward velocity controller";

    // The forward-animation listener placed in the walk animator's list.
    using Listener = Method1<PathMover, Ptr<Animation>, Ptr<PathMover>>;

    // Idle: the initial values, the "absoluteNode" value in the value list, at the head of the
    // Periodic list.
    PathMover();
    // The settings only (see the top).
    PathMover(const PathMover &other);
    PathMover &operator=(const PathMover &) = delete;
    // Takes its listener off a live walk animator, ends the walk, releases the controllers.
    ~PathMover() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return GetMetaClassDescription<PathMover>();
    }

    // The agent's path mover on its node under the empty name, made when absent and bound to the
    // agent (SetAgent); null for an agent without a node.
    static PathMover *GetOrCreate(Agent *agent);
    // The walk boxes a walk of the agent uses: "Walk Animator - Walk Boxes" of its set (parents
    // searched) when that handle is usable, else the scene's (which may be empty).
    static Handle<WalkBoxes> ChooseWalkBoxes(Agent *agent);

    // Binds the agent: its animation manager is made, the forward animation taken from its walk
    // animator and a listener placed there. Nothing when it is the current agent.
    void SetAgent(Agent *agent);
    // Starts a walk to the target; answers the path controller, or null when no walk starts (no
    // usable walk boxes and pathing switched off silently; no path with one level-2 line).
    Ptr<PlaybackController> PathToPos(const Vector3 &target);
    // Replaces the current path (owned from here on); null ends the walk.
    void SetPath(Path *path);
    // The listener's method: a new forward animation (or none).
    void SetForwardAnimation(Ptr<Animation> animation);
    // One frame of walking.
    void PeriodicCall() override;
    // Writes the "absoluteNode" value for the current distance.
    void UpdatePose();
    // A path controller that is active.
    bool IsPathing() const;

    Agent *GetAgent() const { return mpAgent.get(); }
    const Path *GetPath() const { return mpPath; }
    PlaybackController *GetController() const { return mpController.get(); }
    PlaybackController *GetVelocityController() const { return mpVelocityController.get(); }
    Animation *GetForwardAnimation() const { return mpForwardAnimation.get(); }
    const Transform &GetAbsoluteNode() const { return mpAbsoluteNodeValue->mValue; }
    SingleValue<Transform> *GetAbsoluteNodeValue() const { return mpAbsoluteNodeValue; }
    const Quaternion &GetTargetRot() const { return mTargetRot; }
    // What remains of the current path (its length minus the distance), 0 without a path.
    float GetDistanceRemaining() const;
    // Whether a triangle the current path crosses is switched off or degenerate in the path's
    // walk boxes (false without a path or when they cannot be loaded).
    bool IsPathBlocked() const;

    // "Baseclass_Animation" (not stored), "mpAgent", "mpPath", "mpController" (pointers: never
    // stored), "mbRun", "mScale", "mSpeed", "mDistanceAlongPath", "mMaxDistanceToTravel"; the
    // object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the path mover
    Path *mpPath = nullptr;
    Ptr<PlaybackController> mpController;
    bool mbRun = false;
    float mScale = 1.0f;
    float mSpeed = 5.0f;
    float mDistanceAlongPath = 0.0f;
    float mMaxDistanceToTravel = 100000.0f;

private:
    // The agent's modules, looked up now (null when absent).
    WalkAnimator *FindWalkAnimator() const;
    PathTo *FindPathTo() const;
    // Takes this path mover's listener off the walk animator's list.
    void RemoveListener(WalkAnimator *walker);

    Quaternion mTargetRot = Quaternion::Identity();
    float mPathLength = 0.0f; // mpPath's length, taken when SetPath sets it; 0 without a path
    SingleValue<Transform> *mpAbsoluteNodeValue = nullptr; // in the value list; owned by the animation
    Ptr<Animation> mpForwardAnimation;
    Ptr<PlaybackController> mpVelocityController;
    AnimationValueInterfaceBase *mpForwardRelativeValue = nullptr; // owned by the forward animation
    bool mbListening = false; // a listener of this path mover sits in the agent's walk animator
};

// Evaluates a Transform value under the controller and applies it onto `input`: `input` itself
// while the controller is not active, else the value's weighted pose over it. Answers `output`.
Transform &ApplyTransformValue(AnimationValueInterfaceBase *value, Transform &output, const Transform &input,
                               Ptr<PlaybackController> controller);
