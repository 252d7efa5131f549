// The dequantisation rules of bit-packed fields at their exact ends: all ones is the table value
// itself, only the low n bits count, and each rule is rounded once from double.
#include "Core/Bits/PackedFields.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace PackedStreams;

namespace {

TEST(PackedFields, TheScaleRuleGivesTheTableValueItselfForAllOnesAndForWidthZero) {
    for (uint32_t n : {1u, 3u, 4u, 15u, 31u})
        EXPECT_EQ(DequantizeScale(FieldMax(n), n, 2.5f), 2.5f) << n;
    EXPECT_EQ(DequantizeScale(0, 4, 2.5f), 0.0f);
    // A code of 0 bits: q = 0 = m, so the table value.
    EXPECT_EQ(DequantizeScale(0, 0, 0.7f), 0.7f);
    // Only the low n bits count.
    EXPECT_EQ(DequantizeScale(0xF5, 4, 1.0f), DequantizeScale(5, 4, 1.0f));
    // 5 of 15 of 1.0, rounded once from double.
    EXPECT_EQ(DequantizeScale(5, 4, 1.0f), float(5.0 / 15.0));
}

TEST(PackedFields, TheSymmetricRuleSpansMinusScaleToScale) {
    EXPECT_EQ(DequantizeSymmetric(0, 3, 1.0f), -1.0f);
    EXPECT_EQ(DequantizeSymmetric(7, 3, 1.0f), 1.0f);
    EXPECT_EQ(DequantizeSymmetric(3, 3, 1.0f), -0.14285715f);
    EXPECT_EQ(DequantizeSymmetric(123, 0, 5.0f), 0.0f);
    // 31 bits is the widest field with an m.
    EXPECT_EQ(DequantizeSymmetric(FieldMax(31), 31, 2.0f), 2.0f);
    EXPECT_EQ(DequantizeSymmetric(0, 31, 2.0f), -2.0f);
}

TEST(PackedFields, TheRangeRuleKeepsItsEndsAndClamps) {
    EXPECT_EQ(DequantizeRange(0, 4, 0.25f, 0.75f), 0.25f);
    EXPECT_EQ(DequantizeRange(15, 4, 0.25f, 0.75f), 0.75f);
    EXPECT_EQ(DequantizeRange(0, 0, 0.25f, 0.75f), 0.75f); // width 0: q = m
    EXPECT_EQ(DequantizeRange(1, 2, 0.0f, 3.0f), 1.0f);
    const float mid = DequantizeRange(7, 4, -1.0f, 1.0f);
    EXPECT_GE(mid, -1.0f);
    EXPECT_LE(mid, 1.0f);
}

TEST(PackedFields, TheTimeRuleIsFirstOrderOrSymmetric) {
    EXPECT_EQ(DequantizeTimeDelta(5, 0, 1.0f, false), 0.0f);
    EXPECT_EQ(DequantizeTimeDelta(3, 2, 0.5f, false), 0.5f);
    EXPECT_EQ(DequantizeTimeDelta(0, 2, 0.5f, false), 0.0f);
    EXPECT_EQ(DequantizeTimeDelta(0, 2, 0.5f, true), -0.5f);
    EXPECT_EQ(DequantizeTimeDelta(3, 3, 1.0f, true), -0.14285715f);
}

} // namespace
