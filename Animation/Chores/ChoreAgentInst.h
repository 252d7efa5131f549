// ChoreAgentInst: one role of a playing chore bound to one world agent. It is an Animation whose
// values are mixers, one per animated target of the role on this agent; each resource of the
// role adds its values to them under its own child controller. Besides mixing it
//   - steers every resource controller once a frame from the resource's control curves: "time"
//     (the fraction of the resource's length), "contribution" and "additive" (1 - curve is the
//     additive mix), each value plus its additive part;
//   - filters a resource's values by resource group (joint and vertex-animation memberships
//     weighted by the resource's group weights) and turns mover values under an "absoluteNode"
//     curve into blocking values;
//   - attaches the agent to another agent (or a joint of it) while the chore is active and
//     detaches it afterwards, gives a scene's own agent a camera layer named after the chore,
//     binds the agent's movie player to the chore's clock and tells whatever moves the agent by
//     itself (the hook below) when an active chore animates "absoluteNode";
//   - lets go of controller, agent and curves when the chore's playback ends.
//
// Soundness: the world agent and the scene of the camera layer are held weakly, so an agent
// deleted (or a scene closed) mid-chore is skipped rather than read; the camera layer is keyed
// by a 32-bit serial number of this instance, unique among live instances, because the layers
// are keyed by a 32-bit priority; a value type without a mixer-making operation is refused; a
// copy is an empty animation on no list with no curves.
//
// Invariants: the four resource-context fields are set only while the chore adds one resource;
// every SyncValue record holds a count on its controller and sits in exactly one list.
#pragma once

#include <cstdint>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class ChoreAgent;
class ChoreInst;
class ChoreResource;
class Node;
class Scene;

// A control curve bound to the resource controller it steers. From the pool "SyncValue".
struct SyncValue : public ListNode<SyncValue, 0>, public PooledObject<SyncValue> {
    static constexpr const char kPoolName[] = "SyncValue";
    static constexpr int32_t kPoolInitial = 256, kPoolGrowth = 256;

    SyncValue() = default;
    SyncValue(const SyncValue &) = delete;
    SyncValue &operator=(const SyncValue &) = delete;

    Ptr<PlaybackController> mpController;                // counted: the resource's controller
    AnimationValueInterfaceBase *mpValue = nullptr;      // not owned: the resource's control curve
};

// Links: 0 in the owning chore instance's list, 1 in the list of live instances.
class ChoreAgentInst : public Animation, public ListNode<ChoreAgentInst, 0>, public ListNode<ChoreAgentInst, 1> {
public:
    static constexpr const char kMetaTypeName[] = "class ChoreAgentInst";
    // Weights below this do not add a value.
    static constexpr float kMinimumWeight = 0.001f;

    using SyncList = LinkedList<SyncValue, 0>;

    ChoreAgentInst();
    // An empty animation, on no list, without agent, controller or curves.
    ChoreAgentInst(const ChoreAgentInst &other);
    ChoreAgentInst &operator=(const ChoreAgentInst &) = delete;
    ~ChoreAgentInst() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Binds the role and the world agent: the camera layer of a scene's own agent, the skeleton
    // of its skeleton instance (locked).
    void SetAgent(ChoreAgent *choreAgent, Agent *agent);
    // Moves the callbacks from the old controller to `controller` (may be null) and evaluates the
    // curves at its current time.
    void SetController(Ptr<PlaybackController> controller);
    void SetAbsoluteNodeBinding(AnimationValueInterfaceBase *absoluteNode, AnimationValueInterfaceBase *time) {
        mpAbsoluteNodeValue = absoluteNode;
        mpTimeValue = time;
    }
    // Adds one value of the current resource under its controller; false when it was not added.
    bool AddAnimatedValue(Ptr<PlaybackController> &controller, Ptr<AnimationValueInterfaceBase> value);
    // Steers the resource controllers from the control curves at chore time `time`.
    void Update(float time);
    // The play-state callback: walk hint and attachment.
    void OnPlayStateChanged(PlaybackController *controller);
    // The stop callback: lets go of controller, camera layer, agent and curves.
    void OnStop(PlaybackController *controller);

    // The live agent, or null (never bound, stopped, or deleted meanwhile).
    Agent *GetAgent() const;
    ChoreAgent *GetChoreAgent() const { return mpChoreAgent.get(); }
    ChoreInst *GetChoreInst() const { return mpChoreInst; }
    void SetChoreInst(ChoreInst *owner) { mpChoreInst = owner; }
    PlaybackController *GetController() const { return mpController.get(); }
    // The camera layer's priority: a serial number of this instance.
    int32_t GetCameraLayerPriority() const { return static_cast<int32_t>(mSerial); }
    const SyncList &GetTimeSyncs() const { return mTimeSyncs; }
    const SyncList &GetContributionSyncs() const { return mContributionSyncs; }
    const SyncList &GetAdditiveSyncs() const { return mAdditiveSyncs; }
    // Appends a record {controller, value} at the tail of `list`.
    static void AppendSync(SyncList &list, PlaybackController *controller, AnimationValueInterfaceBase *value);

    // Type name "ChoreAgentInst"; one member, "Baseclass_Animation"; object functions New,
    // Delete, Construct, CopyConstruct (an empty copy) and Destroy.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // Called with the agent's node when a chore that animates the agent's "absoluteNode" becomes
    // active: the movement system installs what its own movers do then (the walk animator skips
    // one walk blend). None until installed; installing replaces the one before.
    using PlacementTakenHook = void (*)(Node &node);
    static void SetPlacementTakenHook(PlacementTakenHook hook);

    // The resource context (set by the chore while one resource is added).
    AnimationValueInterfaceBase *mpAbsoluteNodeValue = nullptr;
    AnimationValueInterfaceBase *mpTimeValue = nullptr;
    ChoreResource *mpCurrentResource = nullptr;
    Ptr<PlaybackController> mpCurrentResourceController;

    SyncList mTimeSyncs;
    SyncList mContributionSyncs;
    SyncList mAdditiveSyncs;

private:
    static void ClearSyncs(SyncList &list);
    void ClearAllSyncs();
    void RemoveCameraLayer();
    // Picks a serial unused by every live instance.
    static uint32_t TakeSerial();
    static void GiveBackSerial(uint32_t serial);

    ChoreInst *mpChoreInst = nullptr; // not counted: the owner
    Ptr<ChoreAgent> mpChoreAgent;     // counts nothing: the chore owns it
    WeakPtr<Agent> mpAgent;
    Ptr<PlaybackController> mpController;
    HandleLock<Skeleton> mhSkeleton;
    // The scene the camera layer was made on (weak: the scene may close first).
    WeakPtr<Scene> mpLayerScene;
    uint32_t mSerial = 0;
};
