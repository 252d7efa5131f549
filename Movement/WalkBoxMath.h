// Double-precision vectors for the walk boxes' build: the derived data are worked out in double
// and rounded to float once, when stored. The closest points of two segments follow the float
// version in Core/Math/Geometry.cpp step for step.
#pragma once

#include <cmath>

#include "Core/Math/Vector3.h"

namespace walkbox_math {

struct D3 {
    double x = 0.0, y = 0.0, z = 0.0;

    D3() = default;
    D3(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}
    explicit D3(const Vector3 &v) : x(v.x), y(v.y), z(v.z) {}

    D3 operator+(const D3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    D3 operator-(const D3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    D3 operator*(double s) const { return {x * s, y * s, z * s}; }
    static double Dot(const D3 &a, const D3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static D3 Cross(const D3 &a, const D3 &b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    double LengthSquared() const { return x * x + y * y + z * z; }
    double Length() const { return std::sqrt(LengthSquared()); }
    // Divided by its length, or unchanged when shorter than 1e-20.
    D3 Unit() const {
        const double length = Length();
        return length < 1e-20 ? *this : D3(x / length, y / length, z / length);
    }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    Vector3 ToFloat() const { return Vector3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)); }
};

// The point of segment a + u*[0,1] nearest to q.
inline D3 ClampedOnSegment(const D3 &a, const D3 &u, const D3 &q, const D3 &b) {
    const double e = D3::Dot(u, q - a);
    const double len2 = u.LengthSquared();
    if (e >= len2)
        return b;
    if (e <= 0.0)
        return a;
    return a + u * (e / len2);
}

// The closest points of segments p0-p1 and q0-q1, each parameter clamped to [0, 1]; for parallel
// segments the point of the first nearest to q0.
inline void ClosestPointsOfSegments(const D3 &p0, const D3 &p1, const D3 &q0, const D3 &q1, D3 &out1, D3 *out2) {
    const D3 u = p1 - p0, v = q1 - q0, w0 = q0 - p0;
    const D3 n = D3::Cross(u, v);
    const double n2 = n.LengthSquared();
    const bool parallel = n2 == 0.0;
    const double k = parallel ? 0.0 : 1.0 / n2;
    const double s = parallel ? -1.0 : D3::Dot(D3::Cross(w0, v), n) * k;
    bool sClamped;
    if (s >= 1.0) {
        out1 = p1;
        sClamped = true;
    } else if (s > 0.0) {
        out1 = p0 + u * s;
        sClamped = false;
    } else {
        out1 = p0;
        sClamped = true;
    }
    const double t = parallel ? -1.0 : D3::Dot(D3::Cross(w0, u), n) * k;
    D3 q;
    if (t > 0.0 && t < 1.0) {
        q = q0 + v * t;
    } else {
        q = t >= 1.0 ? q1 : q0;
        out1 = ClampedOnSegment(p0, u, q, p1);
    }
    if (out2 != nullptr)
        *out2 = sClamped ? ClampedOnSegment(q0, v, out1, q1) : q;
}

} // namespace walkbox_math
