// Point, line and triangle queries, solvers and tangent frames.
#include "Core/Math/Geometry.h"

#include <cmath>
#include <initializer_list>

// Answers nearest-point, intersection and overlap queries on lines, segments, rays, planes and
// triangles, solves quadratics and cubics, and derives tangent frames from texture coordinates.
// The functions are stateless, and the larger ones build on the smaller: the triangle query
// projects onto the plane, asks PointInTriangle, and falls back to ClosestPointOnSegment for the
// edges. Several report failure by returning false, while SolveCubic simply leaves its outputs
// alone.
float PointToLineDistance(const Vector3& a, const Vector3& b, const Vector3& p)
{
    const Vector3 ab = b - a;
    const float len2 = ab.LengthSquared();
    if (len2 == 0.0f) // a line through one point: the distance to that point
        return (p - a).Length();
    return std::sqrt(Vector3::Cross(a - p, ab).LengthSquared() / len2);
}

Vector3 ClosestPointOnSegment(const Vector3& a, const Vector3& b, const Vector3& p)
{
    const Vector3 d = b - a;
    // t is still scaled by the squared length, so the range checks need no division. For a = 0, b
    // = (4, 0, 0) and p = (1, 2, 0), t is 4 of 16 and the result is (1, 0, 0).
    const float t = Vector3::Dot(d, p - a);
    if (t < 0.0f)
        return a;
    const float len2 = d.LengthSquared();
    if (t > len2 || len2 == 0.0f) // a zero-length segment is its one point
        return len2 == 0.0f ? a : b;
    return a + d * (t / len2);
}

// dir need not be a unit vector, since its squared length is divided out.
Vector3 ClosestPointOnRay(const Vector3& origin, const Vector3& dir, const Vector3& p)
{
    const float t = Vector3::Dot(dir, p - origin);
    const float len2 = dir.LengthSquared();
    if (t < 0.0f || len2 == 0.0f) // a ray with no direction is its origin
        return origin;
    return origin + dir * (t / len2);
}

namespace {

// The point of segment a + u*[0,1] nearest to q.
Vector3 ClampedOnSegment(const Vector3& a, const Vector3& u, const Vector3& q, const Vector3& b)
{
    const float e = Vector3::Dot(u, q - a);
    const float len2 = u.LengthSquared();
    if (e >= len2)
        return b;
    if (e <= 0.0f)
        return a;
    return a + u * (e / len2);
}

} // namespace

// Solves for the nearest points of the two infinite lines, then corrects parameters that fall
// outside 0..1. out1 is always written, out2 only when given.
void ClosestPointsOfSegments(const Vector3& p0, const Vector3& p1, const Vector3& q0, const Vector3& q1,
                             Vector3& out1, Vector3* out2)
{
    const Vector3 u = p1 - p0, v = q1 - q0, w0 = q0 - p0;
    const Vector3 n = Vector3::Cross(u, v);
    const float n2 = n.LengthSquared();
    // Parallel segments: both parameters count as below the range (not clamped at the far end).
    const bool parallel = n2 == 0.0f;
    const float k = parallel ? 0.0f : 1.0f / n2;

    // s and t are fractions along u and v. For p from (0, 0, 0) to (2, 0, 0) and q from (1, -1, 1)
    // to (1, 1, 1), both are 8 / 16 = 0.5, giving (1, 0, 0) and (1, 0, 1).
    const float s = parallel ? -1.0f : Vector3::Dot(Vector3::Cross(w0, v), n) * k;
    bool sClamped;
    if (s >= 1.0f) {
        out1 = p1;
        sClamped = true;
    } else if (s > 0.0f) {
        out1 = p0 + u * s;
        sClamped = false;
    } else {
        out1 = p0;
        sClamped = true;
    }

    const float t = parallel ? -1.0f : Vector3::Dot(Vector3::Cross(w0, u), n) * k;
    Vector3 q;
    if (t > 0.0f && t < 1.0f) {
        q = q0 + v * t;
    } else {
        q = t >= 1.0f ? q1 : q0;
        // The second point is now fixed at an end, so the first is worked out again from it,
        // replacing the choice made above.
        out1 = ClampedOnSegment(p0, u, q, p1);
    }
    if (out2)
        *out2 = sClamped ? ClampedOnSegment(q0, v, out1, q1) : q;
}

// n follows the corner order, so either winding works, and points on an edge count as inside. The
// distance from the plane is not checked: a point above the triangle passes too, so callers
// project or intersect first.
bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    const Vector3 n = Vector3::Cross(b - a, c - b).NormalizedOrSelf();
    return Vector3::Dot(n, Vector3::Cross(b - a, p - a)) >= 0.0f &&
           Vector3::Dot(n, Vector3::Cross(c - b, p - b)) >= 0.0f &&
           Vector3::Dot(n, Vector3::Cross(a - c, p - c)) >= 0.0f;
}

Vector3 ClosestPointOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    const Vector3 n = Vector3::Cross(b - a, c - a).NormalizedOrSelf();
    const Vector3 projected = p - n * (Vector3::Dot(n, p) - Vector3::Dot(n, a));
    // A degenerate triangle has no plane and every point would test as inside it: only its
    // edges count then.
    if (n.LengthSquared() != 0.0f && PointInTriangle(projected, a, b, c))
        return projected;
    // Searching from the projected point finds the same edge points as searching from p, because
    // the two differ only along the normal.
    const Vector3 candidates[3] = {ClosestPointOnSegment(a, b, projected), ClosestPointOnSegment(b, c, projected),
                                   ClosestPointOnSegment(c, a, projected)};
    int best = 0;
    float bestDist = (candidates[0] - p).LengthSquared();
    for (int i = 1; i < 3; ++i) {
        const float d = (candidates[i] - p).LengthSquared();
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return candidates[best];
}

// The plane is n.x + w * |n|^2 = 0, which passes through -w * n. t only gives the direction, so
// hits beyond it count. With n = (0, 0, 2), w = -1 and a ray from the origin up z, dist is 4 / 2 =
// 2. On false, out is unchanged.
bool IntersectRayPlane(const Vector3& s, const Vector3& t, const Vector3& n, float w, Vector3& out)
{
    const float length = (t - s).Length();
    if (length == 0.0f) // two equal points give no direction
        return false;
    const Vector3 d = (t - s) / length;
    const float h = Vector3::Dot(n, d);
    if (h == 0.0f)
        return false;
    const float dist = (-w * n.LengthSquared() - Vector3::Dot(n, s)) / h;
    if (dist < 0.0f)
        return false;
    out = s + d * dist;
    return true;
}

// On success i and j name the ends of the shared part: 0 is a, 1 is b, 2 is c and 3 is d.
bool CollinearSegmentOverlap(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, int& i, int& j)
{
    const Vector3 u = (b - a).NormalizedOrSelf();
    for (const Vector3* x : {&c, &d}) {
        const Vector3 ax = *x - a;
        // A point very close to a is accepted without the angle test, as its direction from a is
        // mostly rounding.
        if (ax.LengthSquared() > 0.001f && std::fabs(Vector3::Dot(ax.NormalizedOrSelf(), u)) < 0.99999f)
            return false;
    }
    auto param = [](const Vector3& x, const Vector3& from, const Vector3& to) {
        const Vector3 span = to - from;
        return Vector3::Dot(x - from, span) / span.LengthSquared();
    };
    const float eA = param(a, c, d), eB = param(b, c, d);
    const float fC = param(c, a, b), fD = param(d, a, b);
    // Both ends of ab lie at or past the same end of cd, so the segments are apart or only touch.
    if ((eA >= 0.99999f && eB >= 0.99999f) || (eA <= 0.00001f && eB <= 0.00001f))
        return false;
    auto in = [](float v) { return v >= 0.0f && v <= 1.0f; };
    const bool inA = in(eA), inB = in(eB), inC = in(fC), inD = in(fD);
    // Containment comes first, then partial overlaps in both relative directions. With a = 0, b =
    // 4, c = 2 and d = 6 on one line, only b and c lie inside the other segment, giving 2 and 1.
    const struct {
        bool ok;
        int i, j;
    } choices[] = {{inA && inB, 0, 1}, {inC && inD, 2, 3}, {inA && inD, 0, 3},
                   {inC && inB, 2, 1}, {inB && inD, 1, 3}, {inA && inC, 0, 2}};
    for (const auto& choice : choices) {
        if (choice.ok) {
            i = choice.i;
            j = choice.j;
            return true;
        }
    }
    return false;
}

bool SolveQuadratic(float a, float b, float c, float& x1, float& x2)
{
    const float disc = b * b - 4.0f * a * c;
    // A double root counts as no solution. Past this check the root is above zero, so q cannot be
    // zero in the division below.
    if (disc <= 0.0f)
        return false;
    // The sign choice avoids cancellation between b and the root.
    const float q = -0.5f * (b + (b > 0.0f ? 1.0f : -1.0f) * std::sqrt(disc));
    // The roots are not sorted: x^2 - 3x + 2 has q = 2 and gives x1 = 2, x2 = 1. a must not be
    // zero.
    x1 = q / a;
    x2 = c / q;
    return true;
}

// Substituting x = y - f / 3 removes the square term, and the three real roots then come from a
// cosine formula. a must not be zero.
void SolveCubic(float a, float b, float c, float d, float& r1, float& r2, float& r3)
{
    const float f = b / a, g = c / a, h = d / a;
    const float q = h - f * g / 3.0f + 2.0f * f * f * f / 27.0f;
    const float p = g - f * f / 3.0f;
    const float disc = q * q / 4.0f + p * p * p / 27.0f;
    // There is only one real root here, and the outputs stay as the caller set them, so preset
    // them to detect this.
    if (disc > 0.0f)
        return;
    if (disc == 0.0f && q == 0.0f) {
        r1 = r2 = r3 = -f / 3.0f;
        return;
    }
    const float r = std::sqrt(q * q / 4.0f - disc);
    const float m = r >= 0.0f ? std::pow(r, 1.0f / 3.0f) : -std::pow(-r, 1.0f / 3.0f);
    const float theta = std::acos(-q / (2.0f * r)) / 3.0f;
    const float ct = std::cos(theta), st = std::sin(theta);
    const float sqrt3 = 1.7320508f;
    // x^3 - 6x^2 + 11x - 6 has q = 0 and p = -1, so theta is 30 degrees and the roots come out as
    // 3, 1, 2, not sorted.
    r1 = 2.0f * m * ct - f / 3.0f;
    r2 = -m * (ct + sqrt3 * st) - f / 3.0f;
    r3 = -m * (ct - sqrt3 * st) - f / 3.0f;
}

// Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B. They are normalised but
// not made perpendicular to each other.
void TriangleTangentFrame(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                          const Vector2& t1, const Vector2& t2, Vector3& tangent, Vector3& bitangent)
{
    const Vector3 e1 = p1 - p0, e2 = p2 - p0;
    const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y;
    const float du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
    const float det = dv2 * du1 - dv1 * du2;
    // The texture coordinates span almost no area, so no direction can be derived; callers receive
    // zero vectors.
    if (std::fabs(det) < 1e-8f) {
        tangent = bitangent = Vector3::Zero;
        return;
    }
    // Normalising removes the size of det but not its sign, which turns both vectors the right way
    // for mirrored texture coordinates.
    tangent = ((e1 * dv2 - e2 * dv1) / det).NormalizedOrSelf();
    bitangent = ((e2 * du1 - e1 * du2) / det).NormalizedOrSelf();
}

Vector3 TriangleTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                        const Vector2& t1, const Vector2& t2)
{
    Vector3 t, b;
    TriangleTangentFrame(p0, p1, p2, t0, t1, t2, t, b);
    return t;
}

Vector3 TriangleBitangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                          const Vector2& t1, const Vector2& t2)
{
    Vector3 t, b;
    TriangleTangentFrame(p0, p1, p2, t0, t1, t2, t, b);
    return b;
}
