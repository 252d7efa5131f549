// The inverse-kinematics solver: the minimiser against an independent NumPy float32
// implementation (tools/generators/ik_solver.py), the gradient against central differences of
// an objective computed in double precision with glm, the compressed-row products against a
// dense loop, and the edge cases of the bone model and the minimiser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Procedural/IKSolver.h"
#include "ik_solver_cases.inc"

namespace {

constexpr float kPi = 3.1415927f;

Quaternion IKSolverAxisAngle(Vector3 axis, float angle) {
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const float s = std::sin(angle * 0.5f) / len;
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

// A model whose bones hang one under the other; each bone's rest frame is set and its
// parameters taken from it, as the IK skeleton builds its model.
struct Model {
    // Members are destroyed in reverse order of declaration, so the solver goes before the
    // skeleton whose address it was given. Keep this order.
    IKSolverSkeleton skeleton;
    IKSolver solver;
    // Pointers handed out by the skeleton, in creation order. Tests use that order to find a bone
    // by number and to work out where its parameters begin.
    std::vector<IKSolverBone *> bones;

    // A null parent makes a root bone. The joint type must be set before ComputeParametersFrom,
    // because the same rotation gives a hinge an axis and one angle but gives a ball three angles.
    // Limits stay at their defaults, so a test that narrows them does so after this call.
    IKSolverBone *Add(IKSolverBone *parent, const Vector3 &t, const Quaternion &rest,
                      int32_t type = IKSolverBone::eBall) {
        IKSolverBone *b = parent != nullptr ? skeleton.CreateChildBone(parent) : skeleton.CreateBone();
        b->mJointType = type;
        b->mRestFrame = IKFrame(t, rest);
        b->mRelativeFrame = IKFrame(t, rest);
        b->ComputeParametersFrom(b->mRestFrame);
        bones.push_back(b);
        return b;
    }
    void Start() {
        skeleton.ApplyParameters(solver.GatherParameters());
        solver.Init(&skeleton);
    }
    // The goal is written to the chain that AddChain returns, not to the local one, which ends
    // with this call. The returned pointer lets a caller change the stored chain later.
    IKSolverChain *Chain(IKSolverBone *root, IKSolverBone *end, const Vector3 &goal) {
        IKSolverChain c;
        c.Init(root, end);
        IKSolverChain *stored = solver.AddChain(c);
        stored->mGoalPosition = goal;
        return stored;
    }
    IKVector Params() { return solver.GatherParameters(); }
};

// ---- The reference: double-precision forward kinematics with glm -------------------------------------

struct RefBone {
    // Index of the parent in the same array, negative for a root. A parent must stand before its
    // children, since RefObjective fills positions in a single forward pass and reads the parent's
    // entry.
    int parent;
    glm::dvec3 t;
    bool hinge;
    // Read for hinges alone. It need not be a unit vector, and a zero vector means the hinge does
    // not turn.
    glm::dvec3 axis;
};

// Reads one number from x for a hinge and three for a ball, so the caller must advance its offset
// by the same amounts.
glm::dquat RefRotation(const RefBone &b, const double *x) {
    if (b.hinge) {
        // Normalising a zero vector would divide by zero and spread NaN through the reference, so
        // this case returns the identity whatever the angle is.
        if (glm::length(b.axis) == 0.0)
            return glm::dquat(1, 0, 0, 0);
        return glm::angleAxis(x[0], glm::normalize(b.axis));
    }
    // The order is a turn about z, then y, then z again, written as Rz(x[0]) * Ry(x[1]) *
    // Rz(x[2]). When x[1] is 0 the two z turns simply add, so (0.3, 0, 0.4) and (0.7, 0, 0) are
    // the same rotation.
    return glm::angleAxis(x[0], glm::dvec3(0, 0, 1)) * glm::angleAxis(x[1], glm::dvec3(0, 1, 0)) *
           glm::angleAxis(x[2], glm::dvec3(0, 0, 1));
}

// F = sum over chains (end bone index, goal) of the squared distance.
double RefObjective(const std::vector<RefBone> &bones, const std::vector<double> &x,
                    const std::vector<std::pair<int, glm::dvec3>> &chains) {
    std::vector<glm::dvec3> pos(bones.size());
    std::vector<glm::dquat> rot(bones.size());
    // Running offset of the current bone's first parameter. For ball, ball, hinge, ball, ball it
    // takes the values 0, 3, 6, 7 and 10, and ends at 13.
    size_t o = 0;
    for (size_t i = 0; i < bones.size(); ++i) {
        const glm::dquat r = RefRotation(bones[i], &x[o]);
        o += bones[i].hinge ? 1 : 3;
        if (bones[i].parent < 0) {
            pos[i] = bones[i].t;
            rot[i] = r;
        } else {
            const int p = bones[i].parent;
            // A bone's position depends on its parent's rotation and not on its own. Turning an
            // end bone therefore leaves its chain's distance unchanged, which is why end bones get
            // no gradient in the tests below.
            pos[i] = pos[p] + rot[p] * bones[i].t;
            rot[i] = rot[p] * r;
        }
    }
    double f = 0.0;
    for (const auto &[end, goal] : chains) {
        const glm::dvec3 e = goal - pos[static_cast<size_t>(end)];
        f += glm::dot(e, e);
    }
    return f;
}

// ---- Against the NumPy minimiser ---------------------------------------------------------------------

TEST(IKSolver, MatchesTheIndependentMinimiserOnFiveBallChains) {
    for (const ik_solver_cases::Case &c : ik_solver_cases::kCases) {
        SCOPED_TRACE(c.name);
        Model m;
        IKSolverBone *parent = nullptr;
        for (int b = 0; b < 3; ++b) {
            const Quaternion rest(c.rest[b][0], c.rest[b][1], c.rest[b][2], c.rest[b][3]);
            // Each new bone becomes the parent of the next one, which gives a single line of three
            // ball joints and nine parameters. In the loop below, parameter 7 is bone 7 / 3 = 2,
            // angle 7 % 3 = 1.
            parent = m.Add(parent, Vector3(c.trans[b][0], c.trans[b][1], c.trans[b][2]), rest);
        }
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m.bones[static_cast<size_t>(i / 3)]->mParams[i % 3], c.initial[i], 1e-5f) << "parameter " << i;
        m.Start();
        m.Chain(m.bones[0], m.bones[2], Vector3(c.goal[0], c.goal[1], c.goal[2]));
        m.solver.Solve(IKSolverSettings());

        const IKSolverStats &stats = m.solver.GetStats();
        // The count is asserted, not merely expected, because the loop after it reads that many
        // step lengths from the stats.
        ASSERT_EQ(stats.mStepCount, c.stepCount);
        // Step lengths and evaluation counts are compared exactly while parameters get a
        // tolerance: a line search that accepted a different trial shows up here even if it ended
        // at nearly the same pose.
        for (int i = 0; i < c.stepCount; ++i)
            EXPECT_EQ(stats.mStepLengths[i], c.steps[i]) << "iteration " << i;
        EXPECT_EQ(stats.mIterations, c.iterations);
        EXPECT_EQ(stats.mObjectiveEvaluations, c.objectiveEvaluations);
        EXPECT_EQ(stats.mGradientEvaluations, c.gradientEvaluations);
        // The objective's bound below has a fixed part and a relative part. With an expected value
        // of 0 the fixed 1e-5 still leaves room for rounding, and with 10 the relative part allows
        // about 0.01.
        const IKVector x = m.Params();
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(x(static_cast<size_t>(i)), c.params[i], 1e-4f) << "parameter " << i;
        // The bones hold the pose of the final parameters.
        EXPECT_NEAR(m.solver.ComputeObjective(x), c.objective, 1e-5f + 1e-3f * c.objective);
    }
}

// ---- The gradient --------------------------------------------------------------------------------------

TEST(IKSolver, GradientEqualsCentralDifferencesOnRandomPoses) {
    // Root ball, a ball, a hinge, an end bone; a second chain ends on a branch of bone 1, so the
    // two chains share the root and bone 1.
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0.2f, 0), 0.3f));
    IKSolverBone *b1 = m.Add(root, Vector3(0, 1.0f, 0.1f), IKSolverAxisAngle(Vector3(0, 1, 1), 0.6f));
    // The hinge has one parameter, so the bones after it start at offsets 7 and 10 and not at
    // multiples of three.
    IKSolverBone *b2 = m.Add(b1, Vector3(0.2f, 0.8f, 0), IKSolverAxisAngle(Vector3(1, 0, 0.3f), 0.5f), IKSolverBone::eHinge);
    IKSolverBone *b3 = m.Add(b2, Vector3(0, 0.7f, 0.2f), IKSolverAxisAngle(Vector3(0, 0, 1), 0.4f));
    IKSolverBone *b4 = m.Add(b1, Vector3(-0.5f, 0.3f, 0), IKSolverAxisAngle(Vector3(1, 1, 0), 0.2f));
    m.Start();
    const Vector3 goalA(0.5f, 1.8f, 0.7f), goalB(-0.9f, 0.9f, 0.4f);
    // Both chains start at the root: every bone that moves an end bone is in its chain, so the
    // gradient of the chains' residuals is the gradient of F.
    m.Chain(root, b3, goalA);
    m.Chain(root, b4, goalB);

    // The reference is built from the solver's own bones, so both sides share translations, joint
    // types and the hinge axis. It relies on mIndex matching the position in m.bones, which holds
    // because Add creates and records bones in the same order.
    std::vector<RefBone> ref;
    for (IKSolverBone *b : m.bones)
        ref.push_back(RefBone{b->mpParent != nullptr ? b->mpParent->mIndex : -1,
                              glm::dvec3(b->mRelativeFrame.mT.x, b->mRelativeFrame.mT.y, b->mRelativeFrame.mT.z),
                              b->mJointType == IKSolverBone::eHinge,
                              glm::dvec3(b->mAxis.x, b->mAxis.y, b->mAxis.z)});
    const std::vector<std::pair<int, glm::dvec3>> chains = {{b3->mIndex, glm::dvec3(goalA.x, goalA.y, goalA.z)},
                                                            {b4->mIndex, glm::dvec3(goalB.x, goalB.y, goalB.z)}};

    // A fixed seed repeats the same poses on each run with the same standard library, so a failing
    // pose number can be reproduced.
    std::mt19937 rng(4811);
    // The range lies inside the default limits of plus and minus 3.1415927, so limits play no part
    // in the comparison.
    std::uniform_real_distribution<float> angle(-2.5f, 2.5f);
    const size_t n = static_cast<size_t>(m.skeleton.CountDegreesOfFreedom());
    // Four balls with three parameters each and one hinge with one make 4 * 3 + 1 = 13.
    ASSERT_EQ(n, 13u);
    IKVector g;
    for (int pose = 0; pose < 100; ++pose) {
        IKVector x(n);
        for (size_t i = 0; i < n; ++i)
            x(i) = angle(rng);
        m.solver.ComputeGradient(x, g);
        std::vector<double> xd(x.begin(), x.end());
        double diff = 0.0, norm = 0.0, largest = 0.0;
        std::vector<double> fd(n);
        for (size_t i = 0; i < n; ++i) {
            // Such a small step works because the reference objective is in double precision:
            // rounding near 1e-16 divided by 2e-5 stays around 1e-11. In float, rounding near 1e-7
            // would leave errors of about 0.005 in the difference.
            const double h = 1e-5;
            std::vector<double> up = xd, down = xd;
            up[i] += h;
            down[i] -= h;
            fd[i] = (RefObjective(ref, up, chains) - RefObjective(ref, down, chains)) / (2 * h);
            diff += (g(i) - fd[i]) * (g(i) - fd[i]);
            norm += fd[i] * fd[i];
            largest = std::max(largest, std::fabs(fd[i]));
        }
        // The next check is relative to the gradient's length. With a gradient of almost zero its
        // bound would vanish and rounding alone would decide the result.
        ASSERT_GT(norm, 1e-6) << "pose " << pose;
        EXPECT_LE(std::sqrt(diff), 1e-3 * std::sqrt(norm)) << "pose " << pose;
        // Each component is measured against the largest one and not against itself, since a
        // component that happens to be near zero cannot meet a relative bound of its own size.
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(g(i), fd[i], 1e-3 * largest) << "pose " << pose << " parameter " << i;
        // The objective agrees with the double-precision one as well.
        EXPECT_NEAR(m.solver.ComputeObjective(x), RefObjective(ref, xd, chains), 1e-4 * (1.0 + largest));
    }
}

TEST(IKSolver, CompressedRowProductsMatchADenseLoop) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(0, 1, 0), 0.3f));
    IKSolverBone *a = m.Add(root, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(1, 0, 0), 0.4f));
    IKSolverBone *loose = m.Add(root, Vector3(1, 0, 0), IKSolverAxisAngle(Vector3(0, 0, 1), 0.2f)); // in no chain
    IKSolverBone *hinge = m.Add(a, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(0, 0, 1), 0.7f), IKSolverBone::eHinge);
    IKSolverBone *end = m.Add(hinge, Vector3(0, 0.5f, 0), Quaternion(0, 0, 0, 1));
    IKSolverBone *end2 = m.Add(a, Vector3(0.4f, 0, 0.3f), Quaternion(0, 0, 0, 1));
    m.Start();
    m.Chain(root, end, Vector3(1.0f, 1.5f, 0.2f));
    // This chain starts at bone a, below the root. Its rows therefore hold three columns, although
    // turning the root would move end2 as well.
    m.Chain(a, end2, Vector3(-0.3f, 1.2f, 0.5f));
    const IKVector x = m.Params();
    IKVector g;
    m.solver.ComputeGradient(x, g);
    const IKJacobian &j = m.solver.GetJacobian();
    const IKVector &e = m.solver.GetGradientResiduals();
    // Each chain has three rows, the x, y and z of its residual, so two chains give six. The first
    // chain owns rows 0 to 2 and the second rows 3 to 5.
    ASSERT_EQ(j.size1(), 6u);
    ASSERT_EQ(j.size2(), x.size());
    // Chain 1 fills root (3), a (3), hinge (1) columns in its three rows; chain 2 fills a (3).
    EXPECT_EQ(j.nnz(), 3u * 7u + 3u * 3u);
    // With F the sum of squared residuals e = goal - position and the matrix holding the
    // derivatives of the position, the chain rule gives dF/dx = -2 * J^T * e. The dense loop works
    // that out column by column.
    for (size_t col = 0; col < j.size2(); ++col) {
        double sum = 0.0;
        for (size_t row = 0; row < j.size1(); ++row)
            sum += static_cast<double>(j(row, col)) * e(row);
        EXPECT_NEAR(g(col), -2.0 * sum, 1e-5) << "column " << col;
    }
    // The loose bone's and the end bones' columns are empty.
    const int32_t offsetLoose = 6, offsetEnd = 10, offsetEnd2 = 13;
    // The written offsets follow from the creation order: root 0 to 2, a 3 to 5, loose 6 to 8,
    // hinge 9, end 10 to 12, end2 13 to 15. Adding or reordering bones above means working them
    // out again.
    ASSERT_EQ(loose->mIndex, 2);
    for (size_t row = 0; row < 6; ++row)
        for (int k = 0; k < 3; ++k) {
            // Entries that the compressed matrix does not store read as zero, so an exact
            // comparison is right here.
            EXPECT_EQ(j(row, static_cast<size_t>(offsetLoose + k)), 0.0f);
            EXPECT_EQ(j(row, static_cast<size_t>(offsetEnd + k)), 0.0f);
            EXPECT_EQ(j(row, static_cast<size_t>(offsetEnd2 + k)), 0.0f);
        }
    // Chain 2 does not reach the root: its rows have no root columns.
    for (size_t row = 3; row < 6; ++row)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(j(row, k), 0.0f);
}

// ---- The bone model ---------------------------------------------------------------------------------------

TEST(IKSolver, NewBonesAndNames) {
    IKSolverSkeleton s;
    IKSolverBone *a = s.CreateBone();
    EXPECT_EQ(a->mJointType, IKSolverBone::eBall);
    EXPECT_EQ(a->mName, Symbol("bone"));
    EXPECT_EQ(a->mLowerLimits[0], -3.1415927f);
    EXPECT_EQ(a->mUpperLimits[2], 3.1415927f);
    EXPECT_EQ(a->mAxis.z, 1.0f);
    EXPECT_EQ(s.FindBone(Symbol("bone")), a);
    // The child is created while the first bone still has the default name, so two bones share it
    // and the lookup has to pick one.
    IKSolverBone *b = s.CreateChildBone(a);
    EXPECT_EQ(b->mIndex, 1);
    EXPECT_EQ(b->mpParent, a);
    ASSERT_EQ(a->mChildren.size(), 1u);
    EXPECT_EQ(s.FindBone(Symbol("bone")), b); // the newest bone holds the default name
    EXPECT_TRUE(s.SetBoneName(a, Symbol("hip")));
    EXPECT_TRUE(s.SetBoneName(b, Symbol("knee")));
    EXPECT_EQ(s.FindBone(Symbol("hip")), a);
    EXPECT_EQ(s.FindBone(Symbol("knee")), b);
    EXPECT_EQ(s.FindBone(Symbol("bone")), nullptr);
    // This bone was not created by the skeleton, so the rename must report failure.
    IKSolverBone orphan;
    EXPECT_FALSE(s.SetBoneName(&orphan, Symbol("x")));
    s.Clear();
    EXPECT_EQ(s.GetBoneCount(), 0);
    EXPECT_EQ(s.FindBone(Symbol("hip")), nullptr);
}

TEST(IKSolver, ParametersFromRotations) {
    // A rotation that keeps z is phi alone.
    IKSolverBone ball;
    // With no tilt away from z, the first and last angles turn about the same axis and only their
    // sum is determined. The code puts all of it in the first and leaves the other two exactly 0.
    ball.ComputeParametersFrom(IKFrame(Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(0, 0, 1), 0.7f)));
    EXPECT_NEAR(ball.mParams[0], 0.7f, 1e-6f);
    EXPECT_EQ(ball.mParams[1], 0.0f);
    EXPECT_EQ(ball.mParams[2], 0.0f);
    // Rz(phi) Ry(psi) Rz(theta) comes back as (phi, psi, theta), and its rotation is the same.
    const glm::quat g = glm::angleAxis(0.4f, glm::vec3(0, 0, 1)) * glm::angleAxis(0.9f, glm::vec3(0, 1, 0)) *
                        glm::angleAxis(-0.3f, glm::vec3(0, 0, 1));
    // glm's constructor takes w first, while this Quaternion takes it last, so the components are
    // passed by name.
    ball.ComputeParametersFrom(IKFrame(Vector3(0, 0, 0), Quaternion(g.x, g.y, g.z, g.w)));
    EXPECT_NEAR(ball.mParams[0], 0.4f, 1e-5f);
    EXPECT_NEAR(ball.mParams[1], 0.9f, 1e-5f);
    EXPECT_NEAR(ball.mParams[2], -0.3f, 1e-5f);
    const Quaternion back = ball.ComputeRotation();
    // A quaternion and its negative are the same rotation, so the dot product is compared by
    // absolute value. For unit quaternions 1 means equal rotations.
    EXPECT_NEAR(std::fabs(back.x * g.x + back.y * g.y + back.z * g.z + back.w * g.w), 1.0f, 1e-6f);
    // A hinge takes the axis and angle of its rest rotation.
    IKSolverBone hinge;
    hinge.mJointType = IKSolverBone::eHinge;
    hinge.ComputeParametersFrom(IKFrame(Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(0, 2, 0), 1.2f)));
    EXPECT_NEAR(hinge.mAxis.y, 1.0f, 1e-6f);
    EXPECT_NEAR(hinge.mParams[0], 1.2f, 1e-6f);
    // The identity gives a zero axis and angle 0.
    hinge.ComputeParametersFrom(IKFrame());
    // The same hinge still held the axis (0, 1, 0) and the angle 1.2 from the case above, so these
    // checks also show that both are overwritten and not left over.
    EXPECT_EQ(hinge.mAxis.x, 0.0f);
    EXPECT_EQ(hinge.mAxis.y, 0.0f);
    EXPECT_EQ(hinge.mAxis.z, 0.0f);
    EXPECT_EQ(hinge.mParams[0], 0.0f);
}

TEST(IKSolver, MatrixToQuaternionBranches) {
    // Rotations by 170 degrees about each axis take the three non-trace branches.
    for (const glm::vec3 &axis : {glm::vec3(1, 0.1f, 0), glm::vec3(0.1f, 1, 0), glm::vec3(0, 0.1f, 1),
                                 glm::vec3(0.3f, 0.2f, 0.1f)}) {
        // The trace of a rotation matrix is 1 + 2 * cos(a), here 1 - 2 * 0.985 = -0.97. Being
        // negative, it rules out the trace branch, and the largest diagonal entry, which belongs
        // to the largest axis component, picks among the others.
        const float a = 2.967f;
        const glm::quat g = glm::angleAxis(a, glm::normalize(axis));
        // The matrix function gets the axis unnormalised while glm gets it normalised, so the two
        // can agree only if IKMath::AxisAngle normalises by itself.
        const Quaternion q = IKMath::FromMatrix(IKMath::AxisAngle(Vector3(axis.x, axis.y, axis.z), a));
        EXPECT_NEAR(std::fabs(q.x * g.x + q.y * g.y + q.z * g.z + q.w * g.w), 1.0f, 1e-6f);
    }
}

// ---- The minimiser's edges ----------------------------------------------------------------------------------

TEST(IKSolver, AReachedGoalTakesNoStep) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0, 0), 0.3f));
    IKSolverBone *end = m.Add(root, Vector3(0, 1, 0), Quaternion(0, 0, 0, 1));
    m.Start();
    // The goal is copied from the end bone's own frame, so the residual is a value minus itself.
    // That is why the checks below can ask for exactly 0 without a tolerance.
    m.Chain(root, end, end->mAbsoluteFrame.mT);
    const IKVector before = m.Params();
    IKVector g;
    EXPECT_EQ(m.solver.ComputeObjective(before), 0.0f);
    m.solver.ComputeGradient(before, g);
    EXPECT_EQ(boost::numeric::ublas::norm_inf(g), 0.0f);
    m.solver.Solve(IKSolverSettings());
    EXPECT_EQ(m.solver.GetStats().mIterations, 0);
    const IKVector after = m.Params();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after(i), before(i));
}

TEST(IKSolver, AChainOfItsEndBoneAloneMovesNothing) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0, 0), 0.3f));
    IKSolverBone *end = m.Add(root, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(0, 1, 0), 0.2f));
    m.Start();
    // Root and end are the same bone, and its own rotation does not move its origin. The distance
    // to the goal is large, yet no parameter can reduce it, so the matrix has no entries at all.
    m.Chain(end, end, Vector3(3, 3, 3));
    const IKVector before = m.Params();
    m.solver.Solve(IKSolverSettings());
    EXPECT_EQ(m.solver.GetJacobian().nnz(), 0u);
    const IKVector after = m.Params();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after(i), before(i));
}

TEST(IKSolver, AZeroAxisHingeNeverMovesEvenWhenItsLimitsExcludeZero) {
    for (const bool excludeZero : {false, true}) {
        Model m;
        IKSolverBone *hinge = m.Add(nullptr, Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), IKSolverBone::eHinge);
        if (excludeZero) {
            // The stored angle is 0, so these limits would push an ordinary hinge to 0.5. Without
            // an axis the angle has no meaning, and the checks below require it to remain 0 and
            // the rotation to remain the exact identity.
            hinge->mLowerLimits[0] = 0.5f;
            hinge->mUpperLimits[0] = 1.0f;
        }
        IKSolverBone *end = m.Add(hinge, Vector3(0, 1, 0), Quaternion(0, 0, 0, 1));
        m.Start();
        m.Chain(hinge, end, Vector3(1, 0, 0));
        m.solver.Solve(IKSolverSettings());
        EXPECT_EQ(hinge->mParams[0], 0.0f);
        const Quaternion q = hinge->mRelativeFrame.mQ;
        EXPECT_EQ(q.x, 0.0f);
        EXPECT_EQ(q.y, 0.0f);
        EXPECT_EQ(q.z, 0.0f);
        EXPECT_EQ(q.w, 1.0f);
        EXPECT_NEAR(end->mAbsoluteFrame.mT.y, 1.0f, 1e-6f);
    }
}

TEST(IKSolver, AParameterOutsideItsLimitsIsClampedFirst) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), Quaternion(0, 0, 0, 1));
    IKSolverBone *a = m.Add(root, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(0, 1, 0), 0.8f), IKSolverBone::eHinge);
    IKSolverBone *end = m.Add(a, Vector3(1, 0, 0), Quaternion(0, 0, 0, 1));
    // Limits are narrowed after Add has taken the angle 0.8 from the rest rotation, which leaves
    // the start value outside them.
    a->mLowerLimits[0] = -0.2f;
    a->mUpperLimits[0] = 0.25f;
    m.Start();
    // The goal is where the end bone sits at the clamped angle: after the first projection the
    // solve has nothing left to do.
    IKVector clamped = m.Params();
    // Index 3 is the hinge's angle, because the root's three angles come first.
    ASSERT_NEAR(clamped(3), 0.8f, 1e-6f);
    clamped(3) = 0.25f;
    m.skeleton.ApplyParameters(clamped);
    const Vector3 goal = end->mAbsoluteFrame.mT;
    IKVector original = clamped;
    original(3) = 0.8f;
    // The pose at 0.25 was needed just to read the goal. Putting 0.8 back makes the solve start
    // outside the limits; without it the clamp would have nothing to do and the test would prove
    // nothing.
    m.skeleton.ApplyParameters(original);
    m.Chain(root, end, goal);
    m.solver.Solve(IKSolverSettings());
    EXPECT_EQ(a->mParams[0], 0.25f);
    EXPECT_EQ(m.solver.GetStats().mIterations, 0);
}

TEST(IKSolver, AllParametersAtTheirLimitsStopUnchanged) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0, 1), 0.4f));
    IKSolverBone *end = m.Add(root, Vector3(0, 1, 0), Quaternion(0, 0, 0, 1));
    // Equal lower and upper limits leave each root angle a range of zero width, so a step is
    // projected straight back. The end bone keeps its default limits, but it does not move either,
    // since its own rotation has no effect on its position.
    for (int k = 0; k < 3; ++k)
        root->mLowerLimits[k] = root->mUpperLimits[k] = root->mParams[k];
    m.Start();
    m.Chain(root, end, Vector3(1, 0, 0));
    const IKVector before = m.Params();
    m.solver.Solve(IKSolverSettings());
    const IKSolverStats &stats = m.solver.GetStats();
    EXPECT_EQ(stats.mObjectiveEvaluations, 2); // the start and the one trial that changed nothing
    // The gradient is computed at the start point, and as no trial reaches a new point there is no
    // second place to compute it.
    EXPECT_EQ(stats.mGradientEvaluations, 1);
    const IKVector after = m.Params();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after(i), before(i));
}

TEST(IKSolver, ChainsSharingBonesAddTheirGradients) {
    // Builds the same four bones each time and varies the chains alone, so parameter i means the
    // same joint angle in all three models.
    auto build = [](Model &m, bool first, bool second) {
        IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0, 0), 0.2f));
        IKSolverBone *mid = m.Add(root, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(0, 0, 1), 0.3f));
        IKSolverBone *a = m.Add(mid, Vector3(0, 1, 0), Quaternion(0, 0, 0, 1));
        IKSolverBone *b = m.Add(mid, Vector3(1, 0, 0), Quaternion(0, 0, 0, 1));
        m.Start();
        if (first)
            m.Chain(root, a, Vector3(0.5f, 1.5f, 0.5f));
        if (second)
            m.Chain(root, b, Vector3(1.0f, 0.5f, -0.5f));
    };
    Model both, onlyA, onlyB;
    build(both, true, true);
    build(onlyA, true, false);
    build(onlyB, false, true);
    IKVector g, ga, gb;
    both.solver.ComputeGradient(both.Params(), g);
    onlyA.solver.ComputeGradient(onlyA.Params(), ga);
    onlyB.solver.ComputeGradient(onlyB.Params(), gb);
    double largest = 0.0;
    for (size_t i = 0; i < g.size(); ++i) {
        // The objective is a sum over chains and differentiation is linear, so the gradient with
        // both chains must equal the sum of the gradients with one each.
        EXPECT_NEAR(g(i), ga(i) + gb(i), 1e-5f) << "parameter " << i;
        largest = std::max(largest, double(std::fabs(ga(i))) + std::fabs(gb(i)));
    }
    // Both chains pull on the shared root and middle bones.
    EXPECT_NE(ga(0), 0.0f);
    EXPECT_NE(gb(0), 0.0f);
    // Guards against a hollow pass: if the gradients were all zero, the sums above would agree
    // without testing anything.
    EXPECT_GT(largest, 0.1);
}

TEST(IKSolver, AnUnreachableGoalStaysWithinTheBoundedWork) {
    Model m;
    IKSolverBone *root = m.Add(nullptr, Vector3(0, 0, 0), IKSolverAxisAngle(Vector3(1, 0, 0), 0.2f));
    IKSolverBone *b = m.Add(root, Vector3(0, 1, 0), IKSolverAxisAngle(Vector3(0, 0, 1), 0.3f));
    IKSolverBone *end = m.Add(b, Vector3(0, 1, 0), Quaternion(0, 0, 0, 1));
    m.Start();
    // The goal is about 55.9 units from the root, sqrt(1600 + 900 + 625), while the two unit-long
    // links reach 2 at most. The solve cannot converge on it and has to stop by its own bounds.
    m.Chain(root, end, Vector3(40, -30, 25));
    const float before = m.solver.ComputeObjective(m.Params());
    m.solver.Solve(IKSolverSettings());
    const IKSolverStats &stats = m.solver.GetStats();
    EXPECT_LE(stats.mIterations, 10);
    EXPECT_GE(stats.mIterations, 1);
    EXPECT_LE(stats.mMostTrialSteps, 18);
    EXPECT_LE(stats.mGradientEvaluations, 1 + 10);
    // One evaluation at the start and at most 18 trials in each of 10 iterations give an upper
    // bound of 181.
    EXPECT_LE(stats.mObjectiveEvaluations, 1 + 10 * 18);
    // Every parameter stays within its limits, and the chain points at the goal as far as it can.
    for (IKSolverBone *bone : m.bones)
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(bone->mParams[k], kPi);
            EXPECT_GE(bone->mParams[k], -kPi);
        }
    // The chain turned toward the goal.
    EXPECT_LT(m.solver.ComputeObjective(m.Params()), before);
    const Vector3 p = end->mAbsoluteFrame.mT;
    // The root is at the origin, so a positive dot product with the goal means the end bone lies
    // on the goal's side of it.
    EXPECT_GT(p.x * 40 - p.y * 30 + p.z * 25, 0.0f);
}

TEST(IKSolver, AnEmptyModelSolvesNothing) {
    IKSolverSkeleton s;
    IKSolver solver;
    // A skeleton without bones and a solver without chains are valid input: Solve must return
    // before it evaluates anything.
    solver.Init(&s);
    solver.Solve(IKSolverSettings());
    EXPECT_EQ(solver.GetStats().mObjectiveEvaluations, 0);
    EXPECT_EQ(solver.GetStats().mGradientEvaluations, 0);
}

} // namespace
