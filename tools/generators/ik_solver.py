#!/usr/bin/env python3
"""Expected answers of the inverse-kinematics minimiser, computed in NumPy float32 from its rules.

Five chains of three ball-jointed bones (a root bone at the origin, two children at fixed
offsets), each with rest rotations and a goal that the chain can reach, are solved by the
minimiser written out here on its own: parameters from the rest rotations (phi, psi, theta with
the rotation Rz(phi) Ry(psi) Rz(theta)), forward kinematics, the objective (sum of squared
residuals, no factor 1/2), the gradient -2 J^T e from the Jacobian columns a x r, projection onto
the limits [-pi, pi], and projected steepest descent with a back-tracking line search
(alpha 1e-4, beta 0.5, smallest step 1e-5, 10 iterations, tolerances 1e-3 on the gradient norm,
1e-5 relative on the objective and 1e-5 on the largest parameter change).

Quaternions are (s, x, y, z) here, multiplied as Hamilton products; a vector u is rotated as
q (0, u) conj(q). Everything is float32 in the order the rules give it; nothing here looks at the
engine's code.

Usage: ik_solver.py OUTPUT.inc
"""

import sys

import numpy as np

F = np.float32
PI = F(3.1415927)


def qmul(a, b):
    s1, x1, y1, z1 = a
    s2, x2, y2, z2 = b
    return (F(s1 * s2 - F(x1 * x2 + y1 * y2 + z1 * z2)),
            F(F(s1 * x2 + s2 * x1) + F(y1 * z2 - z1 * y2)),
            F(F(s1 * y2 + s2 * y1) + F(z1 * x2 - x1 * z2)),
            F(F(s1 * z2 + s2 * z1) + F(x1 * y2 - y1 * x2)))


def qconj(q):
    return (q[0], -q[1], -q[2], -q[3])


def qrot(q, u):
    r = qmul(qmul(q, (F(0), F(u[0]), F(u[1]), F(u[2]))), qconj(q))
    return np.array(r[1:], dtype=F)


def rz(a):
    c, s = np.cos(F(a)), np.sin(F(a))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]], dtype=F)


def ry(a):
    c, s = np.cos(F(a)), np.sin(F(a))
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]], dtype=F)


def mmul(a, b):
    out = np.zeros((3, 3), dtype=F)
    for i in range(3):
        for j in range(3):
            out[i, j] = F(F(a[i, 0] * b[0, j] + a[i, 1] * b[1, j]) + a[i, 2] * b[2, j])
    return out


def quat_from_matrix(m):
    t = F(F(m[0, 0] + m[1, 1]) + m[2, 2])
    if t >= 0:
        root = np.sqrt(F(t + F(1)))
        k = F(F(0.5) / root)
        return (F(root * F(0.5)), F((m[2, 1] - m[1, 2]) * k), F((m[0, 2] - m[2, 0]) * k), F((m[1, 0] - m[0, 1]) * k))
    i = 0
    if m[1, 1] > m[0, 0]:
        i = 1
    if m[2, 2] > m[i, i]:
        i = 2
    if i == 0:
        root = np.sqrt(F(F(F(m[0, 0] - m[1, 1]) - m[2, 2]) + F(1)))
        k = F(F(0.5) / root)
        return (F((m[2, 1] - m[1, 2]) * k), F(root * F(0.5)), F((m[0, 1] + m[1, 0]) * k), F((m[0, 2] + m[2, 0]) * k))
    if i == 1:
        root = np.sqrt(F(F(F(m[1, 1] - m[0, 0]) - m[2, 2]) + F(1)))
        k = F(F(0.5) / root)
        return (F((m[0, 2] - m[2, 0]) * k), F((m[0, 1] + m[1, 0]) * k), F(root * F(0.5)), F((m[1, 2] + m[2, 1]) * k))
    root = np.sqrt(F(F(F(m[2, 2] - m[0, 0]) - m[1, 1]) + F(1)))
    k = F(F(0.5) / root)
    return (F((m[1, 0] - m[0, 1]) * k), F((m[0, 2] + m[2, 0]) * k), F((m[1, 2] + m[2, 1]) * k), F(root * F(0.5)))


def ball_rotation(phi, psi, theta):
    return quat_from_matrix(mmul(mmul(rz(phi), ry(psi)), rz(theta)))


def params_from_rotation(q):
    u = qrot(q, (0, 0, 1))
    psi = np.arccos(np.clip(u[2], F(-1), F(1)))
    if psi < F(0.0001):
        w = qrot(q, (1, 0, 0))
        return [np.arctan2(w[1], w[0]), psi, F(0)]
    phi = np.arctan2(u[1], u[0])
    qz = (np.cos(F(phi * F(0.5))), F(0), F(0), np.sin(F(phi * F(0.5))))
    qy = (np.cos(F(psi * F(0.5))), F(0), np.sin(F(psi * F(0.5))), F(0))
    r = qmul(qconj(qmul(qz, qy)), q)
    w = qrot(r, (1, 0, 0))
    return [phi, psi, np.arctan2(w[1], w[0])]


def normalized(v):
    n = np.sqrt(F(F(v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]))
    return np.zeros(3, dtype=F) if n == 0 else np.array([v[0] / n, v[1] / n, v[2] / n], dtype=F)


def cross(a, b):
    return np.array([a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]], dtype=F)


class Chain:
    """Bones 0 (root, at the origin), 1 and 2 (the end), each a ball; the chain spans all three."""

    def __init__(self, translations, goal):
        self.trans = [np.array(t, dtype=F) for t in translations]
        self.goal = np.array(goal, dtype=F)

    def pose(self, x):
        """Absolute frames (T, Q) of the three bones for parameters x."""
        frames = []
        for b in range(3):
            q = ball_rotation(x[3 * b], x[3 * b + 1], x[3 * b + 2])
            if b == 0:
                frames.append((self.trans[0], q))
            else:
                pt, pq = frames[-1]
                frames.append((np.array(pt + qrot(pq, self.trans[b]), dtype=F), qmul(pq, q)))
        return frames

    def residual(self, x):
        return np.array(self.goal - self.pose(x)[2][0], dtype=F)

    def objective(self, x):
        e = self.residual(x)
        f = F(0)
        for v in e:
            f = F(f + F(v * v))
        return f

    def gradient(self, x):
        frames = self.pose(x)
        e = np.array(self.goal - frames[2][0], dtype=F)
        p = frames[2][0]
        jac = np.zeros((3, 9), dtype=F)
        for b in range(2):  # the end bone's block is zero
            r = np.array(p - frames[b][0], dtype=F)
            phi, psi = x[3 * b], x[3 * b + 1]
            axes = [np.array([0, 0, 1], dtype=F),
                    np.array([-np.sin(phi), np.cos(phi), 0], dtype=F),
                    np.array([F(np.cos(phi) * np.sin(psi)), F(np.sin(phi) * np.sin(psi)), np.cos(psi)], dtype=F)]
            if b > 0:
                axes = [normalized(qrot(frames[b - 1][1], a)) for a in axes]
            for k in range(3):
                jac[:, 3 * b + k] = cross(axes[k], r)
        g = np.zeros(9, dtype=F)
        for j in range(9):
            acc = F(0)
            for i in range(3):
                acc = F(acc + F(e[i] * jac[i, j]))
            g[j] = F(F(-2) * acc)
        return g


def dot(a, b):
    acc = F(0)
    for u, v in zip(a, b):
        acc = F(acc + F(u * v))
    return acc


def project(x):
    return np.array([max(min(v, PI), -PI) for v in x], dtype=F)


def solve(chain, x):
    """The minimiser; answers the final x, the step length each iteration ended with, and the
    counts of iterations, objective and gradient evaluations."""
    alpha, beta, tau_min = F(0.0001), F(0.5), F(0.00001)
    steps = []
    counts = dict(iterations=0, objective=0, gradient=0)

    def objective(v):
        counts["objective"] += 1
        return chain.objective(v)

    def gradient(v):
        counts["gradient"] += 1
        return chain.gradient(v)

    x = project(x)
    f = objective(x)
    g = gradient(x)
    for _ in range(10):
        if np.sqrt(dot(g, g)) <= F(0.001):
            break
        p = np.array(-g, dtype=F)
        x_old, f_old = x.copy(), f
        if F(alpha * dot(g, p)) >= 0:
            break
        tau = F(1)
        x = project(x_old + p)
        f = objective(x)
        counts["iterations"] += 1
        if np.max(np.abs(x - x_old)) <= 0:
            x = x_old
            break
        gamma = F(alpha * dot(g, np.array(x - x_old, dtype=F)))
        while f > F(f_old + F(tau * gamma)) and tau > tau_min:
            tau = F(beta * tau)
            x = project(np.array(x_old + np.array(tau * p, dtype=F), dtype=F))
            gamma = F(alpha * dot(g, np.array(x - x_old, dtype=F)))
            f = objective(x)
        steps.append(tau)
        if (tau < tau_min and f_old < f) or np.max(np.abs(x - x_old)) <= F(0.00001) or \
                (f_old != 0 and F(abs(f - f_old) / abs(f_old)) <= F(0.00001)):
            break
        g = gradient(x)
    return x, steps, counts


def axis_angle(axis, angle):
    a = np.array(axis, dtype=np.float64)
    a /= np.linalg.norm(a)
    h = angle * 0.5
    return (F(np.cos(h)), F(a[0] * np.sin(h)), F(a[1] * np.sin(h)), F(a[2] * np.sin(h)))


# name, rest rotations of bones 0-2 (axis, angle), translations of bones 1 and 2, the parameter
# offsets of bones 0 and 1 whose pose gives the goal.
CASES = [
    ("bent_arm", [((1, 0, 0), 0.4), ((0, 1, 0), 0.5), ((0, 0, 1), 0.2)], [(0, 1, 0), (0, 0.8, 0)],
     [0.25, -0.2, 0.15, 0.1, 0.3, -0.1]),
    ("leg", [((0, 1, 1), 0.7), ((1, 0, 0), -0.6), ((1, 1, 0), 0.3)], [(0, 0, 1.2), (0.1, 0, 1.0)],
     [-0.2, 0.25, 0.0, 0.2, -0.2, 0.1]),
    ("reach_up", [((1, 1, 1), 0.9), ((0, 0, 1), 0.8), ((1, 0, 0), 0.5)], [(0.5, 0.5, 0), (0.6, 0, 0.2)],
     [0.1, 0.15, -0.2, -0.15, 0.2, 0.0]),
    ("long_short", [((0.3, 1, 0.2), -0.5), ((1, 0, 1), 0.6), ((0, 1, 0), 0.1)], [(0, 0, 2.0), (0, 0.5, 0)],
     [0.05, -0.1, 0.2, 0.3, 0.05, -0.25]),
    ("tilted", [((1, 0, 0), 1.1), ((0, 1, 0), 0.9), ((1, 0, 0), 0.0)], [(0.2, 0.9, 0.1), (0, 0.9, 0.3)],
     [-0.15, 0.1, 0.1, -0.2, -0.15, 0.2]),
]


def case_data(case):
    name, rests, (t1, t2), offsets = case
    rest = [axis_angle(a, ang) for a, ang in rests]
    chain = Chain([(0, 0, 0), t1, t2], (0, 0, 0))
    x0 = np.array([v for q in rest for v in params_from_rotation(q)], dtype=F)
    moved = x0.copy()
    moved[:6] = np.array(moved[:6] + np.array(offsets, dtype=F), dtype=F)
    chain.goal = chain.pose(moved)[2][0]
    x, steps, counts = solve(chain, x0)
    return dict(name=name, rest=rest, trans=[(0, 0, 0), t1, t2], goal=chain.goal, initial=x0, final=x, steps=steps,
                counts=counts, f=chain.objective(x))


def c_float(v):
    return repr(float(F(v))) + "f"


def c_floats(values):
    return "{" + ", ".join(c_float(v) for v in values) + "}"


def main(args):
    if len(args) != 1:
        sys.exit(__doc__)
    lines = ["// Written by tools/generators/ik_solver.py: do not edit.", "#pragma once", "",
             "namespace ik_solver_cases {", "",
             "struct Case {", "    const char *name;",
             "    float rest[3][4];    // (x, y, z, w) rest rotations of bones 0-2",
             "    float trans[3][3];   // relative translations of bones 0-2",
             "    float goal[3];",
             "    float initial[9];    // the parameters from the rest rotations",
             "    int stepCount;", "    float steps[10];",
             "    float params[9];     // after the solve",
             "    float objective;",
             "    int iterations, objectiveEvaluations, gradientEvaluations;", "};", "",
             "inline const Case kCases[] = {"]
    for case in CASES:
        d = case_data(case)
        rest = "{" + ", ".join(c_floats([q[1], q[2], q[3], q[0]]) for q in d["rest"]) + "}"
        trans = "{" + ", ".join(c_floats(t) for t in d["trans"]) + "}"
        steps = list(d["steps"]) + [0.0] * (10 - len(d["steps"]))
        c = d["counts"]
        lines.append('    {"%s", %s, %s, %s, %s, %d, %s, %s, %s, %d, %d, %d},' % (
            d["name"], rest, trans, c_floats(d["goal"]), c_floats(d["initial"]), len(d["steps"]), c_floats(steps),
            c_floats(d["final"]), c_float(d["f"]), c["iterations"], c["objective"], c["gradient"]))
    lines += ["};", "", "} // namespace ik_solver_cases", ""]
    with open(args[0], "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
