// SkeletonInstance: the posed copy of a skeleton that one agent carries. It hangs one scene-graph
// node per joint under a root node ("Skeleton Instance") below the agent's node, keeps one
// Transform mixer per animated joint, and once per frame asks every joint's mixer for the mixed
// transform, turns it from the space of the animation data into the space of this skeleton and
// writes it into the joint node's local transform. The renderer reads one skinning matrix per
// joint (ComputeSkinningMatrices).
//
// Two kinds of joint data: non-homogenized values keep translations in the animation's own units,
// which the joint scales per axis by its entry's mAnimTranslationScale; homogenized values (flag
// 0x200) keep translations relative to the bone (divided by its length and turned so that the bone
// points along the direction animation data sees), so one animation fits skeletons of different
// proportions. A joint takes one kind, fixed by its first value; a value of the other kind is
// refused with a console line.
//
// A joint blends from its last pose (mPose), so a partial contribution closes the gap a step each
// frame and a joint whose values stop contributing keeps its last pose; an extra node (made by
// name with FindOrCreateNode) blends from the identity instead.
//
// Inverse kinematics: while IK components act on the instance (mIKComponents, in the order they
// attached), it owns an IK skeleton, made on first use and deleted with the last component. A
// frame then poses twice: the first pass mixes the components' values at weight 0 (which marks
// the instance dirty); when dirty, the components set their goals, the IK skeleton solves, the
// components copy the solved bones into their values at weight 1, and a second pass poses only
// the bones their chains move. Each attached component has one stop callback on its controller
// that detaches it; the instance's end takes those callbacks back and detaches every component.
//
// The instance hangs on its agent's node as object data under the empty name and holds a lock on
// its skeleton, so the skeleton stays loaded while the instance lives. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Animation/Skeletons/Skeleton.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Node.h"

class Agent;
class AnimationMixerBase;
class IKSkeleton;
class InverseKinematicsBase;
class AnimationValueInterfaceBase;
class PlaybackController;
class PropertySet;

// The pose record of one joint or extra node.
struct SklNodeData {
    static constexpr const char kMetaTypeName[] = "struct SklNodeData";

    enum NodeFlag : int32_t {
        eStopMotion = 0x1,      // posed also during the stop-motion hold
        eJointNode = 0x2,       // blends from mPose (extra nodes blend from the identity)
        eNonHomogenized = 0x4,  // non-homogenized data was added to the mixer
        eHomogenized = 0x8,     // homogenized data was added to the mixer
        eInIKChain = 0x10,      // moved by an inverse-kinematics chain
    };

    SklNodeData() = default;
    // A copy shares the node and copies the rest data and flags; it has the identity pose and no
    // mixer.
    SklNodeData(const SklNodeData &other);
    SklNodeData &operator=(const SklNodeData &other);
    ~SklNodeData();

    // One frame's pose of the node (see the file comment): hold and second-pass flags, and the
    // per-axis scale of non-homogenized translations. Allocates nothing.
    void UpdatePose(bool hold, bool secondPass, const Vector3 &scale);

    Ptr<Node> mNode;
    Transform mPose; // the last local transform in animation space, before additive values
    Transform mRestXform;
    float mBoneLength = 1.0f;
    Vector3 mBoneVector{0.0f, 0.0f, 0.0f};
    Quaternion mHomogenizeRotation;
    AnimationMixerBase *mpMixer = nullptr; // owned; made with the first value
    int32_t mNodeFlags = 0;

    // One member, "mNode" (a pointer: never stored).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class SkeletonInstance : public WeakPointerID {
public:
    static constexpr const char kMetaTypeName[] = "class SkeletonInstance";
    static constexpr const char kRootNodeName[] = "Skeleton Instance";

    // A node made by name on demand (look-at targets, walk animators); searched by name only
    // among the extra nodes.
    struct ExtraNode : SklNodeData, ListNode<ExtraNode, 0> {
        Map<String, float> mResourceGroupMembership;
    };

    // An empty instance: no agent, no nodes, an empty handle.
    SkeletonInstance() = default;
    // Takes its own lock on the same skeleton and copies the node records (no mixers, no extra
    // nodes).
    SkeletonInstance(const SkeletonInstance &other);
    SkeletonInstance &operator=(const SkeletonInstance &) = delete;
    ~SkeletonInstance() override;

    // Makes the instance of `skeleton` for `agent` (null allowed) below `parent`: the root node
    // named "Skeleton Instance" and one node per entry at the entry's local transform. With an
    // agent the instance is attached to the parent node as object data under the empty name (the
    // node then owns it); without one the caller owns it.
    static SkeletonInstance *Create(Skeleton &skeleton, Agent *agent, Node *parent, const Handle<Skeleton> &handle);
    // The agent set-up: for an agent that inherits "module_skeleton.prop" and names a loadable
    // "Skeleton File", prepares the skeleton and makes the instance.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // The instance on the agent's node, or null.
    static SkeletonInstance *Find(Agent *agent);

    // Adds a Transform value to the mixer of the joint (or else the extra node) named like it,
    // played by `controller`. False when refused (wrong type, no such node, the other kind).
    bool AddBoneValue(PlaybackController *controller, AnimationValueInterfaceBase *value);
    // Gives up every value the controller plays on the joints and extra nodes.
    void RemoveValues(PlaybackController *controller);

    // Brings the pose up to date, at most once per frame, a parent agent's skeleton first.
    void Update();
    // One pose pass over the joints, then the extra nodes.
    void UpdateBones(bool hold, bool secondPass);
    // Writes one matrix per joint (GetNodeCount of them): the joint's world transform relative to
    // the agent's node, times the inverse of its rest transform. The joints' world transforms are
    // computed parent-first into the instance's flat pose array (GetGlobalPose) with the scene
    // graph's own arithmetic; a joint that hangs elsewhere than its skeleton says (a node put
    // above it) takes its node's world transform. Joint nodes are read, never validated: their
    // world transforms are still computed on demand, to the same values.
    void ComputeSkinningMatrices(Matrix4 *out);
    // The same into the instance's own flat array of skinning matrices, which it answers. The
    // array is kept from call to call: when every value the matrices are made of (the frame's and
    // the joint root's world transforms, each joint's local or world transform as read and its
    // rest transform) reads bit for bit as at the last call, the matrices are not made again.
    const Matrix4 *ComputeSkinningMatrices();
    // The last skinning pass's world transforms and skinning matrices, one per joint by index.
    const Transform *GetGlobalPose() const { return mGlobalPose.data(); }
    const Matrix4 *GetSkinningMatrices() const { return mSkinningMatrices.data(); }

    // The joint whose node is named `name` (extra nodes are not searched), or null.
    SklNodeData *FindNode(const Symbol &name);
    // The extra node named `name`; made (with a new node that has no parent) when absent and
    // `create` is set, else null.
    ExtraNode *FindOrCreateNode(const Symbol &name, bool create);
    // Reorders the extra nodes so that none comes before one whose node reaches it.
    void SortExtraNodes();
    // Copies the rest data of the (prepared) skeleton into the joints of the same names and
    // replaces their flags with the entries' flags.
    void ResetHomogenousInfo(const Handle<Skeleton> &handle);

    Agent *GetAgent() const { return mpAgent.get(); }
    // The node the joints hang under ("Skeleton Instance").
    Node *GetRootNode() const { return mpRootNode.get(); }
    // The frame matrices are relative to: the agent's node, or without an agent the node the
    // instance was made under.
    Node *GetSkinningRoot() const;
    const HandleLock<Skeleton> &GetSkeletonHandle() const { return mhSkeleton; }
    int32_t GetNodeCount() const { return mNodes.GetSize(); }
    SklNodeData *GetNode(int32_t index) { return mNodes.ElementAt(index); }
    LinkedList<ExtraNode, 0> &GetExtraNodes() { return mExtraNodes; }
    // How many pose passes ran (a frame's second Update runs none).
    int32_t GetPoseUpdateCount() const { return mPoseUpdates; }
    int32_t GetLastUpdateFrame() const { return mLastUpdateFrame; }

    // ---- Inverse kinematics
    // The IK skeleton, made (and given this instance) on first use.
    IKSkeleton *GetIKSkeleton();
    IKSkeleton *FindIKSkeleton() const { return mpIKSkeleton; }
    // Appends the component, marks its chain's bones and registers the stop callback on its
    // controller that detaches it.
    void AddIKComponent(InverseKinematicsBase *component);
    // Detaches every component the controller plays (its stop callback), then re-marks the chain
    // bones of the rest; the last component's going deletes the IK skeleton.
    void RemoveIKComponents(PlaybackController *controller);
    // Detaches one component whatever its controller (a component that goes away).
    void DropIKComponent(InverseKinematicsBase *component);
    const LinkedList<InverseKinematicsBase, 0> &GetIKComponents() const { return mIKComponents; }

    // Members "mpAgent" (a pointer: never stored), "mhSkeleton", "mNodes".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent;
    Ptr<Node> mpRootNode;
    HandleLock<Skeleton> mhSkeleton;
    DCArray<SklNodeData> mNodes;
    LinkedList<ExtraNode, 0> mExtraNodes;
    LinkedList<InverseKinematicsBase, 0> mIKComponents;
    IKSkeleton *mpIKSkeleton = nullptr; // owned
    // An IK value was mixed at weight 0 in this frame's first pass: solve.
    bool mbIKDirty = false;
    int32_t mLastUpdateFrame = -1;

private:
    // Unlinks and detaches one component, taking its stop callback back.
    void UnlinkIKComponent(InverseKinematicsBase *component);
    // After components went: clears the chain marks, then deletes the IK skeleton when none is
    // left or marks the remaining chains again.
    void AfterIKComponentsRemoved();

    int32_t mPoseUpdates = 0;
    // Flat bone arrays, one entry per joint by index (sized with mNodes at creation): the
    // joints' parents, the world transforms the skinning pass computes parent-first, and the
    // skinning matrices it keeps.
    // Each joint's parent joint as made (-1: under the root node).
    std::vector<int32_t> mJointParents;
    std::vector<Transform> mGlobalPose;
    std::vector<Matrix4> mSkinningMatrices;

    // What one skinning pass reads: [0] the frame's world transform, [1] the joint root's (when a
    // joint hangs on it), then one per joint: a world transform, or a local one composed under
    // its parent joint or under the joint root, and its rest transform. Compared as bytes (no
    // padding: every field is written before a comparison).
    struct SkinningInput {
        enum Kind : int32_t { eWorld = 0, eUnderJoint = 1, eUnderRoot = 2 };
        Transform mValue;
        Transform mRest;
        int32_t mKind = eWorld;
        int32_t mParent = -1;
    };
    static_assert(sizeof(SkinningInput) == 2 * sizeof(Transform) + 8, "the input holds no padding");
    // Reads the pass's inputs into mSkinningInputs; with `compare`, true when any differs from
    // the last read.
    bool GatherSkinningInputs(bool compare);
    // The pass from mSkinningInputs: the world transforms into mGlobalPose, the matrices to `out`.
    void ComputeFromSkinningInputs(Matrix4 *out);
    std::vector<SkinningInput> mSkinningInputs;
    // mSkinningMatrices were made from mSkinningInputs as they stand.
    bool mbSkinningMatricesKept = false;
};
