// Walk-box queries: the geometric questions asked of built walk boxes. Every query reads what
// Build prepared (positions, the vector pool, corner offsets and scales, flags) and writes
// nothing. Up is +y.
//
// The shrunk triangle of t for radius r has the corners C[k] = P[k] + offset[k] * (scale[k] * r);
// radius 0 is the triangle itself, and the hot loops use the positions directly then (adding
// zero changes nothing).
#include <cmath>
#include <limits>

#include "Core/Math/Geometry.h"
#include "Movement/WalkBoxIndex.h"
#include "Movement/WalkBoxes.h"

namespace {

// The in-triangle tolerance on n . (e x w): it grows with the edge's length.
constexpr float kInsideTolerance = 0.00001f;
// A distance below this is an exact hit.
constexpr float kExactHit = 0.00001f;

} // namespace

namespace {

// The in-triangle test and clamp of a point already projected onto the triangle's plane (unit
// normal n), against the triangle of corners c: without `out`, whether no edge has the point
// outside; with it, the projected point or the nearest of the violated edges' closest points (the
// earlier among equals), and true. Inlined: the projection's loop over every triangle runs it.
[[gnu::always_inline]] inline bool ClampIntoTriangle(const Vector3 &n, const Vector3 (&c)[3], const Vector3 &projected, Vector3 *out) {
    bool outside = false;
    Vector3 best;
    float bestDistance2 = 0.0f;
    for (int32_t k = 0; k < 3; ++k) {
        const Vector3 &a = c[k], &b = c[(k + 1) % 3];
        const float s = Vector3::Dot(n, Vector3::Cross(b - a, projected - a));
        if (!(s < -kInsideTolerance))
            continue;
        if (out == nullptr)
            return false;
        const Vector3 candidate = ClosestPointOnSegment(a, b, projected);
        const float d2 = (candidate - projected).LengthSquared();
        if (!outside || d2 < bestDistance2) {
            best = candidate;
            bestDistance2 = d2;
        }
        outside = true;
    }
    if (out != nullptr)
        *out = outside ? best : projected;
    return true;
}

} // namespace

bool WalkBoxes::IsPointInTri(int32_t t, const Vector3 &p, float r, Vector3 *out) const {
    if (t < 0 || t >= mTris.GetSize())
        return false;
    const Tri &tri = mTris[t];
    if (tri.mFlags.Test(eTriDegenerate))
        return false;
    const Vector3 &n = mNormals[tri.mNormal];
    const Vector3 &p0 = CornerPos(t, 0);
    const Vector3 projected = p - n * (Vector3::Dot(n, p) - Vector3::Dot(n, p0));
    Vector3 c[3];
    ShrunkTriangle(t, r, c);
    return ClampIntoTriangle(n, c, projected, out);
}

bool WalkBoxes::IsPointInTriExact(int32_t t, const Vector3 &p) const {
    if (t < 0 || t >= mTris.GetSize())
        return false;
    const Tri &tri = mTris[t];
    const Vector3 &n = mNormals[tri.mNormal];
    const Vector3 projected = p - n * (Vector3::Dot(n, p) - Vector3::Dot(n, CornerPos(t, 0)));
    for (int32_t k = 0; k < 3; ++k) {
        const Vector3 &d = mNormals[tri.mEdgeInfo[k].mEdgeDir];
        if (Vector3::Dot(n, Vector3::Cross(d, projected - CornerPos(t, k))) < 0.0f)
            return false;
    }
    return true;
}

int32_t WalkBoxes::FindTri(const Vector3 &p) const {
    int32_t found = -1;
    if (Index().ForEachNear(*this, p, [&](int32_t t) {
            if (!IsPointInTri(t, p, 0.0f))
                return false;
            found = t;
            return true;
        }))
        return found;
    for (int32_t t = 0; t < mTris.GetSize(); ++t)
        if (IsPointInTri(t, p, 0.0f))
            return t;
    return -1;
}

bool WalkBoxes::GetNearestWalkablePos(const Vector3 &p, float r, Vector3 &out, bool includeBlocked,
                                      float heightWindow) const {
    if (mTris.IsEmpty())
        return false;
    if (heightWindow != -1.0f)
        return ProjectPosAlongDir(p + Vector3(0.0f, heightWindow, 0.0f), Vector3(0.0f, -1.0f, 0.0f), 0.0f, out, false,
                                  heightWindow);
    Vector3 best = p;
    bool found = false;
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        const Tri &tri = mTris[t];
        if (!includeBlocked && tri.mFlags.Test(eTriBlocked))
            continue;
        const Vector3 &n = mNormals[tri.mNormal];
        if (n.y == 0.0f)
            continue; // a vertical plane: the vertical never meets it
        const Vector3 f = p - Vector3(0.0f, 1.0f, 0.0f) * ((Vector3::Dot(n, p) - Vector3::Dot(n, CornerPos(t, 0))) / n.y);
        Vector3 c;
        if (!IsPointInTri(t, f, r, &c))
            continue;
        const float d = (c - f).Length();
        if (d < kExactHit) {
            out = c;
            return true;
        }
        if ((f - best).Length() > d || !found) {
            best = c;
            found = true;
        }
    }
    out = best;
    return false;
}

namespace {

// Where the line through p along dir meets triangle t of the ray projection, clamped into the
// shrunk triangle: false when t is passed over (blocked, its plane along the line, degenerate or
// outside the height window); otherwise the clamped point and its distance to the meeting point.
bool MeetTriangle(const WalkBoxes &wb, int32_t t, const Vector3 &p, const Vector3 &dir, float r, bool includeBlocked,
                  float heightWindow, Vector3 &c, float &distance) {
    const WalkBoxes::Tri &tri = wb.mTris[t];
    if (!includeBlocked && tri.mFlags.Test(WalkBoxes::eTriBlocked))
        return false;
    const Vector3 &n = wb.mNormals[tri.mNormal];
    const float along = Vector3::Dot(n, dir);
    if (along == 0.0f)
        return false;
    // The clamp of q into the shrunk triangle, as IsPointInTri with an out point makes it
    // (a degenerate triangle has none), without looking the triangle up again.
    if (tri.mFlags.Test(WalkBoxes::eTriDegenerate))
        return false;
    const float planeOffset = Vector3::Dot(n, wb.CornerPos(t, 0));
    const Vector3 q = p - dir * ((Vector3::Dot(n, p) - planeOffset) / along);
    const Vector3 projected = q - n * (Vector3::Dot(n, q) - planeOffset);
    Vector3 corners[3];
    wb.ShrunkTriangle(t, r, corners);
    ClampIntoTriangle(n, corners, projected, &c);
    if (heightWindow == -1.0f) {
        distance = (c - q).Length();
    } else if (std::fabs(p.y - heightWindow - q.y) <= heightWindow) {
        const float dx = c.x - q.x, dz = c.z - q.z;
        distance = std::sqrt(dx * dx + dz * dz);
    } else {
        return false;
    }
    return true;
}

} // namespace

bool WalkBoxes::ProjectPosAlongDir(const Vector3 &p, const Vector3 &dir, float r, Vector3 &out, bool includeBlocked,
                                   float heightWindow) const {
    if (mTris.IsEmpty())
        return false;
    Vector3 c;
    float distance;
    // An exact hit lies on its triangle: the index names every triangle the line may meet so,
    // and the first of them in index order that is hit is the answer. Without a hit the nearest
    // clamp may be anywhere, and every triangle is looked at.
    const std::vector<int32_t> *near = r == 0.0f ? Index().LineCandidates(*this, p, dir) : nullptr;
    if (near != nullptr) {
        for (int32_t t : *near)
            if (MeetTriangle(*this, t, p, dir, r, includeBlocked, heightWindow, c, distance) && distance < kExactHit) {
                out = c;
                return true;
            }
    }
    Vector3 best(0.0f, 0.0f, 0.0f);
    float bestDistance = std::numeric_limits<float>::max();
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        if (!MeetTriangle(*this, t, p, dir, r, includeBlocked, heightWindow, c, distance))
            continue;
        if (distance < kExactHit) {
            out = c;
            return true;
        }
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    out = best;
    return false;
}

Vector3 &WalkBoxes::GetEdgeCrossingPoint(Vector3 &out, int32_t t, int32_t k, float r, const Vector3 &from,
                                         const Vector3 &to) const {
    const Vector3 &a = CornerPos(t, k), &b = CornerPos(t, k + 1);
    Vector3 d = b - a;
    const float length = d.Length();
    if (!(length < 1e-20f))
        d = d * (r / length);
    ClosestPointsOfSegments(a + d, b - d, from, to, out);
    return out;
}
