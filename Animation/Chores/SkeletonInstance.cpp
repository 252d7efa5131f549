// The agent's posed skeleton.
#include "Animation/Chores/SkeletonInstance.h"

#include "Scene/Agent.h"

// Keeps one scene node and bind pose per bone. The constructor takes the agent's node as root,
// AddBone hangs new nodes below it, and FindNode searches them in the order they were added.
SkeletonInstance::SkeletonInstance(Agent *agent, const Handle<Skeleton> &skeleton)
    : mpAgent(agent), mhSkeleton(skeleton) {
    if (agent != nullptr)
        mpRootNode = agent->mpNode.get();
}

int32_t SkeletonInstance::GetBoneCount() const {
    const Skeleton *skeleton = mhSkeleton.GetObject();
    return skeleton != nullptr ? skeleton->mEntries.GetSize() : 0;
}

int32_t SkeletonInstance::AddBone(const Symbol &name, const Quaternion &bindRotation, const Vector3 &bindPosition,
                                  const Quaternion &localRotation, const Vector3 &localPosition) {
    Ptr<Node> node = Node::Create();
    node->mName = name;
    node->SetAgent(mpAgent);
    node->mLocal.mRot = localRotation;
    node->mLocal.mTrans = localPosition;
    // Without a root the node stays parentless, and setting a root later does not attach it.
    if (mpRootNode != nullptr)
        node->AttachToParent(mpRootNode.get(), false);
    node->InvalidateGlobalTransform();
    mBones.push_back(Bone{node, bindRotation, bindPosition});
    return static_cast<int32_t>(mBones.size()) - 1;
}

SkeletonInstance::Bone *SkeletonInstance::FindNode(const Symbol &name) {
    for (Bone &bone : mBones)
        if (bone.mpNode != nullptr && bone.mpNode->mName == name)
            return &bone;
    return nullptr;
}

void SkeletonInstance::UpdatePose() {
    if (mbUpdating)
        return;
    // Set before going up: if A and B are each other's parent, A asks B, B asks A, A returns at
    // once, and each counts one update.
    mbUpdating = true;
    if (mpParent != nullptr)
        mpParent->UpdatePose();
    ++mPoseUpdates;
    mbUpdating = false;
}
