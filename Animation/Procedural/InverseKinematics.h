// Inverse-kinematics components: chore resources that bend a chain of an agent's bones so that
// the chain's end bone reaches a goal.
//   - InverseKinematics takes the goal from a target animation: where the end bone is in that
//     animation at the playing controller's time (and, when asked, its rotation), relative to the
//     skeleton instance's root node; the chain follows the animated end bone.
//   - InverseKinematicsAttach takes the goal from a scene node (of another agent or of its own),
//     so that the end bone stays on it.
//
// Life of a component: a chore agent instance adds it (operation 3): it reads its settings from
// the chore resource's property set through key callbacks, asks the skeleton instance's IK
// skeleton for a chain, makes one IKAnimatedValue per bone the chain may move, and lets the
// animation binding put those values into the bones' mixers under the resource's controller.
// Each frame the skeleton instance poses once with the values at weight 0 (which marks it dirty),
// has every component set its chain's goal, solves, lets every component copy the solved bone
// transforms into its values at weight 1, poses the chain bones again and sets the weights back
// to 0. When the controller stops the component is detached: out of the instance's list, its key
// callbacks and pointers gone, chain and values kept until the next attach or its end.
//
// Soundness:
//   - a component attached to one skeleton instance refuses a second attach (one list link
//     cannot sit in two lists) with a console line, until its controller stops;
//   - "Chain Length" missing from the property set and its parents means 0 (no values);
//   - a copy shares nothing with its source: it starts unlinked and detached, with its own lock
//     on the target animation and no values or chain;
//   - the stored form's failures are reported, not answered as success;
//   - detaching takes the values out of every mixer that holds them under the component's
//     controller: a chore agent instance of an ended play may outlive the attachment, and the
//     next attach or the component's end deletes the values.
//
// Invariants: mpSkeletonInstance is set exactly while the component sits in that instance's
// mIKComponents; mpController and mpResourceProperties are set only while attached.
#pragma once

#include <cstdint>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class ChoreAgentInst;
class IKChain;
class InverseKinematicsBase;
class Node;
class PropertySet;
class SkeletonInstance;
struct SklNodeData;

// One bone's solved transform, in the bone-length-normalised form of homogenized joint data. Its
// weight is 0 except between the solve and the second pose pass.
class IKAnimatedValue : public AnimationValueInterfaceBase {
public:
    // Kind 3 (a skeleton joint) with homogenized data.
    static constexpr uint32_t kFlags = (3u << kKindShift) | 0x200u;

    explicit IKAnimatedValue(InverseKinematicsBase *owner) : mpOwner(owner) { mFlags = kFlags; }

    MetaClassDescription *GetValueClassDescription() override;
    // The solved transform at its weight (translation and rotation alike), blend factor
    // 1 - weight; at weight 0 it marks the owner's skeleton instance for a solve.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;

    InverseKinematicsBase *mpOwner = nullptr;
    Transform mTransform;
    float mWeight = 0.0f;
};

class InverseKinematicsBase : public ListNode<InverseKinematicsBase, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class InverseKinematicsBase";

    InverseKinematicsBase() = default;
    // Unlinked and detached: no values, chain, instance, controller or property set.
    InverseKinematicsBase(const InverseKinematicsBase &) : InverseKinematicsBase() {}
    InverseKinematicsBase &operator=(const InverseKinematicsBase &) = delete;
    virtual ~InverseKinematicsBase();

    // Computes the goal and hands it to the chain.
    virtual void UpdateGoal() {}
    // Forgets per-chain data when detached.
    virtual void ClearChain() {}
    // Registers the key callbacks and builds the chain and the values.
    virtual void Setup(ChoreAgentInst *) {}
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;

    // Operation 3 of both kinds (user data: the ChoreAgentInst adding the resource). Answers 1.
    static int MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);

    // The part of attaching that needs no chore: drops the old values and chain, takes the
    // instance, controller and property set, and runs Setup. The caller then binds the values and
    // adds the component to the instance (AddIKComponent); operation 3 does both.
    void Bind(SkeletonInstance *skeleton, PlaybackController *controller, PropertySet *props,
              ChoreAgentInst *inst = nullptr);

    // The per-frame steps the skeleton instance runs around the solve.
    void PreSolve();
    void PostSolve();
    void ResetWeights();
    // Marks the bones of the values as driven by a chain.
    void MarkChainNodes();
    // Lets go of the chain data, the mixers' records of the values, the key callbacks, the
    // instance and the controller.
    void Detach();

    bool IsAttached() const { return mpSkeletonInstance != nullptr; }
    SkeletonInstance *GetSkeletonInstance() const { return mpSkeletonInstance; }
    PlaybackController *GetController() const { return mpController.get(); }
    PropertySet *GetResourceProperties() const { return mpResourceProperties; }
    IKChain *GetChain() const { return mpChain; }
    float GetLastControllerTime() const { return mLastControllerTime; }
    // The values, one per bone the chain may move.
    Animation &GetAnimation() { return mAnimation; }

    // No members; class flag 0x1; New answers null (the base is never made on its own).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

protected:
    // Appends a value for the bone named `name`.
    void AddValueFor(const Symbol &name);
    // The bone of the instance whose node is named like the parent of `bone`'s node, or null.
    SklNodeData *ParentBone(SklNodeData *bone) const;
    // Drops every value and the chain.
    void ReleaseValuesAndChain();
    // Takes the values out of every mixer that holds them under the component's controller.
    void UnbindValues();

    Animation mAnimation;
    SkeletonInstance *mpSkeletonInstance = nullptr; // not counted: the agent's node owns it
    Ptr<PlaybackController> mpController;            // counted
    PropertySet *mpResourceProperties = nullptr;     // not counted: the chore resource owns it
    IKChain *mpChain = nullptr;                      // owned
    float mLastControllerTime = 0.0f;
};

class InverseKinematics : public InverseKinematicsBase {
public:
    static constexpr const char kMetaTypeName[] = "class InverseKinematics";

    // One bone from the end bone up to the top of the skeleton.
    struct ChainBone {
        AnimationValueInterfaceBase *mpValue = nullptr; // the target animation's value, or null
        SklNodeData *mpBone = nullptr;
        Transform mRestLocal;
    };

    InverseKinematics() = default;
    // The settings and its own lock on the target animation; detached, no records.
    InverseKinematics(const InverseKinematics &other);
    ~InverseKinematics() override;

    void UpdateGoal() override;
    void ClearChain() override;
    void Setup(ChoreAgentInst *inst) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;

    void SetTargetBone(const Symbol &bone) { mTargetBone = bone; }
    void SetChainLength(int length) { mChainLength = length; }
    void SetMatchRotation(bool match) { mbMatchRotation = match; }
    // The target animation's length when it is or can be loaded, else 1.0.
    float GetLength() const;
    const std::vector<ChainBone> &GetChainBones() const { return mChainBones; }

    // Members "Baseclass_InverseKinematicsBase", "mhTargetAnimation"; operations 20, 11, 3.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    HandleLock<Animation> mhTargetAnimation;
    Symbol mTargetBone;
    int32_t mChainLength = 0;
    bool mbMatchRotation = false;

private:
    void Rebuild();

    std::vector<ChainBone> mChainBones;
};

class InverseKinematicsAttach : public InverseKinematicsBase {
public:
    static constexpr const char kMetaTypeName[] = "class InverseKinematicsAttach";

    InverseKinematicsAttach() = default;
    // The settings; detached.
    InverseKinematicsAttach(const InverseKinematicsAttach &other);

    void UpdateGoal() override;
    void Setup(ChoreAgentInst *inst) override;
    MetaClassDescription *GetObjectMetaClassDescription() const override;

    void SetTargetBone(const Symbol &bone) { mTargetBone = bone; }
    void SetAttachAgent(const Symbol &agent) { mAttachAgent = agent; }
    void SetAttachNode(const Symbol &node) { mAttachNode = node; }
    void SetChainLength(int length) { mChainLength = length; }
    // The node the end bone is driven toward, or null.
    Node *GetAttachNode() const;

    // Member "Baseclass_InverseKinematicsBase" only; operations 11 (1.0) and 3.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Symbol mTargetBone;
    Symbol mAttachAgent;
    Symbol mAttachNode;
    int32_t mChainLength = 0;

private:
    void Rebuild();
};
