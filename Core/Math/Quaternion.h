// Rotation quaternion (x, y, z vector part, w scalar part). Rotating v by unit q is q v q^-1
// (active rotation); the product q1*q2 applies q2 first, then q1. Nothing here normalises unless
// its name says so: animation code relies on the unnormalised blends.
#pragma once

#include <cmath>

#include "Core/Math/Vector3.h"

class MetaClassDescription;

struct Quaternion {
    static constexpr const char kMetaTypeName[] = "class Quaternion";
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}
    // The rotation by `angle` radians about the unit axis.
    Quaternion(const Vector3& axis, float angle);

    static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    constexpr bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    constexpr Quaternion operator-() const { return {-x, -y, -z, -w}; }
    // Hamilton product: (a*b) applies b first. The products, the rotation of a vector and the
    // normalisation are inline: skeletons and scene nodes run them per joint per frame.
    Quaternion operator*(const Quaternion& b) const
    {
        return {w * b.x + x * b.w + y * b.z - z * b.y, w * b.y - x * b.z + y * b.w + z * b.x,
                w * b.z + x * b.y - y * b.x + z * b.w, w * b.w - x * b.x - y * b.y - z * b.z};
    }
    Vector3 operator*(const Vector3& v) const
    {
        Vector3 out;
        RotateVector(out, v, *this);
        return out;
    }

    static float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    Quaternion Conjugate() const { return {-x, -y, -z, w}; }

    // Unit length, or the identity when the length is below 1e-20.
    void Normalize()
    {
        const float len = std::sqrt(x * x + y * y + z * z + w * w);
        if (len < 1e-20f) {
            *this = Identity();
            return;
        }
        const float inv = 1.0f / len;
        x *= inv;
        y *= inv;
        z *= inv;
        w *= inv;
    }
    // Shortest-arc spherical blend; the result is not normalised and f outside 0..1 extrapolates.
    static Quaternion Slerp(const Quaternion& q0, const Quaternion& q1, float f);
    Quaternion SlerpTo(const Quaternion& q1, float f) const { return Slerp(*this, q1, f); }

    // q = qZ(c) * qY(b) * qX(a), normalised. GetEuler decomposes Y*Z*X, so the two are not inverses.
    void SetEuler(float a, float b, float c);
    void GetEuler(float& outX, float& outY, float& outZ) const;

    // out = R(q) v with q used as given (a non-unit q scales and shears).
    static void RotateVector(Vector3& out, const Vector3& v, const Quaternion& q)
    {
        const float x2 = q.x * q.x, y2 = q.y * q.y, z2 = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        const Vector3 in = v; // out may alias v
        out.x = (1.0f - 2.0f * y2 - 2.0f * z2) * in.x + (2.0f * xy - 2.0f * wz) * in.y + (2.0f * xz + 2.0f * wy) * in.z;
        out.y = (2.0f * xy + 2.0f * wz) * in.x + (1.0f - 2.0f * x2 - 2.0f * z2) * in.y + (2.0f * yz - 2.0f * wx) * in.z;
        out.z = (2.0f * xz - 2.0f * wy) * in.x + (2.0f * yz + 2.0f * wx) * in.y + (1.0f - 2.0f * x2 - 2.0f * y2) * in.z;
    }
    // The no-roll rotation carrying +Z onto d; ignored unless d is unit length within 1e-6.
    void SetDirection(const Vector3& d);
    void ToAxisAngle(Vector3& axis, float& angle) const;
    void FromRotationVector(const Vector3& r);
    Vector3 ToRotationVector() const;

    static Quaternion CatmullRom(const Quaternion& q0, const Quaternion& q1, const Quaternion& q2,
                                 const Quaternion& q3, float t);
    static bool AxesWithin89Degrees(const Quaternion& p, const Quaternion& q);
    static bool AxesWithinAngle(const Quaternion& p, const Quaternion& q, float k);

    // The 32-bit stored form of a rotation (constant animation values are saved this way).
    // Normalises this quaternion in place.
    uint32_t Pack32();
    static Quaternion Unpack32(uint32_t word);
    uint64_t Pack64() const;
    static Quaternion Unpack64(uint64_t word);
};
