// IK skeletons and chains: rebuilding the solver model from a skeleton instance, the per-frame
// solve and the end bones' post-processing.
#include "Animation/Procedural/IKSkeleton.h"

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Scene/Node.h"

namespace {

// Closer than this (squared) to its goal, an end bone takes the remaining offset as it is.
constexpr float kSnapDistanceSquared = 0.00001f;

} // namespace

// ---- Chains ------------------------------------------------------------------------------------------

IKChain_Solver::~IKChain_Solver() {
    if (mpOwner != nullptr)
        mpOwner->ForgetChain(this);
}

// ---- The IK skeleton -------------------------------------------------------------------------------

IKSkeleton_Solver::~IKSkeleton_Solver() {
    while (IKChain_Solver *chain = mChains.RemoveHead()) {
        chain->mpOwner = nullptr;
        chain->mpSolverChain = nullptr;
    }
    mpSkeletonInstance = nullptr;
}

IKChain *IKSkeleton_Solver::CreateChain(const Symbol &endBone, int32_t chainLength, bool matchOrientation) {
    auto *chain = new IKChain_Solver(endBone, chainLength, matchOrientation);
    chain->mpOwner = this;
    mChains.AddTail(chain);
    mbDirty = true;
    return chain;
}

void IKSkeleton_Solver::ForgetChain(IKChain_Solver *chain) {
    mChains.Remove(chain);
    chain->mpOwner = nullptr;
    chain->mpSolverChain = nullptr;
    mbDirty = true;
}

IKSolverBone *IKSkeleton_Solver::AddBoneForNode(const Skeleton *skeleton, Node *node) {
    // A bone already made for this node.
    if (IKSolverBone *found = mModel.FindBone(node->mName))
        return found;
    // The parent's bone, made first when missing; a node off the instance's tree hangs under
    // the root bone.
    IKSolverBone *parent = mpRootBone;
    if (Node *above = node->mpParent; above != nullptr) {
        parent = mModel.FindBone(above->mName);
        if (parent == nullptr)
            parent = AddBoneForNode(skeleton, above);
    }
    // A new bone under its parent, named after the node.
    IKSolverBone *bone = mModel.CreateChildBone(parent);
    mModel.SetBoneName(bone, node->mName);
    // Rest frame, joint and limits from the skeleton's entry; without one the defaults stay.
    const int32_t i = skeleton != nullptr ? skeleton->FindEntryIndex(node->mName) : -1;
    if (i >= 0) {
        const Skeleton::Entry &e = skeleton->mEntries[i];
        bone->mRestFrame = IKFrame(e.mLocalPos, e.mLocalQuat);
        if (e.mConstraints.mBoneType == BoneContraints::eBoneType_Hinge)
            bone->mJointType = IKSolverBone::eHinge;
        else if (e.mConstraints.mBoneType == BoneContraints::eBoneType_Ball)
            bone->mJointType = IKSolverBone::eBall;
        for (int k = 0; k < 3; ++k) {
            bone->mLowerLimits[k] = e.mConstraints.mAxisRange[k].min;
            bone->mUpperLimits[k] = e.mConstraints.mAxisRange[k].max;
        }
    }
    // The bone starts at the node's rest pose.
    bone->mRelativeFrame = IKFrame(node->mLocal);
    return bone;
}

void IKSkeleton_Solver::Rebuild() {
    // The skeleton the solver mirrors.
    const Skeleton *skeleton = mpSkeletonInstance != nullptr ? mpSkeletonInstance->GetSkeletonHandle().GetObject() : nullptr;
    // Start over with no bones.
    mpRootBone = nullptr;
    mModel.Clear();
    mpRootBone = mModel.CreateBone();
    Node *rootNode = mpSkeletonInstance != nullptr ? mpSkeletonInstance->GetRootNode() : nullptr;
    mModel.SetBoneName(mpRootBone, rootNode != nullptr ? rootNode->mName : Symbol(SkeletonInstance::kRootNodeName));
    mpRootBone->mRestFrame = IKFrame();
    // Make the bones each chain reaches.
    for (IKChain_Solver *chain = mChains.GetHead(); chain != nullptr; chain = LinkedList<IKChain_Solver, 0>::Next(chain)) {
        SklNodeData *data = mpSkeletonInstance != nullptr ? mpSkeletonInstance->FindNode(chain->mEndBoneName) : nullptr;
        if (data != nullptr && data->mNode)
            AddBoneForNode(skeleton, data->mNode.get());
    }
    // Each bone's parameters start from its rest frame.
    for (int32_t b = 0; b < mModel.GetBoneCount(); ++b) {
        IKSolverBone *bone = mModel.GetBone(b);
        bone->ComputeParametersFrom(bone->mRestFrame);
    }
    // A chain whose end bone has no node stays without a solver chain.
    mSolver.Init(&mModel);
    for (IKChain_Solver *chain = mChains.GetHead(); chain != nullptr; chain = LinkedList<IKChain_Solver, 0>::Next(chain)) {
        chain->mpSolverChain = nullptr;
        SklNodeData *data = mpSkeletonInstance != nullptr ? mpSkeletonInstance->FindNode(chain->mEndBoneName) : nullptr;
        IKSolverBone *end = data != nullptr && data->mNode ? mModel.FindBone(chain->mEndBoneName) : nullptr;
        if (end == nullptr)
            continue;
        IKSolverBone *start = end;
        for (int32_t step = 1; step < chain->mChainLength; ++step) {
            if (start->mpParent == nullptr) {
                start = mpRootBone;
                break;
            }
            start = start->mpParent;
        }
        IKSolverChain built;
        built.Init(start, end);
        chain->mpSolverChain = mSolver.AddChain(built);
    }
    // The solver now matches the skeleton.
    mbDirty = false;
}

void IKSkeleton_Solver::Solve(SkeletonInstance *instance) {
    // Rebuild after the chains changed.
    if (mbDirty)
        Rebuild();
    ++mSolveCount;
    // The translations come from the instance's joint nodes; the root bone keeps (0, 0, 0).
    for (int32_t b = 0; b < mModel.GetBoneCount(); ++b) {
        IKSolverBone *bone = mModel.GetBone(b);
        SklNodeData *data = instance != nullptr ? instance->FindNode(bone->mName) : nullptr;
        if (data != nullptr && data->mNode)
            bone->mRelativeFrame.mT = data->mNode->mLocal.mTrans;
    }
    // Each chain hands its goal to the solver.
    for (IKChain_Solver *chain = mChains.GetHead(); chain != nullptr; chain = LinkedList<IKChain_Solver, 0>::Next(chain)) {
        if (chain->mpSolverChain != nullptr)
            chain->mpSolverChain->mGoalPosition = chain->mGoal.mTrans;
        chain->mbResetPending = false;
    }
    // Solve all chains together.
    mSolver.Solve(IKSolverSettings());
    // The end bones: orientation, then the last small offset (the absolute frame is left as
    // the solve posed it).
    for (IKChain_Solver *chain = mChains.GetHead(); chain != nullptr; chain = LinkedList<IKChain_Solver, 0>::Next(chain)) {
        if (chain->mpSolverChain == nullptr || chain->mpSolverChain->mBones.empty())
            continue;
        IKSolverBone *end = chain->mpSolverChain->mBones.back();
        const Vector3 d = chain->mGoal.mTrans - end->mAbsoluteFrame.mT;
        if (chain->mbMatchOrientation)
            end->mRelativeFrame.mQ =
                IKMath::Multiply(IKMath::Multiply(end->mRelativeFrame.mQ, IKMath::Conjugate(end->mAbsoluteFrame.mQ)),
                                 chain->mGoal.mRot);
        if (d.x * d.x + d.y * d.y + d.z * d.z < kSnapDistanceSquared)
            end->mRelativeFrame.mT = end->mRelativeFrame.mT + d;
    }
}

bool IKSkeleton_Solver::GetBoneTransform(const Symbol &name, Transform &out) {
    IKSolverBone *bone = mModel.FindBone(name);
    if (bone == nullptr)
        return false;
    out = bone->mRelativeFrame.ToTransform();
    return true;
}
