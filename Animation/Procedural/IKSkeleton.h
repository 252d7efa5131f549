// IK skeletons and chains: the bridge between a skeleton instance, the inverse-kinematics
// components that act on it and the solver (IKSolver.h).
//
// A component asks the instance's IK skeleton for a chain (an end bone, a length counted in bones
// with the end bone included, and whether the end bone also takes the goal's rotation), gives the
// chain a goal before each solve (in the frame of the instance's root node) and reads the solved
// bone transforms back afterwards. The IK skeleton keeps a solver model of just the bones its
// chains need: a root bone standing for the instance's root node, then every chain's end bone with
// all its ancestors, each bone's rest frame, joint type and limits from the skeleton's entry. Any
// new or destroyed chain marks the model dirty; the next solve rebuilds it from the rest pose.
//
// Ownership: a chain belongs to whoever asked for it; the IK skeleton only lists it. Either side
// may be destroyed first: a destroyed chain unlinks itself (and dirties the model), a destroyed
// IK skeleton makes every chain forget it.
//
// Soundness: a chain whose end bone has no node in the instance gets no solver chain; its goal is
// ignored. A node whose parents do not lead to the instance's root node hangs under the root bone.
//
// Invariants: mpSolverChain of a listed chain is null or points into the solver's chain list,
// valid while the model is not dirty; every bone of the model descends from mpRootBone.
#pragma once

#include <cstdint>

#include "Animation/Procedural/IKSolver.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Math/Transform.h"
#include "Core/Symbol.h"

class IKSkeleton_Solver;
class Node;
class Skeleton;
class SkeletonInstance;

class IKChain {
public:
    virtual ~IKChain() = default;
    // The end bone's target in the frame of the skeleton instance's root node.
    virtual void SetGoal(const Transform &goal) = 0;
    // The component's clock ran backwards: start over.
    virtual void RequestReset() = 0;
};

class IKSkeleton {
public:
    virtual ~IKSkeleton() = default;
    virtual void SetSkeletonInstance(SkeletonInstance *instance) = 0;
    // A new chain, owned by the caller.
    virtual IKChain *CreateChain(const Symbol &endBone, int32_t chainLength, bool matchOrientation) = 0;
    virtual void Solve(SkeletonInstance *instance) = 0;
    // The solved bone's transform relative to its parent; false (output untouched) for a bone
    // the model does not hold.
    virtual bool GetBoneTransform(const Symbol &bone, Transform &out) = 0;
};

class IKChain_Solver : public IKChain, public ListNode<IKChain_Solver, 0> {
public:
    IKChain_Solver(const Symbol &endBone, int32_t chainLength, bool matchOrientation)
        : mEndBoneName(endBone), mChainLength(chainLength), mbMatchOrientation(matchOrientation) {}
    IKChain_Solver(const IKChain_Solver &) = delete;
    IKChain_Solver &operator=(const IKChain_Solver &) = delete;
    ~IKChain_Solver() override;

    void SetGoal(const Transform &goal) override { mGoal = goal; }
    void RequestReset() override { mbResetPending = true; }

    IKSkeleton_Solver *mpOwner = nullptr;
    Symbol mEndBoneName;
    int32_t mChainLength = 0;
    bool mbMatchOrientation = false;
    bool mbResetPending = false;
    Transform mGoal;
    IKSolverChain *mpSolverChain = nullptr;
};

class IKSkeleton_Solver : public IKSkeleton {
public:
    static IKSkeleton_Solver *Create() { return new IKSkeleton_Solver(); }
    IKSkeleton_Solver(const IKSkeleton_Solver &) = delete;
    IKSkeleton_Solver &operator=(const IKSkeleton_Solver &) = delete;
    ~IKSkeleton_Solver() override;

    void SetSkeletonInstance(SkeletonInstance *instance) override { mpSkeletonInstance = instance; }
    IKChain *CreateChain(const Symbol &endBone, int32_t chainLength, bool matchOrientation) override;
    void Solve(SkeletonInstance *instance) override;
    bool GetBoneTransform(const Symbol &bone, Transform &out) override;

    // Called by a chain that is going away.
    void ForgetChain(IKChain_Solver *chain);

    bool IsDirty() const { return mbDirty; }
    const LinkedList<IKChain_Solver, 0> &GetChains() const { return mChains; }
    IKSolverSkeleton &GetModel() { return mModel; }
    IKSolverBone *GetRootBone() const { return mpRootBone; }
    IKSolver &GetSolver() { return mSolver; }
    // Solves run so far (for the per-frame budget checks).
    int32_t GetSolveCount() const { return mSolveCount; }

private:
    IKSkeleton_Solver() = default;
    void Rebuild();
    IKSolverBone *AddBoneForNode(const Skeleton *skeleton, Node *node);

    SkeletonInstance *mpSkeletonInstance = nullptr; // not counted: the instance owns this
    LinkedList<IKChain_Solver, 0> mChains;
    IKSolverSkeleton mModel;
    IKSolverBone *mpRootBone = nullptr;
    IKSolver mSolver;
    bool mbDirty = false;
    int32_t mSolveCount = 0;
};
