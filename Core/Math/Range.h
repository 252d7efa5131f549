// Closed intervals of values (min, max), stored in that order: TRange<T>, and Range, an interval
// of int32 offsets (the inclusive character span of a delimited piece of text, min being the
// offset of its opening delimiter).
#pragma once

#include "Core/Reflection/TypeName.h"
#include "Platform/CRT/WinCRT.h"

#include <cstdint>
#include <string>
#include <type_traits>

class MetaClassDescription;

template <class T> struct TRange {
    // Described for float and the 32-bit unsigned long: class flags 0x6, members min, max.
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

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

template <class T> struct MetaTypeName<TRange<T>> {
    static const char* Get()
    {
        static const std::string s = MetaComposeTemplateName("class TRange", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <> void TRange<float>::InitMetaClassDescription(MetaClassDescription* pDesc);
template <> void TRange<ULong32>::InitMetaClassDescription(MetaClassDescription* pDesc);

struct Range {
    static constexpr const char kMetaTypeName[] = "struct Range";
    int32_t min = 0;
    int32_t max = 0;

    constexpr Range() = default;
    constexpr Range(int32_t lo, int32_t hi) : min(lo), max(hi) {}
    friend constexpr bool operator==(const Range& a, const Range& b) { return a.min == b.min && a.max == b.max; }

    // Members "min", "max" (int).
    static void InitMetaClassDescription(MetaClassDescription* pDesc);
};
