// NavCam: the navigation camera module, which moves its camera agent by itself: at a home
// position, orbiting a target agent, framing a conversation between the target and a reference
// agent, or riding a camera track, and turned toward the target. It moves only when the target
// leaves a trigger box in the middle of the screen (or a reset asks for it), damps every move,
// and goes on moving until position, rotation and field of view have all settled.
//
// The module never writes its camera directly: it is itself an Animation of two values, the
// transform "absoluteNode" (value kind 4, which the agent's animation manager hands to the
// agent's mover) and the float "Field of View" (flag 0x20: the agent's property of that name,
// driven only while a camera track carries a field of view), played on its own agent under an
// internal playback controller of priority -1000, so any other animation of the camera wins.
// Everything is configured through the agent's runtime keys "NavCam - ..." (module set
// "module_nav_cam.prop"), one key callback per key.
//
// The frame's pass (UpdateAll) visits every navigation camera in creation order: a camera that
// is not its scene's active camera stops its controller (and, with "Reset on Activate", snaps when
// it becomes active again); the others look a changed target up, then update (Update). A resting
// camera whose target stays inside the trigger box leaves the update after projecting the target:
// that early exit is what keeps resting cameras cheap.
//
// Sound behaviour for bad input: a target position, offset or home that is not finite counts as
// the origin, and a home, offset, distance, trigger or time that is not finite is refused with a
// console line; a damping that is not a number counts as 0 (a snap); orbit limits with min above
// max are reported and clamp to the maximum; a camera track of length 0 yields time 0 (never a
// time past its end); a search without an active camera counts no sample as visible; a goal that
// is not finite leaves the camera where it is.
// Invariants: every navigation camera is in the global list from construction to destruction;
// the two navigation values live exactly as long as the camera; the internal controller exists
// exactly while an agent is bound. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/SingleContributionValue.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/ObjOwner.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class Camera;
class PropertySet;

class NavCam : public Animation, public ListNode<NavCam, 0>, public ObjOwner, public PooledObject<NavCam> {
public:
    static constexpr const char kMetaTypeName[] = "class NavCam";
    static constexpr const char kPoolName[] = "NavCam";
    static constexpr int32_t kPoolInitial = 8, kPoolGrowth = 8;

    // The mode of a navigation camera. Its text forms are the value names, exactly.
    struct EnumMode : public EnumBase {
        static constexpr const char kMetaTypeName[] = "class NavCam::EnumMode";
        enum : int32_t {
            eNone = 1,
            eLookAt = 2,
            eOrbit = 3,
            eAnimation_Track = 4,
            eAnimation_Time = 5,
            eAnimation_Pos_ProceduralLookAt = 6,
            eScenePosition = 7,
            eDynamicConversationCamera = 8,
        };

        EnumMode() = default;
        explicit EnumMode(int32_t value) : mVal(value) {}
        friend bool operator==(const EnumMode &a, const EnumMode &b) { return a.mVal == b.mVal; }

        // An enum wrapper (class flags 0x8008): "mVal" (enum values eDynamicConversationCamera
        // down to eNone) before "Baseclass_EnumBase"; operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

        int32_t mVal = 0;
    };

    // Bits of mOrbitFlags.
    enum OrbitFlag : uint32_t { eOrbitMinSet = 0x1, eOrbitMaxSet = 0x2, eOrbitClamped = 0x4 };

    // Settled thresholds and search constants.
    static constexpr float kFieldOfViewSettled = 0.6f;
    static constexpr float kNoTime = 9999999.0f;
    static constexpr float kBehindPenalty = -1000000.0f;
    static constexpr float kFirstSearchStep = 0.1f;
    static constexpr float kLastSearchStep = 0.0001f;

    // The names of the two navigation values (and of the track's values they follow).
    static const Symbol &AbsoluteNodeName();
    static const Symbol &FieldOfViewName();

    // The name the internal controller's name adds to the agent's.
    static constexpr const char kControllerSuffix[] = " - Internal NavCam controller";

    // ---- Fields ----------------------------------------------------------------------------
    Ptr<Agent> mpAgent; // counts nothing
    EnumMode mMode{EnumMode::eLookAt};
    Vector3 mHomePos;
    bool mbTargetResolved = false;
    String mTargetAgentName;
    String mTargetNodeName;
    WeakPtr<Agent> mpTarget;
    Vector3 mTargetOffset;
    Camera *mpCamera = nullptr;
    Ptr<PlaybackController> mpController;
    SingleValue<Transform> *mpNavTransform = nullptr;
    SingleContributionValue<float> *mpNavFieldOfView = nullptr;
    DCArray<String> mInterestingAgents;
    bool mbAlwaysActive = false;
    bool mbResetOnActivate = true;
    bool mbResetPending = true;
    bool mbMoving = false;
    AnimOrChore mhNavCamAnim;
    Ptr<Animation> mpAnimation;
    float mAnimationTime = 0.0f;
    AnimationValueInterfaceBase *mpAnimTransformValue = nullptr;
    AnimationValueInterfaceBase *mpAnimFieldOfViewValue = nullptr;
    float mHorizontalTriggerPercentage = 0.25f;
    float mVerticalTriggerPercentage = 0.25f;
    float mDampenValue = 5.0f;
    float mMinMoveAmount = 0.1f;
    float mMinRotateAmount = 1.5f;
    Polar mOrbitPos;
    Polar mOrbitMax;
    Polar mOrbitMin;
    bool mbOrbitRelative = false;
    String mDynamicConversationAgentName;
    float mDynamicConversationDistance = 0.0f;
    uint32_t mOrbitFlags = 0;
    Polar mPendingOrbitOffset;

    // ---- Life (NavCam.cpp) -----------------------------------------------------------------
    // Constructs with the two navigation values and joins the global list.
    NavCam();
    NavCam(const NavCam &) = delete;
    NavCam &operator=(const NavCam &) = delete;
    // Drops the target and the track, unbinds (killing the controller, removing the key
    // callbacks), leaves the list, deletes its attachments and the two navigation values.
    ~NavCam() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<NavCam>(); }

    static LinkedList<NavCam, 0> &GetList();

    // The module's attach step: a navigation camera for an agent whose runtime set inherits both
    // `moduleSet` and "module_camera.prop", with the agent's mover and animation manager.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Binds to an agent (null unbinds): controller, key callbacks, first run of every setter, and
    // the animation applied to the agent.
    void SetAgent(Agent *agent);

    // ---- Key setters -----------------------------------------------------------------------
    void SetMode(const EnumMode &mode);
    void SetHomePosition(const Vector3 &position);
    void SetHorizontalTriggerPercentage(float fraction);
    void SetVerticalTriggerPercentage(float fraction);
    void SetTargetAgent(const String &name);
    void SetTargetAgentNode(const String &name);
    void SetTargetOffset(const Vector3 &offset);
    void SetAnimationTime(float time);
    void SetDampen(float rate);
    void SetInterestingAgents(const DCArray<String> &names);
    void SetResetOnActivate(bool on);
    void SetOrbitRelative(bool on);
    void SetDynamicConversationAgent(const String &name);
    void SetDynamicConversationDistance(float distance);
    void SetAlwaysActive(bool on);
    void SetOrbitOffset(const Polar &offset);
    void SetOrbitMin(const Polar &limit);
    void SetOrbitMax(const Polar &limit);

    // Asks for a recomputation (true also updates at once).
    void Settle(bool settle);
    // Every navigation camera recomputes at its next update; the next frame is not rendered.
    static void ResetAll();

    // ---- Per-frame update (NavCamUpdate.cpp) -----------------------------------------------
    static void UpdateAll();
    void PeriodicCall();
    void Update();

    // ---- Camera track (NavCamTrack.cpp) ----------------------------------------------------
    void SetAnimation(const AnimOrChore &track);
    // The track time at which the camera best sees `position`.
    float FindAnimationTimeForPosition(const Vector3 &position);
    // The track's transform at `time` (value times additive part).
    Transform SampleTrack(float time, float contribution) const;

    // Members in stored order (see the source); objects from the pool "NavCam".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // The target agent when it still lives.
    Agent *GetTarget() const { return mpTarget.get(); }
    // Clamps each component of `offset` into the orbit limits into mOrbitPos.
    void ClampOrbit(const Polar &offset);
};
