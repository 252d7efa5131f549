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

// Both ways of computing CRC-64 (the table loop, and carry-less multiplication where this
// processor has it) against the bit-at-a-time reference: every length up to 300 and random
// longer ones, every alignment within 16 bytes, random start values, with and without folding.
// The text mixes random bytes with capitals so that folding has work in every block.
TEST(CRC, Crc64ImplementationsEqualBitwiseReference) {
    std::mt19937_64 rng(2024);
    std::vector<unsigned char> data = RandomBytes(6000, 3);
    for (size_t i = 0; i < data.size(); i += 3)
        data[i] = static_cast<unsigned char>('A' + rng() % 26);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 200; ++i)
        lengths.push_back(301 + rng() % 5600);
    const bool carryless = Crc64Impl::HasCarrylessMultiply();
    for (size_t n : lengths)
        for (size_t offset = 0; offset < 16; ++offset) {
            if (offset + n > data.size())
                continue;
            const unsigned char *p = data.data() + offset;
            const uint64_t start = (n % 3 == 0) ? 0 : rng();
            for (bool fold : {false, true}) {
                const uint64_t expected = ReferenceCrc64(start, p, n, fold);
                ASSERT_EQ(Crc64Impl::Portable(start, p, n, fold), expected) << n << "@" << offset << " fold " << fold;
                if (carryless) {
                    ASSERT_EQ(Crc64Impl::Carryless(start, p, n, fold), expected) << n << "@" << offset << " fold " << fold;
                }
                ASSERT_EQ(fold ? CRC64FoldCase(start, p, n) : CRC64(start, p, n), expected) << n << "@" << offset;
            }
        }
}

TEST(CRC, Crc64ImplementationsAgreeOnCheckValueAndEdges) {
    const char *check = "123456789";
    EXPECT_EQ(Crc64Impl::Portable(0, check, 9, false), 0x6C40DF5F0B497347ull);
    // Case folding of the check text in capitals gives the hash of the lower-case text.
    const char *upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const char *lower = "abcdefghijklmnopqrstuvwxyz0123456789";
    EXPECT_EQ(Crc64Impl::Portable(0, upper, 36, true), Crc64Impl::Portable(0, lower, 36, false));
    EXPECT_EQ(Crc64Impl::Portable(7, nullptr, 5, true), 7u);
    if (!Crc64Impl::HasCarrylessMultiply())
        GTEST_SKIP() << "no carry-less multiplication on this processor";
    EXPECT_EQ(Crc64Impl::Carryless(0, check, 9, false), 0x6C40DF5F0B497347ull);
    EXPECT_EQ(Crc64Impl::Carryless(0, upper, 36, true), Crc64Impl::Portable(0, lower, 36, false));
    EXPECT_EQ(Crc64Impl::Carryless(7, nullptr, 5, true), 7u);
    EXPECT_EQ(Crc64Impl::Carryless(0x123456789ABCDEF0ull, check, 0, false), 0x123456789ABCDEF0ull);
    // All-ones and all-zero blocks of every size the long path takes (lanes, single folds, head).
    for (size_t n : {16u, 64u, 80u, 81u, 95u, 96u, 127u, 128u, 129u, 200u, 1024u, 4099u}) {
        std::vector<unsigned char> ones(n, 0xFF), zeros(n, 0);
        EXPECT_EQ(Crc64Impl::Carryless(~0ull, ones.data(), n, false), ReferenceCrc64(~0ull, ones.data(), n, false)) << n;
        EXPECT_EQ(Crc64Impl::Carryless(~0ull, zeros.data(), n, true), ReferenceCrc64(~0ull, zeros.data(), n, true)) << n;
    }
}

// CRC-32 changes method at 512 bytes (slicing below, zlib above) and the case-folding form folds
// 2 KiB chunks: lengths on both sides of each edge, a start value, chained calls.
TEST(CRC, Crc32AcrossMethodAndChunkEdges) {
    std::vector<unsigned char> data = RandomBytes(3000, 5);
    for (size_t i = 0; i < data.size(); i += 2)
        data[i] = static_cast<unsigned char>('A' + i % 26);
    for (size_t n : {0u, 1u, 7u, 8u, 511u, 512u, 513u, 1024u, 2047u, 2048u, 2049u, 2999u}) {
        EXPECT_EQ(CRC32(0, data.data(), n), ReferenceCrc32(0, data.data(), n, false)) << n;
        EXPECT_EQ(CRC32(0xDEADBEEFu, data.data() + 1, n), ReferenceCrc32(0xDEADBEEFu, data.data() + 1, n, false)) << n;
        EXPECT_EQ(CRC32FoldCase(0, data.data(), n), ReferenceCrc32(0, data.data(), n, true)) << n;
        EXPECT_EQ(CRC32FoldCase(0x9E3779B9u, data.data() + 1, n), ReferenceCrc32(0x9E3779B9u, data.data() + 1, n, true)) << n;
    }
    const uint32_t whole = CRC32FoldCase(0, data.data(), data.size());
    EXPECT_EQ(CRC32FoldCase(CRC32FoldCase(0, data.data(), 700), data.data() + 700, data.size() - 700), whole);
}
