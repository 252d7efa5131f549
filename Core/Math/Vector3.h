// Three-component float vector, a plain value type, with the engine's constant vectors.
// +Y is up and +Z is the forward direction of an unrotated object.
#pragma once

#include <cmath>
#include <cstdint>

struct Polar;

class MetaClassDescription;

struct Vector3 {
    static constexpr const char kMetaTypeName[] = "class Vector3";
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }

    static constexpr float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vector3 Cross(const Vector3& a, const Vector3& b)
    {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Scaled to unit length unless shorter than 1e-20, which stays as it is.
    Vector3 NormalizedOrSelf() const
    {
        const float len = Length();
        return len < 1e-20f ? *this : *this * (1.0f / len);
    }

    Polar ToPolar() const;

    // Points of the box lo..hi packed into fixed-width fields (x in the lowest bits).
    static uint32_t Pack10_11_11(const Vector3& p, const Vector3& lo, const Vector3& hi);
    static Vector3 Unpack10_11_11(uint32_t code, const Vector3& lo, const Vector3& hi);
    static uint32_t Pack8_8_8(const Vector3& p, const Vector3& lo, const Vector3& hi);
    static Vector3 Unpack8_8_8(uint32_t code, const Vector3& lo, const Vector3& hi);
    static uint16_t Pack5_6_5(const Vector3& p, const Vector3& lo, const Vector3& hi);
    static Vector3 Unpack5_6_5(uint16_t code, const Vector3& lo, const Vector3& hi);

    static const Vector3 Up, Down, Left, Right, Forward, Backward, Large, One, Zero;
};

// (0,1,0) (0,-1,0) (-1,0,0) (1,0,0) (0,0,1) (0,0,-1) (1e6,1e6,1e6) (1,1,1) (0,0,0)
inline constexpr Vector3 Vector3::Up{0.0f, 1.0f, 0.0f};
inline constexpr Vector3 Vector3::Down{0.0f, -1.0f, 0.0f};
inline constexpr Vector3 Vector3::Left{-1.0f, 0.0f, 0.0f};
inline constexpr Vector3 Vector3::Right{1.0f, 0.0f, 0.0f};
inline constexpr Vector3 Vector3::Forward{0.0f, 0.0f, 1.0f};
inline constexpr Vector3 Vector3::Backward{0.0f, 0.0f, -1.0f};
inline constexpr Vector3 Vector3::Large{1000000.0f, 1000000.0f, 1000000.0f};
inline constexpr Vector3 Vector3::One{1.0f, 1.0f, 1.0f};
inline constexpr Vector3 Vector3::Zero{0.0f, 0.0f, 0.0f};

// A direction given by a length, an angle about the vertical axis and an elevation.
struct Polar {
    static constexpr const char kMetaTypeName[] = "class Polar";
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    // A new Polar is the unit length with both angles 0.
    float mR = 1.0f;
    float mTheta = 0.0f;
    float mPhi = 0.0f;

    // (r cos phi sin theta, r sin phi, r cos phi cos theta). Note the elevation sign is the
    // opposite of Vector3::ToPolar's: a round trip negates y, and callers rely on that.
    Vector3 ToVector3() const;
};
