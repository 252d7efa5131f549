// Axis-aligned boxes and spheres with their tests against each other, triangles, rays and cones.
// Every bound is inclusive unless a comment says strictly. Face codes: 1 +Y, 2 -Y, 4 +X, 8 -X,
// 16 +Z, 32 -Z. Outcodes are a separate bit set, one bit per violated bound of a point.
#pragma once

#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"

struct Sphere;

class MetaClassDescription;

struct BoundingBox {
    static constexpr const char kMetaTypeName[] = "class BoundingBox";
    // Class flag 0x2 (no block around it as a member); members mMin, mMax.
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    Vector3 mMin;
    Vector3 mMax;

    void SetToPoint(const Vector3& p) { mMin = mMax = p; }
    // One bound per axis per call: start a box with SetToPoint.
    void Extend(const Vector3& p);
    Vector3 GetCenter() const { return (mMin + mMax) * 0.5f; }
    Vector3 GetHalfExtents() const { return (mMax - mMin) * 0.5f; }
    // Bit 1 picks mMin.x (else mMax.x), bit 2 mMin.y, bit 4 mMin.z.
    Vector3 GetCorner(int bits) const;
    Vector3 ClosestPoint(const Vector3& p) const;
    Sphere GetBoundingSphere() const;

    Vector3 FaceCenter(int face) const;
    void MoveFace(int face, const Vector3& offset);
    static int CycleFace(int face, bool backwards);
    int FaceOfPoint(const Vector3& p) const;

    // 4/8 for x below/above, 2/1 for y, 0x10/0x20 for z; 0 when inside or on the box.
    int Outcode(const Vector3& p) const;

    bool IntersectsSphere(const Sphere& s) const;
    bool IntersectsTriangle(const Vector3& a, const Vector3& b, const Vector3& c) const;
    // The face a ray from `start` along `dir` (within 1000 lengths) first enters, or 0.
    int RayHitFace(const Vector3& start, const Vector3& dir, Vector3* outPoint = nullptr) const;

    // Separating-axis test of two boxes placed by transforms.
    static bool IntersectsMovingBox(const BoundingBox& a, const Transform& ta, const BoundingBox& b,
                                    const Transform& tb);
    // Only B's two stored corners are carried into A's frame, so a rotated B is tested as the
    // axis-aligned box those two corners span; callers depend on this looser test.
    static bool ContainsOrientedBox(const BoundingBox& a, const Transform& ta, const BoundingBox& b,
                                    const Transform& tb);
    // The separating-axis test proper of two oriented boxes, given as their three unit axes and
    // their half extents along them, `offset` running from A's centre to B's: whether no face
    // normal nor cross product of edges separates them (touching counts as overlap). Callers
    // do their own early out and work out the axes as they must agree with the rest of their test.
    static bool OrientedBoxesOverlap(const Vector3 axesA[3], const Vector3& halfA, const Vector3 axesB[3],
                                     const Vector3& halfB, const Vector3& offset);
};

struct Sphere {
    static constexpr const char kMetaTypeName[] = "class Sphere";
    // No class flags (a block around it as a member); members mCenter, mRadius.
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    Vector3 mCenter;
    float mRadius = 0.0f;

    static Sphere Merge(const Sphere& s1, const Sphere& s2);
    static bool Overlaps(const Sphere& s1, const Transform& t1, const Sphere& s2, const Transform& t2);
    static bool Contains(const Sphere& s1, const Transform& t1, const Sphere& s2, const Transform& t2);
    static bool IntersectsOrientedBox(const BoundingBox& box, const Transform& tb, const Sphere& s,
                                      const Transform& ts);
    static bool InsideOrientedBox(const BoundingBox& box, const Transform& tb, const Sphere& s,
                                  const Transform& ts);
    static bool ContainsOrientedBox(const Sphere& s, const Transform& ts, const BoundingBox& box,
                                    const Transform& tb);
    bool IntersectsCone(const Vector3& apex, const Vector3& axis, float length, float cosHalfAngle) const;
};
