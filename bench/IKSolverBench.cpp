// Inverse-kinematics solver speed, beside its anchor in the same run: one solve of three chains
// of five ball bones hanging from one root bone (IKSolver: uBLAS float vectors, compressed-row
// Jacobian); anchor: the same minimiser written over plain std::vector<float> with a dense
// Jacobian (goal: at most 1.5 times); "iterations" and "evaluations" (objectives and gradients)
// count one solve's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Animation/Procedural/IKSolver.h"
#include "bench/BenchAnchor.h"

namespace {

// ---- One solve ---------------------------------------------------------------------------------------

constexpr int kChains = 3, kChainBones = 5;

// The angle `a` gives every bone of a chain its own axis direction, running from 0.3 for chain 0,
// bone 0 to 0.3 + 0.4 + 1.0 = 1.7 for chain 2, bone 4. The axis passed on has length sqrt(1.09),
// not 1.
Quaternion Rest(int chain, int bone) {
    const float a = 0.3f + 0.1f * float(bone) + 0.5f * float(chain);
    return Quaternion(Vector3(std::sin(a), std::cos(a), 0.3f), 0.25f + 0.05f * float(bone));
}
// The first bone of each chain sets it apart sideways, at x = -0.2, 0 and 0.2; the later bones
// each continue 0.35 along y with a z lean of 0, 0.05 or 0.1 by chain.
Vector3 Offset(int chain, int bone) {
    return bone == 0 ? Vector3(0.2f * float(chain - 1), 0.1f, 0.0f) : Vector3(0.0f, 0.35f, 0.05f * float(chain));
}
// Goals a little off each chain's rest end, within reach.
Vector3 GoalShift(int chain) { return Vector3(0.15f - 0.1f * float(chain), -0.1f, 0.12f); }

// Both benchmarks build one of these, so the dense solver gets its offsets, goals and starting
// parameters from the same skeleton as IKSolver.
struct SolveWorld {
    IKSolverSkeleton model;
    IKSolver solver;
    std::vector<float> rest; // every bone's parameters after the build

    SolveWorld() {
        IKSolverBone *root = model.CreateBone();
        std::vector<IKSolverBone *> ends, starts;
        for (int c = 0; c < kChains; ++c) {
            IKSolverBone *parent = root;
            for (int b = 0; b < kChainBones; ++b) {
                IKSolverBone *bone = model.CreateChildBone(parent);
                bone->mRestFrame = IKFrame(Offset(c, b), Rest(c, b));
                bone->mRelativeFrame = bone->mRestFrame;
                bone->ComputeParametersFrom(bone->mRestFrame);
                if (b == 0)
                    starts.push_back(bone);
                parent = bone;
            }
            ends.push_back(parent);
        }
        solver.Init(&model);
        // The goals below are offsets from mAbsoluteFrame, so the gathered parameters are applied
        // to the model before any goal is set.
        model.ApplyParameters(solver.GatherParameters());
        for (int c = 0; c < kChains; ++c) {
            IKSolverChain chain;
            chain.Init(starts[size_t(c)], ends[size_t(c)]);
            // The goal is the end's rest position plus the shift: (0.15, -0.1, 0.12) for chain 0,
            // about 0.22 away, and (-0.05, -0.1, 0.12) for chain 2.
            solver.AddChain(chain)->mGoalPosition = ends[size_t(c)]->mAbsoluteFrame.mT + GoalShift(c);
        }
        const IKVector x = solver.GatherParameters();
        rest.assign(x.begin(), x.end());
    }
    // Writes back three parameters per bone in index order, the layout of `rest`. Without it a
    // solve would start from what the previous one left behind, and the iterations would not
    // measure equal work.
    void Restore() {
        size_t o = 0;
        for (int32_t b = 0; b < model.GetBoneCount(); ++b)
            for (int k = 0; k < 3; ++k)
                model.GetBone(b)->mParams[k] = rest[o++];
    }
};

void BM_IKSolve(benchmark::State &state) {
    SolveWorld world;
    const IKSolverSettings settings;
    for (auto _ : state) {
        // Restoring is timed on purpose of parity: the dense variant copies its starting vector
        // inside the loop too.
        world.Restore();
        world.solver.Solve(settings);
        benchmark::DoNotOptimize(world.model.GetBone(1)->mParams);
    }
    const IKSolverStats &stats = world.solver.GetStats();
    state.counters["iterations"] = stats.mIterations;
    state.counters["evaluations"] = stats.mObjectiveEvaluations + stats.mGradientEvaluations;
    SetAnchor(state, "BM_IKSolveDense");
}
BENCHMARK(BM_IKSolve)->Unit(benchmark::kMicrosecond);

// The anchor: the same bones, chains and minimiser over plain arrays. The per-bone rotations use
// the same arithmetic (IKMath); the vectors are std::vector<float> and the Jacobian dense.
struct DenseBone {
    // Index into DenseSolver::bones, or -1 for a root. It must be smaller than the bone's own
    // index, because Apply makes a single forward pass.
    int parent;
    // Angles in radians of the turns about Z, Y and Z again, multiplied in that order.
    float params[3];
    Vector3 trans;
    Vector3 absT;
    Quaternion absQ;
};

// Projected gradient descent over a flat vector x in which bone b owns entries 3b to 3b + 2.
// Objective and Gradient both pose the bones through Apply first, so the absolute frames match the
// last x evaluated.
struct DenseSolver {
    std::vector<DenseBone> bones;
    std::vector<std::vector<int>> chains; // bone indices, root first
    std::vector<Vector3> goals;
    // The Jacobian is stored row by row, with three rows (x, y, z) per chain and one column per
    // parameter: 9 by 48 for three chains and 16 bones. Being members, the buffers keep their
    // capacity between calls.
    std::vector<float> jacobian, residuals, gradient;
    int objectives = 0, gradients = 0, iterations = 0;

    void Apply(const std::vector<float> &x) {
        for (size_t b = 0; b < bones.size(); ++b) {
            DenseBone &bone = bones[b];
            for (int k = 0; k < 3; ++k)
                bone.params[k] = x[3 * b + size_t(k)];
            const Quaternion q = IKMath::FromMatrix(IKMath::Multiply(
                IKMath::Multiply(IKMath::RotationZ(bone.params[0]), IKMath::RotationY(bone.params[1])),
                IKMath::RotationZ(bone.params[2])));
            if (bone.parent < 0) {
                bone.absT = bone.trans;
                bone.absQ = q;
            } else {
                const DenseBone &p = bones[size_t(bone.parent)];
                // A bone's own rotation does not enter its own position, only those of its
                // descendants. Gradient relies on this when it leaves out the last bone of a
                // chain.
                bone.absT = p.absT + IKMath::Rotate(p.absQ, bone.trans);
                bone.absQ = IKMath::Multiply(p.absQ, q);
            }
        }
    }
    // Sum of squared distances from chain ends to goals. With the ends at rest that is 0.0469 +
    // 0.0269 + 0.0269, about 0.10.
    float Objective(const std::vector<float> &x) {
        ++objectives;
        Apply(x);
        float f = 0.0f;
        for (size_t c = 0; c < chains.size(); ++c) {
            const Vector3 e = goals[c] - bones[size_t(chains[c].back())].absT;
            f += e.x * e.x + e.y * e.y + e.z * e.z;
        }
        return f;
    }
    void Gradient(const std::vector<float> &x, std::vector<float> &g) {
        ++gradients;
        Apply(x);
        const size_t n = x.size(), rows = 3 * chains.size();
        // Zeroing matters because only the columns of a chain's own bones are written below; all
        // other entries in its rows must read as 0.
        jacobian.assign(rows * n, 0.0f);
        residuals.resize(rows);
        for (size_t c = 0; c < chains.size(); ++c) {
            const Vector3 p = bones[size_t(chains[c].back())].absT;
            const Vector3 e = goals[c] - p;
            residuals[3 * c] = e.x;
            residuals[3 * c + 1] = e.y;
            residuals[3 * c + 2] = e.z;
            for (size_t i = 0; i + 1 < chains[c].size(); ++i) {
                const DenseBone &bone = bones[size_t(chains[c][i])];
                // Lever arm from the joint to the chain's end, whose cross product with a turning
                // axis gives the end's velocity per radian.
                const Vector3 d = p - bone.absT;
                const float phi = bone.params[0], psi = bone.params[1];
                // Axes of the three turns in the parent's frame: Z, then Y carried along by the
                // first turn, then Z carried along by the first two. At psi = 0 the first and
                // third coincide, so their columns are equal.
                Vector3 axes[3] = {Vector3(0, 0, 1), Vector3(-std::sin(phi), std::cos(phi), 0),
                                   Vector3(std::cos(phi) * std::sin(psi), std::sin(phi) * std::sin(psi), std::cos(psi))};
                if (bone.parent >= 0)
                    for (Vector3 &a : axes) {
                        a = IKMath::Rotate(bones[size_t(bone.parent)].absQ, a);
                        const float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
                        a = len > 0.0f ? a / len : Vector3(0, 0, 0);
                    }
                const size_t column = 3 * size_t(chains[c][i]);
                for (size_t k = 0; k < 3; ++k) {
                    // Cross product axis × d. For axis (0, 0, 1) and d = (1, 0, 0) it gives (0, 1,
                    // 0): the end moves along y.
                    const Vector3 col(axes[k].y * d.z - axes[k].z * d.y, axes[k].z * d.x - axes[k].x * d.z,
                                      axes[k].x * d.y - axes[k].y * d.x);
                    // With n = 48, chain 1 and bone 7, the x row starts at 3 * 48 = 144 and the
                    // column is 21, so the first entry is 165.
                    jacobian[(3 * c) * n + column + k] = col.x;
                    jacobian[(3 * c + 1) * n + column + k] = col.y;
                    jacobian[(3 * c + 2) * n + column + k] = col.z;
                }
            }
        }
        g.assign(n, 0.0f);
        for (size_t r = 0; r < rows; ++r)
            for (size_t j = 0; j < n; ++j)
                g[j] += jacobian[r * n + j] * residuals[r];
        // The residual is goal minus end, so the derivative of its square is -2 times the
        // transposed Jacobian times the residual.
        for (float &v : g)
            v *= -2.0f;
    }
    // Clamps each angle to [-pi, pi] without wrapping: 3.5 becomes 3.1415927, not -2.78.
    static std::vector<float> Project(std::vector<float> x) {
        for (float &v : x)
            v = std::max(std::min(v, 3.1415927f), -3.1415927f);
        return x;
    }
    static float Dot(const std::vector<float> &a, const std::vector<float> &b) {
        float s = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            s += a[i] * b[i];
        return s;
    }
    static float Largest(const std::vector<float> &a, const std::vector<float> &b) {
        float m = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            m = std::max(m, std::fabs(a[i] - b[i]));
        return m;
    }
    // Takes x by value, so the caller's start stays unchanged, and runs at most ten descent steps.
    // The counters restart here and therefore describe one solve.
    std::vector<float> Solve(std::vector<float> x) {
        objectives = gradients = iterations = 0;
        x = Project(x);
        float f = Objective(x);
        std::vector<float> g, p, xOld, trial(x.size()), diff(x.size());
        Gradient(x, g);
        for (int it = 0; it < 10; ++it) {
            if (std::sqrt(Dot(g, g)) <= 0.001f)
                break;
            p = g;
            for (float &v : p)
                v = -v;
            xOld = x;
            const float fOld = f;
            if (0.0001f * Dot(g, p) >= 0.0f)
                break;
            float tau = 1.0f;
            for (size_t i = 0; i < x.size(); ++i)
                trial[i] = xOld[i] + p[i];
            x = Project(trial);
            f = Objective(x);
            ++iterations;
            // No parameter moved, as when every step is clamped away at a bound, so further steps
            // from here would not help.
            if (Largest(x, xOld) <= 0.0f) {
                x = xOld;
                break;
            }
            for (size_t i = 0; i < x.size(); ++i)
                diff[i] = x[i] - xOld[i];
            // The required decrease is based on the move left after clamping, not on p, since
            // Project may have shortened the step.
            float gamma = 0.0001f * Dot(g, diff);
            // Halves the step until the objective falls enough. From 1, tau goes below 0.00001 at
            // the 17th halving (about 0.0000076), which bounds the loop.
            while (f > fOld + tau * gamma && tau > 0.00001f) {
                tau *= 0.5f;
                for (size_t i = 0; i < x.size(); ++i)
                    trial[i] = xOld[i] + tau * p[i];
                x = Project(trial);
                for (size_t i = 0; i < x.size(); ++i)
                    diff[i] = x[i] - xOld[i];
                gamma = 0.0001f * Dot(g, diff);
                f = Objective(x);
            }
            // Stops on a failed line search, a tiny move or a relative change of at most 0.00001;
            // the fOld test avoids dividing by zero.
            if ((tau < 0.00001f && fOld < f) || Largest(x, xOld) <= 0.00001f ||
                (fOld != 0.0f && std::fabs(f - fOld) / std::fabs(fOld) <= 0.00001f))
                break;
            Gradient(x, g);
        }
        // Leaves the bones posed at the returned x, whichever exit was taken.
        Apply(x);
        return x;
    }
};

void BM_IKSolveDense(benchmark::State &state) {
    SolveWorld world;
    DenseSolver dense;
    for (int32_t b = 0; b < world.model.GetBoneCount(); ++b) {
        IKSolverBone *bone = world.model.GetBone(b);
        // Parents and chains refer to bones by mIndex, so the bones must be pushed in that order
        // for the indices to fit this vector.
        dense.bones.push_back(DenseBone{bone->mpParent != nullptr ? bone->mpParent->mIndex : -1, {0, 0, 0},
                                        bone->mRelativeFrame.mT, Vector3(0, 0, 0), Quaternion(0, 0, 0, 1)});
    }
    for (IKSolverChain &chain : world.solver.GetChains()) {
        std::vector<int> indices;
        // The order of mBones is kept, because Objective and Gradient take the last index as the
        // chain's end.
        for (IKSolverBone *bone : chain.mBones)
            indices.push_back(bone->mIndex);
        dense.chains.push_back(indices);
        dense.goals.push_back(chain.mGoalPosition);
    }
    std::vector<float> x;
    for (auto _ : state) {
        x = dense.Solve(world.rest);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["iterations"] = dense.iterations;
    state.counters["evaluations"] = dense.objectives + dense.gradients;
}
BENCHMARK(BM_IKSolveDense)->Unit(benchmark::kMicrosecond);

} // namespace
