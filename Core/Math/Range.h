// A closed interval of values (min, max), stored in that order.
#pragma once

#include "Platform/CRT/WinCRT.h"

#include <type_traits>

template <class T> struct TRange {
    T min = T();
    T max = T();

    constexpr TRange() = default;
    constexpr TRange(T lo, T hi) : min(lo), max(hi) {}

    // A value picked with the Windows C runtime's generator: min + (max - min) * (rand / 32767),
    // in floats, so the same seed gives the same pick on every platform.
    T Random() const
        requires std::is_floating_point_v<T>
    {
        return min + (max - min) * (float(WinCRT::Rand()) / 32767.0f);
    }
};
