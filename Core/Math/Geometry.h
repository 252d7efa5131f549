// Point, line and triangle queries, polynomial roots and tangent frames of textured triangles.
#pragma once

#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"

float PointToLineDistance(const Vector3& a, const Vector3& b, const Vector3& p);
Vector3 ClosestPointOnSegment(const Vector3& a, const Vector3& b, const Vector3& p);
// Clamped at the origin only.
Vector3 ClosestPointOnRay(const Vector3& origin, const Vector3& dir, const Vector3& p);
void ClosestPointsOfSegments(const Vector3& p0, const Vector3& p1, const Vector3& q0, const Vector3& q1,
                             Vector3& out1, Vector3* out2 = nullptr);
Vector3 ClosestPointOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);
bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);
// The plane is n.p + w = 0; the ray runs from s through t.
bool IntersectRayPlane(const Vector3& s, const Vector3& t, const Vector3& n, float w, Vector3& out);
// Indices (0 = a, 1 = b, 2 = c, 3 = d) of the two points bounding the overlap of collinear segments.
bool CollinearSegmentOverlap(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, int& i,
                             int& j);

// A double root counts as none.
bool SolveQuadratic(float a, float b, float c, float& x1, float& x2);
// Writes the three real roots when there are three; with one real root nothing is written.
void SolveCubic(float a, float b, float c, float d, float& r1, float& r2, float& r3);

void TriangleTangentFrame(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                          const Vector2& t1, const Vector2& t2, Vector3& tangent, Vector3& bitangent);
Vector3 TriangleTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                        const Vector2& t1, const Vector2& t2);
Vector3 TriangleBitangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& t0,
                          const Vector2& t1, const Vector2& t2);
