// Random picks from a float range follow the Windows generator.
#include "Core/Math/Range.h"

#include <gtest/gtest.h>

TEST(Range, RandomFollowsTheWindowsGenerator)
{
    WinCRT::SRand(1);
    const TRange<float> range(10.0f, 20.0f);
    // The generator's first outputs after seed 1 are 41, 18467, 6334.
    EXPECT_FLOAT_EQ(range.Random(), 10.0f + 10.0f * (41.0f / 32767.0f));
    EXPECT_FLOAT_EQ(range.Random(), 10.0f + 10.0f * (18467.0f / 32767.0f));
    EXPECT_FLOAT_EQ(range.Random(), 10.0f + 10.0f * (6334.0f / 32767.0f));
    for (int i = 0; i < 1000; ++i) {
        const float v = range.Random();
        EXPECT_GE(v, 10.0f);
        EXPECT_LE(v, 20.0f);
    }
    const TRange<float> reversed(5.0f, -5.0f);
    WinCRT::SRand(1);
    EXPECT_FLOAT_EQ(reversed.Random(), 5.0f - 10.0f * (41.0f / 32767.0f));
}
