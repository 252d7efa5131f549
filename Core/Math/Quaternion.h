// Rotation quaternion (x, y, z vector part, w scalar part). Rotating v by unit q is q v q^-1
// (active rotation); the product q1*q2 applies q2 first, then q1. Nothing here normalises unless
// its name says so: animation code relies on the unnormalised blends.
#pragma once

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
    // Hamilton product: (a*b) applies b first.
    Quaternion operator*(const Quaternion& b) const;
    Vector3 operator*(const Vector3& v) const;

    static float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    Quaternion Conjugate() const { return {-x, -y, -z, w}; }

    // Unit length, or the identity when the length is below 1e-20.
    void Normalize();
    // Shortest-arc spherical blend; the result is not normalised and f outside 0..1 extrapolates.
    static Quaternion Slerp(const Quaternion& q0, const Quaternion& q1, float f);
    Quaternion SlerpTo(const Quaternion& q1, float f) const { return Slerp(*this, q1, f); }

    // q = qZ(c) * qY(b) * qX(a), normalised. GetEuler decomposes Y*Z*X, so the two are not inverses.
    void SetEuler(float a, float b, float c);
    void GetEuler(float& outX, float& outY, float& outZ) const;

    // out = R(q) v with q used as given (a non-unit q scales and shears).
    static void RotateVector(Vector3& out, const Vector3& v, const Quaternion& q);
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
