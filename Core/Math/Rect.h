// An integer rectangle (the value of window-position keys and screen areas), stored in the order
// left, right, top, bottom.
#pragma once

#include <cstdint>

class MetaClassDescription;

struct Rect {
    static constexpr const char kMetaTypeName[] = "class Rect";
    // Class flag 0x2 (no block around it as a member); members left, right, top, bottom.
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;

    constexpr bool operator==(const Rect& o) const
    {
        return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
    }
    constexpr int32_t GetWidth() const { return right - left; }
    constexpr int32_t GetHeight() const { return bottom - top; }
};
