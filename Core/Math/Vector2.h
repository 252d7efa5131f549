// Two-component float vector, a plain value type.
#pragma once

#include <cstdint>

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float vx, float vy) : x(vx), y(vy) {}

    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
    constexpr bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }

    // 16 bits per coordinate of a point in the box lo..hi (x in the low half).
    static uint32_t Pack16_16(const Vector2& p, const Vector2& lo, const Vector2& hi);
    static Vector2 Unpack16_16(uint32_t code, const Vector2& lo, const Vector2& hi);
};
