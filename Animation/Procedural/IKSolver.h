// The inverse-kinematics solver: a model of the bones that inverse kinematics touches (a tree of
// hinge and ball joints with per-parameter limits and rigid frames), the chains whose end bones
// should reach goals, and one minimiser that moves every joint parameter of the model at once.
//
// One solve minimises F(x) = sum over chains of |goal - end bone origin|^2 over the parameter
// vector x (a hinge gives one entry, its angle about its axis; a ball three, (phi, psi, theta)
// meaning Rz(phi) Ry(psi) Rz(theta)) by projected steepest descent: the step is -grad F, every
// trial point is clamped to the joint limits, and a back-tracking line search halves the step
// (from 1 down to 2^-17, at most 18 trials) until the decrease is sufficient. At most 10 such
// iterations run, each with one gradient; the work per solve is bounded whatever the goals.
//
// Everything is single precision. Rotations here are unit quaternions, multiplied as Hamilton
// products (a followed by b is a*b), and vectors are rotated as q (0, u) conj(q). A frame maps a
// point p to T + Q p; frames compose as (T1, Q1)(T2, Q2) = (T1 + Q1 T2, Q1 Q2).
//
// The Jacobian of the residuals is stored sparse in compressed rows (Boost uBLAS): only the
// blocks of the bones of each chain are filled, rebuilt from zero at every gradient.
//
// Soundness: a hinge whose axis is zero (its rest rotation was the identity) has no rotation to
// offer; its angle stays 0 and its rotation the identity whatever its limits say, so projection
// can never turn it into a scaled non-rotation.
//
// Invariants: a parent bone always precedes its children in mBones (so one walk in that order
// poses the tree); bones never move in memory once made (chains and children point at them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include <boost/numeric/ublas/matrix_sparse.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Symbol.h"

class IKSolverSkeleton;

// uBLAS's storage still calls the allocator members C++20 took out of std::allocator (construct,
// destroy, max_size); this allocator puts them back and is otherwise std::allocator.
template <class T> struct IKAllocator : std::allocator<T> {
    using value_type = T;
    using size_type = std::size_t;
    template <class U> struct rebind {
        using other = IKAllocator<U>;
    };
    IKAllocator() = default;
    template <class U> IKAllocator(const IKAllocator<U> &) {}
    template <class U, class... A> void construct(U *p, A &&...args) { ::new (static_cast<void *>(p)) U(std::forward<A>(args)...); }
    template <class U> void destroy(U *p) { p->~U(); }
    size_type max_size() const { return std::numeric_limits<size_type>::max() / sizeof(T); }
};

using IKVector = boost::numeric::ublas::vector<float, boost::numeric::ublas::unbounded_array<float, IKAllocator<float>>>;
using IKJacobian =
    boost::numeric::ublas::compressed_matrix<float, boost::numeric::ublas::row_major, 0,
                                             boost::numeric::ublas::unbounded_array<std::size_t, IKAllocator<std::size_t>>,
                                             boost::numeric::ublas::unbounded_array<float, IKAllocator<float>>>;

// The solver's quaternion arithmetic (Hamilton products, conjugates and rotations as above).
namespace IKMath {
Quaternion Multiply(const Quaternion &a, const Quaternion &b);
Quaternion Conjugate(const Quaternion &q);
// q (0, u) conj(q), the vector part.
Vector3 Rotate(const Quaternion &q, const Vector3 &u);
// Row-major 3x3 rotation matrices acting on column vectors.
struct Matrix3 {
    float m[3][3];
};
Matrix3 Multiply(const Matrix3 &a, const Matrix3 &b);
Matrix3 RotationZ(float a);
Matrix3 RotationY(float a);
// The rotation by `angle` about `axis` normalised; a zero axis gives cos(angle) times the identity.
Matrix3 AxisAngle(const Vector3 &axis, float angle);
Quaternion FromMatrix(const Matrix3 &m);
} // namespace IKMath

// A rigid transform: translation, then rotation.
struct IKFrame {
    Vector3 mT{0.0f, 0.0f, 0.0f};
    Quaternion mQ{0.0f, 0.0f, 0.0f, 1.0f};

    IKFrame() = default;
    IKFrame(const Vector3 &t, const Quaternion &q) : mT(t), mQ(q) {}
    explicit IKFrame(const Transform &t) : mT(t.mTrans), mQ(t.mRot) {}
    Transform ToTransform() const {
        Transform t;
        t.mTrans = mT;
        t.mRot = mQ;
        return t;
    }
    // This frame followed by `inner`.
    IKFrame Compose(const IKFrame &inner) const {
        return IKFrame(mT + IKMath::Rotate(mQ, inner.mT), IKMath::Multiply(mQ, inner.mQ));
    }
};

class IKSolverBone {
public:
    enum JointType : int32_t { eHinge = 0, eBall = 1 };
    static constexpr float kPi = 3.1415927f;

    // The parameter count of the joint: 1 or 3.
    int32_t GetDegreesOfFreedom() const { return mJointType == eHinge ? 1 : 3; }
    // A hinge whose axis is zero: nothing it could rotate about.
    bool IsFixedHinge() const { return mJointType == eHinge && mAxis.x == 0.0f && mAxis.y == 0.0f && mAxis.z == 0.0f; }
    // Sets the parameters (and a hinge's axis) from the frame's rotation.
    void ComputeParametersFrom(const IKFrame &frame);
    // The relative rotation of the current parameters.
    Quaternion ComputeRotation() const;

    int32_t mJointType = eBall;
    float mParams[6] = {0, 0, 0, 0, 0, 0};
    Vector3 mAxis{0.0f, 0.0f, 1.0f};
    float mLowerLimits[6] = {-kPi, -kPi, -kPi, -kPi, -kPi, -kPi};
    float mUpperLimits[6] = {kPi, kPi, kPi, kPi, kPi, kPi};
    Symbol mName{"bone"};
    int32_t mIndex = 0;
    IKSolverSkeleton *mpModel = nullptr;
    IKSolverBone *mpParent = nullptr;
    std::vector<IKSolverBone *> mChildren;
    IKFrame mRestFrame;
    IKFrame mAbsoluteFrame;
    IKFrame mRelativeFrame;
};

class IKSolverSkeleton {
public:
    IKSolverSkeleton() = default;
    IKSolverSkeleton(const IKSolverSkeleton &) = delete;
    IKSolverSkeleton &operator=(const IKSolverSkeleton &) = delete;

    IKSolverBone *CreateBone();
    IKSolverBone *CreateChildBone(IKSolverBone *parent);
    bool SetBoneName(IKSolverBone *bone, const Symbol &name);
    IKSolverBone *FindBone(const Symbol &name);
    void Clear();
    // Forward kinematics: every bone's absolute frame from its relative frame and its parent's.
    void ComputePose();
    // Writes x into the bones (rotations recomputed), then poses them.
    void ApplyParameters(const IKVector &x);
    // Hinges count 1, balls 3.
    int32_t CountDegreesOfFreedom() const;

    int32_t GetBoneCount() const { return static_cast<int32_t>(mBones.size()); }
    IKSolverBone *GetBone(int32_t index) { return mBonesByIndex[static_cast<size_t>(index)]; }

private:
    struct ByHash {
        bool operator()(const Symbol &a, const Symbol &b) const { return a.GetCRC() < b.GetCRC(); }
    };
    std::deque<IKSolverBone> mBones;
    std::map<Symbol, int32_t, ByHash> mBoneIndex;
    std::vector<IKSolverBone *> mBonesByIndex;
};

class IKSolverChain {
public:
    // The bones from `root` down to `end` (the end last); the goal starts at the end bone.
    void Init(IKSolverBone *root, IKSolverBone *end);

    std::list<IKSolverBone *> mBones;
    Vector3 mGoalPosition{0.0f, 0.0f, 0.0f};
};

struct IKSolverSettings {
    int32_t mMaxIterations = 10;
    float mAbsoluteGradientTolerance = 0.001f;
    float mRelativeTolerance = 0.00001f;
    float mStagnationTolerance = 0.00001f;
    float mAlpha = 0.0001f;
    float mBeta = 0.5f;
    float mMinStep = 0.00001f;
};

// What the last solve did: passes that tried a step, evaluations, the trial steps of the busiest
// pass and the step length each pass ended with.
struct IKSolverStats {
    static constexpr int kMaxRecorded = 16;
    int32_t mIterations = 0;
    int32_t mObjectiveEvaluations = 0;
    int32_t mGradientEvaluations = 0;
    int32_t mMostTrialSteps = 0;
    int32_t mStepCount = 0;
    float mStepLengths[kMaxRecorded] = {};
};

class IKSolver {
public:
    void Init(IKSolverSkeleton *model);
    // Stores a copy; the answer is the stored copy (its goal is set through it).
    IKSolverChain *AddChain(const IKSolverChain &chain);
    void Solve(const IKSolverSettings &settings);

    // The pieces of the minimiser, public for checking: the objective, the gradient (which
    // leaves the Jacobian and the residuals behind) and the projection onto the limits.
    float ComputeObjective(const IKVector &x);
    void ComputeGradient(const IKVector &x, IKVector &gradient);
    IKVector Project(const IKVector &x) const;
    void ProjectInPlace(IKVector &x) const;
    // The current parameters of the model's bones, in model order.
    IKVector GatherParameters() const;
    void GatherParametersInto(IKVector &x) const;

    const IKJacobian &GetJacobian() const { return mJacobian; }
    const IKVector &GetGradientResiduals() const { return mGradientResiduals; }
    const IKSolverStats &GetStats() const { return mStats; }
    IKSolverSkeleton *GetModel() const { return mpSkeleton; }
    std::list<IKSolverChain> &GetChains() { return mSolverChains; }

private:
    void ComputeResiduals(IKVector &residuals) const;
    void BuildJacobian();

    // Work storage reused from one evaluation to the next.
    IKVector mGradientResiduals;
    IKJacobian mJacobian;
    IKVector mGradient;
    IKVector mObjectiveResiduals;
    std::list<IKSolverChain> mSolverChains;
    IKSolverSkeleton *mpSkeleton = nullptr;
    IKVector mParameterVector;
    // The minimiser's previous point and search direction.
    IKVector mPreviousParameters;
    IKVector mDirection;
    // Each bone's offset into x, indexed by mIndex (rebuilt at every solve).
    std::vector<int32_t> mOffsets;
    // One chain's Jacobian columns while it is filled in.
    std::vector<std::pair<size_t, Vector3>> mChainColumns;
    IKSolverStats mStats;
};
