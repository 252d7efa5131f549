// Checks of the two checksums against the published check values and against bit-at-a-time
// reference implementations written here from the polynomials, over lengths and alignments
// that exercise both the eight-byte slices and the byte tail.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Core/CRC.h"

namespace {

uint32_t ReferenceCrc32(uint32_t crc, const unsigned char *p, size_t n, bool fold) {
    uint32_t c = ~crc;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (fold && b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        c ^= b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

uint64_t ReferenceCrc64(uint64_t crc, const unsigned char *p, size_t n, bool fold) {
    uint64_t c = crc;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (fold && b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        c ^= static_cast<uint64_t>(b) << 56;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 63) ? (c << 1) ^ 0x42F0E1EBA9EA3693ull : c << 1;
    }
    return c;
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

} // namespace

TEST(CRC, PublishedCheckValues) {
    const char *check = "123456789";
    EXPECT_EQ(CRC32(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(CRC64(0, check, 9), 0x6C40DF5F0B497347ull);
    // Digits have no case: the folded forms agree.
    EXPECT_EQ(CRC32FoldCase(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(CRC64FoldCase(0, check, 9), 0x6C40DF5F0B497347ull);
}

TEST(CRC, TablesAndSmallValues) {
    EXPECT_EQ(kCrc32Tables.t[0][1], 0x77073096u);
    EXPECT_EQ(kCrc64Tables.t[0][1], 0x42F0E1EBA9EA3693ull);
    EXPECT_EQ(CRC32(0, "abc", 3), 0x352441C2u);
    EXPECT_EQ(CRC32FoldCase(0, "ABC", 3), 0x352441C2u);
    EXPECT_NE(CRC32(0, "ABC", 3), 0x352441C2u);
    EXPECT_EQ(CRC32(0, "", 0), 0u);
    // The version CRC of every primitive is the CRC-32 of four zero bytes.
    const unsigned char zeros[4] = {};
    EXPECT_EQ(CRC32(0, zeros, 4), 0x2144DF1Cu);
}

TEST(CRC, NullDataAnswersZero) {
    EXPECT_EQ(CRC32(0x12345678u, nullptr, 10), 0u);
    EXPECT_EQ(CRC32FoldCase(0x12345678u, nullptr, 10), 0u);
    EXPECT_EQ(CRC64(0, nullptr, 10), 0u);
}

TEST(CRC, SlicedEqualsBitwiseAtEveryLengthAndAlignment) {
    const std::vector<unsigned char> data = RandomBytes(300, 7);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; n + offset <= data.size(); n += (n < 40 ? 1 : 13)) {
            const unsigned char *p = data.data() + offset;
            ASSERT_EQ(CRC32(0, p, n), ReferenceCrc32(0, p, n, false)) << offset << " " << n;
            ASSERT_EQ(CRC32FoldCase(0, p, n), ReferenceCrc32(0, p, n, true)) << offset << " " << n;
            ASSERT_EQ(CRC64(0, p, n), ReferenceCrc64(0, p, n, false)) << offset << " " << n;
            ASSERT_EQ(CRC64FoldCase(0, p, n), ReferenceCrc64(0, p, n, true)) << offset << " " << n;
        }
}

TEST(CRC, ChainingEqualsOneCall) {
    const std::vector<unsigned char> data = RandomBytes(1000, 11);
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
        uint32_t c32 = CRC32(CRC32(0, data.data(), split), data.data() + split, data.size() - split);
        EXPECT_EQ(c32, CRC32(0, data.data(), data.size())) << split;
        uint64_t c64 = CRC64(CRC64(0, data.data(), split), data.data() + split, data.size() - split);
        EXPECT_EQ(c64, CRC64(0, data.data(), data.size())) << split;
    }
}

TEST(CRC, FoldingTouchesOnlyAsciiCapitals) {
    // Every byte value, once in each of the eight positions of a slice.
    for (int value = 0; value < 256; ++value) {
        unsigned char block[16];
        std::memset(block, 'q', sizeof block);
        for (int pos = 0; pos < 8; ++pos) {
            block[pos] = static_cast<unsigned char>(value);
            unsigned char folded = static_cast<unsigned char>(value);
            if (value >= 'A' && value <= 'Z')
                folded = static_cast<unsigned char>(value + 32);
            unsigned char expected[16];
            std::memcpy(expected, block, sizeof block);
            expected[pos] = folded;
            ASSERT_EQ(CRC64FoldCase(0, block, sizeof block), CRC64(0, expected, sizeof expected)) << value << "@" << pos;
            ASSERT_EQ(CRC32FoldCase(0, block, sizeof block), CRC32(0, expected, sizeof expected)) << value << "@" << pos;
            block[pos] = 'q';
        }
    }
}

TEST(CRC, FoldAsciiCaseTable) {
    EXPECT_EQ(FoldAsciiCase('A'), 'a');
    EXPECT_EQ(FoldAsciiCase('Z'), 'z');
    EXPECT_EQ(FoldAsciiCase('@'), '@');
    EXPECT_EQ(FoldAsciiCase('['), '[');
    EXPECT_EQ(FoldAsciiCase('a'), 'a');
    EXPECT_EQ(FoldAsciiCase(0xC4), 0xC4);
    EXPECT_EQ(FoldAsciiCase(0xC1), 0xC1); // 0x80 + 'A'
}
