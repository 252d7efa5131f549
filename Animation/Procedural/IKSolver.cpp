// The inverse-kinematics solver: bone model, forward kinematics, objective, sparse Jacobian and
// the projected steepest-descent minimiser.
#include "Animation/Procedural/IKSolver.h"

#include <algorithm>
#include <cmath>

namespace ublas = boost::numeric::ublas;

// ---- Quaternion and matrix arithmetic -------------------------------------------------------------

namespace IKMath {

// Order matters: used on a vector as Rotate does, the product turns by b first and then by a.
// Nothing is renormalised here, so rounding errors carry through long products.
Quaternion Multiply(const Quaternion &a, const Quaternion &b) {
    // (s1 s2 - v1.v2, s1 v2 + s2 v1 + v1 x v2)
    return Quaternion(a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
                      a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z));
}

// This is the inverse rotation for a unit quaternion; for another length it is off by the squared
// length.
Quaternion Conjugate(const Quaternion &q) { return Quaternion(-q.x, -q.y, -q.z, q.w); }

// The vector travels as a quaternion with w = 0 through q u q*. A q that is not of unit length
// also scales the result, by its squared length.
Vector3 Rotate(const Quaternion &q, const Vector3 &u) {
    const Quaternion r = Multiply(Multiply(q, Quaternion(u.x, u.y, u.z, 0.0f)), Conjugate(q));
    return Vector3(r.x, r.y, r.z);
}

Matrix3 Multiply(const Matrix3 &a, const Matrix3 &b) {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

// A positive angle turns x towards y. RotationY turns z towards x, so it takes (0, 0, 1) to (sin
// a, 0, cos a); the ball joint's angles rely on both directions.
Matrix3 RotationZ(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Matrix3{{{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

Matrix3 RotationY(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return Matrix3{{{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}}};
}

// The axis may have any length, as it is normalised here. A zero axis stays zero instead of
// dividing by zero, and at angle 0 the result is then the identity.
Matrix3 AxisAngle(const Vector3 &axis, float angle) {
    Vector3 u = axis;
    const float len = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    if (len > 0.0f)
        u = Vector3(u.x / len, u.y / len, u.z / len);
    else
        u = Vector3(0.0f, 0.0f, 0.0f);
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    return Matrix3{{{u.x * u.x * t + c, u.x * u.y * t - u.z * s, u.x * u.z * t + u.y * s},
                    {u.y * u.x * t + u.z * s, u.y * u.y * t + c, u.y * u.z * t - u.x * s},
                    {u.z * u.x * t - u.y * s, u.z * u.y * t + u.x * s, u.z * u.z * t + c}}};
}

// Each branch first computes the component that is surely large and divides the others by it. A
// half turn about x, diag(1, -1, -1), has trace -1 and takes the i = 0 branch: root = 2, k = 0.25,
// giving (1, 0, 0, 0).
Quaternion FromMatrix(const Matrix3 &r) {
    const auto &m = r.m;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    // A trace of 0 or more keeps root at 1 or above, so the division by it is well conditioned.
    if (trace >= 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        const float k = 0.5f / root;
        return Quaternion((m[2][1] - m[1][2]) * k, (m[0][2] - m[2][0]) * k, (m[1][0] - m[0][1]) * k, root * 0.5f);
    }
    // With a negative trace w is small, so the largest diagonal element picks the largest of x, y
    // and z to divide by. For a rotation matrix root is again at least about 1.
    int i = 0;
    if (m[1][1] > m[0][0])
        i = 1;
    if (m[2][2] > m[i][i])
        i = 2;
    if (i == 0) {
        const float root = std::sqrt(m[0][0] - m[1][1] - m[2][2] + 1.0f);
        const float k = 0.5f / root;
        return Quaternion(root * 0.5f, (m[0][1] + m[1][0]) * k, (m[0][2] + m[2][0]) * k, (m[2][1] - m[1][2]) * k);
    }
    if (i == 1) {
        const float root = std::sqrt(m[1][1] - m[0][0] - m[2][2] + 1.0f);
        const float k = 0.5f / root;
        return Quaternion((m[0][1] + m[1][0]) * k, root * 0.5f, (m[1][2] + m[2][1]) * k, (m[0][2] - m[2][0]) * k);
    }
    const float root = std::sqrt(m[2][2] - m[0][0] - m[1][1] + 1.0f);
    const float k = 0.5f / root;
    return Quaternion((m[0][2] + m[2][0]) * k, (m[1][2] + m[2][1]) * k, root * 0.5f, (m[1][0] - m[0][1]) * k);
}

} // namespace IKMath

namespace {

Vector3 Cross(const Vector3 &a, const Vector3 &b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vector3 Normalized(const Vector3 &v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f)
        return Vector3(0.0f, 0.0f, 0.0f);
    return Vector3(v.x / len, v.y / len, v.z / len);
}

// The largest |a_i - b_i|.
float LargestChange(const IKVector &a, const IKVector &b) {
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(a(i) - b(i)));
    return largest;
}

} // namespace

// ---- Bones -------------------------------------------------------------------------------------------

void IKSolverBone::ComputeParametersFrom(const IKFrame &frame) {
    const Quaternion &q = frame.mQ;
    // A hinge is stored as an axis and an angle from 0 to 2 pi; the direction of turn lies in the
    // axis, not in the sign of the angle. A quarter turn about z, (0, 0, 0.7071, 0.7071), gives
    // axis (0, 0, 1) and 2 * atan2(0.7071, 0.7071) = pi / 2. The identity has no axis, so mAxis
    // becomes zero.
    if (mJointType == eHinge) {
        const Vector3 v(q.x, q.y, q.z);
        mAxis = Normalized(v);
        mParams[0] = 2.0f * std::atan2(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), q.w);
        if (IsFixedHinge())
            mParams[0] = 0.0f;
        return;
    }
    // Other joints use three angles with rotation = RotationZ(phi) * RotationY(psi) *
    // RotationZ(theta). The last turn leaves z alone, so the image of z depends on phi and psi
    // only: (cos phi sin psi, sin phi sin psi, cos psi).
    const Vector3 u = IKMath::Rotate(q, Vector3(0.0f, 0.0f, 1.0f));
    // Rounding can push u.z just past 1 or -1, where acos returns NaN; the clamp prevents that.
    const float psi = std::acos(std::clamp(u.z, -1.0f, 1.0f));
    float phi, theta;
    // With psi near 0 both z turns share one axis and u no longer tells phi. The whole turn goes
    // into phi and theta is set to 0: a quarter turn about z gives phi = pi / 2, psi = 0, theta =
    // 0.
    if (psi < 0.0001f) {
        const Vector3 w = IKMath::Rotate(q, Vector3(1.0f, 0.0f, 0.0f));
        phi = std::atan2(w.y, w.x);
        theta = 0.0f;
    } else {
        phi = std::atan2(u.y, u.x);
        const Quaternion qz(0.0f, 0.0f, std::sin(phi * 0.5f), std::cos(phi * 0.5f));
        const Quaternion qy(0.0f, std::sin(psi * 0.5f), 0.0f, std::cos(psi * 0.5f));
        // Taking the first two turns off q leaves a pure turn about z, whose angle is read from
        // where it sends x. A quarter turn about x sends z to (0, -1, 0), so psi = pi / 2, phi =
        // -pi / 2 and theta = pi / 2. Near psi = pi an arbitrary phi does no harm, because theta
        // is measured against the phi chosen.
        const Quaternion r = IKMath::Multiply(IKMath::Conjugate(IKMath::Multiply(qz, qy)), q);
        const Vector3 w = IKMath::Rotate(r, Vector3(1.0f, 0.0f, 0.0f));
        theta = std::atan2(w.y, w.x);
    }
    mParams[0] = phi;
    mParams[1] = psi;
    mParams[2] = theta;
}

// Inverse of ComputeParametersFrom. The order of the three turns must match that method and the
// axes in BuildJacobian; changing one alone would make the gradient disagree with the pose.
Quaternion IKSolverBone::ComputeRotation() const {
    if (mJointType == eHinge) {
        if (IsFixedHinge())
            return Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
        return IKMath::FromMatrix(IKMath::AxisAngle(mAxis, mParams[0]));
    }
    return IKMath::FromMatrix(IKMath::Multiply(IKMath::Multiply(IKMath::RotationZ(mParams[0]), IKMath::RotationY(mParams[1])),
                                               IKMath::RotationZ(mParams[2])));
}

// ---- The model ----------------------------------------------------------------------------------------

IKSolverBone *IKSolverSkeleton::CreateBone() {
    // The address of the new element goes into mBonesByIndex and into parent and child links, so
    // mBones must be a container that does not move its elements when it grows.
    IKSolverBone &bone = mBones.emplace_back();
    bone.mIndex = static_cast<int32_t>(mBones.size()) - 1;
    bone.mpModel = this;
    mBoneIndex[bone.mName] = bone.mIndex;
    mBonesByIndex.push_back(&bone);
    return &bone;
}

// The parent has to exist already, so it gets the lower index. ComputePose and the column order in
// BuildJacobian depend on parents coming before their children. A null parent makes a root.
IKSolverBone *IKSolverSkeleton::CreateChildBone(IKSolverBone *parent) {
    IKSolverBone *bone = CreateBone();
    if (parent != nullptr) {
        parent->mChildren.push_back(bone);
        bone->mpParent = parent;
    }
    return bone;
}

bool IKSolverSkeleton::SetBoneName(IKSolverBone *bone, const Symbol &name) {
    if (bone == nullptr || bone->mpModel == nullptr)
        return false;
    // The old key goes first, or the bone would still be found under its former name. If two bones
    // are given the same name, the lookup leads to the later one.
    mBoneIndex.erase(bone->mName);
    bone->mName = name;
    mBoneIndex[name] = bone->mIndex;
    return true;
}

IKSolverBone *IKSolverSkeleton::FindBone(const Symbol &name) {
    auto it = mBoneIndex.find(name);
    if (it == mBoneIndex.end() || it->second < 0 || it->second >= GetBoneCount())
        return nullptr;
    return mBonesByIndex[static_cast<size_t>(it->second)];
}

// The three containers are emptied together because the index and the pointer table refer to
// mBones. Bone pointers held elsewhere dangle afterwards, including those in solver chains, so the
// solver needs a new Init before its next solve.
void IKSolverSkeleton::Clear() {
    mBones.clear();
    mBoneIndex.clear();
    mBonesByIndex.clear();
}

void IKSolverSkeleton::ComputePose() {
    // One forward pass is enough, since a parent's absolute frame is already updated when its
    // child is reached.
    for (IKSolverBone &bone : mBones)
        bone.mAbsoluteFrame = bone.mpParent != nullptr ? bone.mpParent->mAbsoluteFrame.Compose(bone.mRelativeFrame)
                                                       : bone.mRelativeFrame;
}

void IKSolverSkeleton::ApplyParameters(const IKVector &x) {
    // x holds the parameters bone after bone in index order, the layout GatherParametersInto
    // writes: a bone with three degrees of freedom followed by one with a single degree reads x(0)
    // to x(2), then x(3). A bone beyond the end of x keeps its parameters. Only rotations change
    // here; the translations stay as the caller set them.
    size_t o = 0;
    for (IKSolverBone &bone : mBones) {
        const int32_t dof = bone.GetDegreesOfFreedom();
        for (int32_t k = 0; k < dof; ++k)
            bone.mParams[k] = o + k < x.size() ? x(o + k) : bone.mParams[k];
        if (bone.IsFixedHinge())
            bone.mParams[0] = 0.0f;
        bone.mRelativeFrame.mQ = bone.ComputeRotation();
        o += static_cast<size_t>(dof);
    }
    ComputePose();
}

int32_t IKSolverSkeleton::CountDegreesOfFreedom() const {
    int32_t n = 0;
    for (const IKSolverBone &bone : mBones)
        n += bone.GetDegreesOfFreedom();
    return n;
}

// ---- Chains -------------------------------------------------------------------------------------------

void IKSolverChain::Init(IKSolverBone *root, IKSolverBone *end) {
    mBones.clear();
    if (end == nullptr)
        return;
    // The walk goes upwards but inserts at the front, so the chain runs from root to end. If root
    // is not an ancestor of end, it stops at the topmost bone. A null end leaves the chain empty.
    IKSolverBone *bone = end;
    mBones.push_front(bone);
    while (bone != root && bone->mpParent != nullptr) {
        bone = bone->mpParent;
        mBones.push_front(bone);
    }
    // Until a goal is assigned, the target is the end bone's present position.
    mGoalPosition = end->mAbsoluteFrame.mT;
}

// ---- The solver ----------------------------------------------------------------------------------------

void IKSolver::Init(IKSolverSkeleton *model) {
    // The chains hold pointers to bones of the previous model, so they are dropped along with it.
    // Pointers returned by AddChain become invalid here.
    mSolverChains.clear();
    mpSkeleton = model;
}

// The solver stores a copy and the caller keeps the returned address while more chains are added,
// so the container must not move its elements on push_back.
IKSolverChain *IKSolver::AddChain(const IKSolverChain &chain) {
    mSolverChains.push_back(chain);
    return &mSolverChains.back();
}

IKVector IKSolver::GatherParameters() const {
    IKVector x;
    GatherParametersInto(x);
    return x;
}

void IKSolver::GatherParametersInto(IKVector &x) const {
    // The old contents need not survive the resize, as each element is overwritten below. Without
    // a model the vector becomes empty.
    x.resize(mpSkeleton != nullptr ? static_cast<size_t>(mpSkeleton->CountDegreesOfFreedom()) : 0u, false);
    size_t o = 0;
    for (int32_t b = 0; mpSkeleton != nullptr && b < mpSkeleton->GetBoneCount(); ++b) {
        const IKSolverBone *bone = mpSkeleton->GetBone(b);
        for (int32_t k = 0; k < bone->GetDegreesOfFreedom(); ++k)
            x(o++) = bone->mParams[k];
    }
}

IKVector IKSolver::Project(const IKVector &x) const {
    IKVector out(x);
    ProjectInPlace(out);
    return out;
}

// Limits apply to each parameter by itself, so on a ball joint they bound phi, psi and theta. With
// limits -0.5 and 1.0, a value of 1.3 becomes 1.0. The lower limit is applied last and wins if the
// two cross.
void IKSolver::ProjectInPlace(IKVector &x) const {
    size_t o = 0;
    for (int32_t b = 0; mpSkeleton != nullptr && b < mpSkeleton->GetBoneCount(); ++b) {
        const IKSolverBone *bone = mpSkeleton->GetBone(b);
        const int32_t dof = bone->GetDegreesOfFreedom();
        for (int32_t k = 0; k < dof && o + k < x.size(); ++k)
            x(o + k) = bone->IsFixedHinge() ? 0.0f
                                            : std::max(std::min(x(o + k), bone->mUpperLimits[k]), bone->mLowerLimits[k]);
        o += static_cast<size_t>(dof);
    }
}

void IKSolver::ComputeResiduals(IKVector &residuals) const {
    // Three rows per chain, in the same order as the rows of the Jacobian. The positions come from
    // the current absolute frames, so the parameters must have been applied beforehand. An empty
    // chain contributes zeros.
    residuals.resize(3 * mSolverChains.size(), false);
    size_t row = 0;
    for (const IKSolverChain &chain : mSolverChains) {
        const Vector3 end = chain.mBones.empty() ? chain.mGoalPosition : chain.mBones.back()->mAbsoluteFrame.mT;
        residuals(row) = chain.mGoalPosition.x - end.x;
        residuals(row + 1) = chain.mGoalPosition.y - end.y;
        residuals(row + 2) = chain.mGoalPosition.z - end.z;
        row += 3;
    }
}

// The value is the sum of squared distances from end bones to goals: one chain that is off by (3,
// 4, 0) gives 25. As a side effect the skeleton is left posed at x.
float IKSolver::ComputeObjective(const IKVector &x) {
    ++mStats.mObjectiveEvaluations;
    mpSkeleton->ApplyParameters(x);
    ComputeResiduals(mObjectiveResiduals);
    float f = 0.0f;
    for (size_t i = 0; i < mObjectiveResiduals.size(); ++i)
        f += mObjectiveResiduals(i) * mObjectiveResiduals(i);
    return f;
}

void IKSolver::BuildJacobian() {
    // mOffsets maps a bone's index to its first column, following the parameter layout of
    // ApplyParameters.
    mOffsets.assign(static_cast<size_t>(mpSkeleton->GetBoneCount()), 0);
    int32_t n = 0;
    for (int32_t b = 0; b < mpSkeleton->GetBoneCount(); ++b) {
        mOffsets[static_cast<size_t>(b)] = n;
        n += mpSkeleton->GetBone(b)->GetDegreesOfFreedom();
    }
    const size_t rows = 3 * mSolverChains.size();
    // An upper bound for the storage: three rows per chain with at most three columns per bone.
    size_t nonZeros = 0;
    for (const IKSolverChain &chain : mSolverChains)
        nonZeros += 3 * 3 * chain.mBones.size();
    if (mJacobian.size1() != rows || mJacobian.size2() != static_cast<size_t>(n))
        mJacobian.resize(rows, static_cast<size_t>(n), false);
    mJacobian.clear();
    if (mJacobian.nnz_capacity() < nonZeros)
        mJacobian.reserve(nonZeros, false);

    // Each chain's columns (every bone but its end bone, whose block is zero) are computed once
    // and appended row by row; a chain runs from its root down and parents precede children, so
    // the columns of a row come in ascending order, as the compressed rows want them.
    size_t row = 0;
    for (const IKSolverChain &chain : mSolverChains) {
        mChainColumns.clear();
        if (!chain.mBones.empty()) {
            const Vector3 p = chain.mBones.back()->mAbsoluteFrame.mT;
            for (const IKSolverBone *bone : chain.mBones) {
                if (bone == chain.mBones.back())
                    break;
                // Turning a bone about a unit axis a moves the end bone by a x d per radian, where
                // d runs from the bone to the end bone. With d = (1, 0, 0) and a = (0, 0, 1) that
                // is (0, 1, 0).
                const Vector3 d = p - bone->mAbsoluteFrame.mT;
                Vector3 axes[3];
                if (bone->mJointType == IKSolverBone::eHinge) {
                    // A hinge's own turn leaves its axis in place, so the parent's rotation alone
                    // brings it into the model's frame.
                    axes[0] = bone->mpParent != nullptr ? IKMath::Rotate(bone->mpParent->mAbsoluteFrame.mQ, bone->mAxis)
                                                        : bone->mAxis;
                } else {
                    // Each angle turns about an axis already moved by the turns before it: phi
                    // about z, psi about y turned by phi, theta about z turned by psi and then
                    // phi. The parent's rotation then takes all three into the model's frame.
                    const float phi = bone->mParams[0], psi = bone->mParams[1];
                    axes[0] = Vector3(0.0f, 0.0f, 1.0f);
                    axes[1] = Vector3(-std::sin(phi), std::cos(phi), 0.0f);
                    axes[2] = Vector3(std::cos(phi) * std::sin(psi), std::sin(phi) * std::sin(psi), std::cos(psi));
                    if (bone->mpParent != nullptr)
                        for (Vector3 &a : axes)
                            a = Normalized(IKMath::Rotate(bone->mpParent->mAbsoluteFrame.mQ, a));
                }
                const size_t column = static_cast<size_t>(mOffsets[static_cast<size_t>(bone->mIndex)]);
                for (int32_t k = 0; k < bone->GetDegreesOfFreedom(); ++k)
                    mChainColumns.emplace_back(column + static_cast<size_t>(k), Cross(axes[k], d));
            }
        }
        for (const auto &[column, c] : mChainColumns)
            mJacobian.push_back(row, column, c.x);
        for (const auto &[column, c] : mChainColumns)
            mJacobian.push_back(row + 1, column, c.y);
        for (const auto &[column, c] : mChainColumns)
            mJacobian.push_back(row + 2, column, c.z);
        row += 3;
    }
}

void IKSolver::ComputeGradient(const IKVector &x, IKVector &gradient) {
    ++mStats.mGradientEvaluations;
    // Residuals and Jacobian both read the absolute frames, so the pose must be brought to x
    // before either is computed.
    mpSkeleton->ApplyParameters(x);
    ComputeResiduals(mGradientResiduals);
    BuildJacobian();
    // grad F = -2 J^T e: one walk over the stored entries of the compressed rows, each adding
    // its entry times its row's residual to its column.
    gradient.resize(mJacobian.size2(), false);
    // The loop adds into the columns, so they must start at zero. A parameter that moves no
    // chain's end bone keeps a zero gradient and is not moved by the descent.
    gradient.clear();
    for (auto row = mJacobian.begin1(); row != mJacobian.end1(); ++row) {
        const float e = mGradientResiduals(row.index1());
        for (auto entry = row.begin(); entry != row.end(); ++entry)
            gradient(entry.index2()) += *entry * e;
    }
    // The residual is goal minus position, which puts the minus sign in the derivative. With
    // residual (0, 1, 0) and column (0, 1, 0) the gradient is -2, so the descent raises the angle
    // and brings the end bone towards its goal.
    gradient *= -2.0f;
}

void IKSolver::Solve(const IKSolverSettings &settings) {
    mStats = IKSolverStats();
    if (mpSkeleton == nullptr)
        return;
    // Every vector below lives in the solver and keeps its storage from solve to solve; the
    // steps are written in place (noalias) so that no evaluation allocates.
    IKVector &x = mParameterVector;
    // The search starts from the parameters the bones hold now, so without a rebuild in between a
    // solve continues from the previous result.
    GatherParametersInto(x);
    const size_t n = x.size();
    if (n != 0) {
        // Start from a pose within the joint limits.
        ProjectInPlace(x);
        float f = ComputeObjective(x);
        IKVector &g = mGradient;
        ComputeGradient(x, g);
        IKVector &xOld = mPreviousParameters;
        IKVector &p = mDirection;
        xOld.resize(n, false);
        p.resize(n, false);
        // Descend until the gradient is small enough or the iterations run out.
        for (int32_t iteration = 0; iteration < settings.mMaxIterations; ++iteration) {
            if (ublas::norm_2(g) <= settings.mAbsoluteGradientTolerance)
                break;
            noalias(p) = -g;
            noalias(xOld) = x;
            const float fOld = f;
            // The product is -mAlpha times the squared gradient length; unless it is negative, the
            // step promises no decrease.
            if (settings.mAlpha * ublas::inner_prod(g, p) >= 0.0f)
                break;
            float tau = 1.0f;
            noalias(x) = xOld + p;
            ProjectInPlace(x);
            f = ComputeObjective(x);
            int32_t trials = 1;
            ++mStats.mIterations;
            // The limits have cancelled the full step in every parameter. Shorter steps along the
            // same direction would be cancelled too, so the search ends here.
            if (LargestChange(x, xOld) <= 0.0f) {
                noalias(x) = xOld;
                mStats.mMostTrialSteps = std::max(mStats.mMostTrialSteps, trials);
                break;
            }
            // The expected decrease is measured along the move really made, x - xOld, because
            // clamping can make it differ from p.
            float gamma = settings.mAlpha * ublas::inner_prod(g, x - xOld);
            // The step shrinks until the objective has dropped by enough for its length. With
            // mBeta 0.5 and mMinStep 0.1, tau could go 1, 0.5, 0.25, 0.125, 0.0625 and then stop.
            // mBeta must lie below 1, or tau would never reach the minimum.
            while (f > fOld + tau * gamma && tau > settings.mMinStep) {
                tau = settings.mBeta * tau;
                // Each trial starts again from xOld and is clamped anew, so gamma and f have to be
                // recomputed for it.
                noalias(x) = xOld + tau * p;
                ProjectInPlace(x);
                gamma = settings.mAlpha * ublas::inner_prod(g, x - xOld);
                f = ComputeObjective(x);
                ++trials;
            }
            mStats.mMostTrialSteps = std::max(mStats.mMostTrialSteps, trials);
            // The recording stops at the array's capacity while the descent goes on.
            if (mStats.mStepCount < IKSolverStats::kMaxRecorded)
                mStats.mStepLengths[mStats.mStepCount++] = tau;
            const bool failed = tau < settings.mMinStep && fOld < f;
            const bool stagnant = LargestChange(x, xOld) <= settings.mStagnationTolerance;
            // A zero fOld would divide by zero, hence the test in front. A drop from 4.0 to 3.99
            // counts as a relative change of 0.0025.
            const bool settled = fOld != 0.0f && std::fabs(f - fOld) / std::fabs(fOld) <= settings.mRelativeTolerance;
            if (failed || stagnant || settled)
                break;
            // Computed only when another iteration may follow, and at the accepted x, so g, f and
            // x agree when the loop starts again.
            ComputeGradient(x, g);
        }
    }
    // The solved pose goes back to the skeleton.
    mpSkeleton->ApplyParameters(x);
}
