// SkeletonInstance: an agent's posed skeleton: one scene-graph node per bone of the skeleton
// resource, each with the bone's bind rotation and position, placed below the agent's node. The
// renderer reads it to skin meshes: the world transforms of the agent's node (the skinning root)
// and of every bone node, and the bind pose that carries a mesh vertex into its bone's frame.
//
// What exists so far is what skinning reads: the bones and their nodes, the lookup of a bone by
// its node's name, the skeleton's bone count and the per-frame pose update, which brings a parent
// skeleton's pose up to date first (skeletons that share another agent's skeleton follow it);
// animation of the bone nodes comes with the animation mixers.
//
// Main thread only. The instance holds one count on each bone node and on the root node.
#pragma once

#include <cstdint>
#include <vector>

#include "Animation/Chores/Skeleton.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Containers/Ptr.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Node.h"

class Agent;

class SkeletonInstance {
public:
    static constexpr const char kMetaTypeName[] = "class SkeletonInstance";

    struct Bone {
        Ptr<Node> mpNode;
        Quaternion mBindRotation;
        Vector3 mBindPosition;
    };

    // For an agent (null allowed: then the root node stays empty until set) and its skeleton.
    SkeletonInstance(Agent *agent, const Handle<Skeleton> &skeleton);
    SkeletonInstance(const SkeletonInstance &) = delete;
    SkeletonInstance &operator=(const SkeletonInstance &) = delete;

    Agent *GetAgent() const { return mpAgent; }
    // The node whose world transform is the skinning root: the agent's node, or the node given.
    Node *GetRootNode() const { return mpRootNode.get(); }
    void SetRootNode(Node *node) { mpRootNode = node; }
    const Handle<Skeleton> &GetSkeletonHandle() const { return mhSkeleton; }
    // The skeleton's bone count (0 while the skeleton cannot be reached).
    int32_t GetBoneCount() const;

    // Adds a bone: a new node named `name` below the root node, bound to the agent, at the given
    // local rotation and position, with its bind rotation and position. Answers its index.
    int32_t AddBone(const Symbol &name, const Quaternion &bindRotation, const Vector3 &bindPosition,
                    const Quaternion &localRotation, const Vector3 &localPosition);
    int32_t GetBoneRecordCount() const { return static_cast<int32_t>(mBones.size()); }
    // Bone i's record; null outside the bones. Inline: skinning asks once per bone matrix.
    Bone *GetBone(int32_t index) {
        return index >= 0 && index < static_cast<int32_t>(mBones.size()) ? &mBones[static_cast<size_t>(index)]
                                                                          : nullptr;
    }
    // The bone whose node is named `name`, or null.
    Bone *FindNode(const Symbol &name);

    // Brings the pose up to date for the frame: a parent skeleton first (a chain of parents that
    // leads back to this one stops there).
    void UpdatePose();
    void SetParent(SkeletonInstance *parent) { mpParent = parent; }
    // How many pose updates ran (including those a child asked for).
    int32_t GetPoseUpdateCount() const { return mPoseUpdates; }

private:
    Agent *mpAgent = nullptr;
    Ptr<Node> mpRootNode;
    Handle<Skeleton> mhSkeleton;
    std::vector<Bone> mBones;
    SkeletonInstance *mpParent = nullptr;
    int32_t mPoseUpdates = 0;
    // Set while this pose updates, so a chain of parents that comes back here ends.
    bool mbUpdating = false;
};
